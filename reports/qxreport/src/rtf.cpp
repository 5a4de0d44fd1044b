#include "qxreport/rtf.h"

#include <QSaveFile>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

namespace qx::report {

namespace {

constexpr int kTwipsPerPixel = 15;  // 1440 twips an inch, 96 pixels an inch

void appendRtfInt(QByteArray& out, int v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<qsizetype>(r.ptr - buf));
}

// Writes into a local buffer and appends once: at most 9 bytes a code unit ("\\u-32768?").
void appendRtfEscaped(QByteArray& out, const QString& text) {
  QVarLengthArray<char, 1024> buf(text.size() * 9);
  char* d = buf.data();
  auto put = [&d](const char* s, std::size_t n) {
    std::memcpy(d, s, n);
    d += n;
  };
  for (QChar ch : text) {
    const char16_t c = ch.unicode();
    switch (c) {
      case u'\\': put("\\\\", 2); break;
      case u'{': put("\\{", 2); break;
      case u'}': put("\\}", 2); break;
      case u'\n': put("\\line ", 6); break;
      case u'\t': put("\\tab ", 5); break;
      default:
        if (c >= 0x20 && c < 0x80) {
          *d++ = static_cast<char>(c);
        } else if (c >= 0x80) {
          put("\\u", 2);
          d = std::to_chars(d, d + 8, static_cast<int>(static_cast<int16_t>(c))).ptr;
          *d++ = '?';
        }
        // other control characters (and \r) have no text to keep
    }
  }
  out.append(buf.data(), static_cast<qsizetype>(d - buf.data()));
}

}  // namespace

QByteArray rtfEscape(const QString& text) {
  QByteArray out;
  out.reserve(text.size() + 8);
  appendRtfEscaped(out, text);
  return out;
}

struct RtfExportFilter::File {
  explicit File(const QString& path) : f(path) {}
  QSaveFile f;
};

RtfExportFilter::RtfExportFilter(QString path) : path_(std::move(path)) {}
RtfExportFilter::~RtfExportFilter() {
  if (file_) file_->f.cancelWriting();
}

int RtfExportFilter::fontIndex(const QString& family) {
  auto i = fonts_.indexOf(family);
  if (i < 0) {
    fonts_.append(family);
    i = fonts_.size() - 1;
  }
  return static_cast<int>(i);
}

bool RtfExportFilter::begin(const Report& report) {
  error_.clear();
  body_.clear();
  fonts_.clear();
  file_ = std::make_unique<File>(path_);
  // Nothing reaches the path unless the export completes: QSaveFile writes a temporary file
  // beside it and renames that on commit.
  file_->f.setDirectWriteFallback(false);
  if (!file_->f.open(QIODevice::WriteOnly)) {
    error_ = file_->f.errorString();
    file_.reset();
    return false;
  }
  const QSize s = report.pageSizePixels();
  pageSize_[0] = s.width();
  pageSize_[1] = s.height();
  landscape_ = report.orientation == QPageLayout::Landscape;
  left_ = report.contentRect().left();
  formats_.clear();
  body_.reserve(1 << 20);
  fontIndex(report.defaultFont.family());
  return true;
}

void RtfExportFilter::newPage(int pageNumber) {
  if (pageNumber > 1) body_.append("\\page\n");
}

// The format words of a text in font f ("{\\f0\\fs20\\b "), kept per printable while its font stays.
const QByteArray& RtfExportFilter::formatOf(const Printable& p) {
  QFont f = p.font();
  auto it = formats_.find(&p);
  if (it != formats_.end() && it->second.font == f) return it->second.words;
  QByteArray w("{\\f");
  appendRtfInt(w, fontIndex(f.family()));
  const double pt = f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize() * 72.0 / kPixelsPerInch;
  w.append("\\fs");
  appendRtfInt(w, static_cast<int>(pt * 2 + 0.5));
  if (f.bold()) w.append("\\b");
  if (f.italic()) w.append("\\i");
  w.append(' ');
  auto& slot = formats_[&p];
  slot.font = std::move(f);
  slot.words = std::move(w);
  return slot.words;
}

