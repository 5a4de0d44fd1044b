/*
 * Shows one object through tabbed viewers, with one record in m_pages for each listed viewer
 * class. A cancel or update command reads the target's identity into m_shown and runs Rebuild,
 * which pairs the old records with the newly listed classes, keeps the viewers that still fit and
 * creates the rest. ActivatePage then binds just the page in front; the others wait until their
 * tab is chosen. The form reports tab switches through PageChanging, which applies the page being
 * left, and PageChanged. Flags in each record tell how far its viewer has come.
 */
#include "objectpages.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QTabWidget>

#include <utility>

#include "objectpages_form.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxdatcls/qxdatcls.h"
#include "qxeditctl/qxeditctl.h"

// ---- TObjectViewPagesForm ----

TObjectViewPagesForm::TObjectViewPagesForm(TObjectViewPages* pages, QWidget* parent)
    : TObjectPagesForm(parent), owner(pages) {
  setObjectName(QStringLiteral("ObjectViewPagesForm"));
  CancelPanel = new QWidget(this);
  CancelPanel->setObjectName(QStringLiteral("CancelPanel"));
  CancelPanel->setFixedHeight(41);
  // The base form must already have made its layout and the two buttons; adding the buttons here
  // moves them into CancelPanel.
  auto* buttons = new QHBoxLayout(CancelPanel);
  buttons->addStretch(1);
  buttons->addWidget(btnApply);
  buttons->addWidget(btnCancel);
  layout()->addWidget(CancelPanel);
}

bool TObjectViewPagesForm::PageControlChanging(QWidget* leaving) { return owner->PageChanging(leaving); }

void TObjectViewPagesForm::PageControlChange() { owner->PageChanged(); }

// ---- TObjectViewPages ----

TObjectViewPages::TObjectViewPages(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) { m_pages.reserve(2); }

TObjectViewPages::~TObjectViewPages() {
  // Clear comes first because it detaches the viewers' controls through the form. The form pointer
  // is a QPointer, so it reads null if the form has already been deleted elsewhere.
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
  // Records point at m_shown rather than holding a copy, so this one write gives them all the new
  // identity. Without a target nothing is rebuilt and the present pages stay.
  if ((dwCode == F_EO_CANCEL || dwCode == F_EO_UPDATE) && SUCCEEDED(GetTargetObjid(&m_shown)))
    Rebuild(nullptr, nullptr);
  return S_OK;
}

HRESULT TObjectViewPages::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  // The form is made on the first call and the same one is returned afterwards. In layout mode
  // only an empty bordered frame is visible.
  if (!m_form) {
    auto* form = new TObjectViewPagesForm(this);
    m_form = form;
    if (m_bLayoutMode) {
      form->PageControl->hide();
      form->CancelPanel->hide();
      form->setBorderStyle(qx::fwui::bsSingle);
    } else {
      form->setBorderStyle(qx::fwui::bsNone);
    }
    // The tabs show the class information's 16-pixel images.
    form->ImageList = m_pClassesInfo ? m_pClassesInfo->GetImageList(16) : nullptr;
  }
  *ppControl = m_form;
  return S_OK;
}

HRESULT TObjectViewPages::SetFrame(IEditObjectFrame* pFrame, BOOL bLayoutMode) {
  // The viewers are closed before the base class drops the frame, since their QueryObject calls
  // are forwarded to it.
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
    if (m_form) m_form->SetButtons(false);
  } else if (dwType == 3) {
    // This only marks the pages. A bound viewer receives F_EO_UPDATE the next time ActivatePage
    // runs for it.
    for (tagEditPageData* r : m_pages) r->bNeedUpdate = 1;
    if (m_form) m_form->SetButtons(true);
  }
  return hr;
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
  *ppControl = m_form->FindTab(QString::fromStdU16String(pszName));
  return *ppControl ? S_OK : E_FAIL;
}

