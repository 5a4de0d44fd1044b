// The common base of the data templates: the three strings Name, Comment and TextCode, the fixed
// record behind GetPtr, the modification bits `Changed`, IStructTemplate, and the template stream:
//
//   record (its size, as it stands) | Changed (4) | Name | Comment | TextCode | extra fields
//
// strings as counted UTF-16 (count including the terminating zero, then the units).
//
// A final class names its interface, record, CLSID, the record members serving as identifier
// and parent identifier (nullptr for none), and optionally a struct of extra fields written after
// the strings. The extras struct provides
//   uint64_t size() const;                     bytes it writes
//   HRESULT write(IStream*) const;
//   HRESULT read(IStream*);                     into itself; the base reads into a copy
//   HRESULT assignFrom(Itf* src);               from another template of the same kind
//
// Reading is all or nothing: a stream that ends early or fails leaves the template as it was and
// the error is returned. New templates start with a zeroed record and no bits set.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "mbv/marshaled.h"
#include "mbv/streamio.h"
#include "qxdatcls/templates.h"

namespace qxdatcls {

struct NoExtras {
  uint64_t size() const { return 0; }
  HRESULT write(IStream*) const { return S_OK; }
  HRESULT read(IStream*) { return S_OK; }
  template <class Itf>
  HRESULT assignFrom(Itf*) {
    return S_OK;
  }
};

// Copies a text handed in by a caller; null is the empty text.
inline HRESULT copyText(LPCWSTR text, std::u16string* out) {
  try {
    out->assign(text ? text : u"");
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

inline ULONG clampSize(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(n); }

template <class Final, class Itf, class Rec, const CLSID* Clsid, auto IdMember, auto ParentMember,
          class Extras = NoExtras>
class TTemplateT : public TUnknownT<TMarshaledObject, Itf> {
  // The record goes to the stream as it lies in memory: only plain 32-bit fields without gaps on
  // a little-endian host keep that equal to the stored layout.
  static_assert(std::endian::native == std::endian::little, "records are stored little-endian");
  static_assert(std::is_trivially_copyable_v<Rec> && sizeof(Rec) % 4 == 0 && alignof(Rec) <= 4,
                "a template record holds 32-bit fields only");
  static constexpr bool kHasId = !std::is_null_pointer_v<decltype(IdMember)>;
  static constexpr bool kHasParent = !std::is_null_pointer_v<decltype(ParentMember)>;

  using Base = TUnknownT<TMarshaledObject, Itf>;

 public:
  explicit TTemplateT(IUnknown* pUnkOuter = nullptr) : Base(pUnkOuter) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IStructTemplate || riid == QX_UUIDOF(Itf))
      return TUnknown::ReturnInterface(static_cast<Itf*>(this), ppv);
    return Base::NondelegatingQueryInterface(riid, ppv);
  }

  // ---- IMarshaledObject ----
  const CLSID* GetClassId() override { return Clsid; }

  ULONG GetStreamMaxSize() override {
    return clampSize(uint64_t{sizeof(Rec)} + 4 + wstringSize(m_name) + wstringSize(m_comment) +
                     wstringSize(m_textCode) + m_extras.size());
  }

  HRESULT WriteStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    HRESULT hr = writeBytes(pstream, &m_rec, sizeof(Rec));
    if (SUCCEEDED(hr)) hr = writeU32(pstream, m_changed);
    if (SUCCEEDED(hr)) hr = writeWString(pstream, m_name);
    if (SUCCEEDED(hr)) hr = writeWString(pstream, m_comment);
    if (SUCCEEDED(hr)) hr = writeWString(pstream, m_textCode);
    if (SUCCEEDED(hr)) hr = m_extras.write(pstream);
    return FAILED(hr) ? hr : S_OK;
  }

  HRESULT ReadStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    Rec rec{};
    uint32_t changed = 0;
    std::u16string name, comment, textCode;
    HRESULT hr = readBytes(pstream, &rec, sizeof(Rec));
    if (SUCCEEDED(hr)) hr = readU32(pstream, &changed);
    if (SUCCEEDED(hr)) hr = readWString(pstream, &name);
    if (SUCCEEDED(hr)) hr = readWString(pstream, &comment);
    if (SUCCEEDED(hr)) hr = readWString(pstream, &textCode);
    if (FAILED(hr)) return hr;
    try {
      Extras extras = m_extras;
      if (FAILED(hr = extras.read(pstream))) return hr;
      m_extras = std::move(extras);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    m_rec = rec;
    m_changed = changed;
    m_name.swap(name);
    m_comment.swap(comment);
    m_textCode.swap(textCode);
    return S_OK;
  }

