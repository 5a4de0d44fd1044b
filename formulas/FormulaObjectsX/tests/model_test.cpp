// The calculated-parameter model over stand-ins of the editable objects, the
// real object-reference array, stand-in selector trees and the control's
// resource library.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "formulaeditmodel.h"
#include "objects.h" // the object-reference array of ZeltValueObjects
#include "qx/fakes/formulaedit.h"
#include "qx/server.h"
#include "qx/text.h"

namespace formulas::test {
namespace {

using qx::fakes::FakeEditParam;
using qx::fakes::FakeEditVariable;
using qx::fakes::FakeSelectorNode;
using qx::fakes::objidOf;

// The library's object-reference array registered in this process.
class ObjectRefArrayClass {
public:
  // The module is a function static, so it is built once and stays alive for the whole process,
  // while the class registration belongs to one object of this type and is renewed for each test.
  ObjectRefArrayClass() {
    static qx::ServerModule module(zvo::serverClasses(), zvo::serverInfo());
    qx::ComPtr<IUnknown> factory;
    module.getClassObject(CLSID_ObjectRefArray, IID_IUnknown,
                          factory.put_void());
    CoRegisterClassObject(CLSID_ObjectRefArray, factory.get(),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  }
  // Revoking by the stored cookie keeps one test's registration from lingering into the next,
  // which registers the same class id again.
  ~ObjectRefArrayClass() { CoRevokeClassObject(cookie_); }

private:
  DWORD cookie_ = 0;
};

// Works only while an ObjectRefArrayClass is alive, since the array is made through COM by its
// class id. A failure is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value, and the caller then gets a null pointer.
qx::ComPtr<IZeltCommon_ObjectRefArray2> newArray() {
  qx::ComPtr<IZeltCommon_ObjectRefArray2> a;
  EXPECT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr,
                             CLSCTX_INPROC_SERVER,
                             IID_IZeltCommon_ObjectRefArray2, a.put_void()),
            S_OK);
  return a;
}

class Model : public ::testing::Test {
protected:
  qx::fakes::FormulaEditClasses classes;
  // Must be declared before params: members are initialized in order of declaration, and the
  // initializer of params already creates an array through this registration. Destruction runs the
  // other way, so params is released before the class is revoked.
  ObjectRefArrayClass refs;
  qx::ComPtr<IZeltCommon_ObjectRefArray2> params = newArray();
  qx::ComPtr<qx::fakes::FakeUnitTypeGroups> units =
      qx::makeObject<qx::fakes::FakeUnitTypeGroups>();
  qx::ComPtr<FakeSelectorNode> root = qx::makeObject<FakeSelectorNode>();
  // Filled together with paramNodes by addStored, so one index names a parameter and its tree
  // node. The index is the order of creation and does not follow later moves in params.
  std::vector<qx::ComPtr<FakeEditParam>> stored;
  std::vector<FakeSelectorNode *> paramNodes;
  FakeSelectorNode *plant = nullptr;
  std::vector<FakeSelectorNode *> points;
  CFormulaEditModel model;

  Model() {
    // Units 326, 327 and 101 are the known ones. Stored parameters use 101 and AddParam needs 326,
    // while the tests take 4242 as a unit that no group contains.
    units->groups = {{1, u"Relative", {{326, u"%"}, {327, u"ppm"}}},
                     {2, u"Speed", {{101, u"mm/s"}}}};
    auto info = qx::makeObject<qx::fakes::FakeSelectorInfo>();
    info->objid = objidOf(9999);
    info->name = u"Root";
    root->data =
        qx::ComPtr<IUnknown>(static_cast<ISelectorObjectInfo *>(info.get()));
    plant = root->add(objidOf(5000), u"Plant");
    // Point i has object id 6000 + i, so points[2] is id 6002 with the path Root\Plant\Point 2.
    // The ranges for parameters (from 1000), the plant (5000) and the root (9999) do not overlap
    // with it.
    for (uint32_t i = 0; i < 4; ++i)
      points.push_back(plant->add(objidOf(6000 + i),
                                  u"Point " + qx::toUtf16(std::to_string(i)),
                                  u"ICON_POINT"));
  }

