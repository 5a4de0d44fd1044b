// The trend drawing engine's speed goals, each against its reference in the same run, the ratio
// printed and kept as the counter "ratio":
// - building the columns of one format-1/1 trend of 10,000,000 samples in full view: at most 3
//   times one pass that reads every record's value and argument (as days) and keeps their
//   minimum and maximum;
// - the same trend viewed over its last 1 %: at most 2 times building a trend that holds only
//   those 100,000 samples;
// - drawing that built graph onto a 1600 x 1200 image: at most 2 times one QPainter::drawPolyline
//   of 1600 points across the same image with the same pen;
// - repainting a drawn picture of 4 trends x 10,000,000 samples (state 2 to 4): at most 1.5 times
//   repainting the same picture of 4 trends x 800 samples;
// - moving the cursor one column on that picture: at most 2 times moving it on the small one;
// - moving the cursor one point through the control CurveViewX shown offscreen, with 32 trends
//   listed (their values and the argument read-out redrawn): at most 3 times the same move with
//   one trend listed;
// - repainting the picture of 4 trends x 10,000,000 samples through the shown control: at most
//   1.5 times the engine drawing it on an image of the box's size;
// - composing and rendering the printed page of 32 trends x 1,000,000 samples into PDF (header lines, legend and
//   picture recomputed for the page): at most 3 times drawing the same picture alone into an image of the page's
//   pixel size;
// - exporting 32 trends x 65,000 rows as CSV: at most 2 times writing the same numbers with
//   snprintf("%f") and fwrite;
// - exporting them as a workbook: at most 2 times libxlsxwriter writing the same cells directly.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "benchsite.h"
#include "benchsupport.h"
#include "control.h"
#include "export.h"
#include "output.h"
#include "qx/comobject.h"
#include "tpict.h"
#include "trendsets.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace curveview;

constexpr ULONG kSamples = 10'000'000;
constexpr ULONG kTail = kSamples / 100;
constexpr uint64_t kStart = 133000000000000000ull;  // FILETIME of 2022
constexpr uint64_t kSecond = 10000000ull;

template <class Ours, class Reference>
void ratio(benchmark::State& state, const char* what, double goal, Ours ours, Reference reference) {
  Clock::duration a{}, b{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    reference();
    const auto t2 = Clock::now();
    a += t1 - t0;
    b += t2 - t1;
  }
  const double r = b.count() ? static_cast<double>(a.count()) / static_cast<double>(b.count()) : 0;
  state.counters["ratio"] = r;
  std::printf("%s: %.2f times the reference (goal: at most %.1f)\n", what, r, goal);
}

template <class I>
qx::ComPtr<I> make(HRESULT (*create)(IUnknown*, REFIID, void**)) {
  qx::ComPtr<I> p;
  create(nullptr, QX_UUIDOF(I), p.put_void());
  return p;
}

// A format-1/1 family of one trend: a sample a second from `from`, a slow wave with noise.
struct Family {
  qx::ComPtr<ITrendSets> family = make<ITrendSets>(ts::createTrendSets);
  qx::ComPtr<ITrend> trend = make<ITrend>(ts::createTrend);
  const tData1_1* data = nullptr;
  ULONG count = 0;

  // Without noise the small families are smooth: their polylines cost what a calm trend costs.
  Family(ULONG from, ULONG n, bool noisy = true) {
    auto h = make<IFamilyHeader>(ts::createFamilyHeader);
    h->getTrendSetsHeaderPtr()->fDataFormatID = 1;
    h->getTrendSetsHeaderPtr()->fArgTypeID = 1;
    family->setHeader(IID_IFamilyHeader, h.get());
    auto tag = make<ITagHeader>(ts::createTagHeader);
    tag->getDataPtr()->fTagID = 1;
    trend->setHeader(IID_ITagHeader, tag.get());
    auto a = make<IData1_1_Array>(ts::createData11Array);
    a->Alloc(n);
    uint32_t noise = 12345;
    for (ULONG i = from; i < from + n; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const uint64_t t = kStart + uint64_t{i} * kSecond;
      const double wave = noisy ? std::sin(i * 1e-6) + (noise >> 8) * 1e-7 : std::sin(i * 0.01);
      tData1_1 s{static_cast<float>(wave),
                 {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}};
      a->add(&s);
    }
    trend->setData(IID_IData1_1_Array, a.get());
    family->AddTrend(IID_ITrend, trend.get());
    data = static_cast<const tData1_1*>(trend->getTagDataPtr());
    trend->getDataCount(&count);
  }
};

