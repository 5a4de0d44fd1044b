// The profiles whose records hold lists: the band filter set and the trend groups profile.
//
// Their records in memory hold native pointers to task-memory arrays and names (layouts and
// ownership in qxdatcls/profiles.h); their streams keep the 32-bit layouts with a zero word in
// every place an address once stood. Readers never take such a word as an address, bound every
// count and length by what remains in the stream and by a cap before allocating, and install
// what they read only once all of it has arrived.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ZeltValueObjects/MarshalMBV.h"
#include "mbv/marshaled.h"
#include "mbv/streamio.h"
#include "profiles/profiles.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxdatcls/profiles.h"

namespace qxdatcls {
namespace {

ULONG clampProfileSize(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(n); }

// Reads a block of n bytes announced by the stream: bounded by the cap and by what remains,
// staged when the stream cannot tell what remains.
HRESULT readBlock(IStream* stm, uint64_t n, std::vector<uint8_t>& out) {
  bool known = false;
  HRESULT hr = zvo::checkBlock(stm, n, kMaxArrayBytes, &known);
  if (FAILED(hr)) return hr;
  if (!known) return zvo::readStaged(stm, n, out);
  try {
    out.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return zvo::readBytes(stm, out.data(), n);
}

// Task memory for n items of T; null for n = 0 (with S_OK) or when it cannot be had.
template <class T>
HRESULT allocArray(DWORD n, T** out) {
  *out = nullptr;
  if (n == 0) return S_OK;
  *out = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * size_t{n}));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// ================= Band filter set =================

void freeBands(BANDFILTERSET_tag& set) {
  CoTaskMemFree(set.bands);
  set.bands = nullptr;
  set.count = 0;
}

// A deep copy of src into dst (whose content is not freed). A set claiming bands without an
// array is refused rather than read through a null pointer.
HRESULT copyBands(const BANDFILTERSET_tag& src, BANDFILTERSET_tag& dst) {
  if (src.count && !src.bands) return E_UNEXPECTED;
  BANDFILTER_tag* bands = nullptr;
  HRESULT hr = allocArray(src.count, &bands);
  if (FAILED(hr)) return hr;
  if (src.count) std::memcpy(bands, src.bands, sizeof(BANDFILTER_tag) * src.count);
  dst.value = src.value;
  dst.count = src.count;
  dst.bands = bands;
  return S_OK;
}

class TBandFilterSet final : public TUnknownT<TMarshaledObject, IBandFilterSet> {
 public:
  explicit TBandFilterSet(IUnknown* outer = nullptr) : TUnknownT(outer) {}
  ~TBandFilterSet() override { freeBands(m_set); }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IBandFilterSet) return ReturnInterface(static_cast<IBandFilterSet*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  BANDFILTERSET_tag* GetPtr() override { return &m_set; }

  // A set made under either of its two class identifiers is a BandFilterSet.
  const CLSID* GetClassId() override { return &CLSID_BandFilterSet; }

  ULONG GetStreamMaxSize() override {
    return clampProfileSize(uint64_t{TMarshaledObject::GetStreamMaxSize()} + 2 * kBandFilterHeadSize +
                     uint64_t{kBandFilterSize} * m_set.count);
  }

  // The head twice, then the bands; the second head is the one that counts.
  HRESULT ReadStream(IStream* stm) override {
    HRESULT hr = TMarshaledObject::ReadStream(stm);
    if (FAILED(hr)) return hr;
    uint8_t heads[2 * kBandFilterHeadSize];
    if (FAILED(hr = zvo::readBytes(stm, heads, sizeof heads))) return hr;
    BANDFILTERSET_tag got{};
    got.value = qx::getU32(heads + kBandFilterHeadSize);
    const DWORD count = qx::getU32(heads + kBandFilterHeadSize + 4);
    if (count) {
      std::vector<uint8_t> block;
      if (FAILED(hr = readBlock(stm, uint64_t{kBandFilterSize} * count, block))) return hr;
      if (FAILED(hr = allocArray(count, &got.bands))) return hr;
      got.count = count;
      for (DWORD i = 0; i < count; ++i)
        for (int w = 0; w < 4; ++w) got.bands[i].words[w] = qx::getU32(block.data() + size_t{i} * 16 + 4 * w);
    }
    freeBands(m_set);
    m_set = got;
    return S_OK;
  }

  HRESULT WriteStream(IStream* stm) override {
    if (m_set.count && !m_set.bands) return E_UNEXPECTED;
    HRESULT hr = TMarshaledObject::WriteStream(stm);
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> out;
    try {
      out.reserve(2 * kBandFilterHeadSize + size_t{kBandFilterSize} * m_set.count);
      qx::ByteWriter w(out);
      for (int copy = 0; copy < 2; ++copy) {
        w.u32(m_set.value);
        w.u32(m_set.count);
        w.u32(0);  // where the array's address stood
      }
      for (DWORD i = 0; i < m_set.count; ++i)
        for (DWORD word : m_set.bands[i].words) w.u32(word);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return zvo::writeBytes(stm, out.data(), out.size());
  }

  HRESULT Clone(REFIID iid, void** ppobj) override {
    return CloneWith<TBandFilterSet>(iid, ppobj, [this](TBandFilterSet& copy) { return copyBands(m_set, copy.m_set); });
  }

  HRESULT Assign(IUnknown* pobj) override {
    HRESULT hr = TMarshaledObject::Assign(pobj);
    if (FAILED(hr)) return hr;
    qx::ComPtr<IBandFilterSet> src;
    if (FAILED(hr = pobj->QueryInterface(IID_IBandFilterSet, src.put_void()))) return hr;
    const BANDFILTERSET_tag* from = src->GetPtr();
    if (!from) return E_POINTER;
    if (from == &m_set) return S_OK;
    BANDFILTERSET_tag copy{};
    if (FAILED(hr = copyBands(*from, copy))) return hr;
    freeBands(m_set);
    m_set = copy;
    return S_OK;
  }

 private:
  // The head value has no meaning here; a new set starts from zero and no bands.
  BANDFILTERSET_tag m_set{};
};

// ================= Trend groups profile =================

void freeName(LPWSTR& name) {
  CoTaskMemFree(name);
  name = nullptr;
}

void freeGroups(TRENDGROUPSPROFILE_tag& p) {
  if (p.groups) {
    for (DWORD g = 0; g < p.groupCount; ++g) {
      TRENDGROUP_tag& group = p.groups[g];
      freeName(group.name);
      if (group.items)
        for (DWORD i = 0; i < group.itemCount; ++i) freeName(group.items[i].name);
      CoTaskMemFree(group.items);
      CoTaskMemFree(group.entries);
    }
  }
  CoTaskMemFree(p.groups);
  p.groups = nullptr;
  p.groupCount = 0;
}

// The content of a profile as plain values: what a stream holds, what a copy is made from.
struct ItemData {
  DWORD heldLength = 0;  // the name length word of the record, written as it stands
  std::u16string name;
  DWORD data[5] = {};
};
struct GroupData {
  DWORD heldLength = 0;
  std::u16string name;
  DWORD value1 = 0;
  DWORD value2 = 0;
  std::vector<TRENDGROUPENTRY_tag> entries;
  std::vector<ItemData> items;
};
struct ProfileData {
  DWORD value = 0;
  std::vector<GroupData> groups;
};

// The text of a held name up to its first zero; a null name is the empty string.
std::u16string heldName(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

// Bytes of a name in the stream: the length word and the units with the terminator.
uint64_t nameSize(LPCWSTR name) { return wstringSize(name ? std::u16string_view(name) : std::u16string_view()); }

HRESULT snapshot(const TRENDGROUPSPROFILE_tag& p, ProfileData& out) {
  if (p.groupCount && !p.groups) return E_UNEXPECTED;
  try {
    out.value = p.value;
    out.groups.resize(p.groupCount);
    for (DWORD g = 0; g < p.groupCount; ++g) {
      const TRENDGROUP_tag& src = p.groups[g];
      if ((src.entryCount && !src.entries) || (src.itemCount && !src.items)) return E_UNEXPECTED;
      GroupData& dst = out.groups[g];
      dst.heldLength = src.nameLength;
      dst.name = heldName(src.name);
      dst.value1 = src.value1;
      dst.value2 = src.value2;
      dst.entries.assign(src.entries, src.entries + src.entryCount);
      dst.items.resize(src.itemCount);
      for (DWORD i = 0; i < src.itemCount; ++i) {
        dst.items[i].heldLength = src.items[i].nameLength;
        dst.items[i].name = heldName(src.items[i].name);
        std::copy(std::begin(src.items[i].data), std::end(src.items[i].data), dst.items[i].data);
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// A task-memory copy of a text; the length with the terminator goes to *length.
HRESULT allocName(const std::u16string& text, LPWSTR* name, DWORD* length) {
  const size_t units = text.size() + 1;
  *name = static_cast<LPWSTR>(CoTaskMemAlloc(units * sizeof(char16_t)));
  if (!*name) return E_OUTOFMEMORY;
  std::memcpy(*name, text.c_str(), units * sizeof(char16_t));
  *length = static_cast<DWORD>(units);
  return S_OK;
}

// Builds the task-memory record of the content. On failure nothing is left allocated.
HRESULT install(const ProfileData& d, TRENDGROUPSPROFILE_tag& out) {
  TRENDGROUPSPROFILE_tag p{};
  p.value = d.value;
  HRESULT hr = allocArray(static_cast<DWORD>(d.groups.size()), &p.groups);
  if (FAILED(hr)) return hr;
  if (p.groups) std::memset(p.groups, 0, sizeof(TRENDGROUP_tag) * d.groups.size());
  p.groupCount = static_cast<DWORD>(d.groups.size());
  for (size_t g = 0; g < d.groups.size() && SUCCEEDED(hr); ++g) {
    const GroupData& src = d.groups[g];
    TRENDGROUP_tag& dst = p.groups[g];
    dst.value1 = src.value1;
    dst.value2 = src.value2;
    if (FAILED(hr = allocName(src.name, &dst.name, &dst.nameLength))) break;
    if (FAILED(hr = allocArray(static_cast<DWORD>(src.entries.size()), &dst.entries))) break;
    dst.entryCount = static_cast<DWORD>(src.entries.size());
    if (dst.entryCount) std::memcpy(dst.entries, src.entries.data(), sizeof(TRENDGROUPENTRY_tag) * dst.entryCount);
    if (FAILED(hr = allocArray(static_cast<DWORD>(src.items.size()), &dst.items))) break;
    if (dst.items) std::memset(dst.items, 0, sizeof(TRENDGROUPITEM_tag) * src.items.size());
    dst.itemCount = static_cast<DWORD>(src.items.size());
    for (size_t i = 0; i < src.items.size() && SUCCEEDED(hr); ++i) {
      std::copy(std::begin(src.items[i].data), std::end(src.items[i].data), dst.items[i].data);
      hr = allocName(src.items[i].name, &dst.items[i].name, &dst.items[i].nameLength);
    }
  }
  if (FAILED(hr)) {
    freeGroups(p);
    return hr;
  }
  out = p;
  return S_OK;
}

HRESULT writeContent(const ProfileData& d, std::vector<uint8_t>& out) {
  try {
    qx::ByteWriter w(out);
    const auto name = [&w](const std::u16string& text) {
      w.u32(static_cast<uint32_t>(text.size() + 1));
      w.utf16(text);
      w.u16(0);
    };
    for (int copy = 0; copy < 2; ++copy) {
      w.u32(d.value);
      w.u32(static_cast<uint32_t>(d.groups.size()));
      w.u32(0);  // where the group array's address stood
    }
    for (const GroupData& g : d.groups) {
      w.u32(g.heldLength);
      w.u32(0);
      w.u32(g.value1);
      w.u32(g.value2);
      w.u32(static_cast<uint32_t>(g.items.size()));
      w.u32(0);
      w.u32(static_cast<uint32_t>(g.entries.size()));
      w.u32(0);
      name(g.name);
      for (const TRENDGROUPENTRY_tag& e : g.entries)
        for (DWORD word : e.words) w.u32(word);
      for (const ItemData& item : g.items) {
        w.u32(item.heldLength);
        w.u32(0);
        for (DWORD word : item.data) w.u32(word);
        name(item.name);
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Least bytes a group and an item take in the stream (record and an empty name length): what
// bounds their counts before anything is made for them.
constexpr uint64_t kMinGroupBytes = kTrendGroupRecordSize + 4;
constexpr uint64_t kMinItemBytes = kTrendGroupItemRecordSize + 4;

HRESULT readContent(IStream* stm, ProfileData& d) {
  uint8_t heads[2 * kTrendGroupsHeadSize];
  HRESULT hr = zvo::readBytes(stm, heads, sizeof heads);
  if (FAILED(hr)) return hr;
  d.value = qx::getU32(heads + kTrendGroupsHeadSize);
  const DWORD groupCount = qx::getU32(heads + kTrendGroupsHeadSize + 4);
  bool known = false;
  if (FAILED(hr = zvo::checkBlock(stm, kMinGroupBytes * groupCount, kMaxArrayBytes, &known))) return hr;
  try {
    // Grown as the groups arrive: a stream that cannot say what remains still costs memory only
    // for what it really delivers.
    for (DWORD g = 0; g < groupCount; ++g) {
      GroupData group;
      uint8_t rec[kTrendGroupRecordSize];
      if (FAILED(hr = zvo::readBytes(stm, rec, sizeof rec))) return hr;
      group.heldLength = qx::getU32(rec);
      group.value1 = qx::getU32(rec + 8);
      group.value2 = qx::getU32(rec + 12);
      const DWORD itemCount = qx::getU32(rec + 16);
      const DWORD entryCount = qx::getU32(rec + 24);
      if (FAILED(hr = readWString(stm, &group.name))) return hr;
      std::vector<uint8_t> block;
      if (entryCount) {
        if (FAILED(hr = readBlock(stm, uint64_t{kTrendGroupEntrySize} * entryCount, block))) return hr;
        group.entries.resize(entryCount);
        for (DWORD e = 0; e < entryCount; ++e)
          for (int w = 0; w < 3; ++w) group.entries[e].words[w] = qx::getU32(block.data() + size_t{e} * 12 + 4 * w);
      }
      if (FAILED(hr = zvo::checkBlock(stm, kMinItemBytes * itemCount, kMaxArrayBytes, &known))) return hr;
      for (DWORD i = 0; i < itemCount; ++i) {
        ItemData item;
        uint8_t irec[kTrendGroupItemRecordSize];
        if (FAILED(hr = zvo::readBytes(stm, irec, sizeof irec))) return hr;
        item.heldLength = qx::getU32(irec);
        for (int w = 0; w < 5; ++w) item.data[w] = qx::getU32(irec + 8 + 4 * w);
        if (FAILED(hr = readWString(stm, &item.name))) return hr;
        group.items.push_back(std::move(item));
      }
      d.groups.push_back(std::move(group));
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

class TTrendGroupsProfile final : public TUnknownT<TMarshaledObject, ITrendGroupsProfile> {
 public:
  explicit TTrendGroupsProfile(IUnknown* outer = nullptr) : TUnknownT(outer) {}
  ~TTrendGroupsProfile() override { freeGroups(m_profile); }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_ITrendGroupsProfile) return ReturnInterface(static_cast<ITrendGroupsProfile*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  TRENDGROUPSPROFILE_tag* GetPtr() override { return &m_profile; }

  const CLSID* GetClassId() override { return &CLSID_TrendGroupsProfile; }

  // Exactly what WriteStream writes: names count with their texts, not with the lengths the
  // records hold.
  ULONG GetStreamMaxSize() override {
    uint64_t n = uint64_t{TMarshaledObject::GetStreamMaxSize()} + 2 * kTrendGroupsHeadSize;
    if (m_profile.groups) {
      for (DWORD g = 0; g < m_profile.groupCount; ++g) {
        const TRENDGROUP_tag& group = m_profile.groups[g];
        n += kTrendGroupRecordSize + nameSize(group.name) + uint64_t{kTrendGroupEntrySize} * group.entryCount;
        if (group.items)
          for (DWORD i = 0; i < group.itemCount; ++i)
            n += kTrendGroupItemRecordSize + nameSize(group.items[i].name);
      }
    }
    return clampProfileSize(n);
  }

  HRESULT ReadStream(IStream* stm) override {
    HRESULT hr = TMarshaledObject::ReadStream(stm);
    if (FAILED(hr)) return hr;
    ProfileData d;
    TRENDGROUPSPROFILE_tag fresh{};
    if (FAILED(hr = readContent(stm, d)) || FAILED(hr = install(d, fresh))) return hr;
    freeGroups(m_profile);
    m_profile = fresh;
    return S_OK;
  }

  HRESULT WriteStream(IStream* stm) override {
    ProfileData d;
    HRESULT hr = snapshot(m_profile, d);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = TMarshaledObject::WriteStream(stm))) return hr;
    std::vector<uint8_t> out;
    if (FAILED(hr = writeContent(d, out))) return hr;
    return zvo::writeBytes(stm, out.data(), out.size());
  }

  HRESULT Clone(REFIID iid, void** ppobj) override {
    return CloneWith<TTrendGroupsProfile>(iid, ppobj,
                                          [this](TTrendGroupsProfile& copy) { return copyFrom(m_profile, copy.m_profile); });
  }

  HRESULT Assign(IUnknown* pobj) override {
    HRESULT hr = TMarshaledObject::Assign(pobj);
    if (FAILED(hr)) return hr;
    qx::ComPtr<ITrendGroupsProfile> src;
    if (FAILED(hr = pobj->QueryInterface(IID_ITrendGroupsProfile, src.put_void()))) return hr;
    const TRENDGROUPSPROFILE_tag* from = src->GetPtr();
    if (!from) return E_POINTER;
    TRENDGROUPSPROFILE_tag fresh{};
    if (FAILED(hr = copyFrom(*from, fresh))) return hr;
    freeGroups(m_profile);
    m_profile = fresh;
    return S_OK;
  }

 private:
  // A deep copy: names become their texts up to the first zero (null names the empty string)
  // with their lengths recounted.
  static HRESULT copyFrom(const TRENDGROUPSPROFILE_tag& src, TRENDGROUPSPROFILE_tag& dst) {
    ProfileData d;
    HRESULT hr = snapshot(src, d);
    return FAILED(hr) ? hr : install(d, dst);
  }

  // The head value has no meaning here; a new profile starts from zero and no groups.
  TRENDGROUPSPROFILE_tag m_profile{};
};

}  // namespace

TCreateFunction listProfileCreateFunction(size_t entry) {
  switch (entry) {
    case 61: return &CreateFrameworkObject<TTrendGroupsProfile>;
    case 62:
    case 63: return &CreateFrameworkObject<TBandFilterSet>;
    default: return nullptr;
  }
}

}  // namespace qxdatcls
