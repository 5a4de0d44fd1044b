// The option dialogs of the signal panes: the waveform options (data view, Y and X axis pages; the
// two axis pages for cepstra) and the spectrum options (data view, Y and X axis pages). Each edits
// a copy of the pane's display attributes that goes back to the live record, and into the user
// settings storage, only on OK. Controls carry their template numbers as object names.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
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

}  // namespace svo
