/*
 * Feeds archived spectrum and wave records back into the storages they came from, each pass opened
 * by a reset record. Recalculate gathers the points below a start, RecalculatePoint follows their
 * links to the measured objects, and ReplaySpectra and ReplayWaves open the bands and frequency
 * parameters concerned before Replay writes. The data objects are built once and overwritten from
 * record to record. Helpers throw RecalcFailure, which the two replay methods and
 * recalcOpenArchive turn back into an HRESULT, so no exception of that type leaves the class.
 * SetContainer must come first, because without a container the recalculation answers E_FAIL.
 */
#include "recalcband.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/trendfilters.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/qxdbobj.h"

namespace qxcontsup {

namespace {

// The kinds of replayed records: a record of an inspection, and the reset that opens an object's
// replay (stored with its inspection cleared and passed to nobody).
constexpr DWORD kRecalcReplayed = 0x10000000;
// Stored in value0 of the attributes, where it tells the opening reset apart from the replayed
// records.
constexpr DWORD kRecalcReset = 0x30000000;
// Records are read from the "ARCH" trend and put back under this name, so a replayed record
// carries a different trend name from its source.
constexpr const char16_t* kRecalcTrend = u"RECALC";
constexpr const char16_t* kRecalcArchive = u"ARCH";
// Search flags of the container: existing objects whose data is defined, and existing objects.
constexpr DWORD kRecalcStorages = 0x8010000;
constexpr DWORD kRecalcExisting = 0x10000;
constexpr DWORD kRecalcInfo = F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_FLAGS;
// Replay takes this answer to opening the archive as an empty archive and ends normally; other
// failure codes end the pass.
constexpr HRESULT kRecalcNoRecords = static_cast<HRESULT>(0x80040002u);

// A failure inside a pass: caught at its end, where everything kept open is released.
struct RecalcFailure {
  HRESULT hr;
};

// Only failure codes throw. S_FALSE passes through, so a caller for whom it means something, such
// as recalcNext, has to look at the code itself.
void recalcCheck(HRESULT hr) {
  if (FAILED(hr)) throw RecalcFailure{hr};
}

// The kinds of replayed data objects.
enum class RecalcData { Spectrum, Parameter, Wave };

// Builds the set that Replay fills again for each record. The last argument of AddSchema is the
// key under which GetMember later finds the member; recalcCopyArray and recalcCopyValue use the
// same key on the archived row and on this set, so a key changed here must change there too.
qx::ComPtr<IObjectSet> recalcDataObject(RecalcData kind) {
  qx::ComPtr<IObjectSet> set;
  recalcCheck(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, set.put_void()));
  recalcCheck(set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbDataValidity));
  recalcCheck(set->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment));
  switch (kind) {
    case RecalcData::Spectrum:
      recalcCheck(set->AddSchema(&CLSID_FloatArray, &IID_IFloatArray, &IID_IDbSpectrumData));
      break;
    case RecalcData::Parameter:
      recalcCheck(set->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData));
      break;
    case RecalcData::Wave:
      recalcCheck(set->AddSchema(&CLSID_IntArray, &IID_IIntArray, nullptr));
      recalcCheck(set->AddSchema(&CLSID_FloatArray, &IID_IFloatArray, &IID_IDbWaveData));
      break;
  }
  return set;
}

