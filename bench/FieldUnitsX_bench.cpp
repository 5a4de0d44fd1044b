// The portable collector control.
//
// BM_GridScroll: 10,000 rows of four VT_BSTR cells put into the control's grid with redrawing
// off, then scrolled to the end and drawn, against the same texts in a QStandardItemModel shown in
// a QTableView, scrolled and drawn the same way in the same run. Goal: a ratio of at most 5,
// printed as "ratio".
//
// BM_Connect: the page refreshed with 1,000 system routes and a connect answered with 100 device
// routes (the scripted adapter hands out the same route list each time), against filling a sorted
// QComboBox with the 1,000 names and a QTreeWidget with the 100 rows directly. Goal: a ratio of at
// most 3, printed as "ratio".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeWidget>
#include <chrono>

#include "FieldUnits/adapter.h"
#include "FieldUnits/routes.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "benchsupport.h"
#include "cellgrid.h"
#include "control.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qxcollectors/portabledev.h"

namespace {

using namespace fieldunitsx;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

// Qt needs an application object before the first widget exists, so each benchmark calls this
// before anything else.
QApplication& app() {
  qxbench::benchHome("FieldUnitsX");
  return qxbench::offscreenApp<QApplication>("FieldUnitsX_bench");
}

// Each iteration times both sides back to back with its own clock, since the time the framework
// reports covers the two together.
void BM_GridScroll(benchmark::State& state) {
  app();
  constexpr int kRows = 10000;
  std::vector<QString> texts;
  // The 40,000 texts are made once, outside the timing, and shared by both sides. Cell (r, c) uses
  // index r * 4 + c, so row 2, column 3 shows "cell 11".
  for (int i = 0; i < kRows * 4; ++i) texts.push_back(QStringLiteral("cell %1").arg(i));
  QImage image(420, 320, QImage::Format_RGB32);
  double grid = 0, plain = 0;
  for (auto _ : state) {
    // The inner block ends before t1 is taken, so destroying the grid counts as part of its time,
    // as it does for the view and model below.
    auto t0 = Clock::now();
    {
      CCellGrid g;
      g.resize(420, 320);
      g.SetRedraw(false);
      for (int c = 0; c < 4; ++c) g.AddColumn(QStringLiteral("C%1").arg(c), 100, kEditText, kAlignLeft, VT_BSTR);
      for (int r = 0; r < kRows; ++r) {
        // Cells are addressed by the row number AddRow returns, not by the loop counter.
        const int row = g.AddRow();
        for (int c = 0; c < 4; ++c) g.SetCell(row, c, CVariant::String(texts[size_t(r * 4 + c)]).get());
      }
      g.SetRedraw(true);
      g.EnsureVisible(kRows - 1);
      QPainter p(&image);
      g.render(&p);
    }
    auto t1 = Clock::now();
    {
      // The model has its full size from the start and owns the items given to setItem. It is
      // declared before the view, so the view is destroyed first.
      QStandardItemModel model(kRows, 4);
      for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < 4; ++c) model.setItem(r, c, new QStandardItem(texts[size_t(r * 4 + c)]));
      QTableView view;
      view.resize(420, 320);
      view.setModel(&model);
      view.scrollToBottom();
      QPainter p(&image);
      view.render(&p);
    }
    auto t2 = Clock::now();
    // Times are summed over all iterations and divided once at the end, so the ratio is one of
    // totals and not a mean of ratios.
    grid += seconds(t0, t1);
    plain += seconds(t1, t2);
  }
  state.counters["ratio"] = plain > 0 ? grid / plain : 0;
}
// The fixed count stops the framework from choosing its own, which keeps this slow run to three
// rounds.
BENCHMARK(BM_GridScroll)->Unit(benchmark::kMillisecond)->Iterations(3);

