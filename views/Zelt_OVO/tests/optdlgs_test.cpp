// The option dialogs of the orbit view: the marker line button, the width edits, the view options
// dialog and its pages, the range and axis pages and the wave options dialog with its data page,
// offscreen and driven with QTest; the colour and filter dialogs behind the framework's seam.
#include <QCheckBox>
#include <QFocusEvent>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "optdlgs.h"
#include "ovoui.h"
#include "qx/teststreams.h"
#include "qxchart/dialogs.h"

namespace {

using namespace ovotest;
using ovo::CMarkerLineButton;
using ovo::COV_PictAttr;
using ovo::COV_UIOptions;
using ovo::COV_WaveAttr;
using qx::chart::CRangeEdit;
using qx::chart::DlgItem;
using qx::chart::ItemDef;

constexpr COLORREF kRed = 0x000000FF;
constexpr COLORREF kGreen = 0x0000FF00;
constexpr COLORREF kBlack = 0;

QRgb rgbOf(COLORREF c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

void click(QWidget* dialog, int id) {
  auto* b = DlgItem<QAbstractButton>(dialog, id);
  ASSERT_NE(b, nullptr) << id;
  // Check boxes and radio buttons answer a click on their indicator.
  const bool indicator = qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b);
  QTest::mouseClick(b, Qt::LeftButton, {}, indicator ? QPoint(6, b->height() / 2) : QPoint());
}

void loseFocus(QWidget* w) {
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(w, &out);
}

using qx::test::readOnlyStorage;

// The colour and filter dialogs of the framework answered by the test; the real ones again after.
class DialogSeams {
 public:
  DialogSeams() = default;
  ~DialogSeams() { qx::chart::setChartDialogs({}); }
  void colour(std::function<bool(COLORREF&)> answer) {
    seams_.colorDialog = [answer](COLORREF& c, QWidget*) { return answer(c); };
    qx::chart::setChartDialogs(seams_);
  }
  void filter(std::function<bool(ItemDef&)> answer) {
    seams_.filterDialog = [answer](ItemDef& f, LANGID, QWidget*) { return answer(f); };
    qx::chart::setChartDialogs(seams_);
  }

