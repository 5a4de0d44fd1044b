/*
 * Changes the arrays' contents and moves them to and from streams as a 32-bit count followed by
 * raw item bytes. The four single arrays share one template body, and TFloatTrend repeats the same
 * steps over three parallel vectors. Alloc, ReadStream and Assign build new vectors on the side
 * and swap them in as the last step, so a failure on the way leaves the old items in place. Calls
 * that grow an array make room first and change the count after that. WriteStream sends the first
 * m_countToTransmit items, while Clone and Assign take all items.
 */
#include "arrays/arrays.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "ZeltValueObjects/MarshalMBV.h"
#include "mbv/streamio.h"
#include "qxfw/containers.h"

// Item blocks travel as one stream call each: the items' memory layout is their stored layout
// (little-endian fields back to back, no padding).
static_assert(std::endian::native == std::endian::little, "item blocks are stored little-endian");
static_assert(sizeof(GUID) == 16 && offsetof(GUID, Data1) == 0 && offsetof(GUID, Data2) == 4 &&
              offsetof(GUID, Data3) == 6 && offsetof(GUID, Data4) == 8);
static_assert(sizeof(OBJID) == 20 && offsetof(OBJID, guid) == 0 && offsetof(OBJID, offset) == 16);
static_assert(sizeof(TSYNCRO_tag) == 16 && offsetof(TSYNCRO_tag, count) == 0 &&
              offsetof(TSYNCRO_tag, time_precision) == 4 && offsetof(TSYNCRO_tag, rev_number) == 8 &&
              offsetof(TSYNCRO_tag, point_number) == 12);
static_assert(sizeof(FLOAT) == 4 && sizeof(int64_t) == 8 && sizeof(LONG) == 4);

const CLSID& TGuidArray::kClsid = CLSID_GuidArray;
const IID& TGuidArray::kIid = IID_IGuidArray;
const CLSID& TObjidArray::kClsid = CLSID_ObjidArray;
const IID& TObjidArray::kIid = IID_IObjidArray;
const CLSID& TTimeArray::kClsid = CLSID_TimeArray;
const IID& TTimeArray::kIid = IID_ITimeArray;
const CLSID& TSyncArray::kClsid = CLSID_SyncArray;
const IID& TSyncArray::kIid = IID_ISyncArray;

namespace {

using qxdatcls::TItemVector;

// The items of a stream whose length is known are read straight into their vector; from a
// stream that cannot tell its length they are first staged, so memory grows only with the
// bytes that really arrive.
struct StagedBlock {
  std::vector<uint8_t> bytes;
  // Read position in bytes, moved on by each readBlock, so consecutive blocks come out in stream
  // order. For a trend of 3 items, 48 bytes are staged: values start at 0, times at 12, words at
  // 36.
  size_t at = 0;
};

// A null staged means the items are still in the stream. Otherwise the blocks asked for must
// together be no longer than what was staged.
template <class T>
HRESULT readBlock(IStream* stm, T* dst, ULONG n, StagedBlock* staged) {
  const size_t bytes = size_t{n} * sizeof(T);
  if (!staged) return zvo::readBytes(stm, dst, bytes);
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (bytes) std::memcpy(dst, staged->bytes.data() + staged->at, bytes);
  staged->at += bytes;
  return S_OK;
}

// Reads the count of a block of items of itemSize bytes (all arrays together) and, from a stream
// that cannot tell what remains, stages the items.
HRESULT readCountAndStage(IStream* stm, uint64_t itemSize, ULONG* count, StagedBlock* staged, bool* useStaged) {
  uint32_t c = 0;
  bool known = false;
  HRESULT hr = qxdatcls::readArrayCount(stm, itemSize, qxdatcls::kMaxArrayBytes, &c, &known);
  if (FAILED(hr)) return hr;
  *useStaged = !known;
  // Staging takes the whole block off the stream, so the caller must then read the items from
  // staged and not from stm. That is what useStaged tells it.
  if (!known && FAILED(hr = zvo::readStaged(stm, uint64_t{c} * itemSize, staged->bytes))) return hr;
  *count = c;
  return S_OK;
}

}  // namespace

// ---- Single arrays ----

template <class Derived, class Itf, class Item>
HRESULT TTypedArray<Derived, Itf, Item>::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  // The base array interface is answered with the same pointer as the array's own interface. A
  // null ppv is left to the base class.
  if (ppv && (riid == Derived::kIid || riid == IID_IBaseArray)) return this->ReturnInterface(static_cast<Itf*>(this), ppv);
  return TUnknownT<TMarshaledObject, Itf>::NondelegatingQueryInterface(riid, ppv);
}

