// SurveySerial as the system loads it: the registry keys of its thirteen classes, the entry
// points' codes, the status object over its inner value, and sets crossing to another thread and
// to another process.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "fixture.h"
#include "hubx/hubx.h"
#include "qx/comobject.h"
#include "qx/module.h"
#include "qx/registry.h"
#include "qx/remote.h"
#include "qx/text.h"

namespace survey::test {
namespace {

using Server = Survey;

// A class id with the name that registration writes as the default value of its key.
struct Row {
  const CLSID* clsid;
  const char16_t* name;
};
const Row kRows[] = {
    {&CLSID_CInspectionFormatter2, u"CInspectionFormatter2"},
    {&CLSID_CInspMachineArray, u"CInspMachineArray"},
    {&CLSID_CInspPointArray, u"CInspPointArray"},
    {&CLSID_CInspWave, u"CInspWave"},
    {&CLSID_CInspWave2, u"CInspWave2"},
    {&CLSID_CInspSyncArray, u"CInspSyncArray"},
    {&CLSID_CInspSpectrum, u"CInspSpectrum"},
    {&CLSID_CInspRotationArray, u"CInspRotationArray"},
    {&CLSID_CInspParam, u"CInspParam"},
    {&CLSID_CInspBand, u"CInspBand"},
    {&CLSID_CInspPhase, u"CInspPhase"},
    {&CLSID_CoEN_INSPECTION_STATUS, u"CoEN_INSPECTION_STATUS"},
    {&CLSID_CInspection2, u"CInspection2"},
};

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadFn = HRESULT (*)();

// Loads the library and looks up an exported function by name. The module handle is not freed, so
// the returned pointer stays valid for the rest of the process. A name that is not exported gives
// null, which the caller has to check.
template <class F>
F entry(const char* name) {
  HMODULE m = LoadLibraryA(qx::test::componentPath("SurveySerial").c_str());
  EXPECT_NE(m, nullptr);
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

// A controlling object for aggregation. It answers IUnknown itself and passes other requests to
// the inner object. It lives on the stack, so Release just counts and deletes nothing, and refs
// can be read by the test.
struct Outer final : IUnknown {
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    // Until CreateInstance has filled inner, there is nothing to ask and IUnknown is the one
    // interface available.
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
  IUnknown* inner = nullptr;
};

TEST_F(Server, RegistersThirteenClassesInProcessWithoutProgIds) {
  // The registered path is compared as text, so the expected one is first made absolute with its
  // links resolved.
  const std::string lib = std::filesystem::canonical(qx::test::componentPath("SurveySerial")).string();
  for (const Row& row : kRows) {
    const std::u16string k = u"CLSID\\" + qx::guidToString(*row.clsid);
    SCOPED_TRACE(qx::toUtf8(k));
    EXPECT_EQ(qx::test::readClassesString(k), row.name);
    EXPECT_EQ(qx::toUtf8(qx::test::readClassesString(k + u"\\InprocServer32")), lib);
    EXPECT_EQ(qx::test::readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_FALSE(qx::test::hasClassesKey(k + u"\\ProgID"));
    EXPECT_FALSE(qx::test::hasClassesKey(k + u"\\DefaultIcon"));
    EXPECT_FALSE(qx::test::hasClassesKey(k + u"\\Implemented Categories"));
  }
  // The loop compares against the constants and would follow a changed one. This line pins the id
  // of the set class as text.
  EXPECT_EQ(qx::test::readClassesString(u"CLSID\\{A4E80F26-1D84-4DDF-BD24-4B7CFE3B0D0A}"), u"CInspection2");

  // Unregistration removes the keys, keeping a class key someone else added a subkey to.
  const std::u16string kept = u"CLSID\\" + qx::guidToString(CLSID_CInspParam);
  // The added subkey plays the part of someone else's data under the parameter class.
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, qx::toUtf8(kept + u"\\Extra").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &h, nullptr),
            0);
  RegCloseKey(h);
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", qx::test::componentPath("SurveySerial").string()}), 0);
  EXPECT_FALSE(qx::test::hasClassesKey(u"CLSID\\" + qx::guidToString(CLSID_CInspection2)));
  // The class key stays because it still has a subkey, while the library's own InprocServer32
  // below it is gone. The set's key, with nothing foreign in it, went as a whole.
  EXPECT_TRUE(qx::test::hasClassesKey(kept));
  EXPECT_FALSE(qx::test::hasClassesKey(kept + u"\\InprocServer32"));
}

TEST_F(Server, EntryPointCodes) {
  auto get = entry<GetClassObjectFn>("DllGetClassObject");
  auto canUnload = entry<CanUnloadFn>("DllCanUnloadNow");
  ASSERT_TRUE(get && canUnload);
  void* p = reinterpret_cast<void*>(1);
  // The class is known here but its factory does not offer IMarshal; the next call gives an id
  // that is no class at all. The two refusals have different codes.
  EXPECT_EQ(get(CLSID_CInspParam, IID_IMarshal, &p), E_NOINTERFACE);
  EXPECT_EQ(get(IID_IInspParam, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  qx::ComPtr<IClassFactory> f;
  ASSERT_EQ(get(CLSID_CInspParam, IID_IClassFactory, f.put_void()), S_OK);
  Outer outer;
  qx::ComPtr<IUnknown> wrong;
  // With an outer object, creation must ask for IUnknown. The creator needs the inner object's own
  // IUnknown to control its life, and any other interface would already count for the outer.
  EXPECT_EQ(f->CreateInstance(&outer, IID_IInspParam, wrong.put_void()), CLASS_E_NOAGGREGATION);
  // inner receives the one pointer whose AddRef and Release work on the inner object itself.
  ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  qx::ComPtr<IInspParam> param;
  ASSERT_EQ(outer.QueryInterface(IID_IInspParam, param.put_void()), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the inner's interfaces count for the outer object
  // Brings the outer's count back from 2 to 1. It has to happen before the inner object is
  // released below, because param points into that object.
  param.reset();
  EXPECT_EQ(canUnload(), S_FALSE);  // a live object
  // This reference is the last one on the inner object, so it ends here and the library's count of
  // live objects falls.
  outer.inner->Release();
  ASSERT_EQ(f->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  ASSERT_EQ(f->LockServer(FALSE), S_OK);
  // The factory is still held by f, so a factory alone does not keep the library loaded. An object
  // of this library left alive elsewhere in the process would turn the answer into S_FALSE.
  EXPECT_EQ(canUnload(), S_OK);

  // Row 1 makes the formatter with both of its interfaces.
  qx::ComPtr<IHubx2_InspectionFormatter3> formatter;
  // Asks for one interface at creation and for the other by query, so both are shown to belong to
  // the same object.
  EXPECT_EQ(CoCreateInstance(CLSID_CInspectionFormatter2, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IHubx2_InspectionFormatter3, formatter.put_void()),
            S_OK);
  qx::ComPtr<IHubx2_InspectionFormatter2> saver;
  EXPECT_EQ(formatter->QueryInterface(IID_IHubx2_InspectionFormatter2, saver.put_void()), S_OK);
}

TEST_F(Server, StatusObjectForwardsToItsOwnInnerValue) {
  auto a = make<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS);
  auto b = make<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS);
  EXPECT_EQ(a->GetValue(), 0u);
  ASSERT_EQ(a->SetValue(7), S_OK);
  std::u16string text = u"late";
  ASSERT_EQ(a->SetDescription(text.data()), S_OK);
  EXPECT_EQ(a->GetValue(), 7u);
  // The second object still has 0, so the two do not share an inner value.
  EXPECT_EQ(b->GetValue(), 0u);
  // Other interfaces come from the inner object and keep the status's identity.
  qx::ComPtr<IIntEnum> inner;
  ASSERT_EQ(a->QueryInterface(IID_IIntEnum, inner.put_void()), S_OK);
  EXPECT_EQ(inner->GetValue(), 7u);
  qx::ComPtr<IUnknown> id1, id2;
  a->QueryInterface(IID_IUnknown, id1.put_void());
  inner->QueryInterface(IID_IUnknown, id2.put_void());
  // By the rules of COM, asking any interface of one object for IUnknown gives the same pointer.
  // The inner value's interface must therefore lead back to the status object and not to the inner
  // one.
  EXPECT_EQ(id1.get(), id2.get());

  // Its stream is the inner value's packet under IUnknown.
  const Bytes bytes = streamed(a.get());
  ASSERT_GE(bytes.size(), kMarshalHeaderSize);
  EXPECT_EQ(qx::getGuid(bytes.data() + 8), IID_IUnknown);
  // The class named in the packet is the plain enumeration value, not the status class. A status
  // object reads it back by filling its own inner value, as b does below.
  EXPECT_EQ(qx::getGuid(bytes.data() + 24), CLSID_IntEnum);
  b->AddRef();
  // Release returns the remaining count, so an AddRef and Release pair reads the count without
  // changing it.
  const ULONG before = b->Release();
  ASSERT_EQ(readInto(b.get(), bytes), S_OK);
  EXPECT_EQ(b->GetValue(), 7u);
  EXPECT_EQ(std::u16string(b->GetDescription()), u"late");
  b->AddRef();
  EXPECT_EQ(b->Release(), before);  // its own count unchanged by reading
}

TEST(SurveyThrow, ThrowIfFailedOnlyForNegativeCodes) {
  // S_FALSE is a success code, not a negative one, so it must pass in silence like S_OK.
  EXPECT_NO_THROW(hubx::ThrowIfFailed(S_FALSE));
  EXPECT_NO_THROW(hubx::ThrowIfFailed(S_OK, u"fine"));
  try {
    hubx::ThrowIfFailed(E_ABORT, u"stopped");
    // Reached when nothing is thrown; without it the test would pass with no check made.
    FAIL() << "nothing thrown";
  } catch (const hubx::CHResError& e) {
    EXPECT_EQ(e.Error(), E_ABORT);
    EXPECT_EQ(e.Text(), u"stopped");
  }
}

// ---- a whole set across threads and processes ----
qx::ComPtr<IInspection2Data> sampleSet() {
  // Builds two machines, each with a wave and a spectrum, a status and a regime. The objects are
  // filled from the inside out, and each is handed to its holder with detach.
  auto set = Survey::make<IInspection2Data>(CLSID_CInspection2);
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  s->CompanyID = 9;
  setText(s->ShopName, u"Shop 3");
  auto machines = Survey::make<IInspMachineArray>(CLSID_CInspMachineArray);
  for (USHORT id = 1; id <= 2; ++id) {
    // Begins empty in each turn, so nothing of the first machine is carried into the second.
    TInspMachine_struct m{};
    m.MachineID = id;
    setText(m.Name, id == 1 ? u"Fan" : u"Pump");
    auto points = Survey::make<IInspPointArray>(CLSID_CInspPointArray);
    auto wave = Survey::make<IInspWave>(CLSID_CInspWave);
    wave->GetData()->Samples = 3;
    // The third word is the machine's id, so the two waves differ and a mix-up between machines
    // shows in the description.
    wave->GetData()->Values = Survey::words({1, 2, id}).detach();
    auto spectrum = Survey::make<IInspSpectrum>(CLSID_CInspSpectrum);
    spectrum->GetData()->Lines = Survey::floats({0.5f, 0.25f}).detach();
    auto rot = Survey::make<IInspRotationArray>(CLSID_CInspRotationArray);
    TInspRotation_struct r{1, 2950};
    rot->Add(&r);
    spectrum->GetData()->Rotations = rot.detach();
    TInspPoint_struct p{};
    p.PointNum = 1;
    p.Item = wave.detach();
    points->Add(&p);
    // The point record has been taken by value, so p is used again for the spectrum.
    p.PointNum = 2;
    p.Item = spectrum.detach();
    points->Add(&p);
    m.Points = points.detach();
    m.InspectionStatus = Survey::make<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS).detach();
    m.InspectionStatus->SetValue(id);
    m.regime = Survey::make<IEN_MACHINE_REGIME_TYPES>(CLSID_EN_MACHINE_REGIME_TYPES).detach();
    machines->Add(&m);
  }
  s->Machines = machines.detach();
  return set;
}

// A text of what a set holds, compared between the sides.
std::string describe(IInspection2Data* set) {
  // For sampleSet the text begins "9 Shop 3; 1 Fan status 1 regime: wave 3/1 spectrum 0.250000
  // rpm". It relies on that shape: machines, points and status present, three or more words in a
  // wave, two or more floats and a rotation in a spectrum.
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  std::string out = std::to_string(s->CompanyID) + " " + qx::toUtf8(s->ShopName) + ";";
  for (ULONG i = 0; i < s->Machines->GetCount(); ++i) {
    const TInspMachine_struct& m = s->Machines->GetBuffer()[i];
    out += " " + std::to_string(m.MachineID) + " " + qx::toUtf8(m.Name) + " status " +
           std::to_string(m.InspectionStatus->GetValue()) + (m.regime ? " regime" : "") + ":";
    for (ULONG k = 0; k < m.Points->GetCount(); ++k) {
      IUnknown* item = m.Points->GetBuffer()[k].Item;
      qx::ComPtr<IInspWave> w;
      qx::ComPtr<IInspSpectrum> sp;
      // Points do not state the kind of their item here, so the item is asked for the wave
      // interface first and then for the spectrum. An item of another kind adds nothing to the
      // text.
      if (SUCCEEDED(item->QueryInterface(IID_IInspWave, w.put_void()))) {
        qx::ComPtr<IWordArray> v;
        w->GetData()->Values->QueryInterface(IID_IWordArray, v.put_void());
        out += " wave " + std::to_string(v->GetCount()) + "/" + std::to_string(v->Ary()[2]);
      } else if (SUCCEEDED(item->QueryInterface(IID_IInspSpectrum, sp.put_void()))) {
        qx::ComPtr<IFloatArray> v;
        sp->GetData()->Lines->QueryInterface(IID_IFloatArray, v.put_void());
        out += " spectrum " + std::to_string(v->Ary()[1]) + " rpm " +
               std::to_string(sp->GetData()->Rotations->GetBuffer()[0].Value);
      }
    }
  }
  return out;
}

TEST_F(Server, SetReadOnAnotherThreadIsACopy) {
  auto set = sampleSet();
  const Bytes packet = packetOf(set.get(), IID_IInspection2Data, MSHCTX_INPROC);
  std::string seen;
  std::thread([&] {
    // The thread enters COM for itself, and the inner block makes sure the stream and the copy are
    // released before CoUninitialize.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      qx::ComPtr<IStream> stm = streamOf(packet);
      qx::ComPtr<IInspection2Data> copy;
      // A failure leaves seen empty, and the comparison after the join reports it on the test's
      // own thread.
      if (SUCCEEDED(CoUnmarshalInterface(stm.get(), IID_IInspection2Data, copy.put_void()))) {
        seen = describe(copy.get());
        TInspection2_struct* s = nullptr;
        copy->GetData(&s);
        s->CompanyID = 77;  // the sender's set stays as it was
      }
    }
    CoUninitialize();
  }).join();
  // The set is described after the thread has put 77 into its copy. Had both sides shared one
  // record, this text would begin with 77 and differ from seen.
  EXPECT_EQ(seen, describe(set.get()));
  EXPECT_EQ(seen.substr(0, 2), "9 ");
}

// Runs one SurveyChild test in a new process and returns its exit code. The environment variable
// tells the child where the parent keeps its files.
int runChild(const std::string& test) {
  return qx::test::runSelfChild("SurveyChild." + test, {{"SURVEY_PARENT_HOME", qx::test::home().string()}});
}

void writeFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// Read through stream iterators, a file that cannot be opened gives empty bytes rather than an
// error.
Bytes readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

TEST(SurveyChild, ReadsTheSet) {
  const char* home = std::getenv("SURVEY_PARENT_HOME");
  // In an ordinary run of all tests the variable is not set, and the test steps aside.
  if (!home) GTEST_SKIP() << "runs as a child of Server.SetReadInAChildProcess";
  // The parent's home replaces the child's own before the first class is made, so both processes
  // work from the same home.
  setenv("QX_HOME", home, 1);
  // Loading the libraries lists their classes for reading.
  Survey::make<IInspParam>(CLSID_CInspParam);
  Survey::make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
  qx::ComPtr<IInspection2Data> set;
  qx::ComPtr<IStream> in = streamOf(readFile(std::filesystem::path(home) / "set.bin"));
  ASSERT_EQ(CoUnmarshalInterface(in.get(), IID_IInspection2Data, set.put_void()), S_OK);
  // The temporary stream is closed at the end of this statement, so the text is complete before
  // the process ends and the parent reads it.
  std::ofstream(std::filesystem::path(home) / "child-saw.txt") << describe(set.get());
}

TEST_F(Server, SetReadInAChildProcess) {
  auto set = sampleSet();
  const std::filesystem::path home = qx::test::home();
  writeFile(home / "set.bin", packetOf(set.get(), IID_IInspection2Data, MSHCTX_LOCAL));
  // A skipped test also ends with 0, so the exit code alone proves little. The text compared below
  // is what shows that the child read the set.
  ASSERT_EQ(runChild("ReadsTheSet"), 0);
  std::ifstream saw(home / "child-saw.txt");
  const std::string seen((std::istreambuf_iterator<char>(saw)), {});
  EXPECT_EQ(seen, describe(set.get()));
  // The third word of the second machine's wave is 2. Finding it shows that the equal texts hold
  // real contents down to the last machine.
  EXPECT_NE(seen.find("wave 3/2"), std::string::npos);
}


// ---- the proxy/stub library: the set through the remote layer ----
class Remote : public Survey {
 public:
  static void SetUpTestSuite() {
    // This function hides the one of the base class, so the base's setup has to be called by name,
    // and before the library is loaded.
    Survey::SetUpTestSuite();
    // Loading the library registers the proxy and the stub of IInspection2Data.
    ps_ = LoadLibraryA(qx::test::componentPath("SurveySerial_ps").string().c_str());
    ASSERT_NE(ps_, nullptr);
  }

