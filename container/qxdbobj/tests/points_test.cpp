// Model variables, point settings, points and transducers on both backends.
#include <gtest/gtest.h>

#include "dbobj_testing.h"
#include "qx/com.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_transducer.h"
#include "structure/classes.h"

using arvtest::u8;
using dbobjtest::makeTemplate;

// Checks the statement texts of the point tables, then runs point settings, points, transducers
// and model variables through the database. Templates carry the values, struct objects write and
// load them, and raw rows or a second template confirm the result. The database tests centre on
// two rules: updating a point setting also renames certain points that use it, and for sensitivity
// and offset only -1 stands for "no value".
TEST(DbObjPointStatements, TextsOfThePointTables) {
  std::vector<const qxdbobj::TDbColumn*> bound;
  EXPECT_EQ(u8(qxdbobj::UpdateText(qxdbobj::PointTable(), 0x8000000, &bound)),
            "UPDATE tpoints SET comment=?comment WHERE point_id=?point_id");
  // Only the flagged comment is bound; the key in the WHERE clause is not counted.
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(u8(qxdbobj::InsertText(qxdbobj::PointTable())),
            "INSERT INTO tpoints(point_id,model_id,point_setting_id,sub_model_id,machine_id,transducer_model_id,"
            "transducer_sence,transducer_offset,transducer_serial_number,point_name,point_number,state_group_id,"
            "state_id,comment) VALUES (?point_id, ?model_id, ?point_setting_id, ?sub_model_id, ?machine_id, "
            "?transducer_model_id, ?transducer_sence, ?transducer_offset, ?transducer_serial_number, ?point_name, "
            "?point_number, ?state_group_id, ?state_id, ?comment)");
  // This table mixes marker styles: the first value uses ? and the rest use a colon, the update
  // uses colons throughout and the delete uses ? again. The texts are compared literally, so a
  // change of style must be made here as well.
  EXPECT_EQ(u8(qxdbobj::InsertText(qxdbobj::ModelVariableTable())),
            "INSERT INTO tmodel_variables(model_variable_id,model_id,model_variable_name,comment) VALUES "
            "(?model_variable_id, :model_id, :model_variable_name, :comment)");
  // The list of bound columns is optional and can be left out when only the text matters.
  EXPECT_EQ(u8(qxdbobj::UpdateText(qxdbobj::ModelVariableTable(), 0x1 | 0x8000000)),
            "UPDATE tmodel_variables SET model_id=:model_id,comment=:comment WHERE model_variable_id=:model_variable_id");
  EXPECT_EQ(u8(qxdbobj::DeleteText(qxdbobj::ModelVariableTable())),
            "DELETE FROM tmodel_variables WHERE model_variable_id=?model_variable_id");
  // The offset column is quoted, its marker is not; fragments follow the table, not the bits.
  EXPECT_EQ(u8(qxdbobj::InsertText(qxdbobj::TransducerTable())),
            "INSERT INTO ttransducers(transducer_id,transducer_model_id,transducer_name,serial_number,sence,\"offset\","
            "comment) VALUES (?transducer_id, ?transducer_model_id, ?transducer_name, ?serial_number, ?sence, ?offset, "
            "?comment)");
  EXPECT_EQ(u8(qxdbobj::UpdateText(qxdbobj::TransducerTable(), 0x2 | 0x10000000)),
            "UPDATE ttransducers SET serial_number=?serial_number,sence=?sence WHERE transducer_id=?transducer_id");
}

// Adds helpers that insert a point and read its stored name back.
class DbObjPoints : public dbobjtest::ContainerDbTest {
 protected:
  // Every point made here belongs to model 1 and setting 10; only its id, machine, sub-model and
  // name vary. Passing -1 for machine or sub-model stores NULL.
  qx::ComPtr<IPtLinkTemplate> point(LONG id, LONG machine, LONG subModel, const char16_t* name) {
    auto p = makeTemplate<IPtLinkTemplate>(CLSID_PtLinkTemplate);
    *p->GetPtr() = PTLINKREC_tag{id, machine, 1, subModel, 10, 3, -1, 2.5f, -1.0f, -1, -1};
    p->SetName(name);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(structObject(CLSID_DBPoint, p.get())->Insert(), S_OK) << lastError();
    return p;
  }
  // Runs a new SELECT on each call, so it shows the name as it stands after the latest update.
  std::string pointName(LONG id) {
    return text(row(u"SELECT * FROM tpoints WHERE point_id=" + arvtest::u16(std::to_string(id))).get(), u"point_name");
  }
};

