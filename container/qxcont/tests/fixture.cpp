#include "fixture.h"

#include <fstream>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfw/unknown.h"

namespace qxtest {

int g_multiEventInits = 0;

namespace {

struct MultiEventParts : IAgregateInit, IEventSource {};

class TFakeMultiEventSource final : public TUnknownT<TUnknown, MultiEventParts> {
 public:
  using TUnknownT::TUnknownT;
  using TUnknown::Init;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IAgregateInit) return ReturnInterface(static_cast<IAgregateInit*>(this), ppv);
    if (ppv && riid == IID_IEventSource) return ReturnInterface(static_cast<IEventSource*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override {
    ++g_multiEventInits;
    return S_OK;
  }
  HRESULT Detach() override { return S_OK; }
  HRESULT DeleteData() override { return S_OK; }
  HRESULT Advise(IEventHandler*, DWORD*, DWORD, IUnknown*) override { return S_OK; }
  HRESULT Unadvise(DWORD) override { return S_OK; }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return S_OK; }
};

class TFakeMultiEventFactory final : public qx::ComObject<TFakeMultiEventFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* o = new TFakeMultiEventSource(outer);
    HRESULT hr = o->NondelegatingQueryInterface(riid, ppv);
    o->NondelegatingRelease();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

std::vector<BYTE> readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void ContainerTest::SetUpTestSuite() {}

void ContainerTest::SetUp() {
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("qxutilcls").string(),
                                 qx::test::componentPath("qxconttest").string()}),
            0);
  auto f = qx::ComPtr<TFakeMultiEventFactory>::attach(new TFakeMultiEventFactory);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_MultiEventSource, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  dir_ = qx::test::makeTempDir("cont");
}

void ContainerTest::TearDown() { closeAll(); }

qx::ComPtr<IPrivateContainer> ContainerTest::makeContainer() {
  TUnknown* obj = nullptr;
  EXPECT_EQ(Monitor::TObjectContainer::Create(nullptr, &obj), S_OK);
  qx::ComPtr<IPrivateContainer> p;
  obj->NondelegatingQueryInterface(IID_IPrivateContainer, p.put_void());
  obj->NondelegatingRelease();
  return p;
}

HRESULT ContainerTest::open(DWORD mode, qx::ComPtr<IObjectContainer>* out, const std::u16string& name) {
  auto p = makeContainer();
  HRESULT hr = p->InitContainer(nullptr, base(name).c_str(), mode, name.c_str());
  qx::ComPtr<IObjectContainer> oc;
  p->QueryInterface(IID_IObjectContainer, oc.put_void());
  if (out)
    *out = oc;
  else
    c_ = oc;
  return hr;
}

void ContainerTest::closeAll() {
  if (c_) {
    qx::ComPtr<IObjectContainer2> c2;
    if (SUCCEEDED(c_->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
  }
  c_.reset();
}

std::u16string ContainerTest::base(const std::u16string& name) const {
  return (dir_ / std::filesystem::path(name)).u16string();
}
std::filesystem::path ContainerTest::cfg(const std::u16string& name) const {
  return dir_ / std::filesystem::path(name + u".cfg");
}
std::filesystem::path ContainerTest::tnd(const std::u16string& name) const {
  return dir_ / std::filesystem::path(name + u".tnd");
}

OBJID ContainerTest::root() {
  OBJID r{};
  c_->GetRootObject(&r);
  return r;
}

OBJID ContainerTest::add(const OBJID& parent, const std::u16string& name, const GUID& clsid, const GUID& group) {
  OBJID id = INVALID_OBJID;
  EXPECT_EQ(c_->CreateObject(&parent, name.c_str(), &clsid, group, &id), S_OK) << qx::toUtf8(name);
  return id;
}

std::u16string ContainerTest::nameOf(const OBJID& id) {
  qx::ObjInfoHolder info;
  if (FAILED(c_->GetObjectsInfo(&id, 1, F_OBJINFO_NAME, info.get()))) return u"<fail>";
  return info.names().at(0);
}

std::vector<std::u16string> ContainerTest::childNames(const OBJID& parent, DWORD extraMask) {
  qx::ObjInfoHolder info;
  if (FAILED(c_->EnumChildren(&parent, F_OBJINFO_NAME | extraMask, info.get()))) return {u"<fail>"};
  return info.names();
}

DWORD ContainerTest::flagsOf(const OBJID& id) {
  DWORD f = 0;
  c_->GetObjectFlags(&id, &f);
  return f;
}

std::u16string ContainerTest::pathOf(const OBJID& id) {
  qx::WStringHolder p;
  if (FAILED(c_->GetPathToSubParent(&id, nullptr, nullptr, p.get()))) return u"<fail>";
  return p.text();
}

}  // namespace qxtest
