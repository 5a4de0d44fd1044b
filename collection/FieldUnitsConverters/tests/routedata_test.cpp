// The measurements read back from both collector families turned into route points: the records
// compared byte for byte with their layouts, and the route data objects of the drivers simulated
// (records built byte by byte, sample blocks beside them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FieldUnits/converters.h"
#include "FieldUnits/dataobjects.h"
#include "FieldUnits/routes.h"
#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/routepoint.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "converter.h"
#include "drk2x0.h"
#include "drk740.h"
#include "fixtures.h"
#include "qx/com.h"
#include "qx/fakes/portdev.h"
#include "qx/oleauto.h"

namespace fuconv_test {
namespace {

using Bytes = std::vector<BYTE>;
namespace rec = fuconv::records;

// Returns an empty string when both are equal. Otherwise it names the first differing byte, which
// points to the field at that offset. The loop stops at the shorter of the two, so a pure
// difference in length is reported by the last line.
std::string differenceAt(const Bytes& got, const Bytes& want) {
  for (size_t i = 0; i < want.size() && i < got.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
  return got.size() == want.size() ? "" : "size " + std::to_string(got.size());
}

// ---- Records alone ----

TEST(MeasurementRecords, TheDrk740RecordFieldByField) {
  // Nearly every field gets its own value, so a field written to the wrong place shows up. The
  // writer fills got, and want is put together from plain offsets without using the writer.
  fuconv::drk740::Measurement m;
  m.sequence = 0xFFFE, m.pointNumber = 12, m.channelMode = 1, m.tag[0] = 1001, m.tag[1] = 1002, m.tachoTag = 0x12345;
  m.machineName = u"Насос", m.pointName = u"P1", m.band = true, m.direction[0] = 0, m.direction[1] = 2;
  m.bandDimension = 1, m.bandKind = 2, m.sync = 1, m.averages = 8, m.lowFrequency = 10, m.highFrequency = 1000;
  m.blocks = 2;
  const uint16_t time[6] = {10, 3, 31, 23, 59, 58};
  std::memcpy(m.time, time, sizeof time);
  // The speed is held as the raw bits of a float. In 0x41C80000 the exponent is 131 - 127 = 4 and
  // the mantissa 1.5625, and 1.5625 * 16 = 25.
  m.bandValue[0] = 1.5f, m.bandValue[1] = 2.5f, m.validity[1] = 1, m.shaftSpeedBits = 0x41C80000;  // 25.0
  m.dimension[0] = 1, m.dimension[1] = 1, m.scaleA[0] = 0.5f, m.scaleA[1] = 0.25f, m.offsetB[0] = -1.0f;
  m.offsetB[1] = 3.0f, m.tachoResolution = 7, m.tachoCount = 3, m.hasChannels = true, m.hasMarks = true;
  m.channelsMeasured = 2, m.status = -5, m.message = u"No signal";
  // The last field, the message, starts at 520 and takes 256 bytes, which ends exactly at 776. The
  // 1251 passed to the writer is the code page for the record's 8-bit texts.
  Bytes got(776, 0);
  fuconv::drk740::WriteMeasurement(m, got.data(), 1251);

  // Starts as zeros, so fields whose value is 0, such as the first direction and the first
  // validity, need no line below.
  Bytes want(776, 0);
  BYTE* w = want.data();
  rec::PutU16(w, 0, 0xFFFE);
  rec::PutU16(w, 2, 12);
  rec::PutU16(w, 4, 1);
  rec::PutU32(w, 8, 1001);
  rec::PutU32(w, 48, 1002);
  rec::PutU32(w, 88, 0x12345);
  // These five bytes are the machine name in code page 1251, one byte for each of its letters.
  std::memcpy(w + 132, "\xCD\xE0\xF1\xEE\xF1", 5);
  std::memcpy(w + 172, "P1", 2);
  // Nine bytes are copied: the eight characters and their terminating zero. This text in the
  // record corresponds to the band flag of the structure.
  std::memcpy(w + 252, "#QX_BAND", 9);
  rec::PutU16(w, 374, 2);
  rec::PutU16(w, 386, 1);
  rec::PutU16(w, 388, 2);
  rec::PutU16(w, 390, 1);
  rec::PutU16(w, 408, 8);
  rec::PutU16(w, 410, 10);
  rec::PutU16(w, 412, 1000);
  rec::PutU16(w, 414, 2);
  // Six 16-bit words from 416 to 427: year without century, month, day, hour, minute, second.
  for (size_t i = 0; i < 6; ++i) rec::PutU16(w, 416 + 2 * i, time[i]);
  rec::PutF32(w, 428, 1.5f);
  rec::PutF32(w, 432, 2.5f);
  rec::PutU16(w, 438, 1);
  rec::PutU32(w, 440, 0x41C80000);
  rec::PutU16(w, 476, 1);
  rec::PutU16(w, 478, 1);
  rec::PutF32(w, 480, 0.5f);
  rec::PutF32(w, 484, 0.25f);
  rec::PutF32(w, 488, -1.0f);
  rec::PutF32(w, 492, 3.0f);
  rec::PutU32(w, 496, 7);
  rec::PutU32(w, 500, 3);
  rec::PutU32(w, 504, 1);
  rec::PutU32(w, 508, 1);
  rec::PutU16(w, 512, 2);
  // The status is signed but the helper takes an unsigned value. The cast keeps the two's
  // complement bits, so -5 is stored as 0xFFFFFFFB and must be read back as -5.
  rec::PutU32(w, 516, static_cast<uint32_t>(-5));
  std::memcpy(w + 520, "No signal", 9);
  EXPECT_EQ(differenceAt(got, want), "");

  // Reads from want, not from the writer's output, so a mistake made alike in writer and reader
  // could not cancel itself out.
  const fuconv::drk740::Measurement back = fuconv::drk740::ReadMeasurement(want.data(), 1251);
  EXPECT_EQ(back.sequence, 0xFFFE);
  EXPECT_EQ(back.machineName, u"Насос");
  EXPECT_TRUE(back.band);
  EXPECT_EQ(back.validity[1], 1);
  EXPECT_EQ(back.offsetB[1], 3.0f);
  EXPECT_EQ(back.status, -5);
  EXPECT_EQ(back.message, u"No signal");
  // Texts filling their fields end there.
  std::memset(w + 172, 'N', 40);
  std::memset(w + 520, 'M', 256);
  const fuconv::drk740::Measurement full = fuconv::drk740::ReadMeasurement(want.data(), 1251);
  EXPECT_EQ(full.pointName, std::u16string(40, u'N'));
  EXPECT_EQ(full.message, std::u16string(256, u'M'));
}

// This family's record has 224 bytes and stores its name as 16-bit units, so no code page is
// passed. The index and the id use values above the signed range, which would turn negative if
// they were read as signed.
TEST(MeasurementRecords, TheDrk2x0RecordFieldByField) {
  fuconv::drk2x0::Measurement m;
  m.index = 65535, m.id = 0x80000001u, m.pointName = u"Точка", m.direction = 2, m.highFrequency = 2000;
  m.scaleA = 0.125f, m.dimension = 1, m.time = 0x01CAD1C2'3B6A8F00ull, m.doubtful = 1, m.blocks = 7;
  m.hasSamples = true;
  Bytes got(224, 0);
  fuconv::drk2x0::WriteMeasurement(m, got.data());
  Bytes want(224, 0);
  BYTE* w = want.data();
  rec::PutU16(w, 0, 65535);
  rec::PutU32(w, 8, 0x80000001u);
  const std::u16string name = u"Точка";
  for (size_t i = 0; i < name.size(); ++i) rec::PutU16(w, 96 + 2 * i, name[i]);
  rec::PutU32(w, 176, 2);
  rec::PutU16(w, 180, 2000);
  rec::PutF32(w, 188, 0.125f);
  rec::PutU32(w, 192, 1);
  // The 64-bit time is stored as two 32-bit halves with the low one first: 0x3B6A8F00 at 196 and
  // 0x01CAD1C2 at 200.
  rec::PutU32(w, 196, 0x3B6A8F00u);
  rec::PutU32(w, 200, 0x01CAD1C2u);
  rec::PutU16(w, 204, 1);
  rec::PutU16(w, 212, 7);
  rec::PutU32(w, 216, 1);
  EXPECT_EQ(differenceAt(got, want), "");
  const fuconv::drk2x0::Measurement back = fuconv::drk2x0::ReadMeasurement(w);
  EXPECT_EQ(back.pointName, name);
  EXPECT_EQ(back.time, m.time);
  EXPECT_EQ(back.id, m.id);
  // Forty units of two bytes fill 96 to 175, right up to the direction at 176, so again no
  // terminator is left to end the name.
  for (size_t i = 0; i < 40; ++i) rec::PutU16(w, 96 + 2 * i, u'N');
  EXPECT_EQ(fuconv::drk2x0::ReadMeasurement(w).pointName, std::u16string(40, u'N')) << "the field's end ends it";
}

// ---- What a route point holds ----

template <class E>
LONG valueOf(E* e) {
  // Starts from all ones, so a null object gives -1, which can't be mistaken for a real value such
  // as 0.
  ULONG v = 0xFFFFFFFF;
  if (e) e->OLE_GetValue(&v);
  return static_cast<LONG>(v);
}

template <class I>
qx::ComPtr<I> as(IDispatch* d, REFIID iid) {
  // Gives a null pointer for a null object as well as for a failed query, so callers can use the
  // result directly as an if condition.
  qx::ComPtr<I> p;
  if (d) d->QueryInterface(iid, p.put_void());
  return p;
}

// Takes over the BSTR: it copies the text and frees the original. Each string must be passed here
// once only, and null becomes an empty string.
std::u16string taken(BSTR b) {
  std::u16string s = b ? std::u16string(b) : u"";
  SysFreeString(b);
  return s;
}

// A flat copy of what can be read from a route point and the objects below it. Fields for which 0
// is a meaningful result start at -1, so a value that was not read can be told from a real 0. The
// three interface pointers are kept to compare object identity between points.
struct PointView {
  ULONG number = 0, intId = 0;
  std::u16string name;
  FILETIME time{};
  // Wave.
  std::u16string description;
  LONG channels = 0, pointNumber = 0, direction = 0;
  LONG samples = 0, unit = 0, averages = -1, syncType = -1, averageType = -1;
  float low = 0, high = 0, a = 0, b = 0;
  std::vector<float> values;  // the physical values
  LONG validity = -1;
  DATE date = 0;
  LONG resolution = -1;
  std::vector<ULONG> marks;
  qx::ComPtr<IUnknown> waveProps, sync, speed;
  // Shaft speed and band.
  ULONG speedId = 0;
  float speedValue = 0;
  bool band = false;
  LONG bandUnit = 0, valueType = 0, bandType = 0, centralType = 0;
  float bandLow = 0, bandHigh = 0, bandValue = 0;
};

// Walks from the route point to its wave and from there to point properties, wave properties, data
// and synchronisation, then to shaft speed and band. An optional part that is absent leaves its
// defaults in place, and the tests compare against these or check the null pointers.
PointView view(IZeltDict_RoutePoint* p) {
  PointView v;
  BSTR name = nullptr;
  p->GetNumberInRoute(&v.number);
  p->GetIntID(&v.intId);
  p->GetPointName(&name);
  v.name = taken(name);
  p->GetTime(&v.time);
  qx::ComPtr<IZeltDict_Wave> wave;
  EXPECT_EQ(p->GetMeasureData(IID_IZeltDict_Wave, wave.put_void()), S_OK);
  // Without a wave there is nothing for most of the fields below, so the view ends here, and speed
  // and band stay unset too.
  if (!wave) return v;
  qx::ComPtr<IDispatch> d;
  wave->get_Point(d.put());
  if (auto pp = as<IZeltDict_PointProp>(d.get(), IID_IZeltDict_PointProp)) {
    qx::ComPtr<IZeltDict_Description> desc;
    pp->get_Description(desc.put());
    BSTR n = nullptr;
    if (desc) desc->get_Name(&n);
    v.description = taken(n);
    pp->get_Channels(&v.channels);
    pp->get_PointNumber(&v.pointNumber);
    qx::ComPtr<IEN_DIRECTION_TYPES> dir;
    pp->get_Direction(0, dir.put());
    v.direction = valueOf(dir.get());
  }
  wave->get_WaveProperties(d.put());
  // Kept so that a test can check that both channels of one record refer to the same settings
  // object and not to equal copies.
  v.waveProps = qx::ComPtr<IUnknown>(static_cast<IUnknown*>(d.get()));
  if (auto wp = as<IZeltDict_WaveProp2>(d.get(), IID_IZeltDict_WaveProp2)) {
    wp->get_Samples(&v.samples);
    wp->get_LowFrequency(&v.low);
    wp->get_HighFrequency(&v.high);
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    wp->get_UnitType(unit.put());
    v.unit = valueOf(unit.get());
    qx::ComPtr<IZeltDict_Averaging> avg;
    wp->get_Averaging(avg.put());
    if (avg) {
      avg->get_AverageCount(&v.averages);
      qx::ComPtr<IEN_SYNC_TYPE> sync;
      avg->get_AverageSyncType(sync.put());
      v.syncType = valueOf(sync.get());
      qx::ComPtr<IEN_AVERAGE_TYPE> type;
      avg->get_AverageType(type.put());
      v.averageType = valueOf(type.get());
    }
  }
  wave->get_WaveData(d.put());
  if (auto data = as<IZeltDict_DataArray>(d.get(), IID_IZeltDict_DataArray)) {
    data->get_A(&v.a);
    data->get_B(&v.b);
    qx::ComPtr<IDispatch> values;
    // Yields the samples as physical values. The tests below expect each to be the raw sample
    // times A plus B.
    data->get_AsFloat(VARIANT_FALSE, values.put());
    if (auto f = as<IFloatArray>(values.get(), IID_IFloatArray)) v.values.assign(f->Ary(), f->Ary() + f->GetCount());
    qx::ComPtr<IDispatch> attributes;
    data->get_Attributes(attributes.put());
    if (auto at = as<IZeltDict_DataAttributes>(attributes.get(), IID_IZeltDict_DataAttributes)) {
      qx::ComPtr<IEN_VALIDITY_DATA_TYPES> validity;
      at->get_Validity(validity.put());
      v.validity = valueOf(validity.get());
      at->get_DataTime(&v.date);
    }
  }
  // Both the result and the pointer are checked, since a point may have no synchronisation data.
  // The resolution then stays at -1 and the marks stay empty.
  if (wave->get_SyncData(1, d.put()) == S_OK && d) {
    v.sync = qx::ComPtr<IUnknown>(static_cast<IUnknown*>(d.get()));
    if (auto s = as<IZeltDict_SynhroWave_Data>(d.get(), IID_IZeltDict_SynhroWave_Data)) {
      s->get_Resolution(&v.resolution);
      qx::ComPtr<IOLEIntArray> marks;
      s->get_Val(marks.put());
      LONG n = 0;
      if (marks) marks->OLE_GetCount(&n);
      for (LONG i = 0; i < n; ++i) {
        ULONG m = 0;
        marks->OLE_GetAt(i, &m);
        v.marks.push_back(m);
      }
    }
  }
  // The speed is optional. The pointer stays null when the point has none, and that is what the
  // tests check, because a speed of 0 is a valid value.
  qx::ComPtr<IZeltDict_RoutePointShaftSpeed> speed;
  if (p->GetShaftSpeed(IID_IZeltDict_RoutePointShaftSpeed, speed.put_void()) == S_OK && speed) {
    v.speed = speed.query<IUnknown>();
    speed->GetIntID(&v.speedId);
    speed->GetShaftSpeed(&v.speedValue);
  }
  qx::ComPtr<IZeltDict_RoutePointParameter> parameter;
  if (p->GetParameter(IID_IZeltDict_RoutePointParameter, parameter.put_void()) == S_OK && parameter) {
    // Set as soon as a parameter object is present, before its properties are queried, so a band
    // without band properties still counts as a band.
    v.band = true;
    parameter->GetParamValue(&v.bandValue);
    qx::ComPtr<IZeltDict_BandProp> band;
    parameter->GetParamProp(IID_IZeltDict_BandProp, band.put_void());
    if (band) {
      qx::ComPtr<IEN_UNIT_TYPES> unit;
      band->get_UnitType(unit.put());
      v.bandUnit = valueOf(unit.get());
      qx::ComPtr<IEN_VALUE_TYPE> vt;
      band->get_ValueType(vt.put());
      v.valueType = valueOf(vt.get());
      qx::ComPtr<IEN_BAND_TYPES> bt;
      band->get_BandType(bt.put());
      v.bandType = valueOf(bt.get());
      qx::ComPtr<IEN_CENTRAL_FREQ_TYPES> ct;
      band->get_CentralFreqType(ct.put());
      v.centralType = valueOf(ct.get());
      band->get_LowBandRange(&v.bandLow);
      band->get_HighBandRange(&v.bandHigh);
    }
  }
  return v;
}

// Reads the list in index order, which the tests rely on when they address points by position.
// EXPECT is used because the function returns a value, and the explicit return keeps the loop from
// using a null pointer.
std::vector<PointView> points(IUnknown* list) {
  std::vector<PointView> out;
  auto refs = qx::ComPtr<IUnknown>(list).query<IZeltCommon_ObjectRefArray>();
  EXPECT_TRUE(refs);
  if (!refs) return out;
  for (ULONG i = 0; i < refs->GetCount(); ++i) {
    qx::ComPtr<IZeltDict_RoutePoint> p;
    EXPECT_EQ(refs->getAt(i, IID_IZeltDict_RoutePoint, p.put_void()), S_OK);
    if (p) out.push_back(view(p.get()));
  }
  return out;
}

// Builds the expected time with no time zone step. The records' calendar fields must therefore
// arrive in the route point without any shift.
FILETIME fileTime(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
  SYSTEMTIME st{};
  st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s;
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return ft;
}
// Joins the halves into one number for comparison. The cast comes before the shift because
// shifting a 32-bit value by 32 is undefined.
uint64_t ticks(const FILETIME& f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }
DATE oleDate(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
  SYSTEMTIME st{};
  st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s;
  DATE date = 0;
  SystemTimeToVariantTime(&st, &date);
  return date;
}

// ---- The converters over the simulated route data objects ----

class RouteData : public ::testing::Test {
 protected:
  // The enumeration, array and check-result objects that the tests create or read are COM classes,
  // so their components have to be registered before the first test of the fixture.
  static void SetUpTestSuite() {
    registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "ZeltErrorInfo", "ZeltDict_FieldUnits",
                        "FieldUnitsDO"});
  }
  void SetUp() override {
    useMessageTable();
    writeLanguage(1033);
    fuconv::InitResourceDllSettings();
    // Both converters are made for each test and share one container, collector and event log, so
    // an event from either shows in s.log.
    drk740 = make(true);
    drk2x0 = make(false);
  }
  qx::ComPtr<IQXPLPortableDev_Converter> make(bool family740) {
    TUnknown* obj = nullptr;
    EXPECT_EQ(family740 ? fuconv::CreateDRK740Converter(nullptr, &obj) : fuconv::CreateDRK2x0Converter(nullptr, &obj),
              S_OK);
    qx::ComPtr<IQXPLPortableDev_Converter> c;
    // The query comes before the release of the creation reference, so that c already holds the
    // object when that reference goes. Container and collector are then set as the converter's
    // surroundings.
    obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, c.put_void());
    obj->NondelegatingRelease();
    auto init = c.query<IAgregateableObjectConfig>();
    init->SetContainer(s.container.get());
    init->SetObject(static_cast<IUnknownContainerObject*>(s.collector.get()));
    return c;
  }
  // ConvertRouteData is called on the implementation class, not through the interface. The cast
  // holds because both factories used in make() give objects of this class.
  fuconv::TQXPLPortableDev_Converter* impl(IQXPLPortableDev_Converter* c) {
    return static_cast<fuconv::TQXPLPortableDev_Converter*>(c);
  }
  qx::ComPtr<IQXPLPortableCheckResults> checkResults() {
    qx::ComPtr<IQXPLPortableCheckResults> r;
    EXPECT_EQ(CoCreateInstance(CLSID_QXPLPortableCheckResults, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IQXPLPortableCheckResults, r.put_void()),
              S_OK);
    return r;
  }
  struct Check {
    LONG number;
    std::u16string name, machine;
    ULONG code1, code2;
    std::u16string message;
  };
  // Copies the check results into plain values. GetRecord fills three strings that now belong to
  // the caller, and taken() frees each after copying it.
  std::vector<Check> checks(IQXPLPortableCheckResults* r) {
    std::vector<Check> out;
    ULONG n = 0;
    r->GetCount(&n);
    for (ULONG i = 0; i < n; ++i) {
      QXPL_PORTABLE_CHECK_RECORD c{};
      r->GetRecord(i, &c);
      out.push_back({c.nNumberInRoute, taken(c.bstrPointName), taken(c.bstrMachineName), c.nCode1, c.nCode2,
                     taken(c.bstrMessage)});
    }
    return out;
  }

