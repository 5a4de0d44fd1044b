// TechnicalState, OperationRegime and Averaging: nested default objects, shared references,
// byte-exact streams.
#include "fixture.h"
#include "qx/bytes.h"

namespace zdo::test {
namespace {

using StateClasses = Dictionary;

// Works for any class that answers the common flags interface. v starts at 7, which is neither
// VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that reports S_OK without writing is caught
// by the caller's comparison.
VARIANT_BOOL changedOf(IUnknown* obj) {
  qx::ComPtr<IZeltDict_ModFlags> f;
  EXPECT_EQ(obj->QueryInterface(IID_IZeltDict_ModFlags, f.put_void()), S_OK);
  VARIANT_BOOL v = 7;
  EXPECT_EQ(f->get_Changed(&v), S_OK);
  return v;
}

TEST_F(StateClasses, TechnicalStateOwnsFreshNestedDefaultsSharedByReference) {
  auto ts = make<IZeltDict_TechnicalState>(CLSID_TechnicalState);
  qx::ComPtr<IZeltDict_DataAttributes> attrs;
  ASSERT_EQ(ts->get_Attributes(attrs.put()), S_OK);
  EXPECT_EQ(changedOf(attrs.get()), VARIANT_FALSE);
  qx::ComPtr<IEN_VALIDITY_DATA_TYPES> validity;
  EXPECT_EQ(attrs->get_Validity(validity.put()), S_OK);
  qx::ComPtr<IEN_MACHINE_STATE_TYPES> state;
  EXPECT_EQ(ts->get_State(state.put()), S_OK);

  // A change through the shared reference is the held object's, not a put on the owner.
  ASSERT_EQ(attrs->put_DataId(42), S_OK);
  qx::ComPtr<IZeltDict_DataAttributes> again;
  ASSERT_EQ(ts->get_Attributes(again.put()), S_OK);
  LONG id = 0;
  EXPECT_EQ(again->get_DataId(&id), S_OK);
  EXPECT_EQ(id, 42);
  qx::ComPtr<IZeltDict_TechnicalState_ModFlags> f;
  ASSERT_EQ(ts->QueryInterface(IID_IZeltDict_TechnicalState_ModFlags, f.put_void()), S_OK);
  VARIANT_BOOL changed = 7;
  EXPECT_EQ(f->get_Attributes_changed(&changed), S_OK);
  EXPECT_EQ(changed, VARIANT_FALSE);
  EXPECT_EQ(changedOf(ts.get()), VARIANT_FALSE);

  // Across a process boundary the nested objects are copies with their own flags.
  auto copy = roundTrip<IZeltDict_TechnicalState>(ts.get());
  ASSERT_TRUE(copy);
  qx::ComPtr<IZeltDict_DataAttributes> copied;
  ASSERT_EQ(copy->get_Attributes(copied.put()), S_OK);
  EXPECT_NE(copied.get(), attrs.get());
  EXPECT_EQ(copied->get_DataId(&id), S_OK);
  EXPECT_EQ(id, 42);
  // put_DataId marked the original attributes, and that flag travels in the nested packet.
  EXPECT_EQ(changedOf(copied.get()), VARIANT_TRUE);
}

TEST_F(StateClasses, RegimePutNullEmptiesThePropertyAndSetsItsFlag) {
  auto op = make<IZeltDict_OperationRegime>(CLSID_OperationRegime);
  ASSERT_EQ(op->put_Regime(nullptr), S_OK);
  qx::ComPtr<IEN_MACHINE_REGIME_TYPES> regime;
  EXPECT_EQ(op->get_Regime(regime.put()), E_FAIL);
  EXPECT_FALSE(regime);
  qx::ComPtr<IZeltDict_OperationRegime_ModFlags> f;
  ASSERT_EQ(op->QueryInterface(IID_IZeltDict_OperationRegime_ModFlags, f.put_void()), S_OK);
  VARIANT_BOOL changed = 0;
  EXPECT_EQ(f->get_Regime_changed(&changed), S_OK);
  EXPECT_EQ(changed, VARIANT_TRUE);
  // The empty property marshals as a zero marker and comes back empty.
  auto copy = roundTrip<IZeltDict_OperationRegime>(op.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->get_Regime(regime.put()), E_FAIL);
  const Bytes payload = marshalPayload(op.get(), CLSID_OperationRegime);
  // Four bytes of flag count, one flag byte and a four-byte marker are the least that the two
  // slices below need.
  ASSERT_GE(payload.size(), 9u);
  // Regime is the last field, so its zero marker ends the payload. At the front are the count of
  // two flags and the flag byte, where bit 1 is Regime.
  EXPECT_EQ(Bytes(payload.end() - 4, payload.end()), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 5), (Bytes{2, 0, 0, 0, 0x02}));
}

TEST_F(StateClasses, AveragingStreamIsByteExact) {
  auto av = make<IZeltDict_Averaging>(CLSID_Averaging);
  ASSERT_EQ(av->put_AverageCount(16), S_OK);
  ASSERT_EQ(av->put_Attenuation(0.5f), S_OK);
  ASSERT_EQ(av->put_OverlapPercent(50), S_OK);
  qx::ComPtr<IEN_SYNC_TYPE> sync;
  ASSERT_EQ(av->get_AverageSyncType(sync.put()), S_OK);
  // Changes the wrapper the averaging holds, so the value goes into the stream without a flag for
  // AverageSyncType.
  ASSERT_EQ(sync->OLE_SetValue(2), S_OK);

  // Builds the expected bytes of a nested enum object: marker 1, packet header, then value and
  // empty text. The inner part is built first because the header has to state its size.
  auto wrapper = [](REFIID iid, REFCLSID clsid, uint32_t value) {
    Bytes inner;
    appendU32(inner, value);
    appendText(inner, u"");
    Bytes b;
    appendU32(b, 1);
    append(b, packetHeader(iid, clsid, static_cast<uint32_t>(inner.size())));
    append(b, inner);
    return b;
  };
  // Bits 1, 2 and 4 stand for AverageCount, Attenuation and OverlapPercent: 2 + 4 + 16 = 22 =
  // 0x16. Bit 3, AverageSyncType, stays clear.
  Bytes expected = {5, 0, 0, 0, 0x16};
  append(expected, wrapper(IID_IEN_AVERAGE_TYPE, CLSID_EN_AVERAGE_TYPE, 0));
  appendU32(expected, 16);
  appendU32(expected, 0x3F000000);  // 0.5f
  append(expected, wrapper(IID_IEN_SYNC_TYPE, CLSID_EN_SYNC_TYPE, 2));
  appendU32(expected, 50);
  EXPECT_EQ(marshalPayload(av.get(), CLSID_Averaging), expected);

  auto copy = roundTrip<IZeltDict_Averaging>(av.get());
  ASSERT_TRUE(copy);
  FLOAT att = 0;
  EXPECT_EQ(copy->get_Attenuation(&att), S_OK);
  EXPECT_EQ(att, 0.5f);
  // Marshaling the copy again compares flags and fields in one step; a read that set or lost a
  // flag would change byte 4.
  EXPECT_EQ(marshalPayload(copy.get(), CLSID_Averaging), expected);
}

TEST_F(StateClasses, NestedPacketThatCannotBeReadFailsTheOwner) {
  auto ts = make<IZeltDict_TechnicalState>(CLSID_TechnicalState);
  Bytes packet = packetOf(ts.get(), IID_IZeltDict_TechnicalState);
  // Rename the nested DataAttributes class (right after the outer header, flags and marker)
  // into one that is not a value-object class.
  const size_t nestedClsid = kMarshalHeaderSize + 5 + 4 + 24;
  // The offset is the outer header, 4 + 1 bytes of flags, the 4-byte marker and 24 bytes into the
  // nested header (signature 4, flags 4, interface ID 16). If the layout changes, this stops the
  // test before the wrong bytes are overwritten.
  ASSERT_EQ(qx::getGuid(packet.data() + nestedClsid), CLSID_DataAttributes);
  qx::putGuid(packet.data() + nestedClsid, CLSID_TechnicalState);
  qx::unregisterValueObjectClass(CLSID_TechnicalState);
  qx::ComPtr<IZeltDict_TechnicalState> copy;
  EXPECT_EQ(CoUnmarshalInterface(streamOf(Bytes(packet)).get(), IID_IZeltDict_TechnicalState, copy.put_void()),
            E_ACCESSDENIED);
  EXPECT_FALSE(copy);
  // Undoes the unregistration above so that later reads of this class work again. The checks in
  // between are EXPECT, so a failure there doesn't skip this line.
  qx::registerValueObjectClass(CLSID_TechnicalState);
}

}  // namespace
}  // namespace zdo::test
