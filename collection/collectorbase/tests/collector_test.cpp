// The collector object base in both forms against a fake container: start-up by creation mode,
// the settings stream, IDataStorage, the run count, the counted sink, the aggregated route points,
// and the error records of the container library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "collectorbase/collector.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/errorinfo.h"
#include "qx/fakes/container.h"
#include "qx/fakes/machineevent.h"
#include "qx/fakes/objects.h"
#include "qx/testing.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/xcheck.h"
#include "qxcollectors/collectors.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_machine.h"
#include "qxbasecf/trendstorage.h"
#include "qxdbobj/qxdbobj.h"
#include "qxutilcls/textcoder.h"

// Declared by hand because SetUpTestSuite calls the entry point of the linked library directly,
// without loading a DLL.
extern "C" HRESULT DllRegisterServer();

using qx::ComPtr;
using qx::fakes::FakeContainer;

namespace {

DEFINE_GUID(kCollectorClass, 0x6B2E0401, 0x3C4D, 0x4E5F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01);
DEFINE_GUID(kDeviceClass, 0x6B2E0402, 0x3C4D, 0x4E5F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01);
// Has no opener in the fixture; it serves as the class of the machines that the tested objects
// hang under.
DEFINE_GUID(kBareClass, 0x6B2E0403, 0x3C4D, 0x4E5F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01);

// One shared log for all recording objects. Tests clear it right before the step they examine,
// because creating an object already fills it.
std::vector<std::string> g_calls;

// Records every hook; the settings class is the subclass's choice.
template <TCollector::Form kForm>
class TRecordingCollector : public TCollector {
 public:
  // Static because the container creates the objects itself, so a test has no other way in before
  // start-up. Each form is its own template instance and has its own pair.
  static inline const CLSID* settingsClass = nullptr;
  static inline const IID* settingsIid = nullptr;
  TRecordingCollector() : TCollector(kForm) {}
  HRESULT BeforeInit(DWORD dwMode) override {
    g_calls.push_back("BeforeInit " + std::to_string(dwMode));
    // Hands over the test's choice at the point where the base expects it, ahead of
    // CreateDataObject.
    SetSettingsClass(settingsClass, settingsIid);
    return S_OK;
  }
  HRESULT CreateDataObject() override {
    g_calls.push_back("CreateDataObject");
    return TCollector::CreateDataObject();
  }
  HRESULT OnCreated() override { return note("OnCreated"); }
  HRESULT OnOpened() override { return note("OnOpened"); }
  HRESULT InitDataTemplate(IUnknown* s) override {
    ComPtr<IStructTemplate> st;
    // The name is a marker: finding it later in a reopened object proves that the settings went
    // through the stream, since this hook runs in mode 1 only.
    if (s && SUCCEEDED(s->QueryInterface(IID_PPV_ARGS(&st)))) st->SetName(u"initial");
    return note("InitDataTemplate");
  }
  HRESULT Load() override {
    // Noted before the base runs, so the log shows Load ahead of the PrivateLoad that the base
    // calls at its end. Save does the same.
    note("Load");
    return TCollector::Load();
  }
  HRESULT Save() override {
    note("Save");
    return TCollector::Save();
  }
  HRESULT PrivateLoad() override { return note("PrivateLoad"); }
  HRESULT PrivateSave() override { return note("PrivateSave"); }
  HRESULT CopySettings() override { return note("CopySettings"); }
  // What the object answers once it is released (its base's part has run).
  void FinalRelease() override {
    IEventHandler* sink = afterReleaseSink;
    TCollector::FinalRelease();
    // Starts as a non-null value, so the test can tell that the refused query really cleared the
    // pointer.
    void* p = reinterpret_cast<void*>(1);
    // Elements of a braced list are evaluated from left to right, so p is compared after the query
    // has run. The three results are the query, the cleared pointer and the late Advise.
    afterRelease = {NondelegatingQueryInterface(IID_IDataStorage, &p), p == nullptr ? S_OK : E_UNEXPECTED,
                    sink ? Advise(sink, nullptr) : S_OK};
  }
  static inline std::vector<HRESULT> afterRelease;
  static inline IEventHandler* afterReleaseSink = nullptr;
  HRESULT note(const char* what) {
    g_calls.push_back(what);
    return S_OK;
  }
};
using TTestCollector = TRecordingCollector<TCollector::Form::kCollector>;
using TTestDevice = TRecordingCollector<TCollector::Form::kOnlineDevice>;

class Sink final : public qx::ComObject<Sink, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown* sender, DWORD type, IUnknown*) override {
    // Kept without a reference and compared by address only, so the sink does not prolong the
    // sender's life.
    senders.push_back(sender);
    // Casting back to LONG restores the sign: the notice sent as 0xFFFFFFFF is recorded as -1.
    types.push_back(static_cast<LONG>(type));
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::vector<IUnknown*> senders;
  std::vector<LONG> types;
};

