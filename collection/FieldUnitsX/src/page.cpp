// The connection page of the collector control: its widgets, the refresh, the results of the
// device commands, the busy window, the error box, tool tips and the dialog launchers.
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <utility>

#include "FieldUnits/routes.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "control.h"
#include "qx/errorinfo.h"
#include "qxcollectors/portabledev.h"

namespace fieldunitsx {

namespace {


// The description of the thread's error information (which is taken); empty when none.
QString threadErrorText() {
  // GetErrorInfo clears the thread's error object as it hands it over, so the text can be read
  // only once. Callers therefore fetch it before they touch windows or make other calls, and pass
  // it on as a string.
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return QString();
  qx::Bstr d;
  if (FAILED(info->GetDescription(d.put()))) return QString();
  return FromBstr(d.get());
}

// The text of the failure: 125 with the description, 126 for a device not found, else 124.
QString failureText(LANGID language, HRESULT hr, const QString& description, bool notFoundText) {
  // A description wins over the other texts, even for kDeviceNotFound. Without one, the flag
  // decides: failure() passes true and gets text 126 for a missing device, while errorBox() passes
  // false and gets the numeric text 124 for the same code.
  if (!description.isEmpty()) return FormatText(LoadText(language, 125), description, ULONG(hr));
  if (notFoundText && hr == kDeviceNotFound) return LoadText(language, 126);
  return FormatText(LoadText(language, 124), ULONG(hr));
}

// Makes a child widget from a position and size in dialog units. The parent owns it, and the id
// becomes the object name that Control() searches for; id 0 leaves it unnamed. Both conversions
// truncate: a label of 70 by 13 units becomes 105 by 21 pixels.
template <class W>
W* place(QWidget* parent, int id, int x, int y, int w, int h) {
  auto* widget = new W(parent);
  if (id) widget->setObjectName(QString::number(id));
  widget->setGeometry(dluX(x), dluY(y), dluX(w), dluY(h));
  return widget;
}

}  // namespace

// CloseBusy comes first because the wait cursor is application-wide and would otherwise stay after
// the page is gone. Deleting the window then takes its child widgets and their connections with
// it.
CConnectionPage::~CConnectionPage() {
  CloseBusy();
  delete window_.data();
}

// The machines are checked before anything else is replaced, so when they fail the page keeps its
// earlier device data and routes, although the dialogs already have the new language. Past that
// point the old references are dropped, and a null devInfo or routes leaves both empty.
HRESULT CConnectionPage::Init(IPortDevXCommands* commands, LANGID language, IUnknown* devInfo, IUnknown* routes,
                              IUnknown* machines) {
  commands_ = commands;
  readMode_.SetLanguage(language);
  writeConfirm_.SetLanguage(language);
  manualInput_.SetLanguage(language);
  HRESULT hr = outOfRoute_.SetMachines(language, machines);
  if (FAILED(hr)) return hr;
  language_ = language;
  devData_.reset();
  systemRoutes_.reset();
  if (!devInfo || !routes) return E_INVALIDARG;
  if (FAILED(hr = devInfo->QueryInterface(IID_IQXPLPortableDevData, devData_.put_void()))) return hr;
  return routes->QueryInterface(IID_IZeltCommon_ObjectRefArray, systemRoutes_.put_void());
}

// Builds the widgets at fixed places, mostly without texts; Refresh supplies those later. window_
// is set at once because Control(), used further down for the button connections, searches in it.
QWidget* CConnectionPage::Create(QWidget* parent) {
  auto* page = new QWidget(parent);
  window_ = page;
  page->resize(dluX(445), dluY(341));
  place<QLabel>(page, 222, 21, 21, 70, 13);
  auto* configured = place<QLabel>(page, kConfiguredId, 30, 36, 370, 19);
  configured->setText(QStringLiteral("undefined"));
  place<QLabel>(page, 212, 22, 57, 67, 8);
  auto* stateLine = place<QLabel>(page, kStateId, 30, 72, 367, 17);
  QFont bold = configured->font();
  bold.setWeight(QFont::Bold);
  configured->setFont(bold);
  stateLine->setFont(bold);
  auto* description = place<QTreeWidget>(page, kDescriptionId, 29, 93, 369, 55);
  description->setHeaderHidden(true);
  description->setRootIsDecorated(false);
  description->setSelectionMode(QAbstractItemView::NoSelection);
  description->setColumnCount(2);
  // Occupies the same rectangle as the description list, so only one of the two should be visible:
  // failure() hides the list and shows this label, and fillDescription() does the reverse.
  auto* fail = place<QLabel>(page, kFailureId, 29, 93, 369, 55);
  fail->setTextFormat(Qt::PlainText);  // the adapter's description as written, never read as markup
  fail->setFrameStyle(QFrame::Box | QFrame::Plain);
  fail->setWordWrap(true);
  fail->setAutoFillBackground(true);
  fail->setBackgroundRole(QPalette::Base);
  fail->hide();
  place<QPushButton>(page, kConnectId, 169, 155, 113, 14);
  place<QPushButton>(page, kDisconnectId, 291, 155, 106, 14);
  place<QLabel>(page, 211, 18, 171, 42, 11);
  place<QComboBox>(page, kRoutesId, 29, 184, 369, 14);
  place<QPushButton>(page, kLoadId, 287, 205, 112, 14);
  place<QLabel>(page, 210, 18, 222, 33, 10);
  auto* data = place<QTreeWidget>(page, kDataId, 29, 236, 369, 65);
  data->setRootIsDecorated(false);
  data->setSelectionMode(QAbstractItemView::SingleSelection);
  data->setSelectionBehavior(QAbstractItemView::SelectRows);
  place<QPushButton>(page, kReadId, 169, 311, 97, 14);
  place<QPushButton>(page, kDeleteId, 287, 311, 112, 14);
  // Each group's title and the line that runs on from it to the group's right edge.
  for (auto [title, r] : {std::pair{222, QRect(95, 25, 303, 1)}, std::pair{212, QRect(92, 61, 304, 1)},
                          std::pair{211, QRect(67, 176, 331, 1)}, std::pair{210, QRect(56, 226, 342, 1)}}) {
    // The height is fixed at 2 units here; the height in the table is not used.
    auto* line = place<QFrame>(page, 0, r.x(), r.y(), r.width(), 2);
    // The name carries the title's id, for example "line222", so that Refresh can find the line
    // belonging to a title and shorten it.
    line->setObjectName(QStringLiteral("line%1").arg(title));
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  }
  // The page is the context object, so the connections end with it and a click cannot reach this
  // object through a deleted window.
  for (int id : {kConnectId, kDisconnectId, kLoadId, kReadId, kDeleteId})
    QObject::connect(static_cast<QPushButton*>(Control(id)), &QPushButton::clicked, page, [this, id] { Press(id); });
  // Queued, so the refresh runs from the event loop after Create has returned, and is dropped if
  // the page is deleted first. Refresh works only once, so Init must have supplied the language,
  // device data and routes by then.
  QMetaObject::invokeMethod(page, [this] { Refresh(); }, Qt::QueuedConnection);
  return page;
}

// Null when there is no window or no such id. Only direct children are searched, so widgets inside
// the busy window or a dialog, which number their own controls, cannot be mistaken for the page's.
QWidget* CConnectionPage::Control(int id) const {
  return window_ ? window_->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly) : nullptr;
}

