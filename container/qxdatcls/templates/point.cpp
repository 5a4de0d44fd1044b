// The point setting and point link templates. Neither has a parent identifier; the point link
// carries the transducer's serial number after the common strings.
#include <cstddef>

#include "qxdatcls/templates_point.h"
#include "templates/creators_point.h"
#include "templates/templatebase.h"
#include "templates/textextra.h"

namespace qxdatcls {
namespace {

// The base copies the record to the stream without converting it, so these offsets fix the stored
// format. Five 4-byte fields give the 20 bytes.
static_assert(sizeof(POINTREC_tag) == 20 && offsetof(POINTREC_tag, direction_type_id) == 4 &&
              offsetof(POINTREC_tag, point_group_index) == 8 && offsetof(POINTREC_tag, transducer_model_id) == 12 &&
              offsetof(POINTREC_tag, is_change) == 16);
// Eleven 4-byte fields make 44 bytes, the last one, state_id, at 40. A new field in the middle
// would move all later ones and make existing streams unreadable as this record.
static_assert(sizeof(PTLINKREC_tag) == 44 && offsetof(PTLINKREC_tag, machine_id) == 4 &&
              offsetof(PTLINKREC_tag, model_id) == 8 && offsetof(PTLINKREC_tag, sub_model_id) == 12 &&
              offsetof(PTLINKREC_tag, point_setting_id) == 16 && offsetof(PTLINKREC_tag, point_number) == 20 &&
              offsetof(PTLINKREC_tag, transducer_model_id) == 24 && offsetof(PTLINKREC_tag, transducer_sence) == 28 &&
              offsetof(PTLINKREC_tag, transducer_offset) == 32 && offsetof(PTLINKREC_tag, state_group_id) == 36 &&
              offsetof(PTLINKREC_tag, state_id) == 40);
static_assert(sizeof(float) == 4, "the measures are stored as IEEE single precision");

// With no parent member, GetParentId answers -1 and SetParentId changes nothing and answers
// E_NOTIMPL.
class TPointTemplate final
    : public TTemplateT<TPointTemplate, IPointTemplate, POINTREC_tag, &CLSID_PointTemplate,
                        &POINTREC_tag::point_setting_id, nullptr> {
 public:
  using TTemplateT::TTemplateT;
};

// The machine, model, sub-model and point setting identifiers are all plain record fields; none of
// them answers as the parent. Changes made to them through GetPtr leave Changed as it was.
class TPtLinkTemplate final
    : public TTemplateT<TPtLinkTemplate, IPtLinkTemplate, PTLINKREC_tag, &CLSID_PtLinkTemplate,
                        &PTLINKREC_tag::point_id, nullptr,
                        OneTextExtra<&IPtLinkTemplate::GetTransducerSerialNumber>> {
 public:
  using TTemplateT::TTemplateT;

  // Points into the template's own string, so it must be copied before the text is set again or
  // the template is released.
  LPCWSTR GetTransducerSerialNumber() override { return m_extras.text.c_str(); }
  // Null clears the text. When memory runs out, the error is returned and the bit stays unset.
  HRESULT SetTransducerSerialNumber(LPCWSTR text) override {
    return setText(text, &m_extras.text, CH_PTLINK_transducer_serial_number);
  }
};

}  // namespace

HRESULT CreatePointTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TPointTemplate>(pUnkOuter, ppObj);
}
HRESULT CreatePtLinkTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TPtLinkTemplate>(pUnkOuter, ppObj);
}

}  // namespace qxdatcls
