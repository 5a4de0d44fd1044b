// The family builder of the daily archive.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/textfit.h"
#include "trendsetsbuilder.h"

namespace ac24 {
namespace {

// A failed CoCreateInstance resets the pointer, so callers test only for null and map it to the
// error code of their own step.
template <class I>
qx::ComPtr<I> create(REFCLSID clsid) {
  qx::ComPtr<I> p;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()))) p.reset();
  return p;
}

// A name cut to fit its field with the terminator (a surrogate pair is not split).
template <size_t N>
void putName(char16_t (&field)[N], const std::u16string& text) {
  // Only the cut text and one terminator are written. Whatever follows in the field stays as it
  // was, which is why the callers zero the whole structure first.
  const size_t n = qx::fittingLength(text, N - 1);
  std::memcpy(field, text.data(), n * sizeof(char16_t));
  field[n] = 0;
}

// Unit types whose axis starts at 0: 101-104, 111-113, 121, 123, 201-205.
bool minimumAtZero(uint32_t unit) {
  return (unit >= 101 && unit <= 104) || (unit >= 111 && unit <= 113) || unit == 121 || unit == 123 ||
         (unit >= 201 && unit <= 205);
}

// A raw value as the 16-bit sample: the low 32 bits of the timed value are a signed value,
// clamped into 0..65535.
WORD sampleOf(uint64_t tv) {
  // The cast to signed comes before the clamp: a low half of 0xFFFFFFFF is -1 and becomes 0, while
  // 70000 becomes 65535.
  const int32_t raw = static_cast<int32_t>(timedRaw(tv));
  return static_cast<WORD>(std::clamp<int32_t>(raw, 0, 0xFFFF));
}

tTagHeader tagHeaderOf(const AC24MTagInfo& t) {
  tTagHeader h;
  // Clearing also matters for fields, which is only OR-ed into below.
  std::memset(&h, 0, sizeof h);
  putName(h.fTagName, t.m_TagName);
  h.fTagID = t.m_TagID;
  putName(h.fUnitName, t.m_UnitTypeName);
  h.fUnitID = t.m_UnitTypeID;
  h.fIntMin = t.m_MinInteger;
  h.fIntMax = t.m_MaxInteger;
  h.fFloatMin = t.m_MinFloat;
  h.fFloatMax = t.m_MaxFloat;
  // The scaling call gets the header itself, so the integer and float ranges have to be filled in
  // before it.
  h.fWarningLevelHigh = static_cast<float>(trendScaledValue(h, double(t.m_WarningLevel)));
  h.fAlarmLevelHigh = static_cast<float>(trendScaledValue(h, double(t.m_AlarmLevel)));
  // The low levels are parked at the bottom of the range, and no field flag announces them.
  h.fWarningLevelLow = h.fFloatMin;
  h.fAlarmLevelLow = h.fFloatMin;
  // A raw level of 0 counts as not set: its scaled value is still stored above, but the flag stays
  // off.
  if (t.m_WarningLevel) h.fields |= E_TAGHEADER_FIELD_WARNING_LEVEL_HIGH;
  if (t.m_AlarmLevel) h.fields |= E_TAGHEADER_FIELD_ALARM_LEVEL_HIGH;
  return h;
}

struct Tag {
  tTagHeader header;
  std::vector<uint64_t> samples;  // sorted by time
};

}  // namespace

