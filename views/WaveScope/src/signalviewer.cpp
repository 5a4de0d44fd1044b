// The signal viewer pages (see signalviewer.h).
#include "signalviewer.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "WaveScopeDO/WaveScopeDO.h"
#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/viewerreport.h"
#include "qxfwui/waitcursor.h"
#include "compviewer.h"
#include "svbase.h"

namespace wavescope {
namespace {

// Unit name that WS_REPORT hands over with every failure it reports, next to the line number.
constexpr const char* kViewerUnit = "SignalViewer_class";

constexpr UINT IDS_SIGNALS = 3831;
constexpr UINT IDS_TRENDS_PANEL = 3832;
constexpr UINT IDS_DATE_TIME = 10022;
constexpr UINT IDS_CANNOT_CREATE = 17061;
constexpr UINT IDS_CANNOT_INIT = 17063;
constexpr UINT IDS_MEASUREMENT_COMMENT = 17066;
constexpr UINT IDS_INSPECTION_COMMENT = 17067;
constexpr UINT IDS_LOADING = 17069;
constexpr UINT IDS_TOO_MANY = 17405;
constexpr UINT IDS_RUN_SPEED_CAPTION = 17406;
constexpr UINT IDS_RUN_SPEED_QUESTION = 17407;
constexpr UINT IDS_DB_READ_FAILED = 17408;
constexpr UINT IDS_RUN_SPEED_FAILED = 17409;

constexpr DWORD kTrendKind = 6;  // one record of the archive for reading

// Kept as a macro so that __LINE__ is the line of the failing call. It yields the HRESULT as well,
// which is why methods can write "return WS_REPORT(hr)".
#define WS_REPORT(hr) ReportHResultError((hr), kViewerUnit, __LINE__)

// The "too many sigs" warning, until the user ticks its box (for the library's life).
bool g_warnSelection = true;

// Indexed by ListIcon: the form loads kIconNames[i] into icons_[i] and later picks icons by
// enumerator, so both orders must match. A new enumerator without a name here would leave a null
// pointer at the end of the array.
const char16_t* const kIconNames[kIconCount] = {u"ICON_STG_WAVE", u"ICON_STG_SPECTRUM", u"ICON_SORT_UP",
                                                u"ICON_SORT_DN",  u"ICON_ALARM_1",      u"ICON_ALARM_0"};


// VARIANT_TRUE is -1, so a bool passed straight through would arrive as 1 and fail a comparison
// with VARIANT_TRUE.
VARIANT_BOOL Vb(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Converts into a temporary and leaves the event argument untouched. A value that cannot become a
// VT_I4 gives 0, which the caller cannot tell from a real 0. A VT_BOOL true comes out as -1, so
// flags are tested with "!= 0" rather than "== 1".
LONG LongArg(const VARIANT& v) {
  VARIANT c;
  VariantInit(&c);
  LONG r = 0;
  if (SUCCEEDED(VariantChangeType(&c, &v, 0, VT_I4))) r = c.lVal;
  VariantClear(&c);
  return r;
}

// The list's items drawn by the page: label, focus frame, image, comment corner, alarm overlay.
class SignalItemDelegate final : public QStyledItemDelegate {
 public:
  // The form is the parent, so the delegate is deleted with it and needs no owner in the viewer.
  SignalItemDelegate(TSignalViewer* viewer, TSignalViewerForm* form)
      : QStyledItemDelegate(form), viewer_(viewer), form_(form) {}
  // Draws the whole row without the base class. The model row is used directly as the top-level
  // index, which holds only as long as the list stays flat.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QTreeWidget* list = form_->lvSignals;
    QTreeWidgetItem* item = list->topLevelItem(index.row());
    if (!item) return;
    const bool selected = item->isSelected();
    const QPalette pal = list->palette();
    // The inactive palette group is used whether or not the list has the focus, so a selected row
    // looks the same while the user works in the signal control.
    const QColor brush = selected ? pal.color(QPalette::Inactive, QPalette::Highlight) : pal.color(QPalette::Base);
    const QColor font =
        selected ? pal.color(QPalette::Inactive, QPalette::HighlightedText) : pal.color(QPalette::Text);
    const QRect r = option.rect;
    const int imageWidth = 18;
    const QRect label(r.left() + imageWidth + 1, r.top(), r.width() - imageWidth - 1, r.height() - 1);
    p->save();
    p->fillRect(label, brush);
    p->setPen(font);
    p->drawText(label.adjusted(0, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, item->text(0));
    // The current item is framed apart from the selection fill, because the control's active
    // signal moves the focus without changing what is selected. drawRect paints one pixel beyond
    // the given width and height, hence the -1 adjustments.
    if (list->currentItem() == item) {
      p->setPen(QColor(255, 0, 0));
      p->drawRect(label.adjusted(0, 0, -1, -1));
    }
    const QIcon icon = item->icon(0);
    if (!icon.isNull()) icon.paint(p, QRect(r.left() + 1, r.top() + (r.height() - 16) / 2, 16, 16));
    if (!TSignalViewer::ItemCommentText(item).isEmpty()) {
      p->setPen(QColor(255, 0, 0));
      // Fills a small triangle in the top right corner: column j is j + 1 pixels high, so the six
      // columns make 1 + 2 + ... + 6 = 21 pixels, ending one pixel before the right edge.
      for (int j = 0; j <= 5; ++j)
        for (int i = 0; i <= j; ++i) p->drawPoint(r.right() - 6 + j, r.top() + 1 + i);
    }
    const int n = list->topLevelItemCount();
    // The alarm state belongs to the point and not to one measurement, so it is drawn on the
    // newest row alone. That row is the last in ascending order and the first otherwise, as
    // LoadInspections and the column click arrange them.
    const bool newest = viewer_->Ascending() ? index.row() == n - 1 : index.row() == 0;
    if (newest) {
      const LONG state = viewer_->PointState();
      // kIconCount stands for "no overlay" here. States 5 and 6 give one alarm icon, 3 and 4 the
      // other, and any other state draws nothing.
      ListIcon overlay = kIconCount;
      if (state == 5 || state == 6) overlay = kIconAlarm1;
      if (state == 3 || state == 4) overlay = kIconAlarm0;
      if (overlay != kIconCount && form_->HasIcon(overlay))
        form_->Icon(overlay).paint(p, QRect(r.left() + 1, r.top() + (r.height() - 16) / 2, 16, 16));
    }
    p->restore();
  }

 private:
  TSignalViewer* viewer_;
  TSignalViewerForm* form_;
};

}  // namespace

// The flag is shared by all signal viewers of the library, so ticking the box in one page silences
// the warning in the others too, and the reset below brings it back for all of them.
bool SelectionWarningShown() { return g_warnSelection; }
void ResetSelectionWarning() { g_warnSelection = true; }

// Gives an empty text when the date cannot be converted, so a row can have an empty label but no
// garbage in it.
QString InspectionTimeText(DATE date, bool timeAtMidnight) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(date, &st)) return {};
  return QString::fromStdU16String(qx::userDateTimeText(st, timeAtMidnight));
}

// ---- the form ----

