// The route map of the collector route editor (header texts, rows from the grid, bands and
// pages) and the route editor's tool-bar commands, on the fake container and the fake grid.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QGroupBox>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <cstring>
#include <optional>

#include "collroute.h"
#include "custprev.h"
#include "hrcheck.h"
#include "inspreport.h"
#include "pagecheck.h"
#include "pagefixture.h"
#include "qx/fakes/objects.h"
#include "qx/fakes/rigeditor.h"
#include "qx/ui/filedialog.h"
#include "qx/oleauto.h"
#include "qx/screenshot.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/portabledev.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_point.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"
#include "qxreport/preview.h"
#include "qxreport/report.h"
#include "routemap.h"
#include "routenames.h"
#include "trsmodels.h"

namespace routemaptest {

using namespace pageviewers;

// Plants root "Plants" → "Holding" → plant "Plant" → shop "Shop" with the device and the
// machines M1 (element E1: P1, the pair P2/P3, the two-channel point MP of C1 and C2) and M2
// (element E2: Q1).
class RouteMapTest : public pvtest::PageTest {
 protected:
  // Runs once before the first test of the suite, not before each one, so the registration of the
  // grid libraries is shared by the tests below.
  static void SetUpTestSuite() {
    ASSERT_EQ(pvtest::registerGridLibraries(), 0);
  }
  // The base goes first, because the lines after it already use the container. Everything else
  // here is the common starting state: reference tables, automatic answers, the object tree, one
  // transducer model and a printer name.
  void SetUp() override {
    PageTest::SetUp();
    container->setGlobal(CLSID_RefData, refData.get());
    refData->setTable(REFDATA_UNIT_GROUP_TYPES, pvtest::refTable({{22, u"Velocity"}, {21, u"Acceleration"}}, true).get());
    refData->setTable(REFDATA_AVERAGE_TYPES, pvtest::refTable({{1, u"Linear"}}, false).get());
    refData->setTable(REFDATA_AVERAGE_SYNC_TYPES, pvtest::refTable({{1, u"Internal"}}, false).get());
    refData->setTable(REFDATA_WINDOW_TYPES, pvtest::refTable({{1, u"Rectangular"}}, false).get());
    // A failed check is noted in checks and answered with GoOn, so it neither asks nor stops the
    // code under test. The handler captures this fixture, which is why TearDown has to take it out
    // again.
    SetHrCheckPolicy([this](const std::u16string& t) {
      checks.push_back(t);
      return HrDecision::GoOn;
    });
    SetHrCheckLog([](const std::u16string&) {});
    // Message boxes are answered at once, since nobody is there to close them. The handler reads
    // answer at the time of the box, so a test can switch between IDYES and IDNO from one command
    // to the next.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o);
      return answer;
    });
    const OBJID root = container->root();
    // Holding and Plant are both plant nodes, one inside the other, so the printed path has two
    // parts: "Holding\Plant". The plants root above them is not part of it.
    plantsRoot = container->add(root, u"Plants", CLSID_PlantRootNode);
    holding = container->add(plantsRoot, u"Holding", CLSID_PlantNode);
    plant = container->add(holding, u"Plant", CLSID_PlantNode);
    shop = container->add(plant, u"Shop", CLSID_SegmentNode);
    // The device goes through add and not straight to the container, because templ needs a storage
    // to put its template in.
    device = add(shop, u"PCX", CLSID_CollectorPCX25);
    templ<IPCX25Template>(device, CLSID_PCX25Template, IID_IPCX25Template)->GetPtr()->SerialNumber = 2501;
    m1 = container->add(shop, u"M1", CLSID_MachineNode);
    const OBJID model1 = container->add(m1, u"Model", CLSID_MachineModelNode);
    e1 = container->add(model1, u"E1", CLSID_ElemModelNode);
    // The numbers come back in the row codes: directions 9, 10, 11 and 14 print as H, V, A and R.
    // P1 with number 3 gives "3 H P1c", P2 with number 0 gives "# V P2c", and P3 with a blank text
    // code gives just "5 A".
    p1 = point(e1, u"P1", 9, 3, u"P1c");
    p2 = point(e1, u"P2", 10, 0, u"P2c");
    p3 = point(e1, u"P3", 11, 5, u" ");
    mp = container->add(e1, u"MP", CLSID_MultiChanelPointNode);
    c1 = point(mp, u"C1", 14, 7, u"C1c");
    c2 = add(mp, u"C2", CLSID_PointNode);  // no templates: an empty code
    m2 = container->add(shop, u"M2", CLSID_MachineNode);
    const OBJID model2 = container->add(m2, u"Model", CLSID_MachineModelNode);
    const OBJID e2 = container->add(model2, u"E2", CLSID_ElemModelNode);
    q1 = point(e2, u"Q1", 9, 1, u"Q");
    // Grid rows refer to this model by its id 5 and then print "AC-5"; an id that is not in the
    // list prints "Standard".
    auto model = std::make_unique<tagPointTrsModel>();
    model->nModelId = 5;
    model->sName = u"AC-5";
    models.Add(std::move(model));
    // The name is read anew at each call, so a test can clear or restore printer while a page is
    // open.
    qx::report::setDefaultPrinterFunction([this] { return printer; });
  }
  // The page goes first, while the hooks and the container it was bound to are still in place. The
  // hooks come next because their lambdas point into this fixture, and the close wait is put back
  // since it is shared by the tests and some of them shorten it.
  void TearDown() override {
    page.reset();
    SetHrCheckPolicy({});
    SetHrCheckLog({});
    qx::report::setDefaultPrinterFunction({});
    routeMapCloseWait() = RouteMapCloseWait{};
    PageTest::TearDown();
  }

  // Adds an object that can hold templates. The container gets the storage as the object's
  // instance, and storages keeps a typed reference to the same one, so a test can go on filling it
  // after the page has read it.
  OBJID add(const OBJID& parent, const char16_t* name, const CLSID& clsid) {
    const OBJID id = container->add(parent, name, clsid);
    auto s = qx::makeObject<qx::fakes::FakeTemplateStorage>();
    container->setInstance(id, static_cast<IDataStorage*>(s.get()));
    storages.emplace_back(id, s);
    return id;
  }
  // Finds the storage by object id. Objects added straight to the container, such as the machines,
  // have none here and give null, so templ is meant for ids that came from add.
  qx::fakes::FakeTemplateStorage* storageOf(const OBJID& id) {
    for (auto& [k, s] : storages)
      if (k == id) return s.get();
    return nullptr;
  }
  // Creates the template by its class id and files it in the object's storage under iid, the key
  // the storage is searched by. The local reference ends with the method; the raw pointer returned
  // stays good because the storage holds the object.
  template <class T>
  T* templ(const OBJID& id, const CLSID& clsid, REFIID iid) {
    qx::ComPtr<T> t;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, t.put_void()), S_OK);
    storageOf(id)->templates[iid] = qx::ComPtr<IUnknown>(static_cast<IUnknown*>(t.get()));
    return t.get();
  }
  // A measuring point needs two templates: direction and text code sit in the point template, the
  // point number in the link template. Leaving both out, as for C2, is how a point with an empty
  // code is made.
  OBJID point(const OBJID& parent, const char16_t* name, LONG direction, LONG number, const char16_t* code) {
    const OBJID id = add(parent, name, CLSID_PointNode);
    IPointTemplate* t = templ<IPointTemplate>(id, CLSID_PointTemplate, IID_IPointTemplate);
    t->GetPtr()->direction_type_id = direction;
    t->SetTextCode(code);
    templ<IPtLinkTemplate>(id, CLSID_PtLinkTemplate, IID_IPtLinkTemplate)->GetPtr()->point_number = number;
    return id;
  }

  // ---- the page ----
  TCollectorRouteEditor* show(const OBJID& id) {
    // The old page is destroyed before a new one is made, so pointers returned by an earlier show
    // must not be used after this. Binding comes before the show command, which has the device to
    // read by then.
    page.reset();
    page.emplace(CLSID_CollectorRouteEditor);
    EXPECT_EQ(page->eo()->BindToObject(container.get(), &id, 0), S_OK);
    EXPECT_EQ(page->eo()->Command(F_EO_SHOW), S_OK);
    return editor();
  }
  // Asks the current page each time; the result is null if the page is of another class.
  TCollectorRouteEditor* editor() const { return dynamic_cast<TCollectorRouteEditor*>(page->page); }
  // Reads the list from the form the page has now, since a command that reloads the page may have
  // replaced the one a test got earlier.
  QStringList comboItems() const {
    QStringList out;
    QComboBox* c = editor()->RouteForm()->RoutesComboBox;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
  }
  // The rename dialog answered with the name (OK pressed), or cancelled.
  void answerDialog(std::optional<QString> name) {
    // Stands in for the modal run of the dialog. Caption and offered name are noted before the new
    // name is typed, and OnOK is called so that the dialog's own check decides the result. The
    // name is captured by value, because the command runs after answerDialog has returned.
    editor()->RunRenameDialog = [name, this](TRenameDialog& d) {
      captions.push_back(d.windowTitle());
      shownNames.push_back(d.NameEdit->text());
      if (!name) return int(QDialog::Rejected);
      d.NameEdit->setText(*name);
      d.OnOK();
      return d.result();
    };
  }

  qx::fakes::RigEditorClasses classes;
  qx::ComPtr<qx::fakes::FakeRefData> refData = qx::fakes::FakeRefData::create();
  // Holds a reference to each storage for the length of the test, next to the id storageOf looks
  // for.
  std::vector<std::pair<OBJID, qx::ComPtr<qx::fakes::FakeTemplateStorage>>> storages;
  // Optional, so that a test can close the page and open another one within its run.
  std::optional<pvtest::PageRef> page;
  TPointTrsModelList models;
  QString printer = QStringLiteral("Office PDF");
  int answer = IDYES;
  QStringList captions, shownNames;
  std::vector<std::u16string> checks;
  // Ids of the objects SetUp makes; the tests use them as grid keys and as parents for further
  // objects.
  OBJID plantsRoot, holding, plant, shop, device, m1, e1, p1, p2, p3, mp, c1, c2, m2, q1;
};

