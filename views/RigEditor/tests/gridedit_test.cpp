// Editing the machine grid: the setters by column, validation with its
// messages, undo and redo, the message dialogs and the two rule sets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "gridmsg.h"
#include "gridrules.h"
#include "langstrings.h"
#include "machinegrid.h"
#include "qx/commalocale.h"
#include "qx/ui/messagebox.h"

namespace {

using namespace rigeditor;

// Drives a live grid window through typed edits and checks three things after them: the point and
// parameter records, the notices sent to the host, and the message boxes raised. The fixture
// GridEdit holds the host, the element array and the grid; points go in first, attach() then
// presents them, and type() plays the user. Later fixtures derived from it add choice lists,
// transducer models or mouse hovering, while the message box tests and the rule helper tests run
// without a grid. Rule sets are checked both through the grid and by direct calls on objects bound
// to it. Language, message settings and dialog hooks are shared by the process, so the fixtures
// set them up and put them back.
struct EditHost : MachineGridHost {
  CGridTypeLists lists;
  // Kept in the order of arrival, because tests compare the first or the last entry. The object
  // pointers are stored without a reference and serve for comparison only.
  std::vector<std::pair<ULONG, IDispatch*>> notified;
  std::string hint;
  CGridTypeLists& typeLists() override { return lists; }
  // Has to agree with the SetLanguage(1033) in SetUp, since the expected message texts are
  // English.
  LANGID language() const override { return 1033; }
  void notify(ULONG state, IDispatch* object) override { notified.emplace_back(state, object); }
  void updateCommands() override {}
  void setHint(const std::string& text) override { hint = text; }
};

// Builds a point that belongs to no element yet; add() puts it into the grid's data. The defaults
// of 1000 Hz and 2048 samples are what later expectations start from, for instance the return to
// 1000 after an undo.
qx::ComPtr<CPoint> editPoint(ULONG channels, size_t parameters, ULONG type = EN_SIGNAL_WAVE) {
  qx::ComPtr<CPoint> p = CPoint::create();
  p->record().channels = channels;
  p->signal().signalType = type;
  p->signal().highFrequency = 1000;
  p->signal().samples = 2048;
  for (size_t i = 0; i < parameters; ++i) {
    qx::ComPtr<CParameter> q = CParameter::create();
    q->record().bandParam = EN_BP_BAND;
    // The bands are absolute ones with an upper bound of 100 Hz, named B1, B2 and so on. Tests
    // that need a relative, peak or peak-to-peak range overwrite the record afterwards.
    q->record().rangeType = E_BAND_RANGES_ABSOLUTE_HZ;
    q->record().highFrequency = 100;
    q->setName("B" + std::to_string(i + 1));
    p->parameters()->append(q);
  }
  return p;
}

// Members are destroyed in reverse order, so the grid goes before the elements and the host it was
// attached to. Keep the grid declared after both.
class GridEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    CLangStrings::instance().SetLanguage(1033);
    // Message settings outlive a test: a question switched off in one would otherwise stay silent
    // in the next, and the counts in boxes would be wrong.
    resetMessageSettings();
    // Replaces the modal dialogs, which would otherwise wait for a user. The box is recorded
    // first, so a test can check its text and that it was asked at all.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o);
      // Zero is no button id, so it can stand for "press Escape"; a test sets IDOK or IDCANCEL for
      // a definite answer.
      return answer ? answer : messageBoxEscapeResult(o);
    });
    elements = CElementArray::create();
    // Choice cells work with these names: a test types "Envelope Spectrum" and finds the matching
    // signal type in the record. Names typed by the tests must therefore be spelled as here.
    CNameIDArray* sig = host.lists.list(kSignalTypes);
    sig->addItem(1, "Waveform", "");
    sig->addItem(2, "Spectrum", "");
    sig->addItem(3, "Envelope Spectrum", "");
    sig->addItem(4, "Parameter", "");
    CNameIDArray* dirs = host.lists.list(kDirectionTypes);
    dirs->addItem(9, "H", "");
    dirs->addItem(10, "V", "");
    host.lists.list(kUnitTypes)->addItem(102, "mm/s", "");
    host.lists.machineTemplate();
    host.lists.fillOwnLists();
    // A fixed size gives the cells a known layout, which the pop-up tests depend on when they ask
    // for cell rectangles.
    grid.resize(1400, 600);
  }
  // The hook captures this fixture, which is gone once the test ends, so it must not stay
  // installed.
  void TearDown() override { qx::ui::setMessageBoxAutoAnswer({}); }
  // All points go into one element, created on the first call. The raw pointer returned is usable
  // only because the element keeps the point: the smart pointer passed in is released on return.
  CPoint* add(qx::ComPtr<CPoint> p) {
    if (elements->size() == 0) elements->append(CElement::create());
    elements->at(0)->appendPoint(p);
    return p.get();
  }
  // Call after the points were added. A point added later gets its rows only with grid.Refill(),
  // as SettersByColumn does for its two-channel point. Without an argument the general rules are
  // used.
  void attach(std::unique_ptr<CMachineGridRules> rules = nullptr) {
    grid.SetRules(rules ? std::move(rules) : std::make_unique<CGeneralGridRules>());
    grid.Attach(elements.get(), &host);
    grid.SetRegime(EN_REGIME_EDIT, true);
    grid.show();
  }
  // Types a text into a cell through the kit's editor.
  // Choice cells take their text through the kit's hooks.
  bool type(int row, int column, const QString& text) {
    // The result tells only that editing could start, not that the value was accepted: typing "-5"
    // into F High returns true and leaves the cell invalid. Callers check the record, the boxes or
    // currentValid for the outcome.
    grid.setCurrentCell(row, column);
    if (grid.grid().style(row, column).control != qx::grid::kControlEdit) {
      // No key events here: the text goes straight to endEditing, so a name that is not in the
      // choice list can be given too.
      qx::grid::GridHooks* h = grid.grid().hooks();
      if (!h->startEditing(row, column)) return false;
      h->endEditing(row, column, text);
      return true;
    }
    if (!grid.startEdit(row, column)) return false;
    auto* e = qobject_cast<QLineEdit*>(grid.editor());
    if (!e) return false;
    // The editor opens with the present value, so it is emptied first. With an empty text no key
    // follows and the cell is committed empty, which is how a level gets removed.
    e->clear();
    // The keys arrive one by one, so whatever the editor does while typing takes part in the
    // result.
    QTest::keyClicks(e, text);
    grid.Commit();
    return true;
  }
  QString text(int r, int c) const { return grid.grid().value(r, c); }
  // Needs a point created with at least one parameter. The record is looked up again at each call,
  // so no reference is held across an edit or an undo.
  ParameterRecord& q0(CPoint* p) { return p->existingParameters()->at(0)->record(); }

  EditHost host;
  qx::ComPtr<CElementArray> elements;
  CMachineGridWnd grid;
  std::vector<qx::ui::MessageBoxOptions> boxes;
  // Zero means Escape, see the hook in SetUp; it can be changed between two edits of one test.
  int answer = 0;
};

// The steps build on each other: the point keeps what the earlier ones typed. Row 1 shows the
// point and its first parameter together, so point columns and level columns are both edited
// there.
TEST_F(GridEdit, SettersByColumn) {
  // Under a decimal-comma desktop locale too: "123.456" was read as 123.
  const qx::test::CommaLocale comma;
  CPoint* p = add(editPoint(1, 1));
  attach();
  // Levels: no number clears the flag, a number is rounded to 3 decimals.
  ASSERT_TRUE(type(1, COL_SETPOINT_1, "-0.1234"));
  // -0.1234 becomes -0.123: the fourth decimal is rounded away and the sign is kept.
  EXPECT_FLOAT_EQ(q0(p).highWarning, -0.123f);
  EXPECT_TRUE(q0(p).controlMask & E_SET_PP);
  for (const char* none : {".5", "-", "x"}) {
    // The previous pass cleared the flag, so it is raised by hand again; otherwise only the first
    // text would prove anything. Note that ".5", without a leading digit, counts as no number.
    q0(p).controlMask |= E_SET_PP;
    ASSERT_TRUE(type(1, COL_SETPOINT_1, none));
    EXPECT_FALSE(q0(p).controlMask & E_SET_PP) << none;
  }
  // D sets Tmeas to 7 days when it was not set.
  ASSERT_TRUE(type(1, COL_SETPOINT_5, "2"));
  EXPECT_EQ(q0(p).timeInterval, 7u);
  EXPECT_TRUE(q0(p).controlMask & E_SET_T);
  // The typed column was D, yet the changed bit of the interval is set as well, so the 7 days
  // filled in on the side are also marked as changed.
  EXPECT_TRUE(q0(p).changed & EN_TD_PARAMETER_T);
  // 400 days exceed the upper bound and are stored as 365.
  ASSERT_TRUE(type(1, COL_SETPOINT_7, "400"));
  EXPECT_EQ(q0(p).timeInterval, 365u);
  // F High as typed, F Low to whole hertz, sensitivity bounded.
  ASSERT_TRUE(type(1, COL_MEASURE_3, "123.456"));
  // Compared exactly, so the whole text has to be read; a reading that stops at the decimal point
  // gives 123 and fails.
  EXPECT_EQ(p->signal().highFrequency, 123.456f);
  // Rounded to the nearest hertz and not cut: 12.6 gives 13 here, and 11,4 gives 11 further down.
  ASSERT_TRUE(type(1, COL_MEASURE_4, "12.6"));
  EXPECT_EQ(p->signal().lowFrequency, 13.0f);
  // A comma typed as the decimal sign, as on a decimal-comma desktop.
  ASSERT_TRUE(type(1, COL_MEASURE_3, "250,5"));
  EXPECT_EQ(p->signal().highFrequency, 250.5f);
  ASSERT_TRUE(type(1, COL_MEASURE_4, "11,4"));
  EXPECT_EQ(p->signal().lowFrequency, 11.0f);
  // 123456 lies above the upper bound and is stored as 100000.
  ASSERT_TRUE(type(1, COL_SENSOR_1, "123456"));
  EXPECT_EQ(p->transducer(0).sensitivity, 100000.0f);
  // The label alone is edited; the cell shows the code again.
  ASSERT_TRUE(type(1, COL_POINT_3, "ABCDE"));
  // Five letters are typed and three are kept.
  EXPECT_STREQ(p->record().label, "ABC");
  EXPECT_TRUE(text(1, COL_POINT_3).endsWith("ABC"));
  // Together with the line before: the cell text ends in the label but is longer than it, so
  // something stands in front.
  EXPECT_NE(text(1, COL_POINT_3), "ABC");
  // Lines mark the point changed even when the value stays.
  p->signal().lines = 800;
  grid.Refill();
  host.notified.clear();
  // The mask still holds the bits of the edits above; cleared, it can show what this one edit
  // sets.
  p->record().changed = 0;
  ASSERT_TRUE(type(1, COL_SWND_2, "800"));
  EXPECT_TRUE(p->record().changed & EN_CB_SW_LINES);
  ASSERT_FALSE(host.notified.empty());
  EXPECT_EQ(host.notified[0].first, E_MV_STATE_POINTCHANGED);
  // An emptied cell shows "-"; a changed parameter is told to the host.
  host.notified.clear();
  ASSERT_TRUE(type(1, COL_SETPOINT_2, ""));
  EXPECT_EQ(text(1, COL_SETPOINT_2), "-");
  ASSERT_TRUE(type(1, COL_SETPOINT_2, "3"));
  ASSERT_FALSE(host.notified.empty());
  // The list also holds whatever the emptying edit told the host, so the entry compared is the
  // last one.
  EXPECT_EQ(host.notified.back().first, E_MV_STATE_CTRLCHANGED);
  // Direction pairs of a two-channel point.
  CPoint* two = add(editPoint(2, 0));
  // The point was added after attach(); its row numbers are asked for only after the grid was
  // filled again.
  grid.Refill();
  ASSERT_TRUE(type(two->rows().first, COL_POINT_2, "H"));
  // One edit on the first channel sets both: H there gives V on the second channel.
  EXPECT_EQ(two->record().direction[0], E_PNT_DIRECTION_H);
  EXPECT_EQ(two->record().direction[1], E_PNT_DIRECTION_V);
}

