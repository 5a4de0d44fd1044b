#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "qx/qt_app.h"
#include "qx/text.h"
#include "qxplatformui.h"

namespace {

struct Received {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool sent;
  bool onGuiThread;
};

// A form with a window procedure that records what it gets. Messages at WM_APP+1 are answered
// with wParam + lParam; WM_APP+2 re-posts itself (an endless stream); the rest go to the default.
class RecordingForm : public QWidget, public qx::ui::MessageTarget {
 public:
  RecordingForm() : MessageTarget(this) {}

  LRESULT onWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    received.push_back({msg, wParam, lParam, sending, qx::ui::isGuiThread()});
    if (msg == WM_APP + 1) return static_cast<LRESULT>(wParam) + lParam;
    if (msg == WM_APP + 2) {
      PostMessageW(this, WM_APP + 2, 0, 0);
      return 0;
    }
    handled = false;
    return 0;
  }

  std::vector<Received> received;
  bool sending = false;
};

// A widget that reads window messages in its own event() instead.
class PlainReceiver : public QWidget {
 public:
  bool event(QEvent* e) override {
    if (auto* m = qx::ui::WindowMessageEvent::cast(e)) {
      m->setResult(m->isSent() ? 77 : 0);
      last = m->message();
      return true;
    }
    return QWidget::event(e);
  }
  UINT last = 0;
};

}  // namespace

TEST(WindowMessages, RegisteredNamesAreCaseInsensitiveProcessWideAndInRange) {
  const UINT a = RegisterWindowMessageW(u"90DA1F75-E517-4B8D-9A0B-E549C762A2A7_Test");
  EXPECT_GE(a, kFirstRegisteredMessage);
  EXPECT_LE(a, kLastRegisteredMessage);
  EXPECT_EQ(RegisterWindowMessageW(u"90da1f75-e517-4b8d-9a0b-e549c762a2a7_test"), a);
  EXPECT_EQ(RegisterWindowMessageA("90DA1F75-E517-4B8D-9A0B-E549C762A2A7_TEST"), a);
  EXPECT_EQ(RegisterWindowMessageW(u"Сообщение"), RegisterWindowMessageA("СООБЩЕНИЕ"));
  EXPECT_NE(RegisterWindowMessageW(u"other"), a);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
  EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);

  // Threads racing on the same names all get the same numbers.
  constexpr int kThreads = 8, kNames = 50;
  std::vector<std::vector<UINT>> got(kThreads, std::vector<UINT>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNames; ++i) {
        const std::string name = "race-" + std::to_string(i);
        got[t][i] = (t % 2) ? RegisterWindowMessageA(name.c_str()) : RegisterWindowMessageW(qx::toUtf16(name).c_str());
      }
    });
  for (auto& th : threads) th.join();
  std::set<UINT> distinct;
  for (int i = 0; i < kNames; ++i) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t][i], got[0][i]);
    distinct.insert(got[0][i]);
  }
  EXPECT_EQ(distinct.size(), size_t(kNames));
}

TEST(WindowMessages, PostIsQueuedInOrderAndSendIsImmediateWithResult) {
  RecordingForm form;
  ASSERT_TRUE(PostMessageW(&form, WM_USER + 1, 10, -20));
  ASSERT_TRUE(PostMessageA(&form, WM_USER + 2, 11, 21));
  EXPECT_TRUE(form.received.empty());  // posted: nothing happens before the loop runs

  form.sending = true;
  EXPECT_EQ(SendMessageW(&form, WM_APP + 1, 40, 2), 42);
  form.sending = false;
  ASSERT_EQ(form.received.size(), 1u);
  EXPECT_TRUE(form.received[0].sent);

  qx::ui::processEvents(0);
  ASSERT_EQ(form.received.size(), 3u);
  EXPECT_EQ(form.received[1].msg, WM_USER + 1);
  EXPECT_EQ(form.received[1].wParam, 10u);
  EXPECT_EQ(form.received[1].lParam, -20);
  EXPECT_EQ(form.received[2].msg, WM_USER + 2);

  PlainReceiver plain;
  EXPECT_EQ(SendMessageW(&plain, WM_USER + 5, 0, 0), 77);
  EXPECT_EQ(plain.last, WM_USER + 5);
}

TEST(WindowMessages, UnhandledCloseTakesTheDefaultActionAndClosesTheWindow) {
  RecordingForm form;
  form.show();
  ASSERT_TRUE(form.isVisible());
  EXPECT_EQ(SendMessageW(&form, WM_NULL, 0, 0), 0);
  EXPECT_TRUE(form.isVisible());
  ASSERT_TRUE(PostMessageW(&form, WM_CLOSE, 0, 0));
  qx::ui::processEvents(0);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.received.back().msg, WM_CLOSE);
}

