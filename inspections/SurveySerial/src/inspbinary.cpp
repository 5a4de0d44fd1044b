// The inspection file stream of versions 1 to 6 (written as 6). Layouts in
// docs/inspection-file.md.
#include "inspbinary.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

#include "hubx/hubx.h"
#include "qx/bytes.h"
#include "qx/sync.h"
#include "qx/text.h"
#include "surveyserial.h"

namespace survey {
namespace {

using hubx::ThrowIfFailed;
using qx::ComPtr;

// Lets the helpers in this unnamed namespace throw through failWith, which is defined further
// down; it never returns, so no path continues after a failed check.
[[noreturn]] inline void fail(HRESULT hr) { failWith(hr); }

// Code page 0 counts as UTF-8. The writer and the reader both convert through this function, while
// the header keeps the number as the set gave it, so 0 comes back as 0.
UINT textCodePage(ULONG cp) { return cp == 0 || cp == CP_UTF8 ? CP_UTF8 : cp; }

// Length of a fixed field, stopping at its end when there is no zero: a field of 16 units filled
// to the last gives 16.
template <size_t N>
size_t unitsOf(const WCHAR (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return n;
}

// Length of a zero-terminated string; null counts as empty, so a missing description is written as
// an empty text.
size_t unitsOf(const WCHAR* s) {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

// An object of this library, made without the class factory.
template <class I>
ComPtr<I> local(HRESULT (*create)(IUnknown*, TUnknown**)) {
  TUnknown* o = nullptr;
  ThrowIfFailed(create(nullptr, &o));
  ComPtr<I> p;
  // Init runs before the interface is asked for, and its failure skips the query. The release
  // comes after the query, so that the reference in p keeps the object, and before the throw, so
  // that a failed object is not left behind.
  HRESULT hr = o->Init();
  if (SUCCEEDED(hr)) hr = o->NondelegatingQueryInterface(QX_UUIDOF(I), p.put_void());
  o->NondelegatingRelease();
  ThrowIfFailed(hr);
  return p;
}

template <class I>
ComPtr<I> created(REFCLSID clsid) {
  ComPtr<I> p;
  ThrowIfFailed(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()));
  return p;
}

// Answers null both for a null object and for one without the interface. Callers test the result
// and decide whether that is an error, so nothing is thrown here.
template <class I>
ComPtr<I> queried(IUnknown* u) {
  ComPtr<I> p;
  if (u) u->QueryInterface(QX_UUIDOF(I), p.put_void());
  return p;
}

// The bits are copied, not converted, so a NaN or a negative zero is stored as it is; bitsFloat is
// the exact reverse.
uint32_t floatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float bitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// ---- writing ----

struct ListItem {
  // One record of the four lists. The machine and point pointers lead into the set's own arrays,
  // which must stay unchanged until the stream is built; item holds a reference of its own to the
  // measured object.
  USHORT machineId;
  const TInspMachine_struct* machine;
  const TInspPoint_struct* point;
  ComPtr<IUnknown> item;  // the kind's interface
};

// One entry of the sample pool. The codes point either at the caller's word array, which is not
// copied, or at own when floats were quantized. Moving the entry keeps own's buffer, so codes
// stays valid while the pool grows.
struct PoolArray {
  const USHORT* codes;
  uint32_t count;
  std::vector<USHORT> own;  // quantized floats
};

// One entry of the marks pool. The numbers are borrowed from the set; key is the value that the
// wave records carry to refer to the entry.
struct MarksEntry {
  ULONG resolution;
  const ULONG* numbers;
  uint32_t count;
  uint32_t key;
};

// Appends values to a growing byte buffer through the qx put helpers, the counterparts of the get
// helpers the reader uses. Nothing reaches the sink from here, so a failure halfway leaves no
// partial output.
class Emitter {
 public:
  Emitter(std::vector<uint8_t>& out, UINT cp) : out_(out), cp_(cp) {}
  void u8(uint8_t v) { out_.push_back(v); }
  // The low 16 bits are written. The counts passed here are checked against 0xFFFF by the callers
  // beforehand, since a cut count would put the reader out of step.
  void u16(uint32_t v) {
    uint8_t b[2];
    qx::putU16(b, static_cast<uint16_t>(v));
    out_.insert(out_.end(), b, b + 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4];
    qx::putU32(b, v);
    out_.insert(out_.end(), b, b + 4);
  }
  void f32(float f) { u32(floatBits(f)); }
  void u16s(const USHORT* v, size_t n) {
    const size_t at = out_.size();
    out_.resize(at + 2 * n);
    for (size_t i = 0; i < n; ++i) qx::putU16(out_.data() + at + 2 * i, v[i]);
  }
  void u32s(const ULONG* v, size_t n) {
    const size_t at = out_.size();
    out_.resize(at + 4 * n);
    for (size_t i = 0; i < n; ++i) qx::putU32(out_.data() + at + 4 * i, v[i]);
  }
  void bytes(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  // u8 n, then n bytes in the set's code page; n at most max - 1, every character converted.
  void text(const WCHAR* s, size_t units, size_t max) {
    // The limit applies to converted bytes, not characters: a field of 16 units takes at most 15
    // bytes, so eight two-byte letters (16 bytes) are refused. Text too long even for this buffer
    // ends in the same error.
    char buf[1024];
    int n = 0;
    if (units) {
      BOOL usedDefault = FALSE;
      // Windows rejects the used-default pointer for UTF-8, so it is passed for the other code
      // pages alone. There a character that had to be replaced fails the write instead of being
      // stored altered.
      BOOL* pUsed = cp_ == CP_UTF8 ? nullptr : &usedDefault;
      n = WideCharToMultiByte(cp_, 0, s, static_cast<int>(units), buf, sizeof buf, nullptr, pUsed);
      if (n == 0) {
        DWORD e = GetLastError();
        fail(e == ERROR_INSUFFICIENT_BUFFER ? kInspIncompatible : HRESULT_FROM_WIN32(e));
      }
      if (usedDefault) fail(HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));
    }
    if (static_cast<size_t>(n) > max - 1) fail(kInspIncompatible);
    u8(static_cast<uint8_t>(n));
    bytes(buf, static_cast<size_t>(n));
  }
  template <size_t N>
  void text(const WCHAR (&field)[N]) {
    text(field, unitsOf(field), N);
  }

 private:
  std::vector<uint8_t>& out_;
  UINT cp_;
};

// Builds the stream in the order header, machines, lists, pools, names. The machines must come
// before lists(), because machine() sorts their points into the lists, and lists() before pools(),
// because writing the waves and spectra fills the pools and hands out the keys.
class SetWriter {
 public:
  SetWriter(std::vector<uint8_t>& out, UINT cp) : e_(out, cp) {}

  // The header is 34 bytes: 8 of magic, six 32-bit values and the 16-bit machine count. The reader
  // takes it as one block and relies on these offsets.
  void header(const TInspection2_struct& s, uint32_t machines) {
    e_.bytes(kInspMagic, 8);
    e_.u32(kInspVersion);
    e_.u32(s.CodePage);
    e_.u32(s.bias);
    e_.u32(s.CompanyID);
    e_.u32(s.PlantID);
    e_.u32(s.ShopID);
    e_.u16(machines);
  }

  void machine(const TInspMachine_struct& m) {
    // The checks come before the machine's first byte. Status, connection and regime are all
    // required, because their values and descriptions are written without a further test.
    if (!m.InspectionStatus) fail(kInspIncompatible);
    auto conn = queried<IIntEnum>(m.ConnectionStatus);
    auto regime = queried<IIntEnum>(m.regime);
    if (!conn || !regime) fail(kInspIncompatible);
    // Samples are stored as 16-bit codes, so each limit must fit 16 bits. Equal limits are refused
    // as well, because quantizing divides by their difference.
    for (ULONG c : {m.WaveCodeMin, m.WaveCodeMax, m.SpectrumCodeMin, m.SpectrumCodeMax})
      if (c > 0xFFFF) fail(kInspIncompatible);
    if (m.WaveCodeMin == m.WaveCodeMax || m.SpectrumCodeMin == m.SpectrumCodeMax) fail(kInspIncompatible);
    // List records name their machine by MachineID, so a second machine with the same ID would
    // make their owner ambiguous.
    if (!machineIds_.emplace(m.MachineID, true).second) fail(kInspIncompatible);
    e_.u32(m.StartTimeLocal.dwLowDateTime);
    e_.u32(m.StartTimeLocal.dwHighDateTime);
    e_.u32(m.StopTimeLocal.dwLowDateTime);
    e_.u32(m.StopTimeLocal.dwHighDateTime);
    e_.u16(m.MachineID);
    e_.u32(m.WaveCodeMin);
    e_.u32(m.WaveCodeMax);
    e_.u32(m.SpectrumCodeMin);
    e_.u32(m.SpectrumCodeMax);
    e_.u16(m.InspectionStatus->GetValue());
    e_.u16(conn->GetValue());
    e_.u16(regime->GetValue());
    // The points are not written here; they are sorted by kind and written by lists() after the
    // last machine. A machine without a point array simply adds no records.
    if (m.Points) {
      IInspPointArray* pts = m.Points;
      const ULONG n = pts->GetCount();
      const TInspPoint_struct* recs = pts->GetBuffer();
      for (ULONG i = 0; i < n; ++i) classify(m, recs[i]);
    }
    e_.text(m.Name);
    // The length is capped at 1024 units before conversion. In UTF-8 that still makes at least
    // 1024 bytes, far over the 254 allowed, so an overlong description fails and is not written
    // shortened.
    const WCHAR* d = m.InspectionStatus->GetDescription();
    e_.text(d, std::min<size_t>(unitsOf(d), 1024), 255);
    d = conn->GetDescription();
    e_.text(d, std::min<size_t>(unitsOf(d), 1024), 255);
    d = regime->GetDescription();
    e_.text(d, std::min<size_t>(unitsOf(d), 1024), 255);
  }

  void lists() {
    // Both wave kinds share one list with one 16-bit count, the IInspWave records first. No kind
    // is stored: the reader chooses it again from the sample counts. With 40000 of one and 30000
    // of the other the total of 70000 is refused, though each would fit.
    const size_t waveCount = waves_.size() + waves2_.size();
    for (size_t n : {waveCount, spectra_.size(), params_.size(), bands_.size()})
      if (n > 0xFFFF) fail(kInspIncompatible);
    e_.u16(static_cast<uint32_t>(waveCount));
    for (ListItem& it : waves_) {
      pointHeader(it);
      auto* w = static_cast<IInspWave*>(it.item.get())->GetData();
      waveBody(it, w->UnitTypeCode, w->HighFreqSetting, w->SamplesSetting, w->HighFreq, w->Samples, w->AverageType,
               w->AverageNumber, w->AverageAttenuation, w->AverageSyncType, w->MinValue, w->MaxValue, w->Scale,
               w->Offset, w->Values, w->Sync);
      e_.text(w->UnitType);
    }
    for (ListItem& it : waves2_) {
      pointHeader(it);
      auto* w = static_cast<IInspWave2*>(it.item.get())->GetData();
      waveBody(it, w->UnitTypeCode, w->HighFreqSetting, w->SamplesSetting, w->HighFreq, w->Samples, w->AverageType,
               w->AverageNumber, w->AverageAttenuation, w->AverageSyncType, w->MinValue, w->MaxValue, w->Scale,
               w->Offset, w->Values, w->Sync);
      e_.text(w->UnitType);
    }
    e_.u16(static_cast<uint32_t>(spectra_.size()));
    for (ListItem& it : spectra_) {
      pointHeader(it);
      spectrumBody(it, *static_cast<IInspSpectrum*>(it.item.get())->GetData());
    }
    e_.u16(static_cast<uint32_t>(params_.size()));
    for (ListItem& it : params_) {
      pointHeader(it);
      const TInspParam_struct& p = *static_cast<IInspParam*>(it.item.get())->GetData();
      e_.u16(p.UnitTypeCode);
      e_.f32(p.Value);
      e_.text(p.UnitType);
    }
    e_.u16(static_cast<uint32_t>(bands_.size()));
    for (ListItem& it : bands_) {
      pointHeader(it);
      bandBody(*static_cast<IInspBand*>(it.item.get())->GetData());
    }
  }

  // Each pool starts with its total in key units, not bytes, and its entries follow in the order
  // in which their keys were given out. The reader finds the entries by adding up keys, so this
  // order must not change.
  void pools() {
    e_.u32(static_cast<uint32_t>(sampleTotal_));
    for (const PoolArray& a : pool_) {
      e_.u32(a.count);
      e_.u16s(a.codes, a.count);
    }
    e_.u32(static_cast<uint32_t>(marksTotal_));
    for (const MarksEntry& m : marks_) {
      e_.u32(m.resolution);
      e_.u32(m.count);
      e_.u32s(m.numbers, m.count);
    }
  }

  void names(const TInspection2_struct& s) {
    e_.text(s.CompanyName);
    e_.text(s.PlantName);
    e_.text(s.ShopName);
  }

 private:
  // Files a point under the first interface its item answers to. A point without an item is left
  // out of the stream, and an item of none of the five kinds fails the write. Within a list the
  // order of machines and points is kept; between kinds it is not.
  void classify(const TInspMachine_struct& m, const TInspPoint_struct& p) {
    if (!p.Item) return;
    ComPtr<IUnknown> k;
    auto take = [&](REFIID iid, std::vector<ListItem>& list) {
      if (FAILED(p.Item->QueryInterface(iid, k.put_void()))) return false;
      // The reference moves into the list entry and stays there until the writer is gone, so the
      // pointers lists() takes from GetData refer to a held object.
      list.push_back({m.MachineID, &m, &p, std::move(k)});
      return true;
    };
    if (take(IID_IInspBand, bands_) || take(IID_IInspParam, params_) || take(IID_IInspSpectrum, spectra_) ||
        take(IID_IInspWave, waves_) || take(IID_IInspWave2, waves2_))
      return;
    fail(kInspIncompatible);
  }

  // Common start of a record in any list: 16 fixed bytes, then the two texts. The reader takes the
  // same 16 bytes for versions 4 and later.
  void pointHeader(const ListItem& it) {
    const TInspPoint_struct& p = *it.point;
    e_.u16(it.machineId);
    e_.u16(p.PointNum);
    e_.u16(p.DirCode);
    e_.u32(p.Time.dwLowDateTime);
    e_.u32(p.Time.dwHighDateTime);
    e_.u16(p.Validity);
    e_.text(p.Dir);
    e_.text(p.Abbrev);
  }

  // Pools the samples (codes as they are, or floats quantized into lo..hi); answers the key and
  // the scale and offset to write.
  uint32_t pool(IUnknown* values, ULONG lo, ULONG hi, FLOAT* scale, FLOAT* offset) {
    PoolArray a{};
    // Word arrays are already codes: they go out unchanged with the scale and offset the caller
    // passed in. Float arrays replace both with values computed here.
    if (auto w = queried<IWordArray>(values)) {
      a.codes = w->Ary();
      a.count = w->GetCount();
    } else if (auto f = queried<IFloatArray>(values)) {
      const FLOAT* v = f->Ary();
      const ULONG n = f->GetCount();
      a.own.resize(n);
      // An empty array has no range to derive from, so scale and offset become 0; the entry is
      // still written with a count of 0, because its record needs a key.
      if (n == 0) {
        *scale = 0;
        *offset = 0;
      } else {
        // Codes over the range of the finite values: a sample that is not a number codes as the low
        // code, an infinite one as the nearer end, and the others keep their values.
        const double low = std::min(lo, hi), high = std::max(lo, hi);
        float s = 0, o = 0;
        // False when a sample is not a number: the range taken may then be short of the finite
        // values' (a NaN compares false). The span is taken in double: the difference of two large
        // floats of opposite signs may not fit a float though the scale does.
        auto quantize = [&](float mn, float mx) {
          // Example with codes 0 to 256 and values -1 to 1: the scale is 2 / 256 = 0.0078125 and
          // the offset -1. The value 0 gets code 128 and decodes to 0 again. If lo is above hi the
          // scale turns negative and the codes run downward.
          s = static_cast<float>((double(mx) - double(mn)) / (static_cast<double>(hi) - static_cast<double>(lo)));
          o = static_cast<float>(double(mn) - double(s) * static_cast<double>(lo));
          bool numbers = true;
          // Equal values, or a span too small for a float, give a scale of 0, which must not be
          // divided by. All codes become lo and decode to the offset: a constant 5 gets offset 5.
          if (s == 0) {
            std::fill(a.own.begin(), a.own.end(), static_cast<USHORT>(lo));
            return std::none_of(v, v + n, [](float x) { return std::isnan(x); });
          }
          for (ULONG i = 0; i < n; ++i) {
            // Codes are rounded up, so a value between two steps takes the upper code: with scale
            // 0.0078125 and offset -1, 0.001 gives 128.128, hence code 129. The limits below then
            // keep the result within the machine's range and thus within 16 bits.
            double c = std::ceil((double(v[i]) - o) / s);
            if (!(c >= low)) {  // below, or not a number
              if (std::isnan(v[i])) numbers = false;
              c = low;
            }
            if (c > high) c = high;
            a.own[i] = static_cast<USHORT>(c);
          }
          return numbers;
        };
        const auto [lowest, highest] = std::minmax_element(v, v + n);
        // The usual case needs one pass for the range and one for the codes. The range of the
        // finite values is worked out separately only when an end is infinite or a NaN turns up,
        // and the codes are then made anew.
        if (!std::isfinite(*lowest) || !std::isfinite(*highest) || !quantize(*lowest, *highest)) {
          float mn = std::numeric_limits<float>::infinity(), mx = -mn;
          for (ULONG i = 0; i < n; ++i)
            if (std::isfinite(v[i])) {
              mn = std::min(mn, v[i]);
              mx = std::max(mx, v[i]);
            }
          // Scale and offset then become NaN too, so every code is the low one and decodes to NaN.
          if (mn > mx) mn = mx = std::numeric_limits<float>::quiet_NaN();  // no finite value
          quantize(mn, mx);
        }
        *scale = s;
        *offset = o;
      }
      a.codes = a.own.data();
      a.count = n;
    } else {
      fail(kInspIncompatible);
    }
    // A key is the sum of 2 x count + 2 over the entries before it. Arrays of 3 and 5 values get
    // keys 0 and 8, and the total is 20. The count itself takes four bytes in the stream, so keys
    // are not byte offsets; samplePool() adds up the same way.
    const uint64_t key = sampleTotal_;
    sampleTotal_ += 2 * uint64_t{a.count} + 2;
    // Keys and the total are stored in 32 bits. The sum is kept in 64 bits so that passing the
    // limit is seen here and does not wrap.
    if (sampleTotal_ > UINT32_MAX) fail(kInspIncompatible);
    pool_.push_back(std::move(a));
    // Points codes at the buffer where it now lives, inside the stored entry and not the local
    // one. Borrowed word arrays have an empty own and keep their pointer.
    if (pool_.back().own.size()) pool_.back().codes = pool_.back().own.data();
    return static_cast<uint32_t>(key);
  }

  // The marks of (machine, SyncID): reused only for the same resolution and indices.
  uint32_t marksKey(USHORT machineId, const TInspSyncWave2_struct& s) {
    IIntArray* nums = s.Numbers;  // held by the sync array while the set is written
    const ULONG* v = nums ? nums->Ary() : nullptr;
    const uint32_t n = nums ? nums->GetCount() : 0;
    // Machine and SyncID together form the lookup key, for instance machine 2 with SyncID 3 gives
    // 0x00020003. One pair may hold several entries, since equal IDs do not prove equal marks; the
    // contents are compared below.
    auto& seen = registry_[(uint32_t{machineId} << 16) | s.SyncID];
    for (size_t i : seen) {
      const MarksEntry& m = marks_[i];
      // With no numbers v may be null, so the memory is not compared then; equal resolutions and
      // counts of 0 are enough.
      if (m.resolution == s.Resolution && m.count == n && (n == 0 || std::memcmp(m.numbers, v, 4 * size_t{n}) == 0))
        return m.key;
    }
    const uint64_t key = marksTotal_;
    // An entry is 4 bytes for each number plus 8 for resolution and count, so one with two numbers
    // moves the next key on by 16.
    marksTotal_ += 4 * uint64_t{n} + 8;
    if (marksTotal_ > UINT32_MAX) fail(kInspIncompatible);
    // The index is recorded before the entry is appended, when the size is still the new entry's
    // position. Indices also stay right when marks_ moves its storage.
    seen.push_back(marks_.size());
    marks_.push_back({s.Resolution, v, n, static_cast<uint32_t>(key)});
    return static_cast<uint32_t>(key);
  }

  // Shared body of both wave kinds; Count takes whichever integer type the structure uses for its
  // sample counts, and both are written in 32 bits. Scale and offset arrive by value, so replacing
  // them for quantized floats leaves the caller's set unchanged.
  template <class Count>
  void waveBody(const ListItem& it, ULONG unit, FLOAT hfSetting, Count samplesSetting, FLOAT hf, Count samples,
                ULONG avgType, USHORT avgNumber, FLOAT avgAtt, ULONG avgSync, FLOAT mn, FLOAT mx, FLOAT scale,
                FLOAT offset, IUnknown* values, IInspSyncArray* sync) {
    // Must come before the fields, since it may replace the scale and offset written further down.
    const uint32_t key = pool(values, it.machine->WaveCodeMin, it.machine->WaveCodeMax, &scale, &offset);
    e_.u16(unit);
    e_.f32(hfSetting);
    e_.u32(samplesSetting);
    e_.f32(hf);
    e_.u32(samples);
    e_.u16(avgType);
    e_.u16(avgNumber);
    e_.f32(avgAtt);
    e_.u16(avgSync);
    e_.f32(mn);
    e_.f32(mx);
    e_.f32(scale);
    e_.f32(offset);
    e_.u32(key);
    // A missing sync array is written as a count of 0. Each record is a point number and a marks
    // key, 6 bytes; the SyncID is not stored, and the reader numbers the marks afresh.
    const ULONG n = sync ? sync->GetCount() : 0;
    if (n > 0xFFFF) fail(kInspIncompatible);
    e_.u16(n);
    for (ULONG i = 0; i < n; ++i) {
      const TInspSyncWave2_struct& s = sync->GetBuffer()[i];
      e_.u16(s.PointNum);
      e_.u32(marksKey(it.machineId, s));
    }
  }

  void spectrumBody(const ListItem& it, const TInspSpectrum_struct& s) {
    FLOAT scale = s.Scale, offset = s.Offset;
    // Works on copies, as with the waves: quantized lines get a new scale and offset, lines that
    // are already codes keep those of the spectrum.
    const uint32_t key = pool(s.Lines, it.machine->WaveCodeMin, it.machine->WaveCodeMax, &scale, &offset);
    e_.u16(s.UnitTypeCode);
    e_.u16(s.SpectrumType);
    e_.f32(s.HighFreqSetting);
    e_.f32(s.LowFreqSetting);
    e_.u16(s.LineCountSetting);
    e_.f32(s.HighFreq);
    e_.f32(s.LowFreq);
    e_.u16(s.LineCount);
    e_.u16(s.WindowType);
    e_.u16(s.IsEnvelope);
    e_.f32(s.FilterCenterFreq);
    e_.u16(s.FilterPassbandSetup);
    e_.f32(s.FilterPassband);
    e_.f32(s.Overlap);
    e_.u16(s.AverageType);
    e_.u16(s.AverageNumber);
    e_.f32(s.AverageAttenuation);
    e_.u16(s.AverageSyncType);
    e_.f32(s.MinValue);
    e_.f32(s.MaxValue);
    e_.f32(scale);
    e_.f32(offset);
    e_.u32(key);
    const ULONG r = s.Rotations ? s.Rotations->GetCount() : 0;
    if (r > 0xFFFF) fail(kInspIncompatible);
    e_.u16(r);
    for (ULONG i = 0; i < r; ++i) {
      const TInspRotation_struct& rot = s.Rotations->GetBuffer()[i];
      e_.u16(rot.RotationID);
      e_.u32(rot.Value);
    }
    e_.text(s.UnitType);
  }

  void bandBody(const TInspBand_struct& b) {
    // Anything set here that is not a word array fails the write, so band data is not dropped
    // silently. A phase without a readable unit is refused for the same reason.
    auto cutting = queried<IWordArray>(b.CuttingRelBands);
    if (b.CuttingRelBands && !cutting) fail(kInspIncompatible);
    const TInspPhase_tag* phase = b.Phase ? b.Phase->GetData() : nullptr;
    ComPtr<IIntEnum> unit = phase ? queried<IIntEnum>(phase->Unit) : nullptr;
    if (phase && !unit) fail(kInspIncompatible);
    e_.u16(b.BandID);
    e_.u16(b.UnitTypeCode);
    e_.u16(b.FreqType);
    e_.u16(b.TachoPointNum);
    e_.f32(b.Fc);
    e_.u16(b.BandType);
    e_.f32(b.Flow);
    e_.f32(b.Fhigh);
    e_.f32(b.Value);
    // Bit 0 announces the cutting bands and bit 1 the phase, so 3 means both follow, in that
    // order. The reader knows from these bits alone whether the optional parts are there.
    e_.u16((cutting ? 1u : 0u) | (phase ? 2u : 0u));
    e_.u32(b.ValueType);
    if (cutting) {
      const ULONG n = cutting->GetCount();
      if (n > 0xFFFF) fail(kInspIncompatible);
      e_.u16(n);
      for (ULONG i = 0; i < n; ++i) e_.u16(cutting->Ary()[i]);
    }
    if (phase) {
      e_.u16(unit->GetValue());
      e_.f32(phase->Value);
      const WCHAR* d = unit->GetDescription();
      // The unit text may take at most 15 bytes, matching the limit of 16 the reader passes for
      // it.
      e_.text(d, std::min<size_t>(unitsOf(d), 1024), 16);
    }
    e_.text(b.UnitType);
  }

  Emitter e_;
  // Used as a set of the machine IDs seen; the bool carries no meaning.
  std::unordered_map<USHORT, bool> machineIds_;
  std::vector<ListItem> waves_, waves2_, spectra_, params_, bands_;
  std::vector<PoolArray> pool_;
  uint64_t sampleTotal_ = 0;
  std::vector<MarksEntry> marks_;
  // From machine and SyncID to the positions in marks_ that were written for them.
  std::unordered_map<uint32_t, std::vector<size_t>> registry_;
  uint64_t marksTotal_ = 0;
};

}  // namespace

void failWith(HRESULT hr) { throw hubx::CHResError(hr, {}, {}, 0); }

// Hands the bytes to Sink in pieces of at most 1 GiB, so that each length fits a ULONG. A sink
// that accepts less than it was given ends the write; the rest is not tried again.
void CBinaryWriter::put(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, size_t{1} << 30));
    if (Sink(b, chunk) != chunk) fail(kInspShortWrite);
    b += chunk;
    n -= chunk;
  }
}

