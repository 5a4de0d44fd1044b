// The event log view over a container object's logs.
#include "qx/qt_app.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "eventlogview.h"
#include "eventlogview_form.h"
#include "pagefixture.h"
#include "qx/screenshot.h"
#include "qx/paths.h"
#include "qxfwui/msgbox.h"

namespace {

using namespace qx::editctl;
using pagetest::Ev;
using pagetest::TestLog;

// The fixture gives the container object one log per protocol of its configuration, so a test
// decides what the view finds by filling `defaultLog` or `alarms` before show(). Events that come
// later go through notify(), the way a running log reports them.
class EventLogView : public pagetest::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // The two masks differ, so adviseFlags tells which protocol the view has bound: 0xFFFFFF02 for
    // the unnamed one, 0x402 for "Alarms".
    object->config = pagetest::makeConfig({{u"", 0xFFFFFF00, 2, u""}, {u"Alarms", 0x400, 2, u""}});
    defaultLog = qx::makeObject<TestLog>();
    alarms = qx::makeObject<TestLog>();
    // The keys must be the protocol names of the configuration above; the unnamed protocol looks
    // its log up under "".
    object->logs[""] = defaultLog;
    object->logs["Alarms"] = alarms;
  }
  void TearDown() override {
    // Goes before the base teardown, the reverse of SetUp, while `object` is still the one the
    // logs were put into.
    object->logs.clear();
    PageTest::TearDown();
  }
  // Opens the view and brings it to the state a user sees: the control is created first, then the
  // update fills it from the bound log. The caller has to close the view itself.
  TEventLogView* show() {
    auto* view = open<TEventLogView>(objid);
    QWidget* control = nullptr;
    // EXPECT and not ASSERT, because ASSERT_* returns without a value and so does not compile in a
    // function that returns one.
    EXPECT_EQ(view->GetControl(&control, 0), S_OK);
    EXPECT_EQ(view->Command(F_EO_UPDATE), S_OK);
    return view;
  }
  // Takes the times in row order, so that comparing the result checks the order of the list as
  // well as its content.
  static std::vector<uint64_t> times(TEventLogView* view) {
    std::vector<uint64_t> t;
    for (int i = 0; i < view->form()->rowCount(); ++i) t.push_back(view->form()->rowData(i)->time);
    return t;
  }
  qx::ComPtr<TestLog> defaultLog, alarms;
};

TEST_F(EventLogView, ShowsTheNewest32OfALogOldestFirst) {
  // 40 events with the times 1000 to 40000, eight more than the list holds.
  for (uint64_t t = 1; t <= 40; ++t) defaultLog->events.push_back({t * 1000, 0x100, 0, u"e" + qx::toUtf16(std::to_string(t))});
  auto* view = show();
  ASSERT_EQ(view->form()->SelectProtocol->count(), 2);
  EXPECT_EQ(view->form()->SelectProtocol->itemText(0), QStringLiteral("<default>"));
  EXPECT_EQ(view->form()->SelectProtocol->itemText(1), QStringLiteral("Alarms"));
  EXPECT_EQ(object->logsAsked.front(), "") << "the default protocol reads the unnamed log";
  // Comparing the whole vector also demands that the log was read just once.
  EXPECT_EQ(defaultLog->readCounts, std::vector<DWORD>{32}) << "only what the list can show is read";
  EXPECT_EQ(defaultLog->adviseFlags, 0xFFFFFF02u) << "the protocol's mask plus 2";
  std::vector<uint64_t> expected;
  // 40 events less the 32 shown leaves out the 8 oldest, so the first row is t = 9 with the time
  // 9000 and the text "e9".
  for (uint64_t t = 9; t <= 40; ++t) expected.push_back(t * 1000);
  EXPECT_EQ(times(view), expected);
  EXPECT_EQ(view->form()->rowData(0)->description, u"e9");
  close(view);
  EXPECT_EQ(defaultLog->unadvises, 1) << "unbinding disconnects";
}

