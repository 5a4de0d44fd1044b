// The ParamsED converters: a monitor's block of current status values becomes the ParamsED
// data object (DRK-410 and DRK-411; DRK-780 is not supported).
#include "qx/oleauto.h"
#include "surveygatherob.h"

namespace surveygatherob {

namespace {

// Turns a raw status block into a COM object in two steps: decodeParamsED checks and unpacks the
// bytes into a plain struct, then the DRK41x converter's resultHook creates the ParamsED object
// and copies the struct into it. The first failing step ends the conversion with its HRESULT. The
// class table at the end ties each CLSID to the function that creates its class.
constexpr size_t kParamsEDSize = 100;

// Two BCD digits; false when either is no decimal digit.
bool bcd(uint32_t byte, WORD* value) {
  // Each nibble is one decimal digit: 0x59 gives 5 and 9, so 59, while 0x5A is refused.
  const uint32_t hi = byte >> 4 & 0xF, lo = byte & 0xF;
  if (hi > 9 || lo > 9) return false;
  *value = static_cast<WORD>(hi * 10 + lo);
  return true;
}

}  // namespace

HRESULT decodeParamsED(std::span<const BYTE> b, ParamsEDValues* v) {
  if (b.size() < kParamsEDSize) return E_INVALIDARG;
  // Both words hold one BCD field per byte below an ignored top byte: date 0x00240315 reads as
  // 2024-03-15.
  const uint32_t date = qx::getU32(b.data()), time = qx::getU32(b.data() + 4);
  SYSTEMTIME st{};
  WORD year = 0;
  const HRESULT invalid = HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  if (!bcd(date >> 16 & 0xFF, &year) || !bcd(date >> 8 & 0xFF, &st.wMonth) || !bcd(date & 0xFF, &st.wDay) ||
      !bcd(time >> 16 & 0xFF, &st.wHour) || !bcd(time >> 8 & 0xFF, &st.wMinute) || !bcd(time & 0xFF, &st.wSecond))
    return invalid;
  st.wYear = static_cast<WORD>(2000 + year);
  // Also the calendar check: month 13 or 30 February passes bcd() but fails here. No time zone
  // conversion takes place.
  if (!SystemTimeToFileTime(&st, &v->time)) return invalid;
  const uint32_t flagA = qx::getU32(b.data() + 20), flagB = qx::getU32(b.data() + 24);
  const uint32_t run = qx::getU32(b.data() + 28);
  // The value is inverted, not copied: 1 gives mode 0, 0 gives mode 1, and anything else is
  // unknown.
  v->machineMode = run == 1 ? 0 : run != 0 ? ZELTDEV_MODE_UNKNOWN : 1;
  // flagB outranks flagA, so with both set the result is 2.
  v->protection = flagB ? 2 : flagA ? 1 : 0;
  // Only the low 16 bits are kept.
  v->inoperative = qx::getU32(b.data() + 32) & 0xFFFF;
  return S_OK;
}

namespace {

class CParamsEDConverterDRK41x_Impl final : public drv41x::CZeltDev_ConverterBase {
 public:
  using CZeltDev_ConverterBase::CZeltDev_ConverterBase;

 protected:
  HRESULT resultHook(ULONG count, const TZeltDevRequestRecord* r) override {
    if (count == 0 || !r || !r->data) return E_INVALIDARG;
    ParamsEDValues v;
    HRESULT hr = decodeParamsED({r->data, r->size}, &v);
    if (FAILED(hr)) return hr;
    qx::ComPtr<IZeltDev_ParamsED> obj;
    hr = CoCreateInstance(CLSID_CZeltDev_ParamsED_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDev_ParamsED,
                          obj.put_void());
    if (FAILED(hr)) return hr;
    if (!obj) return E_POINTER;
    if (FAILED(hr = obj->SetMachineMode(v.machineMode)) || FAILED(hr = obj->SetProtectionState(v.protection)) ||
        FAILED(hr = obj->SetTime(v.time)) || FAILED(hr = obj->SetInoperativeChannels(v.inoperative)))
      return hr;
    // QueryInterface adds the reference that result_ holds, so the object outlives the local obj.
    result_ = nullptr;
    return obj->QueryInterface(IID_IUnknown, result_.put_void());
  }
};

class CParamsEDConverterDRK780_Impl final : public drv41x::CZeltDev_ConverterBase {
 public:
  using CZeltDev_ConverterBase::CZeltDev_ConverterBase;

 protected:
  HRESULT resultHook(ULONG, const TZeltDevRequestRecord*) override { return E_NOTIMPL; }
};

HRESULT create41x(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CParamsEDConverterDRK41x_Impl>(o, p); }
HRESULT create780(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CParamsEDConverterDRK780_Impl>(o, p); }

const tagFactoryData kClassTable[] = {
    {&CLSID_CSurveyGatherOb_Impl, &createManager, u"SurveyGatherOb_Impl", nullptr, u"Both", {0, 0}, nullptr, nullptr,
     nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_CParamsEDConverterDRK41x_Impl, &create41x, u"CParamsEDConverterDRK41x_Impl", nullptr, u"Both", {0, 0},
     nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_CParamsEDConverterDRK780_Impl, &create780, u"CParamsEDConverterDRK780_Impl", nullptr, u"Both", {0, 0},
     nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace

// The span points into the static array, so it stays valid after the call.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace surveygatherob
