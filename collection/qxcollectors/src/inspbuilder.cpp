// The inspection builder of the export: the set of one machine from the container's points and
// their archived records, and the list of the machine's inspection times.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "inspexport.h"
#include "qx/cnumber.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qxbasecf/objnumber.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/eventrouter.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"

namespace qxcollectors {

namespace {

using XCHECK::CHECK;

constexpr DWORD kCatInsp = 960;
// One code per kind of failing step, passed to CHECK or to the throw helper as the message. Some
// are shared: kBScalarCreate also covers the creation of integer arrays, and kBPtLink both the
// point's own link and that of its tacho point, so a logged code alone does not always name one
// line.
constexpr DWORD kBOpen = 3453, kBSetCreate = 3454, kBAddSchema = 3455, kBScalarCreate = 3456, kBScalarSet = 3457,
                kBAssign = 3458, kBTimesNext = 3459, kBTimesNoTime = 3460, kBNoContainer = 3463, kBTimesRead = 3465,
                kBNoShop = 3471, kBShopData = 3472, kBNoPlant = 3473, kBPlantData = 3474, kBStationData = 3475,
                kBAddMachine = 3476, kBNoPointNode = 3477, kBPtLink = 3478, kBPointTemplate = 3479,
                kBMachineArray = 3482, kBMachineData = 3483, kBFindPoints = 3484, kBWaveTemplate = 3485,
                kBParamTemplate = 3486, kBBandTemplate = 3487, kBPointArray = 3488, kBAddPoint = 3489,
                kBWaveCreate = 3490, kBTrendStorage = 3492, kBParamCreate = 3493, kBBandCreate = 3494, kBCentre = 3495,
                kBTachoParent = 3496, kBTachoOpen = 3497, kBNoTimeFilter = 3498, kBTimeFilterSet = 3499, kBRead = 3500,
                kBNext = 3501, kBSyncCreate = 3502, kBSyncAdd = 3503, kBSyncShort = 3504, kBAlloc = 3505,
                kBTimeKind = 3507, kBNoTime = 3508, kBNoSync = 3509, kBNoPulses = 3510, kBNoScalar = 3511,
                kBNoSamples = 3512, kBFloatsCreate = 3513, kBFloatsAlloc = 3514, kBRouter = 3516, kBIntAdd = 3517,
                kBStatus = 3720, kBConnection = 3721, kBRegime = 3722, kBPhaseCreate = 4451, kBPhaseUnit = 4452,
                kBUnitCreate = 4453;
constexpr const char16_t* kArchTrend = u"ARCH";
constexpr DWORD kArchReadKind = 6;
// A bound of all ones means no limit on that side; BuildTimeFilter treats 0 the same way.
constexpr LONGLONG kOpenBound = -1;
constexpr LONGLONG kNoRecordTime = -1;  // a point record's time without data: all ones

// Splits the 64-bit time into two halves: 0x0000000100000002 gives low 2 and high 1, and
// kNoRecordTime gives 0xFFFFFFFF in both.
FILETIME fileTimeAt(LONGLONG t) { return fileTimeOf(t); }

// A text copied into a fixed field as far as the file's field holds it, and terminated.
void copyText(WCHAR* to, size_t n, const char16_t* from) {
  // n counts characters, not bytes. Zeroing the whole field first leaves no old text behind a
  // shorter new one, and it also supplies the terminator: nothing is written after the copied
  // units, so InspFieldUnits has to stay below n.
  std::memset(to, 0, n * sizeof(WCHAR));
  const size_t units = InspFieldUnits(from, n);
  for (size_t i = 0; i < units; ++i) to[i] = static_cast<WCHAR>(from[i]);
}

// Creates a COM object and returns the one reference to it. A success code with a null pointer is
// turned into an E_POINTER exception, so callers use the result without testing it.
template <class I>
qx::ComPtr<I> made(REFCLSID clsid, REFIID riid, DWORD message) {
  qx::ComPtr<I> p;
  CHECK(CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, riid, p.put_void()), message, kCatInsp, 0);
  if (!p) XCHECK::_THROW_TXCheck(E_POINTER, message, kCatInsp, 0);
  return p;
}

// The template of a storage under the same promise as made: a usable pointer or an exception
// carrying the caller's message code.
template <class I>
qx::ComPtr<I> templateIn(IDataStorage* storage, REFIID riid, DWORD message) {
  qx::ComPtr<I> t;
  CHECK(storage->GetDataTemplate(riid, t.put_void()), message, kCatInsp, 0);
  if (!t) XCHECK::_THROW_TXCheck(E_POINTER, message, kCatInsp, 0);
  return t;
}

// Opens an object of the container for its data storage; the message code tells the log which kind
// of object could not be opened.
qx::ComPtr<IDataStorage> storageOf(IObjectContainer* c, const OBJID& id, DWORD message) {
  qx::ComPtr<IDataStorage> s;
  CHECK(c->OpenObject(&id, nullptr, IID_IDataStorage, s.put_void(), 0), message, kCatInsp, 0);
  if (!s) XCHECK::_THROW_TXCheck(E_POINTER, message, kCatInsp, 0);
  return s;
}

// An integer scalar member of the set, under its key.
void addScalar(IObjectSet* set, const GUID& key, ULONG value) {
  // The schema has to be declared before GetMember can find the member. The key is separate from
  // the class: the same integer scalar serves as order, group or completeness filter depending on
  // the key it is stored under. The value is set on the member itself, so nothing is assigned
  // back.
  CHECK(set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &key), kBAddSchema, kCatInsp, 0);
  qx::ComPtr<IIntScalar> scalar;
  CHECK(set->GetMember(&key, IID_IIntScalar, scalar.put_void()), kBScalarCreate, kCatInsp, 0);
  if (!scalar) XCHECK::_THROW_TXCheck(E_POINTER, kBScalarCreate, kCatInsp, 0);
  CHECK(scalar->SetValue(value), kBScalarSet, kCatInsp, 0);
}

