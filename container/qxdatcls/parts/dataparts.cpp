// The attached data parts.
//
// Streams (little-endian):
//   data attributes  u32 present; when it is not 0, the 32-byte record (FILETIME low word first,
//                    value0, value1, value2..value4, value5)
//   inspection data  the 16-byte record (FILETIME low word first, value0, value1)
//   archive id       u32 count n of UTF-16 units including the terminating zero, then the n units
//
// Readers change nothing unless the whole part was read: a short stream gives STG_E_READFAULT, a
// failing one its error, an archive-id count of 0 or beyond the string limit RPC_E_INVALID_DATA.
#include "parts/dataparts.h"

#include <new>
#include <string>
#include <vector>

#include "ZeltValueObjects/MarshalMBV.h"
#include "mbv/marshaled.h"
#include "mbv/streamio.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qxdatcls/qxdatcls.h"

namespace qxdatcls {
namespace {

// {FF94BDA8-6389-4D0E-B88F-E32D5F867C73}: never registered, parts travel inside their owner.
constexpr CLSID kInspDataClsid = {0xFF94BDA8, 0x6389, 0x4D0E, {0xB8, 0x8F, 0xE3, 0x2D, 0x5F, 0x86, 0x7C, 0x73}};
// {7E0013B1-268D-4D06-87FC-74730C10A6EA}
constexpr CLSID kArchIdClsid = {0x7E0013B1, 0x268D, 0x4D06, {0x87, 0xFC, 0x74, 0x73, 0x0C, 0x10, 0xA6, 0xEA}};

// ---- Data attributes ----

class TDataAttr final : public TUnknownT<TMarshaledObject, IDataAttr> {
 public:
  explicit TDataAttr(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}

  // Answers the part's own interface and leaves other ids to TMarshaledObject. A null ppv also
  // fails the first test, so the base decides its result and ReturnInterface is not reached with
  // it.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IDataAttr) return ReturnInterface(static_cast<IDataAttr*>(this), ppv);
    return TMarshaledObject::NondelegatingQueryInterface(riid, ppv);
  }

  // IDataAttr
  HRESULT GetAttr(DATAATTR_tag* pAttr) override {
    if (!pAttr) return E_POINTER;
    *pAttr = m_attr;
    // S_FALSE is a success code: the record just handed out is then the default one, because none
    // is attached. A caller testing with FAILED alone cannot tell the two cases apart, so Assign
    // compares with S_OK.
    return m_present ? S_OK : S_FALSE;
  }
  // A null pAttr is valid here and detaches the record. m_attr then goes back to the defaults,
  // which keeps the rule that an absent record reads as the default one.
  HRESULT SetAttr(const DATAATTR_tag* pAttr) override {
    m_present = pAttr != nullptr;
    m_attr = pAttr ? *pAttr : qx::defaultDataAttr();
    return S_OK;
  }

  // IMarshaledObject
  const CLSID* GetClassId() override { return &CLSID_DataAttr; }
  // 4 bytes for the flag alone, 36 with the 32-byte record behind it. SetAttr, ReadStream and
  // Assign can change the answer, so a size taken before them may not fit afterwards.
  ULONG GetStreamMaxSize() override { return m_present ? 4 + qx::kDataAttrSize : 4; }
  HRESULT WriteStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    std::vector<uint8_t> b;
    b.reserve(4 + qx::kDataAttrSize);
    qx::ByteWriter w(b);
    w.u32(m_present ? 1 : 0);
    if (m_present) qx::writeDataAttr(w, m_attr);
    return zvo::writeBytes(pstream, b.data(), b.size());
  }
  HRESULT ReadStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    uint32_t present = 0;
    HRESULT hr = readU32(pstream, &present);
    if (FAILED(hr)) return hr;
    // Starting from the defaults makes a stream with flag 0 replace a record held before by the
    // default one, instead of leaving its old values behind.
    DATAATTR_tag attr = qx::defaultDataAttr();
    if (present) {
      uint8_t b[qx::kDataAttrSize];
      if (FAILED(hr = zvo::readBytes(pstream, b, sizeof b))) return hr;
      qx::ByteReader r(b, sizeof b);
      qx::readDataAttr(r, attr);
    }
    // A flag other than 0 counts as present: 7 in the stream is accepted, and WriteStream later
    // puts out 1. Both members change here, after the last read that can fail, so flag and record
    // stay in step.
    m_present = present != 0;
    m_attr = attr;
    return S_OK;
  }
  HRESULT Clone(REFIID iid, void** ppobj) override {
    // The copy gets no outer object, so it stands on its own even when this part is aggregated. If
    // the allocation fails, the fields are skipped and the null goes on to HandOutClone.
    TDataAttr* copy = new (std::nothrow) TDataAttr();
    if (copy) {
      copy->m_attr = m_attr;
      copy->m_present = m_present;
    }
    return HandOutClone(copy, iid, ppobj);
  }
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<IDataAttr> src;
    HRESULT hr = pobj->QueryInterface(IID_IDataAttr, src.put_void());
    if (FAILED(hr)) return hr;
    if (!src) return E_NOINTERFACE;
    DATAATTR_tag attr = qx::defaultDataAttr();
    hr = src->GetAttr(&attr);
    if (FAILED(hr)) return hr;
    // The source can be another implementation of IDataAttr, so what it wrote is taken over only
    // with S_OK; after S_FALSE its values are dropped for the defaults. An error has already
    // returned with this part unchanged.
    m_present = hr == S_OK;
    m_attr = m_present ? attr : qx::defaultDataAttr();
    return S_OK;
  }

 private:
  DATAATTR_tag m_attr = qx::defaultDataAttr();
  bool m_present = false;
};

