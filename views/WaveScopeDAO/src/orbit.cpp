// The orbit of a two-channel point: both channels bound by SetObject, the events both measured,
// one orbit object per request.
#include "server.h"

#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxdbobj/dbobjects.h"

namespace wavescope {

namespace {

// Clears out first, so one pointer can be reused for several conversions. A null source gives
// E_UNEXPECTED, which makes a missing object an error for the callers.
HRESULT AsDispatch(IUnknown* from, qx::ComPtr<IDispatch>& out) {
  out.reset();
  if (!from) return E_UNEXPECTED;
  return from->QueryInterface(IID_IDispatch, out.put_void());
}

}  // namespace

COrbitDAO::COrbitDAO(IUnknown* pUnkOuter, const ServerContext& context) : TBoundDAO(pUnkOuter, context) {}

// The channel queries were built on raw pointers taken from binding_, so they are released before
// the base class does its own clean-up.
void COrbitDAO::FinalRelease() {
  channel1_.reset();
  channel2_.reset();
  pointProp_.reset();
  TBoundDAO::FinalRelease();
}

// Accepts only a multi-channel point with exactly two plain points below it, each having a
// retention wave as its first child. A missing or miscounted child gives E_FAIL, a child of
// another class E_NOTIMPL. bound_ is set last, after both channels and the combined properties are
// ready, because the other methods rely on all three.
HRESULT COrbitDAO::SetObject(IUnknownContainerObject* pObject) {
  if (!pObject) return E_INVALIDARG;
  if (!binding_.container) return E_UNEXPECTED;
  IObjectContainer* container = binding_.container;
  CLSID clsid = GUID_NULL;
  HRESULT hr = IdentifyObject(pObject, &multiPointObject_, &multiPoint_, &clsid);
  if (FAILED(hr)) return hr;
  if (clsid != CLSID_MultiChanelPointNode) return E_NOTIMPL;

  std::vector<ChildInfo> points;
  if (ChildrenOf(container, multiPoint_, points) != S_OK || points.size() != 2) return E_FAIL;
  if (points[0].clsid != points[1].clsid || points[0].clsid != CLSID_PointNode) return E_NOTIMPL;
  // The container's order decides the roles: the first child becomes channel 1, which supplies the
  // shared description, settings and speeds of the orbit.
  point1_ = points[0].id;
  point2_ = points[1].id;

  std::vector<ChildInfo> signals1, signals2;
  if (ChildrenOf(container, point1_, signals1) != S_OK || signals1.empty()) return E_FAIL;
  if (ChildrenOf(container, point2_, signals2) != S_OK || signals2.empty()) return E_FAIL;
  // Only the first signal of each point is looked at; further signals below it do not matter.
  // Comparing the two with each other and one with the constant covers both.
  if (signals1[0].clsid != signals2[0].clsid || signals1[0].clsid != CLSID_RetentionWave) return E_NOTIMPL;

  const QueryContext queries = context_.Queries();
  channel1_ = std::make_unique<OrbitChannelQuery>(container, binding_.connection.get(),
                                                  binding_.connectionSource.get(), point1_, signals1[0].id, queries);
  if (FAILED(hr = channel1_->Bind())) return hr;
  channel2_ = std::make_unique<OrbitChannelQuery>(container, binding_.connection.get(),
                                                  binding_.connectionSource.get(), point2_, signals2[0].id, queries);
  if (FAILED(hr = channel2_->Bind())) return hr;
  if (FAILED(hr = CombinePointProps())) return hr;
  bound_ = true;
  return S_OK;
}

// Makes one two-channel property object out of two single ones. Description, point number and
// suffix are the first channel's; direction 0 of each channel becomes direction 0 and 1 of the
// result. Both channels must be bound before this runs.
HRESULT COrbitDAO::CombinePointProps() {
  pointProp_.reset();
  HRESULT hr = CoCreateInstance(CLSID_PointProp, nullptr, CLSCTX_SERVER, IID_IZeltDict_PointProp,
                                pointProp_.put_void());
  if (FAILED(hr)) return hr;
  if (!pointProp_) return E_NOINTERFACE;
  qx::ComPtr<IZeltDict_PointProp> first, second;
  if (FAILED(hr = channel1_->pointProp()->QueryInterface(IID_IZeltDict_PointProp, first.put_void()))) return hr;
  if (FAILED(hr = channel2_->pointProp()->QueryInterface(IID_IZeltDict_PointProp, second.put_void()))) return hr;

  qx::ComPtr<IZeltDict_Description> description;
  qx::ComPtr<IEN_DIRECTION_TYPES> direction1, direction2;
  LONG number = 0;
  BSTR suffix = nullptr;
  if (FAILED(hr = first->get_Description(description.put()))) return hr;
  if (FAILED(hr = first->get_Direction(0, direction1.put()))) return hr;
  if (FAILED(hr = first->get_PointNumber(&number))) return hr;
  if (FAILED(hr = first->get_Suffix(&suffix))) return hr;
  // The getter passes ownership of the string to this method. The holder keeps a copy, so the
  // original is freed at once and no later return can leak it.
  qx::Bstr suffixHolder(suffix);
  SysFreeString(suffix);
  if (FAILED(hr = second->get_Direction(0, direction2.put()))) return hr;

  if (FAILED(hr = pointProp_->put_Channels(2))) return hr;
  if (FAILED(hr = pointProp_->put_Description(description.get()))) return hr;  // the same object
  if (FAILED(hr = pointProp_->put_Direction(0, direction1.get()))) return hr;
  if (FAILED(hr = pointProp_->put_Direction(1, direction2.get()))) return hr;
  if (FAILED(hr = pointProp_->put_PointNumber(number))) return hr;
  return pointProp_->put_Suffix(suffixHolder.get());
}

// Finds the common events by passing one map through both channels: the first fills it, the second
// lists only what it finds there. With events 10, 11, 12 in the first and 11, 12, 13 in the
// second, the caller gets 11 and 12, as rows of the second channel.
HRESULT COrbitDAO::GetMeasurements(REFIID riid, void** ppMeasurements) {
  if (!ppMeasurements) return E_POINTER;
  *ppMeasurements = nullptr;
  if (!bound_) return E_UNEXPECTED;
  std::map<LONG, qx::ComPtr<IZeltDict_DataAttributes>> shared;
  // The first channel's list fills the map; its rows are not handed out.
  qx::ComPtr<IZeltCommon_ObjectRefArray> firstList;
  HRESULT hr = channel1_->ListMeasurements(firstList.put(), &shared);
  if (FAILED(hr)) return hr;
  if (!firstList) return E_FAIL;
  // An empty map would let the second channel list every row of its own: with no event of the
  // first channel there is no common one, and the first channel's empty list is the answer.
  const bool anyFirst = !shared.empty();
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  hr = channel2_->ListMeasurements(list.put(), &shared);  // its window state is read as well
  shared.clear();
  if (FAILED(hr)) return hr;
  if (!list) return E_FAIL;
  // The query gives the caller a reference of its own, so the list outlives the local pointers
  // released on return.
  return (anyFirst ? list : firstList)->QueryInterface(riid, ppMeasurements);
}

// Reports the higher state of the two channels, compared as unsigned: a negative value such as -1
// counts as 0xFFFFFFFF and outranks 5.
HRESULT COrbitDAO::GetSignalState(LONG* pState) {
  if (!pState) return E_POINTER;
  *pState = 0;
  if (!bound_) return E_UNEXPECTED;
  // When the first channel's window is not at the latest data, the answer is 0 and neither channel
  // is asked for its state.
  if (!channel1_->windowAtLatest()) return S_OK;
  LONG s1 = 0, s2 = 0;
  HRESULT hr = channel1_->GetSignalState(&s1);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = channel2_->GetSignalState(&s2))) return hr;
  *pState = static_cast<ULONG>(s1) > static_cast<ULONG>(s2) ? s1 : s2;
  return S_OK;
}

