// A format-3 family with every member set (header, three trends, units, argument array) written
// by value into a file, read by a child process of this program, checked there field by field
// and written back: the bytes that return are the bytes sent.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "qx/testing.h"

namespace ts::test {
namespace {

// Checks a family at three points against values that are computed, not passed along. The record
// functions depend on nothing but their indexes, so parent and child work out the same expected
// content on their own. build feeds these records into the objects, and expectFamily compares a
// family with them: as built, as read in the child and as returned. packetOf and familyOf turn a
// family into bytes and back, and two files in the parent's home directory carry the bytes. The
// child's test is an ordinary test of this program that skips itself unless runChild has set its
// environment variable.
constexpr ULONG kTrends = 3;
constexpr ULONG kSamples = 5;

// Writes the name and its terminator and leaves the rest of the field alone. The field must have
// room for name.size() + 1 characters.
void copyName(char16_t* to, const std::u16string& name) {
  std::copy(name.begin(), name.end(), to);
  to[name.size()] = 0;
}

// The records of the family; each name has bytes after its terminator, which travel along.
tFamilyHeader familyRecord() {
  tFamilyHeader h{};
  copyName(h.fFamilyName, u"Bearings");
  // The name ends at index 8, so this character lies behind the terminator, where a string
  // comparison does not reach.
  h.fFamilyName[20] = u'x';
  h.fFamilyID = 42;
  copyName(h.fCompanyName, u"Company"), h.fCompanyID = 1;
  copyName(h.fPlantName, u"Station 2"), h.fPLantID = 2;
  copyName(h.fShopName, u"Shop"), h.fShopID = 3;
  copyName(h.fModelName, u"Model"), h.fModelID = 4;
  copyName(h.fMachineName, u"M1"), h.fMachineID = 5;
  tTrendSetsHeader& d = h.fDataHeader;
  d.fDataFormatID = 3;
  d.fArgTypeID = kTrendArgTime;
  d.fBaseTime = FILETIME{0x89ABCDEFu, 0x01D9F000u};
  copyName(d.fArgTag.fUnitName, u"time");
  // Neither a negative number nor one above 65535 survives being cut to 16 unsigned bits, so such
  // a loss would show.
  d.fArgTag.fIntMin = -7, d.fArgTag.fIntMax = 70000;
  d.fArgTag.fFloatMin = 0.5f, d.fArgTag.fFloatMax = 1.5f;
  d.fArgTag.fields = 0xA5;
  return h;
}

// Every trend gets its own values, so mixed-up trends are noticed. Index 1 gives "Tag B", tag ID
// 101, unit ID 201, high levels 8.25 and 10.5, low levels 1 and 0, and a float maximum of 200.
tTagHeader tagRecord(ULONG i) {
  tTagHeader t{};
  copyName(t.fTagName, u"Tag " + std::u16string(1, char16_t(u'A' + i)));
  t.fTagName[100] = char16_t(0x1234 + i);
  t.fTagID = 100 + i;
  copyName(t.fUnitName, u"mm/s");
  t.fUnitID = 200 + i;
  t.fWarningLevelHigh = 7.25f + float(i), t.fAlarmLevelHigh = 9.5f + float(i);
  t.fWarningLevelLow = 2.f - float(i), t.fAlarmLevelLow = 1.f - float(i);
  t.fIntMin = 0, t.fIntMax = 65535;
  t.fFloatMin = -1.f, t.fFloatMax = 100.f * float(i + 1);
  // The shifted index makes the field differ per trend: it adds 0, 4 and 8 to the flag for indexes
  // 0, 1 and 2.
  t.fields = static_cast<WORD>(E_TAGHEADER_FIELD_ALARM_LEVEL_HIGH | (i << 2));
  return t;
}

// Within a trend the values rise by 13 up to 52 above its thousand, so no two trends share one:
// sample(2, 4) is 2052 with fOK 0, sample(1, 3) is 1039 with fOK 1.
tData3 sample(ULONG trend, ULONG k) { return tData3{WORD(trend * 1000 + k * 13), BYTE(k % 2)}; }
// Only the argument at index 2 has fOK 0; its value is 360000 * 2 + 17 = 720017.
tArg3 argument(ULONG k) { return tArg3{360000 * k + 17, BYTE(k != 2)}; }

// The IDs 200 and 201 are the unit IDs of the first two tags. The maximum is filled in for both
// units, but only the second has the flag for it.
tUnitHeader unitRecord(ULONG i) {
  tUnitHeader u{};
  copyName(u.fUnitName, i ? u"um" : u"mm/s");
  u.fUnitName[30] = u'z';
  u.fUnitID = 200 + i;
  u.fUnitMin = -0.5f * float(i), u.fUnitMax = 12.75f + float(i);
  u.fields = static_cast<WORD>(E_UNITHEADER_FIELD_UNIT_MIN | (i ? E_UNITHEADER_FIELD_UNIT_MAX : 0));
  return u;
}

// Also compares what the field checks cannot see: characters behind a terminator, and the sign of
// a zero, as in the first unit's minimum, which is -0.5 * 0.
template <class T>
bool sameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The single fields come first so that a failure names the one that differs; the byte comparison
// at the end covers the rest.
void expectTag(const tTagHeader& t, const tTagHeader& want) {
  EXPECT_EQ(std::u16string(t.fTagName), std::u16string(want.fTagName));
  EXPECT_EQ(t.fTagID, want.fTagID);
  EXPECT_EQ(std::u16string(t.fUnitName), std::u16string(want.fUnitName));
  EXPECT_EQ(t.fUnitID, want.fUnitID);
  EXPECT_EQ(t.fWarningLevelHigh, want.fWarningLevelHigh);
  EXPECT_EQ(t.fAlarmLevelHigh, want.fAlarmLevelHigh);
  EXPECT_EQ(t.fWarningLevelLow, want.fWarningLevelLow);
  EXPECT_EQ(t.fAlarmLevelLow, want.fAlarmLevelLow);
  EXPECT_EQ(t.fIntMin, want.fIntMin);
  EXPECT_EQ(t.fIntMax, want.fIntMax);
  EXPECT_EQ(t.fFloatMin, want.fFloatMin);
  EXPECT_EQ(t.fFloatMax, want.fFloatMax);
  EXPECT_EQ(t.fields, want.fields);
  EXPECT_TRUE(sameBytes(t, want)) << "the bytes after the terminators";
}

// The family read back, field by field.
void expectFamily(ITrendSets* f) {
  // A failed ASSERT leaves only this function. The caller goes on, but the test is already marked
  // as failed.
  GUID format{};
  EXPECT_EQ(f->getFamilyFormat(&format), S_OK);
  EXPECT_EQ(format, IID_IData3_Array);
  qx::ComPtr<IFamilyHeader> fh;
  ASSERT_EQ(f->getHeader(IID_IFamilyHeader, fh.put_void()), S_OK);
  const tFamilyHeader& h = *fh->getDataPtr();
  const tFamilyHeader want = familyRecord();
  EXPECT_EQ(std::u16string(h.fFamilyName), u"Bearings");
  EXPECT_EQ(h.fFamilyID, 42u);
  EXPECT_EQ(std::u16string(h.fCompanyName), u"Company");
  EXPECT_EQ(std::u16string(h.fPlantName), u"Station 2");
  EXPECT_EQ(std::u16string(h.fShopName), u"Shop");
  EXPECT_EQ(std::u16string(h.fModelName), u"Model");
  EXPECT_EQ(std::u16string(h.fMachineName), u"M1");
  EXPECT_EQ(h.fCompanyID, 1u);
  EXPECT_EQ(h.fPLantID, 2u);
  EXPECT_EQ(h.fShopID, 3u);
  EXPECT_EQ(h.fModelID, 4u);
  EXPECT_EQ(h.fMachineID, 5u);
  const tTrendSetsHeader& d = h.fDataHeader;
  // Compares addresses: the data header must be the part inside the family header record, not a
  // copy of it.
  EXPECT_EQ(f->getDataHeaderPtr(), &d);
  EXPECT_EQ(d.fDataFormatID, 3u);
  EXPECT_EQ(d.fArgTypeID, kTrendArgTime);
  EXPECT_EQ(d.fBaseTime.dwLowDateTime, 0x89ABCDEFu);
  EXPECT_EQ(d.fBaseTime.dwHighDateTime, 0x01D9F000u);
  {
    SCOPED_TRACE("argument tag");
    expectTag(d.fArgTag, want.fDataHeader.fArgTag);
  }
  EXPECT_TRUE(sameBytes(h, want)) << "the family header record";

  ULONG n = 0;
  ASSERT_EQ(f->getTagCount(&n), S_OK);
  // Stops here on a wrong count, since the loop below relies on each index being present.
  ASSERT_EQ(n, kTrends);
  for (ULONG i = 0; i < kTrends; ++i) {
    SCOPED_TRACE(testing::Message() << "trend " << i);
    const tTagHeader* t = f->getTagHeader_atIndex(USHORT(i));
    ASSERT_NE(t, nullptr);
    expectTag(*t, tagRecord(i));
    qx::ComPtr<ITrend> trend;
    ASSERT_EQ(f->getTag_atID(IID_ITrend, 100 + i, trend.put_void()), S_OK);
    // The trend found by ID must hold the very record found by index, which ties the two lookups
    // together.
    EXPECT_EQ(trend->getTagHeaderPtr(), t);
    ULONG count = 0;
    EXPECT_EQ(trend->getDataCount(&count), S_OK);
    EXPECT_EQ(count, kSamples);
    qx::ComPtr<IData3_Array> data;
    ASSERT_EQ(trend->getData(IID_IData3_Array, data.put_void()), S_OK);
    ASSERT_EQ(data->GetCount(), kSamples);
    EXPECT_EQ(f->getTagData_atIndex(USHORT(i)), trend->getTagDataPtr());
    for (ULONG k = 0; k < kSamples; ++k) {
      EXPECT_EQ(data->first()[k].fData, sample(i, k).fData) << k;
      EXPECT_EQ(data->first()[k].fOK, sample(i, k).fOK) << k;
    }
    // getData answers S_FALSE for a slot that is not set. That is a success code, so the check is
    // against S_OK.
    qx::ComPtr<IData1_1_Array> other;
    EXPECT_NE(trend->getData(IID_IData1_1_Array, other.put_void()), S_OK) << "one slot set";
  }

  qx::ComPtr<IUnitHeaderArray> units;
  ASSERT_EQ(f->getUnitArray(IID_IUnitHeaderArray, units.put_void()), S_OK);
  ASSERT_EQ(units->GetCount(), 2u);
  for (ULONG i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "unit " << i);
    const tUnitHeader& u = units->first()[i];
    const tUnitHeader w = unitRecord(i);
    EXPECT_EQ(std::u16string(u.fUnitName), std::u16string(w.fUnitName));
    EXPECT_EQ(u.fUnitID, w.fUnitID);
    EXPECT_EQ(u.fUnitMin, w.fUnitMin);
    EXPECT_EQ(u.fUnitMax, w.fUnitMax);
    EXPECT_EQ(u.fields, w.fields);
    EXPECT_TRUE(sameBytes(u, w));
  }

