/*
 * Keeps a route record beside each object reference held by the base collection, with transducer
 * data per channel, a rotation point, and a separate list of synchronisation pairs. m_points runs
 * parallel to the base's references, so AddItem, Remove, Clear and Init change both together.
 * Setters alter the records under the collection lock and then save the collection. The records
 * are stored in a binary stream, a side stream for flags and pairs, and a text form. Reading
 * matches stored data to route points by GUID, so the references must have been added first.
 */
#include "routepoints.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <string>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxutilcls/textcoder.h"

namespace qxcontsup {

namespace {

using qx::route::kChannelSize;
using qx::route::kCommentChars;
using qx::route::kRoutePointSize;
using qx::route::kSerialChars;
using qx::route::kTransducerSize;

// First word of the binary route data; ReadExtraData fails on any other value, so a changed record
// layout needs a new number and a reader for it.
constexpr uint32_t kRouteVersion = 1;
// Two GUIDs of 16 bytes each, the route point and its synchronisation point. The offsets of the
// ids are not stored.
constexpr size_t kPairSize = 32;
constexpr const char16_t* kRotationRreqName = u"is_custom_rotation_rreq";
constexpr const char16_t* kRegimeParamsName = u"is_custom_regime_params";
constexpr const char16_t* kTransducersSection = u"TRANSDUCERS_SETTINGS";
constexpr const char16_t* kRotateSection = u"POINT_ROTATE_SETTINGS";
constexpr const char16_t* kSynchroSection = u"SYNCHRO_POINTS_SETTINGS";

// Only the GUID decides whether an id is empty; the offset is ignored.
bool RouteIsNone(const OBJID& id) { return id.guid == INVALID_OBJID.guid; }

// A stored id takes 20 bytes: the GUID in bytes 0 to 15 and the offset in bytes 16 to 19. The
// field positions in the records below build on this size.
void PutRouteObjid(uint8_t* p, const OBJID& id) {
  qx::putGuid(p, id.guid);
  qx::putU32(p + 16, id.offset);
}
OBJID GetRouteObjid(const uint8_t* p) { return OBJID{qx::getGuid(p), qx::getU32(p + 16)}; }

void PutRouteFloat(uint8_t* p, float v) {
  uint32_t u;
  // The bits are copied rather than the value converted, so the float comes back exactly as it
  // was. Copying also avoids reading the float through a pointer of another type.
  std::memcpy(&u, &v, 4);
  qx::putU32(p, u);
}
float GetRouteFloat(const uint8_t* p) {
  const uint32_t u = qx::getU32(p);
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}

std::u16string RouteGuidText(const GUID& g) {
  // The registry form has 38 characters plus the terminating zero, so 40 units are enough.
  // RouteFirstTwoNames relies on exactly this form.
  char16_t buf[40] = {};
  StringFromGUID2(g, buf, 40);
  return buf;
}

// Copies text into a zero-terminated field of `chars` units, cut to chars - 1.
void RouteCopyText(WCHAR* field, size_t chars, std::u16string_view text) {
  // The field must have room for at least one unit, because chars - 1 would wrap around at 0. A
  // field of 128 units keeps at most 127 and its zero. Clearing the whole field first also keeps
  // the rest of a longer old text out of the stored record.
  const size_t n = std::min(text.size(), chars - 1);
  std::memset(field, 0, chars * sizeof(WCHAR));
  std::memcpy(field, text.data(), n * sizeof(WCHAR));
}

std::u16string RouteFieldText(const WCHAR* field, size_t chars) {
  // The count stops at the field's end even when no zero is found, so the field need not be
  // terminated.
  size_t n = 0;
  while (n < chars && field[n]) ++n;
  return std::u16string(field, n);
}

// UTF-16 text fields, little-endian: copied as they are on a little-endian host.
void RoutePutText(uint8_t* out, const WCHAR* text, size_t chars) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, text, chars * 2);
  } else {
    for (size_t i = 0; i < chars; ++i) qx::putU16(out + 2 * i, text[i]);
  }
}
void RouteGetText(const uint8_t* in, WCHAR* text, size_t chars) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(text, in, chars * 2);
  } else {
    for (size_t i = 0; i < chars; ++i) text[i] = qx::getU16(in + 2 * i);
  }
}

// Reads exactly n bytes; false when the stream holds fewer.
bool RouteReadExact(IStream* s, void* buf, ULONG n) {
  ULONG got = 0;
  // A stream may report success and still deliver fewer bytes at its end, so the count is checked
  // as well as the result.
  return SUCCEEDED(s->Read(buf, n, &got)) && got == n;
}

