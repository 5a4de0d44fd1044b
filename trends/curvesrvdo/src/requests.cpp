// The trend requests (by absolute interval, by relative time, by source, and the two "Rar"
// variants) and the output data type object aggregated into the first two.
//
// Request stream: u32 tag-array presence (1 or 0), [packet of the tag array as ITagArray], the
// fields, and for AbsInterval and RelTime u32 output-type presence and [packet of the output data
// type object as IUnknown]. Fixed parts: AbsInterval 32, RelTime 36, RelTimeRar 40, Src 14,
// SrcRar 22 bytes.
#include <vector>

#include "curvesrvdo.h"
#include "hubx/hubx.h"
#include "qx/bytes.h"
#include "qx/com.h"

namespace curvesrv {
namespace {

// Builds trend request objects that are marshalled by value and can fill and check their own test
// contents. TRequest does the common work, and five classes add their fields, setters and
// constants through its Derived parameter. Marshalling writes the tag array, the fields and, in
// two of the classes, the output type object; unmarshalling drops the old tags and output type,
// reads in the same order and then answers the interface asked for. The output type object is
// aggregated, so a client reaches it through QueryInterface on the request. CheckTestData expects
// exactly what FillTestData stored, so values and stream orders must be changed on both sides
// together.
constexpr INT64 pair(uint32_t low, uint32_t high) {
  return static_cast<INT64>((uint64_t{high} << 32) | low);
}

// A mismatch of the self-test.
void expect(bool same) {
  // The throw is caught in CheckTestData, which turns it into FALSE and a message, so the checks
  // need no return values of their own.
  if (!same) throw hubx::CComError(E_FAIL, nullptr);
}

// ---- COutputDataType_Impl ----
struct OutputInterfaces : ITndOutputDataType, IMarshal {};

// Holds one GUID and marshals it by value. It can stand alone, as when a packet is read back, or
// be aggregated into a request, whose identity it then shares.
class TOutputDataType final : public TUnknownT<TUnknown, OutputInterfaces> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == IID_ITndOutputDataType) return handOut(static_cast<ITndOutputDataType*>(this), ppv);
      if (riid == IID_IMarshal) return handOut(static_cast<IMarshal*>(this), ppv);
    }
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }

  HRESULT SetType(const GUID* type) override {
    if (!type) return E_INVALIDARG;
    // The GUID is copied, so the caller's variable need not outlive the call. FillTestData relies
    // on nothing more than this when it passes the address of an interface id.
    type_ = *type;
    return S_OK;
  }
  HRESULT GetType(GUID* type) override {
    if (!type) return E_INVALIDARG;
    *type = type_;
    return S_OK;
  }

  HRESULT GetUnmarshalClass(REFIID riid, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    // The riid test comes before the class id is written, so a refused call leaves *pCid as it
    // was.
    if (!accepts(riid) || !pCid) return E_INVALIDARG;
    *pCid = CLSID_COutputDataType_Impl;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) override {
    // The 16 is the size of a GUID and must stay equal to the buffer written in MarshalInterface;
    // there is no header or length in front of it.
    if (!pSize) return E_INVALIDARG;
    *pSize = 16;
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
    if (!stm) return E_INVALIDARG;
    uint8_t b[16];
    // The GUID goes through putGuid into a byte buffer instead of being written as a struct, and
    // getGuid undoes this on the reading side.
    qx::putGuid(b, type_);
    return writeExact(stm, b, sizeof b);
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    // Cleared before the other arguments are tested, so that every failure after this point leaves
    // the caller with a null pointer.
    if (ppv) *ppv = nullptr;
    if (!accepts(riid) || !stm || !ppv) return E_INVALIDARG;
    uint8_t b[16];
    HRESULT hr = readExact(stm, b, sizeof b);
    // A failed read leaves before type_ is touched, so the earlier type survives it.
    if (FAILED(hr)) return hr;
    type_ = qx::getGuid(b);
    // Asking the controlling unknown, not this object, gives the caller an interface with the
    // outer object's identity when this one is aggregated.
    return GetControllingUnknown()->QueryInterface(riid, ppv);
  }
  // The packet is plain data and stands for no reference held elsewhere, so there is nothing to
  // give back here or in DisconnectObject.
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 private:
  static bool accepts(REFIID riid) { return riid == IID_ITndOutputDataType || riid == IID_IUnknown; }
  GUID type_{};
};

