// The class table of SurveySerial: thirteen classes, in-process, threading model "Both", no
// ProgID, icon or category, every one aggregatable; the class name is the registered name.
#include "surveyserial.h"

namespace survey {
namespace {

// Each row keeps the addresses of the CLSID and the create function, not copies, so both arguments
// must name objects or functions that outlive the table.
#define SURVEY_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

// A row added here is also registered as a value object class by the loop below, unless that loop
// excludes its CLSID.
const tagFactoryData kClassTable[] = {
    SURVEY_ROW(CLSID_CInspectionFormatter2, createFormatter, u"CInspectionFormatter2"),
    SURVEY_ROW(CLSID_CInspMachineArray, createMachineArray, u"CInspMachineArray"),
    SURVEY_ROW(CLSID_CInspPointArray, createPointArray, u"CInspPointArray"),
    SURVEY_ROW(CLSID_CInspWave, createWave, u"CInspWave"),
    SURVEY_ROW(CLSID_CInspWave2, createWave2, u"CInspWave2"),
    SURVEY_ROW(CLSID_CInspSyncArray, createSyncArray, u"CInspSyncArray"),
    SURVEY_ROW(CLSID_CInspSpectrum, createSpectrum, u"CInspSpectrum"),
    SURVEY_ROW(CLSID_CInspRotationArray, createRotationArray, u"CInspRotationArray"),
    SURVEY_ROW(CLSID_CInspParam, createParam, u"CInspParam"),
    SURVEY_ROW(CLSID_CInspBand, createBand, u"CInspBand"),
    SURVEY_ROW(CLSID_CInspPhase, createPhase, u"CInspPhase"),
    SURVEY_ROW(CLSID_CoEN_INSPECTION_STATUS, createStatus, u"CoEN_INSPECTION_STATUS"),
    SURVEY_ROW(CLSID_CInspection2, createInspection, u"CInspection2"),
};
#undef SURVEY_ROW

}  // namespace

// The span views a static array, so it stays valid after the return, and its length follows the
// rows.
std::span<const tagFactoryData> classTable() { return kClassTable; }

void registerValueObjectClasses() {
  // The formatter is skipped by CLSID, not by position, so rows may be reordered; the thirteen
  // rows give twelve registrations.
  for (const tagFactoryData& e : kClassTable)
    if (*e.pClsid != CLSID_CInspectionFormatter2) qx::registerValueObjectClass(*e.pClsid);
}

}  // namespace survey