// The names of the first two values of a text section (comments and sections skipped).
bool RouteFirstTwoNames(ITextDecoder* d, GUID* first, GUID* second) {
  // WriteExtraText puts the GUIDs in the name position of a value and the label, such as
  // point_guid, in the value position. The names are therefore what has to be read here, and their
  // order carries the meaning: the route or channel point first, its partner second. If either of
  // the first two names is not a GUID, the whole sub-section is refused.
  DWORD count = 0;
  if (FAILED(d->GetCount(&count))) return false;
  int found = 0;
  for (DWORD i = 0; i < count && found < 2; ++i) {
    DWORD kind = 0;
    char16_t name[64] = {};
    if (d->GetValueByIndex(i, &kind, 64, name, nullptr, 0, nullptr, nullptr) != S_OK) continue;
    if (kind == 0 || kind == TEXTKIND_SECTION || kind == TEXTKIND_COMMENT || kind == TEXTKIND_BLOCK) continue;
    // A GUID in registry form: braces and hyphens, nothing around it.
    if (std::char_traits<char16_t>::length(name) != 38 || name[0] != u'{') return false;
    if (FAILED(CLSIDFromString(name, found == 0 ? first : second))) return false;
    ++found;
  }
  return found == 2;
}

}  // namespace

// ---- Records ----

void ResetTransducer(ROUTE_TRANSDUCER_tag& t) {
  std::memset(&t, 0, sizeof t);
  // "None" is INVALID_OBJID, the value RouteIsNone tests for, so the id is set explicitly after
  // the bytes are cleared.
  t.transducer = INVALID_OBJID;
}

void ResetRoutePoint(TRoutePoint& rp) {
  std::memset(&rp, 0, sizeof rp);
  rp.point = INVALID_OBJID;
  rp.rotate = INVALID_OBJID;
  // A new record has one channel, and both channel slots start with empty ids. MakeRoutePoint
  // raises the count for a two-channel point.
  rp.channels = 1;
  for (RouteChannel& ch : rp.channel) {
    ch.point = INVALID_OBJID;
    ch.transducer.transducer = INVALID_OBJID;
  }
}

// The layout is id at 0, sensitivity at 20, offset at 24, serial number at 28 and comment at 284.
// That leaves 256 bytes, or 128 UTF-16 units, for the serial number. DecodeTransducer has to use
// the same positions.
void EncodeTransducer(const ROUTE_TRANSDUCER_tag& t, uint8_t* out) {
  PutRouteObjid(out, t.transducer);
  PutRouteFloat(out + 20, t.transducer_sense);
  PutRouteFloat(out + 24, t.transducer_offset);
  RoutePutText(out + 28, t.transducer_ser_num, kSerialChars);
  RoutePutText(out + 284, t.transducer_comment, kCommentChars);
}

void DecodeTransducer(const uint8_t* in, ROUTE_TRANSDUCER_tag& t) {
  t.transducer = GetRouteObjid(in);
  t.transducer_sense = GetRouteFloat(in + 20);
  t.transducer_offset = GetRouteFloat(in + 24);
  RouteGetText(in + 28, t.transducer_ser_num, kSerialChars);
  RouteGetText(in + 284, t.transducer_comment, kCommentChars);
  // Stored text is used as a C string: it ends inside its field whatever the file holds.
  t.transducer_ser_num[kSerialChars - 1] = 0;
  t.transducer_comment[kCommentChars - 1] = 0;
}

// The layout is point id at 0, rotation point at 20, channel count at 40 and the channels from 44
// on. Both channels are written even when only one is in use, so each record has the same size and
// can be read without knowing its content.
void EncodeRoutePoint(const TRoutePoint& rp, uint8_t* out) {
  PutRouteObjid(out, rp.point);
  PutRouteObjid(out + 20, rp.rotate);
  qx::putU32(out + 40, rp.channels);
  for (size_t c = 0; c < 2; ++c) {
    uint8_t* ch = out + 44 + c * kChannelSize;
    PutRouteObjid(ch, rp.channel[c].point);
    EncodeTransducer(rp.channel[c].transducer, ch + 20);
  }
}

bool DecodeRoutePoint(const uint8_t* in, TRoutePoint& rp) {
  // The channel count is checked before the other fields are read, so a refused record leaves only
  // this one field of rp changed.
  rp.channels = qx::getU32(in + 40);
  if (rp.channels != 1 && rp.channels != 2) return false;
  rp.point = GetRouteObjid(in);
  rp.rotate = GetRouteObjid(in + 20);
  for (size_t c = 0; c < 2; ++c) {
    const uint8_t* ch = in + 44 + c * kChannelSize;
    rp.channel[c].point = GetRouteObjid(ch);
    DecodeTransducer(ch + 20, rp.channel[c].transducer);
  }
  return true;
}

