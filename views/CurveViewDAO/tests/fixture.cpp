/*
 * Drives the trend data access objects in tests over an in-memory container, and turns their COM
 * answers into plain structs a test can compare. The value object servers must be registered
 * before a fixture creates anything, so the CurveFixture constructor does that first and then
 * builds the Plants and Model nodes. Objects made through object() get a storage of their own,
 * which is handed to the container and kept in storages_, where storage() finds it again; source()
 * adds parameter properties on top. ReadTree and ReadItems are independent of the fixture and work
 * on whatever node or array they are given.
 */
#include "fixture.h"

#include <cstring>
#include <filesystem>

#include "QX_CurveViewDO/QX_CurveViewDO.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/testing.h"
#include "qxclass/qxclass.h"

namespace fs = std::filesystem;

namespace curvetest {
namespace {

// fs::canonical throws when the path does not exist, so a component that was not built stops the
// test here and not later in the registration run.
std::string Canonical(const char* name) { return fs::canonical(qx::test::componentPath(name)).string(); }

}  // namespace

void RegisterServers(const std::vector<std::string>& components) {
  static fs::path doneIn;
  // The run is skipped when the last successful one went into the current home or into the suite's
  // home. An empty doneIn means no run has succeeded yet in this process.
  if (!doneIn.empty() && (doneIn == qx::test::home() || doneIn == qx::test::suiteHome())) return;
  // The components first: the servers were registered after them when each had a run of its own.
  std::vector<std::string> args{"-s"};
  // A name without a slash is looked up as a component; anything with a slash is taken as a path.
  for (const std::string& c : components)
    args.push_back(c.find('/') == std::string::npos ? Canonical(c.c_str()) : fs::canonical(c).string());
  for (const char* c : {"ZeltValueObjects", "ValueObjects", "ZeltDict_DomainObjects", "qxdatcls", "QX_CurveViewDO",
                        "ZeltErrorInfo", "TrendSets", "StoreObjectPickerDO"})
    args.push_back(Canonical(c));
  // A failed assertion returns from this function, so doneIn keeps its old value and the next call
  // tries again.
  ASSERT_EQ(qx::test::runRegsvr(args), 0);
  doneIn = qx::test::home();
}

TreeItem ReadTree(ISelectorTreeNode* node) {
  // Value initialisation matters: a node without data keeps a zero OBJID and empty names, and its
  // children are still read.
  TreeItem item{};
  qx::ComPtr<ISelectorObjectInfo> info;
  if (node->getNodeData(IID_ISelectorObjectInfo, info.put_void()) == S_OK) {
    EXPECT_EQ(info->getObjectId(&item.objid), S_OK);
    LPWSTR text = nullptr;
    if (info->getDisplayName(&text) == S_OK) item.name = text;
    CoTaskMemFree(text);
    // The pointer is cleared after the free, so that a failing getIconName cannot lead to the
    // display name being freed twice. CoTaskMemFree accepts null.
    text = nullptr;
    if (info->getIconName(&text) == S_OK) item.icon = text;
    CoTaskMemFree(text);
  }
  LONG allow = 0;
  EXPECT_EQ(node->getAllowSelect(&allow), S_OK);
  item.selectable = allow != 0;
  ULONG count = 0;
  EXPECT_EQ(node->getCount(&count), S_OK);
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<ISelectorTreeNode> child;
    EXPECT_EQ(node->getAt(i, IID_ISelectorTreeNode, child.put_void()), S_OK);
    // Recursion keeps the children in index order, so tests can compare them by position.
    if (child) item.children.push_back(ReadTree(child.get()));
  }
  return item;
}

