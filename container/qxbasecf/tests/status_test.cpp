// The status part: roll-up of the highest child code to the ancestors, the stream "OSC", and
// store failures.
#include <functional>
#include <thread>

#include "parts_fixture.h"
#include "qx/bytes.h"

namespace parts_test {
namespace {

// A plant P below the root with three children A, B and C, every one an object of the test
// class opened through the factory (so that a child's report reaches the live parent).
class StatusTest : public PartsTest {
 public:
  void SetUp() override {
    PartsTest::SetUp();
    p = add(container_->root(), u"P");
    a = add(p, u"A");
    b = add(p, u"B");
    c = add(p, u"C");
  }
  DWORD code(const OBJID& id) {
    DWORD v = 0xDEAD;
    EXPECT_EQ(open(id)->GetObjectStatusCode(&v), S_OK);
    return v;
  }
  size_t statusEvents(const OBJID& id) {
    size_t n = 0;
    for (const auto& [who, ev] : container_->firedObjectEvents())
      if (who == id && ev == qx::kContainerEventStatusCode) ++n;
    return n;
  }
  OBJID p{}, a{}, b{}, c{};
};

TEST_F(StatusTest, RollUpTable) {
  // Every case starts from codes 0 and ends with the parent's code and its status events.
  struct Case {
    const char* name;
    std::function<void(StatusTest&)> steps;
    DWORD parent;
    size_t parentEvents;
  } cases[] = {
      {"a child raises its parent", [](StatusTest& t) { t.open(t.a)->SetObjectStatusCode(7); }, 7, 1},
      {"the highest child wins",
       [](StatusTest& t) {
         t.open(t.a)->SetObjectStatusCode(3);
         t.open(t.b)->SetObjectStatusCode(9);
         t.open(t.c)->SetObjectStatusCode(5);
       },
       9, 2},
      {"codes compare unsigned",
       [](StatusTest& t) {
         t.open(t.a)->SetObjectStatusCode(7);
         t.open(t.b)->SetObjectStatusCode(0x80000000u);
       },
       0x80000000u, 2},
      {"the same code twice notifies once",
       [](StatusTest& t) {
         auto x = t.open(t.a);
         x->SetObjectStatusCode(4);
         x->SetObjectStatusCode(4);
       },
       4, 1},
      {"a lowered child lowers its parent",
       [](StatusTest& t) {
         auto x = t.open(t.a);
         x->SetObjectStatusCode(8);
         x->SetObjectStatusCode(2);
       },
       2, 2},
      {"a direct code holds until the next report",
       [](StatusTest& t) {
         t.open(t.b)->SetObjectStatusCode(7);
         t.open(t.p)->SetObjectStatusCode(5);
         EXPECT_EQ(t.code(t.p), 5u);
         t.open(t.a)->SetObjectStatusCode(1);
       },
       7, 3},
      {"a deleted child's code goes with it",
       [](StatusTest& t) {
         t.open(t.a)->SetObjectStatusCode(9);
         t.open(t.b)->SetObjectStatusCode(3);
         t.container_->DeleteObject(&t.a);
         t.open(t.c)->SetObjectStatusCode(1);
       },
       3, 2},
      {"a child that reports twice keeps one record",
       [](StatusTest& t) {
         auto pp = t.open(t.p);
         pp->ChildSetStatusCode(&t.a, 6);
         pp->ChildSetStatusCode(&t.a, 2);
       },
       2, 2},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    TearDown();
    SetUp();
    cs.steps(*this);
    EXPECT_EQ(code(p), cs.parent);
    EXPECT_EQ(statusEvents(p), cs.parentEvents);
    // The root has no object behind it: the chain ends at P.
    EXPECT_EQ(statusEvents(container_->root()), 0u);
  }
}

TEST_F(StatusTest, StreamLayoutAndLoading) {
  auto pp = open(p);  // held, so that the children's reports reach this instance
  open(b)->SetObjectStatusCode(7);
  // P's own code, then its children: the reporter first, the others as the container lists them.
  std::vector<uint8_t> want;
  qx::ByteWriter w(want);
  w.u32(7);
  w.u32(3);
  for (auto [id, v] : {std::pair{b, 7u}, {a, 0u}, {c, 0u}}) {
    qx::writeObjid(w, id);
    w.u32(v);
  }
  EXPECT_EQ(streamBytes(storage(p, F_STORAGE_OWN).get(), u"OSC"), want);
  // B's own stream: its code and no children.
  EXPECT_EQ(streamBytes(storage(b, F_STORAGE_OWN).get(), u"OSC"),
            (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0}));
  pp.reset();
  EXPECT_EQ(code(p), 7u);

