// The generated proxies and stubs of qxpl_proxyst, loaded by interface through the registry
// (ProxyStubClsid32): an object served on a local socket of this process and called through its
// proxies, a table of interfaces and methods (scalars, 64-bit times, texts and arrays of texts,
// records with character arrays, interface pointers both ways, data templates and value objects
// by value, an event sink called back during the call); malformed arguments on every slot; the
// registration keys of the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
#include "qx/text.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/recalcbands.h"
#include "qxcontsup/route.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/templates.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "objfake.h"

namespace {

namespace fs = std::filesystem;
using qx::ComPtr;
using qx::contsrv::test::FakeObject;
using qx::contsrv::test::Query;
using qx::contsrv::test::textOf;
using qx::remote::Connection;
using qx::remote::LocalServer;
using qx::remote::WireWriter;

// The client's event sink: what it was called with, during the call that subscribed it.
class Handler final : public qx::ComObject<Handler, IEventHandler> {
 public:
  // Runs while the client is still inside Advise. The results are copied into plain fields and no
  // reference to sender or data is kept, so the test can read the fields as soon as Advise
  // returns.
  HRESULT EvDataChanged(IUnknown* sender, DWORD type, IUnknown* data) override {
    senderIsStorage = Query<IDataStorage>(sender) != nullptr;
    this->type = type;
    // This local hides the field of the same name, hence this->value below. If data gives no
    // IIntScalar the field keeps its earlier value, 0 in a new Handler, so the 42 the test expects
    // can only come from a real scalar.
    ComPtr<IIntScalar> value = Query<IIntScalar>(data);
    if (value) this->value = value->GetValue();
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown* sender) override {
    terminated = sender != nullptr;
    return S_OK;
  }
  // Plain members without locking: the test reads them only after the call that caused the
  // callback has returned.
  bool senderIsStorage = false, terminated = false;
  DWORD type = 0;
  ULONG value = 0;
};

// The export target of a client: a file transfer object writing a new file.
class NewFileTarget final : public qx::ComObject<NewFileTarget, IStructExportNewFile> {
 public:
  explicit NewFileTarget(std::string path) : path_(std::move(path)) {}
  // Called by the server through a proxy during Export. The out pointer is cleared first, so a
  // failure at any step returns null with the error; file then releases the half-prepared object
  // by itself.
  HRESULT NewFile(IFileTransferSync** pp) override {
    *pp = nullptr;
    ComPtr<IFileTransferSync> file;
    HRESULT hr = CoCreateInstance(CLSID_FileTransferSync, nullptr, CLSCTX_INPROC_SERVER, IID_IFileTransferSync,
                                  file.put_void());
    if (SUCCEEDED(hr)) hr = file->Configure(FILETRANSFER_MODE_WRITE, qx::toUtf16(path_).c_str());
    if (SUCCEEDED(hr)) hr = file->Latch();
    // detach hands the one reference over to the caller; a plain get() would leave the caller with
    // an object released at the end of this method.
    if (SUCCEEDED(hr)) *pp = file.detach();
    return hr;
  }

 private:
  std::string path_;
};

// Client and server live in one process. Calls go through object_ and the socket, while fake_ is
// the served object itself, read directly to see what arrived or set to prepare a reply. gtest
// builds a new fixture for each TEST_F, so fake state does not pass from one test to another, but
// it does pass between the cases of one table.
class ObjRemoteTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite: the proxies and the value classes are found
  // through the registry, so their libraries must be registered before any connection or
  // CoCreateInstance.
  static void SetUpTestSuite() {
    std::vector<std::string> libs{"-s"};
    for (const char* lib :
         {"qxpl_proxyst", "ZeltValueObjects", "ZeltDict_DomainObjects", "qxdatcls", "ZeltTools_FileTransfer"})
      libs.push_back(qx::test::componentPath(lib).string());
    ASSERT_EQ(qx::test::runRegsvr(libs), 0);
  }
  // The order matters: COM is initialized before any object exists, the fake exists before the
  // server that hands it out, and the server listens before the connection is made. The last step
  // fetches the root proxy from which As() derives the others.
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    fake_ = qx::makeObject<FakeObject>();
    // The factory captures a raw pointer and so holds no reference of its own; fake_ must stay
    // alive for as long as the server can still create objects.
    FakeObject* fake = fake_.get();
    LocalServer::Options o;
    // The process id keeps two test runs on one machine from using the same socket name.
    o.name = "objremote-" + std::to_string(getpid());
    o.allowedUid = static_cast<uint32_t>(geteuid());
    // The class id is ignored, which is why createInstance below can pass GUID_NULL. Each request
    // gets another interface of the same fake, never a new object, so fake_ shows the effect of
    // whatever the client calls.
    o.create = [fake](REFCLSID, REFIID iid, void** ppv) { return fake->QueryInterface(iid, ppv); };
    ASSERT_EQ(LocalServer::start(o, &server_), S_OK);
    ASSERT_EQ(Connection::connectLocal(qx::remote::localSocketPath(o.name), 10000, &conn_), S_OK);
    ASSERT_EQ(conn_->createInstance(GUID_NULL, IID_IUnknown, object_.put_void()), S_OK);
  }
  // The reverse of SetUp: the proxy goes while its connection is still open, the connection before
  // its server, the server before the fake its factory points to. CoUninitialize comes last, since
  // releasing the members later, in the fixture's destructor, would run after COM had been shut
  // down. gtest calls this even when SetUp failed, and then some of the members are still empty.
  void TearDown() override {
    object_ = nullptr;
    conn_.reset();
    server_.reset();
    fake_ = nullptr;
    CoUninitialize();
  }
  // Queries the root proxy, so each interface used in the tests is reached through the remote
  // object and not through fake_. EXPECT is used because ASSERT returns without a value and does
  // not compile in a function that returns one.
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

