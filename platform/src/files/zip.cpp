#include "qx/zip.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "qx/bytes.h"
#include "qx/syserror.h"

namespace qx::zip {
namespace {

constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50, kEnd64Sig = 0x06064b50,
                   kLocatorSig = 0x07064b50;
constexpr size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22, kEnd64Size = 56, kLocatorSize = 20;
constexpr uint64_t kAllOnes32 = 0xFFFFFFFFu;
constexpr uLong kUtf8Names = 1u << 11;  // general purpose flag: the name is UTF-8

zipFile zf(void* p) { return static_cast<zipFile>(p); }

// Writes all n bytes: the system error of a failed write, E_FAIL when nothing more is taken.
HRESULT writeAll(int fd, const unsigned char* p, size_t n) {
  while (n) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return qx::hresultFromErrno(errno);
    if (w == 0) return E_FAIL;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return S_OK;
}


// CRC-32 by carry-less multiplication: 64 bytes folded at a time, then a Barrett reduction.
#if defined(__x86_64__)
#define QX_CLMUL __attribute__((target("pclmul,sse4.1")))
QX_CLMUL inline __m128i load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QX_CLMUL inline __m128i constants(const uint64_t* k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(k)); }
// x folded by the constants k, then next added.
QX_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), lo), next);
}
// len >= 64, a multiple of 16; crc and the result not inverted.
QX_CLMUL uint32_t crcFolded(const unsigned char* buf, size_t len, uint32_t crc) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x1 = _mm_xor_si128(load16(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load16(buf + 16), x3 = load16(buf + 32), x4 = load16(buf + 48);
  __m128i k = constants(k1k2);
  for (buf += 64, len -= 64; len >= 64; buf += 64, len -= 64) {
    x1 = fold(x1, k, load16(buf));
    x2 = fold(x2, k, load16(buf + 16));
    x3 = fold(x3, k, load16(buf + 32));
    x4 = fold(x4, k, load16(buf + 48));
  }
  k = constants(k3k4);
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  for (; len >= 16; buf += 16, len -= 16) x1 = fold(x1, k, load16(buf));
  // 128 bits to 64, then Barrett reduction to 32.
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), _mm_srli_si128(x1, 4));
  k = constants(poly);
  __m128i x = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10);
  x = _mm_clmulepi64_si128(_mm_and_si128(x, mask), k, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x), 1));
}
#undef QX_CLMUL
#endif

}  // namespace

uint32_t crc32Of(uint32_t crc, const void* bytes, size_t n) {
  auto* p = static_cast<const unsigned char*>(bytes);
#if defined(__x86_64__)
  static const bool folding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  if (folding && n >= 64) {
    const size_t whole = n & ~size_t{15};
    crc = ~crcFolded(p, whole, ~crc);
    p += whole;
    n -= whole;
  }
#endif
  return n ? static_cast<uint32_t>(crc32_z(crc, p, n)) : crc;
}

// ---- Writer ----

HRESULT Writer::create(const std::filesystem::path& path) {
  close();
  zf_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  return zf_ ? S_OK : errors_.write;
}

HRESULT Writer::openMember(const std::string& name, const std::tm& local, bool large) {
  if (!zf_ || memberOpen_) return errors_.write;
  zip_fileinfo info{};
  info.tmz_date.tm_sec = static_cast<unsigned>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<unsigned>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<unsigned>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<unsigned>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<unsigned>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<unsigned>(local.tm_year + 1900);
  // Names are UTF-8: one with bytes beyond ASCII says so (flag bit 11), else readers take it as
  // code page 437.
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const int rc = zipOpenNewFileInZip4_64(zf(zf_), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                         Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                         nullptr, 0, 0, ascii ? 0 : kUtf8Names, large ? 1 : 0);
  if (rc != ZIP_OK) return errors_.write;
  memberOpen_ = true;
  return S_OK;
}

HRESULT Writer::write(const void* p, size_t n) {
  if (!memberOpen_) return errors_.write;
  // minizip takes at most 4 GiB - 1 in one call.
  const auto* c = static_cast<const unsigned char*>(p);
  while (n) {
    const unsigned part = static_cast<unsigned>(std::min<size_t>(n, 1u << 30));
    if (zipWriteInFileInZip(zf(zf_), c, part) != ZIP_OK) return errors_.write;
    c += part;
    n -= part;
  }
  return S_OK;
}