// A stand-alone grid whose elements hold rows with these keys.
class MapGrid {
 public:
  // The editor and the grid pointer are declared below but initialised before this body runs, so
  // the editor already exists when it is asked for its grid.
  MapGrid() { EXPECT_EQ(editor->GetGrid(grid.put()), S_OK); }
  // A new element; rows are added to the last element.
  void element() {
    qx::ComPtr<IElementArray> elements;
    qx::ComPtr<IElement> el;
    EXPECT_EQ(grid->GetElementsArray(elements.put()), S_OK);
    EXPECT_EQ(elements->Add(el.put()), S_OK);
    // The points array of the new element replaces the one held before. Until the first call of
    // element there is none, so element has to come before row.
    EXPECT_EQ(el->GetPoints(points.put()), S_OK);
  }
  // A row with the key and, per channel, the transducer's model id and serial number.
  void row(std::vector<OBJID> key, std::vector<std::pair<ULONG, const char16_t*>> transducers = {}) {
    qx::ComPtr<IPoint> p;
    ASSERT_EQ(points->Add(p.put()), S_OK);
    if (!key.empty()) {
      // The key is the bare bytes of the ids one after another, and the length counts bytes, not
      // ids: a key of three ids is 3 * sizeof(OBJID) long. A row without a key gets no user data
      // at all.
      ASSERT_EQ(p->SetUserData(reinterpret_cast<const BYTE*>(key.data()), static_cast<ULONG>(key.size() * sizeof(OBJID))),
                S_OK);
    }
    // Channels count from 0 in the grid, while the printed rows number them from 1.
    for (ULONG c = 0; c < transducers.size(); ++c) {
      qx::ComPtr<ITransducer> t;
      ASSERT_EQ(p->Transducer(c, t.put()), S_OK);
      t->put_ModelID(transducers[c].first);
      t->put_SerialNumber(qx::Bstr(transducers[c].second).get());
    }
  }
  qx::ComPtr<qx::fakes::FakeRigEditor> editor = qx::fakes::FakeRigEditor::create();
  qx::ComPtr<IRigEditorGrid> grid;
  qx::ComPtr<IPointArray> points;
};

// All bits set, which is -1 when read as a signed number. A row with this id prints "Standard",
// just like one whose id is not in the model list.
constexpr ULONG kNoModel = 0xFFFFFFFFu;

// ---- header texts ----

TEST_F(RouteMapTest, HeaderTextsForEachDeviceClass) {
  struct Case {
    const char* what;
    CLSID clsid;
    const char* type;
  } cases[] = {
      {"PCX-45", CLSID_CollectorPCX45, "PCX-45 Analyzer"},   {"PCX-25", CLSID_CollectorPCX25, "PCX-25 Collector"},
      {"DRK-210", CLSID_CollectorDRK210, "DRK-210 Collector"}, {"DRK-220", CLSID_CollectorDRK220, "DRK-220 Collector"},
      {"DRK-740", CLSID_CollectorDRK740, "DRK-740 Analyzer"},
  };
  // Raised before each case, so the five devices carry 101 to 105 and a number left over from the
  // case before would not pass.
  LONG serial = 100;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const OBJID d = add(shop, QString::fromLatin1(k.what).toStdU16String().c_str(), k.clsid);
    ++serial;
    if (k.clsid == CLSID_CollectorPCX45) {
      templ<IPCX45Template>(d, CLSID_PCX45Template, IID_IPCX45Template)->GetPtr()->SerialNumber = serial;
    } else if (k.clsid == CLSID_CollectorPCX25) {
      templ<IPCX25Template>(d, CLSID_PCX25Template, IID_IPCX25Template)->GetPtr()->SerialNumber = serial;
    } else {
      // For these devices the serial number is the second four-byte value of the settings. The
      // first gets the same number with one byte changed, so that reading the wrong place shows:
      // for DRK-210 the serial is 103, and a low byte of 0x7F there would read as 127.
      auto drk = qx::makeObject<pvtest::DrkTemplate>();
      std::memcpy(drk->settings, &serial, sizeof serial);  // the first value is not the number
      std::memcpy(drk->settings + 4, &serial, sizeof serial);
      drk->settings[0] = 0x7F;
      storageOf(d)->templates[IID_IQXPLPortableDevTemplate3] = qx::ComPtr<IUnknown>(static_cast<IUnknown*>(drk.get()));
    }
    QString type, number;
    EXPECT_EQ(RouteMapDeviceType(container.get(), d, &type, &number), S_OK);
    EXPECT_EQ(type, QString::fromLatin1(k.type));
    EXPECT_EQ(number, QStringLiteral("Serial No. %1").arg(serial));
  }
  // Another class: no type; a template that cannot be had keeps the serial text.
  QString type = QStringLiteral("x"), number = QStringLiteral("kept");
  // A machine is not an error, just no collector: the call succeeds and empties the type, while
  // the number keeps its text for the check further down.
  EXPECT_EQ(RouteMapDeviceType(container.get(), m1, &type, &number), S_OK);
  EXPECT_TRUE(type.isEmpty());
  const OBJID bare = add(shop, u"Bare", CLSID_CollectorPCX45);
  // The bare device has a storage with no template in it. The type follows from the class alone
  // and is filled in although the call fails; the number would need the template and stays as it
  // was.
  EXPECT_EQ(RouteMapDeviceType(container.get(), bare, &type, &number), E_NOINTERFACE);
  EXPECT_EQ(type, QStringLiteral("PCX-45 Analyzer"));
  EXPECT_EQ(number, QStringLiteral("kept"));
}

