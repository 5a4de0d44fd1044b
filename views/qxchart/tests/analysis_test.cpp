// Analysis parameter dialogs: the Fourier table rules, the filter's linked band on a copy, the
// extremums count, layout helpers and the exports' file.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <fstream>

#include "fakeview.h"
#include "qx/paths.h"
#include "qx/ui/messagebox.h"
#include "qx/qt_app.h"
#include "qxchart/analysis.h"

namespace qx::chart {
namespace {

// Drives the chart's parameter dialogs without showing most of them: a test builds a record, opens
// a dialog on it, selects or types through the child widgets, then ends with accept() or reject()
// and compares the record with the dialog's copy. The Fourier and filter dialogs edit a copy that
// reaches the record on OK, and they report Rejected when nothing differs. The extremums dialog
// writes its options on OK and is also run modally to check reuse. The remaining tests cover two
// layout helpers on bare widgets and an output file that appears under its name once committed.
QStringList items(const QComboBox* c) {
  QStringList l;
  for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
  return l;
}

// The values fit a block of lines * 2.56 samples moved by its part that does not overlap: 3200
// lines make 8192 samples, so 65536 samples at 50 % give (65536 - 8192) / 4096 + 1 = 15, and at 75
// % a step of 2048 gives 29.
TEST(FourierTest, AveragesFormula) {
  EXPECT_EQ(FourierAverages(8192, 3200, 0), 1);
  EXPECT_EQ(FourierAverages(8192, 3200, 75), 1);
  EXPECT_EQ(FourierAverages(65536, 3200, 50), 15);
  EXPECT_EQ(FourierAverages(65536, 3200, 75), 29);
  EXPECT_EQ(FourierAverages(16384, 3200, 50), 3);
  EXPECT_EQ(FourierAverages(32768, 3200, 50), 7);
  EXPECT_EQ(FourierAverages(8192, 6400, 0), 1);     // -0.5 truncated toward zero, plus one
  EXPECT_EQ(FourierAverages(8192, 25600, 75), -2);  // -3.5 truncated, plus one
}

TEST(FourierTest, LinesAndOverlapsOfASampleCount) {
  FourierParams p;  // 8192, 3200, 0
  p.modified = 0;
  CFourierTransPropDlg dlg(&p, 1033);
  EXPECT_EQ(items(dlg.List(kIdFourierLines)), QStringList({"100", "200", "400", "800", "1600", "3200"}));
  EXPECT_EQ(items(dlg.List(kIdFourierOverlap)), QStringList({"0", "25", "50", "75"}));
  EXPECT_EQ(items(dlg.List(kIdFourierWindow)), QStringList({"Rectangle", "Cos2"}));
  // One block of 3200 lines already takes up all 8192 samples, so no overlap can add a second
  // average and the field must stay at 1.
  for (int i = 0; i < 4; ++i) {
    dlg.SelectItem(kIdFourierOverlap, i);
    EXPECT_EQ(dlg.Copy().averages, 1) << i;
    EXPECT_EQ(DlgItem<QLineEdit>(&dlg, kIdFourierAverages)->text(), "1");
  }
  dlg.SelectItem(kIdFourierSamples, 3);  // 65536: its defaults 3200 lines, 50 %
  EXPECT_EQ(dlg.Copy().samples, 65536);
  EXPECT_EQ(dlg.Copy().lines, 3200);
  EXPECT_EQ(dlg.Copy().overlap, 50);
  EXPECT_EQ(dlg.Copy().averages, 15);
  // The lines double from 100 up to 25600, which makes nine entries here against six for 8192
  // samples; index 8 below is therefore 25600.
  EXPECT_EQ(dlg.List(kIdFourierLines)->count(), 9);
  dlg.SelectItem(kIdFourierOverlap, 3);
  EXPECT_EQ(dlg.Copy().overlap, 75);
  EXPECT_EQ(dlg.Copy().averages, 29);
  // A block of 25600 lines is 65536 samples, the whole record, so the quotient is 0 and the result
  // 1 at any overlap.
  dlg.SelectItem(kIdFourierLines, 8);  // 25600 lines over 65536 samples: overlaps from 0 give 1
  EXPECT_EQ(dlg.Copy().averages, FourierAverages(65536, 25600, 75));
  EXPECT_FALSE(dlg.Copy().isDefault);
  EXPECT_EQ(p.samples, 8192);  // the record waits for OK
  dlg.reject();
  EXPECT_EQ(p.samples, 8192);  // Cancel leaves it unchanged
  EXPECT_EQ(p.modified, 0);
}

// The constructor replaces values missing from the lists with 8192, 3200 and 0 in its copy. The
// copy then differs from the record, so OK counts as a change and sets modified even though the
// user touched nothing.
TEST(FourierTest, RecordOutsideTheTableIsCorrectedAndOkReportsIt) {
  FourierParams p;
  p.samples = 12345;
  p.lines = 999;
  p.overlap = 33;
  p.modified = 0;
  CFourierTransPropDlg dlg(&p, 1049);
  EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Свойства преобразования Фурье"));
  EXPECT_EQ(dlg.Copy().samples, 8192);
  EXPECT_EQ(dlg.Copy().lines, 3200);
  EXPECT_EQ(dlg.Copy().overlap, 0);
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);  // IDOK without any change by the user
  EXPECT_EQ(p.samples, 8192);
  EXPECT_EQ(p.modified, 1);