HRESULT Writer::closeMember() {
  if (!memberOpen_) return errors_.write;
  memberOpen_ = false;
  return zipCloseFileInZip(zf(zf_)) == ZIP_OK ? S_OK : errors_.write;
}

HRESULT Writer::addBytes(const std::string& name, const std::tm& local, const void* p, size_t n) {
  HRESULT hr = openMember(name, local, n >= kAllOnes32);
  if (SUCCEEDED(hr)) hr = write(p, n);
  if (SUCCEEDED(hr)) hr = closeMember();
  return hr;
}

HRESULT Writer::addFile(const std::string& name, const std::tm& local, const std::filesystem::path& file,
                        size_t block) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return qx::hresultFromErrno(errno);
  struct stat st {};
  HRESULT hr = fstat(fd, &st) == 0 ? S_OK : qx::hresultFromErrno(errno);
  if (SUCCEEDED(hr)) hr = openMember(name, local, static_cast<unsigned long long>(st.st_size) >= kAllOnes32);
  std::vector<unsigned char> buf(std::max<size_t>(block, 1));
  while (SUCCEEDED(hr)) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      hr = qx::hresultFromErrno(errno);
      break;
    }
    if (n == 0) break;
    hr = write(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  if (SUCCEEDED(hr)) hr = closeMember();
  return hr;
}

HRESULT Writer::close() {
  if (!zf_) return S_OK;
  if (memberOpen_) zipCloseFileInZip(zf(zf_));
  memberOpen_ = false;
  const int rc = zipClose(zf(zf_), nullptr);
  zf_ = nullptr;
  return rc == ZIP_OK ? S_OK : errors_.write;
}

// ---- Reader ----

bool Reader::readAt(uint64_t pos, void* p, size_t n) const {
  if (pos > size_ || n > size_ - pos) return false;
  if (memory_) {
    std::memcpy(p, memory_ + pos, n);
    return true;
  }
  while (n) {
    const ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p = static_cast<char*>(p) + r;
    pos += static_cast<uint64_t>(r);
    n -= static_cast<size_t>(r);
  }
  return true;
}

HRESULT Reader::close() {
  memory_ = nullptr;
  if (fd_ < 0) return S_OK;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? S_OK : errors_.read;
}

HRESULT Reader::open(const std::filesystem::path& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return errors_.read;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kEndSize))
    return errors_.read;
  size_ = static_cast<uint64_t>(st.st_size);
  return findDirectory();
}

HRESULT Reader::open(std::span<const uint8_t> bytes) {
  close();
  if (bytes.size() < kEndSize) return errors_.read;
  memory_ = bytes.data();
  size_ = bytes.size();
  return findDirectory();
}

HRESULT Reader::findDirectory() {
  // The end record is the last signature with room for its fixed part; a comment of up to 64 KiB
  // may follow it.
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(size_, kEndSize + 0xFFFF));
  std::vector<unsigned char> b(tail);
  if (!readAt(size_ - tail, b.data(), tail)) return errors_.read;
  size_t at = tail - kEndSize + 1;
  do {
    if (at-- == 0) return errors_.read;
  } while (qx::getU32(&b[at]) != kEndSig);
  const unsigned char* end = &b[at];
  uint64_t cdEnd = size_ - tail + at;
  uint64_t disk = qx::getU16(end + 4), cdDisk = qx::getU16(end + 6), onDisk = qx::getU16(end + 8);
  count_ = qx::getU16(end + 10);
  cdSize_ = qx::getU32(end + 12);
  cdOffset_ = qx::getU32(end + 16);
  // A zip64 archive: the locator right before the end record names the zip64 end record.
  unsigned char loc[kLocatorSize];
  if (cdEnd >= kLocatorSize && readAt(cdEnd - kLocatorSize, loc, sizeof loc) && qx::getU32(loc) == kLocatorSig) {
    const uint64_t pos = qx::getU64(loc + 8);
    unsigned char r[kEnd64Size];
    if (!readAt(pos, r, sizeof r) || qx::getU32(r) != kEnd64Sig) return errors_.read;
    disk = qx::getU32(r + 16);
    cdDisk = qx::getU32(r + 20);
    onDisk = qx::getU64(r + 24);
    count_ = qx::getU64(r + 32);
    cdSize_ = qx::getU64(r + 40);
    cdOffset_ = qx::getU64(r + 48);
    cdEnd = pos;
  }
  // Archives in several parts are not read.
  if (disk != 0 || cdDisk != 0 || onDisk != count_) return errors_.read;
  if (cdOffset_ > cdEnd || cdSize_ > cdEnd - cdOffset_) return errors_.read;
  base_ = cdEnd - cdOffset_ - cdSize_;
  index_ = pos_ = 0;
  return S_OK;
}

