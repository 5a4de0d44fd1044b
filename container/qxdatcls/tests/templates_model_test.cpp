// The model templates: the model's manufacturer, picture type and picture (stream order, exact
// size, task-memory copies, bounded counts), and the identifiers of the four templates.
#include <gtest/gtest.h>

#include <cstring>

#include "datcls_testing.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qxdatcls/templates_model.h"

namespace {

using qxdatcls::test::putText;

using qxdatcls::test::Bytes;
using qxdatcls::test::make;
using qxdatcls::test::streamBytes;

// Copies the picture into a vector and releases the task memory, so the tests can compare pictures
// by value. The copy has to be made before CoTaskMemFree.
Bytes pictureOf(IModelTemplate* t) {
  BYTE_BUFFER_tag b{};
  EXPECT_EQ(t->GetPicture(&b), S_OK);
  EXPECT_NE(b.pData, nullptr);  // task memory even when empty: the caller always frees
  Bytes out(b.pData, b.pData + b.nSize);
  CoTaskMemFree(b.pData);
  return out;
}

TEST(ModelTemplates, FreshModelHasNoPictureAndEmptyTexts) {
  auto t = make<IModelTemplate>(CLSID_ModelTemplate);
  ASSERT_TRUE(t);
  ASSERT_NE(t->GetPictureType(), nullptr);
  // The text getters of a fresh template give an empty string and not null, so callers can read
  // the result without a check.
  EXPECT_EQ(std::u16string(t->GetPictureType()), u"");
  EXPECT_EQ(std::u16string(t->GetManufacturer()), u"");
  EXPECT_TRUE(pictureOf(t.get()).empty());
  // 8 + 4 + 5 × 6 + 4: what is written is what is announced.
  EXPECT_EQ(streamBytes(t.query<IMarshaledObject>().get()).size(), 46u);
}

TEST(ModelTemplates, ModelStreamPutsTheManufacturerBeforeThePictureType) {
  auto t = make<IModelTemplate>(CLSID_ModelTemplate);
  ASSERT_TRUE(t);
  *t->GetPtr() = MODELREC_tag{31, -1};
  t->SetName(u"Pump");
  // Clears the name's bit, so that the check after SetPicture and SetManufacturer sees only what
  // these two set.
  t->SetChanged(0);
  const BYTE bytes[] = {0x42, 0x4D, 0x00};
  // The cast is needed because pData is not const; SetPicture only has to read the bytes.
  BYTE_BUFFER_tag pic{3, const_cast<BYTE*>(bytes)};
  ASSERT_EQ(t->SetPicture(u"bmp", &pic), S_OK);
  ASSERT_EQ(t->SetManufacturer(u"ACME"), S_OK);
  // SetPicture sets two bits, one for the picture and one for its type, and SetManufacturer adds
  // the third.
  EXPECT_EQ(t->GetChanged(), CH_MODEL_model_picture | CH_MODEL_picture_type | CH_MODEL_manufacturer);

  Bytes expected;
  qx::ByteWriter w(expected);
  w.i32(31);
  w.i32(-1);
  // The literal pins the numeric values: the three model bits together are 0x7. The name travels
  // although its bit was cleared, so the bits do not select what is written.
  w.u32(0x7);
  putText(w, u"Pump");
  putText(w, u"");
  putText(w, u"");
  // The manufacturer goes out before the picture type although it was set after it. The full
  // stream is 8 + 4 + 14 + 6 + 6 + 14 + 12 + 4 + 3 = 71 bytes.
  putText(w, u"ACME");
  putText(w, u"bmp");
  w.u32(3);
  w.bytes(bytes, 3);
  qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);

  // The clone's picture is its own: replacing the original's leaves it.
  qx::ComPtr<IModelTemplate> copy;
  ASSERT_EQ(t.query<IMarshaledObject>()->Clone(IID_IModelTemplate, copy.put_void()), S_OK);
  // A count of zero with a null pointer is a valid picture, and it empties the original while the
  // clone must keep its three bytes.
  BYTE_BUFFER_tag none{0, nullptr};
  ASSERT_EQ(t->SetPicture(u"bmp", &none), S_OK);
  EXPECT_EQ(pictureOf(copy.get()), Bytes(bytes, bytes + 3));
  EXPECT_EQ(std::u16string(copy->GetManufacturer()), u"ACME");
}

