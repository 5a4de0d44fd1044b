// The event log window over a fake log read newest first.
#include "qx/qt_app.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "logview.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/datefmt.h"
#include "qx/fakes/container.h"
#include "qx/screenshot.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxfw/registry.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/trendfilters.h"
#include "textlanguage.h"

namespace {

using treedesk::TForm_LogView;

// One record of the fake log. The trailing defaults let a test write just time, type, code and
// text, and add the message id, source or library where it matters.
struct LvEvent {
  // std::vector::resize in LvLog::Read needs a default constructor, even though it is used there
  // to shorten the list.
  LvEvent() : LvEvent(0, 0, 0, {}) {}
  LvEvent(uint64_t t, DWORD ty, DWORD c, std::u16string tx, DWORD m = 0, std::u16string s = {}, std::u16string lib = {})
      : time(t), type(ty), code(c), text(std::move(tx)), messageId(m), source(std::move(s)), library(std::move(lib)) {}
  uint64_t time;
  DWORD type;
  DWORD code;
  std::u16string text;
  DWORD messageId;
  std::u16string source;
  std::u16string library;
};

// The record list handed to the window. The strings it returns point into its own vector, so they
// last as long as the list does, and an index must be below GetCount because nothing checks it
// here.
class LvList final : public qx::ComObject<LvList, IEventLog_EnumEvents> {
 public:
  explicit LvList(std::vector<LvEvent> e) : ev_(std::move(e)) {}
  DWORD GetCount() override { return static_cast<DWORD>(ev_.size()); }
  uint64_t GetTime(DWORD i) override { return ev_[i].time; }
  LONG GetType(DWORD i) override { return static_cast<LONG>(ev_[i].type); }
  LONG GetValue2(DWORD i) override { return static_cast<LONG>(ev_[i].code); }
  LPCWSTR GetSource(DWORD i) override { return ev_[i].source.c_str(); }
  LONG GetValue3(DWORD i) override { return static_cast<LONG>(ev_[i].messageId); }
  LONG GetValue4(DWORD) override { return 0; }
  LPCWSTR GetText1(DWORD i) override { return ev_[i].text.c_str(); }
  LPCWSTR GetText3(DWORD i) override { return ev_[i].library.c_str(); }
  LONG GetValue5(DWORD) override { return 0; }
  LPCWSTR GetText4(DWORD) override { return u""; }

