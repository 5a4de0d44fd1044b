// The event-log part: default configuration of new objects, the text form of the routes, route
// resolution (container log, child, path), retries after a failed resolution, and the helpers.
#include <thread>

#include "parts_fixture.h"
#include "qxbasecf/evtlog.h"
#include "qxutilcls/textcoder.h"

namespace parts_test {
namespace {

constexpr HRESULT kNoRoute = static_cast<HRESULT>(0x80040002u);

// The text form of one route block as the object writes it.
std::u16string routeText(const char16_t* name, const char16_t* filter, const char16_t* type, const char16_t* object) {
  std::u16string t = u"\"EVENTLOG_\"={\r\n   \"";
  t += name;
  t += u"\"={\r\n      \"FILTER\"=dword: ";
  t += filter;
  t += u"\r\n      \"TYPE\"=dword: ";
  t += type;
  t += u"\r\n      \"OBJECT\"=\"";
  t += object;
  t += u"\"\r\n   }\r\n}\r\n";
  return t;
}

class EventLogTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    SetEventLogRetryDelay(30000);
  }
  HRESULT setText(IUnknownContainerObject* obj, const std::u16string& text) {
    qx::ComPtr<ITextProperty> tp;
    EXPECT_EQ(obj->QueryInterface(IID_ITextProperty, tp.put_void()), S_OK);
    return tp->SetTextProperty(text.c_str());
  }
};

TEST_F(EventLogTest, NewObjectRoutesItsEventsToTheContainerLog) {
  OBJID id = add(container_->root(), u"Pump");
  auto obj = open(id, F_OPEN_CREATE);
  // The default route is stored at once, and is no part of the object's text.
  EXPECT_FALSE(streamBytes(storage(id, F_STORAGE_SHARED).get(), u"ELS").empty());
  EXPECT_EQ(textOf(obj.get()), u"");

  TUnknownContainerObject* o = object(obj.get());
  EXPECT_EQ(o->Evt(nullptr), o->Evt(""));
  EXPECT_NE(o->Evt("Alarms"), o->Evt(nullptr));
  EXPECT_EQ(o->Evt()->Error(501, E_NOINTERFACE, 500, u"no log", 1, 1, 2, 3), E_NOINTERFACE);
  EXPECT_EQ(o->Evt()->InfoG1(601, S_FALSE, 600, nullptr, 4, 5, 6), S_FALSE);
  // A name without a route drops its events.
  EXPECT_EQ(o->Evt("Alarms")->Warning(1, E_FAIL, 2, u"x", 0, 0, 0, 0), E_FAIL);

  auto ev = log_->events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, 0x2400u);
  EXPECT_EQ(ev[0].messageId, 501u);
  EXPECT_EQ(ev[0].categoryId, 500u);
  EXPECT_EQ(ev[0].text, u"no log");
  EXPECT_EQ(ev[0].source, u"\\\\Pump");
  EXPECT_EQ(ev[0].hr, E_NOINTERFACE);
  // The log's record has texts where the helper has its first and third values: none is written.
  EXPECT_EQ(ev[0].text2, u"");
  EXPECT_EQ(ev[0].value2, 2u);
  EXPECT_EQ(ev[0].text3, u"");
  EXPECT_EQ(ev[1].type, 0x1100u);
  EXPECT_TRUE(ev[1].nullText);

  // QueryObject for the event-log class is the default log.
  qx::ComPtr<IWriteEventLog> w;
  EXPECT_EQ(obj->QueryObject(CLSID_EventLog, IID_IWriteEventLog, w.put_void()), S_OK);
  EXPECT_EQ(w.get(), static_cast<IWriteEventLog*>(log_.get()));
}

TEST_F(EventLogTest, EveryKindWritesItsTypeWord) {
  OBJID id = add(container_->root(), u"Pump");
  auto obj = open(id, F_OPEN_CREATE);
  IEventLogHelper* h = object(obj.get())->Evt();
  h->Info(1, S_OK, 0, nullptr, 0, 0, 0);
  h->InfoG1(1, S_OK, 0, nullptr, 0, 0, 0);
  h->Warning(1, S_OK, 0, nullptr, 0, 0, 0, 0);
  h->WarningG1(1, S_OK, 0, nullptr, 0, 0, 0, 0);
  h->Error(1, S_OK, 0, nullptr, 0, 0, 0, 0);
  h->ErrorG1(1, S_OK, 0, nullptr, 0, 0, 0, 0);
  h->Other(1, S_OK, 0, nullptr, 0, 0, 0, 0);
  h->OtherG1(1, S_OK, 0, nullptr, 0, 0, 0, 0);
  h->Write(0x4321, 1, S_OK, 0, nullptr, 0, 0, 0, 0);
  std::vector<DWORD> types;
  for (const auto& e : log_->events()) types.push_back(e.type);
  EXPECT_EQ(types, (std::vector<DWORD>{0x2100, 0x1100, 0x2200, 0x1200, 0x2400, 0x1400, 0x2800, 0x1800, 0x4321}));
}

