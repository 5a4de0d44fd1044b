// The calculated parameter in real containers: its settings, stream and database row when it is
// made, copied and opened again under a machine model, an element model and a machine and as an
// instance of a model; renames and removal; the interface map, the advised sink, the archive's
// reading and the deletion of its values.
#include "fixture.h"

#include "qxbasecf/objref.h"
#include "qxbasecf/trendstorage.h"
#include "qxdbobj/qxdbobj.h"

namespace fotest {
namespace {

class CalcParamOpenTest : public CalcParamTest {};

TEST_P(CalcParamOpenTest, NewAndReopenedParametersInEachPlace) {
  struct Case {
    const char* what;
    OBJID* param;
    OBJID* formulas;  // the node whose point setting is the parent record; null: the source's
    bool instance;
  };
  const Case cases[] = {
      {"machine model", &modelParam_, &modelFormulas_, false},
      {"element model", &elementParam_, &elementFormulas_, false},
      {"machine", &machineParam_, &machineFormulas_, false},
      {"model instance", &instanceParam_, nullptr, true},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? " reopened" : ""));
      auto s = settings(*c.param);
      ASSERT_TRUE(s);
      const FORMULA_SETTINGS_BLOCK_tag* b = s->GetBlock();
      // An instance reads its model parameter's settings.
      const OBJID owner = c.instance ? modelParam_ : *c.param;
      const OBJID formulas = c.instance ? modelFormulas_ : *c.formulas;
      EXPECT_EQ(b->reserved, 0);
      EXPECT_EQ(b->setting_id, static_cast<LONG>(tagOf(owner)));
      EXPECT_EQ(b->point_setting_id, static_cast<LONG>(tagOf(formulas)));
      EXPECT_EQ(b->unit_type_id, 2);
      EXPECT_EQ(qx::toUtf8(s->GetFormula()), "");
      qx::ComPtr<IZeltCommon_ObjectRefArray> list;
      ASSERT_EQ(s->GetVariables(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
      EXPECT_EQ(list->GetCount(), 0u);
      EXPECT_EQ(settingsStream(*c.param), streamOf(s.get()));
      if (!c.instance) {
        EXPECT_EQ(settingRow(tagOf(owner), u"point_setting_id"), std::to_string(tagOf(formulas)));
        EXPECT_EQ(settingRow(tagOf(owner), u"unit_type_id"), "2");
        EXPECT_EQ(formulaRow(tagOf(owner)), "");
      }
    }
    reopen();
  }
  // One row for each parameter that is no instance.
  EXPECT_EQ(count("tcalculated_param_settings"), "3");
}

QXCLASS_BACKENDS(CalcParamOpenTest);

}  // namespace
}  // namespace fotest
