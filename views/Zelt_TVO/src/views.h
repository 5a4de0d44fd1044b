// The two chart views of the amplitude-phase control on the chart pane (tvopane.h):
//
//   CTVInfoBar         an information bar: parts by their right edges, one text each
//   CAxisXYSetBode     the frequency, amplitude and phase axes over their scales
//   CAxisXYSetNyquist  the two symmetric amplitude axes of the polar plane
//   CBodeView          amplitude over phase against the rotation frequency (CBodePict)
//   CPolarView         the vibration vectors in the complex plane (CNyquistPict)
//
// The scales are bound to the axis-range groups of the view's data settings, so every zoom, drag,
// scroll or option change is written into the settings saved with the control. Frequencies stay in
// Hz in the records, scales and settings; with the unit rpm the texts show 60 times the value.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "axis.h"
#include "cursor.h"
#include "dataattr.h"
#include "dragscale.h"
#include "pictattr.h"
#include "pict.h"
#include "qxchart/axeset.h"
#include "qxchart/infobar.h"
#include "scales.h"
#include "tvopane.h"

namespace tvo {

class CTVSignalList;
class CTV_UIOptions;

// The number format of the views, their status lines and the print table: fixed notation with the
// decimals, the field width of the chart framework's number format, a blank before values of 0 or
// more.
QString TvNumberText(double value, int decimals);

// An information bar (a status bar of a few parts): the chart framework's.
class CTVInfoBar : public qx::chart::CInfoBar {
 public:
  using CInfoBar::CInfoBar;
};

// The drawing set of the options' current output device.
CTV_PictAttr* CurrentPictAttr(CTV_UIOptions* owner);

// The axes of the Bode chart: frequency (X), amplitude and phase over their scales, made only with
// an owner, on the axis attributes of the owner's current drawing set.
template <class AxisX, class AxisY, class AxisPhase>
class CAxisXYSetBode final : public ITV_AxisSet, public qx::chart::IScaleSetController {
 public:
  CAxisXYSetBode(CTV_UIOptions* owner, qx::chart::IScale* frequency, qx::chart::IScale* amplitude,
                 qx::chart::IScale* phase)
      : frequency_(frequency), amplitude_(amplitude), phase_(phase), owner_(owner) {
    if (!owner_) return;
    CTV_AxisAttr* attr = &CurrentPictAttr(owner_)->axis;
    x_ = std::make_unique<AxisX>(frequency_, attr);
    y_ = std::make_unique<AxisY>(amplitude_, attr);
    p_ = std::make_unique<AxisPhase>(phase_, attr);
  }

  // ---- ITV_AxisSet ----
  CAxisBuild* GetXAxis() const override { return x_.get(); }
  CAxisBuild* GetYAxis() const override { return y_.get(); }
  CAxisBuild* GetPhaseAxis() const override { return p_.get(); }
  // The layout flags cleared; the axes take the attributes of the current output.
  void Reset() override {
    if (!owner_) return;
    CTV_AxisAttr* attr = &CurrentPictAttr(owner_)->axis;
    for (CAxisBuild* a : {GetXAxis(), GetYAxis(), GetPhaseAxis()})
      if (a) {
        a->SetAttr(attr);
        a->SetState(0);
      }
  }
  AxisX* X() const { return x_.get(); }
  CTV_UIOptions* Owner() const { return owner_; }

  // ---- qx::chart::IScaleSetController ----
  int SetUseSecondX(int) override { return 0; }
  int SetUseSecondY(int) override { return 0; }
  qx::chart::IScale* GetScaleX() override { return frequency_; }
  // The phase scale for a phase graph, else the amplitude scale.
  qx::chart::IScale* GetScaleYFor(qx::chart::CGraph* graph) override {
    return graph && CBodePict::IsPhaseGraph(dynamic_cast<CGraph*>(graph)) ? phase_ : amplitude_;
  }
  qx::chart::IScale* GetScaleY() override { return amplitude_; }
  int GetScaleCount() override { return 2; }
  void SetTitleX(const QString& title) override {
    if (x_) x_->SetTitle(title);
  }
  void SetTitleY(const QString& title) override {
    if (y_) y_->SetTitle(title);
  }
  void SetTitlePhase(const QString& title) {
    if (p_) p_->SetTitle(title);
  }

