// The monitoring formulas node in real containers: its templates, streams and database rows in
// its three cases (a model's own node, an instance under a machine, an instance outside any
// machine), renaming and removal, its text, and the calculation of the parameters below it.
#include "fixture.h"
#include "qx/storage.h"
#include "qxcont/contsvc.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdbobj/qxdbobj.h"
#include "qxutilcls/textcoder.h"

namespace fotest {
namespace {

// Adds readers for the places where a node's data shows up: the templates it hands out, its stored
// streams, its text and its database rows. The tests compare these with each other, so a template
// that was changed but not saved is noticed.
class MonitoringFormulasTest : public CalcParamTest {
 protected:
  qx::ComPtr<IPointTemplate> pointOf(const OBJID& node) {
    qx::ComPtr<IPointTemplate> t;
    auto ds = openObject<IDataStorage>(node, IID_IDataStorage);
    if (ds) { EXPECT_EQ(ds->GetDataTemplate(IID_IPointTemplate, t.put_void()), S_OK); }
    return t;
  }
  // Returns the HRESULT instead of checking it, because E_NOINTERFACE is the expected answer for
  // nodes that keep no link. A node that does not open gives E_FAIL and cannot pass for that case.
  HRESULT linkOf(const OBJID& node, qx::ComPtr<IPtLinkTemplate>& t) {
    auto ds = openObject<IDataStorage>(node, IID_IDataStorage);
    return ds ? ds->GetDataTemplate(IID_IPtLinkTemplate, t.put_void()) : E_FAIL;
  }
  // The stream "MonitoringFormulasStream" of the node's storage (F_OBJ_SHARED_STORAGE or own).
  std::vector<BYTE> stream(const OBJID& node, DWORD kind) {
    qx::ComPtr<IPrivateContainer> pc;
    EXPECT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
    qx::ComPtr<IStorage> stg;
    // The tests find the point template's stream in the shared storage and the link template's in
    // the private one. An empty result means that the storage or the stream did not open.
    if (!pc || FAILED(pc->OpenObjectStorage(kind, &node, stg.put()))) return {};
    qx::ComPtr<IStream> s;
    if (FAILED(stg->OpenStream(u"MonitoringFormulasStream", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                               s.put())))
      return {};
    return qxclass_test::bytesOfStream(s.get());
  }
  std::u16string text(const OBJID& id) {
    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    qx::WStringHolder t;
    EXPECT_EQ(tp->GetTextProperty(t.get()), S_OK);
    return t.text();
  }
  // The node's own lines: from the first "Access" comment on.
  std::string ownText(const OBJID& id) {
    const std::u16string all = text(id);
    const size_t at = all.find(u"Access: Read only");
    // Steps back to the line break before the match so that the leading "#" is kept: in
    // "x\n#Access: Read only" the match is at 3 and the break at 1, so the text starts at 2. With
    // no break before it, npos + 1 wraps to 0 and the whole text is returned.
    return at == std::u16string::npos ? "" : qx::toUtf8(all.substr(all.rfind(u'\n', at) + 1));
  }
  std::string pointRow(DWORD id, const char16_t* col) {
    return column(u"SELECT * FROM tpoint_settings WHERE point_setting_id = " + qx::toUtf16(std::to_string(id)), col);
  }
  std::string linkRow(DWORD id, const char16_t* col) {
    return column(u"SELECT * FROM tpoints WHERE point_id = " + qx::toUtf16(std::to_string(id)), col);
  }
};

// Walks one table of nodes twice, first as created and then after reopening the container, and
// checks that template, stream and row agree. The refused calls and the removal of rows follow in
// the reopened container.
TEST_P(MonitoringFormulasTest, TemplatesStreamsAndRowsInEachCase) {
  // An instance of the model outside any machine.
  const OBJID loose = link(models_, u"Loose copy", model_);
  const OBJID looseFormulas = find(u"Models\\Loose copy\\Formulas");
  const OBJID instanceFormulas = find(u"Pump 1\\Pump model\\Formulas");
  const OBJID elementInstanceFormulas = find(u"Pump 1\\Pump model\\Bearing\\Formulas");
  struct Case {
    const char* what;
    OBJID node;
    OBJID owner;  // the node whose point template the node shows
    // The two flags are independent: a model's or machine's own node has only the row, an instance
    // under a machine has only the link, and an instance outside any machine has neither.
    bool link;    // keeps a point-link template
    bool row;     // has a tpoint_settings row of its own
    LONG subModel = -1;  // the record of the element placed on the machine model
  };
  const Case cases[] = {
      {"machine model", modelFormulas_, modelFormulas_, false, true},
      {"element model", elementFormulas_, elementFormulas_, false, true},
      {"machine", machineFormulas_, machineFormulas_, false, true},
      {"instance under a machine", instanceFormulas, modelFormulas_, true, false},
      {"element instance under a machine", elementInstanceFormulas, elementFormulas_, true, false,
       retTemplate<ISubModelTemplate>(find(u"Models\\Pump model\\Bearing"), IID_ISubModelTemplate)->GetId()},
      {"instance outside any machine", looseFormulas, modelFormulas_, false, false},
  };
  // The ids in the table were collected before the first reopen and are used again in the second
  // pass, so they have to stay valid across closing and opening.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? " reopened" : ""));
      auto point = pointOf(c.node);
      ASSERT_TRUE(point);
      const POINTREC_tag* r = point->GetPtr();
      // An instance shows the record of the node it was linked from. For the instance under the
      // machine this is the tag of modelFormulas_, not its own.
      EXPECT_EQ(r->point_setting_id, static_cast<LONG>(tagOf(c.owner)));
      EXPECT_EQ(r->direction_type_id, -1);
      EXPECT_EQ(r->point_group_index, -1);
      EXPECT_EQ(r->transducer_model_id, -1);
      EXPECT_EQ(r->is_change, 0);
      EXPECT_EQ(qx::toUtf8(point->GetName()), "Formulas");
      qx::ComPtr<IMarshaledObject> m;
      ASSERT_EQ(point->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
      // The stored bytes must equal what the template in memory writes now, which shows that
      // nothing is left unsaved.
      EXPECT_EQ(stream(c.node, F_OBJ_SHARED_STORAGE), streamOf(m.get()));
      if (c.row) { EXPECT_EQ(pointRow(tagOf(c.node), u"point_setting_name"), "Formulas"); }
      qx::ComPtr<IPtLinkTemplate> link;
      if (!c.link) {
        // Without a link template there must be no tpoints row either, and the link checks below
        // do not apply.
        EXPECT_EQ(linkOf(c.node, link), E_NOINTERFACE);
        EXPECT_EQ(linkRow(tagOf(c.node), u"point_id"), "<none>");
        continue;
      }
      ASSERT_EQ(linkOf(c.node, link), S_OK);
      const PTLINKREC_tag* l = link->GetPtr();
      // The link record is numbered by the node's own tag, while point_setting_id points at the
      // shared record of the owner.
      EXPECT_EQ(l->point_id, static_cast<LONG>(tagOf(c.node)));
      EXPECT_EQ(l->machine_id, static_cast<LONG>(tagOf(machine_)));
      // The element's instance also names the machine model here, not the element model;
      // sub_model_id tells which placed element it belongs to and is -1 for the model's own
      // formulas.
      EXPECT_EQ(l->model_id, static_cast<LONG>(tagOf(model_)));
      EXPECT_EQ(l->sub_model_id, c.subModel);
      EXPECT_EQ(l->point_setting_id, static_cast<LONG>(tagOf(c.owner)));
      EXPECT_EQ(l->point_number, -1);
      EXPECT_EQ(l->transducer_sence, 1.0f);
      EXPECT_EQ(l->state_id, -1);
      EXPECT_EQ(qx::toUtf8(link->GetName()), "Formulas");
      qx::ComPtr<IMarshaledObject> lm;
      ASSERT_EQ(link->QueryInterface(IID_IMarshaledObject, lm.put_void()), S_OK);
      EXPECT_EQ(stream(c.node, F_OBJ_PRIVATE_STORAGE), streamOf(lm.get()));
      EXPECT_EQ(linkRow(tagOf(c.node), u"machine_id"), std::to_string(tagOf(machine_)));
      EXPECT_EQ(linkRow(tagOf(c.node), u"point_setting_id"), std::to_string(tagOf(c.owner)));
    }
    reopen();
  }
  // The other data storage slots are not offered.
  auto ds = openObject<IDataStorage>(machineFormulas_, IID_IDataStorage);
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(ds->GetTrend(IID_IUnknown, none.put_void()), E_NOTIMPL);
  EXPECT_EQ(ds->PutData(nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(ds->SetDataTemplate(nullptr), E_NOTIMPL);
  // A null output pointer is refused even for an interface the node supports, while IUnknown is
  // not accepted as a template type.
  EXPECT_EQ(ds->GetDataTemplate(IID_IPointTemplate, nullptr), E_INVALIDARG);
  EXPECT_EQ(ds->GetDataTemplate(IID_IUnknown, none.put_void()), E_NOINTERFACE);
  // Removal takes the rows.
  const OBJID instanceNode = find(u"Pump 1\\Pump model\\Formulas");
  // The tags are taken while the nodes still exist, since the rows are looked up by these numbers
  // after the deletion.
  const DWORD machineTag = tagOf(machineFormulas_), instanceTag = tagOf(instanceNode);
  ASSERT_EQ(c_->DeleteTree(&machineFormulas_, INVALID_GUID), S_OK);
  EXPECT_EQ(pointRow(machineTag, u"point_setting_id"), "<none>");
  // Deletes the whole model instance, so the link row of the formulas node below it must go as
  // well.
  ASSERT_EQ(c_->DeleteTree(&instance_, INVALID_GUID), S_OK);
  EXPECT_EQ(linkRow(instanceTag, u"point_id"), "<none>");
  (void)loose;
}

TEST_P(MonitoringFormulasTest, ARenameChangesTheTemplateAndTheRowButNotTheStream) {
  const std::vector<BYTE> before = stream(machineFormulas_, F_OBJ_SHARED_STORAGE);
  // Held open: the renamed template lives in the object until its templates are saved again.
  auto held = openObject<IDataStorage>(machineFormulas_, IID_IDataStorage);
  ASSERT_EQ(c_->RenameObject(&machineFormulas_, u"Calculations", INVALID_GUID), S_OK);
  EXPECT_EQ(qx::toUtf8(pointOf(machineFormulas_)->GetName()), "Calculations");
  EXPECT_EQ(pointRow(tagOf(machineFormulas_), u"point_setting_name"), "Calculations");
  // The row already has the new name while the stream still holds the bytes from before the
  // rename, so the two differ until the templates are saved.
  EXPECT_EQ(stream(machineFormulas_, F_OBJ_SHARED_STORAGE), before);
}

TEST_P(MonitoringFormulasTest, TheTextLinesAndTheCommentReadBack) {
  const OBJID instanceFormulas = find(u"Pump 1\\Pump model\\Formulas");
  const std::string m = std::to_string(tagOf(modelFormulas_));
  EXPECT_EQ(ownText(modelFormulas_),
            "#Access: Read only\r\n#Table:  TPOINT_SETTINGS\r\n#Data:   PointTemplate\r\n\"db_id\"=int: " + m +
                "\r\n\"db_comment\"=\"\"\r\n\"point_setting_name\"=\"Formulas\"\r\n\"is_change\"=int: 0\r\n#\r\n");
  // The instance repeats the model's point block with the model's record id, then adds the block
  // of its own link.
  EXPECT_EQ(ownText(instanceFormulas),
            "#Access: Read only\r\n#Table:  TPOINT_SETTINGS\r\n#Data:   PointTemplate\r\n\"db_id\"=int: " + m +
                "\r\n\"db_comment\"=\"\"\r\n\"point_setting_name\"=\"Formulas\"\r\n\"is_change\"=int: 0\r\n#\r\n"
                "#Access: Read only\r\n#Table:  TPOINTS\r\n#Data:   PtLinkTemplate\r\n\"model_id\"=int: " +
                std::to_string(tagOf(model_)) + "\r\n\"point_setting_id\"=int: " + m + "\r\n\"machine_id\"=int: " +
                std::to_string(tagOf(machine_)) + "\r\n");
  // Only the comment is read back; a text without it changes nothing.
  auto tp = openObject<ITextProperty>(machineFormulas_, IID_ITextProperty);
  const std::u16string all = text(machineFormulas_);
  std::u16string changed = all;
  const size_t at = changed.find(u"\"db_comment\"=\"\"");
  ASSERT_NE(at, std::u16string::npos);
  // The empty comment line is 15 characters long: 12 for the quoted key, 1 for the equals sign and
  // 2 for the quotes.
  changed.replace(at, 15, u"\"db_comment\"=\"checked\"");
  const size_t name = changed.find(u"\"point_setting_name\"=\"Formulas\"");
  // The name is searched for after the first replacement, which moved it by seven characters. It
  // is changed as well to show that SetTextProperty ignores it.
  changed.replace(name, 31, u"\"point_setting_name\"=\"Other\"");
  ASSERT_EQ(tp->SetTextProperty(changed.c_str()), S_OK);
  auto point = pointOf(machineFormulas_);
  EXPECT_EQ(qx::toUtf8(point->GetComment()), "checked");
  EXPECT_EQ(qx::toUtf8(point->GetName()), "Formulas");
  qx::ComPtr<IMarshaledObject> pm;
  ASSERT_EQ(point->QueryInterface(IID_IMarshaledObject, pm.put_void()), S_OK);
  EXPECT_EQ(stream(machineFormulas_, F_OBJ_SHARED_STORAGE), streamOf(pm.get()));
  EXPECT_EQ(pointRow(tagOf(machineFormulas_), u"comment"), "checked");
  std::u16string without = all;
  // Sixteen characters take the 15 of the entry and its carriage return, leaving an empty line.
  // The text was read before the comment was set, so the last check also shows that the refused
  // call did not bring the empty comment back.
  without.erase(without.find(u"\"db_comment\""), 16);
  EXPECT_TRUE(FAILED(tp->SetTextProperty(without.c_str())));
  EXPECT_EQ(qx::toUtf8(pointOf(machineFormulas_)->GetComment()), "checked");
}

// A copied node is a point setting of its own: removing it keeps the original's row.
TEST_P(MonitoringFormulasTest, ACopyOfANodeHasItsOwnPointSetting) {
  const OBJID machine2 = add(root(), u"Pump 2", CLSID_MachineNode);
  ASSERT_EQ(update(machine2), S_OK);
  OBJID copy = INVALID_OBJID;
  ASSERT_EQ(c_->CopyObject(&machineFormulas_, u"Copied", &machine2, 1, INVALID_GUID, &copy), S_OK);
  auto point = pointOf(copy);
  // The copy's template must carry the copy's own tag. If it kept the original's record id,
  // deleting the copy could take the original's row with it.
  EXPECT_EQ(point->GetId(), static_cast<LONG>(tagOf(copy)));
  EXPECT_EQ(qx::toUtf8(point->GetName()), "Copied");
  EXPECT_EQ(pointRow(tagOf(copy), u"point_setting_name"), "Copied");
  ASSERT_EQ(c_->DeleteTree(&copy, INVALID_GUID), S_OK);
  EXPECT_EQ(pointRow(tagOf(machineFormulas_), u"point_setting_name"), "Formulas");
}

// Supplies the backends as parameters; the TEST_P bodies above do not run without an
// instantiation.
QXCLASS_BACKENDS(MonitoringFormulasTest);

}  // namespace
}  // namespace fotest
