// The hand labels and the graphs of measure tracks of the amplitude-phase view. A graph draws one
// track (records of amplitude, phase in degrees and frequency in Hz, in the order delivered) over
// the chart framework's graph: its 800 column cells, the binning walk and the screen points are
// the framework's; the pane (pane.h) gives the styles, the track record the shown and base flags.
//
//   CLabel, CLabelNyquist            a value / frequency box on a measure, the Nyquist start label
//   CGraph                           the framework's graph with the pane, track key and labels
//   CGraphTrackRecord                a track of records: iteration, ranges, measure lookup
//   CGraphBodeAmpl, CGraphBodePhase  amplitude / phase against frequency
//   CGraphNyquist                    the polar curve, one cell per measure
//
// Records with a field that is not a finite number take no part in ranges, sampling or lookups.
#pragma once

#include <QImage>
#include <QString>

#include <memory>
#include <vector>

#include "ZeltDict_DomainObjects/track.h"
#include "draw.h"
#include "pane.h"
#include "qxchart/graph.h"

namespace tvo {

class CGraph;

inline constexpr int kLabelStart = 3;

class CLabel {
 public:
  CLabel(double value, double frequency, int kind, ITV_Pane* pane);

  virtual void DrawTick(ChartDC* dc);
  virtual void ReleaseSaved();
  virtual ~CLabel();
  virtual bool HasSaved() const { return !saved_.isNull(); }
  // A new frame under the label: the pixels saved from the old one and its tick are gone with it,
  // so nothing is restored at the label's old place.
  void ForgetFrame() {
    ReleaseSaved();
    ticked_ = false;
  }
  // The value text when the attributes show the value; the frequency text when they show the
  // frequency, after two blanks when there is a value text.
  virtual QString ComposeText(const QString& valueText, const QString& frequencyText) const;

  // Erases the label when it is on the screen, then (draw) draws its box with the corner at the
  // anchor. Nothing without a context; drawing needs the attributes and an anchor.
  void Draw(ChartDC* dc, const POINT* anchor, const QString& valueText, const QString& frequencyText, bool draw,
            bool active);
  // The same box for a ready text, without a tick; kind 3 extends downward.
  void DrawText(ChartDC* dc, const POINT* anchor, const QString& text, bool draw, bool active);

  QString FormatValue() const;
  QString FormatFrequency() const;
  // "%.2f" of factor x the frequency.
  QString FormatScaled(double factor) const;

  double GetValue() const { return value_; }
  double GetFrequency() const { return frequency_; }
  int GetKind() const { return kind_; }
  const RECT& GetSavedRect() const { return rect_; }

 protected:
  void Erase(ChartDC* dc);
  void DrawBox(ChartDC* dc, const POINT& anchor, const QString& text, bool active, bool downward);
  const TV_LabelStyle* Style() const;

  double value_;
  double frequency_;
  int kind_;
  RECT rect_ = {0, 0, 0, 0};
  POINT anchor_ = {0, 0};
  bool ticked_ = false;
  QImage saved_;
  QPoint savedAt_;
  ITV_Pane* pane_;
};

class CLabelNyquist : public CLabel {
 public:
  CLabelNyquist(double value, double phase, int kind, double frequency, ITV_Pane* pane)
      : CLabel(value, phase, kind, pane), measureFrequency_(frequency) {}
  void DrawTick(ChartDC*) override {}
  void SetText(const QString& text) { text_ = text; }
  const QString& GetText() const { return text_; }
  double GetMeasureFrequency() const { return measureFrequency_; }

 private:
  double measureFrequency_;
  QString text_;
};

// The text of a track's start: empty for a null date; for an invalid one the text 55296 of the
// library or "Invalid DateTime"; else the date and time in the user's default locale.
QString StartDateText(DATE date);

// The date order of the list and the pictures: a total order. Valid dates come before invalid
// ones; valid dates by their continuous day count (the fraction of a date before 1899-12-30
// counted forward) rounded to 1e-8 day, ascending or descending; equal keys compare equal.
// -1 when a sorts first, 1 when b does, 0 for equal.
int CompareMeasureDates(DATE a, bool aValid, DATE b, bool bValid, bool ascending);
// Whether an automation date can be shown (finite, in the range of the system time).
bool IsValidMeasureDate(DATE date);

class CGraph : public qx::chart::CGraph {
 public:
  CGraph(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, ITV_Pane* pane);
  ~CGraph() override;