 private:
  std::vector<LvEvent> ev_;
};

// Offers reading and writing on one object, so the window can get from the read interface to the
// one that clears. LvReadOnlyLog lacks the second interface, and that is the difference the
// clearing tests rely on.
class LvLog final : public qx::ComObject<LvLog, IReadEventLog, IWriteEventLog> {
 public:
  std::vector<LvEvent> events;
  // The record limit of each Read call, in order; its size also tells how often the window read
  // the log.
  std::vector<DWORD> readCounts;
  int clears = 0;
  // Answers with the records not later than t, newest first and at most count of them. The filter
  // arguments are ignored.
  HRESULT Read(LONGLONG t, DWORD count, DWORD, DWORD, const LPCWSTR*, DWORD, IUnknown** pp) override {
    readCounts.push_back(count);
    std::vector<LvEvent> s;
    for (const auto& e : events)
      if (static_cast<LONGLONG>(e.time) <= t) s.push_back(e);
    // The comparison is unsigned, so a time of 1 << 63 comes first here although the window is
    // expected to list it last. The order on screen thus comes from the window's own sorting. The
    // stable sort keeps equal times in arrival order.
    std::stable_sort(s.begin(), s.end(), [](const LvEvent& a, const LvEvent& b) { return a.time > b.time; });
    if (s.size() > count) s.resize(count);
    // The local pointer releases its reference on return, so the caller's pointer needs the AddRef
    // below to keep the list alive.
    auto list = qx::makeObject<LvList>(std::move(s));
    *pp = static_cast<IEventLog_EnumEvents*>(list.get());
    (*pp)->AddRef();
    return S_OK;
  }
  // An empty log gives time 0 together with S_FALSE, which is still a success code; a caller has
  // to compare with S_OK to tell the two apart.
  HRESULT GetLastTime(LONGLONG* p) override {
    *p = 0;
    for (const auto& e : events) *p = std::max(*p, static_cast<LONGLONG>(e.time));
    return events.empty() ? S_FALSE : S_OK;
  }
  HRESULT GetSize(DWORD* p) override { return *p = 1000, S_OK; }
  HRESULT Write(DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR, LPCWSTR, HRESULT, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT SetSize(DWORD) override { return S_OK; }
  HRESULT Clear() override {
    ++clears;
    events.clear();
    return S_OK;
  }
};

// A log that can only be read.
class LvReadOnlyLog final : public qx::ComObject<LvReadOnlyLog, IReadEventLog> {
 public:
  // Gives the same single record whatever time or count is asked for, so a row that remains after
  // a clear attempt is this one.
  HRESULT Read(LONGLONG, DWORD, DWORD, DWORD, const LPCWSTR*, DWORD, IUnknown** pp) override {
    auto list = qx::makeObject<LvList>(std::vector<LvEvent>{{1000, 0x100, 0, u"kept"}});
    *pp = static_cast<IEventLog_EnumEvents*>(list.get());
    (*pp)->AddRef();
    return S_OK;
  }
  HRESULT GetLastTime(LONGLONG* p) override { return *p = 1000, S_OK; }
  HRESULT GetSize(DWORD* p) override { return *p = 16, S_OK; }
};

class TreoLogView : public ::testing::Test {
 protected:
  // Puts the fake log into the container as its event log object, where OpenEventLog looks it up.
  // Message boxes are answered by the hook without waiting for a user: it records the question and
  // returns the current value of answer, which a test may change between clicks.
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    container = qx::fakes::FakeContainer::create();
    log = qx::makeObject<LvLog>();
    container->setSystemObject(CLSID_EventLog, static_cast<IReadEventLog*>(log.get()));
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      questions.push_back(o.text);
      return answer;
    });
  }
  // The hook captures this fixture, so it has to be removed before the fixture is destroyed.
  void TearDown() override {
    qx::ui::setMessageBoxAutoAnswer({});
    container->setSystemObject(CLSID_EventLog, nullptr);
    CoUninitialize();
  }
  std::vector<std::string> texts(const TForm_LogView& f, int column = 0) const {
    std::vector<std::string> out;
    for (int i = 0; i < f.ListView->topLevelItemCount(); ++i)
      out.push_back(f.ListView->topLevelItem(i)->text(column).toStdString());
    return out;
  }
  qx::ComPtr<qx::fakes::FakeContainer> container;
  qx::ComPtr<LvLog> log;
  std::vector<std::u16string> questions;
  int answer = IDYES;
};

TEST_F(TreoLogView, NewestFirstWithEqualTimesInArrivalOrder) {
  // AddEvent is called directly, without a log. Times 5, 7, 5, 9 must come out as 9, 7, 5, 5, with
  // a before c because a was added first.
  TForm_LogView form;
  for (auto [t, d] : std::vector<std::pair<uint64_t, const char16_t*>>{{5, u"a"}, {7, u"b"}, {5, u"c"}, {9, u"d"}})
    form.AddEvent(t, 0, 0, u"", d, u"", u"", 0, u"");
  EXPECT_EQ(texts(form), (std::vector<std::string>{"d", "b", "a", "c"}));
  // The high words compare signed, the low words unsigned.
  EXPECT_TRUE(TForm_LogView::Older(0xFFFFFFFF00000000ull, 0x0000000100000000ull));
  // Both high words are 1, so the low words decide: 1 against 0xFFFFFFFF. Compared as signed
  // numbers the second would be -1 and the result would turn round.
  EXPECT_TRUE(TForm_LogView::Older(0x0000000100000001ull, 0x00000001FFFFFFFFull));
  // Equal times are not older than each other; this strictness is what lets equal rows stay in
  // arrival order.
  EXPECT_FALSE(TForm_LogView::Older(5, 5));
}

TEST_F(TreoLogView, ShowsTheNewest256OfALargerLog) {
  for (uint64_t i = 1; i <= 300; ++i) log->events.push_back({i * 1000, 0x100, 0, u"e" + qx::toUtf16(std::to_string(i))});
  TForm_LogView form;
  ASSERT_EQ(form.OpenEventLog(container.get()), S_OK);
  form.btnRefreshClick();
  // Exactly one read, with the limit of 256: OpenEventLog alone does not read, the refresh does.
  EXPECT_EQ(log->readCounts, (std::vector<DWORD>{256}));
  ASSERT_EQ(form.ListView->topLevelItemCount(), 256);
  EXPECT_EQ(texts(form).front(), "e300");
  // Of 300 events the newest 256 are numbers 45 to 300, since 300 - 256 + 1 = 45.
  EXPECT_EQ(texts(form).back(), "e45");
  EXPECT_EQ(form.ListView->currentItem(), form.ListView->topLevelItem(0));
}

