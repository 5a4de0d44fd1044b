// The archive control's readers of outside bytes on arbitrary input. The first byte picks the
// reader: 0 the user settings stream (a record that reads is written again to as many bytes that
// read back the same; one that does not leaves the defaults), anything else the archive index as
// UTF-8 XML (a failure lists nothing).
#include <QString>

#include <cstdint>
#include <cstring>
#include <vector>

#include "provider.h"
#include "qx/fuzzseeds.h"

namespace {

std::vector<qx::fuzz::Seed> seeds() {
  ac24::AC24MUserSettings s;
  s.m_SavedTrendId = u"2024.05.17  07:00";
  s.m_SavedFamilyId = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ac24::AC24MFamilyInfo f;
  f.m_FamilyId = GUID{9, 0, 0, {}};
  f.m_FamilyName = u"Mine";
  f.m_FamilyTags = {1, 2, 3};
  s.m_ModelsFamilies[3].m_Id = 3;
  s.m_ModelsFamilies[3].m_FamiliesInfos[f.m_FamilyId] = f;
  const std::string index =
      "<CurveArchive><Trends><Trend><Machine>7</Machine><Date>20240517</Date><Hour>07</Hour>"
      "<TrendObjectName>a.zip</TrendObjectName></Trend><Trend><Machine>8</Machine><Date>2024</Date></Trend>"
      "</Trends></CurveArchive>";
  return {{"settings.bin", qx::fuzz::prefixed(0, ac24::encodeSettings(s))},
          {"settings_empty.bin", qx::fuzz::prefixed(0, ac24::encodeSettings({}))},
          {"index.bin", qx::fuzz::prefixed(1, std::vector<uint8_t>(index.begin(), index.end()))}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] == 0) {
    ac24::AC24MUserSettings s;
    s.m_SavedTrendId = u"x";
    if (FAILED(ac24::decodeSettings(rest, s))) {
      if (!(s == ac24::AC24MUserSettings())) __builtin_trap();
      return 0;
    }
    uint32_t n = 0;
    std::memcpy(&n, rest.data(), 4);
    if (n > 0) {
      // Models and families are written in the order of their ids, which a record need not
      // keep: written again, it has the same size and reads back the same.
      const std::vector<uint8_t> again = ac24::encodeSettings(s);
      ac24::AC24MUserSettings back;
      if (again.size() != 4 + size_t{n} || FAILED(ac24::decodeSettings(again, back)) || !(back == s))
        __builtin_trap();
    }
    return 0;
  }
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(rest.data()), static_cast<qsizetype>(rest.size()));
  std::vector<ac24::IndexTrend> out;
  const std::u16string_view xml(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
  if (ac24::parseArchiveIndex(xml, 7, out) && !out.empty()) __builtin_trap();
  return 0;
}
