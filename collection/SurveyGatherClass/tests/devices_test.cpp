// The online monitor objects against a fake container: the class table and its registration,
// the values of each class in a new object, objects outside a machine, the machine number of the
// machine-shop monitor, the server lookup, and the collector manager's set-up gate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "SurveyGather/onlinedevice.h"
#include "devices.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/registry.h"
#include "qx/remote.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qx/text.h"
#include "qxbasecf/classdll.h"
#include "qxclass/classids.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_machine.h"
#include "qxdbobj/dbservices.h"
#include "qxutilcls/textcoder.h"
#include "ZeltOnlineDev/ZeltOnlineDev.h"
#include "ZeltDict_DomainObjects/units.h"
#include "qx/hostnames.h"

// Drives the three device classes through the class-library object made over g_classTable, inside
// a fake container whose openers call that library's own factories. A test opens an object, takes
// its template through IDataStorage or straight from self(), changes it, and reads the result back
// from the object, its storages or its text form. The fixtures build on each other: DeviceTextTest
// adds the text encoder and decoder, ManagerSetUpTest puts recording fakes behind the manager and
// converter class ids, and ShopServerTest adds a second process running this same executable. The
// recording fakes keep their findings in static members, so the fixtures reset the counts before a
// test relies on them.
extern "C" HRESULT DllRegisterServer();

using qx::ComPtr;
using qx::fakes::FakeContainer;
using namespace surveygatherclass;

namespace {

// This library and the chain of a DRK-411 (its manager is replaced by a recording one).
#define kComponents                                                                                          \
  {"qxutilcls", "ZeltValueObjects", "qxdatcls", "qxcontsup", "ZeltDict_DomainObjects", "SurveyGatherDO",     \
   "SurveyGatherClass", "ZeltOnlineDev_Profibus", "ZeltOnlineDev_DO", "ZeltOnlineDev_41xdrv", "SurveyGatherSup", \
   "SurveyGatherOb"}

// A plant tree node that answers IDataStorage with a template of the given class.
class TemplateNode final : public qx::ComObject<TemplateNode, IDataStorage> {
 public:
  TemplateNode(const CLSID& clsid, std::u16string code, std::u16string comp)
      : clsid_(clsid), code_(std::move(code)), comp_(std::move(comp)) {}
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  // Builds a new template at each call, so a caller's edits do not reach the node. The code and
  // the computer name are each set only if the template answers the matching interface, which lets
  // one node class stand for both a machine and a server proxy. The template class must already be
  // registered, which the suite's set-up does.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    ComPtr<IUnknown> t;
    HRESULT hr = CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, t.put_void());
    if (FAILED(hr)) return hr;
    ComPtr<IStructTemplate> st;
    if (SUCCEEDED(t->QueryInterface(IID_PPV_ARGS(&st)))) st->SetTextCode(code_.c_str());
    ComPtr<IHUBX2ProxyTemplate> hub;
    if (SUCCEEDED(t->QueryInterface(IID_PPV_ARGS(&hub)))) hub->SetCompName(comp_.c_str());
    return t->QueryInterface(riid, ppv);
  }

 private:
  CLSID clsid_;
  std::u16string code_, comp_;
};

// Base of the other fixtures: a plant with one machine below it, and an opener for each device
// class. The machine made here has no node that answers a template, so it gives no machine number;
// tests that need a number make their own machine with addNode.
class OnlineDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(DllRegisterServer(), S_OK);  // the container library's own parts
    ASSERT_TRUE(qx::test::registerComponents(kComponents));
  }
  void SetUp() override {
    dll_ = IBaseClassDll_Create(nullptr, g_classTable, 0);
    ASSERT_NE(dll_, nullptr);
    c_ = FakeContainer::create();
    for (const GUID* id : {&CLSID_CollectorDRK410, &CLSID_CollectorDRK411, &CLSID_CollectorQXSCADA}) {
      ComPtr<IClassObjectFactory> f;
      ASSERT_EQ(dll_->GetClassObject(*id, IID_PPV_ARGS(&f)), S_OK);
      // The opener holds the factory by value, so the factory lives as long as the container keeps
      // the opener. That ties the two lifetimes together and fixes the order in TearDown.
      c_->setOpener(*id, [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
        return f->CreateObject(riid, &d, ppv);
      });
    }
    plant_ = add(c_->root(), u"Plant", CLSID_PlantNode);
    machine_ = add(plant_, u"M", CLSID_MachineNode);
  }
  void TearDown() override {
    // The container goes first because its openers hold factories obtained from dll_; they are
    // released while the library object still exists.
    c_.reset();
    delete dll_;
  }
  // Gives the object a shared and a private storage, the two places where a device keeps its
  // parts. Tests that need a storage of their own kind call c_->add directly and set both storages
  // themselves.
  OBJID add(const OBJID& parent, const char16_t* name, REFCLSID clsid) {
    OBJID id = c_->add(parent, name, clsid);
    c_->setStorage(id, F_OBJ_SHARED_STORAGE, qx::fakes::FakeStorage::create().get());
    c_->setStorage(id, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    return id;
  }
  // A node answering its template (a machine's text code, a server proxy's computer name).
  OBJID addNode(const OBJID& parent, const char16_t* name, REFCLSID clsid, REFCLSID templ, std::u16string code,
                std::u16string comp = u"") {
    OBJID id = add(parent, name, clsid);
    auto node = qx::makeObject<TemplateNode>(templ, std::move(code), std::move(comp));
    c_->setInstance(id, static_cast<IDataStorage*>(node.get()));
    return id;
  }
  // The tests pass 1 for an object being set up, 2 to load one that was stored before and 5 for a
  // copy. A failed open is reported with the activation error but does not stop the test, and the
  // result is then null, so callers that go on to use it check it first.
  ComPtr<IUnknownContainerObject> open(const OBJID& id, DWORD mode) {
    ComPtr<IUnknownContainerObject> p;
    EXPECT_EQ(c_->OpenObject(&id, nullptr, IID_IUnknownContainerObject, p.put_void(), mode), S_OK)
        << qx::lastActivationError();
    return p;
  }
  // Goes from the interface to the library's class in two unchecked casts, first to
  // TUnknownContainerObject and then down to the collector base. It holds only for objects made by
  // this library's factories. Tests use it to reach Template(), ManagerReady() and
  // GetServerName(), which they do not get through an interface.
  static TOnlineDeviceCollectorBase* self(IUnknownContainerObject* p) {
    return static_cast<TOnlineDeviceCollectorBase*>(static_cast<TUnknownContainerObject*>(p));
  }
  // Answers whether the device has written its private part, by trying to open the stream by name.
  // The object must have a private storage, or the first expectation fails.
  bool hasPrivateStream(const OBJID& id) {
    ComPtr<IStorage> st;
    EXPECT_EQ(c_->OpenObjectStorage(F_OBJ_PRIVATE_STORAGE, &id, st.put()), S_OK);
    ComPtr<IStream> s;
    return SUCCEEDED(st->OpenStream(u"CollectorStream", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()));
  }

  // Owned by the fixture and freed in TearDown, after the container.
  IBaseClassDll* dll_ = nullptr;
  ComPtr<FakeContainer> c_;
  OBJID plant_{}, machine_{};
};

