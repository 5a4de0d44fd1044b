// The Nyquist data dialog CTV_NyquistOptDlg on the option dialog frame: the view page (dynamic
// work mode: CTV_NyquistParamsPage, 234; static: CTV_NyquistStaticParamsPage, 441), "Y-Axis"
// (CTV_Nyquist_Y_ParamsPage, 232: the amplitude range, the phase pair shown disabled) and
// "X-Axis" (CTV_Nyquist_X_ParamsPage, 233: the frequency range and its unit). The pages report
// their changes with "NYQUIST_PARAMS_MODIFIED".
//
// The dialog edits a working copy of the options' Nyquist settings. The settings keep the
// frequencies in Hz; with the unit rpm the copy holds them times 60 while the dialog is open and
// OK hands the options (and the user storage, stream "NyquistAttr") the values in Hz again. The
// copy's label kind starts as the Nyquist label option "show value"; the label options follow the
// label-kind radios only when the kind was changed in the dialog.
#pragma once

#include <vector>
#include <memory>

#include "optdlg.h"

class QCheckBox;

namespace tvo {

// Control numbers of the view pages.
inline constexpr int kIdHysteresis = 208;
inline constexpr int kIdHysteresisLabel = 224;
inline constexpr int kIdBaseCaption = 219;
inline constexpr int kIdBaseLine = 220;
inline constexpr int kIdLabelDate = 222;
inline constexpr int kIdLabelFrequency = 223;

// "X-Axis" of the Nyquist settings.
class CTV_Nyquist_X_ParamsPage : public CTV_ParamsPageT<233, CTV_FreqPageWindow> {
 public:
  CTV_Nyquist_X_ParamsPage(CTV_UIOptions* owner, QWidget* dialog, QString title, CTV_NyquistAttr* settings);
};

// "Y-Axis": the amplitude range in mm/s with three decimals; the phase pair (203/202) disabled. A
// view range starting below the full range is shifted up keeping its width, never past the top.
class CTV_Nyquist_Y_ParamsPage : public CTV_ParamsPageT<232, CTV_RangeYPageWindow> {
 public:
  CTV_Nyquist_Y_ParamsPage(CTV_UIOptions* owner, QWidget* dialog, QString title, CTV_NyquistAttr* settings);
  TV_RangeRecord* GetRange() override { return &settings_->Group(kGroupAmpl); }
  TV_RangeRecord* GetSecondRange() override { return &settings_->Group(kGroupPhase); }
  QString GetUnitText() override { return Text(2095); }
  std::string GetNumberFormat() override { return "%.3f"; }
  void LoadValues() override;
  void OnInitDialog() override;

 private:
  CTV_NyquistAttr* settings_;
};

// The page of the drawing switches: the caption "Base chart", the hysteresis field (0..100 %) and
// check boxes, each bound to one switch of the settings.
class CTV_NyquistViewPageWindow : public CTV_ParamsPageWindow, public qx::chart::IEditKillFocusSink {
 public:
  struct Switch {
    int id;
    unsigned text;
    uint8_t CTV_NyquistAttr::*field;
  };
  CTV_NyquistViewPageWindow(CTV_UIOptions* owner, int templateId, UINT modifiedMessage, QString title,
                            QWidget* notifyWindow, CTV_NyquistAttr* settings, std::vector<Switch> switches,
                            bool labelKindRadios);
  ~CTV_NyquistViewPageWindow() override;

  // All check boxes into their switches at once (the radios excepted).
  void ReadChecks();
  void OnEditKillFocus(CRangeEdit* edit) override;
  CRangeEdit* Hysteresis() const { return hysteresis_; }

 private:
  // The field's value into the hysteresis when it reads within 0..100 and moves it.
  void storeHysteresis();

  CTV_NyquistAttr* settings_;
  std::vector<Switch> switches_;
  CRangeEdit* hysteresis_ = nullptr;
  double loadedHysteresis_ = 0;  // the stored value and the field's text of it at load
  QString shownHysteresis_;
  bool loading_ = false;
};

class CTV_NyquistParamsPage : public CTV_ParamsPageT<234, CTV_NyquistViewPageWindow> {
 public:
  CTV_NyquistParamsPage(CTV_UIOptions* owner, QWidget* dialog, QString title, CTV_NyquistAttr* settings);
};

class CTV_NyquistStaticParamsPage : public CTV_ParamsPageT<441, CTV_NyquistViewPageWindow> {
 public:
  CTV_NyquistStaticParamsPage(CTV_UIOptions* owner, QWidget* dialog, QString title, CTV_NyquistAttr* settings);
};

// "Nyquist data parameters": the view page, "Y-Axis" and "X-Axis"; the options remember the page
// to show first (0 view, 1 Y, 2 X).
class CTV_NyquistOptDlg : public CTV_OptDlg {
 public:
  explicit CTV_NyquistOptDlg(CTV_UIOptions* owner, QWidget* parent = nullptr) : CTV_OptDlg(owner, parent) {}
  ~CTV_NyquistOptDlg() override;

  int InitDialog() override;
  void DestroyDialog() override;
  CTV_NyquistAttr* WorkingCopy() const { return work_.get(); }

 protected:
  void Apply() override;
  void AddPages() override;

 private:
  std::unique_ptr<CTV_NyquistAttr> work_;
  uint8_t openedLabelKind_ = 0;
};

}  // namespace tvo
