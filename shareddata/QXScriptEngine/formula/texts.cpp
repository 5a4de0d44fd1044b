// Texts of the interpreter's errors in English and Russian.
#include "internal.h"

namespace qxf {
namespace {

// One row of the message table: a 16-bit error number with its text in both languages. errorText
// scans these rows and copies one of the two texts into the string it returns.
struct ErrorText {
  // Compared with the low 16 bits of an HRESULT, so a value above 0xFFFF here would never match.
  uint32_t number;
  // Neither text may be null, because errorText builds a std::u16string straight from the pointer.
  // A row that leaves out its last initializer would get a null ru.
  const char16_t* en;
  const char16_t* ru;
};

// Row order doesn't affect the result as long as the numbers are unique; with a duplicate, the
// earlier row wins. Two different codes may share a wording, as the two "Out of memory" rows do.
constexpr ErrorText kTexts[] = {
    {err::kInvalidCall, u"Invalid procedure call or argument", u"Недопустимый вызов процедуры или аргумент"},
    {err::kOverflow, u"Overflow", u"Переполнение"},
    {err::kOutOfMemory, u"Out of memory", u"Недостаточно памяти"},
    {err::kSubscript, u"Subscript out of range", u"Индекс вне допустимого диапазона"},
    {err::kFixedArray, u"This array is fixed or temporarily locked", u"Массив фиксирован или временно заблокирован"},
    {err::kDivByZero, u"Division by zero", u"Деление на ноль"},
    {err::kTypeMismatch, u"Type mismatch", u"Несоответствие типа"},
    {err::kObjectRequired, u"Object required", u"Требуется объект"},
    {err::kNoMember, u"Object doesn't support this property or method", u"Объект не поддерживает это свойство или метод"},
    {err::kWrongArgs, u"Wrong number of arguments or invalid property assignment",
     u"Неверное число аргументов или недопустимое присвоение свойству"},
    {err::kNotCollection, u"Object not a collection", u"Объект не является коллекцией"},
    {err::kUndefined, u"Variable is undefined", u"Переменная не определена"},
    {err::kIllegalAssign, u"Illegal assignment", u"Недопустимое присвоение"},
    {err::kSynOutOfMemory, u"Out of memory", u"Недостаточно памяти"},
    {err::kSyntax, u"Syntax error", u"Синтаксическая ошибка"},
    {err::kExpectedLParen, u"Expected '('", u"Ожидается '('"},
    {err::kExpectedRParen, u"Expected ')'", u"Ожидается ')'"},
    {err::kExpectedIdent, u"Expected identifier", u"Ожидается идентификатор"},
    {err::kExpectedEquals, u"Expected '='", u"Ожидается '='"},
    {err::kExpectedIf, u"Expected 'If'", u"Ожидается 'If'"},
    {err::kExpectedTo, u"Expected 'To'", u"Ожидается 'To'"},
    {err::kExpectedEnd, u"Expected 'End'", u"Ожидается 'End'"},
    {err::kExpectedThen, u"Expected 'Then'", u"Ожидается 'Then'"},
    {err::kExpectedWend, u"Expected 'Wend'", u"Ожидается 'Wend'"},
    {err::kExpectedLoop, u"Expected 'Loop'", u"Ожидается 'Loop'"},
    {err::kExpectedNext, u"Expected 'Next'", u"Ожидается 'Next'"},
    {err::kExpectedCase, u"Expected 'Case'", u"Ожидается 'Case'"},
    {err::kExpectedSelect, u"Expected 'Select'", u"Ожидается 'Select'"},
    {err::kExpectedExpr, u"Expected expression", u"Ожидается выражение"},
    {err::kExpectedStmt, u"Expected statement", u"Ожидается оператор"},
    {err::kExpectedEos, u"Expected end of statement", u"Ожидается конец оператора"},
    {err::kExpectedInteger, u"Expected integer constant", u"Ожидается целая константа"},
    {err::kIdentTooLong, u"Identifier too long", u"Слишком длинный идентификатор"},
    {err::kInvalidNumber, u"Invalid number", u"Недопустимое число"},
    {err::kInvalidChar, u"Invalid character", u"Недопустимый знак"},
    {err::kUnterminated, u"Unterminated string constant", u"Незавершенная строковая константа"},
    {err::kLoopWithoutDo, u"'Loop' without 'Do'", u"'Loop' без 'Do'"},
    {err::kInvalidExit, u"Invalid 'Exit' statement", u"Недопустимый оператор 'Exit'"},
    {err::kNameRedefined, u"Name redefined", u"Повторное определение имени"},
    {err::kFirstStatement, u"Must be first statement on the line", u"Должен быть первым оператором"},
    {err::kExpectedLiteral, u"Expected literal constant", u"Ожидается литеральная константа"},
    {err::kExpectedIn, u"Expected 'In'", u"Ожидается 'In'"},
    {err::kUnexpectedNext, u"Unexpected 'Next'", u"Непредвиденный 'Next'"},
};

}  // namespace

// Returns an empty string both for a code from another range and for a number without a row, so a
// caller can't tell these cases apart and needs its own fallback text.
std::u16string errorText(HRESULT code, LANGID language) {
  // HRESULT is signed and failure codes are negative; the unsigned copy keeps the masks and
  // comparisons below free of sign issues.
  const uint32_t c = static_cast<uint32_t>(code);
  // The upper half must match exactly. For example, 0x800A0005 passes and is looked up as 5, while
  // 0x80070005 is rejected although its low half is also 5, and so is a bare 5.
  if ((c & 0xFFFF0000u) != 0x800A0000u) return {};
  for (const ErrorText& t : kTexts)
    if (t.number == (c & 0xFFFFu)) return language == 1049 ? t.ru : t.en;
  return {};
}

// Source label for compile errors, chosen by the same rule as in errorText: 1049 gives Russian,
// every other language id gives English. Keep the three functions in step, or a label and its
// message could differ in language.
std::u16string compileSource(LANGID language) {
  return language == 1049 ? u"Ошибка компиляции формулы" : u"Formula compilation error";
}
std::u16string runtimeSource(LANGID language) {
  return language == 1049 ? u"Ошибка выполнения формулы" : u"Formula runtime error";
}

}  // namespace qxf