 protected:
  // Held for the whole run and not freed, so the proxy code stays loaded while interfaces made by
  // it may exist. The registration test also looks up its entry point through it.
  static inline HMODULE ps_ = nullptr;
};

// A server in this process that hands out the set made by make().
struct SetServer {
  explicit SetServer(std::function<qx::ComPtr<IInspection2Data>()> make) {
    // make is captured by value because the server calls this function long after the
    // constructor's argument is gone.
    auto create = [make](REFCLSID clsid, REFIID iid, void** ppv) -> HRESULT {
      if (clsid != CLSID_CInspection2) return REGDB_E_CLASSNOTREG;
      // The query takes its own reference for the caller before the temporary pointer returned by
      // make() lets go of its own.
      return make()->QueryInterface(iid, ppv);
    };
    EXPECT_EQ(qx::remote::LocalServer::start({"survey-ps", create, static_cast<uint32_t>(geteuid())}, &server), S_OK);
    EXPECT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath("survey-ps"), 20000, &connection),
              S_OK);
  }
  qx::ComPtr<IInspection2Data> proxy() {
    qx::ComPtr<IInspection2Data> p;
    EXPECT_EQ(connection->createInstance(CLSID_CInspection2, IID_IInspection2Data, p.put_void()), S_OK);
    return p;
  }
  // Members are destroyed in reverse order, so the connection is closed before the server it talks
  // to. Keep the server declared first.
  std::unique_ptr<qx::remote::LocalServer> server;
  std::unique_ptr<qx::remote::Connection> connection;
};

