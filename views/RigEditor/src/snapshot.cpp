/*
 * Stores parameters, points and elements as nested binary blocks in a MemStream and restores them.
 * A block starts with a magic, a zero word and a version or zero, and a list adds its count; the
 * readers take the fields in exactly the order the writers put them. The public writers for
 * points, elements and element arrays first add up the block size and reserve it. Most simply, a
 * reader decodes into new objects and then updates its target, while readElementArray passes over
 * the block twice to reuse existing objects. The stream's userData flag decides on both sides
 * whether user bytes are carried.
 */
#include "snapshot.h"

#include <cstdlib>
#include <cstring>

#include "qx/bytes.h"

namespace rigeditor {

// ---- Memory stream ----

MemStream MemStream::reader(std::span<const uint8_t> bytes, bool userData) noexcept {
  MemStream s(userData);
  s.writing_ = false;
  // The bytes are borrowed, not copied, so they must outlive the stream. With writing_ false, grow
  // and reserve refuse.
  s.readData_ = bytes.data();
  s.size_ = bytes.size();
  return s;
}

// The capacity for n more bytes: 1 MiB at first (twice the first write from 1 MiB on), then
// doubled until they fit.
bool MemStream::growTo(size_t n) {
  // While writing, size_ never exceeds capacity_, so the subtraction cannot wrap, whereas size_ +
  // n could.
  if (n <= capacity_ - size_) return true;
  size_t cap = capacity_;
  if (cap == 0) {
    cap = n < kFirstCapacity ? kFirstCapacity : 2 * n;
    if (cap < n) return false;  // overflow
  }
  // For example, 1 MiB holding 900 KiB and asked for 1536 KiB more becomes 2 MiB, which leaves
  // 1148 KiB, and then 4 MiB.
  while (cap - size_ < n) {
    if (cap > SIZE_MAX / 2) return false;
    cap *= 2;
  }
  return setCapacity(cap);
}

bool MemStream::setCapacity(size_t cap) {
  // realloc moves large blocks by remapping their pages rather than copying them.
  void* grown = std::realloc(buffer_.get(), cap);
  // A failed realloc leaves the old block intact and still owned by buffer_. A successful one has
  // already disposed of it, so buffer_ must release the old pointer before taking the new one, or
  // it would be freed twice.
  if (!grown) return false;
  (void)buffer_.release();
  buffer_.reset(static_cast<uint8_t*>(grown));
  capacity_ = cap;
  return true;
}

bool MemStream::grow(const void* data, size_t n) {
  if (!writing_) return false;
  // Returning here keeps the null pointer of an empty vector away from memcpy.
  if (n == 0) return true;
  if (!growTo(n)) return false;
  std::memcpy(buffer_.get() + size_, data, n);
  size_ += n;
  return true;
}

bool MemStream::reserve(size_t n) {
  if (!writing_) return false;
  if (n <= capacity_ - size_) return true;
  // The capacity many small writes would reach: from 1 MiB, doubled until the bytes fit.
  size_t cap = capacity_ ? capacity_ : kFirstCapacity;
  // An empty stream starts from 1 MiB whatever n is: reserving 3 MiB gives 4 MiB, where a first
  // write of 3 MiB through growTo gives 6 MiB.
  while (cap - size_ < n) {
    if (cap > SIZE_MAX / 2) return false;
    cap *= 2;
  }
  return setCapacity(cap);
}

std::vector<uint8_t> MemStream::detach() {
  std::vector<uint8_t> out;
  // The copy comes before the reset, so the stream keeps its bytes if the allocation throws. A
  // reading stream yields an empty vector.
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
  // A block with the record version has no count, so its header is cut short and count is dropped.
  // kRecordVersion must therefore differ from 0, the word lists pass, or they would lose their
  // counts.
  return s.write(h, word8 == kRecordVersion ? kPointHeaderSize : kHeaderSize);
}

bool writeU32(MemStream& s, uint32_t v) {
  uint8_t b[4];
  qx::putU32(b, v);
  return s.write(b, 4);
}

bool writeUserData(MemStream& s, const UserData& data) {
  // The length word is written even when there is nothing to store, so the block has the same
  // layout with the flag on or off.
  if (!s.userData() || data.empty()) return writeU32(s, 0);
  const auto& bytes = data.bytes();
  return writeU32(s, static_cast<uint32_t>(bytes.size())) && s.write(bytes.data(), bytes.size());
}

// A block header: the magic, word 4 zero and word 8 the expected value.
bool readHeader(MemStream& s, uint32_t magic, uint32_t word8, size_t size) {
  // List readers pass 12 as size, which leaves the count word for readCount to take.
  const uint8_t* h = s.take(size);
  if (!h) return false;
  return qx::getU32(h) == magic && qx::getU32(h + 4) == 0 && qx::getU32(h + 8) == word8;
}

// The count of a list block, refused when the bytes left cannot hold that many blocks.
bool readCount(MemStream& s, size_t minBlock, uint32_t* count) {
  const uint8_t* b = s.take(4);
  if (!b) return false;
  *count = qx::getU32(b);
  // Dividing avoids the overflow a product could have and bounds later reserves by the data at
  // hand. With 100 bytes left and minBlock 40, a count of 2 passes and 3 is refused.
  return *count <= s.remaining() / minBlock;
}

bool readUserData(MemStream& s, std::vector<uint8_t>* out) {
  uint8_t b[4];
  if (!s.read(b, 4)) return false;
  const uint32_t n = qx::getU32(b);
  // Checked before the resize, so a wrong length cannot ask for more memory than the block has
  // bytes.
  if (n > s.remaining()) return false;
  // The bytes are passed over and out stays as it was, so the decoded object ends up without user
  // data.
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
  // The record's memory image is the stored form. Reordering or resizing its fields changes the
  // format for reader and writer alike.
  if (!p || !s.read(&p->record(), sizeof(ParameterRecord))) return nullptr;
  std::vector<uint8_t> blob;
  if (!readUserData(s, &blob)) return nullptr;
  p->userData().assign(std::move(blob));
  return p;
}

// Appends to out and leaves a partial list there on failure, so callers pass a list they discard
// in that case.
bool decodeParameters(MemStream& s, std::vector<qx::ComPtr<CParameter>>* out) {
  uint32_t n = 0;
  if (!readHeader(s, kMagicParameterArray, 0, 12) || !readCount(s, kMinParameterBlock, &n)) return false;
  try {
    // reserve can throw length_error as well as bad_alloc, hence the wider catch.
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
  // This order, then user data, then the parameter array, has to stay the one putPoint writes.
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

}  // namespace

// ---- Writing ----

namespace {

size_t userDataSize(const UserData& data, bool userData) noexcept {
  // The 4 is the length word: 10 user bytes count as 14 with the flag on and as 4 with it off.
  return 4 + (userData ? data.bytes().size() : 0);
}

size_t parameterArraySize(const CParameterArray* array, bool userData) noexcept {
  // A null array counts as a header alone, the size of an empty list.
  size_t n = kHeaderSize;
  if (array)
    for (const auto& p : array->items())
      n += kPointHeaderSize + sizeof(ParameterRecord) + userDataSize(p->userData(), userData);
  return n;
}

// The put functions reserve nothing themselves, so an element or a whole array is reserved once by
// its write function. On failure the bytes already put stay in the stream.
bool putPoint(CPoint& point, MemStream& s) {
  CParameterArray* parameters = point.parameters();
  return parameters && writeHeader(s, kMagicPoint, kRecordVersion, 0) &&
         s.write(&point.record(), sizeof(PointRecord)) && s.write(&point.filter(), sizeof(FilterRecord)) &&
         s.write(&point.signal(), sizeof(SignalRecord)) && s.write(&point.transducer(0), sizeof(TransducerRecord)) &&
         s.write(&point.transducer(1), sizeof(TransducerRecord)) && writeUserData(s, point.userData()) &&
         writeParameterArray(*parameters, s);
}

bool putElement(CElement& element, MemStream& s) {
  if (!writeHeader(s, kMagicElement, 0, static_cast<uint32_t>(element.pointCount()))) return false;
  if (CPointArray* points = element.existingPoints())
    for (const auto& p : points->items())
      if (!putPoint(*p, s)) return false;
  return true;
}

}  // namespace

// Has to follow putPoint term by term: a field added there must be added to this sum too.
size_t blockSize(const CPoint& point, bool userData) noexcept {
  return kPointHeaderSize + sizeof(PointRecord) + sizeof(FilterRecord) + sizeof(SignalRecord) +
         2 * sizeof(TransducerRecord) + userDataSize(point.userData(), userData) +
         parameterArraySize(point.existingParameters(), userData);
}

size_t blockSize(const CElement& element, bool userData) noexcept {
  size_t n = kHeaderSize;
  if (const CPointArray* points = element.existingPoints())
    for (const auto& p : points->items()) n += blockSize(*p, userData);
  return n;
}

size_t blockSize(const CElementArray& array, bool userData) noexcept {
  size_t n = kHeaderSize;
  for (const auto& e : array.items()) n += blockSize(*e, userData);
  return n;
}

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

bool writePoint(CPoint& point, MemStream& s) { return s.reserve(blockSize(point, s.userData())) && putPoint(point, s); }

bool writeElement(CElement& element, MemStream& s) {
  return s.reserve(blockSize(element, s.userData())) && putElement(element, s);
}

bool writeElementArray(CElementArray& array, MemStream& s) {
  if (!s.reserve(blockSize(array, s.userData()))) return false;
  if (!writeHeader(s, kMagicElementArray, 0, static_cast<uint32_t>(array.size()))) return false;
  for (const auto& e : array.items())
    if (!putElement(*e, s)) return false;
  return true;
}

// ---- Reading ----

bool readParameter(CParameter& parameter, MemStream& s) {
  qx::ComPtr<CParameter> p = decodeParameter(s);
  if (!p) return false;
  // The target changes only after the whole block was decoded. With the flag off the temporary has
  // no user bytes, so the target's are cleared.
  parameter.record() = p->record();
  parameter.userData().assign(p->userData().bytes());
  return true;
}

bool readParameterArray(CParameterArray& array, MemStream& s) {
  std::vector<qx::ComPtr<CParameter>> decoded;
  if (!decodeParameters(s, &decoded)) return false;
  // The array object stays and its items are replaced; a parameter someone still holds lives on
  // outside the array.
  array.mutableItems() = std::move(decoded);
  return true;
}

bool readPoint(CPoint& point, MemStream& s) {
  qx::ComPtr<CPoint> p = decodePoint(s);
  // The target's parameter array is checked before the first assignment, so a failure here leaves
  // the point unchanged.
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
    // Points are added behind those the element already has, and those appended before a failing
    // block remain.
    if (!p || !element.appendPoint(std::move(p))) return false;
  }
  return true;
}

namespace {

// Reading an element-array block back into the array (undo to the initial state) refills in place
// the point, parameter-array and parameter objects that nobody but their owner holds, and makes
// new ones for the rest. It runs twice over the block: the first pass checks every header, count
// and length and obtains every object and buffer the second needs, changing nothing a caller can
// see; the second, which cannot fail, fills them.
struct PointPlan {
  qx::ComPtr<CParameterArray> parameters;  // the array the point gets (its own or a new one)
};

// Holds references to everything the second pass uses, so no object can go away between the
// passes.
struct ArrayPlan {
  std::vector<std::vector<qx::ComPtr<CPoint>>> points;  // the points of each stored element
  std::vector<PointPlan> plans;                         // one per stored point, in order
  std::vector<qx::ComPtr<CParameter>> newParameters;   // taken in order by the second pass
};

// Takes a raw pointer because a ComPtr copy would itself be a second reference and make soleOwner
// false.
bool reusable(const CParameter* p) noexcept { return p && p->soleOwner(); }

// The user-data length and bytes of a checked block; room for them in *into.
bool planUserData(MemStream& s, std::vector<uint8_t>* into) {
  const uint8_t* b = s.take(4);
  if (!b) return false;
  const uint32_t n = qx::getU32(b);
  if (n > s.remaining()) return false;
  if (n && s.userData() && into) {
    try {
      // Only the capacity changes, so the old bytes remain readable until the second pass.
      into->reserve(n);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return s.skip(n);
}

bool planPoint(MemStream& s, CPoint* old, ArrayPlan& plan, std::vector<qx::ComPtr<CPoint>>& points) {
  if (!readHeader(s, kMagicPoint, kRecordVersion, kPointHeaderSize)) return false;
  if (!s.skip(sizeof(PointRecord) + sizeof(FilterRecord) + sizeof(SignalRecord) + 2 * sizeof(TransducerRecord)))
    return false;
  qx::ComPtr<CPoint> point;
  // Assigning old to point adds a reference, so soleOwner has to be asked first; the same goes for
  // own below.
  if (old && old->soleOwner())
    point = old;
  else
    point = CPoint::create();
  if (!point || !planUserData(s, &point->userData().mutableBytes())) return false;

  uint32_t n = 0;
  if (!readHeader(s, kMagicParameterArray, 0, 12) || !readCount(s, kMinParameterBlock, &n)) return false;
  PointPlan pp;
  CParameterArray* own = point->existingParameters();
  // An array held elsewhere is not refilled: the point gets a new one and the other holder keeps
  // seeing the old list.
  if (point == old && own && own->soleOwner())
    pp.parameters = own;
  else
    pp.parameters = CParameterArray::create();
  if (!pp.parameters) return false;
  auto& items = pp.parameters->mutableItems();
  try {
    items.reserve(n);
    for (uint32_t k = 0; k < n; ++k) {
      if (!readHeader(s, kMagicParameter, kRecordVersion, kPointHeaderSize) || !s.skip(sizeof(ParameterRecord)))
        return false;
      // With three items, the second held by a client, and n = 4, the items at 0 and 2 are
      // refilled and those at 1 and 3 come from newParameters, in that order. fillPoint repeats
      // this test and must reach the same answers, so the plan keeps no reference to a reused
      // parameter.
      CParameter* target = k < items.size() && reusable(items[k].get()) ? items[k].get() : nullptr;
      if (!target) {
        qx::ComPtr<CParameter> fresh = CParameter::create(CParameter::Unfilled{});
        if (!fresh) return false;
        plan.newParameters.push_back(fresh);
        target = fresh.get();
      }
      if (!planUserData(s, &target->userData().mutableBytes())) return false;
    }
    // Plans are pushed in stored order across all elements, which lets the second pass match them
    // to points with one running index.
    plan.plans.push_back(std::move(pp));
    points.push_back(std::move(point));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool fillUserData(MemStream& s, UserData& data) {
  uint8_t b[4] = {};
  (void)s.read(b, 4);
  const uint32_t n = qx::getU32(b);
  auto& bytes = data.mutableBytes();
  if (!s.userData()) {
    // Without the flag the stored bytes are skipped, and a reused object must not keep its earlier
    // ones.
    bytes.clear();
    return s.skip(n);
  }
  bytes.resize(n);  // within the room the first pass made
  return s.read(bytes.data(), n);
}

void fillPoint(MemStream& s, CPoint& point, PointPlan& pp, ArrayPlan& plan, size_t* nextNew) {
  (void)s.skip(kPointHeaderSize);
  point.dropViews();
  (void)(s.read(&point.record(), sizeof(PointRecord)) && s.read(&point.filter(), sizeof(FilterRecord)) &&
         s.read(&point.signal(), sizeof(SignalRecord)) && s.read(&point.transducer(0), sizeof(TransducerRecord)) &&
         s.read(&point.transducer(1), sizeof(TransducerRecord)));
  (void)fillUserData(s, point.userData());
  uint8_t h[kHeaderSize] = {};
  (void)s.read(h, kHeaderSize);
  // The count sits at offset 12, after the three words planPoint already checked.
  const uint32_t n = qx::getU32(h + 12);
  auto& items = pp.parameters->mutableItems();
  for (uint32_t k = 0; k < n; ++k) {
    (void)s.skip(kPointHeaderSize);
    // Past the end a new parameter is added, a shared one is replaced so its holder sees no
    // change, and a solely owned one is refilled in place.
    if (k >= items.size())
      items.push_back(plan.newParameters[(*nextNew)++]);  // within the room the first pass made
    else if (!reusable(items[k].get()))
      items[k] = plan.newParameters[(*nextNew)++];
    CParameter& p = *items[k];
    (void)s.read(&p.record(), sizeof(ParameterRecord));
    (void)fillUserData(s, p.userData());
  }
  // The loop left at least n items, so the start is valid; a list of five restored to three loses
  // its last two here.
  items.erase(items.begin() + n, items.end());
  point.setParameters(pp.parameters);
}

}  // namespace

bool readElementArray(CElementArray& array, MemStream& s) {
  uint32_t n = 0;
  if (!readHeader(s, kMagicElementArray, 0, 12) || !readCount(s, kMinElementBlock, &n)) return false;
  // Elements are not created here, so more than the array has are refused; with fewer, those from
  // index n on stay untouched.
  if (n > array.size()) return false;
  const size_t start = s.position();
  ArrayPlan plan;
  try {
    plan.points.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      CPointArray* points = array.at(i)->points();
      if (!points) return false;
      uint32_t count = 0;
      if (!readHeader(s, kMagicElement, 0, 12) || !readCount(s, kMinPointBlock, &count)) return false;
      plan.points[i].reserve(count);
      for (uint32_t j = 0; j < count; ++j)
        if (!planPoint(s, points->at(j), plan, plan.points[i])) return false;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }

  // Every block is whole and every object at hand: fill them.
  const size_t end = s.position();
  // Goes back to just after the array header, where the first element block begins.
  s.seek(start);
  size_t nextPlan = 0, nextNew = 0;
  for (uint32_t i = 0; i < n; ++i) {
    (void)s.skip(kHeaderSize);
    for (auto& point : plan.points[i]) fillPoint(s, *point, plan.plans[nextPlan++], plan, &nextNew);
    // The element takes the new list and the plan is left with the old one, whose references go
    // when the plan is destroyed. A reused point is in both lists until then and ends with its
    // single owner again.
    array.at(i)->points()->mutableItems().swap(plan.points[i]);
  }
  s.seek(end);
  return true;
}

}  // namespace rigeditor
