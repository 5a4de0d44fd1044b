// The SQLite engine: one file Name.db per container in the container folder, in WAL mode with
// synchronous=NORMAL (a committed statement survives a killed process), foreign keys on and a
// busy time-out.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "engines.h"

namespace qx::arvdb {

namespace {

namespace fs = std::filesystem;

// In milliseconds, so a call waits up to ten seconds for another connection's lock before SQLite
// gives up with a busy error.
constexpr int kBusyTimeoutMs = 10000;

// Turns an SQLite result code into the layer's HRESULT. The message is needed as well, because
// SQLite reports a missing table with the same general code as a syntax error.
HRESULT mapCode(int rc, const char* msg) {
  std::string_view m(msg ? msg : "");
  // The low byte is the primary code; extended codes add detail above it. A unique violation
  // arrives as 2067, and 2067 & 0xFF is 19, SQLITE_CONSTRAINT, so each kind of constraint failure
  // ends in the same case.
  switch (rc & 0xFF) {
    case SQLITE_CONSTRAINT:
      return ARVDB_E_INTEGRITY;
    case SQLITE_CANTOPEN:
      return ARVDB_E_NOTABLE;
    case SQLITE_NOMEM:
      return E_OUTOFMEMORY;
    case SQLITE_ERROR:
      if (m.starts_with("no such table") || m.starts_with("no such view")) return ARVDB_E_NOTABLE;
      return ARVDB_E_STATEMENT;
    default:
      return ARVDB_E_STATEMENT;  // busy, locked, damaged file, misuse, read-only
  }
}

// Must run before the next call on the connection, since sqlite3_errmsg describes the latest one.
// Without a connection the text comes from the code alone.
void setError(Error& err, sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  err.set(mapCode(rc, msg), msg ? msg : "SQLite error");
}

class SqliteSession;

// One compiled statement and its result. Rows are read either live from the engine or, after
// detach(), from rows_; buffered_ says which, and each accessor has to handle both. The session
// must outlive the statement, whose destructor still calls into it.
class SqliteStatement final : public Statement {
 public:
  SqliteStatement(SqliteSession& s, sqlite3_stmt* st, bool insert, std::string text);
  ~SqliteStatement() override;

  bool execute(const std::vector<Value>& params, Error& err) override;
  bool next(Error& err) override;
  void close() override;
  // Valid after an execute that ran to its end; step() fills it in. Returns false when the
  // statement made no row id.
  bool identity(int64_t& id, Error&) override {
    id = identity_;
    return hasIdentity_;
  }
  int columnCount() const override { return static_cast<int>(names_.size()); }
  const std::string& columnName(int col) const override { return names_[col]; }
  Kind kind(int col) const override;
  int64_t asInt(int col) const override;
  double asReal(int col) const override;
  std::string_view asBytes(int col) const override;
  Kind cell(int col, Cell& out) const override;

  // Reads the rest of the result into memory and lets the engine statement go, so that a write
  // on the connection commits at once instead of waiting for this reader.
  void detach();

 private:
  // Idle has no result (not run, closed or failed). Pending means execute has already fetched the
  // first row but next() has not yet handed it out. OnRow has a current row. Done means the engine
  // has no more to give, though rows_ may still hold rows after a detach.
  enum class State { Idle, Pending, OnRow, Done };
  bool step(Error& err);
  void readNames();
  Value columnValue(int col) const;
  // No range check: row_ is -1 before the first row and rows_.size() after the last, so this may
  // be called only after next() returned true or on the row that was current at the detach.
  const Value& buffered(int col) const { return rows_[static_cast<size_t>(row_)][static_cast<size_t>(col)]; }

  SqliteSession& s_;
  // Owned here until the destructor hands it to the session's recycle().
  sqlite3_stmt* st_;
  // The rendered SQL, kept because it is the key under which the session stores the idle
  // statement.
  std::string text_;
  bool insert_;
  bool readonly_;
  std::vector<std::string> names_;
  State state_ = State::Idle;
  bool buffered_ = false;
  std::vector<std::vector<Value>> rows_;
  long row_ = -1;
  Error detachError_;  // a failure while the rest of the result was read into memory
  bool hasIdentity_ = false;
  int64_t identity_ = 0;
};

// One connection with its state: the transaction flag, the compiled statements waiting for reuse
// and the statements whose result is still being read. Statements report back through opened(),
// closed() and recycle(), so these lists stay correct only if every change of a statement's state
// goes through them.
class SqliteSession final : public Session {
 public:
  explicit SqliteSession(sqlite3* db) : db_(db) {}
  ~SqliteSession() override { disconnect(); }

