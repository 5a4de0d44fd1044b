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
// The present nested objects of rec in stream order under the IIDs checkSendable chose, each
// after its IID tag where it has one.
HRESULT writeNested(IStream* stm, const Layout& l, const void* rec, const NestedIids& iids, DWORD ctx, void* pvDest,
                    DWORD flags);
// The nested objects the image says are present, into rec (whose interfaces are null); on
// failure what was read stays in rec (the caller releases it).
HRESULT readNested(IStream* stm, const Layout& l, const uint8_t* image, void* rec);
// Whether every interface rec holds can be sent (a samples container or an item of a known kind),
// and the IIDs they go under.
HRESULT checkSendable(const Layout& l, const void* rec, NestedIids* iids);

// ---- stream calls: every call moves exactly the bytes asked for; a shorter transfer is E_FAIL ----
HRESULT writeExact(IStream* stm, const void* p, ULONG n);
HRESULT readExact(IStream* stm, void* p, ULONG n);
HRESULT writeU32(IStream* stm, uint32_t v);
HRESULT readU32(IStream* stm, uint32_t* v);
// What remains to be read; false when the stream cannot tell.
bool remainingBytes(IStream* stm, uint64_t* left);
inline DWORD clampSize(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<DWORD>(n); }

inline HRESULT handOut(IUnknown* itf, void** ppv) {
  itf->AddRef();
  *ppv = itf;
  return S_OK;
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
