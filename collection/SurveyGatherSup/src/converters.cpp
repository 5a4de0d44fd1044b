// The inspection, trend and orbit converters of the DRK-410 and DRK-411 monitors: the blocks of
// an inspection read become an inspection set (one machine, a point per measured item) of the
// device's machine; those of an orbit read one orbit object of two channels.
//
// Every failure inside a method is written into the device object's event log (an error or a
// warning, the stage, the code's text in the converter's locale and the device's path). An error
// ends the call with 0xEE0B0003; after a warning the conversion goes on with the next item.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "SurveySerial/SurveySerial.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltErrorInfo/ErrorReporter.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/textcode.h"
#include "qxdao/mathlib.h"
#include "qxmath/units.h"
#include "qxdbobj/dbservices.h"
#include "surveygathersup.h"

// Turns the raw records of a device read into result objects, with one base class for binding and
// failure handling and two converters for the results. The container has to be set before the
// device object, whose binding fills the channel lists; Initialize or Reset then binds again and
// starts an empty result, Convert feeds it record by record, and GetResult hands it out. Stages
// report trouble by throwing Raised, which guarded logs and turns into one return code. The lists,
// the configuration and the growing result are shared state under a single lock.
ZELT_ERROR_REPORTER_MODULES()

namespace sgsup {

namespace {

// Stages and the category of the event records (texts of the default resource library).
constexpr DWORD kStageConversion = 0x0F16;  // "Inspection data conversion"
constexpr DWORD kStagePreparing = 0x0F17;   // "Preparing inspection data"
constexpr DWORD kStageExternal = 0x0CE4;    // "External source"
constexpr DWORD kStageCreate = 0x01F5;      // "CoCreateInstance failed"
constexpr DWORD kStageQuery = 0x01F6;       // "QueryInterface failed"
constexpr DWORD kCategory = 0x0CE5;         // "Error message"

// What a failing step throws and what log writes: the record's kind, the code whose text is looked
// up, and the stage.
struct Raised {
  DWORD kind;
  HRESULT hr;
  DWORD stage;
};

[[noreturn]] void raise(HRESULT hr, DWORD stage) { throw Raised{kKindError, hr, stage}; }
// Success codes other than S_OK pass through, so a caller that needs S_OK exactly has to compare
// for itself.
HRESULT check(HRESULT hr, DWORD stage) {
  if (FAILED(hr)) raise(hr, stage);
  return hr;
}

// The static initializer runs once, on first use, and the address of readWave serves as an address
// inside this module.
zerr::ErrorReporter& reporter() {
  static zerr::ErrorReporter& r = []() -> zerr::ErrorReporter& {
    zerr::ErrorReporter& rep = zerr::LibraryErrorReporter();
    rep.SetOwnModuleAddress(reinterpret_cast<const void*>(&readWave));
    return rep;
  }();
  return r;
}

// Throws instead of returning null, also when the creation succeeds without giving a pointer, so
// callers use the result unchecked.
template <class I>
qx::ComPtr<I> create(REFCLSID clsid) {
  qx::ComPtr<I> p;
  check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), kStageCreate);
  if (!p) raise(E_NOINTERFACE, kStageCreate);
  return p;
}

// Compares the identifiers byte for byte.
bool same(const OBJID& a, const OBJID& b) { return std::memcmp(&a, &b, sizeof(OBJID)) == 0; }

// Copies at most max units, keeps room for the terminator and zeroes the whole rest of the field,
// so no old content stays behind. With max 4 and a longer field, a six-unit text leaves four units
// and zeros; a null text gives an empty field.
template <size_t N>
void copyText(WCHAR (&field)[N], const char16_t* text, size_t max) {
  size_t i = 0;
  for (; text && text[i] && i < max && i + 1 < N; ++i) field[i] = text[i];
  for (; i < N; ++i) field[i] = 0;
}

// UTC minus local time in whole minutes, now.
ULONG timeBias() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // tm_gmtoff is in seconds east of UTC, hence the sign change: at UTC+3 it is 10800, which gives
  // -180, stored as 0xFFFFFF4C.
  return static_cast<ULONG>(static_cast<LONG>(-local.tm_gmtoff / 60));
}

// Joins the three interfaces into the single type that TUnknownT takes as its interface base.
struct ConverterInterfaces : IZeltDev_Converter, ICollectorStationaryCfg, IAgregateableObjectConfig {};

// What every converter shares: the interfaces, the binding to the online device object, the
// stationary configuration and the failure handling.
class CConverterBase : public TUnknownT<TUnknown, ConverterInterfaces> {
 public:
  explicit CConverterBase(IUnknown* outer) : TUnknownT(outer) {}

  // Each interface is its own base with its own pointer, so the casts pick the right one. A null
  // ppv and all other identifiers go to the base class.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IZeltDev_Converter) return ReturnInterface(static_cast<IZeltDev_Converter*>(this), ppv);
    if (ppv && riid == IID_ICollectorStationaryCfg)
      return ReturnInterface(static_cast<ICollectorStationaryCfg*>(this), ppv);
    if (ppv && riid == IID_IAgregateableObjectConfig)
      return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  // ---- IZeltDev_Converter: the steps every converter takes; the kinds give the conversion ----
  HRESULT Initialize(LCID locale, DWORD) override {
    std::lock_guard g(lock_);
    // Stored before the conversion starts, because the reference tables and the log texts are
    // asked for in this language.
    locale_ = locale;
    return guarded([&] { newConversion(); });
  }
  HRESULT Reset() override {
    // Differs from Initialize only in keeping the locale.
    std::lock_guard g(lock_);
    return guarded([&] { newConversion(); });
  }
  HRESULT Convert(ULONG count, const TZeltDevRequestRecord* records) override {
    std::lock_guard g(lock_);
    // The first error leaves the remaining records unread, but what earlier records added to the
    // result stays there.
    return guarded([&] {
      if (!readyToConvert()) raise(E_FAIL, kStageConversion);
      // A null array is accepted when count is 0; the call then does nothing beyond the readiness
      // check.
      if (count && !records) raise(E_INVALIDARG, kStageExternal);
      for (ULONG i = 0; i < count; ++i) {
        const TZeltDevRequestRecord& r = records[i];
        // A record without data becomes an empty block whatever size it states, so the readers'
        // length checks refuse it instead of reading through null.
        convertRecord(r, std::span<const BYTE>(r.data ? r.data : nullptr, r.data ? r.size : 0));
      }
    });
  }

  // Lets go of the held objects before the base class finishes; the derived classes drop their
  // results first and then call this.
  void FinalRelease() override {
    cfg_.reset();
    template_.reset();
    owner_.reset();
    container_.reset();
    TUnknownT::FinalRelease();
  }

  // ---- ICollectorStationaryCfg ----
  HRESULT SetStationaryCfg(REFGUID, IUnknown* config) override {
    std::lock_guard g(lock_);
    // The query goes into a local pointer, so a configuration object without the interface leaves
    // the former one in place. A null config clears it.
    qx::ComPtr<IZeltDev_StationaryCfg> c;
    if (config) {
      const HRESULT hr = config->QueryInterface(IID_IZeltDev_StationaryCfg, c.put_void());
      if (FAILED(hr)) return hr;
    }
    cfg_ = std::move(c);
    return S_OK;
  }

  // ---- IAgregateableObjectConfig ----
  HRESULT SetContainer(IObjectContainer* container) override {
    std::lock_guard g(lock_);
    container_ = qx::ComPtr<IObjectContainer>(container);
    // The container is already stored here, so it stays set even when the hook returns a failure.
    return onContainer();
  }
  HRESULT SetObject(IUnknownContainerObject* owner) override {
    std::lock_guard g(lock_);
    // bind works through the container, so SetContainer has to come first.
    if (!owner || !container_) return E_INVALIDARG;
    // Set before bind runs, because log reaches the event log through the owner and a failed
    // binding could not be recorded otherwise.
    owner_ = qx::ComPtr<IUnknownContainerObject>(owner);
    return guarded([&] { bind(); });
  }
  HRESULT SetReserved(IUnknown*) override { return S_OK; }

