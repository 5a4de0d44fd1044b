// qxcontsrv: the command line, the registration, the single running instance and the run.
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "qx/com.h"
#include "qx/commandline.h"
#include "qx/paths.h"
#include "qx/registry.h"
#include "qx/resource.h"
#include "qx/sync.h"
#include "qx/text.h"
#include "qxcont/guids.h"
#include "qxcontsrv/contremote.h"
#include "qxfw/classtable.h"
#include "qxfw/registry.h"
#include "qxfw/unknown.h"
#include "server.h"

namespace qx::contsrv {

namespace {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,  // another server runs; COM cannot start; a registration failed
  kExitUsage = 2,
  kExitStartFailed = 3,  // the class could not be served (socket, port, certificates)
};

void usage(const std::string& unknown) {
  if (!unknown.empty()) std::fprintf(stderr, "qxcontsrv: unknown option '%s'\n", unknown.c_str());
  std::fprintf(stderr,
               "usage: qxcontsrv [-service]        run as a service (systemd)\n"
               "       qxcontsrv /asapp            run as an application (tray icon on a desktop)\n"
               "       qxcontsrv Debug0000         run as an application with trace lines\n"
               "       qxcontsrv /regserver [/asapp]  register as a service or as a local server\n"
               "       qxcontsrv /unregserver      stop a running server and remove the registration\n");
}

std::u16string clsidText() { return qx::guidToString(CLSID_ContainerServer); }

bool setText(HKEY root, const std::u16string& path, const char16_t* value, const std::u16string& text) {
  tovik_win32::TRegKey key(root, path.c_str(), KEY_ALL_ACCESS, true);
  return key.IsOpen() && key.SetString(value, text.c_str());
}

std::string ownProgram() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// The pid in the file when it is a regular file of this user (not a link); 0 otherwise.
pid_t readPidFile() {
  const auto path = PidFilePath();
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st{};
  char buf[32] = {};
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  const long pid = std::strtol(buf, nullptr, 10);
  return pid > 1 ? static_cast<pid_t>(pid) : 0;
}

bool writePidFile() {
  const auto path = PidFilePath();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = std::to_string(getpid()) + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// The process runs this very program (so a pid reused by another program is never signalled).
bool isThisProgram(pid_t pid) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && exe.string() == ownProgram();
}

// Waits for the end of a process that is not our child.
bool waitForExit(pid_t pid, int timeoutMs) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, timeoutMs);
    ::close(fd);
    return r > 0;
  }
  // Without pidfd: the process is asked about until it is gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (kill(pid, 0) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A status line of the service frame: to systemd, and as a trace line when asked for.
void reportToSystemd(const ServiceStatus& s, bool trace) {
  const std::string text = systemdText(s);
  notifySystemd(text);
  if (trace) std::fprintf(stderr, "qxcontsrv: %s", text.c_str());
}

// The signals that stop the server are taken by sigwait on one thread; every thread started
// later inherits the blocked mask.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// The tray icon of the application form: its menu's "State" and "Stop" are greyed, "Exit" ends
// the server. No icon in the resource library, or no tray: no icon.
std::unique_ptr<QSystemTrayIcon> makeTrayIcon() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  const QImage image = TrayIconImage();
  if (image.isNull()) return nullptr;
  auto icon = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(image)));
  icon->setToolTip(QString::fromStdU16String(kServerTitle));
  auto* menu = new QMenu();
  menu->addAction("State")->setEnabled(false);
  menu->addAction("Stop")->setEnabled(false);
  menu->addSeparator();
  QAction* exit = menu->addAction("Exit");
  menu->setDefaultAction(exit);
  QObject::connect(exit, &QAction::triggered, qApp, &QCoreApplication::quit);
  QObject::connect(icon.get(), &QObject::destroyed, menu, &QObject::deleteLater);
  icon->setContextMenu(menu);
  icon->show();
  return icon;
}

int run(const CommandLine& cl, int argc, char** argv) {
  // The container manager writes trace lines to standard output: shown only with Debug0000.
  if (!cl.trace) {
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) {
      dup2(devnull, 1);
      ::close(devnull);
    }
  }
  const sigset_t stopSet = stopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);

  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(hr)) {
    std::fprintf(stderr, "qxcontsrv: cannot start COM: %s\n", qx::toUtf8(TResLoader().SystemMessageText(hr).view()).c_str());
    return kExitFailed;
  }
  struct ComEnd {
    ~ComEnd() { CoUninitialize(); }
  } comEnd;

  // The mutex, the pid file and the sockets live in the run folder, which must be this account's.
  if (qx::runDir().empty()) {
    std::fprintf(stderr,
                 "qxcontsrv: the run folder %s cannot be made or is not this account's own (another account "
                 "owns it, or its group or others may enter it); this one exits\n",
                 (qx::dataDir() / "run").c_str());
    return kExitFailed;
  }
  qx::NamedMutex mutex(kServerTitle);
  if (!mutex.valid() || mutex.alreadyExisted()) {
    const pid_t other = readPidFile();
    std::fprintf(stderr, "qxcontsrv: another QX SERVER is running%s; this one exits\n",
                 other ? (" (pid " + std::to_string(other) + ")").c_str() : "");
    return kExitFailed;
  }
  if (!writePidFile()) {
    std::fprintf(stderr, "qxcontsrv: cannot write the pid file %s\n", PidFilePath().c_str());
    return kExitFailed;
  }
  struct PidFileEnd {
    ~PidFileEnd() {
      std::error_code ec;
      std::filesystem::remove(PidFilePath(), ec);
    }
  } pidFileEnd;

  std::unique_ptr<QApplication> app;
  std::unique_ptr<QSystemTrayIcon> tray;
  if (cl.application) {
    // Without a desktop the application form runs without windows.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }

  const bool trace = cl.trace;
  ContainerServer server([trace](const ServiceStatus& s) { reportToSystemd(s, trace); });
  if (!server.start()) {
    const ServiceStatus s = server.status();
    const uint32_t code = s.exitCode == kServiceSpecificError ? s.specificExitCode : s.exitCode;
    std::fprintf(stderr, "qxcontsrv: %s (0x%08X)\n", server.failure().c_str(), code);
    return kExitStartFailed;
  }

  if (app) {
    tray = makeTrayIcon();
    // A stop signal ends the event loop from the thread that waits for it.
    std::thread waiter([&stopSet] {
      int sig = 0;
      sigwait(&stopSet, &sig);
      QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
    });
    app->exec();
    tray.reset();
    // The loop may also have ended through the tray's Exit: the waiter is woken to end too.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
  } else {
    int sig = 0;
    sigwait(&stopSet, &sig);
  }
  server.stop();
  return kExitOk;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (const std::string& a : args) {
    if (a == "/regserver") cl.command = Command::Register;
    else if (a == "/unregserver") cl.command = Command::Unregister;
    else if (a == "-service") continue;
    else if (a == "/asapp" || a == "\\asapp" || a == "WIN95") cl.application = true;
    else if (a == "Debug0000") cl.application = cl.trace = true;
    else {
      cl.command = Command::Usage;
      cl.unknown = a;
      return cl;
    }
  }
  return cl;
}

