#include <gtest/gtest.h>

#include "qx/ui/filedialog.h"

TEST(FileDialog, FilterPairsBecomeToolkitFilters) {
  EXPECT_EQ(qx::ui::fileDialogQtFilter(u"Bitmaps (*.bmp)|*.bmp"), u"Bitmaps (*.bmp)");
  EXPECT_EQ(qx::ui::fileDialogQtFilter(u"Pictures|*.bmp;*.png|All files|*"), u"Pictures (*.bmp *.png);;All files (*)");
  EXPECT_EQ(qx::ui::fileDialogQtFilter(u""), u"");
}

TEST(FileDialog, HookAnswersInsteadOfTheDialog) {
  int calls = 0;
  qx::ui::setFileDialogAutoAnswer([&](const qx::ui::FileDialogOptions& o) -> std::optional<std::u16string> {
    ++calls;
    if (o.fileName == u"cancel") return std::nullopt;
    return u"/data/" + o.fileName;
  });
  qx::ui::FileDialogOptions options;
  options.fileName = u"a.bmp";
  EXPECT_EQ(qx::ui::showOpenFileDialog(options), std::optional<std::u16string>(u"/data/a.bmp"));
  options.fileName = u"cancel";
  EXPECT_EQ(qx::ui::showOpenFileDialog(options), std::nullopt);
  EXPECT_EQ(calls, 2);
  qx::ui::setFileDialogAutoAnswer({});
}

TEST(FileDialog, HookAnswersSeveralFilesAndFolders) {
  std::vector<std::string> kinds;
  qx::ui::setFileDialogAutoAnswer([&](const qx::ui::FileDialogOptions& o) -> std::optional<std::u16string> {
    kinds.push_back(o.folder ? "folder" : o.multiple ? "files" : "file");
    if (o.fileName == u"cancel") return std::nullopt;
    return o.folder ? u"/data" : u"/data/a.dat\n/data/b c.zip\n";
  });
  qx::ui::FileDialogOptions options;
  EXPECT_EQ(qx::ui::showOpenFilesDialog(options),
            (std::optional<std::vector<std::u16string>>{{u"/data/a.dat", u"/data/b c.zip"}}));
  EXPECT_EQ(qx::ui::showFolderDialog(options), std::optional<std::u16string>(u"/data"));
  options.fileName = u"cancel";
  EXPECT_EQ(qx::ui::showOpenFilesDialog(options), std::nullopt);
  EXPECT_EQ(kinds, (std::vector<std::string>{"files", "folder", "files"}));
  qx::ui::setFileDialogAutoAnswer({});
}

// A name made from an object's name stays one file name in the dialog's folder: "/" never leads
// into another folder, and a long name is cut at a character so that it and the suffix fit the
// 255 bytes of a file name.
TEST(FileDialog, ProposedNamesFromObjectNamesAreOneFileName) {
  using qx::ui::proposedFileName;
  const std::u16string cyrillic(200, u'Ж');  // 400 bytes of UTF-8
  struct Case {
    std::u16string text, suffix, want;
  } cases[] = {
      {u"Насос №1 / 'A'", u"txt", u"Насос №1 _ 'A'"},
      {u"-a #%&\"", u"", u"-a #%&\""},
      {u"a/b/", u"", u"a_b_"},
      {std::u16string(u"a\0b", 3), u"", u"a_b"},
      {cyrillic, u"txt", std::u16string(125, u'Ж')},  // 250 bytes and ".txt"
      {cyrillic, u"", std::u16string(127, u'Ж')},
      {std::u16string(254, u'x') + u"Ж", u"", std::u16string(254, u'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(proposedFileName(c.text, c.suffix), c.want);
  // A pair of surrogates is kept or dropped whole.
  std::u16string emoji;
  for (int i = 0; i < 70; ++i) emoji += u"\U0001F600";
  const std::u16string cut = proposedFileName(u"ab" + emoji, u"csv");
  EXPECT_EQ(cut, u"ab" + emoji.substr(0, 2 * 62));  // 2 + 62 * 4 = 250 bytes and ".csv"
}
