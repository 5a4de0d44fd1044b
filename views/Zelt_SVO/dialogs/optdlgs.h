// The option dialogs of the signal panes: the waveform options (data view, Y and X axis pages; the
// two axis pages for cepstra) and the spectrum options (data view, Y and X axis pages). Each edits
// a copy of the pane's display attributes that goes back to the live record, and into the user
// settings storage, only on OK. Controls carry their template numbers as object names.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include "dataattr.h"
#include "qxchart/optdlg.h"
#include "uioptions.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace svo {

// A numbered control of a dialog page (the object name is the number), with its caption.
template <class T>
T* OptControl(QWidget* parent, int id, const QRect& g, const QString& text = {}) {
  T* w = new T(parent);
  w->setObjectName(QString::number(id));
  w->setGeometry(g);
  if constexpr (requires { w->setText(text); }) {
    if (!text.isEmpty()) w->setText(text);
  }
  return w;
}

// A text of the control's table, else of the chart framework's.
QString OptText(const qx::chart::CUIOptions* options, unsigned id);

// ---- Dialog logic ----

// Whether an entry of the list is shown.
bool AnyShown(const qx::chart::ItemList& list);

// The three show flags of the waveform view after a click on one of their check boxes (337
// source, 338 filters, 344 envelopes): something must stay on screen.
struct WaveShow {
  bool source, filters, envelopes;
  bool operator==(const WaveShow&) const = default;
};
WaveShow WaveDisplayRule(int clicked, WaveShow now, bool anyShownFilter, bool anyShownEnvelope);

// The X units of a spectrum axis.
enum class XUnit { Hertz, Orders, Rpm };
XUnit XUnitOf(const SpectrumBlock& block);
// The X ranges converted from the block's unit to another (runSpeedHz the run speed in hertz)
// and the unit flags stored.
void ConvertXUnit(CSV_SpectrumAttr& attr, XUnit to, double runSpeedHz);

// Decibels of a value against a reference (factor K): K log10(max(v, 1e-10) / ref), and back.
double ToDecibels(double value, double reference, double factor);
double FromDecibels(double shown, double reference, double factor);

// ---- Waveform options ----

class CSV_WaveOptDlg;

class CSV_WaveParamsPage : public qx::chart::CSV_ParamsPageT<234> {
 public:
  CSV_WaveParamsPage(CSV_UIOptions* options, CSV_WaveAttr* attr);
  QString Text(unsigned id) const override { return OptText(options_, id); }
  void LoadValues() override;
  void OnCommand(int id);
  // A row's check box changed by the user.
  void OnRowChecked(bool envelopes, int row, bool checked);
  QTreeWidget* List(bool envelopes) const { return envelopes ? envelopes_ : filters_; }

 private:
  void enableList(bool envelopes);
  void fillList(bool envelopes);
  void setRow(QTreeWidgetItem* item, const qx::chart::ItemDef& entry);
  void onShowClicked(int id);
  void addEntry(bool envelopes);
  void editEntry(bool envelopes);
  void deleteEntry(bool envelopes);
  // The source signal switched on when neither list would show anything.
  void keepSomethingShown(bool envelopes);

  CSV_WaveAttr* attr_;
  QCheckBox* source_ = nullptr;
  QCheckBox* showFilters_ = nullptr;
  QCheckBox* showEnvelopes_ = nullptr;
  QTreeWidget* filters_ = nullptr;
  QTreeWidget* envelopes_ = nullptr;
  bool filling_ = false;
};

class CSV_Wave_Y_ParamsPage : public qx::chart::CSV_ParamsPageT<232, qx::chart::CSV_RangeYPageWindow> {
 public:
  CSV_Wave_Y_ParamsPage(CSV_UIOptions* options, CSV_WaveAttr* wave, CSV_DataAttr* cepstrum, int32_t* unitIndex,
                        bool isCepstrum);
  QString Text(unsigned id) const override { return OptText(options_, id); }
  qx::chart::RangeRecord* GetRange() override;
  int GetUnitKind() override { return *unitIndex_; }
  void SetUnitKind(int kind) override { *unitIndex_ = kind; }
  int GetSystemOfUnits() override;
  int GetArrayUnit() override;
  QString GetUnitText() override;

 private:
  CSV_WaveAttr* wave_;
  CSV_DataAttr* cepstrum_;
  int32_t* unitIndex_;
  bool isCepstrum_;
};

class CSV_Wave_X_ParamsPage : public qx::chart::CSV_ParamsPageT<233, qx::chart::CSV_RangePageWindow> {
 public:
  CSV_Wave_X_ParamsPage(CSV_UIOptions* options, CSV_WaveAttr* wave, CSV_DataAttr* cepstrum, bool isCepstrum);
  QString Text(unsigned id) const override { return OptText(options_, id); }
  qx::chart::RangeRecord* GetRange() override;
  QString GetUnitText() override { return Text(2064); }
  std::string GetNumberFormat() override { return "%.3f"; }

