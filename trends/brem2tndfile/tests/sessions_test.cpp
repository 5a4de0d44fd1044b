// The accessor and its sessions through a recording event handler: opening archives, the working
// copies, queued requests on the worker thread, notifications, cancelling, closing and packing.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "brem2tndfile.h"
#include "fixture.h"
#include "qx/registry.h"
#include "qx/text.h"
#include "qx/zip.h"
#include "qxcontsup/qxcontsup.h"
#include "tndfile.h"

namespace tndfile::test {
namespace {

namespace fs = std::filesystem;

// One notification as the handler saw it.
struct Note {
  // The defaults mark what a notification did not carry. progress stays -1 and error stays unset
  // unless data answers the matching interface, so a test can tell a progress object, an error
  // object and a section's result apart without knowing their classes.
  DWORD type = 0;
  std::thread::id thread;
  bool empty = true;
  LONG progress = -1;                // a progress object's value
  std::optional<HRESULT> error;      // an error object's result
  CLSID source{};                    // and its source
  qx::ComPtr<IUnknown> data;
};

// An event handler that stores what each notification carried, so that the test thread can wait
// for it and check it later. Notifications arrive on a thread of the session, which is why notes_
// is touched only under lock_. The destructor is private: an instance lives on the heap and goes
// with its last Release.
class RecordingHandler final : public IEventHandler {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEventHandler) {
      *ppv = static_cast<IEventHandler*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT EvDataChanged(IUnknown* sender, DWORD type, IUnknown* data) override {
    Note n;
    n.type = type;
    n.thread = std::this_thread::get_id();
    n.empty = data == nullptr;
    EXPECT_EQ(sender, nullptr);
    // The payload is read here, on the delivering thread, by asking it for one interface after the
    // other. An object that answers neither ITndFileProgress nor ITndFileError is a section's
    // result; it is only kept in n.data for the test to query.
    if (data) {
      n.data = qx::ComPtr<IUnknown>(data);
      qx::ComPtr<ITndFileProgress> p;
      if (SUCCEEDED(data->QueryInterface(IID_ITndFileProgress, p.put_void()))) p->GetProgress(&n.progress);
      qx::ComPtr<ITndFileError> e;
      if (SUCCEEDED(data->QueryInterface(IID_ITndFileError, e.put_void()))) {
        HRESULT hr = S_OK;
        e->GetResult(&hr);
        n.error = hr;
        e->GetSource(&n.source);
      }
    }
    // The callback is copied under the lock but run after it is given up. It may call count(),
    // which takes the same non-recursive mutex, so calling it with the lock held would deadlock
    // the worker.
    std::function<void()> then;
    {
      std::lock_guard g(lock_);
      notes_.push_back(std::move(n));
      then = onNote;
    }
    cv_.notify_all();
    if (then) then();
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }

  // Waits until n notifications arrived (10 s at most) and returns them.
  std::vector<Note> waitFor(size_t n) {
    // n counts all notifications since the handler was created, not the new ones. After a read
    // with two notifications, the next read has to wait for 4. On a timeout the shorter list is
    // returned without an error, so callers check the size themselves. The result is a copy and
    // stays valid while more notifications arrive.
    std::unique_lock g(lock_);
    cv_.wait_for(g, std::chrono::seconds(10), [&] { return notes_.size() >= n; });
    return notes_;
  }
  size_t count() {
    std::lock_guard g(lock_);
    return notes_.size();
  }
  std::function<void()> onNote;

