// A workstation whose container runs in the container server, or the server reading what a
// workstation hands in, meets the objects behind these interfaces only as proxies and stubs: the
// first proxy of an interface loads the proxy/stub library registered for it, and the values the
// interface carries (parameters and results passed by value) are read only once their classes'
// libraries have put them on the value-object allow-list. Each library must load them with it,
// before anything comes back: the process has made none of those values itself. Each case runs in a
// process of its own that has loaded nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FieldUnits/routes.h"
#include "FindingsRep/FindingsRep.h"
#include "InspRep/InspRep.h"
#include "StoreAccessDAO/storeaccess.h"
#include "SurveyEditDAO/SurveyEditDAO.h"
#include "SurveyGather/SurveyGather.h"
#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/remote.h"
#include "qx/testing.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/portabledev.h"
#include "qxcollectors/rtorbit.h"
#include "qxcontsup/qxcontsup.h"

namespace {

constexpr CLSID kServedClass = {0x4C1D7A22, 0x6E0B, 0x4F3A, {0x8D, 0x52, 0x1B, 0x9E, 0x07, 0xC4, 0x3A, 0x66}};

struct Carried {
  const char* name;                   // the proxy/stub library
  const IID* iid;                     // an interface of it that the served object answers
  std::vector<const CLSID*> classes;  // classes of the values it carries (of each library one at least)
};

void PrintTo(const Carried& c, std::ostream* os) { *os << c.name; }

const Carried kCarried[] = {
    // The current orbit from the monitoring server: the orbit with its waves and tacho marks.
    {"qxcollectorsPS", &IID_IZelt_RtOrbitRequest, {&CLSID_Orbit, &CLSID_DataArray, &CLSID_IntArray}},
    // A 41x driver: its targets (channel mask, channel list, clock), progress and statistics.
    {"ZeltOnlineDev_41xPS", &IID_IZeltDev_RequestData,
     {&CLSID_IntScalar, &CLSID_WordArray, &CLSID_CZeltDev_RealTimeClockPrms_Impl, &CLSID_CZeltDev_DrvStatistics_Impl}},
    // The diagnostic report: its tree, the build's progress and a failed build's error object.
    {"FindingsRepPS", &IID_IFindingsRep_DAO,
     {&CLSID_FindingsRep, &CLSID_FindingsRep_Machines, &CLSID_IntScalar, &CLSID_TARVErrorInfo}},
    // The inspection report: the report, the build's progress and the error object.
    {"InspRepPS", &IID_IInspRep_DAO, {&CLSID_InspRep, &CLSID_IntScalar, &CLSID_TARVErrorInfo}},
    // The machine's inspections and their parameters in object-reference arrays.
    {"SurveyEditPS", &IID_IQXPL_SurveyEdit_MachineInspectionsDAO,
     {&CLSID_ObjectRefArray, &CLSID_IntEnum, &CLSID_DataAttributes, &CLSID_Parameter, &CLSID_ParamProp,
      &CLSID_EN_UNIT_TYPES}},
    // An out-of-route point of a portable device with its measurements.
    {"StoreAccessPS", &IID_IDataAccessObjects_OutOfRouteData_DAO,
     {&CLSID_ZeltDict_RoutePoint, &CLSID_DataAttributes, &CLSID_ObjectRefArray}},
    // The templates an object's storage hands out for the classes of other libraries than the
    // container's: an online device's, a portable collector's, a trend parameter's properties.
    {"qxpl_proxyst", &IID_IDataStorage, {&CLSID_OnLineDeviceTemplate, &CLSID_QXPortableDevTemplate, &CLSID_ParamProp}},
    // An object's data events: the error object of a stationary device's failed collection.
    {"qxpl_proxyst", &IID_IEventHandler, {&CLSID_TARVErrorInfo}},
};

// The served object: it answers the interface it is asked for at its creation; nothing is called
// through it (the case looks only at what the proxy's library loaded).
class Served final : public qx::ComObject<Served, IUnknown> {
 public:
  explicit Served(REFIID iid) : iid_(iid) {}

 private:
  void* queryOther(REFIID riid) override { return riid == iid_ ? static_cast<IUnknown*>(this) : nullptr; }
  IID iid_;
};

// gcc 12, inlining the new object's reference count here, warns of a write into a region of size
// 0 (-Wstringop-overflow) that is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
HRESULT serve(REFIID iid, REFIID riid, void** ppv) { return qx::makeObject<Served>(iid)->QueryInterface(riid, ppv); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

class ServedValues : public ::testing::TestWithParam<Carried> {};

TEST_P(ServedValues, TheProxyLibraryLoadsTheLibrariesOfTheValuesItsInterfacesCarry) {
  const Carried& c = GetParam();
  // Registered by the registration program, as an installation does: this process loads nothing.
  ASSERT_TRUE(qx::test::registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "ZeltDict_FieldUnits",
                                            "ZeltOnlineDev_DO", "ZeltCommon_HelperCls", "FindingsRepDO",
                                            "QXReportsData", "SurveyGatherDO", "FieldUnitsDO", c.name}));
  for (const CLSID* cls : c.classes) ASSERT_FALSE(qx::isValueObjectClass(*cls));

  const std::string socket = std::string("served-values-") + c.name;
  const IID iid = *c.iid;
  auto create = [iid](REFCLSID clsid, REFIID riid, void** ppv) -> HRESULT {
    if (clsid != kServedClass) return REGDB_E_CLASSNOTREG;
    return serve(iid, riid, ppv);
  };
  std::unique_ptr<qx::remote::LocalServer> server;
  ASSERT_EQ(qx::remote::LocalServer::start({socket, create, static_cast<uint32_t>(geteuid())}, &server), S_OK);
  std::unique_ptr<qx::remote::Connection> connection;
  ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath(socket), 20000, &connection), S_OK);
  qx::ComPtr<IUnknown> proxy;
  ASSERT_EQ(connection->createInstance(kServedClass, iid, proxy.put_void()), S_OK);
  ASSERT_TRUE(proxy);
  for (const CLSID* cls : c.classes) EXPECT_TRUE(qx::isValueObjectClass(*cls));
}

INSTANTIATE_TEST_SUITE_P(Libraries, ServedValues, ::testing::ValuesIn(kCarried),
                         [](const ::testing::TestParamInfo<Carried>& i) {
                           return std::string(i.param.name) + "_" + std::to_string(i.index);
                         });

}  // namespace
