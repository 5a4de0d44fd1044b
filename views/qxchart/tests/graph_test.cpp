// Graphs and labels: the binning rule against an oracle that walks every sample, the graph edge
// cases, drawing decisions on images, value ranges, the extremum search and labels.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "chartfakes.h"
#include "qxchart/graph.h"

namespace qx::chart::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Kind { Linear, Log, Time };

// An X axis of a kind built over [min, max] for the whole chart width.
struct Axis {
  Axis(Kind kind, double min, double max, CUIOptions* o, int length = 800) : scale(min, max, 2) {
    ChartDC dc(QSize(800, 600), 96, 96);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    if (kind == Kind::Linear) axe = std::make_unique<CParLineAxeXWithScaleMult>(&scale, o);
    else if (kind == Kind::Log) axe = std::make_unique<CParLogAxeXWithScaleMult>(&scale, o);
    else axe = std::make_unique<CSecLineAxeX>(&scale, o);
    built = axe->BuildScale(&dc, length) && axe->BuildTicks(&dc, length);
  }
  FakeScale scale;
  std::unique_ptr<CAxe> axe;
  bool built = false;
};

struct YAxis {
  YAxis(double min, double max, CUIOptions* o, int length = 500) : scale(min, max, 2), axe(&scale, o) {
    ChartDC dc(QSize(800, 600), 96, 96);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    built = axe.BuildScale(&dc, length) && axe.BuildTicks(&dc, length);
  }
  FakeScale scale;
  CParLineAxeY axe;
  bool built = false;
};

// The binning rule, sample by sample: the cells, the before and the after sample.
struct Oracle {
  std::vector<ColumnCell> cells = std::vector<ColumnCell>(800);
  bool hasBefore = false, hasAfter = false;
  ColumnCell before, after;

  Oracle(const std::vector<float>& y, double start, double step, const CAxe& axe, int xOffset) {
    const double xmin = axe.GetViewMin(), xmax = axe.GetViewMax();
    bool filled = false, havePrev = false;
    double py = 0, px = 0;
    for (size_t i = 0; i < y.size(); ++i) {
      const double v = y[i];
      const double x = start + static_cast<double>(i) * step;
      if (!std::isfinite(v)) continue;
      if (x > xmax) {
        after = one(v, x), hasAfter = true;
        if (!filled && havePrev) before = one(py, px), hasBefore = true;
        break;
      }
      if (!(x < xmin)) {
        if (!filled && havePrev) before = one(py, px), hasBefore = true;
        int pos = 0;
        axe.ValueToPos(x, &pos);
        const int64_t c = static_cast<int64_t>(pos) + xOffset;
        if (c >= 0 && c < 800) {
          ColumnCell& cell = cells[static_cast<size_t>(c)];
          if (cell.count == 0) cell.min = cell.max = v, cell.minX = cell.maxX = x, filled = true;
          if (v > cell.max) cell.max = v, cell.maxX = x;
          if (v < cell.min) cell.min = v, cell.minX = x;
          cell.mean += x;
          ++cell.count;
        }
      }
      havePrev = true, py = v, px = x;
    }
    for (ColumnCell& c : cells)
      if (c.count > 1) c.mean /= c.count;
  }
  static ColumnCell one(double y, double x) { return ColumnCell{y, y, x, x, x, 1}; }
};

void expectCell(const ColumnCell& want, const ColumnCell* got, const std::string& where) {
  ASSERT_NE(got, nullptr) << where;
  EXPECT_EQ(want.count, got->count) << where;
  EXPECT_EQ(want.min, got->min) << where;
  EXPECT_EQ(want.max, got->max) << where;
  EXPECT_EQ(want.minX, got->minX) << where;
  EXPECT_EQ(want.maxX, got->maxX) << where;
  EXPECT_NEAR(want.mean, got->mean, 1e-9 * std::max(1.0, std::fabs(want.mean))) << where;
}

void expectSame(const Oracle& o, const CGraph& g, const std::string& what) {
  int filled = 0;
  for (int c = 0; c < 800; ++c) {
    const ColumnCell* got = g.Columns().Cell(c);
    if (o.cells[static_cast<size_t>(c)].count == 0) {
      EXPECT_EQ(got, nullptr) << what << " column " << c;
      continue;
    }
    ++filled;
    expectCell(o.cells[static_cast<size_t>(c)], got, what + " column " + std::to_string(c));
  }
  EXPECT_EQ(filled, g.GetFilledCount()) << what;
  ASSERT_EQ(o.hasBefore, g.GetBeforeCell() != nullptr) << what;
  ASSERT_EQ(o.hasAfter, g.GetAfterCell() != nullptr) << what;
  if (o.hasBefore) expectCell(o.before, g.GetBeforeCell(), what + " before");
  if (o.hasAfter) expectCell(o.after, g.GetAfterCell(), what + " after");
}

