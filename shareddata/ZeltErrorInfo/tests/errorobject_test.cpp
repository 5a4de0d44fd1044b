// The error object: its read-only IErrorInfo view, the record list, the stream form byte for
// byte, marshalling by value, refusal of damaged streams, and registration into a fresh
// installation through qxregsvr.
#include <filesystem>

#include "fixture.h"
#include "qx/testing.h"

namespace zerr::test {
namespace {

using qx::test::readClassesString;

// A record to add; texts given as literals (null: none).
HRESULT add(IErrorRecordList* list, HRESULT hr, const char16_t* text, const char16_t* function,
            const char16_t* sourceFile, DWORD line, DWORD threadId) {
  // The three Bstr locals own the strings until the function returns, so the record passed on only
  // borrows them and AddRecord has to keep its own copies. Null is decided by the literal's
  // pointer and not by the Bstr, which keeps u"" (present but empty) apart from nullptr (absent).
  qx::Bstr d(text ? text : u""), f(function ? function : u""), s(sourceFile ? sourceFile : u"");
  ERROR_RECORD_tag r{hr, text ? d.get() : nullptr, function ? f.get() : nullptr, sourceFile ? s.get() : nullptr,
                     line, threadId};
  return list->AddRecord(&r);
}

TEST_F(ErrorObjects, NewObjectAndRecords) {
  qx::ComPtr<IErrorRecordList> list = make();
  qx::ComPtr<IErrorInfo> info = list.query<IErrorInfo>();
  ASSERT_TRUE(info);
  // The getters must clear their out parameter even when they fail. Starting from a non-null value
  // makes the nullptr check below prove that a write took place.
  BSTR b = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(info->GetDescription(&b), E_POINTER);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(info->GetSource(&b), E_POINTER);
  EXPECT_EQ(info->GetHelpFile(&b), E_POINTER);
  // A null out pointer or null record is refused with E_INVALIDARG, which differs from the
  // E_POINTER given for a text that is absent.
  for (auto hr : {info->GetDescription(nullptr), info->GetSource(nullptr), info->GetHelpFile(nullptr),
                  info->GetGUID(nullptr), info->GetHelpContext(nullptr), list->GetRecordCount(nullptr),
                  list->AddRecord(nullptr)})
    EXPECT_EQ(hr, E_INVALIDARG);
  // Both g and n start from values other than the expected ones, so an untouched out parameter
  // would fail the test.
  GUID g = IID_IMarshal;
  EXPECT_EQ(info->GetGUID(&g), S_OK);
  EXPECT_EQ(g, GUID_NULL);
  DWORD n = 7;
  EXPECT_EQ(info->GetHelpContext(&n), S_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(list->GetRecordCount(&n), S_OK);
  EXPECT_EQ(n, 0u);

  EXPECT_EQ(add(list.get(), E_FAIL, u"A", u"C::f", u".\\unit", 10, 1), S_OK);
  EXPECT_EQ(add(list.get(), E_ABORT, u"B", u"C::g", u".\\unit", 20, 2), S_OK);
  // The object's description follows the latest record: "B" replaces "A", while both records stay
  // in the list in the order they were added.
  EXPECT_EQ(descriptionOf(info.get()), u"B");
  EXPECT_EQ(list->GetRecordCount(&n), S_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(recordAt(list.get(), 0), "80004005|10|1|A|C::f|.\\unit");
  EXPECT_EQ(recordAt(list.get(), 1), "80004004|20|2|B|C::g|.\\unit");
  ERROR_RECORD_tag r{};
  // Indexes start at zero, so with two records index 2 is the first one past the end.
  EXPECT_EQ(list->GetRecord(2, &r), E_INVALIDARG);
  EXPECT_EQ(list->GetRecord(0, nullptr), E_INVALIDARG);

  // A record without a text takes the description away.
  EXPECT_EQ(add(list.get(), 0xEE000001, nullptr, nullptr, nullptr, 0, 3), S_OK);
  EXPECT_EQ(info->GetDescription(&b), E_POINTER);
  EXPECT_EQ(recordAt(list.get(), 2), "EE000001|0|3|<none>|<none>|<none>");

  // The object answers for its four interfaces. ICreateErrorInfo, the interface with the setters,
  // is refused below, which leaves AddRecord and unmarshalling as the ways these tests change it.
  for (const IID* iid : {&IID_IUnknown, &IID_IErrorInfo, &IID_IErrorRecordList, &IID_IMarshal}) {
    qx::ComPtr<IUnknown> p;
    EXPECT_EQ(list->QueryInterface(*iid, p.put_void()), S_OK);
  }
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(list->QueryInterface(IID_ICreateErrorInfo, none.put_void()), E_NOINTERFACE);
}

// The two-record object of the stream examples below.
qx::ComPtr<IErrorRecordList> twoRecords() {
  // Creates the object directly because make() is a protected member of the fixture. The class
  // must already be registered, so call this only from an ErrorObjects test.
  qx::ComPtr<IErrorRecordList> list;
  EXPECT_EQ(CoCreateInstance(CLSID_CBrem2Error_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_IErrorRecordList,
                             list.put_void()),
            S_OK);
  EXPECT_EQ(add(list.get(), static_cast<HRESULT>(0x80004005), u"A", u"f", u".\\x", 17, 0x1234), S_OK);
  // The second record pairs an absent function with an empty source file, so the stream has to
  // show the two differently. Its line and thread id have distinct bytes, which exposes a wrong
  // byte order: 0x0102 is written as 02 01 00 00.
  EXPECT_EQ(add(list.get(), static_cast<HRESULT>(0xEE000002), u"B", nullptr, u"", 0x0102, 0xA0B0C0D0), S_OK);
  return list;
}

// Numbers are little-endian. A text is a byte count followed by UTF-16 with its terminator, so "B"
// counts 4, an empty text 2 and an absent one 0. The description's count is at offset 20, the
// record count at 36 and the first record at 40; the whole is 134 bytes. Each record has a fixed
// part of 24 bytes, then its texts in the order description, source file, function, which is not
// the order of the fields in ERROR_RECORD_tag. The damage tests patch and cut by these offsets, so
// a change of layout must move them too.
const Bytes kTwoRecordStream = {
    // interface id: all zero
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0,                                // source: absent
    4, 0, 0, 0, 'B', 0, 0, 0,                  // description "B"
    0, 0, 0, 0,                                // help file: absent
    0, 0, 0, 0,                                // help context
    2, 0, 0, 0,                                // two records
    0x05, 0x40, 0x00, 0x80,                    // hr
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // three pointer slots, written as zeros
    17, 0, 0, 0,                               // line
    0x34, 0x12, 0, 0,                          // thread id
    4, 0, 0, 0, 'A', 0, 0, 0,                  // description
    8, 0, 0, 0, '.', 0, '\\', 0, 'x', 0, 0, 0,  // source file
    4, 0, 0, 0, 'f', 0, 0, 0,                  // function
    0x02, 0x00, 0x00, 0xEE,                    // hr
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x02, 0x01, 0, 0,                          // line
    0xD0, 0xC0, 0xB0, 0xA0,                    // thread id
    4, 0, 0, 0, 'B', 0, 0, 0,                  // description
    2, 0, 0, 0, 0, 0,                          // source file: empty text
    0, 0, 0, 0,                                // function: absent
};

TEST_F(ErrorObjects, StreamFormByteForByte) {
  qx::ComPtr<IErrorRecordList> list = twoRecords();
  qx::ComPtr<IStream> stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IErrorInfo, list.get(), MSHCTX_DIFFERENTMACHINE, nullptr,
                               MSHLFLAGS_NORMAL),
            S_OK);
  Bytes all = bytesOf(stm.get());
  ASSERT_GE(all.size(), kMarshalHeaderSize);
  // CoMarshalInterface writes its own header first, with the class to create for unmarshalling at
  // offset 24. What the object itself writes starts only after kMarshalHeaderSize.
  EXPECT_EQ(qx::getGuid(all.data() + 24), CLSID_CBrem2Error_Impl);
  EXPECT_EQ(Bytes(all.begin() + kMarshalHeaderSize, all.end()), kTwoRecordStream);

  // The size bound: 42 + 2 x 1 for the header, 42 + 2 x (1 + 1 + 3) and 42 + 2 x (1 + 0 + 0).
  qx::ComPtr<IMarshal> m = list.query<IMarshal>();
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IErrorInfo, nullptr, MSHCTX_LOCAL, nullptr, 0, &size), S_OK);
  // The bound is 140 bytes against the 134 really written. It may be too large but never too
  // small, since a caller can size its buffer by it.
  EXPECT_EQ(size, 44u + 52u + 44u);
  EXPECT_GE(size, kTwoRecordStream.size());
  CLSID c{};
  // The answer depends neither on the interface asked for nor on the context: IDispatch in process
  // gives the same class as IErrorInfo gave for another machine.
  EXPECT_EQ(m->GetUnmarshalClass(IID_IDispatch, nullptr, MSHCTX_INPROC, nullptr, 0, &c), S_OK);
  EXPECT_EQ(c, CLSID_CBrem2Error_Impl);
  EXPECT_EQ(m->GetUnmarshalClass(IID_IErrorInfo, nullptr, 0, nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(m->MarshalInterface(nullptr, IID_IErrorInfo, nullptr, 0, nullptr, 0), E_INVALIDARG);
}

TEST_F(ErrorObjects, MarshalledByValue) {
  qx::ComPtr<IErrorRecordList> list = twoRecords();
  qx::ComPtr<IStream> stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IErrorInfo, list.get(), MSHCTX_DIFFERENTMACHINE, nullptr,
                               MSHLFLAGS_NORMAL),
            S_OK);
  // Marshalling leaves the stream at its end, and unmarshalling reads from the current position,
  // so it has to be rewound first.
  ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<IErrorInfo> copy;
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IErrorInfo, copy.put_void()), S_OK);
  // A different pointer shows that a new object was built from the bytes and that no reference to
  // the old one came back.
  ASSERT_NE(copy.get(), list.query<IErrorInfo>().get());
  EXPECT_EQ(descriptionOf(copy.get()), u"B");
  EXPECT_EQ(recordAt(copy.get(), 0), recordAt(list.get(), 0));
  // 258 is 0x0102 and 2695938256 is 0xA0B0C0D0, so the thread id survives as unsigned. The absent
  // function and the empty source file are still distinct after the trip.
  EXPECT_EQ(recordAt(copy.get(), 1), "EE000002|258|2695938256|B|<none>|");
  EXPECT_EQ(recordAt(copy.get(), 2), "<no record>");

  // Unmarshalling into an object replaces its header and drops its records.
  qx::ComPtr<IErrorRecordList> target = make();
  // Three old records against two in the stream: appending would give 5 and overwriting in place
  // would leave 3, so only a real replacement gives the count of 2 below.
  ASSERT_EQ(add(target.get(), E_FAIL, u"old", u"g", u"u", 1, 1), S_OK);
  ASSERT_EQ(add(target.get(), E_FAIL, u"old2", u"g", u"u", 1, 1), S_OK);
  ASSERT_EQ(add(target.get(), E_FAIL, u"old3", u"g", u"u", 1, 1), S_OK);
  // UnmarshalInterface is called directly here, so the stream holds the object's own bytes without
  // the header of CoMarshalInterface.
  qx::ComPtr<IStream> payload = streamOf(kTwoRecordStream);
  qx::ComPtr<IErrorRecordList> same;
  ASSERT_EQ(target.query<IMarshal>()->UnmarshalInterface(payload.get(), IID_IErrorRecordList, same.put_void()), S_OK);
  EXPECT_EQ(same.get(), target.get());
  DWORD n = 0;
  EXPECT_EQ(target->GetRecordCount(&n), S_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(descriptionOf(target.query<IErrorInfo>().get()), u"B");
}

