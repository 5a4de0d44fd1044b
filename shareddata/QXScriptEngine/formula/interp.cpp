// The formula interpreter: walks the parsed statements on the calling thread. Values are
// VBScript's subtypes that formulas meet (Empty, Boolean, Integer, Long, Double, String and fixed
// arrays); bound objects are reached only through IDispatch. Every statement and loop step tests
// the interrupt flag; arrays and texts of a run count against one budget of elements.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

#include "internal.h"
#include "qx/cnumber.h"
#include "qx/text.h"

namespace qxf {

// Elements (array elements and text characters) a run holds at once.
struct Budget {
  // Stays at or below kMaxElements, because take refuses before it adds; give must be called with
  // the same counts that take was given.
  uint64_t used = 0;
  bool take(uint64_t n) {
    // Comparing against what is left, rather than testing used + n, cannot wrap around: used never
    // exceeds the cap, so the subtraction stays non-negative even for a huge n.
    if (n > kMaxElements - used) return false;
    used += n;
    return true;
  }
  void give(uint64_t n) { used -= n; }
};

// Returns the characters that makeText charged. The length is read at the end of life, so s must
// not change length after construction or the budget would drift.
StrBuf::~StrBuf() {
  if (budget) budget->give(s.size());
}

namespace {

enum class VT : uint8_t { Empty, Bool, Int, Long, Dbl, Str, Arr };

struct ArrBuf;

// A value; texts and arrays are shared until changed (an array is copied when assigned).
struct Value {
  // Tells which other field is meaningful: i for Bool, Int and Long, d for Dbl, h for Str and Arr.
  // Empty uses none of them.
  VT t = VT::Empty;
  int32_t i = 0;  // Bool (-1, 0), Int, Long
  double d = 0;   // Dbl
  Heap* h = nullptr;  // Str: a StrBuf; Arr: an ArrBuf

