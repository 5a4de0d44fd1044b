/*
 * Describes the library to the COM server code: a class table whose rows pair a class id and its
 * registry names with a static create function, and one server record with the type library data
 * and the live object counter. Both are constants handed out by reference. The texts come from a
 * separate resource handle that svoText passes to the string loader.
 */
#include "module.h"

#include <mutex>

#include "Zelt_SVO/Zelt_SVO.h"
#include "dragdrop.h"
#include "qxchart/utils.h"
#include "signalview.h"
#include "viewprop.h"

namespace svo {

namespace {

const qx::ServerControl kSignalViewControl{.toolboxBitmap = 102, .miscStatus = kSignalViewMiscStatus,
                                           .version = u"1.0"};

// The control; the drag data source and drop target, which a host may create too. Their class keys name the
// TypeLib the hosts look for.
const qx::ServerClass kClasses[] = {
    {&CLSID_Zelt_SignalViewObject, u"Zelt_SVO.Zelt_SignalViewObject.1", u"Zelt_SVO.Zelt_SignalViewObject",
     u"Zelt_SignalViewObject Class", u"Apartment", &CSignalView::create, nullptr, &kSignalViewControl},
    {&CLSID_Svo_DataSource, u"Zelt_SVO.Svo_DataSource.1", u"Zelt_SVO.Svo_DataSource", u"Svo_DataSource Class",
     u"Apartment", &CSV_DODataSource::create, &LIBID_Svo_DragDrop},
    {&CLSID_Svo_DataTarget, u"Zelt_SVO.Svo_DataTarget.1", u"Zelt_SVO.Svo_DataTarget", u"Svo_DataTarget Class",
     u"Apartment", &CSV_DODataTarget::create, &LIBID_Svo_DragDrop},
};

const qx::ServerInfo kInfo{
    .appId = &APPID_Zelt_SVO,
    .appIdName = u"Zelt_SVO",
    .moduleName = u"Zelt_SVO.DLL",
    .typeLibId = &LIBID_Zelt_SVO,
    .typeLibVersion = u"1.0",
    .typeLibName = u"Signal View Object 1.0 Type Library",
    .programmable = true,
    .liveObjects = &liveObjects,
};

}  // namespace

std::span<const qx::ServerClass> serverClasses() { return kClasses; }
const qx::ServerInfo& serverInfo() { return kInfo; }

// The load is tried once per process, even with several threads calling; a failed try is not
// repeated, so null then stays. As a data file the module runs no code and serves resource lookups
// only.
HMODULE svoResourceModule() {
  static std::once_flag once;
  static HMODULE module = nullptr;
  std::call_once(once, [] { module = LoadLibraryExW(u"Zelt_SVO.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE); });
  return module;
}

QString svoText(LANGID language, UINT id) { return qx::chart::LoadLangQString(svoResourceModule(), language, id); }

}  // namespace svo