TEST_F(OnlineDeviceTest, RegistrationWritesTheThreeRows) {
  const struct {
    const char* clsid;
    const char16_t* name;
    const char16_t* icon;
    DWORD nameId;
  } rows[] = {
      {"{02588AA1-9200-4E8B-B435-1BB6700D0F85}", u"DRK411", u",ICON_411", 3860},
      {"{848241CA-FBD9-4ABC-83FA-85BBAE2B1FB2}", u"DRK410", u",ICON_410", 3861},
      {"{DA8B8A41-860C-428A-89E0-F9796810764B}", u"STATDEV", u",ICON_STATDEVICE", 2044},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.clsid);
    const std::u16string k = u"CLSID\\" + qx::toUtf16(r.clsid);
    EXPECT_EQ(qx::test::readClassesString(k), r.name);
    EXPECT_EQ(qx::test::readClassesDword(k, u"LocaleNameId"), r.nameId);
    EXPECT_EQ(qx::test::readClassesString(k + u"\\DefaultIcon"), r.icon);
    EXPECT_EQ(qx::test::readClassesString(k + u"\\InProcServer32", u"ThreadingModel"), u"Free");
    // The whole list of subkeys is compared, so an extra category fails the test just as a missing
    // one does. The same holds for the viewers below.
    std::vector<std::string> cats{"{10D23840-48D6-11D3-AD1E-004095E1FB18}", "{1E74B900-4A41-11D3-AD20-004095E1FB18}"};
    EXPECT_EQ(qx::test::classesSubkeys(k + u"\\Implemented Categories"), cats);
    std::vector<std::string> viewers{"{4ECBA29D-7093-4034-8918-7FA218AE5C46}", "{511413BA-EB14-4592-A7BE-E563F267DA03}",
                                     "{C6EB89FC-D53C-4BCB-A86F-9DF8C0261D56}"};
    EXPECT_EQ(qx::test::classesSubkeys(k + u"\\DefaultViewer"), viewers);
  }
}

// A new object of each class under a machine: counts, flag, type, bitmap, link and baud rates.
TEST_F(OnlineDeviceTest, NewObjectsTakeTheValuesOfTheirClass) {
  const struct {
    GUID clsid;
    ULONG vibro, tacho;
    BOOL shop;
    LONG type;
    const char16_t* bitmap;
    ULONG address, baud;
    ULONG baudCount;
  } rows[] = {
      {CLSID_CollectorDRK410, 6, 1, FALSE, 6, u"BITMAP_410", 1, 115200, 1},
      {CLSID_CollectorDRK411, 16, 3, FALSE, 7, u"BITMAP_411", 1, 115200, 1},
      {CLSID_CollectorQXSCADA, 16, 3, TRUE, 13, u"BITMAP_STATDEV", 12, 0, 0},
  };
  // The code has a space on both sides of the number. Only the machine-shop monitor turns it into
  // its address, 12; the two DRK classes below the same machine keep address 1.
  const OBJID m = addNode(plant_, u"M12", CLSID_MachineNode, CLSID_MachineTemplate, u" 12 ");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    const OBJID id = add(m, u"D", r.clsid);
    auto obj = open(id, 1);
    ASSERT_TRUE(obj);
    ComPtr<IDataStorage> ds;
    ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
    ComPtr<IOnLineDeviceTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
    EXPECT_EQ(t->GetVibroCount(), r.vibro);
    EXPECT_EQ(t->GetTachoCount(), r.tacho);
    EXPECT_EQ(t->GetParamsCount(), 0u);
    EXPECT_EQ(t->GetIsInWorkShopSystem(), r.shop);
    EXPECT_EQ(t->GetDeviceTypeID(), r.type);
    EXPECT_EQ(std::u16string(t->GetBitmapName()), r.bitmap);
    const TOnLineDeviceLink* link = t->GetLink();
    EXPECT_EQ(link->Port, 1u);
    EXPECT_EQ(link->Address, r.address);
    EXPECT_EQ(link->Segment, 0u);
    EXPECT_EQ(link->BaudRate, r.baud);
    // A new device is linked to no point: each vibration channel starts as INVALID_OBJID, which is
    // also the value that later tests expect for a link that was dropped.
    for (ULONG i = 0; i < r.vibro; ++i) EXPECT_EQ(t->GetVibroChannels()[i], INVALID_OBJID);
    ComPtr<ICollectorOnLineDevice> dev;
    ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&dev)), S_OK);
    EXPECT_EQ(dev->NoOperation(), S_OK);
    EXPECT_EQ(dev->getEnumBaudRates(nullptr), E_INVALIDARG);
    ComPtr<IEnumArray> rates;
    ASSERT_EQ(dev->getEnumBaudRates(rates.put()), S_OK);
    // The machine-shop monitor has no baud rates, yet the call succeeds and hands out a list with
    // a count of 0, so a caller can read the count without a null check. The entries are read only
    // when the row expects one.
    ASSERT_EQ(rates->GetCount(), r.baudCount);
    if (r.baudCount) {
      EXPECT_EQ(rates->Ary()[0], 115200u);
      EXPECT_EQ(std::u16string(rates->Desc(0)), u"115200 ");
    }
    // Inside a machine the private part is kept.
    EXPECT_TRUE(hasPrivateStream(id));
  }
}

// Outside every machine: no private part and no address override.
TEST_F(OnlineDeviceTest, OutsideAMachineThereIsNoPrivatePart) {
  for (const GUID* clsid : {&CLSID_CollectorDRK411, &CLSID_CollectorQXSCADA}) {
    // The device hangs directly below the plant, so the way up from it meets no machine.
    const OBJID id = add(plant_, u"D", *clsid);
    auto obj = open(id, 1);
    ASSERT_TRUE(obj);
    EXPECT_TRUE(self(obj.get())->NotInsideMachine());
    // Checked for the machine-shop monitor too, the class that would otherwise take a machine's
    // number: with no machine above it, the address stays at the starting value 1.
    EXPECT_EQ(self(obj.get())->Template()->GetLink()->Address, 1u);
    EXPECT_FALSE(hasPrivateStream(id));
  }
}

// The stored Address gives way to the machine's number at every load.
TEST_F(OnlineDeviceTest, TheMachineNumberReplacesTheStoredAddress) {
  const OBJID m = addNode(plant_, u"M7", CLSID_MachineNode, CLSID_MachineTemplate, u"7");
  const OBJID id = add(m, u"D", CLSID_CollectorQXSCADA);
  {
    auto obj = open(id, 1);
    ComPtr<IDataStorage> ds;
    ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
    ComPtr<IOnLineDeviceTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
    // 99 is written to the device's private part, and the object is then closed. On the next open
    // the machine's code "7" wins, so the value read at the end is 7 and not 99.
    t->GetLink()->Address = 99;
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  }
  auto obj = open(id, 2);
  EXPECT_EQ(self(obj.get())->Template()->GetLink()->Address, 7u);
}

// Settings whose shared or private stream takes no write fail their hand-over, and the next update
// stores them (the shared part holds the name, the private part the serial number).
TEST_F(OnlineDeviceTest, SettingsWhoseStreamTakesNoWriteFailTheirHandOver) {
  for (const DWORD kind : {DWORD{F_OBJ_SHARED_STORAGE}, DWORD{F_OBJ_PRIVATE_STORAGE}}) {
    SCOPED_TRACE(kind);
    // Added through the container and not through the helper, because the test has to keep hold of
    // both storages to switch their refusal on and off.
    const OBJID id = c_->add(machine_, u"D", CLSID_CollectorDRK411);
    auto shared = qx::fakes::RefusingStorage::create(), priv = qx::fakes::RefusingStorage::create();
    shared->takeNoWrite = priv->takeNoWrite = true;
    c_->setStorage(id, F_OBJ_SHARED_STORAGE, shared.get());
    c_->setStorage(id, F_OBJ_PRIVATE_STORAGE, priv.get());
    {
      auto obj = open(id, 1);
      ASSERT_TRUE(obj);
      ComPtr<IDataStorage> ds;
      ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
      ComPtr<IOnLineDeviceTemplate> t;
      ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
      t->SetName(u"edited");
      t->SetSerialNumber(u"S7");
      // Only the storage of this round refuses; the other one goes on taking writes. Since the
      // name and the serial number lie in different parts, each round leaves one of the two edits
      // unstored.
      qx::fakes::RefusingStorage* refusing = kind == F_OBJ_SHARED_STORAGE ? shared.get() : priv.get();
      refusing->refuse = true;
      // The storage's own error comes back to the caller unchanged, so a full medium is not
      // mistaken for a successful save.
      EXPECT_EQ(ds->SetDataTemplate(t.get()), STG_E_MEDIUMFULL);
      refusing->refuse = false;
      // Nothing is edited between the failure and this call. It can store the values only if the
      // object kept them after the failed hand-over and still counts them as unsaved; clearing
      // that state too early would lose the edit here.
      EXPECT_EQ(obj->UpdateProp(), S_OK);
    }
    // Loading from the storages shows what was really written, where the first object could still
    // answer from memory.
    auto obj = open(id, 2);
    ASSERT_TRUE(obj);
    EXPECT_EQ(std::u16string(self(obj.get())->Template()->GetName()), u"edited");
    EXPECT_EQ(std::u16string(self(obj.get())->Template()->GetSerialNumber()), u"S7");
  }
}

