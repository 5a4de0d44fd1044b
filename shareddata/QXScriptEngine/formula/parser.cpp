// The formula parser: a lexer over the UTF-16 text and a recursive-descent parser whose recursion
// is bounded (expressions and blocks), so that no text can exhaust the stack.
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "internal.h"
#include "qx/cnumber.h"
#include "qx/text.h"

namespace qxf {
namespace {

enum class Tok : uint8_t {
  End, Newline, Colon, Ident, Number, String,
  LParen, RParen, Comma, Dot, Eq, Ne, Lt, Gt, Le, Ge, Plus, Minus, Star, Slash, Backslash, Caret, Amp,
};

enum class Kw : uint8_t {
  None, And, Case, Const, Dim, Do, Each, Else, ElseIf, Empty, End, Eqv, Exit, False, For, If, Imp, In,
  Loop, Mod, Next, Not, Option, Or, Select, Step, Then, To, True, Until, Wend, While, Xor,
  Refused,  // a word of VBScript that formulas may not use anywhere
};

struct Token {
  Tok tok = Tok::End;
  Kw kw = Kw::None;
  Pos pos;
  std::u16string text;  // Ident: as written
  Literal lit;          // Number, String
};

// A syntax error: the VBScript compilation error number and where it was found.
struct SyntaxError {
  uint32_t number;
  Pos pos;
};

const std::map<std::u16string, Kw>& keywords() {
  static const std::map<std::u16string, Kw> k = [] {
    std::map<std::u16string, Kw> m = {
        {u"AND", Kw::And},       {u"CASE", Kw::Case},     {u"CONST", Kw::Const},   {u"DIM", Kw::Dim},
        {u"DO", Kw::Do},         {u"EACH", Kw::Each},     {u"ELSE", Kw::Else},     {u"ELSEIF", Kw::ElseIf},
        {u"EMPTY", Kw::Empty},   {u"END", Kw::End},       {u"EQV", Kw::Eqv},       {u"EXIT", Kw::Exit},
        {u"FALSE", Kw::False},   {u"FOR", Kw::For},       {u"IF", Kw::If},
        {u"IMP", Kw::Imp},       {u"IN", Kw::In},         {u"LOOP", Kw::Loop},     {u"MOD", Kw::Mod},
        {u"NEXT", Kw::Next},     {u"NOT", Kw::Not},       {u"OPTION", Kw::Option}, {u"OR", Kw::Or},
        {u"SELECT", Kw::Select}, {u"STEP", Kw::Step},     {u"THEN", Kw::Then},     {u"TO", Kw::To},
        {u"TRUE", Kw::True},     {u"UNTIL", Kw::Until},   {u"WEND", Kw::Wend},     {u"WHILE", Kw::While},
        {u"XOR", Kw::Xor},
    };
    // Statements, declarations and functions of VBScript that reach beyond a formula's own values
    // (objects, code, procedures, error handling), refused wherever they stand.
    for (const char16_t* w : {u"CALL", u"CLASS", u"CREATEOBJECT", u"ERASE", u"EVAL", u"EXECUTE", u"EXECUTEGLOBAL",
                              u"FUNCTION", u"GETOBJECT", u"GETREF", u"ON", u"PRIVATE", u"PUBLIC", u"PROPERTY",
                              u"RANDOMIZE", u"REDIM", u"SET", u"SUB", u"WITH", u"STOP", u"LET", u"NEW", u"ME",
                              u"NOTHING", u"NULL", u"BYVAL", u"BYREF", u"PRESERVE", u"DEFAULT", u"IS", u"ERROR",
                              u"GOTO", u"RESUME"})
      m.emplace(w, Kw::Refused);
    return m;
  }();
  return k;
}

struct BuiltinInfo {
  const char16_t* name;
  Builtin id;
};
constexpr BuiltinInfo kBuiltins[] = {
    {u"ABS", Builtin::Abs},     {u"ATN", Builtin::Atn},     {u"COS", Builtin::Cos},
    {u"EXP", Builtin::Exp},     {u"FIX", Builtin::Fix},     {u"INT", Builtin::Int},
    {u"LOG", Builtin::Log},     {u"ROUND", Builtin::Round}, {u"SGN", Builtin::Sgn},
    {u"SIN", Builtin::Sin},     {u"SQR", Builtin::Sqr},     {u"TAN", Builtin::Tan},
    {u"CBOOL", Builtin::CBool}, {u"CDBL", Builtin::CDbl},   {u"CINT", Builtin::CInt},
    {u"CLNG", Builtin::CLng},   {u"CSNG", Builtin::CSng},   {u"ISEMPTY", Builtin::IsEmpty},
    {u"ISNUMERIC", Builtin::IsNumeric}, {u"LBOUND", Builtin::LBound}, {u"UBOUND", Builtin::UBound},
};

bool findBuiltin(const std::u16string& folded, Builtin* out) {
  for (const BuiltinInfo& b : kBuiltins) {
    if (folded == b.name) {
      *out = b.id;
      return true;
    }
  }
  return false;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHexDigit(char16_t c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
// Letters that may start a name: Latin, Greek and Cyrillic.
bool isIdentStart(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return true;
  if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
  return (c >= 0x370 && c <= 0x3FF) || (c >= 0x400 && c <= 0x52F);
}
bool isIdentPart(char16_t c) { return isIdentStart(c) || isDigit(c) || c == u'_'; }
constexpr size_t kMaxIdentLength = 255;

class Lexer {
 public:
  explicit Lexer(std::u16string_view text) : s_(text) {}

  Token next() {
    Token t;
    for (;;) {
      skipBlanks();
      t.pos = pos();
      if (i_ >= s_.size()) {
        t.tok = Tok::End;
        break;
      }
      const char16_t c = s_[i_];
      if (c == u'\'') {
        skipToLineEnd();
        continue;
      }
      if (c == u'_' && continuation()) continue;
      if (c == u'\r' || c == u'\n') {
        ++i_;
        if (c == u'\r' && i_ < s_.size() && s_[i_] == u'\n') ++i_;
        newLine();
        t.tok = Tok::Newline;
        break;
      }
      if (isIdentStart(c)) {
        size_t j = i_;
        while (j < s_.size() && isIdentPart(s_[j])) ++j;
        if (j - i_ > kMaxIdentLength) throw SyntaxError{err::kIdentTooLong, t.pos};
        t.tok = Tok::Ident;
        t.text.assign(s_.substr(i_, j - i_));
        i_ = j;
        const std::u16string folded = qx::toUpper(t.text);
        auto k = keywords().find(folded);
        t.kw = k == keywords().end() ? Kw::None : k->second;
        if (folded == u"REM" && atStatementStart()) {  // a comment statement
          skipToLineEnd();
          continue;
        }
        break;
      }
      if (isDigit(c) || (c == u'.' && i_ + 1 < s_.size() && isDigit(s_[i_ + 1]) && !afterOperand())) {
        number(t);
        break;
      }
      if (c == u'&' && i_ + 1 < s_.size() && (s_[i_ + 1] == u'h' || s_[i_ + 1] == u'H' || s_[i_ + 1] == u'o' ||
                                              s_[i_ + 1] == u'O' || isDigit(s_[i_ + 1]))) {
        radixNumber(t);
        break;
      }
      if (c == u'"') {
        string(t);
        break;
      }
      ++i_;
      switch (c) {
        case u':': t.tok = Tok::Colon; break;
        case u'(': t.tok = Tok::LParen; break;
        case u')': t.tok = Tok::RParen; break;
        case u',': t.tok = Tok::Comma; break;
        case u'.': t.tok = Tok::Dot; break;
        case u'=': t.tok = Tok::Eq; break;
        case u'+': t.tok = Tok::Plus; break;
        case u'-': t.tok = Tok::Minus; break;
        case u'*': t.tok = Tok::Star; break;
        case u'/': t.tok = Tok::Slash; break;
        case u'\\': t.tok = Tok::Backslash; break;
        case u'^': t.tok = Tok::Caret; break;
        case u'&': t.tok = Tok::Amp; break;
        case u'<':
          if (i_ < s_.size() && s_[i_] == u'>') {
            ++i_;
            t.tok = Tok::Ne;
          } else if (i_ < s_.size() && s_[i_] == u'=') {
            ++i_;
            t.tok = Tok::Le;
          } else {
            t.tok = Tok::Lt;
          }
          break;
        case u'>':
          if (i_ < s_.size() && s_[i_] == u'=') {
            ++i_;
            t.tok = Tok::Ge;
          } else {
            t.tok = Tok::Gt;
          }
          break;
        default: throw SyntaxError{err::kInvalidChar, t.pos};
      }
      break;
    }
    last_ = t.tok;
    return t;
  }

 private:
  Pos pos() const { return Pos{line_, static_cast<int32_t>(i_ - lineStart_)}; }
  void newLine() {
    ++line_;
    lineStart_ = i_;
  }
  void skipBlanks() {
    while (i_ < s_.size() && (s_[i_] == u' ' || s_[i_] == u'\t' || s_[i_] == 0xA0)) ++i_;
  }
  void skipToLineEnd() {
    while (i_ < s_.size() && s_[i_] != u'\r' && s_[i_] != u'\n') ++i_;
  }
  // A "_" at the end of a line joins the next line to this one.
  bool continuation() {
    size_t j = i_ + 1;
    while (j < s_.size() && (s_[j] == u' ' || s_[j] == u'\t')) ++j;
    if (j < s_.size() && s_[j] != u'\r' && s_[j] != u'\n') return false;
    if (j >= s_.size()) {
      i_ = j;
      return true;
    }
    i_ = j + 1;
    if (s_[j] == u'\r' && i_ < s_.size() && s_[i_] == u'\n') ++i_;
    newLine();
    return true;
  }
  bool atStatementStart() const { return last_ == Tok::End || last_ == Tok::Newline || last_ == Tok::Colon; }
  bool afterOperand() const { return last_ == Tok::Ident || last_ == Tok::RParen; }

  void number(Token& t) {
    const size_t start = i_;
    bool real = false;
    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    if (i_ < s_.size() && s_[i_] == u'.') {
      real = true;
      ++i_;
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == u'e' || s_[i_] == u'E')) {
      real = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == u'+' || s_[i_] == u'-')) ++i_;
      if (i_ >= s_.size() || !isDigit(s_[i_])) throw SyntaxError{err::kInvalidNumber, t.pos};
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    std::string ascii;
    for (size_t k = start; k < i_; ++k) ascii.push_back(static_cast<char>(s_[k]));
    const double d = qx::strtodC(ascii.c_str(), nullptr);
    if (!std::isfinite(d)) throw SyntaxError{err::kInvalidNumber, t.pos};
    t.tok = Tok::Number;
    if (!real && d <= 32767) {
      t.lit.kind = Literal::Kind::Int;
      t.lit.i = static_cast<int32_t>(d);
    } else if (!real && d <= 2147483647.0) {
      t.lit.kind = Literal::Kind::Long;
      t.lit.i = static_cast<int32_t>(d);
    } else {
      t.lit.kind = Literal::Kind::Double;
      t.lit.d = d;
    }
  }
  // &Hhex, &Ooctal, &octal: up to 32 bits; four hex digits or fewer make a 16-bit number.
  void radixNumber(Token& t) {
    ++i_;
    unsigned base = 8;
    if (s_[i_] == u'h' || s_[i_] == u'H') {
      base = 16;
      ++i_;
    } else if (s_[i_] == u'o' || s_[i_] == u'O') {
      ++i_;
    }
    uint64_t v = 0;
    size_t digits = 0;
    while (i_ < s_.size() && (base == 16 ? isHexDigit(s_[i_]) : (s_[i_] >= u'0' && s_[i_] <= u'7'))) {
      const char16_t c = s_[i_++];
      const unsigned d = isDigit(c) ? c - u'0' : (c | 0x20) - u'a' + 10;
      v = v * base + d;
      if (v > 0xFFFFFFFFu) throw SyntaxError{err::kInvalidNumber, t.pos};
      ++digits;
    }
    if (i_ < s_.size() && s_[i_] == u'&') ++i_;  // the optional closing "&"
    if (digits == 0) throw SyntaxError{err::kInvalidNumber, t.pos};
    t.tok = Tok::Number;
    if (v <= 0xFFFF) {
      t.lit.kind = Literal::Kind::Int;
      t.lit.i = static_cast<int16_t>(static_cast<uint16_t>(v));
    } else {
      t.lit.kind = Literal::Kind::Long;
      t.lit.i = static_cast<int32_t>(static_cast<uint32_t>(v));
    }
  }
  void string(Token& t) {
    ++i_;
    std::u16string out;
    for (;;) {
      if (i_ >= s_.size() || s_[i_] == u'\r' || s_[i_] == u'\n') throw SyntaxError{err::kUnterminated, t.pos};
      const char16_t c = s_[i_++];
      if (c == u'"') {
        if (i_ < s_.size() && s_[i_] == u'"') {
          out.push_back(u'"');
          ++i_;
          continue;
        }
        break;
      }
      out.push_back(c);
    }
    t.tok = Tok::String;
    t.lit.kind = Literal::Kind::String;
    t.lit.s = std::make_shared<const StrBuf>(std::move(out), nullptr);
  }

  std::u16string_view s_;
  size_t i_ = 0;
  size_t lineStart_ = 0;
  uint32_t line_ = 1;
  Tok last_ = Tok::End;
};

class Parser {
 public:
  explicit Parser(std::u16string_view text) : lex_(text) { advance(); }

