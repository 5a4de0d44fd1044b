// The inspection formatter: inspection files saved as path + ".dat" or path + ".zip" (one deflated
// member named after the path's last component + ".dat") and loaded back by extension, through
// byte sinks and sources over files and archives; the loaded set is held by CInspection2Data.
//
// A save writes a temporary file beside the target and renames it over the target only once the
// stream and its close succeeded, so a failed save leaves the old file and no partial one. The
// spreadsheet methods forward to the formatter's CRawXLSWriter.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "hubx/hubx.h"
#include "inspbinary.h"
#include "qx/bytes.h"
#include "qx/syserror.h"
#include "qx/text.h"
#include "qx/zip.h"
#include "surveyserial.h"
#include "xlswriter.h"

namespace survey {
namespace {

namespace fs = std::filesystem;

class CRawBinaryWriter final : public CBinaryWriter {
 public:
  explicit CRawBinaryWriter(int fd) : fd_(fd) {}

 protected:
  ULONG Sink(const void* p, ULONG n) override {
    const auto* b = static_cast<const uint8_t*>(p);
    ULONG done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, b + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) failWith(qx::hresultFromErrno(errno));
      if (w == 0) break;
      done += static_cast<ULONG>(w);
    }
    return done;
  }

 private:
  int fd_;
};

// The member is opened with the first block, when its size tells whether it needs zip64.
class CZipBinaryWriter final : public CBinaryWriter {
 public:
  CZipBinaryWriter(qx::zip::Writer& zip, std::string name) : zip_(zip), name_(std::move(name)) {}
  bool entryOpen() const { return open_; }

 protected:
  ULONG Sink(const void* p, ULONG n) override {
    if (!open_) {
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      if (FAILED(zip_.openMember(name_, local, n >= 0xFFFFFFFFu))) failWith(kInspZip);
      open_ = true;
    }
    if (FAILED(zip_.write(p, n))) failWith(kInspZip);
    return n;
  }

 private:
  qx::zip::Writer& zip_;
  std::string name_;
  bool open_ = false;
};

// Reads a descriptor from its current position.
class CRawBinaryReader final : public CBinaryReader {
 public:
  explicit CRawBinaryReader(int fd) : fd_(fd) {}

 protected:
  ULONG Source(void* p, ULONG n) override {
    for (;;) {
      const ssize_t r = ::read(fd_, p, n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) failWith(qx::hresultFromErrno(errno));
      return static_cast<ULONG>(r);
    }
  }

 private:
  int fd_;
};

// The first member of an archive, inflated as the stream is read; its end checks that it gave
// the bytes it declares and its own CRC.
class CZipBinaryReader final : public CBinaryReader {
 public:
  explicit CZipBinaryReader(qx::zip::MemberReader& member) : member_(member) {}

 protected:
  ULONG Source(void* p, ULONG n) override {
    size_t got = 0;
    fail(member_.read(p, n, &got));
    return static_cast<ULONG>(got);
  }
  void Finish() override {
    uint8_t more = 0;
    size_t got = 0;
    fail(member_.read(&more, 1, &got));
    if (got) failWith(kInspUnzip);
  }

 private:
  static void fail(HRESULT hr) {
    if (FAILED(hr)) failWith(hr == kInspZipCrc || hr == E_OUTOFMEMORY ? hr : kInspUnzip);
  }
  qx::zip::MemberReader& member_;
};

uint64_t sizeOf(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) failWith(qx::hresultFromErrno(errno));
  if (S_ISDIR(st.st_mode)) failWith(qx::hresultFromErrno(EISDIR));  // opens for reading, reads nothing
  return static_cast<uint64_t>(st.st_size);
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The holder of a loaded set: IUnknown and IInspection2Data only.
class CInspection2Data final : public TUnknownT<TUnknown, IInspection2Data> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IInspection2Data) return handOut(static_cast<IInspection2Data*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  void FinalRelease() override {
    if (rec_.Machines) rec_.Machines->Release();
    rec_.Machines = nullptr;
    TUnknownT::FinalRelease();
  }
  HRESULT GetData(TInspection2_struct** ppData) override {
    if (!ppData) return E_INVALIDARG;
    *ppData = &rec_;
    return S_OK;
  }
  TInspection2_struct rec_{};
};

void save(const TInspection2_struct& set, const std::string& path, bool zip) {
  if (!zip) {
    TempBeside tmp(path + ".dat");
    if (fchmod(tmp.fd.fd, 0644) != 0) failWith(qx::hresultFromErrno(errno));
    CRawBinaryWriter(tmp.fd.fd).Write(set);
    HRESULT hr = tmp.fd.close();
    if (FAILED(hr)) failWith(hr);
    tmp.commit();
    return;
  }
  TempBeside tmp(path + ".zip");
  if (fchmod(tmp.fd.fd, 0644) != 0) failWith(qx::hresultFromErrno(errno));
  tmp.fd.close();  // the archive writer opens the file itself
  qx::zip::Writer archive({kInspUnzip, kInspZipCrc, kInspZip});
  if (FAILED(archive.create(tmp.path))) failWith(kInspZip);
  CZipBinaryWriter writer(archive, fs::path(path).filename().string() + ".dat");
  writer.Write(set);
  if (FAILED(archive.closeMember()) || FAILED(archive.close())) failWith(kInspZip);
  tmp.commit();
}

