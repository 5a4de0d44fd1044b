#include "objectpages.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "objectpages_form.h"
#include "sharedimages.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxdatcls/qxdatcls.h"
#include "qxeditctl/qxeditctl.h"

// ---- TObjectViewPagesForm ----

TObjectViewPagesForm::TObjectViewPagesForm(TObjectViewPages* pages, QWidget* parent)
    : TWS_CHILD_Form(parent), owner(pages) {
  setObjectName(QStringLiteral("ObjectViewPagesForm"));
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  CancelPanel = new QWidget(this);
  CancelPanel->setObjectName(QStringLiteral("CancelPanel"));
  CancelPanel->setFixedHeight(41);
  auto* buttons = new QHBoxLayout(CancelPanel);
  buttons->addStretch(1);
  btnApply = new QPushButton(QStringLiteral("Применить"), CancelPanel);
  btnApply->setObjectName(QStringLiteral("btnApply"));
  btnCancel = new QPushButton(QStringLiteral("Отмена"), CancelPanel);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnApply);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(PageControl, 1);
  layout->addWidget(CancelPanel);
}

// ---- TObjectViewPages ----

TObjectViewPages::TObjectViewPages(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) { m_pages.reserve(2); }

TObjectViewPages::~TObjectViewPages() {
  Clear();
  delete m_form.data();
}

HRESULT TObjectViewPages::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEditObjectFrame) return ReturnInterface(static_cast<IEditObjectFrame*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TObjectViewPages::FinalRelease() {
  Clear();
  if (m_pObject) m_pObject->Release();
  m_pObject = nullptr;
  TUnknownT::FinalRelease();
}

void TObjectViewPages::DestroyControl() { delete m_form.data(); }

TObjectViewPagesForm* TObjectViewPages::form() const { return m_form.data(); }

HRESULT TObjectViewPages::Command(DWORD dwCode) {
  TUnknownT::Command(dwCode);
  if ((dwCode == F_EO_CANCEL || dwCode == F_EO_UPDATE) && SUCCEEDED(GetTargetObjid(&m_shown)))
    Rebuild(nullptr, nullptr);
  return S_OK;
}

HRESULT TObjectViewPages::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_form) {
    auto* form = new TObjectViewPagesForm(this);
    m_form = form;
    QObject::connect(form->PageControl, &QTabWidget::currentChanged, form, [this](int) {
      if (!m_form || m_form->updating) return;
      if (!PageChanging()) return;
      PageChanged();
    });
    QObject::connect(form->btnApply, &QPushButton::clicked, form, [this] { ApplyClick(); });
    QObject::connect(form->btnCancel, &QPushButton::clicked, form, [this] { CancelClick(); });
    if (m_bLayoutMode) {
      form->PageControl->hide();
      form->CancelPanel->hide();
    }
  }
  *ppControl = m_form;
  return S_OK;
}

HRESULT TObjectViewPages::SetFrame(IEditObjectFrame* pFrame, BOOL bLayoutMode) {
  if (!pFrame) {
    Clear();
    if (m_pObject) m_pObject->Release();
    m_pObject = nullptr;
  }
  return TUnknownT::SetFrame(pFrame, bLayoutMode);
}

HRESULT TObjectViewPages::EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) {
  HRESULT hr = TUnknownT::EvDataChanged(pSender, dwType, pData);
  if (dwType == 2) {
    setButtons(false);
  } else if (dwType == 3) {
    for (tagEditPageData* r : m_pages) r->bNeedUpdate = 1;
    setButtons(true);
  }
  return hr;
}

void TObjectViewPages::setButtons(bool enabled) {
  if (!m_form) return;
  m_form->btnApply->setEnabled(enabled);
  m_form->btnCancel->setEnabled(enabled);
}

HRESULT TObjectViewPages::QueryObject(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return m_pFrame ? m_pFrame->QueryObject(service, riid, ppv) : E_FAIL;
}

HRESULT TObjectViewPages::FindPanelObject(LPCWSTR, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_FAIL;
}

HRESULT TObjectViewPages::FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  *ppControl = nullptr;
  if (!m_form || !pszName) return E_FAIL;
  const QString name = QString::fromStdU16String(pszName);
  QTabWidget* tabs = m_form->PageControl;
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i) == name) {
      *ppControl = tabs->widget(i);
      return S_OK;
    }
  return E_FAIL;
}

tagEditPageData* TObjectViewPages::ActiveRecord() const {
  if (!m_form) return nullptr;
  QWidget* tab = m_form->PageControl->currentWidget();
  if (!tab) return nullptr;
  for (tagEditPageData* r : m_pages)
    if (r->pTab == tab) return r;
  return nullptr;
}

