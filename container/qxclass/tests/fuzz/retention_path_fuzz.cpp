// The object path reader of the settings stream on arbitrary bytes: it reads no more than the
// stream holds, and what it read writes back and reads again the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qx/storage.h"
#include "retention/retention.h"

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
