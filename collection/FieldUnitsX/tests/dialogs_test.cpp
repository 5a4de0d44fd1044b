// The four dialogs offscreen on the real value objects: read mode, write confirmation, manual
// parameter input and out-of-route matching, each closed from inside with a chosen button.
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <cmath>
#include <vector>

#include "fux_fixture.h"

namespace fieldunitsx::test {
namespace {

// A language id is looked up in its own table with no fallback: 1031 has no text for id 101, so
// the result is empty, not the English "Connect...".
TEST(Texts, EachLanguageItsOwn) {
  EXPECT_EQ(LoadText(1033, 101), "Connect...");
  EXPECT_EQ(LoadText(1049, 166), QString::fromUtf8("Пропустить"));
  EXPECT_EQ(LoadText(1033, 255), "Device returned 'Execution command error' error");
  EXPECT_EQ(LoadText(1031, 101), "");
  // The message text and the code fill one template, the code as 0x plus eight hex digits, on a
  // line of its own.
  EXPECT_EQ(FormatText(LoadText(1033, 125), "broken", 0x80040501), "broken\n(error code: 0x80040501)");
  for (UINT id : {202u, 203u, 204u}) EXPECT_EQ(LoadIcon(id).size(), QSize(32, 32)) << id;
  EXPECT_EQ(LoadIcon(102).size(), QSize(16, 16));
}

// One dialog object serves all four runs. Reading gives 1 with the options untouched and 2 after
// the not-overloaded option is clicked; Cancel and the close box give 0, Cancel even when an
// option was picked first.
TEST(ReadModeDlg, ButtonsAndClose) {
  CReadModeDlg dlg;
  dlg.SetLanguage(1033);
  struct {
    int option;  // 0: untouched
    int button;  // 0: close box
    int result;
  } const cases[] = {{0, CReadModeDlg::kReadId, 1},
                     {CReadModeDlg::kNotOverloadedId, CReadModeDlg::kReadId, 2},
                     {CReadModeDlg::kNotOverloadedId, CReadModeDlg::kCancelId, 0},
                     {0, 0, 0}};
  for (const auto& c : cases) {
    // The script must exist before DoModal is called, because that call returns only once the
    // dialog has closed. Each callback therefore ends with a click or close that lets the run
    // finish.
    ModalScript script([&](QDialog* d) {
      EXPECT_EQ(d->windowTitle(), "Request parameters");
      if (c.option) click(d, c.option);
      if (c.button)
        click(d, c.button);
      else
        d->close();
    });
    EXPECT_EQ(dlg.DoModal(nullptr), c.result) << c.option << " " << c.button;
  }
}

class WriteConfirm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerValueObjects(); }
  // Builds a report with one record per {status, reason} pair, numbered from 1. Record 2 gets
  // point "P2" and a comment ending in "2", so a test can tell from the text which record it sees.
  // The number is added as a single character, which limits a report to nine records.
  qx::ComPtr<IQXPLPortableCheckResults> report(std::initializer_list<std::pair<ULONG, ULONG>> statusReason) {
    auto r = make<IQXPLPortableCheckResults>(CLSID_QXPLPortableCheckResults, IID_IQXPLPortableCheckResults);
    LONG n = 1;
    for (auto [status, reason] : statusReason) {
      qx::Bstr point = bstr(u"P" + std::u16string(1, char16_t(u'0' + n)));
      qx::Bstr machine = bstr(u"M");
      qx::Bstr comment = bstr(commentText + std::u16string(1, char16_t(u'0' + n)));
      // The record carries raw pointers into the three Bstr locals, so it has to be added while
      // they are alive, within the same iteration. The number is incremented only here, after the
      // strings above have used it.
      QXPL_PORTABLE_CHECK_RECORD rec{n++, point.get(), machine.get(), status, reason, comment.get()};
      r->AddRecord(&rec);
    }
    return r;
  }
  CWriteConfirmDlg dlg;
  // Prefix of the generated comments. The framework builds a new fixture for each test, so a
  // changed prefix does not reach the next one.
  std::u16string commentText = u"comment ";
};

