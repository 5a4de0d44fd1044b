#include "userproperties.h"

#include <fstream>
#include <iterator>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxfwui/basemodule.h"
#include "qxutilcls/textcoder.h"

namespace treedesk {

namespace {

constexpr const char* kDetailPrefix = "[TreeDesk.dll [ModuleObject_Treo [UserProperties::FormStruct] ] ] - ";
constexpr DWORD kKindSection = 1;
constexpr DWORD kKindComment = 2;
constexpr DWORD kKindBlock = 68;  // a sub-header

// The kind of the entry at the position; false past the end.
bool kindAt(ITextDecoder* decoder, DWORD index, DWORD& kind) {
  kind = 0;
  return decoder->GetValueByIndex(index, &kind, 0, nullptr, nullptr, 0, nullptr, nullptr) == S_OK;
}

std::u16string takeText(WSTRING_tag& t) {
  std::u16string s = t.pszText ? std::u16string(t.pszText) : std::u16string();
  CoTaskMemFree(t.pszText);
  t = {};
  return s;
}

// The sub-headers of a level, by position, up to the first entry that is not one.
template <class F>
void forEachSubHeader(ITextDecoder* decoder, F&& f) {
  for (DWORD i = 0;; ++i) {
    DWORD kind = 0;
    if (!kindAt(decoder, i, kind)) return;
    if (kind == kKindComment) continue;
    if (kind != kKindBlock) return;
    WSTRING_tag name{};
    qx::ComPtr<ITextDecoder> sub;
    if (decoder->GetSubHeaderAt(i, &name, sub.put()) != S_OK || !sub) {
      CoTaskMemFree(name.pszText);
      return;
    }
    f(takeText(name), sub.get());
  }
}

// The classes that name the values of a list, by position, up to the first entry that is not a
// value; names that are not GUIDs are skipped.
void readList(ITextDecoder* decoder, std::vector<GUID>& out) {
  for (DWORD i = 0;; ++i) {
    DWORD kind = 0, length = 0;
    if (!kindAt(decoder, i, kind)) return;
    if (kind == kKindComment) continue;
    if (kind == kKindBlock || kind == kKindSection || kind == 0) return;
    decoder->GetValueByIndex(i, nullptr, 0, nullptr, &length, 0, nullptr, nullptr);
    std::u16string name(length, u'\0');
    decoder->GetValueByIndex(i, nullptr, length, name.data(), nullptr, 0, nullptr, nullptr);
    name.resize(length ? length - 1 : 0);
    GUID clsid{};
    if (ClassFromName(name, clsid)) out.push_back(clsid);
  }
}

void readRuleList(ITextDecoder* objectProp, const char16_t* name, std::vector<GUID>& out) {
  // A rule without the list keeps it empty.
  qx::ComPtr<ITextDecoder> list;
  if (objectProp->GetSubHeader(name, list.put()) == S_OK && list) readList(list.get(), out);
}

}  // namespace

bool ClassFromName(const std::u16string& name, GUID& out) {
  if (name.empty() || name.front() == u'{') return false;
  const std::u16string braced = u"{" + name + u"}";
  return SUCCEEDED(CLSIDFromString(braced.c_str(), &out));
}

HRESULT UserProperties::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUserPropertiesExchange) return ReturnInterface(static_cast<IUserPropertiesExchange*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void UserProperties::FormStruct(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return;  // no file: the rules read before stay, nothing is shown
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return;
  file.close();

  try {
    qx::ComPtr<ITextDecoder> decoder;
    HRESULT hr = CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, decoder.put_void());
    if (FAILED(hr) || !decoder) {
      qx::fw::FatalInternalError((std::string(kDetailPrefix) + " CoCreateInstance( CLSID_TextDecoder, ... ").c_str());
      return;
    }
    // The file is text in the system's code page (UTF-8); a text that does not decode is refused.
    if (!qx::isValidUtf8(bytes) || FAILED(decoder->SetText(qx::toUtf16(bytes).c_str()))) {
      qx::fw::ShowInternalError((std::string(kDetailPrefix) + " TextProp->SetText (" + path + ")").c_str());
      return;
    }
    std::vector<tagStructForCurrentClass> all;
    forEachSubHeader(decoder.get(), [&](const std::u16string& treeName, ITextDecoder* treeProp) {
      tagStructForCurrentClass tree{};
      if (!ClassFromName(treeName, tree.treeClass)) return;  // not a class: the entry is skipped
      forEachSubHeader(treeProp, [&](const std::u16string& className, ITextDecoder* objectProp) {
        tagCreateStructElem elem{};
        if (!ClassFromName(className, elem.clsid)) return;
        readRuleList(objectProp, u"CHILDREN", elem.children);
        readRuleList(objectProp, u"EXCEPTIONS", elem.exceptions);
        tree.classStruct.push_back(std::move(elem));
      });
      all.push_back(std::move(tree));
    });
    m_AllClassesProp = std::move(all);
  } catch (const std::exception&) {
    qx::fw::FatalInternalError((std::string(kDetailPrefix) + " of decoding a text in structure").c_str());
  }
}

HRESULT UserProperties::GetClassStruct(const GUID* pTreeClass, DWORD /*dwReserved*/, const TCreateStructList** ppList) {
  if (!pTreeClass || !ppList) return E_POINTER;
  // The first tree class that stands in the file wins.
  for (const tagStructForCurrentClass& c : m_AllClassesProp) {
    if (c.treeClass == *pTreeClass) {
      *ppList = &c.classStruct;
      return S_OK;
    }
  }
  return S_FALSE;
}

}  // namespace treedesk
