// The drawing attributes of the amplitude-phase view, one set per output device (CTV_PictAttr:
// 0 screen, 1 printer): axes, pane, the seven chart lines, hand labels and automatic labels. Each
// attribute object keeps its values, builds the pens, brushes and fonts the charts draw with
// (Apply), resets itself, copies the values of a twin and keeps itself in one settings stream of
// the set's sub-storage ("ScrPictAttr" / "PrnPictAttr"; the set has no stream of its own).
//
// Stream bodies after the envelope, little-endian, colours COLORREF 0x00BBGGRR:
//   Axis 16: line colour, line-filling colour, text colour, text height.
//   Pane 17: grid (8 bits), main frame, main background, walls frame, walls background.
//   Line 77: colours 0-6 (32 bits), styles 0-6 (16 bits), points flags 0-6 (8 bits), widths 0-6.
//   Label 21: hand flag (8 bits), text colour, text height, background, active background, mark.
#pragma once

#include <array>
#include <cstdint>

#include "pane.h"
#include "qxchart/attrs.h"
#include "settings.h"

namespace tvo {

inline constexpr size_t kAxisBodyBytes = 16;
inline constexpr size_t kPaneBodyBytes = 17;
inline constexpr size_t kLineBodyBytes = 77;
inline constexpr size_t kLabelBodyBytes = 21;
inline constexpr int kLineCount = 7;

// Caption strings.
inline constexpr int32_t kAxisAttrCaption = 1168;
inline constexpr int32_t kPaneAttrCaption = 1169;
inline constexpr int32_t kLineAttrCaption = 1170;
inline constexpr int32_t kLabelAttrCaption = 1171;
inline constexpr int32_t kScreenPictCaption = 1107;
inline constexpr int32_t kPrinterPictCaption = 1108;

// The face of every font of the view.
inline constexpr char kAttrFontFace[] = "Arial";

class CTV_AxisAttr final : public ITV_AxisAttr, public CStgParams {
 public:
  struct Values {
    COLORREF lineColor = 0xC0C0C0;
    COLORREF fillColor = 0x00FFFF;
    COLORREF textColor = 0xC0C0C0;
    int32_t textHeight = 17;
    bool operator==(const Values&) const = default;
  };

  explicit CTV_AxisAttr(std::u16string streamName, int32_t caption = kAxisAttrCaption);

  // The font (face Arial, the text height and colour), the line pen (width 1) and the
  // line-filling pen (width 3) from the values.
  void Apply();
  void SetDefaults() override;
  // The values, then Apply; nothing for itself.
  void CopyFrom(const CTV_AxisAttr& other);
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;

  CGrFont* GetFont() override { return &font_; }
  COLORREF GetTextColor() const override { return v.textColor; }
  CGrPen* GetAxePen() override { return &linePen_; }
  CGrPen* GetFillPen() override { return &fillPen_; }
  COLORREF GetFillColor() const override { return v.fillColor; }
  // The highlighted label is drawn in the line-filling colour.
  COLORREF GetHighlightColor() const override { return v.fillColor; }

  Values v;

 private:
  CGrFont font_{kAttrFontFace, 17};
  CGrPen linePen_{1, 0xC0C0C0};
  CGrPen fillPen_{3, 0x00FFFF};
};

class CTV_PaneAttr final : public qx::chart::IPaneAttr, public CStgParams {
 public:
  struct Values {
    bool grid = true;
    COLORREF frameColor = 0xC0C0C0;
    COLORREF backColor = 0x808080;
    COLORREF wallFrameColor = 0xC0C0C0;
    COLORREF wallBackColor = 0x808080;
    bool operator==(const Values&) const = default;
  };

  explicit CTV_PaneAttr(std::u16string streamName, int32_t caption = kPaneAttrCaption);

  void Apply();
  void SetDefaults() override;
  void CopyFrom(const CTV_PaneAttr& other);
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;

  bool IsGrid() const override { return v.grid; }
  CGrPen* GetFramePen() override { return &framePen_; }
  CGrBrush* GetBackBrush() override { return &backBrush_; }
  COLORREF GetBackColor() const override { return v.backColor; }
  COLORREF GetWallBackColor() const override { return v.wallBackColor; }
  CGrPen* GetWallFramePen() override { return &wallFramePen_; }
  CGrBrush* GetWallBackBrush() override { return &wallBackBrush_; }

  Values v;

 private:
  CGrPen framePen_{1, 0xC0C0C0};
  CGrPen wallFramePen_{1, 0xC0C0C0};
  CGrBrush backBrush_{0x808080};
  CGrBrush wallBackBrush_{0x808080};
};

// The seven lines: 0 passive charts, 1 the active chart, 2 the base chart, 3 the change vector,
// 4 the warning level, 5 the alarm level, 6 the cursor and the vibration vector. With the points
// flag a line of 0-5 is drawn solid and its style is the mark's shape (1 circle, 2 square,
// 3 triangle, 4 cross); line 6 always draws in its style.
class CTV_LineAttr final : public qx::chart::IGrLineAttr, public CStgParams {
 public:
  struct Line {
    COLORREF color = 0;
    uint16_t style = 0;
    uint8_t points = 0;
    int32_t width = 1;
    bool operator==(const Line&) const = default;
  };
  using Values = std::array<Line, kLineCount>;
  static Values Defaults();