TEST_F(EventLogView, NotifiedEventsGoInTimeOrderAndTheOldestIsDropped) {
  defaultLog->events = {{100}, {300}, {500}};
  auto* view = show();
  // An older event, one equal to an existing row (goes after it), and a negative high word
  // (earlier than every positive time).
  defaultLog->notify({{200, 0x200}, {300, 0x400, 1}, {0xFFFFFFFF00000000ull, 0x100}});
  // The high word 0xFFFFFFFF counts as -1 and puts that event before 100; 200 lands between 100
  // and 300, and the new 300 behind the old one.
  EXPECT_EQ(times(view), (std::vector<uint64_t>{0xFFFFFFFF00000000ull, 100, 200, 300, 300, 500}));
  // Only the notified 300 was given the code 1, so finding it in row 4 proves that it stands after
  // the equal row and not before it.
  EXPECT_EQ(view->form()->rowData(4)->code, 1u);
  std::vector<Ev> many;
  // 40 more events on top of 6 rows make 46, so 14 have to go: the 6 old rows and 1000 to 1007.
  // The list then starts at 1008 and ends at 1039.
  for (uint64_t t = 1000; t < 1040; ++t) many.push_back({t});
  defaultLog->notify(many);
  EXPECT_EQ(view->form()->rowCount(), 32);
  EXPECT_EQ(times(view).front(), 1008u);
  close(view);
}

// The log tells its listener on the thread that wrote the records.
TEST_F(EventLogView, EventsWrittenOnAnotherThreadAreListedOnTheViewsThread) {
  defaultLog->events = {{100}};
  auto* view = show();
  // After join() the notification has returned, but this thread has not processed events yet. A
  // second row at this point could only have been put in by the writer's thread, which must not
  // touch widgets.
  std::thread([&] { defaultLog->notify({{200, 0x200}}); }).join();
  EXPECT_EQ(view->form()->rowCount(), 1) << "not on the writer's thread";
  // The row arrives once this thread handles its events, hence the wait with a condition instead
  // of a direct check.
  EXPECT_TRUE(qx::test::pumpUntil([&] { return view->form()->rowCount() == 2; }));
  EXPECT_EQ(times(view), (std::vector<uint64_t>{100, 200}));
  // Rows on their way when the view is closed reach no view.
  std::thread([&] { defaultLog->notify({{300}}); }).join();
  close(view);
  // A delivery still queued for the closed view would run here. There is nothing to compare; the
  // test only has to get through this call.
  QCoreApplication::processEvents();
}

TEST_F(EventLogView, ImageAndCodeTables) {
  // With several bits set the lowest known one decides: 0x300 holds 0x100 and 0x200 and gives 0,
  // and 0x1600 holds 0x200 and 0x400 and gives 1. A type with none of the four bits, such as
  // 0x1000 or 0, has no image and gives -1.
  const struct {
    DWORD type;
    int image;
  } images[] = {{0x100, 0}, {0x200, 1}, {0x400, 2}, {0x800, 3}, {0x300, 0}, {0x1600, 1}, {0x1000, -1}, {0, -1}};
  for (const auto& c : images) EXPECT_EQ(EventLogImageIndex(c.type), c.image) << std::hex << c.type;
  // The decimal number is the same 32 bits read as signed: 0x80004005 is 2147500037, and less
  // 4294967296 that is -2147467259. 0x7FFFFFFF is the largest value that stays positive.
  const struct {
    DWORD code;
    const char16_t* text;
  } codes[] = {{0x80004005, u"0x80004005 (-2147467259)"}, {0, u"0x00000000 (0)"}, {0x7FFFFFFF, u"0x7FFFFFFF (2147483647)"}};
  for (const auto& c : codes) EXPECT_EQ(EventLogCodeText(c.code), c.text);
  // As a signed high word 0xFFFFFFFF is -1, which is less than the 0 of the other time.
  EXPECT_TRUE(EventLogTimeLater(1, 0xFFFFFFFF00000000ull)) << "the high word is signed";
  // Both high words are 0 here, so the low words decide: 4294967295 is later than 1, while a
  // signed reading would make it -1 and earlier.
  EXPECT_TRUE(EventLogTimeLater(0x00000000FFFFFFFFull, 1)) << "the low word is not";
  // The comparison is strict: equal times are not later than each other.
  EXPECT_FALSE(EventLogTimeLater(5, 5));
}

