// TControlFrame: the frame every embeddable control is built on. It implements the control
// interfaces of qx/ui/olecontrol.h the way the hosting contract (interfaces/qxcontrol) reads
// them, the event connection points (qx::ConnectionPointContainer), and the persistence
// interfaces, which store nothing (a control keeps its settings through its own interfaces).
//
//   class Meter final : public qx::fwui::TControlFrame, public IMeter {
//    public:
//     Meter() : TControlFrame(CLSID_Meter, IID__IMeterEvents, {6000, 4000}, kMiscStatus) {}
//     ~Meter() override { DestroyControlWidget(); }
//     // IUnknown: QueryInterface answers QueryFrame (riid) and the control's own interfaces.
//    protected:
//     HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;   // builds everything
//     void WidgetDestroying() override;                                   // before it goes
//   };
//
// The derived class supplies IUnknown and calls DestroyControlWidget in its destructor (the
// frame's own destructor cannot reach the derived class any more). Everything runs on the GUI
// thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include "qx/comptr.h"
#include "qx/connpt.h"
#include "qxcontrol/qxcontrol.h"

namespace qx::fwui {

class TControlFrame : public IOleObject,
                      public IOleControl,
                      public IOleInPlaceObject,
                      public IOleInPlaceActiveObject,
                      public IObjectWithSite,
                      public IPersistStreamInit,
                      public IPersistStorage,
                      public ISpecifyPropertyPages,
                      public IProvideClassInfo2,
                      public qx::ConnectionPointContainer {
 public:
  // ---- IOleObject ----
  HRESULT SetClientSite(IOleClientSite* pClientSite) override;
  HRESULT GetClientSite(IOleClientSite** ppClientSite) override;
  HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT Close(DWORD dwSaveOption) override;
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** ppmk) override;
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject** ppDataObject) override;
  HRESULT DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                 LPCRECT lprcPosRect) override;
  HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
  HRESULT Update() override { return S_OK; }
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID* pClsid) override;
  HRESULT GetUserType(DWORD, LPOLESTR* pszUserType) override;
  HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
  HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
  HRESULT Advise(IAdviseSink*, DWORD* pdwConnection) override;
  HRESULT Unadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
  HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // ---- IOleControl ----
  HRESULT GetControlInfo(CONTROLINFO*) override { return E_NOTIMPL; }
  HRESULT OnMnemonic(MSG*) override { return E_NOTIMPL; }
  HRESULT OnAmbientPropertyChange(DISPID) override { return S_OK; }
  HRESULT FreezeEvents(BOOL) override { return S_OK; }

  // ---- IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject ----
  HRESULT GetWindow(HWND* phwnd) override;
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // Hides the widget (it stays until Close).
  HRESULT InPlaceDeactivate() override;
  HRESULT UIDeactivate() override { return S_OK; }
  HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
  HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(LPMSG) override { return S_FALSE; }
  HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  HRESULT EnableModeless(BOOL) override { return S_OK; }

  // ---- IObjectWithSite ----
  HRESULT SetSite(IUnknown* pUnkSite) override;
  HRESULT GetSite(REFIID riid, void** ppvSite) override;

  // ---- IPersist, IPersistStreamInit, IPersistStorage: nothing is stored ----
  HRESULT GetClassID(CLSID* pClassID) override;
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream* pStm) override { return pStm ? S_OK : E_POINTER; }
  HRESULT Save(IStream* pStm, BOOL) override { return pStm ? S_OK : E_POINTER; }
  HRESULT GetSizeMax(ULARGE_INTEGER* pCbSize) override;
  HRESULT InitNew() override { return S_OK; }
  HRESULT InitNew(IStorage* pStg) override { return pStg ? S_OK : E_POINTER; }
  HRESULT Load(IStorage* pStg) override { return pStg ? S_OK : E_POINTER; }
  HRESULT Save(IStorage* pStg, BOOL) override { return pStg ? S_OK : E_POINTER; }
  HRESULT SaveCompleted(IStorage*) override { return S_OK; }
  HRESULT HandsOffStorage() override { return S_OK; }

  // ---- ISpecifyPropertyPages: no pages ----
  HRESULT GetPages(CAUUID* pPages) override;

  // ---- IProvideClassInfo2: no type information; the default source is the events' IID ----
  HRESULT GetClassInfo(ITypeInfo** ppTI) override;
  HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

  // ---- For the derived class ----
  // The frame's interface for riid (IUnknown excluded), or null; the caller adds the reference.
  void* QueryFrame(REFIID riid);
  // The control's widget, null while there is none.
  QWidget* ControlWidget() const { return widget_.data(); }
  // The point of the event interface.
  qx::ConnectionPoint& Events() { return *events_; }
  IOleClientSite* ClientSite() const { return site_.get(); }
  // Destroys the widget (WidgetDestroying first); nothing without one.
  void DestroyControlWidget();

 protected:
  // naturalExtent in HIMETRIC units.
  TControlFrame(const CLSID& clsid, const IID& eventsIid, SIZEL naturalExtent, DWORD miscStatus);
  virtual ~TControlFrame();
  TControlFrame(const TControlFrame&) = delete;
  TControlFrame& operator=(const TControlFrame&) = delete;

  // Builds the control's widget under parent with everything inside it; on a failure it leaves
  // nothing behind and answers the code.
  virtual HRESULT CreateWidget(QWidget* parent, QWidget** widget) = 0;
  // The widget is about to be destroyed (it and its children still exist).
  virtual void WidgetDestroying() {}

 private:
  HRESULT ensureWidget(HWND hwndParent);
  QSize extentPixels() const;

  const CLSID clsid_;
  const IID eventsIid_;
  SIZEL extent_;
  const DWORD miscStatus_;
  qx::ConnectionPoint* events_;
  qx::ComPtr<IOleClientSite> site_;
  qx::ComPtr<IUnknown> objectSite_;
  QPointer<QWidget> widget_;
};

}  // namespace qx::fwui