void CBinaryWriter::flush() {
  if (buf_.empty()) return;
  // The checksum has to be taken before the buffer is cleared. It continues from crc_, so several
  // flushes would give the same result as one.
  crc_ = static_cast<uint32_t>(crc32_z(crc_, buf_.data(), buf_.size()));
  put(buf_.data(), buf_.size());
  buf_.clear();
}

// Builds the whole stream in memory before the first call of Sink, so a set that cannot be stored
// fails with nothing sent. The cost is a buffer as large as the stream.
void CBinaryWriter::Write(const TInspection2_struct& set) {
  crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
  if (!set.Machines) fail(kInspIncompatible);
  const ULONG m = set.Machines->GetCount();
  if (m > 0xFFFF) fail(kInspIncompatible);
  buf_.clear();
  SetWriter w(buf_, textCodePage(set.CodePage));
  w.header(set, m);
  const TInspMachine_struct* machines = set.Machines->GetBuffer();
  for (ULONG i = 0; i < m; ++i) w.machine(machines[i]);
  w.lists();
  w.pools();
  w.names(set);
  flush();
  uint8_t crc[4];
  qx::putU32(crc, crc_);
  // Sent past flush(), because the stored CRC must not be counted into itself.
  put(crc, 4);
}

// ---- reading ----

