// The layer's COM objects: the database server object, connections, transactions and data sets.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "arvdb/arvdb.h"
#include "arvdb/procedures.h"
#include "engines.h"
#include "qx/comobject.h"

namespace qx::arvdb {

// Serialises the statements of one connection across threads. Re-entrant for the thread that
// holds it, so statements run inside an explicit transaction of the same thread. Not a mutex: a
// begun transaction released on another thread may let it go.
class ConnLock {
 public:
  void lock() {
    auto me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_acquire) == me) {
      ++depth_;
      return;
    }
    if (locked_.exchange(true, std::memory_order_acquire)) {
      waiters_.fetch_add(1);
      while (locked_.exchange(true, std::memory_order_acquire)) locked_.wait(true);
      waiters_.fetch_sub(1);
    }
    owner_.store(me, std::memory_order_release);
    depth_ = 1;
  }
  void unlock() {
    if (depth_ > 0 && --depth_ == 0) {
      owner_.store(std::thread::id(), std::memory_order_release);
      locked_.store(false, std::memory_order_release);
      if (waiters_.load() > 0) locked_.notify_all();
    }
  }
  bool heldByMe() const { return owner_.load(std::memory_order_acquire) == std::this_thread::get_id(); }

 private:
  std::atomic<bool> locked_{false};
  std::atomic<int> waiters_{0};
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // touched only by the owner
};

// One engine connection and what guards it; shared by the connection object, its transactions
// and their data sets, and known to the registry of live connections (for dropping a database).
struct ConnCore {
  ConnLock lock;  // guards everything below and the session's statements
  std::unique_ptr<Session> session;
  Engine* engine = nullptr;
  Target target;
  bool postgres = false;
  bool closed = false;      // the database was dropped under it
  bool inExplicit = false;  // a transaction was begun and not yet ended
  // The texts of the data sets made on the connection, split at their markers once: the views
  // run the same few statements again and again, some with hundreds of markers.
  std::unordered_map<std::string, std::shared_ptr<const ParsedSql>> parsed;
};

class LockGuard {
 public:
  explicit LockGuard(ConnCore& c) : c_(c) { c_.lock.lock(); }
  ~LockGuard() { c_.lock.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  ConnCore& c_;
};

// Leaves the thread's error object (the text, this layer as source, the interface) and returns hr.
HRESULT reportError(HRESULT hr, std::string_view text, REFIID iid);
inline HRESULT reportError(const Error& e, REFIID iid) { return reportError(e.hr, e.text, iid); }

// Registered procedures: the layer's own table, filled from the procedure library on first use
// and by registerProcedure.
const ::arvdb::ProcedureEntry* findProcedure(std::string_view name);
void registerProcedure(const ::arvdb::ProcedureEntry& entry);

// Creates the database server object (the class factory's work).
HRESULT createDatabase(IUnknown* outer, REFIID riid, void** ppv);

// A new connection to a container database (the checked name, UTF-8) with its core, on the
// backend of the layer's configuration; a failure leaves the error object.
HRESULT openConnection(std::string_view database, ComPtr<IARVConnection>& conn, std::shared_ptr<ConnCore>& core);

// The ADO-shaped classes (ado.cpp): connection, command and record set.
HRESULT createAdoConnection(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createAdoCommand(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createAdoRecordset(IUnknown* outer, REFIID riid, void** ppv);

// Runs the migrations of a schema script on a connection (the script runner's work).
HRESULT runScript(IARVConnection* conn, const std::shared_ptr<ConnCore>& core, const std::u16string& path,
                  IARVSQLScriptorHandler* handler);
// The migrations of a script text up to maxVersion (-1: all) on a session; on failure where names
// the failing statement.
struct MigrationFailure {
  long line = 0;
  std::string statement;
};
bool applyMigrations(Session& s, const std::string& text, long maxVersion, MigrationFailure& where, Error& err);
// The last migration applied (0 for none), -1 on failure.
long schemaVersion(Session& s, Error& err);
bool readScript(const std::string& file, std::string& text);
HRESULT createScriptor(IARVConnection* conn, std::shared_ptr<ConnCore> core, REFIID riid, void** ppv);

// Backup and restore through a SQLite file (backup.cpp).
bool backupDatabase(Engine& engine, bool postgres, const Target& t, const std::string& file, Error& err);
bool restoreDatabase(Engine& engine, bool postgres, const Target& t, const std::string& file, Error& err);

// Closes this process's connections to a database (before it is dropped or replaced).
void closeConnectionsTo(const Engine* engine, const std::string& database);

}  // namespace qx::arvdb
