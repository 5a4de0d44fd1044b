// The collector route points: a part aggregated by a portable collector object (PCX-25 or PCX-45)
// that turns one out-of-route point read from the collector into container objects: a point (or a
// multi-channel point with two channel points) with one data object each, whose settings come from
// the collector and whose archive receives the measured values.
#pragma once

#include "qx/comptr.h"
#include "qxcollectors/collectors.h"
#include "qxcont/objcont.h"
#include "qxfw/unknown.h"

struct IPointTemplate;

namespace qxcontsup {

struct CollectorRoutePointsInterfaces : IAgregateableObjectConfig, ICollectorRoutePoints {};

class TCollectorRoutePoints final : public TUnknownT<TUnknown, CollectorRoutePointsInterfaces> {
 public:
  using TUnknownT::TUnknownT;
  ~TCollectorRoutePoints() override;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Keeps the container (counted); null: E_INVALIDARG.
  HRESULT SetContainer(IObjectContainer* pContainer) override;
  // The collector that aggregates this part: its class picks the collector kind and its route
  // point interface (held without a reference: the collector outlives its part). Another class:
  // S_FALSE, and no collector.
  HRESULT SetObject(IUnknownContainerObject* pParent) override;
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }

  HRESULT CreateRoutePoints(LONG nIndex, const OBJID* pParent, LPCWSTR pszName) override;

  // Collector kinds.
  static constexpr DWORD kPcx25 = 3;
  static constexpr DWORD kPcx45 = 4;

 private:
  HRESULT makePoint(const OBJID& parent, LPCWSTR name, IPointTemplate* source, OBJID& point);
  HRESULT storeChannel(LONG index, LONG channel, LONGLONG time, const OBJID& point, const CLSID& dataClass,
                       UINT nameId);
  HRESULT create(const OBJID& parent, LPCWSTR name, const CLSID& clsid, OBJID& made);

  qx::ComPtr<IObjectContainer> container_;
  IUnknown* collector_ = nullptr;  // ICollectorPcx25RoutePoints or ICollectorPcx45RoutePoints
  DWORD kind_ = 0;
};

}  // namespace qxcontsup