// Fills texts, configured device and system routes once. A call before Create finds no window and
// leaves the flag clear, so a later call still does the work; after that, repeated calls do
// nothing and cannot insert the routes twice.
void CConnectionPage::Refresh() {
  if (refreshed_ || !window_) return;
  refreshed_ = true;
  static constexpr std::pair<int, UINT> kTexts[] = {{kConnectId, 101}, {kDisconnectId, 102}, {kLoadId, 118},
                                                    {kReadId, 116},    {kDeleteId, 117},     {222, 251},
                                                    {212, 252},        {211, 253},           {210, 254}};
  for (auto [id, text] : kTexts) {
    // The table mixes buttons and labels; the casts select the one that fits, and the other yields
    // null.
    if (auto* b = qobject_cast<QPushButton*>(Control(id))) b->setText(LoadText(language_, text));
    if (auto* l = qobject_cast<QLabel*>(Control(id))) {
      l->setText(LoadText(language_, text));
      // A title wider than its place in this font pushes its line on instead of being cut.
      auto* line = window_->findChild<QFrame*>(QStringLiteral("line%1").arg(id), Qt::FindDirectChildrenOnly);
      const int wanted = l->sizeHint().width();
      // The line's right end stays fixed while its left end moves. Title 222 starts at pixel 31
      // and is 105 wide; its line runs from 142 to 595. If the text needs 150 pixels, the title
      // ends at 180, and the line starts at 184 and is 412 wide. A title reaching past the line's
      // end leaves width 0.
      if (line && wanted > l->width()) {
        const int right = line->geometry().right();
        l->resize(wanted, l->height());
        const int left = l->geometry().right() + 4;
        line->setGeometry(left, line->y(), std::max(0, right - left + 1), line->height());
      }
    }
  }
  setState(kNotConnected, 103, kColourGrey);
  if (devData_) {
    BYTE* settings = nullptr;
    BYTE* description = nullptr;
    if (SUCCEEDED(devData_->GetSettings(&settings)) && SUCCEEDED(devData_->GetDescription(&description)) && settings &&
        description) {
      // The settings block starts with three 4-byte numbers: version, serial and firmware. memcpy
      // reads them without assuming that the byte pointer is aligned.
      ULONG version = 0, serial = 0, firmware = 0;
      std::memcpy(&version, settings, 4);
      std::memcpy(&serial, settings + 4, 4);
      std::memcpy(&firmware, settings + 8, 4);
      // The name is 128 UTF-16 units, 256 bytes, at offset 8 of the description. The 129th element
      // stays zero and ends the string even when the name fills the whole field.
      char16_t model[129] = {};
      std::memcpy(model, description + 8, 256);
      const QByteArray m = QString::fromUtf16(model).toUtf8();
      // Text 115 is used as a printf format, so in every language it must take one string and then
      // three integers, in the order model, serial, version, firmware. That differs from the order
      // in the settings block.
      static_cast<QLabel*>(Control(kConfiguredId))
          ->setText(QString::asprintf(LoadText(language_, 115).toUtf8().constData(), m.constData(), int(serial),
                                      int(version), int(firmware)));
    }
  }
  auto* routes = static_cast<QComboBox*>(Control(kRoutesId));
  auto* data = static_cast<QTreeWidget*>(Control(kDataId));
  const QStringList titles = {LoadText(language_, 110), LoadText(language_, 111), LoadText(language_, 112),
                              LoadText(language_, 113)};
  data->setHeaderLabels(titles);
  const QFontMetrics fm(data->font());
  // Each column gets its title's width plus 45 pixels. The first column then takes whatever is
  // left of the viewport: with 550 pixels available and 400 used, it grows by 150. If the columns
  // already fill the viewport, it grows by 0.
  for (int c = 0; c < 4; ++c) data->setColumnWidth(c, fm.horizontalAdvance(titles[c]) + 15 + 30);
  data->setColumnWidth(0, data->columnWidth(0) + std::max(0, data->viewport()->width() - [&] {
                            int w = 0;
                            for (int c = 0; c < 4; ++c) w += data->columnWidth(c);
                            return w;
                          }()));
  if (commands_ && commands_->Ready()) {
    enable(true, false, false, false, false);
    state_ = kNotConnected;
    Control(kDescriptionId)->show();
    const ULONG n = systemRoutes_ ? systemRoutes_->GetCount() : 0;
    // A route that cannot be read ends the loop; those already inserted stay in the box.
    for (ULONG i = 0; i < n; ++i) {
      qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> entry;
      if (FAILED(systemRoutes_->getAt(i, IID_IQXPL_ValueObjects_ContainerObjectID, entry.put_void()))) break;
      qx::Bstr name;
      if (FAILED(entry->GetName(name.put()))) break;
      const QString text = FromBstr(name.get());
      // The search passes over equal names, so duplicates keep their order in the collection.
      int at = 0;  // sorted by text
      while (at < routes->count() && QString::localeAwareCompare(routes->itemText(at), text) <= 0) ++at;
      // The item data holds the route's index in systemRoutes_, since sorting changes positions.
      // Names "B", "A" appear as "A" with data 1 and "B" with data 0.
      routes->insertItem(at, text, int(i));
    }
    routes->setCurrentIndex(routes->count() ? 0 : -1);
    routes->setEnabled(routes->count() > 0);
  } else {
    // Without ready commands nothing on the page can be operated. The state is assigned directly,
    // so the grey text 103 set above remains on display.
    enable(false, false, false, false, false);
    data->setEnabled(false);
    routes->setEnabled(false);
    Control(kDescriptionId)->setEnabled(false);
    state_ = kNotReady;
  }
  updateTips();
}