// Plateaus and equal extremes (values in steps of 0.5), NaNs and infinities sprinkled in.
std::vector<float> series(size_t n) {
  std::vector<float> y(n);
  for (size_t i = 0; i < n; ++i) {
    y[i] = std::floor(std::sin(static_cast<double>(i) * 0.013) * 8) * 0.5f + ((i / 300) % 3 == 0 ? 0 : 1);
    if (i % 97 == 5) y[i] = std::numeric_limits<float>::quiet_NaN();
    if (i % 389 == 7) y[i] = (i % 2) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return y;
}

// The whole array's extremes read without the summary's levels are Query's, bit for bit (zeros of
// both signs, which compare equal, included), with the same count of finite samples: lengths
// around the block sizes, NaN and infinities, whole blocks of them.
TEST(GraphSummary, WholeArrayAsTheQueryGivesIt) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (size_t n : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4096 + 17}, size_t{64 * 64 * 3 + 5}}) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      std::vector<float> y(n);
      std::mt19937 random(static_cast<uint32_t>(n * 4 + pattern));
      for (size_t i = 0; i < n; ++i) {
        const uint32_t h = random() % 1000;
        y[i] = pattern == 0 ? static_cast<float>(h % 7) - 3.0f                      // many equal extremes
               : pattern == 1 ? ((h % 2) ? 0.0f : -0.0f)                            // only zeros
               : pattern == 2 ? (h % 5 == 0 ? nan : h % 11 == 0 ? -inf : (h % 3 ? -0.0f : 0.0f))
                              : (i / 64 == 1 ? nan : static_cast<float>(h) * 0.5f);  // a block of NaN
      }
      SampleSummary fresh, queried;
      fresh.Build(y.data(), static_cast<int64_t>(n));
      queried.Build(y.data(), static_cast<int64_t>(n));
      const SampleSummary::Result want = queried.Query(0, static_cast<int64_t>(n));
      for (const SampleSummary* s : {&fresh, &queried}) {  // without levels, then with them
        const SampleSummary::Result got = s->Whole();
        SCOPED_TRACE(testing::Message() << n << " samples, pattern " << pattern);
        EXPECT_EQ(got.count, want.count);
        EXPECT_EQ(std::signbit(got.min), std::signbit(want.min));
        EXPECT_EQ(std::signbit(got.max), std::signbit(want.max));
        if (want.count > 0) {
          EXPECT_EQ(got.min, want.min);
          EXPECT_EQ(got.max, want.max);
        }
      }
    }
  }
}

TEST(GraphBinning, PrepareFollowsTheSampleRule) {
  ChartOptions o;
  for (size_t n : {size_t{0}, size_t{1}, size_t{799}, size_t{800}, size_t{801}, size_t{1000000}}) {
    const std::vector<float> y = series(n);
    for (Kind kind : {Kind::Linear, Kind::Log, Kind::Time}) {
      const double start = kind == Kind::Log ? 1.0 : 0.25, step = kind == Kind::Time ? 1e-4 : 0.5;
      const double end = start + static_cast<double>(std::max<size_t>(n, 2)) * step;
      struct View {
        double min, max;
        int offset;
        const char* name;
      };
      const double w = end - start;
      std::vector<View> views = {{start, end, 0, "full"},
                                 {start + 10.3 * step, start + 10.6 * step, 0, "between two samples"},
                                 {start + 0.4 * w, end + 0.6 * w, 0, "partly outside"},
                                 {start, end, -100, "x offset -100"},
                                 {start, end, 57, "x offset 57"}};
      if (kind != Kind::Log) views.push_back({start - 0.5 * w, start + 0.5 * w, 0, "left outside"});
      for (const View& v : views) {
        Axis ax(kind, v.min, v.max, &o);
        if (!ax.built) continue;  // a logarithmic axis over less than a decade between samples
        YAxis ay(-10, 10, &o);
        CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, y.data(), static_cast<int>(n), start, step, &o);
        ASSERT_TRUE(g.Prepare(v.offset, 0));
        const std::string what = std::to_string(n) + " samples, axis " + std::to_string(static_cast<int>(kind)) +
                                 ", " + v.name;
        expectSame(Oracle(y, start, step, *ax.axe, v.offset), g, what);
        if (n <= 1000) {  // the walking rule of the base class agrees as well
          CSimpleDataGraphT<float, double> w2(ax.axe.get(), &ay.axe, y.data(), static_cast<int>(n), start, step, &o);
          ASSERT_TRUE(w2.CGraph::Prepare(v.offset, 0));
          expectSame(Oracle(y, start, step, *ax.axe, v.offset), w2, what + " (walk)");
        }
      }
    }
  }
}

// Graphs of one sample grid on one axis bin by the same column runs, each its own samples: four
// samples a column lying on the column edges, the axis with a multiplier, in milliseconds.
TEST(GraphBinning, GraphsOfOneGridBinTheirOwnSamples) {
  ChartOptions o;
  const std::vector<float> a = series(3200);
  std::vector<float> b(3200);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(std::cos(0.07 * static_cast<double>(i)) * 3);
  struct Case {
    Kind kind;
    double multiplier, start, step, max;
    const char* name;
  };
  for (const Case& c : {Case{Kind::Linear, 0, 0.3125, 0.3125, 1000, "lines on the column edges"},
                        Case{Kind::Linear, 2.5, 0.78125, 0.78125, 1000, "multiplier"},
                        Case{Kind::Time, 0, 0.0, 0.00078125, 2.5, "milliseconds"}}) {
    Axis ax(c.kind, 0, c.max, &o);
    ASSERT_TRUE(ax.built) << c.name;
    if (c.multiplier > 0) {
      auto* m = dynamic_cast<CScaleMult*>(ax.axe.get());
      ASSERT_NE(m, nullptr);
      m->SetMultiplier(c.multiplier);
      m->EnableMultiplier(1);
    }
    YAxis ay(-10, 10, &o);
    for (int offset : {0, 0, 57})
      for (const std::vector<float>* y : {&a, static_cast<const std::vector<float>*>(&b)}) {
        CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, y->data(), 3200, c.start, c.step, &o);
        ASSERT_TRUE(g.Prepare(offset, 0));
        expectSame(Oracle(*y, c.start, c.step, *ax.axe, offset), g,
                   std::string(c.name) + (y == &a ? " a" : " b") + ", offset " + std::to_string(offset));
      }
  }
}