// The 64-bit time of a row's IDbTime member.
LONGLONG rowTime(IObjectArray* rows, DWORD missing) {
  qx::ComPtr<ITimeScalar> time;
  // E_NOINTERFACE is kept apart from the other failures: it is reported as kBTimeKind with its own
  // code, while everything else becomes E_POINTER under the caller's message. Only row 0 is read,
  // so the caller must have checked that there is one.
  const HRESULT hr = rows->GetMember(0, &IID_IDbTime, IID_ITimeScalar, time.put_void());
  if (FAILED(hr))
    XCHECK::_THROW_TXCheck(hr == E_NOINTERFACE ? hr : E_POINTER, hr == E_NOINTERFACE ? kBTimeKind : missing, kCatInsp,
                           0);
  if (!time) XCHECK::_THROW_TXCheck(E_POINTER, missing, kCatInsp, 0);
  return static_cast<LONGLONG>(time->GetValue());
}

// The one archived record of the filter, or null.
qx::ComPtr<IObjectArray> readOne(ITrendStorage* storage, IObjectSet* filter, bool quiet) {
  qx::ComPtr<ITrendDataIterator> it;
  qx::ComPtr<IObjectArray> rows;
  // S_FALSE stands for an empty trend and gives null even when not quiet. Quiet also turns
  // failures of the open and of the read into null, which suits data the export can do without.
  HRESULT hr = storage->OpenTrend(kArchTrend, filter, kArchReadKind, IID_ITrendDataIterator, it.put_void());
  if (hr == S_FALSE || (quiet && FAILED(hr))) return rows;
  CHECK(hr, kBRead, kCatInsp, 0);
  if (!it) return rows;
  // One record is requested and the iterator is then dropped, so further records that match the
  // filter are ignored.
  hr = it->Next(1, IID_IObjectArray, rows.put_void());
  if (quiet && FAILED(hr)) return {};
  CHECK(hr, kBNext, kCatInsp, 0);
  // The end of the data, a null array and an empty array all become null. A caller holding a
  // non-null result can therefore read row 0 at once.
  if (hr == S_FALSE || !rows || rows->GetCount() == 0) return {};
  return rows;
}

}  // namespace

// ---- the tacho source of a relative band ----

HRESULT BandTachoSource(IObjectContainer* c, const OBJID& band, OBJID* pSource) {
  // Reports by HRESULT instead of throwing, and writes *pSource only on success. The path has two
  // hops: the band's second reference names a variable, and the variable's first event source is
  // the tacho source.
  if (!c || !pSource) return E_POINTER;
  qx::ComPtr<IObjectRefCollectionInit> refs;
  HRESULT hr = c->OpenObject(&band, nullptr, IID_IObjectRefCollectionInit, refs.put_void(), 0);
  if (FAILED(hr) || !refs) return FAILED(hr) ? hr : E_FAIL;
  OBJREF_COLLECTION_DATA_tag data{};
  if (FAILED(hr = refs->GetData(&data))) return hr;
  // The id is copied out here because the array it sits in is freed on the next line. A collection
  // with one reference, or none, yields INVALID_OBJID and ends in E_FAIL.
  const OBJID variable = data.nCount >= 2 && data.aObjectId ? data.aObjectId[1] : INVALID_OBJID;
  qx::freeObjRefCollectionData(&data);
  if (variable == INVALID_OBJID) return E_FAIL;
  qx::ComPtr<IDataEventHandler> sources;
  hr = c->OpenObject(&variable, nullptr, IID_IDataEventHandler, sources.put_void(), 0);
  if (FAILED(hr) || !sources) return FAILED(hr) ? hr : E_FAIL;
  // Only the first source counts; a variable without sources fails just like one whose first
  // source is invalid.
  const OBJID id = sources->Count() ? sources->Objid(0) : INVALID_OBJID;
  if (id == INVALID_OBJID) return E_FAIL;
  *pSource = id;
  return S_OK;
}

// ---- filter and times ----

qx::ComPtr<IObjectSet> BuildTimeFilter(LONGLONG from, LONGLONG to) {
  auto set = made<IObjectSet>(CLSID_ObjectSet, IID_IObjectSet, kBSetCreate);
  // Each side is opened by 0 or by kOpenBound. So (0, 500) sets only an end, (500, 0) only a
  // beginning, and (500, 500) pins the filter to the single instant 500.
  const bool fromOpen = from == 0 || from == kOpenBound, toOpen = to == 0 || to == kOpenBound;
  // With both sides open the set has no time member at all, but it is still a valid object that
  // callers extend with further filters.
  if (fromOpen && toOpen) return set;
  CHECK(set->AddSchema(&CLSID_TimeTrendFilter, &IID_ITimeTrendFilter, nullptr), kBAddSchema, kCatInsp, 0);
  qx::ComPtr<ITimeTrendFilter> time;
  CHECK(set->GetMember(&IID_ITimeTrendFilter, IID_ITimeTrendFilter, time.put_void()), kBNoTimeFilter, kCatInsp, 0);
  if (!time) XCHECK::_THROW_TXCheck(E_POINTER, kBNoTimeFilter, kCatInsp, 0);
  if (!toOpen) {
    const FILETIME t = fileTimeAt(to);
    CHECK(time->SetEndTime(t.dwLowDateTime, t.dwHighDateTime), kBTimeFilterSet, kCatInsp, 0);
  }
  if (!fromOpen) {
    const FILETIME f = fileTimeAt(from);
    CHECK(time->SetBeginTime(f.dwLowDateTime, f.dwHighDateTime), kBTimeFilterSet, kCatInsp, 0);
  }
  return set;
}

