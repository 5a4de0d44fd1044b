// The registration file is parsed and applied by the registry layer's own importer: no external
// program and no shell are involved, and the importer writes nothing unless the whole file is
// well formed and every key in it lies below the product's base key.
#include "regfile.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "ArvRegistry/exports.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/registry.h"
#include "qx/text.h"

namespace zeltreg {
namespace {

// The roots under which the product keeps settings: the registry object's default root, the
// machine-wide one and the default user's (HKEY_USERS\.DEFAULT).
constexpr const char16_t* kAllowedPrefixes[] = {
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard",
    u"HKEY_CURRENT_USER\\SOFTWARE\\Kelvora\\QX-Standard",
    u"HKEY_USERS\\.DEFAULT\\SOFTWARE\\Kelvora\\QX-Standard",
};

bool isSpace(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool startsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && qx::equalNoCase(s.substr(0, prefix.size()), prefix);
}

// The product's base key itself or a key below it.
bool withinProductKey(std::u16string_view path) {
  const std::u16string_view product(kProductBaseKey);
  if (!startsWithNoCase(path, product)) return false;
  return path.size() == product.size() || path[product.size()] == u'\\';
}

// The base key of one key header line ("[...]" or "[-...]").
std::u16string baseKeyOfHeader(std::u16string_view line) {
  std::u16string_view inner = line.substr(1);
  if (size_t close = inner.rfind(u']'); close != std::u16string_view::npos) inner = inner.substr(0, close);
  inner = trim(inner);
  if (!inner.empty() && inner.front() == u'-') inner = trim(inner.substr(1));
  const size_t slash = inner.find(u'\\');
  if (slash == std::u16string_view::npos) return kProductBaseKey;
  const std::u16string_view root = inner.substr(0, slash);
  std::u16string_view path = inner.substr(slash + 1);
  // Settings of the default user live below HKEY_USERS\.DEFAULT; the work key is relative to
  // the user's root, as the registry object adds ".DEFAULT\" itself when it opens that root.
  if (qx::equalNoCase(root, u"HKEY_USERS") || qx::equalNoCase(root, u"HKU")) {
    constexpr std::u16string_view kDefaultUser = u".DEFAULT\\";
    if (!startsWithNoCase(path, kDefaultUser)) return kProductBaseKey;
    path.remove_prefix(kDefaultUser.size());
  }
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  // The importer has refused any other key; this guards against a file replaced after the import.
  if (!withinProductKey(path)) return kProductBaseKey;
  return std::u16string(path);
}

// The text of a registry-editor file as the importer reads it: UTF-16LE after a byte-order
// mark, UTF-8 otherwise.
bool readText(const std::filesystem::path& file, std::u16string& text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  auto u8 = [](char c) { return static_cast<uint8_t>(c); };
  text.clear();
  if (bytes.size() >= 2 && u8(bytes[0]) == 0xFF && u8(bytes[1]) == 0xFE) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(u8(bytes[i]) | (u8(bytes[i + 1]) << 8)));
    return true;
  }
  std::string_view body(bytes);
  if (body.size() >= 3 && u8(body[0]) == 0xEF && u8(body[1]) == 0xBB && u8(body[2]) == 0xBF) body.remove_prefix(3);
  if (!qx::isValidUtf8(body)) return false;
  text = qx::toUtf16(body);
  return true;
}

std::u16string describeFailure(const std::filesystem::path& file, LSTATUS code, int line) {
  std::u16string where = qx::toUtf16(file.string());
  if (line > 0) where += u", line " + qx::toUtf16(std::to_string(line));
  switch (code) {
    case ERROR_BADDB:
      return where + u": not a valid registry-editor file; nothing was imported";
    case ERROR_ACCESS_DENIED:
      return where + u": the key lies outside SOFTWARE\\Kelvora\\QX-Standard of HKEY_LOCAL_MACHINE, "
                     u"HKEY_CURRENT_USER or HKEY_USERS\\.DEFAULT, or is that key itself, which an import "
                     u"never deletes; nothing was imported";
    case ERROR_FILE_TOO_LARGE:
      return where + (line > 0 ? u": the value holds more than " + qx::toUtf16(std::to_string(qx::kMaxRegValueBytes))
                               : u": the file holds more than " + qx::toUtf16(std::to_string(qx::kMaxRegFileBytes))) +
             u" bytes; nothing was imported";
    default:
      return where + u": cannot be imported (error " + qx::toUtf16(std::to_string(code)) +
             u"); nothing was imported";
  }
}

// Leaves the description for the caller (the installer prints it).
void setErrorObject(const std::u16string& description) {
  qx::ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(&create))) return;
  std::u16string source = u"zeltreg", text = description;
  create->SetSource(source.data());
  create->SetDescription(text.data());
  qx::ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create->QueryInterface(IID_PPV_ARGS(&info)))) SetErrorInfo(0, info.get());
}

}  // namespace

std::filesystem::path registrationFilePath(const std::string& modulePath) {
  if (modulePath.empty()) return {};
  std::filesystem::path p(modulePath);
  p.replace_extension(".reg");
  return p;
}

std::u16string baseKeyOfText(std::u16string_view text) {
  if (!text.empty() && text.front() == u'\uFEFF') text.remove_prefix(1);
  for (size_t pos = 0; pos <= text.size();) {
    const size_t end = text.find_first_of(u"\r\n", pos);
    const std::u16string_view line =
        trim(text.substr(pos, end == std::u16string_view::npos ? std::u16string_view::npos : end - pos));
    if (!line.empty() && line.front() == u'[') return baseKeyOfHeader(line);
    if (end == std::u16string_view::npos) break;
    pos = end + 1;
  }
  return kProductBaseKey;
}

ImportOutcome importRegistrationFile(const std::filesystem::path& file) {
  ImportOutcome out;
  out.baseKey = kProductBaseKey;
  if (file.empty()) return out;
  int line = 0;
  const LSTATUS rc = qx::importRegFile(file.c_str(), kAllowedPrefixes, std::size(kAllowedPrefixes), &line);
  if (rc == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) return out;  // nothing shipped: nothing to import
  if (rc != static_cast<LSTATUS>(ERROR_SUCCESS)) {
    out.hr = HRESULT_FROM_WIN32(static_cast<uint32_t>(rc));
    out.message = describeFailure(file, rc, line);
    return out;
  }
  out.imported = true;
  std::u16string text;
  if (readText(file, text)) out.baseKey = baseKeyOfText(text);
  return out;
}

HRESULT registerFromFile(const std::filesystem::path& file) {
  const ImportOutcome imported = importRegistrationFile(file);
  if (FAILED(imported.hr)) {
    setErrorObject(imported.message);
    return imported.hr;
  }
  const HRESULT hr = DllRegisterBaseKey(CLSID_ArvRegistry, imported.baseKey.c_str());
  if (FAILED(hr)) setErrorObject(u"the registry class cannot be registered on " + imported.baseKey);
  return hr;
}

HRESULT unregisterRegistryClass() { return DllUnregisterBaseKey(CLSID_ArvRegistry); }

}  // namespace zeltreg