  void parseProgram(Program& p) {
    prog_ = &p;
    bool first = true;
    for (;;) {
      skipSeparators();
      if (t_.tok == Tok::End) break;
      if (t_.kw == Kw::Option) {
        const Pos at = t_.pos;
        if (!first) throw SyntaxError{err::kFirstStatement, at};
        advance();
        if (t_.tok != Tok::Ident || qx::toUpper(t_.text) != u"EXPLICIT") throw SyntaxError{err::kSyntax, t_.pos};
        advance();
        p.optionExplicit = true;
        endOfStatement(false);
        continue;
      }
      first = false;
      StmtPtr s = statement(false);
      if (s) p.body.push_back(std::move(s));
      endOfStatement(false);
    }
  }

 private:
  void advance() { t_ = lex_.next(); }
  bool isEndOfStatement() const { return t_.tok == Tok::Newline || t_.tok == Tok::Colon || t_.tok == Tok::End; }
  void skipSeparators() {
    while (t_.tok == Tok::Newline || t_.tok == Tok::Colon) advance();
  }
  // After a statement: ":" or the end of the line (or, inside a one-line If, its Else).
  void endOfStatement(bool oneLineIf) {
    if (isEndOfStatement()) return;
    if (oneLineIf && t_.kw == Kw::Else) return;
    throw SyntaxError{err::kExpectedEos, t_.pos};
  }
  void expect(Tok tok, uint32_t number) {
    if (t_.tok != tok) throw SyntaxError{number, t_.pos};
    advance();
  }
  void expectKw(Kw kw, uint32_t number) {
    if (t_.kw != kw || t_.tok != Tok::Ident) throw SyntaxError{number, t_.pos};
    advance();
  }
  void refuseWord() const {
    if (t_.tok == Tok::Ident && t_.kw == Kw::Refused) throw SyntaxError{err::kSyntax, t_.pos};
  }
  // A name's slot (made on first use).
  uint32_t slotOf(const std::u16string& name) {
    std::u16string folded = qx::toUpper(name);
    auto it = slots_.find(folded);
    if (it != slots_.end()) return it->second;
    const uint32_t slot = static_cast<uint32_t>(prog_->names.size());
    prog_->names.push_back(name);
    prog_->folded.push_back(folded);
    prog_->declared.push_back(0);
    prog_->constant.push_back(0);
    slots_.emplace(std::move(folded), slot);
    return slot;
  }
  uint32_t memberOf(const std::u16string& name) {
    for (uint32_t i = 0; i < prog_->members.size(); ++i)
      if (qx::equalNoCase(prog_->members[i], name)) return i;
    prog_->members.push_back(name);
    return static_cast<uint32_t>(prog_->members.size() - 1);
  }
  // A plain name (no keyword).
  std::u16string identifier() {
    refuseWord();
    if (t_.tok != Tok::Ident || t_.kw != Kw::None) throw SyntaxError{err::kExpectedIdent, t_.pos};
    Builtin b;
    if (findBuiltin(qx::toUpper(t_.text), &b)) throw SyntaxError{err::kExpectedIdent, t_.pos};
    std::u16string name = t_.text;
    advance();
    return name;
  }

