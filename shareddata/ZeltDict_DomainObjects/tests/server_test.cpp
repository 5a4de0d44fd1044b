// The in-process server: registration into a fresh installation through qxregsvr, creation by
// ProgID from the registered libraries, unregistration.
#include <filesystem>

#include "core/server.h"
#include "fixture.h"
#include "qx/testing.h"

namespace zdo::test {
namespace {

using qx::test::hasClassesKey;
using qx::test::readClassesString;

// Path below the classes root, in the form the registry helpers expect.
std::u16string clsidKey(REFCLSID c) { return u"CLSID\\" + qx::guidToString(c); }

// The steps depend on their order: both libraries are registered before any object is created, and
// the objects are released before the dictionary library is unregistered. Only that library is
// removed at the end; the value object library stays registered.
TEST(DictionaryServer, RegistersCreatesByProgIdAndUnregisters) {
  const std::string values = qx::test::componentPath("ZeltValueObjects").string();
  const std::string lib = qx::test::componentPath("ZeltDict_DomainObjects").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", values}), 0);
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);

  // One class stands for the full key layout; the loop further down checks just the ProgID for the
  // others.
  const std::u16string k = clsidKey(CLSID_EN_SIGNAL_TYPE);
  EXPECT_EQ(readClassesString(k), u"EN_SIGNAL_TYPE Class");
  EXPECT_EQ(readClassesString(k + u"\\ProgID"), u"ZeltDict_DomainObjects.EN_SIGNAL_TYPE.1");
  EXPECT_EQ(readClassesString(k + u"\\VersionIndependentProgID"), u"ZeltDict_DomainObjects.EN_SIGNAL_TYPE");
  EXPECT_TRUE(hasClassesKey(k + u"\\Programmable"));
  // The stored path must be absolute with links resolved, hence the comparison with the canonical
  // form and not with the string given to the registration tool.
  EXPECT_EQ(qx::toUtf8(readClassesString(k + u"\\InprocServer32")), std::filesystem::canonical(lib).string());
  EXPECT_EQ(readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(readClassesString(k, u"AppID"), u"{7C9622FE-042B-4826-9352-C67193447764}");
  EXPECT_EQ(readClassesString(k + u"\\TypeLib"), u"{4024A874-B4C3-4B68-A0AB-B0FBF4C71CDB}");
  EXPECT_EQ(readClassesString(u"ZeltDict_DomainObjects.Description\\CurVer"), u"ZeltDict_DomainObjects.Description.1");
  EXPECT_EQ(readClassesString(u"AppID\\{7C9622FE-042B-4826-9352-C67193447764}"), u"ZeltDict_DomainObjects");
  EXPECT_EQ(readClassesString(u"AppID\\ZeltDict_DomainObjects.DLL", u"AppID"),
            u"{7C9622FE-042B-4826-9352-C67193447764}");
  for (const qx::ServerClass& sc : serverClasses()) {
    SCOPED_TRACE(qx::toUtf8(sc.progId));
    EXPECT_EQ(readClassesString(clsidKey(*sc.clsid) + u"\\ProgID"), sc.progId);
  }

  // Created from the registered libraries: the nested defaults come from both of them.
  CLSID c{};
  ASSERT_EQ(CLSIDFromProgID(u"ZeltDict_DomainObjects.TechnicalState", &c), S_OK);
  EXPECT_EQ(c, CLSID_TechnicalState);
  {
    // The inner scope releases these objects before the library that implements them is
    // unregistered.
    qx::ComPtr<IZeltDict_TechnicalState> ts;
    ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_TechnicalState, ts.put_void()), S_OK);
    qx::ComPtr<IZeltDict_DataAttributes> attrs;
    ASSERT_EQ(ts->get_Attributes(attrs.put()), S_OK);
    qx::ComPtr<IEN_VALIDITY_DATA_TYPES> validity;
    ASSERT_EQ(attrs->get_Validity(validity.put()), S_OK);
    // The getters hand out the live nested objects, so this changes the state held by ts without
    // any put call. Undefined is 4294967295 as a ULONG, all 32 bits set, and must come through the
    // stream unchanged.
    ASSERT_EQ(validity->OLE_SetValue(static_cast<ULONG>(EN_VALIDITY_DATA_TYPE_Undefined)), S_OK);
    auto copy = roundTrip<IZeltDict_TechnicalState>(ts.get());
    ASSERT_TRUE(copy);
    // Points attrs and validity at the copy's objects; without both calls the check below would
    // read the original again.
    ASSERT_EQ(copy->get_Attributes(attrs.put()), S_OK);
    ASSERT_EQ(attrs->get_Validity(validity.put()), S_OK);
    ULONG v = 0;
    EXPECT_EQ(validity->OLE_GetValue(&v), S_OK);
    EXPECT_EQ(v, 4294967295u);
  }

  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  for (const qx::ServerClass& sc : serverClasses()) {
    EXPECT_FALSE(hasClassesKey(clsidKey(*sc.clsid)));
    EXPECT_FALSE(hasClassesKey(sc.progId));
    EXPECT_FALSE(hasClassesKey(sc.versionIndependentProgId));
  }
  // The parent keys are shared with other components, so unregistration may remove only the
  // entries below them.
  EXPECT_TRUE(hasClassesKey(u"CLSID"));
  EXPECT_TRUE(hasClassesKey(u"AppID"));
  EXPECT_FALSE(hasClassesKey(u"AppID\\{7C9622FE-042B-4826-9352-C67193447764}"));
  EXPECT_FALSE(hasClassesKey(u"TypeLib\\{4024A874-B4C3-4B68-A0AB-B0FBF4C71CDB}"));
}

TEST(DictionaryServer, TableHoldsEveryClassOnceAndListsThemAsValueObjects) {
  const auto classes = serverClasses();
  // A lower limit of 35, so classes can be added without touching this test.
  EXPECT_GE(classes.size(), 24u + 11u);
  for (size_t i = 0; i < classes.size(); ++i) {
    SCOPED_TRACE(qx::toUtf8(classes[i].progId));
    EXPECT_TRUE(qx::isValueObjectClass(*classes[i].clsid));
    EXPECT_EQ(std::u16string(classes[i].threadingModel), u"Both");
    // Starting at i + 1 compares each pair once. Two rows with the same CLSID would write to the
    // same registry key, and one would replace the other's entries.
    for (size_t j = i + 1; j < classes.size(); ++j) EXPECT_NE(*classes[i].clsid, *classes[j].clsid);
  }
}

// Every class of the table, whatever its group: created by CLSID, copied by value into an object
// of the same class whose packet is the same.
using EveryClass = Dictionary;
// The loop runs over the server table, so a class added there is covered without a new test.
TEST_F(EveryClass, IsCreatedAndCopiedByValue) {
  for (const qx::ServerClass& sc : serverClasses()) {
    SCOPED_TRACE(qx::toUtf8(sc.progId));
    qx::ComPtr<IUnknown> obj;
    // Every COM class offers IUnknown, so the loop needs no knowledge of the interface each class
    // implements.
    ASSERT_EQ(CoCreateInstance(*sc.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void()), S_OK);
    const Bytes payload = marshalPayload(obj.get(), *sc.clsid);
    auto copy = roundTrip<IUnknown>(obj.get());
    ASSERT_TRUE(copy);
    // Rules out that the same object came back, which would make the payload comparison below
    // meaningless.
    EXPECT_NE(copy.get(), obj.get());
    EXPECT_EQ(marshalPayload(copy.get(), *sc.clsid), payload);
  }
}

}  // namespace
}  // namespace zdo::test
