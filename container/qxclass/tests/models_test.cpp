// Models and points below the machines in real containers: the kind each takes from its place
// in the tree (and keeps when the container opens it again), point numbering, channel names,
// the refused template changes, the reference data object's cache and the point caption.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "archive_support.h"
#include "nodes/models.h"
#include "qx/com.h"
#include "qx/storage.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcont/guids.h"
#include "qxbasecf/objref.h"
#include "ZeltDict_DomainObjects/point.h"
#include "qx/oleauto.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdbobj/dbservices.h"
#include "arvdb/arvdb.h"
#include "qxdbobj/qxdbobj.h"
#include "refdata/refdata.h"

namespace qxclass_test {
namespace {

// A missing text interface is recorded as a failure but does not end the test. The pointer is then
// null, the read is skipped and the caller compares against an empty string. The node itself must
// not be null, as it is used before any check.
std::u16string mdlText(IUnknown* node) {
  qx::ComPtr<ITextProperty> tp;
  EXPECT_EQ(node->QueryInterface(IID_ITextProperty, tp.put_void()), S_OK);
  qx::WStringHolder t;
  if (tp) {
    EXPECT_EQ(tp->GetTextProperty(t.get()), S_OK);
  }
  return t.text();
}

// Gives the node's template of type T as an owned pointer, or a null pointer when the node is
// null, has no data storage or refuses the template. phr is written only once GetDataTemplate has
// been called. A caller that expects a failure code therefore presets S_OK, so that the expected
// code can only have come from that call.
template <class T>
qx::ComPtr<T> mdlTemplate(IUnknown* node, HRESULT* phr = nullptr) {
  qx::ComPtr<IDataStorage> ds;
  qx::ComPtr<T> t;
  if (!node || FAILED(node->QueryInterface(IID_IDataStorage, ds.put_void()))) return t;
  const HRESULT hr = ds->GetDataTemplate(qx::InterfaceId<T>::value, t.put_void());
  if (phr) *phr = hr;
  return t;
}

class ModelTest : public ContainerTest {
 protected:
  qx::ComPtr<IUnknown> node(const OBJID& id) { return openObject<IUnknown>(id, IID_IUnknown); }
  // Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns one. After a failed link the test goes on with whatever identity is in
  // out, which starts as INVALID_OBJID.
  OBJID link(const OBJID& parent, const std::u16string& name, const OBJID& source) {
    OBJID out = INVALID_OBJID;
    EXPECT_EQ(c_->CreateLink(&parent, name.c_str(), &source, INVALID_GUID, &out), S_OK) << qx::toUtf8(name);
    return out;
  }
  // Reads up to 256 bytes and cuts the vector to what was read, so that size() is the stream's
  // length for the short streams checked here (48 and 5 bytes). A storage or stream that cannot be
  // opened gives an empty vector, which the callers' size checks report. Both are released on
  // return, which ends the exclusive hold on the stream.
  std::vector<BYTE> privateStream(const OBJID& id, const char16_t* name) {
    qx::ComPtr<IPrivateContainer> pc;
    EXPECT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
    qx::ComPtr<IStorage> storage;
    if (!pc || FAILED(pc->OpenObjectStorage(F_OBJ_PRIVATE_STORAGE, &id, storage.put()))) return {};
    qx::ComPtr<IStream> s;
    if (FAILED(storage->OpenStream(name, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put()))) return {};
    std::vector<BYTE> b(256);
    ULONG got = 0;
    s->Read(b.data(), static_cast<ULONG>(b.size()), &got);
    b.resize(got);
    return b;
  }
  // STGM_CREATE replaces a stream of the same name, so a shorter content leaves no tail of the old
  // one behind. An ASSERT that fails in here leaves this helper and marks the test as failed, but
  // the calling test runs on.
  void writePrivateStream(const OBJID& id, const char16_t* name, const std::vector<BYTE>& bytes) {
    qx::ComPtr<IPrivateContainer> pc;
    ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
    qx::ComPtr<IStorage> storage;
    ASSERT_EQ(pc->OpenObjectStorage(F_OBJ_PRIVATE_STORAGE, &id, storage.put()), S_OK);
    qx::ComPtr<IStream> s;
    ASSERT_EQ(storage->CreateStream(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, s.put()), S_OK);
    ULONG done = 0;
    if (!bytes.empty()) {
      ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done), S_OK);
    }
  }
  // Puts the first four bytes together with the lowest first: 5, 0, 0, 0 gives 5. Fewer than four
  // bytes give -1, which none of the expected kinds equals. The top byte is widened to DWORD
  // before the shift by 24, since a byte of 0x80 or more would otherwise be shifted into the sign
  // bit of an int.
  static LONG kindIn(const std::vector<BYTE>& b) {
    return b.size() < 4 ? -1 : static_cast<LONG>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<DWORD>(b[3]) << 24);
  }
  // Identities stay usable across this call, while interface pointers belong to the container that
  // is being closed. Open nodes again through their OBJID afterwards.
  void reopen() {
    close();
    ASSERT_EQ(open(3), S_OK);
  }
};

// A plain search for a part of the text, so a value at the end of the pattern also matches a
// longer one: "=float: 1" is found in "=float: 1.5". Patterns that must pin the whole value end
// with \r\n.
bool mdlHas(const std::u16string& text, const char16_t* line) { return text.find(line) != std::u16string::npos; }

// ---- machine model kinds ----

