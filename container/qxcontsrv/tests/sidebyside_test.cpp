// Workstations on different containers of one server are served side by side: a workstation
// whose call waits for its container (another thread of the server holds it: an import whose
// progress sink is held on purpose) holds up no workstation of another container.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/remote.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/parts.h"
#include "qxclass/classids.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxcontsrv/contremote.h"
#include "qxcontsup/qxcontsup.h"
#include "server.h"

namespace qx::contsrv {
namespace {

using qx::ComPtr;
using namespace std::chrono_literals;

// The progress sink of an import: its first call tells the test, then waits until let go.
class HeldProgress final : public qx::ComObject<HeldProgress, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD, IUnknown*) override {
    std::unique_lock l(m_);
    held_ = true;
    cv_.notify_all();
    cv_.wait(l, [this] { return released_; });
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  bool waitHeld() {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 30s, [this] { return held_; });
  }
  void release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, released_ = false;
};

class ContSrvSideBySide : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qx::test::registerInstallation(); }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    qx::remote::registerContainerRemoting();
  }
  void TearDown() override { CoUninitialize(); }
};

// A workstation: a connection of its own to the server, a container it made and its root.
struct Workstation {
  std::unique_ptr<qx::remote::Connection> connection;
  ComPtr<IContainerManager> manager;
  ComPtr<IObjectContainer> container;
  OBJID root{};
};

TEST_F(ContSrvSideBySide, AWorkstationWaitingForItsContainerHoldsUpNoWorkstationOfAnother) {
  // The server in this process, so that a thread of it can hold a container.
  auto create = [](REFCLSID clsid, REFIID iid, void** ppv) -> HRESULT {
    if (clsid != CLSID_ContainerServer) return REGDB_E_CLASSNOTREG;
    return CreateServedManager(nullptr, iid, ppv);
  };
  std::unique_ptr<qx::remote::LocalServer> server;
  ASSERT_EQ(qx::remote::LocalServer::start({"contsrv-side", create, static_cast<uint32_t>(geteuid())}, &server),
            S_OK);
  Workstation held, free;
  for (auto [w, name] : {std::pair{&held, u"Held"}, std::pair{&free, u"Free"}}) {
    ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath("contsrv-side"), 30000,
                                                   &w->connection),
              S_OK);
    ASSERT_EQ(w->connection->createInstance(CLSID_ContainerServer, IID_IContainerManager, w->manager.put_void()),
              S_OK);
    ASSERT_EQ(w->manager->CreateContainer(name, w->container.put()), S_OK);
    ASSERT_EQ(w->container->GetRootObject(&w->root), S_OK);
  }
  OBJID models{};  // an import needs the transducer models' root
  ASSERT_EQ(held.container->CreateObject(&held.root, u"Models", &CLSID_TransducerModelsRootNode, INVALID_GUID,
                                         &models),
            S_OK);

  // The text of a plant of 40 machines, made here, and "Held" as this process sees it.
  ComPtr<IContainerManager> local;
  ASSERT_EQ(CoCreateInstance(CLSID_ContainerManager, nullptr, CLSCTX_INPROC_SERVER, IID_IContainerManager,
                             local.put_void()),
            S_OK);
  ComPtr<IContainerManager2> local2;
  ASSERT_EQ(local->QueryInterface(IID_IContainerManager2, local2.put_void()), S_OK);
  std::u16string text;
  {
    ComPtr<IObjectContainer> source;
    ASSERT_EQ(local->CreateContainer(u"Source", source.put()), S_OK);
    OBJID root{}, plant{};
    ASSERT_EQ(source->GetRootObject(&root), S_OK);
    ASSERT_EQ(source->CreateObject(&root, u"Plant", &CLSID_PlantNode, INVALID_GUID, &plant), S_OK);
    for (int i = 0; i < 40; ++i) {
      const std::u16string name = u"Machine " + qx::toUtf16(std::to_string(i + 1));
      OBJID id{};
      ASSERT_EQ(source->CreateObject(&plant, name.c_str(), &CLSID_MachineNode, INVALID_GUID, &id), S_OK);
    }
    ComPtr<ITextProperty> tp;
    ASSERT_EQ(source->QueryInterface(IID_ITextProperty, tp.put_void()), S_OK);
    WSTRING_tag t{};
    ASSERT_EQ(tp->GetTextProperty(&t), S_OK);
    ASSERT_TRUE(t.pszText);
    text = t.pszText;
    CoTaskMemFree(t.pszText);
    local2->CloseContainer(source.get());
  }
  ComPtr<IObjectContainer> heldHere;
  ASSERT_EQ(local2->OpenContainer(u"Held", heldHere.put()), S_OK);
  ComPtr<ILocalEventSource> progressSource;
  ASSERT_EQ(heldHere->QueryInterface(IID_ILocalEventSource, progressSource.put_void()), S_OK);
  auto progress = qx::makeObject<HeldProgress>();
  DWORD cookie = 0;
  ASSERT_EQ(progressSource->Advise(progress.get(), &cookie, 0, 0), S_OK);

  // The import holds "Held" while its sink is held; the workstation of "Held" reads meanwhile.
  HRESULT imported = E_FAIL;
  std::thread importer([&] {
    ComPtr<ITextProperty> tp;
    if (SUCCEEDED(heldHere->QueryInterface(IID_ITextProperty, tp.put_void())))
      imported = tp->SetTextProperty(text.c_str());
  });
  if (!progress->waitHeld()) {
    progress->release();
    importer.join();
    FAIL() << "the import reported no progress: " << std::hex << imported;
  }
  std::atomic<bool> heldAnswered{false};
  HRESULT heldRead = E_FAIL;
  std::thread waiting([&] {
    qx::ObjInfoHolder info;
    heldRead = held.container->EnumChildren(&held.root, F_OBJINFO_OBJID | F_OBJINFO_NAME, info.get());
    heldAnswered = true;
  });
  std::this_thread::sleep_for(100ms);  // the call reaches the server and waits for "Held"

  // The workstation of "Free" creates a plant and reads its root's children meanwhile.
  std::atomic<bool> freeAnswered{false};
  HRESULT created = E_FAIL, listed = E_FAIL;
  DWORD count = 0;
  std::thread other([&] {
    OBJID plant{};
    created = free.container->CreateObject(&free.root, u"Plant 1", &CLSID_PlantNode, INVALID_GUID, &plant);
    qx::ObjInfoHolder info;
    listed = free.container->EnumChildren(&free.root, F_OBJINFO_OBJID | F_OBJINFO_NAME, info.get());
    count = info->nCount;
    freeAnswered = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!freeAnswered && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(freeAnswered.load()) << "the workstation of \"Free\" waited for the one of \"Held\"";
  EXPECT_FALSE(heldAnswered.load()) << "the call on \"Held\" waits for the import";
  progress->release();
  importer.join();
  waiting.join();
  other.join();
  EXPECT_EQ(created, S_OK);
  EXPECT_EQ(listed, S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(imported, S_OK);
  EXPECT_EQ(heldRead, S_OK);

  progressSource->Unadvise(cookie);
  progressSource.reset();
  local2->CloseContainer(heldHere.get());
  heldHere.reset();
  local2.reset();
  local.reset();
  held = {};
  free = {};
  server.reset();
  DisconnectServedManagers();
}

}  // namespace
}  // namespace qx::contsrv
