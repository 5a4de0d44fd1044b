/*
 * Keeps the loaded modules in a doubly linked list in order of insertion, found by unique name,
 * with one counted reference per record. UnLoadInit shuts them down in three passes: ask all,
 * destroy all, unlock all. A pass starts only when the one before succeeded for every module, so a
 * refusal leaves the modules undestroyed.
 */
#include "moduleslist.h"

#include <new>

#include "errors.h"

namespace {
constexpr const char* kInsertTrace = "[HostMain.exe [ModulesList [TListsModules::ListInsert] ] ] - ";
constexpr const char* kUnloadTrace = "[HostMain.exe [ModulesList [TListsModules::UnLoadInit] ] ] - ";

void internalError(const char* head, const char* what) { ShowInternalErrorBox((std::string(head) + what).c_str()); }
}  // namespace

TListsModules::~TListsModules() {
  try {
    ListItemModules* p = m_first;
    while (p) {
      // Read before the delete, since the record's memory is gone afterwards.
      ListItemModules* next = p->next;
      delete p;
      p = next;
    }
  } catch (...) {
    ShowInternalErrorBox("[HostMain.exe [ModulesList [] ] ] - ( delete ) in ~TListsModules()");
    qx::shell::terminateProcess(qx::shell::kExitFatal);
  }
  m_first = m_last = nullptr;
  m_count = 0;
}

ListItemModules* TListsModules::find(const std::string& name) const {
  for (ListItemModules* p = m_first; p; p = p->next)
    if (p->name == name) return p;
  return nullptr;
}

bool TListsModules::ListInsert(const std::string& name, IUnknown* pModule) {
  // A duplicate name is turned down before any reference is taken; the record already there stays.
  if (IsListed(name)) return false;
  IUserModule* module = nullptr;
  // The reference obtained here passes to the record and is given back by DeleteModule.
  if (!pModule || FAILED(pModule->QueryInterface(IID_IUserModule, reinterpret_cast<void**>(&module))) || !module) {
    internalError(kInsertTrace, "( pM->QueryInterface(IID_IUserModule... )");
    return false;
  }
  auto* item = new (std::nothrow) ListItemModules;
  if (!item) {
    // Without its record the module cannot be closed: a failed start, never a success.
    module->Release();
    internalError(kInsertTrace, m_first ? "( TList->Next = new ListItemModules; )" : "( new ) in ListInsert");
    qx::shell::terminateProcess(qx::shell::kExitFatal);
  }
  item->name = name;
  item->module = module;
  // In an empty list m_last is null, so the new record has no predecessor and becomes both first
  // and last.
  item->prev = m_last;
  if (m_last)
    m_last->next = item;
  else
    m_first = item;
  m_last = item;
  ++m_count;
  return true;
}

IUserModule* TListsModules::FindModule(const std::string& name) const {
  ListItemModules* p = find(name);
  return p ? p->module : nullptr;
}

bool TListsModules::DeleteModule(const std::string& name) {
  ListItemModules* p = find(name);
  if (!p) return false;
  if (p->prev)
    p->prev->next = p->next;
  else
    m_first = p->next;
  if (p->next)
    p->next->prev = p->prev;
  else
    m_last = p->prev;
  --m_count;
  // The record is unlinked and freed before Release, because that call may run the module's own
  // code; if it comes back to the list, it finds the list whole and without this name.
  IUserModule* module = p->module;
  delete p;
  if (module) module->Release();
  return true;
}

bool TListsModules::UnLoadInit() {
  if (!m_first) return true;

  // Ask: the first refusal ends the attempt; later modules are not asked.
  for (ListItemModules* p = m_first; p; p = p->next) {
    IUserModule* m = nullptr;
    if (FAILED(p->module->QueryInterface(IID_IUserModule, reinterpret_cast<void**>(&m))) || !m) {
      internalError(kUnloadTrace, "( p_list->pm->QueryInterface(IID_IUserModule )");
      return false;
    }
    const HRESULT hr = m->CanUnload();
    m->Release();
    // Anything but S_OK is a refusal, S_FALSE included.
    if (hr != S_OK) return false;
  }

  // Destroy: every module not destroyed yet; a failure leaves its record for the next attempt.
  ULONG remaining = m_count;
  for (ListItemModules* p = m_first; p; p = p->next) {
    if (p->destroyed) {
      --remaining;
      continue;
    }
    if (p->module->BeforeDestroy() == S_OK) {
      p->destroyed = true;
      --remaining;
    }
  }
  if (remaining != 0) return false;

  // Unlock: a module whose count falls to zero unloads itself (DeleteModule of its own record)
  // inside ReleaseReference, so the next link is taken before the call.
  for (ListItemModules* p = m_first; p;) {
    ListItemModules* next = p->next;
    IUserModuleReferenses* refs = nullptr;
    if (FAILED(p->module->QueryInterface(IID_IUserModuleReferenses, reinterpret_cast<void**>(&refs))) || !refs) {
      internalError(kUnloadTrace, "( p_list->pm->QueryInterface(IID_IUserModuleReferenses )");
      return false;
    }
    refs->ReleaseReference();
    // This separate reference keeps the object alive through ReleaseReference, even if the
    // module's record and the list's reference go during that call.
    refs->Release();
    p = next;
  }
  return true;
}