// A message that reads as markup ("<B>" is a tag) is shown as written.
TEST_F(WriteConfirm, TheMessageIsShownAsWritten) {
  dlg.SetLanguage(1033);
  commentText = u"<B>comment ";
  QString shown;
  ModalScript script([&](QDialog* d) {
    // QLabel::text() returns the string as it was set even when the label renders it as rich text,
    // so it could not reveal a swallowed tag. The accessible name is read instead, as it follows
    // what is displayed.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(child<QLabel>(d, CWriteConfirmDlg::kCommentId));
    if (a) shown = a->text(QAccessible::Name);
    click(d, CWriteConfirmDlg::kCancelId);
  });
  dlg.Run(nullptr, report({{2, 1}}).get());
  EXPECT_EQ(shown, "<B>comment 1");
}

TEST_F(WriteConfirm, AllWritableGivesSOkWithoutWindow) {
  bool shown = false;
  // If a window did open, done(9) would close it, so the test would fail on the flag and not wait
  // inside Run.
  ModalScript script([&](QDialog* d) {
    shown = true;
    d->done(9);
  });
  EXPECT_EQ(dlg.Run(nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(dlg.Run(nullptr, report({{0, 0}, {0, 0}}).get()), S_OK);
  EXPECT_FALSE(shown);
}

TEST_F(WriteConfirm, StatusesZeroTwoOneShowTwoRowsInReportOrder) {
  dlg.SetLanguage(1033);
  auto r = report({{0, 0}, {2, 1}, {1, 4}});
  int rows = -1;
  ModalScript script([&](QDialog* d) {
    auto* list = child<QTreeWidget>(d, CWriteConfirmDlg::kListId);
    // Record 1 has status 0 and gets no row. The others keep their report numbers, so row 0 shows
    // "2" and row 1 shows "3"; numbering by row would give "1" and "2".
    rows = list->topLevelItemCount();
    EXPECT_EQ(list->topLevelItem(0)->text(0), "2");
    EXPECT_EQ(list->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 2);  // the red dot
    EXPECT_EQ(list->topLevelItem(0)->text(3), "No object in the database");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "3");
    EXPECT_EQ(list->topLevelItem(1)->text(3), "Device returned 'Execution command error' error");
    // The first row's comment is there before the script selects anything; the label then follows
    // the current item.
    EXPECT_EQ(child<QLabel>(d, CWriteConfirmDlg::kCommentId)->text(), "comment 2");
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(child<QLabel>(d, CWriteConfirmDlg::kCommentId)->text(), "comment 3");
    click(d, CWriteConfirmDlg::kSaveId);
  });
  // Save returns 0, the same number as the S_OK given when no window is needed. The row count,
  // preset to -1, proves that this run did show the list.
  EXPECT_EQ(dlg.Run(nullptr, r.get()), 0);
  EXPECT_EQ(rows, 2);
  ULONG n = 0;
  r->GetCount(&n);
  EXPECT_EQ(n, 3u);  // the adapter's report is not changed
}

TEST_F(WriteConfirm, CancelAndCloseGiveOneAndBadRecordsEndWithInvalidArg) {
  {
    // Each script lives in its own block, so it is gone before the next one is set up.
    ModalScript script([](QDialog* d) { click(d, CWriteConfirmDlg::kCancelId); });
    EXPECT_EQ(dlg.Run(nullptr, report({{1, 2}}).get()), 1);
  }
  {
    ModalScript script([](QDialog* d) { d->close(); });
    EXPECT_EQ(dlg.Run(nullptr, report({{2, 3}}).get()), 1);
  }
  bool shown = false;
  ModalScript script([&](QDialog* d) {
    shown = true;
    d->done(0);
  });
  // Reasons 1 to 4 are accepted in the runs above. This report pairs non-zero statuses with
  // reasons 0 and 5, and Run fails before a window appears.
  EXPECT_EQ(dlg.Run(nullptr, report({{1, 0}, {2, 5}}).get()), E_INVALIDARG);
  EXPECT_FALSE(shown);
}

class ManualInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerValueObjects(); }
  void SetUp() override { dlg.SetLanguage(1033); }
  // Reads a cell through GetCell and so returns the formatted text, such as "24.50" for 24.5. The
  // number held by the parameter object is read with value().
  QString cell(int r, int c) {
    CVariant v;
    dlg.Grid()->GetCell(r, c, v.ptr());
    return v.text();
  }
  static float value(IZeltDict_Parameter* p) {
    FLOAT v = -1;
    // The preset -1 is expected by no test, so a read that leaves the variable alone shows up as a
    // mismatch.
    p->get_ParamData(&v);
    return v;
  }
  // Types text into the value box of the current row and leaves it as focus loss does.
  void type(int row, const QString& t) {
    // The row is selected first because the column's editor works on the current row. Setting the
    // text only fills the box; the EditorChanged call hands it to the dialog to be parsed and
    // stored.
    dlg.Grid()->SelectRow(row);
    QLineEdit* edit = dlg.Grid()->Column(CManualInputDlg::kValueColumn).editor->Edit();
    edit->setText(t);
    dlg.Grid()->EditorChanged(CManualInputDlg::kValueColumn, CVariant::String(t));
  }
  CManualInputDlg dlg;
  qx::Bstr route = bstr(u"Route 1");
};

