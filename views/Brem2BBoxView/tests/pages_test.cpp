// The record pages over the real amplitude-phase view and trend chart controls and the real
// trend family objects: the parameter list of the band tags, the track records and the track
// index map, the chart's settings and the families of both trend pages (recorded by a wrapper
// around the hosted chart), with black-box files written through the trend file components and
// their data delivered by the viewer's manager.
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QStringList>
#include <string>

#include <cmath>
#include <cstring>
#include <limits>

#include "bboxcontrol.h"
#include "bboxfixture.h"
#include "bboxpages.h"
#include "qx/qt_app.h"
#include "qx/ui/color.h"
#include "qx/ui/messagebox.h"

namespace {

using namespace bbox;
using namespace bbox::test;

// Expected texts are read from the resources with the language number that the fixture also gives
// the control, so the tests compare resource numbers rather than fixed wording.
std::string pageText(UINT id) { return qx::toUtf8(BBoxString(id, 1033)); }

// Resource texts are filled by their "%s" alone: a translated text holding other conversions (or
// fewer or more "%s" than arguments) is shown as it stands, never read as a printf format.
TEST(BBoxTexts, FillReplacesOnlyItsPlaceholders) {
  // The second argument itself contains "%s". It must come out unchanged, which rules out filling
  // the text by repeated search and replace, since a later pass would find the inserted
  // placeholder. With three placeholders and two arguments the last one stays visible.
  const struct {
    const char* format;
    const char* expected;
  } cases[] = {
      {"Parameter: %s   Shaft: %s", "Parameter: P1   Shaft: S%s"},
      {"%n%d%x %s", "%n%d%x P1"},
      {"%s %s %s", "P1 S%s %s"},
      {"no place", "no place"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FillStringArgs(QString::fromUtf8(c.format), {QStringLiteral("P1"), QStringLiteral("S%s")}).toStdString(),
              c.expected)
        << c.format;
}

// A tag description of point (logic, direction).
TTndFileTagMInfo tagOf(USHORT number, const char16_t* name, BYTE logic = 1, ULONG direction = 2, DWORD unit = 102,
                       USHORT r0 = 0, USHORT r1 = 1000, float e0 = 0, float e1 = 100, const char16_t* unitText = u"mm/s") {
  // Both texts are brought to 256 UTF-16 units, zero filled, before 512 bytes of each are copied.
  // The fill supplies the terminator, so a text passed here has to be shorter than 256 units.
  TTndFileTagMInfo t = tagInfo(number, r0, r1, e0, e1);
  std::u16string n(name), u(unitText);
  n.resize(256);
  u.resize(256);
  std::memcpy(static_cast<void*>(&t.m_wszTagName), n.data(), 512);
  std::memcpy(static_cast<void*>(&t.m_wszUnitType), u.data(), 512);
  t.logicalNumber = logic;
  t.directionId = direction;
  t.unitCode = unit;
  return t;
}

// Fields other than these three stay zero through the value initialisation.
TTndFileBandTagMInfo band(DWORD kind, float order, BYTE shaft) {
  TTndFileBandTagMInfo b{};
  b.kind = kind;
  b.order = order;
  b.shaft = shaft;
  return b;
}

// A configuration: speeds 205-207 and the phases of channels 0 and 1, plus the band tags.
BBoxRecordConfig bandConfig(const std::vector<std::pair<TTndFileTagMInfo, TTndFileBandTagMInfo>>& bands) {
  BBoxRecordConfig c;
  // The speed tags carry logic number 0 and direction 0, so they belong to no measuring point of
  // these tests and don't appear among the point's parameters.
  for (USHORT s : {205, 206, 207}) c.tags.push_back(tagOf(s, u"n", 0, 0, 202));
  // Twelve phase tags for each of two channels: 20200 to 20211 and 21200 to 21211. The expected
  // results fit 200 + 4 * (shaft - 1) + the place of the order in 0.5, 1, 2, 3. Order 3 on shaft 3
  // gives 200 + 8 + 3 = 211.
  for (USHORT p = 200; p <= 211; ++p) {
    c.tags.push_back(tagOf(static_cast<USHORT>(20000 + p), u"phase", 1, 2, 501));
    c.tags.push_back(tagOf(static_cast<USHORT>(21000 + p), u"phase", 1, 2, 501));
  }
  // The band tags and band records are parallel lists, paired by position, so they have to grow
  // together. The tag also goes into the general list, as in a configuration where band tags are
  // ordinary tags with an extra description.
  for (const auto& [t, b] : bands) {
    c.bandTags.push_back(t);
    c.bandRecords.push_back(b);
    c.tags.push_back(t);
  }
  return c;
}

std::vector<USHORT> amplitudes(const std::vector<BBoxBandParameter>& list) {
  std::vector<USHORT> v;
  for (const auto& p : list) v.push_back(p.amplitude);
  return v;
}

TEST(BBoxPageLogic, BandParameterTable) {
  struct Case {
    const char* what;
    float order;
    BYTE shaft;
    DWORD kind;
    bool listed;
    USHORT phase;
  };
  // The listed rows need kind 3, a shaft from 1 to 3 and an order of 0.5, 1, 2 or 3. 0.49999 is
  // refused although it is close to 0.5, so the order is not rounded generously to the nearest
  // known one.
  const Case cases[] = {
      {"order 0.5", 0.5f, 1, 3, true, 20200},   {"order 1", 1.0f, 1, 3, true, 20201},
      {"order 2", 2.0f, 1, 3, true, 20202},     {"order 3", 3.0f, 3, 3, true, 20211},
      {"order 1.5", 1.5f, 1, 3, false, 0},      {"order 0.49999", 0.49999f, 1, 3, false, 0},
      {"shaft 0", 1.0f, 0, 3, false, 0},        {"shaft 4", 1.0f, 4, 3, false, 0},
      {"kind 2", 1.0f, 1, 2, false, 0},
      // Orders no integer holds in tenths: not listed.
      {"order 1e30", 1e30f, 1, 3, false, 0},    {"order -1e30", -1e30f, 1, 3, false, 0},
      {"order inf", std::numeric_limits<float>::infinity(), 1, 3, false, 0},
      {"order NaN", std::numeric_limits<float>::quiet_NaN(), 1, 3, false, 0},
  };
  for (const Case& c : cases) {
    // Tag 20005 lies on channel 0, because (20005 - 20000) / 1000 is 0 in whole numbers. The phase
    // tags of that channel start at 20200, which is where the expected numbers come from.
    const BBoxRecordConfig config = bandConfig({{tagOf(20005, u"A"), band(c.kind, c.order, c.shaft)}});
    const auto list = BuildBandParameters(config, 1, 2, nullptr);
    ASSERT_EQ(list.size(), c.listed ? 1u : 0u) << c.what;
    if (c.listed) {
      EXPECT_EQ(list[0].phase, c.phase) << c.what;
    }
  }
  // Channel 16: reported once, the other tag still listed; another point's tag is not offered.
  std::vector<std::pair<int, int>> bad;
  // 36205 gives (36205 - 20000) / 1000 = 16, one past the last channel 15. The third tag has
  // direction 9 while the query asks for 2, so it must neither be listed nor reported.
  BBoxRecordConfig config = bandConfig({{tagOf(36205, u"X"), band(3, 1, 1)},
                                        {tagOf(21005, u"B"), band(3, 2, 2)},
                                        {tagOf(20006, u"C", 1, 9), band(3, 1, 1)}});
  auto list = BuildBandParameters(config, 1, 2, [&](int t, int c) { bad.emplace_back(t, c); });
  EXPECT_EQ(bad, (std::vector<std::pair<int, int>>{{36205, 16}}));
  ASSERT_EQ(amplitudes(list), std::vector<USHORT>{21005});
  // Channel 1, shaft 2 and order 2 lead to 21000 + 200 + 4 + 2 = 21206, and shaft 2 to the speed
  // tag 204 + 2 = 206.
  EXPECT_EQ(list[0].phase, 21206);
  EXPECT_EQ(list[0].speed, 206);
  // The phase tag or the speed tag missing, or unequal band counts: nothing.
  BBoxRecordConfig noPhase = bandConfig({{tagOf(21005, u"B"), band(3, 2, 2)}});
  // A parameter is offered only if its phase tag exists in the configuration, because a track
  // can't be built from amplitude and speed alone. The same holds for the speed tag below.
  std::erase_if(noPhase.tags, [](const TTndFileTagMInfo& t) { return t.tag == 21206; });
  EXPECT_TRUE(BuildBandParameters(noPhase, 1, 2, nullptr).empty());
  BBoxRecordConfig noSpeed = bandConfig({{tagOf(21005, u"B"), band(3, 2, 2)}});
  std::erase_if(noSpeed.tags, [](const TTndFileTagMInfo& t) { return t.tag == 206; });
  EXPECT_TRUE(BuildBandParameters(noSpeed, 1, 2, nullptr).empty());
  // One band tag against two band records leaves the pairing by position undefined, so the whole
  // list is refused, including the pair that would fit.
  BBoxRecordConfig unequal = bandConfig({{tagOf(21005, u"B"), band(3, 2, 2)}});
  unequal.bandRecords.push_back(band(3, 1, 1));
  EXPECT_TRUE(BuildBandParameters(unequal, 1, 2, nullptr).empty());
}

// Packs raw values into the arrays in the order in which the track page reads them: speed,
// amplitude, phase. The fourth array repeats the third, just as the page's selection names the
// phase tag twice.
BBoxTagData samples(const std::vector<WORD>& speed, const std::vector<WORD>& amplitude, const std::vector<WORD>& phase) {
  BBoxTagData d;
  for (WORD v : speed) d.first.push_back({v, 1});
  for (WORD v : amplitude) d.second.push_back({v, 1});
  for (WORD v : phase) d.third.push_back({v, 1});
  d.fourth = d.third;
  return d;
}

TEST(BBoxPageLogic, TrackRecordsScaledInHzAndByFrequency) {
  // Raw and engineering ranges are equal here, so a raw speed is already the number of
  // revolutions. The amplitude tag below maps raw 100 to 200 onto 0 to 10 instead, which makes a
  // missing offset visible.
  const TTndFileTagMInfo rpm = tagOf(206, u"n", 0, 0, 202, 0, 6000, 0, 6000);
  const TTndFileTagMInfo hz = tagOf(206, u"n", 0, 0, 201, 0, 6000, 0, 6000);
  const TTndFileTagMInfo amp = tagOf(21005, u"A", 1, 2, 102, 100, 200, 0, 10);
  const TTndFileTagMInfo phase = tagOf(21206, u"P", 1, 2, 501, 0, 360, 0, 360);
  // A run-down: speeds fall; the records come out by rising frequency.
  const BBoxTagData d = samples({3000, 1200, 2400}, {150, 100, 300}, {90, 180, 270});
  // Sorted by speed the samples are 1200, 2400 and 3000, and their amplitudes and phases have to
  // move with them. The raw amplitudes become 100, 300, 150, that is 0, 20 and 5, and the phases
  // 180, 270, 90.
  const auto r = BuildTrackRecords(rpm, amp, phase, d);
  ASSERT_EQ(r.size(), 3u);
  // The comparison is exact, so it fixes the float factor itself. A division by 60 could differ in
  // the last bit and fail here, while the check against 50 below allows for rounding.
  EXPECT_EQ(r[0].Freq, 1200 * 0.016666668f);
  EXPECT_EQ(r[2].Freq, 3000 * 0.016666668f);
  EXPECT_FLOAT_EQ(r[2].Freq, 50.0f);
  EXPECT_EQ(r[2].Ampl, 5.0f);
  EXPECT_EQ(r[0].Ampl, 0.0f);
  EXPECT_EQ(r[1].Ampl, 20.0f);  // not clamped
  EXPECT_EQ(r[0].Phase, 180.0f);
  // Unit 201 is already in hertz, so the same samples keep their value of 3000 instead of becoming
  // 50.
  EXPECT_EQ(BuildTrackRecords(hz, amp, phase, d)[2].Freq, 3000.0f);
  // A speed in cycles per minute is sixty to the hertz as well (it was taken as hertz).
  const TTndFileTagMInfo cpm = tagOf(206, u"n", 0, 0, 203, 0, 6000, 0, 6000);
  EXPECT_FLOAT_EQ(BuildTrackRecords(cpm, amp, phase, d)[2].Freq, 50.0f);
  // Shorter amplitude or phase arrays are read only as far as they go.
  EXPECT_EQ(BuildTrackRecords(rpm, amp, phase, samples({3000, 1200, 2400}, {150}, {90, 180})).size(), 1u);
  // An empty raw range scales to 0.
  EXPECT_EQ(ScaleTrackSample(tagOf(1, u"", 1, 2, 102, 5, 5, 1, 9), 7), 0.0f);
  // The initialiser names three bytes and the array is 31 long, so the remaining 28 have to be
  // zero.
  EXPECT_EQ(TrackParameterBlock(), (std::array<BYTE, 31>{0x5A, 0x5A, 1}));
}

TEST(BBoxPageLogic, UnitsHeadersAndConversions) {
  struct Case {
    DWORD unit;
    bool time;
    float min, max;
    WORD fields;
  };
  // The tag's engineering range is -5 to 100 throughout. Units 501 and 502 replace it by 0 to 360,
  // units 201 and 205 only raise the minimum to 0, and 102 keeps both bounds. For 102 the fields
  // value depends on the time flag: 3 with it, 0 without.
  for (const Case& c : {Case{501, false, 0, 360, 3}, Case{502, true, 0, 360, 3}, Case{201, false, 0, 100, 1},
                        Case{205, true, 0, 100, 1}, Case{102, false, -5, 100, 0}, Case{102, true, -5, 100, 3}}) {
    const tUnitHeader u = ParameterUnit(tagOf(1, u"", 1, 2, c.unit, 0, 10, -5, 100), c.time);
    // The unary plus turns the field into a temporary value, so the check macro doesn't bind a
    // reference to the struct member itself. It also widens the small integer types to int.
    EXPECT_EQ(+u.fUnitID, c.unit);
    EXPECT_EQ(+u.fUnitMin, c.min) << c.unit;
    EXPECT_EQ(+u.fUnitMax, c.max) << c.unit;
    EXPECT_EQ(+u.fields, c.fields) << c.unit << c.time;
    EXPECT_EQ(std::u16string(u.fUnitName), u"mm/s");
  }
  const tUnitHeader t = TimeUnit();
  EXPECT_EQ(std::u16string(t.fUnitName), u"t,c");
  EXPECT_EQ(+t.fUnitID, 602u);
  EXPECT_EQ(+t.fUnitMax, 3600.0f);
  EXPECT_EQ(+t.fields, 3);
  // Equal raw bounds would mean a division by zero, so the conversion answers 0 whatever the value
  // and the engineering range are.
  EXPECT_EQ(RawToEngineering(7, 5, 5, 1, 9), 0.0);
  // (750 - 500) / (1000 - 500) is one half of the engineering range 0 to 10.
  EXPECT_EQ(RawToEngineering(750, 500, 1000, 0, 10), 5.0);
  // The last of several records with one number wins.
  BBoxRecordConfig config;
  // Tag 300 appears twice with different units, 102 by default and 501 in the last record, so the
  // unit found tells which of the two was taken.
  config.tags = {tagOf(300, u"first"), tagOf(301, u"other"), tagOf(300, u"last", 1, 2, 501)};
  TTndFileTagMInfo r{};
  ASSERT_TRUE(FindTagRecord(config, 300, &r));
  EXPECT_EQ(+r.unitCode, 501u);
  EXPECT_FALSE(FindTagRecord(config, 302, &r));
  CBBoxFileEntry e;
  // The date, time and machine number are parts of the file name. The test creates no file at this
  // path, so the name alone has to be enough for the entry.
  ASSERT_EQ(e.Init("/x/BBD-a_20050102_0304_7.zip"), S_OK);
  EXPECT_EQ(FormatFileStamp(e), "2005.01.02 03:04");
  // In the chart a trend stands for a file: the header takes its tag name from the file's time
  // stamp and its tag number from the file's ID. The unit and both ranges come from the
  // parameter's tag. That is why the pages can later remove a trend by file ID.
  const tTagHeader h = MakeTrendHeader(e, tagOf(300, u"p", 1, 2, 102, 10, 20, 1.5f, 2.5f, u"um"));
  EXPECT_EQ(std::u16string(h.fTagName), u"2005.01.02 03:04");
  EXPECT_EQ(+h.fTagID, e.Id());
  EXPECT_EQ(std::u16string(h.fUnitName), u"um");
  EXPECT_EQ(+h.fUnitID, 102u);
  EXPECT_EQ(+h.fIntMin, 10);
  EXPECT_EQ(+h.fIntMax, 20);
  EXPECT_EQ(+h.fFloatMin, 1.5f);
  EXPECT_EQ(+h.fFloatMax, 2.5f);
  EXPECT_EQ(+h.fields, 0);
}

// ---- A wrapper of the hosted trend chart that records the calls of the pages ----

std::string str(LONG v) { return std::to_string(v); }
// The overloads turn call arguments into text for the logs. VARIANT_BOOL is a short, so a true
// value is logged as -1 and a false one as 0.
std::string str(ULONG v) { return std::to_string(v); }
std::string str(USHORT v) { return std::to_string(v); }
std::string str(short v) { return std::to_string(v); }
std::string str(BSTR v) { return v ? qx::toUtf8(v) : "null"; }
// Object pointers are reduced to "object" or "null", because their addresses change from run to
// run and could not be compared with a fixed text.
std::string str(IUnknown* v) { return v ? "object" : "null"; }
std::string str(IDispatch* v) { return v ? "object" : "null"; }
// Formats a one-dimensional array of LONG values as its lower bound and six-digit hexadecimal
// numbers. The element type is not checked, so an array of another type must not be logged through
// this overload.
std::string str(SAFEARRAY* a) {
  if (!a) return "null";
  std::string s = "[lb " + std::to_string(a->rgsabound[0].lLbound) + ":";
  const LONG* v = static_cast<const LONG*>(a->pvData);
  for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, " %06X", static_cast<unsigned>(v[i]));
    s += b;
  }
  return s + "]";
}
// Catches the remaining pointer types, mostly out parameters, whose contents mean nothing before
// the call. An interface pointer that is not exactly IUnknown or IDispatch also lands here, since
// an exact template match beats a conversion to the base. Null is logged as "out" too.
template <class T>
std::string str(T*) {
  return "out";
}

