// The drivers of the 41x monitors: the long-data and short-data bases with their queue and
// conversion thread, the configuration, inspection, ParamsED and clock drivers, and the two
// driver factories.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "drv41x.h"
#include "qx/oleauto.h"
#include "qx/trace.h"

namespace drv41x {
namespace {

constexpr const char* kLongUnit = "ZeltOnlineDev_DriverBaseLongData";
constexpr const char* kShortUnit = "ZeltOnlineDev_DriverBaseShortData";
constexpr const char* kFactoryUnit = "ZeltOnlineDev_41x_factory";

// How long the short-data GetData waits for the conversion thread.
constexpr auto kShortDataWait = std::chrono::seconds(10);

// Step results of an exchange step.
enum Step : int {
  kStepQueue = 0,     // done; the record goes to the queue
  kStepNext = 1,      // done; nothing to queue
  kStepRepeat = 2,    // repeat the exchange
  kStepFailed = 3,    // the status is the failure
  kStepEnd = 4,       // the transfer is complete
  kStepEndQueue = 5,  // complete; the record goes to the queue
};

// A queued answer block.
struct QueuedRecord {
  uint32_t item = 0;  // phase in the low byte, item number above
  bool endOfTransfer = false;
  bool first = false;
  bool last = false;
  bool hasData = false;  // false: only marks the end of a transfer without data
  BYTE length = 0;
  BYTE data[247] = {};
  // Stamped by push; it lets the conversion thread tell blocks of an abandoned transfer from those
  // of the current one.
  uint64_t generation = 0;
};

// ---- Driver base: state, queue and conversion thread ----

class CZeltDev_DriverBase : public TUnknownT<TUnknown, IZeltDev_RequestData> {
 public:
  using TUnknownT::TUnknownT;

  // Must run before the driver is used, since the step functions use the channels unchecked. The
  // model is kept as a plain pointer and has to outlive the driver; the channels and the reporter
  // are shared with the factory's other drivers.
  void setUp(const Model* model, ChannelPtr long_, ChannelPtr short_, ReporterPtr reporter) {
    model_ = model;
    channel1_ = std::move(long_);
    channel2_ = std::move(short_);
    reporter_ = std::move(reporter);
  }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IZeltDev_RequestData) return ReturnInterface(static_cast<IZeltDev_RequestData*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  void FinalRelease() override {
    // The thread uses the converter, the assembler and the queue, so it has to be joined before
    // they are released.
    stopThread();
    converter_ = nullptr;
    result_ = nullptr;
    stats_ = nullptr;
    TUnknownT::FinalRelease();
  }

  // Clearing initialized_ makes RequestData and GetData answer ZELTDEV_E_NOT_READY until the next
  // Initialize, which starts a new thread. The statistics stay, so GetDataObject still works
  // afterwards.
  HRESULT Finalize() override {
    stopThread();
    initialized_ = false;
    converter_ = nullptr;
    cleanUp();
    return S_OK;
  }

  HRESULT GetDataObject(REFIID riid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!stats_) return E_FAIL;
    return stats_->QueryInterface(riid, out);
  }

 protected:
  virtual const char* unit() const = 0;
  // Without a reporter the code passes through unchanged; with one, the reporter's return value is
  // what the caller gets.
  HRESULT fail(HRESULT hr, const char* method, DWORD line) {
    return reporter_ ? reporter_->fail(hr, unit(), method, line) : hr;
  }

  HRESULT ensureStatistics() {
    // The object is made once and kept, so a pointer obtained through GetDataObject stays the
    // current one across Initialize calls.
    if (stats_) return S_OK;
    return CoCreateInstance(CLSID_CZeltDev_DrvStatistics_Impl, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IZeltDev_DrvStatistics, stats_.put_void());
  }

  HRESULT startThread() {
    // A joinable thread is still running and is reused, so a repeated Initialize does not start a
    // second one.
    if (thread_.joinable()) return S_OK;
    stop_ = false;
    try {
      // The std::thread constructor reports failure by throwing, which must not leave a COM
      // method; the error number is turned into an HRESULT.
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return HRESULT_FROM_WIN32(static_cast<DWORD>(e.code().value()));
    }
    return S_OK;
  }

  // Must not be called with queueLock_ held: run() needs it to leave its wait, and the join would
  // block for good. The thread looks at stop_ between batches, so the join lasts until the batch
  // in hand is worked off; blocks still in the queue are dropped.
  void stopThread() {
    {
      // Setting the flag under the lock keeps it from falling between the thread's test of the
      // condition and its sleep, where the notification would be lost.
      std::lock_guard<std::mutex> lock(queueLock_);
      stop_ = true;
    }
    queueEvent_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // A new transfer: the queue, the conversion's records and the end of data start afresh.
  void newTransfer() {
    std::lock_guard<std::mutex> lock(queueLock_);
    queue_.clear();
    // Clearing the queue is not enough, as the thread may already hold a batch of the old
    // transfer. The new number keeps the end of that batch from being published as the end of this
    // transfer.
    ++generation_;
    ended_ = false;
    conversionResult_ = S_OK;
    result_ = nullptr;
  }

  // The thread is woken when the queue stops being empty; it takes what has queued up at once.
  void push(QueuedRecord&& rec) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      rec.generation = generation_;
      // The thread takes the whole queue at once, so a queue that is not empty means an earlier
      // push has already woken it and it has yet to collect.
      wake = queue_.empty();
      queue_.push_back(std::move(rec));
    }
    if (wake) queueEvent_.notify_all();
  }

  // Looks without waiting, for the long-data GetData, which reports progress instead of blocking.
  bool ended() {
    std::lock_guard<std::mutex> lock(queueLock_);
    return ended_;
  }

  // Waits up to `wait` for the end of data; false when it did not come.
  bool waitEnded(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(queueLock_);
    // The predicate covers both a spurious wake-up and an end that came before the wait began.
    return endEvent_.wait_for(lock, wait, [this] { return ended_; });
  }