TEST(WindowMessages, WorkerThreadPostsAndSendsAreHandledOnTheGuiThread) {
  RecordingForm form;
  std::atomic<bool> done{false};
  LRESULT sendResult = 0;
  bool postOk = false;
  std::thread worker([&] {
    EXPECT_FALSE(qx::ui::isGuiThread());
    postOk = PostMessageW(&form, WM_USER + 7, 1, 2) == TRUE;
    // The send waits until the GUI thread has handled it, so the post before it came first.
    sendResult = SendMessageW(&form, WM_APP + 1, 1000, 234);
    done = true;
  });
  EXPECT_TRUE(qx::test::pumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(postOk);
  EXPECT_EQ(sendResult, 1234);
  ASSERT_EQ(form.received.size(), 2u);
  EXPECT_EQ(form.received[0].msg, WM_USER + 7);
  EXPECT_EQ(form.received[1].msg, WM_APP + 1u);
  for (const auto& r : form.received) EXPECT_TRUE(r.onGuiThread);
}

TEST(WindowMessages, DestroyedOrUnknownWindowsAreRefusedWithoutBeingTouched) {
  auto* form = new RecordingForm;
  HWND hwnd = form;
  ASSERT_TRUE(IsWindow(hwnd));
  // A message still queued for the window is dropped with it.
  ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 0, 0));
  // The address is kept as a number: the layer is asked about it after the widget is gone.
  const volatile uintptr_t address = reinterpret_cast<uintptr_t>(hwnd);
  delete form;
  qx::ui::processEvents(0);
  hwnd = reinterpret_cast<HWND>(address);

  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(SendMessageW(hwnd, WM_APP + 1, 1, 1), 0);
  EXPECT_FALSE(PostMessageW(nullptr, WM_USER, 0, 0));

  // A widget the layer never saw is unknown to a worker; once registered it is known until it dies.
  auto plain = std::make_unique<PlainReceiver>();
  BOOL beforeRegistration = TRUE, afterRegistration = FALSE, afterDeath = TRUE, deadSend = 1;
  std::thread([&] { beforeRegistration = PostMessageW(plain.get(), WM_USER, 0, 0); }).join();
  qx::ui::registerWindow(plain.get());
  std::thread([&] { afterRegistration = PostMessageW(plain.get(), WM_USER + 3, 0, 0); }).join();
  qx::ui::processEvents(0);
  EXPECT_EQ(plain->last, WM_USER + 3);
  HWND gone = plain.get();
  plain.reset();
  std::thread([&] {
    afterDeath = PostMessageW(gone, WM_USER, 0, 0);
    deadSend = static_cast<BOOL>(SendMessageW(gone, WM_USER, 0, 0));
  }).join();
  EXPECT_FALSE(beforeRegistration);
  EXPECT_TRUE(afterRegistration);
  EXPECT_FALSE(afterDeath);
  EXPECT_EQ(deadSend, 0);
}

TEST(WindowMessages, SendToAWindowDestroyedWhileTheWorkerWaitsReturnsZero) {
  auto* form = new RecordingForm;
  HWND hwnd = form;
  std::atomic<bool> started{false}, done{false};
  LRESULT result = -1;
  // The window dies on the GUI thread before the queued send gets there.
  std::thread worker([&] {
    started = true;
    result = SendMessageW(hwnd, WM_APP + 1, 5, 5);
    done = true;
  });
  while (!started) std::this_thread::yield();
  // Whether the worker's call is queued already or not, the window is gone when it would run.
  delete form;
  EXPECT_TRUE(qx::test::pumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(result, 0);
}

TEST(GuiThread, ProcessEventsIsBoundedWhileEventsKeepArriving) {
  RecordingForm form;
  ASSERT_TRUE(PostMessageW(&form, WM_APP + 2, 0, 0));  // re-posts itself on every delivery
  QElapsedTimer t;
  t.start();
  qx::ui::processEvents(50);
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_GT(form.received.size(), 1u);
  const size_t after = form.received.size();
  qx::ui::processEvents(0);  // one pass handles what is queued now, not the stream
  EXPECT_LE(form.received.size(), after + 2);
}

TEST(GuiThread, PostToGuiRunsWorkerResultsOnTheGuiThread) {
  std::atomic<int> ranOnGui{0};
  int value = 0;
  std::thread worker([&] {
    const int computed = 6 * 7;
    EXPECT_TRUE(qx::ui::postToGui([&] {
      value = computed;
      ranOnGui = qx::ui::isGuiThread() ? 1 : 2;
    }));
  });
  worker.join();
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(qx::test::pumpUntil([&] { return ranOnGui.load() != 0; }));
  EXPECT_EQ(ranOnGui.load(), 1);
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(qx::ui::postToGui({}));
}

TEST(GuiThread, TextConversionsKeepEveryCodeUnit) {
  const std::u16string s = u"Точка \U0001F600 a";
  const std::u16string withNul(u"x\0y", 3);
  EXPECT_EQ(qx::toQString(s), QString::fromUtf8("Точка \xF0\x9F\x98\x80 a"));
  EXPECT_EQ(qx::fromQString(qx::toQString(withNul)), withNul);
  EXPECT_EQ(qx::fromQString(QString()), u"");
  EXPECT_TRUE(qx::toQString(static_cast<const char16_t*>(nullptr)).isEmpty());
}