// Counts the records behind one undo step: the first invalid value makes one, another invalid
// value none, and the valid value that ends the state a second. A single Undo then takes back both
// and returns to 1000, not to -5 or -6.
TEST_F(GridEdit, InvalidValueHeldAndUndoneAsOneStep) {
  CPoint* p = add(editPoint(1, 0));
  attach();
  ASSERT_TRUE(type(1, COL_MEASURE_3, "-5"));
  EXPECT_FALSE(grid.currentValid);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Bad value in 'F High' column.");
  // Yellow marks the cell that holds the refused value.
  EXPECT_EQ(grid.grid().style(1, COL_MEASURE_3).interior, QColor(255, 255, 0));
  // The current cell stays on the invalid value.
  grid.setCurrentCell(1, COL_MEASURE_2);
  EXPECT_EQ(grid.currentColumn(), COL_MEASURE_3);
  // Still invalid: no record.
  ASSERT_TRUE(type(1, COL_MEASURE_3, "-6"));
  // Two refused values, -5 and -6, but one record; the next valid value brings the count to two.
  ASSERT_EQ(grid.undoStack().undo.size(), 1u);
  ASSERT_TRUE(type(1, COL_MEASURE_3, "500"));
  EXPECT_TRUE(grid.currentValid);
  ASSERT_EQ(grid.undoStack().undo.size(), 2u);
  grid.Undo();
  EXPECT_EQ(p->signal().highFrequency, 1000.0f);
  // Both records are gone after one Undo, so a second Undo could not bring back an invalid value.
  EXPECT_FALSE(grid.CanUndo());
  grid.Redo();
  EXPECT_EQ(p->signal().highFrequency, 500.0f);
  // Undo while the cell is invalid restores the value and offers no redo.
  ASSERT_TRUE(type(1, COL_MEASURE_3, "-1"));
  grid.Undo();
  EXPECT_EQ(p->signal().highFrequency, 500.0f);
  EXPECT_TRUE(grid.currentValid);
  // A redo list may exist, but its newest record must not be a pending one, as that would put the
  // invalid -1 back. CanRedo() comes first because back() must not be called on an empty list.
  EXPECT_FALSE(grid.CanRedo() && grid.undoStack().redo.back()->pending);
}

// The undo list holds 16 records and drops the oldest for a new one. Of the 17 edits the first can
// no longer be undone, so going all the way back ends at 1 and not at the value before the first
// edit.
TEST_F(GridEdit, UndoLimitRedoAndMemory) {
  CPoint* p = add(editPoint(1, 1));
  attach();
  for (int i = 1; i <= 17; ++i) ASSERT_TRUE(type(1, COL_SETPOINT_2, QString::number(i)));
  EXPECT_EQ(grid.undoStack().undo.size(), 16u);
  // Sixteen parameter edits hold a few KiB, not a buffer each.
  EXPECT_LT(grid.undoStack().bytes(), 16u * 2 * 1024);
  // One call more than there are records: the seventeenth finds the list empty and must change
  // nothing.
  for (int i = 0; i < 17; ++i) grid.Undo();
  EXPECT_FLOAT_EQ(q0(p).highAlarm, 1.0f);
  EXPECT_EQ(grid.undoStack().redo.size(), 16u);
  grid.Redo();
  EXPECT_FLOAT_EQ(q0(p).highAlarm, 2.0f);
  // Fifteen records were still waiting for redo; a new edit drops them, since they no longer
  // follow from the present values.
  ASSERT_TRUE(type(1, COL_SETPOINT_2, "40"));
  EXPECT_TRUE(grid.undoStack().redo.empty());
  // Undo and redo on empty lists do nothing.
  grid.undoStack().Clear();
  grid.Undo();
  grid.Redo();
  EXPECT_FLOAT_EQ(q0(p).highAlarm, 40.0f);
  // Presenting again empties both lists.
  ASSERT_TRUE(type(1, COL_SETPOINT_2, "41"));
  grid.Undo();
  ASSERT_TRUE(grid.CanRedo());
  grid.Attach(elements.get(), &host);
  EXPECT_FALSE(grid.CanUndo());
  EXPECT_FALSE(grid.CanRedo());
}

// An undo or redo after the page stored the grid (the store clears the change bits) changes the
// shown values again: it is told as a change and marks what it changed, so the next store writes it.
TEST_F(GridEdit, UndoAndRedoAfterAStoreAreChangesAgain) {
  CPoint* p = add(editPoint(1, 1));
  attach();
  // The two cases differ in where the change bits are kept, in the point's record or in the
  // parameter's, and in the notice the host gets. The lambdas below choose by these fields, so
  // another column needs just one more row.
  const struct {
    const char* what;
    int column;
    bool parameter;
    ULONG state;
  } cases[] = {{"point cell", COL_MEASURE_3, false, E_MV_STATE_POINTCHANGED},
               {"parameter cell", COL_SETPOINT_2, true, E_MV_STATE_CTRLCHANGED}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(type(1, k.column, "500"));
    // Plays the store: the change bits are cleared and the data stays. The notices are cleared
    // too, so that marked() sees only what follows.
    const auto stored = [&] {
      p->record().changed = 0;
      q0(p).changed = 0;
      host.notified.clear();
    };
    // Both are required: the host was told, and the bit of the edited column is set. A notice
    // without the bit would let the next store leave the value out.
    const auto marked = [&] {
      const bool told = std::any_of(host.notified.begin(), host.notified.end(),
                                    [&](const auto& n) { return n.first == k.state; });
      return told && ((k.parameter ? q0(p).changed : p->record().changed) & columnBit(k.column)) != 0;
    };
    const auto bits = [&] { return (k.parameter ? q0(p).changed : p->record().changed) & columnBit(k.column); };
    // Without a store between, the values undone to are the stored ones: nothing to write.
    grid.Undo();
    EXPECT_EQ(bits(), 0u);
    grid.Redo();
    EXPECT_NE(bits(), 0u);
    // From here 500 counts as stored. The Undo to 1000 now departs from it and has to be marked,
    // though the same Undo a few lines above had to clear the mark.
    stored();
    grid.Undo();
    EXPECT_TRUE(marked()) << "undo";
    stored();
    grid.Redo();
    EXPECT_TRUE(marked()) << "redo";
  }
}

// The signal type decides how many rows a point takes, so the edit and its undo both lay out the
// grid anew. The row count is compared with the one taken before the edit.
TEST_F(GridEdit, SignalTypeChangeRebuildsAndUndoes) {
  CPoint* p = add(editPoint(1, 0, EN_SIGNAL_SPECTRUM));
  attach();
  const int rows = grid.grid().rows();
  ASSERT_TRUE(type(1, COL_MEASURE, "Envelope Spectrum"));
  EXPECT_EQ(p->signal().signalType, EN_SIGNAL_ESPECTRUM);
  EXPECT_EQ(grid.grid().rows(), rows + 1);  // the filter row
  // The rebuilt rows must not lose the current cell.
  EXPECT_EQ(grid.currentColumn(), COL_MEASURE);
  grid.Undo();
  EXPECT_EQ(p->signal().signalType, EN_SIGNAL_SPECTRUM);
  EXPECT_EQ(grid.grid().rows(), rows);
  grid.Redo();
  EXPECT_EQ(grid.grid().rows(), rows + 1);
  // A name missing from the list changes nothing.
  ASSERT_TRUE(type(1, COL_MEASURE, "Nothing"));
  EXPECT_EQ(p->signal().signalType, EN_SIGNAL_ESPECTRUM);
}

