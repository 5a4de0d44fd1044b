// The data provider against the stand-in archive host on a free loopback port: the index cases,
// trend dates and their order, family matching, the settings stream byte for byte and its wrong
// shapes, the trend list, trend and family choices with every provider code, and the client's
// answers to a host that is down, slow, of the wrong type or oversize.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>

#include "acmfwriter.h"
#include "archivehost.h"
#include "control.h"
#include "families.h"
#include "provider.h"
#include "qx/comobject.h"
#include "qx/datefmt.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "trendsets.h"

namespace ac24::test {
namespace {

// Widens each byte to one UTF-16 unit without decoding, so it is right for ASCII only. The fixture
// also passes the temporary directory's path through it, so that path has to be ASCII as well.
std::u16string u(std::string_view s) { return {s.begin(), s.end()}; }

// ---- Index ----

TEST(ArchiveIndex, ListsTheMachinesNodesAsTheyStand) {
  // Each node tests one rule for machine 7. Blanks around the number are accepted, but "7x", "0x7"
  // and a missing Machine are not a match. The ten-digit date 2024123123 is cut to its first eight
  // digits and reads 2024.12.31. The last Trends element stands outside CurveArchive, so its node
  // of 20000101 must not be listed, although its machine fits. Three nodes remain, in document
  // order.
  const std::u16string xml = u(
      "<Root><CurveArchive><Trends>"
      "<Trend><Machine>7</Machine><Date>20240517</Date><Hour>07</Hour><TrendObjectName>a.zip</TrendObjectName></Trend>"
      "<Trend><Machine>8</Machine><Date>20240518</Date><Hour>01</Hour><TrendObjectName>b.zip</TrendObjectName></Trend>"
      "<Trend><Machine> 7 </Machine><Date>2024051</Date><TrendObjectName>c.zip</TrendObjectName></Trend>"
      "<Trend><Machine>7x</Machine><Date>20240519</Date></Trend>"
      "<Trend><Machine>0x7</Machine><Date>20240519</Date></Trend>"
      "<Trend><Date>20240519</Date></Trend>"
      "<Trend><Machine>7</Machine><Date>2024123123</Date><Hour>23</Hour></Trend>"
      "</Trends></CurveArchive>"
      "<Trends><Trend><Machine>7</Machine><Date>20000101</Date></Trend></Trends></Root>");
  std::vector<IndexTrend> out;
  ASSERT_EQ(parseArchiveIndex(xml, 7, out), 0u);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].text, u"2024.05.17  07:00");
  EXPECT_EQ(out[0].objectName, u"a.zip");
  EXPECT_EQ(out[1].text, u"0000.00.00  00:00");  // a short date, no hour
  EXPECT_EQ(out[1].objectName, u"c.zip");
  EXPECT_EQ(out[2].text, u"2024.12.31  23:00");
  EXPECT_EQ(out[2].objectName, u"");
}

TEST(ArchiveIndex, NoNodesAndMalformedText) {
  std::vector<IndexTrend> out;
  EXPECT_EQ(parseArchiveIndex(u"<CurveArchive><Trends/></CurveArchive>", 1, out), AC24P_E_NO_TRENDS);
  // A Trend directly under CurveArchive does not count, because nodes are taken only from a Trends
  // element. The answer is the same as for an empty Trends.
  EXPECT_EQ(parseArchiveIndex(u"<CurveArchive><Trend><Machine>1</Machine></Trend></CurveArchive>", 1, out),
            AC24P_E_NO_TRENDS);
  // Nodes of other machines only: listed nothing, no error.
  EXPECT_EQ(parseArchiveIndex(u"<CurveArchive><Trends><Trend><Machine>2</Machine></Trend></Trends></CurveArchive>", 1,
                              out),
            0u);
  EXPECT_TRUE(out.empty());
  // The last text holds a complete, matching node before the stray "<x" at its end. It must still
  // be refused as a whole, and the check after the loop shows that no node of it reached the list.
  for (const char* bad : {"", "<CurveArchive><Trends><Trend>", "<a></b>", "<CurveArchive><Trends><Trend><Machine>1"
                                                                          "</Machine></Trend></Trends></CurveArchive><x"})
    EXPECT_EQ(parseArchiveIndex(u(bad), 1, out), AC24P_E_BAD_XML) << bad;
  EXPECT_TRUE(out.empty());
}

TEST(TrendDates, ParseSortAndFind) {
  // Parsed dates count minutes, so 07:00 less 06:30 gives 30. The two texts also differ in the
  // number of blanks between date and time, and both forms parse.
  EXPECT_EQ(parseTrendDate(u"2024.05.17  07:00") - parseTrendDate(u"2024.05.17 06:30"), 30);
  // INT64_MIN marks a text that is no date. Month 13, hour 24, a missing time and a missing blank
  // before the time all end there, as does the all-zero text that the index parser writes for a
  // short date.
  for (const char* bad : {"0000.00.00  00:00", "2024.13.01  00:00", "2024.05.17", "2024.05.1707:00", "x", "",
                          "2024.05.17  24:00"})
    EXPECT_EQ(parseTrendDate(u(bad)), INT64_MIN) << bad;
  std::vector<TrendItem> items;
  int id = 0;
  for (const char* t : {"2024.05.17  07:00", "0000.00.00  00:00", "2024.05.18  01:00", "2024.05.17  09:00"})
    items.push_back({id++, u(t), parseTrendDate(u(t))});
  // Newest first. Ids 0 to 3 stand for 17 May 07:00, no date, 18 May 01:00 and 17 May 09:00, so
  // the sorted ids are 2, 3, 0, 1. The item without a date has INT64_MIN as its value and
  // therefore sinks to the end.
  sortTrendItems(items);
  std::vector<int32_t> order;
  for (const auto& i : items) order.push_back(i.m_Id);
  EXPECT_EQ(order, (std::vector<int32_t>{2, 3, 0, 1}));
  // The result is a position in the sorted list, not an item's id: 07:00 has id 0 but stands at
  // position 2. A date that is not listed, such as 08:00, falls back to position 0, the newest
  // file. INT64_MIN finds the undated item like any other value, and only an empty list gives -1.
  EXPECT_EQ(findTrendItem(items, parseTrendDate(u"2024.05.17  07:00")), 2);
  EXPECT_EQ(findTrendItem(items, parseTrendDate(u"2024.05.17  08:00")), 0);
  EXPECT_EQ(findTrendItem(items, INT64_MIN), 3);
  EXPECT_EQ(findTrendItem({}, 0), -1);
}