std::vector<LONGLONG> ExportTimesList(IObjectContainer* c, LONGLONG from, LONGLONG to, const OBJID& machine,
                                      bool latestOnly) {
  if (!c) XCHECK::_THROW_TXCheck(E_POINTER, kBNoContainer, kCatInsp, 0);
  // The inspection times come from the machine's event router, not from the points: the router is
  // reached through the opened machine object and read like any other trend storage.
  qx::ComPtr<IObjectInterface> object;
  CHECK(c->OpenObject(&machine, nullptr, IID_IObjectInterface, object.put_void(), 0), kBOpen, kCatInsp, 0);
  if (!object) XCHECK::_THROW_TXCheck(E_POINTER, kBOpen, kCatInsp, 0);
  qx::ComPtr<ITrendStorage> router;
  CHECK(object->GetObjectInterface(CLSID_MachineEventRouter, IID_ITrendStorage, router.put_void()), kBRouter, kCatInsp,
        0);
  if (!router) XCHECK::_THROW_TXCheck(E_POINTER, kBRouter, kCatInsp, 0);
  qx::ComPtr<IObjectSet> filter = BuildTimeFilter(from, to);
  // The loop below stops after its first row in this mode, so the result is the latest time only
  // if this order value puts the newest record first.
  if (latestOnly) addScalar(filter.get(), IID_IOrderTrendFilter, static_cast<ULONG>(-1));
  addScalar(filter.get(), IID_IGroupIdTrendFilter, kMachineEventRouterGroup);
  {
    // An array member is built outside the set and then assigned under its key, unlike addScalar,
    // which changes the member in place. The schema must still be declared first, under the same
    // key.
    CHECK(filter->AddSchema(&CLSID_IntArray, &IID_IIntArray, &IID_IEnumIdTrendFilter), kBAddSchema, kCatInsp, 0);
    auto ids = made<IIntArray>(CLSID_IntArray, IID_IIntArray, kBScalarCreate);
    CHECK(ids->Add(3), kBIntAdd, kCatInsp, 0);
    CHECK(filter->AssignTo(&IID_IEnumIdTrendFilter, ids.get()), kBAssign, kCatInsp, 0);
  }
  std::vector<LONGLONG> times;
  qx::ComPtr<ITrendDataIterator> it;
  HRESULT hr = router->OpenTrend(kArchTrend, filter.get(), kArchReadKind, IID_ITrendDataIterator, it.put_void());
  // Tested before CHECK because S_FALSE is a success code: a machine without events gives an empty
  // list, not an error.
  if (hr == S_FALSE) return times;
  CHECK(hr, kBTimesRead, kCatInsp, 0);
  if (!it) return times;
  for (;;) {
    qx::ComPtr<IObjectArray> rows;
    // CHECK hands the HRESULT back, which lets the loop tell the end of the data (S_FALSE) from a
    // row. Rows are fetched one at a time because rowTime looks only at row 0.
    hr = CHECK(it->Next(1, IID_IObjectArray, rows.put_void()), kBTimesNext, kCatInsp, 0);
    if (hr == S_FALSE || !rows || rows->GetCount() == 0) break;
    // Times are kept in the order the iterator delivers them; nothing here sorts them or drops
    // duplicates.
    times.push_back(rowTime(rows.get(), kBTimesNoTime));
    if (latestOnly) break;
  }
  return times;
}

// ---- loaders ----

class InspBuilder::DataLoader {
 public:
  virtual ~DataLoader() = default;
  // Releases what the previous time left in the data object and resets its values. The settings
  // taken from the template stay, as they are written once when the loader is made.
  virtual void Clear() = 0;
  // The record of the selected time, or none: the point record keeps no item.
  void Load(IObjectSet* filter, TInspPoint_struct* record, USHORT* syncIndex) {
    // The old data, the old item and the old time all go before the archive is read. The read may
    // find nothing or throw, and the record must then show no item instead of the values of the
    // time selected before.
    Clear();
    detach(record);
    record->Time = fileTimeAt(kNoRecordTime);
    qx::ComPtr<IObjectArray> rows = readOne(primary.get(), filter, false);
    if (!rows) return;
    record->Time = fileTimeAt(rowTime(rows.get(), kBNoTime));
    Fill(rows.get(), syncIndex);
    // Item is a raw pointer that owns a reference, so one is added by hand for detach to release
    // later. This comes after Fill: if Fill throws, the record keeps a null Item and no
    // half-filled object is exported.
    item->AddRef();
    record->Item = item.get();
    if (secondary) {
      // Read quietly, since the second value is an extra: when it cannot be read, the item already
      // attached above stays in the record without it.
      qx::ComPtr<IObjectArray> second = readOne(secondary.get(), filter, true);
      if (second) FillSecond(second.get());
    }
  }
  // Called with at least one row. syncIndex points to the builder's counter, shared by all loaders
  // during one SelectTime.
  virtual void Fill(IObjectArray* rows, USHORT* syncIndex) = 0;
  virtual void FillSecond(IObjectArray*) {}

  // A second reference to the object the derived loader holds under its typed pointer. It keeps
  // that object alive while the record has let go of it, so one object is refilled for each
  // selected time.
  qx::ComPtr<IUnknown> item;
  // primary must be set before Load is called. secondary stays null except for bands that have a
  // usable phase.
  qx::ComPtr<ITrendStorage> primary, secondary;

 private:
  static void detach(TInspPoint_struct* record) {
    if (record->Item) record->Item->Release();
    record->Item = nullptr;
  }
};