  // The request record of a completed item, kept with its data.
  void keepRecord(DWORD flags, DWORD channel, bool endOfTransfer) {
    auto data = assembler_.data();
    blocks_.emplace_back(data.begin(), data.end());
    TZeltDevRequestRecord r{};
    r.flags = flags;
    r.channel = channel;
    r.endOfTransfer = endOfTransfer ? 1 : 0;
    r.number = running_++;
    records_.push_back(r);
  }
  // The records with their addresses (valid until the records change).
  std::vector<TZeltDevRequestRecord>& recordsForCall() {
    for (size_t i = 0; i < records_.size(); ++i) {
      records_[i].data = blocks_[i].data();
      records_[i].size = static_cast<DWORD>(blocks_[i].size());
    }
    return records_;
  }
  void dropRecords() {
    records_.clear();
    blocks_.clear();
  }
  // S_OK means the converter has consumed the records, so they are dropped. S_FALSE leaves them
  // kept, to be offered again with the next item or in resultOfKept, and is reported as S_OK so
  // that the transfer goes on. Needs a converter and at least one kept record, since Convert
  // rejects a count of 0.
  HRESULT convertKept() {
    auto& recs = recordsForCall();
    const HRESULT hr = converter_->Convert(static_cast<ULONG>(recs.size()), recs.data());
    if (hr == S_OK) dropRecords();
    return FAILED(hr) ? hr : S_OK;
  }
  // The list may be empty when Convert has consumed the records; it is then passed as 0 and null,
  // which GetResult accepts.
  HRESULT resultOfKept() {
    auto& recs = recordsForCall();
    qx::ComPtr<IUnknown> out;
    const HRESULT hr = converter_->GetResult(static_cast<ULONG>(recs.size()), recs.empty() ? nullptr : recs.data(),
                                             out.put());
    if (SUCCEEDED(hr)) result_ = out;
    return hr;
  }

  // The driver's record handler, after the assembler took the block.
  virtual HRESULT onRecord(const QueuedRecord&) { return S_OK; }
  // After the record with end of transfer.
  virtual HRESULT finish() { return converter_ ? resultOfKept() : S_OK; }
  // Called by Finalize after the thread has been joined, so an override may touch the thread's
  // data.
  virtual void cleanUp() {}

  const Model* model_ = nullptr;
  ChannelPtr channel1_, channel2_;
  ReporterPtr reporter_;
  qx::ComPtr<IZeltDev_Converter> converter_;
  qx::ComPtr<IZeltDev_DrvStatistics> stats_;
  qx::ComPtr<IUnknown> result_;  // under queueLock_ once the thread runs
  bool initialized_ = false;
  // Set when the last block has been fetched, which can be well before the conversion has ended.
  bool done_ = false;
  // E_PENDING here means a transfer under way, although FAILED() is true for it; GetData therefore
  // tests for it separately.
  HRESULT status_ = S_OK;
  double progress_ = 0;
  // Used by the conversion thread alone, so it needs no lock.
  ItemAssembler assembler_;
  // Written together with ended_ under queueLock_; it has a meaning once ended_ is true.
  HRESULT conversionResult_ = S_OK;

 private:
  // Body of the conversion thread. It swaps the queue into a batch under the lock and works
  // through it unlocked, so push is not held up by a conversion. Each block goes to the assembler,
  // then to onRecord; the first failure or the block marked endOfTransfer closes the transfer and
  // publishes its result.
  void run() {
    // newTransfer raises the member to at least 1 before blocks arrive, so the first block seen
    // differs from this 0 and starts from a clean state.
    uint64_t generation = 0;
    bool finished = false;
    std::deque<QueuedRecord> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(queueLock_);
        queueEvent_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // A stop wins over blocks still waiting.
        if (stop_) return;
        // batch is empty at this point, so the swap also empties the queue.
        batch.swap(queue_);
      }
      for (; !batch.empty(); batch.pop_front()) {
        const QueuedRecord& rec = batch.front();
        // The first block of a newer transfer throws away what the previous one left half done: a
        // partly assembled item, kept records and the running number.
        if (rec.generation != generation) {
          generation = rec.generation;
          finished = false;
          assembler_.reset();
          dropRecords();
          running_ = 0;
        }
        // After the end or a failure, the remaining blocks of the same transfer are skipped, so
        // the first failure is the one reported.
        if (finished) continue;
        HRESULT hr = S_OK;
        // A record without data merely carries the end mark; it bypasses the assembler but still
        // leads to finish().
        if (rec.hasData) hr = assembler_.add({rec.data, rec.length}, rec.first, rec.last);
        if (SUCCEEDED(hr)) hr = onRecord(rec);
        if (FAILED(hr) || rec.endOfTransfer) {
          // finish() runs only when nothing failed, and its own result replaces hr, so a failed
          // GetResult reaches the caller as the conversion result.
          if (SUCCEEDED(hr)) hr = finish();
          finished = true;
          std::lock_guard<std::mutex> lock(queueLock_);
          // The result belongs to a transfer that was given up; publishing it would end the new
          // one too early.
          if (generation != generation_) continue;  // a new transfer started meanwhile
          conversionResult_ = hr;
          // The block in hand is still in the batch, hence the - 1.
          Trace(4, "QSize =  %d\n", static_cast<int>(queue_.size() + batch.size() - 1));
          if (hr != S_FALSE) Trace(4, "End Of Data ------------------------------- \n");
          ended_ = true;
          endEvent_.notify_all();
        }
      }
    }
  }

  std::mutex queueLock_;
  std::condition_variable queueEvent_, endEvent_;
  std::deque<QueuedRecord> queue_;
  uint64_t generation_ = 0;
  bool ended_ = false;
  bool stop_ = false;
  std::thread thread_;
  // Of the conversion thread.
  std::vector<TZeltDevRequestRecord> records_;
  std::vector<std::vector<BYTE>> blocks_;
  DWORD running_ = 0;
};

