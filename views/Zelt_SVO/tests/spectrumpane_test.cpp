// The spectrum pane over measured spectra and the mathematics library reached through a forwarding
// stand-in (call counts, forced answers): frequency modes, commands, the status bar and run
// speeds, peak correction, the waterfall profile; the spectrum graph's masks, bands, captions and
// fill; the run-speed dialog.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "menus.h"
#include "module.h"
#include "panes.h"
#include "qx/ui/messagebox.h"
#include "qxchart/dialogs.h"
#include "qxdao/mathlib.h"
#include "signalarray.h"
#include "svoui.h"
#include "qx/qt_app.h"

namespace {

using namespace svo;
using namespace svotest;
using qx::chart::CGraph;

using qx::test::whenModal;

// The forwarding stand-in bound by path, forwarding to the built ZeltDict_Math.
class Forwarder {
 public:
  Forwarder()
      : file_(std::filesystem::canonical(qx::test::componentPath("Zelt_SVO_mathfwd"))), control_(file_), math_(file_) {
    auto bind = fn<int (*)(const char*)>(0, "fwd_Bind");
    EXPECT_TRUE(bind);
    if (bind) {
      EXPECT_EQ(bind(std::filesystem::canonical(qx::test::componentPath("ZeltDict_Math")).c_str()), 0);
    }
  }
  void force(const char* name, HRESULT answer) { fn<void (*)(const char*, HRESULT)>(1, "fwd_Force")(name, answer); }
  long count(const char* name) { return fn<long (*)(const char*)>(2, "fwd_Count")(name); }
  void reset() { fn<void (*)()>(3, "fwd_Reset")(); }
  qx::dao::ZeltMath& math() { return math_; }

 private:
  template <class F>
  F fn(size_t slot, const char* name) {
    HRESULT hr = S_OK;
    return reinterpret_cast<F>(reinterpret_cast<void*>(control_.resolve(slot, name, &hr)));
  }

  std::filesystem::path file_;
  qx::dao::LazyLibrary control_;
  qx::dao::ZeltMath math_;
};

class SpectrumPane : public SignalUi {
 protected:
  static void SetUpTestSuite() {
    SignalUi::SetUpTestSuite();
    fwd_ = new Forwarder;
    useMathForTesting(&fwd_->math());
  }
  static void TearDownTestSuite() {
    useMathForTesting(nullptr);
    delete fwd_;
    SignalUi::TearDownTestSuite();
  }
  void SetUp() override {
    SignalUi::SetUp();
    fwd_->reset();
    tree_ = std::make_unique<HostTree>();
    options_->SetOwnerWindow(&parent_);
    ASSERT_TRUE(menus_.Init(options_.get()));
    bar_ = new CSVStatusBar(&parent_);
    bar_->resize(900, 24);
    profile_ = new qx::chart::CProfileView;
    ASSERT_TRUE(profile_->Create(&parent_, options_.get()));
    profile_->resize(600, 200);
  }
  void TearDown() override {
    qx::ui::setMessageBoxAutoAnswer({});
    pane_.reset();
    tree_.reset();
    SignalUi::TearDown();
  }
  // A measured spectrum (velocity, 400 lines to 1000 Hz, line i = (i + 1) x scale) with run
  // speeds of source 100 in Hz (none for 0).
  ISvo_Signal* addSpectrum(LONG id, float scale = 1.0f, float hz = 25.0f, double date = 46001.0) {
    auto sp = tree_->addSpectrum(id);
    qx::ComPtr<ISvo_Signal> s;
    EXPECT_EQ(sp->QueryInterface(IID_ISvo_Signal, s.put_void()), S_OK);
    qx::ComPtr<IFloatArray> raw = rawOf(s.get());
    for (ULONG i = 0; i < raw->GetCount(); ++i) raw->Ary()[i] *= scale;
    setDate(s.get(), date);
    if (hz > 0) HostTree::addRunSpeed(s.get(), 100, hz);
    return s.get();  // the tree holds it
  }
  void show(int type = 1, int unit = 1, bool drawn = true) {
    build(*tree_);
    array_.SetActiveRunSpeed(100);
    pane_ = std::make_unique<CSpectrumView>();
    ASSERT_TRUE(pane_->Create(&parent_, bar_, options_.get(), &menus_, &array_, profile_));
    pane_->ShowSignals(type, unit, options_->SortKey());
    if (drawn) draw();
  }
  void draw() {
    pane_->resize(820, 620);
    ASSERT_EQ(pane_->OnPaint(), 0);
    ASSERT_EQ(pane_->GetPict()->GetState(), qx::chart::kStateDrawn);
  }
  CSV_SpectrumAttr& attr() { return options_->SpectrumAttr(); }
  QString fText(double v, int decimals) {
    std::string t;
    int w = 0, p = decimals;
    qx::chart::FormatReadoutValue(t, w, p, v, 1);
    return QString::fromStdString(t);
  }

