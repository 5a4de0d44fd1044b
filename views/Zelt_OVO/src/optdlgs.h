// The option dialogs of the orbit view and their controls: the marker line button, the width
// edits, the view options dialog (Panel, Axes, Lines and Labels pages on a working copy of the
// screen or printer picture attributes) and the wave options dialog (data view, Y-axis and X-axis
// pages on working copies of the wave settings and the orbit unit). Both dialogs are the chart
// framework's option dialog with its tab widget of pages; controls carry their template numbers as
// object names ("763").
//
// End codes: 0 when settings were taken over (now or by an earlier Apply of the same opening), 4
// when nothing was. A dialog object serves one opening, so an Apply never outlives it. A failed
// save of the taken-over settings is shown to the user (text 1251 and the storage's code); the
// values stay taken over in memory.
#pragma once

#include <QString>

#include <memory>

#include "qxchart/optdlg.h"
#include "qxchart/pickers.h"
#include "qxchart/stgparams.h"
#include "settings.h"
#include "uioptions.h"

class QCheckBox;
class QPlainTextEdit;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ovo {

// A text of the library's table in the options' language (Russian without options).
QString OptText(const qx::chart::CUIOptions* options, unsigned id);

// ---- Marker line button ----

// The line sample of the line page with five markers on it: ticks (kind 2), filled circles (kind 1)
// or none (0), half-size 3 x the line pen's width, spread over the line 6 pixels in from each end.
class CMarkerLineButton : public qx::chart::CLineButton {
 public:
  enum Kind { kNone = 0, kCircle = 1, kTick = 2 };
  explicit CMarkerLineButton(QWidget* parent = nullptr) : CLineButton(parent) {}
  CGrPen& GetMarkerPen() { return markerPen_; }
  void SetMarkerPen(const CGrPen& pen);
  int MarkerKind() const { return kind_; }
  void SetMarkerKind(int kind);
  // The button's drawing into a rectangle of a context.
  void PaintTo(qx::chart::ChartDC& dc, const RECT& r) { PaintButton(dc, r); }

 protected:
  void PaintButton(qx::chart::ChartDC& dc, const RECT& r) override;

 private:
  CGrPen markerPen_{1, 0, qx::chart::PS_SOLID};
  int kind_ = kNone;
};

// ---- Width edits ----

// A width in seconds: from 0 up to the linked maximum field's value (or the fixed upper limit).
class CWidthInSecEdit : public qx::chart::CRangeEdit {
 public:
  explicit CWidthInSecEdit(QWidget* parent = nullptr) : CRangeEdit(parent) {}
  double LowerLimit() const override { return 0.0; }
  double UpperLimit() const override { return CRangeEdit::UpperLimit() - LowerLimit(); }
};

// A width in rotations: the seconds' upper limit times the rotations per second when that is at
// least 1e-6, else the seconds' limit unchanged.
class CWidthInRotationEdit : public qx::chart::CRangeEdit {
 public:
  explicit CWidthInRotationEdit(QWidget* parent = nullptr) : CRangeEdit(parent) {}
  double LowerLimit() const override { return 0.0; }
  double UpperLimit() const override;
  double RotationsPerSecond() const { return rps_; }
  void SetRotationsPerSecond(double rps) { rps_ = rps; }

 private:
  double rps_ = 1.0;
};

// ---- Dialog and page bases ----

// The wave options dialog's base: the pages of the derived dialog, Apply hidden, Cancel 1160 and
// OK 1158 in the options' language.
class COV_OptDlg : public qx::chart::CSV_OptDlg {
 public:
  COV_OptDlg(COV_UIOptions* options, QWidget* parent = nullptr);
  // Without options nothing opens: -1.
  int DoModal() { return ovoOptions_ ? CSV_OptDlg::DoModal() : -1; }
  void Initialize() override;
  COV_UIOptions* Options() const { return ovoOptions_; }