TEST_F(RouteMapTest, PlantPathAndShop) {
  QString path, name;
  // A plant two levels below the plants root.
  EXPECT_EQ(RouteMapPlantPath(container.get(), device, &path), S_OK);
  // The path is made of the plants between the plants root and the shop, joined by backslashes;
  // neither "Plants" nor "Shop" is in it.
  EXPECT_EQ(path, QStringLiteral("Holding\\Plant"));
  EXPECT_EQ(RouteMapShopName(container.get(), device, &name), S_OK);
  EXPECT_EQ(name, QStringLiteral("Shop"));
  // A device without a shop, and one outside any plant.
  const OBJID direct = add(plant, u"Direct", CLSID_CollectorPCX25);
  EXPECT_EQ(RouteMapShopName(container.get(), direct, &name), S_OK);
  EXPECT_TRUE(name.isEmpty());
  EXPECT_EQ(RouteMapPlantPath(container.get(), direct, &path), S_OK);
  EXPECT_EQ(path, QStringLiteral("Holding\\Plant"));
  // path, too, still holds the last plant's text here, and a device outside any plant has to empty
  // it.
  const OBJID outside = add(container->root(), u"Loose", CLSID_CollectorPCX25);
  EXPECT_EQ(RouteMapPlantPath(container.get(), outside, &path), S_OK);
  EXPECT_TRUE(path.isEmpty());
  // Without a container the answer is S_FALSE, which is a success code and no error.
  EXPECT_EQ(RouteMapPlantPath(nullptr, device, &path), S_FALSE);
  // Title and date line.
  EXPECT_EQ(RouteMapTitle(QStringLiteral("R1"), true), QStringLiteral("\u00ABR1\u00BB"));
  // With false as its second argument the title stays empty, even though a name is given.
  EXPECT_TRUE(RouteMapTitle(QStringLiteral("R1"), false).isEmpty());
  const QDateTime at(QDate(2026, 3, 4), QTime(7, 5));
  // The date is expected in the system's own short form, so the test holds on machines with other
  // settings. The time has two digits in both places, "07:05".
  EXPECT_EQ(RouteMapDateLine(at),
            QStringLiteral("Created by %1 at 07:05").arg(QLocale::system().toString(at.date(), QLocale::ShortFormat)));
}

// ---- rows ----

struct ExpectedRow {
  // A number of 0 with an empty name marks the second channel of the point in the row above; both
  // are printed as blank cells.
  int number;
  const char* name;
  const char* code;
  int channel;
  const char* transducer;
  const char* serial;
  const char* element;
};

TEST_F(RouteMapTest, RowTable) {
  // Numbers run on across elements and machines, and rows that are left out use none up: MP is 3,
  // Q1 is 4 although a row without a key lies between them, and the last P1 is 5.
  MapGrid g;
  g.element();
  g.row({p1}, {{5, u"S-1"}});                                   // single, known model
  // Two points side by side in one key are a pair: the names are joined to "P2 + P3", and each
  // channel takes the code of its own point.
  g.row({p2, p3}, {{kNoModel, u"S-2"}, {99, u"S-3"}});           // pair; -1 and an unknown model
  // Here the key ends with the point that owns the two channels. Its name MP labels the row, while
  // the codes come from C1 and C2; C2 has no templates, so the second code is blank.
  g.row({c1, c2, mp}, {{5, u"S-4"}, {5, u"S-5"}});               // two-channel point
  g.row({}, {});                                                 // no key: left out
  g.element();
  g.row({q1}, {{5, u"S-6"}});
  g.row({plant}, {{5, u"S-7"}});                                 // no machine: left out
  g.element();
  // M1 has been listed before, but M2 came in between. The rows follow the walking order, so a
  // second M1 block is opened and the row does not join the first one.
  g.row({p1}, {{5, u"S-8"}});                                    // M1 comes back
  TRouteReportData data;
  TRouteMapBuilder builder(container.get(), &models);
  ASSERT_EQ(builder.Build(g.grid.get(), data), S_OK);

  const std::vector<std::pair<const char*, std::vector<ExpectedRow>>> expected = {
      {"M1",
       {{1, "P1", "3 H P1c", 1, "AC-5", "S-1", "E1"},
        {2, "P2 + P3", "# V P2c", 1, "Standard", "S-2", "E1"},
        {0, "", "5 A", 2, "Standard", "S-3", "E1"},
        {3, "MP", "7 R C1c", 1, "AC-5", "S-4", "E1"},
        {0, "", "", 2, "AC-5", "S-5", "E1"}}},
      {"M2", {{4, "Q1", "1 H Q", 1, "AC-5", "S-6", "E2"}}},
      {"M1", {{5, "P1", "3 H P1c", 1, "AC-5", "S-8", "E1"}}},
  };
  // The sizes are asserted before the loops index into data, here for the machines and below for
  // the rows of each, so a missing row ends the test cleanly.
  ASSERT_EQ(data.size(), expected.size());
  for (size_t m = 0; m < expected.size(); ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(data[m]->Name, QString::fromLatin1(expected[m].first));
    ASSERT_EQ(data[m]->points.size(), expected[m].second.size());
    for (size_t r = 0; r < expected[m].second.size(); ++r) {
      SCOPED_TRACE(r);
      const TPointReportData& row = *data[m]->points[r];
      const ExpectedRow& e = expected[m].second[r];
      EXPECT_EQ(row.number, e.number);
      EXPECT_EQ(row.pointName, QString::fromLatin1(e.name));
      EXPECT_EQ(row.code, QString::fromLatin1(e.code));
      EXPECT_EQ(row.channel, e.channel);
      EXPECT_EQ(row.transducer, QString::fromLatin1(e.transducer));
      EXPECT_EQ(row.serialNumber, QString::fromLatin1(e.serial));
      EXPECT_EQ(row.element, QString::fromLatin1(e.element));
    }
  }
  // A point whose name cannot be read is left out; the direction table was asked once.
  EXPECT_EQ(builder.PointCode(p1), QStringLiteral("3 H P1c"));
  // From the first call on, reading a name fails. A second builder is used, so nothing the first
  // one has already read can help. Build still succeeds, and a machine whose rows have all dropped
  // out leaves no empty block behind.
  container->failFrom("GetObjectName", 1, E_FAIL);
  TRouteReportData none;
  TRouteMapBuilder failing(container.get(), &models);
  ASSERT_EQ(failing.Build(g.grid.get(), none), S_OK);
  // Setting S_OK takes the injected failure away again.
  container->failFrom("GetObjectName", 1, S_OK);
  EXPECT_TRUE(none.empty());
}

// ---- bands and pages ----

// Records the bands in print order with the texts of some labels.
class BandRecorder final : public qx::report::ExportFilter {
 public:
  // Accepts the start, as a false here would stand for an export that could not begin; end
  // likewise passes on the outcome it is given.
  bool begin(const qx::report::Report&) override { return true; }
  void newPage(int) override {}
  // The label texts are read while the band is being printed, because the same band object comes
  // round again for the next row with other values. Frame sides are noted at the same moment,
  // since the bottom line differs from row to row.
  void band(const qx::report::Band& b, int, const qx::report::PaintContext& ctx) override {
    names << b.name();
    if (b.name() == QLatin1String("ValuesStringsBand")) {
      QStringList row;
      for (const auto& p : b.printables())
        if (dynamic_cast<const qx::report::Label*>(p.get())) row << p->text(ctx);
      rows << row.join(QLatin1Char('|'));
      bottoms.push_back((b.frame.sides & qx::report::Frame::Bottom) != 0);
    }
    if (b.name() == QLatin1String("MashineChildBand"))
      for (const auto& p : b.printables())
        if (p->name == QLatin1String("MashineNameLabel")) machines << p->text(ctx);
  }
  bool end(bool ok) override { return ok; }
  QString errorString() const override { return {}; }
  QStringList names, rows, machines;
  std::vector<bool> bottoms;
};

// Sample data of the shape the builder delivers: Pump has one point with two channels, hence a
// second row with number 0 and no name, and Fan has one point with an empty serial number.
TRouteReportData twoMachines() {
  TRouteReportData data;
  auto machine = [&data](const char* name, std::vector<TPointReportData> rows) {
    auto m = std::make_unique<TMashineReportData>();
    m->Name = QString::fromLatin1(name);
    // Each row is copied into an object of its own, as the report data holds its rows by pointer.
    for (auto& r : rows) m->points.push_back(std::make_unique<TPointReportData>(r));
    data.push_back(std::move(m));
  };
  machine("Pump", {{1, "A + B", "1 H", 1, "AC-5", "S1", "Motor"}, {0, "", "2 V", 2, "AC-5", "S2", "Motor"}});
  machine("Fan", {{2, "C", "# A", 1, "Standard", "", "Shaft"}});
  return data;
}

