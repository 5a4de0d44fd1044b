// Navigation, paths and object information: the read-only methods of IObjectContainer.
#include <algorithm>
#include <cstring>

#include "container.h"
#include "qx/text.h"
#include "qxclass/qxclass.h"

namespace Monitor {

using namespace qxcont;

namespace {

// CharUpperBuffW converts in place and keeps the length, so "?" in wildcard still stands for one
// character of the original name.
std::u16string upper(std::u16string_view s) {
  std::u16string u(s);
  if (!u.empty()) CharUpperBuffW(u.data(), static_cast<DWORD>(u.size()));
  return u;
}

// "*" any run (also none), "?" exactly one character, anything else itself; both texts are
// upper-cased by the caller.
bool wildcard(std::u16string_view p, std::u16string_view s) {
  // star is the position of the last "*" seen in the pattern, and mark is the text position up to
  // which that "*" has swallowed characters. The two give the loop a point to return to without
  // recursion.
  size_t pi = 0, si = 0, star = std::u16string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == u'?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == u'*') {
      star = pi++;
      mark = si;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch the last "*" takes one more character and matching restarts right behind it.
      // With "A*C" and "ABCC" the first C of the text uses up the pattern too early, so the "*"
      // grows to "BC" and the last C matches.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

// A null pattern accepts every name, while an empty pattern accepts just an empty name.
bool nameMatches(LPCWSTR pattern, const std::u16string& name) {
  return !pattern || wildcard(upper(pattern), upper(name));
}

// Empty pieces are kept: n separators give n + 1 pieces and an empty text gives one empty piece.
// FindAllByPath relies on this when it reads parts[0] without checking the size.
std::vector<std::u16string> split(std::u16string_view s, char16_t sep) {
  std::vector<std::u16string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::u16string_view::npos ? std::u16string_view::npos : at - start));
    if (at == std::u16string_view::npos) break;
    start = at + 1;
  }
  return out;
}

}  // namespace

HRESULT TObjectContainer::GetRootObject(OBJID* pRoot) {
  if (!pRoot) return E_POINTER;
  *pRoot = root_.root;
  return S_OK;
}

// The chain starts with the object itself and climbs until a parent has no readable record, so the
// root comes last. An id without a record gives an empty chain. Callers that want the order from
// the root down reverse it.
std::vector<OBJID> TObjectContainer::parentsChain(const OBJID& id) {
  std::vector<OBJID> out;
  HEAPSTG_DESCRIPTOR_tag d{};
  OBJID cur = id;
  // Bounded by the depth the heap file accepts, so a damaged (cyclic) chain ends.
  for (int guard = 0; guard < 4096 && record(cur, &d); ++guard) {
    out.push_back(cur);
    cur = toObjid(d.parent);
  }
  return out;
}

// Climbs like parentsChain, with the same bound, but keeps the record beside the id, so that a
// caller can build names and compare classes without reading the heap file again.
std::vector<TObjectContainer::ChainRecord> TObjectContainer::parentRecords(const OBJID& id) {
  std::vector<ChainRecord> out;
  HEAPSTG_DESCRIPTOR_tag d{};
  OBJID cur = id;
  for (int guard = 0; guard < 4096 && record(cur, &d); ++guard) {
    out.push_back({cur, d});
    cur = toObjid(d.parent);
  }
  return out;
}

// Joins the names of chain[from - 1] down to chain[0], each after a backslash, and leaves out
// chain[from] and everything above it. For the chain C, B, A (object first) and from = 2 the
// result is "\B\C". A record without a name string still adds its backslash, so the number of
// levels stays visible in the path.
std::u16string TObjectContainer::pathOf(const std::vector<ChainRecord>& chain, size_t from) {
  std::u16string out;
  for (size_t k = from; k-- > 0;) {
    out += u'\\';
    if (LPCWSTR name = heapAccess_ ? heapAccess_->StringData(chain[k].d.name) : nullptr) out += name;
  }
  return out;
}

