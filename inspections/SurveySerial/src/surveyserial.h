// SurveySerial: the inspection objects on the framework (class table, TUnknown), their 32-bit
// wire layouts and the stream calls their marshalling shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "SurveySerial/SurveySerial.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/storage.h"
#include "qxframework.h"

namespace survey {

// The library's class table (13 rows, in registration order).
std::span<const tagFactoryData> classTable();
// Puts the twelve inspection classes on the process's value-object list.
void registerValueObjectClasses();

// Most records one array stream may announce; a larger count is refused before anything is
// allocated, as is a count whose records the stream cannot hold.
inline constexpr uint32_t kMaxRecords = uint32_t{1} << 24;

// ---- wire layouts: a record's 32-bit image, field by field ----
enum class Kind : uint8_t { U16, U32, Text, Iface };
struct Field {
  Kind kind;
  uint16_t wire;    // offset in the image
  uint16_t native;  // offset in the native record
  uint16_t units;   // Text: the field's UTF-16 units
};
// How the receiver learns the interface of a nested object whose kind varies.
enum class Tag : uint8_t { None, Samples, Item };
// A nested object in stream order: its native pointer, its presence word and the IID it is
// marshalled under (Tag::None), or the tag that precedes it.
struct Nested {
  uint16_t native;
  uint16_t wire;
  const IID* iid;
  Tag tag;
};
struct Layout {
  uint32_t wireSize;
  std::span<const Field> fields;
  std::span<const Nested> nested;
};

template <class R>
const Layout& layoutOf();

// The image of rec (wireSize bytes, padding zero, each interface a presence word 1 or 0).
void encode(const Layout& l, const void* rec, uint8_t* out);
// rec from an image: interfaces null, every text ending with a zero within its units.
void decode(const Layout& l, const uint8_t* in, void* rec);
// Whether the image says nested object k is present.
bool present(const Nested& n, const uint8_t* image);
IUnknown* pointerAt(const void* rec, const Nested& n);
void setPointer(void* rec, const Nested& n, void* p);

// Releases and clears every interface of rec.
void releaseNested(const Layout& l, void* rec);
// Sum of the packets' largest sizes of rec's present nested objects (and 16 per IID tag).
HRESULT nestedSize(const Layout& l, const void* rec, DWORD ctx, void* pvDest, DWORD flags, uint64_t* size);
// The IIDs rec's nested objects go under, by their place in the layout's nested list (for a tagged
// one the first of its tag's list it answers; null for an absent one).
inline constexpr size_t kMaxNested = 4;
using NestedIids = std::array<const IID*, kMaxNested>;
// The largest image.
inline constexpr uint32_t kMaxWireSize = 1556;
// The image of rec, then its present nested objects in stream order under the IIDs
// checkSendable chose, each after its IID tag where it has one.
HRESULT writeRecord(IStream* stm, const Layout& l, const void* rec, const NestedIids& iids, DWORD ctx, void* pvDest,
                    DWORD flags);
// The data interface of an item (band, parameter, spectrum, waveform) of this library's own
// classes, not aggregated; null for any other object.
const IID* ownItemIid(IUnknown* obj);
class Reader;
// The nested objects the image says are present, into rec (whose interfaces are null); on
// failure what was read stays in rec (the caller releases it).
HRESULT readNested(Reader& in, const Layout& l, const uint8_t* image, void* rec);
// Whether every interface rec holds can be sent (a samples container or an item of a known kind),
// and the IIDs they go under.
HRESULT checkSendable(const Layout& l, const void* rec, NestedIids* iids);

// ---- stream calls: every call moves exactly the bytes asked for; a shorter transfer is E_FAIL ----
HRESULT writeExact(IStream* stm, const void* p, ULONG n);
HRESULT readExact(IStream* stm, void* p, ULONG n);
HRESULT writeU32(IStream* stm, uint32_t v);
inline DWORD clampSize(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<DWORD>(n); }

// ---- reading a copy ----
// Makes an object of one of the record and array classes and reads its payload from in (the
// object made as its class object makes it; riid checked first, as UnmarshalInterface does).
using InPlaceRead = HRESULT (*)(Reader& in, REFIID riid, void** ppv);
// The reader of a record or array class; null for any other class.
InPlaceRead recordReaderOf(REFCLSID clsid);
InPlaceRead arrayReaderOf(REFCLSID clsid);

// The stream a copy is read from, by one reader for the whole copy. A copy is thousands of
// packets, one inside the other: its small fields are read ahead in blocks, and the packets of
// the record and array classes nested in it are read in place, in this stream: the header
// checked as CoUnmarshalInterface checks it (signature, flags, no extension, the payload within
// the payload it lies in, the class on the value-object list), the payload by the class's own
// code, bounded by its size, and what it holds past what its reader takes skipped. Any other
// packet goes to CoUnmarshalInterface once its header has been checked against that bound. A
// stream that cannot tell its size and position is read as it comes, every packet by
// CoUnmarshalInterface.
class Reader {
 public:
  explicit Reader(IStream* stm);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Whether the stream told its size: then left() is what the current payload has left.
  bool known() const { return known_; }
  uint64_t left() const { return end_ - pos_; }
  // Exactly n bytes, else E_FAIL (or the stream's failure).
  HRESULT read(void* p, ULONG n);
  HRESULT readU32(uint32_t* v);
  // The nested packet at the reading position, under iid.
  HRESULT packet(REFIID iid, void** ppv);
  // Leaves the stream where reading has reached.
  HRESULT finish();

