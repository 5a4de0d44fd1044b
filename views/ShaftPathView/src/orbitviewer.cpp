// The orbit viewer (see orbitviewer.h).
#include "orbitviewer.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "ArvRegistry/ArvRegistry.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qx/registry.h"
#include "qx/storage.h"
#include "qx/storageimage.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/dbservices.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfwui/viewerreport.h"
#include "qxfwui/waitcursor.h"

namespace shaftpath {
namespace {

constexpr const char* kViewerUnit = "OrbitViewer_class";

constexpr UINT IDS_ORBITS = 2122;
constexpr UINT IDS_DATE_TIME = 10022;
constexpr UINT IDS_NO_DATA = 10500;
constexpr UINT IDS_NO_WAVEFORMS = 10501;
constexpr UINT IDS_CANNOT_CREATE = 17061;
constexpr UINT IDS_LOADING = 17069;
constexpr UINT IDS_DB_READ_FAILED = 17408;


// A macro, so that __LINE__ is that of the place of use. It yields an HRESULT, which lets error
// paths report and return in one statement.
#define OV_REPORT(hr) ReportHResultError((hr), kViewerUnit, __LINE__)

// The order must follow the ListIcon values, because the form loads name i into icon slot i.
const char16_t* const kIconNames[kIconCount] = {u"ICON_ORBIT", u"ICON_SORT_UP", u"ICON_SORT_DN", u"ICON_ALARM_1",
                                                u"ICON_ALARM_0"};

template <class I>
HRESULT Create(REFCLSID clsid, qx::ComPtr<I>& out) {
  // Whatever out held is released first. Callers look only at the returned HRESULT before they use
  // the pointer, so the result and the pointer go through Present together.
  out.reset();
  return Present(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, qx::InterfaceId<I>::value, out.put_void()),
                 out);
}

// The inspection's time as stored (it carries no time zone), in the user's short date and long
// time forms.
QString ItemCaption(DATE date) {
  SYSTEMTIME st{};
  // A date that cannot be converted gives an empty caption; the item itself is still listed.
  if (!VariantTimeToSystemTime(date, &st)) return {};
  return QString::fromStdU16String(qx::userDateTimeText(st));
}

qx::ComPtr<IArvRegistry> WorkKey(DWORD access, HRESULT* result) {
  qx::ComPtr<IArvRegistry> key;
  HRESULT hr = Create(CLSID_ArvRegistry, key);
  // The access rights are set before the key is opened. On any failure the caller gets a null key
  // and the reason in result.
  if (SUCCEEDED(hr)) hr = key->SetAccess(access);
  if (SUCCEEDED(hr)) hr = key->OpenCurrentUser();
  *result = hr;
  return SUCCEEDED(hr) ? key : qx::ComPtr<IArvRegistry>();
}

HRESULT PointOf(IZeltDict_Orbit2* orbit, qx::ComPtr<IZeltDict_PointProp>& point) {
  point.reset();
  qx::ComPtr<IDispatch> d;
  HRESULT hr = Present(orbit->get_Point(d.put()), d);
  if (FAILED(hr)) return hr;
  // The point is still the orbit's own object, so what callers write through this interface
  // changes the orbit's point.
  return Present(d->QueryInterface(IID_IZeltDict_PointProp, point.put_void()), point);
}

// Channels count from 0 here, while the orbit's wave data counts from 1: channel 0 goes with wave
// 1.
HRESULT DirectionOf(IZeltDict_PointProp* point, LONG channel, ULONG* code) {
  qx::ComPtr<IEN_DIRECTION_TYPES> d;
  HRESULT hr = Present(point->get_Direction(channel, d.put()), d);
  if (FAILED(hr)) return hr;
  return d->OLE_GetValue(code);
}

HRESULT SetDirection(IZeltDict_PointProp* point, LONG channel, ULONG code) {
  // A new direction object replaces the channel's old one instead of being written into it, so
  // other holders of the old object see no change.
  qx::ComPtr<IEN_DIRECTION_TYPES> d;
  HRESULT hr = Create(CLSID_EN_DIRECTION_TYPES, d);
  if (SUCCEEDED(hr)) hr = d->OLE_SetValue(code);
  if (SUCCEEDED(hr)) hr = point->put_Direction(channel, d.get());
  return hr;
}

// A text property copied from one description to the other.
template <class Get, class Put>
HRESULT CopyText(Get get, Put put) {
  BSTR text = nullptr;
  HRESULT hr = get(&text);
  if (SUCCEEDED(hr)) hr = put(text);
  // The string is owned here and freed whether or not put succeeded. Freeing a null string is
  // allowed, which covers a get that failed.
  SysFreeString(text);
  return hr;
}

// The list's items drawn by the page: label, focus rectangle, image, alarm overlay.
class OrbitItemDelegate final : public QStyledItemDelegate {
 public:
  // The form is the parent, so Qt deletes the delegate together with the form whose list it draws.
  OrbitItemDelegate(TOrbitViewer* viewer, TOrbitViewerForm* form)
      : QStyledItemDelegate(form), viewer_(viewer), form_(form) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QTreeWidget* list = form_->lvDataList;
    // The row number serves directly as the top-level index, which works because the list is flat.
    QTreeWidgetItem* item = list->topLevelItem(index.row());
    if (!item) return;
    const bool selected = item->isSelected();
    const QPalette pal = list->palette();
    // A selected item: window-coloured text on the highlight while the list has the focus, the
    // inactive colours otherwise.
    const bool focus = list->hasFocus();
    QColor brush = pal.color(QPalette::Base), font = pal.color(QPalette::Text);
    if (selected && focus) {
      brush = pal.color(QPalette::Active, QPalette::Highlight);
      font = pal.color(QPalette::Base);
    } else if (selected) {
      brush = pal.color(QPalette::Inactive, QPalette::Highlight);
      font = pal.color(QPalette::Inactive, QPalette::HighlightedText);
    }
    const QRect r = option.rect;
    // The image has a column of its own that stays outside the highlight. With a row starting at x
    // = 0 the image covers 1 to 16 and the label begins at 19.
    const int imageWidth = 18;
    const QRect label(r.left() + imageWidth + 1, r.top(), r.width() - imageWidth - 1, r.height() - 1);
    p->save();
    p->fillRect(label, brush);
    p->setPen(font);
    p->drawText(label.adjusted(0, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, item->text(0));
    if (list->currentItem() == item) {
      QStyleOptionFocusRect focus;
      focus.initFrom(list);
      focus.rect = label;
      focus.backgroundColor = brush;
      list->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, p, list);
    }
    const QRect image(r.left() + 1, r.top() + (r.height() - 16) / 2, 16, 16);
    const QIcon icon = item->icon(0);
    if (!icon.isNull()) icon.paint(p, image);
    const int n = list->topLevelItemCount();
    // The alarm overlay belongs to the newest inspection alone: the last row in ascending order,
    // the first row otherwise. With five rows in ascending order that is row 4.
    const bool newest = viewer_->Ascending() ? index.row() == n - 1 : index.row() == 0;
    if (newest) {
      const LONG state = viewer_->PointState();
      // kIconCount stands for no overlay. States 5 and 6 give one alarm icon, 3 and 4 the other,
      // and the rest leave it unset. The overlay is painted over the item's own image in the same
      // rectangle.
      ListIcon overlay = kIconCount;
      if (state == 5 || state == 6) overlay = kIconAlarm1;
      if (state == 3 || state == 4) overlay = kIconAlarm0;
      if (overlay != kIconCount && form_->HasIcon(overlay)) form_->Icon(overlay).paint(p, image);
    }
    p->restore();
  }