  static Forwarder* fwd_;
  QWidget parent_;
  CSVStatusBar* bar_ = nullptr;
  qx::chart::CProfileView* profile_ = nullptr;
  CSVMenuManager menus_;
  std::unique_ptr<HostTree> tree_;
  std::unique_ptr<CSpectrumView> pane_;
};
Forwarder* SpectrumPane::fwd_ = nullptr;

// ---- Frequency modes, commands ----

TEST_F(SpectrumPane, FrequencyModes) {
  addSpectrum(1, 1.0f, 25.0f);  // R = 1500 rpm
  show();
  const qx::chart::RangeRecord start = attr().Range(0);
  const double span = pane_->FrequencyScale().GetMinWidth();
  attr().Block().absoluteBands = 1;
  struct Step {
    int command;
    int mode;
    double recordFactor, spanFactor;
    const char* title;
    bool absoluteBands;
  };
  // The same mode changes nothing; rpm scales the record by 60 and back; orders clear the
  // absolute bands, and hertz does not bring them back.
  const Step steps[] = {
      {32798, CSpectrumView::kHertz, 1.0, 1.0, "Hz", true},   {32799, CSpectrumView::kRpm, 60.0, 60.0, "RPM", true},
      {32799, CSpectrumView::kRpm, 60.0, 60.0, "RPM", true},  {32798, CSpectrumView::kHertz, 1.0, 1.0, "Hz", true},
      {32800, CSpectrumView::kOrders, 1.0, 60.0 / 1500.0, "rot", false},
      {32798, CSpectrumView::kHertz, 1.0, 1.0, "Hz", false},  {32800, CSpectrumView::kOrders, 1.0, 0.04, "rot", false},
      {32799, CSpectrumView::kRpm, 60.0, 60.0, "RPM", false},
  };
  for (const Step& s : steps) {
    pane_->ExecuteCommand(s.command, &menus_);
    const qx::chart::RangeRecord& r = attr().Range(0);
    EXPECT_EQ(pane_->FrequencyMode(), s.mode) << s.command;
    EXPECT_DOUBLE_EQ(r.dataMin, start.dataMin * s.recordFactor) << s.command;
    EXPECT_DOUBLE_EQ(r.viewMax, start.viewMax * s.recordFactor) << s.command;
    EXPECT_DOUBLE_EQ(r.manualMax, start.manualMax * s.recordFactor) << s.command;
    EXPECT_NEAR(pane_->FrequencyScale().GetMinWidth(), span * s.spanFactor, span * 1e-9) << s.command;
    EXPECT_EQ(pane_->GetAxeSet()->GetAxeX()->GetTitle(), s.title);
    EXPECT_EQ(attr().Block().absoluteBands != 0, s.absoluteBands) << s.command;
    EXPECT_EQ(pane_->FrequencyScale().GetRange(),
              s.mode == CSpectrumView::kOrders ? &attr().Block().orders : &attr().Range(0));
    auto* mult = dynamic_cast<qx::chart::CScaleMult*>(pane_->GetAxeSet()->GetAxeX());
    EXPECT_EQ(mult->IsMultiplierOn(), s.mode != CSpectrumView::kHertz);
    if (s.mode == CSpectrumView::kRpm) {
      EXPECT_DOUBLE_EQ(mult->GetMultiplier(), 1.0 / 60.0);
    }
  }
}

// Orders asked for through the control (not its menu) while a signal has no run speed: the pane
// shows hertz (the axis in orders kept the rpm mode's multiplier and read 2.5 Hz as 150 orders).
TEST_F(SpectrumPane, OrdersWithoutARunSpeedShowHertz) {
  addSpectrum(1, 1.0f, 0.0f);
  show();
  const qx::chart::RangeRecord start = attr().Range(0);
  for (int from : {32798, 32799}) {
    pane_->SetFrequencyUnit(from, false);
    pane_->SetFrequencyUnit(32800, false);
    EXPECT_EQ(pane_->FrequencyMode(), CSpectrumView::kHertz) << from;
    EXPECT_EQ(pane_->GetAxeSet()->GetAxeX()->GetTitle().toStdString(), "Hz") << from;
    EXPECT_DOUBLE_EQ(attr().Range(0).dataMax, start.dataMax) << from;
  }
}

TEST_F(SpectrumPane, EnvelopeSpectrumInOrdersIsShownInHertz) {
  addSpectrum(1);
  options_->EnvSpectrumAttr().Block().hz = 0;
  options_->EnvSpectrumAttr().Block().rpm = 0;
  attr().Block().hz = 0;
  show(2, 1, false);
  EXPECT_EQ(options_->EnvSpectrumAttr().Block().hz, 1);
  EXPECT_EQ(attr().Block().hz, 0);  // the spectrum record stays in orders
  EXPECT_EQ(pane_->GetPict()->GetGraphCount(), 0);  // a measured spectrum has no envelope
}

TEST_F(SpectrumPane, ExpandWithoutCursorZoomsAroundTheMiddle) {
  addSpectrum(1);
  show();
  pane_->EnableCursor(false);
  const double lo = pane_->FrequencyScale().GetViewMin(), hi = pane_->FrequencyScale().GetViewMax();
  pane_->ExecuteCommand(32795, &menus_);
  EXPECT_NEAR(pane_->FrequencyScale().GetViewMin(), lo + (hi - lo) / 4, 1e-9);
  EXPECT_NEAR(pane_->FrequencyScale().GetViewMax(), hi - (hi - lo) / 4, 1e-9);
  EXPECT_EQ(pane_->FrequencyScale().GetViewMode(), 2);
}

TEST_F(SpectrumPane, AutoResetsTheWaterfallGeometryOnlyInTheWaterfall) {
  for (LONG id : {1, 2, 3}) addSpectrum(id, 1.0f, 25.0f, 46000.0 + id);
  for (bool waterfall : {false, true}) {
    attr().Block().twoD = waterfall ? 0 : 1;
    show();
    CSpectrum3DPict* pict = pane_->GetSpectrumPict();
    EXPECT_EQ(pict->Is3D(), waterfall);
    EXPECT_EQ(pane_->GetDragRotate() != nullptr, waterfall);
    pict->SetFractions(0.5, 0.3);
    pane_->OnCommand(kCmdAuto);
    EXPECT_DOUBLE_EQ(pict->GetHorizontalFraction(), waterfall ? 2.0 / 3.0 : 0.5);
    EXPECT_DOUBLE_EQ(pict->GetVerticalFraction(), waterfall ? 0.45 : 0.3);
    pane_.reset();
    array_.Clear();
  }
}

TEST_F(SpectrumPane, UnitChangeInTheDialogGoesToTheControl) {
  addSpectrum(1);
  show();
  int page = -1;
  pane_->SetOptionsDialog([&](CSV_UIOptions& o, int p, QWidget*) {
    page = p;
    o.setUnitIndex(2);
    o.SpectrumAttr().Block().yLinear = 0;
    return 1;
  });
  pane_->ExecuteCommand(32805, &menus_);
  EXPECT_EQ(page, 1);
  EXPECT_EQ(control_.unitChanges, std::vector<int>{2});
  EXPECT_EQ(pane_->GetAxeSet()->GetAxeY(), pane_->GetAxeSet()->GetSecondAxeY());  // decibels
  EXPECT_EQ(pane_->PaneUnitIndex(), 1);
}

TEST_F(SpectrumPane, DecibelReferencesOfTheUnit) {
  addSpectrum(1);
  show(1, 1, false);
  auto* db = dynamic_cast<qx::chart::CDbAxeY*>(pane_->GetAxeSet()->GetSecondAxeY());
  ASSERT_TRUE(db);
  const double defaults[] = {1e-6, 5e-5, 3e-4, 0.1};
  for (int unit = 0; unit < 4; ++unit) {
    pane_->ShowSignals(1, unit, options_->SortKey());
    EXPECT_EQ(db->GetReference(), defaults[unit]) << unit;
    EXPECT_EQ(db->GetFactor(), 10.0);
  }
  SetTransParamsToDb(2e-6, 6e-5, 4e-4, 20.0);
  pane_->ShowSignals(1, 2, options_->SortKey());
  EXPECT_EQ(db->GetReference(), 4e-4);
  EXPECT_EQ(db->GetFactor(), 20.0);
  pane_->ShowSignals(1, 3, options_->SortKey());
  EXPECT_EQ(db->GetReference(), 0.1);  // the other unit keeps its reference
  DbParams() = SV_DbParams{};
}

// ---- Status bar and run speeds ----

TEST_F(SpectrumPane, StatusTextsByMode) {
  addSpectrum(1, 1.0f, 25.0f);
  show();
  ASSERT_TRUE(pane_->LayoutStatusBar());
  ASSERT_EQ(bar_->PartCount(), 5);
  const std::vector<int>& parts = bar_->Parts();
  const int w = parts[2];
  EXPECT_EQ(parts[0], static_cast<int>(w * 0.4));
  EXPECT_EQ(parts[1], static_cast<int>(w * 0.7));
  EXPECT_EQ(parts[4], -1);
  CSV_DOSignal* s = array_.at(0);
  const DataRecord* r = nullptr;
  ASSERT_TRUE(s->GetData(0, 1, &r, GUID{}));
  const double lo = std::max(attr().Range(0).dataMin, s->GetLowFrequency());
  const double hi = std::min(attr().Range(0).dataMax, s->GetHighFrequency());
  qx::ComPtr<IFloatScalar> rms;
  ASSERT_GE(svoMath().CalculateSpectrumBand(r->data.get(), s->spectrumSettings(), static_cast<float>(hi),
                                            static_cast<float>(lo), rms.put()),
            0);
  std::string v;
  int sw = 3, sp = 0;
  qx::chart::FormatReadoutValue(v, sw, sp, rms->GetValue(), 0);
  pane_->UpdateStatusBar();
  EXPECT_EQ(bar_->Text(1), " RMS" + fText(lo, 2) + "-" + fText(hi, 2) + " Hz:" + QString::fromStdString(v) + " mm/s");
  EXPECT_TRUE(bar_->Text(2).startsWith(" RMS")) << bar_->Text(2).toStdString();
  struct Case {
    int command;
    double factor;
    int decimals;
    const char* unit;
  };
  for (const Case& c : {Case{32798, 1.0, 2, " Hz"}, Case{32799, 60.0, 2, " RPM"}, Case{32800, 1 / 25.0, 3, " rot"}}) {
    pane_->ExecuteCommand(c.command, &menus_);
    draw();
    pane_->UpdateStatusBar();
    const double f = pane_->Cursor().GetX();
    EXPECT_EQ(bar_->Text(3), " F:" + fText(f * c.factor, c.decimals) + c.unit) << c.command;
    EXPECT_TRUE(bar_->Text(4).startsWith(" A:")) << c.command;
  }
  // A failing library call leaves the value out; the band text stays.
  fwd_->force("CalculateSpectrumBand", E_INVALIDARG);
  pane_->UpdateStatusBar();
  EXPECT_TRUE(bar_->Text(1).startsWith(" RMS")) << bar_->Text(1).toStdString();
  EXPECT_TRUE(bar_->Text(1).endsWith(" Hz:")) << bar_->Text(1).toStdString();
}

TEST_F(SpectrumPane, RunSpeedLabels) {
  addSpectrum(1, 1.0f, 1.5f);  // 90 rpm
  addSpectrum(2, 1.0f, 0.0f);  // none
  show();
  struct Case {
    int graph;
    bool hz;
    const char* text;
  };
  for (const Case& c : {Case{0, true, ": 1.50 Hz"}, Case{0, false, ":  90.00 rpm"}, Case{1, true, "no data"}}) {
    options_->SetRunSpeedInHz(c.hz);
    CGraph* g = nullptr;
    for (int i = 0; i < pane_->GetPict()->GetGraphCount(); ++i)
      if (static_cast<CSV_DOSignal*>(pane_->GetPict()->GetGraph(i)->GetDataObject())->dataId() == c.graph + 1)
        g = pane_->GetPict()->GetGraph(i);
    pane_->ActivateGraph(g, false);
    pane_->UpdateRunSpeedLabel();
    EXPECT_EQ(pane_->RunSpeedText()->text(), c.text);
  }
  EXPECT_EQ(pane_->ShaftList()->count(), 2);
  EXPECT_EQ(pane_->ShaftList()->itemText(0), "Shaft");
  EXPECT_EQ(pane_->ShaftList()->currentIndex(), 0);
  EXPECT_TRUE(pane_->ShaftList()->isEnabled());
  // Without a selection the first source is taken.
  array_.SetActiveRunSpeed(101);
  pane_->ShaftList()->setCurrentIndex(-1);
  EXPECT_EQ(pane_->ApplyRunSpeedSelection(), 100);
  EXPECT_EQ(array_.activeRunSpeed(), 100);
  EXPECT_EQ(options_->SortKey().runSpeedId, 100);
}

TEST_F(SpectrumPane, NoSignalsNoTexts) {
  build(*tree_);
  CSpectrumView without;
  EXPECT_FALSE(without.Create(&parent_, bar_, options_.get(), &menus_, &array_, nullptr));  // no profile pane
  EXPECT_EQ(without.GetPict(), nullptr);
  array_.Clear();
  show(1, 1, false);
  ASSERT_TRUE(pane_->LayoutStatusBar());
  pane_->UpdateStatusBar();
  for (int i = 1; i < 5; ++i) EXPECT_EQ(bar_->Text(i), "") << i;
  EXPECT_EQ(pane_->RunSpeedText()->text(), "");
  EXPECT_FALSE(pane_->ShaftList()->isEnabled());
  double a = 0, f = 0;
  EXPECT_EQ(pane_->RefinePeakAtCursor(a, f), 1);
  pane_->ExecuteCommand(32795, &menus_);  // not drawn: nothing
}

TEST_F(SpectrumPane, PeakCorrectionAnswers) {
  ISvo_Signal* s = addSpectrum(1);
  qx::ComPtr<IFloatArray> raw = rawOf(s);
  raw->Ary()[200] = 5000.0f;  // a peak at line 200
  show();
  ASSERT_TRUE(pane_->LayoutStatusBar());
  std::vector<std::u16string> texts;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    EXPECT_EQ(o.caption, u"Peak correction");
    texts.push_back(o.text);
    return IDOK;
  });
  fwd_->force("RefinePeak", 1);
  pane_->CorrectPeak();
  fwd_->force("RefinePeak", E_INVALIDARG);
  pane_->CorrectPeak();
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Peak not found", u"Peak correction error"}));
  EXPECT_FALSE(pane_->IsPeakReadoutShown());

  fwd_->reset();
  int x = 0;
  ASSERT_TRUE(pane_->Cursor().ValueToX(array_.at(0)->GetStartX() + 200 * 2.5, &x));
  pane_->MoveCursor(qx::chart::CCursor::kMoveTo, x);
  pane_->NoteMouseMove();
  QTest::keyClick(pane_.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(fwd_->count("RefinePeak"), 1);
  EXPECT_TRUE(texts.size() == 2u);
  EXPECT_TRUE(pane_->IsPeakReadoutShown());
  EXPECT_TRUE(bar_->IsMarked(3));
  EXPECT_TRUE(bar_->IsMarked(4));
  EXPECT_TRUE(bar_->Text(3).startsWith(" F:")) << bar_->Text(3).toStdString();
  EXPECT_FALSE(pane_->MouseMoved());
  pane_->MoveCursor(qx::chart::CCursor::kMoveRight, 1);  // the next move takes the red readout away
  EXPECT_FALSE(bar_->IsMarked(3));
  EXPECT_FALSE(pane_->IsPeakReadoutShown());
}

