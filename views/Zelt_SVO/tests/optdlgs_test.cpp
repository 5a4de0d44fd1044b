// The option dialogs of the panes: the display rule, the X unit conversions and the decibels as
// plain functions; the waveform and spectrum dialogs offscreen over the options, with the filter
// and Fourier dialogs answered through the chart framework's dialog seam.
#include <QApplication>
#include <QFocusEvent>
#include <QScrollBar>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <optional>

#include "optdlgs.h"
#include "qx/teststreams.h"
#include "qx/ui/messagebox.h"
#include "qxchart/analysis.h"
#include "qxchart/dialogs.h"
#include "qxchart/strings.h"
#include "signalarray.h"
#include "svotest.h"
#include "svoui.h"
#include "viewattr.h"
#include "viewprop.h"

namespace {

using namespace svo;
using namespace svotest;
using qx::chart::DlgItem;
using qx::chart::ItemDef;
using qx::chart::RangeRecord;

// Finds a control by id and records a miss together with that id. ASSERT cannot be used in a
// function that returns a value, so a null pointer is still handed back after the failure.
template <class T = QWidget>
T* item(QWidget* page, int id) {
  T* w = DlgItem<T>(page, id);
  EXPECT_NE(w, nullptr) << id;
  return w;
}

// QAbstractButton::click acts as a user's click does: it toggles check boxes and radio buttons and
// has no effect on a disabled button.
void click(QWidget* page, int id) { item<QAbstractButton>(page, id)->click(); }

ItemDef entry(const char* name, bool shown) {
  ItemDef e;
  e.name = name;
  e.shown = shown;
  e.low = 10;
  e.high = 200;
  return e;
}

// ---- plain functions ----

TEST(OptDialogLogic, DisplayRule) {
  // The state in now is the one after the click: in the first row the source has just been
  // switched off, and the rule switches it on again. The flags run source, filters, envelopes.
  struct Case {
    int clicked;
    WaveShow now;
    bool anyFilter, anyEnvelope;
    WaveShow want;
  };
  // A group counts as visible when its switch is on and it has a shown entry. If the source is off
  // and neither group counts, the source comes back. In the last row the filters are on but none
  // is shown and the envelopes are off, so {false, true, false} becomes {true, true, false}.
  const std::vector<Case> cases = {
      {337, {false, false, false}, false, false, {true, false, false}},  // nothing else: source stays
      {337, {false, true, false}, false, false, {true, true, false}},    // filters on, none shown
      {337, {false, true, false}, true, false, {false, true, false}},    // a shown filter carries it
      {337, {false, false, true}, false, true, {false, false, true}},
      {338, {false, false, false}, true, false, {true, false, false}},  // filters off, source off
      {338, {false, false, true}, true, true, {false, false, true}},    // envelopes show something
      {338, {true, false, false}, true, false, {true, false, false}},
      {344, {false, false, false}, false, true, {true, false, false}},
      {344, {false, true, false}, true, true, {false, true, false}},
      {344, {false, true, false}, false, true, {true, true, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WaveDisplayRule(c.clicked, c.now, c.anyFilter, c.anyEnvelope), c.want)
        << c.clicked << " " << c.now.source << c.now.filters << c.now.envelopes;
}

TEST(OptDialogLogic, XUnitConversions) {
  struct Case {
    const char* name;
    XUnit from, to;
    RangeRecord x, orders;
    double runSpeedHz;
    RangeRecord wantX, wantOrders;
  };
  const RangeRecord none{};
  // With a run speed of 25 Hz, 10 orders become 10 * 25 = 250 Hz or 250 * 60 = 15000 rpm. In
  // orders the X record itself stays in hertz: 3000 rpm becomes 50 Hz there and 50 / 25 = 2 in the
  // orders record. This is why the data limit of 400 is unchanged from orders to hertz and becomes
  // 24000 in rpm.
  const std::vector<Case> cases = {
      {"hertz to rpm", XUnit::Hertz, XUnit::Rpm, {0, 5, 1, 5, 2, 5, 2, 2}, none, 0,
       {0, 300, 60, 300, 120, 300, 2, 2}, none},
      {"rpm to hertz", XUnit::Rpm, XUnit::Hertz, {0, 300, 60, 300, 120, 300, 2, 2}, none, 0,
       {0, 5, 1, 5, 2, 5, 2, 2}, none},
      {"orders to hertz at 1500 rpm", XUnit::Orders, XUnit::Hertz, {0, 400, 0, 1, 0, 1, 1, 1},
       {0, 1, 0, 10, 0, 10, 2, 1}, 25, {0, 400, 0, 250, 0, 250, 1, 1}, {0, 1, 0, 10, 0, 10, 2, 1}},
      {"orders to rpm", XUnit::Orders, XUnit::Rpm, {0, 400, 0, 1, 0, 1, 1, 1}, {0, 1, 0, 10, 0, 2, 2, 2}, 25,
       {0, 24000, 0, 15000, 0, 3000, 1, 1}, {0, 1, 0, 10, 0, 2, 2, 2}},
      {"rpm to orders", XUnit::Rpm, XUnit::Orders, {0, 3000, 0, 1500, 0, 3000, 2, 1}, none, 25,
       {0, 50, 0, 25, 0, 50, 2, 1}, {0, 2, 0, 1, 0, 2, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSV_SpectrumAttr a;
    // Orders have no flag of their own: they are in force when both hz and rpm are zero.
    a.Block().hz = c.from == XUnit::Hertz;
    a.Block().rpm = c.from == XUnit::Rpm;
    a.Range(0) = c.x;
    a.Block().orders = c.orders;
    ConvertXUnit(a, c.to, c.runSpeedHz);
    EXPECT_EQ(XUnitOf(a.Block()), c.to);
    const RangeRecord* got[] = {&a.Range(0), &a.Block().orders};
    const RangeRecord* want[] = {&c.wantX, &c.wantOrders};
    // Both records are compared after each conversion. The modes matter as much as the limits:
    // leaving orders keeps the X record's own modes, while going from rpm to orders carries them
    // over to the orders record.
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(got[k]->dataMin, want[k]->dataMin, 1e-9);
      EXPECT_NEAR(got[k]->dataMax, want[k]->dataMax, 1e-9);
      EXPECT_NEAR(got[k]->manualMin, want[k]->manualMin, 1e-9);
      EXPECT_NEAR(got[k]->manualMax, want[k]->manualMax, 1e-9);
      EXPECT_NEAR(got[k]->viewMin, want[k]->viewMin, 1e-9);
      EXPECT_NEAR(got[k]->viewMax, want[k]->viewMax, 1e-9);
      EXPECT_EQ(got[k]->rangeMode, want[k]->rangeMode);
      EXPECT_EQ(got[k]->viewMode, want[k]->viewMode);
    }
  }
}

// The arguments are the value, the reference and the factor of the logarithm: 10 * log10(1e-3 /
// 1e-6) = 30. Zero is raised to 1e-10 first, which gives 10 * log10(1e-10 / 1e-6) = -40 instead of
// minus infinity. Back again, 20 dB over 5e-5 is 5e-5 * 100 = 5e-3.
TEST(OptDialogLogic, Decibels) {
  EXPECT_NEAR(ToDecibels(1e-6, 1e-6, 10), 0, 1e-12);
  EXPECT_NEAR(ToDecibels(1e-3, 1e-6, 10), 30, 1e-9);
  EXPECT_NEAR(ToDecibels(0, 1e-6, 10), -40, 1e-9);  // values below 1e-10 count as 1e-10
  EXPECT_NEAR(FromDecibels(20, 5e-5, 10), 5e-3, 1e-15);
  EXPECT_NEAR(FromDecibels(ToDecibels(0.37, 0.1, 20), 0.1, 20), 0.37, 1e-12);
}

// ---- dialogs ----

class OptDialogs : public SignalUi {
 protected:
  // The base set-up must run first, because the options are used right after it. Just the user
  // storage is given here; the view storage stays null until a derived fixture supplies one.
  void SetUp() override {
    SignalUi::SetUp();
    storage_ = memoryStorage();
    options_->SetStorages(storage_.get(), nullptr);
    ASSERT_EQ(options_->GetUserStorage(), storage_.get());
  }
  // The dialog answers are set through a free function and outlive a test, so an empty set is put
  // back before the next one starts.
  void TearDown() override {
    qx::chart::setChartDialogs({});
    SignalUi::TearDown();
  }
  // The dialog built and shown on a page.
  template <class D>
  std::unique_ptr<D> open(int startPage) {
    // show() returns at once instead of running a modal loop, so the test keeps control and closes
    // the dialog itself with OnOK or OnCancel, then reads result().
    auto d = std::make_unique<D>(options_.get(), startPage);
    d->Initialize();
    d->show();
    return d;
  }
  // The page is made current before it is returned, as if the user had clicked its tab, so
  // whatever the dialog does on a page change has happened.
  static QWidget* page(qx::chart::CSV_OptDlg& d, int index) {
    d.Sheet()->setCurrentIndex(index);
    return d.Sheet()->widget(index);
  }
  // Replaces the whole set of dialog answers, not just the filter one. The callable is captured by
  // value because it is called long after this function has returned.
  static void answerFilters(std::function<bool(ItemDef&)> answer) {
    qx::chart::ChartDialogs dialogs;
    dialogs.filterDialog = [answer](ItemDef& f, LANGID, QWidget*) { return answer(f); };
    qx::chart::setChartDialogs(dialogs);
  }
  // Waveform and spectrum settings are looked up as streams in the user storage; the view options
  // tests look for sub-storages in the view storage instead.
  bool stored(const char16_t* name) { return qx::chart::HasStgElement(storage_.get(), name, STGTY_STREAM); }
  QString text(unsigned id) { return OptText(options_.get(), id); }

  qx::ComPtr<IStorage> storage_;
};

// The cepstrum layout has two tabs, so start page 2 has to be mapped to index 1.
TEST_F(OptDialogs, WaveCepstrumLayout) {
  options_->setSignalType(3);
  auto d = open<CSV_WaveOptDlg>(2);
  ASSERT_EQ(d->Sheet()->count(), 2);
  EXPECT_EQ(d->Sheet()->currentIndex(), 1);  // page 2 of the waveform layout
  EXPECT_EQ(d->windowTitle(), text(1179));
  EXPECT_EQ(item<QLabel>(page(*d, 0), qx::chart::kIdLimitsUnit)->text(), text(2085));
  EXPECT_EQ(item<QLabel>(page(*d, 1), qx::chart::kIdLimitsUnit)->text(), text(2064));
  // OK on an untouched dialog counts as nothing applied, so no stream may be written either.
  d->OnOK();
  EXPECT_EQ(d->result(), qx::chart::kOptNothing);
  EXPECT_FALSE(stored(u"CepstrumAttr"));
}

// Drives the display rule through the widgets. The edits go to the dialog's own copy, and the live
// record, held here by reference, changes when OK takes the copy over.
TEST_F(OptDialogs, WaveDisplayRuleOnThePage) {
  CSV_WaveAttr& live = options_->WaveAttr();
  live.Block() = WaveBlock{1, 1, 0, 0, 0, 0};
  live.Filters() = {entry("F1", true)};
  auto d = open<CSV_WaveOptDlg>(0);
  auto* p = static_cast<CSV_WaveParamsPage*>(page(*d, 0));
  auto* source = item<QCheckBox>(p, 337);
  // A shown filter carries the view: the source may go.
  click(p, 337);
  EXPECT_FALSE(source->isChecked());
  EXPECT_TRUE(p->IsModified());
  // Unchecking the last shown filter row brings the source back.
  QTreeWidget* filters = p->List(false);
  // Setting the state in code makes the tree report a change just as a user's click on the row
  // would, so the page updates the copy and applies the rule.
  filters->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  EXPECT_FALSE(d->WaveCopy()->Filters()[0].shown);
  EXPECT_TRUE(source->isChecked());
  EXPECT_TRUE(d->WaveCopy()->Block().showSource);
  // With nothing else shown the source cannot be switched off.
  click(p, 337);
  EXPECT_TRUE(source->isChecked());
  // Deleting the only filter with the source off switches the source on.
  filters->topLevelItem(0)->setCheckState(0, Qt::Checked);
  click(p, 337);
  // If the source were still on here, the check after the deletion would pass without the rule
  // having done anything.
  ASSERT_FALSE(source->isChecked());
  // The delete button works on the current row, so one has to be chosen first.
  filters->setCurrentItem(filters->topLevelItem(0));
  click(p, 342);
  EXPECT_TRUE(d->WaveCopy()->Filters().empty());
  EXPECT_TRUE(source->isChecked());
  EXPECT_TRUE(d->WaveCopy()->Block().filtersChanged);
  EXPECT_FALSE(item<QPushButton>(p, 342)->isEnabled());
  // Nothing reached the live record before OK.
  EXPECT_EQ(live.Filters().size(), 1u);
  d->OnOK();
  EXPECT_EQ(d->result(), qx::chart::kOptApplied);
  EXPECT_TRUE(live.Filters().empty());
  EXPECT_TRUE(stored(u"WaveAttr"));
}

// A record that shows nothing is corrected while the dialog loads. The correction counts as a
// change, so OK reports kOptApplied and stores the source flag though no control was clicked.
TEST_F(OptDialogs, WaveNothingShownLoadsTheSource) {
  options_->WaveAttr().Block() = WaveBlock{0, 0, 0, 0, 0, 2};
  auto d = open<CSV_WaveOptDlg>(0);
  QWidget* p = page(*d, 0);
  EXPECT_TRUE(item<QCheckBox>(p, 337)->isChecked());
  EXPECT_TRUE(item<QRadioButton>(p, 446)->isChecked());
  d->OnOK();
  EXPECT_EQ(d->result(), qx::chart::kOptApplied);
  EXPECT_TRUE(options_->WaveAttr().Block().showSource);
}

TEST_F(OptDialogs, WaveFilterAddedEditedCancelled) {
  options_->WaveAttr().Block() = WaveBlock{1, 1, 0, 0, 0, 0};
  // The answer sets just the name. The limits 0 and 500, the changed mark and the new guid checked
  // below must therefore come from elsewhere than the dialog.
  answerFilters([](ItemDef& f) {
    f.name = "New";
    return true;
  });
  auto d = open<CSV_WaveOptDlg>(0);
  auto* p = static_cast<CSV_WaveParamsPage*>(page(*d, 0));
  click(p, 341);
  QTreeWidget* filters = p->List(false);
  ASSERT_EQ(filters->topLevelItemCount(), 1);
  QTreeWidgetItem* row = filters->topLevelItem(0);
  EXPECT_EQ(row->text(0), "New");
  EXPECT_EQ(row->text(1), "0");
  EXPECT_EQ(row->text(2), "500");
  EXPECT_EQ(row->checkState(0), Qt::Checked);
  const ItemDef& added = d->WaveCopy()->Filters()[0];
  EXPECT_TRUE(added.changed);
  EXPECT_NE(added.guid, GUID{});
  EXPECT_TRUE(d->WaveCopy()->Block().filtersChanged);
  EXPECT_TRUE(item<QPushButton>(p, 343)->isEnabled());

  // The real filter dialog: a name typed and then cancelled leaves the entry as it was.
  qx::chart::setChartDialogs({});
  // Adding the filter has marked the page as modified. The mark is cleared so that the last check
  // speaks for the cancelled edit alone.
  p->SetModified(false);
  bool answered = false;
  // The click below blocks in the modal dialog's own event loop. A zero timer set beforehand fires
  // inside that loop and can find the dialog, fill it in and reject it. The captured locals are
  // still alive, since the click returns after the dialog has closed.
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    // Inside the filter dialog 343 is the name field; on the waveform page the same number is the
    // edit button.
    DlgItem<QLineEdit>(dlg, 343)->setText("Changed");
    dlg->reject();
    answered = true;
  });
  click(p, 343);
  // Proves that the dialog really opened; otherwise the unchanged name below would pass for the
  // wrong reason.
  EXPECT_TRUE(answered);
  EXPECT_EQ(d->WaveCopy()->Filters()[0].name, "New");
  EXPECT_EQ(row->text(0), "New");
  EXPECT_FALSE(p->IsModified());
}

// A list holds as many entries as its stream format reads back; one more would make the next
// load refuse the whole waveform record.
TEST_F(OptDialogs, FullListsTakeNoFurtherEntry) {
  constexpr size_t kFull = static_cast<size_t>(qx::chart::kMaxItemListEntries);
  for (bool envelopes : {false, true}) {
    SCOPED_TRACE(envelopes);
    CSV_WaveAttr& live = options_->WaveAttr();
    // The source is on and the entries are hidden, so the display rule has nothing to correct in
    // this test.
    live.Block() = WaveBlock{1, 1, 1, 0, 0, 0};
    live.Filters() = qx::chart::ItemList(kFull, entry("F", false));
    live.Envelopes() = qx::chart::ItemList(kFull, entry("E", false));
    int asked = 0;
    // The answer accepts whatever it is asked, so if the dialog did open, the count would rise and
    // the list could grow past its limit. Zero calls mean the add button stops before asking.
    answerFilters([&](ItemDef&) { return ++asked > 0; });
    auto d = open<CSV_WaveOptDlg>(0);
    click(page(*d, 0), envelopes ? 347 : 341);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(d->WaveCopy()->Filters().size(), kFull);
    EXPECT_EQ(d->WaveCopy()->Envelopes().size(), kFull);
    ASSERT_EQ(d->WaveCopy()->Save(storage_.get()), S_OK);  // as OK stores it
    CSV_WaveAttr back;
    // The round trip shows that a list of exactly the maximum length is still accepted on loading.
    ASSERT_EQ(back.Load(storage_.get()), S_OK);
    EXPECT_EQ(back.Filters().size(), kFull);
    EXPECT_EQ(back.Envelopes().size(), kFull);
  }
}

// The unit lives in the options and not in the waveform or spectrum record. The choice must wait
// for OK there as well: 1 is velocity and 2 acceleration in this test.
TEST_F(OptDialogs, UnitChosenThenCancelled) {
  for (bool spectrum : {false, true}) {
    SCOPED_TRACE(spectrum);
    options_->setSignalType(spectrum ? 1 : 0);
    options_->setUnitIndex(1);
    std::unique_ptr<qx::chart::CSV_OptDlg> d;
    if (spectrum) d = open<CSV_SpectrumOptDlg>(1);
    else d = open<CSV_WaveOptDlg>(1);
    QWidget* y = page(*d, 1);
    EXPECT_TRUE(item<QRadioButton>(y, qx::chart::kIdUnitVelocity)->isChecked());
    click(y, qx::chart::kIdUnitAcceleration);
    EXPECT_EQ(options_->unitIndex(), 1);
    d->OnCancel();
    EXPECT_EQ(d->result(), qx::chart::kOptNothing);
    EXPECT_EQ(options_->unitIndex(), 1);

    // A new dialog reads the options afresh, so the cancelled choice cannot carry over into the
    // second half.
    d.reset();
    if (spectrum) d = open<CSV_SpectrumOptDlg>(1);
    else d = open<CSV_WaveOptDlg>(1);
    click(page(*d, 1), qx::chart::kIdUnitAcceleration);
    d->OnOK();
    EXPECT_EQ(d->result(), qx::chart::kOptApplied);
    EXPECT_EQ(options_->unitIndex(), 2);
  }
}

// No signals are built here, so there is no run speed and orders cannot be offered. The page falls
// back to hertz and marks itself modified, which is why OK applies and saves without a click. Just
// the envelope spectrum's stream may appear, as signal type 2 selects that record.
TEST_F(OptDialogs, SpectrumEnvelopeInOrdersOpensInHertz) {
  options_->setSignalType(2);
  options_->EnvSpectrumAttr().Block().hz = 0;
  options_->EnvSpectrumAttr().Block().rpm = 0;
  auto d = open<CSV_SpectrumOptDlg>(2);
  EXPECT_EQ(d->windowTitle(), text(1181));
  QWidget* x = page(*d, 2);
  EXPECT_FALSE(item<QRadioButton>(x, 356)->isEnabled());
  EXPECT_TRUE(item<QRadioButton>(x, 277)->isChecked());
  EXPECT_TRUE(static_cast<qx::chart::CSV_ParamsPageWindow*>(x)->IsModified());
  d->OnOK();
  EXPECT_EQ(d->result(), qx::chart::kOptApplied);
  EXPECT_TRUE(options_->EnvSpectrumAttr().Block().hz);
  EXPECT_TRUE(stored(u"EnvSpectAttr"));
  EXPECT_FALSE(stored(u"SpectrumAttr"));
}

TEST_F(OptDialogs, SpectrumOrdersToHertzAtTheRunSpeed) {
  HostTree tree;
  // The two spectra get different run speeds so that the result shows which one is used: 10 orders
  // give 250 Hz at 25 Hz but would give 300 Hz at 30 Hz.
  for (LONG id : {1, 2}) {
    auto sp = tree.addSpectrum(id);
    qx::ComPtr<ISvo_Signal> s;
    ASSERT_EQ(sp->QueryInterface(IID_ISvo_Signal, s.put_void()), S_OK);
    HostTree::addRunSpeed(s.get(), 100, id == 1 ? 25.0f : 30.0f);
  }
  build(tree);
  // Selects the run speed by the id given to addRunSpeed above. It has to happen before the dialog
  // opens, because the page offers orders when a run speed is available.
  array_.SetActiveRunSpeed(100);
  SpectrumBlock& b = options_->SpectrumAttr().Block();
  b.hz = 0;
  b.rpm = 0;
  b.orders = {0, 1, 0, 10, 0, 10, 2, 1};
  options_->SpectrumAttr().Range(0).rangeMode = 2;  // the hertz axis shows its manual limits
  auto d = open<CSV_SpectrumOptDlg>(2);
  auto* x = static_cast<CSV_Spectrum_X_ParamsPage*>(page(*d, 2));
  ASSERT_TRUE(x->RunSpeedAvailable());
  EXPECT_TRUE(item<QRadioButton>(x, 356)->isChecked());
  EXPECT_EQ(x->Edit(qx::chart::kIdLimitTo)->text(), "10.000");
  click(x, 277);
  EXPECT_EQ(x->Edit(qx::chart::kIdLimitTo)->text(), "250.00");  // the smallest run speed, 1500 rpm
  EXPECT_EQ(item<QLabel>(x, qx::chart::kIdLimitsUnit)->text(), text(2066));
  // From hertz to rpm the limit is multiplied by 60: 250 * 60 = 15000.
  click(x, 416);
  EXPECT_EQ(x->Edit(qx::chart::kIdLimitTo)->text(), "15000.00");
  EXPECT_TRUE(x->IsModified());
  d->OnOK();
  EXPECT_TRUE(b.rpm);
  // The X record is stored in the unit now in force, so it holds rpm and not hertz.
  EXPECT_DOUBLE_EQ(options_->SpectrumAttr().Range(0).manualMax, 15000);
}

// Absolute bands belong to the two-dimensional view. Choosing the waterfall clears the flag in the
// copy and disables the box, with a tool tip that gives the reason.
TEST_F(OptDialogs, SpectrumWaterfallClearsAbsoluteBands) {
  SpectrumBlock& b = options_->SpectrumAttr().Block();
  b.twoD = 1;
  b.absoluteBands = 1;
  auto d = open<CSV_SpectrumOptDlg>(0);
  auto* v = static_cast<CSV_SpectrumParamsPage*>(page(*d, 0));
  auto* absolute = item<QCheckBox>(v, 323);
  EXPECT_TRUE(absolute->isChecked());
  EXPECT_FALSE(item<QWidget>(v, 318)->isEnabled());
  click(v, 315);
  EXPECT_FALSE(absolute->isChecked());
  EXPECT_FALSE(absolute->isEnabled());
  EXPECT_EQ(absolute->toolTip(), text(1252) + text(1253));
  EXPECT_FALSE(d->Copy()->Block().absoluteBands);
  EXPECT_TRUE(item<QWidget>(v, 318)->isEnabled());
  EXPECT_TRUE(v->IsModified());
  // Going back to two dimensions makes the box available again but does not restore its check,
  // because the flag was really cleared and not just hidden.
  click(v, 321);
  EXPECT_TRUE(absolute->isEnabled());
  EXPECT_FALSE(absolute->isChecked());
  EXPECT_TRUE(b.absoluteBands);  // the live record waits for OK
  d->OnOK();
  EXPECT_FALSE(b.absoluteBands);
}

TEST_F(OptDialogs, SpectrumDecibelsOfTheUnit) {
  options_->setUnitIndex(0);
  CSV_SpectrumAttr& a = options_->SpectrumAttr();
  a.Block().yLinear = 1;
  // The manual limits are 1e-6 and 1e-3. With unit 0 they show as 0 and 30 dB, since 10 *
  // log10(1e-3 / 1e-6) = 30.
  a.Range(1) = {0, 1, 1e-6, 1e-3, 1e-6, 1e-3, 2, 1};
  auto d = open<CSV_SpectrumOptDlg>(1);
  auto* y = static_cast<qx::chart::CSV_RangePageWindow*>(page(*d, 1));
  EXPECT_EQ(y->Edit(qx::chart::kIdLimitTo)->text(), "0.001");
  click(y, 327);
  EXPECT_EQ(y->Edit(qx::chart::kIdLimitFrom)->text(), "0.000");
  EXPECT_EQ(y->Edit(qx::chart::kIdLimitTo)->text(), "30.000");
  EXPECT_EQ(item<QLabel>(y, qx::chart::kIdLimitsUnit)->text(), text(2085));
  // Switching to decibels changes what the fields show; the copy keeps its limits in the unit.
  EXPECT_NEAR(d->Copy()->Range(1).manualMin, 1e-6, 1e-12);
  // Typed in decibels, stored in the unit; nothing below -5 dB.
  y->Edit(qx::chart::kIdLimitTo)->setText("20.000");
  // 20 dB is a factor of 100, so 1e-6 becomes 1e-4.
  EXPECT_NEAR(d->Copy()->Range(1).manualMax, 1e-4, 1e-12);
  y->Edit(qx::chart::kIdLimitFrom)->setText("-9");
  // The refused entry leaves the old limit standing. It is not clamped: -5 dB would be about
  // 3.2e-7, which the tolerance would tell apart from 1e-6.
  EXPECT_NEAR(d->Copy()->Range(1).manualMin, 1e-6, 1e-12);
}

TEST_F(OptDialogs, SpectrumFourierThroughTheSeam) {
  int asked = 0;
  qx::chart::ChartDialogs dialogs;
  dialogs.fourierDialog = [&](qx::chart::FourierParams& f, LANGID, QWidget*) {
    // The first call accepts 1600 lines. The second writes 800 and then reports a cancel, so the
    // page must work on its own copy of the parameters and drop it.
    f.lines = ++asked == 1 ? 1600 : 800;
    return asked == 1;
  };
  qx::chart::setChartDialogs(dialogs);
  auto d = open<CSV_SpectrumOptDlg>(0);
  auto* v = static_cast<CSV_SpectrumParamsPage*>(page(*d, 0));
  EXPECT_EQ(item<QLabel>(v, 329)->text(), "8192");
  click(v, 336);
  EXPECT_EQ(item<QLabel>(v, 331)->text(), "1600");
  EXPECT_TRUE(v->IsModified());
  click(v, 336);  // cancelled: nothing changes
  EXPECT_EQ(d->Copy()->Block().fourier.lines, 1600);
  EXPECT_EQ(item<QLabel>(v, 331)->text(), "1600");
  EXPECT_EQ(item<QLabel>(v, 332)->toolTip(), text(1258));
}

// Taking the values over and saving them are separate steps: without a storage OK still changes
// the live record and reports kOptApplied.
TEST_F(OptDialogs, WithoutStorageNothingIsSaved) {
  options_->SetStorages(nullptr, nullptr);
  options_->SpectrumAttr().Block().mask = 0;
  auto d = open<CSV_SpectrumOptDlg>(0);
  click(page(*d, 0), 322);
  d->OnOK();
  EXPECT_EQ(d->result(), qx::chart::kOptApplied);
  EXPECT_TRUE(options_->SpectrumAttr().Block().mask);
  // The storage of the fixture still exists but the options no longer refer to it, so it must stay
  // empty.
  EXPECT_FALSE(stored(u"SpectrumAttr"));
}

// Storages that cannot be written: OK of the spectrum, waveform and view options dialogs shows
// the failure over the dialog with its code, and the values taken stay in force.
TEST_F(OptDialogs, AFailedSaveIsShown) {
  qx::ComPtr<IStorage> readOnly = qx::test::readOnlyStorage();
  ASSERT_TRUE(readOnly);
  // Both storages refuse writing, because the view options are saved to the other one than the
  // spectrum and waveform settings.
  options_->SetStorages(readOnly.get(), readOnly.get());
  std::vector<std::u16string> boxes;
  // Records caption and text and answers at once, so no message box waits for a user.
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o.caption + u"|" + o.text);
    return 1;
  });
  // The expected text ends with the start of the hexadecimal code; its digits are left open.
  const std::u16string failed =
      qx::chart::chartText(options_->GetLanguage(), qx::chart::ids::kSaveError).toStdU16String() + u"\n0x";
  // Expects a single box whose caption, the part before the bar, is the title of the failing
  // dialog. Clearing the list lets the next dialog be counted from zero.
  auto shown = [&](const qx::chart::CSV_OptDlg& d) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].substr(0, boxes[0].find(u'|')), d.windowTitle().toStdU16String());
    EXPECT_NE(boxes[0].find(failed), std::u16string::npos);
    boxes.clear();
  };
  options_->SpectrumAttr().Block().mask = 0;
  auto spectrum = open<CSV_SpectrumOptDlg>(0);
  click(page(*spectrum, 0), 322);
  spectrum->OnOK();
  EXPECT_EQ(spectrum->result(), qx::chart::kOptApplied);
  EXPECT_TRUE(options_->SpectrumAttr().Block().mask);
  shown(*spectrum);
  options_->setSignalType(0);
  options_->setUnitIndex(1);
  auto wave = open<CSV_WaveOptDlg>(1);
  click(page(*wave, 1), qx::chart::kIdUnitAcceleration);
  wave->OnOK();
  EXPECT_EQ(options_->unitIndex(), 2);
  shown(*wave);
  qx::chart::ChartDialogs dialogs;
  dialogs.colorDialog = [](COLORREF& c, QWidget*) {
    c = 0x123456;
    return true;
  };
  qx::chart::setChartDialogs(dialogs);
  auto view = std::make_unique<CSV_ViewOptDlg>(options_.get());
  view->Initialize();
  view->show();
  click(page(*view, 0), 223);
  view->OnOK();
  EXPECT_EQ(options_->ViewProps().Screen().Pane().v.FrameColor, 0x123456u);
  shown(*view);
  // The answer holds a reference to the local list, so it has to be removed before the test
  // returns.
  qx::ui::setMessageBoxAutoAnswer({});
}