 private:
  qx::chart::ChartDialogs seams_;
};

// ---- Marker line button ----

TEST(MarkerLineButton, FiveMarkersSpreadOverTheLine) {
  CMarkerLineButton b;
  b.SetColor(kBlack);
  b.SetPen(qx::chart::CGrPen(2, kGreen));
  b.SetMarkerPen(qx::chart::CGrPen(1, kRed));
  const auto paint = [&b](int kind) {
    b.SetMarkerKind(kind);
    QImage image(72, 21, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      qx::chart::ChartDC dc(&image);
      b.PaintTo(dc, RECT{0, 0, 72, 21});
    }
    return image;
  };
  // Ticks: at 12, 24, 36, 48 and 60, from y - 6 to y + 6 (3 x the line's width 2), the end point
  // not drawn.
  const QImage ticks = paint(CMarkerLineButton::kTick);
  for (int x : {12, 24, 36, 48, 60}) {
    EXPECT_EQ(ticks.pixel(x, 10 - 6), rgbOf(kRed)) << x;
    EXPECT_EQ(ticks.pixel(x, 10 + 5), rgbOf(kRed)) << x;
    EXPECT_EQ(ticks.pixel(x, 10 + 6), rgbOf(kBlack)) << x;
    EXPECT_EQ(ticks.pixel(x, 10 - 7), rgbOf(kBlack)) << x;
    EXPECT_EQ(ticks.pixel(x + 3, 4), rgbOf(kBlack)) << x;
  }
  EXPECT_EQ(ticks.pixel(30, 10), rgbOf(kGreen));  // the line between the markers
  EXPECT_EQ(ticks.pixel(3, 10), rgbOf(kBlack));   // 6 pixels short of the ends
  EXPECT_EQ(ticks.pixel(68, 10), rgbOf(kBlack));
  // Circles filled in the marker colour; none for kind 0.
  const QImage circles = paint(CMarkerLineButton::kCircle);
  for (int x : {12, 24, 36, 48, 60}) EXPECT_EQ(circles.pixel(x, 7), rgbOf(kRed)) << x;
  const QImage bare = paint(CMarkerLineButton::kNone);
  int red = 0;
  for (int y = 0; y < bare.height(); ++y)
    for (int x = 0; x < bare.width(); ++x) red += bare.pixel(x, y) == rgbOf(kRed);
  EXPECT_EQ(red, 0);
  EXPECT_EQ(bare.pixel(12, 10), rgbOf(kGreen));
}

// ---- Width edits ----

TEST(WidthEdits, BoundedByZeroAndTheLinkedMaximum) {
  CRangeEdit limitTo;
  limitTo.setText(QStringLiteral("10"));
  ovo::CWidthInSecEdit seconds;
  ovo::CWidthInRotationEdit rotations;
  seconds.SetMaxField(&limitTo);
  rotations.SetMaxField(&limitTo);
  rotations.SetFormat("%.1f");
  EXPECT_EQ(seconds.LowerLimit(), 0.0);
  EXPECT_EQ(seconds.UpperLimit(), 10.0);
  rotations.SetRotationsPerSecond(25.0);
  EXPECT_EQ(rotations.UpperLimit(), 250.0);
  // An unknown rotation frequency leaves the seconds' limit.
  rotations.SetRotationsPerSecond(5e-7);
  EXPECT_EQ(rotations.UpperLimit(), 10.0);
  double negative = -3.0;
  EXPECT_FALSE(seconds.SetValue(negative));
  EXPECT_EQ(negative, 0.0);
  double tooWide = 12.0;
  EXPECT_FALSE(rotations.SetValue(tooWide));
  EXPECT_EQ(tooWide, 10.0);
  EXPECT_EQ(rotations.text(), QStringLiteral("10.0"));
  // Without a linked field the fixed limit counts.
  ovo::CWidthInSecEdit alone;
  alone.SetLimits(-5, 7);
  EXPECT_EQ(alone.LowerLimit(), 0.0);
  EXPECT_EQ(alone.UpperLimit(), 7.0);
}

// ---- View options ----

class ViewOptions : public OrbitUi {
 protected:
  void SetUp() override {
    OrbitUi::SetUp();
    user_ = memoryStorage();
    view_stg_ = memoryStorage();
    qx::ComPtr<IOrbitVO_Storage> storage;
    ASSERT_EQ(control_->Storage(storage.put()), S_OK);
    ASSERT_GE(storage->InitStorage(user_.get(), view_stg_.get()), 0);
  }
  // The dialog of a device run with the actions done on it once it shows; its end code.
  int run(int device, std::function<void(ovo::COV_ViewOptDlg&)> act) {
    options().SetViewDialogDevice(device);
    ovo::COV_ViewOptDlg dialog(&options(), window());
    whenModal([&](QWidget*) { act(dialog); });
    return dialog.DoModal();
  }
  bool saved(const char16_t* sub) {
    qx::ComPtr<IStorage> s;
    return SUCCEEDED(
        view_stg_->OpenStorage(sub, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, s.put()));
  }
  qx::ComPtr<IStorage> user_;
  qx::ComPtr<IStorage> view_stg_;
  DialogSeams seams_;
};

TEST_F(ViewOptions, OkUntouchedTakesNothing) {
  const COLORREF before = options().ScreenAttr().Pane().v.backColor;
  QString caption;
  const int r = run(0, [&](ovo::COV_ViewOptDlg& d) {
    caption = d.windowTitle();
    ASSERT_EQ(d.Sheet()->count(), 4);
    EXPECT_EQ(d.Sheet()->tabText(0), QStringLiteral("Panel"));
    EXPECT_EQ(d.Sheet()->tabText(3), QStringLiteral("Labels"));
    EXPECT_FALSE(DlgItem<QPushButton>(&d, 542)->isEnabled());
    EXPECT_EQ(DlgItem<QPushButton>(&d, IDCANCEL)->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(DlgItem<QWidget>(&d, 763)->toolTip(), QStringLiteral("Click to select color"));
    click(&d, IDOK);
  });
  EXPECT_EQ(r, 4);
  EXPECT_EQ(caption, QStringLiteral("Screen view parameters"));
  EXPECT_EQ(options().ScreenAttr().Pane().v.backColor, before);
  EXPECT_FALSE(saved(u"ScrPictAttr"));
}

TEST_F(ViewOptions, ApplyThenCancelKeepsTheColourAndReopeningStartsAfresh) {
  seams_.colour([](COLORREF& c) {
    c = 0x00123456;
    return true;
  });
  const int r = run(0, [&](ovo::COV_ViewOptDlg& d) {
    auto* apply = DlgItem<QPushButton>(&d, 542);
    click(&d, 763);
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(options().ScreenAttr().Pane().v.backColor, 0x00777777u);  // only the copy so far
    click(&d, 542);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(options().ScreenAttr().Pane().v.backColor, 0x00123456u);
    click(&d, 765);  // the next change enables Apply again
    EXPECT_TRUE(apply->isEnabled());
    click(&d, IDCANCEL);
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(options().ScreenAttr().Pane().v.backColor, 0x00123456u);
  EXPECT_EQ(options().ScreenAttr().Pane().v.frameColor, 0x00C0C0C0u);  // not applied
  ASSERT_TRUE(saved(u"ScrPictAttr"));
  qx::ComPtr<IStorage> scr = subStorage(view_stg_.get(), u"ScrPictAttr", false);
  const Bytes pane = streamBytes(scr.get(), u"ScrPaneAttr");
  ASSERT_EQ(pane.size(), 13u);
  EXPECT_EQ(pane[9], 0x56);
  EXPECT_EQ(pane[10], 0x34);
  EXPECT_EQ(pane[11], 0x12);
  scr = nullptr;
  // A new opening does not claim the earlier Apply.
  EXPECT_EQ(run(0, [](ovo::COV_ViewOptDlg& d) { click(&d, IDOK); }), 4);
  EXPECT_EQ(run(0, [](ovo::COV_ViewOptDlg& d) { click(&d, IDCANCEL); }), 4);
}

TEST_F(ViewOptions, PrinterVariantSavesItsOwnAttributes) {
  seams_.colour([](COLORREF& c) {
    c = 0x00ABCDEF;
    return true;
  });
  QString caption;
  const int r = run(1, [&](ovo::COV_ViewOptDlg& d) {
    caption = d.windowTitle();
    EXPECT_EQ(d.Copy()->Pane().v.backColor, 0x00FFFFFFu);
    click(&d, 810);
    click(&d, IDOK);
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(caption, QStringLiteral("Printer view parameters"));
  EXPECT_EQ(options().PrinterAttr().Label().v.backColor, 0x00ABCDEFu);
  EXPECT_EQ(options().ScreenAttr().Label().v.backColor, 0x00777777u);
  EXPECT_TRUE(saved(u"PrnPictAttr"));
  EXPECT_FALSE(saved(u"ScrPictAttr"));
}

TEST_F(ViewOptions, PageRules) {
  bool cancelled = true;
  seams_.colour([&](COLORREF& c) {
    if (cancelled) return false;
    c = 0x00102030;
    return true;
  });
  run(0, [&](ovo::COV_ViewOptDlg& d) {
    COV_PictAttr& copy = *d.Copy();
    // A cancelled colour dialog changes nothing but counts as a change.
    click(&d, 765);
    EXPECT_EQ(copy.Pane().v.frameColor, 0x00C0C0C0u);
    EXPECT_TRUE(d.Pages()[0]->IsModified());
    EXPECT_TRUE(DlgItem<QPushButton>(&d, 542)->isEnabled());
    // A new pane background shows behind the samples of the Axes and Lines pages.
    cancelled = false;
    click(&d, 763);
    d.Sheet()->setCurrentIndex(1);
    EXPECT_EQ(DlgItem<qx::chart::CLineButton>(&d, 777)->GetColor(), 0x00102030u);
    d.Sheet()->setCurrentIndex(2);
    auto* lines = static_cast<ovo::COV_LineParamsPage*>(d.Pages()[2]);
    EXPECT_EQ(lines->Button(800)->GetColor(), 0x00102030u);
    // The graph colour is also the line of the phase-mark sample, not its marks.
    lines->SetColor(788, kRed);
    EXPECT_EQ(lines->Button(790)->GetPen().GetLogPen().lopnColor, kRed);
    EXPECT_EQ(lines->Button(790)->GetMarkerPen().GetLogPen().lopnColor, copy.Line().v.markColor);
    EXPECT_EQ(lines->Button(790)->MarkerKind(), CMarkerLineButton::kTick);
    EXPECT_EQ(lines->Button(792)->MarkerKind(), CMarkerLineButton::kCircle);
    // 40 typed into a text height: nothing while typing, 36 when the field loses the focus.
    d.Sheet()->setCurrentIndex(1);
    auto* height = DlgItem<CRangeEdit>(&d, 773);
    height->clear();
    QTest::keyClicks(height, QStringLiteral("40"));
    EXPECT_EQ(copy.Axe().v.textHeight, 17);
    loseFocus(height);
    EXPECT_EQ(height->text(), QStringLiteral("36"));
    EXPECT_EQ(copy.Axe().v.textHeight, 36);
    // Letters never reach the field.
    QTest::keyClicks(height, QStringLiteral("ab"));
    EXPECT_EQ(height->text(), QStringLiteral("36"));
    click(&d, IDCANCEL);
  });
  EXPECT_EQ(options().ScreenAttr().Axe().v.textHeight, 17);
}

TEST_F(ViewOptions, CommandRedrawsAfterTheScreenVariantAndAFailedSaveIsShown) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  // A storage that cannot be written: the values are taken over, the failure is shown.
  qx::ComPtr<IStorage> readOnly = readOnlyStorage();
  ASSERT_TRUE(readOnly);
  qx::ComPtr<IOrbitVO_Storage> storage;
  ASSERT_EQ(control_->Storage(storage.put()), S_OK);
  storage->InitStorage(user_.get(), readOnly.get());
  seams_.colour([](COLORREF& c) {
    c = 0x00010203;
    return true;
  });
  whenModal([](QWidget* d) {
    click(d, 763);
    click(d, IDOK);
  });
  ui().OnCommand(0x803A);
  EXPECT_EQ(options().ScreenAttr().Pane().v.backColor, 0x00010203u);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find(u"Saving to file error"), std::u16string::npos);
}

// ---- Range pages ----

class RangePages : public ::testing::Test {
 protected:
  void SetUp() override { options_.SetLanguage(1033); }
  template <class Page, class... A>
  std::unique_ptr<Page> shown(A&&... args) {
    auto page = std::make_unique<Page>(&options_, std::forward<A>(args)...);
    page->show();
    return page;
  }
  COV_UIOptions options_;
  COV_WaveAttr wave_;
};

TEST_F(RangePages, WithoutRotationTheWidthInRotationsIsShownAsFromTo) {
  ovo::DataBlock& b = wave_.Block();
  b.rotationKnown = 0;
  b.xWindowKind = 0;
  auto page = shown<ovo::COV_Wave_X_ParamsPage>(&wave_, QStringLiteral("X"));
  EXPECT_EQ(b.xWindowKind, 2);
  EXPECT_TRUE(DlgItem<QRadioButton>(page.get(), 213)->isChecked());
  EXPECT_FALSE(DlgItem<QRadioButton>(page.get(), 211)->isEnabled());
  EXPECT_FALSE(DlgItem<QWidget>(page.get(), 721)->isEnabled());
  EXPECT_TRUE(DlgItem<QWidget>(page.get(), 705)->isEnabled());
  EXPECT_EQ(DlgItem<QLabel>(page.get(), 715)->text(), QStringLiteral("sec"));
  EXPECT_EQ(DlgItem<QRadioButton>(page.get(), 710)->text(), QStringLiteral("Setup manually"));
}

TEST_F(RangePages, LimitsModesViewEditsAndSmallChanges) {
  ovo::RangeRecord& x = wave_.Block().x;
  x.dataMin = 0, x.dataMax = 2, x.manualMin = 0.5, x.manualMax = 1.5, x.rangeMode = 1, x.viewMode = 1;
  x.viewMin = 0, x.viewMax = 2;
  auto page = shown<ovo::COV_Wave_X_ParamsPage>(&wave_, QStringLiteral("X"));
  auto* from = DlgItem<CRangeEdit>(page.get(), 712);
  auto* viewFrom = DlgItem<CRangeEdit>(page.get(), 705);
  EXPECT_FALSE(from->isEnabled());
  EXPECT_EQ(from->text(), QStringLiteral("0.000"));
  // Automatic to manual: the manual limits, and in view mode 1 the view follows.
  click(page.get(), 710);
  EXPECT_EQ(x.rangeMode, 2);
  EXPECT_TRUE(from->isEnabled());
  EXPECT_EQ(from->text(), QStringLiteral("0.500"));
  EXPECT_EQ(DlgItem<CRangeEdit>(page.get(), 714)->text(), QStringLiteral("1.500"));
  EXPECT_EQ(viewFrom->text(), QStringLiteral("0.500"));
  EXPECT_EQ(DlgItem<CRangeEdit>(page.get(), 707)->text(), QStringLiteral("1.500"));
  EXPECT_TRUE(page->IsModified());
  page->SetModified(false);
  // A change below 1e-6 is no change.
  from->setText(QStringLiteral("0.5000004"));
  EXPECT_FALSE(page->IsModified());
  EXPECT_EQ(x.manualMin, 0.5);
  // A view start typed below the lower limit: the lower limit on focus loss, view mode 2.
  viewFrom->setText(QStringLiteral("0.2"));
  EXPECT_EQ(x.viewMin, 0.5);
  loseFocus(viewFrom);
  EXPECT_EQ(viewFrom->text(), QStringLiteral("0.500"));
  EXPECT_EQ(x.viewMode, 2);
  // Letters never reach a field; a reversed range is held by the links.
  DlgItem<CRangeEdit>(page.get(), 707)->setText(QStringLiteral("0.1"));
  EXPECT_EQ(x.viewMax, 1.5);
  // In view mode 1 a limit carries its value into the view when it loses the focus.
  x.viewMode = 1;
  from->setText(QStringLiteral("0.6"));
  EXPECT_EQ(x.manualMin, 0.6);
  loseFocus(from);
  EXPECT_EQ(viewFrom->text(), QStringLiteral("0.600"));
}

TEST_F(RangePages, RangeFromWidthCapsAtTheUpperLimit) {
  ovo::DataBlock& b = wave_.Block();
  b.x.manualMin = 0, b.x.manualMax = 10, b.x.rangeMode = 2, b.x.viewMode = 2, b.x.viewMin = 9.5, b.x.viewMax = 10;
  b.xWindowKind = 1;
  b.widthSeconds = 1.0;
  auto page = shown<ovo::COV_Wave_X_ParamsPage>(&wave_, QStringLiteral("X"));
  // Set-up took the width from the range: 0.5 s.
  EXPECT_EQ(b.widthSeconds, 0.5);
  b.widthSeconds = 1.0;
  page->RangeFromWidth(true);
  EXPECT_EQ(b.x.viewMin, 9.0);
  EXPECT_EQ(b.x.viewMax, 10.0);
  EXPECT_EQ(DlgItem<CRangeEdit>(page.get(), 705)->text(), QStringLiteral("9.000"));
  EXPECT_EQ(DlgItem<CRangeEdit>(page.get(), 707)->text(), QStringLiteral("10.000"));
  // Switching to rotations starts the view at the limits' start.
  b.rotationKnown = 1;
  b.rotationFrequency = 4.0;
  b.widthRotations = 8.0;
  DlgItem<QRadioButton>(page.get(), 211)->setEnabled(true);
  click(page.get(), 211);
  EXPECT_EQ(b.xWindowKind, 0);
  EXPECT_EQ(b.x.viewMin, 0.0);
  EXPECT_EQ(b.x.viewMax, 2.0);
  EXPECT_FALSE(DlgItem<QWidget>(page.get(), 705)->isEnabled());
  // Rotation frequency 0: a width in rotations gives no view, nothing changes.
  b.rotationFrequency = 0.0;
  page->RangeFromWidth(true);
  EXPECT_EQ(b.x.viewMax, 2.0);
}

TEST_F(RangePages, YPageUnitsAndTexts) {
  struct Case {
    LONG system;
    int radio;
    int unit;
    const char* text;
  };
  for (const Case& c : {Case{1, 702, 1, "mm/s"}, Case{2, 702, 1, "in/s"}, Case{1, 701, 2, "m/s2"},
                        Case{2, 703, 0, "mils"}}) {
    options_.SetUnitSystem(c.system);
    int unit = c.radio == 703 ? 1 : 0;
    wave_.Block().y[static_cast<size_t>(c.unit)].manualMin = -7;
    wave_.Block().y[static_cast<size_t>(c.unit)].manualMax = 7;
    wave_.Block().y[static_cast<size_t>(c.unit)].rangeMode = 2;
    auto page = shown<ovo::COV_Wave_Y_ParamsPage>(&wave_, &unit, QStringLiteral("Y"));
    EXPECT_TRUE(DlgItem<QRadioButton>(page.get(), c.radio)->isEnabled());
    click(page.get(), c.radio);
    EXPECT_EQ(unit, c.unit) << c.text;
    EXPECT_EQ(DlgItem<QLabel>(page.get(), 715)->text(), QString::fromLatin1(c.text));
    EXPECT_EQ(DlgItem<CRangeEdit>(page.get(), 712)->text(), QStringLiteral("-7.000")) << c.text;
    EXPECT_TRUE(page->IsModified());
  }
}

// The Y page over data that are not vibration (the real wave pair): millivolts, another unit.
TEST_F(OrbitUi, WaveYPageWithoutVibrationUnits) {
  for (const auto& [code, text] : {std::pair{104L, "mV"}, std::pair{120L, ""}}) {
    OrbitSpec spec;
    spec.unit = code;
    ASSERT_EQ(load(spec), S_OK) << code;
    ASSERT_EQ(options().DataUnit(), code);
    int unit = 3;
    ovo::COV_Wave_Y_ParamsPage page(&options(), &options().WaveAttr(), &unit, QStringLiteral("Y"));
    page.show();
    for (int id : {701, 702, 703}) EXPECT_FALSE(DlgItem<QRadioButton>(&page, id)->isEnabled()) << id;
    EXPECT_EQ(DlgItem<QLabel>(&page, 715)->text(), QString::fromLatin1(text)) << code;
  }
}

// ---- Data view page ----

class WavePage : public RangePages {
 protected:
  static ItemDef filter(const char* name, double lo, double hi, bool shown) {
    ItemDef f;
    f.name = name;
    f.low = lo;
    f.high = hi;
    f.shown = shown;
    CoCreateGuid(&f.guid);
    return f;
  }
  std::unique_ptr<ovo::COV_WaveParamsPage> page() {
    return shown<ovo::COV_WaveParamsPage>(&wave_, QStringLiteral("Data"));
  }
  void selectRow(ovo::COV_WaveParamsPage& p, int row) { p.List()->setCurrentItem(p.List()->topLevelItem(row)); }
  DialogSeams seams_;
};

TEST_F(WavePage, NoFiltersKeepsTheOriginalSignal) {
  wave_.Flags().showOriginal = 1;
  auto p = page();
  EXPECT_FALSE(p->IsModified());
  EXPECT_FALSE(DlgItem<QPushButton>(p.get(), 744)->isEnabled());
  click(p.get(), 739);  // unchecking it checks it again
  EXPECT_TRUE(p->ShowOriginal()->isChecked());
  EXPECT_EQ(wave_.Flags().showOriginal, 1);
  EXPECT_TRUE(p->IsModified());
  // With filters, unchecking it puts the first one in use.
  wave_.Filters() = {filter("A", 1, 2, false), filter("B", 3, 4, false)};
  p->FillList();
  click(p.get(), 739);
  EXPECT_FALSE(p->ShowOriginal()->isChecked());
  EXPECT_EQ(wave_.Flags().showOriginal, 0);
  EXPECT_TRUE(wave_.Filters()[0].shown);
  EXPECT_EQ(p->List()->topLevelItem(0)->checkState(0), Qt::Checked);
  EXPECT_FALSE(wave_.Filters()[1].shown);
  // Opening with neither the original nor a filter in use: the original, the page changed.
  wave_.Flags().showOriginal = 0;
  wave_.Filters()[0].shown = false;
  auto again = page();
  EXPECT_TRUE(again->IsModified());
  EXPECT_EQ(wave_.Flags().showOriginal, 1);
}

TEST_F(WavePage, DeleteKeepsOneFilterInUse) {
  wave_.Flags().showOriginal = 0;
  wave_.Filters() = {filter("A", 1, 2, false), filter("B", 3, 4, true), filter("C", 5, 6, false)};
  auto p = page();
  ASSERT_EQ(p->List()->topLevelItemCount(), 3);
  EXPECT_EQ(p->List()->topLevelItem(1)->checkState(0), Qt::Checked);
  EXPECT_EQ(p->List()->topLevelItem(2)->text(2), QStringLiteral("6"));
  selectRow(*p, 1);
  click(p.get(), 745);
  ASSERT_EQ(wave_.Filters().size(), 2u);
  EXPECT_TRUE(wave_.Filters()[0].shown);
  EXPECT_EQ(p->List()->topLevelItem(0)->checkState(0), Qt::Checked);
  // A check box click makes that filter the one in use.
  p->List()->topLevelItem(1)->setCheckState(0, Qt::Checked);
  EXPECT_FALSE(wave_.Filters()[0].shown);
  EXPECT_TRUE(wave_.Filters()[1].shown);
  // The last ones: the original signal again.
  selectRow(*p, 0);
  click(p.get(), 745);
  selectRow(*p, 0);
  click(p.get(), 745);
  EXPECT_TRUE(wave_.Filters().empty());
  EXPECT_TRUE(p->ShowOriginal()->isChecked());
  EXPECT_EQ(wave_.Flags().showOriginal, 1);
  EXPECT_EQ(wave_.Flags().filtersChanged, 1);
}

TEST_F(WavePage, AddOnlyOnOkOfTheFilterDialog) {
  wave_.Flags().showOriginal = 0;
  wave_.Flags().modified = 0;
  wave_.Filters() = {filter("A", 1, 2, true)};
  auto p = page();
  seams_.filter([](ItemDef&) { return false; });  // OK without a change counts as a cancel
  click(p.get(), 743);
  EXPECT_EQ(wave_.Filters().size(), 1u);
  EXPECT_FALSE(p->IsModified());
  seams_.filter([](ItemDef& f) {
    EXPECT_EQ(f.high, 500.0);
    f.name = "Name";
    return true;
  });
  click(p.get(), 743);
  ASSERT_EQ(wave_.Filters().size(), 2u);
  const ItemDef& added = wave_.Filters()[1];
  EXPECT_EQ(added.name, "Name");
  EXPECT_EQ(added.low, 0.0);
  EXPECT_TRUE(added.shown);
  EXPECT_NE(added.guid, GUID{});
  EXPECT_FALSE(wave_.Filters()[0].shown);
  EXPECT_EQ(p->List()->topLevelItem(1)->text(1), QStringLiteral("0"));
  EXPECT_EQ(p->List()->topLevelItem(1)->text(2), QStringLiteral("500"));
  EXPECT_EQ(p->List()->topLevelItem(0)->checkState(0), Qt::Unchecked);
  EXPECT_FALSE(p->ShowOriginal()->isChecked());
  EXPECT_EQ(wave_.Flags().modified, 1);
  // A full list takes no more.
  wave_.Filters().resize(ovo::COV_WaveParamsPage::kMaxFilters);
  bool asked = false;
  seams_.filter([&](ItemDef&) { return asked = true; });
  click(p.get(), 743);
  EXPECT_FALSE(asked);
  EXPECT_EQ(wave_.Filters().size(), ovo::COV_WaveParamsPage::kMaxFilters);
}

TEST_F(WavePage, EditThenCancelLeavesTheFilter) {
  wave_.Filters() = {filter("A", 10, 20, true)};
  wave_.Flags().showOriginal = 0;
  auto p = page();
  selectRow(*p, 0);
  whenModal([](QWidget* d) {
    auto* name = DlgItem<QLineEdit>(d, 343);
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, QStringLiteral("xyz"));
    DlgItem<QLineEdit>(d, 347)->setText(QStringLiteral("15"));
    click(d, IDCANCEL);
  });
  click(p.get(), 744);
  EXPECT_EQ(wave_.Filters()[0].name, "A");
  EXPECT_EQ(wave_.Filters()[0].low, 10.0);
  EXPECT_EQ(p->List()->topLevelItem(0)->text(0), QStringLiteral("A"));
  EXPECT_FALSE(p->IsModified());
}

// ---- Wave options dialog ----

TEST_F(OrbitUi, WaveDialogOkUntouchedTakesNothing) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  options().SetWaveDialogPage(2);
  ovo::COV_WaveOptDlg d(&options(), window());
  whenModal([&](QWidget*) {
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Wave data parameters"));
    EXPECT_EQ(d.Sheet()->currentIndex(), 2);
    EXPECT_EQ(d.Sheet()->tabText(0), QStringLiteral("Data view parameters"));
    EXPECT_FALSE(DlgItem<QPushButton>(&d, 542)->isVisible());
    click(&d, IDOK);
  });
  EXPECT_EQ(d.DoModal(), 4);
}

// Command 32800 opens the X-axis page over the loaded pair: widths in rotations only with a run
// speed, whose frequency bounds the rotations.
TEST_F(OrbitUi, XPageOfAPairWithAndWithoutRunSpeeds) {
  for (bool runSpeeds : {true, false}) {
    OrbitSpec spec;
    spec.runSpeeds = runSpeeds;
    ASSERT_EQ(load(spec), S_OK);
    int page = -1;
    bool rotations = false;
    double rps = 0;
    whenModal([&](QWidget* d) {
      auto* dialog = static_cast<ovo::COV_WaveOptDlg*>(d);
      page = dialog->Sheet()->currentIndex();
      rotations = DlgItem<QRadioButton>(d, 211)->isEnabled();
      rps = dialog->WaveCopy()->Block().rotationFrequency;
      click(d, IDCANCEL);
    });
    ui().OnCommand(32800);
    EXPECT_EQ(page, 2) << runSpeeds;
    EXPECT_EQ(rotations, runSpeeds);
    if (runSpeeds) {
      EXPECT_GT(rps, 1e-6);
    }
  }
}

// Without storages the values are taken over and nothing is saved or shown.
TEST_F(OrbitUi, ViewOptionsWithoutStorage) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  DialogSeams seams;
  seams.colour([](COLORREF& c) {
    c = 0x00445566;
    return true;
  });
  whenModal([](QWidget* d) {
    click(d, 765);
    click(d, IDOK);
  });
  ui().OnCommand(32826);
  EXPECT_EQ(options().ScreenAttr().Pane().v.frameColor, 0x00445566u);
  EXPECT_EQ(options().ScreenAttr().Pane().GetFramePen()->GetLogPen().lopnColor, 0x00445566u);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(OrbitUi, DialogsWithoutOptionsDoNotOpen) {
  EXPECT_EQ(ovo::COV_WaveOptDlg(nullptr, window()).DoModal(), -1);
  EXPECT_EQ(ovo::COV_ViewOptDlg(nullptr, window()).DoModal(), -1);
}

TEST_F(OrbitUi, AFailedSaveOfTheWaveSettingsIsShown) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  qx::ComPtr<IStorage> readOnly = readOnlyStorage();
  ASSERT_TRUE(readOnly);
  qx::ComPtr<IOrbitVO_Storage> storage;
  ASSERT_EQ(control_->Storage(storage.put()), S_OK);
  storage->InitStorage(readOnly.get(), nullptr);
  bool modified = false;
  whenModal([&](QWidget* d) {
    click(d, 739);  // without filters it is checked again; the page counts as changed
    modified = static_cast<ovo::COV_WaveOptDlg*>(d)->Pages()[0]->IsModified();
    click(d, IDOK);
  });
  ui().OnCommand(32824);
  EXPECT_TRUE(modified);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find(u"Saving to file error"), std::u16string::npos);
  EXPECT_EQ(options().WaveAttr().Flags().showOriginal, 1);
}