  // A stored parameter (state 3, flags reset) named name, with n variables
  // bound to nothing.
  FakeEditParam *addStored(const std::u16string &name, int vars = 0) {
    auto p = qx::makeObject<FakeEditParam>();
    // Taken before the parameter is pushed, so ids follow the index in stored: the first parameter
    // gets 1000, the second 1001. The tree node gets the same id, which ties it to its parameter.
    const uint32_t n = static_cast<uint32_t>(stored.size());
    p->objid = objidOf(1000 + n);
    p->name.value = name;
    p->unit.value = 101;
    paramNodes.push_back(root->add(p->objid, name));
    // Without variables the property stays null instead of holding an empty array.
    // VariablesAddDeleteMove relies on this to see the model make the array itself.
    if (vars) {
      auto a = newArray();
      for (int i = 0; i < vars; ++i) {
        auto v = qx::makeObject<FakeEditVariable>();
        v->name.value = u"v" + qx::toUtf16(std::to_string(i));
        v->type.value = 1;
        a->Add(static_cast<IFormulaObjectsEdit_Variable *>(v.get()));
      }
      p->variables.value = qx::ComPtr<IUnknown>(
          static_cast<IZeltCommon_ObjectRefArray *>(a.get()));
    }
    params->Add(static_cast<IFormulaObjectsEdit_Param *>(p.get()));
    stored.push_back(p);
    return p.get();
  }
  // The index counts raw array entries, deleted ones included, unlike the positions the model
  // takes. The returned pointer carries no reference: the local one is dropped on return, so it is
  // good only while something else, normally the array, holds the variable.
  FakeEditVariable *var(FakeEditParam *p, ULONG i) {
    qx::ComPtr<IZeltCommon_ObjectRefArray> a;
    p->variables.value->QueryInterface(IID_IZeltCommon_ObjectRefArray,
                                       a.put_void());
    qx::ComPtr<IFormulaObjectsEdit_Variable> v;
    a->getAt(i, IID_IFormulaObjectsEdit_Variable, v.put_void());
    return static_cast<FakeEditVariable *>(v.get());
  }
  // Counts entries marked deleted as well, so it can exceed the model's GetVariableCount. A
  // parameter whose array was never made counts as 0.
  ULONG varCount(FakeEditParam *p) {
    qx::ComPtr<IZeltCommon_ObjectRefArray> a;
    if (!p->variables.value)
      return 0;
    p->variables.value->QueryInterface(IID_IZeltCommon_ObjectRefArray,
                                       a.put_void());
    return a->GetCount();
  }
  // Takes a raw index into params, where deleted entries still have a place, and returns a pointer
  // without a reference of its own.
  FakeEditParam *at(ULONG i) {
    qx::ComPtr<IFormulaObjectsEdit_Param> p;
    params->getAt(i, IID_IFormulaObjectsEdit_Param, p.put_void());
    return static_cast<FakeEditParam *>(p.get());
  }
  // Mode 1 allows editing and mode 0 is read-only; 1033 selects the English texts. It may be
  // called again on the same model, which several tests use to start over with changed data.
  HRESULT init(LONG mode = 1, LANGID lang = 1033) {
    return model.Init(
        mode, params.get(),
        static_cast<IFormulaObjectsEdit_UnitTypeGroups *>(units.get()),
        static_cast<ISelectorTreeNode *>(root.get()), lang);
  }
  LONG code() {
    LONG c;
    std::string t;
    model.GetLastError(c, t);
    return c;
  }
  std::string message() {
    LONG c;
    std::string t;
    model.GetLastError(c, t);
    return t;
  }
};

TEST_F(Model, InitRefusesNullObjectsAndMissingInterfaces) {
  EXPECT_EQ(model.Init(1, nullptr, units.get(), root.get(), 1033),
            E_INVALIDARG);
  EXPECT_EQ(model.Init(1, params.get(), nullptr, root.get(), 1033),
            E_INVALIDARG);
  EXPECT_EQ(model.Init(1, params.get(), units.get(), nullptr, 1033),
            E_INVALIDARG);
  // The root node stands in the place of the unit groups: a non-null object that lacks the wanted
  // interface gives E_NOINTERFACE, not E_INVALIDARG.
  EXPECT_EQ(model.Init(1, params.get(), root.get(), root.get(), 1033),
            E_NOINTERFACE);
  EXPECT_EQ(code(), kErrInterface);
  // The same model opens after four refused calls, so a failed Init does not block a later one.
  EXPECT_EQ(init(), S_OK);
  EXPECT_EQ(model.GetParamCount(), 0);
}

TEST_F(Model, ParamNameRules) {
  addStored(u"Alpha");
  addStored(u"Beta");
  ASSERT_EQ(init(), S_OK);
  ASSERT_EQ(model.BeginEditParam(1), S_OK);
  // 64 letters that take 128 bytes in UTF-8. The name is accepted, and one more letter is refused,
  // which shows that the limit of 64 counts characters and not bytes.
  const std::string cyr64 = qx::toUtf8(std::u16string(64, u'Ж'));
  struct Case {
    std::string name;
    LONG code; // -1: accepted
  } cases[] = {
      {std::string(64, 'a'), -1},
      {std::string(65, 'a'), kErrNameLong},
      {cyr64, -1},
      {cyr64 + "Ж", kErrNameLong},
      {"a/b", kErrNameChars},
      {"a\tb", kErrNameChars},
      {"a*", kErrNameChars},
      {"   ", kErrNameEmpty},
      {"", kErrNameEmpty},
      {"ALPHA", kErrNameNotUnique},
      {"beta", -1},
      {"Пар", -1},
  };
  // The cases share one open edit of Beta, so an accepted name stays in place for the following
  // ones. "ALPHA" clashes with the other parameter because names are compared without regard to
  // case.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A value that breaks a rule gives S_FALSE and leaves the edit open; E_ABORT is kept for calls
    // made in the wrong state. The error code is read only after a refusal.
    EXPECT_EQ(model.SetParamName(c.name), c.code < 0 ? S_OK : S_FALSE);
    if (c.code >= 0) {
      EXPECT_EQ(code(), c.code);
    }
  }
}