TEST(FamilyMatch, ByFileIdElseGuidLastWinsElseFirst) {
  const GUID g1{1, 0, 0, {}}, g2{2, 0, 0, {}}, g3{3, 0, 0, {}};
  std::vector<AC24MFamilyInfo> f(3);
  f[0].m_FamilyId = g1;
  f[0].m_FileFamilyId = 5;
  f[1].m_FamilyId = g2;
  f[1].m_FileFamilyId = 5;
  f[2].m_FamilyId = g3;
  EXPECT_EQ(matchFamily(f, 5, g3), 1);   // the file id wins over the GUID, the last match
  EXPECT_EQ(matchFamily(f, -1, g3), 2);  // no file id: the GUID
  // The GUID g3 is in the list, yet it is not tried: once a file id is given, a miss goes straight
  // to the first family. The GUID decides only when the file id is -1.
  EXPECT_EQ(matchFamily(f, 9, g3), 0);   // no match: the first
  EXPECT_EQ(matchFamily({}, -1, g1), -1);
}

// ---- Settings stream ----

AC24MUserSettings sampleSettings() {
  // The values are picked to show the byte order. Written little-endian, the saved family's first
  // three fields come out as 1 2 3 4, 5 6, 7 8 and run on into 9 to 16, and the tag 0x0102 comes
  // out as 2, 1. A swapped field would break the run in the byte test.
  AC24MUserSettings s;
  s.m_SavedTrendId = u"ab";
  s.m_SavedFamilyId = GUID{0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}};
  AC24CustomModelFamilies m;
  m.m_Id = 3;
  AC24MFamilyInfo f;
  f.m_FamilyId = GUID{0x11, 0, 0, {}};
  f.m_FileFamilyId = -1;
  f.m_FamilyName = u"F";
  f.m_FamilyTags = {0x0102};
  m.m_FamiliesInfos[f.m_FamilyId] = f;
  s.m_ModelsFamilies[3] = m;
  return s;
}

TEST(SettingsStream, LayoutByteForByte) {
  // N counts the bytes after itself: 4 for the version, 8 for the text, 17 for the saved family
  // with its presence byte, 4 for the model count, 8 for the model's head, 20 for the GUID and
  // file id, 6 for the name and 6 for the tags, 73 together. The whole stream is 77 bytes. Text
  // counts are in UTF-16 units, not bytes, so "ab" has count 2 and takes four bytes.
  const std::vector<uint8_t> expect = {
      73, 0,    0,    0,                                          // N
      1,  0,    0,    0,                                          // version
      2,  0,    0,    0,    'a', 0, 'b', 0,                       // saved trend text
      1,  1,    2,    3,    4,   5, 6,   7, 8, 9, 10, 11, 12, 13, 14, 15, 16,  // saved family
      1,  0,    0,    0,                                          // models
      3,  0,    0,    0,    1,   0, 0,   0,                       // model 3, one family
      0x11, 0,  0,    0,    0,   0, 0,   0, 0, 0, 0, 0, 0, 0, 0, 0,  // GUID
      0xFF, 0xFF, 0xFF, 0xFF,                                     // file id -1
      1,  0,    0,    0,    'F', 0,                               // name
      1,  0,    0,    0,    2,   1};                              // one tag 0x0102
  EXPECT_EQ(encodeSettings(sampleSettings()), expect);
  AC24MUserSettings back;
  ASSERT_EQ(decodeSettings(expect, back), S_OK);
  EXPECT_TRUE(back == sampleSettings());
  // A frame with N = 0 is valid and means the default settings. The target is filled with the
  // sample first, so the comparison shows that decoding clears old values and does not merely
  // leave a fresh object alone.
  const std::vector<uint8_t> empty = {0, 0, 0, 0};
  back = sampleSettings();
  EXPECT_EQ(decodeSettings(empty, back), S_OK);
  EXPECT_TRUE(back == AC24MUserSettings());
}

TEST(SettingsStream, WrongShapesLeaveTheDefaults) {
  const std::vector<uint8_t> good = encodeSettings(sampleSettings());
  // Overwrites bytes in place and keeps the length, so each case breaks just the field at that
  // offset while the rest of the sample stays valid.
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    auto b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  auto longName = [](size_t n) {
    AC24MUserSettings s = sampleSettings();
    // The sample holds one family under model 3, so begin() is that family. The encoder writes the
    // oversize name without complaint; the limit is enforced when decoding.
    s.m_ModelsFamilies[3].m_FamiliesInfos.begin()->second.m_FamilyName.assign(n, u'x');
    return encodeSettings(s);
  };
  auto tags = [](size_t n) {
    AC24MUserSettings s = sampleSettings();
    s.m_ModelsFamilies[3].m_FamiliesInfos.begin()->second.m_FamilyTags.assign(n, 1);
    return encodeSettings(s);
  };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  // N is raised from 73 to 74 to cover the added byte. The frame therefore agrees with its length,
  // and the refusal comes from the byte left over after the last tag, not from a wrong N.
  trailing[0] += 1;
  // The offsets count from the start of the frame, N included: 4 version, 8 text count, 16
  // presence byte, 33 model count, 41 family count, 65 name count, 71 tag count. They follow from
  // the sample's content, so changing the length of any of its texts or lists moves the later
  // ones.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"short frame", {1, 0}},
      {"N past the end", with(0, {74})},
      {"truncated record", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"version 2", with(4, {2})},
      {"text count past the end", with(8, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"presence byte 2", with(16, {2})},
      {"model count past the end", with(33, {0xFF, 0xFF})},
      {"family count past the end", with(41, {9})},
      {"name count past the end", with(65, {9})},
      {"tag count past the end", with(71, {2})},
      {"bytes after the record", trailing},
      {"255-character name", longName(255)},
      {"33 tags", tags(33)},
  };
  for (const auto& [name, bytes] : cases) {
    // Starts from filled settings, because a failed decode must reset the target to the defaults.
    // A half-read record must not show through, and neither may the values that stood there
    // before.
    AC24MUserSettings s = sampleSettings();
    EXPECT_EQ(decodeSettings(bytes, s), E_FAIL) << name;
    EXPECT_TRUE(s == AC24MUserSettings()) << name;
  }
  // The largest sizes that are accepted, one below the two refused above: 254 characters in a name
  // and 32 tags in a family.
  AC24MUserSettings s;
  EXPECT_EQ(decodeSettings(longName(254), s), S_OK);
  EXPECT_EQ(decodeSettings(tags(32), s), S_OK);
}