// Gives out the progress as an IIntScalar.
HRESULT progressObject(double progress, void** out) {
  qx::ComPtr<IIntScalar> p;
  HRESULT hr = CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, p.put_void());
  if (FAILED(hr)) return hr;
  // Negative values are cut to 0 because converting them to an unsigned type is undefined;
  // fractions are dropped, so 92.5 shows as 92.
  p->SetValue(static_cast<ULONG>(progress < 0 ? 0 : progress));
  *out = p.detach();
  return E_PENDING;
}

// ---- Long data ----

class CZeltDev_DriverBaseLongData : public CZeltDev_DriverBase {
 public:
  using CZeltDev_DriverBase::CZeltDev_DriverBase;

  // A second call without Finalize in between is refused, unlike in the short-data base. If
  // ownInit fails, the thread stays alive and waits; the next Initialize reuses it.
  HRESULT Initialize(IZeltDev_Converter* converter, IUnknown* target, LONG* value) override {
    static constexpr const char* kMethod = "CZeltDev_DriverBaseLongData::Initialize";
    if (!value) return fail(E_INVALIDARG, kMethod, __LINE__);
    *value = 0;
    if (initialized_) return fail(E_FAIL, kMethod, __LINE__);
    converter_ = converter;
    HRESULT hr = ensureStatistics();
    if (FAILED(hr)) return fail(hr, kMethod, __LINE__);
    stats_->Reset();
    if (FAILED(hr = startThread())) return fail(hr, kMethod, __LINE__);
    initialized_ = true;
    done_ = false;
    progress_ = 0;
    status_ = S_OK;
    newTransfer();  // nothing of an earlier transfer is handed out
    hr = ownInit(target);
    if (FAILED(hr)) {
      initialized_ = false;
      return fail(hr, kMethod, __LINE__);
    }
    return S_OK;
  }

  // Carries out up to `attempts` exchanges and returns E_PENDING if the transfer needs more. A
  // zero `repeat` starts afresh; a nonzero one goes on where the last call stopped, for which
  // block_, repeatLast_ and the derived class's phase are kept in members.
  HRESULT RequestData(LONG repeat, LONG attempts, LONG* count) override {
    static constexpr const char* kMethod = "CZeltDev_DriverBaseLongData::RequestData";
    status_ = E_PENDING;
    if (count) *count = 0;
    if (!initialized_) return fail(ZELTDEV_E_NOT_READY, kMethod, __LINE__);
    if (repeat) {
      continuation_ = true;
      // Going on with a finished transfer is harmless and makes no exchange.
      if (done_) return status_ = S_OK;
    } else {
      // done_ is cleared by Initialize alone, so after a complete transfer a fresh one needs
      // Finalize and Initialize first.
      if (done_) return fail(ZELTDEV_E_NOT_READY, kMethod, __LINE__);
      continuation_ = false;
      block_ = 0;
      repeatLast_ = false;
      newTransfer();
      resetTransfer();
      if (converter_) {
        // The converter refuses records after a result or a failure, so it has to be reset before
        // the first block is queued.
        const HRESULT hr = converter_->Reset();
        if (FAILED(hr)) return fail(status_ = hr, kMethod, __LINE__);
      }
    }
    for (LONG i = 0; i < attempts; ++i) {
      QueuedRecord rec;
      // Counts exchanges tried, including those that are repeated or fail.
      if (count) ++*count;
      HRESULT stepStatus = S_OK;
      const int r = step(continuation_, block_, repeatLast_, rec, &stepStatus);
      continuation_ = true;
      if (r == kStepQueue || r == kStepNext) {
        // The block number moves on only after a completed exchange; a repeat keeps it and sets
        // repeatLast_, which also holds across calls.
        ++block_;
        repeatLast_ = false;
      }
      if (r == kStepQueue || r == kStepEndQueue) push(std::move(rec));
      if (r == kStepRepeat) repeatLast_ = true;
      if (r == kStepFailed) {
        status_ = stepStatus;
        return fail(status_, kMethod, __LINE__);
      }
      if (r == kStepEnd || r == kStepEndQueue) {
        done_ = true;
        return status_ = S_OK;
      }
    }
    // The attempts are used up and the transfer is incomplete: this is still the E_PENDING set at
    // the top.
    return status_;
  }

  HRESULT GetData(REFIID riid, void** out) override {
    static constexpr const char* kMethod = "CZeltDev_DriverBaseLongData::GetData";
    if (!out) return fail(E_INVALIDARG, kMethod, __LINE__);
    *out = nullptr;
    if (!initialized_) return fail(ZELTDEV_E_NOT_READY, kMethod, __LINE__);
    // A failed exchange is reported before the end is looked at, since the thread may never see a
    // last block after it.
    if (FAILED(status_) && status_ != E_PENDING) return fail(status_, kMethod, __LINE__);
    // The conversion can lag behind the transfer, so E_PENDING is possible here even after
    // RequestData has returned S_OK.
    if (!ended()) return progressObject(progress_, out);
    if (FAILED(conversionResult_)) return fail(conversionResult_, kMethod, __LINE__);
    if (!result_) return fail(ZELTDEV_E_NO_RESULT, kMethod, __LINE__);
    const HRESULT hr = result_->QueryInterface(riid, out);
    // A result that lacks the requested interface is reported like a missing one.
    return FAILED(hr) ? fail(ZELTDEV_E_NO_RESULT, kMethod, __LINE__) : hr;
  }

 protected:
  const char* unit() const override { return kLongUnit; }
  virtual HRESULT ownInit(IUnknown* target) = 0;
  virtual void resetTransfer() = 0;
  // One exchange; *status: the failure of kStepFailed.
  virtual int step(bool continuation, ULONG block, bool repeat, QueuedRecord& rec, HRESULT* status) = 0;

