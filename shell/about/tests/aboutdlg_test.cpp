// The About dialog: caption and picture by language, the texts drawn on the picture, the layout
// in dialog units, and the exports' end codes with the dialog driven by keys and clicks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>

#include "aboutdialog.h"
#include "qx/module.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/text.h"

namespace qx::about {
namespace {

// Fields not set here stay zero through the braces. The record holds only pointers: all texts but
// the suffix are literals, so a copy of the record stays valid as long as the caller's suffix
// does.
AboutInfo record(DWORD language, const char16_t* suffix = u"QX-Standard") {
  AboutInfo info{};
  info.dwLanguage = language;
  info.pszCaptionSuffix = suffix;
  info.pszTopText = u"Vibration monitoring and diagnostics of rotating machinery";
  info.pszHeadline = u"Standard";
  info.pszVersion = u"Version: 3.02.02.0053";
  info.pszLegal = u"(c) Kelvora";
  return info;
}

// Saves a drawing where a person can look at it: <build>/tests/output/<name>.png.
void keepImage(const QImage& img, const std::string& name) {
  // The folder is made on demand, and create_directories does nothing when it already exists. No
  // test depends on the image being written.
  const auto dir = qx::test::buildDir() / "tests" / "output";
  std::filesystem::create_directories(dir);
  img.save(QString::fromStdString((dir / (name + ".png")).string()));
}

// Counts the pixels that equal kTextColour exactly; a blended edge pixel does not count. QRect's
// right() and bottom() are inclusive, hence the <= in both loops: QRect(10, 5, 4, 2) visits x 10
// to 13 and y 5 to 6, eight pixels. The rectangle must lie inside the image.
int textPixelsIn(const QImage& img, const QRect& r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (img.pixel(x, y) == kTextColour) ++n;
  return n;
}

struct LanguageCase {
  DWORD language;
  const char* caption;
  int picture;
};

TEST(AboutDialog, CaptionAndPictureFollowTheLanguage) {
  // The last two rows tell the whole value from its low half: 0x00010419 is 66585, whose low 16
  // bits are 1049, so the caption is Russian while the picture, chosen by the whole value, is the
  // other one.
  const LanguageCase cases[] = {
      {1033, "About QX-Standard", kPictureOther},
      {1049, "О программе QX-Standard", kPictureRussian},
      {1031, "QX-Standard", kPictureOther},          // no prefix in German: the suffix alone
      {0x00010419, "О программе QX-Standard", kPictureOther},  // only the whole value 1049 picks the Russian picture
      {0x00010409, "About QX-Standard", kPictureOther},  // the caption takes the low 16 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const AboutInfo info = record(c.language);
    TAboutDlg dlg(info, Layout::Extended, nullptr);
    EXPECT_EQ(dlg.windowTitle().toStdString(), c.caption);
    EXPECT_EQ(dlg.PictureResourceId(), c.picture);
    EXPECT_EQ(dlg.Picture().size(), QSize(kPictureWidth, kPictureHeight));
  }
  // The two pictures differ.
  EXPECT_NE(LoadPicture(kPictureOther), LoadPicture(kPictureRussian));
}

TEST(AboutDialog, RecordWithoutTextsShowsThePictureAloneAndThePrefixAsCaption) {
  AboutInfo info{};
  info.dwLanguage = 1033;
  TAboutDlg dlg(info, Layout::Basic, nullptr);
  // The prefix carries its own trailing blank, and a null suffix adds nothing to it.
  EXPECT_EQ(dlg.windowTitle().toStdString(), "About ");
  EXPECT_EQ(dlg.Picture(), LoadPicture(kPictureOther));
  EXPECT_EQ(textPixelsIn(dlg.Picture(), dlg.Picture().rect()), 0);
}

TEST(AboutDialog, TextsAreDrawnInTheirColourOnlyInsideTheirRectangles) {
  AboutInfo info = record(1049);
  // Every text longer than its rectangle: the top text wraps and is cut at the bottom, the
  // right-aligned lines lose what lies left of their rectangles.
  std::u16string words;
  // Sixty times six characters, 360 in all, enough to wrap over several lines.
  for (int i = 0; i < 60; ++i) words += u"rotor ";
  // The pointer is taken after the loop because appending may move the string's storage. The
  // string must also outlive DrawTexts, as the record does not own it.
  info.pszTopText = words.c_str();
  info.pszHeadline = u"Standard edition with a very long headline text";
  info.pszVersion = u"Version: 3.02.02.0053 and a long tail that does not fit 0123456789 0123456789";
  info.pszLegal = u"Copyright line\nwith a second line below the rectangle";
  QImage img = LoadPicture(kPictureRussian);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(textPixelsIn(img, img.rect()), 0) << "the artwork must not use the text colour";
  DrawTexts(img, info);
  keepImage(img, "about_picture_long_texts");

  // The sum over the rectangles is compared with the count for the whole picture. Since the
  // artwork starts with no pixel of the text colour, equal numbers mean that no text was drawn
  // outside. It also needs rectangles that do not overlap, as a shared pixel would be counted
  // twice.
  int inside = 0;
  for (int i = 0; i < kTextCount; ++i) {
    const int n = textPixelsIn(img, TextPlaces()[i].rect);
    EXPECT_GT(n, 0) << "text " << i;
    inside += n;
  }
  EXPECT_EQ(textPixelsIn(img, img.rect()), inside) << "text colour outside the rectangles";

  // The wrapped top text reaches the bottom of its rectangle (several lines).
  const QRect top = TextPlaces()[0].rect;
  EXPECT_GT(textPixelsIn(img, QRect(top.left(), top.bottom() - 12, top.width(), 12)), 0);
  // The version line keeps its right end at the rectangle's right edge and fills it leftwards.
  const QRect version = TextPlaces()[2].rect;
  EXPECT_GT(textPixelsIn(img, QRect(version.right() - 40, version.top(), 40, version.height())), 0);
  // Ink in the leftmost 40 columns shows that the text is wider than its rectangle and was cut on
  // the left, not shifted to the right.
  EXPECT_GT(textPixelsIn(img, QRect(version.left(), version.top(), 40, version.height())), 0);
}

TEST(AboutDialog, ShortTextsSitWhereTheirAlignmentPutsThem) {
  // The top text and the legal text stay null, so only the headline and the version are drawn.
  AboutInfo info{};
  info.dwLanguage = 1033;
  info.pszHeadline = u"Std";
  info.pszVersion = u"V";
  QImage img = LoadPicture(kPictureOther);
  DrawTexts(img, info);
  keepImage(img, "about_picture_short_texts");
  // Headline centred: no ink in the outer quarters of its rectangle.
  const QRect head = TextPlaces()[1].rect;
  EXPECT_EQ(textPixelsIn(img, QRect(head.left(), head.top(), head.width() / 4, head.height())), 0);
  EXPECT_EQ(textPixelsIn(img, QRect(head.right() - head.width() / 4, head.top(), head.width() / 4, head.height())), 0);
  EXPECT_GT(textPixelsIn(img, head), 0);
  // Version right-aligned: ink only near the right edge.
  const QRect version = TextPlaces()[2].rect;
  // Twenty-one columns from right() - 20 take in the last column, because right() is itself part
  // of the rectangle.
  EXPECT_GT(textPixelsIn(img, QRect(version.right() - 20, version.top(), 21, version.height())), 0);
  // This strip leaves out the last 30 columns, so the single letter has to fit into them.
  EXPECT_EQ(textPixelsIn(img, QRect(version.left(), version.top(), version.width() - 30, version.height())), 0);
}

TEST(AboutDialog, LayoutsFollowTheTemplatesInDialogUnits) {
  const AboutInfo info = record(1033);
  for (const Layout layout : {Layout::Basic, Layout::Extended}) {
    const bool basic = layout == Layout::Basic;
    SCOPED_TRACE(basic ? "basic" : "extended");
    TAboutDlg dlg(info, layout, nullptr);
    const DialogUnits u = dlg.Units();
    // The expected sizes below are computed with the dialog's own units, so they hold for whatever
    // font the machine gives; this line ties those units to the dialog's font.
    EXPECT_EQ(u.baseX, DialogBaseUnits(dlg.font()).baseX);
    EXPECT_EQ(dlg.size(), QSize(u.x(286), u.y(basic ? 173 : 229)));
    EXPECT_EQ(dlg.OkButton()->geometry(),
              QRect(u.x(basic ? 231 : 230), u.y(basic ? 156 : 208), u.x(49), u.y(14)));
    EXPECT_TRUE(dlg.OkButton()->isDefault());
    EXPECT_EQ(dlg.Separator()->geometry().topLeft(), QPoint(u.x(6), u.y(basic ? 150 : 201)));
    EXPECT_EQ(dlg.Separator()->width(), u.x(275));
    // The picture centred horizontally and in the band above the reference height.
    EXPECT_EQ(dlg.PictureOrigin(),
              QPoint(dlg.width() / 2 - kPictureWidth / 2, u.y(basic ? 150 : 146) / 2 - kPictureHeight / 2));
    dlg.show();
    const QImage shown = dlg.grab().toImage();
    keepImage(shown, basic ? "about_dialog_basic" : "about_dialog_extended");
    // PictureOrigin is in logical pixels while the grabbed image is in device pixels, so the
    // origin is scaled by the ratio before it is used as an image position.
    const QPoint o = dlg.PictureOrigin() * shown.devicePixelRatio();
    const QPoint probe(5, 5);
    // With a small font the dialog can be smaller than the picture, and the origin then turns
    // negative. The probe is compared only when it falls inside the grabbed image.
    if (QRect(QPoint(0, 0), shown.size()).contains(o + probe)) {
      EXPECT_EQ(shown.pixel(o + probe), dlg.Picture().pixel(probe));
    }
    dlg.hide();
  }
}

TEST(AboutDialog, CentredInTheWorkAreaWithoutAnOwnerAndOverAVisibleOwner) {
  const AboutInfo info = record(1033);
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  TAboutDlg alone(info, Layout::Basic, nullptr);
  alone.CenterWindow();
  // One pixel of tolerance covers integer halving. In a work area from 0 with width 1000, center()
  // is 499, while a dialog 400 wide placed at 300 has its middle at 500.
  EXPECT_NEAR(alone.x() + alone.frameGeometry().width() / 2, work.center().x(), 1);
  EXPECT_NEAR(alone.y() + alone.frameGeometry().height() / 2, work.center().y(), 1);

  QWidget owner;
  owner.setGeometry(work.left() + 100, work.top() + 80, 600, 500);
  owner.show();
  TAboutDlg over(info, Layout::Basic, &owner);
  over.CenterWindow();
  EXPECT_NEAR(over.x() + over.frameGeometry().width() / 2, owner.frameGeometry().center().x(), 1);

  // An owner at the work area's corner: the dialog is kept inside.
  owner.setGeometry(work.left(), work.top(), 40, 40);
  over.CenterWindow();
  EXPECT_EQ(over.pos(), work.topLeft());
  owner.setGeometry(work.right() - 40, work.bottom() - 40, 40, 40);
  over.CenterWindow();
  // The edges are compared as left plus width, not with right(), which is one less than that sum.
  EXPECT_EQ(over.x() + over.frameGeometry().width(), work.left() + work.width());
  EXPECT_EQ(over.y() + over.frameGeometry().height(), work.top() + work.height());

  // A hidden owner: the work area again.
  owner.hide();
  over.CenterWindow();
  EXPECT_NEAR(over.x() + over.frameGeometry().width() / 2, work.center().x(), 1);
}

// ---- The exports, loaded from the library the shell loads ----

class AboutExports : public ::testing::Test {
 protected:
  void SetUp() override {
    // canonical resolves links and throws when the library file does not exist, so a wrong path
    // shows up here and not as a failed load.
    const std::u16string path =
        qx::toUtf16(std::filesystem::canonical(qx::test::componentPath("ZeltTools_AboutDlg")).string());
    lib_ = LoadLibraryW(path.c_str());
    ASSERT_NE(lib_, nullptr);
    show_ = reinterpret_cast<PFN_ShowAboutDlg>(reinterpret_cast<void*>(GetProcAddress(lib_, "ShowAboutDlg")));
    ex_ = reinterpret_cast<PFN_ShowAboutDlgEx>(reinterpret_cast<void*>(GetProcAddress(lib_, "ShowAboutDlgEx")));
    ex2_ = reinterpret_cast<PFN_ShowAboutDlgEx2>(reinterpret_cast<void*>(GetProcAddress(lib_, "ShowAboutDlgEx2")));
    // A fatal failure in SetUp keeps the test body from running, so the tests can call the three
    // pointers without checking them. TearDown still runs then, which is why it tests lib_.
    ASSERT_TRUE(show_ && ex_ && ex2_);
  }
  void TearDown() override {
    if (lib_) FreeLibrary(lib_);
  }