  std::unique_ptr<Statement> prepare(const ParsedSql& sql, Error& err) override {
    if (!db_) {
      err.set(ARVDB_E_STATEMENT, "the connection is closed");
      return nullptr;
    }
    // A list is one JSON array parameter, its rows those of json_each: one statement whatever the
    // list's length, never near the engine's limit on parameters.
    if (lost(err)) return nullptr;
    std::string text = sql.render('?', "SELECT value FROM json_each(", ")");
    // An idle statement comes back reset and without bindings, and brings its insert flag along,
    // so neither the compilation nor the identity lookup is repeated.
    if (Idle idle = takeIdle(text); idle.st)
      return std::make_unique<SqliteStatement>(*this, idle.st, idle.insert, std::move(text));
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells the engine that the statement will live long, which fits the
    // idle list. The tail is set to the text behind the first statement.
    int rc = sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &st,
                                &tail);
    if (rc != SQLITE_OK) {
      setError(err, db_, rc);
      return nullptr;
    }
    // SQLite reports success with a null statement when the text holds only blanks or comments.
    if (!st) {
      err.set(ARVDB_E_STATEMENT, "the statement is empty");
      return nullptr;
    }
    // The engine compiles just the first statement: of "SELECT 1; SELECT 2" the second would stay
    // in the tail and be dropped silently. It is refused instead, and the compiled first one
    // released.
    if (tail && firstKeyword(tail) != "") {
      sqlite3_finalize(st);
      err.set(ARVDB_E_STATEMENT, "a data set runs one statement at a time");
      return nullptr;
    }
    // Only an INSERT into a table whose key is its row id makes an identity.
    std::string table = insertTarget(text);
    const bool insert = !table.empty() && hasIdentity(table);
    return std::make_unique<SqliteStatement>(*this, st, insert, std::move(text));
  }