// A single sample that is not finite is left out of its column wherever it lies among finite
// ones: at either end of the samples in view, inside a group of four or in the last few.
TEST(GraphBinning, OneBadSampleAmongFiniteOnes) {
  ChartOptions o;
  Axis ax(Kind::Linear, 0, 1000, &o);
  YAxis ay(-10, 10, &o);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (size_t at : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{1601}, size_t{3196}, size_t{3198}, size_t{3199}})
    for (float b : bad) {
      std::vector<float> y(3200);
      for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<float>(std::cos(0.07 * static_cast<double>(i)) * 3);
      y[at] = b;
      CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, y.data(), 3200, 0.3125, 0.3125, &o);
      ASSERT_TRUE(g.Prepare(0, 0));
      expectSame(Oracle(y, 0.3125, 0.3125, *ax.axe, 0), g, "sample " + std::to_string(at) + " " + std::to_string(b));
    }
}

// The cells of samples all finite are bit for bit those the sample scan makes: the same samples
// with one NaN (scanned one by one) give every other column the same cell, the mean included, on
// grids of four samples a column, of a column's edges and in milliseconds.
TEST(GraphBinning, FiniteSpanCellsAsTheScanMakesThem) {
  ChartOptions o;
  struct Case {
    Kind kind;
    double start, step, max;
  };
  for (const Case& c : {Case{Kind::Linear, 0.3125, 0.3125, 1000}, Case{Kind::Linear, 2.0, 0.37, 1200},
                        Case{Kind::Time, 0.0, 0.00078125, 2.5}}) {
    Axis ax(c.kind, 0, c.max, &o);
    YAxis ay(-10, 10, &o);
    std::vector<float> y(3200), z;
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)) * 4);
    z = y;
    z[2001] = std::numeric_limits<float>::quiet_NaN();
    CSimpleDataGraphT<float, double> a(ax.axe.get(), &ay.axe, y.data(), 3200, c.start, c.step, &o);
    CSimpleDataGraphT<float, double> b(ax.axe.get(), &ay.axe, z.data(), 3200, c.start, c.step, &o);
    ASSERT_TRUE(a.Prepare(0, 0));
    ASSERT_TRUE(b.Prepare(0, 0));
    int same = 0;
    for (int col = 0; col < 800; ++col) {
      const ColumnCell *p = a.Columns().Cell(col), *q = b.Columns().Cell(col);
      ASSERT_EQ(p == nullptr, q == nullptr) << col;
      if (!p || p->count != q->count) continue;  // the column of the NaN
      ++same;
      for (const auto field :
           {&ColumnCell::min, &ColumnCell::max, &ColumnCell::mean, &ColumnCell::minX, &ColumnCell::maxX})
        EXPECT_EQ(std::memcmp(&(p->*field), &(q->*field), sizeof(double)), 0) << "column " << col << ", " << c.step;
    }
    EXPECT_GT(same, 600) << c.step;
  }
}

// Finite samples with many equal values and zeros of both signs: each column keeps the first of
// its equal extremes, bit for bit (the sign of a zero included), on grids of one to ten samples a
// column.
TEST(GraphBinning, FiniteColumnsKeepTheFirstOfEqualExtremes) {
  ChartOptions o;
  Axis ax(Kind::Linear, 0, 1000, &o);
  YAxis ay(-10, 10, &o);
  for (double step : {1.25, 0.5, 0.3125, 0.27, 0.25, 0.2, 0.15, 0.125}) {
    const auto n = static_cast<size_t>(1000 / step);
    std::vector<float> y(n);
    for (size_t i = 0; i < n; ++i) {
      const float v = static_cast<float>(static_cast<int>((i * 7 + i / 11) % 5) - 2) * 0.5f;
      y[i] = v == 0.0f ? ((i / 3) % 2 ? -0.0f : 0.0f) : v;
    }
    CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, y.data(), static_cast<int>(n), 0.0, step, &o);
    ASSERT_TRUE(g.Prepare(0, 0));
    const Oracle want(y, 0.0, step, *ax.axe, 0);
    const std::string what = "step " + std::to_string(step);
    expectSame(want, g, what);
    for (int c = 0; c < 800; ++c) {
      const ColumnCell* got = g.Columns().Cell(c);
      if (!got) continue;
      const ColumnCell& w = want.cells[static_cast<size_t>(c)];
      EXPECT_EQ(std::signbit(w.min), std::signbit(got->min)) << what << " column " << c;
      EXPECT_EQ(std::signbit(w.max), std::signbit(got->max)) << what << " column " << c;
    }
  }
}