  // A two-channel record of point P1 (index 3, number 12, tags 1001/1002) in Pump 1: vertical and
  // axial, mm/s, 2 blocks, 8 averages synchronised externally, 10-1000 Hz, measured 2010-03-31
  // 23:59:58, tacho tag 0x12345 at 25 Hz with marks 10, 20, 30 of resolution 7.
  static fuconv::drk740::Measurement twoChannels() {
    fuconv::drk740::Measurement m;
    m.sequence = 3, m.pointNumber = 12, m.channelMode = 1, m.tag[0] = 1001, m.tag[1] = 1002, m.tachoTag = 0x12345;
    m.machineName = u"Pump 1", m.pointName = u"P1", m.direction[0] = 0, m.direction[1] = 2, m.sync = 1;
    m.averages = 8, m.lowFrequency = 10, m.highFrequency = 1000, m.blocks = 2;
    const uint16_t time[6] = {10, 3, 31, 23, 59, 58};
    std::memcpy(m.time, time, sizeof time);
    m.shaftSpeedBits = 0x41C80000;  // 25.0
    m.dimension[0] = m.dimension[1] = 1;
    m.scaleA[0] = 0.5f, m.scaleA[1] = 0.25f, m.offsetB[0] = -1.0f, m.offsetB[1] = 3.0f;
    m.tachoResolution = 7, m.tachoCount = 3, m.channelsMeasured = 2;
    return m;
  }
  static fuconv::drk740::Measurement oneChannel(uint16_t sequence = 0) {
    // Based on twoChannels(), with the second channel and the tacho data switched off. The name
    // comes from the sequence, so 0 gives Q0 and 1 gives Q1. The sum yields a digit only for
    // sequences from 0 to 9.
    fuconv::drk740::Measurement m = twoChannels();
    m.sequence = sequence, m.channelMode = 0, m.channelsMeasured = 1, m.tachoTag = 0, m.tachoCount = 0;
    m.pointName = u"Q" + std::u16string(1, static_cast<char16_t>(u'0' + sequence));
    return m;
  }
  // Adds the record with full blocks (samples k, k + 1, ... of channel k); short shortens them.
  void add740(const fuconv::drk740::Measurement& m, size_t shortBy = 0, size_t marksShortBy = 0) {
    // Writes the structure through the same record writer tested above, then adds sample blocks
    // and tacho marks that fit it. A test can make either one shorter than the record claims.
    DRK740_MeasurementRec r{};
    fuconv::drk740::WriteMeasurement(m, r.bytes, 1251);
    std::vector<std::vector<LONG>> channels;
    // One block stands for 8192 samples, so the 2 blocks of twoChannels() give 16384 for each
    // channel.
    const size_t n = static_cast<size_t>(m.blocks) * 8192;
    // Mode 0 gives one channel and mode 1 gives two. The second condition limits the invalid mode
    // 2 to two channels, so that case differs from a good record only by its code.
    for (LONG k = 0; k <= static_cast<LONG>(m.channelMode) && k < 2; ++k) {
      // The sizes are unsigned, so the comparison comes first. With 0 blocks and nothing to take
      // away the vector is simply empty.
      std::vector<LONG> c(n > shortBy ? n - shortBy : 0);
      // Sample i of channel k is k + i, so equal positions differ by one between the channels and
      // mixed-up channels are noticed.
      for (size_t i = 0; i < c.size(); ++i) c[i] = k + static_cast<LONG>(i);
      channels.push_back(std::move(c));
    }
    std::vector<ULONG> marks;
    // The shortfall is added on the left because subtracting it from the unsigned count could
    // wrap. With 3 marks and a shortfall of 1 the result is 10 and 20.
    for (ULONG i = 0; i + marksShortBy < m.tachoCount; ++i) marks.push_back(10 * (i + 1));
    data740->addMeasured(r, std::move(channels), std::move(marks));
  }
  // Converts the measurements added so far and expects success. With checks null, records that are
  // left out are reported to the event log instead of the check results, which is why many tests
  // run both ways.
  qx::ComPtr<IUnknown> convert740(IUnknown* checks = nullptr, BOOL suffixes = FALSE) {
    qx::ComPtr<IUnknown> list;
    EXPECT_EQ(impl(drk740.get())->ConvertRouteData(static_cast<IDRK740_RouteDataPoints*>(data740.get()), list.put(),
                                                   checks, suffixes),
              S_OK);
    return list;
  }