  bool exec(const std::string& sql, Error& err) override {
    if (!db_) {
      err.set(ARVDB_E_STATEMENT, "the connection is closed");
      return false;
    }
    // Open readers are read into memory first. Inside a transaction this does nothing, so COMMIT
    // and ROLLBACK leave readers alone, while BEGIN detaches them.
    detachAll(nullptr);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
      // The message is copied before it is freed; it was allocated by SQLite and has to go back
      // through sqlite3_free.
      std::string text = msg ? msg : sqlite3_errstr(rc);
      sqlite3_free(msg);
      err.set(mapCode(rc, text.c_str()), text);
      return false;
    }
    return true;
  }
  bool begin(Error& err) override {
    // IMMEDIATE takes the write lock at the start. A plain BEGIN would take it at the first write,
    // where a transaction that has already read can be refused as busy half way through.
    begun_ = exec("BEGIN IMMEDIATE", err);
    return begun_;
  }
  bool commit(Error& err) override {
    if (lost(err)) {
      begun_ = false;
      return false;
    }
    const bool ok = exec("COMMIT", err);
    // After a failed COMMIT the flag stays set, since the transaction may still be open (a busy
    // database, for example) and the caller can try again or roll back.
    if (ok) begun_ = false;
    return ok;
  }
  bool rollback(Error& err) override {
    // If the engine has already ended the transaction, a ROLLBACK would fail for want of one, so
    // that case counts as success. Clearing begun_ also ends the state that lost() reports.
    const bool engineEnded = begun_ && db_ && sqlite3_get_autocommit(db_);
    begun_ = false;
    return engineEnded || exec("ROLLBACK", err);
  }
  // A full disk, an I/O error or a lack of memory make SQLite roll back the whole begun
  // transaction, not only the failing statement. Until the caller ends it, every further
  // statement fails (and its commit too): none of them is committed on its own outside it.
  bool lost(Error& err) const {
    // Autocommit is off between BEGIN and the end of a transaction. Finding it on while begun_ is
    // set means the engine ended the transaction by itself.
    if (!begun_ || !db_ || !sqlite3_get_autocommit(db_)) return false;
    err.set(ARVDB_E_STATEMENT, "the transaction was rolled back by the database after a failed statement");
    return true;
  }
  std::string dialect(std::string_view sql) const override { return applyDialect(sql, false); }
  // Looks in the main schema and for tables alone: views and temporary tables are not found. The
  // name is compared without regard to ASCII case.
  bool tableExists(const std::string& name, Error& err) override {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE", -1,
                                &st, nullptr);
    if (rc != SQLITE_OK) {
      setError(err, db_, rc);
      return false;
    }
    sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
  }
  void disconnect() override {
    // Idle statements belong to the session and are finalized here. Those still held by a
    // SqliteStatement follow later, when recycle() finds db_ null. A second call, as from the
    // destructor, has nothing left to do.
    for (Idle& idle : idle_) sqlite3_finalize(idle.st);
    idle_.clear();
    if (db_) sqlite3_close_v2(db_);  // statements still alive keep it until they are finalized
    db_ = nullptr;
  }

  // A statement whose data set went away, reset, kept for the next prepare of the same text (the
  // views run the same few queries again and again, and compiling them costs more than running
  // them). Finalized when the connection goes or when it is the oldest of too many.
  void recycle(std::string text, sqlite3_stmt* st, bool insert) {
    if (!db_) {
      sqlite3_finalize(st);
      return;
    }
    sqlite3_reset(st);
    // Text and blobs are bound without a copy, so an idle statement would otherwise keep pointers
    // into the memory of a caller long gone.
    sqlite3_clear_bindings(st);
    if (idle_.size() >= kIdleStatements) {
      sqlite3_finalize(idle_.front().st);
      idle_.erase(idle_.begin());
    }
    idle_.push_back({std::move(text), st, insert});
  }

  sqlite3* db() const { return db_; }
  // Whether a table's key is an alias of its row id ("INTEGER PRIMARY KEY"), asked once per table.
  bool hasIdentity(std::string table) {
    // The cache key is the name as spelled in the statement, quotes included, so one table written
    // in two ways takes two entries.
    auto it = identity_.find(table);
    if (it != identity_.end()) return it->second;
    std::string name = table;
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      std::string plain;
      for (size_t i = 1; i + 1 < name.size(); ++i) {
        plain += name[i];
        if (name[i] == '"' && name[i + 1] == '"') ++i;
      }
      name = plain;
    }
    sqlite3_stmt* st = nullptr;
    bool has = false;
    // Exactly one key column, of type INTEGER in any case. A key of two columns gives a count of 2
    // and so false; "INT PRIMARY KEY" also gives false, since SQLite makes no row id alias of it.
    // An unknown table yields no columns and false.
    if (sqlite3_prepare_v2(db_,
                           "SELECT (SELECT count(*) FROM pragma_table_info(?1) WHERE pk > 0) = 1 AND EXISTS (SELECT 1 "
                           "FROM pragma_table_info(?1) WHERE pk = 1 AND upper(type) = 'INTEGER')",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      has = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) != 0;
    }
    sqlite3_finalize(st);
    identity_[table] = has;
    return has;
  }
  void opened(SqliteStatement* s) { open_.insert(s); }
  void closed(SqliteStatement* s) { open_.erase(s); }
  void detachAll(SqliteStatement* except) {
    if (!db_ || !sqlite3_get_autocommit(db_)) return;  // inside a transaction nothing waits
    // Collected first, because detach() calls closed(), which erases from open_ and would
    // invalidate the iterator of a loop over it.
    std::vector<SqliteStatement*> others;
    for (SqliteStatement* s : open_)
      if (s != except) others.push_back(s);
    for (SqliteStatement* s : others) s->detach();
  }

 private:
  struct Idle {
    std::string text;
    sqlite3_stmt* st = nullptr;
    bool insert = false;
  };
  static constexpr size_t kIdleStatements = 32;
  // The newest idle statement of this text, taken out of the list (one data set uses it at a time).
  Idle takeIdle(const std::string& text) {
    // Runs from the newest to the oldest. The test comes before the decrement, so the unsigned
    // index ends at 0 without wrapping: three entries give 2, 1, 0.
    for (size_t i = idle_.size(); i-- > 0;) {
      if (idle_[i].text != text) continue;
      Idle found = std::move(idle_[i]);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      return found;
    }
    return {};
  }

  // Owned; null once disconnected, which the other methods use as the sign of a closed connection.
  sqlite3* db_;
  bool begun_ = false;      // between begin and commit or rollback
  std::vector<Idle> idle_;  // oldest first
  std::set<SqliteStatement*> open_;  // statements with a result still being read
  std::map<std::string, bool> identity_;
};

