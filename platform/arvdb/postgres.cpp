// The PostgreSQL engine over libpq: a database per container on the server of the Database
// settings. Values travel as parameters (text form, bytea in binary form); names of databases
// are quoted by libpq. Results with rows are read through a held cursor in blocks, so several
// can stay open on one connection.
#include <libpq-fe.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <map>

#include "arvdb/arvdb.h"
#include "backend.h"

namespace qx::arvdb {

namespace {

constexpr int kFetchRows = 256;
constexpr Oid kOidBool = 16, kOidBytea = 17, kOidInt8 = 20, kOidInt2 = 21, kOidInt4 = 23, kOidOid = 26,
              kOidFloat4 = 700, kOidFloat8 = 701, kOidInt8Array = 1016, kOidNumeric = 1700;

struct Result {
  PGresult* r = nullptr;
  explicit Result(PGresult* p = nullptr) : r(p) {}
  ~Result() { PQclear(r); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  void reset(PGresult* p) {
    PQclear(r);
    r = p;
  }
};

HRESULT mapState(const char* state) {
  std::string_view s(state ? state : "");
  if (s == "42P01" || s == "3D000" || s == "42883") return ARVDB_E_NOTABLE;
  if (s.starts_with("23")) return ARVDB_E_INTEGRITY;
  return ARVDB_E_STATEMENT;
}

// Whether the result is a success; otherwise err holds the server's text.
bool check(PGconn* c, PGresult* r, Error& err) {
  ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return true;
  const char* msg = r ? PQresultErrorMessage(r) : PQerrorMessage(c);
  std::string text = msg && *msg ? msg : "PostgreSQL error";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  err.set(r ? mapState(PQresultErrorField(r, PG_DIAG_SQLSTATE)) : ARVDB_E_STATEMENT, text);
  return false;
}

// Runs a statement; inside a begun transaction a failure undoes only this statement (a savepoint
// around it), so the transaction goes on as it would on SQLite.
PGresult* execGuarded(PGconn* c, const std::string& sql, int n = 0, const Oid* types = nullptr,
                      const char* const* values = nullptr, const int* lengths = nullptr, const int* formats = nullptr) {
  bool guarded = PQtransactionStatus(c) == PQTRANS_INTRANS;
  if (guarded) PQclear(PQexec(c, "SAVEPOINT qx_statement"));
  PGresult* r = PQexecParams(c, sql.c_str(), n, types, values, lengths, formats, 0);
  ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (guarded) {
    bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    PQclear(PQexec(c, ok ? "RELEASE SAVEPOINT qx_statement" : "ROLLBACK TO SAVEPOINT qx_statement"));
  }
  return r;
}

std::string quoteIdent(PGconn* c, const std::string& name) {
  char* q = PQescapeIdentifier(c, name.c_str(), name.size());
  std::string out = q ? q : "";
  PQfreemem(q);
  return out;
}

PGconn* open(const Target& t, const std::string& dbname, Error& err) {
  std::vector<const char*> keys, values;
  auto add = [&](const char* k, const std::string& v) {
    if (!v.empty()) {
      keys.push_back(k);
      values.push_back(v.c_str());
    }
  };
  std::string appName = "qx", timeout = "10", encoding = "UTF8";
  add("host", t.host);
  add("port", t.port);
  add("user", t.user);
  add("password", t.password);
  add("dbname", dbname);
  add("application_name", appName);
  add("connect_timeout", timeout);
  add("client_encoding", encoding);
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* c = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!c || PQstatus(c) != CONNECTION_OK) {
    std::string text = c ? PQerrorMessage(c) : "out of memory";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    bool missing = text.find("does not exist") != std::string::npos && text.find("database") != std::string::npos;
    err.set(missing ? ARVDB_E_NOTABLE : E_FAIL, text);
    PQfinish(c);
    return nullptr;
  }
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  return c;
}

class PgSession;

class PgStatement final : public Statement {
 public:
  PgStatement(PgSession& s, std::string sql);
  ~PgStatement() override { close(); }
  bool execute(const std::vector<Value>& params, Error& err) override;
  bool next(Error& err) override;
  void close() override;
  bool identity(int64_t& id, Error& err) override;
  int columnCount() const override { return static_cast<int>(names_.size()); }
  const std::string& columnName(int c) const override { return names_[static_cast<size_t>(c)]; }
  Kind kind(int c) const override {
    if (PQgetisnull(res_.r, row_, c)) return Kind::Null;
    switch (PQftype(res_.r, c)) {
      case kOidBool:
      case kOidInt2:
      case kOidInt4:
      case kOidInt8:
      case kOidOid:
        return Kind::Int;
      case kOidFloat4:
      case kOidFloat8:
      case kOidNumeric:
        return Kind::Real;
      case kOidBytea:
        return Kind::Blob;
      default:
        return Kind::Text;
    }
  }
  int64_t asInt(int c) const override {
    const char* v = PQgetvalue(res_.r, row_, c);
    if (PQftype(res_.r, c) == kOidBool) return v[0] == 't' ? 1 : 0;
    int64_t x = 0;
    std::from_chars(v, v + std::strlen(v), x);
    return x;
  }
  double asReal(int c) const override {
    const char* v = PQgetvalue(res_.r, row_, c);
    double x = 0;
    std::string_view s(v);
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    if (PQftype(res_.r, c) == kOidFloat4) {
      // The server sends a 4-byte float's shortest decimal ("0.1"): read as a float and widened,
      // it is the double SQLite gives for the same stored value.
      float f = 0;
      if (std::from_chars(v, v + s.size(), f).ec == std::errc{}) return static_cast<double>(f);
    }
    std::from_chars(v, v + s.size(), x);
    return x;
  }
  std::string_view asBytes(int c) const override {
    const char* v = PQgetvalue(res_.r, row_, c);
    if (PQftype(res_.r, c) != kOidBytea) return {v, static_cast<size_t>(PQgetlength(res_.r, row_, c))};
    auto& slot = decoded_[c];
    if (slot.first != row_ || slot.second.first != res_.r) {
      size_t n = 0;
      unsigned char* p = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
      slot.second.second.assign(reinterpret_cast<const char*>(p), p ? n : 0);
      PQfreemem(p);
      slot.first = row_;
      slot.second.first = res_.r;
    }
    return slot.second.second;
  }

