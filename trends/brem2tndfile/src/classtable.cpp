// The class table of brem2tndfile: thirteen classes and the sessions' progress and error objects, in-process, threading model "Both", no
// ProgID; the class name is the registered name.
#include "brem2tndfile.h"
#include "qx/marshal.h"

namespace tndfile {
namespace {

#define TNDFILE_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

const tagFactoryData kClassTable[] = {
    TNDFILE_ROW(CLSID_CTagMInfo_Impl, createTagMInfo, u"CTagMInfo_Impl"),
    TNDFILE_ROW(CLSID_CTagDataMInfo_Impl, createTagDataMInfo, u"CTagDataMInfo_Impl"),
    TNDFILE_ROW(CLSID_CTndFileMachineInfo_Impl, createMachineInfo, u"CTndFileMachineInfo_Impl"),
    TNDFILE_ROW(CLSID_CTndFileTagMInfo_Impl, createTndFileTagMInfo, u"CTndFileTagMInfo_Impl"),
    TNDFILE_ROW(CLSID_CTndFileBandTagMInfo_Impl, createBandTagMInfo, u"CTndFileBandTagMInfo_Impl"),
    TNDFILE_ROW(CLSID_CTndFileFamilyParamsArray_Impl, createFamilyParamsArray, u"CTndFileFamilyParamsArray_Impl"),
    TNDFILE_ROW(CLSID_CTndFileCommonInfo_Impl, createCommonInfo, u"CTndFileCommonInfo_Impl"),
    TNDFILE_ROW(CLSID_CTndFileWordParamArray_Impl, createWordParamArray, u"CTndFileWordParamArray_Impl"),
    TNDFILE_ROW(CLSID_CTndFileDataRecordArray_Impl, createDataRecordArray, u"CTndFileDataRecordArray_Impl"),
    TNDFILE_ROW(CLSID_CTndFileAccessor_Impl, createAccessor, u"CTndFileAccessor_Impl"),
    TNDFILE_ROW(CLSID_CTndFileTagMInfoArray_Impl, createTagMInfoArray, u"CTndFileTagMInfoArray_Impl"),
    TNDFILE_ROW(CLSID_CTndFileBandTagMInfoArray_Impl, createBandTagMInfoArray, u"CTndFileBandTagMInfoArray_Impl"),
    TNDFILE_ROW(CLSID_CTndFileData3TagArray_Impl, createData3TagArray, u"CTndFileData3TagArray_Impl"),
    TNDFILE_ROW(CLSID_TndFileProgress, createProgress, u"TndFileProgress"),
    TNDFILE_ROW(CLSID_TndFileError, createError, u"TndFileError"),
};
#undef TNDFILE_ROW

}  // namespace

std::span<const tagFactoryData> classTable() { return kClassTable; }

void registerValueObjectClasses() {
  // The info objects travel by value; the accessor and the notification objects do not.
  for (const tagFactoryData& e : kClassTable)
    if (*e.pClsid != CLSID_CTndFileAccessor_Impl && *e.pClsid != CLSID_TndFileProgress &&
        *e.pClsid != CLSID_TndFileError)
      qx::registerValueObjectClass(*e.pClsid);
}

}  // namespace tndfile
