// Settings records that outlive a view: each writes itself into one named stream of a storage the
// host hands over (`CStgParams`), or into a stream and a named sub-storage (`CStgCombiParams`).
// Every record begins with the version 7; values are little-endian.
//
// Save: with no storage or an empty stream name 1 and nothing done. A stream of that name (found
// by enumerating the storage: a stream element of exactly that name) is opened read-write and
// rewritten from its start, never shortened (bytes beyond the new end stay and are never read);
// otherwise it is created (an element of that name is replaced). The answer is Write's.
// Load: with no storage or an empty stream name 1 and the record untouched; no such stream: the
// defaults and 1; the stream cannot be opened or its Read fails: the defaults and the error.
// Records read into a copy and keep it only when the whole read succeeded, so a failed read
// leaves the record as it was before the defaults are applied.
// Write answers the first write that fails (a short write is STG_E_MEDIUMFULL).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qx/hresult.h"
#include "qx/storage.h"
#include "qxchart/scale.h"
#include "qxchart/utils.h"

namespace qx::chart {

inline constexpr int32_t kStgVersion = 7;
// A block of a stream came back shorter than its layout.
inline constexpr HRESULT kStgErrShortData = static_cast<HRESULT>(0x80015002u);
// A count or a length out of its range.
inline constexpr HRESULT kStgErrBadCount = static_cast<HRESULT>(0x80015003u);
// A version other than 7.
inline constexpr HRESULT kStgErrVersion = static_cast<HRESULT>(0x80006001u);

// Whether the storage holds an element of the kind (STGTY_STREAM, STGTY_STORAGE) with exactly that
// name (element names of storages compare without case; this test does not).
bool HasStgElement(IStorage* storage, const std::u16string& name, DWORD type);

// The whole buffer written: the stream's failure, or STG_E_MEDIUMFULL when it took fewer bytes.
HRESULT WriteStreamBytes(IStream* stream, const void* data, size_t size);
// Exactly size bytes read: the stream's failure, or kStgErrShortData when fewer came.
HRESULT ReadStreamBytes(IStream* stream, void* data, size_t size);
// A record's first size bytes (at least 4) in one read: a version other than `version` (7 unless
// the record has its own) is kStgErrVersion (checked before the length), fewer bytes
// kStgErrShortData.
HRESULT ReadVersionedBytes(IStream* stream, uint8_t* data, size_t size, int32_t version = kStgVersion);
// The bytes from the stream's position to its end (qx::streamBytesLeft); false when the stream
// cannot tell or an argument is null.
bool StreamBytesLeft(IStream* stream, uint64_t* left);

// Little-endian values in a byte buffer.
class StgWriter {
 public:
  explicit StgWriter(size_t reserve = 0) { bytes_.reserve(reserve); }
  void u8(uint8_t v) { bytes_.push_back(v); }
  void i16(int16_t v);
  void i32(int32_t v);
  void u32(uint32_t v) { i32(static_cast<int32_t>(v)); }
  void f64(double v);
  void zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void raw(const void* data, size_t n);
  void range(const RangeRecord& r);  // 56 bytes
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // The buffer written into the stream (E_INVALIDARG without one).
  HRESULT writeTo(IStream* stream) const;

 private:
  std::vector<uint8_t> bytes_;
};

class StgReader {
 public:
  StgReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  // Each getter consumes its bytes; the caller has checked left().
  uint8_t u8() { return *p_++; }
  int16_t i16();
  int32_t i32();
  uint32_t u32() { return static_cast<uint32_t>(i32()); }
  double f64();
  void skip(size_t n) { p_ += n; }
  const uint8_t* here() const { return p_; }
  RangeRecord range();

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

inline constexpr size_t kRangeRecordBytes = 56;

// The filter and envelope lists of the waveform views ("WaveAttr" of the signal and the orbit
// view): the count (int32), then per entry the GUID, shown (byte), low and high (doubles), the
// name's length (int32) and its UTF-8 bytes without a terminator. The changed mark is not kept.
// A count below 0 or above 1000, or a name length below 0 or above 4096, is kStgErrBadCount; a
// list or a name longer than the rest of the bytes kStgErrShortData. A name ends at its first zero
// byte; a longer name is written cut at 4096 bytes on a character boundary.
inline constexpr int32_t kMaxItemListEntries = 1000;
inline constexpr int32_t kMaxItemNameBytes = 4096;
// The bytes of an entry before its name.
inline constexpr size_t kItemEntryHeadBytes = 16 + 1 + 8 + 8 + 4;

void WriteItemList(StgWriter& w, const ItemList& list);
// The rest of the stream, as far as `lists` lists can reach, in one read (fewer bytes when the
// stream ends first).
HRESULT ReadItemListBytes(IStream* stream, int lists, std::vector<uint8_t>& out);
// Reads a list into out; an entry at an index that old holds starts from that entry (its changed
// mark survives), a new one from a blank entry. Nothing is allocated beyond what the bytes hold.
HRESULT ReadItemList(StgReader& r, const ItemList& old, ItemList& out);

class CStgParams {
 public:
  explicit CStgParams(std::u16string streamName = {}, int32_t titleId = 0)
      : streamName_(std::move(streamName)), titleId_(titleId) {}
  virtual ~CStgParams() = default;

  // The record's default values.
  virtual void SetDefaults() = 0;
  virtual HRESULT Save(IStorage* storage);
  virtual HRESULT Load(IStorage* storage);
  // E_INVALIDARG without a stream.
  virtual HRESULT Write(IStream* stream) = 0;
  virtual HRESULT Read(IStream* stream) = 0;

  // The stream name and the title id.
  void Assign(const CStgParams& other);
  const std::u16string& GetStreamName() const { return streamName_; }
  void SetStreamName(std::u16string name) { streamName_ = std::move(name); }
  int32_t GetTitleId() const { return titleId_; }
  void SetTitleId(int32_t id) { titleId_ = id; }

 protected:
  CStgParams(const CStgParams&) = default;
  CStgParams& operator=(const CStgParams&) = default;

 private:
  std::u16string streamName_;
  int32_t titleId_ = 0;
};

// A record with a stream (its stream name may be empty) and a sub-storage of its own.
// Save: the stream first (its failure is answered at once); with no storage or an empty
// sub-storage name 1; else the sub-storage (opened when it exists, else created) and WriteSub.
// Load: the stream first (its result is not used); with no storage or an empty sub-storage name
// 1; no such sub-storage: SetSubDefaults and 1; it cannot be opened: its error; else ReadSub.
class CStgCombiParams : public CStgParams {
 public:
  CStgCombiParams(std::u16string streamName, std::u16string subStorageName, int32_t titleId)
      : CStgParams(std::move(streamName), titleId), subName_(std::move(subStorageName)) {}

  HRESULT Save(IStorage* storage) override;
  HRESULT Load(IStorage* storage) override;
  virtual void SetSubDefaults() = 0;
  virtual HRESULT WriteSub(IStorage* subStorage) = 0;
  virtual HRESULT ReadSub(IStorage* subStorage) = 0;

  // Both names and the title id.
  void Assign(const CStgCombiParams& other);
  const std::u16string& GetSubStorageName() const { return subName_; }

 protected:
  CStgCombiParams(const CStgCombiParams&) = default;
  CStgCombiParams& operator=(const CStgCombiParams&) = default;

 private:
  std::u16string subName_;
};

}  // namespace qx::chart
