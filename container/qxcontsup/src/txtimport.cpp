#include "txtimport.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "minimize.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/syserror.h"
#include "qx/text.h"
#include "qx/textread.h"
#include "qxcont/runobj.h"
#include "qxcont/textpath.h"
#include "qxclass/qxclass.h"
#include "qxutilcls/textcoder.h"
#include "txtbind.h"

namespace qxcontsup {

namespace {

using namespace structmsg;

constexpr ULONG kImportPiece = 8192;

// ---- parsing ----

std::u16string_view trimmed(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

// The value of a line "KEY"=..., or false when the line names another key.
bool keyValue(std::u16string_view line, std::u16string_view key, std::u16string_view& value) {
  line = trimmed(line);
  if (line.size() < key.size() + 3 || line[0] != u'"' || line.substr(1, key.size()) != key ||
      line[key.size() + 1] != u'"' || line[key.size() + 2] != u'=')
    return false;
  value = line.substr(key.size() + 3);
  return true;
}

// A quoted string value (doubled quotes inside); false when it is not one.
bool unquote(std::u16string_view v, std::u16string& out) {
  v = trimmed(v);
  if (v.size() < 2 || v.front() != u'"' || v.back() != u'"') return false;
  out.clear();
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    if (v[i] == u'"') {
      if (i + 2 < v.size() && v[i + 1] == u'"') {
        out.push_back(u'"');
        ++i;
        continue;
      }
      return false;
    }
    out.push_back(v[i]);
  }
  return true;
}

bool guidValue(std::u16string_view v, GUID& g) {
  v = trimmed(v);
  if (v.substr(0, 5) != u"guid:") return false;
  v = trimmed(v.substr(5));
  std::u16string braced;
  if (!v.empty() && v.front() == u'{') {
    braced = std::u16string(v);
  } else {
    braced = u"{" + std::u16string(v) + u"}";
  }
  return braced.size() == 38 && SUCCEEDED(CLSIDFromString(braced.c_str(), &g));
}

// Path fields: "\\root\a\b".
bool splitPath(StructSection& s) {
  if (s.path.size() < 3 || s.path.compare(0, 2, u"\\\\") != 0) return false;
  const size_t rootEnd = s.path.find(u'\\', 2);
  s.rootName = s.path.substr(2, rootEnd == std::u16string::npos ? std::u16string::npos : rootEnd - 2);
  if (s.rootName.empty()) return false;
  if (rootEnd == std::u16string::npos) {
    s.ownName = s.rootName;
    return true;
  }
  s.below = s.path.substr(rootEnd);
  const size_t topEnd = s.path.find(u'\\', rootEnd + 1);
  s.topName = s.path.substr(rootEnd + 1, topEnd == std::u16string::npos ? std::u16string::npos : topEnd - rootEnd - 1);
  s.topLevel = topEnd == std::u16string::npos;
  s.ownName = s.path.substr(s.path.rfind(u'\\') + 1);
  return !s.topName.empty() && !s.ownName.empty();
}

// The classes whose sections an import never carries over: the container's service objects and
// main roots (they exist once, made by the container), and routes. A machine model's trend sets
// folder is no such object: every model has one of its own, and its trend sets lie below it.
bool droppedClass(const GUID& c) {
  return c == CLSID_OutRoute || c == CLSID_Archive || c == CLSID_ZELTGraphics || c == CLSID_RootNode ||
         c == CLSID_PlantRootNode || c == CLSID_MachineRootNode || c == CLSID_TransducerModelsRootNode ||
         c == CLSID_ElementRootNode;
}

// The import's sink on the container's event source while the container applies the text.
class TImportSink final : public qx::ComObject<TImportSink, IEventHandler> {
 public:
  explicit TImportSink(TImpTxtStruct* owner) : owner_(owner) {}
  HRESULT EvDataChanged(IUnknown*, DWORD dwType, IUnknown* pData) override {
    if (owner_) owner_->containerProgress(dwType, pData);
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }  // not passed on
  void detach() { owner_ = nullptr; }

