/*
 * Builds the surroundings of the structure tests: registered libraries, real containers on disk,
 * and file transfer objects for export and import. SetUp registers the libraries and takes a fresh
 * folder, which must happen before a container is opened, since paths are built from dir_.
 * Containers from openContainer and reopenContainer are also kept in open_, and TearDown closes
 * them. The remaining methods read a container back as plain values, mostly turning a failed call
 * into an invalid id or an empty result so that tests can compare it.
 */
#include "structfixture.h"

#include <cstdlib>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "container.h"
#include "qx/com.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxdatcls/trendfilters.h"

namespace qxcontsup_struct_test {

// Returns void because the ASSERT macros can only be used in functions without a result.
void registerStructLibraries() {
  std::vector<std::string> args = {"-s",
                                    qx::test::componentPath("qxutilcls").string(),
                                    (qx::test::buildDir() / "lib" / "libqxbasecf.so").string(),
                                    qx::test::componentPath("qxcontsup").string(),
                                    qx::test::componentPath("qxdatcls").string(),
                                    qx::test::componentPath("qxclass").string(),
                                    qx::test::componentPath("ArvDatabase").string(),
                                    qx::test::componentPath("qxdbobj").string(),
                                    qx::test::componentPath("ZeltValueObjects").string(),
                                    qx::test::componentPath("ZeltTools_FileTransfer").string(),
                                    qx::test::componentPath("qxcontsupxml").string(),
                                    qx::test::componentPath("qxeditctl").string()};
  ASSERT_EQ(qx::test::runRegsvr(args), 0);
  // Creating one object by its class id shows that the registration can really be used, beyond the
  // registration run answering 0; the object is released on return.
  qx::ComPtr<IUnknown> loaded;
  ASSERT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, loaded.put_void()), S_OK);
}

// The first piece is accepted even with failAt set; later ones are refused and not recorded. With
// failAt at E_FAIL, two writes leave one entry in pieces. A null pointer or zero size still adds
// an entry but no bytes, so the sizes may add up to more than bytes holds.
HRESULT RecordingFile::WriteChunk(ULONG cb, const BYTE* pData, LONG progress) {
  if (FAILED(failAt) && !pieces.empty()) return failAt;
  pieces.push_back({cb, progress});
  if (pData && cb) bytes.append(reinterpret_cast<const char*>(pData), cb);
  return S_OK;
}

// A given failure wins over the recording file, which wins over a real file. calls counts failed
// requests as well, and the result pointer is null whenever a failure is answered.
HRESULT ExportTarget::NewFile(IFileTransferSync** ppFile) {
  ++calls;
  *ppFile = nullptr;
  if (FAILED(failure_)) return failure_;
  // The caller gets a reference of its own, so the recording can still be inspected here after the
  // caller has released it.
  if (recording_) {
    *ppFile = recording_.get();
    (*ppFile)->AddRef();
    return S_OK;
  }
  qx::ComPtr<IFileTransferSync> f;
  HRESULT hr = CoCreateInstance(CLSID_FileTransferSync, nullptr, CLSCTX_INPROC_SERVER, IID_IFileTransferSync,
                                f.put_void());
  if (FAILED(hr)) return hr;
  // The mode and path must be set before Latch. If either call fails, f releases the object on
  // return and the caller gets just the error.
  if (FAILED(hr = f->Configure(FILETRANSFER_MODE_WRITE, file_.u16string().c_str()))) return hr;
  if (FAILED(hr = f->Latch())) return hr;
  *ppFile = f.detach();
  return S_OK;
}

// The expectations do not stop the function: a failed creation returns an empty pointer, while a
// failed Configure or Latch still returns the object.
qx::ComPtr<IFileTransferSync> readerOf(const std::filesystem::path& file) {
  qx::ComPtr<IFileTransferSync> f;
  EXPECT_EQ(CoCreateInstance(CLSID_FileTransferSync, nullptr, CLSCTX_INPROC_SERVER, IID_IFileTransferSync,
                             f.put_void()),
            S_OK);
  if (f) {
    EXPECT_EQ(f->Configure(FILETRANSFER_MODE_READ, file.u16string().c_str()), S_OK);
    EXPECT_EQ(f->Latch(), S_OK);
  }
  return f;
}