 protected:
  // A new conversion (Initialize, Reset); whether Convert may run; one record's stages.
  virtual void startConversion() = 0;
  // A false answer makes Convert fail with E_FAIL; an implementation may instead raise a more
  // exact code itself.
  virtual bool readyToConvert() const = 0;
  // Runs under the lock and inside guarded, so it may throw; doing so ends the whole Convert call.
  virtual void convertRecord(const TZeltDevRequestRecord& r, std::span<const BYTE> block) = 0;

  virtual HRESULT onContainer() { return S_OK; }
  // Called at the end of bind, when the channel lists have their final size and content.
  virtual void afterBind() {}

  // ---- failures ----

  template <class F>
  HRESULT guarded(F&& body) noexcept {
    // No exception may leave through the COM methods, so each kind is logged and answered with the
    // same code; the detailed code is found only in the event log.
    try {
      body();
      return S_OK;
    } catch (const Raised& e) {
      log(e);
      return SURVEYGATHER_E_CONVERSION;
    } catch (const std::bad_alloc&) {
      log(Raised{kKindError, E_OUTOFMEMORY, kStageExternal});
      return SURVEYGATHER_E_CONVERSION;
    } catch (...) {
      log(Raised{kKindError, E_UNEXPECTED, kStageExternal});
      return SURVEYGATHER_E_CONVERSION;
    }
  }
  // Records the trouble and returns, so the caller decides how to go on, usually with the next
  // channel.
  void warn(HRESULT hr, DWORD stage) { log(Raised{kKindWarning, hr, stage}); }
  void log(const Raised& e) noexcept {
    try {
      // Without a device object there is no event log to reach, and the failure shows only in the
      // return code.
      if (!owner_) return;
      qx::ComPtr<IWriteEventLog> events;
      if (FAILED(owner_->QueryObject(CLSID_EventLog, IID_IWriteEventLog, events.put_void())) || !events) return;
      BSTR text = nullptr;
      // Before Initialize has given a locale, the user's default language is used.
      const LANGID language = locale_ ? LANGIDFROMLCID(locale_) : zerr::UserDefaultLanguage();
      // A code without a text still gets its record, with an empty text; null is also harmless for
      // SysFreeString below.
      if (!reporter().FormatMessageText(e.hr, zerr::Inserts(), &text, language)) text = nullptr;
      qx::WStringHolder path;
      std::u16string where;
      // The path is optional: if it can't be found, the record is written with an empty one.
      if (container_ && SUCCEEDED(container_->GetPathToSubParent(&ownerId_, nullptr, nullptr, path.get())))
        where = path.text();
      events->Write(e.kind, e.stage, kCategory, text ? text : u"", where.c_str(), nullptr, e.hr, 0, nullptr);
      SysFreeString(text);
    } catch (...) {
    }
  }

  // ---- binding ----

  // Each read takes the device's channels as they are then: the device object keeps its
  // converters for as long as it lives, and the user may give a channel another point meanwhile.
  void newConversion() {
    // Binding comes first, because startConversion relies on the machine and the channel lists.
    // Without a device object the step is skipped and startConversion decides whether it can go
    // on.
    if (owner_) bind();
    startConversion();
  }

  // Reads everything the conversion needs from the device object: its identity, the machine above
  // it and the three channel lists. SetObject runs it once, and each new conversion runs it again.
  void bind() {
    qx::ObjInfoHolder info;
    check(owner_->GetObjectInfo(F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get()), kStageExternal);
    if (info->nCount < 1 || !info->aObjectId) raise(E_UNEXPECTED, kStageExternal);
    ownerId_ = info->aObjectId[0];
    if (info->aClassId) ownerClass_ = info->aClassId[0];
    OBJID source = INVALID_OBJID;
    // Counts as a link only if the source is valid and is not the object itself.
    isLink_ = container_->GetLinkSource(&ownerId_, &source, 0) == S_OK && qx::isValidObjid(source) &&
              !same(source, ownerId_);
    machine_ = INVALID_OBJID;
    // A device without a machine is not an error here; the identifier is set back to invalid in
    // case the failed search wrote to it.
    if (container_->FindSubParent(&ownerId_, &CLSID_MachineNode, nullptr, &machine_) != S_OK) machine_ = INVALID_OBJID;
    qx::ComPtr<IDataStorage> storage;
    check(owner_->QueryInterface(IID_IDataStorage, storage.put_void()), kStageQuery);
    qx::ComPtr<IOnLineDeviceTemplate> t;
    check(storage->GetDataTemplate(IID_IOnLineDeviceTemplate, t.put_void()), kStageExternal);
    if (!t) raise(E_NOINTERFACE, kStageExternal);
    // Copies the identifiers into a vector of our own; a null array gives an empty list whatever
    // the count says.
    auto list = [](OBJID* ids, ULONG n) { return std::vector<OBJID>(ids, ids ? ids + n : ids); };
    vibro_ = list(t->GetVibroChannels(), t->GetVibroCount());
    tacho_ = list(t->GetTachoChannels(), t->GetTachoCount());
    params_ = list(t->GetParamsChannels(), t->GetParamsCount());
    template_ = std::move(t);
    // Only a linked device can name points of its source, and without a machine there are no
    // points to look through.
    if (isLink_ && qx::isValidObjid(machine_)) remap();
    afterBind();
  }

  // Channel entries that name the source of a linked Point below the machine name that Point.
  void remap() {
    qx::ObjInfoHolder points;
    // With no points found the lists keep the identifiers they have.
    if (container_->FindSubChildren(&machine_, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, points.get()) != S_OK)
      return;
    // An entry is replaced at most once. If it names A, and B is a link to A, it becomes B; a
    // later point C that links to B must not turn it into C.
    std::vector<bool> doneV(vibro_.size()), doneT(tacho_.size()), doneP(params_.size());
    for (DWORD i = 0; i < points->nCount; ++i) {
      const OBJID& p = points->aObjectId[i];
      OBJID source = INVALID_OBJID;
      if (container_->GetLinkSource(&p, &source, 0) != S_OK || !qx::isValidObjid(source) || same(source, p)) continue;
      auto apply = [&](std::vector<OBJID>& l, std::vector<bool>& done) {
        // The loop does not stop at the first match, so a source named by several entries is
        // replaced in all of them.
        for (size_t k = 0; k < l.size(); ++k)
          if (!done[k] && qx::isValidObjid(l[k]) && same(l[k], source)) {
            l[k] = p;
            done[k] = true;
          }
      };
      apply(vibro_, doneV);
      apply(tacho_, doneT);
      apply(params_, doneP);
    }
  }