TEST_F(ModelTest, ModelKindsFromThePlaceInTheTreeSurviveReopening) {
  // One object is made for each place that decides a kind. The same element model, bearing, is
  // linked once below a library model and once below a model in a machine, so the different kinds
  // of those two links can come only from their parents.
  const OBJID library = add(root(), u"Models", CLSID_MachineRootNode);
  const OBJID elements = add(root(), u"Elements", CLSID_ElementRootNode);
  const OBJID pumpModel = add(library, u"Pump model", CLSID_MachineModelNode);
  const OBJID bearing = add(elements, u"Bearing model", CLSID_MachineModelNode);
  const OBJID subModel = link(pumpModel, u"Bearing", bearing);
  const OBJID machine = add(root(), u"Pump 1", CLSID_MachineNode);
  const OBJID machineModel = link(machine, u"Pump model", pumpModel);
  // An unlinked model in a machine gives the place of a machine's model to link elements into.
  const OBJID holder = add(machine, u"Holder", CLSID_MachineModelNode);
  const OBJID subMachine = link(holder, u"Bearing 1", bearing);
  const OBJID stray = link(root(), u"Stray", pumpModel);

  // iid and storage are read only for rows that have a table; the row without a place leaves them
  // empty.
  struct Case {
    const char* what;
    OBJID id;
    LONG kind;
    const char16_t* table;  // a comment line of the text; null: none of the tables
    const IID* iid;         // the node's own template; null: none
    DWORD storage;          // where the template stream lies
  };
  // The sub-model and the sub-machine have a template of their own beside that of the model they
  // link to, and it lies in their private storage. The other three kinds, the machine's model
  // included although it is a link, use the shared storage.
  const Case cases[] = {
      {"library model", pumpModel, 1, u"Table:  TMODELS", &IID_IModelTemplate, F_OBJ_SHARED_STORAGE},
      {"element model", bearing, 5, u"Table:  TMODELS", &IID_IModelTemplate, F_OBJ_SHARED_STORAGE},
      {"sub-model", subModel, 2, u"Table:  TSUB_MODELS", &IID_ISubModelTemplate, F_OBJ_PRIVATE_STORAGE},
      {"machine's model", machineModel, 3, u"Table:  -", &IID_IModelTemplate, F_OBJ_SHARED_STORAGE},
      {"sub-machine", subMachine, 4, u"Table:  TSUB_MACHINES", &IID_ISubMachineTemplate, F_OBJ_PRIVATE_STORAGE},
      {"no place", stray, 0, nullptr, nullptr, 0},
  };
  // The first pass looks at the objects as they were created, the second at the same identities
  // after the container was closed and opened. Both passes expect the same table, so a kind that
  // was known only in memory would fail in the second.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? " reopened" : ""));
      const std::vector<BYTE> stream = privateStream(c.id, qxclass::kModelStream);
      // An ASSERT in the loop ends the whole test, not just this case. The EXPECTs further down
      // let the remaining cases run.
      ASSERT_EQ(stream.size(), 48u);
      EXPECT_EQ(kindIn(stream), c.kind);
      auto n = node(c.id);
      ASSERT_TRUE(n);
      const std::u16string text = mdlText(n.get());
      if (c.table) {
        EXPECT_TRUE(mdlHas(text, c.table)) << qx::toUtf8(text);
        HRESULT hr = E_FAIL;
        qx::ComPtr<IStructTemplate> t;
        qx::ComPtr<IDataStorage> ds;
        // The template's interface is known only at run time here, so mdlTemplate, which takes it
        // as a type, does not fit. Whatever interface the row names is received through an
        // IStructTemplate pointer.
        ASSERT_EQ(n->QueryInterface(IID_IDataStorage, ds.put_void()), S_OK);
        EXPECT_EQ(hr = ds->GetDataTemplate(*c.iid, t.put_void()), S_OK);
        // The stream lies in the storage the kind names.
        qx::ComPtr<IPrivateContainer> pc;
        ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
        qx::ComPtr<IStorage> storage;
        ASSERT_EQ(pc->OpenObjectStorage(c.storage, &c.id, storage.put()), S_OK);
        qx::ComPtr<IStream> s;
        EXPECT_EQ(storage->OpenStream(u"DBObjStream", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
      } else {
        // Without a kind: only the container's own keys, no template.
        EXPECT_FALSE(mdlHas(text, u"Table:")) << qx::toUtf8(text);
        EXPECT_FALSE(mdlHas(text, u"db_id")) << qx::toUtf8(text);
        // Preset to S_OK so that E_FAIL proves the node has a data storage and that this storage
        // refused the template. Without the interface the helper would leave S_OK in place.
        HRESULT hr = S_OK;
        EXPECT_FALSE(mdlTemplate<IStructTemplate>(n.get(), &hr));
        EXPECT_EQ(hr, E_FAIL);
      }
    }
    // Runs after the case loop, where the node, storage and stream pointers of the first pass have
    // already gone out of scope.
    if (pass == 0) reopen();
  }
  // The sub-model and the sub-machine show the linked model's own template, read only.
  auto shown = mdlTemplate<IModelTemplate>(node(subMachine).get());
  ASSERT_TRUE(shown);
  EXPECT_EQ(std::u16string(shown->GetName()), u"Bearing model");
  // One text carries both parts: the read-only block of the linked model and the keys of the model
  // itself, such as model_text_code.
  const std::u16string sub = mdlText(node(subModel).get());
  EXPECT_TRUE(mdlHas(sub, u"Access: Read only")) << qx::toUtf8(sub);
  EXPECT_TRUE(mdlHas(sub, u"\"model_text_code\"")) << qx::toUtf8(sub);
  auto st = mdlTemplate<ISubModelTemplate>(node(subModel).get());
  ASSERT_TRUE(st);
  // The sub-model's own record joins two models by their ids: the parent is the model the link
  // lies in, the child is the model it links to. By now the container has been reopened, so the
  // ids compared are those that were kept.
  EXPECT_EQ(st->GetPtr()->parent_model_id, mdlTemplate<IStructTemplate>(node(pumpModel).get())->GetId());
  EXPECT_EQ(st->GetPtr()->child_model_id, mdlTemplate<IStructTemplate>(node(bearing).get())->GetId());
  // A link's tag is its database key: the rows the sub-model and the sub-machine were stored under
  // (measured values of a machine's element are found by its tag).
  for (const OBJID* id : {&subModel, &subMachine}) {
    qx::ObjInfoHolder info;
    ASSERT_EQ(c_->GetObjectsInfo(id, 1, F_OBJINFO_TAG, info.get()), S_OK);
    ASSERT_EQ(info->nCount, 1u);
    // The loop runs over the addresses of the two variables, so comparing pointers tells which
    // link is at hand. The template is asked for by the link's own interface because a link also
    // hands out the linked model's template, whose id is a different one.
    const IID& own = id == &subModel ? IID_ISubModelTemplate : IID_ISubMachineTemplate;
    qx::ComPtr<IDataStorage> ds;
    ASSERT_EQ(node(*id)->QueryInterface(IID_IDataStorage, ds.put_void()), S_OK);
    qx::ComPtr<IStructTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(own, t.put_void()), S_OK);
    // The tag is cast to LONG to compare it with the signed id of the template.
    EXPECT_EQ(static_cast<LONG>(info->aTag[0]), t->GetId());
  }
}

// Three bytes are one short of the four that hold a kind. The model still opens and merely has no
// template, unlike a point, whose node refuses to open on a stream that is too short.
TEST_F(ModelTest, AShortModelStreamLeavesAModelWithoutKind) {
  const OBJID model = add(root(), u"Pump model", CLSID_MachineModelNode);
  reopen();
  // The bytes are replaced in the newly opened container before the test opens the model there, so
  // the node has to be loaded from the short stream.
  writePrivateStream(model, qxclass::kModelStream, {1, 0, 0});
  auto n = node(model);
  ASSERT_TRUE(n);
  HRESULT hr = S_OK;
  EXPECT_FALSE(mdlTemplate<IStructTemplate>(n.get(), &hr));
  EXPECT_EQ(hr, E_FAIL);
}

