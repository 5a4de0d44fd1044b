// The stationary device collector: its template and the installed-device part, the text
// properties, and the abort of a current-data request.
#include "statdevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "codes.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qx/registry.h"
#include "qx/text.h"
#include "qxbasecf/xcheck.h"
#include "qxclass/classids.h"
#include "qxcollectors/rtorbit.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxfw/registry.h"
#include "qxfw/streamread.h"
#include "qxutilcls/textcoder.h"

namespace qxcollectors {

namespace {

// Streams of a storage can be opened with exclusive sharing only, so a second open fails while the
// first is held. OwnStream's callers keep theirs in a local pointer and let go of it on return.
constexpr DWORD kStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;  // 0x12

// A short write counts as a failure even when Write reports success. With a count of zero the
// pointer is not touched, so PrivateSave may pass the null data of an empty block.
HRESULT writeAll(IStream* s, const void* p, ULONG cb) {
  if (cb == 0) return S_OK;
  ULONG done = 0;
  const HRESULT hr = s->Write(p, cb, &done);
  if (FAILED(hr)) return hr;
  return done == cb ? S_OK : STG_E_MEDIUMFULL;
}

// The bytes go out lowest first whatever the byte order of the machine: 0x01020304 is stored as 04
// 03 02 01.
HRESULT writeDword(IStream* s, DWORD v) {
  BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
  return writeAll(s, b, 4);
}

// A byte block in task memory, freed when it goes.
struct TByteBuffer : BYTE_BUFFER_tag {
  TByteBuffer() : BYTE_BUFFER_tag{0, nullptr} {}
  ~TByteBuffer() { Clear(); }
  // A copy would hold the same pointer, and both destructors would free it.
  TByteBuffer(const TByteBuffer&) = delete;
  TByteBuffer& operator=(const TByteBuffer&) = delete;
  // CoTaskMemFree accepts null, so clearing an empty or already cleared block does nothing. Blocks
  // filled by the template's getters are freed here too, so their memory has to come from the task
  // allocator.
  void Clear() {
    CoTaskMemFree(pData);
    pData = nullptr;
    nSize = 0;
  }
  // The old content is freed first, so p must not point into this block. When the allocation fails
  // the block stays empty, because nSize is set only after the copy.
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

// The key counts from zero, channelName(0) being "Channel[0] Point", while the channel numbers
// sent to the server count from one. GetTextProperty and SetTextProperty both build their keys
// here, so a changed form would make existing texts lose their channels on reading.
std::u16string channelName(int i) { return u"Channel[" + qx::toUtf16(std::to_string(i)) + u"] Point"; }

// Writes the pair of lines that readBlock expects: the size as a number, then the bytes as hex. An
// empty block still gets both lines.
void addBlock(ITextEncoder* enc, LPCWSTR sizeKey, LPCWSTR dataKey, const BYTE_BUFFER_tag& block) {
  enc->AddValueDword(sizeKey, block.nSize);
  // Stands in for the data of an empty block, so that AddValue gets a valid pointer together with
  // the length 0.
  static const BYTE kNone = 0;
  enc->AddValue(TEXTKIND_HEX, dataKey, block.nSize, block.nSize ? block.pData : &kNone, nullptr);
}

// A block of the text: its size line (missing: 0) and as many bytes of its hex line. A size above
// the limit or beyond the bytes the hex line holds is refused.
HRESULT readBlock(ITextDecoder* dec, LPCWSTR sizeKey, LPCWSTR dataKey, std::vector<BYTE>& bytes) {
  DWORD size = 0;
  if (dec->GetValueDword(sizeKey, &size) != S_OK) size = 0;
  // Checked before the allocation below, so a size taken from the text cannot ask for more than
  // the limit.
  if (size > kStatDeviceMaxBlock) return E_INVALIDARG;
  bytes.assign(size, 0);
  if (size == 0) return S_OK;
  DWORD kind = 0, length = 0;
  // The call with a zero buffer length asks for the kind and length of the line; the second call
  // below fetches the bytes.
  if (dec->GetValue(dataKey, &kind, 0, nullptr, &length) != S_OK || kind != TEXTKIND_HEX || length < size)
    return E_INVALIDARG;
  // The buffer takes the whole hex line although only its first part may be kept. With a size of 4
  // and a line of 6 bytes the first 4 are returned; with a size of 8 the same line is refused
  // above.
  std::vector<BYTE> all(length);
  if (dec->GetValue(dataKey, &kind, length, all.data(), &length) != S_OK) return E_INVALIDARG;
  std::memcpy(bytes.data(), all.data(), size);
  return S_OK;
}

// A channel without a point appears in two forms, the null GUID and the GUID of INVALID_OBJID.
// SetTextProperty accepts both and stores the second.
bool unusedChannel(const GUID& g) { return g == GUID_NULL || g == INVALID_OBJID.guid; }

}  // namespace

TCollectorStatDevice::TCollectorStatDevice() : TCollector(Form::kCollector) {}

TCollectorStatDevice::~TCollectorStatDevice() = default;

// Adds ICollectorStatDevice to the interfaces of the base class and leaves every other request to
// it.
HRESULT TCollectorStatDevice::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // While the object is being torn down no new reference is handed out, since its holder would be
  // left with a pointer to a destroyed object.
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

// The result is borrowed: the reference taken by the query is given back on return, so callers
// must not release it or keep it beyond the settings object. It is null without a settings object
// or when that object lacks the interface, which is why the callers test it.
IStatDeviceTemplate* TCollectorStatDevice::Template() const {
  qx::ComPtr<IStatDeviceTemplate> t;
  IUnknown* s = Settings();
  if (!s || FAILED(s->QueryInterface(IID_IStatDeviceTemplate, t.put_void()))) return nullptr;
  return t.get();  // the settings object keeps it
}

// The link flag decided here splits the class in two. A linked object is an installed device with
// a number, a serial number and extra info of its own; any other is a model, which holds the
// device type and the channel table. Loading, saving, both text methods and the data request
// branch on it.
HRESULT TCollectorStatDevice::BeforeInit(DWORD) {
  SetSettingsClass(&CLSID_StatDeviceTemplate, &IID_IStatDeviceTemplate);
  const CREATEDATA_tag* d = GetCreationData();
  // Without creation data the object counts as a model.
  m_isLinkObject = d && (d->dwFlags & F_OBJ_LINKED) != 0;
  return S_OK;
}

// A new template starts with a zeroed record, so its channel ids are null GUIDs rather than
// INVALID_OBJID. unusedChannel treats the two alike.
HRESULT TCollectorStatDevice::InitDataTemplate(IUnknown*) {
  IStatDeviceTemplate* t = Template();
  if (!t) return E_FAIL;
  std::memset(t->GetPtr(), 0, sizeof(TSTATDEVICE));
  return S_OK;
}

// Opens the part's stream, or creates it when it cannot be opened. The mode lacks STGM_CREATE, so
// a stream that exists but could not be opened is not replaced: the creation fails instead. A
// newly created stream is empty, and PrivateLoad reads that as default values.
HRESULT TCollectorStatDevice::OwnStream(qx::ComPtr<IStream>& stream) {
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_FAIL;
  if (SUCCEEDED(storage->OpenStream(kStreamName, nullptr, kStreamMode, 0, stream.put()))) return S_OK;
  return storage->CreateStream(kStreamName, kStreamMode, 0, 0, stream.put());
}

// Reads what PrivateSave writes: the number, the serial number's length in characters, its
// characters, the byte count of the extra info and its bytes. With the serial number "AB12" and 3
// extra bytes that makes 4 + 4 + 10 + 4 + 3 = 25 bytes. A model keeps nothing in this stream and
// returns at once.
HRESULT TCollectorStatDevice::PrivateLoad() {
  if (!m_isLinkObject) return S_OK;
  IStatDeviceTemplate* t = Template();
  if (!t) return E_FAIL;
  qx::ComPtr<IStream> stream;
  HRESULT hr = OwnStream(stream);
  if (FAILED(hr)) return hr;
  // Everything is read and checked before the template changes.
  DWORD number = 0;
  qx::fw::readU32(stream.get(), &number);  // a missing number leaves 0
  std::u16string serial;
  DWORD n = 0;
  if (SUCCEEDED(qx::fw::readU32(stream.get(), &n)) && n != 0) {
    // n counts 16-bit characters, hence half the byte limit. The check comes before the allocation
    // and also keeps n * 2 within the limit.
    if (n > kStatDeviceMaxBlock / 2) return E_INVALIDARG;
    std::vector<char16_t> text(n);
    // A length without its full text is refused as damaged, unlike a missing length, which means
    // an empty serial number.
    if (FAILED(qx::fw::readExact(stream.get(), text.data(), n * 2))) return E_INVALIDARG;
    serial.assign(text.data(), n);
    // The stored length includes the terminator, so the text is cut at its first zero: the 5
    // stored characters of "AB12" become 4.
    serial.resize(serial.find(u'\0') == std::u16string::npos ? n : serial.find(u'\0'));
  }
  DWORD cb = 0;
  std::vector<BYTE> extra;
  // Follows the same rule as the serial number: a missing or zero count means no extra info, a
  // count without all its bytes is an error.
  if (SUCCEEDED(qx::fw::readU32(stream.get(), &cb)) && cb != 0) {
    if (cb > kStatDeviceMaxBlock) return E_INVALIDARG;
    extra.resize(cb);
    if (FAILED(qx::fw::readExact(stream.get(), extra.data(), cb))) return E_INVALIDARG;
  }
  // The number is stored as an unsigned word and cast back here, so a negative number survives the
  // round trip through PrivateSave.
  hr = t->SetNumberInZELT(static_cast<LONG>(number));
  if (FAILED(hr)) return hr;
  hr = t->SetSerialNumber(serial.c_str());
  if (FAILED(hr)) return hr;
  TByteBuffer block;
  // The block is handed over even when empty, so a part without extra info sets an empty one.
  hr = block.Assign(extra.data(), static_cast<ULONG>(extra.size()));
  if (FAILED(hr)) return hr;
  return t->SetDeviceExtraInfo(&block);
}

// Writes the installed device's part in the order in which PrivateLoad reads it. The stream
// carries no version or field names, so a change of order or width has to be made in both methods.
HRESULT TCollectorStatDevice::PrivateSave() {
  if (!m_isLinkObject) return S_OK;
  IStatDeviceTemplate* t = Template();
  if (!t) return E_FAIL;
  qx::ComPtr<IStream> stream;
  HRESULT hr = OwnStream(stream);
  if (FAILED(hr)) return hr;
  TByteBuffer extra;
  // Fetched before the first write, so a failing getter leaves the stored part as it was.
  hr = t->GetDeviceExtraInfo(&extra);
  if (FAILED(hr)) return hr;
  const LPCWSTR serial = t->GetSerialNumber();
  // The terminator is counted and written, so an empty serial number is stored as the length 1 and
  // one zero character.
  const DWORD n = static_cast<DWORD>(std::char_traits<char16_t>::length(serial) + 1);
  hr = writeDword(stream.get(), static_cast<DWORD>(t->GetNumberInZELT()));
  if (SUCCEEDED(hr)) hr = writeDword(stream.get(), n);
  if (SUCCEEDED(hr)) hr = writeAll(stream.get(), serial, n * 2);
  if (SUCCEEDED(hr)) hr = writeDword(stream.get(), extra.nSize);
  if (SUCCEEDED(hr)) hr = writeAll(stream.get(), extra.pData, extra.nSize);
  if (FAILED(hr)) return hr;
  // A shorter part leaves no tail of the previous one.
  ULARGE_INTEGER end{};
  // Moving by zero changes nothing and reports the position, which is the end of what was just
  // written. If the previous part took 25 bytes and this one takes 21, the stream is cut to 21.
  hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end);
  if (SUCCEEDED(hr)) hr = stream->SetSize(end);
  // Success codes other than S_OK are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// Writes the device's own lines under the settings lock and then lets the base class add its lines
// after the lock is released. The model's lines appear for an installed device too, marked as read
// only.
HRESULT TCollectorStatDevice::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  IStatDeviceTemplate* t = Template();
  if (!t) return E_FAIL;
  {
    std::lock_guard lock(m_settingsLock);
    const TSTATDEVICE* r = t->GetPtr();
    pEncoder->AddComment(m_isLinkObject ? u"Access: Read only" : u"Access: Read-write");
    pEncoder->AddComment(u"Data: TSTATDEVICE structure");
    // Written as an unsigned word and cast back in SetTextProperty, so a type of -1 becomes
    // 0xFFFFFFFF in the text and -1 again when read.
    pEncoder->AddValueDword(u"DeviceTypeID", static_cast<DWORD>(r->DeviceTypeID));
    for (int i = 0; i < kStatDeviceChannels; ++i) {
      qx::ComPtr<ITextEncoderExt> ext;
      // An encoder without the extended interface has no way to write GUIDs; the channel lines are
      // then left out and the rest of the text is still written.
      if (FAILED(pEncoder->QueryInterface(IID_ITextEncoderExt, ext.put_void())) || !ext) continue;
      ext->AddValueGuid(channelName(i).c_str(), &r->ChannelPoint[i].guid);
    }
    pEncoder->AddComment(u"Data: Device model extra info");
    TByteBuffer model;
    // A failing getter drops both lines of the block. On reading, a missing size line means an
    // empty block.
    if (SUCCEEDED(t->GetModelExtraInfo(&model))) addBlock(pEncoder, u"DataSize_Model", u"DataArray_Model", model);
    // These lines exist for installed devices only, and they are the ones SetTextProperty reads
    // back for such a device.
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

// The base class takes its values first, outside the settings lock, and its failure ends the call
// before the template is touched. After that an installed device reads its own part and a model
// reads the type, the channels and the model's extra info.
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
    // Read ahead of the setters because this is the input that can be refused; a missing number or
    // serial number just becomes 0 or empty. A bad block therefore changes nothing in the
    // template.
    hr = readBlock(pDecoder, u"DataSize", u"DataArray", bytes);
    if (FAILED(hr)) return hr;
    DWORD number = 0;
    // A missing line resets the number instead of keeping the old one, and the serial number below
    // follows the same rule. A text for an installed device has to be complete.
    if (pDecoder->GetValueDword(u"NumberInZELT", &number) != S_OK) number = 0;
    qx::WStringHolder serial;
    const std::u16string text =
        pDecoder->GetValueString(u"SerialNumber", serial.get()) == S_OK ? serial.text() : std::u16string();
    hr = t->SetNumberInZELT(static_cast<LONG>(number));
    if (SUCCEEDED(hr)) hr = t->SetSerialNumber(text.c_str());
    TByteBuffer block;
    if (SUCCEEDED(hr)) hr = block.Assign(bytes.data(), static_cast<ULONG>(bytes.size()));
    if (SUCCEEDED(hr)) hr = t->SetDeviceExtraInfo(&block);
    if (FAILED(hr)) return hr;
  } else {
    std::vector<BYTE> bytes;
    // As in the other branch, the block is checked before the record is changed.
    hr = readBlock(pDecoder, u"DataSize_Model", u"DataArray_Model", bytes);
    if (FAILED(hr)) return hr;
    // This is the template's record itself and not a working copy: the assignments below take
    // effect at once, which is why they are made under the settings lock.
    TSTATDEVICE* r = t->GetPtr();
    DWORD type = 0;
    if (pDecoder->GetValueDword(u"DeviceTypeID", &type) != S_OK) type = 0;
    r->DeviceTypeID = static_cast<LONG>(type);
    qx::ComPtr<ITextDecoderExt> ext;
    if (SUCCEEDED(pDecoder->QueryInterface(IID_ITextDecoderExt, ext.put_void())) && ext) {
      qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
      qx::ComPtr<IObjectIdFeatures> ids;
      // Without the container or its id interface, ids stays empty. Channels can then still be
      // marked unused, but no new point can be set.
      if (c) c->QueryInterface(IID_IObjectIdFeatures, ids.put_void());
      for (int i = 0; i < kStatDeviceChannels; ++i) {
        GUID g{};
        // A missing channel line leaves that channel as it is, unlike a missing device type, which
        // becomes 0.
        if (ext->GetValueGuid(channelName(i).c_str(), &g) != S_OK) continue;
        if (unusedChannel(g)) {
          r->ChannelPoint[i] = INVALID_OBJID;
          continue;
        }
        OBJID given{};
        // The text carries only the GUID of the point, so the container has to supply the complete
        // id. When it cannot resolve the GUID, the channel keeps its previous point.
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
  // Runs with the settings lock still held, so no other text call can change the values between
  // setting and saving. PrivateSave takes no lock of its own.
  return Save();
}

// Sets the flag and returns without waiting for the request to end. Progress and ReportError test
// the flag under this same lock, so an event under way is finished first and none follows it. A
// flag set while nothing runs is cleared by the next request that takes m_busy.
HRESULT TCollectorStatDevice::AbortCurrentData() {
  XCHECK::TModuleLock lock;  // the module lock of the event writers
  m_abort.exchange(1);
  return S_OK;
}

// ---- the current-data request ----

namespace {

using XCHECK::CHECK;

constexpr DWORD kCatRequest = 3680;
constexpr DWORD kSrcRequest = 3680, kSrcServer = 3681;
constexpr DWORD kMsgUnexpected = 930, kMsgStart = 3682, kMsgDone = 3683, kMsgModel = 3684, kMsgPending = 3685,
                kMsgAborted = 3686, kMsgSettings = 3687, kMsgNoServer = 3688, kMsgNoServerName = 3689,
                kMsgMultiChannel = 3690, kMsgSpectrumOnly = 3691, kMsgNoChannel = 3692, kMsgConnect = 3693,
                kMsgRejected = 3694, kMsgPercent = 3695, kMsgReady = 3696, kMsgReceive = 3697, kMsgConvert = 3698,
                kMsgStore = 3699, kMsgInternal = 3700, kMsgChecking = 3701, kMsgConnecting = 3702, kMsgSending = 3703,
                kMsgWaiting = 3704, kMsgReceiving = 3705, kMsgCheckingData = 3706, kMsgWriting = 3707,
                kMsgMismatch = 3708, kMsgSampleCount = 3709;
// Labels of the wave settings in a mismatch text.
constexpr DWORD kLabelUnit = 12051, kLabelSamples = 12064, kLabelHighFrequency = 12062, kLabelAverageType = 10595,
                kLabelAttenuation = 10596, kLabelAverageCount = 10594, kLabelSyncType = 10597;
// Passed to the server along with the request. How long this side waits is governed separately by
// the Deadline setting.
constexpr ULONG kServerTimeoutMs = 60000;
// Progress and errors arrive under this one code; the sink tells them apart by the object passed
// along, an IIntEnum or an error information object.
constexpr DWORD kNotifyData = 3;
constexpr const char16_t* kRequestKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Collectors\\StationaryDevice";

// The id 0 stands for no text, as when GetCurrentData reports an error without a source.
std::u16string resText(DWORD id) { return id ? std::u16string(TResLoader(nullptr, 0).w(id).view()) : std::u16string(); }

// The description of the calling thread's error object, which is consumed; empty without one.
std::u16string takeErrorDescription() {
  qx::ComPtr<IErrorInfo> info;
  // GetErrorInfo hands the object over and clears it from the thread, so a second call finds
  // nothing.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  BSTR desc = nullptr;
  std::u16string text;
  if (SUCCEEDED(info->GetDescription(&desc)) && desc) text = desc;
  // SysFreeString accepts null, so a missing description needs no branch of its own.
  SysFreeString(desc);
  return text;
}

// A failure logged as the collectors' error record, the thread's error description appended.
[[noreturn]] void fail(HRESULT hr, DWORD message, DWORD source, const char16_t* text = nullptr) {
  // A success code is turned into E_FAIL, because the throw depends on a failing code and callers
  // rely on not getting control back. GetCurrentData catches the exception and makes a result code
  // of it.
  XCHECK::ThrowIfFailedEntry(FAILED(hr) ? hr : E_FAIL, kWarning, message, static_cast<WORD>(source), text);
  XCHECK::_THROW_TXCheck(E_UNEXPECTED, kMsgUnexpected, kCatRequest, 0);  // not reached
}

// A getter that succeeded without handing out its object fails like the getter.
template <class T>
T* need(const qx::ComPtr<T>& p, DWORD message, const char16_t* text) {
  // CHECK throws on the failing code, so the pointer returned below is not null. It is borrowed
  // and valid while p holds the object, which lets callers use it within one expression.
  if (!p) CHECK(E_POINTER, message, kCatRequest, text);
  return p.get();
}

// Combines the query with its three ways to fail: no source object, a failed query, and success
// without an object. All three throw with the caller's message and text, so the result can be used
// without a test.
template <class I>
qx::ComPtr<I> queried(IUnknown* from, REFIID riid, DWORD message, const char16_t* text) {
  qx::ComPtr<I> out;
  if (!from) CHECK(E_POINTER, message, kCatRequest, text);
  CHECK(from->QueryInterface(riid, out.put_void()), message, kCatRequest, text);
  need(out, message, text);
  return out;
}

// Received wave settings, compared with each waveform object's template.
struct ReceivedWave {
  LONG unit = 0;
  LONG samples = 0;
  FLOAT high = 0;
  // The three averaging settings and the attenuation stay 0 when the received properties have no
  // averaging object. The waveform's template must then hold 0 as well, or CheckOrbit reports a
  // mismatch.
  LONG averageType = 0;
  FLOAT attenuation = 0;
  LONG averageCount = 0;
  LONG syncType = 0;
};

// A template because the unit, the average type and the synchronisation type come as different
// interfaces with the same getter. The value is cast to LONG for the comparison with the
// waveform's record.
template <class E>
LONG enumValue(E* e, DWORD message, const char16_t* text) {
  ULONG v = 0;
  CHECK(e->OLE_GetValue(&v), message, kCatRequest, text);
  return static_cast<LONG>(v);
}

// The number is the received value, not the expected one. %g prints six significant digits, so
// 25.6 gives " (25.6)" and 1234567 gives " (1.23457e+06)".
std::u16string mismatchText(DWORD label, double value) {
  char number[64];
  std::snprintf(number, sizeof number, " (%g)", value);
  return resText(label) + qx::toUtf16(number);
}

}  // namespace

// Values that are absent, unreadable or of another type leave the defaults of the structure in
// place, and a missing key leaves all of them.
StatDeviceRequestSettings ReadStatDeviceRequestSettings() {
  StatDeviceRequestSettings s;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRequestKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(key, u"PollInterval", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD)
    s.pollMs = value;
  // The previous query overwrote size with the length it found, so it is set again before the next
  // one.
  size = sizeof value;
  if (RegQueryValueExW(key, u"Deadline", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD)
    s.deadlineMs = value;
  size = 0;
  // The first query asks for the type and size only. A list above 64 KB is ignored, which leaves
  // no server allowed.
  if (RegQueryValueExW(key, u"AllowedServers", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
      size <= (1u << 16)) {
    // The registry counts bytes, so the size is halved to get characters.
    std::u16string text(size / sizeof(char16_t), u'\0');
    if (RegQueryValueExW(key, u"AllowedServers", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) ==
        ERROR_SUCCESS) {
      // The value may have become shorter between the two queries; the text is cut to what was
      // really read.
      text.resize(std::min<size_t>(text.size(), size / sizeof(char16_t)));
      // Names separated by commas, semicolons or blanks.
      size_t at = 0;
      while (at < text.size()) {
        // The count 5 makes the zero character one of the separators. Without it the search would
        // stop at that zero, and the terminator stored with the value would become part of the
        // last name.
        const size_t end = text.find_first_of(u",; \t\0", at, 5);
        const size_t stop = end == std::u16string::npos ? text.size() : end;
        // Nothing is stored between two adjacent separators: "A, B" yields "a" and "b". The names
        // are put in lower case here because IsStatDeviceServerAllowed compares them in that form.
        if (stop > at) s.servers.push_back(qx::toLower(std::u16string_view(text).substr(at, stop - at)));
        at = stop + 1;
      }
    }
  }
  RegCloseKey(key);
  return s;
}

// Compares whole names without regard to case. An empty name is refused, and an empty list refuses
// every server.
bool IsStatDeviceServerAllowed(const StatDeviceRequestSettings& settings, std::u16string_view name) {
  const std::u16string n = qx::toLower(name);
  return !n.empty() && std::find(settings.servers.begin(), settings.servers.end(), n) != settings.servers.end();
}

// Sends a percentage with its text to the sink. Whatever fails here is dropped, because a lost
// progress event must not end the request.
void TCollectorStatDevice::Progress(IEventHandler* sink, DWORD percent, DWORD message) {
  XCHECK::TModuleLock lock;  // the module lock of the event writers
  // Tested under the lock that AbortCurrentData takes, so no event starts after an abort has been
  // set.
  if (!sink || m_abort.load() != 0) return;
  try {
    qx::ComPtr<IIntEnum> value;
    if (FAILED(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_SERVER, IID_IIntEnum, value.put_void())) || !value)
      return;
    std::u16string text = resText(message);
    if (FAILED(value->SetValue(percent)) || FAILED(value->SetDescription(text.data()))) return;
    // The class has several interface bases; the cast picks one of them, so the sink sees the same
    // sender pointer here as in ReportError.
    sink->EvDataChanged(static_cast<IUnknownContainerObject*>(this), kNotifyData, value.get());
  } catch (...) {
  }
}

// Sends the failure as an error information object through the same notification as progress.
// After an abort nothing is sent, so the caller learns of an aborted request from the result
// E_ABORT alone.
void TCollectorStatDevice::ReportError(IEventHandler* sink, HRESULT hr, DWORD message, DWORD source,
                                       const std::u16string& text) {
  XCHECK::TModuleLock lock;  // the module lock of the event writers
  if (!sink || m_abort.load() != 0) return;
  try {
    qx::ComPtr<IARVSetErrorInfo> info;
    if (FAILED(CoCreateInstance(CLSID_TARVErrorInfo, nullptr, CLSCTX_SERVER, IID_IARVSetErrorInfo, info.put_void())) ||
        !info)
      return;
    const std::u16string from = resText(source);
    std::u16string description = resText(message);
    // The message comes first and the detail, such as the server's name, follows on a line of its
    // own.
    if (!text.empty()) description += u"\r\n" + text;
    if (FAILED(info->SetHR(hr)) || FAILED(info->SetSource(from.c_str())) ||
        FAILED(info->SetDescription(description.c_str())))
      return;
    sink->EvDataChanged(static_cast<IUnknownContainerObject*>(this), kNotifyData, info.get());
  } catch (...) {
  }
}

// Called between the steps of a request, because a call to the server cannot be interrupted from
// here. After such a call it stands before the test of the result, so an abort takes precedence
// over the server's error.
void TCollectorStatDevice::AbortCheck() {
  if (m_abort.load() != 0) fail(E_ABORT, kMsgAborted, kSrcRequest);
}

// Sleeps in slices of at most 20 ms so that an abort is noticed soon: a pause of 50 ms becomes
// about 20, 20 and 10. The last slice is cut to the time left, and a pause of 0 returns at once.
void TCollectorStatDevice::PollPause(DWORD ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < end && m_abort.load() == 0;
       now = std::chrono::steady_clock::now())
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
}

// Runs the request and turns every exception into a logged event, a report to the sink and a
// result code, so none crosses the interface boundary.
HRESULT TCollectorStatDevice::GetCurrentData(const OBJID* pPoint, IEventHandler* pSink) {
  const qx::ComPtr<IEventHandler> sink(pSink);
  // Set by the request through a reference rather than returned, because it must be known after an
  // exception too. A call refused as pending leaves it false and must not release the running
  // request.
  bool took = false;
  HRESULT hr = S_OK;
  try {
    hr = RequestCurrentData(pPoint, sink.get(), took);
  } catch (const XCHECK::TXCheck& x) {
    x.WriteError(Evt(), 0);
    ReportError(sink.get(), x.hResult(), kMsgInternal, 0, takeErrorDescription());
    hr = x.hResult();
  } catch (const XCHECK::TErrorRecord& r) {
    const std::u16string path = ObjectPath();
    XCHECK::ReportErrorRecord(static_cast<IUnknownContainerObject*>(this), r, path.c_str());
    ReportError(sink.get(), r.hResult(), r.MessageId(), r.CaptionId(), r.Text());
    hr = r.hResult();
  } catch (...) {
    Evt()->Error(kMsgUnexpected, E_UNEXPECTED, kCatRequest, nullptr, 0, 0, 0, 0);
    ReportError(sink.get(), E_UNEXPECTED, kMsgUnexpected, 0, takeErrorDescription());
    hr = E_UNEXPECTED;
  }
  // The call that took the request gives it back; its abort ends with it.
  if (took) {
    // The abort is cleared before the request is given back. In the opposite order another call
    // could take the request in between and have its own fresh abort erased here.
    m_abort.exchange(0);
    m_busy.exchange(0);
  }
  return hr;
}

// Works in stages: find the points, their channels and the server, ask the server for the data,
// wait for it, then check and store it. Failures leave by exception. The local lookups come before
// the connection, so a wrong configuration is reported without contacting the server.
HRESULT TCollectorStatDevice::RequestCurrentData(const OBJID* pPoint, IEventHandler* sink, bool& took) {
  IStatDeviceTemplate* own = Template();
  if (!own) CHECK(E_FAIL, kMsgSettings, kCatRequest, u"m_pTemplate is NULL");
  // A model describes a type of device and has no number to ask the server for, so only an
  // installed device is accepted.
  if (!m_isLinkObject) CHECK(E_INVALIDARG, kMsgModel, kCatRequest, 0);
  if (!pPoint) CHECK(E_POINTER, kMsgSettings, kCatRequest, u"pPoint is NULL");
  // Sent before the request is taken, so a caller that is then refused as pending can receive it
  // too.
  Progress(sink, 1, kMsgChecking);
  Evt()->Info(kMsgStart, S_OK, kCatRequest, nullptr, 0, 0, 0);
  // compare_exchange_strong writes the value it found into this variable, so it has to be a
  // variable and not a constant.
  LONG idle = 0;
  if (!m_busy.compare_exchange_strong(idle, 1)) fail(E_PENDING, kMsgPending, kSrcRequest);
  // Set directly after the exchange, with nothing in between that can throw; otherwise m_busy
  // could stay set and block later requests.
  took = true;
  // Only the call that holds the request clears an abort, so a refused second caller cannot
  // erase the abort of the running one.
  m_abort.exchange(0);
  AbortCheck();
  const ULONG device = static_cast<ULONG>(own->GetNumberInZELT());
  qx::ComPtr<IObjectContainer> c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  const CREATEDATA_tag* created = GetCreationData();
  if (!c || !created) CHECK(E_POINTER, kMsgSettings, kCatRequest, u"GetContainer()");
  const OBJID self = created->objid;

  // The points: a multi-channel point (given, or the parent of the given point) stands for its two.
  GUID cls{};
  CHECK(c->GetObjectClass(pPoint, &cls), kMsgSettings, kCatRequest, u"GetObjectClass 1");
  OBJID multi = INVALID_OBJID;
  if (cls == CLSID_MultiChanelPointNode) {
    multi = *pPoint;
  } else {
    OBJID parent{};
    CHECK(c->GetParent(pPoint, &parent), kMsgSettings, kCatRequest, u"GetParent");
    CHECK(c->GetObjectClass(&parent, &cls), kMsgSettings, kCatRequest, u"GetObjectClass 2");
    if (cls == CLSID_MultiChanelPointNode) multi = parent;
  }
  if (!sameId(multi, INVALID_OBJID)) {
    qx::ObjInfoHolder found;
    CHECK(c->FindSubChildren(&multi, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, found.get()), kMsgSettings,
          kCatRequest, u"FindSubChildren");
    // Exactly two points are needed: m_pointObjid has two places and the request to the server
    // carries two channels.
    if (found->nCount != 2 || !found->aObjectId) fail(E_INVALIDARG, kMsgMultiChannel, kSrcRequest);
    // The order found here is kept throughout: point i gets m_channel[i], and its waveform is
    // fetched as number i + 1.
    m_pointObjid[0] = found->aObjectId[0];
    m_pointObjid[1] = found->aObjectId[1];
    m_pointCount = 2;
  } else {
    m_pointObjid[0] = *pPoint;
    m_pointObjid[1] = INVALID_OBJID;
    m_pointCount = 1;
  }

  // Each point keeps its data in one waveform object.
  for (LONG i = 0; i < m_pointCount; ++i) {
    qx::ObjInfoHolder kids;
    CHECK(c->EnumChildren(&m_pointObjid[i], F_OBJINFO_OBJID | F_OBJINFO_CLSID, kids.get()), kMsgSettings, kCatRequest,
          u"Check retention object (EnumChildren)");
    // RetentionTemplate later opens the first child without looking at its class, and relies on
    // this check that there is just one.
    if (kids->nCount != 1 || !kids->aClassId)
      CHECK(E_FAIL, kMsgSettings, kCatRequest, u"Check retention object (info.Count!=1)");
    if (kids->aClassId[0] != CLSID_RetentionWave) fail(E_INVALIDARG, kMsgSpectrumOnly, kSrcRequest);
  }

  // The channels: the model's channel whose point is the point's source.
  m_channel[0] = m_channel[1] = 0;
  // The channel table belongs to the model, so the device's link is followed to its source and the
  // table is read from there.
  OBJID model{};
  CHECK(c->GetLinkSource(&self, &model, 1), kMsgSettings, kCatRequest, u"GetLinkSource");
  qx::ComPtr<IDataStorage> modelStorage;
  CHECK(c->OpenObject(&model, nullptr, IID_IDataStorage, modelStorage.put_void(), 0), kMsgSettings, kCatRequest,
        u"OpenObject(&objidSrcDevice)");
  need(modelStorage, kMsgSettings, u"OpenObject(&objidSrcDevice)");
  qx::ComPtr<IStatDeviceTemplate> modelTemplate;
  CHECK(modelStorage->GetDataTemplate(IID_IStatDeviceTemplate, modelTemplate.put_void()), kMsgSettings, kCatRequest,
        u"pSrcDataStorage->GetDataTemplate");
  need(modelTemplate, kMsgSettings, u"pSrcDataStorage->GetDataTemplate");
  for (LONG i = 0; i < m_pointCount; ++i) {
    // The installed point is a link as well, and the model's table names the point it was made
    // from, so the sources are compared rather than the points themselves.
    OBJID source{};
    CHECK(c->GetLinkSource(&m_pointObjid[i], &source, 0), kMsgSettings, kCatRequest,
          u"GetLinkSource(&m_pointObjid[i])");
    const TSTATDEVICE* r = modelTemplate->GetPtr();
    // The loop stops at the first match, since the number is then no longer 0. A match at index 2
    // gives channel 3; counting from one leaves 0 free to mean that none was found.
    for (int ch = 0; ch < kStatDeviceChannels && m_channel[i] == 0; ++ch)
      if (sameId(r->ChannelPoint[ch], source)) m_channel[i] = static_cast<uint16_t>(ch + 1);
    if (m_channel[i] == 0) fail(E_INVALIDARG, kMsgNoChannel, kSrcRequest);
  }
  AbortCheck();

  // The monitoring server: the first proxy object among the children of an ancestor, up to the plant.
  OBJID server = INVALID_OBJID;
  // Starts with the device's siblings and climbs one level at a time. With a plant, a unit and the
  // device in it, the children of the unit are searched first, then those of the plant.
  for (OBJID at = self;;) {
    OBJID parent{};
    CHECK(c->GetParent(&at, &parent), kMsgSettings, kCatRequest, u"Finding objidServer 1");
    qx::ObjInfoHolder kids;
    CHECK(c->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_CLSID, kids.get()), kMsgSettings, kCatRequest,
          u"Finding objidServer 2");
    for (DWORD k = 0; k < kids->nCount && kids->aClassId && kids->aObjectId; ++k) {
      if (kids->aClassId[k] == CLSID_HUBX2Proxy) {
        server = kids->aObjectId[k];
        break;
      }
    }
    // Asked after the children were searched, so the plant's own children are still covered before
    // the loop ends there.
    CHECK(c->GetObjectClass(&parent, &cls), kMsgSettings, kCatRequest, u"Finding objidServer 3");
    if (!sameId(server, INVALID_OBJID) || cls == CLSID_PlantNode) break;
    at = parent;
  }
  if (sameId(server, INVALID_OBJID)) fail(E_INVALIDARG, kMsgNoServer, kSrcRequest);
  qx::ComPtr<IDataStorage> serverStorage;
  CHECK(c->OpenObject(&server, nullptr, IID_IDataStorage, serverStorage.put_void(), 0), kMsgSettings, kCatRequest,
        u"pCont->OpenObject(&objidServer)");
  need(serverStorage, kMsgSettings, u"pCont->OpenObject(&objidServer)");
  qx::ComPtr<IHUBX2ProxyTemplate> hub;
  CHECK(serverStorage->GetDataTemplate(IID_IHUBX2ProxyTemplate, hub.put_void()), kMsgSettings, kCatRequest,
        u"pDataStorage->GetDataTemplate(&IID_IHUBX2ProxyTemplate)");
  need(hub, kMsgSettings, u"pDataStorage->GetDataTemplate(&IID_IHUBX2ProxyTemplate)");
  // A missing name becomes an empty one and is refused below. The copy is also needed because
  // COSERVERINFO takes a pointer to non-const text.
  std::u16string name = hub->GetCompName() ? hub->GetCompName() : u"";
  if (name.empty()) fail(E_INVALIDARG, kMsgNoServerName, kSrcRequest);

  // The request object on the server's computer; only a server of the installation's list.
  AbortCheck();
  Progress(sink, 2, kMsgConnecting);
  // Read anew for each request, so a changed list, interval or deadline applies from the next
  // request on.
  const StatDeviceRequestSettings settings = ReadStatDeviceRequestSettings();
  // The name comes from the project's data, so it is compared with the installation's list before
  // any connection is attempted.
  if (!IsStatDeviceServerAllowed(settings, name)) fail(E_ACCESSDENIED, kMsgConnect, kSrcServer, name.c_str());
  COSERVERINFO info{};
  info.pwszName = name.data();
  MULTI_QI qi{&IID_IZelt_RtOrbitRequest, nullptr, S_OK};
  HRESULT hr = CoCreateInstanceEx(CLSID_Zelt_RtOrbitRequest, nullptr, CLSCTX_REMOTE_SERVER, &info, 1, &qi);
  // The call has an overall result and one for the interface. Both, and a null pointer, are folded
  // into hr so that one test below covers them.
  if (SUCCEEDED(hr) && FAILED(qi.hr)) hr = qi.hr;
  if (SUCCEEDED(hr) && !qi.pItf) hr = E_NOINTERFACE;
  const qx::ComPtr<IZelt_RtOrbitRequest> request =
      qx::ComPtr<IZelt_RtOrbitRequest>::attach(static_cast<IZelt_RtOrbitRequest*>(qi.pItf));
  // The pointer already has its owner above, so it is released if this check throws.
  AbortCheck();
  if (FAILED(hr)) fail(hr, kMsgConnect, kSrcServer, name.c_str());

  Progress(sink, 3, kMsgSending);
  // The second channel is 0 for a single point; real channel numbers start at 1.
  hr = request->RequestData(device, m_channel[0], m_pointCount == 2 ? m_channel[1] : 0, kServerTimeoutMs);
  AbortCheck();
  if (FAILED(hr)) fail(hr, kMsgRejected, kSrcServer, name.c_str());

  // Waiting, polled, up to the installation's deadline.
  Progress(sink, 5, kMsgWaiting);
  // The steady clock is not moved by changes of the system time, so the wait keeps its length.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.deadlineMs);
  SHORT ready = 0;
  while (ready == 0) {
    if (m_abort.load() != 0) {
      // The server is told to give up the request before this side leaves; the deadline below does
      // the same.
      request->CancelRequest();
      fail(E_ABORT, kMsgAborted, kSrcRequest);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      request->CancelRequest();
      fail(HRESULT_FROM_WIN32(ERROR_TIMEOUT), kMsgReady, kSrcServer, name.c_str());
    }
    ULONG percent = 0;
    hr = request->get_ReadyPercent(&percent);
    if (FAILED(hr)) fail(hr, kMsgPercent, kSrcServer, name.c_str());
    // The server's 0 to 100 is mapped to 5 to 95, leaving the values from 96 up to the steps after
    // the wait: 50 becomes 5 + 45 = 50, and anything above 100 is cut and gives 95.
    Progress(sink, 5 + std::min<ULONG>(percent, 100) * 90 / 100, kMsgWaiting);
    PollPause(settings.pollMs);
    // Any value other than 0 ends the loop, which fits both 1 and the -1 of VARIANT_TRUE.
    hr = request->get_DataReady(&ready);
    if (FAILED(hr)) fail(hr, kMsgReady, kSrcServer, name.c_str());
  }

  AbortCheck();
  Progress(sink, 96, kMsgReceiving);
  qx::ComPtr<IDispatch> orbit;
  hr = request->get_Data(orbit.put());
  AbortCheck();
  if (FAILED(hr)) fail(hr, kMsgReceive, kSrcServer, name.c_str());

  Progress(sink, 98, kMsgCheckingData);
  CheckOrbit(c.get(), orbit.get());
  // The last point at which an abort takes effect; WriteOrbit does not look at the flag, so it is
  // not cut short between the two points.
  AbortCheck();
  Progress(sink, 99, kMsgWriting);
  WriteOrbit(c.get(), orbit.get());

  Progress(sink, 100, kMsgDone);
  Evt()->Info(kMsgDone, S_OK, 0, nullptr, 0, 0, 0);
  // A closing event after the 100, with a value outside the range of percentages.
  Progress(sink, 0xFFFFFFFFu, kMsgDone);
  return S_OK;
}

// Reads the received wave settings once and compares them with the template of each point's
// waveform object. The first difference throws, so data measured with other settings does not
// reach WriteOrbit.
void TCollectorStatDevice::CheckOrbit(IObjectContainer* c, IDispatch* orbit) {
  if (!orbit) CHECK(E_INVALIDARG, kMsgConvert, kCatRequest, u"pDispatch of the orbit is NULL");
  const auto o = queried<IZeltDict_Orbit>(orbit, IID_IZeltDict_Orbit, kMsgMismatch,
                                          u"pDispatch->QueryInterface(IID_IZeltDict_Orbit, pOrbit())");
  qx::ComPtr<IDispatch> tmp;
  CHECK(o->get_WaveProperties(tmp.put()), kMsgMismatch, kCatRequest, u"pOrbit->get_WaveProperties(&pDispTmp)");
  const auto wp = queried<IZeltDict_WaveProp>(tmp.get(), IID_IZeltDict_WaveProp, kMsgMismatch,
                                              u"pDispTmp->QueryInterface(IID_IZeltDict_WaveProp, pWaveProp())");
  ReceivedWave got;
  {
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    CHECK(wp->get_UnitType(unit.put()), kMsgMismatch, kCatRequest, u"pWaveProp->get_UnitType(&pmes_unit)");
    got.unit = enumValue(need(unit, kMsgMismatch, u"pWaveProp->get_UnitType(&pmes_unit)"), kMsgMismatch,
                         u"pmes_unit->OLE_GetValue(&ul)");
  }
  CHECK(wp->get_Samples(&got.samples), kMsgMismatch, kCatRequest, u"pWaveProp->get_Samples(&twave_orbit.samples)");
  CHECK(wp->get_HighFrequency(&got.high), kMsgMismatch, kCatRequest,
        u"pWaveProp->get_HighFrequency(&twave_orbit.high_frequency)");
  qx::ComPtr<IZeltDict_Averaging> avg;
  CHECK(wp->get_Averaging(avg.put()), kMsgMismatch, kCatRequest, u"pWaveProp->get_Averaging(&pAveraging)");
  // Averaging is optional in the received properties; without it the fields keep their zeros and
  // are compared as such.
  if (avg) {
    qx::ComPtr<IEN_AVERAGE_TYPE> type;
    CHECK(avg->get_AverageType(type.put()), kMsgMismatch, kCatRequest, u"pAveraging->get_AverageType(&pavg_type)");
    got.averageType = enumValue(need(type, kMsgMismatch, u"pAveraging->get_AverageType(&pavg_type)"), kMsgMismatch,
                                u"pavg_type->OLE_GetValue(&ul)");
    CHECK(avg->get_Attenuation(&got.attenuation), kMsgMismatch, kCatRequest,
          u"pAveraging->get_Attenuation(&twave_orbit.average_attenuation)");
    CHECK(avg->get_AverageCount(&got.averageCount), kMsgMismatch, kCatRequest,
          u"pAveraging->get_AverageCount(&twave_orbit.average_number)");
    qx::ComPtr<IEN_SYNC_TYPE> sync;
    CHECK(avg->get_AverageSyncType(sync.put()), kMsgMismatch, kCatRequest,
          u"pAveraging->get_AverageSyncType(&psync_type)");
    got.syncType = enumValue(need(sync, kMsgMismatch, u"pAveraging->get_AverageSyncType(&psync_type)"), kMsgMismatch,
                             u"psync_type->OLE_GetValue(&ul)");
  }
  for (LONG i = 0; i < m_pointCount; ++i) {
    const WAVEREC_tag& w = *RetentionTemplate(c, m_pointObjid[i], kMsgSettings)->GetPtr();
    struct Field {
      bool differs;
      DWORD label;
      double value;
    };
    // The comparison is exact, for the floating-point settings too, with no tolerance. The order
    // of the rows decides which difference is reported when there are several.
    const Field fields[] = {{w.unit_type_id != got.unit, kLabelUnit, double(got.unit)},
                            {w.samples != got.samples, kLabelSamples, double(got.samples)},
                            {w.high_frequency != got.high, kLabelHighFrequency, double(got.high)},
                            {w.average_type_id != got.averageType, kLabelAverageType, double(got.averageType)},
                            {w.average_attenuation != got.attenuation, kLabelAttenuation, double(got.attenuation)},
                            {w.average_number != got.averageCount, kLabelAverageCount, double(got.averageCount)},
                            {w.average_sync_type_id != got.syncType, kLabelSyncType, double(got.syncType)}};
    for (const Field& f : fields)
      if (f.differs) CHECK(E_INVALIDARG, kMsgMismatch, kCatRequest, mismatchText(f.label, f.value).c_str());
  }
}

// Opens the waveform object below a point and returns its template. Both passes over the points
// use it: CheckOrbit for the settings, and WriteOrbit with `storage` set, since it stores the data
// through that object later.
qx::ComPtr<IWaveTemplate> TCollectorStatDevice::RetentionTemplate(IObjectContainer* c, const OBJID& point,
                                                                  DWORD message, qx::ComPtr<IDataStorage>* storage) {
  qx::ObjInfoHolder kids;
  CHECK(c->EnumChildren(&point, F_OBJINFO_OBJID, kids.get()), message, kCatRequest,
        u"GetContainer()->EnumChildren(&m_pointObjid[i], F_OBJINFO_OBJID, &info)");
  if (kids->nCount == 0 || !kids->aObjectId)
    CHECK(E_FAIL, message, kCatRequest, u"GetContainer()->EnumChildren(&m_pointObjid[i], F_OBJINFO_OBJID, &info)");
  qx::ComPtr<IDataStorage> ds;
  CHECK(c->OpenObject(&kids->aObjectId[0], nullptr, IID_IDataStorage, ds.put_void(), 0), message, kCatRequest,
        u"GetContainer()->OpenObject(&info.aObjectId[0], NULL, &IID_IDataStorage, pWaveStorage(), 0)");
  need(ds, message, u"GetContainer()->OpenObject(&info.aObjectId[0], NULL, &IID_IDataStorage, pWaveStorage(), 0)");
  qx::ComPtr<IWaveTemplate> wave;
  CHECK(ds->GetDataTemplate(IID_IWaveTemplate, wave.put_void()), message, kCatRequest,
        u"pWaveStorage->GetDataTemplate(&IID_IWaveTemplate, pWaveTemplate())");
  need(wave, message, u"pWaveStorage->GetDataTemplate(&IID_IWaveTemplate, pWaveTemplate())");
  // Set as the last step, so the caller's pointer stays untouched when something above throws.
  if (storage) *storage = ds;
  return wave;
}

// Builds a complete object set for each point and stores the sets in a second loop, so an error in
// the second point's data is found before the first point is written.
void TCollectorStatDevice::WriteOrbit(IObjectContainer* c, IDispatch* orbit) {
  if (!orbit) CHECK(E_INVALIDARG, kMsgConvert, kCatRequest, u"pDispatch of the orbit is NULL");
  const auto o = queried<IZeltDict_Orbit>(orbit, IID_IZeltDict_Orbit, kMsgConvert,
                                          u"pDispatch->QueryInterface(IID_IZeltDict_Orbit)");
  // Both points are converted and checked before either is stored.
  qx::ComPtr<IObjectSet> sets[2];
  qx::ComPtr<IDataStorage> retention[2];
  for (LONG i = 0; i < m_pointCount; ++i) {
    // The waveform object first: its sample count bounds what is copied.
    const qx::ComPtr<IWaveTemplate> wave =
        RetentionTemplate(c, m_pointObjid[i], kMsgConvert, std::addressof(retention[i]));
    const LONG samples = wave->GetPtr()->samples;

    qx::ComPtr<IObjectSet>& set = sets[i];
    CHECK(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_SERVER, IID_IObjectSet, set.put_void()), kMsgConvert,
          kCatRequest, u"CLSID_ObjectSet");
    need(set, kMsgConvert, u"CLSID_ObjectSet");
    // The last argument is the interface under which the set's member is addressed later: the wave
    // data is assigned by IID_IDbWaveData. The two arrays registered with null are assigned by
    // their own interface.
    CHECK(set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IDbDataValidity), kMsgConvert, kCatRequest,
          u"CLSID_IntScalar");
    CHECK(set->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IDbComment), kMsgConvert, kCatRequest, u"CLSID_IntEnum");
    const auto attr = queried<IDataAttr>(set.get(), IID_IDataAttr, kMsgConvert, u"IID_IDataAttr");
    CHECK(set->AddSchema(&CLSID_IntArray, &IID_IIntArray, nullptr), kMsgConvert, kCatRequest, u"CLSID_IntArray");
    CHECK(set->AddSchema(&CLSID_SyncArray, &IID_ISyncArray, nullptr), kMsgConvert, kCatRequest, u"CLSID_SyncArray");
    CHECK(set->AddSchema(&CLSID_FloatArray, &IID_IFloatArray, &IID_IDbWaveData), kMsgConvert, kCatRequest,
          u"CLSID_FloatArray");