TSignalViewerForm::TSignalViewerForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("SignalViewerForm"));
  resize(617, 389);
  setMinimumSize(500, 200);
  QWidget* content = scrollContent();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  // The form starts with the loading label visible and pnlAll hidden. The load methods swap the
  // two once there is something to list, and swap them back with an error text if the control
  // cannot be set up.
  lblNoData = new QLabel(ResString(IDS_LOADING), content);
  lblNoData->setObjectName(QStringLiteral("lblNoData"));
  lblNoData->setContentsMargins(16, 16, 0, 0);
  lblNoData->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(lblNoData);
  pnlAll = new qx::fwui::TPanel(content);
  pnlAll->setObjectName(QStringLiteral("pnlAll"));
  pnlAll->setMinimumSize(245, 245);
  pnlAll->hide();
  layout->addWidget(pnlAll, 1);
  auto* all = new QHBoxLayout(pnlAll);
  all->setContentsMargins(0, 0, 0, 0);
  Splitter = new QSplitter(Qt::Horizontal, pnlAll);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  Splitter->setHandleWidth(3);
  all->addWidget(Splitter);
  pnlSignalList = new qx::fwui::TPanel(Splitter);
  pnlSignalList->setObjectName(QStringLiteral("pnlSignalList"));
  pnlSignalList->setMinimumSize(115, 60);
  auto* listLayout = new QVBoxLayout(pnlSignalList);
  listLayout->setContentsMargins(1, 1, 1, 1);
  lvSignals = new TSignalList(pnlSignalList);
  lvSignals->setObjectName(QStringLiteral("lvSignals"));
  lvSignals->setColumnCount(1);
  lvSignals->setHeaderLabels({ResString(IDS_DATE_TIME)});
  lvSignals->setRootIsDecorated(false);
  lvSignals->setUniformRowHeights(true);  // one line a row: a row's place is found without measuring the rows above
  lvSignals->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvSignals->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvSignals->header()->setSectionsClickable(true);
  lvSignals->header()->setMinimumSectionSize(60);
  lvSignals->setMouseTracking(true);
  listLayout->addWidget(lvSignals);
  pnlSVO = new qx::fwui::TPanel(Splitter);
  pnlSVO->setObjectName(QStringLiteral("pnlSVO"));
  pnlSVO->setMinimumWidth(115);
  auto* svoLayout = new QVBoxLayout(pnlSVO);
  svoLayout->setContentsMargins(1, 1, 1, 1);
  ctrOleContainer = new qx::fwui::TOleContainer(pnlSVO);
  ctrOleContainer->setObjectName(QStringLiteral("ctrOleContainer"));
  svoLayout->addWidget(ctrOleContainer);
  // Only the signal pane stretches, so widening the form leaves the list at the width that
  // FitSignalListWidth gave it.
  Splitter->setStretchFactor(1, 1);
  Splitter->setSizes({140, 460});
  QObject::connect(Splitter, &QSplitter::splitterMoved, this, [this] { SplitterMoved(); });

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  miDataComment = PopupMenu1->addAction(ResString(IDS_MEASUREMENT_COMMENT) + QStringLiteral("..."));
  miDataComment->setObjectName(QStringLiteral("miDataComment"));
  miInspComment = PopupMenu1->addAction(ResString(IDS_INSPECTION_COMMENT) + QStringLiteral("..."));
  miInspComment->setObjectName(QStringLiteral("miInspComment"));

  // Only icons that really loaded get an entry in iconIndex_.
  for (int i = 0; i < kIconCount; ++i) {
    icons_[i] = ResIcon(kIconNames[i]);
    if (!icons_[i].isNull()) iconIndex_[i] = i;
  }
  // Starting arrow for newest first. LoadInspections replaces it with the one for the viewer's
  // actual order.
  if (HasIcon(kIconSortDown)) lvSignals->headerItem()->setIcon(0, icons_[kIconSortDown]);
}

// The hook runs in the destructor body, before the base classes delete the child widgets. The
// viewer can therefore still reach ctrOleContainer and shut the control down in an orderly way.
TSignalViewerForm::~TSignalViewerForm() {
  if (OnDestroy) OnDestroy();
}

// Issues the activation verb again after a size change. The IsRunning test matters because resize
// events also come before CreateSignalView has made an object and after it has been destroyed.
void TSignalViewerForm::FormResize() {
  if (ctrOleContainer->IsRunning()) ctrOleContainer->DoVerb(OLEIVERB_UIACTIVATE);
}

void TSignalViewerForm::SplitterMoved() { FormResize(); }

// The size is read back after the base class has handled the request, so the control is activated
// again only if the font size really changed.
void TSignalViewerForm::SetScaleSize(int fontSize) {
  const int before = this->fontSize();
  TBaseViewerForm::SetScaleSize(fontSize);
  if (this->fontSize() != before) FormResize();
}

void TSignalViewerForm::resizeEvent(QResizeEvent* e) {
  TBaseViewerForm::resizeEvent(e);
  FormResize();
}

// Makes the list pane just wide enough for its longest label. It needs at least one row, since the
// left edge is measured on the first one, and the load methods call it once pnlAll is visible.
void TSignalViewerForm::FitSignalListWidth() {
  if (lvSignals->topLevelItemCount() == 0) return;
  lvSignals->show();
  // Every row of the flat list starts where the first does.
  const int left = lvSignals->visualItemRect(lvSignals->topLevelItem(0)).left();
  const QFontMetrics metrics = lvSignals->fontMetrics();
  // The 22 pixels added to each text cover the 19 that the delegate keeps free for the image, with
  // 3 to spare. A label of 110 pixels starting at 0 gives 132.
  int right = 0;
  for (int i = 0; i < lvSignals->topLevelItemCount(); ++i)
    right = std::max(right, left + metrics.horizontalAdvance(lvSignals->topLevelItem(i)->text(0)) + 22);
  // Adds what the panel needs around the viewport, such as margins and a scroll bar. With right =
  // 132, a panel of 140 and a viewport of 134, the result is 132 + 6 + 1 = 139.
  const int width = right + (pnlSignalList->width() - lvSignals->viewport()->width()) + 1;
  QList<int> sizes = Splitter->sizes();
  if (sizes.size() == 2) {
    // The total is kept, so what the list gains the signal pane loses: 140 and 460 with a wanted
    // width of 180 become 180 and 420. If the list needs more than the total, the other pane gets
    // 0 and not a negative size.
    const int total = sizes[0] + sizes[1];
    sizes[0] = std::max(width, pnlSignalList->minimumWidth());
    sizes[1] = std::max(total - sizes[0], 0);
    Splitter->setSizes(sizes);
  }
}

// A fixed-size dialog with its children placed by hand, so a larger font or longer text does not
// move anything. Label1 gets no text here. The two buttons only end the dialog as accepted or
// rejected, and the entered text stays in Edit1 for the caller.
TFormComment::TFormComment(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormComment"));
  setFixedSize(329, 99);
  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(8, 8);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setGeometry(8, 32, 313, Edit1->sizeHint().height());
  Edit1->setMaxLength(1023);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  Button1->move(164, 64);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->move(246, 64);
  QObject::connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  QObject::connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

// ---- the sink ----

TSVOEventHandler::TSVOEventHandler(TSignalViewer* owner)
    : TEventDispatcher(DIID__IZelt_SignalViewObjectEvents), owner_(owner) {}

// After Detach the sink has no owner and answers S_FALSE. A control that still holds a reference
// to the sink therefore cannot reach a viewer that has let go of it.
HRESULT TSVOEventHandler::HandleEvent(DISPID id, VARIANT* args, UINT count) {
  return owner_ ? owner_->OnControlEvent(id, args, count) : S_FALSE;
}

// ---- the viewer ----

TSignalViewer::TSignalViewer(IUnknown* outer, REFCLSID clsid, REFCLSID dataClass) : TBaseViewer(outer), clsid_(clsid) {
  m_DataClass = dataClass;
  m_bOpenDataStorage = 1;
  tovik_win32::TRegKey key;
  if (key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_ALL_ACCESS, true)) {
    DWORD v = 0;
    // A stored limit below kMinMaxSelection is raised to it, so a zero or tiny registry value
    // cannot make every selection be refused.
    if (key.GetDword(kMaxSelectionValue, v)) maxSelection_ = std::max(v, kMinMaxSelection);
    if (key.GetDword(kOrderValue, v)) ascending_ = v != 0;
    // The limit in force is written back, so the value exists in the registry for editing even
    // when it was missing before.
    key.SetDword(kMaxSelectionValue, maxSelection_);
  }
}

// The flag is cleared before anything else because the form's destroy hook and the posted timers
// hold their own copy of alive_. They test it first and return without touching members of a
// viewer that is going away.
TSignalViewer::~TSignalViewer() {
  *alive_ = false;
  // Only the sort order is saved here. The selection limit does not change while the viewer lives
  // and was already written by the constructor.
  tovik_win32::TRegKey key;
  if (key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_ALL_ACCESS, true))
    key.SetDword(kOrderValue, ascending_ ? 1 : 0);
  inspections_.clear();
}

// The class id given to the constructor decides the signal kind. Whatever is not the wave class is
// handled as a spectrum, so BindToObject rejects unknown ids first.
bool TSignalViewer::IsWave() const { return clsid_ == CLSID_SignalViewer_Wave; }

// For code that can only run between BeginLoad, which sets form_, and the destroy hook, which
// clears it. Calling it outside that span throws instead of using a null pointer.
TSignalViewerForm* TSignalViewer::RequireForm() const {
  if (!form_) throw std::logic_error("'TBaseViewer::m_pForm' not created yet");
  return form_;
}