TEST_F(EventLogView, DetailPaneAndHelpButton) {
  // The first event has no help topic; the second names the topic 12 in pump.html. The Help button
  // has to follow that difference.
  defaultLog->events = {{100, 0x400, 0x80004005, u"Pump stopped", 0, u"Plant\\Pump"}, {200, 0x100, 0, u"ok", 0, u"", 12, u"pump.html"}};
  auto* view = show();
  auto* list = view->form()->ListView;
  EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("0x80004005 (-2147467259)"));
  list->setCurrentItem(list->topLevelItem(0));
  const QStringList lines = view->form()->Description->toPlainText().split(QLatin1Char('\n'));
  // An ASSERT, because the checks below index into the lines and must not run past the end.
  ASSERT_EQ(lines.size(), 6);
  EXPECT_EQ(lines[1], QStringLiteral("Plant\\Pump"));
  // Only the start of the line is compared; the text after the number is left open.
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("0x80004005 (-2147467259)")));
  EXPECT_EQ(lines[4], QStringLiteral("Pump stopped"));
  EXPECT_FALSE(view->form()->Help->isEnabled());
  list->setCurrentItem(list->topLevelItem(1));
  EXPECT_TRUE(view->form()->Help->isEnabled());
  // No current row means no event to describe, so the pane has to become empty instead of keeping
  // the last text.
  list->setCurrentItem(nullptr);
  EXPECT_TRUE(view->form()->Description->toPlainText().isEmpty());
  close(view);
}