  // Opens the object and fetches one of its templates, never returning null. A failed open is
  // reported with the caller's openFailure, which says what is missing, while a failure to get the
  // template keeps its own code.
  template <class I>
  qx::ComPtr<I> openTemplate(const OBJID& id, REFIID iid, HRESULT openFailure, DWORD stage) {
    qx::ComPtr<IDataStorage> storage;
    if (FAILED(container_->OpenObject(&id, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage)
      raise(openFailure, stage);
    qx::ComPtr<I> t;
    check(storage->GetDataTemplate(iid, t.put_void()), stage);
    if (!t) raise(E_NOINTERFACE, stage);
    return t;
  }

  // Takes the first child of the class and ignores further ones. Having none is raised as the
  // caller's missing code, which parameterStage catches to turn it into a warning.
  OBJID firstChild(const OBJID& point, const GUID& clsid, HRESULT missing) {
    qx::ObjInfoHolder found;
    if (container_->FindSubChildren(&point, &clsid, nullptr, 0, F_OBJINFO_OBJID, found.get()) != S_OK ||
        found->nCount < 1 || !found->aObjectId)
      throw Raised{kKindError, missing, kStageConversion};
    return found->aObjectId[0];
  }

  // Stages ask for the pointer anew instead of keeping it, since SetStationaryCfg may replace the
  // configuration between calls. No configuration and one without data are the same error.
  const BYTE* config() {
    if (!cfg_) raise(SURVEYGATHER_E_NO_DEVICE_CFG, kStageConversion);
    const BYTE* c = cfg_->GetData();
    if (!c) raise(SURVEYGATHER_E_NO_DEVICE_CFG, kStageConversion);
    return c;
  }

  // Recursive, so a call that comes back on the same thread while a method is running does not
  // block itself.
  std::recursive_mutex lock_;  // one caller at a time; guards everything below
  // 0 means that no locale was given, and the user's default language is used.
  LCID locale_ = 0;
  qx::ComPtr<IObjectContainer> container_;
  qx::ComPtr<IUnknownContainerObject> owner_;
  // Set by bind; log also uses it for the device's path.
  OBJID ownerId_ = INVALID_OBJID;
  GUID ownerClass_{};
  OBJID machine_ = INVALID_OBJID;
  bool isLink_ = false;
  qx::ComPtr<IOnLineDeviceTemplate> template_;
  // Entry k belongs to channel k + 1. An invalid identifier marks a channel without a point, and
  // it keeps its place so that the numbering holds.
  std::vector<OBJID> vibro_, tacho_, params_;
  // The source of config(); null until SetStationaryCfg and after it is given null.
  qx::ComPtr<IZeltDev_StationaryCfg> cfg_;
};

// Builds the inspection set in two parts: buildSet makes the header and the machine with an empty
// point array, and the stages append a point for each measured item. Having set_ is what counts as
// having an inspection under way.
class CInspectionConverter : public CConverterBase {
 public:
  CInspectionConverter(IUnknown* outer, const Model& model, bool trend)
      : CConverterBase(outer), model_(model), trend_(trend) {}

  void FinalRelease() override {
    // Drops this class's objects while the container and the other base members are still held.
    dropBuilder();
    CConverterBase::FinalRelease();
  }

  // ---- conversion steps (Initialize, Reset and Convert are the base's) ----
  // A device outside every machine (under a machine shop, not yet placed) has nothing to build
  // an inspection for: the set-up of its connection passes without a record, and the records of
  // a read are refused as the missing node they are.
  void startConversion() override {
    started_ = true;
    if (!qx::isValidObjid(machine_)) {
      dropBuilder();
      return;
    }
    newBuilder();
  }
  bool readyToConvert() const override {
    // Separates a device without a machine, which gets its own code, from a converter that was
    // never started, which gets the plain failure of Convert.
    if (!set_ && started_ && !qx::isValidObjid(machine_)) raise(SURVEYGATHER_E_NO_NODE, kStagePreparing);
    return bool(set_);
  }
  void convertRecord(const TZeltDevRequestRecord& r, std::span<const BYTE> block) override {
    // The flags are tested one by one, so a record with several of them runs several stages on the
    // same block. A trend conversion passes over parameter blocks.
    if (r.flags & ZELTDEV_RECORD_WAVE) waveStage(r.channel & 0xFF, block);
    if (r.flags & ZELTDEV_RECORD_MARKS) markStage(block);
    if ((r.flags & ZELTDEV_RECORD_PARAMS) && !trend_) parameterStage(block);
  }
  // Finishes the waveforms by giving them the tacho marks and returns the set. The marks are
  // attached only here because their record may come before or after the waveform records. The
  // builder is kept, so the method can be called again.
  HRESULT GetResult(ULONG, const TZeltDevRequestRecord*, IUnknown** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    std::lock_guard g(lock_);
    return guarded([&] {
      if (!set_ && started_ && !qx::isValidObjid(machine_)) raise(SURVEYGATHER_E_NO_NODE, kStagePreparing);
      if (!set_) raise(E_FAIL, kStageConversion);
      if (sync_) {
        for (LONG index : pointIndex_) {
          // Channels without a waveform still have -1; the upper bound keeps a stale index from
          // reading past the array.
          if (index < 0 || static_cast<ULONG>(index) >= points_->GetCount()) continue;
          IUnknown* item = points_->GetBuffer()[index].Item;
          qx::ComPtr<IInspWave2> wave;
          if (!item || FAILED(item->QueryInterface(IID_IInspWave2, wave.put_void())) || !wave) {
            warn(E_NOINTERFACE, kStageConversion);
            continue;
          }
          TInspWave2_struct* w = wave->GetData();
          // Sync is a bare pointer that owns a reference, so the former one is released first. On
          // a repeated call that is the same array, which sync_ keeps alive between the Release
          // and the AddRef.
          if (w->Sync) w->Sync->Release();
          w->Sync = sync_.get();
          w->Sync->AddRef();
        }
      }
      check(set_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(result)), kStageQuery);
    });
  }

 private:
  // Makes the index table as long as the channel list, with -1 for no waveform yet.
  void afterBind() override { pointIndex_.assign(vibro_.size(), -1); }

  // ---- the inspection builder ----

  void dropBuilder() {
    // Returns to the state without an inspection. The index table is refilled and not cleared,
    // because waveStage writes into it by channel number.
    sync_.reset();
    marksTaken_ = false;
    points_.reset();
    set_.reset();
    setRec_ = nullptr;
    units_.reset();
    directions_.reset();
    rotationUnits_.reset();
    std::fill(pointIndex_.begin(), pointIndex_.end(), -1);
  }

  // The node number: the number of its code text (qxdatcls/textcode.h); a code that is no number
  // names no node of a set.
  static ULONG nodeNumber(const char16_t* code) {
    ULONG n = 0;
    // The detailed failure is replaced by one code that says what it means for the set.
    if (FAILED(qx::textCodeNumber(code, &n))) raise(SURVEYGATHER_E_NO_NODE_ID, kStagePreparing);
    return n;
  }

  // A reference table; the tables asked for here are id, description, abbreviation and symbol.
  qx::ComPtr<IODRefDataDescShortSymbol> refTable(IQueryRefData* refData, REFGUID kind, IUnknown* filter) {
    qx::ComPtr<IODRefDataDescShortSymbol> table;
    const LANGID language = locale_ ? LANGIDFROMLCID(locale_) : zerr::UserDefaultLanguage();
    // With a filter the table holds only the units of the group given in it; without one, the
    // filter pointer is null.
    check(refData->QueryRefData(language, filter ? 1u : 0xFFFFFFFFu, filter, kind, table.put_void()),
          kStagePreparing);
    if (!table) raise(E_NOINTERFACE, kStagePreparing);
    return table;
  }

  // A builder that failed half-way is dropped: the records that follow find no inspection.
  void newBuilder() {
    // buildSet assigns set_ near its start, so without this a failure further on would leave
    // readyToConvert true with a set lacking its machine. The exception goes on to guarded, which
    // logs it.
    try {
      buildSet();
    } catch (...) {
      dropBuilder();
      throw;
    }
  }

  void buildSet() {
    // Starts from nothing, so a Reset never adds to the former result.
    dropBuilder();
    if (!container_) raise(E_INVALIDARG, kStageExternal);
    set_ = create<IInspection2Data>(CLSID_CInspection2);
    // The record belongs to the set and is filled in place through this pointer.
    check(set_->GetData(&setRec_), kStagePreparing);
    if (!setRec_) raise(E_POINTER, kStagePreparing);
    qx::ComPtr<IObjectContainerGlobals> globals;
    check(container_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), kStageQuery);
    qx::ComPtr<IQueryRefData> refData;
    check(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void()), kStagePreparing);
    if (!refData) raise(E_NOINTERFACE, kStagePreparing);
    units_ = refTable(refData.get(), REFDATA_UNIT_TYPES, nullptr);
    directions_ = refTable(refData.get(), REFDATA_DIRECTION_TYPES, nullptr);
    auto group = create<IIntArray>(CLSID_IntArray);
    check(group->Add(13), kStagePreparing);  // EN_UNIT_GROUP_Frequency
    rotationUnits_ = refTable(refData.get(), REFDATA_UNIT_TYPES, group.get());