// Release returns the count that remains, so the pair leaves the object unchanged and yields its
// current number of references.
ULONG refsOf(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

class CollectorBaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(DllRegisterServer(), S_OK);  // the container library's own parts
    ASSERT_TRUE(qx::test::registerComponents({"qxutilcls", "ZeltValueObjects", "qxdatcls", "qxcontsup",
                                              "SurveyGatherDO"}));
  }
  void SetUp() override {
    g_calls.clear();
    // Set again for each test because these are statics, and some tests replace them or set them
    // to null.
    TTestCollector::settingsClass = &CLSID_PCX45Template;
    TTestCollector::settingsIid = &IID_IPCX45Template;
    TTestDevice::settingsClass = &CLSID_OnLineDeviceTemplate;
    TTestDevice::settingsIid = &IID_IOnLineDeviceTemplate;
    entries_[0] = {&kCollectorClass, nullptr, nullptr, nullptr, nullptr, CreateContainerObject<TTestCollector>,
                   0, nullptr, nullptr};
    entries_[1] = {&kDeviceClass, nullptr, nullptr, nullptr, nullptr, CreateContainerObject<TTestDevice>, 0, nullptr,
                   nullptr};
    dll_ = IBaseClassDll_Create(nullptr, entries_, 0);
    ASSERT_NE(dll_, nullptr);
    c_ = FakeContainer::create();
    for (int i = 0; i < 2; ++i) {
      ComPtr<IClassObjectFactory> f;
      ASSERT_EQ(dll_->GetClassObject(*entries_[i].pClsid, IID_PPV_ARGS(&f)), S_OK);
      // The lambda captures the factory by value and so holds a reference to it for as long as the
      // container keeps the opener.
      c_->setOpener(*entries_[i].pClsid, [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
        return f->CreateObject(riid, &d, ppv);
      });
    }
    // Parent of most tested objects; the device form must find it and its class through the
    // container.
    machine_ = add(c_->root(), u"M", kBareClass);
  }
  void TearDown() override {
    // The container goes first, because its openers hold factories that came from dll_.
    c_.reset();
    delete dll_;
  }
  OBJID add(const OBJID& parent, const char16_t* name, REFCLSID clsid) {
    // Each object gets its own empty storages, so no stream is shared between the objects of a
    // test.
    OBJID id = c_->add(parent, name, clsid);
    c_->setStorage(id, F_OBJ_SHARED_STORAGE, qx::fakes::FakeStorage::create().get());
    c_->setStorage(id, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    return id;
  }
  // The modes used by the tests are 1 for a new object, 2 for opening an existing one and 5 for a
  // copy.
  HRESULT open(const OBJID& id, DWORD mode, ComPtr<IUnknownContainerObject>& out) {
    return c_->OpenObject(&id, nullptr, IID_IUnknownContainerObject, out.put_void(), mode);
  }
  // The downcast is unchecked and fits only objects of the two classes registered in SetUp, which
  // both derive from TCollector.
  static TCollector* self(IUnknownContainerObject* p) {
    return static_cast<TCollector*>(static_cast<TUnknownContainerObject*>(p));
  }
  // Reads through GetDataTemplate and so looks at a copy of the settings. An object without
  // settings answers with the marker text instead of a name.
  static std::u16string nameOf(IUnknown* obj) {
    ComPtr<IDataStorage> ds;
    EXPECT_EQ(obj->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
    ComPtr<IStructTemplate> t;
    if (FAILED(ds->GetDataTemplate(IID_IStructTemplate, t.put_void())) || !t) return u"<none>";
    return t->GetName();
  }
  bool hasStream(const OBJID& id) {
    ComPtr<IStorage> st;
    EXPECT_EQ(c_->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &id, st.put()), S_OK);
    ComPtr<IStream> s;
    // Opens and does not create, unlike the collector's own access, so the check cannot bring
    // about the stream it looks for.
    return SUCCEEDED(st->OpenStream(u"CollectorStream", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()));
  }

  CLASSDLL_ENTRY_tag entries_[3] = {};
  IBaseClassDll* dll_ = nullptr;
  ComPtr<FakeContainer> c_;
  OBJID machine_{};
};