  // A short stream gives what it holds; a count beyond the records reads the whole records only.
  OBJID x = add(container_->root(), u"X");
  putStream(storage(x, F_STORAGE_OWN).get(), u"OSC", {5, 0, 0});
  EXPECT_EQ(code(x), 0u);
  std::vector<uint8_t> lying;
  qx::ByteWriter lw(lying);
  lw.u32(3);
  lw.u32(0xFFFFFFFFu);
  qx::writeObjid(lw, a);
  lw.u32(11);
  lying.push_back(1);
  putStream(storage(x, F_STORAGE_OWN).get(), u"OSC", lying);
  auto ox = open(x);
  DWORD v = 0;
  ox->GetObjectStatusCode(&v);
  EXPECT_EQ(v, 3u);
  // The one stored record is kept until a report lists the real children (X has none).
  ox->ChildSetStatusCode(&b, 1);
  ox->GetObjectStatusCode(&v);
  EXPECT_EQ(v, 0u);
}

TEST_F(StatusTest, StoreFailuresAreReportedAndChangeNothing) {
  auto refusing = qx::fakes::RefusingStorage::create(storage(p, F_OBJ_PRIVATE_STORAGE).get());
  container_->setStorage(p, F_OBJ_PRIVATE_STORAGE, refusing.get());
  auto pp = open(p);
  ASSERT_EQ(pp->SetObjectStatusCode(2), S_OK);
  refusing->refuse = true;
  EXPECT_EQ(pp->SetObjectStatusCode(5), STG_E_ACCESSDENIED);
  EXPECT_EQ(pp->ChildSetStatusCode(&a, 9), STG_E_ACCESSDENIED);
  DWORD v = 0;
  pp->GetObjectStatusCode(&v);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(statusEvents(p), 1u);
  refusing->refuse = false;
  // The refused child report left no record behind: B's report alone decides.
  EXPECT_EQ(pp->ChildSetStatusCode(&b, 1), S_OK);
  pp->GetObjectStatusCode(&v);
  EXPECT_EQ(v, 1u);

  // A container that cannot list the children drops no record.
  container_->setClosed(true);
  EXPECT_EQ(pp->ChildSetStatusCode(&c, 4), S_OK);
  container_->setClosed(false);
  pp->GetObjectStatusCode(&v);
  EXPECT_EQ(v, 4u);
  EXPECT_EQ(pp->ChildSetStatusCode(&c, 0), S_OK);
  pp->GetObjectStatusCode(&v);
  EXPECT_EQ(v, 1u);
}


TEST_F(StatusTest, ParentAndChildrenSetFromSeveralThreads) {
  // P and A stay open, as the container keeps its open objects: every report reaches them. C is
  // opened afresh each time, so objects are created while the others report.
  auto pp = open(p);
  auto pa = open(a);
  container_->setInstance(p, pp.get());
  container_->setInstance(a, pa.get());
  constexpr int kRounds = 200;
  std::thread child([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(pa->SetObjectStatusCode(1 + i % 7), S_OK);
  });
  std::thread parent([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(pp->SetObjectStatusCode(100 + i % 5), S_OK);
      EXPECT_EQ(pp->ChildSetStatusCode(&b, i % 3), S_OK);
    }
  });
  std::thread fresh([&] {
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(open(c)->SetObjectStatusCode(i % 2 ? 3 : 4), S_OK);
  });
  child.join();
  parent.join();
  fresh.join();
  // Once the threads are done, the next report settles the parent on its children's highest code.
  EXPECT_EQ(pp->ChildSetStatusCode(&b, 2), S_OK);
  EXPECT_EQ(pa->SetObjectStatusCode(6), S_OK);
  EXPECT_EQ(code(p), 6u);
  EXPECT_EQ(pa->SetObjectStatusCode(1), S_OK);
  EXPECT_EQ(code(p), 3u);  // C's last report (3) over B's 2
  container_->setInstance(p, nullptr);
  container_->setInstance(a, nullptr);
}

}  // namespace
}  // namespace parts_test
