// "OnLineDeviceTemplate": the settings of an online device container object, kept in two stream
// parts (shared and private) and copied by value through the template base.
//
//   shared   attached header parts | version 2 | attribute | flags | name | comment | code |
//            vibration, tacho, parameter count marks (1 byte each) | bitmap name | device type |
//            machine-shop flag | vibration, tacho, parameter channels | model block |
//            device type mark, machine-shop mark (1 byte each, from version 2 on)
//   private  version 1 | link (Port, Address, Segment, BaudRate) | serial number | data block
//
// Version 1 of the shared part ends with the model block and keeps no marks of the device type
// and the machine-shop flag: the device object sets them together with the channel counts when
// it makes the device, so such a part takes them as set when a count mark is. The two marks come
// last, so a program that knows version 1 alone still reads every field it knows.
//
// Texts: a count of UTF-16 units with the zero, then the units. Channels: a count, then 20-byte
// OBJIDs. Blocks: a size, then the bytes. Loads read into a copy and keep it only when every field
// was read: a short stream gives STG_E_READFAULT, a count beyond what remains is refused before
// anything is allocated, and so are more than 4,096 channels or blocks above 16 MiB.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mbv/marshaled.h"
#include "mbv/streamio.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "surveygather.h"

namespace surveygather {
namespace {

using qxdatcls::readU32;
using qxdatcls::readWString;
using qxdatcls::writeU32;
using qxdatcls::writeWString;

constexpr ULONG kSharedVersion = 2, kPrivateVersion = 1;

struct TemplateState {
  std::u16string name, comment, code;
  TOnLineDeviceLink link{};
  ULONG attribute = 0;
  ULONG flags = 0;
  std::vector<BYTE> model;
  std::u16string serial = u"1";
  std::u16string bitmap;
  std::vector<BYTE> data;
  LONG deviceType = 0;
  BOOL workshop = FALSE;
  std::vector<OBJID> vibro, tacho, params;
  // Set-once marks, all five stored.
  bool deviceTypeSet = false, workshopSet = false;
  bool vibroSet = false, tachoSet = false, paramsSet = false;
};

HRESULT writeByte(IStream* stm, bool v) {
  const BYTE b = v ? 1 : 0;
  return qxdatcls::writeBytes(stm, &b, 1);
}

HRESULT readByte(IStream* stm, bool* v) {
  BYTE b = 0;
  HRESULT hr = qxdatcls::readBytes(stm, &b, 1);
  if (SUCCEEDED(hr)) *v = b != 0;
  return hr;
}

// A channel array goes in one stream call: the count and the 20-byte OBJIDs.
HRESULT writeChannels(IStream* stm, const std::vector<OBJID>& a) {
  std::vector<uint8_t> b(4 + a.size() * 20);
  qx::putU32(b.data(), static_cast<uint32_t>(a.size()));
  for (size_t i = 0; i < a.size(); ++i) {
    qx::putGuid(b.data() + 4 + i * 20, a[i].guid);
    qx::putU32(b.data() + 4 + i * 20 + 16, a[i].offset);
  }
  return qxdatcls::writeBytes(stm, b.data(), b.size());
}

HRESULT readChannels(IStream* stm, std::vector<OBJID>* out) {
  uint32_t n = 0;
  bool known = false;
  HRESULT hr = qxdatcls::readArrayCount(stm, 20, uint64_t{kMaxChannels} * 20, &n, &known);
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> b(size_t{n} * 20);  // at most 4,096 entries: the count was checked
  if (n && FAILED(hr = qxdatcls::readBytes(stm, b.data(), b.size()))) return hr;
  std::vector<OBJID> a(n);
  for (uint32_t i = 0; i < n; ++i) {
    a[i].guid = qx::getGuid(b.data() + size_t{i} * 20);
    a[i].offset = qx::getU32(b.data() + size_t{i} * 20 + 16);
  }
  out->swap(a);
  return S_OK;
}

HRESULT writeBlock(IStream* stm, const std::vector<BYTE>& b) {
  HRESULT hr = writeU32(stm, static_cast<uint32_t>(b.size()));
  return FAILED(hr) || b.empty() ? hr : qxdatcls::writeBytes(stm, b.data(), b.size());
}

HRESULT readBlock(IStream* stm, std::vector<BYTE>* out) {
  uint32_t n = 0;
  bool known = false;
  HRESULT hr = qxdatcls::readArrayCount(stm, 1, kMaxBlockBytes, &n, &known);
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> b;
  if (known) {
    b.resize(n);
    if (n && FAILED(hr = qxdatcls::readBytes(stm, b.data(), n))) return hr;
  } else if (FAILED(hr = zvo::readStaged(stm, n, b))) {
    return hr;
  }
  out->swap(b);
  return S_OK;
}

uint64_t textBytes(const std::u16string& s) { return qxdatcls::wstringSize(s); }

ULONG clampSize(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(n); }

HRESULT toTask(const std::vector<BYTE>& b, TOnLineDeviceBlock* out) {
  if (!out) return E_INVALIDARG;
  *out = {0, nullptr};
  if (b.empty()) return S_OK;
  auto* p = static_cast<BYTE*>(CoTaskMemAlloc(b.size()));
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, b.data(), b.size());
  *out = {static_cast<ULONG>(b.size()), p};
  return S_OK;
}

HRESULT fromBlock(const TOnLineDeviceBlock& in, std::vector<BYTE>* out) {
  if (in.size > kMaxBlockBytes || (in.size && !in.data)) return E_INVALIDARG;
  out->assign(in.data, in.data + in.size);
  return S_OK;
}

struct TemplateInterfaces : IOnLineDeviceTemplate, ISharedStreamData, IPrivateStreamData {};

class COnLineDeviceTemplate final : public TUnknownT<TMarshaledObject, TemplateInterfaces> {
 public:
  explicit COnLineDeviceTemplate(IUnknown* outer = nullptr) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IOnLineDeviceTemplate || riid == IID_IStructTemplate)
      return ReturnInterface(static_cast<IOnLineDeviceTemplate*>(this), ppv);
    if (riid == IID_ISharedStreamData) return ReturnInterface(static_cast<ISharedStreamData*>(this), ppv);
    if (riid == IID_IPrivateStreamData) return ReturnInterface(static_cast<IPrivateStreamData*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  // ---- IStructTemplate ----
  LONG GetId() override { return static_cast<LONG>(s_.link.Port); }
  HRESULT SetId(LONG id) override {
    s_.link.Port = static_cast<ULONG>(id);
    s_.flags |= CH_STRUCT_id;
    return S_OK;
  }
  LONG GetParentId() override { return -1; }
  HRESULT SetParentId(LONG) override { return E_NOTIMPL; }
  LPCWSTR GetName() override { return s_.name.c_str(); }
  HRESULT SetName(LPCWSTR t) override { return setText(t, &s_.name, CH_STRUCT_name); }
  LPCWSTR GetTextCode() override { return s_.code.c_str(); }
  HRESULT SetTextCode(LPCWSTR t) override { return setText(t, &s_.code, CH_STRUCT_text_code); }
  LPCWSTR GetComment() override { return s_.comment.c_str(); }
  HRESULT SetComment(LPCWSTR t) override { return setText(t, &s_.comment, CH_STRUCT_comment); }
  ULONG GetChanged() override { return s_.flags; }
  HRESULT SetChanged(ULONG bits) override {
    s_.flags = bits;
    return S_OK;
  }

  // ---- IOnLineDeviceTemplate ----
  ULONG* GetAttribute() override { return &s_.attribute; }
  TOnLineDeviceLink* GetLink() override { return &s_.link; }
  LONG GetDeviceTypeID() override { return s_.deviceType; }
  HRESULT SetDeviceTypeID(LONG id) override { return setOnce(&s_.deviceTypeSet, [&] { s_.deviceType = id; }); }
  BOOL GetIsInWorkShopSystem() override { return s_.workshop; }
  HRESULT SetIsInWorkShopSystem(BOOL v) override { return setOnce(&s_.workshopSet, [&] { s_.workshop = v; }); }
  LPCWSTR GetBitmapName() override { return s_.bitmap.c_str(); }
  HRESULT SetBitmapName(LPCWSTR t) override { return setText(t, &s_.bitmap, 0); }
  LPCWSTR GetSerialNumber() override { return s_.serial.c_str(); }
  HRESULT SetSerialNumber(LPCWSTR t) override { return setText(t, &s_.serial, 0); }
  ULONG GetVibroCount() override { return static_cast<ULONG>(s_.vibro.size()); }
  HRESULT SetVibroCount(ULONG n) override { return setCount(&s_.vibroSet, &s_.vibro, n); }
  OBJID* GetVibroChannels() override { return s_.vibro.data(); }
  ULONG GetTachoCount() override { return static_cast<ULONG>(s_.tacho.size()); }
  HRESULT SetTachoCount(ULONG n) override { return setCount(&s_.tachoSet, &s_.tacho, n); }
  OBJID* GetTachoChannels() override { return s_.tacho.data(); }
  ULONG GetParamsCount() override { return static_cast<ULONG>(s_.params.size()); }
  HRESULT SetParamsCount(ULONG n) override { return setCount(&s_.paramsSet, &s_.params, n); }
  OBJID* GetParamsChannels() override { return s_.params.data(); }
  HRESULT GetModelData(TOnLineDeviceBlock* out) override { return guarded([&] { return toTask(s_.model, out); }); }
  HRESULT SetModelData(TOnLineDeviceBlock b) override { return guarded([&] { return fromBlock(b, &s_.model); }); }
  HRESULT GetData(TOnLineDeviceBlock* out) override { return guarded([&] { return toTask(s_.data, out); }); }
  HRESULT SetData(TOnLineDeviceBlock b) override { return guarded([&] { return fromBlock(b, &s_.data); }); }

  // ---- ISharedStreamData, IPrivateStreamData ----
  ULONG GetSharedSize() override { return clampSize(sharedSize()); }
  HRESULT LoadShared(IStream* stm) override { return load(stm, true, false); }
  HRESULT SaveShared(IStream* stm) override { return stm ? saveShared(stm) : E_POINTER; }
  ULONG GetPrivateSize() override { return clampSize(privateSize()); }
  HRESULT LoadPrivate(IStream* stm) override { return load(stm, false, true); }
  HRESULT SavePrivate(IStream* stm) override { return stm ? savePrivate(stm) : E_POINTER; }

  // ---- IMarshaledObject ----
  const CLSID* GetClassId() override { return &CLSID_OnLineDeviceTemplate; }
  ULONG GetStreamMaxSize() override { return clampSize(sharedSize() + privateSize()); }
  HRESULT ReadStream(IStream* stm) override { return load(stm, true, true); }
  HRESULT WriteStream(IStream* stm) override {
    if (!stm) return E_POINTER;
    HRESULT hr = saveShared(stm);
    return FAILED(hr) ? hr : savePrivate(stm);
  }

  // A copy of every value; the set-once marks of the copy are clear.
  HRESULT Clone(REFIID iid, void** ppobj) override {
    return CloneWith<COnLineDeviceTemplate>(iid, ppobj, [this](COnLineDeviceTemplate& copy) {
      copy.s_ = s_;
      copy.s_.deviceTypeSet = copy.s_.workshopSet = false;
      copy.s_.vibroSet = copy.s_.tachoSet = copy.s_.paramsSet = false;
      return true;
    });
  }

  // The values of another online device template; the machine-shop flag, the version and the
  // set-once marks stay, and so does a device type once set (a clone's marks are clear, so a
  // type changed in a clone would otherwise come back through Assign).
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    (void)TMarshaledObject::Assign(pobj);
    qx::ComPtr<IOnLineDeviceTemplate> src;
    HRESULT hr = pobj->QueryInterface(IID_IOnLineDeviceTemplate, src.put_void());
    if (FAILED(hr)) return hr;
    if (!src) return E_NOINTERFACE;
    if (src.get() == static_cast<IOnLineDeviceTemplate*>(this)) return S_OK;
    return guarded([&] {
      TemplateState next = s_;
      auto text = [](LPCWSTR t) { return std::u16string(t ? t : u""); };
      next.name = text(src->GetName());
      next.comment = text(src->GetComment());
      next.code = text(src->GetTextCode());
      next.flags = src->GetChanged();
      if (const ULONG* a = src->GetAttribute()) next.attribute = *a;
      if (const TOnLineDeviceLink* l = src->GetLink()) next.link = *l;
      auto channels = [](ULONG n, const OBJID* p) {
        return p ? std::vector<OBJID>(p, p + n) : std::vector<OBJID>(n, INVALID_OBJID);
      };
      next.vibro = channels(src->GetVibroCount(), src->GetVibroChannels());
      next.tacho = channels(src->GetTachoCount(), src->GetTachoChannels());
      next.params = channels(src->GetParamsCount(), src->GetParamsChannels());
      next.serial = text(src->GetSerialNumber());
      next.bitmap = text(src->GetBitmapName());
      if (!s_.deviceTypeSet) next.deviceType = src->GetDeviceTypeID();
      HRESULT r = takeBlock(src.get(), &IOnLineDeviceTemplate::GetModelData, &next.model);
      if (SUCCEEDED(r)) r = takeBlock(src.get(), &IOnLineDeviceTemplate::GetData, &next.data);
      if (FAILED(r)) return r;
      s_ = std::move(next);
      return S_OK;
    });
  }

