// The info objects: single-record objects, the record arrays, the band tag objects with their
// inner tag descriptions, the family parameter array, the data record array, the Data3 tag array
// over a TrendSets Data3_Array, and the tag data pairs; each with its self-test.
#include <algorithm>
#include <cstring>

#include "brem2tndfile.h"
#include "curvesrvdo.h"
#include "growvector.h"
#include "qx/com.h"
#include "qx/marshal.h"
#include "qx/streamleft.h"

namespace tndfile {
namespace {

using curvesrv::handOut;
using curvesrv::setErrorText;
using curvesrv::TndGrowVector;

// Packed records put their text fields at any address: written byte-wise.
void putTextAt(void* field, size_t bytes, std::u16string_view text) {
  // Clears the whole field, so the bytes after the text are zero and two records with equal texts
  // are equal byte for byte.
  std::memset(field, 0, bytes);
  // Copies at most the field size less one character, so a terminator remains: a field of 8 bytes
  // takes 3 characters of a longer text. Both calls work on bytes, which is what makes an odd
  // address acceptable.
  std::memcpy(field, text.data(), std::min(text.size() * sizeof(char16_t), bytes - sizeof(char16_t)));
}
// Takes the size from the field itself, so the argument must be an array member; a pointer would
// give the size of the pointer.
#define putText(field, text) putTextAt(static_cast<void*>(field), sizeof(field), text)

// ---- patterns ----
TTndFileCommonInfo commonPattern() {
  // Each pattern function returns the same record on every call. FillTestData stores it, and
  // CheckTestData builds it anew to compare.
  TTndFileCommonInfo r{{12345, 67890}, {13524, 68029}, 10, 2048, 4096};
  return r;
}
TTndFileMachineInfo machinePattern() {
  // Starts from zeros because the comparison covers every byte, including those no line below
  // sets.
  TTndFileMachineInfo r{};
  TTndFileMachineEntry* e[] = {&r.m_wszCompany, &r.m_wszPlant, &r.m_wszShop, &r.m_wszMachineModel, &r.m_wszMachine};
  const char16_t* texts[] = {u"m_wszCompany", u"m_wszPlant", u"m_wszShop", u"m_wszMachineModel", u"m_wszMachine"};
  for (DWORD i = 0; i < 5; ++i) {
    // Identifiers run from 1 to 5 in the order of the table, and each text is the name of its own
    // field, so exchanged entries are noticed.
    e[i]->id = i + 1;
    putText(e[i]->text, texts[i]);
  }
  return r;
}
// Sets the texts, the four words and the two floats; anything else stays zero from the
// initialisation.
TTagMInfo tagMInfoPattern() {
  TTagMInfo r{};
  putText(r.m_wszName, u"m_wszName");
  r.value = 123;
  putText(r.m_wszUnitType, u"m_wszUnitType");
  r.words[0] = 1;
  r.words[1] = 2;
  r.words[2] = 0;
  r.words[3] = 28000;
  r.floats[0] = 10.0f;
  r.floats[1] = 100.0f;
  return r;
}
// The tag number is a parameter so that an array can give record i the number i and notice records
// in the wrong order. All other fields are the same for each call.
TTndFileTagMInfo tagPattern(USHORT tag = 123) {
  TTndFileTagMInfo r{};
  r.tag = tag;
  putText(r.m_wszTagName, u"m_wszTagName");
  r.logicalNumber = 1;
  r.directionId = 2;
  putText(r.m_wszDirection, u"m_wszDirection");
  putText(r.suffix, u"suf");
  r.unitCode = 3;
  putText(r.m_wszUnitType, u"m_wszUnitType");
  r.rawMin = 3000;
  r.rawMax = 28000;
  r.engMin = 0.0f;
  r.engMax = 65536.0f;
  r.further1 = 15000;
  r.further2 = 22000;
  r.further3 = 0;
  return r;
}
// As with tagPattern, the parameter tells the records of an array apart; a single object uses the
// default 1.
TTndFileBandTagMInfo bandPattern(DWORD first = 1) {
  TTndFileBandTagMInfo r{};
  r.kind = first;
  r.order = 1024.25f;
  r.shaft = 2;
  r.further1 = 4096;
  putText(r.expression, u"0.5xN1+1.5xN2");
  r.further2 = 2;
  r.further3 = 100.1f;
  r.further4 = 145.7f;
  return r;
}
TWordParam wordPattern(ULONG i) {
  // The byte fields keep the low 8 bits of the index: i = 300 gives the word 300 and twice the
  // byte 44.
  const auto b = static_cast<BYTE>(i);
  return TWordParam{static_cast<WORD>(i), b, b};
}
template <class R>
bool sameBytes(const R& a, const R& b) {
  // Compares raw bytes, not field values: 0.0f and -0.0f differ here, and texts must agree even
  // after their terminators. It suits records that hold no pointers to separate objects.
  return std::memcmp(&a, &b, sizeof(R)) == 0;
}

// ---- marshalling by value ----
using curvesrv::clampSize;
using curvesrv::nestedSize;
using curvesrv::readExact;
using curvesrv::readNested;
using curvesrv::readU16;
using curvesrv::readU32;
using curvesrv::writeExact;
using curvesrv::writeNested;
using curvesrv::writeU16;
using curvesrv::writeU32;

// IMarshal as a sub-object of an info object: the object's own class unmarshals the stream, in
// every destination context. Owner answers marshalAccepts, marshalClass, marshalSize,
// marshalWrite and marshalRead.
template <class Owner, class Holder = Owner>
class TValueMarshal final : public IMarshal {
 public:
  // holder: the object, as the base that makes this sub-object (it is the Owner once built).
  explicit TValueMarshal(Holder* holder) : holder_(holder) {}
  // The marshaler has no identity of its own. Queries and reference counts go to the controlling
  // unknown of its owner, so a client holding just IMarshal keeps the whole object alive.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return owner()->GetControllingUnknown()->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return owner()->GetControllingUnknown()->AddRef(); }
  ULONG Release() override { return owner()->GetControllingUnknown()->Release(); }
  HRESULT GetUnmarshalClass(REFIID riid, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    // An interface the owner does not list in marshalAccepts is refused here, before any size is
    // computed or any byte is written.
    if (!pCid || !owner()->marshalAccepts(riid)) return E_INVALIDARG;
    *pCid = owner()->marshalClass();
    return S_OK;
  }
  // Gives an upper bound for MarshalInterface with the same context and flags; on failure *pSize
  // is left untouched.
  HRESULT GetMarshalSizeMax(REFIID riid, void*, DWORD ctx, void* dest, DWORD flags, DWORD* pSize) override {
    if (!pSize || !owner()->marshalAccepts(riid)) return E_INVALIDARG;
    uint64_t n = 0;
    const HRESULT hr = owner()->marshalSize(ctx, dest, flags, &n);
    // Sizes are summed in 64 bits and narrowed once, here, so large arrays cannot wrap in between.
    if (SUCCEEDED(hr)) *pSize = clampSize(n);
    return hr;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID riid, void*, DWORD ctx, void* dest, DWORD flags) override {
    if (!stm || !owner()->marshalAccepts(riid)) return E_INVALIDARG;
    return owner()->marshalWrite(stm, ctx, dest, flags);
  }
  // Called on a new object of the class named by GetUnmarshalClass; the stream's content becomes
  // that object's state.
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (ppv) *ppv = nullptr;
    if (!stm || !ppv) return E_INVALIDARG;
    // Reads before asking for riid, so the stream stands after the payload even when the object
    // lacks the interface.
    const HRESULT hr = owner()->marshalRead(stm);
    if (FAILED(hr)) return hr;
    return owner()->GetControllingUnknown()->QueryInterface(riid, ppv);
  }
  // Leaves the stream where it stands and changes nothing in the object.
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  // A downcast from the base that contains this marshaler. It holds once the Owner is fully built;
  // the constructor therefore just stores the pointer and does not call owner().
  Owner* owner() const { return static_cast<Owner*>(holder_); }
  Holder* holder_;
};

// The number of records an array sends: all of them, or at most its marshal limit.
inline ULONG sentCount(ULONG count, ULONG limit) { return limit == 0 ? count : std::min(count, limit); }

// A new object of clsid holding a copy of an aggregated inner part, so that the part travels as
// an object of its own (marshalled through the inner object itself, it would find its outer
// object's marshaler).
template <class I>
HRESULT standaloneCopy(REFCLSID clsid, qx::ComPtr<I>& out) {
  // Creates the empty object; the callers, tagCopy and tagsCopy, put the content in.
  return createObject(clsid, out);
}

// ---- single-record objects ----
template <class Itf>
struct RecordInterfaces : Itf, ITndTestData {};

// A COM object around one record R, handed out through Itf. Pattern supplies the self-test content
// and Clsid the class that unmarshals the record. R is streamed and compared as raw bytes, so it
// must not hold pointers.
template <class Itf, class R, R (*Pattern)(), const CLSID* Clsid>
class TRecordObject : public TUnknownT<TUnknown, RecordInterfaces<Itf>> {
  using Base = TUnknownT<TUnknown, RecordInterfaces<Itf>>;

