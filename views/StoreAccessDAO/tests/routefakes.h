// Test-only. What the out-of-route data writer is given and writes into: a collector's route
// point, the reference data global (the fake unit table and a system of units in which 111
// converts to 101), a waveform object's storage that keeps the measurement records it is given,
// and waveforms and spectra of the dictionary's real objects.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/routepoint.h"
#include "ZeltDict_DomainObjects/states.h"
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/oleauto.h"
#include "qxbasecf/trendstorage.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/dbservices.h"

namespace routetest {

// Supplies the tests' input and the fakes that receive the output. MakeWave and MakeSpectrum
// assemble measurements from the dictionary's registered COM classes, so those have to be
// registered first; TestRoutePoint wraps one of them the way a collector would deliver it.
// TestRefData answers the unit questions and TestWaveStorage keeps what is stored. Create drops
// the error code and returns an empty pointer on failure, which EnumOf and Dispatch pass on as
// empty.
template <class I>
qx::ComPtr<I> Create(REFCLSID clsid, REFIID iid) {
  qx::ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.put_void());
  return p;
}

inline constexpr LONG kUnknownUnit = 111;  // convertible to 101, which the reference set knows

// A route point of a collector holding one measurement.
class TestRoutePoint final : public qx::ComObject<TestRoutePoint, IZeltDict_RoutePoint> {
 public:
  std::u16string name;
  FILETIME time{};
  qx::ComPtr<IUnknown> data;

