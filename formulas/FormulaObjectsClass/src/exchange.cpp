// CCalculatedParam_Impl: handing out and replacing the settings (IDataStorage templates, with the
// deletion of stored values that no longer match the definition) and the text settings.
#include <cstring>
#include <string>
#include <vector>

#include "FormulaObjectDO/formulaedit.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "calcparam.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxfw/conthelper.h"
#include "qxutilcls/textcoder.h"

namespace formulaobjects {

namespace {

// The variables of a settings object; none when it holds no list.
qx::ComPtr<IZeltCommon_ObjectRefArray> listOf(IFormulaObject_Settings* s) {
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  // A failed call is folded into a null list, so callers read an error as no variables:
  // SameSettings counts it as zero, and the duplicate and source checks return at once.
  if (FAILED(s->GetVariables(IID_IZeltCommon_ObjectRefArray, list.put_void()))) list.reset();
  return list;
}

// A failing index raises through chk, so this belongs inside code that runs under a TXCheck
// handler, as the public methods here do.
qx::ComPtr<IFormulaObject_Variable> itemAt(IZeltCommon_ObjectRefArray* list, ULONG i) {
  qx::ComPtr<IFormulaObject_Variable> v;
  chk(list->getAt(i, IID_IFormulaObject_Variable, v.put_void()), kMsgCall, kCatObject);
  return v;
}

// A task-memory text taken over.
std::u16string takeText(LPWSTR p) {
  // The text is copied before the block is freed; null gives an empty string, and CoTaskMemFree
  // accepts null.
  std::u16string s = p ? p : u"";
  CoTaskMemFree(p);
  return s;
}

std::u16string nameOf(IFormulaObject_Variable* v) {
  LPWSTR p = nullptr;
  chk(v->GetName(&p), kMsgCall, kCatObject);
  return takeText(p);
}

std::u16string commentOf(IFormulaObject_Variable* v) {
  LPWSTR p = nullptr;
  chk(v->GetComment(&p), kMsgCall, kCatObject);
  return takeText(p);
}

// The GUID in registry form, with braces.
std::u16string guidText(const GUID& g) {
  // A GUID with braces takes 38 characters plus the terminator, so 40 is enough; StringFromGUID2
  // returns 0 when the buffer is too short.
  char16_t text[40] = {};
  if (StringFromGUID2(g, text, 40) <= 0) chk(E_FAIL, kMsgCall, kCatObject);
  return text;
}

// A value of the decoder read as text (empty when absent); freed here.
std::u16string decoderString(ITextDecoder* d, LPCWSTR name, HRESULT* phr = nullptr) {
  WSTRING_tag v{0, nullptr};
  // A failure and an empty value both come back as an empty string. A caller that must tell them
  // apart passes phr and checks it; without phr an absent value goes unnoticed.
  const HRESULT hr = d->GetValueString(name, &v);
  if (phr) *phr = hr;
  // On failure the comma expression frees whatever the call may have left and hands null to
  // takeText, so the text is released once on either path.
  return takeText(SUCCEEDED(hr) ? v.pszText : (CoTaskMemFree(v.pszText), nullptr));
}

}  // namespace

// ---- IDataStorage templates ----

HRESULT CCalculatedParam_Impl::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_pSettings) return E_FAIL;
  // The settings are asked for a clone in the requested interface first; the description built
  // below serves only callers for whom that failed and who want IZeltDict_ParamProp.
  if (SUCCEEDED(m_pSettings->Clone(riid, ppv))) return S_OK;
  *ppv = nullptr;
  if (riid != IID_IZeltDict_ParamProp) return E_NOINTERFACE;
  return BuildDescription(ppv);
}

