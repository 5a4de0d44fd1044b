// The class table of WaveScopeDO and the member helpers its classes share.
#include <vector>

#include "wavescopedo.h"

namespace wsdo {

namespace {
// Counts the library's live objects, holds the class table that registration and creation read,
// and moves texts and synchro records between object members and a stream. A member helper's
// Write, Read and GetSize have to agree on one record layout, since what one end writes the other
// reads back field by field. Both Read methods build the new value in locals and replace the
// member only after the whole record has arrived, so a failed read leaves the old value in place.
// The counter is shared by all threads, hence atomic.
std::atomic<LONG> g_liveObjects{0};
}  // namespace

// The acquire load pairs with the release half of the decrement: a caller that sees the count fall
// also sees what the finished destructor did before it.
LONG liveObjectCount() { return g_liveObjects.load(std::memory_order_acquire); }
LiveObject::LiveObject() noexcept { g_liveObjects.fetch_add(1, std::memory_order_relaxed); }
LiveObject::~LiveObject() { g_liveObjects.fetch_sub(1, std::memory_order_acq_rel); }

HRESULT copyText(BSTR s, BSTR* out) {
  *out = nullptr;
  // A null text is a valid value and comes back as null with S_OK; only a failed allocation is an
  // error.
  if (!s) return S_OK;
  *out = SysAllocStringLen(s, SysStringLen(s));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The copy is made before the old text is freed, so a failed allocation keeps the old text and
// storing a member into itself works.
HRESULT storeText(BSTR& stored, BSTR s) {
  BSTR copy = nullptr;
  HRESULT hr = copyText(s, &copy);
  if (FAILED(hr)) return hr;
  SysFreeString(stored);
  stored = copy;
  return S_OK;
}

HRESULT writeText(IStream* stm, BSTR s) {
  if (!s) return zvo::writeU32(stm, 0);
  // The count is in bytes and includes the terminator: "AB" gives 2 * 2 + 2 = 6, followed by three
  // units. Null is written as a bare 0. The sum is 64-bit so that a very long text is refused
  // below instead of wrapping.
  const uint64_t bytes = uint64_t{SysStringLen(s)} * 2 + 2;
  if (bytes > UINT32_MAX) return E_INVALIDARG;
  HRESULT hr = zvo::writeU32(stm, static_cast<uint32_t>(bytes));
  // The BSTR keeps its terminator right after the characters: one write carries both.
  return FAILED(hr) ? hr : zvo::writeElements(stm, s, SysStringLen(s) + 1);
}

HRESULT readText(IStream* stm, BSTR* out) {
  uint32_t bytes = 0;
  HRESULT hr = zvo::readU32(stm, &bytes);
  if (FAILED(hr)) return hr;
  if (bytes == 0) {
    *out = nullptr;
    return S_OK;
  }
  // Whole UTF-16 units, the terminator among them.
  if (bytes % 2 != 0 || bytes < 2) return RPC_E_INVALID_DATA;
  bool known = false;
  // The count comes from the stream, so it is checked against the limit, in bytes, before it sizes
  // an allocation.
  if (FAILED(hr = zvo::checkBlock(stm, bytes, uint64_t{kMaxTextUnits} * 2, &known))) return hr;
  // Reverses writeText: 6 bytes are three units, of which two are characters.
  const UINT chars = bytes / 2 - 1;
  BSTR s = SysAllocStringLen(nullptr, chars);
  if (!s) return E_OUTOFMEMORY;
  char16_t terminator = 0;
  hr = zvo::readElements(stm, s, chars);
  // The stored terminator is read past; the BSTR keeps its own.
  if (SUCCEEDED(hr)) hr = zvo::readElements(stm, &terminator, 1);
  if (FAILED(hr)) {
    SysFreeString(s);
    return hr;
  }
  *out = s;
  return S_OK;
}

HRESULT CMarshalHelperText::Read(IStream* pStm) {
  if (!pStm) return E_INVALIDARG;
  BSTR s = nullptr;
  HRESULT hr = readText(pStm, &s);
  if (FAILED(hr)) return hr;
  SysFreeString(s_);
  s_ = s;
  return S_OK;
}

HRESULT CMarshalHelperText::GetSize(DWORD, void*, DWORD, ULONG* pSize) {
  if (!pSize) return E_INVALIDARG;
  *pSize = zvo::clampSize(textRecordSize(s_));
  return S_OK;
}

namespace {
using SynchroRecord = CMarshalHelperCComInterfaceMemberT<IZeltDict_SynhroWave_Data>;
}  // namespace

HRESULT CMarshalHelperSynchro::Write(IStream* pStm, DWORD ctx, void* pvCtx, DWORD flags) {
  if (!pStm) return E_INVALIDARG;
  HRESULT hr = zvo::writeU32(pStm, kSynchroChannels);
  // The loop stops at the first record that fails, and that error is returned.
  for (uint32_t i = 0; SUCCEEDED(hr) && i < kSynchroChannels; ++i)
    hr = SynchroRecord::write(pStm, r_[i].get(), IID_IZeltDict_SynhroWave_Data, ctx, pvCtx, flags);
  return hr;
}

HRESULT CMarshalHelperSynchro::Read(IStream* pStm) {
  if (!pStm) return E_INVALIDARG;
  uint32_t n = 0;
  HRESULT hr = zvo::readU32(pStm, &n);
  if (FAILED(hr)) return hr;
  // The number of channels is fixed; a stream with any other count is rejected before a record is
  // read.
  if (n != kSynchroChannels) return RPC_E_INVALID_DATA;
  Records fresh;
  for (uint32_t i = 0; i < kSynchroChannels; ++i)
    if (FAILED(hr = SynchroRecord::read(pStm, IID_IZeltDict_SynhroWave_Data, fresh[i]))) return hr;
  for (uint32_t i = 0; i < kSynchroChannels; ++i) r_[i] = std::move(fresh[i]);
  return S_OK;
}

HRESULT CMarshalHelperSynchro::GetSize(DWORD ctx, void* pvCtx, DWORD flags, ULONG* pSize) {
  if (!pSize) return E_INVALIDARG;
  // Starts with the 4 bytes of the channel count that Write puts first.
  uint64_t total = 4;
  for (uint32_t i = 0; i < kSynchroChannels; ++i) {
    uint64_t n = 0;
    HRESULT hr = SynchroRecord::size(r_[i].get(), IID_IZeltDict_SynhroWave_Data, ctx, pvCtx, flags, &n);
    if (FAILED(hr)) return hr;
    total += n;
  }
  *pSize = zvo::clampSize(total);
  return S_OK;
}

namespace {

// Registration order of the classes.
const qx::ServerClass kClasses[] = {
    {&CLSID_SgnView_SignalData, u"QX_WaveScopeDO.SgnView_SignalData.1", u"QX_WaveScopeDO.SgnView_SignalData",
     u"SgnView_SignalData Class", u"Both", &createSignalData},
    {&CLSID_Svo_Machine, u"QX_WaveScopeDO.Svo_Machine.1", u"QX_WaveScopeDO.Svo_Machine", u"Svo_Machine Class",
     u"Both", &createMachine},
    {&CLSID_Svo_RunSpeed, u"QX_WaveScopeDO.Svo_RunSpeed.1", u"QX_WaveScopeDO.Svo_RunSpeed", u"Svo_RunSpeed Class",
     u"Both", &createRunSpeed},
    {&CLSID_Svo_RunSpeedProp, u"QX_WaveScopeDO.Svo_RunSpeedProp.1", u"QX_WaveScopeDO.Svo_RunSpeedProp",
     u"Svo_RunSpeedProp Class", u"Both", &createRunSpeedProp},
};

const qx::ServerInfo kInfo = {
    .appId = &APPID_WaveScopeDO,
    .appIdName = u"WaveScopeDO",
    .moduleName = u"WaveScopeDO.DLL",
    .typeLibId = &LIBID_WaveScopeDOLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"WaveScopeDO 1.0 Type Library",
    .programmable = true,
    .liveObjects = &liveObjectCount,
};

}  // namespace

std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

void registerValueObjectClasses() {
  // Walks the same table as serverClasses, so a class added there is also registered as a value
  // object.
  for (const qx::ServerClass& c : kClasses) qx::registerValueObjectClass(*c.clsid);
}

}  // namespace wsdo
