// The online device property page bound to monitor objects of a fake container with the real
// template: the class rows, the link settings and their clamp, the channel grids filled from the
// stored links, the points menu, Delete, the save composition, the viewer and the drawing.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "SurveyGather/onlinedevice.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comobject.h"
#include "qx/fakes/onlinedevice.h"
#include "qx/marshal.h"
#include "qx/qt_app.h"
#include "qx/remote.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qxclass/classids.h"
#include "qxcont/records.h"
#include "qxdatcls/refdata.h"
#include "qxeditctl/qxeditctl.h"
#include "connectviewer.h"
#include "propeditor.h"

namespace surveygatherview {
namespace {

// An online monitor object: its collector interface (the baud rates) and its storage with a real
// template; the templates handed back are kept as copies.
class PageMonitor final : public qx::ComObject<PageMonitor, ICollectorOnLineDevice, IDataStorage> {
 public:
  PageMonitor() {
    CoCreateInstance(CLSID_OnLineDeviceTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IOnLineDeviceTemplate,
                     templ.put_void());
  }
  HRESULT NoOperation() override { return S_OK; }
  HRESULT getBusinessObject(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetCfgByDeviceCannels(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT getEnumBaudRates(IEnumArray** list) override {
    ++ratesAsked;
    qx::ComPtr<IEnumArray> a;
    HRESULT hr = CoCreateInstance(CLSID_EnumArray, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumArray, a.put_void());
    if (FAILED(hr)) return hr;
    for (ULONG r : rates) {
      std::u16string text = QString::number(r).toStdU16String();
      a->Add(r, reinterpret_cast<LPWSTR>(text.data()));
    }
    *list = a.detach();
    return S_OK;
  }
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    // A copy, as the device object hands it out.
    qx::ComPtr<IMarshaledObject> m;
    HRESULT hr = templ->QueryInterface(IID_IMarshaledObject, m.put_void());
    return FAILED(hr) ? hr : m->Clone(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown* t) override {
    qx::ComPtr<IOnLineDeviceTemplate> in;
    if (!t || FAILED(t->QueryInterface(IID_IOnLineDeviceTemplate, in.put_void()))) return E_INVALIDARG;
    ++sets;
    qx::ComPtr<IMarshaledObject> m;
    HRESULT hr = templ->QueryInterface(IID_IMarshaledObject, m.put_void());
    return FAILED(hr) ? hr : m->Assign(in.get());
  }
  qx::ComPtr<IOnLineDeviceTemplate> templ;
  std::vector<ULONG> rates{9600, 19200, 115200};
  int ratesAsked = 0;
  int sets = 0;
};

struct PropPage : ::testing::Test {
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents(
        {"ZeltValueObjects", "qxdatcls", "SurveyGatherDO", "ZeltDict_HandBooks", "SurveyGatherView"}));
  }
  void SetUp() override {
    qx::setResourceLanguage(1033);
    container = qx::fakes::FakeContainer::create();
    refData = qx::fakes::FakeRefData::create();
    container->setGlobal(CLSID_RefData, refData.get());
    plant = std::make_unique<qx::fakes::FakePlant>(container.get());
    model = container->add(container->root(), u"Model", CLSID_MachineModelNode);
    machine = container->add(model, u"M1", CLSID_MachineNode);
    v1 = plant->point(machine, u"V1", 1, CLSID_RetentionWave);
    s2 = plant->point(machine, u"S2", 2, CLSID_RetentionSpectrum);
    t3 = plant->point(machine, u"T3", 3, CLSID_RetentionParam);
    other = container->add(model, u"M2", CLSID_MachineNode);
    outside = plant->point(other, u"X9", 9, CLSID_RetentionWave);
    device = container->add(machine, u"DRK-411", CLSID_CollectorDRK411);
    monitor = qx::makeObject<PageMonitor>();
    IOnLineDeviceTemplate* t = monitor->templ.get();
    ASSERT_TRUE(t);
    t->SetBitmapName(u"BITMAP_411");
    t->SetSerialNumber(u"SN-1");
    t->SetVibroCount(4);
    t->SetTachoCount(2);
    t->SetParamsCount(0);
    *t->GetLink() = TOnLineDeviceLink{3, 5, 2, 19200};
    // Vibration: own kind, a tacho point, a point outside the machine, free.
    t->GetVibroChannels()[0] = v1;
    t->GetVibroChannels()[1] = t3;
    t->GetVibroChannels()[2] = outside;
    t->GetTachoChannels()[0] = t3;
    container->setInstance(device, static_cast<ICollectorOnLineDevice*>(monitor.get()));
  }
  void TearDown() override {
    if (page) {
      qx::ComPtr<IEditObject> eo;
      if (SUCCEEDED(page->QueryInterface(IID_IEditObject, eo.put_void()))) eo->UnbindFromObject();
      page.reset();
    }
  }
  TOnLineDevicePropEditor* open(REFCLSID clsid, const OBJID& target) {
    monitor->templ->SetDeviceTypeID(type);  // set once
    for (const tagFactoryData& row : classTable()) {
      if (*row.pClsid != clsid) continue;
      TUnknown* object = nullptr;
      EXPECT_EQ(row.pfnCreate(nullptr, &object), S_OK);
      EXPECT_EQ(object->Init(), S_OK);
      EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
      object->NondelegatingRelease();
      auto* v = static_cast<TOnLineDevicePropEditor*>(object);
      EXPECT_EQ(v->BindToObject(container.get(), &target, 0), S_OK);
      EXPECT_EQ(v->Command(F_EO_SHOW), S_OK);
      return v;
    }
    return nullptr;
  }
  TOnLineDevicePropEditor* open(REFCLSID clsid) { return open(clsid, device); }
  static std::vector<std::u16string> visibleEnabled(QMenu* menu, bool enabledOnly) {
    std::vector<std::u16string> out;
    for (QAction* a : menu->actions())
      if (a->isVisible() && (!enabledOnly || a->isEnabled())) out.push_back(a->text().toStdU16String());
    return out;
  }
  static void press(TChannelGrid* grid, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(grid, &e);
  }
  bool modified() {
    qx::ComPtr<IEditObject> eo;
    page->QueryInterface(IID_IEditObject, eo.put_void());
    return eo->IsModified() == S_OK;
  }

  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<qx::fakes::FakeRefData> refData;
  std::unique_ptr<qx::fakes::FakePlant> plant;
  OBJID model{}, machine{}, other{}, v1{}, s2{}, t3{}, outside{}, device{};
  qx::ComPtr<PageMonitor> monitor;
  LONG type = 7;
  qx::ComPtr<IUnknown> page;
};

TEST_F(PropPage, ClassRowsAndRegistration) {
  struct Row {
    const GUID* clsid;
    const char16_t* description;
    const CATID* category;
    DWORD priority;
    const char16_t* key;
  };
  const Row rows[] = {
      {&CLSID_OnLineDevicePropEditor, u"Online Device Property Editor", &CATID_EditObjectEditor, 100,
       u"{BDDB003A-78E8-4AD2-9102-FBD0AC60ADFA}"},
      {&CLSID_OnLineDevicePropViewer, u"Online Device Property Viewer", &CATID_EditObjectViewer, 5000,
       u"{EC814AD3-CAC5-4B49-A9D8-1564F9644EEF}"},
  };
  const auto table = classTable();
  for (size_t i = 0; i < 2; ++i) {
    const tagFactoryData& row = table[i];
    EXPECT_EQ(*row.pClsid, *rows[i].clsid);
    EXPECT_EQ(std::u16string(row.pszDescription), rows[i].description);
    EXPECT_EQ(std::u16string(row.pszIcon), u",ICON_TEXTPAGE1");
    EXPECT_EQ(row.dwLocaleNameId, 17150u);
    EXPECT_EQ(row.dwViewerPriority, rows[i].priority);
    EXPECT_EQ(*row.ppCategories[0], CATID_ARV_Viewer);
    EXPECT_EQ(*row.ppCategories[1], *rows[i].category);
    TUnknown* object = nullptr;
    ASSERT_EQ(row.pfnCreate(nullptr, &object), S_OK);
    EXPECT_EQ(static_cast<TOnLineDevicePropEditor*>(object)->ClassId(), *rows[i].clsid);
    object->NondelegatingRelease();
    for (const char16_t* monitorClass : {u"{02588AA1-9200-4E8B-B435-1BB6700D0F85}",
                                         u"{848241CA-FBD9-4ABC-83FA-85BBAE2B1FB2}",
                                         u"{DA8B8A41-860C-428A-89E0-F9796810764B}"}) {
      const std::u16string viewer =
          u"CLSID\\" + std::u16string(monitorClass) + u"\\DefaultViewer\\" + std::u16string(rows[i].key);
      EXPECT_EQ(qx::test::readClassesDword(viewer, u"ViewerGroupNumber"), 1u);
      EXPECT_EQ(qx::test::readClassesDword(viewer, u"ViewerPriority"), rows[i].priority);
    }
  }
}

TEST_F(PropPage, DeviceRowsFromTheTemplate) {
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor);
  TOnLineDevicePropEditorForm* f = v->Form();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(v->IsReadOnly());
  EXPECT_FALSE(v->IsLink());
  EXPECT_FALSE(v->IsOutsideMachine());
  EXPECT_EQ(f->NameLabel->text(), QStringLiteral("DRK-411"));
  EXPECT_EQ(f->TypeLabel1->text(), QStringLiteral("DRK-411 Monitor"));
  EXPECT_FALSE(v->Picture().isNull());
  EXPECT_EQ(v->Picture().size(), QSize(105, 78));
  EXPECT_EQ(f->SerNumEdit->text(), QStringLiteral("SN-1"));
  EXPECT_EQ(f->AddressEdit->text(), QStringLiteral("5"));
  EXPECT_EQ(f->PortEdit->text(), QStringLiteral("3"));
  EXPECT_EQ(f->SpeedComboBox->count(), 3);
  EXPECT_EQ(f->SpeedComboBox->currentText(), QStringLiteral("19200"));
  EXPECT_TRUE(f->AddressEdit->isEnabled());
  EXPECT_EQ(f->AddressEdit->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_FALSE(modified());
  // The rates are fetched once per page.
  EXPECT_EQ(v->LoadData(), S_OK);
  EXPECT_EQ(monitor->ratesAsked, 1);
}

// A name that reads as markup ("<B>" is a tag) is shown as written, as the user named the monitor.
TEST_F(PropPage, DeviceNameIsShownAsWritten) {
  const OBJID named = container->add(machine, u"Monitor <B>", CLSID_CollectorDRK411);
  container->setInstance(named, static_cast<ICollectorOnLineDevice*>(monitor.get()));
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor, named);
  ASSERT_NE(v->Form(), nullptr);
  QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(v->Form()->NameLabel);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(QAccessible::Name), QStringLiteral("Monitor <B>"));
}