TEST_F(RouteMapTest, BandSequenceOfTwoMachinesAndOfNone) {
  const TRouteMapHeader header{QStringLiteral("Holding\\Plant"), QStringLiteral("Shop"), QStringLiteral("PCX-25 Collector"),
                               QStringLiteral("Serial No. 7"), QStringLiteral("\u00ABNorth\u00BB")};
  TRouteReportData data = twoMachines();
  TCollectorRouteReportForm form;
  // The form is given pointers to the header and the data, not values. Both are declared before
  // the form, so they outlive it.
  form.AttachHandlers(&header, &data);
  form.SetCaptions();
  BandRecorder rec;
  ASSERT_TRUE(form.QuickRep1().exportTo(rec));
  // These four bands open each machine's block, so with two machines they are expected twice, each
  // time followed by that machine's value rows.
  const QStringList machineBlock = {"StartTableStringsBand", "MashineChildBand", "SpaceChildBand", "CaptionChildBand"};
  QStringList expected = {"TitleBand", "ChildTitleBand"};
  expected << machineBlock << "ValuesStringsBand" << "ValuesStringsBand" << machineBlock << "ValuesStringsBand"
           << "QRBand1" << "ChildBand1";
  EXPECT_EQ(rec.names, expected);
  EXPECT_EQ(rec.machines, (QStringList{"Pump", "Fan"}));
  // The second channel's number 0 comes out as an empty cell, not as "0", which gives the two bars
  // at the start. Fan's missing serial number gives the two bars after "Standard".
  EXPECT_EQ(rec.rows, (QStringList{"1|A + B|1 H|1|AC-5|S1|Motor", "||2 V|2|AC-5|S2|Motor",
                                   "2|C|# A|1|Standard||Shaft"}));
  EXPECT_EQ(rec.bottoms, (std::vector<bool>{false, true, true}));  // the bottom line on a machine's last row
  // Header texts and the centred route label.
  qx::report::Label* route = form.label("RouteLabel");
  qx::report::Label* name = form.label("RouteNameLabel");
  EXPECT_EQ(form.label("PlantNameLabel")->caption, QStringLiteral("Holding\\Plant"));
  EXPECT_EQ(form.label("CollectorSerNumLabel")->caption, QStringLiteral("Serial No. 7"));
  EXPECT_EQ(form.label("CollectorMapLabel")->caption, QStringLiteral("Route Map"));
  // Caption and name are centred together as one line of 1033 pixels with a gap of 5. With widths
  // of 40 and 60 the line takes 105, so the caption starts at 516 - 52 = 464 and the name at 464 +
  // 40 + 5 = 509.
  EXPECT_EQ(route->geometry.left(), 1033 / 2 - (route->geometry.width() + name->geometry.width() + 5) / 2);
  EXPECT_EQ(name->geometry.left(), route->geometry.left() + route->geometry.width() + 5);
  EXPECT_EQ(form.logo(), inspLogo(true));  // English resources: the English logo

  // Frames: 2 in the preview, 1 on the printer.
  std::vector<QPicture> pages;
  // The same form is rendered twice: the line width follows the target of the latest run, so it
  // has to change from 2 to 1 without a new form.
  ASSERT_TRUE(form.QuickRep1().render(qx::report::Target::Preview, pages));
  EXPECT_EQ(form.band("ValuesStringsBand")->frame.width, 2);
  ASSERT_TRUE(form.QuickRep1().render(qx::report::Target::Printer, pages));
  EXPECT_EQ(form.band("CaptionChildBand")->frame.width, 1);

  // No machine: the title and the closing band only.
  TRouteReportData empty;
  TCollectorRouteReportForm bare;
  bare.AttachHandlers(&header, &empty);
  BandRecorder none;
  ASSERT_TRUE(bare.QuickRep1().exportTo(none));
  // An empty list must not print the table's opening bands, as a heading without rows would be
  // left standing on the page.
  EXPECT_EQ(none.names, (QStringList{"TitleBand", "ChildTitleBand", "QRBand1", "ChildBand1"}));
}

TEST_F(RouteMapTest, PagesOfTheMap) {
  const TRouteMapHeader header{QStringLiteral("Plant"), QStringLiteral("Shop"), QStringLiteral("PCX-25 Collector"),
                               QStringLiteral("Serial No. 7"), QStringLiteral("\u00ABNorth\u00BB")};
  TRouteReportData data = twoMachines();
  // Enough rows of the first machine for a second page.
  for (int i = 0; i < 30; ++i)
    data[0]->points.push_back(std::make_unique<TPointReportData>(TPointReportData{3 + i, "P", "#", 1, "AC-5", "", "E"}));
  TCollectorRouteReportForm form;
  form.AttachHandlers(&header, &data);
  form.SetCaptions();
  qx::report::Report& r = form.QuickRep1();
  // Lays the report out without printing it; the page count and page images below come from this
  // run.
  ASSERT_TRUE(r.prepare(false));
  ASSERT_EQ(r.printer().pageCount(), 2);
  const QImage first = r.printer().pageImage(0);
  EXPECT_GT(first.width(), first.height());  // landscape
  EXPECT_TRUE(qx::test::hasContent(first));
  EXPECT_EQ(r.bandWidth(), 1047);
  // The file goes to a fresh temporary folder, so the run leaves nothing beside the test program.
  QPdfWriter pdf(QString::fromStdString((qx::test::makeTempDir("map") / "map.pdf").string()));
  EXPECT_TRUE(r.printTo(pdf));
}

TEST_F(RouteMapTest, RouteTitleLineStaysOnThePage) {
  // The route caption and its title are centred as one line; a title longer than the line keeps
  // the caption at the left side instead of pushing it off the page.
  const QString longTitle = QStringLiteral(
      "\u00ABМаршрут обхода №12: котлотурбинный цех №2, насосы питательные ПЭН-1…ПЭН-6, конденсатные КЭН-1…КЭН-4, "
      "циркуляционные ЦН-1…ЦН-4, дымососы и дутьевые вентиляторы котлов ТГМ-96Б\u00BB");
  // The short title shows the centring, the long one the limit. Both go through the same checks,
  // so the caption must be whole in either case.
  for (const QString& title : {QStringLiteral("\u00ABNorth\u00BB"), longTitle}) {
    const TRouteMapHeader header{QStringLiteral("Plant"), QStringLiteral("Shop"), QStringLiteral("PCX-25 Collector"),
                                 QStringLiteral("Serial No. 7"), title};
    TRouteReportData data = twoMachines();
    TCollectorRouteReportForm form;
    form.AttachHandlers(&header, &data);
    form.SetCaptions();
    qx::report::Report& r = form.QuickRep1();
    ASSERT_TRUE(r.prepare(false));
    const qx::report::Label* route = form.label("RouteLabel");
    const qx::report::Label* name = form.label("RouteNameLabel");
    const int line = form.label("CollectorMapLabel")->geometry.width();
    // An auto-sized label is drawn as wide as its text, plus one pixel; a fixed one is cut at its
    // own width whatever the text needs. The right end of what is drawn depends on which of the
    // two the title has become.
    const int drawn = name->autoSize ? name->textWidth() + 1 : name->geometry.width();
    EXPECT_GE(route->geometry.left(), 0) << title.size();
    EXPECT_EQ(route->geometry.width(), route->textWidth());
    // The one pixel over the line allows for the extra pixel counted in drawn.
    EXPECT_LE(name->geometry.left() + drawn, line + 1) << title.size();
    // A title that fits is drawn whole, centred with its caption.
    if (title != longTitle) {
      EXPECT_TRUE(name->autoSize);
      // The space left of the caption equals the space right of the title. Two pixels are allowed,
      // since halving odd widths rounds down.
      EXPECT_NEAR(route->geometry.left(), line - (name->geometry.left() + name->geometry.width()), 2);
    }
  }
}

// Draws the page of a route map whose header and rows are given, in the current language.
QImage routeMapPage(TCollectorRouteReportForm& form) {
  std::vector<QPicture> pages;
  EXPECT_TRUE(form.QuickRep1().render(qx::report::Target::Printer, pages));
  QImage img(form.QuickRep1().pageSizePixels(), QImage::Format_RGB32);
  img.fill(Qt::white);
  if (!pages.empty()) {
    QPainter p(&img);
    p.drawPicture(0, 0, pages[0]);
  }
  return img;
}