namespace {

// HighFreqSetting x 2.56 truncated toward zero, within 0..2^32 - 1 (a negative or not-a-number
// setting gives 0).
ULONG resolutionOf(FLOAT highFreqSetting) {
  // The range is tested before the cast, because converting a double outside the target's range is
  // undefined. A setting of 1000 gives 2560.
  const double r = static_cast<double>(highFreqSetting) * 2.56;
  if (!(r >= 0)) return 0;
  return r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<ULONG>(r);
}

// The stream as it is read: bytes are taken from the source into a window as the parser needs
// them, and the CRC-32 of all but the last four is computed on the way. A pointer handed out stays
// valid until the next safe point (a window outgrown meanwhile is kept until then), so a record's
// fields may be read after its texts; at a safe point past the window's middle the unread bytes
// move to its start.
class StreamWindow {
 public:
  using Source = std::function<ULONG(void*, ULONG)>;
  StreamWindow(uint64_t size, Source source) : size_(size), source_(std::move(source)) { grow(0); }

  uint64_t remaining() const { return size_ - consumed_; }
  // The length is checked against the rest of the stream before the window grows, so a false
  // length cannot ask for more memory than the stream could fill. The result is good until the
  // next safePoint().
  const uint8_t* take(size_t n) {
    if (n > remaining()) fail(kInspCorrupt);
    if (static_cast<size_t>(end_ - p_) < n) fill(n);
    const uint8_t* at = p_;
    p_ += n;
    consumed_ += n;
    return at;
  }
  // Call it between records or blocks, when no pointer from take() is needed any more: it frees
  // the outgrown windows and may shift the bytes of the current one.
  void safePoint() {
    retired_.clear();
    // Moved only once half the window is read, so that each byte moves about once.
    if (static_cast<size_t>(p_ - buf_.data()) < buf_.size() / 2) return;
    const size_t unread = static_cast<size_t>(end_ - p_);
    std::memmove(buf_.data(), p_, unread);
    p_ = buf_.data();
    end_ = p_ + unread;
  }
  // Reads what the parser left, for the CRC.
  void drain() {
    // Uses a block of its own, as the bytes are needed for the checksum alone. Those already in
    // the window were counted when they were fetched, so the loop goes by fetched_ and not by
    // consumed_.
    std::vector<uint8_t> block(kBlock);
    while (fetched_ < size_) fetch(block.data(), block.size());
  }
  bool sourceFailed() const { return sourceFailed_; }
  // Meaningful once the whole stream has been fetched; before that it answers false.
  bool crcMatches() const { return fetched_ == size_ && qx::getU32(stored_) == static_cast<uint32_t>(crc_); }

