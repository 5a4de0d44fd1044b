// Every settings record of the signal view read from arbitrary bytes: the first byte picks the
// record (spectrum, envelope spectrum, cepstrum, wave, user, axes, pane, lines, hand labels,
// automatic labels), the rest is its stream. The record read into already holds values of its
// own (none of them defaults, the wave's lists filled). A read either fails and leaves the record
// as it was, or gives a record whose own stream reads back to the same bytes, both into a new
// record and into the one it came from (whose lists' entries are then overwritten in place).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dataattr.h"
#include "qx/fuzzseeds.h"
#include "viewattr.h"

namespace {

using namespace svo;
constexpr int kKinds = 10;

std::unique_ptr<qx::chart::CStgParams> makeRecord(uint8_t kind) {
  switch (kind % kKinds) {
    case 0:
      return std::make_unique<CSV_SpectrumAttr>();
    case 1:
      return std::make_unique<CSV_SpectrumAttr>(u"EnvSpectAttr", kTitleEnvSpectAttr);
    case 2:
      return std::make_unique<CSV_DataAttr>();
    case 3:
      return std::make_unique<CSV_WaveAttr>();
    case 4:
      return std::make_unique<CSV_UserAttr>();
    case 5:
      return std::make_unique<CSV_AxeAttr>();
    case 6:
      return std::make_unique<CSV_PaneAttr>();
    case 7:
      return std::make_unique<CSV_LineAttr>();
    case 8:
      return std::make_unique<CSV_LabelAttr>(true, u"ScrHandLabelAttr");
    default:
      return std::make_unique<CSV_LabelAttr>(false, u"ScrAutoLabelAttr");
  }
}

// Values other than the defaults in every field of the record (the text heights and the mask
// width at the ends of their ranges, the wave's lists with an empty name, a Cyrillic one and
// one of the longest length kept).
void fill(qx::chart::CStgParams& record) {
  if (auto* d = dynamic_cast<CSV_DataAttr*>(&record)) {
    for (int i = 0; i < kRangeCount; ++i) {
      RangeRecord& r = d->Range(i);
      r = {-1.5 - i, 10.25 + i, -0.75, 7.5 * (i + 1), -0.125, 5.0 + i, 0, 2};
    }
  }
  if (auto* s = dynamic_cast<CSV_SpectrumAttr*>(&record)) {
    SpectrumBlock& b = s->Block();
    b.hz = b.xLinear = b.yLinear = b.twoD = 0;
    b.profile = b.mask = b.absoluteBands = b.relativeBands = b.rpm = 1;
    b.profileBand = 7;
    b.fourier = {4096, 1600, 50, 8, 2, 0, 0};
    b.orders = {0.5, 12.0, 1.0, 24.0, 2.0, 6.0, 0, 0};
    b.waterfallX = 0.25;
    b.waterfallY = 0.9;
  }
  if (auto* w = dynamic_cast<CSV_WaveAttr*>(&record)) {
    WaveBlock& b = w->Block();
    b.showSource = 0;
    b.showFilters = b.showEnvelopes = 1;
    b.characteristic = 3;
    std::string longest;
    while (longest.size() < 4096) longest += "й";  // cut at 4096 bytes when written
    w->Filters() = {{GUID{1, 2, 3, {4}}, true, 10, 500, "Band", true},
                    {GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255}}, false, -1e300, 1e300, "", false},
                    {GUID{9, 8, 7, {6}}, true, 0.5, 0.25, "Полоса 2", true}};
    w->Envelopes() = {{GUID{5, 6, 7, {8}}, false, 1000, 4000, "Envelope", true},
                      {GUID{10, 11, 12, {13}}, true, 2000, 8000, longest, false}};
  }
  if (auto* u = dynamic_cast<CSV_UserAttr*>(&record)) {
    u->signalType = 2;
    u->unitIndex = 3;
    u->waveCursor = {0, 1, 1};
    u->spectrumCursor = {1, 1, 0};
    u->listHeight = 120;
    u->waveLabels = {90, 0, 1};
    u->spectrumLabels = {270, 1, 0};
    u->extremums = {0, 0, 25, 0};
    u->page = {1, 8, 1000, 1500, 2000, 2500};
    u->systemOfUnits = 2;
    u->runSpeedInHz = 0;
    u->runSpeedId = 42;
  }
  if (auto* a = dynamic_cast<CSV_AxeAttr*>(&record)) a->v = {0x00102030, 0x00405060, 0x00708090, kMaxTextHeight};
  if (auto* p = dynamic_cast<CSV_PaneAttr*>(&record)) p->v = {true, 0x00010203, 0x00040506, 0x00070809, 0x000A0B0C};
  if (auto* l = dynamic_cast<CSV_LineAttr*>(&record)) {
    l->v.SignalColor = 0x00111111;
    l->v.ActiveSignalColor = 0x00222222;
    l->v.FillSignalColor = 0x00333333;
    l->v.SpectrumMaskColor = 0x00444444;
    l->v.SpectrumMaskWidth = kMaxMaskWidth;
    l->v.BandLineColor = 0x00555555;
    l->v.FillBandColor = 0x00666666;
    l->v.IsFillBand = !l->v.IsFillBand;
    l->v.CursorColor = 0x00777777;
  }
  if (auto* l = dynamic_cast<CSV_LabelAttr*>(&record)) {
    l->v.LabelTextColor = 0x00123456;
    l->v.LabelTextHeight = kMinTextHeight;
    l->v.LabelBackColor = 0x00654321;
    l->v.ActiveLabelBackColor = 0x00ABCDEF;
    l->v.LabelMarkColor = 0x00FEDCBA;
  }
}

