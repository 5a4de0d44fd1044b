// System colours from the application's palette and the translation of OLE colours.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

#include "qx/hresult.h"
#include "qx/qt_app.h"
#include "qx/ui/color.h"

namespace {

// COLORREF keeps red in the lowest byte, then green, then blue, so QColor(1, 2, 3) becomes
// 0x030201.
COLORREF ref(const QColor& c) { return static_cast<COLORREF>(c.red() | c.green() << 8 | c.blue() << 16); }

TEST(SysColor, FromTheApplicationPalette) {
  // The palette belongs to the whole application, so it is saved here and put back at the end;
  // otherwise later tests would see these colours.
  const QPalette saved = QGuiApplication::palette();
  QPalette p = saved;
  p.setColor(QPalette::Base, QColor(1, 2, 3));
  p.setColor(QPalette::Button, QColor(4, 5, 6));
  // Set in the Disabled group alone, since that is where COLOR_GRAYTEXT is expected to come from.
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(7, 8, 9));
  QGuiApplication::setPalette(p);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0x030201u);
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), 0x060504u);
  EXPECT_EQ(GetSysColor(COLOR_GRAYTEXT), 0x090807u);
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), ref(p.color(QPalette::Highlight)));
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHTTEXT), ref(p.color(QPalette::HighlightedText)));
  EXPECT_EQ(GetSysColor(COLOR_MENUTEXT), ref(p.color(QPalette::WindowText)));
  // Indexes without a colour give 0, which is the same value as black.
  EXPECT_EQ(GetSysColor(25), 0u);
  EXPECT_EQ(GetSysColor(31), 0u);
  EXPECT_EQ(GetSysColor(-1), 0u);
  QGuiApplication::setPalette(saved);
}

TEST(OleTranslateColor, Kinds) {
  struct Case {
    OLE_COLOR in;
    HRESULT hr;
    COLORREF out;
  };
  // The top byte picks the kind: 0x00 and 0x02 come back unchanged, marker included, and 0x80
  // looks up a system colour. 0x8000001F is index 31, just past COLOR_MENUBAR, and 0x80010005 has
  // a bit set above the index.
  const Case cases[] = {
      {0x00123456, S_OK, 0x00123456},
      {0x02123456, S_OK, 0x02123456},
      {0x80000000 | COLOR_WINDOW, S_OK, GetSysColor(COLOR_WINDOW)},
      {0x80000000 | COLOR_MENUBAR, S_OK, GetSysColor(COLOR_MENUBAR)},
      {0x8000001F, E_INVALIDARG, 0xAA},
      {0x80010005, E_INVALIDARG, 0xAA},
      {0x01000002, E_INVALIDARG, 0xAA},  // a palette entry, and there is no palette
      {0x03000000, E_INVALIDARG, 0xAA},
      {0xFFFFFFFF, E_INVALIDARG, 0xAA},
  };
  for (const Case& c : cases) {
    // The filler shows that a refused colour leaves the output as it was.
    COLORREF out = 0xAA;
    EXPECT_EQ(OleTranslateColor(c.in, nullptr, &out), c.hr) << std::hex << c.in;
    EXPECT_EQ(out, c.out) << std::hex << c.in;
  }
  EXPECT_EQ(OleTranslateColor(0x123, nullptr, nullptr), S_OK);
  EXPECT_EQ(OleTranslateColor(0x123, reinterpret_cast<HPALETTE>(0x10), nullptr), E_INVALIDARG);
}

}  // namespace