  qx::ComPtr<IArg3_Array> args;
  ASSERT_EQ(f->getArg3Tag(IID_IArg3_Array, args.put_void()), S_OK);
  ASSERT_EQ(args->GetCount(), kSamples);
  for (ULONG k = 0; k < kSamples; ++k) {
    EXPECT_EQ(args->first()[k].fArg, argument(k).fArg) << k;
    EXPECT_EQ(args->first()[k].fOK, argument(k).fOK) << k;
  }
}

using Bytes = std::vector<uint8_t>;

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that has a
// result.
Bytes packetOf(ITrendSets* f) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), IID_ITrendSets, f, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return bytesOf(stm.get());
}
// If unmarshaling fails the result is empty, so callers must test it before use.
qx::ComPtr<ITrendSets> familyOf(const Bytes& packet) {
  qx::ComPtr<IStream> stm = streamOf(packet);
  qx::ComPtr<ITrendSets> f;
  EXPECT_EQ(CoUnmarshalInterface(stm.get(), IID_ITrendSets, f.put_void()), S_OK);
  return f;
}
void writeFile(const std::filesystem::path& p, const Bytes& b) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a child is started.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
Bytes readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  // A file that is not there reads as no bytes, which the later comparison or unmarshaling then
  // reports.
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The fixture name here must match the child's fixture below, since the child picks its test by
// this name. The parent's home is passed along because both files lie there.
int runChild(const std::string& test) {
  return qx::test::runSelfChild("FamilyAcrossProcessesChild." + test, {{"TRENDSETS_PARENT_HOME", qx::test::home().string()}});
}