 private:
  TImpTxtStruct* owner_;
};

// The temporary copy of the file: created new and owner-only, removed on every path.
class TmpFile {
 public:
  TmpFile() = default;
  TmpFile(const TmpFile&) = delete;
  TmpFile& operator=(const TmpFile&) = delete;
  ~TmpFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) {
      std::error_code ec;
      std::filesystem::remove(name_, ec);
    }
  }
  void create() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) raise(kNoTempFolder, qx::hresultFromErrno(ec.value()), kGetFile);
    GUID g{};
    if (FAILED(CoCreateGuid(&g))) raise(kNoTempFile, E_FAIL, kGetFile);
    std::string text = qx::guidToStringUtf8(g);
    text.front() = '_';
    text.back() = '_';
    const std::filesystem::path path = dir / (text + ".txt");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) raise(kNoTempFile, qx::hresultFromErrno(errno), kGetFile);
    fd_ = fd;
    name_ = path;
  }
  void write(const BYTE* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) raise(kNoTempFile, qx::hresultFromErrno(w < 0 ? errno : EIO), kGetFile);
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  // The copy read back in pieces: each checked by the reader (its text let go) and kept in bytes.
  void readInto(qx::BoundedUtf8Reader& reader, std::string& bytes) {
    if (::lseek(fd_, 0, SEEK_SET) < 0) raise(kCannotRead, E_FAIL, kGetFile);
    char buf[kImportPiece];
    for (;;) {
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) raise(kCannotRead, E_FAIL, kGetFile);
      if (r == 0) break;
      const HRESULT hr = reader.add(std::string_view(buf, static_cast<size_t>(r)));
      if (FAILED(hr)) raise(kCannotRead, hr, kGetFile);
      reader.text().clear();
      bytes.append(buf, static_cast<size_t>(r));
    }
  }

 private:
  int fd_ = -1;
  std::filesystem::path name_;
};

}  // namespace

HRESULT parseStructText(std::string text, const mconthelper::TClassInfoList& classes, StructText& out,
                        unsigned* badLine) {
  out.text = std::move(text);
  out.starts.clear();
  out.sections.clear();
  const std::string& t = out.text;
  if (t.size() >= 0xFFFFFFFFu) return E_INVALIDARG;  // no structure text is near that size
  // Counted first: the table is made once at its size (grown, it took half as much again).
  out.starts.reserve(static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) + 2);
  for (size_t pos = 0; pos < t.size();) {
    out.starts.push_back(static_cast<uint32_t>(pos));
    const size_t end = t.find('\n', pos);
    pos = end == std::string::npos ? t.size() : end + 1;
  }
  out.starts.push_back(static_cast<uint32_t>(t.size()));
  // A section line is told by its ASCII brackets and blanks, which no UTF-8 sequence holds.
  std::vector<size_t> heads;
  for (size_t i = 0; i < out.lineCount(); ++i) {
    std::string_view l = out.line(i);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    if (l.size() > 2 && l.front() == '[' && l.back() == ']') heads.push_back(i);
  }
  for (size_t h = 0; h < heads.size(); ++h) {
    StructSection s;
    s.first = heads[h];
    s.last = h + 1 < heads.size() ? heads[h + 1] - 1 : out.lineCount() - 1;
    const std::u16string headLine = qx::toUtf16(out.line(s.first));
    const std::u16string_view head = trimmed(headLine);
    s.path = qx::sectionPathOf(head.substr(1, head.size() - 2));
    if (s.path.compare(0, 2, u"\\\\") != 0) continue;  // the file's header, or no object
    const auto fail = [&] {
      if (badLine) *badLine = static_cast<unsigned>(s.first + 1);
      return E_FAIL;
    };
    if (!splitPath(s)) return fail();
    bool hasClass = false, hasId = false;
    for (size_t i = s.first + 1; i <= s.last; ++i) {
      const std::u16string lineText = qx::toUtf16(out.line(i));
      const std::u16string_view l = trimmed(lineText);
      if (!l.empty() && l.front() == u'#' && trimmed(l.substr(1)).substr(0, 7) == u"OBJDATA") break;
      std::u16string_view v;
      std::u16string str;
      if (keyValue(l, u"CLSNAME", v)) {
        if (!unquote(v, str)) return fail();
        const int c = hasClass ? -1 : classes.FindByName(str.c_str());
        if (!hasClass && c < 0) return fail();
        if (!hasClass) s.clsid = classes.Clsid(c);
        hasClass = true;
      } else if (keyValue(l, u"CLSID", v)) {
        if (!guidValue(v, s.clsid)) return fail();
        hasClass = true;
      } else if (keyValue(l, u"OBJID", v)) {
        if (!guidValue(v, s.id)) return fail();
        hasId = true;
      } else if (keyValue(l, u"LINK_TO", v)) {
        if (!unquote(v, s.linkTo)) return fail();
        s.linkLine = i;
        if (s.linkTo.compare(0, 2, u"\\\\") == 0) {
          const size_t e = s.linkTo.find(u'\\', 2);
          s.linkRoot = s.linkTo.substr(2, e == std::u16string::npos ? std::u16string::npos : e - 2);
        }
      }
    }
    if (!hasClass || !hasId) return fail();
    out.sections.push_back(std::move(s));
  }
  return S_OK;
}

