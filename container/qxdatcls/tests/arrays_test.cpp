// The typed arrays and the float trend: growth rules, the count to transmit, streams byte for
// byte, refused growth and refused streams, Clone and Assign.
#include <gtest/gtest.h>

#include <cstring>

#include "arrays/arrays.h"
#include "qx/bytes.h"
#include "valuetest.h"

using namespace valuetest;

namespace {

// The number stands in the first field and in the last byte, so a GUID shifted or cut in a stream
// shows at either end.
GUID guidOf(uint8_t n) { return GUID{n, 0, 0, {0, 0, 0, 0, 0, 0, 0, n}}; }

Bytes guidBytes(uint8_t n) {
  Bytes b;
  qx::ByteWriter(b).guid(guidOf(n));
  return b;
}

// Lowest byte first, built by shifts so that the expected bytes don't depend on the host: 5 gives
// 05 00 00 00.
Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

}  // namespace

TEST(TypedArrays, NewArraysStreamACountOfZero) {
  EXPECT_EQ(streamed(make<TGuidArray, IGuidArray>().get()), Bytes(4, 0));
  EXPECT_EQ(streamed(make<TObjidArray, IObjidArray>().get()), Bytes(4, 0));
  EXPECT_EQ(streamed(make<TTimeArray, ITimeArray>().get()), Bytes(4, 0));
  EXPECT_EQ(streamed(make<TSyncArray, ISyncArray>().get()), Bytes(4, 0));
  EXPECT_EQ(streamed(make<TFloatTrend, IFloatTrend>().get()), Bytes(4, 0));
}

TEST(TypedArrays, BaseArrayAndOwnInterfaceAreOnePointer) {
  // Each successful QueryInterface adds a reference, so both are released here. Equal pointers
  // mean that a caller holding the base interface holds the array's own interface too.
  auto check = [](IUnknown* p, REFIID own) {
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(p->QueryInterface(IID_IBaseArray, &a), S_OK);
    ASSERT_EQ(p->QueryInterface(own, &b), S_OK);
    EXPECT_EQ(a, b);
    static_cast<IUnknown*>(a)->Release();
    static_cast<IUnknown*>(b)->Release();
  };
  check(make<TGuidArray, IGuidArray>().get(), IID_IGuidArray);
  check(make<TObjidArray, IObjidArray>().get(), IID_IObjidArray);
  check(make<TTimeArray, ITimeArray>().get(), IID_ITimeArray);
  check(make<TSyncArray, ISyncArray>().get(), IID_ISyncArray);
  check(make<TFloatTrend, IFloatTrend>().get(), IID_IFloatTrend);
}

TEST(TypedArrays, CountToTransmitDecidesWhatIsStreamed) {
  auto a = make<TGuidArray, IGuidArray>();
  const GUID g1 = guidOf(1), g2 = guidOf(2);
  ASSERT_EQ(a->Add(&g1), S_OK);
  ASSERT_EQ(a->Add(&g2), S_OK);
  // The count and two GUIDs: 4 + 2 * 16 = 36 bytes.
  EXPECT_EQ(streamed(a.get()), concat({u32(2), guidBytes(1), guidBytes(2)}));
  // Shortens the stream to 4 + 16 = 20 bytes but leaves both items in the array.
  ASSERT_EQ(a->SetCountToTransmit(1), S_OK);
  EXPECT_EQ(a->GetCount(), 2u);
  EXPECT_EQ(streamed(a.get()), concat({u32(1), guidBytes(1)}));
  // More than the array holds is refused: the stream would carry bytes that are no items.
  EXPECT_EQ(a->SetCountToTransmit(3), E_INVALIDARG);
  EXPECT_EQ(streamed(a.get()), concat({u32(1), guidBytes(1)}));

  // Clone keeps both numbers; Assign takes every item and transmits them all.
  auto c = cloneOf<IGuidArray>(a.get());
  EXPECT_EQ(c->GetCount(), 2u);
  EXPECT_EQ(streamed(c.get()), concat({u32(1), guidBytes(1)}));
  // The second item lies beyond the count to transmit, so a Clone made by writing and reading the
  // stream would have lost it.
  EXPECT_EQ(c->Ary()[1], g2);
  auto d = make<TGuidArray, IGuidArray>();
  ASSERT_EQ(mbv(d.get())->Assign(a.get()), S_OK);
  EXPECT_EQ(streamed(d.get()), concat({u32(2), guidBytes(1), guidBytes(2)}));
  // An array of another type is refused before anything is changed: d keeps its two items.
  EXPECT_EQ(mbv(d.get())->Assign(make<TObjidArray, IObjidArray>().get()), E_NOINTERFACE);
  EXPECT_EQ(d->GetCount(), 2u);
}

