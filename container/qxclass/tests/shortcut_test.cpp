// Shortcuts in a real container: the target kept by identity and by path, found again after
// moves, deletions and copies, never through the path to another shortcut; "STCT" and the text.
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass_testing.h"

namespace qxclass_test {
namespace {

class ShortcutTest : public ContainerTest {
 public:
  void SetUp() override {
    ContainerTest::SetUp();
    if (HasFatalFailure()) return;
    scene(u"");
  }
  // Groups A, B and C (their names ending in tag) at the top of the tree, the target T in A and
  // its shortcut S in B.
  void scene(const std::u16string& tag) {
    const OBJID top = root();
    a_ = add(top, u"A" + tag, CLSID_Group);
    b_ = add(top, u"B" + tag, CLSID_Group);
    elsewhere_ = add(top, u"C" + tag, CLSID_Group);
    // Targets are of another class than the groups around them.
    target_ = add(a_, u"T", CLSID_Panel);
    ASSERT_EQ(c_->CreateShortcut(&b_, u"S", &target_, 0, &shortcut_), S_OK);
  }
  qx::ComPtr<IShortcut> sc(const OBJID& id) {
    qx::ComPtr<IShortcut> s;
    EXPECT_EQ(c_->OpenObject(&id, nullptr, IID_IShortcut, s.put_void(), F_OPEN_NO_SHORTCUT), S_OK);
    return s;
  }
  std::vector<BYTE> stct(const OBJID& id) {
    qx::ComPtr<IPrivateContainer> pc;
    EXPECT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
    qx::ComPtr<IStorage> storage;
    EXPECT_EQ(pc->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &id, storage.put()), S_OK);
    qx::ComPtr<IStream> s;
    if (!storage || FAILED(storage->OpenStream(u"STCT", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put())))
      return {};
    return bytesOfStream(s.get());
  }
  std::u16string storedPath(const OBJID& id) {
    const std::vector<BYTE> b = stct(id);
    std::u16string out;
    for (size_t o = 40; o + 1 < b.size() && qx::getU16(&b[o]); o += 2) out.push_back(qx::getU16(&b[o]));
    return out;
  }

  // Public: the cases of a table change them.
  OBJID a_, b_, elsewhere_, target_, shortcut_;
  using ContainerTest::add;
  using ContainerTest::c_;
};

TEST_F(ShortcutTest, TheTargetIsFoundByIdentityByPathOrNotAtAll) {
  struct Case {
    const char* what;
    void (*change)(ShortcutTest&, OBJID& expected);
    HRESULT hr;
  };
  const Case cases[] = {
      {"unchanged", [](ShortcutTest& t, OBJID& e) { e = t.target_; }, S_OK},
      {"target renamed: found by its identity",
       [](ShortcutTest& t, OBJID& e) {
         ASSERT_EQ(t.c_->RenameObject(&t.target_, u"T renamed", INVALID_GUID), S_OK);
         e = t.target_;
       },
       S_OK},
      {"target renamed and another object at its path: the path wins",
       [](ShortcutTest& t, OBJID& e) {
         ASSERT_EQ(t.c_->RenameObject(&t.target_, u"T renamed", INVALID_GUID), S_OK);
         e = t.add(t.a_, u"T", CLSID_Panel);
       },
       S_OK},
      {"target moved (a move makes a new object): nothing at its path",
       [](ShortcutTest& t, OBJID& e) {
         OBJID moved;
         ASSERT_EQ(t.c_->MoveObject(&t.target_, nullptr, &t.elsewhere_, 2, INVALID_GUID, &moved), S_OK);
         e = INVALID_OBJID;
       },
       E_FAIL},
      {"target deleted: the object at its path",
       [](ShortcutTest& t, OBJID& e) {
         ASSERT_EQ(t.c_->DeleteObject(&t.target_), S_OK);
         e = t.add(t.a_, u"T", CLSID_Panel);
       },
       S_OK},
      {"target deleted and a shortcut at its path",
       [](ShortcutTest& t, OBJID& e) {
         ASSERT_EQ(t.c_->DeleteObject(&t.target_), S_OK);
         ASSERT_EQ(t.c_->CreateShortcut(&t.a_, u"T", &t.elsewhere_, 0, nullptr), S_OK);
         e = OBJID{};
       },
       E_ACCESSDENIED},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case in a scene of its own.
    scene(qx::toUtf16(std::to_string(++n)));
    OBJID expected = INVALID_OBJID;
    c.change(*this, expected);
    auto s = sc(shortcut_);
    ASSERT_TRUE(s);
    OBJID got = INVALID_OBJID;
    const HRESULT hr = s->GetTarget(&got);
    // E_FAIL stands for any failure of the path search.
    if (c.hr == E_FAIL)
      EXPECT_TRUE(FAILED(hr));
    else
      EXPECT_EQ(hr, c.hr);
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(got, expected);
      // Opening the shortcut opens the target.
      qx::ComPtr<IUnknownContainerObject> o;
      ASSERT_EQ(c_->OpenObject(&shortcut_, nullptr, IID_IUnknownContainerObject, o.put_void(), 0), S_OK);
      qx::ObjInfoHolder info;
      ASSERT_EQ(o->GetObjectInfo(F_OBJINFO_OBJID, info.get()), S_OK);
      ASSERT_TRUE(info->aObjectId);
      EXPECT_EQ(info->aObjectId[0], expected);
    }
  }
  // Stored target gone and nothing at the path: the search's failure, the fields kept.
  scene(u"last");
  ASSERT_EQ(c_->DeleteObject(&target_), S_OK);
  OBJID got = INVALID_OBJID;
  EXPECT_TRUE(FAILED(sc(shortcut_)->GetTarget(&got)));
  EXPECT_EQ(qx::getGuid(stct(shortcut_).data()), target_.guid);
}