    // The set header.
    if (!qx::isValidObjid(machine_)) raise(SURVEYGATHER_E_NO_NODE, kStagePreparing);
    OBJID segment = INVALID_OBJID, plant = INVALID_OBJID, station = INVALID_OBJID;
    // The search goes up from the machine to the segment, and from there to the plant and the
    // station. Segment and plant are required, the station is optional.
    if (container_->FindSubParent(&machine_, &CLSID_SegmentNode, nullptr, &segment) != S_OK)
      raise(SURVEYGATHER_E_NO_NODE, kStagePreparing);
    if (container_->FindSubParent(&segment, &CLSID_PlantNode, nullptr, &plant) != S_OK)
      raise(SURVEYGATHER_E_NO_NODE, kStagePreparing);
    const bool hasStation = container_->FindSubParent(&segment, &CLSID_StationNode, nullptr, &station) == S_OK;
    auto p = openTemplate<IStructTemplate>(plant, IID_IStructTemplate, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
                                           kStagePreparing);
    auto s = openTemplate<IStructTemplate>(segment, IID_IStructTemplate, SURVEYGATHER_E_NO_NODE, kStagePreparing);
    // The header's names are one level off from the container's: the plant node fills the company
    // fields, the station the plant fields and the segment the shop fields.
    setRec_->CompanyID = nodeNumber(p->GetTextCode());
    copyText(setRec_->CompanyName, p->GetName(), 254);
    if (hasStation) {
      auto st = openTemplate<IStructTemplate>(station, IID_IStructTemplate, SURVEYGATHER_E_NO_NODE, kStagePreparing);
      setRec_->PlantID = nodeNumber(st->GetTextCode());
      copyText(setRec_->PlantName, st->GetName(), 254);
    } else {
      // Without a station the plant fields repeat the company's number and name, so they are not
      // left empty.
      setRec_->PlantID = setRec_->CompanyID;
      copyText(setRec_->PlantName, p->GetName(), 254);
    }
    setRec_->ShopID = nodeNumber(s->GetTextCode());
    copyText(setRec_->ShopName, s->GetName(), 254);
    setRec_->CodePage = kAnsiCodePage;
    setRec_->bias = timeBias();