// A graph binned again (laid out anew) keeps none of its earlier columns: finite samples moved by
// an offset both ways, then samples with a NaN, then finite ones again.
TEST(GraphBinning, BinnedAgainKeepsNoEarlierColumn) {
  ChartOptions o;
  Axis ax(Kind::Linear, 0, 1000, &o);
  YAxis ay(-10, 10, &o);
  std::vector<float> y(3200);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)) * 4);
  CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, y.data(), 3200, 0.3125, 0.3125, &o);
  int step = 0;
  for (int offset : {0, 57, -120, 0, 0}) {
    if (step == 3) y[1700] = std::numeric_limits<float>::quiet_NaN();
    if (step == 4) y[1700] = 1.0f;
    g.SetState(0);
    ASSERT_TRUE(g.Prepare(offset, 0));
    expectSame(Oracle(y, 0.3125, 0.3125, *ax.axe, offset), g, "step " + std::to_string(step++));
  }
}

TEST(GraphBinning, IntegerStepsAndRanges) {
  ChartOptions o;
  std::vector<float> y = {3, 1, 4, 1, 5, 9, 2, 6};
  Axis ax(Kind::Linear, 0, 80, &o);
  YAxis ay(0, 10, &o);
  CSimpleDataGraphT<float, int> g(ax.axe.get(), &ay.axe, y.data(), 8, 0, 10, &o);
  ASSERT_TRUE(g.Prepare(0, 0));
  expectSame(Oracle(y, 0, 10, *ax.axe, 0), g, "int");
  EXPECT_EQ(1.0, g.GetMinY());
  EXPECT_EQ(9.0, g.GetMaxY());
  EXPECT_EQ(70.0, g.GetLastX());
}

TEST(GraphBinning, BadInputAndRanges) {
  ChartOptions o;
  Axis ax(Kind::Linear, 0, 10, &o);
  YAxis ay(0, 10, &o);
  std::vector<float> y = {2, 2, 2};
  CSimpleDataGraphT<float, double> zeroStep(ax.axe.get(), &ay.axe, y.data(), 3, 0.0, 0.0, &o);
  EXPECT_FALSE(zeroStep.IsValid());
  EXPECT_FALSE(zeroStep.Prepare(0, 0));
  CSimpleDataGraphT<float, double> negative(ax.axe.get(), &ay.axe, y.data(), 3, 0.0, -1.0, &o);
  EXPECT_FALSE(negative.IsValid());

  // A constant series: the range is 1e-6 wide above the value.
  CSimpleDataGraphT<float, double> flat(ax.axe.get(), &ay.axe, y.data(), 3, 0.0, 1.0, &o);
  EXPECT_EQ(2.0, flat.GetMinY());
  EXPECT_DOUBLE_EQ(2.0 + 1e-6, flat.GetMaxY());

  // Non-finite samples take no part in the range or in GetYRange.
  std::vector<float> holes = {std::numeric_limits<float>::quiet_NaN(), 5, -std::numeric_limits<float>::infinity(), 7,
                              std::numeric_limits<float>::quiet_NaN()};
  CSimpleDataGraphT<float, double> h(ax.axe.get(), &ay.axe, holes.data(), 5, 0.0, 1.0, &o);
  EXPECT_EQ(5.0, h.GetMinY());
  EXPECT_EQ(7.0, h.GetMaxY());
  double mn = kNaN, mx = kNaN;
  EXPECT_TRUE(h.GetYRange(0, 4, &mn, &mx));
  EXPECT_EQ(5.0, mn);
  EXPECT_EQ(7.0, mx);
  EXPECT_FALSE(h.GetYRange(4, 4.2, &mn, &mx));  // only NaN there
  EXPECT_FALSE(h.GetYRange(3, 2, &mn, &mx));
  EXPECT_FALSE(h.GetYRange(6, 9, &mn, &mx));
  EXPECT_FALSE(h.GetYRange(-5, -1, &mn, &mx));
  EXPECT_TRUE(h.GetYRange(2.5, 2.6, &mn, &mx));  // indexes 2..3
  EXPECT_EQ(7.0, mn);

  std::vector<float> nans(4, std::numeric_limits<float>::quiet_NaN());
  CSimpleDataGraphT<float, double> all(ax.axe.get(), &ay.axe, nans.data(), 4, 0.0, 1.0, &o);
  EXPECT_TRUE(std::isfinite(all.GetMinY()) && std::isfinite(all.GetMaxY()));
  ASSERT_TRUE(all.BuildPoints(0, 0));
  EXPECT_EQ(0, all.GetFilledCount());

  CSimpleDataGraphT<float, double> empty(ax.axe.get(), &ay.axe, nullptr, 0, 0.0, 1.0, &o);
  EXPECT_FALSE(empty.ComputeRange());
  ASSERT_TRUE(empty.BuildPoints(0, 0));
  EXPECT_EQ(kStateBuilt, empty.GetState());
  EXPECT_TRUE(empty.Points().empty());

  // Invisible: state 2 without points, Draw takes it to 4 and draws nothing.
  CSimpleDataGraphT<float, double> hidden(ax.axe.get(), &ay.axe, y.data(), 3, 0.0, 1.0, &o);
  hidden.SetVisible(false);
  ASSERT_TRUE(hidden.BuildPoints(0, 0));
  EXPECT_EQ(0, hidden.GetFilledCount());
  QImage img(800, 600, QImage::Format_RGB32);
  img.fill(Qt::white);
  const QImage before = img;
  {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    hidden.Draw(&dc, RECT{0, 600, 800, 0}, 0, 0, true, false);
  }
  EXPECT_EQ(kStateDrawn, hidden.GetState());
  EXPECT_EQ(before, img);
}