class FamilyAcrossProcesses : public TrendObjects {
 protected:
  qx::ComPtr<ITrendSets> build() {
    auto f = make<ITrendSets>(CLSID_TrendSets);
    auto h = make<IFamilyHeader>(CLSID_FamilyHeader);
    *h->getDataPtr() = familyRecord();
    EXPECT_EQ(f->setHeader(IID_IFamilyHeader, h.get()), S_OK);
    for (ULONG i = 0; i < kTrends; ++i) {
      auto t = make<ITrend>(CLSID_Trend);
      auto th = make<ITagHeader>(CLSID_TagHeader);
      *th->getDataPtr() = tagRecord(i);
      EXPECT_EQ(t->setHeader(IID_ITagHeader, th.get()), S_OK);
      auto data = make<IData3_Array>(CLSID_Data3_Array);
      for (ULONG k = 0; k < kSamples; ++k) {
        tData3 s = sample(i, k);
        EXPECT_EQ(data->add(&s), S_OK);
      }
      // The arrays are of format 3 to agree with fDataFormatID in the family record and with the
      // format expectFamily asks for.
      EXPECT_EQ(t->setData(IID_IData3_Array, data.get()), S_OK);
      // By now the trend has its header, with an ID of its own from 100 to 102, by which
      // expectFamily looks it up.
      EXPECT_EQ(f->AddTrend(IID_ITrend, t.get()), S_OK);
    }
    auto units = make<IUnitHeaderArray>(CLSID_UnitHeaderArray);
    for (ULONG i = 0; i < 2; ++i) {
      tUnitHeader u = unitRecord(i);
      EXPECT_EQ(units->add(&u), S_OK);
    }
    EXPECT_EQ(f->setUnitArray(IID_IUnitHeaderArray, units.get()), S_OK);
    auto args = make<IArg3_Array>(CLSID_Arg3_Array);
    for (ULONG k = 0; k < kSamples; ++k) {
      tArg3 a = argument(k);
      EXPECT_EQ(args->add(&a), S_OK);
    }
    EXPECT_EQ(f->setArg3Tag(IID_IArg3_Array, args.get()), S_OK);
    return f;
  }
};

