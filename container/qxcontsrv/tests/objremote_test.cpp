// The generated proxies and stubs of qxpl_proxyst, loaded by interface through the registry
// (ProxyStubClsid32): an object served on a local socket of this process and called through its
// proxies, a table of interfaces and methods (scalars, 64-bit times, texts and arrays of texts,
// records with character arrays, interface pointers both ways, data templates and value objects
// by value, an event sink called back during the call); malformed arguments on every slot; the
// registration keys of the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/guid.h"
#include "qx/remote.h"
#include "qx/testing.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/recalcbands.h"
#include "qxcontsup/route.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/templates.h"
#include "qxdbobj/qxdbobj.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace {

using qx::ComPtr;
using qx::remote::Connection;
using qx::remote::LocalServer;
using qx::remote::WireWriter;

template <class I>
ComPtr<I> Query(IUnknown* p) {
  ComPtr<I> r;
  if (p) p->QueryInterface(QX_UUIDOF(I), r.put_void());
  return r;
}

std::u16string textOf(LPCWSTR s) { return s ? std::u16string(s) : u"<null>"; }

// A cursor of the served object: Next hands out an integer scalar (by value) holding the count.
class FakeIterator final : public qx::ComObject<FakeIterator, ITrendDataIterator> {
 public:
  HRESULT Next(LONG count, REFIID riid, void** ppv) override {
    ComPtr<IIntScalar> value;
    HRESULT hr = CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, value.put_void());
    if (FAILED(hr)) return hr;
    value->SetValue(static_cast<ULONG>(count * 10));
    return value->QueryInterface(riid, ppv);
  }
  HRESULT Skip(LONG count) override { return count < 0 ? E_INVALIDARG : S_OK; }
  HRESULT Reset() override { return S_FALSE; }
  HRESULT Clone(ITrendDataIterator** pp) override {
    *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetResultState(LONG* state) override {
    *state = 1;
    return S_OK;
  }
};

