// The collector control end to end: the portable device adapter with the DRK-740 driver on the
// simulated analyzer and the DRK-740 converter's device description; connect, load a route from
// the system routes and read its measurements back through the read command. The converter's route
// building and data controls, which need a plant model, are replaced by small stand-ins.
#include <QComboBox>
#include <QTreeWidget>
#include <cstring>

#include "FieldUnits/converters.h"
#include "adapter.h"
#include "control_fixture.h"
#include "converter.h"
#include "qx/fakes/container.h"
#include "qx/fakes/drk740driver.h"
#include "qx/fakes/portdev.h"
#include "qx/registry.h"
#include "qxcollectors/collectors.h"
#include "qxdao/testing/fakestorage.h"
#include "qxfw/registry.h"

namespace fieldunitsx::test {
namespace {

const std::string kMarker = "@QX#1234ABCD-EF01-2345-6789-ABCDEF012345";

// Takes the prepared data and records the write.
class StoreControl final : public qx::ComObject<StoreControl, IQXPLPortableDev_DataControl> {
 public:
  // Borrows the log without owning it, so the vector has to outlive this object.
  explicit StoreControl(std::vector<std::string>* log) : log_(log) {}
  HRESULT PrepareData(IUnknown* data, IUnknown** first, IUnknown** second, IUnknown** third) override {
    // A null argument gets an entry of its own, so the exact comparison of the log fails on it
    // instead of passing unseen.
    log_->push_back(data ? "PrepareData" : "PrepareData null");
    *first = make<IQXPLPortableCheckResults>(CLSID_QXPLPortableCheckResults, IID_IQXPLPortableCheckResults).detach();
    *second = array().detach();
    *third = array().detach();
    return S_OK;
  }
  // Looks at the second and third results of PrepareData; if either comes back null the entry
  // becomes "WriteData ?". The first argument is not examined.
  HRESULT WriteData(IUnknown*, IUnknown* second, IUnknown* third) override {
    log_->push_back(std::string("WriteData") + (second && third ? "" : " ?"));
    return S_OK;
  }

 private:
  std::vector<std::string>* log_;
};

// The DRK-740 converter for the device description; a three-point route named "Route A" with
// the system's marker in place of a route built from the plant.
class Converter final : public qx::ComObject<Converter, IQXPLPortableDev_Converter> {
 public:
  // Filled in by the test after construction; it must be set before ConvertDeviceInfo is called,
  // which forwards to it unchecked.
  qx::ComPtr<IQXPLPortableDev_Converter> real;
  std::vector<std::string> log;
  HRESULT ConvertDeviceInfo(IUnknown* data, IUnknown** out) override { return real->ConvertDeviceInfo(data, out); }
  HRESULT GetRouteInfo(IUnknown* route, IUnknown** out) override {
    log.push_back(route ? "GetRouteInfo" : "GetRouteInfo null");
    auto r = qx::fakes::FakeDrk740Route::create();
    std::memcpy(r->GetHeader() + 14, "Route A", 7);
    // Exactly the marker's length, 4 characters of prefix plus a 36-character GUID, so bytes 54 to
    // 93 are written and no terminator follows.
    std::memcpy(r->GetHeader() + 54, kMarker.data(), 40);
    for (int i = 0; i < 3; ++i) r->Add(DRK740_PointRec{});
    *out = static_cast<IDRK740_RouteData*>(r.detach());
    return S_OK;
  }
  // The control gets a pointer to this object's log, so the converter has to live longer than the
  // controls it hands out.
  HRESULT GetRouteDataControl(IUnknown** out) override {
    *out = static_cast<IQXPLPortableDev_DataControl*>(qx::makeObject<StoreControl>(&log).detach());
    return S_OK;
  }
  HRESULT GetOutRouteDataControl(IUnknown** out) override { return GetRouteDataControl(out); }
};

// A failed ASSERT leaves just this helper: the failure is recorded, but the caller carries on.
void writeLanguage(DWORD lang) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (qx::fw::WorkKeyName() + u"\\Setup").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            0);
  ASSERT_EQ(RegSetValueExW(k, u"LangID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&lang), sizeof lang), 0);
  RegCloseKey(k);
}

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qx::test::registerComponents({"ValueObjects", "ZeltValueObjects", "ZeltDict_DomainObjects", "ZeltErrorInfo",
                                  "qxdatcls", "FieldUnitsDO", "ZeltDict_FieldUnits"});
    writeLanguage(1033);
    // Comes last, once the components are registered and the LangID value is in the registry.
    fuadapter::ReadSettings();
  }
};

