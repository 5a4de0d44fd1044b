// Plants, segments, machines, sub-machines, models and sub-models.
#include <cstddef>

#include "classes.h"
#include "qx/com.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "structobject.h"

namespace qxdbobj {
namespace {

// A row in the tables below lists column, parameter, kind, record offset, text accessors, insert
// rule, update rule, change bit and read mode. The code in structobject.cpp reaches columns by
// index, so moving a row also means renumbering that table's read list.
constexpr ColKind L = ColKind::Long;
constexpr ColKind T = ColKind::Text;
// Binds the field as it is, so a negative id is written as a negative number and not as NULL.
constexpr NullRule NN = NullRule::Never;
// Long fields below zero are bound as NULL: -1 and -7 both become NULL, while 0 is written as 0.
constexpr NullRule NEG = NullRule::IfNegative;
constexpr ReadMode NR = ReadMode::NotRead;
constexpr ReadMode PL = ReadMode::Plain;
// Asks the data set first whether the column has a value and stores -1 when it has none. Under NEG
// that -1 is written back as NULL, so an empty id survives a load and a later save.
constexpr ReadMode HV = ReadMode::HasValue;
constexpr ReadMode TX = ReadMode::Text;
// Change bits for name, comment and code, the same in each table of this file that has such a
// column. Low bits are given out per table: 0x1 is state_group_id for plants but parent_segment_id
// for segments. They are tested against the template's GetChanged(), so both sides have to agree.
constexpr ULONG kName = 0x4000000, kComment = 0x8000000, kCode = 0x10000000;

// A variable template, because the serial number accessors are called on the concrete interface
// and not on IStructTemplate. The static_cast is not checked at run time, so Tpl must be the
// interface that the object using the table asks for in AttachTemplate.
template <class Tpl>
const TTemplateText kSerialText{
    [](IStructTemplate* t) { return static_cast<Tpl*>(t)->GetSerialNumber(); },
    [](IStructTemplate* t, LPCWSTR s) { return static_cast<Tpl*>(t)->SetSerialNumber(s); }};
// No template parameter is needed here, as kModelTable is the one table in this file that uses it.
const TTemplateText kManufacturerText{
    [](IStructTemplate* t) { return static_cast<IModelTemplate*>(t)->GetManufacturer(); },
    [](IStructTemplate* t, LPCWSTR s) { return static_cast<IModelTemplate*>(t)->SetManufacturer(s); }};

// ---- tplants: state ids are inserted as they are and updated as NULL when negative ----
const TDbColumn kPlantCols[] = {
    {u"plant_id", u"plant_id", L, offsetof(PLANTREC_tag, plant_id), nullptr, NN, NN, 0, NR},
    {u"plant_name", u"plant_name", T, 0, &kNameText, NN, NN, kName, TX},
    {u"plant_code", u"plant_code", T, 0, &kCodeText, NN, NN, kCode, TX},
    {u"state_group_id", u"state_group_id", L, offsetof(PLANTREC_tag, state_group_id), nullptr, NN, NEG, 0x1, HV},
    {u"state_id", u"state_id", L, offsetof(PLANTREC_tag, state_id), nullptr, NN, NEG, 0x2, HV},
    {u"comment", u"comment", T, 0, &kCommentText, NN, NN, kComment, TX},
};
// Indexes into kPlantCols in loading order: name, code, comment, then the two state ids. Index 0,
// the key, is left out, so a load keeps the plant_id it searched with.
const size_t kPlantRead[] = {1, 2, 5, 3, 4};
// The final false selects "?" markers. A change of the name alone gives UPDATE tplants SET
// plant_name=?plant_name WHERE plant_id=?plant_id.
const TDbTable kPlantTable{u"tplants", kPlantCols, std::size(kPlantCols), kPlantRead, std::size(kPlantRead), false};

// ---- tsegments: state ids are inserted as NULL when negative and updated as they are ----
const TDbColumn kSegmentCols[] = {
    {u"segment_id", u"segment_id", L, offsetof(SEGMENTREC_tag, segment_id), nullptr, NN, NN, 0, NR},
    {u"plant_id", u"plant_id", L, offsetof(SEGMENTREC_tag, plant_id), nullptr, NEG, NEG, 0x2000000, HV},
    {u"parent_segment_id", u"parent_segment_id", L, offsetof(SEGMENTREC_tag, parent_segment_id), nullptr, NEG, NEG,
     0x1, HV},
    {u"segment_type_id", u"segment_type_id", L, offsetof(SEGMENTREC_tag, segment_type_id), nullptr, NN, NN, 0x2, PL},
    {u"segment_name", u"segment_name", T, 0, &kNameText, NN, NN, kName, TX},
    {u"segment_code", u"segment_code", T, 0, &kCodeText, NN, NN, kCode, TX},
    {u"state_group_id", u"state_group_id", L, offsetof(SEGMENTREC_tag, state_group_id), nullptr, NEG, NN, 0x4, HV},
    {u"state_id", u"state_id", L, offsetof(SEGMENTREC_tag, state_id), nullptr, NEG, NN, 0x8, HV},
    {u"comment", u"comment", T, 0, &kCommentText, NN, NN, kComment, TX},
};
// A column added to kSegmentCols without its index here would be written but not loaded.
const size_t kSegmentRead[] = {1, 2, 6, 7, 3, 4, 8, 5};
const TDbTable kSegmentTable{u"tsegments", kSegmentCols, std::size(kSegmentCols), kSegmentRead,
                             std::size(kSegmentRead), false};

// ---- tmachines ----
const TDbColumn kMachineCols[] = {
    {u"machine_id", u"machine_id", L, offsetof(MACHINEREC_tag, machine_id), nullptr, NN, NN, 0, NR},
    {u"segment_id", u"segment_id", L, offsetof(MACHINEREC_tag, segment_id), nullptr, NEG, NEG, 0x2000000, PL},
    {u"model_id", u"model_id", L, offsetof(MACHINEREC_tag, model_id), nullptr, NEG, NEG, 0x1, HV},
    {u"serial_number", u"serial_number", T, 0, &kSerialText<IMachineTemplate>, NN, NN, 0x2, TX},
    {u"machine_name", u"machine_name", T, 0, &kNameText, NN, NN, kName, TX},
    {u"machine_code", u"machine_code", T, 0, &kCodeText, NN, NN, kCode, TX},
    {u"state_group_id", u"state_group_id", L, offsetof(MACHINEREC_tag, state_group_id), nullptr, NEG, NEG, 0x4, HV},
    {u"state_id", u"state_id", L, offsetof(MACHINEREC_tag, state_id), nullptr, NEG, NEG, 0x8, HV},
    {u"comment", u"comment", T, 0, &kCommentText, NN, NN, kComment, TX},
};
// Loads the link and state ids before the texts. If a setter fails halfway, the fields already
// copied stay in the template.
const size_t kMachineRead[] = {1, 2, 6, 7, 3, 4, 5, 8};
const TDbTable kMachineTable{u"tmachines", kMachineCols, std::size(kMachineCols), kMachineRead,
                             std::size(kMachineRead), false};

// ---- tsub_machines ----
const TDbColumn kSubMachineCols[] = {
    {u"sub_machine_id", u"sub_machine_id", L, offsetof(SUBMACHINEREC_tag, sub_machine_id), nullptr, NN, NN, 0, NR},
    {u"machine_id", u"machine_id", L, offsetof(SUBMACHINEREC_tag, machine_id), nullptr, NEG, NEG, 0x1, PL},
    {u"sub_model_id", u"sub_model_id", L, offsetof(SUBMACHINEREC_tag, sub_model_id), nullptr, NEG, NEG, 0x2, HV},
    {u"sub_machine_name", u"sub_machine_name", T, 0, &kNameText, NN, NN, kName, TX},
    {u"sub_machine_code", u"sub_machine_code", T, 0, &kCodeText, NN, NN, kCode, TX},
    {u"serial_number", u"serial_number", T, 0, &kSerialText<ISubMachineTemplate>, NN, NN, 0x4, TX},
    {u"state_group_id", u"state_group_id", L, offsetof(SUBMACHINEREC_tag, state_group_id), nullptr, NEG, NEG, 0x8,
     HV},
    {u"state_id", u"state_id", L, offsetof(SUBMACHINEREC_tag, state_id), nullptr, NEG, NEG, 0x10, HV},
    {u"comment", u"comment", T, 0, &kCommentText, NN, NN, kComment, TX},
};
const size_t kSubMachineRead[] = {1, 2, 6, 7, 5, 8, 4, 3};
const TDbTable kSubMachineTable{u"tsub_machines", kSubMachineCols, std::size(kSubMachineCols), kSubMachineRead,
                                std::size(kSubMachineRead), false};

// ---- tmodels: the picture is bound and read with its type ----
const TDbColumn kModelCols[] = {
    {u"model_id", u"model_id", L, offsetof(MODELREC_tag, model_id), nullptr, NN, NN, 0, NR},
    {u"model_name", u"model_name", T, 0, &kNameText, NN, NN, kName, TX},
    {u"model_picture", u"model_picture", ColKind::Custom, 0, nullptr, NN, NN, 0x1, ReadMode::Custom},
    {u"picture_type", u"picture_type", ColKind::Custom, 0, nullptr, NN, NN, 0x2, NR},
    {u"manufacturer", u"manufacturer", T, 0, &kManufacturerText, NN, NN, 0x4, TX},
    {u"comment", u"comment", T, 0, &kCommentText, NN, NN, kComment, TX},
    {u"data_source", u"data_source", L, offsetof(MODELREC_tag, data_source), nullptr, NEG, NEG, 0x8, NR},
};
// Index 3, picture_type, is absent because ReadCustom fetches it along with the picture at index
// 2. Index 6, data_source, is written but not loaded, so a load leaves the record's value as it
// was.
const size_t kModelRead[] = {1, 4, 5, 2};
const TDbTable kModelTable{u"tmodels", kModelCols, std::size(kModelCols), kModelRead, std::size(kModelRead), false};

// ---- tsub_models ----
const TDbColumn kSubModelCols[] = {
    {u"sub_model_id", u"sub_model_id", L, offsetof(SUBMODELREC_tag, sub_model_id), nullptr, NN, NN, 0, NR},
    {u"parent_model_id", u"parent_model_id", L, offsetof(SUBMODELREC_tag, parent_model_id), nullptr, NEG, NEG,
     0x2000000, PL},
    {u"child_model_id", u"child_model_id", L, offsetof(SUBMODELREC_tag, child_model_id), nullptr, NEG, NEG, 0x1, PL},
    {u"sub_model_name", u"sub_model_name", T, 0, &kNameText, NN, NN, kName, TX},
    {u"comment", u"comment", T, 0, &kCommentText, NN, NN, kComment, TX},
};
const size_t kSubModelRead[] = {1, 2, 3, 4};
const TDbTable kSubModelTable{u"tsub_models", kSubModelCols, std::size(kSubModelCols), kSubModelRead,
                              std::size(kSubModelRead), false};

// Serves the tables whose columns all map to record fields or text accessors: the base class does
// the work and just needs the record's address. A table with a Custom column needs a class of its
// own, like TDBModel.
template <class Tpl>
class TDBPlainStruct final : public TDBStructObject {
 public:
  // Interface and table arrive separately, but they belong together: the table's offsets are right
  // only for the record that this Tpl's GetPtr() returns.
  TDBPlainStruct(IUnknown* outer, const TDbTable* table) : TDBStructObject(outer, qx::InterfaceId<Tpl>::value, table) {}

