// The portable collector template: records changed in place, the modification bits, the stream
// byte for byte and part by part, streams cut short or without the inspection settings, Clone,
// Assign, and the copy that marshalling makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace fudo::test {
namespace {

using Template = qx::ComPtr<IQXPLPortableDevTemplate3>;

// Compares a template's state through its stream: one helper writes a template to bytes, another
// reads bytes into one, and most checks come down to whether two byte strings match. A template
// with every field set gives a stream of known size, 4026 bytes, so fields can be found, patched
// or cut at computed offsets. The layout runs from the format word, settings, modification flags
// and three texts to the second format word, description, transducers, one sensitivity word, and
// last the file flag and folder. Failed reads must leave the bytes of the target unchanged.
Template newTemplate() { return make<IQXPLPortableDevTemplate3>(createTemplate); }

// Requires the reported size to equal the bytes written, so for a template it is exact and not
// just a bound. Every test that writes through this helper checks it again.
Bytes writeBytes(IUnknown* t) {
  qx::ComPtr<IMarshaledObject> m;
  EXPECT_EQ(t->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->WriteStream(stm.get()), S_OK);
  const Bytes b = bytesOf(stm.get());
  EXPECT_EQ(m->GetStreamMaxSize(), b.size());
  return b;
}
// Hands back the result of ReadStream unchecked, since many callers expect a failure.
HRESULT readBytes(IUnknown* t, const Bytes& b) {
  qx::ComPtr<IMarshaledObject> m;
  EXPECT_EQ(t->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  qx::ComPtr<IStream> stm = streamOf(b);
  return m->ReadStream(stm.get());
}

// A template with every field set.
Template filled() {
  Template t = newTemplate();
  t->SetName(u"DRK-740 #2");
  t->SetComment(u"c");
  t->SetTextCode(u"T1");
  t->SetId(41);
  qx::putU32(t->GetSettings() + 4, 123456);  // the serial number, in place
  // Copies the four units without a zero; the text ends because a new template's settings are all
  // zero. Writes through these record pointers raise no modification bits, unlike the setters
  // above.
  std::memcpy(t->GetSettings() + 24, u"note", 8);
  qx::putU32(t->GetDescription() + 4, 11);
  t->GetTransducers()[0] = 1;
  *t->GetUnitSensConf() = 1;
  t->SetInspFilePath(u"/data/insp");
  t->SetIsInspToFile(1);
  return t;
}

TEST_F(FieldUnitsDO, NewTemplateWrites3980Bytes) {
  Template t = newTemplate();
  // EXPECT_STREQ fails on a null pointer, so an unset folder has to be an empty text and not null.
  EXPECT_STREQ(reinterpret_cast<const char*>(t->GetInspFilePath()), "");
  EXPECT_EQ(t->GetName()[0], 0);
  EXPECT_EQ(t->GetIsInspToFile(), 0u);
  const Bytes b = writeBytes(t.get());
  // 4 + 2088 + 4 for the first word, settings and flags, 3 * 6 for the empty texts, 4 + 820 + 1028
  // for the second word and the two records, 4 + 4 for the last words and 6 for the folder make
  // 3980.
  ASSERT_EQ(b.size(), 3980u);
  Bytes want;
  appendU32(want, 2);                     // format word
  want.insert(want.end(), 2088, 0);       // settings
  appendU32(want, 0);                     // modification flags
  for (int i = 0; i < 3; ++i) appendText(want, u"");
  appendU32(want, 2);                     // format word again
  want.insert(want.end(), 820 + 1028, 0);  // description, transducers
  appendU32(want, 0);                     // TrsUnitSensConf
  appendU32(want, 0);                     // IsInspToFile
  appendText(want, u"");
  EXPECT_EQ(b, want);
}

TEST_F(FieldUnitsDO, TemplateStreamRoundTripsAndTextsTakeTheirLength) {
  Template t = filled();
  const Bytes b = writeBytes(t.get());
  // Each text of n characters takes 4 + 2(n + 1) bytes.
  EXPECT_EQ(b.size(), 3980u + 2 * (10 + 1 + 2 + 10));
  // The settings start after the 4-byte format word, and the serial number lies 4 bytes into them.
  EXPECT_EQ(qx::getU32(b.data() + 4 + 4), 123456u);
  // Exactly the bits of the four setters that raise one. The folder, the file flag and the records
  // changed in place leave no trace here.
  EXPECT_EQ(qx::getU32(b.data() + 4 + 2088), CH_STRUCT_id | CH_STRUCT_name | CH_STRUCT_comment | CH_STRUCT_text_code);
  EXPECT_EQ(qx::getU32(b.data() + 4 + 2088 + 4), 11u);  // "DRK-740 #2" and its zero
  Template back = newTemplate();
  ASSERT_EQ(readBytes(back.get(), b), S_OK);
  EXPECT_EQ(writeBytes(back.get()), b);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(back->GetInspFilePath())), u"/data/insp");
  EXPECT_EQ(back->GetId(), 41);
  // No one called SetParentId: setting the id alone makes the parent id read 41, without raising
  // the parent's own bit.
  EXPECT_EQ(back->GetParentId(), 41);
  EXPECT_EQ(qx::getU32(back->GetSettings() + 4), 123456u);
}