TEST_F(EventLogTest, RouteTextRoundTripsByteForByte) {
  OBJID id = add(container_->root(), u"Pump");
  auto obj = open(id, F_OPEN_CREATE);
  // A default block written in capitals is the default route.
  ASSERT_EQ(setText(obj.get(), routeText(u"<DEFAULT>", u"0x2400", u"0x2", u"")), S_OK);
  EXPECT_EQ(textOf(obj.get()), routeText(u"<default>", u"0x2400", u"0x2", u""));

  // Missing values take the defaults; a named route keeps its name.
  ASSERT_EQ(setText(obj.get(), u"\"EVENTLOG_\"={\r\n   \"Alarms\"={\r\n      \"TYPE\"=dword: 0x4\r\n"
                               u"      \"OBJECT\"=\"\\\\Logs\"\r\n   }\r\n}\r\n"),
            S_OK);
  EXPECT_EQ(textOf(obj.get()), routeText(u"Alarms", u"0xFFFFFF00", u"0x4", u"\\\\Logs"));

  // The configuration is stored: a reopened object has it.
  obj.reset();
  obj = open(id);
  EXPECT_EQ(textOf(obj.get()), routeText(u"Alarms", u"0xFFFFFF00", u"0x4", u"\\\\Logs"));

  // A text without the block leaves exactly the default route, stored.
  ASSERT_EQ(setText(obj.get(), u"\"OTHER\"=dword: 0x1\r\n"), S_OK);
  EXPECT_EQ(textOf(obj.get()), u"");
  obj.reset();
  obj = open(id);
  EXPECT_EQ(textOf(obj.get()), u"");
  object(obj.get())->Evt()->Error(1, E_FAIL, 2, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(log_->events().size(), 1u);
}

TEST_F(EventLogTest, ChildRouteFailsOnceThenRetriesAfterTheDelay) {
  OBJID id = add(container_->root(), u"Machine");
  auto obj = open(id, F_OPEN_CREATE);
  ASSERT_EQ(setText(obj.get(), routeText(u"<default>", u"0x2400", u"0x3", u"")), S_OK);
  qx::ComPtr<IWriteEventLog> w;
  EXPECT_EQ(obj->QueryEventLog(nullptr, IID_IWriteEventLog, w.put_void()), E_FAIL);  // no children
  EXPECT_EQ(obj->QueryEventLog("", IID_IWriteEventLog, w.put_void()), kNoRoute);     // not asked again

  // A log appears below the object; once the delay has passed, the route is tried again.
  OBJID child = container_->add(id, u"Log", GUID_NULL);
  auto childLog = qx::fakes::FakeEventLog::create();
  container_->setInstance(child, childLog.get());
  EXPECT_EQ(obj->QueryEventLog(nullptr, IID_IWriteEventLog, w.put_void()), kNoRoute);
  SetEventLogRetryDelay(0);
  EXPECT_EQ(obj->QueryEventLog(nullptr, IID_IWriteEventLog, w.put_void()), S_OK);
  EXPECT_EQ(w.get(), static_cast<IWriteEventLog*>(childLog.get()));
  object(obj.get())->Evt()->Info(7, S_OK, 8, u"to the child", 0, 0, 0);
  EXPECT_EQ(childLog->events().size(), 1u);
  // The resolved route is remembered as "<child>" in the stored configuration.
  EXPECT_EQ(textOf(obj.get()), routeText(u"<default>", u"0x2400", u"0x3", u"<child>"));
}

TEST_F(EventLogTest, PathRouteAndAFailingWriterIsResolvedAgain) {
  OBJID logs = container_->add(container_->root(), u"Logs", GUID_NULL);
  auto pathLog = qx::fakes::FakeEventLog::create();
  container_->setInstance(logs, pathLog.get());
  OBJID id = add(container_->root(), u"Pump");
  auto obj = open(id, F_OPEN_CREATE);
  ASSERT_EQ(setText(obj.get(), routeText(u"Path", u"0x2400", u"0x4", u"\\\\Logs") +
                                   u"\"X\"=dword: 0x0\r\n"),
            S_OK);
  // Only the named route exists now: the default name has none.
  TUnknownContainerObject* o = object(obj.get());
  o->Evt()->Error(1, E_FAIL, 2, nullptr, 0, 0, 0, 0);
  o->Evt("Path")->Error(3, E_FAIL, 4, u"by path", 0, 0, 0, 0);
  EXPECT_TRUE(log_->events().empty());
  ASSERT_EQ(pathLog->events().size(), 1u);
  EXPECT_EQ(pathLog->events()[0].messageId, 3u);

  // The cached writer fails: the next event asks the container again and reaches the new log.
  pathLog->failWith(E_FAIL);
  o->Evt("Path")->Error(5, E_FAIL, 6, nullptr, 0, 0, 0, 0);
  auto newLog = qx::fakes::FakeEventLog::create();
  container_->setInstance(logs, newLog.get());
  o->Evt("Path")->Error(7, E_FAIL, 8, nullptr, 0, 0, 0, 0);
  ASSERT_EQ(newLog->events().size(), 1u);
  EXPECT_EQ(newLog->events()[0].messageId, 7u);
}

TEST_F(EventLogTest, ConfigurationArrayIsCopiedInAndStoreFailuresAreReported) {
  OBJID id = add(container_->root(), u"Pump");
  auto obj = open(id, F_OPEN_CREATE);
  qx::ComPtr<IEventLogConfig> cfg;
  ASSERT_EQ(obj->QueryInterface(IID_IEventLogConfig, cfg.put_void()), S_OK);
  qx::ComPtr<IObjectArray> arr;
  ASSERT_EQ(cfg->GetConfig(IID_IObjectArray, arr.put_void()), S_OK);
  EXPECT_EQ(arr->GetCount(), 1u);

  // Another object's configuration with a named route, copied in by value.
  OBJID otherId = add(container_->root(), u"Other");
  auto other = open(otherId, F_OPEN_CREATE);
  ASSERT_EQ(setText(other.get(), routeText(u"Alarms", u"0x400", u"0x2", u"")), S_OK);
  qx::ComPtr<IEventLogConfig> otherCfg;
  ASSERT_EQ(other->QueryInterface(IID_IEventLogConfig, otherCfg.put_void()), S_OK);
  qx::ComPtr<IUnknown> source;
  ASSERT_EQ(otherCfg->GetConfig(IID_IUnknown, source.put_void()), S_OK);
  ASSERT_EQ(cfg->SetConfig(source.get()), S_OK);
  object(obj.get())->Evt("Alarms")->Error(9, E_FAIL, 9, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(log_->events().size(), 1u);
  EXPECT_EQ(textOf(obj.get()), routeText(u"Alarms", u"0x400", u"0x2", u""));

  // A shared storage that refuses its streams: the change is not stored, and the caller hears it.
  OBJID failing = add(container_->root(), u"Failing");
  auto failingStorage = qx::fakes::RefusingStorage::create(storage(failing, F_OBJ_SHARED_STORAGE).get());
  container_->setStorage(failing, F_OBJ_SHARED_STORAGE, failingStorage.get());
  auto f = open(failing, F_OPEN_CREATE);
  failingStorage->refuse = true;
  EXPECT_EQ(setText(f.get(), routeText(u"<default>", u"0x400", u"0x2", u"")), STG_E_ACCESSDENIED);
  qx::ComPtr<IEventLogConfig> fcfg;
  ASSERT_EQ(f->QueryInterface(IID_IEventLogConfig, fcfg.put_void()), S_OK);
  EXPECT_EQ(fcfg->SetConfig(source.get()), STG_E_ACCESSDENIED);

  // A new object whose default configuration cannot be stored is not created.
  OBJID refused = add(container_->root(), u"Refused");
  auto refusedStorage = qx::fakes::RefusingStorage::create(storage(refused, F_OBJ_SHARED_STORAGE).get());
  refusedStorage->refuse = true;
  container_->setStorage(refused, F_OBJ_SHARED_STORAGE, refusedStorage.get());
  CREATEDATA_tag d{container_.get(), refused, container_->root(), kPartClass, 0, F_OPEN_CREATE, 0, 0, 0};
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(factory_->CreateObject(IID_IUnknown, &d, none.put_void()), STG_E_ACCESSDENIED);
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace parts_test
