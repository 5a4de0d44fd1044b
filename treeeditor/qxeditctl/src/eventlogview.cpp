/*
 * Shows the event logs of a container object one at a time and adds new records as the log reports
 * them. Refresh opens the target object, FillProtocols lists its logs with their type masks, and
 * ShowProtocol connects the handler to the selected log and reads the stored records. Stored and
 * newly reported records both pass through AddEvents, which resolves their texts, and AddEventRow,
 * which keeps the list in time order and within its row limit. m_masks runs parallel to the combo
 * box items, so the two are filled together. While connected, the handler holds a reference on the
 * view, which Disconnect gives back.
 */
#include "eventlogview.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "eventlogview_form.h"
#include "qx/com.h"
#include "qx/module.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qx/paths.h"
#include "qx/text.h"
#include "qx/ui/window.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/trendfilters.h"
#include "qxfw/registry.h"
#include "qxfwui/controls.h"
#include "qxfwui/msgbox.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

using qx::editctl::EventLogRow;

namespace qx::editctl {

// The tests run in order, so the first matching bit decides: a type of 0x300 gives 0, not 1. -1
// means that the row gets no icon.
int EventLogImageIndex(DWORD type) {
  if (type & 0x100) return 0;
  if (type & 0x200) return 1;
  if (type & 0x400) return 2;
  if (type & 0x800) return 3;
  return -1;
}

// Gives the code in hexadecimal and as a signed number: 0x80004005 becomes "0x80004005
// (-2147467259)". The longest result has 24 characters, well within the buffer, and is plain
// ASCII, so it can be widened char by char.
std::u16string EventLogCodeText(DWORD code) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "0x%08X (%d)", static_cast<unsigned>(code), static_cast<int>(code));
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

// Compares like a signed 64-bit number: the high halves as signed, then the low halves as
// unsigned. A time with the top bit set is therefore earlier than 0. Equal times give false, which
// AddEventRow relies on to keep their order of arrival.
bool EventLogTimeLater(uint64_t a, uint64_t b) {
  const auto ah = static_cast<int32_t>(static_cast<uint32_t>(a >> 32));
  const auto bh = static_cast<int32_t>(static_cast<uint32_t>(b >> 32));
  if (ah != bh) return ah > bh;
  return static_cast<uint32_t>(a) > static_cast<uint32_t>(b);
}

std::u16string EventLogDocDir() {
  return (qx::installDir() / "share" / "qx" / "doc").u16string();
}

// Returns the resolved path of an existing regular file inside the documentation folder, or an
// empty string for anything else. With the folder at /opt/share/qx/doc, "../a.html" resolves to
// /opt/share/qx/a.html and is refused, because "doc" and "a.html" differ.
std::u16string EventLogHelpPath(const std::u16string& helpFile) {
  namespace fs = std::filesystem;
  if (helpFile.empty()) return {};
  std::error_code ec;
  // canonical resolves links and ".." and fails for a path that does not exist. Both sides need
  // this treatment before their components can be compared.
  const fs::path docs = fs::canonical(fs::path(EventLogDocDir()), ec);
  if (ec) return {};
  fs::path file(helpFile);
  // An absolute path is taken as it stands, but has to pass the same folder test below.
  if (file.is_relative()) file = docs / file;
  const fs::path real = fs::canonical(file, ec);
  if (ec || !fs::is_regular_file(real, ec)) return {};
  // Inside the folder: the folder's components are a prefix of the file's.
  auto d = docs.begin();
  auto f = real.begin();
  // Comparing whole components rather than characters keeps out a sibling folder such as "doc2",
  // whose name merely starts with "doc".
  for (; d != docs.end(); ++d, ++f)
    if (f == real.end() || *d != *f) return {};
  return real.u16string();
}

}  // namespace qx::editctl