// The cases run in the order of the table against one fake, so each sets up what it relies on and
// may leave fields changed for the next. An ASSERT inside a lambda leaves only that lambda; the
// loop goes on with the next case.
TEST_F(ObjRemoteTest, MethodsOfEveryKindRoundTripThroughTheGeneratedProxies) {
  // A sample identity whose parts are all different and not zero, so that swapped or dropped
  // fields would show in a comparison. The lambdas capture it by reference and run before it goes
  // out of scope.
  const OBJID point{{0x1234, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 42};
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"scalars in and out",
       [&] {
         auto v = As<IDBDataValue>();
         // -7 goes in and 7 is expected from the other getter, so a reply that merely echoed the
         // argument would fail, as would a LONG that lost its sign.
         ASSERT_EQ(v->SetSettingId(-7), S_OK);
         LONG id = 0;
         ASSERT_EQ(v->GetPointSettingId(&id), S_OK);
         EXPECT_EQ(id, 7);
         auto m = As<IDBMachineValue>();
         ASSERT_EQ(m->SetMachineId(31), S_OK);
         // id still holds 7 from the call above, so finding 31 proves that this call wrote it.
         ASSERT_EQ(m->GetMachineId(&id), S_OK);
         EXPECT_EQ(id, 31);
         EXPECT_EQ(v->GetSettingId(nullptr), E_POINTER) << "refused before the call";
       }},
      {"a 64-bit time in and out, a unique out-value given and left out",
       [&] {
         auto e = As<IDBPointEvent>();
         LONG id = 0;
         // Both halves matter: the high one is 0x014F35A9 and the low one 0xA90CC005. The low half
         // has its top bit set, so treating it as signed while joining the halves would spoil the
         // high one.
         const LONGLONG time = 0x014F35A9A90CC000LL + 5;
         ASSERT_EQ(e->InsertEvent(time, 1, 2, u"вибрация", &id), S_OK);
         EXPECT_EQ(id, 77);
         EXPECT_EQ(fake_->time_, time);
         EXPECT_EQ(fake_->text_, u"вибрация");
         // The text and the out pointer are both null here. The fake records a null text as
         // "<null>", which keeps it apart from an empty one.
         ASSERT_EQ(e->InsertEvent(-1, 1, 2, nullptr, nullptr), S_OK);
         EXPECT_EQ(fake_->time_, -1);
         EXPECT_EQ(fake_->text_, u"<null>");
         LONGLONG last = 0;
         // Reads back the -1 that the second InsertEvent left in the fake; last started at 0, so
         // the value has crossed the wire in both directions.
         ASSERT_EQ(As<IReadEventLog>()->GetLastTime(&last), S_OK);
         EXPECT_EQ(last, -1);
         // One stored time with a different answer per method: GetMaxMeasTime is expected to give
         // one more, GetMinInspTime the negated value. A call that landed in the wrong slot would
         // therefore return the wrong number.
         fake_->time_ = 0x7FFFFFFF00000001LL;
         auto range = As<IMeasTimeRange>();
         ASSERT_EQ(range->GetMaxMeasTime(&last), S_OK);
         EXPECT_EQ(last, 0x7FFFFFFF00000002LL);
         ASSERT_EQ(As<IInspTimeRange>()->GetMinInspTime(&last), S_OK);
         EXPECT_EQ(last, -0x7FFFFFFF00000001LL);
         fake_->time_ = 0;
         EXPECT_EQ(As<IInspTimeRange>()->GetMaxInspTime(&last), S_FALSE) << "a success code other than S_OK";
         float base = -1;
         // The two times are 2^40 apart and the expected result is half of that, 2^39. If their
         // high halves were lost both would be 1000 and the span 0. A power of two is exact in a
         // float, so plain equality is enough.
         ASSERT_EQ(As<ICalcBaseParam>()->CalcBaseParam(1, -1, 2, 3, 1000, 1000 + (1LL << 40), &base), S_OK);
         EXPECT_EQ(base, static_cast<float>(1LL << 39));
         // The end, 4, lies before the start, 5: the answer is S_FALSE, not an error.
         EXPECT_EQ(As<ICalcBaseParam>()->CalcBaseParam(1, -1, 2, 3, 5, 4, &base), S_FALSE);
         LONG system = 0;
         ASSERT_EQ(As<IQX_SystemOfUnits>()->GetCurrentSystem(&system), S_OK);
         EXPECT_EQ(system, 1);
         ComPtr<IDispatch> units;
         EXPECT_EQ(As<IQX_SystemOfUnits>()->GetUnits(units.put()), E_NOTIMPL);
       }},
      {"user properties: an interface out by the IID given, a value in",
       [&] {
         auto storage = As<IUserPropStorage>();
         ComPtr<IObjectInterface> prop;
         ASSERT_EQ(storage->GetUserProp(0, 0, CLSID_IntScalar, IID_IObjectInterface, prop.put_void()), S_OK);
         ASSERT_TRUE(prop);
         ComPtr<IObjectInterface> missing;
         // An error from the server must come back as the same code and leave the out pointer
         // null, as the check below confirms.
         EXPECT_EQ(storage->GetUserProp(1, 0, CLSID_IntScalar, IID_IObjectInterface, missing.put_void()),
                   STG_E_FILENOTFOUND);
         EXPECT_FALSE(missing);
         EXPECT_EQ(storage->SetUserProp(3, 0, CLSID_IntScalar, prop.get()), S_OK);
         EXPECT_EQ(fake_->userProp_, 3u);
       }},
      {"an 8-bit text in, each byte one unit; a null text",
       [&] {
         auto object = As<IUnknownContainerObject>();
         ComPtr<IWriteEventLog> log;
         // A lone 0xE9 byte is not valid UTF-8, so a conversion through UTF-8 on the way would not
         // return it unchanged; the fake must receive the very same byte.
         ASSERT_EQ(object->QueryEventLog("Vibration \xE9", IID_IWriteEventLog, log.put_void()), S_OK);
         EXPECT_TRUE(log);
         EXPECT_EQ(fake_->logName_, "Vibration \xE9");
         ASSERT_EQ(object->QueryEventLog(nullptr, IID_IWriteEventLog, log.put_void()), S_OK);
         EXPECT_EQ(fake_->logName_, "<null>");
         ASSERT_EQ(object->SetObjectStatusCode(5), S_OK);
         DWORD code = 0;
         ASSERT_EQ(object->GetObjectStatusCode(&code), S_OK);
         EXPECT_EQ(code, 5u);
       }},
      {"texts, null texts and an array of texts",
       [&] {
         // Null and empty texts must stay apart: the fake joins the four with bars, giving "A",
         // "<null>", nothing, "Ж". E_FAIL is an argument here, stored in hr_, and must not be
         // taken for the result of the call.
         ASSERT_EQ(As<IWriteEventLog>()->Write(0x2400, 1, 2, u"A", nullptr, u"", E_FAIL, 0, u"Ж"), S_OK);
         EXPECT_EQ(fake_->text_, u"A|<null>||Ж");
         EXPECT_EQ(fake_->hr_, E_FAIL);
         const LPCWSTR patterns[] = {u"Plant*", nullptr, u""};
         ComPtr<IUnknown> list;
         // The fake ends each text with a semicolon, so the three entries become "Plant*;",
         // "<null>;" and ";". A null inside the array is allowed and keeps its place.
         ASSERT_EQ(As<IReadEventLog>()->Read(123, 50, 0, 0xFFFFFF00u, patterns, 3, list.put()), S_FALSE);
         EXPECT_EQ(fake_->text_, u"Plant*;<null>;;");
         EXPECT_EQ(fake_->flags_, 50u);
         // A null array is accepted with a count of 0; the next call passes the same null with a
         // count of 2 and gets E_POINTER.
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
         // u16string::copy writes no terminating zero. The zero comes from t{} above, and the
         // comparisons below depend on it, since building a string from the array reads up to the
         // first zero.
         serial.copy(t.transducer_ser_num, serial.size());
         comment.copy(t.transducer_comment, comment.size());
         auto r = As<IRouteTransducer>();
         ASSERT_EQ(r->SetTransducer(point, &t), S_OK);
         EXPECT_EQ(std::u16string(fake_->transducer_.transducer_comment), comment);
         ROUTE_TRANSDUCER_tag back{};
         ASSERT_EQ(r->GetTransducer(point, &back), S_OK);
         EXPECT_EQ(back.transducer, point);
         // 100.5 and -0.25 have exact binary forms, so the floats can be compared for equality
         // after two crossings.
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
         // S_FALSE does not mean that the call was skipped: target_ below shows that the identity
         // reached the fake.
         ASSERT_EQ(As<IRecalcBands>()->Recalculate(&point), S_FALSE);
         EXPECT_EQ(fake_->target_, point);
       }},
      {"interface pointers both ways: a filter in, an iterator out, a value object from it",
       [&] {
         // The Handler stands in for a filter; any client object would do, since only its identity
         // and its interfaces are looked at.
         auto filter = qx::makeObject<Handler>();
         ComPtr<ITrendDataIterator> it;
         IUnknown* filterObject = static_cast<IEventHandler*>(filter.get());
         ASSERT_EQ(As<IDBDataValue>()->OpenIterator(filterObject, 6, IID_ITrendDataIterator, it.put_void()), S_OK);
         ASSERT_TRUE(it);
         EXPECT_NE(fake_->filter_.get(), filterObject)
             << "the filter reached the server as a proxy of the client's object";
         // The query starts at the server's proxy and is answered by the client's object, so the
         // connection also carries calls from the server side back to the client.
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
         // A failed call with an interface result must leave null behind, or the ComPtr would
         // later release a pointer it never owned.
         EXPECT_EQ(clone.get(), nullptr);
         ComPtr<ITrendDataIterator> none;
         EXPECT_EQ(As<IDBDataValue>()->OpenIterator(nullptr, 1, IID_ITrendDataIterator, none.put_void()), E_NOTIMPL);
         EXPECT_EQ(none.get(), nullptr);
         ComPtr<IDataStorage> again;
         ASSERT_EQ(As<IObjectInterface>()->GetObjectInterface(GUID_NULL, IID_IDataStorage, again.put_void()), S_OK);
         ComPtr<IUnknown> a, b;
         // COM defines identity by the IUnknown pointer alone; pointers to other interfaces of one
         // object may differ. Both sides are therefore compared as IUnknown, which is how object_
         // was obtained in SetUp.
         again->QueryInterface(IID_IUnknown, a.put_void());
         EXPECT_EQ(a.get(), object_.get()) << "the object itself comes back as the same proxy";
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
         // Renames the server's copy only. The two checks that follow pull apart what a shared
         // object would mix: the client's original keeps the old name, and a fresh GetDataTemplate
         // brings the new one.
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
         // Different addresses with equal values: the server holds a new object built from the
         // data that was sent.
         EXPECT_NE(stored.get(), value.get());
         EXPECT_EQ(stored->GetValue(), 5u);
       }},
      {"blocks of bytes both ways: the import reads the client's file, the export writes a new one",
       [&] {
         const fs::path dir = qx::test::makeTempDir("transfer");
         std::string content(10000, '\0');
         // The pattern runs through all 256 byte values, as 7 shares no factor with 256: 1, 8, 15
         // and so on, with a zero at i = 73 (7 * 73 + 1 = 512). Code that stopped at a zero byte,
         // or swapped blocks at an offset not divisible by 256, would change the content.
         for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 1);
         // The stream is a temporary, closed at the end of this statement, so the whole content is
         // in the file before it is opened for reading below.
         std::ofstream(dir / "in.txt", std::ios::binary) << content;
         ComPtr<IFileTransferSync> source;
         ASSERT_EQ(CoCreateInstance(CLSID_FileTransferSync, nullptr, CLSCTX_INPROC_SERVER, IID_IFileTransferSync,
                                    source.put_void()),
                   S_OK);
         ASSERT_EQ(source->Configure(FILETRANSFER_MODE_READ, qx::toUtf16((dir / "in.txt").string()).c_str()), S_OK);
         // The calls run the other way here: while the client waits in Import, the server reads
         // from source, which lives on the client's side.
         ASSERT_EQ(As<IImportStruct>()->Import(source.get()), S_OK) << "three chunks read back through the proxy";
         EXPECT_EQ(fake_->imported_, content);

         auto target = qx::makeObject<NewFileTarget>((dir / "out.txt").string());
         // The text is the fake's material for the export: 2500 UTF-16 units are expected in the
         // file as 2500 bytes, one per character and not two.
         fake_->text_ = std::u16string(2500, u'x');
         ASSERT_EQ(As<IExportStruct>()->Export(target.get()), S_OK);
         // The file is read right after Export returns, with target still alive, so the data must
         // have been written out by then.
         std::ifstream out(dir / "out.txt", std::ios::binary);
         EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), std::string(2500, 'x'));

         // The object's own chunks: a short read, a null block written, refusals before the call.
         auto sync = As<IFileTransferSync>();
         // cb goes in as the room asked for and comes out as the number of bytes delivered; the
         // string below is built with that length because the block has no terminating zero to
         // rely on.
         ULONG cb = 2;
         BYTE* data = nullptr;
         LONG progress = 0;
         ASSERT_EQ(sync->ReadChunk(&cb, &data, &progress), S_OK);
         ASSERT_NE(data, nullptr);
         EXPECT_EQ(std::string(reinterpret_cast<char*>(data), cb), "ab");
         EXPECT_EQ(progress, 50);
         // The block belongs to the caller, who frees it with the task allocator; this holds for
         // the zero-byte read below as well.
         CoTaskMemFree(data);
         cb = 0;
         ASSERT_EQ(sync->ReadChunk(&cb, &data, &progress), S_OK);
         EXPECT_NE(data, nullptr) << "a buffer of the task allocator even for no bytes";
         EXPECT_EQ(cb, 0u);
         CoTaskMemFree(data);
         EXPECT_EQ(sync->ReadChunk(nullptr, &data, &progress), E_INVALIDARG);
         fake_->imported_.clear();
         // A null block is accepted even with a count of 5 and adds nothing, so imported_ holds
         // just the "zz" of the next call.
         EXPECT_EQ(sync->WriteChunk(5, nullptr, 0), S_OK);
         EXPECT_EQ(sync->WriteChunk(2, reinterpret_cast<const BYTE*>("zz"), FILETRANSFER_LAST_CHUNK), S_OK);
         EXPECT_EQ(fake_->imported_, "zz");
         ASSERT_EQ(sync->Configure(FILETRANSFER_MODE_WRITE, nullptr), S_OK);
         EXPECT_EQ(fake_->text_, u"<null>");
         EXPECT_EQ(As<IFileTransferAsync>()->SetChunkSize(0), E_INVALIDARG);
       }},
      {"the plants root's schedule: a time out as a record, its halves in",
       [&] {
         auto schedule = As<IScheduledInspConfig>();
         EXPECT_EQ(schedule->GetScheduleState(), S_FALSE) << "a success code other than S_OK";
         DWORD count = 0;
         FILETIME first{};
         // Before a schedule is set the state is S_FALSE and reading it gives E_PENDING; after
         // SetSchedule both answer S_OK.
         EXPECT_EQ(schedule->GetSchedule(&count, &first), E_PENDING);
         const uint64_t time = 0x01DB5A3C12345678ULL;
         // The 64-bit time is passed as two DWORDs, low half first: 0x12345678, then 0x01DB5A3C.
         ASSERT_EQ(schedule->SetSchedule(3, static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)), S_OK);
         EXPECT_EQ(schedule->GetScheduleState(), S_OK);
         ASSERT_EQ(schedule->GetSchedule(&count, &first), S_OK);
         EXPECT_EQ(count, 3u);
         // The high half is widened before the shift, as shifting a 32-bit value by 32 is
         // undefined. Joining the halves again shows that they were not swapped on either way.
         EXPECT_EQ((static_cast<uint64_t>(first.dwHighDateTime) << 32) | first.dwLowDateTime, time);
         EXPECT_EQ(schedule->SetSchedule(5, 0, 0), E_INVALIDARG);
         EXPECT_EQ(schedule->ClearSchedule(), S_OK);
         EXPECT_EQ(fake_->schedule_.first, 0u);
       }},
      {"an object's text: a counted text out, a unique text in",
       [&] {
         auto text = As<ITextProperty>();
         ASSERT_EQ(text->SetTextProperty(u"Насос P-300\r\nзамена"), S_OK);
         EXPECT_EQ(fake_->property_, u"Насос P-300\r\nзамена");
         WSTRING_tag got{};
         ASSERT_EQ(text->GetTextProperty(&got), S_OK);
         EXPECT_EQ(qx::wstringText(got), u"Насос P-300\r\nзамена");
         // The call allocated the text inside the record for the client, which must free it, and
         // only after the last use of got.
         qx::freeWString(&got);
         ASSERT_EQ(text->SetTextProperty(nullptr), S_OK);
         EXPECT_EQ(fake_->property_, u"<null>");
       }},
      {"an event log's configuration: a value object in, and out by the IID given",
       [&] {
         auto config = As<IEventLogConfig>();
         ComPtr<IIntScalar> value;
         ASSERT_EQ(CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, value.put_void()),
                   S_OK);
         value->SetValue(7);
         ASSERT_EQ(config->SetConfig(value.get()), S_OK);
         ASSERT_TRUE(fake_->logConfig_);
         EXPECT_NE(fake_->logConfig_.get(), static_cast<IUnknown*>(value.get())) << "the server keeps a copy";
         ComPtr<IIntScalar> back;
         ASSERT_EQ(config->GetConfig(IID_IIntScalar, back.put_void()), S_OK);
         ASSERT_TRUE(back);
         EXPECT_EQ(back->GetValue(), 7u);
         EXPECT_EQ(config->SetConfig(nullptr), E_POINTER);
       }},
      {"references in bulk: the record out and in; the owner's contract stays in its process",
       [&] {
         auto refs = As<IObjectRefCollectionInit>();
         // Two unlike rows: one with a path and flags, the other with a Cyrillic name, an empty
         // path and no valid identity. A record that dropped empty entries would shift the arrays
         // against each other.
         fake_->refs_ = {{u"Pump P-300", u"Plant\\Shop\\Pump P-300", 5, point}, {u"Вентилятор", u"", 0, INVALID_OBJID}};
         OBJREF_COLLECTION_DATA_tag got{};
         ASSERT_EQ(refs->GetData(&got), S_OK);
         ASSERT_EQ(got.nCount, 2u);
         ASSERT_TRUE(got.aObjectId && got.aFlags);
         EXPECT_EQ(got.aObjectId[0], point);
         EXPECT_EQ(got.aFlags[0], 5u);
         // The names come as one packed block; its length and the count, 2, are both needed to
         // split it again.
         EXPECT_EQ(qx::splitMultiString(got.pszNames, got.nNamesLength, 2),
                   (std::vector<std::u16string>{u"Pump P-300", u"Вентилятор"}));
         // Frees what GetData allocated inside the record. The record filled below is the client's
         // own and is freed in the same way after SetData, which must not take ownership of it.
         qx::freeObjRefCollectionData(&got);
         const qx::ObjRefRow row{u"Motor", u"", 2, point};
         OBJREF_COLLECTION_DATA_tag one{};
         ASSERT_EQ(qx::fillObjRefCollectionData({&row, 1}, true, &one), S_OK);
         EXPECT_EQ(refs->SetData(&one), S_OK);
         qx::freeObjRefCollectionData(&one);
         // SetData replaces the contents: two rows before, one now. The refused calls below must
         // leave that row in place.
         ASSERT_EQ(fake_->refs_.size(), 1u);
         EXPECT_EQ(fake_->refs_[0].name, u"Motor");
         EXPECT_EQ(fake_->refs_[0].id, point);
         EXPECT_EQ(refs->SetData(nullptr), E_POINTER) << "refused before the call";
         EXPECT_EQ(refs->Detach(), E_NOTIMPL);
         EXPECT_EQ(refs->DeleteData(), E_NOTIMPL);
         EXPECT_EQ(refs->SetChangeNotify(nullptr), E_NOTIMPL);
         EXPECT_EQ(fake_->refs_.size(), 1u);
         // The frequency page tells the variable its new source through the same object.
         const OBJID base{{0x9876, 3, 4, {5, 6, 7, 8, 9, 10, 11, 12}}, 7};
         EXPECT_EQ(As<IVariableChanging>()->VariableChanged(&INVALID_OBJID, &base), S_OK);
         EXPECT_EQ(fake_->changed_.first, INVALID_OBJID);
         EXPECT_EQ(fake_->changed_.second, base);
       }},
      {"a panel's controls: the list by value both ways, stored by SetControls only",
       [&] {
         auto panel = As<IPanelObject>();
         ComPtr<IEnumPanelControlData> list;
         ASSERT_EQ(CoCreateInstance(CLSID_EnumPanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumPanelControlData,
                                    list.put_void()),
                   S_OK);
         ComPtr<IPanelControlData> item;
         ASSERT_EQ(CoCreateInstance(CLSID_PanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IPanelControlData,
                                    item.put_void()),
                   S_OK);
         ASSERT_EQ(item->SetName(u"Гейдж 1", F_PCD_S_CONTROLNAME), S_OK);
         ASSERT_EQ(list->Add(item.get()), S_OK);
         // The list travels by value, so the item has to be named and added before this call;
         // later changes to list would not reach the server.
         ASSERT_EQ(panel->SetControls(list.get()), S_OK);
         ASSERT_TRUE(fake_->controls_);
         EXPECT_NE(fake_->controls_.get(), list.get()) << "the server keeps a copy";
         ComPtr<IEnumPanelControlData> got;
         ASSERT_EQ(panel->GetControls(got.put()), S_OK);
         ASSERT_TRUE(got);
         ComPtr<IPanelControlData> found;
         // TRUE is passed for the client's copy and FALSE for the server's list below, where the
         // item must still be found whatever the first lookup did to the copy.
         EXPECT_EQ(got->FindByName(u"Гейдж 1", F_PCD_S_CONTROLNAME, TRUE, found.put()), S_OK);
         ComPtr<IPanelControlData> still;
         EXPECT_EQ(fake_->controls_->FindByName(u"Гейдж 1", F_PCD_S_CONTROLNAME, FALSE, still.put()), S_OK)
             << "a change of the copy stays here until SetControls";
         EXPECT_EQ(panel->SetControls(nullptr), E_POINTER);
       }},
      {"an event sink called back during the call that subscribes it",
       [&] {
         auto handler = qx::makeObject<Handler>();
         auto source = As<IEventSource>();
         // Starts at a value other than the expected 1, so the check proves that Advise wrote the
         // cookie.
         DWORD cookie = 41;
         ASSERT_EQ(source->Advise(handler.get(), &cookie, 9, nullptr), S_OK);
         EXPECT_EQ(cookie, 1u);
         // No waiting is needed: EvDataChanged has to finish before Advise returns, which also
         // means that the client must serve incoming calls while its own call is pending.
         EXPECT_TRUE(handler->senderIsStorage) << "the sender is the server's object, as a proxy";
         EXPECT_EQ(handler->type, 9u);
         EXPECT_EQ(handler->value, 42u) << "the data arrived by value";
         DWORD count = 0;
         ASSERT_EQ(As<IEventSourceInfo>()->GetHandlerCount(&count), S_OK);
         EXPECT_EQ(count, 1u);
         // Ending the subscription calls EvSourceTerminated before Unadvise returns. The cookie is
         // then spent, and using it a second time is refused.
         ASSERT_EQ(source->Unadvise(1), S_OK);
         EXPECT_TRUE(handler->terminated);
         EXPECT_EQ(source->Unadvise(1), E_INVALIDARG);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Run while the trace is in scope, so a failure inside the lambda is reported together with
    // the name of its case.
    c.run();
  }
}

