// The class-library factory and the container object base, through the test class library
// (registered into the test's own QX_HOME by qxregsvr and reached by CoGetClassObject) and
// through class tables of the test itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "components/qxbasecftest.h"
#include "qx/comcat.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/fakes/container.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/classdll.h"
#include "qxcont/guids.h"
#include "qxfw/classtable.h"
#include "qxfw/registry.h"

using qx::ComPtr;
using qx::fakes::FakeContainer;
using tovik_win32::TRegKey;

namespace {

std::string libraryPath() { return qx::test::componentPath("qxbasecftest").string(); }

std::u16string keyPath(REFGUID id) { return std::u16string(u"CLSID\\") + GuidToString(id); }

std::u16string readString(const std::u16string& path, const char16_t* name) {
  TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ, false);
  wstrclass::wstring v;
  if (!key.IsOpen() || !key.GetString(name, v)) return u"<none>";
  return std::u16string(v.view());
}
// The result keeps the preset 0xDEADBEEF when the key cannot be opened, so a check can tell
// "nothing stored" from a stored 0.
DWORD readDword(const std::u16string& path, const char16_t* name) {
  TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ, false);
  DWORD v = 0xDEADBEEF;
  if (key.IsOpen()) key.GetDword(name, v);
  return v;
}
// A key that cannot be opened gives an empty list, the same as a key without subkeys. Names keep
// the order of the enumeration, and callers compare whole vectors, so that order counts.
std::vector<std::u16string> subKeys(const std::u16string& path) {
  TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ, false);
  std::vector<std::u16string> out;
  if (!key.IsOpen()) return out;
  tovik_container::TIVector<wstrclass::wstring*> names(0, 4, true);
  key.EnumSubKeys(names);
  for (ULONG i = 0; i < names.Count(); ++i) out.emplace_back(names[i]->view());
  return out;
}

// Asks the category manager rather than the registry, so the checks see what a COM client would
// see. A failed enumeration counts as an empty category. EXPECT is used because ASSERT needs a
// function that returns void.
std::vector<GUID> classesOf(REFCATID catid) {
  ComPtr<ICatInformation> info;
  EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&info)),
            S_OK);
  ComPtr<IEnumGUID> e;
  CATID ids[1] = {catid};
  std::vector<GUID> out;
  if (FAILED(info->EnumClassesOfCategories(1, ids, 0, nullptr, &e))) return out;
  GUID g;
  ULONG n = 0;
  while (e->Next(1, &g, &n) == S_OK && n == 1) out.push_back(g);
  return out;
}

// What one category must leave under CLSID\{catid}: name is the default value, icon the default
// value of DefaultIcon, and id the LocaleNameId.
struct CategoryRow {
  GUID catid;
  std::u16string name;
  std::u16string icon;
  DWORD id;
};
const CategoryRow kCategories[] = {
    {CATID_ARV_ContainerObject, u"ARV_ContainerObject", u",ICON_RECYCLEBINFULL", 2201},
    {{0xFFD429F0, 0x4A40, 0x11D3, {0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}}, u"Special", u",ICON_FOLDERMASTER",
     2202},
    {CATID_DataStorage, u"DataStorage", u",ICON_KEY", 2203},
    {{0x1E74B900, 0x4A41, 0x11D3, {0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}}, u"DataSource", u",ICON_DEVICE",
     2204},
    {CATID_DataProcessing, u"DataProcessing", u",ICON_SERVICECONFIG", 2205},
    {CATID_StructureNode, u"StructureNode", u",ICON_TREE", 2206},
    {CATID_ParamRegion, u"ParamRegion", u",ICON_ALARMSETUP", 2211},
};