namespace {

std::u16string eventText(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// A row with the event it shows; the record goes with the row.
class TEventLogItem : public QTreeWidgetItem {
 public:
  explicit TEventLogItem(EventLogRow row) : data(std::move(row)) {}
  // The form casts list items straight to TEventLogItem, so ListView must not hold items of
  // another type.
  EventLogRow data;
};

// The index is the one from EventLogImageIndex; both switches have to change together. Other
// values give an empty icon.
QIcon eventImage(int index) {
  QStyle* style = QApplication::style();
  switch (index) {
    case 0: return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case 1: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case 2: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case 3: return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    default: return {};
  }
}

QString q(const std::u16string& s) { return QString::fromStdU16String(s); }

}  // namespace

// ---- TEventLogViewForm ----

TEventLogViewForm::TEventLogViewForm(QWidget* parent) : TWS_CHILD_Form(parent) {
  setObjectName(QStringLiteral("EventLogViewForm"));
  TResLoader res;
  auto* top = new QWidget(this);
  auto* bar = new QHBoxLayout(top);
  bar->setContentsMargins(4, 4, 4, 4);
  LabelProtocol = new QLabel(q(res.w(10173).c_str()), top);
  SelectProtocol = new QComboBox(top);
  SelectProtocol->setObjectName(QStringLiteral("SelectProtocol"));
  Clear = new QPushButton(q(res.w(10005).c_str()), top);
  Clear->setObjectName(QStringLiteral("Clear"));
  Help = new QPushButton(q(res.w(10010).c_str()), top);
  Help->setObjectName(QStringLiteral("Help"));
  // Stays off until updateDetail finds a selected row that has both a help file and a help
  // context.
  Help->setEnabled(false);
  bar->addWidget(LabelProtocol);
  bar->addWidget(SelectProtocol, 1);
  bar->addWidget(Clear);
  bar->addWidget(Help);

  Splitter = new QSplitter(Qt::Vertical, this);
  ListView = new QTreeWidget(Splitter);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setRootIsDecorated(false);
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView->setHeaderLabels({q(res.w(10168).c_str()), q(res.w(10169).c_str()), q(res.w(10170).c_str()),
                             q(res.w(10171).c_str())});
  ListView->header()->setStretchLastSection(true);
  ListView->installEventFilter(this);
  Description = new QPlainTextEdit(Splitter);
  Description->setObjectName(QStringLiteral("Description"));
  Description->setReadOnly(true);
  Description->setLineWrapMode(QPlainTextEdit::NoWrap);
  Description->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Description->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(top);
  layout->addWidget(Splitter, 1);

  // Without the time object the form still works; timeText then returns empty strings.
  if (FAILED(CoCreateInstance(CLSID_TimeScalar, nullptr, CLSCTX_INPROC_SERVER, IID_ITimeScalar,
                              reinterpret_cast<void**>(&m_pTime))))
    m_pTime = nullptr;
  QObject::connect(ListView, &QTreeWidget::currentItemChanged, this, [this] {
    if (!destroying) updateDetail();
  });
}

TEventLogViewForm::~TEventLogViewForm() {
  // Stops the selection handler from calling updateDetail, and through it timeText, once teardown
  // has begun.
  destroying = true;
  if (m_pTime) m_pTime->Release();
  m_pTime = nullptr;
}

// F1 in the list acts as a click on Help. click() does nothing on a disabled button, but the key
// is consumed either way.
bool TEventLogViewForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListView && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
    Help->click();
    return true;
  }
  return TWS_CHILD_Form::eventFilter(watched, event);
}

std::u16string TEventLogViewForm::timeText(uint64_t time) {
  if (!m_pTime) return {};
  FILETIME utc{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)}, local{};
  // If the conversion to local time fails, the UTC time is shown instead.
  if (!FileTimeToLocalFileTime(&utc, &local)) local = utc;
  m_pTime->SetValue((static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime);
  WSTRING_tag text{0, nullptr};
  if (FAILED(m_pTime->Format(40, &text)) || !text.pszText) return {};
  std::u16string out = qx::wstringText(text);
  // The buffer that Format allocated belongs to the caller and is freed once its text has been
  // copied.
  CoTaskMemFree(text.pszText);
  return out;
}