// A graph on a 1:1 chart space (800 x 600 image) with the clip band 100..300.
struct DrawFixture {
  ChartOptions o;
  QImage img{800, 600, QImage::Format_RGB32};
  DrawFixture() { img.fill(Qt::white); }
  int columnPixels(int x, QRgb colour) const {
    int n = 0;
    for (int y = 0; y < 600; ++y) n += img.pixel(x, y) == colour;
    return n;
  }
  void draw(CGraph& g, bool active = false) {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 800, 600});
    g.Draw(&dc, RECT{0, 300, 800, 100}, 0, 0, true, active);
  }
};

// A point's positions are the Y axis rule's for its column's extremes, plus the offset (held to
// the int range): on a plain axis and on ones with a multiplier (divided and multiplied), for
// values on the rule's pixel edges, between them, below zero and beyond the range of positions.
TEST(GraphPoints, PositionsFollowTheAxisRule) {
  ChartOptions o;
  struct Case {
    double min, max, multiplier;
    const char* name;
  };
  std::vector<float> y(1600);
  std::mt19937 random(77);
  for (size_t i = 0; i < y.size(); ++i) {
    const int kind = static_cast<int>(i % 5);
    y[i] = kind == 0   ? static_cast<float>(static_cast<int>(random() % 200) - 100) * 0.25f  // on or near edges
           : kind == 1 ? std::uniform_real_distribution<float>(-12.0f, 12.0f)(random)
           : kind == 2 ? -static_cast<float>(random() % 1000) * 1e-3f
           : kind == 3 ? (i % 2 ? 3e38f : -3e38f)  // beyond the positions
                       : static_cast<float>(random() % 41) * 0.5f - 10.0f;
  }
  for (const Case& c : {Case{-10, 10, 0, "plain"}, Case{-7.3, 3.1, 2.5, "multiplier 2.5"},
                        Case{-10, 10, 0.4, "multiplier 0.4"}}) {
    Axis ax(Kind::Linear, 0, 799, &o);
    Axis ay(Kind::Linear, c.min, c.max, &o, 500);
    ASSERT_TRUE(ax.built && ay.built) << c.name;
    if (c.multiplier > 0) {
      auto* m = dynamic_cast<CScaleMult*>(ay.axe.get());
      ASSERT_NE(m, nullptr);
      m->SetMultiplier(c.multiplier);
      m->EnableMultiplier(1);
    }
    LinearPosRule rule;
    ASSERT_TRUE(ay.axe->GetLinearPosRule(&rule)) << c.name;
    if (c.multiplier > 0) {
      EXPECT_NE(rule.kind, LinearPosRule::kPlain) << c.name;
    }
    for (int offset : {0, 37, INT32_MAX - 300, INT32_MIN + 300}) {  // the last two overflow for some
      CSimpleDataGraphT<float, double> g(ax.axe.get(), ay.axe.get(), y.data(), static_cast<int>(y.size()), 0.0,
                                         0.5, &o);
      ASSERT_TRUE(g.BuildPoints(0, offset));
      ASSERT_EQ(static_cast<size_t>(g.GetFilledCount()), g.Points().size());
      auto pos = [&](double v) {
        return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(rule.Pos(v)) + offset, INT32_MIN, INT32_MAX));
      };
      for (const PointRec& p : g.Points()) {
        const ColumnCell* cell = g.Columns().Cell(p.x);
        ASSERT_NE(cell, nullptr);
        ASSERT_EQ(p.ymin, pos(cell->min)) << c.name << ", column " << p.x << ", " << cell->min;
        ASSERT_EQ(p.ymax, pos(cell->max)) << c.name << ", column " << p.x << ", " << cell->max;
      }
    }
  }
}

TEST(GraphDrawing, EdgeCases) {
  DrawFixture f;
  const QRgb blue = qRgb(0, 0, 255);
  YAxis ay(0, 10, &f.o, 600);
  // One sample inside the view: no stroke and no polyline, only the lines to the neighbours.
  {
    std::vector<float> y = {2, 5, 8};
    Axis ax(Kind::Linear, 0.9, 1.1, &f.o);
    CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, y.data(), 3, 0.0, 1.0, &f.o);
    ASSERT_TRUE(g.BuildPoints(0, 0));
    ASSERT_EQ(1u, g.Points().size());
    EXPECT_EQ(g.Points()[0].ymin, g.Points()[0].ymax);
    ASSERT_NE(g.GetBeforePoint(), nullptr);
    ASSERT_NE(g.GetAfterPoint(), nullptr);
    f.draw(g);
    EXPECT_EQ(kStateDrawn, g.GetState());
    int drawn = 0;
    for (int x = 0; x < 800; ++x) drawn += f.columnPixels(x, blue) > 0;
    EXPECT_GT(drawn, 100);  // the two lines to the samples outside
  }
  // A view between two samples: no column, a straight line from the sample before to the one after.
  {
    DrawFixture g2;
    std::vector<float> y = {0, 4, 6, 0};
    Axis ax(Kind::Linear, 1.25, 1.75, &g2.o);
    YAxis ay2(0, 10, &g2.o, 600);
    CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay2.axe, y.data(), 4, 0.0, 1.0, &g2.o);
    ASSERT_TRUE(g.BuildPoints(0, 0));
    EXPECT_EQ(0, g.GetFilledCount());
    ASSERT_NE(g.GetBeforeCell(), nullptr);
    ASSERT_NE(g.GetAfterCell(), nullptr);
    EXPECT_EQ(1.0, g.GetBeforeCell()->mean);
    EXPECT_EQ(2.0, g.GetAfterCell()->mean);
    g2.draw(g);
    // Inside the clip band only (rows of y 100..300 are device rows 300..500).
    for (int x = 0; x < 800; x += 7)
      for (int row = 0; row < 600; ++row)
        if (g2.img.pixel(x, row) == blue) {
          EXPECT_TRUE(row >= 300 && row <= 500) << x << " " << row;
        }
  }
  // Samples that map left of column 0 through the offset are dropped, not clamped.
  {
    std::vector<float> y(100, 1.0f);
    Axis ax(Kind::Linear, 0, 99, &f.o);
    CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, y.data(), 100, 0.0, 1.0, &f.o);
    ASSERT_TRUE(g.Prepare(-400, 0));
    ASSERT_NE(nullptr, g.Columns().Cell(0));
    EXPECT_LT(g.Columns().Cell(0)->count, 3);  // the 50 samples left of it are not piled into it
    EXPECT_EQ(50.0, g.Columns().Cell(0)->minX);
    expectSame(Oracle(y, 0, 1, *ax.axe, -400), g, "offset");
  }
}

