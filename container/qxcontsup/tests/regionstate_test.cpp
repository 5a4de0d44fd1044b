// The region state: state words carried up a chain of parents, model variables that never raise
// their parent, the stop at the owner or at the first unchanged parent, and the container's
// failures answered unchanged.
#include <map>

#include "qxbasecf/qxbasecf.h"

#include "support.h"

namespace qxcontsup_test {
namespace {

// Class of the ordinary nodes. It differs from CLSID_ModelVariableNode, so the words of these
// nodes count towards their parent's word.
DEFINE_GUID(CLSID_RsNode, 0x5A1D0101, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x67, 0x01);

// A tree node as the owner: answers its identity through IUnknownContainerObject.
class RsOwner final : public qx::ComObject<RsOwner, IUnknownContainerObject> {
 public:
  // Keeps a bare pointer without a reference, so the container has to outlive each query made
  // through this owner.
  RsOwner(IObjectContainer* c, const OBJID& id) : c_(c), id_(id) {}
  HRESULT GetObjectInfo(DWORD dwMask, OBJINFO_tag* pInfo) override {
    // Lets a test make the owner unable to tell its identity while the container itself still
    // works.
    if (fail_) return E_FAIL;
    return c_->GetObjectsInfo(&id_, 1, dwMask, pInfo);
  }
  // The remaining methods just refuse. Updates below still answer S_OK, so GetObjectInfo is the
  // one answer they depend on.
  HRESULT QueryObject(REFCLSID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return E_NOTIMPL; }
  HRESULT QueryEventLog(LPCSTR, REFIID, void**) override { return E_NOTIMPL; }
  bool fail_ = false;

 private:
  IObjectContainer* c_;
  OBJID id_;
};

class RegionStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerLibraries();
    c_ = qx::fakes::FakeContainer::create();
    ASSERT_EQ(CoCreateInstance(CLSID_RegionState, nullptr, CLSCTX_INPROC_SERVER, IID_IAgregateableObjectConfig,
                               rs_.put_void()),
              S_OK);
  }
  // Adds a child and sets its word through the container's SetState, so building a tree also
  // raises the SetState call count. The name is the key for state(), and a repeated name would
  // replace the earlier id.
  OBJID node(const OBJID& parent, const std::u16string& name, DWORD state, const GUID& clsid = CLSID_RsNode) {
    OBJID id = c_->add(parent, name, clsid);
    c_->SetState(&id, state);
    ids_[name] = id;
    return id;
  }
  // Reads by the name given to node(); an unknown name makes at() throw. A failing GetState reads
  // as 0, so an armed GetState failure must be cleared before this is called.
  DWORD state(const std::u16string& name) {
    DWORD s = 0;
    c_->GetState(&ids_.at(name), &s);
    return s;
  }
  // Runs one walk: container and owner are configured first, then SetReserved does the work,
  // taking the changed child's id from the scalar. Calling it again reconfigures the same rs_,
  // which lets the table below use a new container for each case.
  HRESULT update(const OBJID& ownerId, const OBJID& child) {
    owner_ = qx::makeObject<RsOwner>(static_cast<IObjectContainer*>(c_.get()), ownerId);
    EXPECT_EQ(rs_->SetContainer(c_.get()), S_OK);
    EXPECT_EQ(rs_->SetObject(owner_.get()), S_OK);
    auto scalar = qx::makeObject<Scalar>(child);
    return rs_->SetReserved(scalar.get());
  }

  // Being declared first, this is released last, after the owner and rs_ that were given the
  // container.
  qx::ComPtr<qx::fakes::FakeContainer> c_;
  qx::ComPtr<IAgregateableObjectConfig> rs_;
  qx::ComPtr<RsOwner> owner_;
  std::map<std::u16string, OBJID> ids_;
};

// root - Model(1) - Machine... a chain Model > P1 > P2 > Region; P2 has siblings of its own.
struct ChainCase {
  const char* name;
  DWORD region;                 // the changed child's word
  std::vector<DWORD> siblings;  // further children of P2, listed after the region
  bool variableFirst;           // a model variable listed before the region
  DWORD variable;               // its word (0: no variable)
  DWORD p2, p1, model;          // words before
  DWORD expectP2, expectP1, expectModel;
  DWORD setStates;              // SetState calls made
};