  static fuconv::drk2x0::Measurement plain2x0(uint16_t index = 4) {
    fuconv::drk2x0::Measurement m;
    // The id has its highest bit set, so it would come out negative if it passed through a signed
    // type unnoticed.
    m.index = index, m.id = 0xFFFFFFFEu, m.pointName = u"Подшипник", m.direction = 1, m.highFrequency = 2000;
    m.scaleA = 0.125f, m.dimension = 0, m.time = ticks(fileTime(2021, 7, 4, 12, 30, 15)), m.blocks = 1;
    return m;
  }
  void add2x0(const fuconv::drk2x0::Measurement& m, bool block = true) {
    DRK2X0_MeasurementRec r{};
    fuconv::drk2x0::WriteMeasurement(m, r.bytes);
    // A record can claim blocks while none are attached, which is what block = false provides.
    std::vector<USHORT> samples(block ? static_cast<size_t>(m.blocks) * 8192 : 0);
    // The largest case has 8 blocks, that is 65536 samples, so the last value is 65535 and still
    // fits a USHORT without wrapping.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<USHORT>(i);
    data2x0->addMeasured(r, std::move(samples));
  }
  // Suffixes are asked for here, yet the tests expect the names unchanged, since the records of
  // this family have a single channel.
  qx::ComPtr<IUnknown> convert2x0(IUnknown* checks = nullptr) {
    qx::ComPtr<IUnknown> list;
    EXPECT_EQ(impl(drk2x0.get())->ConvertRouteData(static_cast<IDRK2X0_RouteDataPoints*>(data2x0.get()), list.put(),
                                                   checks, TRUE),
              S_OK);
    return list;
  }