TEST_F(RouteMapTest, ColumnCaptionsStayInsideTheirColumns) {
  // Between the table's lines (3 pixels wide about x = 47, 366, 454, 512, 633, 719) each caption
  // stands whole in its column, in either language; none is cut.
  const TRouteMapHeader header{QStringLiteral("Plant"), QStringLiteral("Shop"), QStringLiteral("PCX-25 Collector"),
                               QStringLiteral("Serial No. 7"), QStringLiteral("\u00ABNorth\u00BB")};
  // Column c lies between edges[c] and edges[c + 1], so eight edges enclose the seven captions.
  // The first and the last are the sides of the band, the rest the middles of the lines.
  const int edges[] = {0, 47, 366, 454, 512, 633, 719, 1047};
  const char* captions[] = {"NumberCaptionLabel", "PointCaptionLabel", "CodeCaptionLabel", "ChannelCaptionLabel",
                            "Transducer1CaptionLabel", "SerNumCaptionLabel", "ElementCaptionLabel"};
  for (DWORD lang : {1033u, 1049u}) {
    SCOPED_TRACE(lang);
    // The language has to be set before the form is filled, as SetCaptions takes its texts in the
    // language in force. 1033 is English, 1049 Russian.
    pvtest::setLanguage(lang);
    TRouteReportData data = twoMachines();
    TCollectorRouteReportForm form;
    form.AttachHandlers(&header, &data);
    form.SetCaptions();
    const QImage page = routeMapPage(form);
    // The caption row of the first machine: below the title block, the machine line and the space.
    const int x0 = 38, top = 38 + 11 + 128 + 11 + 26 + 11;
    for (int c = 0; c < 7; ++c) {
      SCOPED_TRACE(captions[c]);
      const qx::report::Label* l = form.label(captions[c]);
      ASSERT_NE(l, nullptr);
      const int width = l->autoSize ? l->textWidth() : l->geometry.width();
      // A line three pixels wide about 47 covers 46 to 48, so the first free pixel is 49, which is
      // the edge plus 2. On the other side the edge minus 2 is the last free one: 364 before the
      // line at 366.
      EXPECT_GE(l->geometry.left(), edges[c] + 2);
      EXPECT_LE(l->geometry.left() + width, edges[c + 1] - 2);
      // Staying inside the column is not enough: a fixed label could do so by cutting its text, so
      // the text must also fit the label.
      EXPECT_LE(l->textWidth(), width);
      // Nothing but the lines is inked on the lines' sides of the column.
      for (int x : {edges[c] + 2, edges[c + 1] - 2}) {
        if (x <= 0 || x >= 1047) continue;
        for (int y = top + 3; y < top + 22; ++y) {
          // Faint grey from smoothed letter edges is let through; just the darker half of the
          // scale counts as ink.
          ASSERT_GT(qGray(page.pixel(x0 + x, y)), 128) << x << "," << y;
        }
      }
    }
  }
  // The loop ends in Russian, so English is set again.
  pvtest::setLanguage(1033);
}

TEST_F(RouteMapTest, LongPlantPathAndShopNameEndAtTheBandsSide) {
  // A path of 160 characters does not fit the line right of its caption: it is cut at the band's
  // right side, its beginning kept; a short one is drawn whole.
  QString path = QStringLiteral("Объединение");
  while (path.size() < 160) path += QStringLiteral("\\Производственная площадка %1").arg(path.size());
  for (const QString& text : {QStringLiteral("Holding\\Plant"), path}) {
    const TRouteMapHeader header{text, text, QStringLiteral("PCX-25 Collector"), QStringLiteral("Serial No. 7"),
                                 QStringLiteral("\u00ABNorth\u00BB")};
    TRouteReportData data = twoMachines();
    TCollectorRouteReportForm form;
    form.AttachHandlers(&header, &data);
    form.SetCaptions();
    ASSERT_TRUE(form.QuickRep1().prepare(false));
    for (const char* name : {"PlantNameLabel", "SegmentNameLabel"}) {
      SCOPED_TRACE(name);
      const qx::report::Label* l = form.label(name);
      // The label keeps the full text even when it is too long; what is cut is the drawing, not
      // the caption.
      EXPECT_EQ(l->caption, text);
      const int drawn = l->autoSize ? l->textWidth() + 1 : l->geometry.width();
      EXPECT_LE(l->geometry.left() + drawn, 1047) << text.size();
      // The path's length tells the two cases apart: "Holding\Plant" has 13 characters and leaves
      // the label auto-sized, while the long one must turn that off so that the label ends at the
      // band's side.
      EXPECT_EQ(l->autoSize, text.size() < 20);
    }
  }
}

TEST_F(RouteMapTest, TheCloseWaitIsBounded) {
  // A limit of 30 with a poll of 10 gives the three rounds expected below, and keeps the test
  // short.
  routeMapCloseWait() = RouteMapCloseWait{30, 10};
  TRouteReportData data = twoMachines();
  TCollectorRouteReportForm form;
  form.AttachHandlers(nullptr, &data);
  qx::report::Report& r = form.QuickRep1();
  // Both start with values that would fail the checks below, so a listener that is never called
  // cannot pass unnoticed.
  int polls = -1;
  bool idle = true;
  // The wait is started from within the layout, at the first page. The engine cannot finish while
  // its own call is waiting further up the stack, so this is the case in which an unbounded wait
  // would hang.
  r.printer().addPageListener([&](int count) {
    if (count == 1) idle = WaitRouteMapIdle(r.printer(), &polls);
  });
  r.prepare(false);
  // Inside the layout the engine never goes idle: the wait gives up after limit / poll rounds.
  EXPECT_FALSE(idle);
  EXPECT_EQ(polls, 3);
  // Once prepare has returned the engine is idle, and the wait ends without a single round.
  EXPECT_TRUE(WaitRouteMapIdle(r.printer(), &polls));
  EXPECT_EQ(polls, 0);
}

// ---- commands ----

