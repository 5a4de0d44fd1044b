// Panel control data and its list: the record's stream byte for byte, its getters and setters at
// and past the index limits, Clone and Assign with their flags, reading damaged streams, the
// settings block through the text coders, and the list's walking, searching, copying and stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mbv/streamio.h"
#include "panel/paneldata.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "refdata/refdata.h"
#include "qxfw/datafactory.h"
#include "qxutilcls/textcoder.h"
#include "table/classtable.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qx::test::bytesOf;
using qx::test::streamOf;

// The two ids differ in their first 32-bit field and nowhere else, so a class comparison that
// skipped that field would take one for the other. The list tests search for kOtherControl among
// records of kControl and depend on the two staying distinct. kControl doubles as a class id that
// the value-object list does not hold, when a list stream is damaged on purpose.
constexpr CLSID kControl = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
constexpr CLSID kOtherControl = {0xAABBCCDD, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// attach takes over the reference the new object starts with and adds none, so the returned
// pointer is the sole owner at first. The tests that compare RefCount before and after a call rely
// on no stray reference being held here.
qx::ComPtr<TPanelControlData> newRecord() { return qx::ComPtr<TPanelControlData>::attach(new TPanelControlData()); }
qx::ComPtr<TEnumPanelControlData> newList() {
  return qx::ComPtr<TEnumPanelControlData>::attach(new TEnumPanelControlData());
}

// Streams the object into an empty stream and returns the bytes, which makes it the common
// yardstick: two records count as equal when their streams are equal. A failed write is recorded
// as a test failure but does not stop the test, and the bytes gathered so far are still returned.
Bytes written(IMarshaledObject* obj) {
  auto stm = streamOf({});
  EXPECT_EQ(obj->WriteStream(stm.get()), S_OK);
  return bytesOf(stm.get());
}

// One name on the wire is a flag byte, a 32-bit length, the UTF-16 text and a 16-bit zero. The
// length counts characters including the terminator, so "Pane1" gives 6 and an empty name gives 1.
// An empty name therefore takes 1 + 4 + 2 = 7 bytes.
void putName(qx::ByteWriter& w, uint8_t flag, std::u16string_view text) {
  w.u8(flag);
  w.u32(static_cast<uint32_t>(text.size() + 1));
  w.utf16(text);
  w.u16(0);
}

// The stream of a record with only the given values (index -> value, flag 1) and names.
Bytes recordBytes(const CLSID& cls, std::vector<std::pair<int, int32_t>> values,
                  std::vector<std::pair<int, std::u16string>> names, uint32_t valueCount = 24) {
  // This builds the expected bytes without calling the class under test, so a layout mistake
  // cannot hide in both sides. With 24 values the class takes bytes 0-15, the value count 16-19,
  // the values 20-211 at 8 bytes apiece, the name count 212-215, and the names start at 216.
  Bytes b;
  qx::ByteWriter w(b);
  w.guid(cls);
  w.u32(valueCount);
  for (uint32_t i = 0; i < valueCount; ++i) {
    // An index with no pair in the list goes out with flag 0 and value 0, just as a field that was
    // never set. A pair whose index is not below valueCount finds no slot and is left out.
    int32_t v = 0;
    uint8_t flag = 0;
    for (auto& [k, x] : values)
      if (k == static_cast<int>(i)) flag = 1, v = x;
    w.u8(flag);
    // Three zero bytes pad the flag to four, so the value after it lies on a 4-byte step and an
    // entry takes 8 bytes.
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.i32(v);
  }
  w.u32(9);
  // The names are fixed at nine and are all written, set or not; a reader finds name 5 only by
  // walking over names 0 to 4, because their lengths vary.
  for (int i = 0; i < 9; ++i) {
    std::u16string t;
    uint8_t flag = 0;
    for (auto& [k, x] : names)
      if (k == i) flag = 1, t = x;
    putName(w, flag, t);
  }
  return b;
}

// A stream whose writes fail after `limit` bytes.
class FullStream final : public qx::test::TestStream<FullStream> {
 public:
  explicit FullStream(size_t limit) : limit_(limit) {}
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Write(const void*, ULONG cb, ULONG* pcb) override {
    // The count is cleared before the limit check, so a caller that looks at it after a refusal
    // sees 0 bytes taken.
    if (pcb) *pcb = 0;
    // A write that would pass the limit is refused whole, not cut to fit, and written_ stays as it
    // was. With a limit of 100 and 96 bytes taken, a 4-byte write succeeds and an 8-byte write
    // fails.
    if (written_ + cb > limit_) return STG_E_MEDIUMFULL;
    written_ += cb;
    if (pcb) *pcb = cb;
    return S_OK;
  }

 private:
  size_t limit_;
  size_t written_ = 0;
};

// Registers the library and the components it creates objects of into the test's installation.
void registerComponents() {
  const bool done = qx::test::oncePerHome([] {
    for (const char* c : {"qxdatcls", "qxutilcls", "ZeltValueObjects"})
      EXPECT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath(c).string()}), 0) << c;
    qxdatcls::listValueObjectClasses();
    return true;
  });
  (void)done;
}