// Builds a parameter description from the current settings: a unit type, a value type and a
// description object are filled first, then hung on the ParamProp. GetDataTemplate calls it with
// the lock held, m_pSettings set and *ppv null, so a raise midway leaves the caller with null.
HRESULT CCalculatedParam_Impl::BuildDescription(void** ppv) {
  try {
    auto s = queryOrRaise<IFormulaObject_Settings>(m_pSettings);
    const FORMULA_SETTINGS_BLOCK_tag* block = s->GetBlock();
    qx::ComPtr<IZeltDict_ParamProp> prop;
    chk(CoCreateInstance(CLSID_ParamProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_ParamProp, prop.put_void()),
        kMsgCoCreate, kCatCom);
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    chk(CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES, unit.put_void()),
        kMsgCoCreate, kCatCom);
    // Settings without a block still get a description, with unit 0 here and ident -1 below.
    chk(unit->OLE_SetValue(static_cast<ULONG>(block ? block->unit_type_id : 0)), kMsgCall, kCatObject);
    qx::ComPtr<IEN_VALUE_TYPE> valueType;
    chk(CoCreateInstance(CLSID_EN_VALUE_TYPE, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_VALUE_TYPE,
                         valueType.put_void()),
        kMsgCoCreate, kCatCom);
    chk(valueType->OLE_SetValue(0xFFFFFFFFu), kMsgCall, kCatObject);
    qx::ComPtr<IZeltDict_Description> desc;
    chk(CoCreateInstance(CLSID_Description, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_Description,
                         desc.put_void()),
        kMsgCoCreate, kCatCom);
    qx::Bstr name(s->GetName()), visible(s->GetName()), comment(s->GetComment()), code(s->GetTextCode());
    chk(desc->put_Name(name.get()), kMsgCall, kCatObject);
    chk(desc->put_VisibleName(visible.get()), kMsgCall, kCatObject);
    chk(desc->put_Description(comment.get()), kMsgCall, kCatObject);
    chk(desc->put_Ident(block ? block->setting_id : -1), kMsgCall, kCatObject);
    chk(desc->put_TextCode(code.get()), kMsgCall, kCatObject);
    chk(prop->put_UnitType(unit.get()), kMsgCall, kCatObject);
    chk(prop->put_ValueType(valueType.get()), kMsgCall, kCatObject);
    chk(prop->put_Description(desc.get()), kMsgCall, kCatObject);
    *ppv = prop.detach();
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), kCatCom);
  }
}

// Replaces the settings in a fixed order: compare with the saved stream, refuse duplicate sources,
// delete calculated values if the definition changed, resolve the sources, swap the object, then
// save. Text input ends here too, through ReadSettingsText. A model instance accepts the call and
// changes nothing.
HRESULT CCalculatedParam_Impl::SetDataTemplate(IUnknown* pTemplate) {
  if (!pTemplate) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_bModelInstance) return S_OK;
  try {
    auto given = queryOrRaise<IFormulaObject_Settings>(pTemplate);
    auto persist = queryOrRaise<IMarshaledObject>(pTemplate);
    // Settings whose stream is the one last saved (checked when they were saved) change nothing
    // stored: the given object is kept, the stream, the record and the properties stay as they are.
    if (m_pSettings && !m_storedBytes.empty() && StreamBytes(persist.get()) == m_storedBytes) {
      m_pSettings->Release();
      // detach passes on the reference that queryOrRaise took, so no AddRef is needed. As persist
      // holds its own reference, the Release above does not destroy the object even if the caller
      // gave back the one already held.
      m_pSettings = persist.detach();
      return S_OK;
    }
    // Two variables reading one source are refused before anything is deleted or replaced.
    RefuseDuplicateSources(given.get());
    if (m_pSettings) {
      auto current = queryOrRaise<IFormulaObject_Settings>(m_pSettings);
      // Calculated values survive when the definition is equal, for instance when just a comment
      // changed. The comparison uses the source ids as given, before CheckNewSources may clear
      // some of them.
      if (!SameSettings(current.get(), given.get())) DeleteCalculatedData();
    } else {
      DeleteCalculatedData();
    }
    // This writes into the given object itself, so it has to run before SaveSettings for the
    // cleared ids, keys and classes to be part of what is saved.
    CheckNewSources(given.get());
    if (m_pSettings) m_pSettings->Release();
    m_pSettings = persist.detach();
    // SaveSettings takes no argument and so depends on the member; the swap must come first.
    SaveSettings();
    if (m_bSettingsPartPresent) WriteRecord(RecordOp::Update);
    return chk(TDataContainerObject::UpdateProp(), kMsgCall, kCatObject);
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), kCatCom);
  }
}

