// What the report's classes read of the plant tree: the texts of tolv2qxres, codes, names, paths
// and the data templates of the nodes.
#pragma once

#include <cstdint>
#include <string>

#include "qx/comptr.h"
#include "qx/resource.h"
#include "qx/textfit.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/textcode.h"

namespace frdao {

// Event-log records: kinds, and the default resource library's type texts ("Error message",
// "Warning message"); the source text "External source" is the one numbered below "Error message".
inline constexpr DWORD kEventError = 0x2400, kEventWarning = 0x2200;
inline constexpr DWORD kErrorMessageText = 3301, kWarningMessageText = 3302;

// The report's texts in the thread's language (empty when the library or the text is missing).
inline std::u16string message(UINT id) {
  static HMODULE lib = LoadLibraryW(u"tolv2qxres.dll");
  if (!lib) return {};
  LPCWSTR p = nullptr;
  const int n = LoadStringW(lib, id, reinterpret_cast<LPWSTR>(&p), 0);
  return n > 0 && p ? std::u16string(p, static_cast<size_t>(n)) : std::u16string();
}

// The number of a code text (qxdatcls/textcode.h): S_OK and the number, or the parser's failure
// for a code that is no number (none, blank, a letter, a sign, past 32 bits).
inline HRESULT codeOf(LPCWSTR text, DWORD* code) { return qx::textCodeNumber(text, code); }

// The code a report record shows: the number, 0 for a code that is no number. Such an object
// names no report data either: the writer finds objects only by numbers.
inline DWORD shownCode(LPCWSTR text) {
  DWORD n = 0;
  return SUCCEEDED(codeOf(text, &n)) ? n : 0;
}

template <size_t N>
inline void copyText(char16_t (&dst)[N], std::u16string_view s) {
  const size_t n = qx::fittingLength(s, N - 1);
  for (size_t i = 0; i < N; ++i) dst[i] = i < n ? s[i] : u'\0';
}

// An object's name of at most 31 units (a name that fills the buffer comes without terminator;
// a character of two units at the cut is left out whole).
inline std::u16string nameOf(IObjectContainer* c, const OBJID& id) {
  char16_t buf[32] = {};
  if (FAILED(c->GetObjectName(&id, 32, reinterpret_cast<LPWSTR>(buf), nullptr))) return {};
  size_t n = 0;
  while (n < 32 && buf[n]) ++n;
  const std::u16string_view name(buf, n);
  return std::u16string(name.substr(0, qx::fittingLength(name, 31)));
}

inline HRESULT pathOf(IObjectContainer* c, const OBJID& id, std::u16string* out) {
  qx::WStringHolder p;
  const HRESULT hr = c->GetPathToSubParent(&id, nullptr, nullptr, p.get());
  if (SUCCEEDED(hr)) *out = p.text();
  return hr;
}

template <class T>
inline HRESULT templateOf(IObjectContainer* c, const OBJID& id, qx::ComPtr<T>& out) {
  qx::ComPtr<IDataStorage> storage;
  HRESULT hr = c->OpenObject(&id, nullptr, IID_IDataStorage, storage.put_void(), 0);
  if (SUCCEEDED(hr) && !storage) hr = E_NOINTERFACE;
  if (SUCCEEDED(hr)) hr = storage->GetDataTemplate(QX_UUIDOF(T), out.put_void());
  if (SUCCEEDED(hr) && !out) hr = E_NOINTERFACE;
  return hr;
}

// The classes of the plant tree whose nodes keep a segment template: the segment, and the
// station and division, which are segments of their own kinds (2 and 4).
inline bool isSegmentClass(const GUID& cls) {
  return cls == CLSID_SegmentNode || cls == CLSID_StationNode || cls == CLSID_DivisionNode;
}

struct SegmentInfo {
  DWORD code = 0;          // 0 when the code is no number
  bool numbered = false;   // the code is a number
  LONG kind = 0, id = 0;
};

inline HRESULT segmentInfo(IObjectContainer* c, const OBJID& id, SegmentInfo* s) {
  qx::ComPtr<ISegmentTemplate> t;
  HRESULT hr = templateOf(c, id, t);
  if (FAILED(hr)) return hr;
  const SEGMENTREC_tag* rec = t->GetPtr();
  if (!rec) return E_UNEXPECTED;
  s->numbered = SUCCEEDED(codeOf(t->GetTextCode(), &s->code));
  if (!s->numbered) s->code = 0;
  s->kind = rec->segment_type_id;
  s->id = t->GetId();
  return S_OK;
}

}  // namespace frdao