// Searches upwards from the last row for the first one that is not later than the new row, and
// inserts behind it. With rows at 10, 20 and 30, a new 20 stops at index 1 and goes in at index 2,
// after the equal one. A row older than all others ends with pos at -1 and goes in at index 0.
void TEventLogViewForm::AddEventRow(const EventLogRow& row) {
  int pos = ListView->topLevelItemCount() - 1;
  for (; pos >= 0; --pos) {
    const auto* item = static_cast<const TEventLogItem*>(ListView->topLevelItem(pos));
    if (!qx::editctl::EventLogTimeLater(item->data.time, row.time)) break;
  }
  auto* item = new TEventLogItem(row);
  item->setText(0, q(row.description));
  const int image = qx::editctl::EventLogImageIndex(row.type);
  if (image >= 0) item->setIcon(0, eventImage(image));
  item->setData(0, Qt::UserRole, image);
  item->setText(1, q(qx::editctl::EventLogCodeText(row.code)));
  item->setText(2, q(timeText(row.time)));
  item->setText(3, q(row.source));
  ListView->insertTopLevelItem(pos + 1, item);
  // Has to come before the trimming below, which deletes from the oldest end: in a full list, a
  // new row older than all others is itself the one deleted.
  ListView->scrollToItem(item);
  while (ListView->topLevelItemCount() > qx::editctl::kEventLogViewRows) delete ListView->takeTopLevelItem(0);
}

void TEventLogViewForm::clearRows() {
  ListView->clear();
  // Called directly, so that the detail text and the Help button are reset whether or not clear()
  // signals a change of the current item.
  updateDetail();
}

int TEventLogViewForm::rowCount() const { return ListView->topLevelItemCount(); }

// Null for an index out of range. The pointer leads into the list item, so it is valid only until
// that row is trimmed or the list is cleared.
const EventLogRow* TEventLogViewForm::rowData(int index) const {
  auto* item = static_cast<const TEventLogItem*>(ListView->topLevelItem(index));
  return item ? &item->data : nullptr;
}

const EventLogRow* TEventLogViewForm::selectedRowData() const {
  auto* item = static_cast<const TEventLogItem*>(ListView->currentItem());
  return item ? &item->data : nullptr;
}

void TEventLogViewForm::updateDetail() {
  const EventLogRow* row = selectedRowData();
  if (!row) {
    Description->clear();
    Help->setEnabled(false);
    return;
  }
  const std::u16string crlf = u"\r\n";
  std::u16string text = timeText(row->time) + crlf + row->source + crlf +
                        std::u16string(FormatHResultText(static_cast<HRESULT>(row->code)).c_str()) + crlf +
                        row->category + crlf + row->description + crlf + row->details;
  Description->setPlainText(q(text));
  // The same two conditions that ShowHelp checks before it opens anything.
  Help->setEnabled(row->helpContext != 0 && !row->helpFile.empty());
}

// ---- TEventLogHandler ----

TEventLogHandler::~TEventLogHandler() { Disconnect(); }

