// Text export and import of container subtrees: one section per object (path, class, identity,
// tag, type tag, state, run properties, link, the object's own settings text), read back in
// chunks of sections that are applied in an order their references allow.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "container.h"
#include "textsections.h"
#include "qx/com.h"
#include "qx/guid.h"
#include "qx/text.h"
#include "qx/textread.h"
#include "qxcont/textpath.h"
#include "qxbasecf/parts.h"
#include "qxclass/qxclass.h"

namespace qxcont {

namespace {

// The sections of a chunk: its parsed items stay while its objects are made (512 sections held
// 2 MiB of them), and each section waiting for its parent or link source is looked at again as
// the chunk's others are placed.
constexpr DWORD kSectionsPerChunk = 128;
// A chunk's sections end before the one that starts this many characters past its start: a
// chunk of long sections (objects with long settings texts) is parsed a few at a time, not all
// its lines at once.
constexpr size_t kChunkChars = 1 << 20;
constexpr DWORD kKindSection = 1, kKindDword = 12, kKindString = 20, kKindGuid = 516;

std::u16string takeText(WSTRING_tag& w) {
  std::u16string s = w.pszText ? std::u16string(w.pszText) : std::u16string();
  CoTaskMemFree(w.pszText);
  w = {};
  return s;
}

bool sameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The GUIDs a block's items name. A reference list names each object in its item's name (the
// value holds the reference's flags); the channel blocks hold them in the values.
void collectGuids(ITextDecoder* block, bool skipUnchanged, std::vector<GUID>& out) {
  if (!block) return;
  DWORD n = 0;
  block->GetCount(&n);
  for (DWORD i = 0; i < n; ++i) {
    WSTRING_tag k{}, v{};
    if (block->GetStringAt(i, &k, &v) != S_OK) {
      CoTaskMemFree(k.pszText);
      CoTaskMemFree(v.pszText);
      continue;
    }
    const std::u16string name = takeText(k), text = takeText(v);
    GUID g = INVALID_GUID;
    if (FAILED(CLSIDFromString(name.c_str(), &g)) && FAILED(CLSIDFromString(text.c_str(), &g))) continue;
    if (skipUnchanged && sameGuid(g, INVALID_GUID)) continue;
    out.push_back(g);
  }
}

qx::ComPtr<ITextDecoder> subBlock(ITextDecoder* d, const char16_t* name) {
  return qx::ComPtr<ITextDecoder>::attach(d ? d->SubHeader(name) : nullptr);
}

// The number of sections the chunk at `pos` takes: up to kSectionsPerChunk, ending before the
// first section that starts more than kChunkChars past pos; at least one. A section line is one
// that reads "[...]" without its blanks, as the decoder counts them.
DWORD chunkSections(std::u16string_view t, size_t pos) {
  DWORD headers = 0;
  for (size_t i = pos; i < t.size();) {
    size_t e = i;
    while (e < t.size() && t[e] != u'\r' && t[e] != u'\n') ++e;
    size_t b = i, end = e;
    while (b < end && (t[b] == u' ' || t[b] == u'\t')) ++b;
    while (end > b && (t[end - 1] == u' ' || t[end - 1] == u'\t')) --end;
    if (end - b > 1 && t[b] == u'[' && t[end - 1] == u']') {
      if (headers == kSectionsPerChunk || (headers > 0 && i - pos > kChunkChars)) return headers;
      ++headers;
    }
    i = e;
    while (i < t.size() && (t[i] == u'\r' || t[i] == u'\n')) ++i;
  }
  return std::max<DWORD>(headers, 1);
}

}  // namespace

size_t chunkEndUtf8(std::string_view t, size_t pos, DWORD* sections) {
  *sections = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // false: the chunk ends before the item [s, e).
  const auto item = [&](size_t s, size_t e) {
    size_t b = s, end = e;
    while (b < end && blank(t[b])) ++b;
    while (end > b && (blank(t[end - 1]) || t[end - 1] == '\r' || t[end - 1] == '\n')) --end;
    if (b < end && t[b] == '[' && t[end - 1] == ']' && end - 1 > b) {
      if (*sections == kSectionsPerChunk || (*sections > 0 && s - pos > kChunkChars)) return false;
      ++*sections;
    }
    return true;
  };
  int64_t depth = 0;
  bool quote = false, lineStart = true;
  size_t start = pos;
  for (size_t i = pos; i < t.size(); ++i) {
    if (lineStart && !quote) {
      lineStart = false;
      size_t j = i;
      while (j < t.size() && blank(t[j])) ++j;
      if (j < t.size() && t[j] == '#') {
        while (j < t.size() && t[j] != '\r' && t[j] != '\n') ++j;
        if (j == t.size()) break;
        i = j;
      }
    }
    const char c = t[i];
    if (c == '\r' || c == '\n') {
      lineStart = true;
      if (depth == 0) {
        if (i > start && !item(start, i)) return start;
        start = i + 1;
      }
    } else if (c == '"') {
      quote = !quote;
    } else if (c == '{' && !quote) {
      ++depth;
    } else if (c == '}' && !quote) {
      --depth;
    }
  }
  if (depth == 0 && start < t.size() && !item(start, t.size())) return start;
  return t.size();
}

HRESULT ImportSource::read(ITextDecoderExt2* chunks, DWORD& pos) {
  if (!isUtf8_) return chunks->SetTextSections(wide_, chunkSections({wide_, length_}, pos), &pos);
  DWORD sections = 0;
  const size_t end = chunkEndUtf8(utf8_, pos, &sections);
  // A chunk ends at a line's end: no sequence is cut between two.
  qx::BoundedUtf8Reader reader(end - pos);
  if (FAILED(reader.add(utf8_.substr(pos, end - pos))) || FAILED(reader.finish())) {
    badBytes_ = true;
    return E_INVALIDARG;
  }
  chunk_ = std::move(reader.text());
  DWORD at = 0;
  const HRESULT hr = chunks->SetTextSections(chunk_.c_str(), std::max<DWORD>(sections, 1), &at);
  if (FAILED(hr)) return hr;
  if (at != 0) return E_UNEXPECTED;  // the decoder read a section the chunk did not count
  pos = end >= length_ ? 0 : static_cast<DWORD>(end);
  return hr;
}

HRESULT readSections(ITextDecoder* dec, ITextDecoderExt* ext, const mconthelper::TClassInfoList& classes,
                     const DecoderMaker& makeDecoder, std::vector<TextSection>& work,
                     std::vector<TextSection>& shortcuts, bool objectTexts) {
  DWORD count = 0;
  HRESULT hr = dec->GetCount(&count);
  if (FAILED(hr)) return hr;
  std::vector<DWORD> headers;
  for (DWORD i = 0; i < count; ++i) {
    DWORD kind = 0;
    if (SUCCEEDED(dec->GetValueByIndex(i, &kind, 0, nullptr, nullptr, 0, nullptr, nullptr)) && kind == kKindSection)
      headers.push_back(i);
  }
  for (size_t h = 0; h < headers.size(); ++h) {
    const DWORD first = headers[h];
    const DWORD last = h + 1 < headers.size() ? headers[h + 1] - 1 : count - 1;
    auto find = [&](DWORD kind, const char16_t* key, DWORD from = 0) {
      DWORD at = 0xFFFFFFFFu;
      if (dec->FindItem(std::max(first + 1, from), last, kind, key, &at) != S_OK || at > last) return 0xFFFFFFFFu;
      return at;
    };
    auto dword = [&](const char16_t* key, DWORD* out) {
      const DWORD at = find(kKindDword, key);
      return at != 0xFFFFFFFFu && dec->GetDwordAt(at, nullptr, out) == S_OK;
    };
    auto string = [&](const char16_t* key, DWORD from, std::u16string* out) {
      const DWORD at = find(kKindString, key, from);
      WSTRING_tag v{};
      if (at == 0xFFFFFFFFu || dec->GetStringAt(at, nullptr, &v) != S_OK) return 0xFFFFFFFFu;
      *out = takeText(v);
      return at;
    };
    TextSection s;
    GUID g{};
    const DWORD clsidAt = find(kKindGuid, u"CLSID");
    if (clsidAt != 0xFFFFFFFFu && ext->GetGuidAt(clsidAt, nullptr, &g) == S_OK) {
      s.clsid = g;
    } else {
      std::u16string cls;
      if (string(u"CLSNAME", 0, &cls) == 0xFFFFFFFFu) continue;
      if (cls.size() > 1024) cls.resize(1024);
      const int i = classes.FindByName(cls.c_str());
      if (i < 0) continue;
      s.clsid = classes.Clsid(i);
    }
    const DWORD idAt = find(kKindGuid, u"OBJID");
    if (idAt == 0xFFFFFFFFu || ext->GetGuidAt(idAt, nullptr, &g) != S_OK) continue;
    s.id.guid = g;
    WSTRING_tag nm{};
    if (FAILED(dec->GetHeaderAt(first, &nm))) continue;
    s.path = qx::sectionPathOf(takeText(nm));
    if (s.path.size() > 1024 || s.path.rfind(u"\\\\", 0) != 0) continue;
    const size_t lastSlash = s.path.rfind(u'\\');
    s.parentPath = s.path.substr(0, lastSlash);
    s.name = s.path.substr(lastSlash + 1);
    s.hasTag = dword(u"TAG", &s.tag);
    dword(u"START_TYPE", &s.startType);
    dword(u"LINK_FLAGS", &s.linkFlags);
    string(u"LINK_TO", 0, &s.linkTo);
    for (DWORD from = first + 1;;) {
      std::u16string d;
      const DWORD at = string(u"DEPEND_ON", from, &d);
      if (at == 0xFFFFFFFFu) break;
      s.depends.push_back(std::move(d));
      from = at + 1;
    }
    // The object's own text: the lines after the comment OBJDATA.
    for (DWORD i = first + 1; objectTexts && i <= last; ++i) {
      WSTRING_tag c{};
      if (dec->GetCommentAt(i, &c) != S_OK) continue;
      std::u16string t = takeText(c);
      const size_t b = t.find_first_not_of(u" \t");
      if (b == std::u16string::npos || t.substr(b, 7) != u"OBJDATA") continue;
      if (i < last) {
        WSTRING_tag body{};
        if (SUCCEEDED(dec->GetItemsText(i + 1, last, &body))) s.text = takeText(body);
      }
      break;
    }
    // Only a text that names one of the blocks is parsed for its references (a long settings text
    // without them was parsed whole a second time for nothing).
    const auto names = [&s](std::initializer_list<std::u16string_view> blocks) {
      return std::any_of(blocks.begin(), blocks.end(),
                         [&s](std::u16string_view b) { return s.text.find(b) != std::u16string::npos; });
    };
    if (!s.text.empty() && names({u"SRC_", u"SOURCES_", u"Vibro_Ch", u"Tacho_Ch", u"Params_Ch"})) {
      qx::ComPtr<ITextDecoder> inner = makeDecoder();
      if (inner && SUCCEEDED(inner->SetText(s.text.c_str()))) {
        collectGuids(subBlock(subBlock(inner.get(), u"SRC_").get(), u"OBJECTS").get(), false, s.references);
        collectGuids(subBlock(subBlock(inner.get(), u"SOURCES_").get(), u"OBJECTS").get(), false, s.references);
        for (const char16_t* ch : {u"Vibro_Ch", u"Tacho_Ch", u"Params_Ch"})
          collectGuids(subBlock(inner.get(), ch).get(), true, s.references);
      }
    }
    (s.clsid == CLSID_Shortcut ? shortcuts : work).push_back(std::move(s));
  }
  return S_OK;
}



qx::ComPtr<ITextDecoder> newDecoder() {
  qx::ComPtr<ITextDecoder> d;
  if (FAILED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, d.put_void())))
    d.reset();
  return d;
}

}  // namespace qxcont

