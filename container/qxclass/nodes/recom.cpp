/*
 * Moves a list of named numbers between a node's template, the database and text. Initialising in
 * mode 1 loads the list through the database object when there is one. Export writes the
 * template's list as one nested block. Import builds a complete new list from that block, hands it
 * to the template, and then saves the template before updating the record.
 */
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "nodes/models.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxdatcls/templates_recom.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbobjects.h"
#include "qxutilcls/textcoder.h"

namespace qxclass {

namespace {
constexpr const char16_t* kRecomBlock = u"ENUM_";
}  // namespace

const CLSID* TRecomNode::GetDbObjectClsid() { return &CLSID_DBRecomSetting; }
const CLSID* TRecomNode::GetTemplateClsid() { return &CLSID_RecomTemplate; }
const IID* TRecomNode::GetTemplateIid() { return &IID_IRecomTemplate; }

HRESULT TRecomNode::Db_InitObject(DWORD dwMode) {
  TDbStructBase::Db_InitObject(dwMode);
  // A new list takes the recommendations of the database; without a database it keeps the list
  // its template was made with. The list is stored with the next store of the template.
  if (dwMode == 1 && DbStruct()) DbStruct()->Load();
  return S_OK;
}

HRESULT TRecomNode::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  IStructTemplate* t = Template();
  if (!t) return E_FAIL;
  qx::ComPtr<IRecomTemplate> recom;
  HRESULT hr = t->QueryInterface(IID_IRecomTemplate, recom.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IEnumArray> list;
  hr = recom->GetRecomList(list.put());
  if (FAILED(hr)) return hr;
  auto block = qx::ComPtr<ITextEncoder>::attach(pEncoder->CreateEncoder());
  if (!block) return E_OUTOFMEMORY;
  const ULONG count = list->GetCount();
  // The id array may be null; the loop then writes 0 for every entry.
  const ULONG* ids = list->Ary();
  for (ULONG i = 0; i < count; ++i) {
    LPCWSTR name = list->Desc(i);
    // The name is the key and the id the value, so an entry "High" with id 3 is written as High =
    // 3. A null name becomes an empty key.
    block->AddValueDword(name ? name : u"", ids ? ids[i] : 0);
  }
  return pEncoder->AddSubHeader(kRecomBlock, block.get());
}

HRESULT TRecomNode::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  qx::ComPtr<IEnumArray> list;
  HRESULT hr = CoCreateInstance(CLSID_EnumArray, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumArray, list.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<ITextDecoder> block;
  // Without the block the new list stays empty and is still handed to the template below, so
  // import passes on a whole list and does not merge with the old one.
  if (pDecoder->GetSubHeader(kRecomBlock, block.put()) == S_OK && block) {
    DWORD count = 0;
    block->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      WSTRING_tag name{0, nullptr};
      DWORD value = 0;
      // Values of other kinds are left out.
      if (block->GetDwordAt(i, &name, &value) == S_OK) {
        std::u16string text = name.pszText ? std::u16string(name.pszText) : std::u16string();
        list->Add(value, text.data());
      }
      // The decoder's name string belongs to the caller and is freed on each pass, also for
      // skipped entries; CoTaskMemFree accepts null.
      CoTaskMemFree(name.pszText);
    }
  }
  IStructTemplate* t = Template();
  if (!t) return E_FAIL;
  qx::ComPtr<IRecomTemplate> recom;
  hr = t->QueryInterface(IID_IRecomTemplate, recom.put_void());
  if (FAILED(hr)) return hr;
  hr = recom->SetRecomList(list.get());
  if (FAILED(hr)) return hr;
  SetModified();
  hr = Db_SaveTemplate();
  if (FAILED(hr)) return hr;
  return Db_UpdateRecord();
}

}  // namespace qxclass