// One object answering the interfaces of the library; it records what it was given.
class FakeObject final
    : public qx::ComObject<FakeObject, IDataStorage, IDBDataValue, IDBPointEvent, IDBEventLink, IDBMachineEvent,
                           IDBMachineValue, ITrendDataIterator, IWriteEventLog, IReadEventLog, IQueryRefData,
                           IObjectInterface, IShortcut, IEventHandler, IEventSource, IEventSourceInfo, IRecalcBands,
                           IExportStruct, IImportStruct, IStructExportNewFile, IQXMinimizeContainer, IRouteTransducer,
                           IRouteRotate, IRouteSynchroPoints> {
 public:
  // IDataStorage: the template is kept as it arrived; GetDataTemplate hands it out again.
  HRESULT GetTrend(REFIID, void** ppv) override {
    *ppv = nullptr;
    return S_FALSE;
  }
  HRESULT PutData(IUnknown* data, DWORD flags) override {
    data_ = data;
    flags_ = flags;
    return S_OK;
  }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    if (!template_) return E_FAIL;
    return template_->QueryInterface(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown* t) override {
    template_ = t;
    return S_OK;
  }
  // IDBDataValue (GetMachineId, SetMachineId and OpenIterator serve IDBMachineValue as well).
  HRESULT GetSettingId(LONG* id) override { return *id = setting_, S_OK; }
  HRESULT SetSettingId(LONG id) override { return setting_ = id, S_OK; }
  HRESULT GetPointSettingId(LONG* id) override { return *id = -setting_, S_OK; }
  HRESULT SetPointSettingId(LONG) override { return S_OK; }
  HRESULT GetMachineId(LONG* id) override { return *id = machine_, S_OK; }
  HRESULT SetMachineId(LONG id) override { return machine_ = id, S_OK; }
  HRESULT GetSubMachineId(LONG* id) override { return *id = 0, S_OK; }
  HRESULT SetSubMachineId(LONG) override { return S_OK; }
  HRESULT Insert(LONG event, IUnknown* data, LPCWSTR comment, LONG* id) override {
    data_ = data;
    text_ = textOf(comment);
    if (id) *id = event + 1;
    return id ? S_OK : S_FALSE;
  }
  HRESULT InsertValue(LONG, IUnknown*, LONG, LPCWSTR) override { return S_OK; }
  HRESULT OpenIterator(IUnknown* filter, LONG kind, REFIID riid, void** ppv) override {
    filter_ = filter;
    if (kind != 6) return E_NOTIMPL;
    return qx::makeObject<FakeIterator>()->QueryInterface(riid, ppv);
  }
  HRESULT Update(IUnknown*, LONG, LONG, LPCWSTR) override { return S_OK; }
  // IDBPointEvent, IDBEventLink, IDBMachineEvent, IDBMachineValue
  HRESULT SetEventPoint(LONG, LONG, LONG) override { return S_OK; }
  HRESULT InsertEvent(LONGLONG time, LONG, LONG, LPCWSTR comment, LONG* id) override {
    time_ = time;
    text_ = textOf(comment);
    if (id) *id = 77;
    return S_OK;
  }
  HRESULT LinkMachineEvents(LONG, LONG, LONG, LPCWSTR, LONG* id) override { return id ? (*id = -1, S_OK) : S_OK; }
  HRESULT LinkPointEvents(LONG, LONG, LONG, LPCWSTR, LONG*) override { return S_OK; }
  HRESULT LinkMachinePointEvents(LONG, LONG, LONG, LPCWSTR, LONG*) override { return S_OK; }
  HRESULT SetEventMachine(LONG) override { return S_OK; }
  HRESULT InsertEvent(LONGLONG time, LPCWSTR, LONG, LONG, LONG, LONG* id) override {
    time_ = time;
    return id ? (*id = 1, S_OK) : S_OK;
  }
  HRESULT Insert(IUnknown*, LPCWSTR, LONG* id) override { return *id = -1, S_OK; }
  HRESULT Update(LONG, LONG, LPCWSTR) override { return S_OK; }
  // ITrendDataIterator
  HRESULT Next(LONG, REFIID, void** ppv) override { return *ppv = nullptr, S_FALSE; }
  HRESULT Skip(LONG) override { return S_OK; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Clone(ITrendDataIterator** pp) override { return *pp = nullptr, E_NOTIMPL; }
  HRESULT GetResultState(LONG* s) override { return *s = 0, S_OK; }
  // IWriteEventLog, IReadEventLog
  HRESULT Write(DWORD type, DWORD, DWORD, LPCWSTR text, LPCWSTR source, LPCWSTR text2, HRESULT hr, DWORD,
                LPCWSTR text3) override {
    text_ = textOf(text) + u"|" + textOf(source) + u"|" + textOf(text2) + u"|" + textOf(text3);
    hr_ = hr;
    flags_ = type;
    return S_OK;
  }
  HRESULT SetSize(DWORD n) override { return n < 16 || n > 65534 ? E_INVALIDARG : S_OK; }
  HRESULT Clear() override { return S_OK; }
  HRESULT Read(LONGLONG time, DWORD count, DWORD, DWORD, const LPCWSTR* patterns, DWORD n, IUnknown** list) override {
    time_ = time;
    flags_ = count;
    text_.clear();
    for (DWORD i = 0; i < n; ++i) text_ += textOf(patterns[i]) + u";";
    *list = nullptr;
    return S_FALSE;
  }
  HRESULT GetLastTime(LONGLONG* t) override { return *t = time_, S_OK; }
  HRESULT GetSize(DWORD* n) override { return *n = 1000, S_OK; }
  // IQueryRefData, IObjectInterface, IShortcut
  HRESULT QueryRefData(DWORD, DWORD, IUnknown*, REFGUID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  HRESULT GetObjectInterface(REFCLSID, REFIID riid, void** ppv) override { return QueryInterface(riid, ppv); }
  HRESULT OpenTarget(IUnknown*, REFIID, void** ppv, DWORD) override { return *ppv = nullptr, E_FAIL; }
  HRESULT SetTarget(const OBJID* t) override { return target_ = *t, S_OK; }
  HRESULT GetTarget(OBJID* t) override { return *t = target_, S_OK; }
  HRESULT GetTargetClass(GUID* c) override { return *c = target_.guid, S_OK; }
  // IEventHandler, IEventSource, IEventSourceInfo: Advise calls the new handler back at once,
  // with this object as the sender and a value object as the data.
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override { return S_OK; }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  HRESULT Advise(IEventHandler* handler, DWORD* cookie, DWORD flags, IUnknown*) override {
    if (!handler) return E_POINTER;
    handler_ = handler;
    ComPtr<IIntScalar> value;
    HRESULT hr = CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, value.put_void());
    if (FAILED(hr)) return hr;
    value->SetValue(*cookie + 1);
    hr = handler->EvDataChanged(static_cast<IDataStorage*>(this), flags, value.get());
    *cookie = 1;
    return hr;
  }
  HRESULT Unadvise(DWORD cookie) override {
    if (cookie != 1 || !handler_) return E_INVALIDARG;
    HRESULT hr = handler_->EvSourceTerminated(static_cast<IDataStorage*>(this));
    handler_ = nullptr;
    return hr;
  }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return S_OK; }
  HRESULT GetHandlerCount(DWORD* n) override { return *n = handler_ ? 1 : 0, S_OK; }
  HRESULT GetPersistentCount(DWORD* n) override { return *n = 0, S_OK; }
  // The support classes.
  HRESULT Recalculate(const OBJID* start) override { return target_ = *start, S_FALSE; }
  HRESULT Export(IStructExportNewFile* target) override {
    if (!target) return E_POINTER;
    IFileTransferSync* file = nullptr;
    HRESULT hr = target->NewFile(&file);
    return FAILED(hr) ? hr : (file ? E_UNEXPECTED : S_OK);
  }
  HRESULT Import(IFileTransferSync* source) override { return source ? E_UNEXPECTED : E_POINTER; }
  HRESULT NewFile(IFileTransferSync** pp) override { return *pp = nullptr, S_FALSE; }
  HRESULT Minimize() override { return S_OK; }
  HRESULT SetTransducer(OBJID channel, const ROUTE_TRANSDUCER_tag* data) override {
    if (channel.guid != target_.guid) return E_INVALIDARG;
    transducer_ = *data;
    return S_OK;
  }
  HRESULT GetTransducer(OBJID, ROUTE_TRANSDUCER_tag* data) override { return *data = transducer_, S_OK; }
  HRESULT SetRotatePoint(OBJID, OBJID rotate) override { return target_ = rotate, S_OK; }
  HRESULT GetRotatePoint(OBJID, OBJID* rotate) override { return *rotate = target_, S_OK; }
  HRESULT SetCustomRotationRreq(LONG v) override { return setting_ = v, S_OK; }
  HRESULT GetCustomRotationRreq(LONG* v) override { return *v = setting_, S_OK; }
  HRESULT SetCustomRegimeParams(LONG) override { return S_OK; }
  HRESULT GetCustomRegimeParams(LONG* v) override { return *v = 0, S_OK; }
  HRESULT AddSynchroPoint(OBJID, OBJID) override { return E_INVALIDARG; }
  HRESULT GetSynchroPoint(OBJID, OBJID* s) override { return *s = INVALID_OBJID, S_OK; }

  ComPtr<IUnknown> data_, template_, filter_;
  ComPtr<IEventHandler> handler_;
  std::u16string text_;
  LONGLONG time_ = 0;
  LONG setting_ = 0, machine_ = 0;
  DWORD flags_ = 0;
  HRESULT hr_ = S_OK;
  OBJID target_{};
  ROUTE_TRANSDUCER_tag transducer_{};
};