  Value() = default;
  Value(const Value& o) : t(o.t), i(o.i), d(o.d), h(o.h) { hold(); }
  // The source keeps its type tag but loses its pointer, so a moved-from text or array may be
  // destroyed or assigned to, but not read.
  Value(Value&& o) noexcept : t(o.t), i(o.i), d(o.d), h(o.h) { o.h = nullptr; }
  Value& operator=(const Value& o) {
    if (this != &o) {
      // The new content is held before the old is dropped, so assigning a value that lives inside
      // the array being replaced still works.
      Value copy(o);
      swap(copy);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    Value moved(std::move(o));
    swap(moved);
    return *this;
  }
  ~Value() { drop(); }
  void swap(Value& o) noexcept {
    std::swap(t, o.t);
    std::swap(i, o.i);
    std::swap(d, o.d);
    std::swap(h, o.h);
  }
  const StrBuf* str() const { return static_cast<const StrBuf*>(h); }
  ArrBuf* arr() const;

 private:
  // Immortal texts are skipped entirely. Their count is not atomic, and the same Program may serve
  // runs on several threads, so no run may write to it.
  void hold() const {
    if (h && !h->immortal) ++h->refs;
  }
  void drop() {
    if (h) release();
  }
  void release();
};

// The element storage of an array, flat, with the last dimension running fastest. For a sized
// array v.size() is the product of the extents, which element relies on when it computes an index.
struct ArrBuf final : Heap {
  std::vector<uint32_t> extent;  // elements of each dimension; empty: a dynamic array not sized yet
  std::vector<Value> v;
  Budget* budget;
  explicit ArrBuf(Budget* b) : budget(b) {}
  // Gives back what is in v at this moment. Code that fills v must therefore have charged the
  // budget for exactly that many elements, and code that fails halfway must settle the difference
  // itself.
  ~ArrBuf() override { budget->give(v.size()); }
};

ArrBuf* Value::arr() const { return static_cast<ArrBuf*>(h); }

// Requires a non-null h, which drop checks. Deleting an array destroys its elements in turn, which
// releases the texts and arrays they hold.
void Value::release() {
  if (!h->immortal && --h->refs == 0) delete h;
  h = nullptr;
}

// A run-time error: VBScript's error number (or an object's HRESULT) and where.
struct RtError {
  // Either vbError of one of the numbers in err::, or an HRESULT passed on from an object; run
  // copies it to the caller's Error unchanged.
  HRESULT code;
  Pos pos;
  std::u16string description;  // empty: the number's own text
};
// Thrown by tick to unwind the whole run. It is a type apart from RtError so that run can answer
// Interrupted without filling the error.
struct Interrupted {};

[[noreturn]] void fail(uint32_t number, Pos at) { throw RtError{vbError(number), at, {}}; }

Value boolValue(bool b) {
  Value v;
  v.t = VT::Bool;
  // True is -1, all bits set, so that the bitwise operators in logical agree with the Boolean
  // ones: True And 3 gives 3.
  v.i = b ? -1 : 0;
  return v;
}
// Picks the narrowest subtype by the size of the result. Integer 32767 + 1 becomes Long 32768, and
// a result of 2147483648 becomes a Double instead of failing with Overflow.
Value intValue(int64_t x) {  // Integer when it fits 16 bits, else Long, else Double
  Value v;
  if (x >= -32768 && x <= 32767) {
    v.t = VT::Int;
    v.i = static_cast<int32_t>(x);
  } else if (x >= INT32_MIN && x <= INT32_MAX) {
    v.t = VT::Long;
    v.i = static_cast<int32_t>(x);
  } else {
    v.t = VT::Dbl;
    v.d = static_cast<double>(x);
  }
  return v;
}
// Used once an operand is a Long, so the type does not shrink back: 40000 - 39999 is a Long 1, not
// an Integer 1.
Value longValue(int64_t x) {  // Long when it fits 32 bits, else Double
  Value v = intValue(x);
  if (v.t == VT::Int) v.t = VT::Long;
  return v;
}
// The gate for computed Doubles: an infinite or NaN result becomes a run-time Overflow at the
// operator or function that made it. Use dblAny where such a value may pass through.
Value dblValue(double d, Pos at) {
  if (!std::isfinite(d)) fail(err::kOverflow, at);
  Value v;
  v.t = VT::Dbl;
  v.d = d;
  return v;
}
Value dblAny(double d) {  // a Double as it came (infinities and NaN pass)
  Value v;
  v.t = VT::Dbl;
  v.d = d;
  return v;
}

// A text read as a number, in the C locale: blanks around, a sign, digits with one ".", an
// exponent, or &H / &O forms.
bool parseNumber(std::u16string_view s, double* out) {
  // After this, b and e bound the text without its outer spaces and tabs. A text of nothing but
  // blanks is not a number, so the caller decides what it means. The output is meaningful only
  // when the answer is true.
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
  if (b == e) return false;
  std::string a;
  for (size_t k = b; k < e; ++k) {
    if (s[k] > 0x7F) return false;
    a.push_back(static_cast<char>(s[k]));
  }
  // The longer-than-two test sends a bare &H to the decimal scan, which finds no digits and
  // refuses it. Values up to 0xFFFF are read as signed 16 bits and larger ones as signed 32 bits:
  // &HFFFF is -1, &H10000 is 65536, &HFFFFFFFF is -1.
  if (a.size() > 2 && a[0] == '&' && (a[1] == 'h' || a[1] == 'H' || a[1] == 'o' || a[1] == 'O')) {
    // Digits of the base only (strtoull would also take blanks, a sign and a "0x" before them).
    const unsigned base = (a[1] | 0x20) == 'h' ? 16 : 8;
    uint64_t v = 0;
    for (size_t k = 2; k < a.size(); ++k) {
      const char c = a[k];
      // A character that is no digit yields base itself, so the one comparison below refuses both
      // it and digits too large for the base, such as 8 in an octal number.
      const unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : base;
      if (d >= base) return false;
      v = v * base + d;
      // Tested after every digit, so v is at most 0xFFFFFFFF before the next multiplication and
      // cannot overflow 64 bits however long the text is.
      if (v > 0xFFFFFFFFull) return false;
    }
    *out = v <= 0xFFFF ? static_cast<int16_t>(v) : static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  // Only the plain decimal form (strtod alone would take "inf", "nan" and hexadecimal floats).
  size_t k = 0;
  if (a[k] == '+' || a[k] == '-') ++k;
  // Counts digits on both sides of the point together, so "5." and ".5" are numbers while "." and
  // "-" are not.
  size_t digits = 0;
  while (k < a.size() && a[k] >= '0' && a[k] <= '9') ++k, ++digits;
  if (k < a.size() && a[k] == '.') {
    ++k;
    while (k < a.size() && a[k] >= '0' && a[k] <= '9') ++k, ++digits;
  }
  if (digits == 0) return false;
  if (k < a.size() && (a[k] == 'e' || a[k] == 'E')) {
    ++k;
    if (k < a.size() && (a[k] == '+' || a[k] == '-')) ++k;
    size_t ed = 0;
    while (k < a.size() && a[k] >= '0' && a[k] <= '9') ++k, ++ed;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
    if (ed == 0) return false;
  }
  // Anything left over, such as the x in "12x", makes the whole text not a number; there is no
  // reading of a numeric prefix.
  if (k != a.size()) return false;
  *out = qx::strtodC(a.c_str(), nullptr);
  // A well-formed text that is too large for a Double, such as "1e400", is refused here as not a
  // number rather than reported as Overflow.
  return std::isfinite(*out);
}

// A Double as VBScript writes it: up to 15 significant digits, "E+20" / "E-05" for exponents.
std::u16string formatDouble(double d) {
  // Handled before the formatting, since printf would spell these values its own way.
  if (std::isnan(d)) return u"NaN";
  if (std::isinf(d)) return d > 0 ? u"Infinity" : u"-Infinity";
  char buf[40];
  // With 15 digits the noise of binary fractions disappears: 0.1 + 0.2 is written 0.3. The G form
  // turns to an exponent from 1E+15 upwards and below 0.0001, so 0.00001 is written 1E-05.
  qx::snprintfC(buf, sizeof buf, "%.15G", d);
  std::string s = buf;
  const size_t e = s.find('E');
  std::string mant = e == std::string::npos ? s : s.substr(0, e);
  std::string exp = e == std::string::npos ? std::string() : s.substr(e);
  if (mant.find('.') != std::string::npos) {
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
  }
  return qx::toUtf16(mant + exp);
}

// Rounds half to even, as VBScript's conversions do.
double roundHalfEven(double x) {
  // 2.5 gives 2 and 3.5 gives 4. The result depends on the calling thread's floating-point
  // rounding mode, which nothing here sets.
  const double r = std::nearbyint(x);  // the default rounding mode is to nearest, ties to even
  return r;
}

// The state of one run: variables, cached member ids, budget and step count. Statements go through
// exec, expressions through eval, and both reach bound objects through invoke. Errors and
// interruption leave as exceptions, so destructors do the cleaning up.
class Runner {
 public:
  // The bindings must have been built from this same program, because objects are matched to names
  // by slot index alone. Objects are copied into the slots here, so later changes to the bindings
  // do not affect the run.
  Runner(const Program& p, const Bindings& b, RunControl& rc) : p_(p), rc_(rc) {
    slots_.resize(p.names.size());
    for (size_t k = 0; k < slots_.size(); ++k) slots_[k].obj = b.at(k);
    members_.assign(p.memberSites, {nullptr, DISPID_UNKNOWN});
  }

  void runAll() { exec(p_.body); }

 private:
  // How a block ended. An Exit travels up through the enclosing blocks until a loop of its own
  // kind takes it; a loop of the other kind ends too and passes it on.
  enum class Flow { Normal, ExitFor, ExitDo };

  // With obj set, reading or assigning the name goes to the object's default member and v plays no
  // part. Otherwise v is the variable, Empty until something is assigned.
  struct Slot {
    Value v;
    IDispatch* obj = nullptr;
  };

  void tick() {
    // Relaxed order is enough because the flag carries no other data with it. The run only reads
    // the flag, so the caller must clear it before using the control again.
    if (rc_.interrupt.load(std::memory_order_relaxed)) throw Interrupted{};
    // With maxSteps 10, the eleventh tick stops the run, and the caller sees Interrupted just as
    // for the flag.
    if (rc_.maxSteps && ++steps_ > rc_.maxSteps) throw Interrupted{};
  }

  // ---- values ----

  Value makeText(std::u16string s, Pos at) {
    // Charged before the buffer exists; from then on the StrBuf destructor gives the same number
    // back. The joined text and its operands count together while they are all alive.
    if (!budget_.take(s.size())) fail(err::kOutOfMemory, at);
    Value v;
    v.t = VT::Str;
    v.h = new StrBuf(std::move(s), &budget_);
    return v;
  }
  // Makes an array with storage of its own, so that changing one variable's array leaves the
  // other's alone. Texts inside stay shared, which is fine because a text is not modified in
  // place; a nested array stays shared too, since an element is reachable by index only from a
  // named variable.
  Value copyArray(const Value& src, Pos at) {
    const ArrBuf* from = src.arr();
    if (!from) return src;
    if (!budget_.take(from->v.size())) fail(err::kOutOfMemory, at);
    Value v;
    v.t = VT::Arr;
    ArrBuf* a = new ArrBuf(&budget_);
    v.h = a;  // owns it from here; its budget counts its elements once they are in
    a->extent = from->extent;
    try {
      a->v = from->v;
    } catch (...) {
      // The copy did not finish, so the full charge is returned by hand. Emptying v first makes
      // the ArrBuf destructor give back zero instead of returning the elements twice.
      a->v.clear();
      budget_.give(from->v.size());
      throw;
    }
    return v;
  }
  static bool numericType(VT t) { return t == VT::Empty || t == VT::Bool || t == VT::Int || t == VT::Long || t == VT::Dbl; }

  double toDouble(const Value& v, Pos at) {
    switch (v.t) {
      case VT::Empty: return 0;
      case VT::Bool:
      case VT::Int:
      case VT::Long: return v.i;
      case VT::Dbl: return v.d;
      case VT::Str: {
        double d;
        if (parseNumber(v.str()->s, &d)) return d;
        fail(err::kTypeMismatch, at);
      }
      case VT::Arr: break;
    }
    fail(err::kTypeMismatch, at);
  }
  // A value as a Long, rounded half to even; beyond 32 bits: Overflow.
  int32_t toLong(const Value& v, Pos at) {
    if (v.t == VT::Bool || v.t == VT::Int || v.t == VT::Long) return v.i;
    const double d = roundHalfEven(toDouble(v, at));
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) fail(err::kOverflow, at);
    return static_cast<int32_t>(d);
  }
  bool toBool(const Value& v, Pos at) {
    switch (v.t) {
      case VT::Empty: return false;
      case VT::Bool:
      case VT::Int:
      case VT::Long: return v.i != 0;
      case VT::Dbl: return v.d != 0;
      case VT::Str: {
        // The words are tried first and in any case, then the number form. A text that is neither,
        // the empty text included, is a type mismatch rather than False.
        if (qx::equalNoCase(v.str()->s, u"True")) return true;
        if (qx::equalNoCase(v.str()->s, u"False")) return false;
        double d;
        if (parseNumber(v.str()->s, &d)) return d != 0;
        break;
      }
      case VT::Arr: break;
    }
    fail(err::kTypeMismatch, at);
  }
  std::u16string toText(const Value& v, Pos at) {
    switch (v.t) {
      case VT::Empty: return {};
      // These words do not depend on the run's language, so toBool can read them back.
      case VT::Bool: return v.i ? u"True" : u"False";
      case VT::Int:
      case VT::Long: return qx::toUtf16(std::to_string(v.i));
      case VT::Dbl: return formatDouble(v.d);
      case VT::Str: return v.str()->s;
      case VT::Arr: break;
    }
    fail(err::kTypeMismatch, at);
  }
  // A number for arithmetic: Empty is Integer 0, Boolean an Integer, a text a Double.
  Value numeric(const Value& v, Pos at) {
    switch (v.t) {
      case VT::Empty: return intValue(0);
      case VT::Bool: return intValue(v.i);
      case VT::Int:
      case VT::Long:
      case VT::Dbl: return v;
      // A text becomes a Double even when it looks whole, so "2" * 3 is the Double 6.
      case VT::Str: return dblValue(toDouble(v, at), at);
      case VT::Arr: break;
    }
    fail(err::kTypeMismatch, at);
  }
  static bool isIntegral(const Value& v) { return v.t == VT::Int || v.t == VT::Long; }

  static bool isNumber(const Value& v) { return v.t == VT::Int || v.t == VT::Long || v.t == VT::Dbl; }

  Value arithmetic(Op op, const Value& x, const Value& y, Pos at) {
    // The common case skips the conversions in numeric, which would only copy the operands.
    if (isNumber(x) && isNumber(y)) return arithmeticOfNumbers(op, x, y, at);
    // Plus joins only when both sides are texts: "1" + "2" is "12", but "1" + 2 is the Double 3,
    // and "a" + 2 is a type mismatch.
    if (op == Op::Add && x.t == VT::Str && y.t == VT::Str) return makeText(x.str()->s + y.str()->s, at);
    return arithmeticOfNumbers(op, numeric(x, at), numeric(y, at), at);
  }
  Value arithmeticOfNumbers(Op op, const Value& a, const Value& b, Pos at) {
    switch (op) {
      case Op::Add:
      case Op::Sub:
      case Op::Mul:
        if (isIntegral(a) && isIntegral(b)) {
          // Worked in 64 bits, where even the product of two 32-bit numbers fits. The result type
          // is chosen afterwards: Integer 200 * 200 gives Long 40000.
          const int64_t r = op == Op::Add ? int64_t(a.i) + b.i : op == Op::Sub ? int64_t(a.i) - b.i : int64_t(a.i) * b.i;
          return a.t == VT::Int && b.t == VT::Int ? intValue(r) : longValue(r);
        } else {
          const double p = a.t == VT::Dbl ? a.d : a.i, q = b.t == VT::Dbl ? b.d : b.i;
          return dblValue(op == Op::Add ? p + q : op == Op::Sub ? p - q : p * q, at);
        }
      // The quotient is a Double even for whole operands: 6 / 2 is the Double 3. Zero is tested
      // beforehand so that it is reported as division by zero and not as Overflow.
      case Op::Div: {
        const double p = a.t == VT::Dbl ? a.d : a.i, q = b.t == VT::Dbl ? b.d : b.i;
        if (q == 0) fail(err::kDivByZero, at);
        return dblValue(p / q, at);
      }
      case Op::IntDiv:
      case Op::Mod: {
        const int32_t p = toLong(a, at), q = toLong(b, at);
        if (q == 0) fail(err::kDivByZero, at);
        const int64_t r = op == Op::IntDiv ? int64_t(p) / q : int64_t(p) % q;
        return a.t == VT::Int && b.t == VT::Int ? intValue(r) : longValue(r);
      }
      case Op::Pow: {
        const double p = a.t == VT::Dbl ? a.d : a.i, q = b.t == VT::Dbl ? b.d : b.i;
        // A negative base takes whole exponents only, and zero takes no negative exponent. Without
        // this test pow would give NaN or infinity, and dblValue would report Overflow instead.
        if ((p < 0 && q != std::floor(q)) || (p == 0 && q < 0)) fail(err::kInvalidCall, at);
        return dblValue(std::pow(p, q), at);
      }
      default: break;
    }
    fail(err::kTypeMismatch, at);
  }

  // -1, 0, 1 (or 2 when either side is NaN: unordered).
  int compare(const Value& x, const Value& y, Pos at) {
    // Callers must test for exact results: 2 means unordered, so "not -1" does not mean greater or
    // equal.
    if (x.t == VT::Arr || y.t == VT::Arr) fail(err::kTypeMismatch, at);
    const bool xs = x.t == VT::Str, ys = y.t == VT::Str;
    if (xs || ys) {
      if (xs && ys) {
        // Two texts compare by UTF-16 units, so case matters and digits are not read as numbers:
        // "10" is less than "9".
        const int c = x.str()->s.compare(y.str()->s);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
      }
      // From here one side is a text and the other is not. c is worked out as the text against the
      // other side and negated at the end if the text stood on the right.
      const Value& str = xs ? x : y;
      const Value& other = xs ? y : x;
      int c;
      if (other.t == VT::Empty) {
        c = str.str()->s.empty() ? 0 : 1;  // the text against ""
      } else {
        double n;
        // A text that reads as a number compares as one: "10" is greater than 9.
        if (parseNumber(str.str()->s, &n)) {
          const double o = toDouble(other, at);
          // Returned directly, since the unordered mark must not pass through the negation below.
          if (std::isnan(n) || std::isnan(o)) return 2;
          c = n < o ? -1 : n > o ? 1 : 0;
        } else {
          c = 1;  // a number is less than a text
        }
      }
      return xs ? c : -c;
    }
    const double p = toDouble(x, at), q = toDouble(y, at);
    if (std::isnan(p) || std::isnan(q)) return 2;
    return p < q ? -1 : p > q ? 1 : 0;
  }

  // Two Booleans give a Boolean; any other pair is combined bit by bit as 32-bit numbers, so 5 And
  // 3 is 1. Both operands are already evaluated when this is called, so the left side does not
  // spare the right.
  Value logical(Op op, const Value& x, const Value& y, Pos at) {
    if (x.t == VT::Bool && y.t == VT::Bool) {
      const bool p = x.i != 0, q = y.i != 0;
      switch (op) {
        case Op::And: return boolValue(p && q);
        case Op::Or: return boolValue(p || q);
        case Op::Xor: return boolValue(p != q);
        case Op::Eqv: return boolValue(p == q);
        default: return boolValue(!p || q);  // Imp
      }
    }
    // A text that is not a number must be "True" or "False" and becomes -1 or 0; anything else
    // fails inside toBool.
    const int32_t p = x.t == VT::Str && !numericText(x) ? boolText(x, at) : toLong(x, at);
    const int32_t q = y.t == VT::Str && !numericText(y) ? boolText(y, at) : toLong(y, at);
    int32_t r;
    switch (op) {
      case Op::And: r = p & q; break;
      case Op::Or: r = p | q; break;
      case Op::Xor: r = p ^ q; break;
      case Op::Eqv: r = ~(p ^ q); break;
      default: r = ~p | q; break;
    }
    // The result is an Integer only when neither side was wider than 16 bits. Sign-extended 16-bit
    // operands give a result that still fits, so the narrowing cast loses nothing. A text counts
    // as wide, and its result is a Long.
    const bool small = (x.t == VT::Int || x.t == VT::Bool || x.t == VT::Empty) &&
                       (y.t == VT::Int || y.t == VT::Bool || y.t == VT::Empty);
    return small ? intValue(static_cast<int16_t>(r)) : longValue(r);
  }
  static bool numericText(const Value& v) {
    double d;
    return parseNumber(v.str()->s, &d);
  }
  int32_t boolText(const Value& v, Pos at) { return toBool(v, at) ? -1 : 0; }

  // ---- expressions ----

  Value literal(const Literal& l) {
    Value v;
    switch (l.kind) {
      case Literal::Kind::Empty: break;
      case Literal::Kind::Bool: v.t = VT::Bool; v.i = l.i; break;
      case Literal::Kind::Int: v.t = VT::Int; v.i = l.i; break;
      case Literal::Kind::Long: v.t = VT::Long; v.i = l.i; break;
      case Literal::Kind::Double: v.t = VT::Dbl; v.d = l.d; break;
      // The pointer is stored without taking a reference, which works only because the formula's
      // own texts are immortal: copying or dropping the Value leaves their count alone. The
      // const_cast is there for the field's type, not for writing.
      case Literal::Kind::String: v.t = VT::Str; v.h = const_cast<StrBuf*>(l.s.get()); break;
    }
    return v;
  }

  void requireDeclared(uint32_t slot, Pos at) {
    // Without Option Explicit an unknown name is simply an Empty variable. A bound object's name
    // needs no declaration.
    if (p_.optionExplicit && !p_.declared[slot] && !slots_[slot].obj) fail(err::kUndefined, at);
  }

  // Computes an expression from its parts, left to right. It does not assign variables itself,
  // which is why element may hold a reference to an array while its indexes are evaluated.
  Value eval(const Expr& e) {
    switch (e.kind) {
      case ExprKind::Literal: return literal(e.lit);
      case ExprKind::Name: {
        Slot& s = slots_[e.slot];
        if (s.obj) return invoke(s.obj, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, e.args, nullptr, e.pos);
        requireDeclared(e.slot, e.pos);
        // An array comes back sharing the variable's storage. That is enough for reading; whatever
        // stores the value must go through copyArray.
        return s.v;
      }
      case ExprKind::Call: {
        Slot& s = slots_[e.slot];
        if (s.obj) return invoke(s.obj, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, e.args, nullptr, e.pos);
        requireDeclared(e.slot, e.pos);
        if (s.v.t != VT::Arr) fail(err::kTypeMismatch, e.pos);
        return *element(s.v, e.args, e.pos);
      }
      case ExprKind::Member: {
        IDispatch* o = objectOf(*e.a);
        return invoke(o, memberId(o, e), DISPATCH_METHOD | DISPATCH_PROPERTYGET, e.args, nullptr, e.pos);
      }
      case ExprKind::Builtin: return builtin(e);
      case ExprKind::Unary: {
        const Value v = eval(*e.a);
        if (e.op == Op::Not) {
          if (v.t == VT::Bool) return boolValue(v.i == 0);
          if (v.t == VT::Str && !numericText(v)) return boolValue(!toBool(v, e.pos));
          // Inverts the bits of numbers: Not 5 is -6, and Not of Empty is the Integer -1. Only
          // Booleans and the words True and False are negated logically.
          const int32_t r = ~toLong(v, e.pos);
          return v.t == VT::Int || v.t == VT::Empty ? intValue(static_cast<int16_t>(r)) : longValue(r);
        }
        if (e.op == Op::Plus) {
          if (v.t == VT::Arr) fail(err::kTypeMismatch, e.pos);
          // A unary plus converts nothing: a text stays a text, so +"1" + "2" still joins.
          return v;
        }
        const Value n = numeric(v, e.pos);
        if (n.t == VT::Dbl) return dblValue(-n.d, e.pos);
        // Negating in 64 bits lets the smallest values widen: an Integer -32768 gives Long 32768,
        // a Long -2147483648 gives a Double.
        return n.t == VT::Int ? intValue(-int64_t(n.i)) : longValue(-int64_t(n.i));
      }
      case ExprKind::Binary: {
        const Value x = eval(*e.a);
        const Value y = eval(*e.b);
        switch (e.op) {
          case Op::Eq: return boolValue(compare(x, y, e.pos) == 0);
          case Op::Ne: return boolValue(compare(x, y, e.pos) != 0);
          case Op::Lt: return boolValue(compare(x, y, e.pos) == -1);
          case Op::Gt: return boolValue(compare(x, y, e.pos) == 1);
          case Op::Le: {
            // Spelled out as two accepted values so that unordered operands give False here; with
            // compare answering 2, only the not-equal operator is True.
            const int c = compare(x, y, e.pos);
            return boolValue(c == -1 || c == 0);
          }
          case Op::Ge: {
            const int c = compare(x, y, e.pos);
            return boolValue(c == 1 || c == 0);
          }
          case Op::Concat: return makeText(toText(x, e.pos) + toText(y, e.pos), e.pos);
          case Op::And:
          case Op::Or:
          case Op::Xor:
          case Op::Eqv:
          case Op::Imp: return logical(e.op, x, y, e.pos);
          default: return arithmetic(e.op, x, y, e.pos);
        }
      }
    }
    fail(err::kTypeMismatch, e.pos);
  }

  // The element of an array that the indexes name.
  Value* element(Value& arr, const std::vector<ExprPtr>& args, Pos at) {
    ArrBuf& a = *arr.arr();
    // An array declared without bounds has no extents, so any index into it is out of range.
    if (a.extent.empty() || args.size() != a.extent.size()) fail(err::kSubscript, at);
    size_t index = 0;
    for (size_t k = 0; k < args.size(); ++k) {
      const int32_t i = toLong(eval(*args[k]), args[k]->pos);
      if (i < 0 || static_cast<uint32_t>(i) >= a.extent[k]) fail(err::kSubscript, at);
      // For bounds (2, 3) the extents are 3 and 4, and the element (1, 2) is at 1 * 4 + 2 = 6.
      // With every index checked against its extent, the result stays inside v.
      index = index * a.extent[k] + static_cast<uint32_t>(i);
    }
    return &a.v[index];
  }

  // Objects are not values here, so the left side of a dot must be a bound name itself. A variable
  // or the result of another member is refused as "object required".
  IDispatch* objectOf(const Expr& e) {
    if (e.kind == ExprKind::Name && slots_[e.slot].obj) return slots_[e.slot].obj;
    if (e.kind == ExprKind::Name) requireDeclared(e.slot, e.pos);
    fail(err::kObjectRequired, e.pos);
  }

  // Asks the object for the id the first time a member expression runs and reuses it afterwards,
  // so a loop does not look the name up on each pass. Failures are not cached.
  DISPID memberId(IDispatch* o, const Expr& m) {
    auto& c = members_[m.cache];
    // The stored object is compared because an id means something only to the object that gave it.
    if (c.first == o) return c.second;
    LPOLESTR names[] = {const_cast<LPOLESTR>(p_.members[m.slot].c_str())};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(o->GetIDsOfNames(IID_NULL, names, 1, rc_.language, &id))) fail(err::kNoMember, m.pos);
    c = {o, id};
    return id;
  }