// Follows model_id in the machine's template through the life of the link: the id of the library
// model after UpdateProp on the link, and -1 once the link is deleted. The id stored is that of
// the model linked to, not one of the link.
TEST_F(ModelTest, TheMachinesModelSetsAndClearsTheMachinesModelId) {
  const OBJID library = add(root(), u"Models", CLSID_MachineRootNode);
  const OBJID pumpModel = add(library, u"Pump model", CLSID_MachineModelNode);
  const OBJID machine = add(root(), u"Pump 1", CLSID_MachineNode);
  const OBJID machineModel = link(machine, u"Pump model", pumpModel);
  auto o = openObject<IUnknownContainerObject>(machineModel, IID_IUnknownContainerObject);
  ASSERT_EQ(o->UpdateProp(), S_OK);
  const LONG modelId = mdlTemplate<IStructTemplate>(node(pumpModel).get())->GetId();
  EXPECT_EQ(mdlTemplate<IMachineTemplate>(node(machine).get())->GetPtr()->model_id, modelId);
  // Lets go of the test's own pointer to the link before the container is told to delete it.
  o.reset();
  ASSERT_EQ(c_->DeleteObject(&machineModel), S_OK);
  EXPECT_EQ(mdlTemplate<IMachineTemplate>(node(machine).get())->GetPtr()->model_id, -1);
}

// ---- numbering ----

TEST_F(ModelTest, ChannelsShareANumberAndSinglePointsTakeTheirOwn) {
  // groups[i] is a 1-based index into the groups made for this case, and 0 puts the point directly
  // into the model. want[i] is the number expected for the same point, so both lists have the same
  // length.
  struct Case {
    const char* what;
    std::vector<int> groups;  // per point in creation order: its multi-channel point, 0 for none
    std::vector<LONG> want;
  };
  // In the first row P1 and P2 lie in Group 1 and share number 1, and P3 lies in the model itself
  // and takes 2. The last row shows that two neighbouring points without a group do not share a
  // number, although both have the same "no group" mark.
  const Case cases[] = {
      {"two channels then a single point", {1, 1, 0}, {1, 1, 2}},
      {"two groups", {1, 1, 2, 2}, {1, 1, 2, 2}},
      {"single points", {0, 0}, {1, 2}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases build in the same root, so the counter gives each model a name of its own: "Model
    // 1", "Model 2" and so on.
    const OBJID model = add(root(), u"Model " + qx::toUtf16(std::to_string(++n)), CLSID_MachineModelNode);
    std::vector<OBJID> groups;
    std::vector<OBJID> points;
    for (size_t i = 0; i < c.groups.size(); ++i) {
      OBJID parent = model;
      if (c.groups[i]) {
        // Groups are made on demand, right before the first point that needs them, so groups and
        // single points are created in the order the row gives. For {1, 1, 2, 2} that is Group 1,
        // P1, P2, Group 2, P3, P4.
        while (groups.size() < static_cast<size_t>(c.groups[i]))
          groups.push_back(add(model, u"Group " + qx::toUtf16(std::to_string(groups.size() + 1)),
                               CLSID_MultiChanelPointNode));
        parent = groups[static_cast<size_t>(c.groups[i]) - 1];
      }
      points.push_back(add(parent, u"P" + qx::toUtf16(std::to_string(i + 1)), CLSID_PointNode));
    }
    // Each point's number from the map, and as written by NumberPoints.
    auto numbers = openObject<IMachineModelObject>(model, IID_IMachineModelObject);
    ASSERT_TRUE(numbers);
    // Has to run before the templates are read below: it writes the numbers into the points'
    // records, whereas GetPointNumber gives them directly.
    ASSERT_EQ(numbers->NumberPoints(), S_OK);
    for (size_t i = 0; i < points.size(); ++i) {
      LONG got = 0;
      EXPECT_EQ(numbers->GetPointNumber(&points[i], &got), S_OK);
      EXPECT_EQ(got, c.want[i]) << "point " << i + 1;
      // The node is opened after the numbering, and its place template must carry the same number
      // that GetPointNumber returned.
      auto place = mdlTemplate<IPtLinkTemplate>(node(points[i]).get());
      ASSERT_TRUE(place);
      EXPECT_EQ(place->GetPtr()->point_number, c.want[i]) << "point " << i + 1;
    }
    LONG got = 0;
    // The model is a valid object but not one of its own points, so it has no number and the call
    // fails. A null result pointer is told apart by E_POINTER.
    EXPECT_EQ(numbers->GetPointNumber(&model, &got), E_FAIL);
    EXPECT_EQ(numbers->GetPointNumber(&points[0], nullptr), E_POINTER);
  }
}

TEST(ModelNumbering, ASinglePointBetweenChannelsOfOneGroupSplitsThem) {
  // The container lists depth first, so this order is met only in other listings; the numbers
  // must never repeat a number across a single point.
  OBJID a = INVALID_OBJID, b = INVALID_OBJID;
  // The two groups share one guid and differ in the offset alone, so the third row below passes
  // only if the offset counts when groups are compared.
  a.offset = 1;
  a.guid = GUID{1, 0, 0, {0}};
  b = a;
  b.offset = 2;
  struct Case {
    const char* what;
    std::vector<OBJID> groups;
    std::vector<LONG> want;
  };
  // The number stays the same only while a point has the same valid group as the point right
  // before it. For A, B, A the third point follows B and so takes 3, although number 1 was given
  // to A earlier. An empty list gives an empty list.
  const Case cases[] = {
      {"p1(A), p3, p2(A)", {a, INVALID_OBJID, a}, {1, 2, 3}},
      {"p1(A), p2(A), p3", {a, a, INVALID_OBJID}, {1, 1, 2}},
      {"p1(A), p2(B), p3(A)", {a, b, a}, {1, 2, 3}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(qxclass::NumberByGroups(c.groups), c.want) << c.what;
}

// ---- points ----

TEST_F(ModelTest, PointKindsFromThePlaceInTheTreeSurviveReopening) {
  // Builds the four places of a point: created in a model, created in a machine, linked into
  // another library model, and linked into a model that lies in a machine. Both links go to the
  // same source point, so their kinds differ by place alone.
  const OBJID library = add(root(), u"Models", CLSID_MachineRootNode);
  const OBJID pumpModel = add(library, u"Pump model", CLSID_MachineModelNode);
  const OBJID inModel = add(pumpModel, u"Inboard", CLSID_PointNode);
  const OBJID machine = add(root(), u"Pump 1", CLSID_MachineNode);
  const OBJID inMachine = add(machine, u"Casing", CLSID_PointNode);
  const OBJID other = add(library, u"Fan model", CLSID_MachineModelNode);
  const OBJID linkedInModel = link(other, u"Inboard", inModel);
  const OBJID machineModel = link(machine, u"Pump model", pumpModel);
  const OBJID holder = add(machine, u"Holder", CLSID_MachineModelNode);
  const OBJID linkedInMachine = link(holder, u"Inboard", inModel);
  (void)machineModel;

  struct Case {
    const char* what;
    OBJID id;
    LONG kind;
    const IID* main;
    const char16_t* firstTable;  // the first table comment of the text
  };
  // A point created in its place starts its text with the TPOINTS block, a linked one with
  // TPOINT_SETTINGS. The order of the blocks therefore depends on whether the point is a link, not
  // on whether it lies in a model or a machine.
  const Case cases[] = {
      {"in a model", inModel, 1, &IID_IPointTemplate, u"Table:  TPOINTS"},
      {"in a machine", inMachine, 4, &IID_IPointTemplate, u"Table:  TPOINTS"},
      {"linked in a model", linkedInModel, 2, &IID_IPtLinkTemplate, u"Table:  TPOINT_SETTINGS"},
      {"linked in a machine's model", linkedInMachine, 3, &IID_IPtLinkTemplate, u"Table:  TPOINT_SETTINGS"},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? " reopened" : ""));
      const std::vector<BYTE> stream = privateStream(c.id, qxclass::kPointStream);
      // A point's stream is five bytes long and begins with the four bytes of the kind, in the
      // same layout as a model's.
      ASSERT_EQ(stream.size(), 5u);
      EXPECT_EQ(kindIn(stream), c.kind);
      auto n = node(c.id);
      ASSERT_TRUE(n);
      // Both templates are given, whichever is the main one.
      EXPECT_TRUE(mdlTemplate<IPointTemplate>(n.get()));
      EXPECT_TRUE(mdlTemplate<IPtLinkTemplate>(n.get()));
      const std::u16string text = mdlText(n.get());
      // Only the first "Table:" is compared, because the text may name further tables after it.
      // Comparing at that position tells which block comes first, which a search anywhere in the
      // text could not.
      const size_t first = text.find(u"Table:");
      ASSERT_NE(first, std::u16string::npos);
      EXPECT_EQ(text.compare(first, std::u16string(c.firstTable).size(), c.firstTable), 0) << qx::toUtf8(text);
      // These are the values of a point nobody has changed: -1 for no transducer model and a
      // factor of 1. They are expected for all four kinds, before and after reopening.
      EXPECT_TRUE(mdlHas(text, u"\"TPOINT::transducer_model_id\"=int: -1")) << qx::toUtf8(text);
      EXPECT_TRUE(mdlHas(text, u"\"transducer_sence\"=float: 1\r\n")) << qx::toUtf8(text);
    }
    if (pass == 0) reopen();
  }
  // A linked point takes its settings from the point it links to.
  auto settings = mdlTemplate<IPointTemplate>(node(linkedInModel).get());
  EXPECT_EQ(settings->GetId(), mdlTemplate<IPointTemplate>(node(inModel).get())->GetId());
  EXPECT_EQ(mdlTemplate<IPtLinkTemplate>(node(linkedInModel).get())->GetPtr()->point_setting_id, settings->GetId());
}