// Answers every connect with the same route list.
class Adapter final : public qx::ComObject<Adapter, IQXPL_PortDev_Adapter> {
 public:
  HRESULT Initialize(IUnknown*, IUnknown*) override { return S_OK; }
  HRESULT Finalize() override { return S_OK; }
  // A connect is a QueryInterface on the stored list: no list is built or copied, so producing
  // routes adds next to nothing to the control's time.
  HRESULT Connect(REFIID riid, void** out) override { return routes->QueryInterface(riid, out); }
  HRESULT LoadRoute(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT DeleteRoute(USHORT, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetRouteData(USHORT, IUnknown*, REFIID, void**, REFIID, void**, REFIID, void**) override {
    return E_NOTIMPL;
  }
  HRESULT WriteRouteData(LONG, IUnknown*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT WriteOutRouteData(LONG, IUnknown*) override { return E_NOTIMPL; }
  HRESULT Disconnect() override { return S_OK; }
  // Must be set before the first Connect, which calls through it unchecked. BM_Connect fills it
  // before the timed loop.
  qx::ComPtr<IUnknown> routes;
};

// The class has to be registered by the time this is called, which is why BM_Connect registers its
// components before making any object.
template <class I>
qx::ComPtr<I> make(const CLSID& clsid) {
  qx::ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

void BM_Connect(benchmark::State& state) {
  app();
  for (const char* c : {"ValueObjects", "ZeltValueObjects", "FieldUnitsDO", "ZeltDict_FieldUnits"})
    qxbench::registerComponent(c);
  std::vector<QString> names;
  auto system = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  for (int i = 0; i < 1000; ++i) {
    // 7919 and 1000 share no factor, so each number from 0 to 999 comes up exactly once but out of
    // order: 0, 919, 838, 757 and so on. Sorting therefore has real work to do.
    names.push_back(QStringLiteral("Route %1").arg((i * 7919) % 1000));
    auto e = make<IQXPL_ValueObjects_ContainerObjectID>(CLSID_QXPL_ValueObjects_ContainerObjectID);
    const std::u16string n = names.back().toStdU16String();
    qx::Bstr b(n.c_str());
    e->SetName(b.get());
    system->Add(e.get());
  }
  auto adapter = qx::makeObject<Adapter>();
  auto info = make<IZeltDict_PortableDeviceInfo>(CLSID_ZeltDict_PortableDeviceRouteList);
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  // This is the array interface of the info object itself, so routes added through it belong to
  // the object the adapter hands out.
  info->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void());
  for (ULONG i = 0; i < 100; ++i) {
    auto r = make<IZeltDict_PortableDeviceRoute>(CLSID_ZeltDict_PortableDeviceRoute);
    qx::Bstr b(u"Device route");
    r->SetRouteName(b.get());
    r->SetRouteNumber(i + 1);
    // Known and unknown routes alternate, starting with an unknown one.
    r->SetRouteKnown(i % 2);
    r->SetPointsCnt(i);
    r->SetMeasureCnt(i);
    list->Add(r.get());
  }
  info->QueryInterface(IID_IUnknown, adapter->routes.put_void());
  auto device = make<IUnknown>(CLSID_QXPortableDevTemplate);
  auto machines = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  double control = 0, plain = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      qx::ComPtr<IQXPL_PortDev_XMgr> mgr;
      CQXPL_PortDev_X::create(nullptr, IID_IQXPL_PortDev_XMgr, mgr.put_void());
      // A borrowed pointer without a reference of its own; it is valid only while mgr holds the
      // control.
      auto* x = static_cast<CQXPL_PortDev_X*>(mgr.get());
      mgr->Initialize(device.get(), system.get(), machines.get(), static_cast<IQXPL_PortDev_Adapter*>(adapter.get()),
                      1033);
      // Declared after mgr, so the host widget is destroyed before the manager reference is
      // released.
      QWidget host;
      x->Page().Create(&host);
      x->Page().Refresh();
      x->Connect();
      benchmark::DoNotOptimize(x->Page().FocusedRow());
    }
    auto t1 = Clock::now();
    {
      QWidget host;
      QComboBox box(&host);
      for (int i = 0; i < 1000; ++i) {
        // A linear search for the insertion place, passing entries that sort equal or lower. With
        // "Route 0" and "Route 919" in the box, "Route 838" stops at 1 and goes between them. The
        // item data keeps the index into names.
        int at = 0;
        while (at < box.count() && QString::localeAwareCompare(box.itemText(at), names[size_t(i)]) <= 0) ++at;
        box.insertItem(at, names[size_t(i)], i);
      }
      QTreeWidget tree(&host);
      tree.setColumnCount(4);
      // The tree given as parent takes ownership and appends the row, so the items go away with
      // the tree. The figures match those set on the device routes above.
      for (int i = 0; i < 100; ++i)
        new QTreeWidgetItem(&tree, QStringList{QStringLiteral("Device route"), QString::number(i + 1),
                                               QString::number(i), QString::number(i)});
      tree.setCurrentItem(tree.topLevelItem(0));
    }
    auto t2 = Clock::now();
    control += seconds(t0, t1);
    plain += seconds(t1, t2);
  }
  state.counters["ratio"] = plain > 0 ? control / plain : 0;
}
BENCHMARK(BM_Connect)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