qx::fuzz::Bytes written(qx::chart::CStgParams& r) {
  qx::ComPtr<IStream> s = qx::fuzz::memoryStream();
  if (FAILED(r.Write(s.get()))) std::abort();
  return qx::fuzz::contentOf(s.get());
}

HRESULT readFrom(qx::chart::CStgParams& r, const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> s = qx::fuzz::memoryStream();
  if (size && FAILED(s->Write(data, static_cast<ULONG>(size), nullptr))) std::abort();
  s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return r.Read(s.get());
}

// Each record with its defaults and filled, as the record writes it.
std::vector<qx::fuzz::Seed> seeds() {
  std::vector<qx::fuzz::Seed> out;
  const char* names[kKinds] = {"spectrum", "envspectrum", "cepstrum", "wave",      "user",
                               "axe",      "pane",        "line",     "handlabel", "autolabel"};
  for (uint8_t k = 0; k < kKinds; ++k) {
    std::unique_ptr<qx::chart::CStgParams> r = makeRecord(k);
    r->SetDefaults();
    out.push_back({std::string(names[k]) + ".bin", qx::fuzz::prefixed(k, written(*r))});
    fill(*r);
    out.push_back({std::string(names[k]) + "-filled.bin", qx::fuzz::prefixed(k, written(*r))});
  }
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t kind = data[0];
  std::unique_ptr<qx::chart::CStgParams> r = makeRecord(kind);
  fill(*r);
  const qx::fuzz::Bytes before = written(*r);
  if (FAILED(readFrom(*r, data + 1, size - 1))) {
    if (written(*r) != before) std::abort();  // a failed read changes nothing
    return 0;
  }
  const qx::fuzz::Bytes once = written(*r);
  std::unique_ptr<qx::chart::CStgParams> again = makeRecord(kind);
  if (FAILED(readFrom(*again, once.data(), once.size()))) std::abort();
  if (written(*again) != once) std::abort();
  if (FAILED(readFrom(*r, once.data(), once.size()))) std::abort();
  if (written(*r) != once) std::abort();
  return 0;
}