// Collects what loading and drawing need from the objects above the bound one: the property sets
// of point, machine and segment, and the storages for settings and for the remembered selection.
// Members are reset before they are filled, so binding again keeps nothing of the former object.
// Whether dao_ is set at the end decides which way LoadData goes.
HRESULT TSignalViewer::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  HRESULT hr = TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
  if (FAILED(hr)) return WS_REPORT(hr);
  if (!pContainer) return WS_REPORT(E_INVALIDARG);
  const bool wave = IsWave();
  if (!wave && clsid_ != CLSID_SignalViewer_Spectrum && clsid_ != CLSID_SignalViewer_EnvSpectrum)
    return WS_REPORT(E_NOTIMPL);
  IDataStorage* storage = DataStorage();
  if (!storage) return WS_REPORT(E_UNEXPECTED);
  signalProps_.reset();
  hr = Present(storage->GetDataTemplate(wave ? IID_IZeltDict_WaveProp2 : IID_IZeltDict_SpectrumProp,
                                        signalProps_.put_void()),
               signalProps_);
  if (FAILED(hr)) return WS_REPORT(hr);

  const OBJID bound = TargetObjid();
  // Looks at the bound object itself before searching its parents, so the page works on the point
  // node as well as on a node below it.
  auto ancestor = [&](const GUID& cls, OBJID* out) -> HRESULT {
    GUID own{};
    if (cls == CLSID_PointNode && SUCCEEDED(pContainer->GetObjectClass(&bound, &own)) && own == cls) {
      *out = bound;
      return S_OK;
    }
    return pContainer->FindSubParent(&bound, &cls, nullptr, out);
  };
  // Opens an object's data storage just long enough to take one property set from it. The storage
  // is released on return, while the property set keeps its own reference.
  auto openStorage = [&](const OBJID& id, REFIID riid, void** ppv) -> HRESULT {
    qx::ComPtr<IDataStorage> ds;
    HRESULT r = Present(pContainer->OpenObject(&id, nullptr, IID_IDataStorage, ds.put_void(), 0), ds);
    if (FAILED(r)) return r;
    return Present(ds->GetDataTemplate(riid, ppv), ppv);
  };
  OBJID point{}, machine{}, segment{}, element{};
  hr = ancestor(CLSID_PointNode, &point);
  // S_FALSE is a success code that means no such parent was found, so a FAILED test alone would go
  // on with an empty OBJID. It is turned into a "file not found" error, and the machine and
  // segment searches do the same.
  if (hr != S_OK) return WS_REPORT(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  pointProps_.reset();
  if (FAILED(hr = openStorage(point, IID_IZeltDict_PointProp, pointProps_.put_void()))) return WS_REPORT(hr);
  hr = pContainer->FindSubParent(&bound, &CLSID_MachineNode, nullptr, &machine);
  if (hr != S_OK) return WS_REPORT(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  machineProps_.reset();
  if (FAILED(hr = openStorage(machine, IID_IZeltDict_MachineProp, machineProps_.put_void()))) return WS_REPORT(hr);
  // This storage keeps the selected inspection per machine: UnbindFromObject writes it and
  // LoadInspections reads it.
  machineStorage_.reset();
  hr = Present(pContainer->OpenObject(&machine, nullptr, IID_IUserPropStorage, machineStorage_.put_void(), 0),
               machineStorage_);
  if (FAILED(hr)) return WS_REPORT(hr);
  hr = pContainer->FindSubParent(&bound, &CLSID_SegmentNode, nullptr, &segment);
  if (hr != S_OK) return WS_REPORT(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  segmentProps_.reset();
  if (FAILED(hr = openStorage(segment, IID_IZeltDict_SegmentProp, segmentProps_.put_void()))) return WS_REPORT(hr);

  // Both are cleared before the two branches part. A dao_ left from an earlier binding would send
  // LoadData to LoadInspections for an object that has none.
  settingsStorage_.reset();
  dao_.reset();
  hr = pContainer->FindSubParent(&bound, &CLSID_ElemModelNode, nullptr, &element);
  if (hr == S_OK) {
    // The element model is a link, and the view settings are kept at its source rather than at
    // this one occurrence.
    OBJID source{};
    if (FAILED(hr = pContainer->GetLinkSource(&element, &source, 0))) return WS_REPORT(hr);
    hr = Present(pContainer->OpenObject(&source, nullptr, IID_IUserPropStorage, settingsStorage_.put_void(), 0),
                 settingsStorage_);
    if (FAILED(hr)) return WS_REPORT(hr);
    qx::ComPtr<IObjectInterface> objects;
    hr = Present(pContainer->OpenObject(&bound, nullptr, IID_IObjectInterface, objects.put_void(), 0), objects);
    if (FAILED(hr)) return WS_REPORT(hr);
    // A missing list interface is no error. dao_ stays empty, the binding succeeds, and LoadData
    // shows the trend record instead.
    if (FAILED(objects->GetObjectInterface(CLSID_QXPL_SgnView_PointInspSignalListDAO,
                                           IID_IQXPL_SgnView_PointInspSignalListDAO, dao_.put_void())))
      dao_.reset();
    return S_OK;
  }
  // No model element: the settings belong to the nearest out-of-route list or group.
  OBJID owner{};
  hr = pContainer->FindSubParent(&bound, &CLSID_OutRoute, nullptr, &owner);
  // The group is tried only when the first search found nothing. A real failure skips it and is
  // reported with its own code.
  if (hr == S_FALSE) hr = pContainer->FindSubParent(&bound, &CLSID_Group, nullptr, &owner);
  if (hr != S_OK) return WS_REPORT(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  hr = Present(pContainer->OpenObject(&owner, nullptr, IID_IUserPropStorage, settingsStorage_.put_void(), 0),
               settingsStorage_);
  if (FAILED(hr)) return WS_REPORT(hr);
  return S_OK;
}

// Everything that must be remembered is saved first, because it needs the list, the control and
// the storages, which are all released further down.
HRESULT TSignalViewer::UnbindFromObject() {
  // A page that was never loaded has no selection to remember.
  if (form_ && dao_ && machineStorage_) {
    // With several rows selected the topmost one is remembered, and with none the focused row.
    QTreeWidgetItem* selected = nullptr;
    for (int i = 0; i < form_->lvSignals->topLevelItemCount() && !selected; ++i)
      if (form_->lvSignals->topLevelItem(i)->isSelected()) selected = form_->lvSignals->topLevelItem(i);
    if (!selected) selected = form_->lvSignals->currentItem();
    IZeltDict_DataAttributes* a = TSignalList::ObjectOf(selected);
    LONG eventId = 0;
    if (a && SUCCEEDED(a->get_EventId(&eventId))) {
      qx::ComPtr<IDataAttr> attr;
      if (SUCCEEDED(CoCreateInstance(CLSID_DataAttr, nullptr, CLSCTX_INPROC_SERVER, IID_IDataAttr, attr.put_void())) &&
          attr) {
        // The event id travels in value3 of the record, the same field LoadInspections compares
        // when it looks for the row to select.
        DATAATTR_tag record{};
        record.value3 = eventId;
        attr->SetAttr(&record);
        machineStorage_->SetUserProp(0, 0, CLSID_DataAttr, attr.get());
      }
    }
  }
  // The settings are read from the live control, so this has to come before the base class call
  // that takes the form and the control away.
  if (control_) {
    SaveViewSettings(control_.get());
    if (settingsStorage_) SaveUserSettings(control_.get(), settingsStorage_.get());
  }
  signalProps_.reset();
  pointProps_.reset();
  machineProps_.reset();
  segmentProps_.reset();
  settingsStorage_.reset();
  machineStorage_.reset();
  dao_.reset();
  inspections_.clear();
  // Taking the form apart can change the selection, and without the guard that would be handled
  // like a choice of the user and schedule a reload.
  selectionGuard_ = true;
  HRESULT hr = TBaseViewer::UnbindFromObject();
  selectionGuard_ = false;
  // A reload still waiting for the idle moment went with the form it was posted to: the next
  // binding's selections schedule their own.
  idleScheduled_ = false;
  selectionChanged_ = false;
  return hr;
}

// Both load methods call this first, so there is always a label for the loading and error texts.
// The form is handed to the page before its signals are hooked up.
void TSignalViewer::BeginLoad() {
  form_ = new TSignalViewerForm(nullptr, true);
  SetPageForm(form_);
  form_->lblNoData->setText(ResString(IDS_LOADING));
  HookForm();
}

void TSignalViewer::HookForm() {
  TSignalViewerForm* f = form_;
  TSignalList* list = f->lvSignals;
  list->setItemDelegate(new SignalItemDelegate(this, f));
  // The lambda holds its own copy of alive_, which stays valid after the viewer is gone. form_ is
  // cleared last because ReleaseSignalView still needs it to reach the container.
  f->OnDestroy = [this, alive = alive_] {
    if (!*alive) return;
    ReleaseSignalView();
    form_ = nullptr;
  };
  QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, f,
                   [this](const QItemSelection& selected, const QItemSelection&) {
                     // Changes the viewer makes itself, such as sorting or taking back refused
                     // items, run with selectionGuard_ set and end here.
                     if (selectionGuard_ || !form_) return;
                     // The items that became selected, in list order (a range selects many at once).
                     std::vector<int> rows;
                     for (const QModelIndex& i : selected.indexes())
                       if (i.column() == 0 && !i.parent().isValid()) rows.push_back(i.row());
                     // The indexes of a selection come by range and not necessarily by row. They
                     // are sorted because the selection limit keeps the first ones in list order.
                     std::sort(rows.begin(), rows.end());
                     std::vector<QTreeWidgetItem*> items;
                     for (int r : rows)
                       if (QTreeWidgetItem* item = form_->lvSignals->topLevelItem(r)) items.push_back(item);
                     OnSignalListSelect(items);
                   });
  QObject::connect(list, &QTreeWidget::itemEntered, f, [this](QTreeWidgetItem* item, int) {
    // Nothing is done while the mouse stays on the same item. On a new one the old tip is removed
    // first, so an item without a comment does not show its neighbour's.
    if (!form_ || item == hovered_) return;
    form_->lvSignals->setToolTip(QString());
    QToolTip::hideText();
    const QString comment = ItemCommentText(item);
    if (!comment.isEmpty()) form_->lvSignals->setToolTip(item->text(0) + u'\n' + comment);
    hovered_ = item;
  });
  QObject::connect(list->header(), &QHeaderView::sectionClicked, f, [this](int c) { OnSignalListColumnClick(c); });
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(list, &QWidget::customContextMenuRequested, f, [this](const QPoint& pos) {
    if (!form_) return;
    // A selection still waiting for the idle moment is brought to the control before the menu
    // opens. synchronising_ keeps the control's answers to that update from being treated as user
    // actions.
    synchronising_ = true;
    const bool ok = SyncSelectedSignals();
    synchronising_ = false;
    if (!ok) WS_REPORT(E_FAIL);
    form_->PopupMenu1->popup(form_->lvSignals->viewport()->mapToGlobal(pos));
  });
}

// Gives an empty text as soon as one step is missing: no attributes, no user data, no IIntEnum or
// no description. The red corner and the tooltip both rely on it, so a row has either both or
// neither. The result looks like "label:  'text'".
QString TSignalViewer::ItemCommentText(const QTreeWidgetItem* item) {
  IZeltDict_DataAttributes* a = TSignalList::ObjectOf(item);
  if (!a) return {};
  qx::ComPtr<IDispatch> user;
  qx::ComPtr<IIntEnum> e;
  if (FAILED(a->get_UserData(user.put())) || !user ||
      FAILED(user->QueryInterface(IID_IIntEnum, e.put_void())) || !e)
    return {};
  const char16_t* text = e->GetDescription();
  if (!text || !*text) return {};
  return ResString(IDS_MEASUREMENT_COMMENT) + QStringLiteral(":  '") + QString::fromUtf16(text) + u'\'';
}

// An existing form means the page is already loaded, so repeated calls do nothing. With dao_ the
// whole list of inspections is read, without it the single record of the trend storage.
HRESULT TSignalViewer::LoadData() {
  if (form_) return S_OK;
  TWaitCursor wait;
  if (m_pStatusText) m_pStatusText->SetCaption(ResString(IDS_LOADING).toStdU16String().c_str());
  const HRESULT hr = dao_ ? LoadInspections() : LoadTrendRecord();
  if (m_pStatusText) m_pStatusText->SetCaption(u"");
  return hr;
}

HRESULT TSignalViewer::LoadInspections() {
  BeginLoad();
  TSignalViewerForm* f = form_;
  if (!IsWave() && clsid_ != CLSID_SignalViewer_Spectrum && clsid_ != CLSID_SignalViewer_EnvSpectrum)
    return WS_REPORT(E_UNEXPECTED);
  f->lvSignals->Clear();
  qx::ComPtr<IUnknown> machine, element, pointSettings;
  qx::ComPtr<IDispatch> signalSettings;
  qx::ComPtr<IZeltCommon_ObjectRefArray> runSpeeds, bands, list;
  HRESULT hr = dao_->GetPointData(IID_ISvo_Machine, machine.put_void(), IID_IZeltDict_MachineElementProp,
                                  element.put_void(), IID_IZeltDict_PointProp, pointSettings.put_void(),
                                  signalSettings.put(), IID_IZeltCommon_ObjectRefArray, runSpeeds.put_void(),
                                  IID_IZeltCommon_ObjectRefArray, bands.put_void(), IID_IZeltCommon_ObjectRefArray,
                                  list.put_void());
  // A call that succeeds but returns no list is treated as a failure, since everything below
  // depends on the list.
  if (SUCCEEDED(hr) && !list) hr = E_UNEXPECTED;
  // The delegate reads this state while painting to choose the alarm overlay, so it is fetched
  // before any row exists.
  if (SUCCEEDED(hr)) hr = dao_->GetSignalState(&pointState_);
  if (FAILED(hr)) {
    f->lblNoData->setText(ResString(IDS_DB_READ_FAILED));
    return WS_REPORT(hr);
  }
  inspections_.clear();
  f->lvSignals->headerItem()->setIcon(0, f->Icon(ascending_ ? kIconSortUp : kIconSortDown));
  // The measurements come newest first; in ascending order the newest goes to the bottom. The
  // items go into the list in one insertion (one at a time costs a model update each).
  const ULONG n = list->GetCount();
  QList<QTreeWidgetItem*> items;
  items.reserve(n);
  const QIcon& icon = f->Icon(kIconWave);
  for (ULONG i = 0; i < n; ++i) {
    qx::ComPtr<IZeltDict_DataAttributes> a;
    // Entries that cannot be read are skipped, so the list can end up with fewer rows than n. The
    // check for an empty list therefore counts the rows and not n.
    if (FAILED(list->getAt(i, IID_IZeltDict_DataAttributes, a.put_void())) || !a) continue;
    DATE when = 0;
    a->get_DataTime(&when);
    auto* item = new QTreeWidgetItem(QStringList{InspectionTimeText(when)});
    item->setIcon(0, icon);
    items.push_back(item);
    LONG eventId = 0;
    // detach gives up the smart pointer without releasing the object, so it outlives this pass of
    // the loop. The row and inspections_ then refer to the same object, the latter by event id,
    // which lets SyncSelectedSignals find the attributes for data it has fetched.
    IZeltDict_DataAttributes* held = a.detach();
    TSignalList::SetObject(item, held);
    if (SUCCEEDED(held->get_EventId(&eventId))) inspections_[eventId] = held;
  }
  // Measurements 9, 8, 7 from the database become rows 7, 8, 9 in ascending order.
  if (ascending_) std::reverse(items.begin(), items.end());
  f->lvSignals->addTopLevelItems(items);
  // An empty interval is a normal result: the page shows a text, no control is created, and the
  // call succeeds.
  if (f->lvSignals->topLevelItemCount() == 0) {
    f->lblNoData->setText(NoDataIntervalText(m_pBoundContainer));
    return S_OK;
  }
  f->lblNoData->hide();
  f->pnlAll->show();
  f->FitSignalListWidth();
  if (!CreateSignalView()) {
    f->pnlAll->hide();
    f->lblNoData->show();
    f->lblNoData->setText(ResString(IDS_CANNOT_CREATE));
    return WS_REPORT(E_UNEXPECTED);
  }
  // Needs the control made just above, and leaves controlPoint_ behind, without which no signal
  // can be added later.
  if (!FillViewStructure(runSpeeds.get(), bands.get())) {
    f->pnlAll->hide();
    f->lblNoData->show();
    f->lblNoData->setText(ResString(IDS_CANNOT_INIT));
    return WS_REPORT(E_UNEXPECTED);
  }
  // The inspection selected when the machine's page was left, else the first.
  QTreeWidgetItem* select = f->lvSignals->topLevelItem(0);
  // The row is searched by the event id that UnbindFromObject stored. If that measurement is no
  // longer in the list, the first row stays chosen.
  qx::ComPtr<IDataAttr> remembered;
  DATAATTR_tag record{};
  if (machineStorage_ &&
      SUCCEEDED(machineStorage_->GetUserProp(0, 0, CLSID_DataAttr, IID_IDataAttr, remembered.put_void())) &&
      remembered && SUCCEEDED(remembered->GetAttr(&record))) {
    for (int i = 0; i < f->lvSignals->topLevelItemCount(); ++i) {
      LONG id = 0;
      IZeltDict_DataAttributes* a = TSignalList::ObjectOf(f->lvSignals->topLevelItem(i));
      if (a && SUCCEEDED(a->get_EventId(&id)) && id == record.value3) {
        select = f->lvSignals->topLevelItem(i);
        break;
      }
    }
  }
  // No signal has been added to the control yet. Selecting the row triggers the selection handler,
  // which schedules the idle call, and that fetches the data through SyncSelectedSignals.
  SelectItem(select);
  return S_OK;
}

// Used when there is no dao_: one record is read from the archive and its signal is added at once.
// The row gets no attributes object, and SyncSelectedSignals does nothing in this mode, so the
// selection here only marks the row.
HRESULT TSignalViewer::LoadTrendRecord() {
  BeginLoad();
  TSignalViewerForm* f = form_;
  IDataStorage* storage = DataStorage();
  qx::ComPtr<ITrendStorage> trends;
  qx::ComPtr<ITrendDataIterator> it;
  qx::ComPtr<IObjectArray> rows;
  if (storage && SUCCEEDED(storage->QueryInterface(IID_ITrendStorage, trends.put_void())) && trends &&
      SUCCEEDED(trends->OpenTrend(u"ARCH", nullptr, kTrendKind, IID_ITrendDataIterator, it.put_void())) && it)
    it->Next(1, IID_IObjectArray, rows.put_void());
  // A missing storage, a trend that does not open and an empty result all end here with the same
  // "no data" text and S_OK.
  if (!rows || rows->GetCount() == 0) {
    f->lblNoData->setText(NoDataIntervalText(m_pBoundContainer));
    return S_OK;
  }
  qx::ComPtr<ITimeScalar> time;
  SYSTEMTIME st{};
  DATE when = 0;
  if (FAILED(rows->GetMember(0, &IID_IDbTime, IID_ITimeScalar, time.put_void())) || !time ||
      FAILED(time->ToSystemTime(&st)) || !SystemTimeToVariantTime(&st, &when))
    return WS_REPORT(E_FAIL);
  qx::ComPtr<IFloatArray> values;
  const GUID& key = IsWave() ? IID_IDbWaveData : IID_IDbSpectrumData;
  if (FAILED(rows->GetMember(0, &key, IID_IFloatArray, values.put_void())) || !values || values->GetCount() == 0)
    return WS_REPORT(E_FAIL);
  // The stored values are copied into a new FloatArray, because the signal takes an IOLEFloatArray
  // and that interface is asked from the copy. The copy also stays valid when the rows are
  // released.
  qx::ComPtr<IFloatArray> copy;
  HRESULT hr = Present(CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray,
                                        copy.put_void()),
                       copy);
  if (SUCCEEDED(hr)) hr = copy->Alloc(values->GetCount());
  if (FAILED(hr)) return WS_REPORT(hr);
  std::copy(values->Ary(), values->Ary() + values->GetCount(), copy->Ary());
  qx::ComPtr<IOLEFloatArray> ole;
  if (FAILED(hr = Present(copy->QueryInterface(IID_IOLEFloatArray, ole.put_void()), ole))) return WS_REPORT(hr);
  auto* item = new QTreeWidgetItem(QStringList{InspectionTimeText(when, false)});
  item->setIcon(0, f->Icon(kIconWave));
  f->lvSignals->addTopLevelItem(item);
  f->lblNoData->hide();
  f->pnlAll->show();
  f->FitSignalListWidth();
  if (!CreateSignalView()) {
    f->pnlAll->hide();
    f->lblNoData->show();
    f->lblNoData->setText(ResString(IDS_CANNOT_CREATE));
    return WS_REPORT(E_UNEXPECTED);
  }
  // The order matters: FillViewStructure creates the point to which AddTrendSignal adds its
  // signal, and the && skips the second step if the first one failed.
  if (!FillViewStructure(nullptr, nullptr) || !AddTrendSignal(when, ole.get())) {
    f->pnlAll->hide();
    f->lblNoData->show();
    f->lblNoData->setText(ResString(IDS_CANNOT_INIT));
    return WS_REPORT(E_UNEXPECTED);
  }
  SelectItem(item);
  return S_OK;
}

// Accepts null, so callers can pass the first row of a list without testing it. The selection
// handler runs from here unless the guard is set.
void TSignalViewer::SelectItem(QTreeWidgetItem* item) {
  if (!form_ || !item) return;
  form_->lvSignals->setCurrentItem(item);
  item->setSelected(true);
  form_->lvSignals->scrollToItem(item);
}

// Creates the control in the container, configures it and connects the sink. On false the caller
// hides the panel and shows an error text. Parts made before the failure stay until
// ReleaseSignalView removes them.
bool TSignalViewer::CreateSignalView() {
  TSignalViewerForm* f = RequireForm();
  HRESULT hr = S_OK;
  // An exception from the container is turned into an error code, so that it takes the same path
  // as a failed creation.
  try {
    hr = f->ctrOleContainer->CreateObject(CLSID_Zelt_SignalViewObject);
  } catch (const std::exception&) {
    hr = E_UNEXPECTED;
  }
  control_.reset();
  if (FAILED(hr) || FAILED(f->ctrOleContainer->QueryControl(IID_IZelt_SignalViewObject, control_.put_void())) ||
      !control_)
    return false;
  f->ctrOleContainer->DoVerb(OLEIVERB_UIACTIVATE);
  // All four calls run, in this order, before the first result is looked at. Anything but S_OK
  // ends the setup, but only real failures are reported: an S_FALSE returns false without a
  // report.
  const HRESULT steps[] = {
      control_->setLanguage(TResLoader().Language()),
      control_->showViewPanels(7),
      control_->setSignalListDefaultHeight(100),
      control_->setSignalSortType(1, Vb(ascending_), VARIANT_FALSE),
  };
  for (HRESULT s : steps) {
    if (s == S_OK) continue;
    if (FAILED(s)) WS_REPORT(s);
    return false;
  }
  // The stored settings are applied in the order in which UnbindFromObject saves them, view
  // settings first and user settings second.
  LoadViewSettings(control_.get());
  if (settingsStorage_) LoadUserSettings(control_.get(), settingsStorage_.get());
  if (SetUnitsAndReferences(control_.get(), m_pBoundContainer) != S_OK) return false;
  // The sink is connected last, so events raised by the setup calls above do not reach the viewer.
  sink_ = TSVOEventHandler::make(this);
  if (!sink_) return false;
  hr = sink_->Connect(control_.get());
  if (FAILED(hr)) {
    WS_REPORT(hr);
    return false;
  }
  return true;
}

// Builds the fixed frame of the control's data, one machine with one element with one point,
// inside a single update. Each step runs only if the ones before it succeeded, so hr keeps the
// first failure for the report. Run speeds and bands may be null, as they are for the trend
// record.
bool TSignalViewer::FillViewStructure(IZeltCommon_ObjectRefArray* runSpeeds, IZeltCommon_ObjectRefArray* bands) {
  if (!control_) return false;
  qx::ComPtr<ISvo_Update> update;
  qx::ComPtr<ISvo_MachineArray> machines;
  qx::ComPtr<ISvo_Machine> machine;
  qx::ComPtr<ISvo_ElementArray> elements;
  qx::ComPtr<ISvo_Element> element;
  qx::ComPtr<ISvo_PointArray> points;
  qx::ComPtr<ISvo_Point> point;
  HRESULT hr = Present(control_->beginUpdate(update.put()), update);
  if (SUCCEEDED(hr)) hr = Present(control_->getData(machines.put()), machines);
  if (SUCCEEDED(hr)) hr = Present(machines->Add(machine.put()), machine);
  if (SUCCEEDED(hr)) hr = machine->putref_settings(machineProps_.get());
  // The shop name comes from the segment's description. A segment without a readable name is
  // accepted, while a failure to set the name is not.
  if (SUCCEEDED(hr) && segmentProps_) {
    qx::ComPtr<IZeltDict_Description> d;
    qx::Bstr name;
    if (SUCCEEDED(segmentProps_->get_Description(d.put())) && d && SUCCEEDED(d->get_Name(name.put())))
      hr = machine->put_ShopName(name.get());
  }
  if (SUCCEEDED(hr)) hr = Present(machine->get_Elements(elements.put()), elements);
  if (SUCCEEDED(hr)) hr = Present(elements->Add(element.put()), element);
  if (SUCCEEDED(hr) && runSpeeds) hr = FillElementRunSpeeds(element.get(), runSpeeds);
  if (SUCCEEDED(hr)) hr = Present(element->get_Points(points.put()), points);
  if (SUCCEEDED(hr)) hr = Present(points->Add(point.put()), point);
  if (SUCCEEDED(hr)) {
    // Kept for later, because AddSignal and SyncSelectedSignals work on the signals of this point.
    controlPoint_ = point;
    hr = point->putref_settings(pointProps_.get());
  }
  if (SUCCEEDED(hr) && bands) hr = FillPointBands(point.get(), bands);
  if (FAILED(hr)) WS_REPORT(hr);
  // Committed even after a failure, so the update that was opened is closed again. S_FALSE from
  // Commit counts as failure too.
  const HRESULT committed = update ? update->Commit() : E_UNEXPECTED;
  return SUCCEEDED(hr) && committed == S_OK;
}

// Adds one signal below controlPoint_. It opens no update of its own: both callers have one open
// and commit it afterwards, so several signals can go in together.
bool TSignalViewer::AddSignal(IZeltDict_DataAttributes* attributes, ISgnView_SignalData* data) {
  if (!attributes || !data || !controlPoint_ || !signalProps_) {
    WS_REPORT(E_UNEXPECTED);
    return false;
  }
  qx::ComPtr<IZeltDict_SignalProp> sp;
  LONG type = 0;
  HRESULT hr = Present(signalProps_->QueryInterface(IID_IZeltDict_SignalProp, sp.put_void()), sp);
  if (SUCCEEDED(hr)) hr = sp->get_SignalType(&type);
  qx::ComPtr<ISvo_SignalArray> sigs;
  qx::ComPtr<ISvo_Signal> signal;
  if (SUCCEEDED(hr)) hr = Present(controlPoint_->get_Signals(0, sigs.put()), sigs);
  if (SUCCEEDED(hr)) hr = Present(sigs->Add(type, signal.put()), signal);
  qx::ComPtr<ISvo_Wave> wave;
  if (SUCCEEDED(hr)) {
    // Type 1 is the wave, anything else is filled as a spectrum. wave stays null for a spectrum,
    // which is how the synchronisation step at the end knows to skip it.
    if (type == 1) {
      qx::ComPtr<IZeltDict_WaveProp2> p;
      hr = Present(signal->QueryInterface(IID_ISvo_Wave, wave.put_void()), wave);
      if (SUCCEEDED(hr)) hr = Present(signalProps_->QueryInterface(IID_IZeltDict_WaveProp2, p.put_void()), p);
      if (SUCCEEDED(hr)) hr = wave->putref_settings(p.get());
    } else {
      qx::ComPtr<ISvo_Spectrum> spectrum;
      qx::ComPtr<IZeltDict_SpectrumProp> p;
      hr = Present(signal->QueryInterface(IID_ISvo_Spectrum, spectrum.put_void()), spectrum);
      if (SUCCEEDED(hr)) hr = Present(signalProps_->QueryInterface(IID_IZeltDict_SpectrumProp, p.put_void()), p);
      if (SUCCEEDED(hr)) hr = spectrum->putref_settings(p.get());
    }
  }
  LONG dataId = 0;
  if (SUCCEEDED(hr)) hr = data->get_Ident(&dataId);
  // The data's ident is written into the attributes before they are attached. For inspections this
  // is the same attributes object the list row carries, so the row and the signal can be matched
  // later by SameSignalAttributes.
  if (SUCCEEDED(hr)) hr = attributes->put_DataId(dataId);
  if (SUCCEEDED(hr)) hr = signal->putref_Attributes(attributes);
  qx::ComPtr<IOLEFloatArray> values;
  if (SUCCEEDED(hr)) hr = data->get_Data(values.put());
  if (SUCCEEDED(hr)) hr = signal->putref_Data(values.get());
  if (FAILED(hr)) {
    WS_REPORT(hr);
    return false;
  }
  qx::ComPtr<IZeltCommon_ObjectRefArray> speeds;
  // Run speeds are optional: a failed call or an empty array is passed over, but failing to copy
  // existing ones makes the whole call fail.
  if (SUCCEEDED(data->get_RunSpeeds(speeds.put())) && speeds && speeds->GetCount() != 0 &&
      FAILED(FillSignalRunSpeeds(signal.get(), speeds.get())))
    return false;
  if (wave && FAILED(CopyWaveSynchro(data, wave.get()))) return false;
  return true;
}

// Wraps the values of the trend record in the same objects an inspection would have, so AddSignal
// serves both. The ids are all 1, which is enough because this mode shows a single signal.
bool TSignalViewer::AddTrendSignal(DATE time, IOLEFloatArray* values) {
  qx::ComPtr<IZeltDict_DataAttributes> attributes;
  HRESULT hr = Present(CoCreateInstance(CLSID_DataAttributes, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IZeltDict_DataAttributes, attributes.put_void()),
                       attributes);
  if (SUCCEEDED(hr)) hr = attributes->put_DataTime(time);
  if (SUCCEEDED(hr)) hr = attributes->put_DataId(1);
  if (SUCCEEDED(hr)) hr = attributes->put_EventId(1);
  if (SUCCEEDED(hr)) hr = attributes->put_ContextId(1);
  qx::ComPtr<ISgnView_SignalData> data;
  if (SUCCEEDED(hr))
    hr = Present(CoCreateInstance(CLSID_SgnView_SignalData, nullptr, CLSCTX_INPROC_SERVER, IID_ISgnView_SignalData,
                                  data.put_void()),
                 data);
  if (SUCCEEDED(hr)) hr = data->put_Ident(1);
  if (SUCCEEDED(hr)) hr = data->putref_Data(values);
  qx::ComPtr<ISvo_Update> update;
  // Opened only after everything else has been prepared, so a failure up to here leaves no update
  // behind.
  if (SUCCEEDED(hr)) hr = Present(control_->beginUpdate(update.put()), update);
  if (FAILED(hr)) {
    WS_REPORT(hr);
    return false;
  }
  const bool added = AddSignal(attributes.get(), data.get());
  // Commit is the left operand so that it runs whether or not the signal was added. With the
  // operands swapped, a failed AddSignal would leave the update uncommitted.
  return update->Commit() == S_OK && added;
}

// Makes the control show exactly the selected rows with as little work as possible. With A and B
// shown and B and C selected, A is deleted, B stays as it is, and only C is read from the
// database. In trend mode there is nothing to do and the result is true.
bool TSignalViewer::SyncSelectedSignals() {
  if (!dao_) return true;
  if (!control_ || !controlPoint_) {
    WS_REPORT(E_UNEXPECTED);
    return false;
  }
  TSignalViewerForm* f = RequireForm();
  TWaitCursor wait;
  std::vector<IZeltDict_DataAttributes*> selected;
  for (int i = 0; i < f->lvSignals->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = f->lvSignals->topLevelItem(i);
    if (item->isSelected())
      if (IZeltDict_DataAttributes* a = TSignalList::ObjectOf(item)) selected.push_back(a);
  }
  qx::ComPtr<ISvo_SignalArray> sigs;
  HRESULT hr = Present(controlPoint_->get_Signals(0, sigs.put()), sigs);
  ULONG count = 0;
  if (SUCCEEDED(hr)) hr = sigs->get_Count(&count);
  if (FAILED(hr)) {
    WS_REPORT(hr);
    return false;
  }
  qx::ComPtr<ISvo_Update> update;
  // The update is opened at the first real change, so a selection that is already shown leaves the
  // control alone.
  auto openUpdate = [&]() -> bool {
    if (update) return true;
    const HRESULT r = Present(control_->beginUpdate(update.put()), update);
    if (FAILED(r)) WS_REPORT(r);
    return SUCCEEDED(r);
  };
  std::vector<IZeltDict_DataAttributes*> shown;
  // Runs from the end because DeleteAt moves the later signals down by one, which would make a
  // forward loop skip entries.
  for (ULONG i = count; i-- > 0;) {
    qx::ComPtr<ISvo_Signal> s;
    qx::ComPtr<IZeltDict_DataAttributes> a;
    bool keep = false;
    if (SUCCEEDED(sigs->GetAt(i, s.put())) && s && SUCCEEDED(s->get_Attributes(a.put())) && a) {
      for (IZeltDict_DataAttributes* sel : selected)
        if (SameSignalAttributes(a.get(), sel) == S_OK) keep = true;
    }
    if (keep) {
      shown.push_back(a.get());
      continue;
    }
    if (!openUpdate()) return false;
    if (FAILED(hr = sigs->DeleteAt(i))) {
      WS_REPORT(hr);
      return false;
    }
  }
  qx::ComPtr<IIntArray> wanted;
  hr = Present(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, wanted.put_void()),
               wanted);
  if (FAILED(hr)) {
    WS_REPORT(hr);
    return false;
  }
  bool ok = true;
  // Collects the event ids of selected rows that have no signal yet, from the last row up.
  for (size_t k = selected.size(); k-- > 0;) {
    IZeltDict_DataAttributes* sel = selected[k];
    bool present = false;
    for (IZeltDict_DataAttributes* a : shown)
      if (SameSignalAttributes(a, sel) == S_OK) present = true;
    LONG eventId = 0;
    if (!present && SUCCEEDED(sel->get_EventId(&eventId))) wanted->Add(static_cast<ULONG>(eventId));
  }
  if (wanted->GetCount() != 0) {
    if (!openUpdate()) return false;
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    // All missing signals are read with one call instead of one per row.
    hr = Present(dao_->GetSignals(wanted.get(), IID_IZeltCommon_ObjectRefArray, list.put_void()), list);
    if (FAILED(hr)) {
      WS_REPORT(hr);
      ok = false;
    } else {
      for (ULONG i = 0; i < list->GetCount() && ok; ++i) {
        qx::ComPtr<ISgnView_SignalData> data;
        LONG id = 0;
        if (FAILED(hr = Present(list->getAt(i, IID_ISgnView_SignalData, data.put_void()), data)) ||
            FAILED(hr = data->get_Ident(&id))) {
          WS_REPORT(hr);
          ok = false;
          break;
        }
        // The ident of the returned data is an event id from the request, so it must be found in
        // inspections_. If it is not, the loop stops rather than adding a signal without
        // attributes.
        auto found = inspections_.find(id);
        if (found == inspections_.end()) {
          WS_REPORT(E_UNEXPECTED);
          ok = false;
          break;
        }
        ok = AddSignal(found->second, data.get());
      }
    }
  }
  // Committed even when ok is already false, so that the deletions and the signals added before
  // the error still take effect.
  if (update) {
    hr = update->Commit();
    if (FAILED(hr)) {
      WS_REPORT(hr);
      ok = false;
    }
  }
  return ok;
}

