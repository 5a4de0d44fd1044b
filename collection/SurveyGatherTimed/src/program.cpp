// The program's course: the name, the single instance, the language, the notice, the run.
#include <QApplication>
#include <QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "notice.h"
#include "qx/com.h"
#include "qx/sync.h"
#include "surveygathertimed.h"

namespace sgtimed {

bool DisplayAvailable() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

namespace {

// The collection on a single-threaded apartment; every failure ends in the run's records where
// the container was opened, and in the exit code.
int Collect(const std::u16string& name, LANGID language) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fprintf(stderr, "SurveyGatherTimed: COM cannot be initialised\n");
    return kExitNoContainer;
  }
  int code = kExitNotCollected;
  try {
    CScheduledRun run(language);
    code = run.ExitCode(run.Collect(name));
  } catch (...) {
    std::fprintf(stderr, "SurveyGatherTimed: the collection ended with an exception\n");
  }
  CoUninitialize();
  return code;
}

}  // namespace

int RunProgram(int argc, char** argv, const std::vector<std::u16string>& args) {
  const std::u16string name = ContainerName(args);
  if (name.empty()) return kExitRefused;
  // An abandoned mutex (a run that died) counts as taken by this run.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutexName);
  if (!mutex) return kExitRefused;
  const DWORD wait = WaitForSingleObject(mutex, 0);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED_0) {
    CloseHandle(mutex);
    return kExitRefused;
  }
  const LANGID language = ProgramLanguage();
  int code = kExitCollected;
  if (!DisplayAvailable()) {
    // No display session: the run is silent.
    code = Collect(name, language);
  } else {
    // The widgets live on the main thread, so the collection runs on a thread of its own; the
    // notice closed early (OK or Esc) leaves the collection going.
    // A display that cannot be reached must not end the run: the platform falls back to
    // offscreen (the notice is then not seen) unless the environment chose one.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", wayland && *wayland ? "wayland;xcb;offscreen" : "xcb;offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TNotice notice(language);
    notice.open();
    std::thread worker([&name, language, &app, &code] {
      code = Collect(name, language);
      QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    notice.close();
    worker.join();
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return code;
}

}  // namespace sgtimed
