// The self-filled class table of the server.
#include "core/server.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/common.h"
#include "qx/livecount.h"
#include "qx/marshal.h"

namespace zdo {

namespace {

// Objects are made and released by the thousand, on any thread: counted apart by thread.
constinit qx::LiveCount g_liveObjects;

struct Entry {
  std::u16string name;
  std::u16string progId;
  std::u16string versionIndependentProgId;
  std::u16string description;
  const CLSID* clsid;
  qx::ServerCreateFn create;
};

// Registrations arrive from static initialisers in unknown order: the list is built on first use.
struct Table {
  std::mutex lock;  // guards entries and classes while registrars run
  std::deque<Entry> entries;
  std::vector<qx::ServerClass> classes;
  bool frozen = false;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

ClassRegistrar::ClassRegistrar(const char16_t* name, const CLSID& clsid, qx::ServerCreateFn create) noexcept {
  qx::registerValueObjectClass(clsid);
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.frozen) return;  // cannot happen: registrars run before the entry points
  const std::u16string n(name);
  t.entries.push_back(Entry{n, u"ZeltDict_DomainObjects." + n + u".1", u"ZeltDict_DomainObjects." + n,
                            n + u" Class", &clsid, create});
}

std::span<const qx::ServerClass> serverClasses() {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (!t.frozen) {
    t.frozen = true;
    std::vector<const Entry*> sorted;
    for (const Entry& e : t.entries) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->name < b->name; });
    for (const Entry* e : sorted) {
      t.classes.push_back(qx::ServerClass{e->clsid, e->progId.c_str(), e->versionIndependentProgId.c_str(),
                                          e->description.c_str(), u"Both", e->create});
    }
  }
  return t.classes;
}

qx::ServerCreateFn inLibraryClass(const CLSID& clsid) {
  // The table by CLSID, made once from the frozen table.
  struct ByClsid {
    std::vector<std::pair<CLSID, qx::ServerCreateFn>> entries;
    ByClsid() {
      for (const qx::ServerClass& c : serverClasses())
        if (c.clsid && c.create) entries.emplace_back(*c.clsid, c.create);
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return less(a.first, b.first); });
    }
    static bool less(const CLSID& a, const CLSID& b) { return std::memcmp(&a, &b, sizeof(CLSID)) < 0; }
  };
  static const ByClsid table;
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), clsid,
                             [](const auto& e, const CLSID& c) { return ByClsid::less(e.first, c); });
  return it != table.entries.end() && it->first == clsid ? it->second : nullptr;
}

const qx::ServerInfo& serverInfo() {
  static const qx::ServerInfo info = {
      .appId = &APPID_ZeltDict_DomainObjects,
      .appIdName = u"ZeltDict_DomainObjects",
      .moduleName = u"ZeltDict_DomainObjects.DLL",
      .typeLibId = &LIBID_ZeltDict_DomainObjectsLib,
      .typeLibVersion = u"1.0",
      .typeLibName = u"ZeltDict_DomainObjects 1.0 Type Library",
      .programmable = true,
      .liveObjects = &liveObjectCount,
  };
  return info;
}

LONG liveObjectCount() { return g_liveObjects.value(); }
LiveObject::LiveObject() noexcept { g_liveObjects.add(); }
LiveObject::~LiveObject() { g_liveObjects.remove(); }

}  // namespace zdo