// Changes the state together with its text and colour. updateTips() reads the state, so it has to
// be called after this.
void CConnectionPage::setState(LONG state, UINT text, COLORREF colour) {
  state_ = state;
  colour_ = colour;
  if (auto* l = static_cast<QLabel*>(Control(kStateId))) {
    l->setText(LoadText(language_, text));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, ColorOf(colour));
    l->setPalette(p);
  }
}

void CConnectionPage::enable(bool connect, bool disconnect, bool read, bool load, bool del) {
  const std::pair<int, bool> on[] = {
      {kConnectId, connect}, {kDisconnectId, disconnect}, {kReadId, read}, {kLoadId, load}, {kDeleteId, del}};
  for (auto [id, e] : on)
    if (QWidget* w = Control(id)) w->setEnabled(e);
}

// The tips tell why a control is unavailable, so this must run after each change of state. For
// loading, a missing connection takes precedence over an empty route box. In the kMismatch and
// kNotReady states the buttons get no tips.
void CConnectionPage::updateTips() {
  if (!window_) return;
  auto* routes = static_cast<QComboBox*>(Control(kRoutesId));
  const bool noRoutes = routes->count() == 0;
  const QString notConnected = LoadText(language_, 133), noSystemRoutes = LoadText(language_, 132);
  Control(kConnectId)->setToolTip(state_ == kConnected ? LoadText(language_, 127) : QString());
  Control(kDisconnectId)->setToolTip(state_ == kNotConnected ? notConnected : QString());
  routes->setToolTip(noRoutes ? noSystemRoutes : QString());
  Control(kLoadId)->setToolTip(state_ == kNotConnected                 ? notConnected
                               : state_ == kConnected && noRoutes ? noSystemRoutes
                                                                   : QString());
  Control(kReadId)->setToolTip(state_ == kNotConnected ? notConnected : QString());
  Control(kDeleteId)->setToolTip(state_ == kNotConnected ? notConnected : QString());
}

