// The twelve page classes: their rows, what each page serves and shows, and what registration
// writes.
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QPlainTextEdit>

#include "devices.h"
#include "pagefixture.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qx/ui/text.h"
#include "qxcont/objcont.h"
#include "qxfw/classtable.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// The expected values of one page class, checked against its row of the class table, against the
// live page and against the registry after registration.
struct PageCase {
  const GUID* clsid;
  const char16_t* description;
  const GUID* served;
  // Selects the expected category and the expected form: an editor has the code field or the model
  // combo box and a writable comment, a viewer lacks those fields and its comment is read-only.
  bool editor;
  // Group and priority are compared twice: with the table row, and with the values that
  // registration writes below the served class.
  DWORD group;
  DWORD priority;
  const char* nameCaption;  // the name field's caption (English); null for the plants root
};

// The order must match kPageClassTable, because the first test compares both tables index by
// index. Each served class has two entries, the editor first and then the viewer.
const PageCase kPages[] = {
    {&CLSID_PlantsEditor, u"Plants Root Property Editor", &CLSID_PlantRootNode, true, 4, 100, nullptr},
    {&CLSID_PlantsViewer, u"Plants Root Property Viewer", &CLSID_PlantRootNode, false, 4, 200, nullptr},
    {&CLSID_PlantPropEditor, u"Plant Property Editor", &CLSID_PlantNode, true, 1, 100, "Plant:"},
    {&CLSID_PlantPropViewer, u"Plant Property Viewer", &CLSID_PlantNode, false, 1, 5000, "Plant:"},
    {&CLSID_SegmentPropEditor, u"Segment Property Editor", &CLSID_SegmentNode, true, 1, 100, "Machine shop:"},
    {&CLSID_SegmentPropViewer, u"Segment Property Viewer", &CLSID_SegmentNode, false, 1, 5000, "Machine shop:"},
    {&CLSID_DivisionPropEditor, u"Division Property Editor", &CLSID_DivisionNode, true, 1, 100, "Division:"},
    {&CLSID_DivisionPropViewer, u"Division Property Viewer", &CLSID_DivisionNode, false, 1, 5000, "Division:"},
    {&CLSID_StationPropEditor, u"Station Property Editor", &CLSID_StationNode, true, 1, 100, "Station:"},
    {&CLSID_StationPropViewer, u"Station Property Viewer", &CLSID_StationNode, false, 1, 5000, "Station:"},
    {&CLSID_MachinePropEditor, u"Machine Property Editor", &CLSID_MachineNode, true, 1, 100, "Machine name:"},
    {&CLSID_MachinePropViewer, u"Machine Property Viewer", &CLSID_MachineNode, false, 1, 5000, "Machine name:"},
};

// The template interface for a new target object. Segments, divisions and stations share
// ISegmentTemplate through the final return. A plants root would get it too, but the callers here
// never pass that class.
IID templateOf(const GUID& served) {
  if (served == CLSID_PlantNode) return IID_IPlantTemplate;
  if (served == CLSID_MachineNode) return IID_IMachineTemplate;
  return IID_ISegmentTemplate;
}

// Finds the caption by the form's actual type, since the two form classes keep it in different
// labels. Any other form, such as the plants form, gives an empty string.
QString nameCaptionOf(const PageRef& ref) {
  QWidget* form = ref.page->PageForm();
  if (auto* s = dynamic_cast<TStructForm*>(form)) return s->lblName->text();
  if (auto* m = dynamic_cast<TMachineForm*>(form)) return m->lblNameMachine->text();
  return {};
}

class PageClasses : public PageTest {};

}  // namespace

