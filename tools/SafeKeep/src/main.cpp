// SafeKeep: archives, restores and deletes containers through a computer's container server, as a
// wizard or unattended from the command line.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxcontlogon/contlogon.h"
#include "qxfw/registry.h"
#include "safekeep.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) {
    const std::u16string text = u"CoInitializeEx failed!\nHRESULT message:  " + safekeep::SystemText(hr);
    MessageBoxW(nullptr, text.c_str(), u"SafeKeep", MB_OK | MB_ICONERROR);
    return 0;
  }
  qx::fw::InitResourceDllSettings();
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(qx::toUtf16(argv[i]));
  if (safekeep::ShowHelpWhenAsked(args)) return 0;
  // This computer's containers are served by this process unless the settings name the container
  // server program.
  qx::shell::logon::RegisterEmbeddedContainerServer();
  QApplication::setApplicationDisplayName(QStringLiteral("Archive/Restore QX-Container"));
  int status = 0;
  {
    safekeep::TMainForm form;
    // Tests run the program without its pauses (QX_SAFEKEEP_NOPAUSE set).
    const char* noPause = std::getenv("QX_SAFEKEEP_NOPAUSE");
    if (noPause && *noPause) form.worker()->SetPauses(0, 0);
    form.show();
    QTimer::singleShot(0, &form, [&form, args] { form.FormActivate(args); });
    QApplication::exec();
    const HRESULT code = safekeep::InterfaceLevel() != 0 ? safekeep::ExitCodeValue() : 0;
    if (code != 0) std::fprintf(stderr, "0x%08X\n", static_cast<unsigned>(code));
    status = safekeep::ExitStatus(code);
  }
  CoUninitialize();
  return status;
}