TEST_F(Model, CyrillicNameOfFortyLettersIsStoredAndOpens) {
  // 40 letters are 80 bytes in UTF-8, so Init would refuse this name if it measured the limit of
  // 64 in bytes.
  addStored(std::u16string(40, u'Ф'));
  EXPECT_EQ(init(), S_OK);
}

TEST_F(Model, VariableNameRules) {
  addStored(u"P", 2);
  ASSERT_EQ(init(), S_OK);
  ASSERT_EQ(model.BeginEditParam(0), S_OK);
  // The edit is on v1, so "V0" clashes with the other variable when case is ignored, while "v1" at
  // the end is accepted. Letters outside ASCII, allowed in parameter names, are refused here.
  ASSERT_EQ(model.BeginEditVariable(1), S_OK);
  struct Case {
    std::string name;
    LONG code;
  } cases[] = {{"_a1", -1},
               {"1a", kErrVarNameChars},
               {"a-b", kErrVarNameChars},
               {std::string(255, 'x'), -1},
               {std::string(256, 'x'), kErrVarNameLong},
               {"", kErrVarNameEmpty},
               {"V0", kErrVarNameNotUnique},
               {"Ж", kErrVarNameChars},
               {"v1", -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model.SetVariableName(c.name), c.code < 0 ? S_OK : S_FALSE);
    if (c.code >= 0) {
      EXPECT_EQ(code(), c.code);
    }
  }
  EXPECT_EQ(model.SetVariableType(0), S_FALSE);
  EXPECT_EQ(code(), kErrVarType);
  EXPECT_EQ(model.SetVariableType(1), S_OK);
  EXPECT_EQ(model.SetVariableDimension(2), S_FALSE);
  EXPECT_EQ(code(), kErrVarDimension);
  EXPECT_EQ(model.SetVariableDimension(1), S_OK);
}

TEST_F(Model, LevelsRangesAndDays) {
  FakeEditParam *p = addStored(u"P");
  ASSERT_EQ(init(), S_OK);
  ASSERT_EQ(model.BeginEditParam(0), S_OK);
  // The levels must rise strictly from A- through W- and W+ to A+. With W+ at 10, an A+ of 10 is
  // refused as equal and 10.5 is taken; after that a W+ of 11 is refused because it would pass A+.
  EXPECT_EQ(model.SetWarningHigh(10), S_OK);
  ASSERT_TRUE(p->absLevels.value); // made on demand
  EXPECT_EQ(model.SetAlarmHigh(10), S_FALSE);
  EXPECT_EQ(code(), kErrAlarmHigh);
  EXPECT_EQ(model.SetAlarmHigh(10.5f), S_OK);
  EXPECT_EQ(model.SetWarningLow(11), S_FALSE);
  EXPECT_EQ(code(), kErrWarningLow);
  // W- was refused just before and is not set, so A- is measured against the next level present:
  // 10 is not below W+ at 10.
  EXPECT_EQ(model.SetAlarmLow(10), S_FALSE);
  EXPECT_EQ(code(), kErrAlarmLow);
  EXPECT_EQ(model.SetWarningHigh(11), S_FALSE);
  EXPECT_EQ(code(), kErrWarningHigh);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Rel {
    float v;
    bool ok;
  } rel[] = {{0.1f, true},
             {999.0f, true},
             {0.09f, false},
             {999.5f, false},
             {nan, false}};
  for (const Rel &r : rel) {
    SCOPED_TRACE(r.v);
    EXPECT_EQ(model.SetRelChange(r.v), r.ok ? S_OK : S_FALSE);
    if (!r.ok) {
      EXPECT_EQ(code(), kErrRelChange);
    }
  }
  EXPECT_EQ(model.SetChangeDays(0), S_FALSE);
  EXPECT_EQ(code(), kErrDays);
  EXPECT_EQ(model.SetChangeDays(10001), S_FALSE);
  // The absolute change level may be negative, unlike the relative one, which has a lower bound of
  // 0.1.
  EXPECT_EQ(model.SetAbsChange(-5), S_OK);
  EXPECT_EQ(model.SetChangeDays(30), S_OK);
  ASSERT_TRUE(p->absChange.value && p->relChange.value);
  // The getters read the selected parameter, so it is selected explicitly before they are called.
  model.SelectParam(0);
  ULONG days = 0;
  EXPECT_EQ(model.GetChangeDays(days), S_OK);
  EXPECT_EQ(days, 30u);
  // The refused calls leave nothing to count. What remains is W+ 10, A+ 10.5, the absolute change
  // -5 and the relative change 999, the last value accepted in the loop.
  LONG count = 0;
  EXPECT_EQ(model.GetLevelCount(count), S_OK);
  EXPECT_EQ(count, 4); // W+, A+, D, s
  EXPECT_EQ(model.EndEditParam(), S_OK);
}

