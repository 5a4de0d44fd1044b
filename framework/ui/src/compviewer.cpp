// The comparison viewers' base (see qxfwui/compviewer.h).
#include "qxfwui/compviewer.h"

#include <QEvent>
#include <QScrollArea>

#include "qxcont/records.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxfwui/viewerreport.h"

namespace {

constexpr const char* kUnit = "BaseCompViewer_class";

// A macro, so that __LINE__ is the line of the failing call.
#define COMP_REPORT(hr) ReportHResultError((hr), kUnit, __LINE__)

bool Empty(const OBJID& id) { return !qx::isValidObjid(id); }

}  // namespace

// The form's show and destroy notifications for the viewer.
class TBaseCompViewer::FormEvents final : public QObject {
 public:
  // The filter is a child of the form and can outlive the viewer; the shared flag tells whether
  // viewer_ may still be used.
  FormEvents(TBaseCompViewer* viewer, std::shared_ptr<bool> alive, QObject* parent)
      : QObject(parent), viewer_(viewer), alive_(std::move(alive)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    // The event is only observed: returning false lets the form handle it as usual.
    if (e->type() == QEvent::Show && *alive_) viewer_->OnFormShow();
    return false;
  }

 private:
  TBaseCompViewer* viewer_;
  std::shared_ptr<bool> alive_;
};

TBaseCompViewer::TBaseCompViewer(IUnknown* pUnkOuter) : TBaseViewer(pUnkOuter) {
  m_bOpenDataStorage = 0;
  m_bAdvise = 0;
  m_bUndoEnabled = 0;
  m_ComparedObjid = INVALID_OBJID;
}

// The event filter and the destroyed handler hold copies of this flag, so a form that goes later
// no longer reaches the viewer.
TBaseCompViewer::~TBaseCompViewer() { *alive_ = false; }

// Creates the page form once, and only when a target is bound; otherwise the base's result is
// returned.
HRESULT TBaseCompViewer::UpdateControl() {
  const HRESULT hr = TBaseViewer::UpdateControl();
  if (FAILED(hr)) return COMP_REPORT(hr);
  if (compForm_ || Empty(TargetObjid())) return hr;
  QWidget* owner = nullptr;
  // The page form needs the container form as its owner, so GetControl makes it first if
  // necessary.
  if (!ContainerForm()) {
    QWidget* control = nullptr;
    GetControl(&control, 0);
  }
  owner = ContainerForm();
  TBaseCompViewerForm* form = CreateViewerForm(owner, m_pBoundContainer);
  if (!form) return E_FAIL;
  compForm_ = form;
  SetPageForm(form);
  if (!InitViewerForm()) return E_FAIL;
  form->installEventFilter(new FormEvents(this, alive_, form));
  // Forgets the form when Qt deletes it, so compForm_ does not dangle.
  QObject::connect(form, &QObject::destroyed, [this, alive = alive_] {
    if (*alive) compForm_ = nullptr;
  });
  form->update();
  return hr;
}

// The base viewer is bound once, to the first graphics node directly under the root; pObjid only
// selects the object being compared. Later calls skip that search and load the new object into the
// same form.
HRESULT TBaseCompViewer::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  if (!pContainer || !pObjid) return COMP_REPORT(E_INVALIDARG);
  // The object already shown is not loaded again.
  if (*pObjid == m_ComparedObjid) return S_FALSE;
  HRESULT hr = S_OK;
  if (Empty(TargetObjid())) {
    OBJID root{};
    if (FAILED(hr = pContainer->GetRootObject(&root))) return COMP_REPORT(hr);
    qx::ObjInfoHolder children;
    if (FAILED(hr = pContainer->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get())))
      return COMP_REPORT(hr);
    const OBJID* graphics = nullptr;
    for (DWORD i = 0; i < children->nCount && !graphics; ++i)
      if (children->aClassId[i] == CLSID_ZELTGraphics) graphics = &children->aObjectId[i];
    // A container without a graphics node has nothing a comparison page could keep.
    if (!graphics) return COMP_REPORT(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    const OBJID node = *graphics;
    if (FAILED(hr = TBaseViewer::BindToObject(pContainer, &node, 0))) return COMP_REPORT(hr);
    m_pPropStorage.reset();
    if (FAILED(hr = pContainer->OpenObject(&node, nullptr, IID_IUserPropStorage, m_pPropStorage.put_void(), 0)))
      return COMP_REPORT(hr);
    m_ComparedObjid = INVALID_OBJID;
  }
  if (!compForm_ && FAILED(hr = UpdateControl())) return COMP_REPORT(hr);
  // Binding to the graphics node itself only prepares the page, with nothing to compare.
  if (*pObjid == TargetObjid()) return S_OK;
  m_ComparedObjid = *pObjid;
  hr = LoadComparedObject(pContainer, pObjid, dwReserved);
  if (FAILED(hr)) return COMP_REPORT(hr);
  return hr;
}

// The compared object, the property storage and the form's contents are let go while the base is
// still bound.
HRESULT TBaseCompViewer::UnbindFromObject() {
  ReleaseComparedObject();
  m_pPropStorage.reset();
  if (compForm_) OnFormDestroy();
  const HRESULT hr = TBaseViewer::UnbindFromObject();
  compForm_ = nullptr;
  if (FAILED(hr)) return COMP_REPORT(hr);
  // Without this reset, binding the same object again would end early with S_FALSE.
  m_ComparedObjid = INVALID_OBJID;
  return S_OK;
}