// The frame keeps a page of the same class when the user moves on to another monitor: the page is
// unbound and bound again, and must show and edit the new monitor, not keep the first one's.
TEST_F(PropPage, RebindingToAnotherMonitorShowsAndEditsThatMonitor) {
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor);
  ASSERT_EQ(v->Form()->SpeedComboBox->count(), 3);
  const OBJID second = container->add(machine, u"DRK-411 B", CLSID_CollectorDRK411);
  auto other = qx::makeObject<PageMonitor>();
  other->rates = {4800, 38400};
  other->templ->SetDeviceTypeID(type);
  other->templ->SetVibroCount(2);
  other->templ->SetTachoCount(0);
  other->templ->SetParamsCount(0);
  *other->templ->GetLink() = TOnLineDeviceLink{0, 7, 1, 38400};
  other->templ->GetVibroChannels()[0] = s2;
  container->setInstance(second, static_cast<ICollectorOnLineDevice*>(other.get()));
  ASSERT_EQ(v->UnbindFromObject(), S_OK);
  ASSERT_EQ(v->BindToObject(container.get(), &second, 0), S_OK);
  ASSERT_EQ(v->Command(F_EO_SHOW), S_OK);
  TOnLineDevicePropEditorForm* f = v->Form();
  ASSERT_NE(f, nullptr);
  // The second monitor's baud rates, with its stored rate selected.
  EXPECT_EQ(other->ratesAsked, 1);
  ASSERT_EQ(f->SpeedComboBox->count(), 2);
  EXPECT_EQ(f->SpeedComboBox->currentText(), QStringLiteral("38400"));
  EXPECT_EQ(v->Map(kPointVibration).entries, (std::vector<ULONG>{2, 0}));
  // The new form's edits and grids work: a typed serial number and a freed channel are saved.
  EXPECT_FALSE(modified());
  f->SerNumEdit->setText(QStringLiteral("SN-2"));
  EXPECT_TRUE(modified());
  f->VibroGrid->setCurrentCell(1, 1);
  press(f->VibroGrid, Qt::Key_Delete);
  EXPECT_EQ(v->Map(kPointVibration).entries[0], 0u);
  ASSERT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(other->sets, 1);
  EXPECT_EQ(monitor->sets, 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(other->templ->GetSerialNumber())), u"SN-2");
  EXPECT_EQ(other->templ->GetVibroChannels()[0], INVALID_OBJID);
  EXPECT_EQ(other->templ->GetLink()->BaudRate, 38400u);
}