// For a shortcut the class reported is that of its target, unless ownClass is set. If the shortcut
// can't be opened or can't tell its target's class, its own class stays in out and the result is
// still S_OK, which is why callers in the enumerations ignore the return value.
HRESULT TObjectContainer::classOf(const OBJID& id, const HEAPSTG_DESCRIPTOR_tag& d, bool ownClass, GUID* out) {
  *out = d.clsid;
  if (ownClass || !(d.flags & F_OBJ_SHORTCUT)) return S_OK;
  qx::ComPtr<IShortcut> sc;
  if (SUCCEEDED(OpenObject(&id, nullptr, IID_IShortcut, sc.put_void(), F_OPEN_NO_SHORTCUT)) && sc) {
    GUID t{};
    if (SUCCEEDED(sc->GetTargetClass(&t))) *out = t;
  }
  return S_OK;
}

// The root's name is the first component. With an unnamed root the path of A\B is therefore
// "\\A\B", the form that FindAllByPath expects of a full path.
std::u16string TObjectContainer::fullPath(const OBJID& id) {
  const std::vector<ChainRecord> chain = parentRecords(id);
  return pathOf(chain, chain.size());
}

// Common last step of the enumerating methods: turns a list of ids into rows and hands them to
// fillObjInfo, which fills the caller's structure. Rows keep the order of ids, and an id without a
// record still gets a row, so positions in the result match positions in the input. The caller
// must already hold the guard from enter().
HRESULT TObjectContainer::infoRows(const OBJID* ids, DWORD n, DWORD mask, OBJINFO_tag* out) {
  std::vector<qx::ObjInfoRow> rows(n);
  // The records of many objects lie on pages all over the heap file (the events of an import
  // name every object it made): the pages read go from the process's memory now and then, not
  // the whole file resident at once.
  constexpr DWORD kRowsResident = 1024;
  qx::ComPtr<IHeapResidency> residency;
  if (n > kRowsResident && heapAccess_) heapAccess_->QueryInterface(IID_IHeapResidency, residency.put_void());
  for (DWORD i = 0; i < n; ++i) {
    // True for i = 1023, 2047 and so on, so the pages are let go once per 1024 rows. Shorter
    // requests never ask for the interface and leave the pages resident.
    if (residency && i % kRowsResident == kRowsResident - 1) residency->ReleaseResident();
    qx::ObjInfoRow& r = rows[i];
    r.id = ids[i];
    HEAPSTG_DESCRIPTOR_tag d{};
    if (!record(ids[i], &d)) continue;  // neutral values
    r.parent = toObjid(d.parent);
    if (mask & F_OBJINFO_CLSID) classOf(ids[i], d, (mask & F_OBJINFO_OWN_CLASS) != 0, &r.clsid);
    // The path is stored in the same field as the name, so when both bits are set the path wins.
    if (mask & F_OBJINFO_PATH)
      r.name = fullPath(ids[i]);
    else if (mask & F_OBJINFO_NAME)
      r.name = nameOf(d);
    r.flags = d.flags;
    r.tag = d.userValue1;
    r.typeTag = d.userValue2;
    r.state = d.userValue3;
    if ((mask & F_OBJINFO_NOTE) && (d.flags & F_OBJ_NOTIFY_BEFORE_COPY)) {
      std::vector<BYTE> b;
      // The note begins with a four-byte character count that includes the terminator, followed by
      // 16-bit characters, low byte first. A shorter stream is taken as no note.
      if (SUCCEEDED(readStream(ids[i], kNoteStream, 0, b)) && b.size() >= 4) {
        DWORD cnt = 0;
        std::memcpy(&cnt, b.data(), 4);
        const size_t avail = (b.size() - 4) / 2;
        // The stored count is limited to what the stream really holds, and a count of 0 must not
        // wrap around when the terminator is subtracted. With a count of 10 in a stream of 10
        // bytes, avail is 3, so three characters are read and not nine.
        size_t len = std::min<size_t>(cnt ? cnt - 1 : 0, avail);
        std::u16string note(len, u'\0');
        for (size_t k = 0; k < len; ++k) note[k] = static_cast<char16_t>(b[4 + 2 * k] | (b[5 + 2 * k] << 8));
        // The text ends at the first zero character even if the count says it is longer.
        const size_t z = note.find(u'\0');
        if (z != std::u16string::npos) note.resize(z);
        r.note = std::move(note);
      }
    }
  }
  return qx::fillObjInfo(rows, mask, out);
}