  bool IsValid() const override { return axeX_ && axeY_ && pane_; }
  // The framework's stages under this view's names.
  bool Sample(int x0, int y0) { return Prepare(x0, y0); }
  bool ComputePoints(int x0, int y0) { return BuildPoints(x0, y0); }

  virtual int GetMeasureCount() const { return 0; }
  virtual bool IsShown() const { return false; }
  virtual bool IsBase() const { return false; }
  virtual bool GetAmplitudeRange(double, double, double*, double*) const { return false; }
  virtual bool GetPhaseRange(double, double, double*, double*) const { return false; }
  virtual double GetLowFrequency() const { return 0.0; }
  virtual double GetFrequencyEnd() const { return 0.0; }
  virtual const TrackRecord_tag* FindMeasure(double) const { return nullptr; }

  // Bode form: spans, joins and markers in the graph's style, clipped to the rectangle's
  // vertical range (left, top, right, bottom; top the larger y). Only in state 2; then state 4.
  void Draw(ChartDC* dc, const RECT& clip, int x0, int y0, bool normalPass, bool active) override;

  // The Y position of the interpolated cell maximum at the column.
  bool GetValueAtColumn(int column, int* y) const { return GetColumnY(column, y); }
  // The screen point at the index clamped into the points; null without points.
  const qx::chart::PointRec* GetScreenPoint(int index) const;

  int32_t GetTrackKey() const { return GetSignalKey(); }
  void SetTrackKey(int32_t key) { SetSignalKey(key); }
  ITV_TrackRecord* GetTrackRecord() const { return track_; }
  void SetTrackRecord(ITV_TrackRecord* track) { track_ = track; }
  ITV_Pane* GetPane() const { return pane_; }

  // Hand labels (owned). AddLabel refuses a label equal in value, frequency and kind (null) and
  // puts a new one in front.
  CLabel* AddLabel(double value, double frequency, int kind);
  void RemoveLabel(ChartDC* dc, int index);
  void RemoveLabel(ChartDC* dc, CLabel* label);
  int IndexOfLabel(const CLabel* label) const;
  CLabel* FindLabelNearFrequency(double frequency) const;
  const std::vector<CLabel*>* GetHandLabels() const { return handLabels_.get(); }
  // The hand labels handed out (the graph no longer owns them) and taken over again.
  std::vector<CLabel*> TakeHandLabels();
  void AdoptHandLabels(const std::vector<CLabel*>& labels);

  // The style of this drawing: active, base track or normal.
  const TV_LineStyle* CurrentStyle(bool active) const;

 protected:
  std::vector<CLabel*>& HandLabels();
  void DrawMarkerAt(ChartDC* dc, int kind, SIZE half, int x, int y);

  ITV_Pane* pane_;
  ITV_TrackRecord* track_ = nullptr;
  std::unique_ptr<std::vector<CLabel*>> handLabels_;
};

class CGraphTrackRecord : public CGraph {
 public:
  CGraphTrackRecord(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const TrackRecord_tag* measures, int count,
                    float lowFrequency, float highFrequency, ITV_Pane* pane);

  double GetMinY() const override { return min_; }
  double GetMaxY() const override { return max_; }
  int GetCount() const override { return count_; }
  bool FirstY(double* y) override;
  bool NextY(double* y) override;
  bool PrevY(double* y) override;
  bool FirstX(double* x) override;
  bool NextX(double* x) override;
  bool PrevX(double* x) override;

  int GetMeasureCount() const override { return count_; }
  bool IsShown() const override { return track_ && track_->IsShown(); }
  bool IsBase() const override { return track_ && track_->IsBase(); }
  bool GetAmplitudeRange(double f1, double f2, double* min, double* max) const override;
  bool GetPhaseRange(double f1, double f2, double* min, double* max) const override;
  double GetLowFrequency() const override { return lowFrequency_; }
  double GetFrequencyEnd() const override { return highFrequency_ - minStep_; }
  // The first measure from the second on whose frequency equals the argument.
  const TrackRecord_tag* FindMeasure(double frequency) const override;
  double GetMinStep() const { return minStep_; }

