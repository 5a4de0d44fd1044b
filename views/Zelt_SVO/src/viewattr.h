// The view attributes of the signal view's pictures, one set for the screen and one for the
// printer: a picture record (`CSV_PictAttr`) of five attribute records (axes, pane, lines, hand
// labels, automatic labels). Each record keeps its values and the pens, brushes and fonts made
// from them (rebuilt after every change of values), hands them to the charts through the
// framework's attribute interfaces, and saves itself to a stream of its own inside the picture's
// sub-storage ("ScrPictAttr" or "PrnPictAttr"):
//
//   "ScrAxeAttr"/"PrnAxeAttr"     20 bytes: version, AxeColor, FillAxeColor, AxeTextColor,
//                                 AxeTextHeight
//   "ScrPaneAttr"/"PrnPaneAttr"   21 bytes: version, Grid (byte), FrameColor, BackColor,
//                                 WallFrameColor, WallBackColor
//   "ScrLineAttr"/"PrnLineAttr"   37 bytes: version, SignalColor, ActiveSignalColor,
//                                 FillSignalColor, SpectrumMaskColor, SpectrumMaskWidth,
//                                 BandLineColor, FillBandColor, IsFillBand (byte), CursorColor
//   "...HandLabelAttr", "...AutoLabelAttr"  25 bytes: version, kind (byte, 1 hand), LabelTextColor,
//                                 LabelTextHeight, LabelBackColor, ActiveLabelBackColor,
//                                 LabelMarkColor
//
// A record's kind of label is fixed when it is constructed: the kind byte of a label stream is
// written from it and ignored when read. Text heights outside 9..36 and mask widths outside 1..8
// are refused from streams (0x80015003) as from the automation objects. The printer pane's
// background is white wherever its defaults apply. The values of a record are its member `v`.
#pragma once

#include <cstdint>

#include "qxchart/attrs.h"
#include "qxchart/drawing.h"
#include "qxchart/stgparams.h"

namespace svo {

using qx::chart::CGrBrush;
using qx::chart::CGrFont;
using qx::chart::CGrPen;

inline constexpr int32_t kMinTextHeight = 9;
inline constexpr int32_t kMaxTextHeight = 36;
inline constexpr int32_t kMinMaskWidth = 1;
inline constexpr int32_t kMaxMaskWidth = 8;
inline constexpr COLORREF kScreenBackColor = 0x00777777;
inline constexpr COLORREF kPrinterBackColor = 0x00FFFFFF;

inline constexpr int32_t kTitleAxeAttr = 1168;
inline constexpr int32_t kTitlePaneAttr = 1169;
inline constexpr int32_t kTitleLineAttr = 1170;
inline constexpr int32_t kTitleLabelAttr = 1171;
inline constexpr int32_t kTitleScreenPictAttr = 1172;
inline constexpr int32_t kTitlePrinterPictAttr = 1173;

inline constexpr size_t kAxeAttrBytes = 20;
inline constexpr size_t kPaneAttrBytes = 21;
inline constexpr size_t kLineAttrBytes = 37;
inline constexpr size_t kLabelAttrBytes = 25;

bool IsValidTextHeight(int32_t height);
bool IsValidMaskWidth(int32_t width);

class CSV_AxeAttr : public qx::chart::IAxeAttr, public qx::chart::CStgParams {
 public:
  explicit CSV_AxeAttr(std::u16string streamName = u"ScrAxeAttr");
  CSV_AxeAttr(const CSV_AxeAttr& other);
  CSV_AxeAttr& operator=(const CSV_AxeAttr& other);

  CGrFont* GetFont() override { return &font_; }
  COLORREF GetTextColor() const override { return v.AxeTextColor; }
  CGrPen* GetAxePen() override { return &axePen_; }
  CGrPen* GetFillPen() override { return &fillPen_; }
  COLORREF GetFillColor() const override { return v.FillAxeColor; }

  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  void UpdateGdiObjects();

  struct Values {
    COLORREF AxeColor = 0x00C0C0C0;
    COLORREF FillAxeColor = 0x0000FFFF;
    COLORREF AxeTextColor = 0x00C0C0C0;
    int32_t AxeTextHeight = 17;
  } v;

 private:
  CGrFont font_;
  CGrPen axePen_;
  CGrPen fillPen_;
};

class CSV_PaneAttr : public qx::chart::IPaneAttr, public qx::chart::CStgParams {
 public:
  explicit CSV_PaneAttr(std::u16string streamName = u"ScrPaneAttr", COLORREF defaultBack = kScreenBackColor);
  CSV_PaneAttr(const CSV_PaneAttr& other);
  CSV_PaneAttr& operator=(const CSV_PaneAttr& other);

  bool IsGrid() const override { return v.Grid; }
  CGrPen* GetFramePen() override { return &framePen_; }
  CGrBrush* GetBackBrush() override { return &backBrush_; }
  COLORREF GetBackColor() const override { return v.BackColor; }
  COLORREF GetWallBackColor() const override { return v.WallBackColor; }
  CGrPen* GetWallFramePen() override { return &wallFramePen_; }
  CGrBrush* GetWallBackBrush() override { return &wallBackBrush_; }

  // The background of the pane's device (white for the printer's pane).
  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  void UpdateGdiObjects();
  COLORREF DefaultBackColor() const { return defaultBack_; }

  struct Values {
    bool Grid = true;
    COLORREF FrameColor = 0x00C0C0C0;
    COLORREF BackColor = kScreenBackColor;
    COLORREF WallFrameColor = 0x00C0C0C0;
    COLORREF WallBackColor = 0x00777777;
  } v;

