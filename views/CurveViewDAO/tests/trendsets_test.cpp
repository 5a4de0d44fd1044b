// Trend set preparation over sources with archived samples: the family header, the unit
// headers, the bands list and the trends, built from the real trend family objects (the TrendSets
// server registered into the test home) and read back from them field by field.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "TrendSets/TrendSets.h"

#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fixture.h"
#include "qx/com.h"
#include "qx/marshal.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/qxdbobj.h"

using namespace curvetest;

namespace {

// A class factory that makes nothing. Registered for a class, it lets a test see what happens when
// that object cannot be created.
class RefusingFactory final : public qx::ComObject<RefusingFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// One day in FILETIME steps of 100 nanoseconds: 24 * 3600 * 10,000,000 = 864,000,000,000.
constexpr uint64_t kDay = 864000000000ull;
// Time of the first sample in FILETIME steps. Sample k of a source made by add() lies at kT0 + k *
// kDay.
constexpr uint64_t kT0 = 133000000000000000ull;

// Readers of a family through its interfaces.
std::vector<tUnitHeader> unitsOf(ITrendSets* f) {
  // Copies the unit headers, so the result does not depend on the array staying alive. A null
  // family, a failed call and an empty table all give an empty vector; tests therefore check the
  // size before they index.
  qx::ComPtr<IUnitHeaderArray> a;
  if (!f || f->getUnitArray(IID_IUnitHeaderArray, a.put_void()) != S_OK || !a || !a->first()) return {};
  return {a->first(), a->first() + a->GetCount()};
}
// Returns null when there is no header. The pointer leads into the family's own data, so the
// caller must hold the family for as long as it reads.
const tFamilyHeader* headerOf(ITrendSets* f) {
  qx::ComPtr<IFamilyHeader> h;
  if (!f || f->getHeader(IID_IFamilyHeader, h.put_void()) != S_OK || !h) return nullptr;
  return h->getDataPtr();  // the family keeps the header
}
ULONG trendCount(ITrendSets* f) {
  ULONG n = 0;
  EXPECT_EQ(f->getTagCount(&n), S_OK);
  return n;
}
// Copies the samples of the trend at this index. An index the family does not have and a trend
// without samples both give an empty vector.
std::vector<tData1_1> samplesOf(ITrendSets* f, USHORT index) {
  qx::ComPtr<ITrend> trend;
  qx::ComPtr<IData1_1_Array> data;
  if (f->getTag_atIndex(IID_ITrend, index, trend.put_void()) != S_OK ||
      trend->getData(IID_IData1_1_Array, data.put_void()) != S_OK || !data->first())
    return {};
  return {data->first(), data->first() + data->GetCount()};
}

// CurveFixture's constructor has registered the servers and made the container before SetUp runs.
// SetUp adds the unit list and a plant path to hang sources on, add() makes the sources, and
// prepare() runs the preparation on a choice of them.
class TrendSets : public ::testing::Test, public CurveFixture {
 protected:
  void SetUp() override {
    container->setGlobal(CLSID_RefData, qx::makeObject<AllUnits>().get());
    // The path is Plants, Company, Shop, M1, Model, P1. The names in the family header are
    // expected from here: the model that prepare() binds lies directly below Plants and has no
    // shop or machine above it.
    company = container->add(plants, u"Company", CLSID_PlantNode);
    shop = container->add(company, u"Shop", CLSID_SegmentNode);
    machine = container->add(shop, u"M1", CLSID_MachineNode);
    modelHere = container->add(machine, u"Model", CLSID_MachineModelNode);
    point = container->add(modelHere, u"P1", CLSID_PointNode);
  }
  void TearDown() override {
    // Class objects are registered for the whole process; one left behind would make later tests
    // fail to create that class.
    for (DWORD c : cookies) CoRevokeClassObject(c);
  }