// ---- the requests ----
template <class Itf>
struct RequestInterfaces : Itf, ITndTestData, IMarshal {};

// What every request shares: tag array, parameter, the optional output data type object, the
// stream frame and the self-test frame. Derived gives its fields:
//   kClsid, kFixed, kHasOutput, kText;
//   void writeFields(qx::ByteWriter&); HRESULT readFields(IStream*);
//   void fillFields(); void checkFields()  (throwing hubx::CComError)
template <class Itf, class Derived>
class TRequest : public TUnknownT<TUnknown, RequestInterfaces<Itf>> {
  using Base = TUnknownT<TUnknown, RequestInterfaces<Itf>>;

 public:
  using Base::Base;

  HRESULT Init() override {
    // The output object exists from the start in the classes that have one, so SetType can be
    // called on a new request without further preparation. A failure to create it becomes the
    // result of Init.
    if constexpr (Derived::kHasOutput) return createOutput();
    return S_OK;
  }

  void FinalRelease() override {
    // The tag array and the aggregated object are let go before the base class finishes its own
    // release.
    tags_.reset();
    output_.reset();
    Base::FinalRelease();
  }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (riid == QX_UUIDOF(Itf)) return handOut(static_cast<Itf*>(this), ppv);
      if (riid == IID_ITndTestData) return handOut(static_cast<ITndTestData*>(this), ppv);
      if (riid == IID_IMarshal) return handOut(static_cast<IMarshal*>(this), ppv);
      // The request does not implement this interface itself. The question goes to the
      // non-delegating IUnknown of the inner object; asking a delegating one would come straight
      // back here and recurse.
      if (Derived::kHasOutput && riid == IID_ITndOutputDataType) {
        if (output_) return output_->QueryInterface(riid, ppv);
        *ppv = nullptr;
        // Reached when output_ is empty, for example after unmarshalling a stream whose
        // output-type presence was 0.
        return E_NOINTERFACE;
      }
    }
    return Base::NondelegatingQueryInterface(riid, ppv);
  }

  // ---- the four common methods ----
  HRESULT SetParam(INT64 value) override {
    param_ = value;
    return S_OK;
  }
  HRESULT GetParam(INT64* value) override {
    if (!value) return E_INVALIDARG;
    *value = param_;
    return S_OK;
  }
  HRESULT SetTags(ITagArray* tags) override {
    if (!tags) return E_INVALIDARG;
    // The request keeps the array itself and not a copy of its tags, so later changes to that
    // array show through the request. As null is refused, this method cannot clear the tags.
    tags_ = qx::ComPtr<ITagArray>(tags);
    return S_OK;
  }
  HRESULT GetTags(ITagArray** tags) override {
    if (!tags) return E_INVALIDARG;
    // A request without tags answers E_FAIL, not a null pointer with success, and *tags is left as
    // it was.
    if (!tags_) return E_FAIL;
    // This reference belongs to the caller, who must release it; the request keeps its own.
    tags_->AddRef();
    *tags = tags_.get();
    return S_OK;
  }

  // ---- ITndTestData ----
  BOOL FillTestData(LPSTR* errorText) override {
    try {
      qx::ComPtr<ITagArray> tags;
      hubx::ThrowIfComFailed(
          CoCreateInstance(CLSID_CTagArray_Impl, nullptr, kInprocContext, IID_ITagArray, tags.put_void()));
      // The tags are added in array order, and CheckTestData later compares them by position.
      for (TTag tag : kTestTags) hubx::ThrowIfComFailed(tags->Add(&tag), tags.get(), IID_ITagArray);
      // Tags, fields and type go in through the public setters, so the self-test exercises the
      // same path as a client.
      hubx::ThrowIfComFailed(self()->SetTags(tags.get()));
      self()->fillFields();
      if constexpr (Derived::kHasOutput) {
        qx::ComPtr<ITndOutputDataType> type;
        // The inner object is fetched by QueryInterface instead of through output_, which also
        // tests the forwarding in NondelegatingQueryInterface.
        hubx::ThrowIfComFailed(this->GetControllingUnknown()->QueryInterface(IID_ITndOutputDataType,
                                                                            type.put_void()));
        // Storing the request's own interface id gives the two classes with an output type
        // different test values, so a mix-up between them is noticed.
        hubx::ThrowIfComFailed(type->SetType(&QX_UUIDOF(Itf)));
      }
      return TRUE;
    } catch (const hubx::CComError&) {
      // Whatever step failed, the caller sees one fixed text per class; the HRESULT inside the
      // exception is not passed on.
      setErrorMessage(errorText, Derived::kText);
      return FALSE;
    }
  }
  BOOL CheckTestData(LPSTR* errorText) override {
    try {
      qx::ComPtr<ITagArray> tags;
      hubx::ThrowIfComFailed(self()->GetTags(tags.put()));
      // The count is compared first, so that the memcmp below reads no further than the tags the
      // array reports.
      expect(tags->GetCount() == std::size(kTestTags));
      expect(std::memcmp(tags->GetData(), kTestTags, sizeof kTestTags) == 0);
      self()->checkFields();
      if constexpr (Derived::kHasOutput) {
        qx::ComPtr<ITndOutputDataType> type;
        hubx::ThrowIfComFailed(this->GetControllingUnknown()->QueryInterface(IID_ITndOutputDataType,
                                                                            type.put_void()));
        GUID held{};
        hubx::ThrowIfComFailed(type->GetType(&held));
        // After a round trip this value comes from the object rebuilt in UnmarshalInterface, so
        // the check covers that replacement too.
        expect(held == QX_UUIDOF(Itf));
      }
      return TRUE;
    } catch (const hubx::CComError&) {
      setErrorMessage(errorText, Derived::kText);
      return FALSE;
    }
  }

  // ---- IMarshal: by value in every destination context ----
  HRESULT GetUnmarshalClass(REFIID riid, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    // Refuses interfaces this request cannot hand out after unmarshalling; UnmarshalInterface
    // applies the same test to the same set.
    if (!accepts(riid) || !pCid) return E_INVALIDARG;
    *pCid = Derived::kClsid;
    return S_OK;
  }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD ctx, void* pvDest, DWORD flags, DWORD* pSize) override {
    if (!pSize) return E_INVALIDARG;
    // kFixed already includes the u32 presence words. The sum is kept in 64 bits so that adding
    // nested packets cannot wrap before clampSize brings it into a DWORD.
    uint64_t total = Derived::kFixed, packet = 0;
    HRESULT hr = S_OK;
    if (tags_) {
      if (FAILED(hr = nestedSize(tags_.get(), IID_ITagArray, ctx, pvDest, flags, &packet))) return hr;
      // Takes off the presence word counted in kFixed. For AbsInterval with a nested size of 104
      // for the tags and no output object, the total is 32 + 104 - 4 = 132; with neither object it
      // is 32.
      total += packet - 4;
    }
    if (Derived::kHasOutput && output_) {
      // The interface id must be the one MarshalInterface passes to writeNested, or the size would
      // be that of a different packet.
      if (FAILED(hr = nestedSize(output_.get(), IID_IUnknown, ctx, pvDest, flags, &packet))) return hr;
      total += packet - 4;
    }
    *pSize = clampSize(total);
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD ctx, void* pvDest, DWORD flags) override {
    if (!stm) return E_INVALIDARG;
    // An empty tags_ is passed on as null, and the presence word tells the reader which case it
    // has.
    HRESULT hr = writeNested(stm, tags_.get(), IID_ITagArray, ctx, pvDest, flags);
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> fields;
    qx::ByteWriter w(fields);
    // The fields are collected in memory first and then written with one call. Derived decides
    // their order, which its readFields must repeat exactly, as the stream carries no field names
    // or lengths.
    self()->writeFields(w);
    if (FAILED(hr = writeExact(stm, fields.data(), fields.size()))) return hr;
    if constexpr (Derived::kHasOutput) hr = writeNested(stm, output_.get(), IID_IUnknown, ctx, pvDest, flags);
    return hr;
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (ppv) *ppv = nullptr;
    if (!accepts(riid) || !stm || !ppv) return E_INVALIDARG;
    // Both members are emptied first, so a stream without tags or output type yields a request
    // without them instead of one that keeps old contents.
    tags_.reset();
    output_.reset();
    HRESULT hr = readNested(stm, IID_ITagArray, tags_);
    // Stops at the first failure, because the position in the stream is then no longer known to be
    // the start of the next part.
    if (FAILED(hr) || FAILED(hr = self()->readFields(stm))) return hr;
    if constexpr (Derived::kHasOutput) {
      // The type read back goes into a new aggregated object, so that the request's interfaces
      // keep one identity.
      qx::ComPtr<ITndOutputDataType> copy;
      if (FAILED(hr = readNested(stm, IID_ITndOutputDataType, copy))) return hr;
      // With no object in the stream, output_ stays empty and the request no longer offers
      // ITndOutputDataType.
      if (copy) {
        GUID type{};
        // The type is taken from the copy before the new object is made; the copy itself is
        // released at the end of this block.
        if (FAILED(hr = copy->GetType(&type)) || FAILED(hr = createOutput())) return hr;
        qx::ComPtr<ITndOutputDataType> held;
        if (FAILED(hr = output_->QueryInterface(IID_ITndOutputDataType, held.put_void()))) return hr;
        if (FAILED(hr = held->SetType(&type))) return hr;
      }
    }
    // The interface is handed out last, after the contents are complete, and carries a reference
    // for the caller.
    return this->GetControllingUnknown()->QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 protected:
  static constexpr TTag kTestTags[] = {1001, 2002, 3003, 4004, 5005};
  // Protected because the derived classes write and read it themselves, at a place in the stream
  // that differs between them.
  INT64 param_ = 0;

 private:
  // Valid because Derived names itself as the template argument of its own base class.
  Derived* self() { return static_cast<Derived*>(this); }
  // ITndOutputDataType belongs here although the inner object implements it: that object delegates
  // QueryInterface, so a request for IMarshal made through it arrives at the request, which then
  // marshals itself whole.
  static bool accepts(REFIID riid) {
    return riid == QX_UUIDOF(Itf) || riid == IID_ITndTestData || riid == IID_IUnknown ||
           (Derived::kHasOutput && riid == IID_ITndOutputDataType);
  }
  HRESULT createOutput() {
    output_.reset();
    // COM allows aggregation only when IUnknown is asked for, and the pointer returned is then the
    // non-delegating one. Any other interface has to be obtained through it afterwards.
    return CoCreateInstance(CLSID_COutputDataType_Impl, this->GetControllingUnknown(), kInprocContext, IID_IUnknown,
                            output_.put_void());
  }

  qx::ComPtr<ITagArray> tags_;
  qx::ComPtr<IUnknown> output_;  // the non-delegating IUnknown of the aggregated object
};

