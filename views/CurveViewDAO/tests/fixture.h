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

namespace curvetest {

// The node data of the selector tree.
class SelectorInfo final : public qx::ComObject<SelectorInfo, ISelectorObjectInfo> {
 public:
  OBJID objid{};
  CLSID clsid{};
  std::u16string name, icon;
  HRESULT setObjid(const OBJID* p) override {
    objid = *p;
    return S_OK;
  }
  HRESULT getObjid(OBJID* p) override {
    *p = objid;
    return S_OK;
  }
  HRESULT setClassId(REFCLSID c) override {
    clsid = c;
    return S_OK;
  }
  HRESULT getClassId(CLSID* p) override {
    *p = clsid;
    return S_OK;
  }
  HRESULT setName(LPCWSTR s) override {
    name = s ? s : u"";
    return S_OK;
  }
  HRESULT getName(BSTR*) override { return E_NOTIMPL; }
  HRESULT setIconName(LPCWSTR s) override {
    icon = s ? s : u"";
    return S_OK;
  }
  HRESULT getIconName(BSTR*) override { return E_NOTIMPL; }
};

// A node of the selector tree: its data, whether it may be picked, its children in order.
class SelectorNode final : public qx::ComObject<SelectorNode, ISelectorTreeNode> {
 public:
  qx::ComPtr<IUnknown> data;
  BOOL allow = FALSE;
  std::vector<qx::ComPtr<SelectorNode>> children;

  HRESULT getParent(REFIID, void**) override { return E_NOTIMPL; }
  ULONG getChildCount() override { return static_cast<ULONG>(children.size()); }
  HRESULT getChild(ULONG i, REFIID riid, void** ppv) override {
    return i < children.size() ? children[i]->QueryInterface(riid, ppv) : E_INVALIDARG;
  }
  HRESULT createChild(REFIID riid, void** ppv) override {
    children.push_back(qx::makeObject<SelectorNode>());
    return children.back()->QueryInterface(riid, ppv);
  }
  HRESULT removeChild(ULONG) override { return E_NOTIMPL; }
  HRESULT removeAll() override { return E_NOTIMPL; }
  HRESULT getNodeData(REFIID riid, void** ppv) override {
    if (!data) return E_POINTER;
    return data->QueryInterface(riid, ppv);
  }
  HRESULT setNodeData(IUnknown* p) override {
    data = p;
    return S_OK;
  }
  HRESULT getAllowSelect(BOOL* p) override {
    *p = allow;
    return S_OK;
  }
  HRESULT setAllowSelect(BOOL a) override {
    allow = a;
    return S_OK;
  }
  // The node's data object.
  SelectorInfo* info() const;
};

// Registers the value object servers and the tag object server once per process.
void RegisterServers();

// A tree node's data: object, name, icon, selectable flag, and children in order.
struct TreeItem {
  OBJID objid;
  std::u16string name, icon;
  bool selectable;
  std::vector<TreeItem> children;
};
TreeItem ReadTree(const SelectorNode& node);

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
  DWORD treeCookie_ = 0, infoCookie_ = 0;
};

}  // namespace curvetest