 private:
  TOrbitViewer* viewer_;
  TOrbitViewerForm* form_;
};

}  // namespace

// ---- the orbit routines ----

HRESULT DetachOrbitPoint(IZeltDict_Orbit2* orbit) {
  if (!orbit) return E_INVALIDARG;
  // Replaces the orbit's point with a newly built copy, so that the later changes to directions
  // and names do not reach the point object the orbit came with. The orbit itself is touched by
  // the last call alone; after an earlier failure it still has its old point.
  qx::ComPtr<IZeltDict_PointProp> source, copy;
  HRESULT hr = PointOf(orbit, source);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = Create(CLSID_PointProp, copy))) return hr;
  LONG channels = 0, number = 0;
  if (FAILED(hr = source->get_Channels(&channels)) || FAILED(hr = copy->put_Channels(channels))) return hr;
  if (FAILED(hr = source->get_PointNumber(&number)) || FAILED(hr = copy->put_PointNumber(number))) return hr;
  hr = CopyText([&](BSTR* b) { return source->get_Suffix(b); }, [&](BSTR b) { return copy->put_Suffix(b); });
  if (FAILED(hr)) return hr;
  // At most two directions are copied, whatever the channel count says: a count of 4 copies
  // channels 0 and 1, a negative one none.
  for (LONG i = 0; i < std::clamp<LONG>(channels, 0, 2); ++i) {
    ULONG code = 0;
    // A direction that cannot be read is skipped, but one that cannot be written ends the copy.
    if (SUCCEEDED(DirectionOf(source.get(), i, &code)) && FAILED(hr = SetDirection(copy.get(), i, code))) return hr;
  }
  qx::ComPtr<IDispatch> user;
  // User data is optional. It is handed over by its interface pointer and not rebuilt field by
  // field as the description is.
  if (SUCCEEDED(source->get_UserData(user.put())) && user && FAILED(hr = copy->put_UserData(user.get()))) return hr;
  qx::ComPtr<IZeltDict_Description> from, to;
  // The new description is made even when the source has none, because SetOrbitPointName fails on
  // a point without a description.
  if (FAILED(hr = Create(CLSID_Description, to))) return hr;
  if (SUCCEEDED(source->get_Description(from.put())) && from) {
    LONG ident = 0;
    if (FAILED(hr = from->get_Ident(&ident)) || FAILED(hr = to->put_Ident(ident))) return hr;
    using D = IZeltDict_Description;
    // The getter and setter pairs are member function pointers, called through the source and the
    // target description. A further text field needs just one more pair here.
    for (const auto& field :
         {std::pair{&D::get_Name, &D::put_Name}, std::pair{&D::get_VisibleName, &D::put_VisibleName},
          std::pair{&D::get_Description, &D::put_Description}, std::pair{&D::get_TextCode, &D::put_TextCode}}) {
      hr = CopyText([&](BSTR* b) { return (from.get()->*field.first)(b); },
                    [&](BSTR b) { return (to.get()->*field.second)(b); });
      if (FAILED(hr)) return hr;
    }
  }
  if (FAILED(hr = copy->put_Description(to.get()))) return hr;
  qx::ComPtr<IDispatch> asDispatch;
  if (FAILED(hr = Present(copy->QueryInterface(IID_IDispatch, asDispatch.put_void()), asDispatch))) return hr;
  return orbit->put_Point(asDispatch.get());
}