// The text form of a device: its keys in order, and an import's checks.
class DeviceTextTest : public OnlineDeviceTest {
 protected:
  static ComPtr<ITextEncoder> newEncoder() {
    ComPtr<ITextEncoder> enc;
    EXPECT_EQ(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enc)), S_OK);
    return enc;
  }
  static std::u16string textOf(ITextEncoder* enc) {
    qx::WStringHolder text;
    EXPECT_EQ(enc->GetText(text.get()), S_OK);
    return text.text();
  }
  // Runs the object's own export into an encoder and returns the finished text, so what the tests
  // compare is the same form that an import reads.
  std::u16string exported(IUnknownContainerObject* obj) {
    ComPtr<ITextEncoder> enc;
    EXPECT_EQ(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enc)), S_OK);
    EXPECT_EQ(self(obj)->GetTextProperty(enc.get()), S_OK);
    qx::WStringHolder text;
    EXPECT_EQ(enc->GetText(text.get()), S_OK);
    return text.text();
  }
  // Parsing the text is checked on its own, so the returned code is the device's verdict on the
  // values and not a complaint about the text form.
  HRESULT imported(IUnknownContainerObject* obj, const std::u16string& text) {
    ComPtr<ITextDecoder> dec;
    EXPECT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dec)), S_OK);
    EXPECT_EQ(dec->SetText(text.c_str()), S_OK);
    return self(obj)->SetTextProperty(dec.get());
  }
  // Collects the keys of the outermost level in the order of the text. A line starting with a
  // space belongs to a nested block and is skipped. The key is what stands before the first equals
  // sign, with its quotes kept: a line that begins "Port"= gives "Port" in quotes, which is why
  // the caller looks for quoted names. A line without an equals sign is taken whole.
  static std::vector<std::u16string> keysOf(const std::u16string& text) {
    std::vector<std::u16string> keys;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find(u"\r\n", at);
      // The last line may lack its line break; it then ends at the end of the text, and the step
      // of two beyond it ends the loop.
      if (end == std::u16string::npos) end = text.size();
      std::u16string line = text.substr(at, end - at);
      at = end + 2;
      if (line.empty() || line[0] == u' ') continue;  // the lines of a nested block
      keys.push_back(line.substr(0, line.find(u'=')));
    }
    return keys;
  }
};

TEST_F(DeviceTextTest, ExportWritesTheKeysInOrder) {
  const OBJID inside = add(machine_, u"D", CLSID_CollectorDRK410);
  const OBJID outside = add(plant_, u"D", CLSID_CollectorDRK410);
  auto in = open(inside, 1);
  auto out = open(outside, 1);
  const std::u16string text = exported(in.get());
  const auto keys = keysOf(text);
  // Gives the position of a key among the outer keys, or -1 if it is missing.
  auto pos = [&](const char16_t* k) {
    const std::u16string quoted = u"\"" + std::u16string(k) + u"\"";
    auto it = std::find(keys.begin(), keys.end(), quoted);
    return it == keys.end() ? -1 : static_cast<int>(it - keys.begin());
  };
  // Starting at -1 makes one comparison serve two checks: a first key at position 0 passes, while
  // a missing key, also -1, fails. Each later key must lie beyond the one before it, though other
  // keys may stand between them.
  int last = -1;
  for (const char16_t* k : {u"DeviceTypeID", u"IsInWorkShopSystem", u"Vibro_Ch", u"Tacho_Ch", u"Params_Ch",
                            u"DataSize_Model", u"DataArray_Model", u"SerialNumber", u"Port", u"Address", u"Segment",
                            u"BaudRate", u"DataSize", u"DataArray"}) {
    SCOPED_TRACE(qx::toUtf8(k));
    const int p = pos(k);
    EXPECT_GT(p, last);
    last = p;
  }
  EXPECT_NE(text.find(u"Device model extra info"), std::u16string::npos);
  const std::u16string outsideText = exported(out.get());
  // These keys belong to the private part, which a device outside a machine does not have. The
  // quotes in the search texts matter: "DataArray" with its closing quote does not match
  // DataArray_Model.
  for (const char16_t* k : {u"SerialNumber", u"\"Port", u"BaudRate", u"\"DataArray\""})
    EXPECT_EQ(outsideText.find(k), std::u16string::npos) << qx::toUtf8(k);
  // A text without the private keys is still a complete import, so a device outside a machine can
  // read back its own export.
  EXPECT_EQ(imported(out.get(), outsideText), S_OK);
}