// S_OK enables the device commands, with loading only if there is a system route to load. S_FALSE
// means a mismatch: the device's description is shown, but only Disconnect is offered. Every other
// result goes to failure(), which updates the tips itself.
void CConnectionPage::OnConnected(HRESULT hr, IUnknown* deviceRoutes) {
  const QString description = FAILED(hr) ? threadErrorText() : QString();
  const bool routes = static_cast<QComboBox*>(Control(kRoutesId))->count() > 0;
  if (hr == S_OK) {
    setState(kConnected, 104, kColourGreen);
    enable(false, true, true, routes, true);
  } else if (hr == S_FALSE) {
    setState(kMismatch, 105, kColourOrange);
    enable(false, true, false, false, false);
  } else {
    failure(109, hr, description);
    return;
  }
  fillDescription(deviceRoutes);
  updateTips();
}

// The same object is asked for two interfaces: here for the device's properties, and in
// fillDataList() for its array of routes. The routes are filled last, after all properties have
// been read.
void CConnectionPage::fillDescription(IUnknown* deviceRoutes) {
  Control(kFailureId)->hide();
  auto* list = static_cast<QTreeWidget*>(Control(kDescriptionId));
  list->clear();
  list->setColumnCount(2);
  list->setColumnWidth(0, list->viewport()->width() / 5);
  list->show();
  qx::ComPtr<IZeltDict_PortableDeviceInfo> info;
  if (!deviceRoutes || FAILED(deviceRoutes->QueryInterface(IID_IZeltDict_PortableDeviceInfo, info.put_void()))) return;
  // An empty row, which sets the properties off from the top of the list.
  new QTreeWidgetItem(list, QStringList{QString(), QString()});
  qx::Bstr model;
  if (FAILED(info->GetDeviceModel(model.put()))) return;
  new QTreeWidgetItem(list, QStringList{LoadText(language_, 156), FromBstr(model.get())});
  // The order matters: getter k is labelled with text 157 + k, so the device number goes with 157,
  // the device version with 158 and the program version with 159.
  HRESULT (IZeltDict_PortableDeviceInfo::*getters[])(ULONG*) = {&IZeltDict_PortableDeviceInfo::GetDeviceNumber,
                                                               &IZeltDict_PortableDeviceInfo::GetDeviceVersion,
                                                               &IZeltDict_PortableDeviceInfo::GetProgramVersion};
  for (UINT k = 0; k < 3; ++k) {
    ULONG v = 0;
    if (FAILED((info.get()->*getters[k])(&v))) return;
    new QTreeWidgetItem(list, QStringList{LoadText(language_, 157 + k), QString::asprintf("%d", int(v))});
  }
  fillDataList(deviceRoutes);
}

