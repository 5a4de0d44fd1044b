// The generated proxies and stubs of the container's interfaces: a container served on a local
// socket of this process and called through its proxies (identities, bulk answers, texts into
// caller buffers, unique pointers both null and given, arrays, task-memory records, an event
// sink called back during the call), the wire form of the bulk answer byte for byte, and
// malformed arguments on every slot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/remote.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxcontsrv/contremote.h"
#include "qxcontsrv/contwire.h"

namespace {

using qx::ComPtr;
using qx::remote::Connection;
using qx::remote::LocalServer;
using qx::remote::WireReader;
using qx::remote::WireWriter;

constexpr CLSID kMachine = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kPoint = {0x11111112, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Counts the events a client's sink receives (called back by the server's container).
class Sink final : public qx::ComObject<Sink, IObjectContainerEventHandler> {
 public:
  HRESULT OnContainerNotify(const OBJINFO_tag* info, DWORD count, const DWORD* codes) override {
    for (DWORD i = 0; i < count; ++i) {
      codes_.push_back(codes[i]);
      if (info && info->aObjectId && i < info->nCount) ids_.push_back(info->aObjectId[i]);
    }
    if (info && info->pszNames) names_ = qx::splitMultiString(info->pszNames, info->nNamesLength, info->nCount);
    return S_OK;
  }
  std::vector<DWORD> codes_;
  std::vector<OBJID> ids_;
  std::vector<std::u16string> names_;
};

class ContWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::remote::registerContainerRemoting();
    fake_ = qx::fakes::FakeContainer::create(u"Wire");
    machine_ = fake_->add(fake_->root(), u"Турбина 1", kMachine);
    point_ = fake_->add(machine_, u"Подшипник", kPoint);
    fake_->setNote(point_, u"вертикально");
    qx::fakes::FakeContainer* fake = fake_.get();
    name_ = "contwire-" + std::to_string(getpid());
    LocalServer::Options o;
    o.name = name_;
    o.allowedUid = static_cast<uint32_t>(geteuid());
    o.create = [fake](REFCLSID, REFIID iid, void** ppv) { return fake->QueryInterface(iid, ppv); };
    ASSERT_EQ(LocalServer::start(std::move(o), &server_), S_OK);
    ASSERT_EQ(Connection::connectLocal(qx::remote::localSocketPath(name_), 10000, &conn_), S_OK);
    ASSERT_EQ(conn_->createInstance(GUID_NULL, IID_IObjectContainer, c_.put_void()), S_OK);
  }
  void TearDown() override {
    c_ = nullptr;
    conn_.reset();
    server_.reset();
  }
  ComPtr<qx::fakes::FakeContainer> fake_;
  OBJID machine_{}, point_{};
  std::string name_;
  std::unique_ptr<LocalServer> server_;
  std::unique_ptr<Connection> conn_;
  ComPtr<IObjectContainer> c_;
};