// Registration is checked twice, through the category manager and through the raw keys, and then
// undone. The order matters: the checks after the "-u" run mean something only because the same
// keys were seen filled before.
TEST(ClassLibraryRegistration, WritesTheContainerCategoriesAndEveryClassAndUnregistersThem) {
  ASSERT_EQ(qx::test::runRegsvr({libraryPath()}), 0);

  ComPtr<ICatInformation> info;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&info)),
            S_OK);
  for (const CategoryRow& c : kCategories) {
    SCOPED_TRACE(qx::toUtf8(c.name));
    LPWSTR desc = nullptr;
    // The description comes back in task memory that the caller frees. ASSERT stops the test
    // before a null desc could reach the string constructor below.
    ASSERT_EQ(info->GetCategoryDesc(c.catid, 1033, &desc), S_OK);
    EXPECT_EQ(std::u16string(desc), c.name);
    CoTaskMemFree(desc);
    EXPECT_EQ(readString(keyPath(c.catid), nullptr), c.name);
    EXPECT_EQ(readString(keyPath(c.catid) + u"\\DefaultIcon", nullptr), c.icon);
    EXPECT_EQ(readDword(keyPath(c.catid), u"LocaleNameId"), c.id);
    // The id is stored without a LocaleNameDll beside it.
    EXPECT_EQ(readString(keyPath(c.catid), u"LocaleNameDll"), u"<none>");
  }

  std::u16string node = keyPath(CLSID_BaseCfTestNode);
  // Comparing the complete list also catches a subkey that should not have been written.
  EXPECT_EQ(subKeys(node), (std::vector<std::u16string>{u"DefaultIcon", u"DefaultViewer", u"Implemented Categories",
                                                        u"InProcServer32"}));
  EXPECT_EQ(readString(node, nullptr), u"Test node");
  EXPECT_EQ(readString(node + u"\\DefaultIcon", nullptr), u",ICON_TREE");
  EXPECT_EQ(readDword(node, u"LocaleNameId"), 2206u);
  EXPECT_EQ(readString(node + u"\\InProcServer32", nullptr), qx::toUtf16(libraryPath()));
  EXPECT_EQ(readString(node + u"\\InProcServer32", u"ThreadingModel"), u"Free");
  EXPECT_EQ(subKeys(node + u"\\DefaultViewer"), (std::vector<std::u16string>{GuidToString(CLSID_BaseCfTestViewerA),
                                                                              GuidToString(CLSID_BaseCfTestViewerB)}));
  // The class table names one category for the node, StructureNode. The second is
  // ARV_ContainerObject, which registration adds itself; the plain class, whose table row has no
  // categories, is found in it below as well.
  EXPECT_EQ(subKeys(node + u"\\Implemented Categories").size(), 2u);

  std::u16string plain = keyPath(CLSID_BaseCfTestPlain);
  // Null columns in the class table must leave no trace: no DefaultIcon, no DefaultViewer, no
  // name. The locale id 0 is not written either, so readDword returns its preset value.
  EXPECT_EQ(subKeys(plain), (std::vector<std::u16string>{u"Implemented Categories", u"InProcServer32"}));
  EXPECT_EQ(readString(plain, nullptr), u"<none>");
  EXPECT_EQ(readDword(plain, u"LocaleNameId"), 0xDEADBEEFu);

  auto all = classesOf(CATID_ARV_ContainerObject);
  // Membership is tested with find, so the order in which the two classes are enumerated does not
  // matter.
  EXPECT_NE(std::find(all.begin(), all.end(), CLSID_BaseCfTestNode), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), CLSID_BaseCfTestPlain), all.end());
  EXPECT_EQ(classesOf(CATID_StructureNode), std::vector<GUID>{CLSID_BaseCfTestNode});

  ComPtr<IClassObjectFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_BaseCfTestNode, CLSCTX_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
  ComPtr<IUnknown> direct;
  // CoCreateInstance ends in the factory's CreateInstance, which has no parameter for the
  // container and OBJID that these objects need. It must refuse and leave the pointer null,
  // although the class object itself was available a moment ago.
  EXPECT_EQ(CoCreateInstance(CLSID_BaseCfTestNode, nullptr, CLSCTX_SERVER, IID_PPV_ARGS(&direct)), E_NOTIMPL);
  EXPECT_FALSE(direct);
  factory.reset();

  ASSERT_EQ(qx::test::runRegsvr({"-u", libraryPath()}), 0);
  EXPECT_TRUE(classesOf(CATID_ARV_ContainerObject).empty());
  EXPECT_TRUE(classesOf(CATID_StructureNode).empty());
  EXPECT_EQ(readString(node + u"\\InProcServer32", nullptr), u"<none>");
  EXPECT_EQ(readString(node, nullptr), u"<none>");
  // The default-viewer keys it wrote go with the class; the categories themselves stay.
  EXPECT_EQ(subKeys(node + u"\\DefaultViewer").size(), 0u);
  EXPECT_EQ(readString(node + u"\\DefaultViewer", nullptr), u"<none>");
  EXPECT_EQ(readString(keyPath(CATID_StructureNode), nullptr), u"StructureNode");
  ComPtr<IClassObjectFactory> gone;
  // The class object was obtained earlier in this same process, yet the lookup must fail now that
  // the registration is gone.
  EXPECT_EQ(CoGetClassObject(CLSID_BaseCfTestNode, CLSCTX_SERVER, nullptr, IID_PPV_ARGS(&gone)), REGDB_E_CLASSNOTREG);
}