HRESULT OrientOrbitChannels(IZeltDict_Orbit2* orbit) {
  if (!orbit) return E_INVALIDARG;
  qx::ComPtr<IZeltDict_PointProp> point;
  HRESULT hr = PointOf(orbit, point);
  if (FAILED(hr)) return hr;
  LONG channels = 0;
  qx::ComPtr<IDispatch> wave1, wave2;
  // Without two channels and both waves there is nothing to orient. S_FALSE is a success code, so
  // the caller goes on and loads the orbit as it is.
  if (FAILED(point->get_Channels(&channels)) || channels != 2 || FAILED(orbit->get_WaveData(1, wave1.put())) ||
      FAILED(orbit->get_WaveData(2, wave2.put())))
    return S_FALSE;
  // Both codes are read before either is written, since the swap below needs the old values of
  // both.
  ULONG first = 0, second = 0;
  if (FAILED(hr = DirectionOf(point.get(), 0, &first)) || FAILED(hr = DirectionOf(point.get(), 1, &second))) return hr;
  // The horizontal or radial X channel has to come first; if it already does, nothing changes.
  if (first == kDirectionHorizontal || first == kDirectionRadialX) return S_OK;
  // Directions and waves are exchanged together so that each wave keeps its direction. With
  // vertical in channel 0 and horizontal in channel 1, channel 0 becomes horizontal and wave 1
  // gets the former wave 2. The two local pointers keep both waves alive while the orbit's own
  // references are replaced.
  if (FAILED(hr = SetDirection(point.get(), 0, second)) || FAILED(hr = SetDirection(point.get(), 1, first))) return hr;
  if (FAILED(hr = orbit->put_WaveData(1, wave2.get()))) return hr;
  return orbit->put_WaveData(2, wave1.get());
}

HRESULT SetOrbitPointName(IZeltDict_Orbit2* orbit, const char16_t* text) {
  if (!orbit) return E_INVALIDARG;
  qx::ComPtr<IZeltDict_PointProp> point;
  HRESULT hr = PointOf(orbit, point);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IZeltDict_Description> d;
  if (FAILED(hr = Present(point->get_Description(d.put()), d))) return hr;
  // A null text counts as an empty name. Both the name and the visible name are set to it.
  qx::Bstr name(text ? text : u"");
  if (FAILED(hr = d->put_Name(name.get()))) return hr;
  return d->put_VisibleName(name.get());
}

// ---- the form ----

TOrbitViewerForm::TOrbitViewerForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("OrbitViewerForm"));
  resize(617, 389);
  setMinimumSize(500, 200);
  QWidget* content = scrollContent();
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  lblNoData = new QLabel(ResString(IDS_LOADING), content);
  lblNoData->setObjectName(QStringLiteral("lblNoData"));
  lblNoData->setContentsMargins(16, 16, 0, 0);
  lblNoData->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(lblNoData);
  pnlAll = new qx::fwui::TPanel(content);
  pnlAll->setObjectName(QStringLiteral("pnlAll"));
  pnlAll->setMinimumSize(245, 245);
  // The page starts with the loading label alone. LoadInspections swaps it for this panel once
  // there are inspections to list.
  pnlAll->hide();
  layout->addWidget(pnlAll, 1);
  // Behind the splitter: it shows where the control's panel is hidden.
  lblNoData2 = new QLabel(ResString(IDS_NO_DATA), pnlAll);
  lblNoData2->setObjectName(QStringLiteral("lblNoData2"));
  // The label is in no layout, so this place is provisional and FormResize moves it along with the
  // splitter. It is created before the splitter, since later siblings are stacked on top.
  lblNoData2->move(165, 16);
  lblNoData2->adjustSize();
  auto* all = new QHBoxLayout(pnlAll);
  all->setContentsMargins(0, 0, 0, 0);
  Splitter = new QSplitter(Qt::Horizontal, pnlAll);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  Splitter->setHandleWidth(3);
  // Neither pane can be dragged shut; each stops at its minimum width.
  Splitter->setChildrenCollapsible(false);
  all->addWidget(Splitter);
  pnlSignalList = new qx::fwui::TPanel(Splitter);
  pnlSignalList->setObjectName(QStringLiteral("pnlSignalList"));
  pnlSignalList->setMinimumSize(115, 60);
  auto* listLayout = new QVBoxLayout(pnlSignalList);
  listLayout->setContentsMargins(1, 1, 1, 1);
  lvDataList = new TOrbitDataList(pnlSignalList);
  lvDataList->setObjectName(QStringLiteral("lvDataList"));
  lvDataList->setColumnCount(1);
  lvDataList->setHeaderLabels({ResString(IDS_DATE_TIME)});
  lvDataList->setRootIsDecorated(false);
  lvDataList->setUniformRowHeights(true);
  lvDataList->setSelectionMode(QAbstractItemView::SingleSelection);
  lvDataList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvDataList->header()->setSectionsClickable(true);
  lvDataList->header()->setMinimumSectionSize(60);
  listLayout->addWidget(lvDataList);
  // The right place of the splitter: the control's panel fills it; with the panel hidden the
  // place stays, empty, and the label behind it shows.
  auto* right = new QWidget(Splitter);
  right->setMinimumWidth(115);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  pnlSVO = new qx::fwui::TPanel(right);
  pnlSVO->setObjectName(QStringLiteral("pnlSVO"));
  // The panel paints its own background, otherwise the label behind the splitter would show
  // through while the control is there.
  pnlSVO->setAutoFillBackground(true);
  rightLayout->addWidget(pnlSVO);
  auto* svoLayout = new QVBoxLayout(pnlSVO);
  svoLayout->setContentsMargins(1, 1, 1, 1);
  ctrOleContainer = new qx::fwui::TOleContainer(pnlSVO);
  ctrOleContainer->setObjectName(QStringLiteral("ctrOleContainer"));
  svoLayout->addWidget(ctrOleContainer);
  // Extra width goes to the control's pane when the form grows.
  Splitter->setStretchFactor(1, 1);
  Splitter->setSizes({140, 460});
  QObject::connect(Splitter, &QSplitter::splitterMoved, this, [this] { SplitterMoved(); });

  for (int i = 0; i < kIconCount; ++i) icons_[i] = ResIcon(kIconNames[i]);
  // The arrow set here is provisional; LoadInspections sets it again from the stored sort order.
  if (HasIcon(kIconSortDown)) lvDataList->headerItem()->setIcon(0, icons_[kIconSortDown]);
}