TEST(SettingsStream, RoundTripThroughAStorage) {
  qx::ComPtr<ILockBytes> bytes;
  // TRUE hands the memory block to the byte array, which frees it at its last release. The
  // compound file thus lives wholly in memory and leaves nothing on disk.
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()), S_OK);
  qx::ComPtr<IStorage> stg;
  ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                         stg.put()),
            S_OK);
  AC24MUserSettings s;
  // S_FALSE keeps a storage that was never written apart from a damaged stream. It is a success
  // code, so a caller that only tests for failure goes on with the defaults.
  EXPECT_EQ(loadSettings(stg.get(), s), S_FALSE);  // no stream yet: the defaults
  ASSERT_EQ(saveSettings(stg.get(), sampleSettings()), S_OK);
  AC24MUserSettings shorter;
  shorter.m_SavedTrendId = u"x";
  ASSERT_EQ(saveSettings(stg.get(), shorter), S_OK);  // written again from the start, no stale tail
  ASSERT_EQ(loadSettings(stg.get(), s), S_OK);
  EXPECT_TRUE(s == shorter);
}

TEST(ErrorTexts, CodeAndDetails) {
  EXPECT_EQ(errorText(0x30018), u"Error: 00030018. Details: ");
  EXPECT_EQ(errorText(0x2000001, u"d"), u"Error: 02000001. Details: d");
  // The limit of 16384 characters applies to the whole text. The fixed part "Error: 00000001.
  // Details: " takes 26 of them, so not all of the 20000 characters given can be kept.
  EXPECT_EQ(errorText(1, std::u16string(20000, u'x')).size(), 16384u);
}

// The variable is read again at each call, which is why it can be switched within one test. It is
// process-wide state, so the test removes it at the end; otherwise later tests would run in the
// language set last.
TEST(ControlLanguage, FromTheEnvironmentElseTheUser) {
  ::setenv("AC24Viewer.Encoding", "1049", 1);
  EXPECT_EQ(controlLanguage(), 1049);
  EXPECT_EQ(controlText(24), u"\u041D\u0435\u0442 \u0434\u0430\u043D\u043D\u044B\u0445 \u0434\u043B\u044F "
                             u"\u043E\u0442\u043E\u0431\u0440\u0430\u0436\u0435\u043D\u0438\u044F.");
  ::setenv("AC24Viewer.Encoding", "1033", 1);
  EXPECT_EQ(controlText(24), u"No data to display.");
  // Every text of the table in both languages.
  for (const char* lang : {"1049", "1033"}) {
    ::setenv("AC24Viewer.Encoding", lang, 1);
    for (UINT id = 1; id <= 31; ++id) EXPECT_FALSE(controlText(id).empty()) << lang << " " << id;
    EXPECT_FALSE(controlText(200).empty());
  }
  for (const char* bad : {"", "12x", "x"}) {
    ::setenv("AC24Viewer.Encoding", bad, 1);
    // A value that is not wholly a number is ignored, so "12x" does not count as 12. The language
    // is then the low 16 bits of the user's locale id, the part that holds the language
    // identifier.
    EXPECT_EQ(controlLanguage(), static_cast<LANGID>(GetUserDefaultLCID() & 0xFFFF)) << bad;
  }
  ::unsetenv("AC24Viewer.Encoding");
  EXPECT_EQ(controlLanguage(), static_cast<LANGID>(GetUserDefaultLCID() & 0xFFFF));
}

// ---- Against the stand-in host ----

class ArchiveProvider : public ::testing::Test {
 protected:
  // Runs once for each suite built on this fixture, so for ArchiveProvider and again for
  // ArchiveControl. The module is a function-local static and is made once, while the class
  // registrations, directory and host are made anew and taken down by TearDownTestSuite.
  static void SetUpTestSuite() {
    static qx::ServerModule own(ts::serverClasses(), ts::serverInfo());
    for (const qx::ServerClass& c : own.classes()) {
      qx::ComPtr<IUnknown> factory;
      ASSERT_EQ(own.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()), S_OK);
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                S_OK);
      cookies_.push_back(cookie);
    }
    dir_ = new QTemporaryDir();
    root_ = std::filesystem::path(dir_->path().toStdString()) / "archives";
    source_ = root_ / "shop1";
    std::filesystem::create_directories(source_);
    // Seven files belong to machine 7 and one to machine 8. Beside the good h07.zip and h09.zip,
    // each entry leads to its own failure: missing.zip and other.zip are never written, bad.zip
    // does not decode, empty.zip has no bytes, late.zip decodes but does not build, and the entry
    // of 12 May names no object at all.
    put("CurveArchive.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><CurveArchive><Trends>"
        "<Trend><Machine>7</Machine><Date>20240517</Date><Hour>07</Hour><TrendObjectName>h07.zip</TrendObjectName>"
        "</Trend>"
        "<Trend><Machine>7</Machine><Date>20240517</Date><Hour>09</Hour><TrendObjectName>h09.zip</TrendObjectName>"
        "</Trend>"
        "<Trend><Machine>7</Machine><Date>20240516</Date><Hour>23</Hour><TrendObjectName>missing.zip</TrendObjectName>"
        "</Trend>"
        "<Trend><Machine>7</Machine><Date>20240515</Date><Hour>01</Hour><TrendObjectName>bad.zip</TrendObjectName>"
        "</Trend>"
        "<Trend><Machine>7</Machine><Date>20240514</Date><Hour>01</Hour><TrendObjectName>empty.zip</TrendObjectName>"
        "</Trend>"
        "<Trend><Machine>7</Machine><Date>20240513</Date><Hour>01</Hour><TrendObjectName>late.zip</TrendObjectName>"
        "</Trend>"
        "<Trend><Machine>7</Machine><Date>20240512</Date><Hour>01</Hour></Trend>"
        "<Trend><Machine>8</Machine><Date>20240517</Date><Hour>07</Hour><TrendObjectName>other.zip</TrendObjectName>"
        "</Trend></Trends></CurveArchive>");
    const Bytes zip = zipOf(writer(false).file());
    put("h07.zip", std::string(zip.begin(), zip.end()));
    put("h09.zip", std::string(zip.begin(), zip.end()));
    const Bytes late = zipOf(writer(true).file());
    put("late.zip", std::string(late.begin(), late.end()));
    put("bad.zip", "PK not a zip");
    put("empty.zip", "");
    host_ = new qx::testing::ArchiveStandIn({root_});
    // archivePort() returns a reference to a process-wide value, and the client connects to
    // whatever port stands there. Tests that redirect it have to put this value back, because the
    // host is shared by the whole suite.
    archivePort() = host_->port();
  }
  static void TearDownTestSuite() {
    delete host_;
    delete dir_;
    archivePort() = kArchivePort;
    for (DWORD c : cookies_) CoRevokeClassObject(c);
    cookies_.clear();
  }
  // The host outlives the single test, so a canned answer left in place would be served to the
  // next one.
  void TearDown() override { host_->setRawAnswer(std::nullopt); }

  static void put(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the host can be asked for it. Binary mode keeps the zip bytes unchanged.
    std::ofstream(source_ / name, std::ios::binary) << bytes;
  }
  // A machine of model 3 with tags 1 and 2 and the file family 4 of both; `late` starts tag 2
  // after tag 1.
  static AcmfWriter writer(bool late) {
    AcmfWriter w;
    w.machine.model = 3;
    w.machine.machine = 7;
    w.machine.machineName = "Fan";
    for (uint16_t id : {1, 2}) {
      TagRecord t;
      t.id = id;
      t.unitType = 1;
      t.maxInteger = 100;
      t.maxFloat = 10;
      w.tags.push_back(t);
    }
    w.blocks = {{1, evenlySpacedBlock(systemTime(2024, 5, 17, 7), 100, 3, packValues({5, 8, 6}))},
                {2, late ? explicitBlock(systemTime(2024, 5, 17, 7), {500, 600}, {1, 2})
                         : evenlySpacedBlock(systemTime(2024, 5, 17, 7), 100, 3, packValues({1, 2, 3}))}};
    // The family names both tags, so building it from the late file has to deal with tag 2, which
    // begins after tag 1, and stops there. The decoder accepts the same file, which lets the tests
    // tell a build failure from a decode failure.
    w.families = {{4, "Both", {1, 2}}};
    return w;
  }

  // Collects the codes in the order they are reported and checks each text against its code on the
  // way. The callback captures this, so a Provider must stay where it was made and not be copied
  // or moved.
  struct Provider {
    std::vector<DWORD> codes;
    CTrendDataProvider p{[this](const std::u16string& text, DWORD code) {
      EXPECT_EQ(text, errorText(code));
      codes.push_back(code);
    }};
    Provider() { p.m_DataSource = std::u16string(u(source_.string())); }
    // Item ids are given out by the provider, so the tests look them up by the shown text. A text
    // that is not listed gives -1.
    int32_t idOf(std::u16string_view text) const {
      for (const auto& [id, t] : p.trendTexts())
        if (t == text) return id;
      return -1;
    }
  };

  static inline std::vector<DWORD> cookies_;
  static inline QTemporaryDir* dir_ = nullptr;
  static inline std::filesystem::path root_, source_;
  static inline qx::testing::ArchiveStandIn* host_ = nullptr;
};

