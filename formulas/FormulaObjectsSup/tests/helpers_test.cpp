// The formula selector tree and the recalculation composites over an in-memory container: the
// trees of machine and element models, the icon names, a container failing in the middle of a
// walk, the members the composites collect and the order of their calls.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FormulaObjects/formulaclasses.h"
#include "StoreObjectPickerDO/selectortree.h"
#include "fosup.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/fakes/container.h"
#include "qx/com.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxclass/retention.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"

namespace fosup::test {
namespace {

// ASSERT_TRUE only works in a function returning void, and on failure it leaves this function
// alone; the caller still runs on.
void registerComponents() {
  const bool done = qx::test::oncePerHome(
      [] { return qx::test::registerComponents({"ZeltValueObjects", "StoreObjectPickerDO", "FormulaObjectsSup"}); });
  ASSERT_TRUE(done);
}

// A class enumerator answering a table of classes and their icon texts.
class Classes final : public qx::ComObject<Classes, IClassEnumerator> {
 public:
  // Each row pairs a class id with its icon text. The text is either a plain name or a name after
  // a comma, and the fixture supplies one of each.
  std::vector<std::pair<GUID, std::u16string>> rows;

  // Packs the rows into parallel lists: entry i of the ids, the names and the texts describes the
  // same class. The three buffers come from CoTaskMemAlloc and are handed over to the caller, who
  // frees them.
  HRESULT EnumClasses(DWORD, ENUMCLASSDATA_tag* p) override {
    *p = {};
    p->nCount = static_cast<DWORD>(rows.size());
    // One slot more than needed keeps the request above zero bytes when the table is empty; nCount
    // still gives the true number of rows.
    p->aClassId = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * (rows.size() + 1)));
    std::u16string names, texts;
    for (size_t i = 0; i < rows.size(); ++i) {
      p->aClassId[i] = rows[i].first;
      // The terminator is appended as a one-character string because a literal would stop at its
      // first null. Each class gets the same name, so two rows give C, null, C, null, and with the
      // closing null a length of 5.
      names += u"C" + std::u16string(1, u'\0');
      texts += rows[i].second + std::u16string(1, u'\0');
    }
    // An extra null closes each list, and it counts in the reported length. For the fixture's two
    // icon texts that makes 18 + 1 + 9 + 1 + 1 = 30 characters.
    names += u'\0';
    texts += u'\0';
    p->pszNames = dup(names, &p->nNamesLength);
    p->pszTexts = dup(texts, &p->nTextsLength);
    return S_OK;
  }
  HRESULT EnumCategories(DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT EnumClassesOfCategory(REFGUID, DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT EnumViewers(DWORD, const GUID*, DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT SetClassViewers(REFCLSID, const GUID*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClassInfo(REFGUID, DWORD, CLASSINFO_tag*) override { return E_NOTIMPL; }
  HRESULT EnumViewersOfClass(REFCLSID, DWORD, const GUID*, DWORD, ENUMCLASSDATA_tag*) override { return E_NOTIMPL; }
  HRESULT GetClassByName(LPCWSTR, GUID*) override { return E_NOTIMPL; }

 private:
  // Copies by length and not up to the first null, since the lists have nulls inside. The length
  // is in characters, the allocation in bytes, and no terminator is added beyond those already in
  // the string.
  static LPWSTR dup(const std::u16string& s, DWORD* len) {
    auto* p = static_cast<char16_t*>(CoTaskMemAlloc(s.size() * sizeof(char16_t)));
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    *len = static_cast<DWORD>(s.size());
    return reinterpret_cast<LPWSTR>(p);
  }
};

// A container object: its identity, the helpers it makes and binds as the container objects do,
// and the calculation calls it records (as a "Monitoring Formulas" node would take them).
class Obj final : public qx::ComObject<Obj, IUnknownContainerObject, IObjectInterface, IFormulaObject,
                                       IQXPL_ContainerObject_CalculateInspData> {
 public:
  OBJID id{};
  std::string name;
  IObjectContainer* container = nullptr;  // the test keeps it alive
  // The log is shared by the objects of a test, so it shows the order of calls across nodes. Null
  // switches recording off.
  std::vector<std::string>* calls = nullptr;
  // The result of both calculation calls. A test sets it to an error to make this one node fail.
  HRESULT answer = S_OK;

  HRESULT GetObjectInfo(DWORD mask, OBJINFO_tag* p) override {
    qx::ObjInfoRow row;
    row.id = id;
    return qx::fillObjInfo({&row, 1}, mask, p);
  }
  HRESULT QueryObject(REFCLSID, REFIID, void**) override { return E_INVALIDARG; }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return S_OK; }
  HRESULT QueryEventLog(LPCSTR, REFIID, void**) override { return E_NOTIMPL; }

  // Creates the helper, binds it and only then asks for the wanted interface. The container has to
  // come before the object, because the composites refuse an object while they have no container.
  // An error from either binding step is returned as it is, and the helper is released when h goes
  // out of scope.
  HRESULT GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) override {
    qx::ComPtr<IAgregateableObjectConfig> h;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAgregateableObjectConfig, h.put_void());
    if (SUCCEEDED(hr)) hr = h->SetContainer(container);
    if (SUCCEEDED(hr)) hr = h->SetObject(this);
    return FAILED(hr) ? hr : h->QueryInterface(riid, ppv);
  }
  HRESULT Calculate(IUnknown*, IUnknown*) override { return record("calc "); }
  HRESULT calculateInspData(IUnknown*) override { return record("insp "); }

 private:
  // Logs before answering, so a node that fails still appears in the log as the last one reached.
  HRESULT record(const char* kind) {
    if (calls) calls->push_back(kind + name);
    return answer;
  }
};

// Class of the grouping nodes. They never show up in the selector tree: their children appear
// directly under the element model.
const GUID kGroup = {0x1D3A7E01, 0x2B4C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};

class FormulaHelpers : public ::testing::Test {
 protected:
  // Only two classes have an icon text, so nodes of other classes can get an icon only from their
  // own note. The enumerator has to be set before a tree helper is bound, as binding fails without
  // one.
  void SetUp() override {
    registerComponents();
    classes->rows = {{CLSID_ElemModelNode, u",ICON_MACHINE_ELEM"}, {CLSID_RetentionWave, u"ICON_WAVE"}};
    container->setClassEnumerator(static_cast<IClassEnumerator*>(classes.get()));
  }