class FamilyAcrossProcessesChild : public TrendObjects {};

TEST_F(FamilyAcrossProcessesChild, ReadsTheFamilyAndWritesItBack) {
  const char* home = std::getenv("TRENDSETS_PARENT_HOME");
  // Keeps an ordinary run of all tests from failing here. A skip also exits with 0, but then no
  // answer file is written and the parent's byte comparison fails.
  if (!home) GTEST_SKIP() << "runs as a child of FamilyAcrossProcesses.ReadBackInAChildProcess";
  qx::ComPtr<ITrendSets> f = familyOf(readFile(std::filesystem::path(home) / "to-child.bin"));
  ASSERT_TRUE(f);
  expectFamily(f.get());
  // The answer is marshaled anew from the objects read, not copied from the input, so equal bytes
  // show that nothing was lost in reading.
  writeFile(std::filesystem::path(home) / "from-child.bin", packetOf(f.get()));
}

TEST_F(FamilyAcrossProcesses, ReadBackInAChildProcess) {
  qx::ComPtr<ITrendSets> f = build();
  {
    SCOPED_TRACE("built");
    // Checking before the transfer separates an error in building the family from one in carrying
    // it.
    expectFamily(f.get());
  }
  const Bytes packet = packetOf(f.get());
  const std::filesystem::path home = qx::test::home();
  writeFile(home / "to-child.bin", packet);
  // The exit code is 0 only if no check in the child failed; otherwise its answer file is not
  // worth reading.
  ASSERT_EQ(runChild("ReadsTheFamilyAndWritesItBack"), 0) << "the child read the family field by field";
  const Bytes back = readFile(home / "from-child.bin");
  EXPECT_EQ(back, packet) << "the family came back with the bytes it left with";
  qx::ComPtr<ITrendSets> returned = familyOf(back);
  ASSERT_TRUE(returned);
  // By-value marshaling must give a new object; getting the original back would make the last
  // check meaningless.
  EXPECT_NE(returned.get(), f.get());
  SCOPED_TRACE("back from the child");
  expectFamily(returned.get());
}

}  // namespace
}  // namespace ts::test
