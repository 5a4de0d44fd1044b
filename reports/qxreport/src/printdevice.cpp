/*
 * Lets a report be drawn to a printer set to write a PDF file without touching that file early:
 * the pages gather in memory and finish() swaps the file in whole. Other printers are handed
 * through as they are. Drawing on get() must have ended before finish() is called.
 */
#include "qxreport/printdevice.h"

#include <QBuffer>
#include <QFile>
#include <QPdfWriter>
#include <QPrinter>

#include <span>

#include "qx/wholefile.h"

namespace qx::report {

PrintDevice::PrintDevice(QPrinter& printer) : printer_(printer) {
  if (printer.outputFormat() != QPrinter::PdfFormat || printer.outputFileName().isEmpty()) return;
  file_ = printer.outputFileName();
  buffer_ = std::make_unique<QBuffer>(&bytes_);
  buffer_->open(QIODevice::WriteOnly);
  pdf_ = std::make_unique<QPdfWriter>(buffer_.get());
  pdf_->setResolution(printer.resolution());
  pdf_->setPageLayout(printer.pageLayout());
  pdf_->setTitle(printer.docName());
}

PrintDevice::~PrintDevice() = default;

QPagedPaintDevice& PrintDevice::get() {
  if (pdf_) return *pdf_;
  return printer_;
}

bool PrintDevice::finish() {
  if (!pdf_) return true;
  // The writer writes into the buffer, so it has to go first.
  pdf_.reset();
  buffer_.reset();
  if (bytes_.isEmpty()) return true;  // no page: nothing is printed, the last file stays
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(bytes_.constData()),
                                       static_cast<size_t>(bytes_.size()));
  return SUCCEEDED(qx::replaceFileWhole(QFile::encodeName(file_).toStdString(), bytes));
}

}  // namespace qx::report
