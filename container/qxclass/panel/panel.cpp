/*
 * Holds a panel's control records in one list object and moves that list between memory, a stream
 * of the object storage and a text section. InitObject creates the list, and the other methods
 * depend on it: without it they fail or add nothing. StoreControls is the one path to the stream;
 * SetControls and SetTextProperty finish with it, so a successful change is also written. The text
 * writer and reader share the key tables below, so a key renamed or re-indexed there changes both
 * directions together.
 */
#include "panel/panel.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/com.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxutilcls/textcoder.h"
#include "template/streamstore.h"

namespace qxclass {

namespace {

// Names both the stream in the object storage and the section in the text, so a new value here
// would stop existing streams and texts from being found.
constexpr const char16_t* kControlsName = u"CONTROLS";

// The keys of a control's section: names (IPanelControlData name index) and values (value index).
struct PanelTextKey {
  const char16_t* key;
  DWORD index;
};
// Rows are written in this order but read back by key, so the order may change while the pairing
// of key and index may not.
constexpr PanelTextKey kPanelValues[] = {{u"LEFT", 1},    {u"TOP", 2},     {u"WIDTH", 3},  {u"HEIGHT", 4},
                                     {u"ALIGN", 5},   {u"VISIBLE", 6}, {u"ENABLE", 7}, {u"ACCEPTCHILD", 8}};
constexpr PanelTextKey kPanelNamesAfter[] = {{u"CAPTION", 5}, {u"OBJECT", 3}, {u"EVENTSRC", 4}};
// These three name indexes are handled apart from the table: 0 becomes the heading of the
// control's section, 1 is written before the values and 2 goes out as a block. Together with the
// table's 3, 4 and 5 they cover 0 to 5 without overlap.
constexpr DWORD kPanelParent = 1;
constexpr DWORD kPanelData = 2;
constexpr DWORD kPanelControlName = 0;

// Turns a null name into an empty string, so callers can hand the result straight to the encoder.
// The pointer is not freed here and is used while the record is still held.
const char16_t* PanelNameOf(IPanelControlData* c, DWORD i) {
  const char16_t* s = c->GetName(i);
  return s ? s : u"";
}

// The class as the class enumerator names it, else its GUID text in braces.
std::u16string PanelClassText(IClassEnumerator* classes, const CLSID* clsid) {
  const CLSID id = clsid ? *clsid : GUID{};
  CLASSINFO_tag info{};
  std::u16string out;
  if (SUCCEEDED(classes->GetClassInfo(id, F_ENUMCLASS_NAME, &info)) && info.pszName && info.pszName[0])
    out = info.pszName;
  // The strings are freed whether or not the lookup succeeded. That works because the structure
  // starts zeroed and CoTaskMemFree accepts null.
  CoTaskMemFree(info.pszName);
  CoTaskMemFree(info.pszIcon);
  CoTaskMemFree(info.pszLocaleDll);
  if (out.empty()) {
    // GUID text with braces takes 38 characters and a terminator, 39 in all, so 40 is enough.
    char16_t buf[40] = {};
    StringFromGUID2(id, buf, 40);
    out = buf;
  }
  return out;
}

// A class name of the class enumerator or a GUID text; false for anything else.
bool PanelClassFromText(IClassEnumerator* classes, const std::u16string& text, CLSID* out) {
  // The enumerator's names are tried first and GUID text second. CLSIDFromString also resolves
  // ProgIDs, so the test for the brace keeps such names from being accepted here.
  if (text.empty()) return false;
  if (SUCCEEDED(classes->GetClassByName(text.c_str(), out))) return true;
  return text.front() == u'{' && SUCCEEDED(CLSIDFromString(text.c_str(), out));
}

// Takes over the text: it is copied, freed and the structure cleared, so a second call on the same
// structure gives an empty string instead of freeing twice.
std::u16string PanelTakeText(WSTRING_tag& s) {
  std::u16string out = s.pszText ? std::u16string(s.pszText) : std::u16string();
  CoTaskMemFree(s.pszText);
  s = {};
  return out;
}

// The settings text of a control's "DATA" block: its lines as the settings writer gives them,
// each followed by CR LF; empty without the block.
std::u16string PanelDataText(ITextDecoder* control) {
  ITextDecoder* raw = nullptr;
  if (control->GetSubHeader(u"DATA", &raw) != S_OK || !raw) return {};
  auto data = qx::ComPtr<ITextDecoder>::attach(raw);
  DWORD count = 0;
  if (FAILED(data->GetCount(&count)) || count == 0) return {};
  std::vector<std::u16string> lines;
  // npos stands for "no line with visible text seen yet"; if it stays so, the lines are passed on
  // unchanged.
  size_t indent = std::u16string::npos;
  for (DWORD i = 0; i < count; ++i) {
    WSTRING_tag item{};
    // A line that cannot be read is left out and the rest still count, so one bad line does not
    // lose the block.
    if (FAILED(data->GetItemsText(i, i, &item))) {
      CoTaskMemFree(item.pszText);
      continue;
    }
    lines.push_back(PanelTakeText(item));
    // Lines of blanks alone have no say in the common indentation. A tab counts as one character,
    // like a space.
    const size_t blanks = lines.back().find_first_not_of(u" \t");
    if (blanks != std::u16string::npos) indent = std::min(indent, blanks);
  }
  // The block's own indentation goes; what the lines indent among themselves stays.
  std::u16string out;
  // With lines indented by 4 and 6 blanks, indent is 4 and the second line keeps 2. A blank line
  // shorter than 4 is copied as it is, since substr past its end would throw.
  for (const auto& line : lines)
    out += (indent != std::u16string::npos && line.size() >= indent ? line.substr(indent) : line) + u"\r\n";
  return out;
}

}  // namespace

HRESULT TPanelObject::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (AnswerInterface(riid, IID_IPanelObject, static_cast<IPanelObject*>(this), ppv)) return S_OK;
  return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
}

