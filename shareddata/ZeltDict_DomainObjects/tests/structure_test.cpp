// Structure property classes: the Description base, machine and element twins, model pictures.
#include "fixture.h"
#include "qx/bytes.h"

namespace zdo::test {
namespace {

using StructureClasses = Dictionary;

// Copies through a uint8_t pointer, so vt must be a type with one-byte elements, such as VT_UI1 or
// VT_I1. The returned VARIANT owns its array and the caller has to VariantClear it.
VARIANT pictureOf(std::initializer_list<uint8_t> bytes, VARTYPE vt = VT_UI1) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | vt;
  v.parray = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
  std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(data));
  // Ends the access lock; VariantClear can't destroy an array that is still locked.
  SafeArrayUnaccessData(v.parray);
  return v;
}

// Reads the bytes without taking ownership, so the caller still clears v.
Bytes bytesOfPicture(const VARIANT& v) {
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
  // If the bound calls fail, these start values give a size of -2 - (-1) + 1 = 0 rather than a
  // random length. An empty array has the bounds 0 and -1, which also gives 0.
  LONG lo = -1, hi = -2;
  EXPECT_EQ(SafeArrayGetLBound(v.parray, 1, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(v.parray, 1, &hi), S_OK);
  EXPECT_EQ(lo, 0);
  Bytes b(static_cast<size_t>(hi - lo + 1));
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
  if (!b.empty()) std::copy_n(static_cast<uint8_t*>(data), b.size(), b.begin());
  SafeArrayUnaccessData(v.parray);
  return b;
}

TEST_F(StructureClasses, PlantHoldsADescriptionAndOneFlag) {
  auto plant = make<IZeltDict_PlantProp>(CLSID_PlantProp);
  qx::ComPtr<IZeltDict_Description> d;
  ASSERT_EQ(plant->get_Description(d.put()), S_OK);
  BSTR s = nullptr;
  EXPECT_EQ(d->get_Name(&s), S_OK);
  EXPECT_EQ(textOf(s), u"");
  SysFreeString(s);
  qx::ComPtr<IZeltDict_PlantProp_ModFlags> f;
  ASSERT_EQ(plant->QueryInterface(IID_IZeltDict_PlantProp_ModFlags, f.put_void()), S_OK);
  VARIANT_BOOL v = 7;
  EXPECT_EQ(f->get_Description_changed(&v), S_OK);
  EXPECT_EQ(v, VARIANT_FALSE);

  auto other = make<IZeltDict_Description>(CLSID_Description);
  ASSERT_EQ(plant->put_Description(other.get()), S_OK);
  EXPECT_EQ(f->get_Description_changed(&v), S_OK);
  EXPECT_EQ(v, VARIANT_TRUE);
  EXPECT_EQ(f->get_Changed(&v), S_OK);
  EXPECT_EQ(v, VARIANT_TRUE);
  // Clearing and then setting everything shows the full mask: the class has a single flag, so the
  // word is 1.
  ASSERT_EQ(f->put_Changed(VARIANT_FALSE), S_OK);
  ASSERT_EQ(f->put_Changed(VARIANT_TRUE), S_OK);
  EXPECT_EQ(flagWordOf(plant.get(), CLSID_PlantProp), 1u);

  // The base interfaces are the class's own.
  qx::ComPtr<IZeltDict_StructProp> base;
  ASSERT_EQ(plant->QueryInterface(IID_IZeltDict_StructProp, base.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(base.get()), static_cast<void*>(plant.get()));
  qx::ComPtr<IZeltDict_StructProp_ModFlags> baseFlags;
  ASSERT_EQ(plant->QueryInterface(IID_IZeltDict_StructProp_ModFlags, baseFlags.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(baseFlags.get()), static_cast<void*>(f.get()));
}

TEST_F(StructureClasses, SegmentMarshalsDescriptionThenItsType) {
  auto seg = make<IZeltDict_SegmentProp>(CLSID_SegmentProp);
  const Bytes p = marshalPayload(seg.get(), CLSID_SegmentProp);
  // Makes sure the nested header is present before its class ID is read at 9 + 24.
  ASSERT_GT(p.size(), 5u + 4 + kMarshalHeaderSize);
  // Two flags, an empty flag byte, then marker 1 for the Description that a fresh segment already
  // holds; its packet header starts at byte 9 and has the class ID 24 bytes in.
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 9), (Bytes{2, 0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(qx::getGuid(p.data() + 9 + 24), CLSID_Description);
  qx::ComPtr<IDispatch> disp;
  ASSERT_EQ(seg->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
  EXPECT_EQ(dispIdOf(disp.get(), u"SegmentType"), 0xFB5);
  EXPECT_EQ(dispIdOf(disp.get(), u"SegmentType_changed"), 0x1B);
  EXPECT_EQ(dispIdOf(disp.get(), u"Description_changed"), 7);
}

TEST_F(StructureClasses, MachineAndElementDifferOnlyInTheirClass) {
  auto machine = make<IZeltDict_MachineProp>(CLSID_MachineProp);
  auto element = make<IZeltDict_MachineElementProp>(CLSID_MachineElementProp);
  qx::Bstr model(u"AV-9"), serial(u"0042");
  for (IZeltDict_MachineProp* m : {machine.get()}) {
    ASSERT_EQ(m->put_ModelId(9), S_OK);
    ASSERT_EQ(m->put_ModelName(model.get()), S_OK);
    ASSERT_EQ(m->put_SerialNumber(serial.get()), S_OK);
  }
  // The element is driven through its own interface, so the same three puts are repeated here with
  // the same values.
  ASSERT_EQ(element->put_ModelId(9), S_OK);
  ASSERT_EQ(element->put_ModelName(model.get()), S_OK);
  ASSERT_EQ(element->put_SerialNumber(serial.get()), S_OK);
  const Bytes a = marshalPayload(machine.get(), CLSID_MachineProp);
  const Bytes b = marshalPayload(element.get(), CLSID_MachineElementProp);
  // The payloads match byte for byte, so they carry no class identity; that is in the packet
  // header, which is built from the class ID.
  EXPECT_EQ(a, b);
  Bytes tail;
  appendU32(tail, 9);
  appendText(tail, u"AV-9");
  appendText(tail, u"0042");
  ASSERT_GT(a.size(), tail.size());
  EXPECT_EQ(Bytes(a.end() - static_cast<long>(tail.size()), a.end()), tail);
  // Byte 4 is the flag byte after the four-byte count: bits 1, 2 and 3 for the three puts make 2 +
  // 4 + 8 = 0x0E, and bit 0 stays clear.
  EXPECT_EQ(a[4], 0x0E);

  auto copy = roundTrip<IZeltDict_MachineElementProp>(element.get());
  ASSERT_TRUE(copy);
  BSTR s = nullptr;
  EXPECT_EQ(copy->get_SerialNumber(&s), S_OK);
  EXPECT_EQ(textOf(s), u"0042");
  SysFreeString(s);
}

TEST_F(StructureClasses, ModelPictureIsACheckedByteArrayCopy) {
  auto model = make<IZeltDict_MachineModelProp>(CLSID_MachineModelProp);
  qx::ComPtr<IZeltDict_MachineModelProp_ModFlags> f;
  ASSERT_EQ(model->QueryInterface(IID_IZeltDict_MachineModelProp_ModFlags, f.put_void()), S_OK);
  VARIANT got;
  // A model without a picture gives a byte array of length 0, not an empty VARIANT.
  ASSERT_EQ(model->get_Picture(&got), S_OK);
  EXPECT_TRUE(bytesOfPicture(got).empty());
  VariantClear(&got);
  EXPECT_EQ(model->get_Picture(nullptr), E_INVALIDARG);

  // Signed bytes have the same size as unsigned ones but are still refused as a type mismatch. The
  // refusal also leaves the flag clear.
  VARIANT wrong = pictureOf({1, 2}, VT_I1);
  EXPECT_EQ(model->put_Picture(wrong), DISP_E_TYPEMISMATCH);
  VariantClear(&wrong);
  VARIANT_BOOL changed = 7;
  EXPECT_EQ(f->get_Picture_changed(&changed), S_OK);
  EXPECT_EQ(changed, VARIANT_FALSE);

  VARIANT nullArray;
  VariantInit(&nullArray);
  nullArray.vt = VT_ARRAY | VT_UI1;
  // The correct type with a null array pointer is accepted and counts as a put, so the flag is
  // set.
  EXPECT_EQ(model->put_Picture(nullArray), S_OK);
  EXPECT_EQ(f->get_Picture_changed(&changed), S_OK);
  EXPECT_EQ(changed, VARIANT_TRUE);

  VARIANT pic = pictureOf({1, 2, 3});
  ASSERT_EQ(model->put_Picture(pic), S_OK);
  VariantClear(&pic);  // the object keeps its own copy
  ASSERT_EQ(model->get_Picture(&got), S_OK);
  EXPECT_EQ(bytesOfPicture(got), (Bytes{1, 2, 3}));
  VariantClear(&got);

  const Bytes p = marshalPayload(model.get(), CLSID_MachineModelProp);
  // A 32-bit count and then the raw bytes, 4 + 3 = 7 in all. Picture is the last field, so the
  // payload ends with them.
  const Bytes field = {3, 0, 0, 0, 1, 2, 3};
  ASSERT_GT(p.size(), field.size());
  EXPECT_EQ(Bytes(p.end() - 7, p.end()), field);
  EXPECT_EQ(p[4], 0x04);

  auto copy = roundTrip<IZeltDict_MachineModelProp>(model.get());
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->get_Picture(&got), S_OK);
  EXPECT_EQ(bytesOfPicture(got), (Bytes{1, 2, 3}));
  VariantClear(&got);

  // Late-bound: the picture goes in and out as a byte array VARIANT.
  qx::ComPtr<IDispatch> disp;
  ASSERT_EQ(model->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
  VARIANT r;
  ASSERT_EQ(dispGet(disp.get(), 0xFB6, &r), S_OK);
  EXPECT_EQ(bytesOfPicture(r), (Bytes{1, 2, 3}));
  VariantClear(&r);
  VARIANT i4{};
  i4.vt = VT_I4;
  EXPECT_EQ(dispPut(disp.get(), 0xFB6, i4), DISP_E_TYPEMISMATCH);

  // A picture count beyond what the stream holds is refused before anything is allocated.
  Bytes cut(p.begin(), p.end() - 7);
  appendU32(cut, 0x00FFFFFF);
  cut.push_back(1);
  // The header states the size of the altered payload, so the failure comes from the picture count
  // and not from a header that disagrees. The count claims 16,777,215 bytes while one follows.
  Bytes all = packetHeader(IID_IZeltDict_MachineModelProp, CLSID_MachineModelProp, static_cast<uint32_t>(cut.size()));
  append(all, cut);
  qx::ComPtr<IZeltDict_MachineModelProp> bad;
  EXPECT_EQ(CoUnmarshalInterface(streamOf(all).get(), IID_IZeltDict_MachineModelProp, bad.put_void()),
            STG_E_READFAULT);
  EXPECT_FALSE(bad);
}

TEST_F(StructureClasses, ElementModelIsTheSameLayoutUnderItsOwnClass) {
  auto model = make<IZeltDict_ElementModelProp>(CLSID_ElementModelProp);
  qx::Bstr maker(u"SKF");
  ASSERT_EQ(model->put_Manufacturer(maker.get()), S_OK);
  auto copy = roundTrip<IZeltDict_ElementModelProp>(model.get());
  ASSERT_TRUE(copy);
  BSTR s = nullptr;
  EXPECT_EQ(copy->get_Manufacturer(&s), S_OK);
  EXPECT_EQ(textOf(s), u"SKF");
  SysFreeString(s);
  qx::ComPtr<IZeltDict_MachineModelProp> other;
  // Sharing a layout doesn't make the two interfaces interchangeable, unlike the base interfaces,
  // which PlantProp does answer.
  EXPECT_EQ(model->QueryInterface(IID_IZeltDict_MachineModelProp, other.put_void()), E_NOINTERFACE);
}

}  // namespace
}  // namespace zdo::test
