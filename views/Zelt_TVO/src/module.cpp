/*
 * Describes the library to the server framework through constant tables and keeps the state its
 * parts share: a count of live objects, the registered window messages and the resource module for
 * texts. The module record points at the counting function, and LiveObject's constructor and
 * destructor move that count. Messages and resource module are each set up once and then reused. A
 * text lookup completes the language id first and then reads from the resource module.
 */
#include "module.h"

#include <atomic>
#include <mutex>

#include "Zelt_TVO/Zelt_TVO.h"
#include "qx/ui/window.h"
#include "qxchart/utils.h"
#include "dragdrop.h"
#include "trackview.h"

namespace tvo {

namespace {

// Constant-initialized, so objects created during the static initialization of another source file
// are already counted correctly.
std::atomic<LONG> g_liveObjects{0};

const qx::ServerControl kTrackViewControl{.toolboxBitmap = 102, .miscStatus = kTrackViewMiscStatus,
                                          .version = u"1.0", .insertable = true};

// Each row gives the class id, the versioned and the version-independent ProgID, and the factory
// function. Only the first row carries a control record, and it passes null where the others give
// the type library id. The rows hold addresses, so whatever they point to must have static
// storage.
const qx::ServerClass kClasses[] = {
    {&CLSID_Zelt_TrackViewObject, u"Zelt_TVO.Zelt_TrackViewObject.1", u"Zelt_TVO.Zelt_TrackViewObject",
     u"Zelt_TrackViewObject Class", u"Apartment", &CZelt_TrackViewObject::create, nullptr, &kTrackViewControl},
    {&CLSID_ZadudAR_DataSource, u"Zelt_TVO.ZadudAR_DataSource.1", u"Zelt_TVO.ZadudAR_DataSource",
     u"ZadudAR_DataSource Class", u"Apartment", &CZadudAR_DataSource::create, &LIBID_Zelt_TVOLib},
    {&CLSID_ZadudAR_DataTarget, u"Zelt_TVO.ZadudAR_DataTarget.1", u"Zelt_TVO.ZadudAR_DataTarget",
     u"ZadudAR_DataTarget Class", u"Apartment", &CZadudAR_DataTarget::create, &LIBID_Zelt_TVOLib},
};

const qx::ServerInfo kInfo{
    .appId = &APPID_Zelt_TVO,
    .appIdName = u"Zelt_TVO",
    .moduleName = u"Zelt_TVO.DLL",
    .typeLibId = &LIBID_Zelt_TVOLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"Zelt_TVO 1.0 Type Library",
    .programmable = true,
    .liveObjects = &liveObjects,
};

}  // namespace

std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

// The acquire load pairs with the decrement in the destructor: a caller that reads zero also sees
// the writes made before that decrement.
LONG liveObjects() { return g_liveObjects.load(std::memory_order_acquire); }
LiveObject::LiveObject() noexcept { g_liveObjects.fetch_add(1, std::memory_order_acq_rel); }
// As a base destructor this runs after the derived class's destructor body and members, so the
// count drops only once those are gone.
LiveObject::~LiveObject() { g_liveObjects.fetch_sub(1, std::memory_order_acq_rel); }

// The initializers follow the field order of TvoMessages, so a field inserted in the middle needs
// its string at the same position. Windows returns the same number for the same string throughout
// a session, which makes the strings the contract with other modules.
const TvoMessages& tvoMessages() {
  static const TvoMessages messages{
      RegisterWindowMessageA("DELETE_MEASURE"),          RegisterWindowMessageA("SET_ACTIVE_MEASURE"),
      RegisterWindowMessageA("REFRESH_VIEW"),            RegisterWindowMessageA("TRACK_SORT_CHANGED"),
      RegisterWindowMessageA("TRACK_TYPE_CHANGED"),      RegisterWindowMessageA("UNIT_TYPE_CHANGED"),
      RegisterWindowMessageA("BODE_PARAMS_MODIFIED"),    RegisterWindowMessageA("NYQUIST_PARAMS_MODIFIED"),
      RegisterWindowMessageA("VIEW_PARAMS_MODIFIED"),    RegisterWindowMessageA("EDIT_KILL_FOCUS"),
  };
  return messages;
}

namespace {
// Calling the function from a static initializer registers the messages at load instead of at
// first use; the comma expression merely yields a value to store.
[[maybe_unused]] const bool kRegistered = (tvoMessages(), true);
}  // namespace

// The result of the single attempt is kept, so a failed load stays null for later callers. Loading
// as a data file gives access to resources without running code from the library.
HMODULE tvoResourceModule() {
  static std::once_flag once;
  static HMODULE module = nullptr;
  std::call_once(once, [] { module = LoadLibraryExW(u"Zelt_TVO.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE); });
  return module;
}

// Setting bit 10 adds sublanguage 1: 25 becomes 1024 + 25 = 1049 and 9 becomes 1033. Zero and ids
// from 0x400 up pass through unchanged.
QString tvoText(LANGID language, UINT id) {
  // Hosts name the language by its primary identifier alone (25 Russian, 9 English): the table's
  // default sublanguage then.
  if (language != 0 && language < 0x400) language = static_cast<LANGID>((1u << 10) | language);
  return qx::chart::LoadLangQString(tvoResourceModule(), language, id);
}

}  // namespace tvo