    // The machine record.
    auto m = openTemplate<IStructTemplate>(machine_, IID_IStructTemplate, SURVEYGATHER_E_NO_NODE, kStagePreparing);
    auto machines = create<IInspMachineArray>(CLSID_CInspMachineArray);
    // Zeroed first, so that fields not set below hold 0 and null.
    TInspMachine_struct rec{};
    rec.MachineID = static_cast<USHORT>(nodeNumber(m->GetTextCode()));
    rec.WaveCodeMax = 0xFFFF;
    rec.SpectrumCodeMax = 0xFFFF;
    // One reading of the clock serves the whole set: the machine's start and stop here and later
    // each point record.
    GetSystemTimeAsFileTime(&time_);
    rec.StartTimeLocal = time_;
    rec.StopTimeLocal = time_;
    copyText(rec.Name, m->GetName(), 254);
    auto status = create<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS);
    auto connection = create<IEN_DEVICE_CONNECTION_STATUS>(CLSID_EN_DEVICE_CONNECTION_STATUS);
    auto regime = create<IEN_MACHINE_REGIME_TYPES>(CLSID_EN_MACHINE_REGIME_TYPES);
    check(status->SetValue(0), kStagePreparing);
    check(connection->OLE_SetValue(1), kStagePreparing);
    check(regime->OLE_SetValue(0), kStagePreparing);
    // Added to the machine while still empty; the stages fill it afterwards through points_.
    points_ = create<IInspPointArray>(CLSID_CInspPointArray);
    // detach hands the references to the plain record, which does not release them by itself.
    rec.InspectionStatus = status.detach();
    rec.ConnectionStatus = connection.detach();
    rec.regime = regime.detach();
    rec.Points = points_.get();
    // The record needs a reference of its own, because points_ goes on using the same array.
    rec.Points->AddRef();
    const HRESULT added = machines->Add(&rec);
    if (FAILED(added)) {
      // Add did not take the record, so its four references are given back by hand before raising.
      rec.InspectionStatus->Release();
      rec.ConnectionStatus->Release();
      rec.regime->Release();
      rec.Points->Release();
      raise(added, kStagePreparing);
    }
    // The header takes over the reference to the machine array.
    setRec_->Machines = machines.detach();
  }

  // ---- point records ----

  TInspPoint_struct pointRecord(const OBJID& point) {
    TInspPoint_struct rec{};
    // The number comes from one template of the point, the direction and the text code from
    // another; if either can't be opened, the record is refused.
    auto link = openTemplate<IPtLinkTemplate>(point, IID_IPtLinkTemplate, SURVEYGATHER_E_NO_NODE, kStageConversion);
    rec.PointNum = static_cast<USHORT>(link->GetPtr()->point_number);
    auto settings = openTemplate<IPointTemplate>(point, IID_IPointTemplate, SURVEYGATHER_E_NO_NODE, kStageConversion);
    rec.DirCode = static_cast<ULONG>(settings->GetPtr()->direction_type_id);
    const char16_t* code = settings->GetTextCode();
    if (!code) raise(SURVEYGATHER_E_NODE_CONFIG, kStageConversion);
    copyText(rec.Abbrev, code, 15);
    if (directions_) {
      const ULONG row = directions_->FindId(static_cast<LONG>(rec.DirCode));
      // FindId answers with a row, and one at or past the count means not found. The direction's
      // short text then stays empty, which is no error.
      if (row < directions_->GetCount()) copyText(rec.Dir, directions_->GetShort(row), 4);
    }
    rec.Time = time_;
    return rec;
  }

  // Appends the record holding item (one reference taken); its index.
  LONG append(TInspPoint_struct rec, IUnknown* item) {
    // The reference for the record is taken before Add and given back if Add fails, so the count
    // is right either way. rec is a copy, so the caller's record keeps a null Item.
    rec.Item = item;
    item->AddRef();
    const HRESULT hr = points_->Add(&rec);
    if (FAILED(hr)) {
      item->Release();
      raise(hr, kStageConversion);
    }
    // The new record is the last one, so its index is the count minus 1.
    return static_cast<LONG>(points_->GetCount()) - 1;
  }

  // ---- stages ----

  void waveStage(uint32_t c, std::span<const BYTE> block) {
    // Channel numbers start at 1, so 0 is refused before it can wrap in c - 1.
    if (c == 0 || c > vibro_.size()) raise(SURVEYGATHER_E_CHANNEL, kStageConversion);
    const OBJID& point = vibro_[c - 1];
    // A channel without a point is passed over quietly, even before the configuration is asked
    // for.
    if (!qx::isValidObjid(point)) return;
    const BYTE* cfg = config();
    // Channel 3 is bit 2 of the mask. A waveform of a channel that is not configured means the
    // block and the configuration do not belong together, so it is an error.
    if (!(qx::getU32(cfg + zeltcfg::kVibroMask) >> (c - 1) & 1)) raise(SURVEYGATHER_E_NOT_CONFIGURED, kStageConversion);
    WaveBlock w;
    check(readWave(block, &w), kStageConversion);
    TInspPoint_struct rec = pointRecord(point);
    const OBJID waveNode = firstChild(point, CLSID_RetentionWave, SURVEYGATHER_E_NO_WAVE);
    auto t = openTemplate<IWaveTemplate>(waveNode, IID_IWaveTemplate, SURVEYGATHER_E_NO_WAVE, kStageConversion);
    const WAVEREC_tag* wt = t->GetPtr();
    auto wave = create<IInspWave2>(CLSID_CInspWave2);
    TInspWave2_struct* d = wave->GetData();
    // The unit in the configuration goes first; -1 there means none, and the waveform template's
    // unit is used.
    const LONG unit = static_cast<LONG>(qx::getU32(cfg + zeltcfg::channelBlock(c) + zeltcfg::kChannelUnit));
    d->UnitTypeCode = static_cast<ULONG>(unit != -1 ? unit : wt->unit_type_id);
    d->HighFreqSetting = wt->high_frequency;
    d->HighFreq = wt->high_frequency_system;
    d->SamplesSetting = static_cast<ULONG>(wt->samples);
    d->Samples = static_cast<ULONG>(wt->samples_system);
    d->AverageType = static_cast<ULONG>(wt->average_type_id);
    d->AverageNumber = static_cast<USHORT>(wt->average_number);
    d->AverageAttenuation = wt->average_attenuation;
    d->AverageSyncType = static_cast<ULONG>(wt->average_sync_type_id);
    // The block carries the scale as the bits of a float. The samples stay raw words, and the
    // reader of the record applies scale and offset.
    d->Scale = bitsToFloat(w.scale);
    d->Offset = 0;
    // The view in w points into the caller's block, so the samples are copied into an array of
    // their own; the record takes over its reference.
    IWordArray* samples = nullptr;
    check(copySamples(w, &samples), kStageCreate);
    d->Values = samples;
    // Done last, so a failure above leaves no half-filled point in the set. The index is how
    // GetResult finds this waveform again.
    pointIndex_[c - 1] = append(rec, wave.get());
  }

  void markStage(std::span<const BYTE> block) {
    // Only the first marks record of a conversion counts. The flag is set before reading, so a
    // failed one is not tried again either.
    if (marksTaken_) return;
    marksTaken_ = true;
    sync_ = create<IInspSyncArray>(CLSID_CInspSyncArray);
    WaveBlock w;
    std::vector<MarkBlock> marks;
    // The block has an entry for each tacho channel, with a point or not, so marks[t] always
    // belongs to tacho_[t].
    check(readMarks(block, tacho_.size(), &w, &marks), kStageConversion);
    for (size_t t = 0; t < tacho_.size(); ++t) {
      if (!qx::isValidObjid(tacho_[t])) continue;
      USHORT number = 0;
      // A tacho point that can't be opened costs only its own marks: a warning is written and the
      // next channel is taken.
      try {
        auto link =
            openTemplate<IPtLinkTemplate>(tacho_[t], IID_IPtLinkTemplate, SURVEYGATHER_E_NO_NODE, kStageConversion);
        number = static_cast<USHORT>(link->GetPtr()->point_number);
      } catch (const Raised& e) {
        warn(e.hr, e.stage);
        continue;
      }
      auto positions = create<IIntArray>(CLSID_IntArray);
      check(positions->Alloc(marks[t].count), kStageConversion);
      if (marks[t].count) std::memcpy(positions->Ary(), marks[t].positions, 4 * static_cast<size_t>(marks[t].count));
      TInspSyncWave2_struct rec{};
      rec.PointNum = number;
      // The channel number, counted over all tacho channels: with points on channels 1 and 3 the
      // identifiers are 1 and 3.
      rec.SyncID = static_cast<USHORT>(t + 1);
      rec.Resolution = marks[t].resolution;
      // The array's reference moves into the record; if Add fails it has to be released by hand.
      rec.Numbers = positions.detach();  // the record keeps it
      const HRESULT hr = sync_->Add(&rec);
      if (FAILED(hr)) {
        rec.Numbers->Release();
        raise(hr, kStageConversion);
      }
    }
  }

  void parameterStage(std::span<const BYTE> block) {
    const BYTE* cfg = config();
    // Gets exactly one entry per tacho channel, 0 for one without a point, so that the band values
    // can look up their tacho by channel number.
    std::vector<USHORT> tachoNumbers;
    uint32_t tachoBound = 0;
    for (uint32_t t = 0; t < tacho_.size(); ++t) {
      if (!qx::isValidObjid(tacho_[t])) {
        tachoNumbers.push_back(0);
        continue;
      }
      // The bound keeps the shift within the 32 bits of the mask.
      if (t < 32) tachoBound |= 1u << t;
      LONG unit = tachoUnit(cfg, t);
      TInspPoint_struct rec = pointRecord(tacho_[t]);
      // Pushed before the steps below that may skip the channel; otherwise the later entries would
      // move up and the bands would name the wrong tacho.
      tachoNumbers.push_back(rec.PointNum);
      OBJID param;
      // A tacho without a Parameter object gives no speed, but its number and its bit in
      // tachoBound stay valid for the bands.
      try {
        param = firstChild(tacho_[t], CLSID_RetentionParam, SURVEYGATHER_E_NO_ROTATION);
      } catch (const Raised& e) {
        warn(e.hr, e.stage);
        continue;
      }
      auto pt = openTemplate<IParamTemplate>(param, IID_IParamTemplate, SURVEYGATHER_E_NO_ROTATION, kStageConversion);
      if (unit == -1) unit = pt->GetPtr()->unit_type_id;
      // Only units of the frequency group are accepted for a rotation speed; a row at or past the
      // count means the unit is not in the table.
      if (!rotationUnits_ || rotationUnits_->FindId(unit) >= rotationUnits_->GetCount())
        raise(SURVEYGATHER_E_NO_ROTATION, kStageConversion);
      // The speeds are 4-byte values in channel order, so the third channel's is 8 bytes after the
      // first.
      const size_t at = kRotationAt + 4 * t;
      if (at + 4 > block.size()) raise(SURVEYGATHER_E_TOO_MANY_SAMPLES, kStageConversion);
      const uint32_t value = qx::getU32(block.data() + at);
      // A speed that was not measured is a warning and gives no point, so the set holds no
      // invented value.
      if (!isMeasured(value)) {
        warn(SURVEYGATHER_E_NOT_MEASURED, kStageConversion);
        continue;
      }
      auto p = create<IInspParam>(CLSID_CInspParam);
      p->GetData()->UnitTypeCode = static_cast<ULONG>(unit);
      p->GetData()->Value = bitsToFloat(value);
      // A speed that can't be added is only a warning, unlike a band value below, where the same
      // failure ends the call.
      try {
        append(rec, p.get());
      } catch (const Raised& e) {
        warn(e.hr, e.stage);
      }
    }

    // Tells readBandValues which channels have a point; the others are passed over there, so
    // pointRecord below gets valid identifiers.
    uint32_t vibroBound = 0;
    for (size_t c = 0; c < vibro_.size() && c < 32; ++c)
      if (qx::isValidObjid(vibro_[c])) vibroBound |= 1u << c;
    std::vector<BandValue> values;
    // The values are collected completely before the first is added, so a block that is too short
    // adds no band points. Speeds added above stay in the set.
    check(readBandValues(cfg, block, model_, static_cast<uint32_t>(vibro_.size()), vibroBound, tachoBound, &values),
          kStageConversion);
    for (const BandValue& v : values) {
      TInspPoint_struct rec = pointRecord(vibro_[v.channel - 1]);
      auto band = create<IInspBand>(CLSID_CInspBand);
      TInspBand_struct* b = band->GetData();
      b->UnitTypeCode = static_cast<ULONG>(v.unit);
      b->ValueType = v.def.id;
      b->FreqType = v.def.f60;
      // v.tacho is set only for bands tied to a tacho, and readBandValues has checked it against
      // tachoBound, so the index lies within tachoNumbers.
      b->TachoPointNum = v.tacho ? tachoNumbers[v.tacho - 1] : 0;
      b->Fc = bitsToFloat(v.def.order);
      b->BandType = v.def.freqType;
      b->Flow = bitsToFloat(v.def.f76);
      b->Fhigh = bitsToFloat(v.def.f80);
      b->Value = bitsToFloat(v.value);
      // The phase becomes an object of its own with its unit; without one the pointer in the band
      // is left as it was created.
      if (v.hasPhase) {
        auto phase = create<IInspPhase>(CLSID_CInspPhase);
        auto unit = create<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
        check(unit->OLE_SetValue(502), kStageConversion);  // EN_UNIT_TYPE_deg
        phase->GetData()->Unit = unit.detach();
        phase->GetData()->Value = bitsToFloat(v.phase);
        b->Phase = phase.detach();
      }
      append(rec, band.get());
    }
  }

  static constexpr ULONG kAnsiCodePage = 1251;

  // Kept as a reference: the models are template arguments of CConverter and so live as long as
  // the program.
  const Model& model_;
  // Makes convertRecord leave out the parameter stage.
  const bool trend_;
  bool started_ = false;  // Initialize or Reset has run
  // The builder.
  qx::ComPtr<IInspection2Data> set_;
  // Points into set_ and owns nothing, so it is cleared whenever the set is dropped.
  TInspection2_struct* setRec_ = nullptr;
  // The same array that the machine record in the set refers to.
  qx::ComPtr<IInspPointArray> points_;
  FILETIME time_{0, 0};
  qx::ComPtr<IODRefDataDescShortSymbol> units_;
  qx::ComPtr<IODRefDataDescShortSymbol> directions_;
  qx::ComPtr<IODRefDataDescShortSymbol> rotationUnits_;
  // By vibration channel: the index in points_ of its latest waveform, or -1.
  std::vector<LONG> pointIndex_;
  // Kept apart until GetResult puts a reference to it into each waveform.
  qx::ComPtr<IInspSyncArray> sync_;
  bool marksTaken_ = false;
};


