// The property-class pattern: accessors, flags, the combined IDispatch and by-value marshalling.
#include "core/property.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/bytes.h"
#include "qx/com.h"

namespace zdo {

namespace {

// Largest picture (bytes) and text (bytes) read from a stream.
constexpr uint64_t kMaxPictureBytes = zvo::kMaxBlockBytes;
constexpr uint64_t kMaxTextBytes = zvo::kMaxStringBytes;

SAFEARRAY* emptyPicture() { return SafeArrayCreateVector(VT_UI1, 0, 0); }

// Elements of dimension 1 of a byte array (0 for a null array).
ULONG pictureCount(SAFEARRAY* sa) {
  if (!sa) return 0;
  LONG lo = 0, hi = -1;
  if (FAILED(SafeArrayGetLBound(sa, 1, &lo)) || FAILED(SafeArrayGetUBound(sa, 1, &hi)) || hi < lo) return 0;
  return static_cast<ULONG>(int64_t{hi} - lo + 1);
}

HRESULT writeU8s(IStream* stm, const uint8_t* b, size_t n) { return zvo::writeBytes(stm, b, n); }

// Bytes at the front of a field that never depend on its value: all of a number or date, the
// marker of an object; 0 for texts, pictures and custom fields.
size_t fixedBytes(Kind k) {
  switch (k) {
    case Kind::Integer:
    case Kind::Enum:
    case Kind::Real:
    case Kind::Object: return 4;
    case Kind::Date: return 8;
    default: return 0;
  }
}
// Most bytes of the flag set and one run of fixed-size fields.
constexpr size_t kMaxRunBytes = 4 + (kMaxFields + 7) / 8 + kMaxFields * 8;

// The empty text a text field holds until it is given one: a single string laid out as a BSTR
// (a zero length, then the terminator) that is read like any other and never freed, so that an
// object made by the thousand allocates no text it does not keep.
alignas(4) const unsigned char kEmptyTextBlock[8] = {};
BSTR emptyText() { return reinterpret_cast<BSTR>(const_cast<unsigned char*>(kEmptyTextBlock + 4)); }
void freeText(BSTR text) {
  if (text != emptyText()) SysFreeString(text);
}

// The mark of a default class of another library in ClassDef::defaultCreate (never called).
HRESULT throughRegistry(IUnknown*, REFIID, void**) { return E_UNEXPECTED; }

}  // namespace

// Every field starts as zero bits: 0, 0.0, a null text, object or picture (the texts and pictures
// get their shared empty values from createDefaults).
PropertyObject::PropertyObject(const ClassDef& def) noexcept : def_(def), dispatch_(this) {
  std::memset(values_, 0, std::min(def_.fields.size(), kMaxFields) * sizeof(Value));
}

PropertyObject::~PropertyObject() {
  for (uint32_t owned = def_.ownedFields; owned; owned &= owned - 1) {
    const int b = std::countr_zero(owned);
    Value& v = values_[b];
    switch (def_.fields[b].kind) {
      case Kind::Text: freeText(v.text); break;
      case Kind::Object:
        if (v.object) v.object->Release();
        break;
      case Kind::Picture:
        if (v.picture) SafeArrayDestroy(v.picture);
        break;
      default: break;
    }
  }
}

PropertyObject::DefaultFields PropertyObject::DefaultFields::of(const ClassDef& def) noexcept {
  DefaultFields d;
  for (uint8_t b : def.marshalOrder) d.streamed |= uint32_t{1} << b;
  const size_t n = std::min(def.fields.size(), kMaxFields);
  for (size_t b = 0; b < n; ++b) {
    const FieldDef& f = def.fields[b];
    const uint32_t bit = uint32_t{1} << b;
    if (f.kind == Kind::Text) d.texts |= bit;
    if (f.kind == Kind::Picture) d.pictures |= bit;
    if (f.kind == Kind::Object && f.defaultClass) d.objects |= bit;
  }
  return d;
}

void PropertyObject::createDefaults(bool forUnmarshal, const DefaultFields& fields) {
  for (uint32_t t = fields.texts; t; t &= t - 1) values_[std::countr_zero(t)].text = emptyText();
  for (uint32_t p = fields.pictures; p; p &= p - 1) values_[std::countr_zero(p)].picture = emptyPicture();
  owedDefaults_ = forUnmarshal ? fields.objects & ~fields.streamed : fields.objects;
}

IUnknown* PropertyObject::heldObject(int bit) {
  const uint32_t mask = uint32_t{1} << bit;
  std::atomic_ref<uint32_t> owed(owedDefaults_);
  std::atomic_ref<IUnknown*> held(values_[bit].object);
  if (owed.load(std::memory_order_acquire) & mask) {
    // Two readers may make it at once: the first stored wins, the other is released.
    const FieldDef& f = def_.fields[bit];
    void* p = nullptr;
    // A class of this library is made directly; another library's through the registry.
    qx::ServerCreateFn create = def_.defaultCreate[bit].load(std::memory_order_acquire);
    if (!create) {
      create = inLibraryClass(*f.defaultClass);
      if (!create) create = &throughRegistry;
      def_.defaultCreate[bit].store(create, std::memory_order_release);
    }
    const HRESULT hr = create != &throughRegistry
                           ? create(nullptr, *f.iid, &p)
                           : CoCreateInstance(*f.defaultClass, nullptr, CLSCTX_INPROC_SERVER, *f.iid, &p);
    auto* made = SUCCEEDED(hr) ? static_cast<IUnknown*>(p) : nullptr;
    IUnknown* expected = nullptr;
    if (made && !held.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) made->Release();
    owed.fetch_and(~mask, std::memory_order_acq_rel);
  }
  return held.load(std::memory_order_acquire);
}

void PropertyObject::dropDefault(int bit) noexcept {
  // Owed defaults are only ever given up after the object is made: a bit seen clear stays clear,
  // and a field without a default (or whose default was made) costs no locked instruction.
  const uint32_t mask = uint32_t{1} << bit;
  std::atomic_ref<uint32_t> owed(owedDefaults_);
  if (owed.load(std::memory_order_relaxed) & mask) owed.fetch_and(~mask, std::memory_order_acq_rel);
}

uint32_t PropertyObject::allFlags() const noexcept {
  const size_t n = def_.fields.size();
  return n >= 32 ? UINT32_MAX : (uint32_t{1} << n) - 1;
}

// ---- Scalars ----
HRESULT PropertyObject::getLong(int bit, LONG* v) {
  if (!valid(bit, Kind::Integer)) return E_UNEXPECTED;
  if (!v) return E_POINTER;
  *v = values_[bit].i;
  return S_OK;
}
HRESULT PropertyObject::putLong(int bit, LONG v) {
  if (!valid(bit, Kind::Integer)) return E_UNEXPECTED;
  values_[bit].i = v;
  setFlag(bit);
  return S_OK;
}
HRESULT PropertyObject::getReal(int bit, FLOAT* v) {
  if (!valid(bit, Kind::Real)) return E_UNEXPECTED;
  if (!v) return E_POINTER;
  *v = values_[bit].f;
  return S_OK;
}
HRESULT PropertyObject::putReal(int bit, FLOAT v) {
  if (!valid(bit, Kind::Real)) return E_UNEXPECTED;
  values_[bit].f = v;
  setFlag(bit);
  return S_OK;
}
HRESULT PropertyObject::getDate(int bit, DATE* v) {
  if (!valid(bit, Kind::Date)) return E_UNEXPECTED;
  if (!v) return E_POINTER;
  *v = values_[bit].d;
  return S_OK;
}
HRESULT PropertyObject::putDate(int bit, DATE v) {
  if (!valid(bit, Kind::Date)) return E_UNEXPECTED;
  values_[bit].d = v;
  setFlag(bit);
  return S_OK;
}

// ---- Text ----
// A get that cannot copy the text answers E_OUTOFMEMORY (never a null string behind S_OK).
HRESULT PropertyObject::getText(int bit, BSTR* v) {
  if (!valid(bit, Kind::Text)) return E_UNEXPECTED;
  if (!v) return E_POINTER;
  BSTR held = values_[bit].text;
  *v = nullptr;
  if (!held) return S_OK;  // a null text read from a stream
  *v = SysAllocStringLen(held, SysStringLen(held));
  return *v ? S_OK : E_OUTOFMEMORY;
}
// A null argument stores the empty text and leaves the flag as it was.
HRESULT PropertyObject::putText(int bit, BSTR v) {
  if (!valid(bit, Kind::Text)) return E_UNEXPECTED;
  BSTR copy = v ? SysAllocStringLen(v, SysStringLen(v)) : emptyText();
  if (!copy) return E_OUTOFMEMORY;
  freeText(values_[bit].text);
  values_[bit].text = copy;
  if (v) setFlag(bit);
  return S_OK;
}

// ---- Objects ----
HRESULT PropertyObject::getObject(int bit, void** v) {
  if (!valid(bit, Kind::Object)) return E_UNEXPECTED;
  if (!v) return E_POINTER;
  IUnknown* held = heldObject(bit);
  *v = held;
  if (!held) return E_FAIL;
  held->AddRef();
  return S_OK;
}
HRESULT PropertyObject::putObject(int bit, IUnknown* v) {
  if (!valid(bit, Kind::Object)) return E_UNEXPECTED;
  if (v) v->AddRef();
  dropDefault(bit);
  IUnknown* old = values_[bit].object;
  values_[bit].object = v;
  if (old) old->Release();
  setFlag(bit);
  return S_OK;
}
HRESULT PropertyObject::lateGetObject(int bit, IDispatch** v) {
  if (!v) return E_POINTER;
  *v = nullptr;
  qx::ComPtr<IUnknown> held;
  HRESULT hr = getObject(bit, held.put_void());
  if (FAILED(hr)) return hr;
  return held->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(v));
}
HRESULT PropertyObject::latePutObject(int bit, IDispatch* v) {
  if (!valid(bit, Kind::Object)) return E_UNEXPECTED;
  if (!v) return putObject(bit, nullptr);
  qx::ComPtr<IUnknown> typed;
  if (FAILED(v->QueryInterface(*def_.fields[bit].iid, typed.put_void()))) return DISP_E_TYPEMISMATCH;
  return putObject(bit, typed.get());
}

