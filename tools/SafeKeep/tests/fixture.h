// What the SafeKeep tests share: the installation of the test's home (every component library
// registered, English texts, the settings subkey), the boxes the program shows, and a container
// manager of this test's own that a computer named "fake" answers with.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/testdb.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfw/registry.h"
#include "logoncheck.h"
#include "qxcontlogon/contlogon.h"
#include "safekeep.h"
#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace safekeep::test {

namespace fs = std::filesystem;

// Registers the component libraries of the build in the test's home (all of them, or only those
// the worker needs besides the container manager), English texts, and (when settings) the subkey
// SafeKeep of the product's key.
inline bool InstallHome(bool settings = true, bool all = true) {
  return qx::test::oncePerHome([settings, all] {
    if (all) {
      qx::test::registerInstallation();
    } else if (qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltTools_FileTransfer").string(),
                                    qx::test::componentPath("ZeltValueObjects").string(),
                                    qx::test::componentPath("ZeltCommon_HelperCls").string()}) != 0) {
      return false;
    }
    tovik_win32::TRegKey k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Setup", KEY_ALL_ACCESS, true);
    if (!k.SetDword(u"LangID", 1033)) return false;
    if (settings) {
      tovik_win32::TRegKey s(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\SafeKeep", KEY_ALL_ACCESS, true);
      if (!s.IsOpen()) return false;
    }
    return true;
  });
}

// A new container of this computer as the logon makes it (roots, archive node, units), closed.
inline void MakeContainer(const char16_t* name) {
  qx::shell::logon::SetSystemOfUnitsReader([](DWORD* p) {
    *p = 1;
    return S_OK;
  });
  qx::ComPtr<IContainerManager> manager;
  ASSERT_EQ(qx::shell::logon::CreateRemoteContainerManager(u"", manager.put()), S_OK);
  // A failure shows its box: answered here and reported, never left waiting for a user.
  std::u16string shown;
  auto previous = qx::ui::setMessageBoxAutoAnswer([&shown](const qx::ui::MessageBoxOptions& o) {
    shown += o.text + u"\n";
    return IDOK;
  });
  const HRESULT hr = qx::shell::logon::CreateNewContainer(manager.get(), u"", name);
  qx::ui::setMessageBoxAutoAnswer(std::move(previous));
  ASSERT_EQ(hr, S_OK) << QString::fromStdU16String(shown).toStdString();
}

enum class Backend { Sqlite, Postgres };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& i) {
  return i.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
}

// The database layer of the test's home (this process and the programs it starts) on the
// backend from now on. Without a PostgreSQL test server the test is skipped, or fails when the
// run requires one (QX_REQUIRE_PG=1 or CI=true).
inline void UseBackend(Backend b) {
  std::string why;
  if (qx::test::useDatabaseBackend(b == Backend::Postgres, &why)) return;
  if (b == Backend::Postgres && !qx::test::postgresRequired()) GTEST_SKIP() << why;
  FAIL() << why;
}

// The tests of a fixture that run on each backend; the home is on SQLite again afterwards.
template <class Base>
class OnEachBackend : public Base, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (!this->HasFatalFailure()) UseBackend(this->GetParam());
  }
  void TearDown() override {
    UseBackend(Backend::Sqlite);
    Base::TearDown();
  }
};

// A container name of this process: the databases of every test process share the PostgreSQL
// server.
inline std::u16string OwnName(const std::u16string& name) { return name + qx::toUtf16(std::to_string(getpid())); }

// The list of this computer's containers.
inline std::u16string ListHere() {
  qx::ComPtr<IContainerManager> manager;
  EXPECT_EQ(qx::shell::logon::CreateRemoteContainerManager(u"", manager.put()), S_OK);
  DWORD n = 0;
  WSTRING_tag t{};
  manager->EnumContainers(&n, &t);
  std::u16string s = t.pszText ? t.pszText : u"";
  CoTaskMemFree(t.pszText);
  return s;
}

struct ShownBox {
  std::u16string caption, text, details;
  qx::ui::MessageBoxIcon icon;
};

// The completion data of an operation.
class FakeResult final : public qx::ComObject<FakeResult, IARVGetErrorInfo> {
 public:
  FakeResult(HRESULT result, HRESULT getHr, std::u16string description)
      : result_(result), getHr_(getHr), description_(std::move(description)) {}
  HRESULT GetHR(HRESULT* phr) override {
    if (FAILED(getHr_)) return getHr_;
    *phr = result_;
    return S_OK;
  }
  HRESULT GetGUID(GUID* g) override {
    *g = CLSID_ContainerServer;
    return S_OK;
  }
  HRESULT GetSource(OLECHAR** p) override { return Copy(u"", p); }
  HRESULT GetDescription(OLECHAR** p) override { return Copy(description_, p); }
  HRESULT GetHelpFile(OLECHAR** p) override { return Copy(u"", p); }
  HRESULT GetHelpContext(DWORD* p) override {
    *p = 0;
    return S_OK;
  }