TEST_F(Model, EndEditParamChecksDaysBesideChangeLevels) {
  FakeEditParam *p = addStored(u"P");
  ASSERT_EQ(init(), S_OK);
  ASSERT_EQ(model.BeginEditParam(0), S_OK);
  // A change level without days is accepted here, since the two are set by separate calls. The
  // pair is checked only by EndEditParam, which refuses and keeps the edit open so that it can be
  // corrected.
  ASSERT_EQ(model.SetRelChange(5), S_OK);
  EXPECT_EQ(model.EndEditParam(), S_FALSE);
  EXPECT_EQ(code(), kErrDays);
  EXPECT_TRUE(model.paramEditOpen());
  ASSERT_EQ(model.ClearRelChange(), S_OK);
  ASSERT_EQ(model.SetChangeDays(10), S_OK);
  EXPECT_EQ(model.EndEditParam(), S_OK);
  ULONG days;
  model.SelectParam(0);
  EXPECT_EQ(model.GetChangeDays(days), S_FALSE); // gone without a change level
  (void)p;
}

TEST_F(Model, FormulaLengthSyntaxAndUnit) {
  FakeEditParam *p = addStored(u"P");
  ASSERT_EQ(init(), S_OK);
  ASSERT_EQ(model.BeginEditParam(0), S_OK);
  EXPECT_EQ(model.SetParamFormula("Result = X1 * 2"), S_OK);
  // A refused formula leaves the stored one untouched. The accepted one uses X1 although the
  // parameter has no variables, so the check covers syntax and not whether names exist.
  EXPECT_EQ(model.SetParamFormula("Result = (X1 *"), S_FALSE);
  EXPECT_EQ(code(), kErrFormula);
  EXPECT_EQ(p->formula.value, u"Result = X1 * 2");
  // The limit is 6800 characters: 2 + 6799 = 6801 is refused, 2 + 6798 = 6800 is taken. The
  // accepted text takes 13598 bytes in UTF-8, so bytes are not what is counted.
  std::string longText = "' " + std::string(6799, 'a'); // 6801 characters
  EXPECT_EQ(model.SetParamFormula(longText), S_FALSE);
  EXPECT_EQ(code(), kErrFormulaLong);
  EXPECT_EQ(
      model.SetParamFormula("' " + qx::toUtf8(std::u16string(6798, u'ж'))),
      S_OK); // 6800 characters
  EXPECT_EQ(model.SetParamUnit(4242), S_FALSE);
  EXPECT_EQ(code(), kErrUnit);
  // Unit 327 is in another group than the parameter's former unit 101, so a change of unit may
  // cross groups.
  EXPECT_EQ(model.SetParamUnit(327), S_OK);
}

TEST_F(Model, InitRefusesWhatTheOperationsRefuse) {
  struct Case {
    const char *what;
    void (*spoil)(FakeEditParam *);
    LONG code;
  } cases[] = {
      {"long formula",
       [](FakeEditParam *p) { p->formula.value = std::u16string(6801, u'a'); },
       kErrFormulaLong},
      {"unparsable formula stays open",
       [](FakeEditParam *p) { p->formula.value = u"Result = ("; }, -1},
      {"unknown unit", [](FakeEditParam *p) { p->unit.value = 4242; },
       kErrUnit},
      {"name clash", [](FakeEditParam *p) { p->name.value = u"FIRST"; },
       kErrNameNotUnique},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from two parameters with ids 1000 and 1001. The tree and paramNodes
    // are not emptied and keep the nodes of earlier cases, so paramNodes no longer matches stored
    // by index here.
    params->removeAll();
    stored.clear();
    addStored(u"First");
    c.spoil(addStored(u"Second"));
    EXPECT_EQ(init(), c.code < 0 ? S_OK : S_FALSE);
    if (c.code >= 0) {
      EXPECT_EQ(code(), c.code);
      // The case with the unparsable formula opens in mode 1, so the refusal that follows it shows
      // Init setting the mode back to 0.
      EXPECT_EQ(model.mode(), 0);
    }
  }
}

TEST_F(Model, PositionsSkipDeletedItems) {
  addStored(u"A");
  addStored(u"B")->state = EDIT_STATE_DELETED;
  addStored(u"C");
  ASSERT_EQ(init(), S_OK);
  EXPECT_EQ(model.GetParamCount(), 2);
  // Position 1 is the second parameter not deleted, C, which is entry 2 of the array. The model
  // takes positions but selectedParam gives the array index.
  EXPECT_EQ(model.SelectParam(1), S_OK);
  EXPECT_EQ(model.selectedParam(), 2);
  std::string name;
  EXPECT_EQ(model.GetParamName(name), S_OK);
  EXPECT_EQ(name, "C");
  // Only positions 0 and 1 exist. Selecting past them is answered mildly with S_FALSE, while
  // starting an edit there is an internal error.
  EXPECT_EQ(model.SelectParam(2), S_FALSE);
  EXPECT_EQ(model.BeginEditParam(2), E_ABORT);
  EXPECT_EQ(code(), kErrInternal);
}

