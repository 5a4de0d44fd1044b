// The class-table rows of the rotation frequency editor and of the plants root's recommendations
// and scheduled-tasks pages, their registration, names and icons.
#include "freqeditor.h"
#include "pagefixture.h"
#include "plantsroot.h"
#include "qx/resource.h"
#include "qx/ui/text.h"
#include "qxcont/objcont.h"
#include "qxfw/classtable.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// One expected page row, checked twice: RowsNamesAndIcons compares it with the compiled class
// table, RegistrationWritesTheRows with the registry. The GUID pointers refer to constants and own
// nothing.
struct RootRowCase {
  const GUID* clsid;
  const char16_t* description;
  const char16_t* icon;
  const GUID* served;
  // The order counts, as the table's list is compared entry by entry; the registry test just looks
  // for each key.
  std::vector<const GUID*> categories;
  DWORD nameId;
  const char* english;
  DWORD group, priority;
};

// Built on the first call and kept, so both tests share one list and the returned reference stays
// valid.
const std::vector<RootRowCase>& rootRowCases() {
  static const std::vector<RootRowCase> rows = {
      {&CLSID_ModelFreqEditor, u"Rotaions Editor", u",ICON_FREQ", &CLSID_ElemModelNode,
       {&CATID_ARV_Viewer, &CATID_QxPagePerObject, &CATID_QxPageEditor}, 3400, "Fundamental Frequencies", 1, 150},
      {&CLSID_PlantsRecomEditor, u"Plants Recommendations Editor", u",ICON_RECOM", &CLSID_PlantRootNode,
       {&CATID_ARV_Viewer, &CATID_QxPageEditor}, 3830, "Recommendations", 4, 300},
      {&CLSID_PlantsRecomViewer, u"Plants Recommendations Viewer", u",ICON_RECOM", &CLSID_PlantRootNode,
       {&CATID_ARV_Viewer, &CATID_QxPageViewer}, 3830, "Recommendations", 4, 300},
      {&CLSID_PlantsSchdTasksEditor, u"Database's Scheduled Tasks Editor", u",ICON_SCHEDULER", &CLSID_PlantRootNode,
       {&CATID_ARV_Viewer, &CATID_QxPageEditor}, 17721, "Scheduled Tasks", 4, 310},
      {&CLSID_PlantsSchdTasksViewer, u"Database's Scheduled Tasks Viewer", u",ICON_SCHEDULER", &CLSID_PlantRootNode,
       {&CATID_ARV_Viewer, &CATID_QxPageViewer}, 17721, "Scheduled Tasks", 4, 310},
  };
  return rows;
}

class RootPageRows : public PageTest {};

}  // namespace

TEST_F(RootPageRows, RowsNamesAndIcons) {
  for (const RootRowCase& c : rootRowCases()) {
    SCOPED_TRACE(qx::toQString(c.description).toStdString());
    const tagFactoryData* row = nullptr;
    // The scan runs on after a match, so of two rows with one class id the later is checked.
    // Without a match row stays null and the assertion below ends the test.
    for (size_t i = 0; i < kPageClassTableSize; ++i)
      if (*kPageClassTable[i].pClsid == *c.clsid) row = &kPageClassTable[i];
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::u16string(row->pszDescription), c.description);
    EXPECT_EQ(std::u16string(row->pszIcon), c.icon);
    EXPECT_EQ(std::u16string(row->pszThreadingModel), u"Both");
    EXPECT_EQ(row->dwLocaleNameId, c.nameId);
    EXPECT_EQ(resText(c.nameId), QString::fromUtf8(c.english));
    // The category list ends with a null pointer. Its length is asserted before the entries are
    // compared, so neither list is read past its end.
    size_t n = 0;
    while (row->ppCategories[n]) ++n;
    ASSERT_EQ(n, c.categories.size());
    for (size_t k = 0; k < n; ++k) EXPECT_EQ(*row->ppCategories[k], *c.categories[k]);
    EXPECT_EQ(*row->ppServedClasses[0], *c.served);
    // The served classes end with null too: one class per page.
    EXPECT_EQ(row->ppServedClasses[1], nullptr);
    EXPECT_EQ(row->dwViewerGroupNumber, c.group);
    EXPECT_EQ(row->dwViewerPriority, c.priority);
    PageRef ref(*c.clsid);
    ASSERT_NE(ref.page, nullptr);
    EXPECT_EQ(ref.page->PageClass(), *c.clsid);
    TResLoader loader;
    // The row's icon text starts with a comma, which is not part of the resource name:
    // ",ICON_FREQ" is looked up as "ICON_FREQ".
    EXPECT_FALSE(qx::loadResourceImage(loader.Module(), std::u16string(c.icon).substr(1)).empty());
  }
  TResLoader loader;
  for (const char16_t* icon : {u"ICON_MACHINENODE", u"ICON_MACHINE_ELEM", u"ICON_POINTNODE_PARAM"})
    EXPECT_FALSE(qx::loadResourceImage(loader.Module(), icon).empty());
  // The switch to Russian comes last, because the loop above compares English names.
  setLanguage(1049);
  EXPECT_EQ(resText(3400), QString::fromUtf8("Оборотные"));
  EXPECT_EQ(resText(17721), QString::fromUtf8("Задачи по расписанию"));
}

TEST_F(RootPageRows, RegistrationWritesTheRows) {
  // The checks below read what this call writes, so a failed registration ends the test here.
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("PageViewers").string()}), 0);
  for (const RootRowCase& c : rootRowCases()) {
    const std::u16string key = std::u16string(u"CLSID\\") + GuidToString(*c.clsid);
    SCOPED_TRACE(qx::toQString(key).toStdString());
    EXPECT_EQ(qx::test::readClassesString(key), c.description);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\DefaultIcon"), c.icon);
    for (const GUID* cat : c.categories) {
      std::u16string catKey = key + u"\\Implemented Categories\\";
      catKey += GuidToString(*cat);
      EXPECT_TRUE(qx::test::hasClassesKey(catKey));
    }
    // The viewer entry lies under the served class, not under the page's own key. The
    // recommendations editor and viewer both stand below CLSID_PlantRootNode, told apart by their
    // own ids.
    std::u16string viewerKey = std::u16string(u"CLSID\\") + GuidToString(*c.served);
    viewerKey += u"\\DefaultViewer\\";
    viewerKey += GuidToString(*c.clsid);
    tovik_win32::TRegKey dv(HKEY_CLASSES_ROOT, viewerKey.c_str(), KEY_READ, false);
    // Zero is no expected value here (groups are 1 or 4, priorities start at 150), so a value that
    // was not read cannot pass.
    DWORD group = 0, priority = 0;
    EXPECT_TRUE(dv.GetDword(u"ViewerGroupNumber", group));
    EXPECT_TRUE(dv.GetDword(u"ViewerPriority", priority));
    EXPECT_EQ(group, c.group);
    EXPECT_EQ(priority, c.priority);
    qx::ComPtr<IEditObject> eo;
    // Creation by class id goes through COM, which shows that the registered entry leads to a
    // working server and not just to the right texts.
    EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IEditObject, eo.put_void()), S_OK);
  }
}