 public:
  using Base::Base;
  // Answers the object's own interfaces and leaves the rest, IUnknown among them, to the framework
  // base.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == QX_UUIDOF(Itf)) return handOut(static_cast<Itf*>(this), ppv);
      if (riid == IID_ITndTestData) return handOut(static_cast<ITndTestData*>(this), ppv);
      if (riid == IID_IMarshal) return handOut(&marshal_, ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  // The stream: the record's bytes.
  static bool marshalAccepts(REFIID riid) {
    return riid == QX_UUIDOF(Itf) || riid == IID_ITndTestData || riid == IID_IUnknown;
  }
  static const CLSID& marshalClass() { return *Clsid; }
  HRESULT marshalSize(DWORD, void*, DWORD, uint64_t* n) {
    *n = sizeof(R);
    return S_OK;
  }
  HRESULT marshalWrite(IStream* stm, DWORD, void*, DWORD) { return writeExact(stm, &record_, sizeof(R)); }
  // Reads into a local record first, so a stream that ends early leaves the object as it was.
  HRESULT marshalRead(IStream* stm) {
    R r{};
    const HRESULT hr = readExact(stm, &r, sizeof(R));
    if (SUCCEEDED(hr)) record_ = r;
    return hr;
  }
  // Points at the live record, not a copy: what a client writes there goes out with the next
  // marshalling. The pointer lasts as long as the object.
  R* GetRecord() override { return &record_; }
  // Cannot fail, so the error text parameter stays unused.
  BOOL FillTestData(LPSTR*) override {
    record_ = Pattern();
    return TRUE;
  }
  BOOL CheckTestData(LPSTR*) override { return sameBytes(record_, Pattern()); }

 private:
  R record_{};
  TValueMarshal<TRecordObject> marshal_{this};
};

// A default argument is not part of a function's type: tagPattern takes a USHORT and does not fit
// the template's R (*)(), this wrapper does.
TTndFileTagMInfo tagPatternDefault() { return tagPattern(); }
using TTagMInfoObject = TRecordObject<ITagMInfo, TTagMInfo, tagMInfoPattern, &CLSID_CTagMInfo_Impl>;
using TMachineInfoObject =
    TRecordObject<ITndFileMachineInfo, TTndFileMachineInfo, machinePattern, &CLSID_CTndFileMachineInfo_Impl>;
using TCommonInfoObject =
    TRecordObject<ITndFileCommonInfo, TTndFileCommonInfo, commonPattern, &CLSID_CTndFileCommonInfo_Impl>;
using TTndFileTagObject =
    TRecordObject<ITndFileTagMInfo, TTndFileTagMInfo, tagPatternDefault, &CLSID_CTndFileTagMInfo_Impl>;

// An inner object of the library's own classes, aggregated by `outer`.
HRESULT aggregate(REFCLSID clsid, IUnknown* outer, qx::ComPtr<IUnknown>& inner) {
  // Aggregation requires IID_IUnknown. What comes back is the inner object's own unknown, which
  // the outer object keeps to reach the inner interfaces and to end the inner object's life.
  inner.reset();
  return CoCreateInstance(clsid, outer, kInprocContext, IID_IUnknown, inner.put_void());
}

// The band tag: its band record and, through an inner tag description object, its tag half.
class TBandTagObject final : public TUnknownT<TUnknown, RecordInterfaces<ITndFileBandTagMInfo>> {
  using Base = TUnknownT<TUnknown, RecordInterfaces<ITndFileBandTagMInfo>>;

 public:
  using Base::Base;
  // Passes the controlling unknown rather than this, so the inner object delegates correctly even
  // when the band tag itself is aggregated.
  HRESULT Init() override { return aggregate(CLSID_CTndFileTagMInfo_Impl, GetControllingUnknown(), inner_); }
  // The inner object delegates to this one, so it has to go while the base is still intact.
  void FinalRelease() override {
    inner_.reset();
    Base::FinalRelease();
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == IID_ITndFileBandTagMInfo) return handOut(static_cast<ITndFileBandTagMInfo*>(this), ppv);
      if (riid == IID_ITndTestData) return handOut(static_cast<ITndTestData*>(this), ppv);
      // Asks the inner object's own unknown, so the query does not come back here in a loop. The
      // interface returned counts its references on the outer object.
      if (riid == IID_ITndFileTagMInfo && inner_) return inner_->QueryInterface(riid, ppv);
      if (riid == IID_IMarshal) return handOut(&marshal_, ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  // The stream: the band record, then its tag half as an object of its own (presence 1 or 0).
  static bool marshalAccepts(REFIID riid) {
    // The tag interface is accepted too: its query for IMarshal ends at this object's marshaler,
    // which then sends both halves.
    return riid == IID_ITndFileBandTagMInfo || riid == IID_ITndFileTagMInfo || riid == IID_ITndTestData ||
           riid == IID_IUnknown;
  }
  static const CLSID& marshalClass() { return CLSID_CTndFileBandTagMInfo_Impl; }
  HRESULT marshalSize(DWORD ctx, void* dest, DWORD flags, uint64_t* n) {
    qx::ComPtr<ITndFileTagMInfo> half;
    // Measures a standalone copy because marshalWrite sends one; both must go through the same
    // steps for the size to fit.
    HRESULT hr = tagCopy(half);
    if (FAILED(hr)) return hr;
    uint64_t nested = 0;
    if (FAILED(hr = nestedSize(half.get(), IID_ITndFileTagMInfo, ctx, dest, flags, &nested))) return hr;
    *n = sizeof record_ + nested;
    return S_OK;
  }
  HRESULT marshalWrite(IStream* stm, DWORD ctx, void* dest, DWORD flags) {
    qx::ComPtr<ITndFileTagMInfo> half;
    HRESULT hr = tagCopy(half);
    // The copy is made before the first byte is written, so a failed copy leaves the stream
    // unchanged.
    if (FAILED(hr) || FAILED(hr = writeExact(stm, &record_, sizeof record_))) return hr;
    return writeNested(stm, half.get(), IID_ITndFileTagMInfo, ctx, dest, flags);
  }
  // Both halves are read completely before either is stored, so an error keeps the old content of
  // both.
  HRESULT marshalRead(IStream* stm) {
    TTndFileBandTagMInfo band{};
    HRESULT hr = readExact(stm, &band, sizeof band);
    if (FAILED(hr)) return hr;
    qx::ComPtr<ITndFileTagMInfo> half;
    if (FAILED(hr = readNested(stm, IID_ITndFileTagMInfo, half))) return hr;
    record_ = band;
    // A stream without a tag half resets the description to zeros, so that no values from before
    // mix with the new band record.
    if (TTndFileTagMInfo* tag = tagHalf()) *tag = half ? *half->GetRecord() : TTndFileTagMInfo{};
    return S_OK;
  }
  TTndFileBandTagMInfo* GetRecord() override { return &record_; }
  // Fails if there is no inner tag description, as half of the test data would have no place.
  BOOL FillTestData(LPSTR*) override {
    record_ = bandPattern();
    TTndFileTagMInfo* tag = tagHalf();
    if (!tag) return FALSE;
    *tag = tagPattern();
    return TRUE;
  }
  // Both halves must match; a missing tag half counts as a failure.
  BOOL CheckTestData(LPSTR*) override {
    TTndFileTagMInfo* tag = tagHalf();
    return tag && sameBytes(record_, bandPattern()) && sameBytes(*tag, tagPattern());
  }

 private:
  // The pointer remains valid after t lets go of its reference, because inner_ keeps the record's
  // object alive.
  TTndFileTagMInfo* tagHalf() {
    qx::ComPtr<ITndFileTagMInfo> t;
    if (!inner_ || FAILED(inner_->QueryInterface(IID_ITndFileTagMInfo, t.put_void()))) return nullptr;
    return t->GetRecord();
  }
  // The tag half as a tag description object of its own; none without an inner object.
  HRESULT tagCopy(qx::ComPtr<ITndFileTagMInfo>& out) {
    out.reset();
    const TTndFileTagMInfo* tag = tagHalf();
    // No inner object is not an error: out stays null, and the stream then carries presence 0.
    if (!tag) return S_OK;
    HRESULT hr = standaloneCopy(CLSID_CTndFileTagMInfo_Impl, out);
    // Copies the record by value; later changes to the original do not reach the object being
    // sent.
    if (SUCCEEDED(hr)) *out->GetRecord() = *tag;
    return hr;
  }
  TTndFileBandTagMInfo record_{};
  qx::ComPtr<IUnknown> inner_;
  TValueMarshal<TBandTagObject> marshal_{this};
};

// ---- record arrays ----
template <class Itf>
struct ArrayInterfaces : Itf, ITagArrayTest {};

// Releases the interface a record holds (the arrays whose records own one).
inline void releaseHeld(TFamilyParams& r) {
  // Clears the pointer after the release, so a second call on the same record does nothing.
  if (r.values) r.values->Release();
  r.values = nullptr;
}
inline void releaseHeld(TTndFileDataRecord& r) {
  if (r.values) r.values->Release();
  r.values = nullptr;
}
// The fallback for records that hold no interface. Overload resolution prefers the two plain
// functions above for their exact types; a new owning record needs an overload there and an entry
// in kOwning.
template <class R>
inline void releaseHeld(R&) {}

#pragma pack(push, 1)
// A family parameter record as streams hold it (524 bytes).
struct StoredFamily {
  // 4 + 512 + 4 + 4 = 524 bytes. Packing keeps the compiler from adding gaps that would change the
  // stream.
  DWORD id;
  char16_t name[256];
  // Takes the place of the pointer in TFamilyParams, whose value and width mean nothing in another
  // process.
  DWORD present;
  DWORD extra;
};
#pragma pack(pop)
// Stops the build if a change to the struct alters the stored format.
static_assert(sizeof(StoredFamily) == kFamilyParamsStoredSize);

// True for the records that own a reference. It makes SetSize release what it cuts off, and
// forbids the plain byte-wise read.
template <class R>
inline constexpr bool kOwning = std::is_same_v<R, TFamilyParams> || std::is_same_v<R, TTndFileDataRecord>;

// Common part of the record arrays: storage, the array interface, the self-test entry points and
// marshalling. Derived supplies marshalClass, fill and check, and may hide the marshal functions
// with its own; these are not virtual, but the marshaler calls them through Derived.
template <class Itf, class R, class Derived>
class TRecordArray : public TUnknownT<TUnknown, ArrayInterfaces<Itf>> {
  using Base = TUnknownT<TUnknown, ArrayInterfaces<Itf>>;