// Null options are a supported case: building, initializing and closing the dialogs must all work
// and report that nothing was applied.
TEST_F(OptDialogs, WithoutOptionsNothingHappens) {
  CSV_SpectrumOptDlg s(nullptr, 0);
  s.Initialize();
  s.OnOK();
  EXPECT_EQ(s.result(), qx::chart::kOptNothing);
  CSV_WaveOptDlg w(nullptr, 1);
  w.Initialize();
  w.OnCancel();
  EXPECT_EQ(w.result(), qx::chart::kOptNothing);
}

// ---- view options ----

class ViewOptDialogs : public OptDialogs {
 protected:
  // The base set-up creates the options and the user storage. SetStorages then replaces both
  // pointers, so the user storage is passed again beside the new view storage.
  void SetUp() override {
    OptDialogs::SetUp();
    view_ = memoryStorage();
    options_->SetStorages(storage_.get(), view_.get());
    ASSERT_EQ(options_->GetViewStorage(), view_.get());
    answerColours(0x123456);
  }
  // An empty answer stands for a cancelled colour dialog: the colour is left as it was and false
  // is returned.
  void answerColours(std::optional<COLORREF> answer) {
    qx::chart::ChartDialogs dialogs;
    dialogs.colorDialog = [answer](COLORREF& c, QWidget*) {
      if (answer) c = *answer;
      return answer.has_value();
    };
    qx::chart::setChartDialogs(dialogs);
  }
  // This dialog takes no start page, so the open helper of the base fixture does not fit.
  std::unique_ptr<CSV_ViewOptDlg> openView() {
    auto d = std::make_unique<CSV_ViewOptDlg>(options_.get());
    d->Initialize();
    d->show();
    return d;
  }
  // The screen and printer sets are each saved as a sub-storage of their own, so one can be
  // present without the other.
  bool saved(const char16_t* name) { return qx::chart::HasStgElement(view_.get(), name, STGTY_STORAGE); }
  QPushButton* applyButton(QWidget* d) { return item<QPushButton>(d, qx::chart::kIdOptApply); }

