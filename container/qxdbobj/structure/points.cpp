// Model variables, point settings, points and transducers.
#include <cstddef>

#include "classes.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_transducer.h"
#include "structobject.h"

namespace qxdbobj {
namespace {

// These aliases carry a prefix, unlike the single letters in plant.cpp, but stand for the same
// enum values and fill the same row positions.
constexpr ColKind PL_L = ColKind::Long;
constexpr ColKind PL_F = ColKind::Float;
constexpr ColKind PL_T = ColKind::Text;
constexpr NullRule PL_NN = NullRule::Never;
// Meant for the Long ids and numbers: point_number -1 is written as NULL, point_number 0 as 0.
constexpr NullRule PL_NEG = NullRule::IfNegative;
// Sensitivities and offsets: -1.0 means "not given"; any other value, negative offsets
// included, is a value.
constexpr NullRule PL_M1 = NullRule::IfMinusOne;
constexpr ReadMode PL_NR = ReadMode::NotRead;
constexpr ReadMode PL_PLAIN = ReadMode::Plain;
// For a NULL column this stores -1 in a Long field and -1.0 in a Float field, the values that
// PL_NEG and PL_M1 turn back into NULL on the next save.
constexpr ReadMode PL_HV = ReadMode::HasValue;
constexpr ReadMode PL_TX = ReadMode::Text;
// Texts share these high bits across the tables of this file, while low bits are local: 0x2 is
// model_id in kPointCols but sence in kTransducerCols.
constexpr ULONG kPtName = 0x4000000, kPtComment = 0x8000000, kPtCode = 0x10000000;

// The accessors belong to IPtLinkTemplate, so this entry fits only a table whose object attaches
// that interface, as kPointTable's does.
const TTemplateText kTransducerSerialText{
    [](IStructTemplate* t) { return static_cast<IPtLinkTemplate*>(t)->GetTransducerSerialNumber(); },
    [](IStructTemplate* t, LPCWSTR s) { return static_cast<IPtLinkTemplate*>(t)->SetTransducerSerialNumber(s); }};

// ---- tmodel_variables ----
const TDbColumn kModelVarCols[] = {
    {u"model_variable_id", u"model_variable_id", PL_L, offsetof(MODELVARIABLEREC_tag, model_variable_id), nullptr,
     PL_NN, PL_NN, 0, PL_NR},
    {u"model_id", u"model_id", PL_L, offsetof(MODELVARIABLEREC_tag, model_id), nullptr, PL_NN, PL_NN, 0x1, PL_PLAIN},
    {u"model_variable_name", u"model_variable_name", PL_T, 0, &kNameText, PL_NN, PL_NN, kPtName, PL_TX},
    {u"comment", u"comment", PL_T, 0, &kCommentText, PL_NN, PL_NN, kPtComment, PL_TX},
};
// Model id, name and comment; the key at index 0 is not read back.
const size_t kModelVarRead[] = {1, 2, 3};
// The final true switches to ":" markers, the only table in this file to do so. They appear
// throughout an update and in an insert after the key: VALUES (?model_variable_id, :model_id, and
// so on. Delete and select still use "?" for the key.
const TDbTable kModelVarTable{u"tmodel_variables", kModelVarCols, std::size(kModelVarCols), kModelVarRead,
                              std::size(kModelVarRead), true};

// ---- tpoint_settings ----
const TDbColumn kPointSettingCols[] = {
    {u"point_setting_id", u"point_setting_id", PL_L, offsetof(POINTREC_tag, point_setting_id), nullptr, PL_NN, PL_NN,
     0, PL_NR},
    {u"direction_type_id", u"direction_type_id", PL_L, offsetof(POINTREC_tag, direction_type_id), nullptr, PL_NN,
     PL_NN, 0x1, PL_PLAIN},
    {u"point_group_index", u"point_group_index", PL_L, offsetof(POINTREC_tag, point_group_index), nullptr, PL_NEG,
     PL_NEG, 0x2, PL_HV},
    {u"transducer_model_id", u"transducer_model_id", PL_L, offsetof(POINTREC_tag, transducer_model_id), nullptr,
     PL_NEG, PL_NEG, 0x4, PL_HV},
    {u"is_change", u"is_change", PL_L, offsetof(POINTREC_tag, is_change), nullptr, PL_NN, PL_NN, 0x8, PL_PLAIN},
    {u"point_setting_name", u"point_setting_name", PL_T, 0, &kNameText, PL_NN, PL_NN, kPtName, PL_TX},
    {u"point_code_suffix", u"point_code_suffix", PL_T, 0, &kCodeText, PL_NN, PL_NN, kPtCode, PL_TX},
    {u"comment", u"comment", PL_T, 0, &kCommentText, PL_NN, PL_NN, kPtComment, PL_TX},
};
// Follows the column order, leaving out the key. The offsets of these columns refer to
// POINTREC_tag, the record behind IPointTemplate.
const size_t kPointSettingRead[] = {1, 2, 3, 4, 5, 6, 7};
const TDbTable kPointSettingTable{u"tpoint_settings", kPointSettingCols, std::size(kPointSettingCols),
                                  kPointSettingRead, std::size(kPointSettingRead), false};

// ---- tpoints ----
const TDbColumn kPointCols[] = {
    {u"point_id", u"point_id", PL_L, offsetof(PTLINKREC_tag, point_id), nullptr, PL_NN, PL_NN, 0, PL_NR},
    {u"model_id", u"model_id", PL_L, offsetof(PTLINKREC_tag, model_id), nullptr, PL_NEG, PL_NEG, 0x2, PL_HV},
    {u"point_setting_id", u"point_setting_id", PL_L, offsetof(PTLINKREC_tag, point_setting_id), nullptr, PL_NN, PL_NN,
     0x8, PL_PLAIN},
    {u"sub_model_id", u"sub_model_id", PL_L, offsetof(PTLINKREC_tag, sub_model_id), nullptr, PL_NEG, PL_NEG, 0x4,
     PL_HV},
    {u"machine_id", u"machine_id", PL_L, offsetof(PTLINKREC_tag, machine_id), nullptr, PL_NEG, PL_NEG, 0x1, PL_HV},
    {u"transducer_model_id", u"transducer_model_id", PL_L, offsetof(PTLINKREC_tag, transducer_model_id), nullptr,
     PL_NEG, PL_NEG, 0x20, PL_HV},
    {u"transducer_sence", u"transducer_sence", PL_F, offsetof(PTLINKREC_tag, transducer_sence), nullptr, PL_M1, PL_M1,
     0x100, PL_HV},
    {u"transducer_offset", u"transducer_offset", PL_F, offsetof(PTLINKREC_tag, transducer_offset), nullptr, PL_M1,
     PL_M1, 0x200, PL_HV},
    {u"transducer_serial_number", u"transducer_serial_number", PL_T, 0, &kTransducerSerialText, PL_NN, PL_NN, 0x400,
     PL_TX},
    {u"point_name", u"point_name", PL_T, 0, &kNameText, PL_NN, PL_NN, kPtName, PL_TX},
    {u"point_number", u"point_number", PL_L, offsetof(PTLINKREC_tag, point_number), nullptr, PL_NEG, PL_NEG, 0x10,
     PL_HV},
    {u"state_group_id", u"state_group_id", PL_L, offsetof(PTLINKREC_tag, state_group_id), nullptr, PL_NEG, PL_NEG,
     0x40, PL_HV},
    {u"state_id", u"state_id", PL_L, offsetof(PTLINKREC_tag, state_id), nullptr, PL_NEG, PL_NEG, 0x80, PL_HV},
    {u"comment", u"comment", PL_T, 0, &kCommentText, PL_NN, PL_NN, kPtComment, PL_TX},
};
// Covers each column but the key. Change bits in kPointCols do not follow the row order
// (machine_id has 0x1, model_id 0x2), so a new row needs a bit chosen by the template's mask and
// not by its position.
const size_t kPointRead[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const TDbTable kPointTable{u"tpoints", kPointCols, std::size(kPointCols), kPointRead, std::size(kPointRead), false};

// ---- ttransducers ("offset" is quoted: a reserved word of the server) ----
const TDbColumn kTransducerCols[] = {
    {u"transducer_id", u"transducer_id", PL_L, offsetof(TRANSDUCERREC_tag, transducer_id), nullptr, PL_NN, PL_NN, 0,
     PL_NR},
    {u"transducer_model_id", u"transducer_model_id", PL_L, offsetof(TRANSDUCERREC_tag, transducer_model_id), nullptr,
     PL_NN, PL_NN, 0x1, PL_PLAIN},
    {u"transducer_name", u"transducer_name", PL_T, 0, &kNameText, PL_NN, PL_NN, kPtName, PL_TX},
    {u"serial_number", u"serial_number", PL_T, 0, &kCodeText, PL_NN, PL_NN, kPtCode, PL_TX},
    {u"sence", u"sence", PL_F, offsetof(TRANSDUCERREC_tag, sence), nullptr, PL_M1, PL_M1, 0x2, PL_HV},
    {u"\"offset\"", u"offset", PL_F, offsetof(TRANSDUCERREC_tag, offset), nullptr, PL_M1, PL_M1, 0x4, PL_HV},
    {u"comment", u"comment", PL_T, 0, &kCommentText, PL_NN, PL_NN, kPtComment, PL_TX},
};
// Here the order differs from the rows: model id, sence, offset, then name, serial number and
// comment.
const size_t kTransducerRead[] = {1, 4, 5, 2, 3, 6};
// For the quoted column an update writes "offset"=?offset. Parameters and result columns are both
// looked up by the unquoted second name, so the quotes must stay out of it.
const TDbTable kTransducerTable{u"ttransducers", kTransducerCols, std::size(kTransducerCols), kTransducerRead,
                                std::size(kTransducerRead), false};

// Not final, because TDBPointSetting derives from it to add a step after the update.
template <class Tpl>
class TDBPointStruct : public TDBStructObject {
 public:
  // Tpl sets both the interface AttachTemplate asks for and the cast in Record(), so the two
  // cannot drift apart; the table still has to be matched by the caller.
  TDBPointStruct(IUnknown* outer, const TDbTable* table) : TDBStructObject(outer, qx::InterfaceId<Tpl>::value, table) {}

 protected:
  // The address comes straight from the template, so values read from the data set land in the
  // template's own record with no copy in between.
  void* Record() override { return static_cast<Tpl*>(Template())->GetPtr(); }
};

// After every update of a setting, the points of a model itself (on no sub-model and no machine)
// take the setting's name; points placed on sub-models and machines keep their own.
class TDBPointSetting final : public TDBPointStruct<IPointTemplate> {
 public:
  explicit TDBPointSetting(IUnknown* outer) : TDBPointStruct(outer, &kPointSettingTable) {}

 protected:
  // DoUpdate calls this once its own statement has run, and skips it when no column was flagged.
  // It does not look at which columns changed, so an update of the comment alone also rewrites the
  // names of those points.
  void AfterUpdate() override {
    auto ds = WriteQuery(
        u"UPDATE TPOINTS  SET POINT_NAME = :p1 WHERE POINT_SETTING_ID = :p2 AND SUB_MODEL_ID IS NULL AND "
        u"MACHINE_ID IS NULL");
    IPointTemplate* t = static_cast<IPointTemplate*>(Template());
    // Binds the name the template holds now, whether or not it was part of the update.
    ARV::ThrowComError(ds->SetParamAsString(u"p1", t->GetName(), FALSE), ds.get(), IID_IARVDataSet);
    // Same key that the update just used. With setting 7, a point with no sub-model and no machine
    // is renamed, while one whose MACHINE_ID is 3 is not matched.
    ARV::ThrowComError(ds->SetParamAsLong(u"p2", t->GetPtr()->point_setting_id, FALSE), ds.get(), IID_IARVDataSet);
    // A failure here throws out of DoUpdate although the setting's own row has already been
    // updated.
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
  }
};

// Same contract as createPlain in plant.cpp: E_POINTER without touching anything for a null obj,
// otherwise *obj is set, to null when memory runs out.
template <class Tpl, const TDbTable* Table>
HRESULT createPoint(IUnknown* outer, TUnknown** obj) {
  if (!obj) return E_POINTER;
  auto* p = new (std::nothrow) TDBPointStruct<Tpl>(outer, Table);
  *obj = p;
  return p ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// The tables sit in an unnamed namespace, so these references are how other source files reach
// them. They stay valid for the life of the program.
const TDbTable& ModelVariableTable() { return kModelVarTable; }
const TDbTable& PointSettingTable() { return kPointSettingTable; }
const TDbTable& PointTable() { return kPointTable; }
const TDbTable& TransducerTable() { return kTransducerTable; }

HRESULT CreateDBModelVars(IUnknown* o, TUnknown** p) {
  return createPoint<IModelVariableTemplate, &kModelVarTable>(o, p);
}
// The names are easy to mix up: a point uses IPtLinkTemplate and PTLINKREC_tag, while
// IPointTemplate and POINTREC_tag belong to the point setting.
HRESULT CreateDBPoint(IUnknown* o, TUnknown** p) { return createPoint<IPtLinkTemplate, &kPointTable>(o, p); }
// Needs the derived class for its AfterUpdate; an object from createPoint would leave the points'
// names unchanged.
HRESULT CreateDBPointSetting(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBPointSetting>(o, p); }
HRESULT CreateDBTransducer(IUnknown* o, TUnknown** p) {
  return createPoint<ITransducerTemplate, &kTransducerTable>(o, p);
}

}  // namespace qxdbobj