// A point follows its setting's name only if it has neither a machine nor a sub-model. Of the
// three points on setting 10, point 1 qualifies, point 2 sits on machine 11 and point 3 belongs to
// sub-model 4.
TEST_P(DbObjPoints, APointOfTheModelFollowsItsSettingsNameWhileAPointOnAMachineKeepsItsOwn) {
  auto s = makeTemplate<IPointTemplate>(CLSID_PointTemplate);
  *s->GetPtr() = POINTREC_tag{10, 2, -1, -1, 0};
  s->SetName(u"Bearing 1");
  auto os = structObject(CLSID_DBPointSetting, s.get());
  ASSERT_EQ(os->Insert(), S_OK) << lastError();
  auto r = row(u"SELECT * FROM tpoint_settings WHERE point_setting_id=10");
  EXPECT_EQ(col(r.get(), u"point_group_index"), "NULL");
  EXPECT_EQ(col(r.get(), u"transducer_model_id"), "NULL");
  r = nullptr;

  point(1, -1, -1, u"Bearing 1");
  point(2, 11, -1, u"Own name");
  point(3, -1, 4, u"Sub-model point");
  r = row(u"SELECT * FROM tpoints WHERE point_id=1");
  EXPECT_EQ(col(r.get(), u"machine_id"), "NULL");
  EXPECT_EQ(col(r.get(), u"sub_model_id"), "NULL");
  r = nullptr;

  s->SetName(u"Bearing A");
  s->SetChanged(0x8000000);  // the name bit is not needed: the points follow on every update
  // The points take their name from the template, not from the setting's row: point 1 becomes
  // "Bearing A" while the row itself keeps "Bearing 1".
  ASSERT_EQ(os->Update(), S_OK) << lastError();
  EXPECT_EQ(pointName(1), "Bearing A");
  EXPECT_EQ(pointName(2), "Own name");
  EXPECT_EQ(pointName(3), "Sub-model point");

  // Presets values that differ from the row, so a field that Load skipped would show up below.
  auto back = makeTemplate<IPointTemplate>(CLSID_PointTemplate);
  *back->GetPtr() = POINTREC_tag{10, 0, 5, 5, 5};
  ASSERT_EQ(structObject(CLSID_DBPointSetting, back.get())->Load(), S_OK) << lastError();
  EXPECT_EQ(back->GetPtr()->direction_type_id, 2);
  EXPECT_EQ(back->GetPtr()->point_group_index, -1);
  EXPECT_EQ(back->GetPtr()->transducer_model_id, -1);
  EXPECT_EQ(std::u16string(back->GetName()), u"Bearing 1");  // the row's name was not flagged
}