TOrbitViewerForm::~TOrbitViewerForm() {
  // This runs before the base class deletes the child widgets, so the handler can still reach the
  // OLE container and shut the control down.
  if (OnDestroy) OnDestroy();
}

void TOrbitViewerForm::FormResize() {
  // Handle 1 lies between the two panes; handle 0 is the hidden one before the first. With that
  // handle at 140 and the label at y = 16, the label moves to x = 166.
  const int left = Splitter->count() > 1 ? Splitter->handle(1)->x() : Splitter->x();
  lblNoData2->move(left + lblNoData2->y() + 10, lblNoData2->y());
  if (ctrOleContainer->IsRunning()) ctrOleContainer->DoVerb(OLEIVERB_UIACTIVATE);
}

void TOrbitViewerForm::SplitterMoved() { FormResize(); }

void TOrbitViewerForm::SetScaleSize(int fontSize) {
  // The base class may leave the font size as it is, and the control is activated again only if
  // the size really changed.
  const int before = this->fontSize();
  TBaseViewerForm::SetScaleSize(fontSize);
  if (this->fontSize() != before && ctrOleContainer->IsRunning()) ctrOleContainer->DoVerb(OLEIVERB_UIACTIVATE);
}

void TOrbitViewerForm::resizeEvent(QResizeEvent* e) {
  TBaseViewerForm::resizeEvent(e);
  FormResize();
}

void TOrbitViewerForm::FitDataListWidth() {
  // The measuring below needs item 0, so an empty list keeps its width.
  if (lvDataList->topLevelItemCount() == 0) return;
  lvDataList->show();
  // Every row of the flat list starts where the first does.
  const int left = lvDataList->visualItemRect(lvDataList->topLevelItem(0)).left();
  const QFontMetrics metrics = lvDataList->fontMetrics();
  int right = 0;
  for (int i = 0; i < lvDataList->topLevelItemCount(); ++i)
    right = std::max(right, left + metrics.horizontalAdvance(lvDataList->topLevelItem(i)->text(0)) + 22);
  // The difference between panel and viewport adds frames, margins and a scroll bar. With a widest
  // text of 120 at left 0 and a difference of 4, the width is 142 + 4 + 1 = 147.
  const int width = right + (pnlSignalList->width() - lvDataList->viewport()->width()) + 1;
  QList<int> sizes = Splitter->sizes();
  if (sizes.size() == 2) {
    // The total is kept, so the control's pane gives up what the list gains: 140 and 460 become
    // 147 and 453.
    const int total = sizes[0] + sizes[1];
    sizes[0] = std::max(width, pnlSignalList->minimumWidth());
    sizes[1] = std::max(total - sizes[0], 0);
    Splitter->setSizes(sizes);
  }
  // Setting sizes from code does not emit splitterMoved, so the label and the control are brought
  // up to date here.
  FormResize();
}

// ---- the viewer ----

TOrbitViewer::TOrbitViewer(IUnknown* outer) : TBaseViewer(outer) {
  m_DataClass = CLSID_MultiChanelPointNode;
  m_bOpenDataStorage = 0;
  m_bWorker = 0;
  tovik_win32::TRegKey key;
  DWORD v = 0;
  // The sort order is kept per user in the registry. If the value cannot be read, ascending_ keeps
  // its initial value. The destructor writes it back.
  if (key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_ALL_ACCESS, true) && key.GetDword(kOrderValue, v))
    ascending_ = v != 0;
}

// The alive flag is cleared first because the form can outlive the viewer; its handlers hold a
// copy of the flag and do nothing once it is false.
TOrbitViewer::~TOrbitViewer() {
  *alive_ = false;
  tovik_win32::TRegKey key;
  if (key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_ALL_ACCESS, true))
    key.SetDword(kOrderValue, ascending_ ? 1 : 0);
}