TEST_F(PropPage, ModelUnknownToTheHandbookAndNoPicture) {
  type = 999;
  monitor->templ->SetBitmapName(u"BITMAP_NONE");
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor);
  EXPECT_EQ(v->Form()->TypeLabel1->text(), QStringLiteral("<none>"));
  EXPECT_TRUE(v->Picture().isNull());
}

TEST_F(PropPage, LinkEditsAreClamped) {
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor);
  QLineEdit* address = v->Form()->AddressEdit;
  struct Case {
    const char* typed;
    const char* shown;
  };
  for (const Case& c : {Case{"0", "1"}, Case{"500", "124"}, Case{"x", "1"}, Case{"125", "124"}, Case{"124", "124"}}) {
    address->setText(QString::fromLatin1(c.typed));
    EXPECT_EQ(address->text(), QString::fromLatin1(c.shown)) << c.typed;
    EXPECT_EQ(v->Form()->AddressUpDown->position(), address->text().toInt());
  }
  v->Form()->PortEdit->setText(QStringLiteral("500"));
  EXPECT_EQ(v->Form()->PortEdit->text(), QStringLiteral("128"));
  // The up-down keeps to the addresses a monitor can have.
  v->Form()->AddressUpDown->step(1);
  EXPECT_EQ(address->text(), QStringLiteral("124"));
  EXPECT_TRUE(modified());
}

