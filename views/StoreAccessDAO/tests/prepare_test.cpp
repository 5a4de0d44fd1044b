// Preparing the database for archiving on both backends: the rotation links of the element
// models and the point numbers written again.
#include <string>
#include <vector>

#include "qxclass/classids.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdao/testing/refdata.h"
#include "storefixture.h"

using namespace storetest;

namespace {

// Builds small trees of machine models, element models, rotation variables and points, runs
// PrepareForArch and reads the outcome from two places: the rows of TROTATION_LINKS and the
// changed bits of the point templates. The archive global is a source over the test's own
// connection, from which the checks also read. The links need only a machine root, while point
// numbers are written only when a plant root exists as well.
class PrepareForArchive : public StoreDbTest {
 protected:
  void SetUp() override {
    StoreDbTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the connection is used.
    if (IsSkipped() || HasFatalFailure()) return;
    source = qx::makeObject<qx::dao::testing::ConnectionSource>(conn_.get());
    container->setGlobal(CLSID_Archive, source.get());
  }
  void TearDown() override {
    // The preparer and the source go before the base class tears down, since the source was built
    // on its connection.
    preparer = nullptr;
    source = nullptr;
    StoreDbTest::TearDown();
  }
  HRESULT prepare() {
    // The preparer is made and given its container only once, so a second call in a test runs on
    // the same object, as a repeated preparation would.
    if (!preparer) {
      preparer = qx::ComPtr<TDataAccessObjects_PrepareForArchDAO>::attach(new TDataAccessObjects_PrepareForArchDAO(nullptr));
      HRESULT hr = preparer->SetContainer(container.get());
      if (FAILED(hr)) return hr;
    }
    return preparer->PrepareForArch();
  }
  // The key becomes both the template id, which the link rows show as MACHINE_MODEL_ID, and part
  // of the object name: 7 gives Model7. Keys must therefore differ under one parent.
  OBJID model(const OBJID& parent, LONG key) {
    auto t = NewTemplate<IModelTemplate>(CLSID_ModelTemplate, IID_IModelTemplate);
    t->SetId(key);
    kept.push_back(qx::ComPtr<IUnknown>(t.get()));
    return object(parent, u"Model" + qx::toUtf16(std::to_string(key)), CLSID_MachineModelNode, IID_IModelTemplate, t.get());
  }
  OBJID element(const OBJID& parent, LONG key) {
    auto t = NewTemplate<ISubModelTemplate>(CLSID_SubModelTemplate, IID_ISubModelTemplate);
    t->SetId(key);
    kept.push_back(qx::ComPtr<IUnknown>(t.get()));
    return object(parent, u"Element" + qx::toUtf16(std::to_string(key)), CLSID_ElemModelNode, IID_ISubModelTemplate,
                  t.get());
  }
  // A rotation variable named name (none when empty) whose first reference has this path text.
  OBJID variable(const OBJID& parent, const std::u16string& name, const std::vector<std::u16string>& paths) {
    auto t = NewTemplate<IModelVariableTemplate>(CLSID_ModelVariableTemplate, IID_IModelVariableTemplate);
    t->SetName(name.empty() ? nullptr : name.c_str());
    kept.push_back(qx::ComPtr<IUnknown>(t.get()));
    OBJID id = object(parent, name.empty() ? u"Unnamed" : name, CLSID_ModelVariableNode, IID_IModelVariableTemplate, t.get());
    // Each path becomes one reference row. An empty list leaves the variable without references,
    // and its link then gets parameter number 0.
    std::vector<qx::ObjRefRow> rows;
    for (const auto& p : paths) {
      qx::ObjRefRow r;
      r.name = u"Speed";
      r.text = p;
      rows.push_back(r);
    }
    storage(id)->setReferenceRows(rows);
    return id;
  }
  OBJID parameter(const OBJID& parent, const std::u16string& name, LONG key) {
    auto t = NewTemplate<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate);
    // This number is what a link row shows when a variable's path leads to this object.
    t->GetPtr()->param_setting_id = key;
    kept.push_back(qx::ComPtr<IUnknown>(t.get()));
    return object(parent, name, CLSID_RetentionParam, IID_IParamTemplate, t.get());
  }
  // Returns the template instead of the object id, because the tests judge the numbering by its
  // changed bits.
  qx::ComPtr<IPtLinkTemplate> point(const OBJID& parent, const std::u16string& name) {
    auto t = NewTemplate<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate);
    kept.push_back(qx::ComPtr<IUnknown>(t.get()));
    object(parent, name, CLSID_PointNode, IID_IPtLinkTemplate, t.get());
    return t;
  }
  std::vector<std::string> links() {
    // Joins the four columns into one text, such as N1/7/70/555, so that a whole row is compared
    // at once. Sorting by name makes the result independent of the order in which rows were
    // stored.
    return texts(u"SELECT ROTATION_NAME || '/' || CAST(MACHINE_MODEL_ID AS TEXT) || '/' || CAST(MODEL_ID AS TEXT) || '/' || "
                 u"CAST(PARAMETER_SETTINGS_ID AS TEXT) AS row_text FROM TROTATION_LINKS ORDER BY ROTATION_NAME",
                 u"row_text");
  }

  qx::ComPtr<qx::dao::testing::ConnectionSource> source;
  qx::ComPtr<TDataAccessObjects_PrepareForArchDAO> preparer;
};

