/*
 * Prepares the registered components and a fresh folder for each container test, and wraps the
 * container's COM calls in short helpers. SetUp makes dir_, from which base, cfg and tnd build
 * their paths. A test then calls open, which by default leaves the container in c_; the object
 * helpers use c_ unchecked, so they need that call first. TearDown closes c_ only: a container
 * returned through out is the caller's to close.
 */
#include "fixture.h"

#include <fstream>

#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace qxtest {

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<BYTE> readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void ContainerTest::SetUpTestSuite() {}

void ContainerTest::SetUp() {
  // One registration into the still empty home, which is a copy of an earlier one.
  std::vector<std::string> args{"-s", qx::test::componentPath("qxutilcls").string(),
                                qx::test::componentPath("qxconttest").string()};
  for (const char* lib : moreLibraries_) args.push_back(qx::test::componentPath(lib).string());
  ASSERT_EQ(qx::test::runRegsvr(args), 0);
  ASSERT_EQ(registerMultiEventStandIn(), S_OK);
  dir_ = qx::test::makeTempDir("cont");
}

void ContainerTest::TearDown() { closeAll(); }

qx::ComPtr<IPrivateContainer> ContainerTest::makeContainer() {
  TUnknown* obj = nullptr;
  EXPECT_EQ(Monitor::TObjectContainer::Create(nullptr, &obj), S_OK);
  qx::ComPtr<IPrivateContainer> p;
  obj->NondelegatingQueryInterface(IID_IPrivateContainer, p.put_void());
  // Drops the creation reference; p holds its own from the query, which the returned pointer
  // carries on.
  obj->NondelegatingRelease();
  return p;
}

HRESULT ContainerTest::open(DWORD mode, qx::ComPtr<IObjectContainer>* out, const std::u16string& name) {
  auto p = makeContainer();
  HRESULT hr = p->InitContainer(nullptr, base(name).c_str(), mode, name.c_str());
  qx::ComPtr<IObjectContainer> oc;
  p->QueryInterface(IID_IObjectContainer, oc.put_void());
  // The pointer is stored even when InitContainer failed, so hr, not c_, tells whether the
  // container is usable.
  if (out)
    *out = oc;
  else
    c_ = oc;
  return hr;
}

void ContainerTest::closeAll() {
  // Close comes before the release because another reference could keep the object alive with its
  // files open. An empty c_ is skipped, so a test may call closeAll itself before TearDown does.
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