  // ---- statements ----

  struct BlockGuard {
    BlockGuard(Parser& p, Pos at) : p_(p) {
      if (++p_.blockDepth_ > kMaxBlockDepth) throw SyntaxError{err::kSynOutOfMemory, at};
    }
    ~BlockGuard() { --p_.blockDepth_; }
    Parser& p_;
  };

  // Statements up to (not including) a line that starts with one of the ending words.
  Block block(std::initializer_list<Kw> enders) {
    Block body;
    for (;;) {
      skipSeparators();
      if (t_.tok == Tok::End) return body;
      if (t_.tok == Tok::Ident)
        for (Kw k : enders)
          if (t_.kw == k) return body;
      StmtPtr s = statement(false);
      if (s) body.push_back(std::move(s));
      endOfStatement(false);
    }
  }

  StmtPtr statement(bool oneLineIf) {
    refuseWord();
    if (t_.tok != Tok::Ident) throw SyntaxError{err::kExpectedStmt, t_.pos};
    switch (t_.kw) {
      case Kw::None: return assignmentOrCall();
      case Kw::Dim: return dimStatement();
      case Kw::Const: return constStatement();
      case Kw::If: return ifStatement();
      case Kw::Select: return selectStatement();
      case Kw::For: return forStatement();
      case Kw::Do: return doStatement();
      case Kw::While: return whileStatement();
      case Kw::Exit: return exitStatement();
      case Kw::Next: throw SyntaxError{err::kUnexpectedNext, t_.pos};
      case Kw::Loop: throw SyntaxError{err::kLoopWithoutDo, t_.pos};
      case Kw::Option: throw SyntaxError{err::kFirstStatement, t_.pos};
      default: break;
    }
    (void)oneLineIf;
    throw SyntaxError{err::kExpectedStmt, t_.pos};
  }