TEST_F(PageClasses, EveryRowMakesItsPageWithItsFormAndCaptions) {
  // The loop indexes kPageClassTable by the places of kPages, so a shorter table has to end the
  // test before it is read past its end.
  ASSERT_GE(kPageClassTableSize, std::size(kPages));  // further rows are checked beside their pages
  const OBJID plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  for (size_t i = 0; i < std::size(kPages); ++i) {
    const PageCase& c = kPages[i];
    const tagFactoryData& row = kPageClassTable[i];
    SCOPED_TRACE(qx::toQString(c.description).toStdString());
    EXPECT_EQ(*row.pClsid, *c.clsid);
    EXPECT_EQ(std::u16string(row.pszDescription), c.description);
    EXPECT_EQ(std::u16string(row.pszIcon), u",ICON_TEXTPAGE1");
    EXPECT_EQ(std::u16string(row.pszThreadingModel), u"Both");
    EXPECT_EQ(row.flags.localServer, 0);
    EXPECT_EQ(row.flags.noAggregation, 0);
    EXPECT_EQ(row.pszProgId, nullptr);
    EXPECT_EQ(row.pszVIProgId, nullptr);
    EXPECT_EQ(row.dwLocaleNameId, 2150u);
    EXPECT_EQ(row.pszLocaleNameDll, nullptr);
    // A fatal check, because the lines after it dereference the list. The list ends with a null
    // entry, so a null at index 2 proves that there are exactly two categories.
    ASSERT_NE(row.ppCategories, nullptr);
    EXPECT_EQ(*row.ppCategories[0], CATID_ARV_Viewer);
    EXPECT_EQ(*row.ppCategories[1], c.editor ? CATID_QxPageEditor : CATID_QxPageViewer);
    EXPECT_EQ(row.ppCategories[2], nullptr);
    ASSERT_NE(row.ppServedClasses, nullptr);
    EXPECT_EQ(*row.ppServedClasses[0], *c.served);
    EXPECT_EQ(row.ppServedClasses[1], nullptr);
    EXPECT_EQ(row.dwViewerGroupNumber, c.group);
    EXPECT_EQ(row.dwViewerPriority, c.priority);

    PageRef ref(*c.clsid);
    ASSERT_NE(ref.page, nullptr);
    EXPECT_EQ(ref.page->ServedClass(), *c.served);
    EXPECT_EQ(ref.page->PageClass(), *c.clsid);
    // Every page but the two of the plants root opens the storage of its object.
    EXPECT_EQ(ref.page->OpensStorage(), *c.served != CLSID_PlantRootNode);
    // The plants root pages bind to the root object itself; each other page gets a fresh object of
    // its served class below that root.
    const OBJID target = *c.served == CLSID_PlantRootNode
                             ? plants
                             : addObject(plants, u"Target", *c.served, templateOf(*c.served), nullptr);
    ASSERT_TRUE(SUCCEEDED(ref.eo()->BindToObject(container.get(), &target, 0)));
    EXPECT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    QWidget* form = ref.page->PageForm();
    ASSERT_NE(form, nullptr);
    if (!c.nameCaption) {
      EXPECT_NE(dynamic_cast<TPlantsForm*>(form), nullptr);
    } else {
      EXPECT_EQ(nameCaptionOf(ref), QString::fromUtf8(c.nameCaption));
      if (auto* s = dynamic_cast<TStructForm*>(form)) {
        // The viewer's form leaves edCode null instead of hiding or disabling the field, so code
        // shared by both has to test the pointer.
        EXPECT_EQ(s->edCode != nullptr, c.editor);
        EXPECT_EQ(s->lblNameCode->text(), "ID code:");
        EXPECT_EQ(s->lblNameComment->text(), "Description:");
        EXPECT_EQ(s->memoDataComment->isReadOnly(), !c.editor);
      } else {
        auto* m = dynamic_cast<TMachineForm*>(form);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->cbbDataModelName != nullptr, c.editor);
        EXPECT_EQ(m->objectName(), c.editor ? "RigEditorForm" : "MachineViewerForm");
      }
    }
    // A second show reuses the form.
    EXPECT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    // Compares pointers: a form rebuilt with the same content would fail here.
    EXPECT_EQ(ref.page->PageForm(), form);
  }
}

