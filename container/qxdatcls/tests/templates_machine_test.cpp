// The machine and sub-machine templates: their streams with the serial number, their bits, and
// the sub-machine's missing parent.
#include <gtest/gtest.h>

#include "datcls_testing.h"
#include "qx/bytes.h"
#include "qxdatcls/templates_machine.h"

namespace {

using qxdatcls::test::putText;

using qxdatcls::test::Bytes;
using qxdatcls::test::make;

// Both templates share the layout: a 20-byte record, Changed, four strings.
template <class Itf, class Rec>
void expectSerialTemplateStream(const CLSID& clsid, ULONG serialBit) {
  // The trace puts the class identifier into each failure message, since both templates run
  // through this one function.
  SCOPED_TRACE(qx::guidToStringUtf8(clsid));
  auto t = make<Itf>(clsid);
  ASSERT_TRUE(t);
  // Empty strings: 20 + 4 + 4 × 6 bytes.
  EXPECT_EQ(qxdatcls::test::streamBytes(t.template query<IMarshaledObject>().get()).size(), 48u);

  *t->GetPtr() = Rec{101, -1, 7, 8, 9};
  t->SetName(u"Fan 2");
  // The name and text code are set before the bits are cleared, so the check after SetSerialNumber
  // sees that setter's bit alone.
  t->SetTextCode(u"F2");
  t->SetChanged(0);
  EXPECT_EQ(t->SetSerialNumber(u"SN-4711"), S_OK);
  EXPECT_EQ(t->GetChanged(), serialBit);
  t->SetComment(u"east hall");

  // The texts go out as name, comment, text code, serial number, which is not the order of the
  // setter calls above. Each takes 4 + 2 × (length + 1) bytes, so "Fan 2" takes 16 and the whole
  // stream 20 + 4 + 16 + 24 + 10 + 20 = 94.
  Bytes expected;
  qx::ByteWriter w(expected);
  for (int32_t v : {101, -1, 7, 8, 9}) w.i32(v);
  w.u32(serialBit | CH_STRUCT_comment);
  putText(w, u"Fan 2");
  putText(w, u"east hall");
  putText(w, u"F2");
  putText(w, u"SN-4711");
  qxdatcls::test::expectValueClass(t.template query<IMarshaledObject>().get(), &expected);

  // Clone and Assign carry the serial number and the bits.
  qx::ComPtr<Itf> copy;
  ASSERT_EQ(t.template query<IMarshaledObject>()->Clone(QX_UUIDOF(Itf), copy.put_void()), S_OK);
  EXPECT_EQ(std::u16string(copy->GetSerialNumber()), u"SN-4711");
  // Different addresses show that the clone holds the text in storage of its own.
  EXPECT_NE(copy->GetSerialNumber(), t->GetSerialNumber());
  EXPECT_EQ(copy->GetChanged(), serialBit | CH_STRUCT_comment);
  auto target = make<Itf>(clsid);
  // The old serial number must give way, and the comment bit, which this target has not set, must
  // arrive from the source.
  target->SetSerialNumber(u"old");
  ASSERT_EQ(target.template query<IMarshaledObject>()->Assign(t.get()), S_OK);
  EXPECT_EQ(std::u16string(target->GetSerialNumber()), u"SN-4711");
  EXPECT_EQ(target->GetChanged(), serialBit | CH_STRUCT_comment);

  // A null pointer is taken as an empty text, and the getter still returns a valid pointer.
  EXPECT_EQ(t->SetSerialNumber(nullptr), S_OK);
  ASSERT_NE(t->GetSerialNumber(), nullptr);
  EXPECT_EQ(std::u16string(t->GetSerialNumber()), u"");
}

TEST(MachineTemplates, StreamsWithTheSerialNumberAndItsBit) {
  // The record type is spelled out because it cannot be deduced from the arguments.
  expectSerialTemplateStream<IMachineTemplate, MACHINEREC_tag>(CLSID_MachineTemplate, CH_MACHINE_serial_number);
  expectSerialTemplateStream<ISubMachineTemplate, SUBMACHINEREC_tag>(CLSID_SubMachineTemplate,
                                                                     CH_SUBMACHINE_serial_number);
}

TEST(MachineTemplates, MachineHasItsSegmentAsParentTheSubMachineNone) {
  auto m = make<IMachineTemplate>(CLSID_MachineTemplate);
  EXPECT_EQ(m->SetParentId(12), S_OK);
  EXPECT_EQ(m->GetPtr()->segment_id, 12);
  EXPECT_EQ(m->GetChanged(), CH_STRUCT_parent_id);

  auto s = make<ISubMachineTemplate>(CLSID_SubMachineTemplate);
  // The record does have a machine_id, but it is reachable through GetPtr only: GetParentId
  // answers -1 although the member holds 44, and the refused SetParentId leaves both the 44 and
  // the bits alone.
  s->GetPtr()->machine_id = 44;
  EXPECT_EQ(s->GetParentId(), -1);
  EXPECT_EQ(s->SetParentId(5), E_NOTIMPL);
  EXPECT_EQ(s->GetPtr()->machine_id, 44);
  EXPECT_EQ(s->GetChanged(), 0u);
  EXPECT_EQ(s->SetId(3), S_OK);
  EXPECT_EQ(s->GetPtr()->sub_machine_id, 3);
}

TEST(MachineTemplates, AssignRefusesTheOtherKind) {
  auto m = make<IMachineTemplate>(CLSID_MachineTemplate);
  m->SetName(u"Machine");
  m->SetSerialNumber(u"M1");
  // The two setters have already set bits, so the comparison after the refused Assign is against
  // this value and not zero.
  const ULONG bits = m->GetChanged();
  auto s = make<ISubMachineTemplate>(CLSID_SubMachineTemplate);
  s->SetName(u"Element");
  s->SetSerialNumber(u"E1");
  // The source has a name and a serial number as well, so a partial copy made before the refusal
  // would show in the checks below.
  EXPECT_EQ(m.query<IMarshaledObject>()->Assign(s.get()), E_NOINTERFACE);
  EXPECT_EQ(std::u16string(m->GetName()), u"Machine");
  EXPECT_EQ(std::u16string(m->GetSerialNumber()), u"M1");
  EXPECT_EQ(m->GetChanged(), bits);
  // The common interface alone is not enough either.
  qx::ComPtr<IMarshaledObject> none;
  EXPECT_EQ(m.query<IMarshaledObject>()->Clone(IID_ISubMachineTemplate, none.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(none);
}

}  // namespace
