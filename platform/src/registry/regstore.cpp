/*
 * Keeps a registry tree of keys and values in an SQLite database and serves it to registry-style
 * calls. A call is bracketed by beginCall, which opens the database if needed and checks the
 * cache, and endCall, which closes the read transaction or undoes writes that commit did not
 * finish. Reads fill an in-memory cache; writes run between beginWrite and commit and bypass it. A
 * counter in a mapped file, shared between processes, goes up after a commit, and beginCall drops
 * the cache when it has moved. Handles carry an epoch that changes with the data folder.
 */
#include "registry/regstore.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "qx/bytes.h"
#include "qx/oleauto.h"
#include "qx/paths.h"
#include "qx/text.h"

namespace qx::reg {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little,
              "registry.gen holds a little-endian counter that is updated in place");

namespace {

// How long SQLite keeps retrying a locked database before it gives SQLITE_BUSY, which fail() turns
// into ERROR_BUSY.
constexpr int kBusyTimeoutMs = 5000;
// Written to the meta table when the schema is created. open() refuses a database with a different
// number, so raising it shuts out existing files unless a migration is added.
constexpr int kSchemaVersion = 1;
// The cache is dropped whole when it grows past this many entries (negative lookups included).
constexpr size_t kMaxCacheEntries = 200000;

int64_t nowFiletime() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>(qx::fileTimeToU64(now));
}