// These checks tie the record sizes to the positions written above: 20 + 4 + 4 is the 28 where the
// texts begin, and 20 + 20 + 4 is the 44 where the channels begin. A changed field length stops
// the build here, and the fixed positions then need adjusting too.
static_assert(20 + 4 + 4 + 2 * kSerialChars + 2 * kCommentChars == kTransducerSize);
static_assert(20 + kTransducerSize == kChannelSize);
static_assert(44 + 2 * kChannelSize == kRoutePointSize);

HRESULT WriteRoutePoints(const std::vector<std::unique_ptr<TRoutePoint>>& points, IStream* pStream) {
  // Each record is laid out in a buffer that stays in the cache and written on its own: a route
  // of a thousand points is 4.7 MB, which then passes through memory once.
  uint8_t head[8];
  // The stream begins with the version and the number of records, four bytes each, followed by the
  // records without gaps.
  qx::putU32(head, kRouteVersion);
  qx::putU32(head + 4, static_cast<uint32_t>(points.size()));
  // A write that succeeds but takes fewer bytes than given is reported as a full medium, so a cut
  // record is not mistaken for a stored one.
  auto put = [pStream](const uint8_t* p, ULONG n) {
    ULONG written = 0;
    HRESULT hr = pStream->Write(p, n, &written);
    if (FAILED(hr)) return hr;
    return written == n ? S_OK : STG_E_MEDIUMFULL;
  };
  HRESULT hr = put(head, sizeof head);
  std::vector<uint8_t> rec(kRoutePointSize);
  for (size_t i = 0; i < points.size() && SUCCEEDED(hr); ++i) {
    EncodeRoutePoint(*points[i], rec.data());
    hr = put(rec.data(), static_cast<ULONG>(kRoutePointSize));
  }
  return hr;
}

// ---- The collection ----

TRouteNodeRefCollection::TRouteNodeRefCollection(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter, false) {}

HRESULT TRouteNodeRefCollection::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IRouteTransducer) return ReturnInterface(static_cast<IRouteTransducer*>(this), ppv);
  if (riid == IID_IRouteRotate) return ReturnInterface(static_cast<IRouteRotate*>(this), ppv);
  if (riid == IID_IRouteSynchroPoints) return ReturnInterface(static_cast<IRouteSynchroPoints*>(this), ppv);
  return TObjectRefCollection::NondelegatingQueryInterface(riid, ppv);
}

void TRouteNodeRefCollection::FinalRelease() {
  {
    // The lock is held only around the member's own release and is free again while the base class
    // shuts down. The records are cleared last, so they still exist if the base class needs them
    // until then.
    std::lock_guard lk(CollectionLock());
    m_ids.reset();
  }
  TObjectRefCollection::FinalRelease();
  std::lock_guard lk(CollectionLock());
  m_points.clear();
  m_pairs.clear();
}

// The side stream lies in the same storage as the collection and has its name plus a suffix, so
// each collection gets its own.
std::u16string TRouteNodeRefCollection::ExStreamName() const { return CollectionName() + u"Excfg"; }

// Finds the id an object has in this container now, from its GUID alone. Without m_ids, that is
// before Init or after Detach, nothing can be resolved and the answer is false.
bool TRouteNodeRefCollection::CurrentObjid(const GUID& guid, OBJID* pOut) {
  if (!m_ids) return false;
  OBJID given{guid, 0xFFFFFFFFu};
  return SUCCEEDED(m_ids->ResolveObjectId(&given, pOut));
}

// The index found is also the index of the reference in the base collection, as both lists run
// parallel. The search is linear and returns -1 when the point is not in the route.
int TRouteNodeRefCollection::FindRoutePoint(const GUID& guid) const {
  for (size_t i = 0; i < m_points.size(); ++i)
    if (m_points[i]->point.guid == guid) return static_cast<int>(i);
  return -1;
}

// The second slot counts only when the record has two channels. The pointer leads into the record
// itself, so it is good only while the lock is held and the record stays in the list.
RouteChannel* TRouteNodeRefCollection::FindChannel(const GUID& guid) {
  for (auto& rp : m_points) {
    if (rp->channel[0].point.guid == guid) return &rp->channel[0];
    if (rp->channels == 2 && rp->channel[1].point.guid == guid) return &rp->channel[1];
  }
  return nullptr;
}

