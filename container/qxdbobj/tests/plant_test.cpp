// Plants, segments, machines, sub-machines, models and sub-models on both backends, and the
// statement texts they are built from.
#include <gtest/gtest.h>

#include "dbobj_testing.h"
#include "qx/com.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "structure/classes.h"

using arvtest::u16;
using arvtest::u8;
using dbobjtest::makeTemplate;

namespace {

// Pins the SQL texts built from the table descriptions, then drives the struct objects through
// Insert, Update, Load and Delete on a real database. A template holds the record and its texts,
// and the struct object made over it writes from, or loads into, that same template, so a change
// to the template shows in the next statement. SetChanged picks the columns the next Update
// writes. Raw SELECTs show what was really stored, while a second template, often filled with
// other values first, shows what Load brings back.
std::vector<std::string> names(const std::vector<const qxdbobj::TDbColumn*>& cols) {
  std::vector<std::string> r;
  for (auto* c : cols) r.push_back(u8(c->param));
  return r;
}

}  // namespace

// Needs no database. The texts are compared whole, so column order and even spacing count: the
// column list has no blank after its commas, the value list has one. Moving a column in a table
// description breaks these strings.
TEST(DbObjStatements, InsertDeleteAndSelectTextsAreTheTablesOwn) {
  EXPECT_EQ(u8(qxdbobj::InsertText(qxdbobj::PlantTable())),
            "INSERT INTO tplants(plant_id,plant_name,plant_code,state_group_id,state_id,comment) VALUES (?plant_id, "
            "?plant_name, ?plant_code, ?state_group_id, ?state_id, ?comment)");
  EXPECT_EQ(u8(qxdbobj::InsertText(qxdbobj::ModelTable())),
            "INSERT INTO tmodels(model_id,model_name,model_picture,picture_type,manufacturer,comment,data_source) "
            "VALUES (?model_id, ?model_name, ?model_picture, ?picture_type, ?manufacturer, ?comment, ?data_source)");
  EXPECT_EQ(u8(qxdbobj::InsertText(qxdbobj::SegmentTable())),
            "INSERT INTO tsegments(segment_id,plant_id,parent_segment_id,segment_type_id,segment_name,segment_code,"
            "state_group_id,state_id,comment) VALUES (?segment_id, ?plant_id, ?parent_segment_id, ?segment_type_id, "
            "?segment_name, ?segment_code, ?state_group_id, ?state_id, ?comment)");
  EXPECT_EQ(u8(qxdbobj::DeleteText(qxdbobj::MachineTable())), "DELETE FROM tmachines WHERE machine_id=?machine_id");
  EXPECT_EQ(u8(qxdbobj::SelectText(qxdbobj::SegmentTable())), "SELECT * FROM tsegments WHERE segment_id=?segment_id");
}

// The key's marker stands in the WHERE clause but is never among the bound columns, so code that
// runs the statement must bind the key as well as the flagged ones.
TEST(DbObjStatements, UpdateWritesTheFlaggedItemsInTableOrderAndBindsOnlyThem) {
  struct Case {
    const qxdbobj::TDbTable* table;
    // The meaning of a bit depends on the table: 0x2 is serial_number for machines but state_id
    // for plants.
    ULONG mask;
    const char* text;
    // Parameter names in the order the SET list uses them; the comparison checks order as well as
    // content.
    std::vector<std::string> bound;
  };
  // The all-ones mask on models sets the six columns besides the key and ignores the bits that
  // have no column, so "write everything" is a valid mask.
  const Case cases[] = {
      {&qxdbobj::MachineTable(), 0x2, "UPDATE tmachines SET serial_number=?serial_number WHERE machine_id=?machine_id",
       {"serial_number"}},
      {&qxdbobj::PlantTable(), 0x8000000, "UPDATE tplants SET comment=?comment WHERE plant_id=?plant_id", {"comment"}},
      // Bits given high to low come out in the table's order.
      {&qxdbobj::PlantTable(), 0x8000000 | 0x2 | 0x4000000,
       "UPDATE tplants SET plant_name=?plant_name,state_id=?state_id,comment=?comment WHERE plant_id=?plant_id",
       {"plant_name", "state_id", "comment"}},
      {&qxdbobj::ModelTable(), 0xFFFFFFFF,
       "UPDATE tmodels SET model_name=?model_name,model_picture=?model_picture,picture_type=?picture_type,"
       "manufacturer=?manufacturer,comment=?comment,data_source=?data_source WHERE model_id=?model_id",
       {"model_name", "model_picture", "picture_type", "manufacturer", "comment", "data_source"}},
      // No bit of the table: no statement.
      {&qxdbobj::PlantTable(), 0x1000000 | 0x2000000 | 0x4, "", {}},
  };
  for (const Case& c : cases) {
    // A new vector for each case, so that columns of an earlier case cannot end up in this one's
    // result.
    std::vector<const qxdbobj::TDbColumn*> flagged;
    EXPECT_EQ(u8(qxdbobj::UpdateText(*c.table, c.mask, &flagged)), c.text);
    EXPECT_EQ(names(flagged), c.bound);
  }
}