HRESULT TOrbitViewer::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  HRESULT hr = TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
  if (FAILED(hr)) return OV_REPORT(hr);
  if (!pContainer) return OV_REPORT(E_INVALIDARG);
  // Everything from an earlier binding is dropped before the first lookup, so a bind that fails
  // halfway leaves no storage of the former object behind.
  settingsStorage_.reset();
  machineStorage_.reset();
  dao_.reset();
  const OBJID bound = TargetObjid();
  OBJID element{}, source{}, machine{};
  // The search has three outcomes: a failure ends the bind, S_OK means a parent was found, and
  // another success code means there is none.
  hr = pContainer->FindSubParent(&bound, &CLSID_ElemModelNode, nullptr, &element);
  if (FAILED(hr)) return OV_REPORT(hr);
  // A point below no model element has neither settings nor orbits: the page says so.
  if (hr == S_OK) {
    // The model element is a link. The user settings are kept with its source, so elements linked
    // to the same source share them.
    if (FAILED(hr = pContainer->GetLinkSource(&element, &source, 0))) return OV_REPORT(hr);
    hr = Present(pContainer->OpenObject(&source, nullptr, IID_IUserPropStorage, settingsStorage_.put_void(), 0),
                 settingsStorage_);
    if (FAILED(hr)) {
      settingsStorage_.reset();
      return OV_REPORT(hr);
    }
    qx::ComPtr<IObjectInterface> objects;
    hr = Present(pContainer->OpenObject(&bound, nullptr, IID_IObjectInterface, objects.put_void(), 0), objects);
    if (FAILED(hr)) return OV_REPORT(hr);
    hr = objects->GetObjectInterface(CLSID_QXPL_OrbitSgnView_PointInspDAO, IID_IQXPL_OrbitSgnView_PointInspDAO,
                                     dao_.put_void());
    // An object that does not offer the data access is no error. dao_ stays null, and
    // LoadInspections then shows the no-waveforms text.
    if (hr == E_NOTIMPL) {
      dao_.reset();
    } else if (FAILED(hr = Present(hr, dao_))) {
      dao_.reset();
      return OV_REPORT(hr);
    }
  }
  // The machine's storage remembers the selected inspection. Without a machine above the point
  // nothing is remembered, but the page still works.
  hr = pContainer->FindSubParent(&bound, &CLSID_MachineNode, nullptr, &machine);
  if (FAILED(hr)) return OV_REPORT(hr);
  if (hr == S_OK) {
    hr = Present(pContainer->OpenObject(&machine, nullptr, IID_IUserPropStorage, machineStorage_.put_void(), 0),
                 machineStorage_);
    if (FAILED(hr)) {
      machineStorage_.reset();
      return OV_REPORT(hr);
    }
  }
  return S_OK;
}

// The order matters: the selection and the settings are written while the list, the control and
// both storages still exist, then the storages are dropped, and the base class unbinds last.
HRESULT TOrbitViewer::UnbindFromObject() {
  // A page that was never loaded has no selection to remember.
  if (form_ && dao_ && machineStorage_) {
    const auto chosen = form_->lvDataList->selectedItems();
    // With no selected item the focused one is remembered instead.
    QTreeWidgetItem* selected = chosen.isEmpty() ? form_->lvDataList->currentItem() : chosen.front();
    IZeltDict_DataAttributes* a = TOrbitDataList::ObjectOf(selected);
    LONG eventId = 0;
    qx::ComPtr<IDataAttr> attr;
    if (a && SUCCEEDED(a->get_EventId(&eventId)) && SUCCEEDED(Create(CLSID_DataAttr, attr))) {
      DATAATTR_tag record{};
      // The event id travels in value3 of the record; LoadInspections compares the same field when
      // it looks for the remembered inspection.
      record.value3 = eventId;
      attr->SetAttr(&record);
      machineStorage_->SetUserProp(0, 0, CLSID_DataAttr, attr.get());
    }
  }
  // Has to come before the reset of settingsStorage_, into which the user settings are written.
  if (control_) SaveOrbitSettings();
  settingsStorage_.reset();
  machineStorage_.reset();
  dao_.reset();
  // Selection changes raised while the base class unbinds must not start loading an orbit, as the
  // storages and dao_ are gone by now.
  selectionGuard_ = true;
  const HRESULT hr = TBaseViewer::UnbindFromObject();
  selectionGuard_ = false;
  return hr;
}

void TOrbitViewer::HookForm() {
  TOrbitViewerForm* f = form_;
  TOrbitDataList* list = f->lvDataList;
  list->setItemDelegate(new OrbitItemDelegate(this, f));
  // The form is the context object, so the connections end with it. The shared flag covers the
  // opposite case, a viewer that is destroyed before its form.
  QObject::connect(list, &QTreeWidget::itemSelectionChanged, f, [this, alive = alive_] {
    if (*alive) OnDataListSelectionChanged();
  });
  QObject::connect(list->header(), &QHeaderView::sectionClicked, f, [this, alive = alive_](int c) {
    if (*alive) OnDataListColumnClick(c);
  });
}

HRESULT TOrbitViewer::LoadData() {
  // An existing form means the data is already loaded. The form's destroy handler sets form_ to
  // null, after which a further call builds the page anew.
  if (form_) return S_OK;
  TWaitCursor wait;
  if (m_pStatusText) m_pStatusText->SetCaption(ResString(IDS_LOADING).toStdU16String().c_str());
  const HRESULT hr = LoadInspections();
  // The status text is cleared after a failure as well, which is why the result is held until
  // then.
  if (m_pStatusText) m_pStatusText->SetCaption(u"");
  return hr;
}

