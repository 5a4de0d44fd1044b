// FindingsRepDAO: the class table and the in-process server's entry points.
//
// The request class goes on the platform's list of value-object classes as soon as the library
// is loaded, so that requests can be read in this process.
#include "findingsrepdao.h"
#include "qx/marshal.h"

namespace frdao {
namespace {

#define FRDAO_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

const tagFactoryData kClassTable[] = {
    FRDAO_ROW(CLSID_FindingsRep_DAO, createDAO, u"FindingsRep_DAO"),
    FRDAO_ROW(CLSID_FindingsRep_ReqPrms, createReqPrms, u"FindingsRep_ReqPrms"),
    FRDAO_ROW(CLSID_FindingsRep_WriteReport, createWriteReport, u"FindingsRep_WriteReport"),
};
#undef FRDAO_ROW

}  // namespace

std::span<const tagFactoryData> classTable() { return kClassTable; }

void registerValueObjectClasses() {
  qx::registerValueObjectClass(CLSID_FindingsRep_ReqPrms);
}

}  // namespace frdao