  // The classified result as a step result: Done gives `done`.
  static int outcome(const Classified& c, int done, HRESULT* status) {
    if (c.outcome == Outcome::Repeat) return kStepRepeat;
    if (c.outcome == Outcome::Failed) {
      *status = c.error;
      return kStepFailed;
    }
    return done;
  }

  // Polls a block of an item on channel 1 into rec; the status byte of a first block is checked.
  // Returns kStepQueue (data) or the repeat or failure.
  int pollBlock(bool repeat, bool first, QueuedRecord& rec, HRESULT* status) {
    PollAnswer a;
    const HRESULT r = channel1_->poll(repeat, &a);
    const int s = outcome(classifyPoll(r, stats_.get(), false), kStepQueue, status);
    if (s != kStepQueue) return s;
    // The first block of an item starts with a header: at least 6 bytes, with the status in byte
    // 5, where 0x80 and above is a refusal passed to mapStatus. Its leading 32-bit value sets up
    // the progress scale for the item, which later blocks advance. The header stays in the data
    // handed to the assembler.
    if (first) {
      if (a.length < 6) {
        *status = ZELTDEV_E_FAILURE;
        return kStepFailed;
      }
      if (a.data[5] >= 0x80) {
        *status = mapStatus(a.data[5]);
        return kStepFailed;
      }
      scale_.set(progress_, span_, static_cast<int64_t>(qx::getU32(a.data)));
    }
    scale_.advance(&progress_);
    rec.hasData = true;
    rec.first = first;
    rec.last = a.final;
    rec.length = static_cast<BYTE>(a.length);
    std::memcpy(rec.data, a.data, a.length);
    return kStepQueue;
  }

  bool continuation_ = false;
  ULONG block_ = 0;
  bool repeatLast_ = false;
  ProgressScale scale_;
  // Set along with the command that requests the item, because pollBlock uses it on the first
  // block.
  double span_ = 0;  // of the item being polled
};

// Request type 6.
class CConfigurationDriver final : public CZeltDev_DriverBaseLongData {
 public:
  using CZeltDev_DriverBaseLongData::CZeltDev_DriverBaseLongData;

 protected:
  HRESULT ownInit(IUnknown*) override { return converter_ ? S_OK : E_INVALIDARG; }
  void resetTransfer() override {
    phase_ = 0;
    first_ = true;
  }
  // Phase 0 opens the exchange, phase 1 sends command 5 and phase 2 polls until the final block.
  // The phase changes only after success, so a repeat comes back to the same place. Progress runs
  // 1 + 1 + 93 = 95.
  int step(bool, ULONG, bool repeat, QueuedRecord& rec, HRESULT* status) override {
    switch (phase_) {
      case 0: {
        const int s = outcome(classifyLongCommand(channel1_->start(), stats_.get()), kStepNext, status);
        if (s == kStepNext) phase_ = 1, progress_ += 1;
        return s;
      }
      case 1: {
        const int s =
            outcome(classifyLongCommand(channel1_->command(5, {}, false, repeat), stats_.get()), kStepNext, status);
        if (s == kStepNext) phase_ = 2, progress_ += 1, first_ = true, span_ = 93;
        return s;
      }
      default: {
        const int s = pollBlock(repeat, first_, rec, status);
        if (s != kStepQueue) return s;
        rec.item = 2;
        // Cleared after a block has really arrived; a repeated first poll therefore still gets the
        // header check.
        first_ = false;
        if (rec.last) {
          rec.endOfTransfer = true;
          // Set outright, so the end value does not depend on how the scale added up.
          progress_ = 95;
          return kStepEndQueue;
        }
        return kStepQueue;
      }
    }
  }
  // Acts on the last block of an item, when the assembler holds it whole. The configuration
  // converter leaves the record kept, and finish() then passes it to GetResult.
  HRESULT onRecord(const QueuedRecord& rec) override {
    if (!rec.last || !assembler_.complete()) return S_OK;
    keepRecord(ZELTDEV_RECORD_CONFIG, 0, rec.endOfTransfer);
    return convertKept();
  }

 private:
  int phase_ = 0;
  bool first_ = true;
};

// Request types 2 and 3.
class CInspectionDriver final : public CZeltDev_DriverBaseLongData {
 public:
  using CZeltDev_DriverBaseLongData::CZeltDev_DriverBaseLongData;

 protected:
  // The target is either a scalar or a word array. In the scalar the low bits pick channels, bits
  // 16 to 18 give the mode and bit 19 asks for the parameter block: 0xF0005 means channels 1 and
  // 3, mode 7, with parameters. A word array lists channel numbers and implies mode 7 with
  // parameters.
  HRESULT ownInit(IUnknown* target) override {
    if (!converter_ || !target) return E_INVALIDARG;
    channels_.clear();
    qx::ComPtr<IIntScalar> mask;
    qx::ComPtr<IWordArray> list;
    if (SUCCEEDED(target->QueryInterface(IID_IIntScalar, mask.put_void())) && mask) {
      const ULONG v = mask->GetValue();
      for (ULONG c = 1; c <= model_->channels; ++c)
        if (v & (1u << (c - 1))) channels_.push_back(static_cast<BYTE>(c));
      mode_ = static_cast<BYTE>((v >> 16) & 7);
      params_ = (v & (1u << 19)) != 0;
    } else if (SUCCEEDED(target->QueryInterface(IID_IWordArray, list.put_void())) && list) {
      const ULONG n = list->GetCount();
      const USHORT* a = list->Ary();
      // The list's order is kept, repeats included; a null array gives no channels.
      for (ULONG i = 0; a && i < n; ++i) channels_.push_back(static_cast<BYTE>(a[i]));
      mode_ = 7;
      params_ = true;
    } else {
      return E_INVALIDARG;
    }
    // Progress per channel: four channels get 23.125 each. Phase 4 takes 0.1 of it for the command
    // and leaves the rest to the polls.
    share_ = channels_.empty() ? 0 : 92.5 / static_cast<double>(channels_.size());
    return S_OK;
  }
  void resetTransfer() override {
    phase_ = 0;
    index_ = 0;
    first_ = true;
  }