HRESULT Reader::next(Entry& e) {
  if (!isOpen()) return errors_.read;
  if (index_ >= count_) return S_FALSE;
  unsigned char h[kCentralSize];
  if (cdSize_ - pos_ < kCentralSize || !readAt(base_ + cdOffset_ + pos_, h, sizeof h) ||
      qx::getU32(h) != kCentralSig)
    return errors_.read;
  const size_t nameSize = qx::getU16(h + 28), extraSize = qx::getU16(h + 30), commentSize = qx::getU16(h + 32);
  if (cdSize_ - pos_ - kCentralSize < nameSize + extraSize + commentSize) return errors_.read;
  std::vector<unsigned char> v(nameSize + extraSize);
  if (!v.empty() && !readAt(base_ + cdOffset_ + pos_ + kCentralSize, v.data(), v.size())) return errors_.read;
  e.name.assign(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(nameSize));
  e.flags = qx::getU16(h + 8);
  e.method = qx::getU16(h + 10);
  e.crc = qx::getU32(h + 16);
  e.packed = qx::getU32(h + 20);
  e.size = qx::getU32(h + 24);
  e.offset = qx::getU32(h + 42);
  // The zip64 extra field holds, in this order, the values whose fields hold all ones.
  for (size_t i = nameSize; v.size() - i >= 4;) {
    const uint16_t id = qx::getU16(&v[i]), len = qx::getU16(&v[i + 2]);
    i += 4;
    if (len > v.size() - i) break;
    if (id == 0x0001) {
      size_t j = i;
      for (uint64_t* f : {&e.size, &e.packed, &e.offset}) {
        if (*f != kAllOnes32 || i + len - j < 8) continue;
        *f = qx::getU64(&v[j]);
        j += 8;
      }
    }
    i += len;
  }
  pos_ += kCentralSize + nameSize + extraSize + commentSize;
  ++index_;
  return S_OK;
}

HRESULT Reader::extract(const Entry& e, const std::filesystem::path& to, unsigned mode) const {
  if (!isOpen()) return errors_.read;
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return qx::hresultFromErrno(errno);
  HRESULT hr = extractTo(e, fd);
  if (::close(fd) != 0 && SUCCEEDED(hr)) hr = E_FAIL;
  if (FAILED(hr)) unlink(to.c_str());
  return hr;
}

namespace {

// Where a member's bytes go: room() is where the next bytes may be put (never empty), wrote(n)
// takes the first n bytes put there.
class FdSink {
 public:
  FdSink(int fd, size_t block) : fd_(fd), block_(std::max<size_t>(block, 1)) {}
  std::span<unsigned char> room() { return block_; }
  HRESULT wrote(size_t n) { return writeAll(fd_, block_.data(), n); }

 private:
  int fd_;
  std::vector<unsigned char> block_;
};

// Bytes put straight into the vector, sized on the first call to room() (once the member's place
// has been checked) from its declared size; that size is not trusted past what the packed bytes
// can give (deflate yields at most 1032 bytes of one), and beyond that first size the vector grows
// geometrically, never past the declared size + 1 (the byte that shows a member yielding more
// than it declares).
class VectorSink {
 public:
  VectorSink(std::vector<uint8_t>& out, const Entry& e) : out_(out), end_(e.size + 1) {
    const uint64_t most = e.method == 0 ? e.packed : e.packed > UINT64_MAX / 1032 ? UINT64_MAX : e.packed * 1032;
    first_ = std::min(e.size, most) + 1;
  }
  std::span<unsigned char> room() {
    if (first_) {
      grow(first_);
      first_ = 0;
    } else if (size_ == out_.size()) {
      grow(std::max<uint64_t>(uint64_t{out_.size()} * 2, 65536));
    }
    return {out_.data() + size_, out_.size() - size_};
  }
  HRESULT wrote(size_t n) {
    size_ += n;
    return S_OK;
  }
  void finish() { out_.resize(size_); }

