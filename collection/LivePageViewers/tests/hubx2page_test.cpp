// The HUBX2 proxy page over the real proxy template: the editor and the viewer, the save and the
// template's refusal of a name that is no host name.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>

#include <string>
#include <vector>

#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates_devices.h"
#include "qxeditctl/qxeditctl.h"
#include "hubx2page.h"
#include "pagetest.h"

namespace livepageviewers {
namespace {

using ProxyStorage = livepageviewers_test::TemplateStorage<IHUBX2ProxyTemplate>;

// Opens the HUBX2 proxy page on a fake container whose proxy object carries the real proxy
// template, and drives it as editor and as viewer. SetUp puts a counting storage behind the object
// and answers message boxes by itself, keeping their texts in boxes. A test sets text in the form,
// applies it and then compares three places: the template's name, the storage's count of templates
// handed back, and the page's modified state. The last test needs no page and checks the class
// table alone.
struct HubxPage : ::testing::Test {
  static void SetUpTestSuite() { ASSERT_TRUE(qx::test::registerComponents({"qxdatcls"})); }
  void SetUp() override {
    qx::setResourceLanguage(1033);
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o.text);
      return IDOK;
    });
    container = qx::fakes::FakeContainer::create();
    proxy = container->add(container->root(), u"Shop server", CLSID_HUBX2Proxy);
    storage = qx::makeObject<ProxyStorage>(CLSID_HUBX2ProxyTemplate, IID_IHUBX2ProxyTemplate);
    ASSERT_TRUE(storage->templ);
    container->setInstance(proxy, static_cast<IDataStorage*>(storage.get()));
  }
  void TearDown() override {
    // The page is closed while the automatic answer is still in place, so a box shown during
    // unbinding would not wait for a user. The answer is removed afterwards because it captures
    // this fixture.
    livepageviewers_test::closePage(page);
    qx::ui::setMessageBoxAutoAnswer({});
  }
  THUBX2PropEditor* open(REFCLSID clsid) {
    return livepageviewers_test::openPage<THUBX2PropEditor>(clsid, container.get(), proxy, page);
  }
  qx::ComPtr<qx::fakes::FakeContainer> container;
  OBJID proxy{};
  qx::ComPtr<ProxyStorage> storage;
  qx::ComPtr<IUnknown> page;
  std::vector<std::u16string> boxes;
};

// A name that reads as markup ("<A>" is a tag) is shown as written.
TEST_F(HubxPage, NameIsShownAsWritten) {
  const OBJID named = container->add(container->root(), u"Shop server <A>", CLSID_HUBX2Proxy);
  container->setInstance(named, static_cast<IDataStorage*>(storage.get()));
  auto* v = livepageviewers_test::openPage<THUBX2PropEditor>(CLSID_HUBX2PropViewer, container.get(), named, page);
  ASSERT_TRUE(v && v->Form());
  // A label's text() gives back the string as it was set, however the label draws it. The
  // accessible name is read instead, since a label that took the text as markup would lose the
  // "<A>" there.
  QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(v->Form()->lblDataHubxName);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(QAccessible::Name), QStringLiteral("Shop server <A>"));
}

