// Display attributes of the trend chart: the screen and printer sets, the picture options, the
// page margins (each streamed into a named stream of a storage), the argument-zone attributes,
// the rotated-text font, the 16-colour palette and the owner-drawn combo items.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <string>

#include "canvas.h"
#include "qx/storage.h"

class QComboBox;
class QPainter;
class QRect;
class QBrush;

namespace curveview {

// Result of a failed read of a settings stream, and of a failed write.
inline constexpr HRESULT kAttrReadFailed = static_cast<HRESULT>(0x80002001);
inline constexpr HRESULT kAttrWriteFailed = static_cast<HRESULT>(0x80002002);

// Kinds of the streamed sets.
inline constexpr uint8_t kScreenAttr = 1;
inline constexpr uint8_t kPrinterAttr = 2;
inline constexpr uint8_t kPictParams = 3;
inline constexpr uint8_t kPrintParams = 4;

class TgraphAttr {
 public:
  explicit TgraphAttr(uint8_t kind) : kind(kind) {}
  virtual ~TgraphAttr() = default;

  // Write from the stream's position / read the same layout back. A write that fails answers
  // kAttrWriteFailed; a read that fails (a short stream, a bad string count) answers
  // kAttrReadFailed with the fields before the failure read and the rest unchanged.
  virtual HRESULT WriteTo(IStream* stream) const = 0;
  virtual HRESULT ReadFrom(IStream* stream) = 0;
  std::u16string StreamName() const;
  int KindCode() const;
  bool operator==(const TgraphAttr&) const = default;

  uint8_t kind;

 protected:
  TgraphAttr(const TgraphAttr&) = default;
  TgraphAttr& operator=(const TgraphAttr&) = default;
};

struct TgrAttr {
  TPen pen{0xFF0000, 0, 1};
  int32_t marker = 0;
  bool operator==(const TgrAttr&) const = default;
};

struct TaxeAttr {
  TFont font{"Arial", 9, 0, 0};
  TPen pen{0, 0, 1};
  bool operator==(const TaxeAttr&) const = default;
};

struct TlabelAttr {
  TColor backColor = 0x808080;
  bool transparent = false;
  TFont font{"Arial", 9, 0, 0};
  TColor tickColor = 0xFF0000;
  int32_t digits = 4;
  int32_t dateFormatIndex = 0;
  std::string dateFormat = "dd/mm/yyyy";
  int32_t dateSeparatorIndex = 0;
  int32_t timeFormatIndex = 0;
  std::string timeFormat = "hh:nn:ss";
  int32_t timeSeparatorIndex = 0;
  bool showMs = false;
  bool operator==(const TlabelAttr&) const = default;
};

inline constexpr int kGraphAttrCount = 32;

class TpictAttr : public TgraphAttr {
 public:
  explicit TpictAttr(uint8_t kind = kScreenAttr) : TgraphAttr(kind) {}
  TpictAttr(const TpictAttr&) = default;
  TpictAttr& operator=(const TpictAttr&) = default;
  HRESULT WriteTo(IStream* stream) const override;
  HRESULT ReadFrom(IStream* stream) override;
  bool operator==(const TpictAttr&) const = default;

  TColor backColor = 0xC0C0C0;
  int32_t trendWidth = 1;
  int32_t activeTrendWidth = 3;
  TPen framePen{0, 0, 1};
  TPen approxPen{0x808000, 1, 1};
  TPen prognosisPen{0x00FF00, 3, 1};
  TPen levelPen{0x808080, 0, 2};
  std::array<TgrAttr, kGraphAttrCount> graphs{};
  TaxeAttr axis;
  TlabelAttr handLabels;
  TlabelAttr autoLabels;
  bool showGrid = true;
};

class TpictParams : public TgraphAttr {
 public:
  TpictParams() : TgraphAttr(kPictParams) {}
  TpictParams(const TpictParams&) = default;
  TpictParams& operator=(const TpictParams&) = default;
  HRESULT WriteTo(IStream* stream) const override;
  HRESULT ReadFrom(IStream* stream) override;
  bool operator==(const TpictParams&) const = default;

  bool showLevelLines = false;
  bool showApproximation = false;
  bool showPrognosis = false;
  uint8_t reserved = 1;
  bool fixedCursor = false;
  bool horizontalLabels = false;
  bool labelShowValue = true;
  bool labelShowArgument = true;
  bool extremumMaxima = true;
  bool extremumFullRange = false;
  bool extremumActiveOnly = true;
  int32_t extremumCount = 10;
};

class TprintParams : public TgraphAttr {
 public:
  TprintParams() : TgraphAttr(kPrintParams) {}
  TprintParams(const TprintParams&) = default;
  TprintParams& operator=(const TprintParams&) = default;
  HRESULT WriteTo(IStream* stream) const override;
  HRESULT ReadFrom(IStream* stream) override;
  bool operator==(const TprintParams&) const = default;

  int32_t marginLeft = 10;
  int32_t marginTop = 10;
  int32_t marginRight = 10;
  int32_t marginBottom = 10;
};

// A font with an explicit logical font for rotated text; the context draws the logical font
// (there is no separate font handle to keep).
class tLogFont {
 public:
  tLogFont() { Set(nullptr, 9, 0, false, false, false, false, 0); }
  // Face (null or empty: "MS Sans Serif"), height as lfHeight, colour, styles, angle in degrees.
  void Set(const char* face, int height, TColor colour, bool bold, bool italic, bool underline, bool strikeOut,
           int angle);
  const qx::chart::LOGFONTA& LogFont() const { return lf_; }
  TColor Color() const { return colour_; }
  bool operator==(const tLogFont& o) const;

 private:
  TColor colour_ = 0;
  qx::chart::LOGFONTA lf_;
};

struct TargZoneAttr {
  // The formats are the user locale's short date and time pictures and the back colour the
  // button face colour, taken at creation.
  TargZoneAttr();
  bool visible = true;
  tLogFont font;
  std::string dateFormat;
  std::string timeFormat;
  TColor backColor = 0xF0F0F0;
  bool transparent = true;
  bool showMs = false;
};

// The colour of button faces (the argument zone's back colour at creation).
TColor ButtonFaceColor();

// Saves or loads the set in the storage's stream of its kind. 1 (S_FALSE): null storage or an
// empty name, and on load no stream of that name (nothing changed); the storage's code when
// enumerating, opening or creating fails; kAttrWriteFailed / kAttrReadFailed. Saving reuses the
// element found by enumeration (opened 0x12) or creates it (0x1012), and cuts the stream after
// what it wrote.
HRESULT SaveGraphAttr(const TgraphAttr* attr, IStorage* storage);
HRESULT LoadGraphAttr(TgraphAttr* attr, IStorage* storage);

TPen CreateAttrPen(TColor colour, int style, int width);
TFont CreateAttrFont(const std::string& name, int height, uint8_t style, TColor colour);

inline constexpr std::array<TColor, 16> kPalette = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                                    0x808000, 0x808080, 0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF,
                                                    0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
int PaletteIndex(TColor colour);

// Colour combo: the 16 palette colours in order, each with an empty text and the colour as the
// item's data (Qt::UserRole).
void FillColorCombo(QComboBox* combo);
// Owner-drawn items, rect in device pixels of the painter: the current brush (selection and
// focus) over the rectangle, then 1 pixel inside it the item's colour / the pen style sample on
// the picture's background.
void DrawColorItem(QPainter& painter, const QRect& rect, const QBrush& current, TColor itemColour);
void DrawPenStyleItem(QPainter& painter, const QRect& rect, const QBrush& current, int style, const TPen& edited,
                      TColor background);

}  // namespace curveview