// Replaces the route list and the array behind it; null just empties both. Row i stands for array
// element i, because a route that cannot be read ends the loop instead of being skipped.
// FocusedRow() relies on this when its row number is passed to the commands.
void CConnectionPage::fillDataList(IUnknown* deviceRoutes) {
  auto* data = static_cast<QTreeWidget*>(Control(kDataId));
  data->clear();
  deviceRoutes_.reset();
  if (!deviceRoutes || FAILED(deviceRoutes->QueryInterface(IID_IZeltCommon_ObjectRefArray, deviceRoutes_.put_void())))
    return;
  for (ULONG i = 0, n = deviceRoutes_->GetCount(); i < n; ++i) {
    qx::ComPtr<IZeltDict_PortableDeviceRoute> route;
    if (FAILED(deviceRoutes_->getAt(i, IID_IZeltDict_PortableDeviceRoute, route.put_void()))) break;
    qx::Bstr name;
    ULONG number = 0, points = 0, measures = 0;
    // Starts at 0, so a route is coloured as unknown unless GetRouteKnown reports otherwise. Its
    // result is not checked, and a failure there does not end the list.
    LONG known = 0;
    if (FAILED(route->GetRouteName(name.put())) || FAILED(route->GetRouteNumber(&number)) ||
        FAILED(route->GetPointsCnt(&points)) || FAILED(route->GetMeasureCnt(&measures)))
      break;
    route->GetRouteKnown(&known);
    // A route with 0 points shows text 119 in place of the number.
    auto* item = new QTreeWidgetItem(data, QStringList{FromBstr(name.get()), QString::asprintf("%d", int(number)),
                                                       points ? QString::asprintf("%d", int(points))
                                                              : LoadText(language_, 119),
                                                       QString::asprintf("%d", int(measures))});
    if (!known)
      for (int c = 0; c < 4; ++c) item->setForeground(c, ColorOf(kColourUnknownRoute));
  }
  // Selecting the first row gives FocusedRow() a route to report straight away; with nothing
  // current it would return -1.
  if (data->topLevelItemCount() > 0) {
    data->setCurrentItem(data->topLevelItem(0));
    data->scrollToItem(data->topLevelItem(0));
  }
}

// Puts the page back to not connected, with the reason shown where the description was and only
// Connect enabled. It leaves the route list alone, so OnRoutesChanged() and OnReadFailed() empty
// that first.
void CConnectionPage::failure(UINT text, HRESULT hr, const QString& description) {
  Control(kDescriptionId)->hide();
  setState(kNotConnected, text, kColourRed);
  enable(true, false, false, false, false);
  auto* fail = static_cast<QLabel*>(Control(kFailureId));
  fail->setText(failureText(language_, hr, description, true));
  fail->show();
  updateTips();
}

// Passing null to fillDataList() also releases the array of device routes, so nothing read from
// the device is held after disconnecting.
void CConnectionPage::OnDisconnected() {
  setState(kNotConnected, 114, kColourGrey);
  auto* list = static_cast<QTreeWidget*>(Control(kDescriptionId));
  list->clear();
  fillDataList(nullptr);
  enable(true, false, false, false, false);
  updateTips();
}

