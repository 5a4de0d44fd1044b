/*
 * Turns a panel control record into editable text and reads such text back. Formatting writes the
 * keys in a fixed order, while reading looks up one key at a time, so reordered lines do no harm
 * and lines with unknown keys are ignored. A key that was deleted from the text is written to the
 * record as an empty string or 0; the old value does not survive.
 */
#include "panelprops.h"

#include <QRegularExpression>
#include <QStringList>

#include "qxdatcls/qxdatcls.h"

namespace qx::editctl {
namespace {

QString recordName(IPanelControlData* pData, DWORD index) {
  const char16_t* text = pData->GetName(index);
  return text ? QString::fromUtf16(text) : QString();
}

void setRecordName(IPanelControlData* pData, DWORD index, const QString& value) {
  const std::u16string text = value.toStdU16String();
  pData->SetName(text.c_str(), index);
}

}  // namespace

QString FormatPanelProperties(IPanelControlData* pData) {
  if (!pData) return {};
  QString text;
  text += QStringLiteral("CAPTION=") + recordName(pData, F_PCD_S_CAPTION) + u'\n';
  text += QStringLiteral("OBJECT=") + recordName(pData, F_PCD_S_OBJECT) + u'\n';
  text += QStringLiteral("EVENTSRC=") + recordName(pData, F_PCD_S_EVENTSRC) + u'\n';
  text += QStringLiteral("LEFT=%1\n").arg(pData->GetValue(F_PCD_D_LEFT));
  text += QStringLiteral("TOP=%1\n").arg(pData->GetValue(F_PCD_D_TOP));
  text += QStringLiteral("WIDTH=%1\n").arg(pData->GetValue(F_PCD_D_WIDTH));
  text += QStringLiteral("HEIGHT=%1\n").arg(pData->GetValue(F_PCD_D_HEIGHT));
  return text;
}

QString PanelPropertyValue(const QString& text, const QString& key) {
  const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
  for (const QString& line : lines) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    // The text before the first "=" is compared untrimmed, and the rest may hold more of them: for
    // CAPTION the line "caption=a=b" gives "a=b".
    if (QStringView(line).left(eq).compare(key, Qt::CaseInsensitive) == 0) return line.mid(eq + 1);
  }
  return {};
}

long PanelPropertyNumber(const QString& text, const QString& key) {
  bool ok = false;
  // Blanks around the number are accepted, so " 12 " gives 12, but "12px" or a value beyond the
  // int range fails the conversion and gives 0.
  const int value = PanelPropertyValue(text, key).trimmed().toInt(&ok);
  return ok ? value : 0;
}

void ApplyPanelProperties(IPanelControlData* pData, const QString& text) {
  if (!pData) return;
  setRecordName(pData, F_PCD_S_OBJECT, PanelPropertyValue(text, QStringLiteral("OBJECT")));
  setRecordName(pData, F_PCD_S_EVENTSRC, PanelPropertyValue(text, QStringLiteral("EVENTSRC")));
  setRecordName(pData, F_PCD_S_CAPTION, PanelPropertyValue(text, QStringLiteral("CAPTION")));
  pData->SetValue(PanelPropertyNumber(text, QStringLiteral("LEFT")), F_PCD_D_LEFT);
  pData->SetValue(PanelPropertyNumber(text, QStringLiteral("TOP")), F_PCD_D_TOP);
  pData->SetValue(PanelPropertyNumber(text, QStringLiteral("WIDTH")), F_PCD_D_WIDTH);
  pData->SetValue(PanelPropertyNumber(text, QStringLiteral("HEIGHT")), F_PCD_D_HEIGHT);
}

}  // namespace qx::editctl