// ---- the object ----

TImpTxtStruct::~TImpTxtStruct() = default;

void TImpTxtStruct::FinalRelease() {
  if (selected_) selected_->Release();
  if (textProperty_) textProperty_->Release();
  if (container_) container_->Release();
  selected_ = nullptr;
  textProperty_ = nullptr;
  container_ = nullptr;
  classes_.Clear();
  TUnknownT::FinalRelease();
}

HRESULT TImpTxtStruct::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAgregateableObjectConfig)
    return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
  if (riid == IID_IImportStruct) return ReturnInterface(static_cast<IImportStruct*>(this), ppv);
  if (riid == IID_IEventSource) return ReturnInterface(static_cast<IEventSource*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TImpTxtStruct::SetContainer(IObjectContainer* pContainer) {
  return bindContainer(pContainer, IID_ITextProperty, container_, textProperty_, containerRoot_);
}

HRESULT TImpTxtStruct::SetObject(IUnknownContainerObject* pObject) {
  if (!pObject || !container_) return E_INVALIDARG;
  qx::ComPtr<IUnknownContainerObject> o;
  OBJID id{};
  GUID c{};
  HRESULT hr = selectedObject(pObject, o, id, c);
  if (FAILED(hr)) return hr;
  if (c != CLSID_PlantRootNode && c != CLSID_MachineRootNode && c != CLSID_ElementRootNode) return E_FAIL;
  qx::ComPtr<IClassEnumerator> classes;
  hr = container_->QueryInterface(IID_IClassEnumerator, classes.put_void());
  if (FAILED(hr)) return hr;
  hr = classes_.Fill(classes.get());
  if (FAILED(hr)) return hr;
  selectedId_ = id;
  selectedClass_ = c;
  if (selected_) selected_->Release();
  selected_ = o.detach();
  return S_OK;
}

void TImpTxtStruct::containerProgress(DWORD value, IUnknown* pData) {
  if (pData) {
    subscriber_.Send(value, pData);  // an event with data goes on as it came
    return;
  }
  subscriber_.Progress(static_cast<DWORD>(50.0 + double(value) * (100.0 - 50.0) / 100.0));
}

// ---- reading the file ----

std::string TImpTxtStruct::readSource(IFileTransferSync* pSource) {
  TmpFile tmp;
  tmp.create();
  uint64_t copied = 0;
  for (;;) {
    ULONG cb = kImportPiece;
    BYTE* data = nullptr;
    LONG progress = 0;
    const HRESULT hr = pSource->ReadChunk(&cb, &data, &progress);
    if (FAILED(hr)) {
      CoTaskMemFree(data);
      raise(kNoSourceFile, hr, kGetFile);
    }
    if (cb && !data) raise(kNoSourceFile, E_POINTER, kGetFile);  // a count without its bytes
    copied += cb;
    if (copied > qx::kStructTextMaxBytes) {  // no copy of a file that is never read
      CoTaskMemFree(data);
      raise(kCannotRead, qx::kTextTooLarge, kGetFile);
    }
    try {
      if (cb) tmp.write(data, cb);
    } catch (...) {
      CoTaskMemFree(data);
      throw;
    }
    CoTaskMemFree(data);
    if (progress == FILETRANSFER_LAST_CHUNK) break;
    if (cb == 0) raise(kNoSourceFile, E_FAIL, kGetFile);  // neither data nor an end
  }
  // The system's code page is UTF-8: anything else (a binary file too) is refused before a
  // section is read. The text is kept in its UTF-8 bytes, half of what it holds in UTF-16; its
  // lines are converted as they are copied into the new text.
  qx::BoundedUtf8Reader reader(qx::kStructTextMaxBytes);
  std::string bytes;
  bytes.reserve(copied);
  tmp.readInto(reader, bytes);
  const HRESULT hr = reader.finish();
  if (FAILED(hr)) raise(kCannotRead, hr, kGetFile);
  if (!bytes.empty() && bytes.front() == '{') bytes.erase(0, 1);  // a first "{" is no part of the text
  return bytes;
}

void TImpTxtStruct::makeNodeList() {
  static const GUID kNoChild = INVALID_GUID;
  const GUID rootClasses[5] = {CLSID_TransducerModelsRootNode, CLSID_ElementRootNode, CLSID_MachineRootNode,
                               CLSID_PlantRootNode, CLSID_RefData};
  const GUID childClasses[5] = {CLSID_TransducerNode, CLSID_ElemModelNode, CLSID_MachineModelNode, kNoChild,
                                CLSID_RecomNode};
  qx::ComPtr<IClassEnumerator> classes;
  HRESULT hr = container_->QueryInterface(IID_IClassEnumerator, classes.put_void());
  if (FAILED(hr)) raise(kNoClassName, hr, kAnalyze);
  qx::ObjInfoHolder children;
  hr = container_->EnumChildren(&containerRoot_, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get());
  if (FAILED(hr)) raise(kNoObject, hr, kAnalyze);
  for (size_t r = 0; r < 5; ++r) {
    RootInfo& info = roots_[r];
    info = RootInfo{};
    info.rootClass = rootClasses[r];
    info.childClass = childClasses[r];
    hr = classDisplayName(classes.get(), info.rootClass, info.target);
    if (hr != S_OK) raise(kNoClassName, FAILED(hr) ? hr : E_FAIL, kAnalyze);
    const int ci = classes_.IndexOfClsid(info.rootClass);
    if (ci >= 0 && classes_.Name(ci)) info.className = classes_.Name(ci);
    bool found = false;
    for (DWORD i = 0; children->aObjectId && children->aClassId && i < children->nCount; ++i) {
      if (children->aClassId[i] != info.rootClass) continue;
      info.id = children->aObjectId[i];
      found = true;
      break;
    }
    if (!found) raiseText(kNoObject, E_FAIL, kAnalyze, info.target);
    if (r == 3) {
      char16_t name[256] = {};
      DWORD n = 0;
      hr = container_->GetObjectName(&info.id, 256, name, &n);
      if (FAILED(hr)) raiseText(kNoObjectName, hr, kAnalyze, info.target);
      info.target = name;
    }
  }
  for (const StructSection& s : file_.sections) {
    for (RootInfo& info : roots_) {
      if (info.found) continue;
      if (s.clsid == info.rootClass ||
          (s.clsid == info.childClass && s.topName == s.ownName && !s.topName.empty())) {
        info.source = s.rootName;
        info.found = true;
      }
    }
  }
  roots_[4].target = roots_[4].source = u"Reference tables";
  roots_[4].found = true;
  groups_.clear();
  byPath_.clear();
  for (size_t i = 0; i < file_.sections.size(); ++i) {
    groups_[{file_.sections[i].rootName, file_.sections[i].topName}].push_back(i);
    byPath_[file_.sections[i].path].push_back(i);
  }
}

// ---- selections ----

TImpTxtStruct::Selection TImpTxtStruct::ofClassUnder(const GUID& clsid, const std::u16string& rootName) const {
  Selection out;
  for (const StructSection& s : file_.sections)
    if (s.clsid == clsid && s.rootName == rootName) out.push_back(&s);
  return out;
}

TImpTxtStruct::Selection TImpTxtStruct::topLevelUnder(const std::u16string& rootName) const {
  Selection out;
  if (rootName.empty()) return out;
  for (const StructSection& s : file_.sections)
    if (s.rootName == rootName && s.topLevel) out.push_back(&s);
  return out;
}

bool TImpTxtStruct::exists(const OBJID& under, const GUID& clsid, const std::u16string& name, OBJID* found,
                           DWORD step) const {
  qx::ObjInfoHolder info;
  const HRESULT hr = container_->FindSubChildren(&under, &clsid, name.c_str(), 0, F_OBJINFO_OBJID, info.get());
  if (FAILED(hr)) raise(kNothingSelected, hr, step);
  if (info->nCount == 0 || !info->aObjectId) return false;
  if (found) *found = info->aObjectId[0];
  return true;
}

TImpTxtStruct::Selection TImpTxtStruct::missing(const GUID& clsid, size_t root, const OBJID& under, Pairs* pairs,
                                                DWORD step) const {
  Selection out;
  if (roots_[root].source.empty()) return out;
  for (const StructSection& s : file_.sections) {
    if (s.clsid != clsid || s.rootName != roots_[root].source) continue;
    OBJID existing = INVALID_OBJID;
    if (!exists(under, clsid, s.ownName, &existing, step)) {
      out.push_back(&s);
    } else if (pairs) {
      pairs->emplace_back(s.id, existing.guid);
    }
  }
  return out;
}

TImpTxtStruct::Selection TImpTxtStruct::linkedFrom(const StructSection& s, size_t root, DWORD step) const {
  Selection out;
  const auto same = byPath_.find(s.linkTo);
  if (same == byPath_.end()) return out;
  for (size_t index : same->second) {
    const StructSection& t = file_.sections[index];
    if (exists(roots_[root].id, t.clsid, t.ownName, nullptr, step)) raiseText(kSameName, E_FAIL, step, t.path);
    out.push_back(&t);
  }
  return out;
}

// ---- building the text ----

void TImpTxtStruct::add(size_t r, const Selection& selected, std::string& out) const {
  qx::ComPtr<ITextEncoder> enc;
  HRESULT hr = CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder, enc.put_void());
  if (FAILED(hr)) raiseText(kInitFailed, hr, kBuildText, roots_[r].source);
  const RootInfo& root = roots_[r];
  std::set<std::u16string> written;
  // The lines go into the text in the file's UTF-8 as they are, each ended by CR LF (as an encoder
  // writes them): one copy of the bytes, not a string for each line and the encoder's text copied
  // twice more.
  auto addLine = [&](std::string_view line) {
    line = line.substr(0, line.find('\0'));  // as far as a C string reads it
    out.append(line);
    out.append("\r\n");
  };
  auto copyLines = [&](size_t from, size_t to) {
    for (size_t i = from; i <= to && i < file_.lineCount(); ++i) addLine(file_.line(i));
  };
  if (out.empty()) out.reserve(file_.text.size());  // the new text is about the file's size
  for (const StructSection* s : selected) {
    if (!written.insert(s->topName).second) continue;  // the group is in the text already
    auto g = groups_.find({root.source, s->topName});
    if (g == groups_.end()) continue;
    for (size_t index : g->second) {
      const StructSection& t = file_.sections[index];
      if (droppedClass(t.clsid)) continue;
      // Reference tables only as the reference tables root itself.
      if (t.clsid == CLSID_RefData && !(r == 4 && t.below.empty())) continue;
      addLine(qx::toUtf8(qx::sectionPathText(u"\\\\" + root.target + t.below)));
      if (t.linkLine == static_cast<size_t>(-1)) {
        copyLines(t.first + 1, t.last);
        continue;
      }
      if (t.linkLine > t.first + 1) copyLines(t.first + 1, t.linkLine - 1);
      if (t.linkTo.compare(0, 2, u"\\\\") != 0) continue;
      const RootInfo* to = nullptr;
      for (size_t k = 0; k <= r; ++k)
        if (!roots_[k].source.empty() && roots_[k].source == t.linkRoot) {
          to = &roots_[k];
          break;
        }
      if (!to) continue;  // the link and what follows it stay out
      const size_t rest = t.linkTo.find(u'\\', 2);
      const std::u16string link =
          u"\\\\" + to->target + (rest == std::u16string::npos ? std::u16string() : t.linkTo.substr(rest));
      // The link's line is written by the encoder, which quotes the path.
      enc->Clear();
      enc->AddValueString(u"LINK_TO", link.c_str());
      WSTRING_tag w{};
      hr = enc->GetText(&w);
      if (FAILED(hr)) raiseText(kNoText, hr, kBuildText, root.source);
      if (w.pszText) out += qx::toUtf8(w.pszText);
      CoTaskMemFree(w.pszText);
      copyLines(t.linkLine + 1, t.last);
    }
  }
}