// One routine for both directions, so reading and writing cannot drift apart in stream name or
// storage. It does not empty the list before reading; InitObject does that first.
HRESULT TPanelObject::StoreControls(bool bWrite) {
  if (!m_pList) return E_FAIL;
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  if (!storage) return E_FAIL;
  return ExchangeMarshaledStream(storage.get(), kControlsName, m_pList, bWrite);
}

HRESULT TPanelObject::InitObject(DWORD dwMode) {
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  hr = CoCreateInstance(CLSID_EnumPanelControlData, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                        IID_IEnumPanelControlData, reinterpret_cast<void**>(&m_pList));
  if (FAILED(hr)) return hr;
  // A new panel writes its empty list at once, so a later normal open has a stream to read. In
  // modes other than these three the list stays empty and the storage is not touched.
  if (dwMode == F_OPEN_CREATE) return StoreControls(true);
  if (dwMode == F_OPEN_NORMAL || dwMode == F_OPEN_COPY) {
    m_pList->Clear();
    return StoreControls(false);
  }
  return S_OK;
}

// The list goes before the base class is torn down, and the null pointer makes a later call fail
// cleanly instead of using a released object.
void TPanelObject::FinalRelease() {
  if (m_pList) m_pList->Release();
  m_pList = nullptr;
  TUnknownContainerObject::FinalRelease();
}

// Hands out the live list with a reference for the caller, not a copy. Changes made to it show in
// the panel at once but reach the stream only when the same pointer is given to SetControls.
HRESULT TPanelObject::GetControls(IEnumPanelControlData** ppList) {
  if (!ppList) return E_POINTER;
  *ppList = m_pList;
  if (!m_pList) return E_FAIL;
  m_pList->AddRef();
  return S_OK;
}

HRESULT TPanelObject::SetControls(IEnumPanelControlData* pList) {
  if (!m_pList) return E_FAIL;
  if (!pList) return E_POINTER;
  // The caller edited the panel's own list, so only storing is left. Going on would clear the list
  // and then copy from the emptied one.
  if (pList == m_pList) return StoreControls(true);
  m_pList->Clear();
  // The list carries its own read position, which the caller may have left anywhere.
  pList->Reset();
  for (;;) {
    IPanelControlData* item = nullptr;
    ULONG got = 0;
    if (pList->Next(1, &item, &got) != S_OK || got == 0) break;
    qx::ComPtr<IPanelControlData> copy;
    qx::ComPtr<IMarshaledObject> persist;
    // Each record is cloned, so the panel and the caller's list do not share records and later
    // edits by the caller stay out of the panel.
    HRESULT hr = item->QueryInterface(IID_IMarshaledObject, persist.put_void());
    if (SUCCEEDED(hr)) hr = persist->Clone(IID_IPanelControlData, copy.put_void());
    item->Release();
    if (FAILED(hr)) return hr;
    m_pList->Add(copy.get());
  }
  return StoreControls(true);
}

// ---- text form ----

