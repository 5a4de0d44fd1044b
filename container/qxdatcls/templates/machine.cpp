// The machine and sub-machine templates: the common fields, a 20-byte record and the serial
// number after the common strings. The sub-machine's machine identifier is reached through the
// record only, not as its parent identifier.
#include <cstddef>

#include "qxdatcls/templates_machine.h"
#include "templates/creators_machine.h"
#include "templates/templatebase.h"
#include "templates/textextra.h"

namespace qxdatcls {
namespace {

// The base writes the record to the stream exactly as it lies in memory, so a moved, added or
// resized field would change the stored layout. Five 4-byte fields make the 20 bytes, with
// machine_id in bytes 0 to 3.
static_assert(sizeof(MACHINEREC_tag) == 20 && offsetof(MACHINEREC_tag, segment_id) == 4 &&
              offsetof(MACHINEREC_tag, model_id) == 8 && offsetof(MACHINEREC_tag, state_group_id) == 12 &&
              offsetof(MACHINEREC_tag, state_id) == 16);
static_assert(sizeof(SUBMACHINEREC_tag) == 20 && offsetof(SUBMACHINEREC_tag, machine_id) == 4 &&
              offsetof(SUBMACHINEREC_tag, sub_model_id) == 8 && offsetof(SUBMACHINEREC_tag, state_group_id) == 12 &&
              offsetof(SUBMACHINEREC_tag, state_id) == 16);

// GetId and SetId work on machine_id, GetParentId and SetParentId on segment_id; each setter also
// raises its bit in Changed.
class TMachineTemplate final
    : public TTemplateT<TMachineTemplate, IMachineTemplate, MACHINEREC_tag, &CLSID_MachineTemplate,
                        &MACHINEREC_tag::machine_id, &MACHINEREC_tag::segment_id,
                        OneTextExtra<&IMachineTemplate::GetSerialNumber>> {
 public:
  using TTemplateT::TTemplateT;

  // The pointer leads into the template's own string, so a caller must copy the text before the
  // next set, read, assign or release.
  LPCWSTR GetSerialNumber() override { return m_extras.text.c_str(); }
  // Null is stored as the empty text. The bit is raised only once the copy has succeeded, and also
  // when the new text equals the old one.
  HRESULT SetSerialNumber(LPCWSTR text) override { return setText(text, &m_extras.text, CH_MACHINE_serial_number); }
};

// With nullptr as parent member, GetParentId answers -1 and SetParentId answers E_NOTIMPL. Writing
// machine_id through GetPtr raises no bit, so the caller has to report that change with
// SetChanged.
class TSubMachineTemplate final
    : public TTemplateT<TSubMachineTemplate, ISubMachineTemplate, SUBMACHINEREC_tag, &CLSID_SubMachineTemplate,
                        &SUBMACHINEREC_tag::sub_machine_id, nullptr,
                        OneTextExtra<&ISubMachineTemplate::GetSerialNumber>> {
 public:
  using TTemplateT::TTemplateT;

  LPCWSTR GetSerialNumber() override { return m_extras.text.c_str(); }
  HRESULT SetSerialNumber(LPCWSTR text) override {
    return setText(text, &m_extras.text, CH_SUBMACHINE_serial_number);
  }
};

}  // namespace

HRESULT CreateMachineTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TMachineTemplate>(pUnkOuter, ppObj);
}
HRESULT CreateSubMachineTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TSubMachineTemplate>(pUnkOuter, ppObj);
}

}  // namespace qxdatcls