 private:
  static constexpr size_t kBlock = 65536;
  // Room for n more bytes from p_: a window of its own when this one cannot take them.
  void grow(size_t n) {
    const size_t unread = static_cast<size_t>(end_ - p_);
    // The extra 64 KiB leaves room to read ahead beyond the n bytes asked for, so the next small
    // fields need no call of the source.
    std::vector<uint8_t> next(std::max(kBlock, n + kBlock));
    if (unread) std::memcpy(next.data(), p_, unread);
    // The old window is kept, not freed, because the parser may still hold pointers into it.
    // Moving the vector leaves its bytes where they are.
    if (!buf_.empty()) retired_.push_back(std::move(buf_));
    buf_ = std::move(next);
    p_ = buf_.data();
    end_ = p_ + unread;
  }
  void fill(size_t n) {
    if (static_cast<size_t>(buf_.data() + buf_.size() - p_) < n) grow(n);
    // The source may give less than it was asked for, so the loop goes on until n bytes are there.
    // It asks for all the free room, not just for what is missing.
    while (static_cast<size_t>(end_ - p_) < n) {
      const size_t room = static_cast<size_t>(buf_.data() + buf_.size() - end_);
      end_ += fetch(end_, room);
    }
  }
  // Up to n bytes of the stream into p, at least one.
  size_t fetch(uint8_t* p, size_t n) {
    const ULONG want = static_cast<ULONG>(std::min<uint64_t>({n, size_ - fetched_, ULONG{1} << 30}));
    ULONG got = 0;
    try {
      got = source_(p, want);
    } catch (...) {
      // Remembered so that CBinaryReader::Read passes the source's own error on and does not turn
      // it into a CRC error.
      sourceFailed_ = true;
      throw;
    }
    if (got == 0 || got > want) {
      sourceFailed_ = true;
      fail(kInspCorrupt);  // shorter than it was
    }
    // The CRC covers every byte before the last four, which are the stored CRC.
    const uint64_t crcEnd = size_ - 4;
    // The four stored bytes may arrive with data or split over several fetches, so each is placed
    // by its position. In a stream of 100 bytes, a fetch of bytes 90 to 99 gives 6 bytes to the
    // CRC and p[6] to p[9] to stored_.
    if (fetched_ < crcEnd) crc_ = crc32_z(crc_, p, static_cast<size_t>(std::min<uint64_t>(got, crcEnd - fetched_)));
    for (uint64_t i = std::max(fetched_, crcEnd); i < fetched_ + got; ++i) stored_[i - crcEnd] = p[i - fetched_];
    fetched_ += got;
    return got;
  }

