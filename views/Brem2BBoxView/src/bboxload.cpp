/*
 * Turns the asynchronous trend file sessions into blocking reads and runs two workers on top of
 * them. The public read methods take the call lock and go through Call, which numbers the call,
 * starts the request and sleeps on the channel until the event handler stores an answer or a
 * cancel arrives. The configuration worker walks the files newest first and stops at the first one
 * that reads completely. The data worker keeps its place in a list that other threads may change,
 * checks each file against the base configuration, then reads and rescales its samples. Both
 * workers hold the session around the reads of one file and let go before reporting the outcome.
 */
#include "bboxload.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "TrendSets/TrendSets.h"
#include "curvesrvdo/curvesrvdo.h"
#include "qx/com.h"
#include "qx/hresult.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "qxcontsup/qxcontsup.h"

namespace bbox {

// The state of the running call, shared with the event handlers of all calls: a handler takes
// an answer only while its call's token is the current one.
struct CBBoxFileReader::Channel {
  // Guards the call state below. Where both locks are needed, sinkLock is taken first and this one
  // second; the opposite order could deadlock with a progress event.
  std::mutex m;
  std::condition_variable cv;
  uint64_t token = 0;  // 0 while no call waits
  // Only ever counts up, so the first call gets 1 and no running call can have the idle value 0.
  uint64_t lastToken = 0;
  bool answered = false;
  bool stop = false;
  qx::ComPtr<IUnknown> result;
  std::mutex sinkLock;  // held while the sink is called; the reader clears sink under it
  IBBoxReaderSink* sink = nullptr;
};

namespace {

// Receives the session's events and passes them to the waiting call. It shares ownership of the
// channel, so an event that comes after the reader is gone still finds valid memory; the token
// test then drops it.
class CallHandler final : public IEventHandler {
 public:
  // token: the number of the call the handler answers to, read and changed under the channel's
  // lock (a held session's handler serves the following calls of its file).
  CallHandler(std::shared_ptr<CBBoxFileReader::Channel> channel, std::shared_ptr<uint64_t> token)
      : channel_(std::move(channel)), token_(std::move(token)) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEventHandler) {
      *ppv = static_cast<IEventHandler*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    // The out pointer is cleared first, as COM requires of a refused interface.
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the object may be deleted before the return.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Type 2 events carry either a progress object or the answer; other types are ignored. A null
  // data pointer is no progress, so it ends the wait as an empty answer, which Call turns into
  // E_UNEXPECTED.
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override {
    if (type != 2) return S_OK;
    qx::ComPtr<ITndFileProgress> progress;
    if (data && SUCCEEDED(data->QueryInterface(IID_ITndFileProgress, progress.put_void()))) {
      LONG value = 0;
      progress->GetProgress(&value);
      // The sink lock keeps the reader alive during the call; the channel is not held, so the
      // sink may cancel the read.
      std::lock_guard sinkLock(channel_->sinkLock);
      IBBoxReaderSink* sink = nullptr;
      {
        std::lock_guard lock(channel_->m);
        // The sink is picked only if this call is still waiting; otherwise the progress is
        // swallowed, but never mistaken for an answer.
        if (channel_->token == *token_ && !channel_->answered && !channel_->stop) sink = channel_->sink;
      }
      if (sink) sink->OnReaderProgress(value);
      return S_OK;
    }
    std::lock_guard lock(channel_->m);
    // A late answer of an earlier call, a second answer, or one after a cancel is dropped.
    if (channel_->token != *token_ || channel_->answered || channel_->stop) return S_OK;
    channel_->result = qx::ComPtr<IUnknown>(data);
    // Set together with the result under one lock, so the woken call can't see one without the
    // other.
    channel_->answered = true;
    channel_->cv.notify_all();
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }

 private:
  // Private, so that the handler can only live on the heap and end through Release.
  ~CallHandler() = default;
  std::shared_ptr<CBBoxFileReader::Channel> channel_;
  const std::shared_ptr<uint64_t> token_;
  // Starts at 1 for the creator, which gives that reference up with Release once Advise has
  // returned.
  std::atomic<ULONG> refs_{1};
};

template <class I>
HRESULT create(REFCLSID clsid, qx::ComPtr<I>& out) {
  out.reset();
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), out.put_void());
}