  Surroundings s;
  qx::ComPtr<IQXPLPortableDev_Converter> drk740, drk2x0;
  qx::ComPtr<qx::fakes::FakeDrk740Measurements> data740 = qx::fakes::FakeDrk740Measurements::create();
  qx::ComPtr<qx::fakes::FakeDrk2x0Measurements> data2x0 = qx::fakes::FakeDrk2x0Measurements::create();
};

// Having no records is a success with an empty list, while a null source or a null output is
// E_INVALIDARG. The DRK-740 object is passed to both converters with a null output, so the output
// has to be checked before the object's interface is queried.
TEST_F(RouteData, NoRecordsAndBadArguments) {
  EXPECT_TRUE(points(convert740().get()).empty());
  EXPECT_TRUE(points(convert2x0().get()).empty());
  qx::ComPtr<IUnknown> list;
  for (auto* c : {drk740.get(), drk2x0.get()}) {
    EXPECT_EQ(impl(c)->ConvertRouteData(nullptr, list.put(), nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(impl(c)->ConvertRouteData(static_cast<IDRK740_RouteDataPoints*>(data740.get()), nullptr, nullptr, 0),
              E_INVALIDARG);
  }
  // An object of the other family: the missing interface reaches the calling control.
  try {
    // A wrong object is not answered with a code but raised as an EvData, which the caller has to
    // catch. Nothing is logged at this level, as the check of the empty event log at the end
    // shows.
    impl(drk740.get())->ConvertRouteData(static_cast<IDRK2X0_RouteDataPoints*>(data2x0.get()), list.put(), nullptr, 0);
    ADD_FAILURE() << "no error";
  } catch (const fuconv::EvData& e) {
    EXPECT_EQ(e.hr(), E_NOINTERFACE);
    EXPECT_EQ(e.stage(), fuconv::kStageQuery);
  }
  EXPECT_FALSE(list);
  EXPECT_TRUE(s.log->events().empty());
}

// One record gives two points. Each has its own id, direction, scale, samples, validity and band
// value, while the time, the wave settings, the marks and the speed are the same for both.
TEST_F(RouteData, ATwoChannelDrk740RecordSharesItsWaveSettingsSyncDataAndShaftSpeed) {
  fuconv::drk740::Measurement m = twoChannels();
  // Read as a signed 16-bit number this would be 40000 - 65536 = -25536.
  m.sequence = 40000;  // a place beyond 32,767 in a long route
  m.band = true, m.bandDimension = 1, m.bandKind = 1, m.bandValue[0] = 1.5f, m.bandValue[1] = 2.5f;
  m.validity[0] = 1;
  add740(m);
  const std::vector<PointView> p = points(convert740().get());
  ASSERT_EQ(p.size(), 2u);
  const FILETIME when = fileTime(2010, 3, 31, 23, 59, 58);
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const PointView& v = p[k];
    EXPECT_EQ(v.number, 40000u);
    EXPECT_EQ(v.name, u"P1");
    EXPECT_EQ(v.description, u"P1");
    EXPECT_EQ(v.intId, k ? 1002u : 1001u);
    EXPECT_EQ(ticks(v.time), ticks(when));
    EXPECT_DOUBLE_EQ(v.date, oleDate(2010, 3, 31, 23, 59, 58));
    EXPECT_EQ(v.channels, 2);
    EXPECT_EQ(v.pointNumber, 12);
    // The record's direction codes 0 and 2 become 10 and 11. In the same way the dimension code 1
    // becomes unit 102.
    EXPECT_EQ(v.direction, k ? 11 : 10);
    EXPECT_EQ(v.samples, 16384);
    EXPECT_EQ(v.low, 10.0f);
    EXPECT_EQ(v.high, 1000.0f);
    EXPECT_EQ(v.unit, 102);
    EXPECT_EQ(v.averages, 8);
    EXPECT_EQ(v.syncType, 2);
    EXPECT_EQ(v.averageType, 1);
    // The record's validity flag 1 becomes 3 and 0 stays 0, separately for each channel.
    EXPECT_EQ(v.validity, k ? 0 : 3);
    EXPECT_EQ(v.a, k ? 0.25f : 0.5f);
    EXPECT_EQ(v.b, k ? 3.0f : -1.0f);
    ASSERT_EQ(v.values.size(), 16384u);
    // Raw sample 1 of channel k is k + 1. Channel 0 gives 1 * 0.5 - 1 = -0.5 and channel 1 gives 2
    // * 0.25 + 3 = 3.5, so swapped samples, scales or offsets would fail here.
    EXPECT_EQ(v.values[1], (static_cast<float>(k) + 1) * v.a + v.b) << "channel k's own samples";
    EXPECT_EQ(v.resolution, 7);
    EXPECT_EQ(v.marks, (std::vector<ULONG>{10, 20, 30}));
    // Only the low 16 bits of the tacho tag are kept: 0x12345 becomes 0x2345.
    EXPECT_EQ(v.speedId, 0x2345u);
    EXPECT_EQ(v.speedValue, 25.0f);
    EXPECT_TRUE(v.band);
    EXPECT_EQ(v.bandUnit, 102);
    EXPECT_EQ(v.valueType, 2);
    EXPECT_EQ(v.bandType, 6);
    EXPECT_EQ(v.centralType, 1);
    // The band takes its limits from the record's frequency range, the same 10 and 1000 that the
    // wave has.
    EXPECT_EQ(v.bandLow, 10.0f);
    EXPECT_EQ(v.bandHigh, 1000.0f);
    EXPECT_EQ(v.bandValue, k ? 2.5f : 1.5f);
  }
  // These compare addresses, not contents: both points must refer to one shared object. The speed
  // is first checked to be present, since two null pointers would compare equal too.
  EXPECT_EQ(p[0].waveProps.get(), p[1].waveProps.get());
  EXPECT_EQ(p[0].sync.get(), p[1].sync.get());
  ASSERT_TRUE(p[0].speed);
  EXPECT_EQ(p[0].speed.get(), p[1].speed.get());
}

// Covers three choices of the converter in one table. A suffix needs two channels, the request for
// suffixes and the directory of directions. A speed needs a tacho tag other than 0 and a finite
// number, where 0 is allowed. The band code selects value type and band type, and an unknown code
// leaves both unset.
TEST_F(RouteData, Drk740NamesSpeedsAndBands) {
  struct Case {
    const char* name;
    bool twoChannels;
    BOOL suffixes;
    bool directory;
    uint32_t tachoTag, speedBits;
    int16_t bandKind;  // -1: no band
    std::vector<std::u16string> names;
    bool speed;
    LONG valueType = 0, bandType = 0;  // -1: left unset
  };
  const Case cases[] = {
      {"suffixes of the directions' short names", true, TRUE, true, 1, 0x41C80000, -1, {u"P1_3V", u"P1_3A"}, true},
      {"no suffixes asked", true, FALSE, true, 1, 0x41C80000, -1, {u"P1", u"P1"}, true},
      {"no directory", true, TRUE, false, 1, 0x41C80000, -1, {u"P1", u"P1"}, true},
      {"one channel keeps its name", false, TRUE, true, 1, 0x41C80000, -1, {u"Q0"}, true},
      {"all-ones speed", false, FALSE, true, 1, 0xFFFFFFFF, -1, {u"Q0"}, false},
      // A speed that is no number is none either: one such record made the mean of the tacho's speeds NaN.
      {"NaN speed", false, FALSE, true, 1, 0x7FC00000, -1, {u"Q0"}, false},
      {"negative NaN speed", false, FALSE, true, 1, 0xFFC00001, -1, {u"Q0"}, false},
      {"infinite speed", false, FALSE, true, 1, 0x7F800000, -1, {u"Q0"}, false},
      {"speed 0", false, FALSE, true, 1, 0x00000000, -1, {u"Q0"}, true},
      {"tacho tag 0", false, FALSE, true, 0, 0x41C80000, -1, {u"Q0"}, false},
      {"band code 0", false, FALSE, true, 0, 0, 0, {u"Q0"}, false, 1, 1},
      {"band code 2", false, FALSE, true, 0, 0, 2, {u"Q0"}, false, 3, 5},
      {"band code 3", false, FALSE, true, 0, 0, 3, {u"Q0"}, false, -1, -1},
  };
  // The value of an enumeration object that was never set.
  qx::ComPtr<IEN_VALUE_TYPE> fresh;
  ASSERT_EQ(CoCreateInstance(CLSID_EN_VALUE_TYPE, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_VALUE_TYPE, fresh.put_void()),
            S_OK);
  const LONG unset = valueOf(fresh.get());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Empties the source, otherwise the records of the earlier cases would be converted again and
    // the counts would be wrong.
    data740->Alloc(0);
    s.refData->directions = k.directory;
    fuconv::drk740::Measurement m = k.twoChannels ? twoChannels() : oneChannel();
    m.tachoTag = k.tachoTag, m.shaftSpeedBits = k.speedBits;
    // Band dimension 2 is used in each band case, which is why unit 103 is expected below whatever
    // the band code is.
    if (k.bandKind >= 0) m.band = true, m.bandKind = k.bandKind, m.bandDimension = 2;
    add740(m);
    // The directory is read once per conversion.
    const std::vector<PointView> p = points(convert740(nullptr, k.suffixes).get());
    ASSERT_EQ(p.size(), k.names.size());
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i].name, k.names[i]);
      EXPECT_EQ(static_cast<bool>(p[i].speed), k.speed);
      EXPECT_EQ(p[i].band, k.bandKind >= 0);
      if (k.bandKind < 0) continue;
      EXPECT_EQ(p[i].bandUnit, 103);
      EXPECT_EQ(p[i].valueType, k.valueType < 0 ? unset : k.valueType);
      EXPECT_EQ(p[i].bandType, k.bandType < 0 ? unset : k.bandType);
    }
  }
}

