// Test helpers: the three libraries a transfer needs registered into the test's
// QX_HOME, an event handler that records what it receives, and a partner that
// fails or stops on request.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "qxcontsup/qxcontsup.h"
#include "qxplatform.h"

namespace zft::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes patternBytes(size_t n, uint32_t seed = 1);
void writeFile(const fs::path &p, const Bytes &b);
Bytes readFile(const fs::path &p);
// Names of the entries of a folder, sorted.
std::vector<std::string> listDir(const fs::path &dir);

// What a handler receives.
struct Event {
  DWORD type;
  ULONG progress; // type 3
  HRESULT hr;     // type 2
  GUID guid;      // type 2
  Bytes packet;   // type 2: the result object marshalled for another computer
};

class RecordingHandler final
    : public qx::ComObject<RecordingHandler, IEventHandler> {
public:
  HRESULT EvDataChanged(IUnknown *pSender, DWORD dwType,
                        IUnknown *pData) override;
  HRESULT EvSourceTerminated(IUnknown *) override { return S_OK; }

  // Waits (bounded) until the end event has come; false on time-out.
  bool waitEnd(int seconds = 20);
  std::vector<Event> events();
  // Called on the worker for every event 3, after it is recorded.
  std::function<void(ULONG)> onProgress;
  IUnknown *lastSender = nullptr;

private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  bool ended_ = false;
};

// Wraps a real partner: the call number failAt of WriteChunk or ReadChunk
// (1-based) fails with failHr; when gated, the first chunk call waits until
// open() is called. Counts Abort calls.
class ScriptedPartner final
    : public qx::ComObject<ScriptedPartner, IFileTransferSync> {
public:
  explicit ScriptedPartner(IFileTransferSync *inner) : inner_(inner) {}
  HRESULT Configure(LONG mode, const OLECHAR *p) override {
    return inner_->Configure(mode, p);
  }
  HRESULT Latch() override { return inner_->Latch(); }
  HRESULT WriteChunk(ULONG cb, const BYTE *pData, LONG progress) override;
  HRESULT ReadChunk(ULONG *pcb, BYTE **ppData, LONG *pProgress) override;
  HRESULT Abort() override;

  int failAt = 0;
  HRESULT failHr = E_FAIL;
  bool gated = false;
  void open();
  // Waits (bounded) until the first chunk call has arrived.
  bool waitEntered(int seconds = 20);
  int aborts() const { return aborts_.load(); }

private:
  void gate();
  qx::ComPtr<IFileTransferSync> inner_;
  int calls_ = 0;
  std::atomic<int> aborts_{0};
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false, entered_ = false;
};

// Registers ZeltValueObjects, ZeltCommon_HelperCls and ZeltTools_FileTransfer
// into the test's installation with qxregsvr; every object is made through
// CoCreateInstance. dir_ is a fresh folder.
class Transfer : public ::testing::Test {
protected:
  void SetUp() override;
  qx::ComPtr<IFileTransferSync> makeSync();
  qx::ComPtr<IFileTransferAsync> makeAsync();
  fs::path dir_;
};

} // namespace zft::test