class InspBuilder::DataLoader_Wave : public InspBuilder::DataLoader {
 public:
  qx::ComPtr<IInspWave2> wave;
  // GetData gives access to the structure inside the object, so these edits take effect directly.
  // The pointers are nulled after the release because Clear runs again at the next time and would
  // otherwise release them twice.
  void Clear() override {
    TInspWave2_struct* w = wave->GetData();
    if (w->Values) w->Values->Release();
    if (w->Sync) w->Sync->Release();
    w->Values = nullptr;
    w->Sync = nullptr;
  }
  // Everything is built in local holders and attached to the wave only in the last lines. An
  // exception on the way frees the partial arrays and leaves the wave as Clear left it.
  void Fill(IObjectArray* rows, USHORT* syncIndex) override {
    qx::ComPtr<IFloatArray> samples;
    const HRESULT got = rows->GetMember(0, &IID_IDbWaveData, IID_IFloatArray, samples.put_void());
    if (FAILED(got) || !samples) XCHECK::_THROW_TXCheck(FAILED(got) ? got : E_POINTER, kBNoSamples, kCatInsp, 0);
    // The samples are copied into an array of the wave's own, so the exported wave does not depend
    // on the array of the archive row.
    auto copy = made<IFloatArray>(CLSID_FloatArray, IID_IFloatArray, kBFloatsCreate);
    const ULONG n = samples->GetCount();
    CHECK(copy->Alloc(n), kBFloatsAlloc, kCatInsp, 0);
    if (n) std::memcpy(copy->Ary(), samples->Ary(), n * sizeof(FLOAT));
    qx::ComPtr<ISyncArray> sync;
    qx::ComPtr<IInspSyncArray> waves;
    // Tacho marks are optional: a missing or empty sync array leaves waves null and the wave is
    // exported without them. Once there are sync entries, however, the pulse array is required.
    if (SUCCEEDED(rows->GetMember(0, &IID_ISyncArray, IID_ISyncArray, sync.put_void())) && sync &&
        sync->GetCount() > 0) {
      qx::ComPtr<IIntArray> pulses;
      const HRESULT hr = rows->GetMember(0, &IID_IIntArray, IID_IIntArray, pulses.put_void());
      if (FAILED(hr) || !pulses) XCHECK::_THROW_TXCheck(FAILED(hr) ? hr : E_POINTER, kBNoPulses, kCatInsp, 0);
      waves = made<IInspSyncArray>(CLSID_CInspSyncArray, IID_IInspSyncArray, kBSyncCreate);
      // The pulses of all sync entries lie end to end in one array, and at marks where the next
      // entry begins. With counts 3 and 2 and five pulses, the first entry takes positions 0 to 2
      // and the second 3 and 4.
      const ULONG total = pulses->GetCount();
      ULONG at = 0;
      for (ULONG k = 0; k < sync->GetCount(); ++k) {
        const TSYNCRO_tag& s = sync->Ary()[k];
        // A negative count is treated as zero before the cast, which would otherwise turn -1 into
        // 4294967295.
        const ULONG count = s.count < 0 ? 0 : static_cast<ULONG>(s.count);
        // at never exceeds total, so the subtraction cannot wrap, whereas at + count could. With
        // total 5, at 3 and count 3, the check sees 3 > 2 and throws before the copy reads past
        // the end.
        if (count > total - at) XCHECK::_THROW_TXCheck(E_INVALIDARG, kBSyncShort, kCatInsp, 0);
        auto marks = made<IIntArray>(CLSID_IntArray, IID_IIntArray, kBScalarCreate);
        CHECK(marks->Alloc(count), kBAlloc, kCatInsp, 0);
        if (count) std::memcpy(marks->Ary(), pulses->Ary() + at, count * sizeof(ULONG));
        at += count;
        TInspSyncWave2_struct w{};
        w.PointNum = static_cast<USHORT>(s.point_number);
        // The id is drawn from the shared counter, so numbering continues from one wave to the
        // next within a selected time instead of restarting in each. Loader order therefore
        // decides the ids.
        w.SyncID = (*syncIndex)++;
        w.Resolution = static_cast<ULONG>(s.time_precision);
        // The reference leaves the holder here. After a successful Add it belongs to the array; if
        // Add fails it is still ours and has to be released by hand before throwing.
        w.Numbers = marks.detach();
        const HRESULT added = waves->Add(&w);
        if (FAILED(added)) {
          w.Numbers->Release();
          XCHECK::_THROW_TXCheck(added, kBSyncAdd, kCatInsp, 0);
        }
      }
    }
    // Ownership of both arrays moves into the structure without a further AddRef. Plain assignment
    // is enough because Clear has already emptied the two fields; Sync becomes null when there
    // were no marks.
    TInspWave2_struct* w = wave->GetData();
    w->Values = copy.detach();
    w->Sync = waves.detach();
  }
};

class InspBuilder::DataLoader_Param : public InspBuilder::DataLoader {
 public:
  qx::ComPtr<IInspParam> param;
  // The structure's unit fields are left alone; only the measured value belongs to the selected
  // time.
  void Clear() override { param->GetData()->Value = 0; }
  void Fill(IObjectArray* rows, USHORT*) override {
    qx::ComPtr<IFloatScalar> value;
    // A record without a readable value throws, so a zero left by Clear is not exported as if it
    // had been measured.
    const HRESULT hr = rows->GetMember(0, &IID_IDbParamData, IID_IFloatScalar, value.put_void());
    if (FAILED(hr) || !value) XCHECK::_THROW_TXCheck(FAILED(hr) ? hr : E_POINTER, kBNoScalar, kCatInsp, 0);
    param->GetData()->Value = value->GetValue();
  }
};