  FourierParams same;
  same.modified = 0;
  CFourierTransPropDlg unchanged(&same, 1033);
  unchanged.accept();
  EXPECT_EQ(unchanged.result(), QDialog::Rejected);  // nothing changed: IDCANCEL
}

// Starts from values that all differ from the defaults, so each expectation proves a reset. The
// window list is checked as well as the copy, because the button has to move the widgets too.
TEST(FourierTest, DefaultButton) {
  FourierParams p;
  p.samples = 32768;
  p.lines = 1600;
  p.overlap = 25;
  p.window = 1;
  p.isDefault = 0;
  CFourierTransPropDlg dlg(&p, 1033);
  dlg.OnDefault();
  EXPECT_EQ(dlg.Copy().samples, 8192);
  EXPECT_EQ(dlg.Copy().lines, 3200);
  EXPECT_EQ(dlg.Copy().overlap, 0);
  EXPECT_EQ(dlg.Copy().window, 0);
  EXPECT_TRUE(dlg.Copy().isDefault);
  EXPECT_EQ(dlg.List(kIdFourierWindow)->currentIndex(), 0);
  dlg.accept();
  EXPECT_EQ(p.samples, 8192);
  EXPECT_TRUE(p.isDefault);
}

// Delivers the focus loss synchronously, so the field's handler has finished when this returns and
// the widget needs neither a visible window nor the real focus.
void leaveField(QWidget* w) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(w, &out);
}

TEST(FilterTest, LinkedBandOnACopy) {
  ItemDef f;
  f.name = "BP";
  f.low = 10;
  f.high = 1000;
  CFilterPropDlg dlg(&f, 1033);
  EXPECT_EQ(dlg.windowTitle(), "Filter parameters");
  EXPECT_EQ(DlgItem<QLabel>(&dlg, 342)->text(), "Name:");
  auto* from = DlgItem<CRangeEdit>(&dlg, 347);
  auto* to = DlgItem<CRangeEdit>(&dlg, 348);
  EXPECT_EQ(from->text(), "10");
  EXPECT_EQ(to->text(), "1000");
  EXPECT_FALSE(dlg.IsModified());
  // The typed text and the stored edge part ways here: 5000 stays in the field while low keeps 10.
  // Only leaving the field pulls it to the linked upper edge, 1000, and stores that, so the band
  // may shrink to zero width but not turn over.
  from->setText("5000");  // above the upper edge: not taken while out of range
  EXPECT_EQ(dlg.Copy().low, 10);
  leaveField(from);
  EXPECT_EQ(from->text(), "1000");
  EXPECT_EQ(dlg.Copy().low, 1000);
  EXPECT_TRUE(dlg.Copy().changed);
  EXPECT_TRUE(dlg.IsModified());
  DlgItem<QLineEdit>(&dlg, 343)->setText("Band 2");
  EXPECT_EQ(dlg.Copy().name, "Band 2");
  EXPECT_EQ(f.low, 10);  // the record waits for OK
  dlg.reject();
  EXPECT_EQ(f.low, 10);
  EXPECT_EQ(f.name, "BP");
  EXPECT_FALSE(f.changed);

  CFilterPropDlg ok(&f, 1033);
  // The difference is 1e-7, below the tolerance, so OK ends as Rejected and the record is left for
  // the next dialog with high still 1000.
  DlgItem<CRangeEdit>(&ok, 348)->setText("1000.0000001");  // within 1e-6: no change
  ok.accept();
  EXPECT_EQ(ok.result(), QDialog::Rejected);
  CFilterPropDlg edit(&f, 1033);
  DlgItem<CRangeEdit>(&edit, 348)->setText("2000");
  edit.accept();
  EXPECT_EQ(edit.result(), QDialog::Accepted);
  EXPECT_EQ(f.high, 2000);
  EXPECT_TRUE(f.changed);
}

