// The point's trend page over a fake container with the real trend data access objects and the
// real chart control, offscreen: the class table and its registration, binding, the family
// caption, loading with and without trends, the stored view in "TrendViewerCfg", the data-change
// mark, the go-to action's panel, and the point form's settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "ArvRegistry/ArvRegistry.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "fixture.h"
#include "qxdao/testing/refdata.h"
#include "qx/com.h"
#include "qx/datefmt.h"
#include "qx/registry.h"
#include "qx/storage.h"
#include "qx/fakes/shell.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxdatcls/templates_point.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfwui/viewerreport.h"
#include "trendviewer.h"
#include "trendcompare.h"
#include "CurveViewClass/CurveViewClass.h"
#include "qx/fakes/userprops.h"
#include "qx/fakes/objects.h"
#include "qxbasecf/classdll.h"
#include "trendsfamily.h"

namespace curveviewer_test {
namespace {

using curveviewer::TTrendPointForm;
using curveviewer::TTrendViewer;
using curveviewer::TTrendViewer_Point;

// Sample times are counted in ticks of which kSecond makes one second. Sample i of a test source
// lies at kT0 + i * kSecond with the value i, so a source of 20 samples spans 19 seconds and ends
// at the value 19.
constexpr uint64_t kT0 = 133000000000000000ull;
constexpr uint64_t kSecond = 10000000ull;

// Opens the current user's key through the registry object with the access asked for; the access
// mask is set before the open. Callers ask for KEY_READ to look at the stored view and KEY_WRITE
// to delete or replace it, and each call makes a new object, so no open key is shared between
// steps.
qx::ComPtr<IArvRegistry> WorkKey(DWORD access) {
  qx::ComPtr<IArvRegistry> key;
  EXPECT_EQ(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, key.put_void()),
            S_OK);
  // EXPECT_EQ records a failed creation but lets the function go on, so the null pointer has to be
  // returned here, before the calls below would use it.
  if (!key) return key;
  key->SetAccess(access);
  EXPECT_EQ(key->OpenCurrentUser(), S_OK);
  return key;
}

// Returns a copy of the stored chart view. An empty vector stands for both a missing value and a
// failed read, so a test that needs the value to exist has to assert that the result is not empty.
std::vector<BYTE> StoredView() {
  std::vector<BYTE> bytes;
  REGBINARY_tag v{};
  if (SUCCEEDED(WorkKey(KEY_READ)->GetBinary(curveviewer::kViewConfigValue, &v)) && v.pData) {
    bytes.assign(v.pData, v.pData + v.nSize);
    // The registry object hands over a buffer that the caller owns. The bytes are copied into the
    // vector first, and the buffer then goes back to the COM task allocator, which would otherwise
    // leak it on each read.
    CoTaskMemFree(v.pData);
  }
  return bytes;
}

// A page whose trends are the given sources (the bound object prepares the family).
class SourcesViewer final : public TTrendViewer {
 public:
  SourcesViewer() : TTrendViewer(nullptr, GUID_NULL, CLSID_MachineModelNode) {}
  // Filled by a test before Load. The list is read anew on each GetTrendsSource call and keeps its
  // order; an empty list gives an empty array and no error.
  std::vector<OBJID> sources;
  // Builds a fresh reference array from `sources`, with one reference object for each OBJID. The
  // local pointers drop their references on return, so the one taken by the last QueryInterface is
  // the caller's to release. A failed creation of the array is returned before anything is added.
  HRESULT GetTrendsSource(IUnknown** pp) override {
    qx::ComPtr<IZeltCommon_ObjectRefArray> a;
    HRESULT hr = CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IZeltCommon_ObjectRefArray, a.put_void());
    if (FAILED(hr)) return hr;
    for (const OBJID& id : sources) {
      qx::ComPtr<IUnknown> r;
      curvetest::Reference(id)->QueryInterface(IID_IUnknown, r.put_void());
      a->Add(r.get());
    }
    return a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pp));
  }
  // The point form, loaded as a page loads it.
  TTrendPointForm* Load() {
    // The form is entered as the trend form and as the page's form, and gets its pointer back to
    // the viewer, before LoadCommon runs, so the load finds both sides linked. The returned
    // pointer is for looking at only: the page keeps the form, and a test must not use it after
    // the page is unbound.
    auto* f = new TTrendPointForm(nullptr, m_pBoundContainer);
    m_pTrendForm = f;
    SetPageForm(f);
    f->m_pViewer = this;
    LoadCommon();
    return f;
  }
};

// The unit table of the preparation, and the frequency units the point trends source asks for.
class Units final : public qx::ComObject<Units, IQueryRefData> {
 public:
  // Two tables stand behind one reference data object, because the container has a single global
  // entry for CLSID_RefData while two kinds of question arrive there.
  qx::ComPtr<curvetest::AllUnits> all = qx::makeObject<curvetest::AllUnits>();
  qx::ComPtr<qx::dao::testing::FrequencyRefData> frequency = qx::makeObject<qx::dao::testing::FrequencyRefData>();
  // The filter alone tells the questions apart: without a filter the full unit table answers, with
  // one the frequency units do. All arguments, the requested interface included, are passed on
  // unchanged.
  HRESULT QueryRefData(DWORD language, DWORD mode, IUnknown* filter, REFGUID kind, void** ppv) override {
    return filter ? frequency->QueryRefData(language, mode, filter, kind, ppv)
                  : all->QueryRefData(language, mode, filter, kind, ppv);
  }
};

class TrendPage : public ::testing::Test, public curvetest::CurveFixture {
 protected:
  // Runs once for the suite, ahead of the first SetUp, because the fixtures create their objects
  // with CoCreateInstance and need the servers registered by then. The ASSERT wrapper makes a
  // failed registration stop here instead of surfacing later as creation errors.
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(curvetest::RegisterServers({"CurveView", "CurveViewDAO", "ArvRegistry", "CurveViewViewer"}));
  }
  void SetUp() override {
    // The unit table goes in before any page is made, since preparing the trends asks the
    // container for it.
    container->setGlobal(CLSID_RefData, qx::makeObject<Units>().get());
    // The stored view lives in the registry and outlasts a fixture, and TearDown does not remove
    // it. Deleting it here makes every test start as a first run; StoredViewAcrossPages relies on
    // this when it expects m_bViewStored to be false.
    WorkKey(KEY_WRITE)->DeleteValue(curveviewer::kViewConfigValue);
    // No box waits for a user: its text and details are joined with " | " and kept, and 1 is
    // returned as the answer. Tests can then count the boxes and search both parts of the message
    // at once.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o.text + u" | " + o.details);
      return 1;
    });
  }
  // The pages are unbound while the container and the message box hook still exist, because
  // unbinding saves the view and may report something. After that the references go, and the hook
  // is cleared last, since it captures this fixture.
  void TearDown() override {
    for (auto& p : pages) {
      qx::ComPtr<IEditObject> eo;
      if (SUCCEEDED(p->QueryInterface(IID_IEditObject, eo.put_void()))) eo->UnbindFromObject();
    }
    pages.clear();
    qx::ui::setMessageBoxAutoAnswer({});
  }
  // Takes over a newly created page. QueryInterface adds the reference that `pages` will hold
  // before NondelegatingRelease gives up the creator's own, so the count does not reach zero in
  // between. The raw pointer returned stays valid until TearDown clears `pages`.
  template <class V>
  V* keep(V* v) {
    qx::ComPtr<IUnknown> u;
    v->Init();
    v->NondelegatingQueryInterface(IID_IUnknown, u.put_void());
    v->NondelegatingRelease();
    pages.push_back(u);
    return v;
  }
  TTrendViewer_Point* pointPage() {
    // The page is made by the create function of table row 0, the way a class factory would make
    // it. The cast below depends on that row being the point page, which RowsOfThePages checks.
    const tagFactoryData& row = curveviewer::classTable()[0];
    TUnknown* object = nullptr;
    EXPECT_EQ(row.pfnCreate(nullptr, &object), S_OK);
    return keep(static_cast<TTrendViewer_Point*>(object));
  }
  SourcesViewer* sourcesPage() {
    auto* v = keep(new SourcesViewer);
    // The page is bound to the model at once, so that m_pBoundContainer is set when Load later
    // hands it to the form.
    EXPECT_EQ(v->BindToObject(container.get(), &model, 0), S_OK);
    return v;
  }
  // A parameter below the model with a sample a second, value i.
  OBJID parameter(const std::u16string& name, DWORD key, int samples, const CLSID& clsid = CLSID_RetentionParam,
                  const OBJID* parent = nullptr) {
    // A null parent puts the object directly under the model. The key becomes the object's tag,
    // and it is the number under which the trend is found in the chart later: a band made with key
    // 11 appears as tag 11 in TagIds.
    const OBJID id = container->add(parent ? *parent : model, name, clsid);
    container->setTag(id, key);
    qx::ComPtr<IZeltDict_ParamProp> props;
    EXPECT_EQ(CoCreateInstance(CLSID_ParamProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_ParamProp,
                               props.put_void()),
              S_OK);
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    EXPECT_EQ(CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES,
                               unit.put_void()),
              S_OK);
    // All parameters start with the same unit value, 300, so any number of them fits one chart.
    // Tests of too many units overwrite it afterwards with 300 + i.
    unit->OLE_SetValue(300);
    props->put_UnitType(unit.get());
    qx::ComPtr<IZeltDict_Description> description;
    // The visible name is written only when the property object has a description to hold it; a
    // missing one is no failure here.
    if (SUCCEEDED(props->get_Description(description.put())) && description)
      description->put_VisibleName(qx::Bstr(name.c_str()).get());
    auto source = qx::makeObject<curvetest::Source>();
    props->QueryInterface(IID_IUnknown, source->props.put_void());
    for (int i = 0; i < samples; ++i)
      source->samples.push_back({kT0 + static_cast<uint64_t>(i) * kSecond, static_cast<float>(i)});
    // The source becomes the live object behind the OBJID, so opening the parameter reaches these
    // samples. It is also appended to `sources`, and callers that adjust a parameter's unit or
    // wrap its source use sources.back() right after this call, before another parameter is made.
    container->setInstance(id, static_cast<IDataStorage*>(source.get()));
    sources.push_back(source);
    return id;
  }
  // A point with number, direction and code in its templates.
  OBJID point(const OBJID& parent, const std::u16string& name, LONG number, const char16_t* code) {
    // The name belongs to the container object, while number and code come from two templates
    // attached to its storage. The family caption needs all three: number 3, code "V" and name
    // "Bearing 1" give "3 V (Bearing 1)". A point made with object() alone has no templates and
    // yields "<error>".
    OBJID p = object(parent, name, CLSID_PointNode);
    qx::ComPtr<IPointTemplate> settings;
    qx::ComPtr<IPtLinkTemplate> link;
    EXPECT_EQ(CoCreateInstance(CLSID_PointTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IPointTemplate,
                               settings.put_void()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_PtLinkTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IPtLinkTemplate,
                               link.put_void()),
              S_OK);
    // The number is written straight into the template's data structure, and it has to be there
    // before the template is attached below.
    link->GetPtr()->point_number = number;
    settings->SetTextCode(code);
    storage(p)->setTemplate(IID_IPointTemplate, settings.get());
    storage(p)->setTemplate(IID_IPtLinkTemplate, link.get());
    return p;
  }

  // Owns every page made through keep(). TearDown unbinds each of them first and clears the list
  // after that.
  std::vector<qx::ComPtr<IUnknown>> pages;
  // The sources in the order of creation. The fixture keeps them so that tests can still change a
  // source's properties after it was handed to the container.
  std::vector<qx::ComPtr<curvetest::Source>> sources;
  std::vector<std::u16string> boxes;
};