 private:
  template <class F>
  static HRESULT guarded(F&& f) {
    try {
      return f();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
      return E_OUTOFMEMORY;
    }
  }

  static HRESULT takeBlock(IOnLineDeviceTemplate* src, HRESULT (IOnLineDeviceTemplate::*get)(TOnLineDeviceBlock*),
                           std::vector<BYTE>* out) {
    TOnLineDeviceBlock b{0, nullptr};
    HRESULT hr = (src->*get)(&b);
    if (FAILED(hr)) return hr;
    try {
      out->assign(b.data, b.data + (b.data ? b.size : 0));
    } catch (...) {
      CoTaskMemFree(b.data);
      throw;
    }
    CoTaskMemFree(b.data);
    return S_OK;
  }

  HRESULT setText(LPCWSTR t, std::u16string* field, ULONG bit) {
    return guarded([&] {
      field->assign(t ? t : u"");
      s_.flags |= bit;
      return S_OK;
    });
  }

  template <class F>
  static HRESULT setOnce(bool* mark, F&& set) {
    if (*mark) return S_FALSE;
    set();
    *mark = true;
    return S_OK;
  }

  static HRESULT setCount(bool* mark, std::vector<OBJID>* a, ULONG n) {
    if (*mark) return S_FALSE;
    if (n > kMaxChannels) return E_INVALIDARG;
    return guarded([&] {
      a->assign(n, INVALID_OBJID);
      *mark = true;
      return S_OK;
    });
  }