  // Runs the call while `act` drives the dialog once it is shown; returns the call's result.
  int drive(const std::function<int()>& call, const std::function<void(QDialog*)>& act) {
    // Reset first, so that a run in which no dialog appeared does not show the values of the run
    // before.
    seen_ = {};
    QTimer timer;
    timer.setInterval(5);
    // The call blocks in the dialog's modal loop, so the dialog can only be driven from inside
    // that loop. The timer looks every 5 ms until a visible modal dialog exists.
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dlg || !dlg->isVisible()) return;
      // Stopped before act runs, since act may process events and a further tick would drive the
      // dialog a second time.
      timer.stop();
      // Taken before act, which may close or even destroy the dialog.
      seen_ = {dlg->windowTitle(), dlg->size(), dlg->property("pictureId").toInt()};
      act(dlg);
    });
    timer.start();
    return call();
  }

  // Copies of what the dialog showed, so that the tests can compare them after the call has
  // returned.
  struct Seen {
    QString title;
    QSize size;
    int picture = 0;
  } seen_;
  HMODULE lib_ = nullptr;
  PFN_ShowAboutDlg show_ = nullptr;
  PFN_ShowAboutDlgEx ex_ = nullptr;
  PFN_ShowAboutDlgEx2 ex2_ = nullptr;
};