// The order of the rows matters as well as their content: the fixtures pick the point, machine,
// parameter and calculated parameter pages by the indices 0 to 3, so a row inserted in front would
// hand them another class.
TEST(TrendViewerTable, RowsOfThePages) {
  const auto table = curveviewer::classTable();
  ASSERT_EQ(table.size(), 6u);
  const tagFactoryData& r = table[0];
  EXPECT_EQ(*r.pClsid, CLSID_TrendViewer_Point);
  EXPECT_EQ(std::u16string(r.pszDescription), u"TrendViewer_PointBandsGroup of Quorvex-Standard");
  EXPECT_EQ(std::u16string(r.pszIcon), u",ICON_TRENDS");
  EXPECT_EQ(std::u16string(r.pszThreadingModel), u"Both");
  EXPECT_EQ(r.pszProgId, nullptr);
  EXPECT_EQ(r.pszVIProgId, nullptr);
  EXPECT_EQ(r.dwLocaleNameId, 17180u);
  ASSERT_NE(r.ppCategories, nullptr);
  EXPECT_EQ(*r.ppCategories[0], CATID_ARV_Viewer);
  EXPECT_EQ(*r.ppCategories[1], CATID_EditObjectViewer);
  EXPECT_EQ(*r.ppCategories[2], CATID_MultiObjectViewer);
  EXPECT_EQ(r.ppCategories[3], nullptr);
  const GUID* served[] = {&CLSID_RetentionSpectrum, &CLSID_RetentionEnvSpectrum, &CLSID_CalcSpectrum,
                          &CLSID_RetentionBandsSet, &CLSID_CalcBandsSet};
  // Served classes form a list ended by a null pointer. The loop compares the five expected
  // entries, and the check after it proves that the list ends there, so an extra class would be
  // noticed.
  for (size_t i = 0; i < std::size(served); ++i) EXPECT_EQ(*r.ppServedClasses[i], *served[i]) << i;
  EXPECT_EQ(r.ppServedClasses[std::size(served)], nullptr);
  EXPECT_EQ(r.dwViewerGroupNumber, 2u);
  EXPECT_EQ(r.dwViewerPriority, 500u);

  const tagFactoryData& m = table[1];
  EXPECT_EQ(*m.pClsid, CLSID_TrendViewer_Machine);
  EXPECT_EQ(std::u16string(m.pszDescription), u"TrendViewer_MachineParam of Quorvex-Standard");
  EXPECT_EQ(std::u16string(m.pszIcon), u",ICON_TRENDS");
  EXPECT_EQ(m.pszProgId, nullptr);
  EXPECT_EQ(m.dwLocaleNameId, 17180u);
  // This compares the addresses of the arrays, not their entries: the machine page shares the very
  // category list of the point page, so the checks made on the first row cover this one too.
  EXPECT_EQ(m.ppCategories, r.ppCategories);
  EXPECT_EQ(*m.ppServedClasses[0], CLSID_MachineNode);
  EXPECT_EQ(m.ppServedClasses[1], nullptr);
  EXPECT_EQ(m.dwViewerGroupNumber, 2u);
  EXPECT_EQ(m.dwViewerPriority, 500u);

  const tagFactoryData& p = table[2];
  EXPECT_EQ(*p.pClsid, CLSID_TrendViewer_Param);
  EXPECT_EQ(std::u16string(p.pszDescription), u"PointParamGroupViewer");
  EXPECT_EQ(std::u16string(p.pszIcon), u",ICON_STG_PARAM");
  EXPECT_EQ(p.pszProgId, nullptr);
  EXPECT_EQ(p.dwLocaleNameId, 17181u);
  EXPECT_EQ(p.ppCategories, r.ppCategories);
  EXPECT_EQ(*p.ppServedClasses[0], CLSID_RetentionParam);
  EXPECT_EQ(p.ppServedClasses[1], nullptr);
  EXPECT_EQ(p.dwViewerGroupNumber, 2u);
  EXPECT_EQ(p.dwViewerPriority, 500u);

  const tagFactoryData& c = table[3];
  EXPECT_EQ(*c.pClsid, CLSID_TrendViewer_CalcParam);
  EXPECT_EQ(std::u16string(c.pszDescription), u"CalcParamGroupViewer");
  EXPECT_EQ(std::u16string(c.pszIcon), u",ICON_STG_PARAM");
  EXPECT_EQ(c.dwLocaleNameId, 17181u);
  EXPECT_EQ(c.ppCategories, r.ppCategories);
  EXPECT_EQ(*c.ppServedClasses[0], CLSID_CalculatedParam);
  EXPECT_EQ(c.ppServedClasses[1], nullptr);
  EXPECT_EQ(c.dwViewerGroupNumber, 2u);
  EXPECT_EQ(c.dwViewerPriority, 500u);
}

// The installed library offers the page for every served class.
TEST_F(TrendPage, RegisteredAsViewerOfTheServedClasses) {
  // The checks read the registry that SetUpTestSuite filled, not the table in memory, so they show
  // that registration carried the rows over.
  const std::u16string clsid = u"CLSID\\{1033EF03-11ED-4C22-AADD-0F18ED3B7104}";
  EXPECT_EQ(qx::test::readClassesString(clsid), u"TrendViewer_PointBandsGroup of Quorvex-Standard");
  EXPECT_EQ(qx::test::readClassesString(clsid + u"\\DefaultIcon"), u",ICON_TRENDS");
  // The table row has a null program id, and registration is expected to leave the key out
  // altogether, not to write an empty one.
  EXPECT_FALSE(qx::test::hasClassesKey(clsid + u"\\ProgID"));
  const struct {
    const char16_t* served;
    const char16_t* viewer;
    DWORD group, priority;
  } rows[] = {
      {u"{73E39EF1-A801-11D3-9FDD-008048D9EE54}", u"{1033EF03-11ED-4C22-AADD-0F18ED3B7104}", 2, 500},
      {u"{CD911591-B167-11D4-BFA5-008048B7577C}", u"{1033EF03-11ED-4C22-AADD-0F18ED3B7104}", 2, 500},
      {u"{7A94D403-BD30-11D3-B4F1-008048D9EE54}", u"{28EEB8E2-8C35-4596-BD94-F444E13D5A5C}", 2, 500},
      {u"{82275BE2-4321-11D3-AD14-004095E1FB18}", u"{D571DEF5-DFD0-4A8C-974D-A2BDA116E871}", 2, 500},
      {u"{82275BE1-4321-11D3-AD14-004095E1FB18}", u"{FFDFF741-D8E2-46E4-9926-87516195BAEB}", 1, 6000},
      {u"{D54E4161-9246-11D6-9CD7-00C0DF0B8584}", u"{C0D0690B-9A00-43D2-A618-3FC70E693D7D}", 2, 500},
  };
  // Group and priority are stored under the served class, in a DefaultViewer subkey named by the
  // viewer's class id. One viewer can therefore appear under several served classes, as the first
  // two rows show.
  for (const auto& row : rows) {
    const std::u16string key =
        u"CLSID\\" + std::u16string(row.served) + u"\\DefaultViewer\\" + std::u16string(row.viewer);
    EXPECT_EQ(qx::test::readClassesDword(key, u"ViewerGroupNumber"), row.group);
    EXPECT_EQ(qx::test::readClassesDword(key, u"ViewerPriority"), row.priority);
  }
}

// A point has no bands of its own to show when they sit in a set below it, so the page binds the
// first set and remembers the point as the object to display. BoundObjid and DisplayObjid then
// differ, and the second set has to be ignored.
TEST_F(TrendPage, BindingMovesAPointToItsFirstBandSet) {
  const OBJID machine = object(plants, u"M1", CLSID_MachineNode);
  const OBJID p = object(machine, u"P1", CLSID_PointNode);
  const OBJID set1 = object(p, u"Set 1", CLSID_CalcBandsSet);
  object(p, u"Set 2", CLSID_CalcBandsSet);
  const OBJID bare = object(machine, u"P2", CLSID_PointNode);
  const OBJID spectrum = object(p, u"Spectrum", CLSID_RetentionSpectrum);

  TTrendViewer_Point* v = pointPage();
  // Before any binding the page reports the point class; once it has moved to the band set it
  // reports the class of that set, so DataClass follows the bound object.
  EXPECT_EQ(v->DataClass(), CLSID_PointNode);
  ASSERT_EQ(v->BindToObject(container.get(), &p, 0), S_OK);
  EXPECT_EQ(v->BoundObjid(), set1);
  EXPECT_EQ(v->DisplayObjid(), p);
  EXPECT_TRUE(v->IsPoint());
  EXPECT_EQ(v->DataClass(), CLSID_CalcBandsSet);
  // The point again: compared with the band set, so redirected again to the same child.
  ASSERT_EQ(v->BindToObject(container.get(), &p, 0), S_OK);
  EXPECT_EQ(v->BoundObjid(), set1);
  // The band set itself: the same object, nothing changes.
  ASSERT_EQ(v->BindToObject(container.get(), &set1, 0), S_OK);
  // Had this bind been treated as a new one, the display object would have become the set. It is
  // still the point, which shows that binding the object already bound leaves the page as it was.
  EXPECT_EQ(v->DisplayObjid(), p);

  // Without a band set there is nothing to move to: the point itself stays bound and still counts
  // as a point. The spectrum below is bound directly, so bound and display object are the same and
  // IsPoint turns false.
  ASSERT_EQ(v->BindToObject(container.get(), &bare, 0), S_OK);
  EXPECT_EQ(v->BoundObjid(), bare);
  EXPECT_TRUE(v->IsPoint());
  ASSERT_EQ(v->BindToObject(container.get(), &spectrum, 0), S_OK);
  EXPECT_EQ(v->BoundObjid(), spectrum);
  EXPECT_EQ(v->DisplayObjid(), spectrum);
  EXPECT_FALSE(v->IsPoint());
}

// The calculated parameter's page binds with S_OK and does nothing.
TEST_F(TrendPage, CalculatedParameterPageDoesNothing) {
  // The invalid OBJID after a successful bind shows that the page does not even record the object,
  // and loading makes no form. Code that uses this page has to expect a null TrendForm.
  const OBJID machine = object(plants, u"M1", CLSID_MachineNode);
  const OBJID calc = object(machine, u"Calc", CLSID_CalculatedParam);
  TUnknown* object = nullptr;
  ASSERT_EQ(curveviewer::classTable()[3].pfnCreate(nullptr, &object), S_OK);
  auto* v = keep(static_cast<curveviewer::TTrendViewer_CalcParam*>(object));
  EXPECT_EQ(v->DataClass(), CLSID_MachineNode);
  EXPECT_EQ(v->BindToObject(container.get(), &calc, 0), S_OK);
  EXPECT_EQ(v->BoundObjid(), INVALID_OBJID);
  EXPECT_EQ(v->LoadData(), S_OK);
  EXPECT_EQ(v->TrendForm(), nullptr);
}

// The parameter page moves a point to its first parameter and shows that one parameter.
TEST_F(TrendPage, ParameterPageOfAPoint) {
  const OBJID machine = object(plants, u"M1", CLSID_MachineNode);
  const OBJID p = object(machine, u"P1", CLSID_PointNode);
  // Both parameters could be shown, and the one created first is expected. The second one is there
  // to prove that the page takes a single parameter and does not gather all of them.
  const OBJID first = object(p, u"RMS", CLSID_RetentionParam);
  object(p, u"Peak", CLSID_RetentionParam);
  const tagFactoryData& row = curveviewer::classTable()[2];
  TUnknown* object = nullptr;
  ASSERT_EQ(row.pfnCreate(nullptr, &object), S_OK);
  auto* v = keep(static_cast<curveviewer::TTrendViewer_Param*>(object));
  EXPECT_EQ(v->DataClass(), CLSID_RetentionParam);
  ASSERT_EQ(v->BindToObject(container.get(), &p, 0), S_OK);
  EXPECT_EQ(v->BoundObjid(), first);
  EXPECT_EQ(v->DisplayObjid(), p);
  qx::ComPtr<IUnknown> source;
  ASSERT_EQ(v->GetTrendsSource(source.put()), S_OK);
  const auto items = curvetest::ReadItems(source.get());
  // One item, and it is the parameter bound above: the source list is built from the bound object
  // and not from the displayed point, which would have given two.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].objid, first);
  // The parameter is already bound, so this call changes nothing and the point remains the display
  // object. The check would fail if the page took the parameter as a new target.
  ASSERT_EQ(v->BindToObject(container.get(), &first, 0), S_OK);
  EXPECT_EQ(v->DisplayObjid(), p);
}

