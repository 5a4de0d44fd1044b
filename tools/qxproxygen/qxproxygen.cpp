// qxproxygen: writes the remote proxies and stubs of interfaces from their annotated headers.
//
//   qxproxygen -o <out.cpp> -f <registration function> -i <interface> [-i ...] <header> [...]
//
// Every header given is read; the interfaces named with -i get a stub (server side: reads the
// in-arguments, calls the method, writes the out-arguments) and an interface proxy (client side)
// in <out.cpp>, registered by `void <function>()`. Interfaces and IIDs declared in the other
// headers are known as types of parameters and as bases. The wire form is the one of
// qx::remote::WireWriter (docs/remoting.md): in-arguments in declaration order, then the reply's
// out-arguments in declaration order, each method numbered from 0 after IUnknown's three.
//
// A method it cannot marshal is an error naming the header, line, interface, method and
// parameter; nothing is written then.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Token {
  std::string text;
  int line = 0;
};

struct GenError {
  std::string message;
};

bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

// Splits C++ source into identifiers, numbers and punctuation; comments, literals and
// preprocessor lines are left out.
std::vector<Token> tokenize(const std::string& s) {
  std::vector<Token> out;
  int line = 1;
  bool lineStart = true;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      lineStart = true;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    if (c == '#' && lineStart) {  // a preprocessor line, with its continuations
      while (i < s.size() && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') ++line, ++i;
        ++i;
      }
      continue;
    }
    lineStart = false;
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      i += 2;
      while (i + 1 < s.size() && !(s[i] == '*' && s[i + 1] == '/')) {
        if (s[i] == '\n') ++line;
        ++i;
      }
      i += 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      char q = c;
      ++i;
      while (i < s.size() && s[i] != q) {
        if (s[i] == '\\') ++i;
        if (i < s.size() && s[i] == '\n') ++line;
        ++i;
      }
      ++i;
      out.push_back({std::string(1, q), line});
      continue;
    }
    if (isIdentChar(c)) {
      size_t b = i;
      while (i < s.size() && isIdentChar(s[i])) ++i;
      out.push_back({s.substr(b, i - b), line});
      continue;
    }
    if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
      out.push_back({"::", line});
      i += 2;
      continue;
    }
    out.push_back({std::string(1, c), line});
    ++i;
  }
  return out;
}

enum class Dir { None, In, Out, InOut };

// How one parameter travels.
enum class Kind {
  Scalar,      // by value (in)
  ScalarPtr,   // through a pointer (out / inout)
  Guid,        // GUID by value or const reference (in)
  GuidPtr,     // GUID* (out / inout)
  FloatArray,  // const float* with QX_SIZE_IS(count) (in)
  Iface,       // interface pointer (in)
  IfacePtr,    // interface pointer out (X**, or void** with QX_IID_IS)
  TextIn,      // BSTR, LPCWSTR, const OLECHAR*, LPCSTR (in)
  TextOut,     // BSTR* (out)
  RecordIn,    // a record by value, by const reference or through a const pointer (in)
  RecordPtr,   // R* (out / inout)
  ArrayIn,     // const T* with QX_SIZE_IS(count), T a value, GUID or record (in)
  TextBufOut,  // LPWSTR with QX_SIZE_IS(cch): a caller's buffer filled with a text (out)
  CodecIn,     // a record with a wire form of its own (QX_WIRE_CODEC) (in)
  CodecPtr,    // the same through a pointer (out / inout)
};

// What an array's elements are.
enum class Elem { Scalar, Guid, Record, Text };

struct Param {
  std::string name;
  std::string type;       // as declared, for messages
  std::string base;       // the type without const, pointers and references
  Dir dir = Dir::None;
  Kind kind = Kind::Scalar;
  std::string wire;       // i32, u32, u16, f64 for scalars
  std::string wireType;   // int32_t, ...
  std::string sizeIs;     // FloatArray: the in-parameter holding the count
  std::string iidIs;      // IfacePtr of void**: the in-parameter holding the IID
  std::string record;     // RecordIn / RecordPtr: the record's struct name
  bool bstr = false;      // TextIn: a BSTR (the stub makes one)
  bool narrow = false;    // TextIn: an 8-bit text (LPCSTR), each byte one unit on the wire
  bool task = false;      // TextOut: an LPWSTR in task memory (CoTaskMemAlloc) rather than a BSTR
  bool byPointer = false; // RecordIn: through a const pointer
  bool isCount = false;   // the count of an array: travels with the array
  bool unique = false;    // QX_UNIQUE: a pointer that may be null (its presence travels)
  Elem elem = Elem::Scalar;  // ArrayIn: what the elements are
  int line = 0;
};

struct Method {
  std::string name;
  std::string result;
  std::vector<Param> params;
  std::vector<Token> paramTokens;  // parsed when the interface is generated
  int line = 0;
  bool pure = true;
  bool local = false;  // IDispatch's own methods: answered by the proxy, not remoted
  std::vector<std::string> outOn;  // QX_OUT_ON: failure codes whose answer carries the out-arguments too
};

struct Interface {
  std::string name;
  std::string base;
  std::string file;
  int line = 0;
  std::vector<Method> methods;
};

size_t skipBalanced(const std::vector<Token>& t, size_t i, const char* open, const char* close) {
  int depth = 0;
  for (; i < t.size(); ++i) {
    if (t[i].text == open) ++depth;
    if (t[i].text == close && --depth == 0) return i;
  }
  return t.size();
}

// A record (a struct without bases): its fields travel one after another in declaration order.
struct Field {
  std::string name;
  std::string base;  // the field's type
  bool array = false;  // a fixed-size array: every element, in order
};
struct Record {
  std::string name;
  std::string file;
  int line = 0;
  std::vector<Field> fields;
  std::string unsupported;  // why it cannot travel, if it cannot
};

struct Known {
  std::map<std::string, Interface> interfaces;
  std::set<std::string> iids;  // interfaces with an IID (QX_DECLARE_IID / QX_BIND_IID)
  std::set<std::string> codecs;  // records with a hand-written wire form (QX_WIRE_CODEC)
  std::map<std::string, Record> records;
  std::map<std::string, std::string> aliases;  // using A = B;
  std::string resolve(std::string name) const {
    for (int i = 0; i < 8; ++i) {
      auto it = aliases.find(name);
      if (it == aliases.end()) break;
      name = it->second;
    }
    return name;
  }
};

// The fields of a record body (t[open] is its "{", t[close] its "}").
void parseRecord(const std::vector<Token>& t, size_t open, size_t close, Record& r) {
  std::vector<Token> stmt;
  auto finish = [&] {
    if (stmt.empty() || !r.unsupported.empty()) return stmt.clear();
    // Access labels ("public:") ahead of the field.
    while (stmt.size() >= 2 && stmt[1].text == ":" &&
           (stmt[0].text == "public" || stmt[0].text == "private" || stmt[0].text == "protected"))
      stmt.erase(stmt.begin(), stmt.begin() + 2);
    std::vector<std::string> words;
    bool array = false;
    for (size_t i = 0; i < stmt.size(); ++i) {
      const std::string& w = stmt[i].text;
      if (w == "=" || w == "{") break;  // a default member initializer
      if (w == "[") {
        if (array) return r.unsupported = "field of several dimensions", stmt.clear();
        array = true;
        i = skipBalanced(stmt, i, "[", "]");
        continue;
      }
      if (w == "*" || w == "&") return r.unsupported = "a pointer or reference field", stmt.clear();
      if (w == "(" || w == "static" || w == "using" || w == "typedef" || w == "," ||
          w == "struct" || w == "union" || w == "enum" || w == "operator" || w == "template")
        return r.unsupported = "member '" + w + "' in the record", stmt.clear();
      if (w == "const" || w == "::") continue;
      words.push_back(w);
    }
    if (words.size() < 2) return r.unsupported = "a field without a name", stmt.clear();
    Field f;
    f.name = words.back();
    words.pop_back();
    for (const auto& w : words) f.base += (f.base.empty() ? "" : " ") + w;
    f.array = array;
    r.fields.push_back(f);
    stmt.clear();
  };
  for (size_t j = open + 1; j < close; ++j) {
    if (t[j].text == "{") {
      size_t e = skipBalanced(t, j, "{", "}");
      for (size_t k = j; k <= e && k < close; ++k) stmt.push_back(t[k]);
      j = e;
      continue;
    }
    if (t[j].text == ";") {
      finish();
      continue;
    }
    stmt.push_back(t[j]);
  }
  finish();
}