    qx::ComPtr<IDispatch> tmp;
    // The waveforms are numbered from 1, so point 0 takes number 1 and point 1 number 2, in the
    // order in which their channels were requested.
    CHECK(o->get_WaveData(i + 1, tmp.put()), kMsgConvert, kCatRequest, u"IZeltDict_Orbit::get_WaveData() failed");
    const auto data = queried<IZeltDict_DataArray>(tmp.get(), IID_IZeltDict_DataArray, kMsgConvert,
                                                   u"pDispTmp->QueryInterface(IID_IZeltDict_DataArray) failed");
    qx::ComPtr<IDispatch> values;
    CHECK(data->get_AsFloat(VARIANT_FALSE, values.put()), kMsgConvert, kCatRequest,
          u"IZeltDict_DataArray::get_AsFloat() failed");
    const auto floats = queried<IFloatArray>(values.get(), IID_IFloatArray, kMsgConvert,
                                             u"pDispTmp->QueryInterface(IID_IFloatArray) failed");
    // The count has to match the waveform's setting exactly: with 2048 samples set, 2047 received
    // values are refused.
    if (static_cast<LONG>(floats->GetCount()) != samples) fail(E_INVALIDARG, kMsgSampleCount, kSrcRequest);
    CHECK(set->AssignTo(&IID_IDbWaveData, floats.get()), kMsgConvert, kCatRequest,
          u"pDestSet->AssignTo(&IID_IDbWaveData)");

