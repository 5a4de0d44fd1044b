// The point setting and point link templates: their streams, the link's transducer serial
// number and its bit, and the missing parent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "datcls_testing.h"
#include "qx/bytes.h"
#include "qxdatcls/templates_point.h"

namespace {

using qxdatcls::test::putText;

using qxdatcls::test::Bytes;
using qxdatcls::test::make;
using qxdatcls::test::streamBytes;

TEST(PointTemplates, EmptyStreamsAndTheLinksTrailingSerialNumber) {
  auto p = make<IMarshaledObject>(CLSID_PointTemplate);
  // Five 4-byte members, the bits and three empty texts: 20 + 4 + 18 = 42.
  EXPECT_EQ(streamBytes(p.get()).size(), 42u);
  auto l = make<IMarshaledObject>(CLSID_PtLinkTemplate);
  const Bytes b = streamBytes(l.get());
  // Eleven 4-byte members, the bits and four empty texts: 44 + 4 + 24 = 72. The size is asserted
  // first because the next line steps back six bytes from the end.
  ASSERT_EQ(b.size(), 72u);
  // An empty text is the count 1 in little-endian order followed by a 16-bit zero, so the count is
  // in characters and includes the terminator.
  EXPECT_EQ(Bytes(b.end() - 6, b.end()), (Bytes{1, 0, 0, 0, 0, 0}));
}

TEST(PointTemplates, PointSettingStreamByteForByte) {
  auto t = make<IPointTemplate>(CLSID_PointTemplate);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->SetId(17), S_OK);
  // The id of this template is the point_setting_id member, the first one in the record.
  EXPECT_EQ(t->GetPtr()->point_setting_id, 17);
  t->GetPtr()->direction_type_id = 12;
  t->GetPtr()->point_group_index = -1;
  t->GetPtr()->transducer_model_id = 5;
  t->GetPtr()->is_change = 1;
  t->SetTextCode(u"H");
  // Members written through GetPtr leave the bits alone, so the caller adds them. ORing into the
  // current value keeps the bits of SetId and SetTextCode; the other members written above stay
  // unmarked, as the expected word shows.
  t->SetChanged(t->GetChanged() | CH_POINT_direction_type_id);
  Bytes expected;
  qx::ByteWriter w(expected);
  for (int32_t v : {17, 12, -1, 5, 1}) w.i32(v);
  w.u32(CH_STRUCT_id | CH_STRUCT_text_code | CH_POINT_direction_type_id);
  putText(w, u"");
  putText(w, u"");
  putText(w, u"H");
  qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);
}

TEST(PointTemplates, PointLinkStreamKeepsTheFloatsBitForBit) {
  auto t = make<IPtLinkTemplate>(CLSID_PtLinkTemplate);
  ASSERT_TRUE(t);
  // The reference points into the template's own record, so the later writes through it reach the
  // stream without another call.
  PTLINKREC_tag& r = *t->GetPtr();
  r = PTLINKREC_tag{17, 2, 3, -1, 5, 6, 7, 0.1f, -1.0f, 9, 10};
  // A NaN with a payload travels unchanged too.
  const uint32_t nanBits = 0x7FC01234;
  // Copying the bytes puts the pattern in place without any float operation that could alter it.
  // It overwrites the -1.0f from the initializer.
  std::memcpy(&r.transducer_offset, &nanBits, 4);
  t->SetName(u"1V");
  t->SetComment(u"bearing");
  // This drops the bits of the name and comment. The serial number is set afterwards, so its bit
  // is added to these two.
  t->SetChanged(CH_PTLINK_transducer_sence | CH_PTLINK_state_group_id);
  t->SetTransducerSerialNumber(u"T-99");

  Bytes expected;
  qx::ByteWriter w(expected);
  for (int32_t v : {17, 2, 3, -1, 5, 6, 7}) w.i32(v);
  w.f32(0.1f);
  // Written as an integer, so the expected side does not pass the pattern through a float either.
  w.u32(nanBits);
  w.i32(9);
  w.i32(10);
  // Three bits, 0x400 + 0x100 + 0x40: the two given to SetChanged and the serial number's own.
  w.u32(0x540);
  putText(w, u"1V");
  putText(w, u"bearing");
  putText(w, u"");
  putText(w, u"T-99");
  qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);
}

TEST(PointTemplates, SerialNumberBitAndNoParent) {
  auto l = make<IPtLinkTemplate>(CLSID_PtLinkTemplate);
  auto p = make<IPointTemplate>(CLSID_PointTemplate);
  l->SetChanged(0);
  // Setting null counts as a change: the bit is set although the text was empty before and is
  // empty after.
  EXPECT_EQ(l->SetTransducerSerialNumber(nullptr), S_OK);
  ASSERT_NE(l->GetTransducerSerialNumber(), nullptr);
  EXPECT_EQ(std::u16string(l->GetTransducerSerialNumber()), u"");
  EXPECT_EQ(l->GetChanged(), CH_PTLINK_transducer_serial_number);

  // Both templates are handled through the common interface. They start with 0x3 and not zero, so
  // a refused SetParentId that cleared bits would be noticed as well as one that set them.
  for (IStructTemplate* s : {static_cast<IStructTemplate*>(l.get()), static_cast<IStructTemplate*>(p.get())}) {
    s->SetChanged(0x3);
    EXPECT_EQ(s->SetParentId(5), E_NOTIMPL);
    EXPECT_EQ(s->GetParentId(), -1);
    EXPECT_EQ(s->GetChanged(), 0x3u);
  }
  // The refused 5 must not have landed in a record member that might be taken for a parent.
  EXPECT_EQ(l->GetPtr()->machine_id, 0);
  EXPECT_EQ(p->GetPtr()->direction_type_id, 0);
}

TEST(PointTemplates, LinkAssignAndClone) {
  auto l = make<IPtLinkTemplate>(CLSID_PtLinkTemplate);
  l->SetName(u"link");
  l->SetTransducerSerialNumber(u"A");
  auto p = make<IPointTemplate>(CLSID_PointTemplate);
  // The source is a template too, but not a link; the name and serial number must both survive the
  // refusal.
  EXPECT_EQ(l.query<IMarshaledObject>()->Assign(p.get()), E_NOINTERFACE);
  EXPECT_EQ(std::u16string(l->GetName()), u"link");
  EXPECT_EQ(std::u16string(l->GetTransducerSerialNumber()), u"A");

  auto src = make<IPtLinkTemplate>(CLSID_PtLinkTemplate);
  src->SetTransducerSerialNumber(u"B");
  src->SetChanged(CH_PTLINK_state_id);  // the serial number's bit is not among the source's bits
  // The bits do not filter the copy: "B" arrives although its bit is clear in the source. The
  // target's own bits for the name and serial number are replaced.
  ASSERT_EQ(l.query<IMarshaledObject>()->Assign(src.get()), S_OK);
  EXPECT_EQ(std::u16string(l->GetTransducerSerialNumber()), u"B");
  EXPECT_EQ(l->GetChanged(), CH_PTLINK_state_id);

  qx::ComPtr<IPtLinkTemplate> copy;
  ASSERT_EQ(l.query<IMarshaledObject>()->Clone(IID_IPtLinkTemplate, copy.put_void()), S_OK);
  EXPECT_EQ(std::u16string(copy->GetTransducerSerialNumber()), u"B");
  // Equal text at different addresses: the clone does not share the original's string.
  EXPECT_NE(copy->GetTransducerSerialNumber(), l->GetTransducerSerialNumber());
}

}  // namespace
