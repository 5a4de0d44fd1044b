// The typed arrays (GUIDs, object identities, times, synchronisation records) and the float
// trend. Each holds its items in a framework vector and a count to transmit: how many items,
// from the first, the stream carries. Every call that changes the count sets the count to
// transmit to it; SetCountToTransmit may lower it.
#pragma once

#include "arrays/itemvector.h"
#include "mbv/marshaled.h"
#include "qxdatcls/scalars.h"

// The part shared by the four single arrays; Derived supplies kClsid and its interface's IID.
template <class Derived, class Itf, class Item>
class TTypedArray : public TUnknownT<TMarshaledObject, Itf> {
 public:
  using TUnknownT<TMarshaledObject, Itf>::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT Alloc(ULONG dwCount) override;
  HRESULT Expand(ULONG dwDelta) override;
  HRESULT Detach(ULONG dwIndex) override;
  ULONG GetCount() override { return m_items.Count(); }
  HRESULT SetAutoExpandDelta(ULONG dwDelta) override;
  HRESULT SetCountToTransmit(ULONG dwCount) override;
  Item* Ary() override { return m_items.Items(); }

  const CLSID* GetClassId() override { return &Derived::kClsid; }
  ULONG GetStreamMaxSize() override { return 4 + m_countToTransmit * static_cast<ULONG>(sizeof(Item)); }
  HRESULT ReadStream(IStream* pstream) override;
  HRESULT WriteStream(IStream* pstream) override;
  HRESULT Clone(REFIID iid, void** ppobj) override;
  HRESULT Assign(IUnknown* pobj) override;

  ULONG CountToTransmit() const { return m_countToTransmit; }
  ULONG Capacity() const { return m_items.Capacity(); }

 protected:
  HRESULT AddItem(const Item& item);

  qxdatcls::TItemVector<Item> m_items;
  ULONG m_countToTransmit = 0;
};

class TGuidArray final : public TTypedArray<TGuidArray, IGuidArray, GUID> {
 public:
  using TTypedArray::TTypedArray;
  static const CLSID& kClsid;
  static const IID& kIid;
  HRESULT Add(const GUID* pItem) override { return pItem ? AddItem(*pItem) : E_POINTER; }
};

class TObjidArray final : public TTypedArray<TObjidArray, IObjidArray, OBJID> {
 public:
  using TTypedArray::TTypedArray;
  static const CLSID& kClsid;
  static const IID& kIid;
  HRESULT Add(const OBJID* pItem) override { return pItem ? AddItem(*pItem) : E_POINTER; }
};

class TTimeArray final : public TTypedArray<TTimeArray, ITimeArray, int64_t> {
 public:
  using TTypedArray::TTypedArray;
  static const CLSID& kClsid;
  static const IID& kIid;
  HRESULT Add(int64_t value) override { return AddItem(value); }
};

class TSyncArray final : public TTypedArray<TSyncArray, ISyncArray, TSYNCRO_tag> {
 public:
  using TTypedArray::TTypedArray;
  static const CLSID& kClsid;
  static const IID& kIid;
  HRESULT Add(const TSYNCRO_tag* pItem) override { return pItem ? AddItem(*pItem) : E_POINTER; }
};

// Three parallel vectors of equal count: values, times and words.
class TFloatTrend final : public TUnknownT<TMarshaledObject, IFloatTrend> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT Alloc(ULONG dwCount) override;
  HRESULT Expand(ULONG dwDelta) override;
  HRESULT Detach(ULONG dwIndex) override;
  ULONG GetCount() override { return m_values.Count(); }
  HRESULT SetAutoExpandDelta(ULONG dwDelta) override;
  HRESULT SetCountToTransmit(ULONG dwCount) override;
  FLOAT* Values() override { return m_values.Items(); }
  int64_t* Times() override { return m_times.Items(); }
  LONG* Words() override { return m_words.Items(); }
  HRESULT Add(FLOAT value, int64_t time, LONG word) override;

  const CLSID* GetClassId() override;
  ULONG GetStreamMaxSize() override { return 4 + 16 * m_countToTransmit; }
  HRESULT ReadStream(IStream* pstream) override;
  HRESULT WriteStream(IStream* pstream) override;
  HRESULT Clone(REFIID iid, void** ppobj) override;
  HRESULT Assign(IUnknown* pobj) override;

  ULONG CountToTransmit() const { return m_countToTransmit; }

 private:
  // Replaces the three vectors by fresh ones of n items (same step, capacity kept), or changes
  // nothing.
  HRESULT ReplaceWithFresh(ULONG n, qxdatcls::TItemVector<FLOAT>& values, qxdatcls::TItemVector<int64_t>& times,
                           qxdatcls::TItemVector<LONG>& words);

  qxdatcls::TItemVector<FLOAT> m_values;
  qxdatcls::TItemVector<int64_t> m_times;
  qxdatcls::TItemVector<LONG> m_words;
  ULONG m_countToTransmit = 0;
};