  // ---- automation ----

  void toVariant(const Value& v, VARIANT* out, Pos at) {
    // Set first, so that a failure below leaves nothing in the VARIANT to be freed.
    out->vt = VT_EMPTY;
    switch (v.t) {
      case VT::Empty: break;
      case VT::Bool: out->vt = VT_BOOL; out->boolVal = v.i ? VARIANT_TRUE : VARIANT_FALSE; break;
      case VT::Int:  // passed as a Long: members take 32-bit indexes, and need no conversion then
      case VT::Long: out->vt = VT_I4; out->lVal = v.i; break;
      case VT::Dbl: out->vt = VT_R8; out->dblVal = v.d; break;
      case VT::Str:
        out->bstrVal = SysAllocStringLen(v.str()->s.data(), static_cast<UINT>(v.str()->s.size()));
        if (!out->bstrVal) fail(err::kOutOfMemory, at);
        // The type is set only after the allocation succeeded. From then on the VARIANT owns the
        // string and clearVariant must free it.
        out->vt = VT_BSTR;
        break;
      case VT::Arr: fail(err::kTypeMismatch, at);
    }
  }
  // Copies what the formula needs and leaves the VARIANT for the caller to clear. Null is taken as
  // Empty, since the interpreter has no Null of its own.
  Value fromVariant(const VARIANT& r, Pos at) {
    switch (r.vt) {
      case VT_EMPTY:
      case VT_NULL: return Value{};
      case VT_BOOL: return boolValue(r.boolVal != 0);
      case VT_I1: return intValue(r.cVal);
      case VT_UI1: return intValue(r.bVal);
      case VT_I2: return intValue(r.iVal);
      case VT_UI2: return longValue(r.uiVal);
      // A 32-bit result stays a Long even when it is small, so arithmetic with it also gives a
      // Long.
      case VT_I4:
      case VT_INT: return longValue(r.lVal);
      case VT_UI4:
      case VT_UINT: return longValue(r.ulVal);
      case VT_R4: return dblFromObject(r.fltVal, at);
      case VT_R8:
      case VT_DATE: return dblFromObject(r.dblVal, at);
      // A null BSTR is an empty text. The length comes from the BSTR itself, so zero characters
      // inside are kept, and the copy is charged to the run's budget.
      case VT_BSTR: return makeText(std::u16string(r.bstrVal ? r.bstrVal : u"", SysStringLen(r.bstrVal)), at);
      default: {
        VARIANT d;
        d.vt = VT_EMPTY;
        // Types not listed above are accepted if Automation can turn them into a Double. The
        // converted number owns nothing, so d needs no clearing.
        if (SUCCEEDED(VariantChangeType(&d, &r, 0, VT_R8))) return dblFromObject(d.dblVal, at);
        fail(err::kTypeMismatch, at);
      }
    }
  }