  // Adds the node and registers an object under the new id, so that code walking the container can
  // reach it and its calls land in the shared log. The objects vector holds a reference for the
  // length of the test.
  OBJID add(const OBJID& parent, const std::string& name, const CLSID& cls) {
    OBJID id = container->add(parent, qx::toUtf16(name), cls);
    auto o = qx::makeObject<Obj>();
    o->id = id;
    o->name = name;
    o->container = container.get();
    o->calls = &calls;
    container->setInstance(id, static_cast<IUnknownContainerObject*>(o.get()));
    objects.push_back(o);
    return id;
  }
  // Finds the object by comparing the id's bytes. Ids not made by add, such as the container's
  // root, give null, and the callers use the result unchecked.
  Obj* object(const OBJID& id) {
    for (auto& o : objects)
      if (std::memcmp(&o->id, &id, sizeof id) == 0) return o.get();
    return nullptr;
  }
  // The check is not fatal, so after a failure the pointer comes back null; tests that go on to
  // use it assert it first.
  template <class I>
  qx::ComPtr<I> helper(REFCLSID clsid, const OBJID& bound) {
    qx::ComPtr<I> h;
    EXPECT_EQ(object(bound)->GetObjectInterface(clsid, QX_UUIDOF(I), h.put_void()), S_OK);
    return h;
  }

