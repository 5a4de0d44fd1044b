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
    integerField(),                       // 2 WaveData (the list below)
    integerField(),                       // 3 SyncData (the list below)
    integerField(),                       // 4 RunSpeedsData (held below)
};
constexpr uint8_t kOrbitOrder[] = {0, 1};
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
    return FAILED(hr) ? hr : putFlag(kRunSpeedsBit, VARIANT_TRUE);
  }

  // ---- IMarshal: Point and WaveProperties by the pattern, then the lists and the run speeds ----
  HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD ctx, void* pvCtx, DWORD flags, DWORD* pSize) override {
    HRESULT hr = PropertyObject::GetMarshalSizeMax(riid, pv, ctx, pvCtx, flags, pSize);
    if (FAILED(hr)) return hr;
    ULONG waves = 0, syncs = 0;
    uint64_t speeds = 0;
    if (FAILED(hr = ListHelper(waveData_, IID_IDispatch).GetSize(ctx, pvCtx, flags, &waves))) return hr;
    if (FAILED(hr = ListHelper(syncData_, IID_IDispatch).GetSize(ctx, pvCtx, flags, &syncs))) return hr;
    if (FAILED(hr = RunSpeedsHelper::size(runSpeeds_.get(), IID_IZeltCommon_ObjectRefArray, ctx, pvCtx, flags,
                                          &speeds)))
      return hr;
    *pSize = zvo::clampSize(uint64_t{*pSize} + waves + syncs + speeds);
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD ctx, void* pvCtx, DWORD flags) override {
    HRESULT hr = PropertyObject::MarshalInterface(pStm, riid, pv, ctx, pvCtx, flags);
    if (SUCCEEDED(hr)) hr = ListHelper(waveData_, IID_IDispatch).Write(pStm, ctx, pvCtx, flags);
    if (SUCCEEDED(hr)) hr = ListHelper(syncData_, IID_IDispatch).Write(pStm, ctx, pvCtx, flags);
    if (SUCCEEDED(hr))
      hr = RunSpeedsHelper::write(pStm, runSpeeds_.get(), IID_IZeltCommon_ObjectRefArray, ctx, pvCtx, flags);
    return hr;
  }
  // A list longer than its indexes allow is refused (E_INVALIDARG).
  HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override {
    if (!pStm || !ppv) return E_INVALIDARG;
    *ppv = nullptr;
    qx::ComPtr<IUnknown> self;
    HRESULT hr = PropertyObject::UnmarshalInterface(pStm, IID_IUnknown, self.put_void());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = ListHelper(waveData_, IID_IDispatch).Read(pStm))) return hr;
    if (waveData_.size() > static_cast<size_t>(kWaveDataEntries)) return E_INVALIDARG;
    if (FAILED(hr = ListHelper(syncData_, IID_IDispatch).Read(pStm))) return hr;
    if (syncData_.size() > static_cast<size_t>(kOrbitSyncEntries)) return E_INVALIDARG;
    if (FAILED(hr = RunSpeedsHelper::read(pStm, IID_IZeltCommon_ObjectRefArray, runSpeeds_))) return hr;
    return identity()->QueryInterface(riid, ppv);
  }

 protected:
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
    return putFlag(bit, VARIANT_TRUE);
  }

  List waveData_;
  List syncData_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> runSpeeds_;
};

}  // namespace
}  // namespace zdo

ZDO_REGISTER_CLASS(Orbit, CLSID_Orbit, &zdo::createPropertyObject<zdo::Orbit>)
