// The class table of the qxmodules library: its seven shell module classes, served, registered
// and unregistered by the framework.
#include "qxfw/classtable.h"
#include "qxmodules/qxmodules.h"
#include "actionconfig.h"
#include "commonvisual.h"
#include "logonmodule.h"
#include "mainmenumodule.h"
#include "proppagesmodule.h"
#include "statusbarmodule.h"
#include "toolbarmodule.h"

namespace {

// Every module class: described as "MainUserProgram", threading model "Both", in-process,
// aggregation refused, no version-independent ProgID.
constexpr tagFactoryData moduleEntry(const CLSID* clsid, TCreateFunction create, const char16_t* progId) {
  return tagFactoryData{clsid,   create,  u"MainUserProgram", nullptr, u"Both", TFactoryFlags{0, 1}, progId,
                        nullptr, nullptr, 0,                  nullptr, nullptr, 0,                   0};
}

const tagFactoryData g_moduleClasses[] = {
    moduleEntry(&CLSID_UserLogOn, qx::shell::logon::CreateUserLogOn, u"LogOnModule1.0"),
    moduleEntry(&CLSID_UserCommonVisualObjects, CreateUserCommonVisualObjects, u"CommonVisualObjectsModule1.0"),
    moduleEntry(&CLSID_UserActionConfig, CreateUserActionConfig, u"ActionSetup1.0"),
    moduleEntry(&CLSID_UserPropPages, CreateUserPropPages, u"PropPagesModule1.0"),
    moduleEntry(&CLSID_UserMainMenu, CreateUserMainMenu, u"MainMenuModule1.0"),
    moduleEntry(&CLSID_UserStatusBar, CreateUserStatusBar, u"StatusBarModule1.0"),
    moduleEntry(&CLSID_UserToolBar, CreateUserToolBar, u"ToolBarModule1.0"),
};
static_assert(std::size(g_moduleClasses) == 7);

}  // namespace

QX_FRAMEWORK_CLASS_TABLE(g_moduleClasses)