TEST_F(ShortcutTest, ARenamedTargetRenewsTheStoredPath) {
  const std::u16string before = storedPath(shortcut_);
  EXPECT_FALSE(before.empty());
  ASSERT_EQ(c_->RenameObject(&target_, u"T renamed", INVALID_GUID), S_OK);
  const OBJID moved = target_;
  OBJID got{};
  ASSERT_EQ(sc(shortcut_)->GetTarget(&got), S_OK);
  const std::u16string after = storedPath(shortcut_);
  EXPECT_NE(after, before);
  OBJID found{};
  ASSERT_EQ(c_->FindByPath(after.c_str(), &shortcut_, &found, nullptr), S_OK) << qx::toUtf8(after);
  EXPECT_EQ(found, moved);
}

TEST_F(ShortcutTest, ACopyWithItsTargetRefersToTheCopiedTarget) {
  // Both below one group, the target first.
  const OBJID both = add(root(), u"Both", CLSID_Group);
  const OBJID t = add(both, u"T2", CLSID_Panel);
  OBJID s = INVALID_OBJID;
  ASSERT_EQ(c_->CreateShortcut(&both, u"S2", &t, 0, &s), S_OK);
  const OBJID top = root();
  OBJID copy = INVALID_OBJID;
  ASSERT_EQ(c_->CopyObject(&both, u"Both copy", &top, 2, INVALID_GUID, &copy), S_OK);
  OBJID copiedTarget{}, copiedShortcut{};
  ASSERT_EQ(c_->FindByPath(u"\\\\Both copy\\T2", nullptr, &copiedTarget, nullptr), S_OK);
  ASSERT_EQ(c_->FindByPath(u"\\\\Both copy\\S2", nullptr, &copiedShortcut, nullptr), S_OK);
  OBJID got{};
  ASSERT_EQ(sc(copiedShortcut)->GetTarget(&got), S_OK);
  EXPECT_EQ(got, copiedTarget);
  ASSERT_EQ(sc(s)->GetTarget(&got), S_OK);
  EXPECT_EQ(got, t);
}

