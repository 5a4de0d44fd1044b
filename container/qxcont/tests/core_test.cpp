// The container's files and life cycle: creating, closing and reopening a container on real
// heap files, the root block byte for byte, the system objects, the version table, files that
// are not a container's, and calls on a closed container.
#include <atomic>
#include <cstring>
#include <thread>

#include "fixture.h"
#include "qx/com.h"
#include "qx/fileapi.h"
#include "qxclass/qxclass.h"
#include "qxutilcls/heapfile.h"
#include "qxutilcls/heapstorage.h"

using qx::ComPtr;

namespace qxtest {
namespace {

// Writes each word least significant byte first whatever the host's byte order, so 53 becomes 35
// 00 00 00 in hex and seven words become 28 bytes.
std::vector<BYTE> le(std::initializer_list<DWORD> words) {
  std::vector<BYTE> out;
  for (DWORD w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(w >> (8 * i)));
  return out;
}

// Copies the 20 bytes out because an id in the block need not be aligned for OBJID. There is no
// bounds check: the caller needs at least at + 20 bytes.
OBJID objidAt(const std::vector<BYTE>& b, size_t at) {
  OBJID id;
  std::memcpy(&id, b.data() + at, 20);
  return id;
}

TEST_F(ContainerTest, CreatingWritesTheRootBlockAndTheSystemObjects) {
  g_multiEventInits = 0;  // earlier tests of this process may have counted
  ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  EXPECT_TRUE(std::filesystem::exists(cfg()));
  EXPECT_TRUE(std::filesystem::exists(tnd()));
  EXPECT_EQ(g_multiEventInits, 1);
  const OBJID r = root();
  GUID cls{};
  ASSERT_EQ(c_->GetObjectClass(&r, &cls), S_OK);
  EXPECT_EQ(cls, CLSID_RootNode);
  EXPECT_EQ(pathOf(r), u"\\");
  closeAll();

  std::vector<BYTE> block;
  {
    // RawHeap opens the same file the container uses, so it lives in a scope of its own between
    // closeAll and the next open.
    RawHeap heap(cfg());
    GUID id{};
    heap.init->GetHeapId(&id);
    EXPECT_EQ(id, CLSID_ObjectContainer);
    block = heap.rootBlock();
  }
  ASSERT_EQ(block.size(), 68u);
  // The first 40 bytes are two ids that the test cannot predict, so they are taken from the block
  // itself and checked separately below. With the 28 bytes of the tail this makes the 68 expected.
  std::vector<BYTE> expected(block.begin(), block.begin() + 40);
  // Offset 40 holds 0, offset 44 the format version 3, 2, 53 and offset 56 the database version
  // 22, 0, 0. VersionTable overwrites the last two at these offsets.
  const std::vector<BYTE> tail = le({0, 3, 2, 53, 22, 0, 0});
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(block, expected);
  EXPECT_EQ(objidAt(block, 0), r);
  const OBJID sysRoot = objidAt(block, 20);
  EXPECT_NE(sysRoot, r);

  ASSERT_EQ(open(qx::kContainerOpenExisting), S_OK);
  // The vectors compare in order, so this fixes the sequence of the system objects as well as
  // their names.
  EXPECT_EQ(childNames(sysRoot),
            (std::vector<std::u16string>{u"ROOT_RUNOBJECT", u"ROOT_EVENTLOG", u"ROOT_ROLLBACK", u"ROOT_GLOBALOBJ"}));
}

TEST_F(ContainerTest, ReopeningKeepsTheTreeCleanAndUnclean) {
  ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  const OBJID a = add(root(), u"A");
  const OBJID b = add(a, u"B");
  closeAll();
  ASSERT_EQ(open(qx::kContainerOpenExisting), S_OK);
  // The root's own path is one backslash and a separator follows it, so the path of B starts with
  // two.
  EXPECT_EQ(pathOf(b), u"\\\\A\\B");
  const OBJID c = add(b, u"C");
  // Unclean: the files as they are while the container is open (flushed, still marked open),
  // as a crashed server leaves them.
  ComPtr<IPrivateContainer> priv;
  c_->QueryInterface(IID_IPrivateContainer, priv.put_void());
  // C was added after the reopening; the flush has to come before the copies, or they could lack
  // it.
  ASSERT_EQ(priv->Flush(), S_OK);
  std::filesystem::copy_file(cfg(), cfg(u"Copy"));
  std::filesystem::copy_file(tnd(), tnd(u"Copy"));
  priv.reset();
  closeAll();
  ASSERT_EQ(open(qx::kContainerOpenExisting, nullptr, u"Copy"), S_OK);
  EXPECT_EQ(pathOf(c), u"\\\\A\\B\\C");
}

TEST_F(ContainerTest, MissingSystemObjectsAndRollbackQueueAreMadeAgain) {
  ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  closeAll();
  OBJID sysRoot;
  {
    RawHeap heap(cfg());
    sysRoot = objidAt(heap.rootBlock(), 20);
    ComPtr<IHeapStorage> st;
    heap.init->QueryInterface(IID_IHeapStorage, st.put_void());
    HEAPENTRY_tag child{};
    // An object's id doubles as the address of its heap element, so the system root found in the
    // root block can be searched directly.
    const HEAPENTRY_tag sr{sysRoot.guid, sysRoot.offset};
    ASSERT_EQ(st->FindChild(sr, u"ROOT_EVENTLOG", &child, nullptr, nullptr), S_OK);
    ASSERT_EQ(st->DeleteElement(child, TRUE), S_OK);
    ASSERT_EQ(st->FindChild(sr, u"ROOT_ROLLBACK", &child, nullptr, nullptr), S_OK);
    HEAPENTRY_tag rq{};
    // The rollback object itself stays and loses just this child, whose name starts with the
    // control character 7.
    ASSERT_EQ(st->FindChild(child, u"\aRQ", &rq, nullptr, nullptr), S_OK);
    ASSERT_EQ(st->DeleteElement(rq, TRUE), S_OK);
  }
  ASSERT_EQ(open(qx::kContainerOpenExisting), S_OK);
  // ROOT_EVENTLOG was deleted and made again, so it now comes last. ROOT_ROLLBACK keeps its place
  // before ROOT_GLOBALOBJ because its element was never removed.
  EXPECT_EQ(childNames(sysRoot),
            (std::vector<std::u16string>{u"ROOT_RUNOBJECT", u"ROOT_ROLLBACK", u"ROOT_GLOBALOBJ", u"ROOT_EVENTLOG"}));
  // The journal works again.
  add(root(), u"X", CLSID_ContTestPlain, GUID{1, 2, 3, {4}});
  ComPtr<IRollbackServer> rb;
  c_->QueryInterface(IID_IRollbackServer, rb.put_void());
  DWORD n = 0, r = 0;
  ASSERT_EQ(rb->GetRollbackCount(&n, &r), S_OK);
  // The object added above is the one entry counted, which needs the deleted queue to be back.
  EXPECT_EQ(n, 1u);
}

TEST_F(ContainerTest, FilesThatAreNotAContainersFailAndStayUnchanged) {
  ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  closeAll();
  {
    RawHeap heap(cfg());
    heap.init->SetHeapId(GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}});
  }
  // Read after RawHeap's scope has ended, so that the changed heap id is part of the snapshot and
  // any later difference comes from the failed opening.
  std::vector<BYTE> before = readFile(cfg());
  EXPECT_EQ(open(qx::kContainerOpenExisting), E_FAIL);
  closeAll();
  EXPECT_EQ(readFile(cfg()), before);