TEST_F(TrendPage, FamilyCaption) {
  const OBJID machine = object(plants, u"M1", CLSID_MachineNode);
  const OBJID p = point(machine, u"Bearing 1", 3, u"V");
  // The channel is nested one level deeper, and its caption is built from both names: channel
  // number 4 and code "H" come first, then the parent "Pair", then the channel's own name in inner
  // parentheses.
  const OBJID multi = object(machine, u"Pair", CLSID_MultiChanelPointNode);
  const OBJID channel = point(multi, u"X", 4, u"H");
  const OBJID unread = object(machine, u"No templates", CLSID_PointNode);
  // The form needs a viewer to work with but is not loaded through it. It is a local object, while
  // the viewer belongs to `pages`.
  SourcesViewer* v = sourcesPage();
  TTrendPointForm form(nullptr, container.get());
  form.m_pViewer = v;
  EXPECT_EQ(form.BuildFamilyCaption(p), u"3 V (Bearing 1)");
  // Under a multi-channel point both parentheses are closed.
  EXPECT_EQ(form.BuildFamilyCaption(channel), u"4 H (Pair - (X))");
  // A machine is no point and `unread` is a point without templates. Both give the same error text
  // instead of a partly filled caption.
  EXPECT_EQ(form.BuildFamilyCaption(machine), u"<error>");
  EXPECT_EQ(form.BuildFamilyCaption(unread), u"<error>");
  // The form dies at the end of this test and the viewer only in TearDown. Cutting the link first
  // keeps the form's destructor from working on a page that it was never loaded into.
  form.m_pViewer = nullptr;
}

// A point without bands is a normal case and no failure: LoadData returns S_OK and the form
// exists, but no chart is made and the label carries the container's text for missing data.
TEST_F(TrendPage, PointWithoutTrendsShowsTheNoDataText) {
  const OBJID machine = object(plants, u"M1", CLSID_MachineNode);
  const OBJID p = point(machine, u"P1", 1, u"V");
  TTrendViewer_Point* v = pointPage();
  ASSERT_EQ(v->BindToObject(container.get(), &p, 0), S_OK);
  ASSERT_EQ(v->LoadData(), S_OK);
  ASSERT_NE(v->TrendForm(), nullptr);
  EXPECT_FALSE(v->TrendForm()->HasControl());
  EXPECT_EQ(v->TrendForm()->lblNoData->text(), NoDataIntervalText(container.get()));
  // A data change before the chart exists marks the page for a full reload on the next show.
  EXPECT_FALSE(v->ReloadPending());
  EXPECT_EQ(v->EvDataChanged(nullptr, 0, nullptr), S_OK);
  EXPECT_TRUE(v->ReloadPending());
  ASSERT_EQ(v->LoadData(), S_OK);
  // Loading does not clear the mark by itself. This load again ends without a chart, so the
  // pending full reload stays for a later show.
  EXPECT_TRUE(v->ReloadPending());
  EXPECT_FALSE(v->TrendForm()->HasControl());
}

// The point page shows the point's bands through the real point trends source.
TEST_F(TrendPage, PointPageShowsItsBands) {
  const OBJID machine = object(plants, u"M1", CLSID_MachineNode);
  const OBJID p = point(machine, u"P1", 1, u"V");
  // Both bands hang directly below the point, with no band set between, so the bind stays on the
  // point and the trends source collects them from there. Their keys differ because each key
  // becomes a tag of its own in the family.
  parameter(u"1x", 11, 20, CLSID_CalcBand, &p);
  parameter(u"2x", 12, 20, CLSID_CalcBand, &p);
  TTrendViewer_Point* v = pointPage();
  ASSERT_EQ(v->BindToObject(container.get(), &p, 0), S_OK);
  ASSERT_EQ(v->LoadData(), S_OK);
  ASSERT_NE(v->TrendForm(), nullptr);
  ASSERT_TRUE(v->TrendForm()->HasControl());
  ASSERT_TRUE(v->TrendForm()->Family());
  ULONG tags = 0;
  ASSERT_EQ(v->TrendForm()->Family()->getTagCount(&tags), S_OK);
  EXPECT_EQ(tags, 2u);
}

TEST_F(TrendPage, FiveUnitsAreRefused) {
  SourcesViewer* v = sourcesPage();
  for (int i = 0; i < 5; ++i) {
    const OBJID id = parameter(u"P" + std::u16string(1, static_cast<char16_t>(u'0' + i)), 10 + i, 3);
    qx::ComPtr<IZeltDict_ParamProp> props;
    // parameter() has just given the source unit 300. Here it is replaced with 300 + i, so the
    // five parameters end with 300 to 304 and no two can share a value axis. sources.back() is the
    // source of this turn of the loop.
    sources.back()->props->QueryInterface(IID_IZeltDict_ParamProp, props.put_void());
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES, unit.put_void());
    unit->OLE_SetValue(300 + i);
    props->put_UnitType(unit.get());
    v->sources.push_back(id);
  }
  TTrendPointForm* f = v->Load();
  // The refusal comes before a chart is made. The explanation is set as the label's text and as
  // its tool tip, and no message box is asked for.
  EXPECT_FALSE(f->HasControl());
  EXPECT_EQ(f->lblNoData->text(), ResString(17213));
  EXPECT_EQ(f->lblNoData->toolTip(), ResString(17213));
}

// The first page has no stored view: the defaults are applied and the view is written when the
// form goes; the next page reads it back. A value that is no storage image is reported.
TEST_F(TrendPage, StoredViewAcrossPages) {
  SourcesViewer* v = sourcesPage();
  v->sources = {parameter(u"RMS", 12, 50), parameter(u"Peak", 13, 50)};
  TTrendPointForm* f = v->Load();
  ASSERT_TRUE(f->HasControl()) << (boxes.empty() ? std::string() : QString::fromStdU16String(boxes[0]).toStdString());
  // SetUp deleted the stored value, so this page has to fall back on the defaults, and a missing
  // value must not be reported to the user.
  EXPECT_FALSE(f->m_bViewStored);
  EXPECT_TRUE(boxes.empty());
  // The chart is asked for the family it really shows, not the form for the one it prepared, so
  // the count of two proves that the trends reached the control.
  qx::ComPtr<ITrendsFamily> family = f->ChartAs<ITrendsFamily>();
  ASSERT_TRUE(family);
  qx::ComPtr<IUnknown> shown;
  ASSERT_EQ(family->getFamily(shown.put()), S_OK);
  qx::ComPtr<ITrendSets> sets;
  ASSERT_EQ(shown->QueryInterface(IID_ITrendSets, sets.put_void()), S_OK);
  ULONG tags = 0;
  ASSERT_EQ(sets->getTagCount(&tags), S_OK);
  EXPECT_EQ(tags, 2u);
  // Unbinding takes the form down, and that is the moment when the view is written. The image is
  // therefore read after this line, and `f` must not be used any more.
  ASSERT_EQ(v->UnbindFromObject(), S_OK);
  const std::vector<BYTE> image = StoredView();
  ASSERT_FALSE(image.empty());

  SourcesViewer* second = sourcesPage();
  // The first page is unbound but still held by `pages`, so its list of sources can be copied.
  // With equal trends on both pages, the stored view is the only thing that differs between them.
  second->sources = v->sources;
  TTrendPointForm* g = second->Load();
  ASSERT_TRUE(g->HasControl());
  EXPECT_TRUE(g->m_bViewStored);
  EXPECT_TRUE(boxes.empty());
  // The chart made afresh (a point page's reload at its next show) keeps the view the user changed
  // on the chart before it.
  auto screenBack = [] {
    // Rebuilds the stored bytes as a structured storage in memory and returns the first four bytes
    // of "scrAttrStream" as a number, lowest byte first: 56 34 12 00 gives 0x56 | 0x34 << 8 | 0x12
    // << 16 = 0x123456. A missing value, a failing call or a short read gives ~0u, which matches
    // no colour used here.
    const std::vector<BYTE> bytes = StoredView();
    qx::ComPtr<ILockBytes> lock;
    qx::ComPtr<IStorage> storage;
    qx::ComPtr<IStream> stream;
    ULONG done = 0;
    BYTE b[4] = {};
    // The steps are chained with || so that each one runs only if those before it succeeded. The
    // TRUE makes the byte array free its memory with its last reference, and elements inside a
    // storage have to be opened with exclusive sharing, hence the mode flags.
    if (bytes.empty() || FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, lock.put())) ||
        FAILED(lock->WriteAt(ULARGE_INTEGER{}, bytes.data(), static_cast<ULONG>(bytes.size()), &done)) ||
        FAILED(StgOpenStorageOnILockBytes(lock.get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                          storage.put())) ||
        FAILED(storage->OpenStream(u"scrAttrStream", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put())) ||
        FAILED(stream->Read(b, 4, &done)) || done != 4)
      return ~0u;
    return static_cast<unsigned>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
  };
  // The colour is changed on the running chart and not saved by hand. CreateControl then replaces
  // that chart, so the colour can reach the stored image only if the old chart's view was carried
  // over to the new one.
  ASSERT_EQ(g->ChartAs<IDataScreenProp>()->setBackColor_scr(0x123456), S_OK);
  ASSERT_TRUE(g->CreateControl());
  ASSERT_TRUE(curveviewer::SaveChartView(g->Control(), "test"));
  EXPECT_EQ(screenBack(), 0x123456u);
  // This page has to be unbound before the junk is written below, because a form that goes writes
  // its own view and would replace the junk with a good image.
  ASSERT_EQ(second->UnbindFromObject(), S_OK);

  const BYTE junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight bytes that cannot be opened as a storage. The page has to come up with a chart all the
  // same and report the value exactly once, in a box that names the form.
  ASSERT_EQ(WorkKey(KEY_WRITE)->SetBinary(curveviewer::kViewConfigValue, junk, sizeof(junk), REG_BINARY), S_OK);
  SourcesViewer* third = sourcesPage();
  third->sources = v->sources;
  TTrendPointForm* h = third->Load();
  EXPECT_TRUE(h->HasControl());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(u"TrendViewer_frm"), std::u16string::npos);
}

// The go-to action and its panel follow the frame's signal pages; the action is enabled only while
// the trend under the cursor is one of the family's with values; the jump makes the signal pages
// current.
TEST_F(TrendPage, GoToActionFollowsTheSignalPages) {
  using namespace qx::fakes;
  const OBJID machine = object(plants, u"M1", CLSID_MachineNode);
  const OBJID p = point(machine, u"P1", 1, u"V");
  auto frame = FakeEditObjectFrame::create();
  auto shell = FakeModuleInteraction::create();
  auto actions = FakeActionModule::create();
  // The page reaches the action module through the frame: the frame's service gives the shell, and
  // the shell gives the module. The chain is complete before SetFrame, so it does not matter when
  // the page follows it.
  frame->setService(SID_UserModuleInteraction, shell.get());
  shell->setModule(qx::kModuleConfigAction, static_cast<IUserAction*>(actions.get()));
  QTabWidget tabs;
  auto* trendsTab = new QWidget;
  auto* signalsTab = new QWidget;
  tabs.addTab(trendsTab, QStringLiteral("Trends"));
  tabs.addTab(signalsTab, ResString(3831));

  TTrendViewer_Point* v = pointPage();
  ASSERT_EQ(v->SetFrame(frame.get(), FALSE), S_OK);
  ASSERT_EQ(v->BindToObject(container.get(), &p, 0), S_OK);
  v->Begin_MainProgInterraction();
  // Counts the log lines equal to the whole entry. The log grows until clearLog is called, so a
  // count covers everything since the last clearing.
  auto count = [&](const std::string& entry) {
    const auto log = actions->log();
    return std::count(log.begin(), log.end(), entry);
  };
  v->PushActions();
  // The frame has no panel under the signal pages' name yet. The action is therefore not offered,
  // and its panel is actively hidden instead of left as it was.
  EXPECT_EQ(count("push TND_GOTO_SPECTRUM"), 0);
  EXPECT_EQ(count("hide-panel TRENDS_VIEW"), 1);
  v->PopActions();

  // The panel is registered under the same resource text that names the tab, because the page
  // looks it up by that name. The log is cleared so that the counts below start from zero.
  frame->setPanelControl(ResString(3831).toStdU16String(), signalsTab);
  actions->clearLog();
  v->PushActions();
  v->PushActions();
  // Two calls in a row give one pushed action but two requests to show the panel: the cookie of
  // the first push keeps the second from adding the button again, while showing a panel twice does
  // no harm.
  EXPECT_EQ(count("push TND_GOTO_SPECTRUM"), 1);
  EXPECT_EQ(count("show-panel TRENDS_VIEW"), 2);
  EXPECT_GE(v->GotoActionCookie(), 0);
  // No chart yet: the jump fails.
  EXPECT_EQ(v->GoToSpectrum(), E_FAIL);
  v->PopActions();
  EXPECT_EQ(count("hide-panel TRENDS_VIEW"), 1);
  // The cookie goes back to -1 with the pop. This value means that nothing is pushed, and it is
  // what allows a later PushActions to push again.
  EXPECT_EQ(v->GotoActionCookie(), -1);
  const auto log = actions->log();
  // Finding the text at position 0 tests for a prefix, since the log line of a pop goes on after
  // the action's name and cannot be compared as a whole.
  auto popped = [](const std::string& e) { return e.rfind("pop TND_GOTO_SPECTRUM", 0) == 0; };
  EXPECT_NE(std::find_if(log.begin(), log.end(), popped), log.end());
  v->End_MainProgInterraction();
  v->SetFrame(nullptr, FALSE);
  // The frame holds the plain widget pointer. The tab widget deletes its pages when it leaves
  // scope, so the entry is taken back before that happens.
  frame->setPanelControl(ResString(3831).toStdU16String(), nullptr);
}

