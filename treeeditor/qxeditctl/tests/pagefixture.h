// Shared fixture of the page tests: the library and the data classes registered into the test's
// home, a fake container with objects that answer the text property, the event-log configuration
// and named event logs, and the fake frame.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fakes/shell.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/trendfilters.h"
#include "qxfw/registry.h"
#include "qxfwui/editobject.h"

namespace pagetest {

// The assertion sits in a void function because ASSERT_TRUE returns from the function around it.
// PageTest calls this in SetUpTestSuite, so the classes are registered before a SetUp or a test
// creates one of them by its CLSID.
inline void registerComponents() {
  ASSERT_TRUE(qx::test::oncePerHome([] {
    return qx::test::registerComponents({"qxeditctl", "qxcont", "qxdatcls", "qxutilcls", "ZeltValueObjects"});
  }));
}

// Configures the user interface language of the resource texts (the product's Setup\\LangID, read
// again); gives the language configured before.
inline LANGID useLanguage(LANGID lang) {
  // The old language has to be read before the value is written and the settings are read again. A
  // test can then restore it by passing the result to a second call.
  const LANGID before = qx::fw::ConfiguredLanguage();
  HKEY key = nullptr;
  const std::u16string path = qx::fw::WorkKeyName() + u"\\Setup";
  // RegCreateKeyExW opens the key or creates it, and a nonzero result is an error. Nothing is
  // written then and the language stays, but the return value is the same as on success.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
    return before;
  // LANGID is 16 bits wide while REG_DWORD data take four bytes, so the value is widened first and
  // both the pointer and the size refer to the DWORD.
  const DWORD v = lang;
  RegSetValueExW(key, u"LangID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(key);
  // The configured language follows the stored value after this re-read, so it has to come after
  // the write.
  qx::fw::InitResourceDllSettings();
  return before;
}

// One stored event.
struct Ev {
  // Delegates with time 0, so a default event still gets the default type 0x100.
  Ev() : Ev(0) {}
  // A test names just the leading values it cares about: Ev(5) is an event at time 5 of type 0x100
  // with code 0 and empty texts. Strings come by value and are moved into the fields.
  Ev(uint64_t t, DWORD ty = 0x100, DWORD c = 0, std::u16string tx = {}, DWORD m = 0, std::u16string s = {},
     DWORD hc = 0, std::u16string hf = {}, std::u16string lib = {})
      : time(t), type(ty), code(c), text(std::move(tx)), messageId(m), source(std::move(s)), helpContext(hc),
        helpFile(std::move(hf)), library(std::move(lib)) {}
  uint64_t time;
  DWORD type;
  DWORD code;
  std::u16string text;
  DWORD messageId;
  std::u16string source;
  DWORD helpContext;
  std::u16string helpFile;
  std::u16string library;
};

// An unchanging snapshot of events. The text getters return pointers into ev_, which stay valid as
// long as the list object lives because ev_ is not altered after construction. An index at or past
// the count gives 0 or an empty text instead of an access outside the vector.
class EventList final : public qx::ComObject<EventList, IEventLog_EnumEvents> {
 public:
  explicit EventList(std::vector<Ev> events) : ev_(std::move(events)) {}
  DWORD GetCount() override { return static_cast<DWORD>(ev_.size()); }
  uint64_t GetTime(DWORD i) override { return i < ev_.size() ? ev_[i].time : 0; }
  LONG GetType(DWORD i) override { return i < ev_.size() ? static_cast<LONG>(ev_[i].type) : 0; }
  LONG GetValue2(DWORD i) override { return i < ev_.size() ? static_cast<LONG>(ev_[i].code) : 0; }
  LPCWSTR GetSource(DWORD i) override { return i < ev_.size() ? ev_[i].source.c_str() : u""; }
  LONG GetValue3(DWORD i) override { return i < ev_.size() ? static_cast<LONG>(ev_[i].messageId) : 0; }
  LONG GetValue4(DWORD) override { return 0; }
  LPCWSTR GetText1(DWORD i) override { return i < ev_.size() ? ev_[i].text.c_str() : u""; }
  LPCWSTR GetText3(DWORD i) override { return i < ev_.size() ? ev_[i].library.c_str() : u""; }
  LONG GetValue5(DWORD i) override { return i < ev_.size() ? static_cast<LONG>(ev_[i].helpContext) : 0; }
  LPCWSTR GetText4(DWORD i) override { return i < ev_.size() ? ev_[i].helpFile.c_str() : u""; }

 private:
  std::vector<Ev> ev_;
};

// A named event log: read newest first, cleared, sized, and a source of new-event notices.
class TestLog final : public qx::ComObject<TestLog, IReadEventLog, IWriteEventLog, IEventSource> {
 public:
  std::vector<Ev> events;  // in any order
  DWORD size = 64;
  // Keeps the sizes passed to SetSize in call order, while size holds just the latest.
  std::vector<DWORD> sizesSet;
  int clears = 0;
  // Holds the counts as they were asked for, even when Read had fewer events to give.
  std::vector<DWORD> readCounts;
  // A raw pointer that owns one reference while it is not null: Advise takes it, Unadvise or the
  // destructor gives it back.
  IEventHandler* handler = nullptr;  // counted while advised
  DWORD adviseFlags = 0;
  int advises = 0, unadvises = 0;

  // Covers a log that goes away while a handler is still advised.
  ~TestLog() override {
    if (handler) handler->Release();
  }
  // Tells the advised handler of new events.
  void notify(std::vector<Ev> fresh) {
    // The fresh events go to the handler alone and are not added to events, so a later Read finds
    // them just if the test has put them there too. The local pointer keeps the list alive during
    // the call.
    auto list = qx::makeObject<EventList>(std::move(fresh));
    if (handler) handler->EvDataChanged(static_cast<IReadEventLog*>(this), 0, list.get());
  }

  // Takes the events no later than llTime, newest first, at most dwCount of them. With times 3, 9
  // and 5, llTime 8 and a count of 1, the filter leaves 3 and 5, the sort gives 5, 3 and the cut
  // leaves 5.
  HRESULT Read(LONGLONG llTime, DWORD dwCount, DWORD, DWORD, const LPCWSTR*, DWORD, IUnknown** ppEnum) override {
    readCounts.push_back(dwCount);
    std::vector<Ev> sorted;
    for (const Ev& e : events)
      if (static_cast<LONGLONG>(e.time) <= llTime) sorted.push_back(e);
    // The stable sort keeps events of equal time in the order they have in events, so results are
    // repeatable.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Ev& a, const Ev& b) { return a.time > b.time; });
    // Cutting before the sort could drop the newest events, since events may be in any order.
    if (sorted.size() > dwCount) sorted.resize(dwCount);
    // The local pointer gives up its reference on return, so the caller's pointer gets one of its
    // own through AddRef.
    auto list = qx::makeObject<EventList>(std::move(sorted));
    *ppEnum = static_cast<IEventLog_EnumEvents*>(list.get());
    (*ppEnum)->AddRef();
    return S_OK;
  }
  // The maximum starts from 0, so an empty log gives time 0 with S_FALSE. That code still passes
  // SUCCEEDED, so a caller has to compare it to tell an empty log.
  HRESULT GetLastTime(LONGLONG* p) override {
    *p = 0;
    for (const Ev& e : events) *p = std::max(*p, static_cast<LONGLONG>(e.time));
    return events.empty() ? S_FALSE : S_OK;
  }
  HRESULT GetSize(DWORD* p) override {
    *p = size;
    return S_OK;
  }
  HRESULT Write(DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR, LPCWSTR, HRESULT, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT SetSize(DWORD n) override {
    sizesSet.push_back(n);
    size = n;
    return S_OK;
  }
  // Empties the events but leaves size and the recorded calls as they are.
  HRESULT Clear() override {
    ++clears;
    events.clear();
    return S_OK;
  }
  // There is one handler slot: a second Advise releases the first handler and takes its place. The
  // handler is kept past the call, hence the AddRef, and must not be null.
  HRESULT Advise(IEventHandler* h, DWORD* cookie, DWORD flags, IUnknown*) override {
    if (handler) handler->Release();
    handler = h;
    handler->AddRef();
    adviseFlags = flags;
    ++advises;
    *cookie = 7;
    return S_OK;
  }
  // The cookie is not compared, as there is one slot. Setting the pointer to null keeps the
  // destructor from releasing the handler again.
  HRESULT Unadvise(DWORD) override {
    ++unadvises;
    if (handler) handler->Release();
    handler = nullptr;
    return S_OK;
  }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return S_OK; }
};

// A configuration array of the real data classes: one row per (name, mask, kind, path).
inline qx::ComPtr<IObjectArray> makeConfig(
    const std::vector<std::tuple<std::u16string, DWORD, DWORD, std::u16string>>& rows) {
  // The value-object library lists its classes as members an array may make when it loads.
  qx::ComPtr<IIntEnum> probe;
  EXPECT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_SERVER, IID_IIntEnum, probe.put_void()), S_OK);
  qx::ComPtr<IObjectArray> a;
  EXPECT_EQ(CoCreateInstance(CLSID_ObjectArray, nullptr, CLSCTX_SERVER, IID_IObjectArray, a.put_void()), S_OK);
  // EXPECT_EQ does not leave the function, so the null pointer is returned here before the calls
  // below would use it.
  if (!a) return a;
  // Both members of a row have the same class and interface and are told apart by the third
  // argument, which is the key that GetMember and configField take.
  EXPECT_EQ(a->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IEventLogNameData), S_OK);
  EXPECT_EQ(a->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, &IID_IEventLogConfigData), S_OK);

  for (const auto& [name, mask, kind, path] : rows) {
    // attach takes the returned pointer over without adding a reference.
    qx::ComPtr<IUnknown> item = qx::ComPtr<IUnknown>::attach(a->AddItem(&IID_IEventLogNameData));
    // The new row is taken to be the last one: after the first AddItem the count is 1 and i is 0.
    const DWORD i = a->GetCount() - 1;
    qx::ComPtr<IIntEnum> n, r;
    EXPECT_NE(item.get(), nullptr);
    EXPECT_EQ(a->GetMember(i, &IID_IEventLogNameData, IID_IIntEnum, n.put_void()), S_OK);
    EXPECT_EQ(a->GetMember(i, &IID_IEventLogConfigData, IID_IIntEnum, r.put_void()), S_OK);
    if (!n || !r) return nullptr;
    // The rows are const, and data() of a const string points to const characters, so copies
    // supply the writable pointers.
    std::u16string nn = name, pp = path;
    n->SetValue(mask);
    n->SetDescription(nn.data());
    r->SetValue(kind);
    r->SetDescription(pp.data());
  }
  return a;
}