 private:
  CSV_WaveAttr* wave_;
  CSV_DataAttr* cepstrum_;
  bool isCepstrum_;
};

class CSV_WaveOptDlg : public qx::chart::CSV_OptDlg {
 public:
  CSV_WaveOptDlg(CSV_UIOptions* options, int startPage, QWidget* parent = nullptr);
  ~CSV_WaveOptDlg() override { DestroyPages(); }
  void Initialize() override;
  bool IsCepstrum() const { return cepstrum_; }
  int32_t UnitIndex() const { return unitIndex_; }
  CSV_WaveAttr* WaveCopy() const { return waveCopy_.get(); }

 protected:
  void CreatePages() override;
  void Apply() override;

 private:
  CSV_UIOptions* svoOptions_;
  int startPage_;
  std::unique_ptr<CSV_WaveAttr> waveCopy_;
  int32_t unitIndex_ = 0;
  bool cepstrum_ = false;
  std::unique_ptr<CSV_DataAttr> cepstrumCopy_;
};

// The waveform pane's options dialog run modally: 0 applied, 4 nothing applied.
int RunWaveOptionsDialog(CSV_UIOptions& options, int startPage, QWidget* owner);

// ---- Spectrum options ----

// The decibel references of the unit indexes 0..3 and the decibel factor of the Y page.
struct OptDecibels {
  std::array<double, 4> references = {1e-6, 5e-5, 3e-4, 0.1};
  double factor = 10.0;
};

class CSV_SpectrumParamsPage : public qx::chart::CSV_ParamsPageT<231> {
 public:
  CSV_SpectrumParamsPage(CSV_UIOptions* options, CSV_SpectrumAttr* attr);
  QString Text(unsigned id) const override { return OptText(options_, id); }
  void LoadValues() override;
  int OnSetActive() override;
  void SetIntValue(int upDownId, int value) override;
  void OnCommand(int id);
  // Absolute bands only in the 2-D view with the X axis in hertz or rpm.
  void CheckAbsoluteBands();

 private:
  void enableRule();
  void showFourier();

  CSV_SpectrumAttr* attr_;
  QRadioButton* waterfall_ = nullptr;
  QRadioButton* twoD_ = nullptr;
  QCheckBox* profile_ = nullptr;
  qx::chart::CRangeEdit* band_ = nullptr;
  QCheckBox* mask_ = nullptr;
  QCheckBox* absolute_ = nullptr;
  QCheckBox* relative_ = nullptr;
  bool loading_ = false;
};

class CSV_Spectrum_Y_ParamsPage : public qx::chart::CSV_ParamsPageT<230, qx::chart::CSV_RangeYPageWindow> {
 public:
  CSV_Spectrum_Y_ParamsPage(CSV_UIOptions* options, CSV_SpectrumAttr* attr, int32_t* unitIndex,
                            OptDecibels decibels = {});
  QString Text(unsigned id) const override { return OptText(options_, id); }
  void OnInitDialog() override;
  void LoadValues() override;
  void OnCommand(int id) override;
  qx::chart::RangeRecord* GetRange() override;
  int GetUnitKind() override { return *unitIndex_; }
  void SetUnitKind(int kind) override { *unitIndex_ = kind; }
  int GetSystemOfUnits() override;
  int GetArrayUnit() override;
  QString GetUnitText() override;
  double ToDisplay(double value) override;
  double FromDisplay(double value) override;
  void LinkEdits(bool on) override;

 private:
  CSV_SpectrumAttr* attr_;
  int32_t* unitIndex_;
  OptDecibels db_;
};

class CSV_Spectrum_X_ParamsPage : public qx::chart::CSV_ParamsPageT<229, qx::chart::CSV_RangePageWindow> {
 public:
  CSV_Spectrum_X_ParamsPage(CSV_UIOptions* options, CSV_SpectrumAttr* attr, bool envelope);
  QString Text(unsigned id) const override { return OptText(options_, id); }
  void OnInitDialog() override;
  void LoadValues() override;
  void OnCommand(int id) override;
  qx::chart::RangeRecord* GetRange() override;
  QString GetUnitText() override;
  std::string GetNumberFormat() override;
  bool RunSpeedAvailable() const { return runSpeed_; }
  double RunSpeedHz() const { return runSpeedHz_; }

 private:
  CSV_SpectrumAttr* attr_;
  bool envelope_;
  bool runSpeed_ = false;
  double runSpeedHz_ = 0.0;
};

class CSV_SpectrumOptDlg : public qx::chart::CSV_OptDlg {
 public:
  CSV_SpectrumOptDlg(CSV_UIOptions* options, int startPage, QWidget* parent = nullptr, OptDecibels decibels = {});
  ~CSV_SpectrumOptDlg() override { DestroyPages(); }
  void Initialize() override;
  bool IsEnvelope() const { return envelope_; }
  CSV_SpectrumAttr* Copy() const { return copy_.get(); }
  int32_t UnitIndex() const { return unitIndex_; }

