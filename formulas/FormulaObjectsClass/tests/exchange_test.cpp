// Handing out and replacing a calculated parameter's settings in real containers: copies and the
// dictionary description, the comparison that decides which stored values go (below the machine
// models root, of an element model, of a plain parameter), the check of the sources, and the text
// settings written and read back.
#include <atomic>
#include <cstring>

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "fixture.h"
#include "qx/oleauto.h"
#include "qxbasecf/parts.h"
#include "qxcont/records.h"
#include "qxdatcls/templates_settings.h"

// The sanitizers' runtime, where it is linked (the test code itself is built without them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace fotest {
namespace {

// The largest block allocated while one lives; 0 without the sanitizers' runtime.
class LargestAllocation {
 public:
  LargestAllocation() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks &&
        __sanitizer_install_malloc_and_free_hooks(&LargestAllocation::onMalloc, &LargestAllocation::onFree) != 0;
    (void)installed;
    largest_ = 0;
    watching_ = true;
  }
  ~LargestAllocation() { watching_ = false; }
  size_t bytes() const { return largest_; }

 private:
  static void onMalloc(const volatile void*, size_t size) {
    if (!watching_) return;
    size_t seen = largest_.load();
    while (size > seen && !largest_.compare_exchange_weak(seen, size)) {
    }
  }
  static void onFree(const volatile void*) {}
  static inline std::atomic<bool> watching_{false};
  static inline std::atomic<size_t> largest_{0};
};

class CalcParamExchangeTest : public CalcParamTest {
 protected:
  // The model parameter reads two values of the model's point.
  void defineModelParameter() {
    auto s = settings(modelParam_);
    ASSERT_TRUE(s);
    setVariables(s.get(), {{u"v", modelSourceA_, 1, 0, u"velocity"}, {u"a", modelSourceB_, 1, 0, u"acceleration"}});
    ASSERT_EQ(s->SetFormula(u"v + a"), S_OK);
    ASSERT_EQ(setSettings(modelParam_, s.get()), S_OK);
  }
  // Clears the states that a deletion of values sets.
  void clearStates() {
    for (const OBJID* id : {&instanceParam_, &instanceElementParam_, &modelParam_, &elementParam_}) setState(*id, 0);
  }
  std::u16string text(const OBJID& id) {
    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    qx::WStringHolder t;
    EXPECT_EQ(tp->GetTextProperty(t.get()), S_OK);
    return t.text();
  }
  HRESULT setText(const OBJID& id, const std::u16string& t) {
    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    return tp->SetTextProperty(t.c_str());
  }
  // The parameter's own part of its text: from "db_id" on.
  std::string ownText(const OBJID& id) {
    const std::u16string all = text(id);
    const size_t at = all.find(u"db_id");
    return at == std::u16string::npos ? "" : qx::toUtf8(all.substr(all.rfind(u'\n', at) + 1));
  }
  static std::string guidOf(const OBJID& id, bool braces) {
    char16_t t[40] = {};
    StringFromGUID2(id.guid, t, 40);
    const std::string s = qx::toUtf8(t);
    return braces ? s : s.substr(1, 36);
  }
};

