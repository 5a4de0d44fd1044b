// An edited parameter handed to another process: written by value into a file of the test home,
// read by a child process of this program (the library loaded there from the home's
// registration), described field by field and written back; the bytes that return are the bytes
// sent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fixture.h"
#include "qx/text.h"

namespace fodo::test {
namespace {

using FormulaEditProcess = FormulaObjects;

int runChild(const std::string& test) {
  return qx::test::runSelfChild("FormulaEditChild." + test, {{"FODO_PARENT_HOME", qx::test::home().string()}});
}

void writeFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
Bytes readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes packetOf(IUnknown* o) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), IID_IFormulaObjectsEdit_Param, o, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL),
            S_OK);
  return bytesOf(stm.get());
}

// p by reference: it is read after the getter that fills it has run (argument order is unspecified).
std::string text(HRESULT hr, LPWSTR& p) { return FAILED(hr) ? "<failed>" : qx::toUtf8(takeText(p)); }

// The parameter as its interfaces show it: texts, unit, state, the levels of its first region and
// the names and numbers of its variables.
std::string describe(IFormulaObjectsEdit_Param* p) {
  LPWSTR s = nullptr;
  std::string d = "name " + text(p->GetName(&s), s);
  d += "; formula " + text(p->GetFormula(&s), s);
  d += "; comment " + text(p->GetComment(&s), s);
  LONG unit = -1, flag = -1, state = -1;
  p->GetUnit(&unit);
  p->GetFormulaModified(&flag);
  qx::ComPtr<IFormulaObjectsEdit_Object> o;
  if (p->QueryInterface(IID_IFormulaObjectsEdit_Object, o.put_void()) == S_OK) o->GetState(&state);
  d += "; unit " + std::to_string(unit) + "; formula flag " + std::to_string(flag) + "; state " +
       std::to_string(state);
  qx::ComPtr<IFormulaObjectsEdit_AbsLevelRegion> r;
  if (p->GetAbsLevelRegion(IID_IFormulaObjectsEdit_AbsLevelRegion, r.put_void()) == S_OK) {
    FLOAT v = 0;
    for (auto get : {&IFormulaObjectsEdit_AbsLevelRegion::GetHighAlarmLevel,
                     &IFormulaObjectsEdit_AbsLevelRegion::GetLowAlarmLevel})
      d += ((r.get()->*get)(&v) == S_OK) ? "; level " + std::to_string(v) : "; no level";
  }
  qx::ComPtr<IUnknown> none;
  d += p->GetRelDiffRegion(IID_IUnknown, none.put_void()) == E_POINTER ? "; no change region" : "; change region";
  qx::ComPtr<IZeltCommon_ObjectRefArray> vars;
  if (p->GetVariables(IID_IZeltCommon_ObjectRefArray, vars.put_void()) == S_OK) {
    for (ULONG i = 0; i < vars->GetCount(); ++i) {
      qx::ComPtr<IFormulaObjectsEdit_Variable> v;
      if (vars->getAt(i, IID_IFormulaObjectsEdit_Variable, v.put_void()) != S_OK) return d + "; bad variable";
      LONG number = -1;
      v->GetNumber(&number);
      d += "; variable " + text(v->GetName(&s), s) + " " + std::to_string(number);
    }
  }
  return d;
}

TEST(FormulaEditChild, ReadsTheParamAndWritesItBack) {
  const char* home = std::getenv("FODO_PARENT_HOME");
  if (!home) GTEST_SKIP() << "runs as a child of FormulaEditProcess.ParamCrossesToAnotherProcessAndBack";
  setenv("QX_HOME", home, 1);
  // A packet loads no library: the reader loads it by making one of its objects by CLSID.
  qx::ComPtr<IUnknown> made;
  ASSERT_EQ(CoCreateInstance(CLSID_CFormulaObject_EditParam_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             made.put_void()),
            S_OK);
  made.reset();
  qx::ComPtr<IStream> in = streamOf(readFile(std::filesystem::path(home) / "to-child.bin"));
  qx::ComPtr<IFormulaObjectsEdit_Param> p;
  ASSERT_EQ(CoUnmarshalInterface(in.get(), IID_IFormulaObjectsEdit_Param, p.put_void()), S_OK);
  std::ofstream(std::filesystem::path(home) / "child-saw.txt") << describe(p.get());
  writeFile(std::filesystem::path(home) / "from-child.bin", packetOf(p.get()));
}

TEST_F(FormulaEditProcess, ParamCrossesToAnotherProcessAndBack) {
  auto p = make<IFormulaObjectsEdit_Param>(createEditParam);
  ASSERT_EQ(p->SetName(u"Overall"), S_OK);
  ASSERT_EQ(p->SetFormula(u"a*2+b"), S_OK);
  ASSERT_EQ(p->SetComment(u""), S_OK);
  ASSERT_EQ(p->SetUnit(12), S_OK);
  ASSERT_EQ(p->ResetNameModified(), S_OK);
  auto region = make<IFormulaObjectsEdit_AbsLevelRegion>(createAbsLevelRegion);
  ASSERT_EQ(region->SetHighAlarmLevel(4.5f), S_OK);
  ASSERT_EQ(p->SetAbsLevelRegion(region.get()), S_OK);
  auto list = newList();
  for (const char16_t* name : {u"a", u"b"}) {
    auto v = make<IFormulaObjectsEdit_Variable>(createEditVariable);
    ASSERT_EQ(v->SetName(name), S_OK);
    ASSERT_EQ(v->SetNumber(name[0] == u'a' ? 1 : 2), S_OK);
    ASSERT_EQ(list->Add(v.get()), S_OK);
  }
  ASSERT_EQ(p->SetVariables(list.get()), S_OK);
  const std::string want =
      "name Overall; formula a*2+b; comment ; unit 12; formula flag 1; state 1; level 4.500000; no level; "
      "no change region; variable a 1; variable b 2";
  ASSERT_EQ(describe(p.get()), want);

  const std::filesystem::path home = qx::test::home();
  const Bytes sent = packetOf(p.get());
  writeFile(home / "to-child.bin", sent);
  ASSERT_EQ(runChild("ReadsTheParamAndWritesItBack"), 0);
  std::ifstream saw(home / "child-saw.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saw), {}), want);
  const Bytes back = readFile(home / "from-child.bin");
  EXPECT_EQ(back, sent);
  qx::ComPtr<IStream> in = streamOf(back);
  qx::ComPtr<IFormulaObjectsEdit_Param> copy;
  ASSERT_EQ(CoUnmarshalInterface(in.get(), IID_IFormulaObjectsEdit_Param, copy.put_void()), S_OK);
  EXPECT_EQ(describe(copy.get()), want);
}

}  // namespace
}  // namespace fodo::test
