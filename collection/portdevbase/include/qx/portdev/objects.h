// Shared pieces of the portable collector drivers' data objects: exact stream reads and writes,
// the check of a count against what is left of a stream, task-memory blocks, and the record
// array with a header block that the device information and route objects are made of (six
// IBaseArray operations, GetHeader, GetRecords, Add, marshalled by value under the class's id).
//
// Readers check every count and block against what is left of the stream (kMaxUnknownBlock when
// the stream cannot tell) before allocating, and keep what they read only when the whole stream
// was read; a stream that ends early is E_FAIL.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/marshal.h"
#include "qx/storage.h"
#include "qx/streamleft.h"

namespace qx::portdev {

// Largest block read from a stream that cannot tell how much is left.
inline constexpr uint64_t kMaxUnknownBlock = uint64_t{1} << 30;

inline HRESULT writeAll(IStream* stm, const void* p, uint64_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n) {
    const ULONG chunk = static_cast<ULONG>(std::min<uint64_t>(n, 1u << 30));
    ULONG done = 0;
    HRESULT hr = stm->Write(b, chunk, &done);
    if (FAILED(hr)) return hr;
    if (done != chunk) return E_FAIL;
    b += chunk;
    n -= chunk;
  }
  return S_OK;
}

// Reads exactly n bytes; E_FAIL when the stream ends first.
inline HRESULT readAll(IStream* stm, void* p, uint64_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n) {
    const ULONG chunk = static_cast<ULONG>(std::min<uint64_t>(n, 1u << 30));
    ULONG done = 0;
    HRESULT hr = stm->Read(b, chunk, &done);
    if (FAILED(hr)) return hr;
    if (done != chunk) return E_FAIL;
    b += chunk;
    n -= chunk;
  }
  return S_OK;
}

inline HRESULT writeU32(IStream* stm, uint32_t v) {
  uint8_t b[4];
  qx::putU32(b, v);
  return writeAll(stm, b, 4);
}

inline HRESULT readU32(IStream* stm, uint32_t* v) {
  uint8_t b[4];
  HRESULT hr = readAll(stm, b, 4);
  if (SUCCEEDED(hr)) *v = qx::getU32(b);
  return hr;
}

// Whether `bytes` more can come from the stream (E_FAIL when it says fewer are left).
inline HRESULT checkLeft(IStream* stm, uint64_t bytes) {
  uint64_t left = 0;
  if (qx::streamBytesLeft(stm, &left)) return bytes <= left ? S_OK : E_FAIL;
  return bytes <= kMaxUnknownBlock ? S_OK : E_FAIL;
}

inline DWORD clamp32(uint64_t n) { return static_cast<DWORD>(std::min<uint64_t>(n, 0xFFFFFFFFu)); }

// Task memory owned by a measurement.
struct TaskFree {
  void operator()(uint8_t* p) const noexcept { CoTaskMemFree(p); }
};
using TaskBlock = std::unique_ptr<uint8_t, TaskFree>;

// A task-memory block of n bytes, a copy of `from` when given; null for 0 bytes or no memory.
inline TaskBlock taskCopy(const uint8_t* from, uint64_t n) {
  if (n == 0 || n > SIZE_MAX) return nullptr;
  TaskBlock b(static_cast<uint8_t*>(CoTaskMemAlloc(static_cast<SIZE_T>(n))));
  if (b && from) std::memcpy(b.get(), from, static_cast<size_t>(n));
  return b;
}

// Reads a block of n bytes into new task memory when `present` (and n > 0).
inline HRESULT readBlock(IStream* stm, bool present, uint64_t n, TaskBlock* out) {
  if (!present || n == 0) return S_OK;
  HRESULT hr = checkLeft(stm, n);
  if (FAILED(hr)) return hr;
  TaskBlock b = taskCopy(nullptr, n);
  if (!b) return E_OUTOFMEMORY;
  if (FAILED(hr = readAll(stm, b.get(), n))) return hr;
  *out = std::move(b);
  return S_OK;
}

// Makes room for n elements in v, its capacity growing at least twofold, so that elements added
// one at a time are copied a bounded number of times on average (room for exactly one more at
// each addition would copy the whole list each time).
template <class T>
void reserveAtLeast(std::vector<T>& v, size_t n) {
  if (n > v.capacity()) v.reserve(std::max(n, v.capacity() * 2));
}

// Room and growth of a record list: room for one at creation, growth step 1. Adding without
// room and with step 0 adds nothing (E_OUTOFMEMORY).
class Room {
 public:
  // Whether one more record fits, growing by the step when needed.
  bool makeRoom(size_t count) {
    if (count < room_) return true;
    if (step_ == 0) return false;
    room_ = count + step_;
    return true;
  }
  void atLeast(size_t n) { room_ = std::max(room_, n); }
  size_t room() const { return room_; }
  void setStep(ULONG s) { step_ = s; }