// Start-up per mode and form: the hooks in order; the stream written by a new object is read by
// the next opening.
TEST_F(CollectorBaseTest, StartUpRunsTheHooksOfEachModeAndForm) {
  struct Case {
    GUID clsid;
    DWORD mode;
    std::vector<std::string> calls;
  };
  // Common to all modes after the BeforeInit entry, which carries the mode number and is therefore
  // built in the loop. For a device in mode 5 the whole list is BeforeInit 5, CreateDataObject,
  // Load, PrivateLoad, CopySettings, Save, PrivateSave.
  const std::vector<std::string> head = {"CreateDataObject"};
  const Case cases[] = {
      {kCollectorClass, 1, {"OnCreated", "InitDataTemplate", "Save", "PrivateSave"}},
      {kCollectorClass, 2, {"Load", "PrivateLoad", "OnOpened"}},
      {kCollectorClass, 5, {"Load", "PrivateLoad"}},
      {kDeviceClass, 1, {"OnCreated", "InitDataTemplate", "Save", "PrivateSave"}},
      {kDeviceClass, 2, {"Load", "PrivateLoad", "OnOpened"}},
      {kDeviceClass, 5, {"Load", "PrivateLoad", "CopySettings", "Save", "PrivateSave"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << k.mode << (k.clsid == kDeviceClass ? " device" : " collector"));
    const OBJID id = add(machine_, u"C", k.clsid);
    // The first object is released at the end of this block, so the second opening starts a fresh
    // object that has just the stream to go by.
    if (k.mode != 1) {  // an earlier creation wrote the settings
      ComPtr<IUnknownContainerObject> first;
      ASSERT_EQ(open(id, 1, first), S_OK);
    }
    // Drops the entries of the preliminary creation.
    g_calls.clear();
    ComPtr<IUnknownContainerObject> obj;
    ASSERT_EQ(open(id, k.mode, obj), S_OK);
    std::vector<std::string> want = {"BeforeInit " + std::to_string(k.mode)};
    want.insert(want.end(), head.begin(), head.end());
    want.insert(want.end(), k.calls.begin(), k.calls.end());
    EXPECT_EQ(g_calls, want);
    EXPECT_TRUE(hasStream(id));
    // In modes 2 and 5 InitDataTemplate does not run, so the name can only have come out of the
    // stream.
    EXPECT_EQ(nameOf(obj.get()), u"initial");
    // The device form read its parent and its class.
    if (k.clsid == kDeviceClass) {
      EXPECT_EQ(self(obj.get())->ParentId(), machine_);
      EXPECT_EQ(self(obj.get())->ParentClass(), kBareClass);
    }
  }
}

TEST_F(CollectorBaseTest, AnUnreadableParentEndsTheDeviceStartUp) {
  const OBJID id = add(machine_, u"D", kDeviceClass);
  // Makes the first container query of the device form fail, before any hook has been called.
  c_->failFrom("GetParent", 1, E_ACCESSDENIED);
  ComPtr<IUnknownContainerObject> obj;
  EXPECT_EQ(open(id, 1, obj), E_ACCESSDENIED);
  EXPECT_TRUE(g_calls.empty());  // no settings object was made
}

TEST_F(CollectorBaseTest, WithoutSettingsClassOnlyTheHooksRun) {
  TTestCollector::settingsClass = nullptr;
  TTestCollector::settingsIid = nullptr;
  const OBJID id = add(machine_, u"C", kCollectorClass);
  ComPtr<IUnknownContainerObject> obj;
  ASSERT_EQ(open(id, 1, obj), S_OK);
  // Save still runs, but without a settings object it goes straight to PrivateSave and leaves the
  // storage alone.
  EXPECT_FALSE(hasStream(id));
  ComPtr<IDataStorage> ds;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
  ComPtr<IUnknown> t;
  EXPECT_EQ(ds->GetDataTemplate(IID_IUnknown, t.put_void()), E_FAIL);
  EXPECT_EQ(t.get(), nullptr);
  // The missing settings class is tested before the argument, so even an object that is no
  // template gets S_FALSE and not an interface error.
  EXPECT_EQ(ds->SetDataTemplate(obj.get()), S_FALSE);
  EXPECT_EQ(ds->GetTrend(IID_IUnknown, t.put_void()), E_NOTIMPL);
  EXPECT_EQ(ds->PutData(nullptr, 0), E_NOTIMPL);
}

// A settings class that does not exist: the creation is logged and its failure returned.
TEST_F(CollectorBaseTest, AMissingSettingsClassFailsTheStartUp) {
  static const GUID kNoSuchClass = {0x6B2E04FF, 0x3C4D, 0x4E5F, {0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x01}};
  // Only the class id is replaced. CoCreateInstance then fails inside CHECK, and InitObject turns
  // the exception into the result seen here.
  TTestCollector::settingsClass = &kNoSuchClass;
  const OBJID id = add(machine_, u"C", kCollectorClass);
  ComPtr<IUnknownContainerObject> obj;
  EXPECT_TRUE(FAILED(open(id, 1, obj)));
  EXPECT_EQ(obj.get(), nullptr);
}

TEST_F(CollectorBaseTest, SettingsAreExchangedAsCopiesAndSavedOnce) {
  const OBJID id = add(machine_, u"C", kCollectorClass);
  ComPtr<IUnknownContainerObject> obj;
  ASSERT_EQ(open(id, 1, obj), S_OK);
  ComPtr<IDataStorage> ds;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
  ComPtr<IPCX45Template> copy;
  ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&copy)), S_OK);
  // Changes the clone alone; the object must still report the old name afterwards.
  copy->SetName(u"edited");
  EXPECT_EQ(nameOf(obj.get()), u"initial");  // a copy

  // A template of another class changes nothing.
  ComPtr<IOnLineDeviceTemplate> foreign;
  ASSERT_EQ(CoCreateInstance(CLSID_OnLineDeviceTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&foreign)), S_OK);
  g_calls.clear();
  // The query for IPCX45Template fails before Assign, so no save is attempted and the log stays
  // empty.
  EXPECT_EQ(ds->SetDataTemplate(foreign.get()), E_NOINTERFACE);
  EXPECT_TRUE(g_calls.empty());

  ASSERT_EQ(ds->SetDataTemplate(copy.get()), S_OK);
  // Handing over the settings stores them at once, because SetDataTemplate ends in UpdateProp.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Save", "PrivateSave"}));
  EXPECT_EQ(nameOf(obj.get()), u"edited");
  g_calls.clear();
  EXPECT_EQ(obj->UpdateProp(), S_OK);
  EXPECT_TRUE(g_calls.empty());  // saved once
  // The object is released before it is opened again, so the name read below comes from the stream
  // and not from the living instance.
  obj.reset();
  ASSERT_EQ(open(id, 2, obj), S_OK);
  EXPECT_EQ(nameOf(obj.get()), u"edited");
}

