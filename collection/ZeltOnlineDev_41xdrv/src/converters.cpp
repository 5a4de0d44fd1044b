// The converter base and the two configuration converters: a monitor's configuration block
// becomes the stationary configuration record.
#include <bit>
#include <cstring>
#include <new>

#include "ZeltOnlineDev/StationaryCfg.h"
#include "drv41x.h"

namespace drv41x {

// ---- Converter base ----

HRESULT CZeltDev_ConverterBase::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IZeltDev_Converter) return ReturnInterface(static_cast<IZeltDev_Converter*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// The result is dropped before the base tears the object down; callers that got it from GetResult
// hold references of their own.
void CZeltDev_ConverterBase::FinalRelease() {
  result_ = nullptr;
  TUnknownT::FinalRelease();
}

HRESULT CZeltDev_ConverterBase::Initialize(LCID, DWORD) { return Reset(); }

// state_ is 0 when ready, 1 once a result was given out and 2 after a failure. In states 1 and 2
// Convert and GetResult answer E_ABORT, and this is where the state returns to 0.
HRESULT CZeltDev_ConverterBase::Reset() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  state_ = 0;
  result_ = nullptr;
  return S_OK;
}

// The default takes no records. S_FALSE is not a failure, so state_ stays 0, and the driver reads
// it as a request to keep its records for GetResult.
HRESULT CZeltDev_ConverterBase::convertHook(ULONG, const TZeltDevRequestRecord*) { return S_FALSE; }

// Runs a hook under the lock its caller holds. bad_alloc becomes E_OUTOFMEMORY instead of leaving
// a COM method as an exception, and a failure sets state 2, so a half-converted transfer yields no
// result before the next Reset.
HRESULT CZeltDev_ConverterBase::guarded(HRESULT (CZeltDev_ConverterBase::*hook)(ULONG, const TZeltDevRequestRecord*),
                                        ULONG count, const TZeltDevRequestRecord* records) {
  HRESULT hr;
  try {
    hr = (this->*hook)(count, records);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) state_ = 2;
  return hr;
}

HRESULT CZeltDev_ConverterBase::Convert(ULONG count, const TZeltDevRequestRecord* records) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Bad arguments are turned away before the hook runs, so they leave state_ as it was.
  if (count == 0 || !records) return E_INVALIDARG;
  if (state_ != 0) return E_ABORT;
  return guarded(&CZeltDev_ConverterBase::convertHook, count, records);
}

// Zero records, even with a null pointer, are accepted here but not in Convert, since a converter
// may have consumed them there. One result is given per Reset, because success sets state 1.
HRESULT CZeltDev_ConverterBase::GetResult(ULONG count, const TZeltDevRequestRecord* records, IUnknown** out) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!out || (count != 0 && !records)) return E_INVALIDARG;
  *out = nullptr;
  if (state_ != 0) return E_ABORT;
  HRESULT hr = guarded(&CZeltDev_ConverterBase::resultHook, count, records);
  if (FAILED(hr)) return hr;
  // A hook that succeeds without setting result_ counts as a failure as well.
  if (!result_) {
    state_ = 2;
    return E_POINTER;
  }
  *out = result_.get();
  (*out)->AddRef();
  state_ = 1;
  return S_OK;
}

// ---- Configuration record ----

