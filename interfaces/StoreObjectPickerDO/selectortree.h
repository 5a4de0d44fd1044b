// The selection trees of the system (served by StoreObjectPickerDO): a tree of
// nodes, each with the data of one container object and a flag telling whether
// it may be picked. Builders (the trends tree, the formula selector tree) fill
// it; the object selector control and the formula editor show it and hand back
// the chosen nodes.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"
#include "qxcont/records.h"

DEFINE_GUID(CLSID_CSelectorTreeNode_Impl, 0xA2EBEB85, 0xBECE, 0x4A43, 0xA9,
            0x90, 0xC4, 0xED, 0x5F, 0x70, 0xFD, 0x72);
DEFINE_GUID(CLSID_CSelectorObjectInfo_Impl, 0x99B4899B, 0xD465, 0x4A9B, 0x8D,
            0xA5, 0x11, 0x5F, 0x45, 0xB0, 0xB0, 0x64);

// A node of a selection tree.
struct ISelectorTreeNode : IUnknown {
  // E_INVALIDARG for a null out; 0 without children.
  STDMETHOD(getCount)(QX_OUT ULONG *pdwCount) PURE; // slot 3
  // E_POINTER when the node has no children yet.
  STDMETHOD(getAt)
  (QX_IN ULONG dwNdx, QX_IN REFIID riid,
   QX_OUT QX_IID_IS(riid) void **ppvObject) PURE; // slot 4
  // E_POINTER at the root.
  STDMETHOD(getParent)
  (QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void **ppvObject) PURE; // slot 5
  // A new last child, without data and not selectable.
  STDMETHOD(createChild)(QX_OUT ISelectorTreeNode **pObj) PURE; // slot 6
  STDMETHOD(removeAt)(QX_IN ULONG dwNdx) PURE;                  // slot 7
  STDMETHOD(removeAll)() PURE;                                  // slot 8
  // E_POINTER when the node carries no data.
  STDMETHOD(getNodeData)
  (QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void **ppvObject) PURE; // slot 9
  STDMETHOD(setNodeData)(QX_IN IUnknown *pObj) PURE;                 // slot 10
  STDMETHOD(getAllowSelect)(QX_OUT LONG *pfValue) PURE;              // slot 11
  // Any non-zero value: the node may be picked.
  STDMETHOD(setAllowSelect)(QX_IN LONG fValue) PURE; // slot 12

protected:
  ~ISelectorTreeNode() = default;
};
QX_DECLARE_IID(ISelectorTreeNode, 0x23678201, 0x5EE2, 0x4DAB, 0xBE, 0xD4, 0x0F,
               0x03, 0x6C, 0x3F, 0xF9, 0x6B);

// The link a node gives its children: the child keeps the parent without a
// reference (the parent owns its children).
struct ISelectorTreeNodeLink : IUnknown {
  // E_INVALIDARG for null.
  STDMETHOD(setParent)(QX_IN ISelectorTreeNode *parent) PURE; // slot 3

protected:
  ~ISelectorTreeNodeLink() = default;
};
QX_DECLARE_IID(ISelectorTreeNodeLink, 0x4CDE94F0, 0x2D92, 0x4B36, 0x8E, 0x0B,
               0xEC, 0xDF, 0x64, 0x45, 0x1A, 0x26);

// The data of a node: the object's identity, its display name and icon name,
// and a text and an object that travel with the node. Getters of texts answer
// CoTaskMemAlloc copies (an empty text when none is held).
struct ISelectorObjectInfo : IUnknown {
  STDMETHOD(setObjectId)(QX_IN const OBJID *pObject) PURE; // slot 3
  STDMETHOD(getObjectId)(QX_OUT OBJID *pObject) PURE;      // slot 4
  STDMETHOD(setExtraText)(QX_IN LPCWSTR pszText) PURE;     // slot 5
  STDMETHOD(getExtraText)(QX_OUT LPWSTR *ppszText) PURE;   // slot 6
  STDMETHOD(setDisplayName)(QX_IN LPCWSTR pszName) PURE;   // slot 7
  STDMETHOD(getDisplayName)(QX_OUT LPWSTR *ppszName) PURE; // slot 8
  STDMETHOD(setIconName)(QX_IN LPCWSTR pszIcon) PURE;      // slot 9
  STDMETHOD(getIconName)(QX_OUT LPWSTR *ppszIcon) PURE;    // slot 10
  STDMETHOD(setExtraObject)(QX_IN IUnknown *pObj) PURE;    // slot 11
  STDMETHOD(getExtraObject)(QX_OUT IUnknown **ppObj) PURE; // slot 12

protected:
  ~ISelectorObjectInfo() = default;
};
QX_DECLARE_IID(ISelectorObjectInfo, 0x4C858A33, 0xFCEC, 0x4490, 0x90, 0xE3,
               0x86, 0x74, 0x64, 0xB7, 0x27, 0x75);
