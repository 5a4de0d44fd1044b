// Zip archives: a writer that adds deflated members (minizip, zip64 where a member needs it) and a
// reader that walks the central directory itself and inflates a member with zlib, bounded by the
// size the member declares and by the caller's limit.
//
// The reader does not go through minizip's unzip: the packaged one (1.1) takes the zip64 values of
// a central directory entry only when its 32-bit field equals (unsigned long)-1, which on a 64-bit
// system it never does, so a member of 4 GiB or more, and every member stored behind one, would
// read with the wrong size and place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qx/hresult.h"

namespace qx::zip {

// The codes a caller's archives answer with: an archive that cannot be read (or a member larger
// than it declares or than the limit), a member failing its CRC, an archive that cannot be written.
struct Errors {
  HRESULT read = E_FAIL;
  HRESULT crc = E_FAIL;
  HRESULT write = E_FAIL;
};

// One member of the central directory, its sizes and place taken from the zip64 extra field where
// the 32-bit fields hold all ones.
struct Entry {
  std::string name;  // as stored; never a path to use as it stands
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0;
  uint64_t packed = 0, size = 0, offset = 0;  // compressed and uncompressed bytes, local header
};

// A new archive; a member left open and the archive are closed when the writer goes (the result
// is then lost: call close()).
class Writer {
 public:
  explicit Writer(Errors errors = {}) : errors_(errors) {}
  ~Writer() { close(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Creates the archive at path (an existing file there is replaced).
  HRESULT create(const std::filesystem::path& path);
  // Starts a member dated with the local time given; large when it may reach 4 GiB (zip64).
  HRESULT openMember(const std::string& name, const std::tm& local, bool large);
  HRESULT write(const void* p, size_t n);
  HRESULT closeMember();
  // A whole member from memory, or from a file read in blocks of the size given. A file's read
  // failures answer the system error.
  HRESULT addBytes(const std::string& name, const std::tm& local, const void* p, size_t n);
  HRESULT addFile(const std::string& name, const std::tm& local, const std::filesystem::path& file,
                  size_t block = 65536);
  HRESULT close();

 private:
  void* zf_ = nullptr;
  bool memberOpen_ = false;
  Errors errors_;
};

// The CRC-32 of zip members (zlib's crc32: crc is that of the bytes before, 0 at the start),
// by carry-less multiplication where the processor has it, several times faster than zlib's.
uint32_t crc32Of(uint32_t crc, const void* bytes, size_t n);

class MemberReader;

// An archive open for reading, its central directory read member by member.
class Reader {
 public:
  explicit Reader(Errors errors = {}) : errors_(errors) {}
  ~Reader() { close(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Finds the end record (and the zip64 one it points to); errors.read when the file is not a
  // readable single-part zip archive.
  HRESULT open(const std::filesystem::path& path);
  // The same over an archive in memory, which must stay in place while the reader uses it.
  HRESULT open(std::span<const uint8_t> bytes);
  // The number of members the end record counts.
  uint64_t count() const { return count_; }
  // The next member of the central directory (the first on the first call); S_FALSE after the
  // last, errors.read when the directory cannot be read.
  HRESULT next(Entry& e);
  // Writes a member's bytes (inflated when deflated) to fd in blocks of the size given. A member
  // declaring more than limit bytes is refused before anything is copied; one yielding more or
  // fewer bytes than it declares, or data that cannot be read or inflated, is errors.read; a
  // wrong CRC errors.crc; a failed write the system error.
  HRESULT extractTo(const Entry& e, int fd, uint64_t limit = UINT64_MAX, size_t block = 65536) const;
  // The same into memory: out holds the member's bytes, or nothing after a failure.
  HRESULT extractTo(const Entry& e, std::vector<uint8_t>& out, uint64_t limit = UINT64_MAX) const;
  // The same into a new file (created exclusively with the mode given), deleted on any failure.
  HRESULT extract(const Entry& e, const std::filesystem::path& to, unsigned mode = 0644) const;
  // The member inflated and checked as above, only its first and last n bytes kept (the whole of
  // a member of 2n bytes or fewer in both).
  HRESULT extractEnds(const Entry& e, size_t n, std::string& head, std::string& tail) const;
  HRESULT close();

 private:
  friend class MemberReader;
  bool readAt(uint64_t pos, void* p, size_t n) const;
  HRESULT findDirectory();
  template <class Sink>
  HRESULT inflateMember(const Entry& e, uint64_t limit, size_t block, Sink& sink) const;
  bool isOpen() const { return fd_ >= 0 || memory_; }

  int fd_ = -1;
  const uint8_t* memory_ = nullptr;  // an archive in memory, else the file fd_
  uint64_t size_ = 0;   // of the file
  uint64_t base_ = 0;   // bytes before the archive proper
  uint64_t count_ = 0, cdOffset_ = 0, cdSize_ = 0;
  uint64_t index_ = 0, pos_ = 0;  // the next member: its number and place in the directory
  Errors errors_;
};

// A member's bytes taken in pieces as they are inflated, checked as Reader::extractTo checks
// them; the reader and the entry must outlive it.
class MemberReader {
 public:
  MemberReader(const Reader& archive, const Entry& e, size_t block = 65536);
  ~MemberReader();
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  // Checks the member's place and kind; one declaring more than limit bytes is refused.
  HRESULT open(uint64_t limit = UINT64_MAX);
  // Up to n (> 0) bytes into p, *got of them; *got is 0 only at the end, once the member gave
  // as many bytes as it declares and its CRC matched.
  HRESULT read(void* p, size_t n, size_t* got);

 private:
  struct State;
  const Reader& archive_;
  const Entry& e_;
  size_t block_;
  std::unique_ptr<State> s_;
};

// Whether an archive of XML parts (an Office Open XML workbook, which a library writes through
// temporary files whose failed writes it does not see) reads back whole: every member inflates with
// its CRC, and every member named *.xml or *.rels ends with the closing tag of the element it
// opens with. S_OK, else STG_E_WRITEFAULT (a part cut short) or the reader's error.
HRESULT checkXmlParts(const std::filesystem::path& path);

}  // namespace qx::zip