namespace Monitor {

using namespace qxcont;

// ---------------------------------------------------------------------------------------------
// Export

HRESULT TObjectContainer::exportText(const OBJID& id, ITextEncoder* enc, bool skipSelf, bool recurse) {
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(id, &d)) return E_HANDLE;
  if (!skipSelf) {
    qx::ComPtr<ITextEncoderExt> ext;
    HRESULT hr = enc->QueryInterface(IID_ITextEncoderExt, ext.put_void());
    if (FAILED(hr)) return hr;
    const int ci = classes_.IndexOfClsid(d.clsid);
    const std::u16string cls = ci >= 0 && classes_.Name(ci) ? std::u16string(classes_.Name(ci)) : std::u16string();
    qx::WStringHolder path;
    hr = GetPathToSubParent(&id, nullptr, nullptr, path.get());
    if (FAILED(hr)) return hr;
    std::u16string own;
    {
      qx::ComPtr<ITextProperty> tp;
      if (SUCCEEDED(OpenObject(&id, nullptr, IID_ITextProperty, tp.put_void(), F_OPEN_NO_SHORTCUT)) && tp) {
        WSTRING_tag t{};
        if (SUCCEEDED(tp->GetTextProperty(&t))) own = takeText(t);
      }
    }
    // A name with a brace is no plain header name: the line quotes it.
    hr = enc->AddLine(qx::sectionPathText(path.text()).c_str());
    if (FAILED(hr)) return hr;
    enc->AddValueString(u"CLSNAME", cls.c_str());
    ext->AddValueGuid(u"OBJID", &id.guid);
    enc->AddValueDword(u"TAG", d.userValue1);
    enc->AddValueDword(u"TYPE_TAG", d.userValue2);
    enc->AddValueDword(u"STATE", d.userValue3);
    if ((d.flags & F_OBJ_RUNNING) && runObjects_) {
      RUN_OBJECT_PROP_tag p{};
      if (SUCCEEDED(runObjects_->GetRunObjectProp(&id, F_ROP_STARTTYPE | F_ROP_DEPENDNAMES, &p))) {
        enc->AddValueDword(u"START_TYPE", p.dwStartType);
        for (const std::u16string& n : qx::splitMultiString(p.pszDependNames, p.nDependChars, p.nDependCount))
          enc->AddValueString(u"DEPEND_ON", n.c_str());
      }
      CoTaskMemFree(p.pszDependNames);
    }
    DWORD linkFlags = 0;
    if (d.flags & F_OBJ_LINKED) {
      OBJID src;
      qx::WStringHolder srcPath;
      if (SUCCEEDED(GetLinkSource(&id, &src, TRUE)) && qx::isValidObjid(src) &&
          SUCCEEDED(GetPathToSubParent(&src, nullptr, nullptr, srcPath.get()))) {
        linkFlags = F_OBJ_LINKED | (d.flags & F_OBJ_LINK_ROOT);
        enc->AddValueString(u"LINK_TO", srcPath.text().c_str());
      }
    }
    enc->AddValueDword(u"LINK_FLAGS", linkFlags);
    enc->AddComment(u"OBJDATA");
    enc->AddLine(own.c_str());
    enc->AddLine(u"\n");
  }
  if (!recurse) return S_OK;
  for (const OBJID& child : existingChildren(id)) {
    const HRESULT hr = exportText(child, enc, false, true);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT TObjectContainer::exportInto(const OBJID& id, bool skipSelf, bool recurse, WSTRING_tag* out,
                                     bool keepWalkResult) {
  qx::ComPtr<ITextEncoder> enc;
  HRESULT hr = CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_ITextEncoder, enc.put_void());
  if (FAILED(hr)) return hr;
  const HRESULT walk = exportText(id, enc.get(), skipSelf, recurse);
  if (FAILED(walk) && keepWalkResult) return walk;
  hr = enc->GetText(out);
  // The container's own text reports a walk that failed too: a cut text is no success.
  return FAILED(hr) ? hr : FAILED(walk) ? walk : hr;
}

HRESULT TObjectContainer::GetTreeText(const OBJID* pObject, WSTRING_tag* pText) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject || !pText) return E_POINTER;
  *pText = {};
  return exportInto(*pObject, *pObject == root_.root, true, pText, true);
}