TEST_F(FieldUnitsDO, StructTemplateSettersRaiseTheirBits) {
  struct Case {
    const char* what;
    HRESULT (*set)(IQXPLPortableDevTemplate3*);
    ULONG bit;
  };
  const Case cases[] = {
      {"SetId", [](IQXPLPortableDevTemplate3* t) { return t->SetId(5); }, 0x01000000},
      {"SetParentId", [](IQXPLPortableDevTemplate3* t) { return t->SetParentId(5); }, 0x02000000},
      {"SetName", [](IQXPLPortableDevTemplate3* t) { return t->SetName(nullptr); }, 0x04000000},
      {"SetTextCode", [](IQXPLPortableDevTemplate3* t) { return t->SetTextCode(u"x"); }, 0x10000000},
      {"SetComment", [](IQXPLPortableDevTemplate3* t) { return t->SetComment(u"x"); }, 0x08000000},
      {"SetInspFilePath", [](IQXPLPortableDevTemplate3* t) { return t->SetInspFilePath(u"x"); }, 0},
      {"SetIsInspToFile", [](IQXPLPortableDevTemplate3* t) { return t->SetIsInspToFile(1); }, 0},
  };
  for (const Case& c : cases) {
    // A new template for each case, so that a bit left by an earlier setter cannot hide a missing
    // or an extra one. SetName is given null and must still raise its bit.
    Template t = newTemplate();
    ASSERT_EQ(c.set(t.get()), S_OK) << c.what;
    EXPECT_EQ(t->GetChanged(), c.bit) << c.what;
  }
  Template t = filled();
  // SetChanged replaces the bits instead of adding to them, so 0 clears the four raised by filled.
  ASSERT_EQ(t->SetChanged(0), S_OK);
  EXPECT_EQ(t->GetChanged(), 0u);
}