// The client's event sink: what it was called with, during the call that subscribed it.
class Handler final : public qx::ComObject<Handler, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown* sender, DWORD type, IUnknown* data) override {
    senderIsStorage = Query<IDataStorage>(sender) != nullptr;
    this->type = type;
    ComPtr<IIntScalar> value = Query<IIntScalar>(data);
    if (value) this->value = value->GetValue();
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown* sender) override {
    terminated = sender != nullptr;
    return S_OK;
  }
  bool senderIsStorage = false, terminated = false;
  DWORD type = 0;
  ULONG value = 0;
};

class ObjRemoteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<std::string> libs{"-s"};
    for (const char* lib : {"qxpl_proxyst", "ZeltValueObjects", "ZeltDict_DomainObjects", "qxdatcls"})
      libs.push_back(qx::test::componentPath(lib).string());
    ASSERT_EQ(qx::test::runRegsvr(libs), 0);
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    fake_ = qx::makeObject<FakeObject>();
    FakeObject* fake = fake_.get();
    LocalServer::Options o;
    o.name = "objremote-" + std::to_string(getpid());
    o.allowedUid = static_cast<uint32_t>(geteuid());
    o.create = [fake](REFCLSID, REFIID iid, void** ppv) { return fake->QueryInterface(iid, ppv); };
    ASSERT_EQ(LocalServer::start(o, &server_), S_OK);
    ASSERT_EQ(Connection::connectLocal(qx::remote::localSocketPath(o.name), 10000, &conn_), S_OK);
    ASSERT_EQ(conn_->createInstance(GUID_NULL, IID_IUnknown, object_.put_void()), S_OK);
  }
  void TearDown() override {
    object_ = nullptr;
    conn_.reset();
    server_.reset();
    fake_ = nullptr;
    CoUninitialize();
  }
  template <class I>
  ComPtr<I> As() {
    ComPtr<I> p;
    EXPECT_EQ(object_->QueryInterface(QX_UUIDOF(I), p.put_void()), S_OK) << "a proxy of the interface";
    return p;
  }
  ComPtr<FakeObject> fake_;
  std::unique_ptr<LocalServer> server_;
  std::unique_ptr<Connection> conn_;
  ComPtr<IUnknown> object_;
};