TEST_F(TreoLogView, ImagesByTheFirstMatchingBit) {
  // The lowest matching bit wins: 0x300 holds information and warning and gets image 0, unlike the
  // status field, where the more severe kind decides. 0x400 and 0x800 share image 2, and a type
  // without a known bit has no image.
  const std::pair<DWORD, int> table[] = {{0x100, 0}, {0x300, 0}, {0x200, 1}, {0x400, 2}, {0x800, 2}, {0x1000, -1}, {0, -1}};
  TForm_LogView form;
  for (auto [type, image] : table) {
    EXPECT_EQ(TForm_LogView::ImageOfType(type), image) << type;
    // Emptying the list first makes the row added next the one at index 0.
    form.ResetLog();
    form.AddEvent(1, type, 0, u"", u"x", u"", u"", 0, u"");
    const QVariant v = form.ListView->topLevelItem(0)->data(0, Qt::UserRole);
    // A row without an image leaves the role unset. This has to be told apart before toInt, which
    // would turn the invalid value into 0, the information image.
    EXPECT_EQ(v.isValid() ? v.toInt() : -1, image) << type;
  }
}

TEST_F(TreoLogView, CodeColumnAndMemo) {
  log->events.push_back({2000, 0x400, 0x80004005u, u"disk gone", 0, u"Plant/Machine"});
  TForm_LogView form;
  ASSERT_EQ(form.OpenEventLog(container.get()), S_OK);
  form.btnRefreshClick();
  ASSERT_EQ(form.ListView->topLevelItemCount(), 1);
  EXPECT_EQ(form.ListView->topLevelItem(0)->text(1).toStdString(), "0x80004005");
  EXPECT_EQ(form.ListView->topLevelItem(0)->text(3).toStdString(), "Plant/Machine");
  // The memo is expected to hold four lines: the time as in the list, the source, the code with
  // its description, and the event's text.
  const QStringList lines = form.Memo->toPlainText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], form.ListView->topLevelItem(0)->text(2));
  EXPECT_EQ(lines[1].toStdString(), "Plant/Machine ");
  // The code appears in hexadecimal and as a signed number: 0x80004005 is 2147500037 unsigned, and
  // minus 4294967296 that is -2147467259.
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("0x80004005 (-2147467259) - "))) << lines[2].toStdString();
  EXPECT_TRUE(lines[2].endsWith(QLatin1Char('.')));
  EXPECT_EQ(lines[3].toStdString(), "disk gone");
}

// The logged instant in the desktop's local time of that day, in the user's forms and with no zone
// name after it (a June event was labelled with the winter zone of the day the log was looked at).
TEST_F(TreoLogView, TimesAreShownInLocalTimeInTheUsersForms) {
  // Berlin is one hour ahead of UTC in January and two in June, so 12:00 becomes 13:00 and 10:00
  // becomes 12:00. Using one offset for both dates would get one of them wrong. The 123
  // milliseconds are dropped from the display.
  qx::test::ScopedTimeZone berlin("Europe/Berlin");
  log->events.push_back({133485840001230000ull, 0x100, 0, u"winter"});  // 2024-01-01 12:00:00.123 UTC
  log->events.push_back({133631784000000000ull, 0x100, 0, u"summer"});  // 2024-06-18 10:00:00 UTC
  // With the top bit set the high word is negative, so this row sorts as the oldest. It is no
  // valid file time, and its time column is expected to stay empty.
  log->events.push_back({1ull << 63, 0x100, 0, u"no time"});
  const struct {
    LCID lcid;
    std::vector<std::string> times;  // summer, winter, no time (newest first)
  } cases[] = {
      {1049, {"18.06.2024 12:00:00", "01.01.2024 13:00:00", ""}},
      {1033, {"6/18/2024 12:00:00 PM", "1/1/2024 1:00:00 PM", ""}},
  };
  // The locale outlives the test body, so the former one is kept and put back at the end for the
  // tests that follow.
  const LCID before = GetUserDefaultLCID();
  for (const auto& c : cases) {
    ASSERT_TRUE(qx::setUserDefaultLocale(c.lcid));
    // A new form for each locale, so the rows are formatted after the switch and none are left
    // from the previous round.
    TForm_LogView form;
    ASSERT_EQ(form.OpenEventLog(container.get()), S_OK);
    form.btnRefreshClick();
    EXPECT_EQ(texts(form), (std::vector<std::string>{"summer", "winter", "no time"}));
    EXPECT_EQ(texts(form, 2), c.times) << c.lcid;
  }
  qx::setUserDefaultLocale(before);
}

