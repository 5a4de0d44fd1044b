// The shell's record of the modules it created, in creation order, with the close protocol:
// ask every module, destroy them (a success is remembered across refused attempts), give back
// the shell's lock on each.
#pragma once

#include <string>

#include "qxshell/qxshell.h"

// One listed module. The list owns one reference to the module.
struct ListItemModules {
  std::string name;               // unique in the list, compared exactly
  IUserModule* module = nullptr;  // owned reference
  bool destroyed = false;         // BeforeDestroy answered S_OK once; never cleared
  ListItemModules* next = nullptr;
  ListItemModules* prev = nullptr;
};

class TListsModules {
 public:
  TListsModules() = default;
  TListsModules(const TListsModules&) = delete;
  TListsModules& operator=(const TListsModules&) = delete;
  // Frees the remaining records; the module references they still hold are not released (their
  // modules are still locked by someone else).
  ~TListsModules();

  // False, list unchanged, when the name is listed (the pointer is not queried) or the pointer
  // does not answer IUserModule (internal-error box). Otherwise appends a record.
  bool ListInsert(const std::string& name, IUnknown* pModule);
  // The module of that name (no reference added), or null.
  IUserModule* FindModule(const std::string& name) const;
  bool IsListed(const std::string& name) const { return find(name) != nullptr; }
  // Unlinks the record of that name and releases its module; false when not listed.
  bool DeleteModule(const std::string& name);
  // True when the shell may close: every module agreed, was destroyed and was unlocked.
  bool UnLoadInit();

  ULONG Count() const { return m_count; }
  const ListItemModules* First() const { return m_first; }

 private:
  ListItemModules* find(const std::string& name) const;

  ListItemModules* m_first = nullptr;
  ListItemModules* m_last = nullptr;
  ULONG m_count = 0;
};
