// Routes of portable collectors: the route point collection that a route node aggregates (class
// CLSID_RouteNodeRefCollection, answering IObjectRefCollection, IObjectRefCollectionInit and the
// three interfaces below) and its records. Method order is the vtable order.
//
// Route points are addressed by the OBJID of the route point (a point or a multi-channel point),
// transducers by the OBJID of the channel's point; every look-up compares the GUID part only.
#pragma once

#include "qx/unknown.h"
#include "qxcont/records.h"

// The transducer placed on one channel of a route point. In memory only: the stored form (2332
// bytes, little-endian) is written and read field by field.
struct ROUTE_TRANSDUCER_tag {
  OBJID transducer;              // INVALID_OBJID when none
  float transducer_sense;        // sensitivity
  float transducer_offset;
  WCHAR transducer_ser_num[128];  // zero-terminated
  WCHAR transducer_comment[1024];  // zero-terminated
};

namespace qx::route {
// Sizes of the stored records: a transducer, a channel (point OBJID + transducer) and a route
// point (route point OBJID, rotation point OBJID, channel count, two channels).
inline constexpr size_t kTransducerSize = 2332;
inline constexpr size_t kChannelSize = 2352;
inline constexpr size_t kRoutePointSize = 4748;
inline constexpr size_t kSerialChars = 128;
inline constexpr size_t kCommentChars = 1024;
}  // namespace qx::route

struct IRouteTransducer : IUnknown {
  // Copies the record into the channel whose point has that GUID and saves; E_INVALIDARG when
  // no channel of the route has it.
  STDMETHOD(SetTransducer)(QX_IN OBJID channelPoint, QX_IN const ROUTE_TRANSDUCER_tag* pData) PURE;  // method 1
  STDMETHOD(GetTransducer)(QX_IN OBJID channelPoint, QX_OUT ROUTE_TRANSDUCER_tag* pData) PURE;

 protected:
  ~IRouteTransducer() = default;
};
QX_DECLARE_IID(IRouteTransducer, 0x5EE28A4A, 0x6833, 0x4AB3, 0xAD, 0x8A, 0x9A, 0xA8, 0x24, 0x36, 0x09, 0x12);

struct IRouteRotate : IUnknown {
  // The rotation (speed) point measured with the route point; saved at once.
  STDMETHOD(SetRotatePoint)(QX_IN OBJID routePoint, QX_IN OBJID rotatePoint) PURE;  // method 1
  // *pRotate is INVALID_OBJID first, then the stored rotation point.
  STDMETHOD(GetRotatePoint)(QX_IN OBJID routePoint, QX_OUT OBJID* pRotate) PURE;

 protected:
  ~IRouteRotate() = default;
};
QX_DECLARE_IID(IRouteRotate, 0x1814DF57, 0x37A1, 0x4526, 0x9F, 0xD6, 0x41, 0x82, 0xEF, 0xF7, 0xCD, 0xFD);

struct IRouteSynchroPoints : IUnknown {
  // The two route-wide flag words: stored, saved and returned only.
  STDMETHOD(SetCustomRotationRreq)(QX_IN LONG nValue) PURE;  // method 1
  STDMETHOD(GetCustomRotationRreq)(QX_OUT LONG* pValue) PURE;
  STDMETHOD(SetCustomRegimeParams)(QX_IN LONG nValue) PURE;
  STDMETHOD(GetCustomRegimeParams)(QX_OUT LONG* pValue) PURE;
  // Pairs a one-channel route point with the one-channel route point measured synchronously with
  // it; E_INVALIDARG when either is not a one-channel route point or the first is paired already.
  STDMETHOD(AddSynchroPoint)(QX_IN OBJID routePoint, QX_IN OBJID synchroPoint) PURE;  // method 5
  STDMETHOD(GetSynchroPoint)(QX_IN OBJID routePoint, QX_OUT OBJID* pSynchro) PURE;

 protected:
  ~IRouteSynchroPoints() = default;
};
QX_DECLARE_IID(IRouteSynchroPoints, 0x6F6ADF82, 0xA66B, 0x4647, 0x87, 0x58, 0x12, 0xAF, 0x97, 0x7E, 0x6A, 0xED);