void TSignalViewer::ScheduleIdle() {
  if (idleScheduled_) return;
  idleScheduled_ = true;
  // Run when the event loop is idle again: a selection made of many notifications reloads once.
  QTimer::singleShot(0, form_, [this, alive = alive_] {
    if (!*alive) return;
    idleScheduled_ = false;
    OnApplicationIdle();
  });
}

// Gets only the items that have just become selected, while selectedItems already contains them.
// It enforces the limit and notes that a reload is needed, and the reload itself waits for the
// idle call.
void TSignalViewer::OnSignalListSelect(const std::vector<QTreeWidgetItem*>& selected) {
  if (selectionGuard_ || !form_) return;
  TSignalViewerForm* f = form_;
  const auto chosen = f->lvSignals->selectedItems();
  // Taken one by one in list order, the items selected beyond the limit are refused; those before
  // it stay.
  const size_t before = static_cast<size_t>(chosen.size()) - std::min<size_t>(selected.size(), chosen.size());
  std::vector<QTreeWidgetItem*> refused;
  for (size_t k = 0; k < selected.size(); ++k)
    if (before + k + 1 > maxSelection_) refused.push_back(selected[k]);
  if (!refused.empty()) {
    // Taken back once the selection change that is under way has ended (a change made from
    // inside its own notification does not stay).
    QTimer::singleShot(0, f, [this, f, refused, alive = alive_] {
      // By the time this runs the page may have been closed or loaded again, so the viewer, the
      // form and each item's place in the list are checked before anything is touched.
      if (!*alive || form_ != f) return;
      selectionGuard_ = true;
      for (QTreeWidgetItem* item : refused)
        if (f->lvSignals->indexOfTopLevelItem(item) >= 0) item->setSelected(false);
      selectionGuard_ = false;
    });
    if (g_warnSelection) {
      const int answer =
          ResMessageBox(f, IDS_TOO_MANY, IDS_SIGNALS, 0, nullptr, MB_OK | MB_ICONINFORMATION | MB_LMB_TELLCHECKBOX);
      if (answer & LMB_TELLCHECKED) g_warnSelection = false;
    }
  }
  // A reload is needed if at least one new item was accepted, or if items were only deselected and
  // some are left. If all new ones were refused, nothing has changed, and an emptied selection is
  // dealt with in OnApplicationIdle.
  if (refused.size() < selected.size() || (selected.empty() && !chosen.isEmpty())) selectionChanged_ = true;
  // Scheduled even without a change to load, because the idle call also restores a selection that
  // has become empty.
  ScheduleIdle();
}