 protected:
  // Template() throws when nothing is attached, so the cast never sees a null pointer.
  void* Record() override { return static_cast<Tpl*>(Template())->GetPtr(); }
};

// Adds what plain rows cannot express: a binary picture and its type, reached through the
// template's own methods instead of through offsets into the record.
class TDBModel final : public TDBStructObject {
 public:
  explicit TDBModel(IUnknown* outer) : TDBStructObject(outer, IID_IModelTemplate, &kModelTable) {}

 protected:
  IModelTemplate* Model() { return static_cast<IModelTemplate*>(Template()); }
  void* Record() override { return Model()->GetPtr(); }

  // Bind returns straight after calling this, so errors have to be raised here. The parameter name
  // decides: picture_type is bound as text, and any other Custom column is taken to be the
  // picture.
  void BindCustom(IARVDataSet* ds, const TDbColumn& c) override {
    if (std::u16string_view(c.param) == u"picture_type") {
      ARV::ThrowComError(ds->SetParamAsString(c.param, Model()->GetPictureType(), FALSE), ds, IID_IARVDataSet);
      return;
    }
    // The template's copy of the picture, freed once bound (the data set keeps its own).
    BYTE_BUFFER_tag buf{0, nullptr};
    ARV::ThrowComError(Model()->GetPicture(&buf), Model(), IID_IModelTemplate);
    // The result is held back until the buffer is freed; throwing at this point would leak the
    // picture.
    HRESULT hr = ds->SetParamAsBinary(c.param, &buf, FALSE);
    if (buf.pData) CoTaskMemFree(buf.pData);
    ARV::ThrowComError(hr, ds, IID_IARVDataSet);
  }

