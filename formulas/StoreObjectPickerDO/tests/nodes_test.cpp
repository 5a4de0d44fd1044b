// The selection tree node and its node data: the codes of their methods, their streams byte for
// byte, trees copied to another thread and to a child process, and crafted streams.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/teststreams.h"
#include "qx/com.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "sopdo.h"

namespace sopdo::test {
namespace {

using Bytes = std::vector<uint8_t>;
using qx::test::bytesOf;
using qx::test::streamOf;

// Registration goes through a helper keyed to the test home, while the value-object list belongs
// to the running process, so registerValueObjectClasses is called on each run, outside the
// callback. ASSERT_TRUE leaves just this function when it fails, not the test that called it.
void registerComponents() {
  const bool done =
      qx::test::oncePerHome([] { return qx::test::registerComponents({"ZeltValueObjects", "StoreObjectPickerDO"}); });
  ASSERT_TRUE(done);
  registerValueObjectClasses();
}

class SelectorTree : public ::testing::Test {
 protected:
  void SetUp() override { registerComponents(); }
};

// A failed creation is recorded as a non-fatal failure and a null pointer comes back, so callers
// that use the result at once rely on the class being registered.
template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}
qx::ComPtr<ISelectorTreeNode> newNode() { return make<ISelectorTreeNode>(CLSID_CSelectorTreeNode_Impl); }
// With no name given, setDisplayName is not called at all. That differs from passing an empty
// text: the stream writes an unset text and an empty one differently.
qx::ComPtr<ISelectorObjectInfo> newInfo(const char16_t* name = nullptr) {
  auto i = make<ISelectorObjectInfo>(CLSID_CSelectorObjectInfo_Impl);
  if (i && name) {
    EXPECT_EQ(i->setDisplayName(name), S_OK);
  }
  return i;
}

// Takes over the string and frees it. The marker "<null>" keeps a null pointer apart from an
// allocated empty string, which the getter tests have to tell apart.
std::u16string takeText(LPWSTR p) {
  std::u16string s = p ? std::u16string(p) : u"<null>";
  CoTaskMemFree(p);
  return s;
}
// Returns markers instead of raising a test failure, so describe can also print a node that has no
// data, as TwoNodeTreeBytes expects with "<no data>:3[c:1]".
std::u16string displayName(ISelectorTreeNode* n) {
  qx::ComPtr<ISelectorObjectInfo> i;
  if (n->getNodeData(IID_ISelectorObjectInfo, i.put_void()) != S_OK) return u"<no data>";
  LPWSTR p = nullptr;
  return i->getDisplayName(&p) == S_OK ? takeText(p) : u"<failed>";
}
qx::ComPtr<ISelectorTreeNode> childAt(ISelectorTreeNode* n, ULONG i) {
  qx::ComPtr<ISelectorTreeNode> c;
  EXPECT_EQ(n->getAt(i, IID_ISelectorTreeNode, c.put_void()), S_OK);
  return c;
}
// The node data is a temporary that drops its own reference at the end of the statement, so the
// data lives on only through the reference the node takes. If createChild fails, the null pointer
// goes back to the caller.
qx::ComPtr<ISelectorTreeNode> addChild(ISelectorTreeNode* n, const char16_t* name, LONG allow) {
  qx::ComPtr<ISelectorTreeNode> c;
  EXPECT_EQ(n->createChild(c.put()), S_OK);
  if (!c) return c;
  EXPECT_EQ(c->setNodeData(newInfo(name).get()), S_OK);
  EXPECT_EQ(c->setAllowSelect(allow), S_OK);
  return c;
}
// COM guarantees one IUnknown pointer per object, so two interfaces belong to the same object when
// these pointers are equal. The result carries no reference: use it for comparison while p is
// still held.
IUnknown* identity(IUnknown* p) {
  qx::ComPtr<IUnknown> u;
  p->QueryInterface(IID_IUnknown, u.put_void());
  return u.get();  // p keeps it alive
}

// A tree as text: name, flag, children in brackets; each child's parent checked to be its node.
std::string describe(ISelectorTreeNode* n) {
  // Starting at -1 makes a failed getAllowSelect show up in the text, because its result is not
  // checked here.
  LONG allow = -1;
  n->getAllowSelect(&allow);
  const std::u16string name = displayName(n);
  // Narrows one UTF-16 unit to one char, which is correct for the ASCII names these tests use and
  // would garble others.
  std::string d(name.begin(), name.end());
  d += ":" + std::to_string(allow);
  ULONG count = 0;
  EXPECT_EQ(n->getCount(&count), S_OK);
  // A leaf prints without brackets: the node b with flag 1 gives "b:1", and a node with two leaves
  // gives "a:0[a1:1,a2:7]".
  if (!count) return d;
  d += "[";
  for (ULONG i = 0; i < count; ++i) {
    auto c = childAt(n, i);
    qx::ComPtr<ISelectorTreeNode> parent;
    EXPECT_EQ(c->getParent(IID_ISelectorTreeNode, parent.put_void()), S_OK);
    EXPECT_EQ(identity(parent.get()), identity(n));
    d += (i ? "," : "") + describe(c.get());
  }
  return d + "]";
}

// root -> (a -> (a1, a2), b): three levels.
qx::ComPtr<ISelectorTreeNode> threeLevels() {
  auto root = newNode();
  EXPECT_EQ(root->setNodeData(newInfo(u"root").get()), S_OK);
  auto a = addChild(root.get(), u"a", 0);
  addChild(a.get(), u"a1", 1);
  addChild(a.get(), u"a2", 7);
  addChild(root.get(), u"b", 1);
  return root;
}
// The root shows 0 because threeLevels never sets its flag. The 7 on a2 proves that a copy carries
// the number itself and does not reduce it to 0 or 1.
constexpr const char* kThreeLevels = "root:0[a:0[a1:1,a2:7],b:1]";

// Produces the full packet, a header naming the class followed by the payload, as
// CoUnmarshalInterface expects it. payloadOf gives the part without the header.
Bytes packetOf(IUnknown* obj, REFIID iid = IID_IUnknown, DWORD ctx = MSHCTX_DIFFERENTMACHINE) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), iid, obj, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return bytesOf(stm.get());
}
// Hands the result code back unchecked, so a caller can run it on another thread and judge the
// outcome later.
template <class I>
HRESULT unmarshalPacket(const Bytes& b, qx::ComPtr<I>& out) {
  qx::ComPtr<IStream> stm = streamOf(b);
  return CoUnmarshalInterface(stm.get(), QX_UUIDOF(I), out.put_void());
}
// The object's own by-value payload (no header), checked against the size it announces.
Bytes payloadOf(IUnknown* obj) {
  // Calls the object's IMarshal directly, so no header is written. The announced size may exceed
  // what was written but must not fall below it, since COM uses it to reserve room.
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &size), S_OK);
  Bytes b = bytesOf(stm.get());
  EXPECT_GE(size, b.size());
  return b;
}
// Reads into an object that already exists, where CoUnmarshalInterface would make a new one. That
// lets the crafted-stream tests look at what a failed read leaves behind in an object with
// content.
HRESULT readPayload(IUnknown* obj, const Bytes& b) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IStream> stm = streamOf(b);
  qx::ComPtr<IUnknown> self;
  return m->UnmarshalInterface(stm.get(), IID_IUnknown, self.put_void());
}

