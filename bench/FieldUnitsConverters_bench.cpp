// FieldUnitsConverters: the text of a code with one insert through the converters'
// FormatMessageText (after its first call) against the platform's FormatMessageW on the same
// resource file in the same run: goal x_platform <= 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "helpers.h"
#include "qx/resource.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kCode = 0xEE000010;

double nsPer(Clock::time_point start, const benchmark::State& state) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

// A message table with one message of one insert, written beside the run and loaded as data.
HMODULE table() {
  static HMODULE h = [] {
    qx::ResourceData data;
    data.messages[{1033, kCode}] = u"The point %1!ls! has no measurement data\r\n";
    const std::vector<uint8_t> bytes = qx::encodeResourceFile(data);
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("fuconv_bench_" + std::to_string(getpid()) + ".qxres");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    HMODULE m = LoadLibraryExW(file.u16string().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    std::filesystem::remove(file);
    fuconv::Reporter().SetMessageModules({m});
    return m;
  }();
  return h;
}

double g_platformNs = 0;

void BM_PlatformFormatMessage(benchmark::State& state) {
  HMODULE h = table();
  const char16_t* name = u"Bearing 1 vertical";
  DWORD_PTR args[1] = {reinterpret_cast<DWORD_PTR>(name)};
  const auto start = Clock::now();
  for (auto _ : state) {
    LPWSTR buffer = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, h,
                       kCode, 1033, reinterpret_cast<LPWSTR>(&buffer), 0, reinterpret_cast<va_list*>(args));
    benchmark::DoNotOptimize(n);
    BSTR text = SysAllocStringLen(buffer, n);  // the same result kind as the converters' call
    LocalFree(buffer);
    SysFreeString(text);
  }
  g_platformNs = nsPer(start, state);
}
BENCHMARK(BM_PlatformFormatMessage);

void BM_FormatMessageText(benchmark::State& state) {
  table();
  const char16_t* name = u"Bearing 1 vertical";
  BSTR first = nullptr;
  fuconv::FormatMessageText(static_cast<HRESULT>(kCode), zerr::Inserts(name), &first, 1033);  // the first call
  SysFreeString(first);
  const auto start = Clock::now();
  for (auto _ : state) {
    BSTR text = nullptr;
    benchmark::DoNotOptimize(fuconv::FormatMessageText(static_cast<HRESULT>(kCode), zerr::Inserts(name), &text, 1033));
    SysFreeString(text);
  }
  if (g_platformNs > 0) state.counters["x_platform"] = nsPer(start, state) / g_platformNs;
}
BENCHMARK(BM_FormatMessageText);

}  // namespace