void TObjectViewPages::DetachTab(tagEditPageData* record) {
  if (!record->pTab) return;
  if (record->pEditObject && record->bControlUpdated) record->pEditObject->Command(F_EO_HIDE);
  if (m_form) {
    const int index = m_form->PageControl->indexOf(record->pTab);
    if (index >= 0) m_form->PageControl->removeTab(index);
  }
  if (m_activeTab == record->pTab) m_activeTab = nullptr;
  QWidget* tab = record->pTab;
  record->pTab = nullptr;
  // The viewer's control lives on the tab: it goes with the viewer's frame below.
  tab->deleteLater();
}

void TObjectViewPages::CloseViewer(tagEditPageData* record) {
  if (!record->pEditObject) return;
  if (record->bBound) {
    if (record->bShown) record->pEditObject->Command(F_EO_OK);
    record->pEditObject->UnbindFromObject();
    record->bBound = 0;
    record->bShown = 0;
  }
  DetachTab(record);
  record->pEditObject->SetFrame(nullptr, FALSE);
  record->pEditObject->Release();
  record->pEditObject = nullptr;
}

void TObjectViewPages::Clear() {
  const bool updating = m_form && m_form->updating;
  if (m_form) m_form->updating = true;
  for (tagEditPageData* r : m_pages) {
    CloseViewer(r);
    DetachTab(r);
    delete r;
  }
  m_pages.clear();
  m_activeTab = nullptr;
  if (m_form) m_form->updating = updating;
}

HRESULT TObjectViewPages::Rebuild(const CLSID* pClass, IUnknown* pObject) {
  if (m_pObject) m_pObject->Release();
  m_pObject = nullptr;
  HRESULT hr = E_FAIL;
  if (pObject)
    hr = pObject->QueryInterface(IID_IUnknownContainerObject, reinterpret_cast<void**>(&m_pObject));
  else if (m_pContainer)
    hr = m_pContainer->OpenObject(&m_shown, nullptr, IID_IUnknownContainerObject, reinterpret_cast<void**>(&m_pObject),
                                  0);
  if (FAILED(hr)) {
    m_pObject = nullptr;
    Clear();
    return hr;
  }
  CLSID clsid = pClass ? *pClass : GUID_NULL;
  if (!pClass && m_pContainer && FAILED(m_pContainer->GetObjectClass(&m_shown, &clsid))) clsid = GUID_NULL;
  if (m_form) m_form->updating = true;

  std::vector<tagEditPageData*> fresh;
  if (m_pClassesInfo) {
    const GUID categories[] = {CATID_EditObjectEditor, CATID_EditObjectViewer};
    GUID_BUFFER_tag list{0, nullptr};
    if (SUCCEEDED(m_pClassesInfo->EnumClassViewers(clsid, 2, categories, &list))) {
      for (DWORD i = 0; i < list.nCount; ++i)
        fresh.push_back(new tagEditPageData{list.aGuids[i], nullptr, 0, 0, &m_shown, S_OK, 1, 0, nullptr});
      if (list.aGuids) CoTaskMemFree(list.aGuids);
    }
  }
  bool activeLost = false;
  for (tagEditPageData* old : m_pages) {
    if (old->pEditObject && old->bBound) {
      if (old->bShown) old->pEditObject->Command(F_EO_OK);
      old->pEditObject->UnbindFromObject();
      old->bBound = 0;
      old->bShown = 0;
    }
    tagEditPageData* match = nullptr;
    for (tagEditPageData* n : fresh)
      if (n->clsid == old->clsid && !n->pEditObject && n->hrCreate >= 0) {
        match = n;
        break;
      }
    if (match && old->hrCreate >= 0 && old->pEditObject) {
      match->pEditObject = old->pEditObject;
      match->hrCreate = old->hrCreate;
      match->pTab = old->pTab;
      match->bControlUpdated = old->bControlUpdated;
      old->pEditObject = nullptr;
      old->pTab = nullptr;
    } else if (old->hrCreate >= 0) {
      if (old->pTab && old->pTab == m_activeTab) activeLost = true;
      CloseViewer(old);
    } else if (match) {
      match->hrCreate = old->hrCreate;  // not created again while its class stays listed
    }
    DetachTab(old);
    delete old;
  }
  m_pages = std::move(fresh);
  for (tagEditPageData* r : m_pages) {
    if (r->pEditObject || r->hrCreate < 0) continue;
    r->hrCreate = CoCreateInstance(r->clsid, nullptr, CLSCTX_SERVER, IID_IEditObject,
                                   reinterpret_cast<void**>(&r->pEditObject));
    if (FAILED(r->hrCreate)) {
      r->pEditObject = nullptr;
      continue;
    }
    r->pEditObject->SetFrame(this, FALSE);
    LPCWSTR display = m_pClassesInfo ? m_pClassesInfo->GetClassDisplayName(r->clsid) : nullptr;
    const QString caption = QString::fromStdU16String(display ? display : u"");
    qx::ComPtr<IPanelControlData> data;
    if (FAILED(r->pEditObject->GetPanelControlData(data.put())) || !data) {
      if (SUCCEEDED(CoCreateInstance(CLSID_PanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IPanelControlData,
                                     data.put_void())))
        r->pEditObject->SetPanelControlData(data.get());
    }
    if (data) {
      data->SetValue(5, F_PCD_D_ALIGN);
      data->SetValue(1, F_PCD_D_VISIBLE);
      data->SetValue(1, F_PCD_D_ENABLE);
      data->SetValue(0, 8);
      const std::u16string name = caption.toStdU16String();
      data->SetName(name.c_str(), F_PCD_S_PARENTNAME);
    }
    if (m_form) {
      auto* tab = new QWidget;
      r->pTab = tab;
      const QIcon icon = m_pClassesInfo
                             ? qx::editctl::SharedImage(m_pClassesInfo, m_pClassesInfo->GetClassImageIndex(r->clsid, 16))
                             : QIcon();
      m_form->PageControl->addTab(tab, icon, caption);
    }
  }
  if (m_form) {
    // The tabs follow the records' order.
    int index = 0;
    for (tagEditPageData* r : m_pages)
      if (r->pTab) {
        const int at = m_form->PageControl->indexOf(r->pTab);
        if (at != index) m_form->PageControl->tabBar()->moveTab(at, index);
        ++index;
      }
    m_form->updating = false;
  }
  ActivatePage(activeLost || !m_activeTab);
  return S_OK;
}

