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

// Loading a transducer model catalogue of 2,000 models, against finding them (one enumeration of
// the root) and opening the same 2,000 storages and templates directly. Goal: a ratio of at most
// 2, printed as "ratio".
#include "qx/comobject.h"
#include "qxclass/classids.h"
#include "qxdatcls/templates_transducer.h"
#include "trsmodels.h"

namespace {

class BenchTrsTemplate final : public qx::ComObject<BenchTrsTemplate, ITransducerModelTemplate> {
 public:
  LONG GetId() override { return rec.transducer_model_id; }
  HRESULT SetId(LONG id) override { return rec.transducer_model_id = id, S_OK; }
  LONG GetParentId() override { return -1; }
  HRESULT SetParentId(LONG) override { return E_NOTIMPL; }
  LPCWSTR GetName() override { return name.c_str(); }
  HRESULT SetName(LPCWSTR t) override { return name = t ? t : u"", S_OK; }
  LPCWSTR GetTextCode() override { return u""; }
  HRESULT SetTextCode(LPCWSTR) override { return S_OK; }
  LPCWSTR GetComment() override { return u""; }
  HRESULT SetComment(LPCWSTR) override { return S_OK; }
  ULONG GetChanged() override { return changed; }
  HRESULT SetChanged(ULONG bits) override { return changed = bits, S_OK; }
  TRANSDUCERMODELREC_tag* GetPtr() override { return &rec; }
  LPCWSTR GetManufacturer() override { return u""; }
  HRESULT SetManufacturer(LPCWSTR) override { return S_OK; }

  std::u16string name;
  TRANSDUCERMODELREC_tag rec{};
  ULONG changed = 0;
};

class BenchTrsStorage final : public qx::ComObject<BenchTrsStorage, IDataStorage> {
 public:
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    auto t = qx::makeObject<BenchTrsTemplate>();
    t->name = name;
    t->rec = rec;
    return t->QueryInterface(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown*) override { return S_OK; }
  std::u16string name;
  TRANSDUCERMODELREC_tag rec{};
};

void BM_TrsCatalogueLoad(benchmark::State& state) {
  pvSetUp();
  auto container = qx::fakes::FakeContainer::create();
  const OBJID root = container->add(container->root(), u"Transducer models", CLSID_TransducerModelsRootNode);
  container->setGlobalId(CLSID_TransducerModelsRootNode, root);
  for (int i = 0; i < 2000; ++i) {
    auto s = qx::makeObject<BenchTrsStorage>();
    s->name = u"Model " + qx::fromQString(QString::number(i));
    s->rec = {i + 1, 3, 101, 104};
    const OBJID id = container->add(root, s->name, CLSID_TransducerNode);
    container->setInstance(id, static_cast<IDataStorage*>(s.get()));
  }
  pageviewers::TPointTrsModelList list;
  double load = 0, direct = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    list.Load(container.get());
    auto t1 = std::chrono::steady_clock::now();
    // Directly: the one enumeration that finds the models, then each storage and template.
    qx::ObjInfoHolder info;
    container->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get());
    for (DWORD i = 0; i < info->nCount; ++i) {
      qx::ComPtr<IDataStorage> ds;
      container->OpenObject(&info->aObjectId[i], nullptr, IID_IDataStorage, ds.put_void(), 0);
      qx::ComPtr<ITransducerModelTemplate> t;
      ds->GetDataTemplate(IID_ITransducerModelTemplate, t.put_void());
      benchmark::DoNotOptimize(t->GetPtr()->transducer_model_id);
    }
    auto t2 = std::chrono::steady_clock::now();
    load += std::chrono::duration<double>(t1 - t0).count();
    direct += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["models"] = static_cast<double>(list.Count());
  state.counters["ratio"] = direct > 0 ? load / direct : 0;
}
BENCHMARK(BM_TrsCatalogueLoad)->Unit(benchmark::kMillisecond);

}  // namespace