 private:
  static constexpr ULONG kBlock = 512;
  HRESULT fill(void* p, ULONG n);
  HRESULT moveTo(uint64_t at);
  bool listed(InPlaceRead f, REFCLSID clsid);

  IStream* stm_;
  bool known_ = false;
  uint64_t pos_ = 0, end_ = UINT64_MAX, streamPos_ = 0;
  uint64_t blockStart_ = 0;
  ULONG blockBytes_ = 0;
  static constexpr int kClasses = 4;
  int classCount_ = 0;
  InPlaceRead classes_[kClasses] = {};
  bool listed_[kClasses] = {};
  uint8_t block_[kBlock];
};

inline HRESULT handOut(IUnknown* itf, void** ppv) {
  itf->AddRef();
  *ppv = itf;
  return S_OK;
}

// An object of class Obj made as its class object makes it, its payload read from in; riid
// refused before anything is read, as Obj's UnmarshalInterface refuses it.
template <class Obj>
HRESULT readNewObject(Reader& in, REFIID riid, void** ppv) {
  if (!Obj::accepts(riid)) return E_INVALIDARG;
  TUnknown* made = nullptr;
  HRESULT hr = CreateFrameworkObject<Obj>(nullptr, &made);
  if (FAILED(hr)) return hr;
  auto* obj = static_cast<Obj*>(made);
  if (SUCCEEDED(hr = obj->Init())) hr = obj->readPayload(in);
  if (SUCCEEDED(hr)) hr = obj->NondelegatingQueryInterface(riid, ppv);
  obj->NondelegatingRelease();
  return hr;
}

// UnmarshalInterface of a record or array class: riid refused before anything is read, the
// payload read into obj by one reader, the stream left where reading reached.
template <class Obj>
HRESULT unmarshalInto(Obj* obj, IStream* stm, REFIID riid, void** ppv) {
  if (ppv) *ppv = nullptr;
  if (!Obj::accepts(riid) || !stm || !ppv) return E_INVALIDARG;
  Reader in(stm);
  const HRESULT hr = obj->readPayload(in);
  const HRESULT hrEnd = in.finish();
  if (FAILED(hr)) return hr;
  if (FAILED(hrEnd)) return hrEnd;
  return obj->GetControllingUnknown()->QueryInterface(riid, ppv);
}

// Create functions of the class table.
HRESULT createFormatter(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createMachineArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createPointArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createWave(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createWave2(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createSyncArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createSpectrum(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createRotationArray(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createParam(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createBand(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createPhase(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createStatus(IUnknown* pUnkOuter, TUnknown** ppObj);
HRESULT createInspection(IUnknown* pUnkOuter, TUnknown** ppObj);

}  // namespace survey
