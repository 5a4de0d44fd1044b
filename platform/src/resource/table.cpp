// The .qxres file: writer, checking reader, and the loaded table. Layout: docs/resource-format.md.
#include "resource/table.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "qx/bytes.h"
#include "qx/hresult.h"
#include "qx/resource.h"
#include "qx/text.h"

namespace qx {

namespace {

// Packs strings, messages and images into one checksummed byte file and turns such a file back
// into lookup tables. The encoder writes a 20-byte header and then the records; the decoder checks
// the header and each record before accepting the whole. Loading a path reads the file into
// memory, runs it through that same decoder, then regroups the result into a shared, read-only
// table. Writer and reader share the constants below, so a layout change has to be made on both
// sides.
constexpr uint8_t kMagic[4] = {'Q', 'X', 'R', 'S'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 20;
constexpr size_t kMaxFileSize = 64u << 20;
constexpr uint8_t kString = 1, kMessage = 2, kImage = 3;

// CRC-32 of ISO-HDLC (zlib's).
uint32_t crc32(std::span<const uint8_t> data) {
  // Calling zlib with a null buffer returns the starting value for a new checksum.
  uLong c = crc32_z(0L, Z_NULL, 0);
  return static_cast<uint32_t>(crc32_z(c, data.data(), data.size()));
}

// A record's head: kind, a reserved zero byte, language, id, then the name with its u32 length.
void writeRecord(ByteWriter& w, uint8_t kind, LANGID lang, uint32_t id, const std::string& name) {
  w.u8(kind);
  w.u8(0);
  w.u16(lang);
  w.u32(id);
  w.u32(static_cast<uint32_t>(name.size()));
  w.bytes(name.data(), name.size());
}

// Text as its u32 byte length and its UTF-16 code units.
void writeText(ByteWriter& w, const std::u16string& s) {
  // The length counts bytes, not code units: "Hi" is written as 4. The reader halves it again.
  w.u32(static_cast<uint32_t>(s.size() * 2));
  w.utf16(s);
}

bool failWith(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

// Records go into a separate body first because the header needs their count, total size and
// checksum. A lone string "Hi" takes 12 bytes of head, 4 of length and 4 of text, so the file is
// 40 bytes.
std::vector<uint8_t> encodeResourceFile(const ResourceData& data) {
  std::vector<uint8_t> body;
  ByteWriter b(body);
  uint32_t count = 0;
  for (const auto& [key, text] : data.strings) {
    writeRecord(b, kString, key.first, key.second, {});
    writeText(b, text);
    ++count;
  }
  for (const auto& [key, text] : data.messages) {
    writeRecord(b, kMessage, key.first, key.second, {});
    writeText(b, text);
    ++count;
  }
  for (const auto& [name, bytes] : data.images) {
    writeRecord(b, kImage, 0, 0, name);
    b.u32(static_cast<uint32_t>(bytes.size()));
    b.bytes(bytes.data(), bytes.size());
    ++count;
  }
  std::vector<uint8_t> file;
  ByteWriter f(file);
  f.bytes(kMagic, 4);
  f.u16(kVersion);
  f.u16(0);
  f.u32(count);
  f.u32(static_cast<uint32_t>(body.size()));
  f.u32(crc32(body));
  f.bytes(body.data(), body.size());
  return file;
}

bool decodeResourceFile(std::span<const uint8_t> bytes, ResourceData& out, std::string* error) {
  // Cleared up front but filled as records pass, so after a failure it may hold the records read
  // so far and must not be used.
  out = {};
  // The lower bound also keeps the header reads inside the buffer and the size subtraction below
  // from wrapping.
  if (bytes.size() < kHeaderSize || bytes.size() > kMaxFileSize) return failWith(error, "bad file size");
  // The header: magic, u16 version, u16 reserved, u32 record count, u32 payload size, u32 CRC-32
  // of the payload.
  const uint8_t* head = bytes.data();
  if (!std::equal(head, head + 4, kMagic)) return failWith(error, "not a resource library");
  if (getU16(head + 4) != kVersion) return failWith(error, "unknown version");
  if (getU16(head + 6) != 0) return failWith(error, "reserved header field is not zero");
  const uint32_t count = getU32(head + 8);
  const uint32_t size = getU32(head + 12);
  const uint32_t crc = getU32(head + 16);
  if (size != bytes.size() - kHeaderSize) return failWith(error, "payload size does not match the file");
  if (crc32(bytes.subspan(kHeaderSize)) != crc) return failWith(error, "checksum mismatch");
  ByteReader r(bytes.subspan(kHeaderSize));
  std::map<std::u16string, bool> imageNames;
  // The count is not used to reserve memory. Each record consumes at least 16 bytes, so an
  // inflated count ends in the "runs past the end" error.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t kind = 0, reserved = 0;
    LANGID lang = 0;
    uint32_t id = 0, nameLen = 0, dataLen = 0;
    const uint8_t* name = nullptr;
    const uint8_t* data = nullptr;
    // The order of these reads is the record layout. take() has to return a non-null pointer even
    // for length 0, since text records have no name.
    if (!r.u8(kind) || !r.u8(reserved) || !r.u16(lang) || !r.u32(id) || !r.u32(nameLen) ||
        !(name = r.take(nameLen)) || !r.u32(dataLen) || !(data = r.take(dataLen)))
      return failWith(error, "record runs past the end");
    if (reserved != 0) return failWith(error, "reserved record field is not zero");
    if (kind == kString || kind == kMessage) {
      if (nameLen != 0 || dataLen % 2 != 0 || lang == 0) return failWith(error, "bad text record");
      std::u16string text;
      ByteReader(data, dataLen).utf16(dataLen / 2, text);
      if (kind == kString) {
        // Table blocks store the length in 16 bits and derive the block from a 16-bit id, so
        // larger values stop here.
        if (id > 0xFFFF || text.size() > 0xFFFF) return failWith(error, "string id or length out of range");
        if (!out.strings.emplace(std::make_pair(lang, static_cast<uint16_t>(id)), std::move(text)).second)
          return failWith(error, "duplicate string");
      } else if (!out.messages.emplace(std::make_pair(lang, id), std::move(text)).second) {
        return failWith(error, "duplicate message");
      }
    } else if (kind == kImage) {
      std::string n(reinterpret_cast<const char*>(name), nameLen);
      if (nameLen == 0 || lang != 0 || id != 0 || !isValidUtf8(n)) return failWith(error, "bad image record");
      // Names are compared upper-cased because the loaded table keys images that way; "a.png" and
      // "A.PNG" would otherwise land on one entry.
      if (!imageNames.emplace(toUpper(toUtf16(n)), true).second) return failWith(error, "duplicate image");
      out.images.emplace(std::move(n), std::vector<uint8_t>(data, data + dataLen));
    } else {
      return failWith(error, "unknown record kind");
    }
  }
  if (!r.atEnd()) return failWith(error, "bytes after the last record");
  return true;
}

}  // namespace qx

namespace qx::detail {

std::shared_ptr<const ResourceTable> loadResourceTable(const std::string& path, DWORD& err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Every open failure other than a denied access is reported as a missing module.
    err = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Checks the open descriptor rather than the path, so it describes the very file being read. A
  // directory can be opened read-only too and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    err = ERROR_BAD_FORMAT;
    return nullptr;
  }
  // Read straight into memory that is not cleared first: the file fills all of it.
  const size_t size = static_cast<size_t>(st.st_size);
  // An empty file still gets a one-byte buffer; the decoder then rejects it as shorter than a
  // header.
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size ? size : 1]);
  if (!bytes) {
    err = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  for (size_t done = 0; done < size;) {
    const ssize_t got = ::read(fd, bytes.get() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // an error, or the file got shorter meanwhile
      err = ERROR_BAD_FORMAT;
      return nullptr;
    }
    done += static_cast<size_t>(got);
  }
  ResourceData data;
  if (!decodeResourceFile(std::span<const uint8_t>(bytes.get(), size), data)) {
    err = ERROR_BAD_FORMAT;
    return nullptr;
  }
  auto table = std::make_shared<ResourceTable>();
  // Strings go into 16-entry blocks; missing ids of a present block are empty entries.
  std::map<std::pair<LANGID, uint16_t>, std::array<const std::u16string*, 16>> blocks;
  for (const auto& [key, text] : data.strings) {
    // Id 35 goes to block 35 / 16 + 1 = 3, slot 35 % 16 = 3. The slots point into data.strings,
    // which must stay unchanged until the blocks are written.
    auto& b = blocks[{key.first, static_cast<uint16_t>(key.second / 16 + 1)}];
    b[key.second % 16] = &text;
  }
  for (const auto& [key, entries] : blocks) {
    ResourceBytes& out = table->stringBlocks[key];
    for (const std::u16string* s : entries) {
      // A u16 length, then the UTF-16 code units.
      ByteWriter w(out);
      // An absent id becomes a bare zero length, so a block holding only "Hi" is 6 + 15 * 2 = 36
      // bytes.
      w.u16(static_cast<uint16_t>(s ? s->size() : 0));
      if (s) w.utf16(*s);
    }
    // Map nodes do not move, so this address stays valid as later blocks and images are added.
    // Copying the table would leave the set pointing into the old one.
    table->entries.insert(&out);
  }
  // The key is turned round to (id, language), which puts all languages of one message next to
  // each other.
  for (auto& [key, text] : data.messages) table->messages[{key.second, key.first}] = std::move(text);
  for (auto& [name, bytesOfImage] : data.images) {
    ResourceBytes& out = table->images[toUpper(toUtf16(name))];
    out = std::move(bytesOfImage);
    table->entries.insert(&out);
  }
  return table;
}

}  // namespace qx::detail
