#include "panel/paneldata.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "ZeltValueObjects/MarshalMBV.h"
#include "mbv/streamio.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/marshal.h"
#include "qxfw/datafactory.h"
#include "qxutilcls/textcoder.h"

namespace {

// The text coders of the settings block come from the utilities library; their class objects
// are fetched on first use and kept until the library unloads.
TDataFactory g_decoderFactory(&CLSID_TextDecoder);
TDataFactory g_encoderFactory(&CLSID_TextEncoder);

// A record never holds more than 24 values; streams announcing far more are not records.
constexpr uint64_t kMaxStreamValues = uint64_t{1} << 16;
constexpr size_t kValueBytes = 8;
// Bytes of a stream before the names: class, value count, 24 values, name count.
constexpr ULONG kFixedBytes = 16 + 4 + F_PCD_D_COUNT * kValueBytes + 4;
static_assert(kFixedBytes == 216);

DWORD hashOf(const std::u16string& text) { return Crc32WStringBytes(text.c_str()); }

// Skips n bytes by reading them (streams need not seek), in bounded steps.
HRESULT skipBytes(IStream* stm, uint64_t n) {
  uint8_t scratch[4096];
  while (n) {
    const uint64_t step = std::min<uint64_t>(n, sizeof scratch);
    HRESULT hr = zvo::readBytes(stm, scratch, step);
    if (FAILED(hr)) return hr;
    n -= step;
  }
  return S_OK;
}

// The text of a task-memory string, bounded by its length.
std::u16string textOf(const WSTRING_tag& s) {
  std::u16string t;
  if (!s.pszText) return t;
  for (DWORD i = 0; i + 1 < s.nLength; ++i) {
    if (s.pszText[i] == 0) break;
    t.push_back(s.pszText[i]);
  }
  return t;
}

}  // namespace

// ---- TPanelControlData ----