TEST_F(ArchiveProvider, ListChooseAndBuild) {
  Provider t;
  ASSERT_TRUE(t.p.LoadTrendList(7));
  EXPECT_TRUE(t.codes.empty());
  auto items = t.p.trendItems();
  ASSERT_EQ(items.size(), 7u);
  sortTrendItems(items);
  EXPECT_EQ(items[0].m_Text, u"2024.05.17  09:00");
  EXPECT_EQ(items[1].m_Text, u"2024.05.17  07:00");
  EXPECT_EQ(findTrendItem(items, parseTrendDate(u"2024.05.17  07:00")), 1);

  // ChooseTrend takes the item's id, not its position in the sorted list. It fetches and decodes
  // the file and offers its families, but the family object exists only after ChooseFamily.
  ASSERT_TRUE(t.p.ChooseTrend(items[1].m_Id));
  EXPECT_EQ(t.p.m_Settings.m_SavedTrendId, u"2024.05.17  07:00");
  const auto families = t.p.families();
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families[0].m_FamilyName, u"Both");
  ASSERT_TRUE(t.p.ChooseFamily(families[0].m_FamilyId));
  ASSERT_NE(t.p.familyObject(), nullptr);
  EXPECT_TRUE(t.p.m_Settings.m_SavedFamilyId == families[0].m_FamilyId);
  auto f = qx::ComPtr<IUnknown>(t.p.familyObject()).query<ITrendSets>();
  EXPECT_TRUE(f);
  EXPECT_TRUE(t.codes.empty());

  // The request bodies: form-encoded UTF-8 of the data source and the object name.
  const auto bodies = host_->requests();
  ASSERT_GE(bodies.size(), 2u);
  // Only the last two requests are compared, since the host is shared with other tests. That
  // GetTrendData is still the last one after ChooseFamily shows that a family is built from the
  // data already fetched, without another request.
  EXPECT_EQ(bodies[bodies.size() - 2], "op=GetArchiveScheme&dataSource=" + formEncode(t.p.m_DataSource));
  EXPECT_EQ(bodies.back(), "op=GetTrendData&dataSource=" + formEncode(t.p.m_DataSource) + "&trendObjectName=h07.zip");

  // The model's user families replace the file's at the next choice; a reload keeps the saved
  // choices for the list it shows next.
  AC24MFamilyInfo mine;
  mine.m_FamilyId = GUID{0x77, 0, 0, {}};
  mine.m_FamilyName = u"Mine";
  mine.m_FamilyTags = {2};
  // The key 3 is the model number that the fixture's file writer puts into the machine record. The
  // user's families apply to a file only under the model it carries.
  t.p.m_Settings.m_ModelsFamilies[3].m_Id = 3;
  t.p.m_Settings.m_ModelsFamilies[3].m_FamiliesInfos[mine.m_FamilyId] = mine;
  ASSERT_TRUE(t.p.ChooseTrend(items[0].m_Id));
  ASSERT_EQ(t.p.families().size(), 1u);
  EXPECT_EQ(t.p.families()[0].m_FamilyName, u"Mine");
  ASSERT_TRUE(t.p.LoadTrendList(7));
  // A reload drops what came from the old file, the decoded data and the built family, but not the
  // saved trend and family ids. The panel needs those to choose the same items again in the new
  // list.
  EXPECT_EQ(t.p.m_Settings.m_SavedTrendId, u"2024.05.17  09:00");
  EXPECT_TRUE(t.p.m_Settings.m_SavedFamilyId);
  EXPECT_EQ(t.p.familyObject(), nullptr);
  EXPECT_TRUE(t.p.machineData().families().empty());
}