// The structure is emptied before the other checks, so a caller can look at it after any failure
// but E_POINTER for pInfo itself. A null array is accepted when nCount is 0.
HRESULT TObjectContainer::GetObjectsInfo(const OBJID* aObjects, DWORD nCount, DWORD dwMask, OBJINFO_tag* pInfo) {
  if (!pInfo) return E_POINTER;
  *pInfo = {};
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (nCount && !aObjects) return E_POINTER;
  return infoRows(aObjects, nCount, dwMask, pInfo);
}

HRESULT TObjectContainer::EnumChildren(const OBJID* pParent, DWORD dwMask, OBJINFO_tag* pInfo) {
  if (!pInfo) return E_POINTER;
  *pInfo = {};
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pParent) return E_POINTER;
  if (!exists(*pParent)) return E_HANDLE;
  std::vector<OBJID> kids = existingChildren(*pParent);
  return infoRows(kids.data(), static_cast<DWORD>(kids.size()), dwMask, pInfo);
}

HRESULT TObjectContainer::GetParent(const OBJID* pObject, OBJID* pParent) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject || !pParent) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pObject, &d)) return E_HANDLE;
  *pParent = toObjid(d.parent);
  return S_OK;
}

// The object itself is part of the result. The order is from the root down, unless
// F_OBJINFO_NEAR_FIRST asks for the object first.
HRESULT TObjectContainer::EnumParents(const OBJID* pObject, DWORD dwMask, OBJINFO_tag* pInfo) {
  if (!pInfo) return E_POINTER;
  *pInfo = {};
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  if (!exists(*pObject)) return E_HANDLE;
  std::vector<OBJID> chain = parentsChain(*pObject);
  if (!(dwMask & F_OBJINFO_NEAR_FIRST)) std::reverse(chain.begin(), chain.end());
  return infoRows(chain.data(), static_cast<DWORD>(chain.size()), dwMask, pInfo);
}

// Both chains are turned to begin at the root, and i counts the leading ids they share. S_FALSE
// means that not even the first id is equal, and pCommon is then left unchanged.
HRESULT TObjectContainer::FindCommonParent(const OBJID* pA, const OBJID* pB, OBJID* pCommon) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pA || !pB || !pCommon) return E_POINTER;
  if (!exists(*pA) || !exists(*pB)) return E_HANDLE;
  std::vector<OBJID> a = parentsChain(*pA), b = parentsChain(*pB);
  std::reverse(a.begin(), a.end());
  std::reverse(b.begin(), b.end());
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == 0) return S_FALSE;
  // One object is the other itself or lies above it, so the last shared id is one of the two
  // arguments and the answer moves up one level. For \X and \X\Y below the root i is 2 and the
  // result is the root, not X. With i = 1 there is no higher level and the root is returned.
  if (i >= 2 && (i == a.size() || i == b.size()))
    *pCommon = a[i - 2];
  else
    *pCommon = a[i - 1];
  return S_OK;
}

