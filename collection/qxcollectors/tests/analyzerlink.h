// The collectors' tests over the real analyzer link: the class of ArvAnalyzer.PCX45 or
// ArvAnalyzer.PCX25 served from this process for the life of an AnalyzerLink, its new objects
// with the link's short test waits, and a simulated analyzer started on a pseudo-terminal named
// "COM3".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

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

}  // namespace analyzerlink
