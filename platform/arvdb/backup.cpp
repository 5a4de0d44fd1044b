// Backup and restore. A backup is always a SQLite database file: one consistent snapshot of the
// database, whatever engine holds it.
#include <sqlite3.h>

#include <filesystem>

#include "objects.h"

namespace qx::arvdb {

namespace {

namespace fs = std::filesystem;

struct Db {
  sqlite3* p = nullptr;
  ~Db() { sqlite3_close_v2(p); }
};

bool openDb(const std::string& path, int flags, Db& db, Error& err) {
  int rc = sqlite3_open_v2(path.c_str(), &db.p, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    err.set(rc == SQLITE_CANTOPEN ? ARVDB_E_NOTABLE : ARVDB_E_STATEMENT,
            std::string("cannot open ") + path + ": " + (db.p ? sqlite3_errmsg(db.p) : sqlite3_errstr(rc)));
    return false;
  }
  sqlite3_busy_timeout(db.p, 10000);
  return true;
}

bool copyAll(sqlite3* from, sqlite3* to, Error& err) {
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) {
    err.set(ARVDB_E_STATEMENT, sqlite3_errmsg(to));
    return false;
  }
  int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    err.set(ARVDB_E_STATEMENT, std::string("copy failed: ") + sqlite3_errstr(rc));
    return false;
  }
  return true;
}

// A file that SQLite reads as an undamaged database.
bool checkFile(const std::string& file, Db& db, Error& err) {
  if (!openDb(file, SQLITE_OPEN_READONLY, db, err)) return false;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db.p, "PRAGMA quick_check", -1, &st, nullptr);
  bool ok = rc == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
  sqlite3_finalize(st);
  if (!ok) err.set(ARVDB_E_STATEMENT, "the backup file is damaged or not a database: " + file);
  return ok;
}

}  // namespace

bool pgBackup(Engine&, const Target&, sqlite3*, Error& err) {
  err.set(E_NOTIMPL, "backup of a PostgreSQL database is not available");
  return false;
}
bool pgRestore(Engine&, const Target&, sqlite3*, Error& err) {
  err.set(E_NOTIMPL, "restore into a PostgreSQL database is not available");
  return false;
}

bool backupDatabase(Engine& engine, bool postgres, const Target& t, const std::string& file, Error& err) {
  std::error_code ec;
  bool exists = false;
  if (!engine.databaseExists(t, exists, err)) return false;
  if (!exists) {
    err.set(ARVDB_E_NOTABLE, "database \"" + t.database + "\" does not exist");
    return false;
  }
  fs::path tmp = file + ".part";
  fs::remove(tmp, ec);
  {
    Db to;
    if (!openDb(tmp.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, to, err)) return false;
    bool ok;
    if (postgres) {
      ok = pgBackup(engine, t, to.p, err);
    } else {
      Db from;
      ok = openDb((fs::path(t.folder) / (t.database + ".db")).string(), SQLITE_OPEN_READONLY, from, err) &&
           copyAll(from.p, to.p, err);
    }
    if (ok) sqlite3_exec(to.p, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    if (!ok) {
      sqlite3_close_v2(to.p);
      to.p = nullptr;
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    err.set(ARVDB_E_STATEMENT, "cannot write " + file + ": " + ec.message());
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

bool restoreDatabase(Engine& engine, bool postgres, const Target& t, const std::string& file, Error& err) {
  Db from;
  if (!checkFile(file, from, err)) return false;
  bool exists = false;
  if (!engine.databaseExists(t, exists, err)) return false;
  if (exists && !engine.dropDatabase(t, err)) return false;
  if (!engine.createDatabase(t, err)) return false;
  if (postgres) return pgRestore(engine, t, from.p, err);
  Db to;
  return openDb((fs::path(t.folder) / (t.database + ".db")).string(), SQLITE_OPEN_READWRITE, to, err) &&
         copyAll(from.p, to.p, err);
}

}  // namespace qx::arvdb