// ---- The record ----

TEST(PanelControlData, FreshRecordWrites279BytesOfEmptyFields) {
  auto r = newRecord();
  EXPECT_EQ(r->GetStreamMaxSize(), 279u);
  const Bytes b = written(r.get());
  EXPECT_EQ(b, recordBytes(GUID_NULL, {}, {}));
  ASSERT_EQ(b.size(), 279u);
  // The offsets follow from the layout: the value count comes after the 16-byte class, and the
  // name count at 16 + 4 + 24 * 8 = 212. These direct reads check the numbers themselves, apart
  // from the helper that built the comparison bytes.
  EXPECT_EQ(qx::getU32(b.data() + 16), 24u);
  EXPECT_EQ(qx::getU32(b.data() + 212), 9u);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    // Empty names are 7 bytes apiece, so name i has its flag at 216 + 7 * i and its length one
    // byte later. The last one ends at 216 + 63 = 279, the size of the whole record.
    EXPECT_EQ(b[216 + i * 7], 0);                    // flag
    EXPECT_EQ(qx::getU32(b.data() + 217 + i * 7), 1u);  // L
  }
}

TEST(PanelControlData, FilledRecordStreamsByteForByteAndReadsBack) {
  auto r = newRecord();
  r->SetControlClass(&kControl);
  // The indexes chosen are a low one and 23, the last valid one, and the values include a negative
  // number, so sign and byte order both show in the stream. The two names add 10 and 2 bytes of
  // text, which makes the expected stream 279 + 12 = 291 bytes.
  ASSERT_EQ(r->SetValue(-5, F_PCD_D_LEFT), S_OK);
  ASSERT_EQ(r->SetValue(0x12345678, 23), S_OK);
  ASSERT_EQ(r->SetName(u"Pane1", F_PCD_S_CONTROLNAME), S_OK);
  ASSERT_EQ(r->SetName(u"\\", F_PCD_S_OBJECT), S_OK);
  const Bytes expected = recordBytes(kControl, {{1, -5}, {23, 0x12345678}}, {{0, u"Pane1"}, {3, u"\\"}});
  EXPECT_EQ(written(r.get()), expected);
  EXPECT_EQ(r->GetStreamMaxSize(), expected.size());

  auto back = newRecord();
  auto attached = newRecord();
  // The target starts out dirty, with an attached object and a set value. Reading into a new
  // record could not show whether old state is replaced, since a new record's fields are already
  // empty.
  back->SetObject(static_cast<IPanelControlData*>(attached.get()));
  back->SetValue(99, 2);  // a value the stream carries as unset
  auto stm = streamOf(expected);
  ASSERT_EQ(back->ReadStream(stm.get()), S_OK);
  EXPECT_EQ(*back->GetControlClass(), kControl);
  EXPECT_EQ(back->GetValue(F_PCD_D_LEFT), -5);
  EXPECT_TRUE(back->IsValueSet(F_PCD_D_LEFT));
  // Value 2 arrives with flag 0 and value 0, and both overwrite the 99 stored before. An unset
  // entry in the stream clears the field; it does not mean "leave as is".
  EXPECT_FALSE(back->IsValueSet(2));
  EXPECT_EQ(back->GetValue(2), 0);
  EXPECT_EQ(std::u16string(back->GetName(F_PCD_S_CONTROLNAME)), u"Pane1");
  EXPECT_EQ(back->GetNameHash(F_PCD_S_CONTROLNAME), Crc32WStringBytes(u"Pane1"));
  EXPECT_TRUE(back->IsNameSet(F_PCD_S_OBJECT));
  EXPECT_FALSE(back->IsNameSet(F_PCD_S_CAPTION));
  // Reading a record detaches what was attached.
  void* p = nullptr;
  EXPECT_EQ(back->QueryObject(IID_IUnknown, &p), E_FAIL);
  EXPECT_EQ(written(back.get()), expected);
}

