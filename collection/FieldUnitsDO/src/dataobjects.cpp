// The check results, the out-of-route point and the device route, each marshalled by value, and
// the class table of FieldUnitsDO.
//
// Check results (only as IUnknown): u32 count, then per record a 24-byte block (number in route
// i32 at 0, first code at 12, second code at 16, the rest zero) and the point name, machine name
// and message as BSTRs (u32 n: 0 for null, else the byte length + 2; then the text with its zero
// unit). A count that the remaining bytes cannot hold, or a string that does not fit, gives E_FAIL;
// an odd or too short string count RPC_E_INVALID_DATA. The list changes only when the whole
// stream was read.
//
// Out-of-route point: number (u32), text, point name (BSTRs), container point (presence word, then
// the COM marshal packet of its IUnknown). Device route: first text, second text (BSTRs), first
// number, second number (u32), object (as the container point).
#include <cstring>
#include <new>
#include <vector>

#include "ZeltValueObjects/MarshalMBV.h"
#include "fudo.h"
#include "mbv/marshaled.h"
#include "qx/bytes.h"
#include "qx/marshal.h"
#include "qx/oleauto.h"

namespace fudo {
namespace {

// Implements three COM value objects that can travel as copies of their data, and the table from
// which the library's class objects are served. The check results write and read their stream by
// hand through IMarshal, while the point and the route describe their members in a list for
// CMarshalMBVT. Callers hand texts in and get freshly allocated ones back, so both sides keep
// their own strings. The creator functions at the end fill the table rows, module.cpp passes the
// table to the framework, and the same rows go on the value-object list at load.
constexpr size_t kCheckBlockSize = 24;
// The least a check record takes in a stream: its block and three null strings.
constexpr uint64_t kMinCheckRecord = kCheckBlockSize + 12;

// A copy of the same byte length (null when none).
HRESULT getString(const qx::Bstr& s, BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // An absent text is a success with a null result, not an error. A non-null result belongs to the
  // caller, who frees it with SysFreeString.
  if (!s) return S_OK;
  *out = SysAllocStringByteLen(reinterpret_cast<const char*>(s.get()), s.byteLength());
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Keeps a copy of the same byte length; null clears; out of memory leaves the field empty.
HRESULT setString(qx::Bstr& held, BSTR s) {
  // Handing back the held pointer itself, or null to a field that is already null, needs no work.
  if (s == held.get()) return S_OK;
  // The length comes from the BSTR prefix and not from a search for the zero unit, so embedded
  // zeros survive. For the same reason s must be a real BSTR, not a plain wide string.
  qx::Bstr copy =
      s ? qx::Bstr::attach(SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s))) : qx::Bstr();
  // Taken before the move below, which may empty copy and would then make a success look like a
  // failure.
  const bool failed = s && !copy;
  held = std::move(copy);
  return failed ? E_OUTOFMEMORY : S_OK;
}

// Fills one text of a record that is still being built. On out of memory *out ends up null, and
// AddRecord drops the whole record.
HRESULT copyString(BSTR s, qx::Bstr* out) {
  if (!s) {
    *out = qx::Bstr();
    return S_OK;
  }
  *out = qx::Bstr::attach(SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s)));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT getUnknown(const qx::ComPtr<IUnknown>& held, IUnknown** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  // An unset object is an error here, whereas getString answers an unset text with S_OK and null.
  if (!held) return E_POINTER;
  // The reference that QueryInterface adds belongs to the caller, who must release it.
  return held->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pp));
}

// ---- Check results ----

struct CheckRecord {
  LONG number = 0;
  qx::Bstr pointName, machineName;
  ULONG code1 = 0, code2 = 0;
  qx::Bstr message;
};

// TUnknownT takes its interfaces as one type, so the two are joined here.
struct CheckResultsInterfaces : IQXPLPortableCheckResults, IMarshal {};