  StmtPtr dimStatement() {
    auto s = std::make_unique<Stmt>();
    s->kind = StmtKind::Dim;
    s->pos = t_.pos;
    advance();
    for (;;) {
      DimItem item;
      item.pos = t_.pos;
      item.slot = declare(identifier(), item.pos, false);
      if (t_.tok == Tok::LParen) {
        advance();
        item.isArray = true;
        if (t_.tok != Tok::RParen) {
          for (;;) {
            if (t_.tok != Tok::Number || (t_.lit.kind != Literal::Kind::Int && t_.lit.kind != Literal::Kind::Long) ||
                t_.lit.i < 0)
              throw SyntaxError{err::kExpectedInteger, t_.pos};
            item.upper.push_back(static_cast<uint32_t>(t_.lit.i));
            advance();
            if (t_.tok != Tok::Comma) break;
            advance();
          }
        }
        expect(Tok::RParen, err::kExpectedRParen);
      }
      s->dims.push_back(std::move(item));
      if (t_.tok != Tok::Comma) break;
      advance();
    }
    return s;
  }
  uint32_t declare(const std::u16string& name, Pos at, bool isConst) {
    const uint32_t slot = slotOf(name);
    if (prog_->declared[slot]) throw SyntaxError{err::kNameRedefined, at};
    prog_->declared[slot] = 1;
    prog_->constant[slot] = isConst ? 1 : 0;
    return slot;
  }