HRESULT TObjectContainer::GetObjectText(const OBJID* pObject, WSTRING_tag* pText) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject || !pText) return E_POINTER;
  *pText = {};
  return exportInto(*pObject, false, false, pText, true);
}

HRESULT TObjectContainer::GetTextProperty(WSTRING_tag* pText) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pText) return E_POINTER;
  *pText = {};
  return exportInto(root_.root, true, true, pText, false);
}

HRESULT TObjectContainer::SetTextProperty(LPCWSTR pszText) {
  ImportSource text(pszText);
  return importAndLog(text);
}

HRESULT TObjectContainer::SetTextPropertyUtf8(const char* pText, DWORD cbText) {
  if (cbText && !pText) return E_POINTER;
  const std::string_view text(pText ? pText : "", cbText);
  // Each chunk is checked as it is converted; the first pass reads them all before an object is
  // made, and bad bytes end the import there.
  ImportSource source(text);
  return importAndLog(source);
}

HRESULT TObjectContainer::importAndLog(ImportSource& text) {
  if (closed_.load()) return E_FAIL;
  std::vector<std::u16string> left;
  const HRESULT hr = importText(text, left);
  // Sections that never found their place go, by path, into the container's event log once the
  // import has ended (its lock released, its events delivered).
  if (!left.empty()) {
    qx::ComPtr<IWriteEventLog> log;
    if (SUCCEEDED(GetSystemObject(CLSID_EventLog, IID_IWriteEventLog, log.put_void())) && log) {
      for (const std::u16string& p : left)
        log->Write(F_EVT_WARNING, 0, 0, u"Object of the imported text not created", p.c_str(), nullptr, S_FALSE, 0,
                   nullptr);
    }
  }
  return hr;
}