TEST_F(ManualInput, NothingToEnterGivesSFalseWithoutWindow) {
  bool shown = false;
  ModalScript script([&](QDialog* d) {
    shown = true;
    d->done(0);
  });
  // Null collections and empty ones count alike as nothing to enter. S_FALSE keeps this apart from
  // S_OK, which means that the user pressed OK.
  EXPECT_EQ(dlg.Run(nullptr, route.get(), nullptr, nullptr), S_FALSE);
  auto a = array(), b = array();
  EXPECT_EQ(dlg.Run(nullptr, route.get(), a.get(), b.get()), S_FALSE);
  EXPECT_FALSE(shown);
}

TEST_F(ManualInput, MachinesInKeyOrderRotationsFirstAndTypedValuesWritten) {
  // Machine 7 is added before machine 3, yet the rows start with Pump, key 3. Within a machine,
  // the entry from the first collection passed to Run precedes the one from the second.
  auto rot = array(), reg = array();
  auto r1 = parameter(7, u"Fan", u"Speed fan", 25), r2 = parameter(3, u"Pump", u"Speed pump", 24.5);
  // NAN stands for a parameter without a value and must show as a blank cell, not as text.
  auto g1 = parameter(3, u"Pump", u"Load", NAN, u"%"), g2 = parameter(7, u"Fan", u"Temp", 40.126);
  rot->Add(r1.get());
  rot->Add(r2.get());
  reg->Add(g1.get());
  reg->Add(g2.get());
  ModalScript script([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Input Parameter Values Manually");
    EXPECT_EQ(child<QLabel>(d, CManualInputDlg::kRouteId)->text(), "Route 1");
    CCellGrid* g = dlg.Grid();
    ASSERT_EQ(g->RowCount(), 4);
    const char* expect[4][4] = {{"Pump", "Speed pump", "24.50", "mm/s"},
                                {"Pump", "Load", "", "%"},
                                {"Fan", "Speed fan", "25.00", "mm/s"},
                                {"Fan", "Temp", "40.13", "mm/s"}};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(cell(r, c), expect[r][c]) << r << "," << c;
    EXPECT_EQ(g->GetSelectedRow(), 0);
    // The columns that only inform share one colour, while Value, the column typed into, keeps the
    // default.
    EXPECT_EQ(dlg.GetCellColor(0, 0, "Machine"), dlg.GetCellColor(0, 0, "Meas.Unit"));
    EXPECT_EQ(dlg.GetCellColor(0, 0, "Value"), kDefaultCellColor);
    // Blanks around the number are dropped and it is rounded to two decimals; both the cell and
    // the edit box then show the result.
    type(0, " 12.345 ");
    EXPECT_EQ(cell(0, 2), "12.35");
    EXPECT_EQ(g->Column(2).editor->Edit()->text(), "12.35");
    // Entries are capped at 1e10, so 1e12 is cut to 10000000000.00.
    type(1, "1e12");
    EXPECT_EQ(cell(1, 2), "10000000000.00");
    // Text that is no number is rejected and the cell goes back to 25.00, whereas an empty entry
    // is accepted and blanks the cell.
    type(2, "abc");
    EXPECT_EQ(cell(2, 2), "25.00");
    type(3, "");
    EXPECT_EQ(cell(3, 2), "");
    click(d, CManualInputDlg::kOkId);
  });
  EXPECT_EQ(dlg.Run(nullptr, route.get(), rot.get(), reg.get()), S_OK);
  // The rounded 12.35 is written, not the 12.345 that was typed.
  EXPECT_FLOAT_EQ(value(r2.get()), 12.35f);
  EXPECT_FLOAT_EQ(value(g1.get()), 1e10f);
  EXPECT_FLOAT_EQ(value(r1.get()), 25.0f);
  EXPECT_FLOAT_EQ(value(g2.get()), 40.126f);  // blank: kept
}