TEST_F(ModelTest, ThePlacesTransducerValuesAndAVariablesDefaultComeBackFromTheText) {
  // A sensitivity factor and an offset, a default that two decimals would round, a 9-digit
  // float, the extreme floats and a negative zero reach another object bit for bit.
  const float values[][2] = {{0.0102f, -0.071f}, {0.985f, 123456.789f}, {1.40129846e-45f, -3.40282347e+38f},
                             {-0.0f, 2.5e-7f}};
  // Compares the stored pattern and not the value, since -0.0f == 0.0f is true and a lost sign
  // would go unnoticed. memcpy is the permitted way to view a float as an integer.
  const auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  // Nine significant digits are enough to bring any finite float back exactly. 123456.789f is
  // really 123456.7890625 and is written as 123456.789, which reads back as the same float. The
  // longest text needed here, -3.40282347e+38, fits well into 40 characters.
  const auto number = [](float f) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
    return qx::toUtf16(buf);
  };
  const OBJID machine = add(root(), u"Pump 1", CLSID_MachineNode);
  const OBJID elements = add(root(), u"Elements", CLSID_ElementRootNode);
  const OBJID bearing = add(elements, u"Bearing model", CLSID_ElemModelNode);
  const OBJID variable = add(bearing, u"Shaft speed", CLSID_ModelVariableNode);
  int n = 0;
  // Each pair makes two trips: both values as factor and offset of a point, then the first one
  // alone as the default of a linked variable. The objects of a round carry its counter in their
  // names, as they all share one machine.
  for (const auto& v : values) {
    SCOPED_TRACE(n);
    const std::u16string k = qx::toUtf16(std::to_string(n++));
    const OBJID from = add(machine, u"From " + k, CLSID_PointNode);
    const OBJID to = add(machine, u"To " + k, CLSID_PointNode);
    // The value passes through text twice: it is parsed into "From", exported from there and
    // parsed again into "To". Only "To" is checked, so a digit lost in either reading or writing
    // shows up.
    ASSERT_EQ(openObject<ITextProperty>(from, IID_ITextProperty)
                  ->SetTextProperty((u"\"transducer_sence\"=float: " + number(v[0]) + u"\r\n\"transducer_offset\"=float: " +
                                     number(v[1]) + u"\r\n")
                                        .c_str()),
              S_OK);
    const std::u16string text = mdlText(node(from).get());
    ASSERT_EQ(openObject<ITextProperty>(to, IID_ITextProperty)->SetTextProperty(text.c_str()), S_OK);
    const PTLINKREC_tag* got = mdlTemplate<IPtLinkTemplate>(node(to).get())->GetPtr();
    EXPECT_EQ(bits(got->transducer_sence), bits(v[0])) << qx::toUtf8(text);
    EXPECT_EQ(bits(got->transducer_offset), bits(v[1])) << qx::toUtf8(text);

    // All rounds link the same variable, yet each link is given a default of its own. The value
    // must therefore belong to the link and not to the definition that the links share.
    const OBJID varFrom = link(machine, u"Speed from " + k, variable);
    const OBJID varTo = link(machine, u"Speed to " + k, variable);
    ASSERT_EQ(openObject<ITextProperty>(varFrom, IID_ITextProperty)
                  ->SetTextProperty((u"\"default_value\"=float: " + number(v[0]) + u"\r\n").c_str()),
              S_OK);
    const std::u16string varText = mdlText(node(varFrom).get());
    ASSERT_EQ(openObject<ITextProperty>(varTo, IID_ITextProperty)->SetTextProperty(varText.c_str()), S_OK);
    EXPECT_EQ(bits(mdlTemplate<IModelVarLinkTemplate>(node(varTo).get())->GetPtr()->default_value), bits(v[0]))
        << qx::toUtf8(varText);
  }
}