QImage TrayIconImage() {
  TResLoader resources;
  const auto bytes = qx::loadResourceImage(resources.Module(), u"ICON_CONTSRV");
  QImage image;
  if (bytes.empty() || !image.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) return {};
  return image.size() == QSize(16, 16) ? image : image.scaled(16, 16);
}

std::filesystem::path PidFilePath() {
  const std::filesystem::path run = qx::runDir();
  return run.empty() ? std::filesystem::path() : run / "qxcontsrv.pid";  // never a file of the working folder
}

int RegisterServer(const std::string& program, bool application) {
  if (program.empty()) return kExitFailed;
  if (application) {
    // LocalServer32: the program (quoted, as its path may hold blanks and quotes) and "\asapp".
    static const tagFactoryData entry = {&CLSID_ContainerServer, nullptr, kServerTitle, nullptr, u"Both", {1, 0},
                                         nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0};
    const std::string quoted = qx::quoteCommandWord(program);
    return SUCCEEDED(RegisterCoClass(quoted.c_str(), &entry)) ? kExitOk : kExitFailed;
  }
  const std::u16string id = clsidText();
  bool ok = setText(HKEY_CLASSES_ROOT, u"CLSID\\" + id, nullptr, kServerTitle) &&
            setText(HKEY_CLASSES_ROOT, u"CLSID\\" + id, u"AppID", id) &&
            setText(HKEY_CLASSES_ROOT, u"AppID\\" + id, nullptr, kServerTitle) &&
            setText(HKEY_CLASSES_ROOT, u"AppID\\" + id, u"LocalService", qx::toUtf16(kServiceName)) &&
            setText(HKEY_CLASSES_ROOT, u"AppID\\" + id, u"ServiceParameters", u"-service") &&
            setText(HKEY_CLASSES_ROOT, u"AppID\\" + qx::toUtf16(std::filesystem::path(program).filename().string()),
                    u"AppID", id);
  if (ok) {
    // A local-server start command of an earlier registration would start a second server.
    tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, (u"CLSID\\" + id).c_str(), KEY_ALL_ACCESS, false);
    if (key.IsOpen()) key.DeleteKey(u"LocalServer32");
  }
  return ok ? kExitOk : kExitFailed;
}

bool StopRunningServer(int timeoutMs) {
  const pid_t pid = readPidFile();
  if (!pid || kill(pid, 0) != 0) return true;  // none runs
  if (!isThisProgram(pid)) return true;        // a stale file naming another program's process
  if (kill(pid, SIGTERM) != 0) return false;
  return waitForExit(pid, timeoutMs);
}

int UnregisterServer() {
  if (!StopRunningServer(10000)) std::fprintf(stderr, "qxcontsrv: the running server did not stop\n");
  const std::string id = qx::toUtf8(clsidText());
  tovik_win32::RecursiveDeleteKey(HKEY_CLASSES_ROOT, ("CLSID\\" + id).c_str());
  tovik_win32::RecursiveDeleteKey(HKEY_CLASSES_ROOT, ("AppID\\" + id).c_str());
  const std::string file = std::filesystem::path(ownProgram()).filename().string();
  tovik_win32::RecursiveDeleteKey(HKEY_CLASSES_ROOT, ("AppID\\" + (file.empty() ? std::string(kServiceName) : file)).c_str());
  return kExitOk;
}

int ServerMain(int argc, char** argv) {
  // The container manager's interfaces are served to other processes through these stubs.
  qx::remote::registerContainerRemoting();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine cl = ParseCommandLine(args);
  switch (cl.command) {
    case Command::Usage:
      usage(cl.unknown);
      return kExitUsage;
    case Command::Register: {
      const int rc = RegisterServer(ownProgram(), cl.application);
      if (rc != kExitOk) std::fprintf(stderr, "qxcontsrv: the registration could not be written\n");
      return rc;
    }
    case Command::Unregister: return UnregisterServer();
    case Command::Run: break;
  }
  return run(cl, argc, argv);
}

}  // namespace qx::contsrv