 private:
  void grow(uint64_t to) {
    to = std::min(to, end_);
    if (to > SIZE_MAX / 2) throw std::bad_alloc();
    // A vector that already holds bytes keeps its buffer: only what it grows by is filled.
    out_.resize(static_cast<size_t>(to));
  }
  std::vector<uint8_t>& out_;
  uint64_t end_, first_;
  size_t size_ = 0;
};

// Only the first and last n bytes kept, through a block of its own.
class EndsSink {
 public:
  EndsSink(size_t n, std::string& head, std::string& tail) : n_(n), head_(head), tail_(tail), block_(65536) {}
  std::span<unsigned char> room() { return block_; }
  HRESULT wrote(size_t k) {
    const char* p = reinterpret_cast<const char*>(block_.data());
    if (head_.size() < n_) head_.append(p, std::min(k, n_ - head_.size()));
    if (k >= n_) {
      tail_.assign(p + (k - n_), n_);
    } else {
      tail_.append(p, k);
      if (tail_.size() > n_) tail_.erase(0, tail_.size() - n_);
    }
    return S_OK;
  }

 private:
  size_t n_;
  std::string& head_;
  std::string& tail_;
  std::vector<unsigned char> block_;
};

}  // namespace

struct MemberReader::State {
  uint64_t data = 0, left = 0, total = 0;
  uint32_t crc = 0;
  bool deflated = false, inflating = false, ended = false;
  std::vector<unsigned char> in;
  z_stream zs{};
  ~State() {
    if (inflating) inflateEnd(&zs);
  }
};

MemberReader::MemberReader(const Reader& archive, const Entry& e, size_t block)
    : archive_(archive), e_(e), block_(std::max<size_t>(block, 1)) {}

MemberReader::~MemberReader() = default;

HRESULT MemberReader::open(uint64_t limit) {
  s_.reset();
  const Reader& a = archive_;
  if (!a.isOpen()) return a.errors_.read;
  // Encrypted members and methods other than stored and deflate are not read.
  if ((e_.flags & 1) || (e_.method != 0 && e_.method != Z_DEFLATED)) return a.errors_.read;
  if (e_.size > limit) return a.errors_.read;
  unsigned char h[kLocalSize];
  if (e_.offset > a.size_ - a.base_ || !a.readAt(a.base_ + e_.offset, h, sizeof h) || qx::getU32(h) != kLocalSig)
    return a.errors_.read;
  const uint64_t data = a.base_ + e_.offset + kLocalSize + qx::getU16(h + 26) + qx::getU16(h + 28);
  if (data > a.size_ || e_.packed > a.size_ - data) return a.errors_.read;
  auto s = std::make_unique<State>();
  s->data = data;
  s->left = e_.packed;
  s->deflated = e_.method != 0;
  if (s->deflated) {
    // An archive in memory is inflated from where it lies, a file through a block of its bytes.
    s->in.resize(a.memory_ ? 0 : block_);
    if (inflateInit2(&s->zs, -MAX_WBITS) != Z_OK) return E_OUTOFMEMORY;
    s->inflating = true;
  }
  s_ = std::move(s);
  return S_OK;
}

HRESULT MemberReader::read(void* p, size_t n, size_t* got) {
  *got = 0;
  const Reader& a = archive_;
  if (!s_ || n == 0) return a.errors_.read;
  State& s = *s_;
  auto* out = static_cast<unsigned char*>(p);
  size_t put = 0;
  if (!s.deflated) {
    put = static_cast<size_t>(std::min<uint64_t>(s.left, n));
    // Read straight into where the bytes go.
    if (put && !a.readAt(s.data, out, put)) return a.errors_.read;
    s.data += put;
    s.left -= put;
    s.ended = s.left == 0;
  } else {
    while (put == 0 && !s.ended) {
      // With its input taken in, the stream may still hold output for the next blocks: inflate goes
      // on without input, and answers Z_BUF_ERROR when the data ends before the stream does.
      if (s.zs.avail_in == 0 && s.left) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(s.left, a.memory_ ? UINT32_MAX : s.in.size()));
        if (a.memory_) {
          s.zs.next_in = const_cast<Bytef*>(a.memory_ + s.data);
        } else {
          if (!a.readAt(s.data, s.in.data(), k)) return a.errors_.read;
          s.zs.next_in = s.in.data();
        }
        s.zs.avail_in = static_cast<uInt>(k);
        s.data += k;
        s.left -= k;
      }
      s.zs.next_out = out;
      s.zs.avail_out = static_cast<uInt>(std::min<size_t>(n, UINT32_MAX));
      const uInt offered = s.zs.avail_out;
      const int rc = inflate(&s.zs, Z_NO_FLUSH);
      if (rc == Z_MEM_ERROR) return E_OUTOFMEMORY;
      if (rc != Z_OK && rc != Z_STREAM_END) return a.errors_.read;
      put = offered - s.zs.avail_out;
      s.ended = rc == Z_STREAM_END;
    }
  }
  s.total += put;
  if (s.total > e_.size) return a.errors_.read;  // more than the member declares: never fill the disk
  s.crc = crc32Of(s.crc, out, put);
  if (put == 0) {
    if (s.total != e_.size) return a.errors_.read;
    if (s.crc != e_.crc) return a.errors_.crc;
  }
  *got = put;
  return S_OK;
}