  {
    RawHeap heap(cfg());
    // The right id is put back so that the opening gets past that check and fails on the size of
    // the root block instead.
    heap.init->SetHeapId(CLSID_ObjectContainer);
    ASSERT_NE(heap.access->ResizeRoot(100), HEAP_INVALID_HANDLE);
    // What counts is that the size is no longer 68; the exact new size is not checked.
    ASSERT_NE(heap.access->HandleSize(heap.access->GetRoot()), 68u);
  }
  before = readFile(cfg());
  EXPECT_EQ(open(qx::kContainerOpenExisting), static_cast<HRESULT>(0x80040400u));
  closeAll();
  EXPECT_EQ(readFile(cfg()), before);

  // A damaged heap file: the heap's own error, nothing overwritten.
  std::filesystem::resize_file(cfg(), 40);
  before = readFile(cfg());
  const HRESULT hr = open(qx::kContainerOpenExisting);
  EXPECT_TRUE(FAILED(hr));
  closeAll();
  EXPECT_EQ(readFile(cfg()), before);
}

TEST_F(ContainerTest, AnExistingTrendFileIsNeverReplaced) {
  ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  closeAll();
  // A trend file that cannot be opened fails the opening and stays as it is.
  std::filesystem::resize_file(tnd(), 40);
  // The container's other file is intact here, so the failure below comes from the trend file.
  const std::vector<BYTE> before = readFile(tnd());
  EXPECT_TRUE(FAILED(open(qx::kContainerOpenExisting)));
  EXPECT_EQ(readFile(tnd()), before);
  // A missing one is made.
  std::filesystem::remove(tnd());
  EXPECT_EQ(open(qx::kContainerOpenExisting), S_OK);
  EXPECT_TRUE(std::filesystem::exists(tnd()));
}