// Second half of a selection change, run once after a burst of notifications. It either brings the
// control in line with the list or, if nothing is selected, selects the focused row again.
void TSignalViewer::OnApplicationIdle() {
  if (!form_) return;
  TSignalViewerForm* f = form_;
  const bool any = !f->lvSignals->selectedItems().isEmpty();
  if (selectionChanged_ && any) {
    selectionChanged_ = false;
    // While this is set, OnControlEvent lets only the change of the active signal through.
    // Otherwise the update itself could raise the run speed question or turn the sort order.
    synchronising_ = true;
    const bool ok = SyncSelectedSignals();
    synchronising_ = false;
    if (!ok) WS_REPORT(E_FAIL);
  } else if (!any) {
    // The list never stays without a selection.
    QTreeWidgetItem* focused = f->lvSignals->currentItem();
    if (focused) {
      // The guard keeps this selection from counting as a new choice and scheduling another pass.
      selectionGuard_ = true;
      focused->setSelected(true);
      selectionGuard_ = false;
    }
  }
}

// Reverses the list in place, for a click on the header as well as for a sort change made in the
// control.
void TSignalViewer::OnSignalListColumnClick(int column) {
  if (column != 0) return;
  TSignalViewerForm* f = RequireForm();
  ascending_ = !ascending_;
  f->lvSignals->headerItem()->setIcon(0, f->Icon(ascending_ ? kIconSortUp : kIconSortDown));
  selectionGuard_ = true;
  f->lvSignals->setUpdatesEnabled(false);
  const int n = f->lvSignals->topLevelItemCount();
  // The focus and the selection are read while the items are still in the list: taking an item
  // out drops both.
  QTreeWidgetItem* current = f->lvSignals->currentItem();
  std::vector<bool> states;
  for (int i = 0; i < n; ++i) states.push_back(f->lvSignals->topLevelItem(i)->isSelected());
  std::vector<QTreeWidgetItem*> items;
  // Taken items are not deleted and belong to nobody until they are added again, so nothing may
  // return between these two loops. Rows a, b, c come back as c, b, a.
  for (int i = 0; i < n; ++i) items.push_back(f->lvSignals->takeTopLevelItem(0));
  for (int i = n; i-- > 0;) f->lvSignals->addTopLevelItem(items[i]);
  // states and items share the index from before the reversal, so each item gets its own state
  // back wherever it now stands.
  for (int i = 0; i < n; ++i) items[i]->setSelected(states[i]);
  // NoUpdate moves the focus alone. The default would select this item and drop the others.
  if (current) f->lvSignals->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  f->lvSignals->setUpdatesEnabled(true);
  selectionGuard_ = false;
  if (control_) {
    // The control's present speed order is read so that it can be passed back unchanged.
    // ascending_ has already been turned, so if the control answers with a sort event, the handler
    // finds the same order and does not reverse the list again.
    ULONG type = 0;
    VARIANT_BOOL dateAsc = VARIANT_FALSE, speedAsc = VARIANT_FALSE;
    control_->getSignalSortType(&type, &dateAsc, &speedAsc);
    control_->setSignalSortType(1, Vb(ascending_), speedAsc);
  }
}