  HRESULT Clone(REFIID iid, void** ppobj) override {
    return TMarshaledObject::CloneWith<Final>(iid, ppobj, [this](Final& copy) {
      copy.m_rec = m_rec;
      copy.m_changed = m_changed;
      copy.m_name = m_name;
      copy.m_comment = m_comment;
      copy.m_textCode = m_textCode;
      copy.m_extras = m_extras;
      return true;
    });
  }

  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    Itf* src = nullptr;
    HRESULT hr = pobj->QueryInterface(QX_UUIDOF(Itf), reinterpret_cast<void**>(&src));
    if (FAILED(hr)) return hr;
    if (!src) return E_NOINTERFACE;
    if (static_cast<Itf*>(this) == src) {
      src->Release();
      return S_OK;
    }
    try {
      auto text = [](LPCWSTR t) { return std::u16string(t ? t : u""); };
      std::u16string name = text(src->GetName());
      std::u16string comment = text(src->GetComment());
      std::u16string textCode = text(src->GetTextCode());
      const Rec* rec = src->GetPtr();
      Extras extras{};
      hr = rec ? extras.assignFrom(src) : E_POINTER;
      if (SUCCEEDED(hr)) {
        m_rec = *rec;
        m_changed = src->GetChanged();
        m_name.swap(name);
        m_comment.swap(comment);
        m_textCode.swap(textCode);
        m_extras = std::move(extras);
        hr = S_OK;
      }
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    src->Release();
    return hr;
  }

  // ---- IStructTemplate ----
  LONG GetId() override {
    if constexpr (kHasId)
      return static_cast<LONG>(m_rec.*IdMember);
    else
      return -1;
  }
  HRESULT SetId(LONG id) override {
    if constexpr (kHasId) {
      m_rec.*IdMember = static_cast<std::remove_reference_t<decltype(m_rec.*IdMember)>>(id);
      m_changed |= CH_STRUCT_id;
      return S_OK;
    } else {
      (void)id;
      return E_NOTIMPL;
    }
  }
  LONG GetParentId() override {
    if constexpr (kHasParent)
      return static_cast<LONG>(m_rec.*ParentMember);
    else
      return -1;
  }
  HRESULT SetParentId(LONG id) override {
    if constexpr (kHasParent) {
      m_rec.*ParentMember = static_cast<std::remove_reference_t<decltype(m_rec.*ParentMember)>>(id);
      m_changed |= CH_STRUCT_parent_id;
      return S_OK;
    } else {
      (void)id;
      return E_NOTIMPL;
    }
  }
  LPCWSTR GetName() override { return m_name.c_str(); }
  HRESULT SetName(LPCWSTR text) override { return setText(text, &m_name, CH_STRUCT_name); }
  LPCWSTR GetTextCode() override { return m_textCode.c_str(); }
  HRESULT SetTextCode(LPCWSTR text) override { return setText(text, &m_textCode, CH_STRUCT_text_code); }
  LPCWSTR GetComment() override { return m_comment.c_str(); }
  HRESULT SetComment(LPCWSTR text) override { return setText(text, &m_comment, CH_STRUCT_comment); }
  ULONG GetChanged() override { return m_changed; }
  HRESULT SetChanged(ULONG bits) override {
    m_changed = bits;
    return S_OK;
  }

  Rec* GetPtr() override { return &m_rec; }

 protected:
  // Sets a text field of the final class and its bit.
  HRESULT setText(LPCWSTR text, std::u16string* field, ULONG bit) {
    HRESULT hr = copyText(text, field);
    if (SUCCEEDED(hr)) m_changed |= bit;
    return hr;
  }

  Rec m_rec{};
  ULONG m_changed = 0;
  std::u16string m_name;
  std::u16string m_comment;
  std::u16string m_textCode;
  Extras m_extras{};
};

}  // namespace qxdatcls