  uint64_t size_, consumed_ = 0, fetched_ = 0;
  Source source_;
  std::vector<uint8_t> buf_;
  std::vector<std::vector<uint8_t>> retired_;
  uint8_t* p_ = nullptr;
  uint8_t* end_ = nullptr;
  uLong crc_ = crc32(0, nullptr, 0);
  uint8_t stored_[4] = {};
  bool sourceFailed_ = false;
};

// What samplePool() needs to decode an entry and where to put the result. The code limits with the
// least and greatest value serve versions below 4; scale and offset serve those from 4 on. The
// field lies inside an item that the point array keeps alive.
struct PendingSamples {
  double lo, hi;
  FLOAT mn, mx, scale, offset;
  IUnknown** field;
};

// A sync record waiting for its marks. It is named by array and index, so marksPool() looks it up
// in the buffer as it stands after all records were added. The array is not owned here; its wave
// holds it.
struct PendingMarks {
  IInspSyncArray* sync;
  ULONG index;
};

// Parses the stream front to back in one pass. Lists come before the pools they refer to, so
// item() notes under each key which fields are waiting, and samplePool() and marksPool() fill them
// later. A key left waiting at the end of its pool means a damaged stream.
class SetReader {
 public:
  // `finish` ends the source once its last byte is read.
  SetReader(StreamWindow& in, std::function<void()> finish) : in_(in), finish_(std::move(finish)) {}

  void read(TInspection2_struct* set) {
    const uint8_t* h = take(34);
    if (std::memcmp(h, kInspMagic, 8) != 0) fail(kInspCorrupt);
    version_ = qx::getU32(h + 8);
    if (version_ < 1 || version_ > 6) fail(kInspCorrupt);
    // The set is gathered locally and handed over after the CRC has matched, so a failed read
    // leaves the caller's structure as it was.
    TInspection2_struct s{};
    s.CodePage = qx::getU32(h + 12);
    s.bias = qx::getU32(h + 16);
    s.CompanyID = qx::getU32(h + 20);
    s.PlantID = qx::getU32(h + 24);
    s.ShopID = qx::getU32(h + 28);
    cp_ = textCodePage(s.CodePage);
    const uint16_t m = qx::getU16(h + 32);

    auto machines = local<IInspMachineArray>(createMachineArray);
    // Each machine block holds at least 34 bytes and a string.
    if (size_t{m} * 35 > remaining()) fail(kInspCorrupt);
    ThrowIfFailed(machines->Alloc(m));
    TInspMachine_struct* recs = machines->GetBuffer();
    for (uint16_t i = 0; i < m; ++i) {
      in_.safePoint();
      machine(recs[i], i);
    }
    // Set before the lists are read, because item() finds its machine through ids_ and this array.
    // The machine array is allocated once at full length, so the pointer holds for the rest of the
    // read.
    machines_ = recs;
    syncIds_.resize(m);
    nextSyncId_.assign(m, 0);

    // The list number decides the record layout in item(): 0 waves, 1 spectra, 2 parameters, 3
    // bands, the order in which SetWriter::lists() writes them.
    for (int list = 0; list < 4; ++list) {
      const uint16_t n = u16();
      for (uint16_t i = 0; i < n; ++i) {
        in_.safePoint();
        item(list);
      }
    }
    samplePool();
    marksPool();
    text(s.CompanyName);
    text(s.PlantName);
    text(s.ShopName);
    take(4);  // the CRC
    // Bytes left after the CRC mean that the lengths inside do not agree with the size of the
    // stream.
    if (remaining() != 0) fail(kInspCorrupt);
    // The source is ended before the CRC is judged, so an error from ending it comes first.
    finish_();
    if (!in_.crcMatches()) fail(kInspCrc);
    *set = s;
    set->Machines = machines.detach();
  }

 private:
  // Values of a pool entry decoded at a time.
  static constexpr uint32_t kChunk = 16384;
  uint64_t remaining() const { return in_.remaining(); }
  const uint8_t* take(size_t n) { return in_.take(n); }
  uint16_t u16() { return qx::getU16(take(2)); }
  uint32_t u32() { return qx::getU32(take(4)); }
  float f32() { return bitsFloat(u32()); }

