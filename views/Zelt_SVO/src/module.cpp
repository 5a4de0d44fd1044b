#include "module.h"

#include <mutex>

#include "Zelt_SVO/Zelt_SVO.h"
#include "qxchart/utils.h"
#include "viewprop.h"

namespace svo {

namespace {

// The control joins the table with its own class; the objects built so far are created by the
// control itself, never by class id.
const qx::ServerClass kClasses[1] = {};

const qx::ServerInfo kInfo{
    .appId = &APPID_Zelt_SVO,
    .appIdName = u"Zelt_SVO",
    .moduleName = u"Zelt_SVO.DLL",
    .typeLibId = &LIBID_Zelt_SVO,
    .typeLibVersion = u"1.0",
    .typeLibName = u"Signal View Object 1.0 Type Library",
    .liveObjects = &liveObjects,
};

}  // namespace

std::span<const qx::ServerClass> serverClasses() { return std::span<const qx::ServerClass>(kClasses, 0); }
const qx::ServerInfo& serverInfo() { return kInfo; }

HMODULE svoResourceModule() {
  static std::once_flag once;
  static HMODULE module = nullptr;
  std::call_once(once, [] { module = LoadLibraryExW(u"Zelt_SVO.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE); });
  return module;
}

QString svoText(LANGID language, UINT id) { return qx::chart::LoadLangQString(svoResourceModule(), language, id); }

}  // namespace svo
