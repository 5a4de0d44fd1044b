// Stand-ins of the shell, its modules and the host frame of edit objects.
#include "qx/fakes/shell.h"

#include <atomic>

#include "qx/com.h"
#include "qx/text.h"

namespace qx::fakes {

namespace {
// A null string becomes the visible text "(null)" rather than reaching the converter, so a log
// line can be built from an unchecked pointer.
std::string utf8(LPCWSTR s) { return s ? qx::toUtf8(s) : std::string("(null)"); }
}  // namespace

// ---- FakeModuleInteraction ----

qx::ComPtr<FakeModuleInteraction> FakeModuleInteraction::create() { return qx::makeObject<FakeModuleInteraction>(); }

// A null module removes the name, so a later GetModuleInterface for it returns E_FAIL. Setting a
// name twice replaces the earlier module.
void FakeModuleInteraction::setModule(std::u16string name, IUnknown* module) {
  std::lock_guard<std::mutex> g(mutex_);
  if (module)
    modules_[std::move(name)] = qx::ComPtr<IUnknown>(module);
  else
    modules_.erase(name);
}

// The module itself decides whether it supports riid. An unknown name gives E_FAIL, while a known
// module without the interface gives whatever its own QueryInterface returns. *ppv is cleared
// before the other checks so that their early returns leave no stale pointer behind.
HRESULT FakeModuleInteraction::GetModuleInterface(LPCWSTR pszModuleName, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pszModuleName) return E_INVALIDARG;
  // The pointer is copied under the lock and used after the lock is gone. mutex_ is not recursive,
  // so a module that called back into this object from QueryInterface would otherwise deadlock.
  // The local reference also keeps the module alive if setModule removes it meanwhile.
  qx::ComPtr<IUnknown> m;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = modules_.find(pszModuleName);
    if (it == modules_.end()) return E_FAIL;
    m = it->second;
  }
  return m->QueryInterface(riid, ppv);
}

// ---- FakeActionModule ----

qx::ComPtr<FakeActionModule> FakeActionModule::create() { return qx::makeObject<FakeActionModule>(); }

// Hands out a copy made under the lock, so a caller can walk it while other threads keep logging.
std::vector<std::string> FakeActionModule::log() const {
  std::lock_guard<std::mutex> g(mutex_);
  return log_;
}
void FakeActionModule::clearLog() {
  std::lock_guard<std::mutex> g(mutex_);
  log_.clear();
}
int FakeActionModule::pushCount() const {
  std::lock_guard<std::mutex> g(mutex_);
  return pushes_;
}
int FakeActionModule::popCount() const {
  std::lock_guard<std::mutex> g(mutex_);
  return pops_;
}
int FakeActionModule::referenceLocks() const {
  std::lock_guard<std::mutex> g(mutex_);
  return locks_;
}
// A name that was never enabled or disabled reads as disabled, and asking about it adds no entry.
bool FakeActionModule::isEnabled(const std::u16string& name) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = enabled_.find(name);
  return it != enabled_.end() && it->second;
}
// Null can mean two things here: nothing is pushed under the name, or it was pushed with a null
// handler.
qx::ComPtr<IUserEventHandler> FakeActionModule::handler(const std::u16string& name) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = pushed_.find(name);
  return it == pushed_.end() ? nullptr : it->second.second;
}

// Pushes do not stack: each name holds one id and handler, and a second push replaces them. If
// pushing "A" returns 5 and pushing it again returns 6, only PopAction("A", 6) succeeds
// afterwards. The second string argument is ignored.
HRESULT FakeActionModule::PushAction(LPCWSTR pszName, LPCWSTR, IUserEventHandler* pHandler, LONG* pnId) {
  if (!pszName || !pnId) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  *pnId = nextId_++;
  ++pushes_;
  log_.push_back("push " + utf8(pszName));
  pushed_[pszName] = {*pnId, qx::ComPtr<IUserEventHandler>(pHandler)};
  return S_OK;
}
// Succeeds only when the name is pushed and nId is the id from its latest push; otherwise the
// entry stays and the result is E_INVALIDARG.
HRESULT FakeActionModule::PopAction(LPCWSTR pszName, LONG nId) {
  if (!pszName) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  // Counted and logged before the id is checked, so popCount() includes rejected pops. Equal push
  // and pop counts therefore do not prove that every action was removed.
  ++pops_;
  log_.push_back("pop " + utf8(pszName) + " " + std::to_string(nId));
  auto it = pushed_.find(pszName);
  if (it == pushed_.end() || it->second.first != nId) return E_INVALIDARG;
  pushed_.erase(it);
  return S_OK;
}
HRESULT FakeActionModule::ShowPanel(LPCWSTR pszName) {
  if (!pszName) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back("show-panel " + utf8(pszName));
  return S_OK;
}