// An object of the test library in a fake container, opened through the registered factory.
class ClassFactoryTest : public ::testing::Test {
 protected:
  // Registers for every test, since the registration test leaves the library unregistered. A fatal
  // failure here keeps the test body from running with null members.
  void SetUp() override {
    ASSERT_EQ(qx::test::runRegsvr({libraryPath()}), 0);
    ASSERT_EQ(CoGetClassObject(CLSID_BaseCfTestNode, CLSCTX_SERVER, nullptr, IID_PPV_ARGS(&factory_)), S_OK);
    // Finds the table row of the node class to reach its IClassObjectFactory2, which reports the
    // open objects. Each table ends at the row whose pClsid is null.
    for (CLASSDLL_ENTRY_tag* table : TCFCounter::Tables()) {
      for (CLASSDLL_ENTRY_tag* e = table; e->pClsid; ++e) {
        if (*e->pClsid == CLSID_BaseCfTestNode) factory2_ = e->pFactory;
      }
    }
    ASSERT_NE(factory2_, nullptr);
    container_ = FakeContainer::create();
    // The count of active components is shared by all class libraries, so tests compare against
    // its value at this point instead of against 0.
    baseline_ = TUnknownContainerObject::ActiveComponents();
  }

  // The request names the root as parent and the node class whatever the container holds for id.
  // The container pointer is stored without a reference, so the caller keeps the container alive
  // while the record is in use.
  CREATEDATA_tag data(FakeContainer* c, const OBJID& id, DWORD mode) {
    CREATEDATA_tag d{};
    d.pContainer = c;
    d.objid = id;
    d.parentId = c->root();
    d.clsid = CLSID_BaseCfTestNode;
    d.dwMode = mode;
    return d;
  }
  OBJID addNode(const std::u16string& name) { return container_->add(container_->root(), name, CLSID_BaseCfTestNode); }
  // Checks the result code and returns the object, which is null when nothing was opened. S_FALSE
  // is a success code, so callers that expect it must look at the pointer too.
  ComPtr<IUnknownContainerObject> open(const CREATEDATA_tag& d, HRESULT expect = S_OK) {
    ComPtr<IUnknownContainerObject> o;
    EXPECT_EQ(factory_->CreateObject(IID_IUnknownContainerObject, &d, o.put_void()), expect);
    return o;
  }
  // With no array and capacity 0 the call only counts.
  DWORD openCount() { return factory2_->GetOpenObjects(nullptr, 0); }
  static DWORD initMode(IUnknown* o) {
    ComPtr<ITestContainerObject> t;
    EXPECT_EQ(o->QueryInterface(IID_PPV_ARGS(&t)), S_OK);
    DWORD mode = 0;
    t->GetInitMode(&mode);
    return mode;
  }
  // The path as the object remembers it, while containerPath asks the container for the current
  // one. The rename test depends on the two being able to differ.
  static std::u16string pathOf(IUnknown* o) {
    ComPtr<ITestContainerObject> t;
    EXPECT_EQ(o->QueryInterface(IID_PPV_ARGS(&t)), S_OK);
    LPWSTR p = nullptr;
    t->GetPath(&p);
    std::u16string r(p);
    CoTaskMemFree(p);
    return r;
  }
  std::u16string containerPath(const OBJID& id) {
    qx::WStringHolder p;
    EXPECT_EQ(container_->GetPathToSubParent(&id, nullptr, nullptr, p.get()), S_OK);
    return p.text();
  }
  // The test object's ReleaseContainer creates this stream, so finding it in the object's own
  // storage proves that the call reached that very object. Structured storage requires exclusive
  // sharing for opening a stream.
  bool releasedStreamWritten(const OBJID& id) {
    ComPtr<IPrivateContainer> priv;
    EXPECT_EQ(container_->QueryInterface(IID_PPV_ARGS(&priv)), S_OK);
    ComPtr<IStorage> own;
    EXPECT_EQ(priv->OpenObjectStorage(F_STORAGE_OWN, &id, &own), S_OK);
    ComPtr<IStream> s;
    return SUCCEEDED(own->OpenStream(kReleasedStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s));
  }

