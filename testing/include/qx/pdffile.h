// The pages of a PDF file a test printed (the PDF printer standing in for a missing default
// printer, or a report exported): counted by their page objects.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>

namespace qx::test {

// The page count of a PDF file; -1 when it cannot be read or is no PDF.
inline int pdfPages(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray b = f.readAll();
  if (!b.startsWith("%PDF-")) return -1;
  return static_cast<int>(QString::fromLatin1(b).count(QRegularExpression(QStringLiteral("/Type\\s*/Page[^s]"))));
}

}  // namespace qx::test