HRESULT TEventLogHandler::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEventHandler) return ReturnInterface(static_cast<IEventHandler*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// Ends any earlier connection first, so a handler serves one log at a time. If Advise fails, the
// source and the view reference are still held, and the next Disconnect releases them without
// calling Unadvise.
HRESULT TEventLogHandler::Connect(TEventLogView* pView, IUnknown* pLog, DWORD dwTypeMask) {
  Disconnect();
  if (!pView || !pLog) return E_POINTER;
  IEventSource* source = nullptr;
  HRESULT hr = pLog->QueryInterface(IID_IEventSource, reinterpret_cast<void**>(&source));
  if (FAILED(hr)) return hr;
  m_pView = pView;
  // The reference goes to the controlling unknown, so an aggregated view keeps its outer object
  // alive as well.
  m_pView->GetControllingUnknown()->AddRef();
  m_pSource = source;
  m_dwCookie = 0;
  m_hrAdvise = m_pSource->Advise(this, &m_dwCookie, dwTypeMask + 2, nullptr);
  return m_hrAdvise;
}

// May be called at any time; without a source it does nothing. The members are moved to locals and
// cleared before any outside call, so a nested call, such as one from EvSourceTerminated, returns
// at the first line.
void TEventLogHandler::Disconnect() {
  if (!m_pSource) return;
  IEventSource* source = m_pSource;
  TEventLogView* view = m_pView;
  m_pSource = nullptr;
  m_pView = nullptr;
  if (SUCCEEDED(m_hrAdvise)) source->Unadvise(m_dwCookie);
  m_hrAdvise = E_FAIL;
  source->Release();
  // Comes last because it may be the final reference on the view, whose FinalRelease in turn lets
  // go of this handler. No member may be touched after it.
  if (view) view->GetControllingUnknown()->Release();
}

HRESULT TEventLogHandler::EvDataChanged(IUnknown*, DWORD, IUnknown* pData) {
  if (!pData) return S_OK;
  qx::ComPtr<IEventLog_EnumEvents> events;
  // Notifications whose data is not a list of events are ignored and still answered with S_OK.
  if (FAILED(pData->QueryInterface(IID_IEventLog_EnumEvents, events.put_void())) || !events) return S_OK;
  if (!qx::ui::isGuiThread()) {
    // The log calls on the thread that wrote the records (a worker, the container's pool, the
    // remote layer's thread for a served container): the rows are added on the user-interface
    // thread, to the view connected by then.
    qx::ComPtr<TEventLogHandler> keep(this);
    // The captures hold references on the handler and the event list until the posted call has
    // run. After a Disconnect m_pView is null and the events are dropped.
    if (qx::ui::postToGui([keep, events] {
          if (keep->m_pView) keep->m_pView->AddEvents(events.get());
        }))
      return S_OK;
  }
  if (m_pView) m_pView->AddEvents(events.get());
  return S_OK;
}

// Drops the references to the ended source; the rows already listed stay.
HRESULT TEventLogHandler::EvSourceTerminated(IUnknown*) {
  Disconnect();
  return S_OK;
}

// ---- TEventLogView ----

TEventLogView::TEventLogView(IUnknown* pUnkOuter) : TBaseEditObject(pUnkOuter) { m_masks.reserve(1); }

TEventLogView::~TEventLogView() { delete m_form.data(); }

HRESULT TEventLogView::Init() {
  HRESULT hr = TBaseEditObject::Init();
  if (FAILED(hr)) return hr;
  // One handler serves the view for its whole life and is reconnected for each log shown;
  // FinalRelease gives it up.
  m_pHandler = new TEventLogHandler();
  return S_OK;
}

void TEventLogView::FinalRelease() {
  if (m_pObject) m_pObject->Release();
  m_pObject = nullptr;
  if (m_pHandler) {
    // The handler can outlive the release below, since a call posted by EvDataChanged holds its
    // own reference, so it is detached from the view first.
    m_pHandler->DetachView();
    m_pHandler->NondelegatingRelease();
    m_pHandler = nullptr;
  }
  TBaseEditObject::FinalRelease();
}

// m_form is a QPointer and turns null with the deletion, so a later GetControl builds a new form.
void TEventLogView::DestroyControl() { delete m_form.data(); }

HRESULT TEventLogView::UnbindFromObject() {
  // Before the base class unbinds, so that no more events come in and the handler's reference on
  // this view is returned.
  if (m_pHandler) m_pHandler->Disconnect();
  return TBaseEditObject::UnbindFromObject();
}

HRESULT TEventLogView::Command(DWORD dwCode) {
  TBaseEditObject::Command(dwCode);
  if (dwCode == F_EO_CANCEL || dwCode == F_EO_UPDATE) Refresh();
  return S_OK;
}

HRESULT TEventLogView::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_form) {
    auto* form = new TEventLogViewForm();
    m_form = form;
    // The form is the context object of these connections, so they end with it. Refilling the
    // combo box also raises this signal, and m_bNotify at 0 masks it.
    QObject::connect(form->SelectProtocol, &QComboBox::currentIndexChanged, form, [this] {
      if (m_bNotify) ShowProtocol();
    });
    QObject::connect(form->Clear, &QPushButton::clicked, form, [this] { ClearLog(); });
    QObject::connect(form->Help, &QPushButton::clicked, form, [this] { ShowHelp(); });
    // In layout mode only the bar with the log selection and the buttons stays visible, inside a
    // border.
    if (m_bLayoutMode) {
      form->ListView->hide();
      form->Description->hide();
      form->Splitter->hide();
      form->setBorderStyle(qx::fwui::bsSingle);
    }
  }
  *ppControl = m_form;
  return S_OK;
}

HRESULT TEventLogView::Refresh() {
  // The handler is tied to a log of the object about to be released, so it is disconnected first,
  // even if a later step fails.
  if (m_pHandler) m_pHandler->Disconnect();
  OBJID target;
  HRESULT hr = GetTargetObjid(&target);
  if (FAILED(hr)) return hr;
  m_target = target;
  if (m_pObject) m_pObject->Release();
  m_pObject = nullptr;
  if (!m_pContainer) return E_FAIL;
  hr = m_pContainer->OpenObject(&m_target, nullptr, IID_IUnknownContainerObject, reinterpret_cast<void**>(&m_pObject),
                                0);
  if (FAILED(hr)) {
    m_pObject = nullptr;
    return hr;
  }
  hr = FillProtocols();
  if (FAILED(hr)) return hr;
  // FillProtocols selects the first log with notifications off, so the log has to be loaded
  // explicitly here.
  return ShowProtocol();
}

