/*
 * Fetches an archive's trend list and daily files over HTTP and keeps the user's choices among
 * them. LoadTrendList gets the XML index, parses it and numbers the machine's trends; those
 * numbers are the ids that trendItems, FetchTrend and ChooseTrend use until the next load.
 * ChooseTrend downloads and decodes one file into data_, and ChooseFamily builds the object in
 * family_ from it, so the calls go in that order. Both choices are also noted in m_Settings, which
 * is stored as a length-prefixed little-endian record in a storage stream. Failures go to the
 * error sink, often a specific code followed by a general one.
 */
#include "provider.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDate>
#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace ac24 {

// The code always takes eight hex digits, so the head is 26 characters and fits its 32 bytes with
// the terminator. The limit of 16384 UTF-16 units applies to the whole text, head included.
std::u16string errorText(DWORD code, std::u16string_view details) {
  char head[32];
  std::snprintf(head, sizeof head, "Error: %08x. Details: ", static_cast<unsigned>(code));
  std::u16string text(head, head + std::strlen(head));
  text.append(details);
  if (text.size() > 16384) text.resize(16384);
  return text;
}

// ---- HTTP client ----

uint16_t& archivePort() {
  // Handed out by reference, so a caller can change the port for the whole process; call() reads
  // it anew for each request.
  static uint16_t port = kArchivePort;
  return port;
}