// An import whose base part (the event log routes) cannot be stored fails, though the device's own
// settings were stored.
TEST_F(DeviceTextTest, AnImportWhoseBasePartCannotBeStoredFails) {
  const OBJID id = c_->add(machine_, u"D", CLSID_CollectorDRK410);
  auto shared = qx::fakes::RefusingStorage::create();
  c_->setStorage(id, F_OBJ_SHARED_STORAGE, shared.get());
  c_->setStorage(id, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
  auto obj = open(id, 1);
  ASSERT_TRUE(obj);
  ComPtr<ITextEncoder> enc = newEncoder();
  // One value of the device's own is enough, since the import goes on to the base part after it.
  enc->AddValueString(u"SerialNumber", u"S9");
  const std::u16string text = textOf(enc.get());
  shared->refuse = true;
  // The refusal is limited to this one name, so the device's own stream still takes its write and
  // the error can come only from the base part.
  shared->only = u"ELS";
  EXPECT_EQ(imported(obj.get(), text), STG_E_ACCESSDENIED);
  shared->refuse = false;
  // The same text succeeds once the storage gives way, so a failed import leaves the object able
  // to take another.
  EXPECT_EQ(imported(obj.get(), text), S_OK);
}

TEST_F(DeviceTextTest, ImportChecksCountsGuidsAndSizes) {
  const OBJID id = add(machine_, u"D", CLSID_CollectorDRK410);
  const OBJID point = add(machine_, u"P", CLSID_PointNode);
  auto obj = open(id, 1);
  // This is the object's live template and not a copy handed out through IDataStorage. Imports
  // show in it at once, and a value set through it changes the object without a save.
  IOnLineDeviceTemplate* t = self(obj.get())->Template();
  // The text carries only the GUID of a point. The container completes it to a full object id,
  // which is what the link is compared with further down.
  const std::u16string g = qx::guidToString(point.guid);
  // Makes an import text with n numbered entries of the same value, followed by a serial number.
  // The serial number comes after the block, so it shows whether an import that stopped in the
  // block still changed anything.
  auto block = [&](int n, const std::u16string& value) {
    ComPtr<ITextEncoder> enc = newEncoder();
    // The encoder hands over a reference of its own, so it is attached; taking another reference
    // here would leave the nested encoder alive.
    ComPtr<ITextEncoder> sub = ComPtr<ITextEncoder>::attach(enc->CreateEncoder());
    for (int i = 0; i < n; ++i) sub->AddValueString(qx::toUtf16(std::to_string(i)).c_str(), value.c_str());
    enc->AddSubHeader(u"Vibro_Ch", sub.get());
    enc->AddValueString(u"SerialNumber", u"X");
    return textOf(enc.get());
  };
  // 5 entries for 6 channels: the links stay.
  EXPECT_EQ(imported(obj.get(), block(5, g)), S_OK);
  // A block whose count differs from the device's 6 vibration channels is passed over as a whole,
  // and that is no error: the import still answers S_OK.
  EXPECT_EQ(t->GetVibroChannels()[0], INVALID_OBJID);
  // 6 entries: every link is the point, completed by the container.
  EXPECT_EQ(imported(obj.get(), block(6, g)), S_OK);
  EXPECT_EQ(t->GetVibroChannels()[5], point);
  // A text that is no GUID ends the import unsaved.
  t->SetSerialNumber(u"");
  // The count is right this time, so the entries are read and the first one fails. Unlike a wrong
  // count, an unreadable GUID fails the whole import.
  EXPECT_EQ(imported(obj.get(), block(6, u"nope")), E_INVALIDARG);
  EXPECT_EQ(std::u16string(t->GetSerialNumber()), u"");
  // ... and leaves nothing half set: not the blocks read before it, not the entries before it in
  // its own block, not the values before the blocks.
  {
    // The earlier import linked this channel to the point. Clearing it first means that a link
    // taken over from the valid block below would be seen.
    t->GetVibroChannels()[5] = INVALID_OBJID;
    // A full export serves as the snapshot, so the comparison at the end also covers values that
    // are not checked one by one.
    const std::u16string before = exported(obj.get());
    ComPtr<ITextEncoder> enc = newEncoder();
    // Both values differ from what a DRK-410 has, type 6 and no machine-shop flag, so an early
    // write of either would show.
    enc->AddValueDword(u"DeviceTypeID", 42);
    enc->AddValueString(u"IsInWorkShopSystem", u"Yes");
    ComPtr<ITextEncoder> vibro = ComPtr<ITextEncoder>::attach(enc->CreateEncoder());
    // Six entries match the six channels and each is a valid point, so this block is acceptable by
    // itself. The failure comes from the tacho block after it.
    for (int i = 0; i < 6; ++i) vibro->AddValueString(qx::toUtf16(std::to_string(i)).c_str(), g.c_str());
    enc->AddSubHeader(u"Vibro_Ch", vibro.get());
    ComPtr<ITextEncoder> tacho = ComPtr<ITextEncoder>::attach(enc->CreateEncoder());
    // A DRK-410 has one tacho channel, so one entry passes the count check and the reading gets as
    // far as the GUID.
    tacho->AddValueString(u"0", u"{not a guid}");
    enc->AddSubHeader(u"Tacho_Ch", tacho.get());
    EXPECT_EQ(imported(obj.get(), textOf(enc.get())), E_INVALIDARG);
    EXPECT_EQ(t->GetVibroChannels()[5], INVALID_OBJID);
    EXPECT_EQ(t->GetDeviceTypeID(), 6);
    EXPECT_FALSE(t->GetIsInWorkShopSystem());
    EXPECT_EQ(exported(obj.get()), before);
  }
  // Sizes beyond the hex value or beyond 1 MiB change nothing.
  const BYTE two[] = {1, 2};
  // The hex value below holds 2 bytes. A size of 4 asks for more than is there; 2097152 is 2 MiB,
  // twice the limit of 1 MiB. In both cases the serial number, which stands before the sizes, must
  // stay empty.
  for (DWORD size : {4u, 2097152u}) {
    ComPtr<ITextEncoder> enc = newEncoder();
    enc->AddValueString(u"SerialNumber", u"S");
    enc->AddValueDword(u"DataSize_Model", size);
    enc->AddValue(TEXTKIND_HEX, u"DataArray_Model", 2, two, nullptr);
    EXPECT_EQ(imported(obj.get(), textOf(enc.get())), E_INVALIDARG) << size;
    EXPECT_EQ(std::u16string(t->GetSerialNumber()), u"");
  }
  {
    ComPtr<ITextEncoder> enc = newEncoder();
    enc->AddValueString(u"SerialNumber", u"S");
    // A size of 3 without any array beside it counts as a size beyond the data and is refused too,
    // here for the private block.
    enc->AddValueDword(u"DataSize", 3);
    EXPECT_EQ(imported(obj.get(), textOf(enc.get())), E_INVALIDARG);
    EXPECT_EQ(std::u16string(t->GetSerialNumber()), u"");
  }
  // A good one round-trips through the export.
  {
    const BYTE ab[] = {0x0A, 0x0B};
    ComPtr<ITextEncoder> enc = newEncoder();
    enc->AddValueString(u"SerialNumber", u"S1");
    // The size equals the length of the hex value, the case that must be let through.
    enc->AddValueDword(u"DataSize_Model", 2);
    enc->AddValue(TEXTKIND_HEX, u"DataArray_Model", 2, ab, nullptr);
    enc->AddValueDword(u"Port", 3);
    ASSERT_EQ(imported(obj.get(), textOf(enc.get())), S_OK);
  }
  EXPECT_EQ(std::u16string(t->GetSerialNumber()), u"S1");
  EXPECT_EQ(t->GetLink()->Port, 3u);
  TOnLineDeviceBlock model{};
  ASSERT_EQ(t->GetModelData(&model), S_OK);
  // Stops the test before the block is indexed if the size is wrong, since data may then hold
  // fewer bytes.
  ASSERT_EQ(model.size, 2u);
  EXPECT_EQ(model.data[1], 0x0B);
  // GetModelData hands out a block that the caller owns, so it is freed here and not by the
  // template.
  CoTaskMemFree(model.data);
}

// Links of a copied device follow it to the point of the same path under its new machine.
TEST_F(OnlineDeviceTest, ACopyRetargetsItsLinks) {
  c_->setClassName(CLSID_MachineNode, u"Machine");
  // The second machine has a point P but no Q, so one link of the copied device finds a
  // counterpart there and the other does not.
  const OBJID m2 = add(plant_, u"M2", CLSID_MachineNode);
  const OBJID p1 = add(machine_, u"P", CLSID_PointNode);
  const OBJID q = add(machine_, u"Q", CLSID_PointNode);
  const OBJID p2 = add(m2, u"P", CLSID_PointNode);
  const OBJID id = add(machine_, u"D", CLSID_CollectorDRK410);
  {
    auto obj = open(id, 1);
    ComPtr<IDataStorage> ds;
    ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
    ComPtr<IOnLineDeviceTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
    t->GetVibroChannels()[0] = p1;
    t->GetVibroChannels()[1] = q;
    t->GetTachoChannels()[0] = p1;
    t->GetLink()->Port = 4;
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  }
  const struct {
    OBJID parent;
    // Copied to the second machine, the links to P become that machine's P, while the link to Q
    // has no counterpart and becomes INVALID_OBJID. Copied within the same machine, the paths lead
    // back to the same points, so P and Q both stay.
    OBJID vibro0, vibro1, tacho0;
  } rows[] = {{m2, p2, INVALID_OBJID, p2}, {machine_, p1, q, p1}};
  for (const auto& r : rows) {
    OBJID copy{};
    ASSERT_EQ(c_->CopyObject(&id, u"D2", &r.parent, 1, INVALID_GUID, &copy), S_OK);
    for (DWORD kind : {DWORD{F_OBJ_SHARED_STORAGE}, DWORD{F_OBJ_PRIVATE_STORAGE}}) {  // the storages come along
      auto fresh = qx::fakes::FakeStorage::create();
      ComPtr<IStorage> from;
      ASSERT_EQ(c_->OpenObjectStorage(kind, &id, from.put()), S_OK);
      ComPtr<IStream> in, out;
      // The stream is carried over byte for byte, so the copy's storage still holds the original's
      // links and port 4. What differs after the open is therefore the device's own doing.
      ASSERT_EQ(from->OpenStream(u"CollectorStream", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, in.put()), S_OK);
      ASSERT_EQ(fresh->CreateStream(u"CollectorStream", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, out.put()), S_OK);
      BYTE buf[4096];
      ULONG got = 0;
      while (SUCCEEDED(in->Read(buf, sizeof buf, &got)) && got) ASSERT_EQ(out->Write(buf, got, nullptr), S_OK);
      c_->setStorage(copy, kind, fresh.get());
    }
    // Opening in mode 5 loads the original's settings and adapts them to the new place. An open
    // for a plain reload, mode 2, is expected elsewhere to keep links as they are.
    auto obj = open(copy, 5);
    ASSERT_TRUE(obj);
    IOnLineDeviceTemplate* t = self(obj.get())->Template();
    // The count is made sure of before the channel array is indexed.
    ASSERT_EQ(t->GetVibroCount(), 6u);
    EXPECT_EQ(t->GetVibroChannels()[0], r.vibro0);
    EXPECT_EQ(t->GetVibroChannels()[1], r.vibro1);
    EXPECT_EQ(t->GetVibroChannels()[2], INVALID_OBJID);
    EXPECT_EQ(t->GetTachoChannels()[0], r.tacho0);
    EXPECT_EQ(t->GetLink()->Port, 1u);  // the link starts afresh
  }
}

// A link whose point has no waveform is left out of the configuration, and the stored link stays.
TEST_F(OnlineDeviceTest, ABrokenLinkIsLeftOutButKept) {
  const OBJID p = add(machine_, u"P", CLSID_PointNode);
  const OBJID id = add(machine_, u"D", CLSID_CollectorDRK411);
  auto obj = open(id, 1);
  IOnLineDeviceTemplate* t = self(obj.get())->Template();
  t->GetVibroChannels()[0] = p;
  ComPtr<ICollectorOnLineDevice> dev;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&dev)), S_OK);
  ComPtr<ISurveyGather_SysCfg> cfg;
  ASSERT_EQ(dev->GetCfgByDeviceCannels(IID_PPV_ARGS(&cfg)), S_OK);
  ComPtr<IUnknown> ch;
  // Channel numbers count from 1 here, while the template's array counts from 0, so channel 1 is
  // the link set at index 0. The return code is left unchecked, as the null pointer is what tells
  // that the channel was left out.
  cfg->GetVibroChannel(1, IID_IUnknown, ch.put_void());
  EXPECT_EQ(ch.get(), nullptr);
  EXPECT_EQ(t->GetVibroChannels()[0], p);
  // Saved and loaded once more after the configuration was made, so a link dropped on the quiet
  // while building it would be noticed. Keeping it lets the channel come back when the point has
  // its waveform again.
  ASSERT_EQ(obj->UpdateProp(), S_OK);
  obj.reset();
  obj = open(id, 2);
  EXPECT_EQ(self(obj.get())->Template()->GetVibroChannels()[0], p);
}