  // A source below `parent` measured in `unit` with these samples (null: no trend storage).
  OBJID add(const OBJID& parent, const std::u16string& name, const CLSID& clsid, DWORD key, LONG unit,
            const std::vector<float>* values, bool withStorage = true) {
    // The node goes straight into the container and not through object(), so storage(id) gives
    // null for it. Sources with an archive are found in sources instead.
    OBJID id = container->add(parent, name, clsid);
    container->setTag(id, key);
    qx::ComPtr<IZeltDict_ParamProp> props;
    EXPECT_EQ(CoCreateInstance(CLSID_ParamProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_ParamProp,
                               props.put_void()),
              S_OK);
    qx::ComPtr<IZeltDict_Description> d;
    props->get_Description(d.put());
    qx::Bstr text(name.c_str(), static_cast<UINT>(name.size()));
    // The visible name equals the node name, and tests expect it as the tag name.
    if (d) d->put_VisibleName(text.get());
    qx::ComPtr<IEN_UNIT_TYPES> u;
    EXPECT_EQ(CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES, u.put_void()),
              S_OK);
    if (u) u->OLE_SetValue(static_cast<ULONG>(unit));
    props->put_UnitType(u.get());
    // This flag alone decides whether the object has a trend storage. Both kinds carry the same
    // properties, so they differ only in the archive.
    if (withStorage) {
      auto s = qx::makeObject<Source>();
      props->QueryInterface(IID_IUnknown, s->props.put_void());
      // A null pointer leaves the archive empty, just as an empty vector does.
      if (values)
        for (size_t i = 0; i < values->size(); ++i) s->samples.push_back({kT0 + i * kDay, (*values)[i]});
      // Source implements two interfaces; the cast states which of them the container is given.
      container->setInstance(id, static_cast<IDataStorage*>(s.get()));
      // Keeps the typed object, so a test can change its samples before preparing or look at the
      // batch sizes asked for afterwards.
      sources[id] = s;
    } else {
      auto s = qx::dao::testing::FakeDataStorage::create(container.get(), id);
      s->setTemplate(IID_IZeltDict_ParamProp, props.get());
      container->setInstance(id, s->unknown());
      plain.push_back(s);
    }
    return id;
  }

  // What one preparation handed out. The flag tells a bands list that is empty from one that was
  // never returned, which the vector alone cannot show.
  struct Result {
    HRESULT hr;
    qx::ComPtr<ITrendSets> family;
    std::vector<LONG> bands;
    bool bandsHandedOut = false;
  };
  // Each call uses a new preparation object bound to the container and the model, so results do
  // not carry over from one call to the next. Sources are passed in the order of ids.
  Result prepare(const std::vector<OBJID>& ids) {
    auto dao = qx::ComPtr<TQXPL_TrendSetsPreparationDAO>::attach(new TQXPL_TrendSetsPreparationDAO(nullptr, context));
    EXPECT_EQ(dao->SetContainer(container.get()), S_OK);
    EXPECT_EQ(dao->SetObject(storage(model)), S_OK);
    qx::ComPtr<IZeltCommon_ObjectRefArray> trends;
    EXPECT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                               trends.put_void()),
              S_OK);
    for (const OBJID& id : ids) {
      // The reference object is a temporary that ends with the next statement; r holds it until it
      // has been added to the list.
      qx::ComPtr<IUnknown> r;
      Reference(id)->QueryInterface(IID_IUnknown, r.put_void());
      trends->Add(r.get());
    }
    Result out{};
    qx::ComPtr<IIntArray> bands;
    // The id 42 and the name Family are looked for again in ExpectPreparedFamily, so they have to
    // be changed together.
    out.hr = dao->PrepareTrendSets(42, u"Family", trends.get(), bands.put(), IID_ITrendSets, out.family.put_void());
    if (bands) {
      out.bandsHandedOut = true;
      for (ULONG i = 0; i < bands->GetCount(); ++i) out.bands.push_back(bands->Ary()[i]);
    }
    return out;
  }
  std::vector<DWORD> cookies;
  OBJID company{}, shop{}, machine{}, modelHere{}, point{};
  // The comparator's type is a plain function pointer, which would be null by default; the map has
  // to be given objidLess here.
  std::map<OBJID, qx::ComPtr<Source>, bool (*)(const OBJID&, const OBJID&)> sources{qx::objidLess};
  std::vector<qx::ComPtr<qx::dao::testing::FakeDataStorage>> plain;
};

