#include "bboxdata.h"

#include <algorithm>
#include <cmath>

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

void ReduceBySpeed(BBoxTagData& data) {
  std::vector<tData3>& key = data.first;
  size_t n = key.size();
  if (n == 0) return;
  const bool four = !data.third.empty() && !data.fourth.empty();
  std::vector<std::vector<tData3>*> values{&data.second};
  if (four) {
    values.push_back(&data.third);
    values.push_back(&data.fourth);
  }
  // Value arrays shorter than the key array are read as zero samples beyond their end.
  for (auto* v : values) v->resize(std::max(v->size(), n), tData3{0, 0});

  if (!four) {
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
      if (key[i].fData >= key[m].fData) m = i;
    }
    const size_t keep = n - m - 1;
    std::copy(key.begin() + static_cast<ptrdiff_t>(m), key.begin() + static_cast<ptrdiff_t>(m + keep), key.begin());
    for (auto* v : values) {
      std::copy(v->begin() + static_cast<ptrdiff_t>(m), v->begin() + static_cast<ptrdiff_t>(m + keep), v->begin());
    }
    n = keep;
  }

  size_t out = 0;
  const size_t nv = values.size();
  auto writeElement = [&](size_t i) {
    key[out] = key[i];
    for (auto* v : values) (*v)[out] = (*v)[i];
    ++out;
  };
  if (n > 1) {
    bool open = false;
    size_t s = 0;
    ULONG g = 0;
    std::vector<ULONG> sums(nv, 0);
    auto writeGroup = [&] {
      key[out] = key[s];
      for (size_t k = 0; k < nv; ++k) {
        (*values[k])[out].fData = static_cast<WORD>(sums[k] / g);
        (*values[k])[out].fOK = (*values[k])[s].fOK;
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
          for (size_t k = 0; k < nv; ++k) sums[k] = (*values[k])[s].fData;
        }
        for (size_t k = 0; k < nv; ++k) sums[k] += (*values[k])[i].fData;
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
  } else {
    writeElement(0);
  }
  key.resize(out);
  std::reverse(key.begin(), key.end());
  for (auto* v : values) {
    v->resize(out);
    std::reverse(v->begin(), v->end());
  }
}

}  // namespace bbox