// The address a machine's code gives its monitor: the code's number; -1 (no override, the stored
// address stays) for a code that is no number or no address.
TEST(MachineNumber, TheNumberOfTheCodeOrNoOverride) {
  // Spaces around the number and a leading plus are accepted: " 12 " gives 12 and "+8" gives 8.
  // Any other character spoils the whole text, so "12A" gives -1 and not 12. 2147483647 is the
  // largest value a 32-bit LONG holds; one more no longer fits and gives -1, as does a negative
  // number, which could not be told from the no-override mark.
  const struct {
    const char16_t* text;
    LONG value;
  } rows[] = {{u"12", 12},          {u" 12 ", 12},         {u"+8", 8},   {u"2147483647", 0x7FFFFFFF},
              {u"12A", -1},         {u"A12", -1},          {u"  -5", -1}, {u"+8x", -1},
              {u"", -1},            {nullptr, -1},         {u"2147483648", -1}, {u"99999999999", -1}};
  for (const auto& r : rows) EXPECT_EQ(MachineNumberOf(r.text), r.value) << (r.text ? qx::toUtf8(r.text) : "null");
}

// The manager is made only in the container's working mode; other modes give E_NOTIMPL and can
// be followed by a call in mode 1.
TEST_F(OnlineDeviceTest, TheManagerWaitsForTheWorkingMode) {
  const OBJID id = add(machine_, u"D", CLSID_CollectorDRK411);
  auto obj = open(id, 1);
  ComPtr<ICollectorOnLineDevice> dev;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&dev)), S_OK);
  ComPtr<IContainerMode> modes;
  ASSERT_EQ(c_->QueryInterface(IID_PPV_ARGS(&modes)), S_OK);
  // The same object is asked in both modes, so the refusal is no lasting state of the device. The
  // result pointer must stay null along with the error code.
  for (DWORD mode : {0u, 2u}) {
    ASSERT_EQ(modes->setMode(mode), S_OK);
    ComPtr<IUnknown> mgr;
    EXPECT_EQ(dev->getBusinessObject(IID_IUnknown, mgr.put_void()), E_NOTIMPL);
    EXPECT_EQ(mgr.get(), nullptr);
  }
  EXPECT_FALSE(self(obj.get())->ManagerReady());
}

// The machine-shop monitor: the server proxy is looked for upward to the plant; without one, or
// with an unnamed one, the set-up ends with E_INVALIDARG before any activation; a named server
// without remoting settings cannot be reached.
TEST_F(OnlineDeviceTest, TheShopServerIsFoundUpToThePlant) {
  ComPtr<IContainerMode> modes;
  ASSERT_EQ(c_->QueryInterface(IID_PPV_ARGS(&modes)), S_OK);
  // Without the working mode the call would end with E_NOTIMPL before it ever looked for a server.
  ASSERT_EQ(modes->setMode(1), S_OK);
  const OBJID m = addNode(plant_, u"M3", CLSID_MachineNode, CLSID_MachineTemplate, u"3");
  const OBJID id = add(m, u"D", CLSID_CollectorQXSCADA);
  {
    auto obj = open(id, 1);
    ComPtr<ICollectorOnLineDevice> dev;
    ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&dev)), S_OK);
    ComPtr<IUnknown> mgr;
    EXPECT_EQ(dev->getBusinessObject(IID_IUnknown, mgr.put_void()), E_INVALIDARG);  // no server object
    // No server is reported as an empty string and not as null, so the name can be turned into a
    // string without a check.
    EXPECT_EQ(std::u16string(self(obj.get())->GetServerName()), u"");
  }
  // The proxy sits beside the machine, directly below the plant, so it is found only if the search
  // climbs past the machine itself.
  const OBJID unnamed = addNode(plant_, u"Srv", CLSID_HUBX2Proxy, CLSID_HUBX2ProxyTemplate, u"", u"");
  {
    auto obj = open(id, 1);
    EXPECT_EQ(std::u16string(self(obj.get())->GetServerName()), u"");
    ComPtr<ICollectorOnLineDevice> dev;
    ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&dev)), S_OK);
    ComPtr<IUnknown> mgr;
    EXPECT_EQ(dev->getBusinessObject(IID_IUnknown, mgr.put_void()), E_INVALIDARG);
  }
  // Puts a node with a computer name in place of the unnamed one under the same object id, so the
  // tree stays the same and only the name changes.
  c_->setInstance(unnamed, static_cast<IDataStorage*>(
                               qx::makeObject<TemplateNode>(CLSID_HUBX2ProxyTemplate, u"", u"shop-server").get()));
  auto obj = open(id, 1);
  EXPECT_EQ(std::u16string(self(obj.get())->GetServerName()), u"shop-server");
  ComPtr<ICollectorOnLineDevice> dev;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&dev)), S_OK);
  ComPtr<IUnknown> mgr;
  // The code differs from the earlier E_INVALIDARG, so a caller can tell a server that is not
  // named from one that is named but has no remoting settings.
  EXPECT_EQ(dev->getBusinessObject(IID_IUnknown, mgr.put_void()), CO_E_CANT_REMOTE);
  EXPECT_FALSE(self(obj.get())->ManagerReady());
}

}  // namespace

