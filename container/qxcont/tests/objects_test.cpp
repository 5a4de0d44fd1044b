// Opening objects through the class factories of the test library, shortcuts, creation with its
// flags, tags and failures, links three levels deep with their bookkeeping, mirroring and
// unlinking, and two threads creating under one parent.
#include <algorithm>
#include <thread>

#include "qx/text.h"

#include "fixture.h"
#include "qx/com.h"
#include "qx/registry.h"
#include "qxcont/guids.h"

using qx::ComPtr;

namespace qxtest {
namespace {

class ObjectsTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  }
  CREATEDATA_tag createData(const OBJID& id, DWORD mode) {
    ComPtr<IContTestObject> o;
    EXPECT_EQ(c_->OpenObject(&id, nullptr, IID_IContTestObject, o.put_void(), mode), S_OK);
    CREATEDATA_tag d{};
    if (o) o->GetCreateData(&d);
    return d;
  }
  DWORD tagOf(const OBJID& id) {
    qx::ObjInfoHolder info;
    c_->GetObjectsInfo(&id, 1, F_OBJINFO_TAG, info.get());
    return info->aTag ? info->aTag[0] : 0;
  }
  std::vector<OBJID> links(const OBJID& source) {
    qx::ObjInfoHolder info;
    EXPECT_EQ(c_->EnumLinks(&source, F_OBJINFO_OBJID, info.get()), S_OK);
    return std::vector<OBJID>(info->aObjectId, info->aObjectId + info->nCount);
  }
  OBJID child(const OBJID& parent, const std::u16string& name) {
    OBJID out = INVALID_OBJID;
    qx::WStringHolder p;
    c_->GetPathToSubParent(&parent, nullptr, nullptr, p.get());
    c_->FindByPath((p.text() + u"\\" + name).c_str(), nullptr, &out, nullptr);
    return out;
  }
};

TEST_F(ObjectsTest, NewObjectsCarryTheirFlagsTagsAndInterfaceFlags) {
  const OBJID a = add(root(), u"A");
  const OBJID b = add(root(), u"B");
  EXPECT_EQ(flagsOf(a), 0x000103A4u | F_OBJ_NODE);
  EXPECT_EQ(tagOf(b), tagOf(a) + 1);
  ComPtr<IPrivateContainer> priv;
  c_->QueryInterface(IID_IPrivateContainer, priv.put_void());
  auto* cont = static_cast<Monitor::TObjectContainer*>(static_cast<IObjectContainer*>(c_.get()));
  EXPECT_EQ(cont->rootRecord().tagCounter, tagOf(b));

  EXPECT_TRUE(flagsOf(add(root(), u"Run", CLSID_ContTestRun)) & F_OBJ_RUNNING);
  EXPECT_TRUE(flagsOf(add(root(), u"Refs", CLSID_ContTestRefCollection)) & F_OBJ_REFCOLLECTION);

  // The factory got the record of a new object with mode F_OPEN_CREATE.
  const OBJID m = add(a, u"M", CLSID_ContTestMachine);
  CREATEDATA_tag d = createData(m, 0);
  EXPECT_EQ(d.objid, m);
  EXPECT_EQ(d.parentId, a);
  EXPECT_EQ(d.clsid, CLSID_ContTestMachine);
}

// A class listed as a container class whose library cannot be loaded opens as a class without a
// factory, every time, and takes the other classes with it in no way.
TEST_F(ObjectsTest, AListedClassWhoseLibraryIsMissingHasNoFactory) {
  const GUID missing = {0x5C0A00F1, 0x2B1D, 0x4E3F, {0x90, 0x21, 0x31, 0x42, 0x53, 0x64, 0x75, 0xF1}};
  char16_t clsid[40] = {}, catid[40] = {};
  ASSERT_GT(StringFromGUID2(missing, clsid, 40), 0);
  ASSERT_GT(StringFromGUID2(CATID_ARV_ContainerObject, catid, 40), 0);
  // Made before the class is listed, so that its first request for a factory is the open below.
  const OBJID m = add(root(), u"Missing", missing);
  const OBJID p = add(root(), u"Plain", CLSID_ContTestPlain);
  const std::u16string key = std::u16string(u"CLSID\\") + clsid;
  for (const std::u16string& sub : {key + u"\\InprocServer32", key + u"\\Implemented Categories\\" + catid}) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    if (sub.ends_with(u"InprocServer32")) {
      const std::u16string file = u"/nonexistent/qxconttest-missing.so";
      ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                               static_cast<DWORD>((file.size() + 1) * sizeof(char16_t))),
                0);
    }
    RegCloseKey(k);
  }
  closeAll();
  ASSERT_EQ(open(qx::kContainerOpenExisting), S_OK);
  for (int i = 0; i < 2; ++i) {
    ComPtr<IUnknown> o;
    EXPECT_EQ(c_->OpenObject(&m, nullptr, IID_IUnknown, o.put_void(), 0), E_NOINTERFACE) << i;
    EXPECT_FALSE(o);
    ComPtr<IUnknown> plain;
    EXPECT_EQ(c_->OpenObject(&p, nullptr, IID_IUnknown, plain.put_void(), 0), S_OK) << i;
  }
}