  StmtPtr constStatement() {
    auto s = std::make_unique<Stmt>();
    s->kind = StmtKind::Const;
    s->pos = t_.pos;
    advance();
    for (;;) {
      DimItem item;
      item.pos = t_.pos;
      const std::u16string name = identifier();
      expect(Tok::Eq, err::kExpectedEquals);
      ExprPtr v = constantValue();
      item.slot = declare(name, item.pos, true);
      s->dims.push_back(std::move(item));
      s->values.push_back(std::move(v));
      if (t_.tok != Tok::Comma) break;
      advance();
    }
    return s;
  }
  // A literal, a signed number, or a constant declared before.
  ExprPtr constantValue() {
    const Pos at = t_.pos;
    bool negate = false;
    while (t_.tok == Tok::Minus || t_.tok == Tok::Plus) {
      if (t_.tok == Tok::Minus) negate = !negate;
      advance();
    }
    ExprPtr e = std::make_unique<Expr>();
    e->pos = at;
    if (t_.tok == Tok::Number || (!negate && t_.tok == Tok::String)) {
      e->lit = t_.lit;
    } else if (!negate && t_.tok == Tok::Ident && (t_.kw == Kw::True || t_.kw == Kw::False || t_.kw == Kw::Empty)) {
      e->lit.kind = t_.kw == Kw::Empty ? Literal::Kind::Empty : Literal::Kind::Bool;
      e->lit.i = t_.kw == Kw::True ? -1 : 0;
    } else {
      throw SyntaxError{err::kExpectedLiteral, t_.pos};
    }
    advance();
    if (!negate) return e;
    ExprPtr n = std::make_unique<Expr>();
    n->kind = ExprKind::Unary;
    n->op = Op::Neg;
    n->pos = at;
    n->a = std::move(e);
    return n;
  }

  // name = value, name(args) = value, obj.member[(args)] = value, or obj.member [args].
  StmtPtr assignmentOrCall() {
    auto s = std::make_unique<Stmt>();
    s->pos = t_.pos;
    ExprPtr target = reference(true);
    if (t_.tok == Tok::Eq) {
      advance();
      s->kind = StmtKind::Assign;
      s->target = std::move(target);
      s->value = expression();
      return s;
    }
    if (target->kind != ExprKind::Member) throw SyntaxError{err::kExpectedEquals, t_.pos};
    if (!isEndOfStatement() && t_.kw != Kw::Else) {
      if (target->hasArgs) throw SyntaxError{err::kExpectedEos, t_.pos};
      target->hasArgs = true;
      for (;;) {
        target->args.push_back(expression());
        if (t_.tok != Tok::Comma) break;
        advance();
      }
    }
    s->kind = StmtKind::Call;
    s->target = std::move(target);
    return s;
  }

  StmtPtr ifStatement() {
    auto s = std::make_unique<Stmt>();
    s->kind = StmtKind::If;
    s->pos = t_.pos;
    BlockGuard guard(*this, t_.pos);
    advance();
    Branch first;
    first.cond = expression();
    expectKw(Kw::Then, err::kExpectedThen);
    if (t_.tok != Tok::Newline && t_.tok != Tok::End) {
      // One line: If c Then s1 : s2 [Else s3 : s4]
      first.body = oneLineStatements();
      s->branches.push_back(std::move(first));
      if (t_.kw == Kw::Else && t_.tok == Tok::Ident) {
        advance();
        s->hasElse = true;
        s->elseBody = oneLineStatements();
      }
      return s;
    }
    first.body = block({Kw::ElseIf, Kw::Else, Kw::End});
    s->branches.push_back(std::move(first));
    for (;;) {
      if (t_.tok == Tok::End) throw SyntaxError{err::kExpectedEnd, t_.pos};
      if (t_.kw == Kw::ElseIf) {
        advance();
        Branch b;
        b.cond = expression();
        expectKw(Kw::Then, err::kExpectedThen);
        b.body = block({Kw::ElseIf, Kw::Else, Kw::End});
        s->branches.push_back(std::move(b));
        continue;
      }
      if (t_.kw == Kw::Else) {
        if (s->hasElse) throw SyntaxError{err::kExpectedEnd, t_.pos};
        advance();
        s->hasElse = true;
        s->elseBody = block({Kw::ElseIf, Kw::Else, Kw::End});
        if (t_.kw == Kw::ElseIf || t_.kw == Kw::Else) throw SyntaxError{err::kExpectedEnd, t_.pos};
        continue;
      }
      advance();  // End
      expectKw(Kw::If, err::kExpectedIf);
      return s;
    }
  }
  Block oneLineStatements() {
    Block body;
    for (;;) {
      StmtPtr st = statement(true);
      if (st) body.push_back(std::move(st));
      endOfStatement(true);
      if (t_.tok == Tok::Colon) {
        advance();
        if (t_.tok == Tok::Newline || t_.tok == Tok::End) return body;
        if (t_.kw == Kw::Else && t_.tok == Tok::Ident) return body;
        continue;
      }
      return body;
    }
  }

