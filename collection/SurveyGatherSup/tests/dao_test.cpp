// The inspection writer: the hand-over to the processing object, the subscription to its
// progress events, and what IsWritten, GetLastEvent and the last result tell.
#include "fixture.h"

namespace sgsup::test {
namespace {

// Runs the inspection writer through its COM interfaces against a fake container, device and
// processing object. The writer reaches the processor through the container's global entry for
// CLSID_XMLConverter, so SetUp registers the fake there before it configures the writer. Each test
// sets how the fake answers, calls WriteInspection, and then compares what the writer reports with
// the handlers, sets and subscription count that the fake recorded.
class Writer : public Libraries {
 protected:
  void SetUp() override {
    c_ = qx::fakes::FakeContainer::create();
    const OBJID m = c_->add(c_->root(), u"Machine", CLSID_MachineNode);
    device_ = FakeDevice::create(c_.get(), c_->add(m, u"DRK-411", CLSID_MachineNode));
    processor_ = FakeProcessor::create();
    c_->setGlobal(CLSID_XMLConverter, static_cast<IProcessInspectionData*>(processor_.get()));
    dao_ = make<ISurveyGatherDAO>(CLSID_SurveyGatherDAO);
    ASSERT_TRUE(dao_);
    auto init = dao_.query<IAgregateableObjectConfig>();
    ASSERT_TRUE(init);
    // The order counts: SetObject is refused until SetContainer has succeeded, and a refused call
    // does not spoil the later valid one.
    EXPECT_EQ(init->SetObject(device_.get()), E_INVALIDARG);  // no container yet
    ASSERT_EQ(init->SetContainer(c_.get()), S_OK);
    EXPECT_EQ(init->SetObject(nullptr), E_INVALIDARG);
    ASSERT_EQ(init->SetObject(device_.get()), S_OK);
    set_ = make<IUnknown>(CLSID_CInspection2);
  }
  void TearDown() override {
    // The writer goes first, while the container, device and processor it works with are still
    // held by the fixture.
    dao_.reset();
    c_->setGlobal(CLSID_XMLConverter, nullptr);
  }
  LONG written() {
    // Starts at a value that is neither 0 nor 1, so a call that returns S_OK without setting it
    // fails the test.
    LONG w = -1;
    EXPECT_EQ(dao_->IsWritten(&w), S_OK);
    return w;
  }
  LONG lastEvent() {
    LONG e = -7;
    EXPECT_EQ(dao_->GetLastEvent(&e), S_OK);
    return e;
  }
  HRESULT lastResult() {
    // 1 is S_FALSE, which no test expects here, so an output left unset shows up.
    HRESULT r = 1;
    EXPECT_EQ(dao_->GetLastResult(&r, nullptr), S_OK);
    return r;
  }

  qx::ComPtr<qx::fakes::FakeContainer> c_;
  qx::ComPtr<FakeDevice> device_;
  qx::ComPtr<FakeProcessor> processor_;
  qx::ComPtr<ISurveyGatherDAO> dao_;
  qx::ComPtr<IUnknown> set_;
};

TEST_F(Writer, PendingTwiceThenSuccess) {
  // Two hand-overs are refused with E_PENDING, so the loop runs twice and the third call, after
  // it, succeeds.
  processor_->pending = 2;
  EXPECT_EQ(dao_->Reserved(), S_OK);
  EXPECT_EQ(lastResult(), S_OK);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(dao_->WriteInspection(set_.get()), E_PENDING);
    EXPECT_EQ(written(), 0);
    EXPECT_EQ(lastResult(), E_PENDING);
    // Nothing has been fired by the test yet, so the 5 arrives during WriteInspection itself.
    EXPECT_EQ(lastEvent(), 5);
    EXPECT_EQ(processor_->handlers.size(), 1u) << "the subscription stays while the processor is busy";
  }
  // Progress arrives while the subscription stays; events with data are not progress.
  processor_->fire(7);
  EXPECT_EQ(lastEvent(), 7);
  processor_->fire(9, set_.get());
  EXPECT_EQ(lastEvent(), 7);
  EXPECT_EQ(processor_->advised, 2) << "each call ends the earlier subscription and makes its own";