HRESULT TSignalViewer::EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) {
  HRESULT hr = TBaseViewer::EvDataChanged(pSender, dwType, pData);
  if (FAILED(hr)) return WS_REPORT(hr);
  if (dwType != kGoToTimeEvent) return hr;
  // S_FALSE tells the sender that the page has no control yet and did not follow the time.
  if (!control_) return S_FALSE;
  qx::ComPtr<ITimeScalar> time;
  SYSTEMTIME st{};
  DATE when = 0;
  if (!pData || FAILED(pData->QueryInterface(IID_ITimeScalar, time.put_void())) || !time ||
      FAILED(time->ToSystemTime(&st)) || !SystemTimeToVariantTime(&st, &when))
    return E_FAIL;
  control_->setViewSignalType(1);
  TSignalViewerForm* f = RequireForm();
  // Searches for the row whose time equals the requested one exactly. Without a match the
  // selection stays as it was and the call still succeeds.
  for (int i = f->lvSignals->topLevelItemCount(); i-- > 0;) {
    QTreeWidgetItem* item = f->lvSignals->topLevelItem(i);
    IZeltDict_DataAttributes* a = TSignalList::ObjectOf(item);
    DATE t = 0;
    if (!a || FAILED(a->get_DataTime(&t)) || t != when) continue;
    // Only the clearing is hidden from the handler. The selection that follows is not, because it
    // is what schedules loading the signal.
    selectionGuard_ = true;
    f->lvSignals->clearSelection();
    selectionGuard_ = false;
    f->lvSignals->setCurrentItem(item);
    item->setSelected(true);
    f->lvSignals->scrollToItem(item);
    break;
  }
  return S_OK;
}

