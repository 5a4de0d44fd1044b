// FieldUnitsX: the in-process server's entry points and its class table.
#include "control.h"
#include "qx/server.h"

namespace fieldunitsx {
namespace {

const qx::ServerControl kControl{.toolboxBitmap = 102, .miscStatus = kControlMiscStatus, .version = u"1.0"};

// The control registers no threading model: it lives on the thread that made it.
const qx::ServerClass kClasses[] = {
    {&CLSID_QXPL_PortDev_X, u"QXPL.PortDev.X.1", u"QXPL.PortDev.X", u"QXPL_PortDev_X Class", nullptr,
     &CQXPL_PortDev_X::create, nullptr, &kControl},
};

const qx::ServerInfo kInfo{
    .appId = &APPID_QXPL_PortDev_X,
    .appIdName = u"QXPLPortDevX",
    .moduleName = u"QXPLPortDevX.DLL",
    .typeLibId = &LIBID_QXPL_PortDev_XLib,
    .typeLibVersion = u"1.0",
    .typeLibName = u"QXPL_PortDev_XLib 1.0 Type Library",
    .programmable = true,
    .liveObjects = &liveObjects,
};

}  // namespace
}  // namespace fieldunitsx

QX_SERVER_MODULE_ENTRY_POINTS(fieldunitsx::kClasses, fieldunitsx::kInfo)