 private:
  qx::chart::IScale* frequency_;
  qx::chart::IScale* amplitude_;
  qx::chart::IScale* phase_;
  CTV_UIOptions* owner_;
  std::unique_ptr<AxisX> x_;
  std::unique_ptr<AxisY> y_;
  std::unique_ptr<AxisPhase> p_;
};

// The axes of the Nyquist plane: X (real part) and Y (imaginary part), no phase axis.
template <class AxisX, class AxisY>
class CAxisXYSetNyquist final : public ITV_AxisSet, public qx::chart::IScaleSetController {
 public:
  CAxisXYSetNyquist(CTV_UIOptions* owner, qx::chart::IScale* x, qx::chart::IScale* y)
      : xScale_(x), yScale_(y), owner_(owner) {
    if (!owner_) return;
    CTV_AxisAttr* attr = &CurrentPictAttr(owner_)->axis;
    x_ = std::make_unique<AxisX>(xScale_, attr);
    y_ = std::make_unique<AxisY>(yScale_, attr);
  }

  CAxisBuild* GetXAxis() const override { return x_.get(); }
  CAxisBuild* GetYAxis() const override { return y_.get(); }
  CAxisBuild* GetPhaseAxis() const override { return nullptr; }
  void Reset() override {
    if (!owner_) return;
    CTV_AxisAttr* attr = &CurrentPictAttr(owner_)->axis;
    for (CAxisBuild* a : {GetXAxis(), GetYAxis()})
      if (a) {
        a->SetAttr(attr);
        a->SetState(0);
      }
  }

  int SetUseSecondX(int) override { return 0; }
  int SetUseSecondY(int) override { return 0; }
  qx::chart::IScale* GetScaleX() override { return xScale_; }
  qx::chart::IScale* GetScaleYFor(qx::chart::CGraph*) override { return yScale_; }
  qx::chart::IScale* GetScaleY() override { return yScale_; }
  int GetScaleCount() override { return 1; }
  // The X axis carries no title of its own here.
  void SetTitleX(const QString&) override {}
  void SetTitleY(const QString& title) override {
    if (y_) y_->SetTitle(title);
  }

 private:
  qx::chart::IScale* xScale_;
  qx::chart::IScale* yScale_;
  CTV_UIOptions* owner_;
  std::unique_ptr<AxisX> x_;
  std::unique_ptr<AxisY> y_;
};

// A Bode Y drag scale fixed to one tile (0 amplitude, 1 phase): it hovers and drags only on that
// tile's band, zooming the tile's scale.
class CBodeTileDragY final : public CBodeDragScaleY {
 public:
  CBodeTileDragY(CBodePict* picture, IScaleController* scale, int tile)
      : CBodeDragScaleY(picture, scale, scale), tile_(tile) {}
  bool Begin(POINT p) override;
  int OnMouseMove(ChartDC* dc, POINT p, bool buttonDown) override;
  int Tile() const { return tile_; }

 private:
  // The tile's graph of the active track, else the tile's first graph.
  CGraph* TileGraph() const;
  int tile_;
};

// What both views keep: the second information bar, the measure list and the data build flag.
class CTVChartView : public CTVPane {
 public:
  // The option dialog of the views as the tests see it: given the start page, it answers the
  // dialog's result (negative: nothing to apply).
  using OptionDialogHook = std::function<int(int startPage)>;

  CTVInfoBar* CursorBar() const { return cursorBar_; }
  CTVInfoBar* RangeBar() const;
  CTVSignalList* ReadoutPanel() const { return readoutPanel_; }
  bool GraphsBuilt() const { return built_; }
  // The measures changed: the next OnDataChanged builds the graphs again.
  void ClearGraphsBuilt() { built_ = false; }
  // Builds the graphs once per data load, then redraws.
  virtual void OnDataChanged(int refresh) = 0;
  // Part widths of both bars from the width W of the first: w = W / 5; edges 2w, 3w, 4w, -1 and
  // w, w + w / 2, 3w + w / 2, -1. Both bars are cleared.
  void LayoutStatusLines();
  // The unit (0 Hz, 1 rpm) into the view's settings, the pane's, "UNIT_TYPE_CHANGED" (0, unit) to
  // the control window and a redraw; nothing for the current unit.
  void SetFrequencyUnit(int unit) override;
  // The base flag of the measure of this position only (-1: none); true when no measure has it.
  bool SetBaseMeasure(LONG position);
  // The name of the measured parameter (the control's chart title).
  QString ParameterName() const;
  void SetOptionDialogHook(OptionDialogHook hook) { dialogHook_ = std::move(hook); }
  // The title texts in the control's language.
  QString Text(UINT id) const;