double days(ULONG i) {
  const uint64_t t = kStart + uint64_t{i} * kSecond;
  return trendFileTimeDays(FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)});
}

// A picture of the family with the zone (100, 100)-(700, 500) and the argument view given.
struct Picture {
  Tpict pict;
  TgrGraph* graph = nullptr;
  Picture(Family& f, double from, double to) {
    pict.family = f.family;
    pict.dataFormat = 1;
    pict.argType = 1;
    pict.geometry[kZoneLeft] = 100;
    pict.geometry[kZoneWidth] = 600;
    pict.geometry[kZoneBottom] = 100;
    pict.geometry[kZoneHeight] = 400;
    TgrAxe* arg = pict.CreateArgumentAxis(0);
    arg->displayedMin = from;
    arg->displayedMax = to;
    TgrAxe* v = pict.AddValueAxis(1);
    v->displayedMin = -1.5;
    v->displayedMax = 3.0;
    graph = pict.BindGraph(f.trend.get(), v);
  }
  void build() {
    graph->state = kStateNone;
    graph->BuildColumns();
  }
};

Family& big() {
  static Family f(0, kSamples);
  return f;
}

// One pass over every record: value and argument as days, their minimum and maximum.
void readAll(const Family& f) {
  double vmin = HUGE_VAL, vmax = -HUGE_VAL, amin = HUGE_VAL, amax = -HUGE_VAL;
  for (ULONG i = 0; i < f.count; ++i) {
    const tData1_1& r = f.data[i];
    const double v = r.fData;
    FILETIME ft;
    std::memcpy(&ft, reinterpret_cast<const uint8_t*>(&r) + 4, sizeof ft);
    const double a = trendFileTimeDays(ft);
    vmin = std::min(vmin, v), vmax = std::max(vmax, v);
    amin = std::min(amin, a), amax = std::max(amax, a);
  }
  benchmark::DoNotOptimize(vmin + vmax + amin + amax);
}

void BM_BuildFullView(benchmark::State& state) {
  Family& f = big();
  Picture p(f, days(0), days(kSamples - 1));
  ratio(state, "Columns of a 10,000,000-sample trend in full view", 3, [&] { p.build(); }, [&] { readAll(f); });
  state.counters["columns"] = p.graph->ColumnCount();
}
BENCHMARK(BM_BuildFullView)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BuildLastPercent(benchmark::State& state) {
  Family& f = big();
  static Family tail(kSamples - kTail, kTail);
  const double from = days(kSamples - kTail), to = days(kSamples - 1);
  Picture p(f, from, to), q(tail, from, to);
  ratio(state, "Columns of the trend's last 1 %", 2, [&] { p.build(); }, [&] { q.build(); });
  state.counters["columns"] = p.graph->ColumnCount();
}
BENCHMARK(BM_BuildLastPercent)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_DrawGraph(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("CurveView_bench");
  Family& f = big();
  Picture p(f, days(0), days(kSamples - 1));
  p.build();
  QImage image(1600, 1200, QImage::Format_RGB32);
  image.fill(Qt::lightGray);
  const TpictAttr& attr = p.pict.screenAttr;
  // The graph's pen on this image: one logical unit is two pixels.
  QPen pen(qx::chart::toQColor(static_cast<COLORREF>(attr.graphs[0].pen.Color)));
  pen.setWidth(2 * attr.trendWidth);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  std::vector<QPoint> line;
  for (int x = 0; x < 1600; ++x) line.emplace_back(x, 600 + static_cast<int>(400 * std::sin(x * 0.05)));
  ratio(
      state, "Drawing the built graph on 1600 x 1200", 2,
      [&] {
        qx::chart::ChartDC dc(&image);
        Tpict::SetMapping(dc, RECT{0, 0, 1600, 1200});
        TCanvas canvas(dc);
        p.graph->state = kStateComputed;
        p.graph->Draw(canvas, attr, true);
      },
      [&] {
        QPainter painter(&image);
        painter.setPen(pen);
        painter.drawPolyline(line.data(), static_cast<int>(line.size()));
      });
  state.counters["columns"] = p.graph->ColumnCount();
}
BENCHMARK(BM_DrawGraph)->Unit(benchmark::kMillisecond)->Iterations(50);