HRESULT TEventLogView::FillProtocols() {
  if (!m_pObject) return E_FAIL;
  qx::ComPtr<IEventLogConfig> config;
  HRESULT hr = m_pObject->QueryInterface(IID_IEventLogConfig, config.put_void());
  if (FAILED(hr)) return hr;  // the page stays as it was
  qx::ComPtr<IObjectArray> entries;
  hr = config->GetConfig(IID_IObjectArray, entries.put_void());
  if (FAILED(hr)) return hr;
  const BYTE notify = m_bNotify;
  // Otherwise clear() and the first addItem() would each change the current index and start
  // ShowProtocol on a half-filled list. The old value is saved and put back instead of assuming it
  // was on.
  m_bNotify = 0;
  m_masks.clear();
  if (m_form) m_form->SelectProtocol->clear();
  const DWORD count = entries->GetCount();
  for (DWORD i = 0; i < count; ++i) {
    qx::ComPtr<IIntEnum> name;
    // An unreadable entry adds neither an item nor a mask, which keeps the combo box index valid
    // for m_masks.
    if (FAILED(entries->GetMember(i, &IID_IEventLogNameData, IID_IIntEnum, name.put_void()))) continue;
    const std::u16string text = eventText(name->GetDescription());
    const bool isDefault = text.empty();
    // The item data marks the unnamed log, since its "<default>" caption is not its name;
    // selectedLogName turns it back into an empty string.
    if (m_form) m_form->SelectProtocol->addItem(isDefault ? QStringLiteral("<default>") : q(text), isDefault);
    m_masks.push_back(static_cast<DWORD>(name->GetValue()));
  }
  if (m_form && m_form->SelectProtocol->count() > 0) m_form->SelectProtocol->setCurrentIndex(0);
  m_bNotify = notify;
  return S_OK;
}

// Gives the name as UTF-8, empty for the default log. False means that there is no form or no
// selection, and name is then unchanged.
bool TEventLogView::selectedLogName(std::string& name) const {
  if (!m_form) return false;
  const int index = m_form->SelectProtocol->currentIndex();
  if (index < 0) return false;
  if (m_form->SelectProtocol->itemData(index).toBool())
    name.clear();
  else
    name = m_form->SelectProtocol->currentText().toStdString();
  return true;
}

HRESULT TEventLogView::ShowProtocol() {
  if (!m_form) return E_FAIL;
  const int index = m_form->SelectProtocol->currentIndex();
  if (m_pHandler) m_pHandler->Disconnect();
  std::string name;
  if (index < 0 || static_cast<size_t>(index) >= m_masks.size() || !m_pObject || !selectedLogName(name)) return E_FAIL;
  const DWORD mask = m_masks[static_cast<size_t>(index)];
  qx::ComPtr<IReadEventLog> log;
  HRESULT hr = m_pObject->QueryEventLog(name.c_str(), IID_IReadEventLog, log.put_void());
  if (FAILED(hr)) return hr;
  // Connected before the read below, so records that other threads write meanwhile are reported
  // through the handler too. The result is not checked: a log without IEventSource still shows its
  // stored records, only without live updates.
  if (m_pHandler) m_pHandler->Connect(this, log.get(), mask);
  LONGLONG last = 0;
  hr = log->GetLastTime(&last);
  // Any result but S_OK, S_FALSE included, makes the read start from the current system time.
  if (hr != S_OK) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    last = static_cast<LONGLONG>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  }
  // Only the newest rows can be shown: the log is asked for no more than the list keeps.
  qx::ComPtr<IUnknown> list;
  hr = log->Read(last, qx::editctl::kEventLogViewRows, 0, mask, nullptr, 0, list.put());
  if (FAILED(hr) || !list) return FAILED(hr) ? hr : E_FAIL;
  qx::ComPtr<IEventLog_EnumEvents> events;
  hr = list->QueryInterface(IID_IEventLog_EnumEvents, events.put_void());
  if (FAILED(hr)) return hr;
  // The old rows stay until the read has succeeded. No return lies between the two
  // setUpdatesEnabled calls, so painting cannot stay switched off.
  m_form->ListView->setUpdatesEnabled(false);
  m_form->clearRows();
  AddEvents(events.get());
  m_form->ListView->setUpdatesEnabled(true);
  return S_OK;
}

