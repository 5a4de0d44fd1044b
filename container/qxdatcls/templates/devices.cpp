// The templates of the data collectors: the portable PCX-45 and PCX-25 (device properties,
// reported status, routes held in a PCX-45), the stationary monitoring device with its number,
// serial number and two opaque byte blocks, and the HUBX2 network proxy that names the computer
// of the proxy server.
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/com.h"
#include "qxdatcls/templates_devices.h"
#include "templates/creators_devices.h"
#include "templates/templatebase.h"

namespace qxdatcls {
namespace {

// The records lie in memory exactly as they are stored.
static_assert(sizeof(OBJID) == 20 && sizeof(FILETIME) == 8 && sizeof(FLOAT) == 4);
static_assert(sizeof(PCX45REC_tag) == 20 && offsetof(PCX45REC_tag, Version) == 4 &&
              offsetof(PCX45REC_tag, SerialNumber) == 8 && offsetof(PCX45REC_tag, Sense1) == 12 &&
              offsetof(PCX45REC_tag, Sense2) == 16);
static_assert(sizeof(PCX25REC_tag) == 12 && offsetof(PCX25REC_tag, SerialNumber) == 4 &&
              offsetof(PCX25REC_tag, Sense) == 8);
static_assert(sizeof(PCX45STATUSREC_tag) == 24 && offsetof(PCX45STATUSREC_tag, Version) == 4 &&
              offsetof(PCX45STATUSREC_tag, SerialNumber) == 8 && offsetof(PCX45STATUSREC_tag, FreeMemory) == 12 &&
              offsetof(PCX45STATUSREC_tag, DeviceTime) == 16);
static_assert(sizeof(PCX45ROUTEREC_tag) == 32 && offsetof(PCX45ROUTEREC_tag, PointCount) == 4 &&
              offsetof(PCX45ROUTEREC_tag, MeasurementCount) == 8 && offsetof(PCX45ROUTEREC_tag, RouteObject) == 12);
static_assert(sizeof(PCX25STATUSREC_tag) == 68 && offsetof(PCX25STATUSREC_tag, Version) == 32 &&
              offsetof(PCX25STATUSREC_tag, SerialNumber) == 36 &&
              offsetof(PCX25STATUSREC_tag, FreeMemoryFactor1) == 40 &&
              offsetof(PCX25STATUSREC_tag, FreeMemoryFactor2) == 44 && offsetof(PCX25STATUSREC_tag, PointCount) == 48 &&
              offsetof(PCX25STATUSREC_tag, MeasuredPointCount) == 52 &&
              offsetof(PCX25STATUSREC_tag, DeviceValue) == 56 && offsetof(PCX25STATUSREC_tag, DeviceTime) == 60);
static_assert(sizeof(TSTATDEVICE) == 324 && offsetof(TSTATDEVICE, ChannelPoint) == 4 &&
              offsetof(TSTATDEVICE, ChannelPoint[15]) == 304);
// An OBJID and a GUID are stored as laid out in memory: Data1, Data2, Data3 little-endian, then
// Data4 and the offset.
static_assert(offsetof(OBJID, offset) == 16 && offsetof(GUID, Data4) == 8);

// ---- Portable collectors: no parent field, no fields after the common ones ----

class TPCX45StatusTemplate final
    : public TTemplateT<TPCX45StatusTemplate, IPCX45StatusTemplate, PCX45STATUSREC_tag, &CLSID_PCX45StatusTemplate,
                        &PCX45STATUSREC_tag::Version, nullptr> {
 public:
  using TTemplateT::TTemplateT;
};

class TPCX45RouteTemplate final
    : public TTemplateT<TPCX45RouteTemplate, IPCX45RouteTemplate, PCX45ROUTEREC_tag, &CLSID_PCX45RouteTemplate,
                        &PCX45ROUTEREC_tag::RouteNumber, nullptr> {
 public:
  using TTemplateT::TTemplateT;
};

class TPCX45Template final : public TTemplateT<TPCX45Template, IPCX45Template, PCX45REC_tag, &CLSID_PCX45Template,
                                                &PCX45REC_tag::SenseUnitType, nullptr> {
 public:
  using TTemplateT::TTemplateT;
};

class TPCX25StatusTemplate final
    : public TTemplateT<TPCX25StatusTemplate, IPCX25StatusTemplate, PCX25STATUSREC_tag, &CLSID_PCX25StatusTemplate,
                        &PCX25STATUSREC_tag::Version, nullptr> {
 public:
  using TTemplateT::TTemplateT;
};

class TPCX25Template final : public TTemplateT<TPCX25Template, IPCX25Template, PCX25REC_tag, &CLSID_PCX25Template,
                                                &PCX25REC_tag::SerialNumber, nullptr> {
 public:
  using TTemplateT::TTemplateT;
};

// ---- Stationary device ----

using ByteBlock = std::vector<uint8_t>;

// A block handed in by a caller. The bytes must be there when the count says so, and the block
// must stay within what a stream reader accepts, so that every stored template reads back.
HRESULT copyBlockIn(const BYTE_BUFFER_tag* in, ByteBlock* out) {
  if (!in) return E_POINTER;
  if (in->nSize != 0 && !in->pData) return E_INVALIDARG;
  if (in->nSize > kMaxArrayBytes) return E_INVALIDARG;
  try {
    ByteBlock b(in->pData, in->pData + in->nSize);
    out->swap(b);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// A fresh task-memory copy for the caller, allocated even for an empty block.
HRESULT copyBlockOut(const ByteBlock& b, BYTE_BUFFER_tag* out) {
  if (!out) return E_POINTER;
  void* p = CoTaskMemAlloc(b.size());
  if (!p) return E_OUTOFMEMORY;
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  out->nSize = static_cast<ULONG>(b.size());
  out->pData = static_cast<BYTE*>(p);
  return S_OK;
}

HRESULT writeBlock(IStream* stm, const ByteBlock& b) {
  HRESULT hr = writeU32(stm, static_cast<uint32_t>(b.size()));
  if (SUCCEEDED(hr) && !b.empty()) hr = writeBytes(stm, b.data(), b.size());
  return hr;
}

// A byte count, bounded by what remains of the stream and the array limit, then the bytes.
HRESULT readBlock(IStream* stm, ByteBlock* out) {
  uint32_t n = 0;
  bool known = false;
  HRESULT hr = readArrayCount(stm, 1, kMaxArrayBytes, &n, &known);
  if (FAILED(hr)) return hr;
  ByteBlock b;
  if (known) {
    try {
      b.resize(n);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (n != 0) hr = readBytes(stm, b.data(), n);
  } else {
    hr = zvo::readStaged(stm, n, b);
  }
  if (SUCCEEDED(hr)) out->swap(b);
  return hr;
}

// Written after the common strings: model block, NumberInZELT, SerialNumber, device block.
struct StatDeviceExtras {
  ByteBlock model;
  LONG numberInZelt = 777;
  std::u16string serialNumber = u"SN888";
  ByteBlock device;

  uint64_t size() const { return 4 + uint64_t{model.size()} + 4 + wstringSize(serialNumber) + 4 + device.size(); }

  HRESULT write(IStream* stm) const {
    HRESULT hr = writeBlock(stm, model);
    if (SUCCEEDED(hr)) hr = writeU32(stm, static_cast<uint32_t>(numberInZelt));
    if (SUCCEEDED(hr)) hr = writeWString(stm, serialNumber);
    if (SUCCEEDED(hr)) hr = writeBlock(stm, device);
    return hr;
  }

  HRESULT read(IStream* stm) {
    uint32_t number = 0;
    HRESULT hr = readBlock(stm, &model);
    if (SUCCEEDED(hr)) hr = readU32(stm, &number);
    if (SUCCEEDED(hr)) hr = readWString(stm, &serialNumber);
    if (SUCCEEDED(hr)) hr = readBlock(stm, &device);
    numberInZelt = static_cast<LONG>(number);
    return hr;
  }

  HRESULT assignFrom(IStatDeviceTemplate* src) {
    numberInZelt = src->GetNumberInZELT();
    HRESULT hr = copyText(src->GetSerialNumber(), &serialNumber);
    if (SUCCEEDED(hr)) hr = takeBlock(src, &IStatDeviceTemplate::GetModelExtraInfo, &model);
    if (SUCCEEDED(hr)) hr = takeBlock(src, &IStatDeviceTemplate::GetDeviceExtraInfo, &device);
    return hr;
  }

 private:
  static HRESULT takeBlock(IStatDeviceTemplate* src, HRESULT (IStatDeviceTemplate::*get)(BYTE_BUFFER_tag*),
                           ByteBlock* out) {
    BYTE_BUFFER_tag b{};
    HRESULT hr = (src->*get)(&b);
    if (FAILED(hr)) return hr;
    hr = copyBlockIn(&b, out);
    CoTaskMemFree(b.pData);
    return hr;
  }
};

// The extra fields are set without bits: the device page compares the values itself.
class TStatDeviceTemplate final
    : public TTemplateT<TStatDeviceTemplate, IStatDeviceTemplate, TSTATDEVICE, &CLSID_StatDeviceTemplate,
                        &TSTATDEVICE::DeviceTypeID, nullptr, StatDeviceExtras> {
 public:
  using TTemplateT::TTemplateT;

  LONG GetNumberInZELT() override { return m_extras.numberInZelt; }
  HRESULT SetNumberInZELT(LONG n) override {
    m_extras.numberInZelt = n;
    return S_OK;
  }
  LPCWSTR GetSerialNumber() override { return m_extras.serialNumber.c_str(); }
  HRESULT SetSerialNumber(LPCWSTR s) override { return copyText(s, &m_extras.serialNumber); }
  HRESULT GetModelExtraInfo(BYTE_BUFFER_tag* out) override { return copyBlockOut(m_extras.model, out); }
  HRESULT SetModelExtraInfo(const BYTE_BUFFER_tag* in) override { return copyBlockIn(in, &m_extras.model); }
  HRESULT GetDeviceExtraInfo(BYTE_BUFFER_tag* out) override { return copyBlockOut(m_extras.device, out); }
  HRESULT SetDeviceExtraInfo(const BYTE_BUFFER_tag* in) override { return copyBlockIn(in, &m_extras.device); }
};

// ---- HUBX2 proxy ----

// The proxy's computer name picks the computer on which a server object is created, so only the
// form of a computer name is taken: ASCII letters, digits, '-', '.' and '_' (computer names of
// Windows networks may hold it), at most 255 units.
constexpr size_t kMaxHostNameUnits = 255;

bool isHostName(std::u16string_view s) {
  if (s.size() > kMaxHostNameUnits) return false;
  for (char16_t c : s) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                    c == u'.' || c == u'_';
    if (!ok) return false;
  }
  return true;
}

// Stream: CompName only, as a counted wide string.
class THUBX2ProxyTemplate final : public TUnknownT<TMarshaledObject, IHUBX2ProxyTemplate> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IHUBX2ProxyTemplate) return ReturnInterface(static_cast<IHUBX2ProxyTemplate*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  const CLSID* GetClassId() override { return &CLSID_HUBX2ProxyTemplate; }
  ULONG GetStreamMaxSize() override { return clampSize(wstringSize(m_compName)); }

  HRESULT WriteStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    return writeWString(pstream, m_compName);
  }

  // A name read from a stored or received stream is held to the same form as one set directly.
  HRESULT ReadStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    std::u16string name;
    HRESULT hr = readWString(pstream, &name);
    if (FAILED(hr)) return hr;
    if (!isHostName(name)) return RPC_E_INVALID_DATA;
    m_compName.swap(name);
    return S_OK;
  }