HRESULT FakeActionModule::HidePanel(LPCWSTR pszName) {
  if (!pszName) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back("hide-panel " + utf8(pszName));
  return S_OK;
}

// The enabled state is kept apart from the pushed actions: a name can be enabled without ever
// being pushed, and popping it leaves the state as it was.
HRESULT FakeActionModule::EnableAction(LPCWSTR pszName) {
  if (!pszName) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back("enable " + utf8(pszName));
  enabled_[pszName] = true;
  return S_OK;
}
HRESULT FakeActionModule::DisableAction(LPCWSTR pszName) {
  if (!pszName) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back("disable " + utf8(pszName));
  enabled_[pszName] = false;
  return S_OK;
}
HRESULT FakeActionModule::CopyActionGlyph(LPCWSTR pszTarget, LPCWSTR pszSource) {
  if (!pszTarget || !pszSource) return E_POINTER;
  std::lock_guard<std::mutex> g(mutex_);
  // The target comes first in the log line, matching the argument order.
  log_.push_back("glyph " + utf8(pszTarget) + " " + utf8(pszSource));
  return S_OK;
}
// Lock and ReleaseReference only move a counter and leave no log line. The counter is not tied to
// the COM reference count; zero means the calls balance, and a negative value means more releases
// than locks.
HRESULT FakeActionModule::Lock() {
  std::lock_guard<std::mutex> g(mutex_);
  ++locks_;
  return S_OK;
}
HRESULT FakeActionModule::ReleaseReference() {
  std::lock_guard<std::mutex> g(mutex_);
  --locks_;
  return S_OK;
}

// ---- Status bar items ----

qx::ComPtr<FakeStatusProgress> FakeStatusProgress::create() { return qx::makeObject<FakeStatusProgress>(); }
std::vector<std::string> FakeStatusProgress::log() const {
  std::lock_guard<std::mutex> g(mutex_);
  return log_;
}
LONG FakeStatusProgress::position() const {
  std::lock_guard<std::mutex> g(mutex_);
  return position_;
}
HRESULT FakeStatusProgress::SetStep(LONG n) {
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back("step " + std::to_string(n));
  return S_OK;
}
// The value is stored as given, with no clamping to the range from SetMin and SetMax, which are
// only logged. After SetMax(100), SetPosition(150) makes position() return 150.
HRESULT FakeStatusProgress::SetPosition(LONG n) {
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back("pos " + std::to_string(n));
  position_ = n;
  return S_OK;
}
HRESULT FakeStatusProgress::SetMin(LONG n) {
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back("min " + std::to_string(n));
  return S_OK;
}
HRESULT FakeStatusProgress::SetMax(LONG n) {
  std::lock_guard<std::mutex> g(mutex_);
  log_.push_back("max " + std::to_string(n));
  return S_OK;
}

qx::ComPtr<FakeStatusText> FakeStatusText::create() { return qx::makeObject<FakeStatusText>(); }
std::u16string FakeStatusText::text() const {
  std::lock_guard<std::mutex> g(mutex_);
  return text_;
}
int FakeStatusText::setCount() const {
  std::lock_guard<std::mutex> g(mutex_);
  return sets_;
}
// Null clears the caption. The counter goes up on each call, even when the text is unchanged, so
// setCount() measures calls rather than changes.
HRESULT FakeStatusText::SetCaption(LPCWSTR pszText) {
  std::lock_guard<std::mutex> g(mutex_);
  text_ = pszText ? pszText : u"";
  ++sets_;
  return S_OK;
}

// Both items are created once and live as long as this object, so repeated GetCommonObjectIface
// calls reach the same progress bar and text, whose state can be inspected afterwards.
FakeCommonVisual::FakeCommonVisual() : progress_(FakeStatusProgress::create()), text_(FakeStatusText::create()) {}
qx::ComPtr<FakeCommonVisual> FakeCommonVisual::create() { return qx::makeObject<FakeCommonVisual>(); }
int FakeCommonVisual::referenceLocks() const {
  std::lock_guard<std::mutex> g(mutex_);
  return locks_;
}
// Name and kind must both match: the progress bar's name with the text item's kind falls through
// to E_FAIL. An item that is found may still refuse riid through its own QueryInterface.
HRESULT FakeCommonVisual::GetCommonObjectIface(LPCWSTR pszName, REFGUID kind, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pszName) return E_INVALIDARG;
  std::u16string_view name(pszName);
  if (name == qx::kStatusProgressBarName && kind == GUID_StatusBarProgressItem)
    return progress_->QueryInterface(riid, ppv);
  if (name == qx::kStatusTextName && kind == GUID_StatusBarTextItem) return text_->QueryInterface(riid, ppv);
  return E_FAIL;
}
// The answer is the result of GetCommonObjectKind with the kind thrown away: S_OK for the two
// known names, E_INVALIDARG for others.
HRESULT FakeCommonVisual::IsCommonObject(LPCWSTR pszName) {
  GUID kind{};
  return GetCommonObjectKind(pszName, &kind);
}
// On an unknown name *pKind is left untouched, so callers must check the result before reading it.
HRESULT FakeCommonVisual::GetCommonObjectKind(LPCWSTR pszName, GUID* pKind) {
  if (!pKind) return E_POINTER;
  const std::u16string_view name(pszName ? pszName : u"");
  if (name == qx::kStatusProgressBarName) *pKind = GUID_StatusBarProgressItem;
  else if (name == qx::kStatusTextName) *pKind = GUID_StatusBarTextItem;
  else return E_INVALIDARG;
  return S_OK;
}
HRESULT FakeCommonVisual::Lock() {
  std::lock_guard<std::mutex> g(mutex_);
  ++locks_;
  return S_OK;
}
HRESULT FakeCommonVisual::ReleaseReference() {
  std::lock_guard<std::mutex> g(mutex_);
  --locks_;
  return S_OK;
}