// A negative status moves a record to the check results, with the driver's own message, but only
// when the caller supplies such an object. Without one the same record is converted, and nothing
// is logged in either case.
TEST_F(RouteData, Drk740RecordsWithNegativeStatus) {
  fuconv::drk740::Measurement bad = oneChannel(0);
  bad.status = -1, bad.message = u"Overload";
  add740(bad);
  add740(oneChannel(1));
  auto results = checkResults();
  std::vector<PointView> p = points(convert740(results.get()).get());
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].name, u"Q1");
  const std::vector<Check> c = checks(results.get());
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].number, 0);
  EXPECT_EQ(c[0].name, u"Q0");
  EXPECT_EQ(c[0].machine, u"Pump 1");
  EXPECT_EQ(c[0].code1, 2u);
  EXPECT_EQ(c[0].code2, 4u);
  EXPECT_EQ(c[0].message, u"Overload");
  // Without check results it is converted like any other.
  p = points(convert740().get());
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].name, u"Q0");
  EXPECT_TRUE(s.log->events().empty());
  // No tacho marks: a synchronisation data object with an empty array.
  EXPECT_TRUE(p[0].sync);
  EXPECT_TRUE(p[0].marks.empty());
}

// The channels of one record must share a unit. The whole record is left out, not only one
// channel, and the warning goes to the event log even though check results were supplied, which
// stay empty.
TEST_F(RouteData, ATwoChannelRecordOfTwoUnitsIsLeftOutWithAWarning) {
  fuconv::drk740::Measurement m = twoChannels();
  m.dimension[0] = 0, m.dimension[1] = 1;
  add740(m);
  add740(oneChannel(1));
  auto results = checkResults();
  const std::vector<PointView> p = points(convert740(results.get()).get());
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].name, u"Q1");
  EXPECT_TRUE(checks(results.get()).empty());
  ASSERT_EQ(s.log->events().size(), 1u);
  const auto e = s.log->events()[0];
  EXPECT_EQ(e.type, 0x2200u);
  EXPECT_EQ(e.messageId, 3301u);
  EXPECT_EQ(e.categoryId, 3300u);
  EXPECT_EQ(e.hr, E_INVALIDARG);
  EXPECT_EQ(e.source, u"");
  EXPECT_EQ(e.text, u"Units mismatch for data of two-channels point 'P1'. Impossible to write data into DB.");

  // The warning cannot be written: the call fails.
  s.log->failWith(E_ACCESSDENIED);
  qx::ComPtr<IUnknown> list;
  EXPECT_THROW(impl(drk740.get())->ConvertRouteData(static_cast<IDRK740_RouteDataPoints*>(data740.get()),
                                                    list.put(), nullptr, 0),
               fuconv::EvData);
  EXPECT_FALSE(list);
}