HRESULT TOrbitViewer::LoadInspections() {
  form_ = new TOrbitViewerForm(nullptr, true);
  SetPageForm(form_);
  TOrbitViewerForm* f = form_;
  // The handler runs from the form's destructor. ReleaseOrbitView still needs form_ to find the
  // container, so the pointer is cleared after it.
  f->OnDestroy = [this, alive = alive_] {
    if (!*alive) return;
    ReleaseOrbitView();
    form_ = nullptr;
  };
  // Without data access the page consists of the message alone, and that counts as success. The
  // list gets no handlers in this case.
  if (!dao_) {
    f->lblNoData->setText(ResString(IDS_NO_WAVEFORMS));
    return S_OK;
  }
  HookForm();
  f->lvDataList->Clear();
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  HRESULT hr = Present(dao_->GetMeasurements(IID_IZeltCommon_ObjectRefArray, list.put_void()), list);
  // The state is needed by the delegate for the alarm overlay, so it is read before any item
  // exists.
  if (SUCCEEDED(hr)) hr = dao_->GetSignalState(&pointState_);
  if (FAILED(hr)) {
    f->lblNoData->setText(ResString(IDS_DB_READ_FAILED));
    return OV_REPORT(hr);
  }
  f->lvDataList->headerItem()->setIcon(0, f->Icon(ascending_ ? kIconSortUp : kIconSortDown));
  // The inspections come newest first; in ascending order the newest goes to the bottom. The
  // items go into the list in one insertion.
  const ULONG n = list->GetCount();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(n));
  const QIcon& icon = f->Icon(kIconOrbit);
  for (ULONG i = 0; i < n; ++i) {
    qx::ComPtr<IZeltDict_DataAttributes> a;
    DATE when = 0;
    // An entry that cannot be read or has no time is left out, so the list may be shorter than n.
    if (FAILED(list->getAt(i, IID_IZeltDict_DataAttributes, a.put_void())) || !a || FAILED(a->get_DataTime(&when)))
      continue;
    auto* item = new QTreeWidgetItem(QStringList{ItemCaption(when)});
    item->setIcon(0, icon);
    // detach passes the reference on to the item, so the local pointer does not release it at the
    // end of the round.
    TOrbitDataList::SetObject(item, a.detach());
    items.push_back(item);
  }
  if (ascending_) std::reverse(items.begin(), items.end());
  // Inserting items can change the selection, and the control that would show the orbit does not
  // exist yet.
  selectionGuard_ = true;
  f->lvDataList->addTopLevelItems(items);
  selectionGuard_ = false;
  // This also covers the case that every entry was skipped above.
  if (f->lvDataList->topLevelItemCount() == 0) {
    f->lblNoData->setText(NoDataIntervalText(m_pBoundContainer));
    return S_OK;
  }
  f->lblNoData->hide();
  f->pnlAll->show();
  f->FitDataListWidth();
  f->update();
  // Without the control the list is of no use, so the whole panel gives way to the message.
  if (!CreateOrbitView()) {
    f->pnlAll->hide();
    f->lblNoData->show();
    f->lblNoData->setText(ResString(IDS_CANNOT_CREATE));
    return OV_REPORT(E_UNEXPECTED);
  }
  // The inspection selected when the machine's page was left, else the first.
  QTreeWidgetItem* select = f->lvDataList->topLevelItem(0);
  qx::ComPtr<IDataAttr> remembered;
  DATAATTR_tag record{};
  if (machineStorage_ &&
      SUCCEEDED(machineStorage_->GetUserProp(0, 0, CLSID_DataAttr, IID_IDataAttr, remembered.put_void())) &&
      remembered && SUCCEEDED(remembered->GetAttr(&record))) {
    for (int i = 0; i < f->lvDataList->topLevelItemCount(); ++i) {
      LONG id = 0;
      IZeltDict_DataAttributes* a = TOrbitDataList::ObjectOf(f->lvDataList->topLevelItem(i));
      // The comparison goes by event id because the remembered inspection may come from another
      // point of the machine. If this point has no such event, the first row stays chosen.
      if (a && SUCCEEDED(a->get_EventId(&id)) && id == record.value3) {
        select = f->lvDataList->topLevelItem(i);
        break;
      }
    }
  }
  // The selection handler loads its orbit.
  f->lvDataList->setCurrentItem(select);
  select->setSelected(true);
  f->lvDataList->scrollToItem(select);
  return S_OK;
}

// Creates the control, hands it language, units and centering, then loads its settings. Every
// failure after creation goes through ReleaseOrbitView, so a control_ that is not null has been
// through the whole set-up.
bool TOrbitViewer::CreateOrbitView() {
  TOrbitViewerForm* f = form_;
  if (!f) return false;
  control_.reset();
  HRESULT hr = f->ctrOleContainer->CreateObject(CLSID_Zelt_OrbitViewObject);
  if (FAILED(hr) || FAILED(f->ctrOleContainer->QueryControl(IID_IZelt_OrbitViewObject, control_.put_void())) ||
      !control_) {
    ReleaseOrbitView();
    return false;
  }
  f->ctrOleContainer->DoVerb(OLEIVERB_UIACTIVATE);
  f->update();
  LONG system = 1;
  qx::ComPtr<IObjectContainerGlobals> globals;
  qx::ComPtr<IQX_SystemOfUnits> units;
  hr = m_pBoundContainer ? Present(m_pBoundContainer->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()),
                                   globals)
                         : E_UNEXPECTED;
  if (SUCCEEDED(hr))
    hr = Present(globals->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, units.put_void()), units);
  if (SUCCEEDED(hr)) hr = units->GetCurrentSystem(&system);
  qx::ComPtr<IOrbitVO_Init> init;
  if (SUCCEEDED(hr)) hr = Present(control_->Init(init.put()), init);
  // From here on only S_OK continues. A setter that returns S_FALSE also ends the set-up, though
  // it is not reported as an error.
  if (hr == S_OK) hr = init->SetLanguage(static_cast<USHORT>(TResLoader().Language()));
  if (hr == S_OK) hr = init->SetSystemOfUnits(system);
  if (hr == S_OK) hr = init->SetWavesCentering(VARIANT_TRUE);
  if (hr != S_OK) {
    if (FAILED(hr)) OV_REPORT(hr);
    // No orbit goes into a control that is not set up.
    ReleaseOrbitView();
    return false;
  }
  // Done after the set-up calls. The result is not used, since the control can work with its
  // default settings.
  LoadOrbitSettings();
  return true;
}

