/*
 * Keeps a collection of tracks with their parameter in an automation object and turns it into an
 * array of measures that can be searched by frequency. Add and RemoveAt change only the
 * collection; the measures follow at Commit, which the data object passes on to its controller.
 * The controller rebuilds the array, loading each track's records and attributes through an
 * in-process interface or else through its properties, and then announces the result.
 * DefineParameter checks its block before changing anything and commits by itself. Controller and
 * data object refer to each other, so their links are undone in a fixed order.
 */
#include "data.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/oleauto.h"

namespace tvo {


// ---- The parameter block ----

float TV_ParameterBlock::firstLimit() const { return std::bit_cast<float>(words[1]); }
// The limits are kept as the raw bits of a float: the word 0x3F800000 reads as 1.0.
float TV_ParameterBlock::secondLimit() const { return std::bit_cast<float>(words[3]); }

// The layout is two bytes of magic, low byte first, four of version, then the words, word i at
// byte 6 + 4 * i, so word 3 starts at 18. *block is written only when the checks pass, so a
// rejected block leaves the caller's old one intact.
HRESULT ParseParameterBlock(const uint8_t (&bytes)[kParameterBlockBytes], TV_ParameterBlock* block) {
  if (!block) return E_POINTER;
  const uint16_t magic = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  if (magic != kParameterBlockMagic || static_cast<int32_t>(qx::getU32(bytes + 2)) != kParameterBlockVersion)
    return E_INVALIDARG;
  TV_ParameterBlock read;
  for (size_t i = 0; i < read.words.size(); ++i) read.words[i] = qx::getU32(bytes + 6 + 4 * i);
  if (read.firstPresent() && read.secondPresent() && read.secondLimit() < read.firstLimit()) return E_INVALIDARG;
  *block = read;
  return S_OK;
}

// The bytes are zeroed first because a short read counts as success: what the stream does not
// deliver stays 0 and is left to ParseParameterBlock to judge. After a failure the whole buffer is
// 0 again.
HRESULT ReadParameterBlock(IUnknown* object, uint8_t (&bytes)[kParameterBlockBytes]) {
  std::memset(bytes, 0, sizeof bytes);
  if (!object) return E_INVALIDARG;
  qx::ComPtr<ISequentialStream> stream;
  if (FAILED(object->QueryInterface(IID_ISequentialStream, stream.put_void()))) return E_INVALIDARG;
  ULONG read = 0;
  if (FAILED(stream->Read(bytes, kParameterBlockBytes, &read)) || read > kParameterBlockBytes) {
    std::memset(bytes, 0, sizeof bytes);
    return E_INVALIDARG;
  }
  return S_OK;
}

// ---- Measures ----

HRESULT CTV_Measure::Load(IZeltDict_TrackData* track, ULONG index) {
  return Load(qx::ComPtr<IZeltDict_TrackData>(track), index);
}

// Position and track are set before the calls that can fail, so a failed Load can leave a partly
// filled measure; build drops it. A getter that succeeds but hands back no object counts as
// E_POINTER.
HRESULT CTV_Measure::Load(qx::ComPtr<IZeltDict_TrackData> track, ULONG index) {
  if (!track) return E_INVALIDARG;
  position_ = index;
  track_ = std::move(track);
  IZeltDict_TrackData* t = track_.get();
  qx::ComPtr<IDispatch> records;
  HRESULT hr = t->get_Records(records.put());
  if (FAILED(hr)) return hr;
  if (!records) return E_POINTER;
  if (FAILED(hr = records->QueryInterface(IID_IZeltDict_TrackRecords, records_.put_void()))) return hr;
  qx::ComPtr<IDispatch> attributes;
  if (FAILED(hr = t->get_Attributes(attributes.put()))) return hr;
  if (!attributes) return E_POINTER;
  qx::ComPtr<IZeltDict_DataAttributes> attrs;
  if (FAILED(hr = attributes->QueryInterface(IID_IZeltDict_DataAttributes, attrs.put_void()))) return hr;
  return readAttributes(attrs.get());
}

HRESULT CTV_Measure::Load(qx::ComPtr<IZeltDict_TrackDataInProc> track, ULONG index) {
  if (!track) return E_INVALIDARG;
  position_ = index;
  IZeltDict_TrackDataInProc* t = track.get();
  // detach and attach hand the caller's reference over without taking a new one. t stays usable
  // because track_ now holds the object.
  track_ = qx::ComPtr<IZeltDict_TrackData>::attach(track.detach());
  // The objects the track holds, read while the measure holds the track; only the records get
  // a reference of the measure's own (what get_Records and get_Attributes answer without them).
  IZeltDict_TrackRecords* records = t->HeldRecords();
  if (!records) return E_INVALIDARG;
  records_ = qx::ComPtr<IZeltDict_TrackRecords>(records);
  IZeltDict_DataAttributes* attrs = t->HeldAttributes();
  if (!attrs) return E_INVALIDARG;
  return readAttributes(attrs);
}

HRESULT CTV_Measure::readAttributes(IZeltDict_DataAttributes* attrs) {
  // The first getter that fails ends the reading; fields read before it keep their new values.
  HRESULT hr = attrs->get_DataTime(&dataTime);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = attrs->get_DataId(&dataId))) return hr;
  return attrs->get_LocaleId(&localeId);
}

