// The portable collector template: the device description, settings and transducer records as
// byte images at their offsets, three texts, the modification flags, TrsUnitSensConf and the
// inspection-file settings, stored through IMarshaledObject and marshalled by value through
// TMarshaledObject. The stream is its parts in the order B1, A1, B2, A2, A3
// (qxcollectors/portabledev.h); a new template without attached parts writes 3980 bytes.
//
// Every read goes into a copy of the template's fields, which replaces them only when the part (or
// the whole stream) was read: a stream that ends inside a record or a text, or announces a text
// beyond what remains, gives STG_E_READFAULT and leaves the template as it was. A stream that ends
// cleanly before part A3 reads as the defaults of the inspection-file settings. Writes report the
// stream's failures.
#include <cstring>
#include <new>
#include <string>

#include "fudo.h"
#include "mbv/marshaled.h"
#include "mbv/streamio.h"
#include "qx/bytes.h"

namespace fudo {
namespace {

using qx::portable::kDescriptionSize;
using qx::portable::kSettingsSize;
using qx::portable::kTransducersSize;

constexpr ULONG kNewFormat = 2;

ULONG clampSize(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(n); }

// What the template keeps besides the base's attached parts.
struct Fields {
  std::u16string name, comment, textCode;  // the comment is the template's third text
  ULONG changed = 0;
  ULONG format = kNewFormat;
  alignas(4) BYTE description[kDescriptionSize] = {};
  ULONG unitSensConf = 0;
  alignas(4) BYTE settings[kSettingsSize] = {};
  alignas(4) BYTE transducers[kTransducersSize] = {};
  std::u16string inspPath;
  ULONG inspToFile = 0;
};

HRESULT copyText(LPCWSTR text, std::u16string* out) {
  try {
    out->assign(text ? reinterpret_cast<const char16_t*>(text) : u"");
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Reads 4 bytes, or nothing when the stream is at its end (*ended set); a stream that ends inside
// the word gives STG_E_READFAULT.
HRESULT readU32OrEnd(IStream* stm, uint32_t* v, bool* ended) {
  uint8_t b[4];
  ULONG got = 0;
  HRESULT hr = stm->Read(b, 4, &got);
  if (FAILED(hr)) return hr;
  *ended = got == 0;
  if (got == 0) return S_OK;
  if (got != 4) return STG_E_READFAULT;
  *v = qx::getU32(b);
  return S_OK;
}

class CPortableDevTemplate;

struct TemplateInterfaces : IQXPLPortableDevTemplate3,
                            IQXPLPortableDevData3,
                            ITemplateStreamPartsA,
                            ITemplateStreamPartsB {};

class CPortableDevTemplate final : public TUnknownT<TMarshaledObject, TemplateInterfaces> {
 public:
  explicit CPortableDevTemplate(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IStructTemplate || riid == IID_IQXPLPortableDevTemplate ||
        riid == IID_IQXPLPortableDevTemplate2 || riid == IID_IQXPLPortableDevTemplate3)
      return ReturnInterface(static_cast<IQXPLPortableDevTemplate3*>(this), ppv);
    if (riid == IID_IQXPLPortableDevData || riid == IID_IQXPLPortableDevData2 || riid == IID_IQXPLPortableDevData3)
      return ReturnInterface(static_cast<IQXPLPortableDevData3*>(this), ppv);
    if (riid == IID_ITemplateStreamPartsA || riid == IID_ITemplateStreamPartsA_1 || riid == IID_ITemplateStreamPartsA_2)
      return ReturnInterface(static_cast<ITemplateStreamPartsA*>(this), ppv);
    if (riid == IID_ITemplateStreamPartsB || riid == IID_ITemplateStreamPartsB_1)
      return ReturnInterface(static_cast<ITemplateStreamPartsB*>(this), ppv);
    return TMarshaledObject::NondelegatingQueryInterface(riid, ppv);
  }

  // ---- IStructTemplate: the identifier is the description's first value ----
  LONG GetId() override { return static_cast<LONG>(qx::getU32(f_.description)); }
  HRESULT SetId(LONG id) override { return setId(id, CH_STRUCT_id); }
  LONG GetParentId() override { return GetId(); }
  HRESULT SetParentId(LONG id) override { return setId(id, CH_STRUCT_parent_id); }
  LPCWSTR GetName() override { return f_.name.c_str(); }
  HRESULT SetName(LPCWSTR text) override { return setText(text, &f_.name, CH_STRUCT_name); }
  LPCWSTR GetTextCode() override { return f_.textCode.c_str(); }
  HRESULT SetTextCode(LPCWSTR text) override { return setText(text, &f_.textCode, CH_STRUCT_text_code); }
  LPCWSTR GetComment() override { return f_.comment.c_str(); }
  HRESULT SetComment(LPCWSTR text) override { return setText(text, &f_.comment, CH_STRUCT_comment); }
  ULONG GetChanged() override { return f_.changed; }
  HRESULT SetChanged(ULONG bits) override { return f_.changed = bits, S_OK; }

  // ---- IQXPLPortableDevTemplate3 ----
  BYTE* GetSettings() override { return f_.settings; }
  BYTE* GetDescription() override { return f_.description; }
  BYTE* GetTransducers() override { return f_.transducers; }
  ULONG* GetUnitSensConf() override { return &f_.unitSensConf; }
  LPCWSTR GetInspFilePath() override { return f_.inspPath.c_str(); }
  HRESULT SetInspFilePath(LPCWSTR text) override { return copyText(text, &f_.inspPath); }
  ULONG GetIsInspToFile() override { return f_.inspToFile; }
  HRESULT SetIsInspToFile(ULONG value) override { return f_.inspToFile = value, S_OK; }

  // ---- IQXPLPortableDevData3 ----
  HRESULT GetSettings(BYTE** pp) override { return pp ? (*pp = f_.settings, S_OK) : E_INVALIDARG; }
  HRESULT GetDescription(BYTE** pp) override { return pp ? (*pp = f_.description, S_OK) : E_INVALIDARG; }
  HRESULT GetTransducers(BYTE** pp) override { return pp ? (*pp = f_.transducers, S_OK) : E_INVALIDARG; }
  HRESULT GetUnitSensConf(ULONG** pp) override { return pp ? (*pp = &f_.unitSensConf, S_OK) : E_INVALIDARG; }

  // ---- ITemplateStreamPartsB ----
  ULONG GetBasePartSize() override {
    return clampSize(uint64_t{TMarshaledObject::GetStreamMaxSize()} + 4 + kSettingsSize + 4 +
                     qxdatcls::wstringSize(f_.name) + qxdatcls::wstringSize(f_.comment) +
                     qxdatcls::wstringSize(f_.textCode));
  }
  HRESULT ReadBasePart(IStream* stm) override { return readPart(stm, &CPortableDevTemplate::readB1); }
  HRESULT WriteBasePart(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = TMarshaledObject::WriteStream(stm);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeU32(stm, f_.format);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeBytes(stm, f_.settings, kSettingsSize);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeU32(stm, f_.changed);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeWString(stm, f_.name);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeWString(stm, f_.comment);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeWString(stm, f_.textCode);
    return hr;
  }
  ULONG GetTransducersPartSize() override { return kTransducersSize; }
  HRESULT ReadTransducersPart(IStream* stm) override { return readPart(stm, &CPortableDevTemplate::readB2); }
  HRESULT WriteTransducersPart(IStream* stm) override {
    return stm ? qxdatcls::writeBytes(stm, f_.transducers, kTransducersSize) : E_INVALIDARG;
  }

  // ---- ITemplateStreamPartsA ----
  ULONG GetDescriptionPartSize() override { return 4 + kDescriptionSize; }
  HRESULT ReadDescriptionPart(IStream* stm) override { return readPart(stm, &CPortableDevTemplate::readA1); }
  HRESULT WriteDescriptionPart(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = qxdatcls::writeU32(stm, f_.format);
    return FAILED(hr) ? hr : qxdatcls::writeBytes(stm, f_.description, kDescriptionSize);
  }
  ULONG GetUnitSensConfPartSize() override { return 4; }
  HRESULT ReadUnitSensConfPart(IStream* stm) override { return readPart(stm, &CPortableDevTemplate::readA2); }
  HRESULT WriteUnitSensConfPart(IStream* stm) override {
    return stm ? qxdatcls::writeU32(stm, f_.unitSensConf) : E_INVALIDARG;
  }
  ULONG GetInspSettingsPartSize() override { return clampSize(4 + qxdatcls::wstringSize(f_.inspPath)); }
  HRESULT ReadInspSettingsPart(IStream* stm) override { return readPart(stm, &CPortableDevTemplate::readA3); }
  HRESULT WriteInspSettingsPart(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = qxdatcls::writeU32(stm, f_.inspToFile);
    return FAILED(hr) ? hr : qxdatcls::writeWString(stm, f_.inspPath);
  }

  // ---- IMarshaledObject ----
  const CLSID* GetClassId() override { return &CLSID_QXPortableDevTemplate; }
  ULONG GetStreamMaxSize() override {
    return clampSize(uint64_t{GetBasePartSize()} + GetDescriptionPartSize() + GetTransducersPartSize() +
                     GetUnitSensConfPartSize() + GetInspSettingsPartSize());
  }
  HRESULT ReadStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    try {
      Fields fresh = f_;
      HRESULT hr = S_OK;
      for (auto part : {&CPortableDevTemplate::readB1, &CPortableDevTemplate::readA1, &CPortableDevTemplate::readB2,
                        &CPortableDevTemplate::readA2, &CPortableDevTemplate::readA3})
        if (FAILED(hr = (this->*part)(stm, fresh))) return hr;
      f_ = std::move(fresh);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT WriteStream(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = WriteBasePart(stm);
    if (SUCCEEDED(hr)) hr = WriteDescriptionPart(stm);
    if (SUCCEEDED(hr)) hr = WriteTransducersPart(stm);
    if (SUCCEEDED(hr)) hr = WriteUnitSensConfPart(stm);
    if (SUCCEEDED(hr)) hr = WriteInspSettingsPart(stm);
    return hr;
  }
  // A new template with this one's fields; its format word is a new template's, and the base's
  // attached parts are not copied.
  HRESULT Clone(REFIID iid, void** ppobj) override {
    if (!ppobj) return E_INVALIDARG;
    return CloneWith<CPortableDevTemplate>(iid, ppobj, [this](CPortableDevTemplate& c) {
      c.f_ = f_;
      c.f_.format = kNewFormat;
      return S_OK;
    });
  }
  // The base's parts (their result is not examined), then every field of any template through its
  // IQXPLPortableDevTemplate3; the format word stays.
  HRESULT Assign(IUnknown* src) override {
    if (!src) return E_INVALIDARG;
    TMarshaledObject::Assign(src);
    qx::ComPtr<IQXPLPortableDevTemplate3> t;
    HRESULT hr = src->QueryInterface(IID_IQXPLPortableDevTemplate3, t.put_void());
    if (FAILED(hr)) return hr;
    try {
      Fields fresh = f_;
      fresh.name.assign(t->GetName());
      fresh.comment.assign(t->GetComment());
      fresh.textCode.assign(t->GetTextCode());
      fresh.changed = t->GetChanged();
      std::memcpy(fresh.settings, t->GetSettings(), kSettingsSize);
      std::memcpy(fresh.description, t->GetDescription(), kDescriptionSize);
      std::memcpy(fresh.transducers, t->GetTransducers(), kTransducersSize);
      fresh.unitSensConf = *t->GetUnitSensConf();
      fresh.inspToFile = t->GetIsInspToFile();
      fresh.inspPath.assign(t->GetInspFilePath());
      f_ = std::move(fresh);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  using PartReader = HRESULT (CPortableDevTemplate::*)(IStream*, Fields&);

  HRESULT setId(LONG id, ULONG bit) {
    qx::putU32(f_.description, static_cast<uint32_t>(id));
    f_.changed |= bit;
    return S_OK;
  }
  HRESULT setText(LPCWSTR text, std::u16string* field, ULONG bit) {
    HRESULT hr = copyText(text, field);
    if (SUCCEEDED(hr)) f_.changed |= bit;
    return hr;
  }

  // One part read into a copy of the fields, kept when the part was read whole.
  HRESULT readPart(IStream* stm, PartReader read) {
    if (!stm) return E_INVALIDARG;
    try {
      Fields fresh = f_;
      HRESULT hr = (this->*read)(stm, fresh);
      if (FAILED(hr)) return hr;
      f_ = std::move(fresh);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT readB1(IStream* stm, Fields& f) {
    HRESULT hr = TMarshaledObject::ReadStream(stm);
    if (SUCCEEDED(hr)) hr = qxdatcls::readU32(stm, &f.format);
    if (SUCCEEDED(hr)) hr = qxdatcls::readBytes(stm, f.settings, kSettingsSize);
    if (SUCCEEDED(hr)) hr = qxdatcls::readU32(stm, &f.changed);
    if (SUCCEEDED(hr)) hr = qxdatcls::readWString(stm, &f.name);
    if (SUCCEEDED(hr)) hr = qxdatcls::readWString(stm, &f.comment);
    if (SUCCEEDED(hr)) hr = qxdatcls::readWString(stm, &f.textCode);
    return hr;
  }
  // The second format word is read, not kept.
  HRESULT readA1(IStream* stm, Fields& f) {
    uint32_t format = 0;
    HRESULT hr = qxdatcls::readU32(stm, &format);
    return FAILED(hr) ? hr : qxdatcls::readBytes(stm, f.description, kDescriptionSize);
  }
  HRESULT readB2(IStream* stm, Fields& f) { return qxdatcls::readBytes(stm, f.transducers, kTransducersSize); }
  HRESULT readA2(IStream* stm, Fields& f) { return qxdatcls::readU32(stm, &f.unitSensConf); }
  // Streams written before the inspection settings existed end here: the defaults.
  HRESULT readA3(IStream* stm, Fields& f) {
    uint32_t keep = 0;
    bool ended = false;
    HRESULT hr = readU32OrEnd(stm, &keep, &ended);
    if (FAILED(hr)) return hr;
    if (ended) {
      f.inspToFile = 0;
      f.inspPath.clear();
      return S_OK;
    }
    f.inspToFile = keep;
    return qxdatcls::readWString(stm, &f.inspPath);
  }

  Fields f_;
};

}  // namespace

HRESULT createTemplate(IUnknown* outer, TUnknown** pp) {
  return CreateFrameworkObject<CPortableDevTemplate>(outer, pp);
}

}  // namespace fudo