void TImpTxtStruct::checkLinks() {
  const Selection plants = missing(CLSID_PlantNode, 3, selectedId_, nullptr, kCheckLinks);
  std::set<std::u16string> plantRoots;
  for (const StructSection* p : plants) plantRoots.insert(p->rootName);
  for (const StructSection& s : file_.sections) {
    if ((s.clsid != CLSID_MachineModelNode && s.clsid != CLSID_ElemModelNode) || !plantRoots.count(s.rootName))
      continue;
    if (s.linkLine == static_cast<size_t>(-1)) continue;
    if (linkedFrom(s, 2, kCheckLinks).empty()) raiseText(kLinkMissing, E_FAIL, kCheckLinks, s.linkTo);
  }
  const Selection machines = missing(CLSID_MachineModelNode, 2, roots_[2].id, nullptr, kCheckLinks);
  std::set<std::u16string> machineRoots;
  for (const StructSection* m : machines) machineRoots.insert(m->rootName);
  for (const StructSection& s : file_.sections) {
    if (s.clsid != CLSID_ElemModelNode || !machineRoots.count(s.rootName)) continue;
    if (s.linkLine == static_cast<size_t>(-1)) continue;
    if (linkedFrom(s, 1, kCheckLinks).empty()) raiseText(kLinkMissing, E_FAIL, kCheckLinks, s.linkTo);
  }
}

