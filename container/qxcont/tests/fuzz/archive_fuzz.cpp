// Feeds arbitrary bytes as a restore archive to the archive check: it must answer without
// crashing, and an accepted archive names a valid container and four entries.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <zlib.h>

#include "manager.h"
#include "qx/fuzzseeds.h"
#include "safekeep.h"

namespace {

using qx::fuzz::Bytes;

// The same entries as a zip64 archive, as a writer makes one for entries of 4 GiB and more: the
// sizes and offsets in the zip64 extra fields, the directory found through the zip64 end record
// and its locator. Stored, not deflated: the check reads names and sizes only.
Bytes zip64Of(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto put = [](Bytes& s, std::initializer_list<std::pair<uint64_t, int>> fields) {
    for (const auto& f : fields)
      for (int i = 0; i < f.second; ++i) s.push_back(static_cast<uint8_t>(f.first >> (8 * i) & 0xFF));
  };
  constexpr uint64_t ones = 0xFFFFFFFF, v45 = 45;
  Bytes out, dir;
  for (const auto& [name, data] : entries) {
    const uint64_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    const uint64_t offset = out.size(), size = data.size(), n = name.size();
    put(out, {{0x04034b50, 4}, {v45, 2}, {0, 2}, {0, 2}, {0, 4}, {crc, 4}, {ones, 4}, {ones, 4}, {n, 2}, {20, 2}});
    out.insert(out.end(), name.begin(), name.end());
    put(out, {{1, 2}, {16, 2}, {size, 8}, {size, 8}});
    out.insert(out.end(), data.begin(), data.end());
    put(dir, {{0x02014b50, 4}, {v45, 2}, {v45, 2}, {0, 2}, {0, 2}, {0, 4}, {crc, 4}, {ones, 4}, {ones, 4}, {n, 2},
              {28, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 4}, {ones, 4}});
    dir.insert(dir.end(), name.begin(), name.end());
    put(dir, {{1, 2}, {24, 2}, {size, 8}, {size, 8}, {offset, 8}});
  }
  const uint64_t dirAt = out.size(), end64At = dirAt + dir.size(), n = entries.size();
  out.insert(out.end(), dir.begin(), dir.end());
  put(out, {{0x06064b50, 4}, {44, 8}, {v45, 2}, {v45, 2}, {0, 4}, {0, 4}, {n, 8}, {n, 8}, {dir.size(), 8}, {dirAt, 8}});
  put(out, {{0x07064b50, 4}, {0, 4}, {end64At, 8}, {1, 4}});
  put(out, {{0x06054b50, 4}, {0xFFFF, 2}, {0xFFFF, 2}, {0xFFFF, 2}, {0xFFFF, 2}, {ones, 4}, {ones, 4}, {0, 2}});
  return out;
}

// Backup archives as the backup writes them (two stems, one of them Cyrillic), and one in zip64
// form.
std::vector<qx::fuzz::Seed> seeds() {
  char dir[] = "/tmp/archive_seeds_XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  const std::filesystem::path d(dir);
  const DWORD version[3] = {3, 2, 53}, compatible[3] = {3, 2, 0};
  const std::string ini = qxcont::versionSection(version, compatible, 1049, 1);
  const std::string cfg(300, 'c'), tnd = "trend heap " + std::string(200, 't'), backup(100, 'b');
  for (const auto& [name, bytes] : {std::pair{"c.cfg", cfg}, {"t.tnd", tnd}, {"b.backup", backup}}) {
    FILE* f = std::fopen((d / name).c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::vector<qx::fuzz::Seed> out;
  for (const auto& [file, stem] : {std::pair{"plant.zip", "Plant 1"}, {"cyrillic.zip", "Станция"}}) {
    if (qxcont::writeBackupArchive(d / file, stem, ini, d / "c.cfg", d / "t.tnd", d / "b.backup", {}) != S_OK)
      std::abort();
    out.push_back({file, qx::fuzz::readFile(d / file)});
  }
  out.push_back({"zip64.zip", zip64Of({{"Plant.ini", ini}, {"Plant.cfg", cfg}, {"Plant.tnd", tnd},
                                        {"Plant.backup", backup}})});
  std::filesystem::remove_all(d);
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = qx::fuzz::scratchDir("qxarchive_fuzz") / "f.zip";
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