// One member starting at t[i] ("virtual", "STDMETHOD" or "STDMETHOD_"); answers the index after it.
size_t parseMethod(const std::vector<Token>& t, size_t i, size_t end, Interface& itf) {
  Method m;
  m.line = t[i].line;
  size_t p = i;
  if (t[i].text == "STDMETHOD" || t[i].text == "STDMETHOD_") {
    bool typed = t[i].text == "STDMETHOD_";
    size_t close = skipBalanced(t, i + 1, "(", ")");
    if (close >= end) return end;
    if (typed) {
      std::string r;
      size_t k = i + 2;
      for (; k < close && t[k].text != ","; ++k) r += (r.empty() ? "" : " ") + t[k].text;
      m.result = r;
      if (k + 1 < close) m.name = t[k + 1].text;
    } else {
      m.result = "HRESULT";
      m.name = close > i + 2 ? t[i + 2].text : "";
    }
    p = close + 1;
  } else {
    // virtual <result> <name> (
    size_t k = i + 1;
    while (k < end && t[k].text != "(" && t[k].text != ";" && t[k].text != "{") ++k;
    if (k >= end || t[k].text != "(" || k < i + 2) {
      while (k < end && t[k].text != ";") ++k;
      return k + 1;
    }
    m.name = t[k - 1].text;
    for (size_t r = i + 1; r + 1 < k; ++r) m.result += (m.result.empty() ? "" : " ") + t[r].text;
    p = k;
  }
  if (p >= end || t[p].text != "(") return p;
  size_t close = skipBalanced(t, p, "(", ")");
  m.paramTokens.assign(t.begin() + static_cast<long>(p) + 1, t.begin() + static_cast<long>(std::min(close, end)));
  // After the parameters: [const] [override] = 0 ; | PURE ; | { ... }
  size_t k = close + 1;
  bool pure = false;
  while (k < end && t[k].text != ";" && t[k].text != "{") {
    if (t[k].text == "PURE" || (t[k].text == "=" && k + 1 < end && t[k + 1].text == "0")) pure = true;
    if (t[k].text == "QX_OUT_ON" && k + 1 < end && t[k + 1].text == "(") {
      size_t last = skipBalanced(t, k + 1, "(", ")");
      std::string code;
      for (size_t a = k + 2; a <= last && a < end; ++a) {
        if (a == last || t[a].text == ",") {
          if (!code.empty()) m.outOn.push_back(code);
          code.clear();
        } else {
          code += t[a].text;
        }
      }
      k = last;
    }
    ++k;
  }
  if (k < end && t[k].text == "{") k = skipBalanced(t, k, "{", "}");
  m.pure = pure;
  if (!m.name.empty() && m.name[0] != '~') itf.methods.push_back(std::move(m));
  return k + 1;
}

// Finds interfaces (struct X : Base { ... }) and the IIDs bound to types in one header.
void scanHeader(const std::string& file, Known& known) {
  std::ifstream in(file);
  if (!in) throw GenError{file + ": error: cannot read the header"};
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<Token> t = tokenize(ss.str());
  for (size_t i = 0; i < t.size(); ++i) {
    if ((t[i].text == "QX_DECLARE_IID" || t[i].text == "QX_BIND_IID") && i + 2 < t.size() && t[i + 1].text == "(") {
      known.iids.insert(t[i + 2].text);
      continue;
    }
    if (t[i].text == "QX_WIRE_CODEC" && i + 2 < t.size() && t[i + 1].text == "(") {
      known.codecs.insert(t[i + 2].text);
      continue;
    }
    if (t[i].text == "using" && i + 4 < t.size() && t[i + 2].text == "=" && isIdentStart(t[i + 3].text[0]) &&
        t[i + 4].text == ";") {
      known.aliases[t[i + 1].text] = t[i + 3].text;
      continue;
    }
    if ((t[i].text != "struct" && t[i].text != "class") || i + 3 >= t.size()) continue;
    if (!isIdentStart(t[i + 1].text[0])) continue;
    if (t[i + 2].text == "{") {
      Record r;
      r.name = t[i + 1].text;
      r.file = file;
      r.line = t[i + 1].line;
      size_t close = skipBalanced(t, i + 2, "{", "}");
      parseRecord(t, i + 2, close, r);
      known.records[r.name] = std::move(r);
      i = close;
      continue;
    }
    if (t[i + 2].text != ":") continue;
    size_t k = i + 3;
    if (t[k].text == "public") ++k;
    std::string base;
    while (k < t.size() && t[k].text != "{" && t[k].text != "," && t[k].text != ";") base += t[k++].text;
    if (k >= t.size() || t[k].text != "{") continue;  // several bases, or a declaration
    Interface itf;
    itf.name = t[i + 1].text;
    itf.base = base.rfind("::", 0) == 0 ? base.substr(2) : base;
    itf.file = file;
    itf.line = t[i + 1].line;
    size_t close = skipBalanced(t, k, "{", "}");
    for (size_t j = k + 1; j < close;) {
      const std::string& w = t[j].text;
      if (w == "{") {
        j = skipBalanced(t, j, "{", "}") + 1;
      } else if (w == "virtual" || w == "STDMETHOD" || w == "STDMETHOD_") {
        j = parseMethod(t, j, close, itf);
      } else {
        ++j;
      }
    }
    known.interfaces[itf.name] = std::move(itf);
    i = close;
  }
}

struct ScalarType {
  const char* wire;
  const char* wireType;
};
const std::map<std::string, ScalarType>& scalarTypes() {
  static const std::map<std::string, ScalarType> m = {
      {"LONG", {"i32", "int32_t"}},      {"INT", {"i32", "int32_t"}},       {"int", {"i32", "int32_t"}},
      {"int32_t", {"i32", "int32_t"}},   {"BOOL", {"i32", "int32_t"}},      {"HRESULT", {"i32", "int32_t"}},
      {"ULONG", {"u32", "uint32_t"}},    {"DWORD", {"u32", "uint32_t"}},    {"UINT", {"u32", "uint32_t"}},
      {"uint32_t", {"u32", "uint32_t"}},   {"LCID", {"u32", "uint32_t"}}, {"unsigned", {"u32", "uint32_t"}}, {"unsigned int", {"u32", "uint32_t"}},
      {"USHORT", {"u16", "uint16_t"}},   {"WORD", {"u16", "uint16_t"}},     {"uint16_t", {"u16", "uint16_t"}},
      {"BYTE", {"u16", "uint16_t"}},     {"UCHAR", {"u16", "uint16_t"}},    {"uint8_t", {"u16", "uint16_t"}},
      {"VARIANT_BOOL", {"u16", "uint16_t"}},
      {"SHORT", {"u16", "uint16_t"}},    {"int16_t", {"u16", "uint16_t"}},  {"double", {"f64", "double"}},
      {"DOUBLE", {"f64", "double"}},     {"DATE", {"f64", "double"}},      {"FLOAT", {"f32", "float"}},
      {"float", {"f32", "float"}},
      {"WCHAR", {"u16", "uint16_t"}},    {"OLECHAR", {"u16", "uint16_t"}},  {"char16_t", {"u16", "uint16_t"}},
      {"LONGLONG", {"i64", "int64_t"}},  {"LONG64", {"i64", "int64_t"}},  {"int64_t", {"i64", "int64_t"}},
      {"ULONGLONG", {"u64", "uint64_t"}}, {"DWORD64", {"u64", "uint64_t"}}, {"uint64_t", {"u64", "uint64_t"}},
  };
  return m;
}

size_t scalarWireSize(const std::string& wire) {
  if (wire == "u16") return 2;
  return wire == "f64" || wire == "i64" || wire == "u64" ? 8 : 4;
}

// 8-bit values travel as u16; a unit above 0xFF is refused.
bool isByteType(const std::string& b) { return b == "BYTE" || b == "UCHAR" || b == "uint8_t"; }