// Null also for an empty collection, while RecordCount is 0 when the array is null. A non-null
// array thus has at least one record, which LowFrequency and HighFrequency rely on.
const TrackRecord_tag* CTV_Measure::RecordArray() const {
  return records_ && records_->GetCount() > 0 ? records_->Ary() : nullptr;
}

LONG CTV_Measure::RecordCount() const {
  return records_ && records_->Ary() ? static_cast<LONG>(records_->GetCount()) : 0;
}

float CTV_Measure::LowFrequency() const {
  const TrackRecord_tag* r = RecordArray();
  return r ? r[0].Freq : 0.0f;
}

float CTV_Measure::HighFrequency() const {
  const TrackRecord_tag* r = RecordArray();
  return r ? r[RecordCount() - 1].Freq : 0.0f;
}

// Needs the records in ascending frequency. With 10, 20 and 30, a frequency of 20 or 25 gives 1,
// 30 gives 2, and 5 or 31 gives -1.
LONG CTV_Measure::FindRecord(double frequency) const {
  const TrackRecord_tag* r = RecordArray();
  const LONG n = RecordCount();
  // The comparisons are negated so that a NaN frequency also ends in -1.
  if (!r || n <= 0 || !(frequency >= r[0].Freq) || !(frequency <= r[n - 1].Freq)) return -1;
  // The first record above the frequency; the one before it is at or below.
  const TrackRecord_tag* above =
      std::upper_bound(r, r + n, frequency, [](double f, const TrackRecord_tag& rec) { return f < rec.Freq; });
  return static_cast<LONG>(above - r) - 1;
}

// Gives for each measure what FindRecord would give; a null measure gets -1.
void FindRecords(const CTV_Measure* const* measures, size_t count, double frequency, LONG* records) {
  // Up to 16 searches advance a step each in turn: while one waits for its next record, the others
  // read theirs, so the misses of different measures overlap. Each search keeps the window
  // [base, base + len) that holds the last record at or below the frequency (base[0] is) and
  // halves it without a branch.
  constexpr size_t kGroup = 16;
  struct Search {
    const TrackRecord_tag* r;
    const TrackRecord_tag* base;
    LONG len;
  };
  for (size_t start = 0; start < count; start += kGroup) {
    const size_t n = std::min(kGroup, count - start);
    Search s[kGroup];
    bool open = false;
    for (size_t k = 0; k < n; ++k) {
      const CTV_Measure* m = measures[start + k];
      const TrackRecord_tag* r = m ? m->RecordArray() : nullptr;
      const LONG c = m ? m->RecordCount() : 0;
      // A length of 0 marks a search without a result and is read as -1 at the end.
      s[k] = {r, r, 0};
      if (!r || c <= 0 || !(frequency >= r[0].Freq) || !(frequency <= r[c - 1].Freq)) continue;
      s[k].len = c;
      __builtin_prefetch(r + c / 2);
      open = open || c > 1;
    }
    while (open) {
      open = false;
      for (size_t k = 0; k < n; ++k) {
        Search& q = s[k];
        if (q.len <= 1) continue;
        const LONG half = q.len / 2;
        // For records 10, 20, 30, 40, 50 and a frequency of 35: len is 5 and half 2, 30 fits, so
        // base moves to index 2 and len becomes 3. Then 40 is too high twice, len falls to 2 and
        // 1, and the result is 2.
        q.base = q.base[half].Freq <= frequency ? q.base + half : q.base;
        // Taking half off in both cases can keep one record more than needed when base stays; the
        // result is the same and a branch is spared.
        q.len -= half;
        __builtin_prefetch(q.base + q.len / 2);
        open = open || q.len > 1;
      }
    }
    for (size_t k = 0; k < n; ++k) records[start + k] = s[k].len > 0 ? static_cast<LONG>(s[k].base - s[k].r) : -1;
  }
}