  // u8 n (below max), n bytes in the code page, into at most max - 1 characters and a zero.
  void text(WCHAR* out, size_t max) {
    const uint8_t n = *take(1);
    // The byte count must be below max. This bounds the text and leaves a place for the zero that
    // is put at the end on every successful path, including an empty text.
    if (n >= max) fail(kInspCorrupt);
    const char* b = reinterpret_cast<const char*>(take(n));
    int units = 0;
    if (n) {
      // Bytes that are invalid in the code page fail the read and are not replaced.
      units = MultiByteToWideChar(cp_, MB_ERR_INVALID_CHARS, b, n, out, static_cast<int>(max - 1));
      if (units == 0) {
        DWORD e = GetLastError();
        fail(e == ERROR_INSUFFICIENT_BUFFER ? kInspCorrupt : HRESULT_FROM_WIN32(e));
      }
    }
    out[units] = 0;
  }
  template <size_t N>
  void text(WCHAR (&field)[N]) {
    text(field, N);
  }
  std::u16string text(size_t max) {
    std::vector<WCHAR> buf(max);
    text(buf.data(), max);
    return std::u16string(buf.data());
  }

  template <class E>
  void setEnum(E* e, ULONG value, const std::u16string& description) {
    auto ie = queried<IIntEnum>(e);
    if (!ie) fail(E_NOINTERFACE);
    ThrowIfFailed(ie->SetValue(value));
    // An empty description is not set, so the object keeps the one it has after SetValue. The
    // order matters: the value goes first and a stored text then overrides.
    if (!description.empty()) ThrowIfFailed(ie->SetDescription(const_cast<WCHAR*>(description.c_str())));
  }

  void machine(TInspMachine_struct& m, uint16_t index) {
    // Versions from 4 on add three 16-bit codes to the 34 bytes, and three descriptions after the
    // name. Older streams have neither and get the fixed values 0, 1 and 0 below.
    const bool full = version_ >= 4;
    const uint8_t* b = take(full ? 40 : 34);
    m.StartTimeLocal = {qx::getU32(b), qx::getU32(b + 4)};
    m.StopTimeLocal = {qx::getU32(b + 8), qx::getU32(b + 12)};
    m.MachineID = qx::getU16(b + 16);
    m.WaveCodeMin = qx::getU32(b + 18);
    m.WaveCodeMax = qx::getU32(b + 22);
    m.SpectrumCodeMin = qx::getU32(b + 26);
    m.SpectrumCodeMax = qx::getU32(b + 30);
    // Needed by samplePool(), which divides by the difference of the limits when it decodes
    // versions below 4.
    if (m.WaveCodeMin == m.WaveCodeMax || m.SpectrumCodeMin == m.SpectrumCodeMax) fail(kInspCorrupt);
    if (!ids_.emplace(m.MachineID, index).second) fail(kInspCorrupt);
    text(m.Name);
    std::u16string status, conn, regime;
    ULONG vs = 0, vc = 1, vr = 0;
    if (full) {
      // The block is read again after the name was taken. That is allowed because no safe point
      // lies in between; adding one would leave b pointing at moved or freed bytes.
      vs = qx::getU16(b + 34);
      vc = qx::getU16(b + 36);
      vr = qx::getU16(b + 38);
      status = text(255);
      conn = text(255);
      regime = text(255);
    }
    auto st = local<IEN_INSPECTION_STATUS>(createStatus);
    setEnum(st.get(), vs, status);
    auto cs = created<IEN_DEVICE_CONNECTION_STATUS>(CLSID_EN_DEVICE_CONNECTION_STATUS);
    setEnum(cs.get(), vc, conn);
    auto rg = created<IEN_MACHINE_REGIME_TYPES>(CLSID_EN_MACHINE_REGIME_TYPES);
    setEnum(rg.get(), vr, regime);
    // The references go over to the machine record once all three objects exist and hold their
    // values; until then the local pointers release them on an error.
    m.InspectionStatus = st.detach();
    m.ConnectionStatus = cs.detach();
    m.regime = rg.detach();
    m.Points = local<IInspPointArray>(createPointArray).detach();
  }

  void pendSamples(uint32_t key, double lo, double hi, FLOAT mn, FLOAT mx, FLOAT scale, FLOAT offset,
                   IUnknown** field) {
    // A sample entry belongs to exactly one record, so a second claim on the same key is an error.
    // Marks differ: several sync records may share one entry.
    if (!samples_.emplace(key, PendingSamples{lo, hi, mn, mx, scale, offset, field}).second) fail(kInspCorrupt);
  }

  void syncBlock(uint16_t machine, FLOAT hfSetting, IInspSyncArray** field) {
    const uint16_t n = u16();
    if (size_t{n} * 6 > remaining()) fail(kInspCorrupt);
    auto sync = local<IInspSyncArray>(createSyncArray);
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* b = take(6);
      const uint32_t key = qx::getU32(b + 2);
      // SyncIDs are numbered from 1 for each machine, one for each distinct key. Keys 0, 16 and 0
      // on one machine give the IDs 1, 2 and 1, so records with shared marks keep a common ID.
      auto [it, fresh] = syncIds_[machine].emplace(key, 0);
      if (fresh) it->second = ++nextSyncId_[machine];
      TInspSyncWave2_struct s{};
      s.PointNum = qx::getU16(b);
      s.SyncID = it->second;
      // Versions 1 and 2 store no resolution, so this derived one stays. From version 3 on
      // marksPool() replaces it with the stored one.
      s.Resolution = resolutionOf(hfSetting);
      ThrowIfFailed(sync->Add(&s));
      marks_.emplace(key, PendingMarks{sync.get(), i});
    }
    *field = sync.detach();
  }

  template <class R>
  void waveFields(R& w, const uint8_t* b, bool wide) {
    w.UnitTypeCode = qx::getU16(b);
    w.HighFreqSetting = bitsFloat(qx::getU32(b + 2));
    // Version 6 stores both sample counts in 32 bits, older ones in 16, so the first part takes 18
    // or 14 bytes. Moving b past it lets the remaining fields share one set of offsets.
    if (version_ >= 6) {
      const uint32_t ss = qx::getU32(b + 6), sa = qx::getU32(b + 14);
      w.SamplesSetting = static_cast<decltype(w.SamplesSetting)>(wide ? ss : ss & 0xFFFF);
      w.HighFreq = bitsFloat(qx::getU32(b + 10));
      w.Samples = static_cast<decltype(w.Samples)>(wide ? sa : sa & 0xFFFF);
      b += 18;
    } else {
      w.SamplesSetting = qx::getU16(b + 6);
      w.HighFreq = bitsFloat(qx::getU32(b + 8));
      w.Samples = qx::getU16(b + 12);
      b += 14;
    }
    w.AverageType = qx::getU16(b);
    w.AverageNumber = qx::getU16(b + 2);
    w.AverageAttenuation = bitsFloat(qx::getU32(b + 4));
    w.AverageSyncType = qx::getU16(b + 8);
    w.MinValue = bitsFloat(qx::getU32(b + 10));
    w.MaxValue = bitsFloat(qx::getU32(b + 14));
    // Older streams carry no scale and offset; their samples are decoded from the least and
    // greatest value instead.
    if (version_ >= 4) {
      w.Scale = bitsFloat(qx::getU32(b + 18));
      w.Offset = bitsFloat(qx::getU32(b + 22));
    }
  }