 private:
  static HRESULT Copy(const std::u16string& s, OLECHAR** p) {
    *p = static_cast<OLECHAR*>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
    std::copy(s.begin(), s.end(), *p);
    (*p)[s.size()] = 0;
    return S_OK;
  }
  HRESULT result_, getHr_;
  std::u16string description_;
};

// A container server of the test: lists its names, deletes (failing for the names in `refuse`),
// starts a backup or restore by keeping the sink.
class FakeManager final : public qx::ComObject<FakeManager, IContainerManager, ISafeKeepContainer> {
 public:
  HRESULT CreateContainer(LPCWSTR, IObjectContainer**) override { return E_NOTIMPL; }
  HRESULT DeleteContainer(LPCWSTR name) override {
    deleted.push_back(name);
    return refuse.count(name) ? QX_E_CONTAINER_OPEN : S_OK;
  }
  HRESULT EnumContainers(DWORD* count, WSTRING_tag* names) override {
    std::u16string text;
    for (const auto& n : containers) text += n + u"\r\n";
    *count = static_cast<DWORD>(containers.size());
    names->pszText = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    std::copy(text.begin(), text.end(), names->pszText);
    names->pszText[text.size()] = 0;
    names->nLength = static_cast<DWORD>(text.size());
    return containers.empty() ? S_FALSE : S_OK;
  }
  HRESULT Reserved1() override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT BackupContainer(LPCWSTR name, IUnknown* target, IEventHandler* handler, DWORD* cookie) override {
    started.push_back(std::u16string(u"backup ") + name);
    transfer = target;
    sink = handler;
    *cookie = 7;
    return S_OK;
  }
  HRESULT RestoreContainer(IUnknown* source, LPCWSTR name, IEventHandler* handler, DWORD* cookie) override {
    started.push_back(std::u16string(u"restore ") + name);
    transfer = source;
    sink = handler;
    *cookie = 8;
    return S_OK;
  }
  HRESULT Revoke(DWORD cookie) override {
    revoked.push_back(cookie);
    sink.reset();
    return S_OK;
  }

  std::vector<std::u16string> containers;
  std::set<std::u16string> refuse;
  std::vector<std::u16string> deleted, started;
  std::vector<DWORD> revoked;
  qx::ComPtr<IUnknown> transfer;
  qx::ComPtr<IEventHandler> sink;
};

// Answers "fake" with the manager, "denied" (and this computer when deniedHere) with
// E_ACCESSDENIED, anything else as an unreachable computer.
class FakeActivator final : public qx::RemoteActivator {
 public:
  HRESULT getClassObject(REFCLSID, DWORD, const COSERVERINFO*, REFIID, void**) override {
    return REGDB_E_CLASSNOTREG;
  }
  HRESULT createInstance(REFCLSID clsid, DWORD, const COSERVERINFO* info, DWORD count, MULTI_QI* results) override {
    const std::u16string name = info && info->pwszName ? info->pwszName : u"";
    requests.push_back(name);
    HRESULT hr = HRESULT_FROM_WIN32(1722);  // the RPC server is unavailable
    if (name == u"denied" || (name.empty() && deniedHere)) hr = E_ACCESSDENIED;
    if ((name == u"fake" || (answerEveryName && !name.empty() && name != u"denied")) &&
        clsid == CLSID_ContainerServer) {
      for (DWORD i = 0; i < count; ++i)
        results[i].hr = manager->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
      return S_OK;
    }
    for (DWORD i = 0; i < count; ++i) results[i].hr = hr;
    return hr;
  }
  qx::ComPtr<FakeManager> manager = qx::makeObject<FakeManager>();
  bool deniedHere = false;
  bool answerEveryName = false;  // every named computer but "denied" answers with the manager
  std::vector<std::u16string> requests;
};

// The program's boxes answered: OK, and Yes/No by `answer`.
class BoxRecorder {
 public:
  BoxRecorder() {
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      shown.push_back({o.caption, o.text, o.details, o.icon});
      if (o.buttons == qx::ui::MessageBoxButtons::YesNo) return answer;
      return IDOK;
    });
  }
  ~BoxRecorder() { qx::ui::setMessageBoxAutoAnswer({}); }
  std::vector<ShownBox> shown;
  int answer = IDYES;
};

}  // namespace safekeep::test