// OK writes what was entered: a value shown with two decimals and left alone keeps all of its own.
TEST_F(ManualInput, OkLeavesUntouchedValuesUnrounded) {
  auto reg = array();
  auto kept = parameter(1, u"M", u"Kept", 24.876f), typed = parameter(1, u"M", u"Typed", 5);
  reg->Add(kept.get());
  reg->Add(typed.get());
  ModalScript script([&](QDialog* d) {
    EXPECT_EQ(cell(0, 2), "24.88");
    type(1, "7.5");
    click(d, CManualInputDlg::kOkId);
  });
  EXPECT_EQ(dlg.Run(nullptr, route.get(), nullptr, reg.get()), S_OK);
  // Compared exactly, without the tolerance of EXPECT_FLOAT_EQ, because the object must keep the
  // very same float. Writing back the displayed "24.88" would change it.
  EXPECT_EQ(value(kept.get()), 24.876f);
  EXPECT_EQ(value(typed.get()), 7.5f);
}

TEST_F(ManualInput, OneCollectionDiscardAndSkipLeaveTheObjects) {
  auto reg = array();
  auto p = parameter(1, u"M", u"Only", 5);
  reg->Add(p.get());
  ModalScript script([&](QDialog* d) {
    ASSERT_EQ(dlg.Grid()->RowCount(), 1);
    type(0, "8");
    EXPECT_EQ(cell(0, 2), "8.00");
    // Discard restores the starting values in the grid and leaves the window open, so the script
    // can go on to type 9 and then skip.
    click(d, CManualInputDlg::kDiscardId);
    EXPECT_EQ(cell(0, 2), "5.00");
    type(0, "9");
    click(d, CManualInputDlg::kSkipId);
  });
  EXPECT_EQ(dlg.Run(nullptr, route.get(), nullptr, reg.get()), 1);
  EXPECT_FLOAT_EQ(value(p.get()), 5.0f);
  // A second run on the same dialog: the close box gives the same 1 as Skip.
  ModalScript closing([](QDialog* d) { d->close(); });
  EXPECT_EQ(dlg.Run(nullptr, route.get(), nullptr, reg.get()), 1);
}

TEST_F(ManualInput, AParameterWithoutPointFailsBeforeTheWindow) {
  auto reg = array();
  auto bare = make<IZeltDict_Parameter>(CLSID_Parameter, IID_IZeltDict_Parameter);
  reg->Add(bare.get());
  bool shown = false;
  ModalScript script([&](QDialog* d) {
    shown = true;
    d->done(0);
  });
  // FAILED is true only for negative codes, so neither S_FALSE nor the 1 of a skipped dialog could
  // pass here.
  EXPECT_TRUE(FAILED(dlg.Run(nullptr, route.get(), reg.get(), nullptr)));
  EXPECT_FALSE(shown);
}

class OutOfRoute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerValueObjects(); }
  // The points are made anew for each test because Run changes the originals by tying them to a
  // machine.
  void SetUp() override {
    points = array();
    p1 = outPoint(11, u"Bearing 1", u"FAN-1");
    p2 = outPoint(12, u"Bearing 2", u"FAN-1");
    points->Add(p1.get());
    points->Add(p2.get());
  }
  QString cell(int r, int c) {
    CVariant v;
    dlg.Grid()->GetCell(r, c, v.ptr());
    return v.text();
  }
  static std::u16string tied(IZeltCommon_ObjectRefArray* list, ULONG i) {
    qx::ComPtr<IQXPLPortableDevOutRoutePoint> p;
    list->getAt(i, IID_IQXPLPortableDevOutRoutePoint, p.put_void());
    qx::ComPtr<IUnknown> m;
    p->GetContainerPoint(m.put());
    return machineName(m.get());
  }
  static std::u16string name(IZeltCommon_ObjectRefArray* list, ULONG i) {
    qx::ComPtr<IQXPLPortableDevOutRoutePoint> p;
    list->getAt(i, IID_IQXPLPortableDevOutRoutePoint, p.put_void());
    qx::Bstr n;
    p->GetPointName(n.put());
    return text(n.get());
  }
  // Chooses list item `item` in the current row's machine box.
  void choose(int row, int item) {
    dlg.Grid()->SelectRow(row);
    // Changing the combo box index makes it emit its change signal, so the choice reaches the
    // dialog without the EditorChanged call that rename() needs after setText.
    dlg.Grid()->Column(COutOfRouteDlg::kMachineColumn).editor->Combo()->setCurrentIndex(item);
  }
  void rename(int row, const QString& to) {
    dlg.Grid()->SelectRow(row);
    dlg.Grid()->Column(COutOfRouteDlg::kNameColumn).editor->Edit()->setText(to);
    dlg.Grid()->EditorChanged(COutOfRouteDlg::kNameColumn, CVariant::String(to));
  }
  COutOfRouteDlg dlg;
  qx::ComPtr<IZeltCommon_ObjectRefArray> points;
  qx::ComPtr<IQXPLPortableDevOutRoutePoint> p1, p2;
  qx::Bstr route = bstr(u"Outside");
};

