// The field-table classes on the wire: the editable variable and the unit type groups byte for
// byte, crafted string and map lengths refused, the parameter with its regions and variables
// copied through CoMarshalInterface.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"

namespace fodo::test {
namespace {

using FormulaEditStreams = FormulaObjects;

// An editable variable with a name, an empty comment and the rest as new: the whole-object flag
// travels, null strings are a single 0 and the empty one n = 2 with its zero unit.
TEST_F(FormulaEditStreams, EditVariableIsByteExact) {
  auto v = make<IFormulaObjectsEdit_Variable>(createEditVariable);
  ASSERT_EQ(v->SetName(u"x"), S_OK);
  ASSERT_EQ(v->SetComment(u""), S_OK);
  ASSERT_EQ(v->SetNumber(4), S_OK);
  Bytes want(20, 0xFF);  // ObjectId: invalid
  appendU32(want, EDIT_STATE_MODIFIED);
  appendU32(want, 0);  // whole-object flag
  appendBstr(want, u"x");
  appendU32(want, 4);
  appendBstr(want, u"");
  appendU32(want, 0);  // type
  appendU32(want, 0);  // dimension
  appendU32(want, 0);  // source path: null
  appendU32(want, 0);  // source name: null
  for (uint32_t f : {1, 1, 1, 0, 0, 0, 0}) appendU32(want, f);
  EXPECT_EQ(marshalBytes(v.get()), want);

  auto copy = make<IFormulaObjectsEdit_Variable>(createEditVariable);
  ASSERT_EQ(unmarshalBytes(copy.get(), want), S_OK);
  EXPECT_EQ(marshalBytes(copy.get()), want);
  LPWSTR text = nullptr;
  EXPECT_EQ(copy->GetSourcePath(&text), S_OK);
  EXPECT_EQ(takeText(text), u"");  // a null string is handed out empty
}

// A string's byte count that is odd, 1, beyond what remains or beyond the cap is refused.
TEST_F(FormulaEditStreams, CraftedStringLengthsAreRefused) {
  auto v = make<IFormulaObjectsEdit_Variable>(createEditVariable);
  ASSERT_EQ(v->SetName(u"abc"), S_OK);
  const Bytes good = marshalBytes(v.get());
  const size_t nameAt = 28;
  ASSERT_EQ(qx::getU32(good.data() + nameAt), 8u);
  const struct {
    uint32_t n;
    HRESULT want;
  } cases[] = {{7, RPC_E_INVALID_DATA}, {1, RPC_E_INVALID_DATA}, {1000, STG_E_READFAULT},
               {0xFFFFFFFE, RPC_E_INVALID_DATA}};
  for (const auto& c : cases) {
    Bytes b = good;
    qx::putU32(b.data() + nameAt, c.n);
    auto target = make<IUnknown>(createEditVariable);
    EXPECT_EQ(unmarshalBytes(target.get(), b), c.want) << c.n;
  }
  // A stream cut inside the text.
  auto target = make<IUnknown>(createEditVariable);
  EXPECT_EQ(unmarshalBytes(target.get(), Bytes(good.begin(), good.begin() + nameAt + 6)), STG_E_READFAULT);
}

qx::ComPtr<IFormulaObjectsEdit_UnitTypeGroups> newGroups() {
  auto g = make<IFormulaObjectsEdit_UnitTypeGroups>(createUnitTypeGroups);
  EXPECT_EQ(g->AddGroup(7, u"G"), S_OK);
  EXPECT_EQ(g->AddGroup(2, nullptr), S_OK);
  EXPECT_EQ(g->AddUnitType(7, 5, u"Hz"), S_OK);
  EXPECT_EQ(g->AddUnitType(7, 3, u"mm"), S_OK);
  return g;
}

Bytes groupsBytes() {
  Bytes b;
  appendU32(b, 2);  // group ids in the order added
  appendU32(b, 7);
  appendU32(b, 2);
  appendU32(b, 2);  // group names, ascending keys
  appendU32(b, 2);
  appendU32(b, 0);  // null
  appendU32(b, 7);
  appendBstr(b, u"G");
  appendU32(b, 2);  // unit names
  appendU32(b, 3);
  appendBstr(b, u"mm");
  appendU32(b, 5);
  appendBstr(b, u"Hz");
  appendU32(b, 2);  // unit sets
  appendU32(b, 2);
  appendU32(b, 0);
  appendU32(b, 7);
  appendU32(b, 2);
  appendU32(b, 3);
  b.push_back(1);
  appendU32(b, 5);
  b.push_back(1);
  return b;
}

TEST_F(FormulaEditStreams, UnitTypeGroupsAreByteExactInKeyOrder) {
  auto g = newGroups();
  const Bytes want = groupsBytes();
  EXPECT_EQ(marshalBytes(g.get()), want);
  auto copy = make<IFormulaObjectsEdit_UnitTypeGroups>(createUnitTypeGroups);
  ASSERT_EQ(unmarshalBytes(copy.get(), want), S_OK);
  EXPECT_EQ(marshalBytes(copy.get()), want);
  LPWSTR name = nullptr;
  ASSERT_EQ(copy->GetUnitTypeName(3, &name), S_OK);
  EXPECT_EQ(takeText(name), u"mm");
}

// Map counts beyond the cap or what remains are refused before anything is read; a group list
// that does not match the maps is refused after the read.
TEST_F(FormulaEditStreams, CraftedGroupStreamsAreRefused) {
  const Bytes good = groupsBytes();
  const size_t namesAt = 12;
  const struct {
    const char* what;
    size_t at;
    uint32_t value;
    HRESULT want;
  } cases[] = {
      {"map count beyond the cap", namesAt, 0x7FFFFFFF, RPC_E_INVALID_DATA},
      {"map count beyond the stream", namesAt, 1000, STG_E_READFAULT},
      {"id list beyond the stream", 0, 1000, STG_E_READFAULT},
      {"group listed twice", 8, 7, RPC_E_INVALID_DATA},
      {"group without its name", 4, 9, RPC_E_INVALID_DATA},
      {"odd name length", namesAt + 16, 3, RPC_E_INVALID_DATA},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    qx::putU32(b.data() + c.at, c.value);
    auto target = make<IUnknown>(createUnitTypeGroups);
    EXPECT_EQ(unmarshalBytes(target.get(), b), c.want) << c.what;
  }
}

// A parameter without regions or variables: four presence words of 0, and its copy holds no
// objects; with them, the copy holds copies.
TEST_F(FormulaEditStreams, ParamCopiesItsRegionsAndVariables) {
  auto empty = make<IFormulaObjectsEdit_Param>(createEditParam);
  qx::ComPtr<IFormulaObjectsEdit_Param> emptyCopy;
  {
    qx::ComPtr<IStream> stm = marshalled(empty.get());
    ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IFormulaObjectsEdit_Param, emptyCopy.put_void()), S_OK);
  }
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(emptyCopy->GetAbsLevelRegion(IID_IUnknown, none.put_void()), E_POINTER);
  EXPECT_EQ(emptyCopy->GetVariables(IID_IUnknown, none.put_void()), E_POINTER);

