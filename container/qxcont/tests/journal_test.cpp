// The rollback journal as stored: 64-byte entries in the list behind "\aRQ" and the data records
// of the container's six kinds, byte for byte.
#include <cstring>

#include "fixture.h"
#include "qx/com.h"
#include "qx/fileapi.h"
#include "qxutilcls/heapfile.h"
#include "qxutilcls/heapstorage.h"

using qx::ComPtr;

namespace qxtest {
namespace {

const GUID kJournalGroup{0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};

// Builds expected records by chaining: each call appends to b and returns the same object.
struct Bytes {
  std::vector<BYTE> b;
  Bytes& id(const OBJID& o) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&o);
    b.insert(b.end(), p, p + 20);
    return *this;
  }
  Bytes& u32(DWORD v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
    return *this;
  }
  Bytes& text(const std::u16string& s) {
    // The count includes the terminating zero: "X" gives 02 00 00 00, then 58 00 00 00.
    u32(static_cast<DWORD>(s.size() + 1));
    for (char16_t c : s) {
      b.push_back(static_cast<BYTE>(c));
      b.push_back(static_cast<BYTE>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return *this;
  }
};

TEST_F(ContainerTest, JournalEntriesAndDataRecordsByteForByte) {
  ASSERT_EQ(open(qx::kContainerCreate), S_OK);
  // B is created outside kJournalGroup and must leave no entry; the six calls on X and its copy
  // below make exactly six.
  const OBJID b = add(root(), u"B");
  const OBJID x = add(root(), u"X", CLSID_ContTestPlain, kJournalGroup);
  ASSERT_EQ(c_->RenameObject(&x, u"Y", kJournalGroup), S_OK);
  ASSERT_EQ(c_->MoveObjectPosition(&x, -1, kJournalGroup), S_OK);
  OBJID copy, moved;
  ASSERT_EQ(c_->CopyObject(&x, nullptr, &b, 2, kJournalGroup, &copy), S_OK);
  ASSERT_EQ(c_->MoveObject(&copy, u"Z", &x, 2, kJournalGroup, &moved), S_OK);
  ASSERT_EQ(c_->DeleteTree(&moved, kJournalGroup), S_OK);
  // The object file is opened directly below, so the container has to let go of it first.
  closeAll();

  const std::vector<std::vector<BYTE>> expected = {
      Bytes{}.id(x).b,
      Bytes{}.id(x).text(u"X").b,
      Bytes{}.id(x).u32(1).b,
      Bytes{}.id(moved).b,  // the copy's entry follows it to the identity its move gave it
      Bytes{}.id(moved).id(b).text(u"Z").u32(2).id(copy).b,
      Bytes{}.id(moved).b,
  };
  // In the order of the calls: create, rename, reposition, copy, move, delete.
  const DWORD kinds[] = {1, 3, 4, 6, 5, 2};

  ComPtr<IHeapInit> init;
  ASSERT_EQ(CoCreateInstance(CLSID_HeapDbOnFile, nullptr, CLSCTX_ALL, IID_IHeapInit, init.put_void()), S_OK);
  BOOL created = FALSE;
  ASSERT_EQ(init->Open(cfg().u16string().c_str(), OPEN_EXISTING, &created), S_OK);
  ComPtr<IHeapAccess> access;
  ComPtr<IHeapStorage> st;
  init->QueryInterface(IID_IHeapAccess, access.put_void());
  init->QueryInterface(IID_IHeapStorage, st.put_void());
  BYTE rootBlock[68];
  ASSERT_EQ(access->Read(access->GetRoot(), 0, 68, rootBlock), S_OK);
  HEAPENTRY_tag sysRoot, rb, rq;
  // The system root's entry takes bytes 20 to 39 of the root block; the journal is reached from it
  // by name.
  std::memcpy(&sysRoot, rootBlock + 20, 20);
  ASSERT_EQ(st->FindChild(sysRoot, u"ROOT_ROLLBACK", &rb, nullptr, nullptr), S_OK);
  ASSERT_EQ(st->FindChild(rb, u"\aRQ", &rq, nullptr, nullptr), S_OK);
  ComPtr<IStream> s;
  ASSERT_EQ(st->OpenStream(rq, HEAPSTG_MODE_READONLY, s.put()), S_OK);
  // The stream supplies a heap handle; the entries themselves are elements of the array behind
  // that handle.
  DWORD list = 0;
  ULONG got = 0;
  ASSERT_EQ(s->Read(&list, 4, &got), S_OK);
  ASSERT_EQ(access->ArrayElementSize(list), 64u);
  ASSERT_EQ(access->ArrayCount(list), 6u);
  for (DWORD i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    BYTE e[64];
    ASSERT_EQ(access->ReadElement(list, i, e), S_OK);
    Bytes head;
    // The head is 4 + 4 + 20 + 16 = 44 bytes, ending with the group; the remaining 20 locate the
    // data record's stream.
    head.u32(kinds[i]).u32(0).id(INVALID_OBJID);
    const BYTE* g = reinterpret_cast<const BYTE*>(&kJournalGroup);
    head.b.insert(head.b.end(), g, g + 16);
    EXPECT_EQ(std::vector<BYTE>(e, e + 44), head.b);
    HEAPENTRY_tag record;
    std::memcpy(&record, e + 44, 20);
    ComPtr<IStream> data;
    ASSERT_EQ(st->OpenStream(record, HEAPSTG_MODE_READONLY, data.put()), S_OK);
    // Larger than the longest expected record, so surplus bytes at its end would show up in the
    // comparison.
    std::vector<BYTE> content(256);
    ULONG n = 0;
    data->Read(content.data(), 256, &n);
    content.resize(n);
    EXPECT_EQ(content, expected[i]);
  }
  // This heap was opened outside the fixture, so TearDown does not close it.
  ComPtr<IFileAccess> fa;
  init->QueryInterface(IID_IFileAccess, fa.put_void());
  fa->Close();
}

}  // namespace
}  // namespace qxtest