TEST_F(PropPage, ChannelGridsFromTheStoredLinks) {
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor);
  TOnLineDevicePropEditorForm* f = v->Form();
  // The points of the machine, in container order; the one outside is not offered.
  ASSERT_EQ(v->Points().size(), 3u);
  EXPECT_EQ(v->Map(kPointVibration).entries, (std::vector<ULONG>{1, 0, 0, 0}));
  EXPECT_EQ(v->Map(kPointTacho).entries, (std::vector<ULONG>{3, 0}));
  EXPECT_TRUE(v->Points()[0].used);
  EXPECT_FALSE(v->Points()[1].used);
  EXPECT_TRUE(v->Points()[2].used);
  EXPECT_FALSE(f->VibroGrid->isHidden());
  EXPECT_FALSE(f->TachoGrid->isHidden());
  EXPECT_EQ(f->VibroGrid->rowCount(), 5);
  // A device without parameter channels has no parameter grid.
  EXPECT_TRUE(f->ParamsGrid->isHidden());
  EXPECT_TRUE(f->ParamsLabel->isHidden());
  EXPECT_EQ(f->VibroGrid->columnWidth(0), 40);
  EXPECT_EQ(f->VibroGrid->columnWidth(2), 2 * f->VibroGrid->columnWidth(1));
  EXPECT_EQ(f->TachoLabel->y(), f->VibroGrid->y() + f->VibroGrid->height() + 4);

  // The menu: each grid shows the points of its kind, the used ones disabled.
  v->PointsMenuPopup(f->VibroGrid);
  EXPECT_EQ(visibleEnabled(f->mnPoints, false), (std::vector<std::u16string>{u"( 1 V1 ) - V1", u"( 2 S2 ) - S2"}));
  EXPECT_EQ(visibleEnabled(f->mnPoints, true), (std::vector<std::u16string>{u"( 2 S2 ) - S2"}));
  v->PointsMenuPopup(f->TachoGrid);
  EXPECT_EQ(visibleEnabled(f->mnPoints, false), (std::vector<std::u16string>{u"( 3 T3 ) - T3"}));
  EXPECT_TRUE(visibleEnabled(f->mnPoints, true).empty());
  // Showing the page again keeps one set of items.
  EXPECT_EQ(v->LoadData(), S_OK);
  v->PointsMenuPopup(f->VibroGrid);
  EXPECT_EQ(f->mnPoints->actions().size(), 2);
}

