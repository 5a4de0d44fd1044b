// Structured storage on the heap file: the element tree through IHeapStorage and through the
// IStorage / IStream objects, the stored layout, persistence, notifications, copies and links,
// and damaged element records.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "heap/heapdb.h"
#include "heapstg/heapstg.h"
#include "qx/bytes.h"
#include "qx/filelimit.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/fileapi.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxutilcls/heapstorage.h"

namespace fs = std::filesystem;
using qx::heapstg::ChildItem;

namespace {

// Stands for "no element" throughout: the tests expect it back from a refused creation or a failed
// lookup, and it is the parent stored in an element created without one.
constexpr HEAPENTRY kInvalid = HEAP_INVALID_ENTRY;
// {01234567-89AB-CDEF-0123-456789ABCDEF}
constexpr CLSID kClass = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// Two names whose UTF-16LE bytes have the same CRC-32 (0x9CE039D7).
const std::u16string kAlpha = u"Alpha";
// The pair reaches the case where two checksums agree and the texts differ, so a lookup by
// checksum alone would return the wrong child. Changing either name means finding another
// collision; the name-matching test asserts the equality before relying on it.
const std::u16string kAlphaTwin = u"Beta\xA072\xE570";

bool same(const HEAPENTRY& a, const HEAPENTRY& b) { return qx::heapstg::sameAddress(a, b); }

// Records every event; answers failWith for the event code failOn.
class Sink final : public IHeapStorageNotify {
 public:
  // One recorded call with its arguments copied by value, so a test can examine them after the
  // call has returned. A null parent or newParent is stored as kInvalid and looks the same as an
  // invalid address passed in; for the element and the descriptor a separate flag keeps null apart
  // from a value.
  struct Event {
    DWORD code;
    bool hasElement;
    HEAPENTRY element, parent, newParent;
    std::u16string oldName, newName;
    // True when both name pointers were null. A single null name is stored as an empty string and
    // cannot be told from an empty name.
    bool namesNull;
    bool hasDescriptor;
    HEAPSTG_DESCRIPTOR descriptor;
  };
  // Hands out the pointer without counting a reference, in keeping with AddRef and Release below,
  // which count nothing.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IHeapStorageNotify) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed return values: the tests create the sink as a local variable, so its lifetime follows
  // the scope and no reference may delete it. A test must therefore detach it with
  // SetNotifySink(nullptr) before the scope ends.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnHeapStorageEvent(IHeapStorage*, const HEAPENTRY* element, const HEAPENTRY* parent,
                             const HEAPENTRY* newParent, LPCWSTR oldName, LPCWSTR newName,
                             const HEAPSTG_DESCRIPTOR* d, DWORD code) override {
    // Null pointers are replaced while copying, so the event can be built without dereferencing
    // them.
    Event e{code,
            element != nullptr,
            element ? *element : kInvalid,
            parent ? *parent : kInvalid,
            newParent ? *newParent : kInvalid,
            oldName ? oldName : u"",
            newName ? newName : u"",
            !oldName && !newName,
            d != nullptr,
            d ? *d : HEAPSTG_DESCRIPTOR{}};
    events.push_back(e);
    // The event has been stored by now, so a refused operation still leaves the refusing event in
    // the list.
    return code == failOn ? failWith : S_OK;
  }
  // Reduces the list to the event codes, which lets a test compare the whole sequence in one
  // assertion before it looks at single events by index.
  std::vector<DWORD> codes() const {
    std::vector<DWORD> c;
    for (auto& e : events) c.push_back(e.code);
    return c;
  }
  std::vector<Event> events;
  // The event codes used in these tests start at 4, so the default 0 matches none of them and the
  // sink agrees to everything.
  DWORD failOn = 0;
  HRESULT failWith = E_ABORT;
};

// Fixture with a fresh heap file in its own temporary directory for each test. It reaches the same
// heap object through several interfaces: init opens and flushes, heap reads and writes raw
// blocks, stg works on the element tree. Tests change the tree through one of them and check the
// result through another.
class HeapStgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = qx::test::makeTempDir("heapstg") / "c.cfg";
    open();
  }
  // Also used for reopening. OPEN_ALWAYS creates the file on the first call and takes the existing
  // one later, so a test can call closeAll and open in turn and find its tree again.
  void open() {
    TUnknown* obj = nullptr;
    ASSERT_EQ(CreateFrameworkObject<THeapDbOnFile>(nullptr, &obj), S_OK);
    // The interface pointer must be taken before the creation reference is released; in the other
    // order the release would drop the last reference and destroy the object.
    ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IHeapInit, init.put_void()), S_OK);
    obj->NondelegatingRelease();
    // A plain pointer that owns nothing. It is valid while init or another interface pointer keeps
    // the object alive, which is why closeAll clears it.
    db = static_cast<THeapDbOnFile*>(obj);
    ASSERT_EQ(init->Open(qx::toUtf16(path.string()).c_str(), OPEN_ALWAYS, nullptr), S_OK);
    ASSERT_EQ(init->QueryInterface(IID_IHeapAccess, heap.put_void()), S_OK);
    ASSERT_EQ(init->QueryInterface(IID_IHeapStorage, stg.put_void()), S_OK);
  }
  // Gives up the fixture's own references. The file is really closed only if the test holds no
  // storage or stream objects, because these keep the heap alive as well; tests that reopen
  // release their objects first.
  void closeAll() {
    stg.reset();
    heap.reset();
    init.reset();
    db = nullptr;
  }

  // Creates a storage without a parent. The result code starts as E_FAIL, so a call that forgot to
  // report would fail the expectation. With out left null no object is asked for and just the
  // address comes back.
  HEAPENTRY root(const char16_t* name, DWORD flags = 0, IStorage** out = nullptr) {
    HRESULT hr = E_FAIL;
    HEAPENTRY a = stg->CreateStorage(flags, name, out, nullptr, nullptr, 0, &hr);
    EXPECT_EQ(hr, S_OK);
    return a;
  }
  // Creates a child by address, without an object. A kind other than HEAPSTG_F_STORAGE produces a
  // stream. The kind is not part of flags: the storage code adds bit 1 for a storage or 2 for a
  // stream, so flags 0x80 is stored as 0x81.
  HEAPENTRY child(DWORD kind, const HEAPENTRY& parent, const char16_t* name, DWORD flags = 0) {
    HRESULT hr = E_FAIL;
    HEAPENTRY a = kind == HEAPSTG_F_STORAGE ? stg->CreateStorage(flags, name, nullptr, &parent, nullptr, 0, &hr)
                                            : stg->CreateStream(flags, name, nullptr, &parent, 0, &hr);
    EXPECT_EQ(hr, S_OK);
    return a;
  }
  // Returns a decoded copy taken at the time of the call. Later changes do not show in it, so
  // tests fetch it again after each step. The children field holds the word at offset 40: the
  // array handle for a storage, but the byte length for a stream.
  HEAPSTG_DESCRIPTOR desc(const HEAPENTRY& a) {
    HEAPSTG_DESCRIPTOR d{};
    EXPECT_EQ(stg->GetDescriptor(a, &d), S_OK);
    return d;
  }
  std::u16string nameOf(const HEAPENTRY& a) { return heap->StringCopy(desc(a).name); }
  // Decodes the stored child items without resolving their addresses. Items whose element has been
  // deleted are therefore still returned, which the tests on stale items and the scan of the index
  // tests depend on.
  std::vector<ChildItem> children(const HEAPENTRY& a) {
    DWORD arr = desc(a).children;
    std::vector<ChildItem> out;
    EXPECT_EQ(heap->ArrayElementSize(arr), 24u);
    for (DWORD i = 0; i < heap->ArrayCount(arr); ++i) {
      uint8_t raw[24];
      EXPECT_EQ(heap->ReadElement(arr, i, raw), S_OK);
      out.push_back(qx::heapstg::decodeChildItem(raw));
    }
    return out;
  }
  // Resolves each item to its name in array order, so the comparisons in the tests check the order
  // of the children as well as their presence.
  std::vector<std::u16string> childNames(const HEAPENTRY& a) {
    std::vector<std::u16string> n;
    for (auto& c : children(a)) n.push_back(nameOf(c.address));
    return n;
  }
  // Reads the last word of the 68-byte record: for a stream the handle of its data block, or
  // 0xFFFFFFFF while it has none.
  DWORD word64(const HEAPENTRY& a) {
    uint8_t raw[4] = {};
    EXPECT_EQ(heap->ReadEntry(&a, 64, 4, raw), S_OK);
    return qx::getU32(raw);
  }
  // Overwrites one word of a stored record through the heap, past the storage code and its checks.
  // The tests use it to plant damage, older layouts and changes the storage code is not told
  // about.
  void poke(const HEAPENTRY& a, DWORD offset, DWORD value) {
    uint8_t raw[4];
    qx::putU32(raw, value);
    ASSERT_EQ(heap->WriteEntry(&a, offset, 4, raw), S_OK);
  }
  qx::ComPtr<IStorage> openStorage(const HEAPENTRY& a, DWORD mode = 0) {
    qx::ComPtr<IStorage> s;
    EXPECT_EQ(stg->OpenStorage(a, mode, s.put()), S_OK);
    return s;
  }
  // Rewinds, then reads until a read succeeds with 0 bytes, which is how the end of a stream is
  // reported. It leaves the position at the end, so a write that follows without a seek appends.
  static std::string readAll(IStream* s) {
    LARGE_INTEGER zero{};
    EXPECT_EQ(s->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    std::string out;
    char buf[8192];
    for (;;) {
      ULONG n = 0;
      EXPECT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
      if (!n) return out;
      out.append(buf, n);
    }
  }
  // Writes at the current position and insists on the full count. A failed assertion leaves just
  // this helper, not the test that called it.
  static void write(IStream* s, const std::string& data) {
    ULONG n = 0;
    ASSERT_EQ(s->Write(data.data(), static_cast<ULONG>(data.size()), &n), S_OK);
    ASSERT_EQ(n, data.size());
  }
  // STATFLAG_NONAME keeps Stat from allocating a name, so there is nothing to free here.
  static uint64_t statSize(IStream* s) {
    STATSTG st{};
    EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    return st.cbSize.QuadPart;
  }

  fs::path path;
  THeapDbOnFile* db = nullptr;
  qx::ComPtr<IHeapInit> init;
  qx::ComPtr<IHeapAccess> heap;
  qx::ComPtr<IHeapStorage> stg;
};

// Builds the 68 bytes a record should have, independently of the code under test. The words lie at
// these offsets: class 0, flags 16, parent GUID 20, parent handle 36, children or length 40, name
// 44, user values 48, 52 and 56, name checksum 60, last word 64. The damage tests poke at the same
// offsets.
std::vector<uint8_t> expectedElement(DWORD flags, const HEAPENTRY& parent, DWORD children, DWORD name, DWORD u1,
                                     DWORD u2, DWORD u3, DWORD crc, DWORD word64) {
  // kClass as a GUID is stored: the first three fields are little-endian, so 0x01234567 becomes 67
  // 45 23 01, while the last eight bytes keep their order.
  std::vector<uint8_t> b = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  qx::ByteWriter w(b);
  w.u32(flags);
  w.guid(parent.guid);
  w.u32(parent.handle);
  for (DWORD v : {children, name, u1, u2, u3, crc, word64}) w.u32(v);
  return b;
}

}  // namespace