TEST(ModelTemplates, SetAndGetPictureCopyAndCheckTheirArguments) {
  auto t = make<IModelTemplate>(CLSID_ModelTemplate);
  BYTE bytes[] = {1, 2, 3, 4};
  BYTE_BUFFER_tag pic{4, bytes};
  ASSERT_EQ(t->SetPicture(u"bmp", &pic), S_OK);
  bytes[0] = 9;  // the template keeps its own copy
  EXPECT_EQ(pictureOf(t.get()), (Bytes{1, 2, 3, 4}));
  // Every GetPicture is a new allocation, whatever the record held before.
  BYTE_BUFFER_tag a{}, b{};
  ASSERT_EQ(t->GetPicture(&a), S_OK);
  // The record passed in now carries the first allocation's address. GetPicture must neither reuse
  // nor free it, or the two frees below would hit the same block.
  b = a;
  ASSERT_EQ(t->GetPicture(&b), S_OK);
  // The first block is still allocated here, so a different address proves a second allocation.
  EXPECT_NE(a.pData, b.pData);
  CoTaskMemFree(a.pData);
  CoTaskMemFree(b.pData);

  // No record, or a count without bytes: refused, nothing changed.
  t->SetChanged(0);
  // The arguments are checked before anything is stored: the type stays "bmp" and does not become
  // "png" with the old picture still beside it.
  EXPECT_EQ(t->SetPicture(u"png", nullptr), E_INVALIDARG);
  BYTE_BUFFER_tag missing{5, nullptr};
  EXPECT_EQ(t->SetPicture(u"png", &missing), E_INVALIDARG);
  EXPECT_EQ(t->GetPicture(nullptr), E_POINTER);
  EXPECT_EQ(t->GetChanged(), 0u);
  EXPECT_EQ(std::u16string(t->GetPictureType()), u"bmp");
  EXPECT_EQ(pictureOf(t.get()), (Bytes{1, 2, 3, 4}));

  // An empty picture sets both bits.
  BYTE_BUFFER_tag empty{0, nullptr};
  // A null type is stored as an empty text. Compare the refused call above: a null pData is an
  // error only when the count is not zero.
  EXPECT_EQ(t->SetPicture(nullptr, &empty), S_OK);
  EXPECT_EQ(t->GetChanged(), CH_MODEL_model_picture | CH_MODEL_picture_type);
  EXPECT_TRUE(pictureOf(t.get()).empty());
  EXPECT_EQ(std::u16string(t->GetPictureType()), u"");
}

TEST(ModelTemplates, HostilePictureCountsAreRefused) {
  auto t = make<IModelTemplate>(CLSID_ModelTemplate);
  // A picture of one known byte is loaded first, so that a failed read which had already replaced
  // the member would be noticed.
  BYTE keep[] = {7};
  BYTE_BUFFER_tag pic{1, keep};
  t->SetPicture(u"bmp", &pic);
  // The counts range from the largest 32-bit value down to 4, which is just one more than the
  // three bytes that follow.
  for (uint32_t count : {0xFFFFFFFFu, 0x40000001u, 4u}) {
    Bytes b;
    qx::ByteWriter w(b);
    // Everything before the count is well formed, so the failure can only come from the picture.
    w.i32(1);
    w.i32(2);
    w.u32(0);
    for (int i = 0; i < 5; ++i) putText(w, u"");
    w.u32(count);
    w.bytes("abc", 3);  // fewer bytes than announced
    // Only failure is required, not a certain code. The template must still hold its old picture
    // and type, so the read may not store the texts before the picture has arrived whole.
    EXPECT_TRUE(FAILED(t.query<IMarshaledObject>()->ReadStream(qx::test::streamOf(b).get()))) << count;
    EXPECT_EQ(pictureOf(t.get()), Bytes{7}) << count;
    EXPECT_EQ(std::u16string(t->GetPictureType()), u"bmp");
  }
}

// A stream that can say neither its size nor its position (a pipe): reads pass through.
class PipeStream final : public qx::test::TestStream<PipeStream> {
 public:
  // The inner stream is held as a plain pointer without a reference, so whoever creates the pipe
  // must keep that stream alive longer. The test below does so by declaring the ComPtr before the
  // pipe.
  explicit PipeStream(IStream* inner) : inner_(inner) {}
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override { return inner_->Read(pv, cb, pcbRead); }

