// The stationary device collector: its template and the installed-device part, the text
// properties, and the abort of a current-data request.
#include "statdevice.h"

#include <cstring>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/text.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_devices.h"
#include "qxutilcls/textcoder.h"

namespace qxcollectors {

namespace {

constexpr DWORD kStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;  // 0x12

// Reads up to cb bytes; the count that came.
ULONG readSome(IStream* s, void* p, ULONG cb) {
  ULONG got = 0;
  if (cb == 0) return 0;
  if (FAILED(s->Read(p, cb, &got))) return 0;
  return got;
}

HRESULT writeAll(IStream* s, const void* p, ULONG cb) {
  if (cb == 0) return S_OK;
  ULONG done = 0;
  const HRESULT hr = s->Write(p, cb, &done);
  if (FAILED(hr)) return hr;
  return done == cb ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT writeDword(IStream* s, DWORD v) {
  BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
  return writeAll(s, b, 4);
}

// A 32-bit little-endian count; false when fewer than 4 bytes came.
bool readDword(IStream* s, DWORD* v) {
  BYTE b[4] = {};
  if (readSome(s, b, 4) != 4) return false;
  *v = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
  return true;
}

// A byte block in task memory, freed when it goes.
struct TByteBuffer : BYTE_BUFFER_tag {
  TByteBuffer() : BYTE_BUFFER_tag{0, nullptr} {}
  ~TByteBuffer() { Clear(); }
  TByteBuffer(const TByteBuffer&) = delete;
  TByteBuffer& operator=(const TByteBuffer&) = delete;
  void Clear() {
    CoTaskMemFree(pData);
    pData = nullptr;
    nSize = 0;
  }
  HRESULT Assign(const BYTE* p, ULONG cb) {
    Clear();
    if (cb == 0) return S_OK;
    pData = static_cast<BYTE*>(CoTaskMemAlloc(cb));
    if (!pData) return E_OUTOFMEMORY;
    std::memcpy(pData, p, cb);
    nSize = cb;
    return S_OK;
  }
};

std::u16string channelName(int i) { return u"Channel[" + qx::toUtf16(std::to_string(i)) + u"] Point"; }

void addBlock(ITextEncoder* enc, LPCWSTR sizeKey, LPCWSTR dataKey, const BYTE_BUFFER_tag& block) {
  enc->AddValueDword(sizeKey, block.nSize);
  static const BYTE kNone = 0;
  enc->AddValue(TEXTKIND_HEX, dataKey, block.nSize, block.nSize ? block.pData : &kNone, nullptr);
}

// A block of the text: its size line (missing: 0) and as many bytes of its hex line. A size above
// the limit or beyond the bytes the hex line holds is refused.
HRESULT readBlock(ITextDecoder* dec, LPCWSTR sizeKey, LPCWSTR dataKey, std::vector<BYTE>& bytes) {
  DWORD size = 0;
  if (dec->GetValueDword(sizeKey, &size) != S_OK) size = 0;
  if (size > kStatDeviceMaxBlock) return E_INVALIDARG;
  bytes.assign(size, 0);
  if (size == 0) return S_OK;
  DWORD kind = 0, length = 0;
  if (dec->GetValue(dataKey, &kind, 0, nullptr, &length) != S_OK || kind != TEXTKIND_HEX || length < size)
    return E_INVALIDARG;
  std::vector<BYTE> all(length);
  if (dec->GetValue(dataKey, &kind, length, all.data(), &length) != S_OK) return E_INVALIDARG;
  std::memcpy(bytes.data(), all.data(), size);
  return S_OK;
}

bool unusedChannel(const GUID& g) { return g == GUID_NULL || g == INVALID_OBJID.guid; }

}  // namespace

std::mutex& ModuleLock() {
  static std::mutex lock;
  return lock;
}

TCollectorStatDevice::TCollectorStatDevice() : TCollector(Form::kCollector) {}

TCollectorStatDevice::~TCollectorStatDevice() = default;

HRESULT TCollectorStatDevice::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsReleasing()) {
    *ppv = nullptr;
    return E_FAIL;
  }
  if (riid == IID_ICollectorStatDevice) {
    *ppv = static_cast<ICollectorStatDevice*>(this);
    NondelegatingAddRef();
    return S_OK;
  }
  return TCollector::NondelegatingQueryInterface(riid, ppv);
}

IStatDeviceTemplate* TCollectorStatDevice::Template() const {
  qx::ComPtr<IStatDeviceTemplate> t;
  IUnknown* s = Settings();
  if (!s || FAILED(s->QueryInterface(IID_IStatDeviceTemplate, t.put_void()))) return nullptr;
  return t.get();  // the settings object keeps it
}

