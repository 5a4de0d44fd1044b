// The transducer model and transducer templates: the model's manufacturer text and missing parent,
// the transducer's parent (its model), and both streams byte for byte.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "datcls_testing.h"
#include "qx/bytes.h"
#include "qxdatcls/templates_transducer.h"

namespace {

using qxdatcls::test::putText;

using qxdatcls::test::Bytes;
using qxdatcls::test::make;
using qxdatcls::test::streamBytes;

// A template's stream with a zeroed record, no bits and `texts` empty strings.
Bytes emptyStream(size_t recordSize, int texts) {
  // The zeroed prefix covers the record and the 4-byte change word. The writer appends after it,
  // so emptyStream(16, 4) is 20 + 4 × 6 = 44 bytes.
  Bytes b(recordSize + 4, 0);
  qx::ByteWriter w(b);
  for (int i = 0; i < texts; ++i) putText(w, u"");
  return b;
}

TEST(TransducerTemplates, FreshTemplatesAreZeroedAndEmpty) {
  auto model = make<ITransducerModelTemplate>(CLSID_TransducerModelTemplate);
  auto td = make<ITransducerTemplate>(CLSID_TransducerTemplate);
  ASSERT_TRUE(model && td);
  ASSERT_NE(model->GetManufacturer(), nullptr);
  EXPECT_EQ(std::u16string(model->GetManufacturer()), u"");
  const Bytes modelBytes = streamBytes(model.query<IMarshaledObject>().get());
  const Bytes tdBytes = streamBytes(td.query<IMarshaledObject>().get());
  // Both records are 16 bytes. The model is 6 bytes longer because it carries a fourth text, the
  // manufacturer.
  EXPECT_EQ(modelBytes.size(), 44u);
  EXPECT_EQ(tdBytes.size(), 38u);
  EXPECT_EQ(modelBytes, emptyStream(16, 4));
  EXPECT_EQ(tdBytes, emptyStream(16, 3));
}

TEST(TransducerTemplates, ParentIsTheModelOnlyOnTheTransducer) {
  auto td = make<ITransducerTemplate>(CLSID_TransducerTemplate);
  // Clears the word so the check below sees the bit of SetParentId alone.
  td->SetChanged(0);
  EXPECT_EQ(td->SetParentId(3), S_OK);
  EXPECT_EQ(td->GetParentId(), 3);
  // The parent id lands in the same field that a direct record write would use, but the bit raised
  // is the common parent bit.
  EXPECT_EQ(td->GetPtr()->transducer_model_id, 3);
  EXPECT_EQ(td->GetChanged(), CH_STRUCT_parent_id);  // not CH_TRANSDUCER_transducer_model_id
  EXPECT_EQ(td->SetId(12), S_OK);
  EXPECT_EQ(td->GetPtr()->transducer_id, 12);

  auto model = make<ITransducerModelTemplate>(CLSID_TransducerModelTemplate);
  *model->GetPtr() = TRANSDUCERMODELREC_tag{8, 1, 101, 102};
  // A nonzero pattern shows that the refused SetParentId neither adds nor clears bits.
  model->SetChanged(0x5);
  EXPECT_EQ(model->SetParentId(3), E_NOTIMPL);
  EXPECT_EQ(model->GetParentId(), -1);
  EXPECT_EQ(model->GetChanged(), 0x5u);
  // All four fields are read back after the refusal, so a parent id of 3 written to any of them
  // would show up.
  const TRANSDUCERMODELREC_tag& r = *model->GetPtr();
  EXPECT_EQ(r.transducer_model_id, 8);
  EXPECT_EQ(r.transducer_type_id, 1);
  EXPECT_EQ(r.unit_type_id, 101);
  EXPECT_EQ(r.sence_unit_type_id, 102);
  EXPECT_EQ(model->GetId(), 8);
}

TEST(TransducerTemplates, ManufacturerSetterCopiesAndSetsItsBit) {
  auto model = make<ITransducerModelTemplate>(CLSID_TransducerModelTemplate);
  model->SetChanged(0);
  char16_t text[] = u"Brüel";
  EXPECT_EQ(model->SetManufacturer(text), S_OK);
  text[0] = u'X';
  EXPECT_EQ(std::u16string(model->GetManufacturer()), u"Brüel");
  EXPECT_EQ(model->GetChanged(), CH_TRANSDUCER_MODEL_model_manufacturer);
  // Clearing again makes the next check prove that storing null raises the bit by itself, not that
  // it was left over from the first call.
  model->SetChanged(0);
  EXPECT_EQ(model->SetManufacturer(nullptr), S_OK);
  ASSERT_NE(model->GetManufacturer(), nullptr);
  EXPECT_EQ(std::u16string(model->GetManufacturer()), u"");
  // Only the manufacturer setter ran since the word was cleared, so this also pins that flag's
  // value as 2.
  EXPECT_EQ(model->GetChanged(), 0x2u);
}

TEST(TransducerTemplates, ModelStreamCarriesTheManufacturerLast) {
  auto model = make<ITransducerModelTemplate>(CLSID_TransducerModelTemplate);
  *model->GetPtr() = TRANSDUCERMODELREC_tag{8, -1, 101, 105};
  model->SetName(u"AC102");
  model->SetComment(u"");
  model->SetTextCode(u"7");
  model->SetManufacturer(u"CTC");
  // Comes last because the four setters above have each changed the word, and SetChanged replaces
  // it as a whole.
  model->SetChanged(0xD);
  Bytes expected;
  qx::ByteWriter w(expected);
  for (int32_t v : {8, -1, 101, 105}) w.i32(v);
  w.u32(0xD);
  putText(w, u"AC102");
  putText(w, u"");
  putText(w, u"7");
  // The manufacturer follows the three common texts, whose order is name, comment, text code.
  putText(w, u"CTC");
  // 44 is the size with four empty texts. Each character adds one two-byte unit: 5 for "AC102", 1
  // for "7" and 3 for "CTC", so 44 + 18 = 62.
  ASSERT_EQ(expected.size(), 44u + 2 * (5 + 1 + 3));
  qxdatcls::test::expectValueClass(model.query<IMarshaledObject>().get(), &expected);

  // Clone carries the manufacturer in a text of its own.
  qx::ComPtr<ITransducerModelTemplate> copy;
  ASSERT_EQ(model.query<IMarshaledObject>()->Clone(IID_ITransducerModelTemplate, copy.put_void()), S_OK);
  // Changing the clone must leave the original's text alone; a shared buffer would turn "CTC" into
  // "Other".
  copy->SetManufacturer(u"Other");
  EXPECT_EQ(std::u16string(model->GetManufacturer()), u"CTC");
}

TEST(TransducerTemplates, TransducerStreamKeepsFloatsBitForBit) {
  auto td = make<ITransducerTemplate>(CLSID_TransducerTemplate);
  // -1 marks "not given"; a NaN with a payload must come back with the same bits.
  const uint32_t nanBits = 0x7FC01234;
  TRANSDUCERREC_tag& r = *td->GetPtr();
  r.transducer_id = 40;
  r.transducer_model_id = 8;
  r.sence = -1.0f;
  // Copies the raw bits instead of assigning a float, so no conversion can touch the payload.
  std::memcpy(&r.offset, &nanBits, 4);
  td->SetName(u"T-1");
  td->SetTextCode(u"SN 4711");
  // Replaces the bits left by SetName and SetTextCode. The two flags together are the 0x6 expected
  // in the stream.
  td->SetChanged(CH_TRANSDUCER_sence | CH_TRANSDUCER_offset);
  Bytes expected;
  qx::ByteWriter w(expected);
  w.i32(40);
  w.i32(8);
  w.f32(-1.0f);
  // Written as an integer, so the expected bytes hold the exact pattern. Comparing floats would
  // not work, since a NaN is unequal even to itself.
  w.u32(nanBits);
  w.u32(0x6);
  putText(w, u"T-1");
  putText(w, u"");
  putText(w, u"SN 4711");
  qxdatcls::test::expectValueClass(td.query<IMarshaledObject>().get(), &expected);
}

TEST(TransducerTemplates, AssignTakesItsOwnKindOnly) {
  auto model = make<ITransducerModelTemplate>(CLSID_TransducerModelTemplate);
  auto td = make<ITransducerTemplate>(CLSID_TransducerTemplate);
  model->SetManufacturer(u"keep");
  model->GetPtr()->unit_type_id = 101;
  td->SetName(u"keep");
  td->GetPtr()->sence = 2.5f;
  // The streams hold record, change word and texts, so comparing them before and after the refused
  // calls covers the whole serialized state and not just one field.
  const Bytes modelBefore = streamBytes(model.query<IMarshaledObject>().get());
  const Bytes tdBefore = streamBytes(td.query<IMarshaledObject>().get());
  EXPECT_EQ(model.query<IMarshaledObject>()->Assign(td.get()), E_NOINTERFACE);
  EXPECT_EQ(td.query<IMarshaledObject>()->Assign(model.get()), E_NOINTERFACE);
  EXPECT_EQ(streamBytes(model.query<IMarshaledObject>().get()), modelBefore);
  EXPECT_EQ(streamBytes(td.query<IMarshaledObject>().get()), tdBefore);

  auto other = make<ITransducerModelTemplate>(CLSID_TransducerModelTemplate);
  other->SetManufacturer(u"Vendor");
  // Drops the manufacturer bit that the setter raised, leaving a word that differs from both the
  // target's and the manufacturer flag.
  other->SetChanged(CH_STRUCT_name);
  EXPECT_EQ(model.query<IMarshaledObject>()->Assign(other.get()), S_OK);
  EXPECT_EQ(std::u16string(model->GetManufacturer()), u"Vendor");
  EXPECT_EQ(model->GetChanged(), CH_STRUCT_name);  // the source's bits, not 0x2 added
  // The whole record is replaced: the source's 0 overwrites 101 although nothing marked that field
  // as changed.
  EXPECT_EQ(model->GetPtr()->unit_type_id, 0);
}

}  // namespace
