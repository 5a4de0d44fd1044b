// The engines of the plain trend file: CTndFileWriter builds a file section by section, and
// CTndFileReader checks a file and answers its sections and the data of interval requests.
// Both work on an open POSIX file descriptor that the caller owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "brem2tndfile.h"

namespace tndfile {

inline constexpr char kMagic[8] = {'F', 'T', 'R', 'E', 'N', 'D', 0x1A, 0};
inline constexpr DWORD kVersion = 2;
inline constexpr DWORD kWriteCodePage = 65001;
inline constexpr uint32_t kHeaderSize = 36;
inline constexpr uint32_t kMachineOffset = 64;
inline constexpr uint32_t kMaxStringBytes = 253;

// The HRESULT of a failed file call (errno).
HRESULT lastFileError();

// The file calls of the engines; tests replace them to make one fail.
struct FileOps {
  ssize_t (*pwrite)(int fd, const void* p, size_t n, off_t at);
  ssize_t (*pread)(int fd, void* p, size_t n, off_t at);
  int (*ftruncate)(int fd, off_t size);
  int (*fsync)(int fd);
};
FileOps& fileOps();

class CTndFileWriter {
 public:
  HRESULT Open(int fd);
  // section 0..6; iid the interface the section requires; object the info object.
  HRESULT Write(int section, const IID* iid, IUnknown* object);
  // Writes the header and the CRC and detaches: the first failure is the result.
  HRESULT Close();
  // The section accepted next (-1 while no file is attached).
  int stage() const { return stage_; }

 private:
  HRESULT put(const void* p, size_t n);
  HRESULT putU8(uint8_t v) { return put(&v, 1); }
  HRESULT putU16(uint16_t v) { return put(&v, 2); }
  HRESULT putU32(uint32_t v) { return put(&v, 4); }
  HRESULT putString(const void* field, size_t capacity);
  HRESULT putTag(const TTndFileTagMInfo& t);
  HRESULT writeSection(int section, IUnknown* object);

  int fd_ = -1;
  int stage_ = -1;
  uint64_t pos_ = 0;
  uint32_t crc_ = 0;
  TTndFileHeader header_{};
  std::vector<USHORT> tags_;  // the tag number list once written
};

class CTndFileReader {
 public:
  HRESULT Open(int fd);
  // Sections 0..4 (parameter and object unused) and 5 (parameter: the interface identifier of
  // ITndRequestAbsInterval; object: the request; result ITndData).
  HRESULT Read(int section, const IID* parameter, IUnknown* object, IUnknown** result);
  HRESULT Close();
  // Set from another thread to stop a data request between blocks of records (E_ABORT).
  void setCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

 private:
  HRESULT readData(const IID* parameter, IUnknown* object, IUnknown** result);

  int fd_ = -1;
  uint64_t size_ = 0;
  TTndFileHeader header_{};
  std::map<USHORT, uint32_t> offsets_;  // tag number -> byte offset inside a record's values
  qx::ComPtr<ITndFileCommonInfo> common_;
  const std::atomic<bool>* cancel_ = nullptr;
};

}  // namespace tndfile