// ---- Picture ----
HRESULT PropertyObject::getPicture(int bit, VARIANT* v) {
  if (!valid(bit, Kind::Picture)) return E_UNEXPECTED;
  if (!v) return E_INVALIDARG;
  SAFEARRAY* copy = nullptr;
  SAFEARRAY* held = values_[bit].picture;
  HRESULT hr = held ? SafeArrayCopy(held, &copy) : S_OK;
  if (SUCCEEDED(hr) && !copy) copy = emptyPicture();
  if (FAILED(hr) || !copy) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  VariantInit(v);
  v->vt = VT_ARRAY | VT_UI1;
  v->parray = copy;
  return S_OK;
}
// Only a one-dimensional byte array is taken; the object keeps its own copy.
HRESULT PropertyObject::putPicture(int bit, const VARIANT& v) {
  if (!valid(bit, Kind::Picture)) return E_UNEXPECTED;
  if (v.vt != (VT_ARRAY | VT_UI1)) return DISP_E_TYPEMISMATCH;
  if (v.parray && SafeArrayGetDim(v.parray) != 1) return E_INVALIDARG;
  SAFEARRAY* copy = nullptr;
  HRESULT hr = v.parray ? SafeArrayCopy(v.parray, &copy) : S_OK;
  if (SUCCEEDED(hr) && !copy) copy = emptyPicture();
  if (FAILED(hr) || !copy) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (values_[bit].picture) SafeArrayDestroy(values_[bit].picture);
  values_[bit].picture = copy;
  setFlag(bit);
  return S_OK;
}

