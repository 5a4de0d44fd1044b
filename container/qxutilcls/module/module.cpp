// qxutilcls: the in-process server of the utilities classes. Its class table joins the entries
// that the text settings, heap file and thread pool folders keep next to their classes, in the
// library's order:
//   TTextDecoder, TTextEncoder, THeapDbOnFile, TThreadPoolManager
// all "Both", in-process, aggregatable, without ProgIDs, icons or categories.
//
// The library may not be unloaded while any thread of a thread pool still runs, even when no
// object of the library is left: a pool that was let go keeps its workers until their last item
// returns, and their code lives in this library.
#include <array>
#include <iterator>

#include "heap/heapdb.h"
#include "qxfw/classtable.h"
#include "textset/textcoder.h"
#include "threadpool/manager.h"
#include "threadpool/threadpool.h"

namespace {

constexpr size_t kClassCount = 4;

// Filled by the library's start-up code: the entries live in other translation units, whose
// constant tables are complete before any dynamic initialisation, so the table is whole before
// dlopen returns and therefore before any entry point can run.
std::array<tagFactoryData, kClassCount> g_classTable{};
size_t g_classCount = 0;

void appendEntries(const tagFactoryData* entries, size_t count) {
  for (size_t i = 0; i < count && g_classCount < kClassCount; ++i) g_classTable[g_classCount++] = entries[i];
}

const bool g_classTableBuilt = [] {
  appendEntries(qxutilcls_textset_classes, qxutilcls_textset_class_count);
  appendEntries(g_heapClassEntries, g_heapClassEntryCount);
  appendEntries(qxutilcls::kThreadPoolManagerClassEntries, std::size(qxutilcls::kThreadPoolManagerClassEntries));
  return true;
}();

}  // namespace

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return qx::fw::GetClassObject(g_classTable.data(), g_classCount, rclsid, riid, ppv);
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() {
  if (qxutilcls::TThreadPool::liveThreads() != 0) return S_FALSE;
  return qx::fw::CanUnloadNow();
}

extern "C" QX_EXPORT HRESULT DllRegisterServer() { return RegisterClassTable(g_classTable.data(), g_classCount); }

extern "C" QX_EXPORT HRESULT DllUnregisterServer() {
  return UnregisterClassTable(g_classTable.data(), g_classCount);
}