// Adds nothing to the shared fixture; a type of its own gives these tests their own suite name to
// instantiate.
class DbObjPlant : public dbobjtest::ContainerDbTest {};

// For plants -1 is stored literally by Insert but becomes NULL through Update.
TEST_P(DbObjPlant, PlantStateIdsAreInsertedAsTheyAreAndUpdatedAsNull) {
  auto t = makeTemplate<IPlantTemplate>(CLSID_PlantTemplate);
  *t->GetPtr() = PLANTREC_tag{7, -1, -1};
  t->SetName(u"North");
  t->SetTextCode(u"N1");
  t->SetComment(u"first");
  auto o = structObject(CLSID_DBPlant, t.get());
  ASSERT_EQ(o->Insert(), S_OK) << lastError();
  // Load turns NULL into -1, so only the raw row can show which of the two was stored.
  auto r = row(u"SELECT * FROM tplants WHERE plant_id=7");
  EXPECT_EQ(col(r.get(), u"state_group_id"), "-1");
  EXPECT_EQ(col(r.get(), u"state_id"), "-1");
  EXPECT_EQ(text(r.get(), u"plant_name"), "North");
  EXPECT_EQ(text(r.get(), u"plant_code"), "N1");
  EXPECT_EQ(text(r.get(), u"comment"), "first");
  // Lets go of the row before the next write, so that this read is not held open across it.
  r = nullptr;

  // The record still holds -1 in both ids; the bits 0x1 and 0x2 flag state_group_id and state_id,
  // and this time the same values arrive as NULL.
  t->SetChanged(0x1 | 0x2);
  ASSERT_EQ(o->Update(), S_OK) << lastError();
  r = row(u"SELECT * FROM tplants WHERE plant_id=7");
  EXPECT_EQ(col(r.get(), u"state_group_id"), "NULL");
  EXPECT_EQ(col(r.get(), u"state_id"), "NULL");
  r = nullptr;

  // Single bits change only their column.
  t->GetPtr()->state_id = 3;
  // The comment is set before the 0x2 update but reaches the row only with the 0x8000000 update.
  // The name is flagged in neither, so the row keeps "North".
  t->SetComment(u"changed");
  t->SetName(u"not written");
  t->SetChanged(0x2);
  ASSERT_EQ(o->Update(), S_OK);
  t->SetChanged(0x8000000);
  ASSERT_EQ(o->Update(), S_OK);
  t->SetChanged(0);  // no bit: nothing to write
  // A mask without bits is a success, not an error: UpdateText gives an empty text for it and the
  // row stays as it was.
  ASSERT_EQ(o->Update(), S_OK);
  r = row(u"SELECT * FROM tplants WHERE plant_id=7");
  EXPECT_EQ(col(r.get(), u"state_group_id"), "NULL");
  EXPECT_EQ(col(r.get(), u"state_id"), "3");
  EXPECT_EQ(text(r.get(), u"plant_name"), "North");
  EXPECT_EQ(text(r.get(), u"comment"), "changed");
  r = nullptr;

  // Key 7 selects the row. The two 99s are there to be overwritten: the -1 and 3 expected below
  // can then come only from Load.
  auto back = makeTemplate<IPlantTemplate>(CLSID_PlantTemplate);
  *back->GetPtr() = PLANTREC_tag{7, 99, 99};
  auto o2 = structObject(CLSID_DBPlant, back.get());
  ASSERT_EQ(o2->Load(), S_OK) << lastError();
  EXPECT_EQ(back->GetPtr()->plant_id, 7);
  EXPECT_EQ(back->GetPtr()->state_group_id, -1);
  EXPECT_EQ(back->GetPtr()->state_id, 3);
  EXPECT_EQ(std::u16string(back->GetName()), u"North");
  EXPECT_EQ(std::u16string(back->GetTextCode()), u"N1");
  EXPECT_EQ(std::u16string(back->GetComment()), u"changed");

  ASSERT_EQ(o->Delete(), S_OK);
  r = row(u"SELECT * FROM tplants WHERE plant_id=7");
  // S_OK from EndOfFile means there is no row to read, which here proves the delete.
  EXPECT_EQ(r->EndOfFile(), S_OK);
}

