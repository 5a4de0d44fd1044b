// The find frame and its window.
#include "findframe.h"

#include <QCloseEvent>
#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "cmdsupport.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxdatcls/qxdatcls.h"
#include "qxfw/registry.h"
#include "qxfwui/basemodule.h"
#include "stree.h"

namespace treedesk {

namespace {

std::string initTrace(const char* call) { return std::string("[findframe [TFindFrame::Init] ] - ") + call; }

}  // namespace

// ---- the window ----

TZELTFindFrameForm::TZELTFindFrameForm(TFindFrame* frame)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint),
      m_pFrame(frame),
      pnlButton(new QWidget(this)),
      btnAdd(new QPushButton(pnlButton)),
      btnCancel(new QPushButton(pnlButton)),
      m_pLayout(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("ZELTFindFrameForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(394, 293);
  m_pLayout->setContentsMargins(0, 0, 0, 0);
  m_pLayout->setSpacing(0);
  // This stretch holds the page's place and keeps the button panel at the bottom until
  // TFindFrame::Init puts the page there.
  m_pLayout->addStretch(1);
  m_pLayout->addWidget(pnlButton);
  pnlButton->setObjectName(QStringLiteral("pnlButton"));
  pnlButton->setFixedHeight(41);
  pnlButton->hide();
  btnAdd->setObjectName(QStringLiteral("btnAdd"));
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnAdd->setGeometry(218, 9, 75, 24);
  btnCancel->setGeometry(306, 9, 75, 24);
  btnAdd->setText(CmdQText(10012));
  btnCancel->setText(CmdQText(10475));
  QObject::connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { close(); });
}

// Covers a window deleted without a close event; after a close, DetachFrame finds m_pFrame null
// and does nothing.
TZELTFindFrameForm::~TZELTFindFrameForm() { DetachFrame(); }

void TZELTFindFrameForm::DetachFrame() {
  if (TFindFrame* f = m_pFrame) {
    // Cleared before the calls, so that a nested or later DetachFrame cannot release the frame
    // twice. FormGone has to come before the release, which may destroy the frame.
    m_pFrame = nullptr;
    f->FormGone();
    f->NondelegatingRelease();
  }
}

void TZELTFindFrameForm::btnAddClick() {
  if (!m_pFrame || !m_pFrame->page()) return;
  // The page has to answer this command with S_OK before the tree adds anything; any other answer
  // leaves the machine model as it is.
  if (m_pFrame->page()->Command(F_EO_ACTIVEOBJECTUPDATE) == S_OK && m_pFrame->m_pTree)
    m_pFrame->m_pTree->AddFoundObject(m_FoundClass, m_FoundObjid);
}

// Hiding is not closing: the window keeps its frame and page and can be shown again.
bool TZELTFindFrameForm::event(QEvent* e) {
  // The window steps aside when another one takes the activation.
  if (e->type() == QEvent::WindowDeactivate && isVisible()) hide();
  return QWidget::event(e);
}

// The frame is given back here, while the window and its children still exist, and not only at the
// later deletion that WA_DeleteOnClose brings.
void TZELTFindFrameForm::closeEvent(QCloseEvent* e) {
  DetachFrame();
  QWidget::closeEvent(e);
}

// ---- the frame ----

TFindFrame::TFindFrame(IObjectContainer* pContainer, const OBJID& start, IEditObjectDragDrop* pDragDrop,
                       IClassesInfo* pClassesInfo, const std::u16string& caption)
    : TUnknownT(nullptr), m_host(pContainer, start, pDragDrop, pClassesInfo) {
  // No AddRef goes with this pointer: the window takes over the creator's reference and gives it
  // up in DetachFrame. The creator must not release it as well.
  m_pForm = new TZELTFindFrameForm(this);
  m_pForm->setWindowTitle(QString::fromStdU16String(caption));
}

TFindFrame::~TFindFrame() {
  // The frame and the tree refer to each other without counting, so the tree is told here that
  // this frame is going.
  if (m_pTree) m_pTree->FindFrameGone(this);
  m_pTree = nullptr;
  if (TZELTFindFrameForm* f = m_pForm.data()) {
    m_pForm = nullptr;
    // Cutting the link first keeps the window's destructor from calling back into a frame that is
    // already being destroyed and releasing it once more.
    f->m_pFrame = nullptr;
    delete f;
  }
}

