// The daily archive decoder on arbitrary bytes. The first byte picks the reader: 0 the packed
// value reader (N in the next four bytes, the buffer after them), 1 the archive file itself (the
// layout interpreter with the definitions it carries), anything else the ZIP archive. A decoding
// either succeeds or fails with a decoder number and leaves no machine data.
#include <cstdint>
#include <vector>

#include "acmfdecoder.h"
#include "acmfwriter.h"
#include "qx/bytes.h"
#include "qx/fuzzseeds.h"

namespace {

using ac24::test::Bytes;

ac24::test::AcmfWriter sampleWriter() {
  ac24::test::AcmfWriter w;
  w.machine = {1, 2, 3, 4, 5, "Company", "Plant", "Shop", "Model", "Machine"};
  ac24::test::TagRecord t;
  t.id = 5;
  t.name = "Bearing";
  t.unitType = 201;
  t.unitName = "mm/s";
  t.maxInteger = 1000;
  t.maxFloat = 50;
  w.tags = {t};
  const SYSTEMTIME t0 = ac24::test::systemTime(2024, 5, 17, 8);
  w.blocks = {{5, ac24::test::evenlySpacedBlock(t0, 1000, 6, ac24::test::packValues({1, 300, -2, 70000, 70001, 5}))},
              {5, ac24::test::explicitBlock(t0, {6000, 7000}, {9, 10})}};
  w.families = {{1, "Family", {5}}};
  return w;
}

std::vector<qx::fuzz::Seed> seeds() {
  const ac24::test::AcmfWriter w = sampleWriter();
  ac24::test::AcmfWriter single = w;
  single.singleByteScheme = true;
  Bytes packed = ac24::test::packBlocks({{4, {5, 3, -2}}, {21, {-1, 1048575}}});
  Bytes n(4);
  qx::putU32(n.data(), 5);
  n.insert(n.end(), packed.begin(), packed.end());
  return {{"packed.bin", qx::fuzz::prefixed(0, n)},
          {"file.bin", qx::fuzz::prefixed(1, w.file())},
          {"file_single_byte_scheme.bin", qx::fuzz::prefixed(1, single.file())},
          {"zip.bin", qx::fuzz::prefixed(2, ac24::test::zipOf(w.file()))},
          {"zip_stored.bin", qx::fuzz::prefixed(2, ac24::test::zipOf(w.file(), false))}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] == 0) {
    if (rest.size() < 4) return 0;
    std::vector<int64_t> values;
    const DWORD r = ac24::unpackValues(rest.subspan(4), qx::getU32(rest.data()), values);
    if (r ? !values.empty() : values.size() != qx::getU32(rest.data())) __builtin_trap();
    return 0;
  }
  ac24::CACMFDecoderTT decoder;
  ac24::CAC24MMachineData d;
  const DWORD r = data[0] == 1 ? decoder.DecodeFile(rest, d, 1251) : decoder.Decode(rest, d);
  if (r && ((r & 0xFFFF0000u) != 0x20000u || !d.m_TagsInfos.empty() || !d.m_FamiliesInfos.empty() ||
            !d.m_mTagsTimedValues.empty() || d.m_bBaseTimeWasSet))
    __builtin_trap();
  return 0;
}