// A chart that records the settings it is given, in order ("<interface>.<method> <arguments>").
class RecordingChart final
    : public qx::ComObject<RecordingChart, ICurveViewX, ITrendsListProp, IArgZoneProp, IDataScreenProp> {
 public:
  std::vector<std::string> calls;
  std::vector<std::u16string> pictures;  // the date and time pictures handed over, in order
  // Makes the chart deny its screen interface, so that a test can see which settings a form still
  // makes on a chart that supports only part of them.
  bool noScreen = false;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // The comma expression clears the out pointer and then returns the error, as COM asks of a
    // failed QueryInterface. Everything else goes to the normal interface map.
    if (noScreen && riid == IID_IDataScreenProp) return *ppv = nullptr, E_NOINTERFACE;
    return ComObject::QueryInterface(riid, ppv);
  }
  // IDispatch
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // ICurveViewX
  HRESULT AboutBox() override { return S_OK; }
  HRESULT init(IUnknown*, USHORT, IUnknown*, IUnknown*) override { return S_OK; }
  HRESULT refreshView() override { return S_OK; }
  HRESULT finalize() override { return S_OK; }
  // S_FALSE with untouched outputs tells the form that no trend is current, so a recording chart
  // never drives code that depends on the cursor.
  HRESULT getCurrentData(ULONG*, BSTR*, ULONG*, ULONG*, BSTR*, DOUBLE*, DOUBLE*) override { return S_FALSE; }
  // ITrendsListProp
  HRESULT setDataFont(BSTR n, LONG s, LONG st) override { return font("list.setDataFont", n, s, st); }
  HRESULT setTrendFont(BSTR n, LONG s, LONG st) override { return font("list.setTrendFont", n, s, st); }
  HRESULT setUnitFont(BSTR n, LONG s, LONG st) override { return font("list.setUnitFont", n, s, st); }
  HRESULT setMinListHeight(LONG v) override { return rec("list.setMinListHeight", v); }
  HRESULT setMinListWidth(LONG v) override { return rec("list.setMinListWidth", v); }
  // VARIANT_TRUE is -1, so flags are compared with zero before they are recorded. The log then
  // holds 1 or 0 whichever non-zero value the form passed.
  HRESULT setListBottom(VARIANT_BOOL v) override { return rec("list.setListBottom", v != 0); }
  HRESULT showCheckBoxes(VARIANT_BOOL v) override { return rec("list.showCheckBoxes", v != 0); }
  HRESULT setDataLength(LONG v) override { return rec("list.setDataLength", v); }
  // IArgZoneProp
  HRESULT showArgZone(VARIANT_BOOL v) override { return rec("arg.showArgZone", v != 0); }
  HRESULT setArgFont(BSTR n, LONG s, LONG st, ULONG c) override {
    return font("arg.setArgFont", n, s, st, " " + std::to_string(c));
  }
  // The picture depends on the user's locale, so it goes to `pictures` and only the bare call is
  // logged. The expected call lists therefore hold on every desktop. A null string is kept as an
  // empty one, and the order of the pictures is the order of the calls.
  HRESULT setDateFormat(BSTR p) override { return pictures.emplace_back(p ? p : u""), rec("arg.setDateFormat"); }
  HRESULT setTimeFormat(BSTR p) override { return pictures.emplace_back(p ? p : u""), rec("arg.setTimeFormat"); }
  HRESULT setArgBkColor(ULONG v) override { return rec("arg.setArgBkColor", v); }
  HRESULT setArgBkTransparent(VARIANT_BOOL v) override { return rec("arg.setArgBkTransparent", v != 0); }
  HRESULT showMSec(VARIANT_BOOL v) override { return rec("arg.showMSec", v != 0); }
  // IDataScreenProp
  HRESULT setGrid_scr(VARIANT_BOOL v) override { return rec("scr.setGrid", v != 0); }
  HRESULT setFrameColor_scr(ULONG v) override { return rec("scr.setFrameColor", v); }
  HRESULT setBackColor_scr(ULONG v) override { return rec("scr.setBackColor", v); }
  HRESULT setAxeColor_scr(ULONG v) override { return rec("scr.setAxeColor", v); }
  HRESULT setAxeTextProp_scr(ULONG c, LONG s) override { return rec("scr.setAxeTextProp", c, s); }
  HRESULT setApprLineProp_scr(LONG w, LONG st) override { return rec("scr.setApprLineProp", w, st); }
  HRESULT setPrognosLineProp_scr(LONG w, LONG st) override { return rec("scr.setPrognosLineProp", w, st); }
  HRESULT setLevelLineProp_scr(ULONG c, LONG w, LONG st) override { return rec("scr.setLevelLineProp", c, w, st); }
  HRESULT setActiveTrendWidth_scr(LONG w) override { return rec("scr.setActiveTrendWidth", w); }
  HRESULT setNonActiveTrendWidth_scr(LONG w) override { return rec("scr.setNonActiveTrendWidth", w); }
  // Writes both arrays as 16 hexadecimal numbers without leading zeros, so 0x0000FF appears as
  // "FF". An element that cannot be read keeps the -1 set before the call and shows as FFFFFFFF,
  // which makes an array that is too short visible in the comparison.
  HRESULT setTrendsProp_scr(SAFEARRAY* colors, SAFEARRAY* styles) override {
    std::string text = "scr.setTrendsProp";
    for (SAFEARRAY* a : {colors, styles}) {
      text += " [";
      for (LONG i = 0; i < 16; ++i) {
        INT v = -1;
        SafeArrayGetElement(a, &i, &v);
        char buffer[16];
        std::snprintf(buffer, sizeof(buffer), i ? ",%X" : "%X", static_cast<unsigned>(v));
        text += buffer;
      }
      text += "]";
    }
    calls.push_back(text);
    return S_OK;
  }

 private:
  // Appends each argument after a blank, in the order given, and records the line:
  // rec("scr.setLevelLineProp", 12632256, 3, 0) gives "scr.setLevelLineProp 12632256 3 0". Numbers
  // are decimal here, unlike in setTrendsProp.
  template <class... A>
  HRESULT rec(const char* name, A... a) {
    std::string text = name;
    ((text += " " + std::to_string(a)), ...);
    calls.push_back(text);
    return S_OK;
  }
  // A recorded font reads as name, size and style. The argument zone adds its colour as a fourth
  // value through `more`, so "arg.setArgFont MS Sans Serif 14 0 0" means size 14, style 0, colour
  // 0.
  HRESULT font(const char* name, BSTR n, LONG s, LONG st, const std::string& more = {}) {
    calls.push_back(std::string(name) + " " + QString::fromUtf16(n).toStdString() + " " + std::to_string(s) + " " +
                    std::to_string(st) + more);
    return S_OK;
  }
};

template <class Form>
class RecordingFormOf final : public Form {
 public:
  // Puts the recording chart in the place of the real control, without parent or container. The
  // settings methods can then be called directly, with no page, no trends and no loading.
  explicit RecordingFormOf(RecordingChart* chart) : Form(nullptr, nullptr) {
    chart->QueryInterface(IID_ICurveViewX, this->chart_.put_void());
  }
  // The chart is released before the base destructor runs, so that destructor finds no chart to
  // work on and the log holds only what the test itself called for.
  ~RecordingFormOf() override { this->chart_.reset(); }
};
using RecordingForm = RecordingFormOf<TTrendPointForm>;

// The go-to action is enabled only while the trend under the cursor is one of the family's bands
// with values.
TEST_F(TrendPage, GoToActionFollowsTheTrendUnderTheCursor) {
  using namespace qx::fakes;
  auto frame = FakeEditObjectFrame::create();
  auto shell = FakeModuleInteraction::create();
  auto actions = FakeActionModule::create();
  frame->setService(SID_UserModuleInteraction, shell.get());
  shell->setModule(qx::kModuleConfigAction, static_cast<IUserAction*>(actions.get()));
  SourcesViewer* v = sourcesPage();
  ASSERT_EQ(v->SetFrame(frame.get(), FALSE), S_OK);
  v->Begin_MainProgInterraction();
  // The two trends differ in class: a band with tag 11 and a plain parameter with tag 13. The
  // chart shows both, but TagIds lists the band alone, and that list decides about the action.
  v->sources = {parameter(u"1x", 11, 20, CLSID_CalcBand), parameter(u"RMS", 13, 20)};
  TTrendPointForm* f = v->Load();
  ASSERT_TRUE(f->HasControl());
  ASSERT_NE(f->TagIds(), nullptr);
  ASSERT_EQ(f->TagIds()->GetCount(), 1u);
  EXPECT_EQ(f->TagIds()->Ary()[0], 11u);
  auto graph = f->ChartAs<ITndGraph>();
  ASSERT_TRUE(graph);
  qx::Bstr name(u"1x");
  // Makes a trend current and passes the form the same event the chart would send. The name is
  // "1x" for every tag, so a different outcome can come only from the tag that the form reads back
  // from the chart.
  auto cursorOn = [&](ULONG tag) {
    EXPECT_EQ(graph->setActiveTrend(tag), S_OK);
    f->TrendDataChange(true, name.get(), true, 0, 0);
    return actions->isEnabled(curveviewer::kGotoSpectrumAction);
  };
  EXPECT_TRUE(cursorOn(11));
  EXPECT_FALSE(cursorOn(13));  // a parameter: no band of the family
  EXPECT_TRUE(cursorOn(11));
  // Without a current trend name the event changes nothing.
  f->TrendDataChange(true, nullptr, true, 0, 0);
  EXPECT_TRUE(actions->isEnabled(curveviewer::kGotoSpectrumAction));
  // The chart's own event reaches the form through the sink.
  graph->setActiveTrend(13);
  EXPECT_FALSE(actions->isEnabled(curveviewer::kGotoSpectrumAction));
  graph->setActiveTrend(11);
  EXPECT_TRUE(actions->isEnabled(curveviewer::kGotoSpectrumAction));
  // The page takes its actions back while it still has the frame, then lets go of the object and
  // of the frame last.
  v->End_MainProgInterraction();
  ASSERT_EQ(v->UnbindFromObject(), S_OK);
  v->SetFrame(nullptr, FALSE);
}