std::string TImpTxtStruct::importElements(Pairs& pairs) {
  const Selection tables = ofClassUnder(CLSID_RefData, roots_[4].source);
  const Selection elements = missing(CLSID_ElemModelNode, 1, selectedId_, nullptr, kFindMissing);
  if (elements.empty()) raiseText(kNothingFound, E_FAIL, kFindMissing, roots_[1].source);
  subscriber_.Progress(10);
  const Selection transducers = missing(CLSID_TransducerNode, 0, roots_[0].id, &pairs, kFindMissing);
  subscriber_.Progress(20);
  std::string text;
  add(4, tables, text);
  add(0, transducers, text);
  subscriber_.Progress(30);
  add(1, elements, text);
  subscriber_.Progress(40);
  return text;
}

std::string TImpTxtStruct::importMachines(Pairs& pairs) {
  const Selection tables = ofClassUnder(CLSID_RefData, roots_[4].source);
  const Selection machines = missing(CLSID_MachineModelNode, 2, selectedId_, nullptr, kFindMissing);
  if (machines.empty()) raiseText(kNothingFound, E_FAIL, kFindMissing, roots_[2].source);
  subscriber_.Progress(10);
  const Selection transducers = missing(CLSID_TransducerNode, 0, roots_[0].id, &pairs, kFindMissing);
  // The element entries of the models, by top-level name.
  std::set<std::u16string> models;
  for (const StructSection* m : machines) models.insert(m->topName);
  Selection entries;
  for (const StructSection& s : file_.sections)
    if (s.clsid == CLSID_ElemModelNode && s.rootName == roots_[2].source && models.count(s.topName))
      entries.push_back(&s);
  subscriber_.Progress(20);
  Selection elements;
  for (const StructSection* e : entries) {
    if (e->linkLine == static_cast<size_t>(-1)) continue;
    const Selection linked = linkedFrom(*e, 1, kFindLinked);
    if (linked.empty()) raiseText(kLinkMissing, E_FAIL, kFindLinked, e->linkTo);
    elements.insert(elements.end(), linked.begin(), linked.end());
  }
  subscriber_.Progress(30);
  std::string text;
  add(4, tables, text);
  add(0, transducers, text);
  subscriber_.Progress(35);
  add(1, elements, text);
  subscriber_.Progress(40);
  add(2, machines, text);
  subscriber_.Progress(45);
  return text;
}