class CCheckResults final : public TUnknownT<TUnknown, CheckResultsInterfaces> {
 public:
  explicit CCheckResults(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Each cast selects the base whose vtable belongs to the requested interface; handing out
    // plain this could give the caller the wrong vtable.
    if (riid == IID_IQXPLPortableCheckResults)
      return ReturnInterface(static_cast<IQXPLPortableCheckResults*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }

  // IQXPLPortableCheckResults
  HRESULT AddRecord(const QXPL_PORTABLE_CHECK_RECORD* r) override {
    if (!r) return E_POINTER;
    // The record is completed in a local and appended last, so a failed string copy leaves the
    // list as it was.
    CheckRecord c;
    c.number = r->nNumberInRoute;
    c.code1 = r->nCode1;
    c.code2 = r->nCode2;
    HRESULT hr = copyString(r->bstrPointName, &c.pointName);
    if (SUCCEEDED(hr)) hr = copyString(r->bstrMachineName, &c.machineName);
    if (SUCCEEDED(hr)) hr = copyString(r->bstrMessage, &c.message);
    if (FAILED(hr)) return hr;
    // Growing the vector can throw, and an exception must not leave a COM method, so it becomes an
    // HRESULT.
    try {
      records_.push_back(std::move(c));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT GetRecord(ULONG index, QXPL_PORTABLE_CHECK_RECORD* r) override {
    if (!r) return E_POINTER;
    if (index >= records_.size()) return E_INVALIDARG;
    const CheckRecord& c = records_[index];
    // The copies are gathered in locals so that *r is written only when all three exist; on
    // failure the caller's record is untouched and there is nothing in it to free.
    BSTR point = nullptr, machine = nullptr, message = nullptr;
    HRESULT hr = getString(c.pointName, &point);
    if (SUCCEEDED(hr)) hr = getString(c.machineName, &machine);
    if (SUCCEEDED(hr)) hr = getString(c.message, &message);
    if (FAILED(hr)) {
      // Whichever copies were not made are still null, which SysFreeString accepts. The message
      // needs no release: it is the last copy, so any failure means it was not made.
      SysFreeString(point);
      SysFreeString(machine);
      return hr;
    }
    *r = {c.number, point, machine, c.code1, c.code2, message};
    return S_OK;
  }
  HRESULT GetCount(ULONG* p) override {
    if (!p) return E_POINTER;
    *p = static_cast<ULONG>(records_.size());
    return S_OK;
  }
  HRESULT Clear() override {
    records_.clear();
    return S_OK;
  }

  // IMarshal
  HRESULT GetUnmarshalClass(REFIID riid, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    // Accepts the same single interface as UnmarshalInterface, so a packet that could not be read
    // back is refused before it is written.
    if (riid != IID_IUnknown || !pCid) return E_INVALIDARG;
    *pCid = CLSID_QXPLPortableCheckResults;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) override {
    if (!pSize) return E_INVALIDARG;
    uint64_t n = 4;
    // The 18 is three strings at 4 bytes of count and 2 of zero unit. One record with texts of 3
    // and 5 characters and a null machine name gives 4 + 24 + 16 + 18 = 62, while the stream takes
    // 60 because a null string has no zero unit; the result is an upper bound.
    for (const CheckRecord& c : records_)
      n += kCheckBlockSize + 2 * (uint64_t{c.pointName.length()} + c.machineName.length() + c.message.length()) + 18;
    *pSize = zvo::clampSize(n);
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = zvo::writeU32(stm, static_cast<uint32_t>(records_.size()));
    for (size_t i = 0; SUCCEEDED(hr) && i < records_.size(); ++i) {
      const CheckRecord& c = records_[i];
      // Zeroed so that the gaps at 4 to 11 and 20 to 23 carry no leftover stack bytes into the
      // stream.
      uint8_t block[kCheckBlockSize] = {};
      qx::putU32(block, static_cast<uint32_t>(c.number));
      qx::putU32(block + 12, c.code1);
      qx::putU32(block + 16, c.code2);
      hr = zvo::writeBytes(stm, block, sizeof block);
      if (SUCCEEDED(hr)) hr = zvo::MemberCodec<qx::Bstr>::write(stm, c.pointName);
      if (SUCCEEDED(hr)) hr = zvo::MemberCodec<qx::Bstr>::write(stm, c.machineName);
      if (SUCCEEDED(hr)) hr = zvo::MemberCodec<qx::Bstr>::write(stm, c.message);
    }
    return hr;
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (!stm || !ppv || riid != IID_IUnknown) return E_INVALIDARG;
    *ppv = nullptr;
    // The object is filled before the interface is handed out, so a caller who gets a pointer sees
    // the complete list.
    HRESULT hr = readRecords(stm);
    if (FAILED(hr)) return hr;
    return QueryInterface(riid, ppv);
  }
  // The packet holds plain values and no reference to this object, so there is nothing to give
  // back.
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  HRESULT readRecords(IStream* stm) {
    uint32_t n = 0;
    HRESULT hr = zvo::readU32(stm, &n);
    if (FAILED(hr)) return hr;
    bool known = false;
    // Checks the announced count against the stream before any memory is reserved: 3 records need
    // at least 3 * 36 = 108 bytes. The product is formed in 64 bits because a large 32-bit count
    // times 36 would wrap.
    if (FAILED(hr = zvo::checkBlock(stm, uint64_t{n} * kMinCheckRecord, UINT64_MAX, &known)))
      return hr == STG_E_READFAULT ? E_FAIL : hr;
    // Without a known remaining size the count cannot be checked against the data, so a fixed
    // limit applies instead.
    if (!known && n > zvo::kMaxRecords) return E_FAIL;
    std::vector<CheckRecord> fresh;
    try {
      // Reserves only for a count the stream can back; otherwise the vector grows as records
      // really arrive.
      if (known) fresh.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t block[kCheckBlockSize];
        CheckRecord c;
        hr = zvo::readBytes(stm, block, sizeof block);
        if (SUCCEEDED(hr)) hr = zvo::MemberCodec<qx::Bstr>::read(stm, &c.pointName);
        if (SUCCEEDED(hr)) hr = zvo::MemberCodec<qx::Bstr>::read(stm, &c.machineName);
        if (SUCCEEDED(hr)) hr = zvo::MemberCodec<qx::Bstr>::read(stm, &c.message);
        if (FAILED(hr)) return hr == STG_E_READFAULT ? E_FAIL : hr;
        // The number crosses the stream as unsigned bits and regains its sign here: -1 is written
        // as 0xFFFFFFFF and reads as -1. The gap bytes of the block are ignored.
        c.number = static_cast<LONG>(qx::getU32(block));
        c.code1 = qx::getU32(block + 12);
        c.code2 = qx::getU32(block + 16);
        fresh.push_back(std::move(c));
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // The swap cannot fail, and the former records are released with fresh on return.
    records_.swap(fresh);
    return S_OK;
  }

  std::vector<CheckRecord> records_;
};

// ---- Out-of-route point ----

class COutRoutePoint;
// CMarshalMBVT takes the class itself as its parameter, which is why the class is declared ahead
// of its definition.
struct OutRoutePointInterfaces : IQXPLPortableDevOutRoutePoint, CMarshalMBVT<COutRoutePoint> {};

class COutRoutePoint final : public TUnknownT<TUnknown, OutRoutePointInterfaces> {
 public:
  explicit COutRoutePoint(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IQXPLPortableDevOutRoutePoint)
      return ReturnInterface(static_cast<IQXPLPortableDevOutRoutePoint*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }
  static const CLSID& marshalClassId() { return CLSID_QXPLPortableDevOutRoutePoint; }
  // The order of these entries is the order in the stream, so moving, adding or retyping one
  // changes the packet format for every reader.
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<ULONG>>(number_));
    m.push_back(std::make_unique<CMarshalHelperBStrT>(text_));
    m.push_back(std::make_unique<CMarshalHelperBStrT>(pointName_));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IUnknown>>(point_, IID_IUnknown));
  }

  HRESULT GetNumber(ULONG* p) override { return p ? (*p = number_, S_OK) : E_INVALIDARG; }
  HRESULT SetNumber(ULONG v) override { return number_ = v, S_OK; }
  HRESULT GetText(BSTR* p) override { return getString(text_, p); }
  HRESULT SetText(BSTR s) override { return setString(text_, s); }
  HRESULT GetPointName(BSTR* p) override { return getString(pointName_, p); }
  HRESULT SetPointName(BSTR s) override { return setString(pointName_, s); }
  HRESULT GetContainerPoint(IUnknown** pp) override { return getUnknown(point_, pp); }
  // Null is accepted and clears the point, after which GetContainerPoint gives E_POINTER.
  HRESULT SetContainerPoint(IUnknown* p) override {
    point_ = qx::ComPtr<IUnknown>(p);
    return S_OK;
  }

 private:
  ULONG number_ = 0;
  qx::Bstr text_, pointName_;
  qx::ComPtr<IUnknown> point_;
};

// ---- Device route ----

class CDeviceRoute;
struct DeviceRouteInterfaces : IQXPLPortableDeviceRoute, CMarshalMBVT<CDeviceRoute> {};

class CDeviceRoute final : public TUnknownT<TUnknown, DeviceRouteInterfaces> {
 public:
  explicit CDeviceRoute(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Both identifiers get the same pointer, so the vtable of IQXPLPortableDeviceRoute must begin
    // with the methods of the second interface.
    if (riid == IID_IQXPLPortableDeviceRoute || riid == IID_IQXPL_ValueObjects_ContainerObjectID)
      return ReturnInterface(static_cast<IQXPLPortableDeviceRoute*>(this), ppv);
    if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    return TUnknown::NondelegatingQueryInterface(riid, ppv);
  }
  static const CLSID& marshalClassId() { return CLSID_QXPLPortableDeviceRoute; }
  // Here the texts come before the numbers, unlike in the out-of-route point; the order must stay
  // as the packets have it.
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<CMarshalHelperBStrT>(name_));
    m.push_back(std::make_unique<CMarshalHelperBStrT>(info_));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<ULONG>>(number1_));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<ULONG>>(number2_));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IUnknown>>(object_, IID_IUnknown));
  }

  HRESULT GetObject(IUnknown** pp) override { return getUnknown(object_, pp); }
  HRESULT SetObject(IUnknown* p) override {
    // Unlike SetContainerPoint, null is refused, so this setter can replace the object but not
    // clear it.
    if (!p) return E_INVALIDARG;
    object_ = qx::ComPtr<IUnknown>(p);
    return S_OK;
  }
  HRESULT GetName(BSTR* p) override { return getString(name_, p); }
  HRESULT SetName(BSTR s) override { return setString(name_, s); }
  HRESULT GetInfo(BSTR* p) override { return getString(info_, p); }
  HRESULT SetInfo(BSTR s) override { return setString(info_, s); }
  HRESULT SetNumber1(ULONG v) override { return number1_ = v, S_OK; }
  HRESULT GetNumber1(ULONG* p) override { return p ? (*p = number1_, S_OK) : E_INVALIDARG; }
  HRESULT SetNumber2(ULONG v) override { return number2_ = v, S_OK; }
  HRESULT GetNumber2(ULONG* p) override { return p ? (*p = number2_, S_OK) : E_INVALIDARG; }

 private:
  qx::Bstr name_, info_;
  ULONG number1_ = 0, number2_ = 0;
  qx::ComPtr<IUnknown> object_;
};