 public:
  using Base::Base;
  // The vector gets its first storage on construction, where no error code can be returned; a
  // failure there is reported here.
  HRESULT Init() override { return vector_.data() ? S_OK : E_OUTOFMEMORY; }
  void FinalRelease() override {
    // Held interfaces are released while the records still exist; clear knows nothing of what they
    // point to.
    for (ULONG i = 0; i < vector_.count(); ++i) releaseHeld(vector_.data()[i]);
    vector_.clear();
    Base::FinalRelease();
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == QX_UUIDOF(Itf)) return handOut(static_cast<Itf*>(this), ppv);
      if (riid == IID_ITagArrayTest) return handOut(static_cast<ITagArrayTest*>(this), ppv);
      if (riid == IID_IMarshal) return handOut(&marshal_, ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }

  // The stream of a plain array: u32 count (limited), then the records. Arrays whose records
  // hold objects, or that have parts of their own, replace these.
  static bool marshalAccepts(REFIID riid) {
    return riid == QX_UUIDOF(Itf) || riid == IID_ITagArrayTest || riid == IID_IUnknown;
  }
  // The product is taken in 64 bits. Five records of 4 bytes under a limit of 2 need 4 + 2 * 4 =
  // 12 bytes.
  HRESULT marshalSize(DWORD, void*, DWORD, uint64_t* n) {
    *n = 4 + uint64_t{sentCount(vector_.count(), limit_)} * sizeof(R);
    return S_OK;
  }
  HRESULT marshalWrite(IStream* stm, DWORD, void*, DWORD) {
    // A limit of 0 sends everything. Of five records, a limit of 2 sends the first two and a limit
    // of 9 all five.
    const ULONG n = sentCount(vector_.count(), limit_);
    HRESULT hr = writeU32(stm, n);
    // An empty array ends after its count.
    if (FAILED(hr) || n == 0) return hr;
    return writeExact(stm, vector_.data(), uint64_t{n} * sizeof(R));
  }
  HRESULT marshalRead(IStream* stm) {
    // Bytes from a stream cannot stand for an interface pointer. A template member is compiled on
    // use, so the assertion strikes an owning array that forgets to bring its own marshalRead.
    static_assert(!kOwning<R>);
    uint32_t n = 0;
    const HRESULT hr = readU32(stm, &n);
    if (FAILED(hr)) return hr;
    // The limit concerns the sender; a received array sends all it has when it is marshalled
    // again.
    limit_ = 0;
    return vector_.read(stm, n);
  }

  HRESULT SetSize(ULONG n) override {
    // When shrinking, the records from n onwards vanish, so their references are given back first.
    // The branch is compiled just for owning records.
    if constexpr (kOwning<R>) {
      if (n < vector_.count())
        for (ULONG i = n; i < vector_.count(); ++i) releaseHeld(vector_.data()[i]);
    }
    return vector_.setSize(n);
  }
  HRESULT AddEmpty(ULONG n) override { return vector_.addEmpty(n); }
  HRESULT RemoveAt(ULONG index) override {
    // Checked before the index is used, since releaseHeld touches the record directly.
    if (index >= vector_.count()) return E_INVALIDARG;
    // Must precede removeAt, after which this position no longer holds the record.
    releaseHeld(vector_.data()[index]);
    return vector_.removeAt(index);
  }
  ULONG GetCount() override { return vector_.count(); }
  HRESULT SetGrowStep(ULONG step) override {
    vector_.setStep(step);
    return S_OK;
  }
  // Affects marshalling alone: GetCount and the stored records do not change, and 0 lifts the
  // limit.
  HRESULT SetMarshalLimit(ULONG limit) override {
    limit_ = limit;
    return S_OK;
  }
  // Gives access to the array's own storage. For records that hold an object the caller gets no
  // reference of its own.
  const R* GetData() override { return vector_.data(); }
  // The record is copied as it is, without AddRef: on success the array takes over the caller's
  // reference in an owning record, on failure the caller still has it.
  HRESULT Add(const R* element) override {
    if (!element) return E_INVALIDARG;
    return vector_.add(*element);
  }

  // Appends to what is there, so CheckTestData with the same count succeeds for an array that was
  // empty before.
  BOOL FillTestData(USHORT count, LPSTR* errorText) override {
    return static_cast<Derived*>(this)->fill(count, errorText);
  }
  BOOL CheckTestData(USHORT count, LPSTR* errorText) override {
    // This check comes first, so that the derived check can index all count records without
    // testing the range again.
    if (vector_.count() != count) {
      setErrorText(errorText, "error on GetCount %d != %d", static_cast<int>(vector_.count()), count);
      return FALSE;
    }
    return static_cast<Derived*>(this)->check(count, errorText);
  }
  ULONG marshalLimit() const { return limit_; }
  TndGrowVector<R>& vector() { return vector_; }

