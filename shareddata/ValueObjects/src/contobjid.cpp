// QXPL_ValueObjects_ContainerObjectID: a referenced object with a display name and a second text.
//
// Stream form, in order: name, info, object. A text is a u32 byte count (0: no text; else
// 2 x characters + 2) and that many bytes: the UTF-16LE characters and a zero character. The
// object is a u32 presence word (0: none) and, when not 0, the object's marshalling packet for
// IUnknown written with the destination context of the outer marshalling.
#include <vector>

#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/bytes.h"
#include "valueobjects.h"

namespace qxvo {
namespace {

// A copy of a BSTR with the same byte length (null stays null). False when out of memory.
bool copyBstr(BSTR source, BSTR* out) {
  *out = nullptr;
  if (!source) return true;
  *out = SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
  return *out != nullptr;
}

// One text member. Readers check the count before allocating: odd counts and counts below the
// terminator are refused (RPC_E_INVALID_DATA), as are counts beyond what the stream holds
// (STG_E_READFAULT); the text keeps its old value on any failure.
class CMarshalHelperBstr final : public CMarshalHelper {
 public:
  explicit CMarshalHelperBstr(BSTR& s) : s_(s) {}

  HRESULT Write(IStream* pStm, DWORD, void*, DWORD) override {
    if (!pStm) return E_INVALIDARG;
    if (!s_) return zvo::writeU32(pStm, 0);
    const UINT n = SysStringLen(s_);
    std::vector<uint8_t> b;
    qx::ByteWriter w(b);
    w.u32(2 * n + 2);
    w.utf16(std::u16string_view(s_, n));
    w.u16(0);
    return zvo::writeBytes(pStm, b.data(), b.size());
  }

  HRESULT Read(IStream* pStm) override {
    if (!pStm) return E_INVALIDARG;
    uint32_t count = 0;
    HRESULT hr = zvo::readU32(pStm, &count);
    if (FAILED(hr)) return hr;
    if (count == 0) {
      replace(nullptr);
      return S_OK;
    }
    if (count < 2 || count % 2 != 0) return RPC_E_INVALID_DATA;
    bool known = false;
    if (FAILED(hr = zvo::checkBlock(pStm, count, zvo::kMaxStringBytes, &known))) return hr;
    std::vector<uint8_t> bytes;
    if (known) {
      try {
        bytes.resize(count);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      hr = zvo::readBytes(pStm, bytes.data(), count);
    } else {
      hr = zvo::readStaged(pStm, count, bytes);
    }
    if (FAILED(hr)) return hr;
    // count - 2 bytes of characters; the terminator read from the stream is not trusted, the
    // new BSTR carries its own.
    BSTR text = SysAllocStringByteLen(nullptr, count - 2);
    if (!text) return E_OUTOFMEMORY;
    for (uint32_t i = 0; i + 1 < count - 1; i += 2) text[i / 2] = static_cast<char16_t>(qx::getU16(bytes.data() + i));
    replace(text);
    return S_OK;
  }

  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = zvo::clampSize(4 + (s_ ? 2 * uint64_t{SysStringLen(s_)} + 2 : 0));
    return S_OK;
  }

 private:
  void replace(BSTR text) {
    SysFreeString(s_);
    s_ = text;
  }
  BSTR& s_;
};

class TContainerObjectId;
struct ContainerObjectIdInterfaces : IQXPL_ValueObjects_ContainerObjectID, CMarshalMBVT<TContainerObjectId> {};

class TContainerObjectId final : public TUnknownT<TUnknown, ContainerObjectIdInterfaces> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == IID_IQXPL_ValueObjects_ContainerObjectID)
        return ReturnInterface(static_cast<IQXPL_ValueObjects_ContainerObjectID*>(this), ppv);
      if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
    }
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  void FinalRelease() override {
    m_object.reset();
    SysFreeString(m_name);
    SysFreeString(m_info);
    m_name = m_info = nullptr;
    TUnknownT::FinalRelease();
  }

  // ---- IQXPL_ValueObjects_ContainerObjectID ----
  HRESULT GetObject(IUnknown** ppObject) override {
    if (!ppObject) return E_INVALIDARG;
    *ppObject = nullptr;
    if (!m_object) return E_POINTER;
    return m_object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppObject));
  }
  HRESULT SetObject(IUnknown* pObject) override {
    if (!pObject) return E_INVALIDARG;
    m_object = qx::ComPtr<IUnknown>(pObject);  // references the new one before releasing the old
    return S_OK;
  }
  HRESULT GetName(BSTR* pName) override { return getText(m_name, pName); }
  HRESULT SetName(BSTR name) override { return setText(m_name, name); }
  HRESULT GetInfo(BSTR* pInfo) override { return getText(m_info, pInfo); }
  HRESULT SetInfo(BSTR info) override { return setText(m_info, info); }

  // ---- marshal-by-value table ----
  static const CLSID& marshalClassId() { return CLSID_QXPL_ValueObjects_ContainerObjectID; }
  void buildMarshalMembers(CMarshalMBVT<TContainerObjectId>::Members& m) {
    m.push_back(std::make_unique<CMarshalHelperBstr>(m_name));
    m.push_back(std::make_unique<CMarshalHelperBstr>(m_info));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IUnknown>>(m_object, IID_IUnknown));
  }

 private:
  static HRESULT getText(BSTR held, BSTR* out) {
    if (!out) return E_INVALIDARG;
    return copyBstr(held, out) ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT setText(BSTR& held, BSTR text) {
    if (text == held) return S_OK;
    BSTR copy = nullptr;
    if (!copyBstr(text, &copy)) return E_OUTOFMEMORY;
    SysFreeString(held);
    held = copy;
    return S_OK;
  }

  BSTR m_name = nullptr;
  BSTR m_info = nullptr;
  qx::ComPtr<IUnknown> m_object;
};

}  // namespace

HRESULT createContainerObjectId(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TContainerObjectId>(pUnkOuter, ppObj);
}

}  // namespace qxvo