  // Declared before the objects and so destroyed after them, which matters because each Obj keeps
  // a plain pointer to it.
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  qx::ComPtr<Classes> classes = qx::makeObject<Classes>();
  std::vector<qx::ComPtr<Obj>> objects;
  std::vector<std::string> calls;
};

// ---- Selector tree ----

std::string text(LPWSTR p) {
  // Takes over the string and frees it after copying. A null pointer is written as <null> to tell
  // it apart from an empty string, and freeing null does nothing.
  std::string s = p ? qx::toUtf8(std::u16string(p)) : "<null>";
  CoTaskMemFree(p);
  return s;
}

// name (icon) and * when selectable; children in brackets.
std::string describe(ISelectorTreeNode* n, bool icons = false) {
  std::string d;
  qx::ComPtr<ISelectorObjectInfo> info;
  if (n->getNodeData(IID_ISelectorObjectInfo, info.put_void()) == S_OK) {
    LPWSTR p = nullptr;
    info->getDisplayName(&p);
    d = text(p);
    if (icons) {
      info->getIconName(&p);
      d += "(" + text(p) + ")";
    }
  }
  LONG allow = 0;
  n->getAllowSelect(&allow);
  if (allow) d += "*";
  ULONG count = 0;
  n->getCount(&count);
  // A node without children gets no brackets, so a leaf reads as just its name and marks.
  if (!count) return d;
  d += "[";
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<ISelectorTreeNode> c;
    EXPECT_EQ(n->getAt(i, IID_ISelectorTreeNode, c.put_void()), S_OK);
    // Recurses with the same icon setting. With icons on, a wave with one band reads
    // W(ICON_WAVE)*[B()*]: name, icon, selectable mark, then children.
    d += (i ? "," : "") + describe(c.get(), icons);
  }
  return d + "]";
}

class SelectorTreeDAO : public FormulaHelpers {
 protected:
  // Machine model M: element model E (group G: point P2; point P: wave W: band B; spectrum S),
  // formulas F (C1, C2).
  void SetUp() override {
    FormulaHelpers::SetUp();
    machine = add(container->root(), "M", CLSID_MachineModelNode);
    element = add(machine, "E", CLSID_ElemModelNode);
    const OBJID group = add(element, "G", kGroup);
    add(group, "P2", CLSID_PointNode);
    point = add(element, "P", CLSID_PointNode);
    const OBJID wave = add(point, "W", CLSID_RetentionWave);
    add(wave, "B", CLSID_CalcBand);
    add(point, "S", CLSID_RetentionSpectrum);
    const OBJID formulas = add(machine, "F", CLSID_MonitoringFormulas);
    add(formulas, "C1", CLSID_CalculatedParam);
    add(formulas, "C2", CLSID_CalculatedParam);
  }
  // Returns E_FAIL when the helper could not be made; otherwise the result of the tree call is
  // passed through unchanged.
  HRESULT tree(const OBJID& bound, qx::ComPtr<ISelectorTreeNode>& root) {
    auto dao = helper<IMonitoringFormulasTreeDAO>(CLSID_MonitoringFormulasTreeDAO, bound);
    return dao ? dao->GetSelectorTree(IID_ISelectorTreeNode, root.put_void()) : E_FAIL;
  }
  OBJID machine{}, element{}, point{};
};

TEST_F(SelectorTreeDAO, MachineAndElementModels) {
  qx::ComPtr<ISelectorTreeNode> root;
  ASSERT_EQ(tree(machine, root), S_OK);
  // Group G is left out and its point P2 moves up under E. Waves, bands, spectra and calculated
  // parameters can be selected; models, points and the formulas node only structure the tree.
  EXPECT_EQ(describe(root.get()), "M[E[P2,P[W*[B*],S*]],F[C1*,C2*]]");
  qx::ComPtr<IUnknown> none;
  // The top node has no parent, which is reported as an error and not as success with a null
  // pointer.
  EXPECT_EQ(root->getParent(IID_IUnknown, none.put_void()), E_POINTER);
  qx::ComPtr<ISelectorObjectInfo> info;
  ASSERT_EQ(root->getNodeData(IID_ISelectorObjectInfo, info.put_void()), S_OK);
  OBJID id{};
  ASSERT_EQ(info->getObjectId(&id), S_OK);
  EXPECT_EQ(std::memcmp(&id, &machine, sizeof id), 0);

  root.reset();
  ASSERT_EQ(tree(element, root), S_OK);
  // Bound to the element model, the tree is the same branch as before with E on top. F is missing
  // because it hangs below the machine.
  EXPECT_EQ(describe(root.get()), "E[P2,P[W*[B*],S*]]");
}