// ---- Flags ----
HRESULT PropertyObject::getFlag(int bit, VARIANT_BOOL* v) {
  if (bit < 0 || static_cast<size_t>(bit) >= def_.fields.size()) return E_UNEXPECTED;
  if (!v) return E_POINTER;
  *v = (flags_ >> bit) & 1 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT PropertyObject::putFlag(int bit, VARIANT_BOOL v) {
  if (bit < 0 || static_cast<size_t>(bit) >= def_.fields.size()) return E_UNEXPECTED;
  if (v != 0)
    flags_ |= uint32_t{1} << bit;
  else
    flags_ &= ~(uint32_t{1} << bit);
  return S_OK;
}
HRESULT PropertyObject::getChanged(VARIANT_BOOL* v) {
  if (!v) return E_POINTER;
  *v = flags_ != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT PropertyObject::putChanged(VARIANT_BOOL v) {
  flags_ = v != 0 ? allFlags() : 0;
  return S_OK;
}

// ---- Combined IDispatch ----
HRESULT PropertyObject::CombinedDispatch::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}
HRESULT PropertyObject::CombinedDispatch::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
  return qx::dispGetTypeInfo(owner_->def_.propertyTable, iTInfo, ppTInfo);
}
HRESULT PropertyObject::CombinedDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                                        DISPID* rgDispId) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  const qx::DispTarget targets[] = {{owner_->def_.propertyTable, owner_}, {owner_->def_.flagsTable, owner_}};
  return qx::dispGetIDsOfNames(targets, rgszNames, cNames, rgDispId);
}
HRESULT PropertyObject::CombinedDispatch::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                                 DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                                 UINT* puArgErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  const qx::DispTarget targets[] = {{owner_->def_.propertyTable, owner_}, {owner_->def_.flagsTable, owner_}};
  return qx::dispInvoke(targets, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

// ---- By-value marshalling ----
HRESULT PropertyObject::GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) {
  if (!pCid) return E_INVALIDARG;
  *pCid = *def_.clsid;
  return S_OK;
}

