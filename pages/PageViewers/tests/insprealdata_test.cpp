// The inspection report laid out from the real report objects (QXReportsData), as the builder
// makes them and as they arrive copied by value: the tree and the printed pages.
#include <gtest/gtest.h>

#include <QPicture>

#include "inspreport.h"
#include "pagefixture.h"
#include "qx/fakes/insprep.h"
#include "qxreportsdata.h"

namespace pvtest {
namespace {

using namespace pageviewers;
using qx::fakes::setRecordText;

// Objects of the report library's classes, served from this process.
template <class I>
qx::ComPtr<I> makeReal(REFCLSID clsid) {
  const auto table = qxreportsdata::classTable();
  qx::ComPtr<IClassFactory> factory;
  qx::ComPtr<I> obj;
  if (SUCCEEDED(qx::fw::GetClassObject(table.data(), table.size(), clsid, IID_IClassFactory, factory.put_void())))
    factory->CreateInstance(nullptr, QX_UUIDOF(I), obj.put_void());
  return obj;
}

// Adds nothing to PageTest; its container supplies the plant id used for the build.
class InspRealReport : public PageTest {};

TEST_F(InspRealReport, BuiltReportIsLaidOutAfterACopy) {
  auto rep = makeReal<IInspRep_Machines>(CLSID_InspRep);
  auto req = makeReal<IInspRep_ReqPrms>(CLSID_InspRep_ReqPrms);
  ASSERT_TRUE(rep && req);
  req->SetComposition(6);
  req->SetAlarmFilter(2);
  // Both machines carry the same path and segment, so they must end up in one shop of one plant,
  // in the order they were added.
  for (const char16_t* name : {u"Pump", u"Fan"}) {
    TInspRep_Machine_tag m{};
    setRecordText(m.PlantName, u"Report title");
    setRecordText(m.Path, u"Plant");
    setRecordText(m.SegmentName, u"Shop A");
    setRecordText(m.MachineName, name);
    ASSERT_EQ(rep->Add(&m), S_OK);
  }
  // The builder's way: lists filled, then set on the last machine by its index.
  auto rot = makeReal<IInspRep_RotItems>(CLSID_InspRep_RotItems);
  TInspRep_RotItem_tag r{};
  setRecordText(r.PointCode, u"5 N1");
  setRecordText(r.Name, u"Shaft");
  r.Value = 1480.4f;
  r.HasValue = 1;
  setRecordText(r.Unit, u"rpm");
  rot->Add(&r);
  auto pts = makeReal<IInspRep_Points>(CLSID_InspRep_Points);
  auto els = makeReal<IInspRep_Elements>(CLSID_InspRep_Elements);
  // The same record is reused for the point and the element. The name is overwritten after the
  // first Add, and the tree must still show P1 for the point.
  TInspRep_Point_tag p{};
  setRecordText(p.Name, u"P1");
  pts->Add(&p);
  setRecordText(p.Name, u"E1");
  els->Add(&p);
  for (IInspRep_Points* list : {pts.get()}) {
    auto items = makeReal<IInspRep_ParamItems>(CLSID_InspRep_ParamItems);
    for (const char16_t* n : {u"RMS", u"Peak"}) {
      TInspRep_ParamItem_tag q{};
      setRecordText(q.Name, n);
      q.Value = 2.5f;
      q.HasValue = 1;
      setRecordText(q.Unit, u"mm/s");
      q.Prognosis.Status = 1;
      items->Add(&q);
    }
    // Index 0 is the only point in the list. Its two parameters become two rows of the tree, both
    // grouped under P1.
    list->SetParamItems(0, items.get());
  }
  auto formula = makeReal<IInspRep_ParamItems>(CLSID_InspRep_ParamItems);
  // HasValue stays 0, so this is a formula without a value, and it must still get its row.
  TInspRep_ParamItem_tag f{};
  setRecordText(f.Name, u"F1");
  formula->Add(&f);
  els->SetParamItems(0, formula.get());
  // Indexes count from 0, so 1 is the Fan. The Pump gets no lists, which the tree check below
  // relies on.
  ASSERT_EQ(rep->SetLists(1, rot.get(), pts.get(), els.get()), S_OK);

  // The page reads the copy that crossed to it.
  qx::ComPtr<IMarshaledObject> mo;
  ASSERT_EQ(rep->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
  qx::ComPtr<IInspRep_Machines> copy;
  ASSERT_EQ(mo->Clone(IID_IInspRep_Machines, copy.put_void()), S_OK);
  // The test lets go of its own pointers to the lists, so the build below reads the machines
  // through the copy alone.
  rep.reset();
  rot.reset();
  pts.reset();
  els.reset();

  std::unique_ptr<TCommonReportData> tree;
  const OBJID plant = container->root();
  ASSERT_EQ(BuildReportData(tree, container.get(), &plant, copy.get(), req.get()), S_OK);
  // The title comes from the PlantName field of the machines, while the 6 comes from the request's
  // composition.
  EXPECT_EQ(tree->title, "Report title");
  EXPECT_EQ(tree->contents, 6);
  ASSERT_EQ(tree->plants.size(), 1u);
  ASSERT_EQ(tree->plants[0]->shops.size(), 1u);
  const auto& machines = tree->plants[0]->shops[0]->machines;
  ASSERT_EQ(machines.size(), 2u);
  EXPECT_TRUE(machines[0]->points.empty() && machines[0]->rotations.empty());
  const TAgregatData& fan = *machines[1];
  ASSERT_EQ(fan.rotations.size(), 1u);
  // The value 1480.4 is printed without decimals, and the point code goes in brackets before the
  // name.
  EXPECT_EQ(inspRotationText(*fan.rotations[0]), "(5 N1) Shaft: 1480 rpm");
  ASSERT_EQ(fan.points.size(), 2u);
  EXPECT_EQ(fan.points[1]->paramName, "Peak");
  EXPECT_EQ(fan.points[1]->groupName, "P1");
  ASSERT_EQ(fan.formulas.size(), 1u);
  EXPECT_EQ(fan.formulas[0]->paramName, "F1");

  // The form gets a plain pointer, so the tree must outlive it. Being declared earlier, the tree
  // is destroyed later.
  TInspPreviewForm form(tree.get());
  std::vector<QPicture> pages;
  ASSERT_TRUE(form.QuickRep1().render(qx::report::Target::Preview, pages));
  EXPECT_FALSE(pages.empty());
}

}  // namespace
}  // namespace pvtest