// The family prepared from the band "1x" (key 11, unit 101, levels) and the parameter "RMS" (key
// 12, unit 300) with samples v, field by field: every field the preparation fills, and zeros in
// the rest.
void ExpectPreparedFamily(ITrendSets* family, const std::vector<float>& v) {
  // The ASSERT checks leave only this function and not the calling test. It is used on the
  // original family, on copies and in the child process, so it must depend on nothing but its
  // arguments.
  GUID format{};
  EXPECT_EQ(family->getFamilyFormat(&format), S_OK);
  EXPECT_EQ(format, IID_IData1_1_Array);
  const tFamilyHeader* h = headerOf(family);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->fFamilyID, 42u);
  EXPECT_EQ(std::u16string(h->fFamilyName), u"Family");
  EXPECT_EQ(std::u16string(h->fCompanyName), u"Company");
  EXPECT_EQ(std::u16string(h->fPlantName), u"-") << "no station";
  EXPECT_EQ(std::u16string(h->fShopName), u"Shop");
  EXPECT_EQ(std::u16string(h->fModelName), u"Model");
  EXPECT_EQ(std::u16string(h->fMachineName), u"M1");
  // The ids are joined with OR, so one comparison with zero covers the five of them; a failure
  // does not tell which one was set.
  EXPECT_EQ(h->fCompanyID | h->fPLantID | h->fShopID | h->fModelID | h->fMachineID, 0u);
  const tTrendSetsHeader& d = h->fDataHeader;
  EXPECT_EQ(d.fDataFormatID, 1u);
  EXPECT_EQ(d.fArgTypeID, kTrendArgTime);
  EXPECT_EQ(d.fBaseTime.dwLowDateTime | d.fBaseTime.dwHighDateTime, 0u);
  EXPECT_EQ(std::u16string(d.fArgTag.fUnitName), u"time");
  EXPECT_EQ(d.fArgTag.fTagName[0], 0);
  EXPECT_EQ(d.fArgTag.fTagID | d.fArgTag.fUnitID | d.fArgTag.fields, 0u);

  ASSERT_EQ(trendCount(family), 2u);
  struct Tag {
    const char16_t* name;
    ULONG id, unit;
    const char16_t* unitName;
    float alarmHigh, warningHigh, warningLow, alarmLow;
    WORD fields;
  };
  // The band has a levels object below it and the parameter has none. For the band the four level
  // values are expected as stored, while fields names only the two that were flagged; for the
  // parameter everything stays zero.
  const Tag tags[] = {
      {u"1x", 11, 101, u"m/s2", 9, 7, 2, 1, E_TAGHEADER_FIELD_ALARM_LEVEL_HIGH | E_TAGHEADER_FIELD_WARNING_LEVEL_LOW},
      {u"RMS", 12, 300, u"kg", 0, 0, 0, 0, 0},
  };
  for (USHORT i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const tTagHeader* t = family->getTagHeader_atIndex(i);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t->fTagName), tags[i].name);
    EXPECT_EQ(t->fTagID, tags[i].id);
    EXPECT_EQ(std::u16string(t->fUnitName), tags[i].unitName);
    EXPECT_EQ(t->fUnitID, tags[i].unit);
    EXPECT_EQ(t->fAlarmLevelHigh, tags[i].alarmHigh);
    EXPECT_EQ(t->fWarningLevelHigh, tags[i].warningHigh);
    EXPECT_EQ(t->fWarningLevelLow, tags[i].warningLow);
    EXPECT_EQ(t->fAlarmLevelLow, tags[i].alarmLow);
    EXPECT_EQ(t->fields, tags[i].fields);
    EXPECT_EQ(t->fIntMin | t->fIntMax, 0);
    EXPECT_EQ(t->fFloatMin, 0.f);
    EXPECT_EQ(t->fFloatMax, 0.f);
    const std::vector<tData1_1> samples = samplesOf(family, i);
    // Three samples are required before the loop, which indexes v with the same k; v must
    // therefore hold at least three values.
    ASSERT_EQ(samples.size(), 3u);
    for (size_t k = 0; k < samples.size(); ++k) {
      EXPECT_EQ(samples[k].fData, v[k]);
      // The expected time is rebuilt from the index and compared in halves, since the sample
      // stores it as two 32-bit words.
      const uint64_t time = kT0 + k * kDay;
      EXPECT_EQ(samples[k].fArg.dwLowDateTime, static_cast<DWORD>(time));
      EXPECT_EQ(samples[k].fArg.dwHighDateTime, static_cast<DWORD>(time >> 32));
    }
    EXPECT_NE(family->getTagData_atIndex(i), nullptr);
  }

  const std::vector<tUnitHeader> units = unitsOf(family);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].fUnitID, 101u);
  EXPECT_EQ(std::u16string(units[0].fUnitName), u"m/s2");
  // Both trends have the samples 1, 3, 2. Unit 101 is shown from zero, so its minimum is 0 with
  // the minimum flag set, although the smallest sample is 1. Unit 300 takes its range from the
  // samples, 1 to 3, and sets no flag.
  EXPECT_EQ(units[0].fUnitMin, 0.f);
  EXPECT_EQ(units[0].fUnitMax, 3.f);
  EXPECT_EQ(units[0].fields, E_UNITHEADER_FIELD_UNIT_MIN);
  EXPECT_EQ(units[1].fUnitID, 300u);
  EXPECT_EQ(std::u16string(units[1].fUnitName), u"kg");
  EXPECT_EQ(units[1].fUnitMin, 1.f);
  EXPECT_EQ(units[1].fUnitMax, 3.f);
  EXPECT_EQ(units[1].fields, 0);
}

