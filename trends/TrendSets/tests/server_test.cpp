// The in-process server: registration into a fresh installation through qxregsvr, creation by
// CLSID and ProgID from the registered library, unregistration.
#include <filesystem>

#include "fixture.h"
#include "qx/testing.h"
#include "trendsets.h"

namespace ts::test {
namespace {

using qx::test::hasClassesKey;
using qx::test::readClassesString;

// Takes the library through its whole life in one test, since each stage needs the registry state
// left by the one before.
TEST(TrendSetsServer, RegistersCreatesByProgIdAndUnregisters) {
  const std::string lib = qx::test::componentPath("TrendSets").string();
  // ASSERT rather than EXPECT: without registration each later check would fail too.
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  const std::u16string appId = qx::guidToString(APPID_TrendSets);
  const std::u16string libId = u"{FFF00EDF-F8A7-4618-9AD4-BFE488B6D5F1}";
  for (const qx::ServerClass& c : serverClasses()) {
    // Cuts the 10 characters of "TrendSets." off, so "TrendSets.Trend" becomes "Trend".
    const std::u16string name = std::u16string(c.versionIndependentProgId).substr(10);
    SCOPED_TRACE(qx::toUtf8(name));
    const std::u16string clsid = qx::guidToString(*c.clsid);
    const std::u16string k = u"CLSID\\" + clsid;
    const std::u16string progId = u"TrendSets." + name;
    EXPECT_EQ(readClassesString(k), name + u" Class");
    EXPECT_EQ(readClassesString(k + u"\\ProgID"), progId + u".1");
    EXPECT_EQ(readClassesString(k + u"\\VersionIndependentProgID"), progId);
    EXPECT_TRUE(hasClassesKey(k + u"\\Programmable"));
    // The registry holds the resolved path, so the library path is made canonical before
    // comparing.
    EXPECT_EQ(qx::toUtf8(readClassesString(k + u"\\InprocServer32")), std::filesystem::canonical(lib).string());
    EXPECT_EQ(readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(readClassesString(k, u"AppID"), appId);
    EXPECT_EQ(readClassesString(k + u"\\TypeLib"), libId);
    EXPECT_EQ(readClassesString(progId + u".1\\CLSID"), clsid);
    // The version-independent name points to the versioned one, which in turn leads to the CLSID.
    EXPECT_EQ(readClassesString(progId + u"\\CurVer"), progId + u".1");
  }
  EXPECT_EQ(readClassesString(u"TypeLib\\" + libId + u"\\2.0"), u"TrendSetsLib");
  EXPECT_EQ(readClassesString(u"AppID\\TrendSets.DLL", u"AppID"), appId);

  // Created by ProgID from the registered library, then copied there.
  {
    CLSID c{};
    ASSERT_EQ(CLSIDFromProgID(u"TrendSets.Data3_Array", &c), S_OK);
    EXPECT_EQ(c, CLSID_Data3_Array);
    qx::ComPtr<IData3_Array> a;
    // The class comes from the registry lookup above, so this goes through the registered server.
    ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_SERVER, IID_IData3_Array, a.put_void()), S_OK);
    tData3 s{7, 1};
    a->add(&s);
    // The copy is made by marshalling, which must work for a class of the registered library too.
    auto copy = roundTrip<IData3_Array>(a.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->first()->fData, 7);
  }

  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  // Neither the classes nor either form of their ProgIDs may remain.
  for (const qx::ServerClass& c : serverClasses()) {
    EXPECT_FALSE(hasClassesKey(u"CLSID\\" + qx::guidToString(*c.clsid)));
    EXPECT_FALSE(hasClassesKey(c.progId));
    EXPECT_FALSE(hasClassesKey(c.versionIndependentProgId));
  }
  EXPECT_FALSE(hasClassesKey(u"AppID\\" + appId));
  EXPECT_FALSE(hasClassesKey(u"TypeLib\\" + libId));
  // The shared root key belongs to all servers and must outlive the removal of this one.
  EXPECT_TRUE(hasClassesKey(u"CLSID"));
}

// Each class of the server must be on the list of value-object classes.
TEST(TrendSetsServer, FifteenValueObjectClasses) {
  // Fills the list first; the loop below looks the classes up in it.
  registerValueObjectClasses();
  EXPECT_EQ(serverClasses().size(), 15u);
  for (const qx::ServerClass& c : serverClasses()) EXPECT_TRUE(qx::isValueObjectClass(*c.clsid));
}

}  // namespace
}  // namespace ts::test
