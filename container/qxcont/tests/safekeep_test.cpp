// Backup and restore of containers through zip archives: the manager's operations on real
// containers in the test's folder, the database layer, minizip and the file transfer objects in
// process, with a recording client handler and stand-ins for the updater and the archive
// preparation.
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "arvdb/arvdb.h"
#include "fixture.h"
#include "manager.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/registry.h"
#include "qx/testdb.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxcontsup/qxcontsup.h"
#include "safekeep.h"

namespace {

using qx::ComPtr;
namespace fs = std::filesystem;

// The fixture writes the folder of the test into the value "Dir" of this key. The test of a
// missing folder points it elsewhere for one restore and sets it back.
constexpr const char16_t* kSkContainerKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Container";
constexpr const char16_t* kSkDatabaseKey = u"SOFTWARE\\Kelvora\\QX-Standard\\Database";
// Facility Win32 (0x8007) with code 0x70, which is 112: the value that
// HRESULT_FROM_WIN32(ERROR_DISK_FULL) gives.
constexpr HRESULT kSkDiskFull = static_cast<HRESULT>(0x80070070u);  // ERROR_DISK_FULL

// The outcome that the next preparations report. It is a global because the preparation objects
// are made through a class factory, so a test has no instance to configure. SetUp puts both
// globals back, so a failure set by one test does not reach the next.
HRESULT g_skPrepareResult = S_OK;
int g_skPrepareCalls = 0;

// The updater that SetUp registers under CLSID_ContainerUpdater. It refuses a null container or
// object with E_POINTER and otherwise reports success without touching either, so a restored
// container keeps the bytes that came out of the archive.
class SkUpdater final : public qx::ComObject<SkUpdater, IObjectInterfaceInit, IDataAccessObjects_UpdateContainer_DAO> {
 public:
  HRESULT SetContainer(IObjectContainer* c) override { return c ? S_OK : E_POINTER; }
  HRESULT SetObject(IUnknownContainerObject* o) override { return o ? S_OK : E_POINTER; }
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }
  HRESULT UpdateContainer() override { return S_OK; }
};

// The archive preparation that SetUp registers under CLSID_PrepareForArch. It changes nothing in
// the container: it counts the call and returns the configured code, through which a test can make
// a backup fail early.
class SkPrepare final
    : public qx::ComObject<SkPrepare, IObjectInterfaceInit, IDataAccessObjects_PrepareForArch_DAO> {
 public:
  HRESULT SetContainer(IObjectContainer* c) override { return c ? S_OK : E_POINTER; }
  HRESULT SetObject(IUnknownContainerObject* o) override { return o ? S_OK : E_POINTER; }
  HRESULT SetReserved(IUnknown*) override { return E_NOTIMPL; }
  HRESULT PrepareForArch() override {
    ++g_skPrepareCalls;
    return g_skPrepareResult;
  }
};

template <class T>
class SkFactory final : public qx::ComObject<SkFactory<T>, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto o = ComPtr<T>::attach(new T);
    return o->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// One recorded call of the handler. Which fields count depends on the type: value for progress
// (3), hr and source for the completion (2); the others keep their defaults. The sender is a plain
// pointer without a reference, kept for comparison and not to be called through.
struct SkEvent {
  DWORD type;
  ULONG value;  // progress
  HRESULT hr;   // completion
  GUID source;  // completion
  IUnknown* sender;
};

// The client's handler: records every event; the completion ends the wait.
class SkRecorder final : public qx::ComObject<SkRecorder, IEventHandler> {
 public:
  // Called by the operation's worker. The event is appended after a possible hold, so a held
  // progress value shows up in events() once the hold is released. If the data object lacks the
  // expected interface, the event is still recorded, with value 0 or with S_OK and an empty
  // source.
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override {
    SkEvent e{dwType, 0, S_OK, GUID{}, pSender};
    if (dwType == 3) {
      ComPtr<IIntScalar> s;
      if (pData && SUCCEEDED(pData->QueryInterface(IID_IIntScalar, s.put_void()))) e.value = s->GetValue();
      std::unique_lock l(m_);
      // The transfer's own progress may send 55 again, so the first thread seen is kept.
      if (e.value == 55 && !workerTid) workerTid = qx::test::currentThreadId();
      if (e.value == holdAt) {
        held_ = true;
        cv_.notify_all();
        // Waiting gives up the mutex, so the test thread can look at events() and call releaseHold
        // meanwhile. With holdAt at 0 the condition holds already and nothing stops here.
        cv_.wait(l, [&] { return !holdAt; });
      }
    } else if (dwType == 2) {
      ComPtr<IARVGetErrorInfo> r;
      if (pData && SUCCEEDED(pData->QueryInterface(IID_IARVGetErrorInfo, r.put_void()))) {
        r->GetHR(&e.hr);
        r->GetGUID(&e.source);
      }
    }
    // Taken afresh: the lock of the progress branch ended with its block, and this mutex may not
    // be locked twice by one thread.
    std::lock_guard l(m_);
    events_.push_back(e);
    if (dwType == 2) cv_.notify_all();
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }

  // Waits at most 60 seconds and returns false when they pass without a completion. The condition
  // looks through the recorded events, so a completion that came before the call ends the wait at
  // once.
  bool waitEnd() {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(60), [&] {
      for (auto& e : events_)
        if (e.type == 2) return true;
      return false;
    });
  }
  // Returns a copy made under the lock, so callers can walk through it while the worker goes on
  // adding events.
  std::vector<SkEvent> events() {
    std::lock_guard l(m_);
    return events_;
  }
  std::vector<ULONG> progress() {
    std::vector<ULONG> out;
    for (auto& e : events())
      if (e.type == 3) out.push_back(e.value);
    return out;
  }
  std::vector<HRESULT> completions() {
    std::vector<HRESULT> out;
    for (auto& e : events())
      if (e.type == 2) out.push_back(e.hr);
    return out;
  }
  // Holds the worker inside the progress event of that value until released.
  bool waitHeld() {
    // held_ stays true after a release, so a recorder serves for one hold; the loop over several
    // hold points makes a new recorder for each.
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(60), [&] { return held_; });
  }
  // Setting holdAt to 0 is what the held thread waits for. It also lets a later event of the same
  // value pass, which matters at 55, where the transfer's first progress may repeat the number.
  void releaseHold() {
    std::lock_guard l(m_);
    holdAt = 0;
    cv_.notify_all();
  }
  int workerTid = 0;  // the thread that sent progress 55
  // The progress value to stop at, 0 for none. It is set before the operation starts, since the
  // worker reads it from its first progress event on.
  ULONG holdAt = 0;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<SkEvent> events_;
  bool held_ = false;
};

// Stands in for the asynchronous transfer: ends at once with the configured outcome.
enum class SkOutcome { WrongSource, NoResult, Failed };
// A global for the same reason as the preparation's result: the backup creates the transfer object
// itself, through the registered factory.
SkOutcome g_skOutcome = SkOutcome::WrongSource;

class SkFakeAsync final : public qx::ComObject<SkFakeAsync, IFileTransferAsync> {
 public:
  HRESULT SetEventHandler(IEventHandler* h) override {
    h_ = h;
    return S_OK;
  }
  HRESULT SetChunkSize(LONG) override { return S_OK; }
  // The outcome is reported from inside this call, before it returns, and the partner is not used,
  // so no chunk of the archive travels. A caller must have its handler set beforehand and be ready
  // for the result this early.
  HRESULT SendFile(IFileTransferSync*, const OLECHAR*, const OLECHAR*) override { return end(); }
  HRESULT ReceiveFile(IFileTransferSync*, const OLECHAR*, const OLECHAR*) override { return end(); }
  HRESULT Cancel() override { return S_OK; }

 private:
  HRESULT end() {
    if (!h_) return E_FAIL;
    // The source ends without having sent a result, so whoever waits for the transfer has to
    // notice the end itself.
    if (g_skOutcome == SkOutcome::NoResult) return h_->EvSourceTerminated(nullptr);
    ComPtr<IARVSetErrorInfo> r;
    HRESULT hr = CoCreateInstance(CLSID_TARVErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IARVSetErrorInfo,
                                  r.put_void());
    if (FAILED(hr)) return hr;
    // The wrong source comes with S_OK: a check of the code alone would take it for a finished
    // transfer, and the GUID is what gives it away. The failed outcome carries the transfer's own
    // GUID, so there the code has to come through.
    r->SetHR(g_skOutcome == SkOutcome::Failed ? static_cast<HRESULT>(0x80041111u) : S_OK);
    r->SetGUID(g_skOutcome == SkOutcome::Failed ? &CLSID_FileTransferAsync : &CLSID_ContainerServer);
    h_->EvDataChanged(nullptr, 2, r.get());
    return S_OK;
  }
  ComPtr<IEventHandler> h_;
};

