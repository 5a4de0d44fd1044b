// The readers of the monitors' data blocks. The first byte picks the reader:
// - 0: the item assembler fed a sequence of blocks, each as a length byte, a flag byte (bit 0
//   first, bit 1 last) and that many bytes: the item never exceeds its capacity nor 300000 bytes;
// - 1, 2: the DRK-410 and DRK-411 configuration decoders fed the rest as one block: they read
//   and write inside the block and the record, and a record they accept counts at most 16 channels
//   and 3 tachos;
// - 3: the ParamsED decoder fed the rest as one block: accepted blocks are at least 100 bytes and
//   give a mask of 16 bits.
#include <cstdint>
#include <cstring>
#include <vector>

#include "drv41x.h"
#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "surveygatherob.h"

namespace {

using Bytes = std::vector<uint8_t>;

void assemble(const uint8_t* p, size_t n) {
  drv41x::ItemAssembler a;
  uint32_t total = 0;
  while (n >= 2) {
    const size_t len = std::min<size_t>(p[0], n - 2);
    const bool first = p[1] & 1, last = p[1] & 2;
    if (first && len >= 4) std::memcpy(&total, p + 2, 4);
    const HRESULT hr = a.add({p + 2, len}, first, last);
    if (hr != S_OK && hr != E_FAIL && hr != ZELTDEV_E_ITEM_TOO_LARGE) __builtin_trap();
    if (hr == ZELTDEV_E_ITEM_TOO_LARGE && total <= drv41x::kMaxItemSize) __builtin_trap();
    if (a.data().size() > drv41x::kMaxItemSize) __builtin_trap();
    p += 2 + len;
    n -= 2 + len;
  }
}

uint32_t word(const Bytes& r, size_t at) {
  uint32_t v;
  std::memcpy(&v, r.data() + at, 4);
  return v;
}

void configuration(const drv41x::Model& model, const uint8_t* p, size_t n) {
  Bytes block(p, p + n);  // exactly the input: nothing beyond it is readable
  Bytes rec(ZELTDEV_STATIONARY_CFG_SIZE);
  const HRESULT hr = drv41x::decodeConfiguration(model, block, rec.data());
  if (hr != S_OK && hr != E_INVALIDARG && hr != ZELTDEV_E_WRONG_MODEL) __builtin_trap();
  if (hr == S_OK && (word(rec, 68) > 16 || word(rec, 29716) > 3)) __builtin_trap();
}

void paramsEd(const uint8_t* p, size_t n) {
  Bytes block(p, p + n);
  surveygatherob::ParamsEDValues v;
  const HRESULT hr = surveygatherob::decodeParamsED(block, &v);
  if (hr == S_OK && (n < 100 || v.inoperative > 0xFFFF)) __builtin_trap();
}

Bytes withPick(uint8_t pick, const Bytes& b) {
  Bytes out{pick};
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes configurationBlock(const char* model, size_t size) {
  Bytes b(size, 0);
  const uint32_t magic = 0x464E4F43;
  std::memcpy(b.data(), &magic, 4);
  std::memcpy(b.data() + 4, model, std::strlen(model) + 1);
  b[22] = 2;
  b[28] = 0x05;
  b[30] = 0x07;
  b[34] = 0xE8, b[35] = 0x03;
  b[36] = 1;
  for (size_t j = 0; j < 16; ++j) b[80 + 20 * j] = b[148 + 36 * j] = static_cast<uint8_t>(j % 6);
  return b;
}

std::vector<qx::fuzz::Seed> seeds() {
  Bytes item{6, 1, 9, 0, 0, 0, 0, 0, 3, 2, 1, 2, 3};
  Bytes paramsed(100, 0);
  paramsed[0] = 0x29, paramsed[1] = 0x02, paramsed[2] = 0x24, paramsed[4] = 0x58, paramsed[28] = 1;
  return {
      {"item.bin", withPick(0, item)},
      {"cfg410.bin", withPick(1, configurationBlock("DRK-410", 1668))},
      {"cfg411.bin", withPick(2, configurationBlock("DRK-411", 2372))},
      {"paramsed.bin", withPick(3, paramsed)},
  };
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  switch (data[0]) {
    case 0: assemble(data + 1, size - 1); break;
    case 1: configuration(drv41x::kDrk410, data + 1, size - 1); break;
    case 2: configuration(drv41x::kDrk411, data + 1, size - 1); break;
    case 3: paramsEd(data + 1, size - 1); break;
    default: break;
  }
  return 0;
}
