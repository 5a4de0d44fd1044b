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
