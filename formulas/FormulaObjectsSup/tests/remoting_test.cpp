// The library's proxies and stubs in a process that never loaded it: a workstation whose container
// is served by another process reaches the formula data access and the selector tree of a model
// only as proxies, so the first call naming one of the two interfaces must find the library through
// its registration by interface, and then read the formulas and the tree that come back by value.
// Runs in a process of its own (the libraries must not be loaded already).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FormulaObjectDO/formulaedit.h"
#include "FormulaObjectsSup/formulaobjectssup.h"
#include "StoreObjectPickerDO/selectortree.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/marshal.h"
#include "qx/remote.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace {

class FormulasAccess final : public qx::ComObject<FormulasAccess, IMonitoringFormulasDAO, IMonitoringFormulasTreeDAO> {
 public:
  HRESULT LoadFormulas(REFIID, void**) override { return ++loads, S_FALSE; }
  HRESULT SaveFormulas(IUnknown* params) override { return ++saves, params ? E_UNEXPECTED : S_FALSE; }
  HRESULT GetSelectorTree(REFIID, void**) override { return ++trees, E_NOTIMPL; }
  int loads = 0, saves = 0, trees = 0;
};

TEST(FormulaDataAccessRemoting, AProcessWithoutTheLibraryLoadsItForACallNamingEitherInterface) {
  const std::string lib = std::filesystem::canonical(qx::test::componentPath("FormulaObjectsSup")).string();
  // Registered by the registration program, as an installation does: this process loads nothing.
  ASSERT_TRUE(qx::test::registerComponents({"ZeltValueObjects", "FormulaObjectDO", "StoreObjectPickerDO"}));
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  ASSERT_FALSE(qx::isValueObjectClass(CLSID_CFormulaObject_EditParam_Impl));
  const std::u16string cls = qx::guidToString(IID_IMonitoringFormulasTreeDAO);
  EXPECT_EQ(qx::toUtf8(qx::test::readClassesString(u"CLSID\\" + cls + u"\\InprocServer32")), lib);
  for (const IID* iid : {&IID_IMonitoringFormulasTreeDAO, &IID_IMonitoringFormulasDAO})
    EXPECT_EQ(qx::test::readClassesString(u"Interface\\" + qx::guidToString(*iid) + u"\\ProxyStubClsid32"), cls);

  auto access = qx::makeObject<FormulasAccess>();
  IUnknown* object = static_cast<IMonitoringFormulasDAO*>(access.get());
  qx::remote::WireWriter iid;
  iid.guid(IID_IUnknown);
  const qx::remote::WireWriter none = [] {
    qx::remote::WireWriter w;
    w.u32(0);  // a null interface pointer
    return w;
  }();
  struct Call {
    const IID* iid;
    uint16_t slot;
    const qx::remote::WireWriter* args;
    HRESULT answer;
  } calls[] = {{&IID_IMonitoringFormulasDAO, 0, &iid, S_FALSE},
               {&IID_IMonitoringFormulasDAO, 1, &none, S_FALSE},
               {&IID_IMonitoringFormulasTreeDAO, 0, &iid, E_NOTIMPL}};
  for (const Call& c : calls) {
    SCOPED_TRACE(::testing::Message() << qx::toUtf8(qx::guidToString(*c.iid)) << " slot " << c.slot);
    qx::remote::WireWriter out;
    EXPECT_EQ(qx::remote::dispatchCall(object, *c.iid, c.slot, c.args->data().data(), c.args->data().size(), out), c.answer);
  }
  EXPECT_EQ(access->loads, 1);
  EXPECT_EQ(access->saves, 1);
  EXPECT_EQ(access->trees, 1);
  // The replies' formulas and selector tree nodes can be read now.
  EXPECT_TRUE(qx::isValueObjectClass(CLSID_CFormulaObject_EditParam_Impl));
  EXPECT_TRUE(qx::isValueObjectClass(CLSID_CSelectorTreeNode_Impl));
}

}  // namespace