  uint64_t sharedSize() {
    return uint64_t{TMarshaledObject::GetStreamMaxSize()} + 12 + textBytes(s_.name) + textBytes(s_.comment) +
           textBytes(s_.code) + 3 + textBytes(s_.bitmap) + 8 + 12 +
           20 * (uint64_t{s_.vibro.size()} + s_.tacho.size() + s_.params.size()) + 4 + s_.model.size() + 2;
  }
  uint64_t privateSize() const { return 4 + 16 + textBytes(s_.serial) + 4 + s_.data.size(); }

  HRESULT saveShared(IStream* stm) {
    HRESULT hr = TMarshaledObject::WriteStream(stm);
    if (SUCCEEDED(hr)) hr = writeU32(stm, kSharedVersion);
    if (SUCCEEDED(hr)) hr = writeU32(stm, s_.attribute);
    if (SUCCEEDED(hr)) hr = writeU32(stm, s_.flags);
    if (SUCCEEDED(hr)) hr = writeWString(stm, s_.name);
    if (SUCCEEDED(hr)) hr = writeWString(stm, s_.comment);
    if (SUCCEEDED(hr)) hr = writeWString(stm, s_.code);
    if (SUCCEEDED(hr)) hr = writeByte(stm, s_.vibroSet);
    if (SUCCEEDED(hr)) hr = writeByte(stm, s_.tachoSet);
    if (SUCCEEDED(hr)) hr = writeByte(stm, s_.paramsSet);
    if (SUCCEEDED(hr)) hr = writeWString(stm, s_.bitmap);
    if (SUCCEEDED(hr)) hr = writeU32(stm, static_cast<uint32_t>(s_.deviceType));
    if (SUCCEEDED(hr)) hr = writeU32(stm, static_cast<uint32_t>(s_.workshop));
    if (SUCCEEDED(hr)) hr = writeChannels(stm, s_.vibro);
    if (SUCCEEDED(hr)) hr = writeChannels(stm, s_.tacho);
    if (SUCCEEDED(hr)) hr = writeChannels(stm, s_.params);
    if (SUCCEEDED(hr)) hr = writeBlock(stm, s_.model);
    if (SUCCEEDED(hr)) hr = writeByte(stm, s_.deviceTypeSet);
    if (SUCCEEDED(hr)) hr = writeByte(stm, s_.workshopSet);
    return FAILED(hr) ? hr : S_OK;
  }