TEST_F(SelectorTreeDAO, IconNames) {
  // A node's own note wins over its class text. P gives ICON_POINTNODE from after the comma and M
  // gives PLAIN whole, while P2, of the same class as P but without a note, stays empty because
  // the table has no row for points.
  container->setNote(point, u",ICON_POINTNODE");
  container->setNote(machine, u"PLAIN");
  qx::ComPtr<ISelectorTreeNode> root;
  ASSERT_EQ(tree(machine, root), S_OK);
  // second name after its comma, or whole; else the class's icon text (after its comma, or
  // whole); else empty
  EXPECT_EQ(describe(root.get(), true),
            "M(PLAIN)[E(ICON_MACHINE_ELEM)[P2(),P(ICON_POINTNODE)[W(ICON_WAVE)*[B()*],S()*]],F()[C1()*,C2()*]]");
}

TEST_F(SelectorTreeDAO, BindingAndArguments) {
  // Binding to a point succeeds; it is the request for a tree that is refused, and the out pointer
  // stays null.
  auto dao = helper<IMonitoringFormulasTreeDAO>(CLSID_MonitoringFormulasTreeDAO, point);
  qx::ComPtr<IUnknown> root;
  EXPECT_EQ(dao->GetSelectorTree(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(dao->GetSelectorTree(IID_IUnknown, root.put_void()), E_INVALIDARG);  // a point: no tree
  EXPECT_FALSE(root);

  qx::ComPtr<IMonitoringFormulasTreeDAO> fresh;
  ASSERT_EQ(CoCreateInstance(CLSID_MonitoringFormulasTreeDAO, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMonitoringFormulasTreeDAO, fresh.put_void()),
            S_OK);
  EXPECT_EQ(fresh->GetSelectorTree(IID_IUnknown, root.put_void()), E_ABORT);
  qx::ComPtr<IAgregateableObjectConfig> config;
  ASSERT_EQ(fresh->QueryInterface(IID_IAgregateableObjectConfig, config.put_void()), S_OK);
  EXPECT_EQ(config->SetContainer(nullptr), E_INVALIDARG);
  EXPECT_EQ(config->SetObject(nullptr), E_INVALIDARG);
  EXPECT_EQ(config->SetReserved(nullptr), E_NOTIMPL);
  // A container without a class enumerator cannot bind the tree.
  container->setClassEnumerator(nullptr);
  EXPECT_EQ(config->SetContainer(container.get()), E_NOINTERFACE);
  // The tree helper accepts an object even though its container was refused, unlike the
  // composites. It still counts as unbound, so the next call answers E_ABORT: both parts are
  // needed.
  ASSERT_EQ(config->SetObject(object(machine)), S_OK);
  EXPECT_EQ(fresh->GetSelectorTree(IID_IUnknown, root.put_void()), E_ABORT);
}

TEST_F(SelectorTreeDAO, ContainerFailingInTheMiddle) {
  auto dao = helper<IMonitoringFormulasTreeDAO>(CLSID_MonitoringFormulasTreeDAO, machine);
  // Clears the thread's error object, so that the one read below can only come from the failing
  // walk.
  SetErrorInfo(0, nullptr);
  // Armed after the helper is bound, so the error strikes during the walk. A walk that breaks off
  // gives no partial tree.
  container->failFrom("EnumChildren", 4, E_UNEXPECTED);
  qx::ComPtr<IUnknown> root;
  EXPECT_EQ(dao->GetSelectorTree(IID_IUnknown, root.put_void()), E_UNEXPECTED);
  EXPECT_FALSE(root);
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  ASSERT_TRUE(info);
  BSTR d = nullptr;
  ASSERT_EQ(info->GetDescription(&d), S_OK);
  // Copied before the BSTR is freed; a null BSTR stands for an empty description. The text has to
  // stay on one line and within 259 characters.
  const std::u16string desc = d ? std::u16string(d) : u"";
  SysFreeString(d);
  EXPECT_LE(desc.size(), 259u);
  EXPECT_EQ(desc.find_first_of(u"\r\n"), std::u16string::npos);
  container->failFrom("EnumChildren", 1, S_OK);
}

// ---- Composites ----

class Composites : public FormulaHelpers {};

TEST_F(Composites, MachineWithoutMembers) {
  const OBJID m = add(container->root(), "M", CLSID_MachineModelNode);
  auto c = helper<IFormulaObject>(CLSID_CalculateMachineParamsDAO, m);
  ASSERT_TRUE(c);
  // Having nothing to calculate is a success, not an error, through either calculation interface.
  EXPECT_EQ(c->Calculate(nullptr, nullptr), S_OK);
  qx::ComPtr<IQXPL_ContainerObject_CalculateInspData> insp;
  ASSERT_EQ(c->QueryInterface(IID_IQXPL_ContainerObject_CalculateInspData, insp.put_void()), S_OK);
  EXPECT_EQ(insp->calculateInspData(nullptr), S_OK);
  EXPECT_TRUE(calls.empty());
}

TEST_F(Composites, UnboundAndBinding) {
  for (const CLSID* cls :
       {&CLSID_CalculateMachineParamsDAO, &CLSID_CalculateElementParamsDAO, &CLSID_CalculatePointsParamsDAO}) {
    qx::ComPtr<IFormulaObject> c;
    ASSERT_EQ(CoCreateInstance(*cls, nullptr, CLSCTX_INPROC_SERVER, IID_IFormulaObject, c.put_void()), S_OK);
    EXPECT_EQ(c->Calculate(nullptr, nullptr), E_ABORT);
    qx::ComPtr<IAgregateableObjectConfig> config;
    ASSERT_EQ(c->QueryInterface(IID_IAgregateableObjectConfig, config.put_void()), S_OK);
    EXPECT_EQ(config->SetContainer(nullptr), E_INVALIDARG);
    EXPECT_EQ(config->SetObject(nullptr), E_INVALIDARG);
    EXPECT_EQ(config->SetReserved(nullptr), E_NOTIMPL);
    // A real object is needed here: null is already refused for its own sake, so only this shows
    // that the missing container is the reason. The refused call leaves the composite unbound.
    const OBJID m = add(container->root(), "X", CLSID_MachineModelNode);
    EXPECT_EQ(config->SetObject(object(m)), E_INVALIDARG);  // no container yet
    EXPECT_EQ(c->Calculate(nullptr, nullptr), E_ABORT);
  }
}

// M: E1 (P1: F_p1; F_e1; E2 (P2 below a group: F_p2; F_e2: C2)), F_m. Every formulas node once,
// an element model after the element models below it, each element's points before its own
// formulas, the machine's formulas last.
class NestedModels : public Composites {
 protected:
  void SetUp() override {
    Composites::SetUp();
    machine = add(container->root(), "M", CLSID_MachineModelNode);
    const OBJID e1 = add(machine, "E1", CLSID_ElemModelNode);
    const OBJID p1 = add(e1, "P1", CLSID_PointNode);
    add(p1, "p1", CLSID_MonitoringFormulas);
    add(p1, "p1-second", CLSID_MonitoringFormulas);  // only the first counts
    f_e1 = add(e1, "e1", CLSID_MonitoringFormulas);
    const OBJID e2 = add(e1, "E2", CLSID_ElemModelNode);
    const OBJID group = add(e2, "G", kGroup);
    const OBJID p2 = add(group, "P2", CLSID_PointNode);
    add(p2, "p2", CLSID_MonitoringFormulas);
    // The inner add returns the id of the formulas node, which becomes the parent of C2.
    add(add(e2, "e2", CLSID_MonitoringFormulas), "C2", CLSID_CalculatedParam);
    add(machine, "m", CLSID_MonitoringFormulas);
    // The local e1 hides the member of the same name, hence the explicit this.
    this->e1 = e1;
  }
  OBJID machine{}, e1{}, f_e1{};
};

// The outer element model's formulas may read the parameters of the one inside it: those are
// calculated first, or the outer formulas would read their values of before.
TEST_F(NestedModels, AnElementModelAfterTheOneInsideIt) {
  auto dao = helper<IMonitoringFormulasTreeDAO>(CLSID_MonitoringFormulasTreeDAO, e1);
  ASSERT_TRUE(dao);
  qx::ComPtr<ISelectorTreeNode> root;
  ASSERT_EQ(dao->GetSelectorTree(IID_ISelectorTreeNode, root.put_void()), S_OK);
  // The tree flattens the nesting: E2 and its group are left out, and their point and formulas
  // follow those of E1. Formulas nodes below a point are not shown either, so P1 has no brackets.
  EXPECT_EQ(describe(root.get()), "E1[P1,e1,P2,e2[C2*]]");
  auto c = helper<IFormulaObject>(CLSID_CalculateMachineParamsDAO, machine);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Calculate(nullptr, nullptr), S_OK);
  // The calculation order differs from the tree's: the inner model E2 gives p2 and e2, then E1
  // gives p1 and e1, and the machine's m closes. The second formulas node of P1 is absent.
  EXPECT_EQ(calls, (std::vector<std::string>{"calc p2", "calc e2", "calc p1", "calc e1", "calc m"}));
}

TEST_F(NestedModels, EachFormulasNodeOnceInOrder) {
  auto c = helper<IFormulaObject>(CLSID_CalculateMachineParamsDAO, machine);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Calculate(nullptr, nullptr), S_OK);
  qx::ComPtr<IQXPL_ContainerObject_CalculateInspData> insp;
  ASSERT_EQ(c->QueryInterface(IID_IQXPL_ContainerObject_CalculateInspData, insp.put_void()), S_OK);
  EXPECT_EQ(insp->calculateInspData(nullptr), S_OK);
  // The log is not cleared between the two calls, so it holds both passes, over the same members
  // in the same order.
  const std::vector<std::string> want = {"calc p2", "calc e2", "calc p1", "calc e1", "calc m",
                                         "insp p2", "insp e2", "insp p1", "insp e1", "insp m"};
  EXPECT_EQ(calls, want);
}