  // An object's number: infinities pass (they compare as numbers), a value that is not a number is
  // no data and fails where it is read; compared or converted it would pass as a number.
  static Value dblFromObject(double d, Pos at) {
    if (std::isnan(d)) fail(err::kTypeMismatch, at);
    return dblAny(d);
  }

  // Frees what a VARIANT holds; numbers hold nothing.
  static void clearVariant(VARIANT* v) {
    if (v->vt > VT_R8 && v->vt != VT_BOOL && v->vt != VT_DATE) VariantClear(v);
  }
  // Owns the arguments converted so far. If evaluating or converting a later one throws, the
  // destructor frees just the ones before it.
  struct VariantArgs {
    VARIANT v[qx::kMaxDispParams];  // the first n are set
    size_t n = 0;
    ~VariantArgs() {
      for (size_t k = 0; k < n; ++k) clearVariant(&v[k]);
    }
  };

  // The single path for calls, property reads and property writes. put is the value being
  // assigned, or null when the member's result is wanted.
  Value invoke(IDispatch* o, DISPID id, WORD flags, const std::vector<ExprPtr>& args, const Value* put, Pos at) {
    VariantArgs va;
    // Checked before anything is evaluated, so the fixed array in va cannot be overrun; an
    // assigned value takes one place as well.
    if (args.size() + (put ? 1 : 0) > qx::kMaxDispParams) fail(err::kWrongArgs, at);
    for (const ExprPtr& a : args) {
      const Value v = eval(*a);
      toVariant(v, &va.v[va.n], a->pos);
      // Counted only after toVariant succeeded, so the destructor does not touch an entry that was
      // not completed.
      ++va.n;
    }
    // The assigned value goes after the indexes: a(1) = 5 hands over 1, then 5.
    if (put) {
      toVariant(*put, &va.v[va.n], at);
      ++va.n;
    }
    VARIANT result;
    result.vt = VT_EMPTY;
    EXCEPINFO ei{};
    const HRESULT hr = qx::dispCall(o, id, flags, std::span<const VARIANT>(va.v, va.n), put ? nullptr : &result, &ei);
    if (FAILED(hr)) {
      // Done by hand because raiseFromObject throws before the guard below exists.
      clearVariant(&result);
      raiseFromObject(hr, ei, at);
    }
    // An object may fill in these strings even though the call succeeded; they belong to the
    // caller and would leak.
    if (ei.bstrSource || ei.bstrDescription || ei.bstrHelpFile) qx::clearExcepInfo(&ei);
    // Frees the result after it has been converted, and also when fromVariant throws on a value it
    // cannot take.
    struct Clear {
      VARIANT* v;
      ~Clear() { clearVariant(v); }
    } clear{&result};
    return put ? Value{} : fromVariant(result, at);
  }
  [[noreturn]] void raiseFromObject(HRESULT hr, EXCEPINFO& ei, Pos at) {
    std::u16string text;
    if (hr == DISP_E_EXCEPTION) {
      // An object may postpone filling in its description; it has to be asked before the strings
      // are read.
      if (ei.pfnDeferredFillIn) ei.pfnDeferredFillIn(&ei);
      if (ei.bstrDescription) text.assign(ei.bstrDescription, SysStringLen(ei.bstrDescription));
      // The object's scode is preferred, then its wCode as a VBScript number: 1000 becomes
      // 0x800A03E8. If neither is set, E_FAIL keeps the code a failure.
      hr = ei.scode ? ei.scode : (ei.wCode ? vbError(ei.wCode) : E_FAIL);
    }
    // The description was copied above, so the strings can be freed before any of the throws
    // below.
    qx::clearExcepInfo(&ei);
    // Automation's standard failures become the matching VBScript errors with the interpreter's
    // own text, also when they arrived through scode. Other codes keep their value and the
    // object's description.
    switch (hr) {
      case DISP_E_MEMBERNOTFOUND:
      case DISP_E_UNKNOWNNAME: fail(err::kNoMember, at);
      case DISP_E_BADPARAMCOUNT:
      case DISP_E_PARAMNOTFOUND:
      case DISP_E_NONAMEDARGS: fail(err::kWrongArgs, at);
      case DISP_E_TYPEMISMATCH: fail(err::kTypeMismatch, at);
      case DISP_E_OVERFLOW: fail(err::kOverflow, at);
      case DISP_E_BADINDEX: fail(err::kSubscript, at);
      case DISP_E_DIVBYZERO: fail(err::kDivByZero, at);
      case E_INVALIDARG: fail(err::kInvalidCall, at);
      case E_OUTOFMEMORY: fail(err::kOutOfMemory, at);
      default: break;
    }
    throw RtError{hr, at, text};
  }