  qx::ComPtr<IStorage> view_;
};

TEST_F(ViewOptDialogs, PrinterVariantWritesOnlyThePrinterSet) {
  options_->viewOptionsPrinter = true;
  // The count is taken before the dialog opens, so refreshes from the set-up do not disturb the
  // comparison at the end.
  const int refreshed = control_.refreshed;
  const COLORREF screenBack = options_->ViewProps().Screen().Pane().v.BackColor;
  auto d = openView();
  EXPECT_EQ(d->windowTitle(), text(1173));
  EXPECT_EQ(d->Sheet()->count(), 4);
  QWidget* pane = page(*d, 0);
  EXPECT_EQ(item<qx::chart::CColorButton>(pane, 222)->GetColor(), 0xFFFFFFu);
  EXPECT_FALSE(applyButton(d.get())->isHidden());
  EXPECT_FALSE(applyButton(d.get())->isEnabled());
  click(pane, 223);
  EXPECT_TRUE(applyButton(d.get())->isEnabled());
  d->OnOK();
  EXPECT_EQ(d->result(), qx::chart::kOptApplied);
  EXPECT_EQ(options_->ViewProps().Printer().Pane().v.FrameColor, 0x123456u);
  EXPECT_EQ(options_->ViewProps().Screen().Pane().v.BackColor, screenBack);
  EXPECT_TRUE(saved(u"PrnPictAttr"));
  EXPECT_FALSE(saved(u"ScrPictAttr"));
  EXPECT_EQ(control_.refreshed, refreshed);  // OK sends no refresh
}