 private:
  COLORREF defaultBack_;
  CGrPen framePen_;
  CGrBrush backBrush_;
  CGrPen wallFramePen_;
  CGrBrush wallBackBrush_;
};

class CSV_LineAttr : public qx::chart::IGrLineAttr, public qx::chart::CStgParams {
 public:
  explicit CSV_LineAttr(std::u16string streamName = u"ScrLineAttr");
  CSV_LineAttr(const CSV_LineAttr& other);
  CSV_LineAttr& operator=(const CSV_LineAttr& other);

  CGrPen* GetSignalPen() override { return &signalPen_; }
  COLORREF GetSignalColor() const override { return v.SignalColor; }
  CGrPen* GetActiveSignalPen() override { return &activePen_; }
  COLORREF GetActiveSignalColor() const override { return v.ActiveSignalColor; }
  CGrPen* GetFillSignalPen() override { return &fillPen_; }
  CGrPen* GetSpectrumMaskPen() override { return &maskPen_; }
  CGrPen* GetBandLinePen() override { return &bandPen_; }
  CGrPen* GetCursorPen() override { return &cursorPen_; }
  int GetLineKind() const override { return 1; }
  COLORREF GetCursorColor() const override { return v.CursorColor; }
  virtual bool IsFillBand() const { return v.IsFillBand; }
  virtual COLORREF GetFillBandColor() const { return v.FillBandColor; }

  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  void UpdateGdiObjects();

  struct Values {
    COLORREF SignalColor = 0x0000FF00;
    COLORREF ActiveSignalColor = 0x000000FF;
    COLORREF FillSignalColor = 0x0000FFFF;
    COLORREF SpectrumMaskColor = 0x000000FF;
    int32_t SpectrumMaskWidth = 3;
    COLORREF BandLineColor = 0x007F7F7F;
    COLORREF FillBandColor = 0x00C0C0C0;
    bool IsFillBand = true;
    COLORREF CursorColor = 0x0000FFFF;
  } v;

 private:
  CGrPen signalPen_;
  CGrPen activePen_;
  CGrPen fillPen_;
  CGrPen maskPen_;
  CGrPen bandPen_;
  CGrPen cursorPen_;
};

class CSV_LabelAttr : public qx::chart::ILabelAttr, public qx::chart::CStgParams {
 public:
  // hand: hand-placed labels (true) or automatic ones.
  CSV_LabelAttr(bool hand, std::u16string streamName);
  CSV_LabelAttr(const CSV_LabelAttr& other);
  // The values; the kind stays this record's own.
  CSV_LabelAttr& operator=(const CSV_LabelAttr& other);

  CGrFont* GetFont() override { return &font_; }
  CGrPen* GetMarkPen() override { return &markPen_; }
  CGrBrush* GetBackBrush() override { return &backBrush_; }
  CGrBrush* GetActiveBackBrush() override { return &activeBackBrush_; }
  COLORREF GetBackColor() const override { return v.LabelBackColor; }
  COLORREF GetActiveBackColor() const override { return v.ActiveLabelBackColor; }

  // The active background by the kind: hand 0x00979797, automatic 0x00FF0000.
  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  void UpdateGdiObjects();
  bool IsHand() const { return hand_; }

  struct Values {
    COLORREF LabelTextColor = 0x00FFFF00;
    int32_t LabelTextHeight = 15;
    COLORREF LabelBackColor = 0x00777777;
    COLORREF ActiveLabelBackColor = 0x00979797;
    COLORREF LabelMarkColor = 0x0000FFFF;
  } v;

 private:
  bool hand_;
  CGrFont font_;
  CGrPen markPen_;
  CGrBrush backBrush_;
  CGrBrush activeBackBrush_;
};

// Device 0 the screen ("Scr..." streams in "ScrPictAttr"), 1 the printer ("Prn..." in
// "PrnPictAttr").
class CSV_PictAttr : public qx::chart::IPictAttr, public qx::chart::CStgCombiParams {
 public:
  explicit CSV_PictAttr(int device = 0);
  CSV_PictAttr(const CSV_PictAttr& other);
  // The names and title, then every value of the five records, record by record, each rebuilding
  // its GDI objects.
  CSV_PictAttr& operator=(const CSV_PictAttr& other);

  qx::chart::IAxeAttr* GetAxeAttr() override { return &axe_; }
  qx::chart::IPaneAttr* GetPaneAttr() override { return &pane_; }
  qx::chart::IGrLineAttr* GetLineAttr() override { return &line_; }
  qx::chart::ILabelAttr* GetHandLabelAttr() override { return &handLabel_; }
  qx::chart::ILabelAttr* GetAutoLabelAttr() override { return &autoLabel_; }
  int GetDeviceKind() const override { return device_; }

  CSV_AxeAttr& Axe() { return axe_; }
  CSV_PaneAttr& Pane() { return pane_; }
  CSV_LineAttr& Line() { return line_; }
  CSV_LabelAttr& HandLabel() { return handLabel_; }
  CSV_LabelAttr& AutoLabel() { return autoLabel_; }

  // Defaults of the five records.
  void SetDefaults() override;
  // The picture has no stream of its own: S_OK (E_INVALIDARG without a stream).
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  void SetSubDefaults() override;
  // The five records saved (loaded) in order, each into its own stream; the first failure is
  // answered after all five ran, else S_OK.
  HRESULT WriteSub(IStorage* subStorage) override;
  HRESULT ReadSub(IStorage* subStorage) override;

 private:
  int device_;
  CSV_AxeAttr axe_;
  CSV_PaneAttr pane_;
  CSV_LineAttr line_;
  CSV_LabelAttr handLabel_;
  CSV_LabelAttr autoLabel_;
};

}  // namespace svo