// The record is found through the tag on the current tab, so the tag must be moved whenever a tab
// passes to another record.
tagEditPageData* TObjectViewPages::ActiveRecord() const {
  return m_form ? TObjectViewPagesForm::tagOf(m_form->PageControl->currentWidget()) : nullptr;
}

// Does nothing for a record without a tab, so calling it again after CloseViewer is harmless.
void TObjectViewPages::DetachTab(tagEditPageData* record) {
  if (!record->pTab) return;
  // A viewer that never had its control placed has nothing on the tab.
  if (m_form) m_form->DetachTab(record->pTab, record->bControlUpdated ? record->pEditObject : nullptr);
  record->pTab = nullptr;
}

// The order matters: a page still shown gets F_EO_OK while it is bound, then it is unbound, its
// control leaves the tab, and only then are the frame and the reference given up. DetachTab needs
// the viewer pointer, so it must run before the release.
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
  // The earlier value is restored at the end, so a caller that had already raised the flag keeps
  // it.
  const bool updating = m_form && m_form->m_bUpdating;
  if (m_form) m_form->m_bUpdating = true;
  for (tagEditPageData* r : m_pages) {
    CloseViewer(r);
    DetachTab(r);
  }
  if (m_form) m_form->DeleteFreeTabs();
  for (tagEditPageData* r : m_pages) delete r;
  m_pages.clear();
  if (m_form) m_form->m_bUpdating = updating;
}

// Replaces the page set but reuses viewers. With old pages A, B and new classes B, C, A is closed,
// B's viewer and tab move to a new record, and C is created. If the object cannot be opened, all
// pages are cleared and the error is returned.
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
  QWidget* active = m_form ? m_form->PageControl->currentWidget() : nullptr;
  if (m_form) m_form->m_bUpdating = true;

  std::vector<tagEditPageData*> fresh;
  if (m_pClassesInfo) {
    const GUID categories[] = {CATID_EditObjectEditor, CATID_EditObjectViewer};
    GUID_BUFFER_tag list{0, nullptr};
    if (SUCCEEDED(m_pClassesInfo->EnumClassViewers(clsid, 2, categories, &list))) {
      // Each new record starts with bNeedUpdate set to 1, and the flag is not copied from an old
      // record, so a reused viewer is also updated after it is bound again.
      for (DWORD i = 0; i < list.nCount; ++i)
        fresh.push_back(new tagEditPageData{{list.aGuids[i], nullptr, 0}, 0, &m_shown, S_OK, 1, 0, nullptr});
      if (list.aGuids) CoTaskMemFree(list.aGuids);
    }
  }
  bool activeLost = false;
  for (tagEditPageData* old : m_pages) {
    // Even a viewer that will be kept is unbound, because it must be bound afresh to the current
    // object. Clearing bBound also keeps CloseViewer from sending F_EO_OK a second time.
    if (old->pEditObject && old->bBound) {
      if (old->bShown) old->pEditObject->Command(F_EO_OK);
      old->pEditObject->UnbindFromObject();
      old->bBound = 0;
      old->bShown = 0;
    }
    tagEditPageData* match = nullptr;
    // A new record that already has a viewer or a failure is passed over, so a class listed twice
    // is paired one to one.
    for (tagEditPageData* n : fresh)
      if (n->clsid == old->clsid && !n->pEditObject && n->hrCreate >= 0) {
        match = n;
        break;
      }
    if (match && old->hrCreate >= 0 && old->pEditObject) {
      // The viewer and the tab change owner. The old record is left with null pointers, so
      // deleting it below releases nothing, and the tab's tag must point to the new record before
      // that.
      match->pEditObject = std::exchange(old->pEditObject, nullptr);
      match->hrCreate = old->hrCreate;
      match->bControlUpdated = old->bControlUpdated;
      match->pTab = std::exchange(old->pTab, nullptr);
      if (match->pTab) TObjectPagesForm::setTag(match->pTab, match);
    } else if (old->hrCreate >= 0) {
      // Must be tested before CloseViewer, which sets pTab to null.
      if (old->pTab && old->pTab == active) activeLost = true;
      CloseViewer(old);
    } else if (match) {
      match->hrCreate = old->hrCreate;  // not created again while its class stays listed
    }
    DetachTab(old);
    delete old;
  }
  m_pages = std::move(fresh);
  for (tagEditPageData* r : m_pages) {
    // Reused viewers are ready, and classes that failed before are not tried again.
    if (r->pEditObject || r->hrCreate < 0) continue;
    r->hrCreate = CoCreateInstance(r->clsid, nullptr, CLSCTX_SERVER, IID_IEditObject,
                                   reinterpret_cast<void**>(&r->pEditObject));
    // The failed record stays in the list without a tab, which lets the next rebuild pass the
    // failure on.
    if (FAILED(r->hrCreate)) {
      r->pEditObject = nullptr;
      continue;
    }
    r->pEditObject->SetFrame(this, FALSE);
    LPCWSTR display = m_pClassesInfo ? m_pClassesInfo->GetClassDisplayName(r->clsid) : nullptr;
    const QString caption = QString::fromStdU16String(display ? display : u"");
    qx::ComPtr<IPanelControlData> data;
    // A viewer without panel data of its own is given a new object.
    if (FAILED(r->pEditObject->GetPanelControlData(data.put())) || !data) {
      if (SUCCEEDED(CoCreateInstance(CLSID_PanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IPanelControlData,
                                     data.put_void())))
        r->pEditObject->SetPanelControlData(data.get());
    }
    qx::fwui::PlacePageViewer(data.get(), caption);
    if (m_form)
      r->pTab = m_form->TakeTab(r, caption, m_pClassesInfo ? m_pClassesInfo->GetClassImageIndex(r->clsid, 16) : -1);
  }
  if (m_form) {
    m_form->DeleteFreeTabs();
    // The tabs follow the records' order.
    std::vector<QWidget*> order;
    for (tagEditPageData* r : m_pages)
      if (r->pTab) order.push_back(r->pTab);
    m_form->OrderTabs(order);
    m_form->m_bUpdating = false;
  }
  // The first tab is chosen when the former active page was closed or there was none; otherwise
  // the current tab stays and its viewer is bound again.
  ActivatePage(activeLost || !active);
  return S_OK;
}