// Sets the attributes, the inspection and the trend name of a replayed object.
void recalcSetAttributes(IUnknown* data, const FILETIME& time, DWORD kind, LONG eventId, uint64_t inspection) {
  // All three parts are fetched before anything is written, so an object lacking one of them fails
  // without being half changed.
  qx::ComPtr<IDataAttr> attrPart;
  qx::ComPtr<IInspData> inspPart;
  qx::ComPtr<IArchId> arch;
  recalcCheck(data->QueryInterface(IID_IDataAttr, attrPart.put_void()));
  recalcCheck(data->QueryInterface(IID_IInspData, inspPart.put_void()));
  recalcCheck(data->QueryInterface(IID_IArchId, arch.put_void()));
  // Starts from the defaults on each call, because the data object is reused and would otherwise
  // carry fields over from the record before.
  DATAATTR_tag attr = qx::defaultDataAttr();
  attr.time = time;
  attr.value0 = kind;
  attr.value3 = eventId;
  recalcCheck(attrPart->SetAttr(&attr));
  INSPDATA_tag insp = qx::defaultInspData();
  // A FILETIME takes the low half first: an inspection of 0x0000000200000001 becomes low 1 and
  // high 2. Swapped halves would give another time, and recalcOpenArchive splits its window in the
  // same order.
  insp.time = FILETIME{static_cast<DWORD>(inspection), static_cast<DWORD>(inspection >> 32)};
  insp.value0 = -1;
  recalcCheck(inspPart->SetInspData(&insp));
  recalcCheck(arch->SetArchId(kRecalcTrend));
}

// The reset record: time 0, no event, no inspection, no values.
void recalcReset(IObjectSet* data, RecalcData kind) {
  // Goes through the same attribute path as a real record, with event -1 and both times 0, so
  // nothing of an earlier replay stays in the reused object.
  recalcSetAttributes(data, FILETIME{0, 0}, kRecalcReset, -1, 0);
  if (kind == RecalcData::Parameter) {
    qx::ComPtr<IFloatScalar> v;
    recalcCheck(data->GetMember(&IID_IDbParamData, IID_IFloatScalar, v.put_void()));
    v->SetValue(0.0f);
    return;
  }
  qx::ComPtr<IFloatArray> a;
  recalcCheck(data->GetMember(kind == RecalcData::Wave ? &IID_IDbWaveData : &IID_IDbSpectrumData, IID_IFloatArray,
                              a.put_void()));
  // A length of zero makes the reset carry an empty array; recalcCopyArray sizes it again for the
  // first real record.
  recalcCheck(a->Alloc(0));
}

template <class I>
qx::ComPtr<I> recalcRowPart(IObjectArray* row, const GUID& key, REFIID riid) {
  // Reads from the first entry of the row, index 0. A missing member throws E_FAIL whatever
  // GetMember answered, so an archived record without an expected part ends the pass instead of
  // being replayed incomplete.
  qx::ComPtr<I> p;
  if (FAILED(row->GetMember(0, &key, riid, p.put_void())) || !p) throw RecalcFailure{E_FAIL};
  return p;
}

// Copies an archived record's attributes into the replayed object; answers its inspection time.
uint64_t recalcCopyAttributes(IObjectArray* row, IUnknown* data) {
  auto event = recalcRowPart<IIntScalar>(row, IID_IDbEventId, IID_IIntScalar);
  auto time = recalcRowPart<ITimeScalar>(row, IID_IDbTime, IID_ITimeScalar);
  auto inspection = recalcRowPart<ITimeScalar>(row, IID_IDbInspectionTime, IID_ITimeScalar);
  const uint64_t t = time->GetValue();
  const uint64_t insp = inspection->GetValue();
  // The record keeps its archived time and event id; only its kind is set anew. The inspection
  // time is also returned, because Replay uses it to look up the matching frequencies.
  recalcSetAttributes(data, FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}, kRecalcReplayed,
                      static_cast<LONG>(event->GetValue()), insp);
  return insp;
}

void recalcCopyArray(IObjectArray* row, IObjectSet* data, const GUID& key) {
  auto from = recalcRowPart<IFloatArray>(row, key, IID_IFloatArray);
  qx::ComPtr<IFloatArray> to;
  recalcCheck(data->GetMember(&key, IID_IFloatArray, to.put_void()));
  const ULONG n = from->GetCount();
  // The target is resized for each record, since the lengths may differ. For 400 values, 1600
  // bytes are copied; an empty source stops after Alloc(0), which keeps memcpy away from arrays
  // that may have no buffer.
  recalcCheck(to->Alloc(n));
  if (n) std::memcpy(to->Ary(), from->Ary(), n * sizeof(FLOAT));
}