TEST_F(Model, OpenEditCodes) {
  addStored(u"A", 1);
  ASSERT_EQ(init(0), S_OK);
  EXPECT_EQ(model.BeginEditParam(0), E_ABORT);
  EXPECT_EQ(code(), kErrReadOnly);
  EXPECT_EQ(model.IsDirty(), S_FALSE);
  // Opening again in mode 1 lifts the read-only state, and the codes that follow depend on which
  // edits are open. Edits nest: the parameter's must be open before a variable's, and the
  // variable's must be closed first.
  ASSERT_EQ(init(1), S_OK);
  EXPECT_EQ(model.SetParamName("x"), E_ABORT);
  EXPECT_EQ(code(), kErrNoParamEdit);
  EXPECT_EQ(model.EndEditParam(), E_ABORT);
  EXPECT_EQ(code(), kErrNoParamEdit);
  EXPECT_EQ(model.BeginEditVariable(0), E_ABORT);
  EXPECT_EQ(code(), kErrNoParamEdit);
  ASSERT_EQ(model.BeginEditParam(0), S_OK);
  EXPECT_EQ(model.BeginEditParam(0), E_ABORT);
  EXPECT_EQ(code(), kErrParamEditOpen);
  EXPECT_EQ(model.AddParam(0), E_ABORT);
  EXPECT_EQ(code(), kErrParamEditOpen);
  EXPECT_EQ(model.SetVariableName("x"), E_ABORT);
  EXPECT_EQ(code(), kErrNoVarEdit);
  EXPECT_EQ(model.EndEditVariable(), E_ABORT);
  EXPECT_EQ(code(), kErrNoVarEdit);
  ASSERT_EQ(model.BeginEditVariable(0), S_OK);
  EXPECT_EQ(model.EndEditParam(), E_ABORT);
  EXPECT_EQ(code(), kErrVarEditOpen);
  EXPECT_EQ(model.AddVariable(0), E_ABORT);
  EXPECT_EQ(code(), kErrVarEditOpen);
  EXPECT_EQ(model.EndEditVariable(), S_OK);
  EXPECT_EQ(model.EndEditParam(), S_OK);
}

TEST_F(Model, TreeMarkingAndDataSources) {
  for (const char16_t *n : {u"P0", u"P1", u"P2", u"P3"})
    addStored(n, 2);
  ASSERT_EQ(init(), S_OK);
  // Marked for the last parameter with flag 1: the ones above it allowed.
  EXPECT_EQ(paramNodes[0]->allow, 1);
  EXPECT_EQ(paramNodes[2]->allow, 1);
  EXPECT_EQ(paramNodes[3]->allow, 0);
  // Starting an edit marks the tree anew for that parameter: P0 and P1 above it may be chosen, P2
  // itself may not. This keeps parameters from depending on themselves or on later ones.
  ASSERT_EQ(model.BeginEditParam(2), S_OK);
  EXPECT_EQ(paramNodes[1]->allow, 1);
  EXPECT_EQ(paramNodes[2]->allow, 0);
  ASSERT_EQ(model.BeginEditVariable(0), S_OK);
  EXPECT_EQ(model.SetVariableDataSource(paramNodes[3]),
            S_FALSE); // a later parameter
  EXPECT_EQ(code(), kErrSource);
  EXPECT_EQ(model.SetVariableDataSource(paramNodes[2]), S_FALSE); // itself
  // A chosen source is no longer offered, and replacing it by another gives it back. The path is
  // built from the display names from the root down, joined by backslashes.
  EXPECT_EQ(model.SetVariableDataSource(paramNodes[1]), S_OK);
  EXPECT_EQ(paramNodes[1]->allow, 0);
  EXPECT_EQ(var(stored[2].get(), 0)->path.value, u"Root\\P1");
  ASSERT_EQ(model.SetVariableDataSource(points[2]),
            S_OK); // the old source is allowed again
  EXPECT_EQ(paramNodes[1]->allow, 1);
  EXPECT_EQ(points[2]->allow, 0);
  EXPECT_EQ(var(stored[2].get(), 0)->path.value, u"Root\\Plant\\Point 2");
  EXPECT_EQ(var(stored[2].get(), 0)->icon.value, u"ICON_POINT");
  ASSERT_EQ(model.EndEditVariable(), S_OK);
  ASSERT_EQ(model.BeginEditVariable(1), S_OK);
  EXPECT_EQ(model.SetVariableDataSource(points[2]),
            S_FALSE); // used by the other variable
  EXPECT_EQ(code(), kErrSource);
  ASSERT_EQ(model.EndEditVariable(), S_OK);
  ASSERT_EQ(model.EndEditParam(), S_OK);
  EXPECT_EQ(points[2]->allow, 1); // flag 1 at the end of the edit
  // A new edit withholds the sources that the parameter's variables already use, so Point 2 is
  // blocked again before any variable is opened.
  ASSERT_EQ(model.BeginEditParam(2), S_OK);
  EXPECT_EQ(points[2]->allow, 0);
  ASSERT_EQ(model.BeginEditVariable(0), S_OK);
  // Null unbinds the variable: its path becomes empty, its id becomes INVALID_OBJID and the former
  // source may be chosen again.
  ASSERT_EQ(model.SetVariableDataSource(nullptr), S_OK);
  EXPECT_EQ(points[2]->allow, 1);
  EXPECT_EQ(var(stored[2].get(), 0)->path.value, u"");
  EXPECT_EQ(std::memcmp(&var(stored[2].get(), 0)->objid, &INVALID_OBJID,
                        sizeof(OBJID)),
            0);
  // A node without data.
  FakeSelectorNode *bare = plant->add(objidOf(7000), u"x");
  bare->data.reset();
  EXPECT_EQ(model.SetVariableDataSource(bare), E_POINTER);
  EXPECT_EQ(code(), kErrInternal);
}

