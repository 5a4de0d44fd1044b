// The internal-error report and the empty-list text of the viewer pages.
#include "qxfwui/viewerreport.h"

#include <QApplication>
#include <QDate>
#include <QImage>
#include <QPixmap>
#include <QLocale>
#include <QWidget>

#include <string>

#include "qx/oleauto.h"
#include "qx/resource.h"
#include "qxfw/intervprofile.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"

namespace {

constexpr UINT IDS_INTERNAL_ERROR = 930;
constexpr UINT IDS_PRODUCT_NAME = 929;
constexpr UINT IDS_ALL_DATA = 14302;
constexpr UINT IDS_FROM = 14304;
constexpr UINT IDS_TO = 14305;
constexpr UINT IDS_NO_DATA = 10500;
constexpr UINT IDS_VIEW_INTERVAL = 10848;

// FileTimeToSystemTime applies no time zone, so the day shown is the UTC day of the stamp; the
// time of day is dropped. A stamp it can't convert gives a null string.
QString ShortDate(const FILETIME& t) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&t, &st)) return {};
  return QLocale::system().toString(QDate(st.wYear, st.wMonth, st.wDay), QLocale::ShortFormat);
}

}  // namespace

QString ResString(UINT id) { return QString::fromStdU16String(std::u16string(TResLoader().w(id).c_str())); }

// An empty resource and bytes that QImage can't decode both end in a null QIcon, so a caller can
// test isNull() and needs no error path.
QIcon ResIcon(const char16_t* name) {
  TResLoader loader;
  const std::vector<uint8_t> bytes = qx::loadResourceImage(loader.Module(), name);
  QImage image;
  if (!bytes.empty()) image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

HRESULT ReportHResultError(HRESULT hr, const char* unit, int line) {
  std::u16string details = QString::fromUtf8(unit ? unit : "").toStdU16String();
  details += u", line ";
  details += QString::number(line).toStdU16String();
  details += u":\r\n";
  details += FormatHResultText(hr).c_str();
  ResMessageBox(QApplication::activeWindow(), IDS_INTERNAL_ERROR, IDS_PRODUCT_NAME, 0, details.c_str(),
                MB_OK | MB_ICONERROR);
  return hr;
}

// A null container or an unreadable profile gives a null string rather than a half-filled
// sentence. The from and to dates are formatted only when the mode isn't kIntervModeAll.
QString NoDataIntervalText(IObjectContainer* container) {
  if (!container) return {};
  tagIntervProfile profile{};
  if (FAILED(ReadIntervProfile(&profile, container))) return {};
  const QString interval = profile.mode == kIntervModeAll
                               ? ResString(IDS_ALL_DATA)
                               : ResString(IDS_FROM) + u' ' + ShortDate(profile.from) + u' ' + ResString(IDS_TO) +
                                     u' ' + ShortDate(profile.to);
  return ResString(IDS_NO_DATA) + QStringLiteral("\n\n") + ResString(IDS_VIEW_INTERVAL) + QStringLiteral(": ") +
         interval + u'.';
}
