// MonitoringFormulasDAO: the calculated parameters kept below a machine model or an element model
// (in its "Monitoring Formulas" child) as editable data objects, and the edited objects back.
//
// Every failing step raises an EvData naming it; the method's outer level writes it into the event
// log of the bound model (with the path of the formulas node when there is one) and returns its
// code. Steps done before a failure stay done.
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjects/formulaobjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fosup.h"
#include "qx/comptr.h"
#include "qx/datefmt.h"
#include "qx/module.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxdao/evdata.h"
#include "qxdao/startup.h"
#include "qxdatcls/templates_settings.h"
#include "qxfw/classinfo.h"

namespace fosup {
namespace {

using qx::dao::EvData;

// Goes into each EvData raised here, next to the message number, so the event log entry carries
// both.
constexpr DWORD kSource = 3905;
// Asks for an in-process server or handler, or a local server process; a remote machine is not
// among the choices.
constexpr DWORD kContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
// Which fields of a region template a save writes (levels; change level and interval).
constexpr ULONG kLevelRegionChanged = 60;
// storeRegion adds the is_active bit to this mask, or to the level one, when it has just switched
// a new region on.
constexpr ULONG kChangeRegionChanged = 68;
// The editor's change regions count their base interval in days; the region record keeps it in
// seconds (as the region objects and the points grid read it), rounded to whole days on reading.
constexpr LONG kSecondsPerDay = 86400;
// Adds half a day and lets the division truncate: 129600 seconds (a day and a half) give 172800 /
// 86400 = 2, while 129599 give 1. The sum is made in 64 bits because a LONG close to its maximum
// would overflow when 43200 is added.
LONG daysOfSeconds(LONG seconds) { return static_cast<LONG>((int64_t{seconds} + kSecondsPerDay / 2) / kSecondsPerDay); }

// Names the step that failed. The number goes into the event log through EvData; the caller of the
// DAO gets the HRESULT alone.
enum Message : DWORD {
  kCallParameters = 3906,
  kNotInitialized = 3907,
  kOpenObject = 3908,
  kObjectData = 3909,
  kInterface = 3910,
  kCreateArray = 3911,
  kChildren = 3912,
  kObjectClass = 3913,
  kNotAModel = 3914,
  kCreateSetup = 3915,
  kReadSettings = 3916,
  kAddToArray = 3917,
  kParamState = 3918,
  kParamId = 3919,
  kSetData = 3920,
  kRemoveObject = 3921,
  kCreateObject = 3922,
  kGetSettings = 3924,
};

// The default resource library and the language, read once per process.
struct ServerContext {
  qx::dao::ServerSettings settings;
  // Points at a static inside server(), so it stays valid as long as the process uses it.
  qx::dao::MessageModules* messages = nullptr;
  // Null when the library could not be loaded; resourceString then answers with empty texts.
  HMODULE resources = nullptr;
};

// Built on the first call and shared from then on; C++ runs the initializer of a local static once
// even when several threads arrive together. A changed setting is therefore seen after a restart
// of the process.
const ServerContext& server() {
  static const ServerContext context = [] {
    ServerContext c;
    c.settings = qx::dao::StartServer();
    // Without the registry object nothing is read: the default library then as well.
    if (c.settings.resourceDll.empty()) c.settings.resourceDll = qx::dao::kFallbackResourceDll;
    // Without a readable language the user's default one, not Russian.
    if (!c.settings.languageRead) {
      // The language is taken from the locale id without its sort order: 0x00010407 gives 0x0407.
      // Both are set together so that log texts and resource strings agree.
      c.settings.textLocale = GetUserDefaultLCID();
      c.settings.language = LANGIDFROMLCID(c.settings.textLocale);
    }
    // Static because the context keeps a bare pointer to it after the lambda has returned. It has
    // to come after the fallbacks above, which settle the library name it is built with.
    static qx::dao::MessageModules modules({c.settings.resourceDll});
    c.messages = &modules;
    // Mapped as data: no code of the library runs and its imports are not resolved, which is
    // enough for reading strings. The handle is kept for the life of the process.
    c.resources = LoadLibraryExW(c.settings.resourceDll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return c;
  }();
  return context;
}

// A string of the default resource library in the configured language, else in English (a user's
// language the library has no texts in); empty when missing.
std::u16string resourceString(UINT id) {
  const ServerContext& c = server();
  if (!c.resources) return {};
  // The resource language is a setting that outlives this call, so it is remembered here and put
  // back after the loop, whether a text was found or not.
  const LANGID previous = qx::resourceLanguage();
  std::u16string found;
  // Tries the configured language first and 1033 (US English) second; the first text found ends
  // the search. A configured language of 0 is skipped and leaves English alone.
  for (const LANGID language : {c.settings.language, static_cast<LANGID>(1033)}) {
    if (!language) continue;
    qx::setResourceLanguage(language);
    const WCHAR* text = nullptr;
    // With a buffer size of 0 LoadStringW copies nothing: it stores a pointer to the text inside
    // the mapped library and returns its length. That text need not end in a zero, so it is copied
    // by length below.
    const int n = LoadStringW(c.resources, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n > 0 && text) {
      found.assign(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(n));
      break;
    }
  }
  qx::setResourceLanguage(previous);
  return found;
}

// Turns a failed HRESULT into the exception that guarded() catches, so it belongs in code that
// runs under guarded(); the binding calls return their codes directly instead. Success codes such
// as S_FALSE pass without a trace.
void check(HRESULT hr, DWORD message) {
  if (FAILED(hr)) throw EvData(hr, message, kSource);
}

// The interface id follows from the template argument, so the id asked for and the pointer type
// cannot drift apart. The caller has to pass a non-null object.
template <class I>
qx::ComPtr<I> query(IUnknown* from, DWORD message) {
  qx::ComPtr<I> p;
  check(from->QueryInterface(QX_UUIDOF(I), p.put_void()), message);
  return p;
}

// Creates an object without an outer one and asks at once for the interface named by the template
// argument. The message tells the log which step wanted it.
template <class I>
qx::ComPtr<I> create(REFCLSID clsid, DWORD message) {
  qx::ComPtr<I> p;
  check(CoCreateInstance(clsid, nullptr, kContexts, QX_UUIDOF(I), p.put_void()), message);
  return p;
}

qx::ComPtr<IZeltCommon_ObjectRefArray> newArray(DWORD message) {
  return create<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray, message);
}

// A CoTaskMemAlloc text taken over.
std::u16string taken(LPWSTR p) {
  // A null pointer becomes an empty text, and CoTaskMemFree accepts null as well. The pointer must
  // not be used afterwards; callers reuse their variable for the next getter.
  std::u16string s = p ? std::u16string(reinterpret_cast<const char16_t*>(p)) : std::u16string();
  CoTaskMemFree(p);
  return s;
}
// Borrows the text instead of taking it over, for pointers the caller does not own. The result is
// valid only as long as the object that handed the text out keeps it.
const char16_t* orEmpty(LPCWSTR p) { return p ? reinterpret_cast<const char16_t*>(p) : u""; }

// The part after the first comma, or the whole text without one.
std::u16string afterComma(const std::u16string& s) {
  // Only the first comma counts: "7,a,b" gives "a,b", "7," gives an empty text, and "abc" comes
  // back whole.
  const size_t comma = s.find(u',');
  return comma == std::u16string::npos ? s : s.substr(comma + 1);
}

// Ties the stored form of a region to its editable form, so that loading and saving can run over
// one table instead of repeating themselves for each kind.
struct RegionKind {
  // Class of the child object that stores the region below its parameter.
  const CLSID* containerClass;
  // Class of the editable object made for it; created with the interface in iid, which the casts
  // in loadRegion and storeRegion rely on.
  const CLSID* dataClass;
  const IID* iid;
  // Resource string that names a newly created region object in the container.
  UINT nameId;
  bool level;  // the level region; otherwise a change region
};
// The entries hold addresses of the class ids. Two places tell the absolute difference region from
// the relative one by comparing such an address, so an entry has to point at the constant itself,
// not at a copy.
const RegionKind kRegions[] = {
    {&CLSID_ParamRegionAbsVal, &CLSID_CFormulaObject_AbsLevelRegion_Impl, &IID_IFormulaObjectsEdit_AbsLevelRegion, 2038,
     true},
    {&CLSID_ParamRegionAbsDiff, &CLSID_CFormulaObject_AbsDiffRegion_Impl, &IID_IFormulaObjectsEdit_AbsDiffRegion, 2039,
     false},
    {&CLSID_ParamRegionRelDiff, &CLSID_CFormulaObject_RelDiffRegion_Impl, &IID_IFormulaObjectsEdit_RelDiffRegion, 2040,
     false},
};

// A level of a region record: its getter's answer goes into the word with its bit; E_POINTER (no
// value) clears the bit and leaves the word.
template <class T, class Getter>
void writeLevel(PARAMREGIONREC_tag* r, T& word, ULONG bit, Getter get, DWORD message) {
  // The getter fills a local first, so a failing one leaves the record's word and flag as they
  // were.
  T value{};
  const HRESULT hr = get(&value);
  // Must be asked before check(), which would raise E_POINTER as an error although here it is the
  // normal answer for a level left empty.
  if (hr == E_POINTER) {
    r->Flags &= ~bit;
    return;
  }
  check(hr, message);
  word = value;
  r->Flags |= bit;
}

// Joins both interfaces into one type, because TUnknownT takes a single interface base.
struct DaoInterfaces : IMonitoringFormulasDAO, IAgregateableObjectConfig {};

// SetContainer and SetObject must both have succeeded before a request; until then LoadFormulas
// and SaveFormulas return E_ABORT. Requests run inside guarded(), where helpers raise EvData
// freely and no HRESULT has to be handed up by hand.
class CFormulasDAO final : public TUnknownT<TUnknown, DaoInterfaces> {
 public:
  explicit CFormulasDAO(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  // Answers for the object itself, not for an outer one that aggregates it. The casts matter: the
  // two interfaces are separate bases with different addresses, and a plain this would not tell
  // which one is meant.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMonitoringFormulasDAO) return ReturnInterface(static_cast<IMonitoringFormulasDAO*>(this), ppv);
    if (riid == IID_IAgregateableObjectConfig)
      return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }

  // IAgregateableObjectConfig
  HRESULT SetContainer(IObjectContainer* pContainer) override {
    if (!pContainer) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    // The old binding goes first, so a failure further down leaves the object unbound rather than
    // tied to the previous container.
    container_.reset();
    classes_.Clear();
    qx::ComPtr<IObjectContainer> c;
    HRESULT hr = pContainer->QueryInterface(IID_IObjectContainer, c.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IClassEnumerator> classes;
    // The class list supplies the icon texts that shownOf falls back on, so a container that
    // cannot enumerate its classes is refused.
    if (FAILED(hr = pContainer->QueryInterface(IID_IClassEnumerator, classes.put_void()))) return hr;
    if (FAILED(hr = classes_.Fill(classes.get()))) return hr;
    // Set last: a bound container thus comes with its class list already filled.
    container_ = std::move(c);
    return S_OK;
  }
  // Both interfaces are fetched before either member changes, so a failed call keeps the earlier
  // binding, unlike SetContainer. Null is refused and cannot be used to unbind.
  HRESULT SetObject(IUnknownContainerObject* pObject) override {
    if (!pObject) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    qx::ComPtr<IUnknown> unknown;
    HRESULT hr = pObject->QueryInterface(IID_IUnknown, unknown.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IUnknownContainerObject> object;
    if (FAILED(hr = pObject->QueryInterface(IID_IUnknownContainerObject, object.put_void()))) return hr;
    bound_ = std::move(unknown);
    object_ = std::move(object);
    return S_OK;
  }
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }

  // IMonitoringFormulasDAO
  HRESULT LoadFormulas(REFIID riid, void** ppv) override {
    return guarded([&] {
      const bool found = findFormulas(false);
      if (!ppv) throw EvData(E_INVALIDARG, kCallParameters, kSource);
      auto params = newArray(kCreateArray);
      if (!found) return S_FALSE;
      for (const OBJID& child : childrenOf(formulas_)) {
        // Other kinds of children may stand below the node; they are passed over, not treated as
        // errors.
        if (classOf(child) != CLSID_CalculatedParam) continue;
        auto param = create<IFormulaObjectsEdit_Param>(CLSID_CFormulaObject_EditParam_Impl, kCreateSetup);
        fillParam(child, param.get());
        check(params->Add(param.get()), kAddToArray);
      }
      // The caller receives its own reference in the interface it asked for; the local one is
      // released on return.
      check(params->QueryInterface(riid, ppv), kInterface);
      return S_OK;
    });
  }

  // Works in four passes over the array: deletions, renames, changed parameters, new ones. The
  // order frees names before they are wanted: a new parameter may take the name of one deleted or
  // renamed in the same save. The edited objects are only read, so their ids and states stay as
  // they came in.
  HRESULT SaveFormulas(IUnknown* pParams) override {
    return guarded([&] {
      findFormulas(true);
      if (!pParams) throw EvData(E_INVALIDARG, kCallParameters, kSource);
      auto params = query<IZeltCommon_ObjectRefArray>(pParams, kInterface);
      const ULONG n = params->GetCount();
      // Counts down with an unsigned index: the test happens before the decrement takes effect, so
      // n = 0 ends at once and n = 3 visits 2, 1, 0.
      for (ULONG i = n; i-- > 0;) {
        auto edit = elementAt<IFormulaObjectsEdit_Object>(params.get(), i);
        if (stateOf(edit.get()) != EDIT_STATE_DELETED) continue;
        const OBJID id = idOf(edit.get(), kParamId);
        // Takes the whole tree, because the regions of a parameter are objects below it.
        check(container_->DeleteTree(&id, INVALID_GUID), kRemoveObject);
      }
      // Collected in full before the first rename, since renameAll has to see who else gives up a
      // name.
      std::vector<Rename> renames;
      for (ULONG i = 0; i < n; ++i) {
        auto edit = elementAt<IFormulaObjectsEdit_Object>(params.get(), i);
        if (stateOf(edit.get()) != EDIT_STATE_MODIFIED) continue;
        const OBJID id = idOf(edit.get(), kParamId);
        auto param = elementAt<IFormulaObjectsEdit_Param>(params.get(), i);
        LONG renamed = 0;
        check(param->GetNameModified(&renamed), kReadSettings);
        // A parameter changed in other fields keeps its container name; it is still written by the
        // pass over the modified ones below.
        if (!renamed) continue;
        LPWSTR name = nullptr;
        check(param->GetName(&name), kReadSettings);
        // The old name is read from the container, not from the edited object, which already holds
        // the new one.
        renames.push_back({id, shownOf(id, F_OBJINFO_CLSID | F_OBJINFO_NAME | F_OBJINFO_NOTE, kObjectData).name,
                           taken(name)});
      }
      renameAll(renames);
      // Runs after the renames and writes the contents; regions are handled there too, each by its
      // own state.
      for (ULONG i = 0; i < n; ++i) {
        auto edit = elementAt<IFormulaObjectsEdit_Object>(params.get(), i);
        if (stateOf(edit.get()) != EDIT_STATE_MODIFIED) continue;
        storeParam(idOf(edit.get(), kParamId), elementAt<IFormulaObjectsEdit_Param>(params.get(), i).get());
      }
      for (ULONG i = 0; i < n; ++i) {
        auto edit = elementAt<IFormulaObjectsEdit_Object>(params.get(), i);
        if (stateOf(edit.get()) != EDIT_STATE_NEW) continue;
        auto param = elementAt<IFormulaObjectsEdit_Param>(params.get(), i);
        LPWSTR name = nullptr;
        check(param->GetName(&name), kReadSettings);
        // Filled in by CreateObject; storeParam needs it, as the edited object has no container
        // object of its own yet.
        OBJID id = INVALID_OBJID;
        check(container_->CreateObject(&formulas_, taken(name).c_str(), &CLSID_CalculatedParam, INVALID_GUID, &id),
              kCreateObject);
        storeParam(id, param.get());
      }
      // Looks at children of any class, so a node that still holds something other than parameters
      // stays. This also removes a node made at the start of a save that brought nothing to store.
      if (childrenOf(formulas_).empty()) {
        check(container_->DeleteTree(&formulas_, INVALID_GUID), kRemoveObject);
        // Forgotten at once, since the id no longer names an object whose path could be asked for.
        formulas_ = INVALID_OBJID;
      }
      return S_OK;
    });
  }

 private:
  // Runs a request; a raised step goes into the model's event log and its code is returned.
  template <class F>
  HRESULT guarded(F request) {
    // Cleared for each request, so that a failure before the node is found is not logged with the
    // path from an earlier call.
    formulas_ = INVALID_OBJID;
    try {
      // The request's own success code goes through unchanged, which is how LoadFormulas returns
      // S_FALSE.
      return request();
    } catch (const EvData& e) {
      report(e);
      return e.hr;
    } catch (const std::bad_alloc&) {
      report(EvData(E_OUTOFMEMORY, kInterface, kSource));
      return E_OUTOFMEMORY;
    }
  }

  // The path is a bonus: if it cannot be read the entry is written without it, and that second
  // failure is not raised. The container may be missing here, because the failure may be that
  // nothing was bound.
  void report(const EvData& e) {
    std::u16string path;
    if (container_ && qx::isValidObjid(formulas_)) {
      qx::ObjInfoHolder info;
      if (SUCCEEDED(container_->GetObjectsInfo(&formulas_, 1, F_OBJINFO_PATH, info.get())) && info->nCount > 0) {
        const auto names = info.names();
        if (!names.empty()) path = names[0];
      }
    }
    const ServerContext& c = server();
    e.WriteToLog(object_.get(), path.c_str(), *c.messages, c.settings.textLocale);
  }

  // Finds the model's formulas node into formulas_; false when there is none (and none was made).
  bool findFormulas(bool createMissing) {
    if (!container_ || !object_) throw EvData(E_ABORT, kNotInitialized, kSource);
    qx::ObjInfoHolder info;
    check(object_->GetObjectInfo(F_OBJINFO_OBJID, info.get()), kObjectData);
    if (info->nCount < 1 || !info->aObjectId) throw EvData(E_FAIL, kObjectData, kSource);
    const OBJID model = info->aObjectId[0];
    const CLSID cls = classOf(model);
    if (cls != CLSID_MachineModelNode && cls != CLSID_ElemModelNode) throw EvData(E_INVALIDARG, kNotAModel, kSource);
    for (const OBJID& child : childrenOf(model)) {
      if (classOf(child) != CLSID_MonitoringFormulas) continue;
      formulas_ = child;
      return true;
    }
    if (!createMissing) return false;
    OBJID id = INVALID_OBJID;
    // The new node is named from the resource library in the configured language; later lookups go
    // by class, so the name may differ between languages.
    check(container_->CreateObject(&model, resourceString(3890).c_str(), &CLSID_MonitoringFormulas, INVALID_GUID, &id),
          kCreateObject);
    formulas_ = id;
    return true;
  }

  // Returns copies of the ids, so the list stays usable while the caller opens, creates or deletes
  // objects. No id array counts as no children.
  std::vector<OBJID> childrenOf(const OBJID& parent) {
    qx::ObjInfoHolder children;
    check(container_->EnumChildren(&parent, F_OBJINFO_OBJID, children.get()), kChildren);
    if (!children->aObjectId) return {};
    return std::vector<OBJID>(children->aObjectId, children->aObjectId + children->nCount);
  }

  CLSID classOf(const OBJID& id) {
    CLSID cls{};
    check(container_->GetObjectClass(&id, &cls), kObjectClass);
    return cls;
  }

  // The object's class, name (or path) and icon text (its second name, else its class's).
  struct Shown {
    // Name or path, depending on whether the mask given to shownOf holds F_OBJINFO_NAME or
    // F_OBJINFO_PATH.
    std::u16string name;
    std::u16string icon;
  };
  // The mask should include F_OBJINFO_CLSID and F_OBJINFO_NOTE: the note gives the icon text, and
  // the class id is needed when the note is empty. A missing row raises E_FAIL even if the call
  // itself succeeded.
  Shown shownOf(const OBJID& id, DWORD mask, DWORD message) {
    qx::ObjInfoHolder row;
    check(container_->GetObjectsInfo(&id, 1, mask, row.get()), message);
    if (row->nCount < 1) throw EvData(E_FAIL, message, kSource);
    Shown s;
    const auto names = row.names();
    if (!names.empty()) s.name = names[0];
    const auto notes = qx::splitMultiString(row->pszNotes, row->nNotesLength, 1);
    if (!notes.empty()) s.icon = notes[0];
    if (s.icon.empty() && row->aClassId) {
      for (int i = 0; i < static_cast<int>(classes_.Count()); ++i)
        if (classes_.Clsid(i) == row->aClassId[0]) {
          s.icon = orEmpty(classes_.Icon(i));
          break;
        }
    }
    // Applied to both sources alike: a note "4,Pump" and a class text "4,Pump" each end as "Pump".
    s.icon = afterComma(s.icon);
    return s;
  }

  // Opens the object's storage and reads its template in one go. The storage goes back through the
  // reference because a save needs it again for SetDataTemplate; separate messages tell a failed
  // opening from a failed reading.
  template <class I>
  qx::ComPtr<I> templateOf(const OBJID& id, qx::ComPtr<IDataStorage>& storage, DWORD openMessage,
                           DWORD templateMessage) {
    check(container_->OpenObject(&id, nullptr, IID_IDataStorage, storage.put_void(), 0), openMessage);
    qx::ComPtr<I> t;
    check(storage->GetDataTemplate(QX_UUIDOF(I), t.put_void()), templateMessage);
    return t;
  }

  // Asks the array for the element in the wanted interface; an element without it ends the request
  // with kInterface.
  template <class I>
  static qx::ComPtr<I> elementAt(IZeltCommon_ObjectRefArray* a, ULONG i) {
    qx::ComPtr<I> p;
    check(a->getAt(i, QX_UUIDOF(I), p.put_void()), kInterface);
    return p;
  }
  static LONG stateOf(IFormulaObjectsEdit_Object* o) {
    LONG state = 0;
    check(o->GetState(&state), kParamState);
    return state;
  }
  static OBJID idOf(IFormulaObjectsEdit_Object* o, DWORD message) {
    OBJID id = INVALID_OBJID;
    check(o->GetObjectId(&id), message);
    return id;
  }

  // ---- Loading ----

  void fillParam(const OBJID& id, IFormulaObjectsEdit_Param* param) {
    constexpr DWORD m = kReadSettings;
    qx::ComPtr<IDataStorage> storage;
    auto settings = templateOf<IFormulaObject_Settings>(id, storage, m, m);
    FORMULA_SETTINGS_BLOCK_tag* block = settings->GetBlock();
    if (!block) throw EvData(E_FAIL, m, kSource);
    const LONG unit = block->unit_type_id;
    check(param->SetUnit(unit), m);
    check(param->ResetUnitModified(), m);
    check(param->SetFormula(orEmpty(settings->GetFormula())), m);
    check(param->ResetFormulaModified(), m);
    // The name comes from the container and not from the settings, so it is the one the object
    // really has there; the icon text serves as display name.
    const Shown shown = shownOf(id, F_OBJINFO_CLSID | F_OBJINFO_NAME | F_OBJINFO_NOTE, m);
    check(param->SetDisplayName(shown.icon.c_str()), m);
    check(param->ResetDisplayNameModified(), m);
    check(param->SetName(shown.name.c_str()), m);
    check(param->ResetNameModified(), m);
    check(param->SetComment(orEmpty(settings->GetComment())), m);
    check(param->ResetCommentModified(), m);

    auto variables = newArray(m);
    qx::ComPtr<IZeltCommon_ObjectRefArray> stored;
    const HRESULT hr = settings->GetVariables(IID_IZeltCommon_ObjectRefArray, stored.put_void());
    if (hr != E_FAIL) check(hr, m);  // E_FAIL: the settings hold no list
    // Without a stored list n is 0 and the parameter gets an empty array, not none.
    const ULONG n = stored ? stored->GetCount() : 0;
    for (ULONG i = 0; i < n; ++i)
      check(variables->Add(editVariable(elementAt<IFormulaObject_Variable>(stored.get(), i).get(), unit).get()), m);
    check(param->SetVariables(variables.get()), m);
    check(param->ResetVariablesModified(), m);

    qx::ObjInfoHolder children;
    check(container_->EnumChildren(&id, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get()), kChildren);
    // Both arrays must be there, as the loop reads id and class side by side; otherwise the
    // regions are skipped.
    const DWORD count = children->aObjectId && children->aClassId ? children->nCount : 0;
    for (DWORD i = 0; i < count; ++i)
      for (const RegionKind& k : kRegions)
        if (children->aClassId[i] == *k.containerClass) loadRegion(children->aObjectId[i], k, param);

    auto edit = query<IFormulaObjectsEdit_Object>(param, m);
    check(edit->SetObjectId(id), m);
    // Comes after all the setters, so the object leaves here as unchanged whatever they did to its
    // state. SaveFormulas chooses its work by this state.
    check(edit->SetState(EDIT_STATE_UNCHANGED), m);
  }

  // Copies a stored variable into an editable one and adds what the page shows of its source: path
  // and icon text. The number passed in is the unit of the parameter.
  qx::ComPtr<IFormulaObjectsEdit_Variable> editVariable(IFormulaObject_Variable* v, LONG number) {
    constexpr DWORD m = kReadSettings;
    auto e = create<IFormulaObjectsEdit_Variable>(CLSID_CFormulaObject_EditVariable_Impl, kCreateSetup);
    LPWSTR text = nullptr;
    check(v->GetName(&text), m);
    check(e->SetName(taken(text).c_str()), m);
    check(e->ResetNameModified(), m);
    LONG value = 0;
    check(v->GetType(&value), m);
    check(e->SetType(value), m);
    check(e->ResetTypeModified(), m);
    check(v->GetDimension(&value), m);
    check(e->SetDimension(value), m);
    check(e->ResetDimensionModified(), m);
    check(v->GetComment(&text), m);
    check(e->SetComment(taken(text).c_str()), m);
    check(e->ResetCommentModified(), m);
    OBJID source = INVALID_OBJID;
    check(v->GetSourceId(&source), m);
    Shown shown;
    // The path is asked for here, so shown.name holds a path. Without a valid source both texts
    // stay empty; a valid id whose row cannot be read ends the whole load.
    if (qx::isValidObjid(source)) shown = shownOf(source, F_OBJINFO_CLSID | F_OBJINFO_PATH | F_OBJINFO_NOTE, m);
    check(e->SetSourcePath(shown.name.c_str()), m);
    check(e->ResetSourcePathModified(), m);
    check(e->SetSourceName(shown.icon.c_str()), m);
    check(e->ResetSourceNameModified(), m);
    check(e->SetNumber(number), m);
    check(e->ResetNumberModified(), m);
    auto edit = query<IFormulaObjectsEdit_Object>(e.get(), m);
    // The object id of an editable variable is that of its source, not of the variable; storeParam
    // reads it back from here as the source id.
    check(edit->SetObjectId(source), m);
    check(e->ResetObjectModified(), m);
    check(edit->SetState(EDIT_STATE_UNCHANGED), m);
    return e;
  }

  // Builds the editable object for one stored region, fills it from the flagged fields of the
  // record and hands it to the parameter through the setter for its kind.
  void loadRegion(const OBJID& id, const RegionKind& kind, IFormulaObjectsEdit_Param* param) {
    constexpr DWORD m = kReadSettings;
    qx::ComPtr<IDataStorage> storage;
    auto t = templateOf<IParamRegionTemplate>(id, storage, m, m);
    const PARAMREGIONREC_tag* r = t->GetPtr();
    if (!r) throw EvData(E_FAIL, m, kSource);
    qx::ComPtr<IUnknown> region;
    check(CoCreateInstance(*kind.dataClass, nullptr, kContexts, *kind.iid, region.put_void()), kCreateSetup);
    if (kind.level) {
      // A plain cast is enough because the object was created with the interface id of this very
      // kind.
      auto* l = static_cast<IFormulaObjectsEdit_AbsLevelRegion*>(region.get());
      // A level whose flag is off is left unset instead of being set to 0, since 0 is a usable
      // limit.
      if (r->Flags & PARAMREGION_FLAG_high_alarm_level) check(l->SetHighAlarmLevel(r->high_alarm_level), m);
      if (r->Flags & PARAMREGION_FLAG_low_alarm_level) check(l->SetLowAlarmLevel(r->low_alarm_level), m);
      if (r->Flags & PARAMREGION_FLAG_high_warning_level) check(l->SetHighWarningLevel(r->high_warning_level), m);
      if (r->Flags & PARAMREGION_FLAG_low_warning_level) check(l->SetLowWarningLevel(r->low_warning_level), m);
      // Resets all four marks, also for levels that were not set above.
      for (auto reset : {&IFormulaObjectsEdit_AbsLevelRegion::ResetHighAlarmLevelModified,
                         &IFormulaObjectsEdit_AbsLevelRegion::ResetLowAlarmLevelModified,
                         &IFormulaObjectsEdit_AbsLevelRegion::ResetHighWarningLevelModified,
                         &IFormulaObjectsEdit_AbsLevelRegion::ResetLowWarningLevelModified})
        check((l->*reset)(), m);
    } else {
      auto* d = static_cast<IFormulaObjectsEdit_DiffRegion*>(region.get());
      // The first flagged word wins, in this order. A record with high warning 4 and low warning 2
      // and no alarm levels shows 4; once a high alarm of 6 is flagged, it shows 6.
      const std::pair<ULONG, FLOAT> order[] = {{PARAMREGION_FLAG_high_alarm_level, r->high_alarm_level},
                                               {PARAMREGION_FLAG_high_warning_level, r->high_warning_level},
                                               {PARAMREGION_FLAG_low_alarm_level, r->low_alarm_level},
                                               {PARAMREGION_FLAG_low_warning_level, r->low_warning_level}};
      for (const auto& [bit, value] : order)
        if (r->Flags & bit) {
          check(d->SetChangeLevel(value), m);
          break;
        }
      // The stored seconds become whole days here: 604800 shows as 7.
      if (r->Flags & PARAMREGION_FLAG_time_interval) check(d->SetDays(daysOfSeconds(r->time_interval)), m);
      check(d->ResetChangeLevelModified(), m);
      check(d->ResetDaysModified(), m);
    }
    auto edit = query<IFormulaObjectsEdit_Object>(region.get(), m);
    check(edit->SetObjectId(id), m);
    check(edit->SetState(EDIT_STATE_UNCHANGED), m);
    if (kind.level) {
      check(param->SetAbsLevelRegion(region.get()), m);
      check(param->ResetAbsLevelRegionModified(), m);
    } else if (kind.containerClass == &CLSID_ParamRegionAbsDiff) {
      check(param->SetAbsDiffRegion(region.get()), m);
      check(param->ResetAbsDiffRegionModified(), m);
    } else {
      check(param->SetRelDiffRegion(region.get()), m);
      check(param->ResetRelDiffRegionModified(), m);
    }
  }

  // ---- Saving ----

  struct Rename {
    OBJID id;
    // from is the name held in the container now and changes when the parameter steps aside; to is
    // the name wanted in the end.
    std::u16string from, to;
  };
  // Renames the parameters; one takes a name another gives up only after that one has given it
  // up, and names handed round a ring go through a temporary name (the container refuses a name
  // a sibling still holds, and the editor compares names without regard to case).
  void renameAll(std::vector<Rename>& pending) {
    // Tells whether another pending parameter still holds the wanted name. The parameter itself is
    // left out, so a change of case alone, "flow" to "Flow", goes through at once. Names of
    // siblings outside the list are not looked at; for those the container's refusal ends the
    // save.
    auto held = [&](const Rename& r) {
      const std::u16string wanted = qx::toUpper(r.to);
      for (const Rename& o : pending)
        if (&o != &r && qx::toUpper(o.from) == wanted) return true;
      return false;
    };
    // For A to B and B to C, the first pass leaves A waiting and renames B; the second finds B
    // free and renames A. Every pass either shortens the list or breaks a ring, so the loop comes
    // to an end.
    while (!pending.empty()) {
      bool renamed = false;
      for (size_t i = 0; i < pending.size();) {
        if (held(pending[i])) {
          ++i;
          continue;
        }
        check(container_->RenameObject(&pending[i].id, pending[i].to.c_str(), INVALID_GUID), kCreateObject);
        // The next entry slides into place i, so i is not advanced.
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        renamed = true;
      }
      if (renamed) continue;
      // A ring: its first member steps aside under a name made of its identity.
      Rename& r = pending.front();
      // A tilde and two hex digits for each byte of the id, so a byte 0xA7 adds "A7". Two objects
      // cannot get the same name this way. If a later step fails, the parameter keeps this name.
      std::u16string temporary = u"~";
      const auto* bytes = reinterpret_cast<const uint8_t*>(&r.id);
      for (size_t k = 0; k < sizeof(OBJID); ++k) {
        temporary += u"0123456789ABCDEF"[bytes[k] >> 4];
        temporary += u"0123456789ABCDEF"[bytes[k] & 15];
      }
      check(container_->RenameObject(&r.id, temporary.c_str(), INVALID_GUID), kCreateObject);
      // Frees the old name for held(). In a swap of A and B, A now holds the temporary name, so
      // the next pass renames B to A and the one after gives A its B.
      r.from = std::move(temporary);
    }
  }

  // Writes the parameter into the settings of the container object id and its regions below it.
  void storeParam(const OBJID& id, IFormulaObjectsEdit_Param* param) {
    constexpr DWORD m = kSetData;
    qx::ComPtr<IDataStorage> storage;
    auto settings = templateOf<IFormulaObject_Settings>(id, storage, kOpenObject, kGetSettings);
    LPWSTR text = nullptr;
    check(param->GetName(&text), m);
    // The name is kept twice, as the container's name and in the settings; renaming or creating
    // the object has dealt with the first.
    check(settings->SetName(taken(text).c_str()), m);
    check(param->GetComment(&text), m);
    check(settings->SetComment(taken(text).c_str()), m);
    check(param->GetFormula(&text), m);
    check(settings->SetFormula(taken(text).c_str()), m);
    LONG unit = 0;
    check(param->GetUnit(&unit), m);
    FORMULA_SETTINGS_BLOCK_tag* block = settings->GetBlock();
    if (!block) throw EvData(E_FAIL, m, kSource);
    // Written straight into the block of the template, which goes to the storage with the rest at
    // the end.
    block->unit_type_id = unit;

    // The list is built anew on each save, from every variable not marked deleted, so a variable's
    // other states make no difference. Path, icon text and number are not stored.
    auto variables = newArray(m);
    qx::ComPtr<IZeltCommon_ObjectRefArray> edited;
    const HRESULT hr = param->GetVariables(IID_IZeltCommon_ObjectRefArray, edited.put_void());
    // E_POINTER means the parameter has no list; an empty one is then stored.
    if (hr != E_POINTER) check(hr, m);
    const ULONG n = edited ? edited->GetCount() : 0;
    for (ULONG i = 0; i < n; ++i) {
      auto e = elementAt<IFormulaObjectsEdit_Variable>(edited.get(), i);
      auto edit = query<IFormulaObjectsEdit_Object>(e.get(), m);
      if (stateOf(edit.get()) == EDIT_STATE_DELETED) continue;
      auto v = create<IFormulaObject_Variable>(CLSID_CFormulaObject_Variable_DO_Impl, kCreateSetup);
      check(e->GetComment(&text), m);
      check(v->SetComment(taken(text).c_str()), m);
      LONG value = 0;
      check(e->GetDimension(&value), m);
      check(v->SetDimension(value), m);
      check(e->GetName(&text), m);
      check(v->SetName(taken(text).c_str()), m);
      check(e->GetType(&value), m);
      check(v->SetType(value), m);
      const OBJID source = idOf(edit.get(), m);
      check(v->SetSourceId(&source), m);
      check(variables->Add(v.get()), m);
    }
    check(settings->SetVariables(variables.get()), m);
    // Regions are separate objects with storages of their own. A failure in one raises before the
    // settings are handed over below, though regions already written stay written.
    for (const RegionKind& k : kRegions) storeRegion(id, k, param);
    check(storage->SetDataTemplate(settings.get()), m);
  }

  // Brings one region in line with its editable object: deletes it, creates it, rewrites it, or
  // leaves an unchanged one unopened.
  void storeRegion(const OBJID& paramId, const RegionKind& kind, IFormulaObjectsEdit_Param* param) {
    constexpr DWORD m = kSetData;
    qx::ComPtr<IUnknown> region;
    HRESULT hr = kind.level ? param->GetAbsLevelRegion(*kind.iid, region.put_void())
                 : kind.containerClass == &CLSID_ParamRegionAbsDiff
                     ? param->GetAbsDiffRegion(*kind.iid, region.put_void())
                     : param->GetRelDiffRegion(*kind.iid, region.put_void());
    // The parameter has no such region, so there is nothing to write. A stored region is removed
    // through the deleted state, not by its absence here.
    if (hr == E_POINTER) return;
    check(hr, m);
    auto edit = query<IFormulaObjectsEdit_Object>(region.get(), m);
    OBJID id = idOf(edit.get(), m);
    const LONG state = stateOf(edit.get());
    switch (state) {
      case EDIT_STATE_DELETED:
        check(container_->DeleteObject(&id), kRemoveObject);
        return;
      case EDIT_STATE_NEW:
        // Replaces the id read from the new object with that of the container object, which the
        // opening below needs.
        check(container_->CreateObject(&paramId, resourceString(kind.nameId).c_str(), kind.containerClass, INVALID_GUID,
                                       &id),
              kCreateObject);
        break;
      case EDIT_STATE_MODIFIED:
        break;
      default:
        return;
    }
    qx::ComPtr<IDataStorage> storage;
    auto t = templateOf<IParamRegionTemplate>(id, storage, kOpenObject, kGetSettings);
    PARAMREGIONREC_tag* r = t->GetPtr();
    if (!r) throw EvData(E_FAIL, m, kSource);
    // A region the page makes is switched on, as the points grid's are: the recalculation of
    // stored inspections gives states to the regions switched on only. The page does not show the
    // switch: a region it only edits keeps it as stored (switched off elsewhere, it stays off).
    ULONG active = 0;
    if (state == EDIT_STATE_NEW && r->is_active == 0) {
      r->is_active = 1;
      active = CH_PARAMREGION_is_active;
    }
    if (kind.level) {
      auto* l = static_cast<IFormulaObjectsEdit_AbsLevelRegion*>(region.get());
      writeLevel(
          r, r->high_alarm_level, PARAMREGION_FLAG_high_alarm_level, [&](FLOAT* v) { return l->GetHighAlarmLevel(v); },
          m);
      writeLevel(
          r, r->low_alarm_level, PARAMREGION_FLAG_low_alarm_level, [&](FLOAT* v) { return l->GetLowAlarmLevel(v); }, m);
      writeLevel(
          r, r->high_warning_level, PARAMREGION_FLAG_high_warning_level,
          [&](FLOAT* v) { return l->GetHighWarningLevel(v); }, m);
      writeLevel(
          r, r->low_warning_level, PARAMREGION_FLAG_low_warning_level,
          [&](FLOAT* v) { return l->GetLowWarningLevel(v); }, m);
      check(t->SetChanged(kLevelRegionChanged | active), m);
    } else {
      auto* d = static_cast<IFormulaObjectsEdit_DiffRegion*>(region.get());
      // The single change level goes into the word that loadRegion asks first, so it comes back as
      // it was entered.
      writeLevel(
          r, r->high_alarm_level, PARAMREGION_FLAG_high_alarm_level, [&](FLOAT* v) { return d->GetChangeLevel(v); }, m);
      writeLevel(
          r, r->time_interval, PARAMREGION_FLAG_time_interval,
          [&](LONG* v) {
            LONG days = 0;
            const HRESULT hr = d->GetDays(&days);
            // Passed on as it is: writeLevel takes E_POINTER to mean that no interval was entered
            // and clears the flag.
            if (FAILED(hr)) return hr;
            // Checked before multiplying, so the product cannot overflow. 2147483647 / 86400 gives
            // 24855: that many days make 2147472000 seconds and are accepted, while 24856 are
            // refused. 0 is allowed.
            if (days < 0 || days > std::numeric_limits<LONG>::max() / kSecondsPerDay) return E_INVALIDARG;
            *v = days * kSecondsPerDay;
            return S_OK;
          },
          m);
      // The editor keeps one change level, in the high alarm word; the levels another tool stored
      // in the other words (the points grid keeps a change level as both warnings) are that
      // tool's, and stay as stored.
      check(t->SetChanged(kChangeRegionChanged | active), m);
    }
    // Hands the record with its change mask to the region's own storage; the parameter's settings
    // follow later in storeParam.
    check(storage->SetDataTemplate(t.get()), m);
  }

  std::mutex lock_;  // held by the binding calls
  // Empty until SetContainer has succeeded; findFormulas tests it before any request goes on.
  qx::ComPtr<IObjectContainer> container_;
  mconthelper::TClassInfoList classes_;
  qx::ComPtr<IUnknown> bound_;
  // The model the requests work on; the event log entries are written for it as well.
  qx::ComPtr<IUnknownContainerObject> object_;
  OBJID formulas_ = INVALID_OBJID;  // of the running request
};

}  // namespace

// A null outer gives a standalone object, any other one makes it part of an aggregate.
HRESULT createFormulasDAO(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CFormulasDAO>(outer, pp); }

}  // namespace fosup