// The run-speed entry of the host's signal for source 100, in Hz; -1 without one.
float hostRunSpeed(ISvo_Signal* s) {
  qx::ComPtr<ISvo_RunSpeedArray> rs;
  EXPECT_EQ(s->get_RunSpeeds(rs.put()), S_OK);
  ULONG n = 0;
  rs->get_Count(&n);
  for (ULONG i = 0; i < n; ++i) {
    qx::ComPtr<ISvo_RunSpeed> r;
    LONG ident = 0;
    rs->GetAt(i, r.put());
    r->get_Ident(&ident);
    FLOAT hz = 0;
    r->get_RunSpeed(&hz);
    if (ident == 100) return hz;
  }
  return -1.0f;
}

TEST_F(SpectrumPane, AssignRunSpeedProposals) {
  ISvo_Signal* s = addSpectrum(1, 1.0f, 0.0f);  // no run speed yet
  rawOf(s)->Ary()[200] = 5000.0f;
  show();
  int x = 0;
  const double peak = array_.at(0)->GetStartX() + 200 * 2.5;
  ASSERT_TRUE(pane_->Cursor().ValueToX(peak, &x));
  pane_->MoveCursor(qx::chart::CCursor::kMoveTo, x);
  const double cursor = pane_->Cursor().GetX();
  struct Case {
    bool mouseMoved;
    HRESULT forced;  // S_OK: the real library
    bool refined;
    long calls;
  };
  // The mouse-moved mark stays until a peak correction, so the case with it comes last.
  for (const Case& c : {Case{false, S_OK, true, 1}, Case{false, 1, false, 1}, Case{true, S_OK, false, 0}}) {
    fwd_->reset();
    if (c.forced != S_OK) fwd_->force("RefinePeak", c.forced);
    if (c.mouseMoved) pane_->NoteMouseMove();
    double proposed = -1;
    whenModal([&](QWidget* w) {
      proposed = options_->runSpeedDialogValue;
      static_cast<QDialog*>(w)->reject();
    });
    pane_->ExecuteCommand(32839, &menus_);
    EXPECT_EQ(fwd_->count("RefinePeak"), c.calls);
    if (c.refined) {
      EXPECT_NE(proposed, cursor);
      EXPECT_NEAR(proposed, peak, 2.5);
    } else {
      EXPECT_DOUBLE_EQ(proposed, cursor);
    }
    EXPECT_TRUE(options_->runSpeedDialogSave);  // a new entry is saved by default
  }
  EXPECT_TRUE(control_.runSpeedChanges.empty());  // every dialog was cancelled
  EXPECT_EQ(hostRunSpeed(s), -1.0f);
}