void CTV_SignalArray::Clear() {
  while (!measures_.empty()) measures_.pop_back();
  measures_.shrink_to_fit();
}

// Rebuilds the array while keeping the active and base marks. They follow the track, not the
// index, so they survive inserted or removed elements. If next fails, the measures loaded before
// stay and the failed one is dropped.
template <class Next>
HRESULT CTV_SignalArray::build(LONG count, Next next) {
  // These references keep the marked tracks alive through Clear; otherwise a new track could get a
  // freed one's address and take its mark.
  qx::ComPtr<IZeltDict_TrackData> active;
  qx::ComPtr<IZeltDict_TrackData> base;
  for (const CTV_Measure& m : measures_) {
    if (m.active) active = qx::ComPtr<IZeltDict_TrackData>(m.Track());
    if (m.base) base = qx::ComPtr<IZeltDict_TrackData>(m.Track());
  }
  Clear();
  measures_.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (LONG i = 0; i < count; ++i) {
    CTV_Measure& measure = measures_.emplace_back();
    measure.bodeAttr = bode_;
    measure.nyquistAttr = nyquist_;
    if (const HRESULT hr = next(i, measure); FAILED(hr)) {
      measures_.pop_back();
      return hr;
    }
    IZeltDict_TrackData* t = measure.Track();
    measure.active = active && t == active.get();
    measure.base = base && t == base.get();
  }
  return S_OK;
}

namespace {

// Loads element i of the data from its track: through the dictionary's in-process interface
// when the element answers it, else through the track's properties. query(iid, ppv) asks the
// element for an interface.
template <class Query>
HRESULT loadElement(CTV_Measure& measure, LONG i, Query query) {
  qx::ComPtr<IZeltDict_TrackDataInProc> held;
  HRESULT hr = query(IID_IZeltDict_TrackDataInProc, held.put_void());
  if (SUCCEEDED(hr)) return measure.Load(std::move(held), static_cast<ULONG>(i));
  // Only E_NOINTERFACE means the element lacks the in-process interface; another failure ends the
  // load instead of trying the properties.
  if (hr != E_NOINTERFACE) return hr;
  qx::ComPtr<IZeltDict_TrackData> track;
  if (FAILED(hr = query(IID_IZeltDict_TrackData, track.put_void()))) return hr;
  return measure.Load(std::move(track), static_cast<ULONG>(i));
}

}  // namespace

HRESULT CTV_SignalArray::Build(IZadudAR_Data* data) {
  if (!data) return E_INVALIDARG;
  LONG count = 0;
  // A failed count empties the array, while S_FALSE with a count of 0 passes as an empty
  // collection.
  if (const HRESULT hr = data->Count(&count); FAILED(hr)) {
    Clear();
    return hr;
  }
  return build(count, [data](LONG i, CTV_Measure& measure) {
    qx::ComPtr<IDispatch> element;
    HRESULT hr = data->GetAt(i, element.put());
    if (FAILED(hr)) return hr;
    if (!element) return E_POINTER;
    return loadElement(measure, i, [&element](REFIID iid, void** ppv) { return element->QueryInterface(iid, ppv); });
  });
}

HRESULT CTV_SignalArray::BuildFromTracks(IZeltCommon_ObjectRefArray* tracks) {
  if (!tracks) return E_INVALIDARG;
  return build(static_cast<LONG>(tracks->GetCount()), [tracks](LONG i, CTV_Measure& measure) {
    return loadElement(measure, i, [tracks, i](REFIID iid, void** ppv) {
      return tracks->getAt(static_cast<ULONG>(i), iid, ppv);
    });
  });
}

// Compares addresses and does not read through the pointer.
bool CTV_SignalArray::Contains(const CTV_Measure* measure) const {
  for (const CTV_Measure& m : measures_)
    if (&m == measure) return true;
  return false;
}

