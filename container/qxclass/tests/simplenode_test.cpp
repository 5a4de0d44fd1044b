// The grouping nodes, the global roots, the graphics object and the machine-shop server node in
// a real container: their streams, text keys and global registration.
#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass_testing.h"
#include "qxcont/guids.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_devices.h"

namespace qxclass_test {
namespace {

// Compares three views of a node: the template handed out by IDataStorage, the text of
// ITextProperty, and the bytes of the stream in the object's shared storage. A change goes in
// through one view and is read back through the others, and the expected bytes come from letting
// the template marshal itself into a memory stream. To check persistence, a test drops its
// interfaces, closes the container and opens it again. The registration test works on the
// container's table of global objects instead, clearing or setting an entry between steps so that
// each step shows the effect of one way of opening alone.
std::vector<BYTE> simpleStreamBytes(IObjectContainer* c, const OBJID& id, const char16_t* name) {
  qx::ComPtr<IPrivateContainer> pc;
  EXPECT_EQ(c->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
  qx::ComPtr<IStorage> stg;
  EXPECT_EQ(pc->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &id, stg.put()), S_OK);
  qx::ComPtr<IStream> s;
  if (!stg || FAILED(stg->OpenStream(name, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put()))) return {};
  return bytesOfStream(s.get());
}

// What the template writes for itself.
std::vector<BYTE> stationTemplateBytes(IUnknown* t) {
  // The template marshals itself, so the expected bytes follow its own format and no second copy
  // of the layout has to be kept here.
  qx::ComPtr<IMarshaledObject> m;
  EXPECT_EQ(t->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  qx::ComPtr<IStream> s;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.put()), S_OK);
  EXPECT_EQ(m->WriteStream(s.get()), S_OK);
  return bytesOfStream(s.get());
}

std::u16string simpleTextOf(ITextProperty* tp) {
  qx::WStringHolder t;
  tp->GetTextProperty(t.get());
  return t.text();
}

using SimpleNodeTest = ContainerTest;

TEST_F(SimpleNodeTest, TheStreamHoldsExactlyTheStationTemplateAndCodeRoundTrips) {
  // The decimal Data1 of the class keeps the four names under the root apart.
  for (const GUID* clsid : {&CLSID_Group, &CLSID_RootNode, &CLSID_OutRoute, &CLSID_PlantRootNode}) {
    const OBJID id = add(root(), u"Node " + qx::toUtf16(std::to_string(clsid->Data1)), *clsid);
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    ASSERT_TRUE(ds);
    qx::ComPtr<IStationTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IStationTemplate, t.put_void()), S_OK);
    EXPECT_EQ(t->GetPtr()->number, 0u);
    EXPECT_EQ(simpleStreamBytes(c_.get(), id, u"SipmleStream"), stationTemplateBytes(t.get()));

    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    ASSERT_EQ(tp->SetTextProperty(u"\"Code\"=dword: 0x2A\r\n"), S_OK);
    EXPECT_NE(simpleTextOf(tp.get()).find(u"\"Code\"=dword: 0x2A"), std::u16string::npos);
    // The template is queried again after the text was set, so the check goes by what the node
    // hands out now and not by an object obtained before the change.
    t.reset();
    ASSERT_EQ(ds->GetDataTemplate(IID_IStationTemplate, t.put_void()), S_OK);
    // The text's 0x2A is 2 * 16 + 10 = 42: the "Code" key lands in the template's number.
    EXPECT_EQ(t->GetPtr()->number, 42u);
    // Stored at once: the stream is the template as it now stands.
    EXPECT_EQ(simpleStreamBytes(c_.get(), id, u"SipmleStream"), stationTemplateBytes(t.get()));
    // A text without "Code" keeps the code.
    ASSERT_EQ(tp->SetTextProperty(u""), S_OK);
    EXPECT_NE(simpleTextOf(tp.get()).find(u"\"Code\"=dword: 0x2A"), std::u16string::npos);
  }
}