// The search begins at index 1, so the start object can't be its own result, and the nearest
// matching parent wins. A null class or null name leaves that condition out. On S_FALSE out is
// unchanged.
HRESULT TObjectContainer::findSubParent(const OBJID& start, const GUID* cls, LPCWSTR name, OBJID* out) {
  std::vector<OBJID> chain = parentsChain(start);
  for (size_t i = 1; i < chain.size(); ++i) {
    HEAPSTG_DESCRIPTOR_tag d{};
    if (!record(chain[i], &d)) continue;
    if (cls) {
      GUID c{};
      classOf(chain[i], d, false, &c);
      if (c != *cls) continue;
    }
    if (!nameMatches(name, nameOf(d))) continue;
    *out = chain[i];
    return S_OK;
  }
  return S_FALSE;
}

HRESULT TObjectContainer::FindSubParent(const OBJID* pStart, const GUID* pClass, LPCWSTR pszName, OBJID* pFound) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pStart || !pFound) return E_POINTER;
  if (!exists(*pStart)) return E_HANDLE;
  return findSubParent(*pStart, pClass, pszName, pFound);
}

// Walks the subtree depth first with an explicit stack. The start object is tested like the others
// and can be in the result. Objects that fail the conditions are still descended into, so matches
// below them are found.
HRESULT TObjectContainer::FindSubChildren(const OBJID* pStart, const GUID* pClass, LPCWSTR pszName,
                                          DWORD dwFlagsMask, DWORD dwMask, OBJINFO_tag* pInfo) {
  if (!pInfo) return E_POINTER;
  *pInfo = {};
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pStart) return E_POINTER;
  if (!exists(*pStart)) return E_HANDLE;
  std::vector<OBJID> found;
  std::vector<OBJID> stack{*pStart};
  const std::u16string pat = pszName ? upper(pszName) : std::u16string();
  while (!stack.empty()) {
    OBJID cur = stack.back();
    stack.pop_back();
    HEAPSTG_DESCRIPTOR_tag d{};
    if (!record(cur, &d)) continue;
    bool match = true;
    if (pClass) {
      GUID c{};
      classOf(cur, d, false, &c);
      match = c == *pClass;
    }
    // One common bit is enough; the object need not have all the flags of the mask.
    if (match && dwFlagsMask) match = (d.flags & dwFlagsMask) != 0;
    if (match && pszName) match = wildcard(pat, upper(nameOf(d)));
    if (match) found.push_back(cur);
    std::vector<OBJID> kids;
    for (const auto& [id, link] : childItems(d))
      if (exists(id)) kids.push_back(id);
    // Pushed in reverse so that the first child is popped first. With children A and B, and A1
    // below A, the order of visits is start, A, A1, B.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return infoRows(found.data(), static_cast<DWORD>(found.size()), dwMask, pInfo);
}

HRESULT TObjectContainer::IsParentOf(const OBJID* pAncestor, const OBJID* pObject) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pAncestor || !pObject) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!exists(*pAncestor) || !record(*pObject, &d)) return E_HANDLE;
  // The climb starts at the parent, so an object doesn't count as its own parent and the answer
  // for two equal ids is S_FALSE. From here on d holds the record of the level just visited.
  OBJID cur = toObjid(d.parent);
  for (int guard = 0; guard < 4096 && record(cur, &d); ++guard) {
    if (cur == *pAncestor) return S_OK;
    cur = toObjid(d.parent);
  }
  return S_FALSE;
}

HRESULT TObjectContainer::GetObjectName(const OBJID* pObject, DWORD cchBuffer, LPWSTR pszBuffer, DWORD* pcchName) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pObject, &d)) return E_HANDLE;
  const std::u16string n = nameOf(d);
  if (pszBuffer && cchBuffer) {
    if (n.size() >= cchBuffer) {
      std::memcpy(pszBuffer, n.data(), cchBuffer * sizeof(char16_t));
    } else {
      std::memcpy(pszBuffer, n.c_str(), (n.size() + 1) * sizeof(char16_t));
    }
  }
  // The count includes the terminator and is the full length whatever the buffer holds, so a call
  // with a null buffer asks for the size needed: 6 for a name of five letters.
  if (pcchName) *pcchName = static_cast<DWORD>(n.size() + 1);
  return S_OK;
}