namespace {

constexpr uint32_t kConfMagic = 0x464E4F43;  // "CONF"


// v2 is held as raw bits: fillBand copies it as an integer for type 0 and reads it as a float for
// types 1 to 3.
struct Band {
  uint16_t type;
  uint32_t v1;
  uint32_t v2;
};

// Entry j of the model's band table; the table lies inside the model's minimum length.
Band band(const Model& model, std::span<const BYTE> b, uint16_t format, int j) {
  const BYTE* e;
  // Models are told apart by address, so the argument must be the model object itself, not a copy.
  // The furthest read, entry 15 of format 2, ends at 148 + 540 + 12 = 700, inside the 2372 bytes
  // checked beforehand.
  if (&model == &kDrk410) {
    e = b.data() + 80 + 20 * j;
    return {qx::getU16(e), qx::getU32(e + 4), qx::getU32(e + 8)};
  }
  if (format == 2) {
    e = b.data() + 148 + 36 * j;
    return {qx::getU16(e), qx::getU32(e + 4), qx::getU32(e + 8)};
  }
  e = b.data() + 128 + 20 * j;
  // The type is 32 bits wide in this layout; the cast keeps the low half, so 0xFFFFFFFF becomes
  // the 0xFFFF that fillBand treats as no band.
  return {static_cast<uint16_t>(qx::getU32(e)), qx::getU32(e + 4), qx::getU32(e + 8)};
}

// Expects d to be zeroed, which decodeConfiguration has done for the whole record; fields not set
// here stay 0.
void fillBand(const Model& model, BYTE* d, int j, const Band& bd, float highFrequency) {
  if (bd.type == 0xFFFF) {
    qx::putI32(d + 4, -1);
    return;
  }
  qx::putU32(d, static_cast<uint32_t>(j));
  if (bd.type == 0) {
    qx::putI32(d + 4, 1);
    qx::putU32(d + 60, 1);
    qx::putU32(d + 72, 1);
    qx::putU32(d + 76, bd.v1);
    qx::putU32(d + 80, bd.v2);
    qx::putI32(d + 84, -1);
  } else if (bd.type >= 1 && bd.type <= 3) {
    float v2;
    std::memcpy(&v2, &bd.v2, 4);
    // The range is symmetric about 0. With highFrequency 1000 and v2 2.0, w is 1.25 for kDrk411
    // and 0.625 for the other model.
    const float f = &model == &kDrk411 ? 0.000625f : 0.0003125f;
    const auto w = static_cast<float>(static_cast<long double>(highFrequency) * f * v2);
    qx::putI32(d + 4, 1);
    qx::putU32(d + 60, 3);
    qx::putU16(d + 64, bd.type);
    qx::putU32(d + 68, bd.v1);
    qx::putU32(d + 72, 2);
    qx::putF32(d + 76, -w);
    qx::putF32(d + 80, w);
    qx::putI32(d + 84, -1);
  } else if (bd.type == 4) {
    qx::putI32(d + 4, -1);
  }
  // Types 5..0xFFFE: the number only.
}

}  // namespace

