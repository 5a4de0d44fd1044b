// The tool bar button style of a control that has a tool bar (text style, large images): the
// base of the management interfaces of such controls (the collector controls, the formula editor).
#pragma once

#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/guid.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"

struct IZeltCommon_UI_ToolBarButtonsProp : IDispatch {
  STDMETHOD(put_BtnTextStyle)(QX_IN ULONG style) PURE;                       // 0x60020000
  STDMETHOD(get_BtnTextStyle)(QX_OUT QX_RETVAL ULONG* pStyle) PURE;          // 0x60020000
  STDMETHOD(put_BtnImageSize)(QX_IN VARIANT_BOOL large) PURE;                // 0x60020002
  STDMETHOD(get_BtnImageSize)(QX_OUT QX_RETVAL VARIANT_BOOL* pfLarge) PURE;  // 0x60020002

 protected:
  ~IZeltCommon_UI_ToolBarButtonsProp() = default;
};
QX_DECLARE_IID(IZeltCommon_UI_ToolBarButtonsProp, 0xF78C72CE, 0x5679, 0x436A, 0xA4, 0x71, 0x91, 0x75, 0xBF, 0x41, 0xB5,
               0x44);
QX_INTERFACE_BASES(IZeltCommon_UI_ToolBarButtonsProp, IDispatch);