TEST_F(SpectrumPane, AssignedRunSpeedGoesToTheHostInHertzAndIsAnnounced) {
  ISvo_Signal* s = addSpectrum(7, 1.0f, 0.0f);
  tree_->addBand(5, 2, 3, 2.0f, 10.0f, 10.0f, 100);  // the second order of the shaft, +-10 Hz
  show();
  whenModal([&](QWidget* w) {
    auto* dlg = static_cast<CSV_RunSpeedDlg*>(w);
    dlg->ValueEdit()->setText("30");
    dlg->accept();
  });
  options_->runSpeedDialogHz = true;
  pane_->ExecuteCommand(32839, &menus_);
  ASSERT_EQ(control_.runSpeedChanges.size(), 1u);
  EXPECT_EQ(control_.runSpeedChanges[0].dataId, 7);
  EXPECT_EQ(control_.runSpeedChanges[0].ident, 100);
  EXPECT_FLOAT_EQ(control_.runSpeedChanges[0].rpm, 1800.0f);
  EXPECT_FLOAT_EQ(hostRunSpeed(s), 30.0f);  // the host keeps revolutions per second
  const SignalRunSpeed* r = array_.at(0)->FindRunSpeed(100);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->rpm, 1800.0f);
  ASSERT_EQ(array_.at(0)->bands().size(), 1u);
  EXPECT_DOUBLE_EQ(array_.at(0)->bands()[0].low, 50.0);  // 2 x 30 Hz - 10
  EXPECT_DOUBLE_EQ(array_.at(0)->bands()[0].high, 70.0);
  // Modify keeps the entry's place; without saving only the label changes.
  whenModal([&](QWidget* w) {
    auto* dlg = static_cast<CSV_RunSpeedDlg*>(w);
    EXPECT_EQ(dlg->ValueEdit()->text(), "30.00");
    dlg->ValueEdit()->setText("20");
    dlg->findChild<QCheckBox*>("443")->setChecked(false);
    dlg->accept();
  });
  pane_->ExecuteCommand(32840, &menus_);
  EXPECT_EQ(control_.runSpeedChanges.size(), 1u);
  EXPECT_FLOAT_EQ(hostRunSpeed(s), 20.0f);
  EXPECT_EQ(pane_->RunSpeedText()->text(), ": 20.00 Hz");
  // A rebuild reads back the same run speed.
  pane_.reset();
  array_.Clear();
  build(*tree_);
  EXPECT_FLOAT_EQ(array_.at(0)->FindRunSpeed(100)->rpm, 1200.0f);
}

TEST_F(SpectrumPane, ModifyWithoutEntryDoesNothing) {
  ISvo_Signal* s = addSpectrum(1, 1.0f, 0.0f);
  show();
  pane_->ExecuteCommand(32840, &menus_);
  EXPECT_EQ(pane_->RunSpeedDialog().ValueEdit(), nullptr);  // never opened
  EXPECT_EQ(hostRunSpeed(s), -1.0f);
  EXPECT_EQ(array_.at(0)->FindRunSpeed(100), nullptr);
}

TEST_F(SpectrumPane, OrderRangeFollowsTheSmallestRunSpeed) {
  addSpectrum(1, 1.0f, 25.0f);
  addSpectrum(2, 1.0f, 50.0f);
  show();
  attr().Block().hz = 0;
  attr().Block().rpm = 0;
  pane_->ApplyAxisAttr();
  // Source 100: every signal has it; the order range is the frequency range over 25 Hz.
  EXPECT_EQ(pane_->ApplyRunSpeedSelection(), 100);
  EXPECT_EQ(attr().Block().hz, 0);
  EXPECT_DOUBLE_EQ(attr().Block().orders.dataMax, attr().Range(0).dataMax / 25.0);
  EXPECT_EQ(options_->UserAttr().runSpeedId, 100);
  // Source 101, which no signal has: hertz again, and the order range is left as it was.
  const qx::chart::RangeRecord before = attr().Block().orders;
  pane_->ShaftList()->setCurrentIndex(1);
  EXPECT_EQ(pane_->OnShaftChanged(), 101);
  EXPECT_EQ(attr().Block().hz, 1);
  EXPECT_DOUBLE_EQ(attr().Block().orders.dataMin, before.dataMin);
  EXPECT_DOUBLE_EQ(attr().Block().orders.dataMax, before.dataMax);
  EXPECT_EQ(array_.activeRunSpeed(), 101);
  EXPECT_EQ(pane_->RunSpeedText()->text(), "no data");
}

