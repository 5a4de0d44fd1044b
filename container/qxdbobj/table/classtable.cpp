// The class table. Rows keep the library's registration order; classes of the library that are
// not yet built here have no row.
#include "classtable.h"

#include <iterator>

#include "frame/dbframe.h"
#include "qxdbobj/bulkvalues.h"
#include "services/services.h"
#include "structure/classes.h"
#include "structure/eventsettings.h"
#include "values/bulkvalues.h"
#include "values/values.h"

namespace qxdbobj {

// The connector is never aggregated: it ignores the outer unknown and is its own identity.
HRESULT CreateDBConnector(IUnknown*, TUnknown** obj) { return CreateFrameworkObject<TDBConnector>(nullptr, obj); }

namespace {

// Fills the fields by position, so a member added to or moved within tagFactoryData shifts the
// values here, and some shifts would still compile. The row keeps the address of clsid and the
// bare description pointer, not copies: pass a CLSID with static storage and a string literal,
// because a temporary would leave the row dangling. Each row gets the same u"Both", COM's name for
// a class that can be created directly in either kind of apartment; the remaining fields start as
// null or zero.
constexpr tagFactoryData row(const CLSID& clsid, TCreateFunction create, const char16_t* description) {
  return tagFactoryData{&clsid, create, description, nullptr, u"Both", {0, 0}, nullptr, nullptr,
                        nullptr, 0,       nullptr,     nullptr, 0,      0};
}

}  // namespace

// All creators share one function type, so the compiler accepts a CLSID paired with another
// class's creator; check the three arguments of a new row against each other. For example, the
// DBPlant row becomes {&CLSID_DBPlant, CreateDBPlant, u"DBPlant", nullptr, u"Both", ...}. No empty
// row marks the end, so a walk over the table has to stop at kClassTableSize.
const tagFactoryData kClassTable[] = {
    row(CLSID_MainObject, CreateMainObject, u"MainObject"),
    row(CLSID_DBPlant, CreateDBPlant, u"DBPlant"),
    row(CLSID_DBSegment, CreateDBSegment, u"DBSegment"),
    row(CLSID_DBMachine, CreateDBMachine, u"DBMachine"),
    row(CLSID_DBSubMachine, CreateDBSubMachine, u"DBSubMachine"),
    row(CLSID_DBModel, CreateDBModel, u"DBModel"),
    row(CLSID_DBSubModel, CreateDBSubModel, u"DBSubModel"),
    row(CLSID_DBModelVars, CreateDBModelVars, u"DBModelVars"),
    row(CLSID_DBPoint, CreateDBPoint, u"DBPoint"),
    row(CLSID_DBPointSetting, CreateDBPointSetting, u"DBPointSetting"),
    row(CLSID_DBTransducer, CreateDBTransducer, u"DBTransducer"),
    row(CLSID_DBSpectrumSetting, CreateDBSpectrumSetting, u"DBSpectrumSetting"),
    row(CLSID_DBWaveSetting, CreateDBWaveSetting, u"DBWaveSetting"),
    row(CLSID_DBParamSetting, CreateDBParamSetting, u"DBParamSetting"),
    row(CLSID_DBPhaseSetting, CreateDBPhaseSetting, u"DBPhaseSetting"),
    row(CLSID_DBParamRegion, CreateDBParamRegion, u"DBParamRegion"),
    row(CLSID_DBPointEvent, CreateDBPointEvent, u"DBPointEvent"),
    row(CLSID_DBMachineEvent, CreateDBMachineEvent, u"DBMachineEvent"),
    row(CLSID_DBEventLink, CreateDBEventLink, u"DBEventLink"),
    row(CLSID_DBParamValue, CreateDBParamValue, u"DBParamValue"),
    row(CLSID_DBPhaseValue, CreateDBPhaseValue, u"DBPhaseValue"),
    row(CLSID_DBParamRegionValue, CreateDBParamRegionValue, u"DBParamRegionValue"),
    // Waveform, spectrum and machine values; machine event settings and recommendations.
    row(CLSID_DBWaveValue, CreateDBWaveValue, u"DBWaveValue"),
    row(CLSID_DBSpectrumValue, CreateDBSpectrumValue, u"DBSpectrumValue"),
    row(CLSID_DBMachineValue, CreateDBMachineValue, u"DBMachineValue"),
    row(CLSID_DBMachineEventSetting, CreateDBMachineEventSetting, u"DBMachineEventSetting"),
    row(CLSID_DBRecomSetting, CreateDBRecomSetting, u"DBRecomSetting"),
    row(CLSID_DBConnector, CreateDBConnector, u"DBConnector"),
    // The services over the whole database.
    row(CLSID_DBRefDataDesc, CreateDBRefDataDesc, u"DBRefDataDesc"),
    row(CLSID_DBRefDataDescGroup, CreateDBRefDataDescGroup, u"DBRefDataDescGroup"),
    row(CLSID_DBRefDataDescShort, CreateDBRefDataDescShort, u"DBRefDataDescShort"),
    row(CLSID_DBRefDataDescShortSymbol, CreateDBRefDataDescShortSymbol, u"DBRefDataDescShortSymbol"),
    row(CLSID_DBSystemOfUnits, CreateDBSystemOfUnits, u"DBSystemOfUnits"),
    row(CLSID_DBDeleteMachineInspection, CreateDBDeleteMachineInspection, u"DBDeleteMachineInspection"),
    row(CLSID_DBCalcBaseParam, CreateDBCalcBaseParam, u"DBCalcBaseParam"),
    row(CLSID_DBInspTimeRange, CreateDBInspTimeRange, u"DBInspTimeRange"),
    row(CLSID_DBVersionInfo, CreateDBVersionInfo, u"DBVersionInfo"),
    row(CLSID_DBSizeInfo, CreateDBSizeInfo, u"DBSizeInfo"),
};
// Taken here because the header declares the array without a bound, which leaves std::size
// unusable for code that sees only that declaration. It follows the rows by itself: the 38 above
// give valid indexes 0 to 37.
const size_t kClassTableSize = std::size(kClassTable);

}  // namespace qxdbobj
