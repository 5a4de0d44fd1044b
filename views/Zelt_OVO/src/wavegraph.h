// The waveform graph of the orbit view: a float wave on a uniform time base, folded into the 800
// columns of the drawing space by the chart framework, with the once-per-turn marks of the
// selected tachometer drawn over it and their backgrounds put back before the next drawing.
#pragma once

#include <QImage>
#include <QRect>

#include <vector>

#include "qxchart/graph.h"

namespace ovo {

class COV_UIOptions;
class COV_DOWavePair;

class COV_WaveGraph : public qx::chart::CSimpleDataGraphT<float, double> {
 public:
  // The samples are referenced, not copied; the range is computed at once (a constant wave gets
  // [v, v + 1e-6]).
  COV_WaveGraph(qx::chart::CAxe* axeX, qx::chart::CAxe* axeY, const float* samples, int count, double origin,
                double step, COV_UIOptions* options);

  // The overlay runs before the series as well (the saved backgrounds go back) whether the graph
  // is active or not.
  void Draw(qx::chart::ChartDC* dc, const RECT& clip, int a, int b, bool onePass, bool active) override;
  // Before the series: the saved backgrounds back, last saved first. After it: the marks with
  // their backgrounds saved, while show-marks is set.
  void DrawExtra(qx::chart::ChartDC* dc, bool after) override;

  // The sample at trunc((x - origin) / step); false outside origin .. last x.
  bool ValueAt(double x, double* value) const;
  // The pair whose marks are drawn; the data controller's pair of the options when none is set.
  void SetPair(COV_DOWavePair* pair) { pair_ = pair; }
  COV_DOWavePair* Pair() const;
  int SavedCount() const { return static_cast<int>(saved_.size()); }
  // Forgets the saved backgrounds without putting them back.
  void DeleteSaved() { saved_.clear(); }

 private:
  struct Saved {
    QPoint at;
    QImage pixels;
  };
  COV_UIOptions* ovOptions_;
  COV_DOWavePair* pair_ = nullptr;
  std::vector<Saved> saved_;
};

}  // namespace ovo
