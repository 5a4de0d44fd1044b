// The communication pages of the portable collectors: the link to the device, its status and
// clock, the routes held in a PCX-45 and the reads of a PCX-25.
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <cmath>
#include <thread>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "devices.h"
#include "qx/com.h"
#include "qxbasecf/userprop.h"
#include "qx/oleauto.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "qx/ui/window.h"
#include "qxcontsup/qxcontsup.h"
#include "qxfw/registry.h"
#include "qxfwui/controls.h"

namespace pageviewers {

// ---- texts ----

QString DeviceErrorText(DeviceModel model, LONG code, HRESULT hr) {
  // Codes beyond a table have no text of their own (ids past it belong to other texts): they
  // read like code 0, as do the gaps of the tables.
  const LONG last = model == DeviceModel::Pcx45 ? 20 : 14;
  // Example: for a PCX-45, code 20 is still looked up as the base id plus 20, while code 21 falls
  // through to the general text. For a PCX-25 the last code looked up is 14.
  if (code > 0 && code <= last) {
    const QString own = resText((model == DeviceModel::Pcx45 ? IDS_PCX45_ERRORS : IDS_PCX25_ERRORS) + code);
    if (!own.isEmpty()) return own;
  }
  // The general text describes the HRESULT, so a failure without a device code of its own still
  // tells the user something.
  return resText(IDS_ERROR) + QStringLiteral("!\n") + qx::toQString(FormatHResultText(hr, u".").view());
}

// Converts bytes to kilobytes with one decimal. Subtracting 0.5 before rounding up makes an exact
// half go down: 1280 bytes are 1.25 KB, 12.5 tenths, and give 1.2. 1536 bytes give 1.5, and 2048
// give plain 2 because %g drops the zero.
QString FreeMemoryText(double bytes) {
  return QString::asprintf("%g", std::ceil(bytes / 1024.0 * 10.0 - 0.5) * 0.1);
}

// Shows the time as it is held in the FILETIME, without a time zone conversion and without
// seconds, in a form like "2004-03-07   09:05". A value that cannot be converted gives an empty
// text.
QString DeviceClockText(const FILETIME& clock) {
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&clock, &st)) return {};
  return QString::asprintf("%d-%02d-%02d   %02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
}

namespace {
// Ends right after the caption of the free memory, because the two models compute that figure
// differently; the caller appends its own number.
QString statusTail(const FILETIME& clock) {
  return QStringLiteral(" ") + resText(IDS_DEVICE_CLOCK) + QStringLiteral(":   ") + DeviceClockText(clock) +
         QStringLiteral("\n ") + resText(IDS_FREE_MEMORY) + QStringLiteral(":   ");
}
// Forms the first line of the status and ends it with a line break, so that statusTail can follow
// directly. The head is the model text for a PCX-45 and the name reported by the device for a
// PCX-25.
QString versionLine(const QString& head, LONG version, LONG serial) {
  return QStringLiteral(" ") + head + QStringLiteral("   ") + resText(IDS_VERSION) +
         QString::asprintf(": %d,   ", static_cast<int>(version)) + resText(IDS_DEVICE_SERIAL) +
         QString::asprintf(": %d", static_cast<int>(serial)) + QStringLiteral("\n");
}
// The device's 8-bit name in the device code page, up to its first zero.
QString deviceNameText(const BYTE (&name)[32]) {
  // The count is bounded by the array size as well as by a zero byte, since a name that fills all
  // 32 bytes has no terminator.
  int n = 0;
  while (n < 32 && name[n]) ++n;
  char16_t wide[32] = {};
  // Code page 1251 has one byte per character, so 32 wide characters are enough for the longest
  // name. An empty name skips the call, which does not accept a length of zero. If the conversion
  // yields nothing, the bytes are shown as Latin-1 instead of being lost.
  const int w = n ? MultiByteToWideChar(1251, 0, reinterpret_cast<const char*>(name), n, wide, 32) : 0;
  return w > 0 ? QString::fromUtf16(wide, w) : QString::fromLatin1(reinterpret_cast<const char*>(name), n);
}
}  // namespace

// Joins the three pieces into the memo text: the version line, then the clock and free memory
// lines, then the number that completes the last one.
QString Pcx45StatusText(const PCX45STATUSREC_tag& status) {
  return versionLine(resText(IDS_PCX45_ANALYZER), status.Version, status.SerialNumber) +
         statusTail(status.DeviceTime) + FreeMemoryText(status.FreeMemory);
}

Pcx25StatusTexts Pcx25StatusText(const PCX25STATUSREC_tag& status) {
  Pcx25StatusTexts t;
  // The cast comes before the multiplication so that the product is formed in 64 bits. 70000 times
  // 70000 is 4900000000, which no longer fits in 32 bits.
  const long long kb = static_cast<long long>(status.FreeMemoryFactor1) * status.FreeMemoryFactor2;
  t.memo = versionLine(deviceNameText(status.DeviceName), status.Version, status.SerialNumber) +
           statusTail(status.DeviceTime) + QString::number(kb);
  // The two counters are returned apart from the memo text because ShowDeviceStatus puts them into
  // labels of their own.
  t.points = QString::number(status.PointCount);
  t.measuredPoints = QString::number(status.MeasuredPointCount);
  return t;
}

// Splits at the last backslash: Plant\Shop\Pump gives Plant\Shop and Pump. Without a backslash the
// first part is empty and the whole path is the second; a path ending in a backslash has an empty
// second part.
std::pair<QString, QString> SplitMachinePath(const QString& path) {
  const qsizetype cut = path.lastIndexOf(u'\\');
  if (cut < 0) return {QString(), path};
  return {path.left(cut), path.mid(cut + 1)};
}

// ---- the form ----

namespace {
// The enabled argument sets the state before a connection exists. Connect is the one button that
// starts enabled; SetConnectedControls switches the others on later.
QPushButton* makeDeviceButton(QWidget* parent, int x, int y, int w, int h, bool enabled) {
  auto* b = new QPushButton(parent);
  b->setGeometry(x, y, w, h);
  b->setEnabled(enabled);
  return b;
}
QComboBox* makeDropDown(QWidget* parent, int x, int y, int w, int h) {
  auto* c = new QComboBox(parent);
  c->setGeometry(x, y, w, h);
  c->setEditable(false);
  return c;
}
}  // namespace