TEST_F(ArchiveProvider, EveryProviderCode) {
  Provider t;
  ASSERT_TRUE(t.p.LoadTrendList(7));
  // Failures report from the inside out: first the specific cause, then the step that failed
  // because of it. Each call clears the codes first and also checks that no family object from an
  // earlier choice remains.
  auto choose = [&](std::u16string_view text) {
    t.codes.clear();
    EXPECT_FALSE(t.p.ChooseTrend(t.idOf(text))) << std::string(text.begin(), text.end());
    EXPECT_EQ(t.p.familyObject(), nullptr);
    return t.codes;
  };
  EXPECT_EQ(choose(u"2024.05.16  23:00"), (std::vector<DWORD>{AC24P_E_NO_DATA, AC24P_E_FETCH}));  // 404
  EXPECT_EQ(choose(u"2024.05.14  01:00"), (std::vector<DWORD>{AC24P_E_NO_BYTES, AC24P_E_FETCH}));
  EXPECT_EQ(choose(u"2024.05.12  01:00"), (std::vector<DWORD>{AC24P_E_UNKNOWN_TREND}));  // no object name
  auto bad = choose(u"2024.05.15  01:00");
  ASSERT_EQ(bad.size(), 2u);
  // Only the high word is checked. It marks the decoder's number range, and the low word depends
  // on where decoding stops.
  EXPECT_EQ(bad[0] & 0xFFFF0000u, 0x20000u);
  EXPECT_EQ(bad[1], AC24P_E_DECODE);
  t.codes.clear();
  EXPECT_FALSE(t.p.ChooseTrend(99));
  EXPECT_EQ(t.codes, (std::vector<DWORD>{AC24P_E_UNKNOWN_TREND}));

  // A family whose build stops: the builder's number, then 0x3000A; none without a trend.
  t.codes.clear();
  // Choosing the late file succeeds, because it decodes. It is ChooseFamily that fails.
  ASSERT_TRUE(t.p.ChooseTrend(t.idOf(u"2024.05.13  01:00")));
  EXPECT_FALSE(t.p.ChooseFamily(t.p.families().at(0).m_FamilyId));
  EXPECT_EQ(t.codes, (std::vector<DWORD>{AC24B_E_LATE_TAG, AC24P_E_BUILD}));
  t.codes.clear();
  EXPECT_FALSE(t.p.ChooseFamily(GUID{0x99, 0, 0, {}}));
  EXPECT_EQ(t.codes, (std::vector<DWORD>{AC24B_E_NO_FAMILY, AC24P_E_BUILD}));
  Provider none;
  EXPECT_FALSE(none.p.ChooseFamily(GUID{}));
  EXPECT_EQ(none.codes, (std::vector<DWORD>{AC24P_E_NO_TREND}));

  // The index: missing, not XML, without nodes; a host that is not there; an address that is none.
  auto list = [&](const std::optional<std::string>& raw) {
    Provider l;
    host_->setRawAnswer(raw);
    EXPECT_FALSE(l.p.LoadTrendList(7));
    EXPECT_TRUE(l.p.trendTexts().empty());
    return l.codes;
  };
  auto xml = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  EXPECT_EQ(list("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"),
            (std::vector<DWORD>{AC24P_E_NO_SCHEME, AC24P_E_NO_LIST}));
  EXPECT_EQ(list(xml("<CurveArchive><Trends>")), (std::vector<DWORD>{AC24P_E_BAD_XML, AC24P_E_NO_LIST}));
  // Well-formed XML without any Trends reports a single code. The general "no list" code follows
  // only when the index could not be fetched or read.
  EXPECT_EQ(list(xml("<CurveArchive/>")), (std::vector<DWORD>{AC24P_E_NO_TRENDS}));
  host_->setRawAnswer(std::nullopt);
  Provider elsewhere;
  elsewhere.p.m_DataSource = u"/elsewhere";  // refused by the host: a call error
  EXPECT_FALSE(elsewhere.p.LoadTrendList(7));
  EXPECT_EQ(elsewhere.codes, (std::vector<DWORD>{AC24P_E_NO_SCHEME, AC24P_E_NO_LIST}));
  Provider nowhere;
  // A name with a blank is no address, so the client itself cannot be made. That adds a code in
  // front of the two that a host which does not answer produces.
  nowhere.p.m_ServerName = u"no host";
  EXPECT_FALSE(nowhere.p.LoadTrendList(7));
  EXPECT_EQ(nowhere.codes, (std::vector<DWORD>{AC24P_E_NO_PROXY, AC24P_E_NO_SCHEME, AC24P_E_NO_LIST}));
}

// The families dialog's Import fetches another file of the list: a family of an existing name is
// renamed in the conflict dialog or skipped.
TEST_F(ArchiveProvider, ImportFromAnotherFile) {
  Provider t;
  ASSERT_TRUE(t.p.LoadTrendList(7));
  ASSERT_TRUE(t.p.ChooseTrend(t.idOf(u"2024.05.17  07:00")));
  // Each round opens a new dialog on the same provider. The second round therefore starts from the
  // family "Both" alone again and meets the same conflict.
  for (bool skip : {true, false}) {
    AC24FamiliesConfigDlg dialog(nullptr, t.p, u"2024.05.17  07:00");
    // The two callbacks stand in for the modal dialogs, which would block the test. An empty
    // answer to the conflict question means skip; a text means import under that name.
    dialog.AskImportFile = [&]() -> std::optional<int32_t> { return t.idOf(u"2024.05.17  09:00"); };
    std::vector<std::u16string> asked;
    dialog.AskConflict = [&](const std::u16string& name, UINT message) -> std::optional<std::u16string> {
      EXPECT_EQ(message, 20u);
      asked.push_back(name);
      return skip ? std::nullopt : std::optional<std::u16string>(u"Both 2");
    };
    dialog.OnImport();
    EXPECT_EQ(asked, std::vector<std::u16string>{u"Both"});
    std::vector<std::u16string> names;
    for (const auto& f : dialog.Config().m_Families) names.push_back(f.m_Text);
    EXPECT_EQ(names, skip ? std::vector<std::u16string>{u"Both"} : (std::vector<std::u16string>{u"Both", u"Both 2"}));
  }
  EXPECT_TRUE(t.codes.empty());
}

