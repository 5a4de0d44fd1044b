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