// A shaft that not every signal has turns orders back to hertz, and the minimum span with it:
// a zoom stops at the line spacing (2.5 Hz), not at its value in orders (2.5 / 50 = 0.05).
TEST_F(SpectrumPane, ShaftWithoutRunSpeedsGivesTheMinimumSpanInHertz) {
  addSpectrum(1, 1.0f, 25.0f);
  addSpectrum(2, 1.0f, 50.0f);
  show();
  const double step = pane_->FrequencyScale().GetMinWidth();
  EXPECT_DOUBLE_EQ(step, 2.5);
  pane_->SetFrequencyUnit(32800, false);
  ASSERT_EQ(pane_->FrequencyMode(), CSpectrumView::kOrders);
  EXPECT_NEAR(pane_->FrequencyScale().GetMinWidth(), step / 50.0, 1e-12);
  pane_->ShaftList()->setCurrentIndex(1);
  EXPECT_EQ(pane_->OnShaftChanged(), 101);
  EXPECT_EQ(pane_->FrequencyMode(), CSpectrumView::kHertz);
  EXPECT_EQ(pane_->FrequencyScale().GetRange(), &attr().Range(0));
  EXPECT_NEAR(pane_->FrequencyScale().GetMinWidth(), step, 1e-12);
}

// Another record drawn under a cursor that stays in its column: the readout gives that record's
// amplitude there, not the one before it.
TEST_F(SpectrumPane, CursorReadoutFollowsTheNextRecord) {
  addSpectrum(1, 1.0f);
  show();
  ASSERT_TRUE(pane_->LayoutStatusBar());
  pane_->Refresh();
  draw();  // laid out again at its size: the cursor's column is the one it keeps
  int x = 0;
  ASSERT_TRUE(pane_->Cursor().ValueToX(array_.at(0)->GetStartX() + 200 * 2.5, &x));
  pane_->MoveCursor(qx::chart::CCursor::kMoveTo, x);
  const QString first = bar_->Text(4);
  ASSERT_TRUE(first.startsWith(" A:")) << first.toStdString();
  // As the control takes a rebuilt tree: no graph keeps a freed signal, the graphs are made anew.
  std::unique_ptr<HostTree> before = std::move(tree_);
  tree_ = std::make_unique<HostTree>();
  addSpectrum(2, 3.0f);
  pane_->ClearBuilt();
  for (int i = 0; i < pane_->GetPict()->GetGraphCount(); ++i) pane_->GetPict()->GetGraph(i)->SetDataObject(nullptr);
  build(*tree_);
  pane_->ShowSignals(1, 1, options_->SortKey());
  pane_->UpdateStatusBar();
  draw();
  const QString shown = bar_->Text(4);
  pane_->OnCursorMoved();
  EXPECT_NE(bar_->Text(4), first);
  EXPECT_EQ(shown, bar_->Text(4));
  pane_.reset();  // before the trees its signals come from
}

// A cursor on a line stays on it when the frequency unit changes: a 1 m/s2 sine of 100 Hz (a
// line of 0.707 m/s2 RMS) read in hertz, rpm and orders of a 25 Hz run speed (4 orders).
TEST_F(SpectrumPane, CursorStaysOnItsLineAcrossFrequencyUnits) {
  qx::ComPtr<ISvo_Wave> wave = tree_->addWave(1, 101, 8192, 1000.0f, 2.0f, 100.0);
  qx::ComPtr<ISvo_Signal> s;
  ASSERT_EQ(wave->QueryInterface(IID_ISvo_Signal, s.put_void()), S_OK);
  HostTree::addRunSpeed(s.get(), 100, 25.0f);
  show(1, 2);
  ASSERT_TRUE(pane_->LayoutStatusBar());
  int x = 0;
  ASSERT_TRUE(pane_->Cursor().ValueToX(100.0, &x));
  pane_->MoveCursor(qx::chart::CCursor::kMoveTo, x);
  ASSERT_DOUBLE_EQ(pane_->Cursor().GetXAtMax(), 100.0);
  for (int command : {32799, 32800, 32798, 32800, 32799, 32798}) {
    pane_->ExecuteCommand(command, &menus_);
    draw();
    EXPECT_DOUBLE_EQ(pane_->Cursor().GetXAtMax(), 100.0) << command;
    EXPECT_EQ(bar_->Text(4).toStdString(), " A: 0.707 m/s2") << command;
  }
}

// ---- Waterfall and profile ----

// The texts of a fixed-label axis, shown or not.
struct FixedLabels : qx::chart::CFixedAxeBuild {
  static QString Text(const qx::chart::CAxe* axe, int i) {
    const auto* fixed = dynamic_cast<const qx::chart::CFixedAxeBuild*>(axe);
    const auto member = &FixedLabels::labels_;
    return fixed && i >= 0 && i < fixed->GetLabelCount() ? (fixed->*member)[static_cast<size_t>(i)].text : QString();
  }
};

TEST_F(SpectrumPane, ProfileOfThreeSpectraFrontFirst) {
  addSpectrum(1, 1.0f, 10.0f, 46001.25);
  addSpectrum(2, 2.0f, 0.0f, 46002.5);
  addSpectrum(3, 3.0f, 30.0f, 46003.0);
  attr().Block().twoD = 0;
  attr().Block().profile = 1;
  attr().Block().profileBand = 0;
  options_->SortKey().byRunSpeed = false;
  show();
  ASSERT_TRUE(pane_->IsProfileShown());
  pane_->MoveCursor(qx::chart::CCursor::kMoveMiddle, 0);
  fwd_->reset();
  pane_->UpdateProfile(true, true, true, true);
  EXPECT_EQ(fwd_->count("defineSpectrumBand"), 3);
  CSpectrum3DPict* pict = pane_->GetSpectrumPict();
  ASSERT_EQ(profile_->GetPict()->GetGraphCount(), 1);
  CGraph* g = profile_->GetPict()->GetGraph(0);
  ASSERT_EQ(g->GetCount(), 3);
  const float* values = static_cast<qx::chart::CGraphT<float>*>(g)->Data();
  // Profile point k is the spectrum n - 1 - k; with band 0 the level is the one line, so the
  // values stand as the spectra's scales.
  auto scaleOf = [&](int k) {
    return static_cast<CSV_DOSignal*>(pict->GetGraph(2 - k)->GetDataObject())->dataId();
  };
  for (int k = 1; k < 3; ++k)
    EXPECT_NEAR(values[k] / values[0], static_cast<double>(scaleOf(k)) / scaleOf(0), 0.05) << k;
  auto* labels = dynamic_cast<qx::chart::CFixedAxeBuild*>(profile_->GetAxeSet()->GetAxeX());
  ASSERT_EQ(labels->GetLabelCount(), 3);
  const std::vector<QString> dates = {"10.12.25 06:00:00", "11.12.25 12:00:00", "12.12.25 00:00:00"};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(FixedLabels::Text(labels, k), dates[static_cast<size_t>(scaleOf(k) - 1)]);
  EXPECT_EQ(profile_->GetAxeSet()->GetAxeX()->GetTitle(), "Date/Time");
  EXPECT_EQ(labels->GetCurrentLabel(), 2 - pict->FindGraph(pict->GetActiveGraph()));

  options_->SortKey().byRunSpeed = true;
  options_->SortKey().runSpeedId = 100;
  pane_->UpdateProfileLabels();
  const std::vector<QString> speeds = {" 10.00", "no data", " 30.00"};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(FixedLabels::Text(labels, k), speeds[static_cast<size_t>(scaleOf(k) - 1)]);
  EXPECT_EQ(profile_->GetAxeSet()->GetAxeX()->GetTitle(), "Hz");

  fwd_->force("defineSpectrumBand", E_INVALIDARG);
  pane_->UpdateProfileGraph();
  values = static_cast<qx::chart::CGraphT<float>*>(profile_->GetPict()->GetGraph(0))->Data();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(values[k], 0.0f);
}