// Each case spoils one thing in an otherwise good record and adds a good record after it, so the
// test also shows that the conversion goes on. The lambdas capture nothing and so convert to the
// plain function pointer in Case.
TEST_F(RouteData, ABadDrk740RecordIsLeftOutAndTheOthersConverted) {
  struct Case {
    const char* name;
    void (*change)(fuconv::drk740::Measurement&);
    size_t samplesShortBy = 0, marksShortBy = 0;
  };
  const Case cases[] = {
      {"direction code 3", [](fuconv::drk740::Measurement& m) { m.direction[1] = 3; }},
      {"data dimension code 4", [](fuconv::drk740::Measurement& m) { m.dimension[0] = m.dimension[1] = 4; }},
      {"synchronisation code 2", [](fuconv::drk740::Measurement& m) { m.sync = 2; }},
      {"band dimension code 5", [](fuconv::drk740::Measurement& m) { m.band = true, m.bandDimension = 5; }},
      {"sample count code 0", [](fuconv::drk740::Measurement& m) { m.blocks = 0; }},
      {"channel mode 2", [](fuconv::drk740::Measurement& m) { m.channelMode = 2; }},
      {"no calendar time", [](fuconv::drk740::Measurement& m) { m.time[1] = 13; }},
      {"a sample block short of the count", [](fuconv::drk740::Measurement&) {}, 1},
      {"tacho marks beyond their block", [](fuconv::drk740::Measurement&) {}, 0, 1},
  };
  for (const Case& k : cases) {
    // A bad record is reported in exactly one place: the check results if the caller gave them,
    // with the event log empty, or else one warning in the event log that includes the point's
    // name.
    for (bool withChecks : {true, false}) {
      SCOPED_TRACE(testing::Message() << k.name << (withChecks ? " with check results" : " without"));
      data740->Alloc(0);
      s.log->Clear();
      fuconv::drk740::Measurement m = twoChannels();
      k.change(m);
      add740(m, k.samplesShortBy, k.marksShortBy);
      add740(oneChannel(1));
      auto results = checkResults();
      const std::vector<PointView> p = points(convert740(withChecks ? results.get() : nullptr).get());
      ASSERT_EQ(p.size(), 1u);
      EXPECT_EQ(p[0].name, u"Q1");
      if (withChecks) {
        const std::vector<Check> c = checks(results.get());
        ASSERT_EQ(c.size(), 1u);
        // The number is the record's sequence, which twoChannels() sets to 3, and not its position
        // in the source, which is 0.
        EXPECT_EQ(c[0].number, 3);
        EXPECT_EQ(c[0].name, u"P1");
        EXPECT_EQ(c[0].machine, u"Pump 1");
        EXPECT_EQ(c[0].code1, 2u);
        EXPECT_EQ(c[0].code2, 4u);
        EXPECT_EQ(c[0].message, u"Invalid data format");
        EXPECT_TRUE(s.log->events().empty());
      } else {
        ASSERT_EQ(s.log->events().size(), 1u);
        const auto e = s.log->events()[0];
        EXPECT_EQ(e.type, 0x2200u);
        EXPECT_EQ(e.messageId, 3301u);
        EXPECT_EQ(e.categoryId, 3300u);
        EXPECT_EQ(e.hr, E_INVALIDARG);
        EXPECT_EQ(e.text, u"Invalid data format: 'P1'");
      }
    }
  }
  // A record of the driver without blocks at all.
  data740->Alloc(0);
  s.log->Clear();
  DRK740_MeasurementRec r{};
  fuconv::drk740::WriteMeasurement(oneChannel(0), r.bytes, 1251);
  // Add() stores the record alone, without samples or marks, unlike addMeasured() in add740. The
  // record still claims 2 blocks, so it is left out with one event.
  data740->Add(r);
  EXPECT_TRUE(points(convert740().get()).empty());
  EXPECT_EQ(s.log->events().size(), 1u);
}

