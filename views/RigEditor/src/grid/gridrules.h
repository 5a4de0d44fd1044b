// The editing rules of the two control variants: CGeneralGridRules (RigEditor)
// and CPcx45GridRules (RigEditor45), with the PCX-45 helpers and tables.
#pragma once

#include <initializer_list>
#include <string>
#include <variant>

#include "machinegrid.h"

namespace rigeditor {

inline constexpr float kEnvelopeRanges[10] = {12.5f, 25,  50,  100,  200,
                                              400,   800, 1600, 3200, 6400};
inline constexpr ULONG kEnvelopeLines[5] = {100, 200, 400, 800, 1600};
inline constexpr ULONG kSpectrumLines[9] = {100,  200,  400,   800,  1600,
                                            3200, 6400, 12800, 25600};
inline constexpr ULONG kOverlaps[4] = {0, 25, 50, 75};
inline constexpr float kPcx45Frequencies[16] = {
    800,  1000, 1200, 1500, 2000, 2400,  2500,  3000,
    3750, 4000, 5000, 6000, 7500, 10000, 15000, 20000};

// Fills a format text of the string table with the arguments in order, each
// conversion taking the next argument converted to its kind.
using FormatArg = std::variant<long, double, std::string>;
std::string formatText(const std::string &format,
                       std::initializer_list<FormatArg> args);

// "%.2f" without trailing zeros and point: 12.50 -> 12.5, 1000.00 -> 1000.
std::string FormatTrimmed(double value);
long SpectrumAverages(long samples, long lines, long overlap);
// The greatest line count for a central frequency and a range (both compared
// as integer parts), 0 when the table allows none.
ULONG EnvelopeLinesLimit(double centralFrequency, double range);
bool EnvelopeLinesAllowed(double centralFrequency, double range, ULONG lines);
bool EnvelopeRangeAllowed(const CPoint &point, double range);
bool LowFitsBelowHigh(const SignalRecord &signal, long i);
// The greatest i from Samples down to 0 for which LowFitsBelowHigh holds, 0
// when there is none.
long GreatestLowFitting(const SignalRecord &signal);
void FitEnvelopeLines(CPoint &point);
// The first entries of the signal template's lists.
void ApplySignalTemplate(CPoint &point, CMachineTemplate *machineTemplate);

class CGeneralGridRules : public CMachineGridRules {
public:
  void AdjustStyle(int row, int column, qx::grid::CellStyle &style) override;
  std::string Describe(int row, int column) override;
  bool IsEditable(int column, CPoint *point, CParameter *parameter) override;
  ULONG InitPoint(CPoint &point) override;
  ULONG AfterChange(CPoint &point, int channel, CParameter *parameter,
                    ULONG bit, bool parameterCell) override;
  bool CanOfferUnits(int row, int column, std::vector<ULONG> &units) override;
  bool Validate(int row, int column) override;
  bool CanReplace(const CPoint &source, CPoint &target, ULONG bit) override;
  bool CheckLevels(const CParameter &parameter) override;
  bool CheckParameter(const CParameter &source, const CParameter &target,
                      const CParameterArray *array, ULONG bit) override;

protected:
  CMachineTemplate *tpl() const;
  ULONG notUsed(ULONG signalType) const;
  bool noTransducer(const CPoint &point) const;
  bool generalValidate(int row, int column);
  bool generalCanReplace(const CPoint &source, CPoint &target, ULONG bit);
  // The parts of AdjustStyle and Describe the PCX-45 rules build on.
  void generalAdjustStyle(int row, int column, qx::grid::CellStyle &style);
  std::string generalDescribe(int row, int column);
  // Text 1307 of a waveform, empty for an upper frequency of about 0.
  std::string describeWaveform(const CPoint &point);
  std::string unitName(ULONG unit) const;
};

class CPcx45GridRules : public CGeneralGridRules {
public:
  void Reset() override;
  void AdjustStyle(int row, int column, qx::grid::CellStyle &style) override;
  std::string Describe(int row, int column) override;
  bool IsEditable(int column, CPoint *point, CParameter *parameter) override;
  bool CanAddBand(CPoint *point) override;
  ULONG InitPoint(CPoint &point) override;
  ULONG AfterChange(CPoint &point, int channel, CParameter *parameter,
                    ULONG bit, bool parameterCell) override;
  void FilterChanged(CPoint &point) override;
  bool Validate(int row, int column) override;
  bool CanReplace(const CPoint &source, CPoint &target, ULONG bit) override;
  bool RemovesParameters(ULONG signalType) override {
    return signalType == EN_SIGNAL_ESPECTRUM;
  }
};

} // namespace rigeditor
