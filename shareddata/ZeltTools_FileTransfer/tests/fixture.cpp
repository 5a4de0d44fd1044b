/*
 * Supplies repeatable test bytes, file helpers and two COM objects through which a test watches
 * and steers a transfer. The handler stores each event under its mutex and wakes waitEnd after the
 * end event. The partner takes each chunk call through gate and its failure count before
 * forwarding it to the wrapped object. SetUp has to register the libraries first, since makeSync
 * and makeAsync create their objects by CLSID.
 */
#include "fixture.h"

#include <chrono>
#include <fstream>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/testing.h"

namespace zft::test {

Bytes patternBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  // The + 1 gives seed 0 the state 1; from state 0 the xor and shift steps would yield nothing but
  // zeros.
  uint32_t x = seed * 2654435761u + 1;
  for (auto &c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<uint8_t>(x);
  }
  return b;
}

void writeFile(const fs::path &p, const Bytes &b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(b.data()),
          static_cast<std::streamsize>(b.size()));
}

Bytes readFile(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> listDir(const fs::path &dir) {
  std::vector<std::string> names;
  for (auto &e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

HRESULT RecordingHandler::EvDataChanged(IUnknown *pSender, DWORD dwType,
                                        IUnknown *pData) {
  Event e{dwType, 0, 0, GUID{}, {}};
  if (dwType == 3) {
    qx::ComPtr<IIntScalar> s;
    if (pData && SUCCEEDED(pData->QueryInterface(IID_IIntScalar, s.put_void())))
      e.progress = s->GetValue();
  } else if (dwType == 2) {
    qx::ComPtr<IARVGetErrorInfo> r;
    if (pData &&
        SUCCEEDED(pData->QueryInterface(IID_IARVGetErrorInfo, r.put_void()))) {
      r->GetHR(&e.hr);
      r->GetGUID(&e.guid);
      qx::ComPtr<IStream> stm;
      CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
      if (SUCCEEDED(CoMarshalInterface(stm.get(), IID_IARVGetErrorInfo, pData,
                                       MSHCTX_DIFFERENTMACHINE, nullptr,
                                       MSHLFLAGS_NORMAL))) {
        // Marshalling leaves the stream position behind the packet, so the length comes from Stat
        // and the stream is rewound before the read.
        STATSTG st{};
        stm->Stat(&st, STATFLAG_NONAME);
        e.packet.resize(static_cast<size_t>(st.cbSize.QuadPart));
        stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
        ULONG got = 0;
        stm->Read(e.packet.data(), static_cast<ULONG>(e.packet.size()), &got);
      }
    }
  }
  {
    // Recorded before the callback and before ended_ is set, so onProgress and a successful
    // waitEnd both find the event in events().
    std::lock_guard g(m_);
    lastSender = pSender;
    events_.push_back(e);
  }
  // Runs without m_ held, so the callback may call events(), which locks the same non-recursive
  // mutex.
  if (dwType == 3 && onProgress)
    onProgress(e.progress);
  if (dwType == 2) {
    std::lock_guard g(m_);
    ended_ = true;
    cv_.notify_all();
  }
  return S_OK;
}

bool RecordingHandler::waitEnd(int seconds) {
  std::unique_lock g(m_);
  return cv_.wait_for(g, std::chrono::seconds(seconds),
                      [this] { return ended_; });
}

std::vector<Event> RecordingHandler::events() {
  std::lock_guard g(m_);
  return events_;
}

void ScriptedPartner::gate() {
  std::unique_lock g(m_);
  if (!entered_) {
    entered_ = true;
    cv_.notify_all();
  }
  // The predicate also sees an open() that came earlier, so later chunk calls pass at once. After
  // 20 seconds the call goes on even if nobody opened.
  if (gated)
    cv_.wait_for(g, std::chrono::seconds(20), [this] { return open_; });
}

void ScriptedPartner::open() {
  std::lock_guard g(m_);
  open_ = true;
  cv_.notify_all();
}

bool ScriptedPartner::waitEntered(int seconds) {
  std::unique_lock g(m_);
  return cv_.wait_for(g, std::chrono::seconds(seconds),
                      [this] { return entered_; });
}

HRESULT ScriptedPartner::WriteChunk(ULONG cb, const BYTE *pData,
                                    LONG progress) {
  gate();
  // Reads and writes share this count, and failAt = 0 matches no call. With failAt = 2 the first
  // call is forwarded, the second returns failHr without reaching inner_, and the third is
  // forwarded again.
  if (++calls_ == failAt)
    return failHr;
  return inner_->WriteChunk(cb, pData, progress);
}

HRESULT ScriptedPartner::ReadChunk(ULONG *pcb, BYTE **ppData, LONG *pProgress) {
  gate();
  if (++calls_ == failAt)
    return failHr;
  return inner_->ReadChunk(pcb, ppData, pProgress);
}

HRESULT ScriptedPartner::Abort() {
  // There is no gate here, so an Abort gets through while a chunk call is still held.
  aborts_.fetch_add(1);
  return inner_->Abort();
}

void Transfer::SetUp() {
  std::vector<std::string> libs;
  for (const char *n :
       {"ZeltValueObjects", "ZeltCommon_HelperCls", "ZeltTools_FileTransfer"})
    libs.push_back(qx::test::componentPath(n).string());
  std::vector<std::string> args{"-s"};
  args.insert(args.end(), libs.begin(), libs.end());
  ASSERT_EQ(qx::test::runRegsvr(args), 0);
  dir_ = qx::test::makeTempDir("ft");
}

qx::ComPtr<IFileTransferSync> Transfer::makeSync() {
  qx::ComPtr<IFileTransferSync> p;
  // ASSERT_EQ needs a function returning void, so a failed creation is only recorded and the
  // caller still gets p.
  EXPECT_EQ(CoCreateInstance(CLSID_FileTransferSync, nullptr,
                             CLSCTX_INPROC_SERVER, IID_IFileTransferSync,
                             p.put_void()),
            S_OK);
  return p;
}

qx::ComPtr<IFileTransferAsync> Transfer::makeAsync() {
  qx::ComPtr<IFileTransferAsync> p;
  EXPECT_EQ(CoCreateInstance(CLSID_FileTransferAsync, nullptr,
                             CLSCTX_INPROC_SERVER, IID_IFileTransferAsync,
                             p.put_void()),
            S_OK);
  return p;
}

} // namespace zft::test