class InspBuilder::DataLoader_Band : public InspBuilder::DataLoader {
 public:
  qx::ComPtr<IInspBand> band;
  // Set together with secondary while the points are loaded. It is shared by the phase objects of
  // all selected times, each of which takes its own reference.
  qx::ComPtr<IEN_UNIT_TYPES> phaseUnit;
  void Clear() override {
    TInspBand_struct* b = band->GetData();
    b->Value = 0;
    if (b->Phase) b->Phase->Release();
    b->Phase = nullptr;
  }
  void Fill(IObjectArray* rows, USHORT*) override {
    qx::ComPtr<IFloatScalar> value;
    const HRESULT hr = rows->GetMember(0, &IID_IDbParamData, IID_IFloatScalar, value.put_void());
    if (FAILED(hr) || !value) XCHECK::_THROW_TXCheck(FAILED(hr) ? hr : E_POINTER, kBNoScalar, kCatInsp, 0);
    band->GetData()->Value = value->GetValue();
  }
  void FillSecond(IObjectArray* rows) override {
    if (!phaseUnit) return;
    qx::ComPtr<IFloatScalar> value;
    // An unreadable phase value is passed over silently: the band keeps its amplitude and a null
    // Phase.
    if (FAILED(rows->GetMember(0, &IID_IDbParamData, IID_IFloatScalar, value.put_void())) || !value) return;
    auto phase = made<IInspPhase>(CLSID_CInspPhase, IID_IInspPhase, kBPhaseCreate);
    phase->GetData()->Value = value->GetValue();
    // The Unit field owns its reference, so a new one is obtained through QueryInterface and
    // detached into it; storing phaseUnit's pointer directly would make two owners share one
    // count.
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    CHECK(phaseUnit->QueryInterface(IID_IEN_UNIT_TYPES, unit.put_void()), kBPhaseUnit, kCatInsp, 0);
    phase->GetData()->Unit = unit.detach();
    // Overwrites the field without releasing it, which holds because Clear has nulled Phase
    // earlier in the same Load.
    band->GetData()->Phase = phase.detach();
  }
};

// ---- the builder ----

InspBuilder::InspBuilder(IObjectContainer* c, IEventLogHelper* log) : c_(c), log_(log) { Reset(); }

InspBuilder::~InspBuilder() { Reset(); }

// Has to run before LoadPoints, which resolves direction and unit names while it builds the
// headers and settings.
void InspBuilder::OpenReferenceData() {
  qx::ComPtr<IObjectContainerGlobals> globals;
  qx::ComPtr<IQueryRefData> refData;
  if (FAILED(c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) || !globals ||
      FAILED(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void())) || !refData)
    return;  // no reference data: the names stay empty
  const DWORD language = qx::resourceLanguage();
  const std::pair<const GUID*, qx::ComPtr<IODRefDataDescShortSymbol>*> tables[] = {
      {&REFDATA_DIRECTION_TYPES, std::addressof(directions_)}, {&REFDATA_UNIT_TYPES, std::addressof(units_)}};
  // The tables are fetched independently: if one kind is not available, only its names stay empty.
  for (const auto& [kind, table] : tables) {
    qx::ComPtr<IUnknown> any;
    if (SUCCEEDED(refData->QueryRefData(language, 0xFFFFFFFFu, nullptr, *kind, any.put_void())) && any)
      any->QueryInterface(IID_IODRefDataDescShortSymbol, table->put_void());
  }
}

namespace {
std::u16string shortName(IODRefDataDescShortSymbol* table, LONG id) {
  if (!table) return {};
  // An unknown id shows as a row at or beyond the count, so this comparison is the not-found test.
  // It yields an empty name, as does a null table or a null text.
  const ULONG row = table->FindId(id);
  if (row >= table->GetCount()) return {};
  const LPCWSTR name = table->GetShort(row);
  return name ? std::u16string(reinterpret_cast<const char16_t*>(name)) : std::u16string();
}
}  // namespace

std::u16string InspBuilder::DirectionName(LONG id) const { return shortName(directions_.get(), id); }
std::u16string InspBuilder::UnitName(LONG id) const { return shortName(units_.get(), id); }

// points_ and set_.Machines are borrowed pointers into what machines_ owns, so they must be
// cleared whenever machines_ is released. The reference tables are not touched and keep their
// contents for the next build.
void InspBuilder::Reset() {
  loaders_.clear();
  points_ = nullptr;
  machines_.reset();
  std::memset(&set_, 0, sizeof set_);
  failed_ = false;
  syncIndex_ = 0;
}

// Build adds exactly one machine, so the start of the buffer is that machine. The pointer is
// borrowed, and null before AddMachine and after Reset.
TInspMachine_struct* InspBuilder::Machine() { return machines_ ? machines_->GetBuffer() : nullptr; }

template <class F>
void InspBuilder::Guarded(F&& step) {
  // Confines a failure to one point or one data object: it is logged, failed_ is set, and the
  // caller's loop goes on with the next one. Leaving the lambda by return counts as success.
  try {
    step();
  } catch (const XCHECK::TXCheck& x) {
    x.WriteError(log_, 0);
    failed_ = true;
  } catch (...) {
    // Not swallowed: an unexpected failure of a point or data object marks the build failed.
    if (log_) log_->Error(930, E_UNEXPECTED, kCatInsp, nullptr, 0, 0, 0, 0);
    failed_ = true;
  }
}

// The steps depend on each other: AddMachine creates the point array that AddLoader fills, and the
// names must be there before LoadPoints. Errors in the header or the machine throw out of Build,
// whereas errors of single points only make it return false with the rest loaded. The points carry
// settings but no items until SelectTime runs.
bool InspBuilder::Build(const OBJID& machine) {
  Reset();
  if (!c_) XCHECK::_THROW_TXCheck(E_POINTER, kBNoContainer, kCatInsp, 0);
  FillSetHeader(machine);
  AddMachine(machine);
  OpenReferenceData();
  LoadPoints(machine);
  BindLoaders();
  return !failed_;
}