SqliteStatement::SqliteStatement(SqliteSession& s, sqlite3_stmt* st, bool insert, std::string text)
    : s_(s), st_(st), text_(std::move(text)), insert_(insert), readonly_(sqlite3_stmt_readonly(st) != 0) {
  readNames();
}

SqliteStatement::~SqliteStatement() {
  // Unregistered before the handle goes to the idle list, so that detachAll() cannot reach a
  // destroyed object.
  s_.closed(this);
  s_.recycle(std::move(text_), st_, insert_);
}

// Binds, runs the first step and leaves a first row pending. The step is taken here so that a
// write is carried out, and its errors are reported, without a call to next(). Text and blob
// parameters are bound without a copy: the caller's vector must stay unchanged while the result is
// still read from the engine.
bool SqliteStatement::execute(const std::vector<Value>& params, Error& err) {
  close();
  if (!s_.db()) {
    err.set(ARVDB_E_STATEMENT, "the connection is closed");
    return false;
  }
  if (s_.lost(err)) return false;
  // A reset keeps the old bindings. Cleared, any parameter the caller does not supply is NULL
  // instead of the value of an earlier run.
  sqlite3_clear_bindings(st_);
  int count = sqlite3_bind_parameter_count(st_);
  // Engine parameters count from 1, the vector from 0. Surplus values are ignored.
  for (int i = 0; i < count && i < static_cast<int>(params.size()); ++i) {
    const Value& v = params[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    switch (v.kind) {
      case Kind::Null:
        rc = sqlite3_bind_null(st_, i + 1);
        break;
      case Kind::Int:
        rc = sqlite3_bind_int64(st_, i + 1, v.i);
        break;
      case Kind::Real:
        rc = sqlite3_bind_double(st_, i + 1, v.r);
        break;
      case Kind::Text:
        rc = sqlite3_bind_text(st_, i + 1, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_STATIC);
        break;
      case Kind::Blob:  // a zero-length blob stays a blob, not NULL
        rc = sqlite3_bind_blob(st_, i + 1, v.bytes.empty() ? "" : v.bytes.data(), static_cast<int>(v.bytes.size()),
                               SQLITE_STATIC);
        break;
      case Kind::IntList: {  // read by json_each (see prepare)
        const std::string text = listText(v, '[', ']');
        // The list text is a local that dies at the end of this case, so the engine has to take
        // its own copy (SQLITE_TRANSIENT).
        rc = sqlite3_bind_text64(st_, i + 1, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) {
      setError(err, s_.db(), rc);
      return false;
    }
  }
  if (!readonly_) s_.detachAll(this);
  hasIdentity_ = false;
  if (!step(err)) return false;
  // A statement kept from an earlier data set is compiled again by the engine when the schema
  // changed meanwhile: its columns are read again.
  readNames();
  // The first next() must deliver the row already fetched, not step past it.
  if (state_ == State::OnRow) state_ = State::Pending;
  return true;
}

void SqliteStatement::readNames() {
  const int n = sqlite3_column_count(st_);
  names_.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(st_, i);
    std::string_view now(name ? name : "");
    // Assigned only when different, so unchanged names are not written again on every run.
    if (names_[static_cast<size_t>(i)] != now) names_[static_cast<size_t>(i)] = now;
  }
}

bool SqliteStatement::step(Error& err) {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) {
    // Registered with the first row only; later steps of the same result find the state already
    // OnRow.
    if (state_ != State::OnRow) s_.opened(this);
    state_ = State::OnRow;
    return true;
  }
  if (rc == SQLITE_DONE) {
    state_ = State::Done;
    s_.closed(this);
    // An INSERT that added no row leaves the connection's last row id from an earlier one, so the
    // count of changes is checked before it is taken.
    if (insert_ && sqlite3_changes(s_.db()) > 0) {
      hasIdentity_ = true;
      identity_ = sqlite3_last_insert_rowid(s_.db());
    }
    // Reset at the end of the result, not at close, so a finished statement holds no read lock
    // while its data set lives on.
    sqlite3_reset(st_);
    return true;
  }
  s_.closed(this);
  setError(err, s_.db(), rc);
  sqlite3_reset(st_);
  state_ = State::Idle;
  return false;
}

bool SqliteStatement::next(Error& err) {
  if (buffered_) {
    if (row_ + 1 < static_cast<long>(rows_.size())) {
      ++row_;
      return true;
    }
    // Parked behind the last row, so further calls keep returning false. A failure met during the
    // detach is reported here, once, after the rows that were read before it.
    row_ = static_cast<long>(rows_.size());
    if (detachError_.failed()) {
      err = detachError_;
      detachError_ = Error{};
    }
    return false;
  }
  switch (state_) {
    case State::Pending:
      state_ = State::OnRow;
      return true;
    case State::OnRow:
      return step(err) && state_ == State::OnRow;
    default:
      return false;
  }
}

// Returns to Idle from any state. The identity is left alone: it can still be asked for until the
// next execute.
void SqliteStatement::close() {
  if (state_ == State::Pending || state_ == State::OnRow) {
    s_.closed(this);
    sqlite3_reset(st_);
  }
  state_ = State::Idle;
  buffered_ = false;
  detachError_ = Error{};
  rows_.clear();
  row_ = -1;
}

Value SqliteStatement::columnValue(int col) const {
  switch (sqlite3_column_type(st_, col)) {
    case SQLITE_INTEGER:
      return Value::ofInt(sqlite3_column_int64(st_, col));
    case SQLITE_FLOAT:
      return Value::ofReal(sqlite3_column_double(st_, col));
    case SQLITE_TEXT: {
      // The text is fetched before its length, since fetching may convert the value and change the
      // byte count. The copy is needed because the engine's pointer ends with the next step.
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
      return Value::ofText(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st_, col))));
    }
    case SQLITE_BLOB: {
      auto p = static_cast<const char*>(sqlite3_column_blob(st_, col));
      return Value::ofBlob(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st_, col))));
    }
    default:
      return {};
  }
}

