// The class library: what registration writes for its two rows, its entry points over repeated
// loads, and the monitoring formulas node made without an archive.
#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FormulaObjects/formulaclasses.h"
#include "qx/com.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxclass_testing.h"

namespace fotest {
namespace {

const std::vector<std::string> kLibraries = {"FormulaObjectDO", "FormulaObjectDbObj", "FormulaObjectsClass"};

// Registers the libraries first, then reads each class's keys back from the registry and compares
// them with the table. The two rows differ in description, icon, second category and name id; the
// other expected values are shared.
TEST(FormulaObjectsClassTable, RegistrationWritesBothRows) {
  qxclass_test::registerLibraries(kLibraries);
  const struct {
    const char* clsid;
    const char16_t* description;
    const char16_t* icon;
    const char* category;
    DWORD nameId;
  } rows[] = {
      {"{4052D356-94EE-437B-BCCE-504A58A2DFAA}", u"Monitoring Formulas", u",ICON_MONITORING_FORMULAS",
       "{FFD429F0-4A40-11D3-AD20-004095E1FB18}", 3890},
      {"{45A2B12C-CCE0-4F97-B0B1-311557F23588}", u"Calculated Param", u",ICON_CALCULATED_PARAM",
       "{1ECD59E0-4A41-11D3-AD20-004095E1FB18}", 3891},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.clsid);
    const std::u16string k = u"CLSID\\" + qx::toUtf16(r.clsid);
    EXPECT_EQ(qx::test::readClassesString(k), r.description);
    EXPECT_EQ(qx::test::readClassesDword(k, u"LocaleNameId"), r.nameId);
    EXPECT_EQ(qx::test::readClassesString(k, u"LocaleNameDll"), u"<missing>");
    EXPECT_EQ(qx::test::readClassesString(k + u"\\DefaultIcon"), r.icon);
    EXPECT_EQ(qx::test::readClassesString(k + u"\\InProcServer32", u"ThreadingModel"), u"Free");
    // Both classes carry the first category and add one of their own. The subkeys are compared as
    // an ordered list, so the expected names are sorted too.
    std::vector<std::string> cats{"{10D23840-48D6-11D3-AD1E-004095E1FB18}", r.category};
    std::sort(cats.begin(), cats.end());
    EXPECT_EQ(qx::test::classesSubkeys(k + u"\\Implemented Categories"), cats);
    EXPECT_EQ(qx::test::classesSubkeys(k + u"\\DefaultViewer"),
              std::vector<std::string>{"{C6EB89FC-D53C-4BCB-A86F-9DF8C0261D56}"});
  }
}

// The second pass repeats the whole sequence after dlclose, so the entry points must work again
// after an earlier load was closed.
TEST(FormulaObjectsClassTable, TheLibraryLoadsAndUnloadsTwice) {
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    void* lib = dlopen(qx::test::componentPath("FormulaObjectsClass").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << dlerror();
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    using CanUnload = HRESULT (*)();
    auto get = reinterpret_cast<GetClassObject>(dlsym(lib, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<CanUnload>(dlsym(lib, "DllCanUnloadNow"));
    ASSERT_TRUE(get && canUnload);
    // A non-null start value makes the null check below meaningful: the entry point itself has to
    // clear the pointer when it refuses a class.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(get(GUID_NULL, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    for (const GUID* id : {&CLSID_MonitoringFormulas, &CLSID_CalculatedParam}) {
      // Declared inside the loop so that each factory is released before DllCanUnloadNow is asked;
      // a reference still held could make it answer that the library is in use.
      qx::ComPtr<IUnknown> f;
      EXPECT_EQ(get(*id, IID_IUnknown, f.put_void()), S_OK);
    }
    EXPECT_EQ(canUnload(), S_OK);
    EXPECT_EQ(dlclose(lib), 0);
  }
}

// Runs in a container without the archive fixture. The libraries are named in the constructor,
// which googletest runs before SetUp.
class FormulaObjectsClassObjects : public qxclass_test::ContainerTest {
 protected:
  FormulaObjectsClassObjects() { extraLibraries_ = kLibraries; }
};

TEST_F(FormulaObjectsClassObjects, AMonitoringFormulasNodeWithoutArchiveAndNoParameterWithoutOne) {
  OBJID id = INVALID_OBJID;
  const OBJID r = root();
  // Without an archive the node keeps no database objects and opens all the same.
  EXPECT_EQ(c_->CreateObject(&r, u"Formulas", &CLSID_MonitoringFormulas, INVALID_GUID, &id), S_OK);
  // A parameter takes its parent record from the nearest monitoring formulas node.
  const OBJID machine = add(r, u"Pump", CLSID_MachineNode);
  // The Formulas node made above is a sibling of this machine, not an ancestor, so the parameter
  // finds no parent record on its way up and creation has to fail.
  EXPECT_TRUE(FAILED(c_->CreateObject(&machine, u"Loose", &CLSID_CalculatedParam, INVALID_GUID, &id)));
}

}  // namespace
}  // namespace fotest