TEST_F(ArchiveProvider, ClientAnswers) {
  const std::u16string source = u(source_.string());
  auto scheme = [&](const std::optional<std::string>& raw, int timeoutMs = 2000) {
    host_->setRawAnswer(raw);
    std::u16string xml;
    // A new client for each request, so the timeout and the current value of archivePort() apply
    // to this call only.
    return CCurveArchiveClient(u"127.0.0.1", timeoutMs).GetArchiveScheme(source, xml);
  };
  EXPECT_EQ(scheme(std::nullopt), ArchiveAnswer::True);
  // Each answer breaks one rule. The length 16777217 is 16 MiB plus one byte and is refused from
  // the header, as no body is sent. A body without Content-Length is refused even though it is
  // complete, and so is a chunked one. The short body promises 10 bytes and delivers 4.
  const std::vector<std::pair<const char*, std::string>> errors = {
      {"wrong type", "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 2\r\n\r\n<a"},
      {"no length", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<a/>"},
      {"chunked", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n"
                  "\r\nx"},
      {"oversize", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 16777217\r\n\r\n"},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 10\r\n\r\n<a/>"},
      {"status 500", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"},
      {"not HTTP", "garbage\r\n\r\n"},
      {"huge head", "HTTP/1.1 200 OK\r\nX: " + std::string(17000, 'x') + "\r\n\r\n"},
  };
  for (const auto& [name, raw] : errors) EXPECT_EQ(scheme(raw), ArchiveAnswer::Error) << name;
  // A 404 is an answer, "the host does not have it", and gives False. Other failures, status 500
  // among them, give Error.
  EXPECT_EQ(scheme("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"), ArchiveAnswer::False);
  // A slow host: the read times out.
  host_->setDelayMs(300);
  EXPECT_EQ(scheme(std::nullopt, 100), ArchiveAnswer::Error);
  host_->setDelayMs(0);
  // A host that is not there: nothing listens on a port just closed.
  const uint16_t port = archivePort();
  {
    // Takes a free port and releases it at the closing brace, so the connection that follows is
    // refused at once and does not have to wait for the timeout.
    qx::testing::ArchiveStandIn gone({root_});
    archivePort() = gone.port();
  }
  EXPECT_EQ(scheme(std::nullopt), ArchiveAnswer::Error);
  archivePort() = port;
}

TEST(ArchiveStandIn, ServesOnlyBelowItsRoots) {
  qx::testing::ArchiveStandIn host({"/srv/arch"});
  const std::string ok = "a.zip";
  EXPECT_EQ(host.resolve("/srv/arch/shop", &ok), std::filesystem::path("/srv/arch/shop/a.zip"));
  // Without an object name the path leads to the index file of that data source. A slash at the
  // end of the source makes no difference.
  EXPECT_EQ(host.resolve("/srv/arch/shop/", nullptr), std::filesystem::path("/srv/arch/shop/CurveArchive.xml"));
  // In turn: a relative path, a step upwards, a directory outside the root, a control character,
  // and the file system's root. The name is valid in all of them, so the refusal is due to the
  // source.
  for (const char* source : {"srv/arch/shop", "/srv/arch/../etc", "/srv/other", "/srv/arch/sh\x01op", "/"})
    EXPECT_FALSE(host.resolve(source, &ok)) << source;
  for (const char* name : {"../a.zip", "/etc/passwd", "x/../../a.zip", "a\nb", ""}) {
    const std::string n = name;
    EXPECT_FALSE(host.resolve("/srv/arch/shop", &n)) << name;
  }
}

// ---- The control, hosted offscreen with the real chart ----

class HostSite final : public qx::ComObject<HostSite, IOleClientSite, IQxControlSite> {
 public:
  explicit HostSite(QWidget* parent) : parent_(parent) {}
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return S_OK; }
  HRESULT GetParentWidget(HWND* p) override {
    *p = parent_;
    return S_OK;
  }

 private:
  QWidget* parent_;
};

// Writes into the fixture's log through a reference, so the log must outlive the connection. The
// id tells the two sinks apart, which lets codes() check the order of the calls.
class ErrorSink final : public qx::ComObject<ErrorSink, _IAC24V_ErrorsReceiver> {
 public:
  ErrorSink(std::vector<std::pair<int, DWORD>>& log, int id) : log_(log), id_(id) {}
  LONG OnRegisterError(BSTR text, int code) override {
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), errorText(static_cast<DWORD>(code)));
    log_.emplace_back(id_, static_cast<DWORD>(code));
    return 0;
  }

 private:
  std::vector<std::pair<int, DWORD>>& log_;
  int id_;
};

class ArchiveControl : public ArchiveProvider {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qx::test::oncePerHome([] { return qx::test::registerComponents({"CurveView"}); }));
    host_ = std::make_unique<QWidget>();
    host_->resize(800, 600);
    ASSERT_EQ(CAC24ViewerCtrl_Impl::create(nullptr, IID_IOleObject, ole_.put_void()), S_OK);
    site_ = qx::makeObject<HostSite>(host_.get());
    // The site has to be set before the activation, because the control gets its parent widget
    // from it.
    ASSERT_EQ(ole_->SetClientSite(site_.get()), S_OK);
    ASSERT_EQ(ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
    host_->show();
    ctl_ = ole_.query<IAC24ViewerControl>();
    ASSERT_TRUE(ctl_);
    auto cpc = ole_.query<IConnectionPointContainer>();
    ASSERT_TRUE(cpc);
    ASSERT_EQ(cpc->FindConnectionPoint(IID__IAC24V_ErrorsReceiver, point_.put()), S_OK);
    // The connection point holds the only lasting reference to each sink, as the pointers made
    // here are temporary. The cookies are not kept; the sinks go when the connection point goes.
    for (int id : {1, 2}) {
      DWORD cookie = 0;
      ASSERT_EQ(point_->Advise(qx::makeObject<ErrorSink>(log_, id).get(), &cookie), S_OK);
    }
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes_.put()), S_OK);
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes_.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                           storage_.put()),
              S_OK);
  }
  void TearDown() override {
    // Close comes first, while the host widget that is the parent of the control's window still
    // exists. A test may have closed the control already, so a second Close has to be harmless.
    // The pointer is null if SetUp stopped early.
    if (ole_) ole_->Close(OLECLOSE_NOSAVE);
    point_.reset();
    ctl_.reset();
    ole_.reset();
    host_.reset();
    ArchiveProvider::TearDown();
  }
  template <class W>
  W* child(const char* name) const {
    return host_->findChild<W*>(QString::fromLatin1(name));
  }
  QStringList texts(QComboBox* c) const {
    QStringList l;
    for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
    return l;
  }
  // Runs the armed zero-delay refresh.
  void settle() { QCoreApplication::processEvents(); }
  // The codes the first sink heard, after checking that the second heard the same in turn.
  std::vector<DWORD> codes() {
    // Two errors A and B must be logged as 1:A, 2:A, 1:B, 2:B, which returns A, B. The log is
    // emptied, so each call reports only what was heard since the last one.
    std::vector<DWORD> first;
    for (size_t i = 0; i < log_.size(); ++i) {
      EXPECT_EQ(log_[i].first, i % 2 == 0 ? 1 : 2);
      if (i % 2 == 0) first.push_back(log_[i].second);
    }
    log_.clear();
    return first;
  }

  // Hides the static host_ of the base class: here the name means the parent widget, not the
  // archive host. The base TearDown still reaches its own.
  std::unique_ptr<QWidget> host_;
  qx::ComPtr<IOleObject> ole_;
  qx::ComPtr<HostSite> site_;
  qx::ComPtr<IAC24ViewerControl> ctl_;
  qx::ComPtr<IConnectionPoint> point_;
  qx::ComPtr<ILockBytes> bytes_;
  qx::ComPtr<IStorage> storage_;
  std::vector<std::pair<int, DWORD>> log_;
};

