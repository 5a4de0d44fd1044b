// The editor's object view ("View"): a floating window that shows one viewer at a time. Its
// viewer classes are those registered under its own class's DefaultViewer key; a client asks
// the pane's frame interface for a viewer class and gets that viewer, made current, created,
// bound and shown as needed.
#pragma once

#include <QPointer>

#include <vector>

#include "objectpages.h"

class QMainWindow;
class QRect;
class QSize;
class QWidget;

namespace treedesk {

class TSimpleViewForm;
class TSimpleFrameForm;

// One viewer of the object view (a panel in place of a tab).
struct tagEditData {
  GUID clsid;
  IEditObject* pEditObject;
  BOOL bBound;
  BOOL bBoundOnce;
  OBJID* pObjid;
  HRESULT hrCreate;
  BOOL bNeedUpdate;
  BOOL bShown;
  BOOL bReserved;
  QWidget* pHostPanel;
};

class TZELTSimpleView : public TUnknownT<TBaseEditObject, TObjectPagesInterfaces>, public TBaseObjectPages {
 public:
  explicit TZELTSimpleView(IUnknown* pUnkOuter = nullptr);
  ~TZELTSimpleView() override;
  static HRESULT CreateInstance(IUnknown* pUnkOuter, TUnknown** ppObj);

  HRESULT Init() override;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;
  void DestroyControl() override;

  // ---- IEditObject ----
  HRESULT Command(DWORD dwCode) override;
  HRESULT GetControl(QWidget** ppControl, DWORD dwFlag) override;
  HRESULT SetFrame(IEditObjectFrame* pFrame, BOOL bLayoutMode) override;
  // ---- IEventHandler ----
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override;
  // ---- IEditObjectFrame ----
  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) override;
  HRESULT FindPanelObject(LPCWSTR, REFIID, void**) override { return E_FAIL; }
  HRESULT FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) override;
  // ---- IObjectPages ----
  HRESULT SetListCLSID(const GUID_BUFFER_tag* c, const DWORD_BUFFER_tag* g, const DWORD_BUFFER_tag* p) override {
    return SetList(c, g, p);
  }
  LONG CreateViewer(GUID clsid, GUID iid, void** ppv) override { return TBaseObjectPages::CreateViewer(clsid, iid, ppv); }
  HRESULT SetPageParam(DWORD v) override {
    m_dwPageParam = v;
    return S_OK;
  }
  HRESULT OnFrameEvent(IUnknown* pData, DWORD dwCode) override;
  HRESULT ChildCommand(REFCLSID clsid, DWORD dwCode) override;
  // ---- IUserEventHandler ----
  HRESULT OnEvent(IUnknown* pSender, LONG type, LONG data) override;

  // The floating window's placement on a screen of that size: left 5, top 135, 475 x 600 moved
  // onto the screen, then as high as the screen allows less 50 pixels.
  static QRect FloatingPlacement(const QSize& screen);
  // The same on a monitor of the desktop (its geometry in desktop coordinates).
  static QRect FloatingPlacement(const QRect& screen);
  // The application's main form: the first visible main window, else the first main window;
  // null when there is none.
  static QMainWindow* MainForm();
  // The geometry of the main form's monitor (the primary one without a main form).
  static QRect MainFormScreen();

  QWidget* floatingForm() const;
  const std::vector<tagEditData*>& views() const { return m_Views; }
  int current() const { return m_nCurrent; }
  const GUID_BUFFER_tag& viewerClasses() const { return m_ViewerClasses; }
  // Re-reads the viewer classes (done by Init).
  void ReadViewerClasses();
  // Runs when the floating window is hidden.
  void FloatingHidden();

 private:
  IEditObject* SelectViewer(const GUID& clsid);
  void ActivateViewer(tagEditData* r);
  void ClearViewers();
  void ApplyScale(bool tellViewers);
  // A floating window that is not on the main form's monitor moves to the same place on it.
  void MoveToMainFormScreen();

  OBJID m_objidShown = INVALID_OBJID;
  QPointer<TSimpleViewForm> pForm;
  QPointer<TSimpleFrameForm> pFloatingForm;
  GUID_BUFFER_tag m_ViewerClasses{0, nullptr};
  std::vector<tagEditData*> m_Views;
  int m_nCurrent = -1;
};

}  // namespace treedesk