HRESULT TPanelControlData::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPanelControlData) return ReturnInterface(static_cast<IPanelControlData*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TPanelControlData::FinalRelease() {
  SetObject(nullptr);
  TUnknownT::FinalRelease();
}

const CLSID* TPanelControlData::GetControlClass() { return &m_class; }

HRESULT TPanelControlData::SetControlClass(const CLSID* pClass) {
  if (!pClass) return E_INVALIDARG;
  m_class = *pClass;
  return S_OK;
}

LPCWSTR TPanelControlData::GetName(DWORD nIndex) {
  return nIndex < F_PCD_S_COUNT ? m_names[nIndex].text.c_str() : nullptr;
}

HRESULT TPanelControlData::SetName(LPCWSTR pszText, DWORD nIndex) {
  if (nIndex >= F_PCD_S_COUNT) return E_FAIL;
  try {
    std::u16string text = pszText ? std::u16string(pszText) : std::u16string();
    tagHashString& n = m_names[nIndex];
    n.hash = hashOf(text);
    n.text.swap(text);
    n.flag = 1;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

DWORD TPanelControlData::GetNameHash(DWORD nIndex) { return nIndex < F_PCD_S_COUNT ? m_names[nIndex].hash : 0; }

LONG TPanelControlData::GetValue(DWORD nIndex) { return nIndex < F_PCD_D_COUNT ? m_values[nIndex].value : 0; }

HRESULT TPanelControlData::SetValue(LONG nValue, DWORD nIndex) {
  if (nIndex >= F_PCD_D_COUNT) return E_FAIL;
  m_values[nIndex] = {1, nValue};
  return S_OK;
}

HRESULT TPanelControlData::SetObject(IUnknown* pObject) {
  if (pObject) pObject->AddRef();
  // Released after the new one is kept: the old object may hold the last reference to the new.
  IUnknown* old = std::exchange(m_pObject, pObject);
  if (old) old->Release();
  return S_OK;
}

HRESULT TPanelControlData::QueryObject(REFIID riid, void** ppv) {
  if (!m_pObject) return E_FAIL;
  if (!ppv) return S_OK;
  return m_pObject->QueryInterface(riid, ppv);
}

BOOL TPanelControlData::IsValueSet(DWORD nIndex) { return nIndex < F_PCD_D_COUNT ? m_values[nIndex].flag : 0; }

BOOL TPanelControlData::IsNameSet(DWORD nIndex) { return nIndex < F_PCD_S_COUNT ? m_names[nIndex].flag : 0; }

HRESULT TPanelControlData::SetValueFlag(DWORD nIndex, BOOL bSet) {
  if (nIndex >= F_PCD_D_COUNT) return E_FAIL;
  m_values[nIndex].flag = bSet ? 1 : 0;
  return S_OK;
}

HRESULT TPanelControlData::SetNameFlag(DWORD nIndex, BOOL bSet) {
  if (nIndex >= F_PCD_S_COUNT) return E_FAIL;
  m_names[nIndex].flag = bSet ? 1 : 0;
  return S_OK;
}

ITextDecoder* TPanelControlData::GetDataDecoder() {
  ITextDecoder* decoder = nullptr;
  if (FAILED(g_decoderFactory.CreateInstance(IID_ITextDecoder, reinterpret_cast<void**>(&decoder), nullptr,
                                             CLSCTX_SERVER)) ||
      !decoder)
    return nullptr;
  // A text the decoder cannot parse still gives the caller a decoder (an empty one).
  decoder->SetText(m_names[F_PCD_S_DATA].text.c_str());
  return decoder;
}

ITextEncoder* TPanelControlData::CreateDataEncoder() {
  ITextEncoder* encoder = nullptr;
  if (FAILED(g_encoderFactory.CreateInstance(IID_ITextEncoder, reinterpret_cast<void**>(&encoder), nullptr,
                                             CLSCTX_SERVER)))
    return nullptr;
  return encoder;
}

HRESULT TPanelControlData::SetDataFromEncoder(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_INVALIDARG;
  WSTRING_tag text{};
  HRESULT hr = pEncoder->GetText(&text);
  std::u16string copy;
  try {
    if (SUCCEEDED(hr)) copy = textOf(text);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  CoTaskMemFree(text.pszText);
  // An encoder that cannot give its text leaves the settings as they were.
  if (FAILED(hr)) return hr;
  return SetName(copy.c_str(), F_PCD_S_DATA);
}

const CLSID* TPanelControlData::GetClassId() { return &CLSID_PanelControlData; }

ULONG TPanelControlData::GetStreamMaxSize() {
  uint64_t size = uint64_t{TMarshaledObject::GetStreamMaxSize()} + kFixedBytes;
  for (const tagHashString& n : m_names) size += 1 + qxdatcls::wstringSize(n.text);
  return size > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(size);
}

HRESULT TPanelControlData::WriteStream(IStream* pstream) {
  HRESULT hr = TMarshaledObject::WriteStream(pstream);
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> b;
  try {
    b.reserve(GetStreamMaxSize());
    qx::ByteWriter w(b);
    w.guid(m_class);
    w.u32(F_PCD_D_COUNT);
    for (const tagValue& v : m_values) {
      w.u8(v.flag);
      w.u8(0);
      w.u8(0);
      w.u8(0);
      w.i32(v.value);
    }
    w.u32(F_PCD_S_COUNT);
    for (const tagHashString& n : m_names) {
      w.u8(n.flag);
      w.u32(static_cast<uint32_t>(n.text.size() + 1));
      for (char16_t c : n.text) w.u16(c);
      w.u16(0);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return zvo::writeBytes(pstream, b.data(), b.size());
}

HRESULT TPanelControlData::ReadStream(IStream* pstream) {
  HRESULT hr = TMarshaledObject::ReadStream(pstream);
  if (FAILED(hr)) return hr;
  // Everything is read into a copy and taken over only when the whole record has arrived.
  CLSID cls{};
  if (FAILED(hr = qxdatcls::readGuid(pstream, &cls))) return hr;

  uint32_t nValues = 0;
  bool known = false;
  if (FAILED(hr = qxdatcls::readArrayCount(pstream, kValueBytes, kMaxStreamValues * kValueBytes, &nValues, &known)))
    return hr;
  tagValue values[F_PCD_D_COUNT];
  std::copy(std::begin(m_values), std::end(m_values), values);
  const uint32_t kept = std::min<uint32_t>(nValues, F_PCD_D_COUNT);
  uint8_t raw[F_PCD_D_COUNT * kValueBytes];
  if (FAILED(hr = zvo::readBytes(pstream, raw, uint64_t{kept} * kValueBytes))) return hr;
  for (uint32_t i = 0; i < kept; ++i) {
    values[i].flag = raw[i * kValueBytes] ? 1 : 0;
    values[i].value = static_cast<LONG>(qx::getU32(raw + i * kValueBytes + 4));
  }
  // Entries beyond the ones this record has are consumed, so what follows is read in place.
  if (FAILED(hr = skipBytes(pstream, uint64_t{nValues - kept} * kValueBytes))) return hr;

  uint32_t nNames = 0;
  if (FAILED(hr = qxdatcls::readU32(pstream, &nNames))) return hr;
  std::vector<tagHashString> names;
  try {
    names.assign(std::begin(m_names), std::end(m_names));
    for (uint32_t i = 0; i < std::min<uint32_t>(nNames, F_PCD_S_COUNT); ++i) {
      uint8_t flag = 0;
      if (FAILED(hr = zvo::readBytes(pstream, &flag, 1))) return hr;
      if (FAILED(hr = qxdatcls::readWString(pstream, &names[i].text))) return hr;
      names[i].flag = flag ? 1 : 0;
      names[i].hash = hashOf(names[i].text);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }

  m_class = cls;
  std::copy(std::begin(values), std::end(values), m_values);
  for (size_t i = 0; i < F_PCD_S_COUNT; ++i) {
    m_names[i].flag = names[i].flag;
    m_names[i].hash = names[i].hash;
    m_names[i].text.swap(names[i].text);
  }
  SetObject(nullptr);
  return S_OK;
}

HRESULT TPanelControlData::Clone(REFIID iid, void** ppobj) {
  return CloneWith<TPanelControlData>(iid, ppobj, [this](TPanelControlData& copy) {
    copy.m_class = m_class;
    std::copy(std::begin(m_names), std::end(m_names), copy.m_names);
    std::copy(std::begin(m_values), std::end(m_values), copy.m_values);
    return true;
  });
}

HRESULT TPanelControlData::Assign(IUnknown* pobj) {
  HRESULT hr = TMarshaledObject::Assign(pobj);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IPanelControlData> src;
  if (FAILED(hr = pobj->QueryInterface(IID_IPanelControlData, src.put_void()))) return hr;
  if (!src) return E_NOINTERFACE;
  // The source's flags come along: a value the source never had set must not become one the
  // host applies.
  tagHashString names[F_PCD_S_COUNT];
  tagValue values[F_PCD_D_COUNT];
  try {
    for (DWORD i = 0; i < F_PCD_S_COUNT; ++i) {
      LPCWSTR text = src->GetName(i);
      names[i].text = text ? text : u"";
      names[i].hash = hashOf(names[i].text);
      names[i].flag = src->IsNameSet(i) ? 1 : 0;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (DWORD j = 0; j < F_PCD_D_COUNT; ++j) values[j] = {static_cast<BYTE>(src->IsValueSet(j) ? 1 : 0), src->GetValue(j)};
  const CLSID* cls = src->GetControlClass();

  for (size_t i = 0; i < F_PCD_S_COUNT; ++i) {
    m_names[i].flag = names[i].flag;
    m_names[i].hash = names[i].hash;
    m_names[i].text.swap(names[i].text);
  }
  std::copy(std::begin(values), std::end(values), m_values);
  if (cls) m_class = *cls;
  return S_OK;
}

// ---- TEnumPanelControlData ----

namespace {

// A list stream announcing more records than this is refused before anything is created.
constexpr uint64_t kMaxStreamItems = uint64_t{1} << 20;

// Whether the record's name nIndex is exactly the text (null counts as empty).
bool nameEquals(IPanelControlData* item, DWORD nIndex, const std::u16string& text, DWORD hash) {
  if (item->GetNameHash(nIndex) != hash) return false;
  LPCWSTR name = item->GetName(nIndex);
  return name && text == name;
}

// A copy of the record made by its own Clone; E_NOINTERFACE when it cannot copy itself.
HRESULT copyOf(IPanelControlData* item, IPanelControlData** out) {
  *out = nullptr;
  qx::ComPtr<IMarshaledObject> mo;
  HRESULT hr = item->QueryInterface(IID_IMarshaledObject, mo.put_void());
  if (FAILED(hr) || !mo) return E_NOINTERFACE;
  hr = mo->Clone(IID_IPanelControlData, reinterpret_cast<void**>(out));
  if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
  return hr;
}

}  // namespace

HRESULT TEnumPanelControlData::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEnumPanelControlData) return ReturnInterface(static_cast<IEnumPanelControlData*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TEnumPanelControlData::FinalRelease() {
  Clear();
  TUnknownT::FinalRelease();
}

HRESULT TEnumPanelControlData::Next(ULONG nCount, IPanelControlData** ppItems, ULONG* pFetched) {
  if (pFetched) *pFetched = 0;
  if (nCount && !ppItems) return E_POINTER;
  const size_t left = m_position < m_items.size() ? m_items.size() - m_position : 0;
  const ULONG n = static_cast<ULONG>(std::min<size_t>(nCount, left));
  for (ULONG i = 0; i < n; ++i) {
    IPanelControlData* item = m_items[m_position + i].get();
    item->AddRef();
    ppItems[i] = item;
  }
  m_position += n;
  if (pFetched) *pFetched = n;
  return n ? S_OK : S_FALSE;
}

HRESULT TEnumPanelControlData::Skip(ULONG nCount) {
  const size_t left = m_position < m_items.size() ? m_items.size() - m_position : 0;
  const ULONG n = static_cast<ULONG>(std::min<size_t>(nCount, left));
  m_position += n;
  return n ? S_OK : S_FALSE;
}

HRESULT TEnumPanelControlData::Reset() {
  m_position = 0;
  return S_OK;
}

HRESULT TEnumPanelControlData::Add(IPanelControlData* pItem) {
  if (!pItem) return E_INVALIDARG;
  try {
    m_items.emplace_back(pItem);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT TEnumPanelControlData::TakeFound(size_t i, BOOL bRemove, IPanelControlData** ppFound) {
  if (!bRemove) {
    if (ppFound) {
      *ppFound = m_items[i].get();
      (*ppFound)->AddRef();
    }
    return S_OK;
  }
  Item item = std::move(m_items[i]);
  m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
  // The position keeps pointing at the same next record.
  if (i < m_position) --m_position;
  // Without an out pointer the removed record is released here.
  if (ppFound) *ppFound = item.detach();
  return S_OK;
}

HRESULT TEnumPanelControlData::FindByName(LPCWSTR pszName, DWORD nIndex, BOOL bRemove, IPanelControlData** ppFound) {
  if (ppFound) *ppFound = nullptr;
  std::u16string text;
  try {
    if (pszName) text = pszName;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The hash only narrows the search: two different names may share a CRC-32.
  const DWORD hash = Crc32WStringBytes(text.c_str());
  for (size_t i = 0; i < m_items.size(); ++i)
    if (nameEquals(m_items[i].get(), nIndex, text, hash)) return TakeFound(i, bRemove, ppFound);
  return S_FALSE;
}

HRESULT TEnumPanelControlData::FindByClass(const CLSID* pClass, BOOL bRemove, IPanelControlData** ppFound) {
  if (ppFound) *ppFound = nullptr;
  if (!pClass) return E_INVALIDARG;
  for (size_t i = 0; i < m_items.size(); ++i) {
    const CLSID* c = m_items[i]->GetControlClass();
    if (c && *c == *pClass) return TakeFound(i, bRemove, ppFound);
  }
  return S_FALSE;
}

HRESULT TEnumPanelControlData::Clear() {
  // Released from a moved-out list: a record's release may call back into this list.
  std::vector<Item> old;
  old.swap(m_items);
  m_position = 0;
  return S_OK;
}

HRESULT TEnumPanelControlData::AddFrom(IEnumPanelControlData* pSource, BOOL bCopy, BOOL bClearFirst) {
  if (!pSource) return E_INVALIDARG;
  // The source's records are gathered first, so that a source that is this list itself ends,
  // and a failure leaves this list as it was.
  std::vector<Item> add;
  try {
    HRESULT hr = pSource->Reset();
    if (FAILED(hr)) return hr;
    for (;;) {
      IPanelControlData* raw = nullptr;
      ULONG fetched = 0;
      if (pSource->Next(1, &raw, &fetched) != S_OK || fetched != 1 || !raw) {
        if (raw) raw->Release();
        break;
      }
      Item item = Item::attach(raw);
      if (!bCopy) {
        add.push_back(std::move(item));
        continue;
      }
      IPanelControlData* copy = nullptr;
      hr = copyOf(item.get(), &copy);
      if (hr == E_NOINTERFACE) continue;  // a record that cannot copy itself is left out
      if (FAILED(hr)) return hr;
      add.push_back(Item::attach(copy));
    }
    if (bClearFirst) Clear();
    m_items.reserve(m_items.size() + add.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (Item& item : add) m_items.push_back(std::move(item));
  return S_OK;
}

const CLSID* TEnumPanelControlData::GetClassId() { return &CLSID_EnumPanelControlData; }

ULONG TEnumPanelControlData::GetStreamMaxSize() {
  uint64_t size = uint64_t{TMarshaledObject::GetStreamMaxSize()} + 4;
  for (const Item& item : m_items) {
    qx::ComPtr<IMarshaledObject> mo;
    if (SUCCEEDED(item->QueryInterface(IID_IMarshaledObject, mo.put_void())) && mo)
      size += 16 + uint64_t{mo->GetStreamMaxSize()};
  }
  return size > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(size);
}

HRESULT TEnumPanelControlData::WriteStream(IStream* pstream) {
  HRESULT hr = TMarshaledObject::WriteStream(pstream);
  if (FAILED(hr)) return hr;
  if (m_items.size() > UINT32_MAX) return E_UNEXPECTED;
  if (FAILED(hr = qxdatcls::writeU32(pstream, static_cast<uint32_t>(m_items.size())))) return hr;
  for (const Item& item : m_items) {
    // A record that cannot stream itself cannot be written: no reader could skip it.
    qx::ComPtr<IMarshaledObject> mo;
    if (FAILED(item->QueryInterface(IID_IMarshaledObject, mo.put_void())) || !mo) return E_NOINTERFACE;
    const CLSID* cls = mo->GetClassId();
    if (!cls) return E_UNEXPECTED;
    if (FAILED(hr = qxdatcls::writeGuid(pstream, *cls))) return hr;
    if (FAILED(hr = mo->WriteStream(pstream))) return hr;
  }
  return S_OK;
}

HRESULT TEnumPanelControlData::ReadStream(IStream* pstream) {
  HRESULT hr = TMarshaledObject::ReadStream(pstream);
  if (FAILED(hr)) return hr;
  uint32_t n = 0;
  bool known = false;
  if (FAILED(hr = qxdatcls::readArrayCount(pstream, 16, kMaxStreamItems * 16, &n, &known))) return hr;
  // The records read are appended only when all of them have been read: a record that cannot
  // be made or read fails the whole list, since the bytes after it could not be placed.
  std::vector<Item> read;
  std::unique_ptr<TDataFactory> factory;
  for (uint32_t i = 0; i < n; ++i) {
    CLSID cls{};
    if (FAILED(hr = qxdatcls::readGuid(pstream, &cls))) return hr;
    // Only value classes, and only in this process: a stream must not be able to start an
    // arbitrary class or server.
    if (cls == CLSID_DefaultObjectMarshaler || !qx::isValueObjectClass(cls)) return E_ACCESSDENIED;
    if (!factory || factory->Clsid() != cls) {
      factory.reset(new (std::nothrow) TDataFactory(&cls));
      if (!factory) return E_OUTOFMEMORY;
    }
    qx::ComPtr<IMarshaledObject> mo;
    if (FAILED(hr = factory->CreateInstance(IID_IMarshaledObject, mo.put_void(), nullptr, CLSCTX_INPROC_SERVER)))
      return hr;
    if (!mo) return E_NOINTERFACE;
    if (FAILED(hr = mo->ReadStream(pstream))) return hr;
    Item item;
    if (FAILED(mo->QueryInterface(IID_IPanelControlData, item.put_void())) || !item) return E_NOINTERFACE;
    try {
      read.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  try {
    m_items.reserve(m_items.size() + read.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (Item& item : read) m_items.push_back(std::move(item));
  return S_OK;
}

HRESULT TEnumPanelControlData::Clone(REFIID iid, void** ppobj) {
  return CloneWith<TEnumPanelControlData>(iid, ppobj, [this](TEnumPanelControlData& copy) {
    copy.m_items.reserve(m_items.size());
    for (const Item& item : m_items) {
      IPanelControlData* c = nullptr;
      // A record that yields no copy is left out of the copy.
      if (SUCCEEDED(copyOf(item.get(), &c))) copy.m_items.push_back(Item::attach(c));
    }
    copy.m_position = static_cast<ULONG>(std::min<size_t>(m_position, copy.m_items.size()));
    return true;
  });
}

HRESULT TEnumPanelControlData::Assign(IUnknown*) { return E_NOTIMPL; }
