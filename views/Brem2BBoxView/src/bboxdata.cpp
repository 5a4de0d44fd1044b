#include "bboxdata.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Brem2BBoxView/Brem2BBoxView.h"

namespace bbox {

const TTndFileTagMInfo* FindTagDescription(const std::vector<TTndFileTagMInfo>& tags, USHORT tag) {
  for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
    if (it->tag == tag) return &*it;
  }
  return nullptr;
}

HRESULT RescaleSamples(std::vector<tData3>& samples, const TTndFileTagMInfo& file, const TTndFileTagMInfo& base) {
  if (file.rawMin == base.rawMin && file.rawMax == base.rawMax && file.engMin == base.engMin &&
      file.engMax == base.engMax)
    return S_OK;
  if (file.engMin < base.engMin || file.engMax > base.engMax) return BBOX_E_TAG_RANGE;
  const double fRaw = static_cast<USHORT>(file.rawMax - file.rawMin);
  const double bRaw = static_cast<USHORT>(base.rawMax - base.rawMin);
  const double fEng = static_cast<double>(file.engMax) - file.engMin;
  const double bEng = static_cast<double>(base.engMax) - base.engMin;
  for (tData3& s : samples) {
    // Engineering value of the sample; an empty raw range gives the engineering minimum.
    double eng = file.engMin;
    if (fRaw != 0) eng = (static_cast<int>(s.fData) - static_cast<int>(file.rawMin)) / fRaw * fEng + file.engMin;
    // Raw value of the base scale; an empty engineering range gives the raw minimum.
    double raw = base.rawMin;
    if (bEng != 0) raw = (eng - base.engMin) / bEng * bRaw + base.rawMin;
    if (!(raw >= 0)) raw = 0;  // also NaN
    if (raw > 65535) raw = 65535;
    s.fData = static_cast<WORD>(std::trunc(raw));
  }
  return S_OK;
}

namespace {

// The grouping walk over n elements of the key and nv value arrays, writing to the front; the
// number written.
template <size_t NV>
size_t groupRising(tData3* key, tData3* const* values, size_t n) {
  size_t out = 0;
  auto writeElement = [&](size_t i) {
    key[out] = key[i];
    for (size_t k = 0; k < NV; ++k) values[k][out] = values[k][i];
    ++out;
  };
  if (n <= 1) {
    writeElement(0);
    return out;
  }
  bool open = false;
  size_t s = 0;
  ULONG g = 0;
  ULONG sums[NV] = {};
  auto writeGroup = [&] {
    key[out] = key[s];
    for (size_t k = 0; k < NV; ++k) {
      const BYTE flag = values[k][s].fOK;
      values[k][out].fData = static_cast<WORD>(sums[k] / g);
      values[k][out].fOK = flag;
    }
    ++out;
  };
  for (size_t i = 1; i < n; ++i) {
    const WORD reference = open ? key[s].fData : key[i - 1].fData;
    if (key[i].fData >= reference) {
      if (!open) {
        open = true;
        s = i - 1;
        g = 1;
        for (size_t k = 0; k < NV; ++k) sums[k] = values[k][s].fData;
      }
      for (size_t k = 0; k < NV; ++k) sums[k] += values[k][i].fData;
      ++g;
    } else if (open) {
      writeGroup();
      open = false;
    } else {
      writeElement(i - 1);
    }
  }
  if (open) {
    writeGroup();
  } else {
    writeElement(n - 1);
  }
  return out;
}

}  // namespace

void ReduceBySpeed(BBoxTagData& data) {
  std::vector<tData3>& key = data.first;
  size_t n = key.size();
  if (n == 0) return;
  const bool four = !data.third.empty() && !data.fourth.empty();
  std::vector<std::vector<tData3>*> arrays{&data.second};
  if (four) {
    arrays.push_back(&data.third);
    arrays.push_back(&data.fourth);
  }
  // Value arrays shorter than the key array are read as zero samples beyond their end.
  for (auto* v : arrays) {
    if (v->size() < n) v->resize(n, tData3{0, 0});
  }
  tData3* values[3] = {};
  for (size_t k = 0; k < arrays.size(); ++k) values[k] = arrays[k]->data();

  if (!four) {
    size_t m = 0;
    WORD top = key[0].fData;
    for (size_t i = 1; i < n; ++i) {
      if (key[i].fData >= top) {
        top = key[i].fData;
        m = i;
      }
    }
    const size_t keep = n - m - 1;
    if (m && keep) {
      std::memmove(key.data(), key.data() + m, keep * sizeof(tData3));
      std::memmove(values[0], values[0] + m, keep * sizeof(tData3));
    }
    n = keep;
  }

  const size_t out = four ? groupRising<3>(key.data(), values, n) : groupRising<1>(key.data(), values, n);
  key.resize(out);
  std::reverse(key.begin(), key.end());
  for (auto* v : arrays) {
    v->resize(out);
    std::reverse(v->begin(), v->end());
  }
}

}  // namespace bbox