  ComPtr<IClassObjectFactory> factory_;
  // Borrowed from the class table, so it is not released here.
  IClassObjectFactory2* factory2_ = nullptr;
  ComPtr<FakeContainer> container_;
  LONG baseline_ = 0;
};

TEST_F(ClassFactoryTest, OpeningTheSameObjectTwiceGivesOneObjectPerContainer) {
  OBJID id = addNode(u"Pump");
  auto d = data(container_.get(), id, F_OPEN_NORMAL);
  auto a = open(d);
  auto b = open(d);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(openCount(), 1u);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), baseline_ + 1);

  // The same OBJID in another container is another object.
  auto other = FakeContainer::create(u"Other");
  ASSERT_EQ(other->addWithId(other->root(), id, u"Pump", CLSID_BaseCfTestNode), id);
  auto od = data(other.get(), id, F_OPEN_NORMAL);
  auto c = open(od);
  EXPECT_NE(c.get(), a.get());
  EXPECT_EQ(openCount(), 2u);

  // Zeroed so that a record the call does not fill can be recognised afterwards.
  OPENOBJECT_tag records[4]{};
  // The return value is the total number of open objects, not the number of records written: with
  // capacity 1 and two objects open it is 2, and only records[0] is filled.
  ASSERT_EQ(factory2_->GetOpenObjects(records, 1), 2u);
  EXPECT_EQ(records[0].objid, id);
  EXPECT_EQ(records[0].pContainer, static_cast<IObjectContainer*>(container_.get()));
  EXPECT_EQ(records[0].nRefCount, 2u);  // a and b
  EXPECT_EQ(records[1].pContainer, nullptr);  // beyond the capacity: untouched
  // A filled record carries a counted container pointer. Without this release the container would
  // outlive the test.
  records[0].pContainer->Release();

  a.reset();
  b.reset();
  c.reset();
  EXPECT_EQ(openCount(), 0u);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), baseline_);
}