// The jump makes the frame's signal page current, then posts the cursor time to that panel.
TEST_F(TrendPage, JumpToTheSignalPages) {
  using namespace qx::fakes;
  const OBJID machine = object(plants, u"M1", CLSID_MachineNode);
  const OBJID p = point(machine, u"P1", 1, u"V");
  auto frame = FakeEditObjectFrame::create();
  TTrendViewer_Point* v = pointPage();
  ASSERT_EQ(v->SetFrame(frame.get(), FALSE), S_OK);
  ASSERT_EQ(v->BindToObject(container.get(), &p, 0), S_OK);
  // Pressing the button arrives at the page as an event of this fake button. OnEvent passes back
  // the result of the jump, so the failure without a chart can be seen here.
  auto button = FakeUserButton::create(curveviewer::kGotoSpectrumAction);
  // No chart: E_FAIL.
  EXPECT_EQ(v->OnEvent(button.get(), 1, 0), E_FAIL);

  // A page with a chart of one band.
  SourcesViewer* loader = sourcesPage();
  // The second page is used because the jump needs a chart to read the cursor time from, and the
  // point page has no bands to make one from.
  loader->sources = {parameter(u"1x", 11, 20, CLSID_CalcBand)};
  TTrendPointForm* f = loader->Load();
  ASSERT_TRUE(f->HasControl());
  const std::u16string signalsPanel = ResString(3831).toStdU16String();
  QTabWidget tabs;
  auto* trendsTab = new QWidget;
  auto* signalsTab = new QWidget;
  tabs.addTab(trendsTab, QStringLiteral("Trends"));
  tabs.addTab(signalsTab, ResString(3831));
  // A widget outside any tab widget. The frame knows it as a panel, but there is no page to bring
  // to the front, and this case has its own result below.
  QWidget loose;
  EXPECT_EQ(loader->SetFrame(frame.get(), FALSE), S_OK);
  // No panel of that name: the frame's code; a panel that is no tab page: S_FALSE.
  EXPECT_EQ(loader->GoToSpectrum(), E_FAIL);
  frame->setPanelControl(signalsPanel, &loose);
  EXPECT_EQ(loader->GoToSpectrum(), S_FALSE);
  frame->setPanelControl(signalsPanel, signalsTab);
  EXPECT_EQ(tabs.currentWidget(), trendsTab);
  // The page is made current; the frame has no page object to post to, so its code comes back.
  EXPECT_EQ(loader->GoToSpectrum(), E_FAIL);
  // The tab has changed although the call returned E_FAIL: switching pages comes before posting
  // the time, and a failed post does not switch back. Callers cannot take the error as a sign that
  // nothing happened.
  EXPECT_EQ(tabs.currentWidget(), signalsTab);
  frame->setPanelControl(signalsPanel, nullptr);
  ASSERT_EQ(loader->UnbindFromObject(), S_OK);
  loader->SetFrame(nullptr, FALSE);
  ASSERT_EQ(v->UnbindFromObject(), S_OK);
  // The second call finds nothing bound and still returns S_OK, so unbinding may be repeated.
  // TearDown depends on that, as it unbinds every page once more.
  ASSERT_EQ(v->UnbindFromObject(), S_OK);
  v->SetFrame(nullptr, FALSE);
}

TEST(TrendPointForm, SettingsOfFontsAndDefaultView) {
  auto chart = qx::makeObject<RecordingChart>();
  {
    RecordingForm form(chart.get());
    // The form's point size is the base of the chart's texts, so it is fixed to 8 here instead of
    // being left to the desktop. The unit, data and axis sizes are then 8 + 6 = 14.
    QFont f = form.font();
    f.setPointSize(8);
    form.setFont(f);
    form.ApplyFonts();
    form.ApplyDefaultView();
  }
  // The vectors are compared as a whole, so a changed order fails as well. The first seven lines
  // come from ApplyFonts, as the shorter list further down shows, and the argument zone's font is
  // set a second time at the end by the default view.
  const std::vector<std::string> expected = {
      "list.setListBottom 0",
      "list.showCheckBoxes 1",
      "list.setTrendFont MS Sans Serif 8 1",
      "list.setUnitFont Tahoma 14 0",
      "list.setDataFont Arial 14 1",
      "arg.showArgZone 1",
      "arg.setArgFont MS Sans Serif 14 0 0",
      "scr.setTrendsProp [808000,FF0000,FF,FF00,0,FFFF,FF0000,FF00FF,FFFF00,800080,0,80,800080,8080,800000,8000]"
      " [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]",
      "scr.setAxeColor 16777215",
      "scr.setBackColor 8421504",
      "scr.setAxeTextProp 16777215 14",
      "scr.setGrid 1",
      "scr.setLevelLineProp 12632256 3 0",
      "arg.showArgZone 1",
      "arg.setDateFormat",
      "arg.setTimeFormat",
      "arg.setArgFont MS Sans Serif 14 0 0",
  };
  EXPECT_EQ(chart->calls, expected);

  // The frame sets a page's font by its pixel height (QFont::pointSize -1): 11 pixels are the
  // same 8 points (the axis texts had the size -1 + 6).
  if (qx::fwui::pointSizeOf([] { QFont p; p.setPixelSize(11); return p; }()) == 8) {
    // This part runs only where 11 pixels come out as 8 points. At 96 dots per inch that is 11 *
    // 72 / 96 = 8.25, taken as 8; at another resolution the comparison would not hold and is left
    // out.
    chart->calls.clear();
    {
      RecordingForm form(chart.get());
      QFont f = form.font();
      f.setPixelSize(11);
      form.setFont(f);
      form.ApplyFonts();
      form.ApplyDefaultView();
    }
    EXPECT_EQ(chart->calls, expected);
  }

  // A font of 5 points: the trend font's size -2 is handed over as it is; a chart without the
  // screen interface still gets the list and argument settings.
  chart->calls.clear();
  // With the screen interface denied, the expected list has no "scr." lines, while the list and
  // argument settings before and after them are all still made.
  chart->noScreen = true;
  {
    RecordingForm form(chart.get());
    QFont f = form.font();
    f.setPointSize(5);
    form.setFont(f);
    form.ApplyFonts();
  }
  // Of the two size rules only one stays positive here: the unit, data and axis fonts get 5 + 6 =
  // 11, while the trend font drops to -2 and is passed on without a lower limit.
  const std::vector<std::string> small = {
      "list.setListBottom 0",           "list.showCheckBoxes 1",       "list.setTrendFont MS Sans Serif -2 1",
      "list.setUnitFont Tahoma 11 0",   "list.setDataFont Arial 11 1", "arg.showArgZone 1",
      "arg.setArgFont MS Sans Serif 11 0 0",
  };
  EXPECT_EQ(chart->calls, small);

  // The interface scale: the form's own font for the chart's texts, the axis text white.
  chart->calls.clear();
  chart->noScreen = false;
  {
    RecordingForm form(chart.get());
    // A face and a style that the fixed settings above do not use, so the log shows whether they
    // were taken from the form. Bold and italic together are recorded as style 3.
    QFont f(QStringLiteral("Tahoma"));
    f.setBold(true);
    f.setItalic(true);
    form.setFont(f);
    form.SetScaleSize(10);
  }
  // The scale of 10 gives 15 for the trend names and 16 for the other texts, where ApplyFonts uses
  // fixed faces and the form's point size. The axis text takes no face, so its line has a colour
  // and a size only.
  const std::vector<std::string> scaled = {
      "list.setTrendFont Tahoma 15 3", "list.setUnitFont Tahoma 16 3", "list.setDataFont Tahoma 16 3",
      "scr.setAxeTextProp 16777215 16", "arg.setArgFont Tahoma 16 3 0",
  };
  EXPECT_EQ(chart->calls, scaled);
}

TEST(TrendParamForm, SettingsOfFontsAndDefaultView) {
  auto chart = qx::makeObject<RecordingChart>();
  {
    RecordingFormOf<curveviewer::TTrendParamForm> form(chart.get());
    QFont f = form.font();
    f.setPointSize(8);
    form.setFont(f);
    form.ApplyFonts();
    form.ApplyDefaultView();
  }
  // The parameter form shares the font sizes and the default view with the point form, but it sets
  // neither the list's place nor a palette, and it adds minimum sizes for the list and a length
  // for its data column.
  const std::vector<std::string> expected = {
      "list.setTrendFont MS Sans Serif 8 1",
      "list.setUnitFont Tahoma 14 0",
      "list.setDataFont Arial 14 1",
      "arg.setArgFont MS Sans Serif 14 0 0",
      "list.setMinListHeight 70",
      "list.setMinListWidth 150",
      "list.setDataLength 4",
      "scr.setAxeColor 16777215",
      "scr.setBackColor 8421504",
      "scr.setAxeTextProp 16777215 14",
      "scr.setGrid 1",
      "scr.setLevelLineProp 12632256 3 0",
      "arg.showArgZone 1",
      "arg.setDateFormat",
      "arg.setTimeFormat",
      "arg.setArgFont MS Sans Serif 14 0 0",
  };
  EXPECT_EQ(chart->calls, expected);
}

// The read-out's pictures are the user's short date and time forms in the system's picture notation
// (Qt's own notation gave "h:mm AP", whose marker the chart does not know, on an English desktop).
TEST(TrendPointForm, TheReadOutTakesTheUsersShortDateAndTimeForms) {
  const struct {
    LCID lcid;
    std::u16string date, time;
  } cases[] = {{1033, u"M/d/yyyy", u"h:mm tt"}, {1049, u"dd.MM.yyyy", u"H:mm"}};
  // The locale is set for the whole process and not for a form, so the former one is kept and put
  // back at the end; tests that run later would otherwise see the last case's forms.
  const LCID before = GetUserDefaultLCID();
  for (const auto& c : cases) {
    ASSERT_TRUE(qx::setUserDefaultLocale(c.lcid));
    auto chart = qx::makeObject<RecordingChart>();
    {
      RecordingForm form(chart.get());
      form.ApplyDefaultView();
    }
    {
      RecordingFormOf<curveviewer::TTrendMachineForm> form(chart.get());
      form.ApplyDefaultView();
    }
    // One chart serves both forms in turn, so four pictures are expected: date and time from the
    // point form, then the same pair from the machine form. A new chart for each locale keeps the
    // cases apart.
    EXPECT_EQ(chart->pictures, (std::vector<std::u16string>{c.date, c.time, c.date, c.time})) << c.lcid;
  }
  qx::setUserDefaultLocale(before);
}

TEST(TrendPointForm, Palette) {
  // Index i is the colour of the i-th trend. Some entries repeat, for example 1 and 6 or 9 and 12,
  // so a colour does not identify a trend. The same 16 values appear in the recorded setTrendsProp
  // calls, there without leading zeros.
  const ULONG expected[16] = {0x808000, 0xFF0000, 0x0000FF, 0x00FF00, 0x000000, 0x00FFFF, 0xFF0000, 0xFF00FF,
                              0xFFFF00, 0x800080, 0x000000, 0x000080, 0x800080, 0x008080, 0x800000, 0x008000};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(curveviewer::PointPaletteColor(i), expected[i]) << i;
}

TEST(TrendMachineForm, SettingsOfFontsAndDefaultView) {
  auto chart = qx::makeObject<RecordingChart>();
  {
    RecordingFormOf<curveviewer::TTrendMachineForm> form(chart.get());
    QFont f = form.font();
    f.setPointSize(8);
    form.setFont(f);
    form.ApplyFonts();
    form.ApplyDefaultView();
  }
  // The machine form takes the palette of the point form and the list sizes of the parameter form.
  // It does not ask for check boxes, so that line is absent from the list.
  const std::vector<std::string> expected = {
      "list.setListBottom 0",
      "list.setTrendFont MS Sans Serif 8 1",
      "list.setUnitFont Tahoma 14 0",
      "list.setDataFont Arial 14 1",
      "scr.setTrendsProp [808000,FF0000,FF,FF00,0,FFFF,FF0000,FF00FF,FFFF00,800080,0,80,800080,8080,800000,8000] "
      "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]",
      "arg.showArgZone 1",
      "arg.setArgFont MS Sans Serif 14 0 0",
      "list.setMinListHeight 70",
      "list.setMinListWidth 150",
      "list.setDataLength 4",
      "scr.setAxeColor 16777215",
      "scr.setBackColor 8421504",
      "scr.setAxeTextProp 16777215 14",
      "scr.setGrid 1",
      "scr.setLevelLineProp 12632256 3 0",
      "arg.showArgZone 1",
      "arg.setDateFormat",
      "arg.setTimeFormat",
      "arg.setArgFont MS Sans Serif 14 0 0",
  };
  EXPECT_EQ(chart->calls, expected);
}

