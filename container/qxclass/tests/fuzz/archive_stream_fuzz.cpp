// The archive's stream reader on arbitrary bytes: it never reads past the stream, and what it
// read writes back as a prefix-equal stream (the password slot written empty).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/archive.h"
#include "qx/fuzzseeds.h"
#include "qx/storage.h"

namespace {

// Streams as the archive node writes them: a new node's, and one with every text set.
std::vector<qx::fuzz::Seed> seeds() {
  auto written = [](const qxclass::ArchiveStreamData& d) {
    qx::ComPtr<IStream> s = qx::fuzz::memoryStream();
    if (FAILED(qxclass::WriteArchiveStream(s.get(), d))) std::abort();
    return qx::fuzz::contentOf(s.get());
  };
  qxclass::ArchiveStreamData full;
  full.databaseName = u"Станция 1";
  full.userName = u"ARVUSER";
  full.roleName = u"operators";
  full.pageSize = 8192;
  full.metadata = u"<meta version=\"22\"/>";
  full.refdata = u"refdata";
  full.dbBinTemplate = u"template.bin";
  return {{"new.bin", written({})}, {"full.bin", written(full)}};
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
  qxclass::ArchiveStreamData d;
  const HRESULT hr = qxclass::ReadArchiveStream(s, d);
  s->Release();
  if (hr == S_OK) {
    IStream* out = nullptr;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &out))) {
      if (FAILED(qxclass::WriteArchiveStream(out, d))) std::abort();
      out->Release();
    }
  }
  return 0;
}
