// Route points in the route editor's grid: reading a grid point's key and writing its rotation
// source and transducers into the route.
#include "routetrs.h"

#include <cstring>

#include "qx/oleauto.h"
#include "qxcont/runobj.h"
#include "trsmodels.h"

namespace pageviewers {

// The length of the stored data alone decides how it is read. The key is reset first and its
// length filled in last, so a nonzero length means that all the other fields are valid.
HRESULT ReadRoutePointKey(IPoint* point, RoutePointKey* key) {
  *key = RoutePointKey{};
  if (!point) return S_FALSE;
  // The buffer holds the longest key, three identities of 20 bytes each. The length goes in as the
  // capacity and comes back as the size of the data.
  BYTE buffer[3 * sizeof(OBJID)] = {};
  ULONG length = sizeof(buffer);
  const HRESULT hr = point->GetUserData(buffer, &length);
  if (FAILED(hr)) return hr;
  if (hr != S_OK || length == 0) return S_FALSE;
  OBJID ids[3];
  switch (length) {
    case sizeof(OBJID):
      std::memcpy(ids, buffer, sizeof(OBJID));
      key->channels = 1;
      key->row = key->channel[0] = ids[0];
      break;
    case 2 * sizeof(OBJID):
      std::memcpy(ids, buffer, 2 * sizeof(OBJID));
      key->channels = 2;
      // A pair has no identity of its own, so the first channel's also stands for the row.
      key->row = key->channel[0] = ids[0];
      key->channel[1] = ids[1];
      break;
    case 3 * sizeof(OBJID):
      std::memcpy(ids, buffer, 3 * sizeof(OBJID));
      key->channels = 2;
      // The row's own identity is stored last, after both channels. Taking ids[0] here, as the
      // shorter keys do, would address the first channel instead of the point.
      key->row = ids[2];
      key->channel[0] = ids[0];
      key->channel[1] = ids[1];
      break;
    default:
      return S_FALSE;
  }
  key->length = length;
  return S_OK;
}

void BuildRouteTransducerRecord(const OBJID& model, float sensitivity, float displacement, const char16_t* serial,
                                size_t serialChars, ROUTE_TRANSDUCER_tag* record) {
  static_assert(sizeof(ROUTE_TRANSDUCER_tag) == qx::route::kTransducerSize);
  BYTE* bytes = reinterpret_cast<BYTE*>(record);
  // Clearing the whole record first gives the unused fields, the tail and the serial number's
  // terminator their zeros.
  std::memset(bytes, 0, qx::route::kTransducerSize);
  std::memcpy(bytes, &model, sizeof(OBJID));
  if (model == INVALID_OBJID) return;
  std::memcpy(bytes + 20, &sensitivity, 4);
  std::memcpy(bytes + 24, &displacement, 4);
  // The serial number runs from byte 28 to the record's end, terminator included.
  const size_t chars = serial ? std::min(serialChars, kRouteSerialMaxChars) : 0;
  // The longest serial number takes 1151 * 2 = 2302 bytes and ends at byte 2330, which leaves the
  // last two of the 2332 bytes as its terminator.
  if (chars) std::memcpy(bytes + 28, serial, chars * sizeof(char16_t));
}

SaveToRouteTransducer::SaveToRouteTransducer(IRouteTransducer* transducers, IRouteRotate* rotate,
                                             const TPointTrsModelList* models, IUnknown* container)
    : m_transducers(transducers), m_rotate(rotate), m_models(models), m_container(container) {}

// Writes the rotation source first and the channels after it. A failure in the rotation part
// returns before any transducer is written, while a failed channel write does not stop the next
// channel.
HRESULT SaveToRouteTransducer::operator()(IPoint* point, ULONG* written) {
  if (!m_container || !point || !m_transducers) return S_FALSE;
  RoutePointKey key;
  // A key that could not be read is answered like a point without one: S_FALSE, with nothing
  // written.
  if (ReadRoutePointKey(point, &key) != S_OK) return S_FALSE;
  ULONG rotation = 0;
  HRESULT hr = point->get_Rotation(&rotation);
  if (FAILED(hr)) return hr;
  // 0xFFFFFFFF skips the rotation part altogether, 0 stores INVALID_OBJID as the source, and any
  // other value is looked up as a tag.
  if (rotation != 0xFFFFFFFFu && m_rotate) {
    qx::ComPtr<IObjectTag> tags;
    hr = m_container->QueryInterface(IID_IObjectTag, tags.put_void());
    if (FAILED(hr)) return hr;
    OBJID source = INVALID_OBJID;
    // A tag that is not found (or cannot be looked up) leaves the stored source alone.
    const bool found = rotation == 0 || (tags && tags->FindByTag(rotation, &source) == S_OK);
    if (found) {
      hr = m_rotate->SetRotatePoint(key.row, rotation == 0 ? INVALID_OBJID : source);
      if (hr != S_OK) return hr;
    }
  }
  HRESULT firstFailure = S_OK;
  for (ULONG c = 0; c < key.channels; ++c) {
    qx::ComPtr<ITransducer> transducer;
    // A channel without a transducer ends the loop. Records already written stay, and a failure
    // noted earlier is still returned.
    if (FAILED(point->Transducer(c, transducer.put())) || !transducer) break;
    ULONG modelId = 0xFFFFFFFFu;
    if (FAILED(transducer->get_ModelID(&modelId))) modelId = 0xFFFFFFFFu;
    OBJID model = INVALID_OBJID;
    if (modelId != 0xFFFFFFFFu && m_models) {
      // A model the list lacks is written as no model (never as another model of the list).
      const tagPointTrsModel* found = m_models->FindByIdOrFirst(static_cast<LONG>(modelId));
      if (found && found->nModelId == static_cast<LONG>(modelId)) model = found->objid;
    }
    float sensitivity = 0;
    float displacement = 0;
    qx::Bstr serial;
    if (model != INVALID_OBJID) {
      transducer->get_SensitivityVal(&sensitivity);
      transducer->get_DisplacementVal(&displacement);
      transducer->get_SerialNumber(serial.put());
    }
    ROUTE_TRANSDUCER_tag record;
    const std::u16string_view text = serial.view();
    BuildRouteTransducerRecord(model, sensitivity, displacement, text.data(), text.size(), &record);
    const HRESULT written1 = m_transducers->SetTransducer(key.channel[c], &record);
    if (FAILED(written1) && SUCCEEDED(firstFailure)) firstFailure = written1;
    // Counts attempts, failed ones included. The counter is not reset here, so the caller must
    // initialise it and can sum over several points.
    if (written) ++*written;
  }
  return firstFailure;
}

}  // namespace pageviewers