// Covers two ways a point is refused: creation where neither a model nor a machine is above it,
// and loading from a stream of the wrong length.
TEST_F(ModelTest, APointOutsideModelsAndMachinesOrWithABadStreamDoesNotOpen) {
  OBJID stray = INVALID_OBJID;
  const OBJID top = root();
  EXPECT_TRUE(FAILED(c_->CreateObject(&top, u"Stray", &CLSID_PointNode, INVALID_GUID, &stray)));
  const OBJID model = add(root(), u"Pump model", CLSID_MachineModelNode);
  const OBJID point = add(model, u"Inboard", CLSID_PointNode);
  reopen();
  // The four bytes hold a complete and valid kind, 1, but the stream is one byte short of the five
  // a point writes. A readable kind alone is thus not enough for the point to open.
  writePrivateStream(point, qxclass::kPointStream, {1, 0, 0, 0});
  qx::ComPtr<IUnknown> p;
  EXPECT_TRUE(FAILED(c_->OpenObject(&point, nullptr, IID_IUnknown, p.put_void(), 0)));
}

TEST_F(ModelTest, AChannelIsNamedAfterItsGroupAndDirection) {
  const OBJID model = add(root(), u"Pump model", CLSID_MachineModelNode);
  const OBJID group = add(model, u"Bearing", CLSID_MultiChanelPointNode);
  const OBJID channel = add(group, u"X", CLSID_PointNode);
  auto tp = openObject<ITextProperty>(channel, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(u"\"direction_type_id\"=int: 2\r\n"), S_OK);
  // The name passed in is dropped: the channel takes the group's name and its own direction,
  // "Bearing" and 2. The direction is set before the rename so that it is there when the name is
  // put together.
  ASSERT_EQ(c_->RenameObject(&channel, u"Anything", INVALID_GUID), S_OK);
  EXPECT_EQ(std::u16string(mdlTemplate<IPointTemplate>(node(channel).get())->GetName()), u"Bearing 2");
  // A single point keeps the name it is given.
  const OBJID single = add(model, u"Casing", CLSID_PointNode);
  ASSERT_EQ(c_->RenameObject(&single, u"Casing top", INVALID_GUID), S_OK);
  EXPECT_EQ(std::u16string(mdlTemplate<IPointTemplate>(node(single).get())->GetName()), u"Casing top");
}

TEST_F(ModelTest, TheFirstReferenceOfAPointNamesItsTransducerModel) {
  const OBJID transducers = add(root(), u"Transducers", CLSID_TransducerModelsRootNode);
  const OBJID accel = add(transducers, u"Accelerometer", CLSID_TransducerNode);
  const OBJID model = add(root(), u"Pump model", CLSID_MachineModelNode);
  const OBJID point = add(model, u"Inboard", CLSID_PointNode);
  auto n = node(point);
  qx::ComPtr<IObjectRefCollectionInit> refs;
  ASSERT_EQ(n->QueryInterface(IID_IObjectRefCollectionInit, refs.put_void()), S_OK);
  // Replaces the point's references by a single one. The arrays live on the lambda's stack, so
  // data is valid only until the call returns.
  auto setFirst = [&](const OBJID& target) {
    OBJID ids[1] = {target};
    DWORD flags[1] = {F_OBJREF_RELATIVE};
    OBJREF_COLLECTION_DATA_tag data{1, 0, 0, nullptr, nullptr, flags, ids};
    return refs->SetData(&data);
  };
  const LONG accelId = mdlTemplate<IStructTemplate>(node(accel).get())->GetId();
  ASSERT_EQ(setFirst(accel), S_OK);
  // Read from the node that has been open all along: the new reference must show in its template
  // at once, without a reopen.
  EXPECT_EQ(mdlTemplate<IPointTemplate>(n.get())->GetPtr()->transducer_model_id, accelId);
  // A first reference that is no transducer model: none.
  ASSERT_EQ(setFirst(model), S_OK);
  EXPECT_EQ(mdlTemplate<IPointTemplate>(n.get())->GetPtr()->transducer_model_id, -1);
}

TEST_F(ModelTest, SetDataTemplateRefusesNameAndIdentityChangesOfThePlace) {
  const OBJID model = add(root(), u"Pump model", CLSID_MachineModelNode);
  const OBJID point = add(model, u"Inboard", CLSID_PointNode);
  auto ds = openObject<IDataStorage>(point, IID_IDataStorage);
  auto place = mdlTemplate<IPtLinkTemplate>(ds.get());
  ASSERT_TRUE(place);
  // Changes the caller's template only. The check after each refusal fetches the template anew and
  // still finds 0, so the stored value is untouched until SetDataTemplate accepts it.
  place->GetPtr()->transducer_offset = 2.5f;
  // Each forbidden flag is paired with one that is allowed. The whole call must be refused, with
  // nothing applied: the allowed offset stays at 0 as well.
  for (ULONG refused : {CH_STRUCT_id, CH_STRUCT_name}) {
    place->SetChanged(refused | CH_PTLINK_transducer_offset);
    EXPECT_EQ(ds->SetDataTemplate(place.get()), E_ACCESSDENIED);
    EXPECT_EQ(mdlTemplate<IPtLinkTemplate>(ds.get())->GetPtr()->transducer_offset, 0.0f);
  }
  // SetChanged replaces the earlier mask and does not add to it, otherwise the name flag from the
  // loop would still be set and this call would be refused too.
  place->SetChanged(CH_PTLINK_transducer_offset);
  EXPECT_EQ(ds->SetDataTemplate(place.get()), S_OK);
  EXPECT_EQ(mdlTemplate<IPtLinkTemplate>(ds.get())->GetPtr()->transducer_offset, 2.5f);
  // The place survives reopening.
  ds.reset();
  place.reset();
  reopen();
  EXPECT_EQ(mdlTemplate<IPtLinkTemplate>(node(point).get())->GetPtr()->transducer_offset, 2.5f);
}

// ---- model variables ----