  // Runs for the model_picture row and loads both columns, because SetPicture takes type and data
  // in one call.
  void ReadCustom(IARVDataSet* ds, const TDbColumn&) override {
    std::u16string type = ReadText(ds, u"picture_type");
    BYTE_BUFFER_tag buf{0, nullptr};
    HRESULT hr = ds->GetAsBinary(u"model_picture", &buf);
    // A buffer handed back along with a failure is released before the exception leaves.
    if (FAILED(hr)) {
      if (buf.pData) CoTaskMemFree(buf.pData);
      ARV::ThrowComError(hr, ds, IID_IARVDataSet);
    }
    if (hr != S_OK) buf = BYTE_BUFFER_tag{0, nullptr};  // NULL: no picture
    // Called with an empty buffer too, so that a NULL picture is also passed to the template. The
    // buffer is freed right after, whatever the result.
    hr = Model()->SetPicture(type.c_str(), &buf);
    if (buf.pData) CoTaskMemFree(buf.pData);
    ARV::ThrowComError(hr, Model(), IID_IModelTemplate);
  }
};

// Taking the table as a template argument ties it to its interface at compile time, at the
// factories below.
template <class Tpl, const TDbTable* Table>
HRESULT createPlain(IUnknown* outer, TUnknown** obj) {
  if (!obj) return E_POINTER;
  // The nothrow form turns a lack of memory into a null *obj and E_OUTOFMEMORY, so no exception
  // crosses the factory.
  auto* p = new (std::nothrow) TDBPlainStruct<Tpl>(outer, Table);
  *obj = p;
  return p ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

const TDbTable& PlantTable() { return kPlantTable; }
const TDbTable& SegmentTable() { return kSegmentTable; }
const TDbTable& MachineTable() { return kMachineTable; }
const TDbTable& ModelTable() { return kModelTable; }

HRESULT CreateDBPlant(IUnknown* o, TUnknown** p) { return createPlain<IPlantTemplate, &kPlantTable>(o, p); }
HRESULT CreateDBSegment(IUnknown* o, TUnknown** p) { return createPlain<ISegmentTemplate, &kSegmentTable>(o, p); }
HRESULT CreateDBMachine(IUnknown* o, TUnknown** p) { return createPlain<IMachineTemplate, &kMachineTable>(o, p); }
HRESULT CreateDBSubMachine(IUnknown* o, TUnknown** p) {
  return createPlain<ISubMachineTemplate, &kSubMachineTable>(o, p);
}
// TDBModel fixes its interface and table in its own constructor, which takes just the outer
// object, so createPlain does not fit it.
HRESULT CreateDBModel(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBModel>(o, p); }
HRESULT CreateDBSubModel(IUnknown* o, TUnknown** p) { return createPlain<ISubModelTemplate, &kSubModelTable>(o, p); }

}  // namespace qxdbobj