// Chooses the reader by the width of the field: INT64 goes to readI64, LONG to readU32 and USHORT
// to readU16.
template <class T>
HRESULT readField(IStream* stm, T* v) {
  if constexpr (sizeof(T) == 8) {
    return readI64(stm, v);
  } else if constexpr (sizeof(T) == 4) {
    uint32_t u = 0;
    HRESULT hr = readU32(stm, &u);
    // A signed field is read as its bit pattern and then converted, so 0xFFFFFFFF becomes -1 in a
    // LONG. On failure the field keeps its value.
    if (SUCCEEDED(hr)) *v = static_cast<T>(u);
    return hr;
  } else {
    return readU16(stm, v);
  }
}

// Reads the fields in order, stopping at the first failure.
template <class... T>
HRESULT readFields(IStream* stm, T*... v) {
  // The fold over the comma operator runs from left to right. Once hr has failed, the remaining
  // fields are skipped and keep their values; the zeros merely give both branches the same type.
  HRESULT hr = S_OK;
  ((SUCCEEDED(hr) ? (hr = readField(stm, v), 0) : 0), ...);
  return hr;
}

// Adds a begin and an end to the common request. The two are stored as given, with no check that
// begin comes first.
class TRequestAbsInterval final : public TRequest<ITndRequestAbsInterval, TRequestAbsInterval> {
 public:
  using TRequest::TRequest;
  static constexpr const CLSID& kClsid = CLSID_CTndRequestAbsInterval_Impl;
  // 4 for the tag presence, 3 * 8 for the fields and 4 for the output presence make 32. A new
  // field must be added here as well as in writeFields and readFields.
  static constexpr ULONG kFixed = 32;
  static constexpr bool kHasOutput = true;
  static constexpr const char* kText = "CTndRequestAbsInterval_Impl::FillTestData";

