// Machine grid: a full Refill of a large machine against formatting the same cell texts into a
// plain vector, and the refill of one point block in that machine against the same in a small
// one, and the edit of one cell (setter, undo record and refill) in that machine against the same
// in a small one. Each prints the ratio to its reference, measured in the same run (goals: 5, 3
// and 3). And the painting of a page of 50 rows x 41 columns of picture-button, list and note
// cells against the same texts in the kit's plain static cells (goal 3). And the paste of 100
// points of 10 parameters from the clipboard against the least a paste must do: decoding the same
// clipboard block and one refill of the grid that holds the points (goal 3); the decoding alone
// is printed too.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <tuple>

#include "gridcells.h"
#include "gridrules.h"
#include "langstrings.h"
#include "machinegrid.h"
#include "snapshot.h"

namespace {

using namespace rigeditor;

QApplication& app() {
  static int argc = 1;
  static char name[] = "RigEditorGrid_bench";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication a(argc, argv);
  return a;
}

struct Host : MachineGridHost {
  CGridTypeLists lists;
  CGridTypeLists& typeLists() override { return lists; }
  LANGID language() const override { return 1033; }
  void notify(ULONG, IDispatch*) override {}
  void updateCommands() override {}
  void setHint(const std::string&) override {}
};

qx::ComPtr<CElementArray> machine(int elements, int points, int params) {
  qx::ComPtr<CElementArray> a = CElementArray::create();
  for (int e = 0; e < elements; ++e) {
    qx::ComPtr<CElement> el = CElement::create();
    for (int p = 0; p < points; ++p) {
      qx::ComPtr<CPoint> pt = CPoint::create();
      pt->record().channels = 2;
      pt->signal().signalType = EN_SIGNAL_SPECTRUM;
      pt->signal().samples = 1024;
      pt->signal().lines = 200;
      for (int i = 0; i < params; ++i) {
        qx::ComPtr<CParameter> par = CParameter::create();
        par->record().bandParam = EN_BP_BAND;
        par->record().rangeType = E_BAND_RANGES_ABSOLUTE_HZ;
        par->record().controlMask = E_SET_AP | E_SET_PP;
        pt->parameters()->append(par);
      }
      el->appendPoint(pt);
    }
    a->append(el);
  }
  return a;
}

// The reference: the texts of every filled cell, formatted into a vector.
size_t formatTexts(CElementArray& a, std::vector<QString>& out) {
  out.clear();
  char buf[64];
  auto f = [&](const char* fmt, double v) {
    std::snprintf(buf, sizeof buf, fmt, v);
    out.push_back(QString::fromLatin1(buf));
  };
  for (const auto& e : a.items())
    for (const auto& p : e->existingPoints()->items()) {
      const SignalRecord& s = p->signal();
      out.push_back(QString::fromUtf8(p->record().name));
      for (int ch = 0; ch < 2; ++ch) {
        out.push_back(QString("%1 %2 %3").arg(p->record().number).arg("-").arg(""));
        out.push_back("-");
        out.push_back("-");
        out.push_back("-");
        out.push_back("-");
      }
      for (int c = 0; c < 14; ++c) f("%.2f", s.highFrequency + c);
      for (const auto& par : p->existingParameters()->items()) {
        out.push_back(QString::fromUtf8(par->record().name));
        for (int c = 0; c < 15; ++c) f("%.3f", par->record().highAlarm + c);
      }
    }
  return out.size();
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_Refill(benchmark::State& state) {
  app();
  CLangStrings::instance().SetLanguage(1033);
  Host host;
  qx::ComPtr<CElementArray> m = machine(5, 200, 10);
  CMachineGridWnd grid;
  grid.resize(1200, 800);
  grid.Attach(m.get(), &host);
  std::vector<QString> texts;
  double ours = 0, reference = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    grid.Refill();
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(formatTexts(*m, texts));
    auto t2 = std::chrono::steady_clock::now();
    ours += seconds(t1 - t0);
    reference += seconds(t2 - t1);
  }
  state.counters["rows"] = grid.grid().rows();
  state.counters["ratio"] = ours / reference;
  std::printf("Refill of %d rows: %.1f ms, reference %.1f ms, ratio %.2f (goal 5)\n", grid.grid().rows(),
              1000 * ours / state.iterations(), 1000 * reference / state.iterations(), ours / reference);
}
BENCHMARK(BM_Refill)->Unit(benchmark::kMillisecond)->Iterations(5);

double blockRefill(CElementArray& m, Host& host, int iterations) {
  CMachineGridWnd grid;
  grid.resize(1200, 800);
  grid.Attach(&m, &host);
  CElement* e = m.at(m.size() - 1);
  CPoint* p = e->pointAt(e->pointCount() / 2);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) grid.fillPointBlock(*p, *e, true);
  return seconds(std::chrono::steady_clock::now() - t0);
}