// A family object of the test: its trends are prepared from the given sources by the real trend
// set preparation of the model.
class FakeFamily final : public qx::ComObject<FakeFamily, IQXPL_CurveView_Family> {
 public:
  // A plain pointer back to the test that owns this family. SetUp fills it before the object is
  // handed to the container, because GetTrendSets needs the fixture's model storage to find the
  // preparation.
  curvetest::CurveFixture* fixture = nullptr;
  std::vector<OBJID> sources;
  // Counts the requests, so a test can prove that a page did not ask for any trends at all, which
  // an empty chart alone would not show.
  int calls = 0;
  // Does what a family does with its references: it gets the preparation from the model's storage,
  // packs the sources into a reference array and lets the preparation make the trend sets. The
  // result code is passed on as it is, so refusals such as too many units reach the page.
  HRESULT GetTrendSets(IUnknown** pp) override {
    ++calls;
    qx::ComPtr<IQXPL_RazAdid_TrendSetsPreparation> prep;
    HRESULT hr = fixture->storage(fixture->model)
                     ->GetObjectInterface(CLSID_FamilyDAO, IID_IQXPL_RazAdid_TrendSetsPreparation, prep.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IZeltCommon_ObjectRefArray> a;
    if (FAILED(hr = CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IZeltCommon_ObjectRefArray, a.put_void())))
      return hr;
    for (const OBJID& id : sources) {
      qx::ComPtr<IUnknown> r;
      curvetest::Reference(id)->QueryInterface(IID_IUnknown, r.put_void());
      a->Add(r.get());
    }
    // The preparation also hands out tag ids. They are needed for the call but not by this fake,
    // and they are released on return.
    qx::ComPtr<IIntArray> tags;
    return prep->PrepareTrendSets(0, u"Family", a.get(), tags.put(), IID_IUnknown, reinterpret_cast<void**>(pp));
  }
};

class MachinePage : public TrendPage {
 protected:
  void SetUp() override {
    TrendPage::SetUp();
    machine = object(plants, u"M1", CLSID_MachineNode);
    const OBJID machineModel = object(machine, u"Model", CLSID_MachineModelNode);
    const OBJID folder = object(machineModel, u"Families", CLSID_TrendsFamilyNode);
    // The folder is made in either case and remembered, because the derived fixture puts its real
    // families into it.
    familyFolder = folder;
    for (const char16_t* name : {u"Vibration", u"Temperatures"}) {
      // With real families wanted, the loop ends before it adds anything, and the folder stays
      // empty for the derived fixture to fill.
      if (!fakeFamilies) break;
      const OBJID id = container->add(folder, name, CLSID_TrendsFamily);
      auto f = qx::makeObject<FakeFamily>();
      f->fixture = this;
      container->setInstance(id, static_cast<IQXPL_CurveView_Family*>(f.get()));
      families.push_back(f);
    }
    // User properties belong to one object. They are attached to this machine alone, so a test
    // that makes another machine has to attach them itself or finds none there.
    storage(machine)->setUserProps(props.get());
  }
  curveviewer::TTrendViewer_Machine* machinePage() {
    TUnknown* object = nullptr;
    EXPECT_EQ(curveviewer::classTable()[1].pfnCreate(nullptr, &object), S_OK);
    return keep(static_cast<curveviewer::TTrendViewer_Machine*>(object));
  }
  // Reads the family index as the page stored it. -1 means that nothing could be read, which
  // differs from a stored 0, the index of the first family.
  LONG storedIndex() {
    qx::ComPtr<IIntScalar> v;
    if (FAILED(props->GetUserProp(0, 0, CLSID_IntScalar, IID_IIntScalar, v.put_void())) || !v) return -1;
    return static_cast<LONG>(v->GetValue());
  }
  // Counts the trends the chart is really showing. Zero covers a missing chart, a chart without a
  // family and a failed query alike, so a test gives its families different numbers of trends to
  // tell them apart.
  ULONG shownTags(curveviewer::TTrendViewerForm* f) {
    auto family = f->ChartAs<ITrendsFamily>();
    qx::ComPtr<IUnknown> shown;
    qx::ComPtr<ITrendSets> sets;
    ULONG tags = 0;
    if (!family || family->getFamily(shown.put()) != S_OK || !shown ||
        FAILED(shown->QueryInterface(IID_ITrendSets, sets.put_void())) || FAILED(sets->getTagCount(&tags)))
      return 0;
    return tags;
  }
  // Has to be settled in the constructor of a derived fixture: SetUp reads it, and the test
  // framework runs SetUp after construction.
  bool fakeFamilies = true;
  OBJID machine{}, familyFolder{};
  std::vector<qx::ComPtr<FakeFamily>> families;
  qx::ComPtr<qx::fakes::FakeUserPropStorage> props = qx::fakes::FakeUserPropStorage::create();
};

TEST_F(MachinePage, BindsOnlyMachines) {
  auto* v = machinePage();
  EXPECT_EQ(v->DataClass(), CLSID_MachineNode);
  // An object of another class is turned away with S_FALSE, which still passes SUCCEEDED; callers
  // have to compare with S_OK. The page stays usable and accepts the machine afterwards.
  EXPECT_EQ(v->BindToObject(container.get(), &model, 0), S_FALSE);
  EXPECT_EQ(v->BindToObject(container.get(), &machine, 0), S_OK);
  EXPECT_EQ(v->BoundObjid(), machine);
  EXPECT_EQ(v->DisplayObjid(), machine);
  EXPECT_EQ(v->BindToObject(container.get(), &machine, 0), S_OK);
}

// The stored index chooses the family; the user's choice of another one shows it and is stored
// when the page is applied.
TEST_F(MachinePage, ShowsTheChosenFamilyAndStoresTheChoice) {
  // One source in the first family and two in the second, so the number of tags in the chart tells
  // which of them is shown.
  families[0]->sources = {parameter(u"RMS", 12, 30)};
  families[1]->sources = {parameter(u"T1", 13, 30), parameter(u"T2", 14, 30)};
  qx::ComPtr<IIntScalar> one;
  ASSERT_EQ(CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, one.put_void()), S_OK);
  one->SetValue(1);
  // The index 1 is stored before the page loads, so the second entry must come up selected. A page
  // that ignored the stored value would show index 0 and one trend.
  ASSERT_EQ(props->SetUserProp(0, 0, CLSID_IntScalar, one.get()), S_OK);

  auto* v = machinePage();
  ASSERT_EQ(v->BindToObject(container.get(), &machine, 0), S_OK);
  ASSERT_EQ(v->LoadData(), S_OK);
  curveviewer::TTrendMachineForm* f = v->MachineForm();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->cmbFamilies->count(), 2);
  EXPECT_EQ(f->cmbFamilies->itemText(0), QStringLiteral("Vibration"));
  EXPECT_EQ(f->cmbFamilies->itemText(1), QStringLiteral("Temperatures"));
  EXPECT_EQ(f->cmbFamilies->currentIndex(), 1);
  ASSERT_TRUE(f->HasControl());
  EXPECT_EQ(shownTags(f), 2u);
  qx::ComPtr<IEditObject> eo;
  ASSERT_EQ(v->NondelegatingQueryInterface(IID_IEditObject, eo.put_void()), S_OK);
  EXPECT_EQ(eo->IsModified(), S_OK) << "marked modified so that the shell applies the page";

  // The page shown again (another page of the node was current meanwhile): the shell's show
  // clears the mark, so the user's choice marks the page again and the shell's Apply stores it.
  ASSERT_EQ(eo->Command(F_EO_SHOW), S_OK);
  f->cmbFamilies->setCurrentIndex(0);
  // Setting the index from code does not count as a user's choice in Qt; the `activated` signal
  // does. The test sends it by hand, and the page reacts to it by showing the family and marking
  // itself modified.
  emit f->cmbFamilies->activated(0);
  EXPECT_EQ(shownTags(f), 1u);
  EXPECT_EQ(eo->IsModified(), S_OK);
  EXPECT_EQ(eo->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(storedIndex(), 0);
  // Saving again without a new choice writes the same index, so repeated saving does no harm.
  EXPECT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(storedIndex(), 0);
  props->failWith(E_ACCESSDENIED);
  EXPECT_EQ(v->SaveData(), S_OK) << "storing does not read";
}

TEST_F(MachinePage, FiveUnitsAndNoDataAreShownInTheLabel) {
  for (int i = 0; i < 5; ++i) {
    const OBJID id = parameter(u"U" + std::u16string(1, static_cast<char16_t>(u'0' + i)), 20 + i, 3);
    // The source made last is the one of this parameter. Its unit is moved from 300 to 300 + i,
    // and the parameter joins the first family, which then asks for five different units.
    qx::ComPtr<IZeltDict_ParamProp> p;
    sources.back()->props->QueryInterface(IID_IZeltDict_ParamProp, p.put_void());
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES, unit.put_void());
    unit->OLE_SetValue(300 + i);
    p->put_UnitType(unit.get());
    families[0]->sources.push_back(id);
  }
  auto* v = machinePage();
  ASSERT_EQ(v->BindToObject(container.get(), &machine, 0), S_OK);
  ASSERT_EQ(v->LoadData(), S_OK);
  curveviewer::TTrendMachineForm* f = v->MachineForm();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->HasControl());
  EXPECT_EQ(f->lblNoData->text(), ResString(17213));
  EXPECT_EQ(f->lblNoData->toolTip(), ResString(17213));
  // The second family has no trends at all.
  f->cmbFamilies->setCurrentIndex(1);
  // The handler is called directly after the index is set, which gives the same effect as the
  // signal. The refusal text has to be replaced by the one for missing data, so a message does not
  // outlive its family.
  f->cmbFamiliesChange();
  EXPECT_FALSE(f->HasControl());
  EXPECT_EQ(f->lblNoData->text(), NoDataIntervalText(container.get()));
}

// Without a model below the machine the list stays empty and nothing is prepared; without user
// properties nothing more is shown.
TEST_F(MachinePage, MachineWithoutModelOrUserProperties) {
  const OBJID bare = object(plants, u"M2", CLSID_MachineNode);
  storage(bare)->setUserProps(props.get());
  auto* v = machinePage();
  ASSERT_EQ(v->BindToObject(container.get(), &bare, 0), S_OK);
  ASSERT_EQ(v->LoadData(), S_OK);
  ASSERT_NE(v->MachineForm(), nullptr);
  EXPECT_EQ(v->MachineForm()->cmbFamilies->count(), 0);
  EXPECT_FALSE(v->MachineForm()->HasControl());
  EXPECT_EQ(v->SaveData(), S_OK);
  // The machine had no index before. After saving it holds 0 although the list is empty, so 0 does
  // not prove that a family exists.
  EXPECT_EQ(storedIndex(), 0);

  const OBJID noProps = object(plants, u"M3", CLSID_MachineNode);
  auto* w = machinePage();
  ASSERT_EQ(w->BindToObject(container.get(), &noProps, 0), S_OK);
  ASSERT_EQ(w->LoadData(), S_OK);
  ASSERT_NE(w->MachineForm(), nullptr);
  EXPECT_EQ(w->MachineForm()->cmbFamilies->count(), 0);
  // Both fakes lie below the first machine. Neither was asked, which shows that a page looks for
  // families below its own machine only.
  EXPECT_EQ(families[0]->calls + families[1]->calls, 0);
  EXPECT_EQ(w->SaveData(), S_FALSE) << "a failed store";
}

// ---- the real trend family class over the fake container ----

