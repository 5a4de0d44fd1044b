#include "entry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "mainform.h"
#include "qx/com.h"
#include "qx/paths.h"
#include "qx/sync.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/window.h"
#include "qxfw/registry.h"
#include "shellids.h"

namespace qx::shell {

namespace {

// The single-instance lock of the shell.
constexpr const char* kInstanceName = "{42D42095-9D6D-49D7-B3D0-A8A437E2F31B}";

// "text ' name '" as the early boxes build it from their format.
std::string earlyText(const char* lead, const std::string& name) { return std::string(lead) + "\n\n' " + name + " '"; }

// Without any display the boxes go to the error stream, with their details, and take the
// answer that Escape would give.
void answerBoxesOnStderr() {
  qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions& o) {
    std::fprintf(stderr, "%s: %s\n", qx::toUtf8(o.caption).c_str(), qx::toUtf8(o.text).c_str());
    if (!o.details.empty()) std::fprintf(stderr, "  %s\n", qx::toUtf8(o.details).c_str());
    std::fflush(stderr);
    const int esc = qx::ui::messageBoxEscapeResult(o);
    const std::vector<int> ids = qx::ui::messageBoxButtonIds(o);
    return esc ? esc : (ids.empty() ? 0 : ids.front());
  });
}

bool hasDisplay() {
  for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* s = std::getenv(v);
    if (s && *s) return true;
  }
  return false;
}

void showUnexpected(const char* className, const std::u16string& message) {
  ShowExceptionBox(ownLoader(), className, message);
}

}  // namespace

TShellApplication::TShellApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TShellApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    showUnexpected(exceptionClassName(e), exceptionMessage(e));
  } catch (...) {
    showUnexpected("Exception", {});
  }
  terminateProcess(kExitAlreadyRunning);
}

int QxMain(int argc, char** argv) {
  // Boxes need the application object, so it comes first; with no display at all the shell
  // runs on the offscreen platform and its boxes are written to the error stream.
  if (!hasDisplay()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TShellApplication app(argc, argv);
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) answerBoxesOnStderr();

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the result does not matter
  qx::fw::InitResourceDllSettings();

  // The default resource library.
  if (TResLoader().w(IDS_DEFAULT_PROBE).empty()) {
    const std::string text = earlyText("Cannot load default resource DLL!", qx::fw::DefaultResourceDllName());
    MessageBoxA(nullptr, text.c_str(), kEarlyCaption, MB_ICONERROR);
    return kExitDefaultResource;
  }

  // The own resource library: the program's name in the installation's resource folder.
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) program = std::filesystem::absolute(argv[0], ec);
  const std::string stem = program.stem().string();
  const std::filesystem::path resources = qx::resourceDir();
  const std::string ownPath = resources.empty() ? std::string() : (resources / (stem + ".qxres")).string();
  setOwnResourcePath(ownPath);
  if (ownString(IDS_MAIN_CAPTION).empty()) {
    const std::string text = earlyText("Cannot load resource DLL!", ownPath);
    MessageBoxA(nullptr, text.c_str(), kEarlyCaption, MB_ICONERROR);
    return kExitOwnResource;
  }

  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);

  // One shell per user: a later start hands its parameters to the first one, which comes
  // forward, and ends with -1 whether or not a window was found.
  QPointer<TMainUserForm> form;
  SingleInstance instance(kInstanceName);
  if (!instance.start(params, [&form](const std::vector<std::string>&) {
        qx::ui::postToGui([&form] {
          if (form) form->BringForward();
        });
      })) {
    const DWORD err = instance.error();
    if (err == 0 || err == ERROR_BROKEN_PIPE) return kExitAlreadyRunning;
    // The lock itself could not be made: the shell runs without it.
  }

  try {
    setAppTitle(u"QX.exe");
    ShellSettings settings;
    settings.programDir = program.parent_path().string() + "/";
    settings.params = params;
    settings.ownResourcePath = ownPath;
    const std::filesystem::path install = qx::installDir();
    if (!install.empty())
      settings.aboutLibraryPath = (install / "lib" / "qx" / (std::string(qx::kAboutLibraryName) + ".so")).string();

    form = new TMainUserForm(std::move(settings));
    form->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(form.data(), &QObject::destroyed, &app, &QCoreApplication::quit);
    form->FormCreate();
    form->showMaximized();
    QApplication::exec();
  } catch (const EAbort& e) {
    const std::string text = qx::toUtf8(e.message()) + " (EAbort)";
    MessageBoxA(nullptr, text.c_str(), kEarlyCaption, MB_ICONERROR);
    // Modules may still be listed and hold the form: the process ends here, as after a fatal
    // error, without a module shutdown.
    terminateProcess(kExitAbort);
  } catch (const std::exception& e) {
    showUnexpected(exceptionClassName(e), {});
    terminateProcess(kExitException);
  } catch (...) {
    showUnexpected("Exception", {});
    terminateProcess(kExitException);
  }
  delete form.data();
  return kExitNormal;
}

}  // namespace qx::shell
