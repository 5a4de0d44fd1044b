/*
 * Checks, with GoogleTest, global memory blocks, the streams and lock bytes that sit on them,
 * storages kept on lock bytes, and storages kept in files. The tests climb in that order, and the
 * small helpers at the top seek, read, write, list names and build images for the later ones. Most
 * storage tests make a tree through a root object, commit or release that root so that the medium
 * is written, and then open the medium a second time to see what really arrived. The image tests
 * take the stored bytes, cut, flip or forge them, and expect a particular error code; they also
 * feed the same bytes to the fuzz target's entry point. The file tests additionally use file
 * modes, symbolic links and directory counts to check how a file is replaced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qx/filelimit.h"
#include "qx/testing.h"
#include "qx/storageimage.h"
#include "qx/wholefile.h"
#include "qxplatform.h"

// The fuzz target's body, replayed here over corrupted images without libFuzzer.
#include "fuzz/storage_fuzz.cpp"

using qx::ComPtr;

namespace {

LARGE_INTEGER li(int64_t v) {
  LARGE_INTEGER r;
  r.QuadPart = v;
  return r;
}
ULARGE_INTEGER uli(uint64_t v) {
  ULARGE_INTEGER r;
  r.QuadPart = v;
  return r;
}

// Moving by 0 from STREAM_SEEK_CUR reads the position without changing it, which is how the tests
// ask where a stream stands. EXPECT is used because ASSERT macros can't appear in a function that
// returns a value.
uint64_t seek(IStream* s, int64_t move, DWORD origin) {
  ULARGE_INTEGER pos{};
  EXPECT_EQ(s->Seek(li(move), origin, &pos), S_OK);
  return pos.QuadPart;
}

// STATFLAG_NONAME asks for no name, so there is no string here for the caller to free with
// CoTaskMemFree.
uint64_t sizeOf(IStream* s) {
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  return st.cbSize.QuadPart;
}

// Reads from the current position, not from the start, and leaves the stream at its end; callers
// seek to 0 first when they want the whole content. The end shows as S_OK with a count of 0, so
// the count has to be tested as well as the result. Fifteen bytes arrive as 7, 7, 1 and then 0.
// Appending by count keeps embedded zero bytes.
std::string readAll(IStream* s) {
  std::string out;
  char buf[7];  // odd size: several reads and a short last one
  ULONG got = 0;
  while (s->Read(buf, sizeof buf, &got) == S_OK && got > 0) out.append(buf, got);
  return out;
}

// A failed ASSERT here returns from this helper only; the calling test is marked as failed but
// carries on with its next line.
void write(IStream* s, std::string_view text) {
  ULONG written = 0;
  ASSERT_EQ(s->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
  ASSERT_EQ(written, text.size());
}

// A null handle makes the stream allocate its own block, and TRUE has that block freed together
// with the last stream that uses it.
ComPtr<IStream> memoryStream() {
  ComPtr<IStream> s;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, s.put()), S_OK);
  return s;
}

// Holds no STGM_CREATE, so creating a name that already exists fails with this mode alone. Tests
// add STGM_CREATE where replacement is wanted and STGM_TRANSACTED where changes must wait for a
// commit.
constexpr DWORD kRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

std::u16string u16(const std::filesystem::path& p) { return qx::toUtf16(p.string()); }

// A small tree: stream "A" = "alpha", storage "Sub" { stream "b" = "beta", storage "Deep" {} }.
void fill(IStorage* root) {
  // The stream and storage pointers in this helper are released on return, while the elements stay
  // in the tree of the root. Nothing is committed here, so a test that reads the medium must
  // commit or release the root first.
  ComPtr<IStream> a;
  ASSERT_EQ(root->CreateStream(u"A", kRW | STGM_CREATE, 0, 0, a.put()), S_OK);
  write(a.get(), "alpha");
  ComPtr<IStorage> sub;
  ASSERT_EQ(root->CreateStorage(u"Sub", kRW | STGM_CREATE, 0, 0, sub.put()), S_OK);
  ComPtr<IStream> b;
  ASSERT_EQ(sub->CreateStream(u"b", kRW | STGM_CREATE, 0, 0, b.put()), S_OK);
  write(b.get(), "beta");
  ComPtr<IStorage> deep;
  ASSERT_EQ(sub->CreateStorage(u"Deep", kRW | STGM_CREATE, 0, 0, deep.put()), S_OK);
}

// A failed open gives the code in angle brackets instead of text, so a comparison with the
// expected content fails and shows the reason, and an empty result proves that the stream opened
// and was empty. Read access is enough, which lets this work on read-only storages too. Callers
// that expect a failure take the code through hrOut.
std::string streamText(IStorage* stg, const char16_t* name, HRESULT* hrOut = nullptr) {
  ComPtr<IStream> s;
  HRESULT hr = stg->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put());
  if (hrOut) *hrOut = hr;
  return SUCCEEDED(hr) ? readAll(s.get()) : std::string("<") + std::to_string(hr) + ">";
}

// Lists the direct children in the enumerator's order; nested elements are not visited.
std::vector<std::u16string> names(IStorage* stg) {
  std::vector<std::u16string> out;
  ComPtr<IEnumSTATSTG> e;
  EXPECT_EQ(stg->EnumElements(0, nullptr, 0, e.put()), S_OK);
  STATSTG st[3];
  ULONG got = 0;
  HRESULT hr;
  // Next answers S_OK only for a full batch, and S_FALSE may still bring one or two entries, so
  // the batch is used before the result is tested. Seven names come as 3, 3 and 1; exactly three
  // come as 3 and then 0 with S_FALSE.
  do {
    hr = e->Next(3, st, &got);
    for (ULONG i = 0; i < got; ++i) {
      out.emplace_back(st[i].pwcsName);
      // The name was allocated for the caller, so it is freed once its copy is in the vector.
      CoTaskMemFree(st[i].pwcsName);
    }
  } while (hr == S_OK);
  EXPECT_EQ(hr, S_FALSE);
  return out;
}

// Returns a copy of the bytes. The block still belongs to the lock bytes, so it is unlocked here
// but not freed.
std::vector<uint8_t> lockBytesImage(ILockBytes* lb) {
  HGLOBAL h = nullptr;
  EXPECT_EQ(GetHGlobalFromILockBytes(lb, &h), S_OK);
  std::vector<uint8_t> out(GlobalSize(h));
  std::memcpy(out.data(), GlobalLock(h), out.size());
  GlobalUnlock(h);
  return out;
}

// Opens a private copy of the image, so the caller's vector may be changed or destroyed
// afterwards. The new block belongs to the lock bytes through TRUE, and the local reference to
// those ends on return while the storage remains usable.
HRESULT openImage(const std::vector<uint8_t>& image, ComPtr<IStorage>& stg) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, image.size());
  // An empty vector may have a null data pointer, which memcpy must not be given even for a length
  // of 0; the truncation test does pass an empty image.
  if (!image.empty()) std::memcpy(GlobalLock(h), image.data(), image.size());
  GlobalUnlock(h);
  ComPtr<ILockBytes> lb;
  EXPECT_EQ(CreateILockBytesOnHGlobal(h, TRUE, lb.put()), S_OK);
  return StgOpenStorageOnILockBytes(lb.get(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, stg.put());
}

// Gives the stored bytes of the small tree with a class set on its root. The root is committed and
// then released by the inner scope before the bytes are copied, so the copy is of a finished
// medium.
std::vector<uint8_t> sampleImage() {
  ComPtr<ILockBytes> lb;
  EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, lb.put()), S_OK);
  {
    ComPtr<IStorage> root;
    EXPECT_EQ(StgCreateDocfileOnILockBytes(lb.get(), kRW | STGM_CREATE, 0, root.put()), S_OK);
    fill(root.get());
    root->SetClass(CLSID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}});
    EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  }
  return lockBytesImage(lb.get());
}

}  // namespace

// ---- HGLOBAL ----

TEST(HGlobal, AllocLockResizeAndFree) {
  HGLOBAL h = GlobalAlloc(GHND, 10);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 10u);
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[9], 0);  // zero-initialised
  std::memcpy(p, "0123456789", 10);
  // The low byte of the flags is the lock count, so one GlobalLock gives 1.
  EXPECT_EQ(GlobalFlags(h), 1u);
  EXPECT_EQ(GlobalHandle(p), h);
  // GlobalUnlock answers FALSE when the count reaches 0, so FALSE is the success case here.
  EXPECT_FALSE(GlobalUnlock(h));
  // Reallocation may give a new handle and move the bytes, so the handle is taken from the result
  // and the pointer is fetched by a fresh lock; the earlier pointer must not be used again.
  h = GlobalReAlloc(h, 100000, GMEM_MOVEABLE);
  ASSERT_NE(h, nullptr);
  p = static_cast<uint8_t*>(GlobalLock(h));
  EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
  // The grown part reads as zero although this call did not ask for GMEM_ZEROINIT. Code that
  // relies on zero gaps after growth depends on this.
  EXPECT_EQ(p[99999], 0);
  GlobalUnlock(h);
  // GlobalFree reports success with null and failure by giving the handle back.
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(HGlobal, FixedBlockIsItsOwnAddressAndMovesOnlyWhenAllowed) {
  HGLOBAL h = GlobalAlloc(GPTR, 16);
  ASSERT_NE(h, nullptr);
  // For a fixed block the handle and the address are the same value, so moving the block would
  // change the handle itself.
  EXPECT_EQ(GlobalLock(h), h);
  EXPECT_EQ(GlobalReAlloc(h, 8, 0), h);  // shrinking stays in place
  EXPECT_EQ(GlobalSize(h), 8u);
  EXPECT_EQ(GlobalReAlloc(h, 4096, 0), nullptr);  // growing would move it
  // The refused growth left the old block valid at its old size of 8 bytes.
  EXPECT_EQ(GlobalSize(h), 8u);
  // With GMEM_MOVEABLE the block may move, so only the returned handle is used and freed from here
  // on.
  HGLOBAL moved = GlobalReAlloc(h, 4096, GMEM_MOVEABLE);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(GlobalSize(moved), 4096u);
  EXPECT_EQ(GlobalFree(moved), nullptr);
}

TEST(HGlobal, FreedAndForeignHandlesAreRefused) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_EQ(GlobalFree(h), nullptr);
  int local = 0;
  // Three kinds of bad handle: one already freed, the address of a local variable, and a small
  // number that is no usable address. The calls have to reject them without reading through them,
  // since reading at 0x1234 would crash the test.
  for (HGLOBAL bad : {h, static_cast<HGLOBAL>(&local), reinterpret_cast<HGLOBAL>(uintptr_t{0x1234})}) {
    EXPECT_EQ(GlobalLock(bad), nullptr);
    EXPECT_FALSE(GlobalUnlock(bad));
    EXPECT_EQ(GlobalSize(bad), 0u);
    EXPECT_EQ(GlobalReAlloc(bad, 16, GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GlobalFlags(bad), GMEM_INVALID_HANDLE);
    // Getting the same handle back means that nothing was freed.
    EXPECT_EQ(GlobalFree(bad), bad);
    ComPtr<IStream> s;
    EXPECT_EQ(CreateStreamOnHGlobal(bad, FALSE, s.put()), E_INVALIDARG);
  }
  // The size limit for streams applies to plain allocation as well; one byte above it is refused.
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, qx::kMaxStreamBytes + 1), nullptr);
}

// ---- Memory streams ----

TEST(MemoryStream, ReadWriteSeekAndSize) {
  auto s = memoryStream();
  write(s.get(), "hello world");
  EXPECT_EQ(sizeOf(s.get()), 11u);
  EXPECT_EQ(seek(s.get(), 0, STREAM_SEEK_CUR), 11u);
  // The size is 11, so five back from the end is 6, the offset of the w in world. The 16-byte read
  // that follows can then deliver only 5 bytes.
  EXPECT_EQ(seek(s.get(), -5, STREAM_SEEK_END), 6u);
  char buf[16] = {};
  ULONG got = 0;
  // A read across the end delivers what is there, with S_OK.
  EXPECT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(buf, got), "world");
  EXPECT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
  EXPECT_EQ(got, 0u);
  // Seeking past the end and writing leaves a zero gap.
  EXPECT_EQ(seek(s.get(), 3, STREAM_SEEK_END), 14u);
  // The position is 14, three past the old end of 11. Writing one byte there makes the size 15,
  // with zeros at offsets 11 to 13.
  write(s.get(), "!");
  EXPECT_EQ(sizeOf(s.get()), 15u);
  seek(s.get(), 0, STREAM_SEEK_SET);
  // The length is passed explicitly because the literal holds zero bytes, where a plain conversion
  // to a string would stop.
  EXPECT_EQ(readAll(s.get()), std::string("hello world\0\0\0!", 15));
  // Negative results and bad origins are refused and leave the position alone.
  seek(s.get(), 4, STREAM_SEEK_SET);
  ULARGE_INTEGER pos{};
  // From position 4 a move of -5 would land on -1, and from the end at 15 a move of -16 would too.
  // The last refused call passes 3, an origin one above STREAM_SEEK_END.
  EXPECT_EQ(s->Seek(li(-5), STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Seek(li(-16), STREAM_SEEK_END, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Seek(li(INT64_MIN), STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Seek(li(0), 3, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(seek(s.get(), 0, STREAM_SEEK_CUR), 4u);
  // SetSize truncates and grows with zeros, without moving the position.
  EXPECT_EQ(s->SetSize(uli(2)), S_OK);
  // Shrinking to 2 and growing back to 6 must not bring the old letters back, so the four regained
  // bytes are zeros. The position stays at 4 even while the size is only 2.
  EXPECT_EQ(s->SetSize(uli(6)), S_OK);
  EXPECT_EQ(seek(s.get(), 0, STREAM_SEEK_CUR), 4u);
  seek(s.get(), 0, STREAM_SEEK_SET);
  EXPECT_EQ(readAll(s.get()), std::string("he\0\0\0\0", 6));
  // One byte above the limit is refused as a full medium, the same limit that GlobalAlloc keeps.
  EXPECT_EQ(s->SetSize(uli(qx::kMaxStreamBytes + 1)), STG_E_MEDIUMFULL);
  // Region locking is not supported by these streams, while Commit and Revert succeed as there is
  // nothing pending to write or undo.
  EXPECT_EQ(s->LockRegion(uli(0), uli(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->UnlockRegion(uli(0), uli(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(s->Revert(), S_OK);
}

TEST(MemoryStream, CloneSharesBytesWithItsOwnPosition) {
  auto s = memoryStream();
  write(s.get(), "abcdef");
  seek(s.get(), 2, STREAM_SEEK_SET);
  ComPtr<IStream> c;
  ASSERT_EQ(s->Clone(c.put()), S_OK);
  // A clone starts where its original stands, here at 2, and the two positions part from then on.
  // Writing XY replaces the letters at 2 and 3 for both, but moves only the clone.
  EXPECT_EQ(seek(c.get(), 0, STREAM_SEEK_CUR), 2u);
  write(c.get(), "XY");
  EXPECT_EQ(seek(s.get(), 0, STREAM_SEEK_CUR), 2u);
  EXPECT_EQ(readAll(s.get()), "XYef");
  s = nullptr;  // the clone keeps the memory alive
  seek(c.get(), 0, STREAM_SEEK_SET);
  EXPECT_EQ(readAll(c.get()), "abXYef");
}

// Four writers share one block through clones and grow it in no fixed order. Thread 3 may write at
// offset 24000 before thread 0 has written at all, so growth by one writer must not lose or clear
// what another has stored.
TEST(MemoryStream, ClonesWriteConcurrently) {
  auto s = memoryStream();
  constexpr int kThreads = 4, kWrites = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    ComPtr<IStream> c;
    ASSERT_EQ(s->Clone(c.put()), S_OK);
    // The clone is captured by value, so the thread has its own reference and does not depend on
    // the loop variable, which ends with the iteration.
    threads.emplace_back([c, t] {
      seek(c.get(), int64_t{t} * kWrites * 4, STREAM_SEEK_SET);
      for (int i = 0; i < kWrites; ++i) {
        // The value written equals the index of its 4-byte slot: thread 1 starts at byte 8000,
        // which is slot 2000, with the value 2000. Afterwards slot i must hold i, whichever thread
        // ran first.
        uint32_t v = static_cast<uint32_t>(t * kWrites + i);
        c->Write(&v, 4, nullptr);
      }
    });
  }
  // The size and the content are checked only after the threads have ended; before that the block
  // may still be growing.
  for (auto& th : threads) th.join();
  ASSERT_EQ(sizeOf(s.get()), uint64_t{kThreads} * kWrites * 4);
  seek(s.get(), 0, STREAM_SEEK_SET);
  for (uint32_t i = 0; i < kThreads * kWrites; ++i) {
    uint32_t v = 0;
    s->Read(&v, 4, nullptr);
    ASSERT_EQ(v, i);
  }
}

TEST(MemoryStream, CopyToCountsAndStopsAtTheEnd) {
  auto src = memoryStream();
  std::string text(3'000'000, 'x');
  // A letter at each multiple of 997 breaks up the run of x characters, so a part that was lost,
  // repeated or shifted shows in the comparison, which a uniform text would hide.
  for (size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('a' + i % 26);
  write(src.get(), text);
  seek(src.get(), 10, STREAM_SEEK_SET);
  auto dst = memoryStream();
  ULARGE_INTEGER rd{}, wr{};
  // Starting at 10, copying 2,500,000 bytes leaves the source at 2,500,010 and 499,990 bytes
  // unread. The second call asks for the largest possible count and must report only those,
  // without its position plus count overflowing.
  ASSERT_EQ(src->CopyTo(dst.get(), uli(2'500'000), &rd, &wr), S_OK);
  EXPECT_EQ(rd.QuadPart, 2'500'000u);
  EXPECT_EQ(wr.QuadPart, 2'500'000u);
  EXPECT_EQ(seek(src.get(), 0, STREAM_SEEK_CUR), 2'500'010u);
  ASSERT_EQ(src->CopyTo(dst.get(), uli(UINT64_MAX), &rd, &wr), S_OK);
  EXPECT_EQ(rd.QuadPart, 499'990u);
  EXPECT_EQ(wr.QuadPart, 499'990u);
  seek(dst.get(), 0, STREAM_SEEK_SET);
  EXPECT_EQ(readAll(dst.get()), text.substr(10));
  // Copying a stream onto itself through a clone works chunk by chunk and takes no lock twice.
  ComPtr<IStream> clone;
  // The clone is made while the source stands at its end, 3,000,000. After the source goes back to
  // 0, the 100 bytes are read at the start and appended at the end of the same block.
  src->Clone(clone.put());
  seek(src.get(), 0, STREAM_SEEK_SET);
  EXPECT_EQ(src->CopyTo(clone.get(), uli(100), &rd, &wr), S_OK);
}

TEST(MemoryStream, HGlobalOwnershipAndStat) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
  std::memcpy(GlobalLock(h), "abcd", 4);
  GlobalUnlock(h);
  {
    ComPtr<IStream> s;
    // FALSE leaves the block with the caller, so the test has to free it itself or hand it on to a
    // later stream.
    ASSERT_EQ(CreateStreamOnHGlobal(h, FALSE, s.put()), S_OK);
    EXPECT_EQ(sizeOf(s.get()), 4u);  // the stream's size is the block's
    seek(s.get(), 0, STREAM_SEEK_END);
    // Growing from 4 to 6 bytes goes through the stream, yet the caller's handle stays valid and
    // reports the new size.
    write(s.get(), "ef");
    HGLOBAL got = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(s.get(), &got), S_OK);
    EXPECT_EQ(got, h);
    EXPECT_EQ(GlobalSize(h), 6u);
    STATSTG st{};
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.type, DWORD{STGTY_STREAM});
    // A memory stream has no name even when one is asked for, so there is nothing to free.
    EXPECT_EQ(st.pwcsName, nullptr);
  }
  // Not deleted on release: the block and its bytes outlive the stream.
  ASSERT_EQ(GlobalSize(h), 6u);
  EXPECT_EQ(std::memcmp(GlobalLock(h), "abcdef", 6), 0);
  GlobalUnlock(h);
  {
    ComPtr<IStream> s, clone;
    // The same block now passes to the stream, so this test must not free it afterwards.
    ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, s.put()), S_OK);
    s->Clone(clone.put());
    s = nullptr;
    EXPECT_EQ(GlobalSize(h), 6u);  // the clone still holds it
  }
  EXPECT_EQ(GlobalSize(h), 0u);  // freed with the last stream
  // The handle coming back shows that the block was already gone and that a second free is
  // refused.
  EXPECT_EQ(GlobalFree(h), h);

  ComPtr<IStorage> stg;
  ComPtr<ILockBytes> lb;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, lb.put()), S_OK);
  ASSERT_EQ(StgCreateDocfileOnILockBytes(lb.get(), kRW, 0, stg.put()), S_OK);
  ComPtr<IStream> notMemory;
  // A stream inside a storage has no global memory block of its own to hand out, though it offers
  // the same interface.
  ASSERT_EQ(stg->CreateStream(u"s", kRW, 0, 0, notMemory.put()), S_OK);
  HGLOBAL none = nullptr;
  EXPECT_EQ(GetHGlobalFromStream(notMemory.get(), &none), E_INVALIDARG);
}

TEST(MemoryStream, FixedBlockCannotGrowPastItsSize) {
  // A fixed block can't move, and growing may need a move. Four bytes fit exactly and the fifth is
  // refused.
  HGLOBAL h = GlobalAlloc(GMEM_FIXED, 4);
  ComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, s.put()), S_OK);
  write(s.get(), "abcd");
  // Starting at 7 proves that the failing call itself sets the count to 0.
  ULONG written = 7;
  EXPECT_EQ(s->Write("e", 1, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(written, 0u);
}

TEST(LockBytes, ReadAtWriteAtAndSize) {
  ComPtr<ILockBytes> lb;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, lb.put()), S_OK);
  ULONG n = 0;
  // Writing three bytes at offset 5 of an empty block makes the size 8, with zeros in the first
  // five places. Offsets are given with the call, as lock bytes have no position of their own.
  ASSERT_EQ(lb->WriteAt(uli(5), "xyz", 3, &n), S_OK);
  EXPECT_EQ(n, 3u);
  char buf[10];
  ASSERT_EQ(lb->ReadAt(uli(0), buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), std::string("\0\0\0\0\0xyz", 8));
  // Reading far past the end is not an error; it succeeds with a count of 0.
  ASSERT_EQ(lb->ReadAt(uli(100), buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(lb->SetSize(uli(2)), S_OK);
  STATSTG st{};
  ASSERT_EQ(lb->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.type, DWORD{STGTY_LOCKBYTES});
  EXPECT_EQ(st.cbSize.QuadPart, 2u);
  // The limit is checked against offset plus length: the offset equals the limit, so even one byte
  // would pass it.
  EXPECT_EQ(lb->WriteAt(uli(qx::kMaxStreamBytes), "a", 1, &n), STG_E_MEDIUMFULL);
  EXPECT_EQ(lb->LockRegion(uli(0), uli(1), LOCK_EXCLUSIVE), STG_E_INVALIDFUNCTION);
}

// ---- Storages ----

class StorageTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the body of the test, so the tests may use both
  // pointers without checking them.
  void SetUp() override {
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, lb.put()), S_OK);
    ASSERT_EQ(StgCreateDocfileOnILockBytes(lb.get(), kRW | STGM_CREATE, 0, root.put()), S_OK);
  }
  // Opens the same lock bytes a second time, even while the root is still open. The result
  // reflects what has been written to the medium, so changes that the root has not committed do
  // not show.
  ComPtr<IStorage> reopen(DWORD mode = STGM_READ | STGM_SHARE_DENY_WRITE) {
    ComPtr<IStorage> s;
    EXPECT_EQ(StgOpenStorageOnILockBytes(lb.get(), nullptr, mode, nullptr, 0, s.put()), S_OK);
    return s;
  }
  // Members are destroyed in reverse order, so the root is released before the fixture drops its
  // lock bytes, and the root's last write still has its medium.
  ComPtr<ILockBytes> lb;
  ComPtr<IStorage> root;
};

TEST_F(StorageTest, CreateOpenModesAndNames) {
  fill(root.get());
  ComPtr<IStream> s;
  EXPECT_EQ(root->CreateStream(u"a", kRW, 0, 0, s.put()), STG_E_FILEALREADYEXISTS);  // names ignore case
  EXPECT_EQ(root->OpenStream(u"missing", nullptr, kRW, 0, s.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(root->OpenStream(u"Sub", nullptr, kRW, 0, s.put()), STG_E_FILENOTFOUND);  // a storage
  ComPtr<IStorage> stg;
  EXPECT_EQ(root->OpenStorage(u"A", nullptr, kRW, nullptr, 0, stg.put()), STG_E_FILENOTFOUND);
  // Streams and storages share one set of names within a storage, compared without case, but a
  // name is found only when opened as the right kind.
  EXPECT_EQ(root->CreateStorage(u"SUB", kRW, 0, 0, stg.put()), STG_E_FILEALREADYEXISTS);

  // STGM_CREATE replaces, and whatever was open on the old element is reverted.
  ComPtr<IStream> old;
  ASSERT_EQ(root->OpenStream(u"A", nullptr, kRW, 0, old.put()), S_OK);
  ASSERT_EQ(root->CreateStream(u"a", kRW | STGM_CREATE, 0, 0, s.put()), S_OK);
  EXPECT_EQ(sizeOf(s.get()), 0u);
  char c;
  EXPECT_EQ(old->Read(&c, 1, nullptr), STG_E_REVERTED);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(st.pwcsName), u"a");  // the new element's spelling
  CoTaskMemFree(st.pwcsName);

  // A name may have up to 31 UTF-16 units: the row with 31 digits passes and the one with 32
  // fails. A leading control character and Cyrillic letters are accepted, while an empty name, the
  // slashes, the colon and the exclamation mark are refused.
  struct {
    const char16_t* name;
    HRESULT expected;
  } const nameCases[] = {
      {u"", STG_E_INVALIDNAME},         {u"a/b", STG_E_INVALIDNAME},
      {u"a\\b", STG_E_INVALIDNAME},     {u"a:b", STG_E_INVALIDNAME},
      {u"a!b", STG_E_INVALIDNAME},      {u"0123456789012345678901234567890", S_OK},
      {u"01234567890123456789012345678901", STG_E_INVALIDNAME},
      {u"\x05Summary Информация", S_OK}, {nullptr, STG_E_INVALIDPOINTER},
  };
  for (const auto& c : nameCases) {
    ComPtr<IStream> n;
    // A null name is replaced for the message, so the conversion to UTF-8 is not called on it.
    EXPECT_EQ(root->CreateStream(c.name, kRW, 0, 0, n.put()), c.expected) << (c.name ? qx::toUtf8(c.name) : "null");
  }
  // Streams can't be transacted, two access modes can't be combined, and a reserved argument must
  // be 0. The name x is free and well formed in these three calls, so the refusal comes from the
  // flags or the argument.
  EXPECT_EQ(root->CreateStream(u"x", kRW | STGM_TRANSACTED, 0, 0, s.put()), STG_E_INVALIDFLAG);
  EXPECT_EQ(root->CreateStream(u"x", STGM_WRITE | STGM_READWRITE, 0, 0, s.put()), STG_E_INVALIDFLAG);
  EXPECT_EQ(root->CreateStream(u"x", kRW, 1, 0, s.put()), STG_E_INVALIDPARAMETER);
}

TEST_F(StorageTest, ReadOnlyStorageRefusesWriting) {
  fill(root.get());
  // Without this commit the second root would not see the elements, and the calls below would fail
  // for want of a name instead of access.
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  auto ro = reopen();
  ComPtr<IStream> s;
  EXPECT_EQ(ro->OpenStream(u"A", nullptr, STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, s.put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(ro->OpenStream(u"A", nullptr, kRW, 0, s.put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(ro->CreateStream(u"new", kRW, 0, 0, s.put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(ro->DestroyElement(u"A"), STG_E_ACCESSDENIED);
  EXPECT_EQ(ro->SetClass(CLSID_NULL), STG_E_ACCESSDENIED);
  // Reading is still granted after the refusals, and the stream then refuses the write by its own
  // read-only mode without moving, so the text is read from its start.
  ASSERT_EQ(ro->OpenStream(u"A", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()), S_OK);
  EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(readAll(s.get()), "alpha");
  ComPtr<IStorage> sub;
  EXPECT_EQ(ro->OpenStorage(u"Sub", nullptr, kRW, nullptr, 0, sub.put()), STG_E_ACCESSDENIED);
}

TEST_F(StorageTest, StreamsInsideAStorageBehaveLikeMemoryStreams) {
  ComPtr<IStream> s;
  ASSERT_EQ(root->CreateStream(u"s", kRW, 0, 0, s.put()), S_OK);
  write(s.get(), "0123456789");
  ULARGE_INTEGER pos{};
  EXPECT_EQ(s->Seek(li(-11), STREAM_SEEK_END, &pos), STG_E_INVALIDFUNCTION);
  seek(s.get(), 8, STREAM_SEEK_SET);
  ComPtr<IStream> clone;
  ASSERT_EQ(s->Clone(clone.put()), S_OK);
  EXPECT_EQ(readAll(clone.get()), "89");
  EXPECT_EQ(seek(s.get(), 0, STREAM_SEEK_CUR), 8u);
  // Two past the end of 10 is 12, so the mark lands there, the size becomes 13, and offsets 10 and
  // 11 are zeros.
  seek(s.get(), 2, STREAM_SEEK_END);
  write(s.get(), "!");
  EXPECT_EQ(sizeOf(s.get()), 13u);
  auto mem = memoryStream();
  seek(s.get(), 0, STREAM_SEEK_SET);
  ULARGE_INTEGER rd{}, wr{};
  ASSERT_EQ(s->CopyTo(mem.get(), uli(100), &rd, &wr), S_OK);
  EXPECT_EQ(rd.QuadPart, 13u);
  EXPECT_EQ(wr.QuadPart, 13u);
  seek(mem.get(), 0, STREAM_SEEK_SET);
  EXPECT_EQ(readAll(mem.get()), std::string("0123456789\0\0!", 13));
  EXPECT_EQ(s->SetSize(uli(4)), S_OK);
  // The stream is opened a second time while the first pointer is still open, and shows the
  // shortened content at once: direct mode has no private copy. STGM_SHARE_EXCLUSIVE does not
  // prevent this second open.
  EXPECT_EQ(streamText(root.get(), u"s"), "0123");
}

TEST_F(StorageTest, TransactedChangesAppearOnlyAtCommit) {
  fill(root.get());
  ComPtr<IStorage> t;
  // The transacted pointer works on a copy of Sub, while the direct one opened below sees the
  // shared state. Comparing the two shows when a change becomes visible to others.
  ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, kRW | STGM_TRANSACTED, nullptr, 0, t.put()), S_OK);
  ComPtr<IStream> s;
  ASSERT_EQ(t->CreateStream(u"new", kRW, 0, 0, s.put()), S_OK);
  write(s.get(), "pending");
  ASSERT_EQ(t->DestroyElement(u"b"), S_OK);
  ComPtr<IStorage> direct;
  ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, kRW, nullptr, 0, direct.put()), S_OK);
  EXPECT_EQ(names(direct.get()), (std::vector<std::u16string>{u"b", u"Deep"}));

  // Revert drops the changes, and what was opened under them.
  ASSERT_EQ(t->Revert(), S_OK);
  EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_REVERTED);
  EXPECT_EQ(names(t.get()), (std::vector<std::u16string>{u"b", u"Deep"}));

  // Creating the same name without STGM_CREATE succeeds only because the revert really removed the
  // first one.
  ASSERT_EQ(t->CreateStream(u"new", kRW, 0, 0, s.put()), S_OK);
  write(s.get(), "kept");
  ASSERT_EQ(t->SetClass(CLSID{1, 2, 3, {4}}), S_OK);
  ASSERT_EQ(t->Commit(STGC_DEFAULT), S_OK);
  // The direct storage was opened before the commit and sees the committed element without being
  // opened again.
  EXPECT_EQ(streamText(direct.get(), u"new"), "kept");
  CLSID cls{};
  ASSERT_EQ(ReadClassStg(direct.get(), &cls), S_OK);
  EXPECT_EQ(cls, (CLSID{1, 2, 3, {4}}));
  // The transacted storage goes on working on its own copy after the commit.
  write(s.get(), "+more");
  EXPECT_EQ(streamText(direct.get(), u"new"), "kept");
}

TEST_F(StorageTest, TransactedRootWritesTheMediumOnlyAtCommit) {
  fill(root.get());
  root = nullptr;  // direct root: the final release writes the medium
  ComPtr<IStorage> t = reopen(kRW | STGM_TRANSACTED);
  ASSERT_EQ(t->DestroyElement(u"A"), S_OK);
  // The temporary storage lives until the end of the whole statement, long enough for its stream
  // to be read. It shows the medium as it was, since the destruction is still pending.
  EXPECT_EQ(streamText(reopen().get(), u"A"), "alpha");
  ASSERT_EQ(t->Commit(STGC_DEFAULT), S_OK);
  HRESULT hr;
  streamText(reopen().get(), u"A", &hr);
  EXPECT_EQ(hr, STG_E_FILENOTFOUND);
  ASSERT_EQ(t->RenameElement(u"Sub", u"Renamed"), S_OK);
  t = nullptr;  // released without commit: discarded
  // Both outcomes show here: A is gone because its destruction was committed, and Sub has its old
  // name because the rename was not.
  EXPECT_EQ(names(reopen().get()), (std::vector<std::u16string>{u"Sub"}));
}

TEST_F(StorageTest, EnumerationIsSortedCaseInsensitivelyAndComplete) {
  for (const char16_t* n : {u"beta", u"Alpha", u"gamma", u"Дельта", u"ALPHA2", u"_x"}) {
    ComPtr<IStream> s;
    ASSERT_EQ(root->CreateStream(n, kRW, 0, 0, s.put()), S_OK);
    // The stream's content is its own name in UTF-8, so the size reported for beta further down
    // must be 4.
    write(s.get(), qx::toUtf8(n));
  }
  ComPtr<IStorage> sub;
  ASSERT_EQ(root->CreateStorage(u"Box", kRW, 0, 0, sub.put()), S_OK);
  // The underscore sorts after gamma, which tells how case is ignored: its code 0x5F lies above
  // the capitals and below the small letters, so names compare by their upper-case forms. A name
  // that is the beginning of another comes first, as Alpha does before ALPHA2.
  EXPECT_EQ(names(root.get()),
            (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"Box", u"gamma", u"_x", u"Дельта"}));

  ComPtr<IEnumSTATSTG> e;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, e.put()), S_OK);
  // Skipping two of the seven leaves beta next, and a clone made now starts there as well.
  EXPECT_EQ(e->Skip(2), S_OK);
  ComPtr<IEnumSTATSTG> c;
  ASSERT_EQ(e->Clone(c.put()), S_OK);
  STATSTG st{};
  ASSERT_EQ(c->Next(1, &st, nullptr), S_OK);
  EXPECT_EQ(std::u16string(st.pwcsName), u"beta");
  EXPECT_EQ(st.type, DWORD{STGTY_STREAM});
  EXPECT_EQ(st.cbSize.QuadPart, 4u);
  CoTaskMemFree(st.pwcsName);
  ASSERT_EQ(e->Next(1, &st, nullptr), S_OK);  // the original kept its own place
  EXPECT_EQ(std::u16string(st.pwcsName), u"beta");
  CoTaskMemFree(st.pwcsName);
  // Four names are left, so skipping ten runs out. The answer is S_FALSE and the enumerator then
  // stands at the end, where Next gives 0 entries.
  EXPECT_EQ(e->Skip(10), S_FALSE);
  ULONG got = 9;
  EXPECT_EQ(e->Next(1, &st, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(e->Reset(), S_OK);
  // The pointer for the count may be null only when a single entry is asked for; with two the
  // caller could not tell how many came.
  EXPECT_EQ(e->Next(2, &st, nullptr), STG_E_INVALIDPOINTER);
}

TEST_F(StorageTest, RenameDestroyMoveAndCopy) {
  fill(root.get());
  EXPECT_EQ(root->RenameElement(u"missing", u"x"), STG_E_FILENOTFOUND);
  // The target differs from Sub only in case, so it counts as taken. A rename reports this as
  // access denied, whereas a copy onto a taken name reports that it already exists.
  EXPECT_EQ(root->RenameElement(u"A", u"sub"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->RenameElement(u"A", u"bad/name"), STG_E_INVALIDNAME);
  ASSERT_EQ(root->RenameElement(u"A", u"a"), S_OK);  // a change of case only
  ASSERT_EQ(root->RenameElement(u"a", u"Z"), S_OK);
  EXPECT_EQ(names(root.get()), (std::vector<std::u16string>{u"Sub", u"Z"}));
  EXPECT_EQ(streamText(root.get(), u"z"), "alpha");

  ComPtr<IStorage> sub;
  ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, kRW, nullptr, 0, sub.put()), S_OK);
  ASSERT_EQ(root->MoveElementTo(u"Z", sub.get(), u"moved", STGMOVE_MOVE), S_OK);
  EXPECT_EQ(names(root.get()), (std::vector<std::u16string>{u"Sub"}));
  EXPECT_EQ(streamText(sub.get(), u"moved"), "alpha");
  EXPECT_EQ(sub->MoveElementTo(u"moved", root.get(), u"Sub", STGMOVE_COPY), STG_E_FILEALREADYEXISTS);
  ASSERT_EQ(sub->MoveElementTo(u"moved", root.get(), u"copy", STGMOVE_COPY), S_OK);
  EXPECT_EQ(streamText(sub.get(), u"moved"), "alpha");
  EXPECT_EQ(streamText(root.get(), u"copy"), "alpha");
  // Sub would end up inside itself and be cut off from the root, so the move is refused. The same
  // call with a shallow copy fails on its flag instead.
  EXPECT_EQ(root->MoveElementTo(u"Sub", sub.get(), u"inner", STGMOVE_MOVE), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->MoveElementTo(u"Sub", sub.get(), u"inner", STGMOVE_SHALLOWCOPY), STG_E_INVALIDFLAG);

  // A whole storage moves with its class, state bits and nested elements.
  ASSERT_EQ(sub->SetClass(CLSID{7, 7, 7, {7}}), S_OK);
  ASSERT_EQ(sub->SetStateBits(0xF0, 0xFF), S_OK);
  ComPtr<IStorage> other;
  ASSERT_EQ(root->CreateStorage(u"Other", kRW, 0, 0, other.put()), S_OK);
  ASSERT_EQ(root->MoveElementTo(u"Sub", other.get(), u"Sub2", STGMOVE_MOVE), S_OK);
  STATSTG gone{};
  // The element lives on in its new place, but the pointer opened before the move is cut off from
  // it; the test has to open the element again under its new name.
  EXPECT_EQ(sub->Stat(&gone, STATFLAG_NONAME), STG_E_REVERTED);
  ComPtr<IStorage> sub2;
  ASSERT_EQ(other->OpenStorage(u"sub2", nullptr, kRW, nullptr, 0, sub2.put()), S_OK);
  STATSTG st{};
  ASSERT_EQ(sub2->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.clsid, (CLSID{7, 7, 7, {7}}));
  EXPECT_EQ(st.grfStateBits, 0xF0u);
  EXPECT_EQ(names(sub2.get()), (std::vector<std::u16string>{u"b", u"Deep", u"moved"}));

  EXPECT_EQ(root->DestroyElement(u"missing"), STG_E_FILENOTFOUND);
  ASSERT_EQ(root->DestroyElement(u"OTHER"), S_OK);
  // A null result pointer is reported before the state of the object is looked at. The next call,
  // with a real pointer, shows that destroying Other also reverted what was open beneath it.
  EXPECT_EQ(sub2->EnumElements(0, nullptr, 0, nullptr), STG_E_INVALIDPOINTER);
  ComPtr<IEnumSTATSTG> e;
  EXPECT_EQ(sub2->EnumElements(0, nullptr, 0, e.put()), STG_E_REVERTED);
  // Only the copy is left: A was renamed to Z and moved away, Sub was moved into Other, and Other
  // was destroyed.
  EXPECT_EQ(names(root.get()), (std::vector<std::u16string>{u"copy"}));
}

TEST_F(StorageTest, CopyToMergesAndHonoursExclusions) {
  fill(root.get());
  ASSERT_EQ(root->SetClass(CLSID{9, 9, 9, {9}}), S_OK);
  ComPtr<ILockBytes> lb2;
  ComPtr<IStorage> dest;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, lb2.put()), S_OK);
  ASSERT_EQ(StgCreateDocfileOnILockBytes(lb2.get(), kRW, 0, dest.put()), S_OK);
  ComPtr<IStorage> existing;
  ASSERT_EQ(dest->CreateStorage(u"Sub", kRW, 0, 0, existing.put()), S_OK);
  ComPtr<IStream> keep;
  ASSERT_EQ(existing->CreateStream(u"keep", kRW, 0, 0, keep.put()), S_OK);
  ComPtr<IStream> a;
  ASSERT_EQ(dest->CreateStream(u"A", kRW, 0, 0, a.put()), S_OK);
  write(a.get(), "old and longer");

  // Elements of the same name are treated by kind: the longer old stream is replaced completely,
  // while the storage is merged and keeps its extra stream. The pointer to that storage, opened
  // before the copy, stays usable.
  ASSERT_EQ(root->CopyTo(0, nullptr, nullptr, dest.get()), S_OK);
  EXPECT_EQ(streamText(dest.get(), u"A"), "alpha");  // replaced
  EXPECT_EQ(names(existing.get()), (std::vector<std::u16string>{u"b", u"Deep", u"keep"}));  // merged
  CLSID cls{};
  ReadClassStg(dest.get(), &cls);
  EXPECT_EQ(cls, (CLSID{9, 9, 9, {9}}));

  ComPtr<IStorage> d2;
  ComPtr<ILockBytes> lb3;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, lb3.put()), S_OK);
  ASSERT_EQ(StgCreateDocfileOnILockBytes(lb3.get(), kRW, 0, d2.put()), S_OK);
  IID noStreams = IID_IStream;
  ASSERT_EQ(root->CopyTo(1, &noStreams, nullptr, d2.get()), S_OK);
  EXPECT_EQ(names(d2.get()), (std::vector<std::u16string>{u"Sub"}));
  ComPtr<IStorage> d2sub;
  ASSERT_EQ(d2->OpenStorage(u"Sub", nullptr, kRW, nullptr, 0, d2sub.put()), S_OK);
  EXPECT_EQ(names(d2sub.get()), (std::vector<std::u16string>{u"b", u"Deep"}));  // exclusions apply at the top only
  char16_t subName[] = u"Sub";
  // The excluded names come as an array of pointers that ends with null. With Sub left out, only A
  // is copied.
  char16_t* snb[] = {subName, nullptr};
  ComPtr<IStorage> d3;
  ASSERT_EQ(d2->CreateStorage(u"d3", kRW, 0, 0, d3.put()), S_OK);
  ASSERT_EQ(root->CopyTo(0, nullptr, snb, d3.get()), S_OK);
  EXPECT_EQ(names(d3.get()), (std::vector<std::u16string>{u"A"}));

  ComPtr<IStorage> sub;
  ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, kRW, nullptr, 0, sub.put()), S_OK);
  // Copying a storage into one of its own descendants is refused, as the target would be part of
  // what is being copied.
  EXPECT_EQ(root->CopyTo(0, nullptr, nullptr, sub.get()), STG_E_ACCESSDENIED);
}

TEST_F(StorageTest, ClassStateBitsTimesAndStat) {
  fill(root.get());
  const CLSID cls{0xAABBCCDD, 0x1122, 0x3344, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(WriteClassStg(root.get(), cls), S_OK);
  ASSERT_EQ(root->SetStateBits(0x0F, 0xFF), S_OK);
  // Only bits inside the mask change. The first call leaves 0x0F; this one clears 0x30 and sets
  // 0xF0 & 0x30, which gives 0x3F.
  ASSERT_EQ(root->SetStateBits(0xF0, 0x30), S_OK);
  const FILETIME t1{111, 222}, t2{333, 444};
  // The times are passed as creation, access and modification. Null leaves out the access time,
  // which is therefore not checked later.
  ASSERT_EQ(root->SetElementTimes(u"Sub", &t1, nullptr, &t2), S_OK);
  EXPECT_EQ(root->SetElementTimes(u"missing", &t1, nullptr, nullptr), STG_E_FILENOTFOUND);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);

  auto again = reopen();
  STATSTG st{};
  ASSERT_EQ(again->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_NE(st.pwcsName, nullptr);
  CoTaskMemFree(st.pwcsName);
  EXPECT_EQ(st.type, DWORD{STGTY_STORAGE});
  EXPECT_EQ(st.clsid, cls);
  EXPECT_EQ(st.grfStateBits, 0x3Fu);
  EXPECT_EQ(st.grfMode, STGM_READ | STGM_SHARE_DENY_WRITE);
  ComPtr<IStorage> sub;
  ASSERT_EQ(again->OpenStorage(u"sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put()), S_OK);
  ASSERT_EQ(sub->Stat(&st, STATFLAG_DEFAULT), S_OK);
  // Opened as sub, the storage still reports the spelling it was created with.
  EXPECT_EQ(std::u16string(st.pwcsName), u"Sub");
  CoTaskMemFree(st.pwcsName);
  EXPECT_EQ(st.ctime.dwLowDateTime, 111u);
  EXPECT_EQ(st.ctime.dwHighDateTime, 222u);
  EXPECT_EQ(st.mtime.dwLowDateTime, 333u);
  EXPECT_EQ(sub->Stat(&st, 0x10), STG_E_INVALIDFLAG);
}

TEST_F(StorageTest, ObjectsBelowAReleasedRootAreReverted) {
  fill(root.get());
  ComPtr<IStream> s;
  ASSERT_EQ(root->OpenStream(u"A", nullptr, kRW, 0, s.put()), S_OK);
  root = nullptr;
  // The stream still holds a reference of its own, yet releasing the root ends its use. The
  // refused byte does not reach the medium, which the release had already written.
  EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_REVERTED);
  EXPECT_EQ(streamText(reopen().get(), u"A"), "alpha");
}

TEST_F(StorageTest, ConvertWrapsAStreamAndDepthIsLimited) {
  fill(root.get());
  ComPtr<IStorage> conv;
  // STG_S_CONVERTED is a success code different from S_OK, so a caller that compares with S_OK
  // would take it for a failure. A becomes a storage whose stream CONTENTS holds the former bytes.
  ASSERT_EQ(root->CreateStorage(u"A", kRW | STGM_CONVERT, 0, 0, conv.put()), STG_S_CONVERTED);
  EXPECT_EQ(streamText(conv.get(), u"CONTENTS"), "alpha");

  ComPtr<IStorage> cur = root;
  int depth = 0;
  HRESULT hr = S_OK;
  // The bound permits one attempt more than the limit, so the loop ends even if no limit is
  // enforced, and the checks below then fail. When the limit holds, the attempt at depth
  // kMaxStorageDepth fails and leaves its code in hr.
  while (depth <= qx::kMaxStorageDepth) {
    ComPtr<IStorage> next;
    hr = cur->CreateStorage(u"n", kRW, 0, 0, next.put());
    if (FAILED(hr)) break;
    // This drops the pointer to the parent while the child goes on working. Only the root has to
    // stay held, which the fixture does.
    cur = next;
    ++depth;
  }
  EXPECT_EQ(hr, STG_E_INVALIDFUNCTION);
  EXPECT_EQ(depth, qx::kMaxStorageDepth);
  cur = nullptr;
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  auto again = reopen();  // the deepest tree the writer makes reads back
  EXPECT_EQ(names(again.get()), (std::vector<std::u16string>{u"A", u"n", u"Sub"}));
}

TEST(StorageOnLockBytes, CreateModesAndHeaderChecks) {
  ComPtr<ILockBytes> lb;
  ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, lb.put()), S_OK);
  ComPtr<IStorage> stg;
  // Empty lock bytes hold no header, so they can't be opened as a storage, but creating one there
  // needs no STGM_CREATE.
  EXPECT_EQ(StgOpenStorageOnILockBytes(lb.get(), nullptr, STGM_READ, nullptr, 0, stg.put()), STG_E_INVALIDHEADER);
  EXPECT_EQ(StgIsStorageILockBytes(lb.get()), S_FALSE);
  ASSERT_EQ(StgCreateDocfileOnILockBytes(lb.get(), kRW, 0, stg.put()), S_OK);
  EXPECT_EQ(StgIsStorageILockBytes(lb.get()), S_OK);  // written at once
  stg = nullptr;
  // Once a storage is present, creating over it needs STGM_CREATE. Creation also needs write
  // access, and STGM_CREATE is refused when opening.
  EXPECT_EQ(StgCreateDocfileOnILockBytes(lb.get(), kRW, 0, stg.put()), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(StgCreateDocfileOnILockBytes(lb.get(), STGM_READ, 0, stg.put()), STG_E_INVALIDFLAG);
  EXPECT_EQ(StgOpenStorageOnILockBytes(lb.get(), nullptr, STGM_READ | STGM_CREATE, nullptr, 0, stg.put()),
            STG_E_INVALIDFLAG);
  EXPECT_EQ(StgOpenStorageOnILockBytes(lb.get(), nullptr, STGM_READ, nullptr, 1, stg.put()), STG_E_INVALIDPARAMETER);
}

TEST(StorageOnLockBytes, ExcludedElementsOpenAsEmptyStreams) {
  auto image = sampleImage();
  ComPtr<IStorage> stg;
  ASSERT_EQ(openImage(image, stg), S_OK);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, image.size());
  std::memcpy(GlobalLock(h), image.data(), image.size());
  GlobalUnlock(h);
  ComPtr<ILockBytes> lb;
  ASSERT_EQ(CreateILockBytesOnHGlobal(h, TRUE, lb.put()), S_OK);
  char16_t subName[] = u"sub";
  char16_t* snb[] = {subName, nullptr};
  ComPtr<IStorage> ex;
  ASSERT_EQ(StgOpenStorageOnILockBytes(lb.get(), nullptr, STGM_READ, snb, 0, ex.put()), S_OK);
  // The excluded name matches without case, and the storage Sub now opens as a stream. The empty
  // text proves that the open succeeded, as a failure would give a code in brackets.
  EXPECT_EQ(streamText(ex.get(), u"Sub"), "");
  EXPECT_EQ(streamText(ex.get(), u"A"), "alpha");
}

// ---- Stored form: corrupted and truncated images ----

TEST(StorageImage, EveryTruncationIsRefusedCleanly) {
  auto image = sampleImage();
  ComPtr<IStorage> stg;
  ASSERT_EQ(openImage(image, stg), S_OK);
  EXPECT_EQ(streamText(stg.get(), u"A"), "alpha");
  for (size_t n = 0; n < image.size(); ++n) {
    std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<ptrdiff_t>(n));
    HRESULT hr = openImage(cut, stg);
    // With fewer than 8 bytes the signature itself is incomplete, so the image is not recognised
    // as a storage. From 8 bytes on it is recognised but damaged, whether the cut falls in the
    // header or in the body.
    if (n < 8)
      EXPECT_EQ(hr, STG_E_INVALIDHEADER) << n;
    else
      EXPECT_EQ(hr, STG_E_DOCFILECORRUPT) << n;
    // The fuzz target's result is not compared with anything; this only has to run through without
    // crashing.
    LLVMFuzzerTestOneInput(cut.data(), cut.size());
  }
}

TEST(StorageImage, EveryBitFlipIsDetected) {
  auto image = sampleImage();
  for (size_t i = 0; i < image.size(); ++i) {
    // Tries the lowest, a middle and the highest bit of the byte, starting from a fresh copy so
    // that the image differs from the good one in exactly one bit.
    for (int bit : {0, 3, 7}) {
      auto bad = image;
      bad[i] ^= static_cast<uint8_t>(1u << bit);
      ComPtr<IStorage> stg;
      HRESULT hr = openImage(bad, stg);
      // The header and body checksums catch every single flip.
      EXPECT_TRUE(hr == STG_E_INVALIDHEADER || hr == STG_E_DOCFILECORRUPT || hr == STG_E_OLDDLL)
          << "offset " << i << " bit " << bit << " hr " << std::hex << hr;
      LLVMFuzzerTestOneInput(bad.data(), bad.size());
    }
  }
  LLVMFuzzerTestOneInput(image.data(), image.size());
}

// Images whose checksums are right but whose content lies: built by hand, field by field.
TEST(StorageImage, ConsistentChecksumsOverBadStructureAreRefused) {
  // Builds a 40-byte header and puts the body after it. Sixteen fixed bytes are followed by the
  // low and high halves of the body's size, the element count, the body's checksum, a zero, and
  // the checksum of the header so far.
  auto build = [](const std::vector<uint8_t>& body, uint32_t count) {
    std::vector<uint8_t> out = {'Q', 'X', 'S', 'T', 'G', '\r', '\n', 0x1A, 1, 0, 0, 0, 40, 0, 0, 0};
    auto put32 = [&](uint32_t v) {
      // Stores the lowest byte first, so 0x01020304 becomes 4, 3, 2, 1.
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    uint64_t size = body.size();
    put32(static_cast<uint32_t>(size));
    put32(static_cast<uint32_t>(size >> 32));
    put32(count);
    put32(static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    put32(0);
    // The argument is computed before its bytes are appended, so this checksum covers the 36 bytes
    // in front of it and not itself.
    put32(static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size()))));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  // Lays out one element: type, name length in UTF-16 units, the name with low bytes first, 44
  // zero bytes, and a tail that depends on the type. For type 1, a storage, the tail is a 32-bit
  // child count; for type 2, a stream, it is a 64-bit size followed by the content.
  auto element = [](uint8_t type, std::u16string name, std::vector<uint8_t> tail) {
    std::vector<uint8_t> e = {type, static_cast<uint8_t>(name.size())};
    for (char16_t c : name) {
      e.push_back(static_cast<uint8_t>(c));
      e.push_back(static_cast<uint8_t>(c >> 8));
    }
    e.resize(e.size() + 16 + 4 + 24, 0);
    e.insert(e.end(), tail.begin(), tail.end());
    return e;
  };
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<uint8_t> one = {1, 0, 0, 0}, two = {2, 0, 0, 0}, huge = {0xFF, 0xFF, 0xFF, 0xFF};
  const auto stream = element(2, u"s", {3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'});
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  };
  // Elements stand in the body with a parent directly before its children, and the header's count
  // includes the root. The stream that claims too much has a 1 in the fifth byte of its size,
  // which means 4,294,967,296 bytes with none following.
  const Case cases[] = {
      {"valid", build(cat(element(1, u"", one), stream), 2)},
      {"child count beyond the body", build(element(1, u"", huge), 1)},
      {"more elements than counted", build(cat(element(1, u"", one), stream), 1)},
      {"stream size beyond the body", build(cat(element(1, u"", one), element(2, u"s", {0, 0, 0, 0, 1, 0, 0, 0})), 2)},
      {"duplicate names", build(cat(cat(element(1, u"", two), stream), element(2, u"S", {0, 0, 0, 0, 0, 0, 0, 0})), 3)},
      {"bad name", build(cat(element(1, u"", one), element(2, u"a/b", {0, 0, 0, 0, 0, 0, 0, 0})), 2)},
      {"unnamed child", build(cat(element(1, u"", one), element(2, u"", {0, 0, 0, 0, 0, 0, 0, 0})), 2)},
      {"root is a stream", build(element(2, u"", {0, 0, 0, 0, 0, 0, 0, 0}), 1)},
      {"unknown type", build(cat(element(1, u"", one), element(7, u"x", {0, 0, 0, 0})), 2)},
      {"trailing bytes", build(cat(element(1, u"", {0, 0, 0, 0}), {0}), 1)},
  };
  for (const auto& c : cases) {
    ComPtr<IStorage> stg;
    // The valid row keeps the others honest: if the builder itself were wrong, the damaged rows
    // would be refused for the wrong reason and only this row would fail.
    EXPECT_EQ(openImage(c.image, stg), std::string(c.what) == "valid" ? S_OK : STG_E_DOCFILECORRUPT) << c.what;
    LLVMFuzzerTestOneInput(c.image.data(), c.image.size());
  }
  // Nesting beyond the limit is refused without deep recursion.
  std::vector<uint8_t> body;
  const int levels = qx::kMaxStorageDepth + 5;
  // Each storage announces one child and is followed directly by it, which makes a chain; only the
  // first, the root, has no name. The innermost one, added after the loop, has no children, so the
  // total is levels + 1 and the depth is the only thing wrong.
  for (int i = 0; i < levels; ++i) body = cat(body, element(1, i ? u"n" : u"", one));
  body = cat(body, element(1, u"n", {0, 0, 0, 0}));
  ComPtr<IStorage> stg;
  EXPECT_EQ(openImage(build(body, levels + 1), stg), STG_E_DOCFILECORRUPT);
  // A newer format version is reported as such.
  auto newer = sampleImage();
  newer[8] = 2;
  // The header's checksum is computed again over its first 36 bytes and stored at offset 36, so
  // the changed version is what gets reported and not a damaged header.
  uint32_t hcrc = static_cast<uint32_t>(crc32(0, newer.data(), 36));
  for (int i = 0; i < 4; ++i) newer[36 + i] = static_cast<uint8_t>(hcrc >> (8 * i));
  EXPECT_EQ(openImage(newer, stg), STG_E_OLDDLL);
}

// ---- File storages ----

TEST(FileStorage, RoundTripAndModes) {
  auto dir = qx::test::makeTempDir();
  auto path = u16(dir / "data.stg");
  ComPtr<IStorage> stg;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kRW, 0, stg.put()), S_OK);
  EXPECT_EQ(StgIsStorageFile(path.c_str()), S_OK);  // the file exists at once
  fill(stg.get());
  ComPtr<IStream> big;
  ASSERT_EQ(stg->CreateStream(u"Большой", kRW, 0, 0, big.put()), S_OK);
  std::string bytes(300000, '\0');
  // Seven is odd, so the low byte of i * 7 runs through all 256 values before it repeats; the
  // content includes zeros and line-end bytes that must survive unchanged.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write(big.get(), bytes);
  big = nullptr;
  STATSTG st{};
  ASSERT_EQ(stg->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(st.pwcsName), path);
  CoTaskMemFree(st.pwcsName);
  stg = nullptr;  // direct mode: the final release writes the file

  ComPtr<IStorage> again;
  EXPECT_EQ(StgCreateDocfile(path.c_str(), kRW, 0, again.put()), STG_E_FILEALREADYEXISTS);
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, again.put()), S_OK);
  EXPECT_EQ(names(again.get()), (std::vector<std::u16string>{u"A", u"Sub", u"Большой"}));
  EXPECT_EQ(streamText(again.get(), u"большой"), bytes);
  ComPtr<IStorage> sub;
  ASSERT_EQ(again->OpenStorage(u"Sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put()), S_OK);
  EXPECT_EQ(streamText(sub.get(), u"b"), "beta");

  auto missing = u16(dir / "missing.stg");
  // A missing file in an existing folder and a missing folder give different codes.
  EXPECT_EQ(StgOpenStorage(missing.c_str(), nullptr, STGM_READ, nullptr, 0, again.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(StgIsStorageFile(missing.c_str()), STG_E_FILENOTFOUND);
  auto noDir = u16(dir / "no" / "such.stg");
  EXPECT_EQ(StgOpenStorage(noDir.c_str(), nullptr, STGM_READ, nullptr, 0, again.put()), STG_E_PATHNOTFOUND);
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // it is opened as a storage. Asking whether it is a storage gives a plain no, while opening it
  // is an error.
  std::ofstream(dir / "text.txt") << "just some text, not a storage";
  auto text = u16(dir / "text.txt");
  EXPECT_EQ(StgIsStorageFile(text.c_str()), S_FALSE);
  EXPECT_EQ(StgOpenStorage(text.c_str(), nullptr, STGM_READ, nullptr, 0, again.put()), STG_E_INVALIDHEADER);
}

TEST(FileStorage, ReplaceIsAtomicUntilCommit) {
  auto dir = qx::test::makeTempDir();
  auto path = u16(dir / "data.stg");
  {
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kRW, 0, stg.put()), S_OK);
    fill(stg.get());
  }
  auto fileBytes = [&] {
    std::ifstream in(dir / "data.stg", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = fileBytes();

  ComPtr<IStorage> stg;
  // STGM_CREATE alone would replace the file's content; together with STGM_TRANSACTED the
  // replacement waits for the commit.
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kRW | STGM_CREATE | STGM_TRANSACTED, 0, stg.put()), S_OK);
  ComPtr<IStream> s;
  ASSERT_EQ(stg->CreateStream(u"new", kRW, 0, 0, s.put()), S_OK);
  write(s.get(), "fresh");
  EXPECT_EQ(fileBytes(), before);  // the previous file is intact until the commit
  ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
  ComPtr<IStorage> check;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, check.put()), S_OK);
  EXPECT_EQ(names(check.get()), (std::vector<std::u16string>{u"new"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary file left behind

  // A transacted root released without commit leaves the file as committed.
  ASSERT_EQ(stg->DestroyElement(u"new"), S_OK);
  stg = nullptr;
  check = nullptr;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, check.put()), S_OK);
  EXPECT_EQ(streamText(check.get(), u"new"), "fresh");
}

// A whole-file replacement keeps the old file when it cannot be written whole (a full disk, a
// folder that takes no new file, a file that may not be written), leaves no temporary file, and
// keeps the mode of the file.
TEST(FileStorage, WholeFileReplacementKeepsTheOldFileOnFailure) {
  auto dir = qx::test::makeTempDir();
  const std::string path = (dir / "out.bin").string();
  auto fileBytes = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<uint8_t> big(8192, 'x');
  ASSERT_EQ(qx::replaceFileWhole(path, big), S_OK);
  EXPECT_EQ(fileBytes(), std::string(8192, 'x'));
  // Sets a particular mode that the next replacement has to carry over to the new file.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const std::vector<uint8_t> small{'o', 'l', 'd'};
  ASSERT_EQ(qx::replaceFileWhole(path, small), S_OK);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  HRESULT hr = S_OK;
  {
    // The limit of 4096 is below the 8192 bytes to be written, so the write can't complete. The
    // result is kept in a variable declared outside and checked after the block, when the limit
    // object is gone.
    qx::test::FileSizeLimit limit(4096);
    hr = qx::replaceFileWhole(path, big);
  }
  EXPECT_EQ(hr, STG_E_MEDIUMFULL);
  EXPECT_EQ(fileBytes(), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  if (::geteuid() != 0) {  // root writes into a read-only folder or file all the same
    ASSERT_EQ(::chmod(path.c_str(), 0440), 0);
    EXPECT_EQ(qx::replaceFileWhole(path, big), STG_E_ACCESSDENIED);  // as the file itself refuses
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
    EXPECT_EQ(qx::replaceFileWhole(path, big), STG_E_ACCESSDENIED);
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(fileBytes(), "old");
  }
  // Through a symbolic link (relative, and a link to it) the file named is replaced and the links
  // stay.
  std::filesystem::create_directory(dir / "sub");
  // A relative target is resolved from the folder that holds the link, so it leads from sub up to
  // out.bin. The second link points to this one, which makes two steps to the real file.
  std::filesystem::create_symlink("../out.bin", dir / "sub" / "link.bin");
  std::filesystem::create_symlink(dir / "sub" / "link.bin", dir / "link2.bin");
  ASSERT_EQ(qx::replaceFileWhole((dir / "link2.bin").string(), small), S_OK);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link2.bin"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "sub" / "link.bin"));
  ASSERT_EQ(qx::replaceFileWhole((dir / "sub" / "link.bin").string(), big), S_OK);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "sub" / "link.bin"));
  EXPECT_EQ(fileBytes(), std::string(8192, 'x'));
  // The only entry in sub is the link, so neither a copy of the file nor a temporary one was left
  // beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 1);
  // A name as long as a name may be (255 bytes, two-byte characters) is replaced too.
  std::string longName;
  while (longName.size() < 250) longName += "\xD0\xB6";
  // The loop stops at 250 bytes, which is 125 two-byte characters, and these five make 255. A
  // temporary name formed by adding to such a name would be too long for the file system.
  longName += "1.pdf";
  const std::string longPath = (dir / "sub" / longName).string();
  ASSERT_EQ(qx::replaceFileWhole(longPath, small), S_OK);
  ASSERT_EQ(qx::replaceFileWhole(longPath, big), S_OK);
  EXPECT_EQ(std::filesystem::file_size(longPath), big.size());
  // The two entries are the link and the file with the long name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 2);
}

// A storage saved through a symbolic link replaces the file the link names, the link staying; a
// file that may not be written is neither opened nor created over for writing, nor replaced by a
// later commit.
TEST(FileStorage, ALinkedFileIsSavedInPlaceAndAReadOnlyFileIsNotWritten) {
  auto dir = qx::test::makeTempDir();
  std::filesystem::create_directory(dir / "real");
  const auto file = dir / "real" / "data.stg";
  {
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfile(u16(file).c_str(), kRW, 0, stg.put()), S_OK);
    fill(stg.get());
  }
  std::filesystem::create_symlink("real/data.stg", dir / "link.stg");
  const auto link = u16(dir / "link.stg");
  // The same save is done in both modes: a direct root writes when it is released, a transacted
  // one at its commit. Different texts show that the second round really wrote, and STGM_CREATE
  // lets it replace the stream of the first.
  for (const DWORD mode : {kRW, kRW | STGM_TRANSACTED}) {
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgOpenStorage(link.c_str(), nullptr, mode, nullptr, 0, stg.put()), S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(stg->CreateStream(u"via link", kRW | STGM_CREATE, 0, 0, s.put()), S_OK);
    write(s.get(), mode & STGM_TRANSACTED ? "committed" : "released");
    s = nullptr;
    if (mode & STGM_TRANSACTED) {
      ASSERT_EQ(stg->Commit(STGC_DEFAULT), S_OK);
    }
    stg = nullptr;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.stg")) << mode;
    ComPtr<IStorage> check;
    // Reads through the real path, so the content is known to be in the linked file and not in a
    // new file put in place of the link.
    ASSERT_EQ(StgOpenStorage(u16(file).c_str(), nullptr, STGM_READ, nullptr, 0, check.put()), S_OK);
    EXPECT_EQ(streamText(check.get(), u"via link"), mode & STGM_TRANSACTED ? "committed" : "released");
    EXPECT_EQ(streamText(check.get(), u"A"), "alpha");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "real"), {}), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);

  if (::geteuid() == 0) return;  // root writes into a read-only file all the same
  ComPtr<IStorage> open;
  // Opened while the file could still be written; the mode changes afterwards, so only the commit
  // can notice it.
  ASSERT_EQ(StgOpenStorage(u16(file).c_str(), nullptr, kRW | STGM_TRANSACTED, nullptr, 0, open.put()), S_OK);
  ASSERT_EQ(::chmod(file.c_str(), 0440), 0);
  ComPtr<IStorage> refused;
  // The refusal comes already at the open, before there is work that could not be saved, and the
  // result pointer stays empty. Opening the same file for reading still succeeds.
  EXPECT_EQ(StgOpenStorage(link.c_str(), nullptr, kRW, nullptr, 0, refused.put()), STG_E_ACCESSDENIED);
  EXPECT_FALSE(refused);
  EXPECT_EQ(StgCreateDocfile(link.c_str(), kRW | STGM_CREATE, 0, refused.put()), STG_E_ACCESSDENIED);
  EXPECT_FALSE(refused);
  EXPECT_EQ(StgOpenStorage(link.c_str(), nullptr, STGM_READ, nullptr, 0, refused.put()), S_OK);
  refused = nullptr;
  ASSERT_EQ(open->DestroyElement(u"A"), S_OK);
  EXPECT_EQ(open->Commit(STGC_DEFAULT), STG_E_ACCESSDENIED);  // made read-only after the open
  open = nullptr;
  ComPtr<IStorage> check;
  ASSERT_EQ(StgOpenStorage(u16(file).c_str(), nullptr, STGM_READ, nullptr, 0, check.put()), S_OK);
  EXPECT_EQ(streamText(check.get(), u"A"), "alpha");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0440u);
  ::chmod(file.c_str(), 0640);

  // A writable file in a folder that may not be written cannot be replaced either.
  ASSERT_EQ(::chmod((dir / "real").c_str(), 0555), 0);
  // The file itself may be written again here, but replacing it needs a new entry in its folder,
  // so write access is refused at the open. Reading needs no such entry and is granted.
  EXPECT_EQ(StgOpenStorage(link.c_str(), nullptr, kRW, nullptr, 0, refused.put()), STG_E_ACCESSDENIED);
  EXPECT_FALSE(refused);
  EXPECT_EQ(StgCreateDocfile(link.c_str(), kRW | STGM_CREATE, 0, refused.put()), STG_E_ACCESSDENIED);
  EXPECT_FALSE(refused);
  EXPECT_EQ(StgOpenStorage(link.c_str(), nullptr, STGM_READ, nullptr, 0, refused.put()), S_OK);
  refused = nullptr;
  ::chmod((dir / "real").c_str(), 0755);
}

TEST(FileStorage, TruncatedOrDamagedFilesAreDetectedOnOpen) {
  auto dir = qx::test::makeTempDir();
  auto path = u16(dir / "data.stg");
  {
    ComPtr<IStorage> stg;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kRW, 0, stg.put()), S_OK);
    fill(stg.get());
  }
  auto full = std::filesystem::file_size(dir / "data.stg");
  // Covers one byte missing, half the file, one byte past the 40-byte header and one byte short of
  // it. These sizes keep the 8-byte signature, so the answer is damage and not an unknown header.
  for (auto size : {full - 1, full / 2, uint64_t{41}, uint64_t{39}}) {
    auto copy = dir / ("cut" + std::to_string(size) + ".stg");
    std::filesystem::copy_file(dir / "data.stg", copy);
    std::filesystem::resize_file(copy, size);
    ComPtr<IStorage> stg;
    EXPECT_EQ(StgOpenStorage(u16(copy).c_str(), nullptr, STGM_READ, nullptr, 0, stg.put()), STG_E_DOCFILECORRUPT)
        << size;
  }
  {
    std::fstream f(dir / "data.stg", std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites one byte near the end and leaves the length as it was, so the size fits and the
    // body's checksum has to find the change.
    f.seekp(static_cast<std::streamoff>(full - 3));
    f.put('#');
  }
  ComPtr<IStorage> stg;
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ, nullptr, 0, stg.put()), STG_E_DOCFILECORRUPT);
}

TEST(FileStorage, TemporaryFileIsDeletedOnRelease) {
  ComPtr<IStorage> stg;
  // With a null name the library chooses the path, which the test can learn only from Stat.
  ASSERT_EQ(StgCreateDocfile(nullptr, kRW | STGM_DELETEONRELEASE, 0, stg.put()), S_OK);
  STATSTG st{};
  ASSERT_EQ(stg->Stat(&st, STATFLAG_DEFAULT), S_OK);
  std::filesystem::path path = qx::toUtf8(st.pwcsName);
  CoTaskMemFree(st.pwcsName);
  EXPECT_TRUE(std::filesystem::exists(path));
  stg = nullptr;
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ClassStream, WritesSixteenLittleEndianBytes) {
  auto s = memoryStream();
  const CLSID cls{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  ASSERT_EQ(WriteClassStm(s.get(), cls), S_OK);
  HGLOBAL h = nullptr;
  GetHGlobalFromStream(s.get(), &h);
  // The first three fields are stored with their lowest byte first, so 0x01020304 becomes 4, 3, 2,
  // 1 and 0x0506 becomes 6, 5. The last eight bytes keep their order.
  const uint8_t expected[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(GlobalSize(h), 16u);
  EXPECT_EQ(std::memcmp(GlobalLock(h), expected, 16), 0);
  GlobalUnlock(h);
  seek(s.get(), 0, STREAM_SEEK_SET);
  CLSID back{};
  ASSERT_EQ(ReadClassStm(s.get(), &back), S_OK);
  EXPECT_EQ(back, cls);
  // The 16 bytes were used up by the first read, so the second finds none; too few bytes for a
  // class is an error here, unlike a plain read at the end.
  EXPECT_EQ(ReadClassStm(s.get(), &back), STG_E_READFAULT);
}

// ---- Storage images (the bytes of a storage on memory) ----

namespace {

// Returns an HRESULT instead of using ASSERT, because SaveStorageImage calls it through a lambda
// and passes its answer on.
HRESULT writeSetting(IStorage* s, const char* text) {
  ComPtr<IStream> stream;
  HRESULT hr = s->CreateStream(u"Setting", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, stream.put());
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  return stream->Write(text, static_cast<ULONG>(std::strlen(text)), &written);
}

}  // namespace

TEST(StorageImage, SavedImageOpensWithWhatWasSaved) {
  std::vector<BYTE> bytes;
  // The callback fills the storage and does not commit it, yet the bytes handed back contain what
  // it wrote.
  ASSERT_EQ(qx::SaveStorageImage([](IStorage* s) { return writeSetting(s, "scale=log"); }, bytes), S_OK);
  ASSERT_FALSE(bytes.empty());
  ComPtr<IStorage> image;
  ASSERT_EQ(qx::OpenStorageImage(bytes.data(), static_cast<ULONG>(bytes.size()), image.put()), S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(image->OpenStream(u"Setting", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put()), S_OK);
  char text[32] = {};
  ULONG read = 0;
  ASSERT_EQ(stream->Read(text, sizeof text, &read), S_OK);
  EXPECT_EQ(std::string(text, read), "scale=log");
}

TEST(StorageImage, ASaveThatKeepsNothingOrFailsGivesNoBytes) {
  const struct {
    // S_FALSE is formally a success, but here it means that nothing was kept, so it gives no bytes
    // either. The callback's own code is returned unchanged, and the vector starts with three
    // bytes to prove that it is emptied.
    HRESULT answer;
  } cases[] = {{S_FALSE}, {E_ACCESSDENIED}, {STG_E_MEDIUMFULL}};
  for (const auto& c : cases) {
    std::vector<BYTE> bytes = {1, 2, 3};
    EXPECT_EQ(qx::SaveStorageImage([&](IStorage*) { return c.answer; }, bytes), c.answer);
    EXPECT_TRUE(bytes.empty());
  }
}

TEST(StorageImage, BytesThatAreNoStorageOpenNothing) {
  // The three rows are bytes without the signature, fewer bytes than a signature has, and a null
  // pointer with a nonzero size; the last is an argument error and not a bad header.
  const std::vector<BYTE> garbage(600, 0x5A);
  const struct {
    const BYTE* data;
    ULONG size;
    HRESULT expected;
  } cases[] = {
      {garbage.data(), static_cast<ULONG>(garbage.size()), STG_E_INVALIDHEADER},
      {garbage.data(), 3, STG_E_INVALIDHEADER},
      {nullptr, 8, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    ComPtr<IStorage> image;
    EXPECT_EQ(qx::OpenStorageImage(c.data, c.size, image.put()), c.expected) << c.size;
    EXPECT_FALSE(image);
  }
}
