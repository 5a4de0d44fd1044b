// The daily archive's trend list: an index of 10,000 files served by the stand-in archive host on
// loopback.
//   - listing it (fetch over HTTP, parse, filter by the machine, sort newest first), goal within
//     2x of fetching the same bytes and reading them with QXmlStreamReader alone;
// "x_fetch_parse" is the ratio to the reference measured in this run.
//
// Measured (gcc default tree, shared VM, December 2026): fetching and reading the 1.1 MB index
// 32.7 ms; listing it 47.5 ms (1.45x).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "archivehost.h"
#include "provider.h"

namespace {

using Clock = std::chrono::steady_clock;
std::atomic<double> g_referenceNs{0};

struct Fixture {
  QTemporaryDir dir;
  std::filesystem::path source;
  std::unique_ptr<qx::testing::ArchiveStandIn> host;
  Fixture() {
    const std::filesystem::path root = std::filesystem::path(dir.path().toStdString()) / "arch";
    source = root / "shop";
    std::filesystem::create_directories(source);
    std::ofstream out(source / "CurveArchive.xml", std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?><CurveArchive><Trends>";
    for (int i = 0; i < 10'000; ++i) {
      const int day = i / 24, hour = i % 24;
      out << "<Trend><Machine>" << (i % 4 == 0 ? 8 : 7) << "</Machine><Date>" << 20200101 + (day / 28) * 100 + day % 28
          << "</Date><Hour>" << (hour < 10 ? "0" : "") << hour << "</Hour><TrendObjectName>t" << i
          << ".zip</TrendObjectName></Trend>";
    }
    out << "</Trends></CurveArchive>";
    out.close();
    host = std::make_unique<qx::testing::ArchiveStandIn>(std::vector<std::filesystem::path>{root});
    ac24::archivePort() = host->port();
  }
  std::u16string dataSource() const {
    const std::string s = source.string();
    return {s.begin(), s.end()};
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_FetchAndReadXml(benchmark::State& state) {
  Fixture& f = fixture();
  const std::u16string source = f.dataSource();
  const auto start = Clock::now();
  for (auto _ : state) {
    std::u16string xml;
    ac24::CCurveArchiveClient(u"").GetArchiveScheme(source, xml);
    QXmlStreamReader r(QString::fromUtf16(xml.data(), static_cast<qsizetype>(xml.size())));
    size_t n = 0;
    while (!r.atEnd())
      if (r.readNext() == QXmlStreamReader::StartElement) ++n;
    benchmark::DoNotOptimize(n);
  }
  g_referenceNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
}
BENCHMARK(BM_FetchAndReadXml)->Unit(benchmark::kMillisecond);

void BM_ListTrends(benchmark::State& state) {
  Fixture& f = fixture();
  ac24::CTrendDataProvider provider(nullptr);
  provider.m_DataSource = f.dataSource();
  const auto start = Clock::now();
  for (auto _ : state) {
    provider.LoadTrendList(7);
    std::vector<ac24::TrendItem> items = provider.trendItems();
    ac24::sortTrendItems(items);
    benchmark::DoNotOptimize(items.data());
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
  if (g_referenceNs > 0) state.counters["x_fetch_parse"] = ns / g_referenceNs;
}
BENCHMARK(BM_ListTrends)->Unit(benchmark::kMillisecond);

}  // namespace