HRESULT TRouteNodeRefCollection::Init(IUnknown* pOwner, IUnknown* pContainer, IStorage* pStorage, const OBJID* pObject,
                                      DWORD dwMode, LPCWSTR pszName) {
  if (!pContainer) return E_INVALIDARG;
  {
    std::lock_guard lk(CollectionLock());
    m_ids.reset();
    // m_ids has to be in place before the base class loads its references, because AddItem
    // resolves each one through it and discards those it cannot resolve.
    HRESULT hr = pContainer->QueryInterface(IID_IObjectIdFeatures, m_ids.put_void());
    if (FAILED(hr)) return hr;
    m_points.clear();
    m_pairs.clear();
  }
  HRESULT hr = TObjectRefCollection::Init(pOwner, pContainer, pStorage, pObject, dwMode, pszName);
  // Resolving the loaded references may have found a target again by its path (the owner was
  // copied or moved): the route point follows its reference, so the two stay index-parallel.
  // It follows only to an object that can be a route point of the same number of channels and
  // is none yet; a reference found again as anything else (a stored reference to the owner's
  // parent finds the group or the machine the route lies in) designates no route point and is
  // dropped, as it is when it designates none as it is loaded.
  std::lock_guard lk(CollectionLock());
  // The shorter of the two lists sets the limit, so neither is read past its end.
  const size_t n = std::min<size_t>(m_points.size(), Count());
  std::vector<DWORD> dropped;
  for (size_t i = 0; i < n; ++i) {
    TRoutePoint& rp = *m_points[i];
    const OBJID target = Objid(static_cast<DWORD>(i));
    if (RouteIsNone(target) || target.guid == rp.point.guid) continue;
    OBJID current = INVALID_OBJID;
    // The lookup also refuses a target that is already another route point or the synchronisation
    // point of a pair. The record's own point cannot get in the way, because an unchanged target
    // was skipped above.
    const std::unique_ptr<TRoutePoint> probe = MakeRoutePoint(target, &current);
    if (!probe || probe->channels != rp.channels) {
      // Only noted here: removing at once would shift the indices of both lists under the running
      // loop.
      dropped.push_back(static_cast<DWORD>(i));
      continue;
    }
    // In a one-channel record the channel names the route point itself, so it has to follow;
    // otherwise FindChannel would know the transducer data only under the old id.
    if (rp.channels == 1 && rp.channel[0].point.guid == rp.point.guid) rp.channel[0].point = target;
    rp.point = target;
  }
  // Goes from the highest index down, so the indices still waiting stay correct: with 1 and 3
  // noted, 3 goes first and 1 still means the same entry. Remove takes the lock again on this
  // thread, so the collection lock has to be re-entrant.
  for (size_t k = dropped.size(); k-- > 0;) Remove(dropped[k]);
  return hr;
}

HRESULT TRouteNodeRefCollection::Detach() {
  std::lock_guard lk(CollectionLock());
  // Without m_ids no new route point can be made, while the records already loaded can still be
  // read.
  m_ids.reset();
  return TObjectRefCollection::Detach();
}

// Decides whether an object may join the route and builds its empty record; a null result means it
// may not. The id is brought up to date first, so the checks and the record use the current one.
// pCurrent may be set even when the object is refused afterwards.
std::unique_ptr<TRoutePoint> TRouteNodeRefCollection::MakeRoutePoint(const OBJID& given, OBJID* pCurrent) {
  IObjectContainer* c = CollectionContainer();
  if (!c || !CurrentObjid(given.guid, pCurrent)) return nullptr;
  GUID cls{};
  if (FAILED(c->GetObjectClass(pCurrent, &cls))) return nullptr;
  // A point is in a route at most once, and never as a route point while it is the
  // synchronisation point of a pair.
  if (FindRoutePoint(pCurrent->guid) >= 0) return nullptr;
  for (const SynchroPointInfo& p : m_pairs)
    if (p.synchro.guid == pCurrent->guid) return nullptr;
  auto rp = std::make_unique<TRoutePoint>();
  ResetRoutePoint(*rp);
  if (cls == CLSID_MultiChanelPointNode) {
    // A multi-channel point needs exactly two measuring points below it. They become the channels
    // in the order the container lists them, and transducer data is then addressed by their ids,
    // not by the id of the route point.
    qx::ObjInfoHolder info;
    if (FAILED(c->FindSubChildren(pCurrent, &CLSID_PointNode, nullptr, 0, F_OBJINFO_OBJID, info.get())) ||
        info->nCount != 2 || !info->aObjectId)
      return nullptr;
    rp->channels = 2;
    rp->channel[0].point = info->aObjectId[0];
    rp->channel[1].point = info->aObjectId[1];
  } else if (cls == CLSID_PointNode) {
    // A single point is accepted only when it has no object of the class CLSID_RetentionParam
    // below it. A failed search counts as a refusal too.
    qx::ObjInfoHolder info;
    if (FAILED(c->FindSubChildren(pCurrent, &CLSID_RetentionParam, nullptr, 0, F_OBJINFO_OBJID, info.get())) ||
        info->nCount != 0)
      return nullptr;
    rp->channels = 1;
    rp->channel[0].point = *pCurrent;
  } else {
    return nullptr;
  }
  rp->point = *pCurrent;
  return rp;
}