TEST_F(RouteMapTest, NewRouteOnADeviceWithoutRoutes) {
  TCollectorRouteEditor* e = show(device);
  ASSERT_NE(e->RouteForm(), nullptr);
  answerDialog(std::nullopt);  // cancelled
  e->NewRouteCommand();
  EXPECT_TRUE(comboItems().isEmpty());
  // An empty name: refused (17123), the dialog stays open and is then cancelled.
  e->RunRenameDialog = [](TRenameDialog& d) {
    d.NameEdit->setText(QString());
    d.OnOK();
    return d.result() == QDialog::Accepted ? d.result() : int(QDialog::Rejected);
  };
  e->NewRouteCommand();
  EXPECT_TRUE(comboItems().isEmpty());
  EXPECT_EQ(boxesWithText(u"Empty object name").size(), 1u);
  answerDialog(QStringLiteral("North"));
  e->NewRouteCommand();
  EXPECT_EQ(captions.back(), QStringLiteral("Create Route"));
  // A new route is offered with an empty name field, unlike a rename, which offers the present
  // name.
  EXPECT_EQ(shownNames.back(), QString());
  EXPECT_EQ(comboItems(), QStringList{"North"});
  ASSERT_EQ(e->Routes().size(), 1u);
  EXPECT_EQ(e->CurrentRouteIndex(), 0);
  // List, index and current id are separate pieces of state, and creating a route has to bring the
  // three into line.
  EXPECT_EQ(e->CurrentRoute(), e->Routes()[0]);
  EXPECT_FALSE(e->Busy());
  GUID clsid{};
  // Asks the container and not the page, to see that a real object of the route class was made.
  ASSERT_EQ(container->GetObjectClass(&e->Routes()[0], &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_RouteNode);
  EXPECT_TRUE(e->RouteForm()->DeleteRouteButton->isEnabled());
}

TEST_F(RouteMapTest, RenameRoute) {
  const OBJID r1 = container->add(device, u"R1", CLSID_RouteNode);
  container->add(device, u"R2", CLSID_RouteNode);
  TCollectorRouteEditor* e = show(device);
  e->RouteForm()->RoutesComboBox->setCurrentIndex(1);
  // Called by hand after the index is set, so the test does not depend on whether a change made in
  // code also reports itself as a choice.
  e->RouteSelected();
  answerDialog(QString());
  e->RenameRouteCommand();  // an empty name changes nothing
  EXPECT_EQ(comboItems(), (QStringList{"R1", "R2"}));
  answerDialog(QStringLiteral("South"));
  e->RenameRouteCommand();
  EXPECT_EQ(captions.back(), QStringLiteral("Rename Route"));
  EXPECT_EQ(shownNames.back(), QStringLiteral("R2"));
  EXPECT_EQ(comboItems(), (QStringList{"R1", "South"}));
  // Renaming must not throw the selection back to the first route.
  EXPECT_EQ(e->RouteForm()->RoutesComboBox->currentIndex(), 1);
  char16_t buffer[64] = {};
  DWORD n = 0;
  // The list could show the new name without its having been stored, so the name is read back from
  // the container.
  ASSERT_EQ(container->GetObjectName(&e->Routes()[1], 64, buffer, &n), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"South");
  (void)r1;
}

TEST_F(RouteMapTest, DeleteRouteTable) {
  struct Case {
    const char* what;
    int routes, selected;
    QStringList left;
    // The index after the delete. It stays at the same place if a route has moved up there (first
    // of three: 0), falls back by one if the last was removed (2 becomes 1), and is -1 when
    // nothing is left.
    int current;
  } cases[] = {
      {"the last of three", 3, 2, {"R1", "R2"}, 1},
      {"the first of three", 3, 0, {"R2", "R3"}, 0},
      {"the only route", 1, 0, {}, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case gets a device of its own, so routes left over from the case before do not show up
    // in its list.
    const OBJID d = add(shop, u"Dev", CLSID_CollectorPCX25);
    for (int i = 0; i < k.routes; ++i)
      container->add(d, QStringLiteral("R%1").arg(i + 1).toStdU16String(), CLSID_RouteNode);
    TCollectorRouteEditor* e = show(d);
    e->RouteForm()->RoutesComboBox->setCurrentIndex(k.selected);
    e->RouteSelected();
    boxes.clear();
    // The question is asked twice: No must leave the routes as they are, Yes then deletes. That
    // makes two boxes, of which the second is checked for its text.
    answer = IDNO;
    e->DeleteRouteCommand();
    EXPECT_EQ(comboItems().size(), k.routes);
    answer = IDYES;
    e->DeleteRouteCommand();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, u"The route will be deleted.\n\nProceed?");
    EXPECT_EQ(boxes[1].caption, u"Routes");
    EXPECT_EQ(comboItems(), k.left);
    EXPECT_EQ(e->CurrentRouteIndex(), k.current);
    EXPECT_EQ(e->Routes().size(), static_cast<size_t>(k.left.size()));
    EXPECT_EQ(e->RouteForm()->RoutesComboBox->currentIndex(), k.current);
    EXPECT_FALSE(e->Busy());
    page.reset();
  }
}

// A route deleted in the tree moves the others up the list: shown again, the page keeps the
// route it showed (it showed the route that took its place).
TEST_F(RouteMapTest, ShownAgainThePageKeepsItsRouteWhenAnotherWasDeleted) {
  const OBJID r1 = container->add(device, u"R1", CLSID_RouteNode);
  const OBJID r2 = container->add(device, u"R2", CLSID_RouteNode);
  container->add(device, u"R3", CLSID_RouteNode);
  TCollectorRouteEditor* e = show(device);
  e->RouteForm()->RoutesComboBox->setCurrentIndex(1);
  e->RouteSelected();
  ASSERT_EQ(e->CurrentRoute(), r2);
  // Deletes the route behind the page's back, straight in the container, so the page's own list is
  // out of date until it is shown again.
  ASSERT_EQ(container->DeleteObject(&r1), S_OK);
  ASSERT_EQ(page->eo()->Command(F_EO_SHOW), S_OK);
  e = editor();
  EXPECT_EQ(comboItems(), (QStringList{"R2", "R3"}));
  // R2 has moved from index 1 to 0. The page must find its route by id, since the old index 1 now
  // belongs to R3.
  EXPECT_EQ(e->CurrentRoute(), r2);
  EXPECT_EQ(e->CurrentRouteIndex(), 0);
  EXPECT_EQ(e->RouteForm()->RoutesComboBox->currentIndex(), 0);
}

TEST_F(RouteMapTest, ARefusedDeleteIsToldAndKeepsTheLists) {
  container->add(device, u"R1", CLSID_RouteNode);
  const OBJID r2 = container->add(device, u"R2", CLSID_RouteNode);
  container->add(r2, u"Child", CLSID_PointNode);  // the container refuses to delete a parent
  TCollectorRouteEditor* e = show(device);
  e->RouteForm()->RoutesComboBox->setCurrentIndex(1);
  e->RouteSelected();
  boxes.clear();
  e->DeleteRouteCommand();
  // The first box is the question, answered Yes by default, the second the error. Its details name
  // the call that failed and the result 80070005, access denied.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, u"An internal error occurred. See the details of the error.");
  EXPECT_EQ(boxes[1].caption, u"Internal error");
  EXPECT_NE(boxes[1].details.find(u"IObjectContainer::DeleteObject"), std::u16string::npos);
  EXPECT_NE(boxes[1].details.find(u"80070005"), std::u16string::npos);
  // The lists may change just when the container has really deleted the object; after a refusal
  // both routes and the selection stay.
  EXPECT_EQ(comboItems(), (QStringList{"R1", "R2"}));
  EXPECT_EQ(e->Routes().size(), 2u);
  EXPECT_EQ(e->CurrentRouteIndex(), 1);
}

TEST_F(RouteMapTest, RouteMapToggledTwiceAndPrinted) {
  const OBJID r1 = container->add(device, u"R1", CLSID_RouteNode);
  TCollectorRouteEditor* e = show(device);
  // Plant, shop and serial number are already known when the page is shown, while the route title
  // comes with the map.
  EXPECT_EQ(e->HeaderTexts().plantPath, QStringLiteral("Holding\\Plant"));
  EXPECT_EQ(e->HeaderTexts().shopName, QStringLiteral("Shop"));
  EXPECT_EQ(e->HeaderTexts().serialNumber, QStringLiteral("Serial No. 2501"));
  // A click runs the command once the click has been handled.
  e->RouteForm()->MakeRouteReport->click();
  EXPECT_FALSE(e->RouteMapShown());
  QCoreApplication::processEvents();
  ASSERT_TRUE(e->RouteMapShown());
  TCollectorRouteEditorForm* f = e->RouteForm();
  EXPECT_TRUE(f->MakeRouteReport->isChecked());
  ASSERT_NE(e->ReportForm(), nullptr);
  EXPECT_EQ(e->HeaderTexts().routeTitle, QStringLiteral("\u00ABR1\u00BB"));
  QWidget* preview = TQRCollectorRoutePreviewInterface::host().current();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->parentWidget(), f->RouteGroupBox);  // the tool bar and the route list stay reachable
  EXPECT_TRUE(f->RoutesComboBox->isEnabled() && f->MakeRouteReport->isEnabled() && f->PrintRouteReport->isEnabled());
  EXPECT_FALSE(f->NewRouteButton->isEnabled() || f->EditRouteNameButton->isEnabled() ||
               f->DeleteRouteButton->isEnabled() || f->EditTransducerModels->isEnabled());
  EXPECT_FALSE(e->Busy());

  // Print: with the printer's name, then without a printer index; No prints nothing.
  answer = IDNO;
  boxes.clear();
  e->PrintRouteMapCommand();
  // Without a printer name the question breaks off after "on ", with neither the quotes nor the
  // question mark.
  printer.clear();
  e->PrintRouteMapCommand();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"Print report on \"Office PDF\"?");
  EXPECT_EQ(boxes[1].text, u"Print report on ");
  EXPECT_EQ(boxes[0].caption, u"Print");
  printer = QStringLiteral("Office PDF");

  // The second click closes the map and reloads the page.
  ASSERT_EQ(container->RenameObject(&r1, u"Renamed", INVALID_GUID), S_OK);
  e->RouteMapCommand();
  // The form is asked for again, because the reload may have replaced it and the old pointer would
  // then lead nowhere.
  f = e->RouteForm();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(e->RouteMapShown());
  EXPECT_FALSE(f->MakeRouteReport->isChecked());
  EXPECT_EQ(e->ReportForm(), nullptr);
  EXPECT_TRUE(e->ReportData().empty());
  EXPECT_EQ(TQRCollectorRoutePreviewInterface::host().current(), nullptr);
  EXPECT_EQ(comboItems(), QStringList{"Renamed"});
  EXPECT_TRUE(f->NewRouteButton->isEnabled());
}