  auto p = make<IFormulaObjectsEdit_Param>(createEditParam);
  auto region = make<IFormulaObjectsEdit_AbsLevelRegion>(createAbsLevelRegion);
  ASSERT_EQ(region->SetHighAlarmLevel(5.5f), S_OK);
  ASSERT_EQ(p->SetAbsLevelRegion(region.get()), S_OK);
  auto variable = make<IFormulaObjectsEdit_Variable>(createEditVariable);
  ASSERT_EQ(variable->SetName(u"v1"), S_OK);
  auto list = newList();
  ASSERT_EQ(list->Add(variable.get()), S_OK);
  ASSERT_EQ(p->SetVariables(list.get()), S_OK);
  ASSERT_EQ(p->SetName(u"P"), S_OK);

  const Bytes payload = marshalBytes(p.get(), MSHCTX_DIFFERENTMACHINE);
  qx::ComPtr<IStream> stm = marshalled(p.get());
  qx::ComPtr<IFormulaObjectsEdit_Param> copy;
  HRESULT hr = E_FAIL;
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    hr = CoUnmarshalInterface(stm.get(), IID_IFormulaObjectsEdit_Param, copy.put_void());
    CoUninitialize();
  }).join();
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(marshalBytes(copy.get(), MSHCTX_DIFFERENTMACHINE), payload);

  qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> r;
  ASSERT_EQ(copy->GetAbsLevelRegion(IID_IFormulaObjectsEdit_AbsLevelRegion, r.put_void()), S_OK);
  EXPECT_NE(r.get(), region.get());
  FLOAT level = 0;
  EXPECT_EQ(r->GetHighAlarmLevel(&level), S_OK);
  EXPECT_EQ(level, 5.5f);
  EXPECT_EQ(r->GetLowAlarmLevel(&level), E_POINTER);
  qx::ComPtr<IZeltCommon_ObjectRefArray> vars;
  ASSERT_EQ(copy->GetVariables(IID_IZeltCommon_ObjectRefArray, vars.put_void()), S_OK);
  ASSERT_EQ(vars->GetCount(), 1u);
  qx::ComPtr<IFormulaObjectsEdit_Variable> v;
  ASSERT_EQ(vars->getAt(0, IID_IFormulaObjectsEdit_Variable, v.put_void()), S_OK);
  EXPECT_NE(v.get(), variable.get());
  LPWSTR name = nullptr;
  ASSERT_EQ(v->GetName(&name), S_OK);
  EXPECT_EQ(takeText(name), u"v1");
}

}  // namespace
}  // namespace fodo::test