void appendU32(Bytes& b, uint32_t v) {
  uint8_t x[4];
  qx::putU32(x, v);
  b.insert(b.end(), x, x + 4);
}
// The count is in bytes and includes the terminator. u"IC" gives 2*2+2 = 6 and the bytes 49 00 43
// 00 00 00; u"" gives 2 and two zero bytes; a null text gives a count of 0 with nothing after it.
void appendBstr(Bytes& b, const char16_t* s) {
  if (!s) return appendU32(b, 0);
  const std::u16string_view v(s);
  appendU32(b, static_cast<uint32_t>(2 * v.size() + 2));
  for (char16_t c : v) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// ---- Node ----

TEST_F(SelectorTree, FreshNodeCodes) {
  auto n = newNode();
  // The odd start value proves that getCount really writes the 0.
  ULONG count = 99;
  EXPECT_EQ(n->getCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(n->getCount(nullptr), E_INVALIDARG);
  qx::ComPtr<IUnknown> out;
  // Asking for something the node does not have answers E_POINTER, while a null out pointer
  // answers E_INVALIDARG. The calls below pass null on the same empty node, so the argument check
  // has to come before the look at the node's state.
  EXPECT_EQ(n->getAt(0, IID_IUnknown, out.put_void()), E_POINTER);
  EXPECT_EQ(n->getParent(IID_IUnknown, out.put_void()), E_POINTER);
  EXPECT_EQ(n->getNodeData(IID_IUnknown, out.put_void()), E_POINTER);
  EXPECT_EQ(n->removeAt(0), E_POINTER);
  EXPECT_EQ(n->removeAll(), E_POINTER);
  EXPECT_EQ(n->getAt(0, IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(n->getParent(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(n->getNodeData(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(n->createChild(nullptr), E_INVALIDARG);
  LONG allow = -1;
  EXPECT_EQ(n->getAllowSelect(&allow), S_OK);
  EXPECT_EQ(allow, 0);
  EXPECT_EQ(n->getAllowSelect(nullptr), E_INVALIDARG);
  // The flag is stored as given, negative values included. StoreObjectPickerX tests it just for
  // being nonzero.
  for (LONG v : {LONG{-5}, LONG{2}, LONG{0}}) {
    EXPECT_EQ(n->setAllowSelect(v), S_OK);
    EXPECT_EQ(n->getAllowSelect(&allow), S_OK);
    EXPECT_EQ(allow, v);
  }
  qx::ComPtr<ISelectorTreeNodeLink> link;
  ASSERT_EQ(n->QueryInterface(IID_ISelectorTreeNodeLink, link.put_void()), S_OK);
  EXPECT_EQ(link->setParent(nullptr), E_INVALIDARG);
}

TEST_F(SelectorTree, NodeDataKeptOnNullAndChildrenKeepTheirParentLink) {
  auto root = newNode();
  auto info = newInfo(u"first");
  ASSERT_EQ(root->setNodeData(info.get()), S_OK);
  EXPECT_EQ(root->setNodeData(nullptr), E_INVALIDARG);
  EXPECT_EQ(displayName(root.get()), u"first");

  // The parent link holds no reference: creating children leaves the root's count as it was.
  root->AddRef();
  // An AddRef and Release pair leaves the count as it was, and Release returns it, so this reads
  // the current count: 1 goes to 2 and back to 1.
  const ULONG before = root->Release();
  auto a = addChild(root.get(), u"a", 1);
  auto b = addChild(root.get(), u"b", 0);
  root->AddRef();
  EXPECT_EQ(root->Release(), before);
  EXPECT_EQ(describe(root.get()), "first:0[a:1,b:0]");

  // With two children, index 5 is out of range and gives E_INVALIDARG; on a node that never had
  // children even index 0 gives E_POINTER, as FreshNodeCodes shows.
  EXPECT_EQ(root->removeAt(5), E_INVALIDARG);
  // Removing index 0 moves b down to index 0, so positions taken before a removal no longer hold.
  EXPECT_EQ(root->removeAt(0), S_OK);
  EXPECT_EQ(describe(root.get()), "first:0[b:0]");
  EXPECT_EQ(root->removeAll(), S_OK);
  ULONG count = 9;
  EXPECT_EQ(root->getCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  // Removed children still name the node they were taken from.
  for (auto* c : {a.get(), b.get()}) {
    // The local pointers a and b keep the removed children alive. The root must be alive as well,
    // because the link back to it holds no reference.
    qx::ComPtr<ISelectorTreeNode> p;
    EXPECT_EQ(c->getParent(IID_ISelectorTreeNode, p.put_void()), S_OK);
    EXPECT_EQ(identity(p.get()), identity(root.get()));
  }
}

// ---- Node data ----

TEST_F(SelectorTree, FreshNodeDataAndSetters) {
  auto i = newInfo();
  OBJID id{};
  ASSERT_EQ(i->getObjectId(&id), S_OK);
  const Bytes ff(20, 0xFF);
  // An id that was never set reads as 20 bytes of 0xFF, not as zeros.
  EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t*>(&id), reinterpret_cast<const uint8_t*>(&id) + 20), ff);
  using Get = HRESULT (ISelectorObjectInfo::*)(LPWSTR*);
  using Set = HRESULT (ISelectorObjectInfo::*)(LPCWSTR);
  // The three texts follow the same rules, so pairs of member pointers run one set of checks over
  // all of them.
  const std::pair<Set, Get> texts[] = {
      {&ISelectorObjectInfo::setExtraText, &ISelectorObjectInfo::getExtraText},
      {&ISelectorObjectInfo::setDisplayName, &ISelectorObjectInfo::getDisplayName},
      {&ISelectorObjectInfo::setIconName, &ISelectorObjectInfo::getIconName},
  };
  for (auto [set, get] : texts) {
    LPWSTR p = nullptr;
    ASSERT_EQ((i.get()->*get)(&p), S_OK);
    // An unset text reads as empty through the getter, although the stream still records it as
    // null; NodeDataStreamByteForByte relies on that difference.
    EXPECT_EQ(takeText(p), u"");  // allocated, empty
    EXPECT_EQ((i.get()->*get)(nullptr), E_INVALIDARG);
    EXPECT_EQ((i.get()->*set)(nullptr), E_INVALIDARG);
    ASSERT_EQ((i.get()->*set)(u"ICON_POINT"), S_OK);
    ASSERT_EQ((i.get()->*get)(&p), S_OK);
    // takeText frees what the getter returned, so the getter must hand out a separate allocation
    // on each call and not its own buffer.
    const std::u16string copy = takeText(p);
    EXPECT_EQ(copy, u"ICON_POINT");
  }
  EXPECT_EQ(i->setObjectId(nullptr), E_INVALIDARG);
  EXPECT_EQ(i->getObjectId(nullptr), E_INVALIDARG);
  qx::ComPtr<IUnknown> extra;
  EXPECT_EQ(i->getExtraObject(extra.put()), E_POINTER);
  EXPECT_EQ(i->getExtraObject(nullptr), E_INVALIDARG);
  EXPECT_EQ(i->setExtraObject(nullptr), E_INVALIDARG);
  auto other = newInfo(u"x");
  ASSERT_EQ(i->setExtraObject(other.get()), S_OK);
  ASSERT_EQ(i->getExtraObject(extra.put()), S_OK);
  // The returned pointer is compared directly, without another QueryInterface: getExtraObject has
  // to return the object's IUnknown identity, whichever interface was passed to the setter.
  EXPECT_EQ(extra.get(), identity(other.get()));
}

// ---- Streams ----

TEST_F(SelectorTree, NodeDataStreamByteForByte) {
  auto i = newInfo(u"");  // present but empty: n = 2
  OBJID id{};
  std::memset(&id, 0, sizeof id);
  id.guid = CLSID_CSelectorTreeNode_Impl;
  id.offset = 0x01020304;
  ASSERT_EQ(i->setObjectId(&id), S_OK);
  ASSERT_EQ(i->setIconName(u"IC"), S_OK);
  // Expected layout: the 20 id bytes, then extra text, display name and icon name, then a zero
  // while no extra object is set. Here that is 20 + 4 + 6 + 10 + 4 = 44 bytes.
  Bytes want(reinterpret_cast<const uint8_t*>(&id), reinterpret_cast<const uint8_t*>(&id) + 20);
  appendBstr(want, nullptr);
  appendBstr(want, u"");
  appendBstr(want, u"IC");
  appendU32(want, 0);
  EXPECT_EQ(payloadOf(i.get()), want);

  // null and empty texts stay apart through a copy
  qx::ComPtr<ISelectorObjectInfo> copy;
  ASSERT_EQ(unmarshalPacket(packetOf(i.get()), copy), S_OK);
  EXPECT_EQ(payloadOf(copy.get()), want);
  auto fresh = newInfo();
  // The other way in: the bare payload is read into an existing object and must replace its 0xFF
  // id and unset texts.
  ASSERT_EQ(readPayload(fresh.get(), want), S_OK);
  EXPECT_EQ(payloadOf(fresh.get()), want);
}

TEST_F(SelectorTree, TwoNodeTreeBytes) {
  auto root = newNode();
  ASSERT_EQ(root->setAllowSelect(3), S_OK);
  auto child = addChild(root.get(), u"c", 1);
  qx::ComPtr<IUnknown> data;
  ASSERT_EQ(child->getNodeData(IID_IUnknown, data.put_void()), S_OK);

  // A node writes its flag, a 1 and the data packet if it has data, then a 0 when it has no
  // children. Here: 1, 1, packet, 0.
  Bytes leaf;
  appendU32(leaf, 1);
  appendU32(leaf, 1);
  // Uses the in-process context because payloadOf marshals with it too, so the nested packet can
  // match byte for byte.
  append(leaf, packetOf(data.get(), IID_IUnknown, MSHCTX_INPROC));
  appendU32(leaf, 0);
  EXPECT_EQ(payloadOf(child.get()), leaf);

  const Bytes payload = payloadOf(root.get());
  Bytes head;
  // The root's first 12 bytes are three 32-bit values: flag 3, 0 for missing node data, and 1
  // ahead of the children array.
  appendU32(head, 3);
  appendU32(head, 0);
  appendU32(head, 1);
  ASSERT_GT(payload.size(), head.size());
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 12), head);
  // the children array carries the child's own packet, which carries the leaf bytes
  EXPECT_NE(std::search(payload.begin(), payload.end(), leaf.begin(), leaf.end()), payload.end());

  auto copy = newNode();
  ASSERT_EQ(readPayload(copy.get(), payload), S_OK);
  EXPECT_EQ(describe(copy.get()), "<no data>:3[c:1]");
}

TEST_F(SelectorTree, ThreeLevelsOnAnotherThread) {
  auto root = threeLevels();
  ASSERT_EQ(describe(root.get()), kThreeLevels);
  const Bytes packet = packetOf(root.get(), IID_ISelectorTreeNode);
  std::string there;
  // Starts as S_OK, so if the thread cannot unmarshal the packet, the final check for E_POINTER
  // fails instead of passing by accident.
  HRESULT parentHr = S_OK;
  // Nothing but bytes crosses over: the thread builds its own copy. The results are captured by
  // reference and are read after join.
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      // The inner braces release the copy and its parent pointer before CoUninitialize shuts COM
      // down on this thread.
      qx::ComPtr<ISelectorTreeNode> copy;
      if (unmarshalPacket(packet, copy) == S_OK) {
        there = describe(copy.get());
        qx::ComPtr<IUnknown> p;
        parentHr = copy->getParent(IID_IUnknown, p.put_void());
      }
    }
    CoUninitialize();
  }).join();
  EXPECT_EQ(there, kThreeLevels);
  EXPECT_EQ(parentHr, E_POINTER);
}

// ---- A child process reads a tree from a file of the test home ----

int runChild(const std::string& test) {
  // Runs one test of this same program as a new process and passes it this process's home, which
  // it needs to find the packet and the registration.
  return qx::test::runSelfChild("SelectorTreeChild." + test, {{"SOPDO_PARENT_HOME", qx::test::home().string()}});
}

TEST_F(SelectorTree, ThreeLevelsInAChildProcess) {
  auto root = threeLevels();
  const Bytes packet = packetOf(root.get(), IID_ISelectorTreeNode, MSHCTX_LOCAL);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // child process starts.
  std::ofstream(qx::test::home() / "tree.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(packet.data()), std::streamsize(packet.size()));
  EXPECT_EQ(runChild("ReadsTree"), 0);
}

TEST(SelectorTreeChild, ReadsTree) {
  // In a normal run of the whole program the variable is missing and the test skips itself; it
  // does its work when runChild starts it.
  const char* home = std::getenv("SOPDO_PARENT_HOME");
  if (!home) GTEST_SKIP() << "run by ThreeLevelsInAChildProcess";
  // Must come before the first object is created: this test has no fixture that registers the
  // components, so the class has to be found through the parent's home.
  setenv("QX_HOME", home, 1);
  // A packet loads no library: the reader loads it by making one of its objects by CLSID.
  ASSERT_TRUE(newNode());
  std::ifstream f(std::filesystem::path(home) / "tree.bin", std::ios::binary);
  const Bytes packet((std::istreambuf_iterator<char>(f)), {});
  qx::ComPtr<ISelectorTreeNode> copy;
  ASSERT_EQ(unmarshalPacket(packet, copy), S_OK);
  EXPECT_EQ(describe(copy.get()), kThreeLevels);
  qx::ComPtr<IUnknown> p;
  EXPECT_EQ(copy->getParent(IID_IUnknown, p.put_void()), E_POINTER);
}

// ---- Crafted streams ----

TEST_F(SelectorTree, BadTextCountsRefused) {
  auto held = newInfo(u"kept");
  const Bytes good = payloadOf(held.get());
  struct Case {
    uint32_t n;
    HRESULT want;
  };
  // 3 and 1 are odd, which no UTF-16 byte count can be, so they are invalid data. 200 is even and
  // plausible, but 8 bytes follow it, so the read itself fails.
  for (const Case c : {Case{3, RPC_E_INVALID_DATA}, Case{1, RPC_E_INVALID_DATA}, Case{200, STG_E_READFAULT}}) {
    // Keeps the 20 id bytes and puts the bad count where the first text begins. The id in front is
    // valid, so a reader that stored it right away would be caught by the comparison below.
    Bytes b(good.begin(), good.begin() + 20);
    appendU32(b, c.n);
    b.insert(b.end(), 8, 0x41);
    EXPECT_EQ(readPayload(held.get(), b), c.want) << c.n;
    EXPECT_EQ(payloadOf(held.get()), good) << c.n;  // nothing changed
  }
}

TEST_F(SelectorTree, ChildrenMustBeNodes) {
  // A children array holding node data instead of a node.
  auto array = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  ASSERT_EQ(array->Add(newInfo(u"intruder").get()), S_OK);
  Bytes b;
  // A well-formed start, flag 1, no node data, children present, so that the type of the array's
  // element is the one thing left to refuse.
  appendU32(b, 1);
  appendU32(b, 0);
  appendU32(b, 1);
  append(b, packetOf(array.get(), IID_IZeltCommon_ObjectRefArray, MSHCTX_INPROC));
  auto target = threeLevels();
  EXPECT_EQ(readPayload(target.get(), b), RPC_E_INVALID_DATA);
  EXPECT_EQ(describe(target.get()), kThreeLevels);  // the old tree stands, its links intact

  // A stream that ends inside the children leaves the tree as it was, too.
  Bytes cut = payloadOf(threeLevels().get());
  // Dropping the last 3 bytes cuts into the children of the root, after its own flag has been
  // read. The exact code is left open; what counts is that the read fails and the tree is
  // unchanged.
  cut.resize(cut.size() - 3);
  EXPECT_NE(readPayload(target.get(), cut), S_OK);
  EXPECT_EQ(describe(target.get()), kThreeLevels);
}

// ---- Registration ----

TEST(StoreObjectPickerDOServer, RegisteredClasses) {
  // This is a plain TEST without the SelectorTree fixture, so it has to register the components
  // itself.
  registerComponents();
  const std::string lib = std::filesystem::canonical(qx::test::componentPath("StoreObjectPickerDO")).string();
  const auto table = classTable();
  ASSERT_EQ(table.size(), 2u);
  // The names stand in the order of the class table, since the loop pairs them by index.
  const char16_t* names[] = {u"CSelectorTreeNode_Impl", u"CSelectorObjectInfo_Impl"};
  for (size_t i = 0; i < table.size(); ++i) {
    const std::u16string k = u"CLSID\\" + qx::guidToString(*table[i].pClsid);
    EXPECT_EQ(qx::test::readClassesString(k), names[i]);
    EXPECT_EQ(qx::toUtf8(qx::test::readClassesString(k + u"\\InprocServer32")), lib);
    EXPECT_EQ(qx::test::readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    // No ProgID is registered, so these classes can be created by CLSID but not by name.
    EXPECT_FALSE(qx::test::hasClassesKey(k + u"\\ProgID"));
  }
}

}  // namespace
}  // namespace sopdo::test