// The reverse of plants for state_group_id: Insert turns its -1 into NULL, while Update stores -1
// as it is. After Load both look the same to the caller.
TEST_P(DbObjPlant, SegmentNullsDifferBetweenInsertAndUpdateAndReadBackAsMinusOne) {
  auto t = makeTemplate<ISegmentTemplate>(CLSID_SegmentTemplate);
  *t->GetPtr() = SEGMENTREC_tag{3, -1, -1, 5, -1, -1};
  auto o = structObject(CLSID_DBSegment, t.get());
  ASSERT_EQ(o->Insert(), S_OK) << lastError();
  auto r = row(u"SELECT * FROM tsegments WHERE segment_id=3");
  for (const char16_t* c : {u"plant_id", u"parent_segment_id", u"state_group_id", u"state_id"})
    EXPECT_EQ(col(r.get(), c), "NULL") << u8(c);
  EXPECT_EQ(col(r.get(), u"segment_type_id"), "5");
  // NULL texts are never written: empty texts are.
  EXPECT_EQ(text(r.get(), u"segment_name"), "");
  r = nullptr;

  // Afterwards state_group_id holds a literal -1 while plant_id is NULL, so one Update does not
  // treat -1 alike in every column.
  t->SetChanged(0x4 | 0x2000000);
  ASSERT_EQ(o->Update(), S_OK) << lastError();
  r = row(u"SELECT * FROM tsegments WHERE segment_id=3");
  EXPECT_EQ(col(r.get(), u"state_group_id"), "-1");
  EXPECT_EQ(col(r.get(), u"plant_id"), "NULL");
  r = nullptr;

  // The 9s make sure that each -1 below was put there by Load, whether the column holds NULL or a
  // stored -1.
  auto back = makeTemplate<ISegmentTemplate>(CLSID_SegmentTemplate);
  *back->GetPtr() = SEGMENTREC_tag{3, 9, 9, 9, 9, 9};
  ASSERT_EQ(structObject(CLSID_DBSegment, back.get())->Load(), S_OK) << lastError();
  const SEGMENTREC_tag& b = *back->GetPtr();
  EXPECT_EQ(b.plant_id, -1);
  EXPECT_EQ(b.parent_segment_id, -1);
  EXPECT_EQ(b.segment_type_id, 5);
  EXPECT_EQ(b.state_group_id, -1);
  EXPECT_EQ(b.state_id, -1);
}