// Decides whether stored values still fit the definition. Unit type, formula and, position by
// position, each variable's type, dimension, source and name count; comments and the setting ids
// do not. Variables are compared by index, so a list a, b against b, a differs at index 0 and
// leads to deletion.
bool CCalculatedParam_Impl::SameSettings(IFormulaObject_Settings* a, IFormulaObject_Settings* b) {
  const FORMULA_SETTINGS_BLOCK_tag* ba = a->GetBlock();
  const FORMULA_SETTINGS_BLOCK_tag* bb = b->GetBlock();
  // Without both blocks equality cannot be shown, so the answer is "different" and the values are
  // deleted.
  if (!ba || !bb || ba->unit_type_id != bb->unit_type_id) return false;
  // A null formula equals an empty one.
  const std::u16string fa = a->GetFormula() ? a->GetFormula() : u"";
  const std::u16string fb = b->GetFormula() ? b->GetFormula() : u"";
  if (fa != fb) return false;
  auto la = listOf(a), lb = listOf(b);
  // A missing list equals an empty one, so settings with no variables match in either form.
  const ULONG na = la ? la->GetCount() : 0, nb = lb ? lb->GetCount() : 0;
  if (na != nb) return false;
  for (ULONG i = 0; i < na; ++i) {
    auto va = itemAt(la.get(), i), vb = itemAt(lb.get(), i);
    LONG ta = 0, tb = 0, da = 0, db = 0;
    OBJID sa = INVALID_OBJID, sb = INVALID_OBJID;
    chk(va->GetType(&ta), kMsgCall, kCatObject);
    chk(vb->GetType(&tb), kMsgCall, kCatObject);
    if (ta != tb) return false;
    chk(va->GetDimension(&da), kMsgCall, kCatObject);
    chk(vb->GetDimension(&db), kMsgCall, kCatObject);
    if (da != db) return false;
    chk(va->GetSourceId(&sa), kMsgCall, kCatObject);
    chk(vb->GetSourceId(&sb), kMsgCall, kCatObject);
    if (std::memcmp(&sa, &sb, sizeof(OBJID)) != 0) return false;
    if (nameOf(va.get()) != nameOf(vb.get())) return false;
  }
  return true;
}

// Raises E_INVALIDARG when a valid source id occurs twice. With sources A, none, A the second is
// skipped and the third raises. It changes nothing, which lets SetDataTemplate call it before any
// deletion.
void CCalculatedParam_Impl::RefuseDuplicateSources(IFormulaObject_Settings* s) {
  auto list = listOf(s);
  if (!list) return;
  std::vector<OBJID> seen;
  for (ULONG i = 0, n = list->GetCount(); i < n; ++i) {
    auto v = itemAt(list.get(), i);
    OBJID source = INVALID_OBJID;
    chk(v->GetSourceId(&source), kMsgCall, kCatObject);
    // Several variables may be without a source at the same time, so unset ids do not count as
    // duplicates.
    if (!qx::isValidObjid(source)) continue;
    for (const OBJID& o : seen) {
      if (o == source) chk(E_INVALIDARG, kMsgCall, kCatObject);
    }
    seen.push_back(source);
  }
}