// Switching to Parameter removes the bands, so it waits for a Yes. After No the bands, the signal
// type, the undo list and the text in the cell must be as before.
TEST_F(GridEdit, ParameterSwitchAsksFirst) {
  CPoint* p = add(editPoint(1, 2, EN_SIGNAL_SPECTRUM));
  attach();
  // The dialog's buttons carry IDOK and IDCANCEL even when they read Yes and No, so the hook has
  // to answer with these ids.
  answer = IDCANCEL;  // No
  ASSERT_TRUE(type(1, COL_MEASURE, "Parameter"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.substr(0, 40), u"If you change signal type then all Bands");
  EXPECT_EQ(p->signal().signalType, EN_SIGNAL_SPECTRUM);
  EXPECT_EQ(p->parameterCount(), 2u);
  EXPECT_FALSE(grid.CanUndo());
  // The cell already had the new text; it must go back to the type still stored in the point.
  EXPECT_EQ(text(1, COL_MEASURE), "Spectrum");
  answer = IDOK;  // Yes
  ASSERT_TRUE(type(1, COL_MEASURE, "Parameter"));
  EXPECT_EQ(p->signal().signalType, EN_SIGNAL_PARAMETER);
  EXPECT_TRUE(grid.CanUndo());
  // The two bands are replaced by one parameter of the kind EN_BP_PARAM, so the count is one and
  // not zero.
  ASSERT_EQ(p->parameterCount(), 1u);
  EXPECT_EQ(p->existingParameters()->at(0)->record().bandParam, EN_BP_PARAM);
}

// With this rule set the change to an envelope spectrum also costs the bands and is asked first.
// The host must hear of the deletion of both bands before any other notice, which is why the list
// is checked from its start.
TEST_F(GridEdit, Pcx45EnvelopeSwitchAsksAndAnnounces) {
  CPoint* p = add(editPoint(1, 2, EN_SIGNAL_SPECTRUM));
  attach(std::make_unique<CPcx45GridRules>());
  answer = IDCANCEL;
  ASSERT_TRUE(type(1, COL_MEASURE, "Envelope Spectrum"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(p->signal().signalType, EN_SIGNAL_SPECTRUM);
  EXPECT_EQ(p->parameterCount(), 2u);
  answer = IDOK;
  host.notified.clear();
  // Taken while the band is still in the point and only compared afterwards, never called. The
  // conversion goes through IParameter, because the pointer must be the interface the host was
  // given.
  IDispatch* first = static_cast<IParameter*>(p->existingParameters()->at(0));
  ASSERT_TRUE(type(1, COL_MEASURE, "Envelope Spectrum"));
  EXPECT_EQ(p->signal().signalType, EN_SIGNAL_ESPECTRUM);
  EXPECT_EQ(p->parameterCount(), 0u);
  // Two bands, so at least two notices; the deletions come first.
  ASSERT_GE(host.notified.size(), 2u);
  EXPECT_EQ(host.notified[0], std::make_pair(E_MV_STATE_CTRLDELETING, first));
  EXPECT_EQ(host.notified[1].first, E_MV_STATE_CTRLDELETING);
  // The new envelope point: 100 lines, 12.5 Hz, filter at 7500 Hz, no bands.
  EXPECT_EQ(p->signal().samples, 100u);
  EXPECT_EQ(p->signal().highFrequency, 12.5f);
  EXPECT_EQ(p->filter().centralFrequency, 7500.0f);
  EXPECT_FALSE(grid.rules()->CanAddBand(p));
  // Asking without a point is allowed and means no.
  EXPECT_FALSE(grid.rules()->CanAddBand(nullptr));
}

// The edits go in the order samples, F High, F Low, since the last one snaps with the two values
// stored before it. The passes share one point, but each overwrites all three fields.
TEST_F(GridEdit, Pcx45LowerFrequencySnapsForAnySamplesTyped) {
  // Samples as typed ("-1" is the field's largest value), then F High and F Low: the lower
  // frequency snaps at once to the line found, 0 when no line fits below the upper frequency.
  CPoint* p = add(editPoint(1, 0, EN_SIGNAL_SPECTRUM));
  attach(std::make_unique<CPcx45GridRules>());
  struct Case {
    const char *samples, *high, *low;
    ULONG storedSamples;
    float snapped;
  };
  // What the rows try: an ordinary case, where 20 becomes 19; a range too small for a line, giving
  // 0; a lower frequency above the upper one, pulled below it (20000 under 10000 gives 9999, 13
  // under 12.5 gives 12); and a negative upper frequency, again 0. The sample counts near 2^32
  // would not fit a signed 32-bit number.
  for (const Case& c : {Case{"3200", "10000", "20", 3200, 19}, Case{"4294967295", "1", "1", 0xFFFFFFFFu, 0},
                        Case{"-1", "10000", "20000", 0xFFFFFFFFu, 9999},
                        Case{"4000000000", "12.5", "13", 4000000000u, 12},
                        Case{"4294967295", "-5", "3", 0xFFFFFFFFu, 0}}) {
    SCOPED_TRACE(c.samples);
    ASSERT_TRUE(type(1, COL_MEASURE_2, c.samples));
    ASSERT_TRUE(type(1, COL_MEASURE_3, c.high));
    ASSERT_TRUE(type(1, COL_MEASURE_4, c.low));
    const SignalRecord& s = p->signal();
    EXPECT_EQ(s.samples, c.storedSamples);
    EXPECT_EQ(s.lowFrequency, c.snapped);
  }
}

// The regime limits the columns before a rule set is asked about details. One cell grid is enough,
// as only the regime changes between the checks.
TEST_F(GridEdit, EditabilityByRegime) {
  add(editPoint(1, 1));
  attach();
  // Five of the columns tested stay open in this regime, 6 to 9 and 41; the rest are closed
  // although the same point is fully loaded.
  grid.SetRegime(EN_REGIME_VIEW_ENABLE_TR_EDIT, false);
  for (int c = 1; c < COL_COLUMNS_COUNT; ++c)
    EXPECT_EQ(grid.IsEditable(1, c), (c >= 6 && c <= 9) || c == 41) << c;
  grid.SetRegime(EN_REGIME_VIEW_DISABLE_TR_EDIT, false);
  for (int c = 1; c < COL_COLUMNS_COUNT; ++c) EXPECT_FALSE(grid.IsEditable(1, c)) << c;
  grid.SetRegime(EN_REGIME_EDIT, false);
  // Row 0 belongs to no point, so it is closed even while editing.
  EXPECT_FALSE(grid.IsEditable(0, COL_POINT));
  EXPECT_TRUE(grid.IsEditable(1, COL_POINT));
  EXPECT_FALSE(grid.IsEditable(1, COL_CONTROL));
  // Without a rule set nothing may be edited: the cell accepted three lines above is refused now.
  grid.SetRules(nullptr);
  EXPECT_FALSE(grid.IsEditable(1, COL_POINT));
}

// ---- Message box ----

class MessageBox20038 : public ::testing::Test {
 protected:
  void SetUp() override {
    CLangStrings::instance().SetLanguage(1033);
    // SwitchedOffQuestionKeepsItsAnswer turns messages off for good; without the reset a later
    // test would get a stored answer and no box.
    resetMessageSettings();
  }
  // The hooks capture local variables of the test by reference, so they must be gone before
  // another box can open.
  void TearDown() override { qx::ui::setMessageBoxAutoAnswer({}); }
};

// The third argument picks the buttons: 0 is OK alone, 1 is OK and Cancel, 4 is Yes and No. Inside
// the dialog there are only IDOK and IDCANCEL, and ShowMessage turns them into IDYES and IDNO in
// mode 4. The first argument is null here, so there is no setting to remember an answer.
TEST_F(MessageBox20038, ModesTextsAndResults) {
  std::vector<qx::ui::MessageBoxOptions> seen;
  int reply = 0;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    seen.push_back(o);
    return reply ? reply : messageBoxEscapeResult(o);
  });
  EXPECT_EQ(ShowMessage(nullptr, 1205, 0), IDCANCEL);  // the one visible button
  // The single button reads OK but has the id IDCANCEL, so that Escape can press it too; hence the
  // IDCANCEL returned above.
  ASSERT_EQ(seen.back().customButtons, std::vector<int>{IDCANCEL});
  EXPECT_EQ(seen.back().buttonTexts.at(IDCANCEL), u"&OK");
  EXPECT_EQ(seen.back().caption, u"Machine editor");
  EXPECT_EQ(seen.back().checkBoxText, u"Don't show any more");
  ShowMessage(nullptr, 1205, 1);
  EXPECT_EQ(seen.back().buttonTexts.at(IDOK), u"&OK");
  EXPECT_EQ(seen.back().buttonTexts.at(IDCANCEL), u"&Cancel");
  EXPECT_EQ(ShowMessage(nullptr, 1373, 4), IDNO);  // Escape
  EXPECT_EQ(seen.back().buttonTexts.at(IDOK), u"&Yes");
  EXPECT_EQ(seen.back().buttonTexts.at(IDCANCEL), u"&No");
  reply = IDOK;
  EXPECT_EQ(ShowMessage(nullptr, 1373, 4), IDYES);
}

// The real dialog: the check box ticked, then a button pressed.
int answerTicked(int button) {
  // Must be called before ShowMessage, which does not return until a button is pressed: the timer
  // is queued now and fires inside the dialog's own event loop. It also needs the automatic answer
  // to be off, or no dialog opens.
  QTimer::singleShot(0, [button] {
    auto* d = dynamic_cast<qx::ui::MessageBoxDialog*>(QApplication::activeModalWidget());
    // If something other than a message box is open by then, or nothing at all, no button is
    // pressed.
    if (!d) return;
    if (auto* c = d->findChild<QCheckBox*>()) c->setChecked(true);
    d->button(button)->click();
  });
  return 0;
}

// Ticking the box sets show to 0 and keeps the answer given with it. Later calls return this
// answer without a dialog, which matters for a question: No must not turn into Yes because it is
// no longer asked.
TEST_F(MessageBox20038, SwitchedOffQuestionKeepsItsAnswer) {
  MessageSetting* no = messageSetting(1373);
  answerTicked(IDCANCEL);
  EXPECT_EQ(ShowMessage(no, 1373, 4), IDNO);
  EXPECT_EQ(no->show, 0);
  // Not shown again, and still No.
  int shown = 0;
  // Would answer Yes and count if a box were shown, so IDNO together with a count of 0 proves the
  // stored answer was used.
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions&) { return ++shown, IDOK; });
  EXPECT_EQ(ShowMessage(no, 1373, 4), IDNO);
  EXPECT_EQ(shown, 0);
  // The real dialog is needed again for the next answerTicked().
  qx::ui::setMessageBoxAutoAnswer({});
  MessageSetting* yes = messageSetting(1067);
  answerTicked(IDOK);
  EXPECT_EQ(ShowMessage(yes, 1067, 4), IDYES);
  // No timer is queued for this second call: if the dialog opened, nothing would press a button
  // and the test would hang.
  EXPECT_EQ(ShowMessage(yes, 1067, 4), IDYES);
  // An OK-only message switched off counts as OK.
  MessageSetting* ok = messageSetting(1205);
  // The only button has the id IDCANCEL, so that is what is pressed; the later call without a
  // dialog nevertheless returns IDOK.
  answerTicked(IDCANCEL);
  ShowMessage(ok, 1205, 0);
  EXPECT_EQ(ShowMessage(ok, 1205, 0), IDOK);
}

// Both dialogs keep their limits while the text is typed, so the checks read the edit fields
// without closing the dialogs.
TEST_F(MessageBox20038, NumberAndRemarkBoxes) {
  CNumberDialog n(1, 100);
  QTest::keyClicks(n.edit(), "250");
  // 250 exceeds the maximum, and the field itself already shows 100. In the same way 0 turns into
  // the minimum 1.
  EXPECT_EQ(n.edit()->text(), "100");
  n.edit()->clear();
  QTest::keyClicks(n.edit(), "0");
  EXPECT_EQ(n.edit()->text(), "1");
  n.edit()->clear();
  // An empty field yields 0, which lies below the minimum of 1, so a caller can get a value
  // outside the range.
  EXPECT_EQ(n.value(), 0);  // OK without typing stores 0
  CRemarkDialog r("old", 127);
  r.edit()->clear();
  QTest::keyClicks(r.edit(), QString(200, 'x'));
  // 200 characters are typed and the field keeps 127, the limit given to the constructor.
  EXPECT_EQ(r.text().size(), 127u);
  // 2 is the value of IDCANCEL: the dialog's result is passed on, and the caller's text stays as
  // it was.
  setDialogAutoAnswer([](QDialog&) { return 2; });
  std::string text = "keep";
  EXPECT_EQ(EditRemark(text, 127), 2);
  EXPECT_EQ(text, "keep");
  // TearDown removes only the message box hook, so this one has to be taken away here.
  setDialogAutoAnswer(nullptr);
}