// Follows a machine and then a sub-machine through partial updates, checking that unflagged
// changes stay in the template until their bits are set.
TEST_P(DbObjPlant, MachineAndSubMachineRoundTripWithTheirSerialNumbers) {
  auto m = makeTemplate<IMachineTemplate>(CLSID_MachineTemplate);
  *m->GetPtr() = MACHINEREC_tag{11, 3, -1, 2, 4};
  m->SetName(u"Pump");
  m->SetSerialNumber(u"SN-1");
  auto om = structObject(CLSID_DBMachine, m.get());
  ASSERT_EQ(om->Insert(), S_OK) << lastError();
  m->SetSerialNumber(u"SN-2");
  m->SetName(u"ignored");
  // Changed but not flagged: the 0x2 update writes only the serial number, so the row still shows
  // state 4 and the name "Pump".
  m->GetPtr()->state_id = 8;
  m->SetChanged(0x2);
  ASSERT_EQ(om->Update(), S_OK) << lastError();
  auto r = row(u"SELECT * FROM tmachines WHERE machine_id=11");
  EXPECT_EQ(text(r.get(), u"serial_number"), "SN-2");
  EXPECT_EQ(text(r.get(), u"machine_name"), "Pump");
  EXPECT_EQ(col(r.get(), u"state_id"), "4");
  EXPECT_EQ(col(r.get(), u"model_id"), "NULL");
  r = nullptr;
  // Now every column is written, so the pending state 8 and the name "ignored" reach the row and
  // are what Load returns below.
  m->SetChanged(0xFFFFFFFF);
  ASSERT_EQ(om->Update(), S_OK) << lastError();
  auto mb = makeTemplate<IMachineTemplate>(CLSID_MachineTemplate);
  // Load needs only the key; the other fields are filled from the row.
  mb->GetPtr()->machine_id = 11;
  ASSERT_EQ(structObject(CLSID_DBMachine, mb.get())->Load(), S_OK) << lastError();
  EXPECT_EQ(mb->GetPtr()->segment_id, 3);
  EXPECT_EQ(mb->GetPtr()->model_id, -1);
  EXPECT_EQ(mb->GetPtr()->state_group_id, 2);
  EXPECT_EQ(mb->GetPtr()->state_id, 8);
  EXPECT_EQ(std::u16string(mb->GetName()), u"ignored");
  EXPECT_EQ(std::u16string(mb->GetSerialNumber()), u"SN-2");

  auto s = makeTemplate<ISubMachineTemplate>(CLSID_SubMachineTemplate);
  *s->GetPtr() = SUBMACHINEREC_tag{21, 11, 6, -1, 1};
  s->SetSerialNumber(u"E-7");
  s->SetTextCode(u"C");
  auto os = structObject(CLSID_DBSubMachine, s.get());
  ASSERT_EQ(os->Insert(), S_OK) << lastError();
  // For sub-machines 0x2 flags sub_model_id. The row was inserted with 6, so the -1 loaded below
  // proves that the update cleared it.
  s->GetPtr()->sub_model_id = -1;
  s->SetChanged(0x2);
  ASSERT_EQ(os->Update(), S_OK) << lastError();
  auto sb = makeTemplate<ISubMachineTemplate>(CLSID_SubMachineTemplate);
  sb->GetPtr()->sub_machine_id = 21;
  ASSERT_EQ(structObject(CLSID_DBSubMachine, sb.get())->Load(), S_OK) << lastError();
  EXPECT_EQ(sb->GetPtr()->machine_id, 11);
  EXPECT_EQ(sb->GetPtr()->sub_model_id, -1);
  EXPECT_EQ(sb->GetPtr()->state_group_id, -1);
  EXPECT_EQ(sb->GetPtr()->state_id, 1);
  EXPECT_EQ(std::u16string(sb->GetSerialNumber()), u"E-7");
  EXPECT_EQ(std::u16string(sb->GetTextCode()), u"C");
  ASSERT_EQ(os->Delete(), S_OK);
  // Reads the whole table, so it holds only if no other sub-machine rows exist when the test runs.
  EXPECT_EQ(row(u"SELECT * FROM tsub_machines")->EndOfFile(), S_OK);
}