TEST_P(CalcParamExchangeTest, GetDataTemplateHandsOutCopiesAndTheDescription) {
  defineModelParameter();
  auto copy = settings(modelParam_);
  ASSERT_EQ(copy->SetFormula(u"changed"), S_OK);
  EXPECT_EQ(qx::toUtf8(settings(modelParam_)->GetFormula()), "v + a");

  auto ds = openObject<IDataStorage>(modelParam_, IID_IDataStorage);
  qx::ComPtr<IZeltDict_ParamProp> prop;
  ASSERT_EQ(ds->GetDataTemplate(IID_IZeltDict_ParamProp, prop.put_void()), S_OK);
  qx::ComPtr<IZeltDict_Description> desc;
  ASSERT_EQ(prop->get_Description(desc.put()), S_OK);
  qx::Bstr name, visible, code;
  LONG ident = 0;
  ASSERT_EQ(desc->get_Name(name.put()), S_OK);
  ASSERT_EQ(desc->get_VisibleName(visible.put()), S_OK);
  ASSERT_EQ(desc->get_Ident(&ident), S_OK);
  EXPECT_EQ(qx::toUtf8(name.get()), "Power");
  EXPECT_EQ(qx::toUtf8(visible.get()), "Power");
  EXPECT_EQ(ident, static_cast<LONG>(tagOf(modelParam_)));
  qx::ComPtr<IEN_UNIT_TYPES> unit;
  qx::ComPtr<IEN_VALUE_TYPE> valueType;
  ULONG v = 0;
  ASSERT_EQ(prop->get_UnitType(unit.put()), S_OK);
  ASSERT_EQ(unit->OLE_GetValue(&v), S_OK);
  EXPECT_EQ(v, 2u);
  ASSERT_EQ(prop->get_ValueType(valueType.put()), S_OK);
  ASSERT_EQ(valueType->OLE_GetValue(&v), S_OK);
  EXPECT_EQ(v, 0xFFFFFFFFu);

  qx::ComPtr<IUnknown> other;
  EXPECT_EQ(ds->GetDataTemplate(IID_ISpectrumTemplate, other.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(other);
}

TEST_P(CalcParamExchangeTest, ChangesThatInvalidateTheValuesDeleteThoseOfTheRightObjects) {
  defineModelParameter();
  // A model instance keeps what it has: its settings are its model parameter's.
  {
    auto s = settings(instanceParam_);
    ASSERT_EQ(s->SetFormula(u"ignored"), S_OK);
    EXPECT_EQ(setSettings(instanceParam_, s.get()), S_OK);
    EXPECT_EQ(qx::toUtf8(settings(modelParam_)->GetFormula()), "v + a");
  }
  using Edit = void (*)(IFormulaObject_Settings*, std::vector<Var>&);
  const struct {
    const char* what;
    Edit edit;
    bool deletes;
  } cases[] = {
      {"comments", [](IFormulaObject_Settings* s, std::vector<Var>& v) {
         s->SetComment(u"new comment");
         v[0].comment = u"other";
       }, false},
      {"formula", [](IFormulaObject_Settings* s, std::vector<Var>&) { s->SetFormula(u"v - a"); }, true},
      {"unit type", [](IFormulaObject_Settings* s, std::vector<Var>&) { s->GetBlock()->unit_type_id = 5; }, true},
      {"variable order", [](IFormulaObject_Settings*, std::vector<Var>& v) { std::swap(v[0], v[1]); }, true},
      {"variable name", [](IFormulaObject_Settings*, std::vector<Var>& v) { v[1].name = u"b"; }, true},
      {"type", [](IFormulaObject_Settings*, std::vector<Var>& v) { v[0].type = 2; }, true},
      {"dimension", [](IFormulaObject_Settings*, std::vector<Var>& v) { v[0].dimension = 1; }, true},
      {"source", [](IFormulaObject_Settings*, std::vector<Var>& v) { v[1].source = INVALID_OBJID; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    defineModelParameter();
    clearStates();
    auto s = settings(modelParam_);
    std::vector<Var> vars = variablesOf(s.get());
    c.edit(s.get(), vars);
    setVariables(s.get(), vars);
    ASSERT_EQ(setSettings(modelParam_, s.get()), S_OK);
    // Below the machine models root the instances themselves lose their values.
    EXPECT_EQ(stateOf(instanceParam_), c.deletes ? 2u : 0u);
    EXPECT_EQ(stateOf(modelParam_), 0u);
    EXPECT_EQ(settingsStream(modelParam_), streamOf(s.get()));
  }

  // An element model's parameter: the instances of its instances.
  clearStates();
  const OBJID inModel = find(u"Models\\Pump model\\Bearing\\Formulas\\Wear");
  setState(inModel, 0);
  auto e = settings(elementParam_);
  ASSERT_EQ(e->SetFormula(u"1"), S_OK);
  ASSERT_EQ(setSettings(elementParam_, e.get()), S_OK);
  EXPECT_EQ(stateOf(instanceElementParam_), 2u);
  EXPECT_EQ(stateOf(inModel), 0u);
  // A machine's own parameter has no instances.
  auto m = settings(machineParam_);
  ASSERT_EQ(m->SetFormula(u"2"), S_OK);
  EXPECT_EQ(setSettings(machineParam_, m.get()), S_OK);
  EXPECT_EQ(formulaRow(tagOf(machineParam_)), "2");
}

TEST_P(CalcParamExchangeTest, TheGivenObjectBecomesTheSettings) {
  auto ds = openObject<IDataStorage>(machineParam_, IID_IDataStorage);
  auto s = settings(machineParam_);
  ASSERT_EQ(ds->SetDataTemplate(s.get()), S_OK);
  ASSERT_EQ(s->SetComment(u"after"), S_OK);
  qx::ComPtr<IFormulaObject_Settings> held;
  ASSERT_EQ(ds->GetDataTemplate(IID_IFormulaObject_Settings, held.put_void()), S_OK);
  EXPECT_EQ(qx::toUtf8(held->GetComment()), "after");
  // A shorter definition leaves no tail of the longer one in the stream.
  setVariables(s.get(), {{u"v", sourceA_}, {u"a", sourceB_}});
  ASSERT_EQ(s->SetFormula(u"a rather long formula text, longer than the next"), S_OK);
  ASSERT_EQ(ds->SetDataTemplate(s.get()), S_OK);
  auto shorter = settings(machineParam_);
  setVariables(shorter.get(), {});
  ASSERT_EQ(shorter->SetFormula(u"1"), S_OK);
  ASSERT_EQ(ds->SetDataTemplate(shorter.get()), S_OK);
  EXPECT_EQ(settingsStream(machineParam_), streamOf(shorter.get()));
}

TEST_P(CalcParamExchangeTest, SourcesAreCheckedAndTwoVariablesMayNotReadOne) {
  defineModelParameter();
  clearStates();
  auto s = settings(modelParam_);
  setVariables(s.get(), {{u"v", modelSourceA_}, {u"w", modelSourceA_}});
  ASSERT_EQ(s->SetFormula(u"v * w"), S_OK);
  EXPECT_EQ(setSettings(modelParam_, s.get()), E_INVALIDARG);
  // Nothing was deleted or replaced.
  EXPECT_EQ(stateOf(instanceParam_), 0u);
  EXPECT_EQ(qx::toUtf8(settings(modelParam_)->GetFormula()), "v + a");

  const OBJID gone = add(modelPoint_, u"Gone", CLSID_RetentionParam);
  ASSERT_EQ(c_->DeleteObject(&gone), S_OK);
  setVariables(s.get(), {{u"v", modelSourceA_}, {u"gone", gone}, {u"point", modelPoint_}, {u"none"}});
  ASSERT_EQ(setSettings(modelParam_, s.get()), S_OK);
  const std::vector<Var> vars = variablesOf(settings(modelParam_).get());
  ASSERT_EQ(vars.size(), 4u);
  EXPECT_EQ(vars[0].source, modelSourceA_);
  EXPECT_EQ(vars[1].source, INVALID_OBJID);
  EXPECT_EQ(vars[2].source, INVALID_OBJID);
  EXPECT_EQ(vars[3].source, INVALID_OBJID);
  // An accepted source names its record and class.
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  ASSERT_EQ(settings(modelParam_)->GetVariables(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
  qx::ComPtr<IFormulaObject_Variable> first;
  ASSERT_EQ(list->getAt(0, IID_IFormulaObject_Variable, first.put_void()), S_OK);
  LONG key = 0;
  GUID cls{};
  ASSERT_EQ(first->GetSourceKey(&key), S_OK);
  ASSERT_EQ(first->GetSourceClass(&cls), S_OK);
  EXPECT_EQ(key, static_cast<LONG>(tagOf(modelSourceA_)));
  EXPECT_EQ(cls, CLSID_RetentionParam);
}

TEST_P(CalcParamExchangeTest, AfterLoadingSourcesOfAcceptedClassesAreReadAsValues) {
  // A source deleted since, and types other than 1, as a stored stream may hold them.
  const OBJID gone = add(point_, u"Gone", CLSID_RetentionParam);
  auto s = settings(machineParam_);
  setVariables(s.get(), {{u"v", sourceA_, 0}, {u"a", sourceB_, 2}, {u"gone", gone, 2}});
  ASSERT_EQ(setSettings(machineParam_, s.get()), S_OK);
  ASSERT_EQ(c_->DeleteObject(&gone), S_OK);
  reopen();
  const std::vector<Var> vars = variablesOf(settings(machineParam_).get());
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(vars[0].type, 1);
  EXPECT_EQ(vars[1].type, 1);
  EXPECT_EQ(vars[2].source, INVALID_OBJID);
  EXPECT_EQ(vars[2].type, 2);

  // An instance reads its model parameter's sources as the objects at their places below its own
  // machine; a source gone from the model reads as none, and the instance still opens.
  defineModelParameter();
  ASSERT_EQ(c_->DeleteTree(&modelSourceB_, INVALID_GUID), S_OK);
  reopen();
  auto inst = settings(instanceParam_);
  ASSERT_TRUE(inst);
  const std::vector<Var> instVars = variablesOf(inst.get());
  ASSERT_EQ(instVars.size(), 2u);
  EXPECT_EQ(instVars[0].source, find(u"Pump 1\\Pump model\\Casing\\Velocity"));
  EXPECT_EQ(instVars[1].source, INVALID_OBJID);
}

TEST_P(CalcParamExchangeTest, TheTextOfAParameter) {
  const std::string tag = std::to_string(tagOf(machineParam_));
  const std::string parent = std::to_string(tagOf(machineFormulas_));
  // No variables and an empty formula: no sources, an empty list, the terminator alone.
  EXPECT_EQ(ownText(machineParam_), "\"db_id\"=int: " + tag + "\r\n\"db_parent_id\"=int: " + parent +
                                        "\r\n\"unit_type_id\"=int: 2\r\n\"formulasize\"=dword: 0x2\r\n"
                                        "\"formulabin\"=hex: 00 00\r\n\"comment\"=\"\"\r\n\"VARIABLES\"={\r\n}\r\n");
  auto s = settings(machineParam_);
  setVariables(s.get(), {{u"v", sourceA_, 1, 0, u"velocity"}, {u"none", INVALID_OBJID, 2, 1, u""}});
  ASSERT_EQ(s->SetFormula(u"v*2"), S_OK);
  ASSERT_EQ(s->SetComment(u"twice"), S_OK);
  ASSERT_EQ(setSettings(machineParam_, s.get()), S_OK);
  const std::string g = guidOf(sourceA_, false);
  EXPECT_EQ(ownText(machineParam_),
            "\"db_id\"=int: " + tag + "\r\n\"db_parent_id\"=int: " + parent +
                "\r\n\"unit_type_id\"=int: 2\r\n\"formulasize\"=dword: 0x8\r\n"
                "\"formulabin\"=hex: 76 00 2A 00 32 00 00 00\r\n\"comment\"=\"twice\"\r\n"
                "\"SOURCES_\"={\r\n   \"OBJECTS\"={\r\n      \"{" + g + "}\"=\"<0>\"\r\n"
                "      \"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}\"=\"<0>\"\r\n   }\r\n}\r\n"
                "\"VARIABLES\"={\r\n   \"v\"={\r\n      \"type\"=int: 1\r\n      \"dimension\"=int: 0\r\n"
                "      \"guid\"=\"" + g + "\"\r\n      \"comment\"=\"velocity\"\r\n   }\r\n"
                "   \"none\"={\r\n      \"type\"=int: 2\r\n      \"dimension\"=int: 1\r\n"
                "      \"guid\"=\"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF\"\r\n      \"comment\"=\"\"\r\n   }\r\n}\r\n");
}

TEST_P(CalcParamExchangeTest, ReadingTheText) {
  auto s = settings(machineParam_);
  setVariables(s.get(), {{u"v", sourceA_, 1, 0, u"velocity"}, {u"a", sourceB_, 1, 1, u"acc"}});
  ASSERT_EQ(s->SetFormula(u"v*a"), S_OK);
  ASSERT_EQ(s->SetComment(u"product"), S_OK);
  s->GetBlock()->unit_type_id = 7;
  ASSERT_EQ(setSettings(machineParam_, s.get()), S_OK);
  const std::u16string exported = text(machineParam_);
  auto replaced = [&](std::u16string t, const std::u16string& from, const std::u16string& to) {
    const size_t at = t.find(from);
    EXPECT_NE(at, std::u16string::npos) << qx::toUtf8(from);
    if (at != std::u16string::npos) t.replace(at, from.size(), to);
    return t;
  };

  // Into another parameter of the same container: the same sources, its own identity and name.
  const OBJID other = add(machineFormulas_, u"Product", CLSID_CalculatedParam);
  ASSERT_EQ(setText(other, exported), S_OK);
  auto got = settings(other);
  EXPECT_EQ(got->GetBlock()->setting_id, static_cast<LONG>(tagOf(other)));
  EXPECT_EQ(got->GetBlock()->point_setting_id, static_cast<LONG>(tagOf(machineFormulas_)));
  EXPECT_EQ(got->GetBlock()->unit_type_id, 7);
  EXPECT_EQ(qx::toUtf8(got->GetName()), "Product");
  EXPECT_EQ(qx::toUtf8(got->GetFormula()), "v*a");
  EXPECT_EQ(qx::toUtf8(got->GetComment()), "product");
  std::vector<Var> vars = variablesOf(got.get());
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(qx::toUtf8(vars[1].name), "a");
  EXPECT_EQ(vars[1].source, sourceB_);
  EXPECT_EQ(vars[1].dimension, 1);
  EXPECT_EQ(qx::toUtf8(vars[1].comment), "acc");
  EXPECT_EQ(formulaRow(tagOf(other)), "v*a");

  // A source the container does not know: no source.
  const std::u16string unknownGuid = u"01234567-89AB-CDEF-0123-456789ABCDEF";
  const std::u16string a = qx::toUtf16(guidOf(sourceB_, false));
  ASSERT_EQ(setText(other, replaced(replaced(exported, a, unknownGuid), a, unknownGuid)), S_OK);
  vars = variablesOf(settings(other).get());
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0].source, sourceA_);
  EXPECT_EQ(vars[1].source, INVALID_OBJID);

  // An empty list of sources reads no variables, whatever the sections hold.
  const size_t from = exported.find(u"\"SOURCES_\"");
  const size_t to = exported.find(u"\"VARIABLES\"");
  ASSERT_EQ(setText(other, exported.substr(0, from) + u"\"SOURCES_\"={\r\n   \"OBJECTS\"={\r\n   }\r\n}\r\n" +
                               exported.substr(to)),
            S_OK);
  EXPECT_EQ(variablesOf(settings(other).get()).size(), 0u);
  // "formulasize" 0 reads as an empty formula.
  ASSERT_EQ(setText(other, replaced(exported, u"\"formulasize\"=dword: 0x8", u"\"formulasize\"=dword: 0x0")), S_OK);
  EXPECT_EQ(qx::toUtf8(settings(other)->GetFormula()), "");

  // Refusals: each its code, the parameter as it was.
  ASSERT_EQ(setText(other, exported), S_OK);
  const std::vector<BYTE> before = settingsStream(other);
  const std::u16string g = qx::toUtf16(guidOf(sourceA_, false));
  const struct {
    const char* what;
    std::u16string text;
    HRESULT hr;
  } refusals[] = {
      {"odd size", replaced(exported, u"\"formulasize\"=dword: 0x8", u"\"formulasize\"=dword: 0x7"), E_INVALIDARG},
      {"short value", replaced(exported, u"\"formulasize\"=dword: 0x8", u"\"formulasize\"=dword: 0xA"),
       E_INVALIDARG},
      {"size far beyond the value",
       replaced(exported, u"\"formulasize\"=dword: 0x8", u"\"formulasize\"=dword: 0x4000000"), E_INVALIDARG},
      {"bad guid", replaced(exported, u"\"guid\"=\"" + g, u"\"guid\"=\"zz"), CO_E_CLASSSTRING},
      {"two variables on one source", replaced(replaced(exported, a, g), a, g), E_INVALIDARG},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    {
      // A refusal costs no buffer of the size the text claims.
      LargestAllocation watch;
      EXPECT_EQ(setText(other, r.text), r.hr);
      EXPECT_LT(watch.bytes(), size_t{8} << 20);
    }
    EXPECT_EQ(settingsStream(other), before);
  }
  // No "VARIABLES": the reader's code.
  EXPECT_TRUE(FAILED(setText(other, exported.substr(0, to))));
  EXPECT_EQ(settingsStream(other), before);
  // A model instance reads nothing.
  const std::vector<BYTE> model = settingsStream(modelParam_);
  EXPECT_EQ(setText(instanceParam_, exported), S_OK);
  EXPECT_EQ(settingsStream(modelParam_), model);
}

QXCLASS_BACKENDS(CalcParamExchangeTest);

}  // namespace
}  // namespace fotest
