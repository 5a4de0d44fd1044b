// Shared pieces of the structure text and minimisation tests: real containers whose objects come
// from the registered object classes, the export target that hands out a real file transfer
// object, a file transfer stand-in that records the pieces written to it, and readers of the
// container's event log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/txtstruct.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"

namespace qxcontsup_struct_test {

// The libraries of the object classes, the support classes, the file transfer, the editing
// controls (the classes information object) and the XML converter stand-in.
void registerStructLibraries();

// One piece written to a recording file.
struct Piece {
  ULONG size;
  LONG progress;
};

// A file transfer stand-in that keeps what is written to it.
class RecordingFile final : public qx::ComObject<RecordingFile, IFileTransferSync> {
 public:
  HRESULT Configure(LONG, const OLECHAR*) override { return S_OK; }
  HRESULT Latch() override { return S_OK; }
  HRESULT WriteChunk(ULONG cb, const BYTE* pData, LONG progress) override;
  HRESULT ReadChunk(ULONG*, BYTE**, LONG*) override { return E_NOTIMPL; }
  HRESULT Abort() override { return S_OK; }
  std::vector<Piece> pieces;
  std::string bytes;
  HRESULT failAt = S_OK;  // a failure answered from the second piece on
};

// The export target: a real file transfer object writing the given file, or the recording
// stand-in, or the failure given.
class ExportTarget final : public qx::ComObject<ExportTarget, IStructExportNewFile> {
 public:
  explicit ExportTarget(std::filesystem::path file) : file_(std::move(file)) {}
  explicit ExportTarget(RecordingFile* rec) : recording_(rec) {}
  explicit ExportTarget(HRESULT failure) : failure_(failure) {}
  HRESULT NewFile(IFileTransferSync** ppFile) override;
  int calls = 0;

 private:
  std::filesystem::path file_;
  qx::ComPtr<RecordingFile> recording_;
  HRESULT failure_ = S_OK;
};

// A real file transfer object reading a file.
qx::ComPtr<IFileTransferSync> readerOf(const std::filesystem::path& file);

// One record of the container's event log.
struct LogRecord {
  HRESULT hr;
  LONG message;
  LONG step;
  std::u16string text;
  std::u16string source;
  LONG type;
};

// A new (mode 1) or existing (mode 3) container <folder>/<name>/<name>; nothing when it does not
// open.
qx::ComPtr<IObjectContainer> openContainerIn(const std::filesystem::path& folder, const std::u16string& name,
                                             DWORD mode);
void closeContainerNow(qx::ComPtr<IObjectContainer>& c);

class StructTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The folder of the containers and of the temporary copies; SetUp takes a fresh one.
  void useFolder(const std::filesystem::path& dir);

  qx::ComPtr<IObjectContainer> openContainer(const std::u16string& name);
  // Opens a container made before (by this test, or copied with the test's home) and keeps it
  // open until the test ends.
  qx::ComPtr<IObjectContainer> reopenContainer(const std::u16string& name);
  void closeContainer(qx::ComPtr<IObjectContainer>& c);
  // Opens a container made before by openContainer and closes it again: the opening's result.
  HRESULT openExisting(const std::u16string& name);
  OBJID rootOf(IObjectContainer* c);
  OBJID add(IObjectContainer* c, const OBJID& parent, const std::u16string& name, const GUID& clsid);
  // The minimal content, made by the minimisation itself.
  void minimize(IObjectContainer* c);
  // The object at a path ("\\root\a\b"), or INVALID_OBJID.
  OBJID at(IObjectContainer* c, const std::u16string& path);
  // A child of the container's root by class.
  OBJID mainRoot(IObjectContainer* c, const GUID& clsid);
  std::u16string nameOf(IObjectContainer* c, const OBJID& id);
  // A helper class bound to the object through its GetObjectInterface.
  template <class I>
  qx::ComPtr<I> helper(IObjectContainer* c, const OBJID& id, const GUID& clsid, REFIID riid, HRESULT* phr = nullptr) {
    qx::ComPtr<IObjectInterface> oi;
    EXPECT_EQ(c->OpenObject(&id, nullptr, IID_IObjectInterface, oi.put_void(), 0), S_OK);
    qx::ComPtr<I> p;
    HRESULT hr = oi ? oi->GetObjectInterface(clsid, riid, p.put_void()) : E_FAIL;
    if (phr) *phr = hr;
    return p;
  }
  // The paths of the objects below (and not including) the object, depth first.
  std::vector<std::u16string> subtree(IObjectContainer* c, const OBJID& id);
  // The records of the container's event log, newest first.
  std::vector<LogRecord> log(IObjectContainer* c);
  // The files in the temporary folder of the test.
  std::vector<std::string> tempFiles() const;

  std::filesystem::path dir_;
  std::filesystem::path temp_;
  std::vector<qx::ComPtr<IObjectContainer>> open_;
};

}  // namespace qxcontsup_struct_test
