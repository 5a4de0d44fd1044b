// The trend data access objects over a FakeContainer: the value object servers registered, a
// selector tree of this test (the control's tree node and node data) registered at run time, a
// machine model builder and readers of the answers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "curveviewdao.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qxdao/evdata.h"
#include "qxdao/testing/fakestorage.h"
#include "trendfakes.h"

namespace curvetest {

// Registers the value object servers, the tag object server and the trend family server once
// per test home, after the components given (lib/qx names, or paths) in the same qxregsvr run. A test whose suite
// registered them in SetUpTestSuite finds them in its home, a copy of the suite's, and runs
// nothing: a run into a home that has a registry costs about a CPU-second under the sanitizers.
void RegisterServers(const std::vector<std::string>& components = {});

// A tree node's data: object, name, icon, selectable flag, and children in order.
struct TreeItem {
  OBJID objid;
  std::u16string name, icon;
  bool selectable;
  std::vector<TreeItem> children;
};
TreeItem ReadTree(ISelectorTreeNode* node);

// One item of an answer array: the OBJID (of a reference or a tag object), the tag, name, icon.
struct Item {
  OBJID objid{};
  ULONG tag = 0;
  bool tagged = false;
  std::u16string name, icon;
};
std::vector<Item> ReadItems(IUnknown* array);

qx::ComPtr<IQXPL_ValueObjects_OBJID> Reference(const OBJID& id);

class CurveFixture {
 public:
  CurveFixture();
  ~CurveFixture();

  // A container object of the given class that answers OpenObject with its own storage.
  OBJID object(const OBJID& parent, const std::u16string& name, const CLSID& clsid, DWORD key = 0);
  // A source with parameter properties whose description has this visible name (empty: none).
  OBJID source(const OBJID& parent, const std::u16string& name, const CLSID& clsid, DWORD key,
               const std::u16string& visibleName);
  qx::dao::testing::FakeDataStorage* storage(const OBJID& id);

  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<qx::fakes::FakeEventLog> log = qx::fakes::FakeEventLog::create();
  qx::dao::MessageModules modules{std::vector<std::u16string>{}};
  CurveViewServerContext context{1033, 1033, &modules};
  OBJID plants{}, model{};

 private:
  std::vector<qx::ComPtr<qx::dao::testing::FakeDataStorage>> storages_;
  std::vector<qx::ComPtr<IUnknown>> keep_;
};

}  // namespace curvetest