bool TRouteNodeRefCollection::AddItem(TObjectRef* pRef) {
  std::lock_guard lk(CollectionLock());
  OBJID current = INVALID_OBJID;
  std::unique_ptr<TRoutePoint> rp = MakeRoutePoint(pRef->m_target, &current);
  if (!rp) {
    // Not a possible route point: the reference is discarded and the caller goes on.
    pRef->Release();
    return true;
  }
  pRef->m_target = current;
  // Room is made before the reference joins the base list, so the later push_back needs no memory
  // and cannot fail in between, which would leave a reference without a record. If the base class
  // refuses the reference, the new record is simply dropped.
  m_points.reserve(m_points.size() + 1);
  if (!TObjectRefCollection::AddItem(pRef)) return false;
  m_points.push_back(std::move(rp));
  return true;
}

HRESULT TRouteNodeRefCollection::Remove(DWORD nIndex) {
  std::lock_guard lk(CollectionLock());
  // The index is checked against the records before either list changes, and then the same
  // position is removed from both.
  if (nIndex >= m_points.size()) return E_INVALIDARG;
  m_points.erase(m_points.begin() + nIndex);
  return TObjectRefCollection::Remove(nIndex);
}

HRESULT TRouteNodeRefCollection::Clear() {
  std::lock_guard lk(CollectionLock());
  m_points.clear();
  // Pairs refer to route points by id, so they go together with the points.
  m_pairs.clear();
  return TObjectRefCollection::Clear();
}

// ---- IRouteTransducer ----

HRESULT TRouteNodeRefCollection::SetTransducer(OBJID channelPoint, const ROUTE_TRANSDUCER_tag* pData) {
  if (!pData) return E_POINTER;
  std::lock_guard lk(CollectionLock());
  // Only the GUID of the given id is compared. For a two-channel point the caller has to name one
  // of the channel points, since the route point's own id is not searched for.
  RouteChannel* ch = FindChannel(channelPoint.guid);
  if (!ch) return E_INVALIDARG;
  ch->transducer = *pData;
  // The caller's texts may fill their fields completely; the last unit is set to zero so that they
  // can be used as C strings later.
  ch->transducer.transducer_ser_num[kSerialChars - 1] = 0;
  ch->transducer.transducer_comment[kCommentChars - 1] = 0;
  return SaveCollection();
}

HRESULT TRouteNodeRefCollection::GetTransducer(OBJID channelPoint, ROUTE_TRANSDUCER_tag* pData) {
  if (!pData) return E_POINTER;
  std::lock_guard lk(CollectionLock());
  RouteChannel* ch = FindChannel(channelPoint.guid);
  if (!ch) return E_INVALIDARG;
  *pData = ch->transducer;
  return S_OK;
}

// ---- IRouteRotate ----

HRESULT TRouteNodeRefCollection::SetRotatePoint(OBJID routePoint, OBJID rotatePoint) {
  std::lock_guard lk(CollectionLock());
  const int i = FindRoutePoint(routePoint.guid);
  if (i < 0) return E_INVALIDARG;
  // The rotation point is stored as given, without a check that it exists. An empty id removes the
  // setting, and WriteExtraText then leaves it out.
  m_points[i]->rotate = rotatePoint;
  return SaveCollection();
}

HRESULT TRouteNodeRefCollection::GetRotatePoint(OBJID routePoint, OBJID* pRotate) {
  if (!pRotate) return E_POINTER;
  *pRotate = INVALID_OBJID;
  std::lock_guard lk(CollectionLock());
  const int i = FindRoutePoint(routePoint.guid);
  if (i < 0) return E_INVALIDARG;
  *pRotate = m_points[i]->rotate;
  return S_OK;
}

// ---- IRouteSynchroPoints ----

HRESULT TRouteNodeRefCollection::SetCustomRotationRreq(LONG nValue) {
  std::lock_guard lk(CollectionLock());
  // Kept as an unsigned word for the stored form, and the cast back in the getter restores the
  // sign: -1 is held as 0xFFFFFFFF and read as -1 again.
  m_customRotationRreq = static_cast<DWORD>(nValue);
  return SaveCollection();
}

HRESULT TRouteNodeRefCollection::GetCustomRotationRreq(LONG* pValue) {
  if (!pValue) return E_POINTER;
  std::lock_guard lk(CollectionLock());
  *pValue = static_cast<LONG>(m_customRotationRreq);
  return S_OK;
}

HRESULT TRouteNodeRefCollection::SetCustomRegimeParams(LONG nValue) {
  std::lock_guard lk(CollectionLock());
  m_customRegimeParams = static_cast<DWORD>(nValue);
  return SaveCollection();
}

HRESULT TRouteNodeRefCollection::GetCustomRegimeParams(LONG* pValue) {
  if (!pValue) return E_POINTER;
  std::lock_guard lk(CollectionLock());
  *pValue = static_cast<LONG>(m_customRegimeParams);
  return S_OK;
}