    qx::ComPtr<IDispatch> attrs;
    CHECK(data->get_Attributes(attrs.put()), kMsgConvert, kCatRequest, u"IZeltDict_DataArray::get_Attributes() failed");
    const auto da = queried<IZeltDict_DataAttributes>(attrs.get(), IID_IZeltDict_DataAttributes, kMsgConvert,
                                                      u"pDispTmp->QueryInterface(IID_IZeltDict_DataAttributes) failed");
    DATE date = 0;
    CHECK(da->get_DataTime(&date), kMsgConvert, kCatRequest, u"IZeltDict_DataAttributes->get_DataTime() failed");
    SYSTEMTIME st{};
    FILETIME ft{};
    // The date goes through SYSTEMTIME to a file time; neither conversion changes the time zone,
    // so the stored time is in the zone the server used.
    if (!VariantTimeToSystemTime(date, &st) || !SystemTimeToFileTime(&st, &ft))
      CHECK(E_INVALIDARG, kMsgConvert, kCatRequest, u"VariantTimeToSystemTime");
    // The default attributes are taken over and only the time is replaced.
    DATAATTR_tag a = qx::defaultDataAttr();
    a.time = ft;
    CHECK(attr->SetAttr(&a), kMsgConvert, kCatRequest, u"pDestSet->SetAttr");

