// Opens arbitrary bytes as a heap file and, when the open check accepts them, exercises the
// structures a client reaches from the header: the directory, the root and allocation.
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

// Heap files as the engine writes them: a new one, one with a directory, strings, an array, a
// free block and a grown area, and the same file while still open (the open mark set).
std::vector<qx::fuzz::Seed> seeds() {
  qx::heap::setHeapLogSink([](const std::string&) {});
  char dir[] = "/tmp/heap_seeds_XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  const std::string fresh = std::string(dir) + "/new.tnd", used = std::string(dir) + "/used.tnd";
  std::vector<qx::fuzz::Seed> out;
  {
    qx::heap::HeapFile h;
    if (h.open(qx::toUtf16(fresh), OPEN_ALWAYS, nullptr) != S_OK || h.close() != S_OK) std::abort();
  }
  out.push_back({"new.tnd", qx::fuzz::readFile(fresh)});
  {
    qx::heap::HeapFile h;
    if (h.open(qx::toUtf16(used), OPEN_ALWAYS, nullptr) != S_OK) std::abort();
    h.setHeapId(GUID{0x5EED0001, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
    HEAPENTRY a = h.newEntry(40), b = h.newEntry(200);
    h.writeEntry(&a, 0, 5, "trend");
    h.writeEntry(&b, 0, 9, "waveforms");
    const uint32_t name = h.newString(u"Насос 1");
    const uint32_t values[] = {1, 2, 3, name};
    const uint32_t array = h.newArray(values, 4, 4);
    h.resizeRoot(64);
    h.write(h.getRoot(), 0, 4, &array);
    h.free(h.alloc(300));  // a block in the free queue
    h.resizeEntry(3000, b);  // the area grows past its first 4 KB
    if (h.flush() != S_OK) std::abort();
    out.push_back({"open-mark.tnd", qx::fuzz::readFile(used)});
    if (h.close() != S_OK) std::abort();
  }
  out.push_back({"used.tnd", qx::fuzz::readFile(used)});
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    qx::heap::setHeapLogSink([](const std::string&) {});
    return (qx::fuzz::scratchDir("heap_fuzz") / "f.tnd").string();
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  // The check of a file from elsewhere accepts what the open accepts (an unclean file whose last
  // growth was cut short included), and the open writes nothing to a file it refuses.
  qx::heap::CheckResult c = qx::heap::checkFile(path);
  qx::heap::HeapFile h;
  HRESULT hr = h.open(qx::toUtf16(path), OPEN_EXISTING, nullptr);
  if (size && SUCCEEDED(hr) != SUCCEEDED(c.hr)) __builtin_trap();  // the two checks agree
  if (size && FAILED(hr)) {
    FILE* back = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> now(size + 1);
    const size_t n = back ? std::fread(now.data(), 1, now.size(), back) : 0;
    if (back) std::fclose(back);
    if (n != size || std::memcmp(now.data(), data, size) != 0) __builtin_trap();
  }
  if (SUCCEEDED(hr)) {
    uint32_t n = h.entryCount();
    for (uint32_t i = 0; i < n && i < 64; ++i) {
      HEAPENTRY e{};
      h.readElement(qx::getU32(data + 28), i, &e);
    }
    h.stringData(h.getRoot());
    h.arrayCount(h.getRoot());
    uint32_t a = h.alloc(100);
    h.free(a);
    if (h.checkFreeQueue() != S_OK) __builtin_trap();
    h.close();
  }
  return 0;
}