TEST_F(OutOfRoute, BadArgumentsAndNoMachines) {
  EXPECT_EQ(dlg.SetMachines(1033, nullptr), E_INVALIDARG);
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(dlg.Run(nullptr, route.get(), nullptr, out.put()), E_INVALIDARG);
  EXPECT_EQ(dlg.Run(nullptr, route.get(), points.get(), nullptr), E_INVALIDARG);
  // An empty machine list is accepted here and refused only by Run, unlike the null pointer above.
  ASSERT_EQ(dlg.SetMachines(1033, machines({}).get()), S_OK);
  // Clears the thread's COM error object, so the description read below can only come from the Run
  // call that follows.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(dlg.Run(nullptr, route.get(), points.get(), out.put()), E_INVALIDARG);
  qx::ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
  qx::Bstr d;
  info->GetDescription(d.put());
  EXPECT_EQ(text(d.get()),
            u"Failed to link out-of-route points to the machine. The machine shop contains no machines.");
  EXPECT_FALSE(out);
}

TEST_F(OutOfRoute, OneMachineSkipAndCancelStillHandsOutTheCopy) {
  ASSERT_EQ(dlg.SetMachines(1033, machines({u"Fan"}).get()), S_OK);
  ModalScript script([&](QDialog* d) {
    CCellGrid* g = dlg.Grid();
    ASSERT_EQ(g->RowCount(), 2);
    EXPECT_EQ(cell(0, 0), "11");
    EXPECT_EQ(cell(0, 1), "Bearing 1");
    EXPECT_EQ(cell(0, 2), "FAN-1");
    // The cell holds a key, not the name; TextOf looks the key up in the column's items. Both
    // points start on the first machine.
    EXPECT_EQ(g->Column(3).TextOf(g->Row(1).cells[3].get()), "Fan");
    // "Skip" comes after the machines, so its index equals their number: item 1 here, item 2 in a
    // test with two machines.
    const auto& items = g->Column(3).items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].first.text(), "1");
    EXPECT_EQ(items[1].second.text(), "Skip");
    choose(1, 1);
    // The copy changes as soon as an item is chosen, while the dialog is still open. Cancel does
    // not roll that back, which is why the array handed out below still has the point untied.
    EXPECT_EQ(tied(dlg.Copy(), 1), u"<none>");
    click(d, COutOfRouteDlg::kCancelId);
  });
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(dlg.Run(nullptr, route.get(), points.get(), out.put()), 1);
  ASSERT_TRUE(out);
  qx::ComPtr<IZeltCommon_ObjectRefArray> copy;
  ASSERT_EQ(out->QueryInterface(IID_IZeltCommon_ObjectRefArray, copy.put_void()), S_OK);
  EXPECT_EQ(tied(copy.get(), 0), u"Fan");
  EXPECT_EQ(tied(copy.get(), 1), u"<none>");
  // The originals: tied to the first machine by Run, the user's choice went to the copy only.
  EXPECT_EQ(tied(points.get(), 1), u"Fan");
}