void loadPlain(const std::string& path, TInspection2_struct* rec) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) failWith(qx::hresultFromErrno(errno));
  // Refused from its size before a byte is read when no inspection can be that large.
  const uint64_t size = sizeOf(f.fd);
  CRawBinaryReader(f.fd).Read(rec, size);
  HRESULT hr = f.close();
  if (FAILED(hr)) failWith(hr);
}

void loadZip(const std::string& path, TInspection2_struct* rec) {
  qx::zip::Reader archive({kInspUnzip, kInspZipCrc, kInspUnzip});
  if (FAILED(archive.open(path))) failWith(kInspUnzip);
  qx::zip::Entry e;
  if (archive.next(e) != S_OK) failWith(kInspUnzip);
  // x.zip must hold x.dat as its first member, names compared without case.
  std::string stem = fs::path(path).filename().string();
  stem.resize(stem.size() - 4);
  if (qx::compareNoCaseUtf8(e.name, stem + ".dat") != 0) failWith(kInspUnzip);
  // The size the member declares is refused before anything is inflated when no inspection can be
  // that large; the member is then parsed as it is inflated, never held whole.
  if (e.size > kMaxInspectionBytes) failWith(kInspTooLarge);
  qx::zip::MemberReader member(archive, e);
  if (FAILED(member.open())) failWith(kInspUnzip);
  CZipBinaryReader(member).Read(rec, e.size);
  if (FAILED(archive.close())) failWith(kInspUnzip);
}

struct FormatterInterfaces : IHubx2_InspectionFormatter2, IHubx2_InspectionFormatter3 {};

class CInspectionFormatter2 final : public TUnknownT<TUnknown, FormatterInterfaces> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == IID_IHubx2_InspectionFormatter2) return handOut(static_cast<IHubx2_InspectionFormatter2*>(this), ppv);
      if (riid == IID_IHubx2_InspectionFormatter3) return handOut(static_cast<IHubx2_InspectionFormatter3*>(this), ppv);
    }
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  HRESULT Save(const TInspection2_struct* pData, LPCWSTR path, BOOL zip) override {
    if (!pData || !path || !path[0]) return E_INVALIDARG;
    return guarded([&] { save(*pData, qx::toUtf8(path), zip != FALSE); });
  }

  HRESULT Load(LPCWSTR path, IInspection2Data** ppData) override {
    if (!path || !ppData) return E_INVALIDARG;
    const std::string file = qx::toUtf8(path);
    const std::string name = fs::path(file).filename().string();
    const std::string ext = name.size() >= 4 ? lowerAscii(name.substr(name.size() - 4)) : std::string();
    if (ext != ".dat" && ext != ".zip") return E_INVALIDARG;
    TUnknown* obj = nullptr;
    HRESULT hr = CreateFrameworkObject<CInspection2Data>(nullptr, &obj);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = obj->Init())) {
      obj->NondelegatingRelease();
      return hr;
    }
    auto* holder = static_cast<CInspection2Data*>(obj);
    hr = guarded([&] {
      if (ext == ".dat")
        loadPlain(file, &holder->rec_);
      else
        loadZip(file, &holder->rec_);
    });
    if (FAILED(hr)) {
      obj->NondelegatingRelease();
      return hr;
    }
    *ppData = holder;  // the creation's reference passes to the caller
    return S_OK;
  }

  HRESULT BeginSheetExport() override { return writer_.Begin(); }
  // Without a machine, the set's first machine.
  HRESULT ExportInspectionToSheet(const TInspection2_struct* pData, const TInspMachine_struct* pMachine, LPCWSTR path,
                                  LONG) override {
    if (!pData || !path || !path[0]) return E_INVALIDARG;
    if (!pMachine) {
      if (!pData->Machines || pData->Machines->GetCount() == 0) return E_INVALIDARG;
      pMachine = pData->Machines->GetBuffer();
    }
    return guarded([&] { writer_.ExportMachine(*pData, *pMachine, qx::toUtf8(path)); });
  }
  HRESULT EndSheetExport() override { return writer_.End(); }

 private:
  CRawXLSWriter writer_;

  template <class F>
  static HRESULT guarded(F&& f) {
    try {
      f();
      return S_OK;
    } catch (const hubx::CHResError& e) {
      return e.Error();
    } catch (...) {
      return E_FAIL;
    }
  }
};

}  // namespace

HRESULT createFormatter(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<CInspectionFormatter2>(o, p); }

}  // namespace survey
