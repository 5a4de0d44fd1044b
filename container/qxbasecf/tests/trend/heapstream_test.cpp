// The heap block stream: positions, sizes and failures over one block of a real heap file.
#include <gtest/gtest.h>

#include "heap/heapdb.h"
#include "heapstream.h"
#include "qx/comptr.h"
#include "qx/fileapi.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace {

// Checks a stream laid over one block of a heap file: where seeks land, where the end lies, and
// what a failed transfer leaves behind. SetUp opens a heap in a temporary directory, and each test
// then gives the stream a block, either made by AttachNew or allocated on the heap first and
// passed to Attach. Positions are read back through the seek helper, which also checks the result
// code.
class HeapStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto path = qx::test::makeTempDir("hs") / "c.tnd";
    TUnknown* obj = nullptr;
    ASSERT_EQ(CreateFrameworkObject<THeapDbOnFile>(nullptr, &obj), S_OK);
    ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IHeapInit, reinterpret_cast<void**>(init.put())), S_OK);
    // init holds its own reference from the query above, so the creation reference can go and the
    // heap lives on through init and heap.
    obj->NondelegatingRelease();
    ASSERT_EQ(init->Open(qx::toUtf16(path.string()).c_str(), OPEN_ALWAYS, nullptr), S_OK);
    ASSERT_EQ(init->QueryInterface(IID_IHeapAccess, reinterpret_cast<void**>(heap.put())), S_OK);
    stream = new TStaticHeapStream(nullptr);
  }
  void TearDown() override {
    // Null when a test has already released the stream itself.
    if (stream) stream->NondelegatingRelease();
  }
  ULONGLONG seek(LONGLONG offset, DWORD origin, HRESULT expected = S_OK) {
    LARGE_INTEGER li{};
    li.QuadPart = offset;
    ULARGE_INTEGER pos{};
    // A marker no test expects as a position, so a Seek that succeeds without storing one is
    // noticed.
    pos.QuadPart = 0xDEADu;
    EXPECT_EQ(stream->Seek(li, origin, &pos), expected);
    return pos.QuadPart;
  }
  qx::ComPtr<IHeapInit> init;
  qx::ComPtr<IHeapAccess> heap;
  TStaticHeapStream* stream = nullptr;
};

TEST_F(HeapStreamTest, NewBlockHoldsWhatWasWrittenAndSeeksFromItsSize) {
  DWORD h = stream->AttachNew(heap.get(), 10);
  ASSERT_NE(h, HEAP_INVALID_HANDLE);
  EXPECT_GE(heap->HandleSize(h), 10u);
  const char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ULONG n = 0;
  ASSERT_EQ(stream->Write(data, 10, &n), S_OK);
  EXPECT_EQ(n, 10u);
  // The end is the size asked for, not the block's usable size that the heap rounds up.
  EXPECT_EQ(seek(0, STREAM_SEEK_END), 10u);
  EXPECT_EQ(seek(-4, STREAM_SEEK_END), 6u);
  EXPECT_EQ(seek(2, STREAM_SEEK_SET), 2u);
  // Relative to the 2 set just before: 2 + 3 = 5, so the read below starts at the digit 5.
  EXPECT_EQ(seek(3, STREAM_SEEK_CUR), 5u);
  char back[3] = {};
  ASSERT_EQ(stream->Read(back, 3, &n), S_OK);
  EXPECT_EQ(std::string(back, 3), "567");
  // Only the low 32 bits of an offset count.
  EXPECT_EQ(seek(0x100000001LL, STREAM_SEEK_SET), 1u);
  // Origins run from 0 (set) to 2 (end), so 3 is the first invalid one.
  seek(0, 3, STG_E_INVALIDFUNCTION);
}

TEST_F(HeapStreamTest, AttachedBlockStartsWithSizeZeroAndGrowsByWhatIsWritten) {
  DWORD h = heap->Alloc(64);
  ASSERT_EQ(heap->Write(h, 0, 4, "abcd"), S_OK);
  ASSERT_EQ(stream->Attach(heap.get(), h), S_OK);
  // The four bytes written through the heap do not count towards the stream's size: 0 + 5 = 5.
  EXPECT_EQ(seek(5, STREAM_SEEK_END), 5u);
  EXPECT_EQ(seek(0, STREAM_SEEK_SET), 0u);
  char back[4] = {};
  ASSERT_EQ(stream->Read(back, 4, nullptr), S_OK);
  EXPECT_EQ(std::string(back, 4), "abcd");
  ASSERT_EQ(stream->Write("xy", 2, nullptr), S_OK);
  // The read moved the position to 4 and the write added 2, so the end is now 6.
  EXPECT_EQ(seek(0, STREAM_SEEK_END), 6u);
}

TEST_F(HeapStreamTest, ReadOrWritePastTheBlockFailsWholeAndKeepsThePosition) {
  DWORD h = heap->Alloc(32);
  DWORD usable = heap->HandleSize(h);
  ASSERT_EQ(stream->Attach(heap.get(), h), S_OK);
  // Leaves four bytes before the end, so a transfer of 8 must fail while one of 4 still fits.
  seek(usable - 4, STREAM_SEEK_SET);
  std::vector<char> buf(8, 'z');
  // Nonzero beforehand, to show that the failed read resets the count.
  ULONG n = 77;
  EXPECT_EQ(stream->Read(buf.data(), 8, &n), E_ACCESSDENIED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(stream->Write(buf.data(), 8, &n), E_ACCESSDENIED);
  EXPECT_EQ(seek(0, STREAM_SEEK_CUR), usable - 4);
  EXPECT_EQ(stream->Read(buf.data(), 4, &n), S_OK);

  TStaticHeapStream* bad = new TStaticHeapStream(nullptr);
  bad->Attach(heap.get(), 0x7777u);
  EXPECT_EQ(bad->Read(buf.data(), 1, &n), E_HANDLE);
  bad->NondelegatingRelease();
}

TEST_F(HeapStreamTest, AnswersOnlyIStreamAndLeavesTheBlockWhenReleased) {
  IStream* s = nullptr;
  ASSERT_EQ(stream->NondelegatingQueryInterface(IID_IStream, reinterpret_cast<void**>(&s)), S_OK);
  s->Release();
  // Non-null beforehand, to show that a refused query clears the pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(stream->NondelegatingQueryInterface(IID_ISequentialStream, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  STATSTG st{};
  EXPECT_EQ(stream->Stat(&st, STATFLAG_NONAME), E_NOTIMPL);
  EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{}), E_NOTIMPL);
  EXPECT_EQ(stream->Clone(&s), E_NOTIMPL);
  DWORD h = stream->AttachNew(heap.get(), 16);
  stream->NondelegatingRelease();
  // Keeps TearDown from releasing the stream a second time.
  stream = nullptr;
  EXPECT_GE(heap->HandleSize(h), 16u);
}

}  // namespace