 private:
  IStream* inner_;
};

// Without a known size the picture is read in steps, so a count near the cap costs only the
// bytes that really arrive; a whole picture still reads.
TEST(ModelTemplates, PictureFromAStreamOfUnknownSize) {
  auto src = make<IModelTemplate>(CLSID_ModelTemplate);
  BYTE bytes[] = {1, 2, 3};
  BYTE_BUFFER_tag pic{3, bytes};
  src->SetPicture(u"bmp", &pic);
  // The serialized source is kept in a buffer because it is used twice: first as it is, then with
  // its picture count overwritten.
  Bytes whole = streamBytes(src.query<IMarshaledObject>().get());
  auto t = make<IModelTemplate>(CLSID_ModelTemplate);
  {
    qx::ComPtr<IStream> mem = qx::test::streamOf(whole);
    // Wrapping the stream hides its size, so the reader cannot compare the count with the bytes
    // left before it starts.
    auto pipe = qx::makeObject<PipeStream>(mem.get());
    ASSERT_EQ(t.query<IMarshaledObject>()->ReadStream(pipe.get()), S_OK);
    EXPECT_EQ(pictureOf(t.get()), (Bytes{1, 2, 3}));
  }
  qx::putU32(whole.data() + whole.size() - 7, 0x3FFFFFFF);  // the count, followed by 3 bytes only
  // The patched count sits at whole.size() - 7, in front of the three picture bytes. The stream
  // has 8 + 4 + 4 × 6 + 12 + 4 + 3 = 55 bytes, so the count is at offset 48.
  qx::ComPtr<IStream> mem = qx::test::streamOf(whole);
  auto pipe = qx::makeObject<PipeStream>(mem.get());
  // The stream runs dry after three bytes, which is reported as a read fault. The picture from the
  // successful read above must survive.
  EXPECT_EQ(t.query<IMarshaledObject>()->ReadStream(pipe.get()), STG_E_READFAULT);
  EXPECT_EQ(pictureOf(t.get()), (Bytes{1, 2, 3}));
}

TEST(ModelTemplates, AssignTakesThePictureFromAModelOnly) {
  auto t = make<IModelTemplate>(CLSID_ModelTemplate);
  t->SetName(u"Model");
  auto sub = make<ISubModelTemplate>(CLSID_SubModelTemplate);
  // A sub-model shares the common template interface, but that does not make it a source for a
  // model; the name must stay as it was.
  EXPECT_EQ(t.query<IMarshaledObject>()->Assign(sub.get()), E_NOINTERFACE);
  EXPECT_EQ(std::u16string(t->GetName()), u"Model");

  auto src = make<IModelTemplate>(CLSID_ModelTemplate);
  BYTE bytes[] = {5, 6};
  BYTE_BUFFER_tag pic{2, bytes};
  src->SetPicture(u"bmp", &pic);
  src->SetManufacturer(u"M");
  // Replaces the bits left by the setters with one that matches none of the copied members. If
  // Assign derived the bits from what it copies, the last check would fail.
  src->SetChanged(CH_MODEL_data_source);
  ASSERT_EQ(t.query<IMarshaledObject>()->Assign(src.get()), S_OK);
  EXPECT_EQ(pictureOf(t.get()), (Bytes{5, 6}));
  EXPECT_EQ(std::u16string(t->GetManufacturer()), u"M");
  EXPECT_EQ(std::u16string(t->GetPictureType()), u"bmp");
  // The bits are taken over and not merged: the bit from the target's own SetName is gone.
  EXPECT_EQ(t->GetChanged(), CH_MODEL_data_source);
}

