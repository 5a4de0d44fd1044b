// The snapshot format byte for byte, round trips, the memory stream, and reading damaged input.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "metext.h"
#include "qx/bytes.h"
#include "snapshot.h"

namespace {

using namespace rigeditor;
using Bytes = std::vector<uint8_t>;

// Writes four bytes at an offset with no bounds check, so the buffer must already have its full
// size.
void put32(Bytes& b, size_t at, uint32_t v) { qx::putU32(b.data() + at, v); }
// Stores the float's bit pattern, not a converted number.
void putF(Bytes& b, size_t at, float v) { qx::putU32(b.data() + at, std::bit_cast<uint32_t>(v)); }
// Copies the characters without a terminator; the rest of the field relies on the buffer having
// been filled with zeros.
void putText(Bytes& b, size_t at, const char* s) { std::memcpy(b.data() + at, s, std::strlen(s)); }

// Runs one write function on a fresh stream and returns the bytes it produced. userData is the
// stream's switch for including user data, and a write that reports failure fails the test without
// stopping it.
Bytes written(bool userData, auto&& write) {
  MemStream s(userData);
  EXPECT_TRUE(write(s));
  return s.detach();
}

// A point with every field set to a value of its own.
qx::ComPtr<CPoint> fullPoint() {
  qx::ComPtr<CPoint> p = CPoint::create();
  PointRecord& r = p->record();
  setField(r.description, "Drive end");
  setField(r.name, "P1");
  r.changed = 0x11;
  r.channels = 2;
  r.number = 3;
  r.direction[0] = 9;
  r.direction[1] = 10;
  setField(r.label, "DE");
  r.rotation = 77;
  p->filter() = {EN_FILTER_OCTAVE3, 500.f};
  SignalRecord& s = p->signal();
  // The values go in declaration order, and expectedPoint lists the same thirteen in its sig
  // table, so a change here needs the same change there.
  s = {EN_SIGNAL_ESPECTRUM, 102, 2048, 1000.f, 10.f, 1, 4, 2, 6, 800, 50, 3, 1};
  p->transducer(0).modelId = 5;
  p->transducer(0).sensitivity = 100.f;
  p->transducer(0).displacement = -1.5f;
  setField(p->transducer(0).serial, "SN-0");
  // Sensitivity and displacement of this transducer keep their defaults, which expectedPoint
  // leaves as zeros at 340 and 344.
  p->transducer(1).modelId = 6;
  setField(p->transducer(1).serial, "SN-1");
  return p;
}

qx::ComPtr<CParameter> fullParameter() {
  qx::ComPtr<CParameter> p = CParameter::create();
  ParameterRecord& r = p->record();
  setField(r.description, "1x");
  setField(r.name, "Band");
  // This assignment replaces the whole record and its leading empty braces clear both texts, so
  // description and name have to be set after it. The seventeen numbers return in the same order
  // in the table of ParameterBytesFollowTheLayout.
  r = {{}, {}, 0x22, 2, 3, 103, 25.f, 1, 2.f, 3.f, 1, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f, 30, 0x7F};
  setField(r.description, "1x");
  setField(r.name, "Band");
  return p;
}

// The bytes of a point block from the layout table, followed by an empty parameter array.
Bytes expectedPoint(const Bytes& userData) {
  // The point itself takes 384 bytes up to its user data and the empty parameter array 16, so the
  // block is 400 bytes with no user data and 405 with five. Everything not set below is expected
  // to be zero, including the word at 4 and the unused ends of the texts.
  Bytes b(384 + userData.size() + 16, 0);
  put32(b, 0, 0x010F0003);
  put32(b, 8, 256);
  putText(b, 12, "Drive end");
  putText(b, 140, "P1");
  put32(b, 204, 0x11);
  put32(b, 208, 2);
  put32(b, 212, 3);
  put32(b, 216, 9);
  put32(b, 220, 10);
  putText(b, 224, "DE");
  put32(b, 228, 77);
  put32(b, 232, 1);
  putF(b, 236, 500.f);
  const uint32_t sig[13] = {3, 102, 2048, std::bit_cast<uint32_t>(1000.f), std::bit_cast<uint32_t>(10.f), 1, 4, 2, 6,
                            800, 50, 3, 1};
  // Thirteen words from 240 end at 292, where the first transducer starts. Each transducer takes
  // 44 bytes, so the second one starts at 336.
  for (size_t i = 0; i < 13; ++i) put32(b, 240 + 4 * i, sig[i]);
  put32(b, 292, 5);
  putF(b, 296, 100.f);
  putF(b, 300, -1.5f);
  putText(b, 304, "SN-0");
  put32(b, 336, 6);
  putText(b, 348, "SN-1");
  put32(b, 380, static_cast<uint32_t>(userData.size()));
  std::memcpy(b.data() + 384, userData.data(), userData.size());
  // The parameter array follows the user data without padding: after five bytes its header starts
  // at 389.
  put32(b, 384 + userData.size(), 0x010F0004);
  return b;
}

TEST(RigEditorSnapshot, EmptyElementIs16Bytes) {
  qx::ComPtr<CElement> e = CElement::create();
  Bytes expected(16, 0);
  // A container header is four words: the magic, two zeros and the count, here of points.
  put32(expected, 0, 0x010F0002);
  EXPECT_EQ(written(true, [&](MemStream& s) { return writeElement(*e, s); }), expected);
  qx::ComPtr<CElementArray> a = CElementArray::create();
  a->append(e);
  Bytes arrayBytes(32, 0);
  // The array has the same header with its element count at 12, and the element's own block
  // follows directly at 16.
  put32(arrayBytes, 0, 0x010F0001);
  put32(arrayBytes, 12, 1);
  put32(arrayBytes, 16, 0x010F0002);
  EXPECT_EQ(written(true, [&](MemStream& s) { return writeElementArray(*a, s); }), arrayBytes);
}

TEST(RigEditorSnapshot, PointBytesFollowTheLayout) {
  qx::ComPtr<CPoint> p = fullPoint();
  const Bytes plain = written(true, [&](MemStream& s) { return writePoint(*p, s); });
  EXPECT_EQ(plain.size(), 400u);
  EXPECT_EQ(plain, expectedPoint({}));
  const BYTE key[5] = {1, 2, 3, 4, 5};
  p->SetUserData(key, 5);
  EXPECT_EQ(written(true, [&](MemStream& s) { return writePoint(*p, s); }), expectedPoint({1, 2, 3, 4, 5}));
  // User data only with the switch on.
  EXPECT_EQ(written(false, [&](MemStream& s) { return writePoint(*p, s); }), expectedPoint({}));
}

TEST(RigEditorSnapshot, ParameterBytesFollowTheLayout) {
  qx::ComPtr<CParameter> p = fullParameter();
  const BYTE key[2] = {0xAA, 0xBB};
  p->SetUserData(key, 2);
  // The fixed part is 276 bytes: seventeen words from 204 end at 272, where the length of the user
  // data stands. Two bytes of data make 278, and unlike a point a parameter has no block after
  // them.
  Bytes b(278, 0);
  put32(b, 0, 0x010F0005);
  put32(b, 8, 256);
  putText(b, 12, "1x");
  putText(b, 140, "Band");
  const uint32_t f[17] = {0x22,
                          2,
                          3,
                          103,
                          std::bit_cast<uint32_t>(25.f),
                          1,
                          std::bit_cast<uint32_t>(2.f),
                          std::bit_cast<uint32_t>(3.f),
                          1,
                          std::bit_cast<uint32_t>(4.f),
                          std::bit_cast<uint32_t>(5.f),
                          std::bit_cast<uint32_t>(6.f),
                          std::bit_cast<uint32_t>(7.f),
                          std::bit_cast<uint32_t>(8.f),
                          std::bit_cast<uint32_t>(9.f),
                          30,
                          0x7F};
  for (size_t i = 0; i < 17; ++i) put32(b, 204 + 4 * i, f[i]);
  put32(b, 272, 2);
  b[276] = 0xAA;
  b[277] = 0xBB;
  EXPECT_EQ(written(true, [&](MemStream& s) { return writeParameter(*p, s); }), b);
}

TEST(RigEditorSnapshot, EveryFieldRoundTrips) {
  qx::ComPtr<CPoint> p = fullPoint();
  const BYTE key[3] = {7, 8, 9};
  p->SetUserData(key, 3);
  qx::ComPtr<CParameter> band = fullParameter();
  // Only the first two bytes of key are stored, so the band's data differs from the point's and a
  // mix-up would show.
  band->SetUserData(key, 2);
  p->parameters()->append(band);
  const Bytes bytes = written(true, [&](MemStream& s) { return writePoint(*p, s); });

  qx::ComPtr<CPoint> back = CPoint::create();
  MemStream r = MemStream::reader(bytes);
  ASSERT_TRUE(readPoint(*back, r));
  // Nothing may be left over: a reader that stopped early would put every block after this one out
  // of step.
  EXPECT_EQ(r.remaining(), 0u);
  // memcmp covers the whole record, so the bytes behind each text's terminator have to come back
  // as well.
  EXPECT_EQ(std::memcmp(&back->record(), &p->record(), sizeof(PointRecord)), 0);
  EXPECT_EQ(std::memcmp(&back->filter(), &p->filter(), sizeof(FilterRecord)), 0);
  EXPECT_EQ(std::memcmp(&back->signal(), &p->signal(), sizeof(SignalRecord)), 0);
  EXPECT_EQ(std::memcmp(&back->transducer(1), &p->transducer(1), sizeof(TransducerRecord)), 0);
  EXPECT_EQ(back->userData().bytes(), (Bytes{7, 8, 9}));
  ASSERT_EQ(back->parameterCount(), 1u);
  EXPECT_EQ(std::memcmp(&back->parameters()->at(0)->record(), &band->record(), sizeof(ParameterRecord)), 0);
  EXPECT_EQ(back->parameters()->at(0)->userData().bytes(), (Bytes{7, 8}));
  // Writing the copy again also covers what is not compared one by one above, such as transducer
  // 0.
  EXPECT_EQ(written(true, [&](MemStream& s) { return writePoint(*back, s); }), bytes);

  // Written without user data and read with it: none comes back; the point drops what it had.
  const Bytes plain = written(false, [&](MemStream& s) { return writePoint(*p, s); });
  MemStream r2 = MemStream::reader(plain);
  ASSERT_TRUE(readPoint(*back, r2));
  EXPECT_TRUE(back->userData().empty());
}

// A machine of two elements: two points (one with two parameters), and none.
qx::ComPtr<CElementArray> smallMachine() {
  qx::ComPtr<CElementArray> a = CElementArray::create();
  qx::ComPtr<CElement> e1 = CElement::create(), e2 = CElement::create();
  qx::ComPtr<CPoint> p1 = fullPoint(), p2 = CPoint::create();
  p2->setName("P2");
  // DamagedSnapshotsFailWithoutChanges edits fixed offsets in the bytes of this machine. They hold
  // only while the first point has no user data and has at least one parameter.
  p1->parameters()->append(fullParameter());
  p1->parameters()->append(CParameter::create());
  const BYTE key[4] = {1, 2, 3, 4};
  p2->SetUserData(key, 4);
  e1->appendPoint(p1);
  e1->appendPoint(p2);
  a->append(e1);
  a->append(e2);
  return a;
}

TEST(RigEditorSnapshot, ElementArrayReadReplacesThePoints) {
  qx::ComPtr<CElementArray> a = smallMachine();
  const Bytes initial = written(true, [&](MemStream& s) { return writeElementArray(*a, s); });
  // Edits after the snapshot: a stale point more, one removed from the second element's view.
  a->at(0)->appendPoint(CPoint::create());
  // The second element is stored with no points, so reading has to take this one away again.
  a->at(1)->appendPoint(CPoint::create());
  a->at(0)->pointAt(0)->setName("Edited");
  MemStream r = MemStream::reader(initial);
  ASSERT_TRUE(readElementArray(*a, r));
  ASSERT_EQ(a->at(0)->pointCount(), 2u);
  EXPECT_EQ(a->at(0)->pointAt(0)->name(), "P1");
  EXPECT_EQ(a->at(0)->pointAt(0)->parameterCount(), 2u);
  EXPECT_EQ(a->at(1)->pointCount(), 0u);
  EXPECT_EQ(written(true, [&](MemStream& s) { return writeElementArray(*a, s); }), initial);

  // More stored elements than the array holds: refused, nothing changed.
  qx::ComPtr<CElementArray> one = CElementArray::create();
  qx::ComPtr<CElement> only = CElement::create();
  only->appendPoint(CPoint::create());
  one->append(only);
  MemStream r2 = MemStream::reader(initial);
  // The snapshot holds two elements and this array one. The count has to be checked before any
  // element is touched, or the point of the only element would be lost.
  EXPECT_FALSE(readElementArray(*one, r2));
  EXPECT_EQ(only->pointCount(), 1u);
}

// Reading back refills the objects only the machine holds; what a host holds keeps its state
// of before and the machine gets new objects in its place.
TEST(RigEditorSnapshot, ElementArrayReadLeavesHeldObjectsAlone) {
  qx::ComPtr<CElementArray> a = smallMachine();
  const Bytes initial = written(true, [&](MemStream& s) { return writeElementArray(*a, s); });
  // These plain pointers add no reference, so both points still count as held by the machine alone
  // and are refilled in place. With a ComPtr here p1 would be replaced and the identity check
  // below would fail.
  CPoint* p1 = a->at(0)->pointAt(0);
  CPoint* p2 = a->at(0)->pointAt(1);
  // This reference makes the parameter a held object. It is changed after the snapshot, so reading
  // must leave it at 9 and put another object into the array.
  qx::ComPtr<CParameter> heldParameter = p1->parameters()->at(1);
  heldParameter->record().highAlarm = 9.f;
  ISignal* heldSignal = nullptr;
  // The signal comes with a reference that has to be released by hand at the end of these checks.
  ASSERT_EQ(p2->Signal(&heldSignal), S_OK);
  qx::ComPtr<CParameterArray> heldArray = p2->parameters();
  heldArray->append(CParameter::create());  // one parameter more than stored, in a held array
  p1->parameters()->DeleteAt(0);            // one fewer than stored
  p1->setName("Edited");

  MemStream r = MemStream::reader(initial);
  ASSERT_TRUE(readElementArray(*a, r));
  EXPECT_EQ(a->at(0)->pointAt(0), p1);  // refilled in place
  EXPECT_EQ(p1->name(), "P1");
  ASSERT_EQ(p1->parameterCount(), 2u);
  EXPECT_NE(p1->parameters()->at(1), heldParameter.get());
  EXPECT_EQ(heldParameter->record().highAlarm, 9.f);
  // p2 itself was refilled, but its held parameter array was exchanged for a new one. The new
  // array has the stored 0 parameters, while the old one keeps the one added to it.
  EXPECT_NE(p2->existingParameters(), heldArray.get());
  EXPECT_EQ(p2->parameterCount(), 0u);
  EXPECT_EQ(heldArray->size(), 1u);
  ULONG type = 0;
  EXPECT_EQ(heldSignal->get_SignalType(&type), E_FAIL);  // unbound, as that of a replaced point
  heldSignal->Release();
  EXPECT_EQ(written(true, [&](MemStream& s) { return writeElementArray(*a, s); }), initial);

  // A point a host holds is replaced; without the user-data switch the stored bytes are skipped.
  qx::ComPtr<CPoint> heldPoint = a->at(0)->pointAt(1);
  heldPoint->setName("Held");
  const BYTE stale[2] = {7, 7};
  a->at(0)->pointAt(0)->SetUserData(stale, 2);
  // The second argument turns user data off for reading. The four stored bytes of P2 still have to
  // be passed over, or the block behind them would be read from the wrong place.
  MemStream r2 = MemStream::reader(initial, false);
  ASSERT_TRUE(readElementArray(*a, r2));
  EXPECT_NE(a->at(0)->pointAt(1), heldPoint.get());
  EXPECT_EQ(a->at(0)->pointAt(1)->name(), "P2");
  EXPECT_TRUE(a->at(0)->pointAt(1)->userData().empty());
  // This point was refilled in place, so its emptiness shows that the two stale bytes were dropped
  // and not just left unread.
  EXPECT_TRUE(a->at(0)->pointAt(0)->userData().empty());
  EXPECT_EQ(heldPoint->name(), "Held");
}

TEST(RigEditorSnapshot, ElementBlockAppends) {
  qx::ComPtr<CElementArray> a = smallMachine();
  const Bytes block = written(true, [&](MemStream& s) { return writeElement(*a->at(0), s); });
  qx::ComPtr<CElement> e = CElement::create();
  e->appendPoint(CPoint::create());
  e->appendPoint(CPoint::create());
  MemStream r = MemStream::reader(block);
  ASSERT_TRUE(readElement(*e, r));
  // Reading a single element adds to the points already there, 2 + 2 = 4, with the stored ones
  // last. Only reading a whole element array replaces points.
  ASSERT_EQ(e->pointCount(), 4u);
  EXPECT_EQ(e->pointAt(2)->name(), "P1");
  EXPECT_EQ(e->pointAt(3)->userData().bytes(), (Bytes{1, 2, 3, 4}));
}

TEST(RigEditorSnapshot, ParameterArrayReadReplacesItsContent) {
  qx::ComPtr<CParameterArray> src = CParameterArray::create();
  src->append(fullParameter());
  const Bytes block = written(true, [&](MemStream& s) { return writeParameterArray(*src, s); });
  qx::ComPtr<CParameterArray> dst = CParameterArray::create();
  dst->append(CParameter::create());
  dst->append(CParameter::create());
  MemStream r = MemStream::reader(block);
  ASSERT_TRUE(readParameterArray(*dst, r));
  // The two parameters that were there give way to the single stored one, in contrast to the
  // appending read of an element.
  ASSERT_EQ(dst->size(), 1u);
  EXPECT_EQ(dst->at(0)->name(), "Band");
}

// Every cut, altered header and oversized count of a small snapshot fails and leaves the array as
// it was.
TEST(RigEditorSnapshot, DamagedSnapshotsFailWithoutChanges) {
  qx::ComPtr<CElementArray> src = smallMachine();
  const Bytes good = written(true, [&](MemStream& s) { return writeElementArray(*src, s); });
  std::vector<std::pair<std::string, Bytes>> bad;
  // Starts with the empty input and ends one byte short of the whole, so each block boundary is
  // among the cuts.
  for (size_t cut = 0; cut < good.size(); ++cut)
    bad.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut)});
  // Offsets: array header 0, element 16, point 32 (version at 40, L at 412), its parameter array
  // at 416 with its count at 428, first parameter at 432 (L at 704).
  const struct {
    const char* what;
    size_t at;
    uint32_t value;
  } edits[] = {
      {"array magic", 0, 0x010F0002},       {"array word 4", 4, 1},         {"array word 8", 8, 256},
      {"element count", 12, 3},             {"element magic", 16, 0x010F0001}, {"point count", 28, 0xFFFFFFFF},
      {"point magic", 32, 0x010F0005},      {"point version", 40, 255},     {"point word 4", 36, 1},
      {"user-data length", 412, 0x7FFFFFFF}, {"parameter array magic", 416, 0x010F0003},
      {"parameter count", 428, 1000000},    {"parameter version", 440, 0},  {"parameter user data", 704, 5000000},
  };
  // Each edit spoils one word of a good snapshot. An element count of 3 exceeds the two that are
  // stored, a version of 255 is one below the 256 that is written, and the large lengths and
  // counts ask for more than the bytes that remain.
  for (const auto& e : edits) {
    Bytes b = good;
    // put32 does not check its range, so the offset is checked here first.
    ASSERT_LT(e.at + 4, b.size());
    put32(b, e.at, e.value);
    bad.push_back({e.what, b});
  }
  for (const auto& [what, bytes] : bad) {
    qx::ComPtr<CElementArray> target = smallMachine();
    // The extra point makes the target differ from the snapshot. Had the two been equal, a read
    // that changed the target before failing could go unseen.
    target->at(0)->appendPoint(CPoint::create());
    const Bytes before = written(true, [&](MemStream& s) { return writeElementArray(*target, s); });
    MemStream r = MemStream::reader(bytes);
    EXPECT_FALSE(readElementArray(*target, r)) << what;
    EXPECT_EQ(written(true, [&](MemStream& s) { return writeElementArray(*target, s); }), before) << what;
  }
  // A point read from a cut block leaves the point as it was.
  const Bytes point = written(true, [&](MemStream& s) { return writePoint(*src->at(0)->pointAt(0), s); });
  qx::ComPtr<CPoint> p = CPoint::create();
  p->setName("Mine");
  // The missing byte belongs to the last word of the second parameter, so the failure comes after
  // the point's own fields have been read. Its name may therefore not be taken over until the
  // whole block has proved good.
  MemStream r = MemStream::reader(std::span<const uint8_t>(point.data(), point.size() - 1));
  EXPECT_FALSE(readPoint(*p, r));
  EXPECT_EQ(p->name(), "Mine");
}