TEST(TypedArrays, AllocExpandDetachAndGrowth) {
  auto a = make<TTimeArray, ITimeArray>();
  auto* impl = static_cast<TTimeArray*>(a.get());
  for (int64_t v : {10, 20, 30}) ASSERT_EQ(a->Add(v), S_OK);
  // Alloc sets the count itself, from 3 to 5, while Expand adds to it, 5 + 2 = 7. The count to
  // transmit follows both.
  ASSERT_EQ(a->Alloc(5), S_OK);
  EXPECT_EQ(a->GetCount(), 5u);
  EXPECT_EQ(impl->CountToTransmit(), 5u);
  ASSERT_EQ(a->Expand(2), S_OK);
  EXPECT_EQ(a->GetCount(), 7u);
  EXPECT_EQ(impl->CountToTransmit(), 7u);
  for (ULONG i = 0; i < 7; ++i) a->Ary()[i] = i;
  // The items after the removed one move down: 0 to 6 becomes 1 to 6. Index 6 then equals the
  // count, one past the last item, and is refused.
  ASSERT_EQ(a->Detach(0), S_OK);
  EXPECT_EQ(a->GetCount(), 6u);
  EXPECT_EQ(a->Ary()[0], 1);
  EXPECT_EQ(a->Ary()[5], 6);
  EXPECT_EQ(a->Detach(6), E_INVALIDARG);
  EXPECT_EQ(a->GetCount(), 6u);

  // Capacity 1, step 4, expanded by 6: the capacity grows by 8.
  auto b = make<TTimeArray, ITimeArray>();
  // The capacity grows in whole steps. One step of 4 would give 5, too little for six items, so
  // two are taken: 1 + 8 = 9.
  ASSERT_EQ(b->SetAutoExpandDelta(4), S_OK);
  ASSERT_EQ(b->Expand(6), S_OK);
  EXPECT_EQ(static_cast<TTimeArray*>(b.get())->Capacity(), 9u);
}

TEST(TypedArrays, StepZeroOnAFullArrayIsRefusedAndChangesNothing) {
  auto a = make<TSyncArray, ISyncArray>();
  const TSYNCRO_tag s{3, 100, 1, 7};
  ASSERT_EQ(a->Add(&s), S_OK);
  // One item fills the initial capacity of 1, and a step of 0 forbids growth, so whatever needs a
  // second place fails with E_BOUNDS.
  ASSERT_EQ(a->SetAutoExpandDelta(0), S_OK);
  EXPECT_EQ(a->Add(&s), E_BOUNDS);
  EXPECT_EQ(a->Expand(1), E_BOUNDS);
  EXPECT_EQ(a->Alloc(2), E_BOUNDS);
  // The stream announces two items where only one fits. The refusal must come before the held item
  // is overwritten, which its point_number of 7 shows.
  EXPECT_EQ(readInto(a.get(), concat({u32(2), Bytes(32, 1)})), E_BOUNDS);
  EXPECT_EQ(a->GetCount(), 1u);
  EXPECT_EQ(a->Ary()[0].point_number, 7);
  // Adding nothing needs no room, so a full array with step 0 still accepts it.
  EXPECT_EQ(a->Expand(0), S_OK);
  EXPECT_EQ(a->Alloc(1), S_OK);  // fits the capacity it has

  auto f = make<TFloatTrend, IFloatTrend>();
  // The trend keeps three arrays side by side, so a refused growth must leave all of them at the
  // old count.
  ASSERT_EQ(f->Add(1.0f, 2, 3), S_OK);
  ASSERT_EQ(f->SetAutoExpandDelta(0), S_OK);
  EXPECT_EQ(f->Add(4.0f, 5, 6), E_BOUNDS);
  EXPECT_EQ(f->Expand(3), E_BOUNDS);
  EXPECT_EQ(f->GetCount(), 1u);
  EXPECT_EQ(f->Times()[0], 2);

  // A step too large for memory is refused the same way.
  auto g = make<TGuidArray, IGuidArray>();
  const GUID g1 = guidOf(1);
  ASSERT_EQ(g->Add(&g1), S_OK);
  // Added to the capacity of 1, this step wraps to 0 in 32 bits, and at 16 bytes a GUID it would
  // need about 64 GiB. The expected answer is an error, with the one item kept.
  ASSERT_EQ(g->SetAutoExpandDelta(0xFFFFFFFF), S_OK);
  EXPECT_EQ(g->Add(&g1), E_OUTOFMEMORY);
  EXPECT_EQ(g->Expand(0x7FFFFFFF), E_OUTOFMEMORY);
  EXPECT_EQ(g->GetCount(), 1u);
}