TEST_F(Model, InitRefusesSourceOfALaterParameter) {
  addStored(u"P0", 1);
  addStored(u"P1");
  // The source is written straight into the variable, past the model's setters, so Init itself has
  // to find that P0 would read from P1 below it.
  var(stored[0].get(), 0)->objid = stored[1]->objid;
  EXPECT_EQ(init(), S_FALSE);
  EXPECT_EQ(code(), kErrSource);
}

TEST_F(Model, AddParamNamesAndRollsBack) {
  ASSERT_EQ(init(), S_OK);
  ASSERT_EQ(model.AddParam(0), S_OK);
  FakeEditParam *p = at(0);
  EXPECT_EQ(p->name.value, u"Parameter1");
  EXPECT_EQ(p->unit.value, kNewParamUnit);
  EXPECT_EQ(p->icon.value, u"ICON_CALCULATED_PARAM");
  EXPECT_EQ(p->state, EDIT_STATE_NEW);
  // The next name takes the lowest free number, ignoring case. With only PARAMETER2 present,
  // number 1 is free; once this object is renamed to parameter1, number 2 is the next one.
  p->name.value = u"PARAMETER2";
  ASSERT_EQ(model.AddParam(0), S_OK); // before the first
  EXPECT_EQ(at(0)->name.value, u"Parameter1");
  EXPECT_EQ(at(1)->name.value, u"PARAMETER2");
  p->name.value = u"parameter1";
  ASSERT_EQ(model.AddParam(99), S_OK); // appended
  EXPECT_EQ(at(2)->name.value, u"Parameter2");
  // Both failures, in creating the object and in setting its unit, must leave the array at its
  // three parameters and no edit open.
  classes.failNext(CLSID_CFormulaObject_EditParam_Impl);
  EXPECT_EQ(model.AddParam(0), E_OUTOFMEMORY);
  EXPECT_EQ(code(), kErrCreate);
  units->groups.clear(); // unit 326 unknown: refused, the object removed again
  EXPECT_EQ(model.AddParam(0), S_FALSE);
  EXPECT_EQ(code(), kErrUnit);
  EXPECT_EQ(params->GetCount(), 3u);
  EXPECT_FALSE(model.paramEditOpen());
}

TEST_F(Model, DuplicateCopiesEverything) {
  FakeEditParam *p = addStored(u"Source", 1);
  p->comment.value = u"note";
  p->icon.value = u"ICON_X";
  p->formula.value = u"Result = v0";
  FakeEditVariable *v = var(p, 0);
  v->objid = objidOf(6001);
  v->path.value = u"Root\\Plant\\Point 1";
  v->icon.value = u"ICON_POINT";
  v->attribute.value = 7;
  v->dimension.value = 1;
  ASSERT_EQ(init(), S_OK);
  ASSERT_EQ(model.BeginEditParam(0), S_OK);
  // The levels are set through an edit because their objects are made on demand. No relative level
  // is set, yet the copy is expected to hold both change objects.
  ASSERT_EQ(model.SetAlarmHigh(5), S_OK);
  ASSERT_EQ(model.SetAbsChange(2), S_OK);
  ASSERT_EQ(model.SetChangeDays(3), S_OK);
  ASSERT_EQ(model.EndEditParam(), S_OK);
  ASSERT_EQ(model.DuplicateParam(0), S_OK);
  ASSERT_EQ(params->GetCount(), 2u);
  FakeEditParam *c = at(1);
  EXPECT_EQ(c->name.value, u"Parameter1");
  EXPECT_EQ(c->state, EDIT_STATE_NEW);
  EXPECT_EQ(c->unit.value, p->unit.value);
  EXPECT_EQ(c->formula.value, p->formula.value);
  EXPECT_EQ(c->comment.value, u"note");
  EXPECT_EQ(c->icon.value, u"ICON_X");
  ASSERT_TRUE(c->absLevels.value && c->absChange.value && c->relChange.value);
  // The copy must have objects of its own, or an edit of one parameter would change the other. The
  // same holds for its variables below, which still keep the source's object id.
  EXPECT_NE(c->absLevels.value.get(), p->absLevels.value.get());
  model.SelectParam(1);
  float f = 0;
  ULONG d = 0;
  EXPECT_EQ(model.GetAlarmHigh(f), S_OK);
  EXPECT_EQ(f, 5);
  EXPECT_EQ(model.GetAbsChange(f), S_OK);
  EXPECT_EQ(f, 2);
  EXPECT_EQ(model.GetChangeDays(d), S_OK);
  EXPECT_EQ(d, 3u);
  ASSERT_EQ(varCount(c), 1u);
  FakeEditVariable *cv = var(c, 0);
  EXPECT_NE(cv, v);
  EXPECT_EQ(cv->name.value, v->name.value);
  EXPECT_EQ(cv->type.value, v->type.value);
  EXPECT_EQ(cv->attribute.value, 7);
  EXPECT_EQ(cv->dimension.value, 1);
  EXPECT_EQ(cv->path.value, v->path.value);
  EXPECT_EQ(cv->icon.value, v->icon.value);
  EXPECT_EQ(std::memcmp(&cv->objid, &v->objid, sizeof(OBJID)), 0);
  EXPECT_FALSE(model.paramEditOpen());
}