TEST_F(FieldUnitsDO, EveryInterfaceReachesTheSameRecords) {
  Template t = newTemplate();
  for (const IID* iid : {&IID_IStructTemplate, &IID_IQXPLPortableDevTemplate, &IID_IQXPLPortableDevTemplate2}) {
    qx::ComPtr<IQXPLPortableDevTemplate3> other;
    // A pointer asked for under an older id is used as the newest interface. That works only while
    // each of these ids yields an object pointer with the full method table.
    ASSERT_EQ(t->QueryInterface(*iid, other.put_void()), S_OK);
    EXPECT_EQ(other->GetSettings(), t->GetSettings());
  }
  for (const IID* iid : {&IID_IQXPLPortableDevData, &IID_IQXPLPortableDevData2, &IID_IQXPLPortableDevData3}) {
    qx::ComPtr<IQXPLPortableDevData3> d;
    ASSERT_EQ(t->QueryInterface(*iid, d.put_void()), S_OK);
    BYTE* p = nullptr;
    ULONG* u = nullptr;
    // The comma runs the getter before p is read. Since p is reused, a getter that stored nothing
    // would leave the previous record's address and fail the next comparison.
    EXPECT_EQ((d->GetSettings(&p), p), t->GetSettings());
    EXPECT_EQ((d->GetDescription(&p), p), t->GetDescription());
    EXPECT_EQ((d->GetTransducers(&p), p), t->GetTransducers());
    EXPECT_EQ((d->GetUnitSensConf(&u), u), t->GetUnitSensConf());
    EXPECT_EQ(d->GetSettings(nullptr), E_INVALIDARG);
    EXPECT_EQ(d->GetUnitSensConf(nullptr), E_INVALIDARG);
  }
  for (const IID* iid : {&IID_ITemplateStreamPartsA, &IID_ITemplateStreamPartsA_1, &IID_ITemplateStreamPartsA_2,
                         &IID_ITemplateStreamPartsB, &IID_ITemplateStreamPartsB_1, &IID_IMarshaledObject,
                         &IID_IMarshal}) {
    qx::ComPtr<IUnknown> p;
    EXPECT_EQ(t->QueryInterface(*iid, p.put_void()), S_OK);
  }
}

TEST_F(FieldUnitsDO, PartsWrittenOneByOneAreTheStream) {
  Template t = filled();
  // The lambdas below capture a and b by reference, so they act on whichever template these point
  // to at the time of the call.
  qx::ComPtr<ITemplateStreamPartsA> a;
  qx::ComPtr<ITemplateStreamPartsB> b;
  ASSERT_EQ(t->QueryInterface(IID_ITemplateStreamPartsA, a.put_void()), S_OK);
  ASSERT_EQ(t->QueryInterface(IID_ITemplateStreamPartsB, b.put_void()), S_OK);
  Bytes parts;
  struct Part {
    ULONG size;
    std::function<HRESULT(IStream*)> write, read;
  };
  const Part order[] = {
      {b->GetBasePartSize(), [&](IStream* s) { return b->WriteBasePart(s); },
       [&](IStream* s) { return b->ReadBasePart(s); }},
      {a->GetDescriptionPartSize(), [&](IStream* s) { return a->WriteDescriptionPart(s); },
       [&](IStream* s) { return a->ReadDescriptionPart(s); }},
      {b->GetTransducersPartSize(), [&](IStream* s) { return b->WriteTransducersPart(s); },
       [&](IStream* s) { return b->ReadTransducersPart(s); }},
      {a->GetUnitSensConfPartSize(), [&](IStream* s) { return a->WriteUnitSensConfPart(s); },
       [&](IStream* s) { return a->ReadUnitSensConfPart(s); }},
      {a->GetInspSettingsPartSize(), [&](IStream* s) { return a->WriteInspSettingsPart(s); },
       [&](IStream* s) { return a->ReadInspSettingsPart(s); }},
  };
  std::vector<Bytes> each;
  for (const Part& p : order) {
    qx::ComPtr<IStream> s = streamOf({});
    ASSERT_EQ(p.write(s.get()), S_OK);
    each.push_back(bytesOf(s.get()));
    EXPECT_EQ(each.back().size(), p.size);
    parts.insert(parts.end(), each.back().begin(), each.back().end());
    EXPECT_EQ(p.write(nullptr), E_INVALIDARG);
    EXPECT_EQ(p.read(nullptr), E_INVALIDARG);
  }
  // The parts follow each other without gaps in the order of the table: 2140 + 824 + 1028 + 4 + 30
  // = 4026 bytes.
  EXPECT_EQ(parts, writeBytes(t.get()));
  // The second format word belongs to the description part: 4 + 820.
  EXPECT_EQ(each[1].size(), 824u);
  EXPECT_EQ(each[3].size(), 4u);
  // The file flag, the unit count and 11 units: the ten characters of "/data/insp" and the zero.
  EXPECT_EQ(each[4].size(), 4u + 4 + 22);

  // Read back part by part into a new template (its own streams, as the collector keeps them).
  Template back = newTemplate();
  // Pointing a and b at the new template redirects the read lambdas in order to it. Without this
  // they would read into t again and back would stay empty.
  ASSERT_EQ(back->QueryInterface(IID_ITemplateStreamPartsA, a.put_void()), S_OK);
  ASSERT_EQ(back->QueryInterface(IID_ITemplateStreamPartsB, b.put_void()), S_OK);
  for (size_t i = 0; i < each.size(); ++i) {
    qx::ComPtr<IStream> s = streamOf(each[i]);
    ASSERT_EQ(order[i].read(s.get()), S_OK) << i;
  }
  EXPECT_EQ(writeBytes(back.get()), parts);
}