HRESULT TCollectorStatDevice::BeforeInit(DWORD) {
  SetSettingsClass(&CLSID_StatDeviceTemplate, &IID_IStatDeviceTemplate);
  const CREATEDATA_tag* d = GetCreationData();
  m_isLinkObject = d && (d->dwFlags & F_OBJ_LINKED) != 0;
  return S_OK;
}

HRESULT TCollectorStatDevice::InitDataTemplate(IUnknown*) {
  IStatDeviceTemplate* t = Template();
  if (!t) return E_FAIL;
  std::memset(t->GetPtr(), 0, sizeof(TSTATDEVICE));
  return S_OK;
}

HRESULT TCollectorStatDevice::OwnStream(qx::ComPtr<IStream>& stream) {
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_FAIL;
  if (SUCCEEDED(storage->OpenStream(kStreamName, nullptr, kStreamMode, 0, stream.put()))) return S_OK;
  return storage->CreateStream(kStreamName, kStreamMode, 0, 0, stream.put());
}

HRESULT TCollectorStatDevice::PrivateLoad() {
  if (!m_isLinkObject) return S_OK;
  IStatDeviceTemplate* t = Template();
  if (!t) return E_FAIL;
  qx::ComPtr<IStream> stream;
  HRESULT hr = OwnStream(stream);
  if (FAILED(hr)) return hr;
  // Everything is read and checked before the template changes.
  DWORD number = 0;
  readDword(stream.get(), &number);
  std::u16string serial;
  DWORD n = 0;
  if (readDword(stream.get(), &n) && n != 0) {
    if (n > kStatDeviceMaxBlock / 2) return E_INVALIDARG;
    std::vector<char16_t> text(n);
    if (readSome(stream.get(), text.data(), n * 2) != n * 2) return E_INVALIDARG;
    serial.assign(text.data(), n);
    serial.resize(serial.find(u'\0') == std::u16string::npos ? n : serial.find(u'\0'));
  }
  DWORD cb = 0;
  std::vector<BYTE> extra;
  if (readDword(stream.get(), &cb) && cb != 0) {
    if (cb > kStatDeviceMaxBlock) return E_INVALIDARG;
    extra.resize(cb);
    if (readSome(stream.get(), extra.data(), cb) != cb) return E_INVALIDARG;
  }
  hr = t->SetNumberInZELT(static_cast<LONG>(number));
  if (FAILED(hr)) return hr;
  hr = t->SetSerialNumber(serial.c_str());
  if (FAILED(hr)) return hr;
  TByteBuffer block;
  hr = block.Assign(extra.data(), static_cast<ULONG>(extra.size()));
  if (FAILED(hr)) return hr;
  return t->SetDeviceExtraInfo(&block);
}

HRESULT TCollectorStatDevice::PrivateSave() {
  if (!m_isLinkObject) return S_OK;
  IStatDeviceTemplate* t = Template();
  if (!t) return E_FAIL;
  qx::ComPtr<IStream> stream;
  HRESULT hr = OwnStream(stream);
  if (FAILED(hr)) return hr;
  TByteBuffer extra;
  hr = t->GetDeviceExtraInfo(&extra);
  if (FAILED(hr)) return hr;
  const LPCWSTR serial = t->GetSerialNumber();
  const DWORD n = static_cast<DWORD>(std::char_traits<char16_t>::length(serial) + 1);
  hr = writeDword(stream.get(), static_cast<DWORD>(t->GetNumberInZELT()));
  if (SUCCEEDED(hr)) hr = writeDword(stream.get(), n);
  if (SUCCEEDED(hr)) hr = writeAll(stream.get(), serial, n * 2);
  if (SUCCEEDED(hr)) hr = writeDword(stream.get(), extra.nSize);
  if (SUCCEEDED(hr)) hr = writeAll(stream.get(), extra.pData, extra.nSize);
  if (FAILED(hr)) return hr;
  // A shorter part leaves no tail of the previous one.
  ULARGE_INTEGER end{};
  hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end);
  if (SUCCEEDED(hr)) hr = stream->SetSize(end);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TCollectorStatDevice::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  IStatDeviceTemplate* t = Template();
  if (!t) return E_FAIL;
  {
    std::lock_guard lock(m_settingsLock);
    const TSTATDEVICE* r = t->GetPtr();
    pEncoder->AddComment(m_isLinkObject ? u"Access: Read only" : u"Access: Read-write");
    pEncoder->AddComment(u"Data: TSTATDEVICE structure");
    pEncoder->AddValueDword(u"DeviceTypeID", static_cast<DWORD>(r->DeviceTypeID));
    for (int i = 0; i < kStatDeviceChannels; ++i) {
      qx::ComPtr<ITextEncoderExt> ext;
      if (FAILED(pEncoder->QueryInterface(IID_ITextEncoderExt, ext.put_void())) || !ext) continue;
      ext->AddValueGuid(channelName(i).c_str(), &r->ChannelPoint[i].guid);
    }
    pEncoder->AddComment(u"Data: Device model extra info");
    TByteBuffer model;
    if (SUCCEEDED(t->GetModelExtraInfo(&model))) addBlock(pEncoder, u"DataSize_Model", u"DataArray_Model", model);
    if (m_isLinkObject) {
      pEncoder->AddComment(u"Access: Read-write");
      pEncoder->AddValueDword(u"NumberInZELT", static_cast<DWORD>(t->GetNumberInZELT()));
      pEncoder->AddValueString(u"SerialNumber", t->GetSerialNumber());
      pEncoder->AddComment(u"Data: This device extra info");
      TByteBuffer device;
      if (SUCCEEDED(t->GetDeviceExtraInfo(&device))) addBlock(pEncoder, u"DataSize", u"DataArray", device);
    }
  }
  return TCollector::GetTextProperty(pEncoder);
}