// A stream that cannot tell its size and reports a short read as S_FALSE.
class ShortReads final : public qx::test::TestStream<ShortReads> {
 public:
  explicit ShortReads(Bytes b) : b_(std::move(b)) {}
  HRESULT Read(void* pv, ULONG cb, ULONG* got) override {
    // The read is cut to what is left. This needs pos_ to stay within b_.size(), as the unsigned
    // subtraction would wrap otherwise.
    size_t n = std::min<size_t>(cb, b_.size() - pos_);
    if (n) std::memcpy(pv, b_.data() + pos_, n);
    pos_ += n;
    if (got) *got = static_cast<ULONG>(n);
    // S_FALSE passes SUCCEEDED, so a reader that checks only for failure would take a short read
    // as complete.
    return n == cb ? S_OK : S_FALSE;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER*) override {
    // Asking for the position with a zero move is refused as well, so a decoder can learn neither
    // the size nor the position from this stream.
    if (origin != STREAM_SEEK_CUR || move.QuadPart >= 0) return E_NOTIMPL;  // only stepping back
    pos_ -= static_cast<size_t>(-move.QuadPart);
    return S_OK;
  }
  // Gives the test the position that Seek refuses to report.
  size_t pos() const { return pos_; }

 private:
  Bytes b_;
  size_t pos_ = 0;
};