HRESULT TRouteNodeRefCollection::AddSynchroPoint(OBJID routePoint, OBJID synchroPoint) {
  std::lock_guard lk(CollectionLock());
  // Both objects have to be route points already, and each must have a single channel. A route
  // point can have only one pair as its first member, while the same synchronisation point may
  // serve several route points.
  const int s = FindRoutePoint(synchroPoint.guid);
  if (s < 0) return E_INVALIDARG;
  const int p = FindRoutePoint(routePoint.guid);
  if (p < 0 || m_points[p]->channels >= 2) return E_INVALIDARG;
  for (const SynchroPointInfo& pair : m_pairs)
    if (pair.point.guid == routePoint.guid) return E_INVALIDARG;
  if (m_points[s]->channels >= 2) return E_INVALIDARG;
  m_pairs.push_back({m_points[p]->point, synchroPoint});
  return SaveCollection();
}

HRESULT TRouteNodeRefCollection::GetSynchroPoint(OBJID routePoint, OBJID* pSynchro) {
  if (!pSynchro) return E_POINTER;
  *pSynchro = INVALID_OBJID;
  std::lock_guard lk(CollectionLock());
  for (const SynchroPointInfo& pair : m_pairs) {
    if (pair.point.guid != routePoint.guid) continue;
    // The partner may have left the route since the pair was made, so it is looked up again. The
    // id returned comes from its record, not from the pair.
    const int s = FindRoutePoint(pair.synchro.guid);
    if (s < 0) return E_INVALIDARG;
    *pSynchro = m_points[s]->point;
    return S_OK;
  }
  return E_INVALIDARG;
}

// ---- Stored form ----

HRESULT TRouteNodeRefCollection::WriteExtraData(IStorage* pStorage, IStream* pStream) {
  if (!pStorage || !pStream) return E_INVALIDARG;
  std::lock_guard lk(CollectionLock());
  HRESULT hr = WriteRoutePoints(m_points, pStream);
  if (FAILED(hr)) return hr;

  // The flag words and the pairs; skipped when the stream can be neither opened nor created.
  const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  const std::u16string exName = ExStreamName();
  qx::ComPtr<IStream> ex;
  if (FAILED(pStorage->OpenStream(exName.c_str(), nullptr, mode, 0, ex.put())) &&
      FAILED(pStorage->CreateStream(exName.c_str(), mode | STGM_CREATE, 0, 0, ex.put())))
    return S_OK;
  // Twelve bytes of head, namely two flag words and the number of pairs, then 32 bytes per pair.
  // Two pairs take 76 bytes, with the second pair at 44 and its synchronisation GUID at 60.
  std::vector<uint8_t> exBuf(12 + m_pairs.size() * kPairSize);
  qx::putU32(exBuf.data(), m_customRotationRreq);
  qx::putU32(exBuf.data() + 4, m_customRegimeParams);
  qx::putU32(exBuf.data() + 8, static_cast<uint32_t>(m_pairs.size()));
  for (size_t i = 0; i < m_pairs.size(); ++i) {
    qx::putGuid(exBuf.data() + 12 + i * kPairSize, m_pairs[i].point.guid);
    qx::putGuid(exBuf.data() + 12 + i * kPairSize + 16, m_pairs[i].synchro.guid);
  }
  LARGE_INTEGER zero{};
  ULONG written = 0;
  // Writing starts at the beginning so that the new content replaces the old; the size is then set
  // to match.
  hr = ex->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = ex->Write(exBuf.data(), static_cast<ULONG>(exBuf.size()), &written);
  if (FAILED(hr)) return hr;
  if (written != exBuf.size()) return STG_E_MEDIUMFULL;
  // Fewer pairs than before leave no older pairs behind.
  ULARGE_INTEGER size{};
  size.QuadPart = exBuf.size();
  ex->SetSize(size);
  return S_OK;
}