// Works on real files and links: each case becomes one event whose help file is the name to try,
// Help is clicked for every row, and the calls that reach the help handler are compared with the
// cases that may open.
TEST_F(EventLogView, HelpOpensOnlyFilesOfTheDocumentationFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A folder that exists already is no error. It has to exist before canonical() below, which
  // fails for a missing path.
  fs::create_directories(fs::path(EventLogDocDir()), ec);
  ASSERT_FALSE(ec);
  const fs::path docs = fs::canonical(fs::path(EventLogDocDir()));
  // A sibling folder whose name starts with the folder's ("doc2"), with a file deeper down than
  // any file of the folder, so that neither a text prefix nor a short path lets it pass.
  const fs::path sibling = docs.parent_path() / (docs.filename().string() + "2");
  // The process number keeps the names of test runs going on at the same time apart.
  const std::string tag = "qxeditctl_help_" + std::to_string(::getpid());
  const fs::path inside = docs / (tag + ".html");
  const fs::path insideSub = docs / tag / "page.html";
  const fs::path outside = sibling / tag / "a" / "b" / "c" / "outside.html";
  for (const fs::path& f : {inside, insideSub, outside}) {
    fs::create_directories(f.parent_path(), ec);
    ASSERT_FALSE(ec) << f;
    // The temporary stream is closed at the end of the statement, so the file is complete when it
    // is checked.
    std::ofstream(f) << "<html></html>";
    // The refused files must really exist. Otherwise their cases would pass just because there was
    // nothing to open.
    ASSERT_TRUE(fs::is_regular_file(f)) << f;
  }
  // Links inside the folder that lead out of it: to the file, and to its folder.
  const fs::path fileLink = docs / (tag + "_link.html");
  const fs::path dirLink = docs / (tag + "_dir");
  fs::create_symlink(outside, fileLink, ec);
  ASSERT_FALSE(ec);
  fs::create_directory_symlink(sibling / tag, dirLink, ec);
  ASSERT_FALSE(ec);
  const std::u16string t = qx::toUtf16(tag);
  // Names that resolve into the folder may open, even by way of "..": t/../t.html is t.html again.
  // One ".." more leaves the folder and is refused. Of the refused names only the last two lead to
  // no file at all: one is missing, the other is a folder.
  const struct {
    std::u16string file;
    bool opens;
  } cases[] = {
      {t + u".html", true},
      {inside.u16string(), true},
      {t + u"/page.html", true},
      {t + u"/../" + t + u".html", true},
      {outside.u16string(), false},
      {u"../" + sibling.filename().u16string() + u"/" + t + u"/a/b/c/outside.html", false},
      {t + u"/../../" + sibling.filename().u16string() + u"/" + t + u"/a/b/c/outside.html", false},
      {fileLink.filename().u16string(), false},
      {dirLink.filename().u16string() + u"/a/b/c/outside.html", false},
      {t + u"_missing.html", false},
      {t, false},  // a folder
  };
  std::vector<Ev> events;
  // Growing times keep the rows in the order of the cases, so row i is case i; the 11 cases stay
  // below the 32 rows of the list. The help topic i + 1 is never 0 and shows in the handler's
  // record which case opened.
  for (size_t i = 0; i < std::size(cases); ++i)
    events.push_back({100 * (i + 1), 0x100, 0, u"e", 0, u"", static_cast<DWORD>(i + 1), cases[i].file});
  defaultLog->events = events;
  std::vector<std::pair<std::u16string, DWORD>> opened;
  qx::fw::SetHelpContextHandler([&](const std::u16string& f, DWORD c) { opened.emplace_back(f, c); });
  auto* view = show();
  for (size_t i = 0; i < std::size(cases); ++i) {
    view->form()->ListView->setCurrentItem(view->form()->ListView->topLevelItem(static_cast<int>(i)));
    // Help is enabled for refused names as well, so the file is judged on the click and not on the
    // selection.
    ASSERT_TRUE(view->form()->Help->isEnabled()) << i;
    view->form()->Help->click();
  }
  // The handler writes to the local `opened`, so it must not stay installed beyond this function.
  qx::fw::SetHelpContextHandler({});
  std::vector<std::pair<std::u16string, DWORD>> expected;
  // The handler gets the resolved path and not the text of the event. Case 2 resolves to page.html
  // in the subfolder, the other three that open all resolve to the same file.
  for (size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].opens)
      expected.emplace_back(fs::canonical(i == 2 ? insideSub : inside).u16string(), static_cast<DWORD>(i + 1));
  EXPECT_EQ(opened, expected);
  close(view);
  // remove_all() deletes a link itself and not what it points to.
  for (const fs::path& f : {fileLink, dirLink, inside, docs / tag, sibling / tag}) fs::remove_all(f, ec);
  // remove() takes an empty folder only; with files of another run in it, it just sets `ec`.
  fs::remove(sibling, ec);  // only when no other run uses it
}

TEST_F(EventLogView, MessageTextsComeFromTheNamedResourceLibraryOnly) {
  // Without a message number the event's text is the description. With one (14023) the description
  // comes from a library and the event's own text moves to the details. The last two events name a
  // library that does not exist and one written as a path.
  defaultLog->events = {{100, 0x100, 0, u"plain text"},
                        {200, 0x100, 0, u"details", 14023},
                        {300, 0x100, 0, u"details", 14023, u"", 0, u"", u"NoSuchLibrary"},
                        {400, 0x100, 0, u"details", 14023, u"", 0, u"", u"../ZeltRsrc"}};
  auto* view = show();
  auto* form = view->form();
  ASSERT_EQ(form->rowCount(), 4);
  EXPECT_EQ(form->rowData(0)->description, u"plain text");
  EXPECT_EQ(form->rowData(0)->details, u"");
  // Only checked for not being empty, so the test does not depend on the wording in the library.
  EXPECT_FALSE(form->rowData(1)->description.empty()) << "the message of the default library";
  EXPECT_EQ(form->rowData(1)->details, u"details");
  // Neither name may fall back to the default library: the description stays empty, while the
  // event's own text is still kept in the details.
  for (int i : {2, 3}) {
    EXPECT_EQ(form->rowData(i)->description, u"") << i;
    EXPECT_EQ(form->rowData(i)->details, u"details") << i;
  }
  close(view);
}

