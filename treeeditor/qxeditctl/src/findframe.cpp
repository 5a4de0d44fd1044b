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
    : TUnknownT(nullptr), m_pDragDrop(pDragDrop), m_pClassesInfo(pClassesInfo), m_pContainer(pContainer),
      m_start(start) {
  if (m_pDragDrop) m_pDragDrop->AddRef();
  if (m_pClassesInfo) m_pClassesInfo->AddRef();
  if (m_pContainer) m_pContainer->AddRef();
  auto* window = new TFindFrameForm(treeWindow);
  m_window = window;
  if (m_pContainer) {
    WSTRING_tag path{0, nullptr};
    if (SUCCEEDED(m_pContainer->GetPathToSubParent(&m_start, nullptr, nullptr, &path)) && path.pszText) {
      window->setWindowTitle(QString::fromStdU16String(qx::wstringText(path)));
      CoTaskMemFree(path.pszText);
    }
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
  hr = CoCreateInstance(CLSID_FindObj, nullptr, CLSCTX_SERVER, IID_IEditObject, reinterpret_cast<void**>(&m_pEditor));
  // The window holds the frame from now on.
  NondelegatingAddRef();
  window->frame = this;
  if (FAILED(hr)) {
    m_pEditor = nullptr;
    const auto message = FormatHResultText(hr);
    LangMessageBox(nullptr, message.c_str(), nullptr, MB_OK | MB_ICONERROR, 0, nullptr, nullptr, 0);
    window->close();
    return hr;
  }
  window->show();
  m_pEditor->SetFrame(this, FALSE);
  qx::ComPtr<IPanelControlData> data;
  if (FAILED(m_pEditor->GetPanelControlData(data.put())) || !data) {
    if (SUCCEEDED(CoCreateInstance(CLSID_PanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IPanelControlData,
                                   data.put_void())))
      m_pEditor->SetPanelControlData(data.get());
  }
  if (data) {
    data->SetValue(5, F_PCD_D_ALIGN);
    data->SetValue(1, F_PCD_D_VISIBLE);
    data->SetValue(1, F_PCD_D_ENABLE);
    data->SetName(u"FindObj", F_PCD_S_CONTROLNAME);
    data->SetName(u"FindFrame", F_PCD_S_PARENTNAME);
  }
  m_pEditor->BindToObject(m_pContainer, &m_start, 0);
  m_pEditor->Command(F_EO_UPDATECONTROL);
  m_pEditor->Command(F_EO_UPDATE);
  m_pEditor->Command(F_EO_SHOW);
  return S_OK;
}

void TFindFrame::releaseEditor() {
  if (!m_pEditor) return;
  IEditObject* editor = m_pEditor;
  m_pEditor = nullptr;
  editor->UnbindFromObject();
  editor->SetFrame(nullptr, FALSE);
  editor->Release();
}

void TFindFrame::WindowClosed() {
  m_window = nullptr;
  releaseEditor();
  NondelegatingRelease();
}

void TFindFrame::FinalRelease() {
  releaseEditor();
  if (m_pDragDrop) m_pDragDrop->Release();
  m_pDragDrop = nullptr;
  if (m_pClassesInfo) m_pClassesInfo->Release();
  m_pClassesInfo = nullptr;
  if (m_pContainer) m_pContainer->Release();
  m_pContainer = nullptr;
  if (TFindFrameForm* window = m_window.data()) {
    m_window = nullptr;
    window->frame = nullptr;
    delete window;
  }
  TUnknownT::FinalRelease();
}

HRESULT TFindFrame::QueryObject(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (service == CLSID_EditObjectDragDrop && m_pDragDrop) return m_pDragDrop->QueryInterface(riid, ppv);
  if (service == CLSID_ClassesInfo && m_pClassesInfo) return m_pClassesInfo->QueryInterface(riid, ppv);
  return E_FAIL;
}

HRESULT TFindFrame::FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (pszName && std::u16string_view(pszName) == u"FindObj" && m_pEditor) return m_pEditor->QueryInterface(riid, ppv);
  return E_FAIL;
}

HRESULT TFindFrame::FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) {
  if (!ppControl) return E_POINTER;
  *ppControl = nullptr;
  if (pszName && std::u16string_view(pszName) == u"FindFrame") {
    *ppControl = m_window.data();
    return m_window ? S_OK : E_FAIL;
  }
  qx::ComPtr<IEditObject> editor;
  HRESULT hr = FindPanelObject(pszName, IID_IEditObject, editor.put_void());
  if (FAILED(hr)) return hr;
  return editor->GetControl(ppControl, dwFlag);
}