// A loaded picture of four trends sharing the samples of one family, drawn once on its image.
struct Loaded {
  qx::ComPtr<ITrendSets> family = make<ITrendSets>(ts::createTrendSets);
  Tpict pict;
  QImage image{1600, 1200, QImage::Format_RGB32};
  explicit Loaded(Family& source) {
    auto h = make<IFamilyHeader>(ts::createFamilyHeader);
    h->getTrendSetsHeaderPtr()->fDataFormatID = 1;
    h->getTrendSetsHeaderPtr()->fArgTypeID = 1;
    family->setHeader(IID_IFamilyHeader, h.get());
    auto units = make<IUnitHeaderArray>(ts::createUnitHeaderArray);
    tUnitHeader u{};
    u.fUnitID = 1;
    units->add(&u);
    family->setUnitArray(QX_UUIDOF(IUnitHeaderArray), units.get());
    qx::ComPtr<IData1_1_Array> data;
    source.trend->getData(IID_IData1_1_Array, data.put_void());
    for (ULONG id = 1; id <= 4; ++id) {
      auto t = make<ITrend>(ts::createTrend);
      auto tag = make<ITagHeader>(ts::createTagHeader);
      tag->getDataPtr()->fTagID = id;
      tag->getDataPtr()->fUnitID = 1;
      t->setHeader(IID_ITagHeader, tag.get());
      t->setData(IID_IData1_1_Array, data.get());
      family->AddTrend(IID_ITrend, t.get());
    }
    pict.LoadFamily(family.get(), nullptr);
    pict.OnOwnerCanvas = [this](const std::function<void(TCanvas&)>& f) {
      qx::chart::ChartDC dc(&image);
      TCanvas canvas(dc);
      f(canvas);
    };
    image.fill(Qt::lightGray);
    repaint();
  }
  void repaint() {
    if (pict.state > kStateComputed) pict.Invalidate(kStateComputed);
    qx::chart::ChartDC dc(&image);
    TCanvas canvas(dc);
    pict.Draw(canvas, pict.screenAttr, RECT{0, 0, 1600, 1200});
  }
  // One column right, and back when the end is reached.
  void step() {
    if (!pict.cursor.Move(5, 1)) pict.cursor.Move(2, 0);
  }
};

void BM_RepaintPicture(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("CurveView_bench");
  static Family small(0, 800, false);
  Loaded a(big()), b(small);
  ratio(state, "Repainting 4 x 10,000,000 samples against 4 x 800", 1.5, [&] { a.repaint(); }, [&] { b.repaint(); });
  state.counters["state"] = a.pict.State();

}
BENCHMARK(BM_RepaintPicture)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MoveCursor(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("CurveView_bench");
  static Family small(0, 800, false);
  Loaded a(big()), b(small);
  ratio(state, "Moving the cursor on 4 x 10,000,000 samples against 4 x 800", 2, [&] { a.step(); }, [&] { b.step(); });
  state.counters["column"] = a.pict.cursor.column;
}
BENCHMARK(BM_MoveCursor)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The control hosted in a shown widget offscreen, with a family of n trends on four units.
struct Control {
  QWidget host;
  qx::ComPtr<ICurveViewX> control;
  TCurveViewXImpl* impl = nullptr;
  qx::ComPtr<qxbench::HostSite> site;
  qx::ComPtr<ITrendSets> family = make<ITrendSets>(ts::createTrendSets);