HRESULT TFindFrame::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEditObjectFrame) return ReturnInterface(static_cast<IEditObjectFrame*>(this), ppv);
  if (riid == IID_IUserPropPageItem) return ReturnInterface(static_cast<IUserPropPageItem*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// The order matters: the page is created from m_EditClass, given its frame, placed in the window,
// bound, and only then updated and shown. A failure to create, frame, describe or bind the page
// ends Init; errors of placing and of the later commands are only displayed, and Init still
// answers S_OK.
HRESULT TFindFrame::Init() {
  HRESULT hr = TUnknownT::Init();
  if (FAILED(hr)) return hr;
  if (FAILED(hr = m_host.CreatePage(m_EditClass, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER))) {
    qx::fw::FatalInternalError(initTrace("CoCreateInstance").c_str());
    return hr;
  }
  IEditObject* page = m_host.page();
  if (FAILED(hr = page->SetFrame(this, FALSE))) {
    qx::fw::FatalInternalError(initTrace("SetFrame").c_str());
    return hr;
  }
  qx::ComPtr<IPanelControlData> data;
  if (FAILED(hr = page->GetPanelControlData(data.put())) || !data) {
    qx::fw::FatalInternalError(initTrace("GetPanelControlData").c_str());
    // A call that succeeds without delivering data must still fail Init, hence E_FAIL.
    return FAILED(hr) ? hr : E_FAIL;
  }
  const auto show = [](const char* call) { qx::fw::ShowInternalError(initTrace(call).c_str()); };
  const auto check = [show](HRESULT r, const char* call) {
    if (FAILED(r)) show(call);
  };
  THostedPage::PlacePage(data.get(), show);
  data.reset();
  if (FAILED(hr = m_host.BindPage())) {
    qx::fw::FatalInternalError(initTrace("BindToObject").c_str());
    return hr;
  }
  check(page->Command(F_EO_UPDATECONTROL), "Command(F_EO_UPDATECONTROL)");
  // The page sits above the button panel.
  QWidget* control = nullptr;
  // Only a control that is a direct child of this window goes into its layout; otherwise the
  // placeholder stretch stays.
  if (m_pForm && SUCCEEDED(page->GetControl(&control, 0)) && control && control->parentWidget() == m_pForm) {
    m_pForm->m_pLayout->insertWidget(0, control, 1);
    // Inserting at index 0 moved the stretch to index 1. takeAt hands the item over to the caller,
    // so it has to be deleted here.
    delete m_pForm->m_pLayout->takeAt(1);  // the placeholder stretch
  }
  check(page->Command(F_EO_UPDATE), "Command(F_EO_UPDATE)");
  check(page->Command(F_EO_SHOW), "Command(F_EO_SHOW)");
  return S_OK;
}

void TFindFrame::FinalRelease() {
  m_host.Release();
  TUnknownT::FinalRelease();
}

void TFindFrame::FormGone() {
  // Forgetting the window keeps the destructor from deleting one that is already going. Letting go
  // of the page breaks the cycle of references between page and frame, which would otherwise keep
  // both alive.
  m_pForm = nullptr;
  m_host.ReleasePage();
}

HRESULT TFindFrame::QueryObject(REFGUID service, REFIID riid, void** ppv) {
  return m_host.QueryObject(service, riid, ppv);
}

HRESULT TFindFrame::FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) {
  return m_host.FindPanelObject(pszName, riid, ppv);
}

HRESULT TFindFrame::FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) {
  // The window is passed along for the search; it is null once FormGone has run.
  return m_host.FindPanelControl(pszName, m_pForm.data(), ppControl, dwFlag);
}

HRESULT TFindFrame::Perform(LONG nType) {
  if (nType == 2) {
    // Posted: the window closes once the page's handler has returned.
    if (m_pForm) QMetaObject::invokeMethod(m_pForm.data(), &QWidget::close, Qt::QueuedConnection);
    return S_OK;
  }
  // Unlike btnAddClick, this sends the page no command first. Any other number, or 10 without a
  // tree or window, does nothing and answers S_OK.
  if (nType == 10 && m_pTree && m_pForm)
    return m_pTree->AddFoundObject(m_pForm->m_FoundClass, m_pForm->m_FoundObjid);
  return S_OK;
}

}  // namespace treedesk