TEST_F(ContWireTest, TheTreeIsReadThroughTheProxyAsInProcess) {
  OBJID root{};
  ASSERT_EQ(c_->GetRootObject(&root), S_OK);
  EXPECT_EQ(root, fake_->root());

  // A bulk answer: identities, classes, names (a multi-string) and flags of the children.
  qx::ObjInfoHolder children;
  ASSERT_EQ(c_->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME | F_OBJINFO_FLAGS,
                             children.get()),
            S_OK);
  ASSERT_EQ(children->nCount, 1u);
  EXPECT_EQ(children->aObjectId[0], machine_);
  EXPECT_EQ(children->aClassId[0], kMachine);
  EXPECT_EQ(children.names(), std::vector<std::u16string>{u"Турбина 1"});
  EXPECT_NE(children->aFlags, nullptr);
  EXPECT_EQ(children->aParentId, nullptr) << "arrays not asked for stay null";
  EXPECT_EQ(children->pszNotes, nullptr);

  // An array of identities in; notes and parents out.
  const OBJID both[] = {machine_, point_};
  qx::ObjInfoHolder info;
  ASSERT_EQ(c_->GetObjectsInfo(both, 2, F_OBJINFO_PARENT | F_OBJINFO_NOTE, info.get()), S_OK);
  ASSERT_EQ(info->nCount, 2u);
  EXPECT_EQ(info->aParentId[1], machine_);
  EXPECT_EQ(qx::splitMultiString(info->pszNotes, info->nNotesLength, 2)[1], u"вертикально");
  EXPECT_EQ(c_->GetObjectsInfo(nullptr, 2, F_OBJINFO_PARENT, info.get()), E_POINTER) << "refused before the call";

  // A text into the caller's buffer, its length through a unique in-out pointer.
  char16_t buffer[32];
  DWORD length = 0;
  ASSERT_EQ(c_->GetObjectName(&point_, 32, buffer, &length), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"Подшипник");
  EXPECT_EQ(length, 10u);
  char16_t small[4] = {u'x', u'x', u'x', u'x'};
  HRESULT local = fake_->GetObjectName(&point_, 4, small, nullptr);
  char16_t expected[4];
  std::memcpy(expected, small, sizeof small);
  std::fill(small, small + 4, u'x');
  EXPECT_EQ(c_->GetObjectName(&point_, 4, small, nullptr), local) << "a null unique pointer stays null on the server";
  EXPECT_EQ(std::memcmp(small, expected, sizeof small), 0) << "a short buffer holds what the container wrote";

  GUID cls{};
  EXPECT_EQ(c_->GetObjectClass(&point_, &cls), S_OK);
  EXPECT_EQ(cls, kPoint);
  OBJID parent{};
  EXPECT_EQ(c_->GetParent(&point_, &parent), S_OK);
  EXPECT_EQ(parent, machine_);

  // Unique in-pointers: no class and no name (any ancestor), then a class given.
  OBJID found{};
  EXPECT_EQ(c_->FindSubParent(&point_, nullptr, nullptr, &found), fake_->FindSubParent(&point_, nullptr, nullptr, &parent));
  EXPECT_EQ(found, parent);
  EXPECT_EQ(c_->FindSubParent(&point_, &kMachine, nullptr, &found), S_OK);
  EXPECT_EQ(found, machine_);

  // A task-memory text out; a unique in-out text left null.
  qx::WStringHolder path;
  ASSERT_EQ(c_->GetPathToSubParent(&point_, nullptr, nullptr, path.get()), S_OK);
  qx::WStringHolder localPath;
  ASSERT_EQ(fake_->GetPathToSubParent(&point_, nullptr, nullptr, localPath.get()), S_OK);
  EXPECT_EQ(path.text(), localPath.text());
  EXPECT_EQ(path->nLength, localPath->nLength) << "the length counts the terminator as in process";
  EXPECT_EQ(c_->FindByPath(path->pszText, nullptr, &found, nullptr), S_OK);
  EXPECT_EQ(found, point_);

  // An unknown object: the container's own answer, and interface pointers travel as objects.
  OBJID missing = INVALID_OBJID;
  EXPECT_EQ(c_->GetObjectClass(&missing, &cls), fake_->GetObjectClass(&missing, &cls));
}

TEST_F(ContWireTest, ChangesThroughTheProxyReachTheContainerAndItsEventsTheClientsSink) {
  auto sink = qx::makeObject<Sink>();
  ComPtr<IObjectContainerEventSource> events;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectContainerEventSource, events.put_void()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(events->Advise(sink.get(), qx::kContainerEventCreated | qx::kContainerEventRenamed | F_OBJINFO_OBJID |
                                           F_OBJINFO_NAME,
                           nullptr, FALSE, 0, &cookie),
            S_OK);

  // The unique out-pointer given and left null.
  OBJID created{};
  ASSERT_EQ(c_->CreateObject(&machine_, u"Вал", &kPoint, INVALID_GUID, &created), S_OK);
  EXPECT_TRUE(qx::isValidObjid(created));
  ASSERT_EQ(sink->codes_, std::vector<DWORD>{qx::kContainerEventCreated}) << "called back during the call";
  EXPECT_EQ(sink->ids_, std::vector<OBJID>{created});
  EXPECT_EQ(sink->names_, std::vector<std::u16string>{u"Вал"});
  EXPECT_EQ(c_->CreateObject(&machine_, u"Муфта", nullptr, INVALID_GUID, nullptr), S_OK);
  EXPECT_EQ(c_->CreateObject(&machine_, u"Муфта", nullptr, INVALID_GUID, nullptr),
            static_cast<HRESULT>(0x80040050u)) << "the container's refusal comes back";

  ASSERT_EQ(c_->RenameObject(&created, u"Вал 2", INVALID_GUID), S_OK);
  char16_t name[16];
  ASSERT_EQ(fake_->GetObjectName(&created, 16, name, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"Вал 2");
  EXPECT_EQ(sink->codes_.size(), 3u);

  EXPECT_EQ(events->Unadvise(cookie), S_OK);
  ASSERT_EQ(c_->DeleteObject(&created), S_OK);
  EXPECT_NE(fake_->CheckObject(&created), S_OK);
  EXPECT_EQ(sink->codes_.size(), 3u) << "no events after Unadvise";
  EXPECT_EQ(events->Unadvise(cookie), S_FALSE);

  // State words, identities and flags of the container's other interfaces.
  ComPtr<IObjectState> state;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectState, state.put_void()), S_OK);
  EXPECT_EQ(state->SetState(&point_, 7), S_OK);
  DWORD s = 0;
  EXPECT_EQ(state->GetState(&point_, &s), S_OK);
  EXPECT_EQ(s, 7u);
  ComPtr<IObjectIdFeatures> ids;
  ASSERT_EQ(c_->QueryInterface(IID_IObjectIdFeatures, ids.put_void()), S_OK);
  OBJID given = point_, resolved{};
  given.offset = 0;
  EXPECT_EQ(ids->ResolveObjectId(&given, &resolved), fake_->ResolveObjectId(&given, &given));
  EXPECT_EQ(resolved, given);
}

