// Calculated parameters: the settings with their variable links and the values in every join
// mode, on both backends, with a calculated parameter's template and formula variables faked.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "FormulaObjects/formulaobjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "classes.h"
#include "dbobj_testing.h"
#include "qx/com.h"
#include "qx/testing.h"
#include "qxclass/qxclass.h"
#include "qxfw/classtable.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"

using arvtest::u8;

namespace {

// Checks how the settings and values of calculated parameters are stored and read back, using fake
// COM objects as input. This template gives the fakes their IUnknown: a count that starts at one
// and a lookup over the listed interfaces. The fixture registers the class objects, builds a fake
// template around a variable list and attaches it to a setting object made straight from the class
// table. Results are then read with plain SQL or, for values, through an iterator. The class
// objects must be served before a template is built, because its list comes from CoCreateInstance.
template <class Self, class... Is>
class FakeObject : public Is... {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The cast goes through the first listed interface because a direct one would be ambiguous
    // with several bases. It also gives the object one fixed IUnknown pointer. The fold after it
    // stops at the first interface whose id matches.
    if (riid == IID_IUnknown) *ppv = static_cast<IUnknown*>(static_cast<typename First<Is...>::type*>(this));
    (void)((riid == qx::InterfaceId<Is>::value && (*ppv = static_cast<Is*>(this)) != nullptr) || ...);
    // Called on Self, so a fake replaces the empty default by hiding it, without a virtual call.
    // It runs before the null check, which lets a fake answer an id outside its list, such as the
    // base of a listed interface.
    static_cast<Self*>(this)->extraInterface(riid, ppv);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++ref_; }
  ULONG Release() override {
    // The new count is kept in a local because ref_ is gone once the object deletes itself, and
    // the return still needs the value.
    ULONG r = --ref_;
    if (!r) delete static_cast<Self*>(this);
    return r;
  }
  void extraInterface(REFIID, void**) {}

 protected:
  template <class A, class...>
  struct First {
    using type = A;
  };
  virtual ~FakeObject() = default;
  // The first reference belongs to whoever calls new, so a new fake has to go into a ComPtr
  // through attach; taking a further reference there would leave the count at one for good.
  std::atomic<ULONG> ref_{1};
};

// By COM convention the receiver frees an out string with CoTaskMemFree, so the copy must come
// from CoTaskMemAlloc. The extra unit carries the terminator: u"w" takes 2 units, 4 bytes.
LPWSTR taskCopy(const std::u16string& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t)));
  std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
  return p;
}

