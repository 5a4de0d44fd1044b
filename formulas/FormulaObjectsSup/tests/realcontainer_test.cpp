// The helpers as the container objects of a real container make and bind them
// (IObjectInterface::GetObjectInterface): the selector tree of an element model with the class
// table's icon texts, and the composites of a machine model.
#include <gtest/gtest.h>

#include <string>

#include "FormulaObjects/formulaclasses.h"
#include "FormulaObjectsSup/formulaobjectssup.h"
#include "StoreObjectPickerDO/selectortree.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxclass_testing.h"

namespace fosup::realtest {
namespace {

class RealContainer : public qxclass_test::ContainerTest {
 protected:
  RealContainer() { extraLibraries_ = {"StoreObjectPickerDO", "FormulaObjectsSup"}; }
  template <class I>
  qx::ComPtr<I> helper(const OBJID& id, REFCLSID clsid) {
    auto object = openObject<IObjectInterface>(id, IID_IObjectInterface);
    qx::ComPtr<I> h;
    EXPECT_EQ(object ? object->GetObjectInterface(clsid, QX_UUIDOF(I), h.put_void()) : E_FAIL, S_OK);
    return h;
  }
};

std::string describeWithIcons(ISelectorTreeNode* n) {
  std::string d;
  qx::ComPtr<ISelectorObjectInfo> info;
  if (n->getNodeData(IID_ISelectorObjectInfo, info.put_void()) == S_OK) {
    LPWSTR name = nullptr, icon = nullptr;
    info->getDisplayName(&name);
    info->getIconName(&icon);
    d = qx::toUtf8(std::u16string(name)) + "(" + qx::toUtf8(std::u16string(icon)) + ")";
    CoTaskMemFree(name);
    CoTaskMemFree(icon);
  }
  LONG allow = 0;
  n->getAllowSelect(&allow);
  if (allow) d += "*";
  ULONG count = 0;
  n->getCount(&count);
  if (!count) return d;
  d += "[";
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<ISelectorTreeNode> c;
    EXPECT_EQ(n->getAt(i, IID_ISelectorTreeNode, c.put_void()), S_OK);
    d += (i ? "," : "") + describeWithIcons(c.get());
  }
  return d + "]";
}

TEST_F(RealContainer, SelectorTreeOfAnElementModel) {
  const OBJID elements = add(root(), u"Elements", CLSID_ElementRootNode);
  const OBJID element = add(elements, u"Bearing", CLSID_ElemModelNode);
  const OBJID point = add(element, u"Housing", CLSID_PointNode);
  const OBJID wave = add(point, u"Wave", CLSID_RetentionWave);
  const OBJID bands = add(wave, u"Bands", CLSID_CalcBandsSet);  // skipped over by the walk
  add(bands, u"Band", CLSID_CalcBand);
  add(point, u"Spectrum", CLSID_RetentionSpectrum);
  auto dao = helper<IMonitoringFormulasTreeDAO>(element, CLSID_MonitoringFormulasTreeDAO);
  ASSERT_TRUE(dao);
  qx::ComPtr<ISelectorTreeNode> tree;
  ASSERT_EQ(dao->GetSelectorTree(IID_ISelectorTreeNode, tree.put_void()), S_OK);
  EXPECT_EQ(describeWithIcons(tree.get()),
            "Bearing(ICON_MACHINE_ELEM)[Housing(ICON_POINT_WAVE)[Wave(ICON_STG_WAVE)*[Band(ICON_CALC_BANDS)*],"
            "Spectrum(ICON_STG_SPECTRUM)*]]");
}

TEST_F(RealContainer, CompositesBindThroughTheContainerObjects) {
  const OBJID models = add(root(), u"Models", CLSID_MachineRootNode);
  const OBJID model = add(models, u"Pump model", CLSID_MachineModelNode);
  const OBJID point = add(model, u"Casing", CLSID_PointNode);
  add(point, u"Velocity", CLSID_RetentionParam);
  for (const OBJID* id : {&model, &point}) {
    auto c = helper<IFormulaObject>(*id, id == &model ? CLSID_CalculateMachineParamsDAO : CLSID_CalculatePointsParamsDAO);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Calculate(nullptr, nullptr), S_OK);  // nothing to calculate
  }
  // A point straight below a machine model is on no level of the machine's pattern (only element
  // models and formulas are): the tree is the model alone.
  auto dao = helper<IMonitoringFormulasTreeDAO>(model, CLSID_MonitoringFormulasTreeDAO);
  qx::ComPtr<ISelectorTreeNode> tree;
  ASSERT_EQ(dao->GetSelectorTree(IID_ISelectorTreeNode, tree.put_void()), S_OK);
  EXPECT_EQ(describeWithIcons(tree.get()), "Pump model(ICON_MACHINENODE)");
}

}  // namespace
}  // namespace fosup::realtest