  int command(BYTE c, std::span<const BYTE> params, bool repeat, HRESULT* status, int done) {
    return outcome(classifyLongCommand(channel1_->command(c, params, false, repeat), stats_.get()), done, status);
  }

  // After the channels: the parameter block, or the end.
  // A transfer without channels ends with an empty record, so the conversion still finishes.
  int afterChannels(QueuedRecord& rec, int queued) {
    if (params_) {
      phase_ = 6;
      return queued;
    }
    rec.endOfTransfer = true;
    progress_ = 99;
    return kStepEndQueue;
  }

  // Phases 0 to 3 open the exchange, 4 and 5 alternate once per channel, 6 and 7 fetch the
  // parameter block. Command phases are followed by polling phases, and a phase is left only after
  // success, so a repeat finds the same state.
  int step(bool, ULONG, bool repeat, QueuedRecord& rec, HRESULT* status) override {
    switch (phase_) {
      case 0: {
        const int s = outcome(classifyLongCommand(channel1_->start(), stats_.get()), kStepNext, status);
        if (s == kStepNext) phase_ = 1, progress_ += 2;
        return s;
      }
      case 1:
      case 3: {
        // These answers only have to arrive; their content is not used.
        PollAnswer a;
        const int s = outcome(classifyPoll(channel1_->poll(repeat, &a), stats_.get(), false), kStepNext, status);
        if (s != kStepNext) return s;
        progress_ += 2;
        if (phase_ == 1) {
          phase_ = 2;
          return s;
        }
        if (!channels_.empty()) {
          phase_ = 4;
          return s;
        }
        return afterChannels(rec, kStepNext);
      }
      case 2: {
        const BYTE p[2] = {1, 1};
        const HRESULT r = channel1_->command(1, p, false, repeat);
        // This answer leads back to phase 0 to open the exchange again. It bypasses
        // classifyLongCommand, so the request is counted by hand. The number of rounds is limited
        // by the caller's attempts.
        if (r == PROFIBUS_S_UE) {
          if (stats_) stats_->AddRequests(1);
          phase_ = 0;
          progress_ += 2;
          return kStepNext;
        }
        const int s = outcome(classifyLongCommand(r, stats_.get()), kStepNext, status);
        if (s == kStepNext) phase_ = 3, progress_ += 2;
        return s;
      }
      case 4: {
        const BYTE p[2] = {channels_[index_], mode_};
        const int s = command(8, p, repeat, status, kStepNext);
        if (s == kStepNext) phase_ = 5, progress_ += 0.1, first_ = true, span_ = share_ - 0.1;
        return s;
      }
      case 5: {
        const int s = pollBlock(repeat, first_, rec, status);
        if (s != kStepQueue) return s;
        // The channel travels with the block: channel 3 gives 0x305, from which onRecord takes
        // phase 5 and channel 3.
        rec.item = 5u | static_cast<uint32_t>(channels_[index_]) << 8;
        first_ = false;
        if (!rec.last) return kStepQueue;
        // index_ moves on after a channel's final block, so the test also tells whether phase 4
        // has another channel to request.
        if (++index_ < channels_.size()) {
          phase_ = 4;
          return kStepQueue;
        }
        return afterChannels(rec, kStepQueue);
      }
      case 6: {
        // The word count goes low byte first: 300 words would be sent as 0x2C, 0x01.
        BYTE p[4] = {1, 0, static_cast<BYTE>(model_->paramWords), static_cast<BYTE>(model_->paramWords >> 8)};
        const int s = command(9, p, repeat, status, kStepNext);
        if (s == kStepNext) phase_ = 7, progress_ += 0.1, first_ = true, span_ = 0.5;
        return s;
      }
      default: {
        const int s = pollBlock(repeat, first_, rec, status);
        if (s != kStepQueue) return s;
        rec.item = 7;
        first_ = false;
        if (!rec.last) return kStepQueue;
        rec.endOfTransfer = true;
        progress_ = 93;
        return kStepEndQueue;
      }
    }
  }

  // Runs on the conversion thread while step() may already be at a later channel, so the channel
  // is taken from the record, not from index_.
  HRESULT onRecord(const QueuedRecord& rec) override {
    if (!rec.last || !assembler_.complete()) return S_OK;
    const BYTE phase = static_cast<BYTE>(rec.item & 0xFF);
    if (phase == 5)
      keepRecord(mode_ ? ZELTDEV_RECORD_WAVE | ZELTDEV_RECORD_MARKS : ZELTDEV_RECORD_WAVE, rec.item >> 8,
                 rec.endOfTransfer);
    else
      keepRecord(ZELTDEV_RECORD_PARAMS, 0, rec.endOfTransfer);
    return convertKept();
  }

 private:
  std::vector<BYTE> channels_;
  BYTE mode_ = 0;
  bool params_ = false;
  double share_ = 0;
  int phase_ = 0;
  size_t index_ = 0;
  bool first_ = true;
};

// ---- Short data ----

class CZeltDev_DriverBaseShortData : public CZeltDev_DriverBase {
 public:
  using CZeltDev_DriverBase::CZeltDev_DriverBase;

