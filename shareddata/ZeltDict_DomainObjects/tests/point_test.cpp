// Transducer-model, transducer and point property classes: the per-channel direction list that
// follows Channels lazily, its stream form, flags and refusals.
#include "fixture.h"
#include "qx/bytes.h"

namespace zdo::test {
namespace {

using PointProps = Dictionary;

// Reads the Direction flag through the object's separate ModFlags interface, so the tests can
// check it without marshaling. The start value 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE
// (0): a getter that answers S_OK without writing its result fails the caller's comparison.
VARIANT_BOOL directionChanged(IZeltDict_PointProp* p) {
  qx::ComPtr<IZeltDict_PointProp_ModFlags> f;
  EXPECT_EQ(p->QueryInterface(IID_IZeltDict_PointProp_ModFlags, f.put_void()), S_OK);
  VARIANT_BOOL v = 7;
  EXPECT_EQ(f->get_Direction_changed(&v), S_OK);
  return v;
}

// The steps build on each other: three channels, then one, then two, on the same point. Only
// put_Direction may raise the changed flag; reads that create an entry and refused calls must
// leave it clear.
TEST_F(PointProps, DirectionFollowsChannelsLazily) {
  auto point = make<IZeltDict_PointProp>(CLSID_PointProp);
  qx::ComPtr<IEN_DIRECTION_TYPES> d;
  EXPECT_EQ(point->get_Direction(0, d.put()), E_INVALIDARG);  // no channels yet
  ASSERT_EQ(point->put_Channels(3), S_OK);

  qx::ComPtr<IEN_DIRECTION_TYPES> first, again;
  ASSERT_EQ(point->get_Direction(2, first.put()), S_OK);
  ASSERT_TRUE(first);
  ASSERT_EQ(point->get_Direction(2, again.put()), S_OK);
  EXPECT_EQ(first.get(), again.get());  // created once, then shared
  EXPECT_EQ(directionChanged(point.get()), VARIANT_FALSE);

  // With three channels the valid indexes are 0 to 2, so -1 and 3 are the nearest values outside
  // on either side. Get and put must apply the same range.
  for (LONG bad : {-1, 3}) {
    qx::ComPtr<IEN_DIRECTION_TYPES> none;
    EXPECT_EQ(point->get_Direction(bad, none.put()), E_INVALIDARG) << bad;
    EXPECT_EQ(point->put_Direction(bad, first.get()), E_INVALIDARG) << bad;
  }
  EXPECT_EQ(directionChanged(point.get()), VARIANT_FALSE);

  auto axial = make<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES);
  ASSERT_EQ(axial->OLE_SetValue(EN_DIRECTION_TYPE_Axial), S_OK);
  ASSERT_EQ(point->put_Direction(1, axial.get()), S_OK);
  EXPECT_EQ(directionChanged(point.get()), VARIANT_TRUE);

  // Fewer channels: the next access shrinks the list, releasing the entries beyond.
  ASSERT_EQ(point->put_Channels(1), S_OK);
  // This read is what applies the new channel count. Without it the list would still hold three
  // entries and the stream would end differently. Entry 0 has not been touched before, so the call
  // also creates it, and its packet can be compared below.
  qx::ComPtr<IEN_DIRECTION_TYPES> zero;
  ASSERT_EQ(point->get_Direction(0, zero.put()), S_OK);
  Bytes payload = marshalPayload(point.get(), CLSID_PointProp);
  // The list is the last field of the payload, so comparing the end is enough: a count of 1, then
  // entry 0. The axial entry at index 1 must be gone.
  Bytes tail;
  appendU32(tail, 1);
  appendObject(tail, zero.get(), IID_IEN_DIRECTION_TYPES);
  // Keeps the iterator arithmetic below inside the payload; a shorter payload would put the start
  // before its beginning.
  ASSERT_GE(payload.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), payload.end() - static_cast<ptrdiff_t>(tail.size())));

  // A null out pointer still creates the entry, then answers E_POINTER.
  ASSERT_EQ(point->put_Channels(2), S_OK);
  EXPECT_EQ(point->get_Direction(1, nullptr), E_POINTER);
}