 private:
  bool fetch(Error& err);

  PgSession& s_;
  std::string sql_;
  bool rows_;         // read through a cursor
  std::string table_;  // of an INSERT
  std::string cursor_;
  bool cursorOpen_ = false;
  bool exhausted_ = false;
  Result res_;
  int row_ = -1;
  bool inserted_ = false;
  // The identity column's value of the last row an INSERT made (read through RETURNING, so an
  // explicit value counts as well and no other table's sequence is involved).
  bool hasInsertedId_ = false;
  int64_t insertedId_ = 0;
  std::vector<std::string> names_;
  // Decoded bytea values of the current row, by column: (row, (result, bytes)).
  mutable std::map<int, std::pair<int, std::pair<PGresult*, std::string>>> decoded_;
};

class PgSession final : public Session {
 public:
  explicit PgSession(PGconn* c) : c_(c) {}
  ~PgSession() override { disconnect(); }

  std::unique_ptr<Statement> prepare(const ParsedSql& sql, Error& err) override {
    if (!c_) {
      err.set(ARVDB_E_STATEMENT, "the connection is closed");
      return nullptr;
    }
    // A list is one bigint[] parameter whose rows unnest gives.
    return std::make_unique<PgStatement>(*this, sql.render('$', "SELECT unnest(", ")"));
  }
  bool exec(const std::string& sql, Error& err) override {
    if (!live(err)) return false;
    Result r(PQexec(c_, sql.c_str()));
    return check(c_, r.r, err);
  }
  bool begin(Error& err) override {
    begun_ = exec("BEGIN", err);
    return begun_;
  }
  bool commit(Error& err) override {
    if (!live(err)) {
      begun_ = false;
      return false;
    }
    begun_ = false;
    Result r(PQexec(c_, "COMMIT"));
    if (!check(c_, r.r, err)) return false;
    // A transaction with a failed statement ends in a rollback even when asked to commit.
    if (std::string_view(PQcmdStatus(r.r)) == "ROLLBACK") {
      err.set(ARVDB_E_STATEMENT, "the transaction was rolled back after a failed statement");
      return false;
    }
    return true;
  }
  bool rollback(Error& err) override {
    const bool ok = exec("ROLLBACK", err);
    begun_ = false;
    return ok;
  }
  std::string dialect(std::string_view sql) const override { return applyDialect(sql, true); }
  bool tableExists(const std::string& name, Error& err) override {
    if (!live(err)) return false;
    const char* v[1] = {name.c_str()};
    Result r(PQexecParams(c_, "SELECT to_regclass($1) IS NOT NULL", 1, nullptr, v, nullptr, nullptr, 0));
    if (!check(c_, r.r, err)) return false;
    return PQntuples(r.r) == 1 && PQgetvalue(r.r, 0, 0)[0] == 't';
  }
  void disconnect() override {
    if (c_) PQfinish(c_);
    c_ = nullptr;
  }