// One form serves both models. It is built in the PCX-45 arrangement, and LoadData rearranges it
// for a PCX-25 by hiding the route list with its buttons and showing Panel_25.
TDeviceConnectionViewerForm::TDeviceConnectionViewerForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("DeviceConnectionViewerForm"));
  QWidget* box = scrollContent();
  GroupBox_Connection = new QGroupBox(box);
  GroupBox_Connection->setGeometry(10, 5, 480, 75);
  lblNamePort = makeLabel(GroupBox_Connection, 15, 15, 200, 15);
  cbbDataPort = makeDropDown(GroupBox_Connection, 220, 13, 60, 21);
  // The position of an item matters as well as its text: the text is passed to the device on
  // connecting, but the index is what SaveData stores. Reordering the list would change the
  // meaning of stored settings.
  cbbDataPort->addItems({"COM1", "COM2", "COM3", "COM4"});
  lblNameRate = makeLabel(GroupBox_Connection, 15, 45, 200, 15);
  cbbDataRate = makeDropDown(GroupBox_Connection, 220, 43, 69, 21);
  // The order matters here too. SaveData stores the index, and Connect passes the index plus one
  // instead of the rate itself.
  cbbDataRate->addItems({"4800", "9600", "19200", "57600", "115200"});
  lblNameInfo = makeLabel(box, 15, 90, 250, 15);
  Memo = new QPlainTextEdit(box);
  Memo->setGeometry(10, 110, 480, 45);
  Memo->setReadOnly(true);
  Memo->setBackgroundRole(QPalette::Button);
  btnTimeSync = makeDeviceButton(box, 330, 160, 160, 22, false);
  GroupBox_Route = new QGroupBox(box);
  GroupBox_Route->setGeometry(10, 190, 480, 215);
  GroupBox_Route->setEnabled(false);
  ListView_Routes = new QTreeWidget(GroupBox_Route);
  ListView_Routes->setGeometry(15, 15, 450, 95);
  ListView_Routes->setRootIsDecorated(false);
  ListView_Routes->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView_Routes->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView_Routes->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView_Routes->setColumnCount(3);
  ListView_Routes->setColumnWidth(0, 220);
  ListView_Routes->setColumnWidth(1, 90);
  ListView_Routes->setColumnWidth(2, 100);
  ListView_Routes->setEnabled(false);
  btnReadData = makeDeviceButton(GroupBox_Route, 200, 115, 120, 22, false);
  btnDeleteRoute = makeDeviceButton(GroupBox_Route, 345, 115, 120, 22, false);
  Bevel1 = new QFrame(GroupBox_Route);
  Bevel1->setGeometry(0, 135, 480, 2);
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->hide();
  cbbDataRoute = makeDropDown(GroupBox_Route, 15, 150, 450, 21);
  cbbDataRoute->setEnabled(false);
  btnLoadRoute = makeDeviceButton(GroupBox_Route, 344, 175, 120, 22, false);
  Panel_Button = new qx::fwui::TPanel(box);
  Panel_Button->setGeometry(10, 395, 480, 50);
  Panel_Button->setBevelOuter(qx::fwui::bvLowered);
  btnConnect = makeDeviceButton(Panel_Button, 50, 15, 160, 22, true);
  btnBreak = makeDeviceButton(Panel_Button, 250, 15, 160, 22, false);
  Panel_25 = new qx::fwui::TPanel(box);
  Panel_25->setGeometry(8, 450, 400, 120);
  Panel_25->setBevelOuter(qx::fwui::bvNone);
  // Stays hidden on a PCX-45 page. For a PCX-25, LoadData moves it into the route group, so that
  // it is then enabled and disabled along with that group.
  Panel_25->hide();
  lblNamePointCount = makeLabel(Panel_25, 10, 8, 250, 15);
  lblDataPointCnt = makeLabel(Panel_25, 265, 6, 100, 18, true);
  lblNameMeasPointsCnt = makeLabel(Panel_25, 10, 33, 250, 15);
  lblDataMeasPointsCnt = makeLabel(Panel_25, 265, 31, 100, 18, true);
  btnReadDataRoute = makeDeviceButton(Panel_25, 10, 60, 180, 22, false);
  btnReadDataOutRoute = makeDeviceButton(Panel_25, 200, 60, 180, 22, false);
  lblDataPointCnt->setText(QStringLiteral("-"));
  lblDataMeasPointsCnt->setText(QStringLiteral("-"));

  lblNamePort->setText(fieldCaption(12148));
  lblNameRate->setText(fieldCaption(12149));
  lblNameInfo->setText(fieldCaption(12156));
  btnTimeSync->setText(resText(12150));
  btnReadData->setText(resText(12151));
  btnDeleteRoute->setText(resText(12152));
  btnLoadRoute->setText(resText(12153));
  btnConnect->setText(resText(12154));
  btnBreak->setText(resText(12155));
  ListView_Routes->setHeaderLabels({resText(12157), resText(12158), resText(12159)});
  lblNamePointCount->setText(fieldCaption(12164));
  lblNameMeasPointsCnt->setText(fieldCaption(12165));
  btnReadDataRoute->setText(resText(12166));
  btnReadDataOutRoute->setText(resText(12167));
  // The starting choice is COM2 at 57600. LoadData may replace it with the stored one, and for a
  // PCX-25 it refills the rate list first.
  cbbDataPort->setCurrentIndex(1);
  cbbDataRate->setCurrentIndex(3);
}

void TDeviceConnectionViewerForm::showEvent(QShowEvent* e) {
  TBaseViewerForm::showEvent(e);
  // Gives the first column the width left by the other two, less the width of four letters as a
  // reserve. With a reserve of 40 pixels this is 450 - 40 - 90 - 100 = 220. If nothing is left,
  // the width set in the constructor remains.
  const int text = QFontMetrics(ListView_Routes->font()).horizontalAdvance(QStringLiteral("SSSS"));
  const int w = ListView_Routes->width() - text -
                ListView_Routes->columnWidth(1) - ListView_Routes->columnWidth(2);
  if (w > 0) ListView_Routes->setColumnWidth(0, w);
}

// ---- device calls ----