TEST_F(ObjRemoteTest, MethodsOfEveryKindRoundTripThroughTheGeneratedProxies) {
  const OBJID point{{0x1234, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 42};
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"scalars in and out",
       [&] {
         auto v = As<IDBDataValue>();
         ASSERT_EQ(v->SetSettingId(-7), S_OK);
         LONG id = 0;
         ASSERT_EQ(v->GetPointSettingId(&id), S_OK);
         EXPECT_EQ(id, 7);
         auto m = As<IDBMachineValue>();
         ASSERT_EQ(m->SetMachineId(31), S_OK);
         ASSERT_EQ(m->GetMachineId(&id), S_OK);
         EXPECT_EQ(id, 31);
         EXPECT_EQ(v->GetSettingId(nullptr), E_POINTER) << "refused before the call";
       }},
      {"a 64-bit time in and out, a unique out-value given and left out",
       [&] {
         auto e = As<IDBPointEvent>();
         LONG id = 0;
         const LONGLONG time = 0x014F35A9A90CC000LL + 5;
         ASSERT_EQ(e->InsertEvent(time, 1, 2, u"вибрация", &id), S_OK);
         EXPECT_EQ(id, 77);
         EXPECT_EQ(fake_->time_, time);
         EXPECT_EQ(fake_->text_, u"вибрация");
         ASSERT_EQ(e->InsertEvent(-1, 1, 2, nullptr, nullptr), S_OK);
         EXPECT_EQ(fake_->time_, -1);
         EXPECT_EQ(fake_->text_, u"<null>");
         LONGLONG last = 0;
         ASSERT_EQ(As<IReadEventLog>()->GetLastTime(&last), S_OK);
         EXPECT_EQ(last, -1);
       }},
      {"texts, null texts and an array of texts",
       [&] {
         ASSERT_EQ(As<IWriteEventLog>()->Write(0x2400, 1, 2, u"A", nullptr, u"", E_FAIL, 0, u"Ж"), S_OK);
         EXPECT_EQ(fake_->text_, u"A|<null>||Ж");
         EXPECT_EQ(fake_->hr_, E_FAIL);
         const LPCWSTR patterns[] = {u"Plant*", nullptr, u""};
         ComPtr<IUnknown> list;
         ASSERT_EQ(As<IReadEventLog>()->Read(123, 50, 0, 0xFFFFFF00u, patterns, 3, list.put()), S_FALSE);
         EXPECT_EQ(fake_->text_, u"Plant*;<null>;;");
         EXPECT_EQ(fake_->flags_, 50u);
         ASSERT_EQ(As<IReadEventLog>()->Read(123, 50, 0, 0, nullptr, 0, list.put()), S_FALSE);
         EXPECT_EQ(fake_->text_, u"");
         EXPECT_EQ(As<IReadEventLog>()->Read(123, 50, 0, 0, nullptr, 2, list.put()), E_POINTER);
       }},
      {"records with character arrays, identities in and out",
       [&] {
         ASSERT_EQ(As<IShortcut>()->SetTarget(&point), S_OK);
         ROUTE_TRANSDUCER_tag t{};
         t.transducer = point;
         t.transducer_sense = 100.5f;
         t.transducer_offset = -0.25f;
         std::u16string serial = u"SN-0042", comment(1023, u'к');
         serial.copy(t.transducer_ser_num, serial.size());
         comment.copy(t.transducer_comment, comment.size());
         auto r = As<IRouteTransducer>();
         ASSERT_EQ(r->SetTransducer(point, &t), S_OK);
         EXPECT_EQ(std::u16string(fake_->transducer_.transducer_comment), comment);
         ROUTE_TRANSDUCER_tag back{};
         ASSERT_EQ(r->GetTransducer(point, &back), S_OK);
         EXPECT_EQ(back.transducer, point);
         EXPECT_EQ(back.transducer_sense, 100.5f);
         EXPECT_EQ(back.transducer_offset, -0.25f);
         EXPECT_EQ(std::u16string(back.transducer_ser_num), serial);
         EXPECT_EQ(std::u16string(back.transducer_comment), comment);
         EXPECT_EQ(r->SetTransducer(OBJID{}, &t), E_INVALIDARG);
         OBJID synchro{};
         auto s = As<IRouteSynchroPoints>();
         ASSERT_EQ(s->GetSynchroPoint(point, &synchro), S_OK);
         EXPECT_EQ(synchro, INVALID_OBJID);
         EXPECT_EQ(s->AddSynchroPoint(point, point), E_INVALIDARG);
         ASSERT_EQ(As<IRecalcBands>()->Recalculate(&point), S_FALSE);
         EXPECT_EQ(fake_->target_, point);
       }},
      {"interface pointers both ways: a filter in, an iterator out, a value object from it",
       [&] {
         auto filter = qx::makeObject<Handler>();
         ComPtr<ITrendDataIterator> it;
         ASSERT_EQ(As<IDBDataValue>()->OpenIterator(static_cast<IEventHandler*>(filter.get()), 6, IID_ITrendDataIterator,
                                                    it.put_void()),
                   S_OK);
         ASSERT_TRUE(it);
         EXPECT_NE(fake_->filter_.get(), static_cast<IUnknown*>(static_cast<IEventHandler*>(filter.get())))
             << "the filter reached the server as a proxy of the client's object";
         EXPECT_TRUE(Query<IEventHandler>(fake_->filter_.get()));
         ComPtr<IIntScalar> row;
         ASSERT_EQ(it->Next(3, IID_IIntScalar, row.put_void()), S_OK);
         EXPECT_EQ(row->GetValue(), 30u);  // a copy here: no call crosses
         LONG state = 0;
         EXPECT_EQ(it->GetResultState(&state), S_OK);
         EXPECT_EQ(state, 1);
         EXPECT_EQ(it->Skip(-1), E_INVALIDARG);
         ComPtr<ITrendDataIterator> clone;
         EXPECT_EQ(it->Clone(clone.put()), E_NOTIMPL);
         EXPECT_EQ(clone.get(), nullptr);
         ComPtr<ITrendDataIterator> none;
         EXPECT_EQ(As<IDBDataValue>()->OpenIterator(nullptr, 1, IID_ITrendDataIterator, none.put_void()), E_NOTIMPL);
         EXPECT_EQ(none.get(), nullptr);
         ComPtr<IDataStorage> again;
         ASSERT_EQ(As<IObjectInterface>()->GetObjectInterface(GUID_NULL, IID_IDataStorage, again.put_void()), S_OK);
         ComPtr<IUnknown> a, b;
         again->QueryInterface(IID_IUnknown, a.put_void());
         EXPECT_EQ(a.get(), object_.get()) << "the object itself comes back as the same proxy";
         EXPECT_EQ(As<IExportStruct>()->Export(As<IStructExportNewFile>().get()), S_OK);
       }},
      {"a data template and a value object travel by value",
       [&] {
         ComPtr<IPlantTemplate> plant;
         ASSERT_EQ(CoCreateInstance(CLSID_PlantTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IPlantTemplate,
                                    plant.put_void()),
                   S_OK);
         ASSERT_EQ(plant->SetName(u"Компрессорная"), S_OK);
         auto storage = As<IDataStorage>();
         ASSERT_EQ(storage->SetDataTemplate(plant.get()), S_OK);
         ComPtr<IStructTemplate> kept = Query<IStructTemplate>(fake_->template_.get());
         ASSERT_TRUE(kept) << "the template arrived as a template";
         EXPECT_NE(static_cast<IUnknown*>(kept.get()), static_cast<IUnknown*>(plant.get())) << "a copy";
         EXPECT_EQ(textOf(kept->GetName()), u"Компрессорная");
         kept->SetName(u"changed on the server");
         EXPECT_EQ(textOf(plant->GetName()), u"Компрессорная") << "the copies are independent";
         ComPtr<IPlantTemplate> back;
         ASSERT_EQ(storage->GetDataTemplate(IID_IPlantTemplate, back.put_void()), S_OK);
         EXPECT_EQ(textOf(back->GetName()), u"changed on the server");
         ComPtr<IIntScalar> value;
         ASSERT_EQ(CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, value.put_void()),
                   S_OK);
         value->SetValue(5);
         ASSERT_EQ(storage->PutData(value.get(), 3), S_OK);
         ComPtr<IIntScalar> stored = Query<IIntScalar>(fake_->data_.get());
         ASSERT_TRUE(stored);
         EXPECT_NE(stored.get(), value.get());
         EXPECT_EQ(stored->GetValue(), 5u);
       }},
      {"an event sink called back during the call that subscribes it",
       [&] {
         auto handler = qx::makeObject<Handler>();
         auto source = As<IEventSource>();
         DWORD cookie = 41;
         ASSERT_EQ(source->Advise(handler.get(), &cookie, 9, nullptr), S_OK);
         EXPECT_EQ(cookie, 1u);
         EXPECT_TRUE(handler->senderIsStorage) << "the sender is the server's object, as a proxy";
         EXPECT_EQ(handler->type, 9u);
         EXPECT_EQ(handler->value, 42u) << "the data arrived by value";
         DWORD count = 0;
         ASSERT_EQ(As<IEventSourceInfo>()->GetHandlerCount(&count), S_OK);
         EXPECT_EQ(count, 1u);
         ASSERT_EQ(source->Unadvise(1), S_OK);
         EXPECT_TRUE(handler->terminated);
         EXPECT_EQ(source->Unadvise(1), E_INVALIDARG);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run();
  }
}