std::string TImpTxtStruct::importPlantTree(Pairs& pairs) {
  checkLinks();
  const Selection lists = ofClassUnder(CLSID_RecomNode, roots_[4].source);
  const Selection transducers = missing(CLSID_TransducerNode, 0, roots_[0].id, &pairs, kFindMissing);
  subscriber_.Progress(10);
  const Selection elements = topLevelUnder(roots_[1].source);
  subscriber_.Progress(15);
  const Selection machines = topLevelUnder(roots_[2].source);
  subscriber_.Progress(20);
  const Selection plants = topLevelUnder(roots_[3].source);
  subscriber_.Progress(25);
  std::string text;
  add(4, lists, text);
  add(0, transducers, text);
  subscriber_.Progress(30);
  add(1, elements, text);
  subscriber_.Progress(35);
  add(2, machines, text);
  subscriber_.Progress(40);
  add(3, plants, text);
  subscriber_.Progress(45);
  return text;
}

// References to transducer models the container has already point to its objects: every
// registry form of a file identity is replaced by the container's, in one pass.
static void replaceIds(std::string& text, const std::vector<std::pair<GUID, GUID>>& pairs) {
  if (pairs.empty()) return;
  std::unordered_map<std::string, std::string> map;
  for (const auto& [from, to] : pairs) map[qx::guidToStringUtf8(from)] = qx::guidToStringUtf8(to);
  for (size_t pos = text.find('{'); pos != std::string::npos && pos + 38 <= text.size();
       pos = text.find('{', pos + 1)) {
    auto it = map.find(text.substr(pos, 38));
    if (it != map.end()) text.replace(pos, 38, it->second);
  }
}