// Looks up each variable's source in the container and stores its key and class in the variable. A
// source that cannot be found or is of a class not accepted is cleared; the variable stays and no
// error is raised. Without a list or a container nothing is checked.
void CCalculatedParam_Impl::CheckNewSources(IFormulaObject_Settings* s) {
  auto list = listOf(s);
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!list || !container) return;
  for (ULONG i = 0, n = list->GetCount(); i < n; ++i) {
    auto v = itemAt(list.get(), i);
    OBJID source = INVALID_OBJID;
    chk(v->GetSourceId(&source), kMsgCall, kCatObject);
    if (!qx::isValidObjid(source)) continue;
    OBJID read = INVALID_OBJID;
    // When the source is a link, class and tag are read from the object behind it; with any result
    // but S_OK or an invalid id, the source itself is read. The variable keeps the id it was
    // given, not the resolved one.
    if (container->GetLinkSource(&source, &read, 1) != S_OK || !qx::isValidObjid(read)) read = source;
    mconthelper::TObjectInfo info;
    const HRESULT hr = container->GetObjectsInfo(&read, 1, F_OBJINFO_CLSID | F_OBJINFO_TAG, &info);
    // The arrays are tested as well as the result, because index 0 is read from both right after.
    if (FAILED(hr) || info.nCount == 0 || !info.aClassId || !info.aTag || !IsAcceptedSourceClass(info.aClassId[0])) {
      chk(v->SetSourceId(&INVALID_OBJID), kMsgCall, kCatObject);
      continue;
    }
    const LONG key = static_cast<LONG>(info.aTag[0]);
    chk(v->SetSourceKey(&key), kMsgCall, kCatObject);
    chk(v->SetSourceClass(&info.aClassId[0]), kMsgCall, kCatObject);
  }
}

// Deletes the stored values of the objects linked to this one. The ids are all collected before
// the first deletion, so the link enumeration is finished by the time data goes away. A missing
// container or a failed call raises, which stops SetDataTemplate before it replaces the settings.
void CCalculatedParam_Impl::DeleteCalculatedData() {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) chk(E_UNEXPECTED, kMsgCall, kCatObject);
  const OBJID self = OwnId();
  std::vector<OBJID> targets;
  {
    mconthelper::TObjectInfo links;
    chk(container->EnumLinks(&self, F_OBJINFO_OBJID, &links), kMsgCall, kCatContainer);
    const DWORD n = links.aObjectId ? links.nCount : 0;
    for (DWORD i = 0; i < n; ++i) {
      // For a model instance or an object outside the machine root the direct links are the
      // targets. Otherwise the links of those links are: two links with three links each give six
      // targets, and the two in between are left alone.
      if (m_bModelInstance || m_bOutsideMachineRoot) {
        targets.push_back(links.aObjectId[i]);
        continue;
      }
      mconthelper::TObjectInfo second;
      chk(container->EnumLinks(&links.aObjectId[i], F_OBJINFO_OBJID, &second), kMsgCall, kCatContainer);
      for (DWORD k = 0; k < second.nCount && second.aObjectId; ++k) targets.push_back(second.aObjectId[k]);
    }
    // A model instance with no links holds the values to delete itself; any other object without
    // links has no targets.
    if (n == 0 && m_bModelInstance) targets.push_back(self);
  }
  qx::ComPtr<IClientNotify> clients;
  // Clients are told before the data is deleted. The notification is optional: a container without
  // IClientNotify, or a failed Notify, does not stop the deletion.
  if (SUCCEEDED(container->QueryInterface(IID_IClientNotify, clients.put_void())) && clients)
    clients->Notify(0x8000, &self);
  for (const OBJID& target : targets) {
    qx::ComPtr<IDeleteData> del;
    chk(container->OpenObject(&target, nullptr, IID_IDeleteData, del.put_void(), 0), kMsgOpen, kCatContainer);
    chk(del->DeleteAllData(0), kMsgCall, kCatObject);
  }
}

// ---- text settings ----

