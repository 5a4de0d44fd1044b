// The settings records of the orbit view, each the content of one stream of a host storage, on the
// framing of qxchart/stgparams.h. Every stream begins with the version 3 (little-endian); a short
// read is 0x80015002, another version 0x80006001, and a failed load leaves the record as it was
// before the framing's defaults apply.
//
// User settings storage:
//   "WaveAttr"   324 bytes of the data block (version, X range, X window kind, 4 padding bytes,
//                widths in rotations and seconds, rotation frequency, known flag, 7 padding bytes,
//                the Y ranges of the four orbit units), the six display flags, then the filter list
//                (qxchart's item list format, at most 1000 entries)
//   "UserAttr"   48 bytes, packed: version, three flags, label view (orientation int32, show value,
//                show argument, 2 padding bytes), page setup (orientation and paper int16, four
//                margins int32), value A int32, flag B byte, value C int32, value D int32
// View settings storage: the sub-storages "ScrPictAttr" and "PrnPictAttr", each with the streams
// "<dev>AxeAttr" (20 bytes), "<dev>PaneAttr" (13), "<dev>LineAttr" (20), "<dev>HandLabelAttr" (20).
//
// Writes answer the first write that fails (a short write is STG_E_MEDIUMFULL).
#pragma once

#include <QString>

#include <array>
#include <cstdint>

#include "qxchart/attrs.h"
#include "qxchart/drawing.h"
#include "qxchart/scale.h"
#include "qxchart/stgparams.h"
#include "qxchart/utils.h"

namespace ovo {

using qx::chart::CGrBrush;
using qx::chart::CGrFont;
using qx::chart::CGrPen;
using qx::chart::RangeRecord;

inline constexpr int32_t kOvoStgVersion = 3;

// Titles (string ids) of the records.
inline constexpr int32_t kTitleAxeAttr = 1376;
inline constexpr int32_t kTitlePaneAttr = 1377;
inline constexpr int32_t kTitleLineAttr = 1378;
inline constexpr int32_t kTitleLabelAttr = 1379;
inline constexpr int32_t kTitleScreenPictAttr = 1381;
inline constexpr int32_t kTitlePrinterPictAttr = 1382;
inline constexpr int32_t kTitleWaveAttr = 1386;
inline constexpr int32_t kTitleUserAttr = 1387;

inline constexpr size_t kDataBlockBytes = 320;
inline constexpr size_t kDataAttrBytes = 4 + kDataBlockBytes;
inline constexpr size_t kWaveFlagBytes = 6;
inline constexpr size_t kUserAttrBytes = 48;
inline constexpr size_t kPaneAttrBytes = 13;
inline constexpr size_t kAxeAttrBytes = 20;
inline constexpr size_t kLineAttrBytes = 20;
inline constexpr size_t kLabelAttrBytes = 20;

// The orbit units: the Y range and the display arrays of each.
enum OrbitUnit : int { kUnitDisplacement = 0, kUnitVelocity = 1, kUnitAcceleration = 2, kUnitOwn = 3 };
inline constexpr int kOrbitUnitCount = 4;

// The scale block: the X window of the waves and one Y range per orbit unit.
struct DataBlock {
  RangeRecord x;
  int32_t xWindowKind = 2;  // 0 width in rotations, 1 width in seconds, 2 from-to
  double widthRotations = 1.0;
  double widthSeconds = 1.0;
  double rotationFrequency = 1.0;  // rotations per second, of the selected run speed
  uint8_t rotationKnown = 0;
  std::array<RangeRecord, kOrbitUnitCount> y{};
};

class COV_DataAttr : public qx::chart::CStgParams {
 public:
  explicit COV_DataAttr(std::u16string streamName = {}, int32_t titleId = 0);

  // The modes of the five ranges to 1, 1 and the rotation frequency unknown; the values stay.
  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  void Assign(const COV_DataAttr& other);

  DataBlock& Block() { return block_; }
  const DataBlock& Block() const { return block_; }

 protected:
  void WriteBlock(qx::chart::StgWriter& w) const;
  static DataBlock ReadBlock(qx::chart::StgReader& r);