void InspBuilder::FillSetHeader(const OBJID& machine) {
  // Describes one required ancestor of the machine: its class, the codes for a missing node and
  // for unreadable data, and the fields of set_ to fill. The pointers lead into set_, so copying a
  // Level is harmless.
  struct Level {
    const CLSID* cls;
    DWORD missing, data;
    ULONG* number;
    WCHAR* name;
  };
  const Level shop{&CLSID_SegmentNode, kBNoShop, kBShopData, &set_.ShopID, set_.ShopName};
  const Level plant{&CLSID_PlantNode, kBNoPlant, kBPlantData, &set_.CompanyID, set_.CompanyName};
  for (const Level& l : {shop, plant}) {
    OBJID found{};
    HRESULT hr = c_->FindSubParent(&machine, l.cls, nullptr, &found);
    // Anything but S_OK counts as not found. S_FALSE is a success code and would make a misleading
    // exception, so it is replaced by the HRESULT form of "file not found"; real failures keep
    // their own code.
    if (hr != S_OK) XCHECK::_THROW_TXCheck(FAILED(hr) ? hr : static_cast<HRESULT>(0x80070002u), l.missing, kCatInsp, 0);
    std::u16string name;
    if (!XCHECK::ObjectNumberAndName(c_.get(), found, l.number, &name))
      XCHECK::_THROW_TXCheck(static_cast<HRESULT>(0x80070003u), l.data, kCatInsp, 0);
    copyText(l.name, 255, name.c_str());
  }
  OBJID station{};
  // The station level is optional, unlike the two above. Without it the plant fields repeat the
  // company's number and name, so this block must follow the loop that fills them. A station that
  // exists but cannot be read still throws.
  if (c_->FindSubParent(&machine, &CLSID_StationNode, nullptr, &station) == S_OK) {
    std::u16string name;
    if (!XCHECK::ObjectNumberAndName(c_.get(), station, &set_.PlantID, &name))
      XCHECK::_THROW_TXCheck(static_cast<HRESULT>(0x80070003u), kBStationData, kCatInsp, 0);
    copyText(set_.PlantName, 255, name.c_str());
  } else {
    set_.PlantID = set_.CompanyID;
    std::memcpy(set_.PlantName, set_.CompanyName, sizeof set_.PlantName);
  }
  set_.bias = 0;
  set_.CodePage = 65001;  // the texts of this system are Unicode; its 8-bit texts UTF-8
}

void InspBuilder::AddMachine(const OBJID& machine) {
  machines_ = made<IInspMachineArray>(CLSID_CInspMachineArray, IID_IInspMachineArray, kBMachineArray);
  TInspMachine_struct m{};
  ULONG number = 0;
  std::u16string name;
  if (!XCHECK::ObjectNumberAndName(c_.get(), machine, &number, &name))
    XCHECK::_THROW_TXCheck(static_cast<HRESULT>(0x80070003u), kBMachineData, kCatInsp, 0);
  // The record holds 16 bits, so only the low half of the number is kept: 65537 becomes 1.
  m.MachineID = static_cast<USHORT>(number & 0xFFFF);
  copyText(m.Name, 255, name.c_str());
  // The code ranges are opened to the full 16 bits, so they exclude no code.
  m.WaveCodeMin = 0;
  m.WaveCodeMax = 0xFFFF;
  m.SpectrumCodeMin = 0;
  m.SpectrumCodeMax = 0xFFFF;
  // The members are held in smart pointers until all of them exist; if a later creation throws,
  // the earlier ones are released automatically.
  auto points = made<IInspPointArray>(CLSID_CInspPointArray, IID_IInspPointArray, kBPointArray);
  auto status = made<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS, IID_IEN_INSPECTION_STATUS, kBStatus);
  auto connection = made<IEN_DEVICE_CONNECTION_STATUS>(CLSID_EN_DEVICE_CONNECTION_STATUS,
                                                       IID_IEN_DEVICE_CONNECTION_STATUS, kBConnection);
  auto regime = made<IEN_MACHINE_REGIME_TYPES>(CLSID_EN_MACHINE_REGIME_TYPES, IID_IEN_MACHINE_REGIME_TYPES, kBRegime);
  status->SetValue(0);
  connection->OLE_SetValue(1);
  regime->OLE_SetValue(0);
  // Borrowed from the array that the machine record is about to own. It has to be taken before the
  // detach on the next line empties the holder.
  points_ = points.get();
  m.Points = points.detach();
  m.InspectionStatus = status.detach();
  m.ConnectionStatus = connection.detach();
  m.regime = regime.detach();
  const HRESULT hr = machines_->Add(&m);
  // A failed Add has not taken the four detached references, so they are released here, and
  // points_ is nulled because its array goes with them.
  if (FAILED(hr)) {
    m.Points->Release();
    m.InspectionStatus->Release();
    m.ConnectionStatus->Release();
    m.regime->Release();
    points_ = nullptr;
    XCHECK::_THROW_TXCheck(hr, kBAddMachine, kCatInsp, 0);
  }
  // No reference is added: set_ only borrows the array, and machines_ has to outlive every use of
  // it.
  set_.Machines = machines_.get();
}

