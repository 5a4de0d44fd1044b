// The object path reader of the settings stream on arbitrary bytes: it reads no more than the
// stream holds, and what it read writes back and reads again the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qx/fuzzseeds.h"
#include "qx/storage.h"
#include "retention/retention.h"

namespace {

// Paths as the settings stream holds them: an object's full path, and the empty one.
std::vector<qx::fuzz::Seed> seeds() {
  std::vector<qx::fuzz::Seed> out;
  for (const auto& [name, path] : {std::pair{"path.bin", u"\\\\<plants>\\Works\\Насос 1"}, {"empty.bin", u""}}) {
    qx::ComPtr<IStream> s = qx::fuzz::memoryStream();
    if (FAILED(qxclass::WriteRetentionPath(s.get(), path))) std::abort();
    out.push_back({name, qx::fuzz::contentOf(s.get())});
  }
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IStream* s = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &s))) return 0;
  ULONG done = 0;
  if (size) s->Write(data, static_cast<ULONG>(size), &done);
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  const std::u16string path = qxclass::ReadRetentionPath(s);
  s->Release();
  if (path.size() * sizeof(char16_t) > size) std::abort();
  IStream* out = nullptr;
  if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &out))) {
    if (FAILED(qxclass::WriteRetentionPath(out, path))) std::abort();
    out->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (qxclass::ReadRetentionPath(out) != path) std::abort();
    out->Release();
  }
  return 0;
}
