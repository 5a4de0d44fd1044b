// The component library: registration of the eight classes into a fresh installation, creation
// by CLSID from the registered library, its classes on the value-object list once it is loaded,
// and unregistration.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "qx/com.h"
#include "qx/text.h"

namespace fodo::test {
namespace {

using qx::test::hasClassesKey;
using qx::test::readClassesString;

std::u16string clsidKey(REFCLSID c) { return u"CLSID\\" + qx::guidToString(c); }

TEST(FormulaObjectDOServer, RegistersEightClassesCreatesByClsidAndUnregisters) {
  ASSERT_TRUE(qx::test::registerComponents({"qxdatcls", "ZeltValueObjects"}));
  const std::string lib = qx::test::componentPath("FormulaObjectDO").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);

  const auto table = classTable();
  ASSERT_EQ(table.size(), 8u);
  for (const tagFactoryData& e : table) {
    const std::u16string k = clsidKey(*e.pClsid);
    SCOPED_TRACE(qx::toUtf8(e.pszDescription));
    EXPECT_EQ(readClassesString(k), e.pszDescription);  // the class name
    EXPECT_EQ(qx::toUtf8(readClassesString(k + u"\\InprocServer32")), std::filesystem::canonical(lib).string());
    EXPECT_EQ(readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_FALSE(hasClassesKey(k + u"\\ProgID"));
    EXPECT_FALSE(hasClassesKey(k + u"\\VersionIndependentProgID"));
    EXPECT_FALSE(hasClassesKey(k + u"\\DefaultIcon"));
    qx::ComPtr<IUnknown> obj;
    EXPECT_EQ(CoCreateInstance(*e.pClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void()), S_OK);
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(obj ? obj->QueryInterface(IID_IMarshal, m.put_void()) : E_FAIL, S_OK);
  }
  EXPECT_EQ(std::u16string(table[0].pszDescription), u"CFormulaObject_Settings_DO_Impl");
  // The loaded library listed its classes and the reader of its settings' packets: a settings
  // object of it travels by value.
  for (const tagFactoryData& e : table) EXPECT_TRUE(qx::isValueObjectClass(*e.pClsid));
  EXPECT_TRUE(qx::isValueObjectClass(CLSID_DefaultObjectMarshaler));
  {
    qx::ComPtr<IFormulaObject_Settings> s;
    ASSERT_EQ(CoCreateInstance(CLSID_CFormulaObject_Settings_DO_Impl, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFormulaObject_Settings, s.put_void()),
              S_OK);
    ASSERT_EQ(s->SetFormula(u"x*2"), S_OK);
    qx::ComPtr<IStream> stm = marshalled(s.get());
    qx::ComPtr<IFormulaObject_Settings> copy;
    ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IFormulaObject_Settings, copy.put_void()), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(copy->GetFormula())), u"x*2");
  }

  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  for (const tagFactoryData& e : table) EXPECT_FALSE(hasClassesKey(clsidKey(*e.pClsid)));
  EXPECT_TRUE(hasClassesKey(u"CLSID"));
}

}  // namespace
}  // namespace fodo::test
