// WaveScopeDAO: the in-process server of the signal view's data access objects.
#include "qxfw/classtable.h"
#include "server.h"

namespace {

using wavescope::COrbitDAO;
using wavescope::CSignalDAO;
using wavescope::CSignalListDAO;

// In-process, "Both", aggregation refused, no ProgID, icon, category or localised name.
const tagFactoryData kWaveScopeClasses[] = {
    {&CLSID_QXPL_SgnView_PointInspSignalDAO, &CreateFrameworkObject<CSignalDAO>, u"QXPL_SgnView_PointInspSignalDAO",
     nullptr, u"Both", {0, 1}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_QXPL_SgnView_PointInspSignalListDAO, &CreateFrameworkObject<CSignalListDAO>,
     u"QXPL_SgnView_PointInspSignalListDAO", nullptr, u"Both", {0, 1}, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
     0, 0},
    {&CLSID_QXPL_OrbitSgnView_PointInspDAO, &CreateFrameworkObject<COrbitDAO>, u"QXPL_OrbitSgnView_PointInspDAO",
     nullptr, u"Both", {0, 1}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace

QX_FRAMEWORK_CLASS_TABLE(kWaveScopeClasses)