TEST_F(EndToEnd, ConnectLoadARouteAndReadItBack) {
  // Declared first and therefore destroyed last, after the adapter and the control that work with
  // it.
  qx::fakes::SimulatedDrk740Driver drk740;
  drk740.analyzer.setIdentity(1001, 2, 3);

  // The converter on a container that holds the collector.
  auto container = qx::fakes::FakeContainer::create();
  const OBJID collectorId = container->add(container->root(), u"DRK-740", CLSID_CollectorDRK740);
  auto collector = qx::dao::testing::FakeDataStorage::create(container.get(), collectorId);
  auto converter = qx::makeObject<Converter>();
  TUnknown* obj = nullptr;
  ASSERT_EQ(fuconv::CreateDRK740Converter(nullptr, &obj), S_OK);
  ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, converter->real.put_void()), S_OK);
  // Gives up the creation reference. The query above has already taken one for converter->real, so
  // the object survives; releasing before the query would destroy it.
  obj->NondelegatingRelease();
  auto init = converter->real.query<IAgregateableObjectConfig>();
  ASSERT_EQ(init->SetContainer(static_cast<IObjectContainer*>(container.get())), S_OK);
  ASSERT_EQ(init->SetObject(static_cast<IUnknownContainerObject*>(collector.get())), S_OK);

  // The configured device (type 11, the analyzer's identity) and the adapter.
  qx::ComPtr<IUnknown> device = configuredDevice();
  auto tmpl = device.query<IQXPLPortableDevTemplate3>();
  const ULONG type = 11;
  std::memcpy(tmpl->GetDescription() + 4, &type, 4);
  auto adapter = qx::ComPtr<fuadapter::QXPL_PortDev_Adapter>::attach(new fuadapter::QXPL_PortDev_Adapter(nullptr));
  // The adapter gets the wrapper, not converter->real, so its route and data calls land in the
  // log.
  ASSERT_EQ(adapter->Initialize(device.get(), static_cast<IQXPLPortableDev_Converter*>(converter.get())), S_OK);

  QWidget host;
  host.resize(700, 600);
  qx::ComPtr<IQXPL_PortDev_XMgr> mgr;
  ASSERT_EQ(CQXPL_PortDev_X::create(nullptr, IID_IQXPL_PortDev_XMgr, mgr.put_void()), S_OK);
  // A borrowed pointer that adds no reference: control, and the page taken from it below, are
  // valid only while mgr holds the object.
  auto* control = static_cast<CQXPL_PortDev_X*>(mgr.get());
  auto routes = systemRoutes({u"Route A"});
  ASSERT_EQ(mgr->Initialize(device.get(), routes.get(), machines({u"Fan"}).get(),
                            static_cast<IQXPL_PortDev_Adapter*>(adapter.get()), 1033),
            S_OK);
  qx::ComPtr<IOleObject> ole;
  ASSERT_EQ(mgr->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
  auto site = qx::makeObject<HostSite>(&host);
  // The site must be set before the verb, since in-place activation asks it for the window to live
  // in.
  ASSERT_EQ(ole->SetClientSite(site.get()), S_OK);
  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
  QCoreApplication::processEvents();
  CConnectionPage& page = control->Page();
  auto* data = static_cast<QTreeWidget*>(page.Control(CConnectionPage::kDataId));

  page.Press(CConnectionPage::kConnectId);
  ASSERT_EQ(page.State(), CConnectionPage::kConnected);
  // Taken as a baseline so that the check after loading counts just the route that was added.
  const int before = data->topLevelItemCount();  // the device's entry of measurements outside routes

  page.Press(CConnectionPage::kLoadId);
  EXPECT_EQ(converter->log, std::vector<std::string>{"GetRouteInfo"});
  ASSERT_EQ(page.State(), CConnectionPage::kConnected);
  ASSERT_EQ(data->topLevelItemCount(), before + 1);
  QTreeWidgetItem* loaded = nullptr;
  for (int i = 0; i < data->topLevelItemCount(); ++i)
    if (data->topLevelItem(i)->text(0) == "Route A") loaded = data->topLevelItem(i);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->text(2), "3");
  EXPECT_NE(loaded->foreground(0).color(), ColorOf(kColourUnknownRoute));  // a system route

  // The route was measured; read it back (the driver counts routes from 0).
  const int number = loaded->text(1).toInt();
  // Guards the subtraction below: toInt gives 0 for text that is no number, and 0 - 1 would wrap
  // to route 65535. A shown number of 1 becomes key 0.
  ASSERT_GT(number, 0);
  drk740.analyzer.routes[static_cast<uint16_t>(number - 1)] = {qx::fakes::SimulatedDrk740::Measurement{}};
  data->setCurrentItem(loaded);
  ModalQueue q;
  // Both answers are queued before the press, because Press does not return until the modal
  // dialogs are closed. They are used in order: the request dialog first, then the result box.
  q.answers.push_back(press(CReadModeDlg::kReadId));
  q.answers.push_back(boxButton(QMessageBox::Ok));
  page.Press(CConnectionPage::kReadId);
  // The log was never cleared, so the single GetRouteInfo also shows that reading did not ask for
  // the route again.
  EXPECT_EQ(converter->log, (std::vector<std::string>{"GetRouteInfo", "PrepareData", "WriteData"}));
  EXPECT_EQ(q.titles, (std::vector<std::string>{"Request parameters", "Collected Data Writing"}));
  EXPECT_EQ(q.texts.back(), "Writing data into database:\r\n Operation succeeded.");
  EXPECT_EQ(page.State(), CConnectionPage::kConnected);

  page.Press(CConnectionPage::kDisconnectId);
  EXPECT_EQ(page.State(), CConnectionPage::kNotConnected);
  // Closed while the site is still attached, and only then detached from it.
  ole->Close(OLECLOSE_NOSAVE);
  ole->SetClientSite(nullptr);
}

}  // namespace
}  // namespace fieldunitsx::test
