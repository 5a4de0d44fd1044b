#include "module.h"

#include "RigEditor/rigeditor.h"
#include "meobject.h"

namespace rigeditor {

namespace {

// The controls join the table with their own classes; the data objects have no class of their
// own (the grid hands them out).
const qx::ServerClass kClasses[1] = {};

const qx::ServerInfo kInfo{
    .typeLibId = &LIBID_RigVwLib,
    .typeLibVersion = u"5.0",
    .typeLibName = u"RigVwLib",
    .liveObjects = &liveObjects,
};

}  // namespace

std::span<const qx::ServerClass> serverClasses() { return std::span<const qx::ServerClass>(kClasses, 0); }
const qx::ServerInfo& serverInfo() { return kInfo; }

}  // namespace rigeditor
