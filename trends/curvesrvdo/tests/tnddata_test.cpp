// The trend data set: the map of value arrays, the pointer passed within the process, the stream
// between processes (also through a child process) and its damaged forms, the self-test.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "fixture.h"

namespace curvesrv::test {
namespace {

using DataSet = Curvesrv;

// The tag is set before the values go in, and they are added one at a time in the order given.
// Callers get the base interface, the form AddArray and GetArray work with.
qx::ComPtr<ITagArrayBase> wordArray(USHORT tag, std::initializer_list<WORD> values) {
  auto a = Curvesrv::make<IWordTagArray>(CLSID_WordTagArray_Impl);
  a->SetTag(tag);
  for (WORD v : values) a->Add(&v);
  qx::ComPtr<ITagArrayBase> base;
  // The base pointer holds its own reference, so the array lives on when the typed pointer goes
  // out of scope.
  EXPECT_EQ(a->QueryInterface(IID_ITagArrayBase, base.put_void()), S_OK);
  return base;
}

// A data set with a time array of two records, arrays under 7 and 3 (added in that order) and
// the value 0xBEEF.
qx::ComPtr<ITndData> sample() {
  auto d = Curvesrv::make<ITndData>(CLSID_TndData_Impl);
  auto times = Curvesrv::make<ITndTimeArray>(CLSID_CTndTimeArray_Impl);
  // Two eight-byte records that differ just in their sixth and seventh bytes, so mixing them up
  // changes the text of describe.
  const TTndTime t1 = {{24, 5, 17, 10, 30, 0, 50, 0}}, t2 = {{24, 5, 17, 10, 30, 1, 0, 0}};
  times->Add(&t1);
  times->Add(&t2);
  d->SetTimeArray(times.get());
  // Tag 7 goes in before tag 3 on purpose: a stream with 3 first then proves sorting by tag, not
  // order of insertion.
  d->AddArray(wordArray(7, {70, 71}).get());
  auto rar = Curvesrv::make<IWordParamRarTagArray>(CLSID_WordParamRarTagArray_Impl);
  rar->SetTag(3);
  const TWordParamRar r = {{300, 1, 2}, {301, 0, 0}};
  rar->Add(&r);
  qx::ComPtr<ITagArrayBase> base;
  rar->QueryInterface(IID_ITagArrayBase, base.put_void());
  d->AddArray(base.get());
  d->SetWord(0xBEEF);
  return d;
}

// What a data set holds, as text, for comparisons.
std::string describe(ITndData* d) {
  std::string out;
  qx::ComPtr<ITndTimeArray> times;
  EXPECT_EQ(d->GetTimeArray(times.put()), S_OK);
  // A set without a time array answers S_OK with a null pointer. The text then starts directly
  // with the first tag or the word.
  if (times) {
    // Each time record is compared as eight raw bytes, so two records give sixteen numbers.
    const auto* b = reinterpret_cast<const uint8_t*>(times->GetData());
    out += "times";
    for (ULONG i = 0; i < times->GetCount() * 8; ++i) out += " " + std::to_string(b[i]);
  }
  qx::ComPtr<ITagArray> tags;
  EXPECT_EQ(d->GetTags(tags.put()), S_OK);
  // The text follows the order in which GetTags lists the tags, so two sets compare equal only if
  // they also list them alike.
  for (ULONG i = 0; tags && i < tags->GetCount(); ++i) {
    const TTag tag = tags->GetData()[i];
    qx::ComPtr<ITagArrayBase> a;
    EXPECT_EQ(d->GetArray(tag, a.put()), S_OK);
    // The array's own stream stands for its content, which covers arrays of different element
    // types without knowing their classes.
    const Bytes s = Curvesrv::streamed(a.get());
    out += "; tag " + std::to_string(tag) + ":";
    for (uint8_t b : s) out += " " + std::to_string(b);
  }
  USHORT w = 0;
  d->GetWord(&w);
  return out + "; word " + std::to_string(w);
}

TEST_F(DataSet, TheMapOfArrays) {
  auto d = make<ITndData>(CLSID_TndData_Impl);
  qx::ComPtr<ITndTimeArray> times;
  ASSERT_EQ(d->GetTimeArray(times.put()), S_OK);
  EXPECT_EQ(times.get(), nullptr);
  EXPECT_EQ(d->SetTimeArray(nullptr), E_INVALIDARG);
  EXPECT_EQ(d->AddArray(nullptr), E_INVALIDARG);
  qx::ComPtr<ITagArray> tags;
  ASSERT_EQ(d->GetTags(tags.put()), S_OK);
  EXPECT_EQ(tags->GetCount(), 0u);
  auto first = wordArray(9, {1});
  ASSERT_EQ(d->AddArray(first.get()), S_OK);
  // A number already present is refused and the first array stays, as the pointer comparison below
  // confirms.
  EXPECT_EQ(d->AddArray(wordArray(9, {2}).get()), E_INVALIDARG);
  // The odd pointer value is a marker: a miss returns S_FALSE and leaves the out pointer
  // unwritten, so a caller has to set it to null beforehand.
  ITagArrayBase* untouched = reinterpret_cast<ITagArrayBase*>(0x1234);
  EXPECT_EQ(d->GetArray(10, &untouched), S_FALSE);
  EXPECT_EQ(untouched, reinterpret_cast<ITagArrayBase*>(0x1234));
  EXPECT_EQ(d->GetArray(9, nullptr), E_INVALIDARG);
  qx::ComPtr<ITagArrayBase> got;
  ASSERT_EQ(d->GetArray(9, got.put()), S_OK);
  EXPECT_EQ(got.get(), first.get());
  // The key is the number at the time it was added.
  first->SetTag(1);
  ASSERT_EQ(d->GetArray(9, got.put()), S_OK);
  // Renumbering the array to 1 did not move its entry, so nothing is found to remove under 1,
  // while 9 still works.
  EXPECT_EQ(d->RemoveArray(1), S_FALSE);
  EXPECT_EQ(d->RemoveArray(9), S_OK);
  EXPECT_EQ(d->GetWord(nullptr), E_INVALIDARG);
}

// For an in-process context the set names the standard marshaler as its unmarshal class, and the
// round trip gives back the identical object, not a copy.
TEST_F(DataSet, WithinTheProcessTheSamePointerCrosses) {
  auto d = sample();
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(d->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  CLSID cid{};
  ASSERT_EQ(m->GetUnmarshalClass(IID_ITndData, d.get(), MSHCTX_INPROC, nullptr, 0, &cid), S_OK);
  EXPECT_EQ(cid, qx::kStandardMarshalClsid);
  auto same = roundTrip<ITndData>(d.get(), MSHCTX_INPROC);
  EXPECT_EQ(same.get(), d.get());
}

TEST_F(DataSet, BetweenProcessesByValueInAscendingTagOrder) {
  auto d = sample();
  const Bytes s = streamed(d.get(), MSHCTX_LOCAL);
  // Time array packet, then two packets (tags 3 and 7), then the value.
  ASSERT_GT(s.size(), 10u);
  EXPECT_EQ(qx::getU32(s.data()), 1u);
  // The time array's packet is the marshal header, a four-byte record count and 2 * 8 = 16 bytes
  // of records. It starts at offset 4, after the leading flag; the array count follows it, so the
  // first array packet begins at 8 + timePacket.
  const size_t timePacket = kMarshalHeaderSize + 4 + 16;
  EXPECT_EQ(qx::getGuid(s.data() + 4 + 24), CLSID_CTndTimeArray_Impl);
  EXPECT_EQ(qx::getU32(s.data() + 4 + timePacket), 2u);
  const uint8_t* first = s.data() + 8 + timePacket;
  EXPECT_EQ(qx::getGuid(first + 8), IID_ITagArrayBase);
  EXPECT_EQ(qx::getGuid(first + 24), CLSID_WordParamRarTagArray_Impl);
  // The array's own data begins right behind the header with its two-byte tag: 3, although it was
  // added second.
  EXPECT_EQ(qx::getU16(first + kMarshalHeaderSize), 3);
  EXPECT_EQ(qx::getU16(s.data() + s.size() - 2), 0xBEEF);
  qx::ComPtr<IMarshal> m;
  d->QueryInterface(IID_IMarshal, m.put_void());
  DWORD max = 0;
  ASSERT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, 0, &max), S_OK);
  // The size given is exact, not merely an upper bound, and is worked out from the object itself,
  // as the interface pointer passed is null.
  EXPECT_EQ(max, s.size());
  CLSID cid{};
  EXPECT_EQ(m->GetUnmarshalClass(IID_ITagArray, nullptr, MSHCTX_LOCAL, nullptr, 0, &cid), E_INVALIDARG);

