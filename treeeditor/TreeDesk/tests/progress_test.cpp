// Progress notifications that name the object being worked on, shown through the shell's shared
// status-bar items.
#include <gtest/gtest.h>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fakes/shell.h"
#include "qx/qt_app.h"
#include "qxdatcls/qxdatcls.h"
#include "statusobjectex.h"

namespace {

using treedesk::TStatusObjectEx;

// Minimal notification payload: it carries an OBJID behind IObjidScalar, the interface through
// which the progress object can learn which object is being worked on.
class Objid final : public qx::ComObject<Objid, IObjidScalar> {
 public:
  explicit Objid(const OBJID& id) : id_(id) {}
  // Hands out a pointer to the member itself, not a copy, so it is valid only while this object
  // lives and must not be freed by the caller.
  OBJID* GetValue() override { return &id_; }
  HRESULT SetValue(const OBJID* p) override {
    // Dereferences without a check, so p must not be null.
    id_ = *p;
    return S_OK;
  }

 private:
  OBJID id_;
};

constexpr GUID kMachineClass = {0x12345678, 0x1234, 0x1234, {1, 1, 1, 1, 1, 1, 1, 1}};

class ObjectProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    visual_ = qx::fakes::FakeCommonVisual::create();
    host_ = qx::fakes::FakeModuleInteraction::create();
    host_->setModule(u"COMMON_VISUAL", static_cast<IUserCommonVisualObjects*>(visual_.get()));
    frame_ = qx::fakes::FakeEditObjectFrame::create();
    frame_->setService(SID_UserModuleInteraction, static_cast<IUserModuleInteraction*>(host_.get()));
    container_ = qx::fakes::FakeContainer::create();
    machine_ = container_->add(container_->root(), u"Pump 7", kMachineClass);
    // attach takes over the reference that new produced, leaving status_ as the owner whose reset
    // ends the object's life.
    status_ = qx::ComPtr<TStatusObjectEx>::attach(new TStatusObjectEx(frame_.get(), nullptr, true));
    status_->SetContainer(container_.get());
    // This text acts as a prefix: with "Pump 7" as the object, the full text becomes "Calculating:
    // Pump 7".
    status_->SetText(u"Calculating: ");
  }
  // Harmless after a test that has already reset status_, since the pointer is then empty.
  void TearDown() override { status_.reset(); }
  // Calls through IEventHandler, the way an event source would; position doubles as the finish
  // signal when it is DWORD -1.
  HRESULT notify(DWORD position, IUnknown* data) {
    IEventHandler* sink = status_.get();
    return sink->EvDataChanged(nullptr, position, data);
  }
  // Lets the user-interface thread serve the refresh thread's redraws until the display shows
  // the text (bounded).
  bool displayShows(const std::u16string& text, LONG position) {
    // Text and position must match in the same poll; one arriving without the other does not
    // count.
    return qx::test::pumpUntil(
        [&] { return visual_->text()->text() == text && visual_->progress()->position() == position; });
  }

  qx::ComPtr<qx::fakes::FakeCommonVisual> visual_;
  qx::ComPtr<qx::fakes::FakeModuleInteraction> host_;
  qx::ComPtr<qx::fakes::FakeEditObjectFrame> frame_;
  qx::ComPtr<qx::fakes::FakeContainer> container_;
  OBJID machine_{};
  qx::ComPtr<TStatusObjectEx> status_;
};

TEST_F(ObjectProgress, PositionWithAnObjectShowsItsName) {
  EXPECT_EQ(visual_->referenceLocks(), 1) << "the shared objects' module stays loaded";
  auto data = qx::makeObject<Objid>(machine_);
  EXPECT_EQ(notify(40, data.get()), S_OK);
  EXPECT_EQ(status_->CurrentText(), u"Calculating: Pump 7");
  EXPECT_EQ(status_->CurrentPosition(), 40);
  EXPECT_TRUE(displayShows(u"Calculating: Pump 7", 40));

  // The end of the operation: empty text, position 0, the thread stopped.
  EXPECT_EQ(notify(static_cast<DWORD>(-1), nullptr), S_OK);
  // Read directly, with no pumping, so the finish must have updated the display before notify
  // returned.
  EXPECT_EQ(visual_->text()->text(), u"");
  EXPECT_EQ(visual_->progress()->position(), 0);
  EXPECT_EQ(notify(static_cast<DWORD>(-1), nullptr), S_OK) << "a second finish changes nothing";
  EXPECT_EQ(visual_->text()->text(), u"");
  // Released here rather than in TearDown so the lock count can be seen falling from 1 to 0.
  status_.reset();
  EXPECT_EQ(visual_->referenceLocks(), 0);
}

TEST_F(ObjectProgress, AnUnreadableNameStillMovesTheBar) {
  auto named = qx::makeObject<Objid>(machine_);
  ASSERT_EQ(notify(10, named.get()), S_OK);
  // The container holds no object with this id, so the name lookup fails while the payload itself
  // is well formed.
  auto unknown = qx::makeObject<Objid>(OBJID{{0x99999999, 0, 0, {0}}, 5});
  EXPECT_EQ(notify(60, unknown.get()), S_OK);
  EXPECT_EQ(status_->CurrentText(), u"Calculating: Pump 7") << "the object text stays as it was";
  EXPECT_EQ(status_->CurrentPosition(), 60);

  status_->SetContainer(nullptr);  // no container: names are not shown
  EXPECT_EQ(notify(70, named.get()), S_OK);
  EXPECT_EQ(status_->CurrentPosition(), 70);
}

TEST_F(ObjectProgress, DataOfAnotherKindChangesNothing) {
  // Null data is a plain position update: the bar moves to 25 and the text stays at the bare
  // prefix.
  ASSERT_EQ(notify(25, nullptr), S_OK);
  auto other = qx::fakes::FakeStatusProgress::create();
  // This object is not an IObjidScalar, so the whole notification is ignored, position 90
  // included, yet it still returns S_OK.
  EXPECT_EQ(notify(90, static_cast<IUserStatusBarProgressItem*>(other.get())), S_OK);
  EXPECT_EQ(status_->CurrentPosition(), 25);
  EXPECT_EQ(status_->CurrentText(), u"Calculating: ");
  EXPECT_TRUE(displayShows(u"Calculating: ", 25));
}

}  // namespace
