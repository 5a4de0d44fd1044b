// The action and property objects: every method without the control, the command each action
// runs on a recording controller (called through C++ and through IDispatch::Invoke), and on the
// hosted control the Bode cursor, the label settings, the base chart, the Nyquist switches, the
// About text and box, and an X expand that narrows the chart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "subobjects.h"
#include "tvoactions.h"
#include "tvohost.h"
#include "tvotest.h"
#include "uicontroller.h"
#include "views.h"

namespace {

using namespace tvo;
using namespace tvotest;

// Creates one object of class C on the given controller and hands it back as its interface I. The
// check is EXPECT because a fatal gtest assertion cannot be used in a function that returns a
// value; a failed creation is therefore reported here and the pointer still goes back to the
// caller.
template <class C, class I>
qx::ComPtr<I> leaf(CTV_UIController* controller) {
  qx::ComPtr<I> p;
  EXPECT_EQ(C::CreateInstance(controller, p.put()), S_OK);
  return p;
}

// The three argument builders start from a zeroed VARIANT and set the type tag together with the
// matching union field. A tag that does not match the field would make the receiver read the wrong
// member of the union.
VARIANT fltArg(float v) {
  VARIANT x{};
  x.vt = VT_R4;
  x.fltVal = v;
  return x;
}
VARIANT longArg(LONG v) {
  VARIANT x{};
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
// The value goes in as it is, so VARIANT_TRUE arrives as -1 and not as 1.
VARIANT boolArg(VARIANT_BOOL v) {
  VARIANT x{};
  x.vt = VT_BOOL;
  x.boolVal = v;
  return x;
}

// Late binding by name, the arguments in declaration order.
HRESULT lateCall(IDispatch* d, const char16_t* name, WORD flags, std::vector<VARIANT> args = {},
               VARIANT* result = nullptr) {
  // GetIDsOfNames takes an array of non-const name pointers, hence the cast; the literal is only
  // read.
  LPOLESTR n = const_cast<LPOLESTR>(name);
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
  // An unknown name ends the call with the lookup's own error, so nothing is invoked and the
  // result stays as the caller set it.
  if (hr != S_OK) return hr;
  // The span only views the vector, which lives until the call returns. Methods without parameters
  // pass an empty span.
  return qx::dispCall(d, id, flags, std::span<const VARIANT>(args.data(), args.size()), result);
}

// The commands the controller is asked to run, and the view options dialogs it is asked to open.
class RecordingController final : public CTV_UIController {
 public:
  // Takes the place of the real command handling: the id is noted and nothing is run. The prefix
  // tells the routes apart, so X_Full has to leave "menu 32794" while AutoScale has to leave "view
  // 32778".
  LRESULT MenuCommand(UINT id) override {
    seen.push_back("menu " + std::to_string(id));
    return 0;
  }
  // Records the set as 0 or 1 and the start page, so a dialog request can be compared as text
  // without a dialog opening.
  int ShowViewOptions(bool printer, ULONG page) override {
    seen.push_back("options " + std::to_string(printer ? 1 : 0) + " page " + std::to_string(page));
    return 4;
  }
  LRESULT ViewCommand(UINT id) override {
    seen.push_back("view " + std::to_string(id));
    return 0;
  }
  // Grows in call order until a test clears it. Comparing the whole vector also catches a command
  // that runs twice or an extra one.
  std::vector<std::string> seen;
};

// One object of each action and property class, all on the same controller. A null controller is
// allowed and gives the objects as they behave without the control.
struct Leaves {
  explicit Leaves(CTV_UIController* c)
      : scale(leaf<CTVO_Action_Scale, ITVO_Action_Scale>(c)),
        chart(leaf<CTVO_Action_Chart, ITVO_Action_Chart>(c)),
        labels(leaf<CTVO_Action_Labels, ITVO_Action_Labels>(c)),
        print(leaf<CTVO_Action_Print, ITVO_Action_Print>(c)),
        toFile(leaf<CTVO_Action_ToFile, ITVO_Action_ToFile>(c)),
        about(leaf<CTVO_Action_About, ITVO_Action_About>(c)),
        pscale(leaf<CTVO_Prop_Scale, ITVO_Prop_Scale>(c)),
        cursor(leaf<CTVO_Prop_Cursor, ITVO_Prop_Cursor>(c)),
        plabels(leaf<CTVO_Prop_Labels, ITVO_Prop_Labels>(c)),
        lines(leaf<CTVO_Prop_AddingLines, ITVO_Prop_AddingLines>(c)) {}
  qx::ComPtr<ITVO_Action_Scale> scale;
  qx::ComPtr<ITVO_Action_Chart> chart;
  qx::ComPtr<ITVO_Action_Labels> labels;
  qx::ComPtr<ITVO_Action_Print> print;
  qx::ComPtr<ITVO_Action_ToFile> toFile;
  qx::ComPtr<ITVO_Action_About> about;
  qx::ComPtr<ITVO_Prop_Scale> pscale;
  qx::ComPtr<ITVO_Prop_Cursor> cursor;
  qx::ComPtr<ITVO_Prop_Labels> plabels;
  qx::ComPtr<ITVO_Prop_AddingLines> lines;
};

// Runs each table row twice, once through the interface and once by name, and expects the same
// record from both. A method whose late-bound entry leads to another command fails only in the
// second half.
TEST(TvoActions, EachActionRunsItsCommandThroughCppAndLateBinding) {
  // Declared before the objects that use it, so it is destroyed after they are released.
  RecordingController rec;
  Leaves o(&rec);
  IDispatch* dev = reinterpret_cast<IDispatch*>(&rec);  // a stale value the call must clear
  // A row holds the same call in two forms: name and args for the late-bound call, and the lambda
  // for the direct one. Arguments changed in one have to be changed in the other.
  struct Case {
    IDispatch* object;
    const char16_t* name;
    std::vector<VARIANT> args;
    std::function<HRESULT()> call;
    const char* command;  // nullptr: the method has no effect
  };
  // Csv gets a null result pointer here and must still run its command and answer S_OK. The rows
  // with nullptr as command must answer S_OK too, but leave the record empty.
  const std::vector<Case> cases = {
      {o.scale.get(), u"AutoScale", {}, [&] { return o.scale->AutoScale(); }, "view 32778"},
      {o.scale.get(), u"X_Full", {}, [&] { return o.scale->X_Full(); }, "menu 32794"},
      {o.scale.get(), u"X_Plus", {}, [&] { return o.scale->X_Plus(); }, "menu 32795"},
      {o.scale.get(), u"X_Minus", {}, [&] { return o.scale->X_Minus(); }, "menu 32796"},
      {o.scale.get(), u"Y_Full", {}, [&] { return o.scale->Y_Full(); }, "menu 32800"},
      {o.scale.get(), u"Y_Plus", {}, [&] { return o.scale->Y_Plus(); }, "menu 32801"},
      {o.scale.get(), u"Y_Minus", {}, [&] { return o.scale->Y_Minus(); }, "menu 32802"},
      {o.scale.get(), u"Y_Insert", {}, [&] { return o.scale->Y_Insert(); }, "menu 32803"},
      {o.labels.get(), u"Add", {}, [&] { return o.labels->Add(); }, "menu 32814"},
      {o.labels.get(), u"Delete", {}, [&] { return o.labels->Delete(); }, "menu 32815"},
      {o.labels.get(), u"DeleteAll", {}, [&] { return o.labels->DeleteAll(); }, "menu 32816"},
      {o.print.get(), u"Print", {}, [&] { return o.print->Print(); }, "view 32784"},
      {o.print.get(), u"ShowDialogPageSetup", {}, [&] { return o.print->ShowDialogPageSetup(); }, "menu 32830"},
      {o.print.get(), u"ShowDialogPrintPreview", {}, [&] { return o.print->ShowDialogPrintPreview(); }, "menu 32831"},
      {o.print.get(), u"ShowDialogPrint", {}, [&] { return o.print->ShowDialogPrint(); }, "menu 32832"},
      {o.toFile.get(), u"Bmp", {}, [&] { return o.toFile->Bmp(&dev); }, "menu 32833"},
      {o.toFile.get(), u"Excel", {}, [&] { return o.toFile->Excel(&dev); }, "menu 32834"},
      {o.toFile.get(), u"Csv", {}, [&] { return o.toFile->Csv(nullptr); }, "menu 32835"},
      {o.pscale.get(), u"ShowDialogX", {}, [&] { return o.pscale->ShowDialogX(); }, "options 0 page 1"},
      {o.lines.get(), u"ShowDialog", {}, [&] { return o.lines->ShowDialog(); }, "options 0 page 2"},
      {o.pscale.get(), u"ShowDialogY", {}, [&] { return o.pscale->ShowDialogY(); }, nullptr},
      {o.pscale.get(), u"SetRangeAmp", {fltArg(1), fltArg(2)}, [&] { return o.pscale->SetRangeAmp(1, 2); }, nullptr},
      {o.pscale.get(), u"SetRangeDeg", {fltArg(0), fltArg(90)}, [&] { return o.pscale->SetRangeDeg(0, 90); }, nullptr},
      {o.pscale.get(), u"SetRangeFreq", {fltArg(5), fltArg(50)}, [&] { return o.pscale->SetRangeFreq(5, 50); },
       nullptr},
      {o.chart.get(), u"Select", {longArg(3)}, [&] { return o.chart->Select(3); }, nullptr},
      {o.chart.get(), u"SetPoint", {fltArg(25)}, [&] { return o.chart->SetPoint(25); }, nullptr},
      {o.chart.get(), u"NextPoint", {}, [&] { return o.chart->NextPoint(); }, nullptr},
      {o.chart.get(), u"PrevPoint", {}, [&] { return o.chart->PrevPoint(); }, nullptr},
  };
  for (const Case& k : cases) {
    // A row without a command expects an empty vector, so "no effect" is checked as strictly as a
    // command is.
    const std::vector<std::string> expected =
        k.command ? std::vector<std::string>{k.command} : std::vector<std::string>{};
    rec.seen.clear();
    EXPECT_EQ(k.call(), S_OK) << testing::PrintToString(std::u16string(k.name));
    EXPECT_EQ(rec.seen, expected) << testing::PrintToString(std::u16string(k.name));
    // Without this second clear the record of the direct call would still be there and the late
    // call would seem to have run the command twice.
    rec.seen.clear();
    // Bmp, Excel and Csv have an output pointer in C++ but no entry in args: late bound, their
    // output comes back through this result.
    VARIANT result{};
    EXPECT_EQ(lateCall(k.object, k.name, DISPATCH_METHOD, k.args, &result), S_OK);
    EXPECT_EQ(rec.seen, expected) << "late: " << testing::PrintToString(std::u16string(k.name));
    VariantClear(&result);
  }
  // The screen view options command opens the dialog on its first page.
  rec.seen.clear();
  // The qualified name skips the recording override and runs the base class's own handling. That
  // in turn calls the virtual ShowViewOptions, which is recorded; a plain call would only have
  // noted "menu 32828".
  rec.CTV_UIController::MenuCommand(32828);
  EXPECT_EQ(rec.seen, std::vector<std::string>{"options 0 page 0"});
  EXPECT_EQ(dev, nullptr);  // no output device object
  VARIANT result{};
  ASSERT_EQ(lateCall(o.toFile.get(), u"Excel", DISPATCH_METHOD, {}, &result), S_OK);
  // The result carries the object type with a null pointer, so a late-bound host gets "no object"
  // and not an empty value.
  EXPECT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.pdispVal, nullptr);
}

// Calls the methods with no controller behind the objects. Each must answer S_FALSE, and the
// outputs must hold their neutral values afterwards.
TEST(TvoActions, WithoutTheControlEveryMethodAnswersSFalseAndClearsItsResult) {
  Leaves o(nullptr);
  // This and the following variables start with values that no cleared result has, so a getter
  // that leaves its output alone shows up in the checks below.
  IDispatch* dev = reinterpret_cast<IDispatch*>(&o);
  VARIANT_BOOL flag = 7;
  ULONG word = 7;
  SHORT direction = 7;
  LONG base = 7;
  // Not a real string: the method has to overwrite it without freeing or reading it, as is usual
  // for an output parameter.
  BSTR info = reinterpret_cast<BSTR>(&o);
  // Several getters get a null result here and still have to answer S_FALSE. With the control
  // present a null result is E_INVALIDARG, so the missing control is what decides the answer.
  const std::vector<std::function<HRESULT()>> calls = {
      [&] { return o.scale->AutoScale(); },        [&] { return o.scale->X_Full(); },
      [&] { return o.scale->X_Plus(); },           [&] { return o.scale->X_Minus(); },
      [&] { return o.scale->Y_Full(); },           [&] { return o.scale->Y_Plus(); },
      [&] { return o.scale->Y_Minus(); },          [&] { return o.scale->Y_Insert(); },
      [&] { return o.chart->Select(1); },          [&] { return o.chart->SetPoint(1); },
      [&] { return o.chart->NextPoint(); },        [&] { return o.chart->PrevPoint(); },
      [&] { return o.labels->Add(); },             [&] { return o.labels->Delete(); },
      [&] { return o.labels->DeleteAll(); },       [&] { return o.print->Print(); },
      [&] { return o.print->ShowDialogPageSetup(); }, [&] { return o.print->ShowDialogPrintPreview(); },
      [&] { return o.print->ShowDialogPrint(); },  [&] { return o.toFile->Bmp(&dev); },
      [&] { return o.toFile->Excel(nullptr); },    [&] { return o.toFile->Csv(nullptr); },
      [&] { return o.about->GetInfo(&info); },     [&] { return o.about->GetInfo(nullptr); },
      [&] { return o.about->ShowDialog(); },       [&] { return o.pscale->SetRangeAmp(0, 1); },
      [&] { return o.pscale->SetRangeDeg(0, 1); }, [&] { return o.pscale->SetRangeFreq(0, 1); },
      [&] { return o.pscale->ShowDialogY(); },     [&] { return o.pscale->ShowDialogX(); },
      [&] { return o.cursor->get_Show(&flag); },   [&] { return o.cursor->put_Show(1); },
      [&] { return o.cursor->get_Fixed(nullptr); }, [&] { return o.cursor->put_Fixed(1); },
      [&] { return o.cursor->get_type(&word); },   [&] { return o.cursor->put_type(1); },
      [&] { return o.plabels->get_type(&word); },  [&] { return o.plabels->put_type(1); },
      [&] { return o.plabels->get_Direction(&direction); }, [&] { return o.plabels->put_Direction(1); },
      [&] { return o.plabels->get_Composition(&word); }, [&] { return o.plabels->put_Composition(3); },
      [&] { return o.lines->get_BaseChart(&base); }, [&] { return o.lines->put_BaseChart(0); },
      [&] { return o.lines->CancelBaseChart(); },  [&] { return o.lines->EnableBaseVector(1); },
      [&] { return o.lines->EnableDispersionCircle(1); }, [&] { return o.lines->EnableDifferentialVector(1); },
      [&] { return o.lines->EnableReferenceLevels(1); }, [&] { return o.lines->EnableAutoLabels(1); },
      [&] { return o.lines->ShowDialog(); },
  };
  // The index is printed on failure because the lambdas have no names; it counts in reading order,
  // two to a line, from 0.
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), S_FALSE) << i;
  EXPECT_EQ(dev, nullptr);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(direction, 0);
  // No base chart is -1 and not 0, since 0 is the position of a real measure.
  EXPECT_EQ(base, -1);
  // Late binding succeeds (S_FALSE is a success) with the cleared result.
  VARIANT result{};
  ASSERT_EQ(lateCall(o.cursor.get(), u"Show", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  // The result started out empty, so the type shows that a typed value was written even though the
  // method itself answered S_FALSE.
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, 0);
}