TEST_F(OrbitUi, NewFilterReachesTheWavesAndTheStorage) {
  ASSERT_EQ(load(OrbitSpec{}), S_OK);
  qx::ComPtr<IStorage> user = memoryStorage();
  qx::ComPtr<IOrbitVO_Storage> storage;
  ASSERT_EQ(control_->Storage(storage.put()), S_OK);
  storage->InitStorage(user.get(), nullptr);
  DialogSeams seams;
  seams.filter([](ItemDef& f) {
    f.low = 10;
    f.high = 100;
    return true;
  });
  whenModal([](QWidget* d) {
    click(d, 743);
    click(d, IDOK);
  });
  ui().OnCommand(32824);
  draw();
  EXPECT_EQ(ui().InfoBar1()->Text(0), QStringLiteral(" BPF 10 - 100 Hz "));
  COV_WaveAttr back;
  ASSERT_EQ(back.Load(user.get()), S_OK);
  ASSERT_EQ(back.Filters().size(), 1u);
  EXPECT_EQ(back.Filters()[0].low, 10.0);
  EXPECT_EQ(back.Filters()[0].high, 100.0);
  EXPECT_TRUE(back.Filters()[0].shown);
  EXPECT_EQ(back.Flags().showOriginal, 0);
}

// ---- Save-parameters dialog ----

