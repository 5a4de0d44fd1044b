// The DRK-740 converter's reading of a device's information on arbitrary bytes: the first 64 bytes
// are the start of the device record (the rest of it zero), every following 86 bytes one route
// table entry (a short last one padded with zeros). The read either succeeds with one route
// value object per entry and at most that many route numbers in use, or fails and hands out
// nothing; no object of the converter library stays alive.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FieldUnits/routes.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "converter.h"
#include "fieldunits.h"
#include "objects.h"  // ZeltValueObjects' class table
#include "qx/fakes/portdev.h"
#include "qx/fuzzseeds.h"
#include "qx/server.h"
#include "qxfw/unknown.h"
#include "qxplatform.h"

namespace {

constexpr size_t kRecordPart = 64;
constexpr size_t kEntry = qx::portdev::kDrk740RouteEntrySize;

struct Classes {
  qx::ServerModule values{zvo::serverClasses(), zvo::serverInfo()};
  qx::ServerModule routes{zfu::serverClasses(), zfu::serverInfo()};
  Classes() {
    for (qx::ServerModule* m : {&values, &routes}) {
      for (const qx::ServerClass& c : m->classes()) {
        qx::ComPtr<IUnknown> factory;
        m->getClassObject(*c.clsid, IID_IUnknown, factory.put_void());
        DWORD cookie = 0;
        CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
    }
  }
};

std::vector<uint8_t> entry(int16_t index, const char* name, const char* label) {
  std::vector<uint8_t> e(kEntry, 0);
  e[0] = static_cast<uint8_t>(index), e[1] = static_cast<uint8_t>(static_cast<uint16_t>(index) >> 8);
  std::memcpy(e.data() + 2, name, std::min<size_t>(std::strlen(name), 40));
  std::memcpy(e.data() + 42, label, std::min<size_t>(std::strlen(label), 40));
  e[82] = 3;
  return e;
}

std::vector<qx::fuzz::Seed> seeds() {
  std::vector<uint8_t> record(kRecordPart, 0);
  std::memcpy(record.data(), "DRK-740", 7);
  record[56] = 0x39, record[57] = 0x30, record[60] = 3, record[62] = 7;
  std::vector<uint8_t> table = record;
  for (const auto& e : {entry(0, "Route 1", "@QX#H1234ABCD-EF01-2345-6789-ABCDEF012345"),
                        entry(1, "\xCD\xE0\xF1\xEE\xF1", "@QX#HR1234ABCD-EF01-2345-6789-ABCDEF01234"),
                        entry(-1, "OUT OF ROUTE", "")})
    table.insert(table.end(), e.begin(), e.end());
  return {{"empty-table.bin", record}, {"three-routes.bin", table}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size > (1u << 20)) return 0;
  auto device = qx::fakes::FakeDrk740DeviceData::create();
  std::memcpy(device->header().data(), data, std::min(size, kRecordPart));
  const size_t entries = size > kRecordPart ? (size - kRecordPart + kEntry - 1) / kEntry : 0;
  for (size_t i = 0; i < entries; ++i) {
    DRK740_RouteEntryRec e{};
    const size_t at = kRecordPart + i * kEntry;
    std::memcpy(e.bytes, data + at, std::min(kEntry, size - at));
    device->Add(e);
  }
  const LONG before = qx::fw::ModuleObjectCount();
  {
    TUnknown* obj = nullptr;
    if (FAILED(fuconv::CreateDRK740Converter(nullptr, &obj)) || !obj) __builtin_trap();
    auto* converter = static_cast<fuconv::TQXPLPortableDevDRK740_Converter*>(obj);
    qx::ComPtr<IUnknown> info;
    const HRESULT hr = converter->ConvertDeviceInfo(static_cast<IDRK740_DeviceData*>(device.get()), info.put());
    if (FAILED(hr) != !info) __builtin_trap();
    if (info) {
      qx::ComPtr<IZeltCommon_ObjectRefArray> list;
      if (FAILED(info->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void()))) __builtin_trap();
      if (list->GetCount() != entries) __builtin_trap();
      if (converter->RouteNumbersInUse().size() > entries) __builtin_trap();
    }
    obj->NondelegatingRelease();
  }
  if (qx::fw::ModuleObjectCount() != before) __builtin_trap();
  return 0;
}
