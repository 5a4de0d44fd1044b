// Tags, type tags and state words of single objects, the state event only on change, and the
// system objects by kind.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fixture.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qxutilcls/heapfile.h"

using qx::ComPtr;

namespace qxtest {
namespace {

class StateCodes final : public qx::ComObject<StateCodes, IObjectContainerEventHandler> {
 public:
  HRESULT OnContainerNotify(const OBJINFO_tag*, DWORD count, const DWORD* codes) override {
    std::lock_guard<std::mutex> g(m);
    all.insert(all.end(), codes, codes + count);
    cv.notify_all();
    return S_OK;
  }
  bool waitFor(DWORD code) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(20),
                       [&] { return std::find(all.begin(), all.end(), code) != all.end(); });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<DWORD> all;
};

class ServicesTest : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  }
};

TEST_F(ServicesTest, TagsAndTypeTags) {
  ComPtr<IObjectTag> t;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectTag, t.put_void()), S_OK);
  const OBJID a = add(root(), u"A"), b = add(a, u"B");
  DWORD v = 0;
  ASSERT_EQ(t->GetTag(&b, &v), S_OK);
  EXPECT_NE(v, 0u);
  ASSERT_EQ(t->SetTag(&b, 4711), S_OK);
  ASSERT_EQ(t->SetTypeTag(&b, 12), S_OK);
  EXPECT_EQ(t->GetTag(&b, &v), S_OK);
  EXPECT_EQ(v, 4711u);
  EXPECT_EQ(t->GetTypeTag(&b, &v), S_OK);
  EXPECT_EQ(v, 12u);
  OBJID found;
  EXPECT_EQ(t->FindByTag(4711, &found), S_OK);
  EXPECT_EQ(found, b);
  EXPECT_EQ(t->FindByTag(99999, &found), S_FALSE);
  EXPECT_EQ(found, INVALID_OBJID);
  EXPECT_EQ(t->FindByTag(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(t->GetTag(&b, nullptr), E_INVALIDARG);
  const OBJID nowhere{GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 4096};
  EXPECT_EQ(t->GetTag(&nowhere, &v), E_HANDLE);
  closeAll();
  EXPECT_EQ(t->GetTag(&b, &v), E_FAIL);
}

TEST_F(ServicesTest, StateEventOnlyOnChange) {
  ComPtr<IObjectState> s;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectState, s.put_void()), S_OK);
  ComPtr<IObjectContainerEventSource> src;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerEventSource, src.put_void()), S_OK);
  const OBJID a = add(root(), u"A");
  auto rec = ComPtr<StateCodes>::attach(new StateCodes);
  DWORD cookie = 0;
  ASSERT_EQ(src->Advise(rec.get(), 0x3FFFFF, nullptr, FALSE, 0, &cookie), S_OK);
  DWORD v = 1;
  ASSERT_EQ(s->GetState(&a, &v), S_OK);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(s->SetState(&a, 0), S_OK);  // the same value: no event
  EXPECT_EQ(s->SetState(&a, 5), S_OK);
  ASSERT_EQ(c_->FireObjectEvent(&a, qx::kContainerEventStatusCode), S_OK);  // a marker after both
  ASSERT_TRUE(rec->waitFor(qx::kContainerEventStatusCode));
  {
    std::lock_guard<std::mutex> g(rec->m);
    EXPECT_EQ(std::count(rec->all.begin(), rec->all.end(), qx::kContainerEventState), 1);
  }
  EXPECT_EQ(s->GetState(&a, &v), S_OK);
  EXPECT_EQ(v, 5u);
  const OBJID nowhere{GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 4096};
  EXPECT_EQ(s->SetState(&nowhere, 1), E_HANDLE);
  src->Unadvise(cookie);
}

TEST_F(ServicesTest, SystemObjectsByKind) {
  ComPtr<IContainerSystemObjects> so;
  ASSERT_EQ(c_->QueryInterface(IID_IContainerSystemObjects, so.put_void()), S_OK);
  ComPtr<IContTestObject> log1, log2;
  ASSERT_EQ(so->GetSystemObject(CLSID_EventLog, IID_IContTestObject, log1.put_void()), S_OK);
  ASSERT_EQ(so->GetSystemObject(CLSID_EventLog, IID_IContTestObject, log2.put_void()), S_OK);
  CREATEDATA_tag d1{}, d2{};
  log1->GetCreateData(&d1);
  log2->GetCreateData(&d2);
  EXPECT_EQ(d1.objid, d2.objid);  // made once
  EXPECT_EQ(pathOf(d1.objid), u"\\\\ROOT_EVENTLOG\\EventLog");  // below the system root
  ComPtr<IRunObjectContainer> rc;
  EXPECT_EQ(so->GetSystemObject(qx::kSystemObjectRunningObjects, IID_IRunObjectContainer, rc.put_void()), S_OK);
  ComPtr<IUnknown> trend;
  EXPECT_EQ(so->GetSystemObject(qx::kSystemObjectTrendFile, IID_IHeapInit, trend.put_void()), S_OK);
  ComPtr<IUnknown> other;
  EXPECT_EQ(so->GetSystemObject(CLSID_ContTestPlain, IID_IUnknown, other.put_void()), E_INVALIDARG);
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace qxtest