// A view between two samples zoomed far into the values places both far beyond the ends of the
// positions: the line between them is drawn where it crosses the band, steep in the column of its
// zero (the middle of the view), not at a slope made of the positions held to the int range.
TEST(GraphDrawing, ALineBetweenSamplesFarOutsideAZoomedView) {
  const QRgb blue = qRgb(0, 0, 255);
  const std::vector<float> y = {0.0f, -1.0f, 1.0f, 0.0f};
  DrawFixture f;
  Axis ax(Kind::Linear, 1.25, 1.75, &f.o);
  YAxis ay(-2e-9, 4e-9, &f.o, 600);  // the band 100..300 is [-1e-9, 1e-9]
  ASSERT_TRUE(ax.built && ay.built);
  CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, y.data(), 4, 0.0, 1.0, &f.o);
  ASSERT_TRUE(g.BuildPoints(0, 0));
  ASSERT_EQ(0, g.GetFilledCount());
  ASSERT_NE(g.GetBeforePoint(), nullptr);
  ASSERT_NE(g.GetAfterPoint(), nullptr);
  EXPECT_EQ(kPosMin, g.GetBeforePoint()->ymax);
  EXPECT_EQ(kPosMax, g.GetAfterPoint()->ymax);
  f.draw(g);
  int middleColumn = 0;
  ASSERT_TRUE(ax.axe->ValueToPos(1.5, &middleColumn));
  int drawn = 0;
  for (int x = 0; x < 800; ++x)
    for (int row = 0; row < 600; ++row) {
      if (f.img.pixel(x, row) != blue) continue;
      ++drawn;
      ASSERT_TRUE(row >= 300 && row <= 500) << x << " " << row;
      ASSERT_NEAR(x, middleColumn, 1) << row;
    }
  EXPECT_GT(drawn, 150);
}

TEST(GraphDrawing, StrokesAndPolylineAreClampedToTheClipBand) {
  DrawFixture f;
  const QRgb blue = qRgb(0, 0, 255);
  YAxis ay(0, 600, &f.o, 600);
  // Two samples per column: a stroke from 50 to 550 in column 10, small ones elsewhere.
  std::vector<float> y(1600, 200.0f);
  y[20] = 50, y[21] = 550;
  y[40] = 400, y[41] = 420;  // a point wholly above the band
  Axis ax(Kind::Linear, 0, 800, &f.o);
  CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, y.data(), 1600, 0.0, 0.5, &f.o);
  ASSERT_TRUE(g.BuildPoints(0, 0));
  const PointRec* p10 = nullptr;
  for (const PointRec& p : g.Points())
    if (p.x == 10) p10 = &p;
  ASSERT_NE(p10, nullptr);
  f.draw(g);
  int lo = 600, hi = -1;
  for (int row = 0; row < 600; ++row)
    if (f.img.pixel(p10->x, row) == blue) lo = std::min(lo, row), hi = std::max(hi, row);
  EXPECT_EQ(600 - 300, lo);  // clamped at the top of the band
  EXPECT_EQ(600 - 100, hi);  // and at its bottom
  for (int x = 0; x < 800; ++x)
    for (int row = 0; row < 600; ++row)
      if (f.img.pixel(x, row) == blue) {
        ASSERT_TRUE(row >= 300 && row <= 500) << x << " " << row;
      }
  // The polyline meets the top edge where it crosses it (towards column 20, above the band).
  EXPECT_GT(f.columnPixels(19, blue), 0);
}