  HRESULT SetInterval(INT64 begin, INT64 end) override {
    begin_ = begin;
    end_ = end;
    return S_OK;
  }
  HRESULT GetInterval(INT64* begin, INT64* end) override {
    // Both pointers are tested before either is written, so a refused call changes nothing.
    if (!begin || !end) return E_INVALIDARG;
    *begin = begin_;
    *end = end_;
    return S_OK;
  }

  void writeFields(qx::ByteWriter& w) {
    w.i64(begin_);
    w.i64(end_);
    w.i64(param_);
  }
  // The qualified name is needed, since the member function readFields hides the free template of
  // the same name. The order repeats writeFields.
  HRESULT readFields(IStream* stm) { return curvesrv::readFields(stm, &begin_, &end_, &param_); }
  void fillFields() {
    // The second argument of pair fills the upper half, so begin is 0x000000CA000000C8. Unequal
    // halves make an exchange of the two visible in checkFields.
    hubx::ThrowIfComFailed(SetInterval(pair(200, 202), pair(300, 303)));
    hubx::ThrowIfComFailed(SetParam(pair(500, 600)));
  }
  void checkFields() {
    INT64 begin = 0, end = 0, param = 0;
    hubx::ThrowIfComFailed(GetInterval(&begin, &end));
    hubx::ThrowIfComFailed(GetParam(&param));
    expect(begin == pair(200, 202) && end == pair(300, 303) && param == pair(500, 600));
  }

