// The layout interpreter of daily archive files and the reader of packed sample values.
#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "acmfdecoder.h"
#include "qx/bytes.h"
#include "qx/text.h"

namespace ac24 {

// ---- Packed values ----
namespace {

constexpr uint64_t kPackedFirstBit = 560;

// Fields of up to 56 bits, most significant bit first, never past the buffer.
class BitReader {
 public:
  BitReader(std::span<const uint8_t> b, uint64_t pos)
      : p_(b.data()), size_(b.size()), pos_(pos), fastEnd_(b.size() >= 8 ? (uint64_t{b.size()} - 8) * 8 : 0) {}
  // Whether the next `bits` bits lie in the buffer.
  bool fits(uint64_t bits) const { return pos_ <= uint64_t{size_} * 8 && bits <= uint64_t{size_} * 8 - pos_; }
  // The next field; the caller has checked that it fits.
  uint64_t take(unsigned bits) {
    const uint64_t v = pos_ <= fastEnd_ ? windowAt(p_, pos_) >> (64 - bits) : tailWindow() >> (64 - bits);
    pos_ += bits;
    return v;
  }
  // `count` signed deltas of `width` bits (1...23) added to the running sum, out[k] = make(sum
  // after delta k); the caller has checked that they fit. Where every field's eight-byte window
  // lies in the buffer, a loop of the width's own reads them without a test each.
  template <class Out, class Make>
  void sums(uint32_t count, unsigned width, int64_t& sum, Out* out, Make& make) {
    if (count == 0) return;
    if (pos_ + uint64_t{count - 1} * width <= fastEnd_) {
      kKernels<Out, Make>[width - 1](p_, pos_, count, sum, out, make);
      return;
    }
    for (uint32_t k = 0; k < count; ++k) {
      sum += static_cast<int64_t>(take(width) << (64 - width)) >> (64 - width);
      out[k] = make(sum);
    }
  }

 private:
  // The eight bytes at the byte of `pos`, big-endian, shifted so that bit `pos` is the top bit.
  static uint64_t windowAt(const uint8_t* p, uint64_t pos) {
    uint64_t window;
    std::memcpy(&window, p + (pos >> 3), 8);
    return __builtin_bswap64(window) << (pos & 7);
  }
  // The same near the end of the buffer, the bytes past it taken as 0.
  uint64_t tailWindow() const {
    uint64_t window = 0;
    const size_t at = static_cast<size_t>(pos_ >> 3);
    for (size_t i = 0; i < 8; ++i) window = window << 8 | (at + i < size_ ? p_[at + i] : 0);
    return window << (pos_ & 7);
  }
  // The deltas of one width, each sign-extended by an arithmetic shift: every eight-byte window
  // holds (64 - 7) / Width whole fields after the bits of its first byte that went before, read
  // from it in turn; the state of make is kept in registers while it runs.
  template <unsigned Width, class Out, class Make>
  static void kernel(const uint8_t* p, uint64_t& pos, uint32_t count, int64_t& sum, Out* out, Make& make) {
    constexpr uint32_t kPerWindow = 57 / Width;
    uint64_t q = pos;
    int64_t s = sum;
    Make m = make;
    uint32_t k = 0;
    for (; count - k >= kPerWindow; k += kPerWindow, q += kPerWindow * Width) {
      const uint64_t w = windowAt(p, q);
      Out* o = out + k;
      [&]<size_t... J>(std::index_sequence<J...>) {
        ((s += static_cast<int64_t>(w << (J * Width)) >> (64 - Width), o[J] = m(s)), ...);
      }(std::make_index_sequence<kPerWindow>{});
    }
    for (; k < count; ++k, q += Width) {
      s += static_cast<int64_t>(windowAt(p, q)) >> (64 - Width);
      out[k] = m(s);
    }
    pos = q;
    sum = s;
    make = m;
  }
  template <class Out, class Make>
  using Kernel = void (*)(const uint8_t*, uint64_t&, uint32_t, int64_t&, Out*, Make&);
  template <class Out, class Make, size_t... W>
  static constexpr std::array<Kernel<Out, Make>, sizeof...(W)> kernels(std::index_sequence<W...>) {
    return {&kernel<W + 1, Out, Make>...};
  }
  template <class Out, class Make>
  static constexpr std::array<Kernel<Out, Make>, 23> kKernels = kernels<Out, Make>(std::make_index_sequence<23>{});

