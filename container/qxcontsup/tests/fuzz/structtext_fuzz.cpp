// Feeds arbitrary bytes to the structure text import's reader as the import hands them over
// (leading "{" dropped, UTF-8 only): every section it keeps must have a full path and line
// numbers inside the text, its link line inside the section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qx/com.h"
#include "qx/fuzzseeds.h"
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

// Structure texts as the export writes them (UTF-8 behind "{"): the header, root and object
// sections by class name and by class identity, a link, an object text; and the bare section list
// of an exported plant.
std::vector<qx::fuzz::Seed> seeds() {
  const char* exported =
      "{[HEADER]\r\n\"SIGNATURE\"=\"QX-STANDARD\"\r\n\"VER_MAJOR\"=dword: 0x16\r\n\"VER_MINOR\"=dword: 0x0\r\n"
      "\"VER_RELEASE\"=dword: 0x0\r\n\"LOCALE_ID\"=dword: 0x419\r\n\r\n"
      "[\\\\<plants>]\r\n\"CLSNAME\"=\"Plant\"\r\n\"OBJID\"=guid:11111111-0001-0001-0101-010101010101\r\n"
      "[\\\\<plants>\\Works]\r\n\"CLSNAME\"=\"Plant\"\r\n\"OBJID\"=guid:22222222-0002-0002-0202-020202020202\r\n"
      "#OBJDATA\r\n\"Note\"=\"Завод\"\r\n"
      "[\\\\<plants>\\Works\\E1]\r\n\"CLSID\"=guid:11111111-1111-1111-1111-111111111111\r\n"
      "\"OBJID\"=guid:33333333-0003-0003-0303-030303030303\r\n\"LINK_TO\"=\"\\\\<elements>\\E1\"\r\n"
      "[\\\\<elements>]\r\n\"CLSNAME\"=\"ElemModel\"\r\n\"OBJID\"=guid:44444444-0004-0004-0404-040404040404\r\n"
      "[\\\\<elements>\\E1]\r\n\"CLSNAME\"=\"ElemModel\"\r\n\"OBJID\"=guid:55555555-0005-0005-0505-050505050505\r\n";
  const char* sections =
      "[\\\\<transducers>]\n[\\\\<transducers>\\T1]\n[\\\\Reference tables]\n[\\\\<elements>]\n[\\\\<elements>\\E1]\n"
      "[\\\\<machines>]\n[\\\\<machines>\\M1]\n[\\\\<machines>\\M1\\E1]\n[\\\\<plants>]\n[\\\\<plants>\\Works]\n"
      "[\\\\<plants>\\Works\\North]\n[\\\\<plants>\\Works\\North\\Fan]\n";
  return {{"export.txt", qx::fuzz::bytesOf(exported)}, {"sections.txt", qx::fuzz::bytesOf(sections)}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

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
  if (FAILED(qxcontsup::parseStructText(bytes, *classes, text, &line))) {
    if (line == 0 || line > text.lineCount()) std::abort();
    return 0;
  }
  for (const auto& s : text.sections) {
    if (s.path.rfind(u"\\\\", 0) != 0 || s.rootName.empty()) std::abort();
    if (s.first > s.last || s.last >= text.lineCount()) std::abort();
    if (s.linkLine != static_cast<size_t>(-1) && (s.linkLine <= s.first || s.linkLine > s.last)) std::abort();
    if (!s.topLevel && !s.below.empty() && s.topName.empty()) std::abort();
  }
  return 0;
}