  // Only the name, the time and the measurement can be read from this fake. The other methods
  // return E_NOTIMPL, so code that starts to need one of them gets an error rather than an
  // invented value.
  HRESULT GetNumberInRoute(ULONG*) override { return E_NOTIMPL; }
  HRESULT SetNumberInRoute(ULONG) override { return E_NOTIMPL; }
  // Allocates a new string for each call, which the caller has to free. The explicit length keeps
  // the full name, even with control characters or zeros in it.
  HRESULT GetPointName(BSTR* p) override {
    *p = SysAllocStringLen(name.c_str(), static_cast<UINT>(name.size()));
    return S_OK;
  }
  HRESULT SetPointName(BSTR) override { return E_NOTIMPL; }
  HRESULT GetID(GUID*) override { return E_NOTIMPL; }
  HRESULT SetID(REFGUID) override { return E_NOTIMPL; }
  HRESULT GetIntID(ULONG*) override { return E_NOTIMPL; }
  HRESULT SetIntID(ULONG) override { return E_NOTIMPL; }
  HRESULT GetTime(FILETIME* p) override {
    *p = time;
    return S_OK;
  }
  HRESULT SetTime(FILETIME) override { return E_NOTIMPL; }
  // The caller asks for the interface it wants and gets its own reference, or the error of the
  // query if the data is of another kind. A point without data gives E_POINTER and a null result.
  HRESULT GetMeasureData(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    return data ? data->QueryInterface(riid, ppv) : E_POINTER;
  }
  HRESULT SetMeasureData(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetShaftSpeed(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT SetShaftSpeed(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetParameter(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT SetParameter(IUnknown*) override { return E_NOTIMPL; }
};

// The reference data global: the fake unit table and a system of units in which 111 converts
// to 101.
class TestRefData final : public qx::ComObject<TestRefData, IQueryRefData, IQX_SystemOfUnits> {
 public:
  // Unit table queries go to the shared fake unchanged; this class itself adds only the conversion
  // group.
  HRESULT QueryRefData(DWORD language, DWORD mode, IUnknown* filter, REFGUID kind, void** ppv) override {
    return units_->QueryRefData(language, mode, filter, kind, ppv);
  }
  HRESULT SetCurrentSystem(LONG) override { return E_NOTIMPL; }
  HRESULT GetCurrentSystem(LONG*) override { return E_NOTIMPL; }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  // Builds a new conversion object on each call, holding one group with the units 101 and 111. Any
  // other unit, such as 1104, is convertible to nothing.
  HRESULT GetUnitsDiff(REFIID riid, void** ppv) override {
    qx::ComPtr<IZeltDict_SystemOfUnitsDiff> diff;
    HRESULT hr = CoCreateInstance(CLSID_SystemOfUnitsDiff, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_SystemOfUnitsDiff,
                                  diff.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IIntArray> group;
    CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, group.put_void());
    group->Add(101);
    group->Add(static_cast<ULONG>(kUnknownUnit));
    qx::ComPtr<IDispatch> list;
    group->QueryInterface(IID_IDispatch, list.put_void());
    diff->AddConvertableGroup(static_cast<EN_UNIT_GROUPS_tag>(21), list.get());
    // The query takes a reference for the caller before diff releases its own at the end of the
    // method, so the object lives on if the query succeeds.
    return diff->QueryInterface(riid, ppv);
  }

 private:
  qx::ComPtr<qx::fakes::FakeRefData> units_ = qx::fakes::FakeRefData::create();
};

// A waveform object's storage: the landed waveform template and the records stored into it.
class TestWaveStorage final : public qx::ComObject<TestWaveStorage, IDataStorage, ITrendArchive> {
 public:
  qx::ComPtr<IWaveTemplate> templ = Create<IWaveTemplate>(CLSID_WaveTemplate, IID_IWaveTemplate);
  // Records in the order they were appended, each with the name it was stored under.
  std::vector<std::pair<std::u16string, qx::ComPtr<IObjectSet>>> records;
  // Set this to a failure code to make AppendRecord return it and keep nothing.
  HRESULT storeResult = S_OK;

  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // Hands out the template itself, not a copy. What the writer changes is visible in templ at
  // once, which is why SetDataTemplate below can succeed without doing anything.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return templ->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return S_OK; }
  // Accepts only data that offers IObjectSet and answers E_INVALIDARG otherwise. The name must not
  // be null, because a string is built from it. The object is kept by reference, so a test reads
  // the very record the writer passed in.
  HRESULT AppendRecord(LPCWSTR name, IUnknown* data) override {
    if (FAILED(storeResult)) return storeResult;
    qx::ComPtr<IObjectSet> set;
    if (FAILED(data->QueryInterface(IID_IObjectSet, set.put_void()))) return E_INVALIDARG;
    records.emplace_back(name, set);
    return S_OK;
  }
  HRESULT UpdateRecord(LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT EnsureEvent(LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT OpenArchive(LPCWSTR, IUnknown*, DWORD, REFIID, void**) override { return E_NOTIMPL; }
};

// Wraps a plain number in the dictionary's enum object, since the property setters take objects
// rather than numbers.
template <class I>
qx::ComPtr<I> EnumOf(REFCLSID clsid, REFIID iid, ULONG value) {
  auto e = Create<I>(clsid, iid);
  if (e) e->OLE_SetValue(value);
  return e;
}
// Asks for the IDispatch side of an object, the form in which the setters for points, properties
// and data take it.
template <class I>
qx::ComPtr<IDispatch> Dispatch(const qx::ComPtr<I>& p) {
  qx::ComPtr<IDispatch> d;
  if (p) p->QueryInterface(IID_IDispatch, d.put_void());
  return d;
}

// The defaults describe a complete, valid waveform, so a test changes just the field it is about
// and any failure comes from that field.
struct WaveInput {
  bool direction = true;
  LONG unit = 101;  // 0: none
  LONG samples = 8;  // 0: none
  float upper = 1000;  // 0: none
  // The length is independent of samples. A test that changes one without the other gets a
  // waveform whose data does not match its announced size.
  std::vector<float> values{1, 2, 3, 4, 5, 6, 7, 8};
  bool averaging = false;
};

inline qx::ComPtr<IDispatch> PointProps(bool direction) {
  auto point = Create<IZeltDict_PointProp>(CLSID_PointProp, IID_IZeltDict_PointProp);
  point->put_Channels(1);
  // Direction 12 is set for channel 0, the only channel. Without it the point still exists and has
  // its channel, so only the direction is missing.
  if (direction) point->put_Direction(0, EnumOf<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES, IID_IEN_DIRECTION_TYPES, 12).get());
  return Dispatch(point);
}

inline qx::ComPtr<IUnknown> MakeWave(const WaveInput& input) {
  auto props = Create<IZeltDict_WaveProp2>(CLSID_WaveProp, IID_IZeltDict_WaveProp2);
  // The unit, the sample count and the upper frequency are set only when given. A property left
  // out is what the writer's missing-value messages are about, and that differs from one set to
  // zero.
  if (input.unit) props->put_UnitType(EnumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, input.unit).get());
  if (input.samples) props->put_Samples(input.samples);
  if (input.upper > 0) props->put_HighFrequency(input.upper);
  if (input.averaging) {
    auto a = Create<IZeltDict_Averaging>(CLSID_Averaging, IID_IZeltDict_Averaging);
    a->put_AverageCount(4);
    a->put_AverageType(EnumOf<IEN_AVERAGE_TYPE>(CLSID_EN_AVERAGE_TYPE, IID_IEN_AVERAGE_TYPE, 2).get());
    props->put_Averaging(a.get());
  }
  auto data = Create<IZeltDict_DataArrayRaw>(CLSID_DataArray, IID_IZeltDict_DataArrayRaw);
  // The size comes from the values themselves, not from input.samples, so the data array is
  // consistent even where the announced count is wrong.
  data->SetDataFloat(static_cast<LONG>(input.values.size()), input.values.data());
  auto wave = Create<IZeltDict_Wave2>(CLSID_Wave, IID_IZeltDict_Wave2);
  wave->put_Point(PointProps(input.direction).get());
  wave->put_WaveProperties(Dispatch(props).get());
  wave->put_WaveData(Dispatch(data).get());
  qx::ComPtr<IUnknown> u;
  // Only the basic interface is returned, so the receiver has to query for the kind of
  // measurement, just as with data from a real route point.
  wave->QueryInterface(IID_IUnknown, u.put_void());
  return u;
}

// A spectrum with nothing but its point, which always has a direction. It carries no unit, no
// samples and no values, so it suits tests about names and folders, where no waveform should be
// made.
inline qx::ComPtr<IUnknown> MakeSpectrum() {
  auto spectrum = Create<IZeltDict_Spectrum2>(CLSID_Spectrum, IID_IZeltDict_Spectrum2);
  spectrum->put_Point(PointProps(true).get());
  qx::ComPtr<IUnknown> u;
  spectrum->QueryInterface(IID_IUnknown, u.put_void());
  return u;
}

}  // namespace routetest