 private:
  size_t room_ = 1;
  ULONG step_ = 1;
};

template <class Record>
class RecordArray {
 public:
  RecordArray() { items_.reserve(1); }

  HRESULT alloc(ULONG n) {
    try {
      std::vector<Record> fresh;
      fresh.reserve(n);
      items_.swap(fresh);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    room_ = n;
    return S_OK;
  }
  HRESULT expand(ULONG delta) { return grow(room_ + delta); }
  HRESULT detach(ULONG i) {
    if (i >= items_.size()) return E_INVALIDARG;
    items_.erase(items_.begin() + i);
    return S_OK;
  }
  HRESULT add(const Record& r) {
    if (items_.size() >= room_) {
      if (step_ == 0) return E_OUTOFMEMORY;  // no room and no growth: the record is not added
      HRESULT hr = grow(room_ + step_);
      if (FAILED(hr)) return hr;
    }
    try {
      items_.push_back(r);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  // Replaces the records with n read from the stream.
  HRESULT read(IStream* stm) {
    uint32_t n = 0;
    HRESULT hr = readU32(stm, &n);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = checkLeft(stm, uint64_t{n} * sizeof(Record)))) return hr;
    std::vector<Record> fresh;
    try {
      fresh.resize(n);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (n && FAILED(hr = readAll(stm, fresh.data(), uint64_t{n} * sizeof(Record)))) return hr;
    items_.swap(fresh);
    room_ = std::max<size_t>(room_, n);
    return S_OK;
  }
  HRESULT write(IStream* stm) const {
    HRESULT hr = writeU32(stm, static_cast<uint32_t>(items_.size()));
    if (SUCCEEDED(hr) && !items_.empty()) hr = writeAll(stm, items_.data(), uint64_t{items_.size()} * sizeof(Record));
    return hr;
  }

  ULONG count() const { return static_cast<ULONG>(items_.size()); }
  BYTE* first() { return items_.empty() ? nullptr : items_.front().bytes; }
  size_t room() const { return room_; }
  void setStep(ULONG s) { step_ = s; }
  void setTransmit(ULONG n) { transmit_ = n; }

 private:
  HRESULT grow(size_t room) {
    try {
      reserveAtLeast(items_, room);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    room_ = std::max(room_, room);
    return S_OK;
  }

  std::vector<Record> items_;
  size_t room_ = 1;
  ULONG step_ = 1;
  ULONG transmit_ = 0;  // kept; the record arrays always marshal all their records
};

// A header block and a record array, marshalled as header, u32 count, records. Counted is a base
// that counts the library's live objects.
template <class Derived, class Interface, class Record, size_t HeaderSize, class Counted>
class HeaderArrayObject : public qx::ComObject<Derived, Interface, IMarshal>, Counted {
 public:
  HRESULT Alloc(ULONG n) override { return array_.alloc(n); }
  HRESULT Expand(ULONG d) override { return array_.expand(d); }
  HRESULT Detach(ULONG i) override { return array_.detach(i); }
  ULONG GetCount() override { return array_.count(); }
  HRESULT SetAutoExpandDelta(ULONG d) override { return array_.setStep(d), S_OK; }
  HRESULT SetCountToTransmit(ULONG n) override { return array_.setTransmit(n), S_OK; }
  BYTE* GetHeader() override { return header_; }
  BYTE* GetRecords() override { return array_.first(); }
  HRESULT Add(Record r) override { return array_.add(r); }

  // IMarshal
  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    if (!pCid) return E_INVALIDARG;
    *pCid = Derived::classId();
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) override {
    if (!pSize) return E_INVALIDARG;
    *pSize = clamp32(HeaderSize + 4 + uint64_t{array_.count()} * sizeof(Record));
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
    if (!stm) return E_INVALIDARG;
    HRESULT hr = writeAll(stm, header_, HeaderSize);
    return SUCCEEDED(hr) ? array_.write(stm) : hr;
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (!stm || !ppv) return E_INVALIDARG;
    *ppv = nullptr;
    BYTE header[HeaderSize];
    HRESULT hr = readAll(stm, header, HeaderSize);
    if (SUCCEEDED(hr)) hr = array_.read(stm);
    if (FAILED(hr)) return hr;
    std::memcpy(header_, header, HeaderSize);
    return this->QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

  size_t room() const { return array_.room(); }

 protected:
  BYTE header_[HeaderSize] = {};
  RecordArray<Record> array_;
};

}  // namespace qx::portdev
