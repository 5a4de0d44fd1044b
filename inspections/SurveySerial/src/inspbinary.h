// The inspection file stream: CBinaryWriter writes a set as version 6, CBinaryReader reads
// versions 1 to 6 (docs/inspection-file.md). Both throw hubx::CHResError; the formatter turns it
// into its result.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "SurveySerial/SurveySerial.h"
#include "qx/comptr.h"
#include "qx/syserror.h"

namespace survey {

// The library's own codes of inspection files.
inline constexpr HRESULT kInspIncompatible = static_cast<HRESULT>(0x80040400);  // cannot be written
inline constexpr HRESULT kInspCrc = static_cast<HRESULT>(0x80040401);           // stored CRC differs
inline constexpr HRESULT kInspCorrupt = static_cast<HRESULT>(0x80040402);       // short or malformed
inline constexpr HRESULT kInspShortWrite = static_cast<HRESULT>(0x80040403);    // sink wrote less
inline constexpr HRESULT kInspZipCrc = static_cast<HRESULT>(0x80040404);        // zip member's CRC
inline constexpr HRESULT kInspUnzip = static_cast<HRESULT>(0x80040405);         // archive unreadable
inline constexpr HRESULT kInspZip = static_cast<HRESULT>(0x80040406);           // archive unwritable
// A file or member larger than any inspection stream can be.
inline constexpr HRESULT kInspTooLarge = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);

// Throws CHResError(hr) without text.
[[noreturn]] void failWith(HRESULT hr);

inline constexpr uint8_t kInspMagic[8] = {'B', 'R', 'E', 'M', '-', '2', 0x1A, 0x00};
inline constexpr uint32_t kInspVersion = 6;

// Writes one set to the sink: the stream is built in memory, then handed to the sink with its
// CRC-32 as the last four bytes.
class CBinaryWriter {
 public:
  virtual ~CBinaryWriter() = default;
  // Throws CHResError: 0x80040400 for what the stream cannot express, 0x80040403 for a short
  // sink, the code of a failed conversion or call.
  void Write(const TInspection2_struct& set);

 protected:
  // Writes n bytes; answers how many were written (or throws).
  virtual ULONG Sink(const void* p, ULONG n) = 0;

 private:
  void put(const void* p, size_t n);
  void flush();
  std::vector<uint8_t> buf_;
  uint32_t crc_ = 0;
};

// The largest stream the format holds (version 6; older versions are smaller): 65535 machines
// and 65535 items of every list, each with its texts at their longest and 65535 sync items,
// rotations or cutting bands, both pools at their 32-bit totals (the sample pool's entries with
// the 2 bytes more of their counts that its keys do not count), the names and the CRC. About 69 GB.
namespace inspsize {
inline constexpr uint64_t kMax16 = 0xFFFF;
inline constexpr uint64_t kPoint = 16 + 5 + 16;  // header, Dir, Abbrev
inline constexpr uint64_t kMachine = 40 + 4 * 255;
inline constexpr uint64_t kWave = kPoint + 48 + 2 + kMax16 * 6 + 16;
inline constexpr uint64_t kSpectrum = kPoint + 72 + 2 + kMax16 * 6 + 16;
inline constexpr uint64_t kParameter = kPoint + 6 + 16;
inline constexpr uint64_t kBand = kPoint + 32 + 2 + kMax16 * 2 + 6 + 16 + 16;
inline constexpr uint64_t kPools = 4 + 0xFFFFFFFFull + 2 * 2 * kMax16 + 4 + 0xFFFFFFFFull;
}  // namespace inspsize
inline constexpr uint64_t kMaxInspectionBytes =
    34 + inspsize::kMax16 * inspsize::kMachine + 4 * 2 +
    inspsize::kMax16 * (inspsize::kWave + inspsize::kSpectrum + inspsize::kParameter + inspsize::kBand) +
    inspsize::kPools + 3 * 255 + 4;

// Reads one set from the source: `size` bytes in all (at most kMaxInspectionBytes), the last four
// the CRC-32 of those before. The stream is parsed as it is read, through a window of a few
// blocks; every count is checked against what remains before anything is allocated, and arrays
// are filled piece by piece. A stream that fails to parse is read to its end all the same, so
// that a wrong CRC is answered as such (0x80040401) before the fault it caused.
class CBinaryReader {
 public:
  virtual ~CBinaryReader() = default;
  // Fills set (its record zero on entry; on failure nothing stays in it). Throws CHResError.
  void Read(TInspection2_struct* set, uint64_t size);

 protected:
  // Reads up to n bytes; answers how many were read (or throws).
  virtual ULONG Source(void* p, ULONG n) = 0;
  // After the last byte: the source's own checks of its end (or throws).
  virtual void Finish() {}
};

// A descriptor closed when it goes (without reporting: close() reports).
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  HRESULT close() {
    const int f = fd;
    fd = -1;
    return f >= 0 && ::close(f) != 0 ? qx::hresultFromErrno(errno) : S_OK;
  }
};

// A temporary file beside the target, removed unless it was renamed over it. It is named after the
// target, or with a short name of its own where the target's name leaves no room for the suffix.
struct TempBeside {
  explicit TempBeside(const std::filesystem::path& target) : target(target) {
    std::string pattern = target.string() + ".XXXXXX";
    if (target.filename().string().size() + 7 > NAME_MAX) pattern = (target.parent_path() / ".qxsave.XXXXXX").string();
    fd.fd = mkstemp(pattern.data());
    if (fd.fd < 0) failWith(qx::hresultFromErrno(errno));
    path = pattern;
  }
  ~TempBeside() {
    fd.close();
    if (!committed) ::unlink(path.c_str());
  }
  void commit() {
    if (::rename(path.c_str(), target.c_str()) != 0) failWith(qx::hresultFromErrno(errno));
    committed = true;
  }
  std::filesystem::path target, path;
  Fd fd;
  bool committed = false;
};


}  // namespace survey