// The client's object with its first chunk held until released.
class SkGatedPartner final : public qx::ComObject<SkGatedPartner, IFileTransferSync> {
 public:
  // Wraps the real partner and passes the calls on to it. What it adds is a gate in WriteChunk,
  // with which a test can stop a backup at the moment its archive is under way to the client.
  explicit SkGatedPartner(IFileTransferSync* inner) : inner_(inner) {}
  HRESULT Configure(LONG mode, const OLECHAR* p) override { return inner_->Configure(mode, p); }
  HRESULT Latch() override { return inner_->Latch(); }
  HRESULT WriteChunk(ULONG cb, const BYTE* pData, LONG progress) override {
    {
      // The block ends the lock before the inner write, so release() and waitEntered() are not
      // kept waiting by the file work. released_ stays true, so chunks after the release pass
      // straight through.
      std::unique_lock l(m_);
      entered_ = true;
      cv_.notify_all();
      cv_.wait(l, [&] { return released_; });
    }
    return inner_->WriteChunk(cb, pData, progress);
  }
  HRESULT ReadChunk(ULONG* pcb, BYTE** ppData, LONG* pProgress) override {
    return inner_->ReadChunk(pcb, ppData, pProgress);
  }
  // Does not go through the gate, so an abort reaches the real object even while a chunk is held.
  HRESULT Abort() override { return inner_->Abort(); }
  bool waitEntered() {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(60), [&] { return entered_; });
  }
  void release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  ComPtr<IFileTransferSync> inner_;
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false;
};

// Creates the key if it is not there yet. The assertion leaves this helper alone, not the calling
// test.
void skSetText(const char16_t* key, const char16_t* name, const std::u16string& v) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // A REG_SZ value is counted in bytes with its terminating zero: "sqlite" has 6 characters and is
  // written as (6 + 1) * 2 = 14 bytes.
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                 static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
  RegCloseKey(k);
}

