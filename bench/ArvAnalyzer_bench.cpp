// The analyzer link over a pseudo-terminal, 64 KiB (512 blocks) each way:
// - BM_RawPackets: the same 133-byte packets written and each answered by one ACK, both ways,
//   without the protocol (no CRC check, no sequence, no queue clearing);
// - BM_XmodemTransfer: the port object sending the file to the analyzer's end of XMODEM-CRC and
//   receiving it back (the goal named for "x_raw" is 1.5x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "arvanalyzer.h"
#include "benchsupport.h"
#include "qx/fakes/analyzer.h"
#include "qx/registry.h"
#include "qx/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using arvanalyzer::kPacketSize;
constexpr size_t kBlocks = 512;
// Mean time of one raw iteration in nanoseconds, left here by BM_RawPackets for BM_XmodemTransfer.
// It stays 0 when the raw run is filtered out or skipped, and then x_raw is not reported.
double g_rawNs = 0;

arvanalyzer::TXmFile File() {
  arvanalyzer::TXmFile f(kBlocks);
  // memset keeps only the low byte of i, so the contents repeat every 256 blocks: block 257 is
  // filled with 1, like block 1.
  for (size_t i = 0; i < kBlocks; ++i) std::memset(f[i].data, static_cast<int>(i), arvanalyzer::kBlockSize);
  return f;
}

bool MapPort(const std::string& path) {
  qxbench::benchHome("ArvAnalyzer");
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, qx::kSerialPortsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
    return false;
  const std::u16string v = qx::toUtf16(path);
  // The size is in bytes and includes the terminating null: a 10-character path gives (10 + 1) * 2
  // = 22.
  RegSetValueExW(key, u"COM9", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
  RegCloseKey(key);
  return true;
}

arvanalyzer::TXmTiming Timing() {
  arvanalyzer::TXmTiming t;
  t.readIntervalMs = 20;
  t.readTotalMs = 200;
  return t;
}

void BM_RawPackets(benchmark::State& state) {
  qx::PseudoTerminalPair pty;
  // open() returns nonzero on failure but MapPort returns true on success. COM9 has to be mapped
  // to this run's slave path before the port is opened by that name.
  if (pty.open() || !MapPort(pty.slavePath())) return state.SkipWithError("no pseudo-terminal");
  arvanalyzer::TXModem128Crc port(Timing());
  if (port.Open(u"COM9", "baud=115200 parity=N data=8 stop=1 octs=off")) return state.SkipWithError("no port");
  std::vector<std::vector<uint8_t>> packets;
  const arvanalyzer::TXmFile file = File();
  for (size_t i = 0; i < kBlocks; ++i) {
    packets.emplace_back(kPacketSize);
    // Packet numbers start at 1 and wrap at 8 bits: i = 255 gives 0, i = 256 gives 1.
    arvanalyzer::BuildPacket(static_cast<uint8_t>(i + 1), file[i], packets.back().data());
  }
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The other end needs its own thread because both sides block on each other after every
    // packet. Its two loops mirror those below: first it reads and acknowledges, then it sends.
    std::thread peer([&] {
      uint8_t buf[kPacketSize];
      for (size_t i = 0; i < kBlocks; ++i) {
        pty.peerRead(buf, kPacketSize, 2000);
        pty.peerWrite(&arvanalyzer::kAck, 1);
      }
      for (size_t i = 0; i < kBlocks; ++i) {
        pty.peerWrite(packets[i].data(), kPacketSize);
        pty.peerRead(buf, 1, 2000);
      }
    });
    uint8_t buf[kPacketSize];
    DWORD done = 0;
    for (size_t i = 0; i < kBlocks; ++i) {
      port.Write(packets[i].data(), kPacketSize);
      port.Read(buf, 1, &done);
    }

    for (size_t i = 0; i < kBlocks; ++i) {
      port.Read(buf, kPacketSize, &done);
      port.Write(&arvanalyzer::kAck, 1);
    }
    // Joining before the clock is read counts the peer's last ACK read, and ends the thread before
    // the locals it captured by reference go away.
    peer.join();
    total += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  }
  g_rawNs = total / static_cast<double>(state.iterations());
}
// Real time is used because much of the work is waiting, or runs on the peer thread.
BENCHMARK(BM_RawPackets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XmodemTransfer(benchmark::State& state) {
  qx::PseudoTerminalPair pty;
  if (pty.open() || !MapPort(pty.slavePath())) return state.SkipWithError("no pseudo-terminal");
  arvanalyzer::TXModem128Crc port(Timing());
  if (port.Open(u"COM9", "baud=115200 parity=N data=8 stop=1 octs=off")) return state.SkipWithError("no port");
  const arvanalyzer::TXmFile file = File();
  qx::fakes::XmFile peerFile(kBlocks);
  for (size_t i = 0; i < kBlocks; ++i) std::memcpy(peerFile[i].data(), file[i].data, arvanalyzer::kBlockSize);
  std::atomic<bool> stop{false};
  qx::fakes::XmPeer peer(pty, 20, stop);
  double ns = 0, sendNs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Receive then send, the reverse of the port's SendFile then ReceiveFile; the two orders must
    // stay matched.
    std::thread analyzer([&] {
      qx::fakes::XmFile got;
      peer.receive(got, [] { return qx::fakes::XmFaults{}; });
      peer.send(peerFile, {});
    });
    const int sent = port.SendFile(file);
    const auto t1 = Clock::now();
    arvanalyzer::TXmFile back;
    const int received = port.ReceiveFile(back);
    sendNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    analyzer.join();
    ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    // Checked only after the join, since returning with a joinable thread would terminate the
    // process.
    if (sent || received || back.size() != kBlocks) return state.SkipWithError("transfer failed");
  }
  ns /= static_cast<double>(state.iterations());
  // ns is already per iteration here, so sendNs is divided as well: 40 ms of sending in a 100 ms
  // round trip gives 0.4.
  state.counters["send_share"] = sendNs / static_cast<double>(state.iterations()) / ns;
  if (g_rawNs > 0) state.counters["x_raw"] = ns / g_rawNs;
}
BENCHMARK(BM_XmodemTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