TEST_F(RouteMapTest, RouteMapWithoutAPrinterAndAClosedPreview) {
  container->add(device, u"R1", CLSID_RouteNode);
  TCollectorRouteEditor* e = show(device);
  // Without a default printer the PDF printer stands in: the map is shown all the same.
  printer.clear();
  e->RouteMapCommand();
  EXPECT_TRUE(e->RouteMapShown());
  EXPECT_TRUE(boxesWithText(u"System default printer not found.").empty());
  // A print that fails (a folder where the stand-in's file goes) says so after the question.
  const QString pdf = qx::report::pdfOutputFile(QStringLiteral("Route"));
  // A file left at this path by an earlier run would keep mkpath from making the folder there.
  QFile::remove(pdf);
  ASSERT_TRUE(QDir().mkpath(pdf));
  answer = IDYES;
  boxes.clear();
  e->PrintRouteMapCommand();
  ASSERT_EQ(boxes.size(), 2u);
  // The expected message is taken from the string table by its number, so the check does not
  // repeat the wording.
  EXPECT_EQ(boxes[1].text, std::u16string(TResLoader().w(3521).view()));
  // The folder must go, or later prints to the same path would fail as well.
  EXPECT_TRUE(QDir(pdf).removeRecursively());
  e->RouteMapCommand();
  EXPECT_FALSE(e->RouteMapShown());

  // The preview closing itself is forgotten at once: closing the map later deletes nothing twice.
  printer = QStringLiteral("Office PDF");
  e->RouteMapCommand();
  ASSERT_TRUE(e->RouteMapShown());
  // A QPointer turns null when its widget is deleted, so the check below can see the deletion
  // without touching a dead object.
  QPointer<QWidget> preview = TQRCollectorRoutePreviewInterface::host().current();
  ASSERT_TRUE(preview);
  preview->close();
  EXPECT_EQ(TQRCollectorRoutePreviewInterface::host().current(), nullptr);
  EXPECT_EQ(e->CloseReport(), S_OK);
  // A widget given up with deleteLater lives until its deferred delete is delivered. No event loop
  // runs here, so the test delivers it itself.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(preview);
  // Unbinding with the map shown closes it.
  e->RouteMapCommand();
  e->RouteMapCommand();
  ASSERT_TRUE(e->RouteMapShown());
  EXPECT_EQ(page->eo()->UnbindFromObject(), S_OK);
  EXPECT_FALSE(e->RouteMapShown());
  EXPECT_EQ(e->ReportForm(), nullptr);
  EXPECT_EQ(TQRCollectorRoutePreviewInterface::host().current(), nullptr);
}

TEST_F(RouteMapTest, ClosingWhileTheMapIsLaidOut) {
  container->add(device, u"R1", CLSID_RouteNode);
  TCollectorRouteEditor* e = show(device);
  // A limit of 0 makes the close give up waiting at once, so it has to leave the layout behind
  // instead of seeing it finish.
  routeMapCloseWait() = RouteMapCloseWait{0, 1};
  // The close comes while the engine turns the event loop after the first page.
  bool closed = false;
  // The timer is set before the command starts and fires when the layout first turns the event
  // loop, so CloseReport runs nested inside RouteMapCommand, which must then cope with its form
  // being gone.
  QTimer::singleShot(0, [&] { closed = e->CloseReport() == S_OK; });
  e->RouteMapCommand();
  EXPECT_TRUE(closed);
  EXPECT_EQ(RouteMapLeftovers(), 1);  // the engine was still laying it out
  EXPECT_EQ(e->ReportForm(), nullptr);
  EXPECT_TRUE(e->ReportData().empty());
  EXPECT_EQ(TQRCollectorRoutePreviewInterface::host().current(), nullptr);
  EXPECT_TRUE(boxesWithText(u"An error occurred").empty());
  // The layout of the closed map goes once the engine has let go of it.
  for (int i = 0; i < 1000 && RouteMapLeftovers() > 0; ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(RouteMapLeftovers(), 0);
}

TEST_F(RouteMapTest, FolderModelsAndLayout) {
  container->add(device, u"R1", CLSID_RouteNode);
  TCollectorRouteEditor* e = show(device);
  TCollectorRouteEditorForm* f = e->RouteForm();
  f->InspPathEdit->setText(QStringLiteral("/old"));
  std::u16string title;
  bool folderDialog = false;
  // The empty answer stands for a cancelled dialog, which must leave the old folder in the field.
  // Title and kind of dialog are kept for the checks after the command.
  qx::ui::setFileDialogAutoAnswer([&](const qx::ui::FileDialogOptions& o) -> std::optional<std::u16string> {
    title = o.title;
    folderDialog = o.folder;
    return std::nullopt;
  });
  e->FolderCommand();
  EXPECT_EQ(f->InspPathEdit->text(), QStringLiteral("/old"));
  EXPECT_EQ(title, u"Select a folder for inspection data files:");
  EXPECT_TRUE(folderDialog);
  qx::ui::setFileDialogAutoAnswer([](const qx::ui::FileDialogOptions&) { return std::optional<std::u16string>(u"/data/insp"); });
  e->FolderCommand();
  // Taken out again, so that later dialogs do not meet this answer.
  qx::ui::setFileDialogAutoAnswer({});
  EXPECT_EQ(f->InspPathEdit->text(), QStringLiteral("/data/insp"));

  // The models editor runs, then the page is reloaded.
  int runs = 0;
  // Replaces the editor's modal run and counts the calls that were given a container.
  e->RunModelsEditor = [&runs](IObjectContainer* c, TPointTrsModelList*) { runs += c != nullptr; };
  const OBJID r1 = e->Routes()[0];
  // As with the map, a rename behind the page's back shows whether the list is read again after
  // the editor closes.
  ASSERT_EQ(container->RenameObject(&r1, u"Again", INVALID_GUID), S_OK);
  e->TransducerModelsCommand();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(comboItems(), QStringList{"Again"});
  f = e->RouteForm();

  // The route box follows the dock.
  f->pnlEditorDock->resize(700, 500);
  // Called directly after the resize, so the check does not have to wait for a resize event.
  f->LayoutRouteBox();
  const QRect c = f->RoutesComboBox->geometry(), d = f->pnlEditorDock->geometry();
  const QRect g = f->RouteGroupBox->geometry();
  EXPECT_EQ(g.left(), d.left() + 4);
  // The box starts a quarter of the list's height below the list's top. With a list at 40 and 24
  // high that is 46.
  EXPECT_EQ(g.top(), c.top() + c.height() / 4);
  // With the dock at 0 and 700 wide, the box begins at 4 and its right side lies at 698.
  EXPECT_EQ(g.left() + g.width(), d.left() + d.width() - 2);
  EXPECT_EQ(g.top() + g.height(), d.top() + d.height() - (c.top() + c.height()) - 5);
  const QRect grid = f->ctrOleContainer->geometry();
  EXPECT_EQ(grid.left(), 5);
  // QRect::bottom is the last row inside the rectangle, so one more gives the row just below the
  // header panel. The grid is measured inside the box, hence no offset of the dock here.
  EXPECT_EQ(grid.top(), f->panRouteHeader->geometry().bottom() + 1);
  EXPECT_EQ(grid.width(), g.width() - 10);
  EXPECT_EQ(grid.top() + grid.height(), g.height() - f->FileInspectionsPanel->height() - 5);
}

TEST_F(RouteMapTest, TheChosenFolderIsStoredAtTheNextSave) {
  const OBJID drk = add(shop, u"DRK", CLSID_CollectorDRK210);
  auto t = qx::makeObject<pvtest::DrkTemplate>();
  t->folder = u"/old";
  t->keep = 1;
  storageOf(drk)->templates[IID_IQXPLPortableDevTemplate3] = qx::ComPtr<IUnknown>(static_cast<IUnknown*>(t.get()));
  container->add(drk, u"R1", CLSID_RouteNode);
  TCollectorRouteEditor* e = show(drk);
  EXPECT_EQ(e->RouteForm()->InspPathEdit->text(), QStringLiteral("/old"));
  qx::ui::setFileDialogAutoAnswer([](const qx::ui::FileDialogOptions&) { return std::optional<std::u16string>(u"/data/insp"); });
  e->FolderCommand();
  qx::ui::setFileDialogAutoAnswer({});
  EXPECT_EQ(t->folder, u"/old");  // not before the save
  // Choosing a folder changes the edit field alone; it is SaveData that carries the text over to
  // the template.
  EXPECT_TRUE(SUCCEEDED(e->SaveData()));
  EXPECT_EQ(t->folder, u"/data/insp");
}

// The device template of the installed system (FieldUnitsDO): the route editor shows its folder,
// the route map its serial number (the settings' second value), and a save stores the folder in it.
TEST_F(RouteMapTest, TheInstalledDeviceTemplateGivesFolderAndSerial) {
  // Registers the component first, because the template below is created by its class id.
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("FieldUnitsDO").string()}), 0);
  qx::ComPtr<IQXPLPortableDevTemplate3> t;
  ASSERT_EQ(CoCreateInstance(CLSID_QXPortableDevTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IQXPLPortableDevTemplate3,
                             t.put_void()),
            S_OK);
  ASSERT_EQ(t->SetInspFilePath(u"/old"), S_OK);
  ASSERT_EQ(t->SetIsInspToFile(1), S_OK);
  const LONG serial = 4711;
  // Written straight into the template's own settings memory, four bytes in, which is where the
  // serial number of these devices is read from.
  std::memcpy(t->GetSettings() + 4, &serial, sizeof serial);
  const OBJID drk = add(shop, u"DRK", CLSID_CollectorDRK740);
  storageOf(drk)->templates[IID_IQXPLPortableDevTemplate3] = qx::ComPtr<IUnknown>(static_cast<IUnknown*>(t.get()));
  QString type, number;
  EXPECT_EQ(RouteMapDeviceType(container.get(), drk, &type, &number), S_OK);
  EXPECT_EQ(number, QStringLiteral("Serial No. 4711"));
  container->add(drk, u"R1", CLSID_RouteNode);
  TCollectorRouteEditor* e = show(drk);
  EXPECT_EQ(e->RouteForm()->InspPathEdit->text(), QStringLiteral("/old"));
  EXPECT_TRUE(e->RouteForm()->InspPathCheckBox->isChecked());
  qx::ui::setFileDialogAutoAnswer(
      [](const qx::ui::FileDialogOptions&) { return std::optional<std::u16string>(u"/data/insp"); });
  e->FolderCommand();
  qx::ui::setFileDialogAutoAnswer({});
  // The test keeps its own reference t to the object in the storage, so what the save has written
  // can be read from it directly.
  EXPECT_TRUE(SUCCEEDED(e->SaveData()));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t->GetInspFilePath())), u"/data/insp");
}