TEST_F(ObjectsTest, OpenModesReachTheFactory) {
  const OBJID a = add(root(), u"A");
  // A fresh object of an open container: release everything so the factory makes a new instance.
  closeAll();
  ASSERT_EQ(open(qx::kContainerOpenExisting), S_OK);
  struct Case {
    DWORD mode;
    DWORD expected;
  };
  const Case cases[] = {{0, F_OPEN_NORMAL}, {F_OPEN_NO_SHORTCUT, F_OPEN_NORMAL}, {F_OPEN_NORMAL, F_OPEN_NORMAL}};
  for (const Case& c : cases) {
    ComPtr<IContTestObject> o;
    ASSERT_EQ(c_->OpenObject(&a, nullptr, IID_IContTestObject, o.put_void(), c.mode), S_OK);
    CREATEDATA_tag d{};
    o->GetCreateData(&d);
    EXPECT_EQ(d.dwMode, c.expected) << c.mode;
  }
  ComPtr<IUnknown> agg;
  IUnknown* outer = c_.get();
  EXPECT_EQ(c_->OpenObject(&a, outer, IID_IUnknown, agg.put_void(), 0), E_FAIL);
}

TEST_F(ObjectsTest, CreationErrors) {
  const OBJID a = add(root(), u"A");
  OBJID out;
  struct Case {
    const char16_t* name;
    HRESULT hr;
  };
  const Case cases[] = {{u"   ", kBadName},  {u"\t", kBadName},   {u"a/b", kBadName}, {u"x\ay", kBadName},
                        {u"q?", kBadName},   {u"A", kNameUsed},    {u" A ", kNameUsed}, {u"a", S_OK}};
  const OBJID r = root();
  for (const Case& c : cases)
    EXPECT_EQ(c_->CreateObject(&r, c.name, &CLSID_ContTestPlain, INVALID_GUID, &out), c.hr) << qx::toUtf8(c.name);
  EXPECT_EQ(c_->CreateObject(&r, nullptr, &CLSID_ContTestPlain, INVALID_GUID, &out), kBadName);
  OBJID gone = a;
  gone.offset += 4;
  EXPECT_EQ(c_->CreateObject(&gone, u"X", &CLSID_ContTestPlain, INVALID_GUID, &out), E_HANDLE);

  // A class without a factory: created, but it cannot be opened.
  const OBJID nf = add(root(), u"NoFactory", CLSID_ContTestNoFactory);
  ComPtr<IUnknown> o;
  EXPECT_EQ(c_->OpenObject(&nf, nullptr, IID_IUnknown, o.put_void(), 0), E_NOINTERFACE);

  // A class that cannot build the object: no record is left behind and its failure comes back.
  EXPECT_EQ(c_->CreateObject(&r, u"Refused", &CLSID_ContTestRefuse, INVALID_GUID, &out), kContTestRefused);
  EXPECT_EQ(out, INVALID_OBJID);
  EXPECT_EQ(childNames(r), (std::vector<std::u16string>{u"A", u"a", u"NoFactory"}));
  EXPECT_EQ(c_->CreateObject(&r, u"Refused", &CLSID_ContTestPlain, INVALID_GUID, &out), S_OK);
}

