// The object selector control: Initialize with a tree of 1,000 and of 10,000 nodes (a root, 10 or
// 100 machines of 100 points each, all with one icon); the larger should cost at most about 12
// times the smaller.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <memory>

#include "benchsite.h"
#include "benchsupport.h"
#include "picker.h"
#include "qx/comobject.h"
#include "qx/resource.h"
#include "qx/text.h"

namespace {

// Builds a data-only module whose one image, ICON_POINT, is a green 16x16 PNG: the image is
// encoded in memory, packed as a resource file, written to disk and loaded from there. Returns
// null if the file can't be opened for writing. The name must match the one fillNode gives the
// nodes.
HMODULE iconModule() {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::green);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  qx::ResourceData d;
  d.images["ICON_POINT"] = {data.begin(), data.end()};
  const auto bytes = qx::encodeResourceFile(d);
  const auto path = qxbench::benchHome("storeobjectpickerx") / "icons.qxres";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return nullptr;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return LoadLibraryExW(qx::toUtf16(path.string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// The set-up runs on the first call; later calls return the stored result, so a failed set-up is
// not tried again.
bool setUp() {
  static bool ok = [] {
    qxbench::offscreenApp<QApplication>("StoreObjectPickerX_bench");
    qxbench::benchHome("storeobjectpickerx");
    return qxbench::registerComponent("ZeltValueObjects") && qxbench::registerComponent("StoreObjectPickerDO");
  }();
  return ok;
}

// If the info object can't be created, the node stays without data and no error is reported.
void fillNode(ISelectorTreeNode* n, const char16_t* name, bool allow) {
  qx::ComPtr<ISelectorObjectInfo> info;
  CoCreateInstance(CLSID_CSelectorObjectInfo_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_ISelectorObjectInfo,
                   info.put_void());
  if (!info) return;
  info->setDisplayName(name);
  info->setIconName(u"ICON_POINT");
  n->setNodeData(info.get());
  n->setAllowSelect(allow ? 1 : 0);
}

// A machine and its 99 points make 100 nodes, so 10 machines give 1,001 nodes with the root and
// 100 machines give 10,001. Machines can't be selected, points can.
qx::ComPtr<ISelectorTreeNode> tree(int machines) {
  qx::ComPtr<ISelectorTreeNode> root;
  CoCreateInstance(CLSID_CSelectorTreeNode_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_ISelectorTreeNode,
                   root.put_void());
  if (!root) return root;
  fillNode(root.get(), u"Root", false);
  for (int m = 0; m < machines; ++m) {
    qx::ComPtr<ISelectorTreeNode> machine;
    root->createChild(machine.put());
    fillNode(machine.get(), u"Machine", false);
    for (int p = 0; p < 99; ++p) {
      qx::ComPtr<ISelectorTreeNode> point;
      machine->createChild(point.put());
      fillNode(point.get(), u"Point", true);
    }
  }
  return root;
}

void BM_Initialize(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Static because the library may call this function several times; the icon file is written and
  // loaded once. It has to come after setUp, which creates the application.
  static HMODULE icons = iconModule();
  // Declared before the control and the site, so it is destroyed after the references to them are
  // gone.
  QWidget host;
  qx::ComPtr<IStoreObjectPickerX_Mgr> mgr;
  sopx::StoreObjectPickerX::create(nullptr, IID_IStoreObjectPickerX_Mgr, mgr.put_void());
  qx::ComPtr<IOleObject> ole;
  if (!mgr || FAILED(mgr->QueryInterface(IID_IOleObject, ole.put_void()))) {
    state.SkipWithError("no control");
    return;
  }
  auto site = qx::makeObject<qxbench::HostSite>(&host);
  ole->SetClientSite(site.get());
  // The control gets its site first, since in-place activation needs a container to ask for a
  // window.
  ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr);
  // Built outside the loop, so the timing covers Initialize alone and not the creation of the
  // nodes.
  auto root = tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (mgr->Initialize(root.get(), -1, reinterpret_cast<LONG_PTR>(icons), 1033) != S_OK) {
      state.SkipWithError("Initialize failed");
      // Leaves only the loop, so the control is still closed below.
      break;
    }
  }
  ole->Close(OLECLOSE_NOSAVE);
}
BENCHMARK(BM_Initialize)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