  HRESULT Clone(REFIID iid, void** ppobj) override {
    return CloneWith<THUBX2ProxyTemplate>(iid, ppobj, [this](THUBX2ProxyTemplate& copy) {
      copy.m_compName = m_compName;
      return true;
    });
  }

  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    IHUBX2ProxyTemplate* src = nullptr;
    HRESULT hr = pobj->QueryInterface(IID_IHUBX2ProxyTemplate, reinterpret_cast<void**>(&src));
    if (FAILED(hr)) return hr;
    if (!src) return E_NOINTERFACE;
    hr = SetCompName(src->GetCompName());
    src->Release();
    return hr;
  }

  LPCWSTR GetCompName() override { return m_compName.c_str(); }

  HRESULT SetCompName(LPCWSTR s) override {
    const std::u16string_view text = s ? std::u16string_view(s) : std::u16string_view();
    if (!isHostName(text)) return E_INVALIDARG;
    return copyText(s, &m_compName);
  }

 private:
  std::u16string m_compName;
};

}  // namespace

HRESULT CreatePCX45StatusTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TPCX45StatusTemplate>(pUnkOuter, ppObj);
}
HRESULT CreatePCX45RouteTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TPCX45RouteTemplate>(pUnkOuter, ppObj);
}
HRESULT CreatePCX45Template(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TPCX45Template>(pUnkOuter, ppObj);
}
HRESULT CreatePCX25StatusTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TPCX25StatusTemplate>(pUnkOuter, ppObj);
}
HRESULT CreatePCX25Template(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TPCX25Template>(pUnkOuter, ppObj);
}
HRESULT CreateStatDeviceTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TStatDeviceTemplate>(pUnkOuter, ppObj);
}
HRESULT CreateHUBX2ProxyTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<THUBX2ProxyTemplate>(pUnkOuter, ppObj);
}

}  // namespace qxdatcls