// ---- Inspection data ----

class TInspData final : public TUnknownT<TMarshaledObject, IInspData> {
 public:
  explicit TInspData(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IInspData) return ReturnInterface(static_cast<IInspData*>(this), ppv);
    return TMarshaledObject::NondelegatingQueryInterface(riid, ppv);
  }

  // IInspData
  HRESULT SetInspData(const INSPDATA_tag* pData) override {
    // There is no absent state here as there is for data attributes: null is an error and not a
    // way to detach, and GetInspData answers S_OK for a new object too, with the defaults.
    if (!pData) return E_POINTER;
    m_data = *pData;
    return S_OK;
  }
  HRESULT GetInspData(INSPDATA_tag* pData) override {
    if (!pData) return E_POINTER;
    *pData = m_data;
    return S_OK;
  }

  // IMarshaledObject
  const CLSID* GetClassId() override { return &kInspDataClsid; }
  ULONG GetStreamMaxSize() override { return qx::kInspDataSize; }
  HRESULT WriteStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    std::vector<uint8_t> b;
    b.reserve(qx::kInspDataSize);
    qx::ByteWriter w(b);
    qx::writeInspData(w, m_data);
    return zvo::writeBytes(pstream, b.data(), b.size());
  }
  HRESULT ReadStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    uint8_t b[qx::kInspDataSize];
    HRESULT hr = zvo::readBytes(pstream, b, sizeof b);
    if (FAILED(hr)) return hr;
    qx::ByteReader r(b, sizeof b);
    // Parsing straight into m_data is possible because the whole record is already in b; a short
    // or failing read has returned before this point.
    qx::readInspData(r, m_data);
    return S_OK;
  }
  HRESULT Clone(REFIID iid, void** ppobj) override {
    TInspData* copy = new (std::nothrow) TInspData();
    if (copy) copy->m_data = m_data;
    return HandOutClone(copy, iid, ppobj);
  }
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<IInspData> src;
    HRESULT hr = pobj->QueryInterface(IID_IInspData, src.put_void());
    if (FAILED(hr)) return hr;
    if (!src) return E_NOINTERFACE;
    // A local record takes the source's answer, so a GetInspData that fails halfway cannot leave
    // m_data partly overwritten.
    INSPDATA_tag data{};
    if (FAILED(hr = src->GetInspData(&data))) return hr;
    m_data = data;
    return S_OK;
  }

 private:
  INSPDATA_tag m_data = qx::defaultInspData();
};

// ---- Archive id ----