// The reply of GetData: five u32, three texts of 255 units, the machine array as a pointer.
TEST_F(Remote, GetDataReplyIsTheSetFieldByField) {
  auto set = make<IInspection2Data>(CLSID_CInspection2);
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  *s = TInspection2_struct{0x01020304, 2, 3, 1251, 5, {}, {}, {}, nullptr};
  setText(s->CompanyName, u"Co");
  setText(s->ShopName, u"S");
  qx::remote::WireWriter out;
  // Calls the stub directly, without a connection. Slots count from the first method after those
  // of IUnknown, so GetData is slot 0, and it takes no argument bytes.
  ASSERT_EQ(qx::remote::dispatchCall(set.get(), IID_IInspection2Data, 0, nullptr, 0, out), S_OK);
  // 20 + 1530 + 4 = 1554 bytes. The reply has no padding before the pointer, unlike the set's
  // stream image, which is 1556 bytes long.
  Bytes want(20 + 3 * 510 + 4, 0);
  put32(want, 0, 0x01020304);
  put32(want, 4, 2);
  put32(want, 8, 3);
  put32(want, 12, 1251);
  put32(want, 16, 5);
  putText(want, 20, u"Co");
  // The shop is the third text, at 20 + 1020 = 1040. The plant's text at 530 was left empty and
  // stays zero.
  putText(want, 20 + 2 * 510, u"S");
  EXPECT_EQ(out.data(), want);  // no machines: pointer size 0

  const uint8_t extra = 0;
  qx::remote::WireWriter ignored;
  // One byte more than the method takes is refused, not ignored. Slot 1 in the next call lies past
  // the single method of the interface.
  EXPECT_EQ(qx::remote::dispatchCall(set.get(), IID_IInspection2Data, 0, &extra, 1, ignored), RPC_E_INVALID_DATA);
  EXPECT_EQ(qx::remote::dispatchCall(set.get(), IID_IInspection2Data, 1, nullptr, 0, ignored),
            qx::remote::kRpcProcNumOutOfRange);
}