// ---- The data object ----

CZadudAR_Data::CZadudAR_Data() {
  // If the collection cannot be created, measures_ is null and Count, Add, GetAt and RemoveAt
  // answer otherwise valid calls with S_FALSE.
  if (FAILED(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_ALL, IID_IZeltCommon_ObjectRefArray,
                              measures_.put_void())))
    measures_.reset();
}

HRESULT CZadudAR_Data::SetDataController(CTV_DOControllerBase* controller) {
  if (!controller) return E_POINTER;
  dataController_ = controller;
  return S_OK;
}

HRESULT CZadudAR_Data::Commit() {
  if (!dataController_) return S_FALSE;
  return dataController_->Commit();
}

// The variant must be VT_UNKNOWN, yet its pointer may be null, which means no block.
HRESULT CZadudAR_Data::DefineParameter(IZeltDict_ParamProp* pVal, VARIANT vtParameter) {
  if (!pVal || vtParameter.vt != VT_UNKNOWN) return E_INVALIDARG;
  // The whole block is checked before anything changes.
  TV_ParameterBlock block;
  const bool hasBlock = vtParameter.punkVal != nullptr;
  if (hasBlock) {
    uint8_t bytes[kParameterBlockBytes];
    HRESULT hr = ReadParameterBlock(vtParameter.punkVal, bytes);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = ParseParameterBlock(bytes, &block))) return hr;
  }
  // With a parameter already set, its tracks are dropped; a first definition keeps tracks added
  // before it. Removing from the end keeps the remaining indexes valid.
  if (param_ && measures_) {
    for (ULONG n = measures_->GetCount(); n > 0; --n) measures_->removeAt(n - 1);
  }
  param_ = qx::ComPtr<IZeltDict_ParamProp>(pVal);
  if (hasBlock) {
    block_ = block;
  } else {
    block_.words[0] = 0;
    block_.words[2] = 0;
    block_.words[4] = 0;
  }
  // Commit answers S_FALSE without a controller, which here still counts as success.
  const HRESULT hr = Commit();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CZadudAR_Data::dDefineParameter(IDispatch* pVal, VARIANT vtParameter) {
  qx::ComPtr<IZeltDict_ParamProp> prop;
  if (pVal && FAILED(pVal->QueryInterface(IID_IZeltDict_ParamProp, prop.put_void()))) return E_INVALIDARG;
  return DefineParameter(prop.get(), vtParameter);
}

HRESULT CZadudAR_Data::Count(LONG* pCount) {
  if (!pCount) return E_INVALIDARG;
  *pCount = 0;
  if (!measures_) return S_FALSE;
  *pCount = static_cast<LONG>(measures_->GetCount());
  return S_OK;
}

HRESULT CZadudAR_Data::Add(IDispatch* pData) {
  if (!pData) return E_INVALIDARG;
  if (!measures_) return S_FALSE;
  // The controller hears of the update before the collection changes; its measures stay as they
  // are until Commit.
  if (dataController_) dataController_->SetUpdateInProgress();
  return measures_->Add(pData);
}

HRESULT CZadudAR_Data::GetAt(LONG idx, IDispatch** pData) {
  if (!pData) return E_POINTER;
  *pData = nullptr;
  if (!measures_) return S_FALSE;
  // Checked before the cast, as -1 would become 4294967295.
  if (idx < 0) return E_INVALIDARG;
  return measures_->getAt(static_cast<ULONG>(idx), IID_IDispatch, reinterpret_cast<void**>(pData));
}

HRESULT CZadudAR_Data::RemoveAt(LONG idx) {
  if (!measures_) return S_FALSE;
  if (dataController_) dataController_->SetUpdateInProgress();
  if (idx < 0) return E_INVALIDARG;
  return measures_->removeAt(static_cast<ULONG>(idx));
}

HRESULT CZadudAR_Data::GetParameterName(std::u16string* name) {
  if (!name) return E_POINTER;
  name->clear();
  if (!param_) return S_FALSE;
  qx::ComPtr<IZeltDict_Description> description;
  HRESULT hr = param_->get_Description(description.put());
  if (FAILED(hr)) return hr;
  if (!description) return E_POINTER;
  BSTR visible = nullptr;
  if (FAILED(hr = description->get_VisibleName(&visible))) return hr;
  // Copies by stored length, so embedded zeros survive. A null string leaves the name empty, and
  // SysFreeString accepts null.
  if (visible) name->assign(visible, SysStringLen(visible));
  SysFreeString(visible);
  return S_OK;
}