// The old items are dropped, not carried over, and pointers obtained earlier from Ary() no longer
// refer to this array's items. Step and capacity carry on: with capacity 5 and step 4, Alloc(10)
// works out a capacity of 5 + 12 = 17.
template <class Derived, class Itf, class Item>
HRESULT TTypedArray<Derived, Itf, Item>::Alloc(ULONG dwCount) {
  TItemVector<Item> fresh;
  HRESULT hr = m_items.FreshWith(dwCount, fresh);
  if (FAILED(hr)) return hr;
  m_items.Swap(fresh);
  m_countToTransmit = m_items.Count();
  return S_OK;
}

template <class Derived, class Itf, class Item>
HRESULT TTypedArray<Derived, Itf, Item>::Expand(ULONG dwDelta) {
  // With 3 items, capacity 4 and step 4, a delta of 6 needs 9 places, so the capacity becomes 4 +
  // 8 = 12.
  HRESULT hr = m_items.MakeRoom(dwDelta);
  if (FAILED(hr)) return hr;
  if (dwDelta) m_items.Reserve(dwDelta);
  // This also runs for a delta of 0, so Expand(0) undoes an earlier lowering by
  // SetCountToTransmit.
  m_countToTransmit = m_items.Count();
  return S_OK;
}

template <class Derived, class Itf, class Item>
HRESULT TTypedArray<Derived, Itf, Item>::Detach(ULONG dwIndex) {
  if (dwIndex >= m_items.Count()) return E_INVALIDARG;
  m_items.RemoveAt(dwIndex);
  m_countToTransmit = m_items.Count();
  return S_OK;
}

template <class Derived, class Itf, class Item>
HRESULT TTypedArray<Derived, Itf, Item>::SetAutoExpandDelta(ULONG dwDelta) {
  // A step of 0 fixes the capacity: items can still be added up to it, after which growth is
  // refused with E_BOUNDS.
  m_items.SetDelta(dwDelta);
  return S_OK;
}

template <class Derived, class Itf, class Item>
HRESULT TTypedArray<Derived, Itf, Item>::SetCountToTransmit(ULONG dwCount) {
  // More than the array holds would send bytes that are not items.
  if (dwCount > m_items.Count()) return E_INVALIDARG;
  m_countToTransmit = dwCount;
  return S_OK;
}

template <class Derived, class Itf, class Item>
HRESULT TTypedArray<Derived, Itf, Item>::AddItem(const Item& item) {
  // A full array grows by one step, for example from capacity 4 to 7 with step 3. On failure
  // neither the items nor the count to transmit change.
  HRESULT hr = m_items.MakeRoomForOne();
  if (FAILED(hr)) return hr;
  m_items.Add(item);
  m_countToTransmit = m_items.Count();
  return S_OK;
}

template <class Derived, class Itf, class Item>
HRESULT TTypedArray<Derived, Itf, Item>::ReadStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  ULONG c = 0;
  StagedBlock staged;
  bool useStaged = false;
  HRESULT hr = readCountAndStage(pstream, sizeof(Item), &c, &staged, &useStaged);
  if (FAILED(hr)) return hr;
  TItemVector<Item> fresh;
  // The count from the stream goes through the same capacity limits as Alloc, using this array's
  // step and present capacity.
  if (FAILED(hr = m_items.FreshWith(c, fresh))) return hr;
  // A failure here leaves the array as it was, but the stream has already moved past the count and
  // possibly some items.
  if (c && FAILED(hr = readBlock(pstream, fresh.Items(), c, useStaged ? &staged : nullptr))) return hr;
  m_items.Swap(fresh);
  m_countToTransmit = c;
  return S_OK;
}

template <class Derived, class Itf, class Item>
HRESULT TTypedArray<Derived, Itf, Item>::WriteStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  HRESULT hr = qxdatcls::writeU32(pstream, m_countToTransmit);
  // An empty array is stored as its count alone, and ReadStream likewise reads no items for a
  // count of 0.
  if (FAILED(hr) || m_countToTransmit == 0) return hr;
  return zvo::writeBytes(pstream, m_items.Items(), uint64_t{m_countToTransmit} * sizeof(Item));
}

template <class Derived, class Itf, class Item>
HRESULT TTypedArray<Derived, Itf, Item>::Clone(REFIID iid, void** ppobj) {
  return this->template CloneWith<Derived>(iid, ppobj, [this](Derived& copy) {
    // The copy gets all the items yet keeps a lowered count to transmit, so it writes the same
    // stream as its source.
    copy.m_countToTransmit = m_countToTransmit;
    return SUCCEEDED(m_items.CopyTo(copy.m_items));
  });
}