TEST_F(NestedModels, FailingMemberStopsTheRest) {
  auto c = helper<IFormulaObject>(CLSID_CalculateMachineParamsDAO, machine);
  ASSERT_TRUE(c);
  // Set after binding, which does not matter to the composite, since the answer is only read when
  // the node is called. The failing e1 is still logged, m is never reached, and the error comes
  // back unchanged.
  object(f_e1)->answer = E_ACCESSDENIED;
  EXPECT_EQ(c->Calculate(nullptr, nullptr), E_ACCESSDENIED);
  EXPECT_EQ(calls, (std::vector<std::string>{"calc p2", "calc e2", "calc p1", "calc e1"}));
}

TEST_F(NestedModels, ContainerFailingWhileCollecting) {
  // Composites collect their members while being bound, not when calculating, so the failure is
  // armed first and surfaces from GetObjectInterface. That is called directly here because the
  // fixture's helper function expects success.
  container->failFrom("FindSubChildren", 2, E_UNEXPECTED);
  qx::ComPtr<IFormulaObject> c;
  EXPECT_EQ(object(machine)->GetObjectInterface(CLSID_CalculateMachineParamsDAO, IID_IFormulaObject, c.put_void()),
            E_UNEXPECTED);
  container->failFrom("FindSubChildren", 1, S_OK);
}

