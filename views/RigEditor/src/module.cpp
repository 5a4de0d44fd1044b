/*
 * Describes the server to qx::ServerModule; liveObjects is passed as a function, so the count is
 * read when asked.
 */
#include "module.h"

#include "RigEditor/rigeditor.h"
#include "meobject.h"

namespace rigeditor {

namespace {

const qx::ServerInfo kInfo{
    .typeLibId = &LIBID_RigVwLib,
    .typeLibVersion = u"5.0",
    .typeLibName = u"RigVwLib",
    .programmable = true,
    .liveObjects = &liveObjects,
};

}  // namespace

const qx::ServerInfo& serverInfo() { return kInfo; }

}  // namespace rigeditor