TEST_F(PropPage, SaveKeepsUntouchedLinksAndComposesTheTemplate) {
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor);
  TOnLineDevicePropEditorForm* f = v->Form();
  // Channel 4 gets S2 from the menu; a used point cannot be taken.
  v->SetPopupGrid(f->VibroGrid);
  v->PointsMenuPopup(f->VibroGrid);
  f->VibroGrid->setCurrentCell(4, 1);
  v->PointsMenuClick(f->mnPoints->actions()[0]);
  EXPECT_EQ(v->Map(kPointVibration).entries[3], 0u);
  v->PointsMenuClick(f->mnPoints->actions()[1]);
  EXPECT_EQ(v->Map(kPointVibration).entries[3], 2u);
  EXPECT_TRUE(v->Points()[1].used);
  // Delete on the header and on a channel that shows free changes nothing.
  f->VibroGrid->setCurrentCell(0, 1);
  press(f->VibroGrid, Qt::Key_Delete);
  f->VibroGrid->setCurrentCell(2, 1);
  press(f->VibroGrid, Qt::Key_Delete);
  f->AddressEdit->setText(QStringLiteral("17"));
  f->PortEdit->setText(QStringLiteral("4"));
  f->SerNumEdit->setText(QStringLiteral("0123456789ABCDEFGH"));
  f->SpeedComboBox->setCurrentIndex(2);
  ASSERT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(monitor->sets, 1);
  IOnLineDeviceTemplate* t = monitor->templ.get();
  const TOnLineDeviceLink link = *t->GetLink();
  EXPECT_EQ(link.Segment, 0u);
  EXPECT_EQ(link.Port, 4u);
  EXPECT_EQ(link.Address, 17u);
  EXPECT_EQ(link.BaudRate, 115200u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t->GetSerialNumber())), u"0123456789ABCDE");
  EXPECT_EQ(t->GetVibroChannels()[0], v1);
  EXPECT_EQ(t->GetVibroChannels()[1], t3);       // a tacho point in a vibration channel: kept
  EXPECT_EQ(t->GetVibroChannels()[2], outside);  // outside the machine: kept
  EXPECT_EQ(t->GetVibroChannels()[3], s2);
  EXPECT_EQ(t->GetTachoChannels()[0], t3);
  EXPECT_EQ(t->GetTachoChannels()[1], INVALID_OBJID);
  // The user frees channel 1: its link goes.
  f->VibroGrid->setCurrentCell(1, 1);
  press(f->VibroGrid, Qt::Key_Delete);
  EXPECT_FALSE(v->Points()[0].used);
  ASSERT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(monitor->templ->GetVibroChannels()[0], INVALID_OBJID);
}

TEST_F(PropPage, MouseUpSelectsACellAndAFontChangeRefitsTheRows) {
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor);
  TOnLineDevicePropEditorForm* f = v->Form();
  TChannelGrid* grid = f->VibroGrid;
  // The channel number column selects the point code; the header selects nothing.
  v->ChannelMouseUp(grid, grid->visualRect(grid->model()->index(2, 0)).center());
  EXPECT_EQ(grid->currentRow(), 2);
  EXPECT_EQ(grid->currentColumn(), 1);
  v->ChannelMouseUp(grid, grid->visualRect(grid->model()->index(0, 2)).center());
  EXPECT_EQ(grid->currentRow(), 2);
  // Enter is taken and changes nothing.
  press(grid, Qt::Key_Return);
  EXPECT_EQ(v->Map(kPointVibration).entries[1], 0u);
  EXPECT_FALSE(modified());
  // A larger font: rows of the font's height + 8, the grid refitted to them.
  QFont font = f->font();
  font.setPixelSize(QFontMetrics(font).height() + 6);
  f->setFont(font);
  v->RefitOnFontChange();
  EXPECT_EQ(grid->rowHeight(1), f->FontHeight() + 8);
  EXPECT_EQ(f->TachoLabel->y(), grid->y() + grid->height() + 4);
}