// The proxy's record is a copy fetched once: the same address on every call, the server's later
// changes unseen, everything released with the proxy.
TEST_F(Remote, SetThroughAProxyIsACopyKeptByTheProxy) {
  // The server's function refers to this variable, so it is declared before the server and
  // outlives it.
  qx::ComPtr<IInspection2Data> served = sampleSet();
  SetServer server([&] { return served; });
  auto proxy = server.proxy();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->GetData(nullptr), E_POINTER);
  TInspection2_struct* s = nullptr;
  ASSERT_EQ(proxy->GetData(&s), S_OK);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(describe(proxy.get()), describe(served.get()));
  TInspection2_struct* own = nullptr;
  served->GetData(&own);
  EXPECT_NE(s, own);
  // The nested array is another object as well, so the copy goes below the top record.
  EXPECT_NE(s->Machines, own->Machines);
  // The server's record now says 10, while the proxy goes on giving the 9 it fetched first.
  own->CompanyID = 10;
  TInspection2_struct* again = nullptr;
  ASSERT_EQ(proxy->GetData(&again), S_OK);
  EXPECT_EQ(again, s);
  EXPECT_EQ(again->CompanyID, 9u);
  proxy.reset();
  // The release reaches the server some time after the proxy is gone, so the count is polled for
  // up to five seconds and checked once afterwards.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server.server->liveObjectCount() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(server.server->liveObjectCount(), 0u);
}