// ---- Registration ----

TEST(FormulaObjectsSupServer, RegisteredClasses) {
  registerComponents();
  // Resolved to its canonical form, because the registered path is compared as text.
  const std::string lib = std::filesystem::canonical(qx::test::componentPath("FormulaObjectsSup")).string();
  const auto table = classTable();
  // The size is asserted first because the loop indexes the five names by table position. The
  // names follow the order of the table, and the trailing space in the last two is part of the
  // comparison.
  ASSERT_EQ(table.size(), 5u);
  const char16_t* names[] = {u"CalculateMachineParamsDAO", u"CalculateElementParamsDAO", u"CalculatePointsParamsDAO",
                             u"MonitoringFormulasDAO ", u"MonitoringFormulasTreeDAO "};
  for (size_t i = 0; i < table.size(); ++i) {
    const std::u16string k = u"CLSID\\" + qx::guidToString(*table[i].pClsid);
    EXPECT_EQ(qx::test::readClassesString(k), names[i]);
    EXPECT_EQ(qx::toUtf8(qx::test::readClassesString(k + u"\\InprocServer32")), lib);
    EXPECT_EQ(qx::test::readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_FALSE(qx::test::hasClassesKey(k + u"\\ProgID"));
  }
}

}  // namespace
}  // namespace fosup::test