// A field of row i of a configuration array.
inline qx::ComPtr<IIntEnum> configField(IObjectArray* a, DWORD i, const GUID& key) {
  // The result of GetMember is not looked at, so a test checks the returned pointer when the field
  // might be absent.
  qx::ComPtr<IIntEnum> f;
  a->GetMember(i, &key, IID_IIntEnum, f.put_void());
  return f;
}

// A container object with an event-log configuration, named logs and a text property.
class TestObject final
    : public qx::ComObject<TestObject, IUnknownContainerObject, IEventLogConfig, ITextProperty> {
 public:
  // While this is null, GetConfig fails with E_FAIL.
  qx::ComPtr<IObjectArray> config;
  std::map<std::string, qx::ComPtr<TestLog>> logs;
  // Filled before the look-up, so names without a log appear here too.
  std::vector<std::string> logsAsked;
  HRESULT setConfigResult = S_OK;
  int setConfigs = 0;
  std::u16string text;
  HRESULT setTextResult = S_OK;
  int textWrites = 0;

  HRESULT GetObjectInfo(DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT QueryObject(REFCLSID, REFIID, void**) override { return E_INVALIDARG; }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return S_OK; }
  // A null name is looked up as the empty name. The interface comes from the log's own
  // QueryInterface, so one it does not implement fails there and not with E_FAIL.
  HRESULT QueryEventLog(LPCSTR pszName, REFIID riid, void** ppv) override {
    const std::string name = pszName ? pszName : "";
    logsAsked.push_back(name);
    auto it = logs.find(name);
    if (it == logs.end()) return E_FAIL;
    return it->second->QueryInterface(riid, ppv);
  }
  HRESULT GetConfig(REFIID riid, void** ppv) override {
    if (!config) return E_FAIL;
    return config->QueryInterface(riid, ppv);
  }
  // Stores a clone, so later changes to the caller's array do not reach the stored one. The call
  // is counted even when setConfigResult makes it fail, and config is replaced just when the clone
  // succeeded.
  HRESULT SetConfig(IUnknown* pSource) override {
    ++setConfigs;
    if (FAILED(setConfigResult)) return setConfigResult;
    qx::ComPtr<IMarshaledObject> m;
    if (FAILED(pSource->QueryInterface(IID_IMarshaledObject, m.put_void()))) return E_NOINTERFACE;
    qx::ComPtr<IObjectArray> copy;
    HRESULT hr = m->Clone(IID_IObjectArray, copy.put_void());
    if (SUCCEEDED(hr)) config = copy;
    return hr;
  }
  HRESULT GetTextProperty(WSTRING_tag* pText) override { return qx::allocWString(text, pText); }
  // A refused write is counted as well but leaves text alone; null is stored as an empty text.
  HRESULT SetTextProperty(LPCWSTR psz) override {
    ++textWrites;
    if (FAILED(setTextResult)) return setTextResult;
    text = psz ? psz : u"";
    return S_OK;
  }
};