TEST_F(Model, DeleteStoredAndNewParameters) {
  addStored(u"A");
  addStored(u"B");
  ASSERT_EQ(init(), S_OK);
  EXPECT_EQ(model.IsDirty(), S_FALSE);
  // A stored parameter stays in the array, marked deleted, and its node can no longer be chosen. A
  // parameter added since is taken out of the array at once, as the second deletion shows.
  ASSERT_EQ(model.DeleteParam(0), S_OK);
  EXPECT_EQ(params->GetCount(), 2u);
  EXPECT_EQ(stored[0]->state, EDIT_STATE_DELETED);
  EXPECT_EQ(paramNodes[0]->allow, 0);
  EXPECT_EQ(model.IsDirty(), S_OK);
  EXPECT_EQ(model.GetParamCount(), 1);
  ASSERT_EQ(init(), S_OK); // a deleted parameter is not counted against names
  ASSERT_EQ(model.AddParam(0), S_OK);
  ASSERT_EQ(params->GetCount(), 3u);
  ASSERT_EQ(model.DeleteParam(0), S_OK); // the new one is removed
  EXPECT_EQ(params->GetCount(), 2u);
  // The added parameter is gone without trace, but A is still marked deleted, so the model remains
  // dirty.
  EXPECT_EQ(model.IsDirty(), S_OK);
}

TEST_F(Model, MovesStepOverDeletedItems) {
  addStored(u"A");
  addStored(u"D1")->state = EDIT_STATE_DELETED;
  addStored(u"D2")->state = EDIT_STATE_DELETED;
  addStored(u"B");
  ASSERT_EQ(init(), S_OK);
  // Lists the raw array, deleted entries included, to show where a move really puts an item.
  auto order = [&] {
    std::u16string s;
    for (ULONG i = 0; i < params->GetCount(); ++i)
      s += at(i)->name.value + u" ";
    return s;
  };
  EXPECT_EQ(model.MoveParam(0, 0), E_INVALIDARG);
  // A is at position 0 and B at position 1, with D1 and D2 between them in the array. One step
  // down therefore carries A over three entries, behind B.
  ASSERT_EQ(model.MoveParam(0, 1), S_OK);
  EXPECT_EQ(order(), u"D1 D2 B A ");
  EXPECT_EQ(model.MoveParam(1, 1), E_ABORT); // past the end
  EXPECT_EQ(code(), kErrInternal);
  EXPECT_EQ(order(), u"D1 D2 B A ");
  EXPECT_FALSE(model.paramEditOpen());
  ASSERT_EQ(model.MoveParam(1, -1), S_OK);
  EXPECT_EQ(order(), u"D1 D2 A B ");
  EXPECT_EQ(model.MoveParam(0, -1), E_ABORT);
  EXPECT_EQ(model.IsDirty(), S_OK);
}

TEST_F(Model, VariablesAddDeleteMove) {
  FakeEditParam *p = addStored(u"P");
  ASSERT_EQ(init(), S_OK);
  ASSERT_EQ(model.BeginEditParam(0), S_OK);
  ASSERT_EQ(model.AddVariable(0), S_OK); // the array is made on demand
  ASSERT_EQ(varCount(p), 1u);
  FakeEditVariable *x1 = var(p, 0);
  EXPECT_EQ(x1->name.value, u"X1");
  EXPECT_EQ(x1->type.value, 1);
  EXPECT_EQ(x1->dimension.value, 0);
  EXPECT_EQ(x1->state, EDIT_STATE_MODIFIED); // no state of its own:
                                                     // modified by its setters
  x1->name.value = u"x2";
  ASSERT_EQ(model.AddVariable(0), S_OK);
  EXPECT_EQ(var(p, 0)->name.value, u"X1");
  // Index 5 is past the end, so the variable is appended. X1 and x2 are taken, the latter
  // regardless of case, which makes the new name X3.
  ASSERT_EQ(model.AddVariable(5), S_OK);
  EXPECT_EQ(var(p, 2)->name.value, u"X3");
  // The second argument is an offset: X1 goes from 0 to 2 and the order becomes x2, X3, X1. From
  // position 2 a further step would leave the array and is refused.
  ASSERT_EQ(model.MoveVariable(0, 2), S_OK);
  EXPECT_EQ(var(p, 2)->name.value, u"X1");
  EXPECT_EQ(model.MoveVariable(2, 1), E_ABORT);
  // The variable was added in this same edit but is only marked, not removed as an added parameter
  // would be, since its state is modified and not new.
  ASSERT_EQ(model.DeleteVariable(0), S_OK);
  EXPECT_EQ(varCount(p), 3u); // stays, marked deleted
  EXPECT_EQ(var(p, 0)->state, EDIT_STATE_DELETED);
  model.SelectParam(0);
  EXPECT_EQ(model.GetVariableCount(), 2);
  classes.failNext(CLSID_CFormulaObject_EditVariable_Impl);
  EXPECT_EQ(model.AddVariable(0), E_ABORT);
  EXPECT_EQ(code(), kErrCreate);
  EXPECT_EQ(varCount(p), 3u);
  EXPECT_EQ(model.EndEditParam(), S_OK);
}

