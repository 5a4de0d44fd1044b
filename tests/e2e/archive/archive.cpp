// qxe2earchive <folder> <machine>: the daily trend archive of the end-to-end walk. Writes the
// folder's index (CurveArchive.xml) with one archived trend file of the machine (its number), then
// answers the archive calls for it on loopback at the archive port until it is stopped (SIGTERM).
// The file's tag "Speed" (Hz, raw 0..1000 for 0..100) holds ten samples a minute apart from
// 2026-01-01 08:00: 12.5, 13.0 ... 17.0 Hz; its family "Run".
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "acmfwriter.h"
#include "archivehost.h"
#include "provider.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onStop(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qxe2earchive <folder> <machine>\n");
    return 2;
  }
  using namespace ac24::test;
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  const std::string machine = argv[2];
  AcmfWriter w;
  w.machine.model = 1;
  w.machine.machine = static_cast<uint32_t>(std::stoul(machine));
  w.machine.machineName = "Walk";
  TagRecord t;
  t.id = 1;
  t.name = "Speed";
  t.unitType = 201;
  t.unitName = "Hz";
  t.maxInteger = 1000;
  t.maxFloat = 100;
  w.tags.push_back(t);
  std::vector<int64_t> raw;
  for (int i = 0; i < 10; ++i) raw.push_back(125 + 5 * i);
  w.blocks = {{1, evenlySpacedBlock(systemTime(2026, 1, 1, 8), 60000, 10, packValues(raw))}};
  w.families = {{1, "Run", {1}}};
  const Bytes zip = zipOf(w.file());
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "day.zip", std::ios::binary).write(reinterpret_cast<const char*>(zip.data()),
                                                             static_cast<std::streamsize>(zip.size()));
  std::ofstream(folder / "CurveArchive.xml")
      << "<?xml version=\"1.0\" encoding=\"utf-8\"?><CurveArchive><Trends><Trend><Machine>" << machine
      << "</Machine><Date>20260101</Date><Hour>08</Hour><TrendObjectName>day.zip</TrendObjectName></Trend>"
         "</Trends></CurveArchive>";
  std::signal(SIGTERM, onStop);
  std::signal(SIGINT, onStop);
  // The port is the archive's own: another walk's host may hold it for a while.
  for (int tries = 0;; ++tries) {
    try {
      qx::testing::ArchiveStandIn host({folder.parent_path()}, ac24::kArchivePort);
      std::printf("listening on %u\n", host.port());
      std::fflush(stdout);
      while (!g_stop) ::pause();
      return 0;
    } catch (const std::exception& e) {
      if (g_stop || tries >= 120) {
        std::fprintf(stderr, "qxe2earchive: %s\n", e.what());
        return 1;
      }
      ::usleep(500'000);
    }
  }
}