HRESULT TDeviceCallRunner::Run(const std::function<HRESULT()>& call) {
  // The event loop below still delivers events, so a second call could arrive while the first is
  // running. It is turned away with E_PENDING instead of starting another worker.
  if (m_bBusy) return E_PENDING;
  m_bBusy = true;
  // Written by the worker and read after join, which orders the two accesses; no lock is needed.
  HRESULT hr = E_FAIL;
  QEventLoop loop;
  try {
    std::thread worker([&] {
      hr = call();
      // The quit is queued and not called directly. If the call returns before loop.exec has
      // started, the queued quit waits and ends the loop once it runs, whereas a direct quit at
      // that moment would have no effect and the loop would not end.
      QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // The user interface keeps running (and progress events are shown) until the call returns.
    loop.exec();
    // The worker refers to hr, call and loop on this stack, so it has to be finished before the
    // function goes on.
    worker.join();
  } catch (const std::system_error&) {
    // Reached when the thread cannot be started. The call has not been made then, and the busy
    // flag is still cleared below so that later calls are possible.
    hr = E_OUTOFMEMORY;
  }
  m_bBusy = false;
  return hr;
}

namespace {
// The page's IEventHandler: hands the device object's events to the page while it lives.
class TDeviceEventSink : public TUnknownT<TUnknown, IEventHandler> {
 public:
  // Holds a plain pointer to the page without a reference. The page must therefore call Detach
  // before it goes away, because the event source may keep the sink longer than the page lives.
  explicit TDeviceEventSink(TCollectorConnectionViewer* page) : TUnknownT(nullptr), m_pPage(page) {}
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IEventHandler) return ReturnInterface(static_cast<IEventHandler*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override {
    // The pointer is read once into a local, so the test and the use see the same value even if
    // Detach runs on another thread in between.
    TCollectorConnectionViewer* page = m_pPage;
    return page ? page->OnDeviceEvent(pSender, dwType, pData) : S_FALSE;
  }
  HRESULT EvSourceTerminated(IUnknown* pSender) override {
    TCollectorConnectionViewer* page = m_pPage;
    return page ? page->OnDeviceTerminated(pSender) : S_FALSE;
  }
  void Detach() { m_pPage = nullptr; }

 private:
  // Atomic because events can arrive on a thread other than the one that calls Detach.
  std::atomic<TCollectorConnectionViewer*> m_pPage;
};

template <class T>
void releaseInto(T*& p) {
  // Setting the pointer to null makes a repeated call harmless. Connect, Disconnect and
  // FinalRelease can therefore all run through ReleaseLinks without keeping track of what is still
  // open.
  if (p) p->Release();
  p = nullptr;
}

int selectedRow(const QTreeWidget* list) {
  const QList<QTreeWidgetItem*> sel = list->selectedItems();
  // -1 stands for no selection; callers test for it before using the row.
  return sel.isEmpty() ? -1 : list->indexOfTopLevelItem(sel.first());
}

void selectRow(QTreeWidget* list, int row) {
  // A row outside the list yields no item, and the selection then stays as it was.
  QTreeWidgetItem* item = list->topLevelItem(row);
  if (!item) return;
  list->clearSelection();
  list->setCurrentItem(item);
  item->setSelected(true);
  list->scrollToItem(item);
}

// The data role that keeps a row's index in the device's route list.
constexpr int kRouteIndexRole = Qt::UserRole + 1;
}  // namespace

TCollectorConnectionViewer::TCollectorConnectionViewer(IUnknown* outer, DeviceModel model, const GUID& served,
                                                       const GUID& page)
    : TPageBase(outer, served, page), m_model(model), m_PlantsRoot(INVALID_OBJID) {
  m_bOpenDataStorage = 0;  // the page talks to the device object, not to its data
}

TCollectorConnectionViewer::~TCollectorConnectionViewer() = default;

TCollectorPCX45ConnectionViewer::TCollectorPCX45ConnectionViewer(IUnknown* outer)
    : TCollectorConnectionViewer(outer, DeviceModel::Pcx45, CLSID_CollectorPCX45,
                                 CLSID_CollectorPCX45ConnectionViewer) {}

TCollectorPCX25ConnectionViewer::TCollectorPCX25ConnectionViewer(IUnknown* outer)
    : TCollectorConnectionViewer(outer, DeviceModel::Pcx25, CLSID_CollectorPCX25,
                                 CLSID_CollectorPCX25ConnectionViewer) {}

// The order matters: the wait window and cursor go first, then the links, where the event
// subscription is cancelled, and then the sink is detached before its reference is dropped. The
// base class comes last, while no event can reach the page through the sink any more.
void TCollectorConnectionViewer::FinalRelease() {
  EndWait();
  ReleaseLinks();
  releaseInto(m_pDeviceRoutes);
  if (m_pEventHandler) {
    static_cast<TDeviceEventSink*>(m_pEventHandler.get())->Detach();
    m_pEventHandler.reset();
  }
  TBaseViewer::FinalRelease();
}

HRESULT TCollectorConnectionViewer::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  // Reset first, so that a missing container, a failed call or a root without such a child leaves
  // an invalid id and not the one of the previous container.
  m_PlantsRoot = INVALID_OBJID;
  if (pContainer) {
    OBJID root;
    qx::ObjInfoHolder top;
    if (SUCCEEDED(pContainer->GetRootObject(&root)) &&
        SUCCEEDED(pContainer->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID, top.get()))) {
      for (DWORD i = 0; i < top->nCount; ++i) {
        if (top->aClassId[i] != CLSID_PlantRootNode) continue;
        m_PlantsRoot = top->aObjectId[i];
        break;
      }
    }
  }
  return TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
}

HRESULT TCollectorConnectionViewer::UnbindFromObject() {
  // An enabled Break button is the sign of an open connection, as set by SetConnectedControls. The
  // device is disconnected while the container and the target object are still bound.
  if (m_pPageForm && m_pPageForm->btnBreak->isEnabled()) Disconnect();
  m_PlantsRoot = INVALID_OBJID;
  const HRESULT hr = TBaseViewer::UnbindFromObject();
  // If the base class has given up the form, the typed pointer to it must go too. The handler flag
  // is cleared with it, so that the next form gets its own connection to the route list.
  if (!m_pForm) {
    m_pPageForm = nullptr;
    m_bRoutesHandler = false;
  }
  return hr;
}

void TCollectorConnectionViewer::ReleaseLinks() {
  // The subscription is cancelled before the event source is released, since the cookie is
  // meaningful just to that source. m_bAdvised keeps this from happening without a successful
  // Advise.
  if (m_pEventSource && m_bAdvised) m_pEventSource->Unadvise(m_dwEventCookie);
  m_bAdvised = false;
  // Holds no reference, so it is cleared and not released. Once it is null, OnDeviceEvent rejects
  // whatever still arrives.
  m_pEventIdentity = nullptr;
  releaseInto(m_pEventSource);
  releaseInto(m_pOutPoints45);
  releaseInto(m_pOutPoints25);
  releaseInto(m_pVibroLink);
  releaseInto(m_pLink45);
  releaseInto(m_pLink25);
}