// A family handed to another process as a chart receives it: written by value into a file of
// the test home, read by a child process of this program (the trend family library loaded there
// from the home's registration), checked field by field and written back; the bytes that return
// are the bytes sent.
using Bytes = std::vector<uint8_t>;

// Starts one TrendSetsChild test in a process of its own and returns its exit code, 0 for success.
// The variable tells the child where the packet and the registration are; without it the child
// test skips itself.
int RunChild(const std::string& test) {
  return qx::test::runSelfChild("TrendSetsChild." + test, {{"CURVEVIEW_PARENT_HOME", qx::test::home().string()}});
}

// Marshals the family into an empty stream and returns the bytes written, which are the whole
// packet.
Bytes PacketOf(ITrendSets* family) {
  qx::ComPtr<IStream> stm = qx::test::streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), IID_ITrendSets, family, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return qx::test::bytesOf(stm.get());
}

// The reverse of PacketOf. A packet that cannot be read records a failure and gives null, so
// callers check the result before using it.
qx::ComPtr<ITrendSets> FamilyOf(const Bytes& packet) {
  qx::ComPtr<IStream> stm = qx::test::streamOf(packet);
  qx::ComPtr<ITrendSets> family;
  EXPECT_EQ(CoUnmarshalInterface(stm.get(), IID_ITrendSets, family.put_void()), S_OK);
  return family;
}

// The stream is a temporary, closed at the end of the statement; the file is complete before a
// child process is started to read it.
void WriteFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// A file that is missing reads as no bytes, which then fails the comparison or the unmarshalling
// in the caller.
Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The largest value stands in the middle, so a maximum taken from the first or the last sample
// would be wrong. Parent and child run the same program and so compare with the same values.
const std::vector<float> kSamples{1.f, 3.f, 2.f};

