// SystemOfUnitsDiff: groups of mutually convertible units, filled by its user.
//
// Stream form (little-endian): u32 number of groups G; then per group in ascending group code:
// i32 group code, u32 number of units N, N x i32 unit codes in list order. An empty table is the
// 4-byte value 0. A repeated group code in a stream replaces the earlier list.
#include <map>
#include <vector>

#include "core/plain_object.h"
#include "core/server.h"
#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/aggregate.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "ZeltDict_DomainObjects/units.h"

namespace zdo {
namespace {

using GroupTable = std::map<LONG, std::vector<LONG>>;

// Most groups and most units of one group a stream may announce; the real tables hold a few
// dozen units in a handful of groups.
constexpr uint32_t kMaxGroups = 1u << 16;
constexpr uint32_t kMaxGroupUnits = 1u << 20;

class GroupTableHelper final : public CMarshalHelper {
 public:
  explicit GroupTableHelper(GroupTable& t) : t_(t) {}

  HRESULT Write(IStream* stm, DWORD, void*, DWORD) override {
    if (!stm) return E_INVALIDARG;
    std::vector<uint8_t> b;
    try {
      b.reserve(size());
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    qx::ByteWriter w(b);
    w.u32(static_cast<uint32_t>(t_.size()));
    for (const auto& [group, units] : t_) {
      w.i32(group);
      w.u32(static_cast<uint32_t>(units.size()));
      for (LONG u : units) w.i32(u);
    }
    return zvo::writeBytes(stm, b.data(), b.size());
  }

  // Reads into a new table and replaces the held one only when the whole table was read.
  HRESULT Read(IStream* stm) override {
    if (!stm) return E_INVALIDARG;
    uint32_t groups = 0;
    HRESULT hr = zvo::readU32(stm, &groups);
    if (FAILED(hr)) return hr;
    if (groups > kMaxGroups) return RPC_E_INVALID_DATA;
    bool known = false;
    if (FAILED(hr = zvo::checkBlock(stm, uint64_t{groups} * 8, UINT64_MAX, &known))) return hr;
    GroupTable fresh;
    try {
      for (uint32_t g = 0; g < groups; ++g) {
        uint8_t head[8];
        if (FAILED(hr = zvo::readBytes(stm, head, sizeof head))) return hr;
        const LONG code = static_cast<LONG>(qx::getU32(head));
        const uint32_t n = qx::getU32(head + 4);
        if (n > kMaxGroupUnits) return RPC_E_INVALID_DATA;
        if (FAILED(hr = zvo::checkBlock(stm, uint64_t{n} * 4, UINT64_MAX, &known))) return hr;
        std::vector<uint8_t> raw;
        if (FAILED(hr = zvo::readStaged(stm, uint64_t{n} * 4, raw))) return hr;
        std::vector<LONG> units(n);
        for (uint32_t i = 0; i < n; ++i) units[i] = static_cast<LONG>(qx::getU32(raw.data() + 4 * i));
        fresh[code] = std::move(units);
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    t_.swap(fresh);
    return S_OK;
  }

  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = zvo::clampSize(size());
    return S_OK;
  }

 private:
  uint64_t size() const {
    uint64_t n = 4;
    for (const auto& entry : t_) n += 8 + 4 * uint64_t{entry.second.size()};
    return n;
  }

  GroupTable& t_;
};

class SystemOfUnitsDiff final : public qx::DispatchImpl<SystemOfUnitsDiff, IZeltDict_SystemOfUnitsDiff, SystemOfUnitsDiff>,
                                public CMarshalMBVT<SystemOfUnitsDiff>,
                                public qx::Aggregatable<SystemOfUnitsDiff>,
                                private LiveObject {
 public:
  explicit SystemOfUnitsDiff(IUnknown* outer) : Aggregatable(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<SystemOfUnitsDiff, IZeltDict_SystemOfUnitsDiff, IMarshal>(this, riid);
  }
  static qx::DispTable<SystemOfUnitsDiff> dispTable();
  static const CLSID& marshalClassId() { return CLSID_SystemOfUnitsDiff; }
  void buildMarshalMembers(Members& m) { m.push_back(std::make_unique<GroupTableHelper>(groups_)); }

  HRESULT IsUnitsConvertable(EN_UNIT_TYPES_tag src, EN_UNIT_TYPES_tag dst) override {
    if (src == dst) return S_OK;
    const std::vector<LONG>* units = groupOf(src);
    if (!units) return S_FALSE;
    for (LONG u : *units)
      if (u == dst) return S_OK;
    return S_FALSE;
  }

  HRESULT ListOfConvertableUnits(EN_UNIT_TYPES_tag src, IDispatch** ppUnitList) override {
    if (!ppUnitList) return E_INVALIDARG;
    *ppUnitList = nullptr;
    qx::ComPtr<IIntArray> list;
    HRESULT hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, list.put_void());
    if (FAILED(hr)) return hr;
    if (const std::vector<LONG>* units = groupOf(src)) {
      for (LONG u : *units) {
        if (u != src && FAILED(hr = list->Add(static_cast<ULONG>(u)))) return hr;
      }
    }
    return list->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppUnitList));
  }