// Returns 0 on success, otherwise the code of the step that failed. The result is assigned only at
// the very end, so a build that stops earlier leaves out empty.
DWORD CTrendSetsBuilderTT::Build(const CAC24MMachineData& data, const GUID& familyId, qx::ComPtr<IUnknown>& out) {
  out.reset();
  auto found = data.m_FamiliesInfos.find(familyId);
  if (found == data.m_FamiliesInfos.end()) return AC24B_E_NO_FAMILY;
  const AC24MFamilyInfo& info = found->second;

  // 1-2. The family and its header.
  auto family = create<ITrendSets>(CLSID_TrendSets);
  if (!family) return AC24B_E_FAMILY;
  auto header = create<IFamilyHeader>(CLSID_FamilyHeader);
  if (!header || !header->getDataPtr()) return AC24B_E_HEADER;
  tFamilyHeader fh;
  std::memset(&fh, 0, sizeof fh);
  const AC24MMachineInfo& m = data.m_MachineInfo;
  putName(fh.fFamilyName, info.m_FamilyName);
  fh.fFamilyID = static_cast<ULONG>(info.m_FileFamilyId);
  putName(fh.fCompanyName, m.m_CompanyName);
  fh.fCompanyID = m.m_CompanyId;
  putName(fh.fPlantName, m.m_PlantName);
  fh.fPLantID = m.m_PlantId;
  putName(fh.fShopName, m.m_ShopName);
  fh.fShopID = m.m_ShopId;
  putName(fh.fModelName, m.m_MachineModelName);
  fh.fModelID = m.m_MachineModelId;
  putName(fh.fMachineName, m.m_MachineName);
  fh.fMachineID = m.m_MachineId;
  fh.fDataHeader.fDataFormatID = 3;
  fh.fDataHeader.fArgTypeID = kTrendArgTime;
  // Without a base time the field keeps the zero from the memset.
  if (data.m_bBaseTimeWasSet && !SystemTimeToFileTime(&data.m_stBaseTime, &fh.fDataHeader.fBaseTime))
    return AC24B_E_BASE_TIME;
  *header->getDataPtr() = fh;
  // The test is against S_OK, so a success code such as S_FALSE also ends the build here.
  if (family->setHeader(IID_IFamilyHeader, header.get()) != S_OK) return AC24B_E_SET_HEADER;

  // 3. The tags with timed values, their samples sorted by time (stable: of equal times the later
  // one holds).
  std::vector<Tag> tags;
  // The order of this list is kept: it becomes the order of the trends and decides which tag
  // describes a shared unit.
  for (uint16_t id : info.m_FamilyTags) {
    // A repeated id is taken once, so 7, 9, 7 gives two tags. Step 6 reads the first sample
    // without asking, so tags without values must not get past this test.
    if (!data.hasTimedValues(id) ||
        std::any_of(tags.begin(), tags.end(), [&](const Tag& t) { return t.header.fTagID == id; }))
      continue;
    AC24MTagInfo ti;
    // A tag with no description still gets a trend, from a default info that carries only its id.
    if (const AC24MTagInfo* known = data.tagInfo(id)) ti = *known;
    ti.m_TagID = id;
    const TimedValues& values = data.m_mTagsTimedValues.at(id);
    Tag t{tagHeaderOf(ti), std::vector<uint64_t>(values.begin(), values.end())};
    // Only the offsets are compared. Including the value bits would reorder samples of equal time
    // and change which one holds.
    auto byTime = [](uint64_t a, uint64_t b) { return timedOffset(a) < timedOffset(b); };
    if (!std::is_sorted(t.samples.begin(), t.samples.end(), byTime))
      std::stable_sort(t.samples.begin(), t.samples.end(), byTime);
    tags.push_back(std::move(t));
  }

  // 4. One unit header per unit id, from its first tag, ordered by unit id.
  std::vector<tUnitHeader> units;
  for (const Tag& t : tags) {
    const ULONG id = t.header.fUnitID;
    // Tags with unit id 0xFFFFFFFF get no unit header, but they keep their trend.
    if (id == 0xFFFFFFFFu ||
        std::any_of(units.begin(), units.end(), [&](const tUnitHeader& u) { return u.fUnitID == id; }))
      continue;
    tUnitHeader u;
    std::memset(&u, 0, sizeof u);
    std::memcpy(u.fUnitName, t.header.fUnitName, sizeof u.fUnitName);
    u.fUnitID = id;
    u.fUnitMin = t.header.fFloatMin;
    u.fUnitMax = t.header.fFloatMax;
    // The flags name the bounds fixed here by unit type. Other units take both bounds from their
    // first tag and leave fields at 0.
    if (minimumAtZero(id)) {
      u.fUnitMin = 0;
      u.fields = E_UNITHEADER_FIELD_UNIT_MIN;
    } else if (id == 501 || id == 502) {
      u.fUnitMin = 0;
      u.fUnitMax = id == 501 ? 6.3f : 360.0f;
      u.fields = E_UNITHEADER_FIELD_UNIT_MIN | E_UNITHEADER_FIELD_UNIT_MAX;
    }
    units.push_back(u);
  }
  std::stable_sort(units.begin(), units.end(),
                   [](const tUnitHeader& a, const tUnitHeader& b) { return a.fUnitID < b.fUnitID; });
  // If no tag had values, the unit and time arrays are requested with 0 entries and the build goes
  // on to a family without trends.
  auto unitArray = create<IUnitHeaderArray>(CLSID_UnitHeaderArray);
  if (!unitArray || FAILED(unitArray->Alloc(static_cast<ULONG>(units.size())))) return AC24B_E_UNITS;
  for (tUnitHeader& u : units)
    if (unitArray->add(&u) != S_OK) return AC24B_E_UNITS;
  if (family->setUnitArray(IID_IUnitHeaderArray, unitArray.get()) != S_OK) return AC24B_E_SET_UNITS;

  // 5. The times: the union of the offsets, ascending, in hundredths of a second.
  std::vector<uint32_t> times;
  // The sum over all tags is the upper limit of the union, so the vector does not grow while it is
  // filled.
  size_t total = 0;
  for (const Tag& t : tags) total += t.samples.size();
  times.reserve(total);
  for (const Tag& t : tags)
    for (uint64_t s : t.samples) times.push_back(timedOffset(s));
  // unique removes only neighbouring repeats, so the sort must come first: 100, 300 and 100, 200
  // become 100, 200, 300.
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  auto args = create<IArg3_Array>(CLSID_Arg3_Array);
  if (!args || FAILED(args->Alloc(static_cast<ULONG>(times.size())))) return AC24B_E_ARGS;
  for (uint32_t t : times) {
    // Offsets 12341 and 12349 both give 1234 but stay two entries. Merging them would break the
    // match with the data arrays, which hold one value per entry of times.
    tArg3 a{t / 10, 1};
    if (args->add(&a) != S_OK) return AC24B_E_ARGS;
  }
  if (family->setArg3Tag(IID_IArg3_Array, args.get()) != S_OK) return AC24B_E_SET_ARGS;

  // 6. One trend per tag: the header and the samples held to every family time.
  for (Tag& t : tags) {
    // Before its first sample a tag has no value to hold, so one tag that starts later than the
    // family fails the whole build.
    if (timedOffset(t.samples.front()) > times.front()) return AC24B_E_LATE_TAG;
    auto tagHeader = create<ITagHeader>(CLSID_TagHeader);
    if (!tagHeader || !tagHeader->getDataPtr()) return AC24B_E_TAG_HEADER;
    *tagHeader->getDataPtr() = t.header;
    auto trend = create<ITrend>(CLSID_Trend);
    if (!trend) return AC24B_E_TREND;
    if (trend->setHeader(IID_ITagHeader, tagHeader.get()) != S_OK) return AC24B_E_SET_TAG_HEADER;
    auto values = create<IData3_Array>(CLSID_Data3_Array);
    if (!values || FAILED(values->Alloc(static_cast<ULONG>(times.size())))) return AC24B_E_DATA;
    size_t k = 0;
    // Samples 5 at 100 and 7 at 300 over the times 100, 200, 300 give 5, 5, 7. Both lists ascend,
    // so k only moves forward, and of several samples at one time it stops on the last.
    for (uint32_t time : times) {
      while (k + 1 < t.samples.size() && timedOffset(t.samples[k + 1]) <= time) ++k;
      tData3 d{sampleOf(t.samples[k]), 1};
      if (values->add(&d) != S_OK) return AC24B_E_DATA;
    }
    if (trend->setData(IID_IData3_Array, values.get()) != S_OK) return AC24B_E_SET_DATA;
    if (family->AddTrend(IID_ITrend, trend.get()) != S_OK) return AC24B_E_ADD_TREND;
  }
  if (FAILED(family->QueryInterface(IID_IUnknown, out.put_void()))) return AC24B_E_FAMILY;
  return 0;
}

}  // namespace ac24