TEST_F(PropPage, ShopMonitorWithOneRateAndAStoredAddressBeyondTheBus) {
  IOnLineDeviceTemplate* t = monitor->templ.get();
  type = 13;
  t->GetLink()->Address = 601;
  t->GetLink()->Port = 7;  // the page does not show it
  monitor->rates = {57600};
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor);
  TOnLineDevicePropEditorForm* f = v->Form();
  EXPECT_TRUE(f->PortEdit->isHidden());
  EXPECT_TRUE(f->PortUpDown->isHidden());
  EXPECT_TRUE(f->PortLabel->isHidden());
  EXPECT_FALSE(f->AddressEdit->isEnabled());
  EXPECT_EQ(f->AddressEdit->text(), QStringLiteral("0"));
  // The one rate is taken at load.
  EXPECT_EQ(v->Template()->GetLink()->BaudRate, 57600u);
  EXPECT_EQ(f->SpeedComboBox->currentText(), QStringLiteral("57600"));
  ASSERT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(t->GetLink()->Address, 0u);
  EXPECT_EQ(t->GetLink()->BaudRate, 57600u);
  EXPECT_EQ(t->GetLink()->Port, 7u);
}

// A stored port beyond the up-down stays while the port field is untouched; a port typed is saved.
TEST_F(PropPage, APortBeyondTheFieldIsSavedAsStored) {
  monitor->templ->GetLink()->Port = 300;
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor);
  TOnLineDevicePropEditorForm* f = v->Form();
  EXPECT_EQ(f->PortEdit->text(), QStringLiteral("128"));
  f->SerNumEdit->setText(QStringLiteral("SN"));
  ASSERT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(monitor->templ->GetLink()->Port, 300u);
  f->PortEdit->setText(QStringLiteral("5"));
  ASSERT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(monitor->templ->GetLink()->Port, 5u);
}

TEST_F(PropPage, NoRatesHideTheBox) {
  monitor->rates.clear();
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor);
  EXPECT_TRUE(v->Form()->SpeedComboBox->isHidden());
  EXPECT_TRUE(v->Form()->SpeedLabel->isHidden());
  ASSERT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(monitor->templ->GetLink()->BaudRate, 19200u);
}

TEST_F(PropPage, ViewerIsReadOnly) {
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropViewer);
  TOnLineDevicePropEditorForm* f = v->Form();
  EXPECT_TRUE(v->IsReadOnly());
  v->PointsMenuPopup(f->VibroGrid);
  EXPECT_TRUE(f->mnPoints->actions().isEmpty());
  EXPECT_FALSE(f->SerNumEdit->isEnabled());
  EXPECT_NE(f->SerNumEdit->palette().color(QPalette::Base), QColor(Qt::white));
  f->VibroGrid->setCurrentCell(1, 1);
  press(f->VibroGrid, Qt::Key_Delete);
  EXPECT_EQ(v->Map(kPointVibration).entries[0], 1u);
  EXPECT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(monitor->sets, 0);
}

TEST_F(PropPage, LinkOutsideAMachineTakesThePointsOfItsModel) {
  // A link of the device directly below the model: outside any machine.
  const OBJID link = container->add(model, u"Link", CLSID_CollectorDRK411);
  container->setLinkSource(link, device);
  container->setInstance(link, static_cast<ICollectorOnLineDevice*>(monitor.get()));
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor, link);
  TOnLineDevicePropEditorForm* f = v->Form();
  EXPECT_TRUE(v->IsLink());
  EXPECT_TRUE(v->IsOutsideMachine());
  for (QWidget* w : std::initializer_list<QWidget*>{f->SerNumEdit, f->SerNumLabel, f->SpeedComboBox, f->SpeedLabel,
                                                    f->AddressEdit, f->AddressUpDown, f->AddressLabel, f->PortEdit,
                                                    f->PortUpDown, f->PortLabel})
    EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
  // The model's points, the one of the other machine included; no menu for a link.
  EXPECT_EQ(v->Points().size(), 4u);
  EXPECT_EQ(v->Map(kPointVibration).entries, (std::vector<ULONG>{1, 0, 4, 0}));
  v->PointsMenuPopup(f->VibroGrid);
  EXPECT_TRUE(f->mnPoints->actions().isEmpty());
}