 private:
  ~RecordingHandler() = default;
  // The count starts at 1 for the test that created the handler. That reference keeps the handler
  // readable after Unadvise or after the session is gone, and the test gives it up with its own
  // Release.
  std::atomic<ULONG> refs_{1};
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Note> notes_;
};

// A request that holds the worker inside the reader until the test lets it go.
class HeldRequest final : public IUnknown {
 public:
  // Wraps a real request. The gate sits in QueryInterface, because the session has to ask the
  // request for its interface before it can serve it.
  explicit HeldRequest(qx::ComPtr<ITndRequestAbsInterval> inner) : inner_(std::move(inner)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    {
      // entered_ is set before the wait, so waitEntered() returns while the caller is still held
      // here. released_ is never reset: after release() later queries pass straight through. The
      // answer comes from the inner request, so the interface handed out belongs to that object
      // and not to this wrapper.
      std::unique_lock g(lock_);
      entered_ = true;
      cv_.notify_all();
      cv_.wait(g, [&] { return released_; });
    }
    return inner_->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // There is no time limit here. If the session never asks the request for an interface, the test
  // hangs instead of failing.
  void waitEntered() {
    std::unique_lock g(lock_);
    cv_.wait(g, [&] { return entered_; });
  }
  void release() {
    std::lock_guard g(lock_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  ~HeldRequest() = default;
  std::atomic<ULONG> refs_{1};
  qx::ComPtr<ITndRequestAbsInterval> inner_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false;
};

// Gives each test an accessor and a temporary folder of its own. TMPDIR points to that folder
// during the test, so a working copy left behind by a session shows up in tempIsEmpty().
class Sessions : public TndFile {
 protected:
  void SetUp() override {
    temp_ = folder() / "tmp";
    fs::create_directories(temp_);
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may become invalid once the variable changes. An unset variable leaves oldTemp_ empty, and
    // TearDown then removes TMPDIR instead of setting it to an empty text.
    const char* old = std::getenv("TMPDIR");
    if (old) oldTemp_ = old;
    setenv("TMPDIR", temp_.c_str(), 1);
    accessor_ = make<ITndFileAccessor>(CLSID_CTndFileAccessor_Impl);
    ASSERT_TRUE(accessor_);
  }
  void TearDown() override {
    if (oldTemp_)
      setenv("TMPDIR", oldTemp_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    TndFile::TearDown();
  }
  // Nothing of any session is left in the temporary folder.
  bool tempIsEmpty() const { return fs::is_empty(temp_); }

  // The interface asked for follows from the type of out, so the mode has to suit it: the tests
  // use 0 and 1 for write sessions and 2 and 3 for read sessions. A session still held in out is
  // released first, before the new one is opened.
  template <class S>
  HRESULT open(const fs::path& path, int mode, qx::ComPtr<S>& out) {
    out.reset();
    return accessor_->Open(qx::toUtf16(path.string()).c_str(), mode, QX_UUIDOF(S), out.put_void());
  }

  // A sample file written through a write session at path.
  void writeThroughSession(const fs::path& path, uint32_t records) {
    qx::ComPtr<ITndFileWriteSession> w;
    ASSERT_EQ(open(path, 0, w), S_OK);
    auto* h = new RecordingHandler;
    ASSERT_EQ(w->Advise(h, 1000, 0), S_OK);
    // n is the running total of notifications. A successful write sends exactly one, a progress
    // object with 100, while a read sends two. Each section waits for its notification before the
    // next Write, since a session takes one request at a time.
    size_t n = 0;
    for (const Section& s : sampleSections(records)) {
      ASSERT_EQ(w->Write(s.number, &s.iid, s.object.get()), S_OK) << s.number;
      const auto notes = h->waitFor(++n);
      ASSERT_EQ(notes.size(), n);
      EXPECT_EQ(notes.back().progress, 100) << s.number;
    }
    EXPECT_EQ(w->Unadvise(), S_OK);
    EXPECT_EQ(w->Close(), S_OK);
    h->Release();
  }

  // An archive of one member holding bytes.
  fs::path archiveOf(const std::string& name, const Bytes& bytes, const std::string& member = "m.tnd") {
    const fs::path p = folder() / name;
    // The checks are EXPECT and not ASSERT because ASSERT can only return from a void function.
    // The fixed time is 1 January 2021: tm_year counts from 1900, tm_mon stays 0 for January and
    // tm_mday starts at 1. An empty member name gives an archive without entries.
    qx::zip::Writer z;
    std::tm t{};
    t.tm_year = 121;
    t.tm_mday = 1;
    EXPECT_EQ(z.create(p), S_OK);
    if (!member.empty()) { EXPECT_EQ(z.addBytes(member, t, bytes.data(), bytes.size()), S_OK); }
    EXPECT_EQ(z.close(), S_OK);
    return p;
  }
  // Writes the same sections directly through CTndFileWriter, with no session and no archive. The
  // result serves as the reference for an unpacked member and as the content for archiveOf().
  Bytes plainSample(uint32_t records) {
    const int fd = openFile("plain" + std::to_string(records));
    CTndFileWriter w;
    EXPECT_EQ(w.Open(fd), S_OK);
    for (const Section& s : sampleSections(records)) EXPECT_EQ(w.Write(s.number, &s.iid, s.object.get()), S_OK);
    EXPECT_EQ(w.Close(), S_OK);
    return contentOf(fd);
  }

  fs::path temp_;
  std::optional<std::string> oldTemp_;
  qx::ComPtr<ITndFileAccessor> accessor_;
};

// Follows one file all the way round: written by a session, unpacked by hand and compared with the
// plain file, then read through a read session. Notification counts add up over the test: 2 for
// section 0, 4 after section 5 and 6 after section 1.
TEST_F(Sessions, WrittenArchiveReadsBack) {
  const fs::path target = folder() / "train.bbd";
  writeThroughSession(target, 3);
  EXPECT_TRUE(tempIsEmpty());

  // One deflated member, named after the working copy, holding the plain file.
  qx::zip::Reader z;
  qx::zip::Entry e;
  ASSERT_EQ(z.open(target), S_OK);
  EXPECT_EQ(z.count(), 1u);
  ASSERT_EQ(z.next(e), S_OK);
  // rfind with position 0 finds a match only at the very start, so the name has to begin with bbd.
  // Method 8 in the next check is the zip format's number for deflate.
  EXPECT_EQ(e.name.rfind("bbd", 0), 0u) << e.name;
  EXPECT_EQ(e.method, 8);
  const int fd = openFile("member");
  ASSERT_EQ(z.extractTo(e, fd), S_OK);
  EXPECT_EQ(contentOf(fd), plainSample(3));

  qx::ComPtr<ITndFileReadSession> r;
  ASSERT_EQ(open(target, 3, r), S_OK);
  EXPECT_FALSE(tempIsEmpty());  // the working copy
  auto* h = new RecordingHandler;
  ASSERT_EQ(r->Advise(h, 1000, 0), S_OK);
  // A read brings two notifications, first progress 100 and then the section's object. Both have
  // to come from the same thread, and not from the one that called Read.
  ASSERT_EQ(r->Read(0, nullptr, nullptr), S_OK);
  auto notes = h->waitFor(2);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].type, 2u);
  EXPECT_EQ(notes[0].progress, 100);
  EXPECT_NE(notes[0].thread, std::this_thread::get_id());
  EXPECT_EQ(notes[1].thread, notes[0].thread);
  qx::ComPtr<ITndFileCommonInfo> common;
  ASSERT_EQ(notes[1].data->QueryInterface(IID_ITndFileCommonInfo, common.put_void()), S_OK);
  EXPECT_EQ(common->GetRecord()->recordCount, 3u);

  // The identifier is the caller's only until Read returns.
  auto* iid = new IID(IID_ITndRequestAbsInterval);
  ASSERT_EQ(r->Read(5, iid, request({7, 300}, 0, UINT64_MAX / 2).get()), S_OK);
  // The identifier is wiped and freed while the request may still be waiting in the queue, so a
  // session that kept only the pointer would fail here. The request object was a temporary too: it
  // survives the Read statement only through a reference the session took.
  std::memset(static_cast<void*>(iid), 0, sizeof *iid);
  delete iid;
  notes = h->waitFor(4);
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[2].progress, 100);
  qx::ComPtr<ITndData> data;
  ASSERT_EQ(notes[3].data->QueryInterface(IID_ITndData, data.put_void()), S_OK);
  qx::ComPtr<ITndTimeArray> times;
  ASSERT_EQ(data->GetTimeArray(times.put()), S_OK);
  EXPECT_EQ(times->GetCount(), 3u);

  // Section 6 is no read section; the session stays ready.
  EXPECT_EQ(r->Read(6, nullptr, nullptr), E_ABORT);
  EXPECT_EQ(r->Read(-1, nullptr, nullptr), E_ABORT);
  // The two refused reads sent no notification, so this one brings the total from 4 to exactly 6.
  ASSERT_EQ(r->Read(1, nullptr, nullptr), S_OK);
  EXPECT_EQ(h->waitFor(6).size(), 6u);

  EXPECT_EQ(r->Unadvise(), S_OK);
  // S_FALSE means there was nothing to do: no request was running to be cancelled, and the second
  // Close below finds the session already closed.
  EXPECT_EQ(r->Cancel(), S_FALSE);
  EXPECT_EQ(r->Close(), S_OK);
  EXPECT_EQ(r->Close(), S_FALSE);
  EXPECT_TRUE(tempIsEmpty());
  EXPECT_EQ(h->count(), 6u);  // nothing after Unadvise
  h->Release();
}

// Opens a set of broken inputs and checks for each the exact result, a null session on failure and
// an empty temporary folder afterwards. Two kinds of damage are kept apart: one inside the trend
// file, which is then packed correctly, and one in the packed bytes themselves.
TEST_F(Sessions, OpenRefusesBadArgumentsAndArchives) {
  const Bytes plain = plainSample(2);
  Bytes damaged = plain;
  // The bit is flipped before packing, so the archive's own CRC is computed over the damaged bytes
  // and fits. Only the check of the trend file itself can notice this.
  damaged[100] ^= 0x40;  // the member's CRC no longer matches
  const fs::path notZip = folder() / "text.bbd";
  std::ofstream(notZip) << "not an archive at all, just some text";
  const fs::path good = archiveOf("good.bbd", plain);
  const fs::path emptyZip = archiveOf("empty.bbd", {}, "");
  const fs::path foreign = archiveOf("foreign.bbd", Bytes(200, 'x'));
  // A trend file has 36 bytes of header and 4 of CRC, so 40 bytes leave no room for content. With
  // 30 bytes the member is refused for its size with E_ABORT, while the 200 bytes of the foreign
  // one get as far as the CRC and give E_FAIL.
  const fs::path tiny = archiveOf("tiny.bbd", Bytes(30, 'x'));
  const fs::path damagedPlain = archiveOf("damaged.bbd", damaged);
  // A member whose stored CRC does not match its bytes: flip a byte of the deflated data.
  Bytes zipped;
  {
    std::ifstream in(good, std::ios::binary);
    zipped.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A zip local header takes 30 bytes and the name m.tnd another 5. Without an extra field the
  // packed data starts at 35, and index 60 lies inside it.
  zipped[60] ^= 0x01;
  const fs::path badZip = folder() / "badzip.bbd";
  std::ofstream(badZip, std::ios::binary).write(reinterpret_cast<const char*>(zipped.data()), zipped.size());

  struct Case {
    const char* what;
    fs::path path;
    int mode;
    HRESULT hr;
  } cases[] = {
      {"mode -1", good, -1, E_INVALIDARG},
      {"mode 4", good, 4, E_INVALIDARG},
      {"not a zip", notZip, 3, E_FAIL},
      {"empty zip", emptyZip, 2, E_FAIL},
      {"missing file", folder() / "none.bbd", 3, E_FAIL},
      {"foreign member (fails its CRC)", foreign, 3, E_FAIL},
      {"member of 40 bytes or less", tiny, 3, E_ABORT},
      {"damaged trend file", damagedPlain, 3, E_FAIL},
      {"damaged archive", badZip, 3, E_FAIL},
      {"good, shared", good, 3, S_OK},
      {"good, exclusive", good, 2, S_OK},
  };
  for (const Case& c : cases) {
    qx::ComPtr<ITndFileReadSession> r;
    EXPECT_EQ(open(c.path, c.mode, r), c.hr) << c.what;
    EXPECT_EQ(bool(r), c.hr == S_OK) << c.what;
    // The session has to go before the folder is checked, because an open read session keeps its
    // working copy there.
    r.reset();
    EXPECT_TRUE(tempIsEmpty()) << c.what;
  }
  // out starts with a non-null value so that the check below proves Open cleared it on failure. It
  // is set again before the next call for the same reason.
  void* out = this;
  EXPECT_EQ(accessor_->Open(nullptr, 3, IID_ITndFileReadSession, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(accessor_->Open(u"x", 3, IID_ITndFileReadSession, nullptr), E_INVALIDARG);
  out = this;
  EXPECT_EQ(accessor_->Open(qx::toUtf16(good.string()).c_str(), 3, IID_ITndFileAccessor, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // A write session does not answer the read session's interface.
  EXPECT_EQ(accessor_->Open(qx::toUtf16(good.string()).c_str(), 0, IID_ITndFileReadSession, &out), E_NOINTERFACE);
  EXPECT_TRUE(tempIsEmpty());
}

// Both opens use the same accessor, and only the registry value changes between them. The limit is
// therefore looked up for each open and not just once when the accessor is created. The sample is
// larger than 100 bytes and fits well into 1 << 20 = 1048576.
TEST_F(Sessions, UnpackingStopsAtTheLimit) {
  const fs::path good = archiveOf("good.bbd", plainSample(2));
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\brem2tndfile", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const uint64_t limit = 100;
  ASSERT_EQ(RegSetValueExW(k, u"MaxUnpackedBytes", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&limit), 8),
            ERROR_SUCCESS);
  qx::ComPtr<ITndFileReadSession> r;
  EXPECT_EQ(open(good, 3, r), E_FAIL);
  EXPECT_TRUE(tempIsEmpty());
  const uint64_t enough = 1 << 20;
  ASSERT_EQ(RegSetValueExW(k, u"MaxUnpackedBytes", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&enough), 8),
            ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(open(good, 3, r), S_OK);
}

// Checks that a session serves one request at a time. The held request makes the busy state
// certain instead of a matter of timing. The notification counts run 1 for the cancelled read, 3
// after the next one and 7 after the two at the end.
TEST_F(Sessions, OneRequestAtATimeAndCancel) {
  const fs::path good = archiveOf("good.bbd", plainSample(2));
  qx::ComPtr<ITndFileReadSession> r;
  ASSERT_EQ(open(good, 3, r), S_OK);
  auto* h = new RecordingHandler;
  EXPECT_EQ(r->Advise(nullptr, 1000, 0), E_INVALIDARG);
  EXPECT_EQ(r->Advise(h, 0, 0), E_INVALIDARG);
  ASSERT_EQ(r->Advise(h, 1000, 0), S_OK);
  // A second subscription is refused and the first one stays.
  auto* other = new RecordingHandler;
  EXPECT_EQ(r->Advise(other, 1000, 0), S_FALSE);

  auto* held = new HeldRequest(request({7}, 0, UINT64_MAX / 2));
  ASSERT_EQ(r->Read(5, &IID_ITndRequestAbsInterval, held), S_OK);
  // Only from here on is the request known to be in work. Without this wait, Cancel might meet a
  // request that is still queued.
  held->waitEntered();
  EXPECT_EQ(r->Read(0, nullptr, nullptr), E_ABORT);  // busy
  // Cancel comes before release(), so the request is already cancelled when it goes on. A
  // cancelled read brings a single notification, an error object with E_ABORT, and neither
  // progress nor data.
  EXPECT_EQ(r->Cancel(), S_OK);
  held->release();
  held->Release();
  auto notes = h->waitFor(1);
  ASSERT_EQ(notes.size(), 1u);
  ASSERT_TRUE(notes[0].error);
  EXPECT_EQ(*notes[0].error, E_ABORT);
  EXPECT_EQ(notes[0].source, CLSID_CTndFileAccessor_Impl);
  // Accepted once the notification came.
  ASSERT_EQ(r->Read(0, nullptr, nullptr), S_OK);
  EXPECT_EQ(h->waitFor(3).size(), 3u);
  EXPECT_EQ(other->count(), 0u);
  // A request queued from inside the notification is served.
  h->onNote = [&] {
    // The count is 4 at the first of the two notifications of Read(2), so the session must accept
    // a new request before the second one is out. The comparison also makes this happen once only.
    // Two notifications for each read bring the total from 3 to 7.
    if (h->count() == 4) { EXPECT_EQ(r->Read(1, nullptr, nullptr), S_OK); }
  };
  ASSERT_EQ(r->Read(2, nullptr, nullptr), S_OK);
  EXPECT_EQ(h->waitFor(7).size(), 7u);
  // The handler copies onNote under its lock together with storing the note. Once the seventh note
  // has been seen, the worker is done with the callback and it can be cleared. The lambda refers
  // to r, which is released next.
  h->onNote = nullptr;
  // The final release while advised stops the threads, then closes.
  r.reset();
  EXPECT_TRUE(tempIsEmpty());
  h->Release();
  other->Release();
}

TEST_F(Sessions, WriteSessionKeepsTheOrder) {
  const fs::path target = folder() / "w.bbd";
  qx::ComPtr<ITndFileWriteSession> w;
  ASSERT_EQ(open(target, 1, w), S_OK);
  EXPECT_EQ(w->Reserved(), E_NOTIMPL);
  auto* h = new RecordingHandler;
  ASSERT_EQ(w->Advise(h, 1000, 0), S_OK);
  const auto sections = sampleSections(2);
  // A section out of turn is refused at once with S_FALSE and sends no notification, which is why
  // the write of section 0 is followed by exactly one.
  EXPECT_EQ(w->Write(2, &sections[2].iid, sections[2].object.get()), S_FALSE);
  ASSERT_EQ(w->Write(0, &sections[0].iid, sections[0].object.get()), S_OK);
  ASSERT_EQ(h->waitFor(1).size(), 1u);
  // A failing section: an error object with the writer's answer, the stage unchanged.
  ASSERT_EQ(w->Write(1, &IID_ITndFileCommonInfo, sections[1].object.get()), S_OK);
  auto notes = h->waitFor(2);
  ASSERT_EQ(notes.size(), 2u);
  ASSERT_TRUE(notes[1].error);
  EXPECT_TRUE(FAILED(*notes[1].error));
  // Starts again at section 1, the one that failed. Two notifications have arrived by now, so
  // section i is answered by number 2 + i: section 1 by the third, section 2 by the fourth.
  for (size_t i = 1; i < sections.size(); ++i) {
    ASSERT_EQ(w->Write(sections[i].number, &sections[i].iid, sections[i].object.get()), S_OK);
    EXPECT_EQ(h->waitFor(2 + i).back().progress, 100);
  }
  // Section 6 may follow itself; released without Close, the session still packs.
  ASSERT_EQ(w->Write(6, &sections.back().iid, sections.back().object.get()), S_OK);
  EXPECT_EQ(h->waitFor(2 + sections.size()).back().progress, 100);
  // The last release does the work of Unadvise and Close here. The target can be checked right
  // after it, so packing is finished by the time the release returns.
  w.reset();
  h->Release();
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(tempIsEmpty());
  qx::ComPtr<ITndFileReadSession> r;
  EXPECT_EQ(open(target, 2, r), S_OK);
}

// Makes the write at offset 0 fail during Close and checks that an existing target keeps its
// content. The replacement is installed after the session is open, so that opening is not
// affected.
TEST_F(Sessions, AFailedHeaderWriteLeavesTheTargetAsItWas) {
  const fs::path target = folder() / "keep.bbd";
  std::ofstream(target) << "older file";
  // The engines' file calls are those of this program's copy of the library.
  TUnknown* obj = nullptr;
  ASSERT_EQ(createAccessor(nullptr, &obj), S_OK);
  accessor_.reset();
  // accessor_ takes a reference of its own, and the Release below gives up the one from creation.
  // From then on accessor_ alone keeps the object alive.
  ASSERT_EQ(obj->GetNondelegatingUnknown()->QueryInterface(IID_ITndFileAccessor, accessor_.put_void()), S_OK);
  obj->GetNondelegatingUnknown()->Release();
  qx::ComPtr<ITndFileWriteSession> w;
  ASSERT_EQ(open(target, 0, w), S_OK);
  // fileOps() returns a reference to a table shared by the whole program. The copy is put back
  // right after Close, before any check, so that later file calls and tests get the real pwrite
  // again.
  const FileOps saved = fileOps();
  fileOps().pwrite = [](int fd, const void* p, size_t n, off_t at) -> ssize_t {
    if (at == 0) {
      errno = EIO;
      return -1;
    }
    return ::pwrite(fd, p, n, at);
  };
  EXPECT_EQ(w->Close(), E_FAIL);
  fileOps() = saved;
  std::ifstream in(target);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "older file");
  EXPECT_TRUE(tempIsEmpty());
  EXPECT_EQ(fs::directory_iterator(folder()) != fs::directory_iterator(), true);
  // rfind with position 0 looks only at the start of the name. keep.bbd passes, while a leftover
  // file whose name begins with .bbd fails the test.
  for (const auto& f : fs::directory_iterator(folder()))
    EXPECT_EQ(f.path().filename().string().rfind(".bbd", 0), std::string::npos) << f.path();
}

// Checks the two payload classes on their own, without a session. An error object without a text
// of its own answers GetText with a message made from its result; once SetText was called, that
// text is returned instead.
TEST_F(Sessions, ProgressAndErrorObjects) {
  auto p = make<ITndFileProgress>(CLSID_TndFileProgress);
  LONG v = -1;
  EXPECT_EQ(p->SetProgress(42), S_OK);
  EXPECT_EQ(p->GetProgress(&v), S_OK);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(p->GetProgress(nullptr), E_INVALIDARG);

  auto e = make<ITndFileError>(CLSID_TndFileError);
  EXPECT_EQ(e->SetResult(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), S_OK);
  EXPECT_EQ(e->SetSource(&CLSID_CTndFileAccessor_Impl), S_OK);
  HRESULT hr = S_OK;
  CLSID source{};
  EXPECT_EQ(e->GetResult(&hr), S_OK);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(e->GetSource(&source), S_OK);
  EXPECT_EQ(source, CLSID_CTndFileAccessor_Impl);
  // GetText allocates the string for the caller, who has to free it with CoTaskMemFree. This is
  // done after each of the two calls.
  LPWSTR text = nullptr;
  ASSERT_EQ(e->GetText(&text), S_OK);
  EXPECT_FALSE(std::u16string(text).empty());  // the system's message for the result
  CoTaskMemFree(text);
  EXPECT_EQ(e->SetText(u"the archive is damaged"), S_OK);
  ASSERT_EQ(e->GetText(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"the archive is damaged");
  CoTaskMemFree(text);
  EXPECT_EQ(e->GetHelpFile(&text), E_NOTIMPL);
  EXPECT_EQ(e->SetHelpContext(1), E_NOTIMPL);
  IID iid{};
  EXPECT_EQ(e->GetInterface(&iid), E_NOTIMPL);
}

}  // namespace
}  // namespace tndfile::test