  void item(int list) {
    const uint8_t* h = take(version_ >= 4 ? 16 : 14);
    TInspPoint_struct p{};
    const uint16_t id = qx::getU16(h);
    p.PointNum = qx::getU16(h + 2);
    p.DirCode = qx::getU16(h + 4);
    p.Time = {qx::getU32(h + 6), qx::getU32(h + 10)};
    p.Validity = version_ >= 4 ? qx::getU16(h + 14) : 0;
    text(p.Dir);
    text(p.Abbrev);
    // The record names its machine by ID; the position found also selects the machine's own SyncID
    // numbering.
    auto found = ids_.find(id);
    if (found == ids_.end()) fail(kInspCorrupt);
    const uint16_t mi = found->second;
    const TInspMachine_struct& m = machines_[mi];
    ComPtr<IUnknown> item;
    switch (list) {
      case 0: {  // waves
        const size_t body = version_ >= 6 ? 48 : version_ >= 4 ? 44 : 36;
        const uint8_t* b = take(body);
        // The key is the last field of the body in all versions, so its place follows from the
        // body's length of 48, 44 or 36 bytes.
        const uint32_t key = qx::getU32(b + body - 4);
        // A count above 0xFFFE makes an IInspWave2, so 65534 samples still give the plain kind and
        // 65535 the wide one. Either the setting or the actual count is enough.
        const bool wide = version_ >= 6 && (qx::getU32(b + 6) > 0xFFFE || qx::getU32(b + 14) > 0xFFFE);
        if (wide) {
          auto w = local<IInspWave2>(createWave2);
          TInspWave2_struct& r = *w->GetData();
          waveFields(r, b, true);
          pendSamples(key, m.WaveCodeMin, m.WaveCodeMax, r.MinValue, r.MaxValue, r.Scale, r.Offset, &r.Values);
          syncBlock(mi, r.HighFreqSetting, &r.Sync);
          text(r.UnitType);
          item = std::move(w);
        } else {
          auto w = local<IInspWave>(createWave);
          TInspWave_struct& r = *w->GetData();
          waveFields(r, b, false);
          pendSamples(key, m.WaveCodeMin, m.WaveCodeMax, r.MinValue, r.MaxValue, r.Scale, r.Offset, &r.Values);
          syncBlock(mi, r.HighFreqSetting, &r.Sync);
          text(r.UnitType);
          item = std::move(w);
        }
        break;
      }
      case 1: {  // spectra
        auto sp = local<IInspSpectrum>(createSpectrum);
        TInspSpectrum_struct& s = *sp->GetData();
        const bool v4 = version_ >= 4;
        const uint8_t* b = take(v4 ? 72 : 64);
        s.UnitTypeCode = qx::getU16(b);
        s.SpectrumType = qx::getU16(b + 2);
        s.HighFreqSetting = bitsFloat(qx::getU32(b + 4));
        s.LowFreqSetting = bitsFloat(qx::getU32(b + 8));
        s.LineCountSetting = qx::getU16(b + 12);
        s.HighFreq = bitsFloat(qx::getU32(b + 14));
        s.LowFreq = bitsFloat(qx::getU32(b + 18));
        s.LineCount = qx::getU16(b + 22);
        s.WindowType = qx::getU16(b + 24);
        s.IsEnvelope = qx::getU16(b + 26);
        s.FilterCenterFreq = bitsFloat(qx::getU32(b + 28));
        s.FilterPassbandSetup = qx::getU16(b + 32);
        s.FilterPassband = bitsFloat(qx::getU32(b + 34));
        s.Overlap = bitsFloat(qx::getU32(b + 38));
        s.AverageType = qx::getU16(b + 42);
        s.AverageNumber = qx::getU16(b + 44);
        s.AverageAttenuation = bitsFloat(qx::getU32(b + 46));
        s.AverageSyncType = qx::getU16(b + 50);
        s.MinValue = bitsFloat(qx::getU32(b + 52));
        s.MaxValue = bitsFloat(qx::getU32(b + 56));
        if (v4) {
          s.Scale = bitsFloat(qx::getU32(b + 60));
          s.Offset = bitsFloat(qx::getU32(b + 64));
        }
        // Scale and offset take the 8 bytes before the key from version 4 on, which moves it from
        // 60 to 68.
        const uint32_t key = qx::getU32(b + (v4 ? 68 : 60));
        pendSamples(key, m.SpectrumCodeMin, m.SpectrumCodeMax, s.MinValue, s.MaxValue, s.Scale, s.Offset, &s.Lines);
        const uint16_t r = u16();
        if (size_t{r} * 6 > remaining()) fail(kInspCorrupt);
        auto rot = local<IInspRotationArray>(createRotationArray);
        for (uint16_t i = 0; i < r; ++i) {
          const uint8_t* e = take(6);
          TInspRotation_struct t{qx::getU16(e), qx::getU32(e + 2)};
          ThrowIfFailed(rot->Add(&t));
        }
        s.Rotations = rot.detach();
        text(s.UnitType);
        item = std::move(sp);
        break;
      }
      case 2: {  // parameters
        auto pa = local<IInspParam>(createParam);
        TInspParam_struct& r = *pa->GetData();
        const uint8_t* b = take(6);
        r.UnitTypeCode = qx::getU16(b);
        r.Value = bitsFloat(qx::getU32(b + 2));
        text(r.UnitType);
        item = std::move(pa);
        break;
      }
      default: {  // bands
        auto band = local<IInspBand>(createBand);
        bandFields(*band->GetData());
        item = std::move(band);
        break;
      }
    }
    p.Item = item.detach();
    HRESULT hr = m.Points->Add(&p);
    if (FAILED(hr)) {
      // After detach() no smart pointer holds the item, so a failed Add has to release it by hand.
      // After a successful one the reference stays with the point record.
      p.Item->Release();
      fail(hr);
    }
  }

  void bandFields(TInspBand_struct& r) {
    // Stays 0 for versions below 4, whose bands have neither cutting bands nor a phase.
    uint16_t flags = 0;
    if (version_ >= 4) {
      const uint8_t* b = take(version_ >= 5 ? 32 : 28);
      r.BandID = qx::getU16(b);
      r.UnitTypeCode = qx::getU16(b + 2);
      r.FreqType = qx::getU16(b + 4);
      r.TachoPointNum = qx::getU16(b + 6);
      r.Fc = bitsFloat(qx::getU32(b + 8));
      r.BandType = qx::getU16(b + 12);
      r.Flow = bitsFloat(qx::getU32(b + 14));
      r.Fhigh = bitsFloat(qx::getU32(b + 18));
      r.Value = bitsFloat(qx::getU32(b + 22));
      flags = qx::getU16(b + 26);
      // ValueType is stored from version 5 on; bands of all older versions get 1.
      r.ValueType = version_ >= 5 ? qx::getU32(b + 28) : 1;
    } else if (version_ >= 2) {
      const uint8_t* b = take(24);
      r.UnitTypeCode = qx::getU16(b);
      r.FreqType = qx::getU16(b + 2);
      r.TachoPointNum = qx::getU16(b + 4);
      r.Fc = bitsFloat(qx::getU32(b + 6));
      r.BandType = qx::getU16(b + 10);
      r.Flow = bitsFloat(qx::getU32(b + 12));
      r.Fhigh = bitsFloat(qx::getU32(b + 16));
      r.Value = bitsFloat(qx::getU32(b + 20));
      r.ValueType = 1;
    } else {
      const uint8_t* b = take(18);
      r.UnitTypeCode = qx::getU16(b);
      r.FreqType = qx::getU16(b + 2);
      r.BandType = qx::getU16(b + 4);
      r.Flow = bitsFloat(qx::getU32(b + 6));
      r.Fhigh = bitsFloat(qx::getU32(b + 10));
      r.Value = bitsFloat(qx::getU32(b + 14));
      r.ValueType = 1;
    }
    if (flags & 1) {
      const uint16_t c = u16();
      // Checked before the array is allocated, so a false count fails without the memory being
      // asked for.
      if (size_t{c} * 2 > remaining()) fail(kInspCorrupt);
      auto w = created<IWordArray>(CLSID_WordArray);
      ThrowIfFailed(w->Alloc(c));
      const uint8_t* v = take(size_t{c} * 2);
      for (uint16_t i = 0; i < c; ++i) w->Ary()[i] = qx::getU16(v + 2 * i);
      r.CuttingRelBands = w.detach();
    }
    if (flags & 2) {
      const uint8_t* b = take(6);
      const ULONG value = qx::getU16(b);
      auto ph = local<IInspPhase>(createPhase);
      ph->GetData()->Value = bitsFloat(qx::getU32(b + 2));
      const std::u16string d = text(16);
      auto unit = created<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
      setEnum(unit.get(), value, d);
      ph->GetData()->Unit = unit.detach();
      r.Phase = ph.detach();
    }
    text(r.UnitType);
  }