// Channel 1 is loaded in full, since the orbit takes its synchronous records and run speeds from
// it; channel 2 adds nothing but its samples. The load has to come first, as the records are read
// from the channel afterwards.
HRESULT COrbitDAO::FillChannel(IZeltDict_Orbit2* orbit, OrbitChannelQuery& channel, LONG index, LONG eventKey) {
  qx::ComPtr<IDispatch> data;
  HRESULT hr = index == 1 ? channel.LoadChannel(eventKey, data) : channel.LoadSamples(eventKey, data);
  if (FAILED(hr)) return hr;  // E_FAIL for an event without a data row of this channel
  if (FAILED(hr = orbit->put_WaveData(index, data.get()))) return hr;
  if (index != 1) return S_OK;
  // The channel counts its records from 0 and the orbit from 1, so item 0 goes to SyncData 1 and
  // item 2 to SyncData 3. An absent record is skipped and its place stays unset, whereas an absent
  // speed list below is an error.
  for (LONG i = 0; i < 3; ++i) {
    IZeltDict_SynhroWave_Data* record = channel.syncItem(static_cast<size_t>(i));
    if (!record) continue;
    qx::ComPtr<IDispatch> asDispatch;
    if (FAILED(hr = AsDispatch(record, asDispatch))) return hr;
    if (FAILED(hr = orbit->put_SyncData(i + 1, asDispatch.get()))) return hr;
  }
  qx::ComPtr<IDispatch> speeds;
  if (FAILED(hr = AsDispatch(channel.runSpeedList(), speeds))) return hr;
  return orbit->put_RunSpeedsData(speeds.get());
}

// Resets both channels before loading, so that nothing from an earlier request is carried into
// this one, then fills a new orbit object. The caller's pointer is set only by the last step, so a
// failure in either channel yields no half-filled orbit.
HRESULT COrbitDAO::GetOrbit(LONG eventKey, REFIID riid, void** ppOrbit) {
  if (!ppOrbit) return E_POINTER;
  *ppOrbit = nullptr;
  if (!bound_) return E_UNEXPECTED;
  HRESULT hr = channel1_->Reset();
  if (FAILED(hr)) return hr;
  if (FAILED(hr = channel2_->Reset())) return hr;
  qx::ComPtr<IZeltDict_Orbit2> orbit;
  if (FAILED(hr = CoCreateInstance(CLSID_Orbit, nullptr, CLSCTX_SERVER, IID_IZeltDict_Orbit2, orbit.put_void())))
    return hr;
  if (!orbit) return E_NOINTERFACE;
  qx::ComPtr<IDispatch> asDispatch;
  if (FAILED(hr = AsDispatch(pointProp_.get(), asDispatch))) return hr;
  if (FAILED(hr = orbit->put_Point(asDispatch.get()))) return hr;
  qx::ComPtr<IUnknown> settings;
  // One set of wave properties stands for the whole orbit, and it is read from the first channel.
  if (FAILED(hr = channel1_->GetSignalSettings(settings.put()))) return hr;
  if (FAILED(hr = AsDispatch(settings.get(), asDispatch))) return hr;
  if (FAILED(hr = orbit->put_WaveProperties(asDispatch.get()))) return hr;
  if (FAILED(hr = FillChannel(orbit.get(), *channel1_, 1, eventKey))) return hr;
  if (FAILED(hr = FillChannel(orbit.get(), *channel2_, 2, eventKey))) return hr;
  return orbit->QueryInterface(riid, ppOrbit);
}

}  // namespace wavescope
