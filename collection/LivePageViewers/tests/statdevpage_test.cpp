// The stationary device page over the real stationary template: the class rows, the channel list
// with its use counts, the points menu, Enter and Delete, a link showing its source's channels
// and editing serial number and ID code, the save writing only what changed, the internal-error
// box.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTextDocument>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qx/comobject.h"
#include "qx/fakes/onlinedevice.h"
#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/statdevice.h"
#include "qxdatcls/templates_devices.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfwui/viewerreport.h"
#include "pagetest.h"
#include "statdevpage.h"

namespace livepageviewers {
namespace {

using StatStorage = livepageviewers_test::TemplateStorage<IStatDeviceTemplate>;

struct StatPage : ::testing::Test {
  // In the installation's order: the class library of the stationary device (which writes its
  // class's viewer list anew) before the page library.
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"ZeltValueObjects", "qxdatcls", "qxcollectors", "LivePageViewers"}));
  }
  void SetUp() override {
    qx::setResourceLanguage(1033);
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o.text);
      return IDOK;
    });
    container = qx::fakes::FakeContainer::create();
    refData = qx::fakes::FakeRefData::create();
    container->setGlobal(CLSID_RefData, refData.get());
    plant = std::make_unique<qx::fakes::FakePlant>(container.get());
    machine = container->add(container->root(), u"M1", CLSID_MachineNode);
    p1 = plant->point(machine, u"P1", 1, CLSID_RetentionWave);
    p2 = plant->point(machine, u"P2", 2, CLSID_RetentionWave);
    const OBJID other = container->add(container->root(), u"M2", CLSID_MachineNode);
    outside = plant->point(other, u"X9", 9, CLSID_RetentionWave);
    device = container->add(machine, u"Cabinet", CLSID_CollectorStatDevice);
    storage = qx::makeObject<StatStorage>(CLSID_StatDeviceTemplate, IID_IStatDeviceTemplate);
    ASSERT_TRUE(storage->templ);
    TSTATDEVICE* r = storage->templ->GetPtr();
    r->DeviceTypeID = 7;
    for (OBJID& c : r->ChannelPoint) c = INVALID_OBJID;
    r->ChannelPoint[0] = p1;
    r->ChannelPoint[1] = p1;
    r->ChannelPoint[2] = outside;
    container->setInstance(device, static_cast<IDataStorage*>(storage.get()));
  }
  void TearDown() override {
    livepageviewers_test::closePage(page);
    qx::ui::setMessageBoxAutoAnswer({});
  }
  TStatDevicePropEditor* open(REFCLSID clsid, const OBJID& target) {
    return livepageviewers_test::openPage<TStatDevicePropEditor>(clsid, container.get(), target, page);
  }
  TStatDevicePropEditor* open(REFCLSID clsid) { return open(clsid, device); }
  static QString cell(TStatDevicePropEditor* v, int row, int col) {
    return v->Form()->lvVibroChannels->topLevelItem(row)->text(col);
  }
  static void press(TStatDevicePropEditor* v, int row, int key) {
    QTreeWidget* list = v->Form()->lvVibroChannels;
    if (row >= 0) list->setCurrentItem(list->topLevelItem(row));
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(list, &e);
  }
  // A link of the device in another machine, with its own template (ID code 42, serial "SN42").
  OBJID addLink() {
    const OBJID link = container->add(container->root(), u"Installed", CLSID_CollectorStatDevice,
                                      F_OBJ_CREATED | F_OBJ_LINKED);
    container->setLinkSource(link, device);
    linkStorage = qx::makeObject<StatStorage>(CLSID_StatDeviceTemplate, IID_IStatDeviceTemplate);
    linkStorage->templ->SetNumberInZELT(42);
    linkStorage->templ->SetSerialNumber(u"SN42");
    container->setInstance(link, static_cast<IDataStorage*>(linkStorage.get()));
    return link;
  }

  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<qx::fakes::FakeRefData> refData;
  std::unique_ptr<qx::fakes::FakePlant> plant;
  OBJID machine{}, p1{}, p2{}, outside{}, device{};
  qx::ComPtr<StatStorage> storage, linkStorage;
  qx::ComPtr<IUnknown> page;
  std::vector<std::u16string> boxes;
};