// One row of VersionTable: the two versions written into the root block, the archive object's
// answer and the result of opening. Versions are three words, compared here as 22.0.0 or 3.2.53.
struct VersionCase {
  std::vector<DWORD> stored;  // database version in the root block
  std::vector<DWORD> format;  // format version in the root block
  std::vector<DWORD> db;      // what the archive object answers; empty: S_FALSE
  HRESULT expected;
};

TEST_F(ContainerTest, VersionTable) {
  // 0x00040409 has its top bit clear and is a success code, so those rows open with a notice,
  // while the 0x8004 codes are failures. The two 1.1.0 rows differ just in the last format word:
  // 22 fails and 23 opens. In the fifth row the block says 22.0.0 but the archive answers 21.0.0,
  // which gives 0x80040405.
  const VersionCase cases[] = {
      {{22, 0, 0}, {3, 2, 53}, {22, 0, 0}, S_OK},
      {{1, 0, 0}, {3, 2, 53}, {1, 0, 0}, static_cast<HRESULT>(0x80040407u)},
      {{23, 0, 0}, {3, 2, 53}, {23, 0, 0}, static_cast<HRESULT>(0x80040406u)},
      {{21, 0, 0}, {3, 2, 53}, {21, 0, 0}, static_cast<HRESULT>(0x00040409)},
      {{22, 0, 0}, {3, 2, 53}, {21, 0, 0}, static_cast<HRESULT>(0x80040405u)},
      {{1, 1, 0}, {3, 0, 22}, {1, 1, 0}, static_cast<HRESULT>(0x80040408u)},
      {{1, 1, 0}, {3, 0, 23}, {1, 1, 0}, static_cast<HRESULT>(0x00040409)},
      {{22, 0, 0}, {3, 2, 53}, {}, static_cast<HRESULT>(0x80040401u)},
  };
  // Without an archive object registered there is nothing to compare with.
  ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  const OBJID arch = add(root(), u"Archive", CLSID_ContTestArchive);
  closeAll();
  ASSERT_EQ(open(qx::kContainerOpenExisting), S_OK);
  ComPtr<IObjectContainerGlobals> globals;
  c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  ASSERT_EQ(globals->RegisterGlobalObject(CLSID_Archive, &arch, FALSE), S_OK);
  // With FALSE a second registration of the same class is refused; the orphan below is registered
  // with TRUE, which replaces the entry.
  EXPECT_EQ(globals->RegisterGlobalObject(CLSID_Archive, &arch, FALSE), static_cast<HRESULT>(0x80040050u));
  closeAll();

  for (const VersionCase& vc : cases) {
    SCOPED_TRACE(testing::Message() << vc.stored[0] << "." << vc.stored[1] << "." << vc.stored[2] << " format "
                                    << vc.format[2] << " db " << vc.db.size());
    {
      RawHeap heap(cfg());
      // Both versions are written for every row, so no row depends on what the one before it left
      // in the file.
      heap.writeRoot(44, vc.format);
      heap.writeRoot(56, vc.stored);
    }
    std::string answer = "none";
    if (!vc.db.empty())
      answer = std::to_string(vc.db[0]) + "." + std::to_string(vc.db[1]) + "." + std::to_string(vc.db[2]);
    // Set before the opening, during which the archive object is asked; "none" stands for a row
    // with an empty db.
    setenv("QXCONTTEST_DBVERSION", answer.c_str(), 1);
    EXPECT_EQ(open(qx::kContainerOpenExisting), vc.expected);
    closeAll();
  }

  // A registered archive object that cannot be opened: its failure.
  {
    // The versions and the answer go back to those of the first row, since the container must open
    // once more for the orphan to be registered.
    RawHeap heap(cfg());
    heap.writeRoot(44, {3, 2, 53});
    heap.writeRoot(56, {22, 0, 0});
  }
  setenv("QXCONTTEST_DBVERSION", "22.0.0", 1);
  ASSERT_EQ(open(qx::kContainerOpenExisting), S_OK);
  const OBJID orphan = add(root(), u"Orphan", CLSID_ContTestNoFactory);
  c_->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  ASSERT_EQ(globals->RegisterGlobalObject(CLSID_Archive, &orphan, TRUE), S_OK);
  globals.reset();
  closeAll();
  EXPECT_EQ(open(qx::kContainerOpenExisting), E_NOINTERFACE);
}


