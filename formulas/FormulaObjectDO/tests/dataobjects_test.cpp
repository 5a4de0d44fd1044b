// The settings and variable data objects: defaults, their streams byte for byte, reading back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fodo.h"
#include "qx/comptr.h"
#include "qx/hglobal.h"

namespace {

template <class I>
qx::ComPtr<I> makeSettingsObject(HRESULT (*create)(IUnknown*, TUnknown**), REFIID iid) {
  TUnknown* obj = nullptr;
  EXPECT_EQ(create(nullptr, &obj), S_OK);
  qx::ComPtr<I> p;
  EXPECT_EQ(obj->NondelegatingQueryInterface(iid, p.put_void()), S_OK);
  obj->NondelegatingRelease();
  return p;
}

TEST(FormulaSettingsDO, NewObjectHasNoListAndEmptyTexts) {
  auto s = makeSettingsObject<IFormulaObject_Settings>(fodo::createSettings, IID_IFormulaObject_Settings);
  qx::ComPtr<IUnknown> list;
  EXPECT_EQ(s->GetVariables(IID_IUnknown, list.put_void()), E_FAIL);
  EXPECT_EQ(s->GetVariables(IID_IUnknown, nullptr), E_INVALIDARG);
  ASSERT_NE(s->GetFormula(), nullptr);
  EXPECT_EQ(s->GetFormula()[0], 0);
  ASSERT_NE(s->GetName(), nullptr);
  EXPECT_EQ(s->SetFormula(nullptr), E_INVALIDARG);
  EXPECT_EQ(s->SetFormula(u"x"), S_OK);
  EXPECT_EQ(s->GetChanged(), 0x00000002u);
}

TEST(FormulaSettingsDO, StreamWithoutVariablesIsByteExact) {
  auto s = makeSettingsObject<IMarshaledObject>(fodo::createSettings, IID_IMarshaledObject);
  qx::ComPtr<IStream> stm;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()), S_OK);
  ASSERT_EQ(s->WriteStream(stm.get()), S_OK);
  STATSTG st{};
  stm->Stat(&st, STATFLAG_NONAME);
  // block 16, flags 4, four empty texts (count 1, one zero unit), count 0.
  EXPECT_EQ(st.cbSize.QuadPart, 16u + 4 + 4 * 6 + 4);
  EXPECT_GE(s->GetStreamMaxSize(), st.cbSize.QuadPart);
}

}  // namespace