void BM_BlockRefill(benchmark::State& state) {
  app();
  CLangStrings::instance().SetLanguage(1033);
  Host host;
  qx::ComPtr<CElementArray> big = machine(5, 200, 10);
  qx::ComPtr<CElementArray> small = machine(1, 5, 10);  // 100 rows
  double ours = 0, reference = 0;
  for (auto _ : state) {
    ours += blockRefill(*big, host, 200);
    reference += blockRefill(*small, host, 200);
  }
  state.counters["ratio"] = ours / reference;
  std::printf("Block refill: %.1f us in the large grid, %.1f us in 100 rows, ratio %.2f (goal 3)\n",
              1e6 * ours / (200.0 * state.iterations()), 1e6 * reference / (200.0 * state.iterations()),
              ours / reference);
}
BENCHMARK(BM_BlockRefill)->Unit(benchmark::kMillisecond)->Iterations(2);

// Edits the upper alarm level of a parameter in the middle of the last element through the
// kit's editing hooks: the setter, the undo record and the refill of the point's block.
double cellEdits(CElementArray& m, Host& host, int iterations) {
  CMachineGridWnd grid;
  grid.resize(1200, 800);
  grid.SetRules(std::make_unique<CGeneralGridRules>());
  grid.Attach(&m, &host);
  grid.SetRegime(EN_REGIME_EDIT, false);
  CElement* e = m.at(m.size() - 1);
  CPoint* p = e->pointAt(e->pointCount() / 2);
  const int row = p->rows().first;
  grid.setCurrentCell(row, COL_SETPOINT_2);
  qx::grid::GridHooks* hooks = grid.grid().hooks();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    hooks->startEditing(row, COL_SETPOINT_2);
    hooks->endEditing(row, COL_SETPOINT_2, QString::number(10 + i % 7));
  }
  return seconds(std::chrono::steady_clock::now() - t0);
}

void BM_CellEdit(benchmark::State& state) {
  app();
  CLangStrings::instance().SetLanguage(1033);
  Host host;
  qx::ComPtr<CElementArray> big = machine(5, 200, 10);  // 20,000 rows
  qx::ComPtr<CElementArray> small = machine(1, 5, 10);  // 100 rows
  double ours = 0, reference = 0;
  for (auto _ : state) {
    ours += cellEdits(*big, host, 200);
    reference += cellEdits(*small, host, 200);
  }
  state.counters["ratio"] = ours / reference;
  std::printf("Cell edit: %.1f us in 20,000 rows, %.1f us in 100 rows, ratio %.2f (goal 3)\n",
              1e6 * ours / (200.0 * state.iterations()), 1e6 * reference / (200.0 * state.iterations()),
              ours / reference);
}
BENCHMARK(BM_CellEdit)->Unit(benchmark::kMillisecond)->Iterations(2);

// One page of 50 rows x 41 columns, every cell with a text; with the machine grid's controls
// (element and point cells with pictures, list cells with the plus/minus box, icon and arrow,
// notes on the point names) or every cell the kit's plain static text.
void fillPage(qx::grid::GridView& view, bool controls) {
  qx::grid::GridModel& m = view.grid();
  m.setRowCount(51);
  m.setColumnCount(42);
  for (int r = 1; r <= 50; ++r) {
    m.setRowHeight(r, 20);
    for (int c = 1; c <= 41; ++c) {
      qx::grid::CellStyle* s = m.styleRef(r, c);
      s->value = QString("%1.%2").arg(r).arg(c);
      s->control = qx::grid::kControlStatic;
      if (!controls) continue;
      if (c == 1) {
        s->control = kCellElement;
        s->setAttribute(UA_EXPAND_STATE, 1 + r % 2);
      } else if (c == 2) {
        s->control = r % 2 ? kCellPointName1 : kCellPointName2;
        s->setAttribute(UA_CELL_NOTE, "remark");
      } else if (c % 4 == 0) {
        s->control = kCellDropList;
        s->choiceList = "a\nb";
        s->setAttribute(UA_STATE_ICON, c % 8 ? 148 : 314);
        s->setAttribute(UA_EXPAND_STATE, 1);
      } else if (c % 4 == 1) {
        s->control = kCellParamName;
        s->setAttribute(UA_CELL_NOTE, "n");
      } else {
        s->control = qx::grid::kControlEdit;
      }
    }
  }
  view.setCurrentCell(3, 4);
}