// An unreadable stream leaves the defaults of the settings class.
TEST_F(CollectorBaseTest, AnUnreadableStreamLeavesTheDefaults) {
  const OBJID id = add(machine_, u"C", kDeviceClass);
  {
    // The block closes storage and stream before the object starts, because the object asks for
    // exclusive access to the same stream.
    ComPtr<IStorage> st;
    ASSERT_EQ(c_->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &id, st.put()), S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(st->CreateStream(u"CollectorStream", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put()), S_OK);
    const char junk[3] = {1, 2, 3};
    ASSERT_EQ(s->Write(junk, 3, nullptr), S_OK);
  }
  ComPtr<IUnknownContainerObject> obj;
  ASSERT_EQ(open(id, 2, obj), S_OK);
  EXPECT_EQ(nameOf(obj.get()), u"");
}

// New settings that cannot be stored fail their hand-over (the page that saved them keeps its
// changes and says so), and the next update tries the store again.
TEST_F(CollectorBaseTest, SettingsThatCannotBeStoredFailTheirHandOver) {
  // Added directly and not through the fixture's helper, because this test needs a storage whose
  // writes it can refuse.
  const OBJID id = c_->add(machine_, u"D", kDeviceClass);
  auto shared = qx::fakes::RefusingStorage::create();
  c_->setStorage(id, F_OBJ_SHARED_STORAGE, shared.get());
  c_->setStorage(id, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
  ComPtr<IUnknownContainerObject> obj;
  ASSERT_EQ(open(id, 1, obj), S_OK);
  ComPtr<IDataStorage> ds;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&ds)), S_OK);
  ComPtr<IOnLineDeviceTemplate> t;
  ASSERT_EQ(ds->GetDataTemplate(IID_PPV_ARGS(&t)), S_OK);
  t->SetName(u"edited");
  // Refusal begins after the creation, which itself has to store the settings.
  shared->refuse = true;
  // The failure of Save comes back through UpdateProp. The settings remain marked as modified,
  // which the next steps rely on.
  EXPECT_EQ(ds->SetDataTemplate(t.get()), STG_E_ACCESSDENIED);
  shared->refuse = false;
  g_calls.clear();
  // Nothing new was handed over here; the flag left up by the failed attempt is what causes this
  // save.
  EXPECT_EQ(obj->UpdateProp(), S_OK);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Save", "PrivateSave"}));
  g_calls.clear();
  // The successful save took the flag down, so a further update writes nothing.
  EXPECT_EQ(obj->UpdateProp(), S_OK);
  EXPECT_TRUE(g_calls.empty());
}