// An object that answers none of the page interfaces.
class PlainObject final : public qx::ComObject<PlainObject, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override { return S_OK; }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
};

// A derived fixture with its own SetUp has to run this one first, because it creates the container
// and the frame, and has to finish its own cleanup before calling this TearDown, which still uses
// the container and then leaves COM.
class PageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerComponents(); }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    container = qx::fakes::FakeContainer::create();
    objid = container->add(container->root(), u"Machine", GUID_NULL);
    plainId = container->add(container->root(), u"Plain", GUID_NULL);
    object = qx::makeObject<TestObject>();
    container->setInstance(objid, static_cast<IUnknownContainerObject*>(object.get()));
    container->setInstance(plainId, static_cast<IEventHandler*>(qx::makeObject<PlainObject>().get()));
    frame = qx::fakes::FakeEditObjectFrame::create();
    // The callback holds this fixture and reads answer when a box is asked for, so a test can
    // change the answer between two actions. The options are kept in boxes for later checks.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o);
      return answer;
    });
  }
  void TearDown() override {
    // The callback refers to this fixture, so it is removed before the fixture goes away.
    qx::ui::setMessageBoxAutoAnswer({});
    frame->clearEvents();
    container->setInstance(objid, nullptr);
    container->setInstance(plainId, nullptr);
    CoUninitialize();
  }

  // A page of the class bound to the object and framed by the fake frame.
  template <class T>
  T* open(const OBJID& id) {
    // The page comes back as a raw pointer that the test owns and has to pass to close. The frame
    // is set before the bind, so the page already has it when it meets the object.
    auto* page = new T();
    EXPECT_EQ(page->Init(), S_OK);
    page->SetFrame(frame.get(), FALSE);
    page->BindToObject(container.get(), &id, 0);
    return page;
  }
  template <class T>
  void close(T* page) {
    // Undoes open in reverse: the page unbinds while it still has its frame, and the last call
    // gives up the reference from new. The pointer must not be used afterwards.
    page->UnbindFromObject();
    page->SetFrame(nullptr, FALSE);
    page->NondelegatingRelease();
  }
  int modifiedNotices() const {
    int n = 0;
    // The comparison adds 1 or 0, so events of types 3, 7 and 3 count as 2.
    for (const auto& e : frame->events()) n += e.type == 3;
    return n;
  }

  qx::ComPtr<qx::fakes::FakeContainer> container;
  OBJID objid{}, plainId{};
  qx::ComPtr<TestObject> object;
  qx::ComPtr<qx::fakes::FakeEditObjectFrame> frame;
  std::vector<qx::ui::MessageBoxOptions> boxes;
  int answer = IDYES;
};

}  // namespace pagetest
