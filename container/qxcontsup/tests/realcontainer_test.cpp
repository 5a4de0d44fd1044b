// The multi-event source in a real object container: the container aggregates it, and event-aware
// container objects of a class library on the container base classes fan their events out to a
// persistent subscriber that the container opens; an object with such a subscriber still dies.
#include "components/qxcontsuptest.h"
#include "container.h"
#include "qxcont/objcont.h"
#include "support.h"

namespace qxcontsup_test {
namespace {

class RealContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // qxbasecf serves the data-event handler that every event-aware object aggregates.
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("qxutilcls").string(),
                                   (qx::test::buildDir() / "lib" / "libqxbasecf.so").string(),
                                   qx::test::componentPath("qxcontsup").string(),
                                   qx::test::componentPath("qxcontsuptest").string()}),
              0);
    const auto dir = qx::test::makeTempDir("supcont");
    TUnknown* obj = nullptr;
    ASSERT_EQ(Monitor::TObjectContainer::Create(nullptr, &obj), S_OK);
    qx::ComPtr<IPrivateContainer> p;
    obj->NondelegatingQueryInterface(IID_IPrivateContainer, p.put_void());
    obj->NondelegatingRelease();
    ASSERT_EQ(p->InitContainer(nullptr, (dir / "Box").u16string().c_str(), 1, u"Box"), S_OK);
    ASSERT_EQ(p->QueryInterface(IID_IObjectContainer, c_.put_void()), S_OK);
    ASSERT_EQ(c_->GetRootObject(&root_), S_OK);
    ASSERT_EQ(c_->CreateObject(&root_, u"Owner", &CLSID_SupTestEventObject, INVALID_GUID, &owner_), S_OK);
    ASSERT_EQ(c_->CreateObject(&root_, u"Subscriber", &CLSID_SupTestEventObject, INVALID_GUID, &sub_), S_OK);
  }
  void TearDown() override {
    if (c_) {
      qx::ComPtr<IObjectContainer2> c2;
      if (SUCCEEDED(c_->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
    }
  }
  template <class I>
  qx::ComPtr<I> open(const OBJID& id, REFIID riid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(c_->OpenObject(&id, nullptr, riid, p.put_void(), 0), S_OK);
    return p;
  }

  qx::ComPtr<IObjectContainer> c_;
  OBJID root_{}, owner_{}, sub_{};
};

TEST_F(RealContainerTest, ContainerAggregatesTheRealSource) {
  qx::ComPtr<IEventSource> src;
  ASSERT_EQ(c_->QueryInterface(IID_IEventSource, src.put_void()), S_OK);  // forwarded to the part
  Journal j;
  auto h = qx::makeObject<RecordingHandler>(&j, "h");
  DWORD cookie = 0;
  EXPECT_EQ(src->Advise(h.get(), &cookie, 0, nullptr), S_OK);
  EXPECT_EQ(cookie, 1u);
  EXPECT_EQ(src->Unadvise(cookie), S_OK);
}

TEST_F(RealContainerTest, PersistentSubscriberReceivesAndTheOwnerStillDies) {
  auto subscriber = open<ISupTestEventObject>(sub_, IID_ISupTestEventObject);
  ASSERT_TRUE(subscriber);
  {
    auto owner = open<ISupTestEventObject>(owner_, IID_ISupTestEventObject);
    ASSERT_TRUE(owner);
    qx::ComPtr<IEventSource> src;
    ASSERT_EQ(owner->QueryInterface(IID_IEventSource, src.put_void()), S_OK);
    auto scalar = qx::makeObject<Scalar>(sub_);
    DWORD cookie = 0;
    ASSERT_EQ(src->Advise(nullptr, &cookie, F_EVH_PERSISTENT, scalar.get()), S_OK);
    EXPECT_EQ(owner->Fire(41), S_OK);
    DWORD n = 0, type = 0;
    subscriber->Received(&n, &type);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(type, 41u);
    LONG alive = 0;
    subscriber->Alive(&alive);
    EXPECT_EQ(alive, 2);
  }
  LONG alive = 0;
  subscriber->Alive(&alive);
  EXPECT_EQ(alive, 1);  // the owner went with its last reference

  // Opened again, it loads its subscriber from its storage and is subscribed at once.
  {
    auto owner = open<ISupTestEventObject>(owner_, IID_ISupTestEventObject);
    ASSERT_TRUE(owner);
    qx::ComPtr<IEventSourceInfo> info;
    ASSERT_EQ(owner->QueryInterface(IID_IEventSourceInfo, info.put_void()), S_OK);
    DWORD persistent = 0;
    info->GetPersistentCount(&persistent);
    EXPECT_EQ(persistent, 1u);
    EXPECT_EQ(owner->Fire(42), S_OK);
    DWORD n = 0, type = 0;
    subscriber->Received(&n, &type);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(type, 42u);
  }
  subscriber->Alive(&alive);
  EXPECT_EQ(alive, 1);
}

}  // namespace
}  // namespace qxcontsup_test
