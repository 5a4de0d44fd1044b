// The collector pages offscreen on the framework's viewer base: real collector objects of
// FieldUnitsClass in a fake container (their storages in memory, the reference data with a chosen
// system of units and unit list); the communication page with the real control and adapter over
// the DRK-740 driver on the simulated analyzer.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <cstring>

#include "adapter.h"
#include "collector.h"
#include "pages.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qx/fakes/drk740driver.h"
#include "qx/fakes/objects.h"
#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxbasecf/classdll.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxdbobj/dbservices.h"

// Walks each collector page through its life: a collector is made in the fake container, its
// template bytes are edited, a page is bound and shown, widgets are changed and applied, and the
// stored template is read back. PagesTest owns the shared state (container, reference data, open
// collectors, pages), and its helpers carry out those steps; CommunicationTest adds a class object
// for the adapter, a host window and the simulated driver. Results are mostly compared at layout
// offsets in the stored records, so a test sees what was saved and not just what a form displays.
// Pages have to be unbound before the collectors, and the collectors let go before the container.
extern "C" HRESULT DllRegisterServer();

using qx::ComPtr;

namespace fuview::test {
namespace {

namespace L = fuclass::layout;

// The connection page's buttons of the collector control.
constexpr int kConnectButton = 201, kDisconnectButton = 202;

// One object answers for both the unit tables and the system of units. A test changes the tables
// through `tables` and the system through `system`, and must do so before the page is shown,
// because the unit list is built from both.
class UnitsRefData final : public qx::ComObject<UnitsRefData, IQueryRefData, IQX_SystemOfUnits> {
 public:
  // 1 keeps the unit list in the order of the rows; 2 moves the base unit to the end.
  LONG system = 1;
  qx::ComPtr<qx::fakes::FakeRefData> tables = qx::fakes::FakeRefData::create();
  // Forwarded unchanged, so the fake tables record the filters a page asked for and a test can
  // look at them with filtersAsked().
  HRESULT QueryRefData(DWORD lang, DWORD arg, IUnknown* filter, REFGUID kind, void** ppv) override {
    return tables->QueryRefData(lang, arg, filter, kind, ppv);
  }
  // A page that came to rely on this or on the two unit getters below would meet a failure code
  // here, not a made-up value.
  HRESULT SetCurrentSystem(LONG) override { return E_NOTIMPL; }
  HRESULT GetCurrentSystem(LONG* p) override { return *p = system, S_OK; }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID, void**) override { return E_NOTIMPL; }
};

// Sensitivity units of group 12: the base unit 104 first, then three more.
std::vector<qx::fakes::UnitRow> sensitivityUnits() {
  // Row order matters: tests change rows by position (0 is mV, 2 is mm/s) and insert at position
  // 2. The last row belongs to group 13, so a list filtered by group 12 has four entries out of
  // these five rows.
  return {{104, u"Voltage", u"mV", 12},
          {101, u"Acceleration", u"m/s2", 12},
          {102, u"Velocity", u"mm/s", 12},
          {103, u"Displacement", u"um", 12},
          {201, u"Frequency", u"Hz", 13}};
}

// The offset counts bytes into a raw record; copying the four bytes avoids any demand on the
// alignment of b + o.
LONG longAt(const BYTE* b, size_t o) {
  LONG v = 0;
  std::memcpy(&v, b + o, 4);
  return v;
}
float floatAt(const BYTE* b, size_t o) {
  float v = 0;
  std::memcpy(&v, b + o, 4);
  return v;
}
// Reads up to the first zero character, so the record must hold a terminated text at this offset.
// Comparing the result therefore also checks where a cut text was ended.
std::u16string textAt(const BYTE* b, size_t o) { return std::u16string(reinterpret_cast<const char16_t*>(b + o)); }

class PagesTest : public ::testing::Test {
 protected:
  // Runs once for each suite, so CommunicationTest, which inherits it, registers the components
  // again. Registration must come before the first test, since the collectors and pages create
  // their helper objects by class id.
  static void SetUpTestSuite() {
    ASSERT_EQ(DllRegisterServer(), S_OK);  // the container library's own parts
    ASSERT_TRUE(qx::test::registerComponents(
        {"qxutilcls", "ZeltValueObjects", "ValueObjects", "qxdatcls", "FieldUnitsDO", "ZeltDict_HandBooks",
         "ZeltDict_DomainObjects", "ZeltErrorInfo", "ZeltDict_FieldUnits", "FieldUnitsConverters", "FieldUnitsClass",
         "FieldUnitsX", "FieldUnitsAdapter", "FieldUnitsView"}));
    // The tests compare English label texts such as "Device model:", so the language is fixed
    // before any page loads its strings.
    qx::setResourceLanguage(1033);
  }
  void SetUp() override {
    // A failed apply tells the user in a box: answered here, and counted.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions&) { return ++boxes_, IDOK; });
    // A plain pointer owned by the fixture: it is deleted in TearDown after the pages, the
    // collectors and the container reference have been let go.
    dll_ = IBaseClassDll_Create(nullptr, fuclass::g_classTable, 0);
    ASSERT_NE(dll_, nullptr);
    c_ = qx::fakes::FakeContainer::create();
    // The container gets one opener for each collector class. The lambda copies the factory
    // pointer, which keeps that factory alive as long as the opener, and passes the container's
    // create data on to it.
    for (const GUID* id : {&CLSID_CollectorDRK210, &CLSID_CollectorDRK220, &CLSID_CollectorDRK740}) {
      ComPtr<IClassObjectFactory> f;
      ASSERT_EQ(dll_->GetClassObject(*id, IID_PPV_ARGS(&f)), S_OK);
      c_->setOpener(*id, [f](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
        return f->CreateObject(riid, &d, ppv);
      });
    }
    refData_ = qx::makeObject<UnitsRefData>();
    refData_->tables->setUnitRows(sensitivityUnits());
    // The object implements two interfaces, so the cast names the one that is handed over. The
    // pages find it under the reference data class id.
    c_->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData_.get()));
  }
  // The order counts: pages are unbound while their collectors and container still exist, then the
  // page and object references go, then the container's instances, the container and the class
  // table. The message box answer is removed last because it captures this fixture.
  void TearDown() override {
    for (auto& p : pages_) {
      // pages_ keeps only IUnknown, so the interface that can unbind is asked for here. A page
      // that a test has already unbound is unbound a second time, which must stay harmless.
      ComPtr<IEditObject> eo;
      if (SUCCEEDED(p->QueryInterface(IID_IEditObject, eo.put_void()))) eo->UnbindFromObject();
    }
    pages_.clear();
    objects_.clear();
    // The collectors hold the container: let them go first.
    for (const OBJID& id : ids_) c_->setInstance(id, nullptr);
    ids_.clear();
    c_.reset();
    delete dll_;
    qx::ui::setMessageBoxAutoAnswer({});
  }
  // A collector of the class under the root, made and kept open; `edit` changes its template
  // before it is stored.
  OBJID collector(REFCLSID clsid, const std::function<void(IQXPLPortableDevTemplate3*)>& edit = {}) {
    const OBJID id = c_->add(c_->root(), u"DRK", clsid);
    // Both storages are attached before the open below, so that the new collector finds a place
    // for its data.
    c_->setStorage(id, F_OBJ_SHARED_STORAGE, qx::fakes::FakeStorage::create().get());
    c_->setStorage(id, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
    ComPtr<IDataStorage> ds;
    // F_OPEN_CREATE opens the object as a newly made one. Without an `edit` a test therefore works
    // with the defaults of the class, for example serial number 1 on a DRK-740.
    EXPECT_EQ(c_->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), F_OPEN_CREATE), S_OK);
    if (ds && edit) {
      ComPtr<IQXPLPortableDevTemplate3> t;
      EXPECT_EQ(ds->GetDataTemplate(IID_IQXPLPortableDevTemplate3, t.put_void()), S_OK);
      // The edit changes the bytes of the template just fetched; SetDataTemplate then hands them
      // back to the collector, so a test need not know how they are stored.
      edit(t.get());
      EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    }
    // Paired with setInstance(id, nullptr) in TearDown, which is why the id is remembered below.
    c_->setInstance(id, ds.get());
    objects_.push_back(ds);
    ids_.push_back(id);
    return id;
  }
  // Opens the collector again through the container, without F_OPEN_CREATE, and asks for its
  // template, so a test compares what the collector holds and not what the page kept. The result
  // is null when the open fails.
  ComPtr<IQXPLPortableDevTemplate3> stored(const OBJID& id) {
    ComPtr<IDataStorage> ds;
    EXPECT_EQ(c_->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0), S_OK);
    ComPtr<IQXPLPortableDevTemplate3> t;
    if (ds) {
      EXPECT_EQ(ds->GetDataTemplate(IID_IQXPLPortableDevTemplate3, t.put_void()), S_OK);
    }
    return t;
  }
  template <class Page>
  Page* page(size_t row, const OBJID& id) {
    TUnknown* object = nullptr;
    EXPECT_EQ(classTable()[row].pfnCreate(nullptr, &object), S_OK);
    EXPECT_EQ(object->Init(), S_OK);
    ComPtr<IUnknown> unk;
    EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, unk.put_void()), S_OK);
    // Gives back the reference from the creation. It must come after the query above, whose result
    // is by then what holds the object.
    object->NondelegatingRelease();
    pages_.push_back(unk);
    auto* p = static_cast<Page*>(object);
    EXPECT_EQ(p->BindToObject(c_.get(), &id, 0), S_OK);
    return p;
  }
  // S_OK from the show does not promise a form: when the container refuses its mode the command
  // still succeeds and Form() is null, so tests check the form first.
  TCollectorDRKXProperties* properties(const OBJID& id) {
    auto* p = page<TCollectorDRKXProperties>(1, id);
    EXPECT_EQ(p->Command(F_EO_SHOW), S_OK);
    return p;
  }

  IBaseClassDll* dll_ = nullptr;
  ComPtr<qx::fakes::FakeContainer> c_;
  ComPtr<UnitsRefData> refData_;
  // In order of creation, so back() is the page made last.
  std::vector<ComPtr<IUnknown>> pages_;
  std::vector<ComPtr<IDataStorage>> objects_;
  std::vector<OBJID> ids_;
  // Counts the message boxes that were answered during one test.
  int boxes_ = 0;
};