  // ---- built-in functions ----

  Value builtin(const Expr& e) {
    const size_t n = e.args.size();
    const bool twoArgs = e.builtin == Builtin::Round || e.builtin == Builtin::LBound || e.builtin == Builtin::UBound;
    // Each function needs one argument; Round, LBound and UBound accept a second.
    if (n < 1 || n > (twoArgs ? 2u : 1u)) fail(err::kWrongArgs, e.pos);
    // Branches off before the first argument is evaluated, because a bound object's name must be
    // refused there, not read.
    if (e.builtin == Builtin::LBound || e.builtin == Builtin::UBound) return bound(e);
    const Value v = eval(*e.args[0]);
    const Pos at = e.pos;
    switch (e.builtin) {
      case Builtin::Abs: {
        const Value x = numeric(v, at);
        if (x.t == VT::Dbl) return dblAny(std::fabs(x.d));
        // Widens like the unary minus: Abs of the Integer -32768 is the Long 32768.
        return x.t == VT::Int ? intValue(std::llabs(x.i)) : longValue(std::llabs(int64_t(x.i)));
      }
      case Builtin::Atn: return dblValue(std::atan(toDouble(v, at)), at);
      case Builtin::Cos: return dblValue(std::cos(toDouble(v, at)), at);
      case Builtin::Sin: return dblValue(std::sin(toDouble(v, at)), at);
      case Builtin::Tan: return dblValue(std::tan(toDouble(v, at)), at);
      // Grows past the range of a Double quickly: Exp(710) is an Overflow.
      case Builtin::Exp: return dblValue(std::exp(toDouble(v, at)), at);
      case Builtin::Log: {
        const double x = toDouble(v, at);
        // Written as a negation so that NaN is refused along with zero and negative numbers.
        if (!(x > 0)) fail(err::kInvalidCall, at);
        return dblValue(std::log(x), at);
      }
      case Builtin::Sqr: {
        const double x = toDouble(v, at);
        if (x < 0) fail(err::kInvalidCall, at);
        return dblValue(std::sqrt(x), at);
      }
      case Builtin::Fix:
      case Builtin::Int: {
        const Value x = numeric(v, at);
        if (x.t != VT::Dbl) return x;
        // The two differ below zero: Fix(-2.5) is -2 and Int(-2.5) is -3. The result stays a
        // Double; values that were whole types are returned as they are above.
        return dblAny(e.builtin == Builtin::Fix ? std::trunc(x.d) : std::floor(x.d));
      }
      case Builtin::Round: {
        const Value x = numeric(v, at);
        int32_t places = 0;
        if (n == 2) {
          // Evaluated before the type of the first argument is looked at, so a bad count of places
          // fails even when there is nothing to round.
          places = toLong(eval(*e.args[1]), e.args[1]->pos);
          if (places < 0) fail(err::kInvalidCall, at);
        }
        if (x.t != VT::Dbl) return x;
        if (places == 0) return dblAny(roundHalfEven(x.d));
        // A Double holds about 15 significant decimal digits, so rounding further out would only
        // add noise.
        if (places > 15) return x;
        // Scales, rounds half to even and scales back: Round(0.125, 2) goes through 12.5 to 12 and
        // gives 0.12. If scaling overflows, the number is returned unrounded.
        const double scale = std::pow(10.0, places);
        const double scaled = x.d * scale;
        if (!std::isfinite(scaled)) return x;
        return dblAny(roundHalfEven(scaled) / scale);
      }
      case Builtin::Sgn: {
        const double x = toDouble(v, at);
        return intValue(x > 0 ? 1 : x < 0 ? -1 : 0);
      }
      case Builtin::CBool: return boolValue(toBool(v, at));
      case Builtin::CDbl: return dblValue(toDouble(v, at), at);
      case Builtin::CInt: {
        const int32_t l = toLong(v, at);
        // The range is tested after rounding, so 32767.5 becomes 32768 and is an Overflow.
        if (l < -32768 || l > 32767) fail(err::kOverflow, at);
        return intValue(l);
      }
      case Builtin::CLng: return longValue(toLong(v, at));
      case Builtin::CSng: {
        const double x = toDouble(v, at);
        if (std::fabs(x) > std::numeric_limits<float>::max()) fail(err::kOverflow, at);
        // There is no Single subtype here: the value is cut to float precision and kept as a
        // Double, so CSng(0.1) is written 0.100000001490116.
        return dblAny(static_cast<double>(static_cast<float>(x)));
      }
      case Builtin::IsEmpty: return boolValue(v.t == VT::Empty);
      case Builtin::IsNumeric: {
        if (v.t == VT::Str) return boolValue(numericText(v));
        // Empty and Booleans count as numeric, since arithmetic accepts them; arrays do not.
        return boolValue(numericType(v.t));
      }
      default: break;
    }
    fail(err::kTypeMismatch, at);
  }
  Value bound(const Expr& e) {
    const Expr& arg = *e.args[0];
    if (arg.kind == ExprKind::Name && slots_[arg.slot].obj) fail(err::kTypeMismatch, arg.pos);
    const Value v = eval(arg);
    if (v.t != VT::Arr) fail(err::kTypeMismatch, arg.pos);
    int32_t dim = 1;
    if (e.args.size() == 2) dim = toLong(eval(*e.args[1]), e.args[1]->pos);
    // Dimensions count from 1. An array without bounds has no extents, so asking for its bounds
    // fails here.
    if (dim < 1 || static_cast<size_t>(dim) > v.arr()->extent.size()) fail(err::kSubscript, e.pos);
    // Indexes start at 0, so the upper bound is one less than the extent: after Dim a(4) the
    // extent is 5 and UBound gives 4.
    return longValue(e.builtin == Builtin::LBound ? 0 : int64_t(v.arr()->extent[dim - 1]) - 1);
  }