 protected:
  void CreatePages() override;
  void Apply() override;

 private:
  CSV_UIOptions* svoOptions_;
  int startPage_;
  std::unique_ptr<CSV_SpectrumAttr> copy_;
  CSV_SpectrumParamsPage* viewPage_ = nullptr;
  bool envelope_ = false;
  int32_t unitIndex_ = 0;
  OptDecibels db_;
};

// The spectrum pane's options dialog run modally: 0 applied, 4 nothing applied.
int RunSpectrumOptionsDialog(CSV_UIOptions& options, int startPage, QWidget* owner, OptDecibels decibels = {});

// ---- View options ----

class CSV_PictAttr;
class CSV_LabelAttr;

// A page of the view options: its samples (colour, line and text buttons) and their fields, its
// height or width edit with an up-down, its check boxes; all edit the dialog's copy.
class CSV_ViewParamsPageWindow : public qx::chart::CSV_ParamsPageWindow {
 public:
  CSV_ViewParamsPageWindow(qx::chart::CUIOptions* options, int templateId, qx::chart::ParamsKind kind, QString title,
                           CSV_PictAttr* attr);
  QString Text(unsigned id) const override { return OptText(options_, id); }
  void LoadValues() override;
  int OnSetActive() override;
  void SetIntValue(int upDownId, int value) override;
  // A click on a sample: the colour dialog, then the field stored (nothing on Cancel).
  void OnColorClicked(int id);

 protected:
  enum class SampleKind { Colour, Line, Text };
  struct Sample {
    int id;
    SampleKind kind;
    std::function<COLORREF&()> field;
    std::function<COLORREF()> background;  // line and text samples
    std::function<qx::chart::CGrPen*()> pen;
    std::function<qx::chart::CGrFont*()> font;
    std::function<void()> update;  // the record's drawing objects rebuilt
  };
  struct Flag {
    int id;
    std::function<bool&()> field;
  };
  void addSample(Sample sample, const QRect& g);
  void addFlag(int id, unsigned text, std::function<bool&()> field, const QRect& g);
  // The number edit (limits lower..upper, "%.0f") with its up-down.
  void addNumber(int editId, int upDownId, int lower, int upper, std::function<int32_t&()> field,
                 std::function<void()> update, const QRect& g);
  void label(int id, unsigned text, const QRect& g);
  void refreshSamples();
  void storeNumber(int value);

  CSV_PictAttr* attr_;
  std::vector<Sample> samples_;
  std::vector<Flag> flags_;
  int numberEdit_ = 0, numberUpDown_ = 0;
  std::function<int32_t&()> number_;
  std::function<void()> numberUpdate_;
  bool loading_ = false;
};

template <int Id>
using CSV_ViewParamsPageT = qx::chart::CSV_ParamsPageT<Id, CSV_ViewParamsPageWindow>;

class CSV_PaneParamsPage : public CSV_ViewParamsPageT<107> {
 public:
  CSV_PaneParamsPage(CSV_UIOptions* options, CSV_PictAttr* attr);
};
class CSV_AxeParamsPage : public CSV_ViewParamsPageT<111> {
 public:
  CSV_AxeParamsPage(CSV_UIOptions* options, CSV_PictAttr* attr);
};
class CSV_LineParamsPage : public CSV_ViewParamsPageT<217> {
 public:
  CSV_LineParamsPage(CSV_UIOptions* options, CSV_PictAttr* attr);
};
class CSV_LabelParamsPage : public CSV_ViewParamsPageT<218> {
 public:
  CSV_LabelParamsPage(CSV_UIOptions* options, CSV_PictAttr* attr);
  // 265 the hand labels, 266 the automatic ones: the page shows that record.
  void OnCommand(int id);

 private:
  CSV_LabelAttr* record_;
};

// The view options of the screen or the printer set (the options' printer flag): four pages on
// a copy; Apply and OK assign it to the live set and save it into the view storage.
class CSV_ViewOptDlg : public qx::chart::CSV_OptDlg {
 public:
  explicit CSV_ViewOptDlg(CSV_UIOptions* options, QWidget* parent = nullptr);
  ~CSV_ViewOptDlg() override;
  void Initialize() override;
  void OnParamsModified(qx::chart::ParamsKind kind, qx::chart::CSV_ParamsPageWindow* page, bool modified) override;
  CSV_PictAttr* Copy() const { return copy_.get(); }

 protected:
  void CreatePages() override;
  void Apply() override;
  void AfterApply() override;

 private:
  CSV_UIOptions* svoOptions_;
  std::unique_ptr<CSV_PictAttr> copy_;
};

// The view options run modally: 0 assigned, 4 nothing assigned.
int RunViewOptionsDialog(CSV_UIOptions& options, QWidget* owner);

}  // namespace svo