// rec must hold ZELTDEV_STATIONARY_CFG_SIZE bytes. The header is filled before the model name is
// compared, so ZELTDEV_E_WRONG_MODEL still leaves the serial number, version and masks in rec. The
// 40-byte check covers the integer header reads, the last of which is the word at 38.
HRESULT decodeConfiguration(const Model& model, std::span<const BYTE> b, BYTE* rec) {
  std::memset(rec, 0, ZELTDEV_STATIONARY_CFG_SIZE);
  if (b.size() < 40 || qx::getU32(b.data()) != kConfMagic) return E_INVALIDARG;
  const uint16_t vibMask = qx::getU16(b.data() + 28), tachoMask = qx::getU16(b.data() + 30);
  const uint16_t format = qx::getU16(b.data() + 22);
  // Header.
  const size_t nameLength = std::strlen(model.name);
  // Widens the name to 16-bit characters; its terminator comes from the memset.
  for (size_t i = 0; i < nameLength; ++i)
    qx::putU16(rec + zeltcfg::kModel + 2 * i, static_cast<uint16_t>(model.name[i]));
  qx::putU32(rec + zeltcfg::kSerial, qx::getU32(b.data() + 16));
  qx::putU32(rec + zeltcfg::kFirmware, format);
  qx::putU32(rec + zeltcfg::kVersion, qx::getU16(b.data() + 24));
  qx::putU32(rec + zeltcfg::kVibroBits, static_cast<uint32_t>(std::popcount(vibMask)));
  qx::putU32(rec + zeltcfg::kTachoBits, static_cast<uint32_t>(std::popcount(tachoMask)));
  qx::putU16(rec + zeltcfg::kLimit, 65000);
  qx::putU32(rec + zeltcfg::kVibroMask, vibMask);
  qx::putU32(rec + zeltcfg::kTachoMask, tachoMask);
  // Model.
  if (std::memcmp(b.data() + 4, model.name, nameLength + 1) != 0) return ZELTDEV_E_WRONG_MODEL;
  const size_t minimum = &model == &kDrk411 ? 2372 : 1668;
  if (b.size() < minimum) return E_INVALIDARG;
  qx::putF32(rec + zeltcfg::kRatio, &model == &kDrk411 ? 0.5f : 0.4f);
  qx::putU32(rec + zeltcfg::kVibroCount, static_cast<uint32_t>(std::popcount(vibMask)));
  const float highFrequency = static_cast<float>(qx::getU16(b.data() + 34));
  const uint16_t quantity = qx::getU16(b.data() + 38);
  // Quantities 0, 1 and 2 give units 101, 102 and 103; larger ones give unit 1.
  const uint32_t unit = quantity <= 2 ? 101u + quantity : 1u;
  for (int c = 1; c <= 16; ++c) {
    // Bit c - 1 stands for channel c. The block's place follows from the channel number, so
    // channels missing from the mask leave zeroed gaps.
    if (!(vibMask & (1u << (c - 1)))) continue;
    BYTE* ch = rec + zeltcfg::channelBlock(static_cast<uint32_t>(c));
    qx::putU32(ch + zeltcfg::kChannelNumber, static_cast<uint32_t>(c));
    qx::putU32(ch + zeltcfg::kChannelUnit, unit);
    qx::putU32(ch + zeltcfg::kChannelKind, 8);
    BYTE* defs = ch + zeltcfg::kChannelDefinitions;
    // Definitions 0 and 1 are marked -1 and definition 2 holds fixed values. Band j, counted from
    // 1, fills definition 2 + j from table entry j - 1, so band 16 lands in definition 18.
    qx::putI32(defs + 4, -1);
    qx::putI32(defs + zeltcfg::kDefinitionSize + 4, -1);
    BYTE* overall = defs + 2 * zeltcfg::kDefinitionSize;
    qx::putI32(overall + 4, 3);
    qx::putU32(overall + 60, 1);
    qx::putU32(overall + 72, 5);
    qx::putU32(overall + 84, 3);
    for (int j = 1; j <= 16; ++j)
      fillBand(model, defs + zeltcfg::kDefinitionSize * static_cast<size_t>(2 + j), j, band(model, b, format, j - 1),
               highFrequency);
  }
  qx::putU32(rec + zeltcfg::kSamples, static_cast<uint32_t>(qx::getU16(b.data() + 36)) * 8192u);
  qx::putF32(rec + zeltcfg::kHighFrequency, highFrequency);
  uint32_t tachos = 0;
  // Bits above the third give no entry: mask 0x9 has two bits set but yields one entry and a count
  // of 1.
  for (uint32_t k = 0; k < 3; ++k) {
    if (!(tachoMask & (1u << k))) continue;
    BYTE* e = rec + zeltcfg::tachoEntry(k + 1);
    qx::putU32(e + zeltcfg::kTachoNumber, k + 1);
    qx::putU32(e + zeltcfg::kTachoUnit, 201);
    qx::putU32(e + zeltcfg::kTachoKind, 4);
    ++tachos;
  }
  qx::putU32(rec + zeltcfg::kTachoCount, tachos);
  return S_OK;
}

namespace {

// M is a reference parameter, so decodeConfiguration receives the model object itself and its
// address comparisons work.
template <const Model& M>
class CCfgConverter final : public CZeltDev_ConverterBase {
 public:
  using CZeltDev_ConverterBase::CZeltDev_ConverterBase;

 protected:
  // convertHook is not overridden, so the driver's single record stays kept until GetResult brings
  // it here. count is tested first because r may be null when it is 0.
  HRESULT resultHook(ULONG count, const TZeltDevRequestRecord* r) override {
    if (count != 1 || r->flags != ZELTDEV_RECORD_CONFIG || r->zero != 0 || (r->size && !r->data)) return E_INVALIDARG;
    qx::ComPtr<IZeltDev_StationaryCfg> cfg;
    HRESULT hr = CoCreateInstance(CLSID_CZeltDev_StationaryCfg_Impl, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IZeltDev_StationaryCfg, cfg.put_void());
    if (FAILED(hr)) return hr;
    // The block is decoded straight into the object's own buffer, and result_ is set only after
    // that succeeded.
    if (!cfg || !cfg->GetData()) return E_POINTER;
    hr = decodeConfiguration(M, {r->data, r->size}, cfg->GetData());
    if (FAILED(hr)) return hr;
    result_ = nullptr;
    return cfg->QueryInterface(IID_IUnknown, result_.put_void());
  }
};

}  // namespace

HRESULT createCfgConverter410(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<CCfgConverter<kDrk410>>(o, p);
}
HRESULT createCfgConverter411(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<CCfgConverter<kDrk411>>(o, p);
}

}  // namespace drv41x