// Takes all of the source's items, even if the source would transmit fewer. Assigning an array to
// itself works too, because the items are copied into a separate vector before the swap.
template <class Derived, class Itf, class Item>
HRESULT TTypedArray<Derived, Itf, Item>::Assign(IUnknown* pobj) {
  if (!pobj) return E_POINTER;
  AutoClass::auto_unknown<Itf> src;
  HRESULT hr = pobj->QueryInterface(Derived::kIid, src.OutVoid());
  if (FAILED(hr)) return hr;
  if (!src) return E_NOINTERFACE;
  const ULONG c = src->GetCount();
  TItemVector<Item> fresh;
  HRESULT fill = m_items.FreshWith(c, fresh);
  if (FAILED(fill)) return fill;
  if (c) std::memcpy(fresh.Items(), src->Ary(), size_t{c} * sizeof(Item));
  m_items.Swap(fresh);
  m_countToTransmit = c;
  return hr;
}

// The template bodies live in this source file, so each array type needs its instantiation here
// for other files to link against it.
template class TTypedArray<TGuidArray, IGuidArray, GUID>;
template class TTypedArray<TObjidArray, IObjidArray, OBJID>;
template class TTypedArray<TTimeArray, ITimeArray, int64_t>;
template class TTypedArray<TSyncArray, ISyncArray, TSYNCRO_tag>;

// ---- Float trend ----

HRESULT TFloatTrend::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && (riid == IID_IFloatTrend || riid == IID_IBaseArray))
    return ReturnInterface(static_cast<IFloatTrend*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

const CLSID* TFloatTrend::GetClassId() { return &CLSID_FloatTrend; }

// Fills only the caller's three vectors. The members stay untouched until the caller swaps them
// in, which it does once nothing more can fail.
HRESULT TFloatTrend::ReplaceWithFresh(ULONG n, TItemVector<FLOAT>& values, TItemVector<int64_t>& times,
                                      TItemVector<LONG>& words) {
  HRESULT hr = m_values.FreshWith(n, values);
  if (SUCCEEDED(hr)) hr = m_times.FreshWith(n, times);
  if (SUCCEEDED(hr)) hr = m_words.FreshWith(n, words);
  return hr;
}

HRESULT TFloatTrend::Alloc(ULONG dwCount) {
  TItemVector<FLOAT> values;
  TItemVector<int64_t> times;
  TItemVector<LONG> words;
  HRESULT hr = ReplaceWithFresh(dwCount, values, times, words);
  if (FAILED(hr)) return hr;
  // Swap cannot throw, so from here on all three vectors change together and their counts stay
  // equal.
  m_values.Swap(values);
  m_times.Swap(times);
  m_words.Swap(words);
  m_countToTransmit = m_values.Count();
  return S_OK;
}

HRESULT TFloatTrend::Expand(ULONG dwDelta) {
  // Room first in all three, so the counts grow together or not at all (a vector that got more
  // capacity before another failed keeps its items and count).
  HRESULT hr = m_values.MakeRoom(dwDelta);
  if (SUCCEEDED(hr)) hr = m_times.MakeRoom(dwDelta);
  if (SUCCEEDED(hr)) hr = m_words.MakeRoom(dwDelta);
  if (FAILED(hr)) return hr;
  if (dwDelta) {
    m_values.Reserve(dwDelta);
    m_times.Reserve(dwDelta);
    m_words.Reserve(dwDelta);
  }
  m_countToTransmit = m_values.Count();
  return S_OK;
}

HRESULT TFloatTrend::Detach(ULONG dwIndex) {
  if (dwIndex >= m_values.Count()) return E_INVALIDARG;
  // The same index goes from all three vectors, so value, time and word of each remaining item
  // still line up.
  m_values.RemoveAt(dwIndex);
  m_times.RemoveAt(dwIndex);
  m_words.RemoveAt(dwIndex);
  m_countToTransmit = m_values.Count();
  return S_OK;
}

HRESULT TFloatTrend::SetAutoExpandDelta(ULONG dwDelta) {
  // One step for all three keeps their capacities growing alike.
  m_values.SetDelta(dwDelta);
  m_times.SetDelta(dwDelta);
  m_words.SetDelta(dwDelta);
  return S_OK;
}

HRESULT TFloatTrend::SetCountToTransmit(ULONG dwCount) {
  if (dwCount > m_values.Count()) return E_INVALIDARG;
  m_countToTransmit = dwCount;
  return S_OK;
}

HRESULT TFloatTrend::Add(FLOAT value, int64_t time, LONG word) {
  // Room is secured in all three vectors before anything is added. Otherwise a failure at the
  // second or third would leave the counts unequal.
  HRESULT hr = m_values.MakeRoomForOne();
  if (SUCCEEDED(hr)) hr = m_times.MakeRoomForOne();
  if (SUCCEEDED(hr)) hr = m_words.MakeRoomForOne();
  if (FAILED(hr)) return hr;
  m_values.Add(value);
  m_times.Add(time);
  m_words.Add(word);
  m_countToTransmit = m_values.Count();
  return S_OK;
}

HRESULT TFloatTrend::ReadStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  ULONG c = 0;
  StagedBlock staged;
  bool useStaged = false;
  // One item takes 16 bytes over the three blocks: 4 for the value, 8 for the time and 4 for the
  // word.
  HRESULT hr = readCountAndStage(pstream, 16, &c, &staged, &useStaged);
  if (FAILED(hr)) return hr;
  TItemVector<FLOAT> values;
  TItemVector<int64_t> times;
  TItemVector<LONG> words;
  if (FAILED(hr = ReplaceWithFresh(c, values, times, words))) return hr;
  if (c) {
    StagedBlock* s = useStaged ? &staged : nullptr;
    // The order must match WriteStream: values, times, words. The blocks carry no marks of their
    // own, so swapping two reads would fill the vectors with the wrong bytes.
    if (FAILED(hr = readBlock(pstream, values.Items(), c, s)) || FAILED(hr = readBlock(pstream, times.Items(), c, s)) ||
        FAILED(hr = readBlock(pstream, words.Items(), c, s)))
      return hr;
  }
  m_values.Swap(values);
  m_times.Swap(times);
  m_words.Swap(words);
  m_countToTransmit = c;
  return S_OK;
}

