// The trend family class: its class table row and registration; in a real container on SQLite
// and PostgreSQL its references are pruned when it opens, bound again as paths when the family
// is copied, kept in order and exported as text; over a fake container with the real trend set
// preparation it builds the family of its references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxutilcls/textcoder.h"
#include "trendsfamily.h"

namespace curveclass_test {
namespace {

using curveclass::TTrendsFamily;

TEST(TrendsFamilyTable, TheOneRow) {
  const CLASSDLL_ENTRY_tag& e = curveclass::g_classTable[0];
  EXPECT_EQ(*e.pClsid, CLSID_TrendsFamily);
  ASSERT_NE(e.ppCategories, nullptr);
  EXPECT_EQ(*e.ppCategories[0], (GUID{0x1FB8ACC0, 0x4A41, 0x11D3, {0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}}));
  EXPECT_EQ(e.ppCategories[1], nullptr);
  ASSERT_NE(e.ppDefaultViewers, nullptr);
  EXPECT_EQ(*e.ppDefaultViewers[0], (GUID{0xC6EB89FC, 0xD53C, 0x4BCB, {0xA8, 0x6F, 0x9D, 0xF8, 0xC0, 0x26, 0x1D, 0x56}}));
  EXPECT_EQ(*e.ppDefaultViewers[1], (GUID{0xA055C0AC, 0x699F, 0x4B28, {0x96, 0x97, 0x06, 0x24, 0x99, 0x3E, 0x22, 0x5D}}));
  EXPECT_EQ(e.ppDefaultViewers[2], nullptr);
  EXPECT_EQ(std::u16string(e.pszDescription), u"TrendsFamily");
  EXPECT_EQ(std::u16string(e.pszIcon), u",ICON_TRENDS");
  EXPECT_EQ(e.dwLocaleNameId, 4200u);
  EXPECT_EQ(e.pszLocaleNameDll, nullptr);
  EXPECT_EQ(curveclass::g_classTable[1].pClsid, nullptr);
  for (const GUID& g : {CLSID_RetentionParam, CLSID_CalcBand, CLSID_CalcPhase, CLSID_CalculatedParam})
    EXPECT_TRUE(TTrendsFamily::IsTrendSourceClass(g));
  for (const GUID& g : {CLSID_PointNode, CLSID_RetentionSpectrum, CLSID_MachineNode, GUID_NULL})
    EXPECT_FALSE(TTrendsFamily::IsTrendSourceClass(g));
}

// A family among the objects of a machine model in a real container.
class FamilyInContainer : public qxclass_test::ArchiveRowsTest {
 protected:
  FamilyInContainer() {
    extraLibraries_ = {"ValueObjects", "ZeltDict_DomainObjects", "TrendSets", "CurveViewDAO", "CurveViewClass"};
  }
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(qx::test::hasClassesKey(u"CLSID\\{B845BB0D-1AB8-4152-924D-57B0B542BB51}"));
    machine = add(root(), u"Pump", CLSID_MachineNode);
    model = add(machine, u"Model", CLSID_MachineModelNode);
    point = add(model, u"Casing", CLSID_PointNode);
    velocity = add(point, u"Velocity", CLSID_RetentionParam);
    peak = add(point, u"Peak", CLSID_RetentionParam);
    gone = add(point, u"Gone", CLSID_RetentionParam);
    family = add(model, u"Bearings", CLSID_TrendsFamily);
  }
  // Replaces the family's references by these targets.
  void setTargets(const std::vector<OBJID>& targets) {
    auto init = openObject<IObjectRefCollectionInit>(family, IID_IObjectRefCollectionInit);
    ASSERT_TRUE(init);
    std::vector<OBJID> ids = targets;
    std::vector<DWORD> flags(targets.size(), 0);
    std::u16string names, texts;
    for (size_t i = 0; i < targets.size(); ++i) {
      names += u"r" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      names.push_back(0);
      texts.push_back(0);
    }
    OBJREF_COLLECTION_DATA_tag d{};
    d.nCount = static_cast<DWORD>(targets.size());
    d.nNamesLength = static_cast<DWORD>(names.size());
    d.nTextsLength = static_cast<DWORD>(texts.size());
    d.pszNames = names.data();
    d.pszTexts = texts.data();
    d.aFlags = flags.data();
    d.aObjectId = ids.data();
    ASSERT_EQ(init->SetData(&d), S_OK);
  }
  std::vector<OBJID> targets(DWORD mode = 0) {
    qx::ComPtr<IObjectRefCollection> refs;
    EXPECT_EQ(c_->OpenObject(&family, nullptr, IID_IObjectRefCollection, refs.put_void(), mode), S_OK);
    std::vector<OBJID> out;
    if (!refs) return out;
    for (DWORD i = 0; i < refs->Count(); ++i) out.push_back(refs->Objid(i));
    return out;
  }
  // Closes the container and opens it again, so that the family opens anew.
  void reopen() {
    close();
    ASSERT_EQ(open(3), S_OK);
  }
  OBJID machine{}, model{}, point{}, velocity{}, peak{}, gone{}, family{};
};

// Opening drops the references to deleted objects and to objects of other classes and keeps the
// order of the others, the one after a dropped one included.
TEST_P(FamilyInContainer, PruningKeepsTheOrderOfTheTrendSources) {
  setTargets({point, velocity, gone, gone, peak});
  ASSERT_EQ(c_->DeleteObject(&gone), S_OK);
  reopen();
  EXPECT_EQ(targets(), (std::vector<OBJID>{velocity, peak}));
  reopen();
  EXPECT_EQ(targets(), (std::vector<OBJID>{velocity, peak})) << "the pruned list is the stored one";
}

// Re-binding (a copied family) makes every reference a path reference below the machine model,
// named as its object, in the former order.
TEST_P(FamilyInContainer, ReBindingMakesPathReferences) {
  setTargets({peak, velocity});
  reopen();
  qx::ComPtr<IObjectRefCollection> refs;
  ASSERT_EQ(c_->OpenObject(&family, nullptr, IID_IObjectRefCollection, refs.put_void(), F_OPEN_COPY), S_OK);
  ASSERT_EQ(refs->Count(), 2u);
  EXPECT_EQ(std::u16string(refs->Name(0)), u"Peak");
  EXPECT_EQ(std::u16string(refs->Name(1)), u"Velocity");
  EXPECT_EQ(refs->Flags(0) & F_OBJREF_RELATIVE, F_OBJREF_RELATIVE);
  EXPECT_EQ(refs->Flags(1) & F_OBJREF_RELATIVE, F_OBJREF_RELATIVE);
  EXPECT_EQ(refs->Objid(0), peak);
  EXPECT_EQ(refs->Objid(1), velocity);
}

// The text form: the object's own section, then the references' section.
TEST_P(FamilyInContainer, TextSectionOfTheReferences) {
  setTargets({velocity});
  auto obj = openObject<IUnknownContainerObject>(family, IID_IUnknownContainerObject);
  ASSERT_TRUE(obj);
  auto* self = static_cast<TTrendsFamily*>(static_cast<TUnknownContainerObject*>(obj.get()));
  qx::ComPtr<ITextEncoder> enc;
  ASSERT_EQ(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&enc)), S_OK);
  EXPECT_EQ(self->GetTextProperty(enc.get()), S_OK);
  qx::WStringHolder text;
  ASSERT_EQ(enc->GetText(text.get()), S_OK);
  const std::u16string t = text.text();
  EXPECT_NE(t.find(u"SRC_"), std::u16string::npos) << qx::toUtf8(t);
  EXPECT_NE(t.find(u"OBJECTS"), std::u16string::npos) << qx::toUtf8(t);
  // The family answers its own interface and the collection's two.
  qx::ComPtr<IQXPL_CurveView_Family> own;
  EXPECT_EQ(obj->QueryInterface(IID_IQXPL_CurveView_Family, own.put_void()), S_OK);
  qx::ComPtr<IObjectRefCollection> refs;
  EXPECT_EQ(obj->QueryInterface(IID_IObjectRefCollection, refs.put_void()), S_OK);
}

// The installed class with its viewers.
TEST_P(FamilyInContainer, RegisteredWithItsViewers) {
  const std::u16string clsid = u"CLSID\\{B845BB0D-1AB8-4152-924D-57B0B542BB51}";
  EXPECT_EQ(qx::test::readClassesString(clsid), u"TrendsFamily");
  EXPECT_EQ(qx::test::readClassesString(clsid + u"\\DefaultIcon"), u",ICON_TRENDS");
  EXPECT_FALSE(qx::test::hasClassesKey(clsid + u"\\ProgID"));
  EXPECT_TRUE(qx::test::hasClassesKey(clsid + u"\\DefaultViewer\\{C6EB89FC-D53C-4BCB-A86F-9DF8C0261D56}"));
  EXPECT_TRUE(qx::test::hasClassesKey(clsid + u"\\DefaultViewer\\{A055C0AC-699F-4B28-9697-0624993E225D}"));
}

QXCLASS_BACKENDS(FamilyInContainer);

}  // namespace
}  // namespace curveclass_test
