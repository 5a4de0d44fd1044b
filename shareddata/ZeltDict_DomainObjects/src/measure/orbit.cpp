// Orbit: the two waveforms of one point with their settings, synchronisation records and run
// speeds; a property class with modification flags.
//
// Bits: 0 Point, 1 WaveProperties, 2 WaveData, 3 SyncData, 4 RunSpeedsData. Stream: the flag
// set (N = 5), Point and WaveProperties (object fields as IDispatch), the WaveData list and the
// SyncData list (u32 count, then object fields as IDispatch, marker 0 for an empty entry), then
// RunSpeedsData (object field as IZeltCommon_ObjectRefArray).
#include "core/class_members.h"
#include "core/property.h"
#include "measure/measure_common.h"

namespace zdo {
namespace {

constexpr int kWaveDataBit = 2;
constexpr int kSyncDataBit = 3;
constexpr int kRunSpeedsBit = 4;
// Highest index of each list (indexes start at 1).
constexpr LONG kWaveDataEntries = 2;
constexpr LONG kOrbitSyncEntries = 3;
enum OrbitKey : int { kWaveDataKey, kSyncDataKey, kRunSpeedsKey };

constexpr FieldDef kOrbitFields[] = {
    objectField(IID_IDispatch, nullptr),  // 0 Point
    objectField(IID_IDispatch, nullptr),  // 1 WaveProperties
    customField(),                        // 2 WaveData
    customField(),                        // 3 SyncData
    customField(),                        // 4 RunSpeedsData
};
constexpr uint8_t kOrbitOrder[] = {0, 1, 2, 3, 4};
constexpr auto kOrbitTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(Point, 0xFA1, 0), ZDO_DISP_OBJECT(WaveProperties, 0xFA2, 1),
    ZDO_DISP_MEMBER_OBJECT_AT(WaveData, 0xFA3, kWaveDataKey), ZDO_DISP_MEMBER_OBJECT_AT(SyncData, 0xFA4, kSyncDataKey),
    ZDO_DISP_MEMBER_OBJECT(RunSpeedsData, 0xFA5, kRunSpeedsKey));
constexpr auto kOrbitFlagsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Point, 7, 0), ZDO_DISP_FLAG(WaveProperties, 8, 1),
    ZDO_DISP_FLAG(WaveData, 9, 2), ZDO_DISP_FLAG(SyncData, 0xA, 3), ZDO_DISP_FLAG(RunSpeedsData, 0xB, 4));

class Orbit final : public PropertyClass<Orbit, IZeltDict_Orbit2, IZeltDict_Orbit2_ModFlags> {
  using List = std::vector<qx::ComPtr<IDispatch>>;
  using ListHelper = CMarshalHelperStdVectorT<List, CMarshalHelperCComInterfaceMemberT<IDispatch>>;
  using RunSpeedsHelper = CMarshalHelperCComInterfaceMemberT<IZeltCommon_ObjectRefArray>;

 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef() {
    static const ClassDef def{&CLSID_Orbit, kOrbitFields, kOrbitOrder,
                              dispView(kOrbitTable, IID_IZeltDict_Orbit2, u"IZeltDict_Orbit2"),
                              dispView(kOrbitFlagsTable, IID_IZeltDict_Orbit2_ModFlags, u"IZeltDict_Orbit2_ModFlags")};
    return def;
  }
  ZDO_OBJECT_PROPERTY(Point, 0, IDispatch)
  ZDO_OBJECT_PROPERTY(WaveProperties, 1, IDispatch)
  ZDO_FLAG_ACCESSOR(Point, 0)
  ZDO_FLAG_ACCESSOR(WaveProperties, 1)
  ZDO_FLAG_ACCESSOR(WaveData, kWaveDataBit)
  ZDO_FLAG_ACCESSOR(SyncData, kSyncDataBit)
  ZDO_FLAG_ACCESSOR(RunSpeedsData, kRunSpeedsBit)

  HRESULT get_WaveData(LONG lNdx, IDispatch** v) override { return getEntry(waveData_, kWaveDataEntries, lNdx, v); }
  HRESULT put_WaveData(LONG lNdx, IDispatch* v) override {
    return putEntry(waveData_, kWaveDataEntries, kWaveDataBit, lNdx, v);
  }
  HRESULT get_SyncData(LONG lNdx, IDispatch** v) override { return getEntry(syncData_, kOrbitSyncEntries, lNdx, v); }
  HRESULT put_SyncData(LONG lNdx, IDispatch* v) override {
    return putEntry(syncData_, kOrbitSyncEntries, kSyncDataBit, lNdx, v);
  }
  HRESULT get_RunSpeedsData(IDispatch** v) override { return getRunSpeeds(runSpeeds_, v); }
  HRESULT put_RunSpeedsData(IDispatch* v) override {
    HRESULT hr = putRunSpeeds(runSpeeds_, v);
    if (SUCCEEDED(hr)) setFlag(kRunSpeedsBit);
    return hr;
  }

