// The transducer model and transducer templates. The model adds its manufacturer after the common
// strings; the transducer's parent is its model.
#include <cstddef>

#include "qxdatcls/templates_transducer.h"
#include "templates/creators_transducer.h"
#include "templates/templatebase.h"

namespace qxdatcls {
namespace {

// The asserts pin the layout: four fields of 4 bytes at 0, 4, 8 and 12 fill all 16 bytes, so there
// is no padding, and moving or widening a field stops the build.
static_assert(sizeof(TRANSDUCERMODELREC_tag) == 16);
static_assert(offsetof(TRANSDUCERMODELREC_tag, transducer_model_id) == 0);
static_assert(offsetof(TRANSDUCERMODELREC_tag, transducer_type_id) == 4);
static_assert(offsetof(TRANSDUCERMODELREC_tag, unit_type_id) == 8);
static_assert(offsetof(TRANSDUCERMODELREC_tag, sence_unit_type_id) == 12);

static_assert(sizeof(TRANSDUCERREC_tag) == 16);
static_assert(offsetof(TRANSDUCERREC_tag, transducer_id) == 0);
static_assert(offsetof(TRANSDUCERREC_tag, transducer_model_id) == 4);
static_assert(offsetof(TRANSDUCERREC_tag, sence) == 8);
static_assert(offsetof(TRANSDUCERREC_tag, offset) == 12);
static_assert(sizeof(FLOAT) == 4);

// The manufacturer text, written after TextCode.
struct ManufacturerExtras {
  std::u16string manufacturer;

  // Has to count exactly the bytes write puts out, since the tests compare the announced stream
  // size with the bytes written.
  uint64_t size() const { return wstringSize(manufacturer); }
  HRESULT write(IStream* stm) const { return writeWString(stm, manufacturer); }
  HRESULT read(IStream* stm) { return readWString(stm, &manufacturer); }
  HRESULT assignFrom(ITransducerModelTemplate* src) {
    LPCWSTR text = src->GetManufacturer();
    // A null text from the source becomes an empty one, because assigning a null pointer to a
    // string is undefined.
    manufacturer.assign(text ? text : u"");
    return S_OK;
  }
};

// The nullptr stands where TTransducerTemplate passes transducer_model_id: a model names no parent
// field.
class TTransducerModelTemplate final
    : public TTemplateT<TTransducerModelTemplate, ITransducerModelTemplate, TRANSDUCERMODELREC_tag,
                        &CLSID_TransducerModelTemplate, &TRANSDUCERMODELREC_tag::transducer_model_id, nullptr,
                        ManufacturerExtras> {
 public:
  using TTemplateT::TTemplateT;

  // Points into the object's own string: never null, but valid only until the text next changes or
  // the object goes.
  LPCWSTR GetManufacturer() override { return m_extras.manufacturer.c_str(); }
  HRESULT SetManufacturer(LPCWSTR text) override {
    // Goes through setText with the field's bit, so the change is marked as well as stored.
    return setText(text, &m_extras.manufacturer, CH_TRANSDUCER_MODEL_model_manufacturer);
  }
};

class TTransducerTemplate final
    : public TTemplateT<TTransducerTemplate, ITransducerTemplate, TRANSDUCERREC_tag, &CLSID_TransducerTemplate,
                        &TRANSDUCERREC_tag::transducer_id, &TRANSDUCERREC_tag::transducer_model_id> {
 public:
  using TTemplateT::TTemplateT;
};

}  // namespace

// The class is local to this source file, so other files get one only through this function.
HRESULT CreateTransducerModelTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TTransducerModelTemplate>(pUnkOuter, ppObj);
}
HRESULT CreateTransducerTemplate(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TTransducerTemplate>(pUnkOuter, ppObj);
}

}  // namespace qxdatcls
