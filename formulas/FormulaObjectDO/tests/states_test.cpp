// The edit states of the editable objects as tables: every property method of the parameter, the
// variable and the three regions called in each state 0-3, with the code it answers, the state
// and the property's modified flag it leaves and the value it leaves; the identity methods in
// each state; the unit type groups' edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace fodo::test {
namespace {

using EditStates = FormulaObjects;

// Checks the state rules of the editable objects with one table of expected results that runTable
// applies to every listed property. The builders text, number, level and object wrap a property's
// typed methods in a Prop, which stores and reads the value as "A" or "B", so the same rows serve
// strings, numbers and objects. Each row gets a fresh object whose value and flag are prepared
// before its state is set, because the state decides what the preparing calls would do. Separate
// tests cover the identity methods, which ignore the lock, and the unit type groups.
enum class Call { Set, SetNull, Clear, Get, GetNull, GetModified, GetModifiedNull, Reset };

// The text goes only into the trace of a failing row. The switch has no default, so a compiler
// that checks enum switches can point out a new Call without a name here.
const char* nameOf(Call c) {
  switch (c) {
    case Call::Set: return "Set";
    case Call::SetNull: return "Set(null)";
    case Call::Clear: return "Clear";
    case Call::Get: return "Get";
    case Call::GetNull: return "Get(null)";
    case Call::GetModified: return "GetModified";
    case Call::GetModifiedNull: return "GetModified(null)";
    case Call::Reset: return "ResetModified";
  }
  return "?";
}

// What a call does to a property that holds the value "A" with its flag 0 (for Reset: flag 1):
// the code, the state after, the flag after, and the value after ("A", the new "B", or "absent").
struct Row {
  Call call;
  LONG state;
  HRESULT code;
  LONG stateAfter;
  // Read after the state has been moved to an unlocked one, since the flag getter itself answers
  // E_ABORT in state 2. For the locked Reset row this is 1, the flag that the first set left
  // behind.
  LONG flagAfter;
  // "absent" occurs only in the Clear rows, so only properties built with level ever have to match
  // it.
  const char* valueAfter;
};

// Locked in state 2; setters and Clear touch (3 becomes 1, 0 stays 0); a null pointer is refused
// before the lock is looked at and changes nothing.
const Row kTable[] = {
    {Call::Set, 0, S_OK, 0, 1, "B"},
    {Call::Set, 1, S_OK, 1, 1, "B"},
    {Call::Set, 2, E_ABORT, 2, 0, "A"},
    {Call::Set, 3, S_OK, 1, 1, "B"},
    {Call::Clear, 0, S_OK, 0, 1, "absent"},
    {Call::Clear, 1, S_OK, 1, 1, "absent"},
    {Call::Clear, 2, E_ABORT, 2, 0, "A"},
    {Call::Clear, 3, S_OK, 1, 1, "absent"},
    {Call::Get, 0, S_OK, 0, 0, "A"},
    {Call::Get, 1, S_OK, 1, 0, "A"},
    {Call::Get, 2, E_ABORT, 2, 0, "A"},
    {Call::Get, 3, S_OK, 3, 0, "A"},
    {Call::GetModified, 0, S_OK, 0, 0, "A"},
    {Call::GetModified, 1, S_OK, 1, 0, "A"},
    {Call::GetModified, 2, E_ABORT, 2, 0, "A"},
    {Call::GetModified, 3, S_OK, 3, 0, "A"},
    {Call::Reset, 0, S_OK, 0, 0, "A"},
    {Call::Reset, 1, S_OK, 1, 0, "A"},
    {Call::Reset, 2, E_ABORT, 2, 1, "A"},
    {Call::Reset, 3, S_OK, 3, 0, "A"},
    {Call::SetNull, 0, E_INVALIDARG, 0, 0, "A"},
    {Call::SetNull, 1, E_INVALIDARG, 1, 0, "A"},
    {Call::SetNull, 2, E_INVALIDARG, 2, 0, "A"},
    {Call::SetNull, 3, E_INVALIDARG, 3, 0, "A"},
    {Call::GetNull, 0, E_INVALIDARG, 0, 0, "A"},
    {Call::GetNull, 1, E_INVALIDARG, 1, 0, "A"},
    {Call::GetNull, 2, E_INVALIDARG, 2, 0, "A"},
    {Call::GetNull, 3, E_INVALIDARG, 3, 0, "A"},
    {Call::GetModifiedNull, 0, E_INVALIDARG, 0, 0, "A"},
    {Call::GetModifiedNull, 1, E_INVALIDARG, 1, 0, "A"},
    {Call::GetModifiedNull, 2, E_INVALIDARG, 2, 0, "A"},
    {Call::GetModifiedNull, 3, E_INVALIDARG, 3, 0, "A"},
};

// One property of an editable interface I, through its methods. set(o, second) stores the value
// "A" or, with second, "B"; get(o, &value) reads it as "A", "B" or "absent" (E_POINTER), get(o,
// nullptr) passes a null out pointer.
template <class I>
struct Prop {
  std::string name;
  std::function<HRESULT(I*, bool)> set;
  std::function<HRESULT(I*)> setNull;  // none for numbers
  std::function<HRESULT(I*)> clear;    // the regions' values only
  // The HRESULT is the getter's own, also when the value is "absent"; callers that need only the
  // value may ignore it.
  std::function<HRESULT(I*, std::string*)> get;
  std::function<HRESULT(I*, LONG*)> getModified;
  std::function<HRESULT(I*)> reset;
};

// Fills in the two flag methods that all kinds of property share, so each builder ends with this
// call. The flag pointer is passed on as it is, which lets the GetModifiedNull rows reach the real
// method with null.
template <class I>
Prop<I> flagMethods(Prop<I> p, HRESULT (I::*mod)(LONG*), HRESULT (I::*reset)()) {
  p.getModified = [mod](I* o, LONG* f) { return (o->*mod)(f); };
  p.reset = [reset](I* o) { return (o->*reset)(); };
  return p;
}

// Leaves clear empty, so runTable skips the four Clear rows: a text property runs 28 of the 32
// rows.
template <class I>
Prop<I> text(std::string name, HRESULT (I::*set)(LPCWSTR), HRESULT (I::*get)(LPWSTR*), HRESULT (I::*mod)(LONG*),
             HRESULT (I::*reset)()) {
  Prop<I> p;
  p.name = std::move(name);
  p.set = [set](I* o, bool second) { return (o->*set)(second ? u"B" : u"A"); };
  p.setNull = [set](I* o) { return (o->*set)(nullptr); };
  p.get = [get](I* o, std::string* v) {
    if (!v) return (o->*get)(nullptr);
    LPWSTR s = nullptr;
    const HRESULT hr = (o->*get)(&s);
    // The string is taken whatever the code was, before hr is returned. An empty text is reported
    // as "empty" and not as "absent", so a string that lost its value cannot pass for a cleared
    // one.
    const std::u16string t = takeText(s);
    *v = t == u"A" ? "A" : t == u"B" ? "B" : t.empty() ? "empty" : "other";
    return hr;
  };
  return flagMethods(std::move(p), mod, reset);
}

// A number property (LONG or FLOAT): "A" is 7, "B" is 8.
template <class I, class T>
Prop<I> number(std::string name, HRESULT (I::*set)(T), HRESULT (I::*get)(T*), HRESULT (I::*mod)(LONG*),
               HRESULT (I::*reset)()) {
  // setNull and clear stay empty, because a number has no null to pass and a plain number has no
  // Clear method; 24 of the 32 rows remain.
  Prop<I> p;
  p.name = std::move(name);
  p.set = [set](I* o, bool second) { return (o->*set)(second ? T(8) : T(7)); };
  p.get = [get](I* o, std::string* v) {
    if (!v) return (o->*get)(nullptr);
    // Starts at 0, which is neither 7 nor 8, so a getter that succeeds without writing is reported
    // as "other". Both 7 and 8 are exact as FLOAT, which makes the plain comparison in the next
    // step valid.
    T x{};
    const HRESULT hr = (o->*get)(&x);
    *v = hr == E_POINTER ? "absent" : x == T(7) ? "A" : x == T(8) ? "B" : "other";
    return hr;
  };
  return flagMethods(std::move(p), mod, reset);
}

// A number that can also be without a value: clear turns the Clear rows on, and number's getter
// already reports E_POINTER as "absent". With SetNull still skipped, 28 rows run.
template <class I, class T>
Prop<I> level(std::string name, HRESULT (I::*set)(T), HRESULT (I::*get)(T*), HRESULT (I::*mod)(LONG*),
              HRESULT (I::*reset)(), HRESULT (I::*clear)()) {
  Prop<I> p = number<I, T>(std::move(name), set, get, mod, reset);
  p.clear = [clear](I* o) { return (o->*clear)(); };
  return p;
}

// An object property of the parameter: "A" and "B" are two objects made for it.
template <class I>
Prop<I> object(std::string name, HRESULT (I::*set)(IUnknown*), HRESULT (I::*get)(REFIID, void**),
               HRESULT (I::*mod)(LONG*), HRESULT (I::*reset)(), std::function<qx::ComPtr<IUnknown>()> newOne) {
  Prop<I> p;
  p.name = std::move(name);
  // Both objects are made once, when the property is built, and the lambdas share them for the
  // whole table. Making them inside set would give each call a new object, and get could not tell
  // which one came back.
  auto a = std::make_shared<qx::ComPtr<IUnknown>>(newOne());
  auto b = std::make_shared<qx::ComPtr<IUnknown>>(newOne());
  p.set = [set, a, b](I* o, bool second) { return (o->*set)(second ? b->get() : a->get()); };
  p.setNull = [set](I* o) { return (o->*set)(nullptr); };
  p.get = [get, a, b](I* o, std::string* v) {
    if (!v) return (o->*get)(IID_IUnknown, nullptr);
    // Identity is compared through IUnknown, the one interface whose pointer COM guarantees to be
    // the same for an object. The property therefore has to hand back the very object it was
    // given, not a copy.
    qx::ComPtr<IUnknown> held;
    const HRESULT hr = (o->*get)(IID_IUnknown, held.put_void());
    *v = hr == E_POINTER ? "absent" : held.get() == a->get() ? "A" : held.get() == b->get() ? "B" : "other";
    return hr;
  };
  return flagMethods(std::move(p), mod, reset);
}

// Needs no unlocking first, because GetState answers in every state and leaves the state as it
// was. The checks are EXPECT because ASSERT can be used only in functions that return void.
LONG stateOf(IUnknown* o) {
  qx::ComPtr<IFormulaObjectsEdit_Object> e;
  EXPECT_EQ(o->QueryInterface(IID_IFormulaObjectsEdit_Object, e.put_void()), S_OK);
  LONG s = -1;
  EXPECT_EQ(e->GetState(&s), S_OK);
  return s;
}
// Sets the state directly, without the touch that a property setter makes, so 3 stays 3 until the
// call under test.
void setState(IUnknown* o, LONG s) {
  qx::ComPtr<IFormulaObjectsEdit_Object> e;
  ASSERT_EQ(o->QueryInterface(IID_IFormulaObjectsEdit_Object, e.put_void()), S_OK);
  ASSERT_EQ(e->SetState(s), S_OK);
}

// Runs the table over every property of objects made by create.
template <class I>
void runTable(HRESULT (*create)(IUnknown*, TUnknown**), const std::vector<Prop<I>>& props) {
  // An ASSERT that fails in this function ends the whole table, with the remaining rows and
  // properties, while a failed EXPECT is reported and the next row still runs.
  for (const Prop<I>& p : props) {
    for (const Row& r : kTable) {
      // An empty std::function marks a method the property does not have; calling it would throw,
      // so these rows are left out.
      if ((r.call == Call::Clear && !p.clear) || (r.call == Call::SetNull && !p.setNull)) continue;
      SCOPED_TRACE(p.name + " " + nameOf(r.call) + " in state " + std::to_string(r.state));
      auto o = make<I>(create);
      ASSERT_TRUE(o);
      // The value and flag are prepared while the object is still in its initial state. After
      // setState this would fail with E_ABORT in state 2, and in state 3 the set would already
      // have turned the state into 1.
      ASSERT_EQ(p.set(o.get(), false), S_OK);
      // The set above raised the flag to 1. Reset rows keep it so that the reset has something to
      // clear; the other rows start from 0, so a flag of 1 afterwards must come from the tested
      // call.
      if (r.call != Call::Reset) {
        ASSERT_EQ(p.reset(o.get()), S_OK);
      }
      setState(o.get(), r.state);

      std::string value;
      LONG flag = -1;
      // No row expects this code, so a Call without a case below fails the comparison.
      HRESULT hr = E_UNEXPECTED;
      switch (r.call) {
        case Call::Set: hr = p.set(o.get(), true); break;
        case Call::SetNull: hr = p.setNull(o.get()); break;
        case Call::Clear: hr = p.clear(o.get()); break;
        case Call::Get: hr = p.get(o.get(), &value); break;
        case Call::GetNull: hr = p.get(o.get(), nullptr); break;
        case Call::GetModified: hr = p.getModified(o.get(), &flag); break;
        case Call::GetModifiedNull: hr = p.getModified(o.get(), nullptr); break;
        case Call::Reset: hr = p.reset(o.get()); break;
      }
      EXPECT_EQ(hr, r.code);
      if (r.call == Call::Get && r.code == S_OK) {
        EXPECT_EQ(value, "A");
      }
      if (r.call == Call::GetModified) {
        // The flag began at -1. In state 2 the getter must return E_ABORT and leave it so; in
        // states 0, 1 and 3 it writes the 0 left by the reset.
        EXPECT_EQ(flag, r.code == S_OK ? 0 : -1);  // nothing written when locked
      }
      // Must come before the setState below, which overwrites the state the call left.
      EXPECT_EQ(stateOf(o.get()), r.stateAfter);

      // Without this the deleted rows could not be inspected, since both the flag getter and the
      // value getter answer E_ABORT in state 2.
      setState(o.get(), EDIT_STATE_MODIFIED);  // to read what the call left
      EXPECT_EQ(p.getModified(o.get(), &flag), S_OK);
      EXPECT_EQ(flag, r.flagAfter);
      value.clear();
      // The code is ignored on purpose: a cleared value answers E_POINTER, and get has already
      // turned that into "absent".
      p.get(o.get(), &value);
      EXPECT_EQ(value, r.valueAfter);
    }
  }
}

qx::ComPtr<IUnknown> newRegion() { return make<IUnknown>(createAbsLevelRegion); }

using P = IFormulaObjectsEdit_Param;
using V = IFormulaObjectsEdit_Variable;
using L = IFormulaObjectsEdit_AbsLevelRegion;

// Regions, variables and texts obey the same rows as numbers. For an object property this means
// that setting null is refused with E_INVALIDARG and keeps the old object, so null is no way to
// remove a region.
TEST_F(EditStates, ParamTable) {
  runTable<P>(createEditParam,
              {
                  text<P>("Name", &P::SetName, &P::GetName, &P::GetNameModified, &P::ResetNameModified),
                  number<P, LONG>("Unit", &P::SetUnit, &P::GetUnit, &P::GetUnitModified, &P::ResetUnitModified),
                  text<P>("Formula", &P::SetFormula, &P::GetFormula, &P::GetFormulaModified,
                          &P::ResetFormulaModified),
                  object<P>("AbsLevelRegion", &P::SetAbsLevelRegion, &P::GetAbsLevelRegion,
                            &P::GetAbsLevelRegionModified, &P::ResetAbsLevelRegionModified, newRegion),
                  object<P>("AbsDiffRegion", &P::SetAbsDiffRegion, &P::GetAbsDiffRegion, &P::GetAbsDiffRegionModified,
                            &P::ResetAbsDiffRegionModified, [] { return make<IUnknown>(createAbsDiffRegion); }),
                  object<P>("RelDiffRegion", &P::SetRelDiffRegion, &P::GetRelDiffRegion, &P::GetRelDiffRegionModified,
                            &P::ResetRelDiffRegionModified, [] { return make<IUnknown>(createRelDiffRegion); }),
                  object<P>("Variables", &P::SetVariables, &P::GetVariables, &P::GetVariablesModified,
                            &P::ResetVariablesModified,
                            [] {
                              // The list is queried for IUnknown because object compares IUnknown
                              // pointers. If no list could be made, u stays null and the first set
                              // of the table fails its ASSERT.
                              qx::ComPtr<IUnknown> u;
                              auto list = newList();
                              if (list) list->QueryInterface(IID_IUnknown, u.put_void());
                              return u;
                            }),
                  text<P>("Comment", &P::SetComment, &P::GetComment, &P::GetCommentModified,
                          &P::ResetCommentModified),
                  text<P>("DisplayName", &P::SetDisplayName, &P::GetDisplayName, &P::GetDisplayNameModified,
                          &P::ResetDisplayNameModified),
              });
}

// Number, Type and Dimension are set to 7 and 8 like any other number, so the setters must accept
// both values. The whole-object flag is not a row here; IdentityInEveryState checks it.
TEST_F(EditStates, VariableTable) {
  runTable<V>(createEditVariable,
              {
                  text<V>("Name", &V::SetName, &V::GetName, &V::GetNameModified, &V::ResetNameModified),
                  number<V, LONG>("Number", &V::SetNumber, &V::GetNumber, &V::GetNumberModified,
                                  &V::ResetNumberModified),
                  text<V>("Comment", &V::SetComment, &V::GetComment, &V::GetCommentModified,
                          &V::ResetCommentModified),
                  number<V, LONG>("Type", &V::SetType, &V::GetType, &V::GetTypeModified, &V::ResetTypeModified),
                  number<V, LONG>("Dimension", &V::SetDimension, &V::GetDimension, &V::GetDimensionModified,
                                  &V::ResetDimensionModified),
                  text<V>("SourcePath", &V::SetSourcePath, &V::GetSourcePath, &V::GetSourcePathModified,
                          &V::ResetSourcePathModified),
                  text<V>("SourceName", &V::SetSourceName, &V::GetSourceName, &V::GetSourceNameModified,
                          &V::ResetSourceNameModified),
              });
}

// Clearing a level counts as an edit: the flag becomes 1 and state 3 becomes 1, just as for a set,
// but the getter then answers E_POINTER.
TEST_F(EditStates, AbsLevelRegionTable) {
  runTable<L>(createAbsLevelRegion,
              {
                  level<L, FLOAT>("HighAlarmLevel", &L::SetHighAlarmLevel, &L::GetHighAlarmLevel,
                                  &L::GetHighAlarmLevelModified, &L::ResetHighAlarmLevelModified,
                                  &L::ClearHighAlarmLevel),
                  level<L, FLOAT>("LowAlarmLevel", &L::SetLowAlarmLevel, &L::GetLowAlarmLevel,
                                  &L::GetLowAlarmLevelModified, &L::ResetLowAlarmLevelModified,
                                  &L::ClearLowAlarmLevel),
                  level<L, FLOAT>("HighWarningLevel", &L::SetHighWarningLevel, &L::GetHighWarningLevel,
                                  &L::GetHighWarningLevelModified, &L::ResetHighWarningLevelModified,
                                  &L::ClearHighWarningLevel),
                  level<L, FLOAT>("LowWarningLevel", &L::SetLowWarningLevel, &L::GetLowWarningLevel,
                                  &L::GetLowWarningLevelModified, &L::ResetLowWarningLevelModified,
                                  &L::ClearLowWarningLevel),
              });
}

// The two difference regions are separate interfaces with the same method names, so the list is a
// template and takes the member pointers from whichever interface it is given.
template <class I>
std::vector<Prop<I>> diffProps() {
  return {
      level<I, FLOAT>("ChangeLevel", &I::SetChangeLevel, &I::GetChangeLevel, &I::GetChangeLevelModified,
                      &I::ResetChangeLevelModified, &I::ClearChangeLevel),
      level<I, LONG>("Days", &I::SetDays, &I::GetDays, &I::GetDaysModified, &I::ResetDaysModified, &I::ClearDays),
  };
}

TEST_F(EditStates, DiffRegionTables) {
  runTable<IFormulaObjectsEdit_AbsDiffRegion>(createAbsDiffRegion, diffProps<IFormulaObjectsEdit_AbsDiffRegion>());
  runTable<IFormulaObjectsEdit_RelDiffRegion>(createRelDiffRegion, diffProps<IFormulaObjectsEdit_RelDiffRegion>());
}

// The identity methods work in every state, a deleted object included: SetObjectId stores the id,
// turns 3 into 1 and sets the whole-object flag (which the variable shows, locked like its
// properties); SetState stores any value.
TEST_F(EditStates, IdentityInEveryState) {
  const OBJID id = {{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}}, 5};
  const struct {
    LONG state;
    LONG stateAfterSetId;
  } rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}};
  for (auto create : {createEditParam, createEditVariable, createAbsLevelRegion, createAbsDiffRegion,
                      createRelDiffRegion}) {
    // Each state needs a new object, since SetObjectId changes the id, the flag and possibly the
    // state. A new object must first report INVALID_OBJID.
    for (const auto& r : rows) {
      SCOPED_TRACE("state " + std::to_string(r.state));
      auto o = make<IFormulaObjectsEdit_Object>(create);
      ASSERT_TRUE(o);
      OBJID got{};
      ASSERT_EQ(o->GetObjectId(&got), S_OK);
      EXPECT_EQ(0, std::memcmp(&got, &INVALID_OBJID, sizeof got));
      ASSERT_EQ(o->SetState(r.state), S_OK);
      // Checked in state 2 as well, where the code must still be E_INVALIDARG and not E_ABORT.
      EXPECT_EQ(o->GetObjectId(nullptr), E_INVALIDARG);
      EXPECT_EQ(o->GetState(nullptr), E_INVALIDARG);
      // Unlike a property setter, this succeeds in state 2 and leaves the state at 2.
      EXPECT_EQ(o->SetObjectId(id), S_OK);
      LONG state = -1;
      EXPECT_EQ(o->GetState(&state), S_OK);
      EXPECT_EQ(state, r.stateAfterSetId);
      ASSERT_EQ(o->GetObjectId(&got), S_OK);
      EXPECT_EQ(0, std::memcmp(&got, &id, sizeof got));

      qx::ComPtr<V> v;
      // Only the variable shows the whole-object flag, so the other four kinds of object are
      // finished at this point.
      if (o->QueryInterface(IID_IFormulaObjectsEdit_Variable, v.put_void()) != S_OK) continue;
      LONG flag = -1;
      EXPECT_EQ(v->GetObjectModified(nullptr), E_INVALIDARG);
      EXPECT_EQ(v->GetObjectModified(&flag), r.state == EDIT_STATE_DELETED ? E_ABORT : S_OK);
      // The 1 comes from SetObjectId above. In the deleted state the getter is locked and the -1
      // stays unwritten.
      EXPECT_EQ(flag, r.state == EDIT_STATE_DELETED ? -1 : 1);
      EXPECT_EQ(v->ResetObjectModified(), r.state == EDIT_STATE_DELETED ? E_ABORT : S_OK);
      // Unlocks a deleted variable so that its flag can be read. SetState itself does not raise
      // the flag, or the 0 expected for the other states would fail.
      ASSERT_EQ(o->SetState(EDIT_STATE_MODIFIED), S_OK);
      EXPECT_EQ(v->GetObjectModified(&flag), S_OK);
      EXPECT_EQ(flag, r.state == EDIT_STATE_DELETED ? 1 : 0);  // the locked reset left it set
    }
  }
  // Any value is stored, and only 2 locks.
  auto o = make<IFormulaObjectsEdit_Object>(createEditVariable);
  // 0 after 2 shows that SetState can also leave the locked state.
  for (LONG s : {7, -1, 2, 0}) {
    ASSERT_EQ(o->SetState(s), S_OK);
    // 99 is none of the values in the loop, so a getter that wrote nothing would be noticed.
    LONG state = 99;
    EXPECT_EQ(o->GetState(&state), S_OK);
    EXPECT_EQ(state, s);
  }
  qx::ComPtr<V> v;
  ASSERT_EQ(o->QueryInterface(IID_IFormulaObjectsEdit_Variable, v.put_void()), S_OK);
  // An unknown state behaves as unlocked: SetName succeeds and the state stays 7, because a setter
  // replaces only state 3.
  ASSERT_EQ(o->SetState(7), S_OK);
  EXPECT_EQ(v->SetName(u"x"), S_OK);
  LONG state = 0;
  EXPECT_EQ(o->GetState(&state), S_OK);
  EXPECT_EQ(state, 7);
}

}  // namespace
}  // namespace fodo::test