template <class Sink>
HRESULT Reader::inflateMember(const Entry& e, uint64_t limit, size_t block, Sink& sink) const {
  MemberReader member(*this, e, block);
  if (HRESULT hr = member.open(limit); FAILED(hr)) return hr;
  for (;;) {
    const std::span<unsigned char> room = sink.room();
    size_t got = 0;
    if (HRESULT hr = member.read(room.data(), room.size(), &got); FAILED(hr)) return hr;
    if (got == 0) return S_OK;
    if (HRESULT hr = sink.wrote(got); FAILED(hr)) return hr;
  }
}

HRESULT Reader::extractTo(const Entry& e, int fd, uint64_t limit, size_t block) const {
  FdSink sink(fd, block);
  return inflateMember(e, limit, block, sink);
}

HRESULT Reader::extractTo(const Entry& e, std::vector<uint8_t>& out, uint64_t limit) const {
  HRESULT hr = E_OUTOFMEMORY;
  try {
    if (e.size > limit) {
      hr = errors_.read;  // refused before anything is copied
    } else {
      VectorSink sink(out, e);
      hr = inflateMember(e, limit, 65536, sink);
      if (SUCCEEDED(hr)) sink.finish();
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) out.clear();
  return hr;
}

HRESULT Reader::extractEnds(const Entry& e, size_t n, std::string& head, std::string& tail) const {
  head.clear();
  tail.clear();
  EndsSink sink(n, head, tail);
  const HRESULT hr = inflateMember(e, UINT64_MAX, 65536, sink);
  if (FAILED(hr)) {
    head.clear();
    tail.clear();
  }
  return hr;
}

namespace {

bool endsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// A part's text opens with its root element (after the declaration, comments and white space) and
// ends with that element's closing tag, or the root is one empty element.
bool xmlPartWhole(std::string_view head, std::string_view tail) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!tail.empty() && space(tail.back())) tail.remove_suffix(1);
  size_t i = 0;
  for (;;) {
    while (i < head.size() && space(head[i])) ++i;
    const bool declaration = head.compare(i, 2, "<?") == 0;
    if (declaration || head.compare(i, 4, "<!--") == 0) {
      const std::string_view end = declaration ? "?>" : "-->";
      const size_t at = head.find(end, i);
      if (at == std::string_view::npos) return false;
      i = at + end.size();
      continue;
    }
    break;
  }
  if (i >= head.size() || head[i] != '<') return false;
  size_t j = i + 1;
  while (j < head.size() && !space(head[j]) && head[j] != '>' && head[j] != '/') ++j;
  if (j == i + 1 || j == head.size()) return false;
  const std::string_view root = head.substr(i + 1, j - i - 1);
  const size_t close = head.find('>', j);
  // The whole part is one empty root element.
  if (close != std::string_view::npos && close > 0 && head[close - 1] == '/' && endsWith(tail, "/>"))
    return true;
  return tail.size() >= root.size() + 3 && endsWith(tail, ">") &&
         endsWith(tail.substr(0, tail.size() - 1), root) &&
         endsWith(tail.substr(0, tail.size() - 1 - root.size()), "</");
}

}  // namespace

HRESULT checkXmlParts(const std::filesystem::path& path) {
  Reader archive;
  HRESULT hr = archive.open(path);
  if (FAILED(hr)) return hr;
  // A root's name and the declaration before it fit in the first bytes kept.
  constexpr size_t kEnds = 1024;
  Entry e;
  uint64_t members = 0;
  std::string head, tail;
  while ((hr = archive.next(e)) == S_OK) {
    ++members;
    if (FAILED(hr = archive.extractEnds(e, kEnds, head, tail))) return hr;
    if ((endsWith(e.name, ".xml") || endsWith(e.name, ".rels")) && !xmlPartWhole(head, tail)) return STG_E_WRITEFAULT;
  }
  if (FAILED(hr)) return hr;
  return members == archive.count() ? S_OK : E_FAIL;
}

}  // namespace qx::zip
