// The attribute sets' names and codes, the rotated-text font, the argument-zone defaults, the pen
// and font factories and the palette.
#include "graphattr.h"

#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <cstring>

#include "qx/datefmt.h"
#include "qx/text.h"

namespace curveview {

// The name depends on kind alone, and an unknown kind gives an empty name, which SaveGraphAttr and
// LoadGraphAttr answer with S_FALSE.
std::u16string TgraphAttr::StreamName() const {
  switch (kind) {
    case kScreenAttr: return u"scrAttrStream";
    case kPrinterAttr: return u"prnAttrStream";
    case kPictParams: return u"pictParamsStream";
    case kPrintParams: return u"printParamsStream";
    default: return {};
  }
}

int TgraphAttr::KindCode() const {
  switch (kind) {
    case kScreenAttr: return 48;
    case kPrinterAttr: return 49;
    case kPictParams: return 52;
    case kPrintParams: return 53;
    default: return 0;
  }
}

void tLogFont::Set(const char* face, int height, TColor colour, bool bold, bool italic, bool underline,
                   bool strikeOut, int angle) {
  colour_ = colour;
  lf_ = qx::chart::LOGFONTA{};
  // operator== compares the raw bytes of the structure, so the bytes behind the face name must be
  // zero, or two fonts with the same name could compare unequal.
  std::memset(lf_.lfFaceName, 0, sizeof lf_.lfFaceName);
  const char* name = face && *face ? face : "MS Sans Serif";
  // A longer name is cut one byte short of LF_FACESIZE, so a zero byte always ends it.
  const size_t n = std::min(std::strlen(name), static_cast<size_t>(qx::chart::LF_FACESIZE - 1));
  std::memcpy(lf_.lfFaceName, name, n);
  lf_.lfHeight = height;
  lf_.lfWeight = bold ? qx::chart::FW_BOLD : qx::chart::FW_NORMAL;
  lf_.lfItalic = italic ? 1 : 0;
  lf_.lfUnderline = underline ? 1 : 0;
  lf_.lfStrikeOut = strikeOut ? 1 : 0;
  // Both fields count tenths of a degree, so an angle of 90 is stored as 900.
  lf_.lfEscapement = lf_.lfOrientation = angle * 10;
  lf_.lfCharSet = qx::chart::RUSSIAN_CHARSET;
}

bool tLogFont::operator==(const tLogFont& o) const {
  return colour_ == o.colour_ && std::memcmp(&lf_, &o.lf_, sizeof lf_) == 0;
}

TColor ButtonFaceColor() {
  // The palette is read only when a QApplication exists; with no application object, or one
  // without widgets, the cast gives null and the fixed light grey is used.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    return static_cast<TColor>(qx::chart::toColorRef(QApplication::palette().color(QPalette::Button)));
  return 0xF0F0F0;
}

namespace {

std::string localePicture(DWORD item) {
  char16_t buf[80] = {};
  // The returned length includes the terminating zero, so 0 is a failure and 1 an empty value;
  // both give an empty picture.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, item, buf, 80) <= 1) return {};
  return qx::toUtf8(buf);
}

}  // namespace

TargZoneAttr::TargZoneAttr()
    : dateFormat(localePicture(LOCALE_SSHORTDATE)),
      timeFormat(localePicture(LOCALE_STIMEFORMAT)),
      backColor(ButtonFaceColor()) {}

TPen CreateAttrPen(TColor colour, int style, int width) { return TPen{colour, style, width}; }

TFont CreateAttrFont(const std::string& name, int height, uint8_t style, TColor colour) {
  TFont f;
  f.Name = name;
  f.Height = height;
  f.Style = style;
  f.Color = colour;
  return f;
}

// Only an exact match counts: 0x0000FF gives 9, while 0x0000FE gives -1, so check the result
// before using it as an index.
int PaletteIndex(TColor colour) {
  for (size_t i = 0; i < kPalette.size(); ++i)
    if (kPalette[i] == colour) return static_cast<int>(i);
  return -1;
}

}  // namespace curveview
