// The interfaces of an embeddable control and of the site that hosts it, in their standard
// method order and with their standard IIDs. A control is a COM object that creates its widget
// under the parent widget its site names, shows, hides, resizes and destroys it on the host's
// verbs, and raises its events through connection points (qx/connpt.h). Window handles are the
// QWidget* of the window (qx/ui/window.h); extents are in HIMETRIC units (0.01 mm).
//
// The implementations every control shares are the control frame of the framework
// (qxfwui/controlframe.h); the host's side of the contract is interfaces/qxcontrol.
#pragma once

#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/oledrag.h"
#include "qx/storage.h"
#include "qx/ui/window.h"
#include "qx/unknown.h"

// Declares the calls a host and a control make on each other as abstract interfaces, with the
// constants, plain structs and unit conversions those calls use. The host hands over its site with
// IOleObject::SetClientSite, gives the control its state through a persistence interface, drives
// it with DoVerb, SetExtent and SetObjectRects, and ends with Close. The control calls back
// through IOleClientSite. Calls go by position in the method table, so inserting or reordering a
// method breaks callers compiled against the previous order.
struct IMoniker;
struct IOleContainer;
struct IEnumOLEVERB;
struct IOleInPlaceUIWindow;
// Only pointers to MSG and LOGPALETTE appear below, so incomplete types are enough here; code that
// reads their members needs the definitions.
struct MSG;
struct LOGPALETTE;
using LPMSG = MSG*;
using LPCRECT = const RECT*;
using SIZEL = SIZE;

// ---- Constants ----
inline constexpr LONG OLEIVERB_PRIMARY = 0;
// The predefined verbs are zero or negative, which leaves the positive numbers to verbs a control
// defines itself; DoVerb therefore takes a signed LONG.
inline constexpr LONG OLEIVERB_SHOW = -1;
inline constexpr LONG OLEIVERB_OPEN = -2;
inline constexpr LONG OLEIVERB_HIDE = -3;
inline constexpr LONG OLEIVERB_UIACTIVATE = -4;
inline constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
inline constexpr LONG OLEIVERB_DISCARDUNDOSTATE = -6;
inline constexpr LONG OLEIVERB_PROPERTIES = -7;


// The close options are alternatives, not bits: the first is 0, so compare with == and never test
// with &.
inline constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr DWORD OLECLOSE_NOSAVE = 1;
inline constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

// These are bits, combined in the status that GetMiscStatus answers: OLEMISC_INSIDEOUT |
// OLEMISC_ACTIVATEWHENVISIBLE is 0x180.
inline constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
inline constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
inline constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
// Asks the host to call SetClientSite before Load or InitNew, so that the control can already
// query its site while it reads its state.
inline constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

// A value for dwGuidKind of IProvideClassInfo2::GetGUID: it asks for the IID of the control's
// default event interface, the one a host's sink has to implement.
inline constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

// A success code (top bit clear), so SUCCEEDED is true for it; a caller that must notice an
// unknown verb has to compare with this value.
inline constexpr HRESULT OLEOBJ_S_INVALIDVERB = 0x00040180;
inline constexpr HRESULT OLEOBJ_E_NOVERBS = static_cast<HRESULT>(0x80040180);
inline constexpr HRESULT OLE_E_NOTRUNNING = static_cast<HRESULT>(0x80040005);

// HIMETRIC units to pixels at dpi dots per inch and back, rounded to the nearest.
constexpr LONG himetricToPixels(LONG himetric, int dpi) {
  // The product is taken in 64 bits: at 96 dpi a 32-bit one would overflow above 22,369,621 units.
  const int64_t n = static_cast<int64_t>(himetric) * dpi;
  // One inch is 2540 units, so half the divisor is 1270. Division truncates towards zero, hence
  // the half is added or subtracted by sign: at 96 dpi, 1000 gives 97270 / 2540 = 38 and -1000
  // gives -38, where adding 1270 in both cases would give -37.
  return static_cast<LONG>(n >= 0 ? (n + 1270) / 2540 : (n - 1270) / 2540);
}
constexpr LONG pixelsToHimetric(LONG pixels, int dpi) {
  const int64_t n = static_cast<int64_t>(pixels) * 2540;
  // The resolution is the divisor here, so zero or less answers 0 instead of dividing. Converting
  // there and back is not exact: at 96 dpi 1000 units become 38 pixels, and 38 pixels become 96568
  // / 96 = 1005 units. Keep the original extent rather than deriving it again from pixels.
  return dpi <= 0 ? 0 : static_cast<LONG>(n >= 0 ? (n + dpi / 2) / dpi : (n - dpi / 2) / dpi);
}