  auto copy = roundTrip<ITndData>(d.get(), MSHCTX_LOCAL);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), d.get());
  EXPECT_EQ(describe(copy.get()), describe(d.get()));
}

TEST_F(DataSet, DamagedAndDuplicateStreams) {
  auto d = sample();
  const Bytes whole = streamed(d.get(), MSHCTX_LOCAL);
  // The stream is cut at each length from 0 to one byte short of whole. Even losing the last byte
  // of the closing value must count as failure. Each cut is read into a new object, so nothing
  // from an earlier attempt can help.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto fresh = make<ITndData>(CLSID_TndData_Impl);
    EXPECT_TRUE(FAILED(readInto(fresh.get(), Bytes(whole.begin(), whole.begin() + cut))));
  }
  // Two arrays with the same number: the second dropped, S_FALSE, what was read kept.
  Bytes dup = {0, 0, 0, 0, 2, 0, 0, 0};
  // The eight bytes above mean no time array and two arrays. Both packets carry tag 4, the first
  // with the value 5, the second with 6.
  for (WORD v : {5, 6}) {
    const Bytes p = packetOf(wordArray(4, {v}).get(), IID_ITagArrayBase, MSHCTX_LOCAL);
    dup.insert(dup.end(), p.begin(), p.end());
  }
  dup.insert(dup.end(), {1, 0});
  auto fresh = make<ITndData>(CLSID_TndData_Impl);
  EXPECT_EQ(readInto(fresh.get(), dup), S_FALSE);
  // Tag 4 as two bytes, count 1 as four, value 5 as two. The word stays 0 although the stream ends
  // in 1, so the closing value is not taken over after a duplicate.
  EXPECT_EQ(describe(fresh.get()), "; tag 4: 4 0 1 0 0 0 5 0; word 0");
  // A stream announcing 2^31 arrays holding none.
  const Bytes many = {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0};
  EXPECT_TRUE(FAILED(readInto(fresh.get(), many)));
  // The stream is the intact one, so the refusal comes from the interface asked for.
  EXPECT_EQ(readInto(fresh.get(), whole, IID_ITagArray), E_INVALIDARG);
}