TEST_F(SimpleNodeTest, SetDataTemplateTakesOnlyAStationTemplate) {
  const OBJID id = add(root(), u"G", CLSID_Group);
  auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
  ASSERT_TRUE(ds);
  qx::ComPtr<IStationTemplate> t;
  ASSERT_EQ(ds->GetDataTemplate(IID_IStationTemplate, t.put_void()), S_OK);
  t->GetPtr()->number = 7;
  EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  // Kept as the baseline: the refused call further down must leave exactly these bytes.
  const std::vector<BYTE> stored = simpleStreamBytes(c_.get(), id, u"SipmleStream");
  EXPECT_EQ(stored, stationTemplateBytes(t.get()));

  // Another template kind: the query's error, and nothing changes.
  qx::ComPtr<IHUBX2ProxyTemplate> other;
  ASSERT_EQ(CoCreateInstance(CLSID_HUBX2ProxyTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IHUBX2ProxyTemplate,
                             other.put_void()),
            S_OK);
  EXPECT_EQ(ds->SetDataTemplate(other.get()), E_NOINTERFACE);
  EXPECT_EQ(simpleStreamBytes(c_.get(), id, u"SipmleStream"), stored);
  qx::ComPtr<IStationTemplate> again;
  ASSERT_EQ(ds->GetDataTemplate(IID_IStationTemplate, again.put_void()), S_OK);
  EXPECT_EQ(again->GetPtr()->number, 7u);
  EXPECT_EQ(ds->PutData(nullptr, 0), E_NOTIMPL);

  // Reopened, the node reads its template back.
  ds.reset();
  // Each interface is let go before the close. One still held would keep the old object alive, and
  // the last check is meant to see a node built from its stored stream.
  t.reset();
  again.reset();
  close();
  ASSERT_EQ(open(3), S_OK);
  ds = openObject<IDataStorage>(id, IID_IDataStorage);
  ASSERT_TRUE(ds);
  ASSERT_EQ(ds->GetDataTemplate(IID_IStationTemplate, again.put_void()), S_OK);
  EXPECT_EQ(again->GetPtr()->number, 7u);
}

// ---- global registration ----

OBJID globalObjectOf(IObjectContainer* c, const GUID& clsid) {
  qx::ComPtr<IObjectContainerGlobals> g;
  EXPECT_EQ(c->QueryInterface(IID_IObjectContainerGlobals, g.put_void()), S_OK);
  qx::ObjInfoHolder info;
  // A failed call, a count of zero and a missing id array all become INVALID_OBJID, so callers can
  // compare the result directly without handling "nothing registered" apart.
  if (g->GetGlobalObjectInfo(clsid, F_OBJINFO_OBJID, info.get()) != S_OK || info->nCount == 0 || !info->aObjectId)
    return INVALID_OBJID;
  return info->aObjectId[0];
}

// Returns void because the ASSERT macros need it. The results of the two calls below are not
// checked, since the loop also unregisters copies that were not registered, as in the first four
// cases, where onCopy is false.
void setGlobalObject(IObjectContainer* c, const GUID& clsid, const OBJID* id, bool bRegister) {
  qx::ComPtr<IObjectContainerGlobals> g;
  ASSERT_EQ(c->QueryInterface(IID_IObjectContainerGlobals, g.put_void()), S_OK);
  if (bRegister)
    g->RegisterGlobalObject(clsid, id, TRUE);
  else
    g->UnregisterGlobalObject(clsid, id);
}