  explicit Control(ULONG trends) : Control(nullptr, trends) {}
  Control(ITrendSets* given, ULONG trends) {
    if (given) family = given;
    host.resize(1000, 700);
    TCurveViewXImpl::create(nullptr, IID_ICurveViewX, control.put_void());
    impl = static_cast<TCurveViewXImpl*>(control.get());
    site = qx::makeObject<qxbench::HostSite>(&host);
    impl->SetClientSite(site.get());
    impl->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr);
    impl->Form()->resize(1000, 700);
    host.show();
    if (!given) build(trends);
    impl->init(nullptr, 1049, nullptr, nullptr);
    control.query<ITrendsFamily>()->loadFamily(family.get());
    QApplication::processEvents();
  }
  void build(ULONG trends, int samples = 2000) {
    auto h = make<IFamilyHeader>(ts::createFamilyHeader);
    h->getTrendSetsHeaderPtr()->fDataFormatID = 1;
    h->getTrendSetsHeaderPtr()->fArgTypeID = 2;
    family->setHeader(IID_IFamilyHeader, h.get());
    auto units = make<IUnitHeaderArray>(ts::createUnitHeaderArray);
    for (ULONG u = 1; u <= 4; ++u) {
      tUnitHeader unit{};
      unit.fUnitID = u;
      units->add(&unit);
    }
    family->setUnitArray(QX_UUIDOF(IUnitHeaderArray), units.get());
    for (ULONG id = 1; id <= trends; ++id) {
      auto t = make<ITrend>(ts::createTrend);
      auto tag = make<ITagHeader>(ts::createTagHeader);
      tag->getDataPtr()->fTagID = id;
      tag->getDataPtr()->fUnitID = 1 + id % 4;
      tag->getDataPtr()->fTagName[0] = u'T';
      t->setHeader(IID_ITagHeader, tag.get());
      auto a = make<IData1_2_Array>(ts::createData12Array);
      a->Alloc(static_cast<ULONG>(samples));
      for (int k = 0; k < samples; ++k) {
        tData1_2 r{static_cast<float>(id * 10 + std::sin(k * 0.01) * 5), static_cast<float>(k)};
        a->add(&r);
      }
      t->setData(IID_IData1_2_Array, a.get());
      family->AddTrend(IID_ITrend, t.get());
    }
  }
  ~Control() {
    impl->Close(OLECLOSE_NOSAVE);
    impl->SetClientSite(nullptr);
  }
  // One point on (back home at the end), then the paints it asked for.
  void step() {
    TgrBox* box = impl->Form()->GraphBox();
    const int before = box->Picture().cursor.column;
    box->CursorCommand(5);
    if (box->Picture().cursor.column == before) box->CursorCommand(2);
    QApplication::processEvents();
  }
};

void BM_ControlCursorMove(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("CurveView_bench");
  Control many(32), one(1);
  ratio(state, "Moving the cursor through the control with 32 trends listed against 1", 3, [&] { many.step(); },
        [&] { one.step(); });
  state.counters["values"] = static_cast<double>(many.impl->Form()->valueDrawings_);
  state.counters["readouts"] = static_cast<double>(many.impl->Form()->argZoneDrawings_);
}
BENCHMARK(BM_ControlCursorMove)->Unit(benchmark::kMicrosecond)->Iterations(300);

// Repainting the picture of 4 x 10,000,000 samples through the shown control (the box renders it and
// shows its screen image) against the engine drawing the same picture on an image of the box's size.
void BM_ControlRepaint(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("CurveView_bench");
  Loaded engine(big());
  Control shown(engine.family.get(), 0);
  TgrBox* box = shown.impl->Form()->GraphBox();
  engine.image = QImage(box->size(), QImage::Format_RGB32);
  const RECT rect{0, 0, box->width(), box->height()};
  ratio(
      state, "Repainting 4 x 10,000,000 samples through the control against the engine alone", 1.5,
      [&] {
        box->Picture().InvalidateOwner();
        box->repaint();
      },
      [&] {
        if (engine.pict.state > kStateComputed) engine.pict.Invalidate(kStateComputed);
        qx::chart::ChartDC dc(&engine.image);
        TCanvas canvas(dc);
        engine.pict.Draw(canvas, engine.pict.screenAttr, rect);
      });
  state.counters["state"] = box->Picture().State();
}
BENCHMARK(BM_ControlRepaint)->Unit(benchmark::kMillisecond)->Iterations(20);

// The printed page of 32 x 1,000,000 samples into a PDF of 300 dpi against the picture alone on an image of the
// page's pixel size, both recomputed for their target.
void BM_PrintPage(benchmark::State& state) {
  qxbench::offscreenApp<QApplication>("CurveView_bench");
  auto family = make<ITrendSets>(ts::createTrendSets);
  Control shown(family.get(), 0);
  shown.build(32, 1'000'000);
  shown.control.query<ITrendsFamily>()->loadFamily(shown.family.get());
  QApplication::processEvents();
  TCurveViewX* form = shown.impl->Form();
  Tpict& pict = form->GraphBox()->Picture();
  ModuleOutputParams(form);
  QTemporaryDir folder;
  const QString file = folder.path() + QStringLiteral("/page.pdf");
  QImage image;
  ratio(
      state, "Printing the page of 32 x 1,000,000 samples into PDF against the picture alone on an image", 3,
      [&] {
        QPdfWriter pdf(file);
        pdf.setResolution(300);
        QPainter painter(&pdf);
        qx::chart::ChartDC dc(&painter);
        TCanvas canvas(dc);
        RenderPage(*form, canvas, RECT{0, 0, pdf.width(), pdf.height()}, true);
        if (image.isNull()) image = QImage(pdf.width(), pdf.height(), QImage::Format_RGB32);
      },
      [&] {
        qx::chart::ChartDC dc(&image);
        TCanvas canvas(dc);
        pict.Invalidate(kStateNone);
        pict.Draw(canvas, pict.printerAttr, RECT{0, 0, image.width(), image.height()});
        pict.current = &pict.screenAttr;
      });
}
BENCHMARK(BM_PrintPage)->Unit(benchmark::kMillisecond)->Iterations(3);