// The DRK-2x0 counterpart of the two tests above: the good rows check how codes are translated,
// the others which records are refused. Any doubtful value other than 0, here 1 and 7, becomes
// validity 3.
TEST_F(RouteData, Drk2x0RecordsAndTheirCodes) {
  struct Case {
    const char* name;
    uint32_t direction, dimension;
    uint16_t doubtful, blocks;
    bool block;
    // The expected direction doubles as the marker for a refused record. That works because the
    // valid results are 9, 10 and 11.
    LONG wantDirection = 0, wantUnit = 0, wantValidity = 0;  // wantDirection 0: left out
    bool clockInvalid = false;  // the driver's time 0: the collector's clock gave no valid date
  };
  const Case cases[] = {
      {"horizontal, acceleration", 0, 0, 0, 1, true, 9, 101, 0},
      {"vertical, velocity, doubtful", 1, 1, 1, 2, true, 10, 102, 3},
      {"axial, displacement", 2, 2, 7, 8, true, 11, 103, 3},
      {"direction 3", 3, 0, 0, 1, true, 0},
      {"dimension 3", 0, 3, 0, 1, true, 0},
      {"count 0", 0, 0, 0, 0, true, 0},
      {"no block", 0, 0, 0, 1, false, 0},
      {"no valid date", 0, 0, 0, 1, true, 0, 0, 0, true},
  };
  for (const Case& k : cases) {
    for (bool withChecks : {true, false}) {
      SCOPED_TRACE(testing::Message() << k.name << (withChecks ? " with check results" : " without"));
      data2x0->Alloc(0);
      s.log->Clear();
      fuconv::drk2x0::Measurement m = plain2x0();
      m.direction = k.direction, m.dimension = k.dimension, m.doubtful = k.doubtful, m.blocks = k.blocks;
      if (k.clockInvalid) m.time = 0;
      add2x0(m, k.block);
      // A good record with index 5 follows in each case, so the last point must have number 5
      // whether or not the record before it was converted.
      add2x0(plain2x0(5));
      auto results = checkResults();
      const std::vector<PointView> p = points(convert2x0(withChecks ? results.get() : nullptr).get());
      const size_t converted = k.wantDirection ? 1 : 0;
      ASSERT_EQ(p.size(), converted + 1);
      EXPECT_EQ(p.back().number, 5u);
      if (k.wantDirection) {
        const PointView& v = p[0];
        EXPECT_EQ(v.number, 4u);
        EXPECT_EQ(v.name, u"Подшипник");
        EXPECT_EQ(v.description, u"Подшипник");
        EXPECT_EQ(v.intId, 0xFFFFFFFEu);
        EXPECT_EQ(ticks(v.time), m.time);
        EXPECT_DOUBLE_EQ(v.date, oleDate(2021, 7, 4, 12, 30, 15));
        EXPECT_EQ(v.channels, 1);
        EXPECT_EQ(v.pointNumber, 0);
        EXPECT_EQ(v.direction, k.wantDirection);
        EXPECT_EQ(v.unit, k.wantUnit);
        EXPECT_EQ(v.validity, k.wantValidity);
        EXPECT_EQ(v.samples, k.blocks * 8192);
        // The test record sets no low frequency, yet 10 is expected, so the lower limit does not
        // come from the test's data.
        EXPECT_EQ(v.low, 10.0f);
        EXPECT_EQ(v.high, 2000.0f);
        EXPECT_EQ(v.a, 0.125f);
        EXPECT_EQ(v.b, 0.0f);
        ASSERT_EQ(v.values.size(), static_cast<size_t>(k.blocks) * 8192);
        // Raw sample 8 times the scale 0.125 gives 1, with an offset of 0.
        EXPECT_EQ(v.values[8], 1.0f);
        // Records of this family give points without synchronisation data, shaft speed or band, so
        // the three optional parts must be absent and not just empty.
        EXPECT_FALSE(v.sync);
        EXPECT_FALSE(v.speed);
        EXPECT_FALSE(v.band);
        EXPECT_TRUE(s.log->events().empty());
        continue;
      }
      // As with the other family, a refused record goes to the check results if there are any and
      // otherwise to the event log as one warning.
      if (withChecks) {
        const std::vector<Check> c = checks(results.get());
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].number, 4);
        EXPECT_EQ(c[0].name, u"Подшипник");
        EXPECT_EQ(c[0].code1, 2u);
        EXPECT_EQ(c[0].code2, 4u);
        EXPECT_EQ(c[0].message, u"Invalid data format");
      } else {
        ASSERT_EQ(s.log->events().size(), 1u);
        EXPECT_EQ(s.log->events()[0].type, 0x2200u);
        EXPECT_EQ(s.log->events()[0].hr, E_INVALIDARG);
      }
    }
  }
}

}  // namespace
}  // namespace fuconv_test
