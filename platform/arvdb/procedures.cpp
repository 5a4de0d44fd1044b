// The table of stored procedures: filled once from the procedure library lib/qx/qxdbschema.so
// (when it is installed) and by registerProcedure.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "objects.h"
#include "qx/paths.h"
#include "qx/text.h"

namespace qx::arvdb {

namespace {

std::mutex g_procMutex;  // guards g_procs and g_loaded
std::vector<::arvdb::ProcedureEntry> g_procs;
bool g_loaded = false;

void loadLibraryOnce() {
  if (g_loaded) return;
  g_loaded = true;
  auto lib = qx::installDir() / "lib" / "qx" / "qxdbschema.so";
  std::error_code ec;
  if (!std::filesystem::exists(lib, ec)) return;
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return;
  auto fn = reinterpret_cast<::arvdb::ProceduresFn>(dlsym(h, "qxArvProcedures"));
  if (!fn) return;
  size_t n = 0;
  const ::arvdb::ProcedureEntry* e = fn(&n);
  for (size_t i = 0; i < n; ++i) g_procs.push_back(e[i]);
}

}  // namespace

const ::arvdb::ProcedureEntry* findProcedure(std::string_view name) {
  std::lock_guard l(g_procMutex);
  loadLibraryOnce();
  for (const auto& p : g_procs)
    if (qx::compareNoCaseUtf8(p.name, name) == 0) return &p;
  return nullptr;
}

void registerProcedure(const ::arvdb::ProcedureEntry& entry) {
  std::lock_guard l(g_procMutex);
  loadLibraryOnce();
  g_procs.push_back(entry);
}

}  // namespace qx::arvdb
