// Trend: one tag header and one typed data array (four slots, at most one set), and the data
// object, format enumerator and drop source of the drag of one trend.
//
// Stream: the tag header (as ITagHeader), then the four slots in the order 1_1, 1_2, 2, 3, each an
// interface record (presence word, then the packet). A stream with more than one slot set is
// refused. A setter that refuses its argument keeps what the trend held.
#include <cstring>

#include "trendsets.h"

namespace ts {
namespace {

// Keeps one trend and gives it out through the native interface, the automation interface and a
// by-value packet, which is also what a drag carries. setData and put_Data both go through
// storeSlot, which empties the four slots before it fills one, so the getters can test the slots
// in a fixed order and stop at the first one set. Reading a stream fills the members without
// storeSlot, and validateUnmarshaled makes up for that afterwards. In a drag, EnumFormatEtc offers
// the one format, QueryGetData checks a request against it and GetData marshals the trend into a
// new stream. The enumerator is this same object, so it shares the trend's reference count.
class Trend final : public ISupportErrorInfo,
                    public qx::DispatchImpl<Trend, IOLETrend>,
                    public CMarshalMBVT<Trend>,
                    public ITrend,
                    public IDropSource,
                    public IDataObject,
                    public IEnumFORMATETC,
                    public TsObject<Trend>,
                    private LiveObject {
 public:
  explicit Trend(IUnknown* outer) : TsObject(outer) {
    // QueryGetData compares requests with this same value, so the format the enumerator offers is
    // one that GetData accepts.
    format_.cfFormat = trendClipboardFormat();
    format_.ptd = nullptr;
    format_.dwAspect = DVASPECT_CONTENT;
    format_.lindex = -1;
    format_.tymed = TYMED_ISTREAM;
  }

  // These three calls go to the controlling unknown, so inside an aggregate a QueryInterface made
  // by this class is answered by the outer object.
  TS_DELEGATING_UNKNOWN()
  IUnknown* identity() { return static_cast<ITrend*>(this); }
  // Reached from the inner unknown for every IID but IUnknown. The pointer carries no reference
  // yet: the caller casts it to IUnknown and adds one, so it must point at an interface of the
  // object.
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<Trend, ITrend, IOLETrend, IDispatch, ISupportErrorInfo, IMarshal, IDropSource,
                               IDataObject, IEnumFORMATETC>(this, riid);
  }
  static qx::DispTable<IOLETrend> dispTable() {
    qx::DispTable<IOLETrend> t;
    t.typeInfoIid = &IID_IOLETrend;
    t.typeName = u"IOLETrend";
    return t;
  }
  static const CLSID& marshalClassId() { return CLSID_Trend; }
  // The order of these lines is the order in the stream. Moving one changes the packet, and
  // streams already written could no longer be read.
  void buildMarshalMembers(Members& m) {
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<ITagHeader>>(tag_, IID_ITagHeader));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IData1_1_Array>>(d11_, IID_IData1_1_Array));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IData1_2_Array>>(d12_, IID_IData1_2_Array));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IData2_Array>>(d2_, IID_IData2_Array));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IData3_Array>>(d3_, IID_IData3_Array));
  }
  // An empty trend is valid, as is one with a single slot. A stream with 1_1 and 3 both present
  // gives set == 2 and is refused; otherwise the getters would show 1_1 and hide 3.
  HRESULT validateUnmarshaled() {
    const int set = (d11_ ? 1 : 0) + (d12_ ? 1 : 0) + (d2_ ? 1 : 0) + (d3_ ? 1 : 0);
    return set > 1 ? RPC_E_INVALID_DATA : S_OK;
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IOLETrend ? S_OK : S_FALSE; }

  // ---- ITrend ----
  HRESULT getDataFormat(GUID* pIID) override {
    if (!pIID) return E_INVALIDARG;
    const IID* iid = setSlotIid();
    // With no data set the output is left as it was, so the caller must look at the result before
    // using it.
    if (!iid) return S_FALSE;
    *pIID = *iid;
    return S_OK;
  }
  HRESULT getDataCount(ULONG* pCnt) override {
    if (!pCnt) return E_INVALIDARG;
    IBaseArray* a = setSlot();
    if (!a) return S_FALSE;
    *pCnt = a->GetCount();
    return S_OK;
  }
  // The record belongs to the header held in tag_ and no reference is added, so the pointer must
  // not be used once the trend has dropped that header.
  tTagHeader* getTagHeaderPtr() override { return tag_ ? tag_->getDataPtr() : nullptr; }
  void* getTagDataPtr() override {
    if (d11_) return d11_->first();
    if (d12_) return d12_->first();
    if (d2_) return d2_->first();
    if (d3_) return d3_->first();
    return nullptr;
  }
  // The IID alone picks the slot, and the object must then answer that very interface. An unknown
  // IID is refused before any slot is touched.
  HRESULT setData(REFIID iid, IUnknown* pData) override {
    if (!pData) return E_INVALIDARG;
    if (iid == IID_IData1_1_Array) return storeSlot(pData, iid, d11_);
    if (iid == IID_IData1_2_Array) return storeSlot(pData, iid, d12_);
    if (iid == IID_IData2_Array) return storeSlot(pData, iid, d2_);
    if (iid == IID_IData3_Array) return storeSlot(pData, iid, d3_);
    return E_INVALIDARG;
  }
  HRESULT setHeader(REFIID iid, IUnknown* pHeader) override {
    if (!pHeader || iid != IID_ITagHeader) return E_INVALIDARG;
    qx::ComPtr<ITagHeader> h;
    // The second test catches an object that reports success but hands back no pointer; moving
    // that into tag_ would lose the header held.
    if (FAILED(pHeader->QueryInterface(IID_ITagHeader, h.put_void())) || !h) return TRENDSETS_E_NOTTAGHEADER;
    tag_ = std::move(h);
    return S_OK;
  }
  HRESULT getData(REFIID iid, void** ppData) override {
    if (!ppData) return E_INVALIDARG;
    *ppData = nullptr;
    const IID* set = setSlotIid();
    // Only the IID of the slot that is set gets an answer. S_FALSE counts as a success code, so
    // callers must compare with S_OK; FAILED would let the null pointer through.
    if (!set || iid != *set) return S_FALSE;
    return setSlot()->QueryInterface(iid, ppData);
  }
  HRESULT getHeader(REFIID iid, void** ppHeader) override {
    if (!ppHeader || iid != IID_ITagHeader) return E_INVALIDARG;
    if (!tag_) return TRENDSETS_E_NOTAGHEADER;
    *ppHeader = nullptr;
    return tag_->QueryInterface(iid, ppHeader) == S_OK ? S_OK : TRENDSETS_E_NOTTAGHEADER;
  }

  // ---- IOLETrend ----
  HRESULT get_Header(IOLETagHeader** pVal) override {
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    qx::ComPtr<ITagHeader> h;
    // A missing header comes back as getHeader's own error, with the output already null.
    HRESULT hr = getHeader(IID_ITagHeader, h.put_void());
    if (hr != S_OK) return hr;
    return h->QueryInterface(IID_IOLETagHeader, reinterpret_cast<void**>(pVal));
  }
  HRESULT put_Header(IOLETagHeader* newVal) override {
    if (!newVal) return E_INVALIDARG;
    qx::ComPtr<ITagHeader> h;
    HRESULT hr = newVal->QueryInterface(IID_ITagHeader, h.put_void());
    if (FAILED(hr)) return hr;
    return setHeader(IID_ITagHeader, h.get());
  }
  HRESULT get_DataFormat(GUID* pVal) override { return getDataFormat(pVal); }
  HRESULT get_Data(IUnknown** pVal) override {
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    // Unlike getData, this gives the array's automation interface, and the caller need not know
    // the format.
    if (d11_) return d11_->QueryInterface(IID_IOLEData1_1_Array, reinterpret_cast<void**>(pVal));
    if (d12_) return d12_->QueryInterface(IID_IOLEData1_2_Array, reinterpret_cast<void**>(pVal));
    if (d2_) return d2_->QueryInterface(IID_IOLEData2_Array, reinterpret_cast<void**>(pVal));
    if (d3_) return d3_->QueryInterface(IID_IOLEData3_Array, reinterpret_cast<void**>(pVal));
    return S_FALSE;
  }
  // Stored in the first slot whose interface the argument answers.
  HRESULT put_Data(IUnknown* newVal) override {
    if (!newVal) return E_INVALIDARG;
    // A failed try returns before the slots are cleared, so trying in turn is harmless: a format-2
    // array fails twice and is then stored in d2_. For an object that answers several of these
    // interfaces, the order decides.
    if (storeSlot(newVal, IID_IData1_1_Array, d11_) == S_OK) return S_OK;
    if (storeSlot(newVal, IID_IData1_2_Array, d12_) == S_OK) return S_OK;
    if (storeSlot(newVal, IID_IData2_Array, d2_) == S_OK) return S_OK;
    if (storeSlot(newVal, IID_IData3_Array, d3_) == S_OK) return S_OK;
    return E_INVALIDARG;
  }

  // ---- IDataObject ----
  HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override {
    if (!pformatetcIn || !pmedium) return E_INVALIDARG;
    HRESULT hr = QueryGetData(pformatetcIn);
    if (hr != S_OK) return hr;
    qx::ComPtr<ITrend> self;
    if (FAILED(QueryInterface(IID_ITrend, self.put_void())) || !self) return TRENDSETS_E_NOTTREND;
    // A by-value packet (a copy of the trend), read back with CoGetInterfaceAndReleaseStream.
    qx::ComPtr<IStream> stm;
    // TRUE ties the memory to the stream: it is freed with the stream's last reference.
    if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, stm.put()))) return hr;
    if (FAILED(hr = CoMarshalInterface(stm.get(), IID_ITrend, self.get(), MSHCTX_INPROC, nullptr,
                                       MSHLFLAGS_NORMAL)))
      return hr;
    LARGE_INTEGER zero{};
    // Marshaling leaves the position behind the packet; without going back, the receiver would
    // start reading at the end.
    if (FAILED(hr = stm->Seek(zero, STREAM_SEEK_SET, nullptr))) return hr;
    pmedium->tymed = TYMED_ISTREAM;
    // The caller now owns the stream's reference. With pUnkForRelease null, releasing the medium
    // releases the stream.
    pmedium->pstm = stm.detach();
    pmedium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) override {
    // Here the caller supplies the stream and keeps it. The packet is written at its current
    // position, and the position is not moved back.
    if (!pformatetc || !pmedium || pmedium->tymed != TYMED_ISTREAM || !pmedium->pstm) return E_INVALIDARG;
    HRESULT hr = QueryGetData(pformatetc);
    if (hr != S_OK) return hr;
    return CoMarshalInterface(pmedium->pstm, IID_ITrend, static_cast<ITrend*>(this), MSHCTX_NOSHAREDMEM, nullptr,
                              MSHLFLAGS_NORMAL);
  }
  // The first mismatch decides the code, so a request wrong in both format and medium gets
  // DV_E_FORMATETC. The target device and lindex are not looked at.
  HRESULT QueryGetData(FORMATETC* pformatetc) override {
    if (!pformatetc) return E_INVALIDARG;
    if (pformatetc->cfFormat != format_.cfFormat) return DV_E_FORMATETC;
    if (pformatetc->tymed != TYMED_ISTREAM) return DV_E_TYMED;
    if (pformatetc->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    return S_OK;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) override {
    if (!pformatectIn || !pformatetcOut) return E_INVALIDARG;
    *pformatetcOut = *pformatectIn;
    pformatetcOut->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC** ppenumFormatEtc) override {
    if (!ppenumFormatEtc) return E_INVALIDARG;
    // The object outlives an enumeration, which leaves the position at 1; without the rewind a
    // later one would find no format.
    enumPosition_ = 0;
    *ppenumFormatEtc = static_cast<IEnumFORMATETC*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  // ---- IEnumFORMATETC (one position, shared by every enumerator handed out) ----
  HRESULT Next(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) override {
    if (!rgelt || !pceltFetched) return E_INVALIDARG;
    if (enumPosition_ == 1) {
      *pceltFetched = 0;
      return S_FALSE;
    }
    rgelt[0] = format_;
    *pceltFetched = 1;
    enumPosition_ = 1;
    // There is a single format to give: Next(3) writes one element, reports 1 fetched and returns
    // S_FALSE, and the call after it reports 0.
    return celt == 1 ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    if (enumPosition_ == 1) return S_FALSE;
    enumPosition_ = 1;
    return celt == 1 ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    enumPosition_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFORMATETC** ppenum) override {
    if (!ppenum) return E_INVALIDARG;
    *ppenum = static_cast<IEnumFORMATETC*>(this);
    AddRef();
    return S_OK;
  }

  // ---- IDropSource ----
  HRESULT QueryContinueDrag(BOOL fEscapePressed, DWORD grfKeyState) override {
    // Escape is tested first, so it cancels even when the button is released at the same moment.
    if (fEscapePressed) return DRAGDROP_S_CANCEL;
    return (grfKeyState & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  // Replaces the data by `data` queried for `iid` into `slot`; a refused argument keeps the data.
  template <class I>
  HRESULT storeSlot(IUnknown* data, REFIID iid, qx::ComPtr<I>& slot) {
    // The query goes into a local first, so a refusal changes nothing. The local also holds a
    // reference across the resets, which keeps the array alive when it is the one already stored.
    qx::ComPtr<I> fresh;
    HRESULT hr = data->QueryInterface(iid, fresh.put_void());
    if (FAILED(hr)) return hr;
    if (!fresh) return E_NOINTERFACE;
    d11_.reset();
    d12_.reset();
    d2_.reset();
    d3_.reset();
    slot = std::move(fresh);
    return S_OK;
  }
  // Must test the slots in the same order as setSlot, since getData takes the IID from one and the
  // pointer from the other.
  const IID* setSlotIid() const {
    if (d11_) return &IID_IData1_1_Array;
    if (d12_) return &IID_IData1_2_Array;
    if (d2_) return &IID_IData2_Array;
    if (d3_) return &IID_IData3_Array;
    return nullptr;
  }
  IBaseArray* setSlot() const {
    if (d11_) return d11_.get();
    if (d12_) return d12_.get();
    if (d2_) return d2_.get();
    if (d3_) return d3_.get();
    return nullptr;
  }

  // Independent of the slots: a header can be set without data and data without a header.
  qx::ComPtr<ITagHeader> tag_;
  qx::ComPtr<IData1_1_Array> d11_;
  qx::ComPtr<IData1_2_Array> d12_;
  qx::ComPtr<IData2_Array> d2_;
  qx::ComPtr<IData3_Array> d3_;
  FORMATETC format_{};
  // 0 while the format is still to be given, 1 once it has been given or skipped.
  uint16_t enumPosition_ = 0;
};

}  // namespace

// createObject drops the creation reference after its query, so a trend asked for an interface it
// lacks is deleted at once.
HRESULT createTrend(IUnknown* outer, REFIID riid, void** ppv) { return createObject<Trend>(outer, riid, ppv); }

}  // namespace ts
