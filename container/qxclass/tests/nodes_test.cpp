// The upper plant tree nodes in real containers: their exported text against small fixtures, the
// text import, the rows they write (on both backends), a failed write made good at the next
// update, the state chain up to the plant, the streams they open from, and the order in which the
// node bases hand over to the structure part.
#include <cstddef>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/structure.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "archive_support.h"
#include "nodes/nodes.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/storage.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcont/guids.h"
#include "qxdatcls/templates_machine.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"

namespace qxclass_test {
namespace {

// A failed export marks the test as failed but does not stop it, so the caller still gets whatever
// text the holder has and can compare it.
std::u16string nodeText(ITextProperty* tp) {
  qx::WStringHolder t;
  EXPECT_EQ(tp->GetTextProperty(t.get()), S_OK);
  return t.text();
}

// Reads in binary mode because the export ends its lines with CR LF and the comparison is byte for
// byte. A fixture that cannot be opened gives an empty string, so the mistake shows up as a text
// mismatch in the caller.
std::string nodeFixture(const std::string& name) {
  std::ifstream in(qx::test::sourceDir() / "container/qxclass/tests/data/nodes" / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reaches the node's template through IDataStorage, asking for it by the interface id that belongs
// to T. The result is null when the node has no data storage or its template lacks T. Many callers
// dereference the result at once, so use it that way only on nodes known to have that template.
template <class T>
qx::ComPtr<T> nodeTemplate(IUnknown* node) {
  qx::ComPtr<IDataStorage> ds;
  EXPECT_EQ(node->QueryInterface(IID_IDataStorage, ds.put_void()), S_OK);
  qx::ComPtr<T> t;
  if (ds) {
    EXPECT_EQ(ds->GetDataTemplate(qx::InterfaceId<T>::value, t.put_void()), S_OK);
  }
  return t;
}

// The helpers open the node anew for a single call and let go of it on return. State that lives
// only in the open object survives between two calls only while the test holds a reference of its
// own.
class NodeTest : public ContainerTest {
 protected:
  // Gives the tag the container assigned to the object, which the tests compare with template ids,
  // codes and row keys.
  DWORD tagOf(const OBJID& id) {
    qx::ObjInfoHolder info;
    EXPECT_EQ(c_->GetObjectsInfo(&id, 1, F_OBJINFO_TAG, info.get()), S_OK);
    // The expectation above does not end the function, so the count and the array are checked
    // before the read; 0 stands for no tag.
    return info->nCount == 1 && info->aTag ? info->aTag[0] : 0;
  }
  qx::ComPtr<IUnknown> node(const OBJID& id) { return openObject<IUnknown>(id, IID_IUnknown); }
  // A node that cannot be opened answers E_FAIL, so a comparison with S_OK catches a failed
  // opening as well as a failed update.
  HRESULT update(const OBJID& id) {
    auto o = openObject<IUnknownContainerObject>(id, IID_IUnknownContainerObject);
    return o ? o->UpdateProp() : E_FAIL;
  }
  HRESULT import(const OBJID& id, const std::u16string& text) {
    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    return tp ? tp->SetTextProperty(text.c_str()) : E_FAIL;
  }
};

// ---- text export and import ----

TEST_F(NodeTest, ExportedTextPerNodeKind) {
  const OBJID plant = add(root(), u"Works", CLSID_PlantNode);
  const OBJID division = add(plant, u"North", CLSID_DivisionNode);
  const OBJID shop = add(division, u"Shop", CLSID_SegmentNode);
  const OBJID station = add(shop, u"Pumps", CLSID_StationNode);
  const OBJID machine = add(division, u"Fan", CLSID_MachineNode);
  OBJID linked = INVALID_OBJID;
  const OBJID top = root();
  // The link is a node of its own with its own fixture, because its exported text is compared
  // separately from that of the plant it points to.
  ASSERT_EQ(c_->CreateLink(&top, u"Works link", &plant, INVALID_GUID, &linked), S_OK);
  const OBJID mcp = add(machine, u"Bearing", CLSID_MultiChanelPointNode);
  // Runs before the loop so that the machine's fixture covers a serial number and a comment that
  // are not empty.
  ASSERT_EQ(import(machine, u"\"serial_number\"=\"SN-7\"\r\n\"db_comment\"=\"main fan\"\r\n"), S_OK);

  struct Case {
    const char* fixture;
    OBJID id;
  };
  for (const Case& c : {Case{"plant.txt", plant}, Case{"division.txt", division}, Case{"shop.txt", shop},
                        Case{"station.txt", station}, Case{"machine.txt", machine}, Case{"linked_plant.txt", linked},
                        Case{"multichannel.txt", mcp}}) {
    auto tp = openObject<ITextProperty>(c.id, IID_ITextProperty);
    // Ends the test at the first node that cannot be opened, while a wrong text below lets the
    // remaining kinds be compared too.
    ASSERT_TRUE(tp) << c.fixture;
    EXPECT_EQ(qx::toUtf8(nodeText(tp.get())), nodeFixture(c.fixture)) << c.fixture;
  }
}

TEST_F(NodeTest, ImportReadsOnlyValuesOfTheirTypeAndSetsTheirBits) {
  const OBJID plant = add(root(), u"Works", CLSID_PlantNode);
  const OBJID machine = add(plant, u"Fan", CLSID_MachineNode);
  // The rows run in order on the same two nodes and build on each other: "plant absent" and "plant
  // string" expect the 7 that "plant dword" left behind. Reordering them changes the expected
  // values.
  struct Case {
    const char* what;
    OBJID id;
    const char16_t* text;
    // A plain function pointer, so the lambdas put here must not capture anything; they get the
    // node as their argument.
    LONG (*field)(IUnknown*);
    LONG want;  // the field after the import
    ULONG bit;  // set by the import; 0: the word stays as it was
  };
  auto plantGroup = [](IUnknown* n) { return nodeTemplate<IPlantTemplate>(n)->GetPtr()->state_group_id; };
  auto plantState = [](IUnknown* n) { return nodeTemplate<IPlantTemplate>(n)->GetPtr()->state_id; };
  auto machineState = [](IUnknown* n) { return nodeTemplate<IMachineTemplate>(n)->GetPtr()->state_id; };
  auto machineSegment = [](IUnknown* n) { return nodeTemplate<IMachineTemplate>(n)->GetPtr()->segment_id; };
  // A wrong type or an unknown key is skipped without an error: the import of "state_id" as the
  // string "9" still answers S_OK and leaves 7 in the field. The machine's segment_id keeps -1
  // because it comes from the tree, not from imported text.
  const Case cases[] = {
      {"plant int", plant, u"\"state_group_id\"=int: 12\r\n", plantGroup, 12, CH_PLANT_state_group_id},
      {"plant dword", plant, u"\"state_id\"=dword: 0x7\r\n", plantState, 7, CH_PLANT_state_id},
      {"plant absent", plant, u"\"other\"=int: 5\r\n", plantState, 7, 0},
      {"plant string", plant, u"\"state_id\"=\"9\"\r\n", plantState, 7, 0},
      {"machine state", machine, u"\"state_id\"=int: 3\r\n", machineState, 3, CH_MACHINE_state_id},
      {"machine segment not imported", machine, u"\"segment_id\"=int: 44\r\n", machineSegment, -1, 0},
  };
  for (const Case& c : cases) {
    // Held open over the import, so that the change word read before and the one read after belong
    // to the same open object.
    auto n = node(c.id);
    auto before = nodeTemplate<IStructTemplate>(n.get());
    ASSERT_TRUE(before) << c.what;
    const ULONG wordBefore = before->GetChanged();
    ASSERT_EQ(import(c.id, c.text), S_OK) << c.what;
    EXPECT_EQ(c.field(n.get()), c.want) << c.what;
    const ULONG wordAfter = nodeTemplate<IStructTemplate>(n.get())->GetChanged();
    // Compares the whole word instead of testing one bit, so an import that marks an additional
    // field fails here as well. The bit may already have been set before, which the OR allows for.
    if (c.bit)
      EXPECT_EQ(wordAfter, wordBefore | c.bit) << c.what;
    else
      EXPECT_EQ(wordAfter, wordBefore) << c.what;
  }
  // Texts: the common keys and the serial number; db_id and db_name are not read.
  ASSERT_EQ(import(machine, u"\"db_text_code\"=\"F-1\"\r\n\"serial_number\"=\"S9\"\r\n\"db_id\"=int: 99\r\n"
                            u"\"db_name\"=\"Other\"\r\n\"db_comment\"=int: 4\r\n"),
            S_OK);
  auto t = nodeTemplate<IMachineTemplate>(node(machine).get());
  EXPECT_EQ(std::u16string(t->GetTextCode()), u"F-1");
  EXPECT_EQ(std::u16string(t->GetSerialNumber()), u"S9");
  // The comment was given as an int, and a text field takes only a string, so it stays empty and
  // its change bit stays clear.
  EXPECT_EQ(std::u16string(t->GetComment()), u"");
  EXPECT_EQ(std::u16string(t->GetName()), u"Fan");
  // The id 99 from the text is ignored; the identity remains the container's tag.
  EXPECT_EQ(t->GetId(), static_cast<LONG>(tagOf(machine)));
  EXPECT_TRUE(t->GetChanged() & CH_STRUCT_text_code);
  EXPECT_TRUE(t->GetChanged() & CH_MACHINE_serial_number);
  EXPECT_FALSE(t->GetChanged() & CH_STRUCT_comment);
}

TEST_F(NodeTest, MachineShopKeepsItsSettingsAsAUserProperty) {
  const OBJID shop = add(root(), u"Shop", CLSID_SegmentNode);
  // The second key is there to be ignored: the type of a segment follows from its node class, so
  // the 9 must not replace the 1 checked below.
  ASSERT_EQ(import(shop, u"\"settings\"=\"hub 3\"\r\n\"segment_type_id\"=int: 9\r\n"), S_OK);
  // Kept open to the end of the test; the last expectation reads the settings through it again
  // after the import that was turned down.
  auto tp = openObject<ITextProperty>(shop, IID_ITextProperty);
  const std::u16string text = nodeText(tp.get());
  EXPECT_NE(text.find(u"\"settings\"=\"hub 3\""), std::u16string::npos) << qx::toUtf8(text);
  EXPECT_EQ(nodeTemplate<ISegmentTemplate>(node(shop).get())->GetPtr()->segment_type_id, 1);

  // Without the enumeration class the import reads nothing, not even the common keys.
  struct NoEnumFactory : IClassFactory {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      // The comma expression first clears the out pointer and then returns the error code, so a
      // refused caller never sees a stale pointer.
      if (riid != IID_IUnknown && riid != IID_IClassFactory) return *ppv = nullptr, E_NOINTERFACE;
      *ppv = this;
      return S_OK;
    }
    // The fixed counts go with a static object: references are not tracked and Release must never
    // delete it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override { return *ppv = nullptr, E_OUTOFMEMORY; }
    HRESULT LockServer(BOOL) override { return S_OK; }
  };
  // Static because the registration keeps using the factory until it is revoked, and the fixed
  // reference counts do not manage its lifetime.
  static NoEnumFactory noEnum;
  DWORD cookie = 0;
  // From here until the revocation this process gets the failing factory for the enumeration
  // class, and creating an instance ends in E_OUTOFMEMORY.
  ASSERT_EQ(CoRegisterClassObject(CLSID_IntEnum, &noEnum, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  // S_FALSE passes a SUCCEEDED check, so a caller that wants to know whether anything was read has
  // to compare the exact code.
  EXPECT_EQ(import(shop, u"\"settings\"=\"hub 4\"\r\n\"db_comment\"=\"c\"\r\n"), S_FALSE);
  // Revoked before the checks, since they and any later test need the real enumeration class
  // again.
  CoRevokeClassObject(cookie);
  EXPECT_EQ(std::u16string(nodeTemplate<ISegmentTemplate>(node(shop).get())->GetComment()), u"");
  EXPECT_NE(nodeText(tp.get()).find(u"\"settings\"=\"hub 3\""), std::u16string::npos);
}

// ---- identities, codes, parents ----

TEST_F(NodeTest, CodesAndParentsFromTagsAndTree) {
  // The tree has a shop below a division, a machine in each of the two, and a station with nothing
  // above it, so that found, skipped and missing parents all occur.
  const OBJID plant = add(root(), u"Works", CLSID_PlantNode);
  const OBJID division = add(plant, u"North", CLSID_DivisionNode);
  const OBJID shop = add(division, u"Shop", CLSID_SegmentNode);
  const OBJID station = add(shop, u"Pumps", CLSID_StationNode);
  const OBJID inDivision = add(division, u"Fan", CLSID_MachineNode);
  const OBJID inShop = add(shop, u"Pump", CLSID_MachineNode);
  const OBJID loose = add(root(), u"Loose", CLSID_StationNode);
  const LONG p = static_cast<LONG>(tagOf(plant)), s = static_cast<LONG>(tagOf(shop));

  auto pt = nodeTemplate<IPlantTemplate>(node(plant).get());
  EXPECT_EQ(pt->GetId(), p);
  // A new node starts with its tag, written in decimal, as its code.
  EXPECT_EQ(qx::toUtf8(pt->GetTextCode()), std::to_string(p));

  auto seg = [&](const OBJID& id) { return nodeTemplate<ISegmentTemplate>(node(id).get()); };
  // A division finds the plant above it but no segment. So plant_id is filled and the parent bit
  // set, while parent_segment_id keeps its -1 and its bit stays clear.
  auto d = seg(division);
  EXPECT_EQ(d->GetPtr()->plant_id, p);
  EXPECT_EQ(d->GetPtr()->parent_segment_id, -1);
  EXPECT_EQ(d->GetPtr()->segment_type_id, 4);
  EXPECT_TRUE(d->GetChanged() & CH_STRUCT_parent_id);
  EXPECT_FALSE(d->GetChanged() & CH_SEGMENT_parent_segment_id);
  // On the path Works, North, Shop, Pumps the search for a parent segment stops at Shop, the
  // nearest, and does not go on to North. The search for the plant passes both segments.
  auto st = seg(station);
  EXPECT_EQ(st->GetPtr()->parent_segment_id, s);  // the nearest segment wins
  EXPECT_EQ(st->GetPtr()->plant_id, p);
  EXPECT_EQ(st->GetPtr()->segment_type_id, 2);
  EXPECT_TRUE(st->GetChanged() & CH_SEGMENT_parent_segment_id);
  // With neither a plant nor a segment above, both parents stay -1 and both bits stay clear, so
  // the -1 values do not count as changes.
  auto l = seg(loose);
  EXPECT_EQ(l->GetPtr()->plant_id, -1);
  EXPECT_EQ(l->GetPtr()->parent_segment_id, -1);
  EXPECT_FALSE(l->GetChanged() & (CH_STRUCT_parent_id | CH_SEGMENT_parent_segment_id));

  auto m1 = nodeTemplate<IMachineTemplate>(node(inDivision).get());
  EXPECT_EQ(m1->GetPtr()->segment_id, -1);  // a division is no machine shop
  EXPECT_FALSE(m1->GetChanged() & CH_STRUCT_parent_id);
  auto m2 = nodeTemplate<IMachineTemplate>(node(inShop).get());
  EXPECT_EQ(m2->GetPtr()->segment_id, s);
  EXPECT_TRUE(m2->GetChanged() & CH_STRUCT_parent_id);
  EXPECT_EQ(m2->GetId(), static_cast<LONG>(tagOf(inShop)));

  // A copy takes its own new tag as identity and code, not the code of its source.
  ASSERT_EQ(import(plant, u"\"db_text_code\"=\"W-1\"\r\n\"state_id\"=int: 5\r\n"), S_OK);
  const OBJID top = root();
  OBJID copy = INVALID_OBJID;
  ASSERT_EQ(c_->CopyObject(&plant, u"Works 2", &top, 1, INVALID_GUID, &copy), S_OK);
  const LONG c = static_cast<LONG>(tagOf(copy));
  EXPECT_NE(c, p);
  auto ct = nodeTemplate<IPlantTemplate>(node(copy).get());
  EXPECT_EQ(ct->GetId(), c);
  EXPECT_EQ(qx::toUtf8(ct->GetTextCode()), std::to_string(c));
  EXPECT_EQ(std::u16string(ct->GetName()), u"Works 2");
  EXPECT_EQ(ct->GetPtr()->state_id, 5);  // the copied fields stay
}

TEST_F(NodeTest, ReopenedNodesKeepTheirTemplateAndABadStreamRefusesTheOpening) {
  const OBJID plant = add(root(), u"Works", CLSID_PlantNode);
  const OBJID machine = add(plant, u"Fan", CLSID_MachineNode);
  ASSERT_EQ(import(plant, u"\"db_text_code\"=\"W-1\"\r\n\"state_id\"=int: 5\r\n"), S_OK);
  // Closing and opening the container again makes the following reads come from the stored streams
  // and not from objects still in memory.
  close();
  ASSERT_EQ(open(3), S_OK);
  auto t = nodeTemplate<IPlantTemplate>(node(plant).get());
  EXPECT_EQ(std::u16string(t->GetTextCode()), u"W-1");  // an existing plant keeps its code
  EXPECT_EQ(t->GetPtr()->state_id, 5);
  t.reset();
  {
    // The template in its own stream form; the record-exists word in the private storage.
    qx::ComPtr<IPrivateContainer> pc;
    // The enclosing braces end the life of the storage, stream and template pointers used here
    // before the container is closed below.
    ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
    // Returns up to 4096 bytes of one of the plant's streams. A missing stream gives an empty
    // vector, so the comparison fails instead of the read. The reference bytes below are read with
    // the same limit, so raise both together if a template outgrows it.
    auto streamBytes = [&](DWORD storageKind, const char16_t* name) {
      qx::ComPtr<IStorage> storage;
      EXPECT_EQ(pc->OpenObjectStorage(storageKind, &plant, storage.put()), S_OK);
      qx::ComPtr<IStream> s;
      EXPECT_EQ(storage->OpenStream(name, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
      std::vector<BYTE> b(4096);
      ULONG got = 0;
      if (s) s->Read(b.data(), static_cast<ULONG>(b.size()), &got);
      b.resize(got);
      return b;
    };
    // Takes the bytes to expect from the template's own WriteStream, so the check holds whatever
    // the template's layout is: the stored stream must contain exactly that and nothing before or
    // after it.
    auto own = nodeTemplate<IMarshaledObject>(node(plant).get());
    qx::ComPtr<IStream> mem;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, mem.put()), S_OK);
    ASSERT_EQ(own->WriteStream(mem.get()), S_OK);
    LARGE_INTEGER zero{};
    // Writing left the position at the end of the stream; without going back to the start the read
    // below would return nothing.
    mem->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<BYTE> want(4096);
    ULONG got = 0;
    mem->Read(want.data(), static_cast<ULONG>(want.size()), &got);
    want.resize(got);
    EXPECT_EQ(streamBytes(F_OBJ_SHARED_STORAGE, u"DBObjStream"), want);
    // No archive, so no row: the word stays 0.
    EXPECT_EQ(streamBytes(F_OBJ_PRIVATE_STORAGE, u"DBObjPrivate"), (std::vector<BYTE>{0, 0, 0, 0}));
  }
  close();
  ASSERT_EQ(open(3), S_OK);
  {
    // Asked for again because the earlier pointer belonged to the container instance that has been
    // closed.
    qx::ComPtr<IPrivateContainer> pc;
    ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
    qx::ComPtr<IStorage> storage;
    // The machine is not open as an object at this point; its stored stream is replaced
    // underneath, and the next opening has to read the replacement.
    ASSERT_EQ(pc->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &machine, storage.put()), S_OK);
    qx::ComPtr<IStream> s;
    ASSERT_EQ(storage->CreateStream(u"DBObjStream", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, s.put()),
              S_OK);
    // Three bytes cannot hold even one 32-bit value, so reading the template must run out of data.
    const BYTE cut[3] = {1, 0, 0};
    ULONG done = 0;
    ASSERT_EQ(s->Write(cut, sizeof cut, &done), S_OK);
  }
  qx::ComPtr<IUnknown> p;
  // A damaged stream makes the opening fail as a whole. The node does not come up with an empty
  // template, which a later save could have written over the stored data.
  EXPECT_TRUE(FAILED(c_->OpenObject(&machine, nullptr, IID_IUnknown, p.put_void(), 0)));
  EXPECT_FALSE(p);
}

TEST_F(NodeTest, SetDataTemplateRefusesIdentityAndForeignTemplates) {
  const OBJID plant = add(root(), u"Works", CLSID_PlantNode);
  const OBJID machine = add(plant, u"Fan", CLSID_MachineNode);
  auto ds = openObject<IDataStorage>(machine, IID_IDataStorage);
  auto t = nodeTemplate<IMachineTemplate>(ds.get());
  // Clears the word first, because an id or name bit left over from setting up the node would get
  // the whole template refused, as the loop below shows.
  t->SetChanged(0);
  t->SetSerialNumber(u"X-1");
  EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  EXPECT_EQ(std::u16string(nodeTemplate<IMachineTemplate>(ds.get())->GetSerialNumber()), u"X-1");
  // The id and the name in the template are still the node's own; the bit in the change word alone
  // is enough for the refusal.
  for (ULONG refused : {CH_STRUCT_id, CH_STRUCT_name}) {
    t->SetChanged(refused);
    EXPECT_EQ(ds->SetDataTemplate(t.get()), E_ACCESSDENIED);
  }
  auto other = nodeTemplate<IPlantTemplate>(node(plant).get());
  // With the word at 0 the refusal cannot come from the identity bits, so E_NOINTERFACE shows that
  // the kind of template was the reason.
  other->SetChanged(0);
  EXPECT_EQ(ds->SetDataTemplate(other.get()), E_NOINTERFACE);
  // The refused calls left the stored template alone, and the value from the one accepted call is
  // still there.
  EXPECT_EQ(std::u16string(nodeTemplate<IMachineTemplate>(ds.get())->GetSerialNumber()), u"X-1");
}

TEST_F(NodeTest, PlantWithoutArchiveHasNoDeletionAndMultiChannelPointIsPlain) {
  const OBJID plant = add(root(), u"Works", CLSID_PlantNode);
  qx::ComPtr<IUnknown> del;
  // This container has no archive, and the plant then does not offer the inspection deletion; the
  // test with rows below shows the case with one.
  EXPECT_EQ(node(plant)->QueryInterface(IID_IDeleteMachineInspection, del.put_void()), E_NOINTERFACE);
  qx::ComPtr<INodeStateChangedNotify> notify;
  EXPECT_EQ(node(plant)->QueryInterface(IID_INodeStateChangedNotify, notify.put_void()), S_OK);
  const OBJID mcp = add(plant, u"Bearing", CLSID_MultiChanelPointNode);
  qx::ComPtr<IDataStorage> ds;
  EXPECT_EQ(node(mcp)->QueryInterface(IID_IDataStorage, ds.put_void()), E_NOINTERFACE);
  // The node has no template to put the comment in, yet the import still succeeds, so S_OK does
  // not mean that the values were stored.
  EXPECT_EQ(import(mcp, u"\"db_comment\"=\"x\"\r\n"), S_OK);
}

TEST_F(NodeTest, MachineDictionaryViewCarriesModelAndSerialNumber) {
  // The dictionary view comes from a component of its own, which has to be registered before the
  // machine can be asked for it.
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltDict_DomainObjects").string()}), 0);
  const OBJID machine = add(root(), u"Fan", CLSID_MachineNode);
  ASSERT_EQ(import(machine, u"\"serial_number\"=\"SN-7\"\r\n\"db_comment\"=\"main\"\r\n"), S_OK);
  auto ds = openObject<IDataStorage>(machine, IID_IDataStorage);
  qx::ComPtr<IZeltDict_MachineProp> prop;
  ASSERT_EQ(ds->GetDataTemplate(IID_IZeltDict_MachineProp, prop.put_void()), S_OK);
  qx::Bstr serial, model;
  EXPECT_EQ(prop->get_SerialNumber(serial.put()), S_OK);
  EXPECT_EQ(serial.view(), u"SN-7");
  // Starts at 0 so that the -1 for "no model" has to come from the call.
  LONG modelId = 0;
  EXPECT_EQ(prop->get_ModelId(&modelId), S_OK);
  EXPECT_EQ(modelId, -1);
  prop->get_ModelName(model.put());
  EXPECT_EQ(model.view(), u"");  // no model below the machine
  // Name, comment and id are not on the machine view itself but on the description object it hands
  // out.
  qx::ComPtr<IZeltDict_Description> desc;
  ASSERT_EQ(prop->get_Description(desc.put()), S_OK);
  qx::Bstr name, comment;
  desc->get_Name(name.put());
  desc->get_Description(comment.put());
  EXPECT_EQ(name.view(), u"Fan");
  EXPECT_EQ(comment.view(), u"main");
  LONG ident = 0;
  desc->get_Ident(&ident);
  EXPECT_EQ(ident, static_cast<LONG>(tagOf(machine)));
}

// ---- state chain ----

TEST_F(NodeTest, StateChainFromADescendantToThePlant) {
  const OBJID plant = add(root(), u"Works", CLSID_PlantNode);
  const OBJID division = add(plant, u"North", CLSID_DivisionNode);
  const OBJID machine = add(division, u"Fan", CLSID_MachineNode);
  const OBJID point = add(machine, u"Bearing", CLSID_MultiChanelPointNode);
  qx::ComPtr<IObjectState> states;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectState, states.put_void()), S_OK);
  // Puts the state on the lowest node only; the notification below has to carry it to the three
  // nodes above.
  ASSERT_EQ(states->SetState(&point, 5), S_OK);
  auto notify = openObject<INodeStateChangedNotify>(machine, IID_INodeStateChangedNotify);
  ASSERT_TRUE(notify);
  EXPECT_EQ(notify->NodeStateChanged(&point), S_OK);
  // The chain climbs from the notified machine over the division to the plant, and each of the
  // three takes over the 5 of the point.
  for (const OBJID& id : {machine, division, plant}) {
    DWORD w = 0;
    EXPECT_EQ(states->GetState(&id, &w), S_OK);
    EXPECT_EQ(w, 5u);
  }
  // A machine with no plant above it updates up to itself and answers the failure.
  const OBJID lone = add(root(), u"Lone", CLSID_MachineNode);
  const OBJID lonePoint = add(lone, u"P", CLSID_MultiChanelPointNode);
  ASSERT_EQ(states->SetState(&lonePoint, 6), S_OK);
  auto loneNotify = openObject<INodeStateChangedNotify>(lone, IID_INodeStateChangedNotify);
  EXPECT_TRUE(FAILED(loneNotify->NodeStateChanged(&lonePoint)));
  DWORD w = 0;
  EXPECT_EQ(states->GetState(&lone, &w), S_OK);
  EXPECT_EQ(w, 6u);
}

// ---- a database object that fails when told to ----

// What the stand-in saw and what it is to fail.
struct StandInLog {
  int inserts = 0, updates = 0, deletes = 0;
  // Countdowns, not flags: with 1 the next call fails and the one after it succeeds, which is what
  // a retry test needs.
  int failInserts = 0, failUpdates = 0;
  // One entry for each Update call, failed ones included, so a retry can be compared with the
  // attempt before it.
  std::vector<ULONG> updateWords;
};
StandInLog g_standIn;

// An aggregatable structure object that only counts; registered under a structure object's class.
class StandInDbObject final : public IDBConnectableObject, public IDBStructObject {
 public:
  explicit StandInDbObject(IUnknown* outer) : outer_(outer ? outer : &inner_) { inner_.owner = this; }
  IUnknown* inner() { return &inner_; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return outer_->AddRef(); }
  ULONG Release() override { return outer_->Release(); }

