// Text settings writer and reader on documents of 1 MB and 10 MB (size = characters, which is the
// file size of an ASCII text). Linear cost shows as the same MB/s at both sizes; the reader's
// goal is at least 50 MB/s. "LookupAll" looks up every name once after loading.
#include <benchmark/benchmark.h>

#include <string>

#include "textset/textset.h"

using namespace qx::textset;

namespace {
std::u16string name(size_t i) {
  std::string s = "Value_" + std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

// Fills a writer with a mixed document of about `chars` characters: sections, every value kind
// and small nested blocks.
size_t fill(Writer& w, size_t chars) {
  size_t i = 0;
  std::u16string str = u"some text with \"quotes\" and C:\\paths";
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  GUID g = {0x8753BFD4, 0x3057, 0x11D3, {0xAD, 0x04, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};
  Writer inner;
  uint32_t one = 1;
  inner.addValue(kKindInt, u"a", 4, &one, nullptr);
  inner.addValue(kKindString, u"b", (str.size() + 1) * 2, str.c_str(), nullptr);
  std::u16string innerText = inner.text();
  size_t written = 0;
  while (written < chars) {
    std::u16string n = name(i);
    uint32_t v = static_cast<uint32_t>(i * 2654435761u);
    float f = static_cast<float>(i) * 0.25f;
    switch (i % 8) {
      case 0: w.addValue(kKindSection, n.c_str(), 0, nullptr, nullptr); break;
      case 1: w.addValue(kKindDword, n.c_str(), 4, &v, nullptr); break;
      case 2: w.addValue(kKindInt, n.c_str(), 4, &v, nullptr); break;
      case 3: w.addValue(kKindFloat, n.c_str(), 4, &f, nullptr); break;
      case 4: w.addValue(kKindString, n.c_str(), (str.size() + 1) * 2, str.c_str(), nullptr); break;
      case 5: w.addValue(kKindHex, n.c_str(), sizeof bytes, bytes, nullptr); break;
      case 6: w.addValue(kKindGuid, n.c_str(), 16, &g, nullptr); break;
      case 7: w.addBlockText(n.c_str(), innerText); break;
    }
    written += n.size() + 34;  // the average line is about that much longer than its name
    ++i;
  }
  return i;
}

const std::u16string& document(size_t chars) {
  static std::u16string small, large;
  std::u16string& d = chars < 5'000'000 ? small : large;
  if (d.empty()) {
    Writer w;
    fill(w, chars);
    d = w.text();
  }
  return d;
}

void BM_Encode(benchmark::State& state) {
  const size_t chars = static_cast<size_t>(state.range(0));
  size_t produced = 0;
  for (auto _ : state) {
    Writer w;
    fill(w, chars);
    std::u16string t = w.text();
    produced = t.size();
    benchmark::DoNotOptimize(t.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * produced));
  state.counters["chars"] = static_cast<double>(produced);
}

void BM_Decode(benchmark::State& state) {
  const std::u16string& doc = document(static_cast<size_t>(state.range(0)));
  Reader r;
  for (auto _ : state) {
    r.setText(doc);
    benchmark::DoNotOptimize(r.count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["items"] = static_cast<double>(r.count());
}

void BM_DecodeAndLookupAll(benchmark::State& state) {
  const std::u16string& doc = document(static_cast<size_t>(state.range(0)));
  Reader r;
  for (auto _ : state) {
    r.setText(doc);
    size_t found = 0;
    for (size_t i = 0; i < r.count(); ++i) found += r.find(r.item(i).name) != kNotFound;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_DecodeSections(benchmark::State& state) {
  const std::u16string& doc = document(static_cast<size_t>(state.range(0)));
  Reader r;
  for (auto _ : state) {
    size_t pos = 0, items = 0;
    do {
      pos = r.setTextSections(doc, 64, pos);
      items += r.count();
    } while (pos != 0);
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
}  // namespace

BENCHMARK(BM_Encode)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndLookupAll)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSections)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
