// The active end: transfers in both directions with their events, failures and
// cancellation in the middle (the previous files stay), refusals while running,
// and the result object's form.
#include <future>
#include <thread>

#include "fixture.h"

namespace zft::test {
namespace {

std::u16string u16(const fs::path &p) { return qx::toUtf16(p.string()); }

std::vector<ULONG> progressOf(const std::vector<Event> &ev) {
  std::vector<ULONG> p;
  for (auto &e : ev)
    if (e.type == 3)
      p.push_back(e.progress);
  return p;
}

// The one end event, which must be the last event.
Event endOf(const std::vector<Event> &ev) {
  size_t ends = 0;
  for (auto &e : ev)
    ends += e.type == 2;
  EXPECT_EQ(ends, 1u);
  EXPECT_FALSE(ev.empty());
  return ev.empty() ? Event{} : ev.back();
}

struct Direction {
  const char *name;
  bool send; // the async end reads its local file and writes into the partner
};
void PrintTo(const Direction &d, std::ostream *os) { *os << d.name; }

class Transfers : public Transfer,
                  public ::testing::WithParamInterface<Direction> {
protected:
  // The end event comes before the worker has let go of what it holds: a test that ended at the
  // event could leave the worker running into the process's exit. Cancel waits for it.
  void TearDown() override {
    if (async_) {
      EXPECT_EQ(async_->Cancel(), S_OK);
    }
    Transfer::TearDown();
  }
  // Source and target paths; the previous target holds `previous`.
  void prepare(size_t size) {
    content_ = patternBytes(size, 3);
    writeFile(dir_ / "source.bin", content_);
    writeFile(dir_ / "target.bin", previous_);
    async_ = makeAsync();
    sync_ = makeSync();
    handler_ = qx::makeObject<RecordingHandler>();
    ASSERT_EQ(async_->SetEventHandler(handler_.get()), S_OK);
  }
  // Starts the transfer from source.bin to target.bin through partner.
  HRESULT start(IFileTransferSync *partner) {
    if (GetParam().send)
      return async_->SendFile(partner, u16(dir_ / "source.bin").c_str(),
                              u16(dir_ / "target.bin").c_str());
    return async_->ReceiveFile(partner, u16(dir_ / "target.bin").c_str(),
                               u16(dir_ / "source.bin").c_str());
  }
  Bytes content_;
  const Bytes previous_ = patternBytes(1234, 99);
  qx::ComPtr<IFileTransferAsync> async_;
  qx::ComPtr<IFileTransferSync> sync_;
  qx::ComPtr<RecordingHandler> handler_;
};

TEST_P(Transfers, MultiChunkFileWithProgress) {
  prepare(300000);
  ASSERT_EQ(start(sync_.get()), S_OK);
  ASSERT_TRUE(handler_->waitEnd());
  auto ev = handler_->events();
  EXPECT_EQ(progressOf(ev), (std::vector<ULONG>{21, 43, 65, 87}));
  Event end = endOf(ev);
  EXPECT_EQ(end.hr, S_OK);
  EXPECT_EQ(end.guid, CLSID_FileTransferAsync);
  EXPECT_EQ(handler_->lastSender, async_.query<IUnknown>().get());
  EXPECT_EQ(readFile(dir_ / "target.bin"), content_);
  EXPECT_EQ(listDir(dir_),
            (std::vector<std::string>{"source.bin", "target.bin"}));

  // The object is idle again and takes another transfer, with another chunk
  // size.
  handler_ = qx::makeObject<RecordingHandler>();
  ASSERT_EQ(async_->SetEventHandler(handler_.get()), S_OK);
  ASSERT_EQ(async_->SetChunkSize(100000), S_OK);
  ASSERT_EQ(start(sync_.get()), S_OK);
  ASSERT_TRUE(handler_->waitEnd());
  EXPECT_EQ(progressOf(handler_->events()), (std::vector<ULONG>{33, 66, 100}));
  EXPECT_EQ(endOf(handler_->events()).hr, S_OK);
  EXPECT_EQ(readFile(dir_ / "target.bin"), content_);
}

TEST_P(Transfers, FailureInTheMiddleKeepsThePreviousTarget) {
  prepare(400000);
  auto partner = qx::makeObject<ScriptedPartner>(sync_.get());
  partner->failAt = 3;
  partner->failHr = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  ASSERT_EQ(start(partner.get()), S_OK);
  ASSERT_TRUE(handler_->waitEnd());
  auto ev = handler_->events();
  EXPECT_EQ(progressOf(ev), (std::vector<ULONG>{16, 32}));
  EXPECT_EQ(endOf(ev).hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  EXPECT_EQ(partner->aborts(), 1);
  EXPECT_EQ(readFile(dir_ / "target.bin"), previous_);
  EXPECT_EQ(readFile(dir_ / "source.bin"), content_);
  EXPECT_EQ(listDir(dir_),
            (std::vector<std::string>{"source.bin", "target.bin"}));
}

TEST_P(Transfers, CancelWhileAHandlerCallsBack) {
  prepare(2 * 1024 * 1024);
  ASSERT_EQ(async_->SetChunkSize(4096), S_OK);
  std::promise<void> cancelling;
  std::shared_future<void> cancellingF = cancelling.get_future().share();
  std::atomic<int> calls{0};
  std::vector<HRESULT> seenByHandler;
  // On its first progress event the handler waits until another thread is
  // entering Cancel, then calls the object back while Cancel runs or waits for
  // the worker: either way the calls answer "running" and nothing deadlocks.
  handler_->onProgress = [&](ULONG) {
    // The later chunks take a little while each, so that the transfer cannot end before the
    // cancelling thread has got into Cancel (on a loaded machine it did).
    if (calls.fetch_add(1) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return;
    }
    cancellingF.wait_for(std::chrono::seconds(10));
    seenByHandler.push_back(async_->SetChunkSize(8192));
    seenByHandler.push_back(async_->SetEventHandler(nullptr));
  };
  ASSERT_EQ(start(sync_.get()), S_OK);
  auto canceller = std::async(std::launch::async, [&] {
    while (calls.load() == 0 && !handler_->waitEnd(0))
      std::this_thread::yield();
    cancelling.set_value();
    return async_->Cancel();
  });
  ASSERT_EQ(canceller.wait_for(std::chrono::seconds(20)),
            std::future_status::ready)
      << "Cancel deadlocked";
  EXPECT_EQ(canceller.get(), S_OK);
  ASSERT_TRUE(handler_->waitEnd());
  EXPECT_EQ(endOf(handler_->events()).hr, FILETRANSFER_E_CANCELLED);
  EXPECT_EQ(seenByHandler, (std::vector<HRESULT>{FILETRANSFER_E_RUNNING,
                                                 FILETRANSFER_E_RUNNING}));
  EXPECT_EQ(readFile(dir_ / "target.bin"), previous_);
  EXPECT_EQ(listDir(dir_),
            (std::vector<std::string>{"source.bin", "target.bin"}));
}

TEST_P(Transfers, HandlerCancelsFromTheWorker) {
  prepare(300000);
  handler_->onProgress = [&](ULONG) { EXPECT_EQ(async_->Cancel(), S_OK); };
  ASSERT_EQ(start(sync_.get()), S_OK);
  ASSERT_TRUE(handler_->waitEnd());
  auto ev = handler_->events();
  EXPECT_EQ(progressOf(ev), std::vector<ULONG>{21});
  EXPECT_EQ(endOf(ev).hr, FILETRANSFER_E_CANCELLED);
  EXPECT_EQ(readFile(dir_ / "target.bin"), previous_);
  EXPECT_EQ(listDir(dir_),
            (std::vector<std::string>{"source.bin", "target.bin"}));
}

TEST_P(Transfers, RefusalsWhileRunningAndReleaseCancels) {
  prepare(300000);
  auto partner = qx::makeObject<ScriptedPartner>(sync_.get());
  partner->gated = true;
  ASSERT_EQ(start(partner.get()), S_OK);
  ASSERT_TRUE(partner->waitEntered());
  EXPECT_EQ(start(sync_.get()), FILETRANSFER_E_RUNNING);
  EXPECT_EQ(async_->SetChunkSize(1000), FILETRANSFER_E_RUNNING);
  EXPECT_EQ(async_->SetEventHandler(nullptr), FILETRANSFER_E_RUNNING);
  // Releasing the last reference of the client stops the transfer at the next
  // chunk.
  async_.reset();
  partner->open();
  ASSERT_TRUE(handler_->waitEnd());
  EXPECT_EQ(endOf(handler_->events()).hr, FILETRANSFER_E_CANCELLED);
  EXPECT_EQ(partner->aborts(), 1);
  EXPECT_EQ(readFile(dir_ / "target.bin"), previous_);
}

INSTANTIATE_TEST_SUITE_P(BothWays, Transfers,
                         ::testing::Values(Direction{"Send", true},
                                           Direction{"Receive", false}),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

TEST_F(Transfer, StartRefusalsAndChunkSizes) {
  auto async = makeAsync();
  auto sync = makeSync();
  const fs::path src = dir_ / "s.bin";
  writeFile(src, patternBytes(10));
  EXPECT_EQ(async->SendFile(nullptr, u16(src).c_str(), nullptr), E_INVALIDARG);
  EXPECT_EQ(async->SendFile(sync.get(), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(async->ReceiveFile(sync.get(), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(async->SendFile(sync.get(), u16(dir_ / "missing").c_str(), u"x"),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A latched partner refuses the partner path; nothing is left behind.
  EXPECT_EQ(sync->Latch(), S_OK);
  EXPECT_EQ(async->ReceiveFile(sync.get(), u16(dir_ / "r.bin").c_str(),
                               u16(src).c_str()),
            FILETRANSFER_E_LATCHED);
  EXPECT_EQ(listDir(dir_), std::vector<std::string>{"s.bin"});
  for (LONG bad : {0, -1, -65536})
    EXPECT_EQ(async->SetChunkSize(bad), E_INVALIDARG) << bad;
  EXPECT_EQ(async->SetChunkSize(1), S_OK);
  EXPECT_EQ(async->Cancel(), S_OK); // idle
}

// A partner that names a path outside the folder the local side chose gets
// nothing.
TEST_F(Transfer, MaliciousPartnerPathIsRefusedEndToEnd) {
  const fs::path box = dir_ / "box";
  fs::create_directory(box);
  const fs::path src = dir_ / "s.bin";
  writeFile(src, patternBytes(100));
  auto sync = makeSync();
  ASSERT_EQ(sync->Configure(FILETRANSFER_MODE_WRITE, u16(box).c_str()), S_OK);
  auto async = makeAsync();
  EXPECT_EQ(async->SendFile(sync.get(), u16(src).c_str(), u"../escaped.bin"),
            E_ACCESSDENIED);
  EXPECT_EQ(async->SendFile(sync.get(), u16(src).c_str(),
                            u16(dir_ / "escaped.bin").c_str()),
            E_ACCESSDENIED);
  EXPECT_FALSE(fs::exists(dir_ / "escaped.bin"));
  // Inside the folder it goes through.
  auto handler = qx::makeObject<RecordingHandler>();
  ASSERT_EQ(async->SetEventHandler(handler.get()), S_OK);
  ASSERT_EQ(async->SendFile(sync.get(), u16(src).c_str(), u"backup.bin"), S_OK);
  ASSERT_TRUE(handler->waitEnd());
  EXPECT_EQ(endOf(handler->events()).hr, S_OK);
  EXPECT_EQ(readFile(box / "backup.bin"), patternBytes(100));
}

// The result object of the end event travels by value in its own layout.
TEST_F(Transfer, EndEventCarriesTheResultObject) {
  auto async = makeAsync();
  auto sync = makeSync();
  auto handler = qx::makeObject<RecordingHandler>();
  ASSERT_EQ(async->SetEventHandler(handler.get()), S_OK);
  ASSERT_EQ(
      sync->Configure(FILETRANSFER_MODE_READ, u16(dir_ / "missing").c_str()),
      S_OK);
  ASSERT_EQ(
      async->ReceiveFile(sync.get(), u16(dir_ / "r.bin").c_str(), nullptr),
      S_OK);
  ASSERT_TRUE(handler->waitEnd());
  Event end = endOf(handler->events());
  EXPECT_EQ(end.hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Packet header (48 bytes) naming TARVErrorInfo, then hr, GUID, three empty
  // texts (count 1 and a zero character each) and the help context.
  ASSERT_EQ(end.packet.size(), 48u + 4 + 16 + 3 * 6 + 4);
  EXPECT_EQ(qx::getU32(end.packet.data()), 0x574F454Du);
  EXPECT_EQ(qx::getGuid(end.packet.data() + 24), CLSID_TARVErrorInfo);
  const uint8_t *p = end.packet.data() + 48;
  const Bytes want = {
      0x02, 0x00, 0x07, 0x80,                         // hr 0x80070002
      0xB1, 0xB5, 0xB9, 0xF9, 0xF9, 0x71, 0x9F, 0x45, // CLSID of
                                                      // TFileTransferAsync
      0xAC, 0x6D, 0x43, 0x40, 0x6D, 0xF5, 0x00, 0xBB, 1, 0, 0, 0, 0, 0, 1,
      0,    0,    0,    0,    0,    1,    0,    0,    0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(p, p + want.size()), want);
  EXPECT_FALSE(fs::exists(dir_ / "r.bin"));
  EXPECT_EQ(listDir(dir_), std::vector<std::string>{});
}

} // namespace
} // namespace zft::test