  StmtPtr selectStatement() {
    auto s = std::make_unique<Stmt>();
    s->kind = StmtKind::Select;
    s->pos = t_.pos;
    BlockGuard guard(*this, t_.pos);
    advance();
    expectKw(Kw::Case, err::kExpectedCase);
    s->value = expression();
    endOfStatement(false);
    skipSeparators();
    for (;;) {
      if (t_.tok == Tok::End) throw SyntaxError{err::kExpectedEnd, t_.pos};
      if (t_.kw == Kw::End && t_.tok == Tok::Ident) {
        advance();
        expectKw(Kw::Select, err::kExpectedSelect);
        return s;
      }
      if (t_.kw != Kw::Case || t_.tok != Tok::Ident) throw SyntaxError{err::kExpectedCase, t_.pos};
      advance();
      if (t_.kw == Kw::Else && t_.tok == Tok::Ident) {
        if (s->hasElse) throw SyntaxError{err::kExpectedEnd, t_.pos};
        advance();
        s->hasElse = true;
        s->elseBody = block({Kw::Case, Kw::End});
        continue;
      }
      if (s->hasElse) throw SyntaxError{err::kExpectedEnd, t_.pos};
      Branch b;
      for (;;) {
        b.cases.push_back(expression());
        if (t_.tok != Tok::Comma) break;
        advance();
      }
      b.body = block({Kw::Case, Kw::End});
      s->branches.push_back(std::move(b));
      if (t_.tok == Tok::End) throw SyntaxError{err::kExpectedEnd, t_.pos};
    }
  }

  StmtPtr forStatement() {
    auto s = std::make_unique<Stmt>();
    s->pos = t_.pos;
    BlockGuard guard(*this, t_.pos);
    advance();
    if (t_.kw == Kw::Each && t_.tok == Tok::Ident) {
      advance();
      s->kind = StmtKind::ForEach;
      s->var = slotOf(identifier());
      expectKw(Kw::In, err::kExpectedIn);
      s->from = expression();
    } else {
      s->kind = StmtKind::For;
      s->var = slotOf(identifier());
      expect(Tok::Eq, err::kExpectedEquals);
      s->from = expression();
      expectKw(Kw::To, err::kExpectedTo);
      s->to = expression();
      if (t_.kw == Kw::Step && t_.tok == Tok::Ident) {
        advance();
        s->step = expression();
      }
    }
    endOfStatement(false);
    ++loops_.forDepth;
    s->body = block({Kw::Next});
    --loops_.forDepth;
    expectKw(Kw::Next, err::kExpectedNext);
    return s;
  }

  StmtPtr doStatement() {
    auto s = std::make_unique<Stmt>();
    s->kind = StmtKind::Do;
    s->pos = t_.pos;
    BlockGuard guard(*this, t_.pos);
    advance();
    if ((t_.kw == Kw::While || t_.kw == Kw::Until) && t_.tok == Tok::Ident) {
      s->preUntil = t_.kw == Kw::Until;
      advance();
      s->preCond = expression();
    }
    endOfStatement(false);
    ++loops_.doDepth;
    s->body = block({Kw::Loop});
    --loops_.doDepth;
    expectKw(Kw::Loop, err::kExpectedLoop);
    if ((t_.kw == Kw::While || t_.kw == Kw::Until) && t_.tok == Tok::Ident) {
      if (s->preCond) throw SyntaxError{err::kExpectedEos, t_.pos};
      s->postUntil = t_.kw == Kw::Until;
      advance();
      s->postCond = expression();
    }
    return s;
  }

  StmtPtr whileStatement() {
    auto s = std::make_unique<Stmt>();
    s->kind = StmtKind::Do;
    s->pos = t_.pos;
    BlockGuard guard(*this, t_.pos);
    advance();
    s->preCond = expression();
    endOfStatement(false);
    // Exit Do does not leave a While loop.
    const int saved = loops_.doDepth;
    loops_.doDepth = 0;
    s->body = block({Kw::Wend});
    loops_.doDepth = saved;
    expectKw(Kw::Wend, err::kExpectedWend);
    return s;
  }

  StmtPtr exitStatement() {
    auto s = std::make_unique<Stmt>();
    s->pos = t_.pos;
    advance();
    if (t_.kw == Kw::For && t_.tok == Tok::Ident && loops_.forDepth > 0) {
      s->kind = StmtKind::ExitFor;
    } else if (t_.kw == Kw::Do && t_.tok == Tok::Ident && loops_.doDepth > 0) {
      s->kind = StmtKind::ExitDo;
    } else {
      throw SyntaxError{err::kInvalidExit, s->pos};
    }
    advance();
    return s;
  }

  // ---- expressions ----

  struct DepthGuard {
    DepthGuard(Parser& p) : p_(p) {
      if (++p_.exprDepth_ > kMaxExpressionDepth) throw SyntaxError{err::kSynOutOfMemory, p_.t_.pos};
    }
    ~DepthGuard() { --p_.exprDepth_; }
    Parser& p_;
  };

