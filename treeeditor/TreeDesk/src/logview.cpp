/*
 * Reads a bounded batch of records from a container's event log and keeps them as sorted rows with
 * a detail pane. A refresh finds the log's last time, reads from there and hands the enumeration
 * to Fill, which resolves texts from resource libraries and passes each record to AddEvent.
 * Selecting a row rebuilds the pane from data the row itself carries. The methods share
 * m_pEventLog: OpenEventLog sets it, refresh and clear do nothing without it, and hiding the
 * window releases it, so the log has to be opened again before the next show.
 */
#include "qx/ui/window.h"
#include "logview.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "qx/comptr.h"
#include "qx/datefmt.h"
#include "qx/module.h"
#include "qx/oleauto.h"
#include "qx/ui/datetime.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/trendfilters.h"
#include "qxfw/registry.h"

namespace treedesk {

namespace {

// What a row keeps of its event.
struct TLogItem {
  // Kept in UTC as read, because the rows are ordered by it; it becomes local time only for
  // display.
  uint64_t time;
  DWORD code;
  std::u16string source, description, details, category;
  DWORD helpContext;
  std::u16string helpFile;
};

// Each top-level item of ListView is a LogRow. AddEvent and ListViewChange rely on that when they
// cast items without a check, so no other item type may be inserted.
class LogRow : public QTreeWidgetItem {
 public:
  explicit LogRow(TLogItem item) : data(std::move(item)) {}
  TLogItem data;
};

// A null text becomes an empty string, since std::u16string must not be built from a null pointer.
std::u16string logText(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

QString resText(UINT id, const char* fallback) {
  const auto w = TResLoader().w(id);
  return w.view().empty() ? QString::fromLatin1(fallback) : qx::toQString(w.view());
}

// A FILETIME (UTC) as the desktop's local time in the user's short date and long time forms (the
// column says the time is local: no zone name follows it); empty when it is no time.
QString localTimeText(uint64_t filetime) {
  const FILETIME utc = qx::u64ToFileTime(filetime);
  FILETIME local{};
  SYSTEMTIME st{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return {};
  return QString::fromStdU16String(qx::userDateTimeText(st));
}

}  // namespace

TForm_LogView::TForm_LogView(QWidget* owner) : QWidget(owner, Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Form_LogView"));
  setWindowTitle(resText(14320, "Database Event Log"));
  setMinimumSize(500, 400);
  resize(640, 420);
  ListView = new QTreeWidget(this);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setRootIsDecorated(false);
  ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView->setMinimumHeight(50);
  ListView->setHeaderLabels({resText(14322, "Event"), resText(14323, "Error Code"), resText(14324, "Date/Time (local)"),
                             resText(14325, "Source")});
  const int widths[] = {240, 75, 140, 155};
  for (int i = 0; i < 4; ++i) ListView->setColumnWidth(i, widths[i]);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setMinimumHeight(50);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->addWidget(ListView);
  splitter->addWidget(Memo);
  splitter->setSizes({300, 101});
  btnRefresh = new QPushButton(resText(10004, "Refresh"), this);
  btnRefresh->setDefault(true);
  btnClear = new QPushButton(resText(10005, "Clear"), this);
  btnClose = new QPushButton(resText(10475, "Close"), this);
  // A plain QWidget does not close on Escape by itself as a QDialog does, so the button carries
  // the key.
  btnClose->setShortcut(Qt::Key_Escape);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {btnRefresh, btnClear, btnClose}) {
    b->setFixedSize(75, 25);
    buttons->addWidget(b);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter, 1);
  layout->addLayout(buttons);
  QObject::connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  QObject::connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
  // Without the delete-on-close attribute close() only hides the window; hideEvent then drops the
  // log, and the same object can be shown again.
  QObject::connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
  // The signal also comes with a null item when the list is cleared, which ListViewChange takes as
  // no selection.
  QObject::connect(ListView, &QTreeWidget::currentItemChanged, this,
                   [this](QTreeWidgetItem* item, QTreeWidgetItem*) { ListViewChange(item); });
}

TForm_LogView::~TForm_LogView() {
  if (m_pEventLog) m_pEventLog->Release();
}

// When the container does not offer its system objects, the log opened earlier stays. Past that
// point the old log is released first, so a failing GetSystemObject leaves none.
HRESULT TForm_LogView::OpenEventLog(IObjectContainer* pContainer) {
  if (!pContainer) return E_POINTER;
  qx::ComPtr<IContainerSystemObjects> sys;
  HRESULT hr = pContainer->QueryInterface(IID_IContainerSystemObjects, sys.put_void());
  if (FAILED(hr)) return hr;
  if (m_pEventLog) m_pEventLog->Release();
  m_pEventLog = nullptr;
  hr = sys->GetSystemObject(CLSID_EventLog, IID_IUnknown, reinterpret_cast<void**>(&m_pEventLog));
  if (FAILED(hr)) m_pEventLog = nullptr;
  return hr;
}

HRESULT TForm_LogView::ResetLog() {
  if (m_pEventLog) m_pEventLog->Release();
  m_pEventLog = nullptr;
  ListView->setUpdatesEnabled(false);
  ListView->clear();
  ListView->setUpdatesEnabled(true);
  Memo->clear();
  return S_OK;
}

// Equal times are older in neither direction, which AddEvent needs to keep arrival order. Example:
// 0x1FFFFFFFF against 0x200000000 compares the high words 1 and 2 and is older, whatever the low
// words hold.
bool TForm_LogView::Older(uint64_t a, uint64_t b) {
  const auto ah = static_cast<int32_t>(a >> 32), bh = static_cast<int32_t>(b >> 32);
  if (ah != bh) return ah < bh;
  return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}

// The tests run from the least severe flag up, so the first match wins: 0x300 gives 0, not 1.
int TForm_LogView::ImageOfType(DWORD type) {
  if (type & 0x100) return 0;
  if (type & 0x200) return 1;
  if (type & 0xC00) return 2;
  return -1;
}

// Every failure before Fill returns early and leaves the present rows as they are.
void TForm_LogView::btnRefreshClick() {
  if (!m_pEventLog) return;
  qx::ComPtr<IReadEventLog> log;
  if (FAILED(m_pEventLog->QueryInterface(IID_IReadEventLog, log.put_void())) || !log) return;
  LONGLONG newest = 0;
  // A log that cannot tell its last time is read back from the current moment instead.
  if (log->GetLastTime(&newest) != S_OK) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    newest = static_cast<LONGLONG>(qx::fileTimeToU64(now));
  }
  qx::ComPtr<IUnknown> list;
  // The newest records only: the window shows no more than these.
  if (FAILED(log->Read(newest, kLogViewRows, 0, 0xFFFFFF00, nullptr, 0, list.put())) || !list) return;
  qx::ComPtr<IEventLog_EnumEvents> events;
  if (FAILED(list->QueryInterface(IID_IEventLog_EnumEvents, events.put_void())) || !events) return;
  Fill(events.get());
}

void TForm_LogView::Fill(IEventLog_EnumEvents* events) {
  // Painting is off while the rows go in one by one. Nothing may return between here and the
  // matching call below, or the list would stay frozen.
  ListView->setUpdatesEnabled(false);
  ListView->clear();
  const DWORD count = events->GetCount();
  for (DWORD i = 0; i < count; ++i) {
    const std::u16string library = logText(events->GetText3(i));
    std::string narrow;
    bool loadable = true;
    if (!library.empty()) {
      loadable = qx::isPlainResourceName(library);
      narrow = qx::toQString(library).toStdString();
    }
    // Texts of a library that is not a plain resource name (or cannot be loaded) are empty.
    std::unique_ptr<TResLoader> res;
    // An empty library name passes null to TResLoader, which selects the default library. A named
    // library that did not load has a null Module(), and the lambda below then gives empty texts.
    if (loadable) res = std::make_unique<TResLoader>(narrow.empty() ? nullptr : narrow.c_str());
    auto text = [&](DWORD id) -> std::u16string {
      if (!res || id == 0 || (!narrow.empty() && !res->Module())) return {};
      return std::u16string(res->w(id).view());
    };
    const std::u16string category = text(static_cast<DWORD>(events->GetValue4(i)));
    const auto messageId = static_cast<DWORD>(events->GetValue3(i));
    const std::u16string own = logText(events->GetText1(i));
    std::u16string description = own, details;
    // With message id 0 the record's own text is the description and there are no details. With
    // another id the library's message is the description and the own text moves to the details.
    if (messageId != 0) {
      description = text(messageId);
      details = own;
    }
    AddEvent(events->GetTime(i), static_cast<DWORD>(events->GetType(i)), static_cast<DWORD>(events->GetValue2(i)),
             logText(events->GetSource(i)), description, details, category, static_cast<DWORD>(events->GetValue5(i)),
             logText(events->GetText4(i)));
  }
  ListView->setUpdatesEnabled(true);
  // Making the top row current triggers ListViewChange, so the detail pane shows the newest event
  // without a click.
  if (ListView->topLevelItemCount() > 0) {
    if (ListView->isVisible()) ListView->setFocus();
    QTreeWidgetItem* top = ListView->topLevelItem(0);
    ListView->setCurrentItem(top);
    ListView->scrollToItem(top);
  }
}

void TForm_LogView::AddEvent(uint64_t time, DWORD type, DWORD code, const std::u16string& source,
                             const std::u16string& description, const std::u16string& details,
                             const std::u16string& category, DWORD helpContext, const std::u16string& helpFile) {
  int at = ListView->topLevelItemCount();
  // Stops at the first row older than the new event. With rows 30, 20, 10 and a new 20, the first
  // two are not older, so it goes to index 2, behind the equal one.
  for (int i = 0; i < ListView->topLevelItemCount(); ++i) {
    auto* row = static_cast<LogRow*>(ListView->topLevelItem(i));
    if (Older(row->data.time, time)) {
      at = i;
      break;
    }
  }
  auto* row = new LogRow(TLogItem{time, code, source, description, details, category, helpContext, helpFile});
  row->setText(0, qx::toQString(description));
  const int image = ImageOfType(type);
  static const QStyle::StandardPixmap icons[] = {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning,
                                                 QStyle::SP_MessageBoxCritical};
  // Type flags without a picture give -1, which must not index the array.
  if (image >= 0) {
    row->setIcon(0, style()->standardIcon(icons[image]));
    row->setData(0, Qt::UserRole, image);
  }
  row->setText(1, QString::asprintf("0x%08X", static_cast<unsigned>(code)));
  row->setText(2, localTimeText(time));
  row->setText(3, qx::toQString(source));
  ListView->insertTopLevelItem(at, row);
  // The list is trimmed after the insertion: with 256 rows present, the 257th goes in and the last
  // is deleted. That may be the new row itself when it is the oldest, so row must not be used past
  // this point.
  if (ListView->topLevelItemCount() > static_cast<int>(kLogViewRows))
    delete ListView->takeTopLevelItem(ListView->topLevelItemCount() - 1);
}

void TForm_LogView::ListViewChange(QTreeWidgetItem* item) {
  Memo->clear();
  auto* row = static_cast<LogRow*>(item);
  if (!row) return;
  const TLogItem& d = row->data;
  QStringList lines;
  lines << localTimeText(d.time) << qx::toQString(d.source) + QLatin1Char(' ')
        << qx::toQString(FormatHResultText(static_cast<HRESULT>(d.code), u".").view());
  // Empty parts are left out, so the pane has no blank lines for them.
  for (const std::u16string* s : {&d.category, &d.description, &d.details})
    if (!s->empty()) lines << qx::toQString(*s);
  Memo->setPlainText(lines.join(QLatin1Char('\n')));
  Memo->moveCursor(QTextCursor::Start);
}

void TForm_LogView::btnClearClick() {
  if (!m_pEventLog) return;
  // The question below can take the activation from this window, which hides it and releases
  // m_pEventLog. The reference in log keeps the interface alive for Clear.
  qx::ComPtr<IWriteEventLog> log;
  if (FAILED(m_pEventLog->QueryInterface(IID_IWriteEventLog, log.put_void())) || !log) return;
  qx::ui::MessageBoxOptions o;
  o.caption = qx::fromQString(windowTitle());
  o.text = qx::fromQString(resText(14326, "Clear the event log?"));
  o.icon = qx::ui::MessageBoxIcon::Question;
  o.buttons = qx::ui::MessageBoxButtons::YesNo;
  if (qx::ui::showMessageBox(o) != IDYES) return;
  // The rows go only after the log itself was cleared; on failure they stay.
  if (FAILED(log->Clear())) return;
  ListView->setUpdatesEnabled(false);
  ListView->clear();
  ListView->setUpdatesEnabled(true);
  Memo->clear();
}

void TForm_LogView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A spontaneous show comes from the window system, such as a restore, and must not move the
  // window. placed_ keeps a position the user chose later.
  if (!e->spontaneous() && !placed_) {
    placed_ = true;
    qx::ui::centreOnScreen(this);  // centred on the desktop when it first shows
  }
  btnRefreshClick();
}

void TForm_LogView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  ResetLog();
}

void TForm_LogView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // The visibility test keeps an activation change that arrives when the window is already hidden
  // from hiding it again.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) hide();
}

}  // namespace treedesk