TEST(OrbitSaveParamsDlg, CaptionsCommentAndCut) {
  struct Case {
    uint32_t format;
    QString caption;
  };
  for (const Case& c : {Case{0, "Saving to CSV file options"}, Case{1, "Saving to XLS file options"}, Case{7, ""}}) {
    qx::chart::OutputParams p;
    p.exportKind = c.format;
    p.comment = "kept\r\nsecond";
    ovo::COV_SaveParamsDlg dlg(&p, 1033);
    ASSERT_EQ(dlg.OnInitDialog(), 1);
    EXPECT_EQ(dlg.windowTitle(), c.caption);
    auto* edit = DlgItem<QPlainTextEdit>(&dlg, 507);
    EXPECT_EQ(edit->toPlainText(), "kept\nsecond");
    auto* label = DlgItem<QLabel>(&dlg, 508);
    EXPECT_EQ(label->text(), "Comments");
    const QRect line = DlgItem<QWidget>(&dlg, 512)->geometry();
    EXPECT_EQ(line.left(), label->geometry().right() + 1);
    EXPECT_EQ(line.height(), 2);
    EXPECT_EQ(line.right(), 126 + 416 - 1);  // the template's right edge
    EXPECT_EQ(DlgItem<QPushButton>(&dlg, IDCANCEL)->text(), "Cancel");
  }
  // OK keeps at most 999 characters, lines in CR LF; an empty comment is stored empty.
  qx::chart::OutputParams p;
  ovo::COV_SaveParamsDlg dlg(&p, 1049);
  ASSERT_EQ(dlg.OnInitDialog(), 1);
  EXPECT_EQ(DlgItem<QPushButton>(&dlg, IDCANCEL)->text(), QString::fromUtf8("Отмена"));
  auto* edit = DlgItem<QPlainTextEdit>(&dlg, 507);
  edit->setPlainText("a\nb");
  dlg.OnOK();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(p.comment, "a\r\nb");
  edit->setPlainText(QString(1200, u'x'));
  dlg.OnOK();
  EXPECT_EQ(p.comment, std::string(999, 'x'));
  edit->setPlainText(QString(998, u'x') + "\nyz");
  dlg.OnOK();
  EXPECT_EQ(p.comment, std::string(998, 'x'));  // the cut line break goes as a whole
  edit->clear();
  dlg.OnOK();
  EXPECT_EQ(p.comment, "");
}

TEST(OrbitSaveParamsDlg, WithoutParameters) {
  ovo::COV_SaveParamsDlg dlg(nullptr, 1033);
  EXPECT_EQ(dlg.OnInitDialog(), -1);
  EXPECT_EQ(dlg.DoModal(), -1);
  dlg.OnOK();
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST(OrbitSaveParamsDlg, ModalOkAndCancel) {
  qx::chart::OutputParams p;
  p.comment = "old";
  for (int button : {IDCANCEL, IDOK}) {
    ovo::COV_SaveParamsDlg dlg(&p, 1033);
    whenModal([button](QWidget* w) {
      DlgItem<QPlainTextEdit>(w, 507)->setPlainText("new");
      QTest::mouseClick(DlgItem<QPushButton>(w, button), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.DoModal(), button);
    EXPECT_EQ(p.comment, button == IDOK ? "new" : "old");
  }
}

}  // namespace
