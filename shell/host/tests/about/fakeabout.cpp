// A stand-in of the About library for the shell's tests: ShowAboutDlgEx2 writes the record it
// was given into the file named by QX_TEST_ABOUT_LOG, one field a line, and answers 1 (OK).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qx/text.h"
#include "qx/unknown.h"
#include "qxshell/aboutdlg.h"

namespace {
std::string text(const char16_t* s) { return s ? qx::toUtf8(s) : std::string("(null)"); }
}  // namespace

extern "C" QX_EXPORT int ShowAboutDlgEx2(const AboutInfo* info, void*) {
  if (!info) return -1;
  const char* path = std::getenv("QX_TEST_ABOUT_LOG");
  if (FILE* f = path ? std::fopen(path, "a") : nullptr) {
    std::fprintf(f, "owner %s\n", info->hOwner ? "set" : "null");
    std::fprintf(f, "language %u\n", static_cast<unsigned>(info->dwLanguage));
    std::fprintf(f, "caption %s\n", text(info->pszCaptionSuffix).c_str());
    std::fprintf(f, "top %s\n", text(info->pszTopText).c_str());
    std::fprintf(f, "headline %s\n", text(info->pszHeadline).c_str());
    std::fprintf(f, "version %s\n", text(info->pszVersion).c_str());
    std::fprintf(f, "legal %s\n", text(info->pszLegal).c_str());
    std::fclose(f);
  }
  return 1;
}
