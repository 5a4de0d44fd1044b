// TTextDecoder and TTextEncoder: the COM face of the text settings engine. Neither class locks;
// an object is used by one thread at a time.
#include "textset/textcoder.h"

#include <cstring>
#include <vector>

#include "qx/text.h"

using namespace qx::textset;

namespace {
// A null pointer turns into an empty view, because building a string view from null is undefined.
// SetText, AddLine and AddSubHeaderText therefore treat null as empty text.
std::u16string_view view(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Name outputs are optional: a caller that passes null here still gets the value and the same
// return code.
void fillName(WSTRING_tag* out, const std::u16string& name) {
  if (out) qx::allocWString(name, out);
}

// What ValueGuid answers when there is no GUID of that name. A stored GUID of all ones gives the
// same answer; GetValueGuid tells the two apart by its return code.
constexpr GUID kAllOnesGuid = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
}  // namespace

// ---- TTextDecoder ----

HRESULT TTextDecoder::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  // The object holds several interface bases, each with its own vtable pointer, so every IID needs
  // the cast to its own interface. Handing out plain "this" could give the caller the wrong
  // vtable. Other IIDs, and a null ppv, go to the base class.
  if (ppv && riid == IID_ITextDecoder) return ReturnInterface(static_cast<ITextDecoder*>(this), ppv);
  if (ppv && riid == IID_ITextDecoderExt) return ReturnInterface(static_cast<ITextDecoderExt*>(this), ppv);
  if (ppv && riid == IID_ITextDecoderExt2) return ReturnInterface(static_cast<ITextDecoderExt2*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TTextDecoder::FinalRelease() {
  // The items are dropped before the base call, so this method touches no member after the base
  // class has taken over.
  m_reader.clear();
  TUnknownT::FinalRelease();
}

ITextDecoder* TTextDecoder::createOn(std::u16string_view text) {
  auto* d = new (std::nothrow) TTextDecoder(nullptr);
  if (!d) return nullptr;
  d->m_reader.setText(text);
  return static_cast<ITextDecoder*>(d);  // the reference of the construction goes to the caller
}

// The lookup stops at the first item of the name, whatever its kind. If "a"=int: 1 comes before
// "a"="x", asking for the string "a" gives null although a string of that name exists. The result
// points into m_reader, so it must not be kept across a new load.
const Item* TTextDecoder::byName(LPCWSTR pszName, uint32_t kind, uint32_t otherKind) const {
  if (!pszName) return nullptr;
  size_t i = m_reader.find(pszName);
  if (i == kNotFound) return nullptr;
  const Item& it = m_reader.item(i);
  // Kinds are compared as whole words, not as bit masks. The test of otherKind keeps its default
  // of 0 from matching an item of kind kKindNone.
  return it.kind == kind || (otherKind && it.kind == otherKind) ? &it : nullptr;
}

const Item* TTextDecoder::byIndex(DWORD nIndex, uint32_t kind) const {
  if (nIndex >= m_reader.count()) return nullptr;
  const Item& it = m_reader.item(nIndex);
  return it.kind == kind ? &it : nullptr;
}

STDMETHODIMP TTextDecoder::SetText(LPCWSTR pszText) {
  m_reader.setText(view(pszText));
  return S_OK;
}

// Sections and comments count as items too, so the valid indexes for the ...At methods run from 0
// to this count less one, across all kinds.
STDMETHODIMP TTextDecoder::GetCount(DWORD* pCount) {
  if (!pCount) return E_POINTER;
  *pCount = static_cast<DWORD>(m_reader.count());
  return S_OK;
}

STDMETHODIMP TTextDecoder::GetItemsText(DWORD nFirst, DWORD nLast, WSTRING_tag* pText) {
  if (!pText) return E_POINTER;
  pText->nLength = 0;
  pText->pszText = nullptr;
  // itemsText requires a first index below the count, which is checked here; the last index is
  // clamped there, so 0xFFFFFFFF asks for everything from nFirst on.
  if (nFirst >= m_reader.count() || nLast < nFirst) return S_FALSE;
  return qx::allocWString(m_reader.itemsText(nFirst, nLast), pText);
}

// Each output is optional. The lengths reported are the full ones even when the buffers were too
// small, and truncation still returns S_OK, so a caller compares them with its buffer sizes or
// asks for them first with null buffers.
STDMETHODIMP TTextDecoder::GetValueByIndex(DWORD nIndex, DWORD* pKind, DWORD cchName, LPWSTR pszName,
                                           DWORD* pcchName, DWORD cbData, BYTE* pData, DWORD* pcbData) {
  if (nIndex >= m_reader.count()) return S_FALSE;
  const Item& it = m_reader.item(nIndex);
  if (pKind) *pKind = it.kind;
  if (pszName && cchName) {
    // cchName includes the terminating zero. For the name "Width" and cchName 4, n is min(5, 3) =
    // 3, the buffer gets "Wid" and a zero, and *pcchName becomes 6. The check for a zero cchName
    // above keeps the subtraction from wrapping.
    size_t n = std::min<size_t>(it.name.size(), cchName - 1);
    std::memcpy(pszName, it.name.data(), n * sizeof(char16_t));
    pszName[n] = 0;
  }
  if (pcchName) *pcchName = static_cast<DWORD>(it.name.size() + 1);
  if (pData && cbData) it.copyData(pData, cbData);
  if (pcbData) *pcbData = it.dataLength();
  return S_OK;
}

// Both ends of the range are inclusive. To go on after a hit, call again with nFirst one above the
// returned index. Without a hit *pIndex stays unchanged.
STDMETHODIMP TTextDecoder::FindItem(DWORD nFirst, DWORD nLast, DWORD dwKindMask, LPCWSTR pszPattern, DWORD* pIndex) {
  if (!pIndex) return E_POINTER;
  for (size_t i = nFirst; i <= nLast && i < m_reader.count(); ++i) {
    const Item& it = m_reader.item(i);
    // One shared bit is enough to match. All value kinds share kValueBit, so the mask kKindDword
    // (12) also finds strings (20 & 12 = 4); to find dwords alone, pass kDwordBit (8).
    if ((it.kind & dwKindMask) && (!pszPattern || matchWildcard(pszPattern, it.name))) {
      *pIndex = static_cast<DWORD>(i);
      return S_OK;
    }
  }
  return S_FALSE;
}

STDMETHODIMP TTextDecoder::FindItems(DWORD nFirst, DWORD nLast, DWORD dwKindMask, LPCWSTR pszPattern,
                                     TEXTINDEXLIST_tag* pList) {
  if (!pList) return E_POINTER;
  // The list is emptied first, so it reads as empty when nothing matches or the allocation fails.
  // Finding nothing is S_OK here, while FindItem answers S_FALSE.
  pList->nCount = 0;
  pList->aIndex = nullptr;
  std::vector<DWORD> found;
  for (size_t i = nFirst; i <= nLast && i < m_reader.count(); ++i) {
    const Item& it = m_reader.item(i);
    if ((it.kind & dwKindMask) && (!pszPattern || matchWildcard(pszPattern, it.name)))
      found.push_back(static_cast<DWORD>(i));
  }
  if (found.empty()) return S_OK;
  // The array passes to the caller, who frees it with CoTaskMemFree.
  auto* p = static_cast<DWORD*>(CoTaskMemAlloc(found.size() * sizeof(DWORD)));
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, found.data(), found.size() * sizeof(DWORD));
  pList->nCount = static_cast<DWORD>(found.size());
  pList->aIndex = p;
  return S_OK;
}

STDMETHODIMP TTextDecoder::GetValue(LPCWSTR pszName, DWORD* pKind, DWORD cbBuffer, BYTE* pBuffer, DWORD* pcbLength) {
  if (!pszName) return S_FALSE;
  size_t i = m_reader.find(pszName);
  if (i == kNotFound) return S_FALSE;
  const Item& it = m_reader.item(i);
  if (pKind) *pKind = it.kind;
  if (pBuffer && cbBuffer) it.copyData(pBuffer, cbBuffer);
  if (pcbLength) *pcbLength = it.dataLength();
  return S_OK;
}

STDMETHODIMP TTextDecoder::GetValueDword(LPCWSTR pszName, DWORD* pValue) {
  // A dword and an int hold the same 32 bits, so either kind is accepted: "n"=int: -5 reads as
  // 0xFFFFFFFB. The item is looked up before pValue is checked, so a missing name gives S_FALSE
  // even with a null pValue.
  const Item* it = byName(pszName, kKindDword, kKindInt);
  if (!it) return S_FALSE;
  if (!pValue) return E_POINTER;
  *pValue = it->dword();
  return S_OK;
}

STDMETHODIMP TTextDecoder::GetValueString(LPCWSTR pszName, WSTRING_tag* pValue) {
  const Item* it = byName(pszName, kKindString);
  if (!it) return S_FALSE;
  if (!pValue) return E_POINTER;
  return qx::allocWString(it->text, pValue);
}

STDMETHODIMP TTextDecoder::GetDwordAt(DWORD nIndex, WSTRING_tag* pName, DWORD* pValue) {
  // Stricter than GetValueDword: an int item at this index gives S_FALSE.
  const Item* it = byIndex(nIndex, kKindDword);
  if (!it) return S_FALSE;
  if (pValue) it->copyData(pValue, 4);
  fillName(pName, it->name);
  return S_OK;
}

STDMETHODIMP TTextDecoder::GetStringAt(DWORD nIndex, WSTRING_tag* pName, WSTRING_tag* pValue) {
  const Item* it = byIndex(nIndex, kKindString);
  if (!it) return S_FALSE;
  fillName(pName, it->name);
  if (pValue) qx::allocWString(it->text, pValue);
  return S_OK;
}

STDMETHODIMP TTextDecoder::GetCommentAt(DWORD nIndex, WSTRING_tag* pText) {
  const Item* it = byIndex(nIndex, kKindComment);
  if (!it) return S_FALSE;
  if (!pText) return E_POINTER;
  // A comment has no separate value; its text is kept as the item's name, just as AddComment hands
  // it to the writer. Section headers work the same way.
  return qx::allocWString(it->name, pText);
}

STDMETHODIMP TTextDecoder::GetHeaderAt(DWORD nIndex, WSTRING_tag* pName) {
  const Item* it = byIndex(nIndex, kKindSection);
  if (!it) return S_FALSE;
  if (!pName) return E_POINTER;
  return qx::allocWString(it->name, pName);
}

// The block's inner text is parsed into a decoder of its own, so inner names are looked up there
// and not in this object. The child keeps its own items and is unaffected when this decoder loads
// another text.
STDMETHODIMP TTextDecoder::GetSubHeader(LPCWSTR pszName, ITextDecoder** ppDecoder) {
  const Item* it = byName(pszName, kKindBlock);
  if (!it) return S_FALSE;
  if (!ppDecoder) return E_POINTER;
  *ppDecoder = createOn(it->text);
  return *ppDecoder ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP TTextDecoder::GetSubHeaderAt(DWORD nIndex, WSTRING_tag* pName, ITextDecoder** ppDecoder) {
  const Item* it = byIndex(nIndex, kKindBlock);
  if (!it) return S_FALSE;
  if (!ppDecoder) return E_POINTER;
  *ppDecoder = createOn(it->text);
  if (!*ppDecoder) return E_OUTOFMEMORY;
  fillName(pName, it->name);
  return S_OK;
}

STDMETHODIMP TTextDecoder::GetSubHeaderText(LPCWSTR pszName, WSTRING_tag* pText) {
  const Item* it = byName(pszName, kKindBlock);
  if (!it) return S_FALSE;
  if (!pText) return E_POINTER;
  return qx::allocWString(it->text, pText);
}

STDMETHODIMP TTextDecoder::GetSubHeaderTextAt(DWORD nIndex, WSTRING_tag* pName, WSTRING_tag* pText) {
  const Item* it = byIndex(nIndex, kKindBlock);
  if (!it) return S_FALSE;
  if (!pText) return E_POINTER;
  fillName(pName, it->name);
  return qx::allocWString(it->text, pText);
}

STDMETHODIMP TTextDecoder::GetValueFloat(LPCWSTR pszName, float* pValue) {
  const Item* it = byName(pszName, kKindFloat);
  if (!it) return S_FALSE;
  if (!pValue) return E_POINTER;
  uint32_t bits = it->dword();
  // The stored bits are copied, not converted. 1.5 is held as 0x3FC00000, and a plain assignment
  // from the integer would give 1069547520.0 instead.
  std::memcpy(pValue, &bits, 4);
  return S_OK;
}

STDMETHODIMP TTextDecoder::GetValueLong(LPCWSTR pszName, LONG* pValue) {
  const Item* it = byName(pszName, kKindDword, kKindInt);
  if (!it) return S_FALSE;
  if (!pValue) return E_POINTER;
  *pValue = static_cast<LONG>(it->dword());
  return S_OK;
}

STDMETHODIMP_(ITextDecoder*) TTextDecoder::SubHeader(LPCWSTR pszName) {
  const Item* it = byName(pszName, kKindBlock);
  return it ? createOn(it->text) : nullptr;
}

// The pointer is borrowed from the stored item: the caller must not free it, and it is good only
// until the decoder loads another text or is released.
STDMETHODIMP_(LPCWSTR) TTextDecoder::ValueString(LPCWSTR pszName) {
  const Item* it = byName(pszName, kKindString);
  return it ? it->text.c_str() : u"";
}

STDMETHODIMP_(LONG) TTextDecoder::ValueLong(LPCWSTR pszName) {
  const Item* it = byName(pszName, kKindDword, kKindInt);
  // A missing name and a stored 0 look alike here; GetValueLong tells them apart.
  return it ? static_cast<LONG>(it->dword()) : 0;
}

// Casting to LONG and back keeps all 32 bits, so 0xFFFFFFFB passes through as -5 and comes out
// unchanged.
STDMETHODIMP_(DWORD) TTextDecoder::ValueDword(LPCWSTR pszName) { return static_cast<DWORD>(ValueLong(pszName)); }

STDMETHODIMP_(float) TTextDecoder::ValueFloat(LPCWSTR pszName) {
  const Item* it = byName(pszName, kKindFloat);
  if (!it) return 0.0f;
  uint32_t bits = it->dword();
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// dwKind must be the full kind word, such as 12 for a dword. A single bit like kDwordBit matches
// no dword item, unlike in the FindItem mask.
STDMETHODIMP_(BOOL) TTextDecoder::IsValueOfType(LPCWSTR pszName, DWORD dwKind) {
  return byName(pszName, dwKind) ? TRUE : FALSE;
}

STDMETHODIMP TTextDecoder::GetValueGuid(LPCWSTR pszName, GUID* pValue) {
  const Item* it = byName(pszName, kKindGuid);
  if (!it) return S_FALSE;
  if (!pValue) return E_POINTER;
  *pValue = it->guid();
  return S_OK;
}

STDMETHODIMP TTextDecoder::GetGuidAt(DWORD nIndex, WSTRING_tag* pName, GUID* pValue) {
  const Item* it = byIndex(nIndex, kKindGuid);
  if (!it) return S_FALSE;
  if (pValue) *pValue = it->guid();
  fillName(pName, it->name);
  return S_OK;
}

STDMETHODIMP_(GUID) TTextDecoder::ValueGuid(LPCWSTR pszName) {
  const Item* it = byName(pszName, kKindGuid);
  return it ? it->guid() : kAllOnesGuid;
}

// Start with *pPosition at 0, use the items after each call, and stop when it comes back as 0,
// which means the end was reached. Calling again with that 0 would start over. The text must stay
// unchanged between chunks, since its measured length is reused while the pointer is the same.
STDMETHODIMP TTextDecoder::SetTextSections(LPCWSTR pszText, DWORD nSections, DWORD* pPosition) {
  if (!pPosition) return E_POINTER;
  // No section at all would hand back the same position forever.
  if (nSections == 0) return E_INVALIDARG;
  // A text read on from a position is the text of the call before: its length is measured once,
  // at its start, not again for every chunk (which made reading a long text in chunks cost its
  // length times the number of chunks).
  if (*pPosition == 0 || pszText != m_sectionsText) {
    m_sectionsText = pszText;
    m_sectionsLength = view(pszText).size();
  }
  const size_t next =
      m_reader.setTextSections(std::u16string_view(pszText ? pszText : u"", m_sectionsLength), nSections, *pPosition);
  *pPosition = static_cast<DWORD>(next);
  return S_OK;
}

// ---- TTextEncoder ----

HRESULT TTextEncoder::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_ITextEncoder) return ReturnInterface(static_cast<ITextEncoder*>(this), ppv);
  if (ppv && riid == IID_ITextEncoderExt) return ReturnInterface(static_cast<ITextEncoderExt*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TTextEncoder::FinalRelease() {
  m_writer.clear();
  TUnknownT::FinalRelease();
}

STDMETHODIMP TTextEncoder::Clear() {
  m_writer.clear();
  return S_OK;
}

STDMETHODIMP TTextEncoder::AddValue(DWORD dwKind, LPCWSTR pszName, DWORD cbData, const void* pData,
                                    LPCWSTR pszFloatFormat) {
  return m_writer.addValue(dwKind, pszName, cbData, pData, pszFloatFormat);
}

// The line goes in as it is, without quoting or checks, so the caller must supply a well-formed
// line without its line end.
STDMETHODIMP TTextEncoder::AddLine(LPCWSTR pszText) {
  m_writer.addLine(view(pszText));
  return S_OK;
}

// Reading the text leaves the lines in place, so more can be added afterwards and the whole
// fetched again.
STDMETHODIMP TTextEncoder::GetText(WSTRING_tag* pText) {
  if (!pText) return E_POINTER;
  return qx::allocWString(m_writer.text(), pText);
}

STDMETHODIMP TTextEncoder::AddValueDword(LPCWSTR pszName, DWORD dwValue) {
  // The bytes are laid out low byte first by shifting, whatever the machine's order: 0x12345678
  // becomes 78 56 34 12.
  uint8_t b[4] = {static_cast<uint8_t>(dwValue), static_cast<uint8_t>(dwValue >> 8), static_cast<uint8_t>(dwValue >> 16),
                  static_cast<uint8_t>(dwValue >> 24)};
  return m_writer.addValue(kKindDword, pszName, 4, b, nullptr);
}

STDMETHODIMP TTextEncoder::AddValueString(LPCWSTR pszName, LPCWSTR pszValue) {
  std::u16string_view v = view(pszValue);
  // The size is in bytes and includes the terminating zero: "abc" gives (3 + 1) * 2 = 8.
  return m_writer.addValue(kKindString, pszName, (v.size() + 1) * 2, pszValue ? pszValue : u"", nullptr);
}

STDMETHODIMP TTextEncoder::AddComment(LPCWSTR pszText) {
  return m_writer.addValue(kKindComment, pszText, 0, nullptr, nullptr);
}

STDMETHODIMP TTextEncoder::AddHeader(LPCWSTR pszName) {
  return m_writer.addValue(kKindSection, pszName, 0, nullptr, nullptr);
}

// The new encoder is empty and not linked to this one; its content gets here only through
// AddSubHeader. The caller owns the reference, and null means out of memory.
STDMETHODIMP_(ITextEncoder*) TTextEncoder::CreateEncoder() {
  auto* e = new (std::nothrow) TTextEncoder(nullptr);
  return e ? static_cast<ITextEncoder*>(e) : nullptr;
}

STDMETHODIMP TTextEncoder::AddSubHeader(LPCWSTR pszName, ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  qx::WStringHolder text;
  // The text is taken as it stands now, so lines added to pEncoder later do not appear in this
  // block. Going through the interface lets any ITextEncoder serve as the source.
  HRESULT hr = pEncoder->GetText(text.get());
  if (FAILED(hr)) return hr;
  return m_writer.addBlockText(pszName, text.text());
}

STDMETHODIMP TTextEncoder::AddSubHeaderText(LPCWSTR pszName, LPCWSTR pszText) {
  return m_writer.addBlockText(pszName, view(pszText));
}

STDMETHODIMP TTextEncoder::AddValueFloat(LPCWSTR pszName, float fValue, LPCWSTR pszFloatFormat) {
  return m_writer.addValue(kKindFloat, pszName, 4, &fValue, pszFloatFormat);
}

STDMETHODIMP TTextEncoder::AddValueLong(LPCWSTR pszName, LONG nValue) {
  return m_writer.addValue(kKindInt, pszName, 4, &nValue, nullptr);
}

STDMETHODIMP TTextEncoder::AddValueGuid(LPCWSTR pszName, const GUID* pValue) {
  if (!pValue) return E_POINTER;
  uint8_t b[16];
  // Data1 to Data3 are stored low byte first and Data4 in its given order.
  // 8753BFD4-3057-11D3-AD04-004095E1FB18 becomes D4 BF 53 87 57 30 D3 11 AD 04 00 40 95 E1 FB 18.
  for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(pValue->Data1 >> (8 * k));
  b[4] = static_cast<uint8_t>(pValue->Data2);
  b[5] = static_cast<uint8_t>(pValue->Data2 >> 8);
  b[6] = static_cast<uint8_t>(pValue->Data3);
  b[7] = static_cast<uint8_t>(pValue->Data3 >> 8);
  for (int k = 0; k < 8; ++k) b[8 + k] = pValue->Data4[k];
  return m_writer.addValue(kKindGuid, pszName, 16, b, nullptr);
}

// ---- class table ----

const tagFactoryData qxutilcls_textset_classes[] = {
    {&CLSID_TextDecoder, &CreateFrameworkObject<TTextDecoder>, u"Kelvora - Text Settings Decoder", nullptr, u"Both",
     {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_TextEncoder, &CreateFrameworkObject<TTextEncoder>, u"Kelvora - Text Settings Encoder", nullptr, u"Both",
     {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};
// Computed from the array, so the count follows when an entry is added or removed.
const size_t qxutilcls_textset_class_count = sizeof(qxutilcls_textset_classes) / sizeof(qxutilcls_textset_classes[0]);
