// The plant and segment editors on a real SQLite container with the container object classes.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "devices.h"
#include "pagefixture.h"
#include "qxbasecf/userprop.h"
#include "qx/ui/text.h"
#include "qxcont/objcont.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// Checks property pages against what ends up in the container rather than what the pages report.
// SetUp builds a chain of plants root, plant and segment, where each object needs the id of its
// parent. A test binds a page to one of these objects, shows it, changes its form widgets, sends
// the apply command and then opens the object again by its id to compare. Binding comes before
// showing, and the form is fetched only after showing.
class RealContainerPages : public RealContainerTest {
 protected:
  void SetUp() override {
    RealContainerTest::SetUp();
    OBJID root;
    ASSERT_EQ(real->GetRootObject(&root), S_OK);
    ASSERT_EQ(real->CreateObject(&root, u"Plants", &CLSID_PlantRootNode, INVALID_GUID, &plants), S_OK);
    ASSERT_EQ(real->CreateObject(&plants, u"North", &CLSID_PlantNode, INVALID_GUID, &plant), S_OK);
    ASSERT_EQ(real->CreateObject(&plant, u"Shop 1", &CLSID_SegmentNode, INVALID_GUID, &segment), S_OK);
  }
  // The stored object's template, read from the container.
  qx::ComPtr<IStructTemplate> stored(const OBJID& id, REFIID iid) {
    qx::ComPtr<IDataStorage> ds;
    EXPECT_EQ(real->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0), S_OK);
    void* p = nullptr;
    // EXPECT does not leave the function, as ASSERT would, and ASSERT cannot be used here because
    // a value is returned. The guard keeps a failed open from being dereferenced; the caller then
    // gets an empty pointer.
    if (ds) {
      EXPECT_EQ(ds->GetDataTemplate(iid, &p), S_OK);
    }
    return qx::ComPtr<IStructTemplate>::attach(static_cast<IStructTemplate*>(p));
  }
  void store(const OBJID& id, REFIID iid, const char16_t* comment) {
    qx::ComPtr<IDataStorage> ds;
    ASSERT_EQ(real->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0), S_OK);
    void* p = nullptr;
    ASSERT_EQ(ds->GetDataTemplate(iid, &p), S_OK);
    auto t = qx::ComPtr<IStructTemplate>::attach(static_cast<IStructTemplate*>(p));
    // The reset comes before the edit, so it cannot clear a mark that SetComment makes. The whole
    // template is then written back, not just its comment.
    t->SetChanged(0);
    t->SetComment(comment);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  }

  OBJID plants, plant, segment;
};

}  // namespace

TEST_F(RealContainerPages, PlantAndSegmentEditorsLoadAndSave) {
  store(plant, IID_IPlantTemplate, u"old");
  store(segment, IID_ISegmentTemplate, u"shop");
  for (const auto& c : {std::make_tuple(CLSID_PlantPropEditor, plant, IID_IPlantTemplate),
                        std::make_tuple(CLSID_SegmentPropEditor, segment, IID_ISegmentTemplate)}) {
    PageRef ref(std::get<0>(c));
    const OBJID id = std::get<1>(c);
    // The nodes give their codes themselves.
    const std::u16string code = stored(id, std::get<2>(c))->GetTextCode();
    // The code was read before the page was bound, so the check after the apply compares with a
    // value the page could not have touched.
    ASSERT_EQ(ref.eo()->BindToObject(real.get(), &id, 0), S_OK);
    ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    auto* form = dynamic_cast<TStructForm*>(ref.page->PageForm());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->memoDataComment->toPlainText(), id == plant ? "old" : "shop");
    // The form shows the code after two conversions, so the stored code is not compared with the
    // widget directly.
    EXPECT_EQ(form->edCode->text(), ClampNumericText(SegmentCodeForEdit(qx::toQString(code))));
    form->memoDataComment->setPlainText("described\nagain");
    EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
    auto t = stored(id, std::get<2>(c));
    ASSERT_TRUE(t);
    // The line break typed as one character is stored as two: 15 characters in the editor become
    // 16 in the template.
    EXPECT_EQ(std::u16string(t->GetComment()), u"described\r\nagain");
    EXPECT_EQ(std::u16string(t->GetTextCode()), code);  // the stored code survives
    // The plants root pages open nothing and apply nothing.
    PageRef root(CLSID_PlantsEditor);
    ASSERT_EQ(root.eo()->BindToObject(real.get(), &plants, 0), S_OK);
    EXPECT_EQ(root.eo()->Command(F_EO_SHOW), S_OK);
    EXPECT_EQ(root.page->DataStorage(), nullptr);
  }
}

// The communication page keeps the port and baud in the real user-property storage of the
// object it is bound to, as an integer array of two values.
TEST_F(RealContainerPages, CommunicationPageStoresPortAndBaudAsUserProperty) {
  {
    // The block ends the page's life before the property is read, so the values below come from
    // the container.
    PageRef ref(CLSID_CollectorPCX45ConnectionViewer);
    ASSERT_EQ(ref.eo()->BindToObject(real.get(), &segment, 0), S_OK);
    ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    auto* form = dynamic_cast<TDeviceConnectionViewerForm*>(ref.page->PageForm());
    ASSERT_NE(form, nullptr);
    // This test has stored no port for the segment yet, so COM2 is the page's own default.
    EXPECT_EQ(form->cbbDataPort->currentText(), "COM2");
    // List positions are what gets stored, not the port number or the rate: index 3 is COM4 and
    // index 0 is 9600.
    form->cbbDataPort->setCurrentIndex(3);
    form->cbbDataRate->setCurrentIndex(0);
    EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  }
  qx::ComPtr<IUserPropStorage> props;
  ASSERT_EQ(real->OpenObject(&segment, nullptr, IID_IUserPropStorage, props.put_void(), 0), S_OK);
  qx::ComPtr<IIntArray> values;
  ASSERT_EQ(props->GetUserProp(0, 0, CLSID_IntArray, IID_IIntArray, values.put_void()), S_OK);
  ASSERT_EQ(values->GetCount(), 2u);
  EXPECT_EQ(values->Ary()[0], 3u);
  EXPECT_EQ(values->Ary()[1], 0u);
  // A page of another collector class reads the same property, so the two classes must keep the
  // same slot and value order.
  PageRef ref(CLSID_CollectorPCX25ConnectionViewer);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &segment, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  auto* form = dynamic_cast<TDeviceConnectionViewerForm*>(ref.page->PageForm());
  EXPECT_EQ(form->cbbDataPort->currentText(), "COM4");
  EXPECT_EQ(form->cbbDataRate->currentText(), "9600");
}