TEST_F(StatPage, ClassRowsAndRegistration) {
  const auto table = classTable();
  ASSERT_EQ(table.size(), 4u);
  const GUID* ids[] = {&CLSID_StatDevicePropEditor, &CLSID_StatDevicePropViewer};
  const char16_t* names[] = {u"Stationary Device Property Editor", u"Stationary Device Property Viewer"};
  const CATID* kinds[] = {&CATID_EditObjectEditor, &CATID_EditObjectViewer};
  const DWORD priorities[] = {100, 5000};
  const char16_t* keys[] = {u"{4465F904-BF54-4DA4-8A51-B3B45CB134E2}", u"{63879E0F-99BF-462C-8584-D864324E9F62}"};
  for (size_t i = 0; i < 2; ++i) {
    const tagFactoryData& row = table[i];
    EXPECT_EQ(*row.pClsid, *ids[i]);
    EXPECT_EQ(std::u16string(row.pszDescription), names[i]);
    EXPECT_EQ(std::u16string(row.pszIcon), u",ICON_TEXTPAGE1");
    EXPECT_EQ(row.dwLocaleNameId, 2150u);
    EXPECT_EQ(*row.ppCategories[1], *kinds[i]);
    EXPECT_EQ(*row.ppServedClasses[0], CLSID_CollectorStatDevice);
    EXPECT_EQ(row.dwViewerPriority, priorities[i]);
    const std::u16string viewer =
        u"CLSID\\{418775D6-EE0A-4967-A982-7DB8E65E9103}\\DefaultViewer\\" + std::u16string(keys[i]);
    EXPECT_EQ(qx::test::readClassesDword(viewer, u"ViewerGroupNumber"), 1u);
    EXPECT_EQ(qx::test::readClassesDword(viewer, u"ViewerPriority"), priorities[i]);
  }
  // The class's own pages stay beside them.
  const auto viewers = qx::test::classesSubkeys(u"CLSID\\{418775D6-EE0A-4967-A982-7DB8E65E9103}\\DefaultViewer");
  EXPECT_EQ(viewers.size(), 5u);
  EXPECT_NE(std::find(viewers.begin(), viewers.end(), "{C6EB89FC-D53C-4BCB-A86F-9DF8C0261D56}"), viewers.end());
}

// A name that reads as markup ("<B>" is a tag) is shown as written.
TEST_F(StatPage, DeviceNameIsShownAsWritten) {
  const OBJID named = container->add(machine, u"Cabinet <B>", CLSID_CollectorStatDevice);
  container->setInstance(named, static_cast<IDataStorage*>(storage.get()));
  TStatDevicePropEditor* v = open(CLSID_StatDevicePropViewer, named);
  ASSERT_NE(v->Form(), nullptr);
  QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(v->Form()->lblDataDeviceName);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(QAccessible::Name), QStringLiteral("Cabinet <B>"));
  // The tool tip as Qt shows it: markup is read as rich text.
  const QString tip = v->Form()->lblDataDeviceName->toolTip();
  QTextDocument doc;
  doc.setHtml(tip);
  EXPECT_EQ(Qt::mightBeRichText(tip) ? doc.toPlainText() : tip, QStringLiteral("Cabinet <B>"));
}