class RealFamilies : public MachinePage {
 protected:
  // Runs before SetUp, so MachinePage::SetUp already sees the flag and leaves the folder empty.
  RealFamilies() { fakeFamilies = false; }
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(curvetest::RegisterServers({"CurveView", "CurveViewDAO", "ArvRegistry", "CurveViewViewer",
                                                        (qx::test::buildDir() / "lib" / "libqxbasecf.so").string(),
                                                        "CurveViewClass"}));
  }
  void SetUp() override {
    MachinePage::SetUp();
    dll_ = IBaseClassDll_Create(nullptr, curveclass::g_classTable, 0);
    ASSERT_NE(dll_, nullptr);
    qx::ComPtr<IClassObjectFactory> f;
    ASSERT_EQ(dll_->GetClassObject(CLSID_TrendsFamily, IID_PPV_ARGS(&f)), S_OK);
    // The container makes family objects through the real class factory. The lambda holds its own
    // reference to the factory, so the factory lives as long as the opener is set, beyond the end
    // of SetUp.
    container->setOpener(CLSID_TrendsFamily, [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
      return f->CreateObject(riid, &d, ppv);
    });
    folder = familyFolder;
  }
  // The class library goes last. The pages are released first, then the family objects held open,
  // then the container, whose opener holds the factory; all of these run code of the library and
  // must be gone before it is deleted.
  void TearDown() override {
    MachinePage::TearDown();
    opened.clear();
    container.reset();
    delete dll_;
  }
  // A family object of the class with these references (held open, as the container would).
  qx::ComPtr<IUnknownContainerObject> family(const std::u16string& name, const std::vector<OBJID>& targets,
                                             OBJID* id = nullptr) {
    const OBJID f = container->add(folder, name, CLSID_TrendsFamily);
    // Both storages have to exist before the open below, since the object is opened in create mode
    // and keeps its references there.
    container->setStorage(f, F_OBJ_SHARED_STORAGE, qx::fakes::FakeStorage::create().get());
    container->setStorage(f, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    qx::ComPtr<IUnknownContainerObject> obj;
    EXPECT_EQ(container->OpenObject(&f, nullptr, IID_IUnknownContainerObject, obj.put_void(), F_OPEN_CREATE), S_OK);
    if (!obj) return obj;
    qx::ComPtr<IObjectRefCollection> refs;
    EXPECT_EQ(obj->QueryInterface(IID_IObjectRefCollection, refs.put_void()), S_OK);
    // The references are added one at a time: the present set is read, the new one is put at its
    // end, and the whole set is written back. The order of `targets` is kept, and the last write
    // holds them all.
    for (const OBJID& t : targets) {
      qx::ComPtr<IObjectRefCollectionInit> init;
      obj->QueryInterface(IID_IObjectRefCollectionInit, init.put_void());
      OBJREF_COLLECTION_DATA_tag d{};
      EXPECT_EQ(init->GetData(&d), S_OK);
      // The ids are copied out before the structure is freed, because freeing it also gives up the
      // array they are read from.
      std::vector<OBJID> ids(d.aObjectId, d.aObjectId + d.nCount);
      qx::freeObjRefCollectionData(&d);
      ids.push_back(t);
      std::u16string names, texts;
      std::vector<DWORD> flags(ids.size(), 0);
      for (size_t i = 0; i < ids.size(); ++i) {
        // Names and texts are packed as null-ended strings one after another, with one of each per
        // reference. Two references give the names "t", 0, "t", 0, a length of 4, and two empty
        // texts, a length of 2; the lengths count the ending nulls.
        names += u"t";
        names.push_back(0);
        texts.push_back(0);
      }
      // Unlike the structure read above, this one points into local vectors and strings. It is
      // valid for the SetData call only and must not be passed to the freeing function.
      OBJREF_COLLECTION_DATA_tag n{static_cast<DWORD>(ids.size()), static_cast<DWORD>(names.size()),
                                   static_cast<DWORD>(texts.size()), names.data(), texts.data(), flags.data(),
                                   ids.data()};
      EXPECT_EQ(init->SetData(&n), S_OK);
    }
    // Every later open reads the references back from the object's storage.
    opened.push_back(obj);
    if (id) *id = f;
    return obj;
  }
  // The same count as shownTags, but taken from a trend set in hand and not from a chart. A null
  // object counts as zero.
  ULONG tagsOf(IUnknown* made) {
    qx::ComPtr<ITrendSets> sets;
    ULONG tags = 0;
    if (!made || FAILED(made->QueryInterface(IID_ITrendSets, sets.put_void())) || FAILED(sets->getTagCount(&tags)))
      return 0;
    return tags;
  }
  OBJID fiveUnits() {
    std::vector<OBJID> ids;
    for (int i = 0; i < 5; ++i) {
      // Keys 40 to 44 keep clear of those the tests use for their own parameters, so the tags do
      // not collide when both are on one page.
      ids.push_back(parameter(u"U" + std::u16string(1, static_cast<char16_t>(u'0' + i)), 40 + i, 3));
      qx::ComPtr<IZeltDict_ParamProp> p;
      sources.back()->props->QueryInterface(IID_IZeltDict_ParamProp, p.put_void());
      qx::ComPtr<IEN_UNIT_TYPES> unit;
      CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES, unit.put_void());
      unit->OLE_SetValue(300 + i);
      p->put_UnitType(unit.get());
    }
    OBJID id{};
    family(u"Five units", ids, &id);
    return id;
  }

  IBaseClassDll* dll_ = nullptr;
  OBJID folder{};
  std::vector<qx::ComPtr<IUnknownContainerObject>> opened;
};

// The family builds the trends of its references, in order; an empty family still asks the
// preparation (which has nothing to show); five units are refused without a family.
TEST_F(RealFamilies, GetTrendSets) {
  const OBJID rms = parameter(u"RMS", 12, 30), peak = parameter(u"Peak", 13, 30);
  auto two = family(u"Two", {rms, peak});
  ASSERT_TRUE(two);
  qx::ComPtr<IQXPL_CurveView_Family> f;
  ASSERT_EQ(two->QueryInterface(IID_IQXPL_CurveView_Family, f.put_void()), S_OK);
  qx::ComPtr<IUnknown> made;
  ASSERT_EQ(f->GetTrendSets(made.put()), S_OK);
  EXPECT_EQ(tagsOf(made.get()), 2u);
  qx::ComPtr<ITrendSets> sets;
  ASSERT_EQ(made->QueryInterface(IID_ITrendSets, sets.put_void()), S_OK);

  auto empty = family(u"Empty", {});
  qx::ComPtr<IQXPL_CurveView_Family> e;
  ASSERT_EQ(empty->QueryInterface(IID_IQXPL_CurveView_Family, e.put_void()), S_OK);
  qx::ComPtr<IUnknown> none;
  // S_FALSE with a null result is the answer for nothing to show. It passes SUCCEEDED, so a caller
  // has to look at the pointer or compare with S_OK before using the family.
  EXPECT_EQ(e->GetTrendSets(none.put()), S_FALSE);
  EXPECT_FALSE(none);

  const OBJID five = fiveUnits();
  qx::ComPtr<IQXPL_CurveView_Family> v;
  // Opened by its id and not through a pointer kept from its making, so the references are read
  // back from the storage. The refusal has an error code of its own, which lets a page choose the
  // right text.
  ASSERT_EQ(container->OpenObject(&five, nullptr, IID_IQXPL_CurveView_Family, v.put_void(), 0), S_OK);
  qx::ComPtr<IUnknown> refused;
  EXPECT_EQ(v->GetTrendSets(refused.put()), TRENDSETS_E_TOOMANYUNITS);
  EXPECT_FALSE(refused);
  EXPECT_EQ(v->GetTrendSets(nullptr), E_POINTER);
}

// The machine page shows the families of the class: the chosen one in the chart, five units in
// the label.
TEST_F(RealFamilies, MachinePageOverTheFamilyClass) {
  const OBJID rms = parameter(u"RMS", 12, 30), peak = parameter(u"Peak", 13, 30), temp = parameter(u"T", 14, 30);
  family(u"Vibration", {rms, peak, temp});
  fiveUnits();
  auto* v = machinePage();
  ASSERT_EQ(v->BindToObject(container.get(), &machine, 0), S_OK);
  ASSERT_EQ(v->LoadData(), S_OK);
  curveviewer::TTrendMachineForm* f = v->MachineForm();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->cmbFamilies->count(), 2);
  // The entries are looked up by name, so the test does not depend on the order in which the
  // container lists the families.
  const int vibration = f->cmbFamilies->findText(QStringLiteral("Vibration"));
  const int five = f->cmbFamilies->findText(QStringLiteral("Five units"));
  ASSERT_GE(vibration, 0);
  ASSERT_GE(five, 0);
  f->cmbFamilies->setCurrentIndex(vibration);
  f->cmbFamiliesChange();
  ASSERT_TRUE(f->HasControl());
  EXPECT_EQ(shownTags(f), 3u);
  f->cmbFamilies->setCurrentIndex(five);
  f->cmbFamiliesChange();
  EXPECT_EQ(f->lblNoData->text(), ResString(17213));
  EXPECT_EQ(shownTags(f), 3u) << "the previous chart stays";
  EXPECT_EQ(v->SaveData(), S_OK);
  // The index stored is the one selected, even though that family was refused and the chart still
  // shows the other one. The page saves the choice, not the picture.
  EXPECT_EQ(storedIndex(), five);
}

// ---- the trend comparison ----

// A trend source that also makes the data access helpers of its object, as container objects do.
class HelpingSource final : public qx::ComObject<HelpingSource, IDataStorage, ITrendStorage, IObjectInterface> {
 public:
  // Answers the trend and data calls; the wrapper adds nothing to them.
  qx::ComPtr<curvetest::Source> source;
  // Makes the data access helpers. It is created for the same OBJID as the source, so both parts
  // speak for one object.
  qx::ComPtr<qx::dao::testing::FakeDataStorage> helper;
  HRESULT GetTrend(REFIID riid, void** ppv) override { return source->GetTrend(riid, ppv); }
  HRESULT PutData(IUnknown* p, DWORD f) override { return source->PutData(p, f); }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return source->GetDataTemplate(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown* p) override { return source->SetDataTemplate(p); }
  HRESULT OpenTrend(LPCWSTR name, IUnknown* filter, DWORD kind, REFIID riid, void** ppv) override {
    return source->OpenTrend(name, filter, kind, riid, ppv);
  }
  HRESULT GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) override {
    return helper->GetObjectInterface(clsid, riid, ppv);
  }
};