void SqliteStatement::detach() {
  // Nothing to do without a current or pending row, or when the rows are already in memory.
  if (buffered_ || (state_ != State::Pending && state_ != State::OnRow)) return;
  bool before = state_ == State::Pending;
  rows_.clear();
  int n = columnCount();
  // The engine already stands on a row, so each round copies first and steps afterwards. With
  // three rows and the reader on the second, rows_ receives the second and the third.
  for (;;) {
    std::vector<Value> row;
    row.reserve(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) row.push_back(columnValue(c));
    rows_.push_back(std::move(row));
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) continue;
    if (rc != SQLITE_DONE) setError(detachError_, s_.db(), rc);  // told when the reader gets there
    break;
  }
  sqlite3_reset(st_);
  s_.closed(this);
  buffered_ = true;
  // A pending first row is still to be delivered by next(), hence -1. Otherwise entry 0 is the row
  // the reader is on, and it stays current.
  row_ = before ? -1 : 0;
  state_ = State::Done;
}

Kind SqliteStatement::kind(int col) const {
  if (buffered_) return buffered(col).kind;
  switch (sqlite3_column_type(st_, col)) {
    case SQLITE_INTEGER:
      return Kind::Int;
    case SQLITE_FLOAT:
      return Kind::Real;
    case SQLITE_TEXT:
      return Kind::Text;
    case SQLITE_BLOB:
      return Kind::Blob;
    default:
      return Kind::Null;
  }
}
// For NULL nothing is written to the cell. An empty text or blob gives an empty view with its own
// kind, so the returned kind is what tells them apart.
Kind SqliteStatement::cell(int col, Cell& out) const {
  if (buffered_) return Statement::cell(col, out);
  // The column's value found once (each column call of the engine finds it anew).
  sqlite3_value* v = sqlite3_column_value(st_, col);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      out.i = sqlite3_value_int64(v);
      return Kind::Int;
    case SQLITE_FLOAT:
      out.r = sqlite3_value_double(v);
      return Kind::Real;
    case SQLITE_TEXT: {
      const void* p = sqlite3_value_text(v);  // the text first, then its length
      const int n = sqlite3_value_bytes(v);
      out.bytes = p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
      return Kind::Text;
    }
    case SQLITE_BLOB: {
      const void* p = sqlite3_value_blob(v);
      const int n = sqlite3_value_bytes(v);
      out.bytes = p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
      return Kind::Blob;
    }
    default:
      return Kind::Null;
  }
}
int64_t SqliteStatement::asInt(int col) const { return buffered_ ? buffered(col).i : sqlite3_column_int64(st_, col); }
double SqliteStatement::asReal(int col) const { return buffered_ ? buffered(col).r : sqlite3_column_double(st_, col); }
// The view points into the engine's or this object's memory. It ends with the next step, close or
// detach, and a write through another statement of the session can cause a detach.
std::string_view SqliteStatement::asBytes(int col) const {
  if (buffered_) return buffered(col).bytes;
  const void* p = sqlite3_column_type(st_, col) == SQLITE_BLOB ? sqlite3_column_blob(st_, col)
                                                               : static_cast<const void*>(sqlite3_column_text(st_, col));
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}

