// Set-up shared by the structure text benchmarks: a file in memory for the export and the
// import, new minimised containers without their archive, and the libraries they need registered.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "benchsupport.h"
#include "container.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/paths.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/txtstruct.h"
#include "qxfw/unknown.h"

namespace structbench {

using qx::ComPtr;

// A file in memory: written by the export, read by the import.
class MemoryFile final : public qx::ComObject<MemoryFile, IFileTransferSync> {
 public:
  HRESULT Configure(LONG, const OLECHAR*) override { return S_OK; }
  HRESULT Latch() override { return S_OK; }
  HRESULT WriteChunk(ULONG cb, const BYTE* pData, LONG) override {
    if (pData && cb) bytes.append(reinterpret_cast<const char*>(pData), cb);
    return S_OK;
  }
  HRESULT ReadChunk(ULONG* pcb, BYTE** ppData, LONG* pProgress) override {
    const size_t n = std::min<size_t>(*pcb, bytes.size() - pos);
    *ppData = static_cast<BYTE*>(CoTaskMemAlloc(n ? n : 1));
    std::memcpy(*ppData, bytes.data() + pos, n);
    pos += n;
    *pcb = static_cast<ULONG>(n);
    *pProgress = pos >= bytes.size() ? FILETRANSFER_LAST_CHUNK : static_cast<LONG>(pos * 100 / bytes.size());
    return S_OK;
  }
  HRESULT Abort() override { return S_OK; }
  std::string bytes;
  size_t pos = 0;
};

class MemoryTarget final : public qx::ComObject<MemoryTarget, IStructExportNewFile> {
 public:
  explicit MemoryTarget(MemoryFile* f) : file_(f) {}
  HRESULT NewFile(IFileTransferSync** pp) override {
    *pp = file_.get();
    file_->AddRef();
    return S_OK;
  }

 private:
  ComPtr<MemoryFile> file_;
};

struct Box {
  ComPtr<IObjectContainer> c;
  OBJID root{};
  void close() {
    ComPtr<IObjectContainer2> c2;
    if (c && SUCCEEDED(c->QueryInterface(IID_IObjectContainer2, c2.put_void()))) c2->Close();
    c.reset();
  }
};

inline OBJID childOf(IObjectContainer* c, const OBJID& parent, const GUID& clsid) {
  qx::ObjInfoHolder info;
  c->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get());
  for (DWORD i = 0; i < info->nCount && info->aClassId; ++i)
    if (info->aClassId[i] == clsid) return info->aObjectId[i];
  return INVALID_OBJID;
}

template <class I>
ComPtr<I> helperOf(IObjectContainer* c, const OBJID& id, const GUID& clsid, REFIID riid) {
  ComPtr<IObjectInterface> oi;
  ComPtr<I> p;
  if (SUCCEEDED(c->OpenObject(&id, nullptr, IID_IObjectInterface, oi.put_void(), 0)))
    oi->GetObjectInterface(clsid, riid, p.put_void());
  return p;
}

// A new minimised container (named "Works" unless told) in a folder of its own, without its
// archive unless keepArchive (so that neither side of a comparison does database work).
inline bool minimisedBox(const std::filesystem::path& folder, Box& box, bool keepArchive = false,
                         const std::u16string& name = u"Works") {
  std::filesystem::create_directories(folder);
  TUnknown* obj = nullptr;
  if (FAILED(Monitor::TObjectContainer::Create(nullptr, &obj))) return false;
  ComPtr<IPrivateContainer> priv;
  obj->NondelegatingQueryInterface(IID_IPrivateContainer, priv.put_void());
  obj->NondelegatingRelease();
  if (FAILED(priv->InitContainer(nullptr, (folder / std::filesystem::path(name)).u16string().c_str(), 1, name.c_str())))
    return false;
  priv->QueryInterface(IID_IObjectContainer, box.c.put_void());
  box.c->GetRootObject(&box.root);
  auto m = helperOf<IQXMinimizeContainer>(box.c.get(), box.root, CLSID_QXMinimizeContainer, IID_IQXMinimizeContainer);
  if (!m || FAILED(m->Minimize())) return false;
  if (keepArchive) return true;
  const OBJID archive = childOf(box.c.get(), box.root, CLSID_Archive);
  return SUCCEEDED(box.c->DeleteTree(&archive, INVALID_GUID));
}

// The container's libraries, the editing controls (the minimisation names the roots through their
// classes information), and through qxregsvr the database layer (the minimisation fills the
// reference tables of the archive's database) and the collectors (the XML converter it creates).
inline bool registered(const char* benchName) {
  static bool ok = [benchName] {
    qxbench::benchHome(benchName);
    const std::filesystem::path qxLib = qx::installDir() / "lib" / "qx";
    const std::string regsvr = "'" + (qx::installDir() / "bin" / "qxregsvr").string() + "' -s '" +
                               (qxLib / "ArvDatabase.so").string() + "' '" + (qxLib / "qxcollectors.so").string() + "'";
    return qxbench::registerContainerLibraries() && qxbench::registerComponent("qxeditctl") &&
           std::system(regsvr.c_str()) == 0;
  }();
  return ok;
}

}  // namespace structbench
