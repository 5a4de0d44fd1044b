// Reads a damaged module buffer: the input's first bytes choose the reads, the rest are the
// units. Every read must stay inside the buffer, whatever lengths it holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qx/fuzzseeds.h"
#include "qxfwui/basemodule.h"

namespace {

// Eight reads (number, signed number, text, text, skip back, text, number, skip) and a buffer of
// numbers and texts written by the buffer itself.
std::vector<qx::fuzz::Seed> seeds() {
  TBinaryBuffer b;
  b.WriteUInt32(0xDEADBEEF);
  b.WriteInt32(-7);
  b.WriteString(u"Насос 1");
  b.WriteString(u"");
  b.WriteString(u"tail");
  b.WriteUInt32(3);
  const qx::fuzz::Bytes ops = {0, 1, 2, 2, static_cast<uint8_t>(-4 << 2 | 3), 2, 0, 3 << 2 | 3};
  qx::fuzz::Bytes seed = ops;
  const qx::fuzz::Bytes units = qx::fuzz::utf16le(std::u16string_view(b.Data(), b.GetSize()));
  seed.insert(seed.end(), units.begin(), units.end());
  return {{"reads.bin", seed}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t* ops = data;
  const size_t opCount = 8;
  std::vector<char16_t> units((size - opCount) / 2);
  if (!units.empty()) std::memcpy(units.data(), data + opCount, units.size() * 2);
  TBinaryBuffer b;
  if (b.AppendUnits(units.data(), static_cast<uint32_t>(units.size())) != 0) return 0;
  for (size_t round = 0; round < 4; ++round)
    for (size_t i = 0; i < opCount; ++i) {
      uint32_t u = 0;
      int32_t n = 0;
      std::u16string s;
      switch (ops[i] & 3) {
        case 0: b.ReadUInt32(&u); break;
        case 1: b.ReadInt32(&n); break;
        case 2: b.ReadString(s); break;
        case 3: b.Skip(static_cast<int8_t>(ops[i]) >> 2); break;
      }
      if (s.size() > b.GetSize()) __builtin_trap();
    }
  return 0;
}