// Sets what differs between rows, the class, its creator and its name, and gives all of them the
// threading model "Both"; the remaining members stay null or zero.
#define FUDO_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

// The creators are declared in fudo.h, so the table can name them before their definitions,
// including createTemplate from template.cpp.
const tagFactoryData kClassTable[] = {
    FUDO_ROW(CLSID_QXPortableDevTemplate, createTemplate, u"QXPortableDevTemplate"),
    FUDO_ROW(CLSID_QXPLPortableCheckResults, createCheckResults, u"QXPLPortableCheckResults"),
    FUDO_ROW(CLSID_QXPLPortableDevOutRoutePoint, createOutRoutePoint, u"QXPLPortableDevOutRoutePoint"),
    FUDO_ROW(CLSID_QXPLPortableDeviceRoute, createDeviceRoute, u"QXPLPortableDeviceRoute"),
};
#undef FUDO_ROW

}  // namespace

// A non-null outer is the controlling object of an aggregate and is passed on to the constructor's
// base.
HRESULT createCheckResults(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CCheckResults>(outer, pp); }
HRESULT createOutRoutePoint(IUnknown* outer, TUnknown** pp) {
  return CreateFrameworkObject<COutRoutePoint>(outer, pp);
}
HRESULT createDeviceRoute(IUnknown* outer, TUnknown** pp) { return CreateFrameworkObject<CDeviceRoute>(outer, pp); }

// The span refers to a static array, so callers may keep it without copying the rows.
std::span<const tagFactoryData> classTable() { return kClassTable; }

// Called from a static initializer in module.cpp, possibly before dynamic initializers of this
// file have run; rows should therefore hold just addresses and literals.
void registerValueObjectClasses() {
  for (const tagFactoryData& e : kClassTable) qx::registerValueObjectClass(*e.pClsid);
  // The template's packets name the default object marshaler as their reader: a process that
  // loaded this library reads them without having loaded the data classes first.
  qx::registerValueObjectClass(CLSID_DefaultObjectMarshaler);
}

}  // namespace fudo
