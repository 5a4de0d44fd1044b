// Backup and restore. A backup is always a SQLite database file: one consistent snapshot of the
// database, whatever engine holds it.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "objects.h"
#include "qx/paths.h"

namespace qx::arvdb {

namespace {

namespace fs = std::filesystem;

// Copies a whole database into a single SQLite file and loads it back. When the source or target
// is itself SQLite, copyAll moves the pages directly; for PostgreSQL, pgBackup and pgRestore
// rebuild the tables and carry the rows across through two sessions. backupDatabase writes to a
// temporary file and renames it once complete, while restoreDatabase checks the file first, then
// drops, recreates and fills the target. Results travel as a bool with the cause in a shared
// Error, and raw SQLite handles are held in Db, which closes them on every return path.
struct Db {
  sqlite3* p = nullptr;
  ~Db() { sqlite3_close_v2(p); }
};

// SQLite can hand back a handle even when opening fails; db keeps it, so the message can be read
// from it and the destructor still closes it. NOFOLLOW refuses a path that is a symbolic link. A
// file that cannot be opened gives ARVDB_E_NOTABLE, other failures ARVDB_E_STATEMENT.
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

// Replaces the whole content of the target, schema included, with the source's pages. A failed
// init leaves its message on the target handle, hence errmsg(to).
bool copyAll(sqlite3* from, sqlite3* to, Error& err) {
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) {
    err.set(ARVDB_E_STATEMENT, sqlite3_errmsg(to));
    return false;
  }
  // A page count of -1 copies everything in one step, so the source stays read-locked throughout
  // and no write can fall between two parts of the copy.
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
  // An undamaged database yields one row reading "ok"; otherwise the rows describe the problems,
  // so the first row is enough. The step runs only if the prepare succeeded, which is where a file
  // that is no database can already fail.
  bool ok = rc == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
  sqlite3_finalize(st);
  if (!ok) err.set(ARVDB_E_STATEMENT, "the backup file is damaged or not a database: " + file);
  return ok;
}

}  // namespace