HRESULT TPanelObject::GetTextProperty(ITextEncoder* pEncoder) {
  HRESULT hr = TUnknownContainerObject::GetTextProperty(pEncoder);
  if (FAILED(hr) || !pEncoder || !m_pList) return hr;
  qx::ComPtr<IClassEnumerator> classes;
  HRESULT q = QueryObject(CLSID_ObjectContainer, IID_IClassEnumerator, classes.put_void());
  if (FAILED(q)) return q;
  auto controls = qx::ComPtr<ITextEncoder>::attach(pEncoder->CreateEncoder());
  if (!controls) return E_OUTOFMEMORY;
  ULONG count = 0;
  // Callers of GetControls share this list and its position, so it is rewound before the walk and
  // again after it.
  m_pList->Reset();
  for (;;) {
    IPanelControlData* raw = nullptr;
    ULONG got = 0;
    if (m_pList->Next(1, &raw, &got) != S_OK || got == 0) break;
    auto c = qx::ComPtr<IPanelControlData>::attach(raw);
    auto section = qx::ComPtr<ITextEncoder>::attach(pEncoder->CreateEncoder());
    if (!section) return E_OUTOFMEMORY;
    section->AddValueString(u"CLASS", PanelClassText(classes.get(), c->GetControlClass()).c_str());
    section->AddValueString(u"PARENT", PanelNameOf(c.get(), kPanelParent));
    // The casts keep negative values intact: -10 is passed as 4294967286, and the reader's cast
    // back to LONG gives -10 again.
    for (const auto& v : kPanelValues) section->AddValueDword(v.key, static_cast<DWORD>(c->GetValue(v.index)));
    for (const auto& n : kPanelNamesAfter) section->AddValueString(n.key, PanelNameOf(c.get(), n.index));
    section->AddSubHeaderText(u"DATA", PanelNameOf(c.get(), kPanelData));
    q = controls->AddSubHeader(PanelNameOf(c.get(), kPanelControlName), section.get());
    if (FAILED(q)) return q;
    ++count;
  }
  m_pList->Reset();
  // An empty panel writes no section. On import a text without the section leaves the list alone,
  // so such a text does not clear a filled panel.
  if (count == 0) return hr;
  q = pEncoder->AddSubHeader(kControlsName, controls.get());
  return FAILED(q) ? q : hr;
}

HRESULT TPanelObject::SetTextProperty(ITextDecoder* pDecoder) {
  HRESULT hr = TUnknownContainerObject::SetTextProperty(pDecoder);
  if (FAILED(hr) || !pDecoder || !m_pList) return hr;
  qx::ComPtr<IClassEnumerator> classes;
  hr = QueryObject(CLSID_ObjectContainer, IID_IClassEnumerator, classes.put_void());
  if (FAILED(hr)) return hr;
  ITextDecoder* rawSection = nullptr;
  hr = pDecoder->GetSubHeader(kControlsName, &rawSection);
  auto section = qx::ComPtr<ITextDecoder>::attach(rawSection);
  // Without the section the decoder's own result is returned, and nothing has been changed yet.
  if (hr != S_OK || !section) return hr;

  DWORD items = 0;
  section->GetCount(&items);
  // The section can hold items that are not blocks, so the positions of the blocks are collected
  // first and each block is then opened by its position.
  std::vector<DWORD> blocks;
  for (DWORD i = 0; i < items; ++i) {
    DWORD kind = 0;
    if (SUCCEEDED(section->GetValueByIndex(i, &kind, 0, nullptr, nullptr, 0, nullptr, nullptr)) &&
        kind == TEXTKIND_BLOCK)
      blocks.push_back(i);
  }
  // A section without controls keeps the list as it was.
  if (blocks.empty()) return S_OK;

  qx::ComPtr<IClassFactory> factory;
  hr = CoGetClassObject(CLSID_PanelControlData, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  // The controls are read into a list of their own: the panel's list changes only when every
  // control was read, so a text that fails part-way changes nothing, in memory or stored.
  qx::ComPtr<IEnumPanelControlData> read;
  hr = CoCreateInstance(CLSID_EnumPanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumPanelControlData,
                        read.put_void());
  if (FAILED(hr)) return hr;
  for (DWORD index : blocks) {
    WSTRING_tag name{};
    ITextDecoder* rawControl = nullptr;
    hr = section->GetSubHeaderAt(index, &name, &rawControl);
    auto control = qx::ComPtr<ITextDecoder>::attach(rawControl);
    // The name is taken over before the result is checked, so its memory is freed on the error
    // path too.
    const std::u16string controlName = PanelTakeText(name);
    if (FAILED(hr) || !control) return FAILED(hr) ? hr : E_FAIL;
    qx::ComPtr<IPanelControlData> c;
    hr = factory->CreateInstance(nullptr, IID_IPanelControlData, c.put_void());
    if (FAILED(hr)) return hr;
    CLSID clsid{};
    // One unknown class rejects the whole text. The records read so far sit in the separate list
    // and vanish with it.
    if (!PanelClassFromText(classes.get(), control->ValueString(u"CLASS"), &clsid)) return E_INVALIDARG;
    c->SetControlClass(&clsid);
    c->SetName(controlName.c_str(), kPanelControlName);
    c->SetName(control->ValueString(u"PARENT"), kPanelParent);
    for (const auto& n : kPanelNamesAfter) c->SetName(control->ValueString(n.key), n.index);
    for (const auto& v : kPanelValues) c->SetValue(static_cast<LONG>(control->ValueDword(v.key)), v.index);
    c->SetName(PanelDataText(control.get()).c_str(), kPanelData);
    hr = read->Add(c.get());
    if (FAILED(hr)) return hr;
  }
  // The first step that touches the panel's own list; the stream is written only if it succeeds.
  hr = m_pList->AddFrom(read.get(), FALSE, TRUE);
  if (FAILED(hr)) return hr;
  return StoreControls(true);
}

}  // namespace qxclass