// Marshaling writes the stored list and does not fit it to Channels first. Entry 1 is left
// untouched on purpose, so that the stream must also carry a gap between two objects.
TEST_F(PointProps, StreamCarriesTheListAsItStands) {
  auto point = make<IZeltDict_PointProp>(CLSID_PointProp);
  ASSERT_EQ(point->put_Channels(3), S_OK);
  ASSERT_EQ(point->put_PointNumber(17), S_OK);
  qx::Bstr suffix(u"A");
  ASSERT_EQ(point->put_Suffix(suffix.get()), S_OK);
  auto hor = make<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES);
  auto vert = make<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES);
  ASSERT_EQ(hor->OLE_SetValue(EN_DIRECTION_TYPE_Hor), S_OK);
  ASSERT_EQ(vert->OLE_SetValue(EN_DIRECTION_TYPE_Vert), S_OK);
  ASSERT_EQ(point->put_Direction(0, hor.get()), S_OK);
  ASSERT_EQ(point->put_Direction(2, vert.get()), S_OK);
  // Channels changes after the list was sized: the stream keeps three entries.
  ASSERT_EQ(point->put_Channels(1), S_OK);

  // Fetched only to learn the bytes of the nested object. Reading it does not mark it as changed,
  // so bit 0 stays clear in the flags below.
  qx::ComPtr<IZeltDict_Description> desc;
  ASSERT_EQ(point->get_Description(desc.put()), S_OK);
  // The flags come first: a count of six, then one byte, 0x02 + 0x04 + 0x08 + 0x20 = 0x2E. The
  // fields follow in bit order: Description 0, Channels 1, PointNumber 2, Suffix 3, UserData 4,
  // Direction 5. Bits 0 and 4 were not set, yet their fields are still written.
  Bytes expected = {6, 0, 0, 0, 0x2E};  // bits 1, 2, 3 and 5
  appendObject(expected, desc.get(), IID_IZeltDict_Description);
  appendU32(expected, 1);   // Channels
  appendU32(expected, 17);  // PointNumber
  appendText(expected, u"A");
  appendU32(expected, 0);  // UserData: empty
  appendU32(expected, 3);  // the direction list: packet, empty, packet
  appendObject(expected, hor.get(), IID_IEN_DIRECTION_TYPES);
  appendU32(expected, 0);
  appendObject(expected, vert.get(), IID_IEN_DIRECTION_TYPES);
  EXPECT_EQ(marshalPayload(point.get(), CLSID_PointProp), expected);

  // The copy has the same list (middle entry empty) and, once Channels allows, reads it.
  auto copy = roundTrip<IZeltDict_PointProp>(point.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(marshalPayload(copy.get(), CLSID_PointProp), expected);
  // The copy arrives with Channels 1 and three entries. Channels must be raised before the first
  // get_Direction: with 1, index 2 is out of range, and an access would cut the list down to one
  // entry.
  ASSERT_EQ(copy->put_Channels(3), S_OK);
  qx::ComPtr<IEN_DIRECTION_TYPES> last;
  ASSERT_EQ(copy->get_Direction(2, last.put()), S_OK);
  ULONG value = 0;
  EXPECT_EQ(last->OLE_GetValue(&value), S_OK);
  EXPECT_EQ(value, static_cast<ULONG>(EN_DIRECTION_TYPE_Vert));
  // The value survives but the object does not: the copy owns a new wrapper, so later changes to
  // the original's entry cannot reach it.
  EXPECT_NE(last.get(), vert.get());
}

TEST_F(PointProps, DamagedDirectionListsAreRefused) {
  auto point = make<IZeltDict_PointProp>(CLSID_PointProp);
  ASSERT_EQ(point->put_Channels(2), S_OK);
  auto rad = make<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES);
  ASSERT_EQ(point->put_Direction(1, rad.get()), S_OK);
  // The packet is a fixed-size header followed by the payload. The cases below keep the payload
  // bytes and write a new header in front of them.
  const Bytes packet = packetOf(point.get(), IID_IZeltDict_PointProp);
  const size_t payloadSize = packet.size() - kMarshalHeaderSize;

  // Also checks the out pointer: a failed unmarshal must leave it null, and a successful one must
  // set it.
  auto unmarshal = [](const Bytes& p) {
    qx::ComPtr<IZeltDict_PointProp> out;
    HRESULT hr = CoUnmarshalInterface(streamOf(p).get(), IID_IZeltDict_PointProp, out.put_void());
    EXPECT_EQ(FAILED(hr), !out);
    return hr;
  };
  // Cut inside the list: the payload size no longer matches what follows.
  for (size_t cut : {size_t{4}, size_t{12}, size_t{40}}) {
    // Bytes are taken off the end, where the list lies, and the new header states the shortened
    // size. Header and data therefore agree, and the refusal has to come from reading the fields.
    Bytes shortPayload(packet.begin() + kMarshalHeaderSize, packet.end() - static_cast<ptrdiff_t>(cut));
    Bytes p = packetHeader(IID_IZeltDict_PointProp, CLSID_PointProp, static_cast<uint32_t>(shortPayload.size()));
    append(p, shortPayload);
    EXPECT_TRUE(FAILED(unmarshal(p))) << cut;
  }
  // A list count far beyond what the stream holds is refused before anything is allocated.
  Bytes huge(packet.begin() + kMarshalHeaderSize, packet.end());
  // The list count follows the empty UserData marker; find it as the last count written (2).
  const size_t listAt = payloadSize - (packetOf(rad.get(), IID_IEN_DIRECTION_TYPES).size() + 4 + 4 + 4);
  // Proves that the offset lands on the count of 2 before it is overwritten; otherwise the test
  // could damage another field and still see a failure.
  ASSERT_EQ(qx::getU32(huge.data() + listAt), 2u);
  qx::putU32(huge.data() + listAt, 0x7FFFFFFF);
  Bytes p = packetHeader(IID_IZeltDict_PointProp, CLSID_PointProp, static_cast<uint32_t>(huge.size()));
  append(p, huge);
  EXPECT_TRUE(FAILED(unmarshal(p)));
}