void recalcCopyValue(IObjectArray* row, IObjectSet* data) {
  auto from = recalcRowPart<IFloatScalar>(row, IID_IDbParamData, IID_IFloatScalar);
  qx::ComPtr<IFloatScalar> to;
  recalcCheck(data->GetMember(&IID_IDbParamData, IID_IFloatScalar, to.put_void()));
  to->SetValue(from->GetValue());
}

template <class I>
qx::ComPtr<I> recalcMember(IObjectSet* set, const CLSID& cls, REFIID riid, const GUID& key) {
  // The member has to be added to the schema before it can be fetched. The set keeps it, so a
  // caller may drop the returned pointer once the value is set.
  recalcCheck(set->AddSchema(&cls, &riid, &key));
  qx::ComPtr<I> p;
  recalcCheck(set->GetMember(&key, riid, p.put_void()));
  return p;
}

// Opens the "ARCH" trend of the storage: every record with an inspection in ascending time, or
// (at > 0) the records of that one inspection.
HRESULT recalcOpenArchive(IDataStorage* storage, const uint64_t* at, qx::ComPtr<ITrendDataIterator>& out) {
  // The helpers used here throw, but callers need the code itself: Replay has to compare it with
  // kRecalcNoRecords before deciding whether it is a failure.
  try {
    qx::ComPtr<ITrendStorage> trends;
    recalcCheck(storage->QueryInterface(IID_ITrendStorage, trends.put_void()));
    qx::ComPtr<IObjectSet> filter;
    recalcCheck(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, filter.put_void()));
    if (at) {
      auto window = recalcMember<ITimeTrendFilter>(filter.get(), CLSID_TimeTrendFilter, IID_ITimeTrendFilter,
                                                   IID_ITimeTrendFilter);
      // Begin and end are the same instant, which narrows the trend to the records of one
      // inspection.
      window->SetBeginTime(static_cast<DWORD>(*at), static_cast<DWORD>(*at >> 32));
      window->SetEndTime(static_cast<DWORD>(*at), static_cast<DWORD>(*at >> 32));
    } else {
      recalcMember<IIntScalar>(filter.get(), CLSID_IntScalar, IID_IIntScalar, IID_IOrderTrendFilter)->SetValue(1);
    }
    recalcMember<IIntScalar>(filter.get(), CLSID_IntScalar, IID_IIntScalar, IID_IIntScalar)->SetValue(1);
    const HRESULT hr = trends->OpenTrend(kRecalcArchive, filter.get(), 6, IID_ITrendDataIterator, out.put_void());
    // A success without an iterator is turned into a failure, so callers may use the iterator
    // after checking the code alone.
    if (SUCCEEDED(hr) && !out) return E_FAIL;
    return hr;
  } catch (const RecalcFailure& f) {
    return f.hr;
  }
}

// The next archived record; false at the end. A failing read throws.
bool recalcNext(ITrendDataIterator* it, qx::ComPtr<IObjectArray>& row) {
  // The record before is let go first, so at the end of the trend the row no longer holds it.
  row.reset();
  const HRESULT hr = it->Next(1, IID_IObjectArray, row.put_void());
  recalcCheck(hr);
  // S_FALSE, a null row and an empty row all count as the end, so a true answer guarantees that
  // index 0 exists for recalcRowPart.
  return hr == S_OK && row && row->GetCount() > 0;
}

template <class I>
qx::ComPtr<I> recalcOpen(IObjectContainer* c, const OBJID& id, REFIID riid) {
  qx::ComPtr<I> p;
  // Any failure becomes a null pointer. Callers treat such an object as absent and go on, unlike
  // the calls wrapped in recalcCheck.
  if (FAILED(c->OpenObject(&id, nullptr, riid, p.put_void(), 0))) p.reset();
  return p;
}

