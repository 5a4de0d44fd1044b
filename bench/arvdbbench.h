// Set-up shared by the benchmarks of the database layer against raw SQLite: raw connections with
// the layer's file settings, and fresh databases of the layer filled through raw SQLite.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "arvdb/arvdb.h"
#include "benchsupport.h"
#include "objects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/text.h"

namespace qxbench {

// Removes a database file and its -wal and -shm files.
inline void removeDbFiles(const std::string& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
}

// A raw SQLite connection with the layer's settings (WAL, synchronous=NORMAL, foreign keys).
inline sqlite3* openRaw(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr, nullptr,
               nullptr);
  return db;
}

// The same on a fresh file.
inline sqlite3* openFreshRaw(const std::filesystem::path& file) {
  removeDbFiles(file.string());
  return openRaw(file);
}

// A fresh database of the layer named name under home's containers (filled by fill through raw
// SQLite first, when given). A benchmark function runs more than once: each call starts from an
// empty database.
inline qx::ComPtr<IARVDatabase> freshLayerDb(const std::filesystem::path& home, const char16_t* name,
                                             void (*fill)(sqlite3*)) {
  qx::ComPtr<IARVDatabase> db;
  qx::arvdb::createDatabase(nullptr, IID_IARVDatabase, db.put_void());
  const std::string file = (home / "containers" / (qx::toUtf8(name) + ".db")).string();
  removeDbFiles(file);
  db->CreateDatabase(name, nullptr);
  if (fill) {
    sqlite3* raw = openRaw(file);
    fill(raw);
    sqlite3_close(raw);
  }
  return db;
}

}  // namespace qxbench