using ScreenshotRouteMap = RouteMapTest;

TEST_F(ScreenshotRouteMap, TheMapInTheRouteEditor) {
  container->add(device, u"North", CLSID_RouteNode);
  TCollectorRouteEditor* e = show(device);
  TCollectorRouteEditorForm* f = e->RouteForm();
  f->resize(1000, 700);
  f->show();
  e->RouteMapCommand();
  ASSERT_TRUE(e->RouteMapShown());
  // Fetched again after the command, before the picture is taken, so the checks look at the form
  // now in use.
  f = e->RouteForm();
  const QImage shot = qx::test::screenshot(f, "route_map");
  namespace look = qx::test::look;
  // With the map open only the route list, the map's button (down) and printing stay open.
  EXPECT_TRUE(f->MakeRouteReport->isChecked());
  for (QToolButton* b : {f->MakeRouteReport, f->PrintRouteReport}) EXPECT_TRUE(b->isEnabled());
  for (QToolButton* b : {f->NewRouteButton, f->EditRouteNameButton, f->DeleteRouteButton, f->EditTransducerModels,
                         f->MovePointUp, f->MovePointDown, f->DeletePoint, f->DeleteAllPoints})
    EXPECT_FALSE(b->isEnabled()) << b->toolTip().toStdString();
  EXPECT_TRUE(f->RoutesComboBox->isEnabled());
  EXPECT_EQ(f->RoutesComboBox->currentText(), QStringLiteral("North"));
  EXPECT_TRUE(look::wholly(f, f->RoutesComboBox));
  // The map's preview covers the route box, below the route list.
  auto* preview = dynamic_cast<TCustPreview*>(TQRCollectorRoutePreviewInterface::host().current());
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->parentWidget(), f->RouteGroupBox);
  EXPECT_EQ(preview->geometry(), f->RouteGroupBox->contentsRect());
  pvtest::expectPreviewPanel(f, preview->panel(), QStringLiteral("Page 1 of 1"));
  EXPECT_TRUE(look::above(f->RoutesComboBox, preview->QRPreview1(), f));
  // The map: title, device with its serial number, date, plant and shop, the route, then the
  // closing lines; each below the one before, the values right of their captions.
  qx::report::PreviewControl* control = preview->QRPreview1();
  const look::Drawing map = pvtest::shownPage(control);
  pvtest::expectDownThePage(
      map, {"Route Map", "For Transducer", "Created by", "Plant", "Machine shop", "Route", "Route map prepared by"});
  // Finds a caption on the page and joins the texts that stand at the same height, which ties each
  // value to its caption and not just to the page.
  auto lineOf = [&](const char* t) { return look::joined(map.line(map.text(QString::fromUtf8(t))->at.y())); };
  EXPECT_EQ(lineOf("For Transducer"), look::joined({"For Transducer", "PCX-25 Collector", "Serial No. 2501"}));
  EXPECT_EQ(lineOf("Plant"), look::joined({"Plant", "Holding\\Plant"}));
  EXPECT_EQ(lineOf("Machine shop"), look::joined({"Machine shop", "Shop"}));
  EXPECT_EQ(lineOf("Route"), look::joined({"Route", "\u00ABNorth\u00BB"}));
  for (const char* bold : {"PCX-25 Collector", "Holding\\Plant", "Shop", "\u00ABNorth\u00BB"})
    EXPECT_TRUE(map.text(QString::fromUtf8(bold))->font.bold()) << bold;
  EXPECT_FALSE(map.text(QStringLiteral("For Transducer"))->font.bold());
  // A route without points has no machine table.
  for (const look::DrawnText& t : map.texts) EXPECT_NE(t.text, QStringLiteral("Machine"));
  for (const char* t : {"Route Map", "\u00ABNorth\u00BB"})
    EXPECT_TRUE(pvtest::textOnScreen(shot, control, *map.text(QString::fromUtf8(t)), f)) << t;
  // The frames of the title band above the header and of the closing band around the closing
  // lines: each of their lines drawn where the page has it, also at the small zoom of the width.
  const qreal title = map.text(QStringLiteral("Route Map"))->at.y();
  const qreal closing = map.text(QStringLiteral("Route map prepared by"))->at.y();
  int titleLines = 0, closingLines = 0;
  // The frame lines are drawn as thin filled rectangles. Those that end above the title's text
  // belong to the title band. The closing band is known by lines that reach past its text on both
  // sides, which just the upright ones do.
  for (const look::DrawnRect& r : map.fills) {
    if (r.colour != QColor(Qt::black)) continue;
    SCOPED_TRACE(r.rect.top());
    EXPECT_TRUE(pvtest::fillOnScreen(shot, control, r, f));
    if (r.rect.bottom() < title) ++titleLines;
    if (r.rect.top() < closing && r.rect.bottom() > closing) ++closingLines;
  }
  EXPECT_EQ(titleLines, 4);
  EXPECT_EQ(closingLines, 2);  // its left and right lines; the top and bottom lie above and below
  // Makes sure the page really was shown small; at a larger zoom the line checks above would prove
  // little, as thin lines are lost when scaled down.
  EXPECT_LT(control->zoom(), 60);
}

}  // namespace routemaptest
