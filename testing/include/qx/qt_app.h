// One QApplication per test process, made before the first test and deleted after the last.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace qx::test {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Qt keeps argc and argv for the application's life; the name is the test binary's own.
    static int argc = 1;
    static std::string name = programName();
    static char* argv[] = {name.data(), nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  static std::string programName() {
    std::error_code ec;
    std::string n = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
    return n.empty() ? "qxtest" : n;
  }

  QApplication* app_ = nullptr;
};

// Registered once for the whole binary, whichever test files are linked in.
inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Runs the GUI thread's events until done() or the bound passes; returns done(). A ticking
// timer wakes the wait so that a condition set by a worker is seen.
inline bool pumpUntil(const std::function<bool()>& done, int maxMilliseconds = 10000) {
  QTimer tick;
  tick.start(2);
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < maxMilliseconds) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return done();
}

// Runs the action on the next modal window once it shows (from that window's own event loop).
inline void whenModal(std::function<void(QWidget*)> action) {
  auto* timer = new QTimer;
  timer->setInterval(2);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      action(w);
    }
  });
  timer->start();
}

}  // namespace qx::test