  HRESULT SetSource(IUnknown*) override { return S_OK; }
  HRESULT GetConnection(IARVConnection** pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetConnection(IARVConnection*) override { return S_OK; }

  // Keeps the template so that Update can read the change word at the moment of the write. If the
  // object handed in is no structure template, the member stays empty and Update logs 0.
  HRESULT AttachTemplate(IUnknown* pTemplate) override {
    tpl_.reset();
    return pTemplate->QueryInterface(IID_IStructTemplate, tpl_.put_void());
  }
  HRESULT QueryTemplate(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_FAIL;
  }
  HRESULT Insert() override {
    // Counted before the failure is decided, so failed attempts count too: one failed insert and
    // its retry give 2.
    ++g_standIn.inserts;
    if (g_standIn.failInserts > 0) return --g_standIn.failInserts, E_FAIL;
    return S_OK;
  }
  HRESULT Update() override {
    ++g_standIn.updates;
    // Recorded at once, because the node may clear the word as soon as the write has succeeded.
    g_standIn.updateWords.push_back(tpl_ ? tpl_->GetChanged() : 0);
    if (g_standIn.failUpdates > 0) return --g_standIn.failUpdates, E_FAIL;
    return S_OK;
  }
  HRESULT Delete() override { return ++g_standIn.deletes, S_OK; }
  HRESULT Load() override { return E_NOTIMPL; }
  HRESULT ReadFields(IARVDataSet*) override { return E_NOTIMPL; }

 private:
  struct Inner : IUnknown {
    StandInDbObject* self() { return owner; }
    // Hands out the inner object itself for IUnknown and the delegating interfaces for the other
    // two ids, as aggregation requires.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (riid == IID_IUnknown) {
        *ppv = this;
      } else if (riid == IID_IDBConnectableObject) {
        *ppv = static_cast<IDBConnectableObject*>(self());
      } else if (riid == IID_IDBStructObject) {
        *ppv = static_cast<IDBStructObject*>(self());
      } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      // The call goes through the pointer just handed out: for IUnknown it raises the inner count,
      // for the two interfaces that of the outer object.
      static_cast<IUnknown*>(*ppv)->AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return ++ref; }
    ULONG Release() override {
      // The count is copied first because the delete destroys this inner object along with its
      // owner, and the member must not be read after that.
      const ULONG n = --ref;
      if (n == 0) delete self();
      return n;
    }
    // Starts at 1 for the factory, which gives that reference up after its query.
    ULONG ref = 1;
    StandInDbObject* owner = nullptr;
  } inner_;
  IUnknown* outer_;
  qx::ComPtr<IStructTemplate> tpl_;
};

class StandInFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    // An aggregating caller has to ask for IUnknown, since only then does it get the inner,
    // non-delegating unknown it needs to control the lifetime.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* o = new StandInDbObject(outer);
    const HRESULT hr = o->inner()->QueryInterface(riid, ppv);
    // Drops the creation reference. After a successful query the count goes from 2 to 1 and the
    // caller owns the object; after a failed one it goes from 1 to 0 and the object deletes
    // itself.
    o->inner()->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST_F(NodeTest, AFailedWriteStaysPendingUntilTheNextUpdate) {
  static StandInFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_DBPlant, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  add(root(), u"Archive", CLSID_Archive);  // a connection source, never connected here
  // Clears the counters before the plant is added, because adding it already causes the first
  // insert.
  g_standIn = {};
  g_standIn.failInserts = 1;
  // The container writes the new row at once; that insert fails and stays pending.
  const OBJID plant = add(root(), u"Works", CLSID_PlantNode);
  auto n = node(plant);  // kept open: the pending state lives with the object
  EXPECT_EQ(g_standIn.inserts, 1);
  // The update finds the insert still open and repeats it, which makes 2. The next update has
  // nothing left to do, so the count stays there, and the repeated insert is not turned into an
  // update.
  EXPECT_EQ(update(plant), S_OK);
  EXPECT_EQ(g_standIn.inserts, 2);
  EXPECT_EQ(update(plant), S_OK);  // nothing pending
  EXPECT_EQ(g_standIn.inserts, 2);
  EXPECT_EQ(g_standIn.updates, 0);

  g_standIn.failUpdates = 1;
  // The import writes at once and passes the failure on, but the new value and its change bit stay
  // in the node. That is attempt one; the update below is attempt two.
  EXPECT_TRUE(FAILED(import(plant, u"\"state_id\"=int: 3\r\n")));
  EXPECT_EQ(update(plant), S_OK);
  ASSERT_EQ(g_standIn.updateWords.size(), 2u);
  EXPECT_EQ(g_standIn.updateWords[1], g_standIn.updateWords[0]);  // the same fields again
  EXPECT_TRUE(g_standIn.updateWords[1] & CH_PLANT_state_id);
  // The change word is cleared only once a write has succeeded; clearing it earlier would lose the
  // fields that still have to be repeated.
  EXPECT_EQ(nodeTemplate<IStructTemplate>(n.get())->GetChanged(), 0u);

  // A handed-in template with no changed field is stored but written nowhere.
  auto ds = openObject<IDataStorage>(plant, IID_IDataStorage);
  auto t = nodeTemplate<IPlantTemplate>(ds.get());
  // Writes the field directly and then clears the word, so the value differs from the stored one
  // but no field is marked as changed.
  t->GetPtr()->state_group_id = 8;
  t->SetChanged(0);
  EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  EXPECT_EQ(g_standIn.updates, 2);
  EXPECT_EQ(nodeTemplate<IPlantTemplate>(ds.get())->GetPtr()->state_group_id, 8);
  // The same value again, this time marked: the word decides whether a write takes place, not a
  // comparison of values. The updates go from 2 to 3.
  t->SetChanged(CH_PLANT_state_group_id);
  EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  EXPECT_EQ(g_standIn.updates, 3);
  EXPECT_EQ(g_standIn.updateWords.back(), CH_PLANT_state_group_id);

  // Opening an existing node writes nothing.
  ds.reset();
  t.reset();
  // With the test's last reference gone, the next line has to bring the node up from storage.
  n.reset();
  n = node(plant);
  EXPECT_EQ(g_standIn.inserts, 2);
  EXPECT_EQ(g_standIn.updates, 3);
  n.reset();
  EXPECT_EQ(c_->DeleteObject(&plant), S_OK);
  EXPECT_EQ(g_standIn.deletes, 1);
  close();
  CoRevokeClassObject(cookie);
}

// ---- the order of the node bases ----

std::vector<std::string> g_order;
// The answers the two halves are to give. They start as success, and the end of the test turns
// them into failures one after the other; they are not reset, so an earlier step repeated after
// that point would fail.
HRESULT g_baseInit = S_OK, g_baseRename = S_OK, g_partSetText = S_OK, g_partUpdate = S_OK;

// The base half of the order test. Apart from the interface query its overrides only log and
// answer, so no container is needed and null encoders and decoders can be passed.
class OrderBase : public TUnknownContainerObject {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    g_order.push_back("base:qi");
    if (riid == IID_IDataStorage) {
      *ppv = reinterpret_cast<void*>(0x1);  // never used: the part answers first
      return S_OK;
    }
    return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InitObject(DWORD) override { return g_order.push_back("base:init"), g_baseInit; }
  // S_FALSE sets the base's answer apart from the part's S_OK, so the test can see which of the
  // two the node returns.
  HRESULT ReleaseContainer() override { return g_order.push_back("base:release"), S_FALSE; }
  void FinalRelease() override { g_order.push_back("base:final"); }
  HRESULT RenameObject(LPCWSTR) override { return g_order.push_back("base:rename"), g_baseRename; }
  HRESULT GetTextProperty(ITextEncoder*) override { return g_order.push_back("base:get"), S_OK; }
  HRESULT SetTextProperty(ITextDecoder*) override { return g_order.push_back("base:set"), S_OK; }
  HRESULT UpdateProp() override { return g_order.push_back("base:update"), S_OK; }
};

// The structure half: each Db_ override logs its call in the same list as the base, so the list
// shows the order across both halves.
class OrderNode final : public qxclass::TDBNodeBaseT<OrderBase> {
 public:
  DWORD GetStorageFlag() override { return F_STORAGE_SHARED; }
  HRESULT Db_QueryInterface(REFIID riid, void** ppv) override {
    g_order.push_back("part:qi");
    // Passes the query on to the real part, because the test needs a genuine IDataStorage pointer
    // to compare with.
    return TDbStructBase::Db_QueryInterface(riid, ppv);
  }
  HRESULT Db_InitObject(DWORD) override { return g_order.push_back("part:init"), S_OK; }
  HRESULT Db_ReleaseContainer() override { return g_order.push_back("part:release"), S_OK; }
  void Db_FinalRelease() override { g_order.push_back("part:final"); }
  HRESULT Db_RenameObject(LPCWSTR) override { return g_order.push_back("part:rename"), S_OK; }
  HRESULT Db_GetTextProperty(ITextEncoder*) override { return g_order.push_back("part:get"), S_OK; }
  HRESULT Db_SetTextProperty(ITextDecoder*) override { return g_order.push_back("part:set"), g_partSetText; }
  HRESULT Db_UpdateRecord() override { return g_order.push_back("part:update"), g_partUpdate; }
};

TEST(NodeBases, HandOverToTheStructurePartInAFixedOrder) {
  using V = std::vector<std::string>;
  // The test owns the first reference; the Release in its last step ends the object.
  auto* n = new OrderNode();
  // Empties the log, runs one call and returns a copy of what that call logged, so no step sees
  // entries of the one before.
  auto step = [&](const std::function<void()>& f) {
    g_order.clear();
    f();
    return g_order;
  };
  void* p = nullptr;
  // The part answers first, and once it has, the base is not asked at all. Asking the base first
  // would hand out its dummy pointer.
  EXPECT_EQ(step([&] { EXPECT_EQ(n->NondelegatingQueryInterface(IID_IDataStorage, &p), S_OK); }), V{"part:qi"});
  EXPECT_EQ(p, static_cast<IDataStorage*>(n));
  n->Release();  // the reference the answer added
  // The part does not answer for IUnknown, so the query moves on to the base.
  EXPECT_EQ(step([&] { n->NondelegatingQueryInterface(IID_IUnknown, &p); }), (V{"part:qi", "base:qi"}));
  n->Release();
  EXPECT_EQ(step([&] { EXPECT_EQ(n->InitObject(1), S_OK); }), (V{"base:init", "part:init"}));
  // Setting up goes base first and taking down goes part first, so the part can still rely on the
  // base while it lets go. The answer that counts is the base's S_FALSE.
  EXPECT_EQ(step([&] { EXPECT_EQ(n->ReleaseContainer(), S_FALSE); }), (V{"part:release", "base:release"}));
  EXPECT_EQ(step([&] { n->RenameObject(u"x"); }), (V{"base:rename", "part:rename"}));
  EXPECT_EQ(step([&] { n->GetTextProperty(nullptr); }), (V{"part:get", "base:get"}));
  EXPECT_EQ(step([&] { n->SetTextProperty(nullptr); }), (V{"part:set", "base:set"}));
  EXPECT_EQ(step([&] { n->UpdateProp(); }), (V{"part:update", "base:update"}));
  // Failures stop the hand-over.
  g_baseInit = E_OUTOFMEMORY;
  // A failed base keeps the part from being set up at all.
  EXPECT_EQ(step([&] { EXPECT_EQ(n->InitObject(2), E_OUTOFMEMORY); }), V{"base:init"});
  g_baseRename = E_FAIL;
  // Since the base renames first, a name it refuses never reaches the part.
  EXPECT_EQ(step([&] { EXPECT_EQ(n->RenameObject(u"x"), E_FAIL); }), V{"base:rename"});
  g_partSetText = E_ACCESSDENIED;
  // Here the part comes first, and its refusal keeps the base from reading the text.
  EXPECT_EQ(step([&] { EXPECT_EQ(n->SetTextProperty(nullptr), E_ACCESSDENIED); }), V{"part:set"});
  g_partUpdate = E_FAIL;
  EXPECT_EQ(step([&] { EXPECT_EQ(n->UpdateProp(), E_FAIL); }), V{"part:update"});
  // The last reference goes here, and the part again finishes before the base. The pointer must
  // not be used after this step.
  EXPECT_EQ(step([&] { n->Release(); }), (V{"part:final", "base:final"}));
}

// ---- rows in the database ----

class NodeRowsTest : public ArchiveRowsTest {};

TEST_P(NodeRowsTest, RowsFromTagsAndTheTree) {
  const OBJID plant = add(root(), u"Works", CLSID_PlantNode);
  const OBJID division = add(plant, u"North", CLSID_DivisionNode);
  const OBJID shop = add(division, u"Shop", CLSID_SegmentNode);
  const OBJID station = add(shop, u"Pumps", CLSID_StationNode);
  const OBJID fan = add(division, u"Fan", CLSID_MachineNode);
  const OBJID pump = add(station, u"Pump", CLSID_MachineNode);
  OBJID linked = INVALID_OBJID;
  const OBJID top = root();
  ASSERT_EQ(c_->CreateLink(&top, u"Works link", &plant, INVALID_GUID, &linked), S_OK);
  // The link is updated along with the others and succeeds, although it has no row of its own; the
  // count of plants below proves that.
  for (const OBJID& id : {plant, division, shop, station, fan, pump, linked}) EXPECT_EQ(update(id), S_OK);
  const std::string p = std::to_string(tagOf(plant)), d = std::to_string(tagOf(division)),
                    s = std::to_string(tagOf(shop)), st = std::to_string(tagOf(station));
  // Appends the id to the statement as plain text, which works without quoting because the ids are
  // decimal tags.
  auto q = [](const char* sql, const std::string& id) { return qx::toUtf16(sql + id); };

  // The unset states of a plant are written as -1, whereas an unset parent segment or model in the
  // rows below becomes NULL.
  EXPECT_EQ(rowOf(q("SELECT * FROM tplants WHERE plant_id = ", p),
                  {u"plant_name", u"plant_code", u"state_group_id", u"state_id"}),
            "Works|" + p + "|-1|-1");
  EXPECT_EQ(rowOf(u"SELECT COUNT(*) AS n FROM tplants", {u"n"}), "1");  // the link writes no row
  const std::initializer_list<const char16_t*> segCols = {u"segment_name", u"segment_code", u"plant_id",
                                                          u"parent_segment_id", u"segment_type_id"};
  EXPECT_EQ(rowOf(q("SELECT * FROM tsegments WHERE segment_id = ", d), segCols), "North|" + d + "|" + p + "|NULL|4");
  // The shop lies in the division, so its parent column holds the division's tag, and the plant is
  // found one level further up.
  EXPECT_EQ(rowOf(q("SELECT * FROM tsegments WHERE segment_id = ", s), segCols),
            "Shop|" + s + "|" + p + "|" + d + "|1");
  EXPECT_EQ(rowOf(q("SELECT * FROM tsegments WHERE segment_id = ", st), segCols),
            "Pumps|" + st + "|" + p + "|" + s + "|2");
  const std::initializer_list<const char16_t*> machineCols = {u"machine_name", u"segment_id", u"model_id"};
  EXPECT_EQ(rowOf(q("SELECT * FROM tmachines WHERE machine_id = ", std::to_string(tagOf(fan))), machineCols),
            "Fan|NULL|NULL");
  // The pump sits in the station, yet its row names the shop: a station is passed over in the
  // search for the machine's segment, just as the division is for the fan.
  EXPECT_EQ(rowOf(q("SELECT * FROM tmachines WHERE machine_id = ", std::to_string(tagOf(pump))), machineCols),
            "Pump|" + s + "|NULL");

  // Changes reach the row at the next update; a rename at once.
  auto tp = openObject<ITextProperty>(fan, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(u"\"serial_number\"=\"SN-1\"\r\n\"db_comment\"=\"main fan\"\r\n"), S_OK);
  ASSERT_EQ(c_->RenameObject(&fan, u"Big fan", INVALID_GUID), S_OK);
  EXPECT_EQ(rowOf(q("SELECT * FROM tmachines WHERE machine_id = ", std::to_string(tagOf(fan))),
                  {u"machine_name", u"serial_number", u"comment"}),
            "Big fan|SN-1|main fan");
  // The plant aggregates the inspection deletion, connected to the archive.
  qx::ComPtr<IDeleteMachineInspection> del;
  EXPECT_EQ(openObject<IUnknown>(plant, IID_IUnknown)->QueryInterface(IID_IDeleteMachineInspection, del.put_void()),
            S_OK);
  // Deleting the node deletes its row.
  ASSERT_EQ(c_->DeleteObject(&pump), S_OK);
  // Checks that the fan's row is still there; together with the count of 1 below this shows that
  // just the pump's row has gone.
  EXPECT_EQ(rowOf(q("SELECT * FROM tmachines WHERE machine_id = ", std::to_string(tagOf(fan))), {u"machine_name"}),
            "Big fan");
  EXPECT_EQ(rowOf(u"SELECT COUNT(*) AS n FROM tmachines", {u"n"}), "1");
}

// Supplies the backends as parameters; a TEST_P on its own runs nothing.
QXCLASS_BACKENDS(NodeRowsTest);

}  // namespace
}  // namespace qxclass_test