// The profile reads the line under the cursor (and a screen reader reads its values): a waterfall
// of two waves of a 1 m/s2 tone at 100 Hz, amplitude modulated at 20 Hz on a 300 Hz carrier for
// the envelope spectrum (its filter 200 to 400 Hz). With a band of 0 each point is the level of
// the tone's own line (the strongest line of the drawn record), mapped from the waterfall's
// amplitude axis onto the profile's.
TEST_F(SpectrumPane, ProfileReadsTheLineOfTheToneUnderTheCursor) {
  struct Case {
    int type;
    double tone;
  };
  const GUID env{7, 0, 0, {7}};
  for (Case c : {Case{1, 100.0}, Case{2, 20.0}}) {
    SCOPED_TRACE(c.type);
    for (LONG id : {1, 2}) {
      qx::ComPtr<ISvo_Wave> wave = tree_->addWave(id, 101, 8192, 1000.0f, 2.0f, 100.0);
      qx::ComPtr<ISvo_Signal> s;
      ASSERT_EQ(wave->QueryInterface(IID_ISvo_Signal, s.put_void()), S_OK);
      setDate(s.get(), 46000.0 + id);
      if (c.type == 2) {
        qx::ComPtr<IFloatArray> raw = rawOf(s.get());
        const double dt = 1.0 / 2560.0;
        for (ULONG i = 0; i < raw->GetCount(); ++i)
          raw->Ary()[i] = static_cast<float>((1.0 + 0.5 * std::sin(2 * M_PI * c.tone * i * dt)) *
                                             std::sin(2 * M_PI * 300.0 * i * dt));
      }
    }
    options_->WaveAttr().Envelopes().clear();
    if (c.type == 2) {
      options_->WaveAttr().Envelopes().push_back({env, true, 200.0, 400.0, "env", false});
      options_->SetEnvelopeIndex(0);
    }
    attr().Block().twoD = 0;
    attr().Block().profile = 1;
    attr().Block().profileBand = 0;
    options_->EnvSpectrumAttr().Block().twoD = 0;
    options_->EnvSpectrumAttr().Block().profile = 1;
    options_->EnvSpectrumAttr().Block().profileBand = 0;
    show(c.type, 2);
    ASSERT_TRUE(pane_->IsProfileShown());
    CSpectrum3DPict* pict = pane_->GetSpectrumPict();
    ASSERT_EQ(pict->GetGraphCount(), 2);
    int x = 0;
    ASSERT_TRUE(pane_->Cursor().ValueToX(c.tone, &x));
    pane_->MoveCursor(qx::chart::CCursor::kMoveTo, x);
    pane_->UpdateProfile(true, true, true, true);
    ASSERT_EQ(profile_->GetPict()->GetGraphCount(), 1);
    CGraph* g = profile_->GetPict()->GetGraph(0);
    ASSERT_EQ(g->GetCount(), 2);
    const float* values = static_cast<qx::chart::CGraphT<float>*>(g)->Data();
    qx::chart::CAxe* ay = pane_->GetAxeSet()->GetAxeY();
    qx::chart::CAxe* py = profile_->GetAxeSet()->GetAxeY();
    const double ratio = static_cast<double>(py->GetTickSpan()) / ay->GetTickSpan();
    double peaks[2] = {};
    for (int k = 0; k < 2; ++k) {
      auto* signal = static_cast<CSV_DOSignal*>(pict->GetGraph(1 - k)->GetDataObject());
      const DataRecord* r = nullptr;
      ASSERT_TRUE(signal->GetData(0, pane_->PaneUnitIndex(), &r, c.type == 2 ? env : GUID{}));
      const float* peak = std::max_element(r->data->Ary() + 1, r->data->Ary() + r->count);  // past the DC line
      ASSERT_NEAR(r->x0 + (peak - r->data->Ary()) * r->dx, c.tone, 1e-9);
      ASSERT_GT(*peak, 0.1f);
      int pos = 0;
      ay->ValueToPos(*peak, &pos);
      EXPECT_FLOAT_EQ(values[k], static_cast<float>(py->PosToValue(static_cast<int>(pos * ratio)))) << k;
      peaks[k] = ay->ToAxeValue(*peak);
    }
    // What a screen reader reads of the profile: a chart named by the cursor's frequency, its
    // description each spectrum's label (as on the profile's axis) and its level there.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(profile_);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Chart);
    const QString name = a->text(QAccessible::Name);
    ASSERT_TRUE(name.startsWith("F:")) << name.toStdString();
    // The cursor's column's frequency, within a column's width of the tone.
    EXPECT_NEAR(name.mid(2).section(u' ', 0, 0, QString::SectionSkipEmpty).toDouble(), c.tone, 0.5);
    const QStringList items = a->text(QAccessible::Description).split(QStringLiteral("; "));
    ASSERT_EQ(items.size(), 2) << a->text(QAccessible::Description).toStdString();
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      const QString label = FixedLabels::Text(profile_->GetAxeSet()->GetAxeX(), k).trimmed();
      ASSERT_FALSE(label.isEmpty());
      ASSERT_TRUE(items[k].startsWith(label + u':')) << items[k].toStdString();
      const QString value = items[k].mid(label.size() + 1).trimmed();
      EXPECT_NEAR(value.section(u' ', 0, 0).toDouble(), peaks[k], 0.005 * peaks[k]) << value.toStdString();
      EXPECT_EQ(value.section(u' ', 1), ay->GetTitle());
    }
    pane_.reset();
    array_.Clear();
    tree_ = std::make_unique<HostTree>();
  }
}

TEST_F(SpectrumPane, ProfileValueAxisTakesTheWaterfallLabels) {
  for (LONG id : {1, 2}) addSpectrum(id, 1.0f, 25.0f, 46000.0 + id);
  attr().Block().twoD = 0;
  attr().Block().profile = 1;
  for (bool decibels : {false, true}) {
    show(1, 1, false);
    pane_->GetAxeSet()->SetUseSecondY(decibels ? 1 : 0);
    pane_->ResetPicture();
    draw();
    pane_->UpdateProfile(false, false, true, false);
    qx::chart::CAxe* amplitude = pane_->GetAxeSet()->GetAxeY();
    qx::chart::CAxe* value = profile_->GetAxeSet()->GetAxeY();
    ASSERT_GT(amplitude->GetLabelCount(), 1);
    ASSERT_EQ(value->GetLabelCount(), amplitude->GetLabelCount());
    for (int i = 0; i < value->GetLabelCount(); ++i) EXPECT_EQ(FixedLabels::Text(value, i), amplitude->GetLabel(i));
    EXPECT_EQ(value->GetTitle(), amplitude->GetTitle());
    EXPECT_EQ(value->GetTitle().endsWith("(mm/s)"), decibels);
    pane_.reset();
    array_.Clear();
  }
}