// Brings the current page up in stages, each guarded by its flag: F_EO_UPDATECONTROL once per
// viewer, binding once per rebuild, F_EO_UPDATE when marked, then F_EO_SHOW.
void TObjectViewPages::ActivatePage(bool first) {
  if (!m_form) return;
  if (first && m_form->PageControl->count() > 0) m_form->setActiveTab(0);
  tagEditPageData* r = ActiveRecord();
  if (!r || !r->pEditObject) return;
  if (!r->bControlUpdated) {
    r->pEditObject->Command(F_EO_UPDATECONTROL);
    r->bControlUpdated = 1;
  }
  if (!r->bBound) {
    // When binding fails the tab stays but its contents are hidden, and bBound remains 0, so the
    // next activation tries again.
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
    m_form->ShowModified(r->pEditObject);
  }
}

bool TObjectViewPages::PageChanging(QWidget* leaving) {
  tagEditPageData* left = TObjectViewPagesForm::tagOf(leaving);
  if (left && left->bBound && left->pEditObject) {
    // A page that cannot be applied keeps its tab and the user's edits.
    if (FAILED(left->pEditObject->Command(F_EO_APPLY))) return false;
    // The viewer stays bound, so coming back needs no new binding. With bShown at 0, a later close
    // or rebuild skips F_EO_OK for this page, whose edits were applied just above.
    left->pEditObject->Command(F_EO_HIDE);
    left->bShown = 0;
  }
  return true;
}

// False keeps the tab the user has just chosen instead of jumping to the first.
void TObjectViewPages::PageChanged() { ActivatePage(false); }