TEST_F(TreoLogView, ClearAsksFirst) {
  log->events.push_back({2000, 0x100, 0, u"one"});
  TForm_LogView form;
  ASSERT_EQ(form.OpenEventLog(container.get()), S_OK);
  form.btnRefreshClick();
  // With the answer No, the question is asked but neither the log nor the list changes. The second
  // click, answered Yes, must empty the log, the list and the memo.
  answer = IDNO;
  form.btnClearClick();
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_EQ(log->clears, 0);
  EXPECT_EQ(form.ListView->topLevelItemCount(), 1);
  answer = IDYES;
  form.btnClearClick();
  EXPECT_EQ(log->clears, 1);
  EXPECT_EQ(form.ListView->topLevelItemCount(), 0);
  EXPECT_TRUE(form.Memo->toPlainText().isEmpty());
}

TEST_F(TreoLogView, ALogThatCannotBeClearedAsksNothingAndHidingDropsIt) {
  // Takes the place of the log set up by the fixture, before the form looks it up.
  auto ro = qx::makeObject<LvReadOnlyLog>();
  container->setSystemObject(CLSID_EventLog, static_cast<IReadEventLog*>(ro.get()));
  TForm_LogView form;
  ASSERT_EQ(form.OpenEventLog(container.get()), S_OK);
  form.show();
  EXPECT_EQ(form.ListView->topLevelItemCount(), 1) << "showing reads the log";
  form.btnClearClick();
  // The window has to find out that the log cannot be cleared before it asks; a question here
  // would promise something the click cannot do.
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(form.ListView->topLevelItemCount(), 1);
  form.hide();
  // Hiding gives up the log object and the rows, so a window shown again needs OpenEventLog first.
  EXPECT_EQ(form.m_pEventLog, nullptr);
  EXPECT_EQ(form.ListView->topLevelItemCount(), 0);
  // A container without the log object: the failure, an empty window.
  container->setSystemObject(CLSID_EventLog, nullptr);
  EXPECT_TRUE(FAILED(form.OpenEventLog(container.get())));
}

TEST_F(TreoLogView, EveryTextOfTheWindowAndThePanesInRussianAndEnglish) {
  // The captions, columns, buttons and question of the log window, the panes' Apply and Cancel
  // and the memo's text of an unknown code.
  const UINT ids[] = {14320, 14322, 14323, 14324, 14325, 14326, 10002, 10003, 10004, 10005, 10475, 14023};
  for (UINT id : ids) {
    const auto ru = TResLoader(nullptr, 1049).w(id);
    const auto en = TResLoader(nullptr, 1033).w(id);
    EXPECT_FALSE(ru.view().empty()) << id;
    EXPECT_FALSE(en.view().empty()) << id;
    // Checking for non-empty texts alone would not notice a language that falls back to the other
    // one's string; comparing the two does.
    EXPECT_NE(std::u16string(ru.view()), std::u16string(en.view())) << id << ": the Russian text is its own";
  }
  TForm_LogView form;
  EXPECT_EQ(form.ListView->headerItem()->text(0).toStdU16String(), std::u16string(TResLoader().w(14322).view()));
  EXPECT_EQ(form.btnClose->text().toStdU16String(), std::u16string(TResLoader().w(10475).view()));
}

// Whether some pixel of the area has the colour: an event's picture told by its colour.
bool logViewHasColour(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& is) {
  // Pixels outside the image are skipped, so the area may reach past its edge, and an empty area
  // gives false.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.rect().contains(x, y) && is(image.pixelColor(x, y))) return true;
  return false;
}