void skSetDword(const char16_t* key, const char16_t* name, DWORD v) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(k);
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, so
// a test that depends on the content being there checks its size as well.
std::string skReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Names of the direct entries, sorted because the directory iterator promises no order; two
// listings can then be compared with ==. A folder that cannot be read gives an empty list instead
// of an exception.
std::vector<std::string> skListDir(const fs::path& d) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(d, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct SkEntry {
  std::string name;
  std::string data;
};

// Writes a zip archive; method 0 stores the entries, so their bytes can be found and changed.
void skWriteZip(const fs::path& p, const std::vector<SkEntry>& entries, int method = Z_DEFLATED) {
  zipFile zf = zipOpen64(p.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  zip_fileinfo info{};
  for (auto& e : entries) {
    // Method 0 takes level 0 with it. The last argument leaves out the zip64 field, which these
    // small entries do not need.
    ASSERT_EQ(zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                    method ? Z_DEFAULT_COMPRESSION : 0, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// An archive whose last entry declares `declared` uncompressed bytes while it holds its few
// (written raw, so minizip takes the size as given).
void skWriteBomb(const fs::path& p, const std::vector<SkEntry>& entries, unsigned long long declared) {
  zipFile zf = zipOpen64(p.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  zip_fileinfo info{};
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // The entries before the last are written normally, with true sizes. The last one alone
    // carries the declared size.
    const bool big = i + 1 == entries.size();
    // In raw mode minizip neither compresses nor counts for the caller. The zip64 argument
    // reserves the extra field in which a size beyond 32 bits, such as 5 GiB, can stand.
    ASSERT_EQ(zipOpenNewFileInZip2_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, big ? 1 : 0, 1),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
    // Raw closing wants the checksum from the caller. It is the right one for the bytes held, so
    // the size is the one thing about the entry that does not match.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    ASSERT_EQ(big ? zipCloseFileInZipRaw64(zf, declared, crc) : zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// Writes a zip64 archive by hand, as a writer does for entries of 4 GiB and more: every entry's
// sizes (local and central headers) and local header offset (central header) hold all ones and
// stand in the zip64 extra field, and the directory is found through the zip64 end record and
// its locator, the plain end record's fields all ones too. The entries are deflated.
void skWriteZip64(const fs::path& p, const std::vector<SkEntry>& entries) {
  using Field = std::pair<uint64_t, int>;  // a value and its width in bytes, little-endian
  // Appends each value with its lowest byte first: {0x04034b50, 4} becomes the bytes 50 4B 03 04,
  // which is "PK" followed by 3 and 4.
  auto put = [](std::string& s, std::initializer_list<Field> fields) {
    for (const Field& f : fields)
      for (int i = 0; i < f.second; ++i) s.push_back(static_cast<char>(f.first >> (8 * i) & 0xFF));
  };
  constexpr uint64_t ones = 0xFFFFFFFF, v45 = 45;  // all ones; version 4.5, zip64
  std::string out, dir;
  for (const SkEntry& e : entries) {
    // Large enough for the worst case of deflate, so the single call with Z_FINISH below can reach
    // the end of the stream, even for data that does not shrink.
    std::string packed(compressBound(static_cast<uLong>(e.data.size())) + 64, '\0');
    z_stream zs{};
    // Negative window bits ask for a bare deflate stream. Zip entries hold it without the zlib
    // header and trailer.
    ASSERT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.data()));
    zs.avail_in = static_cast<uInt>(e.data.size());
    zs.next_out = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    const uint64_t crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    // Taken before anything of this entry is appended to the output, so it is the place of the
    // local header, which the central header has to name.
    const uint64_t offset = out.size(), size = e.data.size(), name = e.name.size();
    // Local header: signature, version, flags, method, time and date, CRC, sizes, name and extra
    // lengths; the name; the zip64 field with both sizes; the data.
    put(out, {{0x04034b50, 4}, {v45, 2}, {0, 2}, {Z_DEFLATED, 2}, {0, 4}, {crc, 4}, {ones, 4}, {ones, 4}, {name, 2}, {20, 2}});
    out += e.name;
    put(out, {{1, 2}, {16, 2}, {size, 8}, {packed.size(), 8}});
    out += packed;
    // Central header: as above with the version made by, comment length, disk, attributes and the
    // local header's offset; the zip64 field adds the offset.
    put(dir, {{0x02014b50, 4}, {v45, 2}, {v45, 2}, {0, 2}, {Z_DEFLATED, 2}, {0, 4}, {crc, 4}, {ones, 4}, {ones, 4},
              {name, 2}, {28, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 4}, {ones, 4}});
    dir += e.name;
    put(dir, {{1, 2}, {24, 2}, {size, 8}, {packed.size(), 8}, {offset, 8}});
  }
  // Both places are worked out before the directory is appended: it begins where the entries end,
  // and the zip64 end record follows right behind it.
  const uint64_t dirAt = out.size(), end64At = dirAt + dir.size(), n = entries.size();
  out += dir;
  // The 44 counts the record after this field: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8.
  put(out, {{0x06064b50, 4}, {44, 8}, {v45, 2}, {v45, 2}, {0, 4}, {0, 4}, {n, 8}, {n, 8}, {dir.size(), 8}, {dirAt, 8}});
  // The locator leads back from the end of the file to the zip64 end record through end64At.
  // Without it a reader would be left with the all-ones fields of the plain end record.
  put(out, {{0x07064b50, 4}, {0, 4}, {end64At, 8}, {1, 4}});
  put(out, {{0x06054b50, 4}, {0xFFFF, 2}, {0xFFFF, 2}, {0xFFFF, 2}, {0xFFFF, 2}, {ones, 4}, {ones, 4}, {0, 2}});
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete when the caller opens it.
  std::ofstream(p, std::ios::binary) << out;
}

// The entries of an archive in order, with their content and compression method.
struct SkReadEntry {
  std::string name;
  std::string data;
  unsigned long method;
  unsigned year;
};
std::vector<SkReadEntry> skReadZip(const fs::path& p) {
  std::vector<SkReadEntry> out;
  // A file that cannot be opened as an archive gives an empty vector, which the tests catch by
  // asserting the number of entries before they index into it.
  unzFile uf = unzOpen64(p.c_str());
  if (!uf) return out;
  for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
    unz_file_info64 info{};
    char name[512];
    unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    // minizip delivers the full year here, not the years since 1900 of a std::tm.
    SkReadEntry e{name, {}, info.compression_method, static_cast<unsigned>(info.tmu_date.tm_year)};
    unzOpenCurrentFile(uf);
    char buf[65536];
    // The loop ends at 0, the end of the entry, and at a negative error code too, in which case
    // the data gathered so far stays.
    for (int n; (n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0;) e.data.append(buf, static_cast<size_t>(n));
    unzCloseCurrentFile(uf);
    out.push_back(std::move(e));
  }
  unzClose(uf);
  return out;
}

class SafeKeepTest : public qxtest::ContainerTest {
 protected:
  SafeKeepTest() {
    // Named in the constructor, because the SetUp of the base class runs before anything this
    // class does in its own.
    moreLibraries_ = {"ArvDatabase", "ZeltValueObjects", "ZeltCommon_HelperCls", "ZeltTools_FileTransfer"};
  }
  void SetUp() override {
    ContainerTest::SetUp();
    // An assertion that fails in the base class returns from the base class's SetUp alone, so the
    // failure has to be asked for here.
    if (HasFatalFailure()) return;
    skSetText(kSkContainerKey, u"Dir", qx::toUtf16(dir_.string()));
    // Written before the database layer is created further down, because a layer object takes its
    // backend from this value.
    skSetText(kSkDatabaseKey, u"Backend", u"sqlite");
    skSetDword(u"SOFTWARE\\Kelvora\\QX-Standard\\Setup", u"LangID", 1049);
    // Operations put their temporary files here. As the folder belongs to this test alone, an
    // empty listing after an operation shows that it cleaned up.
    tmp_ = qx::test::makeTempDir("sktmp");
    setenv("TMPDIR", tmp_.c_str(), 1);
    client_ = qx::test::makeTempDir("client");
    unsetenv("QXCONTTEST_UNITS");
    setenv("QXCONTTEST_DBVERSION", "22.0.0", 1);  // the archive node's database version
    g_skPrepareResult = S_OK;
    g_skPrepareCalls = 0;
    auto up = ComPtr<SkFactory<SkUpdater>>::attach(new SkFactory<SkUpdater>);
    auto prep = ComPtr<SkFactory<SkPrepare>>::attach(new SkFactory<SkPrepare>);
    // The registration holds its own reference to the factory, so the local pointers may go at the
    // end of SetUp. The cookies are kept for TearDown.
    ASSERT_EQ(CoRegisterClassObject(CLSID_ContainerUpdater, up.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookies_[0]),
              S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_PrepareForArch, prep.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookies_[1]),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, db_.put_void()),
              S_OK);
    mgr_ = newManager();
    sk_ = mgr_.query<ISafeKeepContainer>();
    ASSERT_TRUE(sk_);
    // The process id keeps two test processes on one database server apart: process 1234 uses
    // "Bk1234". The capital letter is needed too, by the test that restores under the same name in
    // lower case.
    name_ = u"Bk" + qx::toUtf16(std::to_string(getpid()));
  }
  // The order matters. The manager goes first, so no operation is still at work on the databases;
  // then the databases are dropped through the layer, which has to be alive for that; the class
  // registrations go after that and the base class last.
  void TearDown() override {
    sk_.reset();
    mgr_.reset();
    if (db_) {
      auto a = admin();
      // The names are only candidates: some tests delete the container or never get as far as
      // creating the copy. Each one is looked up before it is dropped.
      for (auto& n : databases_) {
        BOOL found = FALSE;
        if (a && SUCCEEDED(a->DatabaseExists(n.c_str(), &found)) && found) a->DropDatabase(n.c_str());
      }
    }
    db_.reset();
    for (DWORD c : cookies_)
      if (c) CoRevokeClassObject(c);
    ContainerTest::TearDown();
  }

  // Creates and initialises a manager in process. It uses EXPECT because the ASSERT macros need a
  // function returning void. The query takes the reference that is returned, and the release after
  // it gives back the one from Create, so the caller's pointer holds the object alone.
  static ComPtr<IContainerManager> newManager() {
    TUnknown* o = nullptr;
    EXPECT_EQ(Monitor::TContainerManager::Create(nullptr, &o), S_OK);
    EXPECT_EQ(o->Init(), S_OK);
    ComPtr<IContainerManager> m;
    o->NondelegatingQueryInterface(IID_IContainerManager, m.put_void());
    o->NondelegatingRelease();
    return m;
  }
  // The database layer on the test's PostgreSQL server from now on; false, with the reason, when
  // there is none.
  bool usePostgres(std::string* why) {
    if (!qx::test::useDatabaseBackend(true, why)) return false;
    renewLayer();
    return true;
  }
  void useSqlite() {
    skSetText(kSkDatabaseKey, u"Backend", u"sqlite");
    renewLayer();
  }
  // A fresh layer object reads the new backend.
  void renewLayer() {
    db_.reset();
    EXPECT_EQ(CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, db_.put_void()),
              S_OK);
  }
  // Opens a connection to the master database and asks it for its administration interface. The
  // result is empty when the connection fails, so callers test it before use.
  ComPtr<IARVServerAdmin> admin() {
    ComPtr<IARVConnection> c;
    if (FAILED(db_->Connect(u"master", u"ARVUSER", u"", nullptr, 0, c.put()))) return {};
    return c.query<IARVServerAdmin>();
  }
  // False also when the server cannot be reached, not just when the database is missing.
  bool dbExists(const std::u16string& n) {
    BOOL found = FALSE;
    auto a = admin();
    return a && SUCCEEDED(a->DatabaseExists(n.c_str(), &found)) && found;
  }
  // Runs one statement in a connection and transaction of its own and commits it, so a table made
  // by one call is there for the insert of the next.
  void exec(const std::u16string& db, const std::u16string& sql) {
    ComPtr<IARVConnection> c;
    ASSERT_EQ(db_->Connect(db.c_str(), u"ARVUSER", u"", nullptr, 1, c.put()), S_OK);
    ComPtr<IARVTransaction> t;
    ASSERT_EQ(c->StartTransaction(t.put()), S_OK);
    ComPtr<IARVDataSet> ds;
    ASSERT_EQ(t->NewQuery(sql.c_str(), ds.put()), S_OK);
    ASSERT_EQ(ds->Execute(), S_OK);
    t->Commit();
  }
  // The value of the first row of table t, or -1 when the database, the table or the row is
  // missing. Tests compare with the 4711 that makeSource stores, so a -1 shows as a failure.
  LONG valueOf(const std::u16string& db) {
    ComPtr<IARVConnection> c;
    if (FAILED(db_->Connect(db.c_str(), u"ARVUSER", u"", nullptr, 1, c.put()))) return -1;
    ComPtr<IARVTransaction> t;
    ComPtr<IARVDataSet> ds;
    LONG v = -1;
    if (SUCCEEDED(c->GetSharedReadOnlyTransaction(t.put())) && SUCCEEDED(t->NewQuery(u"SELECT k FROM t", ds.put())) &&
        SUCCEEDED(ds->Open()) && ds->EndOfFile() == S_FALSE)
      ds->GetAsLONG(u"k", &v);
    return v;
  }

  // A container with an archive node, a plant root node "Plant" (unless left out), an object
  // "Pump" and a database holding the row 4711; closed again.
  void makeSource(const std::u16string& name, bool withPlant = true) {
    ComPtr<IObjectContainer> c;
    ASSERT_EQ(mgr_->CreateContainer(name.c_str(), c.put()), S_OK);
    // The fixture's current container must be set before root() and add() are called, as
    // rootChildren does too.
    c_ = c;
    const OBJID r = root();
    const OBJID arch = add(r, u"Archive", CLSID_ContTestArchive);
    const OBJID ref = add(r, u"RefData", CLSID_RefData);
    if (withPlant) add(r, u"Plant", CLSID_PlantRootNode);
    add(r, u"Pump");
    auto g = c.query<IObjectContainerGlobals>();
    ASSERT_EQ(g->RegisterGlobalObject(CLSID_Archive, &arch, FALSE), S_OK);
    ASSERT_EQ(g->RegisterGlobalObject(CLSID_RefData, &ref, FALSE), S_OK);
    // The fixture's pointer is dropped and the container closed, because a backup refuses a
    // container that is still open with QX_E_CONTAINER_OPEN.
    c_.reset();
    mgr_.query<IContainerManager2>()->CloseContainer(c.get());
    // Noted before the database is created, so TearDown also drops it when one of the steps after
    // this fails.
    databases_.push_back(name);
    ASSERT_EQ(db_->CreateDatabase(name.c_str(), nullptr), S_OK);
    exec(name, u"CREATE TABLE t (k INTEGER NOT NULL)");
    exec(name, u"INSERT INTO t (k) VALUES (4711)");
  }

  // The client's end of a transfer: a file object configured with the path and direction and then
  // latched. With the write mode it receives a backup's archive, with the read mode it delivers
  // one to a restore.
  ComPtr<IFileTransferSync> clientObject(const fs::path& p, LONG mode) {
    ComPtr<IFileTransferSync> s;
    EXPECT_EQ(CoCreateInstance(CLSID_FileTransferSync, nullptr, CLSCTX_INPROC_SERVER, IID_IFileTransferSync,
                               s.put_void()),
              S_OK);
    EXPECT_EQ(s->Configure(mode, qx::toUtf16(p.string()).c_str()), S_OK);
    EXPECT_EQ(s->Latch(), S_OK);
    return s;
  }

  // Runs one operation to its end and revokes it (twice: the second finds nothing).
  ComPtr<SkRecorder> finish(HRESULT started, DWORD cookie, const ComPtr<SkRecorder>& rec) {
    EXPECT_EQ(started, S_OK);
    // An operation that did not start sends no completion; waiting for one would take the full 60
    // seconds.
    if (FAILED(started)) return rec;
    EXPECT_TRUE(rec->waitEnd());
    // Revoked after the completion has come, because revoking a running operation stops it. The
    // first call finds the entry and removes it, so the second returns S_FALSE.
    EXPECT_EQ(sk_->Revoke(cookie), S_OK);
    EXPECT_EQ(sk_->Revoke(cookie), S_FALSE);
    return rec;
  }
  ComPtr<SkRecorder> backup(const std::u16string& name, const fs::path& zip) {
    auto rec = ComPtr<SkRecorder>::attach(new SkRecorder);
    auto target = clientObject(zip, FILETRANSFER_MODE_WRITE);
    DWORD cookie = 0;
    const HRESULT hr = sk_->BackupContainer(name.c_str(), target.get(), rec.get(), &cookie);
    return finish(hr, cookie, rec);
  }
  // An empty name restores under the name that the archive's entries carry. A failure found while
  // the archive is examined arrives as the completion; the call itself still returns S_OK.
  ComPtr<SkRecorder> restore(const fs::path& zip, const std::u16string& name) {
    auto rec = ComPtr<SkRecorder>::attach(new SkRecorder);
    auto source = clientObject(zip, FILETRANSFER_MODE_READ);
    DWORD cookie = 0;
    const HRESULT hr = sk_->RestoreContainer(source.get(), name.c_str(), rec.get(), &cookie);
    return finish(hr, cookie, rec);
  }
  // The text names the containers, each followed by a line break. Tests search for the name with
  // its "\r\n", so "Bk1234" is not found in the line "Bk1234Copy". The string is copied before the
  // buffer, which belongs to the caller, is freed.
  std::u16string list() {
    DWORD n = 0;
    WSTRING_tag w{};
    if (FAILED(mgr_->EnumContainers(&n, &w))) return u"";
    std::u16string s(w.pszText ? w.pszText : u"");
    CoTaskMemFree(w.pszText);
    return s;
  }
  // The names of the root's children of an open container.
  std::vector<std::u16string> rootChildren(const std::u16string& name) {
    ComPtr<IObjectContainer> c;
    // The marker cannot be mistaken for a real child list, so tests compare with it to say that a
    // container does or does not open.
    if (FAILED(mgr_.query<IContainerManager2>()->OpenContainer(name.c_str(), c.put()))) return {u"<not opened>"};
    c_ = c;
    auto out = childNames(root());
    c_.reset();
    mgr_.query<IContainerManager2>()->CloseContainer(c.get());
    return out;
  }
  // COM gives one object the same IUnknown pointer at each query, so this is the value to compare
  // event senders with. The reference is dropped on return: the pointer holds as long as mgr_
  // does.
  IUnknown* managerIdentity() {
    ComPtr<IUnknown> u;
    mgr_->QueryInterface(IID_IUnknown, u.put_void());
    return u.get();
  }

  fs::path tmp_, client_;
  std::u16string name_;
  ComPtr<IContainerManager> mgr_;
  ComPtr<ISafeKeepContainer> sk_;
  ComPtr<IARVDatabase> db_;
  std::vector<std::u16string> databases_;
  DWORD cookies_[2] = {0, 0};
};

enum class SkBackend { Sqlite, Postgres };

// The tests that archive and restore, on each backend.
class SafeKeepDbTest : public SafeKeepTest, public ::testing::WithParamInterface<SkBackend> {
 protected:
  void SetUp() override {
    SafeKeepTest::SetUp();
    // Runs after the common set-up, whose database layer already works with SQLite, and exchanges
    // it. The PostgreSQL runs therefore differ from the others in the layer alone.
    if (!HasFatalFailure() && GetParam() == SkBackend::Postgres) postgresOrSkip();
  }
  // Without a PostgreSQL test server the test is skipped, or fails when the run requires one.
  void postgresOrSkip() {
    // FAIL and GTEST_SKIP return from this helper and not from its caller. At the end of SetUp
    // that is enough, since the test body is then not run; a caller inside a test body has to look
    // at IsSkipped itself.
    std::string why;
    if (usePostgres(&why)) return;
    if (qx::test::postgresRequired()) FAIL() << why;
    GTEST_SKIP() << why;
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, SafeKeepDbTest, ::testing::Values(SkBackend::Sqlite, SkBackend::Postgres),
                         [](const ::testing::TestParamInfo<SkBackend>& i) {
                           // The name becomes the last part of the test's name, as in
                           // Backends/SafeKeepDbTest.UnitsDefaultToOneWhenUnreadable/SQLite, so a
                           // filter can pick one backend.
                           return i.param == SkBackend::Sqlite ? std::string("SQLite") : std::string("PostgreSQL");
                         });

// A backup's progress up to the start of the transfer. The transfer's percentages are then spread
// over 55 to 95, and 100 follows on success.
const std::vector<ULONG> kBackupHead = {5, 10, 15, 30, 35, 40, 45, 55};
// A restore's progress after the transfer, which comes first there and takes the range from 5 to
// 45.
const std::vector<ULONG> kRestoreTail = {50, 55, 60, 65, 70, 75, 90, 95, 100};

// Progress: the fixed points, and in between the transfer's values within [lo, hi], rising.
void skExpectProgress(const std::vector<ULONG>& got, const std::vector<ULONG>& head, ULONG lo, ULONG hi,
                      const std::vector<ULONG>& tail) {
  // Checked first, because the iterator arithmetic below needs at least that many values.
  ASSERT_GE(got.size(), head.size() + tail.size());
  EXPECT_EQ(std::vector<ULONG>(got.begin(), got.begin() + static_cast<long>(head.size())), head);
  EXPECT_EQ(std::vector<ULONG>(got.end() - static_cast<long>(tail.size()), got.end()), tail);
  ULONG last = lo;
  // Equal neighbours are allowed, as small steps can map to the same number. For a backup with 12
  // values, 8 in the head and 1 in the tail, this looks at the places 8 to 10. The sum on the left
  // avoids a subtraction that could go below zero in size_t.
  for (size_t i = head.size(); i + tail.size() < got.size(); ++i) {
    EXPECT_GE(got[i], last);
    EXPECT_LE(got[i], hi);
    last = got[i];
  }
}

// Checks that there is exactly one completion, with this code, that no event follows it, that it
// names the container server as its source, and that all events come from the same sender.
void skExpectOneCompletion(SkRecorder& rec, HRESULT hr, IUnknown* sender) {
  auto ev = rec.events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(rec.completions(), std::vector<HRESULT>{hr});
  EXPECT_EQ(ev.back().type, 2u);
  EXPECT_EQ(ev.back().source, CLSID_ContainerServer);
  for (auto& e : ev) EXPECT_EQ(e.sender, sender);
}

TEST_P(SafeKeepDbTest, BackupWritesTheArchiveAndARestoreBringsItBack) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  // Set for this test after SetUp cleared it; it comes back as SystemOfUnits=2 in the version
  // section below.
  setenv("QXCONTTEST_UNITS", "2", 1);
  const fs::path zip = client_ / "box.zip";
  auto rec = backup(name_, zip);
  skExpectOneCompletion(*rec, S_OK, managerIdentity());
  skExpectProgress(rec->progress(), kBackupHead, 55, 95, {100});
  EXPECT_EQ(g_skPrepareCalls, 1);
  EXPECT_TRUE(skListDir(tmp_).empty());

  const std::string n8 = qx::toUtf8(name_);
  auto entries = skReadZip(zip);
  ASSERT_EQ(entries.size(), 4u);
  const char* ext[] = {".ini", ".cfg", ".tnd", ".backup"};
  std::time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(entries[i].name, n8 + ext[i]);
    EXPECT_EQ(entries[i].method, static_cast<unsigned long>(Z_DEFLATED));
    // One year either way, for a run that crosses New Year between the backup and the reading of
    // the clock.
    EXPECT_NEAR(entries[i].year, static_cast<unsigned>(lt.tm_year + 1900), 1);
  }
  // The numbers lead back to the set-up: 22.0.0 is the database version from the environment, 1049
  // the LangID from the registry.
  EXPECT_EQ(entries[0].data,
            "[QX_ContainerVersion]\r\nMajor=3\r\nMinor=2\r\nRelease=53\r\nCompatibleMajor=22\r\nCompatibleMinor=0\r\n"
            "CompatibleRelease=0\r\nLangID=1049\r\nSystemOfUnits=2\r\n");
  EXPECT_EQ(entries[1].data, skReadAll(cfg(name_)));
  EXPECT_EQ(entries[2].data, skReadAll(tnd(name_)));

  // Gone, then restored under its archived name.
  ASSERT_EQ(mgr_->DeleteContainer(name_.c_str()), S_OK);
  // Without this check the 4711 read below could come from the old database instead of the
  // restored one.
  ASSERT_FALSE(dbExists(name_));
  rec = restore(zip, u"");
  skExpectOneCompletion(*rec, S_OK, managerIdentity());
  skExpectProgress(rec->progress(), {5}, 5, 45, kRestoreTail);
  EXPECT_TRUE(skListDir(tmp_).empty());
  EXPECT_EQ(valueOf(name_), 4711);
  EXPECT_NE(list().find(name_ + u"\r\n"), std::u16string::npos);
  auto children = rootChildren(name_);
  EXPECT_NE(std::find(children.begin(), children.end(), u"Pump"), children.end());
  EXPECT_NE(std::find(children.begin(), children.end(), u"Plant"), children.end());  // not renamed
}

// While the backup takes the database and copies the heap files, nobody may open the container's
// heap files for writing (as a second process's container server would): the archive holds one
// state of the container, not files changed half-way through the copy. Once the archive holds
// them (progress 55, before the transfer to the client) they open again.
TEST_P(SafeKeepDbTest, NoWriterOpensTheHeapFilesWhileTheBackupTakesThem) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  // 15 and 40 lie before the archive is complete, 55 right after it, so the expectation turns
  // round at the last value.
  for (ULONG at : {15u, 40u, 55u}) {
    SCOPED_TRACE(at);
    const bool taking = at < 55;
    auto rec = ComPtr<SkRecorder>::attach(new SkRecorder);
    rec->holdAt = at;
    const fs::path zip = client_ / "held.zip";
    auto target = clientObject(zip, FILETRANSFER_MODE_WRITE);
    DWORD cookie = 0;
    ASSERT_EQ(sk_->BackupContainer(name_.c_str(), target.get(), rec.get(), &cookie), S_OK);
    ASSERT_TRUE(rec->waitHeld());
    for (const fs::path& p : {cfg(name_), tnd(name_)}) {
      // Opened anew for the attempt. A flock belongs to the opened file and not to the process, so
      // the lock held by the backup is met here just as it would be from another process.
      const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      // LOCK_NB makes the attempt return at once instead of waiting for the held worker. At 55 the
      // lock is granted, and the close after it gives it back before the manager opens the
      // container.
      EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB) != 0, taking) << p;  // a heap's own lock
      ::close(fd);
    }
    ComPtr<IObjectContainer> c;
    EXPECT_EQ(mgr_.query<IContainerManager2>()->OpenContainer(name_.c_str(), c.put()),
              taking ? HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) : S_OK);
    // Closed before the worker goes on, so the end of the backup does not meet a container held
    // open by the test.
    if (c) mgr_.query<IContainerManager2>()->CloseContainer(c.get());
    c.reset();
    rec->releaseHold();
    finish(S_OK, cookie, rec);
    skExpectOneCompletion(*rec, S_OK, managerIdentity());
    const auto entries = skReadZip(zip);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].data, skReadAll(cfg(name_)));
    EXPECT_EQ(entries[2].data, skReadAll(tnd(name_)));
  }
  EXPECT_NE(rootChildren(name_), std::vector<std::u16string>{u"<not opened>"});
}

