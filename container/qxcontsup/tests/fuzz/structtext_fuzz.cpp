// Feeds arbitrary bytes to the structure text import's reader as the import hands them over
// (leading "{" dropped, UTF-8 only): every section it keeps must have a full path and line
// numbers inside the text, its link line inside the section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qx/com.h"
#include "qx/text.h"
#include "txtimport.h"

namespace {

// A class list of two names, as the class enumerator would give it.
void fillClasses(mconthelper::TClassInfoList& list) {
  static const char16_t kNames[] = u"Plant\0ElemModel\0";
  ENUMCLASSDATA_tag d{};
  d.nCount = 2;
  d.aClassId = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
  std::memset(d.aClassId, 0x11, 2 * sizeof(GUID));
  d.aClassId[1].Data1 = 2;
  d.nNamesLength = sizeof(kNames) / sizeof(char16_t);
  d.pszNames = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kNames)));
  std::memcpy(d.pszNames, kNames, sizeof(kNames));
  list.Attach(&d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.empty() && bytes.front() == '{') bytes.erase(0, 1);
  if (!qx::isValidUtf8(bytes)) return 0;
  static mconthelper::TClassInfoList* classes = [] {
    auto* l = new mconthelper::TClassInfoList;
    fillClasses(*l);
    return l;
  }();
  qxcontsup::StructText text;
  unsigned line = 0;
  if (FAILED(qxcontsup::parseStructText(qx::toUtf16(bytes), *classes, text, &line))) {
    if (line == 0 || line > text.lines.size()) std::abort();
    return 0;
  }
  for (const auto& s : text.sections) {
    if (s.path.rfind(u"\\\\", 0) != 0 || s.rootName.empty()) std::abort();
    if (s.first > s.last || s.last >= text.lines.size()) std::abort();
    if (s.linkLine != static_cast<size_t>(-1) && (s.linkLine <= s.first || s.linkLine > s.last)) std::abort();
    if (!s.topLevel && !s.below.empty() && s.topName.empty()) std::abort();
  }
  return 0;
}
