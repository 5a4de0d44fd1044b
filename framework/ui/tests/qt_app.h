// One QApplication per test process, made before the first test and deleted after the last.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace qx::test {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "qxframeworkui_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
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

}  // namespace qx::test