// ---- The orbit converter ----

// The blocks of an orbit read become one orbit object: the waveforms of two channels, the tacho
// marks and the rotation speeds in Hz.
class COrbitConverter final : public CConverterBase {
 public:
  explicit COrbitConverter(IUnknown* outer) : CConverterBase(outer) {}

  void FinalRelease() override {
    // Releases the orbit's parts before the base class lets go of the container.
    drop();
    unitsDiff_.reset();
    CConverterBase::FinalRelease();
  }

  // ---- conversion steps (Initialize, Reset and Convert are the base's) ----
  void startConversion() override { reset(); }
  // reset creates runSpeeds_ as its last step, so having it proves that the whole reset went
  // through.
  bool readyToConvert() const override { return bool(runSpeeds_); }
  void convertRecord(const TZeltDevRequestRecord& r, std::span<const BYTE> block) override {
    if (r.flags & ZELTDEV_RECORD_WAVE) waveStage(r.channel & 0xFF, block);
    if (r.flags & ZELTDEV_RECORD_MARKS) markStage(block);
    if (r.flags & ZELTDEV_RECORD_PARAMS) runSpeedStage(block);
  }
  HRESULT GetResult(ULONG, const TZeltDevRequestRecord*, IUnknown** result) override {
    if (!result) return E_INVALIDARG;
    *result = nullptr;
    std::lock_guard g(lock_);
    // Refused before guarded, so a missing configuration is answered with a plain code and no
    // event record.
    if (!cfg_ || !cfg_->GetData()) return E_INVALIDARG;
    return guarded([&] {
      if (!runSpeeds_) raise(E_FAIL, kStageConversion);
      build(result);
    });
  }

 private:
  // One waveform of the orbit, with its samples copied out of the record's block.
  struct Slot {
    bool filled = false;
    uint32_t channel = 0;
    // The factor for the raw samples, already converted to the container's unit system.
    float scale = 0;
    std::vector<USHORT> samples;
  };