  DataBlock block_;
};

// The six display flags of the waves.
struct WaveFlags {
  uint8_t showOriginal = 1;    // the waves unfiltered
  uint8_t filtersChanged = 1;  // the waves must be filtered again
  uint8_t modified = 1;        // the waves must be reloaded and the panes rebuilt
  uint8_t showMarks = 1;       // once-per-turn marks
  uint8_t connectMarks = 1;    // the marks on the orbit joined by a line
  uint8_t showOrbitPath = 1;   // the orbit path
};

class COV_WaveAttr : public COV_DataAttr {
 public:
  explicit COV_WaveAttr(std::u16string streamName = u"WaveAttr", int32_t titleId = kTitleWaveAttr);

  // As the data record; manual Y ranges -20..20, -10..10, -30..30, -50..50; the flags 1; no
  // filters.
  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  // After a successful read filters-changed and modified are 1.
  HRESULT Read(IStream* stream) override;
  void Assign(const COV_WaveAttr& other);

  // The null identity with show-original set or no active filter, else the first active filter's.
  GUID SelectedFilter() const;

  WaveFlags& Flags() { return flags_; }
  const WaveFlags& Flags() const { return flags_; }
  qx::chart::ItemList& Filters() { return filters_; }
  const qx::chart::ItemList& Filters() const { return filters_; }

 private:
  WaveFlags flags_;
  qx::chart::ItemList filters_;
};

class COV_UserAttr : public qx::chart::CStgParams {
 public:
  explicit COV_UserAttr(std::u16string streamName = u"UserAttr", int32_t titleId = kTitleUserAttr);

  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  virtual qx::chart::PageParams* PageSetup() { return &page; }

  std::array<uint8_t, 3> flags{1, 0, 0};
  qx::chart::LabelOptions labelView;
  qx::chart::PageParams page;
  int32_t valueA = 1;
  uint8_t flagB = 1;
  int32_t valueC = 350;
  int32_t valueD = -1;
};

// The label of a unit for axis titles and exports in the language: a unit code that is no
// vibration unit gives "mV" for 104 and nothing else; vibration units (0, 101-103, 111-113) are
// named by the orbit unit and the unit system (1 SI, others imperial); orbit unit 3 is "mV".
// False (empty text) when there is no label.
bool UnitLabel(int orbitUnit, long unitCode, long unitSystem, LANGID language, QString* text);

// ---- Picture attributes ----

inline constexpr COLORREF kScreenBackColor = 0x00777777;
inline constexpr COLORREF kPrinterBackColor = 0x00FFFFFF;

class COV_AxeAttr : public qx::chart::IAxeAttr, public qx::chart::CStgParams {
 public:
  explicit COV_AxeAttr(std::u16string streamName = u"ScrAxeAttr");

  CGrFont* GetFont() override { return &font_; }
  COLORREF GetTextColor() const override { return v.textColor; }
  CGrPen* GetAxePen() override { return &linePen_; }
  CGrPen* GetFillPen() override { return &fillPen_; }
  COLORREF GetFillColor() const override { return v.fillColor; }

  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  void Rebuild();

  struct Values {
    COLORREF lineColor = 0x00C0C0C0;
    COLORREF fillColor = 0x0000FFFF;
    COLORREF textColor = 0x00C0C0C0;
    int32_t textHeight = 17;
  } v;

 private:
  CGrFont font_;
  CGrPen linePen_;
  CGrPen fillPen_;
};

class COV_PaneAttr : public qx::chart::IPaneAttr, public qx::chart::CStgParams {
 public:
  explicit COV_PaneAttr(std::u16string streamName = u"ScrPaneAttr", COLORREF defaultBack = kScreenBackColor);

  bool IsGrid() const override { return v.grid != 0; }
  CGrPen* GetFramePen() override { return &framePen_; }
  CGrBrush* GetBackBrush() override { return &backBrush_; }
  COLORREF GetBackColor() const override { return v.backColor; }
  // The second panel colour set is the one set.
  COLORREF GetWallBackColor() const override { return v.backColor; }
  CGrPen* GetWallFramePen() override { return &framePen_; }
  CGrBrush* GetWallBackBrush() override { return &backBrush_; }

  // The defaults of the pane's device (white background for the printer).
  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  void Rebuild();

  struct Values {
    uint8_t grid = 1;
    COLORREF frameColor = 0x00C0C0C0;
    COLORREF backColor = kScreenBackColor;
  } v;

 private:
  COLORREF defaultBack_;
  CGrPen framePen_;
  CGrBrush backBrush_;
};

class COV_LineAttr : public qx::chart::IGrLineAttr, public qx::chart::CStgParams {
 public:
  explicit COV_LineAttr(std::u16string streamName = u"ScrLineAttr");