TEST_F(PropPage, GridCellsDrawnInTheirColours) {
  TOnLineDevicePropEditor* v = open(CLSID_OnLineDevicePropEditor);
  TChannelGrid* grid = v->Form()->VibroGrid;
  grid->setCurrentCell(2, 1);
  const QPalette& p = grid->palette();
  const QRect cell(0, 0, 60, 20);
  auto colourOf = [&](TOnLineDevicePropEditor* page, int col, int row) {
    QImage image(cell.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    page->DrawChannelCell(grid, painter, col, row, cell);
    painter.end();
    return image.pixelColor(cell.width() - 2, cell.height() - 2);
  };
  EXPECT_EQ(colourOf(v, 1, 0), p.color(QPalette::Button));       // header
  EXPECT_EQ(colourOf(v, 0, 3), p.color(QPalette::Button));       // channel number
  EXPECT_EQ(colourOf(v, 1, 2), p.color(QPalette::ToolTipBase));  // the current row
  EXPECT_EQ(colourOf(v, 2, 3), p.color(QPalette::Base));
  // The grid as it shows: the header row is drawn in button face.
  QImage shot(grid->size(), QImage::Format_RGB32);
  grid->render(&shot);
  EXPECT_EQ(shot.pixelColor(grid->columnWidth(0) + 20, grid->rowHeight(0) / 2 + 2), p.color(QPalette::Button));
  // The header text lies at left + 4 and inside the row.
  QImage header(cell.size(), QImage::Format_RGB32);
  QPainter painter(&header);
  v->DrawChannelCell(grid, painter, 0, 0, cell);
  painter.end();
  bool ink = false;
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < cell.height(); ++y) ink = ink || header.pixelColor(x, y) != p.color(QPalette::Button);
  EXPECT_FALSE(ink);
}

// The channel grid on its own: its viewport placed while hidden, keys move the current cell
// within the table and scroll it into view, a press makes the cell under the mouse current, a
// cell is found where it is drawn, and fewer rows drop a current cell past them.
TEST(ChannelGrid, KeysAndPressesMoveTheCurrentCell) {
  TChannelGrid grid;
  int changes = 0;
  grid.onSelectCell = [&] { ++changes; };
  // Sized while hidden, its viewport fits the new size as soon as rows are set (the page sizes
  // the columns and the grid's height by it before the page shows).
  grid.resize(300, 105);
  grid.setRowCount(40);
  grid.setDefaultRowHeight(20);
  EXPECT_GT(grid.viewport()->height(), 90);
  EXPECT_GT(grid.viewport()->width(), 250);
  EXPECT_LT(grid.viewport()->width(), 300);  // without the scroll bar
  grid.show();
  auto key = [&](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, k, m);
    QApplication::sendEvent(&grid, &e);
  };
  auto current = [&] { return std::pair(grid.currentRow(), grid.currentColumn()); };
  key(Qt::Key_Down);  // no current cell yet: from the first
  EXPECT_EQ(current(), std::pair(1, 0));
  for (int i = 0; i < 4; ++i) key(Qt::Key_Right);
  EXPECT_EQ(current(), std::pair(1, 2));
  key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(current(), std::pair(39, 2));
  EXPECT_TRUE(grid.viewport()->rect().contains(grid.visualRect(grid.model()->index(39, 0))));
  key(Qt::Key_PageUp);
  EXPECT_EQ(grid.currentRow(), 39 - grid.viewport()->height() / 20);
  key(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(current(), std::pair(0, 2));
  EXPECT_EQ(grid.verticalScrollBar()->value(), 0);

  const QPoint at(grid.columnWidth(0) + 5, 45);
  const QModelIndex target = grid.indexAt(at);
  ASSERT_TRUE(target.isValid());
  EXPECT_EQ(target.row(), 2);
  EXPECT_EQ(target.column(), 1);
  EXPECT_EQ(grid.indexAt(grid.visualRect(target).center()), target);
  QMouseEvent press(QEvent::MouseButtonPress, at, grid.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &press);
  EXPECT_EQ(current(), std::pair(2, 1));
  EXPECT_FALSE(grid.indexAt(QPoint(grid.columnWidth(0) + grid.columnWidth(1) + grid.columnWidth(2), 5)).isValid());
  EXPECT_EQ(changes, 7);  // every move but the clamped ones
  grid.setRowCount(2);
  EXPECT_EQ(current(), std::pair(-1, -1));
}