TEST_F(ErrorObjects, DamagedStreamsAreRefused) {
  // Overwrites bytes in a copy of the good stream without changing its length, so the bytes must
  // fit at the given offset.
  auto patched = [](size_t at, std::initializer_list<uint8_t> v) {
    Bytes b = kTwoRecordStream;
    std::copy(v.begin(), v.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
  };
  // E_FAIL means the stream ran out, RPC_E_INVALID_DATA that a count was rejected for its value. A
  // text count of 0x01000000 is within the limit but longer than the stream, so it gives E_FAIL;
  // 0x40000000 is over the limit. The cuts fall after 10 of the 16 id bytes, after 2 of the 4
  // description bytes, just before the first record's thread id, and inside the last function's
  // count.
  const struct {
    const char* what;
    Bytes bytes;
    HRESULT expected;
  } cases[] = {
      {"cut in the interface id", Bytes(kTwoRecordStream.begin(), kTwoRecordStream.begin() + 10), E_FAIL},
      {"cut in a header text", Bytes(kTwoRecordStream.begin(), kTwoRecordStream.begin() + 26), E_FAIL},
      {"cut in a record", Bytes(kTwoRecordStream.begin(), kTwoRecordStream.begin() + 60), E_FAIL},
      {"cut in the last text", Bytes(kTwoRecordStream.begin(), kTwoRecordStream.end() - 1), E_FAIL},
      {"odd text length", patched(20, {3}), RPC_E_INVALID_DATA},
      {"text longer than the stream", patched(20, {0, 0, 0, 1}), E_FAIL},
      {"text beyond the limit", patched(20, {0, 0, 0, 0x40}), RPC_E_INVALID_DATA},
      {"more records than the stream holds", patched(36, {0xFF, 0xFF, 0, 0}), E_FAIL},
      {"record count beyond the limit", patched(36, {0xFF, 0xFF, 0xFF, 0x7F}), RPC_E_INVALID_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ErrorInfoData d;
    // The target starts with a known text, so a decoder that filled it while still reading would
    // be caught, even when the damage lies near the end.
    d.description = u"keep";
    qx::ComPtr<IStream> stm = streamOf(c.bytes);
    EXPECT_EQ(decodeErrorInfo(stm.get(), d), c.expected);
    EXPECT_EQ(d.description, Text(u"keep"));  // unchanged
  }

  // A text that cannot be read puts the stream back before its count; a short read is E_FAIL.
  qx::ComPtr<IStream> stm = streamOf(patched(20, {0, 0, 0, 1}));
  ErrorInfoData d;
  EXPECT_EQ(decodeErrorInfo(stm.get(), d), E_FAIL);
  // Offset 20 is where the description's count begins, so the four bytes of the count already read
  // have been given back.
  EXPECT_EQ(position(stm.get()), 20u);
  // Here the count of 4 is valid and the size is unknown, so the fault shows only when the read
  // yields 2 bytes. The decoder has to step back over those 2 and the count's 4, from 26 to 20.
  auto opaque = qx::makeObject<ShortReads>(Bytes(kTwoRecordStream.begin(), kTwoRecordStream.begin() + 26));
  EXPECT_EQ(decodeErrorInfo(opaque.get(), d), E_FAIL);
  EXPECT_EQ(opaque->pos(), 20u);
  auto whole = qx::makeObject<ShortReads>(kTwoRecordStream);
  EXPECT_EQ(decodeErrorInfo(whole.get(), d), S_OK);
  EXPECT_EQ(d.records.size(), 2u);
  // Decoding and encoding again gives identical bytes, so the decoder loses nothing that the
  // stream form carries.
  EXPECT_EQ(encodeErrorInfo(d), kTwoRecordStream);
}

// ---- registration ----

// The registered library: created by its CLSID (it has no ProgID), its packets readable once it
// is loaded.
TEST(ErrorInfoServer, RegistersCreatesAndUnregisters) {
  // This test does without the ErrorObjects fixture, so no class object is registered by hand and
  // the creation below relies on the registry entries.
  const std::string lib = qx::test::componentPath("ZeltErrorInfo").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);
  const std::u16string k = u"CLSID\\{D695B73E-2F3A-4824-8CDC-F918F8F44817}";
  EXPECT_EQ(readClassesString(k), u"CBrem2Error_Impl");
  // The registered path is the canonical one, whatever form was passed to the registration tool.
  EXPECT_EQ(qx::toUtf8(readClassesString(k + u"\\InprocServer32")), std::filesystem::canonical(lib).string());
  EXPECT_EQ(readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(readClassesString(k + u"\\ProgID"), u"<missing>");

  qx::ComPtr<IErrorRecordList> list;
  ASSERT_EQ(CoCreateInstance(CLSID_CBrem2Error_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_IErrorRecordList,
                             list.put_void()),
            S_OK);
  // Checked only after the creation, because that is what loads the library. This test does not
  // register the value-object class itself.
  EXPECT_TRUE(qx::isValueObjectClass(CLSID_CBrem2Error_Impl));
  // Cyrillic characters need both bytes of each UTF-16 unit, so a narrowing conversion on the way
  // would damage the text.
  ASSERT_EQ(add(list.get(), E_FAIL, u"\u041E\u0448\u0438\u0431\u043A\u0430", u"C::m", u"u", 5, 6), S_OK);
  qx::ComPtr<IStream> stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IErrorRecordList, list.get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL),
            S_OK);
  ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<IErrorInfo> copy;
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IErrorInfo, copy.put_void()), S_OK);
  EXPECT_EQ(descriptionOf(copy.get()), u"\u041E\u0448\u0438\u0431\u043A\u0430");
  EXPECT_EQ(recordAt(copy.get(), 0), recordAt(list.get(), 0));
  // Both objects are released while their library is still registered.
  list.reset();
  copy.reset();

  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  EXPECT_EQ(readClassesString(k), u"<missing>");
}

}  // namespace
}  // namespace zerr::test