// A graph whose points all lie in the clip band is one polyline through the points' middles held
// to the band, and its strokes cut at the band: the same pixels as that polyline drawn by the
// context and the strokes filled column by column. Samples a column on the band's edges and in
// steep steps (no strokes), then a column whose stroke reaches from below the band into it.
TEST(GraphDrawing, AGraphInsideItsBandIsOnePolylineThroughItsMiddles) {
  struct Case {
    const char* name;
    double yMax, step;
    std::vector<float> y;
  };
  std::vector<Case> cases;
  {
    std::vector<float> y(800);
    std::mt19937 random(11);
    for (size_t i = 0; i < y.size(); ++i)
      y[i] = i % 50 == 7 ? 5.0f : i % 50 == 8 ? (1.0f + 2.0f / 3.0f) : std::uniform_real_distribution<float>(1.8f, 4.9f)(random);
    cases.push_back({"a sample a column", 10, 1.0, y});
  }
  {
    std::vector<float> y(1600, 200.0f);
    y[200] = 20, y[201] = 120;
    cases.push_back({"a stroke from below the band", 600, 0.5, y});
  }
  const QRgb blue = qRgb(0, 0, 255);
  for (const Case& c : cases) {
    DrawFixture f;
    YAxis ay(0, c.yMax, &f.o, 600);
    Axis ax(Kind::Linear, 0, 800, &f.o);
    CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, c.y.data(), static_cast<int>(c.y.size()), 0.0, c.step, &f.o);
    ASSERT_TRUE(g.BuildPoints(0, 0));
    ASSERT_GT(g.Points().size(), 700u) << c.name;
    f.draw(g);
    QImage want(800, 600, QImage::Format_RGB32);
    want.fill(Qt::white);
    std::vector<POINT> middles;
    for (const PointRec& p : g.Points()) {
      ASSERT_TRUE(p.ymax >= 100 && p.ymin <= 300) << c.name << ", column " << p.x;
      middles.push_back({p.x, std::clamp((p.ymin + p.ymax) / 2, 100, 300)});
      const int lo = std::max(std::min(p.ymin, p.ymax), 100), hi = std::min(std::max(p.ymin, p.ymax), 300);
      for (int v = lo; lo < hi && v <= hi; ++v) want.setPixel(p.x, 600 - v, blue);  // device rows of 1:1 units
    }
    {
      ChartDC dc(&want);
      SetChartMapMode(dc, RECT{0, 0, 800, 600});
      dc.SelectObject(*f.o.GetPictAttr()->GetLineAttr()->GetSignalPen());
      dc.Polyline(middles.data(), static_cast<int>(middles.size()));
    }
    EXPECT_EQ(want, f.img) << c.name;
  }
}

TEST(GraphDrawing, DrawOnlyInStateTwo) {
  DrawFixture f;
  YAxis ay(0, 10, &f.o, 600);
  std::vector<float> y = {1, 9, 1, 9};
  Axis ax(Kind::Linear, 0, 3, &f.o);
  CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, y.data(), 4, 0.0, 1.0, &f.o);
  const QImage blank = f.img;
  f.draw(g);  // state 0
  EXPECT_EQ(blank, f.img);
  ASSERT_TRUE(g.BuildPoints(0, 0));
  f.draw(g, true);
  EXPECT_NE(blank, f.img);
  int red = 0, blue = 0;
  for (int x = 0; x < 800; ++x) red += f.columnPixels(x, qRgb(255, 0, 0)), blue += f.columnPixels(x, qRgb(0, 0, 255));
  EXPECT_GT(red, 0);  // the active pen
  EXPECT_EQ(0, blue);
  const QImage once = f.img;
  f.draw(g);  // state 4: nothing
  EXPECT_EQ(once, f.img);
}

TEST(GraphColumns, NearestFilledAndInterpolation) {
  CSampleColumns c(10);
  AddColumnSample(2, 0, c.Cells(), 2);
  AddColumnSample(8, 0, c.Cells(), 6);
  c.UpdateBounds();
  struct Case {
    int index, want;
  } cases[] = {{4, 6}, {3, 2}, {5, 6}, {-5, 2}, {99, 6}, {2, 2}};
  for (const Case& k : cases) EXPECT_EQ(k.want, c.NearestFilled(k.index)) << k.index;
  double v = 0;
  ASSERT_TRUE(c.GetValue(4, &v, true));
  EXPECT_DOUBLE_EQ(5.0, v);
  EXPECT_FALSE(c.GetValue(1, &v, true));
  EXPECT_FALSE(c.GetValue(8, &v, true));
  EXPECT_FALSE(c.GetValue(10, &v, true));
  c.SetCursor(6);
  EXPECT_EQ(2, c.PrevFilled());
  EXPECT_EQ(-1, c.PrevFilled());
  EXPECT_EQ(6, c.NextFilled());
  // Equal extremes: the first is kept.
  CSampleColumns e(1);
  AddColumnSample(5, 1, e.Cells(), 0);
  AddColumnSample(5, 2, e.Cells(), 0);
  AddColumnSample(1, 3, e.Cells(), 0);
  AddColumnSample(1, 4, e.Cells(), 0);
  EXPECT_EQ(1.0, e.Cell(0)->maxX);
  EXPECT_EQ(3.0, e.Cell(0)->minX);
}