// Joins the two halves into one 64-bit count of 100-ns units: high 1 and low 2 give 4294967298. A
// high half with its top bit set comes out negative.
INT64 ticks(const FILETIME& t) {
  return static_cast<INT64>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// BBOX_S_STOPPED is a success code, so FAILED doesn't catch it and a cancelled call needs this
// test of its own.
bool stopped(HRESULT hr) { return hr == BBOX_S_STOPPED; }

}  // namespace

// ---- CBBoxFileReader ----

CBBoxFileReader::CBBoxFileReader() : channel_(std::make_shared<Channel>()) {}

// First ends and waits out a running call, then closes a held session. Taking the sink lock waits
// for a progress notification in progress; after that the cleared sink and token make later events
// of a surviving handler harmless to the sink.
CBBoxFileReader::~CBBoxFileReader() {
  Cancel(true);
  HoldSession(false);
  std::lock_guard sinkLock(channel_->sinkLock);
  std::lock_guard lock(channel_->m);
  channel_->sink = nullptr;
  channel_->token = 0;
}

bool CBBoxFileReader::SetFile(const CBBoxFileEntry* entry) {
  if (!entry) return false;
  std::lock_guard lock(callLock_);
  file_ = *entry;
  // The held session belongs to the previous file. If it stayed, the next call would take it over
  // and read that file instead of the new one.
  CloseHeldSession();
  return true;
}

// Waits for a running call. Turning holding on opens nothing yet: the next answered call leaves
// its session behind in held_.
void CBBoxFileReader::HoldSession(bool hold) {
  std::lock_guard lock(callLock_);
  hold_ = hold;
  if (!hold) CloseHeldSession();
}

void CBBoxFileReader::CloseHeldSession() {
  // The handler is unhooked before the session is released, the same order Call uses when it
  // closes a session itself.
  if (held_) held_->Unadvise();
  held_.reset();  // the session's final release closes the file
  heldToken_.reset();
}

// Only sets the flag and wakes the waiter; the session itself is cancelled by the thread inside
// Call. Call clears the flag when it starts, so a cancel acts on the call that is running, not on
// the next one.
void CBBoxFileReader::Cancel(bool wait) {
  {
    std::lock_guard lock(channel_->m);
    channel_->stop = true;
    channel_->cv.notify_all();
  }
  // The call lock is held for the whole of a read, so getting it once, and dropping it at once,
  // means the running call has ended.
  if (wait) std::lock_guard call(callLock_);
}

HRESULT CBBoxFileReader::GetError(ITndFileError** error) {
  if (!error) return E_INVALIDARG;
  // A copy of the pointer is detached, so the caller receives a reference of its own and must
  // release it. The stored error stays until the next call starts.
  std::lock_guard lock(channel_->m);
  *error = qx::ComPtr<ITndFileError>(error_).detach();
  return *error ? S_OK : S_FALSE;
}