TEST(PanelControlData, IndexesPastTheEndTouchNothing) {
  auto r = newRecord();
  // Valid name indexes are 0 to 8 and valid value indexes 0 to 23, so 9 and 24 are the first ones
  // refused. Setters answer E_FAIL, while getters have no error code to give and return null or 0.
  // A caller cannot tell a refused GetValue from a stored 0.
  EXPECT_NE(r->GetName(8), nullptr);
  EXPECT_EQ(std::u16string(r->GetName(8)), u"");
  EXPECT_EQ(r->GetName(9), nullptr);
  EXPECT_EQ(r->SetName(u"x", 9), E_FAIL);
  EXPECT_EQ(r->GetNameHash(9), 0u);
  EXPECT_EQ(r->SetNameFlag(9, TRUE), E_FAIL);
  EXPECT_EQ(r->IsNameSet(9), 0);
  EXPECT_EQ(r->SetValue(7, 24), E_FAIL);
  EXPECT_EQ(r->GetValue(24), 0);
  EXPECT_EQ(r->SetValueFlag(24, TRUE), E_FAIL);
  EXPECT_EQ(r->IsValueSet(24), 0);
  // The largest index guards against a range check that adds to the index first: 0xFFFFFFFF + 1
  // wraps to 0 and would pass.
  EXPECT_EQ(r->IsValueSet(0xFFFFFFFF), 0);
  EXPECT_EQ(written(r.get()), recordBytes(GUID_NULL, {}, {}));
}

TEST(PanelControlData, FlagsAndHashesFollowTheirSetters) {
  auto r = newRecord();
  ASSERT_EQ(r->SetName(u"abc", 5), S_OK);
  EXPECT_EQ(r->GetNameHash(5), Crc32WStringBytes(u"abc"));
  EXPECT_NE(r->GetNameHash(5), 0u);
  ASSERT_EQ(r->SetNameFlag(5, FALSE), S_OK);  // text and hash stay
  EXPECT_FALSE(r->IsNameSet(5));
  EXPECT_EQ(std::u16string(r->GetName(5)), u"abc");
  ASSERT_EQ(r->SetName(nullptr, 5), S_OK);  // null stores the empty text
  EXPECT_TRUE(r->IsNameSet(5));
  // The hash of the empty text is 0, the same number GetNameHash gives for an index out of range,
  // so a zero hash does not tell whether the name exists.
  EXPECT_EQ(r->GetNameHash(5), 0u);
  ASSERT_EQ(r->SetValue(42, 3), S_OK);
  ASSERT_EQ(r->SetValueFlag(3, FALSE), S_OK);
  EXPECT_EQ(r->GetValue(3), 42);
  EXPECT_FALSE(r->IsValueSet(3));
  // The flag is normalised: any nonzero argument, here 7, is stored so that IsValueSet answers
  // exactly 1. The test compares with 1 and not merely for truth.
  ASSERT_EQ(r->SetValueFlag(3, 7), S_OK);
  EXPECT_EQ(r->IsValueSet(3), 1);
}

TEST(PanelControlData, AttachedObjectIsKeptAndAsked) {
  auto r = newRecord();
  auto other = newRecord();
  void* p = reinterpret_cast<void*>(1);
  // With nothing attached the answer is E_FAIL, which differs from the E_NOINTERFACE given further
  // down when an object is attached but lacks the interface.
  EXPECT_EQ(r->QueryObject(IID_IUnknown, &p), E_FAIL);
  ASSERT_EQ(r->SetObject(static_cast<IPanelControlData*>(other.get())), S_OK);
  // The count is taken after SetObject, so it includes the record's own reference. By the last
  // line got has given its reference back, and detaching must lower the count by exactly one.
  const LONG held = other->RefCount();
  // A null out pointer turns the call into a plain question, whether the attached object answers
  // the interface, and hands out no reference.
  EXPECT_EQ(r->QueryObject(IID_IPanelControlData, nullptr), S_OK);
  qx::ComPtr<IPanelControlData> got;
  ASSERT_EQ(r->QueryObject(IID_IPanelControlData, got.put_void()), S_OK);
  EXPECT_EQ(got.get(), static_cast<IPanelControlData*>(other.get()));
  got = nullptr;
  EXPECT_EQ(r->QueryObject(IID_IStream, got.put_void()), E_NOINTERFACE);
  ASSERT_EQ(r->SetObject(nullptr), S_OK);
  EXPECT_EQ(other->RefCount(), held - 1);
}

