// Routes: the route node with its aggregated route point collection in a real container of the
// plant tree classes (points, multi-channel points, parameter storages under a machine). The
// route lives in a group below the machine, so the machine is its anchor.
#include <cstring>
#include <fstream>
#include <iterator>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/parts.h"
#include "qxclass/classids.h"
#include "qxclass_testing.h"
#include "qxcontsup/route.h"

namespace qxclass_test {
namespace {

// Offsets in the stored route point record and its channels.
constexpr size_t kRpRotate = 20, kRpCount = 40, kRpChannel0 = 44, kRpChannel1 = 2396;
// A channel's offsets count from the start of the channel, so they are added to kRpChannel0 or
// kRpChannel1. An OBJID takes 20 bytes (a 16-byte GUID and a 32-bit number), which puts the sense
// after two of them at 40. The serial number has 304 - 48 = 256 bytes, or 128 UTF-16 units, and a
// whole channel spans 2396 - 44 = 2352 bytes.
constexpr size_t kChTransducer = 20, kChSense = 40, kChOffset = 44, kChSerial = 48, kChComment = 304;

// Builds a record whose unused bytes are all zero. The copies carry no terminator, so the zero
// fill both ends the strings and lets tests compare whole records with memcmp. Nothing bounds the
// copies: each string must be shorter than its array.
ROUTE_TRANSDUCER_tag routeTransducer(const OBJID& id, float sense, float offset, std::u16string_view serial,
                                     std::u16string_view comment) {
  ROUTE_TRANSDUCER_tag t{};
  t.transducer = id;
  t.transducer_sense = sense;
  t.transducer_offset = offset;
  std::memcpy(t.transducer_ser_num, serial.data(), serial.size() * 2);
  std::memcpy(t.transducer_comment, comment.data(), comment.size() * 2);
  return t;
}

// Formats only the GUID part of the identity, braces included. StringFromGUID2 needs 38 characters
// and a terminator, so 40 units are enough.
std::u16string routeGuid(const OBJID& id) {
  char16_t buf[40] = {};
  StringFromGUID2(id.guid, buf, 40);
  return buf;
}

// Replaces in place and resumes the search behind the inserted text, so a replacement that
// contains the searched text is not replaced again. The searched text must not be empty, since an
// empty match would be found without end.
void routeReplaceAll(std::u16string& s, const std::u16string& from, const std::u16string& to) {
  for (size_t at = s.find(from); at != std::u16string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Fixture with one machine whose children cover the kinds of object a route takes or refuses.
// Tests change the route through the bound interfaces, then check it through the same interfaces,
// through its raw streams, or after a reload.
class RouteTest : public ContainerTest {
 protected:
  // Builds the tree anew for each test. A fatal failure in the base SetUp only returns from that
  // function, so it has to be checked here before the container is used. P3 gets a parameter and
  // Lone a single point so that both are refused as route points; Bearing has the two points that
  // make it acceptable.
  void SetUp() override {
    ContainerTest::SetUp();
    if (HasFatalFailure()) return;
    machine_ = add(root(), u"Pump 1", CLSID_MachineNode);
    p1_ = add(machine_, u"P1", CLSID_PointNode);
    p2_ = add(machine_, u"P2", CLSID_PointNode);
    p3_ = add(machine_, u"P3", CLSID_PointNode);
    param_ = add(p3_, u"Velocity", CLSID_RetentionParam);
    bearing_ = add(machine_, u"Bearing", CLSID_MultiChanelPointNode);
    x_ = add(bearing_, u"X", CLSID_PointNode);
    y_ = add(bearing_, u"Y", CLSID_PointNode);
    lone_ = add(machine_, u"Lone", CLSID_MultiChanelPointNode);
    z_ = add(lone_, u"Z", CLSID_PointNode);
    sensor_ = add(machine_, u"Sensor", CLSID_Group);
    routes_ = add(machine_, u"Routes", CLSID_Group);
    route_ = add(routes_, u"Route", CLSID_RouteNode);
    bind();
  }
  void bind() { bindTo(route_); }
  // Points all four interface members at one route. The last three are queried from the first, so
  // they are views of the same object, and a change made through one can be read through another.
  // The assertions return only from this function, not from the test that called it.
  void bindTo(const OBJID& route) {
    refs_ = openObject<IObjectRefCollection>(route, IID_IObjectRefCollection);
    ASSERT_TRUE(refs_);
    ASSERT_EQ(refs_->QueryInterface(IID_IRouteTransducer, tr_.put_void()), S_OK);
    ASSERT_EQ(refs_->QueryInterface(IID_IRouteRotate, rot_.put_void()), S_OK);
    ASSERT_EQ(refs_->QueryInterface(IID_IRouteSynchroPoints, sync_.put_void()), S_OK);
  }
  // Drops every interface to the route. Tests do this before closing the container, so that no
  // pointer to a route object outlives the session it was opened in.
  void unbind() {
    refs_.reset();
    tr_.reset();
    rot_.reset();
    sync_.reset();
  }
  // Closes and opens the container again: the route is loaded from its streams.
  void reopen() {
    // The order matters: release the old object, close, open, then bind afresh. What a test reads
    // afterwards must have come from storage and not from an object still in memory.
    unbind();
    close();
    ASSERT_EQ(open(3), S_OK);
    bind();
  }
  // Adds an object by its path relative to route_, whichever route is bound at the moment. The
  // result is S_OK even when the object is refused as a route point, so callers must look at Count
  // to learn whether it was taken.
  HRESULT addPoint(const OBJID& id) {
    qx::WStringHolder path;
    EXPECT_EQ(c_->GetRelativePath(&route_, &id, 1, path.get()), S_OK);
    return refs_->Add(u"", path.text().c_str(), F_OBJREF_RELATIVE, 0);
  }
  // Takes a snapshot of the references in collection order, so that one comparison checks content,
  // order and count.
  std::vector<OBJID> ids() {
    std::vector<OBJID> out;
    for (DWORD i = 0; i < refs_->Count(); ++i) out.push_back(refs_->Objid(i));
    return out;
  }
  // Opens a named stream in an object's own storage, going around the route's interfaces. The
  // result is null if the storage or the stream cannot be opened. Exclusive sharing is what
  // structured storage demands for a stream opened from a storage.
  qx::ComPtr<IStream> stream(const OBJID& id, const char16_t* name) {
    qx::ComPtr<IPrivateContainer> pc;
    EXPECT_EQ(c_->QueryInterface(IID_IPrivateContainer, pc.put_void()), S_OK);
    qx::ComPtr<IStorage> storage;
    EXPECT_EQ(pc->OpenObjectStorage(F_OBJ_SHARED_STORAGE, &id, storage.put()), S_OK);
    qx::ComPtr<IStream> s;
    if (storage) storage->OpenStream(name, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put());
    return s;
  }
  // Reads a whole stream of route_. A stream that cannot be opened gives an empty vector, so
  // callers must assert the size before they index into the bytes.
  std::vector<BYTE> streamBytes(const char16_t* name) {
    auto s = stream(route_, name);
    return s ? bytesOfStream(s.get()) : std::vector<BYTE>{};
  }
  // Replaces a stream of route_. It is first cut to zero length; otherwise content shorter than
  // the old would leave the old tail behind, and a record meant to be cut short would still look
  // whole.
  void writeStream(const char16_t* name, const std::vector<BYTE>& bytes) {
    auto s = stream(route_, name);
    ASSERT_TRUE(s);
    ULARGE_INTEGER size{};
    s->SetSize(size);
    ULONG written = 0;
    ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  }
  std::u16string text(const OBJID& id) {
    auto tp = openObject<ITextProperty>(id, IID_ITextProperty);
    qx::WStringHolder t;
    EXPECT_EQ(tp->GetTextProperty(t.get()), S_OK);
    return t.text();
  }
  // The offset of the route data in "SRC_cfg" (after the reference list of n references).
  static size_t routeData(size_t n) { return 4 + 24 * n; }

  // The identities stay usable across closing and opening the container, which is why tests set
  // them up once and compare against them after a reload.
  OBJID machine_, p1_, p2_, p3_, param_, bearing_, x_, y_, lone_, z_, sensor_, routes_, route_;
  qx::ComPtr<IObjectRefCollection> refs_;
  qx::ComPtr<IRouteTransducer> tr_;
  qx::ComPtr<IRouteRotate> rot_;
  qx::ComPtr<IRouteSynchroPoints> sync_;
};

// The rows share one route and build on each other: P1 is refused the second time only because the
// first row added it. The accepted rows leave P1, Bearing and X at indexes 0, 1 and 2.
TEST_F(RouteTest, OnlyPointsWithoutParametersAndTwoChannelGroupsBecomeRoutePoints) {
  struct Case {
    const char* what;
    OBJID* object;
    bool added;
  };
  const Case cases[] = {
      {"a point", &p1_, true},
      {"a point with a parameter below it", &p3_, false},
      {"a multi-channel point of two points", &bearing_, true},
      {"a multi-channel point of one point", &lone_, false},
      {"an object of another class", &sensor_, false},
      {"a point already in the route", &p1_, false},
      {"a channel point", &x_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old count is also the index at which an accepted reference must appear, since new ones
    // go to the end.
    const DWORD before = refs_->Count();
    // The save runs whether or not the point was taken.
    EXPECT_EQ(addPoint(*c.object), S_OK);
    EXPECT_EQ(refs_->Count(), before + (c.added ? 1 : 0));
    if (c.added) {
      EXPECT_EQ(refs_->Objid(before), *c.object);
    }
  }
  // The route point record of each: its channels.
  ROUTE_TRANSDUCER_tag t{};
  EXPECT_EQ(tr_->GetTransducer(p1_, &t), S_OK);
  // A route point without a transducer is not an error: the call succeeds and the identity reads
  // as INVALID_OBJID.
  EXPECT_EQ(t.transducer, INVALID_OBJID);
  EXPECT_EQ(tr_->GetTransducer(x_, &t), S_OK);
  // Y was not added itself. It is found as the second channel of Bearing.
  EXPECT_EQ(tr_->GetTransducer(y_, &t), S_OK);
  // The channels of a two-channel point are reached through its points, never its own identity.
  EXPECT_EQ(tr_->GetTransducer(bearing_, &t), E_INVALIDARG);
  EXPECT_EQ(tr_->GetTransducer(p3_, &t), E_INVALIDARG);
  // Three references occupy 0 to 2, so 3 is the first index out of range.
  EXPECT_EQ(refs_->Remove(3), E_INVALIDARG);
  EXPECT_EQ(refs_->Count(), 3u);
  // A null output pointer.
  EXPECT_EQ(rot_->GetRotatePoint(p3_, nullptr), E_POINTER);
}

// Pins the byte layout of both streams. They are read with the route still open and no explicit
// save, so the setters themselves must have written the data.
TEST_F(RouteTest, TheStoredRecordIsLaidOutFieldByField) {
  ASSERT_EQ(addPoint(p1_), S_OK);
  ASSERT_EQ(addPoint(bearing_), S_OK);
  // The temporary unique_ptr lives until the end of the full expression, so the record outlasts
  // the call. Naming Y as the point selects channel 1 of Bearing.
  ASSERT_EQ(tr_->SetTransducer(y_, &*std::make_unique<ROUTE_TRANSDUCER_tag>(
                                       routeTransducer(p2_, 1.5f, -2.25f, u"SN-7", u"on the cap"))),
            S_OK);
  ASSERT_EQ(rot_->SetRotatePoint(p1_, p2_), S_OK);
  const std::vector<BYTE> b = streamBytes(u"SRC_cfg");
  // Two references of 24 bytes after a 4-byte head put the route data at 4 + 24 * 2 = 52, and the
  // first record 8 bytes further on, at 60.
  const size_t at = routeData(2);
  // This has to be fatal, because everything below indexes into the buffer without further checks.
  ASSERT_EQ(b.size(), at + 8 + 2 * qx::route::kRoutePointSize);
  EXPECT_EQ(qx::getU32(&b[at]), 1u);      // version
  EXPECT_EQ(qx::getU32(&b[at + 4]), 2u);  // route points
  // Reads a stored identity: the GUID, then its 32-bit number 16 bytes later.
  auto objidAt = [&](size_t o) { return OBJID{qx::getGuid(&b[o]), qx::getU32(&b[o + 16])}; };
  // The one-channel point: itself on channel 0, no transducer, its rotation point.
  const size_t r0 = at + 8;
  EXPECT_EQ(objidAt(r0), p1_);
  EXPECT_EQ(objidAt(r0 + kRpRotate), p2_);
  EXPECT_EQ(qx::getU32(&b[r0 + kRpCount]), 1u);
  EXPECT_EQ(objidAt(r0 + kRpChannel0), p1_);
  EXPECT_EQ(objidAt(r0 + kRpChannel0 + kChTransducer), INVALID_OBJID);
  // The unused second channel is marked with INVALID_OBJID, not with zeros.
  EXPECT_EQ(objidAt(r0 + kRpChannel1), INVALID_OBJID);
  // Everything else of a new record is zero.
  for (size_t o = r0 + kRpChannel0 + kChSense; o < r0 + kRpChannel1; ++o) ASSERT_EQ(b[o], 0) << o - r0;
  // The two-channel point: its channel points, the transducer of channel 1 little-endian.
  const size_t r1 = r0 + qx::route::kRoutePointSize;
  EXPECT_EQ(objidAt(r1), bearing_);
  EXPECT_EQ(objidAt(r1 + kRpRotate), INVALID_OBJID);
  EXPECT_EQ(qx::getU32(&b[r1 + kRpCount]), 2u);
  EXPECT_EQ(objidAt(r1 + kRpChannel0), x_);
  EXPECT_EQ(objidAt(r1 + kRpChannel1), y_);
  const size_t ch1 = r1 + kRpChannel1;
  EXPECT_EQ(objidAt(ch1 + kChTransducer), p2_);
  // The floats are stored as their IEEE bit patterns. 1.5 is 1.1 in binary with exponent 0, giving
  // 0x3FC00000; -2.25 is -1.001 in binary with exponent 1, giving 0xC0100000.
  EXPECT_EQ(qx::getU32(&b[ch1 + kChSense]), 0x3FC00000u);   // 1.5f
  EXPECT_EQ(qx::getU32(&b[ch1 + kChOffset]), 0xC0100000u);  // -2.25f
  EXPECT_EQ(qx::getU16(&b[ch1 + kChSerial]), u'S');
  // Characters take two bytes: in "SN-7" the digit has index 3 and so lies at byte 6, with the
  // terminator at byte 8.
  EXPECT_EQ(qx::getU16(&b[ch1 + kChSerial + 6]), u'7');
  EXPECT_EQ(qx::getU16(&b[ch1 + kChSerial + 8]), 0);
  EXPECT_EQ(qx::getU16(&b[ch1 + kChComment]), u'o');
  EXPECT_EQ(qx::getU16(&b[ch1 + kChComment + 2 * 9]), u'p');
  // The flag words and pairs in "SRC_Excfg".
  ASSERT_EQ(sync_->SetCustomRotationRreq(7), S_OK);
  const std::vector<BYTE> ex = streamBytes(u"SRC_Excfg");
  // Three 32-bit words and nothing after them, as no pair has been added. The first is the custom
  // rotation flag just set.
  ASSERT_EQ(ex.size(), 12u);
  EXPECT_EQ(qx::getU32(&ex[0]), 7u);
  EXPECT_EQ(qx::getU32(&ex[4]), 0u);
  EXPECT_EQ(qx::getU32(&ex[8]), 0u);
}

TEST_F(RouteTest, SynchronisationPairsAreCheckedInOrder) {
  ASSERT_EQ(addPoint(p1_), S_OK);
  ASSERT_EQ(addPoint(p2_), S_OK);
  ASSERT_EQ(addPoint(bearing_), S_OK);
  struct Case {
    const char* what;
    OBJID point, synchro;
    HRESULT hr;
  };
  // The order of the rows counts. Pairing P1 with itself fails only because P1 already has a pair
  // from the row before; the last row shows that a point may be its own synchronisation point.
  const Case cases[] = {
      {"synchronisation point not in the route", p1_, p3_, E_INVALIDARG},
      {"route point not in the route", p3_, p2_, E_INVALIDARG},
      {"two-channel route point", bearing_, p2_, E_INVALIDARG},
      {"two-channel synchronisation point", p1_, bearing_, E_INVALIDARG},
      {"a pair", p1_, p2_, S_OK},
      {"a second pair of the same point", p1_, p1_, E_INVALIDARG},
      {"a point with itself", p2_, p2_, S_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(sync_->AddSynchroPoint(c.point, c.synchro), c.hr) << c.what;
  // Starts with a value that no call should return, so the comparison with P2 proves that the
  // output was written. The failing call for Bearing must then reset it to INVALID_OBJID.
  OBJID got = p3_;
  EXPECT_EQ(sync_->GetSynchroPoint(p1_, &got), S_OK);
  EXPECT_EQ(got, p2_);
  EXPECT_EQ(sync_->GetSynchroPoint(p1_, nullptr), E_POINTER);
  EXPECT_EQ(sync_->GetSynchroPoint(bearing_, &got), E_INVALIDARG);
  EXPECT_EQ(got, INVALID_OBJID);

  // A synchronisation point removed from the route: its pairs stay until the route is loaded,
  // and it cannot come back as a route point while a pair names it.
  ASSERT_EQ(refs_->Remove(1), S_OK);
  // The pair is still held, but its synchronisation point is no longer in the route, so the lookup
  // fails.
  EXPECT_EQ(sync_->GetSynchroPoint(p1_, &got), E_INVALIDARG);
  ASSERT_EQ(addPoint(p2_), S_OK);
  // Add reported S_OK, yet only P1 and Bearing are in the route.
  EXPECT_EQ(refs_->Count(), 2u);
  // Loading drops the pair that names P2, which frees P2 to be added again. P1 then has no pair,
  // even though P2 is back.
  reopen();
  ASSERT_EQ(addPoint(p2_), S_OK);
  EXPECT_EQ(refs_->Count(), 3u);
  EXPECT_EQ(sync_->GetSynchroPoint(p1_, &got), E_INVALIDARG);
}

// Sets each kind of route data once, reloads, and expects all of it back, references in their
// order included.
TEST_F(RouteTest, TheRouteIsLoadedAsSaved) {
  ASSERT_EQ(addPoint(p1_), S_OK);
  ASSERT_EQ(addPoint(p2_), S_OK);
  ASSERT_EQ(addPoint(bearing_), S_OK);
  const ROUTE_TRANSDUCER_tag t1 = routeTransducer(p3_, 100.f, 0.5f, u"A1", u"first");
  const ROUTE_TRANSDUCER_tag tx = routeTransducer(p3_, 10.f, 0.f, u"X1", u"");
  ASSERT_EQ(tr_->SetTransducer(p1_, &t1), S_OK);
  ASSERT_EQ(tr_->SetTransducer(x_, &tx), S_OK);
  ASSERT_EQ(rot_->SetRotatePoint(p2_, p3_), S_OK);
  ASSERT_EQ(sync_->AddSynchroPoint(p1_, p2_), S_OK);
  ASSERT_EQ(sync_->SetCustomRotationRreq(1), S_OK);
  // The two flags get different values so that a mix-up would show, and -1 also checks that the
  // sign survives.
  ASSERT_EQ(sync_->SetCustomRegimeParams(-1), S_OK);
  reopen();
  EXPECT_EQ(ids(), (std::vector<OBJID>{p1_, p2_, bearing_}));
  ROUTE_TRANSDUCER_tag t{};
  ASSERT_EQ(tr_->GetTransducer(p1_, &t), S_OK);
  // Comparing the whole record also covers the zero bytes behind the strings, which must come back
  // as zero.
  EXPECT_EQ(std::memcmp(&t, &t1, sizeof t), 0);
  ASSERT_EQ(tr_->GetTransducer(x_, &t), S_OK);
  EXPECT_EQ(std::memcmp(&t, &tx, sizeof t), 0);
  OBJID got{};
  ASSERT_EQ(rot_->GetRotatePoint(p2_, &got), S_OK);
  EXPECT_EQ(got, p3_);
  ASSERT_EQ(sync_->GetSynchroPoint(p1_, &got), S_OK);
  EXPECT_EQ(got, p2_);
  LONG flag = 0;
  ASSERT_EQ(sync_->GetCustomRotationRreq(&flag), S_OK);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(sync_->GetCustomRegimeParams(&flag), S_OK);
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(sync_->GetCustomRegimeParams(nullptr), E_POINTER);

  // Clear keeps the flag words only.
  ASSERT_EQ(refs_->Clear(), S_OK);
  reopen();
  EXPECT_EQ(refs_->Count(), 0u);
  ASSERT_EQ(sync_->GetCustomRotationRreq(&flag), S_OK);
  EXPECT_EQ(flag, 1);
}

// Each row starts from the same good bytes, damages them in one way, and states what must still
// load. The two transducers differ, so a record attached to the wrong point would be noticed.
TEST_F(RouteTest, DamagedOrForeignStoredRoutesLoadWhatIsWhole) {
  ASSERT_EQ(addPoint(p1_), S_OK);
  ASSERT_EQ(addPoint(p2_), S_OK);
  ASSERT_EQ(sync_->AddSynchroPoint(p1_, p2_), S_OK);
  ASSERT_EQ(sync_->SetCustomRotationRreq(5), S_OK);
  const ROUTE_TRANSDUCER_tag t1 = routeTransducer(p3_, 2.f, 0.f, u"S1", u"");
  const ROUTE_TRANSDUCER_tag t2 = routeTransducer(p3_, 3.f, 0.f, u"S2", u"");
  ASSERT_EQ(tr_->SetTransducer(p1_, &t1), S_OK);
  ASSERT_EQ(tr_->SetTransducer(p2_, &t2), S_OK);
  unbind();
  const std::vector<BYTE> saved = streamBytes(u"SRC_cfg");
  const size_t at = routeData(2);
  struct Case {
    const char* what;
    size_t offset;    // a u32 to patch, or 0
    uint32_t value;
    size_t keep;      // bytes kept
    bool p1, p2;      // transducer records read back
    bool exRead;      // flag words and pairs read
  };
  const size_t rec = qx::route::kRoutePointSize;
  // Another version discards the route data and the second stream as well. A count of 1000 still
  // yields the two records that are there. Losing the last 10 bytes, or having a channel count
  // above two, costs only the second record. That count lies in the second record, one record size
  // beyond the first.
  const Case cases[] = {
      {"another version", at, 2, saved.size(), false, false, false},
      {"a count beyond the stream", at + 4, 1000, saved.size(), true, true, true},
      {"a record cut short", 0, 0, saved.size() - 10, true, false, true},
      {"a channel count of 3", at + 8 + rec + kRpCount, 3, saved.size(), true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    close();
    ASSERT_EQ(open(3), S_OK);
    std::vector<BYTE> b(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(c.keep));
    // Offset 0 can stand for no patch, since it lies in the reference list, which no row patches.
    if (c.offset) qx::putU32(&b[c.offset], c.value);
    // The damage is written while no route object is bound. Closing and opening again then makes
    // the next bind load from the changed stream.
    writeStream(u"SRC_cfg", b);
    close();
    ASSERT_EQ(open(3), S_OK);
    bind();
    // The references stay whatever follows them.
    EXPECT_EQ(ids(), (std::vector<OBJID>{p1_, p2_}));
    ROUTE_TRANSDUCER_tag t{};
    // The call succeeds even where the record was lost, because the reference alone keeps the
    // point in the route. Only the content tells whether the record was read.
    ASSERT_EQ(tr_->GetTransducer(p1_, &t), S_OK);
    EXPECT_EQ(std::memcmp(&t, &t1, sizeof t) == 0, c.p1);
    ASSERT_EQ(tr_->GetTransducer(p2_, &t), S_OK);
    EXPECT_EQ(std::memcmp(&t, &t2, sizeof t) == 0, c.p2);
    LONG flag = 0;
    // The flag is preset to 0, the value expected when the second stream is not read. That later
    // rows still read 5 shows that the load in the first row left that stream as it was.
    sync_->GetCustomRotationRreq(&flag);
    EXPECT_EQ(flag, c.exRead ? 5 : 0);
    OBJID got{};
    EXPECT_EQ(sync_->GetSynchroPoint(p1_, &got), c.exRead ? S_OK : E_INVALIDARG);
    unbind();
  }
  // A record of a point deleted from the container is skipped; its reference is gone.
  close();
  ASSERT_EQ(open(3), S_OK);
  writeStream(u"SRC_cfg", saved);
  ASSERT_EQ(c_->DeleteObject(&p1_), S_OK);
  close();
  ASSERT_EQ(open(3), S_OK);
  bind();
  // The record of P2 is second in the stream, while its reference is now first. It must therefore
  // be matched by identity and not by position.
  EXPECT_EQ(ids(), (std::vector<OBJID>{p2_}));
  ROUTE_TRANSDUCER_tag t{};
  ASSERT_EQ(tr_->GetTransducer(p2_, &t), S_OK);
  EXPECT_EQ(std::memcmp(&t, &t2, sizeof t), 0);
  OBJID got{};
  EXPECT_EQ(sync_->GetSynchroPoint(p1_, &got), E_INVALIDARG);
}

// A stored reference whose flags make it the owner's parent is found again as the group the route
// lies in: no route point, so the reference is dropped with its record; the route point never
// becomes the group (nor one already in the route).
TEST_F(RouteTest, AReferenceFoundAgainAsNoRoutePointIsDropped) {
  ASSERT_EQ(addPoint(p1_), S_OK);
  ASSERT_EQ(addPoint(p2_), S_OK);
  const ROUTE_TRANSDUCER_tag t2 = routeTransducer(p3_, 3.f, 0.f, u"S2", u"");
  ASSERT_EQ(tr_->SetTransducer(p2_, &t2), S_OK);
  unbind();
  close();
  ASSERT_EQ(open(3), S_OK);
  // The bytes are taken in a fresh session with no route bound, so that the patch below starts
  // from what was really saved.
  std::vector<BYTE> b = streamBytes(u"SRC_cfg");
  ASSERT_GE(b.size(), routeData(2));
  qx::putU32(&b[4 + 20], F_OBJREF_PARENT);  // the first reference's flags
  writeStream(u"SRC_cfg", b);
  close();
  ASSERT_EQ(open(3), S_OK);
  bind();
  EXPECT_EQ(ids(), (std::vector<OBJID>{p2_}));
  ROUTE_TRANSDUCER_tag t{};
  // The group the route lies in must not have taken over the place or the record of P1.
  EXPECT_EQ(tr_->GetTransducer(routes_, &t), E_INVALIDARG);
  ASSERT_EQ(tr_->GetTransducer(p2_, &t), S_OK);
  EXPECT_EQ(std::memcmp(&t, &t2, sizeof t), 0);
}

// Compares the text form with a reference file, then feeds it to a second route and checks that
// the settings arrive. The serial number contains quotes, so their escaping is covered in both
// directions.
TEST_F(RouteTest, TheTextHoldsTheRouteSettingsAndIsReadBack) {
  // A route without points writes no section at all.
  EXPECT_EQ(text(route_).find(u"SRC_"), std::u16string::npos);
  ASSERT_EQ(addPoint(p1_), S_OK);
  ASSERT_EQ(addPoint(bearing_), S_OK);
  ASSERT_EQ(addPoint(p2_), S_OK);
  ASSERT_EQ(tr_->SetTransducer(p1_, &*std::make_unique<ROUTE_TRANSDUCER_tag>(
                                        routeTransducer(p3_, 1.005f, -0.5f, u"A \"1\"", u"cap"))),
            S_OK);
  ASSERT_EQ(tr_->SetTransducer(x_, &*std::make_unique<ROUTE_TRANSDUCER_tag>(routeTransducer(p3_, 2.f, 0.f, u"", u""))),
            S_OK);
  ASSERT_EQ(tr_->SetTransducer(y_, &*std::make_unique<ROUTE_TRANSDUCER_tag>(routeTransducer(p2_, 3.f, 0.f, u"", u""))),
            S_OK);
  ASSERT_EQ(rot_->SetRotatePoint(p1_, p3_), S_OK);
  ASSERT_EQ(sync_->AddSynchroPoint(p1_, p2_), S_OK);
  ASSERT_EQ(sync_->SetCustomRegimeParams(3), S_OK);
  std::u16string got = text(route_);
  const size_t section = got.find(u"\"SRC_\"={");
  ASSERT_NE(section, std::u16string::npos) << qx::toUtf8(got);
  // Cuts off what precedes the route's own section, so that the comparison covers only the section
  // and what follows it.
  got = got.substr(section);
  // The real GUIDs cannot stand in a fixed file, so each one is replaced with a short name before
  // the comparison.
  routeReplaceAll(got, routeGuid(p1_), u"{P1}");
  routeReplaceAll(got, routeGuid(p2_), u"{P2}");
  routeReplaceAll(got, routeGuid(p3_), u"{P3}");
  routeReplaceAll(got, routeGuid(bearing_), u"{B}");
  routeReplaceAll(got, routeGuid(x_), u"{X}");
  routeReplaceAll(got, routeGuid(y_), u"{Y}");
  // Binary mode keeps the line ends as they are in the file, since the comparison is byte for
  // byte.
  std::ifstream in(qx::test::sourceDir() / "container/qxclass/tests/data/route/route.txt", std::ios::binary);
  ASSERT_TRUE(in);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(qx::toUtf8(got), want);

  // Read back into another route of the same points.
  const OBJID other = add(routes_, u"Other", CLSID_RouteNode);
  auto tp = openObject<ITextProperty>(other, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(text(route_).c_str()), S_OK);
  bindTo(other);
  EXPECT_EQ(ids(), (std::vector<OBJID>{p1_, bearing_, p2_}));
  ROUTE_TRANSDUCER_tag t{};
  ASSERT_EQ(tr_->GetTransducer(p1_, &t), S_OK);
  EXPECT_EQ(t.transducer, p3_);
  // 1.005 has no exact binary form, so equality needs a text with enough digits; two decimals
  // would not restore it.
  EXPECT_EQ(t.transducer_sense, 1.005f);  // every digit comes back
  EXPECT_EQ(std::u16string(t.transducer_ser_num), u"A \"1\"");
  ASSERT_EQ(tr_->GetTransducer(y_, &t), S_OK);
  EXPECT_EQ(t.transducer, p2_);
  OBJID id{};
  ASSERT_EQ(rot_->GetRotatePoint(p1_, &id), S_OK);
  EXPECT_EQ(id, p3_);
  ASSERT_EQ(sync_->GetSynchroPoint(p1_, &id), S_OK);
  EXPECT_EQ(id, p2_);
  LONG flag = 0;
  ASSERT_EQ(sync_->GetCustomRegimeParams(&flag), S_OK);
  EXPECT_EQ(flag, 3);
}

// Only P1 and P2 are in the route, so X has no channel here to receive a transducer. The usable
// section comes last and shares the name "1" with the one before it, so reading must go on past
// the bad ones and must not treat the repeated name as an end.
TEST_F(RouteTest, BadTextSectionsAreSkipped) {
  ASSERT_EQ(addPoint(p1_), S_OK);
  ASSERT_EQ(addPoint(p2_), S_OK);
  std::u16string t = text(route_);
  const size_t end = t.rfind(u"}");
  ASSERT_NE(end, std::u16string::npos) << qx::toUtf8(t);
  const std::u16string p2 = routeGuid(p2_), p3 = routeGuid(p3_), x = routeGuid(x_);
  // Value names that are not GUIDs, a channel point not in the route, then a good one whose
  // serial number is too long.
  const std::u16string settings =
      u"   \"TRANSDUCERS_SETTINGS\"={\r\n"
      u"      \"0\"={\r\n         \"not a guid\"=\"point_guid\"\r\n         \"" + p3 +
      u"\"=\"transducer_guid\"\r\n         \"transducer_sense\"=float: 9.00\r\n      }\r\n"
      u"      \"1\"={\r\n         \"" + x + u"\"=\"point_guid\"\r\n         \"" + p3 +
      u"\"=\"transducer_guid\"\r\n         \"transducer_sense\"=float: 8.00\r\n      }\r\n"
      u"      \"1\"={\r\n         \"" + p2 + u"\"=\"point_guid\"\r\n         \"" + p3 +
      u"\"=\"transducer_guid\"\r\n         \"transducer_ser_num\"=\"" + std::u16string(200, u'n') +
      u"\"\r\n      }\r\n   }\r\n";
  // Inserting before the last closing brace puts the settings inside the block that closes last
  // instead of behind it.
  t.insert(end, settings);
  auto tp = openObject<ITextProperty>(route_, IID_ITextProperty);
  ASSERT_EQ(tp->SetTextProperty(t.c_str()), S_OK);
  ROUTE_TRANSDUCER_tag got{};
  ASSERT_EQ(tr_->GetTransducer(p1_, &got), S_OK);
  EXPECT_EQ(got.transducer, INVALID_OBJID);
  ASSERT_EQ(tr_->GetTransducer(p2_, &got), S_OK);
  EXPECT_EQ(got.transducer, p3_);
  // The usable section names no sense, so the value must be 0 and not the 9 or 8 of the skipped
  // sections.
  EXPECT_EQ(got.transducer_sense, 0.f);
  // The 200 characters are cut to 127, which with the terminator fill the 128 units of the field.
  EXPECT_EQ(std::u16string(got.transducer_ser_num), std::u16string(127, u'n'));
}

// Copies the whole machine, so the route and its points are copied together, and checks which
// settings follow. A linked copy is checked at the end for contrast.
TEST_F(RouteTest, ACopyWithItsPointsRefersToTheCopiedPoints) {
  ASSERT_EQ(addPoint(p1_), S_OK);
  ASSERT_EQ(addPoint(bearing_), S_OK);
  ASSERT_EQ(addPoint(p2_), S_OK);
  const ROUTE_TRANSDUCER_tag t1 = routeTransducer(p3_, 4.f, 0.f, u"T1", u"");
  ASSERT_EQ(tr_->SetTransducer(p1_, &t1), S_OK);
  ASSERT_EQ(tr_->SetTransducer(x_, &t1), S_OK);
  ASSERT_EQ(rot_->SetRotatePoint(p1_, p2_), S_OK);
  ASSERT_EQ(sync_->AddSynchroPoint(p1_, p2_), S_OK);
  ASSERT_EQ(sync_->SetCustomRotationRreq(9), S_OK);
  unbind();
  const OBJID top = root();
  OBJID copy = INVALID_OBJID;
  ASSERT_EQ(c_->CopyObject(&machine_, u"Pump 2", &top, 2, INVALID_GUID, &copy), S_OK);
  // Looks up an object by its full path. A failed lookup is recorded and gives INVALID_OBJID, so
  // the test goes on.
  auto find = [&](const std::u16string& path) {
    OBJID id = INVALID_OBJID;
    EXPECT_EQ(c_->FindByPath(path.c_str(), nullptr, &id, nullptr), S_OK) << qx::toUtf8(path);
    return id;
  };
  const OBJID cp1 = find(u"\\\\Pump 2\\P1"), cp2 = find(u"\\\\Pump 2\\P2"), cb = find(u"\\\\Pump 2\\Bearing");
  const OBJID cx = find(u"\\\\Pump 2\\Bearing\\X");
  bindTo(find(u"\\\\Pump 2\\Routes\\Route"));
  EXPECT_EQ(ids(), (std::vector<OBJID>{cp1, cb, cp2}));
  ROUTE_TRANSDUCER_tag t{};
  ASSERT_EQ(tr_->GetTransducer(cp1, &t), S_OK);
  // The whole record matches, including the transducer identity: it still names the P3 of the
  // original machine, although the route point itself is now the copied P1.
  EXPECT_EQ(std::memcmp(&t, &t1, sizeof t), 0);
  // Transducers of two-channel points, rotation points and pairs are not carried over.
  ASSERT_EQ(tr_->GetTransducer(cx, &t), S_OK);
  EXPECT_EQ(t.transducer, INVALID_OBJID);
  OBJID got{};
  ASSERT_EQ(rot_->GetRotatePoint(cp1, &got), S_OK);
  EXPECT_EQ(got, INVALID_OBJID);
  EXPECT_EQ(sync_->GetSynchroPoint(cp1, &got), E_INVALIDARG);
  LONG flag = 0;
  ASSERT_EQ(sync_->GetCustomRotationRreq(&flag), S_OK);
  EXPECT_EQ(flag, 9);
  // The original is untouched.
  bind();
  // Checked after the copy, so that redirecting the references is known to have touched only the
  // new route.
  EXPECT_EQ(ids(), (std::vector<OBJID>{p1_, bearing_, p2_}));
  ASSERT_EQ(sync_->GetSynchroPoint(p1_, &got), S_OK);

  // A linked copy keeps its references.
  unbind();
  OBJID link = INVALID_OBJID;
  ASSERT_EQ(c_->CreateLink(&top, u"Pump 3", &machine_, INVALID_GUID, &link), S_OK);
  bindTo(find(u"\\\\Pump 3\\Routes\\Route"));
  EXPECT_EQ(refs_->Count(), 3u);
  // The first reference is taken from the linked route itself, so the check needs no lookup of its
  // identity by path. Unlike in the plain copy, the rotation point is still set.
  ASSERT_EQ(rot_->GetRotatePoint(refs_->Objid(0), &got), S_OK);
  EXPECT_NE(got, INVALID_OBJID);
}

// Here the route has no machine above it. The path is worked out by hand, because addPoint would
// start from route_ and not from this node.
TEST_F(RouteTest, ARouteAtTheTopOfTheTreeOpensAndItsDeletionEmptiesIt) {
  const OBJID top = root();
  const OBJID atTop = add(top, u"Top route", CLSID_RouteNode);
  bindTo(atTop);
  qx::WStringHolder path;
  ASSERT_EQ(c_->GetRelativePath(&atTop, &p1_, 1, path.get()), S_OK);
  ASSERT_EQ(refs_->Add(u"P1", path.text().c_str(), F_OBJREF_RELATIVE, 0), S_OK);
  EXPECT_EQ(ids(), (std::vector<OBJID>{p1_}));
  // Deleting the route node empties it first.
  EXPECT_EQ(c_->DeleteObject(&atTop), S_OK);
  // refs_ still holds the collection after its node was deleted, so the zero count shows that the
  // live object itself was emptied.
  EXPECT_EQ(refs_->Count(), 0u);
}

}  // namespace
}  // namespace qxclass_test