TEST(RigEditorSnapshot, MemoryStreamGrowth) {
  const Bytes block(2u << 20, 0x5A);
  {
    MemStream s;
    ASSERT_TRUE(s.write(block.data(), 600u << 10));
    // The first write of 600 KiB already reserves 1 MiB.
    EXPECT_EQ(s.capacity(), 1u << 20);
    ASSERT_TRUE(s.write(block.data(), (1u << 20) - (600u << 10)));  // exactly 1 MiB fits
    EXPECT_EQ(s.capacity(), 1u << 20);
    // One byte over the full 1 MiB makes the buffer grow to 2 MiB.
    ASSERT_TRUE(s.write(block.data(), 1));
    EXPECT_EQ(s.capacity(), 2u << 20);
    EXPECT_EQ(s.detach().size(), (1u << 20) + 1);  // only the bytes written
    EXPECT_EQ(s.capacity(), 0u);
  }
  {
    MemStream s;
    ASSERT_TRUE(s.write(block.data(), 2u << 20));
    // One write of 2 MiB into an empty stream ends with 4 MiB, although 1 MiB reached in two steps
    // above stayed an exact fit. Capacity is therefore not simply the size rounded up to whole
    // MiB.
    EXPECT_EQ(s.capacity(), 4u << 20);
  }
  {
    MemStream s;
    ASSERT_TRUE(s.write(block.data(), 1u << 20));
    EXPECT_EQ(s.size(), 1u << 20);
  }
  MemStream r = MemStream::reader(std::span<const uint8_t>(block.data(), 3));
  uint8_t out[4] = {};
  EXPECT_FALSE(r.read(out, 4));
  EXPECT_EQ(r.remaining(), 3u);  // a short read does not move
  EXPECT_TRUE(r.read(out, 3));
  // A stream made by reader() refuses to write, even when all its bytes have been read.
  EXPECT_FALSE(r.write(out, 1));
}

}  // namespace
