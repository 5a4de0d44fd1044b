// The plain trend file reader on arbitrary bytes (the CRC comparison is skipped in the fuzzing
// build): an open either fails or every section and an interval request over the file's own tag
// numbers answer cleanly, with nothing returned from a failed read.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"

namespace {

using namespace tndfile::fuzz;

uint32_t u32At(const uint8_t* data, size_t size, size_t at) {
  uint32_t v = 0;
  if (at <= size && size - at >= 4) std::memcpy(&v, data + at, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Classes classes;
  qx::fuzz::writeSeedsIfAsked([] {
    return std::vector<qx::fuzz::Seed>{{"records3.tnd", written(3)}, {"empty.tnd", written(0)}};
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memoryFile(data, size);
  tndfile::CTndFileReader r;
  if (SUCCEEDED(r.Open(fd))) {
    for (int section = 0; section <= 4; ++section) {
      qx::ComPtr<IUnknown> out;
      if (FAILED(r.Read(section, nullptr, nullptr, out.put())) && out) __builtin_trap();
    }
    // An interval over all time for the first numbers of the file's own tag list.
    auto tags = make<ITagArray>(CLSID_CTagArray_Impl);
    const uint64_t list = u32At(data, size, 28);
    const uint32_t n = u32At(data, size, static_cast<size_t>(list));
    for (uint32_t i = 0; i < n && i < 8 && list + 4 + 2 * i + 2 <= size; ++i) {
      USHORT t = 0;
      std::memcpy(&t, data + list + 4 + 2 * i, 2);
      tags->Add(&t);
    }
    auto q = make<ITndRequestAbsInterval>(CLSID_CTndRequestAbsInterval_Impl);
    q->SetTags(tags.get());
    q->SetInterval(0, INT64_MAX);
    qx::ComPtr<IUnknown> out;
    if (FAILED(r.Read(5, &IID_ITndRequestAbsInterval, q.get(), out.put())) && out) __builtin_trap();
    r.Close();
  }
  ::close(fd);
  return 0;
}