// Apply commits at once, so a Cancel after it still reports kOptApplied and the colour stays
// assigned. Unlike OK, Apply also refreshes the control.
TEST_F(ViewOptDialogs, ApplyOkAndCancelResults) {
  struct Case {
    const char* name;
    bool change, apply;
    bool ok;
    int result;
    bool assigned;
  };
  const std::vector<Case> cases = {
      {"Apply then Cancel", true, true, false, qx::chart::kOptApplied, true},
      {"Cancel alone", true, false, false, qx::chart::kOptNothing, false},
      {"OK unchanged", false, false, true, qx::chart::kOptNothing, false},
      {"OK changed", true, false, true, qx::chart::kOptApplied, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSV_PictAttr& live = options_->ViewProps().Screen();
    // Each round starts from a known colour and an empty storage, since an earlier round may have
    // assigned and saved the set.
    live.Line().v.CursorColor = 0x00FFFF;
    view_ = memoryStorage();
    options_->SetStorages(storage_.get(), view_.get());
    control_.refreshed = 0;
    auto d = openView();
    if (c.change) click(page(*d, 2), 239);
    if (c.apply) {
      click(d.get(), qx::chart::kIdOptApply);
      EXPECT_EQ(control_.refreshed, 1);
      // Once applied, the copy has no pending change left, so the button goes back to disabled.
      EXPECT_FALSE(applyButton(d.get())->isEnabled());
    }
    if (c.ok) d->OnOK();
    else d->OnCancel();
    EXPECT_EQ(d->result(), c.result);
    EXPECT_EQ(live.Line().v.CursorColor, c.assigned ? 0x123456u : 0x00FFFFu);
    EXPECT_EQ(saved(u"ScrPictAttr"), c.assigned);
  }
}

TEST_F(ViewOptDialogs, CancelledColourChangesNothing) {
  answerColours(std::nullopt);
  auto d = openView();
  auto* p = static_cast<qx::chart::CSV_ParamsPageWindow*>(page(*d, 0));
  const COLORREF before = d->Copy()->Pane().v.BackColor;
  click(p, 222);
  EXPECT_EQ(d->Copy()->Pane().v.BackColor, before);
  EXPECT_FALSE(p->IsModified());
  EXPECT_FALSE(applyButton(d.get())->isEnabled());
  d->OnOK();
  EXPECT_EQ(d->result(), qx::chart::kOptNothing);
}

TEST_F(ViewOptDialogs, BackgroundCarriedToTheAxesPage) {
  auto d = openView();
  click(page(*d, 0), 222);
  EXPECT_EQ(d->Copy()->Pane().v.BackColor, 0x123456u);
  QWidget* axes = page(*d, 1);
  // The pages share one copy, and the preview buttons of the axes page take up a background chosen
  // on another page.
  EXPECT_EQ(item<qx::chart::CLineButton>(axes, 232)->GetColor(), 0x123456u);
  EXPECT_EQ(item<qx::chart::CTextViewButton>(axes, 237)->GetColor(), 0x123456u);
}

TEST_F(ViewOptDialogs, HeightClampedOnLeaving) {
  auto d = openView();
  auto* axes = static_cast<qx::chart::CSV_ParamsPageWindow*>(page(*d, 1));
  auto* edit = item<qx::chart::CRangeEdit>(axes, 239);
  EXPECT_EQ(edit->text(), "17");
  EXPECT_FALSE(axes->IsModified());
  edit->selectAll();
  QTest::keyClicks(edit, "40");
  EXPECT_EQ(edit->text(), "40");
  // Typing alone stores nothing, so a half-typed number such as the 4 of 40 does not reach the
  // record.
  EXPECT_EQ(d->Copy()->Axe().v.AxeTextHeight, 17);
  // The focus event is sent directly, so the test does not depend on the window being active. On
  // leaving, 40 is cut to the upper limit of 36 and stored in both the record and its font.
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(edit, &out);
  EXPECT_EQ(edit->text(), "36");
  EXPECT_EQ(d->Copy()->Axe().v.AxeTextHeight, 36);
  EXPECT_EQ(d->Copy()->Axe().GetFont()->GetSize(), 36);
  EXPECT_TRUE(axes->IsModified());
  // The up-down stores its position too.
  auto* upDown = item<QScrollBar>(axes, 238);
  // One step down from the clamped height gives 36 - 1 = 35, so the up-down must have followed the
  // edit field.
  upDown->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(edit->text(), "35");
  EXPECT_EQ(d->Copy()->Axe().v.AxeTextHeight, 35);
}

TEST_F(ViewOptDialogs, OkValidatesTheFieldWithTheFocus) {
  auto d = openView();
  QWidget* lines = page(*d, 2);
  d->activateWindow();
  // A widget has the focus only in an active window, so activation is awaited before the field is
  // focused.
  ASSERT_TRUE(QTest::qWaitForWindowActive(d.get()));
  auto* edit = item<qx::chart::CRangeEdit>(lines, 250);
  edit->setFocus();
  ASSERT_TRUE(edit->hasFocus());
  edit->selectAll();
  QTest::keyClicks(edit, "9");
  EXPECT_EQ(d->Copy()->Line().v.SpectrumMaskWidth, 3);
  // The field has not been left yet, so OK itself must take its value over: 9 is cut to 8, while
  // without that step the old width of 3 would remain.
  d->OnOK();
  EXPECT_EQ(d->result(), qx::chart::kOptApplied);
  EXPECT_EQ(options_->ViewProps().Screen().Line().v.SpectrumMaskWidth, 8);
}

TEST_F(ViewOptDialogs, LabelRadiosSwitchRecords) {
  // Different heights let the edit field show which of the two label records is loaded: 15 for the
  // hand labels, 20 for the automatic ones.
  options_->ViewProps().Screen().HandLabel().v.LabelTextHeight = 15;
  options_->ViewProps().Screen().AutoLabel().v.LabelTextHeight = 20;
  auto d = openView();
  auto* labels = static_cast<qx::chart::CSV_ParamsPageWindow*>(page(*d, 3));
  auto* edit = item<qx::chart::CRangeEdit>(labels, 255);
  EXPECT_EQ(edit->text(), "15");
  click(labels, 266);
  EXPECT_EQ(edit->text(), "20");
  click(labels, 265);
  EXPECT_EQ(edit->text(), "15");
  // Loading the other record fills the fields by code, which must not count as an edit by the
  // user.
  EXPECT_FALSE(labels->IsModified());
  // With the automatic labels chosen, the new colour must go to their record and leave the hand
  // labels' record alone.
  click(labels, 266);
  click(labels, 258);
  EXPECT_EQ(d->Copy()->AutoLabel().v.LabelBackColor, 0x123456u);
  EXPECT_NE(d->Copy()->HandLabel().v.LabelBackColor, 0x123456u);
  EXPECT_EQ(item<qx::chart::CTextViewButton>(labels, 263)->GetColor(), 0x123456u);
}

}  // namespace