HRESULT TRouteNodeRefCollection::ReadExtraData(IStorage* pStorage, IStream* pStream) {
  if (!pStorage || !pStream) return E_INVALIDARG;
  std::lock_guard lk(CollectionLock());
  uint8_t head[8];
  if (!RouteReadExact(pStream, head, 4)) return S_OK;  // a list stored without route data
  if (qx::getU32(head) != kRouteVersion) return E_FAIL;
  if (!RouteReadExact(pStream, head + 4, 4)) return S_OK;
  const uint32_t n = qx::getU32(head + 4);
  // Each record is read on its own: a count beyond what the stream holds ends with the records
  // read whole.
  std::vector<uint8_t> rec(kRoutePointSize);
  TRoutePoint rp;
  for (uint32_t i = 0; i < n; ++i) {
    if (!RouteReadExact(pStream, rec.data(), static_cast<ULONG>(kRoutePointSize))) break;
    if (!DecodeRoutePoint(rec.data(), rp)) continue;  // a damaged channel count: skipped
    // Records are matched by GUID and not by position, because a reference refused during loading
    // shifts all later indices. A record without a matching route point is ignored, and a matching
    // one replaces the whole entry built by AddItem.
    const int at = FindRoutePoint(rp.point.guid);
    if (at >= 0) *m_points[at] = rp;
  }

  const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  const std::u16string exName = ExStreamName();
  qx::ComPtr<IStream> ex;
  if (FAILED(pStorage->OpenStream(exName.c_str(), nullptr, mode, 0, ex.put())) &&
      FAILED(pStorage->CreateStream(exName.c_str(), mode | STGM_CREATE, 0, 0, ex.put())))
    return S_OK;
  uint8_t word[4];
  // A side stream that was just created is empty, so the first read falls short and the present
  // values stay. Each later short read likewise keeps what was read up to there.
  if (!RouteReadExact(ex.get(), word, 4)) return S_OK;
  m_customRotationRreq = qx::getU32(word);
  if (!RouteReadExact(ex.get(), word, 4)) return S_OK;
  m_customRegimeParams = qx::getU32(word);
  if (!RouteReadExact(ex.get(), word, 4)) return S_OK;
  const uint32_t m = qx::getU32(word);
  // The old pairs are dropped only once the stored count has been read.
  m_pairs.clear();
  uint8_t pair[kPairSize];
  for (uint32_t i = 0; i < m; ++i) {
    if (!RouteReadExact(ex.get(), pair, kPairSize)) break;
    const int p = FindRoutePoint(qx::getGuid(pair));
    const int s = FindRoutePoint(qx::getGuid(pair + 16));
    // A pair is kept only when both members are route points now. The full ids come from their
    // records, as the stream holds only GUIDs.
    if (p >= 0 && s >= 0) m_pairs.push_back({m_points[p]->point, m_points[s]->point});
  }
  return S_OK;
}

// ---- Text form ----

HRESULT TRouteNodeRefCollection::WriteExtraText(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_INVALIDARG;
  std::lock_guard lk(CollectionLock());
  pEncoder->AddValueDword(kRotationRreqName, m_customRotationRreq);
  pEncoder->AddValueDword(kRegimeParamsName, m_customRegimeParams);

  // Each section and sub-section is built with an encoder of its own, created by the caller's
  // encoder. It is filled first and attached to its parent afterwards.
  auto newEncoder = [&]() { return qx::ComPtr<ITextEncoder>::attach(pEncoder->CreateEncoder()); };
  auto transducers = newEncoder();
  auto rotates = newEncoder();
  auto synchros = newEncoder();
  if (!transducers || !rotates || !synchros) return E_FAIL;
  bool anyTransducer = false, anyRotate = false, anySynchro = false;
  for (size_t i = 0; i < m_points.size(); ++i) {
    const TRoutePoint& rp = *m_points[i];
    if (RouteIsNone(rp.point)) continue;
    // The position in the route names the sub-section, so a two-channel point can produce two with
    // the same name. The reader goes through them by index and tells them apart by the GUIDs
    // inside.
    const std::u16string index = qx::toUtf16(std::to_string(i));
    for (uint32_t c = 0; c < rp.channels && c < 2; ++c) {
      const RouteChannel& ch = rp.channel[c];
      if (RouteIsNone(ch.transducer.transducer)) continue;
      auto sub = newEncoder();
      if (!sub) return E_FAIL;
      // The GUID goes in as the name and the label as its value, the reverse of the entries
      // further down. The point has to come before the transducer, because RouteFirstTwoNames
      // tells them apart by order alone.
      sub->AddValueString(RouteGuidText(ch.point.guid).c_str(), u"point_guid");
      sub->AddValueString(RouteGuidText(ch.transducer.transducer.guid).c_str(), u"transducer_guid");
      // Every digit of the float: an import gives back the stored sensitivity and offset.
      sub->AddValueFloat(u"transducer_sense", ch.transducer.transducer_sense, u".9g");
      sub->AddValueFloat(u"transducer_offset", ch.transducer.transducer_offset, u".9g");
      sub->AddValueString(u"transducer_ser_num",
                          RouteFieldText(ch.transducer.transducer_ser_num, kSerialChars).c_str());
      sub->AddValueString(u"transducer_comment",
                          RouteFieldText(ch.transducer.transducer_comment, kCommentChars).c_str());
      if (FAILED(transducers->AddSubHeader(index.c_str(), sub.get()))) return E_FAIL;
      anyTransducer = true;
    }
    if (!RouteIsNone(rp.rotate)) {
      auto sub = newEncoder();
      if (!sub) return E_FAIL;
      sub->AddValueString(RouteGuidText(rp.point.guid).c_str(), u"point_guid");
      sub->AddValueString(RouteGuidText(rp.rotate.guid).c_str(), u"rotate_point_guid");
      if (FAILED(rotates->AddSubHeader(index.c_str(), sub.get()))) return E_FAIL;
      anyRotate = true;
    }
  }
  for (size_t i = 0; i < m_pairs.size(); ++i) {
    if (RouteIsNone(m_pairs[i].point)) continue;
    auto sub = newEncoder();
    if (!sub) return E_FAIL;
    sub->AddValueString(RouteGuidText(m_pairs[i].point.guid).c_str(), u"point_guid");
    sub->AddValueString(RouteGuidText(m_pairs[i].synchro.guid).c_str(), u"synchro_point_guid");
    if (FAILED(synchros->AddSubHeader(qx::toUtf16(std::to_string(i)).c_str(), sub.get()))) return E_FAIL;
    anySynchro = true;
  }
  // A section without entries is left out altogether, and the reader treats a missing section as
  // having nothing to set.
  if (anyTransducer && FAILED(pEncoder->AddSubHeader(kTransducersSection, transducers.get()))) return E_FAIL;
  if (anyRotate && FAILED(pEncoder->AddSubHeader(kRotateSection, rotates.get()))) return E_FAIL;
  if (anySynchro && FAILED(pEncoder->AddSubHeader(kSynchroSection, synchros.get()))) return E_FAIL;
  return S_OK;
}