  // Every line slot of the framework's interface is the one graph pen or colour.
  CGrPen* GetSignalPen() override { return &graphPen_; }
  COLORREF GetSignalColor() const override { return v.graphColor; }
  CGrPen* GetActiveSignalPen() override { return &graphPen_; }
  COLORREF GetActiveSignalColor() const override { return v.graphColor; }
  CGrPen* GetFillSignalPen() override { return &graphPen_; }
  CGrPen* GetSpectrumMaskPen() override { return &graphPen_; }
  CGrPen* GetBandLinePen() override { return &graphPen_; }
  CGrPen* GetCursorPen() override { return &cursorPen_; }
  COLORREF GetCursorColor() const override { return v.cursorColor; }
  CGrPen* GetPhaseMarkPen() { return &markPen_; }
  CGrPen* GetPhaseMarkPathPen() { return &markPathPen_; }

  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  void Rebuild();

  struct Values {
    COLORREF graphColor = 0x0000FF00;
    COLORREF markColor = 0x0000FFFF;
    COLORREF markPathColor = 0x0000FFFF;
    COLORREF cursorColor = 0x0000FFFF;
  } v;

 private:
  CGrPen graphPen_;
  CGrPen markPen_;
  CGrPen markPathPen_;
  CGrPen cursorPen_;
};

class COV_LabelAttr : public qx::chart::ILabelAttr, public qx::chart::CStgParams {
 public:
  explicit COV_LabelAttr(std::u16string streamName = u"ScrHandLabelAttr");

  CGrFont* GetFont() override { return &font_; }
  CGrPen* GetMarkPen() override { return &tickPen_; }
  CGrBrush* GetBackBrush() override { return &backBrush_; }
  CGrBrush* GetActiveBackBrush() override { return &backBrush_; }
  COLORREF GetBackColor() const override { return v.backColor; }
  COLORREF GetActiveBackColor() const override { return v.backColor; }

  void SetDefaults() override;
  HRESULT Write(IStream* stream) override;
  HRESULT Read(IStream* stream) override;
  void Rebuild();

  struct Values {
    COLORREF textColor = 0x00FFFF00;
    int32_t textHeight = 15;
    COLORREF backColor = 0x00777777;
    COLORREF tickColor = 0x0000FFFF;
  } v;

 private:
  CGrFont font_;
  CGrPen tickPen_;
  CGrBrush backBrush_;
};

// The picture attributes of one device (0 screen "ScrPictAttr", 1 printer "PrnPictAttr"): the four
// part records in the sub-storage of that name, axes, pane, lines, labels in that order. Save and
// load answer the first failure of the parts (a part that fails to load takes its defaults); a
// missing sub-storage gives all parts their defaults and 1.
class COV_PictAttr : public qx::chart::IPictAttr, public qx::chart::CStgCombiParams {
 public:
  explicit COV_PictAttr(int device);

  qx::chart::IAxeAttr* GetAxeAttr() override { return &axe_; }
  qx::chart::IPaneAttr* GetPaneAttr() override { return &pane_; }
  qx::chart::IGrLineAttr* GetLineAttr() override { return &line_; }
  qx::chart::ILabelAttr* GetHandLabelAttr() override { return &label_; }
  qx::chart::ILabelAttr* GetAutoLabelAttr() override { return nullptr; }
  int GetDeviceKind() const override { return device_; }

  void SetDefaults() override {}
  HRESULT Write(IStream*) override { return S_OK; }
  HRESULT Read(IStream*) override { return S_OK; }
  void SetSubDefaults() override;
  HRESULT WriteSub(IStorage* sub) override;
  HRESULT ReadSub(IStorage* sub) override;

  // The names, kinds and values of the other device's record; the device index stays.
  void Assign(const COV_PictAttr& other);
  void RebuildAll();

  COV_AxeAttr& Axe() { return axe_; }
  COV_PaneAttr& Pane() { return pane_; }
  COV_LineAttr& Line() { return line_; }
  COV_LabelAttr& Label() { return label_; }

 private:
  int device_;
  COV_AxeAttr axe_;
  COV_PaneAttr pane_;
  COV_LineAttr line_;
  COV_LabelAttr label_;
};

}  // namespace ovo