std::vector<Item> ReadItems(IUnknown* unknown) {
  std::vector<Item> items;
  qx::ComPtr<IZeltCommon_ObjectRefArray> array;
  // Null, or an object that is no reference array, gives the same empty vector as an array without
  // elements.
  if (!unknown || FAILED(unknown->QueryInterface(IID_IZeltCommon_ObjectRefArray, array.put_void()))) return items;
  for (ULONG i = 0; i < array->GetCount(); ++i) {
    Item item;
    qx::ComPtr<IUnknown> element;
    EXPECT_EQ(array->getAt(i, IID_IUnknown, element.put_void()), S_OK);
    // An element is either the object itself or a named wrapper around it. The wrapper case below
    // replaces target with the inner object, so the OBJID is read the same way for both.
    qx::ComPtr<IUnknown> target = element;
    qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> named;
    if (SUCCEEDED(element->QueryInterface(IID_IQXPL_ValueObjects_ContainerObjectID, named.put_void()))) {
      qx::Bstr name, info;
      named->GetName(name.put());
      named->GetInfo(info.put());
      // A null string has no characters to copy from and becomes an empty name.
      item.name = name.get() ? std::u16string(name.get(), name.length()) : u"";
      item.icon = info.get() ? std::u16string(info.get(), info.length()) : u"";
      target.reset();
      named->GetObject(target.put());
    }
    qx::ComPtr<IQXPL_ValueObjects_OBJID> reference;
    qx::ComPtr<IQXPL_RazAdid_TadObjidDO> tag;
    // A plain reference is tried first and leaves tagged false; a tag object sets it. If neither
    // interface is there, the item is still added, with a zero OBJID, so positions match the
    // array.
    if (target && SUCCEEDED(target->QueryInterface(IID_IQXPL_ValueObjects_OBJID, reference.put_void()))) {
      item.objid = *reference->Get();
    } else if (target && SUCCEEDED(target->QueryInterface(IID_IQXPL_RazAdid_TadObjidDO, tag.put_void()))) {
      tag->GetObjid(&item.objid);
      tag->GetTag(&item.tag);
      item.tagged = true;
    }
    items.push_back(item);
  }
  return items;
}

qx::ComPtr<IQXPL_ValueObjects_OBJID> Reference(const OBJID& id) {
  qx::ComPtr<IQXPL_ValueObjects_OBJID> r;
  EXPECT_EQ(CoCreateInstance(CLSID_QXPL_ValueObjects_OBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPL_ValueObjects_OBJID,
                             r.put_void()),
            S_OK);
  if (r) r->Set(id);
  return r;
}

CurveFixture::CurveFixture() {
  RegisterServers();
  container = qx::fakes::FakeContainer::create();
  plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  model = object(plants, u"Model", CLSID_MachineModelNode);
  // Model was made by object(), so storage() finds it here; a node added straight to the container
  // would give null.
  storage(model)->setEventLog(log.get());
}

CurveFixture::~CurveFixture() {
  keep_.clear();
  storages_.clear();
}

// A key of 0 means that no tag is set on the object.
OBJID CurveFixture::object(const OBJID& parent, const std::u16string& name, const CLSID& clsid, DWORD key) {
  OBJID id = container->add(parent, name, clsid);
  if (key) container->setTag(id, key);
  auto s = qx::dao::testing::FakeDataStorage::create(container.get(), id);
  container->setInstance(id, s->unknown());
  storages_.push_back(s);
  return id;
}

// Finds only ids made through object() or source(), comparing the whole OBJID byte by byte; other
// ids give null, which callers dereference at their own risk.
qx::dao::testing::FakeDataStorage* CurveFixture::storage(const OBJID& id) {
  for (auto& s : storages_)
    if (std::memcmp(&s->id(), &id, sizeof(OBJID)) == 0) return s.get();
  return nullptr;
}

OBJID CurveFixture::source(const OBJID& parent, const std::u16string& name, const CLSID& clsid, DWORD key,
                           const std::u16string& visibleName) {
  OBJID id = object(parent, name, clsid, key);
  qx::ComPtr<IZeltDict_ParamProp> props;
  EXPECT_EQ(
      CoCreateInstance(CLSID_ParamProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_ParamProp, props.put_void()),
      S_OK);
  // With an empty name the description is not touched, so the source has properties but no visible
  // name set by the test.
  if (!visibleName.empty()) {
    qx::ComPtr<IZeltDict_Description> d;
    EXPECT_EQ(props->get_Description(d.put()), S_OK);
    if (d) {
      qx::Bstr text(visibleName.c_str(), static_cast<UINT>(visibleName.size()));
      d->put_VisibleName(text.get());
    }
  }
  storage(id)->setTemplate(IID_IZeltDict_ParamProp, props.get());
  qx::ComPtr<IUnknown> kept;
  props->QueryInterface(IID_IUnknown, kept.put_void());
  // This reference keeps the properties alive until the fixture's destructor clears keep_.
  keep_.push_back(kept);
  return id;
}

}  // namespace curvetest