  // Whether the connection can take a statement. One the server dropped (restarted, or the
  // backend ended) is opened anew, unless a transaction was begun on it: that transaction is lost
  // with the old connection, and its statements and its commit fail until it is ended.
  bool live(Error& err) {
    if (!c_) {
      err.set(ARVDB_E_STATEMENT, "the connection is closed");
      return false;
    }
    if (PQstatus(c_) == CONNECTION_OK) return true;
    if (begun_) {
      err.set(ARVDB_E_STATEMENT, "the connection to the server was lost; the transaction is rolled back");
      return false;
    }
    PQreset(c_);
    if (PQstatus(c_) != CONNECTION_OK) {
      std::string text = PQerrorMessage(c_);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      err.set(ARVDB_E_STATEMENT, "no connection to the server: " + text);
      return false;
    }
    return true;
  }
  PGconn* conn() const { return c_; }
  std::string nextCursor() { return "qx_c" + std::to_string(++cursorSeq_); }
  // The name of a table's identity column, empty when it has none (asked once per table and
  // connection); false when the question failed.
  bool identityColumn(const std::string& table, std::string& column, Error& err) {
    auto it = identity_.find(table);
    if (it != identity_.end()) {
      column = it->second;
      return true;
    }
    const char* v[1] = {table.c_str()};
    Result r(PQexecParams(c_,
                          "SELECT attname FROM pg_attribute WHERE attrelid = to_regclass($1) "
                          "AND attidentity <> '' AND NOT attisdropped",
                          1, nullptr, v, nullptr, nullptr, 0));
    if (!check(c_, r.r, err)) return false;
    column = PQntuples(r.r) >= 1 ? PQgetvalue(r.r, 0, 0) : "";
    identity_[table] = column;
    return true;
  }