// A formula variable reading one object.
class FakeVariable final : public FakeObject<FakeVariable, IFormulaObject_Variable> {
 public:
  FakeVariable(std::u16string name, LONG type, LONG dimension, OBJID source, LONG key, GUID cls)
      : name_(std::move(name)), type_(type), dimension_(dimension), source_(source), key_(key), cls_(cls) {}
  // The values are fixed by the constructor: each setter answers E_NOTIMPL, so code under test
  // that tries to change a variable gets a failure instead of a silent success.
  STDMETHOD(SetName)(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(GetName)(LPWSTR* p) override { return *p = taskCopy(name_), S_OK; }
  STDMETHOD(SetComment)(LPCWSTR) override { return E_NOTIMPL; }
  // The comment is derived from the name, so the variable "w" gives "about w", the text the link
  // rows are later compared with.
  STDMETHOD(GetComment)(LPWSTR* p) override { return *p = taskCopy(u"about " + name_), S_OK; }
  STDMETHOD(SetType)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(GetType)(LONG* p) override { return *p = type_, S_OK; }
  STDMETHOD(SetDimension)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(GetDimension)(LONG* p) override { return *p = dimension_, S_OK; }
  STDMETHOD(SetSourceId)(const OBJID*) override { return E_NOTIMPL; }
  STDMETHOD(GetSourceId)(OBJID* p) override { return *p = source_, S_OK; }
  STDMETHOD(SetSourceKey)(const LONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetSourceKey)(LONG* p) override { return *p = key_, S_OK; }
  STDMETHOD(SetSourceClass)(const GUID*) override { return E_NOTIMPL; }
  STDMETHOD(GetSourceClass)(GUID* p) override { return *p = cls_, S_OK; }

 private:
  std::u16string name_;
  LONG type_, dimension_;
  OBJID source_;
  LONG key_;
  GUID cls_;
};

// A calculated parameter's template: name, comment, block, formula and the variable list.
class FakeCalculatedTemplate final : public FakeObject<FakeCalculatedTemplate, IFormulaObject_Settings> {
 public:
  void extraInterface(REFIID riid, void** ppv) {
    if (riid == IID_IStructTemplate) *ppv = static_cast<IStructTemplate*>(this);
  }
  // The ids live only in block, so SetId and SetParentId also change what a caller sees through
  // the pointer from GetBlock. That pointer leads into this object and is valid only while the
  // template lives.
  STDMETHOD_(LONG, GetId)() override { return block.setting_id; }
  STDMETHOD(SetId)(LONG id) override { return block.setting_id = id, S_OK; }
  STDMETHOD_(LONG, GetParentId)() override { return block.point_setting_id; }
  STDMETHOD(SetParentId)(LONG id) override { return block.point_setting_id = id, S_OK; }
  STDMETHOD_(LPCWSTR, GetName)() override { return name.c_str(); }
  STDMETHOD(SetName)(LPCWSTR s) override { return name = s ? s : u"", S_OK; }
  STDMETHOD_(LPCWSTR, GetTextCode)() override { return u""; }
  STDMETHOD(SetTextCode)(LPCWSTR) override { return S_OK; }
  STDMETHOD_(LPCWSTR, GetComment)() override { return comment.c_str(); }
  STDMETHOD(SetComment)(LPCWSTR s) override { return comment = s ? s : u"", S_OK; }
  STDMETHOD_(ULONG, GetChanged)() override { return 0; }
  STDMETHOD(SetChanged)(ULONG) override { return S_OK; }
  STDMETHOD_(FORMULA_SETTINGS_BLOCK_tag*, GetBlock)() override { return &block; }
  STDMETHOD(SetFormula)(LPCWSTR s) override { return formula = s, S_OK; }
  STDMETHOD_(LPCWSTR, GetFormula)() override { return formula.c_str(); }
  // The old list is dropped before the new one is queried, so an object that is no reference array
  // leaves the template without a list, and GetVariables then answers E_FAIL. An empty list is
  // different: it is handed out normally.
  STDMETHOD(SetVariables)(IUnknown* v) override {
    vars = nullptr;
    return v->QueryInterface(IID_IZeltCommon_ObjectRefArray, vars.put_void());
  }
  STDMETHOD(GetVariables)(REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    if (!vars) return E_FAIL;
    return vars->QueryInterface(riid, ppv);
  }