 protected:
  // Empties the array, releasing what its records hold.
  void empty() {
    // The same order as in FinalRelease: give the references back, then drop the records.
    for (ULONG i = 0; i < vector_.count(); ++i) releaseHeld(vector_.data()[i]);
    vector_.clear();
  }
  // The start of reading the records of a stream: their count n, the array emptied, no marshal
  // limit, and room for the n records of at least `bytes` each (reserveFor).
  HRESULT startRead(IStream* stm, uint32_t* n, uint64_t bytes) {
    // The count is read before the array is emptied, so a stream too short for it leaves the old
    // records in place.
    HRESULT hr = readU32(stm, n);
    if (FAILED(hr)) return hr;
    empty();
    limit_ = 0;
    return reserveFor(stm, *n, bytes);
  }
  // Room for the records a stream may hold: at most what it says remains, in records of at
  // least `bytes` each.
  HRESULT reserveFor(IStream* stm, uint32_t n, uint64_t bytes) {
    // The count comes from the stream and may be far too large. A count of 1000000 with 5240 bytes
    // left and 524 per record reserves room for 10.
    uint64_t left = 0;
    uint64_t want = n;
    // A stream that cannot tell what is left skips this bound, and the cap on the next line is the
    // one that remains.
    if (qx::streamBytesLeft(stm, &left)) want = std::min<uint64_t>(want, left / bytes);
    want = std::min<uint64_t>(want, curvesrv::kMaxArrayBytes / sizeof(R));
    // reserve takes the number of records to add to the present capacity, hence the difference.
    return want > vector_.capacity() ? vector_.reserve(want - vector_.capacity()) : S_OK;
  }

  TndGrowVector<R> vector_;
  ULONG limit_ = 0;
  // Takes the base as its holder because Derived is not yet built when this member is initialised.
  TValueMarshal<Derived, TRecordArray> marshal_{this};
};

// Tag descriptions as plain records; marshalling comes unchanged from TRecordArray.
class TTagMInfoArray final : public TRecordArray<ITndFileTagMInfoArray, TTndFileTagMInfo, TTagMInfoArray> {
 public:
  using TRecordArray::TRecordArray;
  static const CLSID& marshalClass() { return CLSID_CTndFileTagMInfoArray_Impl; }
  BOOL fill(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i) {
      // Record i carries tag number i, so a lost or misplaced record is found by its position.
      const TTndFileTagMInfo r = tagPattern(i);
      if (FAILED(Add(&r))) {
        setErrorText(errorText, "error on add TTndFileTagMInfo[%d]", i);
        return FALSE;
      }
    }
    return TRUE;
  }
  BOOL check(USHORT count, LPSTR* errorText) {
    // Relies on CheckTestData having compared the count already.
    for (USHORT i = 0; i < count; ++i)
      if (!sameBytes(vector_.data()[i], tagPattern(i))) {
        setErrorText(errorText, "error on test TTndFileTagMInfo[%d]", i);
        return FALSE;
      }
    return TRUE;
  }
};

// Word parameters as plain records, again with the inherited marshalling. Data record arrays hold
// such arrays as their values.
class TWordParamArray final : public TRecordArray<ITndFileWordParamArray, TWordParam, TWordParamArray> {
 public:
  using TRecordArray::TRecordArray;
  static const CLSID& marshalClass() { return CLSID_CTndFileWordParamArray_Impl; }
  BOOL fill(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i) {
      // The index is the content: record 3 holds the word 3 and the byte 3 twice.
      const TWordParam w = wordPattern(i);
      if (FAILED(Add(&w))) {
        setErrorText(errorText, "error on add TWordParam[%d]", i);
        return FALSE;
      }
    }
    return TRUE;
  }
  // Compares by position, under the same condition on the count as the other arrays.
  BOOL check(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i)
      if (!sameBytes(vector_.data()[i], wordPattern(i))) {
        setErrorText(errorText, "error on test TWordParam[%d]", i);
        return FALSE;
      }
    return TRUE;
  }
};

// Each record owns one reference on a values array, so the plain stream of TRecordArray is
// replaced by one that nests those objects.
class TDataRecordArray final : public TRecordArray<ITndFileDataRecordArray, TTndFileDataRecord, TDataRecordArray> {
 public:
  using TRecordArray::TRecordArray;
  static const CLSID& marshalClass() { return CLSID_CTndFileDataRecordArray_Impl; }
  // The stream: u32 count (limited), then per record its time, a presence word (1 or 0) and,
  // when present, its values array.
  HRESULT marshalSize(DWORD ctx, void* dest, DWORD flags, uint64_t* n) {
    const ULONG count = sentCount(vector_.count(), limit_);
    uint64_t total = 4;
    for (ULONG i = 0; i < count; ++i) {
      uint64_t nested = 0;
      const HRESULT hr =
          nestedSize(vector_.data()[i].values, IID_ITndFileWordParamArray, ctx, dest, flags, &nested);
      if (FAILED(hr)) return hr;
      // 8 bytes for the time; nested already includes the presence word.
      total += sizeof(FILETIME) + nested;
    }
    *n = total;
    return S_OK;
  }
  HRESULT marshalWrite(IStream* stm, DWORD ctx, void* dest, DWORD flags) {
    const ULONG count = sentCount(vector_.count(), limit_);
    HRESULT hr = writeU32(stm, count);
    // The loop ends at the first error and its code is returned; the stream is then incomplete.
    for (ULONG i = 0; i < count && SUCCEEDED(hr); ++i) {
      const TTndFileDataRecord& r = vector_.data()[i];
      if (SUCCEEDED(hr = writeExact(stm, &r.time, sizeof r.time)))
        hr = writeNested(stm, r.values, IID_ITndFileWordParamArray, ctx, dest, flags);
    }
    return hr;
  }
  // Fills the array in place: after an error it holds the records that were read before it, each
  // with its own reference.
  HRESULT marshalRead(IStream* stm) {
    uint32_t n = 0;
    // The smallest stored record bounds the reservation; the values come on top of that.
    HRESULT hr = startRead(stm, &n, kDataRecordStoredSize);
    if (FAILED(hr)) return hr;
    for (uint32_t i = 0; i < n; ++i) {
      TTndFileDataRecord r{};
      qx::ComPtr<ITndFileWordParamArray> values;
      // values owns what it read, so an early return releases it.
      if (FAILED(hr = readExact(stm, &r.time, sizeof r.time)) ||
          FAILED(hr = readNested(stm, IID_ITndFileWordParamArray, values)))
        return hr;
      // A bare pointer copy without AddRef; the reference still belongs to values until the detach
      // below.
      r.values = values.get();
      // Add first and detach afterwards: if add fails, values still releases the object.
      if (FAILED(hr = vector_.add(r))) return hr;
      (void)values.detach();  // the array owns it now
    }
    return S_OK;
  }
  // Gives each record an array of its own with 100 pattern words and a zero time.
  BOOL fill(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i) {
      qx::ComPtr<ITndFileWordParamArray> values;
      qx::ComPtr<ITagArrayTest> test;
      if (FAILED(createObject(CLSID_CTndFileWordParamArray_Impl, values)) ||
          FAILED(values->QueryInterface(IID_ITagArrayTest, test.put_void())) || !test->FillTestData(100, nullptr)) {
        setErrorText(errorText, "error on CreateInstance(TndFileWordParamArray) [%d]", i);
        return FALSE;
      }
      TTndFileDataRecord r{{0, 0}, values.get()};
      // The reference passes to the array on success; on failure the ComPtr keeps it and releases
      // it on return.
      if (FAILED(Add(&r))) {
        setErrorText(errorText, "error on add TTndFileDataRecord[%d]", i);
        return FALSE;
      }
      (void)values.detach();  // the array owns it now
    }
    return TRUE;
  }
  BOOL check(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i) {
      const TTndFileDataRecord& r = vector_.data()[i];
      qx::ComPtr<ITagArrayTest> test;
      // Looks into the nested array through its own self-test; a pointer comparison would fail for
      // an array that has been marshalled.
      if (r.time.dwLowDateTime || r.time.dwHighDateTime || !r.values ||
          FAILED(r.values->QueryInterface(IID_ITagArrayTest, test.put_void())) || !test->CheckTestData(100, nullptr)) {
        setErrorText(errorText, "error on test TTndFileDataRecord[%d]", i);
        return FALSE;
      }
    }
    return TRUE;
  }
};

// The band records, with the parallel tag descriptions of an inner tag description array.
class TBandTagArray final : public TRecordArray<ITndFileBandTagMInfoArray, TTndFileBandTagMInfo, TBandTagArray> {
  using Base = TRecordArray<ITndFileBandTagMInfoArray, TTndFileBandTagMInfo, TBandTagArray>;