class TArchId final : public TUnknownT<TMarshaledObject, IArchId> {
 public:
  explicit TArchId(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IArchId) return ReturnInterface(static_cast<IArchId*>(this), ppv);
    return TMarshaledObject::NondelegatingQueryInterface(riid, ppv);
  }

  // IArchId
  LPCWSTR GetArchId() override { return m_text.c_str(); }
  HRESULT SetArchId(LPCWSTR pszText) override {
    if (!pszText) return E_POINTER;
    // The length runs to the first zero unit and leaves the terminator out, while the stream count
    // includes it. The longest text accepted therefore has kMaxStringUnits - 1 units and is
    // written with a count of exactly kMaxStringUnits, which ReadStream still takes.
    std::u16string_view text(pszText);
    // A text no reader would take back is refused here rather than when it is written.
    if (text.size() >= kMaxStringUnits) return E_INVALIDARG;
    try {
      m_text.assign(text);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // IMarshaledObject
  const CLSID* GetClassId() override { return &kArchIdClsid; }
  ULONG GetStreamMaxSize() override { return static_cast<ULONG>(wstringSize(m_text)); }
  HRESULT WriteStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    return writeWString(pstream, m_text);
  }
  // The count must be at least 1 (the terminator) and within the string limit; the text ends at
  // its first zero unit, and the last unit is always taken as the terminator.
  HRESULT ReadStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    uint32_t n = 0;
    HRESULT hr = readU32(pstream, &n);
    if (FAILED(hr)) return hr;
    if (n == 0 || n > kMaxStringUnits) return RPC_E_INVALID_DATA;
    // Widened before doubling, so the byte count cannot wrap in 32 bits. A count of 5 gives 10
    // bytes: four units of text and the terminator.
    const uint64_t bytes = uint64_t{n} * 2;
    bool known = false;
    if (FAILED(hr = zvo::checkBlock(pstream, bytes, uint64_t{kMaxStringUnits} * 2, &known))) return hr;
    try {
      std::vector<uint8_t> b;
      // With known set, b gets its full size in one allocation before the read. Otherwise the
      // count from the stream is not used to size b here, and readStaged fills it.
      if (known) {
        b.resize(static_cast<size_t>(bytes));
        hr = zvo::readBytes(pstream, b.data(), b.size());
      } else {
        hr = zvo::readStaged(pstream, bytes, b);
      }
      if (FAILED(hr)) return hr;
      std::u16string text;
      // i stops one short of the last unit, which is dropped unseen. With n = 4 the units A, B, C,
      // D give "ABC", and A, 0, B, 0 give "A"; n = 1 gives an empty text.
      for (uint32_t i = 0; i + 1 < n; ++i) {
        const char16_t c = qx::getU16(b.data() + size_t{i} * 2);
        if (c == 0) break;
        text.push_back(c);
      }
      // The swap is the last step and cannot throw, so running out of memory while b or text grows
      // leaves the old id in place.
      m_text.swap(text);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT Clone(REFIID iid, void** ppobj) override {
    // Copying the string allocates, unlike the plain records of the other two parts, so the
    // copying step is passed to CloneWith as a callback. It has no failure of its own to report
    // and returns true.
    return CloneWith<TArchId>(iid, ppobj, [this](TArchId& copy) {
      copy.m_text = m_text;
      return true;
    });
  }
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<IArchId> src;
    HRESULT hr = pobj->QueryInterface(IID_IArchId, src.put_void());
    if (FAILED(hr)) return hr;
    if (!src) return E_NOINTERFACE;
    LPCWSTR text = src->GetArchId();
    // A source without text counts as an empty id, since SetArchId would refuse the null. Going
    // through SetArchId also applies the length limit to text from another implementation.
    return SetArchId(text ? text : u"");
  }

 private:
  std::u16string m_text;
};

// One plain function per part class, so that its address can be given to setPartCreator. On
// success the caller gets a new part bound to outer; on E_OUTOFMEMORY *part is null.
template <class T>
HRESULT createPart(IUnknown* outer, TMarshaledObject** part) {
  if (!part) return E_POINTER;
  *part = new (std::nothrow) T(outer);
  return *part ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT createDataAttr(IUnknown* pUnkOuter, TUnknown** ppObj) { return CreateFrameworkObject<TDataAttr>(pUnkOuter, ppObj); }

// Data attributes can be created in two ways: as a part inside an owner through the creator set
// here, and as an object of their own through createDataAttr. The other two kinds have just the
// creator.
void installPartCreators() {
  setPartCreator(PartKind::DataAttr, &createPart<TDataAttr>);
  setPartCreator(PartKind::InspData, &createPart<TInspData>);
  setPartCreator(PartKind::ArchId, &createPart<TArchId>);
}

}  // namespace qxdatcls