HRESULT TImpTxtStruct::apply(const std::string& text) {
  subscriber_.Progress(50);
  qx::ComPtr<IEventSource> source;
  DWORD cookie = 0;
  auto sink = qx::makeObject<TImportSink>(this);
  if (SUCCEEDED(container_->QueryInterface(IID_IEventSource, source.put_void())) && source &&
      FAILED(source->Advise(sink.get(), &cookie, 0, nullptr)))
    source.reset();
  // The container reads the text in its UTF-8, converting a chunk at a time (held whole in
  // UTF-16 it took twice the file's size beside the bytes); one without that way in takes UTF-16.
  qx::ComPtr<IContainerTextUtf8> utf8;
  HRESULT hr = E_NOINTERFACE;
  if (text.size() <= 0xFFFFFFFFu && SUCCEEDED(container_->QueryInterface(IID_IContainerTextUtf8, utf8.put_void())) &&
      utf8) {
    hr = utf8->SetTextPropertyUtf8(text.data(), static_cast<DWORD>(text.size()));
  } else {
    hr = textProperty_->SetTextProperty(qx::toUtf16(text).c_str());
  }
  if (source) source->Unadvise(cookie);
  sink->detach();
  if (FAILED(hr)) raise(kTextNotApplied, hr, kNotWritten);
  return hr;
}

// Moved out, not assigned over: a string assigned an empty one keeps its room (the file's
// bytes stayed while the container read the new text).
void TImpTxtStruct::dropFile() {
  { const StructText gone = std::move(file_); }
  file_ = StructText{};
  decltype(groups_)().swap(groups_);
  decltype(byPath_)().swap(byPath_);
#if defined(__GLIBC__)
  // The room is handed back to the system before the container fills the process again: the
  // allocator keeps what is freed inside its heap (the file's bytes, its line table and sections
  // stayed resident through the container's import).
  malloc_trim(0);
#endif
}

HRESULT TImpTxtStruct::Import(IFileTransferSync* pSource) {
  if (!pSource) return E_INVALIDARG;
  if (!container_ || !selected_) return E_UNEXPECTED;
  try {
    unsigned line = 0;
    HRESULT hr = parseStructText(readSource(pSource), classes_, file_, &line);
    subscriber_.Progress(3);
    if (FAILED(hr)) raiseLine(kBadText, hr, kAnalyze, line);
    makeNodeList();
    Pairs pairs;
    std::string text;
    if (selectedClass_ == CLSID_ElementRootNode) {
      text = importElements(pairs);
    } else if (selectedClass_ == CLSID_MachineRootNode) {
      text = importMachines(pairs);
    } else if (selectedClass_ == CLSID_PlantRootNode) {
      text = importPlantTree(pairs);
    } else {
      return E_INVALIDARG;
    }
    replaceIds(text, pairs);
    // The file's text and its sections are done with before the container reads the new text.
    dropFile();
    hr = apply(text);
    return hr;
  } catch (const Event_Log_Entry& e) {
    dropFile();
    return logAtBoundary(e, container_, selectedId_, selected_);
  } catch (const std::bad_alloc&) {
    dropFile();
    return E_OUTOFMEMORY;
  }
}

}  // namespace qxcontsup