// The control hosted with two measures on Bode; the leaves as the host gets them.
class HostedActions : public TrackView {
 protected:
  // Brings the control to the state the tests start from: active, shown, in a set language, loaded
  // with data and with Bode as the active view. The sub-objects are fetched last, each through the
  // interface above it.
  void SetUp() override {
    TrackView::SetUp();
    activate();
    host_->show();
    qx::ComPtr<IZadudAR_Init> init;
    ASSERT_EQ(control_->Init(init.put()), S_OK);
    // 1033 is the language identifier of US English; the About test compares against English text.
    ASSERT_EQ(init->setLanguage(1033), S_OK);
    ASSERT_EQ(control_->Show(), S_OK);
    // A fixed size keeps the chart's layout independent of the size the host window happens to
    // get.
    view_->ControlWidget()->setGeometry(0, 0, 900, 600);
    // A fatal failure inside a helper only leaves the helper. The wrapper makes it end SetUp as
    // well, so the rest does not run on half-loaded data.
    ASSERT_NO_FATAL_FAILURE(loadRecords({{{1.0f, 20, 10}, {2.0f, 60, 20}, {3.0f, 120, 30}, {2.5f, 200, 40}},
                                         {{0.5f, 40, 10}, {1.5f, 90, 20}, {2.0f, 160, 30}, {1.0f, 260, 40}}}));
    ASSERT_EQ(control_->UserProp(user_.put()), S_OK);
    ASSERT_EQ(control_->Action(action_.put()), S_OK);
    ASSERT_EQ(user_->get_Cursor(cursor_.put()), S_OK);
    ASSERT_EQ(user_->get_Labels(labels_.put()), S_OK);
    ASSERT_EQ(user_->get_AddingLines(lines_.put()), S_OK);
    // The cursor and label tests rely on this: the label properties act on the diagram that is
    // shown, and their first expectations are about the Bode settings.
    ASSERT_EQ(ui().ActiveView(), ui().Bode());
  }
  // The references have to go before the base class takes the control down. Left to the fixture's
  // destructor, they would be released only after TearDown has finished.
  void TearDown() override {
    cursor_ = nullptr;
    labels_ = nullptr;
    lines_ = nullptr;
    user_ = nullptr;
    action_ = nullptr;
    TrackView::TearDown();
  }
  // Counts whole entries, arguments included, so "PutBodeCursor 1 1 0" does not match a call with
  // other values.
  size_t calls(const std::string& name) const {
    const auto& c = view_->UIController().Calls();
    return static_cast<size_t>(std::count(c.begin(), c.end(), name));
  }
  // Counts cursor calls whatever their arguments. Searching backwards from position 0 can only
  // match at the start, which makes rfind a prefix test.
  size_t cursorPuts() const {
    const auto& c = view_->UIController().Calls();
    return static_cast<size_t>(
        std::count_if(c.begin(), c.end(), [](const std::string& s) { return s.rfind("PutBodeCursor", 0) == 0; }));
  }