TEST_P(PrepareForArchive, FillsOneRowPerRotationVariableAndTheSameRowsAgain) {
  const OBJID plants = object(container->root(), u"Plants", CLSID_PlantRootNode);
  // The variables below refer to this object by its path from the container root, \Plants\Speed,
  // so N1 and N4 must end in 555.
  parameter(plants, u"Speed", 555);
  const OBJID machines = object(container->root(), u"Machines", CLSID_MachineRootNode);
  const OBJID pump = model(machines, 7);
  const OBJID bearing = element(pump, 70);
  variable(bearing, u"N1", {u"\\Plants\\Speed"});
  variable(bearing, u"N2", {});                    // no reference: 0
  variable(bearing, u"N3", {u"\\Plants\\Gone"});   // names nothing: 0
  element(pump, 71);                               // an element model without variables
  model(machines, 8);                              // a model without element models
  const OBJID fan = model(machines, 9);
  variable(element(fan, 90), u"N4", {u"\\Plants\\Speed"});

  // Four variables give four rows. Element model 71 and machine model 8 hold no variable and so
  // add none.
  const std::vector<std::string> expected{"N1/7/70/555", "N2/7/70/0", "N3/7/70/0", "N4/9/90/555"};
  ASSERT_EQ(prepare(), S_OK) << lastError();
  EXPECT_EQ(links(), expected);
  ASSERT_EQ(prepare(), S_OK) << lastError();
  EXPECT_EQ(links(), expected) << "a second call gives the same rows, not twice as many";
}

TEST_P(PrepareForArchive, WritesEveryPointNumberOnlyWithAPlantRoot) {
  const OBJID machines = object(container->root(), u"Machines", CLSID_MachineRootNode);
  variable(element(model(machines, 7), 70), u"N1", {});
  auto loose = point(container->root(), u"Loose");
  // A bit set beforehand shows whether the preparation touches the template at all: it must stay
  // 0x2 in the first call.
  loose->SetChanged(0x2);
  ASSERT_EQ(prepare(), S_OK) << lastError();
  EXPECT_EQ(links(), std::vector<std::string>{"N1/7/70/0"});
  EXPECT_EQ(loose->GetChanged(), 0x2u) << "no plant root: no point numbers";

  const OBJID plants = object(container->root(), u"Plants", CLSID_PlantRootNode);
  auto inside = point(plants, u"P1");
  // A point of an element model whose template still carries its name bit from the editor.
  auto named = point(element(model(machines, 8), 80), u"P2");
  named->SetChanged(CH_STRUCT_name | 0x2);
  ASSERT_EQ(prepare(), S_OK) << lastError();
  // This point lies directly under the container root, outside Plants, and is numbered all the
  // same: the plant root is a condition, not the limit of the search. 0x2 with the number bit 0x10
  // gives 0x12.
  EXPECT_EQ(loose->GetChanged(), 0x12u);
  EXPECT_EQ(inside->GetChanged(), 0x10u);
  // The bit 0x2 survives and 0x10 is added, while CH_STRUCT_name is cleared, so the result is 0x12
  // here too.
  EXPECT_EQ(named->GetChanged(), 0x12u) << "the number alone is written, the name bit dropped";
}

TEST_P(PrepareForArchive, WithoutMachineRootTheTableIsCreatedAndEmpty) {
  // With the table gone, reading the links below works only if the preparation creates it, even
  // though there is nothing to fill in.
  exec(conn_.get(), u"DROP TABLE trotation_links");
  auto p = point(object(container->root(), u"Plants", CLSID_PlantRootNode), u"P1");
  ASSERT_EQ(prepare(), S_OK) << lastError();
  EXPECT_TRUE(tableExists(u"TROTATION_LINKS"));
  EXPECT_TRUE(links().empty());
  EXPECT_EQ(p->GetChanged(), 0u) << "no machine root: no point numbers";
}

TEST_P(PrepareForArchive, AFailureLeavesTheRowsOfTheLastCall) {
  const OBJID machines = object(container->root(), u"Machines", CLSID_MachineRootNode);
  const OBJID bearing = element(model(machines, 7), 70);
  variable(bearing, u"N1", {});
  ASSERT_EQ(prepare(), S_OK);
  const OBJID broken = variable(bearing, u"N2", {});
  // N1 can still be read and only N2 fails, so the error comes up in the middle of collecting the
  // links.
  storage(broken)->failReferences(E_ACCESSDENIED);
  EXPECT_EQ(prepare(), E_ACCESSDENIED);
  // The failed call returns the storage's error and leaves the table as the first call filled it:
  // one row, with neither a loss nor a row for N2.
  EXPECT_EQ(links(), std::vector<std::string>{"N1/7/70/0"});
}

TEST_P(PrepareForArchive, SetContainerNeedsTheArchive) {
  container->setGlobal(CLSID_Archive, nullptr);
  // Made by hand instead of through prepare, so that the results of SetContainer and
  // PrepareForArch can be checked separately.
  preparer = qx::ComPtr<TDataAccessObjects_PrepareForArchDAO>::attach(new TDataAccessObjects_PrepareForArchDAO(nullptr));
  EXPECT_EQ(preparer->SetContainer(container.get()), static_cast<HRESULT>(0x80040002u));
  // After the failed SetContainer the preparer has no archive to work on and refuses to run.
  EXPECT_EQ(preparer->PrepareForArch(), E_UNEXPECTED);
  EXPECT_EQ(preparer->SetContainer(nullptr), E_INVALIDARG);
}

ARV_INSTANTIATE(PrepareForArchive);

}  // namespace
