// The templates of the upper levels of the plant tree: plant, segment and station. They add no
// fields after the common ones.
#include <cstddef>

#include "templates/creators.h"
#include "templates/templatebase.h"

namespace qxdatcls {
namespace {

// Each record is the first part of its template's stream, copied byte for byte, so its size
// decides where Changed and the strings begin: at byte 12 Changed, at byte 16 the name for a
// plant.
static_assert(sizeof(PLANTREC_tag) == 12 && offsetof(PLANTREC_tag, state_id) == 8);
// plant_id ends at byte 8 and state_id fills bytes 20 to 23, so the fields between them must add
// up to 12 bytes.
static_assert(sizeof(SEGMENTREC_tag) == 24 && offsetof(SEGMENTREC_tag, plant_id) == 4 &&
              offsetof(SEGMENTREC_tag, state_id) == 20);
static_assert(sizeof(STATIONREC_tag) == 4);

// No extras type is named, so the base falls back to NoExtras and the stream ends after TextCode.
class TPlantTemplate final
    : public TTemplateT<TPlantTemplate, IPlantTemplate, PLANTREC_tag, &CLSID_PlantTemplate, &PLANTREC_tag::plant_id,
                        nullptr> {
 public:
  using TTemplateT::TTemplateT;
};

// The only one of the three with a parent: SetParentId writes plant_id and raises the parent bit.
class TSegmentTemplate final
    : public TTemplateT<TSegmentTemplate, ISegmentTemplate, SEGMENTREC_tag, &CLSID_SegmentTemplate,
                        &SEGMENTREC_tag::segment_id, &SEGMENTREC_tag::plant_id> {
 public:
  using TTemplateT::TTemplateT;
};

// The station's number serves as its identifier, so SetId changes the number itself. It is also
// the whole 4-byte record.
class TStationTemplate final
    : public TTemplateT<TStationTemplate, IStationTemplate, STATIONREC_tag, &CLSID_StationTemplate,
                        &STATIONREC_tag::number, nullptr> {
 public:
  using TTemplateT::TTemplateT;
};

}  // namespace

HRESULT CreatePlantTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TPlantTemplate>(pUnkOuter, ppObj);
}
HRESULT CreateSegmentTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TSegmentTemplate>(pUnkOuter, ppObj);
}
HRESULT CreateStationTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TStationTemplate>(pUnkOuter, ppObj);
}

}  // namespace qxdatcls