TEST_F(SimpleNodeTest, GlobalRegistrationPerClassAndMode) {
  struct Case {
    const char* what;
    const GUID* clsid;
    bool onCreate, onCopy, onReopen, keptOnRemoval;
  } cases[] = {
      {"MachineRootNode", &CLSID_MachineRootNode, true, false, false, false},
      {"TransducerModelsRootNode", &CLSID_TransducerModelsRootNode, true, false, false, false},
      {"ElementRootNode", &CLSID_ElementRootNode, true, false, false, false},
      {"TrendsFamilyNode", &CLSID_TrendsFamilyNode, true, false, false, false},
      {"TZELTGraphics", &CLSID_ZELTGraphics, true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OBJID a = add(root(), qx::toUtf16(c.what), *c.clsid);
    // Both sides are bool: the column tells whether the lookup gives this very object. False is
    // met by another object as well as by no registration.
    EXPECT_EQ(globalObjectOf(c_.get(), *c.clsid) == a, c.onCreate);

    // Mode 5: a copy.
    setGlobalObject(c_.get(), *c.clsid, &a, false);
    OBJID b = INVALID_OBJID;
    const OBJID top = root();
    ASSERT_EQ(c_->CopyObject(&a, (qx::toUtf16(c.what) + u" copy").c_str(), &top, 1, INVALID_GUID, &b), S_OK);
    // The entry of a was cleared before the copy, so a match here comes from the copying itself.
    // Only the TZELTGraphics case expects one.
    EXPECT_EQ(globalObjectOf(c_.get(), *c.clsid) == b, c.onCopy);

    // Mode 2: opened again in a reopened container.
    setGlobalObject(c_.get(), *c.clsid, &b, false);
    close();
    ASSERT_EQ(open(3), S_OK);
    {
      // The inner scope releases the object before the entry is read, so no reference of the test
      // is left when a is deleted below.
      auto u = openObject<IUnknownContainerObject>(a, IID_IUnknownContainerObject);
      ASSERT_TRUE(u);
    }
    EXPECT_EQ(globalObjectOf(c_.get(), *c.clsid) == a, c.onReopen);

    // Removal of a registered object (opened in mode 2 here).
    setGlobalObject(c_.get(), *c.clsid, &a, true);
    // Without this precondition a false keptOnRemoval would prove nothing, as the entry could have
    // been missing before the deletion.
    ASSERT_EQ(globalObjectOf(c_.get(), *c.clsid), a);
    ASSERT_EQ(c_->DeleteObject(&a), S_OK);
    // With keptOnRemoval true the entry still names the id of the deleted object; otherwise the
    // removal has taken it out.
    EXPECT_EQ(globalObjectOf(c_.get(), *c.clsid) == a, c.keptOnRemoval);
  }
}

// ---- machine-shop server ----

TEST_F(SimpleNodeTest, MachineShopServerKeepsItsNameInSettings) {
  const OBJID id = add(root(), u"Server", CLSID_HUBX2Proxy);
  auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
  ASSERT_TRUE(ds);
  qx::ComPtr<IHUBX2ProxyTemplate> t;
  ASSERT_EQ(ds->GetDataTemplate(IID_IHUBX2ProxyTemplate, t.put_void()), S_OK);
  // A new node writes the template's defaults at once.
  EXPECT_EQ(simpleStreamBytes(c_.get(), id, u"SETTINGS"), stationTemplateBytes(t.get()));

  auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(u"\"ServerName\"=\"shop-7.plant\"\r\n"), S_OK);
  EXPECT_NE(simpleTextOf(tp.get()).find(u"\"ServerName\"=\"shop-7.plant\""), std::u16string::npos);
  t.reset();
  ASSERT_EQ(ds->GetDataTemplate(IID_IHUBX2ProxyTemplate, t.put_void()), S_OK);
  // Wrapped in a string so that the characters are compared and not the pointers.
  EXPECT_EQ(std::u16string(t->GetCompName()), u"shop-7.plant");
  EXPECT_EQ(simpleStreamBytes(c_.get(), id, u"SETTINGS"), stationTemplateBytes(t.get()));

  // A text without the key keeps the name; a name that is no host name is refused.
  EXPECT_EQ(tp->SetTextProperty(u""), S_OK);
  EXPECT_EQ(tp->SetTextProperty(u"\"ServerName\"=\"a b;c\"\r\n"), E_INVALIDARG);
  // Neither the empty text nor the refused name, with its space and semicolon, has touched the
  // name set earlier.
  EXPECT_NE(simpleTextOf(tp.get()).find(u"\"ServerName\"=\"shop-7.plant\""), std::u16string::npos);

  ds.reset();
  tp.reset();
  t.reset();
  close();
  ASSERT_EQ(open(3), S_OK);
  tp = openObject<ITextProperty>(id, IID_ITextProperty);
  ASSERT_TRUE(tp);
  EXPECT_NE(simpleTextOf(tp.get()).find(u"\"ServerName\"=\"shop-7.plant\""), std::u16string::npos);
}

}  // namespace
}  // namespace qxclass_test