// ---- Rules ----

TEST(GridRulesHelpers, FormatAndAveragesAndEnvelopeTable) {
  EXPECT_EQ(FormatTrimmed(12.5), "12.5");
  EXPECT_EQ(FormatTrimmed(1000), "1000");
  EXPECT_EQ(FormatTrimmed(0), "0");
  // Arguments are samples, lines and overlap. 2048 samples at 800 lines make exactly one average,
  // 800 being the most lines offered for 2048 samples.
  EXPECT_EQ(SpectrumAverages(2048, 800, 0), 1);
  EXPECT_EQ(SpectrumAverages(0, 1600, 0), 0);
  // Zeroed, so the overlap is 0. The lower-case function reads the three numbers from the record.
  SignalRecord few{};
  few.samples = 100;
  few.lines = 800;
  EXPECT_EQ(spectrumAverages(few), 0);  // fewer samples than one window
  few.samples = 1000;
  few.lines = 3200;
  EXPECT_EQ(spectrumAverages(few), 0);  // never negative
  // Zero lines give zero averages instead of a division by 0.
  EXPECT_EQ(SpectrumAverages(4096, 0, 0), 0);
  // Every cell of the envelope table.
  const int fcs[][2] = {{1000, 1260}, {1587, 0}, {2000, 2520}, {3175, 0}, {4000, 5039}, {6349, 0},
                        {7500, 0},    {8000, 0}, {10079, 12701}, {15000, 16000}};
  // A row here belongs to the row of fcs with the same index, where two frequencies may share it
  // and a second entry of 0 means there is none. The columns follow kEnvelopeRanges, 12.5 to 6400
  // Hz. An entry is the highest number of lines allowed, 0 meaning that the range cannot be used.
  // Example: 7500 Hz is the seventh row, 100 Hz the fourth column, so 800 lines.
  const ULONG want[10][10] = {{800, 1600, 1600, 1600, 1600, 1600, 0, 0, 0, 0},
                              {400, 800, 1600, 1600, 1600, 1600, 0, 0, 0, 0},
                              {400, 800, 1600, 1600, 1600, 1600, 1600, 0, 0, 0},
                              {200, 400, 800, 1600, 1600, 1600, 1600, 0, 0, 0},
                              {200, 400, 800, 1600, 1600, 1600, 1600, 1600, 0, 0},
                              {100, 200, 400, 800, 1600, 1600, 1600, 1600, 0, 0},
                              {100, 200, 400, 800, 1600, 1600, 1600, 1600, 1600, 1600},
                              {100, 200, 400, 800, 1600, 1600, 1600, 1600, 1600, 0},
                              {0, 100, 200, 400, 800, 1600, 1600, 1600, 1600, 0},
                              {0, 100, 200, 400, 800, 1600, 1600, 1600, 1600, 1600}};
  for (int r = 0; r < 10; ++r)
    for (int fc : fcs[r])
      if (fc)
        for (int c = 0; c < 10; ++c) {
          const ULONG w = want[r][c];
          // The added 0.7 shows that the fraction is cut and not rounded: 1000.7 still finds the
          // entry 1000, whereas 1001 is not listed and gives 0, as the last check shows.
          EXPECT_EQ(EnvelopeLinesLimit(fc + 0.7, kEnvelopeRanges[c]), w) << fc << " " << c;
          // 100 is the smallest entry other than 0, so 100 lines are allowed exactly where the
          // cell is not 0.
          EXPECT_EQ(EnvelopeLinesAllowed(fc, kEnvelopeRanges[c], 100), w != 0);
          if (w) {
            EXPECT_TRUE(EnvelopeLinesAllowed(fc, kEnvelopeRanges[c], w));
            // The limit is inclusive: w passes and w + 1 is refused.
            EXPECT_FALSE(EnvelopeLinesAllowed(fc, kEnvelopeRanges[c], w + 1));
          }
        }
  EXPECT_EQ(EnvelopeLinesLimit(1001, 100), 0u);  // Fc not listed
}

// Adds nothing to the fixture; it only gives the tests of the rule sets a suite name of their own.
class GridRuleSets : public GridEdit {};

// Checks the direct result against a plain search that tries every line from the top, over small
// sample counts where that is quick.
TEST(GridRulesHelpers, GreatestLowFittingIsTheLineFoundDownwards) {
  // The same line as a search from Samples down to 0, for upper frequencies of either sign.
  SignalRecord s{};
  for (float high : {-50.0f, 0.5f, 1.0f, 12.5f, 400.0f, 10000.0f}) {
    for (ULONG samples : {1u, 2u, 9u, 10u, 11u, 37u, 100u, 257u, 800u, 3200u}) {
      s.highFrequency = high;
      s.samples = samples;
      // Stays 0 when no line fits, for instance below a negative upper frequency; the function has
      // to return the same.
      long downwards = 0;
      // A signed counter, because the loop ends by going below 0, which an unsigned one cannot do.
      for (long i = static_cast<long>(samples); i >= 0; --i)
        if (LowFitsBelowHigh(s, i)) {
          downwards = i;
          break;
        }
      EXPECT_EQ(GreatestLowFitting(s), downwards) << high << " " << samples;
    }
  }
  // The largest count: the line just below the bound.
  s.samples = 0xFFFFFFFFu;
  s.highFrequency = 10000;
  const long n = GreatestLowFitting(s);
  EXPECT_TRUE(LowFitsBelowHigh(s, n));
  EXPECT_FALSE(LowFitsBelowHigh(s, n + 1));
  s.samples = 0;
  // Without samples there is no line spacing to compute, and the result is 0.
  EXPECT_EQ(GreatestLowFitting(s), 0);
}

// Levels count only while their bit is set in controlMask, and the last argument names the field
// being checked. The rule set is bound to no grid, so these checks rest on the parameter alone.
TEST_F(GridRuleSets, CheckParameterLevels) {
  CGeneralGridRules rules;
  qx::ComPtr<CParameter> q = CParameter::create();
  ParameterRecord& r = q->record();
  r.bandParam = EN_BP_BAND;
  r.rangeType = E_BAND_RANGES_PEAKPEAK;
  r.controlMask = E_SET_PP | E_SET_AP;
  r.highWarning = 5;
  r.highAlarm = 5;
  // Equal levels are refused: the alarm must lie above the warning. 5 and 5 fail, 5 and 6 pass.
  EXPECT_FALSE(rules.CheckParameter(*q, *q, nullptr, EN_TD_PARAMETER_PP));
  r.highAlarm = 6;
  EXPECT_TRUE(rules.CheckLevels(*q));
  r.controlMask = E_SET_AP;
  r.highAlarm = 0.05f;
  // With the warning switched off the alarm stands alone, and 0.05 is too small for a band. The
  // same value passes a few lines below once the parameter is no band.
  EXPECT_FALSE(rules.CheckParameter(*q, *q, nullptr, EN_TD_PARAMETER_AP));
  r.bandParam = EN_BP_PARAM;
  EXPECT_TRUE(rules.CheckParameter(*q, *q, nullptr, EN_TD_PARAMETER_AP));
  r.controlMask = E_SET_T;
  r.timeInterval = 0;
  // An interval that is switched on must not be 0 days.
  EXPECT_FALSE(rules.CheckParameter(*q, *q, nullptr, EN_TD_PARAMETER_T));
  r.controlMask = E_SET_DL;
  // A D level is a change over time, so it is refused while the interval is off. With neither set,
  // the next check passes.
  EXPECT_FALSE(rules.CheckParameter(*q, *q, nullptr, EN_TD_PARAMETER_T));
  r.controlMask = 0;
  EXPECT_TRUE(rules.CheckParameter(*q, *q, nullptr, EN_TD_PARAMETER_T));
  r.controlMask = E_SET_SL;
  r.levelS = 1000;
  // A percentage level of 1000 is beyond the range accepted.
  EXPECT_FALSE(rules.CheckParameter(*q, *q, nullptr, EN_TD_PARAMETER_SL));
  r.controlMask = E_SET_PM | E_SET_AM;
  r.lowWarning = -1;
  r.lowAlarm = -1;
  // On the low side the order is mirrored: the alarm must lie below the warning. -1 and -1 fail,
  // -1 and -2 pass.
  EXPECT_FALSE(rules.CheckParameter(*q, *q, nullptr, EN_TD_PARAMETER_PM));
  r.lowAlarm = -2;
  EXPECT_TRUE(rules.CheckParameter(*q, *q, nullptr, EN_TD_PARAMETER_PM));
}

TEST_F(GridRuleSets, CanReplaceDirectionsAndCounts) {
  CPoint* t2 = add(editPoint(2, 0));
  attach();
  auto* rules = grid.rules();
  qx::ComPtr<CPoint> s = editPoint(2, 0);
  // The order within a pair matters, not only its members: V with H (10, 9) is accepted and H with
  // V (9, 10) is not. This agrees with the choice lists, which offer V, X and T to the first
  // channel. Mixed pairs such as 10 with 16 are refused as well.
  const std::pair<std::pair<ULONG, ULONG>, bool> pairs[] = {
      {{10, 9}, true}, {{13, 14}, true}, {{15, 16}, true},
      {{9, 10}, false}, {{10, 16}, false}, {{15, 9}, false}};
  for (const auto& [d, ok] : pairs) {
    s->record().direction[0] = d.first;
    s->record().direction[1] = d.second;
    EXPECT_EQ(rules->CanReplace(*s, *t2, EN_TR_POINT_DIR), ok) << d.first << "," << d.second;
  }
  // A second rule set on the same grid, next to the one the grid owns; it is asked directly and
  // never installed.
  CPcx45GridRules pcx;
  pcx.bind(&grid);
  // Accepted are powers of two up to 1024, the same counts the choice list offers. 3 is no power
  // of two, 2048 is too large, and 0 would mean no average.
  for (auto [n, ok] : std::vector<std::pair<ULONG, bool>>{{1, true}, {64, true}, {1024, true}, {3, false},
                                                           {2048, false}, {0, false}}) {
    s->signal().averageCount = n;
    t2->signal().signalType = EN_SIGNAL_SPECTRUM;
    EXPECT_EQ(pcx.CanReplace(*s, *t2, EN_TD_SIGNAL_AVERAGECOUNT), ok) << n;
  }
}