// Each case changes Region and expects a parent to take the greatest word among its children. With
// Region 2 and a sibling 3, P2 drops from 6 to 3, then P1 and Model follow: three SetState calls.
// With Region 4 and a sibling 5, P2 already has 5, so the walk ends with no call.
TEST_F(RegionStateTest, ChainsAsATable) {
  const ChainCase cases[] = {
      {"raises every lower ancestor", 6, {}, false, 0, 2, 2, 2, 6, 6, 6, 3},
      {"stops at an unchanged parent", 4, {5}, false, 0, 5, 3, 3, 5, 3, 3, 0},
      {"stops after the first parent that keeps the new word up", 5, {}, false, 0, 2, 5, 1, 5, 5, 1, 1},
      {"lowers the parents when the worst child improves", 2, {3}, false, 0, 6, 6, 6, 3, 3, 3, 3},
      {"model variable last does not raise", 3, {}, false, 6, 2, 2, 2, 3, 3, 3, 3},
      {"model variable first does not raise either", 3, {}, true, 6, 2, 2, 2, 3, 3, 3, 3},
      {"siblings take the greatest", 2, {4, 3}, false, 0, 2, 2, 2, 4, 4, 4, 3},
  };
  for (const ChainCase& k : cases) {
    SCOPED_TRACE(k.name);
    c_ = qx::fakes::FakeContainer::create();
    ids_.clear();
    OBJID model = node(c_->root(), u"Model", k.model);
    OBJID p1 = node(model, u"P1", k.p1);
    OBJID p2 = node(p1, u"P2", k.p2);
    // The variable is listed before or after Region depending on the case, because ignoring it
    // must not depend on its place in the enumeration.
    if (k.variableFirst) node(p2, u"VarFirst", k.variable, CLSID_ModelVariableNode);
    OBJID region = node(p2, u"Region", k.region);
    for (size_t i = 0; i < k.siblings.size(); ++i) node(p2, u"S" + std::u16string(1, u'0' + i), k.siblings[i]);
    if (k.variable && !k.variableFirst) node(p2, u"VarLast", k.variable, CLSID_ModelVariableNode);
    // Taken after the tree is built, since node() calls SetState too; the difference counts just
    // the calls of the walk.
    const unsigned setsBefore = c_->calls("SetState");
    EXPECT_EQ(update(model, region), S_OK);
    EXPECT_EQ(state(u"P2"), k.expectP2);
    EXPECT_EQ(state(u"P1"), k.expectP1);
    EXPECT_EQ(state(u"Model"), k.expectModel);
    EXPECT_EQ(c_->calls("SetState") - setsBefore, k.setStates);
  }
}

// With both children ignored there is no greatest word to take, so P keeps 4 instead of falling to
// 0 or rising to 6. Model staying at 2 shows that the walk ended at P, as going on would have
// given it P's 4.
TEST_F(RegionStateTest, ParentWithOnlyModelVariablesKeepsItsWord) {
  OBJID model = node(c_->root(), u"Model", 2);
  OBJID p = node(model, u"P", 4);
  OBJID v = node(p, u"V", 6, CLSID_ModelVariableNode);
  node(p, u"W", 1, CLSID_ModelVariableNode);
  EXPECT_EQ(update(model, v), S_OK);
  EXPECT_EQ(state(u"P"), 4u);
  EXPECT_EQ(state(u"Model"), 2u);
}

TEST_F(RegionStateTest, OwnerNotAnAncestorWalksToTheRootAndFails) {
  OBJID a = node(c_->root(), u"A", 1);
  OBJID b = node(a, u"B", 1);
  OBJID child = node(b, u"C", 5);
  // Its word 0 cannot win over A's 5 when the root takes the greatest word of its children.
  OBJID other = node(c_->root(), u"Other", 0);
  // Every word changes up to the root, whose parent is no object: the walk ends in a failure.
  HRESULT hr = update(other, child);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(state(u"B"), 5u);
  EXPECT_EQ(state(u"A"), 5u);
  DWORD rootWord = 0;
  OBJID root = c_->root();
  c_->GetState(&root, &rootWord);
  EXPECT_EQ(rootWord, 5u);
}