TEST_F(PointProps, ChannelsBeyondAnyPointAreRefusedNotAllocated) {
  auto point = make<IZeltDict_PointProp>(CLSID_PointProp);
  // Setting Channels only stores the number. The list is sized at the first access, so the refusal
  // shows up there and not here.
  ASSERT_EQ(point->put_Channels(0x7FFFFFFF), S_OK);
  qx::ComPtr<IEN_DIRECTION_TYPES> d;
  // 0x7FFFFFFE is the last valid index for this count. It passes the range check, so the answer is
  // E_OUTOFMEMORY and not E_INVALIDARG.
  EXPECT_EQ(point->get_Direction(0x7FFFFFFE, d.put()), E_OUTOFMEMORY);
  EXPECT_EQ(directionChanged(point.get()), VARIANT_FALSE);
}

TEST_F(PointProps, DirectionByLateBinding) {
  auto point = make<IZeltDict_PointProp>(CLSID_PointProp);
  ASSERT_EQ(point->put_Channels(2), S_OK);
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(point->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  EXPECT_EQ(dispIdOf(d.get(), u"Direction"), 0xFB8);
  EXPECT_EQ(dispIdOf(d.get(), u"Direction_changed"), 0x1E);
  VARIANT index{};
  index.vt = VT_I4;
  index.lVal = 1;
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(qx::dispCall(d.get(), 0xFB8, DISPATCH_PROPERTYGET, {index}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  qx::ComPtr<IEN_DIRECTION_TYPES> got;
  // QueryInterface takes its own reference, so the one held by the VARIANT can be cleared while
  // the object stays usable.
  ASSERT_EQ(r.pdispVal->QueryInterface(IID_IEN_DIRECTION_TYPES, got.put_void()), S_OK);
  VariantClear(&r);
  qx::ComPtr<IEN_DIRECTION_TYPES> early;
  // The typed call must return the same entry: both routes work on one list.
  ASSERT_EQ(point->get_Direction(1, early.put()), S_OK);
  EXPECT_EQ(got.get(), early.get());
  // A put of an object that is not a direction wrapper is refused.
  auto desc = make<IZeltDict_Description>(CLSID_Description);
  // The VARIANT borrows the pointer without adding a reference, so it must not be passed to
  // VariantClear; desc remains the owner.
  VARIANT value{};
  value.vt = VT_DISPATCH;
  value.pdispVal = desc.get();
  EXPECT_EQ(qx::dispCall(d.get(), 0xFB8, DISPATCH_PROPERTYPUT, {index, value}), E_NOINTERFACE);
  EXPECT_EQ(directionChanged(point.get()), VARIANT_FALSE);
}

TEST_F(PointProps, TransducerClassesFollowBitOrder) {
  auto t = make<IZeltDict_TransducerProp>(CLSID_TransducerProp);
  ASSERT_EQ(t->put_Sensivity(100.0f), S_OK);
  qx::Bstr serial(u"S/N 7");
  ASSERT_EQ(t->put_SerialNumber(serial.get()), S_OK);
  qx::ComPtr<IZeltDict_Description> desc;
  ASSERT_EQ(t->get_Description(desc.put()), S_OK);
  // Four flags, with bits 1 (Sensivity) and 3 (SerialNumber) set: 0x02 + 0x08 = 0x0A. The unset
  // field of bit 2 is still written, as a zero between the two.
  Bytes expected = {4, 0, 0, 0, 0x0A};
  appendObject(expected, desc.get(), IID_IZeltDict_Description);
  appendU32(expected, 0x42C80000);  // 100.0f
  appendU32(expected, 0);
  appendText(expected, u"S/N 7");
  EXPECT_EQ(marshalPayload(t.get(), CLSID_TransducerProp), expected);

  struct Case {
    const CLSID* clsid;
    uint32_t all;
  };
  for (const Case c : {Case{&CLSID_TransducerProp, 0xF}, Case{&CLSID_TransducerModelProp, 0x3F},
                       Case{&CLSID_PointProp, 0x3F}}) {
    qx::ComPtr<IZeltDict_ModFlags> f;
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_ModFlags, f.put_void()), S_OK);
    // Setting Changed raises every flag of the class at once, so the flag word shows how many
    // there are: 0xF for four, 0x3F for six. A property added to a class changes its number here.
    ASSERT_EQ(f->put_Changed(VARIANT_TRUE), S_OK);
    EXPECT_EQ(flagWordOf(f.get(), *c.clsid), c.all);
  }

  auto model = make<IZeltDict_TransducerModelProp>(CLSID_TransducerModelProp);
  qx::ComPtr<IEN_UNIT_TYPES> sensor, sensivity;
  ASSERT_EQ(model->get_SensorUnitType(sensor.put()), S_OK);
  ASSERT_EQ(model->get_SensivityUnitType(sensivity.put()), S_OK);
  // If both properties shared one default wrapper, setting the unit of one would silently change
  // the other.
  EXPECT_NE(sensor.get(), sensivity.get());  // two default wrappers
}

}  // namespace
}  // namespace zdo::test