  // *value receives the number of steps, which is the least number of attempts RequestData
  // accepts. Calling this again without Finalize is allowed.
  HRESULT Initialize(IZeltDev_Converter* converter, IUnknown* target, LONG* value) override {
    static constexpr const char* kMethod = "CZeltDev_DriverBaseShortData::Initialize";
    if (!value) return fail(E_INVALIDARG, kMethod, __LINE__);
    *value = static_cast<LONG>(steps());
    converter_ = converter;
    HRESULT hr = ensureStatistics();
    if (FAILED(hr)) return fail(hr, kMethod, __LINE__);
    // A driver without a converter queues nothing and needs no thread.
    if (usesConverter() && FAILED(hr = startThread())) return fail(hr, kMethod, __LINE__);
    if (FAILED(hr = ownInit(target))) return fail(hr, kMethod, __LINE__);
    status_ = S_OK;
    newTransfer();
    initialized_ = true;
    return S_OK;
  }

  // Runs the whole exchange in one call; the repeat argument is ignored and each call starts from
  // step 0. The old result is discarded before the arguments are checked, so a refused call leaves
  // none behind.
  HRESULT RequestData(LONG, LONG attempts, LONG* count) override {
    static constexpr const char* kMethod = "CZeltDev_DriverBaseShortData::RequestData";
    status_ = S_OK;
    newTransfer();
    if (count) *count = 0;
    if (!initialized_) return fail(ZELTDEV_E_NOT_READY, kMethod, __LINE__);
    const ULONG total = steps();
    // The sign is tested first, as a negative number would turn into a huge unsigned one.
    if (attempts < 0 || static_cast<ULONG>(attempts) < total) return fail(E_INVALIDARG, kMethod, __LINE__);
    if (usesConverter()) {
      if (!converter_) return fail(E_INVALIDARG, kMethod, __LINE__);
      const HRESULT hr = converter_->Reset();
      if (FAILED(hr)) return fail(status_ = hr, kMethod, __LINE__);
    }
    ULONG index = 0, remaining = total;
    bool repeat = false;
    HRESULT last = S_OK;
    for (LONG i = 0; i < attempts && remaining > 0; ++i) {
      // Gives up as soon as success is out of reach. With 3 steps and 4 attempts one repeat is
      // affordable: after a second one, 2 attempts face 3 steps and the request ends after two
      // exchanges.
      if (static_cast<ULONG>(attempts - i) < remaining) {
        // Fewer attempts left than steps: the last exchange's failure ends the request.
        status_ = FAILED(last) ? last : ZELTDEV_E_NO_ANSWER;
        return fail(status_, kMethod, __LINE__);
      }
      QueuedRecord rec;
      if (count) ++*count;
      HRESULT stepStatus = S_OK;
      const int r = step(index, repeat, rec, &stepStatus);
      // The flag holds for one exchange; another kStepRepeat sets it again.
      repeat = false;
      if (r == kStepQueue || r == kStepNext) {
        ++index;
        --remaining;
        last = S_OK;
      }
      if (r == kStepQueue) push(std::move(rec));
      if (r == kStepRepeat) {
        repeat = true;
        last = ZELTDEV_E_NO_ANSWER;
      }
      if (r == kStepFailed) {
        status_ = stepStatus;
        return fail(status_, kMethod, __LINE__);
      }
    }
    // Reached when the very last attempt asked for a repeat, since the check inside the loop would
    // have needed another round.
    if (remaining > 0) {
      status_ = FAILED(last) ? last : ZELTDEV_E_NO_ANSWER;
      return fail(status_, kMethod, __LINE__);
    }
    return S_OK;
  }

  // Blocks until the conversion has ended or the wait runs out, whereas the long-data version
  // returns progress.
  HRESULT GetData(REFIID riid, void** out) override {
    static constexpr const char* kMethod = "CZeltDev_DriverBaseShortData::GetData";
    if (!out) return fail(E_INVALIDARG, kMethod, __LINE__);
    *out = nullptr;
    if (!initialized_) return fail(ZELTDEV_E_NOT_READY, kMethod, __LINE__);
    if (FAILED(status_) && status_ != E_PENDING) return fail(status_, kMethod, __LINE__);
    // The clock driver only sends, so there is nothing to fetch.
    if (!usesConverter()) return fail(E_NOTIMPL, kMethod, __LINE__);
    // A final block that never comes must not hold the caller for ever.
    if (!waitEnded(kShortDataWait)) return fail(ZELTDEV_E_INCOMPLETE, kMethod, __LINE__);
    if (FAILED(conversionResult_)) return fail(conversionResult_, kMethod, __LINE__);
    if (!result_) return fail(ZELTDEV_E_NO_RESULT, kMethod, __LINE__);
    const HRESULT hr = result_->QueryInterface(riid, out);
    return FAILED(hr) ? fail(ZELTDEV_E_NO_RESULT, kMethod, __LINE__) : hr;
  }

 protected:
  const char* unit() const override { return kShortUnit; }
  virtual ULONG steps() const = 0;
  virtual bool usesConverter() const = 0;
  virtual HRESULT ownInit(IUnknown* target) = 0;
  // RequestData acts on kStepQueue, kStepNext, kStepRepeat and kStepFailed. The end is marked
  // through rec.endOfTransfer, not through the kStepEnd results, which would use up an attempt
  // without advancing.
  virtual int step(ULONG index, bool repeat, QueuedRecord& rec, HRESULT* status) = 0;

  static int outcome(const Classified& c, int done, HRESULT* status) {
    if (c.outcome == Outcome::Repeat) return kStepRepeat;
    if (c.outcome == Outcome::Failed) {
      *status = c.error;
      return kStepFailed;
    }
    return done;
  }
};

// Request type 1.
class CParamsEDDriver final : public CZeltDev_DriverBaseShortData {
 public:
  using CZeltDev_DriverBaseShortData::CZeltDev_DriverBaseShortData;

 protected:
  // One command plus paramsEdSteps - 1 polls.
  ULONG steps() const override { return model_->paramsEdSteps; }
  bool usesConverter() const override { return true; }
  HRESULT ownInit(IUnknown*) override { return converter_ ? S_OK : E_INVALIDARG; }

