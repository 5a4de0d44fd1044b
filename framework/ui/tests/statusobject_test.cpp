// The status-bar progress object: the shared items it takes, progress events, the source
// connection and the end of the display.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/shell.h"
#include "qx/qt_app.h"
#include "qxfwui/statusobject.h"

namespace {

// A source with room for one handler, which the tests call directly through sink to play its
// events.
class ProgressSource final : public qx::ComObject<ProgressSource, IEventSource> {
 public:
  HRESULT Advise(IEventHandler* handler, DWORD* cookie, DWORD, IUnknown*) override {
    // Stored without a reference, so the pointer is good only while the status object lives or
    // until Unadvise clears it.
    sink = handler;
    *cookie = 7;
    return S_OK;
  }
  HRESULT Unadvise(DWORD cookie) override {
    // Keeps the cookie so that a test can compare it with the 7 handed out by Advise; zero means
    // no call came.
    unadvised = cookie;
    sink = nullptr;
    return S_OK;
  }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return E_NOTIMPL; }
  IEventHandler* sink = nullptr;
  DWORD unadvised = 0;
};

class StatusObject : public ::testing::Test {
 protected:
  // Builds the path by which the status object finds the display: the frame's service gives the
  // shell, and the shell's COMMON_VISUAL module gives the shared text and progress items.
  void SetUp() override {
    visual_ = qx::fakes::FakeCommonVisual::create();
    host_ = qx::fakes::FakeModuleInteraction::create();
    host_->setModule(u"COMMON_VISUAL", static_cast<IUserCommonVisualObjects*>(visual_.get()));
    frame_ = qx::fakes::FakeEditObjectFrame::create();
    frame_->setService(SID_UserModuleInteraction, static_cast<IUserModuleInteraction*>(host_.get()));
  }
  qx::ComPtr<qx::fakes::FakeCommonVisual> visual_;
  qx::ComPtr<qx::fakes::FakeModuleInteraction> host_;
  qx::ComPtr<qx::fakes::FakeEditObjectFrame> frame_;
};

TEST_F(StatusObject, ShowsProgressEventsOfItsSourceUntilFinished) {
  auto source = qx::makeObject<ProgressSource>();
  // attach takes over the reference the new object starts with, so reset() later gives up the last
  // one.
  auto status = qx::ComPtr<TStatusObject>::attach(new TStatusObject(frame_.get(), source.get(), true));
  // The constructor alone locks the shared items and sets the range, before Connect is called.
  EXPECT_EQ(visual_->referenceLocks(), 1);
  EXPECT_EQ(visual_->progress()->log(), (std::vector<std::string>{"min 0", "max 100"}));
  ASSERT_EQ(status->Connect(), S_OK);
  ASSERT_NE(source->sink, nullptr);
  status->SetText(u"Saving...");
  EXPECT_EQ(source->sink->EvDataChanged(nullptr, 30, nullptr), S_OK);
  // The display follows only as events are served, hence the wait instead of an immediate check.
  EXPECT_TRUE(qx::test::pumpUntil([&] {
    return visual_->text()->text() == u"Saving..." && visual_->progress()->position() == 30;
  }));
  // Events with data do not change the display.
  EXPECT_EQ(source->sink->EvDataChanged(nullptr, 80, static_cast<IUserCommonVisualObjects*>(visual_.get())), S_OK);
  EXPECT_EQ(status->CurrentPosition(), 30);

  // The end of the source both gives back the cookie and clears the display, here at once because
  // the call comes on the user-interface thread.
  EXPECT_EQ(source->sink->EvSourceTerminated(nullptr), S_OK);
  EXPECT_EQ(source->unadvised, 7u);
  EXPECT_EQ(visual_->text()->text(), u"");
  EXPECT_EQ(visual_->progress()->position(), 0);
  status.reset();
  // The lock lasts until the object is destroyed, not just until the display is finished.
  EXPECT_EQ(visual_->referenceLocks(), 0);
}

TEST_F(StatusObject, WorksWithoutDisplayAndDropsASourceWithoutEvents) {
  // With no frame there is no display to find, and the frame passed as the source offers no
  // events.
  auto status = qx::ComPtr<TStatusObject>::attach(new TStatusObject(nullptr, static_cast<IEditObjectFrame*>(frame_.get()), false));
  EXPECT_EQ(status->Connect(), E_NOINTERFACE) << "the frame is no event source";
  EXPECT_EQ(status->Connect(), S_OK) << "the source was dropped";
  IEventHandler* sink = status.get();
  EXPECT_EQ(sink->EvDataChanged(nullptr, 5, nullptr), S_OK);
  // The position is kept even though nothing shows it.
  EXPECT_EQ(status->CurrentPosition(), 5);
  status.reset();  // destroyed without finishing: the thread stops
  EXPECT_EQ(visual_->referenceLocks(), 0);
}

TEST_F(StatusObject, ASecondFinishChangesNothingOnTheDisplay) {
  auto status = qx::ComPtr<TStatusObject>::attach(new TStatusObject(frame_.get(), nullptr, true));
  status->SetText(u"Saving...");
  // The text must have arrived first, or the empty text after Finish would prove nothing.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return visual_->text()->text() == u"Saving..."; }));
  status->Finish();
  EXPECT_EQ(visual_->text()->text(), u"");
  // Text and progress that come after the end must not reach the items, which by then may show
  // something else.
  status->SetText(u"late");
  IEventHandler* sink = status.get();
  EXPECT_EQ(sink->EvDataChanged(nullptr, 40, nullptr), S_OK);
  status->Finish();
  // Gives an update queued by mistake the chance to run before the checks.
  QCoreApplication::processEvents();
  EXPECT_EQ(visual_->text()->text(), u"");
  EXPECT_EQ(visual_->progress()->position(), 0);
}

TEST_F(StatusObject, FinishOffTheUserInterfaceThreadIsShownThere) {
  auto status = qx::ComPtr<TStatusObject>::attach(new TStatusObject(frame_.get(), nullptr, true));
  status->SetText(u"Saving...");
  IEventHandler* sink = status.get();
  sink->EvDataChanged(nullptr, 70, nullptr);
  ASSERT_TRUE(qx::test::pumpUntil(
      [&] { return visual_->progress()->position() == 70 && visual_->text()->text() == u"Saving..."; }));
  // The user-interface thread waits for the finishing thread without serving events: the
  // refresh thread must not need it to end.
  std::thread other([&] { sink->EvDataChanged(nullptr, static_cast<DWORD>(-1), nullptr); });
  // The position of minus one ends the display. No events are served during the join, so the bar
  // still stands at 70 afterwards and drops to 0 only in the pumping below.
  other.join();
  EXPECT_EQ(visual_->progress()->position(), 70) << "the final update waits for the user-interface thread";
  EXPECT_TRUE(qx::test::pumpUntil([&] { return visual_->progress()->position() == 0; }));
  EXPECT_EQ(visual_->text()->text(), u"");
  // The object's own record of the shown text is cleared along with the item.
  EXPECT_EQ(status->DisplayedText(), u"");
}

}  // namespace