// The recording manager answers the first interface too, like the real one.
QX_INTERFACE_BASES(ISurveyGather_Mgr2, ISurveyGather_Mgr);

namespace {

// A collector manager that records its set-up; Advise fails while failAdvise is set.
class FakeManager final : public qx::ComObject<FakeManager, ISurveyGather_Mgr2, ISurveyGather_EventSource> {
 public:
  // Static because the device creates the manager through its class id and the test may never hold
  // the instance. ManagerSetUpTest sets the five counts back before each test; the values recorded
  // by Initialize stay until the next set-up overwrites them.
  static inline int made = 0, initialized = 0, finalized = 0, advised = 0, unadvised = 0;
  static inline bool failAdvise = false;
  static inline BYTE station = 0, segment = 0;
  static inline bool hadPort = false, hadFactory = false, hadInspection = false, hadWriter = false;
  static inline ULONG mask = 0;
  // Holds a reference beyond the life of the manager, so a test can use the factory afterwards. It
  // has to be let go before the fixture takes down the library.
  static inline ComPtr<IUnknown> given;  // the driver factory of the last set-up
  FakeManager() { ++made; }
  HRESULT Initialize(IUnknown* port, BYTE seg, BYTE st, const IID*, IUnknown* factory, const IID*,
                     IUnknown* inspection, IUnknown*, IUnknown*, const IID*, IUnknown* writer, IUnknown* target,
                     IUnknown*, IUnknown*, ULONG) override {
    ++initialized;
    hadPort = port != nullptr;
    hadFactory = factory != nullptr;
    given = ComPtr<IUnknown>(factory);
    hadInspection = inspection != nullptr;
    hadWriter = writer != nullptr;
    segment = seg;
    station = st;
    // The mask arrives wrapped in an object. If the target is null or has no integer interface,
    // the mask of an earlier set-up stays in place.
    ComPtr<IIntScalar> s;
    if (target && SUCCEEDED(target->QueryInterface(IID_PPV_ARGS(&s)))) mask = s->GetValue();
    return S_OK;
  }
  HRESULT Finalize() override {
    ++finalized;
    return S_OK;
  }
  HRESULT Initialize2(const IID*, IUnknown*, IUnknown*) override { return S_OK; }
  HRESULT Advise(ULONG kind, IEventHandler* h) override {
    // Refuses before anything is counted, so advised grows only with a successful advice. Only
    // kind 0 with a handler counts as one.
    if (failAdvise) return E_ACCESSDENIED;
    if (kind == 0 && h) ++advised;
    return S_OK;
  }
  HRESULT Unadvise(ULONG) override {
    ++unadvised;
    return S_OK;
  }
};

// The system of units of the container's reference data, read by the inspection converter.
class FakeUnits final : public qx::ComObject<FakeUnits, IQX_SystemOfUnits> {
 public:
  HRESULT SetCurrentSystem(LONG) override { return S_OK; }
  HRESULT GetCurrentSystem(LONG* s) override {
    *s = 1;
    return S_OK;
  }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  // The one call that answers with a real object: the unit differences come from the registered
  // component.
  HRESULT GetUnitsDiff(REFIID riid, void** ppv) override {
    return CoCreateInstance(CLSID_SystemOfUnitsDiff, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
  }
};

// The inspection converter (the real one wants the reference data of a real container): it only
// has to be created, bound and initialised.
class FakeConverter final : public qx::ComObject<FakeConverter, IZeltDev_Converter, IObjectInterfaceInit> {
 public:
  static inline int bound = 0, initialized = 0;
  HRESULT Initialize(LCID, DWORD) override {
    ++initialized;
    return S_OK;
  }
  HRESULT Reset() override { return S_OK; }
  HRESULT Convert(ULONG, const TZeltDevRequestRecord*) override { return S_OK; }
  HRESULT GetResult(ULONG, const TZeltDevRequestRecord*, IUnknown**) override { return E_NOTIMPL; }
  // Refuses a null container, and SetObject does the same for a null object, so a binding step
  // without its partner makes the set-up fail and is not just recorded.
  HRESULT SetContainer(IObjectContainer* c) override { return c ? S_OK : E_INVALIDARG; }
  HRESULT SetObject(IUnknownContainerObject* o) override {
    if (!o) return E_INVALIDARG;
    ++bound;
    return S_OK;
  }
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }
};

template <class T, class I>
class FakeFactory final : public qx::ComObject<FakeFactory<T, I>, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    // The local reference keeps the object alive during the query. On success the caller has a
    // reference of its own; on failure the object ends with this function.
    auto m = qx::makeObject<T>();
    return static_cast<I*>(m.get())->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

class FakeManagerFactory final : public qx::ComObject<FakeManagerFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    auto m = qx::makeObject<FakeManager>();
    return static_cast<ISurveyGather_Mgr2*>(m.get())->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// The DRK-411's chain of real components around a recording manager.
class ManagerSetUpTest : public OnlineDeviceTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_TRUE(qx::test::registerComponents(kComponents));
  }
  void SetUp() override {
    // The base set-up comes first, because the mode and the units further down are set on its
    // container.
    OnlineDeviceTest::SetUp();
    FakeManager::made = FakeManager::initialized = FakeManager::finalized = 0;
    FakeManager::advised = FakeManager::unadvised = 0;
    FakeManager::failAdvise = false;
    // From here on, creating the real manager's class id gives the recording one, so the device
    // under test runs its normal set-up code without knowing the difference. The same is done for
    // the inspection converter.
    ASSERT_EQ(CoRegisterClassObject(CLSID_CSurveyGatherOb_Impl, qx::makeObject<FakeManagerFactory>().get(),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_DeviceConverterInsp411,
                                    qx::makeObject<FakeFactory<FakeConverter, IZeltDev_Converter>>().get(),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie2_),
              S_OK);
    FakeConverter::bound = FakeConverter::initialized = 0;
    ComPtr<IContainerMode> modes;
    ASSERT_EQ(c_->QueryInterface(IID_PPV_ARGS(&modes)), S_OK);
    // The manager is made only in mode 1, so each test of this fixture starts in it.
    ASSERT_EQ(modes->setMode(1), S_OK);
    c_->setGlobal(CLSID_RefData, qx::makeObject<FakeUnits>().get());
  }
  void TearDown() override {
    // Both registrations hold for the whole process. Left in place, they would hand the fakes to
    // whatever test runs next.
    CoRevokeClassObject(cookie_);
    CoRevokeClassObject(cookie2_);
    OnlineDeviceTest::TearDown();
  }
  DWORD cookie_ = 0, cookie2_ = 0;
};