  int step(ULONG index, bool repeat, QueuedRecord& rec, HRESULT* status) override {
    if (index == 0) {
      const BYTE p[4] = {1, 0, static_cast<BYTE>(model_->paramWords), static_cast<BYTE>(model_->paramWords >> 8)};
      return outcome(classifyShortCommand(channel2_->command(3, p, true, repeat), stats_.get()), kStepNext, status);
    }
    PollAnswer a;
    const int s = outcome(classifyPoll(channel2_->poll(repeat, &a), stats_.get(), true), kStepQueue, status);
    if (s != kStepQueue) return s;
    // Step 0 is the command, so step 1 brings the first block. A repeat keeps the index, and the
    // header check with it.
    rec.first = index == 1;
    if (rec.first && (a.length < 6 || a.data[5] >= 0x80)) {
      *status = a.length < 6 ? ZELTDEV_E_FAILURE : mapStatus(a.data[5]);
      return kStepFailed;
    }
    rec.hasData = true;
    rec.item = index;
    rec.last = a.final;
    // The end follows from the step count, not from the answer's final mark. If the final block is
    // missing by then, finish() finds the item incomplete.
    rec.endOfTransfer = index + 1 == steps();
    rec.length = static_cast<BYTE>(a.length);
    std::memcpy(rec.data, a.data, a.length);
    return kStepQueue;
  }

  // onRecord is not overridden here, so nothing was kept or converted before. The assembled item
  // becomes the one record and goes straight to GetResult, without a Convert call.
  HRESULT finish() override {
    if (!assembler_.complete()) return ZELTDEV_E_INCOMPLETE;
    keepRecord(ZELTDEV_RECORD_PARAMS, 0, true);
    return resultOfKept();
  }
};

// Request type 8.
class CClockDriver final : public CZeltDev_DriverBaseShortData {
 public:
  using CZeltDev_DriverBaseShortData::CZeltDev_DriverBaseShortData;

 protected:
  ULONG steps() const override { return 1; }
  bool usesConverter() const override { return false; }
  // The time is read here, not in step(), so what is sent is the time at Initialize. No time-zone
  // conversion takes place.
  HRESULT ownInit(IUnknown* target) override {
    if (!target) return E_INVALIDARG;
    qx::ComPtr<IZeltDev_RealTimeClockPrms> clock;
    HRESULT hr = target->QueryInterface(IID_IZeltDev_RealTimeClockPrms, clock.put_void());
    if (FAILED(hr) || !clock) return E_INVALIDARG;
    FILETIME ft{};
    if (FAILED(hr = clock->GetTime(&ft))) return hr;
    SYSTEMTIME st{};
    // The year is sent as two decimal digits counted from 2000, which limits it to 2000 through
    // 2099.
    if (!FileTimeToSystemTime(&ft, &st) || st.wYear < 2000 || st.wYear > 2099) return E_INVALIDARG;
    // Puts the tens in the high four bits and the ones in the low four: 59 becomes 0x59. Good for
    // values up to 99.
    auto bcd = [](unsigned v) { return static_cast<uint32_t>((v / 10) << 4 | (v % 10)); };
    date_ = bcd(st.wYear - 2000u) << 16 | bcd(st.wMonth) << 8 | bcd(st.wDay);
    // 13:45:30 becomes 0x00134530; the top byte stays 0.
    time_ = bcd(st.wHour) << 16 | bcd(st.wMinute) << 8 | bcd(st.wSecond);
    return S_OK;
  }
  int step(ULONG, bool repeat, QueuedRecord&, HRESULT* status) override {
    BYTE p[12] = {1, 0, 2, 0};
    // Both words are copied in the host's byte order, behind the four leading bytes.
    std::memcpy(p + 4, &date_, 4);
    std::memcpy(p + 8, &time_, 4);
    return outcome(classifyShortCommand(channel2_->command(4, p, true, repeat), stats_.get()), kStepNext, status);
  }

 private:
  uint32_t date_ = 0, time_ = 0;
};

// ---- Factories ----