  static ExprPtr binary(Op op, Pos at, ExprPtr a, ExprPtr b) {
    ExprPtr e = std::make_unique<Expr>();
    e->kind = ExprKind::Binary;
    e->op = op;
    e->pos = at;
    e->a = std::move(a);
    e->b = std::move(b);
    return e;
  }
  static ExprPtr unary(Op op, Pos at, ExprPtr a) {
    ExprPtr e = std::make_unique<Expr>();
    e->kind = ExprKind::Unary;
    e->op = op;
    e->pos = at;
    e->a = std::move(a);
    return e;
  }
  bool atKw(Kw k) const { return t_.tok == Tok::Ident && t_.kw == k; }

  ExprPtr expression() {
    DepthGuard g(*this);
    return impExpr();
  }
  ExprPtr impExpr() {
    ExprPtr e = eqvExpr();
    while (atKw(Kw::Imp)) {
      const Pos at = t_.pos;
      advance();
      e = binary(Op::Imp, at, std::move(e), eqvExpr());
    }
    return e;
  }
  ExprPtr eqvExpr() {
    ExprPtr e = xorExpr();
    while (atKw(Kw::Eqv)) {
      const Pos at = t_.pos;
      advance();
      e = binary(Op::Eqv, at, std::move(e), xorExpr());
    }
    return e;
  }
  ExprPtr xorExpr() {
    ExprPtr e = orExpr();
    while (atKw(Kw::Xor)) {
      const Pos at = t_.pos;
      advance();
      e = binary(Op::Xor, at, std::move(e), orExpr());
    }
    return e;
  }
  ExprPtr orExpr() {
    ExprPtr e = andExpr();
    while (atKw(Kw::Or)) {
      const Pos at = t_.pos;
      advance();
      e = binary(Op::Or, at, std::move(e), andExpr());
    }
    return e;
  }
  ExprPtr andExpr() {
    ExprPtr e = notExpr();
    while (atKw(Kw::And)) {
      const Pos at = t_.pos;
      advance();
      e = binary(Op::And, at, std::move(e), notExpr());
    }
    return e;
  }
  ExprPtr notExpr() {
    if (atKw(Kw::Not)) {
      DepthGuard g(*this);
      const Pos at = t_.pos;
      advance();
      return unary(Op::Not, at, notExpr());
    }
    return compareExpr();
  }
  ExprPtr compareExpr() {
    ExprPtr e = concatExpr();
    for (;;) {
      Op op;
      switch (t_.tok) {
        case Tok::Eq: op = Op::Eq; break;
        case Tok::Ne: op = Op::Ne; break;
        case Tok::Lt: op = Op::Lt; break;
        case Tok::Gt: op = Op::Gt; break;
        case Tok::Le: op = Op::Le; break;
        case Tok::Ge: op = Op::Ge; break;
        default: return e;
      }
      const Pos at = t_.pos;
      advance();
      e = binary(op, at, std::move(e), concatExpr());
    }
  }
  ExprPtr concatExpr() {
    ExprPtr e = addExpr();
    while (t_.tok == Tok::Amp) {
      const Pos at = t_.pos;
      advance();
      e = binary(Op::Concat, at, std::move(e), addExpr());
    }
    return e;
  }
  ExprPtr addExpr() {
    ExprPtr e = modExpr();
    while (t_.tok == Tok::Plus || t_.tok == Tok::Minus) {
      const Op op = t_.tok == Tok::Plus ? Op::Add : Op::Sub;
      const Pos at = t_.pos;
      advance();
      e = binary(op, at, std::move(e), modExpr());
    }
    return e;
  }
  ExprPtr modExpr() {
    ExprPtr e = intDivExpr();
    while (atKw(Kw::Mod)) {
      const Pos at = t_.pos;
      advance();
      e = binary(Op::Mod, at, std::move(e), intDivExpr());
    }
    return e;
  }
  ExprPtr intDivExpr() {
    ExprPtr e = mulExpr();
    while (t_.tok == Tok::Backslash) {
      const Pos at = t_.pos;
      advance();
      e = binary(Op::IntDiv, at, std::move(e), mulExpr());
    }
    return e;
  }
  ExprPtr mulExpr() {
    ExprPtr e = negExpr();
    while (t_.tok == Tok::Star || t_.tok == Tok::Slash) {
      const Op op = t_.tok == Tok::Star ? Op::Mul : Op::Div;
      const Pos at = t_.pos;
      advance();
      e = binary(op, at, std::move(e), negExpr());
    }
    return e;
  }
  // Unary minus binds looser than "^": -2 ^ 2 is -4.
  ExprPtr negExpr() {
    if (t_.tok == Tok::Minus || t_.tok == Tok::Plus) {
      DepthGuard g(*this);
      const Op op = t_.tok == Tok::Minus ? Op::Neg : Op::Plus;
      const Pos at = t_.pos;
      advance();
      return unary(op, at, negExpr());
    }
    return powExpr();
  }
  ExprPtr powExpr() {
    ExprPtr e = primary();
    while (t_.tok == Tok::Caret) {
      const Pos at = t_.pos;
      advance();
      e = binary(Op::Pow, at, std::move(e), powOperand());
    }
    return e;
  }
  // The right operand of "^" may carry its own sign: 2 ^ -1.
  ExprPtr powOperand() {
    if (t_.tok == Tok::Minus || t_.tok == Tok::Plus) {
      DepthGuard g(*this);
      const Op op = t_.tok == Tok::Minus ? Op::Neg : Op::Plus;
      const Pos at = t_.pos;
      advance();
      return unary(op, at, powOperand());
    }
    return primary();
  }
  ExprPtr primary() {
    refuseWord();
    ExprPtr e = std::make_unique<Expr>();
    e->pos = t_.pos;
    switch (t_.tok) {
      case Tok::Number:
      case Tok::String:
        e->lit = t_.lit;
        advance();
        return e;
      case Tok::LParen: {
        DepthGuard g(*this);
        advance();
        ExprPtr inner = expression();
        expect(Tok::RParen, err::kExpectedRParen);
        return inner;
      }
      case Tok::Ident:
        switch (t_.kw) {
          case Kw::True:
          case Kw::False:
            e->lit.kind = Literal::Kind::Bool;
            e->lit.i = t_.kw == Kw::True ? -1 : 0;
            advance();
            return e;
          case Kw::Empty:
            advance();
            return e;
          case Kw::None: return reference(false);
          default: break;
        }
        break;
      default: break;
    }
    throw SyntaxError{err::kExpectedExpr, t_.pos};
  }
  std::vector<ExprPtr> argumentList() {
    std::vector<ExprPtr> args;
    DepthGuard g(*this);
    advance();  // "("
    if (t_.tok != Tok::RParen) {
      for (;;) {
        args.push_back(expression());
        if (t_.tok != Tok::Comma) break;
        advance();
      }
    }
    expect(Tok::RParen, err::kExpectedRParen);
    return args;
  }
  // name, name(args), builtin(args), and .member[(args)] after any of them.
  ExprPtr reference(bool statementStart) {
    refuseWord();
    ExprPtr e = std::make_unique<Expr>();
    e->pos = t_.pos;
    const std::u16string name = t_.text;
    advance();
    Builtin b;
    if (findBuiltin(qx::toUpper(name), &b)) {
      if (statementStart) throw SyntaxError{err::kExpectedStmt, e->pos};
      if (t_.tok != Tok::LParen) throw SyntaxError{err::kExpectedLParen, t_.pos};
      e->kind = ExprKind::Builtin;
      e->builtin = b;
      e->args = argumentList();
    } else {
      e->slot = slotOf(name);
      if (t_.tok == Tok::LParen) {
        e->kind = ExprKind::Call;
        e->hasArgs = true;
        e->args = argumentList();
      } else {
        e->kind = ExprKind::Name;
      }
    }
    uint32_t chain = 0;
    while (t_.tok == Tok::Dot) {
      DepthGuard g(*this);
      ++chain;
      advance();
      if (t_.tok != Tok::Ident) throw SyntaxError{err::kExpectedIdent, t_.pos};
      ExprPtr m = std::make_unique<Expr>();
      m->kind = ExprKind::Member;
      m->pos = t_.pos;
      m->slot = memberOf(t_.text);
      m->cache = prog_->memberSites++;
      advance();
      m->a = std::move(e);
      if (t_.tok == Tok::LParen) {
        m->hasArgs = true;
        m->args = argumentList();
      }
      e = std::move(m);
    }
    return e;
  }