HRESULT PropertyObject::fieldSize(int bit, DWORD ctx, void* pvCtx, DWORD flags, uint64_t* size) {
  const Value& v = values_[bit];
  switch (def_.fields[bit].kind) {
    case Kind::Integer:
    case Kind::Enum:
    case Kind::Real: *size = 4; return S_OK;
    case Kind::Date: *size = 8; return S_OK;
    case Kind::Text: *size = 4 + (v.text ? uint64_t{SysStringByteLen(v.text)} + 2 : 0); return S_OK;
    case Kind::Picture: *size = 4 + uint64_t{pictureCount(v.picture)}; return S_OK;
    case Kind::Custom: return customFieldSize(bit, ctx, pvCtx, flags, size);
    case Kind::Object: {
      *size = 4;
      IUnknown* held = heldObject(bit);
      if (!held) return S_OK;
      ULONG packet = 0;
      HRESULT hr = CoGetMarshalSizeMax(&packet, *def_.fields[bit].iid, held, ctx, pvCtx, flags);
      if (SUCCEEDED(hr)) *size += packet;
      return hr;
    }
  }
  return E_UNEXPECTED;
}

HRESULT PropertyObject::GetMarshalSizeMax(REFIID, void*, DWORD ctx, void* pvCtx, DWORD flags, DWORD* pSize) {
  if (!pSize) return E_INVALIDARG;
  uint64_t total = 4 + (def_.fields.size() + 7) / 8;
  for (uint8_t bit : def_.marshalOrder) {
    uint64_t n = 0;
    HRESULT hr = fieldSize(bit, ctx, pvCtx, flags, &n);
    if (FAILED(hr)) return hr;
    total += n;
  }
  *pSize = zvo::clampSize(total);
  return S_OK;
}