TEST(PanelControlData, CloneKeepsTheFlagsButNotTheAttachedObject) {
  auto r = newRecord();
  r->SetControlClass(&kControl);
  r->SetValue(10, F_PCD_D_WIDTH);
  r->SetName(u"C", F_PCD_S_CAPTION);
  r->SetNameFlag(F_PCD_S_CAPTION, FALSE);
  // The temporary gives up its reference at the end of this statement, so from here on the
  // attached object lives by the reference r holds.
  r->SetObject(static_cast<IPanelControlData*>(newRecord().get()));
  qx::ComPtr<IPanelControlData> copy;
  ASSERT_EQ(r->Clone(IID_IPanelControlData, copy.put_void()), S_OK);
  EXPECT_EQ(*copy->GetControlClass(), kControl);
  EXPECT_TRUE(copy->IsValueSet(F_PCD_D_WIDTH));
  EXPECT_FALSE(copy->IsValueSet(F_PCD_D_LEFT));
  // The caption was set and then unflagged, so its text and hash are present while its flag is 0.
  // A clone that went through SetName would raise the flag again; the byte comparison below
  // catches that too.
  EXPECT_FALSE(copy->IsNameSet(F_PCD_S_CAPTION));
  EXPECT_EQ(copy->GetNameHash(F_PCD_S_CAPTION), Crc32WStringBytes(u"C"));
  void* p = nullptr;
  EXPECT_EQ(copy->QueryObject(IID_IUnknown, &p), E_FAIL);
  qx::ComPtr<IMarshaledObject> mo;
  ASSERT_EQ(copy->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
  EXPECT_EQ(written(mo.get()), written(r.get()));
  p = nullptr;
  EXPECT_EQ(r->Clone(IID_IStream, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
}

TEST(PanelControlData, AssignCopiesTheSourceFlagsAsTheyAre) {
  auto src = newRecord();
  src->SetControlClass(&kControl);
  src->SetValue(15, F_PCD_D_LEFT);
  auto dst = newRecord();
  // The target gets a value and a caption that the source does not have. Both must be gone
  // afterwards, flag and content, since Assign replaces the record's fields and does not merge
  // them.
  dst->SetValue(3, F_PCD_D_TOP);
  dst->SetName(u"old", F_PCD_S_CAPTION);
  auto attached = newRecord();
  dst->SetObject(static_cast<IPanelControlData*>(attached.get()));
  ASSERT_EQ(dst->Assign(static_cast<IPanelControlData*>(src.get())), S_OK);
  // Only what the source had set is set: the host must not apply a zero top, width or height.
  for (DWORD i = 0; i < F_PCD_D_COUNT; ++i) EXPECT_EQ(dst->IsValueSet(i), i == F_PCD_D_LEFT ? 1 : 0) << i;
  for (DWORD i = 0; i < F_PCD_S_COUNT; ++i) EXPECT_EQ(dst->IsNameSet(i), 0) << i;
  EXPECT_EQ(dst->GetValue(F_PCD_D_TOP), 0);
  EXPECT_EQ(std::u16string(dst->GetName(F_PCD_S_CAPTION)), u"");
  EXPECT_EQ(*dst->GetControlClass(), kControl);
  EXPECT_EQ(written(dst.get()), written(src.get()));
  void* p = nullptr;
  EXPECT_EQ(dst->QueryObject(IID_IUnknown, &p), S_OK);  // the attached object stays
  // QueryObject handed out a reference of its own, which has to be given back here or the attached
  // record would outlive the test.
  static_cast<IUnknown*>(p)->Release();

  // An object of another kind is refused at the interface query, and a null source before that.
  // The byte comparison after both calls shows that neither refusal altered the target.
  auto table = qx::ComPtr<TODRefDataDesc>::attach(new TODRefDataDesc());
  EXPECT_EQ(dst->Assign(static_cast<IODRefDataDesc*>(table.get())), E_NOINTERFACE);
  EXPECT_EQ(dst->Assign(nullptr), E_INVALIDARG);
  EXPECT_EQ(written(dst.get()), written(src.get()));
}

TEST(PanelControlData, ValueCountsOtherThan24) {
  // More than 24: the first 24 are kept and the rest consumed, so the names still read.
  Bytes more = recordBytes(kControl, {{0, 1}, {23, 23}, {30, 30}}, {{1, u"parent"}}, 40);
  auto r = newRecord();
  auto stm = streamOf(more);
  ASSERT_EQ(r->ReadStream(stm.get()), S_OK);
  EXPECT_EQ(r->GetValue(23), 23);
  EXPECT_EQ(std::u16string(r->GetName(F_PCD_S_PARENTNAME)), u"parent");
  EXPECT_EQ(written(r.get()), recordBytes(kControl, {{0, 1}, {23, 23}}, {{1, u"parent"}}));

  // Fewer: the values beyond keep what they held.
  auto f = newRecord();
  f->SetValue(77, 20);
  f->SetValue(5, 1);
  // The stream holds values 0 to 2 only. Value 1 lies within it and is cleared, value 20 lies
  // beyond and keeps both 77 and its flag, so a short stream leaves a mix of new and old values.
  auto s2 = streamOf(recordBytes(kControl, {}, {}, 3));
  ASSERT_EQ(f->ReadStream(s2.get()), S_OK);
  EXPECT_EQ(f->GetValue(20), 77);
  EXPECT_TRUE(f->IsValueSet(20));
  EXPECT_FALSE(f->IsValueSet(1));
}

TEST(PanelControlData, DamagedStreamsFailAndChangeNothing) {
  const Bytes good = recordBytes(kControl, {{4, 44}}, {{7, u"Arial"}});
  Bytes hugeValues = good;
  // Offset 16 is the value count, and offset 217 is the length of name 0, just past its flag at
  // 216. The rest of the bytes stay good, so the failure can come from nothing but the patched
  // number.
  qx::putU32(hugeValues.data() + 16, 0xFFFFFFFF);
  Bytes hugeName = good;
  qx::putU32(hugeName.data() + 217, 0x7FFFFFFF);
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"cut in the class", Bytes(good.begin(), good.begin() + 10)},
      {"cut in the values", Bytes(good.begin(), good.begin() + 100)},
      {"cut before the name count", Bytes(good.begin(), good.begin() + 212)},
      {"cut in a name", Bytes(good.begin(), good.end() - 3)},
      {"value count past the stream", hugeValues},
      {"name length past the stream", hugeName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = newRecord();
    r->SetValue(1, 4);
    r->SetName(u"keep", 7);
    // The record holds other data than the stream, at the same indexes 4 and 7. In the cases cut
    // late, the value part reads well before the error, so a reader that stored fields as it went
    // would show 44 in place of 1 here.
    const Bytes before = written(r.get());
    auto stm = streamOf(c.bytes);
    EXPECT_TRUE(FAILED(r->ReadStream(stm.get())));
    EXPECT_EQ(written(r.get()), before);
  }
  auto r = newRecord();
  EXPECT_EQ(r->ReadStream(nullptr), E_POINTER);
}

TEST(PanelControlData, WriteFailureIsReported) {
  auto r = newRecord();
  // The limit of 100 bytes falls inside the values, so the class and value count fit and a later
  // write is the one refused. The stream's own error code has to come back unchanged.
  auto full = qx::makeObject<FullStream>(100);
  EXPECT_EQ(r->WriteStream(full.get()), STG_E_MEDIUMFULL);
}

TEST(PanelControlData, SettingsBlockGoesThroughTheTextCoders) {
  registerComponents();
  auto r = newRecord();
  qx::ComPtr<ITextEncoder> enc = qx::ComPtr<ITextEncoder>::attach(r->CreateDataEncoder());
  ASSERT_TRUE(enc);
  ASSERT_EQ(enc->AddValueDword(u"Columns", 3), S_OK);
  ASSERT_EQ(r->SetDataFromEncoder(enc.get()), S_OK);
  EXPECT_TRUE(r->IsNameSet(F_PCD_S_DATA));
  EXPECT_NE(std::u16string(r->GetName(F_PCD_S_DATA)).find(u"Columns"), std::u16string::npos);
  // The hash must follow the text that the encoder produced, as it does for SetName; otherwise a
  // list search by this name could miss the record.
  EXPECT_EQ(r->GetNameHash(F_PCD_S_DATA), Crc32WStringBytes(r->GetName(F_PCD_S_DATA)));

  qx::ComPtr<ITextDecoder> dec = qx::ComPtr<ITextDecoder>::attach(r->GetDataDecoder());
  ASSERT_TRUE(dec);
  EXPECT_EQ(dec->ValueDword(u"Columns"), 3u);

  // An empty encoder gives the empty text, still marked as given.
  qx::ComPtr<ITextEncoder> empty = qx::ComPtr<ITextEncoder>::attach(r->CreateDataEncoder());
  ASSERT_EQ(r->SetDataFromEncoder(empty.get()), S_OK);
  EXPECT_EQ(std::u16string(r->GetName(F_PCD_S_DATA)), u"");
  EXPECT_TRUE(r->IsNameSet(F_PCD_S_DATA));
  EXPECT_EQ(r->SetDataFromEncoder(nullptr), E_INVALIDARG);
}

// ---- The list ----

struct ListFixture : ::testing::Test {
  // Three records named A, B, C (name 0) with classes kControl, kOtherControl, kControl.
  void SetUp() override {
    list = newList();
    const char16_t* names[] = {u"A", u"B", u"C"};
    for (int i = 0; i < 3; ++i) {
      items[i] = newRecord();
      items[i]->SetName(names[i], F_PCD_S_CONTROLNAME);
      // Only the middle record has the other class, so a search by kOtherControl has a single
      // right answer with a neighbour on either side.
      items[i]->SetControlClass(i == 1 ? &kOtherControl : &kControl);
      ASSERT_EQ(list->Add(items[i].get()), S_OK);
    }
  }
  // Casting to the interface gives the same pointer the list hands out, which lets the tests
  // compare identity directly.
  IPanelControlData* item(int i) { return static_cast<IPanelControlData*>(items[i].get()); }

  qx::ComPtr<TEnumPanelControlData> list;
  qx::ComPtr<TPanelControlData> items[3];
};

TEST_F(ListFixture, NextSkipAndReset) {
  IPanelControlData* got[5] = {};
  ULONG fetched = 99;
  ASSERT_EQ(list->Skip(1), S_OK);
  // Coming up short still counts as success: with 2 records left and 5 asked the result is S_OK,
  // and callers must go by fetched. S_FALSE is kept for a call that yields nothing, including a
  // request for 0 records.
  ASSERT_EQ(list->Next(5, got, &fetched), S_OK);  // 2 left of 5 asked
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], item(1));
  EXPECT_EQ(got[1], item(2));
  got[0]->Release();
  got[1]->Release();
  EXPECT_EQ(list->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(list->Skip(1), S_FALSE);
  ASSERT_EQ(list->Reset(), S_OK);
  EXPECT_EQ(list->Next(0, got, &fetched), S_FALSE);
  EXPECT_EQ(list->Skip(10), S_OK);  // moves to the end, not past it
  EXPECT_EQ(list->Next(1, got, nullptr), S_FALSE);
  list->Reset();
  EXPECT_EQ(list->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(list->Add(nullptr), E_INVALIDARG);
}

TEST_F(ListFixture, FindByNameComparesTheNamesNotOnlyTheirHashes) {
  // Two texts with one CRC-32.
  ASSERT_EQ(Crc32WStringBytes(u"Ekld"), Crc32WStringBytes(u"baaaa"));
  item(0)->SetName(u"Ekld", F_PCD_S_CAPTION);
  item(2)->SetName(u"baaaa", F_PCD_S_CAPTION);
  qx::ComPtr<IPanelControlData> found;
  // Record 0 has the same hash as the text searched for but a different name. A search that
  // trusted the hash would stop there and return "Ekld" for "baaaa"; the right answer is two
  // places further on.
  ASSERT_EQ(list->FindByName(u"baaaa", F_PCD_S_CAPTION, FALSE, found.put()), S_OK);
  EXPECT_EQ(found.get(), item(2));
  ASSERT_EQ(list->FindByName(u"Ekld", F_PCD_S_CAPTION, FALSE, found.put()), S_OK);
  EXPECT_EQ(found.get(), item(0));
  EXPECT_EQ(list->FindByName(u"baaab", F_PCD_S_CAPTION, FALSE, found.put()), S_FALSE);
  EXPECT_EQ(found.get(), nullptr);
  EXPECT_EQ(list->FindByName(u"A", 9, FALSE, found.put()), S_FALSE);  // no name 9
  ASSERT_EQ(list->FindByName(u"B", F_PCD_S_CONTROLNAME, FALSE, nullptr), S_OK);
}

TEST_F(ListFixture, FindWithRemoveHandsOverOrReleasesTheListsReference) {
  // The count includes the list's reference. Removing with an out pointer passes that very
  // reference on, so the total stays the same, whereas removing without one drops it, which is why
  // the second half expects one less.
  const LONG held = items[1]->RefCount();
  IPanelControlData* next = nullptr;
  ASSERT_EQ(list->Next(1, &next, nullptr), S_OK);  // position 1
  next->Release();
  qx::ComPtr<IPanelControlData> found;
  ASSERT_EQ(list->FindByClass(&kOtherControl, TRUE, found.put()), S_OK);
  EXPECT_EQ(found.get(), item(1));
  EXPECT_EQ(items[1]->RefCount(), held);  // the list's reference moved to found
  EXPECT_EQ(list->FindByClass(&kOtherControl, FALSE, nullptr), S_FALSE);

  // Removing a record before the position keeps the position on the same next record.
  const LONG held0 = items[0]->RefCount();
  // The list is now A, C with C next. Removing A shifts C from place 1 to place 0, so the position
  // has to move back with it; left at 1 it would stand at the end and the following Next would
  // return S_FALSE.
  ASSERT_EQ(list->FindByName(u"A", F_PCD_S_CONTROLNAME, TRUE, nullptr), S_OK);
  EXPECT_EQ(items[0]->RefCount(), held0 - 1);
  ASSERT_EQ(list->Next(1, &next, nullptr), S_OK);
  EXPECT_EQ(next, item(2));
  next->Release();
  EXPECT_EQ(list->FindByClass(nullptr, FALSE, nullptr), E_INVALIDARG);
}

TEST_F(ListFixture, AddFromSharesOrCopies) {
  auto shared = newList();
  shared->Add(newRecord().get());
  ASSERT_EQ(shared->AddFrom(list.get(), FALSE, TRUE), S_OK);  // cleared first
  // There is room for four so that the record added before the call would show up as a fourth if
  // the clearing had not happened.
  IPanelControlData* got[4] = {};
  ULONG n = 0;
  ASSERT_EQ(shared->Next(4, got, &n), S_OK);
  ASSERT_EQ(n, 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i], item(i));
    got[i]->Release();
  }

  auto copies = newList();
  ASSERT_EQ(copies->AddFrom(list.get(), TRUE, FALSE), S_OK);
  ASSERT_EQ(copies->Next(4, got, &n), S_OK);
  ASSERT_EQ(n, 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(got[i], item(i));
    EXPECT_EQ(std::u16string(got[i]->GetName(0)), std::u16string(item(i)->GetName(0)));
    got[i]->Release();
  }

  // A list that takes its own records ends, doubled.
  ASSERT_EQ(list->AddFrom(list.get(), FALSE, FALSE), S_OK);
  list->Reset();
  ASSERT_EQ(list->Skip(6), S_OK);
  EXPECT_EQ(list->Skip(1), S_FALSE);
  EXPECT_EQ(list->AddFrom(nullptr, FALSE, FALSE), E_INVALIDARG);
}

