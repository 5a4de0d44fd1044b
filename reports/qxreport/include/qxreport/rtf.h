// The RTF export of a report: the texts of its bands in print order, a band with several texts
// as one table row, fonts with their size and weight. The file is written beside its place and
// renamed over it only when complete, so a failed export leaves nothing behind.
#pragma once

#include "qxreport/report.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

namespace qx::report {

// text as RTF: backslash and braces escaped, line breaks and tabs as their control words, every
// character beyond ASCII as \uN? (N the signed 16-bit code unit).
QByteArray rtfEscape(const QString& text);

class RtfExportFilter : public ExportFilter {
 public:
  explicit RtfExportFilter(QString path);
  ~RtfExportFilter() override;

  bool begin(const Report& report) override;
  void newPage(int pageNumber) override;
  void band(const Band& band, int top, const PaintContext& ctx) override;
  bool end(bool ok) override;
  QString errorString() const override { return error_; }

 private:
  int fontIndex(const QString& family);
  const QByteArray& formatOf(const Printable& p);
  struct Cell {
    const Printable* p;
    QString text;
  };
  struct Format {
    QFont font;
    QByteArray words;
  };
  // Texts that share room across the band: cells_[begin, end) from left to right.
  struct Column {
    int left, right;
    std::size_t begin, end;
  };
  std::vector<Cell> cells_;
  std::vector<Column> columns_;
  std::unordered_map<const Printable*, Format> formats_;
  QString path_;
  QString error_;
  QByteArray body_;
  QStringList fonts_;
  struct File;
  std::unique_ptr<File> file_;
  int pageSize_[2] = {0, 0};
  bool landscape_ = false;
  int left_ = 0;
};

}  // namespace qx::report
