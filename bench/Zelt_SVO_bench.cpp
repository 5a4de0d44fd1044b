// The signal view's settings in a storage on memory.
//
// BM_UserSettings: saving the user settings (the "SpectrumAttr", "WaveAttr" with 8 filters and
// 4 envelopes, "UserAttr", "CepstrumAttr" and "EnvSpectAttr" streams) into a storage and loading
// them back, against writing the same bytes as raw streams into a storage and reading them back
// in the same run. Goal: a ratio of at most 3, printed as "ratio".
//
// BM_ViewSettings: the same for the view settings (the printer and screen picture attributes,
// two sub-storages of five streams each) against the same sub-storages and bytes written raw.
// Goal: a ratio of at most 3, printed as "ratio".
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "dataattr.h"
#include "qx/com.h"
#include "qx/storage.h"
#include "viewattr.h"

namespace {

using namespace svo;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kOpen = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

qx::ComPtr<IStorage> memoryStorage() {
  qx::ComPtr<ILockBytes> bytes;
  CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put());
  qx::ComPtr<IStorage> stg;
  StgCreateDocfileOnILockBytes(bytes.get(), kCreate, 0, stg.put());
  return stg;
}

Bytes written(qx::chart::CStgParams& r) {
  qx::ComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, s.put());
  r.Write(s.get());
  STATSTG st{};
  s->Stat(&st, STATFLAG_NONAME);
  Bytes b(static_cast<size_t>(st.cbSize.QuadPart));
  s->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  s->Read(b.data(), static_cast<ULONG>(b.size()), &got);
  return b;
}

struct RawStream {
  std::u16string name;
  Bytes bytes;
};

// The reference: the streams created and written, then opened and read back whole.
bool rawRoundTrip(IStorage* stg, const std::vector<RawStream>& streams, std::vector<Bytes>& back) {
  for (const RawStream& r : streams) {
    qx::ComPtr<IStream> s;
    if (FAILED(stg->CreateStream(r.name.c_str(), kCreate, 0, 0, s.put()))) return false;
    if (FAILED(s->Write(r.bytes.data(), static_cast<ULONG>(r.bytes.size()), nullptr))) return false;
  }
  back.resize(streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    qx::ComPtr<IStream> s;
    if (FAILED(stg->OpenStream(streams[i].name.c_str(), nullptr, kOpen, 0, s.put()))) return false;
    back[i].resize(streams[i].bytes.size());
    ULONG got = 0;
    if (FAILED(s->Read(back[i].data(), static_cast<ULONG>(back[i].size()), &got))) return false;
  }
  return true;
}

struct UserSettings {
  CSV_SpectrumAttr spectrum;
  CSV_WaveAttr wave;
  CSV_UserAttr user;
  CSV_DataAttr cepstrum;
  CSV_SpectrumAttr envelope{u"EnvSpectAttr", kTitleEnvSpectAttr};
  UserSettings() {
    spectrum.SetDefaults();
    wave.SetDefaults();
    cepstrum.SetDefaults();
    envelope.SetDefaults();
    for (int i = 0; i < 8; ++i)
      wave.Filters().push_back(
          {GUID{static_cast<uint32_t>(i), 1, 2, {3}}, true, 10.0 * i, 500, "Filter " + std::to_string(i), true});
    for (int i = 0; i < 4; ++i)
      wave.Envelopes().push_back({GUID{static_cast<uint32_t>(i), 4, 5, {6}}, true, 1000, 4000, "Envelope", true});
  }
  std::vector<qx::chart::CStgParams*> all() { return {&spectrum, &wave, &user, &cepstrum, &envelope}; }
};

void BM_UserSettings(benchmark::State& state) {
  UserSettings settings;
  std::vector<RawStream> raw;
  for (qx::chart::CStgParams* r : settings.all()) raw.push_back({r->GetStreamName(), written(*r)});
  double ours = 0, reference = 0;
  std::vector<Bytes> back;
  for (auto _ : state) {
    qx::ComPtr<IStorage> a = memoryStorage();
    qx::ComPtr<IStorage> b = memoryStorage();
    const auto t0 = Clock::now();
    for (qx::chart::CStgParams* r : settings.all())
      if (r->Save(a.get()) != S_OK) state.SkipWithError("save failed");
    for (qx::chart::CStgParams* r : settings.all())
      if (r->Load(a.get()) != S_OK) state.SkipWithError("load failed");
    const auto t1 = Clock::now();
    if (!rawRoundTrip(b.get(), raw, back)) state.SkipWithError("raw streams failed");
    benchmark::DoNotOptimize(back.data());
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_UserSettings)->Unit(benchmark::kMicrosecond);

void BM_ViewSettings(benchmark::State& state) {
  CSV_PictAttr printer(1), screen(0);
  CSV_PictAttr* pictures[] = {&printer, &screen};
  struct Raw {
    std::u16string sub;
    std::vector<RawStream> streams;
  };
  std::vector<Raw> raw;
  for (CSV_PictAttr* p : pictures) {
    Raw r{p->GetSubStorageName(), {}};
    qx::chart::CStgParams* records[] = {&p->Axe(), &p->Pane(), &p->Line(), &p->HandLabel(), &p->AutoLabel()};
    for (qx::chart::CStgParams* rec : records) r.streams.push_back({rec->GetStreamName(), written(*rec)});
    raw.push_back(std::move(r));
  }
  double ours = 0, reference = 0;
  std::vector<Bytes> back;
  for (auto _ : state) {
    qx::ComPtr<IStorage> a = memoryStorage();
    qx::ComPtr<IStorage> b = memoryStorage();
    const auto t0 = Clock::now();
    for (CSV_PictAttr* p : pictures)
      if (p->Save(a.get()) != S_OK) state.SkipWithError("save failed");
    for (CSV_PictAttr* p : pictures)
      if (p->Load(a.get()) != S_OK) state.SkipWithError("load failed");
    const auto t1 = Clock::now();
    for (const Raw& r : raw) {
      qx::ComPtr<IStorage> sub;
      if (FAILED(b->CreateStorage(r.sub.c_str(), kCreate, 0, 0, sub.put()))) state.SkipWithError("sub-storage");
      sub.reset();
      if (FAILED(b->OpenStorage(r.sub.c_str(), nullptr, kOpen, nullptr, 0, sub.put()))) state.SkipWithError("open");
      if (!rawRoundTrip(sub.get(), r.streams, back)) state.SkipWithError("raw streams failed");
    }
    benchmark::DoNotOptimize(back.data());
    const auto t2 = Clock::now();
    ours += seconds(t0, t1);
    reference += seconds(t1, t2);
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_ViewSettings)->Unit(benchmark::kMicrosecond);

}  // namespace
