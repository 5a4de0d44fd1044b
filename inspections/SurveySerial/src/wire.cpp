// The 32-bit images of the inspection records and the marshalling of their nested objects.
#include <algorithm>
#include <bit>
#include <cstring>

#include "qx/bytes.h"
#include "qx/com.h"
#include "surveyserial.h"

namespace survey {

// Each table row pairs an offset in the 32-bit image, written by hand as w, with the member's
// offset in the native record, taken by offsetof. The two differ wherever pointers are wider than
// 4 bytes, so neither can stand in for the other. The last member of Field counts text units and
// is 0 for the other kinds.
#define U16(R, f, w) Field{Kind::U16, w, offsetof(R, f), 0}
// Moves four raw bytes, so FLOAT members such as HighFreq use it too: their bit pattern travels
// without any conversion.
#define U32(R, f, w) Field{Kind::U32, w, offsetof(R, f), 0}
#define TEXT(R, f, w) Field{Kind::Text, w, offsetof(R, f), static_cast<uint16_t>(std::size(R{}.f))}
// A FILETIME becomes two 32-bit rows, low half first. StartTimeLocal at 20 fills 20 to 23 and 24
// to 27, so StopTimeLocal begins at 28.
#define TIME(R, f, w) Field{Kind::U32, w, offsetof(R, f), 0}, Field{Kind::U32, w + 4, offsetof(R, f) + 4, 0}
#define IFACE(R, f, w) Field{Kind::Iface, w, offsetof(R, f), 0}
// Nested takes the native offset before the image offset, the reverse of Field. An untagged entry
// has one fixed interface; a tagged one has a null iid, and the interface is chosen from the
// object when writing and from the stream when reading.
#define NESTED(R, f, w, iid) Nested{offsetof(R, f), w, &iid, Tag::None}
#define TAGGED(R, f, w, tag) Nested{offsetof(R, f), w, nullptr, tag}

namespace {

// The images are little-endian: on such a machine a text's units move as one block.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

using S = TInspection2_struct;
// The offsets keep the 32-bit alignment. ShopName's slot of 510 bytes ends at 1550, so the pointer
// moves up to 1552 and the two bytes between stay zero in the image.
const Field kSetFields[] = {U32(S, CompanyID, 0),   U32(S, PlantID, 4),      U32(S, ShopID, 8),
                            U32(S, CodePage, 12),   U32(S, bias, 16),        TEXT(S, CompanyName, 20),
                            TEXT(S, PlantName, 530), TEXT(S, ShopName, 1040), IFACE(S, Machines, 1552)};
const Nested kSetNested[] = {NESTED(S, Machines, 1552, IID_IInspMachineArray)};

using M = TInspMachine_struct;
const Field kMachineFields[] = {U16(M, MachineID, 0),         U32(M, WaveCodeMin, 4),    U32(M, WaveCodeMax, 8),
                                U32(M, SpectrumCodeMin, 12),  U32(M, SpectrumCodeMax, 16), TIME(M, StartTimeLocal, 20),
                                TIME(M, StopTimeLocal, 28),   IFACE(M, InspectionStatus, 36),
                                IFACE(M, ConnectionStatus, 40), IFACE(M, regime, 44),     TEXT(M, Name, 48),
                                IFACE(M, Points, 560)};
// This is the order of the packets in the stream, not that of the fields: Points goes first
// although its marker is last in the image. writeRecord and readNested both walk this list, so
// reordering it changes the format.
const Nested kMachineNested[] = {NESTED(M, Points, 560, IID_IInspPointArray),
                                 NESTED(M, InspectionStatus, 36, IID_IEN_INSPECTION_STATUS),
                                 NESTED(M, ConnectionStatus, 40, IID_IEN_DEVICE_CONNECTION_STATUS),
                                 NESTED(M, regime, 44, IID_IEN_MACHINE_REGIME_TYPES)};

using P = TInspPoint_struct;
const Field kPointFields[] = {U16(P, PointNum, 0), U32(P, DirCode, 4),   TEXT(P, Abbrev, 8), TEXT(P, Dir, 40),
                              TIME(P, Time, 52),   U32(P, Validity, 60), IFACE(P, Item, 64)};
// An item can be one of several record types, so a 16-byte interface identifier goes ahead of its
// packet to tell the reader which one follows.
const Nested kPointNested[] = {TAGGED(P, Item, 64, Tag::Item)};

using Pa = TInspParam_struct;
const Field kParamFields[] = {U32(Pa, UnitTypeCode, 0), U32(Pa, Value, 4), TEXT(Pa, UnitType, 8)};

using Ph = TInspPhase_tag;
const Field kPhaseFields[] = {IFACE(Ph, Unit, 0), U32(Ph, Value, 4)};
const Nested kPhaseNested[] = {NESTED(Ph, Unit, 0, IID_IEN_UNIT_TYPES)};

using B = TInspBand_struct;
const Field kBandFields[] = {U16(B, BandID, 0),          U32(B, UnitTypeCode, 4), U32(B, ValueType, 8),
                             U32(B, FreqType, 12),       U16(B, TachoPointNum, 16), U32(B, Fc, 20),
                             U32(B, BandType, 24),       U32(B, Flow, 28),        U32(B, Fhigh, 32),
                             U32(B, Value, 36),          IFACE(B, CuttingRelBands, 40), IFACE(B, Phase, 44),
                             TEXT(B, UnitType, 48)};
const Nested kBandNested[] = {NESTED(B, Phase, 44, IID_IInspPhase), NESTED(B, CuttingRelBands, 40, IID_IWordArray)};

using W = TInspWave_struct;
const Field kWaveFields[] = {U32(W, UnitTypeCode, 0),     U32(W, HighFreqSetting, 4), U32(W, HighFreq, 8),
                             U16(W, SamplesSetting, 12),  U16(W, Samples, 14),        U32(W, AverageType, 16),
                             U16(W, AverageNumber, 20),   U32(W, AverageAttenuation, 24),
                             U32(W, AverageSyncType, 28), U32(W, MinValue, 32),       U32(W, MaxValue, 36),
                             U32(W, Scale, 40),           U32(W, Offset, 44),         IFACE(W, Values, 48),
                             IFACE(W, Sync, 52),          TEXT(W, UnitType, 56)};
const Nested kWaveNested[] = {NESTED(W, Sync, 52, IID_IInspSyncArray), TAGGED(W, Values, 48, Tag::Samples)};

using W2 = TInspWave2_struct;
// Both sample counts take 32 bits here and 16 in the first layout, which moves what follows by 4:
// AverageType goes from 16 to 20 and Values from 48 to 52.
const Field kWave2Fields[] = {U32(W2, UnitTypeCode, 0),     U32(W2, HighFreqSetting, 4), U32(W2, HighFreq, 8),
                              U32(W2, SamplesSetting, 12),  U32(W2, Samples, 16),        U32(W2, AverageType, 20),
                              U16(W2, AverageNumber, 24),   U32(W2, AverageAttenuation, 28),
                              U32(W2, AverageSyncType, 32), U32(W2, MinValue, 36),       U32(W2, MaxValue, 40),
                              U32(W2, Scale, 44),           U32(W2, Offset, 48),         IFACE(W2, Values, 52),
                              IFACE(W2, Sync, 56),          TEXT(W2, UnitType, 60)};
const Nested kWave2Nested[] = {NESTED(W2, Sync, 56, IID_IInspSyncArray), TAGGED(W2, Values, 52, Tag::Samples)};

using Sp = TInspSpectrum_struct;
// UnitTypeCode is a 16-bit field in this record, while the parameter, band and wave tables have it
// as 32 bits. Bytes 2 and 3 are padding before SpectrumType.
const Field kSpectrumFields[] = {
    U16(Sp, UnitTypeCode, 0),      U32(Sp, SpectrumType, 4),    U32(Sp, HighFreqSetting, 8),
    U32(Sp, HighFreq, 12),         U32(Sp, LowFreqSetting, 16), U32(Sp, LowFreq, 20),
    U16(Sp, LineCountSetting, 24), U16(Sp, LineCount, 26),      U32(Sp, WindowType, 28),
    U32(Sp, IsEnvelope, 32),       U32(Sp, FilterCenterFreq, 36), U32(Sp, FilterPassbandSetup, 40),
    U32(Sp, FilterPassband, 44),   U32(Sp, Overlap, 48),        U32(Sp, AverageType, 52),
    U16(Sp, AverageNumber, 56),    U32(Sp, AverageAttenuation, 60), U32(Sp, AverageSyncType, 64),
    U32(Sp, MinValue, 68),         U32(Sp, MaxValue, 72),       U32(Sp, Scale, 76),
    U32(Sp, Offset, 80),           IFACE(Sp, Lines, 84),        IFACE(Sp, Rotations, 88),
    TEXT(Sp, UnitType, 92)};
const Nested kSpectrumNested[] = {NESTED(Sp, Rotations, 88, IID_IInspRotationArray),
                                  TAGGED(Sp, Lines, 84, Tag::Samples)};

using Ro = TInspRotation_struct;
const Field kRotationFields[] = {U16(Ro, RotationID, 0), U32(Ro, Value, 4)};

using Sy = TInspSyncWave2_struct;
const Field kSyncFields[] = {U16(Sy, PointNum, 0), U16(Sy, SyncID, 2), U32(Sy, Resolution, 4), IFACE(Sy, Numbers, 8)};
const Nested kSyncNested[] = {NESTED(Sy, Numbers, 8, IID_IIntArray)};

// checkSendable and writeRecord index NestedIids by the position in these lists. A record type
// that gains nested objects needs its list added here as well.
static_assert(std::size(kSetNested) <= kMaxNested && std::size(kMachineNested) <= kMaxNested &&
              std::size(kPointNested) <= kMaxNested && std::size(kPhaseNested) <= kMaxNested &&
              std::size(kBandNested) <= kMaxNested && std::size(kWaveNested) <= kMaxNested &&
              std::size(kWave2Nested) <= kMaxNested && std::size(kSpectrumNested) <= kMaxNested &&
              std::size(kSyncNested) <= kMaxNested);

// The order decides: chooseTag takes the first interface an object answers, so an object offering
// both arrays is sent as IWordArray.
const IID* const kSampleTags[] = {&IID_IWordArray, &IID_IFloatArray};
const IID* const kItemTags[] = {&IID_IInspBand, &IID_IInspParam, &IID_IInspSpectrum, &IID_IInspWave, &IID_IInspWave2};

// Any tag but Samples gets the item list, Tag::None included, so callers test for None before they
// come here.
std::span<const IID* const> tagsOf(Tag t) {
  if (t == Tag::Samples) return kSampleTags;
  return kItemTags;
}

// The interface under which obj is sent: the first of the tag's list it answers (an item of this
// library's own classes answers its one data interface).
HRESULT chooseTag(IUnknown* obj, Tag t, const IID** iid) {
  // Asking the library's own items directly spares the probing below. Sample arrays have no such
  // shortcut and go through the list.
  if (t == Tag::Item)
    if (const IID* own = ownItemIid(obj)) {
      *iid = own;
      return S_OK;
    }
  for (const IID* candidate : tagsOf(t)) {
    // The probe lives for one pass, so the reference gained by the query is dropped again at once.
    // Only the address of the identifier leaves the function.
    qx::ComPtr<IUnknown> probe;
    if (SUCCEEDED(obj->QueryInterface(*candidate, probe.put_void()))) {
      *iid = candidate;
      return S_OK;
    }
  }
  // The object answers nothing on the list, so no reader could be told its type. *iid keeps its
  // former value.
  return E_INVALIDARG;
}

}  // namespace

#undef U16
#undef U32
#undef TEXT
#undef TIME
#undef IFACE
#undef NESTED
#undef TAGGED

// Defines the layoutOf specialisation for one record. The Layout is a function-local static, built
// at the first call and shared by later ones, so references to it stay valid.
#define SURVEY_LAYOUT(R, size, fields, nested)        \
  template <>                                         \
  const Layout& layoutOf<R>() {                       \
    static const Layout l{size, fields, nested};      \
    return l;                                         \
  }
// The size is that of the whole 32-bit image, here the last marker at 1552 plus its 4 bytes. It
// must grow with the table, because encode clears and writeRecord sends exactly this many bytes.
// Empty braces mean a record without nested objects.
SURVEY_LAYOUT(TInspection2_struct, 1556, kSetFields, kSetNested)
SURVEY_LAYOUT(TInspMachine_struct, 564, kMachineFields, kMachineNested)
SURVEY_LAYOUT(TInspPoint_struct, 68, kPointFields, kPointNested)
SURVEY_LAYOUT(TInspParam_struct, 40, kParamFields, {})
SURVEY_LAYOUT(TInspPhase_tag, 8, kPhaseFields, kPhaseNested)
SURVEY_LAYOUT(TInspBand_struct, 80, kBandFields, kBandNested)
SURVEY_LAYOUT(TInspWave_struct, 88, kWaveFields, kWaveNested)
SURVEY_LAYOUT(TInspWave2_struct, 92, kWave2Fields, kWave2Nested)
SURVEY_LAYOUT(TInspSpectrum_struct, 124, kSpectrumFields, kSpectrumNested)
SURVEY_LAYOUT(TInspRotation_struct, 8, kRotationFields, {})
SURVEY_LAYOUT(TInspSyncWave2_struct, 12, kSyncFields, kSyncNested)
#undef SURVEY_LAYOUT

void encode(const Layout& l, const void* rec, uint8_t* out) {
  const auto* r = static_cast<const uint8_t*>(rec);
  // Clears the gaps between fields, such as bytes 2 and 3 after a 16-bit MachineID, which no table
  // row writes. out must have room for wireSize bytes.
  std::memset(out, 0, l.wireSize);
  for (const Field& f : l.fields) {
    switch (f.kind) {
      case Kind::U16: {
        uint16_t v;
        std::memcpy(&v, r + f.native, 2);
        qx::putU16(out + f.wire, v);
        break;
      }
      case Kind::U32: {
        uint32_t v;
        std::memcpy(&v, r + f.native, 4);
        qx::putU32(out + f.wire, v);
        break;
      }
      case Kind::Text:
        if constexpr (kLittleEndian) {
          // The full array goes out, with whatever units stand behind the terminator, since the
          // slot in the image has a fixed length.
          std::memcpy(out + f.wire, r + f.native, 2 * size_t{f.units});
        } else {
          for (uint16_t i = 0; i < f.units; ++i) {
            char16_t c;
            std::memcpy(&c, r + f.native + 2 * i, 2);
            qx::putU16(out + f.wire + 2 * i, c);
          }
        }
        break;
      case Kind::Iface: {
        void* p;
        std::memcpy(&p, r + f.native, sizeof p);
        // The image records only whether there is an object: a set pointer becomes 1, a null one
        // 0. The object itself follows as a packet, and present tests this marker on the reading
        // side.
        qx::putU32(out + f.wire, p ? 1 : 0);
        break;
      }
    }
  }
}

// Fills rec from an image of wireSize bytes. Nested pointers come out null, and readNested sets
// them afterwards from the same image. Pointers rec held before are overwritten without a release,
// so rec must not own objects when it is passed in.
void decode(const Layout& l, const uint8_t* in, void* rec) {
  auto* r = static_cast<uint8_t*>(rec);
  for (const Field& f : l.fields) {
    switch (f.kind) {
      case Kind::U16: {
        const uint16_t v = qx::getU16(in + f.wire);
        std::memcpy(r + f.native, &v, 2);
        break;
      }
      case Kind::U32: {
        const uint32_t v = qx::getU32(in + f.wire);
        std::memcpy(r + f.native, &v, 4);
        break;
      }
      case Kind::Text: {
        if constexpr (kLittleEndian) {
          std::memcpy(r + f.native, in + f.wire, 2 * size_t{f.units});
        } else {
          for (uint16_t i = 0; i < f.units; ++i) {
            const char16_t c = qx::getU16(in + f.wire + 2 * i);
            std::memcpy(r + f.native + 2 * i, &c, 2);
          }
        }
        // Most texts are short: the scan stops at the first zero.
        uint16_t i = 0;
        while (i < f.units && qx::getU16(in + f.wire + 2 * i) != 0) ++i;
        // A text that fills its array has no terminator, so its last unit is given up for one:
        // with 6 units, "abcdef" becomes "abcde". Shorter texts stay as they came.
        if (i == f.units) std::memset(r + f.native + 2 * (f.units - 1), 0, 2);
        break;
      }
      case Kind::Iface: {
        // The marker is no address. With null here, releaseNested can run on the record even if
        // readNested stops halfway or is never called.
        void* p = nullptr;
        std::memcpy(r + f.native, &p, sizeof p);
        break;
      }
    }
  }
}

// Any nonzero marker counts as an object, not only the 1 that encode writes.
bool present(const Nested& n, const uint8_t* image) { return qx::getU32(image + n.wire) != 0; }

// Returns the pointer as it stands, without adding a reference; the record goes on owning it.
IUnknown* pointerAt(const void* rec, const Nested& n) {
  IUnknown* p;
  std::memcpy(&p, static_cast<const uint8_t*>(rec) + n.native, sizeof p);
  return p;
}

// Stores p without releasing the pointer it replaces, and the record takes over the caller's
// reference.
void setPointer(void* rec, const Nested& n, void* p) {
  std::memcpy(static_cast<uint8_t*>(rec) + n.native, &p, sizeof p);
}

void releaseNested(const Layout& l, void* rec) {
  for (const Nested& n : l.nested) {
    if (IUnknown* p = pointerAt(rec, n)) {
      // Cleared before the release, so that a second call, or code run by Release that looks at
      // the record, does not find a pointer already given up.
      setPointer(rec, n, nullptr);
      p->Release();
    }
  }
}

// Adds up the upper bounds of the nested packets and 16 bytes for each tag. The record's own image
// is not included, and a record whose pointers are all null gives 0. The sum is 64 bits wide
// because several ULONG sizes may exceed 32 bits. After a failure *size holds a partial sum.
HRESULT nestedSize(const Layout& l, const void* rec, DWORD ctx, void* pvDest, DWORD flags, uint64_t* size) {
  *size = 0;
  for (const Nested& n : l.nested) {
    IUnknown* p = pointerAt(rec, n);
    if (!p) continue;
    const IID* iid = n.iid;
    HRESULT hr = S_OK;
    if (n.tag != Tag::None) {
      // The size is asked for the interface the object will be sent under, so the choice has to be
      // the one checkSendable makes.
      if (FAILED(hr = chooseTag(p, n.tag, &iid))) return hr;
      *size += sizeof(GUID);
    }
    ULONG packet = 0;
    if (FAILED(hr = CoGetMarshalSizeMax(&packet, *iid, p, ctx, pvDest, flags))) return hr;
    *size += packet;
  }
  return S_OK;
}

// Settles the interface of each nested object before anything is written, so an object that fits
// no tag is refused while the stream is still untouched. Entry k belongs to l.nested[k] and stays
// null where the record has no object. The result is what writeRecord expects for the same record.
HRESULT checkSendable(const Layout& l, const void* rec, NestedIids* iids) {
  iids->fill(nullptr);
  for (size_t k = 0; k < l.nested.size(); ++k) {
    const Nested& n = l.nested[k];
    IUnknown* p = pointerAt(rec, n);
    if (!p) continue;
    (*iids)[k] = n.iid;
    if (n.tag != Tag::None)
      if (HRESULT hr = chooseTag(p, n.tag, &(*iids)[k]); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT writeRecord(IStream* stm, const Layout& l, const void* rec, const NestedIids& iids, DWORD ctx, void* pvDest,
                    DWORD flags) {
  // The bytes before the next packet go out in one write: the image with the tag that follows
  // it, or a tag alone.
  uint8_t out[kMaxWireSize + sizeof(GUID)];
  encode(l, rec, out);
  // Counts the bytes in out that still wait to be written. At first that is the image, and a tag
  // is appended behind it.
  ULONG pending = l.wireSize;
  HRESULT hr = S_OK;
  for (size_t k = 0; k < l.nested.size(); ++k) {
    const Nested& n = l.nested[k];
    IUnknown* p = pointerAt(rec, n);
    if (!p) continue;
    const IID* iid = iids[k];
    if (!iid) return E_INVALIDARG;  // not checked before
    if (n.tag != Tag::None) {
      // A point with an item sends 68 + 16 = 84 bytes in one write before the packet. In a
      // spectrum with rotations and lines, the 124-byte image goes out before the rotations, and
      // the tag for the lines then starts again at the front of out.
      qx::putGuid(out + pending, *iid);
      pending += sizeof(GUID);
    }
    // An untagged object after the first has nothing waiting, and the empty write is skipped.
    if (pending && FAILED(hr = writeExact(stm, out, pending))) return hr;
    pending = 0;
    if (FAILED(hr = CoMarshalInterface(stm, *iid, p, ctx, pvDest, flags))) return hr;
  }
  // Without nested objects the loop writes nothing, so the image goes out here.
  return pending ? writeExact(stm, out, pending) : S_OK;
}

// Reads the packets in the order writeRecord sent them. It needs the image as well as rec, since
// decode has already turned the markers into null pointers. On failure the pointers set so far
// remain in rec for releaseNested.
HRESULT readNested(Reader& in, const Layout& l, const uint8_t* image, void* rec) {
  for (const Nested& n : l.nested) {
    if (!present(n, image)) continue;
    const IID* iid = n.iid;
    HRESULT hr = S_OK;
    if (n.tag != Tag::None) {
      uint8_t tag[16];
      if (FAILED(hr = in.read(tag, 16))) return hr;
      const GUID g = qx::getGuid(tag);
      // Cleared so that an identifier outside the tag's list is noticed: only the listed
      // interfaces are accepted from the stream.
      iid = nullptr;
      for (const IID* candidate : tagsOf(n.tag))
        if (*candidate == g) iid = candidate;
      if (!iid) return E_INVALIDARG;
    }
    void* p = nullptr;
    if (FAILED(hr = in.packet(*iid, &p))) return hr;
    // The image announced an object, so a packet that succeeds with a null pointer contradicts it.
    if (!p) return E_FAIL;
    setPointer(rec, n, p);
  }
  return S_OK;
}

// ---- reading a copy ----
Reader::Reader(IStream* stm) : stm_(stm) {
  // Buffering needs both the stream's size and its position. If either cannot be had, known_ stays
  // false and reads go straight to the stream, so nothing is read ahead that could not be given
  // back.
  STATSTG st{};
  ULARGE_INTEGER at{};
  const bool sized = SUCCEEDED(stm->Stat(&st, STATFLAG_NONAME));
  if (st.pwcsName) CoTaskMemFree(st.pwcsName);
  known_ = sized && SUCCEEDED(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at));
  if (!known_) return;
  // pos_ is where the caller has read to, streamPos_ where the stream really stands, and
  // blockStart_ where the buffered block begins. They part as soon as a block is read ahead.
  pos_ = streamPos_ = blockStart_ = at.QuadPart;
  // A position beyond the size counts as the end. end_ must not fall below pos_, because the
  // unsigned end_ - pos_ would wrap to a huge remainder.
  end_ = st.cbSize.QuadPart > pos_ ? st.cbSize.QuadPart : pos_;
}

HRESULT Reader::read(void* p, ULONG n) {
  if (!known_) return readExact(stm_, p, n);
  // Compared as a remainder, since pos_ + n could overflow.
  if (n > end_ - pos_) {
    pos_ = end_;  // as a read of the payload's window takes what is left
    return E_FAIL;
  }
  // With a block of 50 bytes from 100 and pos_ at 140, a read of 10 is served from memory, while
  // one of 11 goes to fill.
  if (pos_ >= blockStart_ && pos_ - blockStart_ + n <= blockBytes_) {
    std::memcpy(p, block_ + (pos_ - blockStart_), n);
    pos_ += n;
    return S_OK;
  }
  return fill(p, n);
}

// A read the block does not hold: a big one straight from the stream, else the block read
// again from the reading position on (as far as the current payload goes).
HRESULT Reader::fill(void* p, ULONG n) {
  HRESULT hr = moveTo(pos_);
  if (FAILED(hr)) return hr;
  ULONG got = 0;
  // A read of a block or more skips the buffer and leaves the old block in place, still valid for
  // its own range.
  if (n >= kBlock) {
    hr = stm_->Read(p, n, &got);
    streamPos_ = pos_ + got;
  } else {
    // Never less than n: read has checked that n fits before end_, and n is below kBlock here.
    const ULONG want = static_cast<ULONG>(std::min<uint64_t>(kBlock, end_ - pos_));
    hr = stm_->Read(block_, want, &got);
    blockStart_ = pos_;
    blockBytes_ = got;
    streamPos_ = pos_ + got;
    if (SUCCEEDED(hr) && got >= n) std::memcpy(p, block_, n);
  }
  if (FAILED(hr)) return hr;
  // A short read fails and pos_ stays where it was, though the stream has moved on; streamPos_
  // records that for the next moveTo.
  if (got < n) return E_FAIL;
  pos_ += n;
  return S_OK;
}

HRESULT Reader::readU32(uint32_t* v) {
  uint8_t b[4];
  HRESULT hr = read(b, 4);
  if (SUCCEEDED(hr)) *v = qx::getU32(b);
  return hr;
}

HRESULT Reader::moveTo(uint64_t at) {
  // Saves a Seek when reads follow one another. UINT64_MAX in streamPos_, set after a failed
  // platform call, forces one.
  if (streamPos_ == at) return S_OK;
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<int64_t>(at);
  HRESULT hr = stm_->Seek(to, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) streamPos_ = at;
  return hr;
}

// Block reads leave the stream ahead of what was consumed. This puts it back to the reading
// position, so that whoever uses the stream next starts at the right byte.
HRESULT Reader::finish() { return known_ ? moveTo(pos_) : S_OK; }

// Remembers the answer for each reader function, so that many packets of one class cost one
// lookup. When the table is full, further classes still get the right answer but are looked up
// each time.
bool Reader::listed(InPlaceRead f, REFCLSID clsid) {
  for (int i = 0; i < classCount_; ++i)
    if (classes_[i] == f) return listed_[i];
  const bool yes = qx::isValueObjectClass(clsid);
  if (classCount_ < kClasses) {
    classes_[classCount_] = f;
    listed_[classCount_++] = yes;
  }
  return yes;
}

HRESULT Reader::packet(REFIID iid, void** ppv) {
  *ppv = nullptr;
  if (!known_) return CoUnmarshalInterface(stm_, iid, ppv);
  // The header, checked in CoUnmarshalInterface's order, the payload against the payload this
  // packet lies in.
  const uint64_t start = pos_;
  if (end_ - pos_ < kMarshalHeaderSize) return STG_E_READFAULT;
  uint8_t h[kMarshalHeaderSize];
  HRESULT hr = read(h, kMarshalHeaderSize);
  if (FAILED(hr)) return hr;
  qx::PacketHeader head;
  if (FAILED(hr = qx::decodePacketHeader(h, end_ - pos_, &head))) return hr;
  const uint32_t payload = head.payloadSize;
  InPlaceRead f = recordReaderOf(head.clsid);
  if (!f) f = arrayReaderOf(head.clsid);
  if (f && listed(f, head.clsid)) {
    const uint64_t outerEnd = end_;
    // Narrows the window to this payload, so the reader called below, and packets nested in it,
    // cannot run into the bytes behind. The outer end is put back whether or not the reader
    // succeeds.
    end_ = pos_ + payload;
    hr = f(*this, iid, ppv);
    pos_ = end_;  // past the payload, whatever its reader took
    end_ = outerEnd;
    return hr;
  }
  // Any other packet by the platform, from its header on; it leaves the stream past the payload.
  pos_ = start;
  if (FAILED(hr = moveTo(start))) return hr;
  hr = CoUnmarshalInterface(stm_, iid, ppv);
  pos_ = start + kMarshalHeaderSize + payload;
  streamPos_ = SUCCEEDED(hr) ? pos_ : UINT64_MAX;  // after a failure, where it stopped
  return hr;
}

// ---- stream calls ----
HRESULT writeExact(IStream* stm, const void* p, ULONG n) {
  ULONG done = 0;
  HRESULT hr = stm->Write(p, n, &done);
  if (FAILED(hr)) return hr;
  // A write can report success and still store fewer bytes, so the count is tested too.
  return done == n ? S_OK : E_FAIL;
}

HRESULT readExact(IStream* stm, void* p, ULONG n) {
  ULONG done = 0;
  HRESULT hr = stm->Read(p, n, &done);
  if (FAILED(hr)) return hr;
  // At the end of a stream Read may return S_FALSE, which is a success code; only the count shows
  // that bytes are lacking.
  return done == n ? S_OK : E_FAIL;
}

HRESULT writeU32(IStream* stm, uint32_t v) {
  uint8_t b[4];
  qx::putU32(b, v);
  return writeExact(stm, b, 4);
}

}  // namespace survey