TEST_F(ArchiveControl, ListChooseShowAndClose) {
  // The order used throughout these tests: settings storage, then data source, then machine.
  // SetMachineId loads the list, so the data source has to be known by then.
  ctl_->Initialize(0, storage_.get());
  const qx::Bstr source(u(source_.string()).c_str());
  ctl_->SetDataSource(source.get());
  auto* trends = child<QComboBox>("cbxTrends");
  auto* families = child<QComboBox>("cbxFamilies");
  auto* label = child<QLabel>("lblNoData");
  auto* configure = child<QToolButton>("btnConfigFamilies");
  ASSERT_TRUE(trends && families && label && configure);
  EXPECT_EQ(trends->count(), 0);
  EXPECT_FALSE(configure->isEnabled());

  ctl_->SetMachineId(7);
  EXPECT_EQ(trends->count(), 0);  // the panel fills after the host's call has returned
  settle();
  EXPECT_EQ(texts(trends), (QStringList{"2024.05.17  09:00", "2024.05.17  07:00", "2024.05.16  23:00",
                                        "2024.05.15  01:00", "2024.05.14  01:00", "2024.05.13  01:00",
                                        "2024.05.12  01:00"}));
  EXPECT_EQ(trends->currentIndex(), 0);
  EXPECT_TRUE(configure->isEnabled());
  EXPECT_EQ(texts(families), QStringList{"Both"});
  // isHidden() reads the label's own flag, whereas isVisible() would also depend on whether its
  // parents are shown.
  EXPECT_TRUE(label->isHidden());  // the chart shows the family
  EXPECT_TRUE(codes().empty());

  // A file that does not decode: the decoder's number and 0x30008 to both sinks in order, "no data".
  trends->setCurrentIndex(3);
  // QComboBox sends activated only for a choice by the user, so changing the index in code is not
  // enough and the signal is raised by hand.
  emit trends->activated(3);
  const auto bad = codes();
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0] & 0xFFFF0000u, 0x20000u);
  EXPECT_EQ(bad[1], AC24P_E_DECODE);
  EXPECT_FALSE(label->isHidden());
  EXPECT_EQ(families->count(), 0);

  // A late tag: the build stops and "no data" stays.
  trends->setCurrentIndex(5);
  emit trends->activated(5);
  EXPECT_EQ(codes(), (std::vector<DWORD>{AC24B_E_LATE_TAG, AC24P_E_BUILD}));
  EXPECT_FALSE(label->isHidden());

  // Back to a good file by the dispatch interface's Refresh: the family shows again after a choice.
  trends->setCurrentIndex(1);
  emit trends->activated(1);
  EXPECT_TRUE(label->isHidden());
  auto disp = ole_.query<IDispatch>();
  ASSERT_TRUE(disp);
  // IDispatch takes its arguments in reverse order, so args[1] is the method's first parameter,
  // the number, and args[0] the second, the text. A null BSTR counts as an empty string.
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[1].vt = VT_I4;
  args[1].lVal = 0;
  args[0].vt = VT_BSTR;
  args[0].bstrVal = nullptr;
  DISPPARAMS params{args, nullptr, 2, 0};
  EXPECT_EQ(disp->Invoke(0x73, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  settle();
  EXPECT_EQ(trends->currentIndex(), 1);  // Refresh keeps the list
  EXPECT_TRUE(label->isHidden());

  // Another machine by ChangeMachineId: its one file is missing on the host.
  VARIANT id;
  VariantInit(&id);
  id.vt = VT_I4;
  id.lVal = 8;
  DISPPARAMS one{&id, nullptr, 1, 0};
  EXPECT_EQ(disp->Invoke(0x6F, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), S_OK);
  settle();
  EXPECT_EQ(texts(trends), QStringList{"2024.05.17  07:00"});
  EXPECT_EQ(codes(), (std::vector<DWORD>{AC24P_E_NO_DATA, AC24P_E_FETCH}));
  EXPECT_FALSE(label->isHidden());

  // Back to machine 7: the selected date is found again in its list. Closing writes the settings
  // into the user storage.
  ctl_->SetMachineId(7);
  settle();
  EXPECT_EQ(trends->currentText(), QStringLiteral("2024.05.17  07:00"));
  // OLECLOSE_NOSAVE concerns the container's document. The user settings are written on closing
  // all the same, and the storage can be read afterwards because the fixture holds its own
  // reference.
  ASSERT_EQ(ole_->Close(OLECLOSE_NOSAVE), S_OK);
  AC24MUserSettings saved;
  ASSERT_EQ(loadSettings(storage_.get(), saved), S_OK);
  EXPECT_EQ(saved.m_SavedTrendId, u"2024.05.17  07:00");
  EXPECT_TRUE(saved.m_SavedFamilyId.has_value());
}

// The shown set of trends is kept when the same family is shown again, by its GUID or by the
// same header ids (another hour of the same machine).
TEST_F(ArchiveControl, TheShownTrendsAreKeptForTheSameFamily) {
  ctl_->Initialize(0, storage_.get());
  const qx::Bstr source(u(source_.string()).c_str());
  ctl_->SetDataSource(source.get());
  ctl_->SetMachineId(7);
  settle();
  auto* panel = static_cast<CAC24VFormPanel*>(host_->findChild<QWidget*>(QStringLiteral("AC24View")));
  ASSERT_TRUE(panel);
  auto chart = panel->chart<ITrendsFamily>();
  ASSERT_TRUE(chart);
  // Asks the chart itself how many trends it shows. The family has two, so a fall back to 2 after
  // one is hidden would mean that the selection had been reset.
  auto shown = [&] {
    qx::ComPtr<IUnknown> ids;
    EXPECT_EQ(chart->getShowingTrends(ids.put()), S_OK);
    auto a = ids.query<ITagID_Array>();
    return a ? a->GetCount() : 0u;
  };
  EXPECT_EQ(shown(), 2u);
  ASSERT_EQ(chart->showTrend(1, VARIANT_FALSE), S_OK);
  EXPECT_EQ(shown(), 1u);
  emit panel->cbxFamilies->activated(0);  // the same family again
  EXPECT_EQ(shown(), 1u);
  panel->cbxTrends->setCurrentIndex(1);
  // 09:00 was chosen on opening and this is 07:00, so a new file is fetched and a new family
  // built. The chart must still show one trend only, not both.
  emit panel->cbxTrends->activated(1);  // another hour: the same header ids
  EXPECT_TRUE(panel->chartShown());
  EXPECT_EQ(shown(), 1u);
  EXPECT_TRUE(codes().empty());
}

// The trend and the family chosen at the last close are chosen again when the control opens
// (settings first, then the machine, as the daily trends page does).
TEST_F(ArchiveControl, TheSavedChoicesAreShownAtTheNextOpening) {
  AC24MUserSettings s;
  s.m_SavedTrendId = u"2024.05.17  07:00";  // not the newest file
  const GUID first{0x10, 0, 0, {}}, second{0x20, 0, 0, {}};
  AC24CustomModelFamilies& model = s.m_ModelsFamilies[3];
  model.m_Id = 3;
  // Both families use only tag 1, which every fixture file has, so they can be built. Stored under
  // model 3, they take the place of the file's own family "Both" in the list.
  for (const auto& [g, name] : {std::pair{first, u"One"}, std::pair{second, u"Two"}}) {
    AC24MFamilyInfo f;
    f.m_FamilyId = g;
    f.m_FamilyName = name;
    f.m_FamilyTags = {1};
    model.m_FamiliesInfos[g] = f;
  }
  s.m_SavedFamilyId = second;  // not the first family
  ASSERT_EQ(saveSettings(storage_.get(), s), S_OK);

  ctl_->Initialize(0, storage_.get());
  const qx::Bstr source(u(source_.string()).c_str());
  ctl_->SetDataSource(source.get());
  ctl_->SetMachineId(7);
  settle();
  auto* trends = child<QComboBox>("cbxTrends");
  auto* families = child<QComboBox>("cbxFamilies");
  ASSERT_TRUE(trends && families);
  // Both saved choices differ from what a fresh opening would pick, the file of 09:00 and family
  // "One". A control that ignored the settings would therefore fail here.
  EXPECT_EQ(trends->currentText(), QStringLiteral("2024.05.17  07:00"));
  EXPECT_EQ(texts(families), (QStringList{"One", "Two"}));
  EXPECT_EQ(families->currentText(), QStringLiteral("Two"));
  EXPECT_TRUE(child<QLabel>("lblNoData")->isHidden());
  EXPECT_TRUE(codes().empty());

  // Closing keeps them for the next opening.
  ASSERT_EQ(ole_->Close(OLECLOSE_NOSAVE), S_OK);
  AC24MUserSettings saved;
  ASSERT_EQ(loadSettings(storage_.get(), saved), S_OK);
  EXPECT_TRUE(saved == s);
}

// SetMachineId reloads the data side's list, so the panel lists again also for the machine it
// shows: after another data source its files, not the old list whose items named the new list's
// files by their numbers.
TEST_F(ArchiveControl, TheSameMachineOfAnotherDataSourceIsListedAgain) {
  // Lies below the host's root, as the host serves nothing outside it. The file is a copy of
  // h07.zip under another name, so the family "Both" is expected again and only the date tells the
  // two sources apart.
  const std::filesystem::path other = root_ / "shop2";
  std::filesystem::create_directories(other);
  std::filesystem::copy_file(source_ / "h07.zip", other / "june.zip",
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(other / "CurveArchive.xml", std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"utf-8\"?><CurveArchive><Trends><Trend><Machine>7</Machine>"
         "<Date>20240601</Date><Hour>05</Hour><TrendObjectName>june.zip</TrendObjectName></Trend></Trends>"
         "</CurveArchive>";
  ctl_->Initialize(0, storage_.get());
  const qx::Bstr first(u(source_.string()).c_str()), second(u(other.string()).c_str());
  ctl_->SetDataSource(first.get());
  ctl_->SetMachineId(7);
  settle();
  auto* trends = child<QComboBox>("cbxTrends");
  ASSERT_TRUE(trends);
  EXPECT_EQ(trends->count(), 7);
  ctl_->SetDataSource(second.get());
  // The machine number has not changed, yet this call must load and show the list again. The saved
  // 09:00 is not in the new list, so the choice falls on its first item.
  ctl_->SetMachineId(7);
  settle();
  EXPECT_EQ(texts(trends), QStringList{"2024.06.01  05:00"});
  EXPECT_EQ(texts(child<QComboBox>("cbxFamilies")), QStringList{"Both"});
  EXPECT_TRUE(child<QLabel>("lblNoData")->isHidden());
  EXPECT_TRUE(codes().empty());
}

TEST_F(ArchiveControl, AHostThatIsDownLeavesThePanelUsable) {
  const uint16_t port = archivePort();
  {
    qx::testing::ArchiveStandIn gone({root_});
    archivePort() = gone.port();
  }
  // Without a storage there are no saved settings to read, and the control has to start with the
  // defaults.
  ctl_->Initialize(0, nullptr);
  ctl_->SetMachineId(7);
  settle();
  // Put back only after settle(), so that both the load and the delayed refresh of the panel have
  // met the closed port.
  archivePort() = port;
  EXPECT_EQ(codes(), (std::vector<DWORD>{AC24P_E_NO_SCHEME, AC24P_E_NO_LIST}));
  EXPECT_EQ(child<QComboBox>("cbxTrends")->count(), 0);
  EXPECT_FALSE(child<QLabel>("lblNoData")->isHidden());
  // The host is back: the Refresh button lists again.
  const qx::Bstr source(u(source_.string()).c_str());
  ctl_->SetDataSource(source.get());
  // The button reloads the list for the machine set earlier, so no second SetMachineId is needed
  // after the failure.
  child<QToolButton>("btnRefresh")->click();
  settle();
  EXPECT_EQ(child<QComboBox>("cbxTrends")->count(), 7);
  EXPECT_TRUE(child<QLabel>("lblNoData")->isHidden());
}

}  // namespace
}  // namespace ac24::test