// The three classes share one template interface and the objects one name, so a differing caption
// can only come from the served class.
TEST_F(PageClasses, RussianCaptionsFollowTheServedClass) {
  // The language is set before the pages are made, so their forms are built with the Russian
  // texts.
  setLanguage(1049);
  const struct {
    GUID clsid;
    GUID served;
    const char* caption;
  } cases[] = {{CLSID_SegmentPropViewer, CLSID_SegmentNode, "Цех:"},
               {CLSID_DivisionPropEditor, CLSID_DivisionNode, "Подразделение:"},
               {CLSID_StationPropViewer, CLSID_StationNode, "Станция:"}};
  for (const auto& c : cases) {
    PageRef ref(c.clsid);
    const OBJID id = addObject(container->root(), u"S", c.served, IID_ISegmentTemplate, nullptr);
    ASSERT_EQ(ref.eo()->BindToObject(container.get(), &id, 0), S_OK);
    ref.eo()->Command(F_EO_SHOW);
    EXPECT_EQ(nameCaptionOf(ref), QString::fromUtf8(c.caption));
  }
}

TEST_F(PageClasses, PagesAreMadeAggregatedAndFromTheRegisteredLibrary) {
  // Registration must succeed first: the registry reads and the CoCreateInstance calls below
  // depend on the keys it writes.
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("PageViewers").string()}), 0);
  for (const PageCase& c : kPages) {
    const std::u16string key = std::u16string(u"CLSID\\") + GuidToString(*c.clsid);
    SCOPED_TRACE(qx::toQString(key).toStdString());
    EXPECT_EQ(qx::test::readClassesString(key), c.description);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(qx::test::readClassesString(key + u"\\DefaultIcon"), u",ICON_TEXTPAGE1");
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\ProgID"));
    const std::u16string cats = key + u"\\Implemented Categories\\";
    EXPECT_TRUE(qx::test::hasClassesKey(cats + GuidToString(CATID_ARV_Viewer)));
    // The conditional operator evaluates just one of its two GuidToString calls, so the shared
    // buffer is not overwritten within the statement.
    EXPECT_TRUE(qx::test::hasClassesKey(cats + GuidToString(c.editor ? CATID_QxPageEditor : CATID_QxPageViewer)));
    EXPECT_FALSE(qx::test::hasClassesKey(cats + GuidToString(c.editor ? CATID_QxPageViewer : CATID_QxPageEditor)));
    // Zero is an expected value of none of the three, so a read that leaves its variable untouched
    // also fails the comparison.
    DWORD nameId = 0, group = 0, priority = 0;
    tovik_win32::TRegKey clsKey(HKEY_CLASSES_ROOT, key.c_str(), KEY_READ, false);
    EXPECT_TRUE(clsKey.GetDword(u"LocaleNameId", nameId));
    EXPECT_EQ(nameId, 2150u);
    // GuidToString answers in one buffer: one call per statement.
    std::u16string viewerKey = std::u16string(u"CLSID\\") + GuidToString(*c.served);
    // The entry lies below the served class and is named by the page class, so one node class can
    // hold its editor and its viewer side by side.
    viewerKey += u"\\DefaultViewer\\";
    viewerKey += GuidToString(*c.clsid);
    tovik_win32::TRegKey dv(HKEY_CLASSES_ROOT, viewerKey.c_str(), KEY_READ, false);
    EXPECT_TRUE(qx::test::hasClassesKey(viewerKey)) << qx::toQString(viewerKey).toStdString();
    EXPECT_TRUE(dv.GetDword(u"ViewerGroupNumber", group));
    EXPECT_TRUE(dv.GetDword(u"ViewerPriority", priority));
    EXPECT_EQ(group, c.group);
    EXPECT_EQ(priority, c.priority);

    // Made by CLSID, plain and as the inner part of an aggregate.
    qx::ComPtr<IEditObject> eo;
    EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IEditObject, eo.put_void()), S_OK);
    EXPECT_NE(eo.get(), nullptr);
  }
  // An outer object answering IUnknown only.
  struct Outer final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (riid != IID_IUnknown) return E_NOINTERFACE;
      *ppv = this;
      AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // The object lives on the stack, so reaching zero frees nothing; the count is only there to be
    // checked at the end.
    ULONG Release() override { return --refs; }
    // Starts at one for the test's own hold on the object.
    ULONG refs = 1;
  } outer;
  qx::ComPtr<IUnknown> inner;
  // COM aggregation requires IID_IUnknown here. The pointer returned is the inner object's own
  // unknown, which controls its lifetime and does not forward to the outer object.
  EXPECT_EQ(CoCreateInstance(CLSID_PlantPropEditor, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()),
            S_OK);
  ASSERT_NE(inner.get(), nullptr);
  qx::ComPtr<IEditObject> eo;
  // The interface is asked of the inner unknown, since the outer object answers nothing but
  // IUnknown.
  ASSERT_EQ(inner->QueryInterface(IID_IEditObject, eo.put_void()), S_OK);
  qx::ComPtr<IUnknown> back;
  EXPECT_EQ(eo->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
  EXPECT_EQ(back.get(), static_cast<IUnknown*>(&outer));  // the aggregate's identity
  // The order matters: back and eo count on the outer object and do not keep the page alive, so
  // inner, which does, has to be released last. Releasing it earlier would leave eo pointing into
  // a destroyed page.
  back.reset();
  eo.reset();
  inner.reset();
  // Back at the starting count: the page neither kept a reference to its outer object nor released
  // one too many.
  EXPECT_EQ(outer.refs, 1u);
}