  // The unit system of the container: its setting and the convertibility object.
  HRESULT onContainer() override {
    // Goes back to the defaults first, so nothing of a former container stays if a step below
    // fails.
    unitsDiff_.reset();
    system_ = 1;
    if (!container_) return S_OK;
    qx::ComPtr<IObjectContainerGlobals> globals;
    HRESULT hr = container_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IQX_SystemOfUnits> units;
    hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, units.put_void());
    if (FAILED(hr) || !units) return FAILED(hr) ? hr : E_NOINTERFACE;
    LONG system = 1;
    // If the setting can't be read, system 1 stays, in which waveStage converts nothing.
    if (SUCCEEDED(units->GetCurrentSystem(&system))) system_ = system;
    return units->GetUnitsDiff(IID_IZeltDict_SystemOfUnitsDiff, unitsDiff_.put_void());
  }

  void drop() {
    slots_[0] = Slot{};
    slots_[1] = Slot{};
    turn_ = 0;
    sync_.clear();
    marksTaken_ = false;
    runSpeeds_.reset();
    rotationUnits_.reset();
    unit_ = 0;
  }
  void reset() {
    drop();
    // bind sets the template, so an orbit can't be started before the device object has been
    // given.
    if (!template_) raise(E_INVALIDARG, kStageExternal);
    runSpeeds_ = create<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  }

  // value in unit `from` as a value in unit `to` (a sample scale, a rotation speed), by the
  // library's one path for values and speeds.
  static float convertValue(float value, LONG from, LONG to) {
    float converted = value;
    check(qx::dao::ZeltMath::installed().ConvertValues(&converted, 1, from, to), kStageConversion);
    return converted;
  }

  // Waveform records alternate between the two slots; only a record that passed its checks
  // takes its turn.
  void waveStage(uint32_t c, std::span<const BYTE> block) {
    // Channel numbers count from 1 and the lists from 0.
    if (c == 0 || c > vibro_.size()) raise(SURVEYGATHER_E_CHANNEL, kStageConversion);
    if (!qx::isValidObjid(vibro_[c - 1])) return;
    const BYTE* cfg = config();
    if (!(qx::getU32(cfg + zeltcfg::kVibroMask) >> (c - 1) & 1)) raise(SURVEYGATHER_E_NOT_CONFIGURED, kStageConversion);
    WaveBlock w;
    check(readWave(block, &w), kStageConversion);
    Slot& slot = slots_[turn_];
    // Once both slots are filled, further waveforms are dropped. With channels 1, 2 and 5, the
    // first two take slots 0 and 1; the third finds slot 0 filled, passes the turn on and stores
    // nothing.
    if (slot.filled) {
      turn_ ^= 1;
      return;
    }
    LONG unit = static_cast<LONG>(qx::getU32(cfg + zeltcfg::channelBlock(c) + zeltcfg::kChannelUnit));
    float scale = bitsToFloat(w.scale);
    if (system_ != 1) {
      if (!unitsDiff_) raise(E_POINTER, kStageConversion);
      qx::ComPtr<IDispatch> list;
      check(unitsDiff_->ListOfConvertableUnits(static_cast<EN_UNIT_TYPES_tag>(unit), list.put()), kStageConversion);
      qx::ComPtr<IIntArray> units;
      if (!list || FAILED(list->QueryInterface(IID_IIntArray, units.put_void())) || !units)
        raise(E_NOINTERFACE, kStageQuery);
      // The first unit in the list is the target. Converting the scale is enough, as the samples
      // are raw factors of it with offset 0; an empty list leaves scale and unit as they are.
      if (units->GetCount() > 0 && units->Ary()) {
        const LONG to = static_cast<LONG>(units->Ary()[0]);
        scale = convertValue(scale, unit, to);
        unit = to;
      }
    }
    // Built aside and moved in at the end, so running out of memory leaves the slot empty and the
    // turn unchanged.
    Slot filled;
    filled.channel = c;
    filled.scale = scale;
    filled.samples.resize(w.count);
    if (w.count) std::memcpy(filled.samples.data(), w.samples, 2 * static_cast<size_t>(w.count));
    filled.filled = true;
    slot = std::move(filled);
    turn_ ^= 1;
    // The orbit has a single unit for both waveforms: that of the last one stored.
    unit_ = unit;
  }

  void markStage(std::span<const BYTE> block) {
    // As with the inspection, only the first marks record of a conversion is read.
    if (marksTaken_) return;
    marksTaken_ = true;
    WaveBlock w;
    std::vector<MarkBlock> marks;
    check(readMarks(block, tacho_.size(), &w, &marks), kStageConversion);
    // Counts only tacho channels with a point, unlike SyncID of the inspection: with points on
    // channels 1 and 3 the numbers are 1 and 2. marks is still indexed by t, as the block has
    // entries for all channels.
    LONG r = 0;
    for (size_t t = 0; t < tacho_.size(); ++t) {
      if (!qx::isValidObjid(tacho_[t])) continue;
      // The map makes an empty pointer for a new key, and the object is created on the next line.
      qx::ComPtr<IZeltDict_SynhroWave_Data>& wave = sync_[r];
      if (!wave) wave = create<IZeltDict_SynhroWave_Data>(CLSID_SyncroWave_Data);
      check(wave->put_TachoNum(r + 1), kStageConversion);
      check(wave->put_Resolution(static_cast<LONG>(marks[t].resolution)), kStageConversion);
      auto positions = create<IIntArray>(CLSID_IntArray);
      check(positions->Alloc(marks[t].count), kStageConversion);
      if (marks[t].count) std::memcpy(positions->Ary(), marks[t].positions, 4 * static_cast<size_t>(marks[t].count));
      auto val = positions.query<IOLEIntArray>();
      if (!val) raise(E_NOINTERFACE, kStageQuery);
      check(wave->put_Val(val.get()), kStageConversion);
      ++r;
    }
  }

  void runSpeedStage(std::span<const BYTE> block) {
    const BYTE* cfg = config();
    for (uint32_t t = 0; t < tacho_.size(); ++t) {
      if (!qx::isValidObjid(tacho_[t])) continue;
      qx::ObjInfoHolder found;
      if (container_->FindSubChildren(&tacho_[t], &CLSID_RetentionParam, nullptr, 0, F_OBJINFO_OBJID, found.get()) !=
              S_OK ||
          found->nCount < 1 || !found->aObjectId)
        continue;  // no Parameter object: no run speed
      const OBJID param = found->aObjectId[0];
      LONG unit = tachoUnit(cfg, t);
      // The configuration's unit goes first, and the Parameter object is opened for its own only
      // if there is none.
      if (unit == -1)
        unit = openTemplate<IParamTemplate>(param, IID_IParamTemplate, SURVEYGATHER_E_NO_ROTATION, kStageConversion)
                   ->GetPtr()
                   ->unit_type_id;
      // The unit must be one of the frequency group before any conversion to Hz is tried.
      if (!rotationUnits().get() || rotationUnits()->FindId(unit) >= rotationUnits()->GetCount())
        raise(SURVEYGATHER_E_NO_ROTATION, kStageConversion);
      const size_t at = kRotationAt + 4 * t;
      if (at + 4 > block.size()) raise(SURVEYGATHER_E_TOO_MANY_SAMPLES, kStageConversion);
      const uint32_t raw = qx::getU32(block.data() + at);
      if (!isMeasured(raw)) {
        // The speed is left out with a warning and the other tacho channels are still read.
        warn(SURVEYGATHER_E_NOT_MEASURED, kStageConversion);
        continue;
      }
      float value = bitsToFloat(raw);
      if (unit != EN_UNIT_TYPE_Hz) {
        const auto from = static_cast<EN_UNIT_TYPES_tag>(unit);
        // Of the units the reference data group with Hz, only those the library converts (°/s and
        // rps it does not).
        if (!unitsDiff_ || unitsDiff_->IsUnitsConvertable(from, EN_UNIT_TYPE_Hz) != S_OK ||
            !qxmath::UnitValueIsConvertible(unit, EN_UNIT_TYPE_Hz))
          raise(SURVEYGATHER_E_NO_ROTATION, kStageConversion);
        value = convertValue(value, unit, EN_UNIT_TYPE_Hz);
      }
      // The value is in Hz by now, so the properties handed on with it have their unit set to Hz,
      // whatever the Parameter object says.
      auto props = openTemplate<IZeltDict_ParamProp>(param, IID_IZeltDict_ParamProp, SURVEYGATHER_E_NO_ROTATION,
                                                     kStageConversion);
      auto hz = create<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
      check(hz->OLE_SetValue(EN_UNIT_TYPE_Hz), kStageConversion);
      check(props->put_UnitType(hz.get()), kStageConversion);
      qx::ComPtr<IZeltDict_Description> desc;
      check(props->get_Description(desc.put()), kStageConversion);
      // Not every Parameter object brings a description, and the identifier below needs one to be
      // put into.
      if (!desc) desc = create<IZeltDict_Description>(CLSID_Description);
      // The real channel number, counted over all tacho channels, so a speed can be told apart
      // even when others were left out.
      check(desc->put_Ident(static_cast<LONG>(t + 1)), kStageConversion);
      check(props->put_Description(desc.get()), kStageConversion);
      auto p = create<IZeltDict_Parameter>(CLSID_Parameter);
      check(p->put_ParamProperties(props.get()), kStageConversion);
      check(p->put_ParamData(value), kStageConversion);
      check(runSpeeds_->Add(p.get()), kStageConversion);
    }
  }

  // The rotation speed units (unit group 13) of the container's reference data, read once per
  // orbit.
  qx::ComPtr<IODRefDataDescShortSymbol>& rotationUnits() {
    // Returned by reference from the member, so the two uses in runSpeedStage cost one query; drop
    // clears it for the next orbit.
    if (rotationUnits_) return rotationUnits_;
    qx::ComPtr<IObjectContainerGlobals> globals;
    check(container_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), kStageQuery);
    qx::ComPtr<IQueryRefData> refData;
    check(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void()), kStageConversion);
    if (!refData) raise(E_NOINTERFACE, kStageConversion);
    auto group = create<IIntArray>(CLSID_IntArray);
    check(group->Add(EN_UNIT_GROUP_Frequency), kStageConversion);
    // Same choice of language as for the log texts: the given locale or the user's default.
    const LANGID language = locale_ ? LANGIDFROMLCID(locale_) : zerr::UserDefaultLanguage();
    check(refData->QueryRefData(language, 1, group.get(), REFDATA_UNIT_TYPES, rotationUnits_.put_void()),
          kStageConversion);
    if (!rotationUnits_) raise(E_NOINTERFACE, kStageConversion);
    return rotationUnits_;
  }

  void build(IUnknown** result) {
    const BYTE* cfg = config();
    auto orbit = create<IZeltDict_Orbit2>(CLSID_Orbit);
    auto wave = create<IZeltDict_WaveProp2>(CLSID_WaveProp);
    // The configuration holds the frequency as float bits, while the number of samples is a plain
    // integer.
    check(wave->put_HighFrequency(bitsToFloat(qx::getU32(cfg + zeltcfg::kHighFrequency))), kStageConversion);
    check(wave->put_Samples(static_cast<LONG>(qx::getU32(cfg + zeltcfg::kSamples))), kStageConversion);
    auto unit = create<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
    // Holds the unit left by the last stored waveform, or 0 if none was stored.
    check(unit->OLE_SetValue(static_cast<ULONG>(unit_)), kStageConversion);
    check(wave->put_UnitType(unit.get()), kStageConversion);
    check(orbit->put_WaveProperties(wave.get()), kStageConversion);
    auto point = create<IZeltDict_PointProp>(CLSID_PointProp);
    check(point->put_Channels(2), kStageConversion);
    SYSTEMTIME st{};
    // Read once before the loop, so both waveforms carry the same time.
    GetLocalTime(&st);
    DATE now = 0;
    SystemTimeToVariantTime(&st, &now);
    for (LONG i = 0; i < 2; ++i) {
      const Slot& slot = slots_[i];
      // An orbit with one waveform or none is still built; the empty slot simply puts nothing.
      if (!slot.filled) continue;
      const OBJID& id = vibro_[slot.channel - 1];
      auto link = openTemplate<IPtLinkTemplate>(id, IID_IPtLinkTemplate, SURVEYGATHER_E_NO_NODE, kStageConversion);
      // One point object serves both slots, and of the values put here only the direction carries
      // the slot's index.
      check(point->put_PointNumber(link->GetPtr()->point_number), kStageConversion);
      qx::Bstr suffix(link->GetTextCode() ? link->GetTextCode() : u"");
      check(point->put_Suffix(suffix.get()), kStageConversion);
      auto settings = openTemplate<IPointTemplate>(id, IID_IPointTemplate, SURVEYGATHER_E_NO_NODE, kStageConversion);
      auto direction = create<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES);
      check(direction->OLE_SetValue(static_cast<ULONG>(settings->GetPtr()->direction_type_id)), kStageConversion);
      check(point->put_Direction(i, direction.get()), kStageConversion);
      auto data = create<IZeltDict_DataArray>(CLSID_DataArray);
      auto attributes = create<IZeltDict_DataAttributes>(CLSID_DataAttributes);
      check(attributes->put_DataTime(now), kStageConversion);
      check(attributes->put_ContextId(static_cast<LONG>(slot.channel)), kStageConversion);
      check(data->put_Attributes(attributes.get()), kStageConversion);
      // A waveform without samples keeps its attributes, but SetData is not called with an empty
      // buffer.
      if (!slot.samples.empty())
        check(data->SetData(slot.scale, 0.0f, static_cast<LONG>(slot.samples.size()), slot.samples.data()),
              kStageConversion);
      // The orbit numbers its waveforms from 1, the slots count from 0.
      check(orbit->put_WaveData(i + 1, data.get()), kStageConversion);
    }
    check(orbit->put_Point(point.get()), kStageConversion);
    // The keys count from 0 and follow the order in which markStage numbered the tachos.
    for (auto& [r, s] : sync_) check(orbit->put_SyncData(r + 1, s.get()), kStageConversion);
    auto speeds = runSpeeds_.query<IDispatch>();
    if (!speeds) raise(E_NOINTERFACE, kStageQuery);
    check(orbit->put_RunSpeedsData(speeds.get()), kStageConversion);
    // The last step, so an earlier failure leaves the caller's pointer null, as GetResult set it.
    check(orbit->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(result)), kStageQuery);
  }


  // Set by onContainer and kept across resets, since it depends on the container and not on the
  // orbit.
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> unitsDiff_;
  // The container's unit system; any value but 1 makes waveStage convert the scale.
  LONG system_ = 1;
  Slot slots_[2];
  // The slot the next waveform record goes to, 0 or 1.
  int turn_ = 0;
  LONG unit_ = 0;  // of the orbit's waveforms
  // By the tacho's number among those with a point, counted from 0.
  std::map<LONG, qx::ComPtr<IZeltDict_SynhroWave_Data>> sync_;
  bool marksTaken_ = false;
  qx::ComPtr<IZeltCommon_ObjectRefArray> runSpeeds_;  // present from Reset on
  qx::ComPtr<IODRefDataDescShortSymbol> rotationUnits_;
};