// Resets a cached statement when the step that used it is done.
struct Stmt {
  // Owned by the store's statement table, so it is reset here but not finalized. It stays null
  // when prepare() fails, which the destructor allows for.
  sqlite3_stmt* s = nullptr;
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() {
    if (s) {
      // A SELECT that is not reset stays active and holds its snapshot even past the COMMIT.
      // Clearing the bindings also frees the copies that SQLite made of bound blobs.
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
  void i64(int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
  void blob(int i, const void* p, size_t n) {
    static const char kEmpty = 0;  // a null pointer would bind NULL instead of an empty blob
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. name() depends on that, as its buffer
    // is gone before the statement is stepped.
    sqlite3_bind_blob64(s, i, n ? p : &kEmpty, n, SQLITE_TRANSIENT);
  }
  void name(int i, std::u16string_view n) {
    std::string b = leBytes(n);
    blob(i, b.data(), b.size());
  }
  int step() { return sqlite3_step(s); }
  // The column is read in place and copied out, so the string outlives the next step or reset of
  // the statement.
  std::u16string colName(int c) {
    return fromLeBytes(sqlite3_column_blob(s, c), static_cast<size_t>(sqlite3_column_bytes(s, c)));
  }
};

}  // namespace

// Writes each UTF-16 unit low byte first, so u"A" becomes the bytes 41 00. Stored names and
// lookups must both go through this, because SQLite compares the blobs byte by byte.
std::string leBytes(std::u16string_view s) {
  std::string out;
  out.resize(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    out[2 * i] = static_cast<char>(s[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  return out;
}

// n counts bytes; an odd last byte is dropped, so 5 bytes give 2 units. SQLite returns a null
// pointer for an empty blob, which comes out as an empty string.
std::u16string fromLeBytes(const void* p, size_t n) {
  std::u16string out;
  if (!p) return out;
  ByteReader(static_cast<const uint8_t*>(p), n).utf16(n / 2, out);
  return out;
}

// Splits "Software\Foo\" into "Software" and "Foo". The parts are views into the caller's text,
// which must outlive them. An empty path gives no parts, which lookup() and create() take as the
// starting key itself. After an error, parts may hold the pieces found so far.
LSTATUS splitPath(std::u16string_view path, std::vector<std::u16string_view>& parts) {
  parts.clear();
  if (path.empty()) return ERROR_SUCCESS;
  if (path.front() == u'\\') return ERROR_BAD_PATHNAME;
  // Only one trailing backslash is forgiven: "a\\" with two of them still leaves an empty last
  // part and is rejected below.
  if (path.back() == u'\\') path.remove_suffix(1);
  size_t start = 0;
  // The bound is <= so that an empty part at the very end is visited and refused; with < it would
  // pass unnoticed.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
    parts.push_back(part);
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

Store& Store::instance() {
  // Never destroyed: handles and calls may still come from other threads or atexit handlers.
  static Store* store = new Store();
  return *store;
}

// The fork handlers are registered once, along with the single instance they work on.
Store::Store() { pthread_atfork(&Store::atForkPrepare, &Store::atForkParent, &Store::atForkChild); }

// A child of fork() must not use the parent's SQLite connection; it opens its own on its next
// call. Holding the lock across fork() keeps the state consistent in the child.
void Store::atForkPrepare() { instance().mutex_.lock(); }
void Store::atForkParent() { instance().mutex_.unlock(); }
void Store::atForkChild() {
  Store& s = instance();
  // Only a flag is set here; the next beginCall() drops the inherited connection before anything
  // uses it.
  s.forked_ = true;
  s.mutex_.unlock();
}

// Compares the variables that can move the data folder with the values saved last time, and saves
// the new ones. Unset and empty count as different states. With an unchanged, non-empty QX_HOME
// the other two are not looked at.
bool Store::envChanged() {
  const char* names[3] = {"QX_HOME", "XDG_DATA_HOME", "HOME"};
  std::string* saved[3] = {&envQxHome_, &envXdg_, &envHome_};
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    bool set = v != nullptr;
    if (set != envSet_[i] || (set && *saved[i] != v)) {
      changed = true;
      envSet_[i] = set;
      *saved[i] = set ? v : "";
    }
    // QX_HOME alone decides when it is set.
    if (i == 0 && set && *v && !changed) break;
  }
  return changed;
}

// Must succeed before the other methods touch the database: it leaves db_ open and the cache
// either current or empty. On failure the error from open() is passed on, and the next call tries
// again.
LSTATUS Store::beginCall() {
  // This comes first, since the folder check below may call closeDb(false), which would finalize
  // statements and close a connection that belongs to the parent process.
  if (forked_) {
    closeDb(true);
    forked_ = false;
  }
  // envChanged() stands on the left so that it also records the environment on the first call; the
  // other way round, the short circuit would skip it.
  if (envChanged() || !dirKnown_) {
    fs::path dir = qx::dataDir();
    dirKnown_ = true;
    if (dir != dir_) {
      closeDb(false);
      dir_ = dir;
      // Handles opened under the former folder carry the old epoch, so handleKey() refuses them
      // instead of applying their key ids to a different database.
      ++epoch_;
    }
  }
  if (!db_) {
    if (LSTATUS rc = open(dir_)) return rc;
  }
  // The counter is read before any row is. If another process commits while this call reads,
  // cacheGen_ is already behind the new count and the next call discards what was cached.
  uint64_t g = std::atomic_ref<uint64_t>(*genCounter_).load(std::memory_order_acquire);
  // The size is tested only here, so a single call may take the cache past the limit, and entries
  // are not dropped by this check in the middle of a call.
  if (!cacheValid_ || g != cacheGen_ || keys_.size() + children_.size() > kMaxCacheEntries) {
    clearCache();
    cacheGen_ = g;
    cacheValid_ = true;
  }
  return ERROR_SUCCESS;
}

// Ends whatever the call left open. After a successful commit() there is nothing to undo, so a
// Write state with no batch means that the call gave up halfway, and its changes are rolled back.
void Store::endCall() {
  if (!db_) {
    txn_ = Txn::None;
    return;
  }
  if (txn_ == Txn::Read) {
    run("COMMIT");
  } else if (txn_ == Txn::Write && batch_ > 0) {
    // The batch's transaction stays open; only this call's unfinished writes go.
    if (inSavepoint_) {
      // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack; RELEASE takes
      // it off, so that the next call in the batch can set its own.
      run("ROLLBACK TO qx_call");
      run("RELEASE qx_call");
      inSavepoint_ = false;
    }
    cacheValid_ = false;
    return;
  } else if (txn_ == Txn::Write) {
    run("ROLLBACK");
    cacheValid_ = false;
  }
  txn_ = Txn::None;
}

void Store::endRead() {
  if (txn_ == Txn::Read) {
    run("COMMIT");
    txn_ = Txn::None;
  }
}

// Opens the write transaction, or joins the one a batch already holds. Pointers into cached
// entries from earlier reads are invalid afterwards, because the cache is cleared.
LSTATUS Store::beginWrite() {
  // SQLite does not nest BEGIN, and a read snapshot that another process has since written past
  // cannot be upgraded to a write. Reads that a write depends on must therefore be repeated after
  // this point.
  endRead();
  if (txn_ != Txn::Write) {
    // IMMEDIATE takes the write lock now, where the busy timeout applies, instead of at the first
    // changed row.
    int rc = run("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return fail(rc, "begin a write");
    txn_ = Txn::Write;
    clearCache();
    cacheValid_ = false;
  }
  // Within a batch each writing call gets its own savepoint, so a failed call can be undone
  // without losing the earlier ones.
  if (batch_ > 0 && !inSavepoint_) {
    int rc = run("SAVEPOINT qx_call");
    if (rc != SQLITE_OK) return fail(rc, "begin a write");
    inSavepoint_ = true;
  }
  return ERROR_SUCCESS;
}

// Batches nest by counting. No transaction starts here; the first beginWrite() opens it.
void Store::beginBatch() { ++batch_; }

// Only the outermost end acts: with two beginBatch() calls, the first endBatch() just takes the
// count from 2 to 1 and its keep argument has no effect. A batch that wrote nothing has no
// transaction to end.
LSTATUS Store::endBatch(bool keep) {
  if (batch_ == 0 || --batch_ > 0) return ERROR_SUCCESS;
  if (txn_ != Txn::Write || !db_) return ERROR_SUCCESS;
  // A savepoint still open here belongs to a call that did not reach commit(), so its writes are
  // dropped even when the batch is kept.
  if (inSavepoint_) {
    run("ROLLBACK TO qx_call");
    run("RELEASE qx_call");
    inSavepoint_ = false;
  }
  if (!keep) {
    run("ROLLBACK");
    txn_ = Txn::None;
    cacheValid_ = false;
    // This process saw the batch's writes; what it kept of them is stale now.
    bumpGeneration();
    return ERROR_SUCCESS;
  }
  // The count is 0 by now, so commit() takes its COMMIT path and not the savepoint one.
  return commit();
}

// Outside a batch this makes the writes durable and visible to others; inside one it only folds
// the call's savepoint into the open transaction. Without a write transaction it does nothing.
LSTATUS Store::commit() {
  if (txn_ != Txn::Write) return ERROR_SUCCESS;
  if (batch_ > 0) {
    if (inSavepoint_) {
      int rc = run("RELEASE qx_call");
      inSavepoint_ = false;
      if (rc != SQLITE_OK) return fail(rc, "commit");
      // This process reads the batch's writes at once: its caches of registry data must see the
      // change too (other processes re-read the old data, and drop it again at the end).
      bumpGeneration();
    }
    return ERROR_SUCCESS;
  }
  int rc = run("COMMIT");
  if (rc != SQLITE_OK) {
    // The error is mapped while txn_ is still Write, as fail() uses that state to tell a write
    // failure from a read failure.
    LSTATUS err = fail(rc, "commit");
    run("ROLLBACK");
    txn_ = Txn::None;
    return err;
  }
  txn_ = Txn::None;
  // After the commit, so that a reader that saw the old counter drops what it read then.
  bumpGeneration();
  return ERROR_SUCCESS;
}

void Store::bumpGeneration() {
  if (genCounter_) std::atomic_ref<uint64_t>(*genCounter_).fetch_add(1, std::memory_order_acq_rel);
}

// Gives the same kind of value as generation() from atomics alone, without opening the database.
// It returns false until a first open() has published a counter.
bool Store::fastGeneration(uint64_t* out) const {
  uint64_t* c = fastCounter_.load(std::memory_order_acquire);
  if (!c) return false;
  *out = (fastEpoch_.load(std::memory_order_acquire) << 48) ^ std::atomic_ref<uint64_t>(*c).load(std::memory_order_acquire);
  return true;
}

// Epoch 2 with counter 5 gives 0x0002000000000005. Compare values only for equality: they mark a
// change and need not grow. With no database open, the counter part is 0.
uint64_t Store::generation() {
  uint64_t g = genCounter_ ? std::atomic_ref<uint64_t>(*genCounter_).load(std::memory_order_acquire) : 0;
  // The epoch keeps the value changing when the process moves to another data folder.
  return (epoch_ << 48) ^ g;
}

// Closes whatever open() had set up so far, so a later call starts over, and prints each distinct
// message once per process.
LSTATUS Store::failOpen(LSTATUS code, const std::string& why) {
  closeDb(false);
  if (logged_.insert(why).second) std::fprintf(stderr, "qx registry: %s\n", why.c_str());
  return code;
}

LSTATUS Store::fail(int rc, const char* what) {
  LSTATUS code;
  // The low byte is the primary result code. An extended code such as 517 (SQLITE_BUSY_SNAPSHOT)
  // gives 517 & 0xFF = 5, which is SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      code = ERROR_BUSY;
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      code = ERROR_REGISTRY_CORRUPT;
      break;
    case SQLITE_CANTOPEN:
      code = ERROR_CANTOPEN;
      break;
    case SQLITE_READONLY:
    case SQLITE_FULL:
      code = ERROR_CANTWRITE;
      break;
    case SQLITE_IOERR:
      code = txn_ == Txn::Write ? ERROR_CANTWRITE : ERROR_CANTREAD;
      break;
    case SQLITE_NOMEM:
      code = ERROR_NOT_ENOUGH_MEMORY;
      break;
    case SQLITE_TOOBIG:
      code = ERROR_INVALID_PARAMETER;
      break;
    default:
      code = ERROR_REGISTRY_IO_FAILED;
      break;
  }
  std::string msg = (dir_ / "registry.db").string() + ": cannot " + what + ": " + sqlite3_errstr(rc);
  if (logged_.insert(msg).second) std::fprintf(stderr, "qx registry: %s\n", msg.c_str());
  return code;
}

LSTATUS Store::exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? ERROR_SUCCESS : fail(rc, "run a statement");
}

// Hands out a cached statement that the store keeps owning; closeDb() finalizes it. Callers hold
// it in a Stmt so that it is reset before its next use. Two live Stmt objects must not share the
// same SQL text.
LSTATUS Store::prepare(const char* sql, sqlite3_stmt*& stmt) {
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) {
    stmt = it->second;
    return ERROR_SUCCESS;
  }
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(rc, "prepare a statement");
  stmts_.emplace(sql, stmt);
  return ERROR_SUCCESS;
}

// Returns the raw SQLite code without logging, so callers can choose the message or ignore the
// result during a rollback.
int Store::run(const char* sql) {
  // The transaction statements run around nearly every call: prepared once and kept, as parsing
  // one allocates the parser and the program anew each time.
  sqlite3_stmt* st = nullptr;
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) {
    st = it->second;
  } else {
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    stmts_.emplace(sql, st);
  }
  int rc = sqlite3_step(st);
  // The reset comes right after the step, because a cached transaction statement must be ready to
  // run again on the next call.
  sqlite3_reset(st);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// Starts one read transaction for the whole call, so that its separate SELECTs see the same
// snapshot. During a write it does nothing, and reads then see the uncommitted changes.
LSTATUS Store::ensureRead() {
  if (txn_ != Txn::None) return ERROR_SUCCESS;
  int rc = run("BEGIN");
  if (rc != SQLITE_OK) return fail(rc, "begin a read");
  txn_ = Txn::Read;
  return ERROR_SUCCESS;
}

void Store::closeDb(bool abandon) {
  if (abandon) {
    // Inherited across fork(): the parent still owns the connection, so it is left alone.
    stmts_.clear();
    db_ = nullptr;
  } else {
    // Statements go before the connection, since they belong to it.
    for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
    stmts_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  // The mapping stays: lock-free readers may still hold it (see fastCounter_).
  genCounter_ = nullptr;
  // Closing the descriptor does not undo the mapping. After a fork this closes only the child's
  // copy.
  if (genFd_ >= 0) ::close(genFd_);
  genFd_ = -1;
  txn_ = Txn::None;
  clearCache();
  cacheValid_ = false;
}

// Checks the file, connects, creates or verifies the schema, and last maps the shared counter.
// Error paths close everything again, so db_ is non-null only after a full success.
LSTATUS Store::open(const fs::path& dir) {
  const fs::path file = dir / "registry.db";
  const std::string name = file.string();
  // An existing file must look like an SQLite database before SQLite is let near it: a file
  // that is something else is reported and left as it is, never replaced by an empty registry.
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return failOpen(ERROR_CANTOPEN, "cannot open " + name + ": " + std::strerror(errno));
  } else {
    unsigned char header[16];
    ssize_t n = pread(fd, header, sizeof header, 0);
    int err = errno;
    ::close(fd);
    if (n < 0) return failOpen(ERROR_CANTREAD, "cannot read " + name + ": " + std::strerror(err));
    // The 16 bytes compared include the terminating zero of the signature. An empty file passes
    // and is treated as a new database.
    if (n > 0 && (n < 16 || std::memcmp(header, "SQLite format 3", 16) != 0))
      return failOpen(ERROR_REGISTRY_CORRUPT, name + " is not a registry database (left untouched)");
  }

  // NOMUTEX leaves out SQLite's own lock on the connection, so calls that use db_ have to be
  // serialized by the store's callers.
  int rc = sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = "cannot open " + name + ": " + sqlite3_errstr(rc);
    return failOpen((rc & 0xFF) == SQLITE_NOTADB ? ERROR_REGISTRY_CORRUPT : ERROR_CANTOPEN, msg);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);

  auto sqlFail = [&](int code, const char* what) {
    LSTATUS st = fail(code, what);
    closeDb(false);
    return st;
  };
  {
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    bool wal = rc == SQLITE_ROW && sqlite3_column_text(st, 0) &&
               std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal") == 0;
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW) return sqlFail(rc, "switch to WAL mode");
    if (!wal) return failOpen(ERROR_CANTWRITE, name + ": the database cannot be put in WAL mode");
  }
  // In WAL mode, NORMAL does not sync on each commit: a power loss may lose the latest commits but
  // does not corrupt the database.
  sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);