TEST_F(EventLogView, ClearAsksAndNoChangesNothing) {
  defaultLog->events = {{100}, {200}};
  auto* view = show();
  // The fixture answers message boxes with `answer` and records them in `boxes`.
  answer = IDNO;
  view->form()->Clear->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(defaultLog->clears, 0);
  EXPECT_EQ(view->form()->rowCount(), 2);
  answer = IDYES;
  view->form()->Clear->click();
  // Yes has to clear the log itself and not just the rows of the list.
  EXPECT_EQ(defaultLog->clears, 1);
  EXPECT_EQ(view->form()->rowCount(), 0);
  close(view);
}

TEST_F(EventLogView, SwitchingProtocolsReadsThatLogWithItsMask) {
  defaultLog->events = {{100}};
  // The times differ from those of the default log, so the rows show which log was read.
  alarms->events = {{50, 0x400}, {60, 0x400}};
  auto* view = show();
  // Setting the index from code emits currentIndexChanged() but not activated(), which Qt keeps
  // for a choice made by the user.
  view->form()->SelectProtocol->setCurrentIndex(1);
  EXPECT_EQ(defaultLog->unadvises, 1);
  EXPECT_EQ(alarms->adviseFlags, 0x402u);
  // The 100 of the default log is gone: switching replaces the rows and does not add to them.
  EXPECT_EQ(times(view), (std::vector<uint64_t>{50, 60}));
  close(view);
}

TEST_F(EventLogView, ObjectsWithoutALogConfigurationLeaveThePage) {
  defaultLog->events = {{100}};
  auto* view = show();
  // Rebound to an object that is no container object: the rows stay.
  view->BindToObject(container.get(), &plainId, 0);
  // The result of this update is left unchecked; what counts is that the rows and the protocol
  // list survive it.
  view->Command(F_EO_UPDATE);
  EXPECT_EQ(view->form()->rowCount(), 1);
  EXPECT_EQ(view->form()->SelectProtocol->count(), 2);
  close(view);
}

using ScreenshotEventLogView = EventLogView;

