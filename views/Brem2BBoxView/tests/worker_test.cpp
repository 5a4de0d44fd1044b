// The worker frame on real threads: requests, cancels and stops, waited for on conditions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "bboxworker.h"
#include "qx/qt_app.h"

namespace {

using namespace std::chrono_literals;
using bbox::CBBoxWorker;
using bbox::CWorkerThread;

// A worker whose step records its request and then waits until released or cancelled; with
// callGui set, the step instead hands a call to the GUI thread and waits until it ran.
class TestWorker : public CBBoxWorker {
 public:
  ~TestWorker() override { Stop(); }

  HRESULT Queue(int value) {
    HRESULT hr = QueueRequest([&] { request_ = value; });
    cv_.notify_all();
    return hr;
  }
  // Queues two requests while the running step cannot look at its flags.
  void QueueTwo(int first, int second) {
    {
      std::lock_guard lock(m_);
      QueueRequest([&] { request_ = first; });
      QueueRequest([&] { request_ = second; });
    }
    cv_.notify_all();
  }
  void CancelNow() {
    Cancel();
    cv_.notify_all();
  }
  void Release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  // Waits until n steps took a request.
  bool WaitTaken(size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return taken_.size() >= n; });
  }
  bool WaitEnded(size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return ended_.size() >= n; });
  }
  std::vector<int> Taken() {
    std::lock_guard lock(m_);
    return taken_;
  }
  std::vector<HRESULT> Ended() {
    std::lock_guard lock(m_);
    return ended_;
  }
  bool callGui = false;
  bool guiCallRan = false;

 protected:
  HRESULT Step() override {
    int value = 0;
    if (!TakeRequest([&] { value = request_; })) return 1;
    {
      std::lock_guard lock(m_);
      taken_.push_back(value);
    }
    cv_.notify_all();
    HRESULT result = S_OK;
    if (callGui) {
      std::unique_lock lock(m_);
      QMetaObject::invokeMethod(QCoreApplication::instance(), [this] {
        std::lock_guard l(m_);
        guiCallRan = true;
        cv_.notify_all();
      }, Qt::QueuedConnection);
      cv_.wait_for(lock, 10s, [&] { return guiCallRan; });
    } else {
      std::unique_lock lock(m_);
      cv_.wait_for(lock, 10s, [&] { return released_ || IsCancelled(); });
      if (!released_) result = BBOX_S_STOPPED;
    }
    {
      std::lock_guard lock(m_);
      ended_.push_back(result);
      released_ = false;
    }
    cv_.notify_all();
    return result;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int request_ = 0;
  bool released_ = false;
  std::vector<int> taken_;
  std::vector<HRESULT> ended_;
};

TEST(BBoxWorkerFrame, ConversionsAndStartRules) {
  EXPECT_EQ(bbox::HrFromWin32(0), S_OK);
  EXPECT_EQ(bbox::HrFromWin32(3), static_cast<HRESULT>(0x80070003));
  EXPECT_EQ(bbox::HrFromWin32(0x12345), static_cast<HRESULT>(0x80072345));

  CWorkerThread holder;
  EXPECT_EQ(holder.Start(), E_POINTER);

  TestWorker w;
  EXPECT_EQ(w.LastResult(), 1);
  ASSERT_EQ(w.Start(), S_OK);
  EXPECT_TRUE(w.IsStarted());
  w.Start();  // never a second thread
  ASSERT_EQ(w.Queue(1), S_OK);
  ASSERT_TRUE(w.WaitTaken(1));
  EXPECT_EQ(w.LastResult(), 1);  // until the first step ends
  w.Release();
  ASSERT_TRUE(w.WaitEnded(1));
  w.Stop();
  EXPECT_FALSE(w.IsStarted());
  EXPECT_EQ(w.LastResult(), 0);
  EXPECT_EQ(w.Taken(), std::vector<int>{1});
}

TEST(BBoxWorkerFrame, CancelWhenIdleThenRequestRunsNormally) {
  TestWorker w;
  ASSERT_EQ(w.Start(), S_OK);
  w.CancelNow();
  ASSERT_EQ(w.Queue(5), S_OK);
  ASSERT_TRUE(w.WaitTaken(1));
  w.Release();
  ASSERT_TRUE(w.WaitEnded(1));
  EXPECT_EQ(w.Ended(), std::vector<HRESULT>{S_OK});
}

TEST(BBoxWorkerFrame, TwoRequestsQueuedAtOnceRunTheSecondOnce) {
  TestWorker w;
  ASSERT_EQ(w.Start(), S_OK);
  ASSERT_EQ(w.Queue(1), S_OK);
  ASSERT_TRUE(w.WaitTaken(1));
  // The running step sees the cancel; the event signalled twice runs one step with the last data.
  w.QueueTwo(2, 3);
  ASSERT_TRUE(w.WaitTaken(2));
  w.Release();
  ASSERT_TRUE(w.WaitEnded(2));
  w.CancelNow();
  w.Stop();
  EXPECT_EQ(w.Taken(), (std::vector<int>{1, 3}));
  EXPECT_EQ(w.Ended(), (std::vector<HRESULT>{BBOX_S_STOPPED, S_OK}));
}

TEST(BBoxWorkerFrame, StopMidStepEndsAtTheNextCancelTest) {
  TestWorker w;
  ASSERT_EQ(w.Start(), S_OK);
  ASSERT_EQ(w.Queue(1), S_OK);
  ASSERT_TRUE(w.WaitTaken(1));
  w.CancelNow();
  w.Stop();
  EXPECT_EQ(w.Ended(), std::vector<HRESULT>{BBOX_S_STOPPED});
  EXPECT_EQ(w.LastResult(), 0);
}

TEST(BBoxWorkerFrame, StopFromTheGuiThreadServesACallHandedToIt) {
  TestWorker w;
  w.callGui = true;
  ASSERT_EQ(w.Start(), S_OK);
  ASSERT_EQ(w.Queue(1), S_OK);
  ASSERT_TRUE(w.WaitTaken(1));
  // The step waits for the GUI thread; Stop must run the handed call while it waits.
  w.Stop();
  EXPECT_TRUE(w.guiCallRan);
  EXPECT_EQ(w.Ended(), std::vector<HRESULT>{S_OK});
}

}  // namespace