TEST_F(AboutExports, NullRecordGivesMinusOneAndShowsNothing) {
  // Called directly and not through drive: with a null record no dialog is expected, so nothing
  // has to end one.
  EXPECT_EQ(show_(nullptr), -1);
  EXPECT_EQ(ex_(nullptr, nullptr), -1);
  // The second argument is no usable address, so reading through it would crash the test.
  EXPECT_EQ(ex2_(nullptr, reinterpret_cast<void*>(0x1234)), -1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AboutExports, EndCodesForOkEnterEscapeAndClose) {
  const AboutInfo info = record(1033);
  const auto okClick = [](QDialog* d) {
    // The button is found by its object name, which therefore has to stay IDOK.
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("IDOK")), Qt::LeftButton);
  };
  const auto enter = [](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); };
  const auto escape = [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); };
  const auto closeBox = [](QDialog* d) { d->close(); };

  // Accepting, by click or by Enter, gives 1; leaving by Escape or by the close box gives 2.
  EXPECT_EQ(drive([&] { return show_(&info); }, okClick), 1);
  EXPECT_EQ(seen_.title.toStdString(), "About QX-Standard");
  EXPECT_EQ(drive([&] { return show_(&info); }, enter), 1);
  EXPECT_EQ(drive([&] { return ex_(&info, nullptr); }, escape), 2);
  EXPECT_EQ(drive([&] { return ex2_(&info, nullptr); }, closeBox), 2);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AboutExports, OwnerDestroyedWhileTheDialogRunsEndsItWithoutHarm) {
  const AboutInfo info = record(1033);
  auto* owner = new QWidget;
  owner->show();
  owner->activateWindow();
  // The test relies on the export taking the active window as the dialog's owner, so the owner is
  // made active explicitly before the call.
  QApplication::setActiveWindow(owner);
  const int result = drive([&] { return ex2_(&info, nullptr); }, [&](QDialog* d) {
    if (d->parentWidget() == owner) {
      // Qt deletes a parent's children with it, so the dialog is destroyed here while its own
      // modal loop is still running. The call must still return, with the code for cancel.
      delete owner;
      owner = nullptr;
    } else {
      // If the dialog has another owner, Escape ends it so that the test does not hang; owner then
      // stays set and the check below reports it.
      QTest::keyClick(d, Qt::Key_Escape);
    }
  });
  EXPECT_EQ(result, 2);
  EXPECT_EQ(owner, nullptr) << "the dialog was not owned by the active window";
  // Deletes nothing after a good run, where owner is null, and frees the widget otherwise.
  delete owner;
}

TEST_F(AboutExports, BasicAndExtendedDialogsAndTheIgnoredSecondArgument) {
  const AboutInfo info = record(1049);
  const auto escape = [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); };
  EXPECT_EQ(drive([&] { return show_(&info); }, escape), 2);
  // Copied because the next drive resets seen_.
  const Seen basic = seen_;
  EXPECT_EQ(drive([&] { return ex_(&info, nullptr); }, escape), 2);
  const Seen extended = seen_;
  EXPECT_EQ(drive([&] { return ex2_(&info, reinterpret_cast<void*>(&seen_)); }, escape), 2);
  const Seen extended2 = seen_;
  EXPECT_EQ(basic.title.toStdString(), "О программе QX-Standard");
  EXPECT_EQ(basic.picture, kPictureRussian);
  EXPECT_LT(basic.size.height(), extended.size.height());
  EXPECT_EQ(basic.size.width(), extended.size.width());
  EXPECT_EQ(extended2.title, extended.title);
  EXPECT_EQ(extended2.size, extended.size);
  EXPECT_EQ(extended2.picture, extended.picture);
}

}  // namespace
}  // namespace qx::about
