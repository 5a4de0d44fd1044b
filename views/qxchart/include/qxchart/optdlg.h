// The option dialogs' common parts: the dialog that holds the pages in a tab widget under its own
// OK and Cancel buttons, the page base with its modified flag and up-down handling, and the axis
// range pages editing one range record through four linked number fields. Controls carry their
// template numbers as object names ("298").
#pragma once

#include <QDialog>
#include <QWidget>

#include <string>
#include <vector>

#include "qx/comptr.h"
#include "qx/storage.h"
#include "qxchart/pickers.h"
#include "qxchart/scale.h"
#include "qxchart/uioptions.h"

class QPushButton;
class QRadioButton;
class QScrollBar;
class QTabWidget;

namespace qx::chart {

class CSV_ParamsPageWindow;
class CStgParams;

// Shows over an options dialog that its settings could not be saved: "Saving to file error" in
// the language given and the storage's code, under the dialog's title.
void ShowSettingsSaveFailure(QWidget* dialog, LANGID language, HRESULT hr);

// Which dialog a page belongs to; a page tells its dialog of a change of its modified flag.
enum class ParamsKind { View, Spectrum, Wave };

class IParamsPageSink {
 public:
  virtual ~IParamsPageSink() = default;
  virtual void OnParamsModified(ParamsKind kind, CSV_ParamsPageWindow* page, bool modified) = 0;
};

// Result codes of the option dialogs: something applied, nothing applied.
inline constexpr int kOptApplied = 0;
inline constexpr int kOptNothing = 4;

// Control numbers of the dialog.
inline constexpr int kIdOptApply = 207;
inline constexpr int kIdOptSheet = 12320;

class CSV_ParamsPageWindow : public QWidget {
 public:
  CSV_ParamsPageWindow(CUIOptions* options, int templateId, ParamsKind kind, QString title = {},
                       QWidget* parent = nullptr);
  ~CSV_ParamsPageWindow() override;
  // Shows the record's values in the controls.
  virtual void LoadValues() {}
  // Called when the page becomes the shown one.
  virtual int OnSetActive() { return 0; }
  // An integer set through an up-down control.
  virtual void SetIntValue(int upDownId, int value) {
    (void)upDownId;
    (void)value;
  }
  // A text of the page's language; views with their own texts answer from them first.
  virtual QString Text(unsigned id) const;

  bool IsModified() const { return modified_; }
  // A change of the flag is told to the dialog; setting the value it has does nothing.
  void SetModified(bool modified);
  void SetSink(IParamsPageSink* sink) { sink_ = sink; }
  int TemplateId() const { return templateId_; }
  const QString& Title() const { return title_; }
  CUIOptions* Options() const { return options_; }

  // An up-down control (a vertical scroll bar) and its buddy edit: the end of a scroll writes
  // the position into the buddy as "%d" and passes it to SetIntValue.
  QScrollBar* AddUpDown(int id, int buddyId, const QRect& geometry, int lower, int upper, int position);
  void OnUpDownEnd(int upDownId);

 protected:
  void showEvent(QShowEvent* event) override;

  CUIOptions* options_;
  bool modified_ = false;
  IParamsPageSink* sink_ = nullptr;

 private:
  int templateId_;
  ParamsKind kind_;
  QString title_;
  int lastUpDown_ = 0;
};

// A page of a template: the id is the template's, Window the page base it derives from.
template <int Id, class Window = CSV_ParamsPageWindow>
class CSV_ParamsPageT : public Window {
 public:
  template <class... Args>
  explicit CSV_ParamsPageT(CUIOptions* options, ParamsKind kind, Args&&... args)
      : Window(options, Id, kind, std::forward<Args>(args)...) {}
  static constexpr int kTemplateId = Id;
};

// The dialog: a tab widget of pages over OK ("OK"), Apply ("Применить", hidden unless the
// dialog has one) and Cancel ("Отмена").
class CSV_OptDlg : public QDialog, public IParamsPageSink {
 public:
  CSV_OptDlg(CUIOptions* options, IStorage* userStorage, QWidget* parent = nullptr);
  ~CSV_OptDlg() override;

  // Builds the dialog and runs it: 0 when something was applied, 4 when nothing was.
  int DoModal();
  // Builds the dialog without running it (tests press its buttons): derived dialogs make their
  // copies first, then the pages are made. Without options nothing is built.
  virtual void Initialize();
  void OnOK();
  void OnApply();
  void OnCancel();

  void OnParamsModified(ParamsKind, CSV_ParamsPageWindow*, bool) override {}
  bool AnyModified() const;
  QTabWidget* Sheet() const { return sheet_; }
  const std::vector<CSV_ParamsPageWindow*>& Pages() const { return pages_; }
  bool Applied() const { return applied_; }
  IStorage* UserStorage() const { return userStorage_.get(); }

 protected:
  virtual void Apply() {}
  // After Apply ran from the Apply button and the pages' flags were cleared.
  virtual void AfterApply() {}
  virtual void CreatePages() {}
  void AddPage(CSV_ParamsPageWindow* page);
  // The pages and the sheet destroyed; dialogs whose pages edit their own copies call it first
  // in their destructors.
  void DestroyPages();
  // The page shown first.
  void SetStartPage(int index);
  QString Text(unsigned id) const;
  // Saves the settings into the user storage (none: nothing to save); a failure is shown to the
  // user over the dialog, with its code. The values taken over stay in force.
  void SaveSettings(CStgParams& settings);

