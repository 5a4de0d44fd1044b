// TrendSets: the trend family (a family header, a unit array, an argument array and an ordered
// list of trends) and the drop target that adds a dropped trend.
//
// Stream: the trends (count, then one interface record per trend, as ITrend), the family header
// (as IFamilyHeader), the unit array (as IUnitHeaderArray), the argument array (as IArg3_Array).
// A stream whose trend list holds an empty record is refused.
//
// The family holds references: a trend added to two families is one object. AddTrend keeps
// every listed trend with a tag header and the family's format, the tag identifiers unique and,
// unless the format is 4, at most 33 trends. A setter that refuses its argument keeps what the
// family held.
#include <vector>

#include "trendsets.h"

namespace ts {
namespace {

using TrendList = std::vector<qx::ComPtr<ITrend>>;

// Keeps an ordered group of trends that share one data format and accepts further trends by drag
// and drop. The ITrendSets methods hold the rules; the IOLETrendSets methods mostly convert
// interface pointers through getAsTwin and putNative and then call them, so both kinds of caller
// meet the same checks. A header has to be set before trends or arguments, because the format they
// are checked against is read from it anew through getFamilyFormat. Drop unmarshals a trend and
// passes it to the same AddTrend.
class TrendSets final : public ISupportErrorInfo,
                        public qx::DispatchImpl<TrendSets, IOLETrendSets>,
                        public CMarshalMBVT<TrendSets>,
                        public ITrendSets,
                        public IDropTarget,
                        public TsObject<TrendSets>,
                        private LiveObject {
 public:
  explicit TrendSets(IUnknown* outer) : TsObject(outer) {}

  TS_DELEGATING_UNKNOWN()
  IUnknown* identity() { return static_cast<ITrendSets*>(this); }
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<TrendSets, ITrendSets, IOLETrendSets, IDispatch, ISupportErrorInfo, IMarshal,
                               IDropTarget>(this, riid);
  }
  static qx::DispTable<IOLETrendSets> dispTable() { return kDispTable; }
  static const CLSID& marshalClassId() { return CLSID_TrendSets; }
  void buildMarshalMembers(Members& m) {
    // The order in which members are added is the order of the stream, so moving one of these
    // lines makes streams unreadable to a partner that keeps the old order.
    m.push_back(std::make_unique<CMarshalHelperStdVectorT<TrendList, CMarshalHelperCComInterfaceMemberT<ITrend>>>(
        trends_, IID_ITrend));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IFamilyHeader>>(header_, IID_IFamilyHeader));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IUnitHeaderArray>>(units_, IID_IUnitHeaderArray));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IArg3_Array>>(args_, IID_IArg3_Array));
  }
  // findTag_byID and getTag_atIndex use list entries without a null test, so an empty one must not
  // get in. A missing header, unit array or argument array is acceptable, as the methods that use
  // them test for null.
  HRESULT validateUnmarshaled() {
    for (const auto& t : trends_)
      if (!t) return RPC_E_INVALID_DATA;
    return S_OK;
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IOLETrendSets ? S_OK : S_FALSE; }

  // ---- ITrendSets ----
  HRESULT getFamilyFormat(GUID* pIID) override {
    if (!pIID) return E_INVALIDARG;
    // No header object is an error, while a header that gives no record, or holds an unlisted
    // format, answers S_FALSE.
    if (!header_) return TRENDSETS_E_NOHEADER;
    const tTrendSetsHeader* h = header_->getTrendSetsHeaderPtr();
    if (!h) return S_FALSE;
    const IID* iid = nullptr;
    // Format 1 is split by argument type: with kTrendArgTime it gives IID_IData1_1_Array, with
    // kTrendArgValue IID_IData1_2_Array, with anything else nothing. Formats 3 and 4 give the same
    // identifier; in this class they differ only in the trend limit in AddTrend.
    switch (h->fDataFormatID) {
      case 1:
        iid = h->fArgTypeID == kTrendArgTime ? &IID_IData1_1_Array
              : h->fArgTypeID == kTrendArgValue ? &IID_IData1_2_Array
                                                : nullptr;
        break;
      case 2:
        iid = &IID_IData2_Array;
        break;
      case 3:
      case 4:
        iid = &IID_IData3_Array;
        break;
      default:
        break;
    }
    // S_FALSE counts as success for the FAILED macro, so callers must compare with S_OK. The
    // output is left unwritten in this case.
    if (!iid) return S_FALSE;
    *pIID = *iid;
    return S_OK;
  }
  HRESULT setHeader(REFIID iid, IUnknown* pHeader) override {
    if (!pHeader || iid != IID_IFamilyHeader) return E_INVALIDARG;
    qx::ComPtr<IFamilyHeader> h;
    // The query goes into a local pointer, so header_ keeps its old object until the new one is
    // known to fit; the move then releases the old one.
    if (FAILED(pHeader->QueryInterface(IID_IFamilyHeader, h.put_void())) || !h) return TRENDSETS_E_NOTFAMILYHEADER;
    header_ = std::move(h);
    return S_OK;
  }
  HRESULT getHeader(REFIID iid, void** ppHeader) override {
    if (!ppHeader || iid != IID_IFamilyHeader) return E_INVALIDARG;
    *ppHeader = nullptr;
    if (!header_) return TRENDSETS_E_NOHEADER;
    // QueryInterface adds a reference that belongs to the caller, who has to release it.
    return header_->QueryInterface(iid, ppHeader) == S_OK ? S_OK : TRENDSETS_E_NOTFAMILYHEADER;
  }
  // A borrowed pointer without a reference of its own: it must not be used after the header object
  // is gone, for instance once setHeader has replaced it and nobody else holds it.
  tTrendSetsHeader* getDataHeaderPtr() override { return header_ ? header_->getTrendSetsHeaderPtr() : nullptr; }
  HRESULT setUnitArray(REFIID iid, IUnknown* pUnits) override {
    if (!pUnits || iid != IID_IUnitHeaderArray) return E_INVALIDARG;
    qx::ComPtr<IUnitHeaderArray> u;
    if (pUnits->QueryInterface(IID_IUnitHeaderArray, u.put_void()) != S_OK || !u) return TRENDSETS_E_NOTUNITS;
    units_ = std::move(u);
    return S_OK;
  }
  HRESULT getUnitArray(REFIID iid, void** ppUnits) override {
    if (!ppUnits || iid != IID_IUnitHeaderArray) return E_INVALIDARG;
    *ppUnits = nullptr;
    if (!units_) return TRENDSETS_E_NOUNITS;
    return units_->QueryInterface(iid, ppUnits) == S_OK ? S_OK : TRENDSETS_E_NOTUNITS;
  }
  HRESULT getTagCount(ULONG* pCnt) override {
    if (!pCnt) return E_INVALIDARG;
    *pCnt = static_cast<ULONG>(trends_.size());
    return S_OK;
  }
  HRESULT AddTrend(REFIID iid, IUnknown* pTrend) override {
    if (!pTrend || iid != IID_ITrend) return E_INVALIDARG;
    const size_t n = trends_.size();
    if (!header_) return TRENDSETS_E_CANNOTADD;
    const tTrendSetsHeader* h = header_->getTrendSetsHeaderPtr();
    // The count is tested before the add. With the limit of 33, the 33rd trend sees n = 32 and
    // passes, the 34th sees n = 33 and is refused. Format 4 skips the limit.
    if (!h || (h->fDataFormatID != 4 && n >= kTrendSetsMaxTrends)) return TRENDSETS_E_CANNOTADD;
    qx::ComPtr<ITrend> trend;
    if (FAILED(pTrend->QueryInterface(IID_ITrend, trend.put_void())) || !trend) return TRENDSETS_E_NOTTREND;
    GUID trendFormat{}, familyFormat{};
    HRESULT hr = trend->getDataFormat(&trendFormat);
    // Anything but S_OK ends the add and is handed on unchanged, S_FALSE included, so a result
    // that is not a failure code can still mean that nothing was added.
    if (hr != S_OK) return hr;
    if ((hr = getFamilyFormat(&familyFormat)) != S_OK) return hr;
    if (trendFormat != familyFormat) return TRENDSETS_E_FORMAT;
    const tTagHeader* tag = trend->getTagHeaderPtr();
    // A trend without a tag header could never be found by identifier again, so it is refused with
    // the same code as a duplicate.
    if (!tag) return TRENDSETS_E_TAGID;
    LONG index = -1;
    // S_OK from the search means that the identifier is already taken.
    if (findTag_byID(tag->fTagID, &index) == S_OK) return TRENDSETS_E_TAGID;
    try {
      // The list takes over the reference that QueryInterface gave; if growing the list throws,
      // the local pointer still releases it.
      trends_.push_back(std::move(trend));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT AddTrendFamily(REFIID iid, IUnknown* pFamilyTrend) override {
    if (!pFamilyTrend || iid != IID_ITrendSets) return E_INVALIDARG;
    qx::ComPtr<ITrendSets> other;
    if (FAILED(pFamilyTrend->QueryInterface(IID_ITrendSets, other.put_void())) || !other) return TRENDSETS_E_NOTFAMILY;
    GUID otherFormat{}, ownFormat{};
    HRESULT hr = other->getFamilyFormat(&otherFormat);
    if (hr != S_OK) return hr;
    if ((hr = getFamilyFormat(&ownFormat)) != S_OK) return hr;
    // Comparing the families first refuses a mismatch before a single trend has been added.
    if (otherFormat != ownFormat) return TRENDSETS_E_FAMILYFORMAT;
    ULONG count = 0;
    if (FAILED(other->getTagCount(&count))) return S_FALSE;
    for (ULONG i = 0; i < count; ++i) {
      qx::ComPtr<ITrend> trend;
      // The index parameter is a USHORT, so 65536 would wrap to 0 and fetch the first trend again;
      // the range test therefore comes first.
      if (i > 0xFFFF || other->getTag_atIndex(IID_ITrend, static_cast<USHORT>(i), trend.put_void()) != S_OK)
        return TRENDSETS_E_NOTTREND;
      // Trends are added one by one and stay added. If the third of five is refused, the first two
      // remain and the third's code is returned. A non-empty family added to itself is refused at
      // its first trend.
      if ((hr = AddTrend(IID_ITrend, trend.get())) != S_OK) return hr;
    }
    return S_OK;
  }
  HRESULT delTag(ULONG tagID) override {
    LONG index = -1;
    HRESULT hr = findTag_byID(tagID, &index);
    if (hr != S_OK) return hr;
    // Erasing releases the family's reference and moves later trends down by one index, so indexes
    // obtained earlier have to be looked up again.
    trends_.erase(trends_.begin() + index);
    return S_OK;
  }
  HRESULT delTagSet(REFIID iid, IUnknown* pTagIDs) override {
    if (!pTagIDs || iid != IID_ITagID_Array) return E_INVALIDARG;
    qx::ComPtr<ITagID_Array> ids;
    HRESULT hr = pTagIDs->QueryInterface(IID_ITagID_Array, ids.put_void());
    if (FAILED(hr)) return hr;
    if (!ids) return E_NOINTERFACE;
    const ULONG* first = ids->first();
    // An array without elements gives a null pointer; nothing is removed and the answer is
    // S_FALSE.
    if (!first) return S_FALSE;
    // Copied first: the identifiers may belong to an array the caller changes meanwhile.
    std::vector<ULONG> list;
    try {
      list.assign(first, first + ids->GetCount());
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // Stops at the first identifier that is not listed, without restoring earlier ones: for 5, 9,
    // 7 with 9 missing, 5 is removed, 7 stays and the result is TRENDSETS_E_NOTAG.
    for (ULONG id : list)
      if ((hr = delTag(id)) != S_OK) return hr;
    return S_OK;
  }
  HRESULT getTag_atIndex(REFIID iid, USHORT tagIndex, void** ppTag) override {
    if (!ppTag || iid != IID_ITrend) return E_INVALIDARG;
    if (tagIndex >= trends_.size()) return E_INVALIDARG;
    *ppTag = nullptr;
    return trends_[tagIndex]->QueryInterface(iid, ppTag) == S_OK ? S_OK : TRENDSETS_E_NOTTREND;
  }
  HRESULT getTag_atID(REFIID iid, ULONG tagID, void** ppTag) override {
    LONG index = -1;
    // The search runs before iid and ppTag are checked, which getTag_atIndex does. An unknown
    // identifier therefore answers TRENDSETS_E_NOTAG and leaves the output untouched.
    HRESULT hr = findTag_byID(tagID, &index);
    if (hr != S_OK) return hr;
    return getTag_atIndex(iid, static_cast<USHORT>(index), ppTag);
  }
  // The pointer is untyped and borrowed: getFamilyFormat tells which kind of array the family
  // works with, and the trend must stay alive while the pointer is used. An index out of range
  // gives null, not an error code.
  void* getTagData_atIndex(USHORT tagIndex) override {
    return tagIndex < trends_.size() ? trends_[tagIndex]->getTagDataPtr() : nullptr;
  }
  tTagHeader* getTagHeader_atIndex(USHORT tagIndex) override {
    return tagIndex < trends_.size() ? trends_[tagIndex]->getTagHeaderPtr() : nullptr;
  }
  HRESULT setArg3Tag(REFIID iid, IUnknown* pArg3_Data) override {
    if (!pArg3_Data || iid != IID_IArg3_Array) return E_INVALIDARG;
    GUID format{};
    HRESULT hr = getFamilyFormat(&format);
    if (hr != S_OK) return hr;
    // Arguments go only with header formats 3 and 4, which share this identifier, so the header
    // has to be set first.
    if (format != IID_IData3_Array) return TRENDSETS_E_NOTFORMAT3;
    qx::ComPtr<IArg3_Array> a;
    if (pArg3_Data->QueryInterface(IID_IArg3_Array, a.put_void()) != S_OK || !a) return TRENDSETS_E_NOTARGS;
    args_ = std::move(a);
    return S_OK;
  }
  HRESULT getArg3Tag(REFIID iid, void** ppAgr3_Data) override {
    if (!ppAgr3_Data || iid != IID_IArg3_Array) return E_INVALIDARG;
    if (!args_) return TRENDSETS_E_NOARGS;
    *ppAgr3_Data = nullptr;
    GUID format{};
    HRESULT hr = getFamilyFormat(&format);
    if (hr != S_OK) return hr;
    // The format is tested again on reading because the header may have been replaced since. The
    // arguments are then refused but kept, and can be read again once a fitting header is back.
    if (format != IID_IData3_Array) return TRENDSETS_E_NOTFORMAT3;
    return args_->QueryInterface(iid, ppAgr3_Data) == S_OK ? S_OK : TRENDSETS_E_NOTARGS;
  }

  // ---- IOLETrendSets ----
  HRESULT get_FamilyFormat(GUID* pVal) override { return getFamilyFormat(pVal); }
  HRESULT get_Header(IOLEFamilyHeader** pVal) override {
    return getAsTwin<IFamilyHeader>(pVal, IID_IOLEFamilyHeader,
                                    [&](void** p) { return getHeader(IID_IFamilyHeader, p); });
  }
  HRESULT put_Header(IOLEFamilyHeader* newVal) override {
    return putNative<IFamilyHeader>(newVal, IID_IFamilyHeader,
                                    [&](IUnknown* p) { return setHeader(IID_IFamilyHeader, p); });
  }
  HRESULT get_UnitArray(IOLEUnitHeaderArray** pVal) override {
    return getAsTwin<IUnitHeaderArray>(pVal, IID_IOLEUnitHeaderArray,
                                       [&](void** p) { return getUnitArray(IID_IUnitHeaderArray, p); });
  }
  HRESULT put_UnitArray(IOLEUnitHeaderArray* newVal) override {
    return putNative<IUnitHeaderArray>(newVal, IID_IUnitHeaderArray,
                                       [&](IUnknown* p) { return setUnitArray(IID_IUnitHeaderArray, p); });
  }
  HRESULT get_TagCount(ULONG* pVal) override { return getTagCount(pVal); }
  HRESULT AddTrend(IOLETrend* pTrend) override {
    // The two-argument call picks the native overload of the same name, so this is no recursion.
    return putNative<ITrend>(pTrend, IID_ITrend, [&](IUnknown* p) { return AddTrend(IID_ITrend, p); });
  }
  HRESULT AddTrendFamily(IOLETrendSets* pTrendSets) override {
    return putNative<ITrendSets>(pTrendSets, IID_ITrendSets,
                                 [&](IUnknown* p) { return AddTrendFamily(IID_ITrendSets, p); });
  }
  HRESULT RemoveTrend(ULONG dwTagID) override { return delTag(dwTagID); }
  HRESULT RemoveTrendSet(IOLETagID_Array* pTagIDArray) override {
    return putNative<ITagID_Array>(pTagIDArray, IID_ITagID_Array,
                                   [&](IUnknown* p) { return delTagSet(IID_ITagID_Array, p); });
  }
  HRESULT get_TrendByIndex(USHORT dwTrendIndex, IOLETrend** pVal) override {
    return getAsTwin<ITrend>(pVal, IID_IOLETrend,
                             [&](void** p) { return getTag_atIndex(IID_ITrend, dwTrendIndex, p); });
  }
  HRESULT get_TrendByID(ULONG dwTagID, IOLETrend** pVal) override {
    return getAsTwin<ITrend>(pVal, IID_IOLETrend, [&](void** p) { return getTag_atID(IID_ITrend, dwTagID, p); });
  }
  HRESULT get_Arg3Tag(IOLEArg3_Array** pVal) override {
    return getAsTwin<IArg3_Array>(pVal, IID_IOLEArg3_Array, [&](void** p) { return getArg3Tag(IID_IArg3_Array, p); });
  }
  HRESULT put_Arg3Tag(IOLEArg3_Array* newVal) override {
    return putNative<IArg3_Array>(newVal, IID_IArg3_Array, [&](IUnknown* p) { return setArg3Tag(IID_IArg3_Array, p); });
  }

  // ---- IDropTarget ----
  HRESULT DragEnter(IDataObject* pDataObj, DWORD, POINTL, DWORD* pdwEffect) override {
    // Cleared before any early return, so that the answer of a previous drag cannot show up in
    // DragOver.
    accepting_ = false;
    if (!pdwEffect) return S_OK;
    *pdwEffect = DROPEFFECT_NONE;
    if (!pDataObj) return S_OK;
    FORMATETC f = trendFormat();
    // Asks only whether a trend stream is on offer. The trend itself is not read until Drop, so
    // one with the wrong format or a duplicate identifier still shows MOVE while it is dragged.
    if (pDataObj->QueryGetData(&f) == S_OK) {
      accepting_ = true;
      *pdwEffect = DROPEFFECT_MOVE;
    }
    return S_OK;
  }
  // Repeats what DragEnter decided.
  HRESULT DragOver(DWORD, POINTL, DWORD* pdwEffect) override {
    if (pdwEffect) *pdwEffect = accepting_ ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT DragLeave() override {
    accepting_ = false;
    return S_OK;
  }
  // MOVE only when the family took the trend (a source deletes its trend on MOVE).
  HRESULT Drop(IDataObject* pDataObj, DWORD, POINTL, DWORD* pdwEffect) override {
    accepting_ = false;
    if (!pdwEffect) return S_OK;
    *pdwEffect = DROPEFFECT_NONE;
    if (!pDataObj) return S_OK;
    FORMATETC f = trendFormat();
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    if (pDataObj->GetData(&f, &medium) != S_OK) return E_INVALIDARG;
    // A stream medium was asked for, but the answer is checked before pstm is used, and another
    // medium is released here since this method owns it.
    if (medium.tymed != TYMED_ISTREAM || !medium.pstm) {
      ReleaseStgMedium(&medium);
      return E_INVALIDARG;
    }
    IStream* stm = medium.pstm;
    // Without pUnkForRelease the medium's stream reference belongs to this method and is used up
    // by CoGetInterfaceAndReleaseStream, so ReleaseStgMedium must not be called as well. With it,
    // the medium needs its own release, and the extra reference has to be taken before that.
    if (medium.pUnkForRelease) {
      stm->AddRef();  // CoGetInterfaceAndReleaseStream takes this reference; the medium keeps its own
      ReleaseStgMedium(&medium);
    }
    qx::ComPtr<ITrend> trend;
    // A refusal by AddTrend is not reported as an error: Drop answers S_OK and the effect stays
    // NONE, which tells the source to keep its trend.
    if (CoGetInterfaceAndReleaseStream(stm, IID_ITrend, trend.put_void()) == S_OK && trend &&
        AddTrend(IID_ITrend, trend.get()) == S_OK)
      *pdwEffect = DROPEFFECT_MOVE;
    return S_OK;
  }

  // The index of the first listed trend whose tag identifier is tagID (a trend without tag
  // header matches none); -1 and TRENDSETS_E_NOTAG when none is.
  HRESULT findTag_byID(ULONG tagID, LONG* index) {
    for (size_t i = 0; i < trends_.size(); ++i) {
      const tTagHeader* tag = trends_[i]->getTagHeaderPtr();
      if (tag && tag->fTagID == tagID) {
        *index = static_cast<LONG>(i);
        return S_OK;
      }
    }
    *index = -1;
    return TRENDSETS_E_NOTAG;
  }

 private:
  // DragEnter and Drop share this description, so what is asked about is also what is fetched. A
  // stream is required because Drop unmarshals the trend from it.
  static FORMATETC trendFormat() {
    FORMATETC f{};
    f.cfFormat = trendClipboardFormat();
    f.ptd = nullptr;
    f.dwAspect = DVASPECT_CONTENT;
    f.lindex = -1;
    f.tymed = TYMED_ISTREAM;
    return f;
  }
  // A native getter's object handed out as its automation twin.
  template <class Native, class Twin, class Get>
  static HRESULT getAsTwin(Twin** pVal, REFIID twinIid, Get get) {
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    // n holds the getter's reference and drops it on return; the query for the twin adds the one
    // the caller owns. A getter's answer other than S_OK is passed on with the output null.
    qx::ComPtr<Native> n;
    HRESULT hr = get(n.put_void());
    if (hr != S_OK) return hr;
    return n->QueryInterface(twinIid, reinterpret_cast<void**>(pVal));
  }
  // An automation argument handed to a native setter; one that is not the native kind changes
  // nothing.
  template <class Native, class Put>
  static HRESULT putNative(IUnknown* arg, REFIID nativeIid, Put put) {
    if (!arg) return E_INVALIDARG;
    qx::ComPtr<Native> n;
    HRESULT hr = arg->QueryInterface(nativeIid, n.put_void());
    // The query's own code is returned, so an unsuitable automation argument gives, for example,
    // E_NOINTERFACE and not TRENDSETS_E_NOTTREND.
    if (FAILED(hr)) return hr;
    return put(n.get());
  }

  // The two members listed are the ones whose parameters are plain ULONGs; the others take or
  // return interface pointers or a GUID.
  static constexpr auto kDispTable = [] {
    using D = qx::DispBuilder<IOLETrendSets>;
    return qx::makeDispTable<IOLETrendSets>(D::get<&IOLETrendSets::get_TagCount>(u"TagCount", 14),
                                            D::method<&IOLETrendSets::RemoveTrend>(u"RemoveTrend", 17))
        .withTypeInfo(u"IOLETrendSets");
  }();

  // The position in the list is the trend's index. No entry is null: AddTrend refuses null and
  // validateUnmarshaled refuses a stream that holds one.
  TrendList trends_;
  qx::ComPtr<IFamilyHeader> header_;
  qx::ComPtr<IUnitHeaderArray> units_;
  qx::ComPtr<IArg3_Array> args_;
  // Has a meaning only between DragEnter and the DragLeave or Drop that ends the drag, and is not
  // part of the stream.
  bool accepting_ = false;
};

}  // namespace

HRESULT createTrendSets(IUnknown* outer, REFIID riid, void** ppv) { return createObject<TrendSets>(outer, riid, ppv); }

}  // namespace ts