TEST_F(FieldUnitsDO, TemplateStreamsCutShortLeaveTheTemplateAsItWas) {
  const Bytes good = writeBytes(filled().get());
  Template t = newTemplate();
  const Bytes fresh = writeBytes(t.get());
  // Cut inside the settings, a text, the description, the folder.
  for (size_t n : {size_t{0}, size_t{3}, size_t{100}, size_t{2100}, size_t{2120}, size_t{3000}, good.size() - 1}) {
    // In the 4026-byte stream, 3 cuts the first word, 100 the settings, 2100 falls right after the
    // name's count, 2120 inside its units, 3000 inside the transducers, and the last one drops a
    // single byte of the folder.
    EXPECT_EQ(readBytes(t.get(), Bytes(good.begin(), good.begin() + long(n))), STG_E_READFAULT) << n;
    EXPECT_EQ(writeBytes(t.get()), fresh) << n;
  }
  // A text announcing more than remains.
  Bytes b = good;
  // Offset 2096 holds the unit count of the name, the first text after the flags.
  qx::putU32(b.data() + 4 + 2088 + 4, 0x00FFFFFF);
  EXPECT_EQ(readBytes(t.get(), b), STG_E_READFAULT);
  EXPECT_EQ(writeBytes(t.get()), fresh);

  // A stream that ends cleanly before the inspection settings reads with their defaults.
  Template other = filled();
  // 4026 - 4 - 26 = 3996, the end of the sensitivity word. The target is a filled template, so the
  // missing part must reset the flag and folder it already had, not leave them.
  const size_t a3 = good.size() - 4 - (4 + 22);
  ASSERT_EQ(readBytes(other.get(), Bytes(good.begin(), good.begin() + long(a3))), S_OK);
  EXPECT_EQ(other->GetIsInspToFile(), 0u);
  EXPECT_EQ(other->GetInspFilePath()[0], 0);
  EXPECT_EQ(qx::getU32(other->GetSettings() + 4), 123456u);
  // Two bytes more end the stream in the middle of the file flag. Only a part that is missing as a
  // whole gets defaults; one that has begun must be complete.
  EXPECT_EQ(readBytes(other.get(), Bytes(good.begin(), good.begin() + long(a3) + 2)), STG_E_READFAULT);
}

// A stream that takes the first `room` bytes and then fails.
class FullStream final : public qx::test::TestStream<FullStream> {
 public:
  explicit FullStream(ULONG room) : room_(room) {}
  HRESULT Write(const void*, ULONG n, ULONG* written) override {
    // A write that does not fit is refused whole and leaves room_ unchanged, so a shorter write
    // after it could still succeed. The writer must therefore stop at the first failure and pass
    // it on.
    if (n > room_) {
      if (written) *written = 0;
      return STG_E_MEDIUMFULL;
    }
    room_ -= n;
    if (written) *written = n;
    return S_OK;
  }