 private:
  INT64 begin_ = 0, end_ = 0;
};

// The relative-time fields shared by RelTime and RelTimeRar (stream order: second, first, third).
struct RelTimeFields {
  INT64 first = 0, second = 0;
  LONG third = 0;
  // Returns an HRESULT although it cannot fail, so that the SetRelTime methods can pass the result
  // straight on.
  HRESULT set(INT64 f, INT64 s, LONG t) {
    first = f;
    second = s;
    third = t;
    return S_OK;
  }
  HRESULT get(INT64* f, INT64* s, LONG* t) const {
    if (!f || !s || !t) return E_INVALIDARG;
    *f = first;
    *s = second;
    *t = third;
    return S_OK;
  }
  void write(qx::ByteWriter& w) const {
    // second goes out before first, unlike the parameter order of set and get. With the test
    // values, pair(200, 202) is therefore written ahead of pair(300, 303). The part takes 8 + 8 +
    // 4 = 20 bytes.
    w.i64(second);
    w.i64(first);
    w.i32(third);
  }
  HRESULT read(IStream* stm) { return readFields(stm, &second, &first, &third); }
  // Because first and second differ here, reading them in the wrong order fails the check.
  bool isTestPattern() const { return first == pair(300, 303) && second == pair(200, 202) && third == 1; }
};

class TRequestRelTime final : public TRequest<ITndRequestRelTime, TRequestRelTime> {
 public:
  using TRequest::TRequest;
  static constexpr const CLSID& kClsid = CLSID_CTndRequestRelTime_Impl;
  // 4 for the tag presence, 20 for the relative time, 8 for the parameter and 4 for the output
  // presence make 36.
  static constexpr ULONG kFixed = 36;
  static constexpr bool kHasOutput = true;
  static constexpr const char* kText = "CTndRequestRelTime_Impl::FillTestData";

