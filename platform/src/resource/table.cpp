// The .qxres file: writer, checking reader, and the loaded table. Layout: docs/resource-format.md.
#include "resource/table.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>

#include "qx/hresult.h"
#include "qx/resource.h"
#include "qx/text.h"

namespace qx {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'X', 'R', 'S'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 20;
constexpr size_t kMaxFileSize = 64u << 20;
constexpr uint8_t kString = 1, kMessage = 2, kImage = 3;

uint32_t crc32(std::span<const uint8_t> data) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

struct Writer {
  std::vector<uint8_t> out;
  void u8(uint8_t v) { out.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void bytes(const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }
  void text(const std::u16string& s) {
    u32(static_cast<uint32_t>(s.size() * 2));
    for (char16_t c : s) u16(c);
  }
  void record(uint8_t kind, LANGID lang, uint32_t id, const std::string& name) {
    u8(kind);
    u8(0);
    u16(lang);
    u32(id);
    u32(static_cast<uint32_t>(name.size()));
    bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  }
};

struct Reader {
  std::span<const uint8_t> in;
  size_t pos = 0;
  bool ok = true;
  bool need(size_t n) {
    if (!ok || in.size() - pos < n) ok = false;
    return ok;
  }
  uint8_t u8() { return need(1) ? in[pos++] : 0; }
  uint16_t u16() {
    if (!need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(in[pos] | (in[pos + 1] << 8));
    pos += 2;
    return v;
  }
  uint32_t u32() {
    uint32_t lo = u16();
    uint32_t hi = u16();
    return lo | (hi << 16);
  }
  std::span<const uint8_t> take(size_t n) {
    if (!need(n)) return {};
    auto s = in.subspan(pos, n);
    pos += n;
    return s;
  }
};

bool failWith(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::vector<uint8_t> encodeResourceFile(const ResourceData& data) {
  Writer body;
  uint32_t count = 0;
  for (const auto& [key, text] : data.strings) {
    body.record(kString, key.first, key.second, {});
    body.text(text);
    ++count;
  }
  for (const auto& [key, text] : data.messages) {
    body.record(kMessage, key.first, key.second, {});
    body.text(text);
    ++count;
  }
  for (const auto& [name, bytes] : data.images) {
    body.record(kImage, 0, 0, name);
    body.u32(static_cast<uint32_t>(bytes.size()));
    body.bytes(bytes.data(), bytes.size());
    ++count;
  }
  Writer file;
  file.bytes(kMagic, 4);
  file.u16(kVersion);
  file.u16(0);
  file.u32(count);
  file.u32(static_cast<uint32_t>(body.out.size()));
  file.u32(crc32(body.out));
  file.bytes(body.out.data(), body.out.size());
  return file.out;
}

bool decodeResourceFile(std::span<const uint8_t> bytes, ResourceData& out, std::string* error) {
  out = {};
  if (bytes.size() < kHeaderSize || bytes.size() > kMaxFileSize) return failWith(error, "bad file size");
  Reader r{bytes};
  auto magic = r.take(4);
  if (!std::equal(magic.begin(), magic.end(), kMagic)) return failWith(error, "not a resource library");
  if (r.u16() != kVersion) return failWith(error, "unknown version");
  if (r.u16() != 0) return failWith(error, "reserved header field is not zero");
  const uint32_t count = r.u32();
  const uint32_t size = r.u32();
  const uint32_t crc = r.u32();
  if (size != bytes.size() - kHeaderSize) return failWith(error, "payload size does not match the file");
  if (crc32(bytes.subspan(kHeaderSize)) != crc) return failWith(error, "checksum mismatch");
  std::map<std::u16string, bool> imageNames;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t kind = r.u8();
    const uint8_t reserved = r.u8();
    const LANGID lang = r.u16();
    const uint32_t id = r.u32();
    const uint32_t nameLen = r.u32();
    auto name = r.take(nameLen);
    const uint32_t dataLen = r.u32();
    auto data = r.take(dataLen);
    if (!r.ok) return failWith(error, "record runs past the end");
    if (reserved != 0) return failWith(error, "reserved record field is not zero");
    if (kind == kString || kind == kMessage) {
      if (nameLen != 0 || dataLen % 2 != 0 || lang == 0) return failWith(error, "bad text record");
      std::u16string text(dataLen / 2, u'\0');
      for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8));
      if (kind == kString) {
        if (id > 0xFFFF || text.size() > 0xFFFF) return failWith(error, "string id or length out of range");
        if (!out.strings.emplace(std::make_pair(lang, static_cast<uint16_t>(id)), std::move(text)).second)
          return failWith(error, "duplicate string");
      } else if (!out.messages.emplace(std::make_pair(lang, id), std::move(text)).second) {
        return failWith(error, "duplicate message");
      }
    } else if (kind == kImage) {
      std::string n(name.begin(), name.end());
      if (nameLen == 0 || lang != 0 || id != 0 || !isValidUtf8(n)) return failWith(error, "bad image record");
      if (!imageNames.emplace(toUpper(toUtf16(n)), true).second) return failWith(error, "duplicate image");
      out.images.emplace(std::move(n), std::vector<uint8_t>(data.begin(), data.end()));
    } else {
      return failWith(error, "unknown record kind");
    }
  }
  if (r.pos != bytes.size()) return failWith(error, "bytes after the last record");
  return true;
}

}  // namespace qx

namespace qx::detail {

std::shared_ptr<const ResourceTable> loadResourceTable(const std::string& path, DWORD& err) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    err = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  f.seekg(0, std::ios::end);
  std::streamoff len = f.tellg();
  if (len < 0 || static_cast<uint64_t>(len) > kMaxFileSize) {
    err = ERROR_BAD_FORMAT;
    return nullptr;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(len));
  f.seekg(0);
  if (!f.read(reinterpret_cast<char*>(bytes.data()), len)) {
    err = ERROR_BAD_FORMAT;
    return nullptr;
  }
  ResourceData data;
  if (!decodeResourceFile(bytes, data)) {
    err = ERROR_BAD_FORMAT;
    return nullptr;
  }
  auto table = std::make_shared<ResourceTable>();
  // Strings go into 16-entry blocks; missing ids of a present block are empty entries.
  std::map<std::pair<LANGID, uint16_t>, std::array<const std::u16string*, 16>> blocks;
  for (const auto& [key, text] : data.strings) {
    auto& b = blocks[{key.first, static_cast<uint16_t>(key.second / 16 + 1)}];
    b[key.second % 16] = &text;
  }
  for (const auto& [key, entries] : blocks) {
    ResourceBytes& out = table->stringBlocks[key];
    for (const std::u16string* s : entries) {
      size_t n = s ? s->size() : 0;
      out.push_back(static_cast<uint8_t>(n));
      out.push_back(static_cast<uint8_t>(n >> 8));
      for (size_t k = 0; k < n; ++k) {
        out.push_back(static_cast<uint8_t>((*s)[k]));
        out.push_back(static_cast<uint8_t>((*s)[k] >> 8));
      }
    }
    table->entries.insert(&out);
  }
  for (auto& [key, text] : data.messages) table->messages[{key.second, key.first}] = std::move(text);
  for (auto& [name, bytesOfImage] : data.images) {
    ResourceBytes& out = table->images[toUpper(toUtf16(name))];
    out = std::move(bytesOfImage);
    table->entries.insert(&out);
  }
  return table;
}

}  // namespace qx::detail