  HRESULT savePrivate(IStream* stm) {
    HRESULT hr = writeU32(stm, kPrivateVersion);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeBytes(stm, &s_.link, sizeof s_.link);
    if (SUCCEEDED(hr)) hr = writeWString(stm, s_.serial);
    if (SUCCEEDED(hr)) hr = writeBlock(stm, s_.data);
    return FAILED(hr) ? hr : S_OK;
  }

  static HRESULT loadShared(IStream* stm, TemplateState* t) {
    uint32_t version = 0, deviceType = 0, workshop = 0;
    HRESULT hr = readU32(stm, &version);
    if (SUCCEEDED(hr)) hr = readU32(stm, &t->attribute);
    if (SUCCEEDED(hr)) hr = readU32(stm, &t->flags);
    if (SUCCEEDED(hr)) hr = readWString(stm, &t->name);
    if (SUCCEEDED(hr)) hr = readWString(stm, &t->comment);
    if (SUCCEEDED(hr)) hr = readWString(stm, &t->code);
    if (SUCCEEDED(hr)) hr = readByte(stm, &t->vibroSet);
    if (SUCCEEDED(hr)) hr = readByte(stm, &t->tachoSet);
    if (SUCCEEDED(hr)) hr = readByte(stm, &t->paramsSet);
    if (SUCCEEDED(hr)) hr = readWString(stm, &t->bitmap);
    if (SUCCEEDED(hr)) hr = readU32(stm, &deviceType);
    if (SUCCEEDED(hr)) hr = readU32(stm, &workshop);
    if (SUCCEEDED(hr)) hr = readChannels(stm, &t->vibro);
    if (SUCCEEDED(hr)) hr = readChannels(stm, &t->tacho);
    if (SUCCEEDED(hr)) hr = readChannels(stm, &t->params);
    if (SUCCEEDED(hr)) hr = readBlock(stm, &t->model);
    if (FAILED(hr)) return hr;
    if (version >= 2) {
      hr = readByte(stm, &t->deviceTypeSet);
      if (SUCCEEDED(hr)) hr = readByte(stm, &t->workshopSet);
      if (FAILED(hr)) return hr;
    } else {
      t->deviceTypeSet = t->workshopSet = t->vibroSet || t->tachoSet || t->paramsSet;
    }
    t->deviceType = static_cast<LONG>(deviceType);
    t->workshop = static_cast<BOOL>(workshop);
    return S_OK;
  }