// Escapes byte by byte in UTF-8: "é" is C3 A9 and becomes "%C3%A9", a space becomes "%20". As '&'
// and '=' are escaped too, a value cannot run into the next form field.
std::string formEncode(std::u16string_view text) {
  const QByteArray utf8 = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : utf8) {
    // Made unsigned first: a byte from 0x80 up could be negative as a char, which isalnum does not
    // accept and which would index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The time-out is one budget for connecting, sending and receiving together, not for each wait.
// Looking up the host name happens before that clock starts.
CCurveArchiveClient::CCurveArchiveClient(std::u16string server, int timeoutMs)
    : server_(std::move(server)), timeoutMs_(timeoutMs) {}

namespace {

// Closes the descriptor on every way out of call(). It must not be copied, since each copy would
// close the same descriptor.
class Socket {
 public:
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd_ = -1;
};

// Waits for the socket until the deadline; false on a time-out or an error.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Computed anew on each turn, so a poll interrupted by a signal does not lengthen the wait.
    // Less than a whole millisecond left counts as a time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A hang-up counts as ready, so that the caller's next socket call finds the end of the
    // connection or the error itself.
    if (r > 0) return (p.revents & (events | POLLHUP)) != 0 && (p.revents & POLLNVAL) == 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Sends one POST and reads one answer on a connection of its own. True needs status 200, the
// expected content type and a body of exactly Content-Length bytes, at most `limit`; 404 gives
// False, an unusable or unresolved host NoAddress, anything else Error. `out` is empty unless the
// answer is True. `type` must be in lower case, as the received type is lowered before the
// comparison.
ArchiveAnswer CCurveArchiveClient::call(const std::string& body, std::string_view type, size_t limit,
                                        std::vector<uint8_t>& out) {
  out.clear();
  std::string host = QString::fromUtf16(server_.data(), static_cast<qsizetype>(server_.size())).toStdString();
  if (host.empty()) host = "localhost";
  // The name is copied into the Host header, where a blank or a line break would alter the
  // request.
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@') return ArchiveAnswer::NoAddress;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(archivePort());
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return ArchiveAnswer::NoAddress;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
  Socket s;
  bool connected = false;
  // Tries each resolved address in turn until one connects. They share the deadline, so an address
  // that never answers can use up the time of those after it.
  for (addrinfo* a = found; a && !connected; a = a->ai_next) {
    if (s.fd_ >= 0) ::close(s.fd_);
    s.fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s.fd_ < 0) continue;
    if (::connect(s.fd_, a->ai_addr, a->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS && waitFor(s.fd_, POLLOUT, deadline)) {
      // A writable socket only means that the non-blocking connect has ended; SO_ERROR tells
      // whether it succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      connected = ::getsockopt(s.fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::freeaddrinfo(found);
  if (!connected) return ArchiveAnswer::Error;

  const std::string request = "POST /CurveArchiveUri HTTP/1.1\r\nHost: " + host + ":" + port +
                              "\r\nContent-Type: application/x-www-form-urlencoded; charset=utf-8\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  // send may take only part of the request, so the loop goes on from the bytes already accepted.
  // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a SIGPIPE
  // that would end the process.
  for (size_t sent = 0; sent < request.size();) {
    if (!waitFor(s.fd_, POLLOUT, deadline)) return ArchiveAnswer::Error;
    const ssize_t n = ::send(s.fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return ArchiveAnswer::Error;
    sent += static_cast<size_t>(n);
  }

  // The head, at most kArchiveMaxHeaders bytes up to its empty line.
  std::string head;
  std::vector<uint8_t> rest;
  char buf[16384];
  for (;;) {
    if (!waitFor(s.fd_, POLLIN, deadline)) return ArchiveAnswer::Error;
    const ssize_t n = ::recv(s.fd_, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return ArchiveAnswer::Error;
    head.append(buf, static_cast<size_t>(n));
    // Searched from the start each time, because the empty line may be split between two reads.
    // The size limit keeps the repeated search short.
    const size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (end + 4 > kArchiveMaxHeaders) return ArchiveAnswer::Error;
      // The last read may already hold the beginning of the body; those bytes are kept as its
      // first part.
      rest.assign(head.begin() + static_cast<std::ptrdiff_t>(end + 4), head.end());
      head.resize(end);
      break;
    }
    if (head.size() > kArchiveMaxHeaders) return ArchiveAnswer::Error;
  }
  // Status line "HTTP/1.x NNN reason".
  const size_t eol = std::min(head.find("\r\n"), head.size());
  const std::string_view status(head.data(), eol);
  // In "HTTP/1.1 200 OK" the minor version is at index 7, the blank at 8 and the code at 9 to 11.
  // Twelve characters are the least that make these indexes valid; a reason phrase may be absent.
  if (status.size() < 12 || status.substr(0, 7) != "HTTP/1." || status[8] != ' ') return ArchiveAnswer::Error;
  const std::string_view codeText = status.substr(9, 3);
  if (!std::all_of(codeText.begin(), codeText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return ArchiveAnswer::Error;
  if (status.size() > 12 && status[12] != ' ') return ArchiveAnswer::Error;
  if (codeText == "404") return ArchiveAnswer::False;
  if (codeText != "200") return ArchiveAnswer::Error;
  std::optional<size_t> length;
  std::string contentType;
  // Steps over the header lines; head was cut before the empty line, so its last line has no line
  // break and ends at head.size(). A line without a colon, such as a folded continuation, rejects
  // the answer.
  for (size_t pos = eol + 2; pos < head.size();) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    const std::string_view line(head.data() + pos, next - pos);
    pos = next + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return ArchiveAnswer::Error;
    const std::string name = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-length") {
      // A second Content-Length is refused, since the two could disagree about where the body
      // ends. At most 12 digits are let through, so stoull cannot overflow.
      if (length || value.empty() || value.size() > 12 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return ArchiveAnswer::Error;
      length = std::stoull(std::string(value));
    } else if (name == "content-type") {
      // Parameters are cut off: "text/xml; charset=utf-8" is compared as "text/xml".
      contentType = lower(trim(value.substr(0, value.find(';'))));
    } else if (name == "transfer-encoding") {
      // The body is read by its byte count alone, so a chunked one would be taken with its chunk
      // sizes mixed into the data.
      return ArchiveAnswer::Error;
    }
  }
  // The length is held against the limit before anything is reserved for it.
  if (!length || *length > limit || contentType != type) return ArchiveAnswer::Error;
  if (rest.size() > *length) return ArchiveAnswer::Error;
  out = std::move(rest);
  out.reserve(*length);
  while (out.size() < *length) {
    if (!waitFor(s.fd_, POLLIN, deadline)) return out.clear(), ArchiveAnswer::Error;
    // Never asks for more than the body still lacks, so out ends at exactly *length bytes.
    const size_t want = std::min(sizeof buf, *length - out.size());
    const ssize_t n = ::recv(s.fd_, buf, want, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return out.clear(), ArchiveAnswer::Error;
    out.insert(out.end(), buf, buf + n);
  }
  return ArchiveAnswer::True;
}

// The body is taken as UTF-8 whatever charset the server names. xml stays empty unless the answer
// is True.
ArchiveAnswer CCurveArchiveClient::GetArchiveScheme(std::u16string_view dataSource, std::u16string& xml) {
  xml.clear();
  std::vector<uint8_t> bytes;
  const ArchiveAnswer a =
      call("op=GetArchiveScheme&dataSource=" + formEncode(dataSource), "text/xml", kArchiveMaxIndex, bytes);
  if (a == ArchiveAnswer::True) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    xml.assign(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
  }
  return a;
}

ArchiveAnswer CCurveArchiveClient::GetTrendData(std::u16string_view dataSource, std::u16string_view objectName,
                                                std::vector<uint8_t>& data) {
  return call("op=GetTrendData&dataSource=" + formEncode(dataSource) + "&trendObjectName=" + formEncode(objectName),
              "application/zip", kArchiveMaxFile, data);
}

// ---- Trend list ----

namespace {

std::u16string u16(const QString& s) { return {reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())}; }

// Accepts ASCII digits with one optional leading sign and blanks around them; digits of other
// scripts are refused. v is left as it was on failure, also when the number does not fit 32 bits.
bool parseDecimal(const QString& text, int32_t& v) {
  bool ok = false;
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  for (qsizetype i = 0; i < t.size(); ++i)
    if (!(t[i].isDigit() && t[i].unicode() < 128) && !(i == 0 && (t[i] == u'-' || t[i] == u'+'))) return false;
  const int r = t.toInt(&ok, 10);
  if (ok) v = r;
  return ok;
}

}  // namespace

// Returns 0 as soon as the index holds a Trend node, even if none belongs to the machine, so an
// empty list with 0 is possible. An XML error discards the entries read before it.
DWORD parseArchiveIndex(std::u16string_view xml, int32_t machineId, std::vector<IndexTrend>& out) {
  out.clear();
  QXmlStreamReader r(QString::fromUtf16(xml.data(), static_cast<qsizetype>(xml.size())));
  std::vector<QString> path;
  bool anyNode = false;
  // The children of the Trend node being read.
  std::map<QString, QString> children;
  // Length of path at the open Trend node, 0 outside one. For CurveArchive/Trends/Trend at the
  // root it is 3, and elements starting while path has 3 entries are the node's children.
  size_t trendDepth = 0;
  // Called at the end of a Trend node, when its children are known in whatever order they came. A
  // node with a missing, unreadable or different machine number adds nothing.
  auto finish = [&] {
    int32_t machine = 0;
    auto it = children.find(QStringLiteral("Machine"));
    if (it == children.end() || !parseDecimal(it->second, machine) || machine != machineId) return;
    QString date, hour = QStringLiteral("00"), name;
    if (auto d = children.find(QStringLiteral("Date")); d != children.end()) date = d->second;
    if (auto h = children.find(QStringLiteral("Hour")); h != children.end()) hour = h->second;
    if (auto n = children.find(QStringLiteral("TrendObjectName")); n != children.end()) name = n->second;
    QString y = QStringLiteral("0000"), m = QStringLiteral("00"), d = QStringLiteral("00");
    // "20240305" with hour "07" gives "2024.03.05  07:00". A shorter date leaves the zeros, which
    // parseTrendDate later rejects as no valid date.
    if (date.size() >= 8) {
      y = date.mid(0, 4);
      m = date.mid(4, 2);
      d = date.mid(6, 2);
    }
    out.push_back({u16(y + u'.' + m + u'.' + d + QStringLiteral("  ") + hour + QStringLiteral(":00")), u16(name)});
  };
  while (!r.atEnd()) {
    const auto t = r.readNext();
    if (t == QXmlStreamReader::StartElement) {
      const QString name = r.name().toString();
      if (trendDepth && path.size() == trendDepth) {
        // A child of the Trend node: its whole text; the first of each name counts.
        const QString text = r.readElementText(QXmlStreamReader::IncludeChildElements);
        children.try_emplace(name, text);
        // readElementText has already consumed the child's end tag, so the child must not be
        // pushed on path: no EndElement would come to pop it.
        continue;
      }
      path.push_back(name);
      const size_t n = path.size();
      if (!trendDepth && n >= 3 && path[n - 1] == u"Trend" && path[n - 2] == u"Trends" &&
          path[n - 3] == u"CurveArchive") {
        trendDepth = n;
        anyNode = true;
        children.clear();
      }
    } else if (t == QXmlStreamReader::EndElement) {
      if (trendDepth && path.size() == trendDepth) {
        finish();
        trendDepth = 0;
      }
      if (!path.empty()) path.pop_back();
    }
  }
  if (r.hasError()) {
    out.clear();
    return AC24P_E_BAD_XML;
  }
  return anyNode ? 0 : AC24P_E_NO_TRENDS;
}

// Gives the minutes counted from Julian day 0, or INT64_MIN when the text does not match or the
// date does not exist. "2000.01.01  13:30" is day 2451545, so (2451545 * 24 + 13) * 60 + 30 =
// 3530225610, which needs more than 32 bits.
int64_t parseTrendDate(std::u16string_view text) {
  // yyyy.MM.dd, white space, HH:mm; white space allowed around the parts.
  size_t i = 0;
  auto blanks = [&] {
    size_t n = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i, ++n;
    return n;
  };
  auto number = [&](size_t digits, int& v) {
    if (i + digits > text.size()) return false;
    v = 0;
    for (size_t k = 0; k < digits; ++k, ++i) {
      if (text[i] < u'0' || text[i] > u'9') return false;
      v = v * 10 + (text[i] - u'0');
    }
    return true;
  };
  auto sep = [&](char16_t c) { return i < text.size() && text[i] == c ? (++i, true) : false; };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  blanks();
  if (!number(4, y) || !sep(u'.') || !number(2, mo) || !sep(u'.') || !number(2, d)) return INT64_MIN;
  if (blanks() == 0) return INT64_MIN;
  if (!number(2, h) || !sep(u':') || !number(2, mi)) return INT64_MIN;
  blanks();
  if (i != text.size() || h > 23 || mi > 59) return INT64_MIN;
  const QDate date(y, mo, d);
  if (!date.isValid() || y < 1) return INT64_MIN;
  return (date.toJulianDay() * 24 + h) * 60 + mi;
}

// Newest first. Items without a readable date carry INT64_MIN and so come last; the order among
// equal dates is unspecified.
void sortTrendItems(std::vector<TrendItem>& items) {
  std::sort(items.begin(), items.end(), [](const TrendItem& a, const TrendItem& b) { return a.m_Date > b.m_Date; });
}

// Gives -1 only for an empty list; a date that is not found gives 0, the newest item, as the
// default choice. The list must come from sortTrendItems, because the binary search relies on
// descending dates.
int findTrendItem(const std::vector<TrendItem>& sorted, int64_t date) {
  if (sorted.empty()) return -1;
  auto it = std::lower_bound(sorted.begin(), sorted.end(), date,
                             [](const TrendItem& a, int64_t d) { return a.m_Date > d; });
  return it != sorted.end() && it->m_Date == date ? static_cast<int>(it - sorted.begin()) : 0;
}

// A file's family is matched by its number, because its GUID is made anew at each reading; a user
// family (-1) is matched by its GUID. With several matches the last one wins, with none the first
// family is taken, and only an empty list gives -1.
int matchFamily(const std::vector<AC24MFamilyInfo>& families, int32_t prevFileId, const GUID& prevId) {
  if (families.empty()) return -1;
  int found = -1;
  for (size_t i = 0; i < families.size(); ++i) {
    const bool match = prevFileId != -1 ? families[i].m_FileFamilyId == prevFileId : families[i].m_FamilyId == prevId;
    if (match) found = static_cast<int>(i);
  }
  return found < 0 ? 0 : found;
}

// ---- User settings ----

bool AC24MUserSettings::operator==(const AC24MUserSettings& o) const {
  if (m_SavedTrendId != o.m_SavedTrendId || m_SavedFamilyId != o.m_SavedFamilyId ||
      m_ModelsFamilies.size() != o.m_ModelsFamilies.size())
    return false;
  // Looking up one side's entries in the other is enough, since equal sizes leave no room for
  // extra keys. The order of a family's tags counts as a difference.
  for (const auto& [id, m] : m_ModelsFamilies) {
    auto it = o.m_ModelsFamilies.find(id);
    if (it == o.m_ModelsFamilies.end() || it->second.m_Id != m.m_Id ||
        it->second.m_FamiliesInfos.size() != m.m_FamiliesInfos.size())
      return false;
    for (const auto& [g, f] : m.m_FamiliesInfos) {
      auto jt = it->second.m_FamiliesInfos.find(g);
      if (jt == it->second.m_FamiliesInfos.end() || jt->second.m_FamilyId != f.m_FamilyId ||
          jt->second.m_FileFamilyId != f.m_FileFamilyId || jt->second.m_FamilyName != f.m_FamilyName ||
          jt->second.m_FamilyTags != f.m_FamilyTags)
        return false;
    }
  }
  return true;
}

namespace {

// Appends the fields low byte first whatever the machine's own order: 0x1234 as u16 becomes 34 12.
// Reader must mirror each method.
struct Writer {
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void u32(uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  void u16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  void text(const std::u16string& s) {
    u32(static_cast<uint32_t>(s.size()));
    for (char16_t c : s) u16(c);
  }
  void guid(const GUID& g) {
    u32(g.Data1);
    u16(g.Data2);
    u16(g.Data3);
    for (uint8_t c : g.Data4) u8(c);
  }
};

// pos never passes the end of b, since each read tests left() first; left() therefore cannot wrap
// round. A failed read may already have moved pos, so callers give up at the first false.
struct Reader {
  std::span<const uint8_t> b;
  size_t pos = 0;
  size_t left() const { return b.size() - pos; }
  bool u8(uint8_t& v) {
    if (left() < 1) return false;
    v = b[pos++];
    return true;
  }
  bool u16(uint16_t& v) {
    if (left() < 2) return false;
    v = static_cast<uint16_t>(b[pos] | b[pos + 1] << 8);
    pos += 2;
    return true;
  }
  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    v = uint32_t{b[pos]} | uint32_t{b[pos + 1]} << 8 | uint32_t{b[pos + 2]} << 16 | uint32_t{b[pos + 3]} << 24;
    pos += 4;
    return true;
  }
  bool text(std::u16string& s, size_t max) {
    uint32_t n = 0;
    // The count is in UTF-16 units of two bytes. Testing it before the resize keeps a damaged
    // count from asking for a huge string, and lets the loop ignore the result of u16.
    if (!u32(n) || n > max || n > left() / 2) return false;
    s.resize(n);
    for (auto& c : s) {
      uint16_t u = 0;
      u16(u);
      c = u;
    }
    return true;
  }
  bool guid(GUID& g) {
    uint32_t d1 = 0;
    uint16_t d2 = 0, d3 = 0;
    if (!u32(d1) || !u16(d2) || !u16(d3) || left() < 8) return false;
    g.Data1 = d1;
    g.Data2 = d2;
    g.Data3 = d3;
    for (auto& c : g.Data4) c = b[pos++];
    return true;
  }
};

// The longest saved trend text kept (a display text is 17 characters).
constexpr size_t kMaxSavedText = 1024;

// Reads the fields in the order encodeSettings writes them. On false, s may be partly filled,
// which is why decodeSettings passes a local object.
bool readRecord(Reader& r, AC24MUserSettings& s) {
  uint32_t version = 0, models = 0;
  uint8_t present = 0;
  if (!r.u32(version) || version != kSettingsVersion) return false;
  if (!r.text(s.m_SavedTrendId, kMaxSavedText) || !r.u8(present) || present > 1) return false;
  if (present) {
    GUID g{};
    if (!r.guid(g)) return false;
    s.m_SavedFamilyId = g;
  }
  // A model takes at least 8 bytes, a family at least 30.
  if (!r.u32(models) || models > r.left() / 8) return false;
  for (uint32_t m = 0; m < models; ++m) {
    uint32_t id = 0, families = 0;
    if (!r.u32(id) || !r.u32(families) || families > r.left() / 30) return false;
    AC24CustomModelFamilies model;
    model.m_Id = static_cast<int32_t>(id);
    for (uint32_t f = 0; f < families; ++f) {
      AC24MFamilyInfo info;
      uint32_t fileId = 0, tags = 0;
      if (!r.guid(info.m_FamilyId) || !r.u32(fileId) || !r.text(info.m_FamilyName, kMaxFamilyName) || !r.u32(tags) ||
          tags > kMaxFamilyTags || tags > r.left() / 2)
        return false;
      info.m_FileFamilyId = static_cast<int32_t>(fileId);
      info.m_FamilyTags.resize(tags);
      for (auto& t : info.m_FamilyTags) r.u16(t);
      // A repeated GUID within a model, like a repeated model id below, makes the whole record
      // invalid rather than dropping an entry.
      if (!model.m_FamiliesInfos.emplace(info.m_FamilyId, info).second) return false;
    }
    if (!s.m_ModelsFamilies.emplace(model.m_Id, std::move(model)).second) return false;
  }
  // Bytes left over mean that the record does not have the expected layout.
  return r.left() == 0;
}

}  // namespace

std::vector<uint8_t> encodeSettings(const AC24MUserSettings& s) {
  Writer w;
  // Holds the place of the length, filled in at the end when the size is known.
  w.u32(0);
  w.u32(kSettingsVersion);
  w.text(s.m_SavedTrendId);
  w.u8(s.m_SavedFamilyId ? 1 : 0);
  if (s.m_SavedFamilyId) w.guid(*s.m_SavedFamilyId);
  w.u32(static_cast<uint32_t>(s.m_ModelsFamilies.size()));
  for (const auto& [id, m] : s.m_ModelsFamilies) {
    w.u32(static_cast<uint32_t>(id));
    w.u32(static_cast<uint32_t>(m.m_FamiliesInfos.size()));
    for (const auto& [g, f] : m.m_FamiliesInfos) {
      // The family's own id is written, not its map key, and reading uses it as the key. The two
      // must agree for the settings to come back equal.
      w.guid(f.m_FamilyId);
      w.u32(static_cast<uint32_t>(f.m_FileFamilyId));
      w.text(f.m_FamilyName);
      w.u32(static_cast<uint32_t>(f.m_FamilyTags.size()));
      for (uint16_t t : f.m_FamilyTags) w.u16(t);
    }
  }
  // The length leaves out its own four bytes. Default settings take 4 for the version, 4 for the
  // empty text, 1 for the absent family and 4 for the model count: 13, in 17 bytes overall.
  const auto n = static_cast<uint32_t>(w.b.size() - 4);
  for (int k = 0; k < 4; ++k) w.b[static_cast<size_t>(k)] = static_cast<uint8_t>(n >> (8 * k));
  return w.b;
}

// s is reset first and replaced only by a fully read record, so a failure leaves the defaults. A
// length of 0 stands for default settings and succeeds; bytes after the stated length are ignored.
HRESULT decodeSettings(std::span<const uint8_t> bytes, AC24MUserSettings& s) {
  s = AC24MUserSettings();
  Reader frame{bytes};
  uint32_t n = 0;
  if (!frame.u32(n) || n > frame.left()) return E_FAIL;
  if (n == 0) return S_OK;
  Reader r{bytes.subspan(4, n)};
  AC24MUserSettings read;
  if (!readRecord(r, read)) return E_FAIL;
  s = std::move(read);
  return S_OK;
}

// S_FALSE means there was nothing to load: no storage, or no stream that could be opened. A stream
// that opens but is empty, too large or unreadable gives E_FAIL; s holds the defaults in all these
// cases.
HRESULT loadSettings(IStorage* storage, AC24MUserSettings& s) {
  s = AC24MUserSettings();
  if (!storage) return S_FALSE;
  qx::ComPtr<IStream> stream;
  if (FAILED(storage->OpenStream(kSettingsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put())) ||
      !stream)
    return S_FALSE;
  STATSTG st{};
  if (FAILED(stream->Stat(&st, STATFLAG_NONAME))) return E_FAIL;
  // A record this size holds far more than any user keeps.
  if (st.cbSize.QuadPart > (uint64_t{64} << 20)) return E_FAIL;
  std::vector<uint8_t> bytes(static_cast<size_t>(st.cbSize.QuadPart));
  ULONG got = 0;
  if (!bytes.empty() && (FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got)) ||
                         got != bytes.size()))
    return E_FAIL;
  return decodeSettings(bytes, s);
}

HRESULT saveSettings(IStorage* storage, const AC24MUserSettings& s) {
  if (!storage) return S_FALSE;
  qx::ComPtr<IStream> stream;
  // STGM_CREATE replaces the stream of an earlier save, so no tail of a longer old record remains.
  HRESULT hr = storage->CreateStream(kSettingsStream, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                     stream.put());
  if (FAILED(hr) || !stream) return FAILED(hr) ? hr : E_FAIL;
  const std::vector<uint8_t> bytes = encodeSettings(s);
  ULONG written = 0;
  hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  return written == bytes.size() ? S_OK : E_FAIL;
}

// ---- Provider ----

CTrendDataProvider::CTrendDataProvider(ErrorSink sink) : sink_(std::move(sink)) {}

void CTrendDataProvider::report(DWORD code) {
  if (sink_) sink_(errorText(code), code);
}

bool CTrendDataProvider::LoadTrendList(int32_t machineId) {
  // The saved trend and family stay: the panel's first list after the settings were loaded
  // chooses them again, and the next choice replaces them.
  data_.clear();
  // Cleared before the request, so a failed load leaves no trend or family of the previous list
  // behind.
  family_.reset();
  m_CurrentTrend = -1;
  texts_.clear();
  names_.clear();
  std::u16string xml;
  const ArchiveAnswer a = CCurveArchiveClient(m_ServerName).GetArchiveScheme(m_DataSource, xml);
  if (a != ArchiveAnswer::True) {
    if (a == ArchiveAnswer::NoAddress) report(AC24P_E_NO_PROXY);
    report(AC24P_E_NO_SCHEME);
    report(AC24P_E_NO_LIST);
    return false;
  }
  std::vector<IndexTrend> trends;
  const DWORD e = parseArchiveIndex(xml, machineId, trends);
  if (e == AC24P_E_BAD_XML) {
    report(AC24P_E_BAD_XML);
    report(AC24P_E_NO_LIST);
    return false;
  }
  if (e) {
    report(e);
    return false;
  }
  // Ids count from 0 in index order and are given out anew at each load; an id kept from an
  // earlier list may name another trend.
  int32_t counter = 0;
  for (IndexTrend& t : trends) {
    texts_[counter] = std::move(t.text);
    names_[counter] = std::move(t.objectName);
    ++counter;
  }
  return true;
}

// Lists the trends by id, not by date. A text without a readable date is kept, with INT64_MIN as
// its date.
std::vector<TrendItem> CTrendDataProvider::trendItems() const {
  std::vector<TrendItem> items;
  for (const auto& [id, text] : texts_) items.push_back({id, text, parseTrendDate(text)});
  return items;
}

// Fills the caller's data without touching the current choice or the settings, so it can also read
// a trend that is not the chosen one.
bool CTrendDataProvider::FetchTrend(int32_t id, CAC24MMachineData& data) {
  data.clear();
  auto it = names_.find(id);
  if (it == names_.end() || it->second.empty()) {
    report(AC24P_E_UNKNOWN_TREND);
    return false;
  }
  std::vector<uint8_t> bytes;
  const ArchiveAnswer a = CCurveArchiveClient(m_ServerName).GetTrendData(m_DataSource, it->second, bytes);
  // The empty-bytes case is reached only for a True answer, so each failed call reports its own
  // cause.
  const DWORD failure = a == ArchiveAnswer::False       ? AC24P_E_NO_DATA
                        : a == ArchiveAnswer::Error     ? AC24P_E_CALL
                        : a == ArchiveAnswer::NoAddress ? AC24P_E_NO_PROXY
                        : bytes.empty()                 ? AC24P_E_NO_BYTES
                                                        : 0;
  if (failure) {
    report(failure);
    report(AC24P_E_FETCH);
    return false;
  }
  if (const DWORD e = decoder_.Decode(bytes, data)) {
    report(e);
    report(AC24P_E_DECODE);
    return false;
  }
  return true;
}

bool CTrendDataProvider::ChooseTrend(int32_t id) {
  // The choice and its text are recorded before the download, so they stand even if the fetch
  // fails. An unknown id saves an empty text.
  m_CurrentTrend = id;
  auto t = texts_.find(id);
  m_Settings.m_SavedTrendId = t == texts_.end() ? std::u16string() : t->second;
  family_.reset();
  if (!FetchTrend(id, data_)) return false;
  auto m = m_Settings.m_ModelsFamilies.find(static_cast<int32_t>(data_.m_MachineInfo.m_MachineModelId));
  // Families saved for the machine model replace those of the file as a whole; they are not
  // merged. They must be in place before ChooseFamily builds from data_.
  if (m != m_Settings.m_ModelsFamilies.end()) data_.m_FamiliesInfos = m->second.m_FamiliesInfos;
  return true;
}

std::vector<AC24MFamilyInfo> CTrendDataProvider::families() const { return data_.familyList(); }

bool CTrendDataProvider::ChooseFamily(const GUID& family) {
  // Saved even when no trend is chosen or the build fails, so the wish is kept for later.
  m_Settings.m_SavedFamilyId = family;
  family_.reset();
  if (m_CurrentTrend < 0) {
    report(AC24P_E_NO_TREND);
    return false;
  }
  // Built into a local pointer: family_, reset above, is set only when the build succeeds and is
  // otherwise null.
  qx::ComPtr<IUnknown> made;
  if (const DWORD e = builder_.Build(data_, family, made)) {
    report(e);
    report(AC24P_E_BUILD);
    return false;
  }
  family_ = std::move(made);
  return true;
}

}  // namespace ac24