  FORMULA_SETTINGS_BLOCK_tag block{0, 0, 0, 0};
  std::u16string name, comment, formula;
  qx::ComPtr<IZeltCommon_ObjectRefArray> vars;
};

// SetUp calls this for each database test, but the static initialiser loads and registers
// ObjectRefArray once per process. A failed load is remembered as well and not tried again. The
// library handle is never closed, since the registered class object runs code from it.
void serveFormulaClasses() {
  dbobjtest::serveClasses();
  static const bool once = [] {
    void* h = dlopen(qx::test::componentPath("ZeltValueObjects").c_str(), RTLD_NOW);
    EXPECT_TRUE(h) << dlerror();
    if (!h) return false;
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject"));
    qx::ComPtr<IUnknown> f;
    DWORD cookie = 0;
    EXPECT_EQ(get(CLSID_ObjectRefArray, IID_IUnknown, f.put_void()), S_OK);
    // The cookie is not kept, so the registration is never revoked and lasts until the process
    // ends, serving the later tests too.
    EXPECT_EQ(CoRegisterClassObject(CLSID_ObjectRefArray, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    return true;
  }();
  (void)once;
}

// Creates the object through its class table entry, so the classes under test need no
// registration. Init runs before anything else touches the object, and attach takes over the
// creation reference. An id that is not in the table records a test failure and yields a null
// pointer.
qx::ComPtr<IUnknown> createFormulaObject(const CLSID& clsid) {
  for (size_t i = 0; i < formuladb::kClassTableSize; ++i) {
    const tagFactoryData& e = formuladb::kClassTable[i];
    if (*e.pClsid != clsid) continue;
    TUnknown* obj = nullptr;
    EXPECT_EQ(e.pfnCreate(nullptr, &obj), S_OK);
    EXPECT_EQ(obj->Init(), S_OK);
    return qx::ComPtr<IUnknown>::attach(obj->GetNondelegatingUnknown());
  }
  ADD_FAILURE() << "class not in the table";
  return {};
}

// Sets each byte of the id to n, so 1 gives 01 repeated and 0xFF an id with all bits set. The
// settings test uses the latter for the variable that reads nothing.
OBJID objectId(BYTE n) {
  OBJID id{};
  std::memset(&id, n, sizeof id);
  return id;
}

}  // namespace

// The entries are checked by index, so reordering the table fails here just as a changed class id
// does.
TEST(FormulaDbObjClassTable, TwoClassesBothThreaded) {
  ASSERT_EQ(formuladb::kClassTableSize, 2u);
  EXPECT_EQ(std::u16string(formuladb::kClassTable[0].pszDescription), u"CCalculatedObjects_DBSetting_Impl");
  EXPECT_EQ(std::u16string(GuidToString(*formuladb::kClassTable[0].pClsid)),
            u"{8085B969-F77D-47FA-8804-A5D5019A34A3}");
  EXPECT_EQ(std::u16string(formuladb::kClassTable[1].pszDescription), u"CCalculatedObjects_DBValue_Impl");
  EXPECT_EQ(std::u16string(GuidToString(*formuladb::kClassTable[1].pClsid)),
            u"{62BB00B9-D3D1-453A-9926-F28D8108D71F}");
  for (size_t i = 0; i < formuladb::kClassTableSize; ++i)
    EXPECT_EQ(std::u16string(formuladb::kClassTable[i].pszThreadingModel), u"Both");
}

// Only builds the query text, so it needs no database. Join 0 has to put FULL in front of both
// joins, the link table's and the event table's; with just one of them full, rows without a
// partner could still be lost at the other.
TEST(FormulaDbObjStatements, TheLinkJoinTakesTheJoinWord) {
  const auto& t = formuladb::CalculatedValueTexts();
  qxdbobj::TTrendFilter f;
  f.join = 0;
  qxdbobj::TTrendQuery q;
  ASSERT_EQ(qxdbobj::BuildTrendQuery(t, qxdbobj::TSelection{}, 1, f, &q), S_OK);
  EXPECT_NE(u8(q.sql).find("FULL JOIN TMACHINE_POINT_EVENT_LINKS"), std::string::npos) << u8(q.sql);
  EXPECT_NE(u8(q.sql).find("FULL JOIN TMACHINE_EVENTS"), std::string::npos);
  EXPECT_EQ(u8(t.settingColumn), "cpv.CALCULATED_PARAM_SETTING_ID");
  EXPECT_EQ(u8(t.dataIdColumn), "cpv.CALCULATED_PARAM_VALUE_ID");
}

class FormulaDbObj : public dbobjtest::ContainerDbTest {
 protected:
  void SetUp() override {
    ContainerDbTest::SetUp();
    // Returning from the base SetUp does not end this one, so a skip or a fatal failure there has
    // to be checked before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    serveFormulaClasses();
  }

  qx::ComPtr<FakeCalculatedTemplate> calculated(std::vector<qx::ComPtr<IUnknown>> variables) {
    auto t = qx::ComPtr<FakeCalculatedTemplate>::attach(new FakeCalculatedTemplate);
    // 40 is the setting id that the SQL helpers search for, 10 the point setting and 102 the unit
    // type. The last two come back in paramRow as "10:Peak ratio:102:...".
    t->block = FORMULA_SETTINGS_BLOCK_tag{0, 40, 10, 102};
    t->name = u"Peak ratio";
    t->comment = u"ratio of two peaks";
    t->formula = u"a / b";
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    EXPECT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                               list.put_void()),
              S_OK);
    for (auto& v : variables) EXPECT_EQ(list->Add(v.get()), S_OK);
    EXPECT_EQ(t->SetVariables(list.get()), S_OK);
    return t;
  }
  // Returns an object with source and template set, ready for Insert, Update or Delete. Templates
  // from calculated share id 40, so a second setting object works on the row that the first one
  // inserted.
  qx::ComPtr<IDBStructObject> setting(IUnknown* tpl) {
    auto o = createFormulaObject(CLSID_CCalculatedObjects_DBSetting_Impl).query<IDBStructObject>();
    EXPECT_EQ(o.query<IDBConnectableObject>()->SetSource(source_.get()), S_OK);
    EXPECT_EQ(o->AttachTemplate(tpl), S_OK);
    return o;
  }
  // Type 2 and dimension 3 are the same for each variable and end up as the last two fields of a
  // link row, as in "7:w:about w:2:3". The class decides which link table the key goes to.
  static qx::ComPtr<IUnknown> variable(const char16_t* name, LONG key, const GUID& cls, BYTE id = 1) {
    return qx::ComPtr<IUnknown>::attach(
        static_cast<IFormulaObject_Variable*>(new FakeVariable(name, 2, 3, objectId(id), key, cls)));
  }
  // "key:name:comment:type:ptype" of each link row of a table.
  std::vector<std::string> links(const std::u16string& table, const char16_t* keyColumn) {
    // The query has no ORDER BY, so the row order is not defined. The tests get by because they
    // expect at most one row in each link table.
    auto r = row(u"SELECT * FROM " + table + u" WHERE CALC_PARAM_SETTING_ID = 40");
    std::vector<std::string> out;
    // S_FALSE means that a row is current. Any other answer ends the loop, and so does a failing
    // Next, so an error cannot make it spin.
    while (r->EndOfFile() == S_FALSE) {
      out.push_back(col(r.get(), keyColumn) + ":" + text(r.get(), u"CALCULATED_PARAMSETTING__NAME") + ":" +
                    text(r.get(), u"COMMENT") + ":" + col(r.get(), u"DATA_TYPE") + ":" + col(r.get(), u"PARAM_TYPE"));
      if (r->Next() != S_OK) break;
    }
    return out;
  }
  // A setting is spread over two tables. "none" means that the general row is missing, while a
  // text ending in "no formula" means that only the formula row is, so a half-written setting
  // shows up in a comparison.
  std::string paramRow() {
    auto r = row(u"SELECT * FROM TPARAM_SETTINGS WHERE PARAM_SETTING_ID = 40");
    if (r->EndOfFile() == S_OK) return "none";
    std::string s = col(r.get(), u"POINT_SETTING_ID") + ":" + text(r.get(), u"PARAM_SETTING_NAME") + ":" +
                    col(r.get(), u"UNIT_TYPE_ID") + ":" + text(r.get(), u"COMMENT") + ":" +
                    col(r.get(), u"BAND_TYPE_ID");
    r = row(u"SELECT FORMULA FROM TCALCULATED_PARAM_SETTINGS WHERE PARAM_SETTING_ID = 40");
    return s + ":" + (r->EndOfFile() == S_OK ? "no formula" : text(r.get(), u"FORMULA"));
  }
};

