// Parses arbitrary texts as formulas and runs what parses with a small step budget and no bound
// objects: the parser reports, never crashes or recurses without bound, and a run ends.
#include <cstdint>
#include <string>
#include <vector>

#include "formula.h"
#include "qx/fuzzseeds.h"
#include "qx/text.h"

namespace {

// Formulas of every statement form, as UTF-8 (the first byte 0 selects UTF-8, 1 UTF-16LE).
std::vector<qx::fuzz::Seed> seeds() {
  const char* texts[] = {
      "Result = (X + 2) * 3 ^ -1 Mod 2 \\ 1 & \"a\"",
      "Dim a(3), m(2, 2)\nFor i = 0 To UBound(a) Step 1\n  a(i) = Sqr(i) + Abs(-i)\nNext\nResult = a(3)",
      "If x > 1 Then\n  y = 1\nElseIf x < 0 Then\n  y = 2\nElse\n  y = 3\nEnd If\nIf y Then z = 1 Else z = 2",
      "Select Case n\nCase 1, 2\n  r = 1\nCase Else\n  r = 0\nEnd Select",
      "Do While i < 10\n  i = i + 1\n  If i = 5 Then Exit Do\nLoop\nWhile j < 3 : j = j + 1 : Wend",
      "Option Explicit\nConst K = -2.5\nDim s\nFor Each v In Array\nNext",
      "Result = CBool(\"True\") Eqv Not IsEmpty(q) Imp CInt(&HFF) Xor CLng(1.5)",
      "Result = 1 + _\n  2 ' comment\nRem remark\nResult = Round(Log(Exp(1)), 2)",
  };
  std::vector<qx::fuzz::Seed> out;
  int n = 0;
  for (const char* t : texts) {
    qx::fuzz::Bytes b{0};
    for (const char* c = t; *c; ++c) b.push_back(static_cast<uint8_t>(*c));
    out.push_back({"formula-" + std::to_string(++n) + ".txt", b});
  }
  qx::fuzz::Bytes wide{1};
  for (char16_t c : std::u16string(u"Скорость = 3\nResult = скорость * 2")) {
    wide.push_back(static_cast<uint8_t>(c));
    wide.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back({"formula-cyrillic.txt", wide});
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::u16string text;
  if (data[0] & 1) {
    for (size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  } else {
    text = qx::toUtf16(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  }
  qxf::Error err;
  std::shared_ptr<const qxf::Program> p = qxf::parse(text, &err);
  if (!p) return 0;
  qxf::Bindings b(*p);
  qxf::RunControl rc;
  rc.maxSteps = 5000;
  qxf::run(*p, b, rc, &err);
  return 0;
}