// Every slot of the library's stubs ends a malformed call with RPC_E_INVALID_DATA: arguments cut
// short, and bytes left over; one slot beyond the interface is out of range.
TEST_F(ObjRemoteTest, MalformedArgumentsOnEverySlotEndTheCallAsInvalidData) {
  struct Iface {
    const IID* iid;
    uint16_t slotCount;
  };
  const Iface table[] = {
      {&IID_ITrendDataIterator, 5}, {&IID_IDBDataValue, 12},      {&IID_IDBPointEvent, 2},
      {&IID_IDBEventLink, 3},       {&IID_IDBMachineEvent, 2},    {&IID_IDBMachineValue, 5},
      {&IID_IDataStorage, 4},       {&IID_IWriteEventLog, 3},     {&IID_IReadEventLog, 3},
      {&IID_IQueryRefData, 1},      {&IID_IObjectInterface, 1},   {&IID_IShortcut, 4},
      {&IID_IEventHandler, 2},      {&IID_IEventSource, 3},       {&IID_IEventSourceInfo, 2},
      {&IID_IRecalcBands, 1},       {&IID_IExportStruct, 1},      {&IID_IImportStruct, 1},
      {&IID_IStructExportNewFile, 1}, {&IID_IQXMinimizeContainer, 1}, {&IID_IRouteTransducer, 2},
      {&IID_IRouteRotate, 2},       {&IID_IRouteSynchroPoints, 6},
  };
  IUnknown* object = static_cast<IDataStorage*>(fake_.get());
  for (const Iface& itf : table) {
    for (uint16_t slot = 0; slot < itf.slotCount; ++slot) {
      for (const std::vector<uint8_t>& args : {std::vector<uint8_t>(1, 0x00), std::vector<uint8_t>(3, 0xFF)}) {
        WireWriter out;
        EXPECT_EQ(qx::remote::dispatchCall(object, *itf.iid, slot, args.data(), args.size(), out), RPC_E_INVALID_DATA)
            << "slot " << slot << " of " << qx::toUtf8(qx::guidToString(*itf.iid));
      }
    }
    WireWriter out;
    EXPECT_EQ(qx::remote::dispatchCall(object, *itf.iid, itf.slotCount, nullptr, 0, out),
              qx::remote::kRpcProcNumOutOfRange);
  }
  // A count of texts beyond the bytes that remain is refused before anything is allocated.
  WireWriter read;
  read.i64(0);
  for (int i = 0; i < 3; ++i) read.u32(0);
  read.u32(0x40000000u);
  WireWriter out;
  EXPECT_EQ(qx::remote::dispatchCall(object, IID_IReadEventLog, 0, read.data().data(), read.data().size(), out),
            RPC_E_INVALID_DATA);
}

TEST_F(ObjRemoteTest, RegistrationNamesTheLibraryForEachInterface) {
  const std::u16string cls = qx::guidToString(IID_ITrendDataIterator);
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\" + cls), u"PSFactoryBuffer");
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\" + cls + u"\\InprocServer32"),
            qx::toUtf16(qx::test::componentPath("qxpl_proxyst").string()));
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\" + cls + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  for (const auto& [iid, name] : {std::pair{&IID_IDataStorage, u"IDataStorage"}, {&IID_IEventSource, u"IEventSource"},
                                  {&IID_IDBDataValue, u"IDBDataValue"}, {&IID_IRouteTransducer, u"IRouteTransducer"}}) {
    const std::u16string key = u"Interface\\" + qx::guidToString(*iid);
    EXPECT_EQ(qx::test::readClassesString(key), name);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\ProxyStubClsid32"), cls);
  }
}

}  // namespace