  qx::ComPtr<IZadudAR_UserProp> user_;
  qx::ComPtr<IZadudAR_Action> action_;
  qx::ComPtr<ITVO_Prop_Cursor> cursor_;
  qx::ComPtr<ITVO_Prop_Labels> labels_;
  qx::ComPtr<ITVO_Prop_AddingLines> lines_;
};

// Five writes are made in all: two repeat the current value and must be dropped, three change
// something and must each arrive as one call with shown, fixed and type.
TEST_F(HostedActions, CursorPropertiesPassAllThreeValuesAndNothingForAnUnchangedOne) {
  VARIANT_BOOL flag = 7;
  ULONG type = 7;
  ASSERT_EQ(cursor_->get_Show(&flag), S_OK);
  EXPECT_EQ(flag, 1);  // the Bode cursor starts shown, free, normal
  ASSERT_EQ(cursor_->get_Fixed(&flag), S_OK);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(cursor_->get_type(&type), S_OK);
  EXPECT_EQ(type, 0u);
  // Unlike without the control, where a null result still answers S_FALSE.
  EXPECT_EQ(cursor_->get_Show(nullptr), E_INVALIDARG);
  // Drops whatever the set-up and the getters recorded, so the counts below belong to the writes
  // alone.
  ui().ClearCalls();
  // The hosts' True (-1) is the value it has: nothing reaches the cursor.
  ASSERT_EQ(cursor_->put_Show(VARIANT_TRUE), S_OK);
  ASSERT_EQ(cursor_->put_type(0), S_OK);
  EXPECT_EQ(cursorPuts(), 0u);
  // A change passes all three, the other two as they were.
  ASSERT_EQ(cursor_->put_Fixed(VARIANT_TRUE), S_OK);
  EXPECT_EQ(calls("PutBodeCursor 1 1 0"), 1u);
  ASSERT_EQ(cursor_->put_type(TVO_CURSOR_TYPE2 + 4), S_OK);  // any non-zero type is the second one
  EXPECT_EQ(calls("PutBodeCursor 1 1 1"), 1u);
  // The type reads back as the second one and not as the larger number that was written.
  ASSERT_EQ(cursor_->get_type(&type), S_OK);
  EXPECT_EQ(type, ULONG{TVO_CURSOR_TYPE2});
  // Late binding: put and get of Show.
  ASSERT_EQ(lateCall(cursor_.get(), u"Show", DISPATCH_PROPERTYPUT, {boolArg(VARIANT_FALSE)}), S_OK);
  EXPECT_EQ(calls("PutBodeCursor 0 1 1"), 1u);
  EXPECT_EQ(cursorPuts(), 3u);
  // The change has also reached the user settings, not only the call record.
  EXPECT_EQ(ui().Options().User().bodeCursor.shown, 0);
  VARIANT result{};
  ASSERT_EQ(lateCall(cursor_.get(), u"Fixed", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  // True is given back as 1 here and not as VARIANT_TRUE (-1), so compare with zero and not with
  // -1.
  EXPECT_EQ(result.boolVal, 1);
}

// One label object serves both diagrams. The test writes on Bode, switches to Nyquist and checks
// that each write touches only the settings of the diagram shown at that moment.
TEST_F(HostedActions, LabelPropertiesReadAndWriteTheSettingsOfTheShownDiagram) {
  CTV_UserAttr& u = ui().Options().User();
  // Becomes the largest ULONG. It is stored as kind 1 and not as the raw number, and reads back
  // below as LABEL_SINGLE.
  ASSERT_EQ(labels_->put_type(static_cast<ULONG>(-1)), S_OK);
  EXPECT_EQ(u.bodeLabels.kind, 1);
  EXPECT_EQ(u.nyquistLabels.kind, 0);
  ASSERT_EQ(labels_->put_Direction(1), S_OK);
  EXPECT_EQ(u.bodeLabels.options.orientation, 1);
  // Composition replaces both switches at once: naming only the argument turns the value off and
  // the argument on.
  ASSERT_EQ(labels_->put_Composition(TVO_LABEL_ARGUMENT), S_OK);
  EXPECT_EQ(u.bodeLabels.options.showValue, 0);
  EXPECT_EQ(u.bodeLabels.options.showArgument, 1);
  ULONG word = 0;
  SHORT direction = 0;
  ASSERT_EQ(labels_->get_type(&word), S_OK);
  EXPECT_EQ(word, ULONG{LABEL_SINGLE});
  ASSERT_EQ(labels_->get_Direction(&direction), S_OK);
  EXPECT_EQ(direction, 1);
  ASSERT_EQ(labels_->get_Composition(&word), S_OK);
  EXPECT_EQ(word, ULONG{TVO_LABEL_ARGUMENT});
  EXPECT_EQ(labels_->get_Composition(nullptr), E_INVALIDARG);
  // On Nyquist the same properties are the Nyquist labels'.
  ASSERT_EQ(user_->put_ViewDiagramType(DVT_NYQUIST), S_OK);
  // Nothing has written the Nyquist kind, so it is still the 0 checked above, which reads as
  // LABEL_DOUBLE.
  ASSERT_EQ(labels_->get_type(&word), S_OK);
  EXPECT_EQ(word, ULONG{LABEL_DOUBLE});
  // Passed as a signed long although the property is a ULONG, so this also covers the conversion
  // of the argument.
  ASSERT_EQ(lateCall(labels_.get(), u"Composition", DISPATCH_PROPERTYPUT, {longArg(TVO_LABEL_VALUE)}), S_OK);
  EXPECT_EQ(u.nyquistLabels.options.showValue, 1);
  EXPECT_EQ(u.nyquistLabels.options.showArgument, 0);
  // The Bode composition keeps its argument although Nyquist has just been set to the value alone.
  EXPECT_EQ(u.bodeLabels.options.showArgument, 1);
  VARIANT result{};
  ASSERT_EQ(lateCall(labels_.get(), u"Direction", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I2);
  // Bode's direction was set to 1 above, so the 0 proves that the Nyquist settings are being read.
  EXPECT_EQ(result.iVal, 0);
}

// Follows the base chart from none, through two positions, back to none, then puts five Nyquist
// switches through the same steps.
TEST_F(HostedActions, BaseChartGetPutCancelAndTheNyquistSwitches) {
  LONG base = 7;
  EXPECT_EQ(lines_->get_BaseChart(&base), S_FALSE);
  EXPECT_EQ(base, -1);
  EXPECT_EQ(lines_->put_BaseChart(7), S_FALSE);  // no measure has the position
  // -1 is what the getter reports for "none", but writing it does not cancel the base; that takes
  // CancelBaseChart.
  EXPECT_EQ(lines_->put_BaseChart(-1), S_FALSE);
  ASSERT_EQ(lines_->put_BaseChart(1), S_OK);
  ASSERT_EQ(lines_->get_BaseChart(&base), S_OK);
  EXPECT_EQ(base, 1);
  VARIANT result{};
  ASSERT_EQ(lateCall(lines_.get(), u"BaseChart", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 1);
  // Choosing another position moves the base without a cancel in between.
  ASSERT_EQ(lateCall(lines_.get(), u"BaseChart", DISPATCH_PROPERTYPUT, {longArg(0)}), S_OK);
  ASSERT_EQ(lines_->get_BaseChart(&base), S_OK);
  EXPECT_EQ(base, 0);
  ASSERT_EQ(lines_->CancelBaseChart(), S_OK);
  EXPECT_EQ(lines_->get_BaseChart(&base), S_FALSE);

  // A reference to the live settings, so each switch call can be checked directly after it
  // returns.
  CTV_NyquistAttr& n = ui().Options().Nyquist();
  // Ties a method, its late-bound name and the settings flag it must change together through
  // member pointers. A new switch needs one more entry in the list below and no new code.
  struct Switch {
    const char16_t* name;
    HRESULT (ITVO_Prop_AddingLines::*method)(VARIANT_BOOL);
    uint8_t CTV_NyquistAttr::*flag;
  };
  for (const Switch& s : {Switch{u"EnableBaseVector", &ITVO_Prop_AddingLines::EnableBaseVector,
                                 &CTV_NyquistAttr::showReferenceVector},
                          Switch{u"EnableDispersionCircle", &ITVO_Prop_AddingLines::EnableDispersionCircle,
                                 &CTV_NyquistAttr::showScatterCircle},
                          Switch{u"EnableDifferentialVector", &ITVO_Prop_AddingLines::EnableDifferentialVector,
                                 &CTV_NyquistAttr::showChangeVector},
                          Switch{u"EnableReferenceLevels", &ITVO_Prop_AddingLines::EnableReferenceLevels,
                                 &CTV_NyquistAttr::showCheckLevels},
                          Switch{u"EnableAutoLabels", &ITVO_Prop_AddingLines::EnableAutoLabels,
                                 &CTV_NyquistAttr::showLabels}}) {
    const auto label = testing::PrintToString(std::u16string(s.name));
    // Off comes first, so whatever the flag's starting value, the calls after it have to change it
    // each time: on, off, on.
    ASSERT_EQ((lines_.get()->*s.method)(VARIANT_FALSE), S_OK) << label;
    EXPECT_EQ(n.*s.flag, 0) << label;
    ASSERT_EQ((lines_.get()->*s.method)(VARIANT_TRUE), S_OK) << label;  // -1: on
    EXPECT_EQ(n.*s.flag, 1) << label;
    ASSERT_EQ(lateCall(lines_.get(), s.name, DISPATCH_METHOD, {boolArg(VARIANT_FALSE)}), S_OK) << label;
    EXPECT_EQ(n.*s.flag, 0) << label;
    // A long of 2 has to be converted to a boolean on the way and is stored as 1, like any other
    // true value.
    ASSERT_EQ(lateCall(lines_.get(), s.name, DISPATCH_METHOD, {longArg(2)}), S_OK) << label;  // any non-zero
    EXPECT_EQ(n.*s.flag, 1) << label;
  }
}

// Covers the About object in both ways of calling, then zooms the real chart through the scale
// object and checks the frequency range itself instead of a recorded command.
TEST_F(HostedActions, AboutGivesTheVersionTextAndShowsTheBoxAndXExpandNarrowsTheChart) {
  qx::ComPtr<ITVO_Action_About> about;
  ASSERT_EQ(action_->get_About(about.put()), S_OK);
  BSTR info = nullptr;
  ASSERT_EQ(about->GetInfo(&info), S_OK);
  ASSERT_NE(info, nullptr);
  // Only the start is compared, so the test holds whatever version follows it.
  EXPECT_EQ(std::u16string(info, SysStringLen(info)).rfind(u"Version ", 0), 0u);
  // The string belongs to the caller once GetInfo has returned it; in the late-bound call
  // VariantClear does this job.
  SysFreeString(info);
  VARIANT result{};
  ASSERT_EQ(lateCall(about.get(), u"GetInfo", DISPATCH_METHOD, {}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal).rfind(u"Version ", 0), 0u);
  VariantClear(&result);
  QString headline;
  // Has to be set up before ShowDialog, which does not return while the modal box is open. The
  // handler reads the headline while the box still exists, then rejects it so that the call can
  // come back.
  whenModal([&](QWidget* w) {
    headline = w->property("headline").toString();
    static_cast<QDialog*>(w)->reject();
  });
  ASSERT_EQ(about->ShowDialog(), S_OK);
  // Shows that the handler really ran on the box, since the text starts out empty.
  EXPECT_FALSE(headline.isEmpty());

  // X expand through the action object halves the Bode frequency span about the cursor.
  qx::ComPtr<ITVO_Action_Scale> scale;
  ASSERT_EQ(action_->get_Scale(scale.put()), S_OK);
  // Renders the view at once, without waiting for a paint event; the check on the next line needs
  // a drawn chart.
  ui().Bode()->grab();
  ASSERT_TRUE(ui().ChartCanAct());
  // Asks for the range anew on each call, so it gives the width of the view as it is then and not
  // as it was at the start.
  const auto span = [&] {
    const auto* r = ui().Bode()->FrequencyScale().GetRange();
    return r->viewMax - r->viewMin;
  };
  const double before = span();
  ASSERT_EQ(scale->X_Plus(), S_OK);
  // The tolerance scales with the span, one part in 10^9, so it allows for rounding at any data
  // range.
  EXPECT_NEAR(span(), before / 2, before * 1e-9);
  ui().Bode()->grab();  // drawn again: the chart can act
  ASSERT_EQ(lateCall(scale.get(), u"X_Full", DISPATCH_METHOD), S_OK);
  // The full range equals the span at the start, which also shows that the chart began unzoomed.
  EXPECT_NEAR(span(), before, before * 1e-9);
}

}  // namespace