using ScreenshotTreoLogView = TreoLogView;
TEST_F(ScreenshotTreoLogView, Window) {
  // Set before the form is made, because its captions are loaded on construction and are compared
  // in English below.
  const treotest::TextLanguage english(1033);
  // The two times are 100000000 units of 100 ns apart, which is 10 seconds, so the error is the
  // newer event and takes row 0.
  log->events.push_back({133000000000000000ull, 0x100, 0, u"Container opened", 0, u"Plants"});
  log->events.push_back({133000000100000000ull, 0x400, 0x80004005u, u"Write failed", 0, u"Plants/Shop 1"});
  TForm_LogView form;
  ASSERT_EQ(form.OpenEventLog(container.get()), S_OK);
  form.show();
  const QImage image = qx::test::screenshot(&form, QStringLiteral("treo_event_log"));
  EXPECT_EQ(form.windowTitle().toStdString(), "Database Event Log");
  // The list over the memo over the buttons, which sit in one row at the right, all enabled.
  const QRect list = qx::test::rectIn(&form, form.ListView), memo = qx::test::rectIn(&form, form.Memo);
  EXPECT_LT(list.bottom(), memo.top());
  EXPECT_GT(list.height(), memo.height());
  EXPECT_EQ(qx::test::shownTexts<QPushButton>(&form), (std::vector<std::string>{"Refresh", "Clear", "Close"}));
  for (QPushButton* b : {form.btnRefresh, form.btnClear, form.btnClose}) {
    const QRect r = qx::test::rectIn(&form, b);
    EXPECT_GT(r.top(), memo.bottom()) << b->text().toStdString();
    // Together with the check above, this places the buttons below the memo and in the right half
    // of the window.
    EXPECT_GT(r.left(), form.width() / 2) << b->text().toStdString();
    EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
  }
  EXPECT_TRUE(form.btnRefresh->isDefault());
  std::vector<std::string> columns;
  for (int i = 0; i < form.ListView->columnCount(); ++i)
    columns.push_back(form.ListView->headerItem()->text(i).toStdString());
  EXPECT_EQ(columns, (std::vector<std::string>{"Event", "Error Code", "Date/Time (local)", "Source"}));
  // The newest event first and selected, its details in the memo.
  ASSERT_EQ(texts(form), (std::vector<std::string>{"Write failed", "Container opened"}));
  EXPECT_EQ(texts(form, 1), (std::vector<std::string>{"0x80004005", "0x00000000"}));
  EXPECT_EQ(texts(form, 3), (std::vector<std::string>{"Plants/Shop 1", "Plants"}));
  EXPECT_EQ(form.ListView->currentItem(), form.ListView->topLevelItem(0));
  EXPECT_TRUE(form.ListView->topLevelItem(0)->isSelected());
  const QStringList memoLines = form.Memo->toPlainText().split(QLatin1Char('\n'));
  // value() gives an empty string for a missing line, so a memo that is too short fails the
  // comparison instead of reading out of range.
  EXPECT_EQ(memoLines.value(1).toStdString(), "Plants/Shop 1 ");
  EXPECT_EQ(memoLines.value(3).toStdString(), "Write failed");
  // The rows show the pictures of their types before the text: red for the error, blue for the
  // information.
  const auto pictureArea = [&](int row) {
    // The item's rectangle is relative to the list's viewport, while the screenshot covers the
    // whole form, so its corner is mapped to the form. The area is as high as the row and 4 pixels
    // wider than that, enough for the picture at the left edge.
    const QRect cell = form.ListView->visualItemRect(form.ListView->topLevelItem(row));
    return QRect(form.ListView->viewport()->mapTo(&form, cell.topLeft()), QSize(cell.height() + 4, cell.height()));
  };
  // White fails both tests because all its channels are high, and black fails because they are
  // low, so plain background and text do not count as a picture.
  const auto red = [](const QColor& c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; };
  const auto blue = [](const QColor& c) { return c.blue() > 150 && c.red() < 100; };
  EXPECT_TRUE(logViewHasColour(image, pictureArea(0), red));
  // The error colour must be missing from the information row, which shows that each picture
  // belongs to its own row.
  EXPECT_FALSE(logViewHasColour(image, pictureArea(1), red));
  EXPECT_TRUE(logViewHasColour(image, pictureArea(1), blue));
  form.hide();
}

}  // namespace
