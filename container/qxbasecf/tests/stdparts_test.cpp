// The standard parts: interfaces answered by the object, user properties, the text property and
// the rollback client and helper.
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "parts_fixture.h"
#include "qx/com.h"
#include "qx/errorinfo.h"

namespace parts_test {
namespace {

using StdPartsTest = PartsTest;

// Not registered by the fixture or by these tests. SetUserProp gets it together with a valid
// enumeration object, so the class id alone causes the failure.
DEFINE_GUID(kMissing, 0x7B2E1099, 0x1C2B, 0x4D3E, 0x8F, 0x10, 0x11, 0x22, 0x33, 0x44, 0x77, 0x99);

// Works only after SetUp has registered the enumeration class, since it is created through COM.
qx::ComPtr<IIntEnum> intEnum(ULONG value, const char16_t* text) {
  qx::ComPtr<IIntEnum> e;
  EXPECT_EQ(CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IIntEnum, e.put_void()), S_OK);
  // A string of its own supplies the non-const, null-terminated pointer passed to SetDescription.
  std::u16string t = text;
  e->SetValue(value);
  e->SetDescription(t.data());
  return e;
}

DEFINE_GUID(kHelperClass, 0x7B2E1098, 0x1C2B, 0x4D3E, 0x8F, 0x10, 0x11, 0x22, 0x33, 0x44, 0x77, 0x98);

// A helper class bound to an object through IObjectInterfaceInit, as the machine event router
// is: it records what it was given and may refuse the object.
struct HelperLog {
  IObjectContainer* container = nullptr;
  IUnknownContainerObject* object = nullptr;
  HRESULT objectAnswer = S_OK;
};
// Global because the helper is created inside GetObjectInterface, where the test cannot reach the
// instance. The pointers in it hold no references and serve for comparison.
HelperLog g_helper;

class BoundHelper final : public qx::ComObject<BoundHelper, IObjectInterfaceInit> {
 public:
  HRESULT SetContainer(IObjectContainer* c) override {
    g_helper.container = c;
    return S_OK;
  }
  HRESULT SetObject(IUnknownContainerObject* o) override {
    // Recorded before answering, so an object that is then refused is noted too.
    g_helper.object = o;
    return g_helper.objectAnswer;
  }
  // The binding is expected to succeed although this answers E_NOTIMPL, so this method must not
  // decide whether a helper is usable.
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }
};