  // ---- statements ----

  void assignName(uint32_t slot, Value v, Pos at) {
    Slot& s = slots_[slot];
    if (s.obj) {
      invoke(s.obj, DISPID_VALUE, DISPATCH_PROPERTYPUT, {}, &v, at);
      return;
    }
    requireDeclared(slot, at);
    // Depends on the name, not on whether its Const statement has run yet. Const itself writes the
    // slot directly in exec, which is how a constant gets its value at all.
    if (p_.constant[slot]) fail(err::kIllegalAssign, at);
    if (s.v.t == VT::Arr && !s.v.arr()->extent.empty()) fail(err::kFixedArray, at);
    // The incoming value may still share another variable's storage; without a copy, writing an
    // element of one would change both.
    if (v.t == VT::Arr) v = copyArray(v, at);
    s.v = std::move(v);
  }

  void assign(const Stmt& st) {
    const Expr& t = *st.target;
    // The right side is evaluated before the indexes and the object of the target.
    Value v = eval(*st.value);
    switch (t.kind) {
      case ExprKind::Name: assignName(t.slot, std::move(v), t.pos); return;
      case ExprKind::Call: {
        Slot& s = slots_[t.slot];
        if (s.obj) {
          invoke(s.obj, DISPID_VALUE, DISPATCH_PROPERTYPUT, t.args, &v, t.pos);
          return;
        }
        requireDeclared(t.slot, t.pos);
        if (s.v.t != VT::Arr) fail(err::kTypeMismatch, t.pos);
        // An array stored into an element is copied first. That also keeps a(0) = a from making an
        // array hold itself, which the reference count could never free.
        Value* el = element(s.v, t.args, t.pos);
        *el = v.t == VT::Arr ? copyArray(v, t.pos) : v;
        return;
      }
      case ExprKind::Member: {
        IDispatch* o = objectOf(*t.a);
        invoke(o, memberId(o, t), DISPATCH_PROPERTYPUT, t.args, &v, t.pos);
        return;
      }
      default: fail(err::kIllegalAssign, t.pos);
    }
  }