HRESULT TRouteNodeRefCollection::ReadExtraText(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_INVALIDARG;
  std::lock_guard lk(CollectionLock());
  DWORD value = 0;
  // A value missing from the text leaves the present setting unchanged.
  if (pDecoder->GetValueDword(kRotationRreqName, &value) == S_OK) m_customRotationRreq = value;
  if (pDecoder->GetValueDword(kRegimeParamsName, &value) == S_OK) m_customRegimeParams = value;

  // Calls fn for every sub-section of the named section, in order.
  auto eachSub = [&](const char16_t* section, auto&& fn) {
    qx::ComPtr<ITextDecoder> block;
    if (pDecoder->GetSubHeader(section, block.put()) != S_OK || !block) return;
    DWORD count = 0;
    if (FAILED(block->GetCount(&count))) return;
    for (DWORD i = 0; i < count; ++i) {
      qx::ComPtr<ITextDecoder> sub;
      if (block->GetSubHeaderAt(i, nullptr, sub.put()) != S_OK || !sub) continue;
      GUID first{}, second{};
      // A sub-section that does not begin with two GUIDs is passed over, and the remaining ones
      // are still read.
      if (!RouteFirstTwoNames(sub.get(), &first, &second)) continue;
      fn(sub.get(), first, second);
    }
  };

  eachSub(kTransducersSection, [&](ITextDecoder* sub, const GUID& pointGuid, const GUID& transducerGuid) {
    RouteChannel* ch = FindChannel(pointGuid);
    OBJID transducer;
    // The channel has to belong to a point already in the route, and the transducer has to be
    // found in this container. Otherwise the entry is ignored and the channel keeps its data.
    if (!ch || !CurrentObjid(transducerGuid, &transducer)) return;
    ROUTE_TRANSDUCER_tag& t = ch->transducer;
    t.transducer = transducer;
    float f = 0;
    // A missing number keeps the channel's present value, whereas a missing text below empties its
    // field.
    if (sub->GetValueFloat(u"transducer_sense", &f) == S_OK) t.transducer_sense = f;
    if (sub->GetValueFloat(u"transducer_offset", &f) == S_OK) t.transducer_offset = f;
    qx::WStringHolder serial, comment;
    std::u16string text;
    text = sub->GetValueString(u"transducer_ser_num", serial.get()) == S_OK ? serial.text() : std::u16string();
    RouteCopyText(t.transducer_ser_num, kSerialChars, text);
    text = sub->GetValueString(u"transducer_comment", comment.get()) == S_OK ? comment.text() : std::u16string();
    RouteCopyText(t.transducer_comment, kCommentChars, text);
  });
  eachSub(kRotateSection, [&](ITextDecoder*, const GUID& pointGuid, const GUID& rotateGuid) {
    const int p = FindRoutePoint(pointGuid);
    OBJID rotate;
    // The rotation point only has to resolve in the container; it need not be part of the route.
    if (p < 0 || !CurrentObjid(rotateGuid, &rotate)) return;
    m_points[p]->rotate = rotate;
  });
  eachSub(kSynchroSection, [&](ITextDecoder*, const GUID& pointGuid, const GUID& synchroGuid) {
    const int p = FindRoutePoint(pointGuid);
    OBJID synchro;
    if (p < 0 || !CurrentObjid(synchroGuid, &synchro)) return;
    // Pairs are appended in the order of the text. The partner is resolved in the container here,
    // and GetSynchroPoint later checks that it is a route point.
    m_pairs.push_back({m_points[p]->point, synchro});
  });
  return S_OK;
}

}  // namespace qxcontsup
