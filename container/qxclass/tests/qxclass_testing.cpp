/*
 * Sets up real containers for the tests: it registers the component libraries, creates a container
 * in a new temporary folder and closes it at the end. The fixture holds the open container in c_,
 * and its path comes from dir_ and name_, so a test may close it and open it again, or change the
 * name and create another beside it. Helpers add objects below a parent and read a stream whole.
 */
#include "qxclass_testing.h"

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "container.h"
#include "qx/com.h"
#include "qxbasecf/evtlog.h"
#include "qxcont/contsvc.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace qxclass_test {

void registerLibraries() { registerLibraries({}); }

void registerLibraries(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-s",
                                    qx::test::componentPath("qxutilcls").string(),
                                    (qx::test::buildDir() / "lib" / "libqxbasecf.so").string(),
                                    qx::test::componentPath("qxcontsup").string(),
                                    qx::test::componentPath("qxdatcls").string(),
                                    qx::test::componentPath("qxclass").string(),
                                    qx::test::componentPath("ArvDatabase").string(),
                                    qx::test::componentPath("qxdbobj").string(),
                                    qx::test::componentPath("ZeltValueObjects").string()};
  for (const std::string& e : extra) args.push_back(qx::test::componentPath(e).string());
  ASSERT_EQ(qx::test::runRegsvr(args), 0);
  // The event-log routes of container objects are object arrays of integer enumerations, which
  // accept that class once its library is loaded in the process (as the programs have it).
  qx::ComPtr<IUnknown> loaded;
  // The object itself is not needed; creating it loads the library, and the reference may go at
  // the end of the function.
  ASSERT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, loaded.put_void()), S_OK);
}

void ContainerTest::SetUp() {
  registerLibraries(extraLibraries_);
  // A log route that failed while the container was busy is tried again at the next event.
  SetEventLogRetryDelay(0);
  dir_ = qx::test::makeTempDir("cls");
  ASSERT_EQ(open(1), S_OK);
}

void ContainerTest::TearDown() { close(); }

HRESULT ContainerTest::open(DWORD mode) {
  TUnknown* obj = nullptr;
  HRESULT hr = Monitor::TObjectContainer::Create(nullptr, &obj);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IPrivateContainer> p;
  // The container is created without an outer object. The query gives p a reference of its own, so
  // the one from Create can be released right after.
  obj->NondelegatingQueryInterface(IID_IPrivateContainer, p.put_void());
  obj->NondelegatingRelease();
  hr = p->InitContainer(nullptr, base().c_str(), mode, name_.c_str());
  // The container is kept in c_ even when InitContainer fails, so the caller must go by the
  // returned code and not by c_.
  c_.reset();
  p->QueryInterface(IID_IObjectContainer, c_.put_void());
  return hr;
}

void ContainerTest::close() {
  // Close is called explicitly because dropping c_ alone would not close a container to which
  // others still hold references. With c_ empty nothing happens, so TearDown may follow a test
  // that has already closed it.
  if (c_) {
    qx::ComPtr<IObjectContainer2> c2;
    if (SUCCEEDED(c_->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
  }
  c_.reset();
}

OBJID ContainerTest::root() {
  OBJID r{};
  c_->GetRootObject(&r);
  return r;
}

OBJID ContainerTest::add(const OBJID& parent, const std::u16string& name, const GUID& clsid) {
  OBJID id = INVALID_OBJID;
  // A failure is recorded but the test goes on, with INVALID_OBJID as the result unless
  // CreateObject wrote another.
  EXPECT_EQ(c_->CreateObject(&parent, name.c_str(), &clsid, INVALID_GUID, &id), S_OK) << qx::toUtf8(name);
  return id;
}

void ContainerTest::analysisMode() {
  qx::ComPtr<IContainerMode> mode;
  ASSERT_EQ(c_->QueryInterface(IID_IContainerMode, mode.put_void()), S_OK);
  ASSERT_EQ(mode->setMode(F_MODE_ANALYSIS), S_OK);
}

std::u16string ContainerTest::base() const {
  return (dir_ / std::filesystem::path(name_)).u16string();
}

std::vector<BYTE> bytesOfStream(IStream* s) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER end{};
  // Seeking to the end yields the length; the second seek goes back so that the read starts at the
  // first byte. The caller's position in the stream is lost.
  s->Seek(zero, STREAM_SEEK_END, &end);
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::vector<BYTE> b(static_cast<size_t>(end.QuadPart));
  ULONG got = 0;
  if (!b.empty()) s->Read(b.data(), static_cast<ULONG>(b.size()), &got);
  return b;
}

}  // namespace qxclass_test
