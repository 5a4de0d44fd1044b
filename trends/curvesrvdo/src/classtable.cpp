// The class table of curvesrvdo: seventeen classes, in-process, threading model "Both", no
// ProgID, every one aggregatable; the class name is the registered name.
#include "curvesrvdo.h"

namespace curvesrv {
namespace {

// Describes the classes in constant rows, each pairing the address of a class identifier with its
// create function and registered name. classTable() hands out these rows, and
// registerValueObjectClasses() walks the same ones, so both work from a single list. The macro
// fills the columns that are equal for every class and is undefined again after the table.
#define CURVESRV_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

// The macro takes the address of its first two arguments, so a row refers to the CLSID object
// itself and holds no copy of it.
const tagFactoryData kClassTable[] = {
    CURVESRV_ROW(CLSID_CTndSrvCfg_Impl, createSrvCfg, u"CTndSrvCfg_Impl"),
    CURVESRV_ROW(CLSID_CTagArray_Impl, createTagArray, u"CTagArray_Impl"),
    CURVESRV_ROW(CLSID_CTndTimeArray_Impl, createTimeArray, u"CTndTimeArray_Impl"),
    CURVESRV_ROW(CLSID_CTndRequestRelTimeRar_Impl, createRequestRelTimeRar, u"TndRequestRelTimeRar_Impl"),
    CURVESRV_ROW(CLSID_WordParamRarTagArray_Impl, createWordParamRarTagArray, u"WordParamRarTagArray_Impl"),
    CURVESRV_ROW(CLSID_TndData_Impl, createTndData, u"TndData_Impl"),
    CURVESRV_ROW(CLSID_CTndRequestSrc_Impl, createRequestSrc, u"TndRequestSrc_Impl"),
    CURVESRV_ROW(CLSID_CTndRequestSrcRar_Impl, createRequestSrcRar, u"TndRequestSrcRar_Impl"),
    CURVESRV_ROW(CLSID_CTndRequestRelTime_Impl, createRequestRelTime, u"TndRequestRelTime_Impl"),
    CURVESRV_ROW(CLSID_WordParamTagArray_Impl, createWordParamTagArray, u"WordParamTagArray_Impl"),
    CURVESRV_ROW(CLSID_ByteTagArray_Impl, createByteTagArray, u"ByteTagArray_Impl"),
    CURVESRV_ROW(CLSID_BoolTagArray_Impl, createBoolTagArray, u"BoolTagArray_Impl"),
    CURVESRV_ROW(CLSID_WordTagArray_Impl, createWordTagArray, u"WordTagArray_Impl"),
    CURVESRV_ROW(CLSID_FloatTagArray_Impl, createFloatTagArray, u"FloatTagArray_Impl"),
    CURVESRV_ROW(CLSID_DWordTagArray_Impl, createDWordTagArray, u"DWordTagArray_Impl"),
    CURVESRV_ROW(CLSID_CTndRequestAbsInterval_Impl, createRequestAbsInterval, u"TndRequestAbsInterval_Impl"),
    CURVESRV_ROW(CLSID_COutputDataType_Impl, createOutputDataType, u"COutputDataType_Impl"),
};
#undef CURVESRV_ROW

}  // namespace

// The span covers a constant array of static storage, so callers need not copy it, and its length
// follows the number of rows.
std::span<const tagFactoryData> classTable() { return kClassTable; }

// A row added to the table joins the value-object list without a change here; a class that must
// stay off it needs its own exception in the condition.
void registerValueObjectClasses() {
  // Every class but the configuration object travels by value (the data set only between
  // processes).
  for (const tagFactoryData& e : kClassTable)
    if (*e.pClsid != CLSID_CTndSrvCfg_Impl) qx::registerValueObjectClass(*e.pClsid);
}

}  // namespace curvesrv
