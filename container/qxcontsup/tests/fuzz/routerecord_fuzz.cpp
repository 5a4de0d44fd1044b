// The stored route point records on arbitrary bytes. The first byte picks the form:
//
// 0: one record (shorter input filled with zeros) for the record reader: a record is taken only
//    with a channel count of 1 or 2, its texts always end inside their fields, and a record taken
//    and written again gives the bytes it was read from (the terminating zeros of the texts aside).
// 1: the two streams of a route's point collection, loaded by the collection as a route node
//    opens it (the references, the version, the count and the records; the flag words and the
//    synchronisation pairs) in a container of a machine with two points, a two-channel point and
//    objects that are no route points. Then a 16-bit length (cut to what the input holds), that
//    many bytes of the first stream and the rest as the second: every input is read, and a length
//    that a mutation leaves wrong only moves bytes from one stream to the other. The collection
//    holds route points of the container only, once each, with texts that end inside their
//    fields and pairs between its own points; what it saves loads into a new collection that
//    saves the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "qx/bytes.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/fuzzclasstable.h"
#include "qx/fuzzseeds.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "routepoints.h"

namespace {

constexpr uint8_t kRecordForm = 0;
constexpr uint8_t kStreamsForm = 1;
constexpr const char16_t* kPrefix = u"SRC_";
constexpr const char16_t* kListStream = u"SRC_cfg";
constexpr const char16_t* kExtraStream = u"SRC_Excfg";

OBJID idOf(uint32_t n) { return OBJID{{0x5EED0100 + n, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, n}; }

// The container: a machine with points P1 and P2, a two-channel point (of points X and Y), a
// point with a parameter storage and a group (neither can be a route point), and the route node.
struct World {
  qx::ComPtr<qx::fakes::FakeContainer> c = qx::fakes::FakeContainer::create();
  OBJID machine, p1, p2, bearing, x, y, withParam, group, route;
  World() {
    static const TFactoryFlags kFlags = {0, 0};
    static const tagFactoryData kTable[] = {{&CLSID_RouteNodeRefCollection,
                                             &CreateFrameworkObject<qxcontsup::TRouteNodeRefCollection>,
                                             u"RouteNodeRefCollection", nullptr, u"Both", kFlags, nullptr, nullptr,
                                             nullptr, 0, nullptr, nullptr, 0, 0}};
    qx::fuzz::serveClasses(kTable);
    machine = c->addWithId(c->root(), idOf(1), u"Pump", CLSID_MachineNode);
    p1 = c->addWithId(machine, idOf(2), u"P1", CLSID_PointNode);
    p2 = c->addWithId(machine, idOf(3), u"P2", CLSID_PointNode);
    bearing = c->addWithId(machine, idOf(4), u"Bearing", CLSID_MultiChanelPointNode);
    x = c->addWithId(bearing, idOf(5), u"X", CLSID_PointNode);
    y = c->addWithId(bearing, idOf(6), u"Y", CLSID_PointNode);
    withParam = c->addWithId(machine, idOf(7), u"P3", CLSID_PointNode);
    c->addWithId(withParam, idOf(8), u"Velocity", CLSID_RetentionParam);
    group = c->addWithId(machine, idOf(9), u"Sensors", CLSID_Group);
    route = c->addWithId(machine, idOf(10), u"Route", CLSID_RouteNode);
    if (route == INVALID_OBJID) __builtin_trap();
  }
  // What may be a route point: a point without a parameter storage (a channel of the two-channel
  // point too) and the two-channel point.
  std::vector<OBJID> routePoints() const { return {p1, p2, bearing, x, y}; }
};

World& world() {
  static World* w = new World;  // kept to the end: the collections' libraries outlive the run
  return *w;
}

struct Collection {
  qx::ComPtr<IObjectRefCollectionInit> init;
  qx::ComPtr<IObjectRefCollection> refs;
  qx::ComPtr<IRouteTransducer> transducers;
  qx::ComPtr<IRouteRotate> rotate;
  qx::ComPtr<IRouteSynchroPoints> synchro;
  explicit Collection(IStorage* storage) {
    const OBJID route = world().route;  // the container first: it serves the collection's class
    if (FAILED(CoCreateInstance(CLSID_RouteNodeRefCollection, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IObjectRefCollectionInit, init.put_void())) ||
        FAILED(init->QueryInterface(IID_IObjectRefCollection, refs.put_void())) ||
        FAILED(init->QueryInterface(IID_IRouteTransducer, transducers.put_void())) ||
        FAILED(init->QueryInterface(IID_IRouteRotate, rotate.put_void())) ||
        FAILED(init->QueryInterface(IID_IRouteSynchroPoints, synchro.put_void())))
      __builtin_trap();
    if (FAILED(init->Init(nullptr, static_cast<IObjectContainer*>(world().c.get()), storage, &route, 0, kPrefix)))
      __builtin_trap();
  }
  ~Collection() { init->Detach(); }
  // Saves the collection (setting a flag word to its own value saves the whole collection).
  void save() {
    LONG v = 0;
    if (FAILED(synchro->GetCustomRotationRreq(&v)) || FAILED(synchro->SetCustomRotationRreq(v))) __builtin_trap();
  }
};

qx::fuzz::Bytes streamBytes(IStorage* storage, const char16_t* name) {
  qx::ComPtr<IStream> s;
  if (FAILED(storage->OpenStream(name, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, s.put()))) return {};
  return qx::fuzz::contentOf(s.get());
}

void putStream(IStorage* storage, const char16_t* name, const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> s;
  if (FAILED(storage->CreateStream(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, s.put())))
    __builtin_trap();
  ULONG written = 0;
  if (size && (FAILED(s->Write(data, static_cast<ULONG>(size), &written)) || written != size)) __builtin_trap();
}

qx::fuzz::Bytes streamsInput(const qx::fuzz::Bytes& list, const qx::fuzz::Bytes& extra) {
  qx::fuzz::Bytes out{kStreamsForm, static_cast<uint8_t>(list.size() & 0xFF), static_cast<uint8_t>(list.size() >> 8)};
  out.insert(out.end(), list.begin(), list.end());
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

ROUTE_TRANSDUCER_tag transducer(uint32_t n, const char16_t* serial, const char16_t* comment) {
  ROUTE_TRANSDUCER_tag t;
  qxcontsup::ResetTransducer(t);
  t.transducer = idOf(0x80 + n);
  t.transducer_sense = 100.5f * static_cast<float>(n);
  t.transducer_offset = -0.25f;
  std::char_traits<char16_t>::copy(t.transducer_ser_num, serial, std::char_traits<char16_t>::length(serial) + 1);
  std::char_traits<char16_t>::copy(t.transducer_comment, comment, std::char_traits<char16_t>::length(comment) + 1);
  return t;
}

// Records as the route stores them: a new one (one channel), and one of two channels with
// transducers, a rotation point, serial numbers and comments. Streams as the collection saves
// them: every route point of the container and the two objects that are none, with transducers
// on each channel, a rotation point, a synchronisation pair and both flag words set.
std::vector<qx::fuzz::Seed> seeds() {
  auto encoded = [](const qxcontsup::TRoutePoint& rp) {
    qx::fuzz::Bytes b(qx::route::kRoutePointSize);
    qxcontsup::EncodeRoutePoint(rp, b.data());
    return qx::fuzz::prefixed(kRecordForm, b);
  };
  qxcontsup::TRoutePoint fresh, two;
  qxcontsup::ResetRoutePoint(fresh);
  qxcontsup::ResetRoutePoint(two);
  two.point = OBJID{{0x5EED0008, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 16};
  two.rotate = OBJID{{0x5EED0009, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 32};
  two.channels = 2;
  const char16_t* serials[] = {u"SN-0001", u"Датчик 2"};
  for (int c = 0; c < 2; ++c) {
    two.channel[c].transducer = transducer(static_cast<uint32_t>(c), serials[c], u"mounted on the bearing");
    two.channel[c].point = OBJID{{0x5EED000A + static_cast<uint32_t>(c), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 48};
  }
  std::vector<qx::fuzz::Seed> out{{"new.bin", encoded(fresh)}, {"two-channels.bin", encoded(two)}};

  World& w = world();
  qx::ComPtr<IStorage> storage(qx::fakes::FakeStorage::create().get());
  {
    Collection c(storage.get());
    out.push_back({"empty-route.bin", streamsInput(streamBytes(storage.get(), kListStream),
                                                   streamBytes(storage.get(), kExtraStream))});
    const OBJID targets[] = {w.p1, w.bearing, w.p2, w.withParam, w.group};
    OBJREF_COLLECTION_DATA_tag d{};
    d.nCount = std::size(targets);
    d.aFlags = static_cast<DWORD*>(CoTaskMemAlloc(sizeof(DWORD) * d.nCount));
    d.aObjectId = static_cast<OBJID*>(CoTaskMemAlloc(sizeof(OBJID) * d.nCount));
    for (DWORD i = 0; i < d.nCount; ++i) {
      d.aFlags[i] = 0;
      d.aObjectId[i] = targets[i];
    }
    const HRESULT set = c.init->SetData(&d);
    CoTaskMemFree(d.aFlags);
    CoTaskMemFree(d.aObjectId);
    if (FAILED(set)) __builtin_trap();
    ROUTE_TRANSDUCER_tag t = transducer(1, u"SN-0001", u"mounted on the bearing");
    c.transducers->SetTransducer(w.p1, &t);
    t = transducer(2, u"Датчик X", u"");
    c.transducers->SetTransducer(w.x, &t);
    t = transducer(3, u"", u"вертикально");
    c.transducers->SetTransducer(w.y, &t);
    c.rotate->SetRotatePoint(w.p2, w.p1);
    c.synchro->AddSynchroPoint(w.p1, w.p2);
    c.synchro->SetCustomRegimeParams(1);
    c.synchro->SetCustomRotationRreq(1);
  }
  out.push_back({"route.bin", streamsInput(streamBytes(storage.get(), kListStream),
                                           streamBytes(storage.get(), kExtraStream))});
  return out;
}

void checkRecord(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(qx::route::kRoutePointSize, 0);
  std::memcpy(in.data(), data, std::min(size, in.size()));
  qxcontsup::TRoutePoint rp;
  if (!qxcontsup::DecodeRoutePoint(in.data(), rp)) {
    const uint32_t n = qx::getU32(in.data() + 40);
    if (n == 1 || n == 2) std::abort();
    return;
  }
  if (rp.channels != 1 && rp.channels != 2) std::abort();
  for (const auto& ch : rp.channel) {
    if (ch.transducer.transducer_ser_num[qx::route::kSerialChars - 1] != 0) std::abort();
    if (ch.transducer.transducer_comment[qx::route::kCommentChars - 1] != 0) std::abort();
  }
  std::vector<uint8_t> out(qx::route::kRoutePointSize, 0);
  qxcontsup::EncodeRoutePoint(rp, out.data());
  // Only the last unit of each text field may differ.
  for (size_t c = 0; c < 2; ++c) {
    const size_t ch = 44 + c * qx::route::kChannelSize + 20;
    for (size_t o : {ch + 28 + 2 * (qx::route::kSerialChars - 1), ch + 284 + 2 * (qx::route::kCommentChars - 1)})
      in[o] = in[o + 1] = 0;
  }
  if (out != in) std::abort();
}

void checkCollection(Collection& c) {
  World& w = world();
  const std::vector<OBJID> points = w.routePoints();
  auto isPoint = [&](const OBJID& id) {
    for (const OBJID& p : points)
      if (p.guid == id.guid) return true;
    return false;
  };
  std::set<uint32_t> seen;
  for (DWORD i = 0; i < c.refs->Count(); ++i) {
    const OBJID id = c.refs->Objid(i);
    if (!isPoint(id) || !seen.insert(id.guid.Data1).second) std::abort();  // route points, once each
  }
  for (const OBJID& channel : {w.p1, w.p2, w.x, w.y}) {
    ROUTE_TRANSDUCER_tag t{};
    if (c.transducers->GetTransducer(channel, &t) != S_OK) continue;
    if (t.transducer_ser_num[qx::route::kSerialChars - 1] != 0 || t.transducer_comment[qx::route::kCommentChars - 1] != 0)
      std::abort();
  }
  for (const OBJID& p : points) {
    OBJID s = INVALID_OBJID;
    if (c.synchro->GetSynchroPoint(p, &s) == S_OK && !isPoint(s)) std::abort();
  }
}

void checkStreams(const uint8_t* data, size_t size) {
  size_t listSize = 0;
  if (size >= 2) {
    listSize = std::min<size_t>(qx::getU16(data), size - 2);
    data += 2;
    size -= 2;
  }
  qx::ComPtr<IStorage> storage(qx::fakes::FakeStorage::create().get());
  putStream(storage.get(), kListStream, data, listSize);
  putStream(storage.get(), kExtraStream, data + listSize, size - listSize);
  qx::fuzz::Bytes list, extra;
  {
    Collection c(storage.get());
    checkCollection(c);
    c.save();
    list = streamBytes(storage.get(), kListStream);
    extra = streamBytes(storage.get(), kExtraStream);
  }
  // The saved streams may keep bytes past their new ends; a new storage holds exactly what was saved.
  qx::ComPtr<IStorage> again(qx::fakes::FakeStorage::create().get());
  putStream(again.get(), kListStream, list.data(), list.size());
  putStream(again.get(), kExtraStream, extra.data(), extra.size());
  {
    Collection c(again.get());
    checkCollection(c);
    c.save();
  }
  if (streamBytes(again.get(), kListStream) != list || streamBytes(again.get(), kExtraStream) != extra) std::abort();
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  if (data[0] == kStreamsForm) {
    checkStreams(data + 1, size - 1);
  } else {
    checkRecord(data + 1, size - 1);
  }
  return 0;
}