HRESULT CCalculatedParam_Impl::GetTextProperty(ITextEncoder* pEncoder) {
  // Writes the settings as text in the layout ReadSettingsText and ReadVariablesText take in.
  // Names of values and sections, the byte size of the formula and the brace handling of GUIDs
  // must be changed on both sides together.
  if (!pEncoder) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  try {
    if (!m_pSettings) chk(E_ABORT, kMsgCall, kCatObject);
    chk(TDataContainerObject::GetTextProperty(pEncoder), kMsgCall, kCatObject);
    auto s = queryOrRaise<IFormulaObject_Settings>(m_pSettings);
    auto t = queryOrRaise<IStructTemplate>(m_pSettings);
    const FORMULA_SETTINGS_BLOCK_tag* block = s->GetBlock();
    if (!block) chk(E_ABORT, kMsgCall, kCatObject);
    chk(pEncoder->AddValueLong(u"db_id", block->setting_id), kMsgCall, kCatObject);
    chk(pEncoder->AddValueLong(u"db_parent_id", block->point_setting_id), kMsgCall, kCatObject);
    chk(pEncoder->AddValueLong(u"unit_type_id", block->unit_type_id), kMsgCall, kCatObject);
    LPCWSTR formula = s->GetFormula();
    const std::u16string text = formula ? formula : u"";
    // The size is in bytes and includes the terminator: "a+b" gives (3 + 1) * 2 = 8. An empty
    // formula gives 2, a null one 0, and with 0 no formulabin is written.
    const DWORD size = formula ? static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)) : 0;
    pEncoder->AddValueDword(u"formulasize", size);
    if (size != 0) pEncoder->AddValue(TEXTKIND_HEX, u"formulabin", size, text.c_str(), nullptr);
    chk(pEncoder->AddValueString(u"comment", t->GetComment()), kMsgCall, kCatObject);

    auto variables = qx::ComPtr<ITextEncoder>::attach(pEncoder->CreateEncoder());
    if (!variables) chk(E_UNEXPECTED, kMsgCall, kCatObject);
    // Settings without a list (an instance's before it was read) have no variables.
    auto list = listOf(s.get());
    const ULONG count = list ? list->GetCount() : 0;
    qx::ComPtr<ITextEncoder> sources, objects;
    // The SOURCES_ section exists only when there are variables; the reader takes its absence as
    // an empty list.
    if (count != 0) {
      sources = qx::ComPtr<ITextEncoder>::attach(pEncoder->CreateEncoder());
      if (sources) objects = qx::ComPtr<ITextEncoder>::attach(sources->CreateEncoder());
      if (!sources || !objects) chk(E_UNEXPECTED, kMsgCall, kCatObject);
    }
    for (ULONG i = 0; i < count; ++i) {
      auto one = qx::ComPtr<ITextEncoder>::attach(variables->CreateEncoder());
      if (!one) chk(E_UNEXPECTED, kMsgCall, kCatObject);
      auto v = itemAt(list.get(), i);
      LONG type = 0, dimension = 0;
      OBJID source = INVALID_OBJID;
      chk(v->GetType(&type), kMsgCall, kCatObject);
      chk(v->GetDimension(&dimension), kMsgCall, kCatObject);
      const std::u16string name = nameOf(v.get());
      const std::u16string comment = commentOf(v.get());
      chk(v->GetSourceId(&source), kMsgCall, kCatObject);
      const std::u16string braced = guidText(source.guid);
      // The list of sources is keyed by the GUID with braces, while the variable's own section
      // below holds it without them: 38 characters become 36. ReadVariablesText adds the braces
      // again.
      objects->AddValueString(braced.c_str(), u"<0>");
      chk(one->AddValueLong(u"type", type), kMsgCall, kCatObject);
      chk(one->AddValueLong(u"dimension", dimension), kMsgCall, kCatObject);
      chk(one->AddValueString(u"guid", braced.substr(1, braced.size() - 2).c_str()), kMsgCall, kCatObject);
      chk(one->AddValueString(u"comment", comment.c_str()), kMsgCall, kCatObject);
      // The variable's name is stored as the name of its section, not as a value within it.
      chk(variables->AddSubHeader(name.c_str(), one.get()), kMsgCall, kCatObject);
    }
    if (count != 0) {
      sources->AddSubHeader(u"OBJECTS", objects.get());
      pEncoder->AddSubHeader(u"SOURCES_", sources.get());
    }
    // Written even when empty, because ReadVariablesText raises when VARIABLES is missing.
    chk(pEncoder->AddSubHeader(u"VARIABLES", variables.get()), kMsgCall, kCatObject);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), kCatCom);
  }
}

