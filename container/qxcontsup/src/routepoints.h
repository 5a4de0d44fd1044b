// TRouteNodeRefCollection: the route point collection that a route node aggregates. A reference
// collection (TObjectRefCollection of qxbasecf) in which every reference is a point of the route,
// extended by one route point record per reference (channels, the transducer of each channel and
// the rotation point), the list of synchronisation pairs and two route-wide flag words.
//
// Stored after the references in the stream <prefix>"cfg": u32 version 1, u32 N, N route point
// records of 4748 bytes; in <prefix>"Excfg": the two flag words, u32 M, M pairs of two GUIDs.
// Records are written and read field by field (little-endian), never as a C++ struct.
#pragma once

#include <memory>
#include <vector>

#include "qx/comptr.h"
#include "qxbasecf/refcollection.h"
#include "qxcont/objcont.h"
#include "qxcontsup/route.h"

namespace qxcontsup {

// One channel of a route point: the point measured on it and the transducer placed there.
struct RouteChannel {
  OBJID point;
  ROUTE_TRANSDUCER_tag transducer;
};

// A route point record.
struct TRoutePoint {
  OBJID point;       // a point or a multi-channel point
  OBJID rotate;      // the rotation point, INVALID_OBJID when none
  uint32_t channels;  // 1 or 2
  RouteChannel channel[2];
};

// A new record: all zero but the identities (INVALID_OBJID) and one channel.
void ResetRoutePoint(TRoutePoint& rp);
// A new transducer record: all zero but the transducer identity (INVALID_OBJID).
void ResetTransducer(ROUTE_TRANSDUCER_tag& t);
// The stored form (qx::route::kRoutePointSize bytes at out).
void EncodeRoutePoint(const TRoutePoint& rp, uint8_t* out);
// Reads a stored record; false (rp unspecified) when its channel count is not 1 or 2.
bool DecodeRoutePoint(const uint8_t* in, TRoutePoint& rp);
void EncodeTransducer(const ROUTE_TRANSDUCER_tag& t, uint8_t* out);
void DecodeTransducer(const uint8_t* in, ROUTE_TRANSDUCER_tag& t);

// Appends the route data of the reference list to the stream: version 1, the count and the
// records in order.
HRESULT WriteRoutePoints(const std::vector<std::unique_ptr<TRoutePoint>>& points, IStream* pStream);

// A point measured synchronously with a route point.
struct SynchroPointInfo {
  OBJID point;
  OBJID synchro;
};

struct RouteItfs : IRouteTransducer, IRouteRotate, IRouteSynchroPoints {};

class TRouteNodeRefCollection final : public TUnknownT<TObjectRefCollection, RouteItfs> {
 public:
  explicit TRouteNodeRefCollection(IUnknown* pUnkOuter);

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // ---- IAgregateInit / IObjectRefCollectionInit ----
  using TUnknown::Init;
  HRESULT Init(IUnknown* pOwner, IUnknown* pContainer, IStorage* pStorage, const OBJID* pObject, DWORD dwMode,
               LPCWSTR pszName) override;
  HRESULT Detach() override;

  // ---- IObjectRefCollection ----
  HRESULT Remove(DWORD nIndex) override;
  HRESULT Clear() override;

  // ---- IRouteTransducer ----
  HRESULT SetTransducer(OBJID channelPoint, const ROUTE_TRANSDUCER_tag* pData) override;
  HRESULT GetTransducer(OBJID channelPoint, ROUTE_TRANSDUCER_tag* pData) override;
  // ---- IRouteRotate ----
  HRESULT SetRotatePoint(OBJID routePoint, OBJID rotatePoint) override;
  HRESULT GetRotatePoint(OBJID routePoint, OBJID* pRotate) override;
  // ---- IRouteSynchroPoints ----
  HRESULT SetCustomRotationRreq(LONG nValue) override;
  HRESULT GetCustomRotationRreq(LONG* pValue) override;
  HRESULT SetCustomRegimeParams(LONG nValue) override;
  HRESULT GetCustomRegimeParams(LONG* pValue) override;
  HRESULT AddSynchroPoint(OBJID routePoint, OBJID synchroPoint) override;
  HRESULT GetSynchroPoint(OBJID routePoint, OBJID* pSynchro) override;

 protected:
  ~TRouteNodeRefCollection() override = default;

  HRESULT WriteExtraData(IStorage* pStorage, IStream* pStream) override;
  HRESULT ReadExtraData(IStorage* pStorage, IStream* pStream) override;
  HRESULT WriteExtraText(ITextEncoder* pEncoder) override;
  HRESULT ReadExtraText(ITextDecoder* pDecoder) override;
  bool AddItem(TObjectRef* pRef) override;

 private:
  // Under the collection lock. -1 when none.
  int FindRoutePoint(const GUID& guid) const;
  RouteChannel* FindChannel(const GUID& guid);
  // The route point made for the object, or null when the object cannot be one (see AddItem).
  std::unique_ptr<TRoutePoint> MakeRoutePoint(const OBJID& given, OBJID* pCurrent);
  // The current identity of a GUID through the container's identity service.
  bool CurrentObjid(const GUID& guid, OBJID* pOut);
  std::u16string ExStreamName() const;

  std::vector<std::unique_ptr<TRoutePoint>> m_points;  // index-parallel to the references
  std::vector<SynchroPointInfo> m_pairs;
  DWORD m_customRotationRreq = 0;
  DWORD m_customRegimeParams = 0;
  qx::ComPtr<IObjectIdFeatures> m_ids;
  // Counted among this library's live objects while the collection lives (its base counts in
  // the container library), so the library is not unloaded under it.
  TUnknown m_liveToken{nullptr};
};

}  // namespace qxcontsup