using DD = qx::DispBuilder<CZadudAR_Data>;
// Automation callers reach DefineParameter through dDefineParameter, which takes an IDispatch and
// asks it for the parameter interface.
constexpr auto kDataDispTable = qx::makeDispTable<CZadudAR_Data>(
    DD::method<&CZadudAR_Data::Commit>(u"Commit", 100),
    DD::method<&CZadudAR_Data::dDefineParameter>(u"DefineParameter", 1),
    DD::method<&CZadudAR_Data::Count>(u"Count", 2), DD::method<&CZadudAR_Data::Add>(u"Add", 3),
    DD::method<&CZadudAR_Data::GetAt>(u"GetAt", 4), DD::method<&CZadudAR_Data::RemoveAt>(u"RemoveAt", 5));
qx::DispTable<CZadudAR_Data> CZadudAR_Data::dispTable() { return kDataDispTable; }

// ---- The data controller ----

CTV_DOControllerBase::CTV_DOControllerBase() { ensureData(); }

// GetData hands out references, so the data object can outlive the controller. Its link back is
// cleared before the Release, or a later Commit on it would call a destroyed controller.
CTV_DOControllerBase::~CTV_DOControllerBase() {
  updating_ = true;
  measures_.Clear();
  if (data_) {
    data_->ClearDataController();
    data_->Release();
  }
}

// GetData calls this again because the constructor ignores a failure. The reference from
// CreateInstance stays in data_ until the destructor.
HRESULT CTV_DOControllerBase::ensureData() {
  if (data_) return S_OK;
  IZadudAR_Data* data = nullptr;
  const HRESULT hr = CZadudAR_Data::CreateInstance(nullptr, &data);
  if (FAILED(hr)) return hr;
  data_ = static_cast<CZadudAR_Data*>(data);
  data_->SetDataController(this);
  return S_OK;
}

HRESULT CTV_DOControllerBase::GetData(IZadudAR_Data** ppData) {
  if (!ppData) return E_POINTER;
  *ppData = nullptr;
  const HRESULT hr = ensureData();
  if (FAILED(hr)) return hr;
  return data_->QueryInterface(IID_IZadudAR_Data, reinterpret_cast<void**>(ppData));
}

// ClearFlag resets updating_ on each way out, failures included, and only after NotifyCommitted
// has returned. A failed rebuild is not announced.
HRESULT CTV_DOControllerBase::Commit() {
  struct ClearFlag {
    bool& flag;
    ~ClearFlag() { flag = false; }
  } clear{updating_};
  if (!HasOwner() || !data_) return E_POINTER;
  HRESULT hr = S_OK;
  if (IZeltCommon_ObjectRefArray* tracks = data_->Collection()) {
    hr = measures_.BuildFromTracks(tracks);
  } else {
    qx::ComPtr<IZadudAR_Data> data;
    if (SUCCEEDED(hr = data_->QueryInterface(IID_IZadudAR_Data, data.put_void()))) hr = measures_.Build(data.get());
  }
  if (FAILED(hr)) return hr;
  return NotifyCommitted();
}

// Removes the first track with the id. updating_ is set before the search; the exits without a
// removal reset it themselves, and the path with one leaves that to Commit.
bool CTV_DOControllerBase::DeleteMeasureById(LONG id) {
  if (!data_) return false;
  updating_ = true;
  LONG count = 0;
  if (FAILED(data_->Count(&count))) {
    updating_ = false;
    return false;
  }
  for (LONG i = 0; i < count; ++i) {
    qx::ComPtr<IDispatch> element;
    qx::ComPtr<IZeltDict_TrackData> track;
    LONG trackId = 0;
    if (FAILED(data_->GetAt(i, element.put())) || !element ||
        FAILED(element->QueryInterface(IID_IZeltDict_TrackData, track.put_void())) ||
        FAILED(track->get_ID(&trackId))) {
      updating_ = false;
      return false;
    }
    if (trackId == id) {
      data_->RemoveAt(i);
      Commit();
      return true;
    }
  }
  updating_ = false;
  return false;
}

}  // namespace tvo