// A set whose machine array cannot be sent (a point item of no known kind) gives the array's
// refusal through the proxy, and the proxy keeps nothing.
TEST_F(Remote, ASetThatCannotBeSentFailsAndIsAskedAgain) {
  qx::ComPtr<IInspection2Data> served = sampleSet();
  TInspection2_struct* own = nullptr;
  served->GetData(&own);
  TInspMachine_struct& m = own->Machines->GetBuffer()[0];
  // The item is swapped in place without touching its reference count: the record still owns this
  // one, and words stays owned by the test.
  IUnknown* item = m.Points->GetBuffer()[0].Item;
  auto words = Survey::words({1});
  m.Points->GetBuffer()[0].Item = words.get();
  SetServer server([&] { return served; });
  auto proxy = server.proxy();
  ASSERT_TRUE(proxy);
  TInspection2_struct* s = nullptr;
  EXPECT_EQ(proxy->GetData(&s), E_INVALIDARG);
  EXPECT_EQ(s, nullptr);
  // The owned item has to go back before the set is released. Otherwise the set would release the
  // word array, which it holds no reference to, and the first item would be lost.
  m.Points->GetBuffer()[0].Item = item;
  // The refused call was not remembered as the answer: this one asks the server again and gets the
  // whole set.
  ASSERT_EQ(proxy->GetData(&s), S_OK);
  EXPECT_EQ(describe(proxy.get()), describe(served.get()));
}