// Identifiers of the copy come from the databases' own catalogues; they are quoted all the same.
std::string quoteName(const std::string& name) {
  // Embedded quotes are doubled: a"b becomes "a""b".
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Rows of a one-column text query.
bool textColumn(Session& s, const std::string& sql, std::vector<std::string>& out, Error& err) {
  auto st = s.prepare(parseMarkers(sql), err);
  if (!st || !st->execute({}, err)) return false;
  while (st->next(err)) out.emplace_back(st->asBytes(0));
  // next() returns false both at the end and on failure, so err decides which it was. On failure,
  // out may already hold some rows.
  return !err.failed();
}

// The tables of the public schema (PostgreSQL) or of the main database (SQLite).
bool tablesOf(Session& s, bool postgres, std::vector<std::string>& out, Error& err) {
  // The SQLite filter keeps out internal tables such as sqlite_sequence, which cannot be created
  // by an ordinary CREATE TABLE.
  return textColumn(s,
                    postgres ? "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename"
                             : "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                               "ORDER BY name",
                    out, err);
}

// Copies every row of a table between sessions, column by column by name.
bool copyRows(Session& from, Session& to, const std::string& table, Error& err) {
  auto src = from.prepare(parseMarkers("SELECT * FROM " + quoteName(table)), err);
  if (!src || !src->execute({}, err)) return false;
  std::string cols, marks;
  // For columns id and name this builds "id", "name" and :c0, :c1. Naming the columns makes the
  // copy independent of their order in the target table.
  for (int c = 0; c < src->columnCount(); ++c) {
    cols += (c ? ", " : "") + quoteName(src->columnName(c));
    marks += (c ? ", :c" : ":c") + std::to_string(c);
  }
  auto dst = to.prepare(parseMarkers("INSERT INTO " + quoteName(table) + " (" + cols + ") VALUES (" + marks + ")"), err);
  if (!dst) return false;
  std::vector<Value> row(static_cast<size_t>(src->columnCount()));
  while (src->next(err)) {
    for (int c = 0; c < src->columnCount(); ++c) {
      Value& v = row[static_cast<size_t>(c)];
      v.kind = src->kind(c);
      if (v.kind == Kind::Int) v.i = src->asInt(c);
      if (v.kind == Kind::Real) v.r = src->asReal(c);
      if (v.kind == Kind::Text || v.kind == Kind::Blob) v.bytes = std::string(src->asBytes(c));
    }
    if (!dst->execute(row, err)) return false;
  }
  return !err.failed();
}

// A table the schema script did not make: its columns in the target engine's plain types.
bool createLike(Session& from, bool fromPostgres, Session& to, const std::string& table, Error& err) {
  std::vector<std::string> names, types;
  // Only column names and rough types are carried over, not keys, defaults or constraints. The
  // tests run in order and the first match wins: bigint becomes {BIGINT}, and a type matching none
  // becomes {TEXT}.
  if (fromPostgres) {
    auto st = from.prepare(parseMarkers("SELECT column_name, data_type FROM information_schema.columns "
                                        "WHERE table_schema = 'public' AND table_name = :t ORDER BY ordinal_position"),
                           err);
    if (!st || !st->execute({Value::ofText(table)}, err)) return false;
    while (st->next(err)) {
      names.emplace_back(st->asBytes(0));
      std::string t(st->asBytes(1));
      types.push_back(t == "bytea" ? "{BLOB}" : t == "real" || t == "double precision" || t == "numeric" ? "REAL"
                      : t.find("int") != std::string::npos ? "{BIGINT}" : "{TEXT}");
    }
  } else {
    auto st = from.prepare(parseMarkers("SELECT name, upper(type) FROM pragma_table_info(:t) ORDER BY cid"), err);
    if (!st || !st->execute({Value::ofText(table)}, err)) return false;
    while (st->next(err)) {
      names.emplace_back(st->asBytes(0));
      std::string t(st->asBytes(1));
      // Declared SQLite types are free text, so they are matched by fragment: VARCHAR(20) matches
      // none and becomes {TEXT}, FLOAT becomes REAL.
      types.push_back(t.find("INT") != std::string::npos ? "{BIGINT}" : t.find("BLOB") != std::string::npos ? "{BLOB}"
                      : t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ? "REAL"
                                                                                                  : "{TEXT}");
    }
  }
  // A read that broke off would otherwise create a table with some of its columns absent.
  if (err.failed()) return false;
  std::string ddl = "CREATE TABLE " + quoteName(table) + " (";
  for (size_t i = 0; i < names.size(); ++i) ddl += (i ? ", " : "") + quoteName(names[i]) + " " + types[i];
  return to.exec(to.dialect(ddl + ")"), err);
}

// The installed schema script, which recreates keys, cascades and indexes on the other engine.
std::string installedScript() {
  // With an empty text the callers skip the migrations, and tables that do not exist yet are made
  // by createLike instead.
  std::string text;
  readScript((qx::installDir() / "share" / "qx" / "qx_tsql.meta").string(), text);
  return text;
}

// Tables in an order where each comes after those its foreign keys name (a SQLite file).
std::vector<std::string> dependencyOrder(Session& file, const std::vector<std::string>& tables, Error& err) {
  std::map<std::string, std::set<std::string>> needs;
  for (const auto& t : tables) {
    std::vector<std::string> parents;
    auto st = file.prepare(parseMarkers("SELECT DISTINCT \"table\" FROM pragma_foreign_key_list(:t)"), err);
    if (st && st->execute({Value::ofText(t)}, err))
      while (st->next(err)) parents.emplace_back(st->asBytes(0));
    // A table that refers to itself is not its own parent, or it would never become ready.
    for (auto& p : parents)
      if (p != t) needs[t].insert(p);
  }
  std::vector<std::string> out;
  std::set<std::string> done;
  // If a needs b and b needs c, the rounds place c, then b, then a. Without a cycle each round
  // places at least one table. Tables in a cycle never become ready, so the last round, numbered
  // tables.size(), places them in list order and the loop ends.
  for (size_t round = 0; out.size() < tables.size() && round <= tables.size(); ++round)
    for (const auto& t : tables) {
      if (done.count(t)) continue;
      bool ready = true;
      // A parent that is not in the list can never be done, so it does not hold the table back.
      for (const auto& p : needs[t])
        if (!done.count(p) && std::find(tables.begin(), tables.end(), p) != tables.end()) ready = false;
      if (ready || round == tables.size()) {
        out.push_back(t);
        done.insert(t);
      }
    }
  return out;
}

bool pgBackup(Engine& engine, const Target& t, const std::string& file, Error& err) {
  auto src = engine.connect(t, err);
  if (!src) return false;
  auto dst = openSqliteFile(file, true, err);
  if (!dst) return false;
  // Under repeatable read, the version, the table list and every table's rows come from the same
  // moment, even while others write.
  if (!src->exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", err)) return false;  // one snapshot
  long version = schemaVersion(*src, err);
  if (version < 0) return false;
  std::string script = installedScript();
  MigrationFailure where;
  if (version > 0 && !script.empty() && !applyMigrations(*dst, script, version, where, err)) return false;
  std::vector<std::string> tables;
  if (!tablesOf(*src, true, tables, err) || !dst->exec("PRAGMA foreign_keys=OFF", err) || !dst->begin(err))
    return false;
  for (const auto& table : tables) {
    // Same condition as for applyMigrations above: the version table is copied only when that run
    // did not take place.
    if (table == "qx_schema_version" && version > 0 && !script.empty()) continue;
    if (!dst->tableExists(table, err) && !createLike(*src, true, *dst, table, err)) return false;
    if (!copyRows(*src, *dst, table, err)) return false;
  }
  Error ignored;
  // The source was only read, so ending its transaction has nothing to save and its result does
  // not affect the backup.
  src->rollback(ignored);
  return dst->commit(err);
}

bool pgRestore(Engine& engine, const Target& t, const std::string& file, Error& err) {
  auto from = openSqliteFile(file, false, err);
  if (!from) return false;
  auto to = engine.connect(t, err);
  if (!to) return false;
  long version = schemaVersion(*from, err);
  if (version < 0) return false;
  std::string script = installedScript();
  MigrationFailure where;
  if (version > 0 && !script.empty() && !applyMigrations(*to, script, version, where, err)) return false;
  std::vector<std::string> tables;
  if (!tablesOf(*from, false, tables, err) || !to->begin(err)) return false;
  // Foreign keys stay enforced on this side, so parents must be loaded before their children.
  for (const auto& table : dependencyOrder(*from, tables, err)) {
    if (table == "qx_schema_version" && version > 0 && !script.empty()) continue;
    if (!to->tableExists(table, err) && !createLike(*from, false, *to, table, err)) return false;
    if (!copyRows(*from, *to, table, err)) return false;
  }
  // Identities continue after the restored rows.
  auto ids = to->prepare(parseMarkers("SELECT c.relname, a.attname FROM pg_attribute a JOIN pg_class c ON c.oid = "
                                      "a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = "
                                      "'public' AND a.attidentity <> '' AND NOT a.attisdropped"),
                         err);
  // The list is read to its end before the setval statements run on the same session.
  std::vector<std::pair<std::string, std::string>> cols;
  if (!ids || !ids->execute({}, err)) return false;
  while (ids->next(err)) cols.emplace_back(std::string(ids->asBytes(0)), std::string(ids->asBytes(1)));
  for (const auto& [table, col] : cols) {
    // With false as third argument, the next identity is exactly the given value: a highest id of
    // 41 gives 42, and an empty table gives 1. pg_get_serial_sequence parses its table argument as
    // an identifier, so that is passed quoted, but takes the column name literally.
    auto st = to->prepare(parseMarkers("SELECT setval(pg_get_serial_sequence(:t, :c), (SELECT COALESCE(max(" +
                                       quoteName(col) + "), 0) + 1 FROM " + quoteName(table) + "), false)"),
                          err);
    if (!st || !st->execute({Value::ofText(quoteName(table)), Value::ofText(col)}, err)) return false;
    st->close();
  }
  if (!to->commit(err)) {
    // A separate Error keeps the commit's own failure in err.
    Error ignored;
    to->rollback(ignored);
    return false;
  }
  return true;
}

bool backupDatabase(Engine& engine, bool postgres, const Target& t, const std::string& file, Error& err) {
  std::error_code ec;
  bool exists = false;
  if (!engine.databaseExists(t, exists, err)) return false;
  if (!exists) {
    err.set(ARVDB_E_NOTABLE, "database \"" + t.database + "\" does not exist");
    return false;
  }
  // The temporary file sits beside the final one, so the rename stays within one folder and an
  // earlier backup remains until the new one is complete. A leftover from an interrupted run is
  // removed first.
  fs::path tmp = file + ".part";
  fs::remove(tmp, ec);
  {
    Db to;
    if (!openDb(tmp.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, to, err)) return false;
    bool ok;
    if (postgres) {
      // pgBackup opens the file through its own session, so this handle is given up. Null keeps
      // the destructor and the steps below from using it again.
      sqlite3_close_v2(to.p);
      to.p = nullptr;
      ok = pgBackup(engine, t, tmp.string(), err);
    } else {
      Db from;
      ok = openDb((fs::path(t.folder) / (t.database + ".db")).string(), SQLITE_OPEN_READONLY, from, err) &&
           copyAll(from.p, to.p, err);
    }
    // The copied pages carry the source's journal mode. Switching to DELETE takes the file out of
    // write-ahead logging, so it stands alone without a side file.
    if (ok && to.p) sqlite3_exec(to.p, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    if (!ok) {
      sqlite3_close_v2(to.p);
      to.p = nullptr;
      fs::remove(tmp, ec);
      return false;
    }
  }
  // The block above has ended, so its handles are closed before the file is moved.
  fs::rename(tmp, file, ec);
  if (ec) {
    // The message is taken before the remove below overwrites ec.
    err.set(ARVDB_E_STATEMENT, "cannot write " + file + ": " + ec.message());
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

bool restoreDatabase(Engine& engine, bool postgres, const Target& t, const std::string& file, Error& err) {
  Db from;
  // This comes before the drop, so an unreadable or damaged file leaves the existing database
  // untouched.
  if (!checkFile(file, from, err)) return false;
  bool exists = false;
  if (!engine.databaseExists(t, exists, err)) return false;
  if (exists && !engine.dropDatabase(t, err)) return false;
  if (!engine.createDatabase(t, err)) return false;
  bool ok;
  if (postgres) {
    ok = pgRestore(engine, t, file, err);
  } else {
    Db to;
    // Without the CREATE flag, this opens only the file that createDatabase has made.
    ok = openDb((fs::path(t.folder) / (t.database + ".db")).string(), SQLITE_OPEN_READWRITE, to, err) &&
         copyAll(from.p, to.p, err);
  }
  // A load that failed part way (a full disk, a row the other engine refuses) leaves no database:
  // a half loaded one would be taken for the restored one.
  if (!ok) {
    Error ignored;
    engine.dropDatabase(t, ignored);
  }
  return ok;
}

}  // namespace qx::arvdb