namespace fodo::test {
namespace {

using UnitTypeGroups = FormulaObjects;

struct Group {
  LONG id = -1;
  std::u16string name;
  std::vector<std::pair<LONG, std::u16string>> units;
};

// Calls GetGroup and moves its result into out, which is changed only on success. On failure the
// pointers, null from the start, must still be null, so there is nothing to release.
HRESULT groupAt(IFormulaObjectsEdit_UnitTypeGroups* g, LONG index, Group* out) {
  LONG id = -1, count = -1;
  LPWSTR name = nullptr;
  LONG* ids = nullptr;
  LPWSTR* names = nullptr;
  const HRESULT hr = g->GetGroup(index, &id, &name, &count, &ids, &names);
  if (FAILED(hr)) {
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(names, nullptr);
    return hr;
  }
  out->id = id;
  out->name = takeText(name);
  out->units.clear();
  // The strings are taken before the arrays are freed, because names holds the only pointers to
  // them. For a group without units the loop does nothing.
  for (LONG i = 0; i < count; ++i) out->units.emplace_back(ids[i], takeText(names[i]));
  CoTaskMemFree(ids);
  CoTaskMemFree(names);
  return hr;
}

// A group added twice stays one group; a known unit type joins another group under its own name
// only (names compared exactly); indexes stop below the count; unknown groups and unit types fail.
TEST_F(UnitTypeGroups, GroupsTwiceUnitUnderTwoNamesAndIndexAtTheCount) {
  auto g = make<IFormulaObjectsEdit_UnitTypeGroups>(createUnitTypeGroups);
  ASSERT_EQ(g->AddGroup(10, u"Vibration"), S_OK);
  // The id alone decides: a known group is refused even under a new name, and its old name stays.
  EXPECT_EQ(g->AddGroup(10, u"Other"), E_INVALIDARG);
  ASSERT_EQ(g->AddGroup(4, nullptr), S_OK);
  LONG count = -1;
  ASSERT_EQ(g->GetGroupCount(&count), S_OK);
  EXPECT_EQ(count, 2);

  // The first use of unit type 3 fixes its name for all groups; later calls can only add it to
  // another group by repeating that name.
  ASSERT_EQ(g->AddUnitType(10, 3, u"mm/s"), S_OK);
  EXPECT_EQ(g->AddUnitType(4, 3, u"mm/s"), S_OK);  // the same name: joins the second group
  EXPECT_EQ(g->AddUnitType(4, 3, u"MM/S"), E_INVALIDARG);
  EXPECT_EQ(g->AddUnitType(4, 3, u"mm/s "), E_INVALIDARG);
  EXPECT_EQ(g->AddUnitType(4, 3, nullptr), E_INVALIDARG);
  EXPECT_EQ(g->AddUnitType(4, 1, nullptr), S_OK);  // a unit type without a name
  EXPECT_EQ(g->AddUnitType(99, 2, u"g"), E_FAIL);  // no such group

  Group first, second;
  ASSERT_EQ(groupAt(g.get(), 0, &first), S_OK);
  EXPECT_EQ(first.id, 10);
  EXPECT_EQ(first.name, u"Vibration");  // the second AddGroup changed nothing
  EXPECT_EQ(first.units, (std::vector<std::pair<LONG, std::u16string>>{{3, u"mm/s"}}));
  // Groups keep the order in which they were added, so index 1 is id 4 although 4 is less than 10.
  // Units come out by ascending id: 3 was added to this group before 1, yet 1 is first.
  ASSERT_EQ(groupAt(g.get(), 1, &second), S_OK);
  EXPECT_EQ(second.id, 4);
  EXPECT_EQ(second.name, u"");  // a null name comes out empty
  EXPECT_EQ(second.units, (std::vector<std::pair<LONG, std::u16string>>{{1, u""}, {3, u"mm/s"}}));

  Group none;
  // With two groups the valid indexes are 0 and 1, so count, which is 2, is already refused.
  EXPECT_EQ(groupAt(g.get(), count, &none), E_INVALIDARG);
  EXPECT_EQ(groupAt(g.get(), -1, &none), E_INVALIDARG);
  LONG id = 0, n = 0;
  LPWSTR name = nullptr;
  LONG* ids = nullptr;
  LPWSTR* names = nullptr;
  EXPECT_EQ(g->GetGroup(0, nullptr, &name, &n, &ids, &names), E_INVALIDARG);
  EXPECT_EQ(g->GetGroup(0, &id, &name, &n, &ids, nullptr), E_INVALIDARG);
  EXPECT_EQ(g->GetGroupCount(nullptr), E_INVALIDARG);

  ASSERT_EQ(g->GetUnitTypeName(3, &name), S_OK);
  EXPECT_EQ(takeText(name), u"mm/s");
  // Unit type 2 was offered only to the missing group 99, so the refused AddUnitType must not have
  // left its name behind.
  EXPECT_EQ(g->GetUnitTypeName(2, &name), E_FAIL);
  EXPECT_EQ(g->GetUnitTypeName(3, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace fodo::test
