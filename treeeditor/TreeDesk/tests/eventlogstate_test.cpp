// The event-log status: sequences of notifications and the field's picture and the state after
// each, and the subscription's end.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "logeventhandler.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/shell.h"
#include "qx/qt_app.h"
#include "qxdatcls/trendfilters.h"
#include "qxfw/registry.h"

namespace {

using treedesk::TLogEventHandler;

// The status field: records the pictures and hints it is given.
class RecordingField final
    : public qx::fakes::UnusedControlCreator<qx::ComObject<RecordingField, IUserStatusBarTextItem>> {
 public:
  // A null pointer is recorded as an empty string, so a picture taken away by null and one taken
  // away by "" look the same to the tests. The calling thread is kept as well, because the test
  // with a second thread checks where the call landed.
  HRESULT SetGlyph(LPCWSTR p) override {
    glyphs.push_back(p ? p : u"");
    glyphThread = std::this_thread::get_id();
    return S_OK;
  }
  HRESULT SetHint(LPCWSTR p) override {
    hint = p ? p : u"";
    return S_OK;
  }
  HRESULT GetGlyph(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT SetWidth(LONG) override { return E_NOTIMPL; }
  HRESULT GetWidth(LONG*) override { return E_NOTIMPL; }
  HRESULT SetParam(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT GetParam(LONG, LONG*) override { return E_NOTIMPL; }
  // "(nothing)" means SetGlyph was never called, which differs from an empty last picture: after
  // ClearState the tests expect "", after an empty first notification "(nothing)".
  std::u16string shown() const { return glyphs.empty() ? u"(nothing)" : glyphs.back(); }
  std::vector<std::u16string> glyphs;
  std::u16string hint;
  std::thread::id glyphThread;
};

// A notification's records: only the types differ.
class Records final : public qx::ComObject<Records, IEventLog_EnumEvents> {
 public:
  explicit Records(std::vector<LONG> types) : types_(std::move(types)) {}
  DWORD GetCount() override { return static_cast<DWORD>(types_.size()); }
  uint64_t GetTime(DWORD i) override { return 133'000'000'000'000'000ull + i; }
  // An index past the end gives 0, which carries no type bit, rather than reading outside the
  // vector.
  LONG GetType(DWORD i) override { return i < types_.size() ? types_[i] : 0; }
  LONG GetValue2(DWORD) override { return static_cast<LONG>(0x80004005); }
  LPCWSTR GetSource(DWORD) override { return u"Source"; }
  LONG GetValue3(DWORD) override { return 1; }
  LONG GetValue4(DWORD) override { return 2; }
  LPCWSTR GetText1(DWORD) override { return u"text"; }
  LPCWSTR GetText3(DWORD) override { return nullptr; }
  LONG GetValue5(DWORD) override { return 0; }
  LPCWSTR GetText4(DWORD) override { return u""; }

 private:
  std::vector<LONG> types_;
};

// Stands in for the event source and logs the cookies given back through Unadvise. As it does not
// implement IEventLog_EnumEvents, it also serves as the data of a wrong kind.
class Source final : public qx::ComObject<Source, IEventSource> {
 public:
  HRESULT Advise(IEventHandler*, DWORD*, DWORD, IUnknown*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD cookie) override {
    unadvised.push_back(cookie);
    return S_OK;
  }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return E_NOTIMPL; }
  std::vector<DWORD> unadvised;
};

const std::u16string kInfo = treedesk::kEventLogPictureInfo;
const std::u16string kWarn = treedesk::kEventLogPictureWarning;
const std::u16string kErr = treedesk::kEventLogPictureError;
const std::u16string kNothing = u"(nothing)";

class EventLogState : public ::testing::Test {
 protected:
  // Besides the framework's own call, SequencesOfNotifications calls this again for each sequence.
  // Both members must therefore be replaced here, so that a new handler starts at state 0 with an
  // untouched field.
  void SetUp() override {
    field_ = qx::makeObject<RecordingField>();
    handler_ = qx::ComPtr<TLogEventHandler>::attach(new TLogEventHandler(field_.get()));
  }
  // Sends one notification holding one record per type, through the interface the log uses. The
  // local reference to the records ends on return, so work the handler puts off to another thread
  // cannot count on them unless it holds its own reference.
  HRESULT notify(std::vector<LONG> types) {
    auto records = qx::makeObject<Records>(std::move(types));
    IEventHandler* sink = handler_.get();
    return sink->EvDataChanged(nullptr, 0, records.get());
  }
  qx::ComPtr<RecordingField> field_;
  qx::ComPtr<TLogEventHandler> handler_;
};

// The expected states behave as a maximum over the type bits, not as an OR: 0x100 followed by
// 0x200 gives 0x200, not 0x300. A lower value arriving later changes neither state nor picture.
TEST_F(EventLogState, SequencesOfNotifications) {
  struct Step {
    std::vector<LONG> types;  // one notification; empty: no records
    std::u16string picture;
    DWORD state;
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  // A record's type bits stay together in the state: 0x500 is kept as 0x500, shows the error
  // picture and is then raised by 0x600. Bits outside the type are masked off, so 0x10203 counts
  // as 0x200.
  const Sequence sequences[] = {
      {"information, warning, information", {{{0x100}, kInfo, 0x100}, {{0x200}, kWarn, 0x200}, {{0x100}, kWarn, 0x200}}},
      {"a warning after an error changes nothing", {{{0x400}, kErr, 0x400}, {{0x200}, kErr, 0x400}}},
      {"one batch of error then information", {{{0x400, 0x100}, kErr, 0x400}}},
      {"every record of a batch counts, not only the last",
       {{{0x100, 0x200, 0x100}, kWarn, 0x200}, {{0x800, 0x100}, kErr, 0x800}}},
      {"the most severe kind of one record", {{{0x500}, kErr, 0x500}, {{0x600}, kErr, 0x600}}},
      {"the second error kind", {{{0x800}, kErr, 0x800}, {{0x400}, kErr, 0x800}}},
      {"an empty notification changes nothing", {{{}, kNothing, 0}, {{0x200}, kWarn, 0x200}, {{}, kWarn, 0x200}}},
      {"only the type bits count", {{{0x10000 | 0x200 | 0x3}, kWarn, 0x200}}},
  };
  for (const Sequence& seq : sequences) {
    SCOPED_TRACE(seq.name);
    SetUp();
    int n = 0;
    for (const Step& s : seq.steps) {
      SCOPED_TRACE(++n);
      EXPECT_EQ(notify(s.types), S_OK);
      EXPECT_EQ(field_->shown(), s.picture);
      EXPECT_EQ(handler_->State(), s.state);
    }
  }
}

TEST_F(EventLogState, StoredStateClearingAndTheHint) {
  handler_->ShowState(0x400);  // restored at the opening of a container
  EXPECT_EQ(field_->shown(), kErr);
  EXPECT_EQ(field_->hint, TResLoader().w(treedesk::kEventLogHintId).view());
  // Without this check a missing string resource would pass the comparison above, with both sides
  // empty.
  EXPECT_FALSE(field_->hint.empty());
  ASSERT_EQ(notify({0x200}), S_OK);
  EXPECT_EQ(field_->shown(), kErr);
  // The number of calls is checked because a repeated SetGlyph with the same picture would not
  // show in shown().
  EXPECT_EQ(field_->glyphs.size(), 1u) << "a state that is not raised leaves the field alone";

  handler_->ClearState();
  EXPECT_EQ(handler_->State(), 0u);
  EXPECT_EQ(field_->shown(), u"");
  // Information ranks below the earlier 0x400, so it can show here only because clearing took the
  // state back to 0.
  ASSERT_EQ(notify({0x100}), S_OK);
  EXPECT_EQ(field_->shown(), kInfo);
  // Restoring a stored state of 0 does not wipe the picture already shown.
  handler_->ShowState(0);
  EXPECT_EQ(field_->shown(), kInfo);
}

// The log calls on the thread that wrote the record; the field is a status-bar widget.
TEST_F(EventLogState, RecordsWrittenOnAnotherThreadShowOnTheUserInterfaceThread) {
  // The join ends the notification before the checks start. This thread has run no event loop by
  // then, so a picture found at the next line could only have been set on the writer's thread.
  std::thread([&] { EXPECT_EQ(notify({0x200}), S_OK); }).join();
  EXPECT_TRUE(field_->glyphs.empty()) << "not on the writer's thread";
  EXPECT_TRUE(qx::test::pumpUntil([&] { return field_->shown() == kWarn; }));
  EXPECT_EQ(field_->glyphThread, std::this_thread::get_id());
  EXPECT_EQ(handler_->State(), 0x200u);
}

TEST_F(EventLogState, DataOfAnotherKindIsRefused) {
  IEventHandler* sink = handler_.get();
  auto other = qx::makeObject<Source>();
  EXPECT_EQ(sink->EvDataChanged(nullptr, 0, other.get()), E_NOINTERFACE);
  EXPECT_EQ(sink->EvDataChanged(nullptr, 0, nullptr), E_POINTER);
  EXPECT_TRUE(field_->glyphs.empty());
}

TEST_F(EventLogState, UnsubscribingUnadvisesOnlyASuccessfulAdvise) {
  auto source = qx::makeObject<Source>();
  handler_->SetSubscription(source.get(), 17, S_OK);
  EXPECT_TRUE(handler_->IsSubscribed());
  IEventHandler* sink = handler_.get();
  // The end of the source gives the cookie back at once; the Unsubscribe that follows finds no
  // subscription and must not return 17 a second time.
  EXPECT_EQ(sink->EvSourceTerminated(source.get()), S_OK);
  EXPECT_EQ(source->unadvised, std::vector<DWORD>{17});
  EXPECT_FALSE(handler_->IsSubscribed());
  handler_->Unsubscribe();
  EXPECT_EQ(source->unadvised.size(), 1u);

  handler_->SetSubscription(source.get(), 18, E_FAIL);
  handler_->Unsubscribe();
  EXPECT_EQ(source->unadvised.size(), 1u) << "a failed advise is not undone";

  handler_->SetSubscription(source.get(), 19, S_OK);
  handler_.reset();  // destruction unsubscribes
  // Cookie 18 is absent because its advise had failed; 19 was returned by the handler's
  // destructor.
  EXPECT_EQ(source->unadvised, (std::vector<DWORD>{17, 19}));
}

}  // namespace
