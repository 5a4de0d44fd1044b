/*
 * Shows the running state and start type of a run object as two radio groups and sends changes to
 * the container. Read fetches both values and keeps them as the last known ones; Clicked compares
 * the checked items with them to mark the page modified, and CarryOut compares again so that only
 * real differences are sent. The form has to exist before Read, since the show methods do nothing
 * without it.
 */
#include "runobjectcontrol.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "qx/com.h"
#include "qxcont/runobj.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"

namespace {

// The text is copied into the QString while the temporary loader still exists.
QString runText(UINT id) { return QString::fromStdU16String(std::u16string(TResLoader().w(id).c_str())); }

void showRunError(HRESULT hr) {
  const auto message = FormatHResultText(hr);
  LangMessageBox(nullptr, message.c_str(), nullptr, MB_OK | MB_ICONERROR, 0, nullptr, nullptr, 0);
}

// Button ids are the positions in the list, starting at 0, so checkedId() gives an item number
// directly, or -1 when nothing is checked.
QButtonGroup* radioItems(QGroupBox* box, std::initializer_list<UINT> ids) {
  auto* group = new QButtonGroup(box);
  auto* layout = new QVBoxLayout(box);
  int i = 0;
  for (UINT id : ids) {
    auto* item = new QRadioButton(runText(id), box);
    layout->addWidget(item);
    group->addButton(item, i++);
  }
  return group;
}

// Frees the strings and arrays that GetRunObjectProp returned in task memory. The record is zeroed
// afterwards, so a second call would free only null pointers, which is harmless.
void freeRunProp(RUN_OBJECT_PROP_tag& prop) {
  CoTaskMemFree(prop.pszUser);
  CoTaskMemFree(prop.pszDomain);
  CoTaskMemFree(prop.pszPassword);
  CoTaskMemFree(prop.pszDependNames);
  CoTaskMemFree(prop.aDependIds);
  CoTaskMemFree(prop.aDependClasses);
  prop = RUN_OBJECT_PROP_tag{};
}

}  // namespace

TRunObjectControlForm::TRunObjectControlForm(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("RunObjectControlForm"));
  auto* layout = new QVBoxLayout(this);
  StartType = new QGroupBox(runText(10121), this);
  StartType->setObjectName(QStringLiteral("StartType"));
  startItems = radioItems(StartType, {10123, 10124, 10125});
  State = new QGroupBox(runText(10122), this);
  State->setObjectName(QStringLiteral("State"));
  // The item numbers equal the values of m_bRunning, which is why Read can pass that flag straight
  // to showState. Reordering the ids would break this.
  stateItems = radioItems(State, {10126, 10127});
  layout->addWidget(StartType);
  layout->addWidget(State);
  layout->addStretch(1);
}

TRunObjectControl::TRunObjectControl(IUnknown* pUnkOuter) : TBaseEditObject(pUnkOuter) {}
// The QPointer is null once the form has been deleted elsewhere, for example by its Qt parent, so
// the form is not deleted twice.
TRunObjectControl::~TRunObjectControl() { delete m_form.data(); }
void TRunObjectControl::DestroyControl() { delete m_form.data(); }
TRunObjectControlForm* TRunObjectControl::form() const { return m_form.data(); }

// Codes 0 and 1 change places between object and page: code 1 is item 0, code 0 is item 1, and 2
// stays 2. startTypeOfItem is the exact inverse, so both switches must be changed together.
int TRunObjectControl::itemOfStartType(DWORD code) {
  switch (code) {
    case 1: return 0;
    case 0: return 1;
    case 2: return 2;
    default: return -1;
  }
}

int TRunObjectControl::startTypeOfItem(int item) {
  switch (item) {
    case 0: return 1;
    case 1: return 0;
    case 2: return 2;
    default: return -1;
  }
}

HRESULT TRunObjectControl::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_form) {
    m_form = new TRunObjectControlForm;
    if (m_bLayoutMode) {
      m_form->setAttribute(Qt::WA_StyledBackground);
      m_form->setStyleSheet(QStringLiteral("#RunObjectControlForm { border: 1px solid palette(dark); }"));
    }
    // The form is the context object of both connections, so they end with it. idClicked reports
    // clicks and not setChecked(), so filling the page does not arrive here.
    QObject::connect(m_form->startItems, &QButtonGroup::idClicked, m_form, [this](int) { Clicked(); });
    QObject::connect(m_form->stateItems, &QButtonGroup::idClicked, m_form, [this](int) { Clicked(); });
  }
  *ppControl = m_form;
  return S_OK;
}

// The returned pointer carries a reference that the caller must release. Null means there is no
// container or it lacks the interface.
IRunObjectContainer* TRunObjectControl::runObjects() {
  IRunObjectContainer* run = nullptr;
  if (!m_pContainer ||
      FAILED(m_pContainer->QueryInterface(IID_IRunObjectContainer, reinterpret_cast<void**>(&run))))
    return nullptr;
  return run;
}