 protected:
  // ---- The lists and the run speeds as custom fields ----
  HRESULT customFieldSize(int bit, DWORD ctx, void* pvCtx, DWORD flags, uint64_t* size) override {
    if (bit == kRunSpeedsBit)
      return RunSpeedsHelper::size(runSpeeds_.get(), IID_IZeltCommon_ObjectRefArray, ctx, pvCtx, flags, size);
    ULONG n = 0;
    HRESULT hr = ListHelper(listOf(bit), IID_IDispatch).GetSize(ctx, pvCtx, flags, &n);
    if (SUCCEEDED(hr)) *size = n;
    return hr;
  }
  HRESULT writeCustomField(IStream* stm, int bit, DWORD ctx, void* pvCtx, DWORD flags) override {
    if (bit == kRunSpeedsBit)
      return RunSpeedsHelper::write(stm, runSpeeds_.get(), IID_IZeltCommon_ObjectRefArray, ctx, pvCtx, flags);
    return ListHelper(listOf(bit), IID_IDispatch).Write(stm, ctx, pvCtx, flags);
  }
  // A list longer than its indexes allow is refused (E_INVALIDARG), the list as it was.
  HRESULT readCustomField(IStream* stm, int bit) override {
    if (bit == kRunSpeedsBit) return RunSpeedsHelper::read(stm, IID_IZeltCommon_ObjectRefArray, runSpeeds_);
    List fresh;
    HRESULT hr = ListHelper::readElements(stm, IID_IDispatch, fresh);
    if (FAILED(hr)) return hr;
    if (fresh.size() > static_cast<size_t>(bit == kWaveDataBit ? kWaveDataEntries : kOrbitSyncEntries))
      return E_INVALIDARG;
    listOf(bit).swap(fresh);
    return S_OK;
  }

  HRESULT memberGetObjectAt(int key, LONG i, IDispatch** v) override {
    return key == kWaveDataKey ? get_WaveData(i, v) : key == kSyncDataKey ? get_SyncData(i, v) : DISP_E_MEMBERNOTFOUND;
  }
  HRESULT memberPutObjectAt(int key, LONG i, IDispatch* v) override {
    return key == kWaveDataKey ? put_WaveData(i, v) : key == kSyncDataKey ? put_SyncData(i, v) : DISP_E_MEMBERNOTFOUND;
  }
  HRESULT memberGetObject(int key, IDispatch** v) override {
    return key == kRunSpeedsKey ? get_RunSpeedsData(v) : DISP_E_MEMBERNOTFOUND;
  }
  HRESULT memberPutObject(int key, IDispatch* v) override {
    return key == kRunSpeedsKey ? put_RunSpeedsData(v) : DISP_E_MEMBERNOTFOUND;
  }

 private:
  // Index outside 1..bound, beyond the list or at an empty entry: E_INVALIDARG.
  static HRESULT getEntry(const List& list, LONG bound, LONG lNdx, IDispatch** v) {
    if (lNdx < 1 || lNdx > bound || static_cast<size_t>(lNdx) > list.size() || !list[lNdx - 1]) return E_INVALIDARG;
    if (!v) return E_POINTER;
    *v = list[lNdx - 1].get();
    (*v)->AddRef();
    return S_OK;
  }
  // A list shorter than lNdx grows with empty entries.
  HRESULT putEntry(List& list, LONG bound, int bit, LONG lNdx, IDispatch* v) {
    if (lNdx < 1 || lNdx > bound || !v) return E_INVALIDARG;
    if (list.size() < static_cast<size_t>(lNdx)) list.resize(static_cast<size_t>(lNdx));
    list[lNdx - 1] = qx::ComPtr<IDispatch>(v);
    setFlag(bit);
    return S_OK;
  }

  List& listOf(int bit) { return bit == kWaveDataBit ? waveData_ : syncData_; }

  List waveData_;
  List syncData_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> runSpeeds_;
};

}  // namespace
}  // namespace zdo

ZDO_REGISTER_CLASS(Orbit, CLSID_Orbit, &zdo::createPropertyObject<zdo::Orbit>)