TEST_F(GridRuleSets, InitPointAndAfterChange) {
  CPoint* p = add(editPoint(1, 0));
  attach();
  auto* rules = grid.rules();
  // Lines follow from samples x 0.390625: 8192 gives 3200 and 4096 gives 1600. 16384 would give
  // 6400, but the lines end at 3200 and the overlap becomes 50.
  for (auto [s, lines, overlap] : std::vector<std::tuple<ULONG, ULONG, ULONG>>{
           {8192, 3200, 0}, {16384, 3200, 50}, {4096, 1600, 0}}) {
    p->signal().samples = s;
    // The rule is called directly, without the grid's setter, so the test has to store the new
    // sample count itself first.
    rules->AfterChange(*p, 0, nullptr, EN_TD_SIGNAL_SAMPLES, false);
    EXPECT_EQ(p->signal().lines, lines);
    EXPECT_EQ(p->signal().overlap, overlap);
  }
  CPcx45GridRules pcx;
  pcx.bind(&grid);
  // Signal type, then the samples, upper and lower frequency that InitPoint has to store for it.
  // The last row leaves the point as a parameter, which the direction check after the loop depends
  // on.
  const std::tuple<ULONG, ULONG, float, float> byType[] = {
      {EN_SIGNAL_WAVE, 8192, 10000, 0}, {EN_SIGNAL_SPECTRUM, 3200, 10000, 7},
      {EN_SIGNAL_ESPECTRUM, 100, 12.5f, 0}, {EN_SIGNAL_PARAMETER, 0, 0, 0}};
  for (auto [t, samples, high, low] : byType) {
    p->signal().signalType = t;
    pcx.InitPoint(*p);
    EXPECT_EQ(p->signal().samples, samples) << t;
    EXPECT_EQ(p->signal().highFrequency, high) << t;
    EXPECT_EQ(p->signal().lowFrequency, low) << t;
  }
  EXPECT_EQ(p->record().direction[0], E_PNT_DIRECTION_U);
  // Lower frequency snapping: 20 stores 19.
  p->signal().signalType = EN_SIGNAL_SPECTRUM;
  p->signal().samples = 3200;
  p->signal().highFrequency = 10000;
  p->signal().lowFrequency = 20;
  pcx.AfterChange(*p, 0, nullptr, EN_TD_SIGNAL_LOWFREQ, false);
  EXPECT_EQ(p->signal().lowFrequency, 19.0f);
  // Zero upper frequency or samples: nothing changes, nothing divides by 0.
  for (auto [s, h] : std::vector<std::pair<ULONG, float>>{{3200, 0}, {0, 10000}, {0, 0}}) {
    p->signal().samples = s;
    p->signal().highFrequency = h;
    p->signal().lowFrequency = 20;
    // The result 0 says that no other field was changed, and the typed 20 stays unsnapped.
    EXPECT_EQ(pcx.AfterChange(*p, 0, nullptr, EN_TD_SIGNAL_LOWFREQ, false), 0u);
    EXPECT_EQ(p->signal().lowFrequency, 20.0f);
    EXPECT_FALSE(LowFitsBelowHigh(p->signal(), 5));
  }
}

// Presenting the grid completes the signal templates of the host, which outlive it. A second
// Attach must find them complete, or the list of upper frequencies would grow with each
// presentation.
TEST_F(GridRuleSets, Pcx45ResetAppendsOnce) {
  add(editPoint(1, 0));
  attach(std::make_unique<CPcx45GridRules>());
  CSignalTemplate* w = host.lists.machineTemplate()->signalTemplate(EN_SIGNAL_WAVE);
  IFltArray* upper = nullptr;
  // Hands out the array with a reference of its own, given back by Release below. It is held
  // across the second Attach so that the same array is counted twice.
  w->UpperFreq(&upper);
  const ULONG n = upper->GetSize();
  EXPECT_EQ(n, 16u);
  grid.Attach(elements.get(), &host);
  EXPECT_EQ(upper->GetSize(), n);
  upper->Release();
  EXPECT_TRUE(w->notUsed() & EN_TD_SIGNAL_LOWFREQ);
  // Masked first, so the check asks for these bits and ignores any others.
  EXPECT_EQ(host.lists.machineTemplate()->signalTemplate(EN_SIGNAL_PARAMETER)->notUsed() & 0x3F7E00,
            0x3F7E00u);
}

// Asks both rule sets the same questions about one point and one parameter, changing a single
// property between the groups of checks. The grid is attached only to give the sets something to
// be bound to.
TEST_F(GridRuleSets, IsEditableTable) {
  CPoint* p = add(editPoint(1, 1, EN_SIGNAL_SPECTRUM));
  attach();
  CParameter* q = p->existingParameters()->at(0);
  CGeneralGridRules g;
  CPcx45GridRules x;
  g.bind(&grid);
  x.bind(&grid);
  for (int c : {COL_ELEMENT, COL_CONTROL, COL_SETPOINT}) {
    EXPECT_FALSE(g.IsEditable(c, p, q));
    EXPECT_FALSE(x.IsEditable(c, p, q));
  }
  EXPECT_FALSE(g.IsEditable(COL_MEASURE_4, p, q));  // F Low: waveforms (general)
  EXPECT_TRUE(x.IsEditable(COL_MEASURE_4, p, q));   // spectra (PCX-45)
  // A transducer in the point locks the signal type and the unit under the general rules; the
  // PCX-45 set leaves the unit open.
  p->transducer(0).modelId = 5;
  EXPECT_FALSE(g.IsEditable(COL_MEASURE, p, q));
  EXPECT_FALSE(g.IsEditable(COL_MEASURE_1, p, q));
  EXPECT_TRUE(x.IsEditable(COL_MEASURE_1, p, q));
  EXPECT_FALSE(g.IsEditable(COL_SETPOINT_3, p, q));  // W- not for a band
  EXPECT_FALSE(g.IsEditable(COL_CONTROL_41, p, q));  // absolute band
  // Any answer here depends on the range type alone: with type 2 in place of the absolute one the
  // central frequency can be edited.
  q->record().rangeType = 2;
  EXPECT_TRUE(g.IsEditable(COL_CONTROL_41, p, q));
  // A parameter that is no band closes the band column and opens W-, the reverse of the checks
  // above.
  q->record().bandParam = EN_BP_PARAM;
  EXPECT_FALSE(g.IsEditable(COL_CONTROL_1, p, q));
  EXPECT_TRUE(g.IsEditable(COL_SETPOINT_3, p, q));
  p->signal().signalType = EN_SIGNAL_PARAMETER;
  EXPECT_FALSE(g.IsEditable(COL_ROTATION, p, q));
  // Without a point: permissive.
  EXPECT_TRUE(g.IsEditable(COL_MEASURE, nullptr, nullptr));
}

// Colours, choice lists and descriptions of the two rule sets.
class GridStyles : public GridEdit {
 protected:
  void SetUp() override {
    // The base must run first: it puts H and V (9 and 10) into the direction list, and the groups
    // below refer to them.
    GridEdit::SetUp();
    CNameIDArray* dirs = host.lists.list(kDirectionTypes);
    for (auto [id, n] : std::vector<std::pair<ULONG, const char*>>{
             {12, "U"}, {13, "T"}, {14, "R"}, {15, "X"}, {16, "Y"}})
      dirs->addItem(id, n, "");
    // The groups decide which directions are offered: group 1 for vibration signals, group 2 for
    // parameter points. An item in no group, such as 16, is left out although it is in the list.
    dirs->addGroup(1, "Vibration");
    dirs->addGroup(2, "Parameter");
    for (ULONG id : {9u, 10u, 13u, 14u, 15u}) dirs->GrpInsert(id, 1);  // 16 is no member
    dirs->GrpInsert(12, 2);
    CNameIDArray* avg = host.lists.list(kAverageTypes);
    avg->addItem(1, "Linear", "");
    avg->addItem(2, "Peak", "");
    avg->addItem(3, "Exponential", "");
    host.lists.list(kFilterTypes)->addItem(0, "Octave", "");
  }
  // The style is composed at the time of the call, so a test may change the record directly and
  // read the new choices without a Refill. The choices are joined by line breaks.
  QString list(int row, int column) { return grid.grid().composedStyle(row, column).choiceList; }
  QColor interior(int row, int column) { return grid.grid().composedStyle(row, column).interior; }
};

TEST_F(GridStyles, ColoursByRegimeAndSelection) {
  add(editPoint(1, 1));
  attach();
  // The colour number has red in its lowest byte: 0x00332211 is red 0x11, green 0x22, blue 0x33.
  grid.SetCellsColor(ME_COLOR_READONLY_CELL, 0x00332211);
  grid.SetCellsColor(ME_COLOR_SELECTION, 0x00665544);
  grid.SetRegime(EN_REGIME_VIEW_ENABLE_TR_EDIT, true);
  const QColor readOnly(0x11, 0x22, 0x33), selected(0x44, 0x55, 0x66);
  // In this regime the transducer columns and the rotation column can be edited, so they must not
  // carry the read-only colour.
  for (int c : {COL_SENSOR, COL_SENSOR_3, COL_ROTATION}) EXPECT_NE(interior(1, c), readOnly) << c;
  for (int c : {COL_POINT, COL_MEASURE, COL_SETPOINT_1}) EXPECT_EQ(interior(1, c), readOnly) << c;
  grid.SetRegime(EN_REGIME_VIEW_DISABLE_TR_EDIT, true);
  EXPECT_EQ(interior(1, COL_SENSOR), readOnly);
  grid.SetRegime(EN_REGIME_EDIT, true);
  grid.setCurrentCell(1, COL_POINT);
  grid.selectRange(1, COL_MEASURE_2, 1, COL_MEASURE_2);
  EXPECT_NE(interior(1, COL_MEASURE_2), selected);  // one cell keeps its colour
  grid.selectRange(1, COL_MEASURE_2, 1, COL_MEASURE_3);
  EXPECT_EQ(interior(1, COL_MEASURE_2), selected);
  EXPECT_EQ(interior(1, COL_MEASURE_3), selected);
  EXPECT_NE(interior(1, COL_MEASURE_4), selected);
}