  void samplePool() {
    const uint32_t total = u32();
    uint64_t key = 0;
    // Walks the entries in key order: each must start exactly where the one before ended and be
    // awaited by a record. After 3 and 5 values the key goes 0, 8, 20. The count field grew to
    // four bytes in version 6, but the key still counts it as 2.
    while (key < total) {
      auto it = samples_.find(static_cast<uint32_t>(key));
      if (it == samples_.end()) fail(kInspCorrupt);
      const uint32_t n = version_ >= 6 ? u32() : u16();
      if (uint64_t{n} * 2 > remaining()) fail(kInspCorrupt);
      const PendingSamples& ps = it->second;
      auto values = created<IFloatArray>(CLSID_FloatArray);
      ThrowIfFailed(values->Alloc(n));
      FLOAT* out = values->Ary();
      for (uint32_t done = 0; done < n;) {
        // Decoding in pieces of 16384 values keeps the window to tens of kilobytes even for a long
        // array. No pointer from an earlier take() is in use here.
        in_.safePoint();
        const uint32_t k = std::min(n - done, kChunk);
        const uint8_t* codes = take(size_t{k} * 2);
        if (version_ >= 4) {
          // In double: a high code times the scale may pass the float range that the sum comes back in.
          for (uint32_t i = 0; i < k; ++i)
            out[done + i] = static_cast<FLOAT>(double(qx::getU16(codes + 2 * i)) * ps.scale + ps.offset);
        } else {
          // Maps the code range linearly onto the value range. With codes 0 to 256 and values -1
          // to 1, code 128 gives 128 / 256 x 2 - 1 = 0.
          const double range = ps.hi - ps.lo, span = double(ps.mx) - double(ps.mn);
          for (uint32_t i = 0; i < k; ++i)
            out[done + i] = static_cast<FLOAT>((qx::getU16(codes + 2 * i) - ps.lo) / range * span + ps.mn);
        }
        done += k;
      }
      // The query gives the record a reference of its own; the local pointer releases its one at
      // the end of the turn. The erase that follows makes ps invalid, so it has to come last.
      ThrowIfFailed(values->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ps.field)));
      samples_.erase(it);
      key += 2 * uint64_t{n} + 2;
    }
    // The entries fill the pool's total exactly: no entry runs past it.
    if (key != total || !samples_.empty()) fail(kInspCorrupt);
  }

  void marksPool() {
    const uint32_t total = u32();
    uint64_t key = 0;
    while (key < total) {
      // All sync records with this key share the entry, from whatever wave they come.
      auto [first, last] = marks_.equal_range(static_cast<uint32_t>(key));
      if (first == last) fail(kInspCorrupt);
      auto numbers = created<IIntArray>(CLSID_IntArray);
      ULONG resolution = 0;
      // Versions 1 and 2 store marks as one bit for each sample, lowest bit first. Each run of set
      // bits becomes a single mark at its first sample: the byte 0x36 has bits 1, 2, 4 and 5 set
      // and gives the marks 1 and 4.
      if (version_ <= 2) {
        const uint16_t bits = u16();
        const size_t bytes = (size_t{bits} + 7) / 8;
        const uint8_t* mask = take(bytes);
        bool prev = false;
        for (uint32_t i = 0; i < bits; ++i) {
          const bool on = (mask[i / 8] >> (i % 8)) & 1;
          if (on && !prev) ThrowIfFailed(numbers->Add(i));
          prev = on;
        }
        // The bit count takes 2 bytes and the mask is rounded up to whole bytes, so 12 bits move
        // the key on by 4.
        key += bytes + 2;
      } else {
        resolution = u32();
        const uint32_t n = u32();
        if (uint64_t{n} * 4 > remaining()) fail(kInspCorrupt);
        ThrowIfFailed(numbers->Alloc(n));
        for (uint32_t done = 0; done < n;) {
          in_.safePoint();
          const uint32_t k = std::min(n - done, kChunk);
          const uint8_t* v = take(size_t{k} * 4);
          for (uint32_t i = 0; i < k; ++i) numbers->Ary()[done + i] = qx::getU32(v + 4 * i);
          done += k;
        }
        key += 4 * uint64_t{n} + 8;
      }
      for (auto it = first; it != last; ++it) {
        TInspSyncWave2_struct& s = it->second.sync->GetBuffer()[it->second.index];
        // One reference for each record that shares the array, so each can release it
        // independently; the local pointer gives up its own afterwards.
        numbers->AddRef();
        s.Numbers = numbers.get();
        if (version_ >= 3) s.Resolution = resolution;
      }
      marks_.erase(first, last);
    }
    // Fails when the last entry runs past the total, or when a record waits for a key at which no
    // entry starts.
    if (key != total || !marks_.empty()) fail(kInspCorrupt);
  }

  StreamWindow& in_;
  std::function<void()> finish_;
  uint32_t version_ = 0;
  UINT cp_ = CP_UTF8;
  TInspMachine_struct* machines_ = nullptr;
  std::unordered_map<uint16_t, uint16_t> ids_;  // MachineID -> position
  // Indexed by the machine's position, not by its MachineID.
  std::vector<std::unordered_map<uint32_t, USHORT>> syncIds_;  // per machine: marks key -> SyncID
  std::vector<USHORT> nextSyncId_;
  std::unordered_map<uint32_t, PendingSamples> samples_;
  std::unordered_multimap<uint32_t, PendingMarks> marks_;
};

}  // namespace

void CBinaryReader::Read(TInspection2_struct* set, uint64_t size) {
  if (!set) fail(E_INVALIDARG);
  // The window computes the end of the checked bytes as size - 4, so a smaller size would wrap
  // around.
  if (size < 4) fail(kInspCorrupt);
  if (size > kMaxInspectionBytes) fail(kInspTooLarge);
  StreamWindow in(size, [this](void* p, ULONG n) { return Source(p, n); });
  bool finished = false;
  auto finish = [&] {
    finished = true;
    Finish();
  };
  try {
    SetReader(in, finish).read(set);
  } catch (const hubx::CHResError&) {
    // A fault of the source stands; a fault of the stream is a wrong CRC when the CRC is wrong.
    if (in.sourceFailed() || finished) throw;
    // A parse error may just be the result of damaged bytes. The rest is read to complete the CRC:
    // if it is wrong, that is reported, otherwise the parser's own error is thrown again.
    in.drain();
    finish();
    if (!in.crcMatches()) fail(kInspCrc);
    throw;
  }
}

}  // namespace survey
