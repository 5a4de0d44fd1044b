// The template family: the common fields and their bits, the template stream byte for byte, and
// the plant, segment and station templates.
#include <gtest/gtest.h>

#include "datcls_testing.h"
#include "qx/bytes.h"
#include "qxdatcls/templates.h"

namespace {

using qxdatcls::test::putText;

using qxdatcls::test::Bytes;
using qxdatcls::test::make;

TEST(Templates, FreshTemplateHasEmptyTextsZeroRecordAndNoBits) {
  auto t = make<ISegmentTemplate>(CLSID_SegmentTemplate);
  ASSERT_TRUE(t);
  ASSERT_NE(t->GetName(), nullptr);
  EXPECT_EQ(std::u16string(t->GetName()), u"");
  EXPECT_EQ(std::u16string(t->GetTextCode()), u"");
  EXPECT_EQ(std::u16string(t->GetComment()), u"");
  EXPECT_EQ(t->GetChanged(), 0u);
  EXPECT_EQ(t->GetPtr()->state_id, 0);
  // Empty texts: record + 4 + 3 × 6 bytes.
  qx::ComPtr<IMarshaledObject> m = t.query<IMarshaledObject>();
  // The segment record is six 32-bit fields, 24 bytes, followed by the 4-byte change word. Each
  // empty text takes 6 bytes, a count of 1 and a two-byte terminator, so 24 + 4 + 18 = 46.
  EXPECT_EQ(qxdatcls::test::streamBytes(m.get()).size(), 46u);
  // Three record fields give 12 + 4 + 18 = 34; the station's single field below gives 4 + 4 + 18 =
  // 26.
  EXPECT_EQ(qxdatcls::test::streamBytes(make<IMarshaledObject>(CLSID_PlantTemplate).get()).size(), 34u);
  EXPECT_EQ(qxdatcls::test::streamBytes(make<IMarshaledObject>(CLSID_StationTemplate).get()).size(), 26u);
}

TEST(Templates, SettersSetTheirBitsAndTextsAreCopied) {
  auto t = make<ISegmentTemplate>(CLSID_SegmentTemplate);
  ASSERT_TRUE(t);
  // Starts from a known word, so the checks below see only the bits that the setters add.
  t->SetChanged(0);
  EXPECT_EQ(t->SetComment(u""), S_OK);  // an unchanged text still sets its bit
  EXPECT_EQ(t->GetChanged(), CH_STRUCT_comment);
  char16_t buf[] = u"Pump";
  t->SetName(buf);
  // Overwriting the caller's buffer after the call shows that the template holds its own copy
  // rather than the pointer.
  buf[0] = u'X';
  EXPECT_EQ(std::u16string(t->GetName()), u"Pump");
  // A null text is accepted and stored as an empty string, so the getter still returns a readable
  // pointer.
  EXPECT_EQ(t->SetName(nullptr), S_OK);
  EXPECT_EQ(std::u16string(t->GetName()), u"");
  t->SetTextCode(u"P-1");
  EXPECT_EQ(t->SetParentId(7), S_OK);
  EXPECT_EQ(t->SetId(3), S_OK);
  // On a segment the generic parent id is stored in the record's plant_id, and the generic id in
  // segment_id.
  EXPECT_EQ(t->GetPtr()->plant_id, 7);
  EXPECT_EQ(t->GetParentId(), 7);
  EXPECT_EQ(t->GetPtr()->segment_id, 3);
  // The bits accumulate across calls: the comment bit from the first setter is still there beside
  // the four added since.
  EXPECT_EQ(t->GetChanged(), CH_STRUCT_comment | CH_STRUCT_name | CH_STRUCT_text_code | CH_STRUCT_parent_id |
                                 CH_STRUCT_id);
  EXPECT_EQ(t->SetChanged(0x10), S_OK);  // replaces the whole word
  EXPECT_EQ(t->GetChanged(), 0x10u);
  // Writes through the record set no bit.
  t->GetPtr()->state_id = 4;
  EXPECT_EQ(t->GetChanged(), 0x10u);

  // Templates without a parent refuse one and change nothing.
  auto plant = make<IPlantTemplate>(CLSID_PlantTemplate);
  auto station = make<IStationTemplate>(CLSID_StationTemplate);
  // The casts give both pointers the common base type, which the braced list needs to deduce one
  // element type.
  for (IStructTemplate* s : {static_cast<IStructTemplate*>(plant.get()), static_cast<IStructTemplate*>(station.get())}) {
    EXPECT_EQ(s->SetParentId(5), E_NOTIMPL);
    // -1 stands for "no parent", and the refused call leaves the change word at 0.
    EXPECT_EQ(s->GetParentId(), -1);
    EXPECT_EQ(s->GetChanged(), 0u);
  }
  EXPECT_EQ(station->SetId(1023), S_OK);
  EXPECT_EQ(station->GetPtr()->number, 1023u);
  EXPECT_EQ(station->GetId(), 1023);
}

TEST(Templates, InterfacesAreOnePointerAndClonesAreIndependent) {
  auto t = make<IPlantTemplate>(CLSID_PlantTemplate);
  ASSERT_TRUE(t);
  qx::ComPtr<IStructTemplate> common = t.query<IStructTemplate>();
  EXPECT_EQ(static_cast<void*>(common.get()), static_cast<void*>(static_cast<IStructTemplate*>(t.get())));
  t->SetName(u"Plant 1");
  qx::ComPtr<IMarshaledObject> m = t.query<IMarshaledObject>();
  qx::ComPtr<IPlantTemplate> copy;
  ASSERT_EQ(m->Clone(IID_IPlantTemplate, copy.put_void()), S_OK);
  copy->SetName(u"Other");
  EXPECT_EQ(std::u16string(t->GetName()), u"Plant 1");
  qx::ComPtr<IUnknown> none;
  // Asking the clone for an interface its kind does not have fails, and the output pointer stays
  // null.
  EXPECT_EQ(m->Clone(IID_ISegmentTemplate, none.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(none);
}

TEST(Templates, AssignTakesTheSameKindOnlyAndCopiesTheBits) {
  auto seg = make<ISegmentTemplate>(CLSID_SegmentTemplate);
  auto plant = make<IPlantTemplate>(CLSID_PlantTemplate);
  seg->SetName(u"Seg");
  seg->SetChanged(0);
  qx::ComPtr<IMarshaledObject> m = seg.query<IMarshaledObject>();
  EXPECT_EQ(m->Assign(plant.get()), E_NOINTERFACE);
  EXPECT_EQ(std::u16string(seg->GetName()), u"Seg");

  auto other = make<ISegmentTemplate>(CLSID_SegmentTemplate);
  other->SetComment(u"c");
  // A write through the record sets no bit, so the source's change word holds the comment bit
  // alone.
  other->GetPtr()->state_group_id = 9;
  EXPECT_EQ(m->Assign(other.get()), S_OK);
  EXPECT_EQ(seg->GetChanged(), CH_STRUCT_comment);
  // Assign copies the whole state, not just the fields whose bits are set: the source never set a
  // name, yet its empty name replaces "Seg".
  EXPECT_EQ(std::u16string(seg->GetName()), u"");
  EXPECT_EQ(seg->GetPtr()->state_group_id, 9);
}

TEST(Templates, SegmentStreamByteForByte) {
  auto t = make<ISegmentTemplate>(CLSID_SegmentTemplate);
  ASSERT_TRUE(t);
  *t->GetPtr() = SEGMENTREC_tag{11, 2, -1, 5, 6, 7};
  t->SetName(u"Ab");
  t->SetTextCode(u"7");
  // Must follow the text setters. It replaces the word they built up, and called earlier it would
  // gain the text code bit from SetTextCode.
  t->SetChanged(CH_STRUCT_name | CH_SEGMENT_state_id);
  Bytes expected;
  qx::ByteWriter w(expected);
  for (int32_t v : {11, 2, -1, 5, 6, 7}) w.i32(v);
  // The change word sits between the record and the texts. The literal pins the numeric value of
  // the two flags combined, so renumbering either constant fails here.
  w.u32(0x04000008);
  putText(w, u"Ab");  // Name
  putText(w, u"");    // Comment
  putText(w, u"7");   // TextCode
  qx::ComPtr<IMarshaledObject> m = t.query<IMarshaledObject>();
  qxdatcls::test::expectValueClass(m.get(), &expected);
}

TEST(Templates, StringCountZeroReadsEmptyAndHostileCountsAreRefused) {
  auto t = make<IPlantTemplate>(CLSID_PlantTemplate);
  qx::ComPtr<IMarshaledObject> m = t.query<IMarshaledObject>();
  t->SetName(u"keep");
  Bytes b;
  qx::ByteWriter w(b);
  for (int32_t v : {1, 2, 3}) w.i32(v);
  w.u32(0);
  // A written empty text has count 1 for its terminator, but a reader must also take count 0. It
  // consumes no units then, so the next text starts right after these four bytes.
  w.u32(0);  // Name: count 0, no units
  putText(w, u"c");
  putText(w, u"t");
  EXPECT_EQ(m->ReadStream(qx::test::streamOf(b).get()), S_OK);
  EXPECT_EQ(std::u16string(t->GetName()), u"");
  EXPECT_EQ(std::u16string(t->GetTextCode()), u"t");

  t->SetName(u"keep");
  // Only one unit follows each count. 1000 units would need 2000 bytes, and doubling 0x80000000 in
  // 32 bits wraps to 0, so a size check on the wrapped product would let it through.
  for (uint32_t count : {0xFFFFFFFFu, 0x80000000u, 1000u}) {
    Bytes bad;
    qx::ByteWriter bw(bad);
    for (int32_t v : {1, 2, 3}) bw.i32(v);
    bw.u32(0);
    bw.u32(count);
    bw.u16(u'x');
    EXPECT_TRUE(FAILED(m->ReadStream(qx::test::streamOf(bad).get()))) << count;
    // The record and change word ahead of the bad count are well formed, so the failure comes
    // after part of the stream was read. The old name must survive that.
    EXPECT_EQ(std::u16string(t->GetName()), u"keep");
  }
}

TEST(Templates, PlantAndStationStreams) {
  auto p = make<IPlantTemplate>(CLSID_PlantTemplate);
  *p->GetPtr() = PLANTREC_tag{1, -1, 3};
  p->SetComment(u"комментарий");
  p->SetChanged(CH_PLANT_state_id);
  qxdatcls::test::expectValueClass(p.query<IMarshaledObject>().get());
  auto s = make<IStationTemplate>(CLSID_StationTemplate);
  s->SetId(1023);
  // 1023 is 0x3FF, stored low byte first as FF 03 00 00. SetId then left its bit in the change
  // word, 0x01000000, and three empty texts of 6 bytes bring the total to 26.
  Bytes expected = {0xFF, 0x03, 0, 0, 0x00, 0, 0, 0x01, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  qxdatcls::test::expectValueClass(s.query<IMarshaledObject>().get(), &expected);
}

}  // namespace
