// Renaming, deleting, copying, moving and reordering with their result codes, notes, and the
// rollback journal: undo and flush of every kind of the container's own entries.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "qx/com.h"
#include "qx/text.h"

using qx::ComPtr;

namespace qxtest {
namespace {

const HRESULT kDenied = static_cast<HRESULT>(0x80070005u);
const GUID kGroup{0xABCDEF01, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
const GUID kOther{0xABCDEF02, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

class ChangeTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(open(qx::kContainerCreate), S_OK);
    c_->QueryInterface(IID_IRollbackServer, rb_.put_void());
    a_ = add(root(), u"A");
    a1_ = add(a_, u"A1");
    a2_ = add(a_, u"A2");
    b_ = add(root(), u"B");
  }
  DWORD journalSize() {
    DWORD n = 0, r = 0;
    rb_->GetRollbackCount(&n, &r);
    return n;
  }
  OBJID find(const std::u16string& path) {
    OBJID out = INVALID_OBJID;
    c_->FindByPath(path.c_str(), nullptr, &out, nullptr);
    return out;
  }
  ComPtr<IRollbackServer> rb_;
  OBJID a_, a1_, a2_, b_;
};

TEST_F(ChangeTest, Rename) {
  const OBJID r = root();
  EXPECT_EQ(c_->RenameObject(&r, u"X", INVALID_GUID), kDenied);
  EXPECT_EQ(c_->RenameObject(&a1_, u"A2", INVALID_GUID), kNameUsed);
  EXPECT_EQ(c_->RenameObject(&a1_, u"a:b", INVALID_GUID), kBadName);
  EXPECT_EQ(c_->RenameObject(&a1_, u"A1", INVALID_GUID), S_OK);  // its own name
  const OBJID nr = add(a_, u"NR", CLSID_ContTestNoRename);
  EXPECT_EQ(c_->RenameObject(&nr, u"Other", kGroup), kContTestRefused);
  EXPECT_EQ(nameOf(nr), u"NR");
  const OBJID nf = add(a_, u"NF", CLSID_ContTestNoFactory);
  EXPECT_EQ(c_->RenameObject(&nf, u"Other", kGroup), E_NOINTERFACE);
  EXPECT_EQ(journalSize(), 0u);
  ASSERT_EQ(c_->RenameObject(&a1_, u"First", kGroup), S_OK);
  EXPECT_EQ(journalSize(), 1u);
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  EXPECT_EQ(nameOf(a1_), u"A1");
  EXPECT_EQ(journalSize(), 0u);
}

TEST_F(ChangeTest, DeleteObjectAndDeleteTree) {
  EXPECT_EQ(c_->DeleteObject(&a_), kDenied);  // has children
  const OBJID r = root();
  EXPECT_EQ(c_->DeleteObject(&r), kDenied);
  EXPECT_EQ(c_->DeleteTree(&r, kGroup), kDenied);
  // A child marked deleted does not count.
  ASSERT_EQ(c_->DeleteTree(&a2_, kGroup), S_OK);
  ASSERT_EQ(c_->DeleteTree(&a1_, kGroup), S_OK);
  EXPECT_TRUE(childNames(a_).empty());
  EXPECT_EQ(c_->CheckObject(&a1_), S_FALSE);  // kept for the journal, invisible
  ASSERT_EQ(c_->DeleteObject(&b_), S_OK);
  // DeleteObject writes no journal entry: the record is gone for good, not hidden.
  EXPECT_EQ(c_->CheckObject(&b_), E_INVALIDARG);
  EXPECT_EQ(journalSize(), 2u);
  // DeleteTree without a group destroys at once and journals nothing.
  const OBJID c = add(root(), u"C");
  add(c, u"C1");
  ASSERT_EQ(c_->DeleteTree(&c, INVALID_GUID), S_OK);
  EXPECT_EQ(c_->CheckObject(&c), E_INVALIDARG);
  EXPECT_EQ(journalSize(), 2u);
}

TEST_F(ChangeTest, CopyTable) {
  OBJID out;
  struct Case {
    OBJID* src;
    OBJID* parent;
    DWORD mode;
    const char16_t* name;
    HRESULT hr;
  };
  const Case cases[] = {
      {&a_, &b_, 0, nullptr, E_INVALIDARG},
      {&a_, nullptr, 1, nullptr, E_INVALIDARG},
      {&a_, &a1_, 1, nullptr, kDenied},  // into its own child
      {&a_, &a_, 2, nullptr, kDenied},   // under itself
      {&a1_, &a_, 1, nullptr, kNameUsed},
      {&a1_, &a_, 1, u"A1 copy", S_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(c_->CopyObject(c.src, c.name, c.parent, c.mode, INVALID_GUID, &out), c.hr);
  const OBJID r = root();
  EXPECT_EQ(c_->CopyObject(&r, nullptr, &b_, 2, INVALID_GUID, &out), kDenied);

  // Mode 1 copies the object alone; mode 2 the subtree without deleted children.
  ASSERT_EQ(c_->CopyObject(&a_, u"Alone", &b_, 1, INVALID_GUID, &out), S_OK);
  EXPECT_TRUE(childNames(out).empty());
  ASSERT_EQ(c_->DeleteTree(&a2_, kGroup), S_OK);
  ASSERT_EQ(c_->CopyObject(&a_, nullptr, &b_, 2, kGroup, &out), S_OK);
  EXPECT_EQ(childNames(out), (std::vector<std::u16string>{u"A1", u"A1 copy"}));
  EXPECT_NE(out, a_);
  // A copy is opened with F_OPEN_COPY and state 2.
  qx::ObjInfoHolder info;
  ASSERT_EQ(c_->GetObjectsInfo(&out, 1, F_OBJINFO_STATE, info.get()), S_OK);
  EXPECT_EQ(info->aState[0], 2u);
  // Undo of the copy removes it.
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  EXPECT_EQ(c_->CheckObject(&out), E_INVALIDARG);
}

TEST_F(ChangeTest, CopyReplacesLinkRootsByFreshLinks) {
  const OBJID src = add(root(), u"Src");
  add(src, u"S1");
  OBJID link, copy;
  ASSERT_EQ(c_->CreateLink(&a_, u"L", &src, INVALID_GUID, &link), S_OK);
  ASSERT_EQ(c_->CopyObject(&a_, u"ACopy", &b_, 2, INVALID_GUID, &copy), S_OK);
  const OBJID fresh = find(u"\\\\B\\ACopy\\Src");
  ASSERT_NE(fresh, INVALID_OBJID);
  EXPECT_EQ(flagsOf(fresh) & (F_OBJ_LINKED | F_OBJ_LINK_ROOT), F_OBJ_LINKED | F_OBJ_LINK_ROOT);
  OBJID s;
  ASSERT_EQ(c_->GetLinkSource(&fresh, &s, 1), S_OK);
  EXPECT_EQ(s, src);
  EXPECT_EQ(childNames(fresh), std::vector<std::u16string>{u"S1"});
}

TEST_F(ChangeTest, LinkRootCopiedOnItsOwnBecomesAFreshLink) {
  const OBJID src = add(root(), u"Src");
  add(src, u"S1");
  OBJID link, copy;
  ASSERT_EQ(c_->CreateLink(&a_, u"L", &src, INVALID_GUID, &link), S_OK);
  // Under the name asked for, or the link's own; the object alone or its subtree alike.
  ASSERT_EQ(c_->CopyObject(&link, u"LCopy", &b_, 2, kGroup, &copy), S_OK);
  EXPECT_EQ(pathOf(copy), u"\\\\B\\LCopy");
  ASSERT_EQ(c_->CopyObject(&link, nullptr, &b_, 1, kGroup, &copy), S_OK);
  EXPECT_EQ(pathOf(copy), u"\\\\B\\L");
  EXPECT_EQ(childNames(b_), (std::vector<std::u16string>{u"LCopy", u"L"}));
  for (const char16_t* path : {u"\\\\B\\LCopy", u"\\\\B\\L"}) {
    const OBJID fresh = find(path);
    EXPECT_EQ(flagsOf(fresh) & (F_OBJ_LINKED | F_OBJ_LINK_ROOT), F_OBJ_LINKED | F_OBJ_LINK_ROOT);
    OBJID s;
    ASSERT_EQ(c_->GetLinkSource(&fresh, &s, 1), S_OK);
    EXPECT_EQ(s, src);
    EXPECT_EQ(childNames(fresh), std::vector<std::u16string>{u"S1"});
  }
  EXPECT_EQ(c_->CopyObject(&link, u"L", &b_, 2, kGroup, &copy), kNameUsed);
  // Each copy is undone as one step.
  EXPECT_EQ(journalSize(), 2u);
  ASSERT_EQ(rb_->Rollback(2, &kGroup), S_OK);
  EXPECT_TRUE(childNames(b_).empty());
}

TEST_F(ChangeTest, MovedLinksKeepTheirSiblingsNamesApart) {
  const OBJID src = add(root(), u"Src");
  OBJID link, moved;
  ASSERT_EQ(c_->CreateLink(&a_, u"L", &src, INVALID_GUID, &link), S_OK);
  add(a_, u"Src");
  ASSERT_EQ(c_->CreateLink(&a_, u"L2", &src, INVALID_GUID, &link), S_OK);
  ASSERT_EQ(c_->MoveObject(&a_, nullptr, &b_, 2, kGroup, &moved), S_OK);
  EXPECT_EQ(childNames(moved), (std::vector<std::u16string>{u"A1", u"A2", u"L", u"Src", u"L2"}));
  for (const char16_t* path : {u"\\\\B\\A\\L", u"\\\\B\\A\\L2"}) {
    const OBJID fresh = find(path);
    ASSERT_NE(fresh, INVALID_OBJID) << qx::toUtf8(path);
    OBJID s;
    ASSERT_EQ(c_->GetLinkSource(&fresh, &s, 1), S_OK);
    EXPECT_EQ(s, src);
  }
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  EXPECT_EQ(childNames(find(u"\\\\A")), (std::vector<std::u16string>{u"A1", u"A2", u"L", u"Src", u"L2"}));
}

TEST_F(ChangeTest, MoveAndUndo) {
  OBJID moved;
  // Moving an object alone that has children would lose them: refused, nothing changes.
  EXPECT_EQ(c_->MoveObject(&a_, nullptr, &b_, 1, kGroup, &moved), kDenied);
  EXPECT_EQ(childNames(a_), (std::vector<std::u16string>{u"A1", u"A2"}));
  EXPECT_EQ(c_->MoveObject(&a_, nullptr, &a1_, 2, kGroup, &moved), E_FAIL);
  EXPECT_EQ(journalSize(), 0u);
  ASSERT_EQ(c_->MoveObject(&a_, u"Moved", &b_, 2, kGroup, &moved), S_OK);
  EXPECT_EQ(c_->CheckObject(&a_), E_INVALIDARG);
  EXPECT_EQ(pathOf(moved), u"\\\\B\\Moved");
  EXPECT_EQ(childNames(moved), (std::vector<std::u16string>{u"A1", u"A2"}));
  // The classes of the moved objects are told of the move; their records keep no trace of it.
  EXPECT_EQ(flagsOf(moved) & F_OBJ_MOVING, 0u);
  EXPECT_EQ(journalSize(), 1u);
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  const OBJID back = find(u"\\\\Moved");
  ASSERT_NE(back, INVALID_OBJID);
  EXPECT_EQ(childNames(back), (std::vector<std::u16string>{u"A1", u"A2"}));
  EXPECT_TRUE(childNames(b_).empty());
  EXPECT_EQ(journalSize(), 0u);
  const OBJID u = INVALID_OBJID;
  EXPECT_EQ(c_->MoveObject(&u, nullptr, &b_, 2, kGroup, &moved), S_FALSE);
  // The steps before a move stay undoable once the move is undone: made, renamed, moved and
  // undone step by step, the object goes back through its name to nothing.
  const OBJID x = add(back, u"X", CLSID_ContTestPlain, kGroup);
  ASSERT_EQ(c_->RenameObject(&x, u"Y", kGroup), S_OK);
  ASSERT_EQ(c_->MoveObject(&x, nullptr, &b_, 2, kGroup, &moved), S_OK);
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  EXPECT_EQ(childNames(back), (std::vector<std::u16string>{u"A1", u"A2", u"Y"}));
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  EXPECT_EQ(childNames(back), (std::vector<std::u16string>{u"A1", u"A2", u"X"}));
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  EXPECT_EQ(childNames(back), (std::vector<std::u16string>{u"A1", u"A2"}));
  EXPECT_EQ(journalSize(), 0u);
}

// A link and its members mirror their source where the link was made: moving one of them on its
// own is refused and changes nothing (a member was copied out unlinked and stayed, a link was made
// a second time at the new place while the move failed). A moved source keeps its link: made
// anew of the moved copy, in its place and under its name (it went with the source's old place).
TEST_F(ChangeTest, ALinkFollowsItsMovedSourceAndIsNotMovedOnItsOwn) {
  OBJID link, moved;
  ASSERT_EQ(c_->CreateLink(&b_, u"L", &a_, kGroup, &link), S_OK);
  add(b_, u"B2");
  const OBJID member = find(u"\\\\B\\L\\A1");
  ASSERT_NE(member, INVALID_OBJID);
  const OBJID to = add(root(), u"To");
  for (const OBJID& object : {member, link}) {
    SCOPED_TRACE(object == link ? "link" : "member");
    EXPECT_EQ(c_->MoveObject(&object, nullptr, &to, 2, kGroup, &moved), kDenied);
    EXPECT_EQ(moved, INVALID_OBJID);
    EXPECT_EQ(c_->CheckObject(&object), S_OK);
    EXPECT_TRUE(childNames(to).empty());
    EXPECT_EQ(childNames(link), (std::vector<std::u16string>{u"A1", u"A2"}));
    EXPECT_EQ(journalSize(), 1u);
  }
  auto expectLinkOf = [&](const OBJID& source) {
    const OBJID now = find(u"\\\\B\\L");
    OBJID linked = INVALID_OBJID;
    EXPECT_EQ(c_->GetLinkSource(&now, &linked, 1), S_OK);
    EXPECT_EQ(linked, source);
    EXPECT_EQ(childNames(now), (std::vector<std::u16string>{u"A1", u"A2"}));
    EXPECT_EQ(childNames(b_), (std::vector<std::u16string>{u"L", u"B2"}));
  };
  ASSERT_EQ(c_->MoveObject(&a_, nullptr, &to, 2, kGroup, &moved), S_OK);
  expectLinkOf(moved);
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  expectLinkOf(find(u"\\\\A"));
  // The link's own entry names the link made anew: its undo removes it.
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  EXPECT_EQ(childNames(b_), std::vector<std::u16string>{u"B2"});
  EXPECT_EQ(journalSize(), 0u);
}

// The steps made below an object before it was moved (a child made, a child renamed, a child
// moved out of it) stay undoable, in their order, once the move is undone.
TEST_F(ChangeTest, UndoOfAMoveKeepsTheStepsBelowItUndoable) {
  add(a_, u"X", CLSID_ContTestPlain, kGroup);
  ASSERT_EQ(c_->RenameObject(&a1_, u"First", kGroup), S_OK);
  OBJID moved;
  ASSERT_EQ(c_->MoveObject(&a2_, nullptr, &b_, 2, kGroup, &moved), S_OK);
  ASSERT_EQ(c_->MoveObject(&a_, u"AM", &b_, 2, kGroup, &moved), S_OK);
  const std::vector<std::vector<std::u16string>> steps{
      {u"First", u"X"}, {u"First", u"X", u"A2"}, {u"A1", u"X", u"A2"}, {u"A1", u"A2"}};
  for (size_t i = 0; i < steps.size(); ++i) {
    ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
    const OBJID a = find(u"\\\\AM");  // back under the name the move gave it
    ASSERT_NE(a, INVALID_OBJID) << i;
    EXPECT_EQ(childNames(a), steps[i]) << i;
  }
  EXPECT_TRUE(childNames(b_).empty());
  EXPECT_EQ(journalSize(), 0u);
}

// Objects deleted below a moved one (a child, a link) go along out of sight, and the undo of
// their deletion brings them back once the move is undone.
TEST_F(ChangeTest, ObjectsDeletedBelowAMovedOneComeBackWithTheirUndo) {
  const OBJID src = add(root(), u"Src");
  add(src, u"S1");
  OBJID link, out;
  ASSERT_EQ(c_->CreateLink(&a_, u"L", &src, INVALID_GUID, &link), S_OK);
  ASSERT_EQ(c_->DeleteTree(&a1_, kGroup), S_OK);
  ASSERT_EQ(c_->DeleteTree(&link, kGroup), S_OK);
  ASSERT_EQ(c_->MoveObject(&a_, u"M", &b_, 2, kGroup, &out), S_OK);
  EXPECT_EQ(childNames(out), std::vector<std::u16string>{u"A2"});
  const std::vector<std::vector<std::u16string>> steps{{u"A2"}, {u"A2", u"Src"}, {u"A1", u"A2", u"Src"}};
  for (size_t i = 0; i < steps.size(); ++i) {
    ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
    const OBJID m = find(u"\\\\M");
    ASSERT_NE(m, INVALID_OBJID) << i;
    EXPECT_EQ(childNames(m), steps[i]) << i;
  }
  const OBJID back = find(u"\\\\M\\Src");
  OBJID s;
  ASSERT_EQ(c_->GetLinkSource(&back, &s, 1), S_OK);
  EXPECT_EQ(s, src);
  EXPECT_EQ(childNames(back), std::vector<std::u16string>{u"S1"});
  EXPECT_EQ(journalSize(), 0u);
}

// A copy whose class cannot build one of its objects is not kept (the copy fails with the class's
// answer), and a move of that object changes nothing.
TEST_F(ChangeTest, ACopyThatAClassCannotBuildIsNotKept) {
  {
    qx::ComPtr<ITextProperty> tp;
    ASSERT_EQ(c_->OpenObject(&a2_, nullptr, IID_ITextProperty, tp.put_void(), 0), S_OK);
    ASSERT_EQ(tp->SetTextProperty(u"Note = \"refuse copy\""), S_OK);
  }
  OBJID out;
  EXPECT_EQ(c_->CopyObject(&a_, u"ACopy", &b_, 2, kGroup, &out), kContTestRefused);
  EXPECT_EQ(out, INVALID_OBJID);
  EXPECT_EQ(find(u"\\\\B\\ACopy"), INVALID_OBJID);
  EXPECT_EQ(journalSize(), 0u);
  EXPECT_EQ(c_->MoveObject(&a_, nullptr, &b_, 2, kGroup, &out), E_FAIL);
  EXPECT_EQ(childNames(a_), (std::vector<std::u16string>{u"A1", u"A2"}));
  EXPECT_TRUE(childNames(b_).empty());
  // Deleted, the refusing object does not stop the move that carries it along.
  {
    const OBJID keep = add(root(), u"Keep");
    const OBJID refusing = add(keep, u"R");
    qx::ComPtr<ITextProperty> tp;
    ASSERT_EQ(c_->OpenObject(&refusing, nullptr, IID_ITextProperty, tp.put_void(), 0), S_OK);
    ASSERT_EQ(tp->SetTextProperty(u"Note = \"refuse copy\""), S_OK);
    tp.reset();
    ASSERT_EQ(c_->DeleteTree(&refusing, kGroup), S_OK);
    ASSERT_EQ(c_->MoveObject(&keep, u"Kept", &a1_, 2, INVALID_GUID, &out), S_OK);
    EXPECT_TRUE(childNames(out).empty());
    ASSERT_EQ(c_->DeleteTree(&out, INVALID_GUID), S_OK);
    ASSERT_EQ(rb_->FlushRollback(0, &kGroup), S_OK);
  }
  // Without the refusing object the copy is made.
  ASSERT_EQ(c_->CopyObject(&a_, u"Alone", &b_, 1, kGroup, &out), S_OK);
  EXPECT_EQ(childNames(b_), std::vector<std::u16string>{u"Alone"});
  // A link keeps the members its classes decline to open; a folder holding such a link is
  // copied and moved as any other, with a fresh link in the link's place.
  const OBJID f = add(root(), u"F");
  const OBJID to = add(root(), u"To");
  OBJID link;
  ASSERT_EQ(c_->CreateLink(&f, u"L", &a_, INVALID_GUID, &link), S_OK);
  EXPECT_EQ(childNames(link), (std::vector<std::u16string>{u"A1", u"A2"}));
  ASSERT_EQ(c_->CopyObject(&f, u"FCopy", &to, 2, kGroup, &out), S_OK);
  EXPECT_EQ(childNames(find(u"\\\\To\\FCopy\\A")), (std::vector<std::u16string>{u"A1", u"A2"}));
  ASSERT_EQ(c_->MoveObject(&f, u"FMoved", &to, 2, kGroup, &out), S_OK);
  EXPECT_EQ(childNames(find(u"\\\\To\\FMoved\\A")), (std::vector<std::u16string>{u"A1", u"A2"}));
  EXPECT_EQ(find(u"\\\\F"), INVALID_OBJID);
}

TEST_F(ChangeTest, PositionsAmongVisibleSiblings) {
  const OBJID a3 = add(a_, u"A3");
  add(a_, u"A4");
  ASSERT_EQ(c_->DeleteTree(&a2_, kGroup), S_OK);  // invisible items keep their slots
  ASSERT_EQ(c_->MoveObjectPosition(&a1_, 100, kGroup), S_OK);
  EXPECT_EQ(childNames(a_), (std::vector<std::u16string>{u"A3", u"A4", u"A1"}));
  ASSERT_EQ(c_->MoveObjectPosition(&a3, 0, kGroup), S_OK);
  EXPECT_EQ(journalSize(), 3u);  // the deletion, two moves (also by 0)
  ASSERT_EQ(rb_->Rollback(2, &kGroup), S_OK);
  EXPECT_EQ(childNames(a_), (std::vector<std::u16string>{u"A1", u"A3", u"A4"}));
  // A move stopped at either end is undone by the change made, not by the one asked for.
  const struct {
    const OBJID* object;
    LONG delta;
    std::vector<std::u16string> moved;
  } stops[] = {{&a3, 100, {u"A1", u"A4", u"A3"}}, {&a1_, -1, {u"A1", u"A3", u"A4"}}, {&a3, -5, {u"A3", u"A1", u"A4"}}};
  for (const auto& k : stops) {
    SCOPED_TRACE(k.delta);
    ASSERT_EQ(c_->MoveObjectPosition(k.object, k.delta, kGroup), S_OK);
    EXPECT_EQ(childNames(a_), k.moved);
    ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
    EXPECT_EQ(childNames(a_), (std::vector<std::u16string>{u"A1", u"A3", u"A4"}));
  }
  const OBJID r = root();
  EXPECT_EQ(c_->MoveObjectPosition(&r, 1, kGroup), kDenied);
  OBJID gone = a1_;
  gone.guid.Data1 ^= 1;
  EXPECT_EQ(c_->MoveObjectPosition(&gone, 1, kGroup), S_OK);
}

TEST_F(ChangeTest, Notes) {
  ASSERT_EQ(c_->SetObjectNote(&a1_, u"first note"), S_OK);
  EXPECT_TRUE(flagsOf(a1_) & F_OBJ_HAS_NOTE);
  const OBJID ids[] = {a1_, a2_};
  qx::ObjInfoHolder info;
  ASSERT_EQ(c_->GetObjectsInfo(ids, 2, F_OBJINFO_NOTE, info.get()), S_OK);
  EXPECT_EQ(std::u16string(info->pszNotes, info->nNotesLength),
            std::u16string(u"first note\0\0\0", 13));
  ASSERT_EQ(c_->SetObjectNote(&a1_, nullptr), S_OK);
  EXPECT_FALSE(flagsOf(a1_) & F_OBJ_HAS_NOTE);
}

TEST_F(ChangeTest, UndoAndFlushOfDeletions) {
  ASSERT_EQ(c_->DeleteTree(&a_, kGroup), S_OK);
  EXPECT_EQ(childNames(root()), std::vector<std::u16string>{u"B"});
  ROLLBACKDATA_tag head{};
  OBJID obj;
  ASSERT_EQ(rb_->GetLastRollbackEntry(&kGroup, &head, &obj), S_OK);
  EXPECT_EQ(head.dwKind, 2u);
  EXPECT_EQ(obj, a_);
  EXPECT_EQ(rb_->GetLastRollbackEntry(&kOther, &head, &obj), E_FAIL);
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  EXPECT_EQ(childNames(root()), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(childNames(a_), (std::vector<std::u16string>{u"A1", u"A2"}));

  // Flushing makes a deletion final and drops the deletions below it.
  ASSERT_EQ(c_->DeleteTree(&a1_, kGroup), S_OK);
  ASSERT_EQ(c_->DeleteTree(&a_, kGroup), S_OK);
  EXPECT_EQ(journalSize(), 2u);
  ASSERT_EQ(rb_->FlushRollback(static_cast<DWORD>(-1), &kGroup), S_OK);
  EXPECT_EQ(journalSize(), 0u);
  EXPECT_EQ(c_->CheckObject(&a_), E_INVALIDARG);
  EXPECT_EQ(c_->CheckObject(&a1_), E_INVALIDARG);
  EXPECT_EQ(rb_->GetLastRollbackEntry(&kGroup, &head, &obj), E_FAIL);
}

// A deleted object's name is free until its deletion is undone: a sibling that took it meanwhile
// (made outside the group, so its entry is not undone first) keeps it, and the object comes back
// under the name numbered with the first free number, so that paths stay unique.
TEST_F(ChangeTest, UndoOfADeletionKeepsTheNamesOfSiblingsApart) {
  ASSERT_EQ(c_->DeleteTree(&a1_, kGroup), S_OK);
  const OBJID taken = add(a_, u"A1");
  add(a_, u"A1 2");
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  EXPECT_EQ(childNames(a_), (std::vector<std::u16string>{u"A1 3", u"A2", u"A1", u"A1 2"}));
  EXPECT_EQ(find(u"\\\\A\\A1"), taken);
  EXPECT_EQ(find(u"\\\\A\\A1 3"), a1_);
  // Without a clash the name is kept.
  ASSERT_EQ(c_->DeleteTree(&a2_, kGroup), S_OK);
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  EXPECT_EQ(nameOf(a2_), u"A2");
  EXPECT_EQ(journalSize(), 0u);
}

// The same holds for the old name of a renamed object: the undo gives the name back numbered
// rather than leaving the object as it is and dropping the step.
TEST_F(ChangeTest, UndoOfARenameWhoseOldNameWasTakenNumbersIt) {
  ASSERT_EQ(c_->RenameObject(&a1_, u"First", kGroup), S_OK);
  const OBJID taken = add(a_, u"A1");
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  EXPECT_EQ(nameOf(a1_), u"A1 2");
  EXPECT_EQ(find(u"\\\\A\\A1"), taken);
  EXPECT_EQ(journalSize(), 0u);
}

TEST_F(ChangeTest, RollbackByCountAndGroupAndFlushStopsAtAnotherGroup) {
  const OBJID x = add(root(), u"X", CLSID_ContTestPlain, kGroup);
  const OBJID y = add(root(), u"Y", CLSID_ContTestPlain, kOther);
  const OBJID z = add(root(), u"Z", CLSID_ContTestPlain, kGroup);
  (void)z;
  // Newer entries of another group are skipped.
  ASSERT_EQ(rb_->Rollback(1, &kOther), S_OK);
  EXPECT_EQ(c_->CheckObject(&y), E_INVALIDARG);
  EXPECT_EQ(journalSize(), 2u);
  // The oldest entry is of kGroup; the journal is flushed group by group from the oldest.
  ASSERT_EQ(rb_->FlushRollback(static_cast<DWORD>(-1), &kOther), S_OK);
  EXPECT_EQ(journalSize(), 2u);
  ASSERT_EQ(rb_->Rollback(5, &kGroup), S_OK);
  EXPECT_EQ(c_->CheckObject(&x), E_INVALIDARG);
  EXPECT_EQ(journalSize(), 0u);
  ROLLBACKDATA_tag head{};
  EXPECT_EQ(rb_->GetLastRollbackEntry(&INVALID_GUID, &head, nullptr), E_FAIL);
  add(root(), u"W", CLSID_ContTestPlain, kGroup);
  EXPECT_EQ(rb_->GetLastRollbackEntry(&INVALID_GUID, &head, nullptr), S_OK);
}

TEST_F(ChangeTest, UndoOfADeletionBringsBackTheLinksItMarked) {
  OBJID link;
  ASSERT_EQ(c_->CreateLink(&b_, u"L", &a_, INVALID_GUID, &link), S_OK);
  ASSERT_EQ(c_->DeleteTree(&a_, kGroup), S_OK);
  EXPECT_TRUE(childNames(b_).empty());
  ASSERT_EQ(rb_->Rollback(1, &kGroup), S_OK);
  EXPECT_EQ(childNames(b_), std::vector<std::u16string>{u"L"});
  EXPECT_FALSE(flagsOf(link) & F_OBJ_DELETED);
}

TEST_F(ChangeTest, ClosedContainerAnswersEFail) {
  rb_.reset();
  closeAll();
  ASSERT_EQ(open(qx::kContainerOpenExisting), S_OK);
  ComPtr<IObjectContainer> c = c_;
  ComPtr<IObjectContainer2> c2;
  c->QueryInterface(IID_IObjectContainer2, c2.put_void());
  ComPtr<IRollbackServer> rb;
  c->QueryInterface(IID_IRollbackServer, rb.put_void());
  ASSERT_EQ(c2->Close(), S_OK);
  EXPECT_EQ(c2->Close(), E_FAIL);
  OBJID r{}, out;
  EXPECT_EQ(c->GetRootObject(&r), S_OK);
  EXPECT_EQ(c->CreateObject(&r, u"X", nullptr, INVALID_GUID, &out), E_FAIL);
  qx::ObjInfoHolder info;
  EXPECT_EQ(c->EnumChildren(&r, F_OBJINFO_NAME, info.get()), E_FAIL);
  EXPECT_EQ(c->DeleteTree(&r, kGroup), E_FAIL);
  DWORD n = 0;
  EXPECT_EQ(rb->GetRollbackCount(&n, nullptr), E_FAIL);
  EXPECT_EQ(c->FindByPath(u"\\", nullptr, &out, nullptr), E_FAIL);
}

TEST_F(ChangeTest, ClassesAreToldOfFinalDeletionsChildrenFirst) {
  const std::filesystem::path log = dir_ / "deleted.txt";
  setenv("QXCONTTEST_DELETED", log.c_str(), 1);
  add(a1_, u"Leaf");
  ASSERT_EQ(c_->DeleteTree(&a_, kGroup), S_OK);
  EXPECT_FALSE(std::filesystem::exists(log));  // soft: nothing removed yet
  ASSERT_EQ(rb_->FlushRollback(static_cast<DWORD>(-1), &kGroup), S_OK);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_EQ(lines, (std::vector<std::string>{"\\\\A\\A1\\Leaf", "\\\\A\\A1", "\\\\A\\A2", "\\\\A"}));
  unsetenv("QXCONTTEST_DELETED");
}

}  // namespace
}  // namespace qxtest