TEST_F(ListFixture, StreamReadsBackAppendingToTheRecordsHeld) {
  registerComponents();
  const Bytes b = written(list.get());
  // A list stream is a 32-bit count, then for each entry a 16-byte class id and the record. A
  // one-letter name adds 2 bytes to the empty record's 279, so an entry takes 297 bytes and the
  // stream 4 + 3 * 297 = 895.
  ASSERT_EQ(b.size(), 4 + 3 * (16 + 279 + 2u));
  EXPECT_EQ(b.size(), list->GetStreamMaxSize());
  EXPECT_EQ(qx::getU32(b.data()), 3u);
  // The id in front of an entry is the class of the record object itself, not the control class
  // that the record stores; that one is the first field of the record, at offset 20.
  EXPECT_EQ(qx::getGuid(b.data() + 4), CLSID_PanelControlData);
  EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 20 + 281), written(items[0].get()));

  auto back = newList();
  back->Add(newRecord().get());
  auto stm = streamOf(b);
  ASSERT_EQ(back->ReadStream(stm.get()), S_OK);
  IPanelControlData* got[5] = {};
  ULONG n = 0;
  ASSERT_EQ(back->Next(5, got, &n), S_OK);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::u16string(got[3]->GetName(0)), u"C");
  EXPECT_EQ(*got[2]->GetControlClass(), kOtherControl);
  for (ULONG i = 0; i < n; ++i) got[i]->Release();
}