void TRunObjectControl::showState(int item) {
  if (!m_form) return;
  if (QAbstractButton* b = m_form->stateItems->button(item)) b->setChecked(true);
}

void TRunObjectControl::showStartType(int item) {
  if (!m_form) return;
  if (QAbstractButton* b = m_form->startItems->button(item)) b->setChecked(true);
}

void TRunObjectControl::Read() {
  OBJID target;
  if (FAILED(GetTargetObjid(&target))) return;
  m_target = target;
  IRunObjectContainer* run = runObjects();
  if (!run) return;
  const BYTE notify = m_bNotify;
  m_bNotify = 0;
  // Only S_OK counts as running; S_FALSE and failures both count as stopped.
  m_bRunning = run->IsRunObjectRunning(&m_target) == S_OK ? 1 : 0;
  showState(m_bRunning);
  RUN_OBJECT_PROP_tag prop{};
  if (FAILED(run->GetRunObjectProp(&m_target, F_ROP_STARTTYPE, &prop))) prop = RUN_OBJECT_PROP_tag{};
  m_dwStartType = prop.dwStartType;
  const int item = itemOfStartType(m_dwStartType);
  // An unknown start type code gives item -1 and leaves the radio buttons as they are.
  if (item >= 0) showStartType(item);
  freeRunProp(prop);
  m_bRead = true;
  m_bNotify = notify;
  run->Release();
}

void TRunObjectControl::Clicked() {
  if (!m_bNotify || !m_form) return;
  const int state = m_form->stateItems->checkedId();
  const int start = startTypeOfItem(m_form->startItems->checkedId());
  // A group with nothing checked (-1) counts as unchanged. With m_bRunning 1, a click on item 0
  // differs and marks the page modified; clicking back to 1 does not clear the mark, but CarryOut
  // then finds no difference and sends nothing.
  const bool sameState = state < 0 || state == m_bRunning;
  const bool sameStart = start < 0 || static_cast<DWORD>(start) == m_dwStartType;
  if (sameState && sameStart) return;
  m_bModified = 1;
  NotifyFrame(nullptr, qx::kEoEventDataChanged);
}

// The state is handled before the start type, and a failed start or stop does not prevent the
// start type from being sent. The container interface is fetched when first needed, shared by both
// steps and released once at the end.
void TRunObjectControl::CarryOut() {
  if (!m_form) return;
  IRunObjectContainer* run = nullptr;
  const int state = m_form->stateItems->checkedId();
  if (state >= 0 && static_cast<BYTE>(state) != m_bRunning) {
    const BYTE before = m_bRunning;
    m_bRunning = static_cast<BYTE>(state);
    run = runObjects();
    if (!run) {
      showRunError(E_NOINTERFACE);
      m_bRunning = before;
      return;
    }
    const HRESULT hr = m_bRunning ? run->StartRunObject(&m_target) : run->StopRunObject(&m_target);
    if (FAILED(hr)) {
      showRunError(hr);
      m_bRunning = before;
      const BYTE notify = m_bNotify;
      m_bNotify = 0;
      showState(m_bRunning);
      m_bNotify = notify;
    }
  }
  const int start = startTypeOfItem(m_form->startItems->checkedId());
  if (start >= 0 && static_cast<DWORD>(start) != m_dwStartType) {
    if (!run) run = runObjects();
    if (!run) {
      showRunError(E_NOINTERFACE);
      return;
    }
    RUN_OBJECT_PROP_tag prop{};
    // Only the start type is filled in; the F_ROP_STARTTYPE mask names it as the field to set.
    prop.dwStartType = static_cast<DWORD>(start);
    const HRESULT hr = run->SetRunObjectProp(&m_target, F_ROP_STARTTYPE, &prop);
    if (FAILED(hr)) {
      // Turned back like a failed start or stop: the page shows what the object still has.
      showRunError(hr);
      const BYTE notify = m_bNotify;
      m_bNotify = 0;
      showStartType(itemOfStartType(m_dwStartType));
      m_bNotify = notify;
    } else {
      m_dwStartType = static_cast<DWORD>(start);
    }
  }
  if (run) run->Release();
}

HRESULT TRunObjectControl::Command(DWORD dwCode) {
  TBaseEditObject::Command(dwCode);
  switch (dwCode) {
    case F_EO_OK:
    case F_EO_APPLY:
      if (m_bModified) CarryOut();
      m_bModified = 0;
      break;
    case F_EO_CANCEL:
    case F_EO_UPDATE:
      Read();
      m_bModified = 0;
      break;
    default:
      break;
  }
  return S_OK;
}
