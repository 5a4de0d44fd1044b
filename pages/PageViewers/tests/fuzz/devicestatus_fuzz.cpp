// The texts a portable collector's page shows. The first byte picks what the rest is: 0, a PCX-45
// status record; 1, a PCX-25 status record (any device name, with or without a zero; any clock);
// 2, a machine path (UTF-8); 3, a device error (a model byte, the code and the result, 32 bits
// each). Shorter records are filled with zeros. A machine path splits into the path above its
// last backslash and a name without one, which join again to the path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "devices.h"
#include "qx/bytes.h"
#include "qx/fuzzseeds.h"

namespace {

enum Form : uint8_t { kPcx45 = 0, kPcx25 = 1, kPath = 2, kError = 3, kForms = 4 };

template <class T>
qx::fuzz::Bytes bytesOf(const T& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  return qx::fuzz::Bytes(p, p + sizeof record);
}

qx::fuzz::Bytes errorOf(uint8_t model, uint32_t code, uint32_t hr) {
  qx::fuzz::Bytes b(9);
  b[0] = model;
  qx::putU32(b.data() + 1, code);
  qx::putU32(b.data() + 5, hr);
  return b;
}

// Status records of each collector kind as the device templates hold them (a valid clock, a
// clock past the last valid time, a named device in the device code page, a name filling its
// field without a zero, no name), machine paths with and without backslashes, and device errors
// inside, at the ends of and past each model's table.
std::vector<qx::fuzz::Seed> seeds() {
  using qx::fuzz::prefixed;
  const FILETIME clock{0xD53E8000, 0x01D9C1A0};  // a day in 2023
  const FILETIME beyond{0, 0x80000000};          // past the last time a clock can show
  std::vector<qx::fuzz::Seed> out;
  out.push_back({"pcx45.bin", prefixed(kPcx45, bytesOf(PCX45STATUSREC_tag{0x0101, 0x0203, 4512, 65536, clock}))});
  out.push_back({"pcx45-full.bin", prefixed(kPcx45, bytesOf(PCX45STATUSREC_tag{-1, -1, -1, 0xFFFFFFFF, beyond}))});
  PCX25STATUSREC_tag s25{};
  std::memcpy(s25.DeviceName, "PCX-25 Cex 3", 12);
  s25.Version = 0x0105;
  s25.SerialNumber = 2517;
  s25.FreeMemoryFactor1 = 16;
  s25.FreeMemoryFactor2 = 64;
  s25.PointCount = 120;
  s25.MeasuredPointCount = 37;
  s25.DeviceValue = 12.5f;
  s25.DeviceTime = clock;
  out.push_back({"pcx25.bin", prefixed(kPcx25, bytesOf(s25))});
  const char cyrillic[] = "\xCD\xE0\xF1\xEE\xF1 \x98";  // "Насос " and a byte the code page leaves undefined
  std::memset(s25.DeviceName, 0, sizeof s25.DeviceName);
  std::memcpy(s25.DeviceName, cyrillic, sizeof cyrillic - 1);
  s25.FreeMemoryFactor1 = 0x7FFFFFFF;
  s25.FreeMemoryFactor2 = -2;
  s25.DeviceTime = beyond;
  out.push_back({"pcx25-cyrillic.bin", prefixed(kPcx25, bytesOf(s25))});
  std::memset(s25.DeviceName, 'N', sizeof s25.DeviceName);
  out.push_back({"pcx25-full-name.bin", prefixed(kPcx25, bytesOf(s25))});
  std::memset(s25.DeviceName, 0, sizeof s25.DeviceName);
  out.push_back({"pcx25-no-name.bin", prefixed(kPcx25, bytesOf(s25))});
  out.push_back({"path.txt", prefixed(kPath, qx::fuzz::bytesOf("\\\\<plants>\\Works\\Насос 1"))});
  out.push_back({"path-name-only.txt", prefixed(kPath, qx::fuzz::bytesOf("Насос 1"))});
  out.push_back({"path-trailing.txt", prefixed(kPath, qx::fuzz::bytesOf("Works\\"))});
  const struct {
    const char* name;
    uint8_t model;
    uint32_t code;
  } errors[] = {{"error45-first", 0, 1}, {"error45-last", 0, 20}, {"error45-past", 0, 21}, {"error25-last", 1, 14},
                {"error25-past", 1, 15}, {"error-none", 1, 0},     {"error-negative", 0, 0xFFFFFFFF}};
  for (const auto& e : errors) out.push_back({std::string(e.name) + ".bin", prefixed(kError, errorOf(e.model, e.code, 0x80004005))});
  return out;
}

template <class T>
T recordOf(const uint8_t* data, size_t size) {
  T r{};
  std::memcpy(&r, data, size < sizeof r ? size : sizeof r);
  return r;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint8_t form = data[0] % kForms;
  ++data;
  --size;
  switch (form) {
    case kPcx45:
      (void)pageviewers::Pcx45StatusText(recordOf<PCX45STATUSREC_tag>(data, size));
      break;
    case kPcx25: {
      const PCX25STATUSREC_tag s = recordOf<PCX25STATUSREC_tag>(data, size);
      const pageviewers::Pcx25StatusTexts t = pageviewers::Pcx25StatusText(s);
      if (t.points != QString::number(s.PointCount) || t.measuredPoints != QString::number(s.MeasuredPointCount))
        std::abort();
      break;
    }
    case kPath: {
      const QString path = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
      const auto [above, own] = pageviewers::SplitMachinePath(path);
      if (own.contains(u'\\')) std::abort();
      if (path.contains(u'\\') ? above + u'\\' + own != path : (!above.isEmpty() || own != path)) std::abort();
      break;
    }
    default: {
      uint8_t b[9] = {};
      std::memcpy(b, data, size < sizeof b ? size : sizeof b);
      const auto model = b[0] & 1 ? pageviewers::DeviceModel::Pcx25 : pageviewers::DeviceModel::Pcx45;
      (void)pageviewers::DeviceErrorText(model, static_cast<LONG>(qx::getU32(b + 1)), static_cast<HRESULT>(qx::getU32(b + 5)));
      break;
    }
  }
  return 0;
}