HRESULT TCollectorStatDevice::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  HRESULT hr = TCollector::SetTextProperty(pDecoder);
  if (FAILED(hr)) return hr;
  IStatDeviceTemplate* t = Template();
  if (!t) return E_FAIL;
  std::lock_guard lock(m_settingsLock);
  if (m_isLinkObject) {
    // The installed device changes only its own part; the model's lines are ignored.
    std::vector<BYTE> bytes;
    hr = readBlock(pDecoder, u"DataSize", u"DataArray", bytes);
    if (FAILED(hr)) return hr;
    DWORD number = 0;
    if (pDecoder->GetValueDword(u"NumberInZELT", &number) != S_OK) number = 0;
    qx::WStringHolder serial;
    const std::u16string text = pDecoder->GetValueString(u"SerialNumber", serial.get()) == S_OK ? serial.text()
                                                                                                 : std::u16string();
    hr = t->SetNumberInZELT(static_cast<LONG>(number));
    if (SUCCEEDED(hr)) hr = t->SetSerialNumber(text.c_str());
    TByteBuffer block;
    if (SUCCEEDED(hr)) hr = block.Assign(bytes.data(), static_cast<ULONG>(bytes.size()));
    if (SUCCEEDED(hr)) hr = t->SetDeviceExtraInfo(&block);
    if (FAILED(hr)) return hr;
  } else {
    std::vector<BYTE> bytes;
    hr = readBlock(pDecoder, u"DataSize_Model", u"DataArray_Model", bytes);
    if (FAILED(hr)) return hr;
    TSTATDEVICE* r = t->GetPtr();
    DWORD type = 0;
    if (pDecoder->GetValueDword(u"DeviceTypeID", &type) != S_OK) type = 0;
    r->DeviceTypeID = static_cast<LONG>(type);
    qx::ComPtr<ITextDecoderExt> ext;
    if (SUCCEEDED(pDecoder->QueryInterface(IID_ITextDecoderExt, ext.put_void())) && ext) {
      qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
      qx::ComPtr<IObjectIdFeatures> ids;
      if (c) c->QueryInterface(IID_IObjectIdFeatures, ids.put_void());
      for (int i = 0; i < kStatDeviceChannels; ++i) {
        GUID g{};
        if (ext->GetValueGuid(channelName(i).c_str(), &g) != S_OK) continue;
        if (unusedChannel(g)) {
          r->ChannelPoint[i] = INVALID_OBJID;
          continue;
        }
        OBJID given{};
        given.guid = g;
        OBJID resolved{};
        if (ids && SUCCEEDED(ids->ResolveObjectId(&given, &resolved))) r->ChannelPoint[i] = resolved;
      }
    }
    TByteBuffer block;
    hr = block.Assign(bytes.data(), static_cast<ULONG>(bytes.size()));
    if (SUCCEEDED(hr)) hr = t->SetModelExtraInfo(&block);
    if (FAILED(hr)) return hr;
  }
  return Save();
}

HRESULT TCollectorStatDevice::AbortCurrentData() {
  std::lock_guard lock(ModuleLock());
  m_abort.exchange(1);
  return S_OK;
}

HRESULT TCollectorStatDevice::GetCurrentData(const OBJID*, IEventHandler*) { return E_NOTIMPL; }

}  // namespace qxcollectors