TEST_F(Model, IsDirtyFollowsModifiedFlags) {
  FakeEditParam *p = addStored(u"P", 1);
  ASSERT_EQ(init(), S_OK);
  EXPECT_EQ(model.IsDirty(), S_FALSE);
  // Only a property flag of a variable is set, with no state changed, so IsDirty has to look into
  // the variables' properties too.
  var(p, 0)->comment.modified = true;
  EXPECT_EQ(model.IsDirty(), S_OK);
  var(p, 0)->comment.modified = false;
  ASSERT_EQ(model.BeginEditParam(0), S_OK);
  ASSERT_EQ(model.SetParamName("Q"), S_OK);
  EXPECT_EQ(p->state, EDIT_STATE_MODIFIED);
  EXPECT_EQ(model.IsDirty(), S_OK);
}

TEST_F(Model, DeletedObjectsSurfaceAsInternalError) {
  FakeEditParam *p = addStored(u"P");
  ASSERT_EQ(init(), S_OK);
  ASSERT_EQ(model.BeginEditParam(0), S_OK);
  // The object is marked deleted behind the model's back while its edit is open. Unit 101 is a
  // known one, so the failure comes from the state and not from the value.
  p->state = EDIT_STATE_DELETED;
  EXPECT_EQ(model.SetParamUnit(101), E_ABORT);
  EXPECT_EQ(code(), kErrInternal);
}

TEST_F(Model, ErrorTextsInBothLanguagesAndNoneOtherwise) {
  addStored(u"P");
  struct Case {
    LANGID lang;
    const char *unit;
    const char *column;
  } cases[] = {
      {1033, "Invalid measurement unit value", "Invalid value in column A+"},
      {1049, "Недопустимое значение единицы измерения",
       "Неверное значение в столбце А+"},
      {1031, "", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lang);
    ASSERT_EQ(init(1, c.lang), S_OK);
    ASSERT_EQ(model.BeginEditParam(0), S_OK);
    model.SetParamUnit(4242);
    EXPECT_EQ(message(), c.unit);
    model.SetWarningHigh(10);
    model.SetAlarmHigh(1);
    EXPECT_EQ(message(), c.column);
    // The parameter is shared by the three languages, so W+ is cleared for the next pass. A+ was
    // refused and needs no clearing.
    model.ClearWarningHigh();
    model.EndEditParam();
  }
}

TEST_F(Model, Hints) {
  addStored(u"Speed", 1);
  struct Case {
    LANGID lang;
    const char *name;
    const char *absUnset;
    const char *abs;
    const char *rel;
    const char *path;
  } cases[] = {
      {1033, "Parameter name: Speed", "Absolute change level Not specified",
       "Absolute change level 2.5 Total / 7 days",
       "Relative change level 12.0 % / 7 days",
       "Path to source data: Root\\Plant\\Point 0"},
      {1049, "Название параметра: Speed",
       "Уровень уставки на абсолютное изменение (не задан)",
       "Уровень уставки на абсолютное изменение 2.5 Целое / 7 суток",
       "Уровень уставки на относительное изменение 12.0 % / 7 суток",
       "Путь к источнику данных: Root\\Plant\\Point 0"},
      {1031, "", "", "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lang);
    ASSERT_EQ(init(1, c.lang), S_OK);
    std::string t;
    // The hints speak of the selected parameter and variable, so both are selected before any text
    // is asked for.
    model.SelectParam(0);
    model.SelectVariable(0);
    model.GetParamNameHint(t);
    EXPECT_EQ(t, c.name);
    model.GetAbsChangeHint(t);
    EXPECT_EQ(t, c.absUnset);
    ASSERT_EQ(model.BeginEditParam(0), S_OK);
    model.SetAbsChange(2.5f);
    model.SetRelChange(12);
    ASSERT_EQ(model.BeginEditVariable(0), S_OK);
    ASSERT_EQ(model.SetVariableDataSource(points[0]), S_OK);
    // No days have been set yet, and the hint shows 7. After SetChangeDays(30) below, the same
    // hint shows 30.
    model.GetAbsChangeHint(t);
    EXPECT_EQ(t, c.abs);
    model.GetRelChangeHint(t);
    EXPECT_EQ(t, c.rel);
    model.GetSourcePathHint(t);
    EXPECT_EQ(t, c.path);
    model.GetLevelsHint(t);
    if (c.lang == 1033) {
      EXPECT_EQ(t, "2 alarms have been configured for the parameter");
    }
    model.SetChangeDays(30);
    model.GetAbsChangeHint(t);
    if (c.lang == 1033) {
      EXPECT_EQ(t, "Absolute change level 2.5 Total / 30 days");
    }
    model.EndEditVariable();
    // The next language uses the same parameter and expects the hint for an unset level. The
    // change levels go together with the days, because EndEditParam refuses a change level that
    // has none.
    model.ClearAbsChange();
    model.ClearRelChange();
    model.ClearChangeDays();
    model.SetVariableDataSource(nullptr);
    ASSERT_EQ(model.EndEditParam(), S_OK);
  }
}

} // namespace
} // namespace formulas::test