HRESULT TCollectorConnectionViewer::LoadData() {
  // The page is filled once for each form. A later load would otherwise connect the handlers a
  // second time and clear the status of an open connection.
  if (m_pForm) return S_OK;
  auto* form = EnsureForm(m_pPageForm);
  form->Memo->clear();
  form->ListView_Routes->clear();
  const bool pcx25 = m_model == DeviceModel::Pcx25;
  if (pcx25) {
    form->cbbDataRate->clear();
    // The rate list of a PCX-25 starts at 9600, so the same index means another rate: index 3 is
    // 115200 here and 57600 on a PCX-45. The stored index thus refers to the list of the model.
    form->cbbDataRate->addItems({"9600", "19200", "57600", "115200", "230400"});
    form->cbbDataRate->setCurrentIndex(3);
    for (QWidget* w : {static_cast<QWidget*>(form->ListView_Routes), static_cast<QWidget*>(form->btnReadData),
                       static_cast<QWidget*>(form->btnDeleteRoute), static_cast<QWidget*>(form->btnTimeSync)})
      w->hide();
    form->Bevel1->show();
    // Moved into the route group, the panel takes the place of the hidden route list. A change of
    // parent hides a widget, so show has to follow.
    form->Panel_25->setParent(form->GroupBox_Route);
    form->Panel_25->move(5, 10);
    form->Panel_25->show();
  }
  // The port and baud last used; indexes outside the lists keep the defaults.
  if (m_pBoundContainer && m_TargetObjid != INVALID_OBJID) {
    // Reads back the pair written by SaveData, the port index first and the rate index second. An
    // array with any other number of values is ignored.
    qx::ComPtr<IUserPropStorage> props;
    qx::ComPtr<IIntArray> values;
    if (SUCCEEDED(m_pBoundContainer->OpenObject(&m_TargetObjid, nullptr, IID_IUserPropStorage, props.put_void(), 0)) &&
        props && SUCCEEDED(props->GetUserProp(0, 0, CLSID_IntArray, IID_IIntArray, values.put_void())) && values &&
        values->GetCount() == 2 && values->Ary()) {
      // The values are unsigned, so an index of -1 saved from an empty selection comes back as a
      // huge number and fails the range checks below.
      const ULONG port = values->Ary()[0];
      const ULONG baud = values->Ary()[1];
      if (port < static_cast<ULONG>(form->cbbDataPort->count()))
        form->cbbDataPort->setCurrentIndex(static_cast<int>(port));
      if (baud < static_cast<ULONG>(form->cbbDataRate->count()))
        form->cbbDataRate->setCurrentIndex(static_cast<int>(baud));
    }
  }
  // The routes of the container that can be written into the device.
  m_aRouteNodes.clear();
  // The combo box and m_aRouteNodes are filled in parallel: item i of the one belongs to entry i
  // of the other. LoadRoute relies on this to find the node of the chosen route.
  form->cbbDataRoute->clear();
  if (m_pBoundContainer) {
    // The search for routes starts at the target object. Without a valid target it starts at the
    // first plant root node the container reports, and failing that at the root of the container.
    OBJID start = m_TargetObjid;
    if (start == INVALID_OBJID) {
      qx::ObjInfoHolder globals;
      qx::ComPtr<IObjectContainerGlobals> g;
      if (SUCCEEDED(m_pBoundContainer->QueryInterface(IID_IObjectContainerGlobals, g.put_void())) &&
          SUCCEEDED(g->GetGlobalObjectInfo(CLSID_PlantRootNode, F_OBJINFO_OBJID, globals.get())) && globals->nCount)
        start = globals->aObjectId[0];
      else
        m_pBoundContainer->GetRootObject(&start);
    }
    qx::ObjInfoHolder routes;
    if (SUCCEEDED(m_pBoundContainer->FindSubChildren(&start, &CLSID_RouteNode, nullptr, 0,
                                                      F_OBJINFO_OBJID | F_OBJINFO_PATH, routes.get()))) {
      const std::vector<std::u16string> paths = routes.names();
      // The loop is bounded by both counts, because the ids and the paths come from two separate
      // arrays.
      for (DWORD i = 0; i < routes->nCount && i < paths.size(); ++i) {
        form->cbbDataRoute->addItem(qx::toQString(paths[i]));
        m_aRouteNodes.push_back(routes->aObjectId[i]);
      }
      if (!m_aRouteNodes.empty()) form->cbbDataRoute->setCurrentIndex(0);
      form->cbbDataRoute->update();
    }
  }
  // Handlers.
  QObject::connect(form->btnConnect, &QPushButton::clicked, form, [this] { Connect(); });
  QObject::connect(form->btnBreak, &QPushButton::clicked, form, [this] { Disconnect(); });
  QObject::connect(form->btnLoadRoute, &QPushButton::clicked, form, [this] { LoadRoute(); });
  for (QComboBox* c : {form->cbbDataPort, form->cbbDataRate})
    QObject::connect(c, &QComboBox::currentIndexChanged, form, [this, c] { DataChanged(c); });
  if (pcx25) {
    // The argument tells the two reads apart: true reads the data of the route, false the data
    // taken outside it, which is then offered in a dialog.
    QObject::connect(form->btnReadDataRoute, &QPushButton::clicked, form, [this] { ReadPcx25(true); });
    QObject::connect(form->btnReadDataOutRoute, &QPushButton::clicked, form, [this] { ReadPcx25(false); });
  } else {
    QObject::connect(form->btnTimeSync, &QPushButton::clicked, form, [this] { TimeSync(); });
    QObject::connect(form->btnReadData, &QPushButton::clicked, form, [this] { ReadData(); });
    QObject::connect(form->btnDeleteRoute, &QPushButton::clicked, form, [this] { DeleteRoute(); });
  }
  return S_OK;
}

// Stores the two indexes as a user property of the target object. The order of the two Add calls
// is the one LoadData reads back, so both have to change together. Without a container, a valid
// target or a form there is nothing to save and the result is S_FALSE.
HRESULT TCollectorConnectionViewer::SaveData() {
  if (!m_pBoundContainer || m_TargetObjid == INVALID_OBJID || !m_pPageForm) return S_FALSE;
  qx::ComPtr<IUserPropStorage> props;
  HRESULT hr = m_pBoundContainer->OpenObject(&m_TargetObjid, nullptr, IID_IUserPropStorage, props.put_void(), 0);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IIntArray> values;
  hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_SERVER, IID_IIntArray, values.put_void());
  if (FAILED(hr)) return hr;
  values->Add(static_cast<ULONG>(m_pPageForm->cbbDataPort->currentIndex()));
  values->Add(static_cast<ULONG>(m_pPageForm->cbbDataRate->currentIndex()));
  return props->SetUserProp(0, 0, CLSID_IntArray, values.get());
}

// ---- wait window, status bar, errors ----

