// Registry speed: a read served by the per-process cache (goal: under 2 us), a read after the
// cache was dropped by a write, and a write (one SQLite transaction).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "qxplatform.h"

namespace {

// Every run works in a fresh data folder of its own, removed at exit.
struct BenchHome {
  std::string dir;
  // Runs during static initialisation, so QX_HOME is set before main starts a benchmark. An unset
  // or empty TMPDIR falls back to /tmp. mkdtemp replaces the X characters in place, which is why
  // it gets the string's own buffer.
  BenchHome() {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxbench-XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    setenv("QX_HOME", dir.c_str(), 1);
  }
  ~BenchHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
} g_home;

// Creates the key or opens the existing one and stores the value the reads ask for. The caller
// closes the handle.
HKEY openBenchKey() {
  HKEY k = nullptr;
  if (RegCreateKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bench\\Values", &k) != ERROR_SUCCESS) std::abort();
  const char16_t text[] = u"C:\\Program Files\\QX\\bin";
  // The size is in bytes and includes the terminating null: 24 UTF-16 units make 48 bytes.
  RegSetValueExW(k, u"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  return k;
}

void BM_ReadCached(benchmark::State& state) {
  HKEY k = openBenchKey();
  char16_t buf[64];
  for (auto _ : state) {
    // The size is both input and output: it goes in as the 128 bytes of the buffer and comes back
    // as the length of the data, so it has to be set again for each read.
    DWORD cb = sizeof buf, type = 0;
    LSTATUS rc = RegQueryValueExW(k, u"Path", nullptr, &type, reinterpret_cast<LPBYTE>(buf), &cb);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(buf);
  }
  RegCloseKey(k);
}
BENCHMARK(BM_ReadCached);

void BM_ReadUncached(benchmark::State& state) {
  HKEY k = openBenchKey();
  char16_t buf[64];
  DWORD n = 0;
  for (auto _ : state) {
    // The write is needed to empty the cache but must not count, so the clock stands still around
    // it. It changes another value of the same key and leaves the one being read as it was.
    state.PauseTiming();
    ++n;
    RegSetValueExW(k, u"Other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);  // drops the cache
    state.ResumeTiming();
    DWORD cb = sizeof buf, type = 0;
    LSTATUS rc = RegQueryValueExW(k, u"Path", nullptr, &type, reinterpret_cast<LPBYTE>(buf), &cb);
    benchmark::DoNotOptimize(rc);
  }
  RegCloseKey(k);
}
BENCHMARK(BM_ReadUncached);

void BM_OpenQueryCloseCached(benchmark::State& state) {
  // Makes sure that the key and its value exist, then closes the handle so that the loop times its
  // own open.
  RegCloseKey(openBenchKey());
  char16_t buf[64];
  for (auto _ : state) {
    HKEY k = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bench\\Values", 0, KEY_READ, &k);
    DWORD cb = sizeof buf;
    benchmark::DoNotOptimize(RegQueryValueExW(k, u"Path", nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &cb));
    RegCloseKey(k);
  }
}
BENCHMARK(BM_OpenQueryCloseCached);

void BM_Write(benchmark::State& state) {
  HKEY k = openBenchKey();
  DWORD n = 0;
  for (auto _ : state) {
    // A new number each time, so that no write stores the value already there.
    ++n;
    LSTATUS rc = RegSetValueExW(k, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
    benchmark::DoNotOptimize(rc);
  }
  RegCloseKey(k);
}
BENCHMARK(BM_Write);

}  // namespace