// ---- The spectrum graph ----

TEST(BandFill, RasterOperationOverTheEightBitCombinations) {
  // The operation's table: bit (P S D) of 0x8E.
  for (uint32_t p = 0; p < 2; ++p)
    for (uint32_t s = 0; s < 2; ++s)
      for (uint32_t d = 0; d < 2; ++d)
        EXPECT_EQ(BandFillRop(p, s, d) & 1u, (0x8Eu >> (p * 4 + s * 2 + d)) & 1u) << p << s << d;
}

TEST(BandFill, BackgroundTakesTheFillAndGridIsMixed) {
  const COLORREF back = 0x777777, fill = 0xC0C0C0, grid = qx::chart::RGB(0, 255, 0);
  QImage image(20, 10, QImage::Format_RGB32);
  image.fill(qx::chart::toQColor(back));
  for (int y = 0; y < 10; ++y) image.setPixelColor(10, y, qx::chart::toQColor(grid));
  FillBandArea(image, QRect(2, 2, 16, 6), fill, back);
  EXPECT_EQ(qx::chart::toColorRef(image.pixelColor(5, 5)), fill);
  EXPECT_EQ(qx::chart::toColorRef(image.pixelColor(0, 0)), back);  // outside
  // Grid pixels: where the brush bit is 1 fill AND grid, where it is 0 fill OR grid.
  const COLORREF mixed = (back & fill & grid) | (~back & (fill | grid) & 0xFFFFFF);
  EXPECT_EQ(qx::chart::toColorRef(image.pixelColor(10, 5)), mixed);
  EXPECT_EQ(qx::chart::toColorRef(image.pixelColor(10, 0)), grid);
}

class SpectrumExtras : public SpectrumPane {
 protected:
  void addMask(LONG unit, std::vector<float> frequencies, std::vector<float> levels) {
    qx::ComPtr<IZeltDict_SpectrumMask> mask;
    ASSERT_EQ(tree_->element->get_Mask(mask.put()), S_OK);
    setEnum<IEN_UNIT_TYPES>([&](IEN_UNIT_TYPES** p) { return mask->get_LevelUnitType(p); }, unit);
    qx::ComPtr<IOLEFloatArray> f, v;
    ASSERT_EQ(mask->get_MaskFreq(f.put()), S_OK);
    ASSERT_EQ(mask->get_MaskVal(v.put()), S_OK);
    for (float x : frequencies) f->OLE_Add(x);
    for (float x : levels) v->OLE_Add(x);
  }
  CSpectrumGraph* graph() { return dynamic_cast<CSpectrumGraph*>(pane_->GetPict()->GetActiveGraph()); }
};

TEST_F(SpectrumExtras, MaskLeftOfTheViewIsOneLineAcross) {
  addSpectrum(1);
  addMask(102, {10.0f, 50.0f}, {150.0f, 200.0f});
  attr().Block().mask = 1;
  show(1, 1, false);
  pane_->FrequencyScale().SetViewRange(100.0, 500.0);
  pane_->FrequencyScale().SetViewMode(2);
  pane_->ResetPicture();
  draw();
  CSpectrumGraph* g = graph();
  ASSERT_TRUE(g);
  ASSERT_EQ(g->MaskSegments().size(), 1u);
  const RECT plot = pane_->GetPict()->GetGraphRect(g);
  const RECT& saved = g->MaskSegments()[0].rect;
  EXPECT_LT(saved.left, plot.left);
  EXPECT_GT(saved.right, plot.right);
  EXPECT_TRUE(g->MaskSegments()[0].IsSaved());
  // Erasing restores the screen under the line.
  const QImage drawn = pane_->ScreenImage();
  {
    qx::chart::PassiveGraphBox::ScreenDC dc(pane_.get());
    g->DrawExtra(dc.get(), false);
  }
  EXPECT_TRUE(g->MaskSegments().empty());
  EXPECT_NE(pane_->ScreenImage(), drawn);
  // The mask's levels widen the value range of its own unit.
  double lo = 0, hi = 0;
  ASSERT_TRUE(g->GetYRange(5.0, 60.0, &lo, &hi));
  EXPECT_DOUBLE_EQ(hi, 200.0);
}

TEST_F(SpectrumExtras, MaskOfAnotherUnitIsNeitherDrawnNorInTheValueRange) {
  addSpectrum(1);
  addMask(101, {10.0f, 1200.0f}, {5000.0f, 9000.0f});  // acceleration
  attr().Block().mask = 1;
  show();
  CSpectrumGraph* g = graph();
  EXPECT_TRUE(g->MaskSegments().empty());
  double lo = 0, hi = 0;
  ASSERT_TRUE(g->GetYRange(0.0, 2000.0, &lo, &hi));
  EXPECT_LT(hi, 5000.0);
  EXPECT_LT(attr().Range(0).dataMax, 1200.0);  // not in the velocity extents
  double y0 = 0, y1 = 1, x0 = 100, x1 = 200;
  g->GetExtents(2, &y0, &y1, &x0, &x1);
  EXPECT_EQ(x0, 10.0);
  EXPECT_EQ(x1, 1200.0);
  EXPECT_EQ(y1, 9000.0);
}

