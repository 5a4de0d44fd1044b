// The option dialogs of the amplitude-phase view: the frame CTV_OptDlg (a dialog with a tab widget
// of pages over OK, Apply and Cancel), the page windows CTV_ParamsPageWindow, CTV_RangePageWindow
// (one range: "from" 306, "to" 307) and CTV_RangeYPageWindow (a second range: "from" 203, "to"
// 202), the page template CTV_ParamsPageT and the Bode data dialog CTV_BodeOptDlg with its pages
// "Y-Axis" (230) and "X-Axis" (229). Controls carry their template numbers as object names.
//
// A range page edits one range record of the settings: pair 1 (the full range) gives the limits
// of both fields, pair 3 (the view range) the values; the fields are linked so that "from" stays
// at most "to". A typed value inside the field's limits is stored when it moves the stored value
// by more than 1e-6; a field that loses the focus clamps its text into its limits and the pair's
// automatic word becomes 2 (the view range is shown).
//
// The dialog works on a copy of the options' Bode settings. The frequency values of the settings
// are in Hz; with the unit rpm the copy holds them times 60 while the dialog is open, and Apply
// hands the options (and their user storage, stream "BodeAttr") the values in Hz again.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "qx/comptr.h"
#include "qx/storage.h"
#include "qxchart/optdlg.h"
#include "qxchart/pickers.h"
#include "dataattr.h"
#include "scales.h"

class QPushButton;
class QRadioButton;
class QTabWidget;

namespace tvo {

class CTV_UIOptions;
using qx::chart::CRangeEdit;

// A control of a page or dialog at its place, its number as object name.
template <class T>
T* TvControl(QWidget* parent, int id, const QRect& geometry) {
  T* w = new T(parent);
  w->setObjectName(QString::number(id));
  w->setGeometry(geometry);
  return w;
}
// A horizontal etched line (the separator of a caption line).
void TvLine(QWidget* parent, int id, const QRect& geometry);

// The six values of a range record multiplied by the factor.
void ScaleRange(TV_RangeRecord& range, double factor);

// Control numbers of the range pages.
inline constexpr int kIdFrom = 306;
inline constexpr int kIdTo = 307;
inline constexpr int kIdSecondFrom = 203;
inline constexpr int kIdSecondTo = 202;
inline constexpr int kIdUnitText = 313;
inline constexpr int kIdSecondUnitText = 312;
inline constexpr int kIdRadioHz = 277;
inline constexpr int kIdRadioRpm = 416;
inline constexpr int kRangeModeTyped = 2;

// A page: its modified flag is told to the dialog with the page's registered message (wParam the
// new state), texts come from the view's table in the owner's language.
class CTV_ParamsPageWindow : public qx::chart::CSV_ParamsPageWindow {
 public:
  CTV_ParamsPageWindow(CTV_UIOptions* owner, int templateId, UINT modifiedMessage, QString title,
                       QWidget* notifyWindow);
  QString Text(unsigned id) const override;
  UINT ModifiedMessage() const { return modifiedMessage_; }
  QWidget* NotifyWindow() const { return notify_; }

 protected:
  CTV_UIOptions* owner_;

 private:
  UINT modifiedMessage_;
  QWidget* notify_;
};

class CTV_RangePageWindow : public CTV_ParamsPageWindow, public qx::chart::IEditKillFocusSink {
 public:
  CTV_RangePageWindow(CTV_UIOptions* owner, int templateId, UINT modifiedMessage, QString title,
                      QWidget* notifyWindow);
  ~CTV_RangePageWindow() override;

  virtual void Refill() { Fill(); }
  virtual void RefreshEdits();
  // Unit text, number format and values, the fields unlinked while they are set.
  virtual void Fill();
  // The caption line, the fields and Fill; run once when the page is first shown.
  virtual void Attach();
  void OnEditKillFocus(CRangeEdit* edit) override;
  virtual TV_RangeRecord* GetRange() = 0;
  virtual void OnEditUpdate(int id);
  void LoadValues() override;
  virtual void LinkEdits(bool on);
  virtual QString GetUnitText() = 0;
  virtual std::string GetNumberFormat() = 0;
  virtual double ToDisplay(double value) { return value; }
  virtual double FromDisplay(double value) { return value; }
  // The page's own captions and texts after Attach.
  virtual void OnInitDialog() { Attach(); }
  // A button of the page clicked.
  virtual void OnClick(int id) { (void)id; }

  CRangeEdit* Edit(int id) const;
  bool IsAttached() const { return attached_; }

 protected:
  void showEvent(QShowEvent* event) override;
  // The edit shows the stored value clamped into its limits; a clamped value is written back.
  void loadValue(CRangeEdit* edit, double& stored);
  // A typed value of the field stored into the value when it is inside the limits and moves it.
  void storeTyped(CRangeEdit* edit, double& stored);
  void connectEdit(CRangeEdit* edit, int id);

  CRangeEdit* from_ = nullptr;
  CRangeEdit* to_ = nullptr;
  bool attached_ = false;
  bool loading_ = false;
};

class CTV_RangeYPageWindow : public CTV_RangePageWindow {
 public:
  CTV_RangeYPageWindow(CTV_UIOptions* owner, int templateId, UINT modifiedMessage, QString title,
                       QWidget* notifyWindow);
  ~CTV_RangeYPageWindow() override;

  virtual TV_RangeRecord* GetSecondRange() = 0;
  void Attach() override;
  void RefreshEdits() override;
  void LoadValues() override;
  void LinkEdits(bool on) override;
  void OnEditUpdate(int id) override;
  void OnEditKillFocus(CRangeEdit* edit) override;