void BM_PaintPage(benchmark::State& state) {
  app();
  CLangStrings::instance().SetLanguage(1033);
  if (cellBitmap(145).width() == 0) std::printf("warning: the cell pictures are not loaded\n");
  auto makeView = [](bool controls) {
    auto v = std::make_unique<qx::grid::GridView>();
    const std::tuple<int, int, int, bool> pictures[] = {{kCellPointName1, 138, -1, false},
                                                        {kCellPointName2, 139, -1, false},
                                                        {kCellElement, 145, 144, true},
                                                        {kCellParamName, 143, -1, false}};
    for (const auto& [id, first, second, plusMinus] : pictures)
      v->registerControl(id, std::make_unique<CBitmapBtnEdit>(first, second, plusMinus));
    v->registerControl(kCellDropList, std::make_unique<CDropListStatic>(v.get(), nullptr));
    v->registerControl(qx::grid::kControlEdit, std::make_unique<CBitmapBtnEdit>(-1, -1, false));
    v->resize(41 * 64 + 40, 50 * 20 + 60);
    fillPage(*v, controls);
    v->show();
    return v;
  };
  std::unique_ptr<qx::grid::GridView> cells = makeView(true), plain = makeView(false);
  QImage image(cells->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  double ours = 0, reference = 0;
  constexpr int kPaints = 10;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPaints; ++i) cells->viewport()->render(&image);
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPaints; ++i) plain->viewport()->render(&image);
    auto t2 = std::chrono::steady_clock::now();
    ours += seconds(t1 - t0);
    reference += seconds(t2 - t1);
  }
  state.counters["ratio"] = ours / reference;
  std::printf("Page of 50 x 41 cells: %.2f ms with the cell controls, %.2f ms plain, ratio %.2f (goal 3)\n",
              1000 * ours / (kPaints * state.iterations()), 1000 * reference / (kPaints * state.iterations()),
              ours / reference);
}
BENCHMARK(BM_PaintPage)->Unit(benchmark::kMillisecond)->Iterations(3);


void BM_PasteHundredPoints(benchmark::State& state) {
  app();
  CLangStrings::instance().SetLanguage(1033);
  Host host;
  qx::ComPtr<CElementArray> source = machine(1, 100, 10);
  qx::ComPtr<CElementArray> target = machine(1, 1, 10);
  CMachineGridWnd grid;
  grid.resize(1200, 800);
  grid.Attach(source.get(), &host);
  grid.SetRegime(EN_REGIME_EDIT, false);
  CElement* e = source->at(0);
  grid.selectRange(e->pointAt(0)->rows().first, COL_POINT, e->pointAt(0)->rows().first, COL_ROTATION);
  // The clipboard block of all 100 points, as a copy of them writes it.
  qx::ComPtr<CElement> holder = CElement::create();
  for (const auto& p : e->existingPoints()->items()) holder->appendPoint(p);
  MemStream w(false);
  writeElement(*holder, w);
  ClipHeader h;
  h.count = 100;
  h.kind = 1;
  const std::vector<uint8_t> block = encodeClipBlock(h, w.detach());
  auto* data = new QMimeData;
  data->setData(QLatin1String(kGridClipboardFormat),
                QByteArray(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size())));
  QGuiApplication::clipboard()->setMimeData(data);
  grid.Attach(target.get(), &host);
  grid.SetRegime(EN_REGIME_EDIT, false);
  CElement* t = target->at(0);
  double ours = 0, reference = 0, decoding = 0;
  for (auto _ : state) {
    grid.clearSelection();
    grid.selectRange(t->pointAt(0)->rows().first, COL_POINT, t->pointAt(0)->rows().first, COL_ROTATION);
    auto t0 = std::chrono::steady_clock::now();
    grid.Paste();
    auto t1 = std::chrono::steady_clock::now();
    ClipContent decoded;
    benchmark::DoNotOptimize(decodeClipBlock(block, decoded));
    auto t2 = std::chrono::steady_clock::now();
    grid.Refill();
    auto t3 = std::chrono::steady_clock::now();
    ours += seconds(t1 - t0);
    decoding += seconds(t2 - t1);
    reference += seconds(t3 - t1);
    if (t->pointCount() != 101) state.SkipWithError("the paste inserted nothing");
    state.PauseTiming();
    t->deletePoints(1, 100);
    grid.undoStack().Clear();
    grid.Refill();
    state.ResumeTiming();
  }
  state.counters["ratio"] = ours / reference;
  std::printf("Paste of 100 points: %.1f ms, decoding and one refill %.1f ms (decoding %.2f ms), ratio %.2f "
              "(goal 3)\n",
              1000 * ours / state.iterations(), 1000 * reference / state.iterations(),
              1000 * decoding / state.iterations(), ours / reference);
}
BENCHMARK(BM_PasteHundredPoints)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