    // New arrays for each point, so the two sets share no synchronisation data.
    qx::ComPtr<ISyncArray> sync;
    qx::ComPtr<IIntArray> pulses;
    CHECK(CoCreateInstance(CLSID_SyncArray, nullptr, CLSCTX_ALL, IID_ISyncArray, sync.put_void()), kCreateFailed,
          kCatRequest, u"CLSID_SyncArray");
    need(sync, kCreateFailed, u"CLSID_SyncArray");
    CHECK(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_ALL, IID_IIntArray, pulses.put_void()), kCreateFailed,
          kCatRequest, u"CLSID_IntArray");
    need(pulses, kCreateFailed, u"CLSID_IntArray");

    qx::ComPtr<IDataStorage> pointStorage;
    CHECK(c->OpenObject(&m_pointObjid[i], nullptr, IID_IDataStorage, pointStorage.put_void(), 0), kMsgConvert,
          kCatRequest, u"OpenObject");
    need(pointStorage, kMsgConvert, u"OpenObject");
    qx::ComPtr<IPtLinkTemplate> link;
    CHECK(pointStorage->GetDataTemplate(IID_IPtLinkTemplate, link.put_void()), kMsgConvert, kCatRequest,
          u"pds->GetDataTemplate");
    // The point's number from its own record goes into each synchronisation entry below and ties
    // the pulses to this point.
    const LONG pointNumber = need(link, kMsgConvert, u"pds->GetDataTemplate")->GetPtr()->point_number;

