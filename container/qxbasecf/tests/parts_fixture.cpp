/*
 * Sets up, in one process, what a test needs to open container objects of a single test class, and
 * takes it down again. SetUp registers the helper classes with COM, builds a class table over
 * TPartObject and takes its factory, then hands that factory to a fake container as opener, so an
 * object opened by a test and one opened by the container come from the same CreateObject. The
 * hook values are static and shared by the test objects, so they are put back at each SetUp. The
 * stream functions let a test compare or plant stored bytes without going through the object.
 */
#include "parts_fixture.h"

#include "objects.h"  // ZeltValueObjects' class table
#include "qx/server.h"
#include "qxfw/classtable.h"
#include "qxfw/strings.h"
#include "qxutilcls/textcoder.h"
#include "textset/textcoder.h"

namespace parts_test {

std::atomic<HRESULT> TPartObject::textHookResult{S_OK};
std::atomic<int> TPartObject::rollbacks{0};

HRESULT TPartObject::GetTextProperty(ITextEncoder* pEncoder) {
  HRESULT hr = TUnknownContainerObject::GetTextProperty(pEncoder);
  // The base runs first and its failure wins. A hook value of E_ACCESSDENIED therefore shows up
  // only after the base has succeeded and has had its turn with the encoder.
  return FAILED(hr) ? hr : textHookResult.load();
}

HRESULT TPartObject::DoRollback(const ROLLBACKDATA_tag* pHead, IStream* pData) {
  ++rollbacks;
  return TUnknownContainerObject::DoRollback(pHead, pData);
}

std::vector<uint8_t> streamBytes(IStorage* storage, const char16_t* name) {
  qx::ComPtr<IStream> s;
  if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()))) return {};
  STATSTG st{};
  s->Stat(&st, STATFLAG_NONAME);
  std::vector<uint8_t> b(static_cast<size_t>(st.cbSize.QuadPart));
  ULONG got = 0;
  // An empty vector may have a null data pointer, so a stream of size 0 is not read. got then
  // stays 0, and the resize below also trims the buffer if the read came up short.
  if (!b.empty()) s->Read(b.data(), static_cast<ULONG>(b.size()), &got);
  b.resize(got);
  return b;
}

void putStream(IStorage* storage, const char16_t* name, const std::vector<uint8_t>& bytes) {
  qx::ComPtr<IStream> s;
  // STGM_CREATE asks for an existing stream of that name to be replaced, so a test can plant new
  // content twice under one name. A failed ASSERT leaves just this function; the calling test runs
  // on.
  ASSERT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put()), S_OK);
  if (!bytes.empty()) {
    ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
  }
}

void PartsTest::SetUp() {
  // The integer enumeration of the value objects, and the text writer and reader.
  static qx::ServerModule values(zvo::serverClasses(), zvo::serverInfo());
  // The module is a function static: the first SetUp builds it and later ones reuse it, while the
  // registration below is made anew for each test. Of its class table, the integer enumeration
  // alone is registered.
  for (const qx::ServerClass& c : zvo::serverClasses()) {
    if (*c.clsid != CLSID_IntEnum) continue;
    qx::ComPtr<IUnknown> f;
    ASSERT_EQ(values.getClassObject(*c.clsid, IID_IUnknown, f.put_void()), S_OK);
    DWORD cookie = 0;
    // REGCLS_MULTIPLEUSE lets one class object serve repeated creations. COM holds its own
    // reference, so f may go out of scope, and the cookie is what TearDown needs to revoke it.
    ASSERT_EQ(CoRegisterClassObject(*c.clsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  }
  for (const CLSID* clsid : {&CLSID_TextEncoder, &CLSID_TextDecoder}) {
    qx::ComPtr<IUnknown> f;
    ASSERT_EQ(qx::fw::GetClassObject(qxutilcls_textset_classes, qxutilcls_textset_class_count, *clsid, IID_IUnknown,
                                     f.put_void()),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(*clsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  }
  arrays_ = std::make_unique<qx::fakes::ObjectArrayClass>();

  entries_[0] = {&kPartClass, nullptr, nullptr, u"Part object", nullptr, CreateContainerObject<TPartObject>,
                 0, nullptr, nullptr};
  dll_ = IBaseClassDll_Create(nullptr, entries_, 0);
  ASSERT_NE(dll_, nullptr);
  ASSERT_EQ(dll_->GetClassObject(kPartClass, IID_PPV_ARGS(&factory_)), S_OK);
  container_ = qx::fakes::FakeContainer::create();
  // Objects of the class open through the factory, as the container does.
  IClassObjectFactory* factory = factory_.get();
  // The lambda holds a plain pointer and no reference, so factory_ has to outlive the container's
  // use of the opener.
  container_->setOpener(kPartClass, [factory](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
    return factory->CreateObject(riid, &d, ppv);
  });
  log_ = qx::fakes::FakeEventLog::create();
  container_->setSystemObject(CLSID_EventLog, log_.get());
  // These statics outlive a fixture; without the reset, a failure chosen by one test would reach
  // the next.
  TPartObject::textHookResult = S_OK;
  TPartObject::rollbacks = 0;
}

void PartsTest::TearDown() {
  // The order matters: the container goes first because its opener points at the factory, then the
  // factory, then the class library that made it. dll_ is a plain pointer and is deleted by hand.
  container_.reset();
  factory_.reset();
  delete dll_;
  arrays_.reset();
  for (DWORD c : cookies_) CoRevokeClassObject(c);
}

// The parent is not checked here. The storages are replaced because user property streams are
// named by a braced GUID: 38 characters, or 40 with "_3", where a docfile allows 31.
OBJID PartsTest::add(const OBJID& parent, const char16_t* name) {
  OBJID id = container_->add(parent, name, kPartClass);
  // Storages like the container's own, whose element names may be longer than a docfile's.
  container_->setStorage(id, F_OBJ_SHARED_STORAGE, qx::fakes::FakeStorage::create().get());
  container_->setStorage(id, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
  return id;
}

qx::ComPtr<IUnknownContainerObject> PartsTest::open(const OBJID& id, DWORD mode) {
  CREATEDATA_tag d{};
  d.pContainer = container_.get();
  d.objid = id;
  container_->GetParent(&id, &d.parentId);
  d.clsid = kPartClass;
  d.dwMode = mode;
  qx::ComPtr<IUnknownContainerObject> obj;
  // A failed creation is recorded but does not stop the test, and the caller then gets a null
  // pointer.
  EXPECT_EQ(factory_->CreateObject(IID_IUnknownContainerObject, &d, obj.put_void()), S_OK);
  return obj;
}

qx::ComPtr<IStorage> PartsTest::storage(const OBJID& id, DWORD kind) {
  qx::ComPtr<IStorage> s;
  EXPECT_EQ(container_->OpenObjectStorage(kind, &id, s.put()), S_OK);
  return s;
}

std::u16string PartsTest::textOf(IUnknownContainerObject* obj, HRESULT* phr) {
  qx::ComPtr<ITextProperty> tp;
  EXPECT_EQ(obj->QueryInterface(IID_ITextProperty, tp.put_void()), S_OK);
  WString text;
  HRESULT hr = tp->GetTextProperty(&text);
  // An empty text can mean either no text or a failed call; a caller that must tell them apart
  // passes phr.
  if (phr) *phr = hr;
  return text.Text();
}

}  // namespace parts_test