 protected:
  COV_UIOptions* ovoOptions_;
};

// The page base of the view options: the working copy and the library's texts.
class COV_ViewParamsPageWindow : public qx::chart::CSV_ParamsPageWindow {
 public:
  COV_ViewParamsPageWindow(qx::chart::CUIOptions* options, int templateId, qx::chart::ParamsKind kind,
                           COV_PictAttr* copy, QString title);
  QString Text(unsigned id) const override { return OptText(options_, id); }
  // The colour of a colour control; false for another control.
  virtual bool GetColor(int id, COLORREF* colour) const = 0;
  virtual void SetColor(int id, COLORREF colour) = 0;
  virtual void SetTextHeight(int id, int height) {
    (void)id;
    (void)height;
  }
  // A click on a colour control: the colour dialog from the current colour; a cancel sets the
  // current colour again (the page counts as changed).
  void OnColorClicked(int id);
  COV_PictAttr* Copy() const { return copy_; }

 protected:
  // A sample button on a control number, its click opening the colour dialog, with the tooltip 1359.
  template <class B>
  B* AddColorControl(int id, const QRect& g);
  // A text-height edit (9 to 36) and its up-down control.
  qx::chart::CRangeEdit* AddHeightEdit(int editId, int upDownId, const QRect& g, int height);
  void SetIntValue(int upDownId, int value) override;
  // The control repainted when the page is shown, and the page marked changed.
  void Changed(int id);

  COV_PictAttr* copy_;
  int upDownEdit_[2][2] = {{0, 0}, {0, 0}};
  bool loading_ = false;
};

class COV_PaneParamsPage : public qx::chart::CSV_ParamsPageT<758, COV_ViewParamsPageWindow> {
 public:
  COV_PaneParamsPage(COV_UIOptions* options, COV_PictAttr* copy, QString title);
  void LoadValues() override;
  bool GetColor(int id, COLORREF* colour) const override;
  void SetColor(int id, COLORREF colour) override;

 private:
  qx::chart::CColorButton* back_;
  qx::chart::CLineButton* frame_;
  QCheckBox* grid_;
};

class COV_AxeParamsPage : public qx::chart::CSV_ParamsPageT<771, COV_ViewParamsPageWindow> {
 public:
  COV_AxeParamsPage(COV_UIOptions* options, COV_PictAttr* copy, QString title);
  void LoadValues() override;
  int OnSetActive() override;
  bool GetColor(int id, COLORREF* colour) const override;
  void SetColor(int id, COLORREF colour) override;
  void SetTextHeight(int id, int height) override;

 private:
  qx::chart::CLineButton* line_;
  qx::chart::CLineButton* fill_;
  qx::chart::CTextViewButton* text_;
  qx::chart::CRangeEdit* height_;
};

class COV_LineParamsPage : public qx::chart::CSV_ParamsPageT<782, COV_ViewParamsPageWindow> {
 public:
  COV_LineParamsPage(COV_UIOptions* options, COV_PictAttr* copy, QString title);
  void LoadValues() override;
  int OnSetActive() override;
  bool GetColor(int id, COLORREF* colour) const override;
  void SetColor(int id, COLORREF colour) override;
  CMarkerLineButton* Button(int id) const;

 private:
  CMarkerLineButton* graph_;
  CMarkerLineButton* marks_;
  CMarkerLineButton* path_;
  CMarkerLineButton* cursor_;
};

class COV_LabelParamsPage : public qx::chart::CSV_ParamsPageT<801, COV_ViewParamsPageWindow> {
 public:
  COV_LabelParamsPage(COV_UIOptions* options, COV_PictAttr* copy, QString title);
  void LoadValues() override;
  bool GetColor(int id, COLORREF* colour) const override;
  void SetColor(int id, COLORREF colour) override;
  void SetTextHeight(int id, int height) override;

