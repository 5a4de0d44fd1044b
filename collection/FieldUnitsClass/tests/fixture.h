// What the collector class's tests share: the reference data with a chosen system of units, a
// fake container whose collector classes open through the library's class table, and the text
// form of an object.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/testing.h"
#include "qxbasecf/classdll.h"
#include "qxcollectors/collectors.h"
#include "qxdbobj/dbservices.h"
#include "qxutilcls/textcoder.h"

// Declared with C linkage so that the name matches the exported entry point linked into the test
// program.
extern "C" HRESULT DllRegisterServer();

namespace fuclass::test {

// The reference data: the fake's tables and a system of units (any value, 0 refuses).
class UnitsRefData final : public qx::ComObject<UnitsRefData, IQueryRefData, IQX_SystemOfUnits> {
 public:
  // Read anew at each GetCurrentSystem call, so a test can change it through refData_ after SetUp
  // and later calls see the new value.
  LONG system = 1;
  // Table queries go to this fake with their arguments unchanged; only the system of units is
  // answered by the class itself.
  qx::ComPtr<qx::fakes::FakeRefData> tables = qx::fakes::FakeRefData::create();
  HRESULT QueryRefData(DWORD lang, DWORD arg, IUnknown* filter, REFGUID kind, void** ppv) override {
    return tables->QueryRefData(lang, arg, filter, kind, ppv);
  }
  HRESULT SetCurrentSystem(LONG) override { return E_NOTIMPL; }
  // With system 0 the out value is left untouched, so a caller has to look at the result before
  // using it.
  HRESULT GetCurrentSystem(LONG* p) override {
    if (!system) return E_FAIL;
    *p = system;
    return S_OK;
  }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID, void**) override { return E_NOTIMPL; }
};

// As a macro the braced list is expanded at the call and initialises the parameter there.
#define FUCLASS_COMPONENTS                                                                                   \
  {"qxutilcls", "ZeltValueObjects", "ValueObjects", "qxdatcls", "FieldUnitsDO", "ZeltDict_HandBooks",       \
   "ZeltDict_DomainObjects", "FieldUnitsConverters", "FieldUnitsClass"}

// Registration happens once for the suite, while the class DLL object, the container and the
// reference data are new for each test, so no test sees another's objects.
class CollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(DllRegisterServer(), S_OK);  // the container library's own parts
    ASSERT_TRUE(qx::test::registerComponents(FUCLASS_COMPONENTS));
  }
  void SetUp() override {
    dll_ = IBaseClassDll_Create(nullptr, table(), 0);
    ASSERT_NE(dll_, nullptr);
    c_ = qx::fakes::FakeContainer::create();
    // The table ends at the entry whose pClsid is null; a table returned by an override needs that
    // end mark too.
    for (CLASSDLL_ENTRY_tag* e = table(); e->pClsid; ++e) {
      qx::ComPtr<IClassObjectFactory> f;
      ASSERT_EQ(dll_->GetClassObject(*e->pClsid, IID_PPV_ARGS(&f)), S_OK);
      // The factory is captured by value, so its reference lives as long as the container keeps
      // the opener.
      c_->setOpener(*e->pClsid, [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
        return f->CreateObject(riid, &d, ppv);
      });
    }
    refData_ = qx::makeObject<UnitsRefData>();
    // Both interface bases carry an IUnknown, so the cast says which one is meant.
    c_->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData_.get()));
  }
  // The container goes first because its openers hold factories obtained from dll_.
  void TearDown() override {
    c_.reset();
    delete dll_;
  }
  // SetUp calls this after construction, so a derived fixture can supply its own class table.
  virtual CLASSDLL_ENTRY_tag* table() { return g_classTable; }

  // An object with storages of its own; its shared storage `shared` when one is given.
  OBJID add(const OBJID& parent, const char16_t* name, REFCLSID clsid, DWORD flags = F_OBJ_CREATED,
            IStorage* shared = nullptr) {
    OBJID id = c_->add(parent, name, clsid, flags);
    // Passing the same shared storage for two objects lets both work on one set of data. Without
    // one, each object gets a new storage.
    c_->setStorage(id, F_OBJ_SHARED_STORAGE, shared ? shared : qx::fakes::FakeStorage::create().get());
    c_->setStorage(id, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    return id;
  }
  // Opens the object (1 creates it, 2 reopens it from its storages).
  HRESULT open(const OBJID& id, DWORD mode, qx::ComPtr<IUnknownContainerObject>& p) {
    // Returns the result unchecked, for tests that expect opening to fail.
    return c_->OpenObject(&id, nullptr, IID_IUnknownContainerObject, p.put_void(), mode);
  }
  // A failed opening is recorded and the test goes on with a null pointer, which the caller must
  // not use.
  qx::ComPtr<IUnknownContainerObject> open(const OBJID& id, DWORD mode) {
    qx::ComPtr<IUnknownContainerObject> p;
    EXPECT_EQ(open(id, mode, p), S_OK) << qx::lastActivationError();
    return p;
  }
  // Unchecked downcast: p must be an object of a collector class.
  static TCollectorDRKX* self(IUnknownContainerObject* p) {
    return static_cast<TCollectorDRKX*>(static_cast<TUnknownContainerObject*>(p));
  }

  static std::u16string exported(IUnknownContainerObject* obj) {
    qx::ComPtr<ITextEncoder> enc;
    EXPECT_EQ(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enc)), S_OK);
    EXPECT_EQ(self(obj)->GetTextProperty(enc.get()), S_OK);
    qx::WStringHolder text;
    EXPECT_EQ(enc->GetText(text.get()), S_OK);
    return text.text();
  }
  // Only the decoder's preparation is checked here. The import's result is returned, so a test can
  // also expect a refusal.
  static HRESULT imported(IUnknownContainerObject* obj, const std::u16string& text) {
    qx::ComPtr<ITextDecoder> dec;
    EXPECT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dec)), S_OK);
    EXPECT_EQ(dec->SetText(text.c_str()), S_OK);
    return self(obj)->SetTextProperty(dec.get());
  }

  // Owned by the fixture and deleted in TearDown.
  IBaseClassDll* dll_ = nullptr;
  qx::ComPtr<qx::fakes::FakeContainer> c_;
  qx::ComPtr<UnitsRefData> refData_;
};

}  // namespace fuclass::test