    // Collects the tachos 1 to 3 into one run of pulses, with one entry for each tacho that has
    // any. Tachos without an object or without pulses are skipped and leave no entry.
    for (LONG k = 1; k <= 3; ++k) {
      qx::ComPtr<IDispatch> sd;
      CHECK(o->get_SyncData(k, sd.put()), kMsgConvert, kCatRequest, u"IZeltDict_Orbit::get_SyncData() failed");
      if (!sd) continue;  // a tacho without data
      const auto syncData =
          queried<IZeltDict_SynhroWave_Data>(sd.get(), IID_IZeltDict_SynhroWave_Data, kMsgConvert,
                                             u"pDispTmp->QueryInterface(IID_IZeltDict_SynhroWave_Data) failed");
      LONG resolution = 0, tacho = 0;
      CHECK(syncData->get_Resolution(&resolution), kMsgConvert, kCatRequest, u"pSyncData::get_Resolution() failed");
      CHECK(syncData->get_TachoNum(&tacho), kMsgConvert, kCatRequest, u"pSyncData::get_TachoNum() failed");
      qx::ComPtr<IOLEIntArray> ole;
      CHECK(syncData->get_Val(ole.put()), kMsgConvert, kCatRequest, u"pSyncData::get_Val() failed");
      if (!ole) continue;
      const auto marks = queried<IIntArray>(ole.get(), IID_IIntArray, kMsgConvert,
                                            u"pOlePulses->QueryInterface(IID_IIntArray) failed");
      // The limit below applies to this tacho alone and to the sum so far. With 2048 samples, 1500
      // pulses of one tacho pass, but 600 of the next make 2100 and are refused.
      const ULONG n = marks->GetCount();
      if (n == 0) continue;
      // More pulses than samples cannot belong to this wave.
      if (n > static_cast<ULONG>(std::max<LONG>(samples, 0)) || pulses->GetCount() + n > static_cast<ULONG>(samples))
        CHECK(E_INVALIDARG, kMsgMismatch, kCatRequest, u"pSyncData::get_Val()");
      const ULONG* at = marks->Ary();
      if (!at) CHECK(E_POINTER, kMsgConvert, kCatRequest, u"pSyncData::get_Val() failed");
      // The tacho's pulses go in at once: added one by one, the array grew by one element each
      // time, work that grew with the square of the count.
      const ULONG before = pulses->GetCount();
      CHECK(pulses->Expand(n), kMsgConvert, kCatRequest, u"IIntArray::Expand");
      // The array's address is taken after Expand, because growing may move the elements. The new
      // pulses go behind the `before` ones already there.
      std::memcpy(pulses->Ary() + before, at, size_t{n} * sizeof(ULONG));
      // The entry records how many pulses belong to this tacho. Its place in the run follows from
      // the counts before it: with entries of 10 and 12, the second tacho's pulses start at index
      // 10.
      const TSYNCRO_tag item{static_cast<LONG>(n), resolution, tacho, pointNumber};
      CHECK(sync->Add(&item), kMsgConvert, kCatRequest, u"ISyncArray::Add");
    }
    // Both arrays are assigned even when no tacho had pulses; the set then holds empty ones.
    CHECK(set->AssignTo(&IID_ISyncArray, sync.get()), kMsgConvert, kCatRequest, u"pDestSet->AssignTo(&IID_ISyncArray)");
    CHECK(set->AssignTo(&IID_IIntArray, pulses.get()), kMsgConvert, kCatRequest,
          u"pDestSet->AssignTo(&IID_ISyncArray)");
  }
  // Uses the storages kept from the first loop, so no object has to be opened again between the
  // two writes.
  for (LONG i = 0; i < m_pointCount; ++i)
    CHECK(retention[i]->PutData(sets[i].get(), 0), kMsgStore, kCatRequest, u"SetCurrentData()");
}

}  // namespace qxcollectors