// Needs the call lock held by the caller. Returns S_OK with a result, BBOX_S_STOPPED after a
// cancel, or a failure; result is set only with S_OK. The sink is called from here with the call
// lock still held, so it must not start a read, set the file or cancel with wait from inside a
// notification.
HRESULT CBBoxFileReader::Call(INT kind, const IID* parameter, IUnknown* object, qx::ComPtr<IUnknown>& result) {
  uint64_t token = 0;
  {
    // The channel is made ready before the session is advised or the read started, because an
    // answer may come before Read has even returned. Clearing the error here keeps GetError from
    // handing out that of an earlier call.
    std::lock_guard lock(channel_->m);
    channel_->stop = false;
    channel_->answered = false;
    channel_->result.reset();
    channel_->sink = sink_;
    error_.reset();
    token = ++channel_->lastToken;
    channel_->token = token;
  }
  // Used on the early failure exits: token 0 matches no handler, so later events of this session
  // are dropped.
  auto endCall = [&] {
    std::lock_guard lock(channel_->m);
    channel_->token = 0;
  };
  // A held session of the current file is taken over, still advised: its handler answers to
  // this call from now on. Otherwise the file is opened and the session advised.
  qx::ComPtr<ITndFileReadSession> session = std::move(held_);
  std::shared_ptr<uint64_t> callToken = std::move(heldToken_);
  bool advised = false;
  HRESULT hr = S_OK;
  if (session && callToken) {
    // The handler reads its number under this same lock. From here events of the reused session
    // count for this call; with the old number its answer would be dropped and the wait would not
    // end.
    std::lock_guard lock(channel_->m);
    *callToken = token;
    advised = true;
  } else {
    session.reset();
    qx::ComPtr<ITndFileAccessor> accessor;
    hr = create(CLSID_CTndFileAccessor_Impl, accessor);
    if (SUCCEEDED(hr)) {
      // An entry that isn't valid is opened with an empty path, which leaves the refusal to the
      // accessor.
      const std::u16string path = file_.IsValid() ? qx::toUtf16(file_.Path()) : std::u16string();
      hr = accessor->Open(path.c_str(), 3, IID_ITndFileReadSession, session.put_void());
    }
  }
  if (FAILED(hr)) {
    endCall();
    return hr;
  }
  bool reading = false;
  bool keep = false;  // answered while holding: the session stays open and advised for the next call
  // Works on the flags as they stand when it is called, so keep, reading and advised must be final
  // by then. It runs without the channel lock, because a handler called back from Cancel or
  // Unadvise would need that lock.
  auto close = [&] {
    if (keep) {
      held_ = std::move(session);
      heldToken_ = std::move(callToken);
      return;
    }
    // Also done after a normal answer when the session isn't kept; only a read that was never
    // started skips it.
    if (reading) session->Cancel();
    if (advised) session->Unadvise();
    session.reset();
  };
  if (!advised) {
    callToken = std::make_shared<uint64_t>(token);
    auto* handler = new CallHandler(channel_, callToken);
    hr = session->Advise(handler, 1000, 0);
    // Gives up the creator's reference. From here the handler lives as long as the session keeps
    // it, and if Advise took none it is deleted now.
    handler->Release();
    if (SUCCEEDED(hr)) advised = true;
  }
  if (SUCCEEDED(hr)) {
    hr = session->Read(kind, parameter, object);
    if (SUCCEEDED(hr)) reading = true;
  }
  if (FAILED(hr)) {
    endCall();
    close();
    return hr;
  }
  bool answered = false;
  qx::ComPtr<IUnknown> answer;
  {
    std::unique_lock lock(channel_->m);
    // The condition is tested before sleeping, so an answer that came during Read isn't missed,
    // and again after each wakeup, so a spurious one does no harm.
    channel_->cv.wait(lock, [&] { return channel_->answered || channel_->stop; });
    answered = channel_->answered && !channel_->stop;  // a cancel wins
    answer = std::move(channel_->result);
    channel_->stop = false;
    // Cleared in the same locked step that takes the answer, so no second answer can slip in
    // between.
    channel_->token = 0;
  }
  // Decided before the answer is examined: an answer that carries an error object keeps a held
  // session open too, while a cancel closes it.
  keep = hold_ && answered;
  close();
  if (!answered) {
    std::lock_guard lock(channel_->sinkLock);
    if (sink_) sink_->OnReaderCancelled();
    return BBOX_S_STOPPED;
  }
  if (!answer) return E_UNEXPECTED;
  qx::ComPtr<ITndFileError> error;
  if (SUCCEEDED(answer->QueryInterface(IID_ITndFileError, error.put_void()))) {
    // Preset to a failure in case GetResult leaves it alone. A carried success code is replaced as
    // well: S_OK in the error object still returns E_FAIL.
    HRESULT carried = E_FAIL;
    error->GetResult(&carried);
    {
      std::lock_guard lock(channel_->m);
      error_ = error;
    }
    {
      std::lock_guard lock(channel_->sinkLock);
      if (sink_) sink_->OnReaderError();
    }
    // An error object always ends the call as a failure.
    return FAILED(carried) ? carried : E_FAIL;
  }
  result = std::move(answer);
  return S_OK;
}

