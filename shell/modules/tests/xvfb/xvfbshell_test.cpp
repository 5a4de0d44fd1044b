// The shell program QX under a virtual X server, started with "/NETPATH:" and "/CONTAINER:Demo"
// on a container made here as the logon makes one, opens its main window with the
// delivered configuration (the container served in-process, shown by the tree editor), which is
// pictured, and the EXIT action's shortcut ends it with 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "logoncheck.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxfw/registry.h"
#include "QXClientHelper/QXClientHelper.h"

namespace {

namespace fs = std::filesystem;

void RegisterEveryLibrary() { qx::test::registerInstallation(); }

bool HasTool(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

TEST(XvfbShell, OpensTheContainerShowsTheWindowAndExits) {
  for (const char* tool : {"xvfb-run", "xwininfo", "xwd", "xdotool", "convert"})
    if (!HasTool(tool)) GTEST_SKIP() << tool << " is not installed";
  RegisterEveryLibrary();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    qx::ComPtr<IContainerManager> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_ContainerManager, nullptr, CLSCTX_INPROC_SERVER, IID_IContainerManager,
                               manager.put_void()),
              S_OK);
    // Made as the logon makes a new container: with the roots that the tree editor opens.
    ASSERT_EQ(qx::shell::logon::CreateNewContainer(manager.get(), u"", u"Demo"), S_OK);
  }
  CoFreeUnusedLibraries();
  // The tree editor's start-up settings are stored already: it asks for no device and no units.
  {
    tovik_win32::TRegKey devices(HKEY_LOCAL_MACHINE, (qx::fw::WorkKeyName() + u"\\Devices").c_str(), KEY_ALL_ACCESS,
                                 true);
    ASSERT_TRUE(devices.SetDword(u"DefaultDevice", 10));
    tovik_win32::TRegKey user(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_ALL_ACCESS, true);
    ASSERT_TRUE(user.SetDword(kSystemOfUnitsValue, 1));
  }
  CoUninitialize();

  const fs::path dir = qx::test::makeTempDir("xvfb");
  const char* shots = std::getenv("QX_SCREENSHOT_DIR");
  const fs::path png = (shots && *shots ? fs::path(shots) : dir) / "XvfbShell.png";
  const fs::path script = qx::test::sourceDir() / "shell" / "modules" / "tests" / "xvfb" / "run_shell.sh";
  const std::string command = "env -u QT_QPA_PLATFORM xvfb-run -a -s '-screen 0 1280x800x24' bash '" +
                              script.string() + "' '" + qx::test::programPath("QX").string() + "' 'QX-Standard' '" +
                              png.string() + "' /NETPATH: /CONTAINER:Demo";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(png));
}

}  // namespace
