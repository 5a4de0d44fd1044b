// SystemOfUnits and SystemOfUnitsDiff: group rules, refusals, stream forms and late binding.
#include "dictb_support.h"

namespace zdo::test {
namespace {

// Builds the inputs for the tests: unit lists as IDispatch, the type AddConvertableGroup and
// ListOfConvertableUnits work with, a table of two overlapping groups, and single unit objects.
// The helpers return values, so they report failures with EXPECT and carry on.
class UnitsTest : public DictObjects {
 protected:
  qx::ComPtr<IDispatch> intList(std::initializer_list<ULONG> units) {
    auto list = make<IIntArray>(CLSID_IntArray);
    for (ULONG u : units) EXPECT_EQ(list->Add(u), S_OK);
    qx::ComPtr<IDispatch> d;
    EXPECT_EQ(list->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
    return d;
  }
  static std::vector<ULONG> unitsOf(IDispatch* d) {
    qx::ComPtr<IIntArray> a;
    EXPECT_EQ(d->QueryInterface(IID_IIntArray, a.put_void()), S_OK);
    // EXPECT doesn't stop the function, so a missing interface is handled here before a is
    // dereferenced.
    if (!a) return {};
    return std::vector<ULONG>(a->Ary(), a->Ary() + a->GetCount());
  }
  // A unit in no group is still expected to give S_OK. An empty result can mean a null list or one
  // without entries; the callers don't tell them apart.
  std::vector<ULONG> listOf(IZeltDict_SystemOfUnitsDiff* diff, LONG unit) {
    qx::ComPtr<IDispatch> d;
    EXPECT_EQ(diff->ListOfConvertableUnits(static_cast<EN_UNIT_TYPES_tag>(unit), d.put()), S_OK);
    return d ? unitsOf(d.get()) : std::vector<ULONG>{};
  }
  // Groups 12 {101, 102, 103} and 21 {101, 111, 121}: unit 101 is in both.
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> vibrationTable() {
    auto diff = make<IZeltDict_SystemOfUnitsDiff>(CLSID_SystemOfUnitsDiff);
    EXPECT_EQ(diff->AddConvertableGroup(EN_UNIT_GROUP_Vibration, intList({101, 102, 103}).get()), S_OK);
    EXPECT_EQ(diff->AddConvertableGroup(EN_UNIT_GROUP_Acceleration, intList({101, 111, 121}).get()), S_OK);
    return diff;
  }
  qx::ComPtr<IEN_UNIT_TYPES> unit(ULONG value) {
    auto u = make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
    EXPECT_EQ(u->OLE_SetValue(value), S_OK);
    return u;
  }
};

TEST_F(UnitsTest, HighestGroupContainingTheSourceDecides) {
  auto diff = vibrationTable();
  // S_FALSE counts as success for SUCCEEDED, so the exact code is compared. The answers aren't
  // symmetric: 102 is in group 12 alone, which lists 101, so 102 to 101 is S_OK, while 101 to 102
  // is S_FALSE.
  struct Case {
    LONG src, dst;
    HRESULT expected;
  } cases[] = {
      // 101's group is 21, which lacks 102: the table answers from the one group that holds the
      // source unit (the highest code wins), not from every group that lists it. That 101 and 102
      // can be turned into each other by integration is the signal mathematics' question, not the
      // table's: the tables the database fills hold each unit in one group (frequency,
      // acceleration, velocity, proximity: one quantity in its metric and imperial units).
      {101, 102, S_FALSE},
      {101, 111, S_OK},     {102, 103, S_OK}, {102, 101, S_OK}, {111, 102, S_FALSE},
      {999, 999, S_OK},     // the same unit, in no group
      {501, 502, S_FALSE},  // in no group
  };
  for (const Case& c : cases)
    EXPECT_EQ(diff->IsUnitsConvertable(static_cast<EN_UNIT_TYPES_tag>(c.src), static_cast<EN_UNIT_TYPES_tag>(c.dst)),
              c.expected)
        << c.src << " -> " << c.dst;
  // The list is the deciding group without the source unit, in the order the group was given: 101
  // takes group 21 and gives {111, 121}; 102 takes group 12 and gives {101, 103}.
  EXPECT_EQ(listOf(diff.get(), 101), (std::vector<ULONG>{111, 121}));
  EXPECT_EQ(listOf(diff.get(), 102), (std::vector<ULONG>{101, 103}));
  EXPECT_TRUE(listOf(diff.get(), 777).empty());
  EXPECT_EQ(diff->ListOfConvertableUnits(EN_UNIT_TYPE_m_s2, nullptr), E_INVALIDARG);
}

TEST_F(UnitsTest, GroupIsDefinedOnceAndRefusalsLeaveTheTable) {
  auto diff = vibrationTable();
  // Group 12 exists, so a second definition is refused. Had it replaced the first, the list for
  // 102 below would be {112}.
  EXPECT_EQ(diff->AddConvertableGroup(EN_UNIT_GROUP_Vibration, intList({102, 112}).get()), E_INVALIDARG);
  EXPECT_EQ(diff->AddConvertableGroup(EN_UNIT_GROUP_Velocity, nullptr), E_INVALIDARG);
  EXPECT_EQ(diff->AddConvertableGroup(EN_UNIT_GROUP_Velocity, intList({}).get()), E_INVALIDARG);
  auto floats = make<IDispatch>(CLSID_FloatArray);
  EXPECT_EQ(diff->AddConvertableGroup(EN_UNIT_GROUP_Velocity, floats.get()), E_NOINTERFACE);
  // None of the refused calls left a velocity group behind.
  EXPECT_EQ(diff->IsUnitsConvertable(EN_UNIT_TYPE_mm_s, EN_UNIT_TYPE_in_s), S_FALSE);
  EXPECT_EQ(listOf(diff.get(), 102), (std::vector<ULONG>{101, 103}));

  EXPECT_EQ(diff->Clear(), S_OK);
  EXPECT_EQ(diff->IsUnitsConvertable(EN_UNIT_TYPE_mm_s, EN_UNIT_TYPE_mkm), S_FALSE);
  // After Clear the same group code can be defined again. With 112 as the source, {102, 112, 102}
  // loses 112 and keeps both entries of 102.
  EXPECT_EQ(diff->AddConvertableGroup(EN_UNIT_GROUP_Vibration, intList({102, 112, 102}).get()), S_OK);
  EXPECT_EQ(listOf(diff.get(), 112), (std::vector<ULONG>{102, 102}));  // duplicates as often as listed
}

TEST_F(UnitsTest, DiffStreamFormAndRoundTrip) {
  auto empty = make<IZeltDict_SystemOfUnitsDiff>(CLSID_SystemOfUnitsDiff);
  EXPECT_EQ(payloadOf(empty.get()), u32le(0));

  auto diff = make<IZeltDict_SystemOfUnitsDiff>(CLSID_SystemOfUnitsDiff);
  // Group 21 goes in before 12, so the ascending order in the stream can't come from the order of
  // the calls.
  ASSERT_EQ(diff->AddConvertableGroup(EN_UNIT_GROUP_Acceleration, intList({101, 111}).get()), S_OK);
  ASSERT_EQ(diff->AddConvertableGroup(EN_UNIT_GROUP_Vibration, intList({102}).get()), S_OK);
  // Group count, then per group its code, unit count and units: 12 with one unit, 21 with two.
  const Bytes expected = cat({u32le(2), u32le(12), u32le(1), u32le(102), u32le(21), u32le(2), u32le(101), u32le(111)});
  EXPECT_EQ(payloadOf(diff.get()), expected);  // ascending group codes
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(diff->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  DWORD size = 0;
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, 0, &size), S_OK);
  // 4 for the group count, then 8 bytes of code and count plus 4 per unit: 4 + 12 + 16 = 32, the
  // length of the payload above. The packet header isn't included.
  EXPECT_EQ(size, 4u + (8 + 4) + (8 + 8));