 protected:
  bool InitView(QWidget* parent, QWidget* infoBar1, CTVInfoBar* infoBar2, CTVSignalList* list,
                CTV_UIController* owner, CTVMenuManager* menus, CTV_SignalArray* measures);
  // The settings' unit field.
  virtual int32_t& SettingsUnit() = 0;
  // Its unit (1 rpm; any other value Hz, 0).
  int SettingsUnitIndex() { return SettingsUnit() == 1 ? 1 : 0; }
  // After the option dialog: the settings' unit becomes the control's and then the view's.
  void TakeSettingsUnit();
  virtual void SetXAxisTitle() = 0;
  void ClearBars();
  // The measure whose base flag is set (the first), and its graph in the picture.
  CTV_Measure* BaseMeasure() const;
  CTV_Measure* MeasureAtPosition(LONG position) const;

  CTVInfoBar* cursorBar_ = nullptr;
  CTVSignalList* readoutPanel_ = nullptr;
  bool built_ = false;
  OptionDialogHook dialogHook_;
  // The track records of the graphs (one per measure with records).
  std::vector<std::unique_ptr<ITV_TrackRecord>> tracks_;
};

class CBodeView final : public CTVChartView {
 public:
  CBodeView();
  ~CBodeView() override;

  // False unless the pane is created and both the second bar and the list are given. Binds the
  // scales to the frequency, amplitude and phase groups of the Bode settings (amplitude view from 0,
  // phase 0..360), makes the axes, the picture, the cursor and the three drag scales, then sets the
  // axis titles.
  bool Init(QWidget* parent, QWidget* infoBar1, CTVInfoBar* infoBar2, CTVSignalList* list, CTV_UIController* owner,
            CTVMenuManager* menus, CTV_SignalArray* measures);

  // ---- CTVPane ----
  CPict* GetPicture() const override { return pict_.get(); }
  qx::chart::IScale* GetXScale() const override { return const_cast<CZeroBasedScale*>(&freqScale_); }
  // The amplitude scale while an amplitude graph is active, else the phase scale.
  qx::chart::IScale* GetVerticalScale() const override;
  CAxisBuild* GetVerticalAxis() const;
  CCursor* GetCursor() const override { return cursor_.get(); }
  CDragScale* GetDragX() const override { return dragX_.get(); }
  bool IsYDragging() const override;
  bool IsYDragShown() const override;
  int YDragHover(ChartDC* dc, POINT p, bool buttonDown) override;
  void YDragBegin(POINT p) override;
  void YDragEnd(ChartDC* dc) override;
  int GetChartType() const override { return kChartTypeBode; }
  // With the "Pair" label kind the other tile's graph of the measure gets a label at the same
  // frequency as well; the label made last is answered.
  CLabel* AddLabelAtCursor() override;
  void UpdateCursorReadout() override;
  void UpdateStatusLine() override;
  void OnActiveChanged() override { UpdateStatusLine(); }
  bool OnCommand(int command) override;
  // 32778 first sets a zoomed phase scale (or any below stage 2) back to 0..360 in range mode 1;
  // then the pane's step.
  bool OnCommandState(int command);

  // ---- Data ----
  // Amplitude (2k) and phase (2k + 1) graphs of every measure with records, in list order; the
  // outputs fold from 0 (the span from 0.001).
  void BuildGraphs(double* ampMin, double* ampMax, double* freqMin, double* freqMax, double* span);
  void SetScales(double a, double b, double c, double d, double e);
  // Builds the graphs once per data load (labels kept by measure), then redraws.
  void OnDataChanged(int refresh) override;
  bool SetAxisTitles();
  void SetXAxisTitle() override;