  EXPECT_EQ(dao_->WriteInspection(set_.get()), S_OK);
  EXPECT_EQ(written(), 1);
  EXPECT_EQ(lastResult(), S_OK);
  EXPECT_EQ(lastEvent(), 5);
  EXPECT_TRUE(processor_->handlers.empty());
  // Refused hand-overs count too: two pending ones and the stored one make three.
  EXPECT_EQ(processor_->sets.size(), 3u);
  // Events after the subscription ended are ignored.
  processor_->progress = 11;
  // Neither 11 nor 12 may show up now; the 5 from the last hand-over has to stay.
  processor_->fire(12);
  EXPECT_EQ(lastEvent(), 5);
}

TEST_F(Writer, TheEndEventOrTheSourcesEndEndsTheSubscription) {
  processor_->pending = 5;
  EXPECT_EQ(dao_->WriteInspection(set_.get()), E_PENDING);
  ASSERT_EQ(processor_->handlers.size(), 1u);
  processor_->fire(0xFFFFFFFFu);
  EXPECT_TRUE(processor_->handlers.empty());
  EXPECT_EQ(lastEvent(), 5) << "-1 ends, it is no progress type";

  // Subscribes afresh, so that terminate is tried on a live subscription and not on the one
  // already ended.
  EXPECT_EQ(dao_->WriteInspection(set_.get()), E_PENDING);
  ASSERT_EQ(processor_->handlers.size(), 1u);
  processor_->terminate();
  EXPECT_TRUE(processor_->handlers.empty());
}

TEST_F(Writer, WrittenTellsAboutTheLastCall) {
  EXPECT_EQ(dao_->WriteInspection(set_.get()), S_OK);
  EXPECT_EQ(written(), 1);
  processor_->done = S_FALSE;  // stored, some points left out
  // S_FALSE is passed through to the caller and counts as written, yet GetLastResult gives S_OK
  // for it.
  EXPECT_EQ(dao_->WriteInspection(set_.get()), S_FALSE);
  EXPECT_EQ(written(), 1);
  EXPECT_EQ(lastResult(), S_OK) << "a stored set is no failure";
  processor_->done = S_OK;
  processor_->pending = 1;
  EXPECT_EQ(dao_->WriteInspection(set_.get()), E_PENDING);
  EXPECT_EQ(written(), 0) << "a refused hand-over is not reported as written";
  EXPECT_EQ(lastResult(), E_PENDING);
}

TEST_F(Writer, FailingStepsAreReturned) {
  // A real object of another class, so that the refusal comes from its missing interface and not
  // from the null test.
  auto notASet = make<IUnknown>(CLSID_CInspParam);
  EXPECT_EQ(dao_->WriteInspection(notASet.get()), E_NOINTERFACE);
  EXPECT_EQ(dao_->WriteInspection(nullptr), E_INVALIDARG);
  c_->setGlobal(CLSID_XMLConverter, nullptr);
  EXPECT_TRUE(FAILED(dao_->WriteInspection(set_.get())));
  EXPECT_EQ(written(), 0);
  // None of the three failed calls got as far as subscribing.
  EXPECT_EQ(processor_->advised, 0);
  LONG* none = nullptr;
  EXPECT_EQ(dao_->IsWritten(none), E_POINTER);
  EXPECT_EQ(dao_->GetLastEvent(none), E_POINTER);
}

TEST_F(Writer, ReleasingTheWriterEndsItsSubscription) {
  processor_->pending = 1;
  EXPECT_EQ(dao_->WriteInspection(set_.get()), E_PENDING);
  ASSERT_EQ(processor_->handlers.size(), 1u);
  // Drops the test's reference while a hand-over is pending; TearDown's own reset then finds an
  // empty pointer.
  dao_.reset();
  EXPECT_TRUE(processor_->handlers.empty());
}

}  // namespace
}  // namespace sgsup::test
