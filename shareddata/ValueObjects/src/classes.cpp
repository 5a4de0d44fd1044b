// The class table of ValueObjects.
#include "qx/marshal.h"
#include "valueobjects.h"

namespace qxvo {
namespace {

// Lists the two classes once, each with its id, creation function, description and threading
// model; the span handed out and the by-value registration both read this table, so a new row
// reaches both.
const tagFactoryData kClassTable[] = {
    {&CLSID_QXPL_ValueObjects_OBJID, &createObjidValue, u"QXPL_ValueObjects_OBJID", nullptr, u"Both", {0, 0}, nullptr,
     nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_QXPL_ValueObjects_ContainerObjectID, &createContainerObjectId, u"QXPL_ValueObjects_ContainerObjectID",
     nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace

std::span<const tagFactoryData> classTable() { return kClassTable; }

void registerValueObjectClasses() {
  for (const tagFactoryData& e : kClassTable) qx::registerValueObjectClass(*e.pClsid);
}

}  // namespace qxvo
