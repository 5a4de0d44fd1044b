// The registry store: one SQLite database per data folder, a per-process read cache and the
// table of live key handles. Everything here runs under Store::mutex(); a Call object takes it
// for the length of one registry call, which is also one SQLite transaction.
#pragma once

#include <atomic>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qx/registry.h"

// A key handle: a heap object that is only dereferenced after it was found in the set of live
// handles. The key is named by its row id, which the database never reuses, so a handle whose
// key was deleted meanwhile is told apart from one whose key still exists.
struct HKEY__ {
  int64_t keyId;
  uint64_t epoch;  // the database the handle belongs to (QX_HOME may change in one process)
  REGSAM sam;
};

namespace qx::reg {

inline constexpr int64_t kRootClasses = 1;
inline constexpr int64_t kRootCurrentUser = 2;
inline constexpr int64_t kRootLocalMachine = 3;
inline constexpr int64_t kRootUsers = 4;
inline constexpr size_t kMaxKeyNameChars = 255;
inline constexpr size_t kMaxValueNameChars = 16383;

struct ValueRec {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct SubkeyRec {
  std::u16string name;
  int64_t id = 0;
  int64_t mtime = 0;
};

// What the cache knows of one key; each part is loaded on first use.
struct KeyEntry {
  bool known = false;  // whether exists/mtime were read
  bool exists = false;
  int64_t mtime = 0;
  bool valuesLoaded = false;
  std::vector<ValueRec> values;                        // creation order
  std::unordered_map<std::u16string, size_t> byUpper;  // upper-cased name -> index in values
  bool subkeysLoaded = false;
  std::vector<SubkeyRec> subkeys;  // case-insensitive name order
};

// Splits a subkey path at backslashes; a trailing backslash is ignored. Fails with
// ERROR_BAD_PATHNAME on a leading backslash or an empty component and with
// ERROR_INVALID_PARAMETER on a component longer than 255 characters.
LSTATUS splitPath(std::u16string_view path, std::vector<std::u16string_view>& parts);

// UTF-16 text <-> its little-endian bytes, as names and string data are stored.
std::string leBytes(std::u16string_view s);
std::u16string fromLeBytes(const void* p, size_t n);

class Store {
 public:
  static Store& instance();
  // The generation without taking the lock; false until the registry has been opened once.
  bool fastGeneration(uint64_t* out) const;
  std::mutex& mutex() { return mutex_; }

  // Start of a call (lock held): follows QX_HOME, opens the database, drops a stale cache.
  LSTATUS beginCall();
  // End of a call: ends a read transaction, rolls back an uncommitted write.
  void endCall();
  // Switches the call to a write transaction (BEGIN IMMEDIATE). The cache is not used while
  // the transaction is open.
  LSTATUS beginWrite();
  LSTATUS commit();
  // A batch keeps one write transaction open over many calls (lock held): each call's writes
  // then stand in a savepoint, released by its commit and rolled back alone when the call fails,
  // and the batch's end commits them all at once (keep) or drops them.
  void beginBatch();
  LSTATUS endBatch(bool keep);
  // Ends the read transaction of this call, if any, so that a write can follow.
  void endRead();

  // Handle checks that need no database: ERROR_INVALID_HANDLE when not a live handle or root.
  LSTATUS handleKey(HKEY h, int64_t& id, REGSAM* sam = nullptr);
  HKEY newHandle(int64_t id, REGSAM sam);
  LSTATUS closeHandle(HKEY h);

  // ERROR_KEY_DELETED when the key no longer exists.
  LSTATUS checkExists(int64_t id);
  // Follows a path below a key: ERROR_FILE_NOT_FOUND when a component is missing.
  LSTATUS lookup(int64_t parent, const std::vector<std::u16string_view>& parts, int64_t& id);
  // Creates the missing keys of a path (write transaction).
  LSTATUS create(int64_t parent, const std::vector<std::u16string_view>& parts, int64_t& id, bool& created);
  LSTATUS values(int64_t id, const KeyEntry*& entry);
  LSTATUS subkeys(int64_t id, const KeyEntry*& entry);
  LSTATUS findValue(int64_t id, std::u16string_view name, const ValueRec*& value);
  // Writes (write transaction).
  LSTATUS setValue(int64_t id, std::u16string_view name, DWORD type, std::span<const BYTE> data);
  LSTATUS deleteValue(int64_t id, std::u16string_view name);
  LSTATUS hasSubkeys(int64_t id, bool& result);
  // Deletes a key's subkeys and values, and the key itself unless keepSelf.
  LSTATUS deleteTree(int64_t id, bool keepSelf);
  LSTATUS flush();

  uint64_t generation();

 private:
  Store();
  LSTATUS open(const std::filesystem::path& dir);
  void closeDb(bool abandon);
  LSTATUS fail(int rc, const char* what);
  LSTATUS failOpen(LSTATUS code, const std::string& why);
  LSTATUS prepare(const char* sql, sqlite3_stmt*& stmt);
  LSTATUS ensureRead();
  LSTATUS exec(const char* sql);
  // One statement without parameters, prepared once; the SQLite result code.
  int run(const char* sql);
  LSTATUS touch(int64_t id);
  KeyEntry* entry(int64_t id);
  KeyEntry scratch_;  // the entry used while writing, when the cache is off
  LSTATUS loadExists(int64_t id, KeyEntry& e);
  void clearCache();
  void bumpGeneration();
  bool envChanged();
  static void atForkPrepare();
  static void atForkParent();
  static void atForkChild();

  std::mutex mutex_;
  // Guarded by mutex_: everything below.
  enum class Txn { None, Read, Write } txn_ = Txn::None;
  int batch_ = 0;             // depth of open batches
  bool inSavepoint_ = false;  // a batched call's savepoint is open
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> stmts_;
  std::filesystem::path dir_;
  bool dirKnown_ = false;
  std::string envQxHome_, envXdg_, envHome_;
  bool envSet_[3] = {false, false, false};
  uint64_t epoch_ = 1;
  std::unordered_set<HKEY> handles_;
  // Shared counter of writes (registry.gen in the run folder), mapped by every process.
  uint64_t* genCounter_ = nullptr;
  int genFd_ = -1;
  // Lock-free view of the counter and epoch for generation readers. A mapping once published
  // here is never unmapped (one page per data folder a process uses), so a reader that races
  // with a reopen still reads valid memory.
  std::atomic<uint64_t*> fastCounter_{nullptr};
  std::atomic<uint64_t> fastEpoch_{1};
  uint64_t cacheGen_ = 0;
  bool cacheValid_ = false;
  std::unordered_map<int64_t, KeyEntry> keys_;
  struct ChildKey {
    int64_t parent;
    std::u16string upper;
    bool operator==(const ChildKey&) const = default;
  };
  struct ChildHash {
    size_t operator()(const ChildKey& k) const noexcept {
      return std::hash<std::u16string>()(k.upper) * 31 + std::hash<int64_t>()(k.parent);
    }
  };
  std::unordered_map<ChildKey, int64_t, ChildHash> children_;  // 0 = known to be missing
  std::unordered_set<std::string> logged_;
  bool forked_ = false;
};

// One registry call: holds the store's lock and ends the call's transaction on exit.
class Call {
 public:
  Call() : store_(Store::instance()), lock_(store_.mutex()) {}
  ~Call() { store_.endCall(); }
  Store* operator->() { return &store_; }
  Store& store() { return store_; }

 private:
  Store& store_;
  std::lock_guard<std::mutex> lock_;
};

}  // namespace qx::reg