// A new or copied object whose settings cannot be stored is not made: its start-up answers the
// storage's failure and hands out no object.
TEST_F(CollectorBaseTest, SettingsThatCannotBeStoredFailTheStartUp) {
  struct Case {
    GUID clsid;
    DWORD mode;
  };
  // These are the start-ups that save. Mode 2 and the collector's mode 5 only load, so a refused
  // write could not show there.
  const Case cases[] = {{kCollectorClass, 1}, {kDeviceClass, 1}, {kDeviceClass, 5}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << k.mode << (k.clsid == kDeviceClass ? " device" : " collector"));
    const OBJID id = c_->add(machine_, u"C", k.clsid);
    auto shared = qx::fakes::RefusingStorage::create();
    c_->setStorage(id, F_OBJ_SHARED_STORAGE, shared.get());
    c_->setStorage(id, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    ComPtr<IUnknownContainerObject> obj;
    // A copy needs a stream to read, so the object is first created while the storage still
    // accepts writes.
    if (k.mode != 1) {
      ASSERT_EQ(open(id, 1, obj), S_OK);
      obj.reset();
    }
    shared->refuse = true;
    shared->only = u"CollectorStream";  // the base's own records are stored
    EXPECT_EQ(open(id, k.mode, obj), STG_E_ACCESSDENIED);
    EXPECT_EQ(obj.get(), nullptr);
  }
}

// A text import whose base part (the event log routes) cannot be stored fails.
TEST_F(CollectorBaseTest, ATextImportThatCannotBeStoredFails) {
  const OBJID id = c_->add(machine_, u"C", kCollectorClass);
  auto shared = qx::fakes::RefusingStorage::create();
  c_->setStorage(id, F_OBJ_SHARED_STORAGE, shared.get());
  c_->setStorage(id, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
  ComPtr<IUnknownContainerObject> obj;
  ASSERT_EQ(open(id, 1, obj), S_OK);
  ComPtr<ITextDecoder> dec;
  ASSERT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dec)), S_OK);
  ASSERT_EQ(dec->SetText(u"\"Name\"=\"x\"\r\n"), S_OK);
  // The same text is imported with a willing storage first, so the failure below can be put down
  // to the refusal alone.
  EXPECT_EQ(self(obj.get())->SetTextProperty(dec.get()), S_OK);
  shared->refuse = true;
  // Another stream than that of the settings: the refusal hits the base's part, and
  // SetTextProperty must pass that failure on.
  shared->only = u"ELS";
  EXPECT_EQ(self(obj.get())->SetTextProperty(dec.get()), STG_E_ACCESSDENIED);
}

