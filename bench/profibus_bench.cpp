// One FDL exchange of the master with a station that answers at once, over a pseudo-terminal
// pair, against a raw write and read of the same bytes over the same pair ("x_raw"; the goal
// named for it is 3x). The master ends its read once the answer is whole and the line has then
// stayed quiet for the idle time, at least 1 ms (33 bit times + 1 ms), so an exchange costs the
// round trip plus that millisecond: about 15x the raw round trip of a pseudo-terminal (80 us),
// which the idle time alone puts out of reach of 3x.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "benchsupport.h"
#include "profibus.h"
#include "qx/fakes/fdlstation.h"
#include "qx/registry.h"
#include "qx/text.h"
#include "qxplatform.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx::test::FdlStation;

std::atomic<double> g_rawNs{0};

const qx::test::FdlBytes kAnswer = FdlStation::sd2(125, 5, 0x08, {1, 2, 3, 4});

void BM_RawRoundTrip(benchmark::State& state) {
  qx::PseudoTerminalPair pty;
  if (pty.open() != ERROR_SUCCESS) return state.SkipWithError("no pseudo-terminal");
  qx::SerialPort port;
  port.open(pty.slavePath());
  port.setTimeouts({0, 0, 1000, 0, 1000});
  uint8_t request[profibus::kMaxTelegram];
  size_t size = 0;
  TProfibusTelegram rec{};
  rec.type = PROFIBUS_SRD_LOW;
  rec.dstAddress = 5;
  profibus::buildRequest({125, 0}, rec, request, &size);
  FdlStation station(pty, [](const qx::test::FdlBytes&) { return kAnswer; });
  const auto start = Clock::now();
  for (auto _ : state) {
    DWORD n = 0;
    port.write(request, static_cast<DWORD>(size), &n);
    uint8_t answer[255];
    port.read(answer, static_cast<DWORD>(kAnswer.size()), &n);
    benchmark::DoNotOptimize(answer);
  }
  g_rawNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
}
BENCHMARK(BM_RawRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_MasterExchange(benchmark::State& state) {
  qxbench::benchHome("profibus");
  qx::PseudoTerminalPair pty;
  if (pty.open() != ERROR_SUCCESS) return state.SkipWithError("no pseudo-terminal");
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, qx::kSerialPortsKey, 0, nullptr, 0, 0xF003F, nullptr, &key, nullptr);
  const std::u16string device = qx::toUtf16(pty.slavePath());
  RegSetValueExW(key, u"COM1", 0, REG_SZ, reinterpret_cast<const BYTE*>(device.c_str()),
                 static_cast<DWORD>((device.size() + 1) * 2));
  RegCloseKey(key);

  const auto table = profibus::classTable();
  TUnknown* cfgObj = nullptr;
  TUnknown* masterObj = nullptr;
  table[0].pfnCreate(nullptr, &cfgObj);
  table[1].pfnCreate(nullptr, &masterObj);
  qx::ComPtr<IProfibusCfg> cfg;
  qx::ComPtr<IProfibus> master;
  cfgObj->GetNondelegatingUnknown()->QueryInterface(IID_IProfibusCfg, cfg.put_void());
  masterObj->GetNondelegatingUnknown()->QueryInterface(IID_IProfibus, master.put_void());
  cfgObj->NondelegatingRelease();
  masterObj->NondelegatingRelease();
  cfg->SetComPort(1);
  cfg->SetOwnAddress(125);
  cfg->SetBaudRate(115200);
  cfg->SetCharCount(268);
  cfg->SetTimeoutConst(5);
  DWORD ms = 0;
  if (master->Open(cfg.get(), &ms) != S_OK) return state.SkipWithError("the master does not open");
  FdlStation station(pty, [](const qx::test::FdlBytes&) { return kAnswer; });
  const auto start = Clock::now();
  for (auto _ : state) {
    TProfibusTelegram rec{};
    rec.type = PROFIBUS_SRD_LOW;
    rec.dstAddress = 5;
    if (master->Request(&rec) != PROFIBUS_S_DL) return state.SkipWithError("no data answer");
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
  if (g_rawNs > 0) state.counters["x_raw"] = ns / g_rawNs;
}
BENCHMARK(BM_MasterExchange)->Unit(benchmark::kMicrosecond);

}  // namespace