// A data-event sink that counts what reaches it.
struct VariableSink final : IEventHandler {
  // The sink lives on the test's stack. Its count starts at 1 for the test itself and Release
  // never deletes it, so the final count tells whether each reference taken was given back.
  virtual ~VariableSink() = default;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // The comma expression clears the output pointer first and then returns E_NOINTERFACE.
    if (riid != IID_IUnknown && riid != IID_IEventHandler) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT EvDataChanged(IUnknown*, DWORD dwType, IUnknown*) override {
    ++changes;
    lastType = dwType;
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  ULONG refs = 1;
  int changes = 0;
  DWORD lastType = 0;
};

TEST_F(ModelTest, AVariableFollowsTheSourceItIsGivenAndPassesEventsOn) {
  const OBJID elements = add(root(), u"Elements", CLSID_ElementRootNode);
  const OBJID bearing = add(elements, u"Bearing model", CLSID_ElemModelNode);
  const OBJID variable = add(bearing, u"Shaft speed", CLSID_ModelVariableNode);
  const OBJID machine = add(root(), u"Pump 1", CLSID_MachineNode);
  // The source is a simple group object; the test needs no more of it than an identity and a name.
  const OBJID source = add(machine, u"Speed", CLSID_Group);

  auto n = node(variable);
  const std::u16string text = mdlText(n.get());
  EXPECT_TRUE(mdlHas(text, u"Table: TMODEL_VARIABLES")) << qx::toUtf8(text);
  // The expected line is built from the element model's own id, so the variable's model_id must
  // name the model it lies in.
  const std::u16string modelLine =
      u"\"model_id\"=int: " + qx::toUtf16(std::to_string(mdlTemplate<IStructTemplate>(node(bearing).get())->GetId()));
  EXPECT_TRUE(mdlHas(text, modelLine.c_str())) << qx::toUtf8(text);

  qx::ComPtr<IVariableChanging> changing;
  ASSERT_EQ(n->QueryInterface(IID_IVariableChanging, changing.put_void()), S_OK);
  qx::ComPtr<IObjectRefCollection> sources;
  ASSERT_EQ(n->QueryInterface(IID_IDataEventHandler, sources.put_void()), S_OK);
  // The first argument is the new source, the second the object it is seen from. The variable
  // keeps one reference, whose name is that of the source.
  ASSERT_EQ(changing->VariableChanged(&source, &machine), S_OK);
  ASSERT_EQ(sources->Count(), 1u);
  EXPECT_EQ(sources->Flags(0), 83u);
  EXPECT_EQ(std::u16string(sources->Name(0)), u"Speed");
  // An invalid identity leaves the variable without a source.
  EXPECT_EQ(changing->VariableChanged(&INVALID_OBJID, &machine), S_OK);
  EXPECT_EQ(sources->Count(), 0u);
  // The source is set again first. Otherwise the count would already be 0 and the next call, with
  // an invalid second argument, would prove nothing.
  ASSERT_EQ(changing->VariableChanged(&source, &machine), S_OK);
  EXPECT_EQ(changing->VariableChanged(&source, &INVALID_OBJID), S_OK);
  EXPECT_EQ(sources->Count(), 0u);

  // Events go on to the one advised sink; a foreign cookie does not remove it.
  qx::ComPtr<ILocalEventHandler> events;
  ASSERT_EQ(n->QueryInterface(IID_ILocalEventHandler, events.put_void()), S_OK);
  // With no sink advised the event reaches nobody, which is reported as S_FALSE and not as an
  // error. The same answer is expected again after Unadvise.
  EXPECT_EQ(events->EvDataChanged(nullptr, 5, nullptr), S_FALSE);
  qx::ComPtr<ILocalEventSource> advise;
  ASSERT_EQ(n->QueryInterface(IID_ILocalEventSource, advise.put_void()), S_OK);
  VariableSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(advise->Advise(&sink, &cookie, 0, 0), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(events->EvDataChanged(nullptr, 5, nullptr), S_OK);
  EXPECT_EQ(sink.changes, 1);
  EXPECT_EQ(sink.lastType, 5u);
  // A cookie that was not handed out is refused, and the event sent next must still arrive,
  // raising the count from 1 to 2.
  EXPECT_TRUE(FAILED(advise->Unadvise(cookie + 1)));
  EXPECT_EQ(events->EvDataChanged(nullptr, 6, nullptr), S_OK);
  EXPECT_EQ(sink.changes, 2);
  // The sink is destroyed at the end of this test before the variable's pointers, which were
  // declared earlier, so it has to be unadvised here. The count of 1 below shows that the variable
  // gave its reference back.
  EXPECT_EQ(advise->Unadvise(cookie), S_OK);
  EXPECT_EQ(events->EvDataChanged(nullptr, 7, nullptr), S_FALSE);
  EXPECT_EQ(sink.refs, 1u);
}

// A linked variable combines two records: the definition, shown read only from the variable it
// links to, and its own default with the switch for it, which can be written and must outlive a
// reopen.
TEST_F(ModelTest, ALinkedVariableShowsItsDefinitionAndKeepsItsDefault) {
  const OBJID elements = add(root(), u"Elements", CLSID_ElementRootNode);
  const OBJID bearing = add(elements, u"Bearing model", CLSID_ElemModelNode);
  const OBJID variable = add(bearing, u"Shaft speed", CLSID_ModelVariableNode);
  const OBJID machine = add(root(), u"Pump 1", CLSID_MachineNode);
  const OBJID linked = link(machine, u"Shaft speed", variable);
  auto tp = openObject<ITextProperty>(linked, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(u"\"default_value\"=float: 12.5\r\n\"use_default_value\"=int: 1\r\n"), S_OK);
  reopen();
  const std::u16string text = mdlText(node(linked).get());
  EXPECT_TRUE(mdlHas(text, u"Access: Read only")) << qx::toUtf8(text);
  EXPECT_TRUE(mdlHas(text, u"Data:   ModelVarLinkTemplate")) << qx::toUtf8(text);
  EXPECT_TRUE(mdlHas(text, u"\"default_value\"=float: 12.5\r\n")) << qx::toUtf8(text);
  EXPECT_TRUE(mdlHas(text, u"\"use_default_value\"=int: 1")) << qx::toUtf8(text);
  // Asked of the link, the definition template has the id of the source variable, so the link has
  // no copy under another id.
  auto definition = mdlTemplate<IModelVariableTemplate>(node(linked).get());
  ASSERT_TRUE(definition);
  EXPECT_EQ(definition->GetId(), mdlTemplate<IStructTemplate>(node(variable).get())->GetId());
}

// ---- reference data ----

// A query class that counts the objects made of it and answers every question with itself.
struct CountingQuery final : IDBQueryRefData {
  virtual ~CountingQuery() = default;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IDBQueryRefData) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // The count is kept in a local variable because the member is gone once the object has deleted
  // itself.
  ULONG Release() override {
    const ULONG r = --refs;
    if (!r) delete this;
    return r;
  }
  // Records the arguments and hands back a null pointer with S_OK. The tests look at what was
  // passed on, not at the answer.
  HRESULT QueryRefData(IUnknown* pSource, DWORD dwLanguage, DWORD dwArgument, IUnknown*, REFGUID, void** ppv) override {
    lastSource = pSource != nullptr;
    lastLanguage = dwLanguage;
    lastArgument = dwArgument;
    *ppv = nullptr;
    return S_OK;
  }
  ULONG refs = 1;
  // Static, because the test never gets hold of the query objects, which are made behind the
  // reference data object. The values are those of the latest question to any of them.
  static inline bool lastSource = false;
  static inline DWORD lastLanguage = 0, lastArgument = 0;
};

struct CountingQueryFactory : IClassFactory {
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  // The factory is a static object that nobody may delete, so its counts are fixed numbers and
  // QueryInterface takes no reference.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    ++made;
    // A new query starts with one reference. QueryInterface adds the caller's and Release drops
    // the first, leaving 1. If the interface is refused, the same Release brings the count to 0
    // and the object deletes itself.
    auto* q = new CountingQuery;
    const HRESULT hr = q->QueryInterface(riid, ppv);
    q->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  int made = 0;
};

TEST_F(ModelTest, ReferenceDataMakesOneQueryObjectPerKind) {
  const OBJID refData = add(root(), u"Reference data", CLSID_RefData);
  auto q = openObject<IQueryRefData>(refData, IID_IQueryRefData);
  ASSERT_TRUE(q);
  // Registered as the container's global object.
  qx::ComPtr<IObjectContainerGlobals> globals;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
  qx::ComPtr<IQueryRefData> global;
  EXPECT_EQ(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, global.put_void()), S_OK);