 private:
  qx::chart::CColorButton* back_;
  qx::chart::CLineButton* tick_;
  qx::chart::CTextViewButton* text_;
  qx::chart::CRangeEdit* height_;
};

// ---- View options dialog ----

// The screen (device 0) or printer (1) picture attributes of the options' view dialog device on a
// working copy: caption 1381 or 1382, Apply 1159 enabled while a page is changed. Apply and OK
// take the copy over into the options and save it into the view-properties storage; Apply then
// asks the owner to redraw ("REFRESH_VIEW").
class COV_ViewOptDlg : public qx::chart::CSV_OptDlg {
 public:
  COV_ViewOptDlg(COV_UIOptions* options, QWidget* parent = nullptr);
  ~COV_ViewOptDlg() override;
  // Without options nothing opens: -1.
  int DoModal() { return ovoOptions_ ? CSV_OptDlg::DoModal() : -1; }
  void Initialize() override;
  void OnParamsModified(qx::chart::ParamsKind kind, qx::chart::CSV_ParamsPageWindow* page, bool modified) override;
  COV_PictAttr* Copy() const { return copy_.get(); }
  int Device() const { return device_; }

 protected:
  void CreatePages() override;
  void Apply() override;
  void AfterApply() override;

 private:
  COV_UIOptions* ovoOptions_;
  int device_ = 0;
  std::unique_ptr<COV_PictAttr> copy_;
};

// The view options dialog run modally over the owner for the options' device.
int RunViewOptionsDialog(COV_UIOptions& options, QWidget* owner);

// ---- Range pages ----

// The range page of the wave options: limits 712/714 by the data (709) or by hand (710), the view
// 705/707, the unit texts 715/708, the wave dialog's notices.
class COV_RangePageWindow : public qx::chart::CSV_RangePageWindow {
 public:
  COV_RangePageWindow(qx::chart::CUIOptions* options, int templateId, qx::chart::ParamsKind kind, QString title);
  QString Text(unsigned id) const override { return OptText(options_, id); }

 protected:
  COV_UIOptions* ovoOptions_;
};

// With the unit radios 701/702/703 (acceleration, velocity, displacement), usable only when the
// loaded data are vibration data.
class COV_RangeYPageWindow : public qx::chart::CSV_RangeYPageWindow {
 public:
  COV_RangeYPageWindow(qx::chart::CUIOptions* options, int templateId, qx::chart::ParamsKind kind, QString title);
  QString Text(unsigned id) const override { return OptText(options_, id); }
  QString GetUnitText() override;
  int GetSystemOfUnits() override { return ovoOptions_->UnitSystem(); }
  int GetArrayUnit() override { return ovoOptions_->DataUnit(); }

 protected:
  COV_UIOptions* ovoOptions_;
};

class COV_Wave_Y_ParamsPage : public qx::chart::CSV_ParamsPageT<700, COV_RangeYPageWindow> {
 public:
  COV_Wave_Y_ParamsPage(COV_UIOptions* options, COV_WaveAttr* wave, int* orbitUnit, QString title);
  RangeRecord* GetRange() override;
  int GetUnitKind() override { return *unit_; }
  void SetUnitKind(int kind) override { *unit_ = kind; }

 private:
  COV_WaveAttr* wave_;
  int* unit_;
};

// The time axis: the view as a from-to range (213), a width in rotations (211, edit 721) or in
// seconds (212, edit 720).
class COV_Wave_X_ParamsPage : public qx::chart::CSV_ParamsPageT<730, COV_RangePageWindow> {
 public:
  COV_Wave_X_ParamsPage(COV_UIOptions* options, COV_WaveAttr* wave, QString title);
  ~COV_Wave_X_ParamsPage() override;
  RangeRecord* GetRange() override { return &wave_->Block().x; }
  QString GetUnitText() override { return Text(2099); }
  std::string GetNumberFormat() override { return "%.3f"; }
  void OnInitDialog() override;
  void LoadValues() override;
  void Reload() override;
  void LinkEdits(bool on) override;
  void OnCommand(int id) override;
  void OnEditKillFocus(qx::chart::CRangeEdit* field) override;