TEST_F(GridStyles, GeneralChoiceLists) {
  CPoint* one = add(editPoint(1, 1, EN_SIGNAL_SPECTRUM));
  CPoint* two = add(editPoint(2, 0));
  CPoint* par = add(editPoint(1, 0, EN_SIGNAL_PARAMETER));
  attach();
  // Directions: group 1 for one channel, the channel's pairs for two, group 2 for a parameter.
  EXPECT_EQ(list(1, COL_POINT_2), "H\nV\nT\nR\nX");
  // Each channel is offered its own half of the pairs: V, X, T here and H, R on the second. Y, the
  // partner of X, is missing there.
  EXPECT_EQ(list(two->rows().first, COL_POINT_2), "V\nX\nT");
  EXPECT_EQ(list(two->rows().secondChannel, COL_POINT_2), "H\nR");  // 16 is not in group 1
  EXPECT_EQ(list(par->rows().first, COL_POINT_2), "U");
  // Lines up to samples x 0.390625: 2048 samples -> 100 ... 800.
  EXPECT_EQ(list(1, COL_SWND_2), "100\n200\n400\n800");
  // Overlaps while averages stay positive.
  one->signal().samples = 128;
  one->signal().lines = 100;
  EXPECT_EQ(list(1, COL_SWND_3), "0\n25");
  // Without samples both lists are empty, even with 1600 lines in the record.
  one->signal().samples = 0;
  one->signal().lines = 1600;
  EXPECT_EQ(list(1, COL_SWND_3), "");
  EXPECT_EQ(list(1, COL_SWND_2), "");
  // The central-frequency reference: "-" unless the band is relative.
  EXPECT_EQ(list(1, COL_CONTROL_42), "-");
  // Signal types with Parameter for one channel only, none with a transducer.
  EXPECT_TRUE(list(1, COL_MEASURE).endsWith("Parameter"));
  EXPECT_FALSE(list(two->rows().first, COL_MEASURE).contains("Parameter"));
  // An empty list means there is nothing to choose: with a transducer in the point the signal type
  // is locked.
  one->transducer(0).modelId = 5;
  EXPECT_EQ(list(1, COL_MEASURE), "");
  // The unit of a waveform band: the unit groups 21 to 23.
  CNameIDArray* units = host.lists.list(kUnitTypes);
  units->addItem(101, "m/s2", "");
  units->addItem(103, "um", "");
  units->addGroup(21, "Acceleration");
  units->addGroup(22, "Velocity");
  units->addGroup(23, "Displacement");
  // 101, 102 and 103 are spread over the three groups, and the list expected below joins them in
  // the order of the groups.
  units->GrpInsert(101, 21);
  units->GrpInsert(102, 22);
  units->GrpInsert(103, 23);
  one->signal().signalType = EN_SIGNAL_WAVE;
  one->signal().unitType = 102;
  EXPECT_EQ(list(1, COL_CONTROL_2), "m/s2\nmm/s\num");
  one->signal().unitType = 104;  // millivolts: in no group
  EXPECT_EQ(list(1, COL_CONTROL_2), "");
}

TEST_F(GridStyles, Pcx45ChoiceLists) {
  CPoint* one = add(editPoint(1, 0, EN_SIGNAL_WAVE));
  CPoint* two = add(editPoint(2, 0, EN_SIGNAL_WAVE));
  attach(std::make_unique<CPcx45GridRules>());
  EXPECT_EQ(list(1, COL_MEASURE), "Waveform\nSpectrum\nEnvelope Spectrum\nParameter");
  // Two channels cannot be switched to an envelope spectrum or a parameter under these rules.
  EXPECT_EQ(list(two->rows().first, COL_MEASURE), "Waveform\nSpectrum");
  EXPECT_EQ(list(1, COL_AVERAGE), "Linear");
  // The averaging mode decides the counts: mode 1 allows a single average, mode 2 the powers of
  // two up to 1024, and 3 none.
  one->signal().averageSync = 1;
  EXPECT_EQ(list(1, COL_AVERAGE_1), "1");
  one->signal().averageSync = 2;
  EXPECT_EQ(list(1, COL_AVERAGE_1), "1\n2\n4\n8\n16\n32\n64\n128\n256\n512\n1024");
  one->signal().averageSync = 3;
  EXPECT_EQ(list(1, COL_AVERAGE_1), "");
  EXPECT_EQ(list(1, COL_AVERAGE_2), "Internal\nExternal");
  one->signal().signalType = EN_SIGNAL_ESPECTRUM;
  EXPECT_EQ(list(1, COL_AVERAGE), "Linear\nExponential");
  EXPECT_EQ(list(1, COL_AVERAGE_2), "Internal");
  // Envelope lines by the table, ranges by the filter band.
  one->filter().type = EN_FILTER_OCTAVE;
  one->filter().centralFrequency = 7500;
  one->signal().highFrequency = 100;
  // From the envelope table: 7500 Hz with a range of 100 Hz allows up to 800 lines, so 1600 is not
  // offered.
  EXPECT_EQ(list(1, COL_MEASURE_2), "100\n200\n400\n800");
  EXPECT_EQ(list(1, COL_MEASURE_3), "12.5\n25\n50\n100\n200\n400\n800\n1600\n3200\n6400");
  one->filter().centralFrequency = 10079;  // no 12.5 Hz range
  EXPECT_TRUE(list(1, COL_MEASURE_3).startsWith("25\n50\n"));
  one->filter().type = EN_FILTER_OCTAVE3;
  one->filter().centralFrequency = 1000;  // a band 230 Hz wide: ranges up to 6.25 x 2^5
  EXPECT_EQ(list(1, COL_MEASURE_3), "12.5\n25\n50\n100\n200\n400");
  one->signal().signalType = EN_SIGNAL_PARAMETER;
  EXPECT_EQ(list(1, COL_AVERAGE), "");
  EXPECT_EQ(list(1, COL_AVERAGE_1), "");
}

TEST_F(GridStyles, DescriptionsInBothLanguages) {
  CPoint* w = add(editPoint(1, 1));
  CPoint* sp = add(editPoint(1, 0, EN_SIGNAL_SPECTRUM));
  CPoint* env = add(editPoint(1, 0, EN_SIGNAL_ESPECTRUM));
  attach();
  w->signal().unitType = 102;
  w->record().direction[0] = E_PNT_DIRECTION_V;
  // A reference into the live record: later changes to b show in the next Describe without another
  // step.
  ParameterRecord& b = q0(w);
  b.lowFrequency = 5;
  b.highFrequency = 10;
  b.unitType = 102;
  // Two levels and the interval. The description counts two warning levels, so E_SET_T is not one
  // of them; it only supplies the "7 day(s)" in the texts of the change levels.
  b.controlMask = E_SET_PP | E_SET_DL | E_SET_T;
  b.levelD = 2.5f;
  b.timeInterval = 7;
  CMachineGridRules* r = grid.rules();
  const std::pair<int, const char*> english[] = {
      {COL_NUMBER, ""},
      {COL_POINT, "Point name"},
      {COL_POINT_2, "Transducer orientation: V - Vertical"},
      {COL_SENSOR, "Transducer model ()"},
      {COL_MEASURE, "Measured signal: Waveform (mm/s), 1000 Hz, 2048 samples, 0.800 second(s)"},
      {COL_MEASURE_2, "Number of samples in the waveform"},
      {COL_CONTROL, "Number of monitored parameters (amplitude spectrum bands) for the measurement point"},
      {COL_CONTROL_1, "RMS calculated in absolute band from 5 to 10 Hz"},
      {COL_CONTROL_41, "Band central frequency: not used for absolute band"},
      {COL_SETPOINT, "2 warning level(s) configured for the band"},
      {COL_SETPOINT_5, "Warning level for value change, 2.5 mm/s / 7 day(s)"},
      {COL_SETPOINT_6, "Warning level for percentage change not specified"},
      {COL_ROTATION, "Rotational speed measurement point"}};
  for (auto [c, want] : english) EXPECT_EQ(r->Describe(1, c), want) << c;
  b.rangeType = E_BAND_RANGES_RELDEVIATION_COEF;
  b.centralFrequency = 1.5f;
  b.harmonic = 2;
  b.controlMask |= E_SET_SL;
  b.levelS = 10;
  // For a relative band the bounds are read as distances from the centre: the stored 5 prints as
  // -5 and the stored 10 as +10.
  EXPECT_EQ(r->Describe(1, COL_CONTROL_1), "RMS calculated relative to 1.5-th harmonic of N2, range -5, +10 %");
  EXPECT_EQ(r->Describe(1, COL_CONTROL_42), "Band central frequency: 1.5-th harmonic of N2");
  // The percentage level takes its unit and one decimal from the rule and shares the 7 days with
  // the level for value change.
  EXPECT_EQ(r->Describe(1, COL_SETPOINT_6), "Warning level for percentage change, 10.0 % / 7 day(s)");
  // A waveform of about 0 Hz gives no signal text.
  w->signal().highFrequency = 1e-8f;
  EXPECT_EQ(r->Describe(1, COL_MEASURE), "");
  w->signal().highFrequency = 1000;
  // The PCX-45 signal texts.
  CPcx45GridRules pcx;
  pcx.bind(&grid);
  sp->signal().unitType = env->signal().unitType = 102;
  sp->signal().samples = 3200;
  sp->signal().highFrequency = 10000;
  sp->signal().lowFrequency = 7;
  EXPECT_EQ(pcx.Describe(sp->rows().first, COL_MEASURE),
            "Measured signal: Spectrum (mm/s), 3200 lines, 7 - 10000 Hz.");
  env->signal().samples = 400;
  env->signal().highFrequency = 12.5f;
  env->filter().type = EN_FILTER_OCTAVE;
  env->filter().centralFrequency = 7500;
  EXPECT_EQ(pcx.Describe(env->rows().first, COL_MEASURE),
            "Measured signal: Envelope Spectrum (mm/s), 400 lines, band 12.5 Hz. Filter: Octave, Central "
            "frequency 7500 Hz, Frequency range from 5000 to 10000 Hz.");
  EXPECT_EQ(r->Describe(env->rows().first, COL_MEASURE), "");  // the general set: no envelope text
  // The same rule objects now answer in the other language, so texts are looked up at each call.
  // "mm/s" stays, because unit names come from the host's list.
  CLangStrings::instance().SetLanguage(1049);
  EXPECT_EQ(r->Describe(1, COL_POINT), "Имя точки");
  EXPECT_EQ(r->Describe(1, COL_MEASURE),
            "Измеряемый сигнал: Форма волны (mm/s), 1000 Гц, 2048 отсчётов, 0.800 секунд(ы)");
  EXPECT_EQ(r->Describe(1, COL_POINT_2), "Направление датчика: V - Вертикальное");
  EXPECT_EQ(pcx.Describe(sp->rows().first, COL_MEASURE),
            "Измеряемый сигнал: Спектр (mm/s), 3200 линий, 7 - 10000 Гц.");
  // The language belongs to the whole process and not to this fixture.
  CLangStrings::instance().SetLanguage(1033);
}