  HRESULT SetRelTime(INT64 first, INT64 second, LONG third) override { return rel_.set(first, second, third); }
  HRESULT GetRelTime(INT64* first, INT64* second, LONG* third) override { return rel_.get(first, second, third); }

  void writeFields(qx::ByteWriter& w) {
    rel_.write(w);
    w.i64(param_);
  }
  HRESULT readFields(IStream* stm) {
    HRESULT hr = rel_.read(stm);
    // The parameter follows the relative time in the stream and is read only when that part
    // succeeded.
    return FAILED(hr) ? hr : curvesrv::readFields(stm, &param_);
  }
  void fillFields() {
    hubx::ThrowIfComFailed(SetRelTime(pair(300, 303), pair(200, 202), 1));
    hubx::ThrowIfComFailed(SetParam(pair(500, 600)));
  }
  void checkFields() {
    // A scratch RelTimeFields receives the values from the public getter, so the comparison with
    // the test pattern is shared with RelTimeRar.
    RelTimeFields got;
    INT64 param = 0;
    hubx::ThrowIfComFailed(GetRelTime(&got.first, &got.second, &got.third));
    hubx::ThrowIfComFailed(GetParam(&param));
    expect(got.isTestPattern() && param == pair(500, 600));
  }

 private:
  RelTimeFields rel_;
};

class TRequestRelTimeRar final : public TRequest<ITndRequestRelTimeRar, TRequestRelTimeRar> {
 public:
  using TRequest::TRequest;
  static constexpr const CLSID& kClsid = CLSID_CTndRequestRelTimeRar_Impl;
  // 4 for the tag presence, 8 for rar_, 20 for the relative time and 8 for the parameter make 40.
  // There is no output presence word, as kHasOutput is false.
  static constexpr ULONG kFixed = 40;
  static constexpr bool kHasOutput = false;
  static constexpr const char* kText = "CTndRequestRelTimeRar_Impl::FillTestData";

  HRESULT SetRelTime(INT64 first, INT64 second, LONG third) override { return rel_.set(first, second, third); }
  HRESULT GetRelTime(INT64* first, INT64* second, LONG* third) override { return rel_.get(first, second, third); }
  HRESULT SetRar(INT64 value) override {
    rar_ = value;
    return S_OK;
  }
  HRESULT GetRar(INT64* value) override {
    if (!value) return E_INVALIDARG;
    *value = rar_;
    return S_OK;
  }

  void writeFields(qx::ByteWriter& w) {
    // rar_ leads the fields here, whereas TRequestSrcRar writes its own last; the two layouts
    // cannot be exchanged.
    w.i64(rar_);
    rel_.write(w);
    w.i64(param_);
  }
  HRESULT readFields(IStream* stm) {
    HRESULT hr = curvesrv::readFields(stm, &rar_);
    if (SUCCEEDED(hr)) hr = rel_.read(stm);
    return FAILED(hr) ? hr : curvesrv::readFields(stm, &param_);
  }
  void fillFields() {
    hubx::ThrowIfComFailed(SetRar(pair(100, 101)));
    hubx::ThrowIfComFailed(SetRelTime(pair(300, 303), pair(200, 202), 1));
    hubx::ThrowIfComFailed(SetParam(pair(500, 600)));
  }
  void checkFields() {
    RelTimeFields got;
    INT64 param = 0, rar = 0;
    hubx::ThrowIfComFailed(GetRar(&rar));
    hubx::ThrowIfComFailed(GetRelTime(&got.first, &got.second, &got.third));
    hubx::ThrowIfComFailed(GetParam(&param));
    expect(rar == pair(100, 101) && got.isTestPattern() && param == pair(500, 600));
  }

 private:
  RelTimeFields rel_;
  INT64 rar_ = 0;
};

class TRequestSrc final : public TRequest<ITndRequestSrc, TRequestSrc> {
 public:
  using TRequest::TRequest;
  static constexpr const CLSID& kClsid = CLSID_CTndRequestSrc_Impl;
  // 4 for the tag presence, 2 for the source and 8 for the parameter make 14; the fields are
  // packed without padding.
  static constexpr ULONG kFixed = 14;
  static constexpr bool kHasOutput = false;
  static constexpr const char* kText = "CTndRequestSrc_Impl::FillTestData";

