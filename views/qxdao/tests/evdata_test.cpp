// Error records written into the object's event log, and the text of an HRESULT.
#include <gtest/gtest.h>

#include "qx/errorinfo.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qxdao/evdata.h"
#include "qxdao/testing/fakestorage.h"
#include "qx/testing.h"
#include "qx/text.h"

using qx::dao::EvData;
using qx::dao::MessageModules;

namespace {

// Members are built in the order they are declared, and object takes the container and its root,
// so container has to stay above it.
struct EvDataFixture : ::testing::Test {
  qx::ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create();
  qx::ComPtr<qx::fakes::FakeEventLog> log = qx::fakes::FakeEventLog::create();
  qx::ComPtr<qx::dao::testing::FakeDataStorage> object =
      qx::dao::testing::FakeDataStorage::create(container.get(), container->root());
  // The tests count on this module not being found, so texts come from the thread's error object
  // or the system.
  MessageModules modules{{u"QX_NoSuchModule.dll"}};
  void SetUp() override { object->setEventLog(log.get()); }
};

// Leaves an error object with this description on the calling thread, as a failing callee would.
// The object is filled through ICreateErrorInfo, but SetErrorInfo takes an IErrorInfo, hence the
// query.
void setThreadError(const char16_t* description) {
  qx::ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.put_void()), S_OK);
  SetErrorInfo(0, info.get());
}

}  // namespace

TEST_F(EvDataFixture, WritesTheRecordWithTheSystemTextInArgumentOrder) {
  EvData e(E_INVALIDARG, 4474, 4460);
  EXPECT_EQ(e.WriteToLog(object.get(), u"\\Plant\\M1\\P1", modules, 1033), S_OK);
  auto events = log->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, 0x2400u);
  EXPECT_EQ(events[0].messageId, 4474u);
  EXPECT_EQ(events[0].categoryId, 4460u);
  EXPECT_FALSE(events[0].nullText);
  EXPECT_FALSE(events[0].text.empty());  // the system's text of 0x80070057
  EXPECT_EQ(events[0].source, u"\\Plant\\M1\\P1");
  EXPECT_TRUE(events[0].text2.empty());
  EXPECT_EQ(events[0].hr, E_INVALIDARG);
  EXPECT_EQ(events[0].value2, 0u);
  EXPECT_TRUE(events[0].text3.empty());
}

TEST_F(EvDataFixture, AGivenTextStandsForTheErrorText) {
  // With callee information on the thread as well, the test shows that e.text wins over it and not
  // merely over the system's text.
  setThreadError(u"The callee's own words");
  EvData e(E_INVALIDARG, 4343, 4301);
  e.text = u"(recalc.cpp:12) \"GetObjectClass\" ()";
  EXPECT_EQ(e.WriteToLog(object.get(), u"\\Plant", modules, 1033), S_OK);
  auto events = log->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, u"(recalc.cpp:12) \"GetObjectClass\" ()");
  EXPECT_EQ(events[0].messageId, 4343u);
  EXPECT_EQ(events[0].categoryId, 4301u);
}

TEST_F(EvDataFixture, CalleesErrorInformationIsLoggedAndStaysOnTheThread) {
  setThreadError(u"The callee's own words");
  EvData e(static_cast<HRESULT>(0x80041234), 4478, 4460);
  EXPECT_EQ(e.WriteToLog(object.get(), u"", modules, 1049), S_OK);
  auto events = log->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, u"The callee's own words");
  qx::ComPtr<IErrorInfo> still;
  // GetErrorInfo takes the object off the thread, so finding it here shows that logging did not
  // use it up.
  ASSERT_EQ(GetErrorInfo(0, still.put()), S_OK);
  ASSERT_TRUE(still);
  qx::Bstr d;
  still->GetDescription(d.put());
  EXPECT_EQ(d.view(), u"The callee's own words");
}

TEST_F(EvDataFixture, NullObjectAndFailingLogReportTheirOwnCodes) {
  EvData e(E_OUTOFMEMORY, 4461, 4460);
  // Three separate failures: no object gives E_FAIL, a failing log passes its own code through,
  // and an object without a log gives E_NOINTERFACE.
  EXPECT_EQ(e.WriteToLog(nullptr, u"", modules, 1033), E_FAIL);
  log->failWith(static_cast<HRESULT>(0x80030005));
  EXPECT_EQ(e.WriteToLog(object.get(), u"", modules, 1033), static_cast<HRESULT>(0x80030005));
  object->setEventLog(nullptr);
  EXPECT_EQ(e.WriteToLog(object.get(), u"", modules, 1033), E_NOINTERFACE);
  EXPECT_TRUE(log->events().empty());
}

TEST(ErrorText, UnknownCodeGivesNoText) {
  MessageModules modules{{u"QX_NoSuchModule.dll"}};
  // Starts as a non-null dummy, so the null below proves that a failed lookup clears the output.
  BSTR text = reinterpret_cast<BSTR>(1);
  EXPECT_FALSE(qx::dao::ErrorText(static_cast<HRESULT>(0xA0DE0001), &text, 1033, modules));
  EXPECT_EQ(text, nullptr);
  EXPECT_TRUE(qx::dao::ErrorText(HRESULT_FROM_WIN32(2), &text, 1033, modules));  // facility 8: its low bits
  // The caller owns the returned BSTR; attach takes it over and frees it.
  qx::Bstr owned = qx::Bstr::attach(text);
  EXPECT_FALSE(owned.view().empty());
}

TEST(ErrorText, ModulesInListOrderInTheLocaleThenNeutralBeforeTheSystem) {
  const std::u16string file =
      qx::toUtf16((qx::test::buildDir() / "tests" / "components" / "qxdao_messages.qxres").string());
  // The missing module stands first, so the texts below also show that the search goes on past it.
  MessageModules modules{{u"QX_NoSuchModule.dll", file}};
  auto text = [&](HRESULT hr, LCID locale) {
    BSTR b = nullptr;
    bool found = qx::dao::ErrorText(hr, &b, locale, modules);
    qx::Bstr owned = qx::Bstr::attach(b);
    return found ? std::u16string(owned.view()) : std::u16string(u"<none>");
  };
  EXPECT_EQ(text(static_cast<HRESULT>(0x80040101), 1049), u"Ошибка модуля ");  // line breaks ignored
  // Asked for in 1049, but answered by the module's neutral entry.
  EXPECT_EQ(text(static_cast<HRESULT>(0x80040102), 1049), u"Neutral text of the module");
  // The system has a text for this code too; the module's must come first.
  EXPECT_EQ(text(E_INVALIDARG, 1033), u"The module's own text for a bad argument");
  EXPECT_NE(text(E_INVALIDARG, 1049), u"<none>");  // not in the module in 1049: the system's
  // The module has this code in 1049, yet a text in another language is no fallback, and the
  // system has none either.
  EXPECT_EQ(text(static_cast<HRESULT>(0x80040101), 1033), u"<none>");
}