void TObjectViewPages::ActivatePage(bool first) {
  if (!m_form) return;
  QTabWidget* tabs = m_form->PageControl;
  if (first && tabs->count() > 0) {
    m_form->updating = true;
    tabs->setCurrentIndex(0);
    m_form->updating = false;
  }
  tagEditPageData* r = ActiveRecord();
  m_activeTab = r ? r->pTab : nullptr;
  if (!r || !r->pEditObject) return;
  if (!r->bControlUpdated) {
    r->pEditObject->Command(F_EO_UPDATECONTROL);
    r->bControlUpdated = 1;
  }
  if (!r->bBound) {
    if (FAILED(r->pEditObject->BindToObject(m_pContainer, r->pObjid, 0))) {
      for (QWidget* w : r->pTab->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->hide();
    } else {
      r->bBound = 1;
    }
  }
  if (r->bBound) {
    if (r->bNeedUpdate) {
      r->pEditObject->Command(F_EO_UPDATE);
      r->bNeedUpdate = 0;
    }
    r->pEditObject->Command(F_EO_SHOW);
    r->bShown = 1;
    setButtons(r->pEditObject->IsModified() == S_OK);
  }
}

bool TObjectViewPages::PageChanging() {
  if (!m_form) return true;
  tagEditPageData* left = nullptr;
  for (tagEditPageData* r : m_pages)
    if (r->pTab && r->pTab == m_activeTab) left = r;
  if (left && left->bBound && left->pEditObject) {
    if (FAILED(left->pEditObject->Command(F_EO_APPLY))) {
      // The user's edits stay: back to the page that could not be applied.
      m_form->updating = true;
      m_form->PageControl->setCurrentWidget(left->pTab);
      m_form->updating = false;
      return false;
    }
    left->pEditObject->Command(F_EO_HIDE);
    left->bShown = 0;
  }
  return true;
}

void TObjectViewPages::PageChanged() {
  if (!m_form) return;
  if (!m_form->updating) ActivatePage(false);
  const bool active = m_form->PageControl->currentWidget() != nullptr;
  m_form->btnApply->setEnabled(m_form->btnApply->isEnabled() && active);
  m_form->btnCancel->setEnabled(m_form->btnCancel->isEnabled() && active);
}

void TObjectViewPages::ApplyClick() {
  tagEditPageData* r = ActiveRecord();
  if (!r || !r->bBound || !r->pEditObject) return;
  r->pEditObject->Command(F_EO_APPLY);
  setButtons(r->pEditObject->IsModified() == S_OK);
}

void TObjectViewPages::CancelClick() {
  tagEditPageData* r = ActiveRecord();
  if (!r || !r->bBound || !r->pEditObject) return;
  r->pEditObject->Command(F_EO_CANCEL);
  setButtons(r->pEditObject->IsModified() == S_OK);
}