  // Static so that the factory outlives its registration with COM. The counter is reset because a
  // static keeps its value if the test is run again in the same process.
  static CountingQueryFactory factory;
  factory.made = 0;
  DWORD cookie = 0;
  // From here on, creating this class in the process goes through the counting factory.
  // REGCLS_MULTIPLEUSE lets the one registration serve every creation, which the second query
  // object below needs.
  ASSERT_EQ(CoRegisterClassObject(CLSID_DBRefDataDescShortSymbol, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  qx::ComPtr<IUnknown> answer;
  // An unknown kind makes nothing.
  EXPECT_EQ(q->QueryRefData(1033, 1, nullptr, IID_IDataStorage, answer.put_void()), E_NOINTERFACE);
  EXPECT_EQ(factory.made, 0);
  // Without an archive the question fails, but the query object is kept.
  EXPECT_TRUE(FAILED(q->QueryRefData(1033, 1, nullptr, REFDATA_UNIT_TYPES, answer.put_void())));
  EXPECT_EQ(factory.made, 1);
  add(root(), u"Archive", CLSID_Archive);
  // The same kind as in the failed question, so the count must stay at 1. The language and the
  // argument differ from the earlier 1033 and 1, which shows that the values of this call are
  // passed on and not those of the first.
  EXPECT_EQ(q->QueryRefData(1049, 7, nullptr, REFDATA_UNIT_TYPES, answer.put_void()), S_OK);
  EXPECT_EQ(factory.made, 1);
  EXPECT_TRUE(CountingQuery::lastSource);
  EXPECT_EQ(CountingQuery::lastLanguage, 1049u);
  EXPECT_EQ(CountingQuery::lastArgument, 7u);
  // Another kind of the same class: another object.
  EXPECT_EQ(q->QueryRefData(1049, 1, nullptr, REFDATA_DIRECTION_TYPES, answer.put_void()), S_OK);
  EXPECT_EQ(factory.made, 2);
  // The registration holds for the whole process and would otherwise reach the tests that run
  // later.
  CoRevokeClassObject(cookie);
  // The system of units is an inner object.
  qx::ComPtr<IUnknown> units;
  EXPECT_EQ(q->QueryInterface(IID_IQX_SystemOfUnits, units.put_void()), S_OK);
}

// ---- rows in the database ----

class PointRowsTest : public ArchiveRowsTest {
 protected:
  // Works as the link of ModelTest, which is out of reach here because this fixture derives from
  // ArchiveRowsTest.
  OBJID link(const OBJID& parent, const std::u16string& name, const OBJID& source) {
    OBJID out = INVALID_OBJID;
    EXPECT_EQ(c_->CreateLink(&parent, name.c_str(), &source, INVALID_GUID, &out), S_OK) << qx::toUtf8(name);
    return out;
  }
};

TEST_P(PointRowsTest, APointInAMachineWritesBothRowsAndTakesItsTransducerModelFromALink) {
  const OBJID transducers = add(root(), u"Transducers", CLSID_TransducerModelsRootNode);
  const OBJID accel = add(transducers, u"Accelerometer", CLSID_TransducerNode);
  const OBJID machine = add(root(), u"Pump 1", CLSID_MachineNode);
  const OBJID point = add(machine, u"Casing", CLSID_PointNode);
  // The machine is written first, as the point's row names it by its key in machine_id.
  ASSERT_EQ(update(machine), S_OK);
  ASSERT_EQ(update(point), S_OK);
  // The point's tag is the key of both of its rows: tpoint_settings under point_setting_id and
  // tpoints under point_id. One id therefore serves all the queries below.
  const std::string id = std::to_string(tagOf(point));
  auto q = [&](const char* table, const char* key) { return qx::toUtf16(std::string("SELECT * FROM ") + table + " WHERE " + key + " = " + id); };
  EXPECT_EQ(column(q("tpoint_settings", "point_setting_id"), u"direction_type_id"), "9");
  EXPECT_EQ(column(q("tpoints", "point_id"), u"point_setting_id"), id);
  EXPECT_EQ(column(q("tpoints", "point_id"), u"machine_id"), std::to_string(tagOf(machine)));
  EXPECT_EQ(column(q("tpoints", "point_id"), u"transducer_model_id"), "NULL");

  // The transducer model linked below the point names it in the point's row at once.
  const OBJID linked = link(point, u"Accelerometer", accel);
  // It is the link that is updated, not the point. The point's row and its template must both
  // change as a result.
  ASSERT_EQ(update(linked), S_OK);
  const std::string model = std::to_string(tagOf(accel));
  EXPECT_EQ(column(q("tpoints", "point_id"), u"transducer_model_id"), model);
  EXPECT_EQ(mdlTemplate<IPtLinkTemplate>(openObject<IUnknown>(point, IID_IUnknown).get())->GetPtr()->transducer_model_id,
            static_cast<LONG>(tagOf(accel)));

  // The place's values reach the row through the text.
  auto tp = openObject<ITextProperty>(point, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(u"\"transducer_offset\"=float: 1.5\r\n\"point_group_index\"=int: 3\r\n"), S_OK);
  // Multiplied by ten so that the result can be compared as the whole number 15, whatever way a
  // database writes the fraction 1.5.
  EXPECT_EQ(column(qx::toUtf16("SELECT transducer_offset * 10 AS v FROM tpoints WHERE point_id = " + id), u"v"), "15");
  // The two keys of one text end up in different tables: the offset in tpoints, the group index in
  // tpoint_settings.
  EXPECT_EQ(column(q("tpoint_settings", "point_setting_id"), u"point_group_index"), "3");
}

TEST_P(PointRowsTest, CaptionOfAPointFromItsNumberDirectionAndCode) {
  // The reference data object must be in the container, because the direction's name is looked up
  // through it as a global object.
  add(root(), u"Reference data", CLSID_RefData);
  const OBJID machine = add(root(), u"Pump 1", CLSID_MachineNode);
  const OBJID point = add(machine, u"Casing", CLSID_PointNode);
  auto tp = openObject<ITextProperty>(point, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(u"\"direction_type_id\"=int: 2\r\n\"db_text_code\"=\"C-1\"\r\n"), S_OK);
  // The direction's name as the reference data give it.
  const std::string lang = std::to_string(qxclass::RefDataLanguage());
  execute(qx::toUtf16("INSERT INTO tdirection_types VALUES (2, " + lang + ", 'Axial', 'A', 'a')"));
  qx::ComPtr<IObjectContainerGlobals> globals;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), S_OK);
  qx::ComPtr<IQueryRefData> refData;
  ASSERT_EQ(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void()), S_OK);
  qx::ComPtr<IODRefDataDescShortSymbol> directions;
  ASSERT_EQ(refData->QueryRefData(qxclass::RefDataLanguage(), 1, nullptr, REFDATA_DIRECTION_TYPES,
                                  directions.put_void()),
            S_OK);
  // FindId returns a row index and not the id. An index below GetCount means that the id was
  // found, so this check has to come before GetDesc.
  const ULONG row = directions->FindId(2);
  ASSERT_LT(row, directions->GetCount());
  // The expected name is taken from the reference data themselves, so the caption is compared with
  // what they deliver and not with a literal.
  const std::u16string name = directions->GetDesc(row);
  ASSERT_FALSE(name.empty());

  // Starts with a value so that the check shows the text being replaced and not appended to.
  std::u16string caption = u"old";
  // Number below 1: "#".
  EXPECT_EQ(qxclass::BuildPointCaption(c_.get(), point, caption), S_OK);
  EXPECT_EQ(qx::toUtf8(caption), "# " + qx::toUtf8(name) + " C-1");
  // The dictionary view names the direction.
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltDict_DomainObjects").string()}), 0);
  {
    auto view = openObject<IDataStorage>(point, IID_IDataStorage);
    qx::ComPtr<IZeltDict_PointProp> prop;
    ASSERT_EQ(view->GetDataTemplate(IID_IZeltDict_PointProp, prop.put_void()), S_OK);
    LONG number = 0, channels = 0;
    EXPECT_EQ(prop->get_PointNumber(&number), S_OK);
    // The point has not been numbered, so the view gives the raw -1, where the caption shows "#".
    EXPECT_EQ(number, -1);
    EXPECT_EQ(prop->get_Channels(&channels), S_OK);
    EXPECT_EQ(channels, 1);
    qx::ComPtr<IEN_DIRECTION_TYPES> direction;
    ASSERT_EQ(prop->get_Direction(0, direction.put()), S_OK);
    ULONG value = 0;
    EXPECT_EQ(direction->OLE_GetValue(&value), S_OK);
    EXPECT_EQ(value, 2u);
    // The string belongs to the caller and is freed below. It starts as null because a u16string
    // must not be built from a null pointer, while SysFreeString accepts one.
    BSTR text = nullptr;
    EXPECT_EQ(direction->OLE_GetDescription(&text), S_OK);
    EXPECT_EQ(std::u16string(text ? text : u""), name);
    SysFreeString(text);
  }
  // A numbered point without a code: no trailing space.
  auto ds = openObject<IDataStorage>(point, IID_IDataStorage);
  auto place = mdlTemplate<IPtLinkTemplate>(ds.get());
  place->GetPtr()->point_number = 12;
  place->SetChanged(CH_PTLINK_point_number);
  ASSERT_EQ(ds->SetDataTemplate(place.get()), S_OK);
  // Takes away the other two parts: the code becomes empty and 12345 is a direction the test has
  // given no row. Only the number 12 is left, without a space for either missing part.
  ASSERT_EQ(tp->SetTextProperty(u"\"db_text_code\"=\"\"\r\n\"direction_type_id\"=int: 12345\r\n"), S_OK);
  EXPECT_EQ(qxclass::BuildPointCaption(c_.get(), point, caption), S_OK);
  EXPECT_EQ(qx::toUtf8(caption), "12");
  // Not a point.
  EXPECT_EQ(qxclass::BuildPointCaption(c_.get(), machine, caption), S_FALSE);
  EXPECT_TRUE(caption.empty());
}

