// Opens a heap file left open by a killed process with arbitrary records as its journal. The
// journal's header is made to belong to the file (magic, version, tag, CRC), so that its records
// are read, in this run of the system (undo) or an earlier one (pages): whatever they hold, the
// open brings the file back or refuses it, reads and writes nothing outside the file and the
// journal, and a file it accepts passes the heap's check.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "heap/heapengine.h"
#include "qx/bytes.h"
#include "qx/fileapi.h"
#include "qx/fuzzseeds.h"
#include "qx/text.h"

namespace {

uint32_t crc32Of(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

void writeFile(const std::string& path, const uint8_t* p, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (n) std::fwrite(p, 1, n, f);
  std::fclose(f);
}

constexpr uint32_t kTag = 0x5EED7A65;

// A heap with entries, blocks freed between them and a file grown several times; marked open.
std::vector<uint8_t> makeImage(const std::string& path) {
  std::remove(path.c_str());
  std::vector<uint8_t> out;
  {
    qx::heap::HeapFile h;
    if (FAILED(h.open(qx::toUtf16(path), OPEN_ALWAYS, nullptr))) return out;
    std::vector<uint32_t> blocks;
    for (uint32_t i = 0; i < 200; ++i) {
      HEAPENTRY e = h.newEntry(16 + i * 7);
      h.writeEntry(&e, 0, 4, &i);
      blocks.push_back(h.alloc(40 + i % 90));
      if (i % 3 == 0) h.free(blocks[i / 2]);
    }
    h.close();
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  out.resize(1 << 20);
  out.resize(std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
  if (out.size() > 64) qx::putU32(out.data() + 24, kTag);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    qx::heap::setHeapLogSink([](const std::string&) {});
    return (qx::fuzz::scratchDir("heapjournal_fuzz") / "f.tnd").string();
  }();
  static const std::vector<uint8_t> image = makeImage(path);
  // Input: a flags byte, three words for the header's end, change start and heap size, then the
  // records from offset 4096. Flag 1: written in an earlier run of the system; flag 2: the three
  // words as they are, else made to fit the records and the file.
  if (image.size() <= 64 || size < 13) return 0;
  writeFile(path, image.data(), image.size());
  const uint8_t flags = data[0];
  const uint32_t records = static_cast<uint32_t>(size - 13);
  const uint32_t heap = static_cast<uint32_t>(image.size() - 32);
  uint32_t end = qx::getU32(data + 1), start = qx::getU32(data + 5), heapSize = qx::getU32(data + 9);
  if (!(flags & 2)) {
    end = 4096 + records;
    start = start % 3 == 0 ? 0 : 4096 + (records ? start % records : 0) / 4 * 4;
    heapSize = heap - heapSize % (heap / 2) / 4 * 4;
  }
  std::vector<uint8_t> journal(4096, 0);
  journal.insert(journal.end(), data + 13, data + size);
  qx::putU32(journal.data(), 0x4A485851);
  qx::putU32(journal.data() + 4, 1);
  qx::putU32(journal.data() + 8, kTag);
  qx::putU32(journal.data() + 12, qx::getU32(data + 5));  // the salt records may carry
  std::memcpy(journal.data() + 16, qx::heap::bootIdentity().data(), 16);
  if (flags & 1) journal[16] ^= 0xFF;
  qx::putU32(journal.data() + 32, heapSize);
  qx::putU32(journal.data() + 36, crc32Of(journal.data(), 36));
  qx::putU32(journal.data() + 40, end);
  qx::putU32(journal.data() + 44, start);
  qx::putU32(journal.data() + 48, heapSize);
  writeFile(path + qx::heap::kJournalSuffix, journal.data(), journal.size());

  qx::heap::HeapFile h;
  if (SUCCEEDED(h.open(qx::toUtf16(path), OPEN_EXISTING, nullptr))) {
    if (h.checkFreeQueue() != S_OK) __builtin_trap();
    uint32_t a = h.alloc(100);
    h.free(a);
    h.close();
  }
  std::remove((path + qx::heap::kJournalSuffix).c_str());
  return 0;
}