TEST_F(HubxPage, EditorSavesTheNameAndAnEmptyNameStaysEmpty) {
  THUBX2PropEditor* v = open(CLSID_HUBX2PropEditor);
  ASSERT_TRUE(v && v->Form());
  EXPECT_EQ(v->ClassId(), CLSID_HUBX2PropEditor);
  EXPECT_EQ(v->Form()->lblDataHubxName->text(), QStringLiteral("Shop server"));
  EXPECT_EQ(v->Form()->lblCaptionHubxName->text(), QStringLiteral("Name:"));
  EXPECT_TRUE(v->Form()->edDataCompName->isVisibleTo(v->Form()));
  EXPECT_FALSE(v->Form()->lblDataCompName->isVisibleTo(v->Form()));
  EXPECT_TRUE(v->Form()->edDataCompName->text().isEmpty());
  // S_FALSE and S_OK are both success codes, so the state is compared exactly; SUCCEEDED could not
  // tell a modified page from an unmodified one.
  EXPECT_EQ(v->IsModified(), S_FALSE);

  v->Form()->edDataCompName->setText(QStringLiteral("shop-srv.local"));
  EXPECT_EQ(v->IsModified(), S_OK);
  EXPECT_EQ(v->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(storage->templ->GetCompName())), u"shop-srv.local");
  // The template returned by the storage is the page's own working object, so the name alone does
  // not prove a save; sets counts the SetDataTemplate calls.
  EXPECT_EQ(storage->sets, 1);
  EXPECT_EQ(v->IsModified(), S_FALSE);

  v->Form()->edDataCompName->clear();
  EXPECT_EQ(v->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(storage->templ->GetCompName())), u"");
  EXPECT_EQ(storage->sets, 2);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(HubxPage, NameThatIsNoHostNameIsRefusedAndThePageStaysModified) {
  // Written straight into the template, past the storage, so sets is still 0 when the page opens.
  storage->templ->SetCompName(reinterpret_cast<LPCWSTR>(u"srv1"));
  THUBX2PropEditor* v = open(CLSID_HUBX2PropEditor);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Form()->edDataCompName->text(), QStringLiteral("srv1"));
  v->Form()->edDataCompName->setText(QStringLiteral("srv 1; rm"));
  // The space and the semicolon make this no host name. The refusal must leave four traces: one
  // box, a page still modified, no template handed back, and "srv1" still stored.
  EXPECT_EQ(v->Command(F_EO_APPLY), E_INVALIDARG);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(v->IsModified(), S_OK);
  EXPECT_EQ(storage->sets, 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(storage->templ->GetCompName())), u"srv1");
}

TEST_F(HubxPage, ViewerShowsTheNameAsALabel) {
  storage->templ->SetCompName(reinterpret_cast<LPCWSTR>(u"srv1"));
  THUBX2PropEditor* v = open(CLSID_HUBX2PropViewer);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->IsViewer());
  // isVisibleTo asks whether the widget would show together with its form, so the result does not
  // depend on the form being on screen.
  EXPECT_FALSE(v->Form()->edDataCompName->isVisibleTo(v->Form()));
  EXPECT_TRUE(v->Form()->lblDataCompName->isVisibleTo(v->Form()));
  EXPECT_EQ(v->Form()->lblDataCompName->text(), QStringLiteral("srv1"));
}

TEST(HubxClassTable, TwoRowsForTheProxy) {
  // The table's first two rows belong to the stationary device page; the proxy's rows start at
  // index 2.
  const auto table = classTable().subspan(2);
  ASSERT_EQ(table.size(), 2u);
  const GUID* ids[] = {&CLSID_HUBX2PropEditor, &CLSID_HUBX2PropViewer};
  const char16_t* names[] = {u"HUBX2 Proxy Property Editor", u"HUBX2 Proxy Property Viewer"};
  const CATID* kinds[] = {&CATID_EditObjectEditor, &CATID_EditObjectViewer};
  for (size_t i = 0; i < 2; ++i) {
    const tagFactoryData& row = table[i];
    EXPECT_EQ(*row.pClsid, *ids[i]);
    EXPECT_EQ(std::u16string(row.pszDescription), names[i]);
    EXPECT_EQ(std::u16string(row.pszIcon), u",ICON_TEXTPAGE1");
    EXPECT_EQ(row.dwLocaleNameId, 2150u);
    EXPECT_EQ(*row.ppCategories[0], CATID_ARV_Viewer);
    EXPECT_EQ(*row.ppCategories[1], *kinds[i]);
    EXPECT_EQ(*row.ppServedClasses[0], CLSID_HUBX2Proxy);
    EXPECT_EQ(row.ppServedClasses[1], nullptr);
    EXPECT_EQ(row.dwViewerPriority, 100u);
  }
}

}  // namespace
}  // namespace livepageviewers