TEST_F(DataSet, SelfTest) {
  auto t = make<ITndTestData>(CLSID_TndData_Impl);
  LPSTR text = nullptr;
  EXPECT_FALSE(t->CheckTestData(&text));
  EXPECT_EQ(text, nullptr);  // never written
  ASSERT_TRUE(t->FillTestData(&text));
  // The copy has to be made before the check: afterwards the original lists no tags, while the
  // copy still passes a check of its own.
  auto copy = roundTrip<ITndTestData>(t.get(), MSHCTX_LOCAL);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(t->CheckTestData(&text));
  EXPECT_EQ(text, nullptr);
  qx::ComPtr<ITndData> d;
  t->QueryInterface(IID_ITndData, d.put_void());
  qx::ComPtr<ITagArray> tags;
  d->GetTags(tags.put());
  EXPECT_EQ(tags->GetCount(), 0u);
  EXPECT_TRUE(copy->CheckTestData(nullptr));
}

// ---- through another process ----
// The child reads the data set the parent wrote into the shared home, checks it, and writes what
// it read back for the parent.
int runChild(const std::string& test) {
  // Starts this same test program for one DataSetChild test. The variable passed along is what
  // keeps that test from skipping itself.
  return qx::test::runSelfChild("DataSetChild." + test, {{"CURVESRV_PARENT_HOME", qx::test::home().string()}});
}

// The temporary stream closes at the end of the statement, so the file is complete before a child
// is started to read it.
void writeFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// A file that cannot be opened gives empty bytes, not an error; the failure then shows when the
// bytes are unmarshaled.
Bytes readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

TEST(DataSetChild, ReadsAndWritesBack) {
  const char* home = std::getenv("CURVESRV_PARENT_HOME");
  if (!home) GTEST_SKIP() << "runs as a child of DataSet.CrossesToAnotherProcessAndBack";
  setenv("QX_HOME", home, 1);
  // Loading the library lists its classes for reading.
  Curvesrv::make<ITagArray>(CLSID_CTagArray_Impl);
  qx::ComPtr<ITndData> d;
  qx::ComPtr<IStream> in = streamOf(readFile(std::filesystem::path(home) / "to-child.bin"));
  // A failed assertion here ends the child with a non-zero exit code, which is how the parent
  // learns of it.
  ASSERT_EQ(CoUnmarshalInterface(in.get(), IID_ITndData, d.put_void()), S_OK);
  std::ofstream(std::filesystem::path(home) / "child-saw.txt") << describe(d.get());
  writeFile(std::filesystem::path(home) / "from-child.bin", Curvesrv::packetOf(d.get(), IID_ITndData, MSHCTX_LOCAL));
}

// The two directions are checked apart: the child's text shows whether it read the set correctly,
// the stream it wrote back whether it also marshals correctly. A failure thus points to one side.
TEST_F(DataSet, CrossesToAnotherProcessAndBack) {
  auto d = sample();
  const std::filesystem::path home = qx::test::home();
  writeFile(home / "to-child.bin", packetOf(d.get(), IID_ITndData, MSHCTX_LOCAL));
  ASSERT_EQ(runChild("ReadsAndWritesBack"), 0);
  std::ifstream saw(home / "child-saw.txt");
  std::string seen((std::istreambuf_iterator<char>(saw)), {});
  EXPECT_EQ(seen, describe(d.get()));
  qx::ComPtr<ITndData> back;
  qx::ComPtr<IStream> in = streamOf(readFile(home / "from-child.bin"));
  ASSERT_EQ(CoUnmarshalInterface(in.get(), IID_ITndData, back.put_void()), S_OK);
  EXPECT_EQ(describe(back.get()), describe(d.get()));
}

}  // namespace
}  // namespace curvesrv::test