TEST_F(PagesTest, RegistrationOffersThePagesForTheThreeCollectors) {
  // The properties page appears under two class ids with the same texts and icon; only the
  // category and the viewer priority (5000 and 100) differ.
  const struct {
    const char16_t* page;
    const char16_t* description;
    const char16_t* icon;
    DWORD text, priority;
    const char* category;
  } rows[] = {
      {u"{7B032619-475A-41F1-B336-0CA7C4DA7117}", u"Collector DRKX Communication Page", u",ICON_DEVICE_CONNECT", 2158,
       2100, "{7ECBD117-5997-4A02-BD1F-9559FDBDBEC5}"},
      {u"{56770BF0-E108-4F0D-9D3D-A3BA68A4C2A4}", u"Collector DRKX Properties Page", u",ICON_TEXTPAGE1", 2150, 5000,
       "{7ECBD117-5997-4A02-BD1F-9559FDBDBEC5}"},
      {u"{6A302764-5208-4BFD-88FD-193CAAD76B51}", u"Collector DRKX Properties Page", u",ICON_TEXTPAGE1", 2150, 100,
       "{34BCE212-A657-41DA-8013-CE1F7D725BEA}"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(qx::toUtf8(r.page));
    const std::u16string key = u"CLSID\\" + std::u16string(r.page);
    EXPECT_EQ(qx::test::readClassesString(key), r.description);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\DefaultIcon"), r.icon);
    EXPECT_EQ(qx::test::readClassesDword(key, u"LocaleNameId"), r.text);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    // The whole list is compared, so an additional or a missing category fails as well.
    EXPECT_EQ(qx::test::classesSubkeys(key + u"\\Implemented Categories"),
              (std::vector<std::string>{r.category, "{F4B2053E-C386-4B7F-9714-D4F9000E6C01}"}));
    // Three pages for three collector classes: nine viewer entries are checked in all.
    for (const char16_t* served : {u"{4929F79D-9F32-4D3B-9E23-992FE97700C5}", u"{CC8E2D54-472E-4CC0-8A73-5C41A00781C0}",
                                   u"{7BE37D2C-44B9-4846-A0B2-3300BCA56163}"}) {
      const std::u16string viewer = u"CLSID\\" + std::u16string(served) + u"\\DefaultViewer\\" + r.page;
      EXPECT_EQ(qx::test::readClassesDword(viewer, u"ViewerGroupNumber"), 1u);
      EXPECT_EQ(qx::test::readClassesDword(viewer, u"ViewerPriority"), r.priority);
    }
  }
}

TEST_F(PagesTest, ADrk740ShowsItsIdentityTransducersAndUnits) {
  const OBJID id = collector(CLSID_CollectorDRK740, [](IQXPLPortableDevTemplate3* t) {
    const LONG serial = 4711, version = 3, soft = 21;
    const float sens1 = 2.5f, sens2 = 0.01f;
    std::memcpy(t->GetSettings() + L::kSerial, &serial, 4);
    std::memcpy(t->GetSettings() + L::kVersion, &version, 4);
    std::memcpy(t->GetSettings() + L::kSoftVer, &soft, 4);
    std::memcpy(t->GetSettings() + L::kSens1, &sens1, 4);
    std::memcpy(t->GetSettings() + L::kSens2, &sens2, 4);
    // Six characters of two bytes make 12, so the terminating zero is not copied. This works
    // because the comment of a new collector is empty, and the same goes for the model name below.
    std::memcpy(t->GetSettings() + L::kComment, u"Line 5", 12);
    std::memcpy(t->GetTransducers() + L::kModel2, u"AC-102", 12);
  });
  TCollectorDRKXProperties* p = properties(id);
  TCollectorDRKXPropertiesForm* f = p->Form();
  ASSERT_TRUE(f);
  EXPECT_FALSE(p->ReadOnly());
  EXPECT_EQ(f->Type->text(), "DRK-740 Analyzer");
  EXPECT_EQ(f->TypeLabel->text(), "Device model:");
  EXPECT_EQ(f->TransducersLabel->text(), "Transducers");
  EXPECT_EQ(f->Channel2->text(), "Channel 2");
  EXPECT_FALSE(f->CollectorImage->pixmap().isNull());
  EXPECT_EQ(f->SerNumCSpinEdit->value(), 4711);
  EXPECT_EQ(f->VersionCSpinEdit->value(), 3);
  EXPECT_EQ(f->VersionEdit->text(), "21");
  EXPECT_EQ(f->DescriptionMemo->toPlainText(), "Line 5");
  EXPECT_EQ(f->Model2Edit->text(), "AC-102");
  // The shortest useful form is expected: 2.5 without trailing zeros, and 0.01 without the digits
  // that a float adds when it is widened.
  EXPECT_EQ(f->Sens1Edit->text(), "2.5");
  EXPECT_EQ(f->Sens2Edit->text(), "0.01");
  EXPECT_FALSE(f->TransducerGroup->isHidden());
  EXPECT_FALSE(f->Channel2Group->isHidden());
  EXPECT_FALSE(f->UnitValueComboBox->isHidden());
  EXPECT_TRUE(f->UnitValueLabel->isHidden());
  // System of units 1: the group's units in the reference data's order, the device's selected.
  ASSERT_EQ(f->UnitValueComboBox->count(), 4);
  EXPECT_EQ(f->UnitValueComboBox->itemText(0), "mV");
  EXPECT_EQ(f->UnitValueComboBox->currentText(), "mm/s");
  EXPECT_EQ(f->Units1Label->text(), "mV / mm/s");
  EXPECT_TRUE(f->Sens1Edit->isEnabled());
  // The list was asked for by group 12 alone, which is why the Hz row of group 13 is absent above.
  EXPECT_EQ(refData_->tables->filtersAsked().back(), std::vector<ULONG>{12});
}

// The entries the user typed are written back: numbers read as far as they go, texts cut so that
// their zero fits, letters as a sensitivity 0.01; another unit saves its own identifier.
// A stored model name and unit names that read as markup ("<B>", "<i>" are tags) are shown as
// written.
TEST_F(PagesTest, TheModelAndTheUnitsAreShownAsWritten) {
  // Qt's accessible name of a label taken as rich text is the plain text left once the tags are
  // read. A swallowed "<B>" therefore shows up here as missing, while text() would return the
  // source string either way.
  auto shown = [](QLabel* label) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
    return a ? a->text(QAccessible::Name) : QString();
  };
  std::vector<qx::fakes::UnitRow> units = sensitivityUnits();
  // Row 0 is the base unit and row 2 the one a new DRK-740 selects, so both halves of the "base /
  // chosen" label carry a tag.
  units[0].abbreviation = u"m<B>V";
  units[2].abbreviation = u"<i>x</i>";
  refData_->tables->setUnitRows(units);
  const auto named = [](IQXPLPortableDevTemplate3* t) {
    // Seven characters and the zero, 16 bytes. The zero is needed here because the name already in
    // the field, "DRK-740 Analyzer", is longer and its tail would otherwise remain.
    std::memcpy(t->GetDescription() + L::kTypeName, u"DRK <B>", 16);
  };
  TCollectorDRKXPropertiesForm* f = properties(collector(CLSID_CollectorDRK740, named))->Form();
  ASSERT_TRUE(f);
  EXPECT_EQ(shown(f->Type), "DRK <B>");
  ASSERT_EQ(f->UnitValueComboBox->currentText(), "<i>x</i>");
  EXPECT_EQ(shown(f->Units1Label), "m<B>V / <i>x</i>");
  EXPECT_EQ(shown(f->Units2Label), "m<B>V / <i>x</i>");
  f = properties(collector(CLSID_CollectorDRK220))->Form();  // a fixed unit
  ASSERT_TRUE(f);
  EXPECT_EQ(shown(f->UnitValueLabel), "m<B>V / <i>x</i>");
}