// kDeviceRefused counts as a refusal of one command: after the error box the list is filled again
// and the connection stays. Any other result except S_OK, S_FALSE included, is treated as a lost
// connection. The error text is taken before CloseBusy() so that work on windows cannot replace
// it.
void CConnectionPage::OnRoutesChanged(HRESULT hr, IUnknown* deviceRoutes) {
  const QString description = FAILED(hr) ? threadErrorText() : QString();
  CloseBusy();
  if (hr == S_OK) {
    fillDataList(deviceRoutes);
  } else if (hr == kDeviceRefused) {
    errorBox(hr, description);
    fillDataList(deviceRoutes);
  } else {
    fillDataList(nullptr);
    failure(120, hr, description);
  }
}

// After a refusal the connection, the list and the busy window all stay, since errorBox() only
// hides the busy window while it is open. Any other failure ends the busy state and the
// connection.
void CConnectionPage::OnReadFailed(HRESULT hr) {
  const QString description = threadErrorText();
  if (hr == kDeviceRefused) {
    errorBox(hr, description);
    return;
  }
  CloseBusy();
  fillDataList(nullptr);
  failure(120, hr, description);
}

// Returns the code unchanged so that a caller can show and pass on a result in one step. Success
// only closes the busy window.
HRESULT CConnectionPage::ShowError(HRESULT hr) {
  const QString description = FAILED(hr) ? threadErrorText() : QString();
  CloseBusy();
  if (FAILED(hr)) errorBox(hr, description);
  return hr;
}

// The dialog lives on the stack, so its widgets go when this returns after the modal run. A
// visible busy window is hidden meanwhile, so that it does not compete with the box, and shown
// again afterwards.
void CConnectionPage::errorBox(HRESULT hr, const QString& description) {
  QDialog d(window_.data());
  d.setWindowTitle(LoadText(language_, 142));
  d.setFixedSize(dluX(235), dluY(74));
  auto* icon = place<QLabel>(&d, 245, 15, 10, 21, 20);
  icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  auto* text = place<QLabel>(&d, kErrorTextId, 52, 10, 165, 33);
  text->setWordWrap(true);
  // As on the page's failure label, the description is shown literally, so markup characters in it
  // are not interpreted.
  text->setTextFormat(Qt::PlainText);
  text->setText(failureText(language_, hr, description, false));
  auto* close = place<QPushButton>(&d, kErrorCloseId, 84, 53, 61, 14);
  close->setText(LoadText(language_, 144));
  QObject::connect(close, &QPushButton::clicked, &d, [&] { d.done(0); });
  const bool busy = busy_ && busy_->isVisible();
  if (busy) busy_->hide();
  RunModal(&d);
  if (busy) busy_->show();
}

