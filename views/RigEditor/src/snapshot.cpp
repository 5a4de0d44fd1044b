#include "snapshot.h"

#include <cstdlib>
#include <cstring>

#include "qx/bytes.h"

namespace rigeditor {

// ---- Memory stream ----

MemStream MemStream::reader(std::span<const uint8_t> bytes, bool userData) noexcept {
  MemStream s(userData);
  s.writing_ = false;
  s.readData_ = bytes.data();
  s.size_ = bytes.size();
  return s;
}

bool MemStream::write(const void* data, size_t n) {
  if (!writing_) return false;
  if (n == 0) return true;
  if (n > capacity_ - size_) {
    size_t cap = capacity_;
    if (cap == 0) {
      cap = n < kFirstCapacity ? kFirstCapacity : 2 * n;
      if (cap < n) return false;  // overflow
    }
    while (cap - size_ < n) {
      if (cap > SIZE_MAX / 2) return false;
      cap *= 2;
    }
    // realloc moves large blocks by remapping their pages rather than copying them.
    void* grown = std::realloc(buffer_.get(), cap);
    if (!grown) return false;
    (void)buffer_.release();
    buffer_.reset(static_cast<uint8_t*>(grown));
    capacity_ = cap;
  }
  std::memcpy(buffer_.get() + size_, data, n);
  size_ += n;
  return true;
}

bool MemStream::read(void* data, size_t n) noexcept {
  if (writing_ || n > size_ - pos_) return false;
  if (n) std::memcpy(data, readData_ + pos_, n);
  pos_ += n;
  return true;
}

bool MemStream::skip(size_t n) noexcept {
  if (writing_ || n > size_ - pos_) return false;
  pos_ += n;
  return true;
}

std::vector<uint8_t> MemStream::detach() {
  std::vector<uint8_t> out;
  if (writing_ && size_) out.assign(buffer_.get(), buffer_.get() + size_);
  buffer_.reset();
  capacity_ = 0;
  size_ = 0;
  return out;
}

namespace {

bool writeHeader(MemStream& s, uint32_t magic, uint32_t word8, uint32_t count) {
  uint8_t h[kHeaderSize];
  qx::putU32(h, magic);
  qx::putU32(h + 4, 0);
  qx::putU32(h + 8, word8);
  qx::putU32(h + 12, count);
  return s.write(h, word8 == kRecordVersion ? kPointHeaderSize : kHeaderSize);
}

bool writeU32(MemStream& s, uint32_t v) {
  uint8_t b[4];
  qx::putU32(b, v);
  return s.write(b, 4);
}

bool writeUserData(MemStream& s, const UserData& data) {
  if (!s.userData() || data.empty()) return writeU32(s, 0);
  const auto& bytes = data.bytes();
  return writeU32(s, static_cast<uint32_t>(bytes.size())) && s.write(bytes.data(), bytes.size());
}

// A block header: the magic, word 4 zero and word 8 the expected value.
bool readHeader(MemStream& s, uint32_t magic, uint32_t word8, size_t size) {
  uint8_t h[kHeaderSize];
  if (!s.read(h, size)) return false;
  return qx::getU32(h) == magic && qx::getU32(h + 4) == 0 && qx::getU32(h + 8) == word8;
}

// The count of a list block, refused when the bytes left cannot hold that many blocks.
bool readCount(MemStream& s, size_t minBlock, uint32_t* count) {
  uint8_t b[4];
  if (!s.read(b, 4)) return false;
  *count = qx::getU32(b);
  return *count <= s.remaining() / minBlock;
}

bool readUserData(MemStream& s, std::vector<uint8_t>* out) {
  uint8_t b[4];
  if (!s.read(b, 4)) return false;
  const uint32_t n = qx::getU32(b);
  if (n > s.remaining()) return false;
  if (!s.userData()) return s.skip(n);
  try {
    out->resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return s.read(out->data(), n);
}

// The new object is dropped unless the whole block was read.
qx::ComPtr<CParameter> decodeParameter(MemStream& s) {
  if (!readHeader(s, kMagicParameter, kRecordVersion, kPointHeaderSize)) return nullptr;
  qx::ComPtr<CParameter> p = CParameter::create(CParameter::Unfilled{});
  if (!p || !s.read(&p->record(), sizeof(ParameterRecord))) return nullptr;
  std::vector<uint8_t> blob;
  if (!readUserData(s, &blob)) return nullptr;
  p->userData().assign(std::move(blob));
  return p;
}

bool decodeParameters(MemStream& s, std::vector<qx::ComPtr<CParameter>>* out) {
  uint32_t n = 0;
  if (!readHeader(s, kMagicParameterArray, 0, 12) || !readCount(s, kMinParameterBlock, &n)) return false;
  try {
    out->reserve(n);
  } catch (const std::exception&) {
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    qx::ComPtr<CParameter> p = decodeParameter(s);
    if (!p) return false;
    out->push_back(std::move(p));
  }
  return true;
}

qx::ComPtr<CPoint> decodePoint(MemStream& s) {
  if (!readHeader(s, kMagicPoint, kRecordVersion, kPointHeaderSize)) return nullptr;
  qx::ComPtr<CPoint> p = CPoint::create();
  if (!p || !p->parameters()) return nullptr;
  if (!s.read(&p->record(), sizeof(PointRecord)) || !s.read(&p->filter(), sizeof(FilterRecord)) ||
      !s.read(&p->signal(), sizeof(SignalRecord)) || !s.read(&p->transducer(0), sizeof(TransducerRecord)) ||
      !s.read(&p->transducer(1), sizeof(TransducerRecord)))
    return nullptr;
  std::vector<uint8_t> blob;
  if (!readUserData(s, &blob)) return nullptr;
  p->userData().assign(std::move(blob));
  if (!decodeParameters(s, &p->parameters()->mutableItems())) return nullptr;
  return p;
}

bool decodePoints(MemStream& s, std::vector<qx::ComPtr<CPoint>>* out) {
  uint32_t n = 0;
  if (!readHeader(s, kMagicElement, 0, 12) || !readCount(s, kMinPointBlock, &n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    qx::ComPtr<CPoint> p = decodePoint(s);
    if (!p) return false;
    out->push_back(std::move(p));
  }
  return true;
}

}  // namespace

// ---- Writing ----

bool writeParameter(const CParameter& parameter, MemStream& s) {
  return writeHeader(s, kMagicParameter, kRecordVersion, 0) && s.write(&parameter.record(), sizeof(ParameterRecord)) &&
         writeUserData(s, parameter.userData());
}

bool writeParameterArray(CParameterArray& array, MemStream& s) {
  if (!writeHeader(s, kMagicParameterArray, 0, static_cast<uint32_t>(array.size()))) return false;
  for (const auto& p : array.items())
    if (!writeParameter(*p, s)) return false;
  return true;
}

bool writePoint(CPoint& point, MemStream& s) {
  CParameterArray* parameters = point.parameters();
  return parameters && writeHeader(s, kMagicPoint, kRecordVersion, 0) &&
         s.write(&point.record(), sizeof(PointRecord)) && s.write(&point.filter(), sizeof(FilterRecord)) &&
         s.write(&point.signal(), sizeof(SignalRecord)) && s.write(&point.transducer(0), sizeof(TransducerRecord)) &&
         s.write(&point.transducer(1), sizeof(TransducerRecord)) && writeUserData(s, point.userData()) &&
         writeParameterArray(*parameters, s);
}

bool writeElement(CElement& element, MemStream& s) {
  if (!writeHeader(s, kMagicElement, 0, static_cast<uint32_t>(element.pointCount()))) return false;
  if (CPointArray* points = element.existingPoints())
    for (const auto& p : points->items())
      if (!writePoint(*p, s)) return false;
  return true;
}

bool writeElementArray(CElementArray& array, MemStream& s) {
  if (!writeHeader(s, kMagicElementArray, 0, static_cast<uint32_t>(array.size()))) return false;
  for (const auto& e : array.items())
    if (!writeElement(*e, s)) return false;
  return true;
}

// ---- Reading ----

bool readParameter(CParameter& parameter, MemStream& s) {
  qx::ComPtr<CParameter> p = decodeParameter(s);
  if (!p) return false;
  parameter.record() = p->record();
  parameter.userData().assign(p->userData().bytes());
  return true;
}

bool readParameterArray(CParameterArray& array, MemStream& s) {
  std::vector<qx::ComPtr<CParameter>> decoded;
  if (!decodeParameters(s, &decoded)) return false;
  array.mutableItems() = std::move(decoded);
  return true;
}

bool readPoint(CPoint& point, MemStream& s) {
  qx::ComPtr<CPoint> p = decodePoint(s);
  if (!p || !point.parameters()) return false;
  point.record() = p->record();
  point.filter() = p->filter();
  point.signal() = p->signal();
  point.transducer(0) = p->transducer(0);
  point.transducer(1) = p->transducer(1);
  point.userData().assign(p->userData().bytes());
  point.parameters()->mutableItems() = std::move(p->parameters()->mutableItems());
  return true;
}

bool readElement(CElement& element, MemStream& s) {
  uint32_t n = 0;
  if (!readHeader(s, kMagicElement, 0, 12) || !readCount(s, kMinPointBlock, &n)) return false;
  if (!element.points()) return false;
  for (uint32_t i = 0; i < n; ++i) {
    qx::ComPtr<CPoint> p = decodePoint(s);
    if (!p || !element.appendPoint(std::move(p))) return false;
  }
  return true;
}

bool readElementArray(CElementArray& array, MemStream& s) {
  uint32_t n = 0;
  if (!readHeader(s, kMagicElementArray, 0, 12) || !readCount(s, kMinElementBlock, &n)) return false;
  if (n > array.size()) return false;
  std::vector<std::vector<qx::ComPtr<CPoint>>> decoded(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!decodePoints(s, &decoded[i])) return false;
    if (!array.at(i)->points()) return false;
  }
  for (uint32_t i = 0; i < n; ++i) array.at(i)->points()->mutableItems() = std::move(decoded[i]);
  return true;
}

}  // namespace rigeditor