TEST_P(FormulaDbObj, SettingsWithoutVariablesAndWithOneOfEachKind) {
  auto none = calculated({});
  ASSERT_EQ(setting(none.get())->Insert(), S_OK) << lastError();
  EXPECT_EQ(paramRow(), "10:Peak ratio:102:ratio of two peaks:-1:a / b");
  EXPECT_TRUE(links(u"TCALCULATED_PARAM_WAVE_LINKS", u"WAVE_SETTING_ID").empty());

  // One variable of each kind and one that reads nothing.
  auto each = calculated({variable(u"w", 7, CLSID_RetentionWave), variable(u"s", 8, CLSID_RetentionSpectrum),
                          variable(u"p", 9, CLSID_DBParamSetting), variable(u"none", 5, CLSID_RetentionWave, 0xFF)});
  each->formula = u"w + s + p";
  // A new object with another template updates the row that the first template inserted, so the
  // changed formula must replace "a / b".
  auto o = setting(each.get());
  ASSERT_EQ(o->Update(), S_OK) << lastError();
  EXPECT_EQ(paramRow(), "10:Peak ratio:102:ratio of two peaks:-1:w + s + p");
  // The variable "none" has the same wave class, with key 5, but its source id is all ones. Only
  // key 7 may appear, which shows that such a variable gets no link.
  EXPECT_EQ(links(u"TCALCULATED_PARAM_WAVE_LINKS", u"WAVE_SETTING_ID"), (std::vector<std::string>{"7:w:about w:2:3"}));
  EXPECT_EQ(links(u"TCALCULATED_PARAM_SPECTRUM_LINKS", u"SPECTRUM_SETTING_ID"),
            (std::vector<std::string>{"8:s:about s:2:3"}));
  EXPECT_EQ(links(u"TCALCULATED_PARAM_PARAM_LINKS", u"PARAM_SETTING_ID"),
            (std::vector<std::string>{"9:p:about p:2:3"}));
  // Updating again rewrites the links rather than adding to them.
  ASSERT_EQ(o->Update(), S_OK);
  EXPECT_EQ(links(u"TCALCULATED_PARAM_PARAM_LINKS", u"PARAM_SETTING_ID").size(), 1u);

  EXPECT_EQ(o->Load(), E_NOTIMPL);
  EXPECT_EQ(o->ReadFields(nullptr), E_NOTIMPL);
  // Delete takes the links with it.
  ASSERT_EQ(o->Delete(), S_OK) << lastError();
  EXPECT_EQ(paramRow(), "none");
  for (auto [table, key] : {std::pair{u"TCALCULATED_PARAM_WAVE_LINKS", u"WAVE_SETTING_ID"},
                            std::pair{u"TCALCULATED_PARAM_SPECTRUM_LINKS", u"SPECTRUM_SETTING_ID"},
                            std::pair{u"TCALCULATED_PARAM_PARAM_LINKS", u"PARAM_SETTING_ID"}})
    EXPECT_TRUE(links(table, key).empty()) << u8(table);
}