TEST_F(SpectrumExtras, BandsByFlagsAndModeWithCaptionsAndToolTips) {
  HostTree::addRunSpeed(addSpectrum(1, 1.0f, 25.0f), 101, 10.0f);
  tree_->addBand(5, 1, 1, 0.0f, 100.0f, 200.0f);       // absolute 100 - 200 Hz
  tree_->addBand(6, 2, 3, 2.0f, 10.0f, 5.0f, 100);     // 2nd order of the shaft (50 Hz), -10 +5 Hz
  tree_->addBand(7, 3, 3, 4.0f, 10.0f, 20.0f, 101);    // another source, in percent
  tree_->addBand(8, 1, 1, 0.0f, 300.0f, 300.1f);       // narrower than a column
  attr().Block().absoluteBands = 1;
  attr().Block().relativeBands = 1;
  show();
  CSpectrumGraph* g = graph();
  std::vector<QString> captions;
  for (const SV_BandCaption& c : g->Captions()) captions.push_back(c.text);
  // In hertz every valid band is shown, whatever its source; the narrow one is not.
  EXPECT_EQ(captions, (std::vector<QString>{"100 - 200 Hz", "2.0 x Shaft  (+5 -10) Hz", "4.0 x Fan  (+20 -10) %"}));
  ASSERT_TRUE(g->BandSaved(0));
  for (const qx::chart::SavedBox& b : *g->BandSaved(0)) EXPECT_TRUE(b.IsSaved());
  EXPECT_FALSE((*g->BandSaved(3))[0].IsSaved());
  BandInstance percent = array_.at(0)->bands()[2];
  EXPECT_EQ(CSpectrumGraph::GetBandCaption(percent, &array_, 1033), "4.0 x Fan  (+20 -10) %");
  percent.centralType = 4;
  EXPECT_EQ(CSpectrumGraph::GetBandCaption(percent, &array_, 1033), "");
  // The tool tip over the first band.
  const SV_BandCaption& first = g->Captions()[0];
  POINT inside{(first.rect.left + first.rect.right) / 2, (first.rect.top + first.rect.bottom) / 2};
  QString tip;
  EXPECT_TRUE(pane_->GetPict()->FindCaptionAt(&inside, &tip));
  EXPECT_EQ(tip, "100 - 200 Hz");
  POINT outside{first.rect.right + 30, inside.y};
  EXPECT_FALSE(pane_->GetPict()->FindCaptionAt(&outside, &tip));
  // The fill: the background under the band takes the fill colour; erasing gives back exactly
  // what lay under it.
  const RECT firstRect = first.rect;  // the captions are emptied by every pass
  QRect area;
  auto erase = [&](bool draw) {
    qx::chart::PassiveGraphBox::ScreenDC dc(pane_.get());
    area = dc->toDeviceRect(firstRect);
    graph()->DrawExtra(dc.get(), draw);
  };
  auto filled = [&] {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        n += qx::chart::toColorRef(pane_->ScreenImage().pixelColor(x, y)) == 0xC0C0C0;
    return n;
  };
  erase(false);
  const QImage bare = pane_->ScreenImage().copy(area);
  erase(true);
  EXPECT_GT(filled(), area.width() * area.height() / 2);
  EXPECT_NE(pane_->ScreenImage().copy(area), bare);
  erase(false);
  EXPECT_EQ(pane_->ScreenImage().copy(area), bare);
  draw();
  // The tool tip over the band.
  {
    qx::chart::PassiveGraphBox::ScreenDC dc(pane_.get());
    area = dc->toDeviceRect(firstRect);
  }
  pane_->OnMouseMove(0, area.center());
  EXPECT_EQ(pane_->GetToolTipText(), "100 - 200 Hz");
  EXPECT_TRUE(pane_->IsToolTipActive());
  // In rpm only the relative band of the selected source stays.
  pane_->ExecuteCommand(32799, &menus_);
  draw();
  ASSERT_EQ(graph()->Captions().size(), 2u);
  EXPECT_EQ(graph()->Captions()[1].text, "2.0 x Shaft  (+5 -10) Hz");
  array_.SetActiveRunSpeed(101);
  pane_->ResetPicture();
  draw();
  EXPECT_EQ(graph()->Captions().size(), 2u);  // the absolute band and the percent band (source 101)
  EXPECT_EQ(graph()->Captions()[1].text, "4.0 x Fan  (+20 -10) %");
}

TEST_F(SpectrumExtras, NothingOverTheWaterfall) {
  for (LONG id : {1, 2}) addSpectrum(id, 1.0f, 25.0f, 46000.0 + id);
  tree_->addBand(5, 1, 1, 0.0f, 100.0f, 200.0f);
  addMask(102, {10.0f, 50.0f}, {150.0f, 200.0f});
  attr().Block().absoluteBands = 1;
  attr().Block().mask = 1;
  attr().Block().twoD = 0;
  show();
  EXPECT_TRUE(graph()->Captions().empty());
  EXPECT_TRUE(graph()->MaskSegments().empty());
}

// ---- The run-speed dialog ----

// A run speed source named with what reads as markup ("<B>" is a tag) is shown as written.
TEST_F(SpectrumPane, RunSpeedDialogShowsTheSourceAsNamed) {
  tree_->addElementRunSpeed(102, u"Fan <B>");
  addSpectrum(1, 1.0f, 25.0f, 46001.5);
  build(*tree_);
  array_.SetActiveRunSpeed(102);
  options_->runSpeedObject = array_.at(0);
  CSV_RunSpeedDlg dlg;
  dlg.SetOptions(options_.get());
  dlg.OnInitDialog();
  QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(qx::chart::DlgItem<QLabel>(&dlg, 411));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(QAccessible::Name), "Fan <B>");
}

TEST_F(SpectrumPane, RunSpeedDialogUnits) {
  addSpectrum(1, 1.0f, 25.0f, 46001.5);
  build(*tree_);
  array_.SetActiveRunSpeed(101);
  options_->runSpeedObject = array_.at(0);
  options_->runSpeedDialogValue = 25.0;
  options_->runSpeedDialogHz = false;
  options_->runSpeedDialogSave = true;
  CSV_RunSpeedDlg dlg;
  dlg.SetOptions(options_.get());
  dlg.OnInitDialog();
  EXPECT_EQ(dlg.ValueEdit()->text(), "1500.00");
  EXPECT_EQ(dlg.windowTitle(), "Enter run speed value");
  EXPECT_EQ(qx::chart::DlgItem<QLabel>(&dlg, 411)->text(), "Fan");
  EXPECT_EQ(qx::chart::DlgItem<QLabel>(&dlg, 412)->text(), "10.12.25 12:00");
  EXPECT_TRUE(qx::chart::DlgItem<QLabel>(&dlg, 412)->font().bold());
  EXPECT_TRUE(qx::chart::DlgItem<QRadioButton>(&dlg, 416)->isChecked());
  EXPECT_TRUE(qx::chart::DlgItem<QCheckBox>(&dlg, 443)->isChecked());
  EXPECT_EQ(qx::chart::DlgItem<QPushButton>(&dlg, IDCANCEL)->text(), "Cancel");
  dlg.OnUnitClicked(277);
  EXPECT_EQ(dlg.ValueEdit()->text(), "25.00");
  dlg.OnUnitClicked(416);
  EXPECT_EQ(dlg.ValueEdit()->text(), "1500.00");
  dlg.OnUnitClicked(277);
  dlg.accept();
  EXPECT_DOUBLE_EQ(options_->runSpeedDialogValue, 25.0);
  EXPECT_TRUE(options_->runSpeedDialogHz);
  dlg.ValueEdit()->setText("-");  // a text that does not parse reads 0
  dlg.accept();
  EXPECT_DOUBLE_EQ(options_->runSpeedDialogValue, 0.0);
  options_->runSpeedDialogValue = 25.0;

  // Cancel after a switch: the value stays, the unit is kept for the next time.
  CSV_RunSpeedDlg again;
  again.SetOptions(options_.get());
  whenModal([&](QWidget*) {
    again.OnUnitClicked(416);
    again.ValueEdit()->setText("999");
    again.reject();
  });
  EXPECT_EQ(again.DoModal(nullptr), IDCANCEL);
  EXPECT_DOUBLE_EQ(options_->runSpeedDialogValue, 25.0);
  EXPECT_FALSE(options_->runSpeedDialogHz);
  array_.SetActiveRunSpeed(555);  // no such source: no shaft name
  again.OnInitDialog();
  EXPECT_EQ(qx::chart::DlgItem<QLabel>(&again, 411)->text(), "");
}

}  // namespace