TEST_F(PagesTest, SavingWritesTheEntriesIntoTheCollector) {
  const OBJID id = collector(CLSID_CollectorDRK740);
  TCollectorDRKXProperties* p = properties(id);
  TCollectorDRKXPropertiesForm* f = p->Form();
  ASSERT_TRUE(f);
  f->SerNumCSpinEdit->setValue(123);
  f->VersionCSpinEdit->setValue(7);
  // The leading space is skipped and reading stops at the letter, so 42 is stored.
  f->VersionEdit->setText(" 42b");
  // 1100 characters against a field that keeps 1023 and the zero; the serial number text below is
  // cut from 200 to 127 in the same way.
  f->DescriptionMemo->setPlainText(QString(1100, u'd'));
  f->TrsSerNum1Edit->setMaxLength(32767);  // a longer text than the edit takes by typing
  f->TrsSerNum1Edit->setText(QString(200, u's'));
  // No number at all: the stored sensitivity becomes 0.01, not 0.
  f->Sens1Edit->setText("abc");
  f->Sens2Edit->setText("3.25");
  // Chosen by name, since the position depends on the system of units. The row of m/s2 has the
  // identifier 101, which is what must be stored.
  f->UnitValueComboBox->setCurrentIndex(f->UnitValueComboBox->findText("m/s2"));
  ASSERT_EQ(p->Command(F_EO_APPLY), S_OK);
  auto t = stored(id);
  EXPECT_EQ(longAt(t->GetSettings(), L::kSerial), 123);
  EXPECT_EQ(longAt(t->GetSettings(), L::kVersion), 7);
  EXPECT_EQ(longAt(t->GetSettings(), L::kSoftVer), 42);
  EXPECT_EQ(textAt(t->GetSettings(), L::kComment), std::u16string(1023, u'd'));
  EXPECT_EQ(textAt(t->GetTransducers(), L::kSerNum1), std::u16string(127, u's'));
  EXPECT_EQ(floatAt(t->GetSettings(), L::kSens1), 0.01f);
  EXPECT_EQ(floatAt(t->GetSettings(), L::kSens2), 3.25f);
  EXPECT_EQ(longAt(t->GetSettings(), L::kUnitSens), 101);

  // Shown again from the stored values; a firmware text without a number stores 0.
  ASSERT_EQ(p->Command(F_EO_SHOW), S_OK);
  // The form is fetched again after the second show, so the test does not rely on the old pointer.
  f = p->Form();
  EXPECT_EQ(f->Sens1Edit->text(), "0.01");
  f->VersionEdit->setText("beta");
  ASSERT_EQ(p->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(longAt(stored(id)->GetSettings(), L::kSoftVer), 0);
}

// Only what the user changed is written: a stored serial or version beyond its spin box, or a
// comment whose last character does not fit whole, does not come back altered.
TEST_F(PagesTest, ValuesBeyondTheirFieldsAreNotAlteredBySaving) {
  const OBJID id = collector(CLSID_CollectorDRK740, [](IQXPLPortableDevTemplate3* t) {
    // Serial and version are larger than their spin boxes can show, so the boxes hold other
    // numbers than the record. Writing the boxes back without a change by the user would replace
    // the stored values.
    const LONG serial = 123456789, version = 1234, soft = -2;
    std::memcpy(t->GetSettings() + L::kSoftVer, &soft, 4);
    const float sens1 = 0.123456789f, sens2 = 98.7654321f;  // more digits than the seven shown
    std::memcpy(t->GetSettings() + L::kSerial, &serial, 4);
    std::memcpy(t->GetSettings() + L::kVersion, &version, 4);
    std::memcpy(t->GetSettings() + L::kSens1, &sens1, 4);
    std::memcpy(t->GetSettings() + L::kSens2, &sens2, 4);
  });
  TCollectorDRKXProperties* p = properties(id);
  TCollectorDRKXPropertiesForm* f = p->Form();
  ASSERT_TRUE(f);
  // The emoji takes two UTF-16 units, which makes 1024 in all. A plain cut at 1023 would keep the
  // first half of the pair, so the text has to end after the 1022 letters.
  f->DescriptionMemo->setPlainText(QString(1022, u'd') + QString::fromUtf16(u"\U0001F600"));
  ASSERT_EQ(p->Command(F_EO_APPLY), S_OK);
  auto t = stored(id);
  EXPECT_EQ(longAt(t->GetSettings(), L::kSerial), 123456789);
  EXPECT_EQ(longAt(t->GetSettings(), L::kVersion), 1234);
  EXPECT_EQ(longAt(t->GetSettings(), L::kSoftVer), -2);
  EXPECT_EQ(textAt(t->GetSettings(), L::kComment), std::u16string(1022, u'd'));
  // Compared exactly: the seven digits shown, 0.1234568, read back as a different float, so
  // equality holds only if the untouched edit was not written.
  EXPECT_EQ(floatAt(t->GetSettings(), L::kSens1), 0.123456789f);
  EXPECT_EQ(floatAt(t->GetSettings(), L::kSens2), 98.7654321f);
  // A value the user set is saved.
  ASSERT_EQ(p->Command(F_EO_SHOW), S_OK);
  // Changes are tracked for each field: the serial number becomes 5, while the version, still
  // beyond its box, remains 1234.
  p->Form()->SerNumCSpinEdit->setValue(5);
  ASSERT_EQ(p->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(longAt(stored(id)->GetSettings(), L::kSerial), 5);
  EXPECT_EQ(longAt(stored(id)->GetSettings(), L::kVersion), 1234);
}

// System of units 2: the base unit goes last; with a list of five entries the chosen entry's own
// identifier is saved.
TEST_F(PagesTest, SystemOfUnits2PutsTheBaseUnitLastAndSavesTheChosenUnit) {
  // Set before the collector is made and the page shown, so both meet system 2 from the start.
  refData_->system = 2;
  auto units = sensitivityUnits();
  // Gives the order 104, 101, 105, 102, 103. Pa lies inside the list with an identifier out of
  // sequence, so a save that worked the identifier out from the position would be caught.
  units.insert(units.begin() + 2, {105, u"Pressure", u"Pa", 12});
  refData_->tables->setUnitRows(units);
  const OBJID id = collector(CLSID_CollectorDRK740);  // unit 112, which the list lacks
  TCollectorDRKXProperties* p = properties(id);
  QComboBox* combo = p->Form()->UnitValueComboBox;
  ASSERT_EQ(combo->count(), 5);
  EXPECT_EQ(combo->itemText(4), "mV");
  EXPECT_EQ(combo->currentText(), "mV");  // not the device's: the base unit
  combo->setCurrentIndex(combo->findText("Pa"));
  // The label follows the selection at once, before anything is applied.
  EXPECT_EQ(p->Form()->Units2Label->text(), "mV / Pa");
  ASSERT_EQ(p->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(longAt(stored(id)->GetSettings(), L::kUnitSens), 105);
  ASSERT_EQ(p->Command(F_EO_SHOW), S_OK);
  EXPECT_EQ(p->Form()->UnitValueComboBox->currentText(), "Pa");
}

TEST_F(PagesTest, ReadOnlyContainerDisablesEveryInputAndSavesNothing) {
  const OBJID id = collector(CLSID_CollectorDRK740);
  // The mode is changed before the page is bound, so the page reads it while it builds its form.
  ASSERT_EQ(static_cast<IContainerMode*>(c_.get())->setMode(1), S_OK);
  TCollectorDRKXProperties* p = properties(id);
  ASSERT_TRUE(p->Form());
  EXPECT_TRUE(p->ReadOnly());
  for (QWidget* w : p->Form()->Inputs()) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // A disabled spin box still takes a value from code. This leaves a changed entry on the page, so
  // the unchanged serial number 1 below shows that SaveData left it out while returning S_OK.
  p->Form()->SerNumCSpinEdit->setValue(99);
  EXPECT_EQ(p->SaveData(), S_OK);
  EXPECT_EQ(longAt(stored(id)->GetSettings(), L::kSerial), 1);
}

TEST_F(PagesTest, PlugAndPlayOnADrk740ShowsMinusOneAndKeepsTheSensitivities) {
  const OBJID id = collector(CLSID_CollectorDRK740, [](IQXPLPortableDevTemplate3* t) {
    const LONG pnp = 1;
    const float sens = 2.5f;
    // Only the flag and the first sensitivity are set; the page must show -1 in both edits without
    // regard to the stored 2.5.
    std::memcpy(t->GetTransducers() + L::kPnP, &pnp, 4);
    std::memcpy(t->GetSettings() + L::kSens1, &sens, 4);
  });
  TCollectorDRKXProperties* p = properties(id);
  TCollectorDRKXPropertiesForm* f = p->Form();
  EXPECT_TRUE(f->PlugnPlayCheckBox->isChecked());
  EXPECT_EQ(f->Sens1Edit->text(), "-1");
  EXPECT_EQ(f->Sens2Edit->text(), "-1");
  EXPECT_FALSE(f->Sens1Edit->isEnabled());
  EXPECT_FALSE(f->Units2Label->isEnabled());
  // An unrelated change gives the apply something to write, so the test can show that the
  // displayed -1 does not reach the record with it.
  f->SerNumCSpinEdit->setValue(5);
  ASSERT_EQ(p->Command(F_EO_APPLY), S_OK);
  auto t = stored(id);
  EXPECT_EQ(floatAt(t->GetSettings(), L::kSens1), 2.5f);
  EXPECT_EQ(longAt(t->GetTransducers(), L::kPnP), 1);
  // Unchecked: the last values taken, editable again.
  f->PlugnPlayCheckBox->click();
  EXPECT_EQ(f->Sens1Edit->text(), "2.5");
  EXPECT_TRUE(f->Sens1Edit->isEnabled());
}

TEST_F(PagesTest, OneChannelHidesTheSecondAndNoTransducersHideTheirPart) {
  // The DRK-220 has one channel and a fixed unit, so its unit appears in a label and not in the
  // list.
  TCollectorDRKXProperties* p = properties(collector(CLSID_CollectorDRK220));
  TCollectorDRKXPropertiesForm* f = p->Form();
  EXPECT_FALSE(f->TransducerGroup->isHidden());
  EXPECT_FALSE(f->Channel1Group->isHidden());
  EXPECT_TRUE(f->Channel2Group->isHidden());
  EXPECT_TRUE(f->UnitValueComboBox->isHidden());  // the unit is fixed
  EXPECT_FALSE(f->UnitValueLabel->isHidden());
  EXPECT_EQ(f->UnitValueLabel->text(), "mV / mm/s");

  const OBJID drk210 = collector(CLSID_CollectorDRK210);
  p = properties(drk210);
  f = p->Form();
  EXPECT_TRUE(f->TransducerGroup->isHidden());
  EXPECT_TRUE(f->Channel1Group->isHidden());
  EXPECT_TRUE(f->Channel2Group->isHidden());
  f->DescriptionMemo->setPlainText("Spare");
  // The edit belongs to a hidden part but still accepts text from code. The apply saves the
  // comment and leaves the model name empty, so hidden entries are not written.
  f->Model1Edit->setText("ignored");
  ASSERT_EQ(p->Command(F_EO_APPLY), S_OK);
  auto t = stored(drk210);
  EXPECT_EQ(textAt(t->GetSettings(), L::kComment), u"Spare");
  EXPECT_EQ(textAt(t->GetTransducers(), L::kModel1), u"");
}

// Bad input: no mode, no data storage, no record access: the page stays empty; a save without
// the collector's data fails with a failure code and the entries stay marked.
TEST_F(PagesTest, WithoutModeOrDataThePageStaysEmpty) {
  const OBJID id = collector(CLSID_CollectorDRK740);
  // Binding and showing still return S_OK without a mode; the refusal is seen only in the missing
  // form and in the E_FAIL of SaveData.
  c_->refuseMode(true);
  TCollectorDRKXProperties* p = properties(id);
  EXPECT_FALSE(p->Form());
  EXPECT_EQ(p->SaveData(), E_FAIL);
  c_->refuseMode(false);

  // SetUp sets an opener only for the three collector classes, so this node gives the page no
  // collector data. Unlike the refused mode, the form is there but its texts are empty.
  const OBJID plain = c_->add(c_->root(), u"Plain", CLSID_PlantNode);
  p = properties(plain);
  ASSERT_TRUE(p->Form());
  EXPECT_EQ(p->Form()->Type->text(), "");
  p->Form()->SerNumCSpinEdit->setValue(3);
  EXPECT_TRUE(FAILED(p->Command(F_EO_APPLY)));
  // One box for the failed apply. The direct SaveData above failed too and added none, so it is
  // the command that tells the user.
  EXPECT_EQ(boxes_, 1);
  EXPECT_EQ(p->Form()->SerNumCSpinEdit->value(), 3);
}

// ---- the communication page ----

// The adapter class in this process: the real adapter, its Disconnect and Finalize counted; or,
// failing, a class that cannot be made.
class AdapterClass final : public qx::ComObject<AdapterClass, IClassFactory> {
 public:
  // Stands between the page and the real adapter: calls are passed on with their results, while
  // Finalize and Disconnect are counted in the owner. The counts live there so that a test can
  // still read them after the page has released its adapter.
  class Recording final : public qx::ComObject<Recording, IQXPL_PortDev_Adapter> {
   public:
    Recording(IQXPL_PortDev_Adapter* real, AdapterClass* owner) : real_(real), owner_(owner) {}
    HRESULT Initialize(IUnknown* d, IUnknown* c) override {
      // The flag is read at the time of the call, so the adapter can be made normally and fail
      // only in this step.
      return owner_->failInitialize ? E_INVALIDARG : real_->Initialize(d, c);
    }
    // Counted before the call is passed on, so an attempt that fails is counted too; Disconnect
    // does the same.
    HRESULT Finalize() override { return ++owner_->finalizes, real_->Finalize(); }
    HRESULT Connect(REFIID riid, void** ppv) override { return real_->Connect(riid, ppv); }
    HRESULT LoadRoute(IUnknown* r, REFIID riid, void** ppv) override { return real_->LoadRoute(r, riid, ppv); }
    HRESULT DeleteRoute(USHORT n, REFIID riid, void** ppv) override { return real_->DeleteRoute(n, riid, ppv); }
    HRESULT GetRouteData(USHORT n, IUnknown* m, REFIID r1, void** p1, REFIID r2, void** p2, REFIID r3,
                         void** p3) override {
      return real_->GetRouteData(n, m, r1, p1, r2, p2, r3, p3);
    }
    HRESULT WriteRouteData(LONG f, IUnknown* a, IUnknown* b) override { return real_->WriteRouteData(f, a, b); }
    HRESULT WriteOutRouteData(LONG f, IUnknown* a) override { return real_->WriteOutRouteData(f, a); }
    HRESULT Disconnect() override { return ++owner_->disconnects, real_->Disconnect(); }

   private:
    qx::ComPtr<IQXPL_PortDev_Adapter> real_;
    // A plain pointer without a reference: the class object must outlive its adapters. The fixture
    // holds it in adapterClass_ while the pages are taken down.
    AdapterClass* owner_;
  };

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (fail) return CLASS_E_CLASSNOTAVAILABLE;
    // attach takes over the reference that came with `new`, and the wrapper then keeps the adapter
    // through its own pointer.
    auto real = qx::ComPtr<fuadapter::QXPL_PortDev_Adapter>::attach(new fuadapter::QXPL_PortDev_Adapter(nullptr));
    auto wrapped = qx::makeObject<Recording>(static_cast<IQXPL_PortDev_Adapter*>(real.get()), this);
    // The local pointer lets go on return, which leaves the caller's reference to hold the
    // wrapper.
    return wrapped->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

  // Set by a test before the page is shown, because the page makes and initialises its adapter
  // while loading.
  bool fail = false, failInitialize = false;
  int disconnects = 0, finalizes = 0;
};

class CommunicationTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    fuadapter::ReadSettings();
    adapterClass_ = qx::makeObject<AdapterClass>();
    // Creating the adapter by its class id now reaches this class object. REGCLS_MULTIPLEUSE lets
    // one registration serve several creations, as in the test that shows three pages.
    ASSERT_EQ(CoRegisterClassObject(CLSID_QXPL_PortDev_Adapter, adapterClass_.get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    host_.resize(700, 620);
  }
  void TearDown() override {
    // The pages go first, and with them their adapters, while the class object is still
    // registered; the registration is withdrawn afterwards.
    PagesTest::TearDown();
    CoRevokeClassObject(cookie_);
  }
  // Puts the page's form into a host window, as a main window would, and lets pending events run
  // so that the control is up before a test looks for its buttons. A page without a form is
  // returned as it is.
  TCollectorDRKXCommunication* communication(const OBJID& id) {
    auto* p = page<TCollectorDRKXCommunication>(0, id);
    EXPECT_EQ(p->Command(F_EO_SHOW), S_OK);
    if (p->ContainerForm()) p->ContainerForm()->setParent(&host_);
    host_.show();
    QCoreApplication::processEvents();
    return p;
  }
  // The control names its buttons by number, so id 201 is found as the object name "201". Null
  // when there is no form or no such button.
  QAbstractButton* button(TCollectorDRKXCommunication* p, int id) {
    return p->Form() ? p->Form()->findChild<QAbstractButton*>(QString::number(id)) : nullptr;
  }
  QWidget host_;
  // Constructed with the fixture, so the simulated driver is in place before any page connects.
  qx::fakes::SimulatedDrk740Driver drk740_;
  qx::ComPtr<AdapterClass> adapterClass_;
  DWORD cookie_ = 0;
};

TEST_F(CommunicationTest, TheControlTalksToTheAnalyzerThroughTheAdapter) {
  drk740_.analyzer.setIdentity(1, 1, 1);
  const OBJID id = collector(CLSID_CollectorDRK740);
  c_->add(id, u"Route A", CLSID_RouteNode);
  TCollectorDRKXCommunication* p = communication(id);
  ASSERT_TRUE(p->Form());
  EXPECT_EQ(p->LoadResult(), S_OK);
  EXPECT_TRUE(p->Adapter());
  EXPECT_TRUE(p->Form()->DRKXActiveX->IsRunning());
  QAbstractButton* connect = button(p, kConnectButton);
  ASSERT_TRUE(connect);
  ASSERT_TRUE(connect->isEnabled());
  connect->click();
  // The click alone led through control and adapter to one driver object, and commands arrived at
  // the analyzer.
  EXPECT_EQ(drk740_.created, 1);
  EXPECT_FALSE(drk740_.analyzer.commands.empty());
  ASSERT_TRUE(button(p, kDisconnectButton));
  EXPECT_TRUE(button(p, kDisconnectButton)->isEnabled());

  // Shown again: the same control, still connected; saving saves nothing.
  TCollectorDRKXCommunicationForm* form = p->Form();
  ASSERT_EQ(p->Command(F_EO_HIDE), S_OK);
  ASSERT_EQ(p->Command(F_EO_SHOW), S_OK);
  // Hiding keeps the form. A rebuilt one would have lost the connection that the enabled
  // disconnect button shows.
  EXPECT_EQ(p->Form(), form);
  EXPECT_TRUE(button(p, kDisconnectButton)->isEnabled());
  EXPECT_EQ(p->SaveData(), S_OK);
  EXPECT_EQ(adapterClass_->disconnects, 0);

  // While the page is shown the main window does not close; the control is finalised (the device
  // link closed) before it goes with its form, and the window may close again.
  QCloseEvent refused;
  // The event is sent straight to the window, so the answer can be read from it without the window
  // really closing.
  QApplication::sendEvent(&host_, &refused);
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_TRUE(form->ClosingRefused());
  ComPtr<IEditObject> eo;
  ASSERT_EQ(pages_.back()->QueryInterface(IID_PPV_ARGS(&eo)), S_OK);
  // Unbinding destroys the form, so `form` must not be used from here on; the test asks the page
  // again.
  EXPECT_EQ(eo->UnbindFromObject(), S_OK);
  EXPECT_FALSE(p->Form());
  // At least one: closing the link is required, but how often the control repeats it is left open.
  EXPECT_GE(adapterClass_->disconnects, 1);
  QCloseEvent allowed;
  QApplication::sendEvent(&host_, &allowed);
  EXPECT_TRUE(allowed.isAccepted());
}

// The stored adapter class is only taken when it is the portable device adapter; a class that
// cannot be made, or a failing step, leaves the control created but not initialised.
TEST_F(CommunicationTest, AForeignOrMissingAdapterLeavesTheControlUninitialised) {
  const OBJID foreign = collector(CLSID_CollectorDRK740, [](IQXPLPortableDevTemplate3* t) {
    // Overwrites the adapter id in the description with the id of another registered class, so the
    // refusal comes from the comparison and not from a failed creation.
    std::memcpy(t->GetDescription() + L::kAdapter, &CLSID_QXPL_PortDev_X, sizeof(CLSID));
  });
  TCollectorDRKXCommunication* p = communication(foreign);
  ASSERT_TRUE(p->Form());
  // The control exists and draws its buttons although the load failed; the connect button being
  // disabled is how the user sees it.
  EXPECT_TRUE(p->Form()->DRKXActiveX->HasObject());
  EXPECT_EQ(p->LoadResult(), E_FAIL);
  EXPECT_FALSE(p->Adapter());
  ASSERT_TRUE(button(p, kConnectButton));
  EXPECT_FALSE(button(p, kConnectButton)->isEnabled());

  // A converter that the description does not name: the load ends before the adapter.
  const OBJID noConverter = collector(CLSID_CollectorDRK740, [](IQXPLPortableDevTemplate3* t) {
    // A zeroed class id is how the description says that there is no converter.
    std::memset(t->GetDescription() + L::kConverter, 0, sizeof(CLSID));
  });
  p = communication(noConverter);
  EXPECT_EQ(p->LoadResult(), E_FAIL);
  EXPECT_FALSE(p->Adapter());

  // The adapter class cannot be made.
  adapterClass_->fail = true;
  p = communication(collector(CLSID_CollectorDRK740));
  // The code from the class object reaches LoadResult unchanged, unlike the E_FAIL of the two
  // cases above.
  EXPECT_EQ(p->LoadResult(), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_FALSE(p->Adapter());
  EXPECT_FALSE(button(p, kConnectButton)->isEnabled());
}

// An adapter whose initialisation fails is forgotten: the control gets none and stays not ready.
TEST_F(CommunicationTest, AFailingAdapterInitialisationHandsTheControlNoAdapter) {
  adapterClass_->failInitialize = true;
  TCollectorDRKXCommunication* p = communication(collector(CLSID_CollectorDRK740));
  // The load itself counts as successful here, so LoadResult cannot tell this case from a good
  // one; the missing adapter and the disabled button do.
  EXPECT_EQ(p->LoadResult(), S_OK);
  EXPECT_FALSE(p->Adapter());
  ASSERT_TRUE(button(p, kConnectButton));
  EXPECT_FALSE(button(p, kConnectButton)->isEnabled());
}

}  // namespace
}  // namespace fuview::test
