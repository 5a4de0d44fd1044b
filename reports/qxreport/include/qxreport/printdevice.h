// The device a print paints on. A printer that writes a PDF file (the stand-in when the system
// has no printer) is painted through a PDF made in memory with the printer's page layout,
// resolution and document name, and the file is replaced only when that PDF is written whole: a
// print that fails (a full disk) says so and leaves the file printed before. A QPrinter writing
// the file itself truncates it at once and answers true over a file cut short. Any other printer
// is painted on directly.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QBuffer;
class QPagedPaintDevice;
class QPdfWriter;
class QPrinter;

namespace qx::report {

class PrintDevice {
 public:
  // The printer's output file, layout, resolution and document name are taken as they are now.
  explicit PrintDevice(QPrinter& printer);
  ~PrintDevice();
  PrintDevice(const PrintDevice&) = delete;
  PrintDevice& operator=(const PrintDevice&) = delete;

  QPagedPaintDevice& get();
  // The PDF file replaced by finish(); empty for a printer painted on directly.
  const QString& file() const { return file_; }
  // Once the painter has ended: the PDF written whole into the printer's file (true when nothing
  // was painted, the file then untouched); false when it cannot be, the file as it was. Always
  // true for a printer painted on directly.
  bool finish();

 private:
  QPrinter& printer_;
  QString file_;
  QByteArray bytes_;
  std::unique_ptr<QBuffer> buffer_;
  std::unique_ptr<QPdfWriter> pdf_;
};

}  // namespace qx::report