HRESULT TSignalViewer::OnControlEvent(DISPID id, VARIANT* args, UINT count) {
  if (!form_) return S_FALSE;
  // During SyncSelectedSignals the control reports changes the viewer caused itself. The active
  // signal is let through so that the focus in the list follows it.
  if (synchronising_ && id != kActiveSignalChanged) return S_FALSE;
  TSignalViewerForm* f = form_;
  switch (id) {
    case kActiveSignalChanged: {
      if (count < 1 || !args) return E_INVALIDARG;
      qx::ComPtr<ISvo_Signal> signal;
      qx::ComPtr<IZeltDict_DataAttributes> a;
      // The signal may arrive as a dispatch or as a plain interface pointer. Any other variant
      // type gives null and ends in S_FALSE.
      IUnknown* unk = args[0].vt == VT_DISPATCH ? args[0].pdispVal : (args[0].vt == VT_UNKNOWN ? args[0].punkVal : nullptr);
      if (!unk || FAILED(unk->QueryInterface(IID_ISvo_Signal, signal.put_void())) || !signal ||
          FAILED(signal->get_Attributes(a.put())) || !a)
        return S_FALSE;
      for (int i = f->lvSignals->topLevelItemCount(); i-- > 0;) {
        QTreeWidgetItem* item = f->lvSignals->topLevelItem(i);
        IZeltDict_DataAttributes* other = TSignalList::ObjectOf(item);
        if (!other || SameSignalAttributes(a.get(), other) != S_OK) continue;
        // The control should show selected rows only, so an active signal whose row is not
        // selected means the two are out of step, and this is reported.
        if (!item->isSelected()) return WS_REPORT(E_UNEXPECTED);
        selectionGuard_ = true;
        // Moves only the focus, so a selection of several rows survives when the user switches
        // between their signals in the control.
        f->lvSignals->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        selectionGuard_ = false;
        f->lvSignals->scrollToItem(item);
        return S_OK;
      }
      return S_OK;
    }
    case kRunSpeedValueChanged: {
      if (count < 3 || !args) return E_INVALIDARG;
      VARIANT v;
      VariantInit(&v);
      float value = 0;
      if (SUCCEEDED(VariantChangeType(&v, &args[1], 0, VT_R4))) value = v.fltVal;
      VariantClear(&v);
      // The event gives run speed ident, value and signal ident, while WriteRunSpeed wants the
      // signal first, hence the crossed indexes.
      return WriteRunSpeed(LongArg(args[2]), LongArg(args[0]), value);
    }
    case kSignalSortChanged: {
      if (count < 3 || !args) return E_INVALIDARG;
      const bool dateAsc = LongArg(args[1]) != 0;
      // Only sort type 1 concerns the list. The comparison with ascending_ also stops an endless
      // exchange, since a click on the column sets the order in the control.
      if (LongArg(args[0]) == 1 && dateAsc != ascending_) OnSignalListColumnClick(0);
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

// Writes a run speed changed in the control to the database after asking the user. S_FALSE means
// that nothing was written, either because the page shows a trend record or because the answer was
// not yes.
HRESULT TSignalViewer::WriteRunSpeed(LONG signalIdent, LONG runSpeedIdent, float value) {
  if (!dao_) return S_FALSE;
  TSignalViewerForm* f = RequireForm();
  if ((ResMessageBox(f, IDS_RUN_SPEED_QUESTION, IDS_RUN_SPEED_CAPTION, 0, nullptr, MB_YESNO | MB_ICONQUESTION) &
       0xFF) != IDYES)
    return S_FALSE;
  // Paints at once instead of waiting for the event loop, so the area under the closed message box
  // is restored before the database call blocks the thread.
  f->repaint();
  HRESULT hr;
  {
    // The block ends the wait cursor before the failure message can open.
    TWaitCursor wait;
    hr = dao_->SetRunSpeed(signalIdent, runSpeedIdent, value);
  }
  if (SUCCEEDED(hr)) {
    const std::u16string panel = ResString(IDS_TRENDS_PANEL).toStdU16String();
    PostEvent(panel.c_str(), nullptr, 9);
  } else {
    ResMessageBox(f, IDS_RUN_SPEED_FAILED, IDS_RUN_SPEED_CAPTION, 0, nullptr, MB_OK | MB_ICONEXCLAMATION);
  }
  return hr;
}

// Takes the control down in steps that depend on each other: the sink is disconnected while the
// control still exists, then detached in case someone still holds it, then the control is shut
// down and released, and only then does the container destroy its object. Every step tests what it
// needs, so the call is harmless when nothing was created.
void TSignalViewer::ReleaseSignalView() {
  controlPoint_.reset();
  if (sink_) {
    if (control_) sink_->Disconnect(control_.get());
    sink_->Detach();
  }
  if (control_) control_->shutDown();
  control_.reset();
  sink_.reset();
  if (form_ && form_->ctrOleContainer->HasObject()) {
    form_->ctrOleContainer->DoVerb(OLEIVERB_HIDE);
    form_->ctrOleContainer->DestroyObject();
  }
}

// ---- the class table ----

namespace {

// Ties a class id and its data class to a type of its own, so that each viewer has the constructor
// with just the outer object and can be named in CreateFrameworkObject. The ids are passed as
// addresses of the GUID constants.
template <const GUID* Clsid, const GUID* DataClass>
class TSignalViewerOf final : public TSignalViewer {
 public:
  explicit TSignalViewerOf(IUnknown* outer = nullptr) : TSignalViewer(outer, *Clsid, *DataClass) {}
};

using TSignalViewer_Wave = TSignalViewerOf<&CLSID_SignalViewer_Wave, &CLSID_RetentionWave>;
using TSignalViewer_Spectrum = TSignalViewerOf<&CLSID_SignalViewer_Spectrum, &CLSID_RetentionSpectrum>;
using TSignalViewer_EnvSpectrum = TSignalViewerOf<&CLSID_SignalViewer_EnvSpectrum, &CLSID_RetentionEnvSpectrum>;

// The category and served-class lists carry no length and end with a null pointer, which must stay
// last when an entry is added.
const CATID* const kCategories[] = {&CATID_ARV_Viewer, &CATID_MultiObjectViewer, &CATID_EditObjectViewer, nullptr};
const GUID* const kServedWave[] = {&CLSID_RetentionWave, nullptr};
const GUID* const kServedSpectrum[] = {&CLSID_RetentionSpectrum, nullptr};
const GUID* const kServedEnvSpectrum[] = {&CLSID_RetentionEnvSpectrum, nullptr};

// Unlike the signal viewers, the comparison page is not listed under CATID_MultiObjectViewer.
const CATID* const kCompCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectViewer, nullptr};
const GUID* const kServedGraphics[] = {&CLSID_ZELTGraphics, nullptr};

// The class id of a row and the one inside its viewer type must agree: the object takes its id
// from the type and not from this table, and IsWave and BindToObject decide by it. The served
// class should likewise match the data class in the type.
const tagFactoryData kClassTable[] = {
    {&CLSID_SignalViewer_Wave, &CreateFrameworkObject<TSignalViewer_Wave>, u"SignalViewer_Wave", u",ICON_STG_WAVE",
     u"Both", {0, 0}, nullptr, nullptr, kCategories, IDS_SIGNALS, nullptr, kServedWave, 2, 600},
    {&CLSID_SignalViewer_Spectrum, &CreateFrameworkObject<TSignalViewer_Spectrum>, u"SignalViewer_Spectrum",
     u",ICON_STG_SPECTRUM", u"Both", {0, 0}, nullptr, nullptr, kCategories, IDS_SIGNALS, nullptr, kServedSpectrum, 2,
     600},
    {&CLSID_SignalViewer_EnvSpectrum, &CreateFrameworkObject<TSignalViewer_EnvSpectrum>, u"SignalViewer_EnvSpectrum",
     u",ICON_STG_SPECTRUM_ENV", u"Both", {0, 0}, nullptr, nullptr, kCategories, IDS_SIGNALS, nullptr,
     kServedEnvSpectrum, 2, 600},
    {&CLSID_SignalCompViewer, &CreateFrameworkObject<TSignalCompViewer>, u"SignalCompViewer", u",ICON_COMP_VIEWER",
     u"Both", {0, 0}, nullptr, nullptr, kCompCategories, IDS_SIGNALS, nullptr, kServedGraphics, 2, 600},
};

}  // namespace

// The span points to a static array, so it stays valid as long as the library is loaded. The
// comparison page is registered here together with the three signal viewers.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace wavescope