class ZeltDev_41x_DriverFactory_Base : public TUnknownT<TUnknown, IZeltDev_DriverFactory> {
 public:
  // The model is held by reference and handed on to the drivers by address, so it has to outlive
  // them.
  ZeltDev_41x_DriverFactory_Base(IUnknown* outer, const Model& model) : TUnknownT(outer), model_(model) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IZeltDev_DriverFactory)
      return ReturnInterface(static_cast<IZeltDev_DriverFactory*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  void FinalRelease() override {
    // Drivers still held by callers outlive the factory; Finalize joins their threads and closes
    // the shared channels.
    Finalize();
    TUnknownT::FinalRelease();
  }

  HRESULT Initialize(IUnknown* master, ULONG segment, ULONG station, ULONG language) override {
    std::lock_guard<std::mutex> lock(lock_);
    // The limits make the casts to BYTE and LANGID below lossless.
    if (segment > 63 || station > 126 || language > 0xFFFF) return E_INVALIDARG;
    qx::ComPtr<IProfibus> bus;
    // Without a master, or with one lacking IProfibus, bus stays null and the channels are still
    // made.
    if (master) master->QueryInterface(IID_IProfibus, bus.put_void());
    // Drivers copy these pointers when they are made, so those handed out earlier go on using
    // their old channels.
    channel1_ = std::make_shared<Channel>(bus.get(), static_cast<BYTE>(segment), static_cast<BYTE>(station), 1);
    channel2_ = std::make_shared<Channel>(bus.get(), static_cast<BYTE>(segment), static_cast<BYTE>(station), 2);
    reporter_ = std::make_shared<Reporter>(static_cast<LANGID>(language));
    if (!stats_) {
      const HRESULT hr = CoCreateInstance(CLSID_CZeltDev_DrvStatistics_Impl, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IZeltDev_DrvStatistics, stats_.put_void());
      if (FAILED(hr))
        return reporter_->fail(hr, kFactoryUnit, "ZeltDev_41x_DriverFactory_Base::Initialize", __LINE__);
    }
    return S_OK;
  }

  // The drivers are moved out under the lock and finalized after it is released: their Finalize
  // joins a thread, and getDriver should not wait for that. The emptied slots make a later
  // getDriver build new drivers.
  HRESULT Finalize() override {
    std::vector<qx::ComPtr<IZeltDev_RequestData>> drivers;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (channel1_) channel1_->close();
      if (channel2_) channel2_->close();
      stats_ = nullptr;
      for (auto* d : {std::addressof(inspection_), std::addressof(configuration_), std::addressof(paramsEd_),
                      std::addressof(clock_)})
        drivers.push_back(std::move(*d));
    }
    for (auto& d : drivers)
      if (d) d->Finalize();
    return S_OK;
  }

  // Makes a driver on first request and hands out the same object afterwards, so callers asking
  // for the same type share its state. Inspection and orbit requests share one slot.
  HRESULT getDriver(LONG type, IZeltDev_RequestData** out) override {
    static constexpr const char* kMethod = "ZeltDev_41x_DriverFactory_Base::getDriver";
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    std::lock_guard<std::mutex> lock(lock_);
    qx::ComPtr<IZeltDev_RequestData>* slot;
    HRESULT hr = S_OK;
    switch (type) {
      case ZELTDEV_REQUEST_PARAMSED: slot = std::addressof(paramsEd_); break;
      case ZELTDEV_REQUEST_INSPECTION:
      case ZELTDEV_REQUEST_ORBIT: slot = std::addressof(inspection_); break;
      case ZELTDEV_REQUEST_CONFIG: slot = std::addressof(configuration_); break;
      case ZELTDEV_REQUEST_CLOCK: slot = std::addressof(clock_); break;
      // Unknown types are refused before the channels are looked at, so they give E_NOTIMPL even
      // ahead of Initialize.
      default: return reporter_ ? reporter_->fail(E_NOTIMPL, kFactoryUnit, kMethod, __LINE__) : E_NOTIMPL;
    }
    // Drivers talk over the channels that Initialize makes: before it there is nothing to give.
    if (!channel1_ || !channel2_) return ZELTDEV_E_NOT_READY;
    if (!*slot) {
      switch (type) {
        case ZELTDEV_REQUEST_PARAMSED: hr = make<CParamsEDDriver>(slot); break;
        case ZELTDEV_REQUEST_CONFIG: hr = make<CConfigurationDriver>(slot); break;
        case ZELTDEV_REQUEST_CLOCK: hr = make<CClockDriver>(slot); break;
        // The first switch let through only known types, so inspection and orbit are what remains
        // here.
        default: hr = make<CInspectionDriver>(slot); break;
      }
      if (FAILED(hr)) return reporter_ ? reporter_->fail(hr, kFactoryUnit, kMethod, __LINE__) : hr;
    }
    *out = slot->get();
    (*out)->AddRef();
    return S_OK;
  }

  HRESULT Reserved() override { return E_NOTIMPL; }

 private:
  template <class T>
  HRESULT make(qx::ComPtr<IZeltDev_RequestData>* slot) {
    // The new object carries a creation reference. The slot takes one of its own through the
    // query, then the first is given back; if the query fails, that release destroys the object.
    TUnknown* obj = nullptr;
    HRESULT hr = CreateFrameworkObject<T>(nullptr, &obj);
    if (FAILED(hr)) return hr;
    // Comes before the query, so no interface is given out on a driver without channels.
    static_cast<T*>(obj)->setUp(&model_, channel1_, channel2_, reporter_);
    hr = obj->NondelegatingQueryInterface(IID_IZeltDev_RequestData, slot->put_void());
    obj->NondelegatingRelease();
    return hr;
  }

  const Model& model_;
  std::mutex lock_;
  ChannelPtr channel1_, channel2_;
  ReporterPtr reporter_;
  qx::ComPtr<IZeltDev_DrvStatistics> stats_;
  qx::ComPtr<IZeltDev_RequestData> inspection_, configuration_, paramsEd_, clock_;
};

// Binds the model at compile time, which gives the factory the one-argument constructor that
// CreateFrameworkObject can use.
template <const Model& M>
class CFactory final : public ZeltDev_41x_DriverFactory_Base {
 public:
  explicit CFactory(IUnknown* outer) : ZeltDev_41x_DriverFactory_Base(outer, M) {}
};

HRESULT createFactory410(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CFactory<kDrk410>>(o, p); }
HRESULT createFactory411(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CFactory<kDrk411>>(o, p); }

}  // namespace

// Declared outside the unnamed namespace on purpose: inside it they would name other functions,
// local to this file, and not the definitions in converters.cpp.
HRESULT createCfgConverter410(IUnknown* o, TUnknown** p);
HRESULT createCfgConverter411(IUnknown* o, TUnknown** p);

namespace {

// Fills the class identifier, creator, name and threading model; the other fields are the same for
// the four classes.
#define DRV41X_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

const tagFactoryData kClassTable[] = {
    DRV41X_ROW(CLSID_ZeltDev_410_DriverFactory_Impl, createFactory410, u"ZeltDev_410_DriverFactory_Impl"),
    DRV41X_ROW(CLSID_ZeltDev_411_DriverFactory_Impl, createFactory411, u"ZeltDev_411_DriverFactory_Impl"),
    DRV41X_ROW(CLSID_CCfgConverter410_Impl, createCfgConverter410, u"CCfgConverter410_Impl"),
    DRV41X_ROW(CLSID_CCfgConverter411_Impl, createCfgConverter411, u"CCfgConverter411_Impl"),
};
#undef DRV41X_ROW

}  // namespace

// The span refers to a static array, so it stays valid for as long as the module is loaded.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace drv41x