bool isGuidType(const std::string& b) { return b == "GUID" || b == "IID" || b == "CLSID"; }
bool isGuidRef(const std::string& b) { return b == "REFIID" || b == "REFGUID" || b == "REFCLSID"; }

std::string where(const Interface& itf, int line) { return itf.file + ":" + std::to_string(line) + ": error: "; }

// Why the record `name` cannot travel (empty: it can).
std::string recordProblem(const std::string& name, const Known& known, int depth = 0) {
  auto it = known.records.find(known.resolve(name));
  if (it == known.records.end()) return "no wire form for this type";
  const Record& r = it->second;
  if (depth > 16) return "record " + r.name + " nests too deep";
  if (!r.unsupported.empty()) return "record " + r.name + ": " + r.unsupported;
  if (r.fields.empty()) return "record " + r.name + " has no fields";
  for (const Field& f : r.fields) {
    if (scalarTypes().count(f.base) || isGuidType(f.base)) continue;
    std::string inner = recordProblem(f.base, known, depth + 1);
    if (!inner.empty()) return "record " + r.name + ": field '" + f.name + "' of type '" + f.base + "': " + inner;
  }
  return {};
}

Param parseParam(const Interface& itf, const Method& m, const std::vector<Token>& toks, size_t index, const Known& known) {
  Param p;
  p.line = toks.empty() ? m.line : toks.front().line;
  std::vector<std::string> type;
  bool isConst = false;
  int stars = 0, refs = 0;
  for (size_t i = 0; i < toks.size(); ++i) {
    const std::string& w = toks[i].text;
    if (w == "=") break;  // a default argument
    if (w == "QX_IN") p.dir = p.dir == Dir::Out ? Dir::InOut : Dir::In;
    else if (w == "QX_OUT") p.dir = p.dir == Dir::In ? Dir::InOut : Dir::Out;
    else if (w == "QX_INOUT") p.dir = Dir::InOut;
    else if (w == "QX_UNIQUE") p.unique = true;
    else if (w == "QX_RETVAL") continue;
    else if (w == "QX_SIZE_IS" || w == "QX_LENGTH_IS" || w == "QX_IID_IS") {
      size_t close = skipBalanced(toks, i + 1, "(", ")");
      std::string arg;
      for (size_t k = i + 2; k < close && k < toks.size(); ++k) arg += toks[k].text;
      if (w == "QX_SIZE_IS") p.sizeIs = arg;
      else if (w == "QX_IID_IS") p.iidIs = arg;
      else throw GenError{where(itf, p.line) + itf.name + "::" + m.name + ": QX_LENGTH_IS cannot be marshalled"};
      i = close;
    } else if (w == "const") isConst = true;
    else if (w == "*") ++stars;
    else if (w == "&") ++refs;
    else if (w == "::") continue;
    else type.push_back(w);
  }
  // The last word is the name when a type precedes it.
  if (type.size() >= 2) {
    p.name = type.back();
    type.pop_back();
  } else {
    p.name = "a" + std::to_string(index);
  }
  std::string base;
  for (const auto& w : type) base += (base.empty() ? "" : " ") + w;
  p.base = base;
  p.type = (isConst ? "const " : "") + base + std::string(static_cast<size_t>(stars), '*') + std::string(static_cast<size_t>(refs), '&');
  auto fail = [&](const std::string& why) {
    return GenError{where(itf, p.line) + itf.name + "::" + m.name + ": cannot marshal parameter '" + p.name +
                    "' of type '" + p.type + "': " + why};
  };
  if (p.dir == Dir::None) {
    if (stars || refs) throw fail("a pointer needs QX_IN, QX_OUT or QX_INOUT");
    p.dir = Dir::In;
  }
  auto scalar = scalarTypes().find(base);
  bool iface = base == "IUnknown" || known.iids.count(base) || known.interfaces.count(base);
  if ((base == "float" || base == "FLOAT") && stars == 1 && !refs && p.dir == Dir::In) {
    if (p.sizeIs.empty()) throw fail("an array needs QX_SIZE_IS(count)");
    return p.kind = Kind::FloatArray, p;
  }
  bool charType = base == "OLECHAR" || base == "WCHAR";
  if (p.dir == Dir::Out && !refs && !isConst && ((base == "LPWSTR" && !stars) || (charType && stars == 1))) {
    if (p.sizeIs.empty()) throw fail("a text buffer needs QX_SIZE_IS(count of characters)");
    return p.kind = Kind::TextBufOut, p;
  }
  std::string resolved = known.resolve(base);
  if (known.codecs.count(resolved) && !iface) {
    p.record = resolved;
    if (p.dir == Dir::In && ((!stars && (!refs || isConst)) || (stars == 1 && isConst && !refs))) {
      p.byPointer = stars == 1;
      return p.kind = Kind::CodecIn, p;
    }
    if (p.dir != Dir::In && stars == 1 && !refs && !isConst) return p.kind = Kind::CodecPtr, p;
    throw fail("a record travels by value, by const reference, through a const pointer (in) or a pointer (out)");
  }
  if (!p.sizeIs.empty() && stars == 1 && !refs && isConst && p.dir == Dir::In) {
    // Blocks of bytes keep hand-written code (a unit a byte would double them on the wire).
    if (scalar != scalarTypes().end() && !isByteType(base)) {
      p.wire = scalar->second.wire;
      p.wireType = scalar->second.wireType;
      p.elem = Elem::Scalar;
    } else if (isGuidType(base)) {
      p.elem = Elem::Guid;
    } else if (base == "LPCWSTR" || base == "LPCOLESTR") {
      p.elem = Elem::Text;
    } else if (known.records.count(resolved) && !iface) {
      std::string problem = recordProblem(base, known);
      if (!problem.empty()) throw fail(problem);
      p.record = resolved;
      p.elem = Elem::Record;
    } else {
      throw fail("no wire form for the elements of this array");
    }
    return p.kind = Kind::ArrayIn, p;
  }
  if (isGuidType(base) && stars == 1 && !refs && isConst && p.dir == Dir::In) {
    p.byPointer = true;
    return p.kind = Kind::Guid, p;
  }
  bool textType = base == "LPCWSTR" || base == "LPCOLESTR";
  if (((base == "BSTR" && !isConst) || textType) && !stars && !refs && p.dir == Dir::In) {
    p.bstr = base == "BSTR";
    return p.kind = Kind::TextIn, p;
  }
  if ((base == "OLECHAR" || base == "WCHAR") && isConst && stars == 1 && !refs && p.dir == Dir::In)
    return p.kind = Kind::TextIn, p;
  if (base == "LPCSTR" && !stars && !refs && p.dir == Dir::In) {
    p.narrow = true;
    return p.kind = Kind::TextIn, p;
  }
  if (base == "BSTR" && stars == 1 && !refs && !isConst && p.dir == Dir::Out) return p.kind = Kind::TextOut, p;
  if (base == "LPWSTR" && stars == 1 && !refs && !isConst && p.dir == Dir::Out) {
    p.task = true;
    return p.kind = Kind::TextOut, p;
  }
  if (known.records.count(known.resolve(base)) && !iface) {
    std::string problem = recordProblem(base, known);
    if (!problem.empty()) throw fail(problem);
    p.record = known.resolve(base);
    if (p.dir == Dir::In && ((!stars && (!refs || isConst)) || (stars == 1 && isConst && !refs))) {
      p.byPointer = stars == 1;
      return p.kind = Kind::RecordIn, p;
    }
    if (p.dir != Dir::In && stars == 1 && !refs && !isConst) return p.kind = Kind::RecordPtr, p;
    throw fail("a record travels by value, by const reference, through a const pointer (in) or a pointer (out)");
  }
  if (scalar != scalarTypes().end() && !refs) {
    p.wire = scalar->second.wire;
    p.wireType = scalar->second.wireType;
    if (stars == 0 && p.dir == Dir::In) return p.kind = Kind::Scalar, p;
    if (stars == 1 && p.dir != Dir::In && !isConst) return p.kind = Kind::ScalarPtr, p;
    throw fail(stars == 0 ? "a value cannot be an out-parameter" : "only single values and float arrays travel");
  }
  if ((isGuidRef(base) && !stars && !refs) || (isGuidType(base) && !stars && (!refs || isConst))) {
    if (p.dir != Dir::In) throw fail("a GUID out-parameter is a GUID*");
    return p.kind = Kind::Guid, p;
  }
  if (isGuidType(base) && stars == 1 && !refs && p.dir != Dir::In && !isConst) return p.kind = Kind::GuidPtr, p;
  if (iface && stars == 1 && !refs && p.dir == Dir::In) return p.kind = Kind::Iface, p;
  if (iface && stars == 2 && !refs && p.dir == Dir::Out) return p.kind = Kind::IfacePtr, p;
  if (base == "void" && stars == 2 && !refs && p.dir == Dir::Out) {
    if (p.iidIs.empty()) throw fail("an untyped interface pointer needs QX_IID_IS(riid)");
    return p.kind = Kind::IfacePtr, p;
  }
  if (iface && p.dir != Dir::In && stars == 1) throw fail("an interface pointer out-parameter is a pointer to a pointer");
  throw fail("no wire form for this type");
}