HRESULT TObjectContainer::GetObjectClass(const OBJID* pObject, GUID* pClass) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject || !pClass) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pObject, &d)) return E_HANDLE;
  return classOf(*pObject, d, false, pClass);
}

HRESULT TObjectContainer::EnumLinks(const OBJID* pSource, DWORD dwMask, OBJINFO_tag* pInfo) {
  if (!pInfo) return E_POINTER;
  *pInfo = {};
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pSource) return E_POINTER;
  if (!exists(*pSource)) return E_HANDLE;
  std::vector<OBJID> links;
  // Links whose target no longer exists are dropped here, so the result can be shorter than the
  // stored list.
  for (const OBJID& l : readLinkList(*pSource))
    if (exists(l)) links.push_back(l);
  return infoRows(links.data(), static_cast<DWORD>(links.size()), dwMask, pInfo);
}

HRESULT TObjectContainer::GetLinkSource(const OBJID* pObject, OBJID* pSource, DWORD dwOneStep) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject || !pSource) return E_POINTER;
  if (!exists(*pObject)) return E_HANDLE;
  std::vector<BYTE> b;
  // Read first for its return code: an object without a stored source reports the stream's own
  // error, while a source that is stored but no longer usable reports kNotRegistered below.
  HRESULT hr = readStream(*pObject, kLinkSource, kInternalEntry, b);
  if (FAILED(hr)) return hr;
  OBJID src;
  if (!readLinkSourceRaw(*pObject, &src) || !exists(src)) return kNotRegistered;
  // Unless one step was asked for, the sources are followed back to the last one that still
  // exists. If C was linked from B and B from A, the source of C is A, or B with dwOneStep set.
  // The bound ends a circular chain.
  if (!dwOneStep) {
    OBJID next;
    for (int guard = 0; guard < 4096 && readLinkSourceRaw(src, &next) && exists(next); ++guard) src = next;
  }
  *pSource = src;
  return S_OK;
}

HRESULT TObjectContainer::GetObjectFlags(const OBJID* pObject, DWORD* pdwFlags) {
  if (!pdwFlags) return E_POINTER;
  *pdwFlags = 0;
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  // A missing object is no error here: the flags are 0 and the result is S_FALSE, where the
  // neighbouring methods return E_HANDLE.
  if (!record(*pObject, &d)) return S_FALSE;
  *pdwFlags = d.flags;
  return S_OK;
}

HRESULT TObjectContainer::CheckObject(const OBJID* pObject) {
  if (!pObject) return E_POINTER;
  Guard g = enter();
  if (!g.open) return E_INVALIDARG;  // a closed container holds no records
  HEAPSTG_DESCRIPTOR_tag d{};
  // Uses the raw record so that an object that exists but isn't visible can be told from one with
  // no record at all: the first gives S_FALSE, the second E_INVALIDARG.
  if (!rawRecord(*pObject, &d)) return E_INVALIDARG;
  return (d.flags & HEAPSTG_F_STORAGE) && visible(d) ? S_OK : S_FALSE;
}

// Without class and name the result is the full path. Otherwise the nearest parent that fits both
// becomes the anchor, written "(alias:name)", and the names below it follow. For Motor below Line
// below an object of class alias Cls, with no name given, that is "(Cls:*)\Line\Motor". The name
// part is the caller's pattern, not the name of the parent found.
HRESULT TObjectContainer::GetPathToSubParent(const OBJID* pObject, const GUID* pClass, LPCWSTR pszName,
                                             WSTRING_tag* pPath) {
  if (!pPath) return E_POINTER;
  *pPath = {};
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  if (!exists(*pObject)) return E_HANDLE;
  // The records of the object and its parents, each read once.
  const std::vector<ChainRecord> chain = parentRecords(*pObject);  // object first
  if (!pClass && !pszName) return qx::allocWString(pathOf(chain, chain.size()), pPath);
  for (size_t j = 1; j < chain.size(); ++j) {
    const HEAPSTG_DESCRIPTOR_tag& d = chain[j].d;
    if (pClass) {
      GUID c{};
      classOf(chain[j].id, d, false, &c);
      if (c != *pClass) continue;
    }
    if (!nameMatches(pszName, nameOf(d))) continue;
    std::u16string alias;
    if (pClass) {
      // A class missing from the class table leaves the alias empty; the path is still built.
      int k = classes_.IndexOfClsid(*pClass);
      if (k >= 0) alias = classes_.Name(k);
    }
    std::u16string out = u"(" + alias + u":" + (pszName ? std::u16string(pszName) : std::u16string(u"*")) + u")";
    out += pathOf(chain, j);
    return qx::allocWString(out, pPath);
  }
  return kNotFound;
}