class Comparison : public RealFamilies {
 protected:
  void SetUp() override {
    RealFamilies::SetUp();
    // One family object per OBJID with storages of its own, as the container keeps them.
    container->setOpener(CLSID_TrendsFamily, [this](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
      // A container served by another process hands out proxies: the references are reached in
      // bulk only (the collection's own interface answers values, not results).
      if (served && riid == IID_IObjectRefCollection) return E_NOINTERFACE;
      // An object already made is handed out again, so a set written through one page is seen by
      // the next. The opener of the base fixture makes a new object on every open.
      for (auto& [id, obj] : stores)
        if (id == d.objid) return obj->QueryInterface(riid, ppv);
      container->setStorage(d.objid, F_OBJ_SHARED_STORAGE, qx::fakes::FakeStorage::create().get());
      container->setStorage(d.objid, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
      qx::ComPtr<IClassObjectFactory> f;
      HRESULT hr = dll_->GetClassObject(CLSID_TrendsFamily, IID_PPV_ARGS(&f));
      if (FAILED(hr)) return hr;
      CREATEDATA_tag create = d;
      // The first open makes the object whatever mode was asked for, since the storages above are
      // new and empty. The request itself is left unchanged.
      create.dwMode = F_OPEN_CREATE;
      qx::ComPtr<IUnknown> made;
      if (FAILED(hr = f->CreateObject(IID_IUnknown, &create, made.put_void()))) return hr;
      stores.emplace_back(d.objid, made);
      return made->QueryInterface(riid, ppv);
    });
    graphics = object(container->root(), u"Graphics", CLSID_ZELTGraphics);
    comparedPoint = object(machine, u"Bearing", CLSID_PointNode);
    // helping() wraps the source made last, so each call takes its parameter directly. Making both
    // parameters first would wrap the source of `peak` twice.
    rms = helping(parameter(u"RMS", 12, 30, CLSID_RetentionParam, &comparedPoint));
    peak = helping(parameter(u"Peak", 13, 30, CLSID_RetentionParam, &comparedPoint));
  }
  OBJID helping(const OBJID& id) {
    auto h = qx::makeObject<HelpingSource>();
    h->source = sources.back();
    h->helper = qx::dao::testing::FakeDataStorage::create(container.get(), id);
    // Replaces the plain source that parameter() had registered. Opening the OBJID now reaches the
    // wrapper, which passes trend calls on and can make helpers as well.
    container->setInstance(id, static_cast<IDataStorage*>(h.get()));
    helpers.push_back(h);
    return id;
  }
  // The pages also have to let go of the frame, which the base TearDown does not ask of them. The
  // family objects are released here too, before the base deletes the class library they come
  // from. The base then finds no pages left to unbind.
  void TearDown() override {
    for (auto& p : pages) {
      qx::ComPtr<IEditObject> eo;
      if (SUCCEEDED(p->QueryInterface(IID_IEditObject, eo.put_void()))) {
        eo->UnbindFromObject();
        eo->SetFrame(nullptr, FALSE);
      }
    }
    pages.clear();
    stores.clear();
    helpers.clear();
    RealFamilies::TearDown();
  }
  curveviewer::TTrendViewer_Compare* comparePage() {
    const tagFactoryData* row = nullptr;
    for (const tagFactoryData& r : curveviewer::classTable())
      if (*r.pClsid == CLSID_TrendViewer_Compare) row = &r;
    EXPECT_NE(row, nullptr);
    TUnknown* object = nullptr;
    EXPECT_EQ(row->pfnCreate(nullptr, &object), S_OK);
    auto* v = keep(static_cast<curveviewer::TTrendViewer_Compare*>(object));
    qx::ComPtr<IEditObject> eo;
    EXPECT_EQ(v->NondelegatingQueryInterface(IID_IEditObject, eo.put_void()), S_OK);
    // The frame comes before the bind, and the page's panel record is fetched in between. The bind
    // to the graphics object then makes or finds the stored comparison, so every page returned
    // from here has its form.
    EXPECT_EQ(eo->SetFrame(frame.get(), FALSE), S_OK);
    qx::ComPtr<IPanelControlData> panel;  // as the frame asks for the page's record
    EXPECT_EQ(eo->GetPanelControlData(panel.put()), S_OK);
    EXPECT_EQ(v->BindToObject(container.get(), &graphics, 0), S_OK)
        << (boxes.empty() ? std::string() : QString::fromStdU16String(boxes.front()).toStdString());
    return v;
  }
  // The comparison is kept in a family object below the graphics object. The first one found is
  // taken, and INVALID_OBJID means that no page has made one yet.
  OBJID storeOf() {
    qx::ObjInfoHolder found;
    container->FindSubChildren(&graphics, &CLSID_TrendsFamily, nullptr, 0, F_OBJINFO_OBJID, found.get());
    return found->nCount ? found->aObjectId[0] : INVALID_OBJID;
  }
  // Reads the stored set in its order, independent of what a form holds. It needs the collection's
  // own interface, which the opener denies while `served` is set, so it is meant for tests with
  // that flag off.
  std::vector<OBJID> stored() {
    const OBJID s = storeOf();
    std::vector<OBJID> out;
    qx::ComPtr<IObjectRefCollection> refs;
    if (SUCCEEDED(container->OpenObject(&s, nullptr, IID_IObjectRefCollection, refs.put_void(), 0)) && refs)
      for (DWORD i = 0; i < refs->Count(); ++i) out.push_back(refs->Objid(i));
    return out;
  }
  // The form has two charts, one for the preview and one for the comparison; this looks at the
  // second alone.
  ULONG comparedTags(curveviewer::TTrendCompareForm* f) {
    auto family = curveviewer::TTrendCompareForm::As<ITrendsFamily>(f->CompareChart());
    qx::ComPtr<IUnknown> shown;
    qx::ComPtr<ITrendSets> sets;
    ULONG tags = 0;
    if (!family || family->getFamily(shown.put()) != S_OK || !shown ||
        FAILED(shown->QueryInterface(IID_ITrendSets, sets.put_void())) || FAILED(sets->getTagCount(&tags)))
      return 0;
    return tags;
  }
  // The cache that keeps one family object for each OBJID. It has to be emptied before the class
  // library is deleted.
  std::vector<std::pair<OBJID, qx::ComPtr<IUnknown>>> stores;
  std::vector<qx::ComPtr<HelpingSource>> helpers;
  OBJID graphics{}, comparedPoint{}, rms{}, peak{};
  bool served = false;
  qx::fakes::PanelControlDataClass records;
  // One frame serves all pages of a test, so a second page meets the surroundings the first one
  // left.
  qx::ComPtr<qx::fakes::FakeEditObjectFrame> frame = qx::fakes::FakeEditObjectFrame::create();
};

TEST_F(Comparison, TableRow) {
  const tagFactoryData* row = nullptr;
  for (const tagFactoryData& r : curveviewer::classTable())
    if (*r.pClsid == CLSID_TrendViewer_Compare) row = &r;
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::u16string(row->pszDescription), u"CompareGroupViewer");
  EXPECT_EQ(std::u16string(row->pszIcon), u",ICON_TRENDS");
  EXPECT_EQ(row->dwLocaleNameId, 17180u);
  EXPECT_EQ(*row->ppCategories[2], CATID_MultiObjectViewer);
  EXPECT_EQ(*row->ppServedClasses[0], CLSID_ZELTGraphics);
  EXPECT_EQ(row->dwViewerGroupNumber, 2u);
  EXPECT_EQ(row->dwViewerPriority, 500u);
}

// The store is made on the first load, named as the comparison; adding an item twice is refused
// (it has the "cut" look); the set is saved on Yes, kept on No; a store's stale reference is
// skipped when the set is loaded again.
TEST_F(Comparison, AddingSavingAndReloading) {
  auto* v = comparePage();
  auto* f = v->Form();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->PreviewChart());
  ASSERT_TRUE(f->CompareChart());
  const OBJID store = storeOf();
  ASSERT_TRUE(qx::isValidObjid(store));
  char16_t name[64] = {};
  DWORD length = 64;
  ASSERT_EQ(container->GetObjectName(&store, 64, name, &length), S_OK);
  EXPECT_EQ(QString::fromUtf16(name), ResString(17211));
  EXPECT_EQ(f->lvPreviewList()->headerItem()->text(0), ResString(17180));

  // Removing without a family in the chart changes nothing.
  v->sbtnRemoveClick();
  EXPECT_FALSE(f->m_bComparisonModified);

  // Binding a point fills the preview list with its parameters and leaves the comparison as it is.
  // That makes it possible to gather trends from several points.
  ASSERT_EQ(v->BindToObject(container.get(), &comparedPoint, 0), S_OK);
  QTreeWidget* list = f->lvPreviewList();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("Peak"));
  // The second entry is added first on purpose. The set is later expected as peak, then rms, which
  // shows that it keeps the order of adding and not that of the list.
  list->setCurrentItem(list->topLevelItem(1));
  EXPECT_TRUE(f->sbtnAdd()->isEnabled());
  v->sbtnAddClick();
  EXPECT_TRUE(curveviewer::TTrendViewer_Compare::IsCut(list->topLevelItem(1)));
  EXPECT_FALSE(f->sbtnAdd()->isEnabled());
  EXPECT_TRUE(f->m_bComparisonModified);
  EXPECT_EQ(comparedTags(f), 1u);
  // Moving away and back makes the form decide about the button again, so the refusal has to come
  // from the item's own state and not from the click that disabled it.
  list->setCurrentItem(list->topLevelItem(0));
  list->setCurrentItem(list->topLevelItem(1));
  EXPECT_FALSE(f->sbtnAdd()->isEnabled()) << "selected again, still refused";
  list->setCurrentItem(list->topLevelItem(0));
  v->sbtnAddClick();
  EXPECT_EQ(comparedTags(f), 2u);
  EXPECT_EQ(f->m_ComparedObjects, (std::vector<OBJID>{peak, rms}));

  // No keeps the store as it was.
  int asked = 0;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    ++asked;
    EXPECT_EQ(QString::fromStdU16String(o.text), ResString(17212));
    return IDNO;
  });
  // The question comes up during the unbind, because the set was changed and not saved. It is
  // asked exactly once, and a No still lets the unbind succeed.
  ASSERT_EQ(v->UnbindFromObject(), S_OK);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(stored().empty());

  // Yes writes the set; a failed view save does not keep it from being offered.
  auto* w = comparePage();
  // The store is still empty after the No, so the new page starts without compared trends and both
  // list entries can be added again, this time in list order.
  ASSERT_EQ(w->BindToObject(container.get(), &comparedPoint, 0), S_OK);
  auto* g = w->Form();
  g->lvPreviewList()->setCurrentItem(g->lvPreviewList()->topLevelItem(0));
  w->sbtnAddClick();
  g->lvPreviewList()->setCurrentItem(g->lvPreviewList()->topLevelItem(1));
  w->sbtnAddClick();
  // The chart is ended properly and then dropped, which leaves the form with a changed set but no
  // view to save. The two parts of saving can then be told apart.
  g->compare_->finalize();
  g->compare_.reset();  // no chart: its view cannot be written
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions&) {
    ++asked;
    return IDYES;
  });
  // Unbinding reports success even though part of the saving failed. The detail is found in
  // LastRelease, while the stored set proves that the references were written.
  ASSERT_EQ(w->UnbindFromObject(), S_OK);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(w->LastRelease(), S_FALSE) << "the view was not written";
  EXPECT_EQ(stored(), (std::vector<OBJID>{rms, peak}));

  // So does the set of a container in another process.
  served = true;
  // The page loads while the collection interface is denied, so it has to get the set in bulk
  // through the other interface and end with the same order.
  EXPECT_EQ(comparePage()->Form()->m_ComparedObjects, (std::vector<OBJID>{rms, peak}));
  served = false;

  // A stale reference (the container gives no answer for it) is skipped; the others load.
  container->failInfoOf(rms, E_HANDLE);
  auto* x = comparePage();
  EXPECT_EQ(x->Form()->m_ComparedObjects, (std::vector<OBJID>{peak}));
  // The hook refers to the local counter `asked`, so it is removed before that variable goes.
  // TearDown unbinds the remaining pages afterwards.
  qx::ui::setMessageBoxAutoAnswer({});
}

// Removing the trend under the cursor takes it out of the set and gives the item back.
TEST_F(Comparison, RemovingTheCurrentTrend) {
  auto* v = comparePage();
  auto* f = v->Form();
  ASSERT_EQ(v->BindToObject(container.get(), &comparedPoint, 0), S_OK);
  QTreeWidget* list = f->lvPreviewList();
  list->setCurrentItem(list->topLevelItem(0));
  v->sbtnAddClick();
  ASSERT_EQ(f->m_ComparedObjects, (std::vector<OBJID>{rms}));
  // Adding has set the mark. It is cleared by hand so that a mark found after the removal can come
  // from the removal alone.
  f->m_bComparisonModified = false;
  ULONG familyId = 0, count = 0, tag = 0;
  BSTR fn = nullptr, tn = nullptr;
  double value = 0, argument = 0;
  // Asks the chart whether it has a current trend at all, as the outcome of the removal depends on
  // it. The two strings belong to the caller; freeing them is correct also when the call left them
  // null.
  const HRESULT current = f->CompareChart()->getCurrentData(&familyId, &fn, &count, &tag, &tn, &value, &argument);
  SysFreeString(fn);
  SysFreeString(tn);
  v->sbtnRemoveClick();
  // With a current trend the removal has to undo everything that adding did: the set, the look of
  // the list item and the button. Without one it must leave the mark alone. Both outcomes are
  // accepted, each with its own checks.
  if (current == S_OK) {
    EXPECT_TRUE(f->m_bComparisonModified);
    EXPECT_TRUE(f->m_ComparedObjects.empty());
    EXPECT_FALSE(curveviewer::TTrendViewer_Compare::IsCut(list->topLevelItem(0)));
    EXPECT_TRUE(f->sbtnAdd()->isEnabled());
  } else {
    EXPECT_FALSE(f->m_bComparisonModified) << "no current trend: nothing happens";
  }
  // The set may still differ from the stored one, so the unbind can ask. No is given as the
  // answer, which ends the test without writing.
  qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions&) { return IDNO; });
  ASSERT_EQ(v->UnbindFromObject(), S_OK);
  qx::ui::setMessageBoxAutoAnswer({});
}

// A point without trend sources shows the hint in place of the list.
TEST_F(Comparison, NothingToCompare) {
  auto* v = comparePage();
  const OBJID bare = object(machine, u"Empty", CLSID_PointNode);
  // S_FALSE tells the frame that there is nothing to list for this point. The page and its form
  // stay, which is why the hint can be read from the form right after.
  EXPECT_EQ(v->BindToObject(container.get(), &bare, 0), S_FALSE);
  EXPECT_EQ(v->Form()->lblNoData()->text(), ResString(17210));
}

}  // namespace
}  // namespace curveviewer_test