  void dim(const Stmt& st) {
    for (const DimItem& d : st.dims) {
      Slot& s = slots_[d.slot];
      // Plain names need no work, as slots start Empty. A Dim with bounds inside a loop allocates
      // on the first pass and keeps the array and its contents on later ones.
      if (!d.isArray || s.v.t == VT::Arr) continue;  // a declaration is made once
      uint64_t count = 1;
      for (uint32_t u : d.upper) {
        // Checked after each dimension: count is at most 2^24 before it is multiplied by at most
        // 2^32, so the product cannot overflow 64 bits.
        count *= uint64_t(u) + 1;
        if (count > kMaxElements) fail(err::kOutOfMemory, d.pos);
      }
      if (d.upper.empty()) count = 0;
      if (!budget_.take(count)) fail(err::kOutOfMemory, d.pos);
      Value arr;
      arr.t = VT::Arr;
      ArrBuf* a = new ArrBuf(&budget_);
      arr.h = a;
      try {
        a->v.resize(count);
      } catch (const std::bad_alloc&) {
        // Together with what the array's destructor returns for the elements in v, this gives back
        // exactly what was taken.
        budget_.give(count - a->v.size());
        fail(err::kOutOfMemory, d.pos);
      }
      // The cap on count above guarantees that u + 1 does not wrap.
      for (uint32_t u : d.upper) a->extent.push_back(u + 1);
      s.v = std::move(arr);
    }
  }