// The second half of the round trip. It reads to-child.bin, checks the family and writes it to
// from-child.bin, both in the parent's home.
TEST(TrendSetsChild, ReadsTheFamilyAndWritesItBack) {
  const char* home = std::getenv("CURVEVIEW_PARENT_HOME");
  // In an ordinary run of the whole program the variable is not set and there is no packet to
  // read.
  if (!home) GTEST_SKIP() << "runs as a child of TrendSets.TheRealFamilyHoldsEveryFieldAndTravelsByValue";
  // Has to come before the first CoCreateInstance, which needs the registration in the parent's
  // home.
  setenv("QX_HOME", home, 1);
  // A packet loads no library: the reading process loads the trend family library (here by
  // making one of its objects from the home's registration), which lists its classes for reading.
  qx::ComPtr<ITrendSets> made;
  ASSERT_EQ(CoCreateInstance(CLSID_TrendSets, nullptr, CLSCTX_INPROC_SERVER, IID_ITrendSets, made.put_void()), S_OK);
  made.reset();
  qx::ComPtr<ITrendSets> family = FamilyOf(ReadFile(std::filesystem::path(home) / "to-child.bin"));
  ASSERT_TRUE(family);
  ExpectPreparedFamily(family.get(), kSamples);
  WriteFile(std::filesystem::path(home) / "from-child.bin", PacketOf(family.get()));
}

// The family as the real objects hold it, after a by-value copy in this process, and after the
// trip through the child process.
TEST_F(TrendSets, TheRealFamilyHoldsEveryFieldAndTravelsByValue) {
  // Band and parameter get the same samples but different units, so differences between their
  // headers come from the class, the unit and the levels.
  OBJID band = add(point, u"1x", CLSID_CalcBand, 11, 101, &kSamples);
  OBJID param = add(point, u"RMS", CLSID_RetentionParam, 12, 300, &kSamples);
  qx::ComPtr<IParamRegionTemplate> region;
  ASSERT_EQ(CoCreateInstance(CLSID_ParamRegionTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IParamRegionTemplate,
                             region.put_void()),
            S_OK);
  PARAMREGIONREC_tag* levels = region->GetPtr();
  // Four different values, of which only two are flagged below. This shows that the values and the
  // flags are carried over separately.
  levels->high_alarm_level = 9.f, levels->high_warning_level = 7.f;
  levels->low_warning_level = 2.f, levels->low_alarm_level = 1.f;
  levels->Flags = PARAMREGION_FLAG_high_alarm_level | PARAMREGION_FLAG_low_warning_level;
  // The levels are an object below the band, made through object() so that storage() can find it
  // and give it the template.
  storage(object(band, u"Levels", CLSID_ParamRegionAbsVal))->setTemplate(IID_IParamRegionTemplate, region.get());

  Result r = prepare({band, param});
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_TRUE(r.family);
  EXPECT_EQ(r.bands, (std::vector<LONG>{11})) << "band keys in the list, parameter keys not";
  ExpectPreparedFamily(r.family.get(), kSamples);

  // The packet is kept for three uses: the copy in this process, the file for the child and the
  // comparison with what comes back.
  const Bytes packet = PacketOf(r.family.get());
  qx::ComPtr<ITrendSets> copy = FamilyOf(packet);
  ASSERT_TRUE(copy);
  // If unmarshalling gave back the same object, the checks on the copy would prove nothing about
  // the packet.
  EXPECT_NE(copy.get(), r.family.get()) << "a copy, not the object";
  {
    SCOPED_TRACE("copy");
    ExpectPreparedFamily(copy.get(), kSamples);
  }

  const std::filesystem::path home = qx::test::home();
  WriteFile(home / "to-child.bin", packet);
  // The exit code has to be checked before from-child.bin is read, since a child that failed may
  // not have written it.
  ASSERT_EQ(RunChild("ReadsTheFamilyAndWritesItBack"), 0) << "the child read the family field by field";
  const Bytes back = ReadFile(home / "from-child.bin");
  // Equal bytes mean that reading and writing lose nothing, including fields that
  // ExpectPreparedFamily does not look at.
  EXPECT_EQ(back, packet) << "the family came back with the bytes it left with";
  qx::ComPtr<ITrendSets> returned = FamilyOf(back);
  ASSERT_TRUE(returned);
  SCOPED_TRACE("back from the child");
  ExpectPreparedFamily(returned.get(), kSamples);
}