void TCollectorConnectionViewer::BeginWait(int kind) {
  // Override cursors form a stack, so each one set has to be restored exactly once. The flag
  // allows a second BeginWait without a second cursor, and EndWait then needs to restore just one.
  if (!m_bWaitCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
  m_bWaitCursor = true;
  m_nWaitKind = kind;
  if (!m_pWaitForm) m_pWaitForm = new TFormMessage(m_pPageForm);
  if (m_pPageForm) {
    m_pWaitForm->label1()->setFont(m_pPageForm->font());
    m_pWaitForm->panel1()->setFont(m_pPageForm->font());
  }
  QString text;
  // Kinds 1, 2 and 6 have fixed texts. The others, such as 3, 4 and 5 used below, show
  // m_sWaitText, so a caller has to set that before it makes its device call.
  switch (kind) {
    case 1: text = resText(IDS_CONNECTING) + QStringLiteral(".\n") + resText(IDS_WAIT_LONG); break;
    case 2: text = resText(IDS_DISCONNECTING) + QStringLiteral(".\n") + resText(IDS_WAIT_LONG); break;
    case 6: text = resText(IDS_SAVING_DATA); break;
    default: text = m_sWaitText; break;
  }
  m_pWaitForm->SetMessageText(text.toStdString());
  // The window keeps the user from operating the page while the event loop of the runner goes on
  // delivering events.
  m_pWaitForm->setWindowModality(Qt::ApplicationModal);
  m_pWaitForm->show();
  m_pWaitForm->repaint();
}

void TCollectorConnectionViewer::EndWait() {
  if (m_bWaitCursor) QApplication::restoreOverrideCursor();
  m_bWaitCursor = false;
  if (m_pWaitForm) {
    // The member is cleared before the window is closed, so events handled during the closing find
    // no wait window. A second EndWait does nothing; this occurs regularly, as ShowDeviceError
    // calls it after DeviceCall already has.
    TFormMessage* form = m_pWaitForm;
    m_pWaitForm = nullptr;
    form->Button1Click();
    delete form;
  }
}

// The common frame for lengthy device commands: it shows the wait window, runs the call on a
// worker thread and closes the window again. The call must not touch widgets, since it does not
// run on the user interface thread. Callers copy the link pointers into locals and let the call
// use those.
HRESULT TCollectorConnectionViewer::DeviceCall(int kind, const std::function<HRESULT()>& call) {
  // The page stays alive until the call is over, whatever the events handled meanwhile do.
  IUnknown* keep = GetControllingUnknown();
  keep->AddRef();
  BeginWait(kind);
  const HRESULT hr = m_Runner.Run(call);
  EndWait();
  keep->Release();
  return hr;
}

LONG TCollectorConnectionViewer::DeviceErrorCode() {
  // Stays 0 when no link is open, and DeviceErrorText then describes the HRESULT. Callers must
  // show an error before they release the links, because the code is asked from the link.
  LONG code = 0;
  if (m_pLink45)
    m_pLink45->GetLastErrorCode(&code);
  else if (m_pLink25)
    m_pLink25->GetLastErrorCode(&code);
  return code;
}

void TCollectorConnectionViewer::ShowDeviceError(HRESULT hr) {
  // The wait window is application modal and would stand in the way of the message, so it has to
  // be closed first.
  EndWait();
  const QString text = DeviceErrorText(m_model, DeviceErrorCode(), hr);
  const QString caption = resText(m_model == DeviceModel::Pcx45 ? IDS_PCX45_ANALYZER : IDS_PCX25_COLLECTOR);
  MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.utf16()), reinterpret_cast<LPCWSTR>(caption.utf16()),
              MB_OK | MB_ICONWARNING);
}

// Shows the status returned by a device command. A missing status or one without the template of
// the model gives E_FAIL. If the form is gone, the result is still S_OK, as the status itself was
// usable.
HRESULT TCollectorConnectionViewer::ShowDeviceStatus(IUnknown* status) {
  if (!status) return E_FAIL;
  if (m_model == DeviceModel::Pcx45) {
    qx::ComPtr<IPCX45StatusTemplate> t;
    if (FAILED(status->QueryInterface(IID_IPCX45StatusTemplate, t.put_void())) || !t || !t->GetPtr()) return E_FAIL;
    if (m_pPageForm) m_pPageForm->Memo->setPlainText(Pcx45StatusText(*t->GetPtr()));
    return S_OK;
  }
  qx::ComPtr<IPCX25StatusTemplate> t;
  if (FAILED(status->QueryInterface(IID_IPCX25StatusTemplate, t.put_void())) || !t || !t->GetPtr()) return E_FAIL;
  if (m_pPageForm) {
    const Pcx25StatusTexts texts = Pcx25StatusText(*t->GetPtr());
    m_pPageForm->Memo->setPlainText(texts.memo);
    m_pPageForm->lblDataPointCnt->setText(texts.points);
    m_pPageForm->lblDataMeasPointsCnt->setText(texts.measuredPoints);
  }
  return S_OK;
}

void TCollectorConnectionViewer::SetProgress(int position) {
  // The position is remembered even when there is no progress display at the moment.
  m_nProgress = position;
  if (m_pProgress) m_pProgress->SetPosition(position);
}

void TCollectorConnectionViewer::SetStatusText(const QString& text) {
  if (m_pStatusText) m_pStatusText->SetCaption(reinterpret_cast<LPCWSTR>(text.utf16()));
}

// ---- progress ----

HRESULT TCollectorConnectionViewer::OnDeviceEvent(IUnknown* pSender, DWORD dwType, IUnknown* pData) {
  // Progress arrives without a data object; events that carry one are acknowledged and otherwise
  // ignored.
  if (pData) return S_OK;
  // Two interface pointers of one object may differ, so the sender is asked for IUnknown, which
  // COM keeps the same for an object. Events from other senders, or after the links were released,
  // are answered with S_FALSE.
  IUnknown* identity = m_pEventIdentity;
  qx::ComPtr<IUnknown> sender;
  if (!identity || !pSender || FAILED(pSender->QueryInterface(IID_IUnknown, sender.put_void())) ||
      sender.get() != identity)
    return S_FALSE;
  const LONG type = static_cast<LONG>(dwType);
  // Events can come in on another thread, but widgets may be used just on the user interface
  // thread. In that case the update is posted there, with the type copied into the lambda.
  if (qx::ui::isGuiThread())
    ApplyProgress(type);
  else
    PostToGui([this, type] { ApplyProgress(type); });
  return S_OK;
}

HRESULT TCollectorConnectionViewer::OnDeviceTerminated(IUnknown*) {
  if (qx::ui::isGuiThread())
    SetProgress(0);
  else
    PostToGui([this] { SetProgress(0); });
  return S_OK;
}