// 32 value trends (format 1/2) of 65,000 samples each.
qx::ComPtr<ITrendSets> exportFamily() {
  auto family = make<ITrendSets>(ts::createTrendSets);
  auto h = make<IFamilyHeader>(ts::createFamilyHeader);
  h->getTrendSetsHeaderPtr()->fDataFormatID = 1;
  h->getTrendSetsHeaderPtr()->fArgTypeID = 2;
  family->setHeader(IID_IFamilyHeader, h.get());
  for (ULONG t = 0; t < 32; ++t) {
    auto trend = make<ITrend>(ts::createTrend);
    auto tag = make<ITagHeader>(ts::createTagHeader);
    tag->getDataPtr()->fTagID = t + 1;
    tag->getDataPtr()->fUnitID = t % 4;
    tag->getDataPtr()->fTagName[0] = u'T';
    trend->setHeader(IID_ITagHeader, tag.get());
    auto a = make<IData1_2_Array>(ts::createData12Array);
    a->Alloc(65000);
    for (ULONG i = 0; i < 65000; ++i) {
      tData1_2 r{static_cast<float>(std::sin(i * 0.001 + t) * 100), static_cast<float>(i) * 0.5f};
      a->add(&r);
    }
    trend->setData(IID_IData1_2_Array, a.get());
    family->AddTrend(IID_ITrend, trend.get());
  }
  return family;
}

void BM_ExportCsv(benchmark::State& state) {
  auto family = exportFamily();
  CCurveViewExportCSV exporter;
  exporter.Prepare({}, family.get());
  const auto& accessors = exporter.Accessors();
  QTemporaryDir folder;
  const std::string ours = (folder.path() + QStringLiteral("/ours.csv")).toStdString();
  const std::string plain = (folder.path() + QStringLiteral("/plain.csv")).toStdString();
  ratio(
      state, "CSV of 32 trends x 65,000 rows against snprintf and fwrite", 2,
      [&] { exporter.Export(nullptr, ours, 0); },
      [&] {
        FILE* f = std::fopen(plain.c_str(), "wb");
        char buffer[64];
        for (uint32_t row = 0; row < exporter.GetMaxRowCount(); ++row) {
          for (const auto& a : accessors) {
            double x = 0, v = 0;
            a->reader->GetArgument(row, &x);
            a->reader->GetValue(row, &v);
            const int n = std::snprintf(buffer, sizeof buffer, "%f,%f,", x, v);
            std::fwrite(buffer, 1, static_cast<size_t>(n), f);
          }
          std::fwrite("\r\n", 1, 2, f);
        }
        std::fclose(f);
      });
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportWorkbook(benchmark::State& state) {
  auto family = exportFamily();
  CCurveViewExportExcel exporter;
  exporter.Prepare({}, family.get());
  const auto& accessors = exporter.Accessors();
  QTemporaryDir folder;
  const std::string ours = (folder.path() + QStringLiteral("/ours.xlsx")).toStdString();
  const std::string plain = (folder.path() + QStringLiteral("/plain.xlsx")).toStdString();
  ratio(
      state, "Workbook of 32 trends x 65,000 rows against libxlsxwriter writing the cells", 2,
      [&] { exporter.Export(nullptr, ours, 0); },
      [&] {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        lxw_workbook* book = workbook_new_opt(plain.c_str(), &options);
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Sheet 1");
        for (uint32_t row = 0; row < exporter.GetMaxRowCount(); ++row) {
          lxw_col_t column = 0;
          for (const auto& a : accessors) {
            double x = 0, v = 0;
            a->reader->GetArgument(row, &x);
            a->reader->GetValue(row, &v);
            worksheet_write_number(sheet, row + 19, column, x, nullptr);
            worksheet_write_number(sheet, row + 19, column + 1, v, nullptr);
            column += 2;
          }
        }
        workbook_close(book);
      });
}
BENCHMARK(BM_ExportWorkbook)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