// The names are cut to their fields, terminated, and the fields after them stay intact.
TEST_F(TrendSets, LongNamesAreCutToTheirFields) {
  const std::vector<float> v{1.f};
  const std::u16string longTag(300, u'T');
  OBJID s = add(point, longTag, CLSID_RetentionParam, 5, 600, &v);
  Result r = prepare({s});
  ASSERT_EQ(r.hr, S_OK);
  const tTagHeader* t = r.family->getTagHeader_atIndex(0);
  ASSERT_NE(t, nullptr);
  // One place in the field is taken by the terminator, so kTrendNameLength - 1 characters remain
  // of the 300.
  EXPECT_EQ(std::u16string(t->fTagName), longTag.substr(0, kTrendNameLength - 1));
  EXPECT_EQ(t->fTagID, 5u);
  // Must be the same text as the name of unit 600 in AllUnits.
  const std::u16string unitName = u"a unit name of forty characters, cut ...";
  EXPECT_EQ(std::u16string(t->fUnitName), unitName.substr(0, kTrendUnitLength - 1));
  EXPECT_EQ(t->fUnitID, 600u) << "the unit id after the cut name";
  const std::vector<tUnitHeader> units = unitsOf(r.family.get());
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(std::u16string(units[0].fUnitName), unitName.substr(0, kTrendUnitLength - 1));
  EXPECT_EQ(units[0].fUnitID, 600u);
}

// The station lies between the company and the segment, where the default path has none and the
// plant name is a dash. There is no machine above the point either, so the machine name is empty.
TEST_F(TrendSets, StationNameIsThePlantName) {
  OBJID station = container->add(company, u"Station 2", CLSID_StationNode);
  OBJID seg = container->add(station, u"Shop 2", CLSID_SegmentNode);
  OBJID p = container->add(seg, u"P", CLSID_PointNode);
  const std::vector<float> v{1.f};
  Result r = prepare({add(p, u"a", CLSID_RetentionParam, 1, 101, &v)});
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(std::u16string(headerOf(r.family.get())->fPlantName), u"Station 2");
  EXPECT_EQ(std::u16string(headerOf(r.family.get())->fMachineName), u"");
}

TEST_F(TrendSets, UnitHeaders) {
  // The big and small samples lie beyond limits a range search might start from: a minimum
  // starting at 1e8 would stay there, although the smallest sample is 2e8.
  const std::vector<float> five{5.f, 5.f}, angles{10.f, 20.f}, big{2e8f, 3e8f}, small{-5e6f, -2e6f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> nanFirst{nan, 3.f, 7.f}, nanAmong{4.f, nan, 2.f};
  struct Case {
    const char* what;
    LONG unit;
    const std::vector<float>* values;
    float min, max;
    WORD fields;
    const char16_t* name;
  };
  // The phase units have a fixed range, 0 to 360 or 0 to 6, whatever the samples are. Elsewhere a
  // constant trend must not give an empty range: 5 and 5 become 5 to 6, but in zero-based unit 101
  // the range 0 to 5 is already wide enough. Units missing from the list are named by their number
  // in brackets.
  const Case cases[] = {
      {"phase 502", 502, &angles, 0, 360, 3, u"deg"},
      {"phase 501", 501, &angles, 0, 6, 3, u"ph"},
      {"zero-based 101 at constant 5", 101, &five, 0, 5, 1, u"m/s2"},
      {"other unit at constant 5", 300, &five, 5, 6, 0, u"kg"},
      {"above 1e8", 999, &big, 2e8f, 3e8f, 0, u"[999]"},
      {"below -1e6", 400, &small, -5e6f, -2e6f, 0, u"[400]"},
      // A value that is not a number has no place in the range.
      {"not a number first", 300, &nanFirst, 3, 7, 0, u"kg"},
      {"not a number among", 300, &nanAmong, 2, 4, 0, u"kg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case adds one more source with the same name and key below the same point. Only the new
    // one is passed to prepare, so the earlier ones do not count.
    Result r = prepare({add(point, u"s", CLSID_RetentionParam, 1, c.unit, c.values)});
    ASSERT_EQ(r.hr, S_OK);
    auto units = unitsOf(r.family.get());
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].fUnitID, static_cast<ULONG>(c.unit));
    EXPECT_EQ(units[0].fUnitMin, c.min);
    EXPECT_EQ(units[0].fUnitMax, c.max);
    EXPECT_EQ(units[0].fields, c.fields);
    EXPECT_EQ(std::u16string(units[0].fUnitName), c.name);
  }
}