 protected:
  CRangeEdit* secondFrom_ = nullptr;
  CRangeEdit* secondTo_ = nullptr;
};

// A page of a template: the id is the template's, Window the page window it derives from (further
// arguments go to the window).
template <int Id, class Window = CTV_ParamsPageWindow>
class CTV_ParamsPageT : public Window {
 public:
  template <class... Args>
  CTV_ParamsPageT(CTV_UIOptions* owner, UINT modifiedMessage, QString title, QWidget* notifyWindow, Args&&... args)
      : Window(owner, Id, modifiedMessage, std::move(title), notifyWindow, std::forward<Args>(args)...) {}
  static constexpr int kTemplateId = Id;
};

// The frequency page of a diagram ("X-Axis"): the frequency group of its settings, the unit radios
// 277 "Hz" and 416 "rpm" over the settings' unit field.
class CTV_FreqPageWindow : public CTV_RangePageWindow {
 public:
  CTV_FreqPageWindow(CTV_UIOptions* owner, int templateId, UINT modifiedMessage, QString title, QWidget* notifyWindow,
                     CTV_DataAttr* settings, int32_t* unit);
  TV_RangeRecord* GetRange() override { return &settings_->Group(kGroupFreq); }
  QString GetUnitText() override;
  std::string GetNumberFormat() override { return *unit_ == 1 ? "%6.2f" : "%.0f"; }
  void OnInitDialog() override;
  // A unit radio: the six frequency values converted (x 60 to rpm, x 1/60 to Hz), the unit
  // switched, the page filled again and marked modified.
  void OnClick(int id) override;

 protected:
  CTV_DataAttr* settings_;
  int32_t* unit_;
  QRadioButton* hz_;
  QRadioButton* rpm_;
};

// The frame: a tab widget of pages over OK (1), Apply (207, shown only by dialogs that enable
// it) and Cancel (2). The pages, the tab widget and the applied flag live from the opening to
// the end of the dialog, so every opening starts with nothing applied.
class CTV_OptDlg : public QDialog, public qx::chart::IParamsPageSink {
 public:
  explicit CTV_OptDlg(CTV_UIOptions* owner, QWidget* parent = nullptr);
  ~CTV_OptDlg() override;

  // Opens the dialog and runs it: 0 when something was applied, 4 when nothing was, -1 (and no
  // dialog) without options.
  int DoModal();
  // The opening without running (tests press the buttons): -1 and nothing made without
  // options, else 0.
  virtual int InitDialog();
  // The end of the dialog: the pages and the tab widget destroyed.
  virtual void DestroyDialog();
  void OnOK();
  void OnApply();
  void OnCancel();

  void OnParamsModified(qx::chart::ParamsKind, qx::chart::CSV_ParamsPageWindow* page, bool modified) override;
  bool AnyModified() const;
  bool Applied() const { return applied_; }
  QTabWidget* Sheet() const { return sheet_; }
  const std::vector<CTV_ParamsPageWindow*>& Pages() const { return pages_; }
  IStorage* Storage() const { return storage_.get(); }

 protected:
  virtual void Apply() {}
  // After Apply ran from the Apply button and the pages' flags were cleared.
  virtual void AfterApply() {}
  virtual void AddPages() {}
  // The storage the settings are saved in (the options' user storage).
  virtual IStorage* TakeStorage();
  // The tab widget and the buttons placed, the dialog sized.
  virtual void Arrange();
  void AddPage(CTV_ParamsPageWindow* page);
  // The page shown first; an index outside the pages shows the first.
  void SelectPage(int index);
  QString Text(unsigned id) const;
  // Saves the settings into the dialog's storage (none: nothing to save); a failure is shown to
  // the user, over the dialog, with its code. The values taken over stay in force.
  void SaveSettings(CStgParams& settings);

  CTV_UIOptions* owner_;
  bool applyEnabled_ = false;
  bool applied_ = false;
  qx::ComPtr<IStorage> storage_;
  QTabWidget* sheet_ = nullptr;
  std::vector<CTV_ParamsPageWindow*> pages_;
  QPushButton* ok_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// "X-Axis" of the Bode settings.
class CTV_Bode_X_ParamsPage : public CTV_ParamsPageT<229, CTV_FreqPageWindow> {
 public:
  CTV_Bode_X_ParamsPage(CTV_UIOptions* owner, QWidget* dialog, QString title, CTV_BodeAttr* settings);
};

// "Y-Axis": the amplitude range (306/307, three decimals) and the phase range (203/202).
class CTV_Bode_Y_ParamsPage : public CTV_ParamsPageT<230, CTV_RangeYPageWindow> {
 public:
  CTV_Bode_Y_ParamsPage(CTV_UIOptions* owner, QWidget* dialog, QString title, CTV_BodeAttr* settings);
  TV_RangeRecord* GetRange() override { return &settings_->Group(1); }
  TV_RangeRecord* GetSecondRange() override { return &settings_->Group(2); }
  QString GetUnitText() override { return {}; }
  std::string GetNumberFormat() override { return "%.3f"; }
  void OnInitDialog() override;

 private:
  CTV_BodeAttr* settings_;
};

// "Bode data parameters": the pages "Y-Axis" and "X-Axis" over a working copy of the options'
// Bode settings; the options remember the page to show first (1-based, 0 none).
class CTV_BodeOptDlg : public CTV_OptDlg {
 public:
  explicit CTV_BodeOptDlg(CTV_UIOptions* owner, QWidget* parent = nullptr) : CTV_OptDlg(owner, parent) {}
  ~CTV_BodeOptDlg() override;

  int InitDialog() override;
  void DestroyDialog() override;
  // The working copy while the dialog is open.
  CTV_BodeAttr* WorkingCopy() const { return work_.get(); }

 protected:
  void Apply() override;
  void AddPages() override;

 private:
  std::unique_ptr<CTV_BodeAttr> work_;
};

}  // namespace tvo
