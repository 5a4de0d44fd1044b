// Object drag and drop between the object tree, the pages and the panels of the host: a list of
// object identities with their classes, and the shared slot that holds the object being dragged.
// Both classes are registered by the editing-controls library; the frame creates one slot object
// and serves it to its edit objects under the service id CLSID_EditObjectDragDrop.
#pragma once

#include "qx/unknown.h"
#include "qxcont/records.h"

DEFINE_GUID(CLSID_DragOBJID, 0xB8D37BA2, 0x592F, 0x11D3, 0xAD, 0x2E, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(CLSID_EditObjectDragDrop, 0x82275BF4, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// A list of objects: each item an OBJID and its class.
struct IDragOBJID : IUnknown {
  STDMETHOD_(LONG, GetCount)() PURE;  // method 1
  // The item's OBJID and class, owned by the object and valid until it is cleared or destroyed;
  // null for an index outside 0 .. count - 1.
  STDMETHOD_(const OBJID*, GetObjid)(QX_IN LONG nIndex) PURE;
  STDMETHOD_(const GUID*, GetClass)(QX_IN LONG nIndex) PURE;  // method 3

 protected:
  ~IDragOBJID() = default;
};
QX_DECLARE_IID(IDragOBJID, 0x82275BF1, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

struct IDragOBJIDInit : IUnknown {
  // Appends one item; a part given as null is stored as zeros.
  STDMETHOD(SetInitInfo)(QX_IN QX_UNIQUE const OBJID* pObjid, QX_IN QX_UNIQUE const GUID* pClass) PURE;  // method 1
  STDMETHOD(Clear)() PURE;

 protected:
  ~IDragOBJIDInit() = default;
};
QX_DECLARE_IID(IDragOBJIDInit, 0xB8D37BA1, 0x592F, 0x11D3, 0xAD, 0x2E, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// The drag-and-drop slot. Every slot object of one library shares one slot.
struct IEditObjectDragDrop : IUnknown {
  // Puts the object (null: nothing) into the slot, releasing the one there.
  STDMETHOD(SetData)(QX_IN QX_UNIQUE IUnknown* pObject) PURE;  // method 1
  // QueryInterface of the object in the slot; E_FAIL when the slot is empty.
  STDMETHOD(QueryData)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  // Puts a new one-item IDragOBJID with that OBJID and class into the slot.
  STDMETHOD(SetObjid)(QX_IN const OBJID* pObjid, QX_IN const GUID* pClass) PURE;  // method 3

 protected:
  ~IEditObjectDragDrop() = default;
};
QX_DECLARE_IID(IEditObjectDragDrop, 0x82275BF2, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

// ---- The editing-controls library's classes (all in-process, created by class id) ----

DEFINE_GUID(CLSID_SimpleContainerTree, 0x0A80F606, 0x870A, 0x473E, 0x90, 0xAF, 0xA0, 0x67, 0xE6, 0x2E, 0x52, 0x9C);
DEFINE_GUID(CLSID_ObjectViewPages, 0x0E5FD9F4, 0xA3F6, 0x4E50, 0xA4, 0xD0, 0xC5, 0xF4, 0x26, 0x55, 0xE3, 0x84);
DEFINE_GUID(CLSID_TextEditPage, 0xC6EB89FC, 0xD53C, 0x4BCB, 0xA8, 0x6F, 0x9D, 0xF8, 0xC0, 0x26, 0x1D, 0x56);
DEFINE_GUID(CLSID_EventLogView, 0x4ECBA29D, 0x7093, 0x4034, 0x89, 0x18, 0x7F, 0xA2, 0x18, 0xAE, 0x5C, 0x46);
DEFINE_GUID(CLSID_EventLogEdit, 0x511413BA, 0xEB14, 0x4592, 0xA7, 0xBE, 0xE5, 0x63, 0xF2, 0x67, 0xDA, 0x03);
DEFINE_GUID(CLSID_PanelObjectEditor, 0x58B4DFA4, 0x1D90, 0x42DB, 0x82, 0x37, 0x58, 0xCB, 0x60, 0xAD, 0xE9, 0x3F);
DEFINE_GUID(CLSID_PanelObjectViewer, 0x1A273A0D, 0x7D9A, 0x41E8, 0xBC, 0x9B, 0xBB, 0x0A, 0x04, 0x42, 0x7B, 0x01);
DEFINE_GUID(CLSID_PCPanelButton, 0xF459CA6E, 0x2585, 0x4EE5, 0xB8, 0xFF, 0x6D, 0x04, 0x98, 0xFA, 0x95, 0xF6);
DEFINE_GUID(CLSID_PCPanel, 0xDF338108, 0x33B5, 0x4310, 0xB1, 0x52, 0x5C, 0x1F, 0x63, 0xF3, 0x09, 0x41);
DEFINE_GUID(CLSID_PCPanelSplitter, 0x1A1666F6, 0xC395, 0x466A, 0x95, 0x7A, 0x78, 0xA6, 0x5C, 0x16, 0x2A, 0x8B);
DEFINE_GUID(CLSID_PCPicture, 0xB826D305, 0x87FC, 0x48F2, 0xBD, 0xAF, 0x4D, 0xE4, 0x6D, 0xE4, 0xE0, 0x02);
DEFINE_GUID(CLSID_ObjrefCollectionEditor, 0xA055C0AC, 0x699F, 0x4B28, 0x96, 0x97, 0x06, 0x24, 0x99, 0x3E, 0x22, 0x5D);
DEFINE_GUID(CLSID_RunObjectControl, 0x7C7E8B28, 0xBFC0, 0x4052, 0xB3, 0x0A, 0x92, 0x36, 0x04, 0xDB, 0x65, 0x50);
DEFINE_GUID(CLSID_FindObj, 0xA5AFED97, 0x5468, 0x4D2E, 0x9E, 0x96, 0x79, 0x91, 0x57, 0x8F, 0x8D, 0x27);
DEFINE_GUID(CLSID_ClassesInfo, 0x39161853, 0x56E1, 0x11D3, 0xAD, 0x2D, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
// The text, run-object and event log pages once more as pages of the tree editor's object pages,
// served to the listener of data senders (the classes above are no pages there).
DEFINE_GUID(CLSID_ListenerTextPage, 0x2BF9E0D7, 0x1ECA, 0x4D16, 0xB0, 0x88, 0xE6, 0x7C, 0x1E, 0x5D, 0x82, 0xDC);
DEFINE_GUID(CLSID_ListenerRunPage, 0x5323CA9B, 0x9092, 0x4927, 0x9A, 0x40, 0x54, 0x31, 0x64, 0xBC, 0x35, 0xB5);
DEFINE_GUID(CLSID_ListenerLogView, 0x91656BCB, 0x374F, 0x4499, 0x9B, 0x8F, 0x48, 0x08, 0xF4, 0x6F, 0x92, 0xC3);
DEFINE_GUID(CLSID_ListenerLogEdit, 0x022AC3CF, 0x47CA, 0x4CD2, 0xBC, 0x2B, 0x51, 0xB7, 0xA0, 0x15, 0xEF, 0xB2);

// ---- Component categories of edit objects ----
// The edit-object category is CATID_ARV_Viewer (qxcont/objcont.h): every editor and viewer.
DEFINE_GUID(CATID_EditObjectViewer, 0x7ECBD117, 0x5997, 0x4A02, 0xBD, 0x1F, 0x95, 0x59, 0xFD, 0xBD, 0xBE, 0xC5);
DEFINE_GUID(CATID_EditObjectEditor, 0x34BCE212, 0xA657, 0x41DA, 0x80, 0x13, 0xCE, 0x1F, 0x7D, 0x72, 0x5B, 0xEA);
DEFINE_GUID(CATID_MultiObjectViewer, 0x52D742AE, 0xD01C, 0x4221, 0xA0, 0xFF, 0xB7, 0xE6, 0xC9, 0x5F, 0x8E, 0x10);
// Classes for which the editor's object pages make no tab.
DEFINE_GUID(CATID_NoPage, 0x28F5584B, 0xCD21, 0x4A32, 0xBD, 0x04, 0x75, 0x6A, 0xD7, 0xD4, 0xB0, 0x44);
DEFINE_GUID(CATID_PagePerObject, 0x786BF1DA, 0xDC04, 0x41B3, 0xB9, 0x9F, 0x1C, 0x0F, 0xAF, 0x66, 0x89, 0x05);
// Classes that a panel can hold: the panel editor's palette.
DEFINE_GUID(CATID_PanelControl, 0x602C5F48, 0xCB7F, 0x43FF, 0xB6, 0x2F, 0x53, 0xA1, 0x76, 0xE9, 0x7E, 0xDB);

// ---- Class information ----

class QImage;

// An icon of the class-information service: an image of the asked size, owned by the service
// and valid while it lives (icons are shared: one location and size give one image).
using HICON = const QImage*;

// One of the service's two image lists (16 or 32 pixels), shared by every tree, tab bar, list
// and menu of the process that shows icons by index. Read on the thread that uses the service.
struct QxImageList {
  virtual int ImageSize() const = 0;  // 16 or 32
  virtual int Count() const = 0;
  // The image at the index; null outside 0 .. Count() - 1.
  virtual const QImage* Image(int nIndex) const = 0;
  // Rises whenever an image is added or the list is emptied, so that a view can notice.
  virtual unsigned Revision() const = 0;

 protected:
  ~QxImageList() = default;
};
using HIMAGELIST = QxImageList*;

// Names, display names and icons of classes, and the class system's lists. Sizes are 16 or 32.
// Texts and lists handed out are the service's own, valid until Reset or its destruction (a
// display name until the next display-name request for the same class).
struct IClassesInfo : IUnknown {
  // The class's name (empty when it has none); null for an unknown class.
  STDMETHOD_(LPCWSTR, GetClassName)(QX_IN REFCLSID clsid) PURE;  // method 1
  // The first class already known to the service with exactly this name; null when none. The
  // class system is not asked.
  STDMETHOD_(const CLSID*, FindClassByName)(QX_IN LPCWSTR pszName) PURE;
  STDMETHOD_(HICON, LoadClassIcon)(QX_IN REFCLSID clsid, QX_IN LONG nSize) PURE;
  // The class's icon location ("library,resource"; empty when none); null for an unknown class.
  STDMETHOD_(LPCWSTR, GetClassIconLocation)(QX_IN REFCLSID clsid) PURE;
  // The icon named by a location "library,resource": the library is the plain name of a resource
  // library of the installation (empty: the default one), the resource an image name or number.
  STDMETHOD_(HICON, LoadIconFromLocation)(QX_IN LPCWSTR pszLocation, QX_IN LONG nSize) PURE;  // method 5
  STDMETHOD_(HIMAGELIST, GetImageList)(QX_IN LONG nSize) PURE;
  // Index in the image list of that size, -1 when there is no icon.
  STDMETHOD_(LONG, GetClassImageIndex)(QX_IN REFCLSID clsid, QX_IN LONG nSize) PURE;
  STDMETHOD_(LONG, GetLocationImageIndex)(QX_IN LPCWSTR pszLocation, QX_IN LONG nSize) PURE;
  // Adds an icon to the list of that size: its index, -1 for another size or a null icon.
  STDMETHOD_(LONG, AddIcon)(QX_IN HICON hIcon, QX_IN LONG nSize) PURE;
  // The editors and viewers of the object class in at least one of the categories.
  STDMETHOD(EnumClassViewers)(QX_IN REFCLSID clsid, QX_IN DWORD nCount, QX_IN QX_SIZE_IS(nCount) const GUID* aCategories,
                              QX_OUT GUID_BUFFER_tag* pList) PURE;  // method 10
  STDMETHOD(EnumCategories)(QX_OUT GUID_BUFFER_tag* pList) PURE;
  STDMETHOD(EnumCategoryClasses)(QX_IN REFGUID catid, QX_OUT GUID_BUFFER_tag* pList) PURE;
  STDMETHOD(EnumViewers)(QX_IN DWORD nCount, QX_IN QX_SIZE_IS(nCount) const GUID* aCategories,
                         QX_OUT GUID_BUFFER_tag* pList) PURE;
  // The name in the user's language; null for an unknown class.
  STDMETHOD_(LPCWSTR, GetClassDisplayName)(QX_IN REFCLSID clsid) PURE;  // method 14

 protected:
  ~IClassesInfo() = default;
};
QX_DECLARE_IID(IClassesInfo, 0x39161852, 0x56E1, 0x11D3, 0xAD, 0x2D, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

struct IClassesInfoInit : IUnknown {
  // Takes the object's IClassEnumerator in place of the current one (the classes already known
  // are kept); the result of that QueryInterface.
  STDMETHOD(CreateObject)(QX_IN QX_UNIQUE IUnknown* pEnumerator) PURE;  // method 1
  // Empties both image lists and every cache; the enumerator is kept.
  STDMETHOD(Reset)() PURE;

 protected:
  ~IClassesInfoInit() = default;
};
QX_DECLARE_IID(IClassesInfoInit, 0xB8D37BA3, 0x592F, 0x11D3, 0xAD, 0x2E, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