  Flow exec(const Block& b) {
    for (const StmtPtr& s : b) {
      const Flow f = exec(*s);
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }

  Flow exec(const Stmt& st) {
    // Each statement is counted here and each loop pass once more in its loop, so a loop with an
    // empty body can still be stopped.
    tick();
    switch (st.kind) {
      case StmtKind::Dim: dim(st); return Flow::Normal;
      case StmtKind::Const:
        // Evaluated when the statement is reached; read earlier, the constant is still Empty.
        for (size_t k = 0; k < st.dims.size(); ++k) slots_[st.dims[k].slot].v = eval(*st.values[k]);
        return Flow::Normal;
      case StmtKind::Assign: assign(st); return Flow::Normal;
      case StmtKind::Call: {
        const Expr& t = *st.target;
        IDispatch* o = objectOf(*t.a);
        invoke(o, memberId(o, t), DISPATCH_METHOD, t.args, nullptr, t.pos);
        return Flow::Normal;
      }
      case StmtKind::If:
        for (const Branch& br : st.branches)
          if (toBool(eval(*br.cond), br.cond->pos)) return exec(br.body);
        return st.hasElse ? exec(st.elseBody) : Flow::Normal;
      case StmtKind::Select: {
        // The selector is evaluated once, the case values one by one until a match. Matching is
        // that of the = operator, so the text "5" matches the number 5.
        const Value v = eval(*st.value);
        for (const Branch& br : st.branches)
          for (const ExprPtr& c : br.cases)
            if (compare(v, eval(*c), c->pos) == 0) return exec(br.body);
        return st.hasElse ? exec(st.elseBody) : Flow::Normal;
      }
      case StmtKind::For: return forLoop(st);
      case StmtKind::ForEach: return forEach(st);
      case StmtKind::Do: return doLoop(st);
      case StmtKind::ExitFor: return Flow::ExitFor;
      case StmtKind::ExitDo: return Flow::ExitDo;
    }
    return Flow::Normal;
  }

  // Reads a loop variable that may be bound to an object, which then supplies its current value.
  Value readName(uint32_t slot, Pos at) {
    Slot& s = slots_[slot];
    if (s.obj) return invoke(s.obj, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, nullptr, at);
    return s.v;
  }

  Flow forLoop(const Stmt& st) {
    // Start, end and step are evaluated once, before the variable is assigned, so changing them in
    // the body does not change the loop.
    const Value from = numeric(eval(*st.from), st.from->pos);
    const Value to = numeric(eval(*st.to), st.to->pos);
    const Value step = st.step ? numeric(eval(*st.step), st.step->pos) : intValue(1);
    const double end = toDouble(to, st.to->pos), inc = toDouble(step, st.pos);
    assignName(st.var, from, st.pos);
    // The reference stays valid for the whole loop because slots_ is sized in the constructor and
    // not resized later.
    Slot& var = slots_[st.var];
    for (;;) {
      tick();
      // A variable is read in place; a bound parameter through its object.
      const double c = var.obj ? toDouble(readName(st.var, st.pos), st.pos) : toDouble(var.v, st.pos);
      // Tested before the body, so For i = 5 To 1 does not run at all. The variable ends one step
      // past the limit: For i = 1 To 3 leaves 4. A step of 0 does not advance, and such a loop
      // needs an Exit, a change of the variable or an interrupt to end.
      if (inc >= 0 ? c > end : c < end) return Flow::Normal;
      const Flow f = exec(st.body);
      if (f == Flow::ExitFor) return Flow::Normal;
      if (f == Flow::ExitDo) return f;
      if (var.obj) {
        assignName(st.var, arithmetic(Op::Add, readName(st.var, st.pos), step, st.pos), st.pos);
      } else {
        // Adds to the variable's present value, so changes made by the body count. The type widens
        // as in any addition, which lets an Integer counter pass 32767.
        assignName(st.var, arithmetic(Op::Add, var.v, step, st.pos), st.pos);
      }
    }
  }

  Flow forEach(const Stmt& st) {
    const Expr& c = *st.from;
    // Refused by name, before eval would read the object's default value.
    if (c.kind == ExprKind::Name && slots_[c.slot].obj) fail(err::kNotCollection, c.pos);
    const Value v = eval(c);
    if (v.t != VT::Arr) fail(err::kNotCollection, c.pos);
    // Iterating over a copy keeps the elements steady while the body writes to the array. The copy
    // is charged too: an array of 9,000,000 elements would need 18,000,000 in all, over the cap of
    // 16,777,216.
    const Value snapshot = copyArray(v, c.pos);
    for (const Value& el : snapshot.arr()->v) {
      tick();
      assignName(st.var, el, st.pos);
      const Flow f = exec(st.body);
      if (f == Flow::ExitFor) return Flow::Normal;
      if (f == Flow::ExitDo) return f;
    }
    return Flow::Normal;
  }

  Flow doLoop(const Stmt& st) {
    for (;;) {
      tick();
      // While has preUntil false and stops when the condition is False; Until has it true and
      // stops when it is True. One comparison covers both, and a missing condition does not stop
      // the loop.
      if (st.preCond && toBool(eval(*st.preCond), st.preCond->pos) == st.preUntil) return Flow::Normal;
      const Flow f = exec(st.body);
      if (f == Flow::ExitDo) return Flow::Normal;
      if (f == Flow::ExitFor) return f;
      if (st.postCond && toBool(eval(*st.postCond), st.postCond->pos) == st.postUntil) return Flow::Normal;
    }
  }

  const Program& p_;
  RunControl& rc_;
  Budget budget_;  // declared before the values that count against it, so it outlives them
  std::vector<Slot> slots_;
  std::vector<std::pair<IDispatch*, DISPID>> members_;  // by member site: the object and its member id
  uint64_t steps_ = 0;
};

}  // namespace

// Keeps a pointer to the program, which must therefore outlive the bindings.
Bindings::Bindings(const Program& program) : program_(&program), objects_(program.names.size(), nullptr) {}

bool Bindings::bind(std::u16string_view name, IDispatch* object) {
  // Folded once and compared with the names folded by the parser, so both must fold in the same
  // way.
  const std::u16string folded = qx::toUpper(name);
  for (size_t k = 0; k < program_->folded.size(); ++k) {
    if (program_->folded[k] != folded) continue;
    // The first binding of a name stands until clear is called.
    if (objects_[k]) return false;
    objects_[k] = object;
  }
  return true;
}

void Bindings::clear() { std::fill(objects_.begin(), objects_.end(), nullptr); }

bool checkBindings(const Program& program, const Bindings& bindings, Error* err, LANGID language) {
  // A std::function because the lambda calls itself for nested blocks: declarations inside If,
  // Select and loops count as much as those at the top.
  std::function<bool(const Block&)> walk = [&](const Block& b) {
    for (const StmtPtr& s : b) {
      if (s->kind == StmtKind::Dim || s->kind == StmtKind::Const) {
        for (const DimItem& d : s->dims) {
          if (!bindings.at(d.slot)) continue;
          if (err) {
            // The err before :: still means the namespace: a name in that place is looked up among
            // namespaces and types only, so the parameter does not hide it.
            err->code = vbError(err::kNameRedefined);
            err->source = compileSource(language);
            err->description = errorText(err->code, language);
            err->line = d.pos.line;
            err->column = d.pos.column;
            err->lineText = d.pos.line <= program.lines.size() ? program.lines[d.pos.line - 1] : std::u16string();
          }
          return false;
        }
      }
      for (const Branch& br : s->branches)
        if (!walk(br.body)) return false;
      if (!walk(s->elseBody) || !walk(s->body)) return false;
    }
    return true;
  };
  return walk(program.body);
}

// Does not call checkBindings; that is a separate step for the caller to take first. No state is
// kept between runs, as each one builds its own Runner.
RunStatus run(const Program& program, const Bindings& bindings, RunControl& control, Error* err) {
  auto report = [&](HRESULT code, Pos at, std::u16string text) {
    if (!err) return;
    err->code = code;
    err->source = runtimeSource(control.language);
    // An object's own description wins; otherwise the text is looked up by code, and stays empty
    // for a code the interpreter does not know.
    err->description = text.empty() ? errorText(code, control.language) : std::move(text);
    err->line = at.line;
    err->column = at.column;
    err->lineText = at.line >= 1 && at.line <= program.lines.size() ? program.lines[at.line - 1] : std::u16string();
  };
  try {
    // Lives inside the try, so variables, arrays and texts are freed before a handler runs.
    // RtError carries no Value, so nothing can outlive the budget it counts against.
    Runner r(program, bindings, control);
    r.runAll();
    return RunStatus::Done;
  } catch (const RtError& e) {
    report(e.code, e.pos, e.description);
    return RunStatus::Failed;
  } catch (const Interrupted&) {
    return RunStatus::Interrupted;
  } catch (const std::bad_alloc&) {
    report(vbError(err::kOutOfMemory), Pos{}, {});
    return RunStatus::Failed;
  }
}

}  // namespace qxf
