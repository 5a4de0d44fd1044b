// Showing a 1 MiB scheme picture on the machine page's picture control, against decoding the
// same bytes with QImage::loadFromData. Goal: a ratio of at most 1.5, printed as "ratio".
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "benchsupport.h"
#include "qx/ui/text.h"
#include "scheme.h"

namespace {

// Times five pieces of page work, each against a plainer way of getting the same result, and
// reports the quotient as a counter. Each benchmark runs the application set-up first, builds its
// data outside the timed loop, and then runs the page's work and the reference back to back in
// every iteration. The seconds of the two sides are summed separately and divided at the end, so a
// slow spell of the machine tends to touch both sums. The small COM classes defined between the
// benchmarks are placed in the fake container as the objects that the pages and the direct calls
// read.
void pvSetUp() {
  // The initialiser of a local static runs at the first call only, so later benchmarks in the same
  // process skip the set-up; Qt allows only one application object at a time.
  static bool done = [] {
    qxbench::offscreenApp<QApplication>("PageViewers_bench");
    return true;
  }();
  (void)done;
}

// A 24-bit BMP of about 1 MiB.
QByteArray megabyteBmp() {
  // 592 pixels of 3 bytes make rows of 1,776 bytes, a multiple of four, so a 24-bit BMP needs no
  // row padding. 590 rows then give 1,047,840 bytes, 736 short of 1 MiB before the headers.
  QImage image(592, 590, QImage::Format_RGB888);
  // The masks keep each channel within 0 to 255 although x and y run past it: x = 300, y = 5 gives
  // red 44, green 5 and blue 41.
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
    // The page's side covers the decoding and the hand-over to the control. The loop processes no
    // events, so painting that is merely queued is not part of the time.
    control.setImage(pageviewers::DecodeSchemeBmp(bytes));
    auto t1 = std::chrono::steady_clock::now();
    QImage reference;
    reference.loadFromData(bytes);
    auto t2 = std::chrono::steady_clock::now();
    // Keeps the compiler from dropping the decoded image as unused; it stands after t2, so it
    // costs neither side anything.
    benchmark::DoNotOptimize(reference);
    page += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  // This divides the sums and does not average the ratios of single iterations: 0.03 s against
  // 0.02 s gives 1.5. The guard avoids a division by zero when no reference time was gathered.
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
  // The machine sits beside the library under the root, not inside it, so the direct enumeration
  // of the library returns the 10,000 models alone.
  const OBJID machine = container->add(container->root(), u"Pump", CLSID_MachineNode);
  // The page is held by a raw pointer; the NondelegatingRelease at the end of the function pairs
  // with this allocation.
  auto* page = new pageviewers::TMachinePropEditor(nullptr);
  page->Init();
  static_cast<IEditObject*>(page)->BindToObject(container.get(), &machine, 0);
  page->LoadData();  // builds the form; the machine has no storage, so nothing is filled
  double fill = 0, enumOnly = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    page->FillModelList(nullptr);
    auto t1 = std::chrono::steady_clock::now();
    // The holder is new in each iteration. Its construction falls inside the reference's time, its
    // destruction at the end of the iteration does not.
    qx::ObjInfoHolder info;
    container->EnumChildren(&library, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME, info.get());
    auto t2 = std::chrono::steady_clock::now();
    fill += std::chrono::duration<double>(t1 - t0).count();
    enumOnly += std::chrono::duration<double>(t2 - t1).count();
  }
  // Reads what the page holds after the last fill, which shows whether the ratio was measured on
  // the full 10,000 models.
  state.counters["models"] = static_cast<double>(page->Models().size());
  state.counters["ratio"] = enumOnly > 0 ? fill / enumOnly : 0;
  // Unbinding comes before the release and while the container, a local of this function, is still
  // alive.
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
  // The comma operator does the assignment and then yields S_OK as the return value; SetName and
  // SetChanged use the same form.
  HRESULT SetId(LONG id) override { return rec.transducer_model_id = id, S_OK; }
  LONG GetParentId() override { return -1; }
  HRESULT SetParentId(LONG) override { return E_NOTIMPL; }
  // The pointer leads into the object's own string, so it holds only until the next SetName or the
  // end of the template.
  LPCWSTR GetName() override { return name.c_str(); }
  HRESULT SetName(LPCWSTR t) override { return name = t ? t : u"", S_OK; }
  LPCWSTR GetTextCode() override { return u""; }
  HRESULT SetTextCode(LPCWSTR) override { return S_OK; }
  LPCWSTR GetComment() override { return u""; }
  HRESULT SetComment(LPCWSTR) override { return S_OK; }
  ULONG GetChanged() override { return changed; }
  HRESULT SetChanged(ULONG bits) override { return changed = bits, S_OK; }
  // Hands out the record itself, not a copy, so a change made through the pointer shows up in
  // GetId.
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
  // Every call makes a new template filled with copies of the stored name and record, so changing
  // one does not alter the storage. QueryInterface takes the caller's reference before the local
  // one is dropped on return; if the interface is not supported, the template ends here.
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
  // Load is given only the container and not this root, so the root is also registered under its
  // class id.
  container->setGlobalId(CLSID_TransducerModelsRootNode, root);
  for (int i = 0; i < 2000; ++i) {
    auto s = qx::makeObject<BenchTrsStorage>();
    s->name = u"Model " + qx::fromQString(QString::number(i));
    // The first value runs from 1 to 2,000 and makes the records distinct; the other three are the
    // same for all models.
    s->rec = {i + 1, 3, 101, 104};
    const OBJID id = container->add(root, s->name, CLSID_TransducerNode);
    // The local pointer ends with this pass, so later loads rely on the container's own hold on
    // the storage. The cast selects the interface that is stored.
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
    // Both smart pointers live for one pass, so releasing the storage and the template is part of
    // the direct time, as is reading the id from the record.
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


// Building the frequency editor's drop-down tree of a machine model with 20 elements and 2,000
// points, against the container and template calls the tree needs (the children of the model,
// of each element and of each point, the first parameter's template) made directly. Goal: a
// ratio of at most 2, printed as "ratio".
#include "freqeditor.h"
#include "qxdbobj/dbservices.h"
#include "qx/comobject.h"
#include "qxdatcls/templates_settings.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace {

class FreqBenchStorage final : public qx::ComObject<FreqBenchStorage, IDataStorage> {
 public:
  explicit FreqBenchStorage(LONG unit) : unit_(unit) {}
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // Only IParamTemplate is served. The output was cleared first, so a caller also gets a null
    // pointer with this error or when the creation below fails.
    if (riid != IID_IParamTemplate) return E_NOINTERFACE;
    qx::ComPtr<IParamTemplate> t;
    // Creating by class id needs the class to be registered; BM_FreqConnectTree registers its
    // components before it makes the first storage.
    HRESULT hr = CoCreateInstance(CLSID_ParamTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IParamTemplate, t.put_void());
    if (FAILED(hr)) return hr;
    // The unit goes into the new record before detach passes the reference to the caller, who has
    // to release it.
    t->GetPtr()->unit_type_id = unit_;
    *ppv = t.detach();
    return S_OK;
  }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }

 private:
  LONG unit_;
};

class FreqBenchRefData final : public qx::ComObject<FreqBenchRefData, IQueryRefData> {
 public:
  HRESULT QueryRefData(DWORD, DWORD, IUnknown*, REFGUID kind, void** ppv) override {
    // The same two units answer every query, whatever the first three arguments are; the last id
    // picks the interface of the table. The temporary table lasts until the end of this statement,
    // and the reference from QueryInterface keeps it alive after that.
    return qx::fakes::makeUnitTable({{201, u"Hertz", u"Hz", 13}, {202, u"Revolutions", u"rpm", 13}})
        ->QueryInterface(kind, ppv);
  }
};

void BM_FreqConnectTree(benchmark::State& state) {
  pvSetUp();
  // Registration is tried once per process and its result is kept, so after a failure every later
  // run is skipped too. The second component is not tried when the first one fails.
  static const bool registered = [] {
    qxbench::benchHome("pageviewers");
    return qxbench::registerComponent("ZeltValueObjects") && qxbench::registerComponent("qxdatcls");
  }();
  if (!registered) {
    state.SkipWithError("the data classes could not be registered");
    return;
  }
  auto c = qx::fakes::FakeContainer::create();
  c->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(qx::makeObject<FreqBenchRefData>().get()));
  const OBJID model = c->add(c->root(), u"Pump", CLSID_MachineModelNode);
  // Holds a reference to every storage until the function ends, whatever the container does with
  // its own.
  std::vector<qx::ComPtr<FreqBenchStorage>> keep;
  OBJID bound{};
  for (int e = 0; e < 20; ++e) {
    const OBJID elem = c->add(model, u"E" + qx::fromQString(QString::number(e)), CLSID_ElemModelNode,
                              F_OBJ_CREATED | pageviewers::kModelLinkFlag);
    // The page is bound to the first element, not to the model; the direct calls start from the
    // same element when they ask for the parent.
    if (e == 0) bound = elem;
    for (int p = 0; p < 100; ++p) {
      const OBJID point = c->add(elem, u"P" + qx::fromQString(QString::number(p)), CLSID_PointNode);
      for (int k = 0; k < 2; ++k) {
        const OBJID par = c->add(point, k == 0 ? u"A" : u"B", CLSID_RetentionParam);
        // The parity gives every point one parameter of each unit and alternates which comes
        // first: point 0 has 102 then 201, point 1 has 201 then 102. With children listed in the
        // order added, half of the 2,000 points have 201 first.
        keep.push_back(qx::makeObject<FreqBenchStorage>((p + k) % 2 ? 201 : 102));
        c->setInstance(par, static_cast<IDataStorage*>(keep.back().get()));
      }
    }
  }
  auto* page = new pageviewers::TModelFreqEditor(nullptr);
  page->Init();
  static_cast<IEditObject*>(page)->BindToObject(c.get(), &bound, 0);
  page->LoadData();
  // The tree is timed only when loading has left the page in mode 3 with a connection form;
  // otherwise an error is reported in place of a ratio.
  if (page->EditMode() != 3 || !page->ConnectForm()) {
    state.SkipWithError("the page is not in connection mode");
    return;
  }
  auto direct = [&] {
    // The parent and its class are fetched only for the cost of the calls; the enumeration below
    // starts from the model, which is already known.
    OBJID parent{};
    GUID cls{};
    c->GetParent(&bound, &parent);
    c->GetObjectClass(&parent, &cls);
    long found = 0;
    qx::ObjInfoHolder elems;
    c->EnumChildren(&model, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME, elems.get());
    for (DWORD e = 0; e < elems->nCount; ++e) {
      qx::ObjInfoHolder points;
      c->EnumChildren(&elems->aObjectId[e], F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME, points.get());
      for (DWORD p = 0; p < points->nCount; ++p) {
        qx::ObjInfoHolder params;
        c->EnumChildren(&points->aObjectId[p], F_OBJINFO_OBJID | F_OBJINFO_CLSID, params.get());
        qx::ComPtr<IDataStorage> s;
        // Only the first parameter is opened. Index 0 exists because each point was given two
        // parameters above.
        c->OpenObject(&params->aObjectId[0], nullptr, IID_IDataStorage, s.put_void(), 0);
        void* t = nullptr;
        // The template arrives in a raw pointer, so its reference has to be released by hand;
        // without that each call of the lambda would leak 2,000 templates.
        if (s && SUCCEEDED(s->GetDataTemplate(IID_IParamTemplate, &t))) {
          found += static_cast<IParamTemplate*>(t)->GetPtr()->unit_type_id == 201;
          static_cast<IUnknown*>(t)->Release();
        }
      }
    }
    // The count gives the template reads a visible result, which DoNotOptimize then keeps alive.
    return found;
  };
  double tree = 0, calls = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    page->BuildConnectTree();
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(direct());
    auto t2 = std::chrono::steady_clock::now();
    tree += std::chrono::duration<double>(t1 - t0).count();
    calls += std::chrono::duration<double>(t2 - t1).count();
  }
  static_cast<IEditObject*>(page)->UnbindFromObject();
  page->NondelegatingRelease();
  state.counters["ratio"] = calls > 0 ? tree / calls : 0;
}
BENCHMARK(BM_FreqConnectTree)->Unit(benchmark::kMillisecond);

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
    // These ids end with the probe. The vector of the same name declared below is the one the
    // timed fills write and the machines counter reads.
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
    // The list is emptied here and again between t1 and t2, outside both timed spans, so deleting
    // 10,000 rows is charged to neither side and both start from an empty widget.
    list.clear();
    auto t0 = std::chrono::steady_clock::now();
    pageviewers::FillMachineRows(&list, container.get(), plants, ids);
    auto t1 = std::chrono::steady_clock::now();
    list.clear();
    auto t2 = std::chrono::steady_clock::now();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(texts.size()));
    for (const auto& t : texts) {
      // The row is made without a parent and belongs to the list from addTopLevelItems on; the
      // next clear deletes it.
      auto* row = new QTreeWidgetItem;
      row->setText(0, t.first);
      row->setText(1, t.second);
      rows.append(row);
    }
    list.addTopLevelItems(rows);
    // The selection follows the insertion because an item outside a tree widget cannot be
    // selected. first() needs at least one row, which the machines added above provide.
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