TEST_F(StatPage, UseCountsMenuAndDelete) {
  TStatDevicePropEditor* v = open(CLSID_StatDevicePropEditor);
  ASSERT_NE(v->Form(), nullptr);
  EXPECT_FALSE(v->IsLink());
  EXPECT_EQ(v->Form()->lblDataDeviceName->text(), QStringLiteral("Cabinet"));
  EXPECT_TRUE(v->Form()->edDataSerialNumber->isHidden());
  // The points below the device's parent; P1 used twice.
  ASSERT_EQ(v->MenuPoints().size(), 2u);
  EXPECT_EQ(v->UseCounts(), (std::vector<int>{2, 0}));
  const QList<QAction*> items = v->Form()->mnPoints->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), QStringLiteral("( 1 P1 ) - P1"));
  EXPECT_FALSE(items[0]->isEnabled());
  EXPECT_TRUE(items[1]->isEnabled());
  EXPECT_EQ(cell(v, 0, 2), items[0]->text());
  EXPECT_EQ(cell(v, 0, 1), QStringLiteral("1 P1"));
  // A point no longer below the parent: its code, no name.
  EXPECT_EQ(cell(v, 2, 1), QStringLiteral("9 X9"));
  EXPECT_EQ(cell(v, 2, 2), QString());
  EXPECT_EQ(cell(v, 3, 0), QStringLiteral("4"));

  // Freeing one of P1's channels leaves its item disabled; freeing both enables it.
  press(v, 0, Qt::Key_Delete);
  EXPECT_EQ(v->UseCounts()[0], 1);
  EXPECT_FALSE(items[0]->isEnabled());
  EXPECT_EQ(cell(v, 0, 2), QString());
  EXPECT_EQ(v->DeviceRecord().ChannelPoint[0], INVALID_OBJID);
  press(v, 1, Qt::Key_Delete);
  EXPECT_EQ(v->UseCounts()[0], 0);
  EXPECT_TRUE(items[0]->isEnabled());
  // P2 on channel 4 from the menu.
  v->Form()->lvVibroChannels->setCurrentItem(v->Form()->lvVibroChannels->topLevelItem(3));
  v->StatPointMenuClick(items[1]);
  EXPECT_EQ(v->UseCounts()[1], 1);
  EXPECT_FALSE(items[1]->isEnabled());
  EXPECT_EQ(cell(v, 3, 2), items[1]->text());
  EXPECT_TRUE(v->IsPageModified());
  ASSERT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(storage->sets, 1);
  const TSTATDEVICE* saved = storage->templ->GetPtr();
  EXPECT_EQ(saved->ChannelPoint[0], INVALID_OBJID);
  EXPECT_EQ(saved->ChannelPoint[2], outside);
  EXPECT_EQ(saved->ChannelPoint[3], p2);
  EXPECT_EQ(saved->DeviceTypeID, 7);
}

TEST_F(StatPage, UnchangedSaveWritesNothingAndAnUnknownKind) {
  storage->templ->GetPtr()->DeviceTypeID = 13;
  TStatDevicePropEditor* v = open(CLSID_StatDevicePropEditor);
  EXPECT_EQ(v->Form()->lblDataType->text(), ResString(2041));
  EXPECT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(storage->sets, 0);
}

TEST_F(StatPage, EnterWithoutSelectionPopsTheMenuBelowTheHeader) {
  TStatDevicePropEditor* v = open(CLSID_StatDevicePropEditor);
  QTreeWidget* list = v->Form()->lvVibroChannels;
  list->setCurrentItem(nullptr);
  std::vector<QPoint> popups;
  v->popupMenu = [&](const QPoint& global) { popups.push_back(global); };
  press(v, -1, Qt::Key_Return);
  const int fontHeight = QFontMetrics(list->font()).height();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0], list->mapToGlobal(QPoint(list->columnWidth(0) + list->columnWidth(1), fontHeight + 3 + 5)));
  // Delete without a selection changes nothing.
  press(v, -1, Qt::Key_Delete);
  EXPECT_FALSE(v->IsPageModified());
}

TEST_F(StatPage, LinkShowsItsSourcesChannelsAndEditsSerialAndIdCode) {
  const OBJID link = addLink();
  TStatDevicePropEditor* v = open(CLSID_StatDevicePropEditor, link);
  TStatDevicePropEditorForm* f = v->Form();
  EXPECT_TRUE(v->IsLink());
  EXPECT_TRUE(f->mnPoints->actions().isEmpty());
  EXPECT_EQ(cell(v, 0, 2), QStringLiteral("P1"));
  EXPECT_EQ(cell(v, 2, 2), QStringLiteral("X9"));
  EXPECT_EQ(f->edDataSerialNumber->text(), QStringLiteral("SN42"));
  EXPECT_EQ(f->seDataNumInZELT->value(), 42);
  EXPECT_FALSE(f->seDataNumInZELT->isHidden());
  f->edDataSerialNumber->setText(QStringLiteral("SN43"));
  f->seDataNumInZELT->setValue(43);
  ASSERT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(linkStorage->sets, 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(linkStorage->templ->GetSerialNumber())), u"SN43");
  EXPECT_EQ(linkStorage->templ->GetNumberInZELT(), 43);
  // The link's own record is not written from its source's channels.
  EXPECT_NE(linkStorage->templ->GetPtr()->ChannelPoint[0], p1);
}