HRESULT CBBoxFileReader::ReadCommonInfo(TTndFileCommonInfo* info) {
  std::lock_guard call(callLock_);
  qx::ComPtr<IUnknown> result;
  HRESULT hr = Call(0, nullptr, nullptr, result);
  // Compared with S_OK and not tested with FAILED: a cancelled call returns a success code with no
  // result, and the next line would use a null pointer.
  if (hr != S_OK) return hr;
  qx::ComPtr<ITndFileCommonInfo> record;
  if (FAILED(hr = result->QueryInterface(IID_ITndFileCommonInfo, record.put_void()))) return hr;
  const TTndFileCommonInfo* r = record->GetRecord();
  // The record belongs to the answer object, so it is copied out before record is released at the
  // end of the method.
  if (!r || !info) return E_POINTER;
  *info = *r;
  return S_OK;
}

HRESULT CBBoxFileReader::ReadMachineInfo(TTndFileMachineInfo* info) {
  std::lock_guard call(callLock_);
  qx::ComPtr<IUnknown> result;
  HRESULT hr = Call(1, nullptr, nullptr, result);
  if (hr != S_OK) return hr;
  qx::ComPtr<ITndFileMachineInfo> record;
  if (FAILED(hr = result->QueryInterface(IID_ITndFileMachineInfo, record.put_void()))) return hr;
  const TTndFileMachineInfo* r = record->GetRecord();
  if (!r || !info) return E_POINTER;
  *info = *r;
  return S_OK;
}

