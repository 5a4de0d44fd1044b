// The shell program QX under a virtual X server, started with "/NETPATH:" and "/CONTAINER:Demo"
// on a container made here through the container manager, opens its main window (the container
// served in-process), which is pictured, and the EXIT action's shortcut ends it with 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"

namespace {

namespace fs = std::filesystem;

void RegisterEveryLibrary() {
  std::vector<std::string> libs{"-s"};
  for (const auto& entry : fs::directory_iterator(qx::test::buildDir() / "lib" / "qx"))
    if (entry.path().extension() == ".so") libs.push_back(fs::canonical(entry.path()).string());
  // Some libraries there are loaded by others and register nothing: the whole result is not
  // checked, what follows shows what matters.
  qx::test::runRegsvr(libs);
}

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
    qx::ComPtr<IObjectContainer> demo;
    ASSERT_EQ(manager->CreateContainer(u"Demo", demo.put()), S_OK);
    qx::ComPtr<IContainerManager2> manager2;
    ASSERT_EQ(manager->QueryInterface(IID_IContainerManager2, manager2.put_void()), S_OK);
    manager2->CloseContainer(demo.get());
  }
  CoFreeUnusedLibraries();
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