TEST_F(ListFixture, StreamNamingAnotherClassFailsAsAWhole) {
  registerComponents();
  const Bytes good = written(list.get());
  // The second entry names a class that is not on the value-object list.
  Bytes foreign = good;
  // The second entry starts at 4 + 297 = 301. Since the first entry is sound and comes before it,
  // the case also shows that records already read are dropped when a later one fails.
  qx::putGuid(foreign.data() + 4 + 297, kControl);
  // One entry of a value class without IPanelControlData: an empty reference table.
  Bytes table;
  qx::ByteWriter w(table);
  w.u32(1);
  w.guid(CLSID_ODRefDataDesc);
  w.u32(0);
  Bytes marshaler = good;
  qx::putGuid(marshaler.data() + 4, CLSID_DefaultObjectMarshaler);
  Bytes hugeCount = good;
  qx::putU32(hugeCount.data(), 0x1000);
  struct Case {
    const char* what;
    Bytes bytes;
    HRESULT expected;
  } cases[] = {
      {"foreign class", foreign, E_ACCESSDENIED},
      {"not panel data", table, E_NOINTERFACE},
      {"the marshaler", marshaler, E_ACCESSDENIED},
      {"count past the stream", hugeCount, STG_E_READFAULT},
      {"cut in the last record", Bytes(good.begin(), good.end() - 1), STG_E_READFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto back = newList();
    back->Add(newRecord().get());
    auto stm = streamOf(c.bytes);
    EXPECT_EQ(back->ReadStream(stm.get()), c.expected);
    ULONG n = 0;
    IPanelControlData* got[3] = {};
    ASSERT_EQ(back->Next(3, got, &n), S_OK);
    EXPECT_EQ(n, 1u);  // nothing appended
    got[0]->Release();
  }
}

TEST_F(ListFixture, CloneCopiesTheRecordsAndThePosition) {
  // Two records are passed before cloning, so the copy has to start at C. A clone that began at
  // the front would return A first and still have more to give after that.
  list->Skip(2);
  qx::ComPtr<IEnumPanelControlData> copy;
  ASSERT_EQ(list->Clone(IID_IEnumPanelControlData, copy.put_void()), S_OK);
  IPanelControlData* got = nullptr;
  ASSERT_EQ(copy->Next(1, &got, nullptr), S_OK);
  EXPECT_NE(got, item(2));
  EXPECT_EQ(std::u16string(got->GetName(0)), u"C");
  got->Release();
  EXPECT_EQ(copy->Next(1, &got, nullptr), S_FALSE);
  EXPECT_EQ(list->Assign(static_cast<IEnumPanelControlData*>(list.get())), E_NOTIMPL);
}

TEST(PanelControlDataClasses, CreatedThroughTheLibraryAndMarshalledByValue) {
  registerComponents();
  qx::ComPtr<IPanelControlData> r;
  ASSERT_EQ(CoCreateInstance(CLSID_PanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IPanelControlData,
                             r.put_void()),
            S_OK);
  r->SetName(u"Tree", F_PCD_S_CONTROLNAME);
  qx::ComPtr<IEnumPanelControlData> list;
  ASSERT_EQ(CoCreateInstance(CLSID_EnumPanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumPanelControlData,
                             list.put_void()),
            S_OK);
  ASSERT_EQ(list->Add(r.get()), S_OK);
  auto stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IEnumPanelControlData, list.get(), MSHCTX_DIFFERENTMACHINE, nullptr,
                               MSHLFLAGS_NORMAL),
            S_OK);
  // Marshalling leaves the stream position behind the data it wrote, and unmarshalling reads from
  // the current position, so the stream has to be wound back first.
  ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<IEnumPanelControlData> arrived;
  ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IEnumPanelControlData, arrived.put_void()), S_OK);
  EXPECT_NE(arrived.get(), list.get());
  qx::ComPtr<IPanelControlData> found;
  ASSERT_EQ(arrived->FindByName(u"Tree", F_PCD_S_CONTROLNAME, FALSE, found.put()), S_OK);
  // Both the list and the record in it are new objects on the receiving side: the name arrives by
  // value, and later changes to r would not reach the copy.
  EXPECT_NE(found.get(), r.get());
}

}  // namespace
