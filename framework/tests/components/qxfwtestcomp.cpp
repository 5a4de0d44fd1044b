// A component library built on the framework: three classes in one class table.
#include "qxfwtestcomp.h"

#include "qxframework.h"

namespace {

// Gives the framework's factories a small component library to serve. One template makes the
// classes, which differ in the number Kind returns, and the table binds each to a CLSID and its
// registration data. LiveObjects hands out the module's object counter, so a client can watch
// objects come and go.
template <LONG kKind>
class TTestObject : public TUnknownT<TUnknown, IFwTestObject> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IFwTestObject) return ReturnInterface(static_cast<IFwTestObject*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT Kind(LONG* kind) override {
    if (!kind) return E_POINTER;
    *kind = kKind;
    return S_OK;
  }
  HRESULT LiveObjects(LONG* count) override {
    if (!count) return E_POINTER;
    *count = qx::fw::ModuleObjectCount();
    return S_OK;
  }
};

const CATID* const kViewerCategories[] = {&CATID_FwTestEditPages, &CATID_FwTestViewers, nullptr};
const GUID* const kServed[] = {&CLSID_FwTestObjectA, &CLSID_FwTestObjectB, &CLSID_FwTestObjectC, nullptr};

// The second flag is noAggregation. Only the plain class sets it, so its factory refuses any outer
// object; the other two accept one that asks for IID_IUnknown.
const tagFactoryData kClassTable[] = {
    {&CLSID_FwTestPlain, &CreateFrameworkObject<TTestObject<1>>, u"Framework test plain", u"shell32,167", u"Both",
     {0, 1}, u"QxFwTest.Plain.1", u"QxFwTest.Plain", nullptr, 0, u"Other.dll", nullptr, 0, 0},
    {&CLSID_FwTestAggregatable, &CreateFrameworkObject<TTestObject<2>>, u"Framework test aggregatable",
     u",ICON_TREE", u"Both", {0, 0}, nullptr, nullptr, nullptr, 3673, nullptr, nullptr, 0, 0},
    {&CLSID_FwTestViewer, &CreateFrameworkObject<TTestObject<3>>, u"Framework test viewer", nullptr, u"Both", {0, 0},
     u"QxFwTest.Viewer.1", nullptr, kViewerCategories, 3674, u"ZeltRsrc.dll", kServed, 2, 5000},
};

}  // namespace

QX_FRAMEWORK_CLASS_TABLE(kClassTable)