  Lexer lex_;
  Token t_;
  Program* prog_ = nullptr;
  std::map<std::u16string, uint32_t> slots_;
  uint32_t exprDepth_ = 0, blockDepth_ = 0;
  struct {
    int forDepth = 0, doDepth = 0;
  } loops_;
};

std::vector<std::u16string> splitLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\r' || text[i] == u'\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (i < text.size() && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  return lines;
}

}  // namespace

std::shared_ptr<const Program> parse(std::u16string_view text, Error* err, LANGID language) {
  auto p = std::make_shared<Program>();
  p->lines = splitLines(text);
  try {
    Parser parser(text);
    parser.parseProgram(*p);
  } catch (const SyntaxError& e) {
    if (err) {
      err->code = vbError(e.number);
      err->source = compileSource(language);
      err->description = errorText(err->code, language);
      err->line = e.pos.line;
      err->column = e.pos.column;
      err->lineText = e.pos.line >= 1 && e.pos.line <= p->lines.size() ? p->lines[e.pos.line - 1] : std::u16string();
    }
    return nullptr;
  } catch (const std::bad_alloc&) {
    if (err) {
      *err = Error{};
      err->code = vbError(err::kSynOutOfMemory);
      err->source = compileSource(language);
      err->description = errorText(err->code, language);
    }
    return nullptr;
  }
  return p;
}

std::vector<std::u16string> namesOf(const Program& program) { return program.names; }

}  // namespace qxf