 public:
  using Base::Base;
  // The base's storage is checked before the inner array is created, so an error there ends Init
  // without an aggregate.
  HRESULT Init() override {
    HRESULT hr = Base::Init();
    return FAILED(hr) ? hr : aggregate(CLSID_CTndFileTagMInfoArray_Impl, GetControllingUnknown(), inner_);
  }
  void FinalRelease() override {
    // The inner array goes first, while the object it delegates to is still whole.
    inner_.reset();
    Base::FinalRelease();
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Tag descriptions are served by the inner array itself; anything else takes the path of the
    // base.
    if (ppv && riid == IID_ITndFileTagMInfoArray && inner_) return inner_->QueryInterface(riid, ppv);
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  static const CLSID& marshalClass() { return CLSID_CTndFileBandTagMInfoArray_Impl; }
  // The stream: u32 count (limited), the band records, then the tag descriptions as an array of
  // their own (presence 1 or 0).
  HRESULT marshalSize(DWORD ctx, void* dest, DWORD flags, uint64_t* n) {
    qx::ComPtr<ITndFileTagMInfoArray> tags;
    HRESULT hr = tagsCopy(tags);
    uint64_t nested = 0;
    if (FAILED(hr) || FAILED(hr = nestedSize(tags.get(), IID_ITndFileTagMInfoArray, ctx, dest, flags, &nested)))
      return hr;
    *n = 4 + uint64_t{sentCount(vector_.count(), limit_)} * sizeof(TTndFileTagMInfo) + nested;
    return S_OK;
  }
  HRESULT marshalWrite(IStream* stm, DWORD ctx, void* dest, DWORD flags) {
    // The copy is complete before the band records are written, so a failure to make it leaves the
    // stream untouched.
    qx::ComPtr<ITndFileTagMInfoArray> tags;
    HRESULT hr = tagsCopy(tags);
    if (FAILED(hr) || FAILED(hr = Base::marshalWrite(stm, ctx, dest, flags))) return hr;
    return writeNested(stm, tags.get(), IID_ITndFileTagMInfoArray, ctx, dest, flags);
  }
  HRESULT marshalRead(IStream* stm) {
    // The band records come first in the stream and replace the old ones; this also resets the
    // marshal limit.
    HRESULT hr = Base::marshalRead(stm);
    qx::ComPtr<ITndFileTagMInfoArray> tags;
    if (FAILED(hr) || FAILED(hr = readNested(stm, IID_ITndFileTagMInfoArray, tags))) return hr;
    qx::ComPtr<ITndFileTagMInfoArray> mine = tagHalf();
    // Descriptions that arrive without an inner array to hold them are an error; if none arrive
    // there is nothing to do.
    if (!mine) return tags ? E_UNEXPECTED : S_OK;
    // Emptied even if the stream brings no descriptions, so old ones cannot stay beside new band
    // records.
    if (FAILED(hr = mine->SetSize(0))) return hr;
    for (ULONG i = 0; tags && i < tags->GetCount(); ++i)
      if (FAILED(hr = mine->Add(&tags->GetData()[i]))) return hr;
    return S_OK;
  }
  BOOL fill(USHORT count, LPSTR* errorText) {
    qx::ComPtr<ITndFileTagMInfoArray> tags = tagHalf();
    for (USHORT i = 0; i < count; ++i) {
      const TTndFileBandTagMInfo b = bandPattern(i);
      const TTndFileTagMInfo t = tagPattern(i);
      // Both arrays grow by one record per turn, which keeps the same index valid in both.
      if (!tags || FAILED(Add(&b)) || FAILED(tags->Add(&t))) {
        setErrorText(errorText, "error on add TTndFileBandTagMInfo[%d]", i);
        return FALSE;
      }
    }
    return TRUE;
  }
  BOOL check(USHORT count, LPSTR* errorText) {
    qx::ComPtr<ITndFileTagMInfoArray> tags = tagHalf();
    // The caller has checked the number of band records; the parallel array needs its own check
    // before it is indexed.
    if (!tags || tags->GetCount() != count) {
      setErrorText(errorText, "error on GetCount %d != %d", tags ? static_cast<int>(tags->GetCount()) : -1, count);
      return FALSE;
    }
    for (USHORT i = 0; i < count; ++i)
      if (!sameBytes(vector_.data()[i], bandPattern(i)) || !sameBytes(tags->GetData()[i], tagPattern(i))) {
        setErrorText(errorText, "error on test TTndFileBandTagMInfo[%d]", i);
        return FALSE;
      }
    return TRUE;
  }

 private:
  qx::ComPtr<ITndFileTagMInfoArray> tagHalf() {
    qx::ComPtr<ITndFileTagMInfoArray> t;
    // Goes through the inner object's own unknown; without an inner array the result is null, and
    // each caller tests for that.
    if (inner_) inner_->QueryInterface(IID_ITndFileTagMInfoArray, t.put_void());
    return t;
  }
  // The inner tag descriptions as an array of their own; none without an inner array.
  HRESULT tagsCopy(qx::ComPtr<ITndFileTagMInfoArray>& out) {
    out.reset();
    qx::ComPtr<ITndFileTagMInfoArray> mine = tagHalf();
    if (!mine) return S_OK;
    HRESULT hr = standaloneCopy(CLSID_CTndFileTagMInfoArray_Impl, out);
    if (FAILED(hr)) return hr;
    // The descriptions are parallel to the band records: the same number is sent.
    const ULONG n = sentCount(mine->GetCount(), limit_);
    // Room for all n records is asked for in one step; the minimum of 1 avoids a step of zero for
    // an empty array.
    if (FAILED(hr = out->SetGrowStep(std::max<ULONG>(n, 1)))) return hr;
    // Uses this object's limit_, so each band record that is sent has its description with it.
    for (ULONG i = 0; i < n; ++i)
      if (FAILED(hr = out->Add(&mine->GetData()[i]))) return hr;
    return S_OK;
  }
  qx::ComPtr<IUnknown> inner_;
};

// The family parameters and, as IShopViewTagArray, the shop view tags with two u32 values.
class TFamilyParamsArray final
    : public TRecordArray<ITndFileFamilyParamsArray, TFamilyParams, TFamilyParamsArray> {
  using Base = TRecordArray<ITndFileFamilyParamsArray, TFamilyParams, TFamilyParamsArray>;

  // IShopViewTagArray as a sub-object of its own (its method names meet those of the main one).
  class ShopView final : public IShopViewTagArray {
   public:
    // Stores the owner's address without a reference; as a member of the owner the view cannot
    // outlive it.
    explicit ShopView(TFamilyParamsArray* owner) : owner_(owner) {}
    // Shares the owner's identity, so a client can move between the family and the shop view
    // interfaces, and either keeps the whole object alive.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      return owner_->GetControllingUnknown()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return owner_->GetControllingUnknown()->AddRef(); }
    ULONG Release() override { return owner_->GetControllingUnknown()->Release(); }
    // These tags own no interface, so shrinking and removing need no release step.
    HRESULT SetSize(ULONG n) override { return tags.setSize(n); }
    HRESULT AddEmpty(ULONG n) override { return tags.addEmpty(n); }
    HRESULT RemoveAt(ULONG index) override { return tags.removeAt(index); }
    ULONG GetCount() override { return tags.count(); }
    HRESULT SetGrowStep(ULONG step) override {
      tags.setStep(step);
      return S_OK;
    }
    // A limit separate from that of the family records; the two lists are marshalled with
    // different counts.
    HRESULT SetMarshalLimit(ULONG l) override {
      limit = l;
      return S_OK;
    }
    HRESULT SetFirstValue(DWORD v) override {
      first = v;
      return S_OK;
    }
    HRESULT GetFirstValue(DWORD* v) override {
      if (!v) return E_INVALIDARG;
      *v = first;
      return S_OK;
    }
    HRESULT SetSecondValue(DWORD v) override {
      second = v;
      return S_OK;
    }
    HRESULT GetSecondValue(DWORD* v) override {
      if (!v) return E_INVALIDARG;
      *v = second;
      return S_OK;
    }
    const TShopViewTag* GetData() override { return tags.data(); }
    // A null element is refused before it is dereferenced.
    HRESULT Add(const TShopViewTag* e) override { return e ? tags.add(*e) : E_INVALIDARG; }

    // Open to the enclosing class, whose marshalling and self-test work on these members directly.
    TndGrowVector<TShopViewTag> tags;
    ULONG limit = 0;
    DWORD first = 0;
    DWORD second = 0;

   private:
    TFamilyParamsArray* owner_;
  };

 public:
  explicit TFamilyParamsArray(IUnknown* outer) : Base(outer), shop_(this) {}
  HRESULT Init() override {
    HRESULT hr = Base::Init();
    // There are two vectors here, and each must have got its storage.
    return FAILED(hr) ? hr : (shop_.tags.data() ? S_OK : E_OUTOFMEMORY);
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    // A separate sub-object answers this interface, so it has to be caught before the base looks
    // at the riid.
    if (ppv && riid == IID_IShopViewTagArray) return handOut(static_cast<IShopViewTagArray*>(&shop_), ppv);
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  ShopView& shop() { return shop_; }
  static const CLSID& marshalClass() { return CLSID_CTndFileFamilyParamsArray_Impl; }
  // The stream: u32 count (limited), per record its 524 bytes (identifier, name, presence word 1
  // or 0, the extra value) followed, when present, by its IIntArray; then u32 count (limited) and
  // the shop view tags; then the two u32 values.
  HRESULT marshalSize(DWORD ctx, void* dest, DWORD flags, uint64_t* n) {
    const ULONG count = sentCount(vector_.count(), limit_);
    uint64_t total = 4;
    for (ULONG i = 0; i < count; ++i) {
      uint64_t nested = 0;
      const HRESULT hr = nestedSize(vector_.data()[i].values, IID_IIntArray, ctx, dest, flags, &nested);
      if (FAILED(hr)) return hr;
      // The 524 stored bytes include the presence word, and nestedSize counts it as well, hence
      // the minus 4. A record without values needs 520 + 4 = 524 bytes.
      total += kFamilyParamsStoredSize - 4 + nested;
    }
    *n = total + 4 + uint64_t{sentCount(shop_.tags.count(), shop_.limit)} * sizeof(TShopViewTag) + 8;
    return S_OK;
  }
  // The order is fixed by marshalRead: family records with their objects, then the tags, then the
  // two values.
  HRESULT marshalWrite(IStream* stm, DWORD ctx, void* dest, DWORD flags) {
    const ULONG count = sentCount(vector_.count(), limit_);
    HRESULT hr = writeU32(stm, count);
    for (ULONG i = 0; i < count && SUCCEEDED(hr); ++i) {
      const TFamilyParams& r = vector_.data()[i];
      // Converts to the stored form, since the record in memory holds a pointer.
      StoredFamily f{};
      f.id = r.id;
      std::memcpy(f.name, r.name, sizeof f.name);
      f.present = r.values ? 1 : 0;
      f.extra = r.extra;
      // The presence word lies inside the record, ahead of the extra value, so the packet is
      // written directly instead of through writeNested.
      if (SUCCEEDED(hr = writeExact(stm, &f, sizeof f)) && r.values)
        hr = CoMarshalInterface(stm, IID_IIntArray, r.values, ctx, dest, flags);
    }
    // Each step from here on runs only if the ones before it succeeded.
    const ULONG tags = sentCount(shop_.tags.count(), shop_.limit);
    if (SUCCEEDED(hr)) hr = writeU32(stm, tags);
    if (SUCCEEDED(hr) && tags) hr = writeExact(stm, shop_.tags.data(), uint64_t{tags} * sizeof(TShopViewTag));
    if (SUCCEEDED(hr)) hr = writeU32(stm, shop_.first);
    if (SUCCEEDED(hr)) hr = writeU32(stm, shop_.second);
    return hr;
  }
  // Replaces both lists in place; after an error the records read up to that point remain,
  // correctly owned.
  HRESULT marshalRead(IStream* stm) {
    uint32_t n = 0;
    HRESULT hr = startRead(stm, &n, kFamilyParamsStoredSize);
    if (FAILED(hr)) return hr;
    for (uint32_t i = 0; i < n; ++i) {
      StoredFamily f{};
      if (FAILED(hr = readExact(stm, &f, sizeof f))) return hr;
      qx::ComPtr<IIntArray> values;
      // The packet follows its record at once, so it has to be consumed here or the next record
      // would start in the wrong place.
      if (f.present && FAILED(hr = CoUnmarshalInterface(stm, IID_IIntArray, values.put_void()))) return hr;
      // Success without an object would leave a record that claims values but has none.
      if (f.present && !values) return E_FAIL;
      TFamilyParams r{};
      r.id = f.id;
      std::memcpy(r.name, f.name, sizeof r.name);
      // The name comes from the stream and might fill all 256 characters; this guarantees a
      // terminator.
      r.name[255] = 0;
      r.values = values.get();
      r.extra = f.extra;
      // As in the data record array, the reference moves to the vector after a successful add.
      if (FAILED(hr = vector_.add(r))) return hr;
      (void)values.detach();  // the array owns it now
    }
    uint32_t tags = 0;
    // The family records end here; the tags bring a count of their own.
    if (FAILED(hr = readU32(stm, &tags)) || FAILED(hr = shop_.tags.read(stm, tags))) return hr;
    shop_.limit = 0;
    if (FAILED(hr = readU32(stm, &shop_.first))) return hr;
    return readU32(stm, &shop_.second);
  }

  // Fills both lists to the same length, with an empty IntArray in each family record.
  BOOL fill(USHORT count, LPSTR* errorText) {
    for (USHORT i = 0; i < count; ++i) {
      qx::ComPtr<IIntArray> values;
      if (FAILED(createObject(CLSID_IntArray, values))) {
        setErrorText(errorText, "error on CreateInstance(IntArray)", 0);
        return FALSE;
      }
      TFamilyParams r{};
      r.id = 0x12341234;
      putText(r.name, u"1234567890");
      r.values = values.get();
      if (FAILED(Add(&r))) {
        setErrorText(errorText, "error on add TFamilyParams[%d]", i);
        return FALSE;
      }
      (void)values.detach();
      TShopViewTag t{};
      // The index tells the tags apart; the other fields are equal in all of them.
      t.index = i;
      putText(t.name, u"Name");
      t.value = 1;
      if (FAILED(shop_.Add(&t))) {
        setErrorText(errorText, "error on add TShopViewTag[%d]", i);
        return FALSE;
      }
    }
    shop_.first = 1;
    shop_.second = 1;
    return TRUE;
  }
  BOOL check(USHORT count, LPSTR* errorText) {
    // The base has compared the number of family records; the tags are counted separately.
    if (shop_.tags.count() != count) {
      setErrorText(errorText, "error on GetCount %d != %d", static_cast<int>(shop_.tags.count()), count);
      return FALSE;
    }
    for (USHORT i = 0; i < count; ++i) {
      const TFamilyParams& r = vector_.data()[i];
      // Used for its name field alone. A family record holds a pointer that differs from object to
      // object, so it cannot be compared as bytes.
      TFamilyParams want{};
      putText(want.name, u"1234567890");
      if (r.id != 0x12341234 || std::memcmp(r.name, want.name, sizeof r.name) != 0 || !r.values) {
        setErrorText(errorText, "error on test TNodeModel[%d]", i);
        return FALSE;
      }
    }
    for (USHORT i = 0; i < count; ++i) {
      TShopViewTag want{};
      want.index = i;
      putText(want.name, u"Name");
      want.value = 1;
      // Tags hold no pointer, so a full byte comparison is possible.
      if (!sameBytes(shop_.tags.data()[i], want)) {
        setErrorText(errorText, "error on test TShopViewTag[%d]", i);
        return FALSE;
      }
    }
    // A mismatch in these two values returns FALSE without setting an error text.
    return shop_.first == 1 && shop_.second == 1;
  }

 private:
  ShopView shop_;
};

// A tag number over an aggregated TrendSets Data3_Array.
struct Data3Interfaces : ITagArrayBase, ITagArrayTest {};
// Keeps just the tag number and a limit itself; the samples live in the inner Data3_Array, and the
// array calls are passed on to it through array_.
class TData3TagArray final : public TUnknownT<TUnknown, Data3Interfaces> {
  using Base = TUnknownT<TUnknown, Data3Interfaces>;

 public:
  using Base::Base;
  HRESULT Init() override {
    inner_.reset();
    // With an outer object given, the creation must ask for IUnknown; the typed interface is
    // fetched afterwards.
    HRESULT hr = CoCreateInstance(CLSID_Data3_Array, GetControllingUnknown(), kInprocContext, IID_IUnknown,
                                  inner_.put_void());
    if (FAILED(hr)) return hr;
    // The inner array's interface, held without a reference on the outer object.
    if (FAILED(hr = inner_->QueryInterface(IID_IData3_Array, reinterpret_cast<void**>(&array_)))) return hr;
    // The query counted a reference on the controlling unknown, that is, on this very object.
    // Kept, it would stop the count from ever reaching zero, so it is given back at once.
    GetControllingUnknown()->Release();
    return S_OK;
  }
  void FinalRelease() override {
    if (array_) {
      // array_ holds no reference, as Init gave it back, so clearing the pointer is enough. The
      // AddRef and the Release around it cancel each other out.
      GetControllingUnknown()->AddRef();
      array_ = nullptr;
      GetControllingUnknown()->Release();
    }
    // This is the owning reference; the inner array lives up to here, after array_ has been
    // cleared.
    inner_.reset();
    Base::FinalRelease();
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == IID_ITagArrayBase) return handOut(static_cast<ITagArrayBase*>(this), ppv);
      if (riid == IID_ITagArrayTest) return handOut(static_cast<ITagArrayTest*>(this), ppv);
      // Both array interfaces come from the inner object and bypass this object's own methods.
      if ((riid == IID_IData3_Array || riid == IID_IBaseArray2) && inner_) return inner_->QueryInterface(riid, ppv);
      if (riid == IID_IMarshal) return handOut(&marshal_, ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  // The stream: u16 tag number, then the samples as a Data3_Array of its own (presence 1 or 0).
  static bool marshalAccepts(REFIID riid) {
    // IData3_Array is accepted because a client may marshal through it, and its query for IMarshal
    // reaches this object's marshaler.
    return riid == IID_ITagArrayBase || riid == IID_ITagArrayTest || riid == IID_IData3_Array || riid == IID_IUnknown;
  }
  static const CLSID& marshalClass() { return CLSID_CTndFileData3TagArray_Impl; }
  HRESULT marshalSize(DWORD ctx, void* dest, DWORD flags, uint64_t* n) {
    qx::ComPtr<IData3_Array> copy;
    HRESULT hr = samplesCopy(copy);
    uint64_t nested = 0;
    // The samples are copied for measuring too, so that the size belongs to the very kind of
    // object marshalWrite sends.
    if (FAILED(hr) || FAILED(hr = nestedSize(copy.get(), IID_IData3_Array, ctx, dest, flags, &nested))) return hr;
    *n = 2 + nested;
    return S_OK;
  }
  HRESULT marshalWrite(IStream* stm, DWORD ctx, void* dest, DWORD flags) {
    qx::ComPtr<IData3_Array> copy;
    HRESULT hr = samplesCopy(copy);
    // The copy precedes the first write, so a failed copy adds nothing to the stream.
    if (FAILED(hr) || FAILED(hr = writeU16(stm, tag_))) return hr;
    return writeNested(stm, copy.get(), IID_IData3_Array, ctx, dest, flags);
  }
  HRESULT marshalRead(IStream* stm) {
    USHORT tag = 0;
    HRESULT hr = readU16(stm, &tag);
    qx::ComPtr<IUnknown> unk;
    // Read as a plain unknown and then asked for IData3_Array; an object without that interface is
    // an error.
    if (FAILED(hr) || FAILED(hr = readNested(stm, IID_IUnknown, unk))) return hr;
    // Stored before the samples are taken over, so the new tag number stays even if a later step
    // fails.
    tag_ = tag;
    qx::ComPtr<IData3_Array> samples;
    if (unk && FAILED(hr = unk->QueryInterface(IID_IData3_Array, samples.put_void()))) return hr;
    // Without an inner array, samples have nowhere to go; a stream without samples is still
    // accepted.
    if (!array_) return samples ? E_UNEXPECTED : S_OK;
    const ULONG n = samples ? samples->GetCount() : 0;
    // Alloc drops the old samples and makes room for n, leaving the count at 0 for the adds that
    // follow.
    if (FAILED(hr = array_->Alloc(n))) return hr;
    for (ULONG i = 0; i < n; ++i)
      if (FAILED(hr = array_->add(&samples->first()[i]))) return hr;
    return S_OK;
  }
  // Passed on as Alloc, which reserves room for n samples and empties the array; the count is not
  // n afterwards. E_ABORT stands for a missing inner array.
  HRESULT SetSize(ULONG n) override { return array_ ? array_->Alloc(n) : E_ABORT; }
  HRESULT AddEmpty(ULONG n) override { return array_ ? array_->Expand(n) : E_ABORT; }
  HRESULT RemoveAt(ULONG i) override { return array_ ? array_->Detach(i) : E_ABORT; }
  // Returns 0 without an inner array, as a count has no way to report an error.
  ULONG GetCount() override { return array_ ? array_->GetCount() : 0; }
  HRESULT SetGrowStep(ULONG s) override { return array_ ? array_->SetAutoExpandDelta(s) : E_ABORT; }
  HRESULT SetMarshalLimit(ULONG l) override {
    if (!array_) return E_ABORT;
    // Kept here as well as in the inner array, because samplesCopy must set it on the copy that
    // travels.
    limit_ = l;
    return array_->SetCountToTransmit(l);
  }
  HRESULT SetTag(USHORT tag) override {
    tag_ = tag;
    return S_OK;
  }
  HRESULT GetTag(USHORT* tag) override {
    if (!tag) return E_INVALIDARG;
    *tag = tag_;
    return S_OK;
  }
  BOOL FillTestData(USHORT count, LPSTR* errorText) override {
    for (USHORT i = 0; i < count; ++i) {
      tData3 s{};
      s.fData = i;
      // The flag alternates with the index: sample 3 is {3, 1}, sample 4 is {4, 0}.
      s.fOK = static_cast<BYTE>(i % 2);
      if (!array_ || FAILED(array_->add(&s))) {
        setErrorText(errorText, "error on add tData3[%d]", i);
        return FALSE;
      }
    }
    return TRUE;
  }
  BOOL CheckTestData(USHORT count, LPSTR* errorText) override {
    if (GetCount() != count) {
      setErrorText(errorText, "error on GetCount %d != %d", static_cast<int>(GetCount()), count);
      return FALSE;
    }
    // GetCount returns 0 without an inner array, so a count above 0 that passed the check proves
    // array_ is set. For 0 the pointer stays null and the loop does not run.
    const tData3* s = count ? array_->first() : nullptr;
    for (USHORT i = 0; i < count; ++i)
      if (s[i].fData != i || s[i].fOK != i % 2) {
        setErrorText(errorText, "error on test tData3[%d]", i);
        return FALSE;
      }
    return TRUE;
  }
  // A borrowed pointer: the caller gets no reference and may find it null.
  IData3_Array* inner() { return array_; }

 private:
  // The samples as a Data3_Array of its own, with the same count to send; none without an inner
  // array.
  HRESULT samplesCopy(qx::ComPtr<IData3_Array>& out) {
    out.reset();
    // S_OK with an empty out, which marshalWrite turns into presence 0.
    if (!array_) return S_OK;
    // Created without an outer object, so it answers IMarshal itself and travels as a Data3_Array.
    HRESULT hr = CoCreateInstance(CLSID_Data3_Array, nullptr, kInprocContext, IID_IData3_Array, out.put_void());
    const ULONG n = array_->GetCount();
    // The full room is reserved before the loop adds sample after sample.
    if (FAILED(hr) || FAILED(hr = out->Alloc(n))) return hr;
    for (ULONG i = 0; i < n; ++i)
      if (FAILED(hr = out->add(&array_->first()[i]))) return hr;
    // A limit of 0 means none was set, so the copy keeps its default.
    return limit_ ? out->SetCountToTransmit(limit_) : S_OK;
  }
  qx::ComPtr<IUnknown> inner_;
  // Borrowed from inner_, without a reference; it is valid between Init and FinalRelease.
  IData3_Array* array_ = nullptr;
  USHORT tag_ = 0;
  ULONG limit_ = 0;
  TValueMarshal<TData3TagArray> marshal_{this};
};

// Two (interface identifier, object) slots: a tag's data and its description.
struct TagDataInterfaces : ITagDataMInfo, ITndTestData {};
// Holds two arbitrary COM objects, each with the interface it was stored under, and marshals each
// as that interface.
class TTagDataMInfo final : public TUnknownT<TUnknown, TagDataInterfaces> {
  using Base = TUnknownT<TUnknown, TagDataInterfaces>;
  struct Slot {
    // Travels ahead of the object in the stream, as the reader cannot otherwise know which
    // interface to ask for.
    IID iid{};
    qx::ComPtr<IUnknown> object;
  };

 public:
  using Base::Base;
  void FinalRelease() override {
    data_.object.reset();
    info_.object.reset();
    Base::FinalRelease();
  }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == IID_ITagDataMInfo) return handOut(static_cast<ITagDataMInfo*>(this), ppv);
      if (riid == IID_ITndTestData) return handOut(static_cast<ITndTestData*>(this), ppv);
      if (riid == IID_IMarshal) return handOut(&marshal_, ppv);
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }
  // The stream: two presence words (1 or 0: data, description), then for each present slot its
  // interface identifier and the object marshalled as it.
  static bool marshalAccepts(REFIID riid) {
    return riid == IID_ITagDataMInfo || riid == IID_ITndTestData || riid == IID_IUnknown;
  }
  static const CLSID& marshalClass() { return CLSID_CTagDataMInfo_Impl; }
  HRESULT marshalSize(DWORD ctx, void* dest, DWORD flags, uint64_t* n) {
    // The two presence words; with both slots empty these 8 bytes are the whole stream.
    uint64_t total = 8;
    for (const Slot* slot : {&data_, &info_}) {
      if (!slot->object) continue;
      ULONG packet = 0;
      const HRESULT hr = CoGetMarshalSizeMax(&packet, slot->iid, slot->object.get(), ctx, dest, flags);
      if (FAILED(hr)) return hr;
      // 16 bytes for the interface identifier, then the packet.
      total += sizeof(IID) + packet;
    }
    *n = total;
    return S_OK;
  }
  HRESULT marshalWrite(IStream* stm, DWORD ctx, void* dest, DWORD flags) {
    HRESULT hr = writeU32(stm, data_.object ? 1 : 0);
    // Both presence words precede the first object, so the reader knows the layout before it
    // unmarshals anything.
    if (SUCCEEDED(hr)) hr = writeU32(stm, info_.object ? 1 : 0);
    for (const Slot* slot : {&data_, &info_}) {
      // After an error the remaining slot is skipped too, and the first error code is returned.
      if (FAILED(hr) || !slot->object) continue;
      if (SUCCEEDED(hr = writeExact(stm, &slot->iid, sizeof(IID))))
        hr = CoMarshalInterface(stm, slot->iid, slot->object.get(), ctx, dest, flags);
    }
    return hr;
  }
  HRESULT marshalRead(IStream* stm) {
    uint32_t present[2] = {};
    HRESULT hr = readU32(stm, &present[0]);
    if (FAILED(hr) || FAILED(hr = readU32(stm, &present[1]))) return hr;
    // Objects are collected here and moved into the members at the end, so a failed read leaves
    // both old slots as they were and releases what had arrived.
    Slot read[2];
    for (int i = 0; i < 2; ++i) {
      // An absent slot stays empty in read and will clear the member it is moved into.
      if (!present[i]) continue;
      if (FAILED(hr = readExact(stm, &read[i].iid, sizeof(IID))) ||
          FAILED(hr = CoUnmarshalInterface(stm, read[i].iid, read[i].object.put_void())))
        return hr;
      // A call that succeeds but yields no object would contradict the presence word.
      if (!read[i].object) return E_FAIL;
    }
    data_ = std::move(read[0]);
    info_ = std::move(read[1]);
    return S_OK;
  }
  HRESULT SetData(REFIID riid, IUnknown* object) override { return store(data_, riid, object); }
  HRESULT GetData(REFIID riid, void** ppv) override { return fetch(data_, riid, ppv); }
  HRESULT SetInfo(REFIID riid, IUnknown* object) override { return store(info_, riid, object); }
  HRESULT GetInfo(REFIID riid, void** ppv) override { return fetch(info_, riid, ppv); }

  BOOL FillTestData(LPSTR*) override {
    qx::ComPtr<IWordParamTagArray> data;
    qx::ComPtr<ITagMInfo> info;
    qx::ComPtr<ITagArrayTest> dataTest;
    qx::ComPtr<ITndTestData> infoTest;
    // Creates and fills both objects before either is stored, so a failure up to here leaves the
    // slots alone.
    if (FAILED(createObject(CLSID_WordParamTagArray_Impl, data)) || FAILED(createObject(CLSID_CTagMInfo_Impl, info)) ||
        FAILED(data->QueryInterface(IID_ITagArrayTest, dataTest.put_void())) ||
        FAILED(info->QueryInterface(IID_ITndTestData, infoTest.put_void())) || !dataTest->FillTestData(100, nullptr) ||
        !infoTest->FillTestData(nullptr))
      return FALSE;
    // Stored as their typed interfaces, which are therefore the ones used in marshalling.
    return SUCCEEDED(SetData(IID_IWordParamTagArray, data.get())) && SUCCEEDED(SetInfo(IID_ITagMInfo, info.get()));
  }
  BOOL CheckTestData(LPSTR*) override {
    qx::ComPtr<ITagArrayTest> dataTest;
    qx::ComPtr<ITndTestData> infoTest;
    // The objects test themselves through their own self-test interfaces, so this also works for
    // copies that came from a stream.
    return data_.object && info_.object &&
           SUCCEEDED(data_.object->QueryInterface(IID_ITagArrayTest, dataTest.put_void())) &&
           SUCCEEDED(info_.object->QueryInterface(IID_ITndTestData, infoTest.put_void())) &&
           dataTest->CheckTestData(100, nullptr) && infoTest->CheckTestData(nullptr);
  }

 private:
  static HRESULT store(Slot& slot, REFIID riid, IUnknown* object) {
    // Null is refused, so a filled slot can be replaced this way but not emptied.
    if (!object) return E_INVALIDARG;
    qx::ComPtr<IUnknown> asked;
    // Keeps the interface that was asked for rather than the pointer passed in, so object and
    // identifier belong together.
    HRESULT hr = object->QueryInterface(riid, asked.put_void());
    if (FAILED(hr)) return hr;
    // Done after the query has succeeded; an object without riid leaves the slot with its former
    // content.
    slot.object = std::move(asked);
    slot.iid = riid;
    return S_OK;
  }
  static HRESULT fetch(Slot& slot, REFIID riid, void** ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    // An empty slot is reported as E_ABORT, distinct from the error for an interface the object
    // lacks.
    if (!slot.object) return E_ABORT;
    // riid may differ from the stored identifier; any interface the object offers can be fetched.
    return slot.object->QueryInterface(riid, ppv);
  }
  Slot data_;
  Slot info_;
  TValueMarshal<TTagDataMInfo> marshal_{this};
};

}  // namespace

// The functions the class table refers to: o is the outer object or null, and p receives the new
// object. The template argument ties a row to its implementation.
HRESULT createTagMInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TTagMInfoObject>(o, p); }
HRESULT createTagDataMInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TTagDataMInfo>(o, p); }
HRESULT createMachineInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TMachineInfoObject>(o, p); }
HRESULT createTndFileTagMInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TTndFileTagObject>(o, p); }
HRESULT createBandTagMInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TBandTagObject>(o, p); }
HRESULT createFamilyParamsArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TFamilyParamsArray>(o, p); }
HRESULT createCommonInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TCommonInfoObject>(o, p); }
HRESULT createWordParamArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TWordParamArray>(o, p); }
HRESULT createDataRecordArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDataRecordArray>(o, p); }
HRESULT createTagMInfoArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TTagMInfoArray>(o, p); }
HRESULT createBandTagMInfoArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TBandTagArray>(o, p); }
HRESULT createData3TagArray(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TData3TagArray>(o, p); }

}  // namespace tndfile
