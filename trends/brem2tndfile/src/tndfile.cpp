// The plain trend file: header, common information, machine information, tag descriptions, band
// tags, family parameters, tag number list, data records and the CRC-32 at the end.
//
// The reader checks every offset and count against the file before it allocates or reads:
// sections lie between the machine information and the CRC, counts fit what remains, strings have
// at most 253 bytes, the tag number list holds each number once, and the records the common
// information counts are all present. Any of these failing is E_FAIL with nothing returned.
#include "tndfile.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>

#include "qx/oleauto.h"
#include "qx/sync.h"
#include "qx/syserror.h"
#include "qx/text.h"

namespace tndfile {

// Calls that fail without setting errno, such as a write of 0 bytes, give E_FAIL. For that to work
// the caller sets errno to 0 beforehand, or a stale value would be reported.
HRESULT lastFileError() {
  const int e = errno;
  return e ? qx::hresultFromErrno(e) : E_FAIL;
}

// One table for the whole process, returned by reference, so replacing an entry redirects that
// call for the readers and writers alike.
FileOps& fileOps() {
  static FileOps ops{::pwrite, ::pread, ::ftruncate, ::fsync};
  return ops;
}

namespace {

// Positioning before the start of a file.
constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;

// The converter's failure as an HRESULT.
HRESULT converterError() {
  const DWORD e = GetLastError();
  return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// Repeats pread until n bytes have arrived, since one call may deliver fewer. The descriptor's own
// position is neither used nor moved, and n of 0 succeeds without a call.
HRESULT readAt(int fd, void* p, size_t n, uint64_t at) {
  auto* b = static_cast<uint8_t*>(p);
  while (n) {
    errno = 0;
    const ssize_t got = fileOps().pread(fd, b, n, static_cast<off_t>(at));
    if (got < 0) {
      // A signal interrupted the call before it delivered anything, so the same range is tried
      // again.
      if (errno == EINTR) continue;
      return lastFileError();
    }
    if (got == 0) return E_FAIL;  // short read
    b += got;
    n -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return S_OK;
}

// Reads forward from a position up to a limit; reading past the limit is E_FAIL.
class Cursor {
 public:
  Cursor(int fd, uint64_t at, uint64_t end) : fd_(fd), at_(at), end_(end) {}
  // The comparison keeps the unsigned subtraction from wrapping round to a huge number when the
  // position lies beyond the limit.
  uint64_t left() const { return end_ > at_ ? end_ - at_ : 0; }
  HRESULT read(void* p, size_t n) {
    // The size is tested before the file is touched, and the position moves only after a complete
    // read.
    if (n > left()) return E_FAIL;
    HRESULT hr = readAt(fd_, p, n, at_);
    if (SUCCEEDED(hr)) at_ += n;
    return hr;
  }
  // Copies the bytes of the type as they lie in the file, so T must have exactly the size of the
  // stored field.
  template <class T>
  HRESULT get(T* v) {
    return read(v, sizeof(T));
  }
  // A string: length byte (at most 253) and that many bytes in the code page, into a
  // zero-terminated field of `capacity` characters.
  HRESULT string(UINT codePage, void* field, size_t capacity) {
    // The whole field is cleared first, so it is empty after a failure and zero-terminated after a
    // success.
    std::memset(field, 0, capacity * sizeof(char16_t));
    uint8_t n = 0;
    HRESULT hr = get(&n);
    if (FAILED(hr)) return hr;
    if (n > kMaxStringBytes) return E_FAIL;
    char bytes[256];
    if (FAILED(hr = read(bytes, n))) return hr;
    // An empty string is valid. It has to return here because the conversion reports 0 characters
    // as a failure.
    if (n == 0) return S_OK;
    char16_t text[256] = {};  // packed fields may lie at odd addresses
    SetLastError(0);
    // One character is kept back for the terminating zero, so the suffix field with a capacity of
    // 4 takes at most three characters; a longer text fails instead of being cut.
    const int got = MultiByteToWideChar(codePage, 0, bytes, n, text, static_cast<int>(capacity) - 1);
    if (got <= 0) return converterError();
    std::memcpy(field, text, static_cast<size_t>(got) * sizeof(char16_t));
    return S_OK;
  }

 private:
  int fd_;
  uint64_t at_;
  uint64_t end_;
};

// The smallest file form of a tag description (empty strings; version 1 without its last two).
constexpr uint64_t kMinTagBytes = 2 + 1 + 1 + 4 + 1 + 1 + 4 + 1 + 2 + 2 + 4 + 4 + 2 + 2;
// kind 4, order 4, shaft 1, further1 2, the length byte of an empty expression 1, and 4 for each
// of the last three fields: 24 bytes. Multiplied by a count, it shows whether that many entries
// could fit in the rest of the file.
constexpr uint64_t kMinBandBytes = 4 + 4 + 1 + 2 + 1 + 4 + 4 + 4;
// The id 4, the length byte of an empty name 1 and the number of values 4, which makes 9 bytes.
constexpr uint64_t kMinFamilyBytes = 4 + 1 + 4;

// The order of the calls is the file's layout and must stay the same as in CTndFileWriter::putTag.
// The chain stops at the first failure, with hr holding its reason.
HRESULT readTag(Cursor& c, UINT cp, DWORD version, TTndFileTagMInfo* t) {
  std::memset(static_cast<void*>(t), 0, sizeof *t);
  HRESULT hr;
  if (FAILED(hr = c.get(&t->tag)) || FAILED(hr = c.string(cp, t->m_wszTagName, 256)) ||
      FAILED(hr = c.get(&t->logicalNumber)) || FAILED(hr = c.get(&t->directionId)) ||
      FAILED(hr = c.string(cp, t->m_wszDirection, 256)) || FAILED(hr = c.string(cp, t->suffix, 4)) ||
      FAILED(hr = c.get(&t->unitCode)) || FAILED(hr = c.string(cp, t->m_wszUnitType, 256)) ||
      FAILED(hr = c.get(&t->rawMin)) || FAILED(hr = c.get(&t->rawMax)) || FAILED(hr = c.get(&t->engMin)) ||
      FAILED(hr = c.get(&t->engMax)) || FAILED(hr = c.get(&t->further1)) || FAILED(hr = c.get(&t->further2)))
    return hr;
  // Version 1 descriptions end here. further3 gets -1 as its substitute and furtherText stays
  // empty from the memset; reading on would take bytes of the next entry.
  if (version < 2) {
    t->further3 = -1;
    return S_OK;
  }
  if (FAILED(hr = c.get(&t->further3))) return hr;
  return c.string(cp, t->furtherText, 256);
}

// Reads the part of a band entry that follows its tag description, in the order in which section 3
// is written.
HRESULT readBand(Cursor& c, UINT cp, TTndFileBandTagMInfo* b) {
  std::memset(static_cast<void*>(b), 0, sizeof *b);
  HRESULT hr;
  if (FAILED(hr = c.get(&b->kind)) || FAILED(hr = c.get(&b->order)) || FAILED(hr = c.get(&b->shaft)) ||
      FAILED(hr = c.get(&b->further1)) || FAILED(hr = c.string(cp, b->expression, 256)) ||
      FAILED(hr = c.get(&b->further2)) || FAILED(hr = c.get(&b->further3)) || FAILED(hr = c.get(&b->further4)))
    return hr;
  return S_OK;
}

// Passes the object's reference to the caller. detach empties the ComPtr, so its destructor does
// not release what was just handed out.
template <class I>
HRESULT hand(qx::ComPtr<I>& object, IUnknown** result) {
  *result = object.detach();
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writer

HRESULT CTndFileWriter::Open(int fd) {
  if (fd < 0) return E_INVALIDARG;
  // The descriptor is borrowed: Close() forgets it but does not close it.
  fd_ = fd;
  // The header stays in memory with its offsets at 0 and reaches the file only in Close(), when
  // the sections' positions are known.
  std::memset(&header_, 0, sizeof header_);
  std::memcpy(header_.magic, kMagic, sizeof kMagic);
  header_.version = kVersion;
  header_.codePage = kWriteCodePage;
  pos_ = 0;
  crc_ = 0;
  stage_ = 0;
  tags_.clear();
  return S_OK;
}

// Appends at pos_ and carries the bytes into the running CRC. Both move only after the whole block
// is written, so a failed call leaves them as they were.
HRESULT CTndFileWriter::put(const void* p, size_t n) {
  if (n == 0) return E_INVALIDARG;  // a write of nothing is refused
  const auto* b = static_cast<const uint8_t*>(p);
  size_t done = 0;
  while (done < n) {
    errno = 0;
    // pwrite may take only part of the block; the loop goes on with the rest.
    const ssize_t w = fileOps().pwrite(fd_, b + done, n - done, static_cast<off_t>(pos_ + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return lastFileError();
    done += static_cast<size_t>(w);
  }
  pos_ += n;
  // crc32 continues from the previous value, so the checksum depends on the order of the put calls
  // and not on how the data was split between them.
  crc_ = static_cast<uint32_t>(crc32(crc_, b, static_cast<uInt>(n)));
  return S_OK;
}

HRESULT CTndFileWriter::putString(const void* field, size_t capacity) {
  char16_t text[256] = {};  // packed fields may lie at odd addresses
  std::memcpy(text, field, std::min<size_t>(capacity, 256) * sizeof(char16_t));
  // Counts up to the first zero or to the capacity, whichever comes first, so a field filled to
  // its last character needs no terminator.
  size_t len = 0;
  while (len < capacity && text[len]) ++len;
  char bytes[kMaxStringBytes];
  int n = 0;
  if (len) {
    SetLastError(0);
    // The output buffer is as large as the longest string the reader accepts. A text that needs
    // more bytes makes the conversion fail, and with it the section.
    n = WideCharToMultiByte(header_.codePage, 0, text, static_cast<int>(len), bytes, kMaxStringBytes, "?",
                            nullptr);
    if (n <= 0) return converterError();
  }
  HRESULT hr = putU8(static_cast<uint8_t>(n));
  // For an empty string the length byte is the whole entry; put() would refuse to write 0 bytes.
  if (FAILED(hr) || n == 0) return hr;
  return put(bytes, static_cast<size_t>(n));
}

// Must write the fields in the order in which readTag reads them. further3 and furtherText are
// always included, as the reader expects from version 2 on.
HRESULT CTndFileWriter::putTag(const TTndFileTagMInfo& t) {
  HRESULT hr;
  if (FAILED(hr = putU16(t.tag)) || FAILED(hr = putString(t.m_wszTagName, 256)) ||
      FAILED(hr = putU8(t.logicalNumber)) || FAILED(hr = putU32(t.directionId)) ||
      FAILED(hr = putString(t.m_wszDirection, 256)) || FAILED(hr = putString(t.suffix, 4)) ||
      FAILED(hr = putU32(t.unitCode)) || FAILED(hr = putString(t.m_wszUnitType, 256)) ||
      FAILED(hr = putU16(t.rawMin)) || FAILED(hr = putU16(t.rawMax)) || FAILED(hr = put(&t.engMin, 4)) ||
      FAILED(hr = put(&t.engMax, 4)) || FAILED(hr = putU16(t.further1)) || FAILED(hr = putU16(t.further2)) ||
      FAILED(hr = put(&t.further3, 4)))
    return hr;
  return putString(t.furtherText, 256);
}

// Writes one section completely or not at all. The section must equal stage_, which is -1 after
// Close(), so a closed writer refuses everything with E_ABORT.
HRESULT CTndFileWriter::Write(int section, const IID* iid, IUnknown* object) {
  if (stage_ < 0 || section != stage_) return E_ABORT;
  if (!object || !iid) return E_INVALIDARG;
  static const IID* const kIids[] = {&IID_ITndFileCommonInfo,       &IID_ITndFileMachineInfo,
                                     &IID_ITndFileTagMInfoArray,    &IID_ITndFileBandTagMInfoArray,
                                     &IID_ITndFileFamilyParamsArray, &IID_ITagArray,
                                     &IID_ITndFileDataRecordArray};
  // The identifier must be the one that belongs to the section. The index is in range because
  // section equals stage_, which runs from 0 to 6.
  if (*iid != *kIids[section]) return E_INVALIDARG;
  // Position, CRC and header together describe what has been written so far. Putting all three
  // back after a failure lets the client try the same section again.
  const uint64_t savedPos = pos_;
  const uint32_t savedCrc = crc_;
  const TTndFileHeader savedHeader = header_;
  HRESULT hr = writeSection(section, object);
  if (FAILED(hr)) {
    pos_ = savedPos;
    crc_ = savedCrc;
    header_ = savedHeader;
    // Cuts off the bytes a failed section has already written, so they do not remain behind the
    // end of the data.
    fileOps().ftruncate(fd_, static_cast<off_t>(savedPos));
    return hr;
  }
  fileOps().fsync(fd_);
  // The stage stays at 6, so data records can be added in as many calls as the client likes.
  if (section < 6) ++stage_;
  return S_OK;
}

HRESULT CTndFileWriter::writeSection(int section, IUnknown* object) {
  HRESULT hr = S_OK;
  switch (section) {
    case 0: {
      qx::ComPtr<ITndFileCommonInfo> info;
      if (FAILED(hr = object->QueryInterface(IID_ITndFileCommonInfo, info.put_void()))) return hr;
      // Leaves room for the header, which Close() fills in. The CRC therefore starts with the
      // common information and not with the header.
      pos_ = kHeaderSize;
      return put(info->GetRecord(), sizeof(TTndFileCommonInfo));
    }
    case 1: {
      qx::ComPtr<ITndFileMachineInfo> info;
      if (FAILED(hr = object->QueryInterface(IID_ITndFileMachineInfo, info.put_void()))) return hr;
      const TTndFileMachineInfo& m = *info->GetRecord();
      // The order in this list is the order in the file. There is no count and no offset in the
      // header, because the reader finds the five entries at kMachineOffset.
      for (const TTndFileMachineEntry* e :
           {&m.m_wszCompany, &m.m_wszPlant, &m.m_wszShop, &m.m_wszMachineModel, &m.m_wszMachine})
        if (FAILED(hr = putU32(e->id)) || FAILED(hr = putString(e->text, 256))) return hr;
      return S_OK;
    }
    case 2: {
      qx::ComPtr<ITndFileTagMInfoArray> tags;
      if (FAILED(hr = object->QueryInterface(IID_ITndFileTagMInfoArray, tags.put_void()))) return hr;
      // Taken before the count is written, so the offset points at the count, where the reader
      // starts.
      header_.tagOffset = static_cast<DWORD>(pos_);
      const ULONG n = tags->GetCount();
      if (FAILED(hr = putU32(n))) return hr;
      for (ULONG i = 0; i < n; ++i)
        if (FAILED(hr = putTag(tags->GetData()[i]))) return hr;
      return S_OK;
    }
    case 3: {
      qx::ComPtr<ITndFileBandTagMInfoArray> bands;
      qx::ComPtr<ITndFileTagMInfoArray> tags;
      // One object has to offer both interfaces: entry i of the band array belongs to entry i of
      // the tag array.
      if (FAILED(hr = object->QueryInterface(IID_ITndFileBandTagMInfoArray, bands.put_void())) ||
          FAILED(hr = object->QueryInterface(IID_ITndFileTagMInfoArray, tags.put_void())))
        return hr;
      const ULONG n = bands->GetCount();
      // Checked before anything is written, since the loop below uses one index for both arrays.
      if (tags->GetCount() != n) return E_ABORT;
      header_.bandOffset = static_cast<DWORD>(pos_);
      if (FAILED(hr = putU32(n))) return hr;
      for (ULONG i = 0; i < n; ++i) {
        const TTndFileBandTagMInfo& b = bands->GetData()[i];
        if (FAILED(hr = putTag(tags->GetData()[i])) || FAILED(hr = putU32(b.kind)) || FAILED(hr = put(&b.order, 4)) ||
            FAILED(hr = putU8(b.shaft)) || FAILED(hr = putU16(b.further1)) ||
            FAILED(hr = putString(b.expression, 256)) || FAILED(hr = putU32(b.further2)) ||
            FAILED(hr = put(&b.further3, 4)) || FAILED(hr = put(&b.further4, 4)))
          return hr;
      }
      return S_OK;
    }
    case 4: {
      qx::ComPtr<ITndFileFamilyParamsArray> family;
      if (FAILED(hr = object->QueryInterface(IID_ITndFileFamilyParamsArray, family.put_void()))) return hr;
      header_.familyOffset = static_cast<DWORD>(pos_);
      const ULONG n = family->GetCount();
      if (FAILED(hr = putU32(n))) return hr;
      for (ULONG i = 0; i < n; ++i) {
        const TFamilyParams& f = family->GetData()[i];
        // A family without a value array is written like one with an empty array, with a count of
        // 0 and nothing after it.
        const ULONG k = f.values ? f.values->GetCount() : 0;
        if (FAILED(hr = putU32(f.id)) || FAILED(hr = putString(f.name, 256)) || FAILED(hr = putU32(k))) return hr;
        if (k == 0) continue;
        std::vector<uint16_t> low(k);
        const ULONG* values = f.values->Ary();
        // The file holds 16 bits per value, so only the low half is kept: 70000 is stored as 4464.
        for (ULONG j = 0; j < k; ++j) low[j] = static_cast<uint16_t>(values[j]);
        if (FAILED(hr = put(low.data(), size_t{k} * 2))) return hr;
      }
      return S_OK;
    }
    case 5: {
      qx::ComPtr<ITagArray> list;
      if (FAILED(hr = object->QueryInterface(IID_ITagArray, list.put_void()))) return hr;
      const ULONG n = list->GetCount();
      // The numbers are checked before the offset is recorded. The reader refuses a list with a
      // repeated number, so such a file could not be opened again.
      std::set<USHORT> seen;
      for (ULONG i = 0; i < n; ++i)
        if (!seen.insert(list->GetData()[i]).second) return E_INVALIDARG;  // each number once
      header_.tagListOffset = static_cast<DWORD>(pos_);
      if (FAILED(hr = putU32(n))) return hr;
      if (n && FAILED(hr = put(list->GetData(), size_t{n} * 2))) return hr;
      // Remembered for section 6, where a record must have one value for each number in this list.
      tags_.assign(list->GetData(), list->GetData() + n);
      return S_OK;
    }
    case 6: {
      qx::ComPtr<ITndFileDataRecordArray> records;
      if (FAILED(hr = object->QueryInterface(IID_ITndFileDataRecordArray, records.put_void()))) return hr;
      const ULONG n = records->GetCount();
      // A first pass over the records, so that a missing or wrongly sized one is found before the
      // first byte is written.
      for (ULONG i = 0; i < n; ++i) {
        const TTndFileDataRecord& r = records->GetData()[i];
        if (!r.values) return E_ABORT;
        if (r.values->GetCount() != tags_.size()) return E_INVALIDARG;  // one value per listed tag
      }
      const DWORD first = static_cast<DWORD>(pos_);
      std::vector<uint8_t> block;
      for (ULONG i = 0; i < n; ++i) {
        const TTndFileDataRecord& r = records->GetData()[i];
        const ULONG k = r.values->GetCount();
        // A record is 8 bytes of time and 4 bytes per listed tag; with 3 tags that is 20 bytes.
        block.resize(8 + size_t{k} * 4);
        std::memcpy(block.data(), &r.time, 8);
        if (k) std::memcpy(block.data() + 8, r.values->GetData(), size_t{k} * 4);
        if (FAILED(hr = put(block.data(), block.size()))) return hr;
      }
      // Set once, by the first call that brings records. Later calls continue directly behind
      // them, so one offset serves for all. With no records it stays 0.
      if (header_.recordOffset == 0 && n) header_.recordOffset = first;
      return S_OK;
    }
    default:
      return E_ABORT;
  }
}

// Completes the file with the header and the checksum. After an error the remaining steps are
// still tried where possible, the first error is returned, and the writer counts as closed either
// way.
HRESULT CTndFileWriter::Close() {
  if (fd_ < 0) {
    stage_ = -1;
    return S_FALSE;
  }
  // The end is never before the end of the common information, even if no section was written.
  const uint64_t end = pos_ < kHeaderSize + sizeof(TTndFileCommonInfo) ? kHeaderSize + sizeof(TTndFileCommonInfo)
                                                                        : pos_;
  HRESULT result = S_OK;
  if (pos_ < end) {
    // Closed before the common information: the file still gets its place, zero.
    const uint8_t zero[sizeof(TTndFileCommonInfo)] = {};
    pos_ = kHeaderSize;
    result = put(zero, sizeof zero);
  }
  // put() writes at pos_, so going back to 0 places the header at the start, and its bytes enter
  // the CRC after the rest. The reader has to add them up in the same order.
  pos_ = 0;
  HRESULT hr = put(&header_, sizeof header_);
  if (SUCCEEDED(result)) result = hr;
  pos_ = end;
  const uint32_t crc = crc_;
  errno = 0;
  // Written directly and not through put(), because the checksum must not become part of itself.
  if (fileOps().pwrite(fd_, &crc, 4, static_cast<off_t>(end)) != 4 && SUCCEEDED(result)) result = lastFileError();
  if (SUCCEEDED(result) && fileOps().fsync(fd_) != 0) result = lastFileError();
  fd_ = -1;
  stage_ = -1;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Reader

HRESULT CTndFileReader::Open(int fd) {
  if (fd < 0) return E_INVALIDARG;
  // A reader that is already open keeps its file and ignores the new descriptor.
  if (fd_ >= 0) return S_FALSE;
  struct stat st {};
  if (fstat(fd, &st) != 0) return lastFileError();
  const auto size = static_cast<uint64_t>(st.st_size);
  // With fewer than 4 bytes, size - 4 below would wrap round to a huge offset.
  if (size < 4) return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
  uint32_t stored = 0;
  HRESULT hr = readAt(fd, &stored, 4, size - 4);
  if (FAILED(hr)) return hr;
  // The header takes 36 bytes and the CRC 4, so a file of 40 bytes or fewer has nothing between
  // them.
  if (size <= 40) return E_ABORT;
  // The CRC over [36, size - 4), then over the header.
  std::vector<uint8_t> block(uint64_t{1} << 16);
  uint32_t crc = 0;
  // The file is read in blocks of 64 KiB, the last one shorter, so the memory needed does not grow
  // with the file.
  for (uint64_t at = kHeaderSize; at < size - 4;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - 4 - at));
    if (FAILED(hr = readAt(fd, block.data(), n, at))) return hr;
    crc = static_cast<uint32_t>(crc32(crc, block.data(), static_cast<uInt>(n)));
    at += n;
  }
  TTndFileHeader header{};
  if (FAILED(hr = readAt(fd, &header, sizeof header, 0))) return hr;
  crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(&header), sizeof header));
#ifndef QX_FUZZING_BUILD
  if (crc != stored) return E_FAIL;
#endif
  if (std::strncmp(header.magic, kMagic, sizeof kMagic) != 0) return E_ABORT;
  if (header.version != 1 && header.version != 2) return E_ABORT;

  // The tag number list: present, inside the file, each number once.
  const uint64_t end = size - 4;
  if (header.tagListOffset < kMachineOffset || header.tagListOffset >= end) return E_FAIL;
  Cursor list(fd, header.tagListOffset, end);
  uint32_t n = 0;
  if (FAILED(hr = list.get(&n))) return E_FAIL;
  // Multiplied in 64 bits, so a count close to 2^32 cannot wrap to a small number. The vector
  // below is allocated only after this test.
  if (uint64_t{n} * 2 > list.left()) return E_FAIL;
  std::vector<USHORT> tags(n);
  if (n && FAILED(hr = list.read(tags.data(), size_t{n} * 2))) return E_FAIL;
  // Maps each tag number to the place of its value behind a record's time: the third number in the
  // list has offset 8.
  std::map<USHORT, uint32_t> offsets;
  for (uint32_t i = 0; i < n; ++i)
    if (!offsets.emplace(tags[i], i * 4).second) return E_FAIL;

  qx::ComPtr<ITndFileCommonInfo> common;
  if (FAILED(hr = createObject(CLSID_CTndFileCommonInfo_Impl, common))) return hr;
  if (FAILED(hr = readAt(fd, common->GetRecord(), sizeof(TTndFileCommonInfo), kHeaderSize))) return E_FAIL;
  // Every record the common information counts lies between the record offset and the CRC.
  const uint64_t count = common->GetRecord()->recordCount;
  // Without records the offset is not looked at, since the writer leaves it at 0 in that case.
  if (count) {
    if (header.recordOffset < kMachineOffset || header.recordOffset > end) return E_FAIL;
    // With 3 tags, 1000 records need 20,000 bytes between the record offset and the CRC. readData
    // relies on this and does not test the limit again.
    if (count * (8 + uint64_t{n} * 4) > end - header.recordOffset) return E_FAIL;
  }
  // The members are set only here, after the last check, so a refused file leaves the reader
  // closed.
  fd_ = fd;
  size_ = size;
  header_ = header;
  offsets_ = std::move(offsets);
  common_ = std::move(common);
  return S_OK;
}

// Forgets the descriptor without closing it, as it belongs to the caller. Closing a reader that is
// not open also gives S_OK.
HRESULT CTndFileReader::Close() {
  fd_ = -1;
  offsets_.clear();
  common_.reset();
  return S_OK;
}

HRESULT CTndFileReader::Read(int section, const IID* parameter, IUnknown* object, IUnknown** result) {
  if (!result) return E_INVALIDARG;
  *result = nullptr;
  if (fd_ < 0) return E_FAIL;
  const uint64_t end = size_ - 4;
  const UINT cp = header_.codePage;
  // Places the cursor on a section from the header. A section that was never written has offset 0,
  // which lies before kMachineOffset, so it is refused.
  auto at = [&](DWORD offset, Cursor& c) {
    if (offset < kMachineOffset || offset >= end) return false;
    c = Cursor(fd_, offset, end);
    return true;
  };
  Cursor c(fd_, 0, end);
  HRESULT hr = S_OK;
  switch (section) {
    case 0: {
      // Reads a new object from the file instead of handing out common_, so a client that changes
      // its copy cannot alter the record count used by readData.
      qx::ComPtr<ITndFileCommonInfo> info;
      if (FAILED(hr = createObject(CLSID_CTndFileCommonInfo_Impl, info))) return hr;
      c = Cursor(fd_, kHeaderSize, end);
      if (FAILED(hr = c.read(info->GetRecord(), sizeof(TTndFileCommonInfo)))) return hr;
      return hand(info, result);
    }
    case 1: {
      qx::ComPtr<ITndFileMachineInfo> info;
      if (FAILED(hr = createObject(CLSID_CTndFileMachineInfo_Impl, info))) return hr;
      c = Cursor(fd_, kMachineOffset, end);
      TTndFileMachineInfo& m = *info->GetRecord();
      for (TTndFileMachineEntry* e : {&m.m_wszCompany, &m.m_wszPlant, &m.m_wszShop, &m.m_wszMachineModel,
                                      &m.m_wszMachine})
        if (FAILED(hr = c.get(&e->id)) || FAILED(hr = c.string(cp, e->text, 256))) return hr;
      return hand(info, result);
    }
    case 2: {
      qx::ComPtr<ITndFileTagMInfoArray> tags;
      if (FAILED(hr = createObject(CLSID_CTndFileTagMInfoArray_Impl, tags))) return hr;
      uint32_t n = 0;
      // kMinTagBytes is a 64-bit 31, so the product cannot wrap: a count of 1000 needs at least
      // 31,000 bytes to be left. This stands before the array is sized by the count.
      if (!at(header_.tagOffset, c) || FAILED(hr = c.get(&n)) || n * kMinTagBytes > c.left()) return E_FAIL;
      // The count becomes the growth step, so the array can take its full size in one go; an empty
      // section passes 1 instead of 0.
      if (FAILED(hr = tags->SetGrowStep(n ? n : 1))) return hr;
      TTndFileTagMInfo t;
      for (uint32_t i = 0; i < n; ++i)
        if (FAILED(hr = readTag(c, cp, header_.version, &t)) || FAILED(hr = tags->Add(&t))) return hr;
      return hand(tags, result);
    }
    case 3: {
      qx::ComPtr<ITndFileBandTagMInfoArray> bands;
      qx::ComPtr<ITndFileTagMInfoArray> tags;
      // tags is a second interface of the bands object, so handing out bands alone gives the
      // client both arrays.
      if (FAILED(hr = createObject(CLSID_CTndFileBandTagMInfoArray_Impl, bands)) ||
          FAILED(hr = bands->QueryInterface(IID_ITndFileTagMInfoArray, tags.put_void())))
        return hr;
      uint32_t n = 0;
      // Each entry is a tag description and its band part, so it takes at least 31 + 24 = 55
      // bytes.
      if (!at(header_.bandOffset, c) || FAILED(hr = c.get(&n)) || n * (kMinTagBytes + kMinBandBytes) > c.left())
        return E_FAIL;
      bands->SetGrowStep(n ? n : 1);
      tags->SetGrowStep(n ? n : 1);
      TTndFileTagMInfo t;
      TTndFileBandTagMInfo b;
      for (uint32_t i = 0; i < n; ++i)
        if (FAILED(hr = readTag(c, cp, header_.version, &t)) || FAILED(hr = tags->Add(&t)) ||
            FAILED(hr = readBand(c, cp, &b)) || FAILED(hr = bands->Add(&b)))
          return hr;
      return hand(bands, result);
    }
    case 4: {
      qx::ComPtr<ITndFileFamilyParamsArray> family;
      if (FAILED(hr = createObject(CLSID_CTndFileFamilyParamsArray_Impl, family))) return hr;
      uint32_t n = 0;
      if (!at(header_.familyOffset, c) || FAILED(hr = c.get(&n)) || n * kMinFamilyBytes > c.left()) return E_FAIL;
      family->SetGrowStep(n ? n : 1);
      for (uint32_t i = 0; i < n; ++i) {
        TFamilyParams f{};
        uint32_t k = 0;
        if (FAILED(hr = c.get(&f.id)) || FAILED(hr = c.string(cp, f.name, 256)) || FAILED(hr = c.get(&k))) return hr;
        // Each family has its own count, which must be tested against the remaining bytes before
        // the vector is allocated.
        if (uint64_t{k} * 2 > c.left()) return E_FAIL;
        qx::ComPtr<IIntArray> values;
        if (k) {
          std::vector<uint16_t> low(k);
          if (FAILED(hr = c.read(low.data(), size_t{k} * 2))) return hr;
          if (FAILED(hr = createObject(CLSID_IntArray, values)) || FAILED(hr = values->Expand(k))) return hr;
          // The 16-bit values are widened on the way into the integer array.
          for (uint16_t v : low)
            if (FAILED(hr = values->Add(v))) return hr;
        }
        // values keeps its own reference until Add has succeeded, so a failure on the way releases
        // the array.
        f.values = values.get();
        if (FAILED(hr = family->Add(&f))) return hr;
        (void)values.detach();  // the array owns it now
      }
      return hand(family, result);
    }
    case 5:
      return readData(parameter, object, result);
    default:
      return E_ABORT;
  }
}

// Collects the wanted tags, scans the records block by block, keeps those inside the interval, and
// finally copies times and samples into the result objects. An error or a cancel returns no
// partial data.
HRESULT CTndFileReader::readData(const IID* parameter, IUnknown* object, IUnknown** result) {
  if (!parameter || *parameter != IID_ITndRequestAbsInterval) return E_ABORT;
  if (!object) return E_INVALIDARG;
  qx::ComPtr<ITndRequestAbsInterval> request;
  HRESULT hr = object->QueryInterface(IID_ITndRequestAbsInterval, request.put_void());
  if (FAILED(hr)) return hr;
  INT64 from = 0;
  INT64 to = 0;
  qx::ComPtr<ITagArray> wanted;
  if (FAILED(hr = request->GetInterval(&from, &to))) return hr;
  if (FAILED(request->GetTags(wanted.put())) || !wanted || wanted->GetCount() == 0) return E_ABORT;
  std::map<USHORT, uint32_t> picked;  // ascending, each once
  for (ULONG i = 0; i < wanted->GetCount(); ++i) {
    const USHORT tag = wanted->GetData()[i];
    auto it = offsets_.find(tag);
    // One tag number that is not in the file fails the whole request.
    if (it == offsets_.end()) return E_ABORT;
    // emplace ignores a number asked for twice. The arrays in the result therefore follow the tag
    // numbers, not the order of the request.
    picked.emplace(tag, it->second);
  }
  if (!common_) return E_FAIL;
  const uint64_t count = common_->GetRecord()->recordCount;

  qx::ComPtr<ITndData> data;
  qx::ComPtr<ITndTimeArray> times;
  if (FAILED(hr = createObject(CLSID_TndData_Impl, data)) || FAILED(hr = createObject(CLSID_CTndTimeArray_Impl, times)))
    return hr;
  std::vector<qx::ComPtr<ITagArrayBase>> arrays;
  std::vector<uint32_t> offsets;
  for (const auto& [tag, offset] : picked) {
    qx::ComPtr<ITagArrayBase> a;
    if (FAILED(hr = createObject(CLSID_CTndFileData3TagArray_Impl, a)) || FAILED(hr = a->SetTag(tag))) return hr;
    arrays.push_back(a);
    offsets.push_back(offset);
  }

  // Selected samples gather here, then each array is sized once. The calendar date is converted
  // once a day of records; the time of day is taken from the remainder.
  const size_t recordBytes = 8 + offsets_.size() * 4;
  std::vector<TTndTime> stamps;
  std::vector<std::vector<tData3>> samples(arrays.size());
  // An upper bound for the selection, limited by what the file could hold, so that reserve does
  // not depend on the stored count alone.
  const size_t expected = static_cast<size_t>(std::min<uint64_t>(count, size_ / recordBytes));
  stamps.reserve(expected);
  for (auto& v : samples) v.reserve(expected);
  constexpr size_t kBlockBytes = size_t{1} << 20;
  // Times count in units of 100 nanoseconds: 86,400 seconds times 10,000,000.
  constexpr uint64_t kTicksPerDay = 864'000'000'000ull;
  // Whole records per block of 1 MiB, for example 52,428 at 20 bytes. At least one is taken, so a
  // record larger than the block still makes progress.
  const size_t perBlock = std::max<size_t>(1, kBlockBytes / recordBytes);
  std::vector<uint8_t> block(perBlock * recordBytes);
  uint64_t at = header_.recordOffset;
  // No time has this day number, so the first selected record always has its date converted.
  uint64_t day = UINT64_MAX;
  BYTE date[3] = {};
  for (uint64_t done = 0; done < count;) {
    // Looked at once per block, so a cancel takes effect after at most one further block. Without
    // a flag the read simply runs to its end.
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) return E_ABORT;
    const size_t k = static_cast<size_t>(std::min<uint64_t>(perBlock, count - done));
    if (FAILED(hr = readAt(fd_, block.data(), k * recordBytes, at))) return hr;
    for (size_t r = 0; r < k; ++r) {
      const uint8_t* rec = block.data() + r * recordBytes;
      INT64 t = 0;
      std::memcpy(&t, rec, 8);
      // Both ends of the interval belong to it. The scan goes on after a time beyond the end, so
      // the records need not be sorted.
      if (t < from || t > to) continue;
      // A negative time always goes to the conversion, which refuses it, and that ends the read
      // with the converter's error.
      if (t < 0 || static_cast<uint64_t>(t) / kTicksPerDay != day) {
        FILETIME ft;
        std::memcpy(&ft, rec, 8);
        SYSTEMTIME st{};
        SetLastError(0);
        if (!FileTimeToSystemTime(&ft, &st)) return converterError();
        day = static_cast<uint64_t>(t) / kTicksPerDay;
        // Adding 48 makes the year 2000 come out as 0, since 2048 is a multiple of 256: 2024 gives
        // 2072 % 256 = 24, and 1999 gives 255.
        date[0] = static_cast<BYTE>((st.wYear + 48) % 256);
        date[1] = static_cast<BYTE>(st.wMonth);
        date[2] = static_cast<BYTE>(st.wDay);
      }
      // Milliseconds since midnight. 13:45:07.890 is 49,507,890, which splits into hour 13, minute
      // 45, second 7 and 89 hundredths.
      const uint64_t ms = static_cast<uint64_t>(t) % kTicksPerDay / 10'000;
      stamps.push_back(TTndTime{{date[0], date[1], date[2], static_cast<BYTE>(ms / 3'600'000),
                                 static_cast<BYTE>(ms / 60'000 % 60), static_cast<BYTE>(ms / 1000 % 60),
                                 static_cast<BYTE>(ms % 1000 / 10), 0}});
      for (size_t j = 0; j < offsets.size(); ++j) {
        // offsets[j] belongs to arrays[j] and samples[j], as the first two were filled in the same
        // loop and samples has one entry per array.
        const uint8_t* v = rec + 8 + offsets[j];
        tData3 s{};
        // Of the 4 bytes of a value, the first two go into fData and the third into fOK; the
        // fourth is not used.
        std::memcpy(&s.fData, v, 2);
        s.fOK = v[2];
        samples[j].push_back(s);
      }
    }
    done += k;
    at += k * recordBytes;
  }
  const auto selected = static_cast<ULONG>(stamps.size());
  if (FAILED(hr = times->SetGrowStep(selected ? selected : 1))) return hr;
  for (const TTndTime& s : stamps)
    if (FAILED(hr = times->Add(&s))) return hr;
  // The times are shared by the tag arrays. Each selected record added one stamp and one sample
  // per tag, so index i means the same record everywhere.
  if (FAILED(hr = data->SetTimeArray(times.get()))) return hr;
  for (size_t j = 0; j < arrays.size(); ++j) {
    qx::ComPtr<IData3_Array> inner;
    if (FAILED(hr = arrays[j]->QueryInterface(IID_IData3_Array, inner.put_void()))) return hr;
    // Each array gets its final size before it is filled, since the number of selected records is
    // known by now.
    if (FAILED(hr = inner->Alloc(selected))) return hr;
    for (tData3& s : samples[j])
      if (FAILED(hr = inner->add(&s))) return hr;
    if (FAILED(hr = data->AddArray(arrays[j].get()))) return hr;
  }
  return hand(data, result);
}

}  // namespace tndfile