// "Ready" comes only after the whole set-up, the advice included: a failed advice drops the
// manager and a later call builds it again; then every call answers the same manager.
TEST_F(ManagerSetUpTest, AFailedAdviceIsTriedAgain) {
  const OBJID id = add(machine_, u"D", CLSID_CollectorDRK411);
  auto obj = open(id, 1);
  ComPtr<ICollectorOnLineDevice> dev;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&dev)), S_OK);
  FakeManager::failAdvise = true;
  ComPtr<IUnknown> mgr;
  EXPECT_EQ(dev->getBusinessObject(IID_IUnknown, mgr.put_void()), E_ACCESSDENIED);
  EXPECT_EQ(mgr.get(), nullptr);
  EXPECT_FALSE(self(obj.get())->ManagerReady());
  // The manager had been initialised before its advice failed, so it is finalized when it is
  // dropped and not merely released.
  EXPECT_EQ(FakeManager::finalized, 1);

  FakeManager::failAdvise = false;
  ASSERT_EQ(dev->getBusinessObject(IID_IUnknown, mgr.put_void()), S_OK);
  EXPECT_TRUE(self(obj.get())->ManagerReady());
  ComPtr<IUnknown> again;
  ASSERT_EQ(dev->getBusinessObject(IID_IUnknown, again.put_void()), S_OK);
  EXPECT_EQ(again.get(), mgr.get());
  // Two were made over three calls: the one whose advice failed and the one that replaced it. The
  // last call reuses the second.
  EXPECT_EQ(FakeManager::made, 2);
  EXPECT_EQ(FakeManager::advised, 1);
  // What the manager was given: port settings, factory, converters, writer, address 1 and the
  // mask of 16 vibration and 3 tacho channels with the parameter block.
  EXPECT_TRUE(FakeManager::hadPort && FakeManager::hadFactory && FakeManager::hadInspection && FakeManager::hadWriter);
  EXPECT_EQ(FakeManager::station, 1);
  EXPECT_EQ(FakeManager::segment, 0);
  // Bits 0 to 15 stand for the 16 vibration channels, bits 16 to 18 (0x70000) for the 3 tacho
  // channels and bit 19 (0x80000) for the parameter block. Together they give 0xFFFFF.
  EXPECT_EQ(FakeManager::mask, 0x8FFFFu | 0x70000u);
  EXPECT_EQ(FakeConverter::bound, 2);  // bound and initialised at each set-up
  EXPECT_EQ(FakeConverter::initialized, 2);
  // The object's end unadvises and finalizes the manager.
  mgr.reset();
  again.reset();
  dev.reset();
  // The last reference has to be gone before the counts are read, since the clean-up runs at the
  // object's end.
  obj.reset();
  // One, though two managers were made: the first never got its advice through, so there was
  // nothing to take back. Both were finalized, which makes the 2 below.
  EXPECT_EQ(FakeManager::unadvised, 1);
  EXPECT_EQ(FakeManager::finalized, 2);
}

// A manager talks to the link it was made with: once the device's port, address or baud rate
// are saved anew, the next caller gets a manager of the new link (the old one is let go), and
// without a change every caller keeps the same one.
TEST_F(ManagerSetUpTest, ANewLinkGetsANewManager) {
  const OBJID id = add(machine_, u"D", CLSID_CollectorDRK411);
  auto obj = open(id, 1);
  ComPtr<ICollectorOnLineDevice> dev;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&dev)), S_OK);
  ComPtr<IUnknown> first;
  ASSERT_EQ(dev->getBusinessObject(IID_IUnknown, first.put_void()), S_OK);
  EXPECT_EQ(FakeManager::station, 1);
  ComPtr<IDataStorage> ds;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
  ComPtr<IOnLineDeviceTemplate> t;
  ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
  // Only the address changes, from 1 to 9; the port and baud rate stay. One differing part of the
  // link is enough for a new manager.
  t->GetLink()->Address = 9;
  ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  ComPtr<IUnknown> second;
  ASSERT_EQ(dev->getBusinessObject(IID_IUnknown, second.put_void()), S_OK);
  // The comparison means something because the test still holds the first manager: its memory
  // cannot have been given to the second.
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(FakeManager::made, 2);
  EXPECT_EQ(FakeManager::station, 9);
  // The old manager is unadvised and finalized at once, though the test still holds a reference to
  // it. Letting go of a manager does not wait for its other users.
  EXPECT_EQ(FakeManager::unadvised, 1);
  EXPECT_EQ(FakeManager::finalized, 1);
  ComPtr<IUnknown> third;
  ASSERT_EQ(dev->getBusinessObject(IID_IUnknown, third.put_void()), S_OK);
  EXPECT_EQ(third.get(), second.get());
  EXPECT_EQ(FakeManager::made, 2);
}

}  // namespace

// ---- the machine-shop monitor's server in another process, over TLS ----

namespace {

// The simulated driver factory of the machine-shop server: a driver request answers a code made
// of the station it was initialised with and the request type.
class SimulatedShopFactory final : public qx::ComObject<SimulatedShopFactory, IZeltDev_DriverFactory> {
 public:
  HRESULT Initialize(IUnknown*, ULONG, ULONG station, ULONG) override { return station_ = station, S_OK; }
  HRESULT Finalize() override { return S_OK; }
  HRESULT getDriver(LONG type, IZeltDev_RequestData** driver) override {
    *driver = nullptr;
    // Packs both numbers into an error code, so the caller can tell that they arrived without an
    // interface having to travel back. Station 9 and type 2 give 0x400 + 0x90 + 2 = 0x492.
    return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x400 + station_ * 16 + static_cast<ULONG>(type));
  }
  HRESULT Reserved() override { return E_NOTIMPL; }

 private:
  ULONG station_ = 0;
};

HRESULT createShopFactory(REFCLSID clsid, REFIID iid, void** ppv) {
  *ppv = nullptr;
  // The server offers this single class and turns away requests for others.
  if (clsid != CLSID_ShopServerDriverFactory) return CLASS_E_CLASSNOTAVAILABLE;
  return qx::makeObject<SimulatedShopFactory>()->QueryInterface(iid, ppv);
}

using qx::test::otherNameOfLoopback;

}  // namespace