TEST_F(ObjectsTest, Shortcuts) {
  const OBJID target = add(root(), u"Target", CLSID_ContTestMachine);
  const OBJID folder = add(root(), u"Folder");
  OBJID sc, sc2;
  ASSERT_EQ(c_->CreateShortcut(&folder, u"Link", &target, 0, &sc), S_OK);
  EXPECT_TRUE(flagsOf(sc) & F_OBJ_SHORTCUT);
  // A shortcut to a shortcut points at the final target.
  ASSERT_EQ(c_->CreateShortcut(&folder, u"Link2", &sc, 0, &sc2), S_OK);
  ComPtr<IShortcut> s;
  ASSERT_EQ(c_->OpenObject(&sc2, nullptr, IID_IShortcut, s.put_void(), F_OPEN_NO_SHORTCUT), S_OK);
  OBJID t;
  ASSERT_EQ(s->GetTarget(&t), S_OK);
  EXPECT_EQ(t, target);

  // Opening the shortcut opens the target; with F_OPEN_NO_SHORTCUT the shortcut itself.
  EXPECT_EQ(createData(sc, 0).objid, target);
  EXPECT_EQ(createData(sc, F_OPEN_NO_SHORTCUT).objid, sc);
  GUID cls{};
  ASSERT_EQ(c_->GetObjectClass(&sc, &cls), S_OK);
  EXPECT_EQ(cls, CLSID_ContTestMachine);
  qx::ObjInfoHolder own;
  ASSERT_EQ(c_->GetObjectsInfo(&sc, 1, F_OBJINFO_CLSID | F_OBJINFO_OWN_CLASS, own.get()), S_OK);
  EXPECT_EQ(own->aClassId[0], CLSID_Shortcut);
  // Shortcuts count with their target's class when searching.
  qx::ObjInfoHolder found;
  ASSERT_EQ(c_->FindSubChildren(&folder, &CLSID_ContTestMachine, nullptr, 0, F_OBJINFO_NAME, found.get()), S_OK);
  EXPECT_EQ(found.names(), (std::vector<std::u16string>{u"Link", u"Link2"}));
  // When the target is gone the shortcut itself is opened.
  ASSERT_EQ(c_->DeleteTree(&target, INVALID_GUID), S_OK);
  EXPECT_EQ(createData(sc, 0).objid, sc);
}

TEST_F(ObjectsTest, LinksThreeLevelsDeepMirrorAndUnlink) {
  const OBJID src = add(root(), u"Src");
  const OBJID a = add(src, u"A");
  const OBJID b = add(a, u"B");
  const OBJID c = add(b, u"C");
  const OBJID dest = add(root(), u"Dest");
  OBJID link;
  ASSERT_EQ(c_->CreateLink(&dest, nullptr, &src, INVALID_GUID, &link), S_OK);
  EXPECT_EQ(pathOf(link), u"\\\\Dest\\Src");
  const OBJID la = child(link, u"A"), lb = child(la, u"B"), lc = child(lb, u"C");
  ASSERT_NE(lc, INVALID_OBJID);
  EXPECT_EQ(flagsOf(link) & (F_OBJ_LINKED | F_OBJ_LINK_ROOT), F_OBJ_LINKED | F_OBJ_LINK_ROOT);
  for (const OBJID& l : {la, lb, lc}) EXPECT_EQ(flagsOf(l) & (F_OBJ_LINKED | F_OBJ_LINK_ROOT), F_OBJ_LINKED);
  const std::pair<OBJID, OBJID> pairs[] = {{src, link}, {a, la}, {b, lb}, {c, lc}};
  for (const auto& [s, l] : pairs) {
    OBJID got;
    ASSERT_EQ(c_->GetLinkSource(&l, &got, 1), S_OK);
    EXPECT_EQ(got, s);
    EXPECT_EQ(links(s), std::vector<OBJID>{l});
  }
  // Linked objects other than the root follow their sources.
  EXPECT_EQ(c_->RenameObject(&lb, u"X", INVALID_GUID), static_cast<HRESULT>(0x80070005u));

  // A child made under a source appears under the link; one made under the link stays there.
  const OBJID d = add(c, u"D");
  const OBJID ld = child(lc, u"D");
  ASSERT_NE(ld, INVALID_OBJID);
  EXPECT_TRUE(flagsOf(ld) & F_OBJ_LINKED);
  add(lc, u"OnlyHere");
  EXPECT_EQ(childNames(c), std::vector<std::u16string>{u"D"});
  // Renaming a source renames its links.
  ASSERT_EQ(c_->RenameObject(&d, u"D2", INVALID_GUID), S_OK);
  EXPECT_EQ(nameOf(ld), u"D2");

  // Unlinking: flags cleared, gone from the source's list, no source any more.
  ASSERT_EQ(c_->UnlinkObject(&link), S_OK);
  EXPECT_EQ(flagsOf(link) & (F_OBJ_LINKED | F_OBJ_LINK_ROOT), 0u);
  EXPECT_TRUE(links(src).empty());
  OBJID none;
  EXPECT_EQ(c_->GetLinkSource(&link, &none, 1), kNotRegistered);
}