// Checks come in a fixed order: missing configuration gives E_ACCESSDENIED until both container
// and owner are set, then a bad scalar or an owner without identity gives E_INVALIDARG. The
// owner's own E_FAIL is not passed on, unlike the container's failures further down.
TEST_F(RegionStateTest, ArgumentsAndContainerFailures) {
  OBJID model = node(c_->root(), u"Model", 1);
  OBJID p1 = node(model, u"P1", 1);
  OBJID p2 = node(p1, u"P2", 1);
  OBJID region = node(p2, u"Region", 6);
  auto scalar = qx::makeObject<Scalar>(region);

  // Not configured yet.
  EXPECT_EQ(rs_->SetReserved(scalar.get()), E_ACCESSDENIED);
  EXPECT_EQ(rs_->SetContainer(nullptr), E_INVALIDARG);
  EXPECT_EQ(rs_->SetObject(nullptr), E_INVALIDARG);
  EXPECT_EQ(rs_->SetContainer(c_.get()), S_OK);
  EXPECT_EQ(rs_->SetReserved(scalar.get()), E_ACCESSDENIED);
  auto owner = qx::makeObject<RsOwner>(static_cast<IObjectContainer*>(c_.get()), model);
  EXPECT_EQ(rs_->SetObject(owner.get()), S_OK);
  EXPECT_EQ(rs_->SetReserved(nullptr), E_INVALIDARG);
  auto noScalar = qx::makeObject<RecordingHandler>(nullptr, "x");
  EXPECT_EQ(rs_->SetReserved(static_cast<IEventHandler*>(noScalar.get())), E_INVALIDARG);
  owner->fail_ = true;
  EXPECT_EQ(rs_->SetReserved(scalar.get()), E_INVALIDARG);
  owner->fail_ = false;

  struct Failure {
    const char* method;
    unsigned nth;
    DWORD expectP2, expectP1;
  };
  // A distinctive code with the failure bit set: getting exactly this value back shows that the
  // container's result was not replaced by another one.
  const HRESULT kBoom = static_cast<HRESULT>(0x8004ABCDu);
  // The expected words show how far the walk got, as nothing is rolled back. A failure in the
  // first GetParent leaves both at 1; in the second, P2 already has 6 and P1 still 1. The second
  // SetState is the write to P1, so P2 keeps its 6 there too.
  const Failure failures[] = {
      {"IsParentOf", 1, 1, 1}, {"GetParent", 1, 1, 1},    {"GetParent", 2, 6, 1},
      {"EnumChildren", 2, 6, 1}, {"GetState", 1, 1, 1}, {"SetState", 2, 6, 1},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(std::string(f.method) + " #" + std::to_string(f.nth));
    // The words are reset before the failure is armed, so these SetState calls cannot run into it.
    c_->SetState(&p2, 1);
    c_->SetState(&p1, 1);
    c_->SetState(&model, 1);
    c_->failFrom(f.method, f.nth, kBoom);
    EXPECT_EQ(rs_->SetReserved(scalar.get()), kBoom);
    // Disarmed before the words are read, because state() uses GetState and the next round resets
    // through SetState.
    c_->failFrom(f.method, 0, S_OK);
    EXPECT_EQ(state(u"P2"), f.expectP2);
    EXPECT_EQ(state(u"P1"), f.expectP1);
  }
  // Without failures the same call goes through to the owner.
  c_->SetState(&p2, 1);
  // P2 had to go back to 1 first: the last failure left it at 6, and an unchanged parent would
  // have ended the walk before Model.
  EXPECT_EQ(rs_->SetReserved(scalar.get()), S_OK);
  EXPECT_EQ(state(u"Model"), 6u);
}

TEST_F(RegionStateTest, BaseOfTheFrameworkAnswersOnlyItsInterface) {
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(rs_->QueryInterface(IID_IEventSource, none.put_void()), E_NOINTERFACE);
  qx::ComPtr<IUnknown> unk;
  EXPECT_EQ(rs_->QueryInterface(IID_IUnknown, unk.put_void()), S_OK);
}

}  // namespace
}  // namespace qxcontsup_test
