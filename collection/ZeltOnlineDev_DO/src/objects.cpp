// The four data objects of a monitor's state. Each holds one packed record that is its by-value
// form as it lies in memory, so a copy is read in one stream call: all of it or nothing.
#include <array>
#include <cstring>

#include "ZeltValueObjects/MarshalMBV.h"
#include "ZeltValueObjects/ValueObject.h"
#include "zeltonlinedev_do.h"

namespace zeltdev {
namespace {

// Counters kept as three unpadded ULONGs. The record is marshalled as raw memory, so the order of
// the fields is the order of the bytes in the stream, and the size assertion below catches padding
// or an extra field.
struct Statistics {
  ULONG requests = 0;
  ULONG noAnswer = 0;
  ULONG busy = 0;
};
static_assert(sizeof(Statistics) == 12);

// Byte layout of the by-value form: time at 0 to 7, machineMode at 8, protection at 12,
// inoperative at 16, 20 bytes in all. A fresh object reports the "unknown" mode and "none"
// protection, not zeros, so a reader can tell that nothing has been stored.
struct ParamsED {
  FILETIME time{0, 0};
  LONG machineMode = ZELTDEV_MODE_UNKNOWN;
  LONG protection = ZELTDEV_PROTECTION_NONE;
  ULONG inoperative = 0;
};
static_assert(sizeof(ParamsED) == 20);
static_assert(sizeof(FILETIME) == 8);

template <class I>
HRESULT out(const I& value, I* p) {
  if (!p) return E_INVALIDARG;
  *p = value;
  return S_OK;
}

// A data object of one record: its interface, IMarshal by value and the record.
template <class Final, class Itf, class Rec, const CLSID* Clsid>
class TRecordObject : public TMarshalByValueObjectT<Final, Itf> {
 public:
  using TMarshalByValueObjectT<Final, Itf>::TMarshalByValueObjectT;

  static const CLSID& marshalClassId() { return *Clsid; }
  void buildMarshalMembers(typename CMarshalMBVT<Final>::Members& m) {
    // The helper is built on rec_ itself, so the setters and the by-value form work on the same
    // bytes, and the whole record is a single member.
    m.push_back(std::make_unique<CMarshalHelperRecordT<Rec>>(rec_));
  }

 protected:
  // The braces matter: std::array and FILETIME have no initial values of their own and would start
  // with indeterminate bytes, while the other records take their field defaults.
  Rec rec_{};
};

class CZeltDev_StationaryCfg_Impl final
    : public TRecordObject<CZeltDev_StationaryCfg_Impl, IZeltDev_StationaryCfg,
                           std::array<BYTE, ZELTDEV_STATIONARY_CFG_SIZE>, &CLSID_CZeltDev_StationaryCfg_Impl> {
 public:
  using TRecordObject::TRecordObject;
  // Hands out the live record, not a copy. Writes through the pointer change the object at once,
  // the pointer is good only while the object lives, and the caller must stay within
  // ZELTDEV_STATIONARY_CFG_SIZE bytes.
  BYTE* GetData() override { return rec_.data(); }
};

class CZeltDev_DrvStatistics_Impl final
    : public TRecordObject<CZeltDev_DrvStatistics_Impl, IZeltDev_DrvStatistics, Statistics,
                           &CLSID_CZeltDev_DrvStatistics_Impl> {
 public:
  using TRecordObject::TRecordObject;
  HRESULT GetRequests(ULONG* v) override { return out(rec_.requests, v); }
  HRESULT SetRequests(ULONG v) override { return set(rec_.requests, v); }
  // Unsigned addition wraps modulo 2^32: 0xFFFFFFFF plus 1 gives 0, still with S_OK.
  HRESULT AddRequests(ULONG v) override { return set(rec_.requests, rec_.requests + v); }
  HRESULT GetNoAnswer(ULONG* v) override { return out(rec_.noAnswer, v); }
  HRESULT SetNoAnswer(ULONG v) override { return set(rec_.noAnswer, v); }
  HRESULT AddNoAnswer(ULONG v) override { return set(rec_.noAnswer, rec_.noAnswer + v); }
  HRESULT GetBusy(ULONG* v) override { return out(rec_.busy, v); }
  HRESULT SetBusy(ULONG v) override { return set(rec_.busy, v); }
  HRESULT AddBusy(ULONG v) override { return set(rec_.busy, rec_.busy + v); }
  HRESULT Reset() override {
    rec_ = Statistics{};
    return S_OK;
  }

 private:
  static HRESULT set(ULONG& field, ULONG v) {
    field = v;
    return S_OK;
  }
};

class CZeltDev_RealTimeClockPrms_Impl final
    : public TRecordObject<CZeltDev_RealTimeClockPrms_Impl, IZeltDev_RealTimeClockPrms, FILETIME,
                           &CLSID_CZeltDev_RealTimeClockPrms_Impl> {
 public:
  using TRecordObject::TRecordObject;
  HRESULT GetTime(FILETIME* t) override { return out(rec_, t); }
  HRESULT SetTime(FILETIME t) override {
    rec_ = t;
    return S_OK;
  }
};

class CZeltDev_ParamsED_Impl final
    : public TRecordObject<CZeltDev_ParamsED_Impl, IZeltDev_ParamsED, ParamsED, &CLSID_CZeltDev_ParamsED_Impl> {
 public:
  using TRecordObject::TRecordObject;
  HRESULT GetTime(FILETIME* t) override { return out(rec_.time, t); }
  HRESULT SetTime(FILETIME t) override {
    rec_.time = t;
    return S_OK;
  }
  HRESULT GetMachineMode(LONG* v) override { return out(rec_.machineMode, v); }
  // The value is stored without a range check, so -2 is kept and marshalled as it is.
  HRESULT SetMachineMode(LONG v) override {
    rec_.machineMode = v;
    return S_OK;
  }
  HRESULT GetProtectionState(LONG* v) override { return out(rec_.protection, v); }
  HRESULT SetProtectionState(LONG v) override {
    rec_.protection = v;
    return S_OK;
  }
  HRESULT GetInoperativeChannels(ULONG* v) override { return out(rec_.inoperative, v); }
  HRESULT SetInoperativeChannels(ULONG v) override {
    rec_.inoperative = v;
    return S_OK;
  }
};

// Gives each class a plain function with the signature that the factory table needs.
template <class T>
HRESULT create(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<T>(o, p);
}

// Builds a row from the class name alone: the name is joined to CLSID_ and also turned into a
// UTF-16 string, so the CLSID constant must be spelled exactly like the class.
#define ZELTDEV_ROW(cls)                                                                                         \
  {&CLSID_##cls, &create<cls>, u## #cls, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, \
   0, 0}

// Both functions below walk this one table, so a class added here is served and also listed as a
// value object.
const tagFactoryData kClassTable[] = {
    ZELTDEV_ROW(CZeltDev_StationaryCfg_Impl),
    ZELTDEV_ROW(CZeltDev_DrvStatistics_Impl),
    ZELTDEV_ROW(CZeltDev_RealTimeClockPrms_Impl),
    ZELTDEV_ROW(CZeltDev_ParamsED_Impl),
};
#undef ZELTDEV_ROW

}  // namespace

std::span<const tagFactoryData> classTable() { return kClassTable; }

void registerValueObjectClasses() {
  for (const tagFactoryData& e : kClassTable) qx::registerValueObjectClass(*e.pClsid);
}

}  // namespace zeltdev