// Returns S_OK once an orbit is loaded and S_FALSE when there is nothing to show. The latter
// covers a missing control, an empty list, no selection and an inspection without an orbit.
HRESULT TOrbitViewer::LoadSelectedOrbit() {
  TOrbitViewerForm* f = form_;
  if (!control_ || !dao_ || !f || f->lvDataList->topLevelItemCount() == 0) return S_FALSE;
  const auto chosen = f->lvDataList->selectedItems();
  if (chosen.isEmpty()) return S_FALSE;
  // Repaints at once, so that the new selection is visible before the read from the database holds
  // up the event loop.
  f->lvDataList->repaint();
  IZeltDict_DataAttributes* a = TOrbitDataList::ObjectOf(chosen.front());
  LONG eventId = 0;
  HRESULT hr = a ? a->get_EventId(&eventId) : E_UNEXPECTED;
  if (FAILED(hr)) return OV_REPORT(hr);
  qx::ComPtr<IZeltDict_Orbit2> orbit;
  TWaitCursor wait;
  // Kept apart from hr because the control's data interface is fetched in between; it is needed
  // both to load an orbit and to empty the control.
  const HRESULT found = dao_->GetOrbit(eventId, IID_IZeltDict_Orbit2, orbit.put_void());
  qx::ComPtr<IOrbitVO_Data> data;
  if (FAILED(hr = Present(control_->Data(data.put()), data))) return OV_REPORT(hr);
  if (found == S_OK && orbit) {
    // The point has to be detached first, since orienting the channels and setting the name both
    // write to the orbit's point.
    if (FAILED(hr = DetachOrbitPoint(orbit.get())) || FAILED(hr = OrientOrbitChannels(orbit.get())))
      return OV_REPORT(hr);
    qx::WStringHolder path;
    if (m_pBoundContainer) {
      const OBJID bound = TargetObjid();
      m_pBoundContainer->GetPathToSubParent(&bound, nullptr, nullptr, path.get());
    }
    const std::u16string text = path.text();
    // The point is named after the path of the bound object. Without a container the path is empty
    // and so is the name.
    if (FAILED(hr = SetOrbitPointName(orbit.get(), text.c_str()))) return OV_REPORT(hr);
    // An inspection without an orbit, shown before this one, may have hidden the panel.
    if (f->pnlSVO->isHidden()) f->pnlSVO->show();
    qx::ComPtr<IDispatch> asDispatch;
    if (FAILED(hr = Present(orbit->QueryInterface(IID_IDispatch, asDispatch.put_void()), asDispatch)))
      return OV_REPORT(hr);
    if (FAILED(hr = data->Load(asDispatch.get()))) return OV_REPORT(hr);
    return hr;
  }
  // No orbit for this inspection: the control empties and "No data to display." shows.
  hr = data->Remove();
  // The panel is hidden even if emptying the control failed, so no earlier orbit stays on view;
  // the error is reported after that.
  f->pnlSVO->hide();
  if (FAILED(hr)) return OV_REPORT(hr);
  return S_FALSE;
}

void TOrbitViewer::OnDataListSelectionChanged() {
  if (selectionGuard_ || !form_) return;
  TOrbitDataList* list = form_->lvDataList;
  if (list->selectedItems().isEmpty()) {
    // The list never stays without a selection.
    if (QTreeWidgetItem* focused = list->currentItem()) {
      // Selecting the item raises this same signal again. The guard stops the nested call, and the
      // orbit is then loaded once, below.
      selectionGuard_ = true;
      focused->setSelected(true);
      selectionGuard_ = false;
    }
  }
  if (!list->selectedItems().isEmpty()) LoadSelectedOrbit();
}

void TOrbitViewer::OnDataListColumnClick(int column) {
  if (column != 0 || !form_) return;
  TOrbitViewerForm* f = form_;
  ascending_ = !ascending_;
  f->lvDataList->headerItem()->setIcon(0, f->Icon(ascending_ ? kIconSortUp : kIconSortDown));
  // Taking items out and putting them back changes the selection several times. The guard keeps
  // that from loading orbits, and the orbit on view stays valid because the same inspection ends
  // up selected.
  selectionGuard_ = true;
  f->lvDataList->setUpdatesEnabled(false);
  QTreeWidgetItem* current = f->lvDataList->currentItem();
  const int n = f->lvDataList->topLevelItemCount();
  std::vector<QTreeWidgetItem*> items;
  std::vector<bool> states;
  // The selection states and the current item are read first, because an item loses both when it
  // leaves the tree.
  for (int i = 0; i < n; ++i) states.push_back(f->lvDataList->topLevelItem(i)->isSelected());
  // Taking row 0 each time yields the items in their old order, and they belong to this method
  // until they are added again.
  for (int i = 0; i < n; ++i) items.push_back(f->lvDataList->takeTopLevelItem(0));
  // Rows A, B, C become C, B, A. No new read is needed, as changing the direction is a plain
  // reversal.
  QList<QTreeWidgetItem*> reversed(items.rbegin(), items.rend());
  f->lvDataList->addTopLevelItems(reversed);
  // The items and the states are both in the old order, so the index matches although the rows are
  // now reversed.
  for (int i = 0; i < n; ++i) items[static_cast<size_t>(i)]->setSelected(states[static_cast<size_t>(i)]);
  // NoUpdate moves the focus without touching the selection restored just above.
  if (current) f->lvDataList->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  f->lvDataList->setUpdatesEnabled(true);
  selectionGuard_ = false;
}

void TOrbitViewer::ReleaseOrbitView() {
  // The viewer's own reference goes before the container destroys the object. A repeated call does
  // nothing more, since HasObject is then false.
  control_.reset();
  if (form_ && form_->ctrOleContainer->HasObject()) {
    form_->ctrOleContainer->DoVerb(OLEIVERB_HIDE);
    form_->ctrOleContainer->DestroyObject();
  }
}

// ---- settings ----