// Interprets the event type: -1 ends the operation and closes the wait window, 0 reports that
// reading is done, and other values are a percentage.
void TCollectorConnectionViewer::ApplyProgress(LONG type) {
  if (type == -1) {
    SetProgress(0);
    SetStatusText(QString());
    if (m_pWaitForm) {
      m_pWaitForm->SetMessageText(std::string());
      m_pWaitForm->Button1Click();
    }
    return;
  }
  if (type == 0) {
    SetProgress(0);
    // Kept in the member as well as shown, so that a wait window opened later with a general kind
    // would start with this text.
    m_sWaitText = resText(IDS_READING_DONE) + QStringLiteral("...");
    if (m_pWaitForm) m_pWaitForm->SetMessageText(m_sWaitText.toStdString());
    return;
  }
  // The unsigned comparison covers both ends with one test: 37 stays 37, 250 becomes 100, and a
  // negative value other than -1 turns into a very large number and becomes 100 too.
  const int percent = static_cast<DWORD>(type) > 100 ? 100 : static_cast<int>(type);
  SetProgress(percent);
  if (m_pWaitForm) {
    m_sWaitText = resText(IDS_READING_DATA) + QString::asprintf(" (%d%%)", percent);
    m_pWaitForm->SetMessageText(m_sWaitText.toStdString());
    // Paints at once, so the new percentage does not wait for the next paint event.
    m_pWaitForm->repaint();
  }
}

// ---- connect and disconnect ----

void TCollectorConnectionViewer::SetConnectedControls(bool connected) {
  auto* f = m_pPageForm;
  if (!f) return;
  const bool pcx25 = m_model == DeviceModel::Pcx25;
  f->GroupBox_Route->setEnabled(connected);
  for (QWidget* w : {static_cast<QWidget*>(f->btnConnect), static_cast<QWidget*>(f->GroupBox_Connection),
                     static_cast<QWidget*>(f->lblNamePort), static_cast<QWidget*>(f->lblNameRate),
                     static_cast<QWidget*>(f->cbbDataPort), static_cast<QWidget*>(f->cbbDataRate)})
    w->setEnabled(!connected);
  f->btnBreak->setEnabled(connected);
  f->cbbDataRoute->setEnabled(connected);
  f->btnLoadRoute->setEnabled(connected);
  if (pcx25) {
    f->Panel_25->setEnabled(connected);
    f->btnReadDataRoute->setEnabled(connected);
    f->btnReadDataOutRoute->setEnabled(connected);
  } else {
    f->ListView_Routes->setEnabled(connected);
    f->btnTimeSync->setEnabled(connected);
    // Enabled here in general; on connecting, UpdateReadButton narrows it down once the routes of
    // the device have been listed.
    f->btnReadData->setEnabled(connected);
    f->btnDeleteRoute->setEnabled(connected);
  }
}

// Opens the interfaces of the device object, subscribes to its events, and then makes the
// connection itself on the worker thread. Interfaces left over from an earlier attempt are
// released first.
void TCollectorConnectionViewer::Connect() {
  if (m_Runner.Busy() || !m_pPageForm) return;
  ReleaseLinks();
  if (!m_pBoundContainer) return;
  const bool pcx25 = m_model == DeviceModel::Pcx25;
  // All interfaces come from the same target object; only the interface id differs.
  auto open = [this](REFIID iid, void** out) {
    return m_pBoundContainer->OpenObject(&m_TargetObjid, nullptr, iid, out, 0);
  };
  HRESULT hr = pcx25 ? open(IID_ICollectorPcx25, reinterpret_cast<void**>(&m_pLink25))
                     : open(IID_ICollectorPcx45, reinterpret_cast<void**>(&m_pLink45));
  // The interface for the stored routes is opened for a PCX-45 alone. LoadRoute uses the fact that
  // m_pVibroLink is null on a PCX-25 to choose its call.
  if (SUCCEEDED(hr) && !pcx25) hr = open(IID_ICollectorPcx45Vibro, reinterpret_cast<void**>(&m_pVibroLink));
  if (SUCCEEDED(hr))
    hr = pcx25 ? open(IID_ICollectorPcx25RoutePoints, reinterpret_cast<void**>(&m_pOutPoints25))
               : open(IID_ICollectorPcx45RoutePoints, reinterpret_cast<void**>(&m_pOutPoints45));
  if (SUCCEEDED(hr)) hr = open(IID_IEventSource, reinterpret_cast<void**>(&m_pEventSource));
  if (FAILED(hr)) {
    // The error is shown before the links are released, because its code is read from the link.
    ShowDeviceError(hr);
    ReleaseLinks();
    return;
  }
  if (m_pEventSource) {
    // The sink is created once and reused by later connections. QueryInterface takes a reference
    // for m_pEventHandler, and the release after it gives up the reference from creation, leaving
    // the member as the owner.
    if (!m_pEventHandler) {
      auto* sink = new TDeviceEventSink(this);
      sink->NondelegatingQueryInterface(IID_IEventHandler, m_pEventHandler.put_void());
      sink->NondelegatingRelease();
    }
    qx::ComPtr<IUnknown> identity;
    m_pEventSource->QueryInterface(IID_IUnknown, identity.put_void());
    // Stored without a reference: m_pEventSource keeps the object alive, and ReleaseLinks clears
    // both. It is set before Advise so that even the first event can be matched with its sender.
    m_pEventIdentity = identity.get();
    m_dwEventCookie = 0;
    m_bAdvised = SUCCEEDED(m_pEventSource->Advise(m_pEventHandler.get(), &m_dwEventCookie, 0, nullptr));
  }
  const std::u16string port = m_pPageForm->cbbDataPort->currentText().toStdU16String();
  // The device gets the position in the list counted from one, not the rate: with index 3 chosen
  // it receives 4, which stands for 57600 on a PCX-45 and 115200 on a PCX-25.
  const LONG baud = m_pPageForm->cbbDataRate->currentIndex() + 1;
  IUnknown* raw = nullptr;
  ICollectorPcx45* link45 = m_pLink45;
  ICollectorPcx25* link25 = m_pLink25;
  hr = DeviceCall(1, [&] {
    return link25 ? link25->Connect(port.c_str(), baud, &raw) : link45->Connect(port.c_str(), baud, &raw);
  });
  // Takes ownership of the returned status before the result is tested, so it is released on the
  // failure path as well.
  auto status = qx::ComPtr<IUnknown>::attach(raw);
  if (FAILED(hr)) {
    ShowDeviceError(hr);
    ReleaseLinks();
    return;
  }
  if (FAILED(ShowDeviceStatus(status.get()))) return;
  if (hr != S_OK) return;
  SetConnectedControls(true);
  if (!pcx25) {
    // The form outlives a connection, so a reconnect must not attach the handler again; the flag
    // is reset when the form is given up.
    if (!m_bRoutesHandler)
      QObject::connect(m_pPageForm->ListView_Routes, &QTreeWidget::itemSelectionChanged, m_pPageForm,
                       [this] { UpdateReadButton(); });
    m_bRoutesHandler = true;
    RefreshDeviceRoutes();
  }
  // The port and baud in use are stored on the next apply.
  m_bModified = 1;
}