TEST_P(FormulaDbObj, AFailingLinkLeavesNoSettingsRow) {
  // A variable that is not a formula variable fails the insert after the settings rows.
  auto t = calculated({variable(u"w", 7, CLSID_RetentionWave)});
  // The stranger answers the template interfaces but not the variable one. It goes straight into
  // the list that the template already holds, after the good variable, so the wave link check
  // would also catch a link left behind from before the failure.
  auto stranger = qx::ComPtr<IUnknown>::attach(static_cast<IStructTemplate*>(new FakeCalculatedTemplate));
  ASSERT_EQ(t->vars->Add(stranger.get()), S_OK);
  EXPECT_TRUE(FAILED(setting(t.get())->Insert()));
  EXPECT_EQ(paramRow(), "none");
  EXPECT_TRUE(links(u"TCALCULATED_PARAM_WAVE_LINKS", u"WAVE_SETTING_ID").empty());
}

TEST_P(FormulaDbObj, ValuesInEveryJoinMode) {
  auto pe = dbobjtest::create(CLSID_DBPointEvent).query<IDBPointEvent>();
  auto me = dbobjtest::create(CLSID_DBMachineEvent).query<IDBMachineEvent>();
  auto link = dbobjtest::create(CLSID_DBEventLink).query<IDBEventLink>();
  // The raw pointers stay valid through the loop because pe, me and link keep holding the objects.
  for (IUnknown* o : {pe.query<IUnknown>().get(), me.query<IUnknown>().get(), link.query<IUnknown>().get()})
    ASSERT_EQ(qx::ComPtr<IUnknown>(o).query<IDBConnectableObject>()->SetSource(source_.get()), S_OK);
  constexpr LONGLONG t = 133000000000000000LL;
  // Two point events are made, and only the first is linked to the inspection. The value v1 goes
  // to the linked event and v2 to the loose one, ten time units later; this difference is what the
  // join modes are told apart by.
  LONG inspection = 0, linked = 0, loose = 0;
  me->SetEventMachine(1);
  ASSERT_EQ(me->InsertEvent(t, nullptr, 8, 3, 1, &inspection), S_OK);
  pe->SetEventPoint(10, 1, -1);
  ASSERT_EQ(pe->InsertEvent(t, -1, 0, nullptr, &linked), S_OK);
  ASSERT_EQ(pe->InsertEvent(t + 10, -1, 0, nullptr, &loose), S_OK);
  ASSERT_EQ(link->LinkMachinePointEvents(linked, inspection, 4, nullptr, nullptr), S_OK);

  auto v = createFormulaObject(CLSID_CCalculatedObjects_DBValue_Impl).query<IDBDataValue>();
  ASSERT_EQ(v.query<IDBConnectableObject>()->SetSource(source_.get()), S_OK);
  v->SetSettingId(40);
  // Wraps one float in an object set under the parameter data id. AddSchema makes the member,
  // which is then fetched and filled. The returned pointer keeps the set alive, and as a temporary
  // it lasts until the call that uses it has returned.
  auto data = [](float x) {
    qx::ComPtr<IObjectSet> s;
    EXPECT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, s.put_void()), S_OK);
    EXPECT_EQ(s->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IDbParamData), S_OK);
    qx::ComPtr<IFloatScalar> f;
    s->GetMember(&IID_IDbParamData, IID_IFloatScalar, f.put_void());
    f->SetValue(x);
    return s.query<IUnknown>();
  };
  LONG v1 = 0, v2 = 0;
  ASSERT_EQ(v->Insert(linked, data(1.5f).get(), u"one", &v1), S_OK) << lastError();
  ASSERT_EQ(v->Insert(loose, data(2.5f).get(), nullptr, &v2), S_OK);
  // Bad input: nothing is written.
  LONG id = 5;
  EXPECT_EQ(v->Insert(loose, nullptr, nullptr, &id), E_INVALIDARG);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(v->Insert(loose, data(1).get(), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(v->InsertValue(loose, nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(v->Update(nullptr, 0, v1, u"x"), E_INVALIDARG);

  // Reads the values with the given join mode and data kind and turns each row into text: the id,
  // then the inspection mark unless the join is 2, then the value if the kind is 6. Value v1 in
  // mode 0 with kind 6 reads as its id followed by "@inspection=1.5".
  auto read = [&](LONG join, LONG kind) {
    qx::ComPtr<IObjectSet> f;
    EXPECT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, f.put_void()), S_OK);
    f->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IIntScalar);
    qx::ComPtr<IIntScalar> j;
    f->GetMember(&IID_IIntScalar, IID_IIntScalar, j.put_void());
    j->SetValue(ULONG(join));
    // The same scalar class is used twice in the filter, so the interface id it is filed under is
    // what tells the join mode from the order.
    f->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IOrderTrendFilter);
    qx::ComPtr<IIntScalar> o;
    f->GetMember(&IID_IOrderTrendFilter, IID_IIntScalar, o.put_void());
    o->SetValue(1);
    qx::ComPtr<ITrendDataIterator> it;
    EXPECT_EQ(v->OpenIterator(f.get(), kind, IID_ITrendDataIterator, it.put_void()), S_OK) << lastError();
    std::vector<std::string> rows;
    qx::ComPtr<IObjectArray> a;
    // One batch of ten is enough for the three rows at most that this test creates. A failed read
    // gives an empty list, which then fails the comparison in the caller.
    if (!it || FAILED(it->Next(10, IID_IObjectArray, a.put_void())) || !a) return rows;
    for (DWORD r = 0; r < a->GetCount(); ++r) {
      qx::ComPtr<IIntScalar> d;
      EXPECT_EQ(a->GetMember(r, &IID_IDbDataId, IID_IIntScalar, d.put_void()), S_OK);
      std::string s = d ? std::to_string(LONG(d->GetValue())) : "?";
      if (join != 2) {
        qx::ComPtr<ITimeScalar> when;
        EXPECT_EQ(a->GetMember(r, &IID_IDbInspectionTime, IID_ITimeScalar, when.put_void()), S_OK);
        // The call must succeed even for a value without an inspection; a missing or different
        // time then becomes "@none".
        s += when && when->GetValue() == uint64_t(t) ? "@inspection" : "@none";
        qx::ComPtr<IIntScalar> noId;
        EXPECT_TRUE(FAILED(a->GetMember(r, &IID_IDbInspectionId, IID_IIntScalar, noId.put_void())));
      }
      if (kind == 6) {
        qx::ComPtr<IFloatScalar> x;
        EXPECT_EQ(a->GetMember(r, &IID_IDbParamData, IID_IFloatScalar, x.put_void()), S_OK);
        // to_string gives "1.500000", and three characters leave "1.5", so this fits only values
        // with one digit before the point. A missing scalar shows as "-1.".
        s += "=" + std::to_string(x ? x->GetValue() : -1.0f).substr(0, 3);
      }
      rows.push_back(s);
    }
    return rows;
  };
  const std::string a = std::to_string(v1), b = std::to_string(v2);
  // Mode 2 does not look at inspections, so both values come back. Mode 1 below keeps only the
  // value whose event is linked, which leaves v1 alone.
  EXPECT_EQ(read(2, 1), (std::vector<std::string>{a, b}));
  EXPECT_EQ(read(2, 6), (std::vector<std::string>{a + "=1.5", b + "=2.5"}));
  EXPECT_EQ(read(1, 1), (std::vector<std::string>{a + "@inspection"}));
  EXPECT_EQ(read(1, 6), (std::vector<std::string>{a + "@inspection=1.5"}));
  // Join mode 0 keeps the value without an inspection.
  EXPECT_EQ(read(0, 1), (std::vector<std::string>{a + "@inspection", b + "@none"}));
  EXPECT_EQ(read(0, 6), (std::vector<std::string>{a + "@inspection=1.5", b + "@none=2.5"}));

  // The comment, then the value; without a value the comment stays and E_FAIL comes back.
  ASSERT_EQ(v->Update(data(9.5f).get(), 0, v2, u"two"), S_OK) << lastError();
  // Index 1 is v2, because the rows come back in the order set by the filter, as the comparisons
  // above have shown.
  EXPECT_EQ(read(2, 6)[1], b + "=9.5");
  qx::ComPtr<IObjectSet> empty;
  ASSERT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, empty.put_void()), S_OK);
  EXPECT_EQ(v->Update(empty.get(), 0, v2, u"three"), E_FAIL);
  auto r = row(u"SELECT COMMENT FROM TCALCULATED_PARAM_VALUES WHERE CALCULATED_PARAM_VALUE_ID = " + arvtest::u16(b));
  EXPECT_EQ(text(r.get(), u"COMMENT"), "three");
  // Lets go of the recordset before the next write, so that no open read is held during the
  // insert.
  r = nullptr;
  // InsertValue accepts a null last argument, where Insert refused one, so the new row is
  // confirmed by the count: v1, v2 and this one make three.
  ASSERT_EQ(v->InsertValue(loose, data(4.0f).get(), 0, nullptr), S_OK);
  EXPECT_EQ(read(2, 1).size(), 3u);
}

// The TEST_P cases run only through this instantiation; the two plain tests do not depend on it.
ARV_INSTANTIATE(FormulaDbObj);
