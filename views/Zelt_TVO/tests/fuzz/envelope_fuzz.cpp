// The parameter block and the settings envelope read from arbitrary bytes: the first byte picks
// the reader. A block is either refused or gives words that read back to the same bytes; an
// envelope stream either loads (and then its header and version were right) or leaves the
// record's defaults.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data.h"
#include "qx/comptr.h"
#include "qx/fuzzseeds.h"
#include "settings.h"

namespace {

constexpr char kHeader[] = "TrackViewObject(KTR)";

class Record final : public tvo::CStgParams {
 public:
  Record() : CStgParams(u"BodeAttr", 1) {}
  void SetDefaults() override { value = 7; }
  HRESULT Write(IStream* s) override { return s->Write(&value, 4, nullptr); }
  HRESULT Read(IStream* s) override {
    ULONG got = 0;
    uint32_t v = 0;
    if (FAILED(s->Read(&v, 4, &got)) || got != 4) return tvo::TVO_E_STG_READ;
    value = v;
    return S_OK;
  }
  uint32_t value = 7;
};

std::vector<qx::fuzz::Seed> seeds() {
  const qx::fuzz::Bytes block = {0x5A, 0x5A, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x80, 0x3F, 1, 0, 0, 0, 0, 0,
                                 0, 0x40, 0,    0, 0, 0, 0, 0, 0, 0, 0};
  qx::fuzz::Bytes envelope(kHeader, kHeader + 20);
  for (uint8_t b : {1, 0, 0, 0, 42, 0, 0, 0}) envelope.push_back(b);
  return {{"block.bin", qx::fuzz::prefixed(1, block)}, {"envelope.bin", qx::fuzz::prefixed(0, envelope)}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  if (data[0] & 1) {
    uint8_t bytes[tvo::kParameterBlockBytes] = {};
    std::memcpy(bytes, body, n < sizeof bytes ? n : sizeof bytes);
    tvo::TV_ParameterBlock block;
    if (SUCCEEDED(tvo::ParseParameterBlock(bytes, &block))) {
      for (size_t i = 0; i < block.words.size(); ++i)
        if (std::memcmp(&block.words[i], bytes + 6 + 4 * i, 4) != 0) std::abort();
    }
    return 0;
  }
  qx::ComPtr<ILockBytes> lock;
  qx::ComPtr<IStorage> stg;
  if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, lock.put())) ||
      FAILED(StgCreateDocfileOnILockBytes(lock.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                          stg.put())))
    return 0;
  qx::ComPtr<IStream> s;
  if (FAILED(stg->CreateStream(u"BodeAttr", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put())))
    return 0;
  if (n) s->Write(body, static_cast<ULONG>(n), nullptr);
  s.reset();
  Record record;
  record.value = 99;
  const HRESULT hr = record.Load(stg.get());
  if (FAILED(hr) && record.value != 7) std::abort();
  if (SUCCEEDED(hr) && (n < tvo::kEnvelopeBytes + 4 || std::memcmp(body, kHeader, 20) != 0))
    std::abort();
  return 0;
}