HRESULT CCalculatedParam_Impl::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // A model instance reports success and ignores the text, as SetDataTemplate does with a
  // template.
  if (m_bModelInstance) return S_OK;
  try {
    return ReadSettingsText(pDecoder);
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), kCatCom);
  }
}

// Fills a new settings object from the text and passes it to SetDataTemplate, so the settings in
// use stay in place until the text has been read in full. SetTextProperty holds the lock, and
// SetDataTemplate takes it again on the same thread, which the recursive mutex allows.
HRESULT CCalculatedParam_Impl::ReadSettingsText(ITextDecoder* pDecoder) {
  if (!m_pSettings) chk(E_ABORT, kMsgCall, kCatObject);
  auto current = queryOrRaise<IFormulaObject_Settings>(m_pSettings);
  const FORMULA_SETTINGS_BLOCK_tag* old = current->GetBlock();
  if (!old) chk(E_ABORT, kMsgCall, kCatObject);
  chk(TDataContainerObject::SetTextProperty(pDecoder), kMsgCall, kCatObject);

  qx::ComPtr<IUnknown> fresh;
  chk(CoCreateInstance(CLSID_CFormulaObject_Settings_DO_Impl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                       fresh.put_void()),
      kMsgCoCreate, kCatCom);
  auto t = queryOrRaise<IStructTemplate>(fresh.get());
  auto s = queryOrRaise<IFormulaObject_Settings>(fresh.get());
  {
    // The new object gets its list here because ReadVariablesText requires GetVariables to
    // succeed.
    qx::ComPtr<IUnknown> list;
    chk(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, list.put_void()),
        kMsgCoCreate, kCatCom);
    chk(s->SetVariables(list.get()), kMsgCall, kCatObject);
  }
  FORMULA_SETTINGS_BLOCK_tag* block = s->GetBlock();
  if (!block) chk(E_ABORT, kMsgCall, kCatObject);
  LONG unit = 0;
  chk(pDecoder->GetValueLong(u"unit_type_id", &unit), kMsgCall, kCatObject);
  block->unit_type_id = unit;

  // The formula's bytes with their terminator: an even size, and a value that holds all of them.
  DWORD size = 0;
  chk(pDecoder->GetValueDword(u"formulasize", &size), kMsgCall, kCatObject);
  if (size % sizeof(char16_t) != 0) chk(E_INVALIDARG, kMsgCall, kCatObject);
  std::u16string formula;
  if (size != 0) {
    // The value's length first: the size alone makes no buffer (a damaged text may claim 4 GiB).
    DWORD length = 0;
    if (pDecoder->GetValue(u"formulabin", nullptr, 0, nullptr, &length) != S_OK || length < size)
      chk(E_INVALIDARG, kMsgCall, kCatObject);
    // One unit more than the size needs: 8 bytes give 8 / 2 + 1 = 5 units. The last one stays
    // zero, so the text ends inside the buffer even if the stored bytes lack a terminator.
    std::vector<char16_t> buffer(size / sizeof(char16_t) + 1, u'\0');
    DWORD got = 0;
    chk(pDecoder->GetValue(u"formulabin", nullptr, size, reinterpret_cast<BYTE*>(buffer.data()), &got), kMsgCall,
        kCatObject);
    if (got < size) chk(E_INVALIDARG, kMsgCall, kCatObject);
    buffer.back() = u'\0';
    formula = buffer.data();
  }
  chk(s->SetFormula(formula.c_str()), kMsgCall, kCatObject);
  // The ids come from the current settings; db_id and db_parent_id in the text are not read, so
  // importing a text cannot change them.
  block->setting_id = old->setting_id;
  block->point_setting_id = old->point_setting_id;
  // No result is asked for here, so a text without a comment gives an empty one, unlike the
  // variables' comments, which must be present.
  t->SetComment(decoderString(pDecoder, u"comment").c_str());
  chk(t->SetName(ObjectName().c_str()), kMsgCall, kCatObject);
  ReadVariablesText(pDecoder, fresh.get());
  // The text thus passes the same duplicate check, deletion, source check and saving as a template
  // set directly.
  return SetDataTemplate(fresh.get());
}