// The bulk answer's wire form: counts, then each array's presence and elements.
TEST(ContWire, TheBulkAnswerTravelsAsCountsThenPresentArrays) {
  OBJID id{{0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}}, 0x14131211};
  char16_t names[] = {u'A', 0, 0};
  DWORD flags = 0x01020304;
  OBJINFO_tag info{};
  info.nCount = 1;
  info.nNamesLength = 3;
  info.aObjectId = &id;
  info.pszNames = names;
  info.aFlags = &flags;
  WireWriter w;
  qxWireWrite(w, info);
  const std::vector<uint8_t> expected = {
      1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,                                          // counts
      1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x11, 0x12, 0x13, 0x14,  // ids
      0, 0, 0, 0, 0, 0, 0, 0,                                                      // no parents, classes
      1, 0, 0, 0, 4, 3, 2, 1,                                                      // flags
      1, 0, 0, 0, 'A', 0, 0, 0, 0, 0,                                              // names
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};                             // notes, tags, types, states
  EXPECT_EQ(w.data(), expected);

  OBJINFO_tag back{};
  WireReader r(w.data().data(), w.data().size());
  ASSERT_TRUE(qxWireRead(r, &back));
  EXPECT_TRUE(r.finished());
  EXPECT_EQ(back.aObjectId[0], id);
  EXPECT_EQ(back.aFlags[0], flags);
  EXPECT_EQ(std::u16string(back.pszNames), u"A");
  EXPECT_EQ(back.aClassId, nullptr);
  qxWireFree(&back);

  // A count beyond the bytes that remain, a presence other than 0 or 1, a cut: refused.
  for (size_t cut : {size_t{4}, size_t{20}, w.data().size() - 1}) {
    WireReader shortReader(w.data().data(), cut);
    EXPECT_FALSE(qxWireRead(shortReader, &back)) << cut;
    EXPECT_EQ(back.aObjectId, nullptr);
  }
  std::vector<uint8_t> bad = w.data();
  bad[0] = 0xFF;
  bad[3] = 0x7F;
  WireReader huge(bad.data(), bad.size());
  EXPECT_FALSE(qxWireRead(huge, &back));
  bad = w.data();
  bad[12] = 2;
  WireReader presence(bad.data(), bad.size());
  EXPECT_FALSE(qxWireRead(presence, &back));
}

// Every slot of the container's generated stubs ends a malformed call with RPC_E_INVALID_DATA:
// arguments cut short and arguments with a byte too many.
TEST(ContWire, MalformedArgumentsOnEverySlotEndTheCallAsInvalidData) {
  qx::remote::registerContainerRemoting();
  auto fake = qx::fakes::FakeContainer::create(u"Malformed");
  struct Iface {
    const IID* iid;
    uint16_t slotCount;
  };
  const Iface table[] = {{&IID_IObjectContainer, 33}, {&IID_IObjectContainerEventSource, 2},
                         {&IID_IObjectContainerGlobals, 4}, {&IID_IContainerSystemObjects, 1},
                         {&IID_IObjectDataDefined, 2},      {&IID_IObjectIdFeatures, 2},
                         {&IID_IObjectState, 2},            {&IID_IContainerMode, 2}};
  for (const Iface& itf : table) {
    for (uint16_t slot = 0; slot < itf.slotCount; ++slot) {
      // One byte too many after no arguments, and four 0xFF bytes (a count or presence beyond reason).
      for (const std::vector<uint8_t>& args : {std::vector<uint8_t>(1, 0x00), std::vector<uint8_t>(3, 0xFF)}) {
        WireWriter out;
        HRESULT hr = qx::remote::dispatchCall(static_cast<IObjectContainer*>(fake.get()), *itf.iid, slot, args.data(),
                                              args.size(), out);
        EXPECT_EQ(hr, RPC_E_INVALID_DATA) << "slot " << slot << " of interface " << (&itf - table);
      }
    }
    WireWriter out;
    EXPECT_EQ(qx::remote::dispatchCall(static_cast<IObjectContainer*>(fake.get()), *itf.iid, itf.slotCount, nullptr, 0, out),
              qx::remote::kRpcProcNumOutOfRange);
  }
}

}  // namespace