// A workstation whose container runs in the container server: the device's storage is a proxy
// (of a storage served over a local socket), and the template it hands out comes by value, which
// this process reads only with the template's class on the value-object list. The page is the
// first there to read the template (no proxy of the device's own interfaces has loaded the
// libraries of its values yet): the storage's proxy/stub library loads it. The storage notes
// whether the template could be read when the page asked for it. Runs in a process of its own,
// which has loaded no template library.
class ServedStorage final : public qx::ComObject<ServedStorage, IDataStorage> {
 public:
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID, void**) override {
    ++asked;
    readable = qx::isValueObjectClass(CLSID_OnLineDeviceTemplate);
    return E_NOTIMPL;
  }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
  int asked = 0;
  bool readable = false;
};

TEST(PropPageServed, TheTemplateCanBeReadWhenThePageFirstAsksForIt) {
  ASSERT_TRUE(qx::test::registerComponents(
      {"ZeltValueObjects", "qxdatcls", "SurveyGatherDO", "ZeltDict_HandBooks", "SurveyGatherView", "qxpl_proxyst"}));
  ASSERT_FALSE(qx::isValueObjectClass(CLSID_OnLineDeviceTemplate));
  constexpr CLSID kStorageClass = {0x2F6B0C41, 0x7A13, 0x4E58, {0x91, 0x3D, 0x5C, 0x0E, 0x82, 0x47, 0xB6, 0x1A}};
  auto storage = qx::makeObject<ServedStorage>();
  auto create = [&storage, kStorageClass](REFCLSID clsid, REFIID iid, void** ppv) -> HRESULT {
    return clsid == kStorageClass ? storage->QueryInterface(iid, ppv) : REGDB_E_CLASSNOTREG;
  };
  std::unique_ptr<qx::remote::LocalServer> server;
  ASSERT_EQ(qx::remote::LocalServer::start({"served-storage", create, static_cast<uint32_t>(geteuid())}, &server),
            S_OK);
  std::unique_ptr<qx::remote::Connection> connection;
  ASSERT_EQ(qx::remote::Connection::connectLocal(qx::remote::localSocketPath("served-storage"), 20000, &connection),
            S_OK);
  qx::ComPtr<IDataStorage> served;
  ASSERT_EQ(connection->createInstance(kStorageClass, IID_IDataStorage, served.put_void()), S_OK);
  qx::setResourceLanguage(1033);
  auto container = qx::fakes::FakeContainer::create();
  auto refData = qx::fakes::FakeRefData::create();
  container->setGlobal(CLSID_RefData, refData.get());
  const OBJID machine = container->add(container->root(), u"M1", CLSID_MachineNode);
  const OBJID device = container->add(machine, u"DRK-411", CLSID_CollectorDRK411);
  container->setInstance(device, served.get());
  for (const tagFactoryData& row : classTable()) {
    if (*row.pClsid != CLSID_OnLineDevicePropEditor) continue;
    TUnknown* object = nullptr;
    ASSERT_EQ(row.pfnCreate(nullptr, &object), S_OK);
    ASSERT_EQ(object->Init(), S_OK);
    qx::ComPtr<IUnknown> page;
    ASSERT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
    object->NondelegatingRelease();
    auto* v = static_cast<TOnLineDevicePropEditor*>(object);
    EXPECT_EQ(v->BindToObject(container.get(), &device, 0), S_OK);
    EXPECT_EQ(v->Command(F_EO_SHOW), S_OK);
    EXPECT_EQ(storage->asked, 1);
    EXPECT_TRUE(storage->readable);
    v->UnbindFromObject();
  }
}

}  // namespace
}  // namespace surveygatherview
