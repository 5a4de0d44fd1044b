// The program qxcontsrv: its command line, registration and the run as a service (systemd) or as
// an application with a tray icon.
#pragma once

#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

namespace qx::contsrv {

enum class Command { Run, Register, Unregister, Usage };

struct CommandLine {
  Command command = Command::Run;
  bool application = false;  // an application switch: "/asapp" (also "\asapp"), "Debug0000", "WIN95"
  bool trace = false;        // "Debug0000": trace lines on standard error
  std::string unknown;       // the option that was not understood
};

// Options are whole arguments, compared exactly: "/regserver", "/unregserver", "-service",
// "/asapp" or "\asapp", "Debug0000", "WIN95". Anything else is Usage with `unknown` set.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The registration: the service form (CLSID with its AppID, the AppID naming the service
// "qxcontsrv" and its parameter "-service") or the local-server form (LocalServer32 starting the
// program with "\asapp"). No machine-wide security setting is written: who may connect is the
// remoting layer's business (the local socket's owner, the TLS certificates).
int RegisterServer(const std::string& program, bool application);
// Stops a running server (through its pid file) and removes every key of the registration.
int UnregisterServer();

// The pid file of a running server (runDir()/qxcontsrv.pid).
std::filesystem::path PidFilePath();
// Stops the server named by the pid file: the file must be a regular file of this user and the
// process this program; true when none runs afterwards (within the timeout).
bool StopRunningServer(int timeoutMs);

// The tray icon's picture: "ICON_CONTSRV" of the default resource library, 16 x 16; null when
// the library or the image is missing (then no tray icon is shown).
QImage TrayIconImage();

int ServerMain(int argc, char** argv);

}  // namespace qx::contsrv