// A counted array: cElems counts GUIDs, not bytes. Whoever receives it from GetPages frees pElems
// with CoTaskMemFree; the struct itself belongs to the caller.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;  // task memory
};

struct CONTROLINFO {
  ULONG cb;
  void* hAccel;
  USHORT cAccel;
  DWORD dwFlags;
};

// ---- Interfaces ----
struct IPersist : IUnknown {
  virtual HRESULT GetClassID(QX_OUT CLSID* pClassID) = 0;  // method 3

 protected:
  // Protected, so deleting through an interface pointer does not compile and lifetime stays with
  // Release. It is not declared virtual because a virtual destructor would add entries to the
  // method table and shift the methods of derived interfaces.
  ~IPersist() = default;
};
QX_DECLARE_IID(IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IPersistStreamInit : IPersist {
  // S_OK means changed and S_FALSE unchanged; both are success codes, so compare with S_OK instead
  // of using SUCCEEDED.
  virtual HRESULT IsDirty() = 0;                                               // method 4
  virtual HRESULT Load(QX_IN IStream* pStm) = 0;                               // method 5
  // With fClearDirty FALSE the control stays dirty, as when a copy is written.
  virtual HRESULT Save(QX_IN IStream* pStm, QX_IN BOOL fClearDirty) = 0;       // method 6
  virtual HRESULT GetSizeMax(QX_OUT ULARGE_INTEGER* pCbSize) = 0;              // method 7
  // Called instead of Load, not before it, when there is no saved state.
  virtual HRESULT InitNew() = 0;                                               // method 8

 protected:
  ~IPersistStreamInit() = default;
};
QX_DECLARE_IID(IPersistStreamInit, 0x7FD52380, 0x4E07, 0x101B, 0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13);
// Repeats the base given in the struct declaration; change both together.
QX_INTERFACE_BASES(IPersistStreamInit, IPersist);

// Unlike a stream, the storage may be kept by the control between calls. After Save it must not
// write to the storage until SaveCompleted. InitNew and Load also stand in other positions than in
// IPersistStreamInit.
struct IPersistStorage : IPersist {
  virtual HRESULT IsDirty() = 0;                                                  // method 4
  virtual HRESULT InitNew(QX_IN IStorage* pStg) = 0;                              // method 5
  virtual HRESULT Load(QX_IN IStorage* pStg) = 0;                                 // method 6
  virtual HRESULT Save(QX_IN IStorage* pStgSave, QX_IN BOOL fSameAsLoad) = 0;     // method 7
  // Null means carry on with the storage already held; after HandsOffStorage the control holds
  // none and needs a new one here.
  virtual HRESULT SaveCompleted(QX_IN IStorage* pStgNew) = 0;                     // method 8
  virtual HRESULT HandsOffStorage() = 0;                                          // method 9

 protected:
  ~IPersistStorage() = default;
};
QX_DECLARE_IID(IPersistStorage, 0x0000010A, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
QX_INTERFACE_BASES(IPersistStorage, IPersist);

struct IOleClientSite : IUnknown {
  virtual HRESULT SaveObject() = 0;                                                                   // method 3
  virtual HRESULT GetMoniker(QX_IN DWORD dwAssign, QX_IN DWORD dwWhichMoniker, QX_OUT IMoniker** ppmk) = 0;  // 4
  virtual HRESULT GetContainer(QX_OUT IOleContainer** ppContainer) = 0;                               // method 5
  virtual HRESULT ShowObject() = 0;                                                                   // method 6
  virtual HRESULT OnShowWindow(QX_IN BOOL fShow) = 0;                                                 // method 7
  virtual HRESULT RequestNewObjectLayout() = 0;                                                       // method 8

 protected:
  ~IOleClientSite() = default;
};
QX_DECLARE_IID(IOleClientSite, 0x00000118, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IOleObject : IUnknown {
  // The control holds a reference to the site and releases the previous one; null detaches it,
  // which breaks the reference cycle between host and control.
  virtual HRESULT SetClientSite(QX_IN IOleClientSite* pClientSite) = 0;                              // method 3
  virtual HRESULT GetClientSite(QX_OUT IOleClientSite** ppClientSite) = 0;                           // method 4
  virtual HRESULT SetHostNames(QX_IN LPCOLESTR szContainerApp, QX_IN LPCOLESTR szContainerObj) = 0;  // method 5
  virtual HRESULT Close(QX_IN DWORD dwSaveOption) = 0;                                               // method 6
  virtual HRESULT SetMoniker(QX_IN DWORD dwWhichMoniker, QX_IN IMoniker* pmk) = 0;                   // method 7
  virtual HRESULT GetMoniker(QX_IN DWORD dwAssign, QX_IN DWORD dwWhichMoniker, QX_OUT IMoniker** ppmk) = 0;  // 8
  virtual HRESULT InitFromData(QX_IN IDataObject* pDataObject, QX_IN BOOL fCreation, QX_IN DWORD dwReserved) = 0;
  virtual HRESULT GetClipboardData(QX_IN DWORD dwReserved, QX_OUT IDataObject** ppDataObject) = 0;   // method 10
  // lprcPosRect is in pixels relative to hwndParent, whereas SetExtent and GetExtent use HIMETRIC.
  virtual HRESULT DoVerb(QX_IN LONG iVerb, QX_IN LPMSG lpmsg, QX_IN IOleClientSite* pActiveSite, QX_IN LONG lindex,
                         QX_IN HWND hwndParent, QX_IN LPCRECT lprcPosRect) = 0;                      // method 11
  virtual HRESULT EnumVerbs(QX_OUT IEnumOLEVERB** ppEnumOleVerb) = 0;                                // method 12
  virtual HRESULT Update() = 0;                                                                      // method 13
  virtual HRESULT IsUpToDate() = 0;                                                                  // method 14
  virtual HRESULT GetUserClassID(QX_OUT CLSID* pClsid) = 0;                                          // method 15
  virtual HRESULT GetUserType(QX_IN DWORD dwFormOfType, QX_OUT LPOLESTR* pszUserType) = 0;           // method 16
  // At 96 dpi a control of 192 by 96 pixels has an extent of 5080 by 2540.
  virtual HRESULT SetExtent(QX_IN DWORD dwDrawAspect, QX_IN SIZEL* psizel) = 0;                      // method 17
  virtual HRESULT GetExtent(QX_IN DWORD dwDrawAspect, QX_OUT SIZEL* psizel) = 0;                     // method 18
  // Keep the number written to pdwConnection: Unadvise takes it, not the sink pointer.
  virtual HRESULT Advise(QX_IN IAdviseSink* pAdvSink, QX_OUT DWORD* pdwConnection) = 0;              // method 19
  virtual HRESULT Unadvise(QX_IN DWORD dwConnection) = 0;                                            // method 20
  virtual HRESULT EnumAdvise(QX_OUT IEnumSTATDATA** ppenumAdvise) = 0;                               // method 21
  virtual HRESULT GetMiscStatus(QX_IN DWORD dwAspect, QX_OUT DWORD* pdwStatus) = 0;                  // method 22
  virtual HRESULT SetColorScheme(QX_IN LOGPALETTE* pLogpal) = 0;                                     // method 23

 protected:
  ~IOleObject() = default;
};
QX_DECLARE_IID(IOleObject, 0x00000112, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IOleWindow : IUnknown {
  virtual HRESULT GetWindow(QX_OUT HWND* phwnd) = 0;               // method 3
  virtual HRESULT ContextSensitiveHelp(QX_IN BOOL fEnterMode) = 0;  // method 4

 protected:
  ~IOleWindow() = default;
};
QX_DECLARE_IID(IOleWindow, 0x00000114, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IOleInPlaceObject : IOleWindow {
  virtual HRESULT InPlaceDeactivate() = 0;                                           // method 5
  virtual HRESULT UIDeactivate() = 0;                                                // method 6
  // The first rectangle places the whole control, the second bounds the part that may show;
  // clipping must not change the control's size.
  virtual HRESULT SetObjectRects(QX_IN LPCRECT lprcPosRect, QX_IN LPCRECT lprcClipRect) = 0;  // method 7
  virtual HRESULT ReactivateAndUndo() = 0;                                           // method 8

 protected:
  ~IOleInPlaceObject() = default;
};
QX_DECLARE_IID(IOleInPlaceObject, 0x00000113, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
QX_INTERFACE_BASES(IOleInPlaceObject, IOleWindow);

// A class implementing this and IOleInPlaceObject contains IOleWindow twice, since the inheritance
// is not virtual. One GetWindow override serves both, but a cast to IOleWindow or IUnknown must
// first pick one branch.
struct IOleInPlaceActiveObject : IOleWindow {
  // S_OK means the key was consumed, S_FALSE that the host should go on handling it; SUCCEEDED
  // cannot tell them apart.
  virtual HRESULT TranslateAccelerator(QX_IN LPMSG lpmsg) = 0;                // method 5
  virtual HRESULT OnFrameWindowActivate(QX_IN BOOL fActivate) = 0;            // method 6
  virtual HRESULT OnDocWindowActivate(QX_IN BOOL fActivate) = 0;              // method 7
  virtual HRESULT ResizeBorder(QX_IN LPCRECT prcBorder, QX_IN IOleInPlaceUIWindow* pUIWindow,
                               QX_IN BOOL fFrameWindow) = 0;                  // method 8
  virtual HRESULT EnableModeless(QX_IN BOOL fEnable) = 0;                     // method 9

 protected:
  ~IOleInPlaceActiveObject() = default;
};
QX_DECLARE_IID(IOleInPlaceActiveObject, 0x00000117, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x46);
QX_INTERFACE_BASES(IOleInPlaceActiveObject, IOleWindow);

struct IOleControl : IUnknown {
  virtual HRESULT GetControlInfo(QX_OUT CONTROLINFO* pCI) = 0;      // method 3
  virtual HRESULT OnMnemonic(QX_IN MSG* pMsg) = 0;                  // method 4
  // DISPID_UNKNOWN means that several properties may have changed, so the control rereads all it
  // uses.
  virtual HRESULT OnAmbientPropertyChange(QX_IN DISPID dispID) = 0;  // method 5
  // Calls nest: events resume once each TRUE has been matched by a FALSE.
  virtual HRESULT FreezeEvents(QX_IN BOOL bFreeze) = 0;             // method 6

 protected:
  ~IOleControl() = default;
};
QX_DECLARE_IID(IOleControl, 0xB196B288, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IObjectWithSite : IUnknown {
  // Null makes the object release the site it holds.
  virtual HRESULT SetSite(QX_IN IUnknown* pUnkSite) = 0;                      // method 3
  virtual HRESULT GetSite(QX_IN REFIID riid, QX_OUT void** ppvSite) = 0;      // method 4

 protected:
  ~IObjectWithSite() = default;
};
QX_DECLARE_IID(IObjectWithSite, 0xFC4801A3, 0x2BA9, 0x11CF, 0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52);

struct IServiceProvider : IUnknown {
  // guidService picks the service and riid the interface wanted on it. The answer may be a
  // different object, so COM's identity rules for QueryInterface do not apply.
  virtual HRESULT QueryService(QX_IN REFGUID guidService, QX_IN REFIID riid, QX_OUT void** ppvObject) = 0;  // 3

 protected:
  ~IServiceProvider() = default;
};
QX_DECLARE_IID(IServiceProvider, 0x6D5140C1, 0x7436, 0x11CE, 0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA);

struct ISpecifyPropertyPages : IUnknown {
  virtual HRESULT GetPages(QX_OUT CAUUID* pPages) = 0;  // method 3

 protected:
  ~ISpecifyPropertyPages() = default;
};
QX_DECLARE_IID(ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IProvideClassInfo : IUnknown {
  // The type information describes the class, not one of its interfaces; the caller releases it.
  virtual HRESULT GetClassInfo(QX_OUT ITypeInfo** ppTI) = 0;  // method 3

 protected:
  ~IProvideClassInfo() = default;
};
QX_DECLARE_IID(IProvideClassInfo, 0xB196B283, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IProvideClassInfo2 : IProvideClassInfo {
  virtual HRESULT GetGUID(QX_IN DWORD dwGuidKind, QX_OUT GUID* pGUID) = 0;  // method 4

 protected:
  ~IProvideClassInfo2() = default;
};
QX_DECLARE_IID(IProvideClassInfo2, 0xA6BC3AC0, 0xDBAA, 0x11CE, 0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
QX_INTERFACE_BASES(IProvideClassInfo2, IProvideClassInfo);
