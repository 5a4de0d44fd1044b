// Tests of other folders over the real analyzer link: the class of ArvAnalyzer.PCX45 or
// ArvAnalyzer.PCX25 served from this process for the life of an AnalyzerLink, its new objects
// with the link's short test waits, and a simulated analyzer started on a pseudo-terminal named
// "COM3".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "arvanalyzer.h"
#include "qx/com.h"
#include "qx/fakes/analyzer.h"
#include "qxfw/unknown.h"

namespace analyzerlink {

// A read waits 100 ms for its bytes and every waiting step reads four times: a silent analyzer
// costs 0.4 s, where the analyzer answers at once (its own step is 20 ms). A read ends 5 ms after
// its last byte: the reply's EOT ends the read of a whole packet's length that way, once in every
// exchange.
inline arvanalyzer::TXmTiming ShortWaits() {
  arvanalyzer::TXmTiming t;
  t.readIntervalMs = 2;
  t.readTotalMs = 100;
  t.writeTotalMs = 1000;
  t.reads = 4;
  return t;
}

class AnalyzerLink {
 public:
  // index: 0 the PCX-45, 1 the PCX-25 (the class table's order).
  explicit AnalyzerLink(size_t index) : saved_(arvanalyzer::DefaultTiming()) {
    arvanalyzer::DefaultTiming() = ShortWaits();
    factory_ = new TFactory(&arvanalyzer::kAnalyzerClasses[index]);
    hr_ = CoRegisterClassObject(*arvanalyzer::kAnalyzerClasses[index].pClsid, factory_, CLSCTX_INPROC_SERVER,
                                REGCLS_MULTIPLEUSE, &cookie_);
  }
  ~AnalyzerLink() {
    if (SUCCEEDED(hr_)) CoRevokeClassObject(cookie_);
    factory_->Release();
    arvanalyzer::DefaultTiming() = saved_;
  }
  AnalyzerLink(const AnalyzerLink&) = delete;
  AnalyzerLink& operator=(const AnalyzerLink&) = delete;
  HRESULT result() const { return hr_; }

  // Starts the analyzer and names it "COM3".
  static void Start(qx::fakes::SimulatedAnalyzer& analyzer) {
    ASSERT_EQ(analyzer.start(), ERROR_SUCCESS);
    ASSERT_TRUE(analyzer.mapPort(3));
  }

 private:
  arvanalyzer::TXmTiming saved_;
  TFactory* factory_ = nullptr;
  DWORD cookie_ = 0;
  HRESULT hr_ = E_FAIL;
};

// A buffer in 128-byte blocks, the last filled with zeros.
inline qx::fakes::XmFile Blocks(const void* data, size_t size) {
  qx::fakes::XmFile out((size + 127) / 128, qx::fakes::XmBlock{});
  for (size_t at = 0; at < size; at += 128)
    std::memcpy(out[at / 128].data(), static_cast<const uint8_t*>(data) + at, std::min<size_t>(128, size - at));
  return out;
}

// ---- PCX-25 records on the line ----

// The values of a record that cross the line as 16.16.
constexpr size_t kFixedValues[] = {40, 48, 56, 60, 64, 68, 72, 108};

// The information block as the analyzer sends it: the scale as 16.16.
inline std::array<uint8_t, 108> lineInfo(tagPCX25Info info) {
  const int32_t scale = arvanalyzer::ToFixed16(info.scale);
  std::memcpy(&info.scale, &scale, 4);
  std::array<uint8_t, 108> out{};
  std::memcpy(out.data(), &info, sizeof info);
  return out;
}

// A measurement as the analyzer hands it back: the record's values as 16.16, "GOOD", the packed
// samples in blocks.
inline qx::fakes::SimulatedPcx25::Measurement lineMeasurement(const tagPCX25Record& r,
                                                              const std::vector<BYTE>& samples) {
  qx::fakes::SimulatedPcx25::Measurement m;
  std::memcpy(m.record.data(), &r, sizeof r);
  for (size_t off : kFixedValues) {
    float f = 0;
    std::memcpy(&f, m.record.data() + off, 4);
    const int32_t w = arvanalyzer::ToFixed16(f);
    std::memcpy(m.record.data() + off, &w, 4);
  }
  std::memcpy(m.record.data() + 112, "GOOD", 4);
  m.blocks = Blocks(samples.data(), samples.size());
  return m;
}

// A point record as it crossed the line ("nPN?" and the record from byte 4), its values turned
// back from 16.16. The line carries the record up to offset 76 but for the marker at 52; the
// rest (the machine number among it) is the line's marker and padding.
inline tagPCX25Record lineRecord(const qx::fakes::XmBlock& b) {
  tagPCX25Record r{};
  auto* p = reinterpret_cast<uint8_t*>(&r);
  std::memcpy(p, b.data() + 4, 52);
  std::memcpy(p + 56, b.data() + 60, 20);
  for (size_t off : {40, 56, 60, 64, 68, 72}) {
    int32_t w = 0;
    std::memcpy(&w, p + off, 4);
    const float f = arvanalyzer::FromFixed16(w);
    std::memcpy(p + off, &f, 4);
  }
  return r;
}

// The command word of a block.
inline std::string word(const qx::fakes::XmBlock& b) { return std::string(reinterpret_cast<const char*>(b.data()), 4); }

// The point records among the requests, each with the number of its group as the analyzer counts
// them ("nAG?" before it; 0 for the records before the first).
inline std::vector<tagPCX25Record> routeOnTheLine(const std::vector<qx::fakes::XmBlock>& requests) {
  std::vector<tagPCX25Record> out;
  uint32_t group = 0;
  for (const qx::fakes::XmBlock& b : requests) {
    if (word(b) == "nAG?") ++group;
    if (word(b) != "nPN?") continue;
    out.push_back(lineRecord(b));
    out.back().machine = group;
  }
  return out;
}

}  // namespace analyzerlink