std::vector<std::vector<Token>> splitParams(const std::vector<Token>& toks) {
  std::vector<std::vector<Token>> out;
  std::vector<Token> cur;
  int depth = 0;
  for (const auto& t : toks) {
    if (t.text == "(" || t.text == "<") ++depth;
    if (t.text == ")" || t.text == ">") --depth;
    if (t.text == "," && depth == 0) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(t);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  if (out.size() == 1 && out[0].size() == 1 && out[0][0].text == "void") out.clear();
  return out;
}

// Parses the parameters of every method of itf and its bases, in slot order.
std::vector<std::pair<const Interface*, Method>> slots(const std::string& name, const Known& known,
                                                       std::set<std::string>& seen) {
  if (name == "IUnknown") return {};
  // The late binding of a dual interface stays in each process: IDispatch's four methods keep
  // their slots (0 to 3), the proxy answers them itself and the stub refuses them.
  if (name == "IDispatch") {
    static const Interface dispatch{"IDispatch", "IUnknown", "", 0, {}};
    std::vector<std::pair<const Interface*, Method>> out;
    for (const char* m : {"GetTypeInfoCount", "GetTypeInfo", "GetIDsOfNames", "Invoke"}) {
      Method method;
      method.name = m;
      method.result = "HRESULT";
      method.local = true;
      out.emplace_back(&dispatch, method);
    }
    return out;
  }
  auto it = known.interfaces.find(name);
  if (it == known.interfaces.end()) throw GenError{"error: interface " + name + " is not declared in the headers given"};
  if (!seen.insert(name).second) throw GenError{"error: interface " + name + " derives from itself"};
  const Interface& itf = it->second;
  if (itf.base != "IUnknown" && itf.base != "IDispatch" && !known.interfaces.count(itf.base))
    throw GenError{where(itf, itf.line) + itf.name + ": base interface " + itf.base +
                   " is not declared in the headers given"};
  auto out = slots(itf.base, known, seen);
  for (Method m : itf.methods) {
    if (!m.pure) throw GenError{where(itf, m.line) + itf.name + "::" + m.name + ": not a pure virtual method"};
    if (m.result != "HRESULT")
      throw GenError{where(itf, m.line) + itf.name + "::" + m.name + ": cannot marshal a method returning '" +
                     m.result + "' (only HRESULT methods are called remotely)"};
    auto groups = splitParams(m.paramTokens);
    for (size_t i = 0; i < groups.size(); ++i) m.params.push_back(parseParam(itf, m, groups[i], i, known));
    for (auto& p : m.params) {
      if (p.kind == Kind::TextBufOut) {
        const Param* count = nullptr;
        for (auto& q : m.params)
          if (q.name == p.sizeIs) count = &q;
        if (!count || count->kind != Kind::Scalar || count->wire != "u32")
          throw GenError{where(itf, p.line) + itf.name + "::" + m.name + ": cannot marshal parameter '" + p.name +
                         "': its size '" + p.sizeIs + "' must be an unsigned 32-bit in-parameter"};
      }
      if (p.kind == Kind::FloatArray || p.kind == Kind::ArrayIn) {
        Param* count = nullptr;
        for (auto& q : m.params)
          if (q.name == p.sizeIs) count = &q;
        if (!count || count->kind != Kind::Scalar || count->wire != "u32")
          throw GenError{where(itf, p.line) + itf.name + "::" + m.name + ": cannot marshal parameter '" + p.name +
                         "': its count '" + p.sizeIs + "' must be an unsigned 32-bit in-parameter"};
        if (count->isCount)
          throw GenError{where(itf, p.line) + itf.name + "::" + m.name + ": two arrays share the count '" +
                         p.sizeIs + "'"};
        count->isCount = true;
      }
      if (p.kind == Kind::IfacePtr && !p.iidIs.empty()) {
        const Param* iid = nullptr;
        for (auto& q : m.params)
          if (q.name == p.iidIs) iid = &q;
        if (!iid || iid->kind != Kind::Guid)
          throw GenError{where(itf, p.line) + itf.name + "::" + m.name + ": cannot marshal parameter '" + p.name +
                         "': QX_IID_IS names no GUID in-parameter"};
      }
    }
    out.emplace_back(&itf, std::move(m));
  }
  if (out.size() > 0xFFFF) throw GenError{where(itf, itf.line) + itf.name + ": too many methods"};
  return out;
}

std::string ifaceIid(const Param& p) {
  return p.iidIs.empty() ? "QX_UUIDOF(" + p.base + ")" : p.iidIs;
}

// The same inside a stub, where parameters are the locals v<index>.
std::string stubIid(const Method& m, const Param& p) {
  if (p.iidIs.empty()) return ifaceIid(p);
  for (size_t i = 0; i < m.params.size(); ++i)
    if (m.params[i].name == p.iidIs) return "v" + std::to_string(i);
  return p.iidIs;
}

// The writer and reader of a record and of the records it holds, each once, inner ones first.
void writeRecordCodec(std::ostream& o, const std::string& name, const Known& known, std::set<std::string>& done) {
  const Record& r = known.records.at(known.resolve(name));
  if (done.count(r.name)) return;
  for (const Field& f : r.fields)
    if (!scalarTypes().count(f.base) && !isGuidType(f.base)) writeRecordCodec(o, f.base, known, done);
  done.insert(r.name);
  auto fieldWire = [&](const Field& f, const std::string& at, bool write) {
    auto sc = scalarTypes().find(f.base);
    if (sc != scalarTypes().end()) {
      if (write) return "qxW." + std::string(sc->second.wire) + "(static_cast<" + sc->second.wireType + ">(" + at + "));";
      return "{ " + std::string(sc->second.wireType) + " qxV{}; if (!qxR." + sc->second.wire + "(&qxV)) return false; " + at +
             " = static_cast<" + f.base + ">(qxV); }";
    }
    if (isGuidType(f.base)) return write ? "qxW.guid(" + at + ");" : "if (!qxR.guid(&" + at + ")) return false;";
    std::string inner = known.resolve(f.base);
    return write ? "qxWrite_" + inner + "(qxW, " + at + ");" : "if (!qxRead_" + inner + "(qxR, &" + at + ")) return false;";
  };
  o << "[[maybe_unused]] void qxWrite_" << r.name << "(qx::remote::WireWriter& qxW, const " << r.name << "& qxV) {\n";
  for (const Field& f : r.fields) {
    if (f.array) o << "  for (const auto& qxE : qxV." << f.name << ") " << fieldWire(f, "qxE", true) << "\n";
    else o << "  " << fieldWire(f, "qxV." + f.name, true) << "\n";
  }
  o << "}\n[[maybe_unused]] bool qxRead_" << r.name << "(qx::remote::WireReader& qxR, " << r.name << "* qxP) {\n";
  for (const Field& f : r.fields) {
    if (f.array) o << "  for (auto& qxE : qxP->" << f.name << ") " << fieldWire(f, "qxE", false) << "\n";
    else o << "  " << fieldWire(f, "qxP->" + f.name, false) << "\n";
  }
  o << "  return true;\n}\n\n";
}

// The index of the parameter `name` of m (its local in a stub is v<index>).
size_t paramIndex(const Method& m, const std::string& name) {
  for (size_t i = 0; i < m.params.size(); ++i)
    if (m.params[i].name == name) return i;
  return 0;
}

// The fewest bytes one value of a record takes on the wire (fixed arrays counted once): bounds
// an array's count by the bytes that remain.
size_t recordWireSize(const std::string& name, const Known& known, int depth = 0) {
  const Record& r = known.records.at(known.resolve(name));
  size_t n = 0;
  for (const Field& f : r.fields) {
    auto sc = scalarTypes().find(f.base);
    if (sc != scalarTypes().end()) n += scalarWireSize(sc->second.wire);
    else if (isGuidType(f.base)) n += 16;
    else if (depth < 16) n += recordWireSize(f.base, known, depth + 1);
  }
  return n ? n : 1;
}

size_t elementWireSize(const Param& p, const Known& known) {
  switch (p.elem) {
    case Elem::Scalar: return scalarWireSize(p.wire);
    case Elem::Guid: return 16;
    case Elem::Record: return recordWireSize(p.record, known);
    case Elem::Text: return 4;
  }
  return 1;
}

std::string elementType(const Param& p) {
  switch (p.elem) {
    case Elem::Scalar: return p.base;
    case Elem::Guid: return "GUID";
    case Elem::Record: return p.record;
    case Elem::Text: return "const char16_t*";
  }
  return {};
}

// Whether a parameter's presence travels ahead of it (a unique pointer that may be null).
bool presenceTravels(const Param& p) {
  if (!p.unique) return false;
  switch (p.kind) {
    case Kind::Guid:
    case Kind::RecordIn:
    case Kind::CodecIn: return p.byPointer;
    case Kind::ScalarPtr:
    case Kind::GuidPtr:
    case Kind::RecordPtr:
    case Kind::CodecPtr: return true;
    default: return false;
  }
}

// The condition under which a call's answer is its HRESULT alone: a failure, unless the method
// gives its out-arguments with that code too (QX_OUT_ON).
std::string answersAlone(const Method& m) {
  std::string c = "FAILED(qxHr)";
  for (const auto& code : m.outOn) c += " && qxHr != " + code;
  return c;
}

void writeStub(std::ostream& o, const std::string& name, const std::vector<std::pair<const Interface*, Method>>& ms,
               const Known& known) {
  o << "HRESULT qxStub_" << name
    << "(IUnknown* qxObject, uint16_t qxSlot, qx::remote::WireReader& qxIn, qx::remote::WireWriter& qxOut) {\n"
    << "  auto* qxSelf = static_cast<" << name << "*>(qxObject);\n"
    << "  (void)qxSelf;\n  (void)qxOut;\n"
    << "  switch (qxSlot) {\n";
  for (size_t s = 0; s < ms.size(); ++s) {
    const Method& m = ms[s].second;
    if (m.local) continue;
    o << "    case " << s << ": {  // " << m.name << "\n";
    // In-arguments, in declaration order (an array's count travels with the array).
    for (size_t i = 0; i < m.params.size(); ++i) {
      const Param& p = m.params[i];
      std::string v = "v" + std::to_string(i);
      std::string h = "h" + std::to_string(i);
      if (p.isCount) continue;
      // hw: the condition under which a unique pointer's value travels (its presence).
      std::string hw;
      if (presenceTravels(p)) {
        o << "      uint32_t " << h << " = 0;\n      if (!qxIn.u32(&" << h << ") || " << h
          << " > 1) return RPC_E_INVALID_DATA;\n";
        hw = h + " && ";
      }
      switch (p.kind) {
        case Kind::Scalar:
          o << "      " << p.wireType << " " << v << "{};\n";
          o << "      if (!qxIn." << p.wire << "(&" << v << ")" << (isByteType(p.base) ? " || " + v + " > 0xFF" : "")
            << ") return RPC_E_INVALID_DATA;\n";
          break;
        case Kind::ArrayIn: {
          std::string t = elementType(p);
          o << "      uint32_t n" << i << " = 0;\n      if (!qxIn.u32(&n" << i << ") || n" << i << " > qxIn.remaining() / "
            << elementWireSize(p, known) << ") return RPC_E_INVALID_DATA;\n"
            << "      std::vector<" << t << "> " << v << "(n" << i << ");\n";
          if (p.elem == Elem::Text) {
            // The texts live in t<i>; the method sees their pointers (null for a null text).
            o << "      std::vector<std::u16string> t" << i << "(n" << i << ");\n"
              << "      for (uint32_t qxK = 0; qxK < n" << i << "; ++qxK) {\n"
              << "        bool qxZ = false;\n"
              << "        if (!qxIn.text(&t" << i << "[qxK], &qxZ)) return RPC_E_INVALID_DATA;\n"
              << "        " << v << "[qxK] = qxZ ? nullptr : t" << i << "[qxK].c_str();\n      }\n";
            break;
          }
          o << "      for (auto& qxE : " << v << ") {\n";
          if (p.elem == Elem::Scalar)
            o << "        " << p.wireType << " qxV{};\n        if (!qxIn." << p.wire
              << "(&qxV)) return RPC_E_INVALID_DATA;\n        qxE = static_cast<" << t << ">(qxV);\n";
          else if (p.elem == Elem::Guid)
            o << "        if (!qxIn.guid(&qxE)) return RPC_E_INVALID_DATA;\n";
          else
            o << "        if (!qxRead_" << p.record << "(qxIn, &qxE)) return RPC_E_INVALID_DATA;\n";
          o << "      }\n";
          break;
        }
        case Kind::TextBufOut: {
          std::string cch = "v" + std::to_string(paramIndex(m, p.sizeIs));
          o << "      if (" << cch << " > qx::remote::kMaxMessageBytes / 2) return E_INVALIDARG;\n"
            << "      std::u16string o" << i << "(static_cast<size_t>(" << cch << "), u'\\0');\n";
          break;
        }
        case Kind::CodecIn:
          o << "      " << p.record << " " << v << "{};\n      QxGenFree<" << p.record << "> f" << i << ";\n"
            << "      if (" << (hw.empty() ? "true" : h) << ") {\n        if (!qxWireRead(qxIn, &" << v
            << ")) return RPC_E_INVALID_DATA;\n        f" << i << ".p = &" << v << ";\n      }\n";
          break;
        case Kind::CodecPtr:
          o << "      " << p.record << " o" << i << "{};\n      QxGenFree<" << p.record << "> f" << i << ";\n";
          if (p.dir == Dir::InOut)
            o << "      if (" << hw << "!qxWireRead(qxIn, &o" << i << ")) return RPC_E_INVALID_DATA;\n";
          o << "      f" << i << ".p = &o" << i << ";\n";
          break;
        case Kind::ScalarPtr:
          if (p.dir == Dir::InOut) {
            o << "      " << p.wireType << " " << v << "{};\n";
            o << "      if (" << hw << "(!qxIn." << p.wire << "(&" << v << ")"
              << (isByteType(p.base) ? " || " + v + " > 0xFF" : "") << ")) return RPC_E_INVALID_DATA;\n";
            o << "      " << p.base << " o" << i << " = static_cast<" << p.base << ">(" << v << ");\n";
          } else {
            o << "      " << p.base << " o" << i << "{};\n";
          }
          break;
        case Kind::Guid:
          o << "      GUID " << v << "{};\n";
          o << "      if (" << hw << "!qxIn.guid(&" << v << ")) return RPC_E_INVALID_DATA;\n";
          break;
        case Kind::GuidPtr:
          o << "      GUID o" << i << "{};\n";
          if (p.dir == Dir::InOut) o << "      if (" << hw << "!qxIn.guid(&o" << i << ")) return RPC_E_INVALID_DATA;\n";
          break;
        case Kind::FloatArray:
          o << "      const float* " << v << " = nullptr;\n      uint32_t n" << i << " = 0;\n"
            << "      std::vector<float> s" << i << ";\n"
            << "      if (!qxIn.floats(&" << v << ", &n" << i << ", &s" << i << ")) return RPC_E_INVALID_DATA;\n";
          break;
        case Kind::Iface:
          o << "      QxGenRef<" << p.base << "> " << v << ";\n"
            << "      if (HRESULT qxHr = qxIn.iface(" << stubIid(m, p) << ", reinterpret_cast<void**>(&" << v
            << ".p)); FAILED(qxHr)) return qxHr;\n";
          break;
        case Kind::IfacePtr:
          o << "      QxGenRef<" << (p.base == "void" ? "IUnknown" : p.base) << "> o" << i << ";\n";
          break;
        case Kind::TextIn:
          o << "      std::u16string " << v << ";\n      bool z" << i << " = false;\n"
            << "      if (!qxIn.text(&" << v << ", &z" << i << ")) return RPC_E_INVALID_DATA;\n";
          if (p.narrow)
            o << "      std::string n" << i << ";\n      for (char16_t c : " << v
              << ") {\n        if (c == 0 || c > 0xFF) return RPC_E_INVALID_DATA;\n        n" << i
              << ".push_back(static_cast<char>(c));\n      }\n";
          if (p.bstr)
            o << "      QxGenBstr b" << i << ";\n      if (!z" << i << " && !(b" << i << ".p = SysAllocStringLen(" << v
              << ".data(), static_cast<UINT>(" << v << ".size())))) return E_OUTOFMEMORY;\n";
          break;
        case Kind::TextOut:
          o << "      " << (p.task ? "QxGenTaskText" : "QxGenBstr") << " o" << i << ";\n";
          break;
        case Kind::RecordIn:
          o << "      " << p.record << " " << v << "{};\n"
            << "      if (" << hw << "!qxRead_" << p.record << "(qxIn, &" << v << ")) return RPC_E_INVALID_DATA;\n";
          break;
        case Kind::RecordPtr:
          o << "      " << p.record << " o" << i << "{};\n";
          if (p.dir == Dir::InOut)
            o << "      if (" << hw << "!qxRead_" << p.record << "(qxIn, &o" << i << ")) return RPC_E_INVALID_DATA;\n";
          break;
      }
    }
    o << "      if (!qxIn.finished()) return RPC_E_INVALID_DATA;\n";
    o << "      HRESULT qxHr = qxSelf->" << m.name << "(";
    for (size_t i = 0; i < m.params.size(); ++i) {
      const Param& p = m.params[i];
      std::string v = "v" + std::to_string(i);
      if (i) o << ", ";
      if (p.isCount) {
        for (size_t a = 0; a < m.params.size(); ++a)
          if ((m.params[a].kind == Kind::FloatArray || m.params[a].kind == Kind::ArrayIn) && m.params[a].sizeIs == p.name)
            o << "static_cast<" << p.base << ">(n" << a << ")";
        continue;
      }
      std::string h = "h" + std::to_string(i);
      switch (p.kind) {
        case Kind::Scalar: o << "static_cast<" << p.base << ">(" << v << ")"; break;
        case Kind::ScalarPtr:
        case Kind::GuidPtr:
        case Kind::RecordPtr:
        case Kind::CodecPtr: o << (presenceTravels(p) ? h + " ? &o" + std::to_string(i) + " : nullptr" : "&o" + std::to_string(i)); break;
        case Kind::Guid:
        case Kind::RecordIn:
        case Kind::CodecIn:
          if (presenceTravels(p)) o << h << " ? &" << v << " : nullptr";
          else if (p.byPointer) o << "&" << v;
          else o << v;
          break;
        case Kind::ArrayIn: o << v << ".data()"; break;
        case Kind::TextBufOut: o << "o" << i << ".empty() ? nullptr : o" << i << ".data()"; break;
        case Kind::FloatArray: o << "const_cast<float*>(" << v << ")"; break;
        case Kind::Iface: o << v << ".p"; break;
        case Kind::IfacePtr:
          if (p.base == "void") o << "reinterpret_cast<void**>(&o" << i << ".p)";
          else o << "&o" << i << ".p";
          break;
        case Kind::TextIn:
          if (p.bstr) o << "b" << i << ".p";
          else if (p.narrow) o << "z" << i << " ? nullptr : n" << i << ".c_str()";
          else o << "z" << i << " ? nullptr : " << v << ".c_str()";
          break;
        case Kind::TextOut: o << "&o" << i << ".p"; break;
      }
    }
    o << ");\n      if (" << answersAlone(m) << ") return qxHr;\n";
    for (size_t i = 0; i < m.params.size(); ++i) {
      const Param& p = m.params[i];
      std::string ov = "o" + std::to_string(i);
      std::string when = presenceTravels(p) ? "if (h" + std::to_string(i) + ") " : "";
      if (p.kind == Kind::ScalarPtr)
        o << "      " << when << "qxOut." << p.wire << "(static_cast<" << p.wireType << ">(" << ov << "));\n";
      else if (p.kind == Kind::GuidPtr)
        o << "      " << when << "qxOut.guid(" << ov << ");\n";
      else if (p.kind == Kind::CodecPtr)
        o << "      " << when << "qxWireWrite(qxOut, " << ov << ");\n";
      else if (p.kind == Kind::TextBufOut)
        o << "      qxOut.text(" << ov << ".data(), static_cast<uint32_t>(std::char_traits<char16_t>::length(" << ov
          << ".c_str())));\n";
      else if (p.kind == Kind::IfacePtr)
        o << "      if (HRESULT qxHrOut = qxOut.iface(" << stubIid(m, p) << ", " << ov
          << ".p); FAILED(qxHrOut)) return qxHrOut;\n";
      else if (p.kind == Kind::TextOut && p.task)
        o << "      qxOut.text(" << ov << ".p, " << ov << ".p ? static_cast<uint32_t>(std::char_traits<char16_t>::"
          << "length(" << ov << ".p)) : 0);\n";
      else if (p.kind == Kind::TextOut)
        o << "      qxOut.text(" << ov << ".p, " << ov << ".p ? SysStringLen(" << ov << ".p) : 0);\n";
      else if (p.kind == Kind::RecordPtr)
        o << "      " << when << "qxWrite_" << p.record << "(qxOut, " << ov << ");\n";
    }
    o << "      return qxHr;\n    }\n";
  }
  o << "    default: return qx::remote::kRpcProcNumOutOfRange;\n  }\n}\n\n";
}

std::string declParam(const Param& p) {
  switch (p.kind) {
    case Kind::Scalar: return p.base + " " + p.name;
    case Kind::ScalarPtr: return p.base + "* " + p.name;
    case Kind::Guid: return p.type + " " + p.name;
    case Kind::GuidPtr: return "GUID* " + p.name;
    case Kind::FloatArray: return p.type + " " + p.name;
    case Kind::Iface: return p.base + "* " + p.name;
    case Kind::IfacePtr: return p.base + "** " + p.name;
    case Kind::TextIn:
    case Kind::RecordIn:
    case Kind::RecordPtr:
    case Kind::ArrayIn:
    case Kind::TextBufOut:
    case Kind::CodecIn:
    case Kind::CodecPtr: return p.type + " " + p.name;
    case Kind::TextOut: return (p.task ? "LPWSTR* " : "BSTR* ") + p.name;
  }
  return {};
}

void writeProxy(std::ostream& o, const std::string& name, const std::vector<std::pair<const Interface*, Method>>& ms) {
  o << "class QxProxy_" << name << " final : public " << name << ", public qx::remote::InterfaceProxy {\n"
    << " public:\n"
    << "  QxProxy_" << name << "(IUnknown* manager, qx::remote::RemoteObject* object) : qxManager_(manager), qxObject_(object) {}\n"
    << "  HRESULT QueryInterface(REFIID riid, void** ppv) override { return qxManager_->QueryInterface(riid, ppv); }\n"
    << "  ULONG AddRef() override { return qxManager_->AddRef(); }\n"
    << "  ULONG Release() override { return qxManager_->Release(); }\n"
    << "  void* interfacePointer() override { return static_cast<" << name << "*>(this); }\n";
  for (size_t s = 0; s < ms.size(); ++s) {
    const Method& m = ms[s].second;
    if (m.local) {
      if (m.name == "GetTypeInfoCount")
        o << "  HRESULT GetTypeInfoCount(UINT* pctinfo) override {\n    if (!pctinfo) return E_POINTER;\n"
          << "    *pctinfo = 0;\n    return S_OK;\n  }\n";
      else if (m.name == "GetTypeInfo")
        o << "  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {\n"
          << "    if (ppTInfo) *ppTInfo = nullptr;\n    return E_NOTIMPL;\n  }\n";
      else if (m.name == "GetIDsOfNames")
        o << "  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }\n";
      else
        o << "  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {\n"
          << "    return E_NOTIMPL;\n  }\n";
      continue;
    }
    o << "  HRESULT " << m.name << "(";
    for (size_t i = 0; i < m.params.size(); ++i) o << (i ? ", " : "") << declParam(m.params[i]);
    o << ") override {\n";
    for (const Param& p : m.params) {
      bool mayBeNull = presenceTravels(p);
      if ((p.kind == Kind::ScalarPtr || p.kind == Kind::GuidPtr) && !mayBeNull)
        o << "    if (!" << p.name << ") return E_POINTER;\n";
      if ((p.kind == Kind::Guid || p.kind == Kind::CodecIn) && p.byPointer && !mayBeNull)
        o << "    if (!" << p.name << ") return E_POINTER;\n";
      if (p.kind == Kind::CodecPtr) {
        if (!mayBeNull) o << "    if (!" << p.name << ") return E_POINTER;\n";
        if (p.dir == Dir::Out) o << "    if (" << p.name << ") *" << p.name << " = {};\n";
      }
      if (p.kind == Kind::ArrayIn || p.kind == Kind::TextBufOut)
        o << "    if (!" << p.name << " && " << p.sizeIs << ") return E_POINTER;\n";
      // A unique out-pointer may be null: the answer is then read and dropped.
      if (p.kind == Kind::IfacePtr || p.kind == Kind::TextOut) {
        if (!p.unique) o << "    if (!" << p.name << ") return E_POINTER;\n";
        o << "    " << (p.unique ? "if (" + p.name + ") " : "") << "*" << p.name << " = nullptr;\n";
      }
      if (p.kind == Kind::FloatArray) o << "    if (!" << p.name << " && " << p.sizeIs << ") return E_POINTER;\n";
      if ((p.kind == Kind::RecordPtr || (p.kind == Kind::RecordIn && p.byPointer)) && !mayBeNull)
        o << "    if (!" << p.name << ") return E_POINTER;\n";
    }
    o << "    qx::remote::WireWriter qxW;\n";
    for (const Param& p : m.params) {
      if (p.isCount) continue;
      // A unique pointer: its presence, then (in, in-out) the value when present.
      std::string when;
      if (presenceTravels(p)) {
        o << "    qxW.u32(" << p.name << " ? 1u : 0u);\n";
        when = "if (" + p.name + ") ";
      }
      switch (p.kind) {
        case Kind::ArrayIn:
          o << "    qxW.u32(static_cast<uint32_t>(" << p.sizeIs << "));\n"
            << "    for (uint32_t qxI = 0; qxI < static_cast<uint32_t>(" << p.sizeIs << "); ++qxI) ";
          if (p.elem == Elem::Scalar) o << "qxW." << p.wire << "(static_cast<" << p.wireType << ">(" << p.name << "[qxI]));\n";
          else if (p.elem == Elem::Guid) o << "qxW.guid(" << p.name << "[qxI]);\n";
          else if (p.elem == Elem::Text)
            o << "qxW.text(" << p.name << "[qxI], " << p.name
              << "[qxI] ? static_cast<uint32_t>(std::char_traits<char16_t>::length(" << p.name << "[qxI])) : 0);\n";
          else o << "qxWrite_" << p.record << "(qxW, " << p.name << "[qxI]);\n";
          break;
        case Kind::TextBufOut: break;
        case Kind::CodecIn: o << "    " << when << "qxWireWrite(qxW, " << (p.byPointer ? "*" : "") << p.name << ");\n"; break;
        case Kind::CodecPtr:
          if (p.dir == Dir::InOut) o << "    " << when << "qxWireWrite(qxW, *" << p.name << ");\n";
          break;
        case Kind::Scalar: o << "    qxW." << p.wire << "(static_cast<" << p.wireType << ">(" << p.name << "));\n"; break;
        case Kind::ScalarPtr:
          if (p.dir == Dir::InOut)
            o << "    " << when << "qxW." << p.wire << "(static_cast<" << p.wireType << ">(*" << p.name << "));\n";
          break;
        case Kind::Guid: o << "    " << when << "qxW.guid(" << (p.byPointer ? "*" : "") << p.name << ");\n"; break;
        case Kind::GuidPtr:
          if (p.dir == Dir::InOut) o << "    " << when << "qxW.guid(*" << p.name << ");\n";
          break;
        case Kind::FloatArray: o << "    qxW.floats(" << p.name << ", static_cast<uint32_t>(" << p.sizeIs << "));\n"; break;
        case Kind::Iface:
          o << "    if (HRESULT qxHr = qxW.iface(" << ifaceIid(p) << ", " << p.name << "); FAILED(qxHr)) return qxHr;\n";
          break;
        case Kind::IfacePtr:
        case Kind::TextOut: break;
        case Kind::TextIn:
          if (p.bstr)
            o << "    qxW.text(" << p.name << ", " << p.name << " ? SysStringLen(" << p.name << ") : 0);\n";
          else if (p.narrow)
            o << "    {\n      std::u16string qxT;\n      for (const char* c = " << p.name << "; c && *c; ++c)\n"
              << "        qxT.push_back(static_cast<unsigned char>(*c));\n      qxW.text(" << p.name
              << " ? qxT.data() : nullptr, static_cast<uint32_t>(qxT.size()));\n    }\n";
          else
            o << "    qxW.text(" << p.name << ", " << p.name << " ? static_cast<uint32_t>(std::char_traits<char16_t>::length("
              << p.name << ")) : 0);\n";
          break;
        case Kind::RecordIn:
          o << "    " << when << "qxWrite_" << p.record << "(qxW, " << (p.byPointer ? "*" : "") << p.name << ");\n";
          break;
        case Kind::RecordPtr:
          if (p.dir == Dir::InOut) o << "    " << when << "qxWrite_" << p.record << "(qxW, *" << p.name << ");\n";
          break;
      }
    }
    o << "    qx::remote::WireReply qxReply;\n"
      << "    HRESULT qxHr = qxObject_->call(QX_UUIDOF(" << name << "), " << s << ", qxW, &qxReply);\n"
      << "    if (" << answersAlone(m) << ") return qxHr;\n";
    // Such a code from a peer that sends it alone leaves the out-arguments as cleared above.
    if (!m.outOn.empty()) o << "    if (FAILED(qxHr) && qxReply.bytes.empty()) return qxHr;\n";
    o << "    qx::remote::WireReader qxR = qxReply.reader();\n";
    for (size_t i = 0; i < m.params.size(); ++i) {
      const Param& p = m.params[i];
      std::string t = "t" + std::to_string(i);
      std::string when = presenceTravels(p) ? p.name + " && " : "";
      if (p.kind == Kind::ScalarPtr)
        o << "    " << p.wireType << " " << t << "{};\n    if (" << when << "(!qxR." << p.wire << "(&" << t << ")"
          << (isByteType(p.base) ? " || " + t + " > 0xFF" : "") << ")) return RPC_E_INVALID_DATA;\n";
      else if (p.kind == Kind::GuidPtr)
        o << "    GUID " << t << "{};\n    if (" << when << "!qxR.guid(&" << t << ")) return RPC_E_INVALID_DATA;\n";
      else if (p.kind == Kind::CodecPtr)
        o << "    " << p.record << " " << t << "{};\n    QxGenFree<" << p.record << "> g" << i << ";\n    if ("
          << p.name << ") {\n      if (!qxWireRead(qxR, &" << t << ")) return RPC_E_INVALID_DATA;\n      g" << i
          << ".p = &" << t << ";\n    }\n";
      else if (p.kind == Kind::TextBufOut)
        o << "    std::u16string " << t << ";\n    bool z" << i << " = false;\n    if (!qxR.text(&" << t << ", &z" << i
          << ") || " << t << ".size() > " << p.sizeIs << ") return RPC_E_INVALID_DATA;\n";
      else if (p.kind == Kind::IfacePtr)
        o << "    QxGenRef<IUnknown> " << t << ";\n    if (HRESULT qxHrOut = qxR.iface(" << ifaceIid(p)
          << ", reinterpret_cast<void**>(&" << t << ".p)); FAILED(qxHrOut)) return qxHrOut;\n";
      else if (p.kind == Kind::TextOut)
        o << "    std::u16string " << t << ";\n    bool z" << i << " = false;\n    if (!qxR.text(&" << t << ", &z" << i
          << ")) return RPC_E_INVALID_DATA;\n";
      else if (p.kind == Kind::RecordPtr)
        o << "    " << p.record << " " << t << "{};\n    if (" << when << "!qxRead_" << p.record << "(qxR, &" << t
          << ")) return RPC_E_INVALID_DATA;\n";
    }
    o << "    if (!qxR.finished()) return RPC_E_INVALID_DATA;\n";
    for (size_t i = 0; i < m.params.size(); ++i) {
      const Param& p = m.params[i];
      std::string t = "t" + std::to_string(i);
      std::string when = presenceTravels(p) ? "if (" + p.name + ") " : "";
      if (p.kind == Kind::ScalarPtr) o << "    " << when << "*" << p.name << " = static_cast<" << p.base << ">(" << t << ");\n";
      else if (p.kind == Kind::GuidPtr) o << "    " << when << "*" << p.name << " = " << t << ";\n";
      else if (p.kind == Kind::CodecPtr) {
        // An in-out record's in-value (task memory of the caller) is replaced by the answer.
        o << "    if (" << p.name << ") {\n";
        if (p.dir == Dir::InOut) o << "      qxWireFree(" << p.name << ");\n";
        o << "      *" << p.name << " = " << t << ";\n      g" << i << ".p = nullptr;\n    }\n";
      } else if (p.kind == Kind::TextBufOut) {
        o << "    if (" << p.sizeIs << ") {\n      std::char_traits<char16_t>::copy(" << p.name << ", " << t << ".data(), "
          << t << ".size());\n      if (" << t << ".size() < " << p.sizeIs << ") " << p.name << "[" << t
          << ".size()] = 0;\n    }\n";
      }
      else if (p.kind == Kind::IfacePtr && p.unique)
        o << "    if (" << p.name << ") {\n      *" << p.name << " = reinterpret_cast<" << p.base << "*>(" << t
          << ".p);\n      " << t << ".p = nullptr;\n    }\n";
      else if (p.kind == Kind::IfacePtr)
        o << "    *" << p.name << " = reinterpret_cast<" << p.base << "*>(" << t << ".p);\n    " << t << ".p = nullptr;\n";
      else if (p.kind == Kind::TextOut && p.task)
        o << "    if (" << (p.unique ? p.name + " && " : "") << "!z" << i << ") {\n      *" << p.name << " = static_cast<LPWSTR>(CoTaskMemAlloc((" << t
          << ".size() + 1) * sizeof(char16_t)));\n      if (!*" << p.name << ") return E_OUTOFMEMORY;\n"
          << "      std::char_traits<char16_t>::copy(*" << p.name << ", " << t << ".data(), " << t << ".size());\n"
          << "      (*" << p.name << ")[" << t << ".size()] = 0;\n    }\n";
      else if (p.kind == Kind::TextOut)
        o << "    if (" << (p.unique ? p.name + " && " : "") << "!z" << i << " && !(*" << p.name << " = SysAllocStringLen(" << t << ".data(), static_cast<UINT>(" << t
          << ".size())))) return E_OUTOFMEMORY;\n";
      else if (p.kind == Kind::RecordPtr)
        o << "    " << when << "*" << p.name << " = " << t << ";\n";
    }
    o << "    return qxHr;\n  }\n";
  }
  o << "\n private:\n  IUnknown* qxManager_;\n  qx::remote::RemoteObject* qxObject_;\n};\n\n";
}

int usage() {
  std::cerr << "usage: qxproxygen -o <out.cpp> -f <function> -i <interface> [-i <interface> ...] <header> [...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string outPath, function;
  std::vector<std::string> wanted, headers;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-o" || a == "-f" || a == "-i") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "-o") outPath = v;
      else if (a == "-f") function = v;
      else wanted.push_back(v);
    } else if (!a.empty() && a[0] != '-') {
      headers.push_back(a);
    } else {
      return usage();
    }
  }
  if (outPath.empty() || function.empty() || wanted.empty() || headers.empty()) return usage();
  try {
    Known known;
    for (const auto& h : headers) scanHeader(h, known);
    std::ostringstream o;
    o << "// Generated by qxproxygen from";
    for (const auto& h : headers) o << " " << h;
    o << ". Do not edit.\n#include <cstdint>\n#include <memory>\n#include <string>\n#include <vector>\n\n";
    for (const auto& h : headers) o << "#include \"" << h << "\"\n";
    o << "#include \"qx/com.h\"\n#include \"qx/oleauto.h\"\n#include \"qx/remote.h\"\n\nnamespace {\n\n"
      << "// Holds one reference for the duration of a call.\n"
      << "template <class T>\nstruct QxGenRef {\n  T* p = nullptr;\n  QxGenRef() = default;\n"
      << "  QxGenRef(const QxGenRef&) = delete;\n  QxGenRef& operator=(const QxGenRef&) = delete;\n"
      << "  ~QxGenRef() {\n    if (p) p->Release();\n  }\n};\n\n"
      << "// Frees a string made for the duration of a call.\n"
      << "struct [[maybe_unused]] QxGenBstr {\n  BSTR p = nullptr;\n  QxGenBstr() = default;\n"
      << "  QxGenBstr(const QxGenBstr&) = delete;\n  QxGenBstr& operator=(const QxGenBstr&) = delete;\n"
      << "  ~QxGenBstr() { SysFreeString(p); }\n};\n\n"
      << "// Frees a text in task memory that a method handed out.\n"
      << "struct [[maybe_unused]] QxGenTaskText {\n  LPWSTR p = nullptr;\n  QxGenTaskText() = default;\n"
      << "  QxGenTaskText(const QxGenTaskText&) = delete;\n  QxGenTaskText& operator=(const QxGenTaskText&) = delete;\n"
      << "  ~QxGenTaskText() { CoTaskMemFree(p); }\n};\n\n"
      << "// Frees what a record with a wire form of its own holds (qxWireFree) unless let go.\n"
      << "template <class T>\nstruct [[maybe_unused]] QxGenFree {\n  T* p = nullptr;\n  QxGenFree() = default;\n"
      << "  QxGenFree(const QxGenFree&) = delete;\n  QxGenFree& operator=(const QxGenFree&) = delete;\n"
      << "  ~QxGenFree() {\n    if (p) qxWireFree(p);\n  }\n};\n\n";
    std::vector<std::vector<std::pair<const Interface*, Method>>> all;
    for (const auto& name : wanted) {
      std::set<std::string> seen;
      all.push_back(slots(name, known, seen));
      if (!known.iids.count(name))
        throw GenError{where(known.interfaces.at(name), known.interfaces.at(name).line) + name +
                       ": no IID is declared for it (QX_DECLARE_IID)"};
    }
    std::set<std::string> codecs;
    for (const auto& ms : all)
      for (const auto& m : ms)
        for (const Param& p : m.second.params)
          if (!p.record.empty() && p.kind != Kind::CodecIn && p.kind != Kind::CodecPtr)
            writeRecordCodec(o, p.record, known, codecs);
    for (size_t k = 0; k < wanted.size(); ++k) {
      writeStub(o, wanted[k], all[k], known);
      writeProxy(o, wanted[k], all[k]);
    }
    o << "}  // namespace\n\nvoid " << function << "() {\n";
    for (const auto& name : wanted) {
      o << "  qx::remote::registerStub(QX_UUIDOF(" << name << "), qxStub_" << name << ");\n"
        << "  qx::remote::registerProxy(QX_UUIDOF(" << name << "), [](IUnknown* manager, qx::remote::RemoteObject* object)"
        << " -> std::unique_ptr<qx::remote::InterfaceProxy> { return std::make_unique<QxProxy_" << name
        << ">(manager, object); });\n";
    }
    o << "}\n";
    // Written only when it changed, so an unchanged header rebuilds nothing.
    std::ifstream old(outPath, std::ios::binary);
    std::stringstream before;
    if (old) before << old.rdbuf();
    if (!old || before.str() != o.str()) {
      std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
      out << o.str();
      if (!out.flush()) throw GenError{outPath + ": error: cannot write"};
    }
  } catch (const GenError& e) {
    std::cerr << e.message << "\n";
    std::remove(outPath.c_str());
    return 1;
  }
  return 0;
}