// The guard is held while other public methods that call enter() themselves are used, so enter()
// has to allow nested calls on one thread.
HRESULT TObjectContainer::GetRelativePath(const OBJID* pBase, const OBJID* pObject, DWORD dwFlags,
                                          WSTRING_tag* pPath) {
  if (!pPath) return E_POINTER;
  *pPath = {};
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pBase || !pObject) return E_POINTER;
  OBJID anchor{};
  HRESULT hr;
  // With bit 1 set, a base that lies above the object is itself the anchor. Without it
  // FindCommonParent would move up to the parent of the base.
  if ((dwFlags & 1) && IsParentOf(pBase, pObject) == S_OK) {
    anchor = *pBase;
    hr = S_OK;
  } else {
    hr = FindCommonParent(pObject, pBase, &anchor);
  }
  // The root is not written as an anchor; in that case, or when there is no common parent, the
  // path is the full one.
  if (hr != S_OK || anchor == root_.root) return GetPathToSubParent(pObject, nullptr, nullptr, pPath);
  std::vector<OBJID> chain = parentsChain(*pObject);
  std::reverse(chain.begin(), chain.end());
  GUID cls{};
  GetObjectClass(&anchor, &cls);
  std::u16string alias;
  int k = classes_.IndexOfClsid(cls);
  if (k >= 0) alias = classes_.Name(k);
  std::u16string out;
  bool after = false;
  // Runs from the root down: ids above the anchor add nothing, the anchor writes the head, and the
  // ids after it add their names. For base Plant\Line1 and object Plant\Line2\Motor the result is
  // "(alias:*)\Line2\Motor", with the alias of Plant's class.
  for (const OBJID& id : chain) {
    if (after) {
      HEAPSTG_DESCRIPTOR_tag d{};
      record(id, &d);
      out += u"\\" + nameOf(d);
    } else if (id == anchor) {
      out = u"(" + alias + u":*)";
      after = true;
    }
  }
  return qx::allocWString(out, pPath);
}

// Follows the names of rest one child at a time from the given object. The rest must start with a
// backslash, and out is written after the last name has been found, so a partial match leaves it
// unchanged.
HRESULT TObjectContainer::resolveDown(const OBJID& from, const std::u16string& rest, OBJID* out) {
  if (rest.empty() || rest[0] != u'\\') return kNameInvalid;
  OBJID cur = from;
  for (const std::u16string& part : split(std::u16string_view(rest).substr(1), u'\\')) {
    OBJID next;
    if (!findChild(cur, part, &next)) return kNotFound;
    cur = next;
  }
  *out = cur;
  return S_OK;
}

HRESULT TObjectContainer::FindByPath(LPCWSTR pszPath, const OBJID* pStart, OBJID* pFound, WSTRING_tag* pCorrected) {
  if (!pFound) return E_POINTER;
  qx::ObjInfoHolder info;
  HRESULT hr = FindAllByPath(pszPath, pStart, F_OBJINFO_OBJID | F_OBJINFO_NEAR_FIRST, info.get(), pCorrected);
  // The near-first order requested above puts the object the path leads to at index 0, ahead of
  // its parents. When nothing is found pFound is unchanged.
  if (SUCCEEDED(hr) && info->nCount && info->aObjectId) *pFound = info->aObjectId[0];
  return hr;
}

