// SurveyGatherX: the in-process server's entry points and its class table.
#include "controls.h"
#include "qx/server.h"

namespace surveygatherx {
namespace {

const qx::ServerControl kControl{.toolboxBitmap = 102, .miscStatus = kCollectorMiscStatus, .version = u"1.0"};

// The controls register no threading model: they live on the thread that made them.
const qx::ServerClass kClasses[] = {
    {&CLSID_SurveyGatherX, u"SurveyGatherX.SurveyGatherXMgr.1", u"SurveyGatherX.SurveyGatherXMgr",
     u"SurveyGatherX_Mgr Class", nullptr, &CSurveyGatherXCtl::create, nullptr, &kControl},
    {&CLSID_RTCollectorX, u"SurveyGatherX.RTCollectorXMgr.1", u"SurveyGatherX.RTCollectorXMgr",
     u"RTCollectorX_Mgr Class", nullptr, &CRTCollectorXCtl::create, nullptr, &kControl},
};

const qx::ServerInfo kInfo{
    .appId = &APPID_SurveyGatherX,
    .appIdName = u"SurveyGatherX",
    .moduleName = u"SurveyGatherX.DLL",
    .typeLibId = &LIBID_SurveyGatherXLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"SurveyGatherXLib 1.0 Type Library",
    .programmable = true,
    .liveObjects = &liveObjects,
};

}  // namespace
}  // namespace surveygatherx

QX_SERVER_MODULE_ENTRY_POINTS(surveygatherx::kClasses, surveygatherx::kInfo)