// A stored ID code beyond the spin box or a serial number longer than its edit stays as stored
// when the user changes the other field; what the user sets is saved.
TEST_F(StatPage, ALinksValuesBeyondTheirFieldsAreNotAlteredBySaving) {
  const OBJID link = addLink();
  const std::u16string longSerial(70, u's');
  const auto serial = [this] {
    return std::u16string(reinterpret_cast<const char16_t*>(linkStorage->templ->GetSerialNumber()));
  };
  for (const LONG code : {2000000, -5}) {
    SCOPED_TRACE(code);
    linkStorage->templ->SetNumberInZELT(code);
    linkStorage->templ->SetSerialNumber(reinterpret_cast<LPCWSTR>(longSerial.c_str()));
    TStatDevicePropEditor* v = open(CLSID_StatDevicePropEditor, link);
    TStatDevicePropEditorForm* f = v->Form();
    f->edDataSerialNumber->setText(QStringLiteral("SN43"));
    ASSERT_EQ(v->SaveData(), S_OK);
    EXPECT_EQ(serial(), u"SN43");
    EXPECT_EQ(linkStorage->templ->GetNumberInZELT(), code);
    linkStorage->templ->SetSerialNumber(reinterpret_cast<LPCWSTR>(longSerial.c_str()));
    v = open(CLSID_StatDevicePropEditor, link);
    f = v->Form();
    f->seDataNumInZELT->setValue(43);
    ASSERT_EQ(v->SaveData(), S_OK);
    EXPECT_EQ(linkStorage->templ->GetNumberInZELT(), 43);
    EXPECT_EQ(serial(), longSerial);
  }
}

// The frame keeps the page and binds it to the next device of the class: the new form gets the
// handlers (the serial number's edit is applied, Enter pops the menu) and nothing of the first
// device stays.
TEST_F(StatPage, APageBoundAgainEditsTheNextDevice) {
  const OBJID link = addLink();
  TStatDevicePropEditor* v = open(CLSID_StatDevicePropEditor);
  ASSERT_EQ(v->MenuPoints().size(), 2u);
  press(v, 0, Qt::Key_Delete);  // an edit left unsaved
  ASSERT_TRUE(v->IsPageModified());
  qx::ComPtr<IEditObject> eo;
  ASSERT_EQ(page->QueryInterface(IID_IEditObject, eo.put_void()), S_OK);
  ASSERT_EQ(eo->UnbindFromObject(), S_OK);
  ASSERT_EQ(v->BindToObject(container.get(), &link, 0), S_OK);
  ASSERT_EQ(v->Command(F_EO_SHOW), S_OK);
  TStatDevicePropEditorForm* f = v->Form();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(v->IsLink());
  EXPECT_TRUE(v->MenuPoints().empty());
  EXPECT_TRUE(v->UseCounts().empty());
  EXPECT_FALSE(v->IsPageModified());
  EXPECT_EQ(f->edDataSerialNumber->text(), QStringLiteral("SN42"));
  std::vector<QPoint> popups;
  v->popupMenu = [&](const QPoint& global) { popups.push_back(global); };
  press(v, 0, Qt::Key_Return);
  EXPECT_EQ(popups.size(), 1u);
  f->edDataSerialNumber->setText(QStringLiteral("SN43"));
  ASSERT_EQ(v->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(linkStorage->sets, 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(linkStorage->templ->GetSerialNumber())), u"SN43");
  EXPECT_EQ(storage->sets, 0);
}

TEST_F(StatPage, ViewerOfALinkShowsTheIdCodeAsText) {
  const OBJID link = addLink();
  TStatDevicePropEditor* v = open(CLSID_StatDevicePropViewer, link);
  TStatDevicePropEditorForm* f = v->Form();
  EXPECT_TRUE(f->seDataNumInZELT->isHidden());
  EXPECT_FALSE(f->lblDataNumInZELT->isHidden());
  EXPECT_EQ(f->lblDataNumInZELT->text(), QStringLiteral("42"));
  EXPECT_TRUE(f->edDataSerialNumber->isReadOnly());
}

TEST_F(StatPage, FailingContainerCallShowsTheInternalErrorBox) {
  container->failFrom("FindSubChildren", 1, E_FAIL);
  TStatDevicePropEditor* v = open(CLSID_StatDevicePropEditor);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], ResString(930).toStdU16String());
  // The page keeps what it filled: the list's rows.
  EXPECT_EQ(cell(v, 15, 0), QStringLiteral("16"));
}

}  // namespace
}  // namespace livepageviewers