// The parameter that carries an object's rotation frequency: entry 0 of the model variable that
// is entry 1 of the object's sources.
HRESULT recalcFrequencyParam(IObjectContainer* c, const OBJID& object, OBJID* pParam) {
  auto sources = recalcOpen<IDataEventHandler>(c, object, IID_IDataEventHandler);
  // Entry 1 is read below, so at least two entries are needed. With sources {A, V}, V is opened
  // and its entry 0 is the parameter; the count of V is checked in the same way.
  if (!sources || sources->Count() < 2) return E_FAIL;
  qx::ComPtr<IDataEventHandler> variable;
  HRESULT hr = sources->OpenObject(1, nullptr, IID_IDataEventHandler, variable.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!variable || variable->Count() < 1) return E_FAIL;
  *pParam = variable->Objid(0);
  return S_OK;
}

// What one spectrum or wave keeps open while its records are replayed.
struct RecalcKept {
  // Held for their references alone: nothing is called on them here. They are released when the
  // RecalcKept of one loop turn goes out of scope, which is after Replay has returned.
  std::vector<qx::ComPtr<IUnknown>> objects;
  std::vector<OBJID> frequencyIds;
  std::vector<qx::ComPtr<IDataStorage>> frequencies;

  void addFrequency(IObjectContainer* c, const OBJID& object) {
    OBJID param = INVALID_OBJID;
    // An object without a frequency parameter is no error; it simply adds nothing to the replay.
    if (FAILED(recalcFrequencyParam(c, object, &param))) return;
    // A parameter that several bands follow is replayed once per record.
    if (std::find(frequencyIds.begin(), frequencyIds.end(), param) != frequencyIds.end()) return;
    // Opened before either list grows, so both lists stay parallel, and a parameter that could not
    // be opened is tried again for the next object that names it.
    auto ds = recalcOpen<IDataStorage>(c, param, IID_IDataStorage);
    if (!ds) return;
    frequencyIds.push_back(param);
    frequencies.push_back(ds);
  }
};

}  // namespace