  DataBlock& WidthSettings() { return wave_->Block(); }
  void EnableWidthControls();
  void WidthFromRange();
  // The view from the width: from the limits' start, or (at OK) from the view's start.
  void RangeFromWidth(bool fromViewStart);
  bool IsInitialized() const { return inited_; }

 private:
  void effectiveView(double* from, double* to) const;
  void onWidthChanged(qx::chart::CRangeEdit* edit);

  COV_WaveAttr* wave_;
  QRadioButton* fromTo_;
  QRadioButton* rotations_;
  QRadioButton* seconds_;
  CWidthInRotationEdit* rotationsEdit_;
  CWidthInSecEdit* secondsEdit_;
};

// ---- Wave options ----

// The data view page: the original signal (739) or one of the band filters of the list (742),
// Add (743), Edit (744), Delete (745).
class COV_WaveParamsPage : public qx::chart::CSV_ParamsPageT<738> {
 public:
  // The filter list holds as many entries as its stream format.
  static constexpr size_t kMaxFilters = qx::chart::kMaxItemListEntries;
  COV_WaveParamsPage(COV_UIOptions* options, COV_WaveAttr* wave, QString title);
  QString Text(unsigned id) const override { return OptText(options_, id); }
  void LoadValues() override;
  void OnCommand(int id);
  void FillList();
  void EnableButtons();
  void SetActiveFilter(int index);
  int ActiveFilterIndex() const;
  QTreeWidget* List() const { return list_; }
  QCheckBox* ShowOriginal() const { return original_; }

 private:
  void onItemChanged(QTreeWidgetItem* item);
  int selectedRow() const;
  void setRow(QTreeWidgetItem* item, const qx::chart::ItemDef& filter);
  void selectRow(int row);

  COV_WaveAttr* wave_;
  QCheckBox* original_;
  QTreeWidget* list_;
  bool filling_ = false;
};

// Working copies of the wave settings and the orbit unit; caption 1384; pages data view (1109),
// Y axis (2070), X axis (2069), the options' page shown first. OK takes them over when a page was
// changed: the X page's view from its width, the settings into the options and into "WaveAttr" of
// the user-properties storage, the orbit unit.
class COV_WaveOptDlg : public COV_OptDlg {
 public:
  COV_WaveOptDlg(COV_UIOptions* options, QWidget* parent = nullptr);
  ~COV_WaveOptDlg() override;
  void Initialize() override;
  COV_WaveAttr* WaveCopy() const { return wave_.get(); }
  int OrbitUnit() const { return unit_; }
  COV_Wave_X_ParamsPage* XPage() const { return xPage_; }

 protected:
  void CreatePages() override;
  void Apply() override;

 private:
  std::unique_ptr<COV_WaveAttr> wave_;
  int unit_ = 0;
  COV_Wave_X_ParamsPage* xPage_ = nullptr;
};

// The wave pane's dialog run modally: 0 taken over, 4 nothing taken over.
int RunWaveOptionsDialog(COV_UIOptions& options, QWidget* owner);

// ---- Save-parameters dialog (template 817) ----

// The comment of a CSV (export kind 0) or workbook (1) export: the multi-line edit 507 offers the
// stored comment, OK stores what was typed (at most 999 characters). Label 508 "Comments" with the
// line 512 after it, OK (1) and Cancel (2).
class COV_SaveParamsDlg : public QDialog {
 public:
  COV_SaveParamsDlg(qx::chart::OutputParams* params, LANGID language, QWidget* parent = nullptr);
  // -1 without save parameters, else 1 with the texts and the comment in place.
  int OnInitDialog();
  // IDOK, IDCANCEL, or -1 when the dialog cannot start.
  int DoModal();
  void OnOK();
  void accept() override { OnOK(); }

 private:
  qx::chart::OutputParams* params_;
  LANGID language_;
  QPlainTextEdit* comment_ = nullptr;
};

}  // namespace ovo