HRESULT CBBoxFileReader::ReadTags(std::vector<TTndFileTagMInfo>* tags) {
  std::lock_guard call(callLock_);
  if (!tags) return E_POINTER;
  qx::ComPtr<IUnknown> result;
  HRESULT hr = Call(2, nullptr, nullptr, result);
  if (hr != S_OK) return hr;
  qx::ComPtr<ITndFileTagMInfoArray> array;
  if (FAILED(hr = result->QueryInterface(IID_ITndFileTagMInfoArray, array.put_void()))) return hr;
  const ULONG n = array->GetCount();
  const TTndFileTagMInfo* data = array->GetData();
  // A null pointer is accepted for an empty array only; assigning an empty range then just clears
  // the vector.
  if (n && !data) return E_POINTER;
  try {
    tags->assign(data, data + n);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// One answer object provides both arrays through two interfaces. On success tags and bands have
// the same length, and equal positions describe the same band tag.
HRESULT CBBoxFileReader::ReadBandTags(std::vector<TTndFileTagMInfo>* tags, std::vector<TTndFileBandTagMInfo>* bands) {
  std::lock_guard call(callLock_);
  if (!tags || !bands) return E_POINTER;
  qx::ComPtr<IUnknown> result;
  HRESULT hr = Call(3, nullptr, nullptr, result);
  if (hr != S_OK) return hr;
  qx::ComPtr<ITndFileTagMInfoArray> tagArray;
  if (FAILED(hr = result->QueryInterface(IID_ITndFileTagMInfoArray, tagArray.put_void()))) return hr;
  qx::ComPtr<ITndFileBandTagMInfoArray> bandArray;
  if (FAILED(hr = result->QueryInterface(IID_ITndFileBandTagMInfoArray, bandArray.put_void()))) return hr;
  const ULONG n = tagArray->GetCount();
  const TTndFileTagMInfo* t = tagArray->GetData();
  const TTndFileBandTagMInfo* b = bandArray->GetData();
  if (n && (!t || !b)) return E_POINTER;
  // The band records run parallel to the descriptions; fewer of them is not a band tag array.
  if (bandArray->GetCount() < n) return E_UNEXPECTED;
  try {
    tags->assign(t, t + n);
    // If this second copy runs out of memory, tags is already replaced while bands isn't, so the
    // two must not be used after a failure.
    bands->assign(b, b + n);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CBBoxFileReader::ReadTagData(const std::vector<USHORT>& tags, const FILETIME& start, const FILETIME& end,
                                     BBoxTagData* data) {
  std::lock_guard call(callLock_);
  if (!data) return E_POINTER;
  if (tags.size() > 4) return E_INVALIDARG;
  // The position in tags picks the target array: tags[0] fills first, tags[1] second, and so on,
  // which is why more than four are refused above. All four are emptied first, so a two-tag
  // request leaves third and fourth empty and a failure leaves no samples of an earlier read.
  std::vector<tData3>* targets[4] = {&data->first, &data->second, &data->third, &data->fourth};
  for (auto* t : targets) t->clear();
  qx::ComPtr<ITndRequestAbsInterval> request;
  HRESULT hr = create(CLSID_CTndRequestAbsInterval_Impl, request);
  if (FAILED(hr) || FAILED(hr = request->SetInterval(ticks(start), ticks(end)))) return hr;
  qx::ComPtr<ITagArray> tagArray;
  if (FAILED(hr = create(CLSID_CTagArray_Impl, tagArray))) return hr;
  for (USHORT t : tags) {
    // Add takes a pointer that isn't const, so it gets a copy instead of the caller's element.
    USHORT tag = t;
    if (FAILED(hr = tagArray->Add(&tag))) return hr;
  }
  if (FAILED(hr = request->SetTags(tagArray.get()))) return hr;
  qx::ComPtr<IUnknown> result;
  hr = Call(5, &IID_ITndRequestAbsInterval, request.get(), result);
  // The request object must live until here, since Call passes on only a plain pointer to it.
  if (hr != S_OK) return hr;
  qx::ComPtr<ITndData> set;
  if (FAILED(hr = result->QueryInterface(IID_ITndData, set.put_void()))) return hr;
  for (size_t i = 0; i < tags.size(); ++i) {
    qx::ComPtr<ITagArrayBase> array;
    if (FAILED(hr = set->GetArray(tags[i], array.put()))) return hr;
    if (!array) continue;  // no samples of that tag
    qx::ComPtr<IData3_Array> samples;
    if (FAILED(hr = array->QueryInterface(IID_IData3_Array, samples.put_void()))) return hr;
    const ULONG n = samples->GetCount();
    const tData3* first = samples->first();
    if (n && !first) return E_POINTER;
    try {
      targets[i]->assign(first, first + n);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

// ---- configuration ----

ULONG SampleInterval(const TTndFileCommonInfo& info) {
  if (info.recordCount < 2) return 0;
  // The file's times may be any: the span is taken exactly and without overflow, none when the
  // last time is not after the first.
  const INT64 first = ticks(info.firstTime), last = ticks(info.lastTime);
  if (last <= first) return 0;
  // Subtracting as unsigned gives the right span even when the signed difference would overflow. A
  // span of 10,000,000 units (one second) with 11 records gives 1000 ms / 10 = 100 ms.
  const double span = static_cast<double>(static_cast<uint64_t>(last) - static_cast<uint64_t>(first));
  const double ms = std::trunc(span * 0.0001 / (info.recordCount - 1));
  // Records less than one millisecond apart truncate to 0 and so look the same as no interval.
  if (!(ms > 0)) return 0;
  // Converting a double that is too large for ULONG is undefined, so the value is capped first.
  return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<ULONG>(ms);
}

CBBoxConfigLoader::CBBoxConfigLoader(IBBoxConfigSink* sink) : sink_(sink) { reader_.SetSink(this); }

HRESULT CBBoxConfigLoader::RequestConfiguration(const std::vector<CBBoxFileEntry>* files) {
  if (!files) return E_INVALIDARG;
  std::vector<CBBoxFileEntry> sorted = *files;
  // Comparing with greater-than puts the newest first. The times start as zero, so an entry that
  // supplies none compares as zero.
  std::stable_sort(sorted.begin(), sorted.end(), [](const CBBoxFileEntry& a, const CBBoxFileEntry& b) {
    FILETIME ta{}, tb{};
    a.GetRecordTime(&ta);
    b.GetRecordTime(&tb);
    return ticks(ta) > ticks(tb);
  });
  return QueueRequest([&] { files_ = std::move(sorted); });
}

// Fills config with four reads. A failed read returns its code at once, without setting cancelled;
// a stop sets cancelled, and the returned code may then be a success. The caller must therefore
// test cancelled before hr.
HRESULT CBBoxConfigLoader::ReadFile(BBoxRecordConfig* config, bool* cancelled) {
  auto stop = [&](HRESULT hr) {
    if (stopped(hr) || IsCancelled()) *cancelled = true;
    return *cancelled;
  };
  TTndFileCommonInfo common{};
  HRESULT hr = reader_.ReadCommonInfo(&common);
  if (hr < 0 || stop(hr)) return hr;
  hr = reader_.ReadTags(&config->tags);
  if (hr < 0 || stop(hr)) return hr;
  config->interval = SampleInterval(common);
  std::vector<TTndFileTagMInfo> bandTags;
  std::vector<TTndFileBandTagMInfo> bands;
  hr = reader_.ReadBandTags(&bandTags, &bands);
  if (hr < 0 || stop(hr)) return hr;
  try {
    // The band descriptions are copied into the common list before the next line moves them away;
    // the other order would append nothing.
    config->tags.insert(config->tags.end(), bandTags.begin(), bandTags.end());
    config->bandTags = std::move(bandTags);
    config->bandRecords = std::move(bands);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  hr = reader_.ReadMachineInfo(&config->machine);
  if (hr < 0 || stop(hr)) return hr;
  return S_OK;
}

// Serves one request. The status sent at the end is 0 when a configuration was read, 1 after a
// cancel, and stays -1 when the list was empty or every file failed.
HRESULT CBBoxConfigLoader::Step() {
  std::vector<CBBoxFileEntry> files;
  if (!TakeRequest([&] { files = files_; })) return 1;
  Notify([&] { sink_->ConfigStarted(); });
  LONG status = -1;
  for (const CBBoxFileEntry& file : files) {
    if (IsCancelled()) {
      status = 1;
      break;
    }
    reader_.SetFile(&file);
    Notify([&] { sink_->ConfigFileStarted(file.Id()); });
    BBoxRecordConfig config;
    bool cancelled = false;
    // The file's reads share one session, closed before its outcome is reported.
    reader_.HoldSession(true);
    HRESULT hr = ReadFile(&config, &cancelled);
    reader_.HoldSession(false);
    if (cancelled) {
      status = 1;
      break;
    }
    if (FAILED(hr)) {
      // Reported once, with the error object of the file components when there is one.
      qx::ComPtr<ITndFileError> error;
      reader_.GetError(error.put());
      Notify([&] { sink_->ConfigFileFailed(file.Id(), hr, error.get()); });
      // A broken file only costs its own attempt: the next older one is tried.
      continue;
    }
    Notify([&] { sink_->ConfigRead(file.Id(), config); });
    status = 0;
    // The newest readable file decides, so the older ones aren't opened.
    break;
  }
  TakeCancel();
  Notify([&] { sink_->ConfigDone(status); });
  return S_OK;
}

// ---- tag data ----

CBBoxDataLoader::CBBoxDataLoader(IBBoxDataSink* sink) : sink_(sink) { reader_.SetSink(this); }

HRESULT CBBoxDataLoader::RequestTags(USHORT tag1, USHORT tag2, const BBoxRecordConfig& config, USHORT tag3,
                                     USHORT tag4) {
  return QueueRequest([&] {
    tags_[0] = tag1;
    tags_[1] = tag2;
    tags_[2] = tag3;
    tags_[3] = tag4;
    config_ = config;
  });
}

HRESULT CBBoxDataLoader::AddFile(const CBBoxFileEntry* entry) {
  if (!entry) return E_INVALIDARG;
  {
    std::lock_guard lock(listLock_);
    files_.push_back(*entry);
  }
  // The file is in the list before the request is looked at. With no active request it simply
  // waits there until Step runs for a later one.
  bool active = false;
  {
    std::lock_guard lock(requestLock_);
    active = RequestActiveLocked();
  }
  return active ? SignalRequest() : S_OK;
}

bool CBBoxDataLoader::RemoveFile(ULONG fileId) {
  std::lock_guard lock(listLock_);
  auto it = std::find_if(files_.begin(), files_.end(), [&](const CBBoxFileEntry& e) { return e.Id() == fileId; });
  if (it == files_.end()) return false;
  const ptrdiff_t pos = it - files_.begin();
  files_.erase(it);
  // Keeps lastIndex_ + 1 on the next unread file. With lastIndex_ 2, removing position 1 moves the
  // unread file from 3 to 2 and lastIndex_ to 1. Removing the file being read steps back too, and
  // its result is then dropped because the id at lastIndex_ no longer matches.
  if (pos <= lastIndex_) --lastIndex_;
  return true;
}

void CBBoxDataLoader::ClearFiles() {
  std::lock_guard lock(listLock_);
  files_.clear();
  lastIndex_ = -1;
}

size_t CBBoxDataLoader::FileCount() {
  std::lock_guard lock(listLock_);
  return files_.size();
}

void CBBoxDataLoader::OnCancel() {
  {
    std::lock_guard lock(listLock_);
    // Rewinds to the start, so the next request reads the whole list again. The list lock is
    // released before the reader is cancelled.
    lastIndex_ = -1;
  }
  reader_.Cancel(false);
}

// Reports a failure only if the file is still the one at lastIndex_; one that was removed or
// passed over by a cancel or a cleared list gets no notification.
void CBBoxDataLoader::FailFile(ULONG id, HRESULT hr) {
  bool present = false;
  {
    std::lock_guard lock(listLock_);
    present = lastIndex_ >= 0 && lastIndex_ < static_cast<ptrdiff_t>(files_.size()) && files_[lastIndex_].Id() == id;
  }
  if (!present) return;
  qx::ComPtr<ITndFileError> error;
  reader_.GetError(error.put());
  Notify([&] { sink_->DataFileFailed(id, hr, error.get()); });
}

// Expects the reader to be set to the file already and tags to hold at most four numbers. The
// cheap checks of machine, interval and tags come before the samples are read, so a file that
// doesn't fit costs no sample read. As in the configuration worker, cancelled must be tested
// before the result.
HRESULT CBBoxDataLoader::LoadFile(const CBBoxFileEntry& file, const std::vector<USHORT>& tags,
                                  const BBoxRecordConfig& base, BBoxTagData* data, bool* cancelled) {
  (void)file;
  auto stop = [&](HRESULT hr) {
    if (stopped(hr) || IsCancelled()) *cancelled = true;
    return *cancelled;
  };
  TTndFileMachineInfo machine{};
  HRESULT hr = reader_.ReadMachineInfo(&machine);
  if (hr < 0 || stop(hr)) return hr;
  const TTndFileMachineEntry* mine[] = {&machine.m_wszCompany, &machine.m_wszPlant, &machine.m_wszShop,
                                        &machine.m_wszMachineModel, &machine.m_wszMachine};
  const TTndFileMachineEntry* theirs[] = {&base.machine.m_wszCompany, &base.machine.m_wszPlant,
                                          &base.machine.m_wszShop, &base.machine.m_wszMachineModel,
                                          &base.machine.m_wszMachine};
  for (int i = 0; i < 5; ++i) {
    // Only the ids are compared; one difference means the file comes from another machine than the
    // base configuration.
    if (mine[i]->id != theirs[i]->id) return BBOX_E_CONFIG;
  }
  std::vector<TTndFileTagMInfo> fileTags;
  hr = reader_.ReadTags(&fileTags);
  if (hr < 0 || stop(hr)) return hr;
  std::vector<TTndFileTagMInfo> bandTags;
  std::vector<TTndFileBandTagMInfo> bands;
  hr = reader_.ReadBandTags(&bandTags, &bands);
  if (hr < 0 || stop(hr)) return hr;
  try {
    fileTags.insert(fileTags.end(), bandTags.begin(), bandTags.end());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  TTndFileCommonInfo common{};
  hr = reader_.ReadCommonInfo(&common);
  if (hr < 0 || stop(hr)) return hr;
  if (SampleInterval(common) != base.interval) return BBOX_E_CONFIG;
  // The tags are looked up before the samples are read: the file's interval request refuses a
  // tag the file lacks, which is reported as a missing tag.
  const TTndFileTagMInfo* described[4] = {};
  for (size_t i = 0; i < tags.size(); ++i) {
    described[i] = FindTagDescription(fileTags, tags[i]);
    if (!described[i]) return BBOX_E_TAG_MISSING;
    if (stop(S_OK)) return S_OK;
  }
  hr = reader_.ReadTagData(tags, common.firstTime, common.lastTime, data);
  if (hr < 0 || stop(hr)) return hr;
  SYSTEMTIME st{};
  DATE date = 0;
  // A start time that can't be converted doesn't fail the file: its samples are still delivered,
  // with the time marked invalid.
  if (FileTimeToSystemTime(&common.firstTime, &st) && SystemTimeToVariantTime(&st, &date)) {
    data->startTime = date;
    data->startTimeInvalid = 0;
  } else {
    data->startTime = 0;
    data->startTimeInvalid = 1;
  }
  std::vector<tData3>* arrays[4] = {&data->first, &data->second, &data->third, &data->fourth};
  for (size_t i = 0; i < tags.size(); ++i) {
    // A tag missing from the base configuration has no scale to convert to.
    const TTndFileTagMInfo* scale = FindTagDescription(base.tags, tags[i]);
    if (!scale) return BBOX_E_TAG_MISSING;
    // Converts from the file's own scale to that of the base configuration, so that samples of
    // different files can be compared.
    if (FAILED(hr = RescaleSamples(*arrays[i], *described[i], *scale))) return hr;
    if (stop(S_OK)) return S_OK;
  }
  return S_OK;
}

HRESULT CBBoxDataLoader::Step() {
  std::vector<USHORT> tags;
  BBoxRecordConfig base;
  if (!TakeRequest(
          [&] {
            tags = {tags_[0], tags_[1]};
            // One missing number drops both: tag 3 = 7 with tag 4 = 0xFFFF still makes a two-tag
            // request.
            if (tags_[2] != kNoTag && tags_[3] != kNoTag) {
              tags.push_back(tags_[2]);
              tags.push_back(tags_[3]);
            }
            base = config_;
          },
          true))
    return 1;
  {
    std::lock_guard lock(listLock_);
    // With no unread file the step ends before DataStarted, so the sink gets no empty start and
    // done pair.
    if (lastIndex_ + 1 >= static_cast<ptrdiff_t>(files_.size())) return 1;
  }
  Notify([&] { sink_->DataStarted(); });
  LONG status = 0;
  // The list is looked at afresh in each round, so files added during the loop are read in the
  // same run. Failed files don't change the status; only a cancel makes it 1.
  for (;;) {
    if (IsCancelled()) {
      status = 1;
      break;
    }
    CBBoxFileEntry file;
    {
      std::lock_guard lock(listLock_);
      if (lastIndex_ + 1 >= static_cast<ptrdiff_t>(files_.size())) break;
      ++lastIndex_;
      // Works on a copy, since the entry may be removed or moved once the lock is released.
      file = files_[lastIndex_];
    }
    reader_.SetFile(&file);
    const ULONG id = file.Id();
    Notify([&] { sink_->DataFileStarted(id); });
    BBoxTagData data;
    bool cancelled = false;
    // The file's reads share one session, closed before its outcome is reported.
    reader_.HoldSession(true);
    HRESULT hr = LoadFile(file, tags, base, &data, &cancelled);
    reader_.HoldSession(false);
    if (cancelled) {
      status = 1;
      break;
    }
    if (FAILED(hr)) {
      FailFile(id, hr);
      continue;
    }
    bool present = false;
    {
      std::lock_guard lock(listLock_);
      // The list may have changed during the long read: samples of a file no longer at lastIndex_
      // are thrown away.
      present =
          lastIndex_ >= 0 && lastIndex_ < static_cast<ptrdiff_t>(files_.size()) && files_[lastIndex_].Id() == id;
    }
    if (present) Notify([&] { sink_->DataReady(id, data); });
  }
  Notify([&] { sink_->DataDone(status); });
  return S_OK;
}

}  // namespace bbox
