// A fake container server for the logon: its manager opens the containers it knows and logs
// every call; the class object hands out that one manager.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/text.h"
#include "qxcont/manager.h"
#include "qxfwui/basemodule.h"

namespace qx::shell::logon {

using qx::ComPtr;

// OpenContainer answers this for a name outside known when no result is queued; the tests also
// queue it to bring up the question of message 1131.
inline constexpr HRESULT kNoContainer = static_cast<HRESULT>(0x80040002u);

// The container server's manager: opens the containers it knows, logs every call.
class LogonFakeManager final
    : public qx::ComObject<LogonFakeManager, IContainerManager, IContainerManager2, IContManagerVersionInfo> {
 public:
  std::vector<std::u16string> known{u"Plant", u"Main"};
  // Each OpenContainer call takes one entry from the front, whatever the name, so a test that
  // opens twice must queue twice.
  std::deque<HRESULT> openResults;  // answered before the known list
  HRESULT createResult = S_OK;
  VERSIONINFO_tag version{22, 0, 0};
  std::vector<std::string> log;
  // One object stands behind every name: create and open both hand it out, so an instance or
  // global set on it once is found under each name.
  ComPtr<qx::fakes::FakeContainer> container = qx::fakes::FakeContainer::create(u"New");

  HRESULT CreateContainer(LPCWSTR name, IObjectContainer** pp) override {
    log.push_back("create " + qx::toUtf8(name));
    *pp = nullptr;
    if (FAILED(createResult)) return createResult;
    known.push_back(name);
    return container->QueryInterface(IID_IObjectContainer, reinterpret_cast<void**>(pp));
  }
  HRESULT DeleteContainer(LPCWSTR name) override {
    log.push_back("delete " + qx::toUtf8(name));
    return S_OK;
  }
  HRESULT EnumContainers(DWORD* count, WSTRING_tag* names) override {
    std::u16string text;
    // The line end follows the last name too: the default list gives "Plant\r\nMain\r\n".
    for (const auto& k : known) text += k + u"\r\n";
    *count = static_cast<DWORD>(known.size());
    return MakeWStringTag(text, names);
  }
  HRESULT Reserved1() override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT OpenContainer(LPCWSTR name, IObjectContainer** pp) override {
    log.push_back("open " + qx::toUtf8(name));
    *pp = nullptr;
    HRESULT hr = kNoContainer;
    if (!openResults.empty()) {
      hr = openResults.front();
      openResults.pop_front();
    } else if (std::find(known.begin(), known.end(), std::u16string(name)) != known.end()) {
      hr = S_OK;
    }
    // SUCCEEDED, not a comparison with S_OK: a queued success code such as 0x00040409 must bring
    // the container along with the code.
    if (SUCCEEDED(hr)) container->QueryInterface(IID_IObjectContainer, reinterpret_cast<void**>(pp));
    return hr;
  }
  HRESULT CloseContainer(IObjectContainer*) override {
    log.push_back("close");
    return S_OK;
  }
  // Fixed, and apart from the version field: a test that changes version sees it through
  // GetProtocolVersion alone.
  HRESULT GetVersion(VERSIONINFO_tag* v) override {
    *v = {3, 2, 2};
    return S_OK;
  }
  HRESULT GetProtocolVersion(VERSIONINFO_tag* v) override {
    *v = version;
    return S_OK;
  }
};

class LogonManagerFactory final : public qx::ComObject<LogonManagerFactory, IClassFactory> {
 public:
  explicit LogonManagerFactory(ComPtr<LogonFakeManager> m) : manager(std::move(m)) {}
  // No new object is made: each creation gives an interface of the shared manager, so the test
  // reads the log of the very object the logon used.
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return manager->QueryInterface(riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }
  ComPtr<LogonFakeManager> manager;
};

}  // namespace qx::shell::logon