  CUIOptions* options_;
  bool applied_ = false;
  bool hasApply_ = false;
  bool initialized_ = false;
  IStorage* givenStorage_;
  ComPtr<IStorage> userStorage_;
  QTabWidget* sheet_ = nullptr;
  std::vector<CSV_ParamsPageWindow*> pages_;
  QPushButton* ok_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Control numbers of the range pages.
inline constexpr int kIdLimitFrom = 298;
inline constexpr int kIdLimitTo = 299;
inline constexpr int kIdIntervalFrom = 306;
inline constexpr int kIdIntervalTo = 307;
inline constexpr int kIdLimitsByData = 373;
inline constexpr int kIdLimitsByHand = 374;
inline constexpr int kIdLimitsUnit = 312;
inline constexpr int kIdIntervalUnit = 313;
inline constexpr int kIdUnitAcceleration = 308;
inline constexpr int kIdUnitVelocity = 309;
inline constexpr int kIdUnitDisplacement = 310;

// The control numbers and texts of a range page's template (texts 0: the framework's own). Views
// with templates of their own numbers give theirs.
struct RangePageIds {
  int limitFrom = kIdLimitFrom, limitTo = kIdLimitTo, intervalFrom = kIdIntervalFrom, intervalTo = kIdIntervalTo;
  int byData = kIdLimitsByData, byHand = kIdLimitsByHand, limitsUnit = kIdLimitsUnit, intervalUnit = kIdIntervalUnit;
  int limitsCaption = 407, limitsLine = 408, intervalCaption = 405, intervalLine = 406;
  int limitFromLabel = 296, limitToLabel = 297, intervalFromLabel = 304, intervalToLabel = 305;
  int unitsCaption = 409, unitsLine = 410;
  int acceleration = kIdUnitAcceleration, velocity = kIdUnitVelocity, displacement = kIdUnitDisplacement;
  unsigned limitsText = 0, intervalText = 0, byDataText = 0, byHandText = 0, fromText = 0, toText = 0;
  unsigned unitsText = 0, accelerationText = 0, velocityText = 0, displacementText = 0;
};

// Two values differ for the range pages when they are more than 1e-6 apart.
bool RangeValueDiffers(double a, double b);

// The range page of an X axis: limits by the data or by hand (373/374), limits 298/299 and the
// displayed interval 306/307, linked so that limit from <= interval from <= interval to <= limit
// to.
class CSV_RangePageWindow : public CSV_ParamsPageWindow, public IEditKillFocusSink {
 public:
  CSV_RangePageWindow(CUIOptions* options, int templateId, ParamsKind kind, QString title = {},
                      QWidget* parent = nullptr, const RangePageIds& ids = {});
  ~CSV_RangePageWindow() override;

  void LoadValues() override;
  virtual void Reload();
  // Captions, the fields and the values; the page calls it once when first shown.
  virtual void OnInitDialog();
  virtual RangeRecord* GetRange() = 0;
  virtual void OnCommand(int id);
  virtual void LinkEdits(bool on);
  virtual QString GetUnitText() = 0;
  virtual std::string GetNumberFormat() = 0;
  virtual double ToDisplay(double value) { return value; }
  virtual double FromDisplay(double value) { return value; }

  void OnEditKillFocus(CRangeEdit* field) override;
  CRangeEdit* Edit(int id) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void onTextChanged(CRangeEdit* edit);
  // The value shown in the field (clamped into its limits; a clamped value replaces the stored).
  void loadValue(CRangeEdit* edit, double& stored);
  void validateAll();
  // The text of the page's template, or the framework's when the template gives none.
  QString idText(unsigned own, unsigned framework) const { return Text(own ? own : framework); }

  RangePageIds ids_;
  CRangeEdit* limitFrom_ = nullptr;
  CRangeEdit* limitTo_ = nullptr;
  CRangeEdit* intervalFrom_ = nullptr;
  CRangeEdit* intervalTo_ = nullptr;
  QRadioButton* byData_ = nullptr;
  QRadioButton* byHand_ = nullptr;
  bool inited_ = false;
  bool loading_ = false;
};

// The Y unit texts: the text number of a unit index (0 displacement, 1 velocity, 2 acceleration,
// 3 another unit) in a system of units (1 metric) for the array's unit code; 0 for no text.
bool IsVibrationUnitCode(int unitCode);
unsigned YUnitTextId(int kind, int systemOfUnits, int arrayUnit);

// The range page of a Y axis: adds the unit radios 308/309/310 (unit index 2, 1, 0).
class CSV_RangeYPageWindow : public CSV_RangePageWindow {
 public:
  CSV_RangeYPageWindow(CUIOptions* options, int templateId, ParamsKind kind, QString title = {},
                       QWidget* parent = nullptr, const RangePageIds& ids = {});

  void LoadValues() override;
  void OnInitDialog() override;
  void OnCommand(int id) override;
  QString GetUnitText() override;
  std::string GetNumberFormat() override { return "%.3f"; }
  virtual int GetUnitKind() = 0;
  virtual void SetUnitKind(int kind) = 0;
  virtual int GetSystemOfUnits() = 0;
  virtual int GetArrayUnit() = 0;

 protected:
  QRadioButton* unitRadio(int kind) const;

  QRadioButton* acceleration_ = nullptr;
  QRadioButton* velocity_ = nullptr;
  QRadioButton* displacement_ = nullptr;
};

}  // namespace qx::chart
