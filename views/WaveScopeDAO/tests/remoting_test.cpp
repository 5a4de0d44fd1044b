// The signals page of a workstation whose container is served by another process reaches the
// point's signal list only as a proxy: the first proxy of its interface must find the proxy/stub
// library through its registration by interface, and the point's machine, properties, run speeds
// and measurements must come back as copies this process can read. Runs in a process of its own
// (the libraries must not be loaded already).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "WaveScopeDO/WaveScopeDO.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/structure.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "Zelt_SVO/Zelt_SVO.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/remote.h"
#include "qx/testing.h"
#include "qxdao/wavescope.h"

namespace {

constexpr CLSID kListClass = {0x5B2E7C10, 0x3D4A, 0x4F61, {0x9E, 0x21, 0x7A, 0x0C, 0x4B, 0x8D, 0x12, 0x6F}};
constexpr DATE kMeasured = 46023.5;

template <class I>
HRESULT Make(REFCLSID clsid, REFIID iid, qx::ComPtr<I>& out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out.put_void());
}

// The point's signal list in the serving process: a machine, an element, the point, one run speed,
// no band and one measurement.
class SignalList final : public qx::ComObject<SignalList, IQXPL_SgnView_PointInspSignalListDAO> {
 public:
  HRESULT GetPointData(REFIID riidMachine, void** machine, REFIID riidElement, void** element, REFIID riidPoint,
                       void** point, IDispatch** signalSettings, REFIID riidRunSpeeds, void** runSpeeds,
                       REFIID riidBands, void** bands, REFIID riidList, void** list) override {
    qx::ComPtr<ISvo_Machine> m;
    qx::ComPtr<IZeltDict_MachineElementProp> e;
    qx::ComPtr<IZeltDict_PointProp> p;
    qx::ComPtr<IZeltCommon_ObjectRefArray> speeds, noBands, measurements;
    qx::ComPtr<ISvo_RunSpeedProp> speed;
    qx::ComPtr<IZeltDict_DataAttributes> measurement;
    HRESULT hr = Make(CLSID_Svo_Machine, IID_ISvo_Machine, m);
    if (SUCCEEDED(hr)) hr = Make(CLSID_MachineElementProp, IID_IZeltDict_MachineElementProp, e);
    if (SUCCEEDED(hr)) hr = Make(CLSID_PointProp, IID_IZeltDict_PointProp, p);
    if (SUCCEEDED(hr)) hr = Make(CLSID_Svo_RunSpeedProp, IID_ISvo_RunSpeedProp, speed);
    if (SUCCEEDED(hr)) hr = Make(CLSID_DataAttributes, IID_IZeltDict_DataAttributes, measurement);
    if (SUCCEEDED(hr)) hr = Make(CLSID_ObjectRefArray, IID_IZeltCommon_ObjectRefArray, speeds);
    if (SUCCEEDED(hr)) hr = Make(CLSID_ObjectRefArray, IID_IZeltCommon_ObjectRefArray, noBands);
    if (SUCCEEDED(hr)) hr = Make(CLSID_ObjectRefArray, IID_IZeltCommon_ObjectRefArray, measurements);
    if (FAILED(hr)) return hr;
    measurement->put_DataTime(kMeasured);
    speeds->Add(speed.get());
    measurements->Add(measurement.get());
    *signalSettings = nullptr;
    if (FAILED(hr = m->QueryInterface(riidMachine, machine)) || FAILED(hr = e->QueryInterface(riidElement, element)) ||
        FAILED(hr = p->QueryInterface(riidPoint, point)) || FAILED(hr = speeds->QueryInterface(riidRunSpeeds, runSpeeds)) ||
        FAILED(hr = noBands->QueryInterface(riidBands, bands)))
      return hr;
    return measurements->QueryInterface(riidList, list);
  }
  HRESULT GetSignals(IIntArray*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetSignalState(LONG* state) override {
    *state = 0;
    return S_OK;
  }
  HRESULT SetRunSpeed(LONG, LONG, float) override { return E_NOTIMPL; }
};

TEST(SignalListRemoting, AWorkstationReadsThePointsDataThroughTheLibraryRegisteredForTheInterface) {
  // Registered by the registration program, as an installation does: this process loads nothing.
  ASSERT_TRUE(qx::test::registerComponents(
      {"qxdatcls", "ZeltValueObjects", "ZeltDict_DomainObjects", "WaveScopeDO", "WaveScopePS"}));
  for (const CLSID* c : {&CLSID_Svo_Machine, &CLSID_PointProp, &CLSID_DataAttributes, &CLSID_ObjectRefArray})
    ASSERT_FALSE(qx::isValueObjectClass(*c));

  std::unique_ptr<qx::remote::LocalServer> server;
  auto create = [](REFCLSID clsid, REFIID iid, void** ppv) -> HRESULT {
    if (clsid != kListClass) return REGDB_E_CLASSNOTREG;
    return qx::makeObject<SignalList>()->QueryInterface(iid, ppv);
  };
  ASSERT_EQ(qx::remote::LocalServer::start({"signal-list", create, static_cast<uint32_t>(geteuid())}, &server), S_OK);
  std::unique_ptr<qx::remote::Connection> connection;
  ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath("signal-list"), 20000, &connection),
            S_OK);
  qx::ComPtr<IQXPL_SgnView_PointInspSignalListDAO> dao;
  ASSERT_EQ(connection->createInstance(kListClass, IID_IQXPL_SgnView_PointInspSignalListDAO, dao.put_void()), S_OK);
  // The library loaded the values' libraries with it, before anything came back.
  for (const CLSID* c : {&CLSID_Svo_Machine, &CLSID_Svo_RunSpeedProp, &CLSID_PointProp, &CLSID_MachineElementProp,
                         &CLSID_DataAttributes, &CLSID_ObjectRefArray})
    EXPECT_TRUE(qx::isValueObjectClass(*c));

  // The page's call, as the signals page makes it: every value a copy of this process.
  qx::ComPtr<IUnknown> machine, element, point;
  qx::ComPtr<IDispatch> settings;
  qx::ComPtr<IZeltCommon_ObjectRefArray> speeds, bands, list;
  ASSERT_EQ(dao->GetPointData(IID_ISvo_Machine, machine.put_void(), IID_IZeltDict_MachineElementProp,
                              element.put_void(), IID_IZeltDict_PointProp, point.put_void(), settings.put(),
                              IID_IZeltCommon_ObjectRefArray, speeds.put_void(), IID_IZeltCommon_ObjectRefArray,
                              bands.put_void(), IID_IZeltCommon_ObjectRefArray, list.put_void()),
            S_OK);
  ASSERT_TRUE(machine && element && point && speeds && bands && list);
  for (IUnknown* copy : {machine.get(), element.get(), point.get(), speeds.query<IUnknown>().get()}) {
    qx::ComPtr<IMarshal> own;
    EXPECT_EQ(copy->QueryInterface(IID_IMarshal, own.put_void()), S_OK);  // a copy marshals itself, no proxy
  }
  EXPECT_EQ(bands->GetCount(), 0u);
  ASSERT_EQ(speeds->GetCount(), 1u);
  qx::ComPtr<ISvo_RunSpeedProp> speed;
  EXPECT_EQ(speeds->getAt(0, IID_ISvo_RunSpeedProp, speed.put_void()), S_OK);
  ASSERT_EQ(list->GetCount(), 1u);
  qx::ComPtr<IZeltDict_DataAttributes> measurement;
  ASSERT_EQ(list->getAt(0, IID_IZeltDict_DataAttributes, measurement.put_void()), S_OK);
  DATE when = 0;
  ASSERT_EQ(measurement->get_DataTime(&when), S_OK);
  EXPECT_EQ(when, kMeasured);
}

}  // namespace