void TCollectorConnectionViewer::Disconnect() {
  if (!Linked() || m_Runner.Busy()) return;
  // The secondary interfaces are released before the device is disconnected; the main link is
  // still needed for the call and for its error code.
  releaseInto(m_pOutPoints45);
  releaseInto(m_pOutPoints25);
  releaseInto(m_pVibroLink);
  ICollectorPcx45* link45 = m_pLink45;
  ICollectorPcx25* link25 = m_pLink25;
  const HRESULT hr = DeviceCall(2, [&] { return link25 ? link25->Disconnect() : link45->Disconnect(); });
  // A failed disconnect is reported, but the links are released all the same and the page returns
  // to its unconnected state, from which the user can connect again.
  if (FAILED(hr)) ShowDeviceError(hr);
  ReleaseLinks();
  releaseInto(m_pDeviceRoutes);
  // Tested again because events were handled during the call.
  if (!m_pPageForm) return;
  SetConnectedControls(false);
  m_pPageForm->Memo->clear();
  m_pPageForm->ListView_Routes->clear();
  m_pPageForm->ListView_Routes->update();
  m_pPageForm->lblDataPointCnt->setText(QStringLiteral("-"));
  m_pPageForm->lblDataMeasPointsCnt->setText(QStringLiteral("-"));
}

void TCollectorConnectionViewer::TimeSync() {
  if (!m_pLink45 || m_Runner.Busy()) return;
  IUnknown* raw = nullptr;
  ICollectorPcx45* link = m_pLink45;
  // Set before the call, since kind 3 has no text of its own and shows this one.
  m_sWaitText = resText(12150) + QStringLiteral("...");
  // The command returns a fresh status, so the memo shows the new device clock without a second
  // request.
  const HRESULT hr = DeviceCall(3, [&] { return link->SetDeviceInfo(0, &raw); });
  auto status = qx::ComPtr<IUnknown>::attach(raw);
  if (FAILED(hr))
    ShowDeviceError(hr);
  else
    ShowDeviceStatus(status.get());
}

// ---- routes in a PCX-45 ----

void TCollectorConnectionViewer::RefreshDeviceRoutes() {
  if (!m_pVibroLink || !m_pPageForm || m_Runner.Busy()) return;
  IUnknown* raw = nullptr;
  ICollectorPcx45Vibro* link = m_pVibroLink;
  m_sWaitText = resText(IDS_WAIT_LONG);
  HRESULT hr = DeviceCall(3, [&] { return link->GetRoutes(&raw); });
  auto list = qx::ComPtr<IUnknown>::attach(raw);
  // The previous list is kept until the new answer has arrived and is dropped even if the request
  // failed, so that the indexes in the view never refer to an outdated list.
  releaseInto(m_pDeviceRoutes);
  if (hr == S_OK)
    hr = list ? list->QueryInterface(IID_IObjectArray, reinterpret_cast<void**>(&m_pDeviceRoutes)) : S_FALSE;
  DWORD count = 0;
  if (FAILED(hr))
    ShowDeviceError(hr);
  else if (hr == S_OK && m_pDeviceRoutes)
    count = m_pDeviceRoutes->GetCount();
  QTreeWidget* lv = m_pPageForm->ListView_Routes;
  // The selected row has to be read before the list is cleared below.
  const int remembered = lv->topLevelItemCount() ? selectedRow(lv) : -1;
  lv->setUpdatesEnabled(false);
  {
    // Clearing and refilling would fire the selection handler for half-built contents. The signals
    // are held back, and UpdateReadButton is called once at the end.
    const QSignalBlocker block(lv);
    lv->clear();
    for (DWORD i = 0; i < count; ++i) {
      IUnknown* item = m_pDeviceRoutes->GetItem(i, IID_IPCX45RouteTemplate);
      if (!item) continue;
      auto* route = static_cast<IPCX45RouteTemplate*>(item);
      auto* row = new QTreeWidgetItem(lv);
      row->setText(0, qx::toQString(route->GetName()));
      if (const PCX45ROUTEREC_tag* rec = route->GetPtr()) {
        row->setText(1, QString::number(rec->PointCount));
        row->setText(2, QString::number(rec->MeasurementCount));
      }
      row->setTextAlignment(1, Qt::AlignCenter);
      row->setTextAlignment(2, Qt::AlignCenter);
      // An entry without a route template is skipped, so rows and device indexes can drift apart:
      // if entry 1 is left out, entry 2 stands in row 1. The real index is therefore kept with the
      // row.
      row->setData(0, kRouteIndexRole, static_cast<int>(i));
      item->Release();
    }
    const int rows = lv->topLevelItemCount();
    // Restores the former selection as far as possible: row 4 of a list that now has 3 rows
    // becomes row 2, and without a former selection the first row is taken.
    if (rows > 0) selectRow(lv, remembered < 0 ? 0 : (remembered < rows ? remembered : rows - 1));
  }
  lv->setUpdatesEnabled(true);
  UpdateReadButton();
}

// Reading needs a selected row. The first row has an extra condition, a measurement count other
// than 0 in column 2; the rows after it can be read whatever their count.
void TCollectorConnectionViewer::UpdateReadButton() {
  if (!m_pPageForm) return;
  QTreeWidget* lv = m_pPageForm->ListView_Routes;
  const int row = selectedRow(lv);
  bool enable = lv->topLevelItemCount() > 0 && row >= 0;
  if (enable && row == 0) enable = lv->topLevelItem(0)->text(2).toInt() != 0;
  m_pPageForm->btnReadData->setEnabled(enable);
}