TEST_P(SafeKeepDbTest, UnitsDefaultToOneWhenUnreadable) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  const fs::path zip = client_ / "u.zip";
  auto rec = backup(name_, zip);
  skExpectOneCompletion(*rec, S_OK, managerIdentity());
  auto entries = skReadZip(zip);
  ASSERT_EQ(entries.size(), 4u);
  // The line breaks on both sides pin the whole line, so a value such as 10 would not match.
  EXPECT_NE(entries[0].data.find("\r\nSystemOfUnits=1\r\n"), std::string::npos);
}

TEST_P(SafeKeepDbTest, RestoreUnderANewNameRenamesThePlantRootAndListsIt) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  const fs::path zip = client_ / "box.zip";
  skExpectOneCompletion(*backup(name_, zip), S_OK, managerIdentity());
  const std::u16string copy = name_ + u"Copy";
  // Noted before the restore, so the copy's database is dropped in TearDown whatever the outcome.
  databases_.push_back(copy);
  auto rec = restore(zip, copy);
  skExpectOneCompletion(*rec, S_OK, managerIdentity());
  EXPECT_EQ(valueOf(copy), 4711);
  EXPECT_NE(list().find(copy + u"\r\n"), std::u16string::npos);
  auto children = rootChildren(copy);
  // The plant root takes the name of the new container, so the old name "Plant" has to be gone
  // from the copy.
  EXPECT_NE(std::find(children.begin(), children.end(), copy), children.end());
  EXPECT_EQ(std::find(children.begin(), children.end(), u"Plant"), children.end());
  children = rootChildren(name_);  // the original is untouched
  EXPECT_NE(std::find(children.begin(), children.end(), u"Plant"), children.end());
  EXPECT_TRUE(skListDir(tmp_).empty());
}