HRESULT PropertyObject::writeField(IStream* stm, int bit, DWORD ctx, void* pvCtx, DWORD flags) {
  const Value& v = values_[bit];
  uint8_t b[8];
  switch (def_.fields[bit].kind) {
    case Kind::Integer:
    case Kind::Enum: qx::putU32(b, static_cast<uint32_t>(v.i)); return writeU8s(stm, b, 4);
    case Kind::Real: qx::putU32(b, std::bit_cast<uint32_t>(v.f)); return writeU8s(stm, b, 4);
    case Kind::Date: qx::putU64(b, std::bit_cast<uint64_t>(v.d)); return writeU8s(stm, b, 8);
    case Kind::Text: {
      if (!v.text) return zvo::writeU32(stm, 0);
      const UINT chars = SysStringLen(v.text);
      const uint64_t bytes = uint64_t{chars} * 2 + 2;
      if (bytes > UINT32_MAX) return E_INVALIDARG;
      std::vector<uint8_t> out;
      try {
        out.resize(4 + bytes);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      qx::putU32(out.data(), static_cast<uint32_t>(bytes));
      for (UINT i = 0; i < chars; ++i) qx::putU16(out.data() + 4 + 2 * i, v.text[i]);
      return writeU8s(stm, out.data(), out.size());  // the terminator is the zeroed last two bytes
    }
    case Kind::Picture: {
      const ULONG n = pictureCount(v.picture);
      HRESULT hr = zvo::writeU32(stm, n);
      if (FAILED(hr) || n == 0) return hr;
      void* data = nullptr;
      if (FAILED(hr = SafeArrayAccessData(v.picture, &data))) return hr;
      hr = zvo::writeBytes(stm, data, n);
      SafeArrayUnaccessData(v.picture);
      return hr;
    }
    case Kind::Custom: return writeCustomField(stm, bit, ctx, pvCtx, flags);
    case Kind::Object: {
      IUnknown* held = heldObject(bit);
      HRESULT hr = zvo::writeU32(stm, held ? 1 : 0);
      if (FAILED(hr) || !held) return hr;
      return CoMarshalInterface(stm, *def_.fields[bit].iid, held, ctx, pvCtx, flags);
    }
  }
  return E_UNEXPECTED;
}

HRESULT PropertyObject::MarshalInterface(IStream* pStm, REFIID, void*, DWORD ctx, void* pvCtx, DWORD flags) {
  if (!pStm) return E_INVALIDARG;
  const size_t n = def_.fields.size();
  // The flag set and each run of fixed-size fields after it (up to and with an object's marker)
  // go to the stream in one write.
  uint8_t run[kMaxRunBytes] = {};
  qx::putU32(run, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i)
    if ((flags_ >> i) & 1) run[4 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  size_t used = 4 + (n + 7) / 8;
  HRESULT hr = S_OK;
  for (size_t k = 0; SUCCEEDED(hr) && k < def_.marshalOrder.size(); ++k) {
    const int bit = def_.marshalOrder[k];
    const Value& v = values_[bit];
    switch (def_.fields[bit].kind) {
      case Kind::Integer:
      case Kind::Enum: qx::putU32(run + used, static_cast<uint32_t>(v.i)); used += 4; break;
      case Kind::Real: qx::putU32(run + used, std::bit_cast<uint32_t>(v.f)); used += 4; break;
      case Kind::Date: qx::putU64(run + used, std::bit_cast<uint64_t>(v.d)); used += 8; break;
      case Kind::Object: {
        IUnknown* held = heldObject(bit);
        qx::putU32(run + used, held ? 1 : 0);
        hr = writeU8s(pStm, run, used + 4);
        used = 0;
        if (SUCCEEDED(hr) && held) hr = CoMarshalInterface(pStm, *def_.fields[bit].iid, held, ctx, pvCtx, flags);
        break;
      }
      default:
        if (used) hr = writeU8s(pStm, run, used);
        used = 0;
        if (SUCCEEDED(hr)) hr = writeField(pStm, bit, ctx, pvCtx, flags);
        break;
    }
  }
  if (SUCCEEDED(hr) && used) hr = writeU8s(pStm, run, used);
  return hr;
}

HRESULT PropertyObject::readField(IStream* stm, int bit) {
  Value& v = values_[bit];
  uint8_t b[8];
  HRESULT hr = S_OK;
  switch (def_.fields[bit].kind) {
    case Kind::Integer:
    case Kind::Enum:
      if (SUCCEEDED(hr = zvo::readBytes(stm, b, 4))) v.i = static_cast<int32_t>(qx::getU32(b));
      return hr;
    case Kind::Real:
      if (SUCCEEDED(hr = zvo::readBytes(stm, b, 4))) v.f = std::bit_cast<float>(qx::getU32(b));
      return hr;
    case Kind::Date:
      if (SUCCEEDED(hr = zvo::readBytes(stm, b, 8))) v.d = std::bit_cast<double>(qx::getU64(b));
      return hr;
    case Kind::Text: {
      uint32_t bytes = 0;
      if (FAILED(hr = zvo::readU32(stm, &bytes))) return hr;
      if (bytes == 0) {
        freeText(v.text);
        v.text = nullptr;
        return S_OK;
      }
      // Whole UTF-16 characters and at least the terminator.
      if (bytes % 2 != 0 || bytes < 2) return RPC_E_INVALID_DATA;
      bool known = false;
      if (FAILED(hr = zvo::checkBlock(stm, bytes, kMaxTextBytes, &known))) return hr;
      std::vector<uint8_t> raw;
      if (FAILED(hr = zvo::readStaged(stm, bytes, raw))) return hr;
      const UINT chars = bytes / 2 - 1;
      BSTR s = SysAllocStringLen(nullptr, chars);
      if (!s) return E_OUTOFMEMORY;
      for (UINT i = 0; i < chars; ++i) s[i] = qx::getU16(raw.data() + 2 * i);
      freeText(v.text);
      v.text = s;
      return S_OK;
    }
    case Kind::Picture: {
      uint32_t n = 0;
      if (FAILED(hr = zvo::readU32(stm, &n))) return hr;
      bool known = false;
      if (FAILED(hr = zvo::checkBlock(stm, n, kMaxPictureBytes, &known))) return hr;
      std::vector<uint8_t> raw;
      if (FAILED(hr = zvo::readStaged(stm, n, raw))) return hr;
      SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, n);
      if (!sa) return E_OUTOFMEMORY;
      if (n) {
        void* data = nullptr;
        if (FAILED(hr = SafeArrayAccessData(sa, &data))) {
          SafeArrayDestroy(sa);
          return hr;
        }
        std::copy(raw.begin(), raw.end(), static_cast<uint8_t*>(data));
        SafeArrayUnaccessData(sa);
      }
      if (v.picture) SafeArrayDestroy(v.picture);
      v.picture = sa;
      return S_OK;
    }
    case Kind::Custom: return readCustomField(stm, bit);
    case Kind::Object: {
      // The held object goes first: a nested packet that cannot be read leaves the property empty.
      dropDefault(bit);
      if (v.object) {
        v.object->Release();
        v.object = nullptr;
      }
      uint32_t marker = 0;
      if (FAILED(hr = zvo::readU32(stm, &marker))) return hr;
      if (marker == 0) return S_OK;
      void* p = nullptr;
      if (FAILED(hr = CoUnmarshalInterface(stm, *def_.fields[bit].iid, &p))) return hr;
      v.object = static_cast<IUnknown*>(p);
      return S_OK;
    }
  }
  return E_UNEXPECTED;
}

HRESULT PropertyObject::UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) {
  if (!pStm || !ppv) return E_INVALIDARG;
  *ppv = nullptr;
  uint32_t count = 0;
  HRESULT hr = zvo::readU32(pStm, &count);
  if (FAILED(hr)) return hr;
  // A flag set announcing more flags than the class has is refused: the fields that follow
  // would belong to another layout.
  if (count > def_.fields.size()) return E_INVALIDARG;
  // The flag bytes and each run of fixed-size fields after them (up to and with an object's
  // marker) come from the stream in one read; texts, pictures and custom fields field by field.
  const auto& order = def_.marshalOrder;
  size_t flagBytes = (count + 7) / 8;
  bool flagsRead = false;
  size_t k = 0;
  while (!flagsRead || k < order.size()) {
    size_t end = k, bytes = flagsRead ? 0 : flagBytes;
    while (end < order.size()) {
      const Kind kind = def_.fields[order[end]].kind;
      const size_t b = fixedBytes(kind);
      if (b == 0) break;
      bytes += b;
      ++end;
      if (kind == Kind::Object) {
        // The held object goes first: a marker or nested packet that cannot be read leaves the
        // property empty.
        Value& v = values_[order[end - 1]];
        dropDefault(order[end - 1]);
        if (v.object) {
          v.object->Release();
          v.object = nullptr;
        }
        break;
      }
    }
    uint8_t run[kMaxRunBytes];
    if (bytes && FAILED(hr = zvo::readBytes(pStm, run, bytes))) return hr;
    size_t at = 0;
    if (!flagsRead) {
      uint32_t f = 0;
      for (uint32_t i = 0; i < count; ++i)
        if ((run[i / 8] >> (i % 8)) & 1) f |= uint32_t{1} << i;
      flags_ = f;
      flagsRead = true;
      at = flagBytes;
    }
    for (; k < end; ++k) {
      const int bit = order[k];
      Value& v = values_[bit];
      switch (def_.fields[bit].kind) {
        case Kind::Integer:
        case Kind::Enum: v.i = static_cast<int32_t>(qx::getU32(run + at)); at += 4; break;
        case Kind::Real: v.f = std::bit_cast<float>(qx::getU32(run + at)); at += 4; break;
        case Kind::Date: v.d = std::bit_cast<double>(qx::getU64(run + at)); at += 8; break;
        case Kind::Object:
          if (qx::getU32(run + at) != 0) {
            void* p = nullptr;
            if (FAILED(hr = CoUnmarshalInterface(pStm, *def_.fields[bit].iid, &p))) return hr;
            v.object = static_cast<IUnknown*>(p);
          }
          at += 4;
          break;
        default: break;
      }
    }
    if (k < order.size() && fixedBytes(def_.fields[order[k]].kind) == 0) {
      if (FAILED(hr = readField(pStm, order[k]))) return hr;
      ++k;
    }
  }
  return identity()->QueryInterface(riid, ppv);
}

HRESULT PropertyObject::customFieldSize(int, DWORD, void*, DWORD, uint64_t*) { return E_NOTIMPL; }
HRESULT PropertyObject::writeCustomField(IStream*, int, DWORD, void*, DWORD) { return E_NOTIMPL; }
HRESULT PropertyObject::readCustomField(IStream*, int) { return E_NOTIMPL; }

HRESULT PropertyObject::ReleaseMarshalData(IStream*) { return S_OK; }
HRESULT PropertyObject::DisconnectObject(DWORD) { return S_OK; }

}  // namespace zdo