  // The write lock is held from the table check to the COMMIT. Of two processes opening a new
  // registry together, the second waits, then finds the finished tables and only verifies them.
  rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlFail(rc, "read the schema");
  int tables = 0, ours = 0;
  {
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type='table'", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        auto t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        ++tables;
        // AUTOINCREMENT makes SQLite add a table of its own, sqlite_sequence, so a good registry
        // has 4 tables of which 3 are counted here. That is why the later test is on ours and not
        // on tables.
        if (t && (!std::strcmp(t, "meta") || !std::strcmp(t, "keys") || !std::strcmp(t, "vals"))) ++ours;
      }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return sqlFail(rc, "read the schema");
    }
  }
  if (tables == 0) {
    // Key ids are AUTOINCREMENT so that the id of a deleted key is never given to a new one.
    // Names are UTF-16LE blobs; uname is the upper-cased name that lookups compare.
    static const char* kSchema =
        "CREATE TABLE meta(name TEXT PRIMARY KEY, value);"
        "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name BLOB NOT NULL,"
        " uname BLOB NOT NULL, mtime INTEGER NOT NULL, UNIQUE(parent, uname));"
        "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name BLOB NOT NULL,"
        " uname BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, uname));";
    rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    if (rc == SQLITE_OK) {
      rc = sqlite3_prepare_v2(db_, "INSERT INTO keys(id, parent, name, uname, mtime) VALUES(?1, ?2, ?3, ?4, ?5)", -1,
                              &st, nullptr);
    }
    const std::u16string names[5] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE",
                                     u"HKEY_USERS", u".DEFAULT"};
    for (int i = 0; i < 5 && rc == SQLITE_OK; ++i) {
      std::string n = leBytes(names[i]), u = leBytes(qx::toUpper(names[i]));
      // The four roots get ids 1 to 4 in the order of the predefined handle values, and
      // handleKey() computes ids from that order. Parent 0 marks a root; .DEFAULT is placed under
      // kRootUsers.
      sqlite3_bind_int64(st, 1, i + 1);
      sqlite3_bind_int64(st, 2, i < 4 ? 0 : kRootUsers);
      sqlite3_bind_blob(st, 3, n.data(), static_cast<int>(n.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(st, 4, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 5, nowFiletime());
      rc = sqlite3_step(st);
      rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (rc == SQLITE_OK) {
      std::string v = "INSERT INTO meta VALUES('schema', " + std::to_string(kSchemaVersion) + ")";
      rc = sqlite3_exec(db_, v.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return sqlFail(rc, "create the schema");
    }
  } else {
    sqlite3_stmt* st = nullptr;
    // Stays -1 if a table is missing or the version row cannot be read, so these cases end in the
    // same refusal as a wrong version.
    int version = -1;
    if (ours == 3 &&
        sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE name='schema'", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    bool columnsOk = false;
    if (version == kSchemaVersion) {
      st = nullptr;
      // The query is only compiled, not run: preparing it fails if one of the named columns does
      // not exist.
      columnsOk = sqlite3_prepare_v2(db_,
                                     "SELECT k.id, k.parent, k.name, k.uname, k.mtime, v.id, v.key, v.name, v.uname,"
                                     " v.type, v.data FROM keys k, vals v LIMIT 0",
                                     -1, &st, nullptr) == SQLITE_OK;
      sqlite3_finalize(st);
    }
    if (!columnsOk) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return failOpen(ERROR_REGISTRY_CORRUPT, name + " does not hold a registry of this version (left untouched)");
    }
  }
  rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return sqlFail(rc, "create the schema");
  }

  // The write counter shared by every process that uses this registry.
  std::error_code ec;
  fs::create_directories(dir / "run", ec);
  const std::string genName = (dir / "run" / "registry.gen").string();
  genFd_ = ::open(genName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  struct stat sb {};
  // A new file is extended to 8 zero bytes, so its count starts at 0. One that is long enough is
  // left alone, because other processes may be counting in it.
  if (genFd_ < 0 || fstat(genFd_, &sb) != 0 ||
      (sb.st_size < static_cast<off_t>(sizeof(uint64_t)) && ftruncate(genFd_, sizeof(uint64_t)) != 0))
    return failOpen(ERROR_CANTOPEN, "cannot open " + genName + ": " + std::strerror(errno));
  void* p = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, genFd_, 0);
  if (p == MAP_FAILED) return failOpen(ERROR_CANTOPEN, "cannot map " + genName + ": " + std::strerror(errno));
  genCounter_ = static_cast<uint64_t*>(p);
  // The epoch is stored before the counter pointer. fastGeneration() loads them in the opposite
  // order, so a reader that sees the new pointer also sees at least this epoch.
  fastEpoch_.store(epoch_, std::memory_order_release);
  fastCounter_.store(genCounter_, std::memory_order_release);
  cacheValid_ = false;
  return ERROR_SUCCESS;
}

void Store::clearCache() {
  keys_.clear();
  children_.clear();
}

// Turns a handle into a key id, and into its access rights if sam is given. It does not check that
// the key still exists; checkExists(), values() and subkeys() do that.
LSTATUS Store::handleKey(HKEY h, int64_t& id, REGSAM* sam) {
  auto v = reinterpret_cast<uintptr_t>(h);
  if (v >= 0x80000000u && v <= 0x80000003u) {
    // 0x80000002 becomes kRootClasses + 2. Predefined handles are plain numbers, so they must be
    // caught before the pointer is used below.
    id = static_cast<int64_t>(v - 0x80000000u) + kRootClasses;
    if (sam) *sam = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  // Membership in handles_ is tested before h->epoch is read, so a closed or made-up handle is
  // rejected without being dereferenced.
  if (!h || !handles_.count(h) || h->epoch != epoch_) return ERROR_INVALID_HANDLE;
  id = h->keyId;
  if (sam) *sam = h->sam;
  return ERROR_SUCCESS;
}

HKEY Store::newHandle(int64_t id, REGSAM sam) {
  HKEY h = new HKEY__{id, epoch_, sam};
  handles_.insert(h);
  return h;
}

// Closing a predefined root succeeds and does nothing. The epoch is not looked at, so handles from
// a former data folder can still be freed.
LSTATUS Store::closeHandle(HKEY h) {
  auto v = reinterpret_cast<uintptr_t>(h);
  if (v >= 0x80000000u && v <= 0x80000003u) return ERROR_SUCCESS;
  auto it = handles_.find(h);
  if (it == handles_.end()) return ERROR_INVALID_HANDLE;
  handles_.erase(it);
  delete h;
  return ERROR_SUCCESS;
}

// During a write, entries are loaded into one scratch object so that uncommitted rows do not reach
// the cache. Each call resets it, which overwrites what an earlier values() or subkeys() returned
// in that transaction.
KeyEntry* Store::entry(int64_t id) {
  if (txn_ == Txn::Write) {
    scratch_ = KeyEntry{};
    return &scratch_;
  }
  return &keys_[id];
}

// Fills in the existence flag and time once. A missing key is remembered too, while an SQL error
// leaves the entry unknown so that the next call asks again.
LSTATUS Store::loadExists(int64_t id, KeyEntry& e) {
  if (e.known) return ERROR_SUCCESS;
  if (LSTATUS rc = ensureRead()) return rc;
  Stmt q;
  if (LSTATUS rc = prepare("SELECT mtime FROM keys WHERE id=?1", q.s)) return rc;
  q.i64(1, id);
  int rc = q.step();
  if (rc == SQLITE_ROW) {
    e.exists = true;
    e.mtime = sqlite3_column_int64(q.s, 0);
  } else if (rc == SQLITE_DONE) {
    e.exists = false;
  } else {
    return fail(rc, "read a key");
  }
  e.known = true;
  return ERROR_SUCCESS;
}

// ERROR_KEY_DELETED covers a handle that outlived its key. Ids are not reused, so the handle
// cannot end up on a newer key.
LSTATUS Store::checkExists(int64_t id) {
  KeyEntry* e = entry(id);
  if (LSTATUS rc = loadExists(id, *e)) return rc;
  return e->exists ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Walks down one part at a time, matching upper-cased names. The starting key itself is not
// checked, and with no parts its id comes straight back. On failure id is left unchanged.
LSTATUS Store::lookup(int64_t parent, const std::vector<std::u16string_view>& parts, int64_t& id) {
  int64_t cur = parent;
  const bool cache = txn_ != Txn::Write;
  for (auto part : parts) {
    ChildKey ck{cur, qx::toUpper(part)};
    if (cache) {
      auto it = children_.find(ck);
      if (it != children_.end()) {
        // 0 is the cached mark for "no such child"; real ids start at 1.
        if (it->second == 0) return ERROR_FILE_NOT_FOUND;
        cur = it->second;
        continue;
      }
    }
    if (LSTATUS rc = ensureRead()) return rc;
    Stmt q;
    if (LSTATUS rc = prepare("SELECT id FROM keys WHERE parent=?1 AND uname=?2", q.s)) return rc;
    q.i64(1, cur);
    q.name(2, ck.upper);
    int rc = q.step();
    int64_t child = 0;
    if (rc == SQLITE_ROW)
      child = sqlite3_column_int64(q.s, 0);
    else if (rc != SQLITE_DONE)
      return fail(rc, "read a key");
    if (cache) children_.emplace(std::move(ck), child);
    if (!child) return ERROR_FILE_NOT_FOUND;
    cur = child;
  }
  id = cur;
  return ERROR_SUCCESS;
}

LSTATUS Store::touch(int64_t id) {
  Stmt q;
  if (LSTATUS rc = prepare("UPDATE keys SET mtime=?2 WHERE id=?1", q.s)) return rc;
  q.i64(1, id);
  q.i64(2, nowFiletime());
  int rc = q.step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : fail(rc, "write a key");
}

// Walks the path and inserts what is missing. It needs an open write transaction and a parent
// already known to exist, as it verifies neither. created tells whether the last part is new: for
// "A\B" with A present and B missing it ends up true.
LSTATUS Store::create(int64_t parent, const std::vector<std::u16string_view>& parts, int64_t& id, bool& created) {
  created = false;
  int64_t cur = parent;
  for (auto part : parts) {
    std::u16string upper = qx::toUpper(part);
    int64_t child = 0;
    {
      Stmt q;
      if (LSTATUS rc = prepare("SELECT id FROM keys WHERE parent=?1 AND uname=?2", q.s)) return rc;
      q.i64(1, cur);
      q.name(2, upper);
      int rc = q.step();
      if (rc == SQLITE_ROW)
        child = sqlite3_column_int64(q.s, 0);
      else if (rc != SQLITE_DONE)
        return fail(rc, "read a key");
    }
    if (child) {
      created = false;
      cur = child;
      continue;
    }
    Stmt ins;
    if (LSTATUS rc = prepare("INSERT INTO keys(parent, name, uname, mtime) VALUES(?1, ?2, ?3, ?4)", ins.s)) return rc;
    ins.i64(1, cur);
    ins.name(2, part);
    ins.name(3, upper);
    ins.i64(4, nowFiletime());
    int rc = ins.step();
    if (rc != SQLITE_DONE) return fail(rc, "create a key");
    // A new child counts as a change to its parent, so the parent's time moves. The UPDATE does
    // not disturb the insert id read next.
    if (LSTATUS st = touch(cur)) return st;
    cur = sqlite3_last_insert_rowid(db_);
    created = true;
  }
  id = cur;
  return ERROR_SUCCESS;
}

// Loads the key's values on first use, in creation order. The result points to the cache or the
// scratch entry and must be used before a write begins or the entry is reset.
LSTATUS Store::values(int64_t id, const KeyEntry*& out) {
  KeyEntry* e = entry(id);
  if (LSTATUS rc = loadExists(id, *e)) return rc;
  if (!e->exists) return ERROR_KEY_DELETED;
  if (!e->valuesLoaded) {
    if (LSTATUS rc = ensureRead()) return rc;
    Stmt q;
    if (LSTATUS rc = prepare("SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id", q.s)) return rc;
    q.i64(1, id);
    int rc;
    e->values.clear();
    e->byUpper.clear();
    while ((rc = q.step()) == SQLITE_ROW) {
      ValueRec v;
      v.name = q.colName(0);
      v.type = static_cast<DWORD>(sqlite3_column_int64(q.s, 1));
      auto p = static_cast<const BYTE*>(sqlite3_column_blob(q.s, 2));
      int n = sqlite3_column_bytes(q.s, 2);
      if (p && n > 0) v.data.assign(p, p + n);
      // Maps the upper-cased name to the position the value is about to take, so this must come
      // before the push_back.
      e->byUpper.emplace(qx::toUpper(v.name), e->values.size());
      e->values.push_back(std::move(v));
    }
    if (rc != SQLITE_DONE) return fail(rc, "read values");
    // Set only after the last row was read. A load that fails midway is cleared and repeated next
    // time instead of passing for the full list.
    e->valuesLoaded = true;
  }
  out = e;
  return ERROR_SUCCESS;
}

LSTATUS Store::subkeys(int64_t id, const KeyEntry*& out) {
  KeyEntry* e = entry(id);
  if (LSTATUS rc = loadExists(id, *e)) return rc;
  if (!e->exists) return ERROR_KEY_DELETED;
  if (!e->subkeysLoaded) {
    if (LSTATUS rc = ensureRead()) return rc;
    Stmt q;
    if (LSTATUS rc = prepare("SELECT name, id, mtime FROM keys WHERE parent=?1", q.s)) return rc;
    q.i64(1, id);
    int rc;
    e->subkeys.clear();
    while ((rc = q.step()) == SQLITE_ROW) {
      SubkeyRec k;
      k.name = q.colName(0);
      k.id = sqlite3_column_int64(q.s, 1);
      k.mtime = sqlite3_column_int64(q.s, 2);
      e->subkeys.push_back(std::move(k));
    }
    if (rc != SQLITE_DONE) return fail(rc, "read subkeys");
    // Sorted here and not in SQL, where the name blobs would compare low byte first: U+0100 is
    // stored as 00 01 and would come before "A", stored as 41 00.
    std::sort(e->subkeys.begin(), e->subkeys.end(),
              [](const SubkeyRec& a, const SubkeyRec& b) { return qx::compareNoCase(a.name, b.name) < 0; });
    e->subkeysLoaded = true;
  }
  out = e;
  return ERROR_SUCCESS;
}

// The returned pointer lies inside the entry from values() and lives no longer than that. Case is
// ignored, and an empty name finds the value that was stored with an empty name.
LSTATUS Store::findValue(int64_t id, std::u16string_view name, const ValueRec*& value) {
  const KeyEntry* e = nullptr;
  if (LSTATUS rc = values(id, e)) return rc;
  auto it = e->byUpper.find(qx::toUpper(name));
  if (it == e->byUpper.end()) return ERROR_FILE_NOT_FOUND;
  value = &e->values[it->second];
  return ERROR_SUCCESS;
}

// Needs an open write transaction. The existence check comes first because the vals table has no
// foreign key, so SQLite would accept a value for a deleted key.
LSTATUS Store::setValue(int64_t id, std::u16string_view name, DWORD type, std::span<const BYTE> data) {
  if (LSTATUS rc = checkExists(id)) return rc;
  Stmt q;
  // Overwriting keeps the value's place in the creation order and the case of its name.
  if (LSTATUS rc = prepare("INSERT INTO vals(key, name, uname, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                           " ON CONFLICT(key, uname) DO UPDATE SET type=excluded.type, data=excluded.data",
                           q.s))
    return rc;
  q.i64(1, id);
  q.name(2, name);
  q.name(3, qx::toUpper(name));
  // Bound as 64 bits so that types of 0x80000000 and above stay positive and convert back
  // unchanged in values().
  q.i64(4, type);
  q.blob(5, data.data(), data.size());
  int rc = q.step();
  if (rc != SQLITE_DONE) return fail(rc, "write a value");
  return touch(id);
}

LSTATUS Store::deleteValue(int64_t id, std::u16string_view name) {
  if (LSTATUS rc = checkExists(id)) return rc;
  Stmt q;
  if (LSTATUS rc = prepare("DELETE FROM vals WHERE key=?1 AND uname=?2", q.s)) return rc;
  q.i64(1, id);
  q.name(2, qx::toUpper(name));
  int rc = q.step();
  if (rc != SQLITE_DONE) return fail(rc, "delete a value");
  // Has to be read before touch(), whose UPDATE would replace the count of deleted rows.
  if (sqlite3_changes(db_) == 0) return ERROR_FILE_NOT_FOUND;
  return touch(id);
}

// One matching row is enough, so the children are not loaded or cached. A deleted key reports no
// subkeys rather than an error.
LSTATUS Store::hasSubkeys(int64_t id, bool& result) {
  if (LSTATUS rc = ensureRead()) return rc;
  Stmt q;
  if (LSTATUS rc = prepare("SELECT 1 FROM keys WHERE parent=?1 LIMIT 1", q.s)) return rc;
  q.i64(1, id);
  int rc = q.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(rc, "read subkeys");
  result = rc == SQLITE_ROW;
  return ERROR_SUCCESS;
}

// Removes everything below a key, plus the key itself unless keepSelf is set; its own values go in
// both cases. Must run in a write transaction, since a failure between the statements relies on
// the rollback.
LSTATUS Store::deleteTree(int64_t id, bool keepSelf) {
  static const char* kDeleteValues =
      "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent=t.id)"
      " DELETE FROM vals WHERE key IN t";
  static const char* kDeleteKeys =
      "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent=?1 UNION ALL"
      " SELECT k.id FROM keys k JOIN t ON k.parent=t.id) DELETE FROM keys WHERE id IN t";
  int64_t parent = 0;
  {
    Stmt q;
    if (LSTATUS rc = prepare("SELECT parent FROM keys WHERE id=?1", q.s)) return rc;
    q.i64(1, id);
    int rc = q.step();
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return fail(rc, "read a key");
    parent = sqlite3_column_int64(q.s, 0);
  }
  // A root can be emptied with keepSelf but not removed, as the predefined handles map to its
  // fixed id.
  if (!keepSelf && parent == 0) return ERROR_ACCESS_DENIED;  // a root
  // Values go first because both statements find the subtree through the keys table. For key 10
  // with child 11 and grandchild 12, the first deletes the values of 10, 11 and 12, the second the
  // key rows 11 and 12.
  for (const char* sql : {kDeleteValues, kDeleteKeys}) {
    Stmt q;
    if (LSTATUS rc = prepare(sql, q.s)) return rc;
    q.i64(1, id);
    int rc = q.step();
    if (rc != SQLITE_DONE) return fail(rc, "delete a key");
  }
  if (keepSelf) return touch(id);
  Stmt q;
  if (LSTATUS rc = prepare("DELETE FROM keys WHERE id=?1", q.s)) return rc;
  q.i64(1, id);
  int rc = q.step();
  if (rc != SQLITE_DONE) return fail(rc, "delete a key");
  return touch(parent);
}

LSTATUS Store::flush() {
  // SQLite refuses a checkpoint while this connection is itself inside a transaction, so the
  // call's read is ended first.
  endRead();
  // PASSIVE copies what it can from the log into the database file without waiting for other
  // readers or writers.
  int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  // Another process holding the database is no failure of the flush: its data is in the log.
  if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY) return fail(rc, "flush");
  return ERROR_SUCCESS;
}

}  // namespace qx::reg