// Container names compare without letter case: a restore under a listed container's name in
// other letters, given or archived, is a restore onto that container and refused as one. It
// writes no files of its own, lists nothing, and leaves the container as it was (its plant root
// was renamed after the restored one's name).
TEST_P(SafeKeepDbTest, ARestoreUnderAListedNameInOtherLettersIsRefused) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  const fs::path zip = client_ / "box.zip";
  skExpectOneCompletion(*backup(name_, zip), S_OK, managerIdentity());
  const std::u16string lower = qx::toLower(name_);
  // "Bk1234" becomes "bk1234". If the two were equal, the test would show nothing about letter
  // case.
  ASSERT_NE(lower, name_);
  const auto before = skListDir(dir_);
  const std::u16string listed = list();
  auto rec = ComPtr<SkRecorder>::attach(new SkRecorder);
  DWORD cookie = 0;
  const HRESULT started =
      sk_->RestoreContainer(clientObject(zip, FILETRANSFER_MODE_READ).get(), lower.c_str(), rec.get(), &cookie);
  EXPECT_EQ(started, QX_E_DATABASE_EXISTS);
  // If the restore was started after all, it is brought to its end here, so that the listings
  // below are not taken while it is running.
  if (SUCCEEDED(started)) {
    EXPECT_TRUE(rec->waitEnd());
    sk_->Revoke(cookie);
  }
  EXPECT_EQ(skListDir(dir_), before);
  EXPECT_EQ(list(), listed);
  auto children = rootChildren(name_);
  EXPECT_NE(std::find(children.begin(), children.end(), u"Plant"), children.end());
  // The archive's own name against a container listed in other letters: refused by the restore.
  ASSERT_EQ(mgr_->DeleteContainer(name_.c_str()), S_OK);
  ASSERT_NO_FATAL_FAILURE(makeSource(lower));
  const auto lowerBefore = skListDir(dir_);
  const std::u16string lowerListed = list();
  // With no name given, the clash is known only once the archive has been read. The call therefore
  // succeeds and the refusal comes as the completion, unlike the one above.
  skExpectOneCompletion(*restore(zip, u""), QX_E_DATABASE_EXISTS, managerIdentity());
  EXPECT_EQ(skListDir(dir_), lowerBefore);
  EXPECT_EQ(list(), lowerListed);
  children = rootChildren(lower);
  EXPECT_NE(std::find(children.begin(), children.end(), u"Plant"), children.end());
  EXPECT_TRUE(skListDir(tmp_).empty());
}

TEST_P(SafeKeepDbTest, AnArchiveFromOneBackendRestoresOnTheOther) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  const fs::path zip = client_ / "box.zip";
  skExpectOneCompletion(*backup(name_, zip), S_OK, managerIdentity());
  ASSERT_EQ(mgr_->DeleteContainer(name_.c_str()), S_OK);
  if (GetParam() == SkBackend::Sqlite) {
    ASSERT_NO_FATAL_FAILURE(postgresOrSkip());
    // The helper's skip ended the helper alone; without this return the test would go on with the
    // first backend.
    if (IsSkipped()) return;
  } else {
    useSqlite();
  }
  auto rec = restore(zip, u"");
  skExpectOneCompletion(*rec, S_OK, managerIdentity());
  EXPECT_EQ(valueOf(name_), 4711);
}

// The backup writes an entry of 4 GiB or more in zip64 form: such an archive restores byte for
// byte, whatever the sizes and places of its entries stand in.
TEST_P(SafeKeepDbTest, AZip64ArchiveRestoresByteForByte) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  const fs::path plain = client_ / "box.zip", zip64 = client_ / "box64.zip";
  skExpectOneCompletion(*backup(name_, plain), S_OK, managerIdentity());
  const auto entries = skReadZip(plain);
  ASSERT_EQ(entries.size(), 4u);
  std::vector<SkEntry> same;
  // The same names and bytes, packed anew in the other form. A difference after the restore can
  // then come only from how the archive is read.
  for (const auto& e : entries) same.push_back({e.name, e.data});
  ASSERT_NO_FATAL_FAILURE(skWriteZip64(zip64, same));
  qxcont::ArchiveContent ac;
  ASSERT_EQ(qxcont::checkArchive(zip64, ac), S_OK);
  EXPECT_EQ(ac.stem, name_);
  // Sizes taken from the plain 32-bit fields would all be 0xFFFFFFFF, so equality shows that the
  // zip64 field was used.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ac.size[i], entries[i].data.size()) << i;

  // Read before the container is deleted, as the files go with it.
  const std::string cfgBytes = skReadAll(cfg(name_)), tndBytes = skReadAll(tnd(name_));
  ASSERT_EQ(mgr_->DeleteContainer(name_.c_str()), S_OK);
  auto rec = restore(zip64, u"");
  skExpectOneCompletion(*rec, S_OK, managerIdentity());
  // Compared inside EXPECT_TRUE, so a failure prints the short message and not the whole binary
  // content.
  EXPECT_TRUE(skReadAll(cfg(name_)) == cfgBytes) << "the .cfg differs";
  EXPECT_TRUE(skReadAll(tnd(name_)) == tndBytes) << "the .tnd differs";
  EXPECT_EQ(valueOf(name_), 4711);
  EXPECT_TRUE(skListDir(tmp_).empty());
}