TEST_F(ClassFactoryTest, OpenModesReachInitObjectAndModeFourOpensOnlyWhatIsOpen) {
  struct Case {
    // The mode passed to the factory and the one InitObject must receive. F_OPEN_DELETE and 0 both
    // arrive as F_OPEN_NORMAL; the other modes pass through unchanged.
    DWORD given, seen;
  } cases[] = {{F_OPEN_CREATE, F_OPEN_CREATE}, {F_OPEN_NORMAL, F_OPEN_NORMAL}, {F_OPEN_DELETE, F_OPEN_NORMAL},
               {F_OPEN_COPY, F_OPEN_COPY},     {F_OPEN_REORDER, F_OPEN_REORDER}, {0, F_OPEN_NORMAL}};
  int i = 0;
  for (const Case& c : cases) {
    OBJID id = addNode(u"Obj" + qx::toUtf16(std::to_string(i++)));
    // The object is released at the end of each round, which is why the open count is back to 0
    // after the loop.
    auto o = open(data(container_.get(), id, c.given));
    ASSERT_TRUE(o);
    EXPECT_EQ(initMode(o.get()), c.seen) << c.given;
  }
  EXPECT_EQ(openCount(), 0u);

  OBJID id = addNode(u"Lazy");
  auto d = data(container_.get(), id, F_OPEN_IF_OPEN);
  // Nothing is open under this OBJID, so the mode must neither create an object nor leave a
  // half-made one counted. Once held exists, the same request returns that object.
  auto none = open(d, S_FALSE);
  EXPECT_FALSE(none);
  EXPECT_EQ(openCount(), 0u);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), baseline_);
  auto held = open(data(container_.get(), id, F_OPEN_NORMAL));
  auto again = open(d);
  EXPECT_EQ(again.get(), held.get());
}

TEST_F(ClassFactoryTest, RenameReReadsThePathOfAnOpenObject) {
  OBJID id = addNode(u"Before");
  auto d = data(container_.get(), id, F_OPEN_NORMAL);
  auto o = open(d);
  std::u16string before = containerPath(id);
  ASSERT_NE(before.find(u"Before"), std::u16string::npos);
  EXPECT_EQ(pathOf(o.get()), before);
  ASSERT_EQ(container_->RenameObject(&id, u"After", INVALID_GUID), S_OK);
  // Renaming in the container alone does not reach the open object, which still holds the path it
  // read on opening. The factory's RenameObject makes it read again, and the null name shows that
  // the new path comes from the container.
  EXPECT_EQ(pathOf(o.get()), before);
  EXPECT_EQ(factory_->RenameObject(&d, nullptr), S_OK);
  EXPECT_EQ(pathOf(o.get()), containerPath(id));
  EXPECT_NE(containerPath(id), before);
  o.reset();
  // A closed object is made just for the call and destroyed again.
  EXPECT_EQ(factory_->RenameObject(&d, u"ignored"), S_OK);
  EXPECT_EQ(openCount(), 0u);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), baseline_);
}

TEST_F(ClassFactoryTest, ObjectDeletedReleasesTheDataOfOpenAndClosedObjects) {
  OBJID closed = addNode(u"Closed");
  auto closedData = data(container_.get(), closed, F_OPEN_DELETE);
  // No object is open, so the factory has to make one, let it release its data and destroy it, all
  // within this call.
  ASSERT_EQ(factory_->ObjectDeleted(&closedData), S_OK);
  EXPECT_TRUE(releasedStreamWritten(closed));
  EXPECT_EQ(openCount(), 0u);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), baseline_);

  OBJID id = addNode(u"Open");
  auto d = data(container_.get(), id, F_OPEN_NORMAL);
  auto old = open(d);
  auto del = data(container_.get(), id, F_OPEN_DELETE);
  ASSERT_EQ(factory_->ObjectDeleted(&del), S_OK);
  EXPECT_TRUE(releasedStreamWritten(id));
  // The object leaves the list at deletion, not at its last release: old still holds a reference
  // here.
  EXPECT_EQ(openCount(), 0u);
  // The deleted object still lives for its holder; an object opened now under the same OBJID is
  // a new one, and the old one's last release leaves the new one listed.
  auto fresh = open(d);
  EXPECT_NE(fresh.get(), old.get());
  old.reset();
  EXPECT_EQ(openCount(), 1u);
  EXPECT_EQ(open(d).get(), fresh.get());
}