// ---- FakeEditObjectFrame ----

qx::ComPtr<FakeEditObjectFrame> FakeEditObjectFrame::create() { return qx::makeObject<FakeEditObjectFrame>(); }

// A null object withdraws the service, after which QueryObject answers E_NOINTERFACE for it.
void FakeEditObjectFrame::setService(const GUID& service, IUnknown* object) {
  std::lock_guard<std::mutex> g(mutex_);
  if (object)
    services_[service] = qx::ComPtr<IUnknown>(object);
  else
    services_.erase(service);
}
void FakeEditObjectFrame::setPanelObject(std::u16string name, IUnknown* object) {
  std::lock_guard<std::mutex> g(mutex_);
  if (object)
    panelObjects_[std::move(name)] = qx::ComPtr<IUnknown>(object);
  else
    panelObjects_.erase(name);
}
// The widget is kept as a plain pointer with no ownership. It must outlive its registration, or be
// removed by passing null before it is destroyed.
void FakeEditObjectFrame::setPanelControl(std::u16string name, QWidget* control) {
  std::lock_guard<std::mutex> g(mutex_);
  if (control)
    panelControls_[std::move(name)] = control;
  else
    panelControls_.erase(name);
}
void FakeEditObjectFrame::setAnswersEventHandler(bool answers) {
  std::lock_guard<std::mutex> g(mutex_);
  answersHandler_ = answers;
}
std::vector<FakeEditObjectFrame::Event> FakeEditObjectFrame::events() const {
  std::lock_guard<std::mutex> g(mutex_);
  return events_;
}
void FakeEditObjectFrame::clearEvents() {
  std::lock_guard<std::mutex> g(mutex_);
  events_.clear();
}
std::vector<DWORD> FakeEditObjectFrame::panelControlFlags() const {
  std::lock_guard<std::mutex> g(mutex_);
  return flags_;
}

// With answersHandler_ off, this frame denies IEventHandler although the class implements it,
// which lets a caller's path for hosts without event support be exercised. Other interfaces are
// unaffected. The switch is read on each query, so pointers obtained earlier keep working.
HRESULT FakeEditObjectFrame::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IEventHandler) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!answersHandler_) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
  }
  return ComObject::QueryInterface(riid, ppv);
}

HRESULT FakeEditObjectFrame::QueryObject(REFGUID service, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // As in GetModuleInterface, the object is fetched under the lock and queried outside it, so it
  // may call back into the frame.
  qx::ComPtr<IUnknown> o;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = services_.find(service);
    if (it == services_.end()) return E_NOINTERFACE;
    o = it->second;
  }
  return o->QueryInterface(riid, ppv);
}
// A missing panel object gives E_FAIL, unlike QueryObject, which reports a missing service as
// E_NOINTERFACE.
HRESULT FakeEditObjectFrame::FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pszName) return E_INVALIDARG;
  qx::ComPtr<IUnknown> o;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = panelObjects_.find(pszName);
    if (it == panelObjects_.end()) return E_FAIL;
    o = it->second;
  }
  return o->QueryInterface(riid, ppv);
}
HRESULT FakeEditObjectFrame::FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) {
  if (!ppControl) return E_POINTER;
  *ppControl = nullptr;
  if (!pszName) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(mutex_);
  // Recorded before the lookup, so panelControlFlags() also shows requests for unknown controls.
  // Calls rejected for a null argument leave no trace.
  flags_.push_back(dwFlag);
  auto it = panelControls_.find(pszName);
  if (it == panelControls_.end()) return E_FAIL;
  *ppControl = it->second;
  return S_OK;
}
HRESULT FakeEditObjectFrame::EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) {
  std::lock_guard<std::mutex> g(mutex_);
  // The event keeps sender and data in smart pointers, so both can still be examined after the
  // notifying call has returned, until clearEvents() drops them.
  events_.push_back(Event{qx::ComPtr<IUnknown>(pSender), dwType, qx::ComPtr<IUnknown>(pData)});
  return S_OK;
}