// An archive whose heap file the heap refuses (the heap fuzz corpus's 80-byte file, left open by
// a killed process with a free queue link out of the file, as the .tnd; a .cfg cut short) fails
// with ERROR_FILE_CORRUPT before anything is put in place: the container folder, the list and
// the databases are as they were, and there is no container to open.
TEST_P(SafeKeepDbTest, AnArchiveWithADamagedHeapFileIsRefusedAndChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  const fs::path zip = client_ / "box.zip";
  skExpectOneCompletion(*backup(name_, zip), S_OK, managerIdentity());
  const auto entries = skReadZip(zip);
  ASSERT_EQ(entries.size(), 4u);
  const std::string stray =
      skReadAll(qx::test::sourceDir() / "container/qxutilcls/tests/fuzz/seeds/heap/regress-unclean-growth.tnd");
  // A missing file would be read as an empty string, so this also catches a wrong path.
  ASSERT_EQ(stray.size(), 80u);
  ASSERT_EQ(mgr_->DeleteContainer(name_.c_str()), S_OK);
  // Indexes into the archive's fixed order: 2 is the .tnd, 1 the .cfg. The other entries keep
  // their good content, so the refusal can be traced to the one that was changed.
  for (int damaged : {2, 1}) {
    SCOPED_TRACE(entries[damaged].name);
    std::vector<SkEntry> content;
    for (const auto& e : entries) content.push_back({e.name, e.data});
    content[damaged].data = damaged == 2 ? stray : content[damaged].data.substr(0, content[damaged].data.size() / 2);
    const fs::path bad = client_ / "damaged.zip";
    ASSERT_NO_FATAL_FAILURE(skWriteZip(bad, content));
    const auto before = skListDir(dir_);
    const std::u16string listBefore = list();
    auto rec = restore(bad, u"");
    // 1392 is 0x570, so the code is 0x80070570.
    EXPECT_EQ(rec->completions(), std::vector<HRESULT>{HRESULT_FROM_WIN32(1392)});  // ERROR_FILE_CORRUPT
    EXPECT_EQ(skListDir(dir_), before);
    EXPECT_TRUE(skListDir(tmp_).empty());
    EXPECT_EQ(list(), listBefore);
    EXPECT_FALSE(dbExists(name_));
    EXPECT_EQ(rootChildren(name_), std::vector<std::u16string>{u"<not opened>"});
  }
}

// Archives refused before anything is written: nothing new in the container folder or the
// temporary folder, no database, no list entry.
TEST_P(SafeKeepDbTest, BadArchivesAreRefusedAndLeaveNothing) {
  const std::string s = "Arc" + std::to_string(getpid());
  const SkEntry ini{s + ".ini", "[QX_ContainerVersion]\r\n"}, cfgE{s + ".cfg", std::string(3000, 'c')},
      tndE{s + ".tnd", std::string(3000, 't')}, bak{s + ".backup", "not a database"};
  struct Case {
    const char* what;
    std::vector<SkEntry> entries;
    std::u16string target;
    HRESULT hr;
  };
  // The code for archives whose entries or names do not fit: four entries in the order .ini, .cfg,
  // .tnd, .backup with one common stem, that stem and the target both usable as a container name.
  const HRESULT content = QX_E_ARCHIVE_CONTENT;
  const std::vector<Case> cases = {
      {"three entries", {ini, cfgE, tndE}, u"", content},
      {"five entries", {ini, cfgE, tndE, bak, {s + ".txt", "x"}}, u"", content},
      {"reordered", {ini, tndE, cfgE, bak}, u"", content},
      {"another stem", {ini, {"Other.cfg", "c"}, tndE, bak}, u"", content},
      {"extension case", {ini, {s + ".CFG", "c"}, tndE, bak}, u"", content},
      {"no extension", {{s, "x"}, cfgE, tndE, bak}, u"", content},
      {"folder", {{"d/" + s + ".ini", "x"}, cfgE, tndE, bak}, u"", content},
      {"stem not a name", {{"a:b.ini", "x"}, {"a:b.cfg", "c"}, {"a:b.tnd", "t"}, {"a:b.backup", "b"}}, u"", content},
      {"stem .", {{"..ini", "x"}, {"..cfg", "c"}, {"..tnd", "t"}, {"..backup", "b"}}, u"", content},
      {"stem with a trailing dot", {{s + "..ini", "x"}, {s + "..cfg", "c"}, {s + "..tnd", "t"}, {s + "..backup", "b"}},
       u"", content},
      {"stem with a lone surrogate",  // U+D800 as three bytes, which UTF-8 does not allow
       {{s + "\xED\xA0\x80.ini", "x"}, {s + "\xED\xA0\x80.cfg", "c"}, {s + "\xED\xA0\x80.tnd", "t"},
        {s + "\xED\xA0\x80.backup", "b"}},
       u"", content},
      {"target .", {ini, cfgE, tndE, bak}, u".", content},
      {"target with a trailing dot", {ini, cfgE, tndE, bak}, u"New.", content},
      {"target with a lone surrogate", {ini, cfgE, tndE, bak}, u"New\xDC00", content},
      {"target not a name", {ini, cfgE, tndE, bak}, u"x/y", content},
      {"target with ..", {ini, cfgE, tndE, bak}, u"..", content},
      {"database unreadable", {ini, cfgE, tndE, bak}, u"", E_FAIL},  // any failure; checked below
  };
  const auto before = skListDir(dir_);
  const std::u16string listBefore = list();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path zip = client_ / (std::string(c.what) + ".zip");
    ASSERT_NO_FATAL_FAILURE(skWriteZip(zip, c.entries));
    auto rec = restore(zip, c.target);
    auto done = rec->completions();
    ASSERT_EQ(done.size(), 1u);
    // E_FAIL in the table stands for any failing code, because the exact one for an unreadable
    // database is left to the layer that reports it.
    if (c.hr == E_FAIL)
      EXPECT_TRUE(FAILED(done[0]));
    else
      EXPECT_EQ(done[0], c.hr);
    EXPECT_EQ(skListDir(dir_), before);
    EXPECT_TRUE(skListDir(tmp_).empty());
    EXPECT_EQ(list(), listBefore);
    EXPECT_FALSE(dbExists(qx::toUtf16(s)));
  }

  // Not an archive, and an archive cut short.
  const fs::path good = client_ / "good.zip";
  ASSERT_NO_FATAL_FAILURE(skWriteZip(good, {ini, cfgE, tndE, bak}));
  // Half of these bytes make the truncated case. The directory of a zip archive stands at its end,
  // so it is lost and the file can no longer be opened as one.
  std::string bytes = skReadAll(good);
  struct Broken {
    const char* what;
    std::string bytes;
  };
  for (const Broken& b : {Broken{"garbage", std::string(5000, 'g')}, Broken{"truncated", bytes.substr(0, bytes.size() / 2)}}) {
    SCOPED_TRACE(b.what);
    const fs::path zip = client_ / (std::string(b.what) + ".zip");
    std::ofstream(zip, std::ios::binary) << b.bytes;
    auto rec = restore(zip, u"");
    EXPECT_EQ(rec->completions(), std::vector<HRESULT>{QX_E_ARCHIVE_READ});
    EXPECT_EQ(skListDir(dir_), before);
    EXPECT_TRUE(skListDir(tmp_).empty());
  }
}

// Entries declaring more than the disks hold are refused before anything is extracted; an entry
// holding other than it declares fails while it is extracted, and leaves nothing.
TEST_P(SafeKeepDbTest, AZipBombIsRefusedAndLeavesNothing) {
  const std::string s = "Bomb" + std::to_string(getpid());
  const std::vector<SkEntry> entries = {{s + ".ini", "i"}, {s + ".cfg", "c"}, {s + ".tnd", "t"}, {s + ".backup", "b"}};
  const fs::path zip = client_ / "bomb.zip";
  // Declared sizes beyond the free space are refused (sums that would wrap included).
  for (unsigned long long big : {1ull << 60, ~0ull}) {
    qxcont::ArchiveContent ac;
    // The places follow the entries: 3 is the .backup, 1 and 2 are the heap files. Each kind is
    // made too big in turn, so that the room for the database file and the room for the container
    // files are both seen to be checked.
    ac.size[3] = big;
    EXPECT_EQ(qxcont::archiveFits(ac, dir_, tmp_), kSkDiskFull);
    ac.size[3] = 0;
    ac.size[1] = big;
    ac.size[2] = big;
    EXPECT_EQ(qxcont::archiveFits(ac, dir_, tmp_), kSkDiskFull);
  }
  EXPECT_EQ(qxcont::archiveFits(qxcont::ArchiveContent{}, dir_, tmp_), S_OK);
  // An entry that declares about 4 GiB, or 5 GiB (in the zip64 extra field), and holds one byte.
  for (unsigned long long declared : {0xFFFFFFF0ull, 5ull << 30}) {
    SCOPED_TRACE(declared);
    ASSERT_NO_FATAL_FAILURE(skWriteBomb(zip, entries, declared));
    qxcont::ArchiveContent ac;
    // The check passes, since names and order are right; the declared size is taken over as it
    // stands and is judged afterwards by archiveFits.
    ASSERT_EQ(qxcont::checkArchive(zip, ac), S_OK);
    EXPECT_EQ(ac.size[3], declared);
    // On a disk with less room than declared the archive is refused before extraction.
    const HRESULT want = qxcont::archiveFits(ac, dir_, tmp_) == S_OK ? QX_E_ARCHIVE_READ : kSkDiskFull;
    const auto before = skListDir(dir_);
    auto rec = restore(zip, u"");
    EXPECT_EQ(rec->completions(), std::vector<HRESULT>{want});
    EXPECT_EQ(skListDir(dir_), before);
    EXPECT_TRUE(skListDir(tmp_).empty());
    EXPECT_FALSE(dbExists(qx::toUtf16(s)));
  }
}

