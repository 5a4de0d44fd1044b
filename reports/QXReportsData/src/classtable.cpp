// The class table of QXReportsData: six classes, in-process, threading model "Both", described
// by their class names, with no ProgID and no icon; all may be aggregated.
#include "mbv/marshaled.h"
#include "qx/marshal.h"
#include "qxreportsdata.h"

namespace qxreportsdata {
namespace {

#define QXREPORTSDATA_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

const tagFactoryData kClassTable[] = {
    QXREPORTSDATA_ROW(CLSID_InspRep, createReport, u"InspRep"),
    QXREPORTSDATA_ROW(CLSID_InspRep_Points, createPoints, u"InspRep_Points"),
    QXREPORTSDATA_ROW(CLSID_InspRep_Elements, createElements, u"InspRep_Elements"),
    QXREPORTSDATA_ROW(CLSID_InspRep_RotItems, createRotItems, u"InspRep_RotItems"),
    QXREPORTSDATA_ROW(CLSID_InspRep_ParamItems, createParamItems, u"InspRep_ParamItems"),
    QXREPORTSDATA_ROW(CLSID_InspRep_ReqPrms, createRequest, u"InspRep_ReqPrms"),
};
#undef QXREPORTSDATA_ROW

}  // namespace

std::span<const tagFactoryData> classTable() { return kClassTable; }

void registerValueObjectClasses() {
  for (const tagFactoryData& e : kClassTable) qx::registerValueObjectClass(*e.pClsid);
  // The packets of the six classes are read by the default object marshaler.
  qx::registerValueObjectClass(CLSID_DefaultObjectMarshaler);
}

}  // namespace qxreportsdata