  auto copy = roundTrip<IZeltDict_SystemOfUnitsDiff>(diff.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->IsUnitsConvertable(EN_UNIT_TYPE_m_s2, EN_UNIT_TYPE_g), S_OK);
  EXPECT_EQ(listOf(copy.get(), 101), (std::vector<ULONG>{111}));

  // A repeated group code in a stream replaces the earlier list.
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> repeated;
  ASSERT_EQ(readPayload(CLSID_SystemOfUnitsDiff,
                        cat({u32le(2), u32le(12), u32le(1), u32le(102), u32le(12), u32le(1), u32le(103)}),
                        IID_IZeltDict_SystemOfUnitsDiff, repeated.put_void()),
            S_OK);
  // Group 12 is left with 103 alone. Had the lists been merged, 102 and 103 would share the group
  // and could be converted.
  EXPECT_EQ(repeated->IsUnitsConvertable(EN_UNIT_TYPE_mkm, EN_UNIT_TYPE_mm_s), S_FALSE);
}

TEST_F(UnitsTest, DamagedDiffStreamsAreRefused) {
  const Bytes valid = cat({u32le(1), u32le(12), u32le(2), u32le(102), u32le(103)});
  expectPrefixesRefused(CLSID_SystemOfUnitsDiff, valid);
  qx::ComPtr<IUnknown> obj;
  // Counts beyond what the stream holds or any table needs: refused before allocating.
  EXPECT_EQ(readPayload(CLSID_SystemOfUnitsDiff, cat({u32le(1), u32le(12), u32le(0x3FFFFFFF)}), IID_IUnknown,
                        obj.put_void()),
            RPC_E_INVALID_DATA);
  // 1000 groups need at least 8 bytes each, 8000 in all, but 8 follow. This count isn't refused as
  // invalid data like the huge ones; the reader reports that the stream ran out.
  EXPECT_EQ(readPayload(CLSID_SystemOfUnitsDiff, cat({u32le(1000), u32le(12), u32le(0)}), IID_IUnknown, obj.put_void()),
            STG_E_READFAULT);
  EXPECT_EQ(readPayload(CLSID_SystemOfUnitsDiff, u32le(0xFFFFFFFF), IID_IUnknown, obj.put_void()), RPC_E_INVALID_DATA);
}

TEST_F(UnitsTest, FreshSystemOfUnitsAndUnitReferences) {
  auto sys = make<IZeltDict_SystemOfUnits>(CLSID_SystemOfUnits);
  // Starts at a value other than the expected 0, so the getter has to write it; level starts at -1
  // for the same reason.
  EN_CALC_NOTATIONS_tag notation = EN_CALC_NOTATION_Fps;
  EXPECT_EQ(sys->get_CurrentSystem(&notation), S_OK);
  EXPECT_EQ(notation, 0);
  FLOAT level = -1;
  EXPECT_EQ(sys->get_VelocityRefLevel(&level), S_OK);
  EXPECT_EQ(level, 0.0f);
  // A raw pointer can be reused for these calls since a failing get hands out no reference to
  // release. A new object has no default units, hence E_POINTER.
  IEN_UNIT_TYPES* u = nullptr;
  EXPECT_EQ(sys->get_AccelerationUnit(&u), E_POINTER);
  EXPECT_EQ(sys->get_VelocityUnit(&u), E_POINTER);
  EXPECT_EQ(sys->get_ProximityUnit(&u), E_POINTER);
  EXPECT_EQ(sys->get_ProximityUnit(nullptr), E_INVALIDARG);
  EXPECT_EQ(sys->get_ProximityRefLevel(nullptr), E_INVALIDARG);
  EXPECT_EQ(sys->put_ProximityUnit(nullptr), E_INVALIDARG);

  auto mkm = unit(EN_UNIT_TYPE_mkm);
  ASSERT_EQ(sys->put_ProximityUnit(mkm.get()), S_OK);
  qx::ComPtr<IEN_UNIT_TYPES> back;
  ASSERT_EQ(sys->get_ProximityUnit(back.put()), S_OK);
  EXPECT_EQ(back.get(), mkm.get());  // the same object, shared
  EXPECT_EQ(sys->get_AccelerationUnit(&u), E_POINTER);
}

TEST_F(UnitsTest, SystemOfUnitsStreamForm) {
  auto sys = make<IZeltDict_SystemOfUnits>(CLSID_SystemOfUnits);
  ASSERT_EQ(sys->put_CurrentSystem(EN_CALC_NOTATION_Si), S_OK);
  ASSERT_EQ(sys->put_AccelerationUnit(unit(EN_UNIT_TYPE_m_s2).get()), S_OK);
  ASSERT_EQ(sys->put_AccelerationRefLevel(1.5f), S_OK);
  ASSERT_EQ(sys->put_ProximityRefLevel(-2.0f), S_OK);
  // The wrapper's packet carries its inner IntEnum: value 101, empty description (L = 2).
  const Bytes unitPayload = cat({u32le(101), u32le(2), {0, 0}});
  // Notation 1, marker 1 and the packet for acceleration, marker 0 for the unset velocity and
  // proximity units, then the three reference levels in the same order. The size 10 is 4 for the
  // value, 4 for the text length and 2 for the text.
  const Bytes expected =
      cat({u32le(1), u32le(1), packetHeader(IID_IEN_UNIT_TYPES, CLSID_EN_UNIT_TYPES, 10), unitPayload, u32le(0),
           u32le(0), f32le(1.5f), f32le(0.0f), f32le(-2.0f)});
  EXPECT_EQ(payloadOf(sys.get()), expected);

  auto copy = roundTrip<IZeltDict_SystemOfUnits>(sys.get());
  ASSERT_TRUE(copy);
  qx::ComPtr<IEN_UNIT_TYPES> acc;
  ASSERT_EQ(copy->get_AccelerationUnit(acc.put()), S_OK);
  ULONG value = 0;
  EXPECT_EQ(acc->OLE_GetValue(&value), S_OK);
  EXPECT_EQ(value, 101u);
  IEN_UNIT_TYPES* none = nullptr;
  // The zero marker comes back as an unset unit, not as a unit with value 0.
  EXPECT_EQ(copy->get_VelocityUnit(&none), E_POINTER);
  FLOAT level = 0;
  EXPECT_EQ(copy->get_ProximityRefLevel(&level), S_OK);
  EXPECT_EQ(level, -2.0f);
  expectPrefixesRefused(CLSID_SystemOfUnits, expected);
}

TEST_F(UnitsTest, LateBoundCalls) {
  auto diff = vibrationTable();
  qx::ComPtr<IDispatch> d;
  ASSERT_EQ(diff->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  // Invoke reports success as S_OK: the S_FALSE answer reaches early-bound callers only.
  EXPECT_EQ(callByName(d.get(), u"isunitsconvertable", DISPATCH_METHOD, {vLong(101), vLong(121)}), S_OK);
  // Group 12 is already in the table; unlike S_FALSE, a failure code does reach a late-bound
  // caller.
  EXPECT_EQ(callByName(d.get(), u"AddConvertableGroup", DISPATCH_METHOD, {vLong(12), vDispatch(intList({1}).get())}),
            E_INVALIDARG);
  VARIANT list{};
  ASSERT_EQ(callByName(d.get(), u"ListOfConvertableUnits", DISPATCH_METHOD, {vLong(103)}, &list), S_OK);
  ASSERT_EQ(list.vt, VT_DISPATCH);
  EXPECT_EQ(unitsOf(list.pdispVal), (std::vector<ULONG>{101, 102}));
  // Releases the list the VARIANT holds; pdispVal above was borrowed from it.
  VariantClear(&list);

  auto sys = make<IZeltDict_SystemOfUnits>(CLSID_SystemOfUnits);
  ASSERT_EQ(sys->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  EXPECT_EQ(callByName(d.get(), u"CurrentSystem", DISPATCH_PROPERTYPUT, {vLong(EN_CALC_NOTATION_Fps)}), S_OK);
  auto in_s = unit(EN_UNIT_TYPE_in_s);
  EXPECT_EQ(callByName(d.get(), u"VelocityUnit", DISPATCH_PROPERTYPUT, {vDispatch(in_s.get())}), S_OK);
  auto floats = make<IDispatch>(CLSID_FloatArray);
  // The refused object must leave the unit put before it in place, which the comparison with in_s
  // at the end checks.
  EXPECT_NE(callByName(d.get(), u"VelocityUnit", DISPATCH_PROPERTYPUT, {vDispatch(floats.get())}), S_OK);
  EN_CALC_NOTATIONS_tag notation{};
  EXPECT_EQ(sys->get_CurrentSystem(&notation), S_OK);
  EXPECT_EQ(notation, EN_CALC_NOTATION_Fps);
  qx::ComPtr<IEN_UNIT_TYPES> vel;
  ASSERT_EQ(sys->get_VelocityUnit(vel.put()), S_OK);
  EXPECT_EQ(vel.get(), in_s.get());
}

}  // namespace
}  // namespace zdo::test