// The identifiers of the four templates: which record member is the id and which the parent.
TEST(ModelTemplates, IdentifiersAndParents) {
  // One row for each template. parentOffset is read only when hasParent is true, so the rows
  // without a parent carry 0 there.
  struct Case {
    const CLSID* clsid;
    bool hasParent;
    size_t parentOffset;
  };
  // The record is the first thing in the stream, so an offsetof into the record is also the offset
  // of that member in the stream.
  const Case cases[] = {
      {&CLSID_ModelTemplate, false, 0},
      {&CLSID_SubModelTemplate, true, offsetof(SUBMODELREC_tag, parent_model_id)},
      {&CLSID_ModelVariableTemplate, true, offsetof(MODELVARIABLEREC_tag, model_id)},
      {&CLSID_ModelVarLinkTemplate, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::guidToStringUtf8(*c.clsid));
    auto t = make<IStructTemplate>(*c.clsid);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->SetId(21), S_OK);
    EXPECT_EQ(t->GetChanged(), CH_STRUCT_id);
    // Cleared before the snapshot, so that the parent checks below see only what SetParentId does,
    // and a refused call can be compared byte for byte.
    t->SetChanged(0);
    const Bytes before = streamBytes(t.query<IMarshaledObject>().get());
    EXPECT_EQ(qx::getU32(before.data()), 21u);  // the first record member
    if (c.hasParent) {
      EXPECT_EQ(t->SetParentId(8), S_OK);
      EXPECT_EQ(t->GetParentId(), 8);
      EXPECT_EQ(t->GetChanged(), CH_STRUCT_parent_id);
      // Reading the value back from the stream shows that it went into the named member and not
      // merely into something GetParentId returns.
      EXPECT_EQ(qx::getU32(streamBytes(t.query<IMarshaledObject>().get()).data() + c.parentOffset), 8u);
    } else {
      // Without a parent the setter must leave no trace: no bit, the fixed answer -1, and a stream
      // equal to the snapshot.
      EXPECT_EQ(t->SetParentId(8), E_NOTIMPL);
      EXPECT_EQ(t->GetParentId(), -1);
      EXPECT_EQ(t->GetChanged(), 0u);
      EXPECT_EQ(streamBytes(t.query<IMarshaledObject>().get()), before);
    }
  }
}

TEST(ModelTemplates, SubModelVariableAndLinkStreams) {
  auto sm = make<ISubModelTemplate>(CLSID_SubModelTemplate);
  *sm->GetPtr() = SUBMODELREC_tag{1, 2, 3, -7};
  sm->SetName(u"rotor");
  // SetChanged replaces the whole word, so the bit from SetName is dropped and only the child
  // model's bit, value 1, is written.
  sm->SetChanged(CH_SUBMODEL_child_model_id);
  Bytes e1;
  qx::ByteWriter w1(e1);
  for (int32_t v : {1, 2, 3, -7}) w1.i32(v);
  w1.u32(1);
  putText(w1, u"rotor");
  putText(w1, u"");
  putText(w1, u"");
  // 38 is the size with empty texts: 16 for the record, 4 for the bits, 3 × 6 for the texts.
  // "rotor" adds two bytes for each of its five characters.
  EXPECT_EQ(e1.size(), 38u + 2 * 5);
  qxdatcls::test::expectValueClass(sm.query<IMarshaledObject>().get(), &e1);

  auto mv = make<IModelVariableTemplate>(CLSID_ModelVariableTemplate);
  *mv->GetPtr() = MODELVARIABLEREC_tag{4, 5};
  // No SetChanged follows here, so the bit set by SetName itself has to appear in the stream.
  mv->SetName(u"N1");
  Bytes e2;
  qx::ByteWriter w2(e2);
  w2.i32(4);
  w2.i32(5);
  w2.u32(CH_STRUCT_name);
  putText(w2, u"N1");
  putText(w2, u"");
  putText(w2, u"");
  // 8 for the record, 4 for the bits and 18 for empty texts make 30; the two characters of "N1"
  // add 4.
  EXPECT_EQ(e2.size(), 30u + 2 * 2);
  qxdatcls::test::expectValueClass(mv.query<IMarshaledObject>().get(), &e2);

  auto lk = make<IModelVarLinkTemplate>(CLSID_ModelVarLinkTemplate);
  *lk->GetPtr() = MODELVARLINKREC_tag{6, 1500.5f, 1, -1};
  // These two bits together are the 0x6 expected below.
  lk->SetChanged(CH_MODELVARLINK_default_value | CH_MODELVARLINK_use_default_value);
  Bytes e3;
  qx::ByteWriter w3(e3);
  w3.i32(6);
  // The default value is a float between integers. It goes out as its four raw bytes, so the
  // record still takes 16 bytes.
  w3.f32(1500.5f);
  w3.i32(1);
  w3.i32(-1);
  w3.u32(0x6);
  for (int i = 0; i < 3; ++i) putText(w3, u"");
  EXPECT_EQ(e3.size(), 38u);
  qxdatcls::test::expectValueClass(lk.query<IMarshaledObject>().get(), &e3);
}

}  // namespace