// Gives each pair of model and kind a type of its own whose constructor needs only the outer
// object, as CreateFrameworkObject calls it.
template <const Model& M, bool Trend>
class CConverter final : public CInspectionConverter {
 public:
  explicit CConverter(IUnknown* outer) : CInspectionConverter(outer, M, Trend) {}
};

// Has the plain signature the class table needs, so the model and the kind are fixed by the
// template arguments.
template <const Model& M, bool Trend>
HRESULT createConverter(IUnknown* outer, TUnknown** obj) {
  return CreateFrameworkObject<CConverter<M, Trend>>(outer, obj);
}

}  // namespace

HRESULT CreateInspectionConverter(bool drk411, bool trend, IUnknown* outer, TUnknown** obj) {
  // The flags are run-time values and the template arguments are not, so all four combinations are
  // spelled out.
  if (drk411) return trend ? createConverter<kDRK411, true>(outer, obj) : createConverter<kDRK411, false>(outer, obj);
  return trend ? createConverter<kDRK410, true>(outer, obj) : createConverter<kDRK410, false>(outer, obj);
}

// Needs no model or kind: the orbit's stages use no Model.
HRESULT CreateOrbitConverter(IUnknown* outer, TUnknown** obj) {
  return CreateFrameworkObject<COrbitConverter>(outer, obj);
}

// Ties each class identifier to the function that makes its object. Both orbit classes share one
// creator, while the four inspection and trend classes each have their own instance of the
// template. The array's size is fixed, so a new class also needs the number changed here and
// wherever the table is declared.
const tagFactoryData kClasses[7] = {
    {&CLSID_DeviceConverterInsp410, &createConverter<kDRK410, false>, u"DeviceConverterInsp410", nullptr, u"Both",
     {0, 0}, u"SurveyGatherSup.DeviceConverterInsp410", nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_DeviceConverterInsp411, &createConverter<kDRK411, false>, u"DeviceConverterInsp411", nullptr, u"Both",
     {0, 0}, u"SurveyGatherSup.DeviceConverterInsp411", nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_DeviceConverterTrend410, &createConverter<kDRK410, true>, u"DeviceConverterInsp410", nullptr, u"Both",
     {0, 0}, u"SurveyGatherSup.DeviceConverterTrend410", nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_DeviceConverterTrend411, &createConverter<kDRK411, true>, u"DeviceConverterInsp410", nullptr, u"Both",
     {0, 0}, u"SurveyGatherSup.DeviceConverterTrend411", nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_DeviceConverterOrbit410, &CreateOrbitConverter, u"DeviceConverterInsp410", nullptr, u"Both", {0, 0},
     u"SurveyGatherSup.DeviceConverterOrbit410", nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_DeviceConverterOrbit411, &CreateOrbitConverter, u"DeviceConverterInsp410", nullptr, u"Both", {0, 0},
     u"SurveyGatherSup.DeviceConverterOrbit411", nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_SurveyGatherDAO, &CreateSurveyGatherDAO, u"SurveyGatherDAO", nullptr, u"Both", {0, 0},
     u"SurveyGatherSup.SurveyGatherDAO", nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace sgsup