// Exactly -1 becomes NULL. Zero and other negative numbers are real values: -2.5 is stored as it
// is, and so is 0.
TEST_P(DbObjPoints, SensitivityAndOffsetAreNullOnlyForMinusOne) {
  auto p = makeTemplate<IPtLinkTemplate>(CLSID_PtLinkTemplate);
  *p->GetPtr() = PTLINKREC_tag{5, -1, 1, -1, 10, -1, -1, -1.0f, -2.5f, -1, -1};
  p->SetTransducerSerialNumber(u"T-9");
  auto op = structObject(CLSID_DBPoint, p.get());
  ASSERT_EQ(op->Insert(), S_OK) << lastError();
  auto r = row(u"SELECT * FROM tpoints WHERE point_id=5");
  // Starts as TRUE, so the FALSE expected below must have been set by the call.
  BOOL has = TRUE;
  ASSERT_EQ(r->HasValue(u"transducer_sence", &has), S_OK);
  EXPECT_FALSE(has);
  float f = 0;
  ASSERT_EQ(r->GetAsFloat(u"transducer_offset", &f), S_OK);
  // Exact comparison works because -2.5 has an exact binary form, as do the 0 and -1 used further
  // down.
  EXPECT_EQ(f, -2.5f);
  EXPECT_EQ(col(r.get(), u"point_number"), "NULL");
  r = nullptr;

  // Swaps the roles: the sensitivity goes from NULL to a real 0, and the offset from -2.5 to -1,
  // the "no value" mark.
  p->GetPtr()->transducer_sence = 0.0f;
  p->GetPtr()->transducer_offset = -1.0f;
  p->SetChanged(0x100 | 0x200);
  ASSERT_EQ(op->Update(), S_OK) << lastError();
  auto back = makeTemplate<IPtLinkTemplate>(CLSID_PtLinkTemplate);
  back->GetPtr()->point_id = 5;
  ASSERT_EQ(structObject(CLSID_DBPoint, back.get())->Load(), S_OK) << lastError();
  const PTLINKREC_tag& b = *back->GetPtr();
  EXPECT_EQ(b.point_id, 5);
  EXPECT_EQ(b.machine_id, -1);
  EXPECT_EQ(b.sub_model_id, -1);
  EXPECT_EQ(b.model_id, 1);
  EXPECT_EQ(b.point_setting_id, 10);
  EXPECT_EQ(b.transducer_sence, 0.0f);
  // Load gives -1 for an empty offset, so the mark survives the round trip.
  EXPECT_EQ(b.transducer_offset, -1.0f);
  EXPECT_EQ(std::u16string(back->GetTransducerSerialNumber()), u"T-9");

  auto t = makeTemplate<ITransducerTemplate>(CLSID_TransducerTemplate);
  *t->GetPtr() = TRANSDUCERREC_tag{7, 3, 0.0f, -2.5f};
  auto ot = structObject(CLSID_DBTransducer, t.get());
  ASSERT_EQ(ot->Insert(), S_OK) << lastError();
  // A transducer's text code lands in the serial_number column; the mask below flags that column
  // and sence, as in the statement test.
  t->SetTextCode(u"SN");
  t->GetPtr()->sence = -1.0f;
  t->SetChanged(0x2 | 0x10000000);
  ASSERT_EQ(ot->Update(), S_OK) << lastError();
  auto tb = makeTemplate<ITransducerTemplate>(CLSID_TransducerTemplate);
  tb->GetPtr()->transducer_id = 7;
  ASSERT_EQ(structObject(CLSID_DBTransducer, tb.get())->Load(), S_OK) << lastError();
  EXPECT_EQ(tb->GetPtr()->transducer_model_id, 3);
  EXPECT_EQ(tb->GetPtr()->sence, -1.0f);
  EXPECT_EQ(tb->GetPtr()->offset, -2.5f);
  EXPECT_EQ(std::u16string(tb->GetTextCode()), u"SN");
  // No name was ever set, and it reads back as an empty text.
  EXPECT_EQ(std::u16string(tb->GetName()), u"");
  ASSERT_EQ(ot->Delete(), S_OK);
  EXPECT_EQ(row(u"SELECT * FROM ttransducers")->EndOfFile(), S_OK);

  // Runs the mixed marker styles of this table for real, so both must bind on the database in use.
  auto v = makeTemplate<IModelVariableTemplate>(CLSID_ModelVariableTemplate);
  *v->GetPtr() = MODELVARIABLEREC_tag{30, 1};
  v->SetName(u"speed");
  auto ov = structObject(CLSID_DBModelVars, v.get());
  ASSERT_EQ(ov->Insert(), S_OK) << lastError();
  // Moves the variable from model 1 to model 2; the name is not flagged and stays "speed".
  v->GetPtr()->model_id = 2;
  v->SetChanged(0x1);
  ASSERT_EQ(ov->Update(), S_OK) << lastError();
  auto vb = makeTemplate<IModelVariableTemplate>(CLSID_ModelVariableTemplate);
  vb->GetPtr()->model_variable_id = 30;
  ASSERT_EQ(structObject(CLSID_DBModelVars, vb.get())->Load(), S_OK) << lastError();
  EXPECT_EQ(vb->GetPtr()->model_id, 2);
  EXPECT_EQ(std::u16string(vb->GetName()), u"speed");
}

// Covers only the TEST_P tests; the statement test at the top is a plain TEST and runs once.
ARV_INSTANTIATE(DbObjPoints);
