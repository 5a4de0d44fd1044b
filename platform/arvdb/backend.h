// The seam between the layer's COM objects and a database engine. ArvDatabase holds the SQLite
// engine; the PostgreSQL engine lives in ArvDatabasePg.so, loaded by absolute path on first use,
// which hands out its factory through the C export qxArvPgBackend().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qx/hresult.h"

namespace qx::arvdb {

// A failure: the layer's HRESULT and the engine's own text.
struct Error {
  HRESULT hr = S_OK;
  std::string text;
  bool failed() const { return FAILED(hr); }
  void set(HRESULT h, std::string t) {
    hr = h;
    text = std::move(t);
  }
};

enum class Kind : uint8_t { Null, Int, Real, Text, Blob, IntList };

// A bound value or a buffered column value. Text is UTF-8; a blob's bytes are in bytes too. An
// integer list (bound only, never read) keeps its values in bytes as native 64-bit integers.
struct Value {
  Kind kind = Kind::Null;
  int64_t i = 0;
  double r = 0;
  std::string bytes;

  static Value ofInt(int64_t v) {
    Value x;
    x.kind = Kind::Int;
    x.i = v;
    return x;
  }
  static Value ofReal(double v) {
    Value x;
    x.kind = Kind::Real;
    x.r = v;
    return x;
  }
  static Value ofText(std::string v) {
    Value x;
    x.kind = Kind::Text;
    x.bytes = std::move(v);
    return x;
  }
  static Value ofBlob(std::string v) {
    Value x;
    x.kind = Kind::Blob;
    x.bytes = std::move(v);
    return x;
  }
  static Value ofIntList(const int64_t* v, size_t n);
  size_t listSize() const { return bytes.size() / sizeof(int64_t); }
  int64_t listAt(size_t k) const;
};

// The text of an integer list as the engine reads it: "[1,2,3]" (a JSON array, SQLite) or
// "{1,2,3}" (an array literal, PostgreSQL).
std::string listText(const Value& list, char open, char close);

// SQL text split at its markers: text[0] marker[0] text[1] ... text[n]. markerSlot gives the
// 0-based number of each marker's distinct name (a repeated name is one value).
struct ParsedSql {
  std::vector<std::string> text;
  std::vector<int> markerSlot;
  std::vector<std::string> names;  // distinct bare names, lower case, by slot
  // The slots of the names when there are more than a few (a long IN list), else empty.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> slotIndex;
  // The slot of a bare lower-case name, or -1 when no marker has it.
  int slotOf(std::string_view name) const;
  // Slots bound to an integer list (empty: none). A list marker stands where a subquery may stand,
  // "x IN (:ids)", and the engine writes it as a query of its rows.
  std::vector<bool> listSlot;
  bool isList(int slot) const { return slot < static_cast<int>(listSlot.size()) && listSlot[slot]; }
  // The text with each marker written as prefix + (slot + 1): "?1" for SQLite, "$1" for PostgreSQL;
  // a list marker as listHead + marker + listTail.
  std::string render(char prefix, std::string_view listHead = {}, std::string_view listTail = {}) const;
};

// Splits SQL at ":name" and "?name" markers outside string literals, quoted and bracketed names
// and comments; "::" is a cast, not a marker.
ParsedSql parseMarkers(std::string_view sql);

// Writes the generic type names of a schema script ({ID}, {KEY}, {INT}, {BIGINT}, {FLOAT}, {TEXT},
// {BLOB}, {BOOL}, {TIME}) in the engine's own words.
std::string applyDialect(std::string_view sql, bool postgres);

// Checks a database name (UTF-8): not empty, at most 63 bytes, no path separator, no "..", no
// control character, no quote.
bool validDatabaseName(std::string_view name);

// The table an INSERT writes, as written (quotes kept), or empty.
std::string insertTarget(std::string_view sql);

// Whether a statement holds the keyword (upper case) as a word of its own, outside literals, quoted
// names, comments and markers.
bool hasKeyword(std::string_view sql, std::string_view word);

// The first keyword of a statement, upper case, after blanks and comments ("SELECT", "INSERT").
std::string firstKeyword(std::string_view sql);

// A prepared statement of one session. Calls run under the connection's lock.
class Statement {
 public:
  virtual ~Statement() = default;
  // Runs the statement with one value per slot; the values must stay unchanged until the next
  // execute or close (the engine may read them while the result is read). Afterwards next()
  // gives its rows, if any.
  virtual bool execute(const std::vector<Value>& params, Error& err) = 0;
  // Moves to the next row: true on a row; false at the end or on failure (err set).
  virtual bool next(Error& err) = 0;
  // Ends the current result.
  virtual void close() = 0;
  // The identity the statement's INSERT gave, when it made one.
  virtual bool identity(int64_t& id, Error& err) = 0;

  virtual int columnCount() const = 0;
  virtual const std::string& columnName(int col) const = 0;
  virtual Kind kind(int col) const = 0;
  virtual int64_t asInt(int col) const = 0;
  virtual double asReal(int col) const = 0;
  virtual std::string_view asBytes(int col) const = 0;  // text (UTF-8) or blob
  // A column's value read in one call (a getter's): its kind, and the number in i or r or the
  // bytes of a text or blob (valid as asBytes gives them).
  struct Cell {
    int64_t i = 0;
    double r = 0;
    std::string_view bytes;
  };
  virtual Kind cell(int col, Cell& out) const {
    const Kind k = kind(col);
    if (k == Kind::Int) out.i = asInt(col);
    if (k == Kind::Real) out.r = asReal(col);
    if (k == Kind::Text || k == Kind::Blob) out.bytes = asBytes(col);
    return k;
  }
};

// One engine connection to one database.
class Session {
 public:
  virtual ~Session() = default;
  virtual std::unique_ptr<Statement> prepare(const ParsedSql& sql, Error& err) = 0;
  // Runs a statement without parameters or rows (transaction control, DDL of a script).
  virtual bool exec(const std::string& sql, Error& err) = 0;
  virtual bool begin(Error& err) = 0;
  virtual bool commit(Error& err) = 0;
  virtual bool rollback(Error& err) = 0;
  // Turns the engine's generic type names of a schema script into its own ("{ID}" and so on).
  virtual std::string dialect(std::string_view sql) const = 0;
  // Whether a table exists (a name from the layer's own code, never from outside).
  virtual bool tableExists(const std::string& name, Error& err) = 0;
  // Lets go of the engine connection (the database is being dropped). Statements may still be
  // destroyed afterwards; nothing else is called.
  virtual void disconnect() = 0;
};

// Where a connection goes.
struct Target {
  std::string database;  // checked name; "master" for the server
  bool master = false;
  // SQLite: the container folder. PostgreSQL: host (or socket folder), port, user.
  std::string folder;
  std::string host;
  std::string port;
  std::string user;
  std::string password;  // from the account's credential store, when the settings name one; never shown
};

// The engine: connections and the server operations.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::unique_ptr<Session> connect(const Target& t, Error& err) = 0;
  virtual bool createDatabase(const Target& t, Error& err) = 0;
  virtual bool databaseExists(const Target& t, bool& exists, Error& err) = 0;
  virtual bool dropDatabase(const Target& t, Error& err) = 0;
  virtual bool fileSizes(const Target& t, uint64_t& data, uint64_t& log, Error& err) = 0;
};

// The PostgreSQL library's export.
using PgEngineFn = Engine* (*)();

}  // namespace qx::arvdb
