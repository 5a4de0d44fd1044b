// The class table of SurveyGatherDO: five classes, in-process, threading model "Both"; the four
// value classes register under their class names, the template as "OnLineDeviceTemplate".
#include "mbv/marshaled.h"
#include "qx/marshal.h"
#include "surveygather.h"

namespace surveygather {
namespace {

#define SURVEYGATHER_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

const tagFactoryData kClassTable[] = {
    SURVEYGATHER_ROW(CLSID_CSurveyGather_SysCfg_Impl, createSysCfg, u"CSurveyGather_SysCfg_Impl"),
    SURVEYGATHER_ROW(CLSID_CSurveyGather_WavePoint_Settings_Impl, createWavePointSettings,
                     u"CSurveyGather_WavePoint_Settings_Impl"),
    SURVEYGATHER_ROW(CLSID_CSurveyGather_Point_Settings_Impl, createPointSettings,
                     u"CSurveyGather_Point_Settings_Impl"),
    SURVEYGATHER_ROW(CLSID_CSurveyGather_Event_Impl, createEvent, u"CSurveyGather_Event_Impl"),
    SURVEYGATHER_ROW(CLSID_OnLineDeviceTemplate, createTemplate, u"OnLineDeviceTemplate"),
};
#undef SURVEYGATHER_ROW

}  // namespace

std::span<const tagFactoryData> classTable() { return kClassTable; }

void registerValueObjectClasses() {
  for (const tagFactoryData& e : kClassTable) qx::registerValueObjectClass(*e.pClsid);
  // The template travels in the packets of the template base's marshaler.
  qx::registerValueObjectClass(CLSID_DefaultObjectMarshaler);
}

}  // namespace surveygather