// A formatter of this process that notes what its calls were given.
class NotingFormatter final
    : public qx::ComObject<NotingFormatter, IHubx2_InspectionFormatter2, IHubx2_InspectionFormatter3> {
 public:
  // Answers S_FALSE, a success code other than S_OK, so the test can see that the method's own
  // code crosses the proxy and is not flattened to S_OK.
  HRESULT Save(const TInspection2_struct* pData, LPCWSTR path, BOOL zip) override {
    if (!pData || !path) return E_INVALIDARG;
    seen = "save " + std::to_string(pData->CompanyID) + " " + std::to_string(pData->Machines->GetCount()) + " " +
           qx::toUtf8(path) + (zip ? " zip" : "");
    return S_FALSE;
  }
  HRESULT Load(LPCWSTR path, IInspection2Data** ppData) override {
    if (!path || !ppData) return E_INVALIDARG;
    // One path name selects the failing answer; any other path loads a new sample set.
    if (std::u16string(path) == u"missing.dat") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *ppData = sampleSet().detach();
    return S_OK;
  }
  HRESULT BeginSheetExport() override {
    seen = "begin";
    return S_OK;
  }
  HRESULT ExportInspectionToSheet(const TInspection2_struct* pData, const TInspMachine_struct* pMachine, LPCWSTR path,
                                  LONG reserved) override {
    // Both records may be null here, and the note shows it: a null set is written as 0 and a null
    // machine as "none".
    seen = "export " + std::to_string(pData ? pData->CompanyID : 0) + " " +
           (pMachine ? qx::toUtf8(pMachine->Name) + "/" + std::to_string(pMachine->InspectionStatus->GetValue()) + "/" +
                           std::to_string(pMachine->Points->GetCount())
                     : std::string("none")) +
           " " + qx::toUtf8(path) + " " + std::to_string(reserved);
    return S_FALSE;
  }
  HRESULT EndSheetExport() override { return E_UNEXPECTED; }
  // Holds the last noted call. Load and EndSheetExport do not write to it.
  std::string seen;
};