TEST(GraphExtremums, PlateausAndPartialOrder) {
  ChartOptions o;
  Axis ax(Kind::Linear, 0, 11, &o);
  YAxis ay(0, 10, &o);
  struct Case {
    std::vector<float> y;
    bool maxima;
    std::vector<double> args;  // in the order found, before sorting
  } cases[] = {
      {{1, 3, 2, 5, 4}, true, {1, 3}},
      {{5, 1, 2, 0, 4}, true, {0, 2, 4}},                        // both ends
      {{1, 3, 3, 3, 2}, true, {1}},                              // a plateau falls: its first sample
      {{1, 3, 3, 4, 2}, true, {3}},                              // a plateau that rises again: none
      {{1, 2, 4, 4, 4}, true, {2}},                              // a flat end counts at its first sample
      {{4, 4, 1, 2}, true, {0, 3}},                              // a plateau at the start
      {{3, 1, 2, 0, 5}, false, {1, 3}},                          // minima mirror
      {{2, std::nanf(""), 5, 1, 1}, true, {2}},                  // NaN skipped
      {{7}, true, {}},
  };
  for (const Case& k : cases) {
    CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, k.y.data(), static_cast<int>(k.y.size()), 0.0, 1.0,
                                       &o);
    std::vector<ExtremumRec> list;
    EXPECT_FALSE(g.FindExtremums(&list, k.maxima, 5));  // state 0
    ASSERT_TRUE(g.BuildPoints(0, 0));
    ASSERT_TRUE(g.FindExtremums(&list, k.maxima, 100));
    std::vector<double> args;
    for (const ExtremumRec& e : list) args.push_back(e.argument);
    std::sort(args.begin(), args.end());
    EXPECT_EQ(k.args, args);
  }
  std::vector<float> y = {0, 5, 0, 9, 0, 7, 0, 8, 0};
  CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, y.data(), 9, 0.0, 1.0, &o);
  ASSERT_TRUE(g.BuildPoints(0, 0));
  std::vector<ExtremumRec> list;
  ASSERT_TRUE(g.FindExtremums(&list, true, 2));
  ASSERT_EQ(4u, list.size());
  EXPECT_EQ(9.0, list[0].value);
  EXPECT_EQ(8.0, list[1].value);
  EXPECT_EQ(1, list[0].isMax);
  EXPECT_FALSE(g.FindExtremums(&list, true, 0));
  EXPECT_FALSE(g.FindExtremums(nullptr, true, 2));
}

TEST(GraphLabels, NearestTiesAndRemoval) {
  ChartOptions o;
  Axis ax(Kind::Linear, 0, 10, &o);
  YAxis ay(0, 10, &o);
  std::vector<float> y = {1, 2};
  CSimpleDataGraphT<float, double> g(ax.axe.get(), &ay.axe, y.data(), 2, 0.0, 1.0, &o);
  EXPECT_EQ(nullptr, g.FindNearestLabel(3));
  g.RemoveLabel(nullptr, 0);  // no labels: nothing
  CLabel* a = g.AddLabel(1, 2.0, 0);
  CLabel* b = g.AddLabel(1, 4.0, 1);
  EXPECT_EQ(a, g.FindNearestLabel(3.0));  // tie keeps the earlier
  EXPECT_EQ(b, g.FindNearestLabel(3.5));
  EXPECT_EQ(1, g.FindLabel(b));
  g.RemoveLabel(nullptr, -1);
  g.RemoveLabel(nullptr, 7);
  EXPECT_EQ(2u, g.GetLabels()->size());
  g.RemoveLabel(nullptr, a);
  EXPECT_EQ(-1, g.FindLabel(a));
  EXPECT_EQ(0, g.FindLabel(b));
}

TEST(GraphLabels, DrawnThenErasedLeavesTheImageAndEmptyBoxHasTheMarginSize) {
  static FixedTextMetrics fixed;
  setTextMetrics(&fixed);
  ChartOptions o;
  QImage img(400, 300, QImage::Format_RGB32);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) img.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  const QImage original = img;
  CLabel label(1.5, 2.25, 0, &o);
  {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 400, 300});  // 2 logical units a pixel across, 2 up
    const POINT at{300, 200};
    label.Draw(&dc, &at, CLabel::FormatValue(1.5), CLabel::FormatArgument(2.25), true, false);
    EXPECT_TRUE(label.HasBackground());
    const RECT& box = label.GetBox();
    EXPECT_EQ(300, box.left);
    EXPECT_EQ(200, box.bottom);
    EXPECT_GT(box.right - box.left, 10);
  }
  EXPECT_NE(original, img);
  {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 400, 300});
    label.Draw(&dc, nullptr, QString(), QString(), false, false);
  }
  EXPECT_FALSE(label.HasBackground());
  EXPECT_EQ(original, img);

  // Value and argument hidden: a box of the margins alone (5 pixels = 10 logical units each way).
  o.labels.showValue = 0;
  o.labels.showArgument = 0;
  EXPECT_TRUE(label.BuildText("1", "2").isEmpty());
  {
    ChartDC dc(&img);
    SetChartMapMode(dc, RECT{0, 0, 400, 300});
    const POINT at{100, 100};
    label.Draw(&dc, &at, "1", "2", true, true);
    EXPECT_EQ(10, label.GetBox().right - label.GetBox().left);
    EXPECT_EQ(10, label.GetBox().top - label.GetBox().bottom);
    label.Draw(&dc, nullptr, QString(), QString(), false, false);
  }
  EXPECT_EQ(original, img);
  o.labels = LabelOptions{};
  EXPECT_EQ("1  2", label.BuildText("1", "2"));
  o.labels.showValue = 0;
  EXPECT_EQ("2", label.BuildText("1", "2"));
  setTextMetrics(nullptr);
}

}  // namespace
}  // namespace qx::chart::test