TEST_F(CollectorBaseTest, RunCountNeverFallsBelowZero) {
  const OBJID id = add(machine_, u"C", kCollectorClass);
  ComPtr<IUnknownContainerObject> obj;
  ASSERT_EQ(open(id, 1, obj), S_OK);
  TCollector* c = self(obj.get());
  // The count goes 0, 0 after this Stop, then 1, 2, 1 and back to 0. Had the first Stop taken it
  // to -1, the object would read as stopped after the two starts and one stop below.
  EXPECT_EQ(c->Stop(), S_OK);
  EXPECT_EQ(c->IsRunning(), S_FALSE);
  c->Start();
  c->Start();
  c->Stop();
  EXPECT_EQ(c->IsRunning(), S_OK);
  c->Stop();
  EXPECT_EQ(c->IsRunning(), S_FALSE);
  // IRunObject is the subclasses' to give.
  ComPtr<IRunObject> run;
  EXPECT_EQ(obj->QueryInterface(IID_PPV_ARGS(&run)), E_NOINTERFACE);
}

// The sink is counted: one released by its owner stays alive until Unadvise, the next Advise or
// the object's end.
TEST_F(CollectorBaseTest, TheAdvisedSinkIsKeptCounted) {
  const OBJID id = add(machine_, u"C", kCollectorClass);
  ComPtr<IUnknownContainerObject> obj;
  ASSERT_EQ(open(id, 1, obj), S_OK);
  TCollector* c = self(obj.get());
  auto a = qx::makeObject<Sink>();
  auto b = qx::makeObject<Sink>();
  // Taken before Advise as the reference value; it holds for b too, which was made in the same
  // way.
  const ULONG before = refsOf(a.get());
  ASSERT_EQ(c->Advise(a.get(), nullptr), S_OK);
  EXPECT_EQ(refsOf(a.get()), before + 1);
  c->NotifyProgress(40);
  c->NotifyProgress(-1);
  EXPECT_EQ(a->types, (std::vector<LONG>{40, -1}));
  EXPECT_EQ(a->senders[0], static_cast<IUnknown*>(obj.get()));
  // Without an Unadvise in between, the first sink must get its reference back and hear nothing
  // more.
  ASSERT_EQ(c->Advise(b.get(), nullptr), S_OK);  // the second replaces and releases the first
  EXPECT_EQ(refsOf(a.get()), before);
  c->NotifyProgress(7);
  EXPECT_EQ(a->types.size(), 2u);
  EXPECT_EQ(b->types, (std::vector<LONG>{7}));
  // An arbitrary cookie is enough, since Unadvise does not look at it.
  EXPECT_EQ(c->Unadvise(12345), S_OK);
  EXPECT_EQ(refsOf(b.get()), before);
  // Kept across the owner's release, given back at the object's end.
  ASSERT_EQ(c->Advise(b.get(), nullptr), S_OK);
  Sink* raw = b.get();
  // The test takes a reference of its own before b lets go. The count is then that reference plus
  // the collector's, which is before + 1.
  raw->AddRef();
  b.reset();
  EXPECT_EQ(refsOf(raw), before + 1);
  c->NotifyProgress(9);
  EXPECT_EQ(raw->types.back(), 9);
  // Drops the last reference to the collector; its FinalRelease gives the sink back, and only the
  // test's reference remains.
  obj.reset();
  EXPECT_EQ(refsOf(raw), before);
  raw->Release();
}

TEST_F(CollectorBaseTest, AReleasedObjectAnswersNothing) {
  const OBJID id = add(machine_, u"C", kCollectorClass);
  auto sink = qx::makeObject<Sink>();
  TTestCollector::afterReleaseSink = sink.get();
  {
    // The block ends the object's life, which runs FinalRelease and fills afterRelease.
    ComPtr<IUnknownContainerObject> obj;
    ASSERT_EQ(open(id, 1, obj), S_OK);
  }
  // Cleared so that objects released by later tests do not try to advise a sink that is gone.
  TTestCollector::afterReleaseSink = nullptr;
  // In order: the query failed, its out pointer was cleared, and Advise was refused.
  EXPECT_EQ(TTestCollector::afterRelease, (std::vector<HRESULT>{E_FAIL, S_OK, E_FAIL}));
  EXPECT_EQ(refsOf(sink.get()), 1u);  // Advise kept nothing
}