// Accepts two forms: a full path that starts with a backslash, and "(class:name)" with an optional
// rest, which needs pStart. The result is the object found together with all its parents, not a
// list of several matches.
HRESULT TObjectContainer::FindAllByPath(LPCWSTR pszPath, const OBJID* pStart, DWORD dwMask, OBJINFO_tag* pInfo,
                                        WSTRING_tag*) {
  if (!pInfo) return E_POINTER;
  *pInfo = {};
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pszPath || !pszPath[0]) return kNameInvalid;
  const std::u16string path(pszPath);
  OBJID target{};
  if (path[0] == u'\\') {
    std::vector<std::u16string> parts = split(std::u16string_view(path).substr(1), u'\\');
    // The first piece stands for the unnamed root. "\\A\B" splits into "", "A" and "B" and is
    // followed from the root through A to B; "\" alone gives the root, and "\A" is refused.
    if (!parts[0].empty()) return kNotFound;
    OBJID cur = root_.root;
    for (size_t i = 1; i < parts.size(); ++i) {
      OBJID next;
      if (!findChild(cur, parts[i], &next)) return kNotFound;
      cur = next;
    }
    target = cur;
  } else if (path[0] == u'(' && pStart) {
    const size_t colon = path.find(u':');
    const size_t close = path.find(u')');
    if (colon == std::u16string::npos || close == std::u16string::npos || colon > close) return kNameInvalid;
    // In "(Cls:Name)\Rest" the colon is at 4 and the bracket at 9, which gives the alias "Cls",
    // the name "Name" and the rest "\Rest".
    const std::u16string alias = path.substr(1, colon - 1);
    const std::u16string name = path.substr(colon + 1, close - colon - 1);
    const std::u16string rest = path.substr(close + 1);
    if (!rest.empty() && rest[0] != u'\\') return kNameInvalid;
    GUID cls{};
    bool hasClass = false;
    if (alias != u"*") {
      int k = classes_.FindByName(alias.c_str());
      if (k < 0) return kNotRegistered;
      cls = classes_.Clsid(k);
      hasClass = true;
    }
    if (!exists(*pStart)) return E_HANDLE;
    // A null pattern skips the name test in nameMatches. The pointer refers to the local string
    // name, which must outlive the loop.
    LPCWSTR namePattern = name == u"*" ? nullptr : name.c_str();
    OBJID cur = *pStart;
    for (int guard = 0;; ++guard) {
      if (guard > 4096) return kNotRegistered;
      OBJID anchor{};
      GUID c{};
      // The start object can be the anchor itself if its class fits; findSubParent looks from its
      // parent upwards.
      if (hasClass && SUCCEEDED(GetObjectClass(&cur, &c)) && c == cls) {
        anchor = cur;
      } else if (findSubParent(cur, hasClass ? &cls : nullptr, namePattern, &anchor) != S_OK) {
        return kNotRegistered;
      }
      if (rest.empty()) {
        target = anchor;
        break;
      }
      HRESULT hr = resolveDown(anchor, rest, &target);
      if (SUCCEEDED(hr)) break;
      // The rest wasn't found below this anchor. If the anchor is the object the search stood on,
      // there is nothing new to try; otherwise the search goes on from the anchor. For "(*:*)\B"
      // this climbs parent by parent until one has a child B.
      if (anchor == cur) return kNotFound;
      cur = anchor;
    }
  } else {
    return kNameInvalid;
  }
  std::vector<OBJID> chain = parentsChain(target);
  if (!(dwMask & F_OBJINFO_NEAR_FIRST)) std::reverse(chain.begin(), chain.end());
  return infoRows(chain.data(), static_cast<DWORD>(chain.size()), dwMask, pInfo);
}

}  // namespace Monitor
