// QX_CurveViewDO: the tag object that pairs a trend source's container identity (OBJID) with a
// 32-bit tag (its database key). It is always copied by value (IMarshal), never called across
// apartments, so its interface has no dispatch side and no proxy.
#pragma once

#include "qx/comobject.h"
#include "qxcont/records.h"

struct IQXPL_RazAdid_TadObjidDO : IUnknown {
  virtual HRESULT SetTag(QX_IN ULONG tag) = 0;           // slot 3
  virtual HRESULT GetTag(QX_OUT ULONG* tag) = 0;         // slot 4
  virtual HRESULT SetObjid(QX_IN OBJID objid) = 0;       // slot 5
  virtual HRESULT GetObjid(QX_OUT OBJID* objid) = 0;     // slot 6

 protected:
  ~IQXPL_RazAdid_TadObjidDO() = default;
};
QX_DECLARE_IID(IQXPL_RazAdid_TadObjidDO, 0x3F6C7D16, 0xAAD7, 0x4DEA, 0x90, 0x55, 0x95, 0x16, 0x6B, 0xAC, 0x1E, 0x41);

DEFINE_GUID(CLSID_QX_TagObjid, 0x1BAB2D68, 0xAEDB, 0x47CD, 0xB7, 0x5A, 0x9F, 0x4D, 0xF4, 0x9E, 0x68, 0x7E);
DEFINE_GUID(APPID_QX_CurveViewDO, 0xDF464577, 0xF598, 0x4A6F, 0x92, 0xF4, 0x31, 0x28, 0xD4, 0x26, 0xCB, 0x42);
DEFINE_GUID(LIBID_QX_CurveViewDOLib, 0x70EC6DA4, 0x8E92, 0x4CCB, 0x94, 0x80, 0x14, 0x62, 0x8A, 0x8B, 0xA6, 0x1C);
