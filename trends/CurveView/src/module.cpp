// CurveView: the entry points of the trend chart control library and its class table.
#include "CurveView/CurveView.h"
#include "control.h"
#include "qx/server.h"

namespace {

const qx::ServerControl kCurveViewControl{
    .toolboxBitmap = 0, .miscStatus = curveview::kCurveViewMiscStatus, .version = u"1.0"};

const qx::ServerClass kClasses[] = {
    {&CLSID_CurveViewX, u"CurveView.CurveViewX", nullptr, u"CurveViewX Control", u"Apartment",
     &curveview::TCurveViewXImpl::create, nullptr, &kCurveViewControl},
};

const qx::ServerInfo kInfo{
    .typeLibId = &LIBID_CurveView,
    .typeLibVersion = u"1.0",
    .typeLibName = u"CurveView Library",
    .programmable = true,
};

}  // namespace

QX_SERVER_MODULE_ENTRY_POINTS(kClasses, kInfo)
