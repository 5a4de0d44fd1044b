// Conversions between the system's UTF-16 text and QString. Both are UTF-16, so the code
// units are copied unchanged (unpaired surrogates included).
#pragma once

#include <string>
#include <string_view>

#include <QString>

namespace qx {

inline QString toQString(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
// A null pointer gives an empty string.
inline QString toQString(const char16_t* s) {
  return s ? QString::fromUtf16(s) : QString();
}
inline std::u16string fromQString(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

}  // namespace qx