// Every slot of the library's stubs ends a malformed call with RPC_E_INVALID_DATA: arguments cut
// short, and bytes left over; one slot beyond the interface is out of range.
TEST_F(ObjRemoteTest, MalformedArgumentsOnEverySlotEndTheCallAsInvalidData) {
  struct Iface {
    const IID* iid;
    // Counts the interface's own methods, from slot 0 and without the three of IUnknown:
    // IEventHandler has 2, the two that Handler implements. A method added to an interface needs
    // its count raised here, or the check one past the end fails.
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
      {&IID_IRouteRotate, 2},       {&IID_IRouteSynchroPoints, 6}, {&IID_IFileTransferSync, 5},
      {&IID_IFileTransferAsync, 5}, {&IID_IQX_SystemOfUnits, 4},  {&IID_IInspTimeRange, 2},
      {&IID_IMeasTimeRange, 3},     {&IID_ICalcBaseParam, 1},     {&IID_IUserPropStorage, 2},
      {&IID_IUnknownContainerObject, 7}, {&IID_IScheduledInspConfig, 4}, {&IID_ITextProperty, 2},
      {&IID_IEventLogConfig, 2}, {&IID_IVariableChanging, 1}, {&IID_IPanelObject, 2},
  };
  // The fake implements many interfaces, each with its own IUnknown base, so the conversion goes
  // through one of them to be unambiguous.
  IUnknown* object = static_cast<IDataStorage*>(fake_.get());
  for (const Iface& itf : table) {
    for (uint16_t slot = 0; slot < itf.slotCount; ++slot) {
      // Two inputs serve both kinds of method. With arguments, one or three bytes are too few even
      // for a single 32-bit number; without arguments, the same bytes are left over. The zeros and
      // the 0xFF bytes also give small and large values to whatever is read first.
      for (const std::vector<uint8_t>& args : {std::vector<uint8_t>(1, 0x00), std::vector<uint8_t>(3, 0xFF)}) {
        WireWriter out;
        EXPECT_EQ(qx::remote::dispatchCall(object, *itf.iid, slot, args.data(), args.size(), out), RPC_E_INVALID_DATA)
            << "slot " << slot << " of " << qx::toUtf8(qx::guidToString(*itf.iid));
      }
    }
    WireWriter out;
    // The first slot past the end, for example slot 2 of the two-method IEventHandler. The
    // arguments are empty, so the result comes from the slot check and not from reading data.
    EXPECT_EQ(qx::remote::dispatchCall(object, *itf.iid, itf.slotCount, nullptr, 0, out),
              qx::remote::kRpcProcNumOutOfRange);
  }
  // The reference collections' bulk access: a record cut short or followed by more; the owner's
  // contract and the change handler are not served.
  for (const uint16_t slot : {3, 4})
    for (const std::vector<uint8_t>& args : {std::vector<uint8_t>(1, 0x00), std::vector<uint8_t>(13, 0xFF)}) {
      WireWriter out;
      EXPECT_EQ(qx::remote::dispatchCall(object, IID_IObjectRefCollectionInit, slot, args.data(), args.size(), out),
                RPC_E_INVALID_DATA)
          << "slot " << slot;
    }
  // Empty arguments again, so the refusal depends on the slot number alone.
  for (const uint16_t slot : {0, 1, 2, 5, 6}) {
    WireWriter out;
    EXPECT_EQ(qx::remote::dispatchCall(object, IID_IObjectRefCollectionInit, slot, nullptr, 0, out),
              qx::remote::kRpcProcNumOutOfRange)
        << "slot " << slot;
  }
  // A count of texts beyond the bytes that remain is refused before anything is allocated.
  WireWriter read;
  // Follows the arguments of Read: the 64-bit time, three 32-bit numbers, then the count of texts.
  // The count is 2^30 with nothing after it; at four bytes per text a 32-bit product would wrap to
  // 0, so the size has to be checked without such a multiplication.
  read.i64(0);
  for (int i = 0; i < 3; ++i) read.u32(0);
  read.u32(0x40000000u);
  WireWriter out;
  EXPECT_EQ(qx::remote::dispatchCall(object, IID_IReadEventLog, 0, read.data().data(), read.data().size(), out),
            RPC_E_INVALID_DATA);
  // An 8-bit text holds no unit beyond a byte, and no zero.
  for (const char16_t unit : {u'\u0100', u'\0'}) {
    WireWriter name;
    const char16_t text[] = {u'A', unit};
    name.text(text, 2);
    // The interface id follows as QueryEventLog expects, so the text is the only thing wrong with
    // the message.
    name.guid(IID_IWriteEventLog);
    EXPECT_EQ(qx::remote::dispatchCall(object, IID_IUnknownContainerObject, 6, name.data().data(), name.data().size(),
                                       out),
              RPC_E_INVALID_DATA);
  }
  // So is a block of bytes longer than what follows it.
  WireWriter chunk;
  // The count claims 1000 bytes, while "abc" and the closing flags are far shorter; the stub has
  // to compare the count with what remains before it reads the block.
  chunk.u32(1000);
  chunk.u32(1);
  chunk.bytes("abc", 3);
  chunk.i32(0);
  EXPECT_EQ(qx::remote::dispatchCall(object, IID_IFileTransferSync, 2, chunk.data().data(), chunk.data().size(), out),
            RPC_E_INVALID_DATA);
}

