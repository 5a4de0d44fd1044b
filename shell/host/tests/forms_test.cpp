// The splash form, the main window's caption and the About request.
#include "shell_fixture.h"

#include <QDialog>
#include <QTest>
#include <QTimer>

#include <map>

#include "qx/resource.h"
#include "qx/ui/text.h"

namespace qx::shell::test {
namespace {

TEST_F(ShellTest, SplashShowsTheLanguagesPictureAndWords) {
  // 1033 picks the picture, IDB_SPLASH_SCREEN_1033. The words come through TResLoader, which is
  // not given this number, hence the comparison with ownString below.
  TPromptForm splash(ownResourcePath(), 1033);
  EXPECT_EQ(splash.windowTitle().toStdString(), "$$$QX_PromptForm");
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(splash.HasResourcePicture());
  EXPECT_EQ(splash.Image1()->pixmap().size(), QSize(410, 224));
  EXPECT_EQ(splash.size(), QSize(410, 224));  // the picture plus twice its offset (0)
  // The words in the configured language, not the picture's.
  EXPECT_EQ(splash.lblVersion()->text(), qx::toQString(ownString(IDS_VERSION_WORD).view()) + " 3.2");
  EXPECT_EQ(splash.lblEdition()->text(), qx::toQString(ownString(IDS_EDITION_WORD).view()));
  EXPECT_EQ(splash.lblVersion()->palette().color(QPalette::WindowText), QColor(0, 0x40, 0x40));
  // The one-pixel black frame.
  const QImage img = splash.Image1()->pixmap().toImage();
  EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black));
  // drawRect(0, 0, 409, 223) includes its far edges, so the last pixel of the 410 x 224 picture is
  // black too.
  EXPECT_EQ(img.pixelColor(409, 223), QColor(Qt::black));
  EXPECT_NE(img.pixelColor(200, 200), QColor(Qt::black));
}

TEST_F(ShellTest, SplashWithoutWordsOrPictureKeepsItsDefaults) {
  qx::ResourceData data;
  // One string under id 123 makes a readable library that has neither the words (119 and 121) nor
  // a picture.
  data.strings[{1049, 123}] = u"Caption only";
  const std::vector<uint8_t> bytes = qx::encodeResourceFile(data);
  const auto path = dir_ / "Bare.qxres";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // form opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  TPromptForm splash(path.string(), 1049);
  EXPECT_FALSE(splash.HasResourcePicture());
  EXPECT_EQ(splash.lblVersion()->text().toStdString(), "Версия 3.2");
  EXPECT_EQ(splash.lblEdition()->text(), qx::toQString(TPromptForm::DefaultEditionWord()));
  EXPECT_EQ(splash.Image1()->pixmap().size(), QSize(410, 224));

  // Here there is no file at all: the picture's library does not load and the words are not looked
  // up, which must end in the same defaults.
  TPromptForm missing((dir_ / "None.qxres").string(), 1049);
  EXPECT_FALSE(missing.HasResourcePicture());
  EXPECT_EQ(missing.lblVersion()->text().toStdString(), "Версия 3.2");
}

TEST_F(ShellTest, SplashIsGoneOnceTheModulesAreLoaded) {
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\""))));
  EXPECT_EQ(form_->PromptForm(), nullptr);
  EXPECT_EQ(form_->windowTitle(), qx::toQString(ownString(IDS_MAIN_CAPTION).view()));
  EXPECT_EQ(qx::toQString(appTitle()), form_->windowTitle());
}

TEST_F(ShellTest, AboutWithoutItsLibraryShowsOneBox) {
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\""))), (dir_ / "ZeltTools_AboutDlg.so").string());
  // SendMessageW returns after the message is handled, so the box can be checked without running
  // events.
  SendMessageW(form_.get(), form_->AboutMessage(), 0, 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "QX-Standard");
  EXPECT_FALSE(boxes_[0].text.empty());
}

TEST_F(ShellTest, AboutRequestFromAModuleShowsTheAboutLibrarysDialogWithTheRecord) {
  // The installation's About library, loaded by its absolute path.
  const std::string library = std::filesystem::canonical(qx::test::componentPath("ZeltTools_AboutDlg")).string();
  std::map<std::string, QString> seen;
  QTimer closer;
  closer.setInterval(5);
  // The dialog runs modally while pumpUntil below waits, so it is read and closed from a timer
  // that fires inside the dialog's own event loop.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg || !dlg->isVisible()) return;
    // Stopped before the key is sent, so that a later tick cannot meet the same dialog again while
    // it closes.
    closer.stop();
    // Copied now, because after Escape the dialog may be gone.
    seen["caption"] = dlg->windowTitle();
    for (const char* name : {"topText", "headline", "version", "legal", "pictureId"})
      seen[name] = dlg->property(name).toString();
    QTest::keyClick(dlg, Qt::Key_Escape);
  });
  // Started before the form exists, so that the dialog cannot open with nothing to close it.
  closer.start();
  createForm(writeConfig(config(moduleEntry("A", "\"ID\"=\"A\"\n\"ABOUT\"=int: 1"))), library);
  // The request is sent once the shell runs its events; the dialog closes before the send returns.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return !logOf("A").empty() && logOf("A").back() == "about returned"; }));
  EXPECT_TRUE(boxes_.empty());
  ASSERT_FALSE(seen.empty()) << "no About dialog was shown";
  const LANGID lang = defaultLanguage();
  // For 1033 the expected caption is "About QX-Standard"; for a language other than these two the
  // suffix stands alone.
  const std::string prefix = lang == 1049 ? "О программе " : lang == 1033 ? "About " : "";
  EXPECT_EQ(seen["caption"].toStdString(), prefix + "QX-Standard");
  EXPECT_EQ(seen["pictureId"].toStdString(), lang == 1049 ? "104" : "101");
  EXPECT_TRUE(seen["topText"].isEmpty());
  EXPECT_EQ(seen["headline"], qx::toQString(ownString(IDS_EDITION_WORD).view()));
  EXPECT_EQ(seen["version"], qx::toQString(ownString(IDS_VERSION_WORD).view()) + ": 3.02.02.0053");
  EXPECT_EQ(seen["legal"], qx::toQString(ownString(IDS_LEGAL_NOTICE).view()));
}

TEST(AboutInfoRecord, FieldsKeepTheirOrderWithPointerSizedWindowAndTexts) {
  EXPECT_EQ(offsetof(AboutInfo, hOwner), 0u);
  EXPECT_EQ(offsetof(AboutInfo, dwLanguage), sizeof(void*));
  EXPECT_LT(offsetof(AboutInfo, dwLanguage), offsetof(AboutInfo, pszCaptionSuffix));
  EXPECT_LT(offsetof(AboutInfo, pszCaptionSuffix), offsetof(AboutInfo, pszTopText));
  EXPECT_LT(offsetof(AboutInfo, pszTopText), offsetof(AboutInfo, pszHeadline));
  EXPECT_LT(offsetof(AboutInfo, pszHeadline), offsetof(AboutInfo, pszVersion));
  EXPECT_LT(offsetof(AboutInfo, pszVersion), offsetof(AboutInfo, pszLegal));
  // Seven fields, each taking a pointer's room: with 8-byte pointers the language at offset 8 is
  // padded up to 16, giving 56 bytes. The record crosses into a separately loaded library, so both
  // sides must agree on this layout.
  EXPECT_EQ(sizeof(AboutInfo), 7 * sizeof(void*));
}

}  // namespace
}  // namespace qx::shell::test
