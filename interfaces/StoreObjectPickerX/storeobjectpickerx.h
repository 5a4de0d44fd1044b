// StoreObjectPickerX: the object selector control. It shows a selection tree (the nodes of
// StoreObjectPickerDO) fully expanded and lets the user pick one selectable node (single-select)
// or tick any number of them (multi-select). The host builds the tree, hands its root to
// Initialize and asks GetSelectedObjects for the choice; the control never reads the container.
#pragma once

#include "StoreObjectPickerDO/selectortree.h"
#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/guid.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"

DEFINE_GUID(CLSID_QXPL_StoreObjectPicker_X, 0xAE7534CF, 0x278C, 0x4B40, 0xB0, 0xDD, 0xAF, 0x54, 0x71, 0x3E, 0x33,
            0x96);
DEFINE_GUID(LIBID_StoreObjectPickerXLib, 0xE38BFEC8, 0xCBDF, 0x4867, 0x85, 0x9B, 0xB7, 0x91, 0xC7, 0x25, 0x90,
            0x7E);

// The control's management interface (dual; DISPIDs 0x60020000, 0x60020001, 0x60020002).
struct IStoreObjectPickerX_Mgr : IDispatch {
  // Replaces the shown tree with the subtree of pTreeNode (null: E_INVALIDARG, nothing changes).
  // vbMultiSelect non-zero: check boxes on the selectable nodes. lResourceModule is the handle of
  // the module the nodes' icons come from (the host keeps it loaded while the control lives);
  // lLanguageID the language of the control's messages. A node whose icon is missing fails the
  // call with E_INVALIDARG (message 205 as error information) and leaves the tree empty.
  virtual HRESULT Initialize(QX_IN ISelectorTreeNode* pTreeNode, QX_IN VARIANT_BOOL vbMultiSelect,
                             QX_IN LONG_PTR lResourceModule, QX_IN LONG lLanguageID) = 0;  // method 7
  // Multi-select: an IZeltCommon_ObjectRefArray of the ticked nodes (last in the tree first);
  // single-select: the selected node when it is selectable. S_FALSE and *ppObjects untouched
  // when nothing is chosen.
  virtual HRESULT GetSelectedObjects(QX_OUT IUnknown** ppObjects) = 0;  // method 8
  // Refreshes the items of the given nodes (multi-select: an IZeltCommon_ObjectRefArray of
  // nodes; single-select: one node). A node not in the current tree: E_INVALIDARG.
  virtual HRESULT UpdateObjects(QX_IN IUnknown* pObjects) = 0;  // method 9

 protected:
  ~IStoreObjectPickerX_Mgr() = default;
};
QX_DECLARE_IID(IStoreObjectPickerX_Mgr, 0x8DA538D7, 0x2470, 0x4DC3, 0xBA, 0x0A, 0x13, 0xC5, 0x25, 0x11, 0x13,
               0x0B);
QX_INTERFACE_BASES(IStoreObjectPickerX_Mgr, IDispatch);
