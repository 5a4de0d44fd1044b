// The readers of StoreObjectPickerDO on arbitrary bytes: the first byte picks the node or the node
// data, the rest reaches its UnmarshalInterface through CoUnmarshalInterface behind a well-formed
// header naming its class. A read either fails and hands out nothing, or the copy marshals again
// within the size it reports; no object of this library stays alive.
#include <cstdint>
#include <vector>

#include "qx/fuzzobjects.h"
#include "qxplatform.h"
#include "sopdo.h"

namespace {

struct Classes {
  Classes() {
    const auto table = sopdo::classTable();
    for (const tagFactoryData& e : table) {
      qx::ComPtr<IUnknown> factory;
      qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown, factory.put_void());
      DWORD cookie = 0;
      CoRegisterClassObject(*e.pClsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    sopdo::registerValueObjectClasses();
  }
};

template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void());
  return p;
}

// A fresh node and node data, a node data with texts and a two-level tree.
std::vector<qx::fuzz::Seed> seeds() {
  static Classes classes;
  std::vector<qx::fuzz::Seed> out;
  out.push_back({"node.bin", qx::fuzz::prefixed(0, qx::fuzz::payloadOfNew(CLSID_CSelectorTreeNode_Impl))});
  out.push_back({"info.bin", qx::fuzz::prefixed(1, qx::fuzz::payloadOfNew(CLSID_CSelectorObjectInfo_Impl))});
  auto info = make<ISelectorObjectInfo>(CLSID_CSelectorObjectInfo_Impl);
  if (!info) return out;
  info->setDisplayName(u"Point 1");
  info->setIconName(u"");
  out.push_back({"info-texts.bin", qx::fuzz::prefixed(1, qx::fuzz::payloadOf(info.get(),
                                                                              CLSID_CSelectorObjectInfo_Impl))});
  auto root = make<ISelectorTreeNode>(CLSID_CSelectorTreeNode_Impl);
  qx::ComPtr<ISelectorTreeNode> child;
  if (root && root->createChild(child.put()) == S_OK) {
    child->setNodeData(info.get());
    child->setAllowSelect(1);
    qx::ComPtr<ISelectorTreeNode> grandchild;
    child->createChild(grandchild.put());
    out.push_back({"tree.bin", qx::fuzz::prefixed(0, qx::fuzz::payloadOf(root.get(), CLSID_CSelectorTreeNode_Impl))});
  }
  return out;
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Classes classes;
  if (size < 1 || size > (1u << 20)) return 0;
  const LONG before = qx::fw::ModuleObjectCount();
  const CLSID& clsid = data[0] % 2 ? CLSID_CSelectorObjectInfo_Impl : CLSID_CSelectorTreeNode_Impl;
  qx::fuzz::checkPacketRead(clsid, data + 1, size - 1);
  if (qx::fw::ModuleObjectCount() != before) __builtin_trap();  // nothing of this library left alive
  return 0;
}