// Rebuilds the variable list from the VARIABLES section. The order of the sections becomes the
// order of the list, which SameSettings later compares by index.
void CCalculatedParam_Impl::ReadVariablesText(ITextDecoder* pDecoder, IUnknown* pSettings) {
  auto sources = qx::ComPtr<ITextDecoder>::attach(pDecoder->SubHeader(u"SOURCES_"));
  qx::ComPtr<ITextDecoder> objects;
  if (sources) objects = qx::ComPtr<ITextDecoder>::attach(sources->SubHeader(u"OBJECTS"));
  auto s = queryOrRaise<IFormulaObject_Settings>(pSettings);
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  chk(s->GetVariables(IID_IZeltCommon_ObjectRefArray, list.put_void()), kMsgCall, kCatObject);
  chk(list->removeAll(), kMsgCall, kCatObject);
  qx::ComPtr<ITextDecoder> variables;
  chk(pDecoder->GetSubHeader(u"VARIABLES", variables.put()), kMsgCall, kCatObject);
  if (!variables) chk(E_FAIL, kMsgCall, kCatObject);
  DWORD listed = 0;
  // An absent or empty OBJECTS list means no variables, whatever VARIABLES contains; the list has
  // already been emptied by then.
  if (!objects || FAILED(objects->GetCount(&listed)) || listed == 0) return;

  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) chk(E_UNEXPECTED, kMsgCall, kCatObject);
  qx::ComPtr<IObjectIdFeatures> ids;
  // There is no count to rely on: the loop runs until GetSubHeaderAt fails or gives no section.
  for (DWORD i = 0;; ++i) {
    WSTRING_tag sectionName{0, nullptr};
    qx::ComPtr<ITextDecoder> one;
    if (FAILED(variables->GetSubHeaderAt(i, &sectionName, one.put())) || !one) {
      // The name is released on the way out too, in case the call set it before failing.
      CoTaskMemFree(sectionName.pszText);
      break;
    }
    const std::u16string name = takeText(sectionName.pszText);
    LONG type = 0, dimension = 0;
    chk(one->GetValueLong(u"type", &type), kMsgCall, kCatObject);
    chk(one->GetValueLong(u"dimension", &dimension), kMsgCall, kCatObject);
    HRESULT hr = S_OK;
    const std::u16string guid = decoderString(one.get(), u"guid", &hr);
    chk(hr, kMsgCall, kCatObject);
    OBJID source = INVALID_OBJID;
    // CLSIDFromString expects a GUID in braces. Malformed text raises, whereas a well-formed GUID
    // unknown to the container just leaves the variable without a source.
    chk(CLSIDFromString((u"{" + guid + u"}").c_str(), &source.guid), kMsgCall, kCatObject);
    // Queried at the first variable and reused for the rest, so a text with no variable sections
    // does not need the interface.
    if (!ids) chk(container->QueryInterface(IID_IObjectIdFeatures, ids.put_void()), kMsgQuery, kCatCom);
    // A GUID the container does not know reads as no source.
    if (FAILED(ids->ResolveObjectId(&source, &source))) source = INVALID_OBJID;
    const std::u16string comment = decoderString(one.get(), u"comment", &hr);
    chk(hr, kMsgCall, kCatObject);
    qx::ComPtr<IFormulaObject_Variable> v;
    chk(CoCreateInstance(CLSID_CFormulaObject_Variable_DO_Impl, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IFormulaObject_Variable, v.put_void()),
        kMsgCoCreate, kCatCom);
    chk(v->SetName(name.c_str()), kMsgCall, kCatObject);
    chk(v->SetComment(comment.c_str()), kMsgCall, kCatObject);
    // Only the id is set here; key and class follow in CheckNewSources once SetDataTemplate runs.
    chk(v->SetSourceId(&source), kMsgCall, kCatObject);
    chk(v->SetType(type), kMsgCall, kCatObject);
    chk(v->SetDimension(dimension), kMsgCall, kCatObject);
    chk(list->Add(v.get()), kMsgCall, kCatObject);
  }
}

}  // namespace formulaobjects
