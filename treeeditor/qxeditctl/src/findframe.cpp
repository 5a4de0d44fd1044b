/*
 * Runs a page hosted by m_host in a top-level window and ties the lifetimes of window and frame
 * together. Init creates the page, gives the window a counted reference to the frame, then hands
 * the page its frame and panel data before binding and showing it. Closing or destroying the
 * window leads to WindowClosed, which returns that reference; FinalRelease covers the opposite
 * case, where the frame goes first. Service and pane queries pass straight to the host.
 */
#include "findframe.h"

#include <QCloseEvent>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qxcont/records.h"
#include "qxdatcls/qxdatcls.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"

TFindFrameForm::TFindFrameForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("FindFrameForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(400, 480);
}

TFindFrameForm::~TFindFrameForm() {
  // The pointer is cleared before the call, so a close followed by destruction gives the reference
  // back once.
  if (TFindFrame* f = frame) {
    frame = nullptr;
    f->WindowClosed();
  }
}

void TFindFrameForm::closeEvent(QCloseEvent* event) {
  if (TFindFrame* f = frame) {
    frame = nullptr;
    f->WindowClosed();
  }
  QWidget::closeEvent(event);
}

TFindFrame::TFindFrame(QWidget* treeWindow, IObjectContainer* pContainer, const OBJID& start,
                       IEditObjectDragDrop* pDragDrop, IClassesInfo* pClassesInfo)
    : TUnknownT(nullptr), m_host(pContainer, start, pDragDrop, pClassesInfo) {
  auto* window = new TFindFrameForm(treeWindow);
  m_window = window;
  if (pContainer) {
    qx::WStringHolder path;
    if (SUCCEEDED(pContainer->GetPathToSubParent(&start, nullptr, nullptr, path.get())) && path->pszText)
      window->setWindowTitle(QString::fromStdU16String(path.text()));
  }
}

TFindFrame::~TFindFrame() = default;

HRESULT TFindFrame::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEditObjectFrame) return ReturnInterface(static_cast<IEditObjectFrame*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TFindFrame::Init() {
  HRESULT hr = TUnknownT::Init();
  if (FAILED(hr)) return hr;
  TFindFrameForm* window = m_window.data();
  if (!window) return E_UNEXPECTED;
  hr = m_host.CreatePage(CLSID_FindObj, CLSCTX_SERVER);
  // The window holds the frame from now on.
  NondelegatingAddRef();
  window->frame = this;
  if (FAILED(hr)) {
    const auto message = FormatHResultText(hr);
    LangMessageBox(nullptr, message.c_str(), nullptr, MB_OK | MB_ICONERROR, 0, nullptr, nullptr, 0);
    // close() runs closeEvent and through it WindowClosed, which drops the reference taken above.
    window->close();
    return hr;
  }
  window->show();
  IEditObject* editor = m_host.page();
  editor->SetFrame(this, FALSE);
  qx::ComPtr<IPanelControlData> data;
  if (FAILED(editor->GetPanelControlData(data.put())) || !data) {
    if (SUCCEEDED(CoCreateInstance(CLSID_PanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IPanelControlData,
                                   data.put_void())))
      editor->SetPanelControlData(data.get());
  }
  if (data) THostedPage::PlacePage(data.get());
  m_host.BindPage();
  editor->Command(F_EO_UPDATECONTROL);
  editor->Command(F_EO_UPDATE);
  editor->Command(F_EO_SHOW);
  return S_OK;
}

void TFindFrame::WindowClosed() {
  // Cleared first, because the release below may run FinalRelease, which would otherwise delete
  // the window from within its own close event or destructor.
  m_window = nullptr;
  m_host.ReleasePage();
  NondelegatingRelease();
}

void TFindFrame::FinalRelease() {
  m_host.Release();
  if (TFindFrameForm* window = m_window.data()) {
    m_window = nullptr;
    // Detached before the delete, so the window's destructor does not call WindowClosed on a frame
    // that is already being released.
    window->frame = nullptr;
    delete window;
  }
  TUnknownT::FinalRelease();
}

HRESULT TFindFrame::QueryObject(REFGUID service, REFIID riid, void** ppv) {
  return m_host.QueryObject(service, riid, ppv);
}

HRESULT TFindFrame::FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) {
  return m_host.FindPanelObject(pszName, riid, ppv);
}

HRESULT TFindFrame::FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) {
  return m_host.FindPanelControl(pszName, m_window.data(), ppControl, dwFlag);
}