TEST_F(ClassFactoryTest, PlainFactoryMethodsAndServerLocks) {
  ComPtr<IUnknown> unk;
  EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IUnknown, unk.put_void()), E_NOTIMPL);
  EXPECT_FALSE(unk);
  ComPtr<IClassFactory> plain;
  EXPECT_EQ(factory_->QueryInterface(IID_PPV_ARGS(&plain)), S_OK);
  // The upcast gives the same address, so both pointers must lead to one interface.
  EXPECT_EQ(plain.get(), static_cast<IClassFactory*>(factory_.get()));
  ComPtr<IUnknownContainerObject> wrong;
  EXPECT_EQ(factory_->QueryInterface(IID_PPV_ARGS(&wrong)), E_NOINTERFACE);

  // A server lock on a factory of one class library keeps every class library loaded.
  CLASSDLL_ENTRY_tag empty[1] = {};
  IBaseClassDll* mine = IBaseClassDll_Create(nullptr, empty, 0);
  ASSERT_NE(mine, nullptr);
  LONG before = TUnknownContainerObject::ActiveComponents();
  EXPECT_EQ(factory_->LockServer(TRUE), S_OK);
  EXPECT_EQ(mine->CanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory_->LockServer(FALSE), S_OK);
  EXPECT_EQ(TUnknownContainerObject::ActiveComponents(), before);
  // S_OK can be demanded only if nothing else was active before the lock.
  if (before == 0) {
    EXPECT_EQ(mine->CanUnloadNow(), S_OK);
  }
  // The library object is not reference counted; whoever created it deletes it.
  delete mine;
}

TEST_F(ClassFactoryTest, ContainerShortcutsOfTheObjectBase) {
  OBJID parent = addNode(u"Parent");
  OBJID id = container_->add(parent, u"Child", CLSID_BaseCfTestPlain);
  // data() claims the root as parent and the node class, while the container has a plain object
  // below Parent. The class id checked at the end is the plain one, so it is the container's
  // record that counts.
  auto d = data(container_.get(), id, F_OPEN_NORMAL);
  auto o = open(d);
  ASSERT_TRUE(o);

  ComPtr<IUnknown> untouched;
  // A marker that is compared but never dereferenced. It shows that a refused class id leaves the
  // output pointer unwritten rather than set to null.
  IUnknown* sentinel = reinterpret_cast<IUnknown*>(0x1);
  void* out = sentinel;
  EXPECT_EQ(o->QueryObject(CLSID_BaseCfTestNode, IID_IUnknown, &out), E_INVALIDARG);
  EXPECT_EQ(out, sentinel);
  ComPtr<IObjectContainer> c;
  ASSERT_EQ(o->QueryObject(CLSID_ObjectContainer, IID_PPV_ARGS(&c)), S_OK);
  EXPECT_EQ(c.get(), static_cast<IObjectContainer*>(container_.get()));

  ComPtr<ISupportErrorInfo> sei;
  ASSERT_EQ(o->QueryInterface(IID_PPV_ARGS(&sei)), S_OK);
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IUnknownContainerObject), S_FALSE);
  ComPtr<IObjectInterface> oi;
  ASSERT_EQ(sei->QueryInterface(IID_PPV_ARGS(&oi)), S_OK);
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(oi->QueryInterface(IID_PPV_ARGS(&a)), S_OK);
  ASSERT_EQ(o->QueryInterface(IID_PPV_ARGS(&b)), S_OK);
  // COM identity: asking for IUnknown must give the same pointer from whichever interface of the
  // object the question starts.
  EXPECT_EQ(a.get(), b.get());

  OBJINFO_tag info{};
  ASSERT_EQ(o->GetObjectInfo(F_OBJINFO_OBJID | F_OBJINFO_CLSID, &info), S_OK);
  // Guards the index 0 reads below. The arrays in info belong to the caller, hence freeObjInfo.
  ASSERT_EQ(info.nCount, 1u);
  EXPECT_EQ(info.aObjectId[0], id);
  EXPECT_EQ(info.aClassId[0], CLSID_BaseCfTestPlain);
  qx::freeObjInfo(&info);
  EXPECT_EQ(o->UpdateProp(), S_OK);
}

}  // namespace