void InspBuilder::LoadPoints(const OBJID& machine) {
  qx::ObjInfoHolder found;
  CHECK(c_->FindSubChildren(&machine, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, found.get()), kBFindPoints,
        kCatInsp, 0);
  for (DWORD i = 0; i < found->nCount && found->aObjectId; ++i) {
    const OBJID point = found->aObjectId[i];
    // A point whose storage or templates cannot be read is logged and skipped, and the remaining
    // points are still loaded.
    Guarded([&] {
      // The header is filled once per point and copied for each of its data objects, so one point
      // number can appear in several records.
      TInspPoint_struct header{};
      auto storage = storageOf(c_.get(), point, kBNoPointNode);
      auto link = templateIn<IPtLinkTemplate>(storage.get(), IID_IPtLinkTemplate, kBPtLink);
      header.PointNum = static_cast<USHORT>(link->GetPtr()->point_number);
      auto pt = templateIn<IPointTemplate>(storage.get(), IID_IPointTemplate, kBPointTemplate);
      header.DirCode = static_cast<ULONG>(pt->GetPtr()->direction_type_id);
      const LPCWSTR suffix = pt->GetTextCode();
      copyText(header.Abbrev, 16, suffix);
      copyText(header.Dir, 5, DirectionName(pt->GetPtr()->direction_type_id).c_str());
      // The records start out without data; Load replaces this time once a record is found.
      header.Time = fileTimeAt(kNoRecordTime);
      LoadPointData(point, header);
    });
  }
}

void InspBuilder::AddLoader(std::unique_ptr<DataLoader> loader, const TInspPoint_struct& header) {
  TInspPoint_struct record = header;
  // The copy is stored without an item because none has been loaded yet; Load releases whatever
  // Item holds, so it must start as null.
  record.Item = nullptr;
  CHECK(points_->Add(&record), kBAddPoint, kCatInsp, 0);
  // Appended only after Add has succeeded. If Add throws, neither list grows, and loader i still
  // belongs to point record i.
  loaders_.push_back(std::move(loader));
}

void InspBuilder::LoadPointData(const OBJID& point, const TInspPoint_struct& header) {
  // The order of the classes sets the order of the records within a point: waves, then bands, then
  // parameters.
  for (const CLSID* cls : {&CLSID_RetentionWave, &CLSID_CalcBand, &CLSID_RetentionParam}) {
    qx::ObjInfoHolder kids;
    // A failed search skips this class without marking the build as failed.
    if (FAILED(c_->FindSubChildren(&point, cls, nullptr, 0, F_OBJINFO_OBJID, kids.get()))) continue;
    for (DWORD k = 0; k < kids->nCount && kids->aObjectId; ++k) {
      const OBJID object = kids->aObjectId[k];
      // Guarded a second time inside the guard of the point, so one bad object costs only its own
      // record and not the others of the same point.
      Guarded([&] {
        auto storage = storageOf(c_.get(), object, kBOpen);
        qx::ComPtr<ITrendStorage> trends;
        std::unique_ptr<DataLoader> loader;
        if (*cls == CLSID_RetentionWave) {
          auto t = templateIn<IWaveTemplate>(storage.get(), IID_IWaveTemplate, kBWaveTemplate);
          auto l = std::make_unique<DataLoader_Wave>();
          l->wave = made<IInspWave2>(CLSID_CInspWave2, IID_IInspWave2, kBWaveCreate);
          const WAVEREC_tag* r = t->GetPtr();
          // These settings come from the template and are written once; loading a time changes
          // only Values and Sync.
          TInspWave2_struct* w = l->wave->GetData();
          w->UnitTypeCode = static_cast<ULONG>(r->unit_type_id);
          w->HighFreqSetting = r->high_frequency;
          w->HighFreq = r->high_frequency_system;
          w->SamplesSetting = static_cast<ULONG>(r->samples);
          w->Samples = static_cast<ULONG>(r->samples_system);
          w->AverageType = static_cast<ULONG>(r->average_type_id);
          w->AverageNumber = static_cast<USHORT>(r->average_number);
          w->AverageAttenuation = r->average_attenuation;
          w->AverageSyncType = static_cast<ULONG>(r->average_sync_type_id);
          copyText(w->UnitType, 16, UnitName(r->unit_type_id).c_str());
          l->item = l->wave;
          loader = std::move(l);
        } else if (*cls == CLSID_RetentionParam) {
          auto t = templateIn<IParamTemplate>(storage.get(), IID_IParamTemplate, kBParamTemplate);
          auto l = std::make_unique<DataLoader_Param>();
          l->param = made<IInspParam>(CLSID_CInspParam, IID_IInspParam, kBParamCreate);
          l->param->GetData()->UnitTypeCode = static_cast<ULONG>(t->GetPtr()->unit_type_id);
          copyText(l->param->GetData()->UnitType, 16, UnitName(t->GetPtr()->unit_type_id).c_str());
          l->item = l->param;
          loader = std::move(l);
        } else {
          auto t = templateIn<IParamTemplate>(storage.get(), IID_IParamTemplate, kBBandTemplate);
          const PARAMREC_tag* r = t->GetPtr();
          // Leaves only the lambda: the band gets no loader and no record, and failed_ stays as it
          // was.
          if ((r->Attributes & SETTING_ATTR_measured) == 0) return;  // not exported
          auto l = std::make_unique<DataLoader_Band>();
          l->band = made<IInspBand>(CLSID_CInspBand, IID_IInspBand, kBBandCreate);
          TInspBand_struct* b = l->band->GetData();
          // The branches below fill only some of the fields, so the rest must start at zero, among
          // them the limits of band types 5 and 6 and the Phase pointer that Clear would release.
          std::memset(b, 0, sizeof *b);
          // Types 5 and 6 are folded into band type 1 and told apart by the value type: 5 gives
          // ValueType 3 and 6 gives ValueType 2. Other types keep their id and their limits and
          // get ValueType 1, so an id of 3 gives BandType 3.
          if (r->band_type_id == 5 || r->band_type_id == 6) {
            b->BandType = 1;
            b->ValueType = r->band_type_id == 5 ? 3 : 2;
          } else {
            b->BandType = static_cast<ULONG>(r->band_type_id);
            b->Flow = r->band_low_range;
            b->Fhigh = r->band_high_range;
            b->ValueType = 1;
          }
          b->UnitTypeCode = static_cast<ULONG>(r->unit_type_id);
          copyText(b->UnitType, 16, UnitName(r->unit_type_id).c_str());
          // Band type 1 needs no central frequency, so its text is not parsed, and no phase is
          // looked up for it.
          if (b->BandType == 1) {
            b->FreqType = 1;
          } else {
            const std::string text = qx::toUtf8(std::u16string(t->GetBandCentralFrequency()));
            float f = 0;
            unsigned tacho = 0;
            char rest = 0;
            // The extra %c detects trailing text, so a result of 1 means a bare number: "50" gives
            // an Fc of 50, while "50 Hz" returns 2 and is refused. "$2 * N3" fails here at the
            // dollar sign and matches the next pattern with f 2 and tacho 3, a band relative to a
            // tacho.
            if (qx::sscanfC(text.c_str(), " %f %c", &f, &rest) == 1) {
              b->FreqType = 2;
              b->Fc = f;
            } else if (qx::sscanfC(text.c_str(), " $%f * N%u", &f, &tacho) == 2) {
              b->FreqType = 3;
              b->Fc = f;
              // The tacho point: the parent of the source of the band's second reference.
              OBJID source{};
              // The number after N only has to be present. The tacho point itself is found through
              // the band's references, and its number is then read from the link template of the
              // source's parent.
              CHECK(BandTachoSource(c_.get(), object, &source), kBCentre, kCatInsp, 0);
              OBJID parent{};
              CHECK(c_->GetParent(&source, &parent), kBTachoParent, kCatInsp, 0);
              auto ps = storageOf(c_.get(), parent, kBTachoOpen);
              auto link = templateIn<IPtLinkTemplate>(ps.get(), IID_IPtLinkTemplate, kBPtLink);
              b->TachoPointNum = static_cast<USHORT>(link->GetPtr()->point_number);
            } else {
              // Text in neither form throws the HRESULT of "bad format", which drops this band but
              // not its siblings.
              XCHECK::_THROW_TXCheck(static_cast<HRESULT>(0x8007000Bu), kBCentre, kCatInsp, 0);
            }
            // The phase: the band's first CalcPhase child.
            qx::ObjInfoHolder phases;
            // A band without a phase child is normal and goes on without one. If the child exists
            // but cannot be opened, it is passed over as well; errors in its template or unit
            // throw and cost the whole band.
            if (c_->FindSubChildren(&object, &CLSID_CalcPhase, nullptr, 0, F_OBJINFO_OBJID, phases.get()) == S_OK &&
                phases->nCount && phases->aObjectId) {
              qx::ComPtr<IDataStorage> phaseStorage;
              if (c_->OpenObject(&phases->aObjectId[0], nullptr, IID_IDataStorage, phaseStorage.put_void(), 0) ==
                      S_OK &&
                  phaseStorage) {
                auto pt = templateIn<IPhaseTemplate>(phaseStorage.get(), IID_IPhaseTemplate, kBBandTemplate);
                auto unit = made<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, kBUnitCreate);
                unit->OLE_SetValue(static_cast<ULONG>(pt->GetPtr()->unit_type_id));
                std::u16string unitName = UnitName(pt->GetPtr()->unit_type_id);
                // The name is cut to what a 16-character field of the file can hold, the same
                // limit that copyText applies to the other unit names.
                unitName.resize(InspFieldUnits(unitName.c_str(), 16));  // the file's phase unit field
                if (!unitName.empty()) {
                  qx::Bstr description(unitName.c_str());
                  unit->OLE_SetDescription(description.get());
                }
                qx::ComPtr<ITrendStorage> phaseTrends;
                CHECK(phaseStorage->QueryInterface(IID_ITrendStorage, phaseTrends.put_void()), kBTrendStorage, kCatInsp,
                      0);
                if (phaseTrends) {
                  // Both are set together, so a band that reads a secondary record always has a
                  // unit to give to its phase.
                  l->phaseUnit = unit;
                  l->secondary = phaseTrends;
                }
              }
            }
          }
          l->item = l->band;
          loader = std::move(l);
        }
        // Common to all three kinds: the object that supplied the template must also supply the
        // archive. Without it the loader is discarded before a point record is added.
        CHECK(storage->QueryInterface(IID_ITrendStorage, trends.put_void()), kBTrendStorage, kCatInsp, 0);
        if (!trends) XCHECK::_THROW_TXCheck(E_POINTER, kBTrendStorage, kCatInsp, 0);
        loader->primary = trends;
        AddLoader(std::move(loader), header);
      });
    }
  }
}