// OK applies the count field itself, without waiting for a focus loss: text is cut to a whole
// number and limited to 0..100, and empty text gives 0. Unlike the Fourier and filter dialogs, an
// unchanged OK is still Accepted.
TEST(ExtremumsTest, CountIsValidatedOnOk) {
  test::FakeOptions options;
  CExtremumsDlg dlg(&options);
  EXPECT_EQ(dlg.windowTitle(), "Extremums");
  EXPECT_TRUE(DlgItem<QRadioButton>(&dlg, 278)->isChecked());
  EXPECT_FALSE(DlgItem(&dlg, 421)->isEnabled());
  EXPECT_EQ(dlg.CountField()->text(), "10");
  dlg.accept();  // unchanged: IDOK
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(options.extremums.count, 10);

  struct Case {
    const char* typed;
    int stored;
  };
  for (const Case& c : {Case{"500", 100}, Case{"-5", 0}, Case{"42.9", 42}, Case{"", 0}}) {
    CExtremumsDlg d(&options);
    d.CountField()->setText(c.typed);  // OK while the field still has the focus
    // Buttons 417 and 420 clear maximums and activeGraphOnly. The options object outlives the
    // dialogs, so later cases and the loops below start with both at 0.
    DlgItem<QRadioButton>(&d, 417)->click();
    DlgItem<QRadioButton>(&d, 420)->click();
    d.accept();
    EXPECT_EQ(options.extremums.count, c.stored) << c.typed;
    EXPECT_EQ(options.extremums.maximums, 0);
    EXPECT_EQ(options.extremums.activeGraphOnly, 0);
  }
  // A stored count the field cannot show stays while the field shows it as loaded.
  for (const int stored : {150, -5}) {
    options.extremums.count = stored;
    CExtremumsDlg d(&options);
    // Going to 420 and back to 419 makes the last click a real change in both passes, since the
    // first pass leaves activeGraphOnly at 1. The other settings are thus saved while 150 or -5
    // survives, even after the field loses focus unedited.
    DlgItem<QRadioButton>(&d, 420)->click();
    DlgItem<QRadioButton>(&d, 419)->click();
    leaveField(d.CountField());
    d.accept();
    EXPECT_EQ(options.extremums.count, stored);
    EXPECT_EQ(options.extremums.activeGraphOnly, 1);
  }
  CExtremumsDlg cancelled(&options);
  DlgItem<QRadioButton>(&cancelled, 278)->click();
  cancelled.reject();
  EXPECT_EQ(options.extremums.maximums, 0);
}