// A source's list of links takes each new link at its end, also after a link left it from the
// middle (which rewrites the list), and keeps them all in order when the container is opened
// again; so does the list of a member of the source.
TEST_F(ObjectsTest, ASourceListsItsLinksInOrderAfterAnUnlinkAndAReopen) {
  const OBJID src = add(root(), u"Src");
  const OBJID a = add(src, u"A");
  const OBJID dest = add(root(), u"Dest");
  std::vector<OBJID> made, members;
  auto link = [&](int n) {
    OBJID l;
    ASSERT_EQ(c_->CreateLink(&dest, (u"L" + qx::toUtf16(std::to_string(n))).c_str(), &src, INVALID_GUID, &l), S_OK);
    made.push_back(l);
    members.push_back(child(l, u"A"));
  };
  for (int n = 0; n < 5; ++n) link(n);
  EXPECT_EQ(links(src), made);
  ASSERT_EQ(c_->UnlinkObject(&made[1]), S_OK);
  made.erase(made.begin() + 1);
  EXPECT_EQ(links(src), made);
  for (int n = 5; n < 8; ++n) link(n);
  EXPECT_EQ(links(src), made);
  // Each link's member is listed by the source's member the same way (the unlinked link's
  // member keeps its place: only the link's top left its source's list).
  EXPECT_EQ(links(a), members);

  closeAll();
  ASSERT_EQ(open(qx::kContainerOpenExisting), S_OK);
  EXPECT_EQ(links(src), made);
  EXPECT_EQ(links(a), members);
}

TEST_F(ObjectsTest, DeletingASourceBreaksOrDestroysItsLinks) {
  const OBJID src = add(root(), u"Src");
  const OBJID dest = add(root(), u"Dest");
  OBJID empty, full;
  ASSERT_EQ(c_->CreateLink(&dest, u"Empty", &src, INVALID_GUID, &empty), S_OK);
  ASSERT_EQ(c_->CreateLink(&dest, u"Full", &src, INVALID_GUID, &full), S_OK);
  add(full, u"Own");
  ASSERT_EQ(c_->DeleteTree(&src, INVALID_GUID), S_OK);
  EXPECT_EQ(c_->CheckObject(&empty), E_INVALIDARG);
  EXPECT_EQ(flagsOf(full) & (F_OBJ_LINKED | F_OBJ_LINK_ROOT), 0u);
  EXPECT_EQ(childNames(dest), std::vector<std::u16string>{u"Full"});
}

TEST_F(ObjectsTest, TwoThreadsCreateUnderOneParent) {
  const OBJID parent = add(root(), u"Parent");
  auto work = [&](char16_t prefix) {
    for (int i = 0; i < 50; ++i) {
      std::u16string n(1, prefix);
      n += static_cast<char16_t>(u'0' + i / 10);
      n += static_cast<char16_t>(u'0' + i % 10);
      OBJID id;
      EXPECT_EQ(c_->CreateObject(&parent, n.c_str(), &CLSID_ContTestPlain, INVALID_GUID, &id), S_OK);
    }
  };
  std::thread t1(work, u'a'), t2(work, u'b');
  t1.join();
  t2.join();
  qx::ObjInfoHolder info;
  ASSERT_EQ(c_->EnumChildren(&parent, F_OBJINFO_TAG, info.get()), S_OK);
  ASSERT_EQ(info->nCount, 100u);
  std::vector<DWORD> tags(info->aTag, info->aTag + 100);
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(std::adjacent_find(tags.begin(), tags.end()), tags.end());
}

}  // namespace
}  // namespace qxtest