  const uint8_t* p_;
  size_t size_;
  uint64_t pos_;
  uint64_t fastEnd_;  // up to this bit a whole eight-byte window lies in the buffer
};

}  // namespace

DWORD checkPackedCount(std::span<const uint8_t> buffer, uint32_t n) {
  if (buffer.size() < 6) return AC24_E_PACKED_PAST_END;
  // Every item takes at least one bit after the first bit of the stream.
  const uint64_t bits = uint64_t{buffer.size()} * 8;
  const uint64_t room = bits > kPackedFirstBit ? bits - kPackedFirstBit : 0;
  return n > room || n > kAcmfMaxPackedItems ? AC24_E_PACKED_COUNT : 0;
}

namespace {

// Checks N and writes the values make(running sum) block by block where put(count) says, at most
// n of them in all; the number written is `filled`.
template <class Out, class Make, class Put>
DWORD unpack(std::span<const uint8_t> buffer, uint32_t n, uint32_t& filled, Make& make, Put&& put) {
  filled = 0;
  if (const DWORD r = checkPackedCount(buffer, n)) return r;
  const unsigned blocks = qx::getU16(buffer.data() + 4);
  BitReader r(buffer, kPackedFirstBit);
  int64_t sum = 0;
  uint32_t i = 0;
  for (unsigned b = 0; b < blocks && i < n; ++b) {
    if (!r.fits(12)) return AC24_E_PACKED_PAST_END;
    const uint64_t h = r.take(12);
    unsigned width = (h >> 8) & 0xF;
    if (width == 0) {
      if (!r.fits(8)) return AC24_E_PACKED_PAST_END;
      width = 16 + (r.take(8) & 7);
    }
    // The items of the block that are kept (up to N) must lie in the buffer.
    const uint32_t count = std::min<uint32_t>(h & 0xFF, n - i);
    if (!r.fits(uint64_t{count} * width)) return AC24_E_PACKED_PAST_END;
    r.sums(count, width, sum, put(count), make);
    filled = i += count;
  }
  return 0;
}

// The block's items go straight to the end of the vector, whose room has been reserved.
template <class T, class A>
T* appended(std::vector<T, A>& v, uint32_t count) {
  const size_t at = v.size();
  v.resize(at + count);
  return v.data() + at;
}

struct Sum {
  int64_t operator()(int64_t sum) const { return sum; }
};

// Timed values of evenly spaced samples: the time offset kept in the high half, stepping on.
struct TimedSum {
  uint64_t time;  // the offset << 32
  uint64_t step;  // the step << 32
  uint64_t operator()(int64_t sum) {
    const uint64_t v = time | static_cast<uint32_t>(sum);
    time += step;
    return v;
  }
};

}  // namespace

DWORD unpackValues(std::span<const uint8_t> buffer, uint32_t n, std::vector<int64_t>& out) {
  out.clear();
  if (const DWORD r = checkPackedCount(buffer, n)) return r;
  out.reserve(n);
  uint32_t filled = 0;
  Sum make;
  if (const DWORD r = unpack<int64_t>(buffer, n, filled, make, [&](uint32_t c) { return appended(out, c); })) {
    out.clear();
    return r;
  }
  out.resize(n, 0);  // entries the stream does not fill
  return 0;
}

namespace {

template <class List>
DWORD unpackTimedInto(std::span<const uint8_t> buffer, uint32_t n, uint32_t step, List& list) {
  const size_t base = list.size();
  uint32_t filled = 0;
  TimedSum make{0, uint64_t{step} << 32};
  if (const DWORD r = unpack<uint64_t>(buffer, n, filled, make, [&](uint32_t c) { return appended(list, c); })) {
    list.resize(base);
    return r;
  }
  for (uint32_t i = filled; i < n; ++i) list.push_back(timedValue(i * step, 0));
  return 0;
}

}  // namespace

DWORD unpackTimedValues(std::span<const uint8_t> buffer, uint32_t n, uint32_t step, std::vector<uint64_t>& list) {
  return unpackTimedInto(buffer, n, step, list);
}
DWORD unpackTimedValues(std::span<const uint8_t> buffer, uint32_t n, uint32_t step, TimedValues& list) {
  return unpackTimedInto(buffer, n, step, list);
}

// ---- Layout interpreter ----
namespace {

struct KindName {
  const char* name;
  StepKind kind;
};
constexpr KindName kKinds[] = {{"SG2", StepKind::SG2},
                               {"SG4", StepKind::SG4},
                               {"P_Bt", StepKind::P_Bt},
                               {"P_W", StepKind::P_W},
                               {"P_Dw", StepKind::P_Dw},
                               {"P_Ft", StepKind::P_Ft},
                               {"P_FTM", StepKind::P_FTM},
                               {"P_STM", StepKind::P_STM},
                               {"P_S", StepKind::P_S},
                               {"P_CHA", StepKind::P_CHA},
                               {"P_BtA", StepKind::P_BtA},
                               {"S", StepKind::S},
                               {"BLOCK", StepKind::BLOCK},
                               {"BLOCK_E", StepKind::BLOCK_E},
                               {"EVENT", StepKind::EVENT},
                               {"S_LOCATED_AT", StepKind::S_LOCATED_AT},
                               {"IMPORT_DEFS_LOCATED_AT", StepKind::IMPORT_DEFS_LOCATED_AT},
                               {"MARKER", StepKind::MARKER}};

bool parseUnsigned(const QString& text, int base, uint32_t& v) {
  bool ok = false;
  const qulonglong n = text.toULongLong(&ok, base);
  if (!ok || n > 0xFFFFFFFFu) return false;
  v = static_cast<uint32_t>(n);
  return true;
}

bool isBuiltIn(const std::string& name) { return name == "$ACMF" || name == "$Metadata" || name == "$Data"; }

// The root of an archive file: its header, then the definitions at the scheme offset, the
// metadata and the data.
std::shared_ptr<const LayoutDefinition> rootDefinition() {
  auto d = std::make_shared<LayoutDefinition>();
  d->name = CDefsBasedParserTT::kRoot;
  auto add = [&](StepKind k, const char* name, const char* arg = "", const char* offset = "") {
    LayoutStep s;
    s.kind = k;
    s.name = name;
    s.arg = arg;
    s.offsetSource = offset;
    d->steps.push_back(std::move(s));
  };
  add(StepKind::SG4, "dwSignature");
  d->steps.back().signature = 0xBEEF1010;
  add(StepKind::P_Dw, "dwVersion");
  add(StepKind::P_Dw, "dwSchemeOffset");
  add(StepKind::P_Dw, "dwMetaOffset");
  add(StepKind::P_Dw, "dwDataOffset");
  add(StepKind::IMPORT_DEFS_LOCATED_AT, "", "", "./dwSchemeOffset");
  add(StepKind::S_LOCATED_AT, "Metadata", "$Metadata", "./dwMetaOffset");
  add(StepKind::S_LOCATED_AT, "Data", "$Data", "./dwDataOffset");
  return d;
}

}  // namespace

CDefsBasedParserTT::CDefsBasedParserTT(UINT codePage, uint64_t maxSteps) : codePage_(codePage), maxSteps_(maxSteps) {
  static const std::shared_ptr<const LayoutDefinition> root = rootDefinition();
  defs_[kRoot] = root;
}

const LayoutDefinition* CDefsBasedParserTT::definition(const std::string& name) const {
  auto it = defs_.find(name);
  return it == defs_.end() ? nullptr : it->second.get();
}

DWORD CDefsBasedParserTT::importDefinitions(std::u16string_view xml) {
  QXmlStreamReader x(QString::fromUtf16(xml.data(), static_cast<qsizetype>(xml.size())));
  std::vector<QString> open;  // the enclosing elements
  std::vector<std::shared_ptr<LayoutDefinition>> made;
  while (!x.atEnd()) {
    const QXmlStreamReader::TokenType t = x.readNext();
    if (t == QXmlStreamReader::EndElement) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (t != QXmlStreamReader::StartElement) continue;
    const size_t n = open.size();
    if (n < 2 || open[n - 1] != u"Defs" || open[n - 2] != u"A_SCHEME") {
      open.push_back(x.name().toString());
      continue;
    }
    // A step: element name = kind, "name", inner text = argument.
    const QString kindName = x.name().toString();
    const QXmlStreamAttributes a = x.attributes();
    LayoutStep s;
    s.name = a.value(QLatin1String("name")).toString().toStdString();
    const QString sg = a.value(QLatin1String("sg")).toString().trimmed(),
                  size = a.value(QLatin1String("size")).toString().trimmed();
    const QString counter = a.value(QLatin1String("counterFromStream")).toString().trimmed();
    s.sizeSource = a.value(QLatin1String("option_sizeSource")).toString().trimmed().toStdString();
    s.offsetSource = a.value(QLatin1String("option_startOffsetSource")).toString().trimmed().toStdString();
    s.arg = x.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toStdString();
    if (x.hasError()) break;
    if (kindName == u"Define") {
      made.push_back(std::make_shared<LayoutDefinition>());
      made.back()->name = s.arg;
      continue;
    }
    const auto* k = std::find_if(std::begin(kKinds), std::end(kKinds),
                                 [&](const KindName& e) { return kindName == QLatin1String(e.name); });
    if (k == std::end(kKinds)) return AC24_E_SCHEME;
    s.kind = k->kind;
    if (!sg.isEmpty() && !parseUnsigned(sg.startsWith(u"0x", Qt::CaseInsensitive) ? sg.mid(2) : sg, 16, s.signature))
      return AC24_E_SCHEME;
    if (!size.isEmpty() && !parseUnsigned(size, 10, s.size)) return AC24_E_SCHEME;
    if (!counter.isEmpty()) {
      uint32_t c = 0;
      if (!parseUnsigned(counter, 10, c) || (c != 1 && c != 2 && c != 4)) return AC24_E_COUNTER_SIZE;
      s.counterBytes = static_cast<uint8_t>(c);
    }
    if (made.empty()) continue;  // steps before the first "Define" belong to no definition
    made.back()->steps.push_back(std::move(s));
  }
  if (x.hasError()) return AC24_E_SCHEME;
  // Blocks matched with their ends, unnamed ones named; the built-in definitions stay.
  std::map<std::string, bool> seen;
  for (const auto& d : made) {
    if (isBuiltIn(d->name) && (d->name == kRoot || defs_.count(d->name) || seen.count(d->name))) return AC24_E_BUILT_IN;
    seen[d->name] = true;
    std::vector<size_t> blocks;
    for (size_t i = 0; i < d->steps.size(); ++i) {
      LayoutStep& s = d->steps[i];
      if (s.kind == StepKind::BLOCK) {
        if (s.arg.empty()) s.arg = "ANONYM_" + std::to_string(++anonymous_);
        blocks.push_back(i);
      } else if (s.kind == StepKind::BLOCK_E) {
        if (blocks.empty()) return AC24_E_SCHEME;
        d->steps[blocks.back()].blockEnd = i;
        blocks.pop_back();
      }
    }
    if (!blocks.empty()) return AC24_E_SCHEME;
  }
  for (auto& d : made) defs_[d->name] = std::move(d);
  return 0;
}

DWORD CDefsBasedParserTT::parse(std::span<const uint8_t> stream, const std::string& root, const EventSink& sink) {
  auto it = defs_.find(root);
  if (it == defs_.end()) return AC24_E_NO_DEFINITION;
  const std::shared_ptr<const LayoutDefinition> def = it->second;
  stream_ = stream;
  pos_ = 0;
  steps_ = 0;
  sink_ = &sink;
  path_.assign(1, root);
  Frame frame;
  const DWORD r = run(*def, 0, def->steps.size(), frame, 0);
  sink_ = nullptr;
  path_.clear();
  return r;
}

DWORD CDefsBasedParserTT::run(const LayoutDefinition& def, size_t from, size_t to, Frame& frame, int depth) {
  for (size_t i = from; i < to; ++i)
    if (const DWORD r = step(def, i, frame, depth)) return r;
  return 0;
}

DWORD CDefsBasedParserTT::text(const uint8_t* p, size_t n, std::u16string& out) const {
  out.clear();
  if (n == 0) return 0;
  if (n > 0x7FFFFFFF) return AC24_E_TEXT;
  // A byte gives at most one UTF-16 unit (single-byte code pages, UTF-8).
  out.resize(n);
  const int len = MultiByteToWideChar(codePage_, 0, reinterpret_cast<const char*>(p), static_cast<int>(n), out.data(),
                                      static_cast<int>(n));
  if (len <= 0) return AC24_E_TEXT;
  out.resize(static_cast<size_t>(len));
  return 0;
}

namespace {

// "./name" of a P_Dw or P_W field of the current structure, else 0.
uint64_t sourceValue(const LayoutFields& fields, const std::string& expr) {
  if (expr.size() < 3 || expr.compare(0, 2, "./") != 0) return 0;
  auto it = fields.find(expr.substr(2));
  if (it == fields.end() || (it->second.kind != StepKind::P_Dw && it->second.kind != StepKind::P_W)) return 0;
  return it->second.number;
}

}  // namespace

DWORD CDefsBasedParserTT::step(const LayoutDefinition& def, size_t& i, Frame& frame, int depth) {
  const LayoutStep& s = def.steps[i];
  if (++steps_ > maxSteps_) return AC24_E_STEPS;
  LayoutField v;
  v.kind = s.kind;
  const uint8_t* p = stream_.data() + pos_;
  auto fixed = [&](size_t n) {
    if (!need(n)) return false;
    v.offset = pos_;
    v.size = n;
    pos_ += n;
    return true;
  };
  switch (s.kind) {
    case StepKind::P_Bt:
      if (!fixed(1)) return AC24_E_READ_PAST_END;
      v.number = p[0];
      break;
    case StepKind::SG2:
    case StepKind::P_W:
      if (!fixed(2)) return AC24_E_READ_PAST_END;
      v.number = qx::getU16(p);
      break;
    case StepKind::SG4:
    case StepKind::P_Dw:
      if (!fixed(4)) return AC24_E_READ_PAST_END;
      v.number = qx::getU32(p);
      break;
    case StepKind::P_Ft: {
      if (!fixed(4)) return AC24_E_READ_PAST_END;
      const uint32_t bits = qx::getU32(p);
      std::memcpy(&v.real, &bits, 4);
      break;
    }
    case StepKind::P_FTM:
      if (!fixed(8)) return AC24_E_READ_PAST_END;
      v.number = qx::getU64(p);
      break;
    case StepKind::P_STM:
      if (!fixed(16)) return AC24_E_READ_PAST_END;
      break;
    case StepKind::P_S: {
      if (!need(1) || !need(size_t{1} + p[0])) return AC24_E_READ_PAST_END;
      const size_t n = p[0];
      if (const DWORD r = text(p + 1, n, v.text)) return r;
      v.offset = pos_ + 1;
      v.size = n;
      pos_ += 1 + n;
      break;
    }
    case StepKind::P_CHA: {
      if (!fixed(s.size)) return AC24_E_SIZE_PAST_END;
      const size_t n = static_cast<size_t>(std::find(p, p + s.size, uint8_t{0}) - p);
      if (const DWORD r = text(p, n, v.text)) return r;
      break;
    }
    case StepKind::P_BtA: {
      const uint64_t n = s.sizeSource.empty() ? s.size : sourceValue(frame.fields, s.sizeSource);
      if (n > stream_.size() - pos_ || !fixed(static_cast<size_t>(n))) return AC24_E_SIZE_PAST_END;
      break;
    }
    case StepKind::S:
      return nested(s, s.name.empty() ? s.arg : s.name, depth);
    case StepKind::S_LOCATED_AT: {
      const uint64_t at = sourceValue(frame.fields, s.offsetSource);
      if (at > stream_.size()) return AC24_E_OFFSET_PAST_END;
      const size_t saved = pos_;
      pos_ = static_cast<size_t>(at);
      const DWORD r = nested(s, s.name.empty() ? s.arg : s.name, depth);
      pos_ = saved;
      return r;
    }
    case StepKind::IMPORT_DEFS_LOCATED_AT:
      return importAt(sourceValue(frame.fields, s.offsetSource.empty() ? s.arg : s.offsetSource));
    case StepKind::BLOCK: {
      uint64_t count = 1;
      if (s.counterBytes) {
        if (!need(s.counterBytes)) return AC24_E_READ_PAST_END;
        count = s.counterBytes == 1 ? p[0] : s.counterBytes == 2 ? qx::getU16(p) : qx::getU32(p);
        pos_ += s.counterBytes;
        if (count > stream_.size() - pos_) return AC24_E_COUNT_PAST_END;
      }
      if (depth + 1 > kAcmfMaxDepth) return AC24_E_DEPTH;
      path_.push_back(s.arg);
      DWORD r = 0;
      for (uint64_t k = 0; k < count && !r; ++k) {
        if (k && ++steps_ > maxSteps_) {
          r = AC24_E_STEPS;
          break;
        }
        Frame inner;
        r = run(def, i + 1, s.blockEnd, inner, depth + 1);
      }
      path_.pop_back();
      i = s.blockEnd;
      return r;
    }
    case StepKind::BLOCK_E:
      return 0;
    case StepKind::EVENT: {
      std::string path;
      for (const std::string& n : path_) path.append(n).push_back('.');
      path.append(s.arg);
      return (*sink_)(LayoutEvent{path, frame.fields, stream_});
    }
    case StepKind::MARKER:
      v.number = pos_;
      frame.fields["*MARKER:" + s.arg] = std::move(v);
      return 0;
  }
  if (!s.name.empty()) frame.fields[s.name] = std::move(v);
  return 0;
}

DWORD CDefsBasedParserTT::nested(const LayoutStep& s, const std::string& structName, int depth) {
  auto it = defs_.find(s.arg);
  if (it == defs_.end()) return AC24_E_NO_DEFINITION;
  if (depth + 1 > kAcmfMaxDepth) return AC24_E_DEPTH;
  const std::shared_ptr<const LayoutDefinition> def = it->second;  // kept should an import replace it
  path_.push_back(structName);
  Frame inner;
  const DWORD r = run(*def, 0, def->steps.size(), inner, depth + 1);
  path_.pop_back();
  return r;
}

DWORD CDefsBasedParserTT::importAt(uint64_t offset) {
  if (offset > stream_.size()) return AC24_E_OFFSET_PAST_END;
  const size_t saved = pos_;
  pos_ = static_cast<size_t>(offset);
  DWORD r = 0;
  if (!need(8)) {
    r = AC24_E_READ_PAST_END;
  } else {
    const uint8_t* p = stream_.data() + pos_;
    const uint32_t n = qx::getU32(p + 4);
    p += 8;
    if (n > stream_.size() - pos_ - 8) {
      r = AC24_E_SIZE_PAST_END;
    } else if (n > 0 && p[0] == 0xF1) {
      std::u16string xml;
      if (!(r = text(p + 1, n - 1, xml))) r = importDefinitions(xml);
    } else if (n % 2) {
      r = AC24_E_ODD_UTF16;
    } else {
      std::u16string xml(n / 2, u'\0');
      for (size_t k = 0; k < xml.size(); ++k) xml[k] = static_cast<char16_t>(qx::getU16(p + 2 * k));
      r = importDefinitions(xml);
    }
  }
  pos_ = saved;
  return r;
}

}  // namespace ac24