// ---- FakePanelControlData ----

namespace {
// Shared by the whole process and not reset here, so a caller should compare createdCount() before
// and after an action instead of expecting an absolute number.
std::atomic<int> g_recordsMade{0};
}

qx::ComPtr<FakePanelControlData> FakePanelControlData::create() { return qx::makeObject<FakePanelControlData>(); }
int FakePanelControlData::createdCount() { return g_recordsMade.load(); }

HRESULT FakePanelControlData::SetControlClass(const CLSID* pClass) {
  class_ = pClass ? *pClass : CLSID{};
  return S_OK;
}
// The returned pointer refers to the record's own string, so it must not be freed and may become
// invalid at the next SetName for the same index.
LPCWSTR FakePanelControlData::GetName(DWORD i) { return i < F_PCD_S_COUNT ? names_[i].c_str() : nullptr; }
// A null text is stored as an empty name and still counts as set; use SetNameFlag to mark the name
// as unset.
HRESULT FakePanelControlData::SetName(LPCWSTR pszText, DWORD i) {
  if (i >= F_PCD_S_COUNT) return E_FAIL;
  names_[i] = pszText ? pszText : u"";
  namesSet_[i] = true;
  return S_OK;
}
// Polynomial hash over the UTF-16 units, with unsigned wrap-around on overflow. For "AB" it is 65
// * 31 + 66 = 2081. Zero is returned for a bad index as well as for an empty name.
DWORD FakePanelControlData::GetNameHash(DWORD i) {
  if (i >= F_PCD_S_COUNT) return 0;
  DWORD h = 0;
  for (char16_t c : names_[i]) h = h * 31 + c;
  return h;
}
// A bad index also yields 0, so the result alone cannot tell a stored 0 from no value. After
// SetValue(0, i) with a valid i, IsValueSet(i) is true.
LONG FakePanelControlData::GetValue(DWORD i) { return i < F_PCD_D_COUNT ? values_[i] : 0; }
HRESULT FakePanelControlData::SetValue(LONG v, DWORD i) {
  if (i >= F_PCD_D_COUNT) return E_FAIL;
  values_[i] = v;
  valuesSet_[i] = true;
  return S_OK;
}
HRESULT FakePanelControlData::SetObject(IUnknown* pObject) {
  object_ = pObject;
  return S_OK;
}
HRESULT FakePanelControlData::QueryObject(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return object_ ? object_->QueryInterface(riid, ppv) : E_FAIL;
}
BOOL FakePanelControlData::IsValueSet(DWORD i) { return i < F_PCD_D_COUNT && valuesSet_[i]; }
BOOL FakePanelControlData::IsNameSet(DWORD i) { return i < F_PCD_S_COUNT && namesSet_[i]; }
// Changes only the flag: clearing it leaves the number in place, and GetValue keeps returning it.
HRESULT FakePanelControlData::SetValueFlag(DWORD i, BOOL bSet) {
  if (i >= F_PCD_D_COUNT) return E_FAIL;
  valuesSet_[i] = bSet != FALSE;
  return S_OK;
}
HRESULT FakePanelControlData::SetNameFlag(DWORD i, BOOL bSet) {
  if (i >= F_PCD_S_COUNT) return E_FAIL;
  namesSet_[i] = bSet != FALSE;
  return S_OK;
}

namespace {
class RecordFactory final : public qx::ComObject<RecordFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    auto r = FakePanelControlData::create();
    if (!r) return E_OUTOFMEMORY;
    HRESULT hr = r->QueryInterface(riid, ppv);
    // Counted only after the caller really received an interface. Records made directly through
    // FakePanelControlData::create() are not included.
    if (SUCCEEDED(hr)) ++g_recordsMade;
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
}  // namespace

// While this object lives, creating CLSID_PanelControlData through COM in this process reaches
// RecordFactory. COM must be initialized first. The registration holds its own reference to the
// factory, so the local pointer may go out of scope.
PanelControlDataClass::PanelControlDataClass() {
  auto f = qx::makeObject<RecordFactory>();
  hr_ = CoRegisterClassObject(CLSID_PanelControlData, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}
PanelControlDataClass::~PanelControlDataClass() {
  // The cookie is valid only if registration succeeded, hence the check on the saved result.
  if (SUCCEEDED(hr_)) CoRevokeClassObject(cookie_);
}

}  // namespace qx::fakes