TEST_F(OutOfRoute, RenameThenDiscardAndSaveWithTwoMachines) {
  ASSERT_EQ(dlg.SetMachines(1033, machines({u"Fan", u"Pump"}).get()), S_OK);
  ModalScript script([&](QDialog* d) {
    rename(0, "Renamed");
    EXPECT_EQ(name(dlg.Copy(), 0), u"Renamed");
    // Discard has to undo the rename in the grid and in the copy alike; otherwise Save would hand
    // out a name that is no longer shown.
    click(d, COutOfRouteDlg::kDiscardId);
    EXPECT_EQ(cell(0, 1), "Bearing 1");
    EXPECT_EQ(name(dlg.Copy(), 0), u"Bearing 1");
    choose(0, 1);
    EXPECT_EQ(tied(dlg.Copy(), 0), u"Pump");
    EXPECT_EQ(dlg.GetCellColor(0, 0, "Point No."), dlg.GetCellColor(0, 0, "Machine Name"));
    EXPECT_EQ(dlg.GetCellColor(0, 0, "Point Name"), kDefaultCellColor);
    click(d, COutOfRouteDlg::kSaveId);
  });
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(dlg.Run(nullptr, route.get(), points.get(), out.put()), 0);
  qx::ComPtr<IZeltCommon_ObjectRefArray> copy;
  ASSERT_EQ(out->QueryInterface(IID_IZeltCommon_ObjectRefArray, copy.put_void()), S_OK);
  EXPECT_EQ(tied(copy.get(), 0), u"Pump");
  // The rename and the choice of Pump touched the copy alone. The original is tied to Fan because
  // Run itself ties the points to the first machine.
  EXPECT_EQ(name(points.get(), 0), u"Bearing 1");
  EXPECT_EQ(tied(points.get(), 0), u"Fan");
}

// What is saved is what the grid shows: a choice or a rename taken back with Escape does not
// reach the copy, and the row still open when Save is pressed counts as typed.
TEST_F(OutOfRoute, EditsTakenBackWithEscapeAreNotSaved) {
  ASSERT_EQ(dlg.SetMachines(1033, machines({u"Fan", u"Pump"}).get()), S_OK);
  ModalScript script([&](QDialog* d) {
    CCellGrid* g = dlg.Grid();
    choose(0, 1);
    // The choice has already been made in the box when Escape arrives, so ending the edit must
    // also put the old machine back.
    QTest::keyClick(g->Column(COutOfRouteDlg::kMachineColumn).editor->Combo(), Qt::Key_Escape);
    EXPECT_FALSE(g->Editing());
    EXPECT_EQ(g->Column(3).TextOf(g->Row(0).cells[3].get()), "Fan");
    rename(1, "Renamed");
    QTest::keyClick(g->Column(COutOfRouteDlg::kNameColumn).editor->Edit(), Qt::Key_Escape);
    EXPECT_EQ(cell(1, 1), "Bearing 2");
    // A name ended with Enter is committed without the focus leaving its box.
    g->SelectRow(1);
    // The keys go to the box as a user would type them, and the result is "Typed", not "Bearing
    // 2Typed": typing in a freshly opened row replaces the old name.
    QTest::keyClicks(g->Column(COutOfRouteDlg::kNameColumn).editor->Edit(), "Typed");
    QTest::keyClick(g->Column(COutOfRouteDlg::kNameColumn).editor->Edit(), Qt::Key_Return);
    EXPECT_EQ(cell(1, 1), "Typed");
    // No Enter or Escape follows, so the edit is still open when Save is clicked, and the untied
    // machine must be in the copy all the same.
    choose(0, 2);  // "Skip", left open
    click(d, COutOfRouteDlg::kSaveId);
  });
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(dlg.Run(nullptr, route.get(), points.get(), out.put()), 0);
  qx::ComPtr<IZeltCommon_ObjectRefArray> copy;
  ASSERT_EQ(out->QueryInterface(IID_IZeltCommon_ObjectRefArray, copy.put_void()), S_OK);
  EXPECT_EQ(tied(copy.get(), 0), u"<none>");
  EXPECT_EQ(tied(copy.get(), 1), u"Fan");
  EXPECT_EQ(name(copy.get(), 1), u"Typed");
}

// An empty point list is valid, unlike a null one: the window opens without rows, and Save returns
// 0 and still hands out an object.
TEST_F(OutOfRoute, NoPointsSavesZero) {
  ASSERT_EQ(dlg.SetMachines(1033, machines({u"Fan"}).get()), S_OK);
  auto none = array();
  ModalScript script([&](QDialog* d) {
    EXPECT_EQ(dlg.Grid()->RowCount(), 0);
    click(d, COutOfRouteDlg::kSaveId);
  });
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(dlg.Run(nullptr, route.get(), none.get(), out.put()), 0);
  EXPECT_TRUE(out);
}

}  // namespace
}  // namespace fieldunitsx::test
