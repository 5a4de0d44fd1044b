// Every settings record and picture attribute stream of the orbit view read from arbitrary bytes:
// the first byte picks the record (wave, user, axes, pane, lines, hand labels), the rest is its
// stream. A read either fails, leaving the record's defaults after Load, or gives a record whose
// own stream reads back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "qx/fuzzseeds.h"
#include "settings.h"

namespace {

using namespace ovo;
constexpr int kKinds = 6;

std::unique_ptr<qx::chart::CStgParams> makeRecord(uint8_t kind) {
  switch (kind % kKinds) {
    case 0:
      return std::make_unique<COV_WaveAttr>();
    case 1:
      return std::make_unique<COV_UserAttr>();
    case 2:
      return std::make_unique<COV_AxeAttr>();
    case 3:
      return std::make_unique<COV_PaneAttr>();
    case 4:
      return std::make_unique<COV_LineAttr>();
    default:
      return std::make_unique<COV_LabelAttr>();
  }
}

qx::fuzz::Bytes written(qx::chart::CStgParams& r) {
  qx::ComPtr<IStream> s = qx::fuzz::memoryStream();
  if (FAILED(r.Write(s.get()))) std::abort();
  return qx::fuzz::contentOf(s.get());
}

std::vector<qx::fuzz::Seed> seeds() {
  std::vector<qx::fuzz::Seed> out;
  const char* names[kKinds] = {"wave", "user", "axe", "pane", "line", "handlabel"};
  for (uint8_t k = 0; k < kKinds; ++k) {
    std::unique_ptr<qx::chart::CStgParams> r = makeRecord(k);
    if (auto* w = dynamic_cast<COV_WaveAttr*>(r.get()))
      w->Filters() = {{GUID{1, 2, 3, {4}}, true, 10, 500, "Band", true}, {GUID{5, 0, 0, {0}}, false, 1, 2, "", false}};
    out.push_back({std::string(names[k]) + ".bin", qx::fuzz::prefixed(k, written(*r))});
  }
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t kind = data[0];
  std::unique_ptr<qx::chart::CStgParams> r = makeRecord(kind);
  qx::ComPtr<IStream> s = qx::fuzz::memoryStream();
  if (size > 1 && FAILED(s->Write(data + 1, static_cast<ULONG>(size - 1), nullptr))) std::abort();
  s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (FAILED(r->Read(s.get()))) return 0;
  const qx::fuzz::Bytes once = written(*r);
  std::unique_ptr<qx::chart::CStgParams> again = makeRecord(kind);
  qx::ComPtr<IStream> s2 = qx::fuzz::memoryStream();
  if (FAILED(s2->Write(once.data(), static_cast<ULONG>(once.size()), nullptr))) std::abort();
  s2->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (FAILED(again->Read(s2.get()))) std::abort();
  if (written(*again) != once) std::abort();
  return 0;
}