// ---------------------------------------------------------------------------------------------
// Import

DWORD TObjectContainer::importTag(const GUID& id) {
  auto it = importTags_.find(id);
  if (it != importTags_.end() && it->second > root_.tagCounter) {
    const DWORD t = it->second;
    importTags_.erase(it);  // one object of the text keeps it
    return t;
  }
  return ++importTagCounter_;
}

HRESULT TObjectContainer::importText(ImportSource& text, std::vector<std::u16string>& left) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  std::printf("\n[TObjectContainer::AsyncSetTextProperty]");
  importTags_.clear();
  if (text.length() == 0) return S_FALSE;
  const size_t length = text.length();
  ThreadContext& ctx = context();
  EventBatch batch(events());
  DepthGuard importing(ctx.importDepth);
  DepthGuard sys(ctx.systemDepth);
  bool counterSet = false;
  auto storeCounter = [&] {
    if (!counterSet) return;
    root_.tagCounter = importTagCounter_;
    BYTE raw[kRootRecordSize];
    encodeRootRecord(root_, raw);
    heapAccess_->Write(heapAccess_->GetRoot(), 0, kRootRecordSize, raw);
    importTags_.clear();
  };

  // The transducer models the text may refer to, and every object applied since: a set, as each
  // reference of every section is looked up in it.
  std::unordered_set<GUID> available;
  {
    qx::ObjInfoHolder roots;
    HRESULT hr = FindSubChildren(&root_.root, &CLSID_TransducerModelsRootNode, nullptr, 0, F_OBJINFO_OBJID, roots.get());
    if (FAILED(hr)) return hr;
    if (roots->nCount == 0 || !roots->aObjectId) return E_FAIL;
    qx::ObjInfoHolder models;
    hr = FindSubChildren(&roots->aObjectId[0], &CLSID_TransducerNode, nullptr, 0, F_OBJINFO_OBJID, models.get());
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < models->nCount && models->aObjectId; ++i) available.insert(models->aObjectId[i].guid);
  }
  // The objects of the links this text made (a link's top with everything below it).
  std::unordered_set<GUID> linkedHere;
  std::function<void(const OBJID&)> addLinked = [&](const OBJID& top) {
    linkedHere.insert(top.guid);
    for (const OBJID& child : existingChildren(top)) addLinked(child);
  };
  auto linked = [&](const OBJID& o) { return linkedHere.count(o.guid) != 0; };
  // The identities the text's sections carry, ordered for the look-up.
  std::vector<GUID> named;
  auto guidLess = [](const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; };
  // A referenced object is there once its section is applied, or when the container has it and
  // the text makes no object of that identity (an identity taken by an earlier import of the same
  // text: the object the text means is the one its section makes).
  auto isAvailable = [&](const GUID& gd) {
    if (available.count(gd)) return true;
    if (std::binary_search(named.begin(), named.end(), gd, guidLess)) return false;
    HEAPENTRY_tag e{};
    return SUCCEEDED(heapAccess_->FindEntry(&gd, &e)) && exists(toObjid(e));
  };
  auto registryForm = [](const GUID& gd) {
    char16_t b[40] = {};
    StringFromGUID2(gd, b, 40);
    return std::u16string(b);
  };
  // A section whose object was there already (a member a link made) keeps that object's identity:
  // the texts applied after it name the object by it, not by the section's. Held as identities
  // (an import of many links moves tens of thousands; as two strings each they took megabytes).
  std::unordered_map<GUID, GUID> moved;
  // The text itself when it names none of them (no copy of a long settings text for nothing),
  // else its copy in `out` with the identities replaced: only where the text has an identity in
  // its registry form (both forms are 38 characters long).
  auto movedText = [&](const std::u16string& t, std::u16string& out) -> const std::u16string& {
    bool copied = false;
    for (size_t at = t.find(u'{'); !moved.empty() && at != std::u16string::npos && at + 38 <= t.size();
         at = t.find(u'{', at + 1)) {
      const std::u16string_view form = std::u16string_view(t).substr(at, 38);
      GUID from{};
      if (!qx::guidFromString(form, &from)) continue;
      const auto m = moved.find(from);
      if (m == moved.end() || form != registryForm(from)) continue;
      if (!copied) out = t;
      copied = true;
      out.replace(at, 38, registryForm(m->second));
    }
    return copied ? out : t;
  };

  qx::ComPtr<ITextDecoder> dec;
  HRESULT hr = CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, dec.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<ITextDecoderExt> ext;
  qx::ComPtr<ITextDecoderExt2> chunks;
  if (FAILED(hr = dec->QueryInterface(IID_ITextDecoderExt, ext.put_void()))) return hr;
  if (FAILED(hr = dec->QueryInterface(IID_ITextDecoderExt2, chunks.put_void()))) return hr;

  // First pass: the tags of the text.
  DWORD maxTag = 0;
  {
    DWORD pos = 0;
    do {
      // A chunk that cannot be read ends the first pass; the second pass reports it. Bytes that
      // are no UTF-8 end the import before anything is made.
      const DWORD before = pos;
      const HRESULT read = text.read(chunks.get(), pos);
      if (text.badBytes()) {
        importTags_.clear();
        return read;
      }
      if (FAILED(read) || (pos != 0 && pos <= before)) break;
      std::vector<TextSection> work, shortcuts;
      // Identities and tags only: the objects' own texts are read in the second pass.
      if (FAILED(readSections(dec.get(), ext.get(), classes_, newDecoder, work, shortcuts, false))) break;
      for (auto* list : {&work, &shortcuts})
        for (const TextSection& s : *list) {
          named.push_back(s.id.guid);
          // A section without a tag takes a fresh one and stays out of the map.
          if (!s.hasTag) continue;
          importTags_[s.id.guid] = s.tag;
          maxTag = std::max(maxTag, s.tag);
        }
    } while (pos != 0);
  }
  std::sort(named.begin(), named.end(), guidLess);
  importTagCounter_ = std::max(maxTag, root_.tagCounter);
  counterSet = true;

  qx::ComPtr<IHeapResidency> residency;
  if (heapAccess_) heapAccess_->QueryInterface(IID_IHeapResidency, residency.put_void());
  // Second pass: create or update the objects, chunk by chunk.
  std::vector<TextSection> work;
  DWORD pos = 0, applied = 0, lastPercent = 0;
  do {
    const DWORD before = pos;
    hr = text.read(chunks.get(), pos);
    if (SUCCEEDED(hr) && pos != 0 && pos <= before) hr = E_FAIL;  // a chunk that does not move on
    if (FAILED(hr)) {
      // Objects of earlier chunks stay; the tag counter is kept and the events are delivered.
      storeCounter();
      return hr;
    }
    std::vector<TextSection> fresh, shortcuts;
    if (FAILED(hr = readSections(dec.get(), ext.get(), classes_, newDecoder, fresh, shortcuts))) {
      storeCounter();
      return hr;
    }
    dec->SetText(u"");  // the chunk's items are read: they go before the objects read their texts
    // The pages of the object file the last chunk read and wrote go from the process's memory
    // (the records its sections looked up lie all over the file).
    if (residency) residency->ReleaseResident();
    for (auto& s : fresh) work.push_back(std::move(s));
    for (auto& s : shortcuts) work.push_back(std::move(s));  // after the chunk's other sections
    const size_t parsed = pos == 0 ? length : pos;
    // A link is made once the text's part of what it links to is in place (a link takes the
    // members its source has when it is made); when nothing else moves on, one sweep lets the
    // links go ahead of what cannot be placed.
    bool wholeSources = true, progress = true;
    for (bool again = true; again; again = progress || wholeSources, wholeSources = progress) {
      progress = false;
      for (auto it = work.begin(); it != work.end();) {
        TextSection& s = *it;
        if (s.done) {
          it = work.erase(it);
          continue;
        }
        if (!std::all_of(s.references.begin(), s.references.end(), isAvailable)) {
          ++it;
          continue;
        }
        OBJID obj = INVALID_OBJID;
        qx::ComPtr<ITextProperty> tp;
        bool ready = false;
        if (FAILED(FindByPath(s.path.c_str(), nullptr, &obj, nullptr)) || !qx::isValidObjid(obj) || !exists(obj)) {
          OBJID parent = INVALID_OBJID;
          if (FAILED(FindByPath(s.parentPath.c_str(), nullptr, &parent, nullptr)) || !qx::isValidObjid(parent) ||
              !exists(parent)) {
            // A parent that a waiting section of the text makes is waited for.
            if (std::any_of(work.begin(), work.end(), [&](const TextSection& w) {
                  return !w.done && &w != &s && w.path == s.parentPath;
                })) {
              ++it;
              continue;
            }
            left.push_back(s.path);  // nowhere to go: reported with the others
            it = work.erase(it);
            continue;
          }
          if (wholeSources && (s.linkFlags & F_OBJ_LINKED) && (s.linkFlags & F_OBJ_LINK_ROOT)) {
            const std::u16string below = s.linkTo + u'\\';
            if (std::any_of(work.begin(), work.end(), [&](const TextSection& w) {
                  return !w.done && w.path.compare(0, below.size(), below) == 0;
                })) {
              ++it;
              continue;
            }
          }
          OBJID source = INVALID_OBJID;
          if (s.linkFlags & F_OBJ_LINKED) {
            if (FAILED(FindByPath(s.linkTo.c_str(), nullptr, &source, nullptr)) || !qx::isValidObjid(source)) {
              ++it;
              continue;
            }
          }
          if ((s.linkFlags & F_OBJ_LINKED) && (s.linkFlags & F_OBJ_LINK_ROOT)) {
            // The top of a link is made as links are: its members share the storage of what they
            // link to (a model's entries and points read their settings from it), and the
            // members' own sections then find them in place.
            hr = CreateLink(&parent, s.name.c_str(), &source, INVALID_GUID, &obj);
            if (SUCCEEDED(hr)) addLinked(obj);
          } else {
            ctx.linkSource = source;
            ctx.linkFlags = (s.linkFlags & F_OBJ_LINKED) ? s.linkFlags : 0;
            ctx.requestedId = &s.id.guid;
            hr = CreateObject(&parent, s.name.c_str(), &s.clsid, INVALID_GUID, &obj);
            ctx.requestedId = nullptr;
            ctx.linkFlags = 0;
            ctx.linkSource = INVALID_OBJID;
          }
          ready = SUCCEEDED(hr) &&
                  SUCCEEDED(OpenObject(&obj, nullptr, IID_ITextProperty, tp.put_void(), F_OPEN_NO_SHORTCUT)) && tp;
        } else {
          HEAPSTG_DESCRIPTOR_tag d{};
          ready = record(obj, &d) && d.clsid == s.clsid &&
                  OpenObject(&obj, nullptr, IID_ITextProperty, tp.put_void(), F_OPEN_NO_SHORTCUT) == S_OK && tp;
        }
        std::u16string replaced;
        const HRESULT textResult =
            ready && !s.text.empty() ? tp->SetTextProperty(movedText(s.text, replaced).c_str()) : S_OK;
        // The members of a link made here keep the stored parts of what they link to, and those
        // refuse the text; what a member keeps of its own has been read by then.
        if (!ready || (FAILED(textResult) && !(textResult == E_ACCESSDENIED && linked(obj)))) {
          ++it;
          continue;
        }
        s.done = true;
        progress = true;
        ++applied;
        available.insert(obj.guid);
        if (!sameGuid(obj.guid, s.id.guid)) {
          available.insert(s.id.guid);
          moved.emplace(s.id.guid, obj.guid);
        }
        qx::ComPtr<IUnknownContainerObject> co;
        if (SUCCEEDED(tp->QueryInterface(IID_IUnknownContainerObject, co.put_void()))) co->UpdateProp();
        HEAPSTG_DESCRIPTOR_tag now{};
        if ((s.startType || !s.depends.empty()) && runObjects_ && record(obj, &now) && (now.flags & F_OBJ_RUNNING)) {
          std::u16string block;
          for (const auto& dn : s.depends) block += dn + u'\0';
          RUN_OBJECT_PROP_tag p{};
          p.dwStartType = s.startType;
          p.nDependCount = static_cast<DWORD>(s.depends.size());
          p.nDependChars = static_cast<DWORD>(block.size() + 1);
          p.pszDependNames = block.data();
          runObjects_->SetRunObjectProp(&obj, F_ROP_STARTTYPE | F_ROP_DEPENDNAMES, &p);
        }
        if (localHandler_ && !work.empty() && length) {
          const auto percent =
              static_cast<DWORD>(double(parsed) * double(applied) / double(work.size()) / double(length) * 100.0);
          if (percent > lastPercent + 2) {
            localHandler_->EvDataChanged(static_cast<IObjectContainer*>(this), percent, nullptr);
            lastPercent = percent;
          }
        }
        ++it;
      }
    }
  } while (pos != 0);

  std::printf("\n[TObjectContainer::AsyncSetTextProperty] total_created = %u", static_cast<unsigned>(applied));
  storeCounter();
  for (const TextSection& s : work)
    if (!s.done) left.push_back(s.path);
  if (!left.empty()) return S_FALSE;
  std::printf("\n[TObjectContainer::AsyncSetTextProperty] RETURN");
  return S_OK;
}

}  // namespace Monitor