// Turns each record into a row. The category and message are resource ids, looked up in the
// library the record names, or in the default resources when it names none.
void TEventLogView::AddEvents(IEventLog_EnumEvents* pEvents) {
  if (!m_form || !pEvents) return;
  const DWORD count = pEvents->GetCount();
  for (DWORD i = 0; i < count; ++i) {
    const std::u16string library = eventText(pEvents->GetText3(i));
    std::string narrow;
    bool loadable = true;
    if (!library.empty()) {
      loadable = qx::isPlainResourceName(library);
      narrow = QString::fromStdU16String(library).toStdString();
    }
    // A library that cannot be loaded (or is named by a path) gives empty texts.
    auto text = [&](DWORD id) -> std::u16string {
      // An id of 0 means that the record has no such text.
      if (!loadable || id == 0) return {};
      TResLoader res(narrow.empty() ? nullptr : narrow.c_str());
      if (!narrow.empty() && !res.Module()) return {};
      return std::u16string(res.w(id).c_str());
    };
    EventLogRow row;
    row.time = pEvents->GetTime(i);
    row.type = static_cast<DWORD>(pEvents->GetType(i));
    row.code = static_cast<DWORD>(pEvents->GetValue2(i));
    row.source = eventText(pEvents->GetSource(i));
    const auto messageId = static_cast<DWORD>(pEvents->GetValue3(i));
    row.category = text(static_cast<DWORD>(pEvents->GetValue4(i)));
    const std::u16string recordText = eventText(pEvents->GetText1(i));
    // With a message id, the resource text is the description and the record's own text becomes
    // the details. Without one, the record's text is the description and the details stay empty.
    if (messageId != 0) {
      row.description = text(messageId);
      row.details = recordText;
    } else {
      row.description = recordText;
    }
    row.helpContext = static_cast<DWORD>(pEvents->GetValue5(i));
    row.helpFile = eventText(pEvents->GetText4(i));
    m_form->AddEventRow(row);
  }
  // AddEventRow scrolls to each row it inserts, which may be in the middle of the list; this
  // brings the newest row back into view.
  if (m_form->rowCount() > 0) m_form->ListView->scrollToItem(m_form->ListView->topLevelItem(m_form->rowCount() - 1));
}

// Returns S_FALSE when the user declines. The rows are removed only after the log itself has been
// cleared, and the handler stays connected, so new records keep arriving.
HRESULT TEventLogView::ClearLog() {
  if (!m_form || !m_pObject) return E_FAIL;
  const auto question = TResLoader().w(qx::editctl::IDS_EVENTLOG_CLEARQUESTION);
  QWidget* main = QApplication::activeWindow();
  const std::u16string caption = main ? main->windowTitle().toStdU16String() : std::u16string();
  if (LangMessageBox(nullptr, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION, 0, nullptr, nullptr, 0) !=
      IDYES)
    return S_FALSE;
  // Read after the question is answered, so it names the log selected at that moment.
  std::string name;
  if (!selectedLogName(name)) return E_FAIL;
  qx::ComPtr<IWriteEventLog> log;
  HRESULT hr = m_pObject->QueryEventLog(name.c_str(), IID_IWriteEventLog, log.put_void());
  if (SUCCEEDED(hr)) hr = log->Clear();
  if (FAILED(hr)) return hr;
  const BYTE notify = m_bNotify;
  m_bNotify = 0;
  m_form->clearRows();
  m_bNotify = notify;
  return S_OK;
}

void TEventLogView::ShowHelp() {
  if (!m_form) return;
  const EventLogRow* row = m_form->selectedRowData();
  if (!row || row->helpContext == 0 || row->helpFile.empty()) return;
  // Only a file of the installation's documentation is opened.
  const std::u16string path = qx::editctl::EventLogHelpPath(row->helpFile);
  // A missing file or one outside the folder opens nothing and shows no message.
  if (path.empty()) return;
  qx::fw::ShowHelpContext(path, row->helpContext);
}

TEventLogViewForm* TEventLogView::form() const { return m_form.data(); }