  // The iteration: (X in display units, Y) of a measure.
  bool First(double* x, double* y);
  bool Next(double* x, double* y);
  bool Prev(double* x, double* y);

  // The first index whose frequency is at least the argument, else the last; 0 without measures.
  int FindMeasureIndex(double frequency) const;
  int GetFirstVisibleMeasure() const { return FindMeasureIndex(lowFrequency_); }
  const TrackRecord_tag* GetMeasure(int index) const;
  // The Nyquist start label at the end of the labels; null when the pane shows no Nyquist chart,
  // its option is off or the track has no measures.
  CLabelNyquist* AddStartLabel();

 protected:
  virtual double XOf(const TrackRecord_tag& r) const = 0;
  virtual double YOf(const TrackRecord_tag& r) const = 0;
  // Whether the walk may start: a first and a later measure (Bode), or any measure (Nyquist).
  virtual bool CanStart() const;
  // The amplitude or phase range between two frequencies (see GetAmplitudeRange).
  bool RangeOf(bool phase, double f1, double f2, double* min, double* max) const;
  // Minimum and maximum of a field over the measures; false without one.
  bool FieldRange(bool phase, double* min, double* max) const;
  int FirstIndex() const;
  int NextIndex(int i) const;
  int PrevIndex(int i) const;

  int count_;
  const TrackRecord_tag* first_;
  const TrackRecord_tag* last_;
  int iter_ = -1;
  double min_ = 0.0;
  double max_ = 0.0;
  double lowFrequency_;
  double highFrequency_;
  double minStep_ = 0.0;
};

class CGraphBodeAmpl : public CGraphTrackRecord {
 public:
  CGraphBodeAmpl(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const TrackRecord_tag* measures, int count,
                 float lowFrequency, float highFrequency, ITV_Pane* pane);
  // Amplitude range (span at least 1e-6) and the minimum frequency step (never negative).
  bool ComputeRange() override;
  // The framework's column walk, reading the records in place over a linear X axis (the same
  // cells as the walk through First / Next); other axes take the framework's walk.
  bool Prepare(int x0, int y0) override;
  // The framework's walk through First / Next.
  bool SampleByIteration(int x0, int y0) { return qx::chart::CGraph::Prepare(x0, y0); }

 protected:
  double XOf(const TrackRecord_tag& r) const override;
  double YOf(const TrackRecord_tag& r) const override { return r.Ampl; }
  bool BodeRange(bool phase);
  bool phase_ = false;
};

class CGraphBodePhase : public CGraphBodeAmpl {
 public:
  CGraphBodePhase(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const TrackRecord_tag* measures, int count,
                  float lowFrequency, float highFrequency, ITV_Pane* pane);
  bool ComputeRange() override;

 protected:
  double YOf(const TrackRecord_tag& r) const override { return r.Phase; }
};

class CGraphNyquist : public CGraphTrackRecord {
 public:
  CGraphNyquist(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const TrackRecord_tag* measures, int count,
                float lowFrequency, float highFrequency, ITV_Pane* pane);
  // Amplitude range, span at least 0.001.
  bool ComputeRange() override;
  // One cell per measure index inside the frequency window of the pane's Nyquist options.
  bool Prepare(int x0, int y0) override;
  // Polar points: angle = phase x 3.14159265359 / 180, radius the axis position of the amplitude.
  bool BuildPoints(int x0, int y0) override;
  void Draw(ChartDC* dc, const RECT& clip, int x0, int y0, bool normalPass, bool active) override;
  // The sampler grows to the measure count when that exceeds 800.
  void WidenToMeasures();

 protected:
  double XOf(const TrackRecord_tag& r) const override;
  double YOf(const TrackRecord_tag& r) const override { return r.Ampl; }
  bool CanStart() const override { return FirstIndex() >= 0; }
};

}  // namespace tvo