class BoundHelperFactory final : public qx::ComObject<BoundHelperFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // The temporary pointer keeps the helper alive during the query. If the query fails, no other
    // reference exists and the helper goes with the temporary.
    return qx::makeObject<BoundHelper>()->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST_F(StdPartsTest, ObjectInterfaceMakesAHelperBoundToTheObject) {
  auto obj = open(add(container_->root(), u"Machine"));
  qx::ComPtr<IObjectInterface> oi;
  ASSERT_EQ(obj->QueryInterface(IID_PPV_ARGS(&oi)), S_OK);
  qx::ComPtr<IUnknown> got;
  // An unregistered class: the creation's error, nothing handed out.
  EXPECT_EQ(oi->GetObjectInterface(kHelperClass, IID_IUnknown, got.put_void()), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(got);
  // The class is still unregistered here, yet the answer is E_POINTER: the output pointer is
  // checked before the class is looked up.
  EXPECT_EQ(oi->GetObjectInterface(kHelperClass, IID_IUnknown, nullptr), E_POINTER);

  DWORD cookie = 0;
  // COM keeps the factory alive after the temporary is gone, until the cookie is revoked at the
  // end of the test.
  ASSERT_EQ(CoRegisterClassObject(kHelperClass, qx::makeObject<BoundHelperFactory>().get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  g_helper = {};
  qx::ComPtr<IObjectInterfaceInit> helper;
  ASSERT_EQ(oi->GetObjectInterface(kHelperClass, IID_PPV_ARGS(&helper)), S_OK);
  // The cast brings both sides to the same interface pointer, since a class with several
  // interfaces can have a different address for each.
  EXPECT_EQ(g_helper.container, static_cast<IObjectContainer*>(container_.get()));
  EXPECT_EQ(g_helper.object, obj.get());
  // An interface the helper lacks, and a helper that refuses the object: the answer, nothing out.
  EXPECT_EQ(oi->GetObjectInterface(kHelperClass, IID_IStream, got.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(got);
  // The helper can now be created and asked for IUnknown, so its refusal of the object is the sole
  // reason left for failing.
  g_helper.objectAnswer = E_ACCESSDENIED;
  EXPECT_EQ(oi->GetObjectInterface(kHelperClass, IID_IUnknown, got.put_void()), E_ACCESSDENIED);
  EXPECT_FALSE(got);
  // A class without the binding interface is no helper.
  EXPECT_EQ(oi->GetObjectInterface(CLSID_IntEnum, IID_IUnknown, got.put_void()), E_NOINTERFACE);
  // The enumeration class was registered by SetUp, so it can be created; E_NOINTERFACE comes from
  // its lack of IObjectInterfaceInit.
  EXPECT_FALSE(got);
  CoRevokeClassObject(cookie);
  // Clears the noted addresses so that no later test sees pointers to objects that are gone.
  g_helper = {};
}

TEST_F(StdPartsTest, PartsAnswerWithTheObjectsIdentity) {
  auto obj = open(add(container_->root(), u"Pump"), F_OPEN_CREATE);
  qx::ComPtr<IUnknown> self;
  ASSERT_EQ(obj->QueryInterface(IID_IUnknown, self.put_void()), S_OK);
  // COM's identity rule: asking any interface of an object for IUnknown must give the same
  // pointer. The parts' own pointers may differ, so the comparison goes back through IUnknown.
  for (const IID* iid : {&IID_ITextProperty, &IID_ISupportErrorInfo, &IID_IEventLogConfig, &IID_IUserPropStorage,
                         &IID_IRollbackClient, &IID_IObjectInterface}) {
    qx::ComPtr<IUnknown> part, back;
    ASSERT_EQ(obj->QueryInterface(*iid, part.put_void()), S_OK);
    ASSERT_EQ(part->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), self.get());
  }
  qx::ComPtr<ISupportErrorInfo> sei;
  ASSERT_EQ(obj->QueryInterface(IID_ISupportErrorInfo, sei.put_void()), S_OK);
  // S_FALSE counts as success for SUCCEEDED, so callers have to compare the answer with S_OK.
  EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IUnknownContainerObject), S_FALSE);
}

TEST_F(StdPartsTest, UserPropertiesAreStoredPerClassAndIdAndHandedOutAsCopies) {
  OBJID id = add(container_->root(), u"Pump");
  auto obj = open(id, F_OPEN_CREATE);
  qx::ComPtr<IUserPropStorage> ups;
  ASSERT_EQ(obj->QueryInterface(IID_IUserPropStorage, ups.put_void()), S_OK);
  auto own = storage(id, F_STORAGE_OWN);
  // Property 0 is stored under the bare GUID, while property 3 adds its number and becomes
  // "..._3". The two therefore never share a stream.
  const std::u16string name0 = u"{D1A983F4-67A5-47E6-A300-A9660E36A9BF}";
  const std::u16string name3 = name0 + u"_3";

  qx::ComPtr<IIntEnum> got;
  // Reading a property that was never set fails and must not create its stream as a side effect.
  EXPECT_EQ(ups->GetUserProp(0, 0, CLSID_IntEnum, IID_IIntEnum, got.put_void()), STG_E_FILENOTFOUND);
  EXPECT_TRUE(streamBytes(own.get(), name0.c_str()).empty());

  ASSERT_EQ(ups->SetUserProp(0, 0, CLSID_IntEnum, intEnum(5, u"ab").get()), S_OK);
  ASSERT_EQ(ups->SetUserProp(3, 0, CLSID_IntEnum, intEnum(0x10203, u"").get()), S_OK);
  // The property object's own stream form: value, byte length with the terminator, UTF-16.
  EXPECT_EQ(streamBytes(own.get(), name0.c_str()),
            (std::vector<uint8_t>{5, 0, 0, 0, 6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}));
  // 0x10203 has a different value in each byte, so the order shows: 3, 2, 1, 0. The empty
  // description still has its terminator, hence a byte length of 2.
  EXPECT_EQ(streamBytes(own.get(), name3.c_str()), (std::vector<uint8_t>{3, 2, 1, 0, 2, 0, 0, 0, 0, 0}));
  // A shorter value replaces a longer one without a tail.
  ASSERT_EQ(ups->SetUserProp(0, 0, CLSID_IntEnum, intEnum(6, u"").get()), S_OK);
  // The earlier stream had 8 + 6 = 14 bytes and this one has 8 + 2 = 10. Writing over the old
  // stream without cutting it would leave 4 bytes behind.
  EXPECT_EQ(streamBytes(own.get(), name0.c_str()), (std::vector<uint8_t>{6, 0, 0, 0, 2, 0, 0, 0, 0, 0}));

  ASSERT_EQ(ups->GetUserProp(3, 0, CLSID_IntEnum, IID_IIntEnum, got.put_void()), S_OK);
  EXPECT_EQ(got->GetValue(), 0x10203u);
  // Changes the copy that was handed out. The next read must still give 0x10203, because a change
  // is stored by SetUserProp and not by the copy.
  got->SetValue(99);
  qx::ComPtr<IIntEnum> again;
  ASSERT_EQ(ups->GetUserProp(3, 0, CLSID_IntEnum, IID_IIntEnum, again.put_void()), S_OK);
  EXPECT_EQ(again->GetValue(), 0x10203u);

  // A class that cannot be made: its failure, through the failure check.
  EXPECT_EQ(ups->SetUserProp(0, 0, kMissing, intEnum(1, u"").get()), REGDB_E_CLASSNOTREG);
}

TEST_F(StdPartsTest, TextPropertyReportsTheObjectsOwnFailure) {
  auto obj = open(add(container_->root(), u"Pump"), F_OPEN_CREATE);
  TPartObject::textHookResult = E_ACCESSDENIED;
  qx::ComPtr<ITextProperty> tp;
  ASSERT_EQ(obj->QueryInterface(IID_ITextProperty, tp.put_void()), S_OK);
  // The length 7 is a marker: when the object refuses, the caller's string must be left as it was.
  WSTRING_tag out{7, nullptr};
  EXPECT_EQ(tp->GetTextProperty(&out), E_ACCESSDENIED);
  EXPECT_EQ(out.nLength, 7u);
  TPartObject::textHookResult = S_OK;
  // Starts as a failure so that the S_OK checked below must come from the call.
  HRESULT hr = E_FAIL;
  EXPECT_EQ(textOf(obj.get(), &hr), u"");
  EXPECT_EQ(hr, S_OK);
}

TEST_F(StdPartsTest, RollbackHelperUsesTheContainersJournal) {
  OBJID id = add(container_->root(), u"Pump");
  auto obj = open(id, F_OPEN_CREATE);
  // A plain pointer to the helper of this object instance; it is fetched again once the object has
  // been reopened.
  IRollbackHelper* rb = object(obj.get())->Rollback();
  ASSERT_NE(rb, nullptr);
  qx::ComPtr<IStream> data;
  OBJID record = INVALID_OBJID;
  // Allocation comes first: it supplies the stream for the undo data and the record id, which
  // AddRollbackRecord then ties to the head and FreeRollbackData uses to drop the record.
  ASSERT_EQ(rb->AllocRollbackData(data.put(), &record), S_OK);
  EXPECT_TRUE(data);
  ROLLBACKDATA_tag head{2, 0, id};
  ASSERT_EQ(rb->AddRollbackRecord(&head, &record), S_OK);
  auto entries = container_->rollbackEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].head.objid, id);
  EXPECT_EQ(entries[0].record, record);
  EXPECT_EQ(entries[0].group, GUID_NULL);
  EXPECT_EQ(rb->FreeRollbackData(&record), S_OK);
  EXPECT_EQ(container_->rollbackRecords(), 0u);
  container_->setClosed(true);
  EXPECT_EQ(rb->FreeRollbackData(&record), E_FAIL);
  container_->setClosed(false);

  // The journal undoes a change through the object's client.
  qx::ComPtr<IRollbackClient> client;
  ASSERT_EQ(obj->QueryInterface(IID_IRollbackClient, client.put_void()), S_OK);
  // The record has been freed, but data still holds its stream. The count of 1 shows that the
  // client's call reaches the override in the test class.
  EXPECT_EQ(client->DoRollback(&head, data.get()), S_OK);
  EXPECT_EQ(TPartObject::rollbacks.load(), 1);

  // A container without a journal: every helper call fails.
  client.reset();
  // The client is a reference to the same object, so both have to go before the reopen; the new
  // object is then made while the container refuses a journal.
  obj.reset();
  container_->refuseRollback(true);
  obj = open(id);
  rb = object(obj.get())->Rollback();
  // The helper exists even without a journal; the failure appears when it is used.
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->AddRollbackRecord(&head, &record), E_FAIL);
}

}  // namespace
}  // namespace parts_test