qx::ComPtr<IObjectContainer> openContainerIn(const std::filesystem::path& folder, const std::u16string& name,
                                             DWORD mode) {
  TUnknown* obj = nullptr;
  EXPECT_EQ(Monitor::TObjectContainer::Create(nullptr, &obj), S_OK);
  if (!obj) return {};
  qx::ComPtr<IPrivateContainer> p;
  obj->NondelegatingQueryInterface(IID_IPrivateContainer, p.put_void());
  // Drops the reference from Create; from here on p keeps the container alive.
  obj->NondelegatingRelease();
  // Does nothing for an existing folder, so the same line serves new and existing containers. For
  // the name Box the folder is Box and the path handed to InitContainer is Box/Box.
  std::filesystem::create_directories(folder / qx::toUtf8(name));
  EXPECT_EQ(p->InitContainer(nullptr, (folder / qx::toUtf8(name) / qx::toUtf8(name)).u16string().c_str(), mode,
                             name.c_str()),
            S_OK);
  qx::ComPtr<IObjectContainer> c;
  p->QueryInterface(IID_IObjectContainer, c.put_void());
  return c;
}

// Closes explicitly, because dropping this pointer alone would not close a container that others
// still reference. The pointer is empty afterwards, so a second call with it returns at once.
void closeContainerNow(qx::ComPtr<IObjectContainer>& c) {
  if (!c) return;
  qx::ComPtr<IObjectContainer2> c2;
  if (SUCCEEDED(c->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
  c.reset();
}

void StructTest::SetUp() {
  registerStructLibraries();
  useFolder(qx::test::makeTempDir("struct"));
}

// Can be called again to move a test elsewhere: later opens use the new folder, while containers
// already in open_ stay there until TearDown.
void StructTest::useFolder(const std::filesystem::path& dir) {
  dir_ = dir;
  // The import's temporary copies go to a folder of the test's own.
  temp_ = dir_ / "tmp";
  std::filesystem::create_directories(temp_);
  // TMPDIR applies to the whole process; the last argument replaces a value set by an earlier
  // call.
  setenv("TMPDIR", temp_.c_str(), 1);
}

void StructTest::TearDown() {
  // A test that closed its container cleared only its own pointer. The copy in open_ is still set,
  // so Close is called on that container again here.
  for (auto& c : open_) closeContainer(c);
  open_.clear();
  unsetenv("TMPDIR");
}

qx::ComPtr<IObjectContainer> StructTest::openContainer(const std::u16string& name) {
  auto c = openContainerIn(dir_, name, 1);
  open_.push_back(c);
  return c;
}

qx::ComPtr<IObjectContainer> StructTest::reopenContainer(const std::u16string& name) {
  auto c = openContainerIn(dir_, name, 3);
  open_.push_back(c);
  return c;
}

// Has no expectation on the opening, so a test can check for a failure code. The container is not
// added to open_ and is closed before returning, with the opening's result saved first.
HRESULT StructTest::openExisting(const std::u16string& name) {
  TUnknown* obj = nullptr;
  if (HRESULT hr = Monitor::TObjectContainer::Create(nullptr, &obj); FAILED(hr)) return hr;
  qx::ComPtr<IPrivateContainer> p;
  obj->NondelegatingQueryInterface(IID_IPrivateContainer, p.put_void());
  obj->NondelegatingRelease();
  const HRESULT hr =
      p->InitContainer(nullptr, (dir_ / qx::toUtf8(name) / qx::toUtf8(name)).u16string().c_str(), 3, name.c_str());
  qx::ComPtr<IObjectContainer> c;
  p->QueryInterface(IID_IObjectContainer, c.put_void());
  closeContainer(c);
  return hr;
}

void StructTest::closeContainer(qx::ComPtr<IObjectContainer>& c) { closeContainerNow(c); }

OBJID StructTest::rootOf(IObjectContainer* c) {
  OBJID r = INVALID_OBJID;
  c->GetRootObject(&r);
  return r;
}

OBJID StructTest::add(IObjectContainer* c, const OBJID& parent, const std::u16string& name, const GUID& clsid) {
  OBJID id = INVALID_OBJID;
  EXPECT_EQ(c->CreateObject(&parent, name.c_str(), &clsid, INVALID_GUID, &id), S_OK) << qx::toUtf8(name);
  return id;
}

void StructTest::minimize(IObjectContainer* c) {
  auto m = helper<IQXMinimizeContainer>(c, rootOf(c), CLSID_QXMinimizeContainer, IID_IQXMinimizeContainer);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Minimize(), S_OK);
}

// A path that is not found is no test failure, which lets tests check that an object is absent.
OBJID StructTest::at(IObjectContainer* c, const std::u16string& path) {
  OBJID id = INVALID_OBJID;
  if (FAILED(c->FindByPath(path.c_str(), nullptr, &id, nullptr))) return INVALID_OBJID;
  return id;
}

// Looks at direct children only and returns the first match. Both flags are needed, as the ids and
// classes are read from parallel arrays; without a class array the loop does not run and the
// answer is INVALID_OBJID.
OBJID StructTest::mainRoot(IObjectContainer* c, const GUID& clsid) {
  qx::ObjInfoHolder info;
  const OBJID r = rootOf(c);
  c->EnumChildren(&r, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get());
  for (DWORD i = 0; i < info->nCount && info->aClassId; ++i)
    if (info->aClassId[i] == clsid) return info->aObjectId[i];
  return INVALID_OBJID;
}

// The buffer starts zeroed, so a failed call gives an empty name.
std::u16string StructTest::nameOf(IObjectContainer* c, const OBJID& id) {
  char16_t name[300] = {};
  DWORD n = 0;
  c->GetObjectName(&id, 300, name, &n);
  return name;
}

// Each child's path is added before those of its own descendants: a child A holding A1, followed
// by B, gives A, A1, B. The order among siblings is that of EnumChildren.
std::vector<std::u16string> StructTest::subtree(IObjectContainer* c, const OBJID& id) {
  std::vector<std::u16string> out;
  qx::ObjInfoHolder info;
  c->EnumChildren(&id, F_OBJINFO_OBJID, info.get());
  for (DWORD i = 0; i < info->nCount && info->aObjectId; ++i) {
    qx::WStringHolder p;
    c->GetPathToSubParent(&info->aObjectId[i], nullptr, nullptr, p.get());
    out.push_back(p.text());
    for (auto& s : subtree(c, info->aObjectId[i])) out.push_back(std::move(s));
  }
  return out;
}

// An empty result can mean that the log could not be reached or read, as well as that it has no
// records.
std::vector<LogRecord> StructTest::log(IObjectContainer* c) {
  std::vector<LogRecord> out;
  qx::ComPtr<IContainerSystemObjects> sys;
  qx::ComPtr<IReadEventLog> reader;
  if (FAILED(c->QueryInterface(IID_IContainerSystemObjects, sys.put_void())) ||
      FAILED(sys->GetSystemObject(CLSID_EventLog, IID_IReadEventLog, reader.put_void())) || !reader)
    return out;
  qx::ComPtr<IUnknown> any;
  if (FAILED(reader->Read(0x7FFFFFFFFFFFFFFFLL, 100, 0, 0xFFFFFF00, nullptr, 0, any.put())) || !any) return out;
  qx::ComPtr<IEventLog_EnumEvents> list;
  any->QueryInterface(IID_IEventLog_EnumEvents, list.put_void());
  // The fields are filled by position and must follow the order in LogRecord. Null texts become
  // empty strings, because a string cannot be built from a null pointer.
  for (DWORD i = 0; list && i < list->GetCount(); ++i)
    out.push_back({list->GetValue2(i), list->GetValue3(i), list->GetValue4(i),
                   list->GetText1(i) ? list->GetText1(i) : u"", list->GetSource(i) ? list->GetSource(i) : u"",
                   list->GetType(i)});
  return out;
}

// Lists the top level only, subfolders included by name, in no particular order.
std::vector<std::string> StructTest::tempFiles() const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(temp_)) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace qxcontsup_struct_test