TEST(TypedArrays, StreamsReadBackAndRefuseImpossibleCounts) {
  auto o = make<TObjidArray, IObjidArray>();
  // An item takes 20 bytes in the stream, 16 for the GUID and 4 for the offset. The largest offset
  // shows that all 32 bits survive.
  const OBJID a{guidOf(1), 5}, b{guidOf(2), 0xFFFFFFFF};
  o->Add(&a);
  o->Add(&b);
  const Bytes bytes = concat({u32(2), guidBytes(1), u32(5), guidBytes(2), u32(0xFFFFFFFF)});
  EXPECT_EQ(streamed(o.get()), bytes);
  auto o2 = make<TObjidArray, IObjidArray>();
  ASSERT_EQ(readInto(o2.get(), bytes), S_OK);
  EXPECT_EQ(o2->GetCount(), 2u);
  EXPECT_EQ(o2->Ary()[1].offset, 0xFFFFFFFFu);
  EXPECT_EQ(streamed(o2.get()), bytes);

  struct Bad {
    const char* what;
    Bytes bytes;
    HRESULT hr;
  };
  // Two kinds of refusal: three items need 60 bytes and only 20 follow, which is a read fault,
  // whereas 0xFFFFFFFF items are invalid data whatever follows. The last case is one byte short of
  // a single item.
  const Bad bad[] = {
      {"empty", {}, STG_E_READFAULT},
      {"count beyond the stream", concat({u32(3), guidBytes(1), u32(5)}), STG_E_READFAULT},
      {"huge count", u32(0xFFFFFFFF), RPC_E_INVALID_DATA},
      {"items cut short", concat({u32(1), Bytes(19, 0)}), STG_E_READFAULT},
  };
  // Every case reads into the same o2, so each also proves that the refusal before it left the two
  // good items alone.
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readInto(o2.get(), c.bytes), c.hr);
    EXPECT_EQ(o2->GetCount(), 2u);
    EXPECT_EQ(o2->Ary()[0].offset, 5u);
  }
}

TEST(FloatTrend, StreamsStructureOfArrays) {
  auto f = make<TFloatTrend, IFloatTrend>();
  ASSERT_EQ(f->Add(1.0f, 0x0102030405060708, -1), S_OK);
  ASSERT_EQ(f->Add(-2.5f, 2, 0), S_OK);
  ASSERT_EQ(f->Add(0.0f, 3, 7), S_OK);
  // All values come first, then all times, then all words: 4 + 3 * 4 + 3 * 8 + 3 * 4 = 52 bytes.
  // The first time has eight different bytes, so a wrong byte order would show.
  const Bytes expected = concat({u32(3),
                                 {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0, 0, 0, 0},
                                 {8, 7, 6, 5, 4, 3, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0},
                                 {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 7, 0, 0, 0}});
  const Bytes got = streamed(f.get());
  EXPECT_EQ(got.size(), 52u);
  EXPECT_EQ(got, expected);

  auto g = make<TFloatTrend, IFloatTrend>();
  ASSERT_EQ(readInto(g.get(), expected), S_OK);
  EXPECT_EQ(g->GetCount(), 3u);
  EXPECT_EQ(g->Values()[1], -2.5f);
  EXPECT_EQ(g->Times()[0], 0x0102030405060708);
  EXPECT_EQ(g->Words()[2], 7);

  // The first n points only, each array cut the same way.
  ASSERT_EQ(f->SetCountToTransmit(1), S_OK);
  // One point takes 4 + 4 + 8 + 4 = 20 bytes. Cutting the full stream at 20 bytes would give other
  // bytes, since the values of all three points come first there.
  EXPECT_EQ(streamed(f.get()), concat({u32(1), {0, 0, 0x80, 0x3F}, {8, 7, 6, 5, 4, 3, 2, 1}, u32(0xFFFFFFFF)}));
  auto c = cloneOf<IFloatTrend>(f.get());
  EXPECT_EQ(c->GetCount(), 3u);
  EXPECT_EQ(static_cast<TFloatTrend*>(c.get())->CountToTransmit(), 1u);
  auto d = make<TFloatTrend, IFloatTrend>();
  ASSERT_EQ(mbv(d.get())->Assign(c.get()), S_OK);
  // Assign takes all three points although its source c transmits only one.
  EXPECT_EQ(streamed(d.get()), expected);

  // The point leaves all three arrays at the same index, so the third point (0.0, 3, 7) moves to
  // index 1 as a whole.
  ASSERT_EQ(d->Detach(1), S_OK);
  EXPECT_EQ(d->Values()[1], 0.0f);
  EXPECT_EQ(d->Times()[1], 3);
  EXPECT_EQ(d->Words()[1], 7);
  EXPECT_EQ(d->Detach(2), E_INVALIDARG);

  // A stream cut inside the times leaves the trend as it was.
  Bytes cut(expected.begin(), expected.begin() + 20);
  // The count and the three values are complete in 16 bytes, and half of the first time follows.
  // Values stored before the rest was read would show as a changed trend.
  EXPECT_EQ(readInto(d.get(), cut), STG_E_READFAULT);
  EXPECT_EQ(d->GetCount(), 2u);
  EXPECT_EQ(mbv(d.get())->Assign(make<TTimeArray, ITimeArray>().get()), E_NOINTERFACE);
}