// The collector form aggregates the route points; the device form has none.
TEST_F(CollectorBaseTest, RoutePointsAnswerOnlyInTheCollectorForm) {
  const OBJID cid = add(machine_, u"C", kCollectorClass);
  const OBJID did = add(machine_, u"D", kDeviceClass);
  ComPtr<IUnknownContainerObject> col, dev;
  ASSERT_EQ(open(cid, 1, col), S_OK);
  ASSERT_EQ(open(did, 1, dev), S_OK);
  ComPtr<ICollectorRoutePoints> rp;
  ASSERT_EQ(col->QueryInterface(IID_PPV_ARGS(&rp)), S_OK);
  ComPtr<IUnknownContainerObject> back;
  // An aggregated part passes queries to its outer object, so asking the route points for the
  // container object must lead back to the very same pointer.
  ASSERT_EQ(rp->QueryInterface(IID_PPV_ARGS(&back)), S_OK);
  EXPECT_EQ(back.get(), col.get());
  rp.reset();
  EXPECT_EQ(dev->QueryInterface(IID_PPV_ARGS(&rp)), E_NOINTERFACE);
  INSP_INFO_tag rec;
  // No event has been ensured yet, so the search finds nothing.
  EXPECT_EQ(self(col.get())->FindMachineEvent(machine_, &rec), S_FALSE);
}

using qx::fakes::FakeEventFactory;
using qx::fakes::FakeMachineEvent;

// A machine node whose template carries its database id; a measurement whose archive answers
// the given result.
class FakeNode final : public qx::ComObject<FakeNode, IDataStorage, ITrendStorage> {
 public:
  // The code that the collector reads as an empty trend, so a fresh node stands for a measurement
  // without data.
  HRESULT archive = static_cast<HRESULT>(0x80040002u);
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    ComPtr<IMachineTemplate> t;
    HRESULT hr = CoCreateInstance(CLSID_MachineTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t));
    if (FAILED(hr)) return hr;
    // The id that must later turn up in the inserted event.
    t->SetId(42);
    return t->QueryInterface(riid, ppv);
  }
  HRESULT OpenTrend(LPCWSTR name, IUnknown* filter, DWORD, REFIID, void** ppv) override {
    *ppv = nullptr;
    // Name and presence of the filter are recorded so that the test can see how the trend was
    // asked for.
    opened = name ? name : u"";
    hadFilter = filter != nullptr;
    return archive;
  }
  std::u16string opened;
  bool hadFilter = false;
};