 private:
  PGconn* c_;
  bool begun_ = false;  // a transaction was begun and not yet ended
  long cursorSeq_ = 0;
  std::map<std::string, std::string> identity_;
};

// Whether an INSERT already names what it returns.
bool hasReturning(const std::string& sql) { return hasKeyword(sql, "RETURNING"); }

PgStatement::PgStatement(PgSession& s, std::string sql) : s_(s), sql_(std::move(sql)) {
  std::string kw = firstKeyword(sql_);
  rows_ = kw == "SELECT" || kw == "WITH" || kw == "VALUES" || kw == "TABLE";
  if (kw == "INSERT") table_ = insertTarget(sql_);
}

bool PgStatement::execute(const std::vector<Value>& params, Error& err) {
  close();
  if (!s_.live(err)) return false;
  PGconn* c = s_.conn();
  std::vector<std::string> text(params.size());
  std::vector<const char*> values(params.size());
  std::vector<int> lengths(params.size()), formats(params.size());
  std::vector<Oid> types(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    switch (v.kind) {
      case Kind::Null:
        values[i] = nullptr;
        break;
      case Kind::Int:
        text[i] = std::to_string(v.i);
        types[i] = kOidInt8;
        values[i] = text[i].c_str();
        break;
      case Kind::Real: {
        // Not a number is no value, as SQLite stores it: kept as NaN it would count in count()
        // and turn avg() into NaN, so a mean over the same values differed between the engines.
        if (std::isnan(v.r)) {
          values[i] = nullptr;
          break;
        }
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v.r);
        text[i].assign(buf, r.ptr);
        types[i] = kOidFloat8;
        values[i] = text[i].c_str();
        break;
      }
      case Kind::Text:
        // The server stores no NUL in a text, and one sent as a C string would cut the text there.
        if (v.bytes.find('\0') != std::string::npos) {
          err.set(ARVDB_E_STATEMENT, "parameter " + std::to_string(i + 1) +
                                         ": a text holding a NUL character cannot be stored in PostgreSQL");
          return false;
        }
        values[i] = v.bytes.c_str();
        break;
      case Kind::Blob:
        values[i] = v.bytes.data();
        lengths[i] = static_cast<int>(v.bytes.size());
        formats[i] = 1;
        types[i] = kOidBytea;
        break;
      case Kind::IntList:
        text[i] = listText(v, '{', '}');
        types[i] = kOidInt8Array;
        values[i] = text[i].c_str();
        break;
    }
  }
  std::string sql = sql_;
  bool returningId = false;
  if (rows_) {
    cursor_ = s_.nextCursor();
    sql = "DECLARE " + cursor_ + " NO SCROLL CURSOR WITH HOLD FOR " + sql_;
  } else if (!table_.empty() && !hasReturning(sql_)) {
    // The new row's identity comes back with the INSERT itself.
    std::string column;
    if (!s_.identityColumn(table_, column, err)) return false;
    if (!column.empty()) {
      size_t end = sql.find_last_not_of(" \t\r\n;");
      sql.erase(end == std::string::npos ? 0 : end + 1);
      sql += " RETURNING " + quoteIdent(c, column);
      returningId = true;
    }
  }
  Result r(execGuarded(c, sql, static_cast<int>(params.size()), types.data(), values.data(), lengths.data(),
                       formats.data()));
  if (!check(c, r.r, err)) return false;
  inserted_ = false;
  hasInsertedId_ = false;
  if (returningId) {
    const int n = PQresultStatus(r.r) == PGRES_TUPLES_OK ? PQntuples(r.r) : 0;
    if (n > 0 && !PQgetisnull(r.r, n - 1, 0)) {
      const char* v = PQgetvalue(r.r, n - 1, 0);
      hasInsertedId_ = std::from_chars(v, v + std::strlen(v), insertedId_).ec == std::errc();
    }
    inserted_ = n > 0;
  } else if (rows_) {
    cursorOpen_ = true;
    if (!fetch(err)) return false;
  } else {
    if (PQresultStatus(r.r) == PGRES_TUPLES_OK) {
      res_.reset(r.r);
      r.r = nullptr;
    }
    const char* n = PQcmdTuples(res_.r ? res_.r : r.r);
    inserted_ = !table_.empty() && n && *n && std::strcmp(n, "0") != 0;
  }
  if (res_.r) {
    names_.clear();
    for (int i = 0; i < PQnfields(res_.r); ++i) names_.emplace_back(PQfname(res_.r, i));
  }
  row_ = -1;
  return true;
}

bool PgStatement::fetch(Error& err) {
  std::string q = "FETCH " + std::to_string(kFetchRows) + " FROM " + cursor_;
  res_.reset(execGuarded(s_.conn(), q));
  row_ = -1;
  decoded_.clear();
  if (!check(s_.conn(), res_.r, err)) {
    res_.reset(nullptr);
    return false;
  }
  if (PQntuples(res_.r) < kFetchRows) exhausted_ = true;
  return true;
}

bool PgStatement::next(Error& err) {
  if (!res_.r) return false;
  if (row_ + 1 < PQntuples(res_.r)) {
    ++row_;
    return true;
  }
  if (!cursorOpen_ || exhausted_) {
    row_ = PQntuples(res_.r);
    return false;
  }
  if (!fetch(err)) return false;
  if (PQntuples(res_.r) == 0) return false;
  row_ = 0;
  return true;
}

void PgStatement::close() {
  res_.reset(nullptr);
  decoded_.clear();
  row_ = -1;
  if (cursorOpen_ && s_.conn()) {
    std::string q = "CLOSE " + cursor_;
    Result r(execGuarded(s_.conn(), q));  // fails harmlessly when a rollback already ended it
  }
  cursorOpen_ = false;
  exhausted_ = false;
}

bool PgStatement::identity(int64_t& id, Error&) {
  if (!inserted_ || !hasInsertedId_) return false;
  id = insertedId_;
  return true;
}

// Short connections to the server's own database for the server operations.
PGconn* openServer(const Target& t, Error& err) { return open(t, "postgres", err); }

class PgEngine final : public Engine {
 public:
  std::unique_ptr<Session> connect(const Target& t, Error& err) override {
    PGconn* c = open(t, t.master ? std::string("postgres") : t.database, err);
    if (!c) return nullptr;
    return std::make_unique<PgSession>(c);
  }
  bool createDatabase(const Target& t, Error& err) override {
    PGconn* c = openServer(t, err);
    if (!c) return false;
    std::string q = "CREATE DATABASE " + quoteIdent(c, t.database) +
                    " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'";
    Result r(PQexec(c, q.c_str()));
    bool ok = check(c, r.r, err);
    PQfinish(c);
    return ok;
  }
  bool databaseExists(const Target& t, bool& exists, Error& err) override {
    PGconn* c = openServer(t, err);
    if (!c) return false;
    const char* v[1] = {t.database.c_str()};
    Result r(PQexecParams(c, "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr, v, nullptr, nullptr, 0));
    bool ok = check(c, r.r, err);
    exists = ok && PQntuples(r.r) > 0;
    PQfinish(c);
    return ok;
  }
  bool dropDatabase(const Target& t, Error& err) override {
    PGconn* c = openServer(t, err);
    if (!c) return false;
    std::string q = "DROP DATABASE " + quoteIdent(c, t.database);
    Result r(PQexec(c, q.c_str()));
    bool ok = check(c, r.r, err);
    PQfinish(c);
    return ok;
  }
  bool fileSizes(const Target& t, uint64_t& data, uint64_t& log, Error& err) override {
    PGconn* c = openServer(t, err);
    if (!c) return false;
    const char* v[1] = {t.database.c_str()};
    Result r(PQexecParams(c, "SELECT pg_database_size(datname) FROM pg_database WHERE datname = $1", 1, nullptr, v,
                          nullptr, nullptr, 0));
    bool ok = check(c, r.r, err);
    if (ok && PQntuples(r.r) == 0) {
      err.set(ARVDB_E_NOTABLE, "database \"" + t.database + "\" does not exist");
      ok = false;
    }
    if (ok) {
      const char* s = PQgetvalue(r.r, 0, 0);
      std::from_chars(s, s + std::strlen(s), data);
      log = 0;  // the server's write-ahead log is shared by all its databases
    }
    PQfinish(c);
    return ok;
  }
};

}  // namespace

}  // namespace qx::arvdb

extern "C" QX_EXPORT qx::arvdb::Engine* qxArvPgBackend() {
  static qx::arvdb::PgEngine engine;
  return &engine;
}