namespace {
// The device route index of the selected row, or -1 when nothing can start: no rows, no
// selection, no link or list, or an index that the last list read does not cover.
int selectedDeviceRoute(QTreeWidget* lv, ICollectorPcx45Vibro* link, IObjectArray* routes) {
  const int row = selectedRow(lv);
  if (row < 0 || !link || !routes) return -1;
  QTreeWidgetItem* item = lv->topLevelItem(row);
  const QVariant stored = item->data(0, kRouteIndexRole);
  // The stored index has priority, and the row number serves just for an item that carries none.
  const int index = stored.isValid() ? stored.toInt() : row;
  if (index < 0 || static_cast<DWORD>(index) >= routes->GetCount()) return -1;
  lv->scrollToItem(item);
  return index;
}
// The device's number of a route of the list; false when the entry has no route template.
bool routeNumberAt(IObjectArray* routes, int index, LONG* number) {
  IUnknown* item = routes->GetItem(static_cast<DWORD>(index), IID_IPCX45RouteTemplate);
  if (!item) return false;
  auto* route = static_cast<IPCX45RouteTemplate*>(item);
  // The record belongs to the item, so its number is read before the item is released. Only the
  // low 16 bits are used: 0x10003 gives route number 3.
  const PCX45ROUTEREC_tag* rec = route->GetPtr();
  *number = rec ? (rec->RouteNumber & 0xFFFF) : 0;
  item->Release();
  return rec != nullptr;
}
}  // namespace

void TCollectorConnectionViewer::ReadData() {
  if (!m_pPageForm || m_Runner.Busy()) return;
  // Covers all the reasons not to start in one test; a negative result ends the method before the
  // status bar is touched.
  const int index = selectedDeviceRoute(m_pPageForm->ListView_Routes, m_pVibroLink, m_pDeviceRoutes);
  if (index < 0) return;
  m_sWaitText = resText(IDS_READING_DATA) + QStringLiteral("...");
  SetStatusText(m_sWaitText);
  SetProgress(0);
  HRESULT hr = S_OK;
  LONG number = 0;
  if (routeNumberAt(m_pDeviceRoutes, index, &number)) {
    // Moves the bar off zero before the first progress event arrives from the device.
    SetProgress(2);
    ICollectorPcx45Vibro* link = m_pVibroLink;
    hr = DeviceCall(3, [&] { return link->ReadRouteData(number); });
  }
  // The status bar is reset before the result is examined, so this happens after a failure as
  // well.
  SetStatusText(QString());
  SetProgress(0);
  if (FAILED(hr)) {
    ShowDeviceError(hr);
    return;
  }
  // Data of entry 0 is passed on to a dialog, while reading any other route ends here. DeleteRoute
  // makes the same distinction when it chooses its question.
  if (index == 0) OpenOutRouteDialog();
}

void TCollectorConnectionViewer::DeleteRoute() {
  if (!m_pPageForm || m_Runner.Busy()) return;
  const int index = selectedDeviceRoute(m_pPageForm->ListView_Routes, m_pVibroLink, m_pDeviceRoutes);
  if (index < 0) return;
  // Entry 0 has a question of its own. Nothing is sent to the device unless the user answers Yes.
  const QString question = resText(index != 0 ? IDS_ASK_DELETE_ROUTE : IDS_ASK_DELETE_OUT_ROUTE);
  const QString caption = resText(IDS_MESSAGE);
  if (MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(question.utf16()), reinterpret_cast<LPCWSTR>(caption.utf16()),
                  MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  m_sWaitText = resText(IDS_DELETING_ROUTE) + QStringLiteral("...");
  LONG number = 0;
  const bool exists = routeNumberAt(m_pDeviceRoutes, index, &number);
  HRESULT hr = S_OK;
  if (exists) {
    ICollectorPcx45Vibro* link = m_pVibroLink;
    hr = DeviceCall(4, [&] { return link->DeleteRoute(number); });
  }
  if (FAILED(hr))
    ShowDeviceError(hr);
  else if (exists)
    RefreshDeviceRoutes();
}

void TCollectorConnectionViewer::LoadRoute() {
  if (!m_pPageForm || m_Runner.Busy() || !Linked()) return;
  const int item = m_pPageForm->cbbDataRoute->currentIndex();
  // Guards the parallel use of the combo box and m_aRouteNodes; with no route available the index
  // is -1.
  if (item < 0 || static_cast<size_t>(item) >= m_aRouteNodes.size()) return;
  if (m_model == DeviceModel::Pcx45 && !m_pVibroLink) return;
  m_sWaitText = resText(IDS_LOADING_ROUTE) + QStringLiteral("...");
  // A copy, so that the worker has an id of its own while the page goes on handling events.
  const OBJID node = m_aRouteNodes[static_cast<size_t>(item)];
  ICollectorPcx45Vibro* vibro = m_pVibroLink;
  ICollectorPcx25* link25 = m_pLink25;
  // The pointer itself selects the model: a PCX-45 without this interface was turned away above,
  // so null means a PCX-25 here.
  HRESULT hr = DeviceCall(5, [&] { return vibro ? vibro->LoadRoute(&node) : link25->LoadRoute(&node); });
  if (FAILED(hr)) {
    ShowDeviceError(hr);
    return;
  }
  if (m_model == DeviceModel::Pcx45) {
    RefreshDeviceRoutes();
    QTreeWidget* lv = m_pPageForm->ListView_Routes;
    // The refresh has restored the earlier selection; this moves it to the last row of the new
    // list.
    if (lv->topLevelItemCount() > 0) selectRow(lv, lv->topLevelItemCount() - 1);
    // Called explicitly because the selection signal does not come when the last row was already
    // selected.
    UpdateReadButton();
    return;
  }
  // A PCX-25 shows its new counters.
  IUnknown* raw = nullptr;
  m_sWaitText = resText(IDS_WAIT_LONG);
  hr = DeviceCall(3, [&] { return link25->GetDeviceInfo(&raw); });
  auto status = qx::ComPtr<IUnknown>::attach(raw);
  // A status that cannot be shown counts as a failure, so the result of ShowDeviceStatus replaces
  // hr and leads to the message below.
  if (SUCCEEDED(hr)) hr = ShowDeviceStatus(status.get());
  if (FAILED(hr)) ShowDeviceError(hr);
}

// Both read buttons of a PCX-25 end up here. The flag sent to the device is 1 for the data of the
// route and 0 for the other data, and after a successful read just the second case opens the
// dialog.
void TCollectorConnectionViewer::ReadPcx25(bool route) {
  if (!m_pPageForm || m_Runner.Busy() || !m_pLink25) return;
  const LONG flag = route ? 1 : 0;
  m_sWaitText = resText(IDS_READING_DATA) + QStringLiteral("...");
  SetStatusText(m_sWaitText);
  SetProgress(2);
  ICollectorPcx25* link = m_pLink25;
  const HRESULT hr = DeviceCall(3, [&] { return link->ReadRouteData(flag); });
  SetStatusText(QString());
  SetProgress(0);
  if (FAILED(hr)) {
    ShowDeviceError(hr);
    return;
  }
  if (route) return;
  OpenOutRouteDialog();
}

}  // namespace pageviewers