fs::path dbFile(const Target& t) { return fs::path(t.folder) / (t.database + ".db"); }

// Run for every new connection: WAL mode is stored in the file, but the time-out, synchronous and
// foreign_keys belong to the connection. The time-out comes first because the switch to WAL may
// itself have to wait for a lock.
bool configure(sqlite3* db, Error& err) {
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  char* msg = nullptr;
  int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr,
                        nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    err.set(ARVDB_E_STATEMENT, text);
    return false;
  }
  return true;
}

class SqliteEngine final : public Engine {
 public:
  std::unique_ptr<Session> connect(const Target& t, Error& err) override {
    sqlite3* db = nullptr;
    // The master target has no file and gets an empty database in memory, private to this
    // connection.
    std::string path = t.master ? std::string(":memory:") : dbFile(t).string();
    std::error_code ec;
    if (!t.master && !fs::is_regular_file(dbFile(t), ec)) {
      err.set(ARVDB_E_NOTABLE, "database \"" + t.database + "\" does not exist");
      return nullptr;
    }
    // No mutex of its own: every call on a connection runs under the layer's connection lock.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) {
      setError(err, db, rc);
      // A failed open usually still yields a handle, which carries the message and has to be
      // closed after setError has read it.
      sqlite3_close_v2(db);
      return nullptr;
    }
    if (!configure(db, err)) {
      sqlite3_close_v2(db);
      return nullptr;
    }
    return std::make_unique<SqliteSession>(db);
  }

  bool createDatabase(const Target& t, Error& err) override {
    std::error_code ec;
    // The error is not looked at here: if the folder could not be made, the open below fails and
    // reports it.
    fs::create_directories(t.folder, ec);
    fs::path file = dbFile(t);
    if (fs::exists(file, ec)) {
      err.set(ARVDB_E_STATEMENT, "database \"" + t.database + "\" already exists");
      return false;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.string().c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    bool ok = rc == SQLITE_OK && configure(db, err);
    if (rc != SQLITE_OK) setError(err, db, rc);
    sqlite3_close_v2(db);
    return ok;
  }

  bool databaseExists(const Target& t, bool& exists, Error&) override {
    std::error_code ec;
    // A file system error counts as "does not exist"; the call itself succeeds either way.
    exists = fs::is_regular_file(dbFile(t), ec);
    return true;
  }

  bool dropDatabase(const Target& t, Error& err) override {
    std::error_code ec;
    fs::path file = dbFile(t);
    if (!fs::is_regular_file(file, ec)) {
      err.set(ARVDB_E_NOTABLE, "database \"" + t.database + "\" does not exist");
      return false;
    }
    // The side files may well be absent, which is no error. Left behind, they would lie beside a
    // later database of the same name.
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix, ec);
    if (!fs::remove(file, ec)) {
      err.set(ARVDB_E_STATEMENT, "cannot remove the database file: " + ec.message());
      return false;
    }
    return true;
  }

  bool fileSizes(const Target& t, uint64_t& data, uint64_t& log, Error& err) override {
    std::error_code ec;
    fs::path file = dbFile(t);
    if (!fs::is_regular_file(file, ec)) {
      err.set(ARVDB_E_NOTABLE, "database \"" + t.database + "\" does not exist");
      return false;
    }
    data = fs::file_size(file, ec);
    uint64_t wal = fs::file_size(file.string() + "-wal", ec);
    // Without a "-wal" file, as after the last connection has closed cleanly, the size query fails
    // and the log counts as 0.
    log = ec ? 0 : wal;
    return true;
  }
};

}  // namespace

// Opens a file by its full path and does not run configure(): journal mode and foreign keys stay
// as the file and SQLite's defaults have them. The connection gets the engine's own mutex, unlike
// those of connect(). Without create, a missing file is an error.
std::unique_ptr<Session> openSqliteFile(const std::string& path, bool create, Error& err) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    setError(err, db, rc);
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return std::make_unique<SqliteSession>(db);
}

Engine& sqliteEngine() {
  static SqliteEngine engine;
  return engine;
}

}  // namespace qx::arvdb
