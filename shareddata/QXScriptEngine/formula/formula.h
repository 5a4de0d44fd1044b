// qxformula: the interpreter of monitoring formulas. A formula is a text in the part of VBScript
// that formulas use (docs/formula-language.md); it reaches nothing but the automation objects it
// is given by name and its built-in functions: no object creation, files, processes, network,
// environment or clock. Every run is bounded in time (an interrupt flag tested at each statement
// and loop step), in memory (arrays and strings share one cap of elements) and in nesting (capped
// when the text is parsed).
//
//   qxf::Error err;
//   std::shared_ptr<const qxf::Program> p = qxf::parse(text, &err);      // null: a syntax error
//   qxf::Bindings b(*p);                                                  // names -> objects
//   b.bind(u"Result", resultDispatch);
//   qxf::RunControl rc;                                                   // another thread may interrupt
//   qxf::RunStatus s = qxf::run(*p, b, rc, &err);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qx/dispatch.h"

namespace qxf {

// A failure of a formula: a syntax error found by parse, or a run-time error of run. Codes are
// VBScript's error numbers in the 0x800A facility (0x800A03EA "Syntax error", 0x800A000B
// "Division by zero" ...), or the HRESULT a bound object's member answered.
struct Error {
  HRESULT code = S_OK;
  std::u16string source;       // "Formula compilation error" / "Formula runtime error" (in the language)
  std::u16string description;  // the error's text in the language
  std::u16string lineText;     // the whole line of the text the error is in
  uint32_t line = 0;           // from 1
  int32_t column = 0;          // from 0, in UTF-16 units
};

// VBScript's error number n as an HRESULT (0x800A0000 | n).
constexpr HRESULT vbError(uint32_t n) { return static_cast<HRESULT>(0x800A0000u | n); }

// Largest count of array elements and string characters that one run may hold at once.
inline constexpr uint64_t kMaxElements = 16u * 1024u * 1024u;
// Deepest nesting of expressions, and of blocks, that a text may have.
inline constexpr uint32_t kMaxExpressionDepth = 200;
inline constexpr uint32_t kMaxBlockDepth = 100;

struct Program;

// Parses a text. On a syntax error answers null and fills *err (error texts in `language`,
// 1049 Russian, anything else English).
std::shared_ptr<const Program> parse(std::u16string_view text, Error* err, LANGID language = 1033);

// The names a program uses (variables and bound objects), as written first, each once without
// regard to case.
std::vector<std::u16string> namesOf(const Program& program);

// Objects bound to a program's names. Names compare without regard to case.
class Bindings {
 public:
  explicit Bindings(const Program& program);
  // Binds an object (kept without a reference: it must outlive the runs). Names the program does
  // not use are ignored. False when another object is already bound to the name.
  bool bind(std::u16string_view name, IDispatch* object);
  void clear();
  IDispatch* at(size_t slot) const { return objects_[slot]; }
  size_t size() const { return objects_.size(); }

 private:
  const Program* program_;
  std::vector<IDispatch*> objects_;  // by the program's name slots
};

// Checks the bindings against the program before a run: a name the formula declares (Dim,
// Const) may not be a bound object's. False fills *err as a compilation error at the declaration.
bool checkBindings(const Program& program, const Bindings& bindings, Error* err, LANGID language = 1033);

// Shared between the running thread and the threads that may stop it.
struct RunControl {
  std::atomic<bool> interrupt{false};
  // Statements and loop steps a run may take; 0: no bound (the interrupt flag bounds the run).
  uint64_t maxSteps = 0;
  LANGID language = 1033;  // of the error texts
};

enum class RunStatus { Done, Failed, Interrupted };

// Runs a program over its bindings on the calling thread. Failed fills *err.
RunStatus run(const Program& program, const Bindings& bindings, RunControl& control, Error* err);

// The text of a VBScript error number (run-time or compilation) in the language; empty when the
// number is not one of the interpreter's.
std::u16string errorText(HRESULT code, LANGID language);

}  // namespace qxf
