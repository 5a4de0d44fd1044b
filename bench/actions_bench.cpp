// Reading the action configuration and a menu structure: from the texts (the text decoder) and
// from the module's binary buffer (what the cache file holds). The buffer is what a start with
// unchanged files reads, so it must beat the texts clearly: "text/buffer" >= 5 on 1,000 actions
// and a 1,000-node structure, both measured in the same run; both grow linearly (1,000 and
// 10,000). The ratio line goes to stderr.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "actionlist.h"
#include "qx/com.h"

namespace {

struct ActionTexts {
  std::string config;
  std::string structure;
  std::u16string units;  // the buffer both texts give
};

bool RegisterTextCoder() {
  static const bool done = [] {
    char templ[] = "/tmp/qxactions-bench-XXXXXX";
    if (!mkdtemp(templ)) return false;
    setenv("QX_HOME", templ, 1);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::error_code ec;
    const auto build = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    void* h = qx::loadComponentLibrary((build / "lib" / "qx" / "qxutilcls.so").string());
    auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
    return reg && SUCCEEDED(reg());
  }();
  return done;
}

// n actions; a main menu of n / 10 entries with nine sub-entries each (n nodes).
const ActionTexts& TextsFor(int n) {
  static std::map<int, ActionTexts> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  ActionTexts& t = cache[n];
  TListsConfig source;
  for (int i = 0; i < n; ++i) {
    ActionStruct a;
    a.Caption = 1000 + i;
    a.BtnGlyph = "ZeltRsrc.dll,ACT" + std::to_string(i) + ",ACT_D,";
    a.bfVisible = a.bfEnabled = a.mfVisible = a.mfEnabled = true;
    a.ButtonIndex = i;
    a.ShortCut = "Ctrl+F" + std::to_string(i % 12 + 1);
    source.ListInsert("ACTION_" + std::to_string(i), a);
  }
  std::string names;
  t.config = source.EncoderConfig(names);
  StructList menu(&source);
  for (int top = 0; top < n / 10; ++top) {
    StructElem* entry = menu.Add("ACTION_" + std::to_string(top * 10), nullptr, static_cast<uint32_t>(top), 0);
    for (int c = 1; c < 10; ++c) menu.Add("ACTION_" + std::to_string(top * 10 + c), entry, static_cast<uint32_t>(c - 1), 0);
  }
  t.structure = source.EncoderStructure(menu.First);
  TListsConfig reader;
  TBinaryBuffer buffer;
  reader.DecoderConfig(t.config, buffer, true);
  reader.DecoderStructure(t.structure, buffer, false, true, nullptr, nullptr, reader.MenuList.get());
  t.units.assign(buffer.Data(), buffer.GetSize());
  return t;
}

std::map<int, double> g_textSeconds, g_bufferSeconds;

void BM_FromTexts(benchmark::State& state) {
  if (!RegisterTextCoder()) return state.SkipWithError("qxutilcls not registered");
  const ActionTexts& t = TextsFor(static_cast<int>(state.range(0)));
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TListsConfig list;
    TBinaryBuffer buffer;
    list.DecoderConfig(t.config, buffer, false);
    list.DecoderStructure(t.structure, buffer, false, false, nullptr, nullptr, list.MenuList.get());
    benchmark::DoNotOptimize(list.Count);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_textSeconds[static_cast<int>(state.range(0))] = total / static_cast<double>(state.iterations());
  state.SetComplexityN(state.range(0));
}

void BM_FromBuffer(benchmark::State& state) {
  if (!RegisterTextCoder()) return state.SkipWithError("qxutilcls not registered");
  const ActionTexts& t = TextsFor(static_cast<int>(state.range(0)));
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TListsConfig list;
    TBinaryBuffer buffer;
    buffer.AppendUnits(t.units.data(), static_cast<uint32_t>(t.units.size()));
    list.ReadConfigFromBuffer(buffer);
    list.DecoderStructure({}, buffer, true, false, nullptr, nullptr, list.MenuList.get());
    benchmark::DoNotOptimize(list.Count);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const int n = static_cast<int>(state.range(0));
  g_bufferSeconds[n] = total / static_cast<double>(state.iterations());
  state.SetComplexityN(state.range(0));
  if (g_textSeconds.count(n) && g_bufferSeconds[n] > 0)
    std::fprintf(stderr, "actions %d: text/buffer = %.1f\n", n, g_textSeconds[n] / g_bufferSeconds[n]);
}

}  // namespace

BENCHMARK(BM_FromTexts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_FromBuffer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