TEST_P(PointRowsTest, RecommendationListsFromTheDatabaseAndThroughText) {
  const std::string lang = std::to_string(qxclass::RefDataLanguage());
  // The row's enum_id 4 and its name must come back in the exported text as "Check
  // alignment"=dword: 0x4: the name is the key and the id the value, in hexadecimal.
  execute(qx::toUtf16("INSERT INTO tenum_types (enum_group_id, locale_id, enum_id, enum_name) VALUES (9, " + lang +
                      ", 4, 'Check alignment')"));
  // The list is created after the row was inserted, so its text must come from the database.
  const OBJID list = add(root(), u"Advice", CLSID_RecomNode);
  auto tp = openObject<ITextProperty>(list, IID_ITextProperty);
  qx::WStringHolder text;
  ASSERT_EQ(tp->GetTextProperty(text.get()), S_OK);
  const std::string exported = qx::toUtf8(text.text());
  EXPECT_NE(exported.find("ENUM_"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"Check alignment\"=dword: 0x4"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("db_"), std::string::npos) << exported;
  EXPECT_EQ(exported.find(";"), std::string::npos) << exported;

  // Round trip of an exported list; values of other kinds are left out.
  ASSERT_EQ(tp->SetTextProperty(u"\"ENUM_\"={\r\n   \"Text A\"=dword: 0x1\r\n   \"skip\"=\"x\"\r\n"
                                u"   \"Text B\"=dword: 0x2\r\n}\r\n"),
            S_OK);
  qx::WStringHolder again;
  ASSERT_EQ(tp->GetTextProperty(again.get()), S_OK);
  const std::string roundTrip = qx::toUtf8(again.text());
  // Both entries must be present before their positions are compared. The order in the text has to
  // be that in which they were imported.
  const size_t a = roundTrip.find("\"Text A\"=dword: 0x1"), b = roundTrip.find("\"Text B\"=dword: 0x2");
  EXPECT_NE(a, std::string::npos) << roundTrip;
  EXPECT_NE(b, std::string::npos) << roundTrip;
  EXPECT_LT(a, b);
  EXPECT_EQ(roundTrip.find("skip"), std::string::npos) << roundTrip;
  // Two rows and not three: importing a list replaces the group, so the "Check alignment" row is
  // gone and the skipped string entry has left no row.
  EXPECT_EQ(column(qx::toUtf16("SELECT COUNT(*) AS n FROM tenum_types WHERE enum_group_id = 9 AND locale_id = " + lang),
                   u"n"),
            "2");
  // Without the block: an empty list, written.
  ASSERT_EQ(tp->SetTextProperty(u"\"other\"=int: 1\r\n"), S_OK);
  qx::WStringHolder empty;
  ASSERT_EQ(tp->GetTextProperty(empty.get()), S_OK);
  EXPECT_EQ(qx::toUtf8(empty.text()).find("dword"), std::string::npos) << qx::toUtf8(empty.text());
  // The empty list has to reach the database as well: the two rows of the import before are
  // deleted, not merely left out of the text.
  EXPECT_EQ(column(qx::toUtf16("SELECT COUNT(*) AS n FROM tenum_types WHERE enum_group_id = 9 AND locale_id = " + lang),
                   u"n"),
            "0");
}

// gtest runs TEST_P bodies only for a suite that has been instantiated, so the row tests above
// depend on this line.
QXCLASS_BACKENDS(PointRowsTest);

}  // namespace
}  // namespace qxclass_test