// The server program: serves the simulated factory over TLS with the certificate named in its
// environment, tells its port on one pipe and ends when the other is closed.
TEST(ShopServerChild, Serve) {
  // In an ordinary run of the suite the variable is not set and the test skips itself. Only the
  // child started by startServer gets past this point.
  const char* dir = std::getenv("SGCLASS_SHOP_DIR");
  if (!dir) GTEST_SKIP() << "runs as the server program of the ShopServer tests";
  setenv("QX_HOME", std::getenv("SGCLASS_SHOP_HOME"), 1);
  int readyFd = -1, holdFd = -1;
  // The two pipe ends stay open across the exec, so their numbers are all the child needs; they
  // come as text in one variable.
  ASSERT_EQ(sscanf(std::getenv("SGCLASS_SHOP_FDS"), "%d %d", &readyFd, &holdFd), 2);
  const std::filesystem::path d = dir;
  const std::string who = std::getenv("SGCLASS_SHOP_CERT");
  std::unique_ptr<qx::remote::LocalServer> server;
  // Stays 0 if the server does not start, and is written to the pipe all the same. The parent then
  // fails on the value and does not wait for a message that never comes.
  uint16_t port = 0;
  // The certificate and key are picked by name, which lets the same program play the right server
  // and the stranger. Port 0 leaves the choice of a free port to the system.
  if (qx::remote::LocalServer::startTls({"", createShopFactory, 0}, {d / (who + ".pem"), d / (who + ".key"), d / "ca.pem"},
                                        "127.0.0.1", 0, &server) == S_OK)
    port = server->port();
  ASSERT_EQ(write(readyFd, &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(readyFd);
  char c;
  // Nothing is ever sent on this pipe. The read blocks until the parent closes its end or dies,
  // then returns 0, and the server goes down with the test's local variables.
  while (read(holdFd, &c, 1) > 0) {
  }
}

namespace {

// The machine-shop monitor below a plant whose server proxy names another computer, served by a
// child process over TLS; the Remoting settings hold the client's certificate of the authority.
class ShopServerTest : public ManagerSetUpTest {
 protected:
  static void SetUpTestSuite() {
    // The base suite's set-up is static and does not run by itself for this fixture, so it is
    // called here before the further component is registered.
    ManagerSetUpTest::SetUpTestSuite();
    ASSERT_TRUE(qx::test::registerComponents({"ZeltOnlineDev_41xPS"}));
  }
  void SetUp() override {
    computer_ = otherNameOfLoopback();
    // Skips before the base set-up has run. TearDown still follows a skipped set-up, which is why
    // it looks at computer_ before it calls the base one.
    if (computer_.empty()) GTEST_SKIP() << "no name of another computer resolves to the loopback address here";
    ManagerSetUpTest::SetUp();
    FakeManager::given.reset();
    log_ = qx::fakes::FakeEventLog::create();
    // Put in place before a device is opened, so failures recorded during the manager's set-up can
    // be counted by records().
    c_->setSystemObject(CLSID_EventLog, log_.get());
    dir_ = qx::test::makeTempDir("shop");
    ASSERT_TRUE(makeAuthority("ca"));
    ASSERT_TRUE(makeAuthority("foreign-ca"));
    ASSERT_TRUE(makeSigned("server", computer_, "ca"));
    // Carries the same computer name as the right server's certificate and differs only in its
    // signer, so a refusal can be put down to the authority and not to the name.
    ASSERT_TRUE(makeSigned("stranger", computer_, "foreign-ca"));
    ASSERT_TRUE(makeSigned("client", "qx-shop-client", "ca"));
    const OBJID machine = addNode(plant_, u"M9", CLSID_MachineNode, CLSID_MachineTemplate, u"9");
    addNode(plant_, u"Server", CLSID_HUBX2Proxy, CLSID_HUBX2ProxyTemplate, u"", qx::toUtf16(computer_));
    device_ = add(machine, u"Monitor", CLSID_CollectorQXSCADA);
  }
  void TearDown() override {
    // Closing the pipe is what tells the child to end. Waiting for the child first would block for
    // good.
    if (hold_ >= 0) ::close(hold_);
    if (child_ > 0) {
      int status = 0;
      waitpid(child_, &status, 0);
    }
    FakeManager::given.reset();
    // The settings are machine-wide in the registry and would outlive the test. Another test
    // relies on their absence to get CO_E_CANT_REMOTE.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Remoting");
    if (!computer_.empty()) ManagerSetUpTest::TearDown();
  }
  // Runs in the temporary directory, so the file names in the commands can be relative. Output is
  // thrown away; only an exit code of 0 counts as success.
  bool run(const std::string& command) {
    return std::system(("cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }
  bool makeAuthority(const std::string& name) {
    return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " + name +
               ".key -out " + name + ".pem -subj /CN=" + name);
  }
  // The name goes into the subject and into a DNS entry of the alternative names. That entry is
  // passed in a file of its own, as signing a request needs its extensions named. The steps are
  // chained, so a failing one stops the rest and the result is false.
  bool makeSigned(const std::string& name, const std::string& cn, const std::string& ca) {
    return run("printf 'subjectAltName=DNS:" + cn + "\\n' > " + name + ".ext && " +
               "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " +
               name + ".csr -subj /CN=" + cn + " && openssl x509 -req -days 2 -in " + name + ".csr -CA " + ca +
               ".pem -CAkey " + ca + ".key -CAcreateserial -extfile " + name + ".ext -out " + name + ".pem");
  }
  // Starts the server program with the certificate; writes its port into the Remoting settings.
  void startServer(const std::string& certificate) {
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    // The parent's ends must not pass into the new program. If the child kept a copy of the
    // writing end of its own hold pipe, closing it in the parent would never end the child's read.
    for (int fd : {ready[0], hold[1]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
    child_ = fork();
    if (child_ == 0) {
      // The variables are set after the fork, so they exist in the child alone and the parent's
      // own run of the Serve test stays a skip.
      setenv("SGCLASS_SHOP_HOME", qx::test::home().c_str(), 1);
      setenv("SGCLASS_SHOP_DIR", dir_.c_str(), 1);
      setenv("SGCLASS_SHOP_CERT", certificate.c_str(), 1);
      setenv("SGCLASS_SHOP_FDS", (std::to_string(ready[1]) + " " + std::to_string(hold[0])).c_str(), 1);
      // Starts this same executable with only the server test selected.
      execl("/proc/self/exe", "shop-server", "--gtest_filter=ShopServerChild.Serve", static_cast<char*>(nullptr));
      // Reached only if the exec failed. Leaving at once keeps the forked copy from going on with
      // the parent's tests.
      _exit(127);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    // Kept open for the whole test, as the server lives exactly as long as this end does; TearDown
    // closes it.
    hold_ = hold[1];
    uint16_t port = 0;
    // Waits for the child's port. The parent has closed its own copy of the writing end, so a
    // child that dies early gives a read of 0 bytes and a failed check, not an endless wait.
    const ssize_t n = read(ready[0], &port, sizeof port);
    ::close(ready[0]);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof port));
    ASSERT_NE(port, 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvora\\QX-Standard\\Remoting", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The port is 16 bits wide, while a REG_DWORD value is written from four bytes, hence the
    // wider copy.
    const DWORD value = port;
    RegSetValueExA(key, "Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    // The client trusts ca.pem whichever certificate the server was started with; that is what
    // makes the two tests below come out differently.
    for (const auto& [name, file] : {std::pair{"Certificate", "client.pem"}, std::pair{"PrivateKey", "client.key"},
                                     std::pair{"TrustedCa", "ca.pem"}}) {
      const std::string path = (dir_ / file).string();
      RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>(path.size() + 1));
    }
    RegCloseKey(key);
  }
  size_t records(DWORD code) {
    size_t n = 0;
    for (const auto& e : log_->events()) n += e.messageId == code;
    return n;
  }

  std::string computer_;
  std::filesystem::path dir_;
  ComPtr<qx::fakes::FakeEventLog> log_;
  OBJID device_{};
  pid_t child_ = -1;
  int hold_ = -1;
};

// The factory comes from the server process: the manager's worker calls it from its own thread.
TEST_F(ShopServerTest, TheFactoryOfTheServerProcessIsUsedFromTheWorker) {
  // A failed ASSERT inside the helper only leaves the helper. The macro carries the failure over
  // and stops the test before it opens a device without a server.
  ASSERT_NO_FATAL_FAILURE(startServer("server"));
  auto obj = open(device_, 1);
  ComPtr<ICollectorOnLineDevice> dev;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&dev)), S_OK);
  ComPtr<IUnknown> mgr;
  ASSERT_EQ(dev->getBusinessObject(IID_IUnknown, mgr.put_void()), S_OK) << qx::lastActivationError();
  ASSERT_TRUE(FakeManager::given);
  ComPtr<IZeltDev_DriverFactory> factory;
  ASSERT_EQ(FakeManager::given->QueryInterface(IID_PPV_ARGS(&factory)), S_OK);
  // Each starts with the opposite of what is expected, so a call that never ran cannot pass for a
  // good one.
  HRESULT initialized = E_FAIL, requested = S_OK;
  // The factory was obtained on the test's thread and is used on another, the way a manager's
  // worker would use it. The join below comes before the results are read.
  std::thread worker([&] {
    initialized = factory->Initialize(nullptr, 0, 9, 1033);
    IZeltDev_RequestData* driver = nullptr;
    requested = factory->getDriver(2, &driver);
  });
  worker.join();
  EXPECT_EQ(initialized, S_OK);
  // 0x400 + 9 * 16 + 2 = 0x492. The station went over in one call and the type in the next, so the
  // server kept its state between them.
  EXPECT_EQ(requested, MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x400 + 9 * 16 + 2));
  EXPECT_EQ(records(3870), 0u);
}

// A server whose certificate another authority signed is refused: no factory, no manager, the
// failure recorded.
TEST_F(ShopServerTest, AServerCertificateOfAnotherAuthorityIsRefused) {
  ASSERT_NO_FATAL_FAILURE(startServer("stranger"));
  auto obj = open(device_, 1);
  ComPtr<ICollectorOnLineDevice> dev;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&dev)), S_OK);
  ComPtr<IUnknown> mgr;
  EXPECT_EQ(dev->getBusinessObject(IID_IUnknown, mgr.put_void()), E_ACCESSDENIED);
  EXPECT_FALSE(mgr);
  EXPECT_FALSE(FakeManager::given);
  // No manager was even created: the server's factory is obtained first, and a refusal there ends
  // the set-up.
  EXPECT_EQ(FakeManager::made, 0);
  // Exactly one record for one attempt, where the successful run above leaves none.
  EXPECT_EQ(records(3870), 1u);
}

}  // namespace