// The limit is on different units, not on trends. The fifth unit fails the whole preparation,
// while a trend the family refuses is merely left out.
TEST_F(TrendSets, FourUnitsAreKeptAFifthRefusesTheFamily) {
  const std::vector<float> v{1.f, 2.f};
  std::vector<OBJID> ids;
  DWORD key = 7;
  // The keys run from 7 to 10 and the fifth source gets 11. No key repeats, so no source can be
  // dropped as a duplicate before its unit is counted.
  for (LONG unit : {101, 300, 501, 502}) ids.push_back(add(point, u"s", CLSID_CalcBand, key++, unit, &v));
  Result four = prepare(ids);
  ASSERT_EQ(four.hr, S_OK);
  EXPECT_EQ(unitsOf(four.family.get()).size(), 4u);
  ids.push_back(add(point, u"s5", CLSID_RetentionParam, key, 999, &v));
  Result five = prepare(ids);
  EXPECT_EQ(five.hr, static_cast<HRESULT>(0x80041005u));
  EXPECT_FALSE(five.family);
  EXPECT_FALSE(five.bandsHandedOut) << "nothing handed out";
}

TEST_F(TrendSets, SourcesWithoutStorageOrSamples) {
  const std::vector<float> v{1.f}, none{};
  // The sample values passed here go unused: without a trend storage there is nowhere to read them
  // from.
  OBJID noStorage = add(point, u"plain", CLSID_RetentionParam, 1, 101, &v, false);
  OBJID empty = add(point, u"empty", CLSID_RetentionParam, 2, 101, &none);
  Result r = prepare({noStorage, empty});
  EXPECT_EQ(r.hr, S_FALSE) << "no sample in any source";
  EXPECT_FALSE(r.family);

  // Its unit differs from the 101 of the other two, so the unit table shows which trend it was
  // filled from. The two trends counted below are the empty one and this one.
  OBJID full = add(point, u"full", CLSID_RetentionParam, 3, 300, &v);
  r = prepare({noStorage, empty, full});
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(trendCount(r.family.get()), 2u) << "the source without storage is left out";
  auto units = unitsOf(r.family.get());
  ASSERT_EQ(units.size(), 1u) << "a trend without samples leaves the unit table alone";
  EXPECT_EQ(units[0].fUnitID, 300u);
}

TEST_F(TrendSets, SamplesComeInBatchesAndTimeZeroIsSkipped) {
  std::vector<float> v(300, 1.f);
  OBJID s = add(point, u"long", CLSID_RetentionParam, 1, 300, &v);
  // Changed after add() but before prepare(), since the samples are copied when the trend is
  // opened. One of 300 samples drops out, which leaves the 299 expected below.
  sources[s]->samples[5].time = 0;
  Result r = prepare({s});
  ASSERT_EQ(r.hr, S_OK);
  for (LONG n : sources[s]->asked) EXPECT_EQ(n, 128);
  // The reading goes on until a fetch comes back empty; the short third batch does not end it.
  EXPECT_EQ(sources[s]->asked.size(), 4u);  // 128 + 128 + 44, then an empty fetch
  EXPECT_EQ(samplesOf(r.family.get(), 0).size(), 299u);
}