// The data source is written by Insert and Update, but Load leaves the template's value alone.
TEST_P(DbObjPlant, ModelPictureTravelsAsBytesWithItsTypeAndTheDataSourceIsNotRead) {
  auto t = makeTemplate<IModelTemplate>(CLSID_ModelTemplate);
  *t->GetPtr() = MODELREC_tag{4, 2};
  // The zero in the middle makes any handling of the picture as a terminated string fail, since it
  // would stop after four bytes.
  BYTE bytes[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
  BYTE_BUFFER_tag pic{sizeof bytes, bytes};
  ASSERT_EQ(t->SetPicture(u"png", &pic), S_OK);
  t->SetManufacturer(u"Maker");
  auto o = structObject(CLSID_DBModel, t.get());
  ASSERT_EQ(o->Insert(), S_OK) << lastError();
  auto r = row(u"SELECT * FROM tmodels WHERE model_id=4");
  EXPECT_EQ(col(r.get(), u"data_source"), "2");
  BYTE_BUFFER_tag got{0, nullptr};
  ASSERT_EQ(r->GetAsBinary(u"model_picture", &got), S_OK);
  // Both strings are built from pointer and length, so the bytes after the zero are compared too.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.pData), got.nSize),
            std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
  // The returned buffer belongs to the caller and must be freed with the COM task allocator.
  CoTaskMemFree(got.pData);
  r = nullptr;

  BYTE other[] = {1, 2, 3};
  BYTE_BUFFER_tag pic2{sizeof other, other};
  t->SetPicture(u"bmp", &pic2);
  // Ends up as NULL in the row, so for this column NULL does not stand for -1 alone.
  t->GetPtr()->data_source = -5;
  // Together these bits cover the picture, its type and the data source; the manufacturer is not
  // flagged and stays "Maker".
  t->SetChanged(0x1 | 0x2 | 0x8);
  ASSERT_EQ(o->Update(), S_OK) << lastError();

  auto back = makeTemplate<IModelTemplate>(CLSID_ModelTemplate);
  *back->GetPtr() = MODELREC_tag{4, 77};
  ASSERT_EQ(structObject(CLSID_DBModel, back.get())->Load(), S_OK) << lastError();
  // The 77 set before Load survives, although the column is NULL at this point.
  EXPECT_EQ(back->GetPtr()->data_source, 77);
  EXPECT_EQ(std::u16string(back->GetPictureType()), u"bmp");
  EXPECT_EQ(std::u16string(back->GetManufacturer()), u"Maker");
  BYTE_BUFFER_tag bp{0, nullptr};
  ASSERT_EQ(back->GetPicture(&bp), S_OK);
  // The replacement picture has no zero byte, so a plain literal can hold all three bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bp.pData), bp.nSize), std::string("\x01\x02\x03"));
  CoTaskMemFree(bp.pData);
  EXPECT_EQ(col(row(u"SELECT * FROM tmodels WHERE model_id=4").get(), u"data_source"), "NULL");

  // A sub-model in the same model.
  auto sm = makeTemplate<ISubModelTemplate>(CLSID_SubModelTemplate);
  *sm->GetPtr() = SUBMODELREC_tag{8, 4, -1, 0};
  sm->SetName(u"rotor");
  auto osm = structObject(CLSID_DBSubModel, sm.get());
  ASSERT_EQ(osm->Insert(), S_OK) << lastError();
  // The parent is preset to 0, so the 4 must come from the row.
  auto smb = makeTemplate<ISubModelTemplate>(CLSID_SubModelTemplate);
  *smb->GetPtr() = SUBMODELREC_tag{8, 0, 0, 0};
  ASSERT_EQ(structObject(CLSID_DBSubModel, smb.get())->Load(), S_OK) << lastError();
  EXPECT_EQ(smb->GetPtr()->parent_model_id, 4);
  EXPECT_EQ(std::u16string(smb->GetName()), u"rotor");
}

TEST_P(DbObjPlant, NullTextsReadAsEmptyAndAMissingRowOrARefusedStatementFailsUnderTheStructInterface) {
  // Written with plain SQL because Insert stores empty texts, never NULL ones; this row has NULL
  // in the columns left out.
  exec(conn_.get(), u"INSERT INTO tplants (plant_id) VALUES (5)");
  auto t = makeTemplate<IPlantTemplate>(CLSID_PlantTemplate);
  // Stale texts show that Load clears a text for a NULL column rather than skipping it.
  t->SetName(u"stale");
  t->SetComment(u"stale");
  *t->GetPtr() = PLANTREC_tag{5, 1, 1};
  auto o = structObject(CLSID_DBPlant, t.get());
  ASSERT_EQ(o->Load(), S_OK) << lastError();
  EXPECT_EQ(std::u16string(t->GetName()), u"");
  EXPECT_EQ(std::u16string(t->GetComment()), u"");
  EXPECT_EQ(t->GetPtr()->state_id, -1);

  // No plant 6 was inserted. Load reports that as a failure, not as success with an unchanged
  // template.
  t->GetPtr()->plant_id = 6;
  HRESULT hr = o->Load();
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(dbobjtest::lastErrorGuid(), IID_IDBStructObject);

  // Insert of an existing key is refused by the table's key: the layer's code and text.
  t->GetPtr()->plant_id = 5;
  // Key 5 is already taken by the row inserted at the top of the test.
  hr = o->Insert();
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(dbobjtest::lastErrorGuid(), IID_IDBStructObject);
  EXPECT_FALSE(lastError().empty());
}

// Without an instantiation the TEST_P bodies above have no parameter to run with and would not
// execute.
ARV_INSTANTIATE(DbObjPlant);
