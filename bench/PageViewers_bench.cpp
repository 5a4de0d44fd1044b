// Showing a 1 MiB scheme picture on the machine page's picture control, against decoding the
// same bytes with QImage::loadFromData. Goal: a ratio of at most 1.5, printed as "ratio".
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "qx/ui/text.h"
#include "scheme.h"

namespace {

void pvSetUp() {
  static bool done = [] {
    static int argc = 1;
    static char name[] = "PageViewers_bench";
    static char* argv[] = {name, nullptr};
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(argc, argv);  // lives as long as the process
    return true;
  }();
  (void)done;
}

// A 24-bit BMP of about 1 MiB.
QByteArray megabyteBmp() {
  QImage image(592, 590, QImage::Format_RGB888);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
  return pageviewers::EncodeSchemeBmp(image);
}

void BM_SchemeShow(benchmark::State& state) {
  pvSetUp();
  const QByteArray bytes = megabyteBmp();
  pageviewers::TSchemeImage control;
  double page = 0, plain = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    control.setImage(pageviewers::DecodeSchemeBmp(bytes));
    auto t1 = std::chrono::steady_clock::now();
    QImage reference;
    reference.loadFromData(bytes);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(reference);
    page += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["ratio"] = plain > 0 ? page / plain : 0;
}
BENCHMARK(BM_SchemeShow)->Unit(benchmark::kMillisecond);

}  // namespace

// Filling the machine editor's model list from 10,000 models, against the EnumChildren call
// alone on the same container. Goal: a ratio of at most 3, printed as "ratio".
#include "pages.h"
#include "qx/fakes/container.h"
#include "qxcont/records.h"

namespace {

void BM_ModelList(benchmark::State& state) {
  pvSetUp();
  auto container = qx::fakes::FakeContainer::create();
  const OBJID library = container->add(container->root(), u"Models", CLSID_MachineRootNode);
  for (int i = 0; i < 10000; ++i)
    container->add(library, u"Model " + qx::fromQString(QString::number(i)), CLSID_MachineModelNode);
  const OBJID machine = container->add(container->root(), u"Pump", CLSID_MachineNode);
  auto* page = new pageviewers::TMachinePropEditor(nullptr);
  page->Init();
  static_cast<IEditObject*>(page)->BindToObject(container.get(), &machine, 0);
  page->LoadData();  // builds the form; the machine has no storage, so nothing is filled
  double fill = 0, enumOnly = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    page->FillModelList(nullptr);
    auto t1 = std::chrono::steady_clock::now();
    qx::ObjInfoHolder info;
    container->EnumChildren(&library, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME, info.get());
    auto t2 = std::chrono::steady_clock::now();
    fill += std::chrono::duration<double>(t1 - t0).count();
    enumOnly += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["models"] = static_cast<double>(page->Models().size());
  state.counters["ratio"] = enumOnly > 0 ? fill / enumOnly : 0;
  static_cast<IEditObject*>(page)->UnbindFromObject();
  page->NondelegatingRelease();
}
BENCHMARK(BM_ModelList)->Unit(benchmark::kMillisecond);

}  // namespace

// Filling the out-of-route dialog's machine list with 10,000 machines (the container's search,
// the split of each path at its last backslash, the identity copies), against adding the same
// texts to the same list widget. Goal: a ratio of at most 2, printed as "ratio".
#include <QTreeWidget>

#include "devices.h"
#include "qx/fakes/container.h"
#include "qxclass/classids.h"

namespace {

void BM_OutRouteMachines(benchmark::State& state) {
  pvSetUp();
  auto container = qx::fakes::FakeContainer::create();
  const OBJID plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
  std::vector<std::pair<QString, QString>> texts;
  for (int p = 0; p < 10; ++p) {
    const std::u16string plantName = u"Plant " + QString::number(p).toStdU16String();
    const OBJID plant = container->add(plants, plantName, CLSID_PlantNode);
    for (int m = 0; m < 1000; ++m)
      container->add(plant, u"Machine " + QString::number(m).toStdU16String(), CLSID_MachineNode);
  }
  {
    // The reference's texts: exactly what the page shows.
    QTreeWidget probe;
    std::vector<OBJID> ids;
    pageviewers::FillMachineRows(&probe, container.get(), plants, ids);
    for (int i = 0; i < probe.topLevelItemCount(); ++i)
      texts.emplace_back(probe.topLevelItem(i)->text(0), probe.topLevelItem(i)->text(1));
  }
  QTreeWidget list;
  list.setColumnCount(2);
  std::vector<OBJID> ids;
  double page = 0, plain = 0;
  for (auto _ : state) {
    list.clear();
    auto t0 = std::chrono::steady_clock::now();
    pageviewers::FillMachineRows(&list, container.get(), plants, ids);
    auto t1 = std::chrono::steady_clock::now();
    list.clear();
    auto t2 = std::chrono::steady_clock::now();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(texts.size()));
    for (const auto& t : texts) {
      auto* row = new QTreeWidgetItem;
      row->setText(0, t.first);
      row->setText(1, t.second);
      rows.append(row);
    }
    list.addTopLevelItems(rows);
    rows.first()->setSelected(true);
    auto t3 = std::chrono::steady_clock::now();
    page += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t3 - t2).count();
  }
  state.counters["machines"] = static_cast<double>(ids.size());
  state.counters["ratio"] = plain > 0 ? page / plain : 0;
}
BENCHMARK(BM_OutRouteMachines)->Unit(benchmark::kMillisecond);

}  // namespace