// A pane keeps one dialog for all its openings: each one shows the record as it is then.
TEST(ExtremumsTest, EachOpeningStartsFromTheRecord) {
  test::FakeOptions options;
  options.extremums = ExtremumOptions{1, 1, 10, 1};
  CExtremumsDlg dlg(&options);
  auto run = [&](const std::function<void()>& inside) {
    // The zero timer has to be queued before DoModal blocks; it fires inside the modal loop. Each
    // callback must close the dialog itself, or DoModal would not return.
    QTimer::singleShot(0, &dlg, inside);
    return dlg.DoModal();
  };
  EXPECT_EQ(run([&] {
              DlgItem<QRadioButton>(&dlg, 417)->click();
              DlgItem<QRadioButton>(&dlg, 420)->click();
              dlg.CountField()->setText("50");
              dlg.reject();
            }),
            IDCANCEL);
  EXPECT_EQ(options.extremums.maximums, 1);
  EXPECT_EQ(options.extremums.count, 10);
  // The second value is activeGraphOnly and the third the count. They differ both from the first
  // opening's record and from the input cancelled there, so leftovers such as "50" or button 417
  // would be caught.
  options.extremums = ExtremumOptions{1, 0, 7, 1};  // set meanwhile by the host or a loaded storage
  bool maxima = false, allGraphs = false;
  QString count;
  EXPECT_EQ(run([&] {
              // The state is read while the dialog is open and before accept(), with no click
              // made, so it shows what the opening loaded from the record.
              maxima = DlgItem<QRadioButton>(&dlg, 278)->isChecked();
              allGraphs = DlgItem<QRadioButton>(&dlg, 420)->isChecked();
              count = dlg.CountField()->text();
              dlg.accept();
            }),
            IDOK);
  EXPECT_TRUE(maxima);
  EXPECT_TRUE(allGraphs);
  EXPECT_EQ(count, "7");
  EXPECT_EQ(options.extremums.maximums, 1);
  EXPECT_EQ(options.extremums.activeGraphOnly, 0);
  EXPECT_EQ(options.extremums.count, 7);
}

// Widgets are looked up by control number, held as the object name. The caption shrinks to its
// text plus one space, and the line starts right after it but keeps its right edge, 10 + 400 - 1 =
// 409. Vertically it sits at the caption's middle less half its own height.
TEST(LayoutHelpersTest, GroupCaptionAndSeparator) {
  QWidget dlg;
  auto* caption = new QLabel(&dlg);
  caption->setObjectName("430");
  caption->setGeometry(10, 10, 300, 20);
  auto* line = new QFrame(&dlg);
  line->setObjectName("441");
  line->setGeometry(10, 19, 400, 2);
  SetGroupCaption(&dlg, 430, 441, "Save data");
  EXPECT_EQ(caption->text(), "Save data");
  EXPECT_EQ(caption->width(), QFontMetrics(caption->font()).horizontalAdvance("Save data "));
  EXPECT_EQ(line->x(), caption->geometry().right() + 1);
  EXPECT_EQ(line->geometry().right(), 409);
  EXPECT_EQ(line->height(), 2);
  EXPECT_EQ(line->y(), 10 + 10 - 1);
  auto* sep = new QFrame(&dlg);
  sep->setObjectName("411");
  // Only the height changes, from 30 to the 2 pixels of a separator; the width stays.
  sep->setGeometry(5, 50, 200, 30);
  MakeDlgSeparator(&dlg, 411);
  EXPECT_EQ(sep->height(), 2);
  EXPECT_EQ(sep->width(), 200);
}

TEST(AutoWFileTest, TrimmedNameTemporaryUntilCommitted) {
  const auto dir = qx::dataDir() / "out";
  std::filesystem::create_directories(dir);
  // The inner scopes matter: the file object must be destroyed before the directory is examined,
  // as that is when an uncommitted temporary goes away.
  const std::string name = (dir / "data.csv").string();
  {
    CAutoWFile f("  " + name + "\t ");
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Name(), name);
    ASSERT_EQ(::write(f.Handle(), "abc", 3), 3);
    EXPECT_FALSE(std::filesystem::exists(name));  // written beside the name until committed
    EXPECT_TRUE(f.Commit());
  }
  std::ifstream in(name);
  std::string s;
  in >> s;
  EXPECT_EQ(s, "abc");
  {
    CAutoWFile f(name);
    ASSERT_EQ(::write(f.Handle(), "partial", 7), 7);
  }  // not committed: the older file stays, nothing else
  std::ifstream again(name);
  again >> s;
  EXPECT_EQ(s, "abc");
  // Counts all entries of the directory, so it also fails on a leftover temporary, or on a foreign
  // file present before the test.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  // A name of blanks trims to nothing, so no file is opened and Commit reports failure.
  CAutoWFile blank("   ");
  EXPECT_FALSE(blank.IsOpen());
  EXPECT_FALSE(blank.Commit());
  CAutoWFile missing((dir / "no" / "such.csv").string());
  EXPECT_FALSE(missing.IsOpen());
}

}  // namespace
}  // namespace qx::chart
