// The in-process server: registration into a fresh installation through qxregsvr, creation by
// ProgID from the registered libraries, unregistration.
#include <filesystem>

#include "fixture.h"
#include "qx/testing.h"
#include "wavescopedo.h"

namespace wsdo::test {
namespace {

using qx::test::hasClassesKey;
using qx::test::readClassesString;

TEST(WaveScopeDOServer, RegistersCreatesByProgIdAndUnregisters) {
  const std::string values = qx::test::componentPath("ZeltValueObjects").string();
  const std::string dictionary = qx::test::componentPath("ZeltDict_DomainObjects").string();
  const std::string lib = qx::test::componentPath("WaveScopeDO").string();
  // The two member libraries are registered along with the one under test, because the signal data
  // created below takes a FloatArray, and that class is served by ZeltValueObjects.
  ASSERT_EQ(qx::test::runRegsvr({"-s", values}), 0);
  ASSERT_EQ(qx::test::runRegsvr({"-s", dictionary}), 0);
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);

  const std::u16string appId = u"{1ABF1619-8983-427D-A1D3-0E3DAC9392A4}";
  const std::u16string libId = u"{32F43E93-D688-4F61-9C8C-75D9E9C7F057}";
  // One table drives both halves of the test: the keys expected after registration and the same
  // keys expected gone afterwards. The other names are derived from the short one, so Svo_Machine
  // gives the description "Svo_Machine Class", the ProgID "QX_WaveScopeDO.Svo_Machine" and its
  // versioned form ending in ".1".
  const struct {
    const char16_t* name;
    const char16_t* clsid;
  } classes[] = {{u"SgnView_SignalData", u"{D13EA9F8-67A5-4C28-97B7-13166B4153C4}"},
                 {u"Svo_Machine", u"{19281436-78D2-4F61-AC51-07A413DB0AC3}"},
                 {u"Svo_RunSpeed", u"{E2386955-BAEA-44FB-A510-9BE1D0FC6F34}"},
                 {u"Svo_RunSpeedProp", u"{4A584C3E-CC05-4577-A516-555FE05F0EA3}"}};
  for (const auto& c : classes) {
    SCOPED_TRACE(qx::toUtf8(c.name));
    const std::u16string k = u"CLSID\\" + std::u16string(c.clsid);
    const std::u16string description = std::u16string(c.name) + u" Class";
    const std::u16string progId = u"QX_WaveScopeDO." + std::u16string(c.name);
    EXPECT_EQ(readClassesString(k), description);
    EXPECT_EQ(readClassesString(k + u"\\ProgID"), progId + u".1");
    EXPECT_EQ(readClassesString(k + u"\\VersionIndependentProgID"), progId);
    EXPECT_TRUE(hasClassesKey(k + u"\\Programmable"));
    // The registered path is compared with the canonical one, so links or relative parts in the
    // component path make no difference.
    EXPECT_EQ(qx::toUtf8(readClassesString(k + u"\\InprocServer32")), std::filesystem::canonical(lib).string());
    EXPECT_EQ(readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(readClassesString(k, u"AppID"), appId);
    EXPECT_EQ(readClassesString(k + u"\\TypeLib"), libId);
    // Both forms of the ProgID lead straight to the CLSID, and CurVer leads from the form without
    // a version to the one with it.
    EXPECT_EQ(readClassesString(progId + u".1\\CLSID"), c.clsid);
    EXPECT_EQ(readClassesString(progId + u"\\CLSID"), c.clsid);
    EXPECT_EQ(readClassesString(progId + u"\\CurVer"), progId + u".1");
  }
  EXPECT_EQ(readClassesString(u"AppID\\" + appId), u"WaveScopeDO");
  EXPECT_EQ(readClassesString(u"AppID\\WaveScopeDO.DLL", u"AppID"), appId);
  EXPECT_EQ(readClassesString(u"TypeLib\\" + libId + u"\\1.0"), u"WaveScopeDO 1.0 Type Library");

  // Created by ProgID from the registered libraries (the members from theirs) and copied.
  CLSID c{};
  ASSERT_EQ(CLSIDFromProgID(u"QX_WaveScopeDO.SgnView_SignalData.1", &c), S_OK);
  EXPECT_EQ(c, CLSID_SgnView_SignalData);
  {
    // The inner scope releases every object before the library is unregistered below.
    qx::ComPtr<ISgnView_SignalData> sd;
    ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_SERVER, IID_ISgnView_SignalData, sd.put_void()), S_OK);
    qx::ComPtr<IOLEFloatArray> data;
    ASSERT_EQ(CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_SERVER, IID_IOLEFloatArray, data.put_void()), S_OK);
    // 1.25 has an exact binary form, so the copy can be compared with plain equality.
    ASSERT_EQ(data->OLE_Add(1.25f), S_OK);
    ASSERT_EQ(sd->putref_Data(data.get()), S_OK);
    qx::ComPtr<ISvo_Machine> m;
    // This lookup uses the ProgID without a version, the one above used the versioned form, so
    // both ways of naming a class are exercised.
    ASSERT_EQ(CLSIDFromProgID(u"QX_WaveScopeDO.Svo_Machine", &c), S_OK);
    ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_ALL, IID_ISvo_Machine, m.put_void()), S_OK);

    auto copy = roundTrip<ISgnView_SignalData>(sd.get());
    ASSERT_TRUE(copy);
    qx::ComPtr<IOLEFloatArray> d2;
    ASSERT_EQ(copy->get_Data(d2.put()), S_OK);
    FLOAT v = 0;
    EXPECT_EQ(d2->OLE_GetAt(0, &v), S_OK);
    EXPECT_EQ(v, 1.25f);
  }

  // Only the library under test is unregistered; the checks at the end rely on the other two
  // staying.
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  for (const auto& c : classes) {
    const std::u16string progId = u"QX_WaveScopeDO." + std::u16string(c.name);
    EXPECT_FALSE(hasClassesKey(u"CLSID\\" + std::u16string(c.clsid)));
    EXPECT_FALSE(hasClassesKey(progId));
    EXPECT_FALSE(hasClassesKey(progId + u".1"));
  }
  EXPECT_FALSE(hasClassesKey(u"AppID\\" + appId));
  EXPECT_FALSE(hasClassesKey(u"AppID\\WaveScopeDO.DLL"));
  EXPECT_FALSE(hasClassesKey(u"TypeLib\\" + libId));
  // The shared parent keys must survive: unregistering may remove the library's own entries but
  // not the branches that other components use.
  EXPECT_TRUE(hasClassesKey(u"CLSID"));
  EXPECT_TRUE(hasClassesKey(u"AppID"));
  // The member libraries stay registered.
  EXPECT_TRUE(hasClassesKey(u"ZeltValueObjects.FloatArray"));
}

TEST(WaveScopeDOServer, ClassesAreValueObjectsWithTheThreadingModelBoth) {
  // This test runs without the DataObjects fixture, so it has to put the classes on the
  // value-object list itself before asking about them.
  registerValueObjectClasses();
  for (const qx::ServerClass& c : serverClasses()) {
    SCOPED_TRACE(qx::toUtf8(c.progId));
    EXPECT_TRUE(qx::isValueObjectClass(*c.clsid));
    EXPECT_EQ(std::u16string(c.threadingModel), u"Both");
  }
}

}  // namespace
}  // namespace wsdo::test