  static HRESULT loadPrivate(IStream* stm, TemplateState* t) {
    uint32_t version = 0;
    HRESULT hr = readU32(stm, &version);
    if (SUCCEEDED(hr)) hr = qxdatcls::readBytes(stm, &t->link, sizeof t->link);
    if (SUCCEEDED(hr)) hr = readWString(stm, &t->serial);
    if (SUCCEEDED(hr)) hr = readBlock(stm, &t->data);
    return hr;
  }

  // Reads the parts asked for into a copy of the state; the copy replaces the state only when
  // everything was read. The header parts of the template base come first in the shared part.
  HRESULT load(IStream* stm, bool shared, bool priv) {
    if (!stm) return E_POINTER;
    return guarded([&] {
      // The fields of the part not read move over and back, so no block is copied.
      TemplateState next;
      if (!shared) moveShared(s_, next);
      if (!priv) movePrivate(s_, next);
      HRESULT hr = S_OK;
      if (shared) hr = TMarshaledObject::ReadStream(stm);
      if (SUCCEEDED(hr) && shared) hr = loadShared(stm, &next);
      if (SUCCEEDED(hr) && priv) hr = loadPrivate(stm, &next);
      if (FAILED(hr)) {
        if (!shared) moveShared(next, s_);
        if (!priv) movePrivate(next, s_);
        return hr;
      }
      s_ = std::move(next);
      return S_OK;
    });
  }

  static void moveShared(TemplateState& from, TemplateState& to) {
    to.name.swap(from.name);
    to.comment.swap(from.comment);
    to.code.swap(from.code);
    to.attribute = from.attribute;
    to.flags = from.flags;
    to.model.swap(from.model);
    to.bitmap.swap(from.bitmap);
    to.deviceType = from.deviceType;
    to.workshop = from.workshop;
    to.vibro.swap(from.vibro);
    to.tacho.swap(from.tacho);
    to.params.swap(from.params);
    to.vibroSet = from.vibroSet;
    to.tachoSet = from.tachoSet;
    to.paramsSet = from.paramsSet;
    to.deviceTypeSet = from.deviceTypeSet;
    to.workshopSet = from.workshopSet;
  }
  static void movePrivate(TemplateState& from, TemplateState& to) {
    to.link = from.link;
    to.serial.swap(from.serial);
    to.data.swap(from.data);
  }

  TemplateState s_;
};

}  // namespace

HRESULT createTemplate(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<COnLineDeviceTemplate>(o, p); }

}  // namespace surveygather
