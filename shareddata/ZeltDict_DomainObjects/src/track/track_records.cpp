// TrackRecords: an ordered list of 12-byte (amplitude, phase, frequency) records, with a native
// array interface and its automation twin.
//
// Stream form: u32 record count n, then n records of three little-endian IEEE singles
// (amplitude, phase, frequency) in list order; 4 + 12n bytes.
#include <vector>

#include "core/plain_object.h"
#include "core/server.h"
#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/aggregate.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "ZeltDict_DomainObjects/track.h"

namespace zdo {
namespace {

using RecordList = std::vector<TrackRecord_tag>;

// Most records a list holds: a larger count is a negative count of the automation side, or
// more than a track ever carries.
constexpr uint64_t kMaxRecords = 0x7FFFFFFF / sizeof(TrackRecord_tag);
// Size of one record in the stream. It is 64 bits wide, so products with a count are computed in
// 64 bits even where size_t has 32.
constexpr uint64_t kRecordBytes = 12;

// Translates the record list to and from its stream form. It keeps a reference to the owner's
// vector, not a copy, so it must not outlive that TrackRecords object. Write, Read and GetSize
// have to agree on 4 + 12n bytes: a list of two records takes 28.
class RecordListHelper final : public CMarshalHelper {
 public:
  explicit RecordListHelper(RecordList& v) : v_(v) {}