 private:
  ULONG room_;
};

TEST_F(FieldUnitsDO, FailedWritesAreReported) {
  Template t = filled();
  qx::ComPtr<IMarshaledObject> m;
  ASSERT_EQ(t->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  // Each room is below 4026, so some write has to fail however the fields are grouped. 2095 is one
  // byte short of the end of the flags, and 4000 leaves out just the folder text.
  for (ULONG room : {0u, 4u, 2095u, 2100u, 3000u, 4000u}) {
    auto stm = qx::makeObject<FullStream>(room);
    EXPECT_EQ(m->WriteStream(stm.get()), STG_E_MEDIUMFULL) << room;
  }
  EXPECT_EQ(m->WriteStream(nullptr), E_INVALIDARG);
  EXPECT_EQ(m->ReadStream(nullptr), E_INVALIDARG);
}

TEST_F(FieldUnitsDO, FormatWordsOfReadCloneAndAssign) {
  Bytes b = writeBytes(filled().get());
  // First word, settings, flags, then the name, comment and text code with their counts: 2140.
  const size_t second = 4 + 2088 + 4 + (4 + 22) + (4 + 4) + (4 + 6);
  ASSERT_EQ(qx::getU32(b.data() + second), 2u);
  qx::putU32(b.data(), 5);
  qx::putU32(b.data() + second, 7);
  Template t = newTemplate();
  ASSERT_EQ(readBytes(t.get(), b), S_OK);
  Bytes again = writeBytes(t.get());
  EXPECT_EQ(qx::getU32(again.data()), 5u);
  // The 7 read from the second place is dropped; writing puts the one kept word in both places.
  EXPECT_EQ(qx::getU32(again.data() + second), 5u);  // the first is kept

  qx::ComPtr<IMarshaledObject> m;
  ASSERT_EQ(t->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
  qx::ComPtr<IQXPLPortableDevTemplate3> clone;
  EXPECT_EQ(m->Clone(IID_IQXPLPortableDevTemplate3, nullptr), E_INVALIDARG);
  ASSERT_EQ(m->Clone(IID_IQXPLPortableDevTemplate3, clone.put_void()), S_OK);
  Bytes cloned = writeBytes(clone.get());
  EXPECT_EQ(qx::getU32(cloned.data()), 2u);
  // The clone starts with format word 2 and does not inherit 5. Patching the low byte of both
  // words lets the whole streams be compared, which shows that the modification flags are cloned
  // too.
  cloned[0] = 5;
  cloned[second] = 5;
  EXPECT_EQ(cloned, again);

  // Assign copies every field and keeps the target's format word.
  Template target = newTemplate();
  qx::ComPtr<IMarshaledObject> tm;
  ASSERT_EQ(target->QueryInterface(IID_IMarshaledObject, tm.put_void()), S_OK);
  EXPECT_EQ(tm->Assign(nullptr), E_INVALIDARG);
  ASSERT_EQ(tm->Assign(t.get()), S_OK);
  Bytes assigned = writeBytes(target.get());
  EXPECT_EQ(qx::getU32(assigned.data()), 2u);
  assigned[0] = 5;
  assigned[second] = 5;
  EXPECT_EQ(assigned, again);
  // An object that is no template is refused because it lacks the interface Assign needs.
  qx::ComPtr<IUnknown> notTemplate = make<IUnknown>(createCheckResults);
  EXPECT_EQ(tm->Assign(notTemplate.get()), E_NOINTERFACE);
}

TEST_F(FieldUnitsDO, MarshallingMakesACopy) {
  Template t = filled();
  auto copy = roundTrip<IQXPLPortableDevTemplate3>(t.get());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), t.get());
  // Equal bytes cover the modification flags as well, so the copy arrives with the same bits
  // raised.
  EXPECT_EQ(writeBytes(copy.get()), writeBytes(t.get()));
}

}  // namespace
}  // namespace fudo::test