// A trend the family refuses (a tag id it already lists, a 34th trend) takes no further part:
// neither in the bands list nor in the unit table.
TEST_F(TrendSets, TrendsTheFamilyRefusesAreLeftOut) {
  const std::vector<float> v{1.f, 2.f}, high{50.f};
  OBJID first = add(point, u"first", CLSID_CalcBand, 1, 101, &v);
  // Shares key 1 with the first source but has another unit and a much higher value, so any trace
  // of it in the unit table would show.
  OBJID again = add(point, u"again", CLSID_CalcBand, 1, 300, &high);
  Result r = prepare({first, again});
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(trendCount(r.family.get()), 1u);
  EXPECT_EQ(std::u16string(r.family->getTagHeader_atIndex(0)->fTagName), u"first");
  EXPECT_EQ(r.bands, (std::vector<LONG>{1}));
  auto units = unitsOf(r.family.get());
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].fUnitID, 101u);

  std::vector<OBJID> ids;
  // Fills the family to its limit with different keys, starting again at 1; the sources from above
  // are not in this list.
  for (DWORD key = 1; key <= kTrendSetsMaxTrends; ++key) ids.push_back(add(point, u"s", CLSID_CalcBand, key, 101, &v));
  // Key 100 is not used by the others, so this trend is refused because the family is full and not
  // as a duplicate.
  ids.push_back(add(point, u"last", CLSID_CalcBand, 100, 300, &high));
  r = prepare(ids);
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(trendCount(r.family.get()), kTrendSetsMaxTrends);
  EXPECT_EQ(r.bands.size(), kTrendSetsMaxTrends);
  units = unitsOf(r.family.get());
  ASSERT_EQ(units.size(), 1u) << "the unit of the refused trend is not counted";
  // The maximum is that of the samples 1 and 2; the refused trend would have brought in unit 300
  // and the value 50.
  EXPECT_EQ(units[0].fUnitMax, 2.f);
}

TEST_F(TrendSets, AFilterThatCouldNotBeBuiltIsTheAnswer) {
  DWORD cookie = 0;
  // A class object registered in the process is used in place of the registered server, so
  // creating the filter fails while the other classes still work.
  ASSERT_EQ(CoRegisterClassObject(CLSID_ObjectSet, qx::makeObject<RefusingFactory>().get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  // Noted only after the registration succeeded, so TearDown revokes nothing that was not
  // registered.
  cookies.push_back(cookie);
  const std::vector<float> v{1.f};
  Result r = prepare({add(point, u"s", CLSID_RetentionParam, 1, 101, &v)});
  // The source does have a sample, and the factory's own error code has to come through, not the
  // S_FALSE that stands for no samples.
  EXPECT_EQ(r.hr, E_OUTOFMEMORY) << "not an empty family";
  EXPECT_FALSE(r.family);
}

TEST_F(TrendSets, BadInput) {
  auto dao = qx::ComPtr<TQXPL_TrendSetsPreparationDAO>::attach(new TQXPL_TrendSetsPreparationDAO(nullptr, context));
  EXPECT_EQ(dao->SetContainer(nullptr), E_INVALIDARG);
  EXPECT_EQ(dao->SetObject(nullptr), E_INVALIDARG);
  qx::ComPtr<IIntArray> bands;
  // The list of sources and the place for the answer are both null here. The second call supplies
  // the place, so the refusal there cannot come from the missing pointer.
  EXPECT_EQ(dao->PrepareTrendSets(1, u"f", nullptr, bands.put(), IID_ITrendSets, nullptr), E_INVALIDARG);
  void* out = nullptr;
  EXPECT_EQ(dao->PrepareTrendSets(1, u"f", nullptr, bands.put(), IID_ITrendSets, &out), E_INVALIDARG);
}

}  // namespace