  HRESULT Write(IStream* stm, DWORD, void*, DWORD) override {
    if (!stm) return E_INVALIDARG;
    std::vector<uint8_t> b;
    try {
      // Reserves the exact final size, so running out of memory shows up here, before anything has
      // gone to the stream.
      b.reserve(4 + kRecordBytes * v_.size());
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    qx::ByteWriter w(b);
    w.u32(static_cast<uint32_t>(v_.size()));
    for (const TrackRecord_tag& r : v_) {
      w.f32(r.Ampl);
      w.f32(r.Phase);
      w.f32(r.Freq);
    }
    return zvo::writeBytes(stm, b.data(), b.size());
  }

  // Reads the whole list before it replaces the held one.
  HRESULT Read(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    uint32_t n = 0;
    HRESULT hr = zvo::readU32(stm, &n);
    if (FAILED(hr)) return hr;
    // The count comes from the stream, so it is bounded before it sizes a buffer. The limit is
    // 2147483647 / 12 = 178956970 records, which keeps 4 + 12n at or below 2147483644.
    if (n > kMaxRecords) return RPC_E_INVALID_DATA;
    bool known = false;
    if (FAILED(hr = zvo::checkBlock(stm, kRecordBytes * n, UINT64_MAX, &known))) return hr;
    std::vector<uint8_t> raw;
    if (FAILED(hr = zvo::readStaged(stm, kRecordBytes * n, raw))) return hr;
    try {
      // Decodes into a separate list; the swap at the end cannot fail, so the held list is either
      // fully replaced or untouched. A count of 0 skips the loop and leaves an empty list.
      RecordList fresh(n);
      for (uint32_t i = 0; i < n; ++i) {
        // Record i starts at byte 12i of the body: record 1 has its amplitude at byte 12, its
        // phase at 16 and its frequency at 20. The bits are reinterpreted, not converted, so
        // 0x3F800000 becomes 1.0.
        const uint8_t* p = raw.data() + kRecordBytes * i;
        fresh[i] = {std::bit_cast<float>(qx::getU32(p)), std::bit_cast<float>(qx::getU32(p + 4)),
                    std::bit_cast<float>(qx::getU32(p + 8))};
      }
      v_.swap(fresh);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = zvo::clampSize(4 + kRecordBytes * v_.size());
    return S_OK;
  }

 private:
  RecordList& v_;
};

// Keeps the records in one vector that both interfaces share, so a change through either is seen
// by the other. The OLE_ methods mostly convert signed arguments and forward to the native ones;
// changes of length end in resize, append or Detach, which enforce the limits.
class TrackRecords final : public IZeltDict_TrackRecords,
                           public qx::DispatchImpl<TrackRecords, IZeltDict_OLETrackRecords>,
                           public CMarshalMBVT<TrackRecords>,
                           public qx::Aggregatable<TrackRecords>,
                           private LiveObject {
 public:
  explicit TrackRecords(IUnknown* outer) : Aggregatable(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<TrackRecords, IZeltDict_TrackRecords, IZeltDict_OLETrackRecords, IMarshal>(this,
                                                                                                          riid);
  }
  static qx::DispTable<IZeltDict_OLETrackRecords> dispTable();
  static const CLSID& marshalClassId() { return CLSID_TrackRecords; }
  void buildMarshalMembers(Members& m) { m.push_back(std::make_unique<RecordListHelper>(v_)); }

  // IBaseArray
  HRESULT Alloc(ULONG n) override { return resize(0, n); }
  // The new length is count + delta modulo 2^32: a negative delta of the automation side
  // shortens the list. A length beyond what a list may hold is refused.
  HRESULT Expand(ULONG delta) override {
    // With 5 records, a delta of -2 arrives as 0xFFFFFFFE and the sum wraps to 3. A delta of -6
    // wraps to 0xFFFFFFFF, which resize refuses, leaving the list as it was.
    return resize(v_.size(), static_cast<ULONG>(static_cast<ULONG>(v_.size()) + delta));
  }
  HRESULT Detach(ULONG i) override {
    if (i >= v_.size()) return E_INVALIDARG;
    // Later records move down by one, so indexes above i change, and pointers from Ary to those
    // places no longer mean the same record.
    v_.erase(v_.begin() + i);
    return S_OK;
  }
  ULONG GetCount() override { return static_cast<ULONG>(v_.size()); }
  // Accepted without effect: the vector manages its own growth.
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  // Accepted without effect: the stream helper writes the full list whatever count is given here.
  HRESULT SetCountToTransmit(ULONG) override { return S_OK; }
  // IZeltDict_TrackRecords
  HRESULT Add(const TrackRecord_tag* r) override {
    if (!r) return E_INVALIDARG;
    // The record may lie inside this very list, for example at an address taken from Ary;
    // push_back copes with that even when it reallocates.
    return append(*r);
  }
  // The pointer leads into the vector itself, so writes through it change the records. It goes
  // stale once the list is reallocated or replaced, so fetch it again after Alloc, Expand, Add or
  // a stream read. The explicit test is needed because data() of an empty vector need not be null.
  TrackRecord_tag* Ary() override { return v_.empty() ? nullptr : v_.data(); }

  // IZeltDict_OLETrackRecords
  HRESULT OLE_Alloc(LONG n) override { return n < 0 ? E_INVALIDARG : Alloc(static_cast<ULONG>(n)); }
  // Negative values pass through on purpose, unlike in OLE_Alloc, because they shorten the list.
  HRESULT OLE_Expand(LONG delta) override { return Expand(static_cast<ULONG>(delta)); }
  // An index of -1 becomes 4294967295 and fails the range check in Detach.
  HRESULT OLE_Detach(LONG i) override { return Detach(static_cast<ULONG>(i)); }
  HRESULT OLE_GetCount(LONG* p) override {
    if (!p) return E_INVALIDARG;
    *p = static_cast<LONG>(v_.size());
    return S_OK;
  }
  HRESULT OLE_SetAutoExpandDelta(LONG) override { return S_OK; }
  HRESULT OLE_SetCountToTransmit(LONG) override { return S_OK; }
  HRESULT AddEmptyRecord() override { return append(TrackRecord_tag{0.0f, 0.0f, 0.0f}); }
  // The six field accessors differ only in the member pointer they pass; getField and putField do
  // the index check for all of them.
  HRESULT get_Ampl(LONG i, FLOAT* p) override { return getField(i, &TrackRecord_tag::Ampl, p); }
  HRESULT put_Ampl(LONG i, FLOAT v) override { return putField(i, &TrackRecord_tag::Ampl, v); }
  HRESULT get_Phase(LONG i, FLOAT* p) override { return getField(i, &TrackRecord_tag::Phase, p); }
  HRESULT put_Phase(LONG i, FLOAT v) override { return putField(i, &TrackRecord_tag::Phase, v); }
  HRESULT get_Freq(LONG i, FLOAT* p) override { return getField(i, &TrackRecord_tag::Freq, p); }
  HRESULT put_Freq(LONG i, FLOAT v) override { return putField(i, &TrackRecord_tag::Freq, v); }

 private:
  // Keeps the first `keep` records and zero-fills up to n; unchanged on failure.
  HRESULT resize(size_t keep, ULONG n) {
    if (n > kMaxRecords) return E_INVALIDARG;
    try {
      // Alloc passes 0 and must not keep old values, so it gets a newly zeroed list. Expand passes
      // the current length, so the other branch keeps the existing records and zero-fills or cuts
      // at the end.
      if (keep == 0) {
        RecordList fresh(n, TrackRecord_tag{0.0f, 0.0f, 0.0f});
        v_.swap(fresh);
      } else {
        v_.resize(n, TrackRecord_tag{0.0f, 0.0f, 0.0f});
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT append(const TrackRecord_tag& r) {
    // A full list reports E_OUTOFMEMORY here, whereas resize answers an excessive length with
    // E_INVALIDARG.
    if (v_.size() >= kMaxRecords) return E_OUTOFMEMORY;
    try {
      v_.push_back(r);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  // Indexes compare as unsigned: a negative index is beyond every list.
  HRESULT getField(LONG i, FLOAT TrackRecord_tag::*field, FLOAT* p) {
    if (!p || static_cast<ULONG>(i) >= v_.size()) return E_INVALIDARG;
    *p = v_[static_cast<ULONG>(i)].*field;
    return S_OK;
  }
  HRESULT putField(LONG i, FLOAT TrackRecord_tag::*field, FLOAT v) {
    if (static_cast<ULONG>(i) >= v_.size()) return E_INVALIDARG;
    v_[static_cast<ULONG>(i)].*field = v;
    return S_OK;
  }

  RecordList v_;
};

using RI = IZeltDict_OLETrackRecords;
using RD = qx::DispBuilder<RI>;
// IDs 1 to 6 cover the array methods, and the record members start at 0x60030000. Indexed
// properties take the index first and, for a put, the new value last. Each getter and setter pair
// shares one ID.
constexpr auto kRecordsTable =
    qx::makeDispTable<RI>(RD::method<&RI::OLE_Alloc>(u"OLE_Alloc", 1), RD::method<&RI::OLE_Expand>(u"OLE_Expand", 2),
                          RD::method<&RI::OLE_Detach>(u"OLE_Detach", 3),
                          RD::method<&RI::OLE_GetCount>(u"OLE_GetCount", 4),
                          RD::method<&RI::OLE_SetAutoExpandDelta>(u"OLE_SetAutoExpandDelta", 5),
                          RD::method<&RI::OLE_SetCountToTransmit>(u"OLE_SetCountToTransmit", 6),
                          RD::method<&RI::AddEmptyRecord>(u"AddEmptyRecord", 0x60030000),
                          // The amplitude's name begins with the Cyrillic capital А (U+0410).
                          RD::get<&RI::get_Ampl>(u"\u0410mpl", 0x60030001).args(qx::arg(u"Index")),
                          RD::put<&RI::put_Ampl>(u"\u0410mpl", 0x60030001).args(qx::arg(u"Index"), qx::arg(u"pVal")),
                          RD::get<&RI::get_Phase>(u"Phase", 0x60030003).args(qx::arg(u"Index")),
                          RD::put<&RI::put_Phase>(u"Phase", 0x60030003).args(qx::arg(u"Index"), qx::arg(u"pVal")),
                          RD::get<&RI::get_Freq>(u"Freq", 0x60030005).args(qx::arg(u"Index")),
                          RD::put<&RI::put_Freq>(u"Freq", 0x60030005).args(qx::arg(u"Index"), qx::arg(u"pVal")))
        .withTypeInfo(u"IZeltDict_OLETrackRecords");

qx::DispTable<IZeltDict_OLETrackRecords> TrackRecords::dispTable() { return kRecordsTable; }

}  // namespace

ZDO_REGISTER_CLASS(TrackRecords, CLSID_TrackRecords, &createPlainObject<TrackRecords>)

}  // namespace zdo
