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
#include "qx/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    qx::heap::setHeapLogSink([](const std::string&) {});
    return "/tmp/heap_fuzz_" + std::to_string(getpid()) + ".tnd";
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