void RtfExportFilter::band(const Band& band, int, const PaintContext& ctx) {
  cells_.clear();
  for (const auto& p : band.printables()) {
    if (!p->enabled) continue;
    QString t = p->text(ctx);
    if (t.isNull()) continue;
    cells_.push_back({p.get(), std::move(t)});
  }
  if (cells_.empty()) return;
  auto byPlace = [](const Cell& a, const Cell& b) {
    const QRect &ga = a.p->geometry, &gb = b.p->geometry;
    return ga.left() != gb.left() ? ga.left() < gb.left() : ga.top() < gb.top();
  };
  if (!std::is_sorted(cells_.begin(), cells_.end(), byPlace)) std::stable_sort(cells_.begin(), cells_.end(), byPlace);
  auto alignWord = [](const Printable* p) {
    auto* label = dynamic_cast<const Label*>(p);
    const Qt::Alignment a = label ? label->alignment : Qt::AlignLeft;
    if (a & Qt::AlignHCenter) return "\\qc ";
    if (a & Qt::AlignRight) return "\\qr ";
    return "\\ql ";
  };
  auto text = [this](const Cell& c) {
    body_.append(formatOf(*c.p));
    appendRtfEscaped(body_, c.text);
    body_.append("}", 1);
  };
  // Texts that share room across the band (one under the other, or one spanning several) form
  // one column: a cell as wide as a text could not hold the texts stacked in it. A column's
  // texts go top to bottom, a line each; those at one height are one line, left to right.
  columns_.clear();
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const QRect& g = cells_[i].p->geometry;
    if (!columns_.empty() && g.left() < columns_.back().right) {
      Column& c = columns_.back();
      c.right = std::max(c.right, g.left() + g.width());
      c.end = i + 1;
    } else {
      columns_.push_back({g.left(), g.left() + g.width(), i, i + 1});
    }
  }
  auto byLine = [](const Cell& a, const Cell& b) {
    const QRect &ga = a.p->geometry, &gb = b.p->geometry;
    return ga.top() != gb.top() ? ga.top() < gb.top() : ga.left() < gb.left();
  };
  auto column = [&](const Column& col) {
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(col.begin);
    const auto last = cells_.begin() + static_cast<std::ptrdiff_t>(col.end);
    if (col.end - col.begin > 1) std::stable_sort(first, last, byLine);
    body_.append(alignWord(first->p));
    for (auto it = first; it != last; ++it) {
      if (it != first) body_.append(it->p->geometry.top() == (it - 1)->p->geometry.top() ? " " : "\\line ");
      text(*it);
    }
  };
  if (columns_.size() == 1) {
    body_.append("\\pard");
    column(columns_[0]);
    body_.append("\\par\n");
    return;
  }
  body_.append("\\trowd\\trgaph30");
  // The row starts where its first text does, so a row without the leftmost texts of the rows
  // around it (a group's later lines, which leave out its code) keeps its texts in their columns.
  int lastRight = std::max(0, columns_[0].left);
  if (lastRight > 0) {
    body_.append("\\trleft");
    appendRtfInt(body_, lastRight * kTwipsPerPixel);
  }
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // A cell reaches to the next one's left edge; the last to its own right edge.
    int right = i + 1 < columns_.size() ? columns_[i + 1].left : columns_[i].right;
    right = std::max(right, lastRight + 1);
    lastRight = right;
    body_.append("\\cellx");
    appendRtfInt(body_, right * kTwipsPerPixel);
  }
  body_.append("\n", 1);
  for (const Column& c : columns_) {
    body_.append("\\pard\\intbl");
    column(c);
    body_.append("\\cell\n");
  }
  body_.append("\\row\n");
}

bool RtfExportFilter::end(bool ok) {
  if (!file_) return false;
  if (!ok) {
    file_->f.cancelWriting();
    file_.reset();
    if (error_.isEmpty()) error_ = QStringLiteral("The export was cancelled.");
    return false;
  }
  QByteArray head("{\\rtf1\\ansi\\ansicpg1252\\deff0\n{\\fonttbl");
  for (int i = 0; i < fonts_.size(); ++i) {
    head.append("{\\f");
    appendRtfInt(head, i);
    head.append("\\fnil ");
    head.append(rtfEscape(fonts_[i]));
    head.append(";}");
  }
  head.append("}\n\\paperw");
  appendRtfInt(head, pageSize_[0] * kTwipsPerPixel);
  head.append("\\paperh");
  appendRtfInt(head, pageSize_[1] * kTwipsPerPixel);
  if (landscape_) head.append("\\landscape");
  head.append("\\margl");
  appendRtfInt(head, left_ * kTwipsPerPixel);
  head.append("\\margr");
  appendRtfInt(head, left_ * kTwipsPerPixel);
  head.append('\n');
  bool written = file_->f.write(head) == head.size() && file_->f.write(body_) == body_.size() &&
                 file_->f.write("}\n", 2) == 2;
  // commit() renames also after a flush that stopped short (a full disk): the flush is checked
  // first.
  written = written && file_->f.flush() && file_->f.commit();
  if (!written) {
    error_ = file_->f.errorString();
    file_->f.cancelWriting();
  }
  file_.reset();
  body_.clear();
  return written;
}

}  // namespace qx::report