  HRESULT AddConvertableGroup(EN_UNIT_GROUPS_tag group, IDispatch* pUnitList) override {
    if (!pUnitList) return E_INVALIDARG;
    if (groups_.count(group)) return E_INVALIDARG;
    qx::ComPtr<IIntArray> list;
    HRESULT hr = pUnitList->QueryInterface(IID_IIntArray, list.put_void());
    if (FAILED(hr)) return hr;
    const ULONG n = list->GetCount();
    const ULONG* items = list->Ary();
    if (n == 0) return E_INVALIDARG;
    if (!items) return E_POINTER;
    try {
      std::vector<LONG> units(n);
      for (ULONG i = 0; i < n; ++i) units[i] = static_cast<LONG>(items[i]);
      groups_.emplace(group, std::move(units));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT Clear() override {
    groups_.clear();
    return S_OK;
  }

  // Automation forms of the enumeration-typed methods.
  HRESULT dispIsUnitsConvertable(LONG src, LONG dst) {
    return IsUnitsConvertable(static_cast<EN_UNIT_TYPES_tag>(src), static_cast<EN_UNIT_TYPES_tag>(dst));
  }
  HRESULT dispListOfConvertableUnits(LONG src, IDispatch** pp) {
    return ListOfConvertableUnits(static_cast<EN_UNIT_TYPES_tag>(src), pp);
  }
  HRESULT dispAddConvertableGroup(LONG group, IDispatch* list) {
    return AddConvertableGroup(static_cast<EN_UNIT_GROUPS_tag>(group), list);
  }

 private:
  // The group of a unit: of the groups that list it, the one with the highest code.
  const std::vector<LONG>* groupOf(LONG unit) const {
    const std::vector<LONG>* found = nullptr;
    for (const auto& [group, units] : groups_) {
      for (LONG u : units) {
        if (u == unit) {
          found = &units;
          break;
        }
      }
    }
    return found;
  }

  GroupTable groups_;
};

using DD = qx::DispBuilder<SystemOfUnitsDiff>;
// The table wraps the class's automation forms; its type information is the interface's.
constexpr auto kDiffTable = [] {
  auto t = qx::makeDispTable<SystemOfUnitsDiff>(
        DD::method<&SystemOfUnitsDiff::dispIsUnitsConvertable>(u"IsUnitsConvertable", 0x60020000)
            .args(qx::arg(u"srcUnit"), qx::arg(u"dstUnit")),
        DD::method<&SystemOfUnitsDiff::dispListOfConvertableUnits>(u"ListOfConvertableUnits", 0x60020001)
            .args(qx::arg(u"srcUnit")),
        DD::method<&SystemOfUnitsDiff::dispAddConvertableGroup>(u"AddConvertableGroup", 0x60020002)
            .args(qx::arg(u"enGroup"), qx::arg(u"pUnitList")),
        DD::method<&SystemOfUnitsDiff::Clear>(u"Clear", 0x60020003));
  t.typeInfoIid = &IID_IZeltDict_SystemOfUnitsDiff;
  t.typeName = u"IZeltDict_SystemOfUnitsDiff";
  return t;
}();

qx::DispTable<SystemOfUnitsDiff> SystemOfUnitsDiff::dispTable() { return kDiffTable; }

}  // namespace

ZDO_REGISTER_CLASS(SystemOfUnitsDiff, CLSID_SystemOfUnitsDiff, &createPlainObject<SystemOfUnitsDiff>)

}  // namespace zdo
