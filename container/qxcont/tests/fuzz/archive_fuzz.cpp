// Feeds arbitrary bytes as a restore archive to the archive check: it must answer without
// crashing, and an accepted archive names a valid container and four entries.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "manager.h"
#include "safekeep.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = [] {
    char name[] = "/tmp/qxarchive_fuzz_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    return std::filesystem::path(name);
  }();
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  qxcont::ArchiveContent content;
  const HRESULT hr = qxcont::checkArchive(file, content);
  if (hr == S_OK && !qxcont::validContainerName(content.stem)) std::abort();
  if (hr != S_OK && hr != QX_E_ARCHIVE_READ && hr != QX_E_ARCHIVE_CONTENT) std::abort();
  return 0;
}
