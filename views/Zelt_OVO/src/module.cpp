/*
 * Supplies the module server with its static data: the table of three creatable classes, the
 * library and type library information, and the count of live objects, which the information
 * reaches through a function pointer. An object derived from LiveObject raises the count in its
 * constructor and lowers it in its destructor. The window messages and the resource module sit
 * behind functions with local statics, so each is set up at its first call, whichever code asks
 * first.
 */
#include "module.h"

#include <atomic>
#include <mutex>

#include "Zelt_OVO/Zelt_OVO.h"
#include "dragdrop.h"
#include "orbitview.h"
#include "qx/ui/window.h"
#include "qxchart/utils.h"

namespace ovo {

namespace {

std::atomic<LONG> g_liveObjects{0};

const qx::ServerControl kOrbitViewControl{.toolboxBitmap = 102, .miscStatus = kOrbitViewMiscStatus,
                                          .version = u"1.0"};

// In registration order: the control, then the drag-and-drop classes.
const qx::ServerClass kClasses[] = {
    {&CLSID_Zelt_OrbitViewObject, u"Zelt_OVO.Zelt_OrbitViewObject.1", u"Zelt_OVO.Zelt_OrbitViewObject",
     u"Zelt_OrbitViewObject Class", u"Apartment", &COrbitView::create, nullptr, &kOrbitViewControl},
    {&CLSID_OrbitVO_DataSource, u"Zelt_OVO.OrbitVO_DataSource.1", u"Zelt_OVO.OrbitVO_DataSource",
     u"OrbitVO_DataSource Class", u"Apartment", &COV_DODataSource::create},
    {&CLSID_OrbitVO_DataTarget, u"Zelt_OVO.OrbitVO_DataTarget.1", u"Zelt_OVO.OrbitVO_DataTarget",
     u"OrbitVO_DataTarget Class", u"Apartment", &COV_DODataTarget::create},
};

const qx::ServerInfo kInfo{
    .appId = &APPID_Zelt_OVO,
    .appIdName = u"Zelt_OVO",
    .moduleName = u"Zelt_OVO.DLL",
    .typeLibId = &LIBID_Zelt_OVOLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"Kelvora OrbitViewObject 1.0 Type Library",
    .programmable = true,
    .liveObjects = &liveObjects,
};

}  // namespace

std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

LONG liveObjects() { return g_liveObjects.load(std::memory_order_acquire); }
LiveObject::LiveObject() noexcept { g_liveObjects.fetch_add(1, std::memory_order_acq_rel); }
LiveObject::~LiveObject() { g_liveObjects.fetch_sub(1, std::memory_order_acq_rel); }

const OvoMessages& ovoMessages() {
  // The initialisers are positional, so their order must match the members of OvoMessages; a
  // swapped pair would still compile and mix up two messages.
  static const OvoMessages messages{
      RegisterWindowMessageA("EDIT_KILL_FOCUS"), RegisterWindowMessageA("VIEW_PARAMS_MODIFIED"),
      RegisterWindowMessageA("WAVE_PARAMS_MODIFIED"), RegisterWindowMessageA("SET_ACTIVE_SIGNAL"),
      RegisterWindowMessageA("DELETE_SIGNAL"), RegisterWindowMessageA("REFRESH_VIEW"),
      RegisterWindowMessageA("CHANGE_Y_UNIT"), RegisterWindowMessageA("UNIT_TYPE_CHANGED"),
  };
  return messages;
}

namespace {
// The messages and the clipboard format are registered when the library loads.
[[maybe_unused]] const bool kRegistered = (ovoMessages(), ovoDragFormat(), true);
}  // namespace

// The module is mapped as a data file, for its resources only. call_once makes a failed load
// final: later calls return the null handle without another try.
HMODULE ovoResourceModule() {
  static std::once_flag once;
  static HMODULE module = nullptr;
  std::call_once(once, [] { module = LoadLibraryExW(u"Zelt_OVO.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE); });
  return module;
}

QString ovoText(LANGID language, UINT id) { return qx::chart::LoadLangQString(ovoResourceModule(), language, id); }

}  // namespace ovo