HRESULT TOrbitViewer::LoadOrbitSettings() {
  if (!control_) return E_UNEXPECTED;
  qx::ComPtr<IOrbitVO_Storage> storage;
  HRESULT hr = Present(control_->Storage(storage.put()), storage);
  if (FAILED(hr)) return OV_REPORT(hr);
  // Settings that cannot be read leave the control's defaults.
  const HRESULT view = LoadViewSettings(storage.get());
  const HRESULT user = LoadUserSettings(storage.get());
  // Both parts are tried even if the first fails, and an error of the view settings takes
  // precedence. S_FALSE, for nothing stored, is not an error: with S_FALSE for the view, the
  // result of the user settings is returned.
  return FAILED(view) ? view : user;
}

HRESULT TOrbitViewer::SaveOrbitSettings() {
  if (!control_) return E_UNEXPECTED;
  qx::ComPtr<IOrbitVO_Storage> storage;
  HRESULT hr = Present(control_->Storage(storage.put()), storage);
  // Unlike loading, saving stops at the first failure. S_FALSE from the view part lets the user
  // part go on.
  if (SUCCEEDED(hr)) hr = SaveViewSettings(storage.get());
  if (SUCCEEDED(hr)) hr = SaveUserSettings(storage.get());
  if (FAILED(hr)) return OV_REPORT(hr);
  return hr;
}

HRESULT TOrbitViewer::LoadViewSettings(IOrbitVO_Storage* storage) {
  HRESULT hr = S_OK;
  qx::ComPtr<IArvRegistry> key = WorkKey(KEY_READ, &hr);
  if (FAILED(hr)) return hr;
  REGBINARY_tag value{};
  // No stored value is normal on first use and gives S_FALSE, so the control keeps its defaults.
  if (FAILED(key->GetBinary(kViewSettingsValue, &value)) || !value.pData) return S_FALSE;
  // The bytes are copied so that the buffer from GetBinary can be freed at once and the returns
  // below need no clean-up.
  const std::vector<BYTE> bytes(value.pData, value.pData + value.nSize);
  CoTaskMemFree(value.pData);
  if (bytes.empty()) return S_FALSE;
  qx::ComPtr<IStorage> image;
  if (FAILED(hr = qx::OpenStorageImage(bytes.data(), static_cast<ULONG>(bytes.size()), image.put()))) return hr;
  return storage->LoadViewProp(image.get());
}

HRESULT TOrbitViewer::LoadUserSettings(IOrbitVO_Storage* storage) {
  // User settings belong to the model element's source, while the view settings are in the
  // registry of the current user. A point without a model element has none.
  if (!settingsStorage_) return S_FALSE;
  qx::ComPtr<IByteArray> bytes;
  if (FAILED(settingsStorage_->GetUserProp(kUserSettingsKey1, kUserSettingsKey2, CLSID_ByteArray, IID_IByteArray,
                                           bytes.put_void())) ||
      !bytes || bytes->GetCount() == 0 || !bytes->Ary())
    return S_FALSE;
  qx::ComPtr<IStorage> image;
  HRESULT hr = qx::OpenStorageImage(bytes->Ary(), bytes->GetCount(), image.put());
  if (FAILED(hr)) return hr;
  return storage->LoadUserProp(image.get());
}

HRESULT TOrbitViewer::SaveViewSettings(IOrbitVO_Storage* storage) {
  std::vector<BYTE> bytes;
  HRESULT hr = qx::SaveStorageImage([&](IStorage* s) { return storage->SaveViewProp(s); }, bytes);
  // The control fills a storage that is turned into bytes. With any other result than S_OK the
  // registry is not opened, so the value stored earlier stays.
  if (hr != S_OK) return hr;
  qx::ComPtr<IArvRegistry> key = WorkKey(KEY_WRITE, &hr);
  if (FAILED(hr)) return hr;
  return key->SetBinary(kViewSettingsValue, bytes.data(), static_cast<DWORD>(bytes.size()), REG_BINARY);
}

HRESULT TOrbitViewer::SaveUserSettings(IOrbitVO_Storage* storage) {
  if (!settingsStorage_) return S_FALSE;
  std::vector<BYTE> image;
  HRESULT hr = qx::SaveStorageImage([&](IStorage* s) { return storage->SaveUserProp(s); }, image);
  if (hr != S_OK) return hr;
  qx::ComPtr<IByteArray> bytes;
  if (FAILED(hr = Create(CLSID_ByteArray, bytes))) return hr;
  if (FAILED(hr = bytes->Alloc(static_cast<ULONG>(image.size())))) return hr;
  // The array must really have the requested size before the copy below writes into it.
  if (bytes->GetCount() != image.size() || (!image.empty() && !bytes->Ary())) return E_FAIL;
  // An empty image leaves an array with no elements, which LoadUserSettings treats as no settings.
  if (!image.empty()) std::memcpy(bytes->Ary(), image.data(), image.size());
  return settingsStorage_->SetUserProp(kUserSettingsKey1, kUserSettingsKey2, CLSID_ByteArray, bytes.get());
}

// ---- the class table ----

namespace {

// Both lists end with a null pointer, which must stay last when an entry is added.
const CATID* const kCategories[] = {&CATID_ARV_Viewer, &CATID_EditObjectViewer, nullptr};
// The same class as the m_DataClass set in the viewer's constructor; the two have to be changed
// together.
const GUID* const kServed[] = {&CLSID_MultiChanelPointNode, nullptr};

const tagFactoryData kClassTable[] = {
    {&CLSID_OrbitViewer, &CreateFrameworkObject<TOrbitViewer>, u"QX-Standard's OrbitViewer", u",ICON_ORBIT", u"Both",
     {0, 0}, nullptr, nullptr, kCategories, IDS_ORBITS, nullptr, kServed, 2, 600},
};

}  // namespace

// The span points into a static table, so it stays valid as long as the module is loaded.
std::span<const tagFactoryData> classTable() { return kClassTable; }

}  // namespace shaftpath