TEST_F(ShortcutTest, StreamClassAndTextKeepThePathNeverTheIdentity) {
  // The stored record: target, class, length with the zero, path.
  const std::vector<BYTE> b = stct(shortcut_);
  ASSERT_GE(b.size(), 42u);
  EXPECT_EQ(qx::getGuid(&b[0]), target_.guid);
  EXPECT_EQ(qx::getU32(&b[16]), target_.offset);
  EXPECT_EQ(qx::getGuid(&b[20]), CLSID_Panel);
  const std::u16string path = storedPath(shortcut_);
  EXPECT_EQ(qx::getU32(&b[36]), path.size() + 1);
  EXPECT_EQ(b.size(), 40 + 2 * (path.size() + 1));
  GUID cls{};
  ASSERT_EQ(sc(shortcut_)->GetTargetClass(&cls), S_OK);
  EXPECT_EQ(cls, CLSID_Panel);

  auto tp = openObject<ITextProperty>(shortcut_, IID_ITextProperty);
  // Opened through the container a shortcut is its target: its own text needs the shortcut.
  tp.reset();
  qx::ComPtr<ITextProperty> own;
  ASSERT_EQ(c_->OpenObject(&shortcut_, nullptr, IID_ITextProperty, own.put_void(), F_OPEN_NO_SHORTCUT), S_OK);
  qx::WStringHolder t;
  ASSERT_EQ(own->GetTextProperty(t.get()), S_OK);
  const std::string text = qx::toUtf8(t.text());
  EXPECT_NE(text.find("#Unresolved shortcut\r\n\"PATH\"=\"" + qx::toUtf8(path) + "\""), std::string::npos) << text;
  char16_t guid[40] = {};
  StringFromGUID2(target_.guid, guid, 40);
  EXPECT_EQ(text.find(qx::toUtf8(guid)), std::string::npos);

  // A shortcut read from text finds its target through the path.
  OBJID fresh = add(b_, u"Fresh", CLSID_Shortcut);
  GUID none{};
  ASSERT_EQ(sc(fresh)->GetTargetClass(&none), S_OK);
  EXPECT_EQ(none, GUID{});
  qx::ComPtr<ITextProperty> freshText;
  ASSERT_EQ(c_->OpenObject(&fresh, nullptr, IID_ITextProperty, freshText.put_void(), F_OPEN_NO_SHORTCUT), S_OK);
  ASSERT_EQ(freshText->SetTextProperty((u"\"PATH\"=\"" + path + u"\"\r\n").c_str()), S_OK);
  freshText.reset();
  close();
  ASSERT_EQ(open(3), S_OK);
  OBJID got{};
  ASSERT_EQ(sc(fresh)->GetTarget(&got), S_OK);
  EXPECT_EQ(got, target_);
}

TEST_F(ShortcutTest, ShortcutsPointingAtEachOtherDoNotOpenWithoutEnd) {
  const OBJID other = add(b_, u"Other", CLSID_Shortcut);
  ASSERT_EQ(sc(other)->SetTarget(&shortcut_), S_OK);
  ASSERT_EQ(sc(shortcut_)->SetTarget(&other), S_OK);
  // The open ends: the container falls back to the shortcut itself when its target is refused.
  qx::ComPtr<IUnknown> o;
  if (SUCCEEDED(c_->OpenObject(&shortcut_, nullptr, IID_IUnknownContainerObject, o.put_void(), 0))) {
    qx::ComPtr<IShortcut> itself;
    EXPECT_EQ(o->QueryInterface(IID_IShortcut, itself.put_void()), S_OK);
  }
  OBJID got{};
  EXPECT_EQ(sc(shortcut_)->GetTarget(&got), S_OK);
  EXPECT_EQ(got, other);
}

TEST_F(ShortcutTest, AShortStreamLeavesTheFieldsAsTheyWere) {
  const OBJID fresh = add(b_, u"Fresh", CLSID_Shortcut);
  {
    qx::ComPtr<IPrivateContainer> pc;
    ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
    qx::ComPtr<IStorage> storage;
    ASSERT_EQ(pc->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &fresh, storage.put()), S_OK);
    qx::ComPtr<IStream> s;
    ASSERT_EQ(storage->CreateStream(u"STCT", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, s.put()), S_OK);
    // A whole fixed part whose path length runs past the end.
    std::vector<BYTE> bytes(44, 0x11);
    qx::putU32(&bytes[36], 1000);
    ULONG written = 0;
    ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  }
  close();
  ASSERT_EQ(open(3), S_OK);
  GUID cls{};
  ASSERT_EQ(sc(fresh)->GetTargetClass(&cls), S_OK);
  EXPECT_EQ(cls, GUID{});
}

// A target that cannot be kept is told: a shortcut deleted while it was open has no storage to
// write to (the refusal was answered as success).
TEST_F(ShortcutTest, ATargetThatCannotBeStoredFailsTheSet) {
  const OBJID other = add(elsewhere_, u"U", CLSID_Panel);
  qx::ComPtr<IShortcut> open = sc(shortcut_);
  ASSERT_EQ(c_->DeleteObject(&shortcut_), S_OK);
  EXPECT_TRUE(FAILED(open->SetTarget(&other)));
}

}  // namespace
}  // namespace qxclass_test
