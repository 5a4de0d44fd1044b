// Route points in the route editor's grid: the key a grid point carries (the container identities
// it stands for) and the write of a grid point's rotation source and transducers into its route.
#pragma once

#include "RigEditor/rigeditor.h"
#include "qx/comptr.h"
#include "qxcont/objcont.h"
#include "qxcontsup/route.h"

namespace pageviewers {

class TPointTrsModelList;

// A grid point's key: 20 bytes a single-channel point, 40 a synchronous pair, 60 a two-channel
// point (channel 1, channel 2, the point itself).
struct RoutePointKey {
  ULONG length = 0;   // 0: no key, or one of another length (not a route point)
  ULONG channels = 0;
  OBJID row = INVALID_OBJID;          // the identity of the row as a whole
  OBJID channel[2] = {INVALID_OBJID, INVALID_OBJID};
};

// Reads the key with a 60-byte buffer. S_OK with a route point's key; S_FALSE without a key,
// an empty one or one of another length (length 0 then); a failed read's result.
HRESULT ReadRoutePointKey(IPoint* point, RoutePointKey* key);

// The serial number fits the record with its terminator: at most 1151 characters.
inline constexpr size_t kRouteSerialMaxChars = 1151;

// The record of one channel's transducer (2332 bytes): the model's object at 0 (INVALID_OBJID
// for none), sensitivity at 20, displacement at 24, the UTF-16 serial number at 28 with its
// terminator. Without a valid model the three fields stay zero.
void BuildRouteTransducerRecord(const OBJID& model, float sensitivity, float displacement,
                                const char16_t* serial, size_t serialChars, ROUTE_TRANSDUCER_tag* record);

// Writes a grid point's rotation source and transducers into the route. It holds a reference on
// the route's interfaces and the container (asked for IObjectTag); the model list is the page's.
class SaveToRouteTransducer {
 public:
  SaveToRouteTransducer(IRouteTransducer* transducers, IRouteRotate* rotate, const TPointTrsModelList* models,
                        IUnknown* container);
  // S_OK when written; S_FALSE for a missing interface or point, or a grid point that is not a
  // route point; the failing call's result otherwise (a failed channel write is answered after the
  // other channels were tried). `written` counts the channel writes.
  HRESULT operator()(IPoint* point, ULONG* written);

 private:
  qx::ComPtr<IRouteTransducer> m_transducers;
  qx::ComPtr<IRouteRotate> m_rotate;
  const TPointTrsModelList* m_models;
  qx::ComPtr<IUnknown> m_container;
};

}  // namespace pageviewers