  HRESULT SetSource(USHORT source) override {
    source_ = source;
    return S_OK;
  }
  HRESULT GetSource(USHORT* source) override {
    if (!source) return E_INVALIDARG;
    *source = source_;
    return S_OK;
  }

  void writeFields(qx::ByteWriter& w) {
    w.u16(source_);
    w.i64(param_);
  }
  // source_ is two bytes wide and so takes the readU16 branch of readField, matching the u16 in
  // writeFields.
  HRESULT readFields(IStream* stm) { return curvesrv::readFields(stm, &source_, &param_); }
  void fillFields() {
    hubx::ThrowIfComFailed(SetSource(111));
    hubx::ThrowIfComFailed(SetParam(pair(500, 600)));
  }
  void checkFields() {
    USHORT source = 0;
    INT64 param = 0;
    hubx::ThrowIfComFailed(GetSource(&source));
    hubx::ThrowIfComFailed(GetParam(&param));
    expect(source == 111 && param == pair(500, 600));
  }

 private:
  USHORT source_ = 0;
};

class TRequestSrcRar final : public TRequest<ITndRequestSrcRar, TRequestSrcRar> {
 public:
  using TRequest::TRequest;
  static constexpr const CLSID& kClsid = CLSID_CTndRequestSrcRar_Impl;
  // The 14 bytes of TRequestSrc plus 8 for rar_ make 22.
  static constexpr ULONG kFixed = 22;
  static constexpr bool kHasOutput = false;
  static constexpr const char* kText = "CTndRequestSrcRar_Impl::FillTestData";

  HRESULT SetSource(USHORT source) override {
    source_ = source;
    return S_OK;
  }
  HRESULT GetSource(USHORT* source) override {
    if (!source) return E_INVALIDARG;
    *source = source_;
    return S_OK;
  }
  HRESULT SetRar(INT64 value) override {
    rar_ = value;
    return S_OK;
  }
  HRESULT GetRar(INT64* value) override {
    if (!value) return E_INVALIDARG;
    *value = rar_;
    return S_OK;
  }

  void writeFields(qx::ByteWriter& w) {
    w.u16(source_);
    w.i64(param_);
    // Written after the parameter, so the fields begin exactly like those of TRequestSrc.
    w.i64(rar_);
  }
  HRESULT readFields(IStream* stm) { return curvesrv::readFields(stm, &source_, &param_, &rar_); }
  void fillFields() {
    hubx::ThrowIfComFailed(SetSource(111));
    hubx::ThrowIfComFailed(SetParam(pair(500, 600)));
    // This value differs from the parameter's, so reading the two INT64 fields in exchanged order
    // fails checkFields.
    hubx::ThrowIfComFailed(SetRar(pair(909, 808)));
  }
  void checkFields() {
    USHORT source = 0;
    INT64 param = 0, rar = 0;
    hubx::ThrowIfComFailed(GetSource(&source));
    hubx::ThrowIfComFailed(GetParam(&param));
    hubx::ThrowIfComFailed(GetRar(&rar));
    expect(source == 111 && param == pair(500, 600) && rar == pair(909, 808));
  }

 private:
  USHORT source_ = 0;
  INT64 rar_ = 0;
};

}  // namespace

// The six creators share one signature and differ just in the class they name; the objects are
// made by CreateFrameworkObject.
HRESULT createOutputDataType(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TOutputDataType>(o, p); }
HRESULT createRequestAbsInterval(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<TRequestAbsInterval>(o, p);
}
HRESULT createRequestRelTime(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TRequestRelTime>(o, p); }
HRESULT createRequestRelTimeRar(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<TRequestRelTimeRar>(o, p);
}
HRESULT createRequestSrc(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TRequestSrc>(o, p); }
HRESULT createRequestSrcRar(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TRequestSrcRar>(o, p); }

}  // namespace curvesrv