// Repeated calls reuse the window and push only one override cursor. Qt keeps these cursors on a
// stack, so waitCursor_ ensures that two calls here followed by one CloseBusy() still leave it
// balanced.
void CConnectionPage::ShowBusy() {
  if (!busy_) {
    // The customised hints leave a title bar without a close box, as the window is meant to go
    // only through CloseBusy().
    auto* w = new QWidget(window_.data(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    w->setObjectName(QStringLiteral("201"));
    w->resize(dluX(128), dluY(47));
    auto* text = new QLabel(LoadText(language_, 123), w);
    text->setObjectName(QString::number(kBusyTextId));
    text->setAlignment(Qt::AlignCenter);
    text->setGeometry(w->rect());
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(16);
    f.setWeight(QFont::Bold);
    text->setFont(f);
    if (window_) w->move(window_->mapToGlobal(window_->rect().center()) - w->rect().center());
    busy_ = w;
  }
  busy_->show();
  if (!waitCursor_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    waitCursor_ = true;
  }
}

// May be called at any time, even twice: deleting null does nothing, and the cursor is restored
// only if ShowBusy() set it. Handlers and Press() can therefore both close the same busy state.
void CConnectionPage::CloseBusy() {
  delete busy_.data();
  if (waitCursor_) {
    QApplication::restoreOverrideCursor();
    waitCursor_ = false;
  }
}

// Runs a dialog in the middle of a command. The cursor is changed, not restored, so the override
// stack keeps its depth. Both waitCursor_ and busy_ are tested again afterwards, because the busy
// state may end while the dialog's event loop runs, and must not then be brought back.
template <class F>
auto CConnectionPage::launch(F run) {
  const bool busy = busy_ && busy_->isVisible();
  if (busy) busy_->hide();
  if (waitCursor_) QApplication::changeOverrideCursor(Qt::ArrowCursor);
  auto result = run();
  if (waitCursor_) QApplication::changeOverrideCursor(Qt::WaitCursor);
  if (busy && busy_) busy_->show();
  return result;
}

// Turns the dialog's code into a result: 0, cancelled, becomes E_ABORT; 1, all measured points,
// becomes S_OK; and 2, points with non-overloaded channels, becomes S_FALSE. S_FALSE is thus a
// real choice, and a caller testing only for success would miss it.
HRESULT CConnectionPage::AskReadMode() {
  const int code = launch([this] { return readMode_.DoModal(window_.data()); });
  switch (code) {
    case 0:
      return E_ABORT;
    case 1:
      return S_OK;
    case 2:
      return S_FALSE;
    default:
      return E_UNEXPECTED;
  }
}

// The dialog's code is passed on as it is, so 1 for Cancel counts as a success code and has to be
// compared explicitly. A failure is returned without an error box.
HRESULT CConnectionPage::ShowResults(IUnknown* results) {
  return launch([&] { return writeConfirm_.Run(window_.data(), results); });
}

// A failure is shown here, which also ends the busy state. Skipping gives 1 and having nothing to
// enter gives S_FALSE; neither is a failure, so no box appears.
HRESULT CConnectionPage::EnterParameters(BSTR route, IUnknown* rotations, IUnknown* params) {
  const HRESULT hr = launch([&] { return manualInput_.Run(window_.data(), route, rotations, params); });
  if (FAILED(hr)) ShowError(hr);
  return hr;
}

// The edited copy goes straight to the caller through matched. ShowError() can display the error
// text that the dialog left on the thread, such as the one for having no machines.
HRESULT CConnectionPage::MatchOutOfRoute(BSTR route, IUnknown* points, IUnknown** matched) {
  const HRESULT hr = launch([&] { return outOfRoute_.Run(window_.data(), route, points, matched); });
  if (FAILED(hr)) ShowError(hr);
  return hr;
}

int CConnectionPage::MessageBox(const QString& text, const QString& caption, bool question) {
  QMessageBox box(question ? QMessageBox::Warning : QMessageBox::Information, caption, text,
                  question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, window_.data());
  // No is the default, so pressing Enter by reflex does not confirm.
  if (question) box.setDefaultButton(QMessageBox::No);
  return launch([&] { return RunModal(&box); });
}

// The row equals the index in the device's route array; -1 when no row is current.
int CConnectionPage::FocusedRow() const {
  auto* data = static_cast<QTreeWidget*>(Control(kDataId));
  return data && data->currentItem() ? data->indexOfTopLevelItem(data->currentItem()) : -1;
}

// Gives the index in the system route collection, taken from the item data, not the position in
// the sorted box; -1 when nothing is selected.
int CConnectionPage::SelectedSystemRoute() const {
  auto* routes = static_cast<QComboBox*>(Control(kRoutesId));
  return routes && routes->currentIndex() >= 0 ? routes->currentData().toInt() : -1;
}

// The commands run synchronously between ShowBusy() and CloseBusy(). The closing call does no harm
// if a result handler has already closed the window.
void CConnectionPage::Press(int id) {
  if (!commands_) return;
  switch (id) {
    case kConnectId:
      ShowBusy();
      commands_->Connect();
      CloseBusy();
      return;
    case kDisconnectId:
      commands_->Disconnect();
      return;
    case kLoadId: {
      const int route = SelectedSystemRoute();
      ShowBusy();
      commands_->LoadRoute(route);
      CloseBusy();
      return;
    }
    case kReadId:
      ShowBusy();
      commands_->ReadData(FocusedRow());
      CloseBusy();
      return;
    case kDeleteId:
      // The question comes before the busy window, and anything but Yes, including closing the
      // box, leaves the device untouched.
      if (MessageBox(LoadText(language_, 161), LoadText(language_, 160), true) != QMessageBox::Yes) return;
      ShowBusy();
      commands_->DeleteRoute(FocusedRow());
      CloseBusy();
      return;
    default:
      return;
  }
}

}  // namespace fieldunitsx