TEST_F(ContainerTest, CloseWaitsForRunningCallsAndLaterCallsFail) {
  ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  const OBJID r = root();
  std::atomic<bool> started{false};
  std::atomic<int> failures{0};
  std::thread worker([&] {
    // The loop has no bound and ends when a call returns E_FAIL; other results are ignored. The
    // letters count in base 26, lowest digit first, so i = 27 gives NBBA, and names repeat after
    // 17576 rounds.
    for (int i = 0;; ++i) {
      std::u16string n = u"N" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                         std::u16string(1, static_cast<char16_t>(u'A' + (i / 26) % 26)) +
                         std::u16string(1, static_cast<char16_t>(u'A' + (i / 676) % 26));
      OBJID id;
      HRESULT hr = c_->CreateObject(&r, n.c_str(), &CLSID_ContTestPlain, INVALID_GUID, &id);
      // Set after the first call has returned, so Close below meets a worker that is already in
      // its loop.
      started = true;
      if (hr == E_FAIL) {
        ++failures;
        break;
      }
    }
  });
  while (!started) std::this_thread::yield();
  ComPtr<IObjectContainer2> c2;
  c_->QueryInterface(IID_IObjectContainer2, c2.put_void());
  // Called on the interface while c_ keeps its reference, so the worker's later calls still reach
  // a live object and get E_FAIL from it.
  EXPECT_EQ(c2->Close(), S_OK);
  // Returns because calls fail after Close; if they went on succeeding, the test would hang here.
  worker.join();
  EXPECT_EQ(failures.load(), 1);
}

TEST_F(ContainerTest, PrivateServicesAndInnerObjects) {
  ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  const OBJID a = add(root(), u"A");
  ComPtr<IPrivateContainer> priv;
  ASSERT_EQ(c_->QueryInterface(IID_IPrivateContainer, priv.put_void()), S_OK);
  ComPtr<IStorage> st;
  // The private storage has to be asked for by its flag; 0 is refused.
  EXPECT_EQ(priv->OpenObjectStorage(0, &a, st.put()), E_INVALIDARG);
  ASSERT_EQ(priv->OpenObjectStorage(F_OBJ_PRIVATE_STORAGE, &a, st.put()), S_OK);
  EXPECT_NE(st, nullptr);
  EXPECT_EQ(priv->Flush(), S_OK);
  char16_t path[512];
  ASSERT_EQ(priv->GetContainerPath(512, path), S_OK);
  EXPECT_EQ(std::u16string(path), base());
  // A container that is already open refuses to be initialised a second time.
  EXPECT_EQ(priv->InitContainer(nullptr, base().c_str(), qx::kContainerOpenExisting, u"Box"), E_UNEXPECTED);

  // The inner objects answer through the container.
  for (const IID* iid : {&IID_IEventSource, &IID_IClassEnumerator, &IID_IThreadPoolManager,
                         &IID_IObjectContainerEventSource, &IID_IRollbackServer, &IID_IClientNotify}) {
    ComPtr<IUnknown> p;
    EXPECT_EQ(c_->QueryInterface(*iid, p.put_void()), S_OK);
    ComPtr<IObjectContainer> back;
    // Each inner object must lead back to the container's main interface, as COM identity asks of
    // interfaces reached by QueryInterface.
    EXPECT_EQ(p->QueryInterface(IID_IObjectContainer, back.put_void()), S_OK);
  }

  // The single local handler.
  ComPtr<ILocalEventSource> local;
  ASSERT_EQ(c_->QueryInterface(IID_ILocalEventSource, local.put_void()), S_OK);
  // The downcast is unchecked and holds because the container lives in this process, with no proxy
  // between.
  auto* cont = static_cast<Monitor::TObjectContainer*>(static_cast<IObjectContainer*>(c_.get()));
  // The handler is only stored, never called here.
  IEventHandler* fake = reinterpret_cast<IEventHandler*>(static_cast<uintptr_t>(0x1000));
  DWORD cookie = 0;
  EXPECT_EQ(local->Advise(fake, &cookie, 0, 0), S_OK);
  EXPECT_EQ(cont->localHandler(), fake);
  // The cookie is 0 and not the one Advise gave, yet the handler goes, as there is a single slot
  // to clear.
  EXPECT_EQ(local->Unadvise(0), S_OK);
  EXPECT_EQ(cont->localHandler(), nullptr);
  EXPECT_EQ(local->SetParam(0, 0, 0, 0), E_NOTIMPL);
  // Stored again so that closing has a handler to clear.
  local->Advise(fake, &cookie, 0, 0);
  closeAll();
  // The raw pointer is still usable after closing because local and priv hold references to the
  // container.
  EXPECT_EQ(cont->localHandler(), nullptr);  // closing clears it
  EXPECT_EQ(local->Advise(fake, &cookie, 0, 0), E_FAIL);
  EXPECT_EQ(priv->Flush(), E_FAIL);
  char16_t name[8];
  EXPECT_EQ(priv->GetContainerName(8, name), E_FAIL);
}

}  // namespace
}  // namespace qxtest