// The setters of the transducer model, the units and the band-range type.
class GridSetters : public GridEdit {
 protected:
  void SetUp() override {
    // The base adds 102 to the unit list, which the groups below and the models need.
    GridEdit::SetUp();
    CNameIDArray* units = host.lists.list(kUnitTypes);
    units->addItem(101, "m/s2", "");
    units->addItem(103, "um", "");
    units->addItem(104, "mV", "");
    units->addGroup(EN_UGT_ACCELERATION, "Acceleration");
    units->addGroup(EN_UGT_VELOCITY, "Velocity");
    units->addGroup(EN_UGT_PROXIMITY, "Proximity");
    // 104 is deliberately put into no group; the tests use it as the unit outside the groups.
    units->GrpInsert(101, EN_UGT_ACCELERATION);
    units->GrpInsert(102, EN_UGT_VELOCITY);
    units->GrpInsert(103, EN_UGT_PROXIMITY);
  }
  // Models (id, name, sensor unit, default sensitivity); every one reads in mm/s.
  void models(std::vector<std::tuple<ULONG, std::string, ULONG, float>> list) {
    modelArray = CTransModelArray::createWithNone();
    for (const auto& [id, name, unit, sensitivity] : list) {
      ITransModel* m = nullptr;
      // Add hands out the new model with a reference, which is given back at the end of the pass;
      // the array keeps its own.
      modelArray->Add(&m);
      m->put_ModelID(id);
      BSTR n = SysAllocString(qx::toUtf16(name).c_str());
      m->put_TypeName(n);
      // The string stays the caller's after the put, so it is freed here.
      SysFreeString(n);
      BSTR serial = SysAllocString(qx::toUtf16("SN-" + name).c_str());
      m->put_SerialNumberDef(serial);
      SysFreeString(serial);
      m->put_SensorUnit(unit);
      m->put_SensitivityUnit(102);
      m->put_SensitivityDef(sensitivity);
      m->Release();
    }
    grid.ActivateModels(modelArray.get(), false);
  }
  CParameter* param(CPoint* p, size_t i) { return p->existingParameters()->at(i); }
  // Row numbers exist only once the point is presented, so call this after attach().
  int rowOf(CPoint* p, size_t i) { return p->rowOfParameter(param(p, i)); }
  qx::ComPtr<CTransModelArray> modelArray;
};

// Both channels must have transducers of one sensor unit. A and C share unit 101 while B has 102,
// so choosing B next to A raises the question, and choosing A next to C does not.
TEST_F(GridSetters, TransducerModelOfTwoChannels) {
  CPoint* p = add(editPoint(2, 0));
  p->signal().unitType = 102;
  models({{5, "A", 101, 50}, {6, "B", 102, 20}, {7, "C", 101, 30}});
  p->transducer(1).modelId = 5;
  attach();
  const int first = p->rows().first, second = p->rows().secondChannel;
  // Another sensor unit on the other channel: asked with 1373; No changes nothing, records nothing.
  answer = IDCANCEL;
  ASSERT_TRUE(type(first, COL_SENSOR, "B"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.substr(0, 30), u"For a 2-channel point, measure");
  // After No the first channel still has no transducer and the second keeps A.
  EXPECT_EQ(p->transducer(0).modelId, EN_INVALID_TRANSDUCER);
  EXPECT_EQ(p->transducer(1).modelId, 5u);
  EXPECT_FALSE(grid.CanUndo());
  EXPECT_NE(text(first, COL_SENSOR), "B");  // the cell shows the data again
  // Yes: both channels take the model with its defaults, recorded and told.
  answer = IDOK;
  host.notified.clear();
  ASSERT_TRUE(type(first, COL_SENSOR, "B"));
  ASSERT_FALSE(host.notified.empty());
  EXPECT_EQ(host.notified[0].first, E_MV_STATE_POINTCHANGED);
  EXPECT_EQ(text(first, COL_SENSOR), "B");
  EXPECT_EQ(p->transducer(0).modelId, 6u);
  EXPECT_EQ(p->transducer(1).modelId, 6u);
  EXPECT_EQ(p->transducer(1).sensitivity, 20.0f);
  EXPECT_STREQ(p->transducer(1).serial, "SN-B");
  EXPECT_TRUE(grid.CanUndo());
  // The same sensor unit: only this channel, no question; the same model again: nothing.
  boxes.clear();
  // C is put into the first channel directly, without an edit. It has the same sensor unit as A,
  // so A on the second channel needs no question and leaves C alone.
  p->transducer(0).modelId = 7;
  ASSERT_TRUE(type(second, COL_SENSOR, "A"));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(p->transducer(1).modelId, 5u);
  EXPECT_EQ(p->transducer(0).modelId, 7u);
  EXPECT_EQ(p->transducer(1).sensitivity, 50.0f);
  // Choosing the model already there must not add a step that undoes nothing, so the count is
  // compared.
  const size_t records = grid.undoStack().undo.size();
  ASSERT_TRUE(type(second, COL_SENSOR, "A"));
  EXPECT_EQ(p->transducer(1).modelId, 5u);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(grid.undoStack().undo.size(), records);
}

// An absolute band of a waveform may keep a unit of its own as long as that unit and the new
// signal unit both belong to the unit groups. In all other cases tried here the parameter follows
// the signal's unit.
TEST_F(GridSetters, SignalUnitKeepsBandsOfUnitGroups) {
  CPoint* w = add(editPoint(1, 3));
  CPoint* s = add(editPoint(1, 2, EN_SIGNAL_SPECTRUM));
  w->signal().unitType = s->signal().unitType = 102;
  param(w, 0)->record().unitType = 101;  // absolute band in a unit group: kept
  param(w, 1)->record().rangeType = E_BAND_RANGES_PEAKPEAK;
  param(w, 1)->record().unitType = 101;  // peak-to-peak: takes the new unit
  param(w, 2)->record().unitType = 104;  // absolute band outside the groups: takes it
  param(s, 0)->record().unitType = 101;
  param(s, 1)->record().unitType = 101;
  attach();
  ASSERT_TRUE(type(w->rows().first, COL_MEASURE_1, "um"));
  EXPECT_EQ(w->signal().unitType, 103u);
  EXPECT_EQ(param(w, 0)->record().unitType, 101u);
  EXPECT_EQ(param(w, 1)->record().unitType, 103u);
  EXPECT_EQ(param(w, 2)->record().unitType, 103u);
  // A new unit outside the groups: every parameter takes it.
  ASSERT_TRUE(type(w->rows().first, COL_MEASURE_1, "mV"));
  // This band had kept 101 through the change to "um"; 104 lies outside the groups, so now it
  // follows too.
  EXPECT_EQ(param(w, 0)->record().unitType, 104u);
  // Not a waveform: every parameter takes the unit.
  ASSERT_TRUE(type(s->rows().first, COL_MEASURE_1, "um"));
  EXPECT_EQ(param(s, 0)->record().unitType, 103u);
  EXPECT_EQ(param(s, 1)->record().unitType, 103u);
}

// Four parameters that differ in range type only: absolute, absolute deviation, peak and none. All
// start with 102, so the arrays show exactly which of them an edit reached.
TEST_F(GridSetters, ParameterUnitByRangeType) {
  CPoint* p = add(editPoint(1, 4));
  p->signal().unitType = 102;
  param(p, 1)->record().rangeType = E_BAND_RANGES_ABSDEVIATION_HZ;
  param(p, 2)->record().rangeType = E_BAND_RANGES_PEAK;
  param(p, 3)->record().rangeType = 0;
  for (size_t i = 0; i < 4; ++i) param(p, i)->record().unitType = 102;
  attach();
  // Ranges 1 to 3: every band of ranges 1 to 3 takes the unit.
  ASSERT_TRUE(type(rowOf(p, 0), COL_CONTROL_2, "um"));
  const ULONG afterBand[] = {103, 103, 102, 102};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(param(p, i)->record().unitType, afterBand[i]) << i;
  // Peak: only this parameter.
  ASSERT_TRUE(type(rowOf(p, 2), COL_CONTROL_2, "m/s2"));
  // The bands keep 103 from the edit before and only index 2 changes to 101.
  const ULONG afterPeak[] = {103, 103, 101, 102};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(param(p, i)->record().unitType, afterPeak[i]) << i;
  // No range type: nothing.
  ASSERT_TRUE(type(rowOf(p, 3), COL_CONTROL_2, "um"));
  EXPECT_EQ(param(p, 3)->record().unitType, 102u);
}

// A change of range type reaches further than its own cell: the unit, the name and the bounds of
// the band are adjusted with it.
TEST_F(GridSetters, BandRangeTypeResetsTheBand) {
  CPoint* p = add(editPoint(1, 2));
  p->signal().unitType = 102;
  ParameterRecord& b0 = param(p, 0)->record();
  ParameterRecord& b1 = param(p, 1)->record();
  b0.unitType = 101;
  b1.rangeType = E_BAND_RANGES_PEAKPEAK;
  b1.unitType = 104;
  b1.lowFrequency = 5;
  b1.highFrequency = 10;
  param(p, 1)->setName("B1");  // the other band's name: made unique
  attach();
  // A waveform band of range 1 to 3 takes the unit of the first other such band.
  ASSERT_TRUE(type(rowOf(p, 1), COL_CONTROL_3, "Rel, %"));
  EXPECT_EQ(b1.rangeType, E_BAND_RANGES_RELDEVIATION_COEF);
  // The unit comes from b0, the other band of range 1 to 3; before, b1 had 104.
  EXPECT_EQ(b1.unitType, 101u);
  EXPECT_TRUE(b1.changed & EN_TD_PARAMETER_UNITTYPE);
  EXPECT_NE(param(p, 1)->name(), param(p, 0)->name());
  EXPECT_EQ(b1.lowFrequency, 5.0f);  // 5 % and 10 % are valid bounds
  EXPECT_EQ(b1.highFrequency, 10.0f);
  // Bounds the new range refuses are cleared.
  b1.lowFrequency = 150;
  ASSERT_TRUE(type(rowOf(p, 1), COL_CONTROL_3, "Abs"));
  ASSERT_TRUE(type(rowOf(p, 1), COL_CONTROL_3, "Rel, %"));
  // Both bounds are cleared together, although only the lower one was altered.
  EXPECT_EQ(b1.lowFrequency, 0.0f);
  EXPECT_EQ(b1.highFrequency, 0.0f);
  // The same type again: nothing.
  b1.lowFrequency = 150;
  ASSERT_TRUE(type(rowOf(p, 1), COL_CONTROL_3, "Rel, %"));
  EXPECT_EQ(b1.lowFrequency, 150.0f);
}

TEST_F(GridRuleSets, CanOfferUnitsFromTheSignalTemplate) {
  CPoint* w = add(editPoint(1, 0));
  CPoint* s = add(editPoint(1, 0, EN_SIGNAL_SPECTRUM));
  CDWordArray* units = host.lists.machineTemplate()->signalTemplate(EN_SIGNAL_WAVE)->unitTypes();
  units->Add(102);
  units->Add(101);
  attach();
  // The null entry stands for the PCX-45 set, which is created inside the loop, so both sets pass
  // the same checks.
  for (CMachineGridRules* r : std::initializer_list<CMachineGridRules*>{grid.rules(), nullptr}) {
    CPcx45GridRules pcx;
    pcx.bind(&grid);
    if (!r) r = &pcx;
    std::vector<ULONG> offered;
    EXPECT_TRUE(r->CanOfferUnits(w->rows().first, COL_MEASURE_1, offered));
    // The units come in the order of the template, 102 before 101, not sorted.
    EXPECT_EQ(offered, (std::vector<ULONG>{102, 101}));
    EXPECT_FALSE(r->CanOfferUnits(0, COL_MEASURE_1, offered));  // no point
  }
  // A signal template without units offers an empty list; rules without a grid offer none.
  std::vector<ULONG> offered{1};
  if (host.lists.machineTemplate()->existingSignalTemplate(EN_SIGNAL_SPECTRUM)) {
    EXPECT_TRUE(grid.rules()->CanOfferUnits(s->rows().first, COL_MEASURE_1, offered));
    EXPECT_TRUE(offered.empty());
  }
  CGeneralGridRules unbound;
  EXPECT_FALSE(unbound.CanOfferUnits(w->rows().first, COL_MEASURE_1, offered));
}

TEST_F(GridRuleSets, FilterChangeFitsRangeAndLines) {
  CPoint* p = add(editPoint(1, 0, EN_SIGNAL_ESPECTRUM));
  attach(std::make_unique<CPcx45GridRules>());
  // Drops whatever presenting the grid may have raised, so that the count below belongs to the
  // filter change.
  boxes.clear();
  p->filter().type = EN_FILTER_OCTAVE;
  p->filter().centralFrequency = 7500;  // a band from 5000 to 10000 Hz
  p->signal().highFrequency = 12.5f;
  p->signal().samples = 1600;
  p->record().changed = 0;
  grid.rules()->FilterChanged(*p);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.substr(0, 36), u"Changing the value of Fc or Samples ");
  // At 7500 Hz the range of 12.5 Hz allows 100 lines, fewer than the 1600 stored. The range is
  // widened to 6400 Hz, where 1600 lines are allowed, and the samples can stay.
  EXPECT_EQ(p->signal().highFrequency, 6400.0f);  // the widest range the band holds
  EXPECT_EQ(p->signal().samples, 1600u);
  EXPECT_TRUE(p->record().changed & EN_TD_SIGNAL_HIGHFREQ);
  // Lines the table allows: no message, nothing changes.
  boxes.clear();
  // 7500 Hz with 100 Hz allows 800 lines, so 400 pass.
  p->signal().highFrequency = 100;
  p->signal().samples = 400;
  grid.rules()->FilterChanged(*p);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(p->signal().highFrequency, 100.0f);
  // The new range allows fewer lines: they are fitted (15000 Hz: 12.5 Hz allows none, 6400 Hz 1600).
  p->filter().centralFrequency = 15000;
  p->signal().highFrequency = 12.5f;
  p->signal().samples = 100;
  grid.rules()->FilterChanged(*p);
  EXPECT_EQ(p->signal().highFrequency, 6400.0f);
  EXPECT_EQ(p->signal().samples, 100u);
  p->filter().centralFrequency = 1000;  // 6400 Hz at 1000 Hz: none; 1600 lines fit nowhere
  p->signal().highFrequency = 400;     // 400 Hz at 1000 Hz allows 1600 lines
  p->signal().samples = 1600;
  grid.rules()->FilterChanged(*p);
  EXPECT_EQ(p->signal().highFrequency, 400.0f);
  // A point without a filter is left alone.
  p->signal().signalType = EN_SIGNAL_SPECTRUM;
  p->signal().highFrequency = 12.5f;
  p->signal().samples = 1600;
  grid.rules()->FilterChanged(*p);
  EXPECT_EQ(p->signal().highFrequency, 12.5f);
}