TEST_F(CollectorBaseTest, OneMachineEventPerMachine) {
  DWORD cookie = 0;
  // With this factory registered, CoCreateInstance in EnsureMachineEvent yields the fake event
  // object, so no database is needed.
  ASSERT_EQ(CoRegisterClassObject(CLSID_DBMachineEvent, qx::makeObject<FakeEventFactory>().get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  // The fake keeps its state in statics, which outlive a single test.
  FakeMachineEvent::rows = 0;
  FakeMachineEvent::failure = S_OK;
  const OBJID m = add(c_->root(), u"M2", kBareClass);
  auto node = qx::makeObject<FakeNode>();
  // Opening this machine now yields the node, which supplies the template with id 42.
  c_->setInstance(m, static_cast<IDataStorage*>(node.get()));
  const OBJID id = add(machine_, u"C", kCollectorClass);
  ComPtr<IUnknownContainerObject> obj;
  ASSERT_EQ(open(id, 1, obj), S_OK);
  TCollector* c = self(obj.get());
  EXPECT_EQ(c->EnsureMachineEvent(m), S_OK);
  // The second call finds the machine in the list and returns before it creates anything, so the
  // row count stays at 1.
  EXPECT_EQ(c->EnsureMachineEvent(m), S_FALSE);
  EXPECT_EQ(FakeMachineEvent::rows, 1);
  EXPECT_EQ(FakeMachineEvent::machine, 42);
  EXPECT_EQ(FakeMachineEvent::group, 8);
  EXPECT_EQ(FakeMachineEvent::value, 3);
  INSP_INFO_tag rec;
  ASSERT_EQ(c->FindMachineEvent(m, &rec), S_OK);
  // The id reported by the insert has been kept in the machine's record.
  EXPECT_EQ(rec.eventId, 101);
  // A failing insert raises 200/202 and keeps nothing.
  c->ClearMachineEvents();
  // The list was cleared just before; otherwise the machine would still be known and the call
  // would return S_FALSE without reaching the failing insert.
  FakeMachineEvent::failure = E_ACCESSDENIED;
  try {
    c->EnsureMachineEvent(m);
    // Reached only if the call did not throw.
    ADD_FAILURE();
  } catch (const XCHECK::TXCheck& x) {
    EXPECT_EQ(x.hResult(), E_ACCESSDENIED);
    EXPECT_EQ(x.CategoryId(), 200u);
    EXPECT_EQ(x.MessageId(), 202u);
  }
  // The machine is added to the list after the insert, so the exception left no entry behind.
  EXPECT_EQ(c->FindMachineEvent(m, &rec), S_FALSE);
  // Takes the fake out of the class table again, so it does not answer in other tests.
  CoRevokeClassObject(cookie);
}

TEST_F(CollectorBaseTest, ArchiveWithoutDataHasNoRecord) {
  const OBJID id = add(machine_, u"C", kCollectorClass);
  ComPtr<IUnknownContainerObject> obj;
  ASSERT_EQ(open(id, 1, obj), S_OK);
  auto node = qx::makeObject<FakeNode>();
  // No filter is passed, so the method has to make one itself; hadFilter confirms that below.
  EXPECT_EQ(self(obj.get())->HasArchiveRecord(static_cast<IDataStorage*>(node.get()), 0x01DC000000000000LL), S_FALSE);
  EXPECT_EQ(node->opened, u"ARCH");
  EXPECT_TRUE(node->hadFilter);
  // Any failure other than the one for an empty trend must come out as an exception, not as
  // S_FALSE.
  node->archive = E_ACCESSDENIED;
  EXPECT_THROW(self(obj.get())->HasArchiveRecord(static_cast<IDataStorage*>(node.get()), 1), XCHECK::TXCheck);
  // Not a measurement: 500/502.
  EXPECT_THROW(self(obj.get())->HasArchiveRecord(obj.get(), 1), XCHECK::TXCheck);
}

TEST_F(CollectorBaseTest, ThrowErrorRecordAppendsTheThreadsErrorDescription) {
  // S_FALSE is a success code, so no record is thrown although a text is given.
  EXPECT_NO_THROW(XCHECK::ThrowErrorRecord(0x2200, 3870, 600, S_FALSE, u"text"));
  try {
    XCHECK::ThrowErrorRecord(0x2200, 3870, 600, E_ACCESSDENIED, u"text");
    FAIL();
  } catch (const XCHECK::TErrorRecord& r) {
    EXPECT_EQ(r.Kind(), 0x2200u);
    EXPECT_EQ(r.MessageId(), 3870u);
    EXPECT_EQ(r.CaptionId(), 600);
    EXPECT_EQ(r.hResult(), E_ACCESSDENIED);
    // The thread has no error description at this point, so the text stays exactly as passed.
    EXPECT_EQ(std::u16string(r.Text()), u"text");
  }
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(u"no server"));
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(create->QueryInterface(IID_PPV_ARGS(&info)), S_OK);
  // Attaches the description to the current thread, where ThrowErrorRecord picks it up.
  SetErrorInfo(0, info.get());
  try {
    XCHECK::ThrowErrorRecord(0x2400, 1, 2, E_FAIL, nullptr);
    FAIL();
  } catch (const XCHECK::TErrorRecord& r) {
    // With a null text the record holds just the appended part: a line break and the description.
    EXPECT_EQ(std::u16string(r.Text()), u"\r\nno server");
  }
  // Reporting without an event log target still answers with the record's own result.
  EXPECT_EQ(XCHECK::ReportErrorRecord(nullptr, XCHECK::TErrorRecord(0x2200, E_FAIL, 1, 2, nullptr), u"p"), E_FAIL);
}

}  // namespace