// Each cast selects the base whose method table belongs to the requested interface; returning
// plain this would hand out the wrong table for some of them. Other interfaces are left to the
// base class.
HRESULT TRecalcBand::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAgregateableObjectConfig) return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
  if (riid == IID_IRecalcBands) return ReturnInterface(static_cast<IRecalcBands*>(this), ppv);
  if (riid == IID_IEventSource) return ReturnInterface(static_cast<IEventSource*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TRecalcBand::SetContainer(IObjectContainer* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  // Kept without a reference, so the container has to outlive its use here.
  container_ = pContainer;
  return S_OK;
}

HRESULT TRecalcBand::SetObject(IUnknownContainerObject* pObject) {
  if (!pObject) return E_INVALIDARG;
  owner_ = pObject;
  return S_OK;
}

HRESULT TRecalcBand::SetReserved(IUnknown* pHandler) {
  // Fills an empty slot only. A handler already kept, whether from here or from Advise, stays, and
  // the answer is S_OK either way.
  if (!handler_) handler_ = pHandler;
  return S_OK;
}

HRESULT TRecalcBand::Advise(IEventHandler* pHandler, DWORD* pdwCookie, DWORD, IUnknown*) {
  if (subscriber_.advised()) return S_OK;
  // A registration that fails is answered and keeps no handler.
  const HRESULT hr = subscriber_.Advise(pHandler, pdwCookie);
  if (FAILED(hr)) return hr;
  handler_ = pHandler;
  return S_OK;
}

HRESULT TRecalcBand::Unadvise(DWORD dwCookie) {
  if (!subscriber_.advised()) return S_OK;
  // Cleared before the subscriber is told, so the handler is forgotten even when Unadvise fails.
  // Other success codes are folded into S_OK.
  handler_ = nullptr;
  const HRESULT hr = subscriber_.Unadvise(dwCookie);
  return FAILED(hr) ? hr : S_OK;
}

void TRecalcBand::ReportProgress(DWORD percent, const OBJID& point) {
  // Progress is best effort: each early return here just drops the notice, and the result of the
  // recalculation does not depend on it.
  if (!subscriber_.advised() || !container_) return;
  OBJID machine = INVALID_OBJID;
  // The notice names the machine above the point, not the point itself. The test is for S_OK
  // exactly, so a search that succeeds without finding a machine sends nothing.
  if (container_->FindSubParent(&point, &CLSID_MachineNode, nullptr, &machine) != S_OK) return;
  qx::ComPtr<IObjidScalar> scalar;
  if (FAILED(CoCreateInstance(CLSID_ObjidScalar, nullptr, CLSCTX_ALL, IID_IObjidScalar, scalar.put_void())) ||
      !scalar || FAILED(scalar->SetValue(&machine)))
    return;
  subscriber_.Send(percent, scalar.get());
}

HRESULT TRecalcBand::Recalculate(const OBJID* pStart) {
  if (!pStart) return E_POINTER;
  if (!container_) return E_FAIL;
  std::vector<OBJID> points;
  {
    qx::ObjInfoHolder found;
    HRESULT hr = container_->FindSubChildren(pStart, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, found.get());
    if (FAILED(hr)) return hr;
    // The search lists the start itself when it matches; it comes after the points below it.
    for (DWORD i = 0; i < found->nCount && found->aObjectId; ++i)
      if (found->aObjectId[i] != *pStart) points.push_back(found->aObjectId[i]);
  }
  // The start was left out of the list above and is added last, and only if its own class is that
  // of a point.
  qx::ObjInfoHolder start;
  const HRESULT startHr = container_->GetObjectsInfo(pStart, 1, F_OBJINFO_CLSID, start.get());
  if (SUCCEEDED(startHr) && start->nCount == 1 && start->aClassId && start->aClassId[0] == CLSID_PointNode)
    points.push_back(*pStart);
  // With no point to process, the answer is that of reading the start, so a start that cannot be
  // read is reported as a failure.
  if (points.empty()) return startHr;

  HRESULT firstFailure = S_OK;
  bool anyProcessed = false;
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    const HRESULT hr = RecalculatePoint(points[i]);
    // A failing point does not stop the others; the first failure is remembered and answered at
    // the end, even if later points succeed.
    if (FAILED(hr) && SUCCEEDED(firstFailure)) firstFailure = hr;
    if (hr == S_OK) anyProcessed = true;
    // Multiplying before dividing keeps the steps: three points report 33, 66 and 100. The last
    // point gives 100, and failed points are counted too.
    ReportProgress(static_cast<DWORD>((i + 1) * 100 / n), points[i]);
  }
  if (FAILED(firstFailure)) return firstFailure;
  return anyProcessed ? S_OK : S_FALSE;
}

HRESULT TRecalcBand::RecalculatePoint(const OBJID& point) {
  if (!container_) return E_FAIL;
  DWORD flags = 0;
  {
    qx::ObjInfoHolder info;
    const HRESULT hr = container_->GetObjectsInfo(&point, 1, F_OBJINFO_OBJID | F_OBJINFO_FLAGS, info.get());
    if (FAILED(hr)) return hr;
    // Without an answer the flags stay 0, and the point is treated as one that is not linked.
    if (info->nCount == 1 && info->aFlags) flags = info->aFlags[0];
  }
  const bool isLink = (flags & F_OBJ_LINKED) != 0;
  // A point of a model reaches its measured objects through the links of its links; a linked
  // point through its own links, or is itself the measured one.
  std::vector<OBJID> objects;
  {
    qx::ObjInfoHolder links;
    if (SUCCEEDED(container_->EnumLinks(&point, F_OBJINFO_OBJID, links.get())) && links->nCount > 0 &&
        links->aObjectId) {
      for (DWORD i = 0; i < links->nCount; ++i) {
        if (isLink) {
          objects.push_back(links->aObjectId[i]);
          continue;
        }
        qx::ObjInfoHolder next;
        // A link whose own links cannot be listed is passed over, and the remaining ones are still
        // followed.
        if (FAILED(container_->EnumLinks(&links->aObjectId[i], F_OBJINFO_OBJID, next.get())) || !next->aObjectId)
          continue;
        for (DWORD k = 0; k < next->nCount; ++k) objects.push_back(next->aObjectId[k]);
      }
    } else if (isLink) {
      // Reached when the point has no links or they cannot be listed. A point that is not linked
      // then leaves the list empty, and the method answers S_FALSE.
      objects.push_back(point);
    }
  }
  bool nothing = true;
  for (const OBJID& object : objects) {
    const HRESULT spectra = ReplaySpectra(object);
    // The first failing object ends the point. Records already put for earlier objects stay.
    if (FAILED(spectra)) return spectra;
    const HRESULT waves = ReplayWaves(object);
    if (FAILED(waves)) return waves;
    if (spectra == S_OK || waves == S_OK) nothing = false;
  }
  return nothing ? S_FALSE : S_OK;
}