// An archive whose files need more room than the disks have is refused as a full disk (its text
// tells the user so), not as an archive that cannot be read; a container folder that does not
// exist is named as a missing path, not as a full disk. Either leaves nothing.
TEST_P(SafeKeepDbTest, AnArchiveWithoutRoomIsRefusedByItsCause) {
  const std::string s = "Room" + std::to_string(getpid());
  const std::vector<SkEntry> entries = {{s + ".ini", "i"}, {s + ".cfg", "c"}, {s + ".tnd", "t"}, {s + ".backup", "b"}};
  struct Case {
    const char* what;
    unsigned long long declared;  // 0: as written
    bool folderMissing;
    HRESULT hr;
  };
  // The first case declares 2^50 bytes, one pebibyte, so it counts on the test machine having less
  // than that free.
  const Case cases[] = {
      {"larger than the disks", 1ull << 50, false, kSkDiskFull},
      {"no container folder", 0, true, static_cast<HRESULT>(0x80070003u)},  // ERROR_PATH_NOT_FOUND
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path zip = client_ / (std::string(c.what) + ".zip");
    if (c.declared)
      ASSERT_NO_FATAL_FAILURE(skWriteBomb(zip, entries, c.declared));
    else
      ASSERT_NO_FATAL_FAILURE(skWriteZip(zip, entries));
    // The folder "gone" is not created by the test, and a check below sees that the restore has
    // not created it either.
    const fs::path folder = c.folderMissing ? dir_ / "gone" : dir_;
    skSetText(kSkContainerKey, u"Dir", qx::toUtf16(folder.string()));
    const auto before = skListDir(dir_);
    auto rec = restore(zip, u"");
    // Set back before the checks, so that the next case and TearDown work with the real folder
    // again.
    skSetText(kSkContainerKey, u"Dir", qx::toUtf16(dir_.string()));
    EXPECT_EQ(rec->completions(), std::vector<HRESULT>{c.hr});
    EXPECT_EQ(skListDir(dir_), before);
    if (c.folderMissing) {
      EXPECT_FALSE(fs::exists(folder));
    }
    EXPECT_TRUE(skListDir(tmp_).empty());
    EXPECT_FALSE(dbExists(qx::toUtf16(s)));
  }
}

TEST_P(SafeKeepDbTest, AnEntryFailingItsCrcIsRefusedAndItsFileRemoved) {
  const std::string s = "Crc" + std::to_string(getpid());
  const fs::path zip = client_ / "crc.zip";
  const std::string marker = "CFG-CONTENT-0123456789";
  ASSERT_NO_FATAL_FAILURE(skWriteZip(zip, {{s + ".ini", "i"}, {s + ".cfg", marker}, {s + ".tnd", "t"}, {s + ".backup", "b"}},
                                     0));
  // The entries were stored with method 0, so the marker stands in the file as plain text and can
  // be found.
  std::string bytes = skReadAll(zip);
  size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  // Turns the "-" after "CFG" into an "X". Length and headers stay as they were, so the checksum
  // is the one thing that no longer agrees.
  bytes[at + 3] = 'X';
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
  const auto before = skListDir(dir_);
  auto rec = restore(zip, u"");
  EXPECT_EQ(rec->completions(), std::vector<HRESULT>{QX_E_ARCHIVE_CRC});
  EXPECT_EQ(skListDir(dir_), before);
  EXPECT_TRUE(skListDir(tmp_).empty());
}

TEST_P(SafeKeepDbTest, AnExistingContainerFileIsNotTouched) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  const fs::path zip = client_ / "box.zip";
  skExpectOneCompletion(*backup(name_, zip), S_OK, managerIdentity());
  const std::u16string other = name_ + u"X";
  // A file without a container: the name is not listed and has no database, so the refusal has to
  // come from finding the file itself.
  std::ofstream(cfg(other), std::ios::binary) << "keep me";
  auto rec = restore(zip, other);
  auto done = rec->completions();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(FAILED(done[0]));
  EXPECT_EQ(skReadAll(cfg(other)), "keep me");
  // The .tnd had no file in its way, so its absence shows that the failed restore did not leave
  // half a container behind.
  EXPECT_FALSE(fs::exists(tnd(other)));
  EXPECT_FALSE(dbExists(other));
  EXPECT_TRUE(skListDir(tmp_).empty());
}

TEST_P(SafeKeepDbTest, AFailureAfterTheDatabaseWasRestoredDropsItAgain) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_, /*withPlant=*/false));
  const fs::path zip = client_ / "box.zip";
  skExpectOneCompletion(*backup(name_, zip), S_OK, managerIdentity());
  const std::u16string copy = name_ + u"New";
  databases_.push_back(copy);
  // No plant root node to rename: the restore fails at its last step.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto rec = restore(zip, copy);
    EXPECT_EQ(rec->completions(), std::vector<HRESULT>{E_FAIL});
    EXPECT_FALSE(dbExists(copy));
    EXPECT_FALSE(fs::exists(cfg(copy)));
    EXPECT_FALSE(fs::exists(tnd(copy)));
    EXPECT_EQ(list().find(copy + u"\r\n"), std::u16string::npos);
    EXPECT_TRUE(skListDir(tmp_).empty());
  }
}

TEST_P(SafeKeepDbTest, AFailingPreparationEndsTheBackupWithItsCode) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  g_skPrepareResult = static_cast<HRESULT>(0x80041234u);
  const fs::path zip = client_ / "box.zip";
  auto rec = backup(name_, zip);
  skExpectOneCompletion(*rec, static_cast<HRESULT>(0x80041234u), managerIdentity());
  // The preparation runs between the points 5 and 10, so its failure leaves 5 as the only
  // progress.
  EXPECT_EQ(rec->progress(), std::vector<ULONG>{5});
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_TRUE(skListDir(tmp_).empty());
  auto* impl = static_cast<Monitor::TContainerManager*>(mgr_.get());
  // The entry made for the backup must be gone from the manager's table, or the container would go
  // on counting as in use.
  EXPECT_EQ(impl->Table()->Count(), 0u);  // given back
}

TEST_P(SafeKeepDbTest, RefusalsBeforeAnyThreadStarts) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  // One recorder serves all the calls below. Refusals are given as return codes, and the last
  // check sees that no event reached it.
  auto rec = ComPtr<SkRecorder>::attach(new SkRecorder);
  auto target = clientObject(client_ / "x.zip", FILETRANSFER_MODE_WRITE);
  DWORD cookie = 0;
  EXPECT_EQ(sk_->BackupContainer(nullptr, target.get(), rec.get(), &cookie), E_INVALIDARG);
  EXPECT_EQ(sk_->BackupContainer(name_.c_str(), nullptr, rec.get(), &cookie), E_INVALIDARG);
  EXPECT_EQ(sk_->BackupContainer(name_.c_str(), target.get(), nullptr, &cookie), E_INVALIDARG);
  EXPECT_EQ(sk_->BackupContainer(name_.c_str(), target.get(), rec.get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(sk_->RestoreContainer(nullptr, u"", rec.get(), &cookie), E_INVALIDARG);
  {
    ComPtr<IObjectContainer> c;
    ASSERT_EQ(mgr_.query<IContainerManager2>()->OpenContainer(name_.c_str(), c.put()), S_OK);
    EXPECT_EQ(sk_->BackupContainer(name_.c_str(), target.get(), rec.get(), &cookie), QX_E_CONTAINER_OPEN);
    mgr_.query<IContainerManager2>()->CloseContainer(c.get());
  }
  // A database of the target name exists.
  EXPECT_EQ(sk_->RestoreContainer(target.get(), name_.c_str(), rec.get(), &cookie), QX_E_DATABASE_EXISTS);
  // A cookie that was not handed out is answered like one already revoked.
  EXPECT_EQ(sk_->Revoke(12345), S_FALSE);
  EXPECT_TRUE(rec->events().empty());
}

// A stop while the archive travels: the transfer is cancelled and its failure ends the backup,
// whether the client revokes or the manager goes away.
TEST_P(SafeKeepDbTest, AStopDuringTheTransferCancelsIt) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  {
    // Random text in the database makes an archive of several chunks.
    std::mt19937 gen(7);
    std::string noise(400000, 'a');
    // Hex digits carry 4 bits each, so 400000 of them cannot be packed much below 200000 bytes,
    // and they need no quoting in the SQL text. The fixed seed gives the same data in each run.
    for (auto& ch : noise) ch = "0123456789abcdef"[gen() % 16];
    exec(name_, u"CREATE TABLE n (b TEXT)");
    exec(name_, u"INSERT INTO n (b) VALUES ('" + qx::toUtf16(noise) + u"')");
  }
  for (bool byRelease : {false, true}) {
    SCOPED_TRACE(byRelease ? "manager released" : "revoked");
    if (byRelease) {
      // A manager of its own for the second pass, because this one is released in the course of
      // the test.
      mgr_ = newManager();
      sk_ = mgr_.query<ISafeKeepContainer>();
    }
    const fs::path zip = client_ / (byRelease ? "r.zip" : "v.zip");
    auto inner = clientObject(zip, FILETRANSFER_MODE_WRITE);
    auto gate = ComPtr<SkGatedPartner>::attach(new SkGatedPartner(inner.get()));
    auto rec = ComPtr<SkRecorder>::attach(new SkRecorder);
    DWORD cookie = 0;
    ASSERT_EQ(sk_->BackupContainer(name_.c_str(), gate.get(), rec.get(), &cookie), S_OK);
    // From here on the transfer is under way and stuck in its first chunk, so the stop meets it in
    // the middle and not before or after.
    ASSERT_TRUE(gate->waitEntered());
    // Hands the stopper's thread id to the test, which needs it to see when that thread has come
    // to wait.
    std::promise<int> tidOf;
    auto tidFuture = tidOf.get_future();
    std::thread stopper([&] {
      tidOf.set_value(qx::test::currentThreadId());
      if (byRelease) {
        // Both pointers refer to the one manager, so it goes away with the second reset, and that
        // call has to wait for the worker.
        sk_.reset();
        mgr_.reset();
      } else {
        EXPECT_EQ(sk_->Revoke(cookie), S_OK);
      }
    });
    // The stopper waits for the worker, and the worker inside the transfer's cancel.
    ASSERT_TRUE(qx::test::waitUntilBlocked(tidFuture.get()));
    ASSERT_NE(rec->workerTid, 0);
    EXPECT_TRUE(qx::test::waitUntilBlocked(rec->workerTid));
    // Opened only after both threads are seen waiting, when the cancel has been asked for. Opened
    // earlier, the transfer could run to its end and the backup would succeed.
    gate->release();
    stopper.join();
    EXPECT_EQ(rec->completions(), std::vector<HRESULT>{FILETRANSFER_E_CANCELLED});
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_TRUE(skListDir(tmp_).empty());
    // After the release there is no manager left to ask, so the second revoke belongs to the other
    // pass.
    if (!byRelease) {
      EXPECT_EQ(sk_->Revoke(cookie), S_FALSE);
    }
  }
}