void InspBuilder::BindLoaders() {
  // Loader i feeds point record i: both were appended together.
}

// Can be called repeatedly after one Build; each call replaces the data of the previous time in
// the same records. It does not use Guarded, so an exception from a loader ends the loop and
// reaches the caller, with the later records not yet moved to t.
void InspBuilder::SelectTime(LONGLONG t) {
  // Restarted for each time, so the sync ids of every selected time begin at 0.
  syncIndex_ = 0;
  // Equal bounds select exactly t. A t of 0 or -1 would count as open on both sides and leave the
  // time unrestricted.
  qx::ComPtr<IObjectSet> filter = BuildTimeFilter(t, t);
  addScalar(filter.get(), IID_IIntScalar, 1);  // complete records only
  // Fetched after all points have been added, so the buffer does not change while the loaders
  // write to it. Without a build it is null and the loop does nothing.
  TInspPoint_struct* records = points_ ? points_->GetBuffer() : nullptr;
  for (size_t i = 0; i < loaders_.size() && records; ++i) loaders_[i]->Load(filter.get(), &records[i], &syncIndex_);
  // An exported inspection is a single instant, so start and stop are the same; the machine
  // pointer is tested because nothing may have been built.
  if (TInspMachine_struct* m = Machine()) m->StartTimeLocal = m->StopTimeLocal = fileTimeAt(t);
}

}  // namespace qxcollectors