void TRecalcBand::Replay(const OBJID& measured, int kindValue, IObjectSet* data, IObjectSet* paramData,
                         const std::vector<qx::ComPtr<IDataStorage>>& frequencies) {
  // The kind travels as an int because RecalcData is local to this source and the header cannot
  // name it.
  const auto kind = static_cast<RecalcData>(kindValue);
  qx::ComPtr<IDataStorage> storage;
  recalcCheck(container_->OpenObject(&measured, nullptr, IID_IDataStorage, storage.put_void(), 0));
  // The resets go to the measured object and to each frequency before any archived record, so a
  // replay does not continue from the state of an earlier one. They are written even if the
  // archive turns out to be empty.
  recalcReset(data, kind);
  recalcCheck(storage->PutData(data, 0));
  recalcReset(paramData, RecalcData::Parameter);
  for (auto& f : frequencies) recalcCheck(f->PutData(paramData, 0));

  qx::ComPtr<ITrendDataIterator> records;
  const HRESULT opened = recalcOpenArchive(storage.get(), nullptr, records);
  if (opened == kRecalcNoRecords) return;  // nothing archived
  recalcCheck(opened);
  const GUID& key = kind == RecalcData::Wave ? IID_IDbWaveData : IID_IDbSpectrumData;
  qx::ComPtr<IObjectArray> row;
  while (recalcNext(records.get(), row)) {
    // Kept in the member because the frequency lookup below takes its address as the time window.
    inspection_ = recalcCopyAttributes(row.get(), data);
    recalcCopyArray(row.get(), data, key);
    recalcCheck(storage->PutData(data, 0));
    // The rotation frequencies archived with the same inspection follow.
    for (auto& f : frequencies) {
      qx::ComPtr<ITrendDataIterator> at;
      recalcCheck(recalcOpenArchive(f.get(), &inspection_, at));
      qx::ComPtr<IObjectArray> value;
      // No value archived for this inspection: the parameter gets no record this time, and the
      // next one is tried.
      if (!recalcNext(at.get(), value)) continue;
      // The frequency record keeps its own archived time and event id. One paramData serves all
      // parameters in turn, so it has to be filled completely before each PutData.
      recalcCopyAttributes(value.get(), paramData);
      recalcCopyValue(value.get(), paramData);
      recalcCheck(f->PutData(paramData, 0));
    }
  }
}

