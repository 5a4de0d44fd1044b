// Clipboard formats registered by name, and the release of storage mediums.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "qx/oledrag.h"

namespace {

// Registered names in number order: format 0xC000 + i is names[i].
struct FormatTable {
  // Held across both the search and the append, so two threads registering the same new name get
  // one number.
  std::mutex lock;
  // A name's index is its format number, so entries must not be removed or reordered.
  std::vector<std::u16string> names;
};

FormatTable& formats() {
  static FormatTable table;
  return table;
}

constexpr UINT kFirstFormat = 0xC000;
// The last number given out is 0xC000 + 0x3FFE = 0xFFFE, which still fits in 16 bits.
constexpr size_t kMaxFormats = 0x3FFF;

char16_t foldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Only a to z are folded, so names differing in the case of other letters are separate formats.
bool sameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return foldAscii(x) == foldAscii(y); });
}

}  // namespace

UINT RegisterClipboardFormatW(LPCWSTR name) {
  if (!name || !*name) return 0;
  const std::u16string_view wanted(name);
  FormatTable& t = formats();
  std::lock_guard<std::mutex> guard(t.lock);
  for (size_t i = 0; i < t.names.size(); ++i)
    if (sameName(t.names[i], wanted)) return kFirstFormat + static_cast<UINT>(i);
  if (t.names.size() >= kMaxFormats) return 0;
  try {
    t.names.emplace_back(wanted);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return kFirstFormat + static_cast<UINT>(t.names.size() - 1);
}

UINT RegisterClipboardFormatA(LPCSTR name) {
  if (!name || !*name) return 0;
  std::u16string wide;
  // The cast to unsigned char stops sign extension: byte 0xE9 becomes U+00E9, not U+FFE9.
  for (const char* c = name; *c; ++c) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  return RegisterClipboardFormatW(wide.c_str());
}

int GetClipboardFormatNameW(UINT format, LPWSTR name, int cchMax) {
  if (!name || cchMax <= 0 || format < kFirstFormat) return 0;
  FormatTable& t = formats();
  std::lock_guard<std::mutex> guard(t.lock);
  const size_t i = format - kFirstFormat;
  if (i >= t.names.size()) return 0;
  // One unit is kept for the terminator: with cchMax 5, a nine-character name is cut to 4 and 4 is
  // returned.
  const size_t n = std::min(t.names[i].size(), static_cast<size_t>(cchMax - 1));
  std::copy_n(t.names[i].data(), n, name);
  name[n] = 0;
  return static_cast<int>(n);
}

void ReleaseStgMedium(STGMEDIUM* pmedium) {
  if (!pmedium) return;
  IUnknown* forRelease = pmedium->pUnkForRelease;
  // A set pUnkForRelease takes precedence: it gets the one Release, and no branch below touches
  // the handle.
  if (forRelease) {
    forRelease->Release();
  } else if (pmedium->tymed == TYMED_ISTREAM && pmedium->pstm) {
    pmedium->pstm->Release();
  } else if (pmedium->tymed == TYMED_ISTORAGE && pmedium->pstg) {
    pmedium->pstg->Release();
  } else if (pmedium->tymed == TYMED_HGLOBAL && pmedium->hGlobal) {
    GlobalFree(pmedium->hGlobal);
  }
  // Clearing the fields makes a second call on the same medium do nothing.
  pmedium->tymed = TYMED_NULL;
  pmedium->pstm = nullptr;
  pmedium->pUnkForRelease = nullptr;
}