TEST(SafeKeepArchive, VersionSectionIsByteExact) {
  // The container's version and the database version it is compatible with, three parts each. They
  // are written to the section as Major, Minor, Release and the matching Compatible lines.
  const DWORD v[3] = {3, 2, 53}, c[3] = {22, 0, 0};
  EXPECT_EQ(qxcont::versionSection(v, c, 1033, 1),
            "[QX_ContainerVersion]\r\nMajor=3\r\nMinor=2\r\nRelease=53\r\nCompatibleMajor=22\r\nCompatibleMinor=0\r\n"
            "CompatibleRelease=0\r\nLangID=1033\r\nSystemOfUnits=1\r\n");
}

// The transfer's outcome decides the backup's: a result from another source, or none, is E_FAIL;
// a failed transfer gives its code.
TEST_P(SafeKeepDbTest, TheTransfersResultIsChecked) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  auto f = ComPtr<SkFactory<SkFakeAsync>>::attach(new SkFactory<SkFakeAsync>);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_FileTransferAsync, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  const struct {
    SkOutcome outcome;
    HRESULT hr;
  } cases[] = {{SkOutcome::WrongSource, E_FAIL}, {SkOutcome::NoResult, E_FAIL},
               {SkOutcome::Failed, static_cast<HRESULT>(0x80041111u)}};
  for (const auto& c : cases) {
    g_skOutcome = c.outcome;
    auto rec = backup(name_, client_ / "x.zip");
    skExpectOneCompletion(*rec, c.hr, managerIdentity());
    EXPECT_EQ(rec->progress(), kBackupHead);  // no 100
    EXPECT_TRUE(skListDir(tmp_).empty());
  }
  CoRevokeClassObject(cookie);
}

// A stop outside the transfer ends the operation at its next progress point.
TEST_P(SafeKeepDbTest, AStopIsSeenAtTheNextProgressPoint) {
  ASSERT_NO_FATAL_FAILURE(makeSource(name_));
  auto rec = ComPtr<SkRecorder>::attach(new SkRecorder);
  // Holds the worker in the middle of a step well before the transfer, so there is nothing to
  // cancel and the stop has to be noticed by the operation itself.
  rec->holdAt = 10;
  auto target = clientObject(client_ / "x.zip", FILETRANSFER_MODE_WRITE);
  DWORD cookie = 0;
  ASSERT_EQ(sk_->BackupContainer(name_.c_str(), target.get(), rec.get(), &cookie), S_OK);
  ASSERT_TRUE(rec->waitHeld());
  std::promise<int> tidOf;
  auto tidFuture = tidOf.get_future();
  std::thread stopper([&] {
    tidOf.set_value(qx::test::currentThreadId());
    EXPECT_EQ(sk_->Revoke(cookie), S_OK);
  });
  // Revoke waits for the worker, so the blocked thread shows that the stop has been requested.
  // Releasing the hold before that could let the backup run on past the next point.
  ASSERT_TRUE(qx::test::waitUntilBlocked(tidFuture.get()));  // the stop is asked
  rec->releaseHold();
  stopper.join();
  // The 15 is missing: the stop is looked at before the next point is sent, and the operation ends
  // there with its own code.
  EXPECT_EQ(rec->progress(), (std::vector<ULONG>{5, 10}));
  EXPECT_EQ(rec->completions(), std::vector<HRESULT>{QX_E_SAFEKEEP_STOPPED});
  EXPECT_TRUE(skListDir(tmp_).empty());
  EXPECT_EQ(static_cast<Monitor::TContainerManager*>(mgr_.get())->Table()->Count(), 0u);
}

TEST(SafeKeepTransferHandler, MapsProgressAndKeepsTheResult) {
  // A plain recorder without a lock, because the handler under test is called and forwards on this
  // one thread.
  struct Seen final : qx::ComObject<Seen, IEventHandler> {
    HRESULT EvDataChanged(IUnknown* sender, DWORD type, IUnknown* data) override {
      ComPtr<IIntScalar> s;
      if (data && SUCCEEDED(data->QueryInterface(IID_IIntScalar, s.put_void()))) values.push_back(s->GetValue());
      senders.push_back(sender);
      types.push_back(type);
      return S_OK;
    }
    HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
    std::vector<ULONG> values;
    std::vector<IUnknown*> senders;
    std::vector<DWORD> types;
  };
  // This test has no fixture to register the components, so it does so for the two libraries whose
  // objects it creates.
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltValueObjects").string(),
                                 qx::test::componentPath("ZeltCommon_HelperCls").string()}),
            0);
  auto seen = ComPtr<Seen>::attach(new Seen);
  auto sig = std::make_shared<qxcont::SafeKeepSignals>();
  int senderTag = 0;
  // An address that serves as a tag to be recognised in the forwarded events. No object stands
  // behind it, so it must not be called through.
  auto* sender = reinterpret_cast<IUnknown*>(&senderTag);
  // Base 55 and span 40: a transfer at 50 percent is forwarded as 55 + 40 * 50 / 100 = 75, and one
  // at 100 as 95. The value 250 is held at 95 as well, so the range is not left.
  auto h = ComPtr<qxcont::TransferHandler>::attach(new qxcont::TransferHandler(sig, 55, 40, sender, seen.get()));
  for (ULONG v : {0u, 50u, 100u, 250u}) {
    ComPtr<IIntScalar> s;
    ASSERT_EQ(CoCreateInstance(CLSID_IntScalar, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, s.put_void()), S_OK);
    s->SetValue(v);
    EXPECT_EQ(h->EvDataChanged(nullptr, 3, s.get()), S_OK);
  }
  EXPECT_EQ(seen->values, (std::vector<ULONG>{55, 75, 95, 95}));
  EXPECT_EQ(seen->senders, std::vector<IUnknown*>(4, sender));
  EXPECT_EQ(seen->types, std::vector<DWORD>(4, 3u));
  EXPECT_EQ(h->EvDataChanged(nullptr, 3, nullptr), E_INVALIDARG);
  EXPECT_EQ(h->EvDataChanged(nullptr, 7, seen.get()), E_FAIL);
  // Neither the progress without data nor the unknown type may count as the end of the transfer,
  // or a waiting backup would go on too early.
  EXPECT_FALSE(sig->done);
  ComPtr<IARVSetErrorInfo> r;
  ASSERT_EQ(CoCreateInstance(CLSID_TARVErrorInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IARVSetErrorInfo, r.put_void()),
            S_OK);
  r->SetHR(static_cast<HRESULT>(0x80040805u));
  // The result event keeps the object for Result() and sets done, which tells the waiting side
  // that the transfer is over.
  EXPECT_EQ(h->EvDataChanged(nullptr, 2, r.get()), S_OK);
  EXPECT_TRUE(sig->done);
  auto got = h->Result();
  ASSERT_TRUE(got);
  HRESULT hr = S_OK;
  got->GetHR(&hr);
  EXPECT_EQ(hr, static_cast<HRESULT>(0x80040805u));
  EXPECT_EQ(seen->values.size(), 4u);  // the result is not forwarded
}

}  // namespace