HRESULT TRecalcBand::ReplaySpectra(const OBJID& object) {
  try {
    auto spectrumData = recalcDataObject(RecalcData::Spectrum);
    auto paramData = recalcDataObject(RecalcData::Parameter);
    qx::ObjInfoHolder spectra;
    recalcCheck(container_->FindSubChildren(&object, &CLSID_RetentionSpectrum, nullptr, kRecalcStorages,
                                            F_OBJINFO_OBJID, spectra.get()));
    // S_FALSE tells RecalculatePoint that this object had no spectrum, which is different from a
    // failure.
    if (spectra->nCount == 0 || !spectra->aObjectId) return S_FALSE;
    for (DWORD s = 0; s < spectra->nCount; ++s) {
      const OBJID spectrum = spectra->aObjectId[s];
      RecalcKept kept;
      qx::ObjInfoHolder children;
      recalcCheck(container_->EnumChildren(&spectrum, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get()));
      for (DWORD c = 0; c < children->nCount && children->aObjectId && children->aClassId; ++c) {
        // Only direct children of the spectrum are taken as bands; whatever lies deeper is reached
        // through the band itself.
        if (children->aClassId[c] != CLSID_CalcBand) continue;
        const OBJID band = children->aObjectId[c];
        qx::ObjInfoHolder below;
        recalcCheck(container_->FindSubChildren(&band, nullptr, nullptr, kRecalcExisting, kRecalcInfo, below.get()));
        bool any = false;
        for (DWORD b = 0; b < below->nCount && below->aObjectId; ++b) {
          if (auto ds = recalcOpen<IUnknown>(container_, below->aObjectId[b], IID_IDataStorage)) {
            kept.objects.push_back(ds);
            any = true;
          }
        }
        // A band with no data storage that opens below it is left out entirely, so its frequency
        // parameter is neither reset nor replayed on its account.
        if (!any) continue;
        if (auto unk = recalcOpen<IUnknown>(container_, band, IID_IUnknown)) kept.objects.push_back(unk);
        kept.addFrequency(container_, band);
      }
      // With nothing kept open there is no band to replay for, so the spectrum is skipped before
      // Replay can write its reset.
      if (kept.objects.empty()) continue;

      Replay(spectrum, static_cast<int>(RecalcData::Spectrum), spectrumData.get(), paramData.get(), kept.frequencies);
    }
    return S_OK;
  } catch (const RecalcFailure& f) {
    // By now unwinding has released the kept objects, and spectra finished before the failure keep
    // their replayed records.
    return f.hr;
  }
}

HRESULT TRecalcBand::ReplayWaves(const OBJID& object) {
  try {
    auto waveData = recalcDataObject(RecalcData::Wave);
    qx::ObjInfoHolder waves;
    recalcCheck(container_->FindSubChildren(&object, &CLSID_RetentionWave, nullptr, kRecalcStorages, F_OBJINFO_OBJID,
                                            waves.get()));
    if (waves->nCount == 0 || !waves->aObjectId) return S_FALSE;
    for (DWORD w = 0; w < waves->nCount; ++w) {
      const OBJID wave = waves->aObjectId[w];
      qx::ObjInfoHolder sets;
      recalcCheck(container_->FindSubChildren(&wave, &CLSID_CalcBandsSet, nullptr, kRecalcExisting, F_OBJINFO_OBJID,
                                              sets.get()));
      if (sets->nCount == 0 || !sets->aObjectId) continue;
      // Only the first bands set found below the wave is used.
      const OBJID set = sets->aObjectId[0];
      RecalcKept kept;
      qx::ObjInfoHolder below;
      recalcCheck(container_->FindSubChildren(&set, nullptr, nullptr, kRecalcExisting, kRecalcInfo, below.get()));
      for (DWORD b = 0; b < below->nCount && below->aObjectId; ++b) {
        // Sets are passed over here; the chosen one is opened separately after the loop.
        if (below->aClassId && below->aClassId[b] == CLSID_CalcBandsSet) continue;
        if (auto ds = recalcOpen<IUnknown>(container_, below->aObjectId[b], IID_IDataStorage))
          kept.objects.push_back(ds);
        // Unlike the spectra, where the band is asked, each object below the set is asked for its
        // frequency. Those with fewer than two sources drop out in recalcFrequencyParam, and a
        // shared parameter is added once.
        kept.addFrequency(container_, below->aObjectId[b]);
      }
      // Tested before the set itself is added, since otherwise an open set with no data objects
      // below it would be enough to start a replay.
      if (kept.objects.empty()) continue;
      if (auto unk = recalcOpen<IUnknown>(container_, set, IID_IUnknown)) kept.objects.push_back(unk);
      auto paramData = recalcDataObject(RecalcData::Parameter);

      Replay(wave, static_cast<int>(RecalcData::Wave), waveData.get(), paramData.get(), kept.frequencies);
    }
    return S_OK;
  } catch (const RecalcFailure& f) {
    return f.hr;
  }
}

}  // namespace qxcontsup
