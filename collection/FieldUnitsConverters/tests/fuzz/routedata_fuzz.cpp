// Both converters' reading of route data on arbitrary records, counts and blocks. Byte 0 chooses
// the family (bit 0: DRK-2X0), whether check results are given (bit 1) and channel suffixes (bit
// 2); then each record: its bytes (776 or 224, a short last one padded with zeros), then 16-bit
// lengths of its blocks (channel 0, channel 1 and the tacho marks of a DRK-740 record, the samples
// of a DRK-2X0 one). The read either hands out a list of at most one route point per channel, or
// raises (no collector receives the warnings here) and hands out nothing; no object of the
// converter library stays alive.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FieldUnits/dataobjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "converter.h"
#include "core/server.h"  // ZeltDict_DomainObjects' class table
#include "fieldunits.h"
#include "fudo.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/fakes/portdev.h"
#include "qx/fuzzseeds.h"
#include "qx/server.h"
#include "qxfw/unknown.h"
#include "qxplatform.h"

namespace {

constexpr size_t k740 = qx::portdev::kDrk740MeasurementSize;
constexpr size_t k2x0 = qx::portdev::kDrk2x0MeasurementSize;

struct Classes {
  qx::ServerModule domain{zdo::serverClasses(), zdo::serverInfo()};
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::ServerModule routes{zfu::serverClasses(), zfu::serverInfo()};
  Classes() {
    for (qx::ServerModule* m : {&domain, &values, &routes}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> factory;
        m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
        DWORD cookie = 0;
        CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    }
    const auto table = fudo::classTable();
    for (const tagFactoryData& d : table) {
      qx::ComPtr<IUnknown> f;
      if (FAILED(qx::fw::GetClassObject(table.data(), table.size(), *d.pClsid, IID_IUnknown, f.put_void()))) continue;
      DWORD cookie = 0;
      CoRegisterClassObject(*d.pClsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
  }
};

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void append16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
}

std::vector<qx::fuzz::Seed> seeds() {
  // A one-channel DRK-740 record of one block, measured 2010-03-31, with two tacho marks.
  std::vector<uint8_t> r740(k740, 0);
  std::memcpy(r740.data() + 172, "P1", 2);
  put16(r740, 414, 1);
  const uint16_t time[6] = {10, 3, 31, 23, 59, 58};
  for (size_t i = 0; i < 6; ++i) put16(r740, 416 + 2 * i, time[i]);
  put16(r740, 500, 2);
  put16(r740, 512, 1);
  std::vector<uint8_t> one740 = {0x02};
  one740.insert(one740.end(), r740.begin(), r740.end());
  append16(one740, 8192);
  append16(one740, 0);
  append16(one740, 2);
  // A DRK-2X0 record of one block.
  std::vector<uint8_t> r2x0(k2x0, 0);
  put16(r2x0, 96, u'P');
  put16(r2x0, 212, 1);
  put16(r2x0, 200, 0x01CA);
  std::vector<uint8_t> one2x0 = {0x01};
  one2x0.insert(one2x0.end(), r2x0.begin(), r2x0.end());
  append16(one2x0, 8192);
  return {{"drk740-one-record.bin", one740}, {"drk2x0-one-record.bin", one2x0}};
}

uint16_t read16(const uint8_t* data, size_t size, size_t& at) {
  uint16_t v = 0;
  if (at < size) v = data[at];
  if (at + 1 < size) v = static_cast<uint16_t>(v | (data[at + 1] << 8));
  at += 2;
  return v;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20)) return 0;
  const bool family2x0 = data[0] & 1, withChecks = data[0] & 2, suffixes = data[0] & 4;
  const size_t recordSize = family2x0 ? k2x0 : k740;
  auto points740 = qx::fakes::FakeDrk740Measurements::create();
  auto points2x0 = qx::fakes::FakeDrk2x0Measurements::create();
  size_t channels = 0;
  for (size_t at = 1; at < size;) {
    std::vector<uint8_t> record(recordSize, 0);
    std::memcpy(record.data(), data + at, std::min(recordSize, size - at));
    at += recordSize;
    if (family2x0) {
      DRK2X0_MeasurementRec r{};
      std::memcpy(r.bytes, record.data(), recordSize);
      points2x0->addMeasured(r, std::vector<USHORT>(read16(data, size, at)));
      ++channels;
    } else {
      DRK740_MeasurementRec r{};
      std::memcpy(r.bytes, record.data(), recordSize);
      std::vector<std::vector<LONG>> blocks(2);
      for (auto& b : blocks) b.resize(read16(data, size, at));
      points740->addMeasured(r, std::move(blocks), std::vector<ULONG>(read16(data, size, at)));
      channels += 2;
    }
  }
  const LONG before = qx::fw::ModuleObjectCount();
  {
    TUnknown* obj = nullptr;
    const HRESULT made = family2x0 ? fuconv::CreateDRK2x0Converter(nullptr, &obj)
                                   : fuconv::CreateDRK740Converter(nullptr, &obj);
    if (FAILED(made) || !obj) __builtin_trap();
    auto* converter = static_cast<fuconv::TQXPLPortableDev_Converter*>(obj);
    qx::ComPtr<IQXPLPortableCheckResults> checks;
    if (withChecks &&
        FAILED(CoCreateInstance(CLSID_QXPLPortableCheckResults, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IQXPLPortableCheckResults, checks.put_void())))
      __builtin_trap();
    IUnknown* source = family2x0 ? static_cast<IUnknown*>(static_cast<IDRK2X0_RouteDataPoints*>(points2x0.get()))
                                 : static_cast<IUnknown*>(static_cast<IDRK740_RouteDataPoints*>(points740.get()));
    qx::ComPtr<IUnknown> list;
    try {
      if (converter->ConvertRouteData(source, list.put(), checks.get(), suffixes ? 1 : 0) != S_OK || !list)
        __builtin_trap();
      qx::ComPtr<IZeltCommon_ObjectRefArray> points;
      if (FAILED(list->QueryInterface(IID_IZeltCommon_ObjectRefArray, points.put_void()))) __builtin_trap();
      if (points->GetCount() > channels) __builtin_trap();
    } catch (const fuconv::EvData&) {
      if (list) __builtin_trap();
    }
    obj->NondelegatingRelease();
  }
  if (qx::fw::ModuleObjectCount() != before) __builtin_trap();
  return 0;
}
