// The formula interpreter over real automation parameters: a table of formulas and the values
// they leave in Result, a table of syntax and run-time errors with their codes and positions, the
// bounds of time, memory and nesting, and texts of any characters.
#include <gtest/gtest.h>

#include <optional>
#include <cmath>
#include <string>
#include <thread>

#include "formula.h"
#include "params.h"
#include "qx/comptr.h"
#include "qx/commalocale.h"
#include "qx/text.h"

namespace {

template <class I>
qx::ComPtr<I> makeParam(REFCLSID clsid) {
  for (const qx::ServerClass& c : zao::serverClasses()) {
    if (*c.clsid != clsid) continue;
    qx::ComPtr<I> p;
    EXPECT_EQ(c.create(nullptr, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }
  ADD_FAILURE() << "no such class";
  return {};
}

// A formula over Result (a DoubleParam preset to +infinity, as callers preset it), X (21) and
// A (the array 1, 2, 3).
class Formula : public ::testing::Test {
 protected:
  void SetUp() override {
    result_ = makeParam<IDoubleParam>(CLSID_DoubleParam);
    x_ = makeParam<IDoubleParam>(CLSID_DoubleParam);
    a_ = makeParam<IDoubleParamArray>(CLSID_DoubleParamArray);
    ASSERT_EQ(result_->put_value(HUGE_VAL), S_OK);
    ASSERT_EQ(x_->put_value(21), S_OK);
    for (double v : {1.0, 2.0, 3.0}) ASSERT_EQ(a_->add(v), S_OK);
  }

  // Parses and runs; the status, with *err filled on failure.
  qxf::RunStatus run(const std::u16string& text, qxf::Error* err, uint64_t maxSteps = 0) {
    std::shared_ptr<const qxf::Program> p = qxf::parse(text, err);
    if (!p) return qxf::RunStatus::Failed;
    qxf::Bindings b(*p);
    b.bind(u"Result", result_.get());
    b.bind(u"X", x_.get());
    b.bind(u"A", a_.get());
    qxf::RunControl rc;
    rc.maxSteps = maxSteps;
    return qxf::run(*p, b, rc, err);
  }
  double resultOf(const std::u16string& text) {
    qxf::Error err;
    const qxf::RunStatus s = run(text, &err);
    EXPECT_EQ(s, qxf::RunStatus::Done) << qx::toUtf8(text) << ": " << qx::toUtf8(err.description) << " at "
                                       << err.line << ":" << err.column;
    double v = 0;
    EXPECT_EQ(result_->get_value(&v), S_OK);
    return v;
  }

  qx::ComPtr<IDoubleParam> result_, x_;
  qx::ComPtr<IDoubleParamArray> a_;
};

TEST_F(Formula, LanguageTable) {
  const struct {
    const char16_t* text;
    double result;
  } cases[] = {
      // precedence and operators
      {u"Result = 1 + 2 * 3", 7},
      {u"Result = (1 + 2) * 3", 9},
      {u"Result = 2 ^ 3 ^ 2", 64},
      {u"Result = -2 ^ 2", -4},
      {u"Result = 2 ^ -1", 0.5},
      {u"Result = 10 / 4", 2.5},
      {u"Result = 7 \\ 2", 3},
      {u"Result = -7 \\ 2", -3},
      {u"Result = 5.5 \\ 2", 3},
      {u"Result = 7 Mod 3", 1},
      {u"Result = -7 Mod 3", -1},
      {u"Result = 2 + 3 Mod 2", 3},
      {u"Result = 32767 + 1", 32768},
      {u"Result = 2147483647 + 1", 2147483648.0},
      {u"Result = &HFF + &H10", 271},
      {u"Result = &HFFFF", -1},
      {u"Result = 1.5E3 + .5", 1500.5},
      {u"Result = \"3\" + 4", 7},
      {u"Result = \"3\" + \"4\"", 34},
      {u"Result = \"a\" & 1 & True = \"a1True\"", -1},
      // comparisons and logic
      {u"Result = 1 + 2 = 3", -1},
      {u"Result = (1 < 2) And (2 <= 2) And (3 >= 4)", 0},
      {u"Result = 1 <> 1 Or 2 > 1", -1},
      {u"Result = Not 0", -1},
      {u"Result = 6 And 3", 2},
      {u"Result = 6 Or 3", 7},
      {u"Result = 6 Xor 3", 5},
      {u"Result = True Eqv False", 0},
      {u"Result = False Imp False", -1},
      {u"Result = \"abc\" < \"abd\"", -1},
      // bound objects and their members
      {u"Result = X * 2", 42},
      {u"result = x", 21},
      {u"Result.value = X.value + 1", 22},
      {u"Result = X.validity", -1},
      {u"X = 5 : Result = X", 5},
      {u"Result = A(1) + A.item(2) + A.count", 8},
      {u"For i = 0 To A.count - 1 : s = s + A(i) : Next : Result = s", 6},
      {u"A.set 0, 10 : A.add(4) : Result = A(0) + A(3)", 14},
      // statements
      {u"x = 5\nIf x > 3 Then\n  Result = 1\nElseIf x > 1 Then\n  Result = 2\nElse\n  Result = 3\nEnd If", 1},
      {u"x = 2\nIf x > 3 Then\n  Result = 1\nElseIf x > 1 Then\n  Result = 2\nElse\n  Result = 3\nEnd If", 2},
      {u"If 1 > 2 Then Result = 1 Else Result = 2", 2},
      {u"If 1 < 2 Then y = 1 : Result = y + 1", 2},
      {u"Select Case 3\nCase 1, 2\n  Result = 10\nCase 3\n  Result = 30\nCase Else\n  Result = 99\nEnd Select", 30},
      {u"Select Case \"z\"\nCase \"a\"\n  Result = 1\nCase Else\n  Result = 99\nEnd Select", 99},
      {u"For i = 10 To 1 Step -3\n  s = s + i\nNext\nResult = s", 22},
      {u"For i = 1 To 0\n  Result = 5\nNext\nResult = i", 1},
      {u"For i = 0.5 To 2 Step 0.5 : s = s + i : Next : Result = s", 5},
      {u"Dim b(2)\nb(0) = 1 : b(1) = 2 : b(2) = 4\nFor Each v In b\n  s = s + v\nNext\nResult = s", 7},
      {u"Do While n < 5\n  n = n + 1\nLoop\nResult = n", 5},
      {u"Do\n  n = n + 2\nLoop Until n >= 7\nResult = n", 8},
      {u"Do Until n = 3 : n = n + 1 : Loop : Result = n", 3},
      {u"While n < 4\n  n = n + 1\nWend\nResult = n", 4},
      {u"For i = 1 To 10\n  If i = 4 Then Exit For\nNext\nResult = i", 4},
      {u"Do\n  n = n + 1\n  If n = 6 Then Exit Do\nLoop\nResult = n", 6},
      {u"For i = 1 To 3\n  Do\n    Exit For\n  Loop\nNext\nResult = i", 1},
      {u"Dim m(2, 3)\nm(2, 3) = 7\nResult = UBound(m, 2) * 100 + UBound(m) * 10 + LBound(m) + m(2, 3)", 327},
      {u"Const K = 2.5, N = -2\nResult = K * N", -5},
      {u"Option Explicit\nDim x\nx = 2\nResult = x", 2},
      {u"Result = y + 1", 1},
      {u"Result = IsEmpty(y) + IsEmpty(1)", -1},
      {u"Result = 1 + _\n  2 ' a comment\nRem a remark", 3},
      {u"' only a comment\n\n:: Result = 4", 4},
      // functions
      {u"Result = Abs(-3) + Abs(2.5)", 5.5},
      {u"Result = Atn(1) * 4", M_PI},
      {u"Result = Cos(0) + Exp(0) + Sin(0) + Tan(0)", 2},
      {u"Result = Fix(-2.5) * 10 + Int(-2.5)", -23},
      {u"Result = Log(Exp(2))", 2},
      {u"Result = Round(2.5) + Round(3.5) * 10", 42},
      {u"Result = Round(1.2345, 2)", 1.23},
      {u"Result = Sgn(-5) + Sgn(0) * 10 + Sgn(3) * 100", 99},
      {u"Result = Sqr(16)", 4},
      {u"Result = CBool(5) + CBool(\"False\")", -1},
      {u"Result = CDbl(\"1.5\") + CInt(2.5) + CLng(3.5)", 7.5},
      {u"Result = CSng(0.1)", static_cast<double>(0.1f)},
      {u"Result = IsNumeric(\"12\") + IsNumeric(\"1,5\") + IsNumeric(\"a\")", -1},
      // a text in the &H / &O forms is digits of its base only
      {u"Result = IsNumeric(\"&H1f\") + IsNumeric(\"&H 1\") + IsNumeric(\"&H+1\") + IsNumeric(\"&H0x10\") + "
       u"IsNumeric(\"&O 7\") + IsNumeric(\"&O8\")", -1},
      {u"Result = \" &hFF \" * 1 + \"&O17\" * 1", 270},
  };
  for (const auto& c : cases) {
    SetUp();
    const double r = resultOf(c.text);
    EXPECT_NEAR(r, c.result, 1e-12) << qx::toUtf8(c.text);
  }
}

TEST_F(Formula, ErrorTable) {
  const struct {
    const char16_t* text;
    uint32_t number;
    uint32_t line;
    int32_t column;
    bool syntax;
  } cases[] = {
      // run-time errors: where the failing operation stands
      {u"Result = 1 / 0", 11, 1, 11, false},
      {u"x = 1\nResult = Sqr(-1)", 5, 2, 9, false},
      {u"Result = Log(0)", 5, 1, 9, false},
      {u"Dim b(2)\nResult = b(3)", 9, 2, 9, false},
      {u"Dim b(2)\nResult = b(1, 1)", 9, 2, 9, false},
      {u"Result = \"a\" * 2", 13, 1, 13, false},
      {u"Result = \"&H-0\" * 2", 13, 1, 16, false},
      {u"Result = CInt(40000)", 6, 1, 9, false},
      {u"Result = 10 ^ 400", 6, 1, 12, false},
      {u"Result = X.nosuch", 438, 1, 11, false},
      {u"Result = q.value", 424, 1, 9, false},
      {u"Result = A(7)", 5, 1, 9, false},
      {u"Result = Abs(1, 2)", 450, 1, 9, false},
      {u"For Each v In X\nNext", 451, 1, 14, false},
      {u"Option Explicit\nResult = q", 500, 2, 9, false},
      {u"Const K = 1\nK = 2", 501, 2, 0, false},
      {u"Dim b(1)\nb = 2", 10, 2, 0, false},
      // refused constructs: syntax errors where they stand
      {u"x = CreateObject(\"WScript.Shell\")", 1002, 1, 4, true},
      {u"Set x = Result", 1002, 1, 0, true},
      {u"Sub F()\nEnd Sub", 1002, 1, 0, true},
      {u"Function F()\nEnd Function", 1002, 1, 0, true},
      {u"Class C\nEnd Class", 1002, 1, 0, true},
      {u"On Error Resume Next", 1002, 1, 0, true},
      {u"Execute \"x = 1\"", 1002, 1, 0, true},
      {u"ExecuteGlobal \"x = 1\"", 1002, 1, 0, true},
      {u"Result = Eval(\"1\")", 1002, 1, 9, true},
      {u"Set o = GetObject(\"x\")", 1002, 1, 0, true},
      {u"Result = 1\nReDim b(2)", 1002, 2, 0, true},
      // malformed texts
      {u"Result = (1 + 2", 1006, 1, 15, true},
      {u"Result = 1 +", 1023, 1, 12, true},
      {u"If x Then\nResult = 1", 1014, 2, 10, true},
      {u"If x\nResult = 1\nEnd If", 1017, 1, 4, true},
      {u"For i = 1 To 2\nResult = i", 1020, 2, 10, true},
      {u"For i = 1 To 2\nNext i", 1025, 2, 5, true},
      {u"Result = \"abc", 1033, 1, 9, true},
      {u"Result = 1 # 2", 1032, 1, 11, true},
      {u"x = 1 : Exit For", 1039, 1, 8, true},
      {u"Next", 1055, 1, 0, true},
      {u"Loop", 1038, 1, 0, true},
      {u"Dim x, x", 1041, 1, 7, true},
      {u"Dim b(n)", 1026, 1, 6, true},
      {u"x = 1\nOption Explicit", 1042, 2, 0, true},
      {u"Result", 1011, 1, 6, true},
      {u"Result = Sqr 4", 1005, 1, 13, true},
      {u"Result = 1e", 1031, 1, 9, true},
      {u"Result = 1 2", 1025, 1, 11, true},
  };
  for (const auto& c : cases) {
    SetUp();
    qxf::Error err;
    const qxf::RunStatus s = run(c.text, &err);
    SCOPED_TRACE(qx::toUtf8(c.text));
    EXPECT_EQ(s, qxf::RunStatus::Failed);
    EXPECT_EQ(static_cast<uint32_t>(err.code), 0x800A0000u | c.number) << qx::toUtf8(err.description);
    EXPECT_EQ(err.line, c.line);
    EXPECT_EQ(err.column, c.column);
    EXPECT_EQ(err.source, c.syntax ? u"Formula compilation error" : u"Formula runtime error");
    EXPECT_FALSE(err.description.empty());
    // The line text is the whole line the error is on.
    std::u16string text = c.text;
    for (uint32_t l = 1; l < c.line; ++l) text = text.substr(text.find(u'\n') + 1);
    EXPECT_EQ(err.lineText, text.substr(0, text.find(u'\n')));
  }
}

// A source value that is not a number is no data: the formula fails where it reads it, instead
// of comparing it as false or turning it into a number. Infinities stay ordered numbers.
TEST_F(Formula, ANotANumberFromAnObjectFailsTheRunWhereItIsRead) {
  const char16_t* const failing[] = {
      u"If X > 7.1 Then Result = 1 Else Result = 0",
      u"Result = Sgn(X)",
      u"Result = CBool(X)",
      u"Select Case X\nCase 1\nResult = 1\nCase Else\nResult = 0\nEnd Select",
      u"If A(1) >= 1 Then Result = 1 Else Result = 0",
  };
  for (const char16_t* text : failing) {
    SetUp();
    ASSERT_EQ(x_->put_value(std::nan("")), S_OK);
    ASSERT_EQ(a_->set(1, std::nan("")), S_OK);
    SCOPED_TRACE(qx::toUtf8(text));
    qxf::Error err;
    EXPECT_EQ(run(text, &err), qxf::RunStatus::Failed);
    EXPECT_EQ(static_cast<uint32_t>(err.code), 0x800A000Du);  // type mismatch
    double v = 0;
    ASSERT_EQ(result_->get_value(&v), S_OK);
    EXPECT_TRUE(std::isinf(v));  // nothing assigned
  }
  SetUp();
  ASSERT_EQ(x_->put_value(HUGE_VAL), S_OK);
  EXPECT_EQ(resultOf(u"If X > 7.1 Then Result = 1 Else Result = 0"), 1);
}

// A syntax check of a text without bound objects answers what a run with them would.
TEST_F(Formula, SyntaxCheckWithoutObjectsAgreesWithTheRun) {
  for (const char16_t* text : {u"Result = X +", u"If X > 1 Then\nResult = 1\nEnd", u"Result = A(1"}) {
    qxf::Error alone, bound;
    EXPECT_EQ(qxf::parse(text, &alone), nullptr);
    EXPECT_EQ(run(text, &bound), qxf::RunStatus::Failed);
    EXPECT_EQ(alone.code, bound.code);
    EXPECT_EQ(alone.line, bound.line);
    EXPECT_EQ(alone.column, bound.column);
  }
}

TEST_F(Formula, ErrorTextsInRussian) {
  qxf::Error err;
  EXPECT_EQ(qxf::parse(u"Result = (1", &err, 1049), nullptr);
  EXPECT_EQ(err.description, u"Ожидается ')'");
  EXPECT_EQ(err.source, u"Ошибка компиляции формулы");
  EXPECT_EQ(qxf::errorText(qxf::vbError(11), 1049), u"Деление на ноль");
  EXPECT_EQ(qxf::errorText(qxf::vbError(11), 1033), u"Division by zero");
}

// A declaration of a bound name is refused as a compilation error at the declaration.
TEST_F(Formula, DeclaringABoundNameIsRefused) {
  qxf::Error err;
  std::shared_ptr<const qxf::Program> p = qxf::parse(u"x = 1\nDim result", &err);
  ASSERT_TRUE(p);
  qxf::Bindings b(*p);
  EXPECT_TRUE(b.bind(u"Result", result_.get()));
  EXPECT_FALSE(b.bind(u"RESULT", x_.get()));  // one object a name
  EXPECT_FALSE(qxf::checkBindings(*p, b, &err));
  EXPECT_EQ(static_cast<uint32_t>(err.code), 0x800A0411u);
  EXPECT_EQ(err.line, 2u);
  EXPECT_EQ(err.column, 4);
}

TEST_F(Formula, BoundsOfMemoryNestingAndSteps) {
  qxf::Error err;
  // An array beyond the cap of elements: out of memory where it is declared.
  EXPECT_EQ(run(u"x = 1\nDim b(100000000)", &err), qxf::RunStatus::Failed);
  EXPECT_EQ(static_cast<uint32_t>(err.code), 0x800A0007u);
  EXPECT_EQ(err.line, 2u);
  // Arrays and texts share the cap: a text doubled without end runs out of it.
  EXPECT_EQ(run(u"Dim b(8000000)\ns = \"xy\"\nDo\n  s = s & s\nLoop", &err), qxf::RunStatus::Failed);
  EXPECT_EQ(static_cast<uint32_t>(err.code), 0x800A0007u);
  EXPECT_EQ(err.line, 4u);
  // Freed texts give their room back: a loop that makes many short texts runs to its end.
  EXPECT_EQ(run(u"For i = 1 To 20000 : s = \"abcdefghijklmnopqrstuvwxyz\" & i : Next : Result = i", &err),
            qxf::RunStatus::Done);
  // 10,000 nested parentheses and 10,000 nested blocks are refused when parsed, without recursion.
  std::u16string deep = u"Result = " + std::u16string(10000, u'(') + u"1" + std::u16string(10000, u')');
  EXPECT_EQ(qxf::parse(deep, &err), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(err.code), 0x800A03E9u);
  std::u16string blocks;
  for (int i = 0; i < 10000; ++i) blocks += u"If 1 Then\n";
  EXPECT_EQ(qxf::parse(blocks, &err), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(err.code), 0x800A03E9u);
  std::u16string negations = u"Result = " + std::u16string(10000, u'-') + u"1";
  EXPECT_EQ(qxf::parse(negations, &err), nullptr);
  // The nesting allowed is enough for real formulas.
  EXPECT_NEAR(resultOf(u"Result = " + std::u16string(50, u'(') + u"2" + std::u16string(50, u')')), 2, 0);
  // A step budget stops an endless loop.
  EXPECT_EQ(run(u"Do\nLoop", &err, 1000), qxf::RunStatus::Interrupted);
}

TEST_F(Formula, AnotherThreadInterruptsAnEndlessLoop) {
  qxf::Error err;
  std::shared_ptr<const qxf::Program> p = qxf::parse(u"Do\n  n = n + 1\nLoop", &err);
  ASSERT_TRUE(p);
  qxf::Bindings b(*p);
  qxf::RunControl rc;
  std::thread stopper([&rc] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rc.interrupt = true;
  });
  EXPECT_EQ(qxf::run(*p, b, rc, &err), qxf::RunStatus::Interrupted);
  stopper.join();
}

// Names may be Cyrillic, and compare without regard to case in either alphabet.
TEST_F(Formula, CyrillicNames) {
  EXPECT_NEAR(resultOf(u"Скорость = 3\nResult = скорость * 2"), 6, 0);
}

TEST_F(Formula, NumbersKeepTheirPointUnderADecimalCommaLocale) {
  // The desktop's locale reaches the C library (the Qt application sets it): with a decimal
  // comma, the literal 1.5 was read as 1 and a number turned into text as "1,25".
  std::optional<qx::test::CommaLocale> comma(std::in_place);
  const double literal = resultOf(u"Result = 1.5 * 2");
  const double throughText = resultOf(u"s = 1.25 & \"\"\nIf s <> \"1.25\" Then s = 0\nResult = s * 2");
  comma.reset();
  EXPECT_EQ(literal, 3.0);
  EXPECT_EQ(throughText, 2.5);
}

}  // namespace