HRESULT TFloatTrend::WriteStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  const ULONG c = m_countToTransmit;
  HRESULT hr = qxdatcls::writeU32(pstream, c);
  if (FAILED(hr) || c == 0) return hr;
  // Structure of arrays: every value, then every time, then every word.
  if (FAILED(hr = zvo::writeBytes(pstream, m_values.Items(), uint64_t{c} * 4))) return hr;
  if (FAILED(hr = zvo::writeBytes(pstream, m_times.Items(), uint64_t{c} * 8))) return hr;
  // For 3 items the stream holds 4 + 12 + 24 + 12 = 52 bytes, which is what GetStreamMaxSize gives
  // as 4 + 16 * 3.
  return zvo::writeBytes(pstream, m_words.Items(), uint64_t{c} * 4);
}

HRESULT TFloatTrend::Clone(REFIID iid, void** ppobj) {
  return CloneWith<TFloatTrend>(iid, ppobj, [this](TFloatTrend& copy) {
    copy.m_countToTransmit = m_countToTransmit;
    // Copying stops at the first vector that fails, and the false result reports the copy as
    // incomplete to CloneWith.
    return SUCCEEDED(m_values.CopyTo(copy.m_values)) && SUCCEEDED(m_times.CopyTo(copy.m_times)) &&
           SUCCEEDED(m_words.CopyTo(copy.m_words));
  });
}

HRESULT TFloatTrend::Assign(IUnknown* pobj) {
  if (!pobj) return E_POINTER;
  AutoClass::auto_unknown<IFloatTrend> src;
  HRESULT hr = pobj->QueryInterface(IID_IFloatTrend, src.OutVoid());
  if (FAILED(hr)) return hr;
  if (!src) return E_NOINTERFACE;
  const ULONG c = src->GetCount();
  TItemVector<FLOAT> values;
  TItemVector<int64_t> times;
  TItemVector<LONG> words;
  HRESULT fill = ReplaceWithFresh(c, values, times, words);
  if (FAILED(fill)) return fill;
  if (c) {
    // The source's three blocks are each read for c items, so its values, times and words must all
    // be at least as long as its GetCount().
    std::memcpy(values.Items(), src->Values(), size_t{c} * 4);
    std::memcpy(times.Items(), src->Times(), size_t{c} * 8);
    std::memcpy(words.Items(), src->Words(), size_t{c} * 4);
  }
  m_values.Swap(values);
  m_times.Swap(times);
  m_words.Swap(words);
  m_countToTransmit = c;
  return hr;
}
