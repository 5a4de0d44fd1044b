// A host site serving modules by name to the host objects of the modules under test.
#pragma once

#include <map>
#include <string>

#include "hostmain.h"
#include "qx/comptr.h"

namespace qx::shell::modules_test {

class NamedModulesSite final : public THostSite {
 public:
  TListsModules* Modules() override { return nullptr; }
  bool LoadModuleOnDemand(const char16_t* name, REFIID riid, void** ppv, HRESULT* result) override {
    auto it = modules.find(name);
    if (it == modules.end() || !it->second) return false;
    *result = it->second->QueryInterface(riid, ppv);
    return true;
  }
  std::map<std::u16string, IUnknown*> modules;  // not owned
};

}  // namespace qx::shell::modules_test