  explicit CTV_LineAttr(std::u16string streamName, int32_t caption = kLineAttrCaption);

  void Apply();
  void SetDefaults() override;
  void CopyFrom(const CTV_LineAttr& other);
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;

  // The pen of a line (0-6).
  CGrPen* Pen(int line) { return &pens_[static_cast<size_t>(line)]; }

  CGrPen* GetSignalPen() override { return Pen(0); }
  COLORREF GetSignalColor() const override { return v[0].color; }
  CGrPen* GetActiveSignalPen() override { return Pen(1); }
  COLORREF GetActiveSignalColor() const override { return v[1].color; }
  CGrPen* GetFillSignalPen() override { return Pen(2); }
  CGrPen* GetSpectrumMaskPen() override { return Pen(3); }
  CGrPen* GetBandLinePen() override { return Pen(4); }
  CGrPen* GetCursorPen() override { return Pen(6); }
  COLORREF GetCursorColor() const override { return v[6].color; }

  Values v = Defaults();

 private:
  std::array<CGrPen, kLineCount> pens_{CGrPen{1}, CGrPen{1}, CGrPen{1}, CGrPen{1},
                                       CGrPen{1}, CGrPen{1}, CGrPen{2}};
};

class CTV_LabelAttr final : public qx::chart::ILabelAttr, public CStgParams {
 public:
  struct Values {
    COLORREF textColor = 0xFFFF00;
    int32_t textHeight = 15;
    COLORREF backColor = 0x808080;
    COLORREF activeBackColor = 0x979797;
    COLORREF markColor = 0x00FFFF;
    bool hand = true;
    bool operator==(const Values&) const = default;
  };
  static Values Defaults(bool hand);

  CTV_LabelAttr(std::u16string streamName, bool hand, int32_t caption = kLabelAttrCaption);

  void Apply();
  // The defaults of the kind the object was built as.
  void SetDefaults() override;
  void CopyFrom(const CTV_LabelAttr& other);
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;

  CGrFont* GetFont() override { return &font_; }
  CGrPen* GetMarkPen() override { return &markPen_; }
  CGrBrush* GetBackBrush() override { return &backBrush_; }
  CGrBrush* GetActiveBackBrush() override { return &activeBackBrush_; }
  COLORREF GetBackColor() const override { return v.backColor; }
  COLORREF GetActiveBackColor() const override { return v.activeBackColor; }

  Values v;

 private:
  bool builtHand_;
  CGrFont font_{kAttrFontFace, 15};
  CGrPen markPen_{2, 0x00FFFF};
  CGrBrush backBrush_{0x808080};
  CGrBrush activeBackBrush_{0x979797};
};

// One device's set. Save writes the five streams into the sub-storage (created when missing) and
// answers the first error, all five tried. Load: without the sub-storage all five take their
// defaults (S_FALSE); otherwise each member loads its stream, one that is missing, foreign, too
// old or cut taking its defaults alone; the answer is the first member's that was not S_OK.
class CTV_PictAttr final : public qx::chart::IPictAttr, public CStgCombiParams {
 public:
  // Device 0 screen ("ScrPictAttr", "Scr..." streams), else printer ("PrnPictAttr", "Prn...").
  explicit CTV_PictAttr(int device, int32_t caption = -1);

  qx::chart::IAxeAttr* GetAxeAttr() override { return &axis; }
  qx::chart::IPaneAttr* GetPaneAttr() override { return &pane; }
  qx::chart::IGrLineAttr* GetLineAttr() override { return &line; }
  qx::chart::ILabelAttr* GetHandLabelAttr() override { return &handLabel; }
  qx::chart::ILabelAttr* GetAutoLabelAttr() override { return &autoLabel; }
  int GetDeviceKind() const override { return device_; }

  void SetDefaults() override {}
  HRESULT Write(IStream*) override { return S_OK; }
  HRESULT Read(IStream*) override { return S_OK; }
  void SetSubDefaults() override;
  HRESULT SaveSub(IStorage* sub) override;
  HRESULT LoadSub(IStorage* sub) override;
  HRESULT Load(IStorage* storage) override;

  // All five reset; all five applied.
  void Reset() { SetSubDefaults(); }
  void Apply();
  // The values of the five members pairwise; nothing for itself.
  void CopyFrom(const CTV_PictAttr& other);
  bool SameValues(const CTV_PictAttr& other) const;

  // The hand labels are built first.
  CTV_LabelAttr handLabel;
  CTV_LabelAttr autoLabel;
  CTV_AxisAttr axis;
  CTV_PaneAttr pane;
  CTV_LineAttr line;

 private:
  int device_;
  HRESULT memberAnswer_ = S_OK;
};

}  // namespace tvo