// A range is allowed if it is one of the listed ranges and half of it fits into the filter's band:
// at 1000 Hz a third-octave band is 230 Hz wide, enough for 400 (half is 200) but not for 800
// (half is 400). The point is in no grid, as only its filter is read.
TEST_F(GridRuleSets, EnvelopeRangeByFilterBand) {
  qx::ComPtr<CPoint> p = editPoint(1, 0, EN_SIGNAL_ESPECTRUM);
  const struct {
    ULONG filter;
    float fc, range;
    bool allowed;
  } cases[] = {
      {EN_FILTER_OCTAVE, 10079, 12.5f, false},  // no 12.5 Hz range at the narrow-band frequencies
      {EN_FILTER_OCTAVE, 16000, 12.5f, false},   {EN_FILTER_OCTAVE, 10079, 25, true},
      {EN_FILTER_OCTAVE, 10000, 12.5f, true},    {EN_FILTER_OCTAVE, 7500, 13, false},  // not a range
      {EN_FILTER_OCTAVE3, 1000, 400, true},      // 230 Hz band >= 200
      {EN_FILTER_OCTAVE3, 1000, 800, false},     // < 400
      {EN_FILTER_OCTAVE, 0, 12.5f, false},       // no band at all
  };
  for (const auto& c : cases) {
    p->filter().type = c.filter;
    p->filter().centralFrequency = c.fc;
    EXPECT_EQ(EnvelopeRangeAllowed(*p, c.range), c.allowed) << c.fc << " " << c.range;
  }
}

// The comment pop-up: the hover timer, the placement and the closing.
class GridComment : public GridEdit {
 protected:
  void hover(int row, int column) {
    // The event goes straight to the viewport, so the real mouse pointer plays no part. The cell
    // has to be laid out, which attach() ensures by showing the grid.
    const QPoint at = grid.visualRect(grid.grid().index(row, column)).center();
    QMouseEvent move(QEvent::MouseMove, at, grid.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &move);
  }
  QRect cellRect(int row, int column) { return grid.visualRect(grid.grid().index(row, column)); }
  // Repeats the size rule of the pop-up: the text wrapped within 200 by 100 pixels, plus 20 in
  // both directions. A change to the pop-up's font or margins has to be made here as well.
  static QSize popupSize(const QString& text) {
    return QFontMetrics(QApplication::font()).boundingRect(QRect(0, 0, 200, 100), Qt::TextWordWrap, text).size() +
           QSize(20, 20);
  }
};

TEST_F(GridComment, ShownAfterTheTimerBelowOrAboveTheCell) {
  const std::string remark = "Bearing housing, checked with the portable collector every second week";
  std::vector<CPoint*> points;
  // Twelve points give enough rows for one in the middle to have room for the pop-up above it.
  for (int i = 0; i < 12; ++i) {
    CPoint* p = add(editPoint(1, 0));
    std::snprintf(p->record().description, sizeof p->record().description, "%s", remark.c_str());
    points.push_back(p);
  }
  attach();
  grid.SetCellsColor(ME_COLOR_COMMENT_WND_BG, 0x00C0E0F0);
  // A cell without a note starts nothing.
  hover(1, COL_MEASURE_2);
  EXPECT_FALSE(grid.commentTimer().isActive());
  // The top row: the pop-up does not fit above and goes below the cell.
  hover(1, COL_POINT);
  ASSERT_TRUE(grid.commentTimer().isActive());
  EXPECT_EQ(grid.commentTimer().interval(), 500);
  EXPECT_EQ(grid.commentPopup(), nullptr);
  // Called directly so that the test need not wait the 500 ms; the handler also has to stop the
  // timer.
  grid.commentTimerFired();
  EXPECT_FALSE(grid.commentTimer().isActive());
  CCommentPopup* popup = grid.commentPopup();
  ASSERT_NE(popup, nullptr);
  const QString text = QString::fromStdString(remark);
  EXPECT_EQ(popup->text(), text);
  const QRect top = cellRect(1, COL_POINT);
  // The left edge starts at the middle of the cell, and the top lies 5 pixels under the cell's
  // lower edge.
  EXPECT_EQ(popup->geometry(), QRect(QPoint(top.left() + top.width() / 2, top.top() + top.height() + 5),
                                     popupSize(text)));
  // Drawn in the comment colour inside its black outline.
  const QImage image = popup->grab().toImage();
  // Three pixels from the left edge is inside the outline but still in front of the text.
  // 0x00C0E0F0 has red in the lowest byte, hence red 0xF0.
  EXPECT_EQ(image.pixelColor(3, image.height() / 2), QColor(0xF0, 0xE0, 0xC0));
  EXPECT_EQ(image.pixelColor(image.width() / 2, 0), QColor(Qt::black));
  // Another cell closes it; the same cell keeps it.
  hover(1, COL_POINT);
  EXPECT_NE(grid.commentPopup(), nullptr);
  hover(1, COL_MEASURE_2);
  EXPECT_EQ(grid.commentPopup(), nullptr);
  // Mid-grid: above the cell, its bottom 5 pixels above the cell's top.
  const int row = points[8]->rows().first;
  hover(row, COL_POINT);
  grid.commentTimerFired();
  ASSERT_NE(grid.commentPopup(), nullptr);
  const QRect mid = cellRect(row, COL_POINT);
  // Top plus height is used because QRect::bottom() is one pixel less.
  EXPECT_EQ(grid.commentPopup()->geometry().top() + grid.commentPopup()->height(), mid.top() - 5);
  EXPECT_EQ(grid.commentPopup()->geometry().left(), mid.left() + mid.width() / 2);
  // The context menu closes it and keeps the next one away while open.
  grid.contextMenuOpen = true;
  grid.closeComment();
  EXPECT_EQ(grid.commentPopup(), nullptr);
  hover(row, COL_POINT);
  EXPECT_FALSE(grid.commentTimer().isActive());
  grid.contextMenuOpen = false;
  // The pointer left the cell before the timer fired: nothing is shown.
  hover(row, COL_POINT);
  hover(row, COL_MEASURE_2);
  // The handler is run in any case and must decide for itself that the pointer is no longer on a
  // cell with a note.
  grid.commentTimerFired();
  EXPECT_EQ(grid.commentPopup(), nullptr);
}

TEST_F(GridComment, LockedSignalCellsExplainThemselves) {
  CPoint* p = add(editPoint(1, 0));
  p->transducer(0).modelId = 5;  // a sensor in the point: columns 10 and 11 are locked
  attach();
  // The point has no description, so the text can only come from the lock on the cell.
  hover(1, COL_MEASURE_1);
  ASSERT_TRUE(grid.commentTimer().isActive());
  grid.commentTimerFired();
  ASSERT_NE(grid.commentPopup(), nullptr);
  EXPECT_EQ(grid.commentPopup()->text(), "Editing denied: a sensor was placed into the measurement point");
}

}  // namespace
