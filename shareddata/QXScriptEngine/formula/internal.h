// The parsed form of a formula: statements and expressions with their positions, and the names
// they use as slots. Shared by the parser and the interpreter only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formula.h"

namespace qxf {

struct Pos {
  uint32_t line = 1;   // from 1
  int32_t column = 0;  // from 0
};

// VBScript's error numbers that the interpreter raises.
namespace err {
inline constexpr uint32_t kInvalidCall = 5, kOverflow = 6, kOutOfMemory = 7, kSubscript = 9, kFixedArray = 10,
                          kDivByZero = 11, kTypeMismatch = 13, kObjectRequired = 424, kNoMember = 438,
                          kWrongArgs = 450, kNotCollection = 451, kUndefined = 500, kIllegalAssign = 501;
// Compilation errors.
inline constexpr uint32_t kSynOutOfMemory = 1001, kSyntax = 1002, kExpectedLParen = 1005, kExpectedRParen = 1006,
                          kExpectedIdent = 1010, kExpectedEquals = 1011, kExpectedIf = 1012, kExpectedTo = 1013,
                          kExpectedEnd = 1014, kExpectedThen = 1017, kExpectedWend = 1018, kExpectedLoop = 1019,
                          kExpectedNext = 1020, kExpectedCase = 1021, kExpectedSelect = 1022, kExpectedExpr = 1023,
                          kExpectedStmt = 1024, kExpectedEos = 1025, kExpectedInteger = 1026,
                          kIdentTooLong = 1030, kInvalidNumber = 1031, kInvalidChar = 1032, kUnterminated = 1033,
                          kLoopWithoutDo = 1038, kInvalidExit = 1039, kNameRedefined = 1041, kFirstStatement = 1042,
                          kExpectedLiteral = 1045, kExpectedIn = 1046, kUnexpectedNext = 1055;
}  // namespace err

enum class Builtin : uint8_t {
  Abs, Atn, Cos, Exp, Fix, Int, Log, Round, Sgn, Sin, Sqr, Tan,
  CBool, CDbl, CInt, CLng, CSng, IsEmpty, IsNumeric, LBound, UBound,
};

enum class Op : uint8_t {
  // binary, loosest first
  Imp, Eqv, Xor, Or, And, Eq, Ne, Lt, Gt, Le, Ge, Concat, Add, Sub, Mod, IntDiv, Mul, Div, Pow,
  // unary
  Not, Neg, Plus,
};

enum class ExprKind : uint8_t {
  Literal,  // lit
  Name,     // slot
  Call,     // slot(args): an array element, or a bound object's default member with arguments
  Member,   // base.member(args): hasArgs tells whether parentheses were written
  Builtin,  // builtin(args)
  Unary,    // op a
  Binary,   // a op b
};

// The characters of a text value. Texts a run makes count against its budget while they live;
// texts of the formula itself (budget null) do not.
// Values of a run share their texts and arrays through a count of their own, not atomic: a run
// keeps to one thread. Texts of the formula itself are never counted (shared by every run of it).
struct Budget;
struct Heap {
  uint32_t refs = 1;
  bool immortal = false;
  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  virtual ~Heap() = default;
};
struct StrBuf final : Heap {
  std::u16string s;
  Budget* budget = nullptr;
  StrBuf(std::u16string text, Budget* b) : s(std::move(text)), budget(b) { immortal = b == nullptr; }
  ~StrBuf() override;
};

// A literal value of the text.
struct Literal {
  enum class Kind : uint8_t { Empty, Bool, Int, Long, Double, String } kind = Kind::Empty;
  int32_t i = 0;
  double d = 0;
  std::shared_ptr<const StrBuf> s;  // String
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  ExprKind kind = ExprKind::Literal;
  Pos pos;
  Op op = Op::Add;
  Builtin builtin = Builtin::Abs;
  bool hasArgs = false;
  uint32_t slot = 0;    // Name, Call: the name's slot; Member: the member's index in Program::members
  uint32_t cache = 0;   // Member: its place in a run's table of member ids
  Literal lit;
  ExprPtr a, b;         // Unary: a; Binary: a op b; Member: a is the object
  std::vector<ExprPtr> args;
};

enum class StmtKind : uint8_t { Dim, Const, Assign, Call, If, Select, For, ForEach, Do, ExitFor, ExitDo };

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

struct DimItem {
  uint32_t slot = 0;
  Pos pos;
  bool isArray = false;
  std::vector<uint32_t> upper;  // upper bounds of a fixed array; empty with isArray: a dynamic array
};

struct Branch {
  ExprPtr cond;                // If: the condition
  std::vector<ExprPtr> cases;  // Select: the values of one Case
  Block body;
};

struct Stmt {
  StmtKind kind = StmtKind::Assign;
  Pos pos;
  std::vector<DimItem> dims;                   // Dim; Const: slot and pos of each item
  std::vector<ExprPtr> values;                 // Const: the value of each item
  ExprPtr target, value;                       // Assign: target = value; Call: target; Select: value
  std::vector<Branch> branches;                // If (ElseIf ...), Select (Case ...)
  Block elseBody;                              // If, Select
  bool hasElse = false;
  uint32_t var = 0;                            // For, ForEach: the variable's slot
  ExprPtr from, to, step;                      // For; ForEach: from is the collection
  ExprPtr preCond, postCond;                   // Do
  bool preUntil = false, postUntil = false;    // Do
  Block body;                                  // For, ForEach, Do
};

struct Program {
  std::vector<std::u16string> names;    // slot -> the name as first written
  std::vector<std::u16string> folded;   // slot -> the name upper-cased, for comparisons
  std::vector<uint8_t> declared;        // slot -> 1 when Dim or Const declares it
  std::vector<uint8_t> constant;        // slot -> 1 when Const declares it
  std::vector<std::u16string> members;  // member names as written (looked up by the object)
  uint32_t memberSites = 0;             // member expressions (each caches its object's member id)
  bool optionExplicit = false;
  Block body;
  std::vector<std::u16string> lines;    // the text's lines, for error reports
};

// Error texts.
std::u16string compileSource(LANGID language);
std::u16string runtimeSource(LANGID language);

}  // namespace qxf