// Checks the format against literal bytes, not against the code's own encoder, so a change made to
// reading and writing alike still fails here. Files written earlier depend on this layout.
TEST_F(HeapStgTest, ElementsHaveTheStoredLayoutByteForByteInMemoryAndOnDisk) {
  HRESULT hr = E_FAIL;
  // The caller's flag 0x80 comes back as 0x81 in the expected record, because the storage bit 1 is
  // added on creation.
  HEAPENTRY r = stg->CreateStorage(0x80, u"Abc", nullptr, nullptr, &kClass, 0, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(stg->SetUserValue1(r, 0x11111111), S_OK);
  ASSERT_EQ(stg->SetUserValue2(r, 0x22222222), S_OK);
  ASSERT_EQ(stg->SetUserValue3(r, 0x33333333), S_OK);
  HEAPENTRY s = child(HEAPSTG_F_STREAM, r, u"S");
  EXPECT_EQ(heap->EntrySize(&r), 96u);  // 68 bytes rounded to the granularity

  HEAPSTG_DESCRIPTOR d = desc(r);
  std::vector<uint8_t> want =
      expectedElement(0x81, kInvalid, d.children, d.name, 0x11111111, 0x22222222, 0x33333333, 0xAA397F86, 0);
  std::vector<uint8_t> got(68);
  ASSERT_EQ(heap->ReadEntry(&r, 0, 68, got.data()), S_OK);
  EXPECT_EQ(got, want);
  // DescriptorPointer shows the same stored bytes.
  ASSERT_EQ(heap->Lock(TRUE), S_OK);
  // 64 bytes are compared here, leaving out the word at offset 64. The pointer is used while the
  // heap is locked and is not kept afterwards.
  EXPECT_EQ(std::memcmp(stg->DescriptorPointer(r), want.data(), 64), 0);
  heap->Lock(FALSE);

  // The name: a heap string descriptor (byte length with the terminator, text handle).
  uint8_t nd[8];
  ASSERT_EQ(heap->Read(d.name, 0, 8, nd), S_OK);
  // "Abc" takes 4 UTF-16 units with the terminator, hence 8 bytes.
  EXPECT_EQ(qx::getU32(nd), 8u);
  uint8_t text[8];
  ASSERT_EQ(heap->Read(qx::getU32(nd + 4), 0, 8, text), S_OK);
  EXPECT_EQ(std::vector<uint8_t>(text, text + 8), (std::vector<uint8_t>{'A', 0, 'b', 0, 'c', 0, 0, 0}));

  // The children array: one 24-byte item, the stream's address and link word 0.
  ASSERT_EQ(heap->ArrayElementSize(d.children), 24u);
  ASSERT_EQ(heap->ArrayCount(d.children), 1u);
  std::vector<uint8_t> item(24), wantItem;
  qx::ByteWriter iw(wantItem);
  iw.guid(s.guid);
  iw.u32(s.handle);
  iw.u32(0);
  ASSERT_EQ(heap->ReadElement(d.children, 0, item.data()), S_OK);
  EXPECT_EQ(item, wantItem);

  // The stream: parent = the storage, length 0 at offset 40, no data block until written.
  HEAPSTG_DESCRIPTOR sd = desc(s);
  std::vector<uint8_t> wantStream = expectedElement(0x02, r, 0, sd.name, 0, 0, 0, 0xD04F1C68, 0xFFFFFFFF);
  // The helper fills in kClass, but a stream has no class, so the first 16 bytes are expected to
  // be zero.
  std::memset(wantStream.data(), 0, 16);
  std::vector<uint8_t> gotStream(68);
  ASSERT_EQ(heap->ReadEntry(&s, 0, 68, gotStream.data()), S_OK);
  EXPECT_EQ(gotStream, wantStream);
  // Written: the exact byte length at offset 40, the data block's handle at 64.
  {
    qx::ComPtr<IStream> w;
    ASSERT_EQ(stg->OpenStream(s, 0, w.put()), S_OK);
    write(w.get(), "0123456789");
  }
  DWORD data = word64(s);
  ASSERT_NE(data, 0xFFFFFFFFu);
  // Ten bytes occupy a block of 32. The block size can therefore not serve as the stream's length,
  // which is why the exact length 10 is stored at offset 40.
  EXPECT_EQ(heap->HandleSize(data), 32u);
  wantStream = expectedElement(0x02, r, 10, sd.name, 0, 0, 0, 0xD04F1C68, data);
  std::memset(wantStream.data(), 0, 16);
  ASSERT_EQ(heap->ReadEntry(&s, 0, 68, gotStream.data()), S_OK);
  EXPECT_EQ(gotStream, wantStream);

  // The same bytes are in the file once it is closed.
  qx::ComPtr<IFileAccess> file;
  ASSERT_EQ(init->QueryInterface(IID_IFileAccess, file.put_void()), S_OK);
  // Closing comes before reading so that the file holds the final state. The heap object itself
  // stays alive and the fixture still owns it.
  ASSERT_EQ(file->Close(), S_OK);
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
  ASSERT_GE(bytes.size(), 32u + r.handle + 16 + 68);
  // In the file the record of an entry starts at 32 + handle + 16. The size check above must cover
  // the same sum plus 68, or the iterators would run past the end of the vector.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32 + r.handle + 16, bytes.begin() + 32 + r.handle + 16 + 68), want);
}

TEST_F(HeapStgTest, StorageObjectCreatesOpensRenamesAndDestroysChildren) {
  qx::ComPtr<IStorage> top;
  HEAPENTRY r = root(u"top", 0, top.put());
  ASSERT_TRUE(top);
  // Taken when the root already exists. Names and child arrays do not count as entries, so the
  // later comparison with this number counts elements alone.
  DWORD entriesBefore = db->engine().entryCount();

  qx::ComPtr<IStream> a;
  qx::ComPtr<IStorage> sub;
  ASSERT_EQ(top->CreateStream(u"a", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, a.put()), S_OK);
  write(a.get(), "first");
  ASSERT_EQ(top->CreateStorage(u"sub", STGM_READWRITE, 0, 0, sub.put()), S_OK);
  qx::ComPtr<IStream> b;
  ASSERT_EQ(sub->CreateStream(u"b", 0, 0, 0, b.put()), S_OK);
  EXPECT_EQ(childNames(r), (std::vector<std::u16string>{u"a", u"sub"}));

  qx::ComPtr<IStream> again;
  EXPECT_EQ(top->CreateStream(u"a", STGM_READWRITE, 0, 0, again.put()), STG_E_FILEALREADYEXISTS);
  EXPECT_FALSE(again);
  // The name "a" is taken, yet the answer is STG_E_INVALIDPOINTER: the missing out pointer is
  // noticed before the name is looked up.
  EXPECT_EQ(top->CreateStorage(u"a", 0, 0, 0, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(top->CreateStream(u"", 0, 0, 0, again.put()), STG_E_INVALIDNAME);

  // STGM_CREATE replaces the element of that name with a new, empty one.
  HEAPENTRY oldA = children(r)[0].address;
  ASSERT_EQ(top->CreateStream(u"a", STGM_CREATE | STGM_READWRITE, 0, 0, again.put()), S_OK);
  EXPECT_EQ(statSize(again.get()), 0u);
  EXPECT_EQ(stg->OpenStream(oldA, 0, b.put()), STG_E_ACCESSDENIED);  // the old stream is gone
  EXPECT_EQ(a->Write("x", 1, nullptr), STG_E_ACCESSDENIED);           // and its objects say so
  // The replacement is a delete followed by an append: "a" was in front of "sub" and is now behind
  // it. Code that keeps a child's position must expect this.
  EXPECT_EQ(childNames(r), (std::vector<std::u16string>{u"sub", u"a"}));

  qx::ComPtr<IStorage> st;
  EXPECT_EQ(top->OpenStream(u"missing", nullptr, 0, 0, b.put()), STG_E_FILENOTFOUND);
  // The kind is part of the lookup: an existing storage is "not found" when opened as a stream,
  // and the next line checks the opposite case.
  EXPECT_EQ(top->OpenStream(u"sub", nullptr, 0, 0, b.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(top->OpenStorage(u"a", nullptr, 0, nullptr, 0, st.put()), STG_E_FILENOTFOUND);
  // A storage passed in the priority argument is rejected instead of being ignored.
  EXPECT_EQ(top->OpenStorage(u"sub", sub.get(), 0, nullptr, 0, st.put()), STG_E_INVALIDPARAMETER);
  ASSERT_EQ(top->OpenStorage(u"sub", nullptr, 0, nullptr, 0, st.put()), S_OK);

  STATSTG stat{};
  ASSERT_EQ(st->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(stat.pwcsName), u"sub");
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STORAGE));
  CoTaskMemFree(stat.pwcsName);
  ASSERT_EQ(st->SetClass(kClass), S_OK);
  // The second argument is the mask of the bits to change. The first call gives 0xF0F0 & 0x00FF =
  // 0x00F0; the second keeps that low byte and sets 0x0F00, which makes 0x0FF0.
  ASSERT_EQ(st->SetStateBits(0xF0F0, 0x00FF), S_OK);
  ASSERT_EQ(st->SetStateBits(0x0F0F, 0xFF00), S_OK);
  ASSERT_EQ(st->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stat.clsid, kClass);
  EXPECT_EQ(stat.grfStateBits, 0x0FF0u);

  // Renaming: the old name is free afterwards, a taken name is refused, the own name is a no-op.
  EXPECT_EQ(top->RenameElement(u"a", u"sub"), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(top->RenameElement(u"a", u"a"), S_OK);
  EXPECT_EQ(top->RenameElement(u"nope", u"c"), STG_E_FILENOTFOUND);
  ASSERT_EQ(top->RenameElement(u"a", u"c"), S_OK);
  EXPECT_EQ(top->OpenStream(u"a", nullptr, 0, 0, b.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(top->OpenStream(u"c", nullptr, 0, 0, b.put()), S_OK);
  // The renamed element keeps its position 1, and the checksum in its record follows the new name.
  // With a stale checksum the lookup above could not have found it.
  EXPECT_EQ(desc(children(r)[1].address).nameCrc, qx::heapstg::nameCrc(u"c"));

  // Destroying a storage removes its subtree from the heap.
  st.reset();
  sub.reset();
  ASSERT_EQ(top->DestroyElement(u"sub"), S_OK);
  EXPECT_EQ(top->DestroyElement(u"sub"), STG_E_FILENOTFOUND);
  EXPECT_EQ(childNames(r), (std::vector<std::u16string>{u"c"}));
  // "a", "sub" and "b" were added, and replacing "a" kept the count. Destroying "sub" took "b"
  // with it, so the renamed stream "c" is the one entry left above the starting count.
  EXPECT_EQ(db->engine().entryCount(), entriesBefore + 1);
  EXPECT_EQ(init->CheckFreeQueue(), S_OK);

  // What the storage does not support, and what it does not answer.
  qx::ComPtr<IEnumSTATSTG> en;
  EXPECT_EQ(top->EnumElements(0, nullptr, 0, en.put()), E_NOTIMPL);
  EXPECT_EQ(top->Commit(0), E_NOTIMPL);
  EXPECT_EQ(top->Revert(), E_NOTIMPL);
  // st was released above, so the target passed here is null; E_NOTIMPL is expected regardless of
  // the arguments.
  EXPECT_EQ(top->CopyTo(0, nullptr, nullptr, st.get()), E_NOTIMPL);
  EXPECT_EQ(top->MoveElementTo(u"c", st.get(), u"d", 0), E_NOTIMPL);
  EXPECT_EQ(top->SetElementTimes(nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  qx::ComPtr<IStream> notStream;
  EXPECT_EQ(top->QueryInterface(IID_IStream, notStream.put_void()), E_NOINTERFACE);
  qx::ComPtr<IUnknown> unk;
  EXPECT_EQ(top->QueryInterface(IID_IUnknown, unk.put_void()), S_OK);
}

TEST_F(HeapStgTest, ObjectsKeepTheHeapFileAliveAndDeletedElementsAnswerAccessDenied) {
  qx::ComPtr<IStorage> top;
  HEAPENTRY r = root(u"top", 0, top.put());
  qx::ComPtr<IStream> s;
  ASSERT_EQ(top->CreateStream(u"s", 0, 0, 0, s.put()), S_OK);
  // After this line the fixture's pointers are null, and the write below works only because the
  // stream object holds its own reference to the heap.
  closeAll();  // only the objects hold the heap file now
  write(s.get(), "still here");
  EXPECT_EQ(readAll(s.get()), "still here");
  qx::ComPtr<IHeapStorage> part;
  // The object for one storage is separate from the heap-wide IHeapStorage and does not lead back
  // to it.
  ASSERT_EQ(top->QueryInterface(IID_IHeapStorage, part.put_void()), E_NOINTERFACE);
  (void)r;
}

// One row of the creation modes: whether the name is taken, the mode bits, and what the caller
// must get back. As the rows show, bit 1 accepts an existing element, 2 asks for no object, 4
// demands that the element exist, and 8 makes the object read-only.
struct ModeCase {
  const char* what;
  bool exists;
  DWORD mode;
  HRESULT result;
  bool sameAddress;  // the existing element's address comes back
  bool object;
  bool readOnly;
};
// Bit 4 opens an existing element without the help of bit 1 and refuses to create a missing one,
// whereas bit 1 creates it. Bit 2 by itself grants nothing: a taken name is still an error.
const ModeCase kModeCases[] = {
    {"exists, fail", true, 0, STG_E_FILEALREADYEXISTS, false, false, false},
    {"exists, no object alone", true, 2, STG_E_FILEALREADYEXISTS, false, false, false},
    {"exists, open without object", true, 1 | 2, S_OK, true, false, false},
    {"exists, open", true, 1, S_OK, true, true, false},
    {"exists, must exist", true, 4, S_OK, true, true, false},
    {"exists, open read-only", true, 1 | 8, S_OK, true, true, true},
    {"absent, must exist", false, 4, STG_E_FILENOTFOUND, false, false, false},
    {"absent, create", false, 0, S_OK, false, true, false},
    {"absent, create without object", false, 2, S_OK, false, false, false},
    {"absent, open or create", false, 1, S_OK, false, true, false},
};

class HeapStgModeTest : public HeapStgTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(HeapStgModeTest, CreateStreamFollowsTheModeBits) {
  const ModeCase& c = GetParam();
  HEAPENTRY r = root(u"r");
  // The existing element is made without the mode under test, so its address is known before the
  // call and can be compared with the result.
  HEAPENTRY existing = c.exists ? child(HEAPSTG_F_STREAM, r, u"s") : kInvalid;
  size_t before = children(r).size();
  qx::ComPtr<IStream> obj;
  HRESULT hr = E_UNEXPECTED;
  HEAPENTRY a = stg->CreateStream(0, u"s", obj.put(), &r, c.mode, &hr);
  EXPECT_EQ(hr, c.result);
  EXPECT_EQ(bool(obj), c.object);
  if (FAILED(c.result)) {
    // On failure the returned address must be invalid, so a caller that looks at the address alone
    // also notices the error.
    EXPECT_TRUE(same(a, kInvalid));
  } else if (c.sameAddress) {
    EXPECT_TRUE(same(a, existing));
  } else {
    // A new element must appear as one more child of the parent, even when no object was asked
    // for.
    EXPECT_FALSE(same(a, kInvalid));
    EXPECT_EQ(children(r).size(), before + 1);
  }
  if (obj) {
    // Whether the object is read-only is found by trying to write. The null count pointer is
    // accepted.
    EXPECT_EQ(obj->Write("x", 1, nullptr), c.readOnly ? E_ACCESSDENIED : S_OK);
  }
}
INSTANTIATE_TEST_SUITE_P(Modes, HeapStgModeTest, ::testing::ValuesIn(kModeCases),
                         [](const auto& i) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // "exists, open" turns into "exists__open". The texts must stay
                           // distinct after the replacement. The cast is needed because isalnum is
                           // undefined for negative char values.
                           std::string n = i.param.what;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(HeapStgTest, OpenByAddressAndCreateWithId) {
  HEAPENTRY r = root(u"r");
  HEAPENTRY s = child(HEAPSTG_F_STREAM, r, u"s");
  qx::ComPtr<IStorage> st;
  qx::ComPtr<IStream> sm;
  // A live element of the wrong kind is "not found", while an address that is no element at all is
  // STG_E_ACCESSDENIED, two lines further down.
  EXPECT_EQ(stg->OpenStorage(s, 0, st.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(stg->OpenStream(r, 0, sm.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(stg->OpenStorage(kInvalid, 0, st.put()), STG_E_ACCESSDENIED);
  ASSERT_EQ(stg->OpenStream(s, HEAPSTG_MODE_READONLY, sm.put()), S_OK);
  // A read-only object answers E_ACCESSDENIED, a different code from the STG_E_ACCESSDENIED given
  // for a deleted element.
  EXPECT_EQ(sm->Write("x", 1, nullptr), E_ACCESSDENIED);
  EXPECT_EQ(sm->SetSize(ULARGE_INTEGER{}), E_ACCESSDENIED);

  qx::ComPtr<IHeapStorageExt> ext;
  ASSERT_EQ(stg->QueryInterface(IID_IHeapStorageExt, ext.put_void()), S_OK);
  const GUID id = {0xABCDEF01, 0x2345, 0x6789, {1, 2, 3, 4, 5, 6, 7, 8}};
  HRESULT hr = E_FAIL;
  HEAPENTRY w = ext->CreateStorageWithId(0, u"w", st.put(), &r, &kClass, 0, &hr, id);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(w.guid, id);
  ASSERT_TRUE(st);
  HEAPENTRY found;
  // The GUID chosen by the caller is the entry's key in the heap directory, so the element can be
  // found by it without knowing its handle.
  ASSERT_EQ(heap->FindEntry(&id, &found), S_OK);
  EXPECT_TRUE(same(found, w));
  EXPECT_EQ(desc(w).clsid, kClass);
  // A GUID that is taken leaves no element behind.
  DWORD entries = db->engine().entryCount();
  // Creating under a taken GUID must fail as a whole: no entry may remain, and the parent must not
  // receive an item for "w2".
  HEAPENTRY dup = stg->CreateStorageWithId(0, u"w2", nullptr, &r, nullptr, 0, &hr, id);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_TRUE(same(dup, kInvalid));
  EXPECT_EQ(db->engine().entryCount(), entries);
  EXPECT_EQ(childNames(r), (std::vector<std::u16string>{u"s", u"w"}));
}

TEST_F(HeapStgTest, NamesMatchExactlyHiddenChildrenAreSkippedAndStaleItemsDoNotEndTheLookup) {
  // Precondition of the test: without the collision the lookups below would pass even if the text
  // were not compared.
  ASSERT_EQ(qx::heapstg::nameCrc(kAlpha), qx::heapstg::nameCrc(kAlphaTwin));
  qx::ComPtr<IStorage> top;
  HEAPENTRY r = root(u"r", 0, top.put());
  qx::ComPtr<IStream> a, b;
  ASSERT_EQ(top->CreateStream(kAlpha.c_str(), 0, 0, 0, a.put()), S_OK);
  ASSERT_EQ(top->CreateStream(kAlphaTwin.c_str(), 0, 0, 0, b.put()), S_OK);
  write(a.get(), "alpha");
  write(b.get(), "twin");
  ASSERT_EQ(top->OpenStream(kAlphaTwin.c_str(), nullptr, 0, 0, b.put()), S_OK);
  EXPECT_EQ(readAll(b.get()).substr(0, 4), "twin");
  HEAPENTRY fa, fb;
  ASSERT_EQ(stg->FindChild(r, kAlpha.c_str(), &fa, nullptr, nullptr), S_OK);
  ASSERT_EQ(stg->FindChild(r, kAlphaTwin.c_str(), &fb, nullptr, nullptr), S_OK);
  EXPECT_FALSE(same(fa, fb));

  // Hidden: not found by name; the kind bits survive SetFlags.
  ASSERT_EQ(stg->SetFlags(fa, HEAPSTG_F_HIDDEN | HEAPSTG_F_STORAGE), S_OK);
  EXPECT_EQ(desc(fa).flags, HEAPSTG_F_HIDDEN | HEAPSTG_F_STREAM);
  // Starting from 7 shows that the index is really written on failure: 0xFFFFFFFF, which cannot be
  // taken for a position.
  DWORD index = 7, link = 7;
  HEAPENTRY none;
  EXPECT_EQ(stg->FindChild(r, kAlpha.c_str(), &none, &link, &index), STG_E_FILENOTFOUND);
  EXPECT_EQ(index, 0xFFFFFFFFu);
  EXPECT_TRUE(same(none, kInvalid));
  EXPECT_EQ(top->OpenStream(kAlpha.c_str(), nullptr, 0, 0, a.put()), STG_E_FILENOTFOUND);

  // An element deleted without its item: the children after it are still found.
  ASSERT_EQ(stg->DeleteElement(fa, FALSE), S_OK);
  ASSERT_EQ(children(r).size(), 2u);
  ASSERT_EQ(stg->FindChild(r, kAlphaTwin.c_str(), &fb, &link, &index), S_OK);
  EXPECT_EQ(index, 1u);
  // Link word 0 marks a child the storage owns; a link to an element elsewhere has 1.
  EXPECT_EQ(link, 0u);
}

TEST_F(HeapStgTest, StreamReadWriteSeekAndSizeAcrossHeapGrowth) {
  qx::ComPtr<IStorage> top;
  HEAPENTRY r = root(u"r", 0, top.put());
  qx::ComPtr<IStream> s, other;
  ASSERT_EQ(top->CreateStream(u"s", 0, 0, 0, s.put()), S_OK);
  ASSERT_EQ(top->CreateStream(u"o", 0, 0, 0, other.put()), S_OK);
  EXPECT_EQ(statSize(s.get()), 0u);

  // The size is the number of bytes written, not the data block's rounded size.
  write(s.get(), "0123456789");
  EXPECT_EQ(statSize(s.get()), 10u);
  EXPECT_EQ(readAll(s.get()), "0123456789");

  struct SeekCase {
    int64_t move;
    DWORD origin;
    HRESULT hr;
    uint64_t pos;
  };
  // The rows build on each other, starting at position 10, the end of the previous read. The moves
  // 4 and +2 lead to 6; -7 would reach -1, so it is refused and the position stays 6; 2 before the
  // end of 10 bytes is 8. The two failing rows at the end also leave 8.
  const SeekCase seeks[] = {{4, STREAM_SEEK_SET, S_OK, 4},       {2, STREAM_SEEK_CUR, S_OK, 6},
                            {-7, STREAM_SEEK_CUR, STG_E_ACCESSDENIED, 6}, {-2, STREAM_SEEK_END, S_OK, 8},
                            {0, 3, STG_E_INVALIDFUNCTION, 8},      {-1, STREAM_SEEK_SET, STG_E_ACCESSDENIED, 8}};
  for (const auto& c : seeks) {
    LARGE_INTEGER m;
    m.QuadPart = c.move;
    ULARGE_INTEGER np{};
    EXPECT_EQ(s->Seek(m, c.origin, &np), c.hr) << c.move << " " << c.origin;
    LARGE_INTEGER zero{};
    // A move by 0 from the current position reads the position back without changing it, so a
    // failed seek that moved it anyway would be caught.
    ASSERT_EQ(s->Seek(zero, STREAM_SEEK_CUR, &np), S_OK);
    EXPECT_EQ(np.QuadPart, c.pos);
  }

  // Seeking past the end grows a writable stream; the new bytes read as zeros.
  LARGE_INTEGER far;
  far.QuadPart = 100;
  ULARGE_INTEGER np{};
  // The new position is 10 + 100 = 110. The growth happens in the seek itself, before a write, as
  // the size on the line after next shows.
  ASSERT_EQ(s->Seek(far, STREAM_SEEK_END, &np), S_OK);
  EXPECT_EQ(np.QuadPart, 110u);
  EXPECT_EQ(statSize(s.get()), 110u);
  EXPECT_EQ(readAll(s.get()), "0123456789" + std::string(100, '\0'));

  // Writes that outgrow the heap, interleaved with another stream, keep every byte.
  LARGE_INTEGER pos;
  pos.QuadPart = 110;
  ASSERT_EQ(s->Seek(pos, STREAM_SEEK_SET, nullptr), S_OK);
  uint32_t heapBefore = db->engine().heapSize();
  std::string big, small;
  // The two streams grow by turns, so neither can count on free space right behind its data block.
  // The first gains 300 * 1000 = 300000 bytes, the other 300 * 37 = 11100.
  for (int i = 0; i < 300; ++i) {
    std::string chunk(1000, static_cast<char>('a' + i % 26));
    write(s.get(), chunk);
    big += chunk;
    std::string o(37, static_cast<char>('A' + i % 26));
    write(other.get(), o);
    small += o;
  }
  EXPECT_GT(db->engine().heapSize(), heapBefore + 300000);
  ASSERT_EQ(s->Seek(pos, STREAM_SEEK_SET, nullptr), S_OK);
  std::string back(big.size(), '\0');
  ULONG n = 0;
  ASSERT_EQ(s->Read(back.data(), static_cast<ULONG>(back.size()), &n), S_OK);
  EXPECT_EQ(n, big.size());
  EXPECT_EQ(back, big);
  // The 110 bytes from before the loop stay in front of the written data and count towards the
  // size.
  EXPECT_EQ(statSize(s.get()), 110u + big.size());
  EXPECT_EQ(readAll(other.get()), small);

  // A read at the end gives 0 bytes; a clone moves on its own.
  ASSERT_EQ(s->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &np), S_OK);
  char c;
  ASSERT_EQ(s->Read(&c, 1, &n), S_OK);
  EXPECT_EQ(n, 0u);
  qx::ComPtr<IStream> clone;
  pos.QuadPart = 3;
  ASSERT_EQ(s->Seek(pos, STREAM_SEEK_SET, nullptr), S_OK);
  // The clone starts at the source's position 3, so both read '3' first. That s still reads '3'
  // after the clone did shows that the positions are separate.
  ASSERT_EQ(s->Clone(clone.put()), S_OK);
  ASSERT_EQ(clone->Read(&c, 1, &n), S_OK);
  EXPECT_EQ(c, '3');
  ASSERT_EQ(s->Read(&c, 1, &n), S_OK);
  EXPECT_EQ(c, '3');
  ASSERT_EQ(clone->Read(&c, 1, &n), S_OK);
  EXPECT_EQ(c, '4');

  // CopyTo into a stream of the same heap, which grows while it takes the bytes.
  qx::ComPtr<IStream> target;
  ASSERT_EQ(top->CreateStream(u"t", 0, 0, 0, target.put()), S_OK);
  pos.QuadPart = 110;
  ASSERT_EQ(s->Seek(pos, STREAM_SEEK_SET, nullptr), S_OK);
  ULARGE_INTEGER want, rd{}, wr{};
  // Far more than the stream holds: CopyTo must stop at the end and report what it moved, here the
  // 300000 bytes from position 110 onwards, and succeed.
  want.QuadPart = 1ull << 40;
  ASSERT_EQ(s->CopyTo(target.get(), want, &rd, &wr), S_OK);
  EXPECT_EQ(rd.QuadPart, big.size());
  EXPECT_EQ(wr.QuadPart, rd.QuadPart);
  EXPECT_EQ(readAll(target.get()), big);
  EXPECT_EQ(s->CopyTo(nullptr, want, &rd, &wr), STG_E_INVALIDPOINTER);

  // SetSize shrinks keeping the front, and 0 releases the data block.
  ULARGE_INTEGER sz;
  sz.QuadPart = 5;
  ASSERT_EQ(s->SetSize(sz), S_OK);
  EXPECT_EQ(statSize(s.get()), 5u);
  EXPECT_EQ(readAll(s.get()), "01234");
  sz.QuadPart = 0;
  ASSERT_EQ(s->SetSize(sz), S_OK);
  EXPECT_EQ(statSize(s.get()), 0u);
  // OPEN_EXISTING with NO_OBJECT serves as a lookup by name that returns just the address. The
  // null result pointer is accepted.
  EXPECT_EQ(word64(stg->CreateStream(0, u"s", nullptr, &r, HEAPSTG_MODE_OPEN_EXISTING | HEAPSTG_MODE_NO_OBJECT,
                                     nullptr)),
            0xFFFFFFFFu);
  // The length is kept in a 32-bit word, so 2^33 bytes cannot be represented. The request must be
  // refused rather than cut down to its low 32 bits, which are 0.
  sz.QuadPart = 1ull << 33;
  EXPECT_EQ(s->SetSize(sz), STG_E_MEDIUMFULL);

  // A stream that grows into a block another stream gave up reads zeros, not the old bytes.
  qx::ComPtr<IStream> q, z;
  ASSERT_EQ(top->CreateStream(u"q", 0, 0, 0, q.put()), S_OK);
  ASSERT_EQ(top->CreateStream(u"z", 0, 0, 0, z.put()), S_OK);
  write(q.get(), std::string(64, 'Q'));
  sz.QuadPart = 0;
  ASSERT_EQ(q->SetSize(sz), S_OK);
  pos.QuadPart = 64;
  // The seek grows the empty stream to 64 bytes, the size the other stream has just released.
  // Whoever grows a stream has to clear the new bytes, since a reused block still holds its old
  // content.
  ASSERT_EQ(z->Seek(pos, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(readAll(z.get()), std::string(64, '\0'));
  EXPECT_EQ(s->Commit(0), E_NOTIMPL);
  EXPECT_EQ(s->LockRegion(ULARGE_INTEGER{}, ULARGE_INTEGER{}, 0), E_NOTIMPL);
  qx::ComPtr<ISequentialStream> seq;
  EXPECT_EQ(s->QueryInterface(IID_ISequentialStream, seq.put_void()), S_OK);
  EXPECT_EQ(init->CheckFreeQueue(), S_OK);
}

TEST_F(HeapStgTest, StreamLengthIsExactAcrossResizesSeeksCopiesAndReopening) {
  HEAPENTRY r = root(u"r");
  HEAPENTRY a = child(HEAPSTG_F_STREAM, r, u"a");
  qx::ComPtr<IStream> s, t;
  ASSERT_EQ(stg->OpenStream(a, 0, s.put()), S_OK);
  // Two objects on one stream: each has its own position, but length and data are shared through
  // the record in the heap.
  ASSERT_EQ(stg->OpenStream(a, 0, t.put()), S_OK);
  auto setSize = [](IStream* st, uint64_t n) {
    ULARGE_INTEGER v;
    v.QuadPart = n;
    return st->SetSize(v);
  };
  auto seek = [](IStream* st, int64_t n, DWORD origin) {
    LARGE_INTEGER v;
    v.QuadPart = n;
    ULARGE_INTEGER np{};
    EXPECT_EQ(st->Seek(v, origin, &np), S_OK);
    return np.QuadPart;
  };

  // Shrinking inside the block and growing again: the bytes past the shorter length are gone.
  write(s.get(), std::string(50, 'x'));
  // The block may keep its 50 old bytes after shrinking. Growing to 40 must then clear bytes 5 to
  // 39, or the old 'x' would show up again.
  ASSERT_EQ(setSize(s.get(), 5), S_OK);
  EXPECT_EQ(statSize(s.get()), 5u);
  ASSERT_EQ(setSize(s.get(), 40), S_OK);
  EXPECT_EQ(statSize(s.get()), 40u);
  EXPECT_EQ(readAll(s.get()), std::string(5, 'x') + std::string(35, '\0'));

  // Seeking past the end grows the stream to the position; a write there extends it further.
  ASSERT_EQ(setSize(s.get(), 10), S_OK);
  EXPECT_EQ(seek(s.get(), 20, STREAM_SEEK_SET), 20u);
  EXPECT_EQ(statSize(s.get()), 20u);
  write(s.get(), "ab");
  EXPECT_EQ(statSize(s.get()), 22u);
  // The length 22 is made of 5 old bytes, 15 zeros up to the seek position 20, and the 2 bytes
  // written there.
  EXPECT_EQ(readAll(s.get()), std::string(5, 'x') + std::string(15, '\0') + "ab");

  // Another object on the stream shrinks it below this one's position: a write there fills the
  // gap with zeros, and the end is where the write stopped.
  EXPECT_EQ(seek(t.get(), 0, STREAM_SEEK_END), 22u);
  ASSERT_EQ(setSize(s.get(), 4), S_OK);
  char c = 0;
  ULONG n = 9;
  // The position 22 now lies past the end at 4. Reading there is no error but a read of 0 bytes,
  // and n, preset to 9, must be overwritten.
  ASSERT_EQ(t->Read(&c, 1, &n), S_OK);
  EXPECT_EQ(n, 0u);
  write(t.get(), "Z");
  EXPECT_EQ(statSize(s.get()), 23u);
  // The write at position 22 makes the length 23. Bytes 4 to 21 are the gap of 18 zeros; the
  // earlier "ab" at 20 must not come back.
  EXPECT_EQ(readAll(s.get()), std::string(4, 'x') + std::string(18, '\0') + "Z");
  EXPECT_EQ(desc(a).children, 23u);

  // A copy keeps the exact length.
  HRESULT hr = E_FAIL;
  HEAPENTRY copy = stg->CopyElement(a, &r, u"copy", 0, HEAPSTG_LINK_NONE, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(desc(copy).children, 23u);

  // A stream stored before the length was kept (0xFFFFFFFF at offset 40) is as long as its
  // data block, keeps that through a reopening, and gets an exact length at its next resize.
  HEAPENTRY old = child(HEAPSTG_F_STREAM, r, u"old");
  {
    qx::ComPtr<IStream> w;
    ASSERT_EQ(stg->OpenStream(old, 0, w.put()), S_OK);
    write(w.get(), "0123456789");
  }
  // As that layout left it: the mark, and zeros up to the end of the block.
  poke(old, 40, 0xFFFFFFFF);
  const DWORD block = heap->HandleSize(word64(old));
  ASSERT_GT(block, 10u);
  // The bytes behind the stored length have no promised content. Clearing them gives the checks on
  // the longer length after reopening a known content to compare with.
  const std::vector<uint8_t> zeros(block - 10);
  ASSERT_EQ(heap->Write(word64(old), 10, block - 10, zeros.data()), S_OK);
  // Both stream objects have to go before closeAll; either of them would keep the heap object and
  // its file open.
  s.reset();
  t.reset();
  ASSERT_EQ(init->Flush(), S_OK);
  closeAll();
  open();
  EXPECT_EQ(desc(a).children, 23u);
  ASSERT_EQ(stg->OpenStream(a, 0, s.put()), S_OK);
  EXPECT_EQ(statSize(s.get()), 23u);
  ASSERT_EQ(stg->OpenStream(old, 0, t.put()), S_OK);
  EXPECT_EQ(statSize(t.get()), block);
  EXPECT_EQ(readAll(t.get()).substr(0, 10), "0123456789");
  HEAPENTRY oldCopy = stg->CopyElement(old, &r, u"old copy", 0, HEAPSTG_LINK_NONE, &hr);
  ASSERT_EQ(hr, S_OK);
  // The copy gets an exact length, the size of the block, and does not take over the mark.
  EXPECT_EQ(desc(oldCopy).children, block);
  ASSERT_EQ(setSize(t.get(), 12), S_OK);
  // The first resize replaces the mark with an exact length. Bytes 10 and 11 come from the cleared
  // tail of the block.
  EXPECT_EQ(desc(old).children, 12u);
  EXPECT_EQ(readAll(t.get()), std::string("0123456789") + std::string(2, '\0'));

  // A length beyond the data block is damage, not a licence to read past it.
  poke(a, 40, heap->HandleSize(word64(a)) + 1);
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), STG_E_DOCFILECORRUPT);
  EXPECT_EQ(s->Read(&c, 1, &n), STG_E_DOCFILECORRUPT);
  EXPECT_EQ(s->Write(&c, 1, &n), STG_E_DOCFILECORRUPT);
  EXPECT_EQ(init->CheckFreeQueue(), S_OK);
}

// A full disk (here a file size limit in a child process) fails the Write that needs the file
// to grow: it reports nothing written, the stream keeps its size and bytes, and the file, closed
// after the failure, opens with the stream as it was before the failing Write.
TEST_F(HeapStgTest, AWriteThatCannotGrowTheFileLeavesTheStreamAsItWas) {
  // Closed before the fork so that the child does not inherit the parent's open heap; parent and
  // child open the file one after the other.
  closeAll();
  // Shared by both processes: the child writes these chunks and the parent computes them again to
  // know what the file should hold.
  auto chunk = [](uint32_t i) { return std::string(3000, static_cast<char>('a' + i % 26)); };
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child runs the part under the size limit, since a limit in the test process would affect
  // everything after it. It leaves through _exit, which skips the test runner's own shutdown, and
  // the exit code names the step that failed.
  if (pid == 0) {
    close(report[0]);
    open();
    if (!stg) _exit(2);
    // 131072 bytes cannot take the 200 * 3000 = 600000 bytes offered below, so the loop is bound
    // to meet a failing Write.
    const qx::test::FileSizeLimit limit(128 * 1024);  // a full disk from here on
    qx::ComPtr<IStorage> top;
    HRESULT hr = E_FAIL;
    const HEAPENTRY r = stg->CreateStorage(0, u"top", top.put(), nullptr, nullptr, 0, &hr);
    qx::ComPtr<IStream> s;
    if (FAILED(hr) || top->CreateStream(u"data", 0, 0, 0, s.put()) != S_OK) _exit(4);
    uint32_t written = 0;
    for (uint32_t i = 0; i < 200; ++i) {
      const std::string c = chunk(i);
      // The preset 7 shows that a failing Write sets the count to 0 and does not leave it
      // untouched.
      ULONG n = 7;
      hr = s->Write(c.data(), static_cast<ULONG>(c.size()), &n);
      if (FAILED(hr)) {
        // After the failure the size must equal the sum of the successful writes, with no part of
        // the failed chunk added.
        if (n != 0 || statSize(s.get()) != written) _exit(5);
        break;
      }
      written += n;
    }
    // The order matters: the parent reads the byte count first and the address second.
    if (::write(report[1], &written, sizeof written) != sizeof written || ::write(report[1], &r, sizeof r) != sizeof r)
      _exit(6);
    s.reset();
    top.reset();
    // The heap is closed with the limit still in force, because _exit comes before the end of the
    // limit's scope. Closing must therefore manage without further space in the file.
    closeAll();
    _exit(0);
  }
  // The parent has to close its copy of the write end. With that open, a child that died early
  // would leave the read below waiting instead of returning end of file.
  close(report[1]);
  uint32_t written = 0;
  HEAPENTRY r{};
  ASSERT_EQ(read(report[0], &written, sizeof written), static_cast<ssize_t>(sizeof written));
  ASSERT_EQ(read(report[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // At least one chunk went in and at least one was refused; otherwise the test would not have
  // exercised the failure.
  ASSERT_GT(written, 0u);
  ASSERT_LT(written, 200u * 3000);

  open();
  qx::ComPtr<IStorage> top = openStorage(r);
  ASSERT_TRUE(top);
  qx::ComPtr<IStream> s;
  ASSERT_EQ(top->OpenStream(u"data", nullptr, 0, 0, s.put()), S_OK);
  std::string expected;
  // written grows by whole chunks of 3000, so adding whole chunks ends exactly at that length.
  for (uint32_t i = 0; expected.size() < written; ++i) expected += chunk(i);
  EXPECT_EQ(statSize(s.get()), written);
  EXPECT_EQ(readAll(s.get()), expected);
}

TEST_F(HeapStgTest, TreePersistsAcrossCloseAndReopen) {
  qx::ComPtr<IStorage> top;
  // The address r stays usable after reopening, since GUID and handle are both stored in the file.
  HEAPENTRY r = root(u"root", 0x8000, top.put());
  {
    qx::ComPtr<IStorage> sub;
    qx::ComPtr<IStream> s;
    ASSERT_EQ(top->CreateStorage(u"sub", 0, 0, 0, sub.put()), S_OK);
    ASSERT_EQ(sub->CreateStream(u"data", 0, 0, 0, s.put()), S_OK);
    write(s.get(), std::string(5000, 'z') + "end");
    ASSERT_EQ(sub->SetClass(kClass), S_OK);
  }
  ASSERT_EQ(stg->SetUserValue2(r, 42), S_OK);
  // The inner objects ended with their block; this releases the last object, so closeAll really
  // closes the file.
  top.reset();
  ASSERT_EQ(init->Flush(), S_OK);
  closeAll();
  open();

  EXPECT_EQ(nameOf(r), u"root");
  EXPECT_EQ(desc(r).flags, 0x8001u);
  EXPECT_EQ(desc(r).userValue2, 42u);
  qx::ComPtr<IStorage> again = openStorage(r);
  qx::ComPtr<IStorage> sub;
  ASSERT_EQ(again->OpenStorage(u"sub", nullptr, 0, nullptr, 0, sub.put()), S_OK);
  STATSTG st{};
  ASSERT_EQ(sub->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.clsid, kClass);
  qx::ComPtr<IStream> s;
  ASSERT_EQ(sub->OpenStream(u"data", nullptr, 0, 0, s.put()), S_OK);
  // 5000 bytes plus "end" make 5003: the exact length survives, not the size of the data block.
  EXPECT_EQ(statSize(s.get()), 5003u);
  EXPECT_EQ(readAll(s.get()), std::string(5000, 'z') + "end");
}

// Walks through creation, renaming, copying and deletion and compares the full list of event
// codes. Each operation has a code before it and one after: 64 and 128 for creation, 16 and 32 for
// renaming, 256 and 512 for copying, 4 and 8 for deletion.
TEST_F(HeapStgTest, NotificationsCarryTheirArgumentsInOrder) {
  Sink sink;
  ASSERT_EQ(stg->SetNotifySink(&sink), S_OK);
  // Flag bits and event codes share their values. Bit 0x020 is missing here, yet the rename below
  // is expected to report 32 after 16.
  const DWORD all = 0x004 | 0x008 | 0x010 | 0x040 | 0x080 | 0x100 | 0x200;
  HEAPENTRY r = root(u"r", all);
  ASSERT_EQ(sink.codes(), (std::vector<DWORD>{64, 128}));
  // Before the creation there is no element, and a root has no parent to describe, so the name is
  // all this event carries. The event after it has the address and the stored descriptor.
  EXPECT_FALSE(sink.events[0].hasElement);
  EXPECT_TRUE(same(sink.events[0].parent, kInvalid));
  EXPECT_FALSE(sink.events[0].hasDescriptor);
  EXPECT_EQ(sink.events[0].newName, u"r");
  EXPECT_TRUE(same(sink.events[1].element, r));
  EXPECT_EQ(sink.events[1].descriptor.flags, all | 1);

  sink.events.clear();
  HEAPENTRY c = child(HEAPSTG_F_STREAM, r, u"c", all);
  ASSERT_EQ(sink.codes(), (std::vector<DWORD>{64, 128}));
  EXPECT_TRUE(same(sink.events[0].parent, r));
  EXPECT_EQ(sink.events[0].descriptor.flags, all | 1);  // the parent's descriptor
  EXPECT_TRUE(same(sink.events[1].element, c));
  EXPECT_EQ(sink.events[1].descriptor.flags, all | 2);

  sink.events.clear();
  ASSERT_EQ(stg->RenameElement(c, u"d"), S_OK);
  ASSERT_EQ(sink.codes(), (std::vector<DWORD>{16, 32}));
  // Both rename events carry the old and the new name. They differ in the descriptor: the second
  // one already shows the checksum of the new name.
  for (auto& e : sink.events) {
    EXPECT_EQ(e.oldName, u"c");
    EXPECT_EQ(e.newName, u"d");
    EXPECT_TRUE(same(e.element, c));
  }
  EXPECT_EQ(sink.events[1].descriptor.nameCrc, qx::heapstg::nameCrc(u"d"));

  // Cleared before r2 is created, so the list expected below also shows that a storage without
  // flags announces nothing.
  sink.events.clear();
  HEAPENTRY r2 = root(u"r2");
  HRESULT hr = E_FAIL;
  HEAPENTRY copy = stg->CopyElement(c, &r2, u"e", 0, HEAPSTG_LINK_NONE, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(sink.codes(), (std::vector<DWORD>{256, 512}));
  EXPECT_TRUE(same(sink.events[0].element, c));
  EXPECT_TRUE(same(sink.events[0].parent, r));
  EXPECT_TRUE(same(sink.events[0].newParent, r2));
  EXPECT_EQ(sink.events[0].oldName, u"d");
  EXPECT_EQ(sink.events[0].newName, u"e");
  // The second copy event is about the new element, already placed under its new parent, whereas
  // the first one names the source.
  EXPECT_TRUE(same(sink.events[1].element, copy));
  EXPECT_TRUE(same(sink.events[1].descriptor.parent, r2));

  // Deleting: children flagged 0x004 go first, then the storage is announced, then the rest.
  HEAPENTRY plain = child(HEAPSTG_F_STREAM, r, u"plain", 0x008);
  sink.events.clear();
  ASSERT_EQ(stg->DeleteElement(r, TRUE), S_OK);
  // Read together with the addresses: c reports 4 and 8, r reports 4, plain reports its 8, and r
  // closes with 8. plain has flag 0x008 without 0x004, so it is not announced in advance and is
  // deleted after r's own 4.
  ASSERT_EQ(sink.codes(), (std::vector<DWORD>{4, 8, 4, 8, 8}));
  EXPECT_TRUE(same(sink.events[0].element, c));
  EXPECT_TRUE(sink.events[0].namesNull);
  EXPECT_TRUE(same(sink.events[2].element, r));
  EXPECT_TRUE(same(sink.events[3].element, plain));
  EXPECT_TRUE(same(sink.events[4].element, r));
  // The sink is a local variable and is gone before the fixture lets go of the heap, so it must be
  // detached here.
  EXPECT_EQ(stg->SetNotifySink(nullptr), S_OK);
  EXPECT_EQ(init->CheckFreeQueue(), S_OK);
}

struct CancelCase {
  const char* what;
  DWORD code;
};
class HeapStgCancelTest : public HeapStgTest, public ::testing::WithParamInterface<CancelCase> {};

// A sink that fails the event before an operation must stop it completely. The test passes if the
// sink's own error code comes back and names, children and entry count are as they were.
TEST_P(HeapStgCancelTest, AFailingBeforeEventCancelsTheOperation) {
  const DWORD all = 0x004 | 0x010 | 0x040 | 0x100;
  HEAPENTRY r = root(u"r");
  HEAPENTRY c = child(HEAPSTG_F_STORAGE, r, u"c", all);
  // Without the before-delete bit on this child, the first event 4 belongs to c itself, so the
  // refusal happens there.
  child(HEAPSTG_F_STREAM, c, u"inner", all & ~HEAPSTG_F_NOTIFY_BEFORE_DELETE);
  HEAPENTRY r2 = root(u"r2");
  Sink sink;
  sink.failOn = GetParam().code;
  // Attached after the tree is built; earlier, the sink that fails code 64 would have refused the
  // setup too.
  ASSERT_EQ(stg->SetNotifySink(&sink), S_OK);
  DWORD entries = db->engine().entryCount();
  HRESULT hr = S_OK;
  switch (GetParam().code) {
    case 64: {
      // The parent r has no flags. The event is asked for by the flags of the element that is
      // about to be created.
      HEAPENTRY a = stg->CreateStream(all, u"new", nullptr, &r, 0, &hr);
      EXPECT_TRUE(same(a, kInvalid));
      break;
    }
    case 4:
      hr = stg->DeleteElement(c, TRUE);
      break;
    case 16:
      hr = stg->RenameElement(c, u"renamed");
      break;
    case 256: {
      // A null name lets the copy keep the source's name.
      HEAPENTRY a = stg->CopyElement(c, &r2, nullptr, 0, HEAPSTG_LINK_NONE, &hr);
      EXPECT_TRUE(same(a, kInvalid));
      break;
    }
  }
  EXPECT_EQ(hr, E_ABORT);
  stg->SetNotifySink(nullptr);
  EXPECT_EQ(childNames(r), (std::vector<std::u16string>{u"c"}));
  EXPECT_TRUE(children(r2).empty());
  EXPECT_EQ(db->engine().entryCount(), entries);
  EXPECT_EQ(childNames(c), (std::vector<std::u16string>{u"inner"}));
}
INSTANTIATE_TEST_SUITE_P(Events, HeapStgCancelTest,
                         ::testing::Values(CancelCase{"create", 64}, CancelCase{"delete", 4},
                                           CancelCase{"rename", 16}, CancelCase{"copy", 256}),
                         [](const auto& i) { return std::string(i.param.what); });

TEST_F(HeapStgTest, CopiesExcludeLinkAndMaterialize) {
  // Two flag bits that serve here as masks for CopyElement: children with a bit of the exclude
  // mask are left out, and children with a bit of the link mask are entered as links to the
  // original.
  const DWORD kExcluded = 0x1000, kShared = 0x20000;
  HEAPENTRY src = root(u"src");
  qx::ComPtr<IStorage> s = openStorage(src);
  HEAPENTRY late = child(HEAPSTG_F_STREAM, src, u"late", 0x200);  // copied after its parent is reported
  HEAPENTRY data = child(HEAPSTG_F_STREAM, src, u"data");
  HEAPENTRY sub = child(HEAPSTG_F_STORAGE, src, u"sub");
  child(HEAPSTG_F_STREAM, sub, u"inner");
  child(HEAPSTG_F_STREAM, src, u"skip", kExcluded);
  HEAPENTRY shared = child(HEAPSTG_F_STORAGE, src, u"shared", kShared);
  {
    qx::ComPtr<IStream> d;
    ASSERT_EQ(stg->OpenStream(data, 0, d.put()), S_OK);
    write(d.get(), "payload");
  }
  (void)late;
  HEAPENTRY dst = root(u"dst");
  HRESULT hr = E_FAIL;
  HEAPENTRY copy = stg->CopyElement(src, &dst, u"copy", kExcluded, kShared, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_TRUE(same(desc(copy).parent, dst));
  EXPECT_EQ(childNames(dst), (std::vector<std::u16string>{u"copy"}));
  // "skip" is excluded. "late" was created first but comes last, because its flag 0x200 postpones
  // it until its parent has been reported.
  EXPECT_EQ(childNames(copy), (std::vector<std::u16string>{u"data", u"sub", u"shared", u"late"}));
  auto items = children(copy);
  EXPECT_EQ(items[0].link, 0u);
  EXPECT_FALSE(same(items[0].address, data));
  // The link item holds the original's own address with link word 1, so no second element exists
  // for "shared".
  EXPECT_TRUE(same(items[2].address, shared));
  EXPECT_EQ(items[2].link, 1u);
  EXPECT_EQ(childNames(items[1].address), (std::vector<std::u16string>{u"inner"}));
  // A name that is taken in the target is refused, and the returned address is the invalid one.
  EXPECT_EQ(stg->CopyElement(src, &dst, u"copy", 0, HEAPSTG_LINK_NONE, &hr).handle, 0xFFFFFFFFu);
  EXPECT_EQ(hr, STG_E_FILEALREADYEXISTS);

  // The copied stream has its own data; the link opens read-only and destroying it keeps the
  // linked storage.
  qx::ComPtr<IStorage> cs = openStorage(copy);
  qx::ComPtr<IStream> cd;
  ASSERT_EQ(cs->OpenStream(u"data", nullptr, 0, 0, cd.put()), S_OK);
  EXPECT_EQ(readAll(cd.get()).substr(0, 7), "payload");
  write(cd.get(), "changed");
  qx::ComPtr<IStream> orig;
  ASSERT_EQ(stg->OpenStream(data, 0, orig.put()), S_OK);
  EXPECT_EQ(readAll(orig.get()).substr(0, 7), "payload");
  qx::ComPtr<IStorage> linked;
  ASSERT_EQ(cs->OpenStorage(u"shared", nullptr, 0, nullptr, 0, linked.put()), S_OK);
  EXPECT_EQ(linked->SetClass(kClass), E_ACCESSDENIED);
  // There is no child "x", so the read-only state is checked before the name.
  EXPECT_EQ(linked->DestroyElement(u"x"), E_ACCESSDENIED);

  // MaterializeLinks puts an owned copy in the link's place.
  ASSERT_EQ(stg->MaterializeLinks(copy, kShared), S_OK);
  items = children(copy);
  // The link's position in the array is kept: item 2 now holds an owned element with the same name
  // and with copy as its parent.
  EXPECT_EQ(items[2].link, 0u);
  EXPECT_FALSE(same(items[2].address, shared));
  EXPECT_EQ(nameOf(items[2].address), u"shared");
  EXPECT_TRUE(same(desc(items[2].address).parent, copy));
  // Has to be opened again: the earlier object was opened through the link and is read-only, the
  // new one stands on the owned copy.
  ASSERT_EQ(cs->OpenStorage(u"shared", nullptr, 0, nullptr, 0, linked.put()), S_OK);
  EXPECT_EQ(linked->SetClass(kClass), S_OK);

  // A second copy as a link, then DestroyElement of the link: S_FALSE, the source stays.
  HEAPENTRY copy2 = stg->CopyElement(src, nullptr, nullptr, kExcluded, kShared, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_TRUE(same(desc(copy2).parent, kInvalid));
  EXPECT_EQ(nameOf(copy2), u"src");
  qx::ComPtr<IStorage> c2 = openStorage(copy2);
  // S_FALSE tells the caller that just a link was destroyed; the linked storage keeps its record
  // and its name.
  EXPECT_EQ(c2->DestroyElement(u"shared"), S_FALSE);
  EXPECT_EQ(desc(shared).flags, kShared | 1);
  ASSERT_EQ(stg->DeleteElement(copy2, TRUE), S_OK);
  EXPECT_EQ(nameOf(shared), u"shared");

  // Copying a storage into its own subtree ends.
  HEAPENTRY inside = stg->CopyElement(src, &sub, u"again", kExcluded, HEAPSTG_LINK_NONE, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(childNames(inside), (std::vector<std::u16string>{u"data", u"sub", u"shared", u"late"}));
  EXPECT_EQ(init->CheckFreeQueue(), S_OK);
}

// ---- damaged element records ----

struct StgDamage {
  const char* what;
  // Applies the damage to the fixture's tree: r (storage) holds the stream s and the storage t.
  void (*apply)(IHeapAccess*, const HEAPENTRY& r, const HEAPENTRY& s, const HEAPENTRY& t);
};

class HeapStgDamageTest : public HeapStgTest, public ::testing::WithParamInterface<StgDamage> {};

// The counterpart of the fixture's poke for the functions below, which have the heap interface but
// no fixture. A failed assertion returns from here alone.
void pokeWord(IHeapAccess* h, const HEAPENTRY& a, DWORD offset, DWORD v) {
  uint8_t raw[4];
  qx::putU32(raw, v);
  ASSERT_EQ(h->WriteEntry(&a, offset, 4, raw), S_OK);
}

const StgDamage kStgDamages[] = {
    {"children handle points nowhere",
     [](IHeapAccess* h, const HEAPENTRY& r, const HEAPENTRY&, const HEAPENTRY&) {
       pokeWord(h, r, 40, 12345);
     }},
    {"children array has the wrong item size",
     [](IHeapAccess* h, const HEAPENTRY& r, const HEAPENTRY&, const HEAPENTRY&) {
       // Three items of 20 bytes are 60 bytes, while a reader that assumes 24 would run to 72. The
       // item size has to be compared before the items are read.
       pokeWord(h, r, 40, h->NewArray(nullptr, 20, 3));
     }},
    {"children handle names the element itself",
     [](IHeapAccess* h, const HEAPENTRY& r, const HEAPENTRY&, const HEAPENTRY&) {
       // The handle belongs to a live block, so checking that the block exists is not enough; it
       // must also be recognised as not being an array of children.
       pokeWord(h, r, 40, r.handle);
     }},
    {"name handle points nowhere",
     [](IHeapAccess* h, const HEAPENTRY&, const HEAPENTRY& s, const HEAPENTRY& t) {
       // Two kinds of bad handle: adding 16 to 0xFFFFFFF0 already wraps to 0 in 32 bits, which
       // defeats a naive bounds check, while 77 is small enough to pass an upper bound and still
       // names no block.
       pokeWord(h, s, 44, 0xFFFFFFF0);
       pokeWord(h, t, 44, 77);
     }},
    {"name text of odd length",
     [](IHeapAccess* h, const HEAPENTRY&, const HEAPENTRY& s, const HEAPENTRY&) {
       uint8_t nd[8];
       DWORD name = 0;
       uint8_t raw[4];
       ASSERT_EQ(h->ReadEntry(&s, 44, 4, raw), S_OK);
       name = qx::getU32(raw);
       ASSERT_EQ(h->Read(name, 0, 8, nd), S_OK);
       // The text "s" with its terminator is 4 bytes long. Length 3 ends in the middle of a UTF-16
       // unit.
       qx::putU32(nd, 3);
       ASSERT_EQ(h->Write(name, 0, 8, nd), S_OK);
     }},
    {"kind bits cleared and doubled",
     [](IHeapAccess* h, const HEAPENTRY&, const HEAPENTRY& s, const HEAPENTRY& t) {
       // Flags 0 make s neither storage nor stream, and 3 makes t both at once. A test of just one
       // bit would accept t as either kind.
       pokeWord(h, s, 16, 0);
       pokeWord(h, t, 16, 3);
     }},
    {"stream data handle points nowhere",
     [](IHeapAccess* h, const HEAPENTRY&, const HEAPENTRY& s, const HEAPENTRY&) {
       pokeWord(h, s, 64, 0x7FFFFFF0);
     }},
    {"stream length beyond its data block",
     [](IHeapAccess* h, const HEAPENTRY&, const HEAPENTRY& s, const HEAPENTRY&) {
       // The data block itself is intact and holds 4 bytes, so only a comparison of the length
       // with the block size reveals this damage.
       pokeWord(h, s, 40, 0x7FFFFFF0);
     }},
    {"stream data handle names the element itself",
     [](IHeapAccess* h, const HEAPENTRY&, const HEAPENTRY& s, const HEAPENTRY&) {
       // The handle names a live block, the stream's own record. Taking it as data would let a
       // write overwrite the record it started from.
       pokeWord(h, s, 64, s.handle);
     }},
    {"child items name unknown and too small blocks",
     [](IHeapAccess* h, const HEAPENTRY& r, const HEAPENTRY&, const HEAPENTRY&) {
       uint8_t raw[4];
       ASSERT_EQ(h->ReadEntry(&r, 40, 4, raw), S_OK);
       DWORD arr = qx::getU32(raw);
       // An entry of 8 bytes cannot hold the 68-byte record, although its address is valid in the
       // directory.
       HEAPENTRY small = h->NewEntry(8);
       // Each item is inserted at the front, so the array ends up as the invalid address, the
       // unknown GUID, the small entry, then s and t. Lookups have to step over the first three to
       // reach the real children.
       for (HEAPENTRY a : {small, HEAPENTRY{GUID{1, 2, 3, {4}}, 16}, kInvalid}) {
         uint8_t item[24];
         qx::heapstg::encodeChildItem(ChildItem{a, 0}, item);
         ASSERT_EQ(h->InsertElement(arr, item, 0), S_OK);
       }
     }},
    {"a child owns its own ancestor",
     [](IHeapAccess* h, const HEAPENTRY& r, const HEAPENTRY&, const HEAPENTRY& t) {
       uint8_t raw[4];
       ASSERT_EQ(h->ReadEntry(&t, 40, 4, raw), S_OK);
       uint8_t item[24];
       // Closes a ring: t now lists r as a child, and r names t as its parent. Deleting or copying
       // must recognise that it has come back to where it started.
       qx::heapstg::encodeChildItem(ChildItem{r, 0}, item);
       ASSERT_EQ(h->InsertElement(qx::getU32(raw), item, 0), S_OK);
       // The parent address takes up 20 bytes of the record from offset 20: 16 for the GUID and 4
       // for the handle.
       uint8_t parent[20];
       qx::putGuid(parent, t.guid);
       qx::putU32(parent + 16, t.handle);
       ASSERT_EQ(h->WriteEntry(&r, 20, 20, parent), S_OK);
     }},
};

TEST_P(HeapStgDamageTest, DamagedRecordsGiveErrorsNotCrashes) {
  HEAPENTRY r = root(u"r");
  HEAPENTRY s = child(HEAPSTG_F_STREAM, r, u"s");
  HEAPENTRY t = child(HEAPSTG_F_STORAGE, r, u"t");
  child(HEAPSTG_F_STREAM, t, u"u");
  {
    qx::ComPtr<IStream> w;
    ASSERT_EQ(stg->OpenStream(s, 0, w.put()), S_OK);
    write(w.get(), "data");
  }
  GetParam().apply(heap.get(), r, s, t);
  // Created after the damage, so it is an intact target for the copies below.
  HEAPENTRY dst = root(u"dst");

  // Every operation answers; none may crash or read out of bounds (the sanitizers watch).
  std::vector<HRESULT> results;
  HEAPENTRY found;
  // Codes are collected rather than compared one by one, since the same operation answers
  // differently for different kinds of damage. The deletions come last because they take the tree
  // apart.
  results.push_back(stg->FindChild(r, u"s", &found, nullptr, nullptr));
  results.push_back(stg->FindChild(r, u"t", &found, nullptr, nullptr));
  qx::ComPtr<IStorage> rs, ts;
  qx::ComPtr<IStream> ss;
  if (SUCCEEDED(stg->OpenStorage(r, 0, rs.put()))) {
    results.push_back(rs->OpenStream(u"s", nullptr, 0, 0, ss.put()));
    results.push_back(rs->CreateStream(u"n", 0, 0, 0, ss.put()));
    results.push_back(rs->OpenStorage(u"t", nullptr, 0, nullptr, 0, ts.put()));
    STATSTG st{};
    // With STATFLAG_DEFAULT a successful Stat hands over a name that must be freed; the name is
    // used only after a success.
    if (SUCCEEDED(rs->Stat(&st, STATFLAG_DEFAULT))) CoTaskMemFree(st.pwcsName);
  }
  if (SUCCEEDED(stg->OpenStream(s, 0, ss.put()))) {
    char buf[64];
    ULONG n;
    results.push_back(ss->Read(buf, sizeof buf, &n));
    results.push_back(ss->Write("more data", 9, &n));
    STATSTG st{};
    if (SUCCEEDED(ss->Stat(&st, STATFLAG_DEFAULT))) CoTaskMemFree(st.pwcsName);
    qx::ComPtr<IStream> t2;
    // The copy goes to a stream in the intact storage, so an error from CopyTo comes from the
    // damaged source.
    ASSERT_EQ(stg->OpenStorage(dst, 0, ts.put()), S_OK);
    ASSERT_EQ(ts->CreateStream(u"copy", 0, 0, 0, t2.put()), S_OK);
    results.push_back(ss->CopyTo(t2.get(), ULARGE_INTEGER{{64, 0}}, nullptr, nullptr));
  }
  HRESULT hr;
  stg->CopyElement(r, &dst, u"c", 0, HEAPSTG_LINK_NONE, &hr);
  results.push_back(hr);
  results.push_back(stg->MaterializeLinks(r, 0xFFFFFFFF));
  results.push_back(stg->RenameElement(s, u"s2"));
  // t goes before its parent r. In the case with the ring this starts the deletion from inside the
  // ring, and the next line tries it from r.
  results.push_back(stg->DeleteElement(t, TRUE));
  results.push_back(stg->DeleteElement(r, TRUE));
  // Some damage is found by some operations: at least one reports it.
  bool reported = false;
  for (HRESULT x : results) reported |= x == STG_E_DOCFILECORRUPT || x == STG_E_ACCESSDENIED;
  // Compared with the text in the table: if that row is reworded, this string has to change with
  // it, or the case fails for lack of a reported error.
  bool harmless = std::string(GetParam().what) == "child items name unknown and too small blocks";
  EXPECT_TRUE(reported || harmless);
  EXPECT_EQ(init->CheckFreeQueue(), S_OK);
}
INSTANTIATE_TEST_SUITE_P(Records, HeapStgDamageTest, ::testing::ValuesIn(kStgDamages),
                         [](const auto& i) {
                           std::string n = i.param.what;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(HeapStgTest, SpecificDamageIsReportedWithItsCode) {
  HEAPENTRY r = root(u"r");
  HEAPENTRY s = child(HEAPSTG_F_STREAM, r, u"s");
  HEAPENTRY small = heap->NewEntry(8);
  HEAPSTG_DESCRIPTOR d;
  // An intact entry that is too small for a record. Reading or setting fields answers E_HANDLE,
  // while deleting, renaming and opening answer STG_E_ACCESSDENIED for an address that is no
  // element.
  EXPECT_EQ(stg->GetDescriptor(small, &d), E_HANDLE);
  EXPECT_EQ(stg->DescriptorPointer(small), nullptr);
  EXPECT_EQ(stg->SetFlags(kInvalid, 0), E_HANDLE);
  EXPECT_EQ(stg->DeleteElement(small, TRUE), STG_E_ACCESSDENIED);
  EXPECT_EQ(stg->RenameElement(kInvalid, u"x"), STG_E_ACCESSDENIED);

  // An address is an element only while the directory maps its GUID to its block: a deleted
  // element, and a live block under another GUID, are not elements.
  qx::ComPtr<IStream> st;
  qx::ComPtr<IStorage> sg;
  ASSERT_EQ(stg->DeleteElement(s, TRUE), S_OK);
  EXPECT_EQ(stg->OpenStream(s, 0, st.put()), STG_E_ACCESSDENIED);
  // The handle is r's and the block is alive, but the GUID does not belong to it. Trusting the
  // handle alone would open r here.
  const HEAPENTRY forged = {GUID{9, 9, 9, {9}}, r.handle};
  EXPECT_EQ(stg->OpenStorage(forged, 0, sg.put()), STG_E_ACCESSDENIED);

  // Damaged children array and stream data block.
  HEAPENTRY s2 = child(HEAPSTG_F_STREAM, r, u"s2");
  ASSERT_EQ(stg->OpenStream(s2, 0, st.put()), S_OK);
  write(st.get(), "x");
  // Poked while the stream object is open: the object may not rely on a data handle it saw
  // earlier.
  poke(s2, 64, 0x7FFFFFF0);
  char c;
  EXPECT_EQ(st->Read(&c, 1, nullptr), STG_E_DOCFILECORRUPT);
  EXPECT_EQ(st->Write(&c, 1, nullptr), STG_E_DOCFILECORRUPT);
  poke(r, 40, 12345);
  HEAPENTRY f;
  EXPECT_EQ(stg->FindChild(r, u"s2", &f, nullptr, nullptr), STG_E_DOCFILECORRUPT);
  // A children array that cannot be read stops the deletion with an error instead of being treated
  // as empty.
  EXPECT_EQ(stg->DeleteElement(r, TRUE), STG_E_DOCFILECORRUPT);
}

// ---- the child index ----
// A storage with more children than qx::heapstg::kChildIndexMin is searched through an in-memory
// index. Each case warms the index, changes the tree one way, and compares every lookup with a
// scan of the stored children array (first visible item whose element has the name).

class HeapStgIndexTest : public HeapStgTest {
 public:
  // The change cases below work on the fixture from outside.
  using HeapStgTest::child;
  using HeapStgTest::children;
  using HeapStgTest::desc;
  using HeapStgTest::heap;
  using HeapStgTest::init;
  using HeapStgTest::path;
  using HeapStgTest::root;
  using HeapStgTest::stg;
  // With the two twins r has 14 children, which must exceed kChildIndexMin; build asserts it. If
  // that limit is raised, this number has to follow, or the index would not be used at all.
  static constexpr int kChildren = 12;

  // Builds the tree the change cases rely on: c0 to c11 at positions 0 to 11, then the twins at 12
  // and 13. Numbers divisible by 3 are storages, the others streams, so kids[6] is a storage and
  // kids[5] a stream.
  void build() {
    r = root(u"r", 0, top.put());
    for (int i = 0; i < kChildren; ++i) {
      std::u16string n = u"c" + qx::toUtf16(std::to_string(i));
      kids.push_back(child(i % 3 ? HEAPSTG_F_STREAM : HEAPSTG_F_STORAGE, r, n.c_str()));
    }
    // Twins: two names with one checksum, both in the index's bucket.
    alpha = child(HEAPSTG_F_STREAM, r, kAlpha.c_str());
    twin = child(HEAPSTG_F_STREAM, r, kAlphaTwin.c_str());
    other = root(u"other");
    // Has the same name as kids[5] but another parent, so inserting its address into r produces
    // two children called "c5".
    elsewhere = child(HEAPSTG_F_STREAM, other, u"c5");
    ASSERT_GT(children(r).size(), qx::heapstg::kChildIndexMin);
  }
  // Read anew at each call, since one of the changes puts another array in the record.
  DWORD childrenArray() { return desc(r).children; }
  // New names at one end, old ones at the other. A lookup that meets a stale entry drops the
  // index and scans, so the order decides what the first lookups after a change exercise; the
  // cases run in both orders.
  std::vector<std::u16string> probes() {
    std::vector<std::u16string> p = {u"x", u"new", u"c5copy", u"missing"};
    for (int i = 0; i < kChildren; ++i) p.push_back(u"c" + qx::toUtf16(std::to_string(i)));
    p.push_back(kAlpha);
    p.push_back(kAlphaTwin);
    if (reverseProbes) std::reverse(p.begin(), p.end());
    return p;
  }
  bool reverseProbes = false;
  struct Found {
    HRESULT hr;
    HEAPENTRY child;
    DWORD index, link;
  };
  // What a scan of the stored array finds.
  Found scan(const std::u16string& name) {
    auto items = children(r);
    for (DWORD i = 0; i < items.size(); ++i) {
      HEAPSTG_DESCRIPTOR d{};
      if (stg->GetDescriptor(items[i].address, &d) != S_OK) continue;
      if ((d.flags & HEAPSTG_F_HIDDEN) || d.nameCrc != qx::heapstg::nameCrc(name)) continue;
      if (heap->StringCopy(d.name) != name) continue;
      return {S_OK, items[i].address, i, items[i].link};
    }
    return {STG_E_FILENOTFOUND, kInvalid, 0xFFFFFFFFu, 0};
  }
  // Compares code, address and position for each probe name, and the link word where the name is
  // found. It also has a side effect the cases need: the lookups leave the index warm for the next
  // change.
  void expectLookupsMatchScan(const char* when) {
    SCOPED_TRACE(when);
    for (const auto& name : probes()) {
      SCOPED_TRACE(qx::toUtf8(name));
      Found want = scan(name);
      HEAPENTRY got = kInvalid;
      // Preset to a value that differs from the expected 0xFFFFFFFF, so a failed lookup that
      // leaves the index unwritten is noticed.
      DWORD index = 7, link = 7;
      ASSERT_EQ(stg->FindChild(r, name.c_str(), &got, &link, &index), want.hr);
      EXPECT_TRUE(same(got, want.child));
      EXPECT_EQ(index, want.index);
      if (want.hr == S_OK) {
        EXPECT_EQ(link, want.link);
      }
    }
  }
  // Public access to poke, which remains protected and cannot be reached from the free functions
  // in the table.
  void pokeWord(const HEAPENTRY& a, DWORD offset, DWORD v) { poke(a, offset, v); }

  qx::ComPtr<IStorage> top;
  HEAPENTRY r{}, alpha{}, twin{}, other{}, elsewhere{};
  std::vector<HEAPENTRY> kids;
};

// A change applied between two rounds of comparison. A function may call expectLookupsMatchScan
// itself, to warm the index again in a state halfway through.
struct IndexChange {
  const char* what;
  void (*apply)(HeapStgIndexTest& t);
};

const IndexChange kIndexChanges[] = {
    {"create through IStorage", [](HeapStgIndexTest& t) {
       qx::ComPtr<IStream> s;
       ASSERT_EQ(t.top->CreateStream(u"new", 0, 0, 0, s.put()), S_OK);
     }},
    {"create through IHeapStorage", [](HeapStgIndexTest& t) { t.child(HEAPSTG_F_STORAGE, t.r, u"x"); }},
    {"replace with STGM_CREATE", [](HeapStgIndexTest& t) {
       qx::ComPtr<IStorage> s;
       // kids[4] is a stream and is replaced by a storage of the same name. The new element goes
       // to the end, so "c4" moves from position 4 to 13 and the children behind the old place
       // move up by one.
       ASSERT_EQ(t.top->CreateStorage(u"c4", STGM_CREATE, 0, 0, s.put()), S_OK);
     }},
    {"destroy through IStorage", [](HeapStgIndexTest& t) {
       ASSERT_EQ(t.top->DestroyElement(u"c3"), S_OK);
       // The twin shares this name's checksum, so the index has to drop the right one of two
       // entries. After both removals the twin has moved from position 13 to 11.
       ASSERT_EQ(t.top->DestroyElement(kAlpha.c_str()), S_OK);
     }},
    {"delete keeping the item (the element is gone, the item stays)", [](HeapStgIndexTest& t) {
       // The items stay, so the positions of the other children do not change, in contrast to the
       // case before.
       ASSERT_EQ(t.stg->DeleteElement(t.alpha, FALSE), S_OK);
       ASSERT_EQ(t.stg->DeleteElement(t.kids[2], FALSE), S_OK);
     }},
    {"rename through IStorage and IHeapStorage", [](HeapStgIndexTest& t) {
       ASSERT_EQ(t.top->RenameElement(u"c1", u"x"), S_OK);
       // The name freed by the line above is given to another child: "c1" must now lead to
       // position 7 and no longer to 1, while "c7" is gone.
       ASSERT_EQ(t.stg->RenameElement(t.kids[7], u"c1"), S_OK);
       ASSERT_EQ(t.stg->RenameElement(t.alpha, u"new"), S_OK);
     }},
    {"hidden flag set and cleared", [](HeapStgIndexTest& t) {
       ASSERT_EQ(t.stg->SetFlags(t.alpha, HEAPSTG_F_HIDDEN), S_OK);
       ASSERT_EQ(t.stg->SetFlags(t.kids[5], HEAPSTG_F_HIDDEN), S_OK);
       t.expectLookupsMatchScan("hidden");
       // Clearing the flag must bring "c5" back at its old position 5. The stream bit is kept
       // although 0 is passed.
       ASSERT_EQ(t.stg->SetFlags(t.kids[5], 0), S_OK);
     }},
    {"name and checksum written through the heap", [](HeapStgIndexTest& t) {
       // c6 takes c8's name (the same string block) and its checksum: now c6 is found first.
       t.pokeWord(t.kids[6], 44, t.desc(t.kids[8]).name);
       // A name at offset 44 and its checksum at 60 must agree for a child to be found. These
       // writes pass the storage code by, so the index has to notice the change from the records.
       t.pokeWord(t.kids[6], 60, qx::heapstg::nameCrc(u"c8"));
       // c9 keeps its name under a wrong checksum: no longer found.
       t.pokeWord(t.kids[9], 60, 12345);
       // The name text itself changed in place, checksum left as it was.
       ASSERT_EQ(t.heap->SetString(t.desc(t.kids[10]).name, u"x"), S_OK);
     }},
    {"copy into the storage, and a copy of a storage with links", [](HeapStgIndexTest& t) {
       HRESULT hr;
       t.stg->CopyElement(t.elsewhere, &t.r, u"c5copy", 0, HEAPSTG_LINK_NONE, &hr);
       ASSERT_EQ(hr, S_OK);
       // The link mask is matched against the flags, kind bits included. With the stream bit as
       // mask, the stream inside other is entered as a link in the copy.
       t.stg->CopyElement(t.other, &t.r, u"x", 0, HEAPSTG_F_STREAM, &hr);
       ASSERT_EQ(hr, S_OK);
     }},
    {"link items inserted through the heap, then materialized", [](HeapStgIndexTest& t) {
       uint8_t raw[24];
       qx::heapstg::encodeChildItem(ChildItem{t.elsewhere, 1}, raw);
       // Position 0 puts the linked "c5" in front of the child of that name, which moves from 5 to
       // 6. The lookup must now return the link, with link word 1.
       ASSERT_EQ(t.heap->InsertElement(t.childrenArray(), raw, 0), S_OK);
       qx::heapstg::encodeChildItem(ChildItem{t.root(u"new"), 1}, raw);
       // 0xFFFFFFFF as the position appends the item at the end.
       ASSERT_EQ(t.heap->InsertElement(t.childrenArray(), raw, 0xFFFFFFFF), S_OK);
       t.expectLookupsMatchScan("link at the front");
       // The mask takes in both links whatever their flags. The items keep their places but
       // receive new addresses, so the addresses held by the index are out of date.
       ASSERT_EQ(t.stg->MaterializeLinks(t.r, 0xFFFFFFFF), S_OK);
     }},
    {"items overwritten, removed and inserted through the heap", [](HeapStgIndexTest& t) {
       DWORD arr = t.childrenArray();
       uint8_t a[24], b[24];
       ASSERT_EQ(t.heap->ReadElement(arr, 1, a), S_OK);
       ASSERT_EQ(t.heap->ReadElement(arr, 9, b), S_OK);
       // The items of c1 and c9 trade places, each write going through the heap alone.
       ASSERT_EQ(t.heap->WriteElement(arr, 1, b), S_OK);
       ASSERT_EQ(t.heap->WriteElement(arr, 9, a), S_OK);
       t.expectLookupsMatchScan("swapped");
       ASSERT_EQ(t.heap->RemoveElement(arr, 0), S_OK);
       t.expectLookupsMatchScan("removed");
       // b is the item of c9, which is at position 0 after the swap and the removal. It is now
       // stored twice, at 0 and 1, and the lookup has to report the first.
       ASSERT_EQ(t.heap->InsertElement(arr, b, 0), S_OK);
     }},
    {"items swapped through a raw pointer", [](HeapStgIndexTest& t) {
       DWORD arr = t.childrenArray();
       auto* p1 = static_cast<uint8_t*>(t.heap->ElementData(arr, 2));
       auto* p2 = static_cast<uint8_t*>(t.heap->ElementData(arr, 11));
       ASSERT_TRUE(p1 && p2);
       uint8_t tmp[24];
       // No heap call accompanies these copies, so nothing can announce the change. The index must
       // compare an entry with the stored item before it trusts the position.
       std::memcpy(tmp, p1, 24);
       std::memcpy(p1, p2, 24);
       std::memcpy(p2, tmp, 24);
     }},
    {"children array replaced in the descriptor", [](HeapStgIndexTest& t) {
       auto items = t.children(t.r);
       std::vector<uint8_t> raw(items.size() * 24);
       for (size_t i = 0; i < items.size(); ++i)
         qx::heapstg::encodeChildItem(items[items.size() - 1 - i], raw.data() + 24 * i);
       // The new array holds the same items in reverse, so c0 moves from position 0 to 13. The old
       // array is unchanged, and an index tied to it would still look consistent.
       t.pokeWord(t.r, 40, t.heap->NewArray(raw.data(), 24, static_cast<DWORD>(items.size())));
     }},
    {"whole image written back", [](HeapStgIndexTest& t) {
       HEAPIMAGE_tag before{};
       qx::ComPtr<IFileAccess> file;
       ASSERT_EQ(t.init->QueryInterface(IID_IFileAccess, file.put_void()), S_OK);
       // Taken before the two changes, so writing it back undoes them: "c3" and "c4" must be found
       // again and "x" must not.
       ASSERT_EQ(file->ReadImage(&before), S_OK);
       ASSERT_EQ(t.stg->RenameElement(t.kids[3], u"x"), S_OK);
       ASSERT_EQ(t.stg->SetFlags(t.kids[4], HEAPSTG_F_HIDDEN), S_OK);
       t.expectLookupsMatchScan("before the image is written");
       ASSERT_EQ(file->WriteImage(&before), S_OK);
       // ReadImage hands the buffer over to the caller, who frees it after its last use.
       CoTaskMemFree(before.data);
     }},
    {"reopened, and another file opened in its place", [](HeapStgIndexTest& t) {
       qx::ComPtr<IFileAccess> file;
       ASSERT_EQ(t.init->QueryInterface(IID_IFileAccess, file.put_void()), S_OK);
       // The interface pointers and the storage object stay in use across the reopening; just the
       // file underneath is opened anew.
       ASSERT_EQ(file->Reopen(FALSE), S_OK);
       t.expectLookupsMatchScan("reopened");
       // The same tree under other names in another file, at the same addresses.
       ASSERT_EQ(file->Close(), S_OK);
       fs::path copy = t.path.parent_path() / "copy.cfg";
       fs::copy_file(t.path, copy);
       ASSERT_EQ(t.init->Open(qx::toUtf16(copy.string()).c_str(), OPEN_EXISTING, nullptr), S_OK);
       // GUIDs and handles are the same in both files, so addresses cannot tell them apart. After
       // this rename "c3" exists in one file and "x" in the other, and an index carried over would
       // answer for the wrong file.
       ASSERT_EQ(t.stg->RenameElement(t.kids[3], u"x"), S_OK);
       t.expectLookupsMatchScan("copy renamed");
       ASSERT_EQ(t.init->Open(qx::toUtf16(t.path.string()).c_str(), OPEN_EXISTING, nullptr), S_OK);
     }},
};

class HeapStgIndexChangeTest : public HeapStgIndexTest,
                               public ::testing::WithParamInterface<std::tuple<IndexChange, bool>> {};

TEST_P(HeapStgIndexChangeTest, LookupsMatchAScanOfTheArrayAfterTheChange) {
  reverseProbes = std::get<1>(GetParam());
  build();
  // Builds the index before the change; without this round the change would meet no index and the
  // comparison afterwards would prove little.
  expectLookupsMatchScan("before");
  std::get<0>(GetParam()).apply(*this);
  expectLookupsMatchScan("after");
  // The index built or updated since serves the next changes as well.
  child(HEAPSTG_F_STREAM, r, u"missing");
  expectLookupsMatchScan("after one more creation");
  ASSERT_EQ(top->DestroyElement(u"missing"), S_OK);
  expectLookupsMatchScan("after one more destruction");
}
INSTANTIATE_TEST_SUITE_P(Changes, HeapStgIndexChangeTest,
                         ::testing::Combine(::testing::ValuesIn(kIndexChanges), ::testing::Bool()),
                         [](const auto& i) {
                           std::string n = std::get<0>(i.param).what;
                           // Each change runs twice, once per probe order, and the suffix keeps
                           // the two test names distinct.
                           n += std::get<1>(i.param) ? "_old_names_first" : "_new_names_first";
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// An element deleted with its item left behind comes back when a new element takes its GUID and
// its block: the lookup finds it again, as a scan does.
TEST_F(HeapStgIndexTest, AnItemWhoseElementComesBackIsFoundAgain) {
  reverseProbes = true;  // the name that comes back is looked up before the one that went
  build();
  // kids[6] is the storage "c6"; its item at position 6 stays behind when the element is deleted.
  const HEAPENTRY gone = kids[6];
  ASSERT_EQ(stg->DeleteElement(gone, FALSE), S_OK);
  expectLookupsMatchScan("gone");
  HRESULT hr;
  // The new element has no parent and is not entered in r. The item left at position 6
  // nevertheless leads to it, because GUID and block match again, now under the name "x".
  HEAPENTRY back = stg->CreateStorageWithId(0, u"x", nullptr, nullptr, nullptr, HEAPSTG_MODE_NO_OBJECT, &hr, gone.guid);
  ASSERT_EQ(hr, S_OK);
  // A condition of the test rather than a promise of the storage code: with another handle the old
  // item would stay dead and the next check would prove nothing.
  ASSERT_EQ(back.handle, gone.handle) << "the freed block is expected to be reused";
  expectLookupsMatchScan("back");
  EXPECT_EQ(scan(u"x").index, 6u);

  // The same through the heap alone: a copied block that lands on the freed block and takes
  // the GUID (no write through the heap's Write on the way).
  HEAPENTRY solo = root(u"new");
  ASSERT_EQ(stg->DeleteElement(back, FALSE), S_OK);
  expectLookupsMatchScan("gone again");
  // Copies the whole entry, name handle and checksum included, so the item at position 6 will lead
  // to an element called "new" once the copy has the GUID.
  HEAPENTRY copy = heap->CopyEntry(solo);
  ASSERT_EQ(copy.handle, gone.handle) << "the freed block is expected to be reused";
  ASSERT_EQ(heap->RenameEntry(&copy, &gone.guid), S_OK);
  expectLookupsMatchScan("copied in");
  EXPECT_EQ(scan(u"new").index, 6u);
}

// Filling and emptying a storage one child at a time keeps the index in step (it is updated, not
// rebuilt) and every child stays reachable by name.
TEST_F(HeapStgIndexTest, FillingAndEmptyingKeepsEveryChildReachable) {
  qx::ComPtr<IStorage> s;
  HEAPENTRY a = root(u"a", 0, s.put());
  constexpr int kMany = 300;
  for (int i = 0; i < kMany; ++i) {
    qx::ComPtr<IStream> c;
    ASSERT_EQ(s->CreateStream(qx::toUtf16("n" + std::to_string(i)).c_str(), 0, 0, 0, c.put()), S_OK);
  }
  for (int i = 0; i < kMany; i += 7) {
    HEAPENTRY f;
    DWORD index;
    ASSERT_EQ(stg->FindChild(a, qx::toUtf16("n" + std::to_string(i)).c_str(), &f, nullptr, &index), S_OK);
    // Nothing has been removed yet, so the position equals the order of creation. Every seventh
    // child is sampled.
    EXPECT_EQ(index, static_cast<DWORD>(i));
  }
  for (int i = 0; i < kMany; i += 2) ASSERT_EQ(s->DestroyElement(qx::toUtf16("n" + std::to_string(i)).c_str()), S_OK);
  for (int i = 0; i < kMany; ++i) {
    HEAPENTRY f;
    DWORD index;
    HRESULT want = i % 2 ? S_OK : STG_E_FILENOTFOUND;
    ASSERT_EQ(stg->FindChild(a, qx::toUtf16("n" + std::to_string(i)).c_str(), &f, nullptr, &index), want) << i;
    if (want == S_OK) {
      // The children with even numbers are gone, so those left have moved up: n7 had 0, 2, 4 and 6
      // in front of it and is now at 7 / 2 = 3.
      EXPECT_EQ(index, static_cast<DWORD>(i / 2));
    }
  }
}

// Removals, appends and renames mixed at random, long enough for the removed items to outnumber
// the children more than once: every lookup gives the child's position in the stored array.
TEST_F(HeapStgIndexTest, MixedChangesKeepPositionsInStep) {
  qx::ComPtr<IStorage> s;
  HEAPENTRY a = root(u"a", 0, s.put());
  // The model the index is checked against. It must be changed in the same way as the stored
  // array: appended on creation, erased on removal, replaced in place on a rename.
  std::vector<std::u16string> order;  // the children as the array holds them
  int made = 0;
  auto create = [&] {
    // The counter only goes up, so a name is not used twice and a lookup of an old one cannot
    // succeed by accident.
    std::u16string n = qx::toUtf16("n" + std::to_string(made++));
    qx::ComPtr<IStream> c;
    ASSERT_EQ(s->CreateStream(n.c_str(), 0, 0, 0, c.put()), S_OK);
    order.push_back(n);
  };
  for (int i = 0; i < 200; ++i) create();
  // A fixed seed and a simple generator make the sequence the same in each run, so a failure can
  // be repeated. The low bits of such a generator have short cycles, which is why the lowest eight
  // are shifted out.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int step = 0; step < 1200; ++step) {
    const uint32_t op = next(10);
    // Half of the steps try to remove, three in ten create and two in ten rename, so the storage
    // shrinks over time. The size condition turns a removal into a creation near the limit, which
    // keeps the child count above kChildIndexMin and the index in use.
    if (op < 5 && order.size() > qx::heapstg::kChildIndexMin + 2) {
      const uint32_t k = next(static_cast<uint32_t>(order.size()));
      ASSERT_EQ(s->DestroyElement(order[k].c_str()), S_OK);
      order.erase(order.begin() + k);
    } else if (op < 8) {
      create();
    } else {
      const uint32_t k = next(static_cast<uint32_t>(order.size()));
      std::u16string n = qx::toUtf16("n" + std::to_string(made++));
      ASSERT_EQ(s->RenameElement(order[k].c_str(), n.c_str()), S_OK);
      order[k] = n;
    }
    // Comparing all children after each step would be slow; 30 of the 1200 steps are checked in
    // full. Between the checks the changes pile up.
    if (step % 40) continue;
    SCOPED_TRACE(step);
    for (DWORD k = 0; k < order.size(); ++k) {
      HEAPENTRY f;
      DWORD index = 7;
      ASSERT_EQ(stg->FindChild(a, order[k].c_str(), &f, nullptr, &index), S_OK) << qx::toUtf8(order[k]);
      ASSERT_EQ(index, k) << qx::toUtf8(order[k]);
    }
    HEAPENTRY f;
    // "n0x" is not a name the counter can produce, so this is a miss in a storage with a busy
    // index.
    EXPECT_EQ(stg->FindChild(a, u"n0x", &f, nullptr, nullptr), STG_E_FILENOTFOUND);
  }
  // Lookups by name would not notice surplus items in the stored array, so the count is compared
  // at the end.
  ASSERT_EQ(children(a).size(), order.size());
}