// One class serves the whole library, and its class id is the IID of ITrendDataIterator. COM goes
// from an interface's key to ProxyStubClsid32, and from that class to the library's path, so a
// break in either step leaves the interface without a proxy.
TEST_F(ObjRemoteTest, RegistrationNamesTheLibraryForEachInterface) {
  const std::u16string cls = qx::guidToString(IID_ITrendDataIterator);
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\" + cls), u"PSFactoryBuffer");
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\" + cls + u"\\InprocServer32"),
            qx::toUtf16(qx::test::componentPath("qxpl_proxyst").string()));
  // "Both" lets the library load directly into single-threaded and multithreaded apartments; the
  // fixture uses the latter.
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\" + cls + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  // The first entry spells out std::pair to fix the element type of the list; the bare braces
  // after it are converted to that type. The names decay to pointers, so literals of different
  // lengths fit.
  for (const auto& [iid, name] : {std::pair{&IID_IDataStorage, u"IDataStorage"}, {&IID_IEventSource, u"IEventSource"},
                                  {&IID_IDBDataValue, u"IDBDataValue"}, {&IID_IRouteTransducer, u"IRouteTransducer"},
                                  {&IID_IFileTransferSync, u"IFileTransferSync"},
                                  {&IID_IScheduledInspConfig, u"IScheduledInspConfig"},
                                  {&IID_ITextProperty, u"ITextProperty"}, {&IID_IEventLogConfig, u"IEventLogConfig"},
                                  {&IID_IObjectRefCollectionInit, u"IObjectRefCollectionInit"},
                                  {&IID_IVariableChanging, u"IVariableChanging"}, {&IID_IPanelObject, u"IPanelObject"}}) {
    const std::u16string key = u"Interface\\" + qx::guidToString(*iid);
    EXPECT_EQ(qx::test::readClassesString(key), name);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\ProxyStubClsid32"), cls);
  }
}

}  // namespace