TEST_F(ScreenshotEventLogView, ViewWithEvents) {
  // The window in Russian, the product's first language, whatever the tests before configured.
  const LANGID before = pagetest::useLanguage(1049);
  // In units of 100 ns, so the 600000000 between the events below is one minute.
  constexpr uint64_t kT = 133500000000000000ull;  // a day in 2024
  defaultLog->events = {{kT, 0x100, 0, u"Started", 0, u"Plant\\Pump"},
                        {kT + 600000000, 0x200, 0x80004005, u"Vibration above the warning level", 0, u"Plant\\Pump"},
                        {kT + 1200000000, 0x400, 0x80070005, u"Sensor lost", 0, u"Plant\\Fan", 5, u"sensors.html"}};
  auto* view = show();
  auto* form = view->form();
  form->resize(640, 400);
  QTreeWidget* list = form->ListView;
  list->setCurrentItem(list->topLevelItem(1));
  const QImage image = qx::test::screenshot(form, QStringLiteral("qxeditctl_eventlogview"));
  ASSERT_FALSE(image.isNull());
  using qx::test::rectIn;

  // The bar, left to right on one line: the caption, the protocol, Clear, and Help, which is off
  // for an event without a help topic.
  EXPECT_EQ(form->LabelProtocol->text(), QStringLiteral("Протокол"));
  EXPECT_EQ(form->SelectProtocol->currentText(), QStringLiteral("<default>"));
  EXPECT_EQ(form->Clear->text(), QStringLiteral("Очистить"));
  EXPECT_EQ(form->Help->text(), QStringLiteral("Справка"));
  EXPECT_TRUE(form->Clear->isEnabled());
  EXPECT_FALSE(form->Help->isEnabled());
  const QWidget* bar[] = {form->LabelProtocol, form->SelectProtocol, form->Clear, form->Help};
  for (size_t i = 0; i + 1 < std::size(bar); ++i) {
    EXPECT_LT(rectIn(form, bar[i]).right(), rectIn(form, bar[i + 1]).left()) << i;
    // The middle of each widget has to lie between the top and bottom of the next one, which
    // allows for different heights on the same line.
    EXPECT_TRUE(rectIn(form, bar[i]).center().y() > rectIn(form, bar[i + 1]).top() &&
                rectIn(form, bar[i]).center().y() < rectIn(form, bar[i + 1]).bottom())
        << i;
  }
  EXPECT_LT(rectIn(form, form->Help).bottom(), rectIn(form, list).top());

  // The columns and the events, oldest first, each with the picture of its kind.
  const QTreeWidgetItem* header = list->headerItem();
  EXPECT_EQ((QStringList{header->text(0), header->text(1), header->text(2), header->text(3)}),
            (QStringList{QStringLiteral("Описание"), QStringLiteral("Код"), QStringLiteral("Время"),
                         QStringLiteral("Источник")}));
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Started"));
  EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("Vibration above the warning level"));
  EXPECT_EQ(list->topLevelItem(2)->text(0), QStringLiteral("Sensor lost"));
  EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("0x80004005 (-2147467259)"));
  EXPECT_EQ(list->topLevelItem(2)->text(3), QStringLiteral("Plant\\Fan"));
  // The three types 0x100, 0x200 and 0x400 have the images 0, 1 and 2, so neighbouring rows must
  // differ in their pixels.
  QList<QImage> pictures;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(list->topLevelItem(i)->text(2).isEmpty()) << i;
    pictures << list->topLevelItem(i)->icon(0).pixmap(16, 16).toImage();
    EXPECT_FALSE(pictures.last().isNull()) << i;
  }
  EXPECT_NE(pictures[0], pictures[1]);
  EXPECT_NE(pictures[1], pictures[2]);

  // The detail pane below the list shows the selected event: time, source, code, description.
  EXPECT_LT(rectIn(form, list).bottom(), rectIn(form, form->Description).top());
  const QStringList lines = form->Description->toPlainText().split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 5);
  EXPECT_EQ(lines[0], list->topLevelItem(1)->text(2));
  EXPECT_EQ(lines[1], QStringLiteral("Plant\\Pump"));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("0x80004005 (-2147467259)")));
  EXPECT_EQ(lines[4], QStringLiteral("Vibration above the warning level"));

  // In the picture: the selected row is highlighted where it stands and the others are not, and
  // the error row starts with its red picture.
  const auto rowRect = [&](int i) {
    // visualItemRect() counts from the list's viewport, but the picture was taken of the whole
    // form, so the rectangle is moved into the form's coordinates.
    const QRect r = list->visualItemRect(list->topLevelItem(i));
    return QRect(list->viewport()->mapTo(form, r.topLeft()), r.size());
  };
  const QColor highlight = list->palette().color(QPalette::Highlight);
  const auto highlighted = [&](const QColor& c) { return qx::test::near(c, highlight); };
  const int rowArea = rowRect(1).width() * rowRect(1).height();
  // Text and picture cover part of the highlight, so more than half of the row is asked for and
  // not all of it.
  EXPECT_GT(qx::test::countPixels(image, rowRect(1), highlighted), rowArea / 2);
  EXPECT_EQ(qx::test::countPixels(image, rowRect(0), highlighted), 0);
  EXPECT_EQ(qx::test::countPixels(image, rowRect(2), highlighted), 0);
  // A square as high as the row plus 4 pixels in width: the place of the picture, without most of
  // the text.
  const QRect errorStart(rowRect(2).topLeft(), QSize(rowRect(2).height() + 4, rowRect(2).height()));
  EXPECT_GT(qx::test::countPixels(image, errorStart, [](const QColor& c) {
              return c.red() > 160 && c.green() < 90 && c.blue() < 90;
            }),
            10);
  close(view);
  pagetest::useLanguage(before);
}

}  // namespace