// Joins the method name and its arguments with single spaces, so a call without arguments is the
// bare name. The expected lists in the tests are compared with this text exactly.
template <class... A>
std::string line(const char* name, A... args) {
  std::string s = name;
  ((s += " " + str(args)), ...);
  return s;
}

// Stands between a trend page and the real chart. A call is logged first, then either answered
// with failOn or passed on, so a call made to fail appears in the log but never reaches the chart.
// The chart's state therefore stays as it was before that call.
class ChartRecorder final : public qx::ComObject<ChartRecorder, ICurveViewX, ITrendsFamily, ITrendsListProp,
                                                 IDataPrintProp, IDataScreenProp> {
 public:
  explicit ChartRecorder(IUnknown* real) : real_(real) {}
  std::vector<std::string> log;
  std::vector<qx::ComPtr<ITrendSets>> loaded;  // the families given to loadFamily
  HRESULT failOn = S_OK;                       // answered by the call named failing
  // Holds a method name exactly as the interface spells it. An empty string matches no method, so
  // clearing it switches the failures off.
  std::string failing;
  std::function<void()> onLoad;                // run once after the next loadFamily

  // The pages are expected to call the chart through its interfaces directly, so the late-bound
  // entry points are refused rather than forwarded.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

#define QX_REC(I, name, sig, ...)                               \
  HRESULT name sig override {                                    \
    log.push_back(line(#name __VA_OPT__(, ) __VA_ARGS__));        \
    if (failing == #name) return failOn;                         \
    return as<I>()->name(__VA_ARGS__);                           \
  }
  QX_REC(ICurveViewX, AboutBox, ())
  QX_REC(ICurveViewX, init, (IUnknown * a, USHORT b, IUnknown* c, IUnknown* d), a, b, c, d)
  QX_REC(ICurveViewX, refreshView, ())
  QX_REC(ICurveViewX, finalize, ())
  HRESULT getCurrentData(ULONG* a, BSTR* b, ULONG* c, ULONG* d, BSTR* e, DOUBLE* f, DOUBLE* g) override {
    // Only passed through: this query leaves no log entry and can't be made to fail.
    return as<ICurveViewX>()->getCurrentData(a, b, c, d, e, f, g);
  }
  QX_REC(ITrendsFamily, addTrend, (IUnknown * a), a)
  QX_REC(ITrendsFamily, deleteTrends, (IUnknown * a), a)
  HRESULT loadFamily(IUnknown* a) override {
    // Written out because it also keeps the family itself. One entry is added for each call, even
    // if the argument is null, offers no ITrendSets or the call is made to fail, so the size of
    // loaded counts the calls.
    log.push_back(line("loadFamily", a));
    qx::ComPtr<ITrendSets> f;
    if (a) a->QueryInterface(IID_ITrendSets, f.put_void());
    loaded.push_back(f);
    if (failing == "loadFamily") return failOn;
    const HRESULT hr = as<ITrendsFamily>()->loadFamily(a);
    // The callback is taken out of the member before it runs. A loadFamily made from inside the
    // callback then finds it empty and doesn't start it again. It runs after the real chart has
    // taken the family, but before the page gets the answer.
    if (auto f = std::exchange(onLoad, nullptr)) f();
    return hr;
  }
  QX_REC(ITrendsFamily, getFamily, (IUnknown * *a), a)
  QX_REC(ITrendsFamily, deleteTag, (ULONG a), a)
  QX_REC(ITrendsFamily, addFamily, (IUnknown * a), a)
  QX_REC(ITrendsFamily, showTrend, (ULONG a, VARIANT_BOOL b), a, b)
  QX_REC(ITrendsFamily, clearData, ())
  QX_REC(ITrendsFamily, getShowingTrends, (IUnknown * *a), a)
  QX_REC(ITrendsFamily, setShowingTrends, (IUnknown * a), a)
  QX_REC(ITrendsFamily, showTrends, (IUnknown * a, VARIANT_BOOL b), a, b)
  QX_REC(ITrendsListProp, setDataFont, (BSTR a, LONG b, LONG c), a, b, c)
  QX_REC(ITrendsListProp, setTrendFont, (BSTR a, LONG b, LONG c), a, b, c)
  QX_REC(ITrendsListProp, setUnitFont, (BSTR a, LONG b, LONG c), a, b, c)
  QX_REC(ITrendsListProp, setMinListHeight, (LONG a), a)
  QX_REC(ITrendsListProp, setMinListWidth, (LONG a), a)
  QX_REC(ITrendsListProp, setListBottom, (VARIANT_BOOL a), a)
  QX_REC(ITrendsListProp, showCheckBoxes, (VARIANT_BOOL a), a)
  QX_REC(ITrendsListProp, setDataLength, (LONG a), a)
#define QX_REC_DATAPROP(I, S)                                                          \
  QX_REC(I, setGrid##S, (VARIANT_BOOL a), a)                                           \
  QX_REC(I, setFrameColor##S, (ULONG a), a)                                            \
  QX_REC(I, setBackColor##S, (ULONG a), a)                                             \
  QX_REC(I, setAxeColor##S, (ULONG a), a)                                              \
  QX_REC(I, setAxeTextProp##S, (ULONG a, LONG b), a, b)                                \
  QX_REC(I, setApprLineProp##S, (LONG a, LONG b), a, b)                                \
  QX_REC(I, setPrognosLineProp##S, (LONG a, LONG b), a, b)                             \
  QX_REC(I, setLevelLineProp##S, (ULONG a, LONG b, LONG c), a, b, c)                   \
  QX_REC(I, setActiveTrendWidth##S, (LONG a), a)                                       \
  QX_REC(I, setNonActiveTrendWidth##S, (LONG a), a)                                    \
  QX_REC(I, setTrendsProp##S, (SAFEARRAY * a, SAFEARRAY * b), a, b)
  QX_REC_DATAPROP(IDataScreenProp, _scr)
  QX_REC_DATAPROP(IDataPrintProp, _prn)
  QX_REC(IDataPrintProp, setFamilyHeader_prn, (VARIANT_BOOL a), a)
#undef QX_REC_DATAPROP
#undef QX_REC

 private:
  // Asks the real chart for the interface anew on each call. The callers use the result unchecked,
  // so the wrapped object has to offer every interface that is forwarded here.
  template <class I>
  qx::ComPtr<I> as() {
    qx::ComPtr<I> p;
    real_->QueryInterface(QX_UUIDOF(I), p.put_void());
    return p;
  }
  qx::ComPtr<IUnknown> real_;
};

// Must give the same text as the SAFEARRAY overload of str for an array with lower bound 0,
// because the settings test compares the two. A change of format has to be made in both places.
std::string colours() {
  std::string s = "[lb 0:";
  for (LONG c : kTrendColours) {
    char b[16];
    std::snprintf(b, sizeof b, " %06X", static_cast<unsigned>(c));
    s += b;
  }
  return s + "]";
}

// ---- The pages in the viewer control, with files of one point ----

constexpr BYTE kLogic = 1;
// Both values equal the defaults of tagOf, so a tag built without them belongs to this point as
// well.
constexpr ULONG kDirection = 2;

// Runs the pages inside a real viewer control. A test writes its files, calls Open, usually
// replaces the chart by a recorder, opens a point and then loads files by row. The order matters:
// the recorder sees only what happens after it was put in, and files are loaded for the tags
// selected at that moment.
class BBoxPages : public BBoxFiles {
 public:
  static void SetUpTestSuite() {
    BBoxFiles::SetUpTestSuite();
    // Registration happens once for the whole suite, so a test that unregisters a component has to
    // register it again before it ends.
    ASSERT_TRUE(qx::test::registerComponents({"ZeltDict_DomainObjects", "Zelt_TVO", "CurveView"}));
  }
  void SetUp() override {
    BBoxFiles::SetUp();
    setenv("BBoxViewer.Encoding", "1033", 1);
    // A message box would otherwise wait for a user. It is answered with OK, and its caption and
    // text are kept in boxes so that tests can check them.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(qx::toUtf8(o.caption) + ": " + qx::toUtf8(o.text));
      return IDOK;
    });
  }
  void TearDown() override {
    // The handler captures this fixture, so it is taken away before the object goes. The control
    // is closed next, while the base fixture is still set up.
    qx::ui::setMessageBoxAutoAnswer(nullptr);
    control_.reset();
    unsetenv("BBoxViewer.Encoding");
    BBoxFiles::TearDown();
  }

  // Files of machine 7 with the speed 206 (rpm), amplitude 21005, phase 21206 and the point's
  // parameters 300 (mm/s) and 301 (degrees); speeds fall from 3000 rpm by 500 per record.
  FileSpec spec(WORD level = 100) {
    FileSpec s;
    // The position in this list is the index j passed to value below: 0 is the speed tag 206 and 3
    // is the parameter 300. Other tests rely on positions 1 and 3 too, so new tags belong at the
    // end.
    s.tags = {tagOf(206, u"n2", 0, 0, 202, 0, 6000, 0, 6000, u"rpm"), tagOf(21005, u"A1", kLogic, kDirection),
              tagOf(21206, u"P1", kLogic, kDirection, 501, 0, 360, 0, 360, u"deg"),
              tagOf(300, u"vib", kLogic, kDirection, 102, 0, 1000, 0, 100),
              tagOf(301, u"angle", kLogic, kDirection, 501, 0, 360, 0, 360, u"deg"),
              tagOf(205, u"n1", 0, 0, 202, 0, 6000, 0, 6000, u"rpm")};
    // The level is captured by value because the function outlives this call. Record i has speed
    // 3000 - 500 * i and parameter level + 10 * i, so five records run from 3000 down to 1000 and,
    // with level 100, from 100 up to 140. The speed would wrap below zero from record 7 on.
    s.value = [level](uint32_t i, uint32_t j) -> WORD {
      switch (j) {
        case 0: return WORD(3000 - 500 * i);
        case 3: return WORD(level + 10 * i);
        default: return WORD(100 + i);
      }
    };
    return s;
  }

  // The control in place active with the files of dir, its configuration loaded.
  void Open(const fs::path& dir) {
    // Brings the control up in the order it is used by a host: create, activate in the parent
    // window, initialise, open the machine. An ASSERT that fails in here leaves only this helper,
    // not the test that called it.
    qx::ComPtr<IBrem2BBoxViewMgr> mgr;
    ASSERT_EQ(CBrem2BBoxView::create(nullptr, IID_IBrem2BBoxViewMgr, mgr.put_void()), S_OK);
    control_ = std::make_unique<Control>(std::move(mgr));
    CBrem2BBoxView* c = control_->view;
    RECT r{0, 0, 1000, 420};
    ASSERT_EQ(c->DoVerb(OLEIVERB_UIACTIVATE, nullptr, nullptr, 0, &control_->parent, &r), S_OK);
    ASSERT_EQ(c->Initialize(nullptr, nullptr, 1033), S_OK);
    auto m = qx::makeObject<CBrem2BBoxView_Machine>();
    m->setBBoxDataPath(qx::toUtf16(dir.string()).c_str());
    // Matches the 7 at the end of the file names that the tests write.
    m->setMachineID(7);
    ASSERT_EQ(c->OpenMachineView(static_cast<IBrem2BBoxView_Machine*>(m.get()), nullptr), S_OK);
    // The configuration arrives while messages are processed, so both conditions are awaited.
    // Returning earlier would let OpenPoint run before there are any tags to choose from.
    ASSERT_TRUE(qx::test::pumpUntil([&] { return c->ConfigurationLoaded() && c->State() == BBoxState_Work; }));
  }
  void OpenPoint() {
    // The logic number and direction have to equal those of the tags in spec, since the pages pick
    // their parameters by them.
    auto p = qx::makeObject<CBrem2BBoxView_Point>();
    p->setLogicNum(kLogic);
    p->setDirectionID(kDirection);
    p->setSuffix(u"");
    ASSERT_EQ(View()->OpenPointView(static_cast<IBrem2BBoxView_Point*>(p.get()), nullptr), S_OK);
  }
  CBrem2BBoxView* View() const { return control_->view; }
  CBBoxTabHost* Tabs() const { return View()->Window()->TabHost(); }
  template <class P>
  P* Page(int i) const {
    // The cast is unchecked: the index and the page type given by the caller have to belong
    // together.
    return static_cast<P*>(Tabs()->Page(i));
  }
  // Marks the file of row for loading; waits until done (its data shown) and the idle state.
  void Load(int row, const std::function<bool()>& done) {
    // Clicking toggles the mark, so a second call for the same row unloads the file. Row 0 is the
    // newest file. Waiting for done alone would not be enough: the list has to be enabled and the
    // viewer idle again before the next click can count.
    CBBoxFileListView* list = View()->Window()->FileList();
    list->ClickCheckBox(row, false);
    ASSERT_TRUE(qx::test::pumpUntil([&] { return done() && View()->State() == BBoxState_Work && list->isEnabled(); }));
  }
  ULONG FileId(int row) const { return View()->Window()->FileList()->FileIdOf(row); }

  struct Control {
    explicit Control(qx::ComPtr<IBrem2BBoxViewMgr> m) : mgr(std::move(m)) {
      // The cast from the interface to the class is possible because Open creates this very class.
      // The pointer owns nothing; mgr keeps the object alive.
      view = static_cast<CBrem2BBoxView*>(mgr.get());
      parent.resize(1000, 420);
    }
    // Finalize and Close run while mgr still holds the object and the parent widget still exists.
    // After this body the members go in reverse order, so the widget is destroyed before the last
    // reference held here is released.
    ~Control() {
      view->Finalize(nullptr);
      view->Close(0);
    }
    qx::ComPtr<IBrem2BBoxViewMgr> mgr;
    CBrem2BBoxView* view = nullptr;
    QWidget parent;
  };
  std::unique_ptr<Control> control_;
  std::vector<std::string> boxes;
};

// Records the chart of a trend page from now on (the page's settings made again on the wrapper).
qx::ComPtr<ChartRecorder> record(CBBoxTrendPage* page) {
  // The recorder wraps the control the page already hosts, so the calls still have their real
  // effect. UseChart makes the page apply its settings again, which is why a new log already
  // begins with them; most tests clear it before they compare.
  qx::ComPtr<IUnknown> real;
  EXPECT_EQ(page->ChartHost()->QueryControl(IID_IUnknown, real.put_void()), S_OK);
  auto r = qx::makeObject<ChartRecorder>(real.get());
  EXPECT_EQ(page->UseChart(static_cast<ICurveViewX*>(r.get())), S_OK);
  return r;
}

// Compares the full list of settings, so it covers their values, their order and the absence of
// further calls. Whoever adds a setting to the page has to add it here at the same place.
TEST_F(BBoxPages, ChartSettingsInTheirOrder) {
  const fs::path dir = qx::test::makeTempDir("settings");
  write(dir, "BBD-a_20050101_0000_7.zip", spec());
  Open(dir);
  auto* page = Page<CBBoxTimeTrendPage>(BBoxPage_Time);
  ASSERT_TRUE(page->HasChart());
  auto r = record(page);
  // The button face colour depends on the system, so this line is put together at run time instead
  // of being written into the list.
  char back[40];
  std::snprintf(back, sizeof back, "setBackColor_scr %u", static_cast<unsigned>(GetSysColor(COLOR_BTNFACE)));
  EXPECT_EQ(r->log, (std::vector<std::string>{"setListBottom 0", "showCheckBoxes 0", "setMinListHeight 70",
                                              "setMinListWidth 150", "setDataLength 4", "setTrendFont Arial 14 0",
                                              "setDataFont Arial 14 1", "setUnitFont Arial 14 0",
                                              "setBackColor_prn 16777215", "setAxeTextProp_scr 0 14",
                                              "setTrendsProp_scr " + colours() + " [lb 0:" +
                                                  [] {
                                                    std::string s;
                                                    for (int i = 0; i < 34; ++i) s += " 000000";
                                                    return s;
                                                  }() + "]",
                                              back, "init null 1033 null null"}));
  // A failing setting ends the settings with its code; 0x00040000 counts as a failure.
  for (HRESULT code : {E_FAIL, HRESULT(0x00040000)}) {
    // The failing call must be the last entry, which proves that no later setting was attempted.
    // 0x00040000 is positive, so a test with FAILED alone would let it pass.
    r->log.clear();
    r->failing = "setMinListWidth";
    r->failOn = code;
    EXPECT_EQ(page->ConfigureChart(), code);
    EXPECT_EQ(r->log.back(), "setMinListWidth 150");
  }
}

// Both chart components are unregistered before the control is opened, since the pages create
// their charts as part of it. The pages must then keep working without an object: the point opens,
// files load and removal answers 0.
TEST_F(BBoxPages, UnregisteredChartKeepsTheMessage) {
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", qx::test::componentPath("CurveView").string()}), 0);
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", qx::test::componentPath("Zelt_TVO").string()}), 0);
  const fs::path dir = qx::test::makeTempDir("nochart");
  write(dir, "BBD-a_20050101_0000_7.zip", spec());
  Open(dir);
  OpenPoint();
  for (int i : {0, 1, 2}) {
    CBBoxPage* p = Tabs()->Page(i);
    EXPECT_FALSE(p->ChartHost()->HasObject()) << i;
  }
  EXPECT_FALSE(Page<CBBoxTimeTrendPage>(0)->HasChart());
  EXPECT_TRUE(Page<CBBoxTimeTrendPage>(0)->MessageLabel()->isVisibleTo(Tabs()->Page(0)));
  // No trend can appear without a chart, so the condition is true at once and Load waits just for
  // the idle state.
  Load(0, [] { return true; });
  EXPECT_TRUE(Page<CBBoxTimeTrendPage>(0)->TrendList().empty());
  Tabs()->SwitchTo(2);
  EXPECT_FALSE(Page<CBBoxTrackPage>(2)->HasChart());
  EXPECT_EQ(Page<CBBoxTrackPage>(2)->RemoveFileData(FileId(0)), 0);
  // Puts back what SetUpTestSuite registered once for the suite; the tests that run after this one
  // need both charts.
  ASSERT_TRUE(qx::test::registerComponents({"Zelt_TVO", "CurveView"}));
}

TEST_F(BBoxPages, TimePageFamilyTrendsAndMessage) {
  const fs::path dir = qx::test::makeTempDir("time");
  write(dir, "BBD-a_20050101_0000_7.zip", spec(100));
  write(dir, "BBD-a_20050102_0000_7.zip", spec(200));
  Open(dir);
  auto* page = Page<CBBoxTimeTrendPage>(BBoxPage_Time);
  auto r = record(page);
  OpenPoint();
  EXPECT_EQ(page->ShaftTag(), 205);  // "n1" before "n2"
  EXPECT_EQ(page->ParameterTag(), 21005);  // "A1" first
  EXPECT_EQ(page->Interval(), 1000u);
  // Without trends the message leaves the chart alone and still resets the interval.
  r->log.clear();
  page->ShowPageMessage("y");
  EXPECT_TRUE(r->log.empty());
  EXPECT_EQ(page->MessageLabel()->text(), "y");
  EXPECT_EQ(page->Interval(), 0u);
  // The message has set the interval to 0, so the page is given its point and configuration again
  // before any file is loaded. Calling the page directly skips the viewer, which still has the
  // point open.
  page->OpenPoint(BBoxPoint{kLogic, kDirection, u""}, View()->Configuration());
  page->ParameterSelector()->setCurrentIndex(FindSelectorItem(page->ParameterSelector(), 300));
  ASSERT_EQ(page->ParameterTag(), 300);
  r->log.clear();
  Load(0, [&] { return page->TrendList().size() == 1; });
  // The first data make the family: empty name, 0xFFFFFFFF, today at 00:00 UTC, "t, s " over the interval.
  ASSERT_GE(r->loaded.size(), 2u);
  // The file ID serves as the trend's number, so the list of trends is a list of loaded files.
  ASSERT_EQ(page->TrendList(), std::vector<ULONG>{FileId(0)});
  qx::ComPtr<ITrendSets> family = page->Family();
  ASSERT_TRUE(family);
  EXPECT_EQ(r->loaded.back().get(), family.get());
  qx::ComPtr<IFamilyHeader> header;
  ASSERT_EQ(family->getHeader(IID_IFamilyHeader, header.put_void()), S_OK);
  // The reference points into memory owned by the header object, which therefore has to live as
  // long as h is used.
  const tFamilyHeader& h = *header->getDataPtr();
  EXPECT_EQ(+h.fFamilyName[0], 0);
  EXPECT_EQ(+h.fFamilyID, 0xFFFFFFFFu);
  EXPECT_EQ(+h.fMachineID, 7u);
  EXPECT_EQ(+h.fCompanyID, 1u);
  EXPECT_EQ(+h.fDataHeader.fDataFormatID, 2u);
  EXPECT_EQ(+h.fDataHeader.fArgTypeID, 2u);
  // Joins the two halves of the FILETIME into one count of 100 ns steps. A day has 864000000000 of
  // them, so a remainder of 0 means midnight.
  const uint64_t base = uint64_t(h.fDataHeader.fBaseTime.dwHighDateTime) << 32 | h.fDataHeader.fBaseTime.dwLowDateTime;
  EXPECT_EQ(base % 864000000000ull, 0u);
  // 11644473600 seconds lie between 1601, where FILETIME starts, and 1970, where time() starts.
  // The base time must not lie in the future, and less than one day may have passed since it.
  const uint64_t now = (uint64_t(std::time(nullptr)) + 11644473600ull) * 10000000ull;
  EXPECT_LE(base, now);
  EXPECT_GT(base + 864000000000ull, now);
  const tTagHeader& arg = h.fDataHeader.fArgTag;
  EXPECT_EQ(+arg.fTagID, 0u);
  EXPECT_EQ(+arg.fUnitID, 602u);
  // One raw step stands for one record. With an interval of 1000 the raw range 0 to 1 maps to 0 to
  // 1 second, so sample number n lies at n seconds.
  EXPECT_EQ(+arg.fIntMin, 0);
  EXPECT_EQ(+arg.fIntMax, 1);
  EXPECT_EQ(+arg.fFloatMax, 1.0f);
  // The trend: its header, (raw, index) samples, the unit array (time, parameter fixed).
  ULONG count = 0;
  ASSERT_EQ(family->getTagCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  const tTagHeader* th = family->getTagHeader_atIndex(0);
  EXPECT_EQ(std::u16string(th->fTagName), u"2005.01.02 00:00");  // the newest file first in the list
  EXPECT_EQ(+th->fTagID, FileId(0));
  EXPECT_EQ(+th->fUnitID, 102u);
  const auto* data = static_cast<const tData2*>(family->getTagData_atIndex(0));
  ASSERT_NE(data, nullptr);
  // Row 0 is the newer file, written with level 200. Record 4 therefore holds 200 + 4 * 10 = 240,
  // and its argument is the plain record index.
  EXPECT_EQ(+data[0].fData, 200);
  EXPECT_EQ(+data[4].fData, 240);
  EXPECT_EQ(+data[4].fArg, 4u);
  qx::ComPtr<IUnitHeaderArray> units;
  ASSERT_EQ(family->getUnitArray(IID_IUnitHeaderArray, units.put_void()), S_OK);
  ASSERT_EQ(units->GetCount(), 2u);
  EXPECT_EQ(std::u16string(units->first()[0].fUnitName), u"t,c");
  EXPECT_EQ(+units->first()[1].fUnitMax, 100.0f);
  EXPECT_EQ(+units->first()[1].fields, 3);
  EXPECT_EQ(page->StoredData().count(FileId(0)), 1u);
  // A second file, then unloading the first.
  Load(1, [&] { return page->TrendList().size() == 2; });
  // The ID is kept because the file is unloaded by ID through the viewer, not by row. The page has
  // to drop both the trend and the stored data for it.
  const ULONG first = FileId(0);
  r->log.clear();
  ASSERT_TRUE(View()->SetFileLoaded(first, false));
  EXPECT_EQ(page->TrendList().size(), 1u);
  EXPECT_EQ(page->StoredData().count(first), 0u);
  EXPECT_EQ(page->RemoveFileData(0xABCDEF), 0);  // unknown: nothing changes
  EXPECT_EQ(page->TrendList().size(), 1u);
  // A parameter change removes every trend at once.
  r->log.clear();
  page->ParameterSelector()->setCurrentIndex(FindSelectorItem(page->ParameterSelector(), 301));
  EXPECT_TRUE(page->TrendList().empty());
  // After the first file was unloaded, the one in row 1 is the only trend left, so its removal has
  // to be the first call to the chart.
  EXPECT_EQ(r->log.front(), "deleteTag " + std::to_string(FileId(1)));
  // The file is still marked as loaded, so its data are requested again for the new parameter and
  // its trend comes back without a click.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return View()->State() == BBoxState_Work && page->TrendList().size() == 1; }));
  // The message clears the chart and the stored data; the interval goes to 0.
  r->log.clear();
  page->ShowPageMessage("x");
  EXPECT_TRUE(page->TrendList().empty());
  EXPECT_TRUE(page->StoredData().empty());
  EXPECT_EQ(page->Interval(), 0u);
  EXPECT_EQ(r->log.back(), "init null 1033 null null");
}

// The family's argument axis is scaled by the record interval, so trends taken at different
// intervals can't share one family. The page is given altered configurations directly to show when
// it keeps the family and when it replaces it.
TEST_F(BBoxPages, TimePageNewFamilyForAnotherInterval) {
  const fs::path dir = qx::test::makeTempDir("interval");
  write(dir, "BBD-a_20050101_0000_7.zip", spec());
  Open(dir);
  auto* page = Page<CBBoxTimeTrendPage>(BBoxPage_Time);
  auto r = record(page);
  OpenPoint();
  Load(0, [&] { return page->TrendList().size() == 1; });
  qx::ComPtr<ITrendSets> before = page->Family();
  ASSERT_TRUE(before);
  // Data of the same record keep the family; another interval makes a new one.
  BBoxTagData d;
  d.second = {{5, 1}, {6, 1}};
  d.first = d.second;
  // Changes a copy of the configuration, so the viewer keeps its own interval and only the page
  // sees the new one.
  auto openWith = [&](ULONG interval) {
    BBoxRecordConfig c = View()->Configuration();
    c.interval = interval;
    page->OpenPoint(BBoxPoint{kLogic, kDirection, u""}, c);
    ASSERT_EQ(page->Interval(), interval);
  };
  openWith(2000);
  EXPECT_EQ(page->AddFile(FileId(0), d), 1);  // not loading: the family is made, no trend
  qx::ComPtr<ITrendSets> after = page->Family();
  ASSERT_TRUE(after);
  EXPECT_NE(after.get(), before.get());
  EXPECT_TRUE(page->TrendList().empty());
  qx::ComPtr<IFamilyHeader> header;
  ASSERT_EQ(after->getHeader(IID_IFamilyHeader, header.put_void()), S_OK);
  // An interval of 2000 gives an argument range up to 2 seconds, compared with 1 for the interval
  // 1000 of the files.
  EXPECT_EQ(+header->getDataPtr()->fDataHeader.fArgTag.fFloatMax, 2.0f);
  // The same record again keeps the family.
  EXPECT_EQ(page->AddFile(FileId(0), d), 1);
  EXPECT_EQ(page->Family().get(), after.get());
  // Interval 0 gives the argument range 0 to 0, which the chart refuses: the family stays.
  openWith(0);
  // The refusal comes back from AddFile as its result, and the page must not have exchanged its
  // family before the chart accepted the new one.
  EXPECT_EQ(page->AddFile(FileId(0), d), HRESULT(0x80001026));
  EXPECT_EQ(page->Family().get(), after.get());
}

TEST_F(BBoxPages, SpeedPageFamilyAndValueAxis) {
  const fs::path dir = qx::test::makeTempDir("speed");
  write(dir, "BBD-a_20050101_0000_7.zip", spec(100));
  write(dir, "BBD-a_20050102_0000_7.zip", spec(500));
  write(dir, "BBD-a_20050103_0000_7.zip", spec(300));
  Open(dir);
  Tabs()->SwitchTo(BBoxPage_Speed);
  auto* page = Page<CBBoxSpeedTrendPage>(BBoxPage_Speed);
  auto r = record(page);
  OpenPoint();
  page->ShaftSelector()->setCurrentIndex(FindSelectorItem(page->ShaftSelector(), 206));
  page->ParameterSelector()->setCurrentIndex(FindSelectorItem(page->ParameterSelector(), 300));
  ASSERT_EQ(page->ShaftTag(), 206);
  ASSERT_EQ(page->ParameterTag(), 300);
  // Unlike the time page, which makes its family with the first data, this page has one as soon as
  // a shaft and a parameter are selected. No file is loaded yet at this point.
  qx::ComPtr<ITrendSets> family = page->Family();
  ASSERT_TRUE(family);
  EXPECT_EQ(r->loaded.back().get(), family.get());
  qx::ComPtr<IFamilyHeader> header;
  ASSERT_EQ(family->getHeader(IID_IFamilyHeader, header.put_void()), S_OK);
  const tFamilyHeader& h = *header->getDataPtr();
  EXPECT_EQ(std::u16string(h.fFamilyName), u"Parameter: vib   Shaft: n2");
  EXPECT_EQ(+h.fDataHeader.fDataFormatID, 2u);
  EXPECT_EQ(+h.fDataHeader.fArgTypeID, 2u);
  EXPECT_EQ(+h.fDataHeader.fArgTag.fTagID, 0u);
  EXPECT_EQ(std::u16string(h.fDataHeader.fArgTag.fUnitName), u"rpm");
  // The argument axis takes its ranges from the speed tag 206, so the samples can keep raw speeds
  // as their arguments.
  EXPECT_EQ(+h.fDataHeader.fArgTag.fIntMax, 6000);
  EXPECT_EQ(+h.fDataHeader.fArgTag.fFloatMax, 6000.0f);
  EXPECT_EQ(+h.fMachineID, 7u);
  // Units [shaft, parameter]: the shaft's with no bound fixed, the parameter's by the unit rules.
  {
    qx::ComPtr<IUnitHeaderArray> u;
    ASSERT_EQ(family->getUnitArray(IID_IUnitHeaderArray, u.put_void()), S_OK);
    ASSERT_EQ(u->GetCount(), 2u);
    const tUnitHeader& shaft = u->first()[0];
    EXPECT_EQ(std::u16string(shaft.fUnitName), u"rpm");
    EXPECT_EQ(+shaft.fUnitID, 202u);
    EXPECT_EQ(+shaft.fUnitMax, 6000.0f);
    EXPECT_EQ(+shaft.fields, 0);
    EXPECT_EQ(+u->first()[1].fUnitID, 102u);
    EXPECT_EQ(+u->first()[1].fields, 0);
  }
  // Reads the maximum from the page's current family on each call, since the page may have
  // replaced it. A missing array gives -1, which equals no peak or maximum in this test.
  auto unitMax = [&] {
    qx::ComPtr<IUnitHeaderArray> u;
    EXPECT_EQ(page->Family()->getUnitArray(IID_IUnitHeaderArray, u.put_void()), S_OK);
    return u && u->GetCount() == 2 ? u->first()[1].fUnitMax : -1.0f;
  };
  EXPECT_EQ(unitMax(), 100.0f);
  EXPECT_FALSE(page->MaximumSet());
  // The peak of trend i in engineering units (raw 0...1000 over 0...100).
  auto peak = [&](USHORT i) {
    qx::ComPtr<ITrend> t;
    EXPECT_EQ(page->Family()->getTag_atIndex(IID_ITrend, i, t.put_void()), S_OK);
    ULONG count = 0;
    t->getDataCount(&count);
    const auto* d = static_cast<const tData2*>(t->getTagDataPtr());
    WORD m = 0;
    for (ULONG k = 0; k < count; ++k) m = std::max<WORD>(m, d[k].fData);
    return static_cast<float>(m / 10.0);
  };
  // The first trend sets the maximum to its own peak, below the engineering maximum; a later
  // higher one raises it, a lower one leaves it.
  Load(2, [&] { return page->TrendList().size() == 1; });  // the oldest file, levels from 100
  // The oldest file holds raw values from 100 to 140, so the peak lies above 10 and far below the
  // tag's maximum of 100. That the maximum falls to it shows that the first trend replaces the
  // starting value.
  const float first = peak(0);
  EXPECT_GT(first, 10.0f);
  EXPECT_FLOAT_EQ(unitMax(), first);
  EXPECT_TRUE(page->MaximumSet());
  Load(1, [&] { return page->TrendList().size() == 2; });  // levels from 500
  const float high = peak(1);
  EXPECT_GT(high, 50.0f);
  EXPECT_FLOAT_EQ(unitMax(), high);
  // While the file's data are delivered, the same data once more are refused by the family and
  // nothing is published.
  HRESULT again = S_OK;
  size_t loadsBefore = 0, loadsAfter = 0;
  // Runs inside the loadFamily call made for the file in row 0, so the viewer is still delivering
  // data and AddTagData is not turned away for its state. The first count is taken here, after
  // that outer call was logged, so any further load could only come from the repeated data.
  r->onLoad = [&] {
    loadsBefore = r->loaded.size();
    BBoxTagData d;
    d.first = {{1000, 1}};
    d.second = {{900, 1}};
    again = page->AddTagData(300, d, FileId(0));
    loadsAfter = r->loaded.size();
  };
  Load(0, [&] { return page->TrendList().size() == 3; });  // levels from 300
  EXPECT_EQ(again, HRESULT(0x80001015));
  EXPECT_EQ(loadsAfter, loadsBefore);
  // This file reaches at most raw 340, that is 34, which is below the 50 and more of the second
  // file, so the maximum must stay.
  EXPECT_LT(peak(2), high);
  EXPECT_FLOAT_EQ(unitMax(), high);
  // (parameter raw, speed raw); the reduction keeps the curve over rising speed.
  const auto* data = static_cast<const tData2*>(page->Family()->getTagData_atIndex(0));
  ASSERT_NE(data, nullptr);
  ULONG n = 0;
  qx::ComPtr<ITrend> trend;
  ASSERT_EQ(page->Family()->getTag_atIndex(IID_ITrend, 0, trend.put_void()), S_OK);
  ASSERT_EQ(trend->getDataCount(&n), S_OK);
  ASSERT_GE(n, 2u);
  // The file's speeds fall from record to record, so a strictly rising argument proves that the
  // samples were sorted. The last one is then the first record, with speed 3000 and the value 100.
  for (ULONG k = 1; k < n; ++k) EXPECT_LT(+data[k - 1].fArg, +data[k].fArg) << k;
  EXPECT_EQ(+data[n - 1].fArg, 3000u);
  EXPECT_EQ(+data[n - 1].fData, 100);
  // A new selection starts an empty family and an empty trend list; the files' data arriving
  // again list each file once, and unloading one removes its trend.
  page->ParameterSelector()->setCurrentIndex(FindSelectorItem(page->ParameterSelector(), 301));
  EXPECT_TRUE(page->TrendList().empty());
  ASSERT_TRUE(qx::test::pumpUntil([&] { return View()->State() == BBoxState_Work && page->TrendList().size() == 3; }));
  // Row 0 is unloaded after the parameter change, which checks that the trends added anew are
  // still tied to their files.
  ASSERT_TRUE(View()->SetFileLoaded(FileId(0), false));
  EXPECT_EQ(page->TrendList().size(), 2u);
  ULONG left = 0;
  ASSERT_EQ(page->Family()->getTagCount(&left), S_OK);
  EXPECT_EQ(left, 2u);
  // Data outside the data loading state are ignored.
  const size_t loads = r->loaded.size();
  BBoxTagData late;
  late.first = {{1000, 1}};
  late.second = {{900, 1}};
  // The answer is 1, not a failure code. The ID belongs to no file, but the data are dropped
  // earlier because no loading is under way.
  EXPECT_EQ(page->AddTagData(300, late, 0xABC), 1);
  EXPECT_EQ(r->loaded.size(), loads);
  // Removing every trend clears the flag; the message empties the family and re-initialises.
  r->log.clear();
  // An empty text is enough to clear the page. The family object itself remains and can still be
  // asked for its count, which is 0.
  page->ShowPageMessage("");
  EXPECT_TRUE(page->TrendList().empty());
  EXPECT_FALSE(page->MaximumSet());
  ULONG count = 9;
  ASSERT_EQ(page->Family()->getTagCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(r->log.back(), "init null 1033 null null");
}

TEST_F(BBoxPages, SpeedPageValueAxisEdgeCases) {
  // A negative engineering minimum never touches the maximum; 501 starts at 360 and takes the
  // first peak; a peak not above the minimum leaves maximum and flag.
  struct Case {
    const char* what;
    float engMin;
    DWORD unit;
    WORD level;
    float max;
    bool set;
  };
  for (const Case& c : {Case{"negative minimum", -10, 102, 100, 100, false}, Case{"degrees", 0, 501, 100, 0, true},
                        Case{"at the minimum", 0, 102, 0, 100, false}}) {
    SCOPED_TRACE(c.what);
    const fs::path dir = qx::test::makeTempDir("edge");
    FileSpec s = spec(c.level);
    // Position 3 of the tags is the parameter 300. Just its unit and engineering minimum change
    // from case to case; the raw range stays 0 to 1000.
    s.tags[3] = tagOf(300, u"vib", kLogic, kDirection, c.unit, 0, 1000, c.engMin, 100);
    // Each record has the same speed and the same level, so the peak is known beforehand. The
    // reference to c is good for one round of the loop, which is as long as s is used.
    s.value = [&](uint32_t, uint32_t j) -> WORD { return j == 0 ? 1000 : j == 3 ? c.level : 100; };
    write(dir, "BBD-a_20050101_0000_7.zip", s);
    Open(dir);
    Tabs()->SwitchTo(BBoxPage_Speed);
    auto* page = Page<CBBoxSpeedTrendPage>(BBoxPage_Speed);
    OpenPoint();
    page->ParameterSelector()->setCurrentIndex(FindSelectorItem(page->ParameterSelector(), 300));
    Load(0, [&] { return page->TrendList().size() == 1; });
    qx::ComPtr<IUnitHeaderArray> u;
    ASSERT_EQ(page->Family()->getUnitArray(IID_IUnitHeaderArray, u.put_void()), S_OK);
    // Raw 100 in 0 to 1000 over 0 to 100 gives 10. Only the degrees case is compared with this
    // number; its max entry in the table is not used. The other two keep the maximum of 100.
    const double peak = RawToEngineering(c.level, 0, 1000, 0, 100);
    EXPECT_FLOAT_EQ(+u->first()[1].fUnitMax, c.unit == 501 ? static_cast<float>(peak) : c.max);
    EXPECT_EQ(page->MaximumSet(), c.set);
    // Closes this round's control before the next one is opened. Without it, Open would create the
    // new control first and close the old one only on the assignment.
    control_.reset();
  }
}

// Follows the track page from a record without band tags, through the parameter list, to the
// tracks in the real chart. The chart's own count and track objects are asked, because the page's
// index map is right only if it agrees with them.
TEST_F(BBoxPages, TrackPageParameterListSelectionAndTracks) {
  const fs::path dir = qx::test::makeTempDir("track");
  write(dir, "BBD-a_20050101_0000_7.zip", spec());
  write(dir, "BBD-a_20050102_0000_7.zip", spec());
  write(dir, "BBD-a_20050103_0000_7.zip", spec());
  Open(dir);
  Tabs()->SwitchTo(BBoxPage_Phase);
  auto* page = Page<CBBoxTrackPage>(BBoxPage_Phase);
  ASSERT_TRUE(page->HasChart());
  OpenPoint();
  // The files' configuration has no band records: the message and the placeholder.
  EXPECT_EQ(page->MessageLabel()->text().toStdString(), pageText(116));
  ASSERT_EQ(page->ParameterSelector()->count(), 1);
  // The placeholder carries -1, which is no tag number, so code that reads the selection can tell
  // it from a parameter.
  EXPECT_EQ(page->ParameterSelector()->itemData(0).toInt(), -1);
  EXPECT_FALSE(page->ParameterSelector()->isEnabled());
  // With band records: channel 16 reported once, 21005 listed with (206, 21005, 21206, 21206).
  BBoxRecordConfig config = View()->Configuration();
  // Position 1 of the configuration's tags is the amplitude 21005. The band records below stand in
  // the same order, so 21005 gets order 2 on shaft 2, and the tag on channel 16 is the one to be
  // reported.
  config.bandTags = {tagOf(36205, u"X", kLogic, kDirection), config.tags[1]};
  config.bandRecords = {band(3, 1, 1), band(3, 2, 2)};
  config.tags.push_back(config.bandTags[0]);
  config.tags.push_back(config.bandTags[1]);
  page->OpenPoint(BBoxPoint{kLogic, kDirection, u""}, config);
  EXPECT_EQ(boxes, std::vector<std::string>{"Error: Error occured while determining the channel index.\nThe base "
                                            "tag number is [36205] - result channel index is [16],\nbut it must be "
                                            "in the range [0-15]"});
  // Speed, amplitude and phase, with the phase given twice. The viewer must remember the same four
  // tags, since it reads the files' data by them.
  EXPECT_EQ(page->Selection(), (std::array<USHORT, 4>{206, 21005, 21206, 21206}));
  std::array<USHORT, 4> remembered{};
  View()->GetSelectedTags(&remembered[0], &remembered[1], &remembered[2], &remembered[3]);
  EXPECT_EQ(remembered, page->Selection());
  EXPECT_TRUE(page->ParameterSelector()->isEnabled());
  EXPECT_TRUE(page->MessageLabel()->text().isEmpty());
  // Tracks of two files: numbers from the counter, the index map, the chart's list.
  Load(0, [&] { return page->TrackIndexes().size() == 1; });
  Load(1, [&] { return page->TrackIndexes().size() == 2; });
  qx::ComPtr<IUnknown> control;
  ASSERT_EQ(page->ChartHost()->QueryControl(IID_IUnknown, control.put_void()), S_OK);
  qx::ComPtr<IZadudAR_Data> data;
  // Data is taken from the hosted control directly, so the checks don't depend on what the page
  // believes it has added.
  ASSERT_EQ(control.query<IZelt_TrackViewObject>()->Data(data.put()), S_OK);
  LONG n = 0;
  ASSERT_EQ(data->Count(&n), S_OK);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(page->TrackIndexes(), (std::map<ULONG, LONG>{{FileId(0), 0}, {FileId(1), 1}}));
  auto trackAt = [&](LONG i) {
    qx::ComPtr<IDispatch> d;
    EXPECT_EQ(data->GetAt(i, d.put()), S_OK);
    return d ? d.query<IZeltDict_TrackData>() : nullptr;
  };
  qx::ComPtr<IZeltDict_TrackData> second = trackAt(1);
  LONG id = 0;
  ASSERT_EQ(second->get_ID(&id), S_OK);
  // The track's ID is a running number given by the page, starting at 1, and is independent of its
  // index in the chart.
  EXPECT_EQ(id, 2);
  qx::ComPtr<IDispatch> a;
  ASSERT_EQ(second->get_Attributes(a.put()), S_OK);
  LONG locale = 0, dataId = 0;
  DATE when = 0;
  a.query<IZeltDict_DataAttributes>()->get_LocaleId(&locale);
  a.query<IZeltDict_DataAttributes>()->get_DataId(&dataId);
  a.query<IZeltDict_DataAttributes>()->get_DataTime(&when);
  EXPECT_EQ(locale, 2);
  EXPECT_EQ(dataId, 2);
  // A DATE counts days from 30 December 1899, so 44197 is 1 January 2021. The file names say 2005,
  // which shows that the time is taken from the record and not from the name.
  EXPECT_NEAR(when, 44197.0, 1e-6);  // 2021-01-01, the record's start
  qx::ComPtr<IDispatch> rd;
  ASSERT_EQ(second->get_Records(rd.put()), S_OK);
  auto records = rd.query<IZeltDict_TrackRecords>();
  ASSERT_EQ(records->GetCount(), 5u);
  // The slowest record, 1000 rpm, comes first although it was written last; 3000 rpm is 50 Hz.
  EXPECT_FLOAT_EQ(records->Ary()[0].Freq, 1000 / 60.0f);
  EXPECT_FLOAT_EQ(records->Ary()[4].Freq, 50.0f);
  // Removing the first file's track shifts the other to index 0; the list keeps only the chart's tracks.
  EXPECT_EQ(page->RemoveFileData(FileId(0)), 0);
  // The chart closes the gap after a removal, so each index above the removed one has to go down
  // by one. With a stale index the next removal would hit the wrong track or none.
  EXPECT_EQ(page->TrackIndexes(), (std::map<ULONG, LONG>{{FileId(1), 0}}));
  ASSERT_EQ(data->Count(&n), S_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(page->TrackCount(), 1u);
  EXPECT_EQ(page->RemoveFileData(0xABCDEF), 0);
  trackAt(0)->get_ID(&id);
  // The track now at index 0 still has ID 2: the removal moves its place, not its number.
  EXPECT_EQ(id, 2);
  Load(2, [&] { return page->TrackIndexes().size() == 2; });
  // Two numbers were given out before the removal, so the new track gets 3 although the chart then
  // holds only two.
  EXPECT_EQ(page->LastTrackNumber(), 3);  // never reused
  page->ShowPageMessage("");
  ASSERT_EQ(data->Count(&n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(page->TrackCount(), 0u);
  EXPECT_TRUE(page->TrackIndexes().empty());
}

TEST_F(BBoxPages, TrendPageSelectorsFailuresAndAnotherMachine) {
  const fs::path dir = qx::test::makeTempDir("selectors");
  write(dir, "BBD-a_20050101_0000_7.zip", spec(100));
  write(dir, "BBD-a_20050102_0000_7.zip", spec(200));
  Open(dir);
  auto* page = Page<CBBoxTimeTrendPage>(BBoxPage_Time);
  auto r = record(page);
  OpenPoint();
  const BBoxPoint point{kLogic, kDirection, u""};
  // The remembered parameter is selected again; one the point no longer has falls back to the first.
  page->ParameterSelector()->setCurrentIndex(FindSelectorItem(page->ParameterSelector(), 301));
  page->OpenPoint(point, View()->Configuration());
  EXPECT_EQ(page->ParameterTag(), 301);
  // The tag is removed from a copy of the configuration, so the page has to notice on its own that
  // its remembered parameter is gone. The first name in the list, "A1", is then taken.
  BBoxRecordConfig without301 = View()->Configuration();
  std::erase_if(without301.tags, [](const TTndFileTagMInfo& t) { return t.tag == 301; });
  page->OpenPoint(point, without301);
  EXPECT_EQ(page->ParameterTag(), 21005);
  // No shaft tags in the record: the message and "No data" in both disabled selectors.
  BBoxRecordConfig noShafts = View()->Configuration();
  std::erase_if(noShafts.tags, [](const TTndFileTagMInfo& t) { return t.tag >= 205 && t.tag <= 207; });
  page->OpenPoint(point, noShafts);
  EXPECT_EQ(page->MessageLabel()->text().toStdString(), pageText(116));
  // Parameters of the point do exist here, but without a shaft there is nothing to plot against,
  // so both selectors are emptied.
  for (QComboBox* c : {page->ParameterSelector(), page->ShaftSelector()}) {
    ASSERT_EQ(c->count(), 1);
    EXPECT_EQ(c->itemData(0).toInt(), -1);
    EXPECT_EQ(c->itemText(0).toStdString(), pageText(115));
    EXPECT_FALSE(c->isEnabled());
  }
  // Both selectors list their names in the user's alphabetical order, Cyrillic as Latin: case
  // does not part them, and "ё" goes with "е".
  {
    // A default-constructed QLocale copies the current default. It is set again after the loop,
    // since the default is shared by the whole process and would change the sorting in later
    // tests.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const struct {
      std::vector<const char16_t*> shafts, parameters;
      std::string shaftOrder, parameterOrder;
    } cases[] = {
        {{u"rotor", u"Shaft 2", u"shaft 1"},
         {u"phase", u"Velocity", u"amplitude", u"Beta"},
         "rotor|shaft 1|Shaft 2",
         "amplitude|Beta|phase|Velocity"},
        {{u"Ротор", u"вал 2", u"Вал 1"},
         {u"Фаза", u"ёмкость", u"амплитуда", u"Жёсткость", u"Евклид"},
         "Вал 1|вал 2|Ротор",
         "амплитуда|Евклид|ёмкость|Жёсткость|Фаза"},
    };
    for (const auto& c : cases) {
      BBoxRecordConfig named = View()->Configuration();
      // Removes the recorded shaft and point tags first, so that the selectors hold the names of
      // the case and nothing else.
      std::erase_if(named.tags, [](const TTndFileTagMInfo& t) {
        return (t.tag >= 205 && t.tag <= 207) || (t.logicalNumber == kLogic && t.directionId == kDirection);
      });
      // The tags are numbered in the order of the case's list, which is not alphabetical. An order
      // by tag number would therefore fail the comparison. Numbers 205 to 207 leave room for three
      // shafts.
      for (size_t i = 0; i < c.shafts.size(); ++i)
        named.tags.push_back(tagOf(static_cast<USHORT>(205 + i), c.shafts[i], 0, 0, 202));
      for (size_t i = 0; i < c.parameters.size(); ++i)
        named.tags.push_back(tagOf(static_cast<USHORT>(300 + i), c.parameters[i], kLogic, kDirection));
      page->OpenPoint(point, named);
      // Joins the entries in display order into one string, so one comparison covers number, names
      // and order.
      auto texts = [](const QComboBox* box) {
        QStringList l;
        for (int i = 0; i < box->count(); ++i) l << box->itemText(i);
        return l.join(u'|').toStdString();
      };
      EXPECT_EQ(texts(page->ShaftSelector()), c.shaftOrder);
      EXPECT_EQ(texts(page->ParameterSelector()), c.parameterOrder);
    }
    QLocale::setDefault(saved);
  }
  page->OpenPoint(point, View()->Configuration());
  Load(0, [&] { return page->TrendList().size() == 1; });
  Load(1, [&] { return page->TrendList().size() == 2; });
  // A failing chart call ends the removal of one file with its code and keeps the trend listed...
  r->failing = "deleteTag";
  r->failOn = E_FAIL;
  // Removing one file stops at the first failing call and hands its code on. The trend stays
  // listed because the chart may still show it, and a later attempt can find it again.
  EXPECT_EQ(page->RemoveFileData(FileId(0)), E_FAIL);
  EXPECT_EQ(page->TrendList().size(), 2u);
  // ...but removing every trend at once empties the list whatever fails, and the family with it:
  // the files' data arriving again make their trends anew.
  r->log.clear();
  page->ParameterSelector()->setCurrentIndex(FindSelectorItem(page->ParameterSelector(), 300));
  EXPECT_TRUE(page->TrendList().empty());
  // Two calls are logged although the first one already failed, so the loop over the trends goes
  // on after an error.
  EXPECT_EQ(std::ranges::count_if(r->log, [](const std::string& l) { return l.starts_with("deleteTag"); }), 2);
  // The failure is switched off before the messages are processed, so the chart answers normally
  // while the files' data arrive again.
  r->failing.clear();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return View()->State() == BBoxState_Work && page->TrendList().size() == 2; }));
  // A record of another machine gets a family of its own with that machine.
  qx::ComPtr<ITrendSets> before = page->Family();
  BBoxRecordConfig other = View()->Configuration();
  // Just the machine number in the configuration copy changes; the interval stays, so the new
  // family can only be due to the machine.
  other.machine.m_wszMachine.id = 8;
  page->OpenPoint(point, other);
  BBoxTagData d;
  d.second = {{5, 1}, {6, 1}};
  d.first = d.second;
  EXPECT_EQ(page->AddFile(FileId(0), d), 1);  // not loading: the family is made, no trend
  qx::ComPtr<ITrendSets> after = page->Family();
  ASSERT_TRUE(after);
  EXPECT_NE(after.get(), before.get());
  EXPECT_TRUE(page->TrendList().empty());
  qx::ComPtr<IFamilyHeader> header;
  ASSERT_EQ(after->getHeader(IID_IFamilyHeader, header.put_void()), S_OK);
  EXPECT_EQ(+header->getDataPtr()->fMachineID, 8u);
  // The same machine once more keeps it.
  page->OpenPoint(point, other);
  // Opening the same point and machine again must not throw the family away, otherwise the trends
  // already in it would be lost with each reopening.
  EXPECT_EQ(page->AddFile(FileId(0), d), 1);
  EXPECT_EQ(page->Family().get(), after.get());
}

// ---- A wrapper of the hosted amplitude-phase view control that records the page's calls ----

using CallLog = std::shared_ptr<std::vector<std::string>>;

#define QX_NO_DISPATCH                                                                            \
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }                                  \
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }                     \
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }     \
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { \
    return E_NOTIMPL;                                                                             \
  }
// Logs and forwards like QX_REC, but can't make a call fail. The class that uses it needs members
// named real and log.
#define QX_FWD(name, sig, ...)                            \
  HRESULT name sig override {                              \
    log->push_back(line(#name __VA_OPT__(, ) __VA_ARGS__)); \
    return real->name(__VA_ARGS__);                        \
  }

// One of three recorders for the parts of the track chart. They are handed the same log by
// TvoRecorder, so calls on different parts appear in one list in the order they were made.
class TvoInitRecorder final : public qx::ComObject<TvoInitRecorder, IZadudAR_Init> {
 public:
  TvoInitRecorder(IZadudAR_Init* r, CallLog l) : real(r), log(std::move(l)) {}
  QX_NO_DISPATCH
  QX_FWD(setLanguage, (LONG a), a)
  QX_FWD(setMode, (ULONG a), a)
  qx::ComPtr<IZadudAR_Init> real;
  CallLog log;
};

class TvoConfigRecorder final : public qx::ComObject<TvoConfigRecorder, IZadudAR_Config> {
 public:
  TvoConfigRecorder(IZadudAR_Config* r, CallLog l) : real(r), log(std::move(l)) {}
  QX_NO_DISPATCH
  QX_FWD(Commit, ())
  QX_FWD(EnableViewTypes, (ULONG a), a)
  QX_FWD(EnablePanels, (ULONG a), a)
  QX_FWD(SetListLocation, (ULONG a), a)
  QX_FWD(SetListCheckBox, (VARIANT_BOOL a), a)
  QX_FWD(SetListDateFormat, (ULONG a), a)
  QX_FWD(SetListDataFont, (ULONG a, ULONG b, BSTR c), a, b, c)
  QX_FWD(SetListValueFormat, (ULONG a), a)
  QX_FWD(SetListValueFont, (ULONG a, ULONG b, BSTR c), a, b, c)
  QX_FWD(SetDefListHeight, (LONG a), a)
  QX_FWD(SetMinListHeight, (LONG a), a)
  QX_FWD(SetMinGraphHeight, (LONG a), a)
  QX_FWD(EnableToolbar, (VARIANT_BOOL a), a)
  QX_FWD(SetBtnTextStyle, (ULONG a), a)
  QX_FWD(SetImageSize, (VARIANT_BOOL a), a)
  QX_FWD(EnablePopupMenu, (VARIANT_BOOL a), a)
  QX_FWD(EnableDragDropAdd, (VARIANT_BOOL a), a)
  QX_FWD(EnableDragDropDelete, (VARIANT_BOOL a), a)
  QX_FWD(EnableActions, (ULONG a), a)
  qx::ComPtr<IZadudAR_Config> real;
  CallLog log;
};

// Mostly plain forwarding; DefineParameter is written out because its arguments are objects whose
// contents the test has to see.
class TvoDataRecorder final : public qx::ComObject<TvoDataRecorder, IZadudAR_Data> {
 public:
  TvoDataRecorder(IZadudAR_Data* r, CallLog l) : real(r), log(std::move(l)) {}
  QX_NO_DISPATCH
  QX_FWD(Commit, ())
  QX_FWD(Count, (LONG * a), a)
  QX_FWD(Add, (IDispatch * a), a)
  QX_FWD(GetAt, (LONG a, IDispatch** b), a, b)
  QX_FWD(RemoveAt, (LONG a), a)
  // The parameter's unit and visible name, and the bytes of the stream it comes with.
  HRESULT DefineParameter(IZeltDict_ParamProp* p, VARIANT v) override {
    // The unit and name are added only when each step of reading them succeeds, so a missing part
    // shows up as a shorter line and not as a crash.
    std::string s = "DefineParameter";
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    ULONG code = 0;
    if (p && SUCCEEDED(p->get_UnitType(unit.put())) && unit && SUCCEEDED(unit->OLE_GetValue(&code)))
      s += " unit " + std::to_string(code);
    qx::ComPtr<IZeltDict_Description> d;
    BSTR name = nullptr;
    if (p && SUCCEEDED(p->get_Description(d.put())) && d && SUCCEEDED(d->get_VisibleName(&name)))
      s += " name '" + str(name) + "'";
    // SysFreeString accepts null, so no check is needed when the name was not delivered.
    SysFreeString(name);
    qx::ComPtr<IStream> stream;
    if (v.vt == VT_UNKNOWN && v.punkVal) v.punkVal->QueryInterface(IID_IStream, stream.put_void());
    if (stream) {
      // Reads at most 64 bytes, which is enough for the 31-byte block; a longer stream would be
      // logged cut off.
      BYTE b[64];
      ULONG n = 0;
      stream->Read(b, sizeof b, &n);
      LARGE_INTEGER zero{};
      // Reading has moved the stream's position. Without going back to the start the real control
      // would find the stream at its end and get no parameter bytes.
      stream->Seek(zero, STREAM_SEEK_SET, nullptr);
      s += " [" + std::to_string(n) + "]";
      for (ULONG i = 0; i < n; ++i) {
        char h[4];
        std::snprintf(h, sizeof h, " %02X", b[i]);
        s += h;
      }
    }
    log->push_back(s);
    return real->DefineParameter(p, v);
  }
  qx::ComPtr<IZadudAR_Data> real;
  CallLog log;
};

// Stands in for the hosted track chart. The parts that the page configures or fills are wrapped on
// each request, while Storage, ViewProp, UserProp and Action are passed through and leave no entry
// in the log.
class TvoRecorder final : public qx::ComObject<TvoRecorder, IZelt_TrackViewObject> {
 public:
  explicit TvoRecorder(IUnknown* control) : log(std::make_shared<std::vector<std::string>>()) {
    // The forwarding methods use real unchecked, so the control given here has to offer
    // IZelt_TrackViewObject.
    control->QueryInterface(IID_IZelt_TrackViewObject, real.put_void());
  }
  QX_NO_DISPATCH
  HRESULT Init(IZadudAR_Init** out) override { return wrap<TvoInitRecorder>(&IZelt_TrackViewObject::Init, out); }
  HRESULT Configuration(IZadudAR_Config** out) override {
    return wrap<TvoConfigRecorder>(&IZelt_TrackViewObject::Configuration, out);
  }
  HRESULT Data(IZadudAR_Data** out) override { return wrap<TvoDataRecorder>(&IZelt_TrackViewObject::Data, out); }
  HRESULT Storage(IZadudAR_Storage** a) override { return real->Storage(a); }
  HRESULT ViewProp(IZadudAR_ViewProp** a) override { return real->ViewProp(a); }
  HRESULT UserProp(IZadudAR_UserProp** a) override { return real->UserProp(a); }
  HRESULT Action(IZadudAR_Action** a) override { return real->Action(a); }
  QX_FWD(Show, ())
  QX_FWD(Hide, ())
  QX_FWD(ShutDown, ())
  qx::ComPtr<IZelt_TrackViewObject> real;
  CallLog log;

 private:
  // Gets the real part through the given member function and returns a recorder around it. The
  // recorder keeps its own reference to the part, and detach passes the recorder's reference to
  // the caller.
  template <class W, class I>
  HRESULT wrap(HRESULT (IZelt_TrackViewObject::*get)(I**), I** out) {
    qx::ComPtr<I> inner;
    const HRESULT hr = (real.get()->*get)(inner.put());
    // On a failure or a null part, out is left untouched and the real answer is handed on.
    if (FAILED(hr) || !inner) return hr;
    auto w = qx::makeObject<W>(inner.get(), log);
    *out = w.detach();
    return S_OK;
  }
};
#undef QX_FWD
#undef QX_NO_DISPATCH

TEST_F(BBoxPages, TrackPageChartSetUpAndTrackCalls) {
  const fs::path dir = qx::test::makeTempDir("tvo");
  write(dir, "BBD-a_20050101_0000_7.zip", spec());
  write(dir, "BBD-a_20050102_0000_7.zip", spec());
  Open(dir);
  Tabs()->SwitchTo(BBoxPage_Phase);
  auto* page = Page<CBBoxTrackPage>(BBoxPage_Phase);
  qx::ComPtr<IUnknown> real;
  ASSERT_EQ(page->ChartHost()->QueryControl(IID_IUnknown, real.put_void()), S_OK);
  auto r = qx::makeObject<TvoRecorder>(real.get());
  ASSERT_EQ(page->UseChart(static_cast<IZelt_TrackViewObject*>(r.get())), S_OK);
  // Six bytes are written out and the loop adds 25 zeros, which makes the 31 announced in
  // brackets.
  std::string block = "DefineParameter unit 102 name '' [31] 5A 5A 01 00 00 00";
  for (int i = 0; i < 25; ++i) block += " 00";
  EXPECT_EQ(*r->log,
            (std::vector<std::string>{"setMode 0", "setLanguage 1033", "EnableViewTypes 3", "Commit", block, "Show"}));
  // Without tracks the message only counts them.
  OpenPoint();  // the files' configuration has no band records: the message
  r->log->clear();
  page->ShowPageMessage("");
  EXPECT_EQ(*r->log, std::vector<std::string>{"Count out"});
  // Two files' tracks: counted, added, committed; unloading the second removes its index.
  BBoxRecordConfig config = View()->Configuration();
  // A single band pair is enough here: 21005 with order 2 on shaft 2, whose phase tag 21206 and
  // speed tag 206 are in the files.
  config.bandTags = {config.tags[1]};
  config.bandRecords = {band(3, 2, 2)};
  config.tags.push_back(config.bandTags[0]);
  page->OpenPoint(BBoxPoint{kLogic, kDirection, u""}, config);
  const std::vector<std::string> added{"Count out", "Add object", "Commit"};
  // Returns the last n entries, or the whole log if it is shorter. The first load needs this
  // because the log was not cleared after the point was opened, so earlier calls may come before
  // the three expected ones.
  auto tail = [&](size_t n) {
    return std::vector<std::string>(r->log->end() - static_cast<ptrdiff_t>(std::min(n, r->log->size())),
                                    r->log->end());
  };
  Load(0, [&] { return page->TrackIndexes().size() == 1; });
  EXPECT_EQ(tail(3), added);
  r->log->clear();
  Load(1, [&] { return page->TrackIndexes().size() == 2; });
  EXPECT_EQ(*r->log, added);
  r->log->clear();
  Load(1, [&] { return page->TrackIndexes().size() == 1; });  // unloaded
  // The second file's track has index 1, the last one, so no other index moves. One commit follows
  // the removal.
  EXPECT_EQ(*r->log, (std::vector<std::string>{"RemoveAt 1", "Commit"}));
  Load(1, [&] { return page->TrackIndexes().size() == 2; });
  // Every track goes: index 0 as often as counted, then one commit.
  r->log->clear();
  page->ShowPageMessage("x");
  // Each removal shifts the remaining tracks down, so index 0 is removed twice. Counting up to
  // index 1 would miss a track, as only index 0 is left after the first removal.
  EXPECT_EQ(*r->log, (std::vector<std::string>{"Count out", "RemoveAt 0", "RemoveAt 0", "Commit"}));
  EXPECT_TRUE(page->TrackIndexes().empty());
  EXPECT_EQ(page->TrackCount(), 0u);
}

}  // namespace