  CZeroBasedScale& FrequencyScale() { return freqScale_; }
  CZeroBasedScaleY& AmplitudeScale() { return ampScale_; }
  CPhaseScaleY& PhaseScale() { return phaseScale_; }
  CBodePict* Pict() const { return pict_.get(); }
  CBodeTileDragY* DragAmp() const { return dragAmp_.get(); }
  CBodeTileDragY* DragPhase() const { return dragPhase_.get(); }
  using Axes = CAxisXYSetBode<CFreqLineAxisX, CTileParLineAxisY, CTileParLinePhaseAxisY>;
  Axes* AxisSet() const { return axes_.get(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;
  int32_t& SettingsUnit() override;

 private:
  // The drag scales, the cursor, the picture and the axes, in that order (each uses the next).
  void ReleaseParts();
  // Option dialog on a start page (0 data, 1 Y, 2 X).
  void RunOptionDialog(int page);
  void ZoomX(int kind);
  void ZoomY(int kind);

  CZeroBasedScale freqScale_{1e-6};
  CZeroBasedScaleY ampScale_{1e-6};
  CPhaseScaleY phaseScale_{1e-6};
  std::unique_ptr<Axes> axes_;
  std::unique_ptr<CBodePict> pict_;
  std::unique_ptr<CBodeCursor> cursor_;
  std::unique_ptr<CDragScaleX> dragX_;
  std::unique_ptr<CBodeTileDragY> dragAmp_;
  std::unique_ptr<CBodeTileDragY> dragPhase_;
};

class CPolarView final : public CTVChartView {
 public:
  CPolarView();
  ~CPolarView() override;

  // Binds the Y scale to group 2, the X scale to group 4 and the frequency scale to group 1 of
  // the Nyquist settings, makes the axes, the picture, the cursor (sector mode when not static and
  // the automatic labels are on) and the X drag scale, then sets the axis titles.
  bool Init(QWidget* parent, QWidget* infoBar1, CTVInfoBar* infoBar2, CTVSignalList* list, CTV_UIController* owner,
            CTVMenuManager* menus, CTV_SignalArray* measures);

  CPict* GetPicture() const override { return pict_.get(); }
  qx::chart::IScale* GetXScale() const override { return const_cast<CNyquistScale*>(&xScale_); }
  qx::chart::IScale* GetVerticalScale() const override { return const_cast<CNyquistScale*>(&yScale_); }
  CCursor* GetCursor() const override { return cursor_.get(); }
  CDragScale* GetDragX() const override { return dragX_.get(); }
  int GetChartType() const override { return kChartTypeNyquist; }
  // First placement and after a layout change as the pane does; otherwise only shown again.
  bool DrawCursor(ChartDC* dc) override;
  // The nearest point of the active curve.
  bool MoveCursorTo(POINT at) override;
  void UpdateCursorReadout() override;
  void UpdateStatusLine() override;
  void OnActiveChanged() override { UpdateStatusLine(); }
  bool OnCommand(int command) override;
  bool OnCommandState(int command);
  void RelayoutPicture(bool reset) override;

  // ---- Scroll bars on the symmetric scales ----
  void UpdateScrollBar(int bar) override;
  void OnScroll(int bar, int code, int count, int thumb = 0) override;

  // ---- Data ----
  void BuildGraphs(double* ampMin, double* radius, double* freqMin, double* freqMax, double* span);
  // The radius R (widened to an enabled reference level in the static mode) on both scales as
  // data range and view; R = 0 gives range mode 1 and full scroll bars.
  void SetScales(double ignored, double radius, double freqMin, double freqMax, double span);
  void OnDataChanged(int refresh) override;
  bool SetAxisTitles();
  void SetXAxisTitle() override;
  bool SetYAxisTitle(int unit);

  CNyquistScale& XScale() { return xScale_; }
  CNyquistScale& YScale() { return yScale_; }
  CAxisScale& FrequencyScale() { return freqScale_; }
  CNyquistPict* Pict() const { return pict_.get(); }
  bool SectorMode() const { return sectorMode_; }
  using Axes = CAxisXYSetNyquist<CNyquistAxisX, CNyquistAxisY>;
  Axes* AxisSet() const { return axes_.get(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  int32_t& SettingsUnit() override;

 private:
  // The X drag scale, the cursor, the picture and the axes, in that order (each uses the next).
  void ReleaseParts();
  void RunOptionDialog(int page);
  // Sector mode: not static and the automatic labels on.
  void UpdateSectorMode();
  // The picture's options from the settings (work mode, labels, check levels).
  void UpdatePictOptions();
  // Both scales full at (-R, R), R the X data maximum; true when one changed.
  bool FullPlane();

  CNyquistScale xScale_{1e-6};
  CNyquistScale yScale_{1e-6};
  CAxisScale freqScale_{1e-6};
  std::unique_ptr<Axes> axes_;
  std::unique_ptr<CNyquistPict> pict_;
  std::unique_ptr<CNyquistCursor> cursor_;
  std::unique_ptr<CDragScaleNyq> dragX_;
  bool sectorMode_ = false;
};

}  // namespace tvo