TEST_F(PageClasses, PlantsRootPagesShowAnEmptyFormAndWriteNothing) {
  const OBJID plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  qx::ComPtr<TestStorage> storage = TestStorage::create(IID_IPlantTemplate);
  // The root object gets a counting storage, so that any access by the page would show in gets and
  // sets.
  container->setInstance(plants, static_cast<IDataStorage*>(storage.get()));
  PageRef ref(CLSID_PlantsEditor);
  ASSERT_EQ(ref.eo()->BindToObject(container.get(), &plants, 0), S_OK);
  // Null although the object does have a storage: this page does not open it.
  EXPECT_EQ(ref.page->DataStorage(), nullptr);
  EXPECT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  auto* form = dynamic_cast<TPlantsForm*>(ref.page->PageForm());
  ASSERT_NE(form, nullptr);
  // findChildren searches recursively, so this rules out widgets at any depth.
  EXPECT_TRUE(form->scrollContent()->findChildren<QWidget*>().isEmpty());
  // Saving and applying report success with nothing to write; the counters below confirm that the
  // storage was not touched.
  EXPECT_EQ(ref.page->SaveData(), S_OK);
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(storage->gets + storage->sets, 0);
}

// Every picture the rows of the class table and the out-of-route points dialog name is an image
// of the built default resource library that the image decoders read.
TEST_F(PageClasses, EveryImageTheRowsAndTheOutOfRouteDialogNameIsInTheDefaultLibrary) {
  std::vector<std::u16string> names;
  // Runs over the whole table, including any rows beyond those listed in kPages.
  for (size_t i = 0; i < kPageClassTableSize; ++i) {
    const std::u16string_view icon = kPageClassTable[i].pszIcon;
    ASSERT_TRUE(icon.starts_with(u",")) << "a row names an image of the default library";
    // Drops the leading comma: ",ICON_TEXTPAGE1" becomes "ICON_TEXTPAGE1", the name looked up in
    // the library.
    names.emplace_back(icon.substr(1));
  }
  for (const char16_t* name : kOutRouteImages) names.emplace_back(name);
  for (DeviceModel model : {DeviceModel::Pcx45, DeviceModel::Pcx25}) names.emplace_back(OutRouteWindowImage(model));
  TResLoader loader;
  ASSERT_NE(loader.Module(), nullptr);
  // Failures are collected by name, so one run reports every bad image instead of stopping at the
  // first.
  std::string missing;
  for (const std::u16string& name : names) {
    const std::vector<uint8_t> bytes = qx::loadResourceImage(loader.Module(), name);
    QImage image;
    // A name without data skips decoding and leaves the image null, so it is reported below just
    // like data that cannot be decoded.
    if (!bytes.empty()) image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
    // An image under 16 pixels on either side also counts as missing: 16 by 16 passes, 16 by 15
    // does not.
    if (image.isNull() || image.width() < 16 || image.height() < 16) missing += qx::toUtf8(name) + "\n";
  }
  EXPECT_EQ(missing, "");
}