// The formatter's calls through proxies: the set and machine records by value, the paths as
// texts, the codes of the methods as they answered them.
TEST_F(Remote, FormatterCallsCarryTheRecordsAndTheCodes) {
  auto formatter = qx::makeObject<NotingFormatter>();
  // Ignores the class id and gives the same formatter every time, so the test can read in
  // formatter->seen what arrived through the proxy.
  auto create = [&](REFCLSID, REFIID iid, void** ppv) { return formatter->QueryInterface(iid, ppv); };
  std::unique_ptr<qx::remote::LocalServer> server;
  ASSERT_EQ(qx::remote::LocalServer::start({"survey-fmt", create, static_cast<uint32_t>(geteuid())}, &server), S_OK);
  std::unique_ptr<qx::remote::Connection> connection;
  ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath("survey-fmt"), 20000, &connection), S_OK);
  qx::ComPtr<IHubx2_InspectionFormatter2> f2;
  ASSERT_EQ(connection->createInstance(CLSID_CInspectionFormatter2, IID_IHubx2_InspectionFormatter2, f2.put_void()),
            S_OK);
  auto set = sampleSet();
  TInspection2_struct* s = nullptr;
  set->GetData(&s);
  // The path has letters outside ASCII, written as escapes, so the check covers UTF-16 text on its
  // way through the call.
  EXPECT_EQ(f2->Save(s, u"/data/\u0438\u043d\u0441\u043f1", TRUE), S_FALSE);
  EXPECT_EQ(formatter->seen, "save 9 2 /data/\u0438\u043d\u0441\u043f1 zip");
  EXPECT_EQ(f2->Save(nullptr, u"x", FALSE), E_INVALIDARG);
  EXPECT_EQ(f2->Save(s, nullptr, FALSE), E_INVALIDARG);

  qx::ComPtr<IInspection2Data> loaded;
  EXPECT_EQ(f2->Load(u"missing.dat", loaded.put()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // After a failed load the caller's pointer must still be empty.
  EXPECT_FALSE(loaded);
  EXPECT_EQ(f2->Load(u"a.dat", nullptr), E_INVALIDARG);
  ASSERT_EQ(f2->Load(u"a.dat", loaded.put()), S_OK);
  EXPECT_EQ(describe(loaded.get()), describe(set.get()));

  qx::ComPtr<IHubx2_InspectionFormatter3> f3;
  // The second interface is asked of the proxy, not of the formatter, so the query itself passes
  // through the remote layer.
  ASSERT_EQ(f2->QueryInterface(IID_IHubx2_InspectionFormatter3, f3.put_void()), S_OK);
  EXPECT_EQ(f3->BeginSheetExport(), S_OK);
  EXPECT_EQ(formatter->seen, "begin");
  // Index 1 is the second machine: Pump, status 2, two points, which the note gives as "Pump/2/2".
  EXPECT_EQ(f3->ExportInspectionToSheet(s, &s->Machines->GetBuffer()[1], u"m1", 5), S_FALSE);
  EXPECT_EQ(formatter->seen, "export 9 Pump/2/2 m1 5");
  // A null machine is a valid argument and must arrive as null, not as an empty record.
  EXPECT_EQ(f3->ExportInspectionToSheet(s, nullptr, u"m2", 0), S_FALSE);
  EXPECT_EQ(formatter->seen, "export 9 none m2 0");
  EXPECT_EQ(f3->EndSheetExport(), E_UNEXPECTED);

  // A slot beyond the interface and arguments left over are refused by the stubs.
  qx::remote::WireWriter out;
  const uint8_t extra = 0;
  // The formatter derives from two interfaces, so the cast picks the one that matches the id given
  // with the call. Slot 0 is BeginSheetExport, which takes no arguments, so a single byte is
  // already too much.
  EXPECT_EQ(qx::remote::dispatchCall(static_cast<IHubx2_InspectionFormatter3*>(formatter.get()),
                                     IID_IHubx2_InspectionFormatter3, 0, &extra, 1, out),
            RPC_E_INVALID_DATA);
  // Save and Load are slots 0 and 1 of this interface, so 2 is the first one beyond it.
  EXPECT_EQ(qx::remote::dispatchCall(static_cast<IHubx2_InspectionFormatter2*>(formatter.get()),
                                     IID_IHubx2_InspectionFormatter2, 2, nullptr, 0, out),
            qx::remote::kRpcProcNumOutOfRange);
}

TEST_F(Remote, LibraryRegistersItsInterfacesWithItsClass) {
  // Calls the library's own registration directly; the loop then reads back what it wrote.
  auto reg = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(ps_, "DllRegisterServer")));
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg(), S_OK);
  // The three interfaces share one proxy class, whose id is the same as the first interface id in
  // this list.
  for (const char16_t* iid : {u"{E3E6818D-9A11-4F3E-B9E4-5CCD0732ACAA}", u"{3578CA35-A391-47FA-850F-291176CE1DCF}",
                              u"{5C1D7A42-8E36-4B9F-A27C-61D40B93E528}"}) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"Interface\\" + std::u16string(iid) + u"\\ProxyStubClsid32").c_str(),
                            0, KEY_READ, &k),
              ERROR_SUCCESS);
    char16_t buf[64] = {};
    // The size is given in bytes and held back by one unit, so the zeroed buffer keeps an ending
    // zero whatever is read. An id in braces needs 39 units with its zero, 78 of the 126 bytes
    // offered.
    DWORD size = sizeof buf - sizeof(char16_t);
    EXPECT_EQ(RegQueryValueExW(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(std::u16string(buf), u"{E3E6818D-9A11-4F3E-B9E4-5CCD0732ACAA}");
  }
}

}  // namespace
}  // namespace survey::test
