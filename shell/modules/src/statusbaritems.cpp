// The text and progress items of the status bar.
#include <QImage>
#include <QPixmap>

#include "comtext.h"
#include "statusbarmodule.h"
#include "toolbarmodule.h"
#include "qx/ui/tooltip.h"

namespace {

// Puts text panels and progress bars on the status bar and serves them through COM interfaces.
// Setters store their values at any time; CreateControl builds the Qt widgets from what is stored,
// and from then on most setters also update the live widgets. Each item lives in a frame panel of
// its own on the bar, and the bar is realigned when a frame comes or goes. Clicks on a text item's
// labels run through raise to the stored event handler. Detach removes the frame, after which a
// client that still holds a reference gets kItemGone.
constexpr const char* kTraceTextCreate =
    "[StateBarLib [StatusBar [UserStatusBarTextItem::CreateControl] ] ] -  ( UserStatusBarTextItem::CreateControl ) ";
constexpr const char* kTraceProgressCreate =
    "[StateBarLib [StatusBar [UserStatusBarProgressItem::CreateControl] ] ] -  ( "
    "UserStatusBarProgressItem::CreateControl ) ";
constexpr const char* kTraceTextClick =
    "[StateBarLib [StatusBar [UserStatusBarTextItem::OnClick] ] ] -  ( pEvents->OnEvent(Interface, type_event, data); ) ";
constexpr const char* kTraceTextDblClick =
    "[StateBarLib [StatusBar [UserStatusBarTextItem::OnDblClick] ] ] -  ( pEvents->OnEvent(Interface, type_event, "
    "data); ) ";

// A detached item (its list let it go) answers every call with this.
constexpr HRESULT kItemGone = CO_E_OBJNOTCONNECTED;
// What "hint display" means on a Qt widget: whether the tool tip is shown.
constexpr const char* kPropShowHint = "qxShowHint";
// The help context travels on the widget as a dynamic property, so it can be read from the widget
// without knowing the item.
constexpr const char* kPropHelpContext = "qxHelpContext";

// A panel of the item's frame: no outer bevel, aligned as asked.
qx::fwui::TPanel* framePanel(QWidget* parent, int width, int align) {
  // The parent owns the panel, which copies the parent's height at this moment; the frame must
  // therefore have its size before its inner panels are made.
  auto* p = new qx::fwui::TPanel(parent);
  p->setBevelOuter(qx::fwui::bvNone);
  p->resize(width, parent->height());
  qx::fwui::setControlAlign(p, align);
  p->show();
  return p;
}

// The progress control's height on a bar of that height: 10 px less, at most 18.
int progressHeightFor(int barHeight) { return std::clamp(barHeight - 10, 0, 18); }

}  // namespace

// ---- what both items share ----

namespace qx::shell {

// The base gets a null outer unknown, so the items are not aggregated and control their own
// lifetime.
template <class Face>
StatusItemBase<Face>::StatusItemBase(UserStatusBar* owner, const QString& name, QWidget* bar)
    : TUnknownT<TUnknownSupportErrorInfo, Face>(nullptr), owner_(owner), bar_(bar), name_(name) {}

// The shared getters test detached_ before they look at the out pointer, so a detached item
// answers kItemGone even for a null pointer.
template <class Face>
HRESULT StatusItemBase<Face>::GetName(WSTRING_tag* pName) {
  return detached_ ? kItemGone : HandOutText(name_, pName);
}
template <class Face>
HRESULT StatusItemBase<Face>::GetHint(WSTRING_tag* pHint) {
  return detached_ ? kItemGone : HandOutText(hint_, pHint);
}
template <class Face>
HRESULT StatusItemBase<Face>::GetFlags(LONG* pFlags) {
  return detached_ ? kItemGone : HandOutValue(flags_, pFlags);
}
template <class Face>
HRESULT StatusItemBase<Face>::DoEvent(LONG) {
  return detached_ ? kItemGone : E_NOTIMPL;
}
template <class Face>
HRESULT StatusItemBase<Face>::GetWidth(LONG* pWidth) {
  return detached_ ? kItemGone : HandOutValue(width_, pWidth);
}
// Only type 1, the alignment, can be read. Another type also returns S_OK but leaves *pValue as it
// was, so a caller should set it beforehand.
template <class Face>
HRESULT StatusItemBase<Face>::GetParam(LONG nType, LONG* pValue) {
  if (detached_) return kItemGone;
  if (!pValue) return E_POINTER;
  if (nType == 1) *pValue = align_;
  return S_OK;
}
template <class Face>
HRESULT StatusItemBase<Face>::GetHelpContext(LONG* pContext) {
  return detached_ ? kItemGone : HandOutValue(helpContext_, pContext);
}
template <class Face>
HRESULT StatusItemBase<Face>::Reserved(void*, void*) {
  return detached_ ? kItemGone : S_OK;
}

// The template bodies are in this source file, so both faces are instantiated here. A third face
// needs its own line, or code using it will not link.
template class StatusItemBase<StatusTextFace>;
template class StatusItemBase<StatusProgressFace>;

}  // namespace qx::shell

// ---- UserStatusBarTextItem ----

UserStatusBarTextItem::UserStatusBarTextItem(UserStatusBar* owner, const QString& name, QWidget* bar)
    : StatusItemBase(owner, name, bar) {}

// Detach may have run earlier, when the list let the item go; a second run finds container_ and
// bar_ null and touches no widget.
UserStatusBarTextItem::~UserStatusBarTextItem() { Detach(); }

void UserStatusBarTextItem::Detach() {
  detached_ = true;
  owner_ = nullptr;
  handler_ = nullptr;
  QWidget* bar = bar_;
  if (qx::fwui::TPanel* container = container_) {
    // With the frame go the margins, the picture and the caption. A handler that deletes the
    // item from inside its click: the frame leaves the bar now and is freed after the click.
    container->hide();
    // inEvent_ is set while raise is inside the handler. The clicked label is a child of this
    // frame and its mouse code is still on the stack, so deleting the frame here would destroy a
    // running object.
    if (inEvent_) {
      // Without a parent the frame is no longer a child of the bar, so the realignment below
      // ignores it although it still exists until the event loop runs.
      container->setParent(nullptr);
      container->deleteLater();
    } else {
      delete container;
    }
    container_ = nullptr;
  }
  if (bar) qx::fwui::realignControls(bar);
  bar_ = nullptr;
}

HRESULT UserStatusBarTextItem::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  // A request for IUserControlCreator gets the IUserStatusBarTextItem pointer, which relies on
  // that interface deriving from it.
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserStatusBarTextItem) || IsEqualIID(riid, IID_IUserControlCreator))
    return ReturnInterface(static_cast<IUserStatusBarTextItem*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserContextHelpSupport))
    return ReturnInterface(static_cast<IUserContextHelpSupport*>(this), ppv);
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserStatusBarTextItem::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_IUserStatusBarTextItem) || IsEqualIID(riid, IID_IUserControlCreator) ||
                 IsEqualIID(riid, IID_IUserContextHelpSupport)
             ? S_OK
             : S_FALSE;
}

HRESULT UserStatusBarTextItem::GetCaption(WSTRING_tag* pCaption) {
  if (detached_) return kItemGone;
  return qx::shell::HandOutText(caption_, pCaption);
}
// Before CreateControl the caption is only stored; CreateControl then hands it to the label.
HRESULT UserStatusBarTextItem::SetCaption(LPCWSTR pszCaption) {
  if (detached_) return kItemGone;
  caption_ = qx::shell::TextOf(pszCaption);
  if (created_ && text_) text_->setText(caption_);
  return S_OK;
}
// The text and the picture label both carry the hint, so the tip appears over either. An empty
// hint clears the tip and sets the property to false.
void UserStatusBarTextItem::applyHint() {
  const bool show = !hint_.isEmpty();
  for (QLabel* w : {static_cast<QLabel*>(text_.data()), static_cast<QLabel*>(picture_.data())}) {
    if (!w) continue;
    w->setToolTip(show ? qx::ui::plainToolTip(hint_) : QString());
    w->setProperty(kPropShowHint, show);
  }
}
HRESULT UserStatusBarTextItem::SetHint(LPCWSTR pszHint) {
  if (detached_) return kItemGone;
  hint_ = qx::shell::TextOf(pszHint);
  if (created_) applyHint();
  return S_OK;
}
// Flags act on the frame, and Qt disables and hides the labels along with it. A visibility change
// alters the room taken on the bar, hence the realignment.
void UserStatusBarTextItem::applyFlags() {
  if (!container_) return;
  container_->setEnabled(flags_ & USER_ITEM_ENABLED);
  container_->setVisible(flags_ & USER_ITEM_VISIBLE);
  if (bar_) qx::fwui::realignControls(bar_);
}
HRESULT UserStatusBarTextItem::SetFlags(LONG nFlags) {
  if (detached_) return kItemGone;
  flags_ = nFlags;
  if (created_) applyFlags();
  return S_OK;
}
HRESULT UserStatusBarTextItem::GetEventHandler(IUserEventHandler** ppHandler) {
  if (detached_) return kItemGone;
  return qx::shell::HandOutValue(handler_, ppHandler);
}
HRESULT UserStatusBarTextItem::SetEventHandler(IUserEventHandler* pHandler) {
  if (detached_) return kItemGone;
  handler_ = pHandler;
  return S_OK;
}

// Replaces the picture only after the new one has loaded: on failure it returns false and the
// label keeps what it showed before.
bool UserStatusBarTextItem::loadPicture() {
  if (!picture_ || !holder_) return false;
  std::vector<QImage> images;
  // The order of the tests matters, as images[0] may be read only after the load has succeeded.
  if (!qx::shell::LoadGlyphImages(library_, {resource_}, &images) || images[0].isNull()) return false;
  const QPixmap pixmap = QPixmap::fromImage(images[0]);
  picture_->setPixmap(pixmap);
  picture_->resize(pixmap.width(), holder_->height());
  // The holder takes the picture's width, so a 16 px picture widens it from 1 to 16 px, and
  // realigning the frame then moves the caption along.
  holder_->resize(pixmap.width(), holder_->height());
  picture_->setAlignment(Qt::AlignCenter);
  picture_->show();
  if (container_) qx::fwui::realignControls(container_);
  return true;
}

// Builds the frame, its inner panels and both labels, then applies the stored flags, hint and
// picture. A second call returns S_FALSE. If only the picture fails to load, the answer is E_FAIL
// although the control exists and works, so a retry gets S_FALSE; SetGlyph is the way to try
// another picture.
HRESULT UserStatusBarTextItem::CreateControl() {
  if (detached_) return kItemGone;
  if (created_) return S_FALSE;
  if (!bar_) {
    qx::fw::ShowInternalError(kTraceTextCreate);
    return E_FAIL;
  }
  auto* container = new qx::fwui::TPanel(bar_);
  // Hidden while it is being built; applyFlags shows it at the end if USER_ITEM_VISIBLE is set.
  container->hide();
  container_ = container;
  container->setObjectName(name_ + QStringLiteral("_Frame"));
  container->resize(static_cast<int>(width_), bar_->height());
  container->setBorderStyle(qx::fwui::bsNone);
  container->setBevelOuter(qx::fwui::bvNone);
  container->setBevelInner(qx::fwui::bvLowered);
  container->setBevelWidth(1);
  container->setBorderWidth(2);
  qx::fwui::setControlAlign(container, static_cast<int>(align_));

  // Without a picture these panels put 3 + 1 + 3 = 7 px before the caption; with a 16 px picture
  // it is 3 + 16 + 3 = 22 px.
  leftMargin_ = framePanel(container, 3, qx::fwui::alLeft);
  holder_ = framePanel(container, 1, qx::fwui::alLeft);
  rightMargin_ = framePanel(container, 3, qx::fwui::alLeft);
  picture_ = new qx::shell::StatusClickLabel(holder_);
  picture_->hide();
  // Picture and text raise the same events with the same arguments, so the handler cannot tell
  // which of them was clicked.
  picture_->onClick = [this] { raise(USER_EVENT_CLICK); };
  picture_->onDblClick = [this] { raise(USER_EVENT_DBLCLICK); };

  text_ = new qx::shell::StatusClickLabel(container);
  text_->setObjectName(name_);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  text_->setTextFormat(Qt::PlainText);  // the caption as its owner wrote it, never read as markup
  text_->setText(caption_);
  text_->setProperty(kPropHelpContext, static_cast<int>(helpContext_));
  text_->onClick = [this] { raise(USER_EVENT_CLICK); };
  text_->onDblClick = [this] { raise(USER_EVENT_DBLCLICK); };
  qx::fwui::setControlAlign(text_, qx::fwui::alClient);
  text_->show();

  created_ = true;
  applyFlags();
  applyHint();
  bool ok = true;
  // A glyph needs both its library and its resource name; if either is empty there is nothing to
  // load and creation still succeeds.
  if (!library_.isEmpty() && !resource_.isEmpty()) ok = loadPicture();
  qx::fwui::realignControls(container);
  bar_->update();
  if (!ok) {
    qx::fw::ShowInternalError(kTraceTextCreate);
    return E_FAIL;
  }
  return S_OK;
}

// Passes a click or double click to the handler, with the item as sender and 0 as data. A failed
// answer is only reported, since a mouse event has no caller to return it to.
void UserStatusBarTextItem::raise(LONG type) {
  if (!handler_ || detached_) return;
  IUserStatusBarTextItem* self = nullptr;
  // The reference gained here keeps the item alive until the Release below, even if the handler
  // removes it from its list.
  if (QueryInterface(IID_IUserStatusBarTextItem, reinterpret_cast<void**>(&self)) != S_OK || !self) return;
  IUserEventHandler* handler = handler_;
  // A handler may cause another event on the same item. Only the outermost call clears the flag,
  // so a Detach that follows the inner event still defers freeing the frame.
  const bool outer = !inEvent_;
  inEvent_ = true;
  if (FAILED(handler->OnEvent(self, type, 0)))
    qx::fw::ShowInternalError(type == USER_EVENT_CLICK ? kTraceTextClick : kTraceTextDblClick);
  if (outer) inEvent_ = false;
  // This may drop the last reference and destroy the item, so no member may be used after it.
  self->Release();
}

// The comma is written even when the library is empty: a glyph set as "icon" comes back as
// ",icon".
HRESULT UserStatusBarTextItem::GetGlyph(WSTRING_tag* pGlyph) {
  if (detached_) return kItemGone;
  return qx::shell::HandOutText(library_ + u',' + resource_, pGlyph);
}
// Splits at the first comma, so "lib,pic,2" gives library "lib" and resource "pic,2". Text without
// a comma is all resource name, which loads nothing and hides the picture.
HRESULT UserStatusBarTextItem::SetGlyph(LPCWSTR pszGlyph) {
  if (detached_) return kItemGone;
  const QString text = qx::shell::TextOf(pszGlyph);
  const qsizetype comma = text.indexOf(u',');
  library_ = comma < 0 ? QString() : text.left(comma);
  resource_ = comma < 0 ? text : text.mid(comma + 1);
  if (!created_) return S_OK;
  if (!library_.isEmpty() && !resource_.isEmpty()) {
    // A library or picture that cannot be loaded fails the call; the names stay stored.
    if (!loadPicture()) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
  } else if (picture_) {
    // Only the label is hidden; holder_ keeps its width, so the caption stays where it was.
    picture_->hide();
  }
  return S_OK;
}
// The stored width is the one given, while the frame never goes below 0: after SetWidth(-5)
// GetWidth answers -5 and the frame is 0 px wide.
HRESULT UserStatusBarTextItem::SetWidth(LONG nWidth) {
  if (detached_) return kItemGone;
  width_ = nWidth;
  if (created_ && container_) {
    container_->resize(static_cast<int>(std::max<LONG>(0, nWidth)), container_->height());
    if (bar_) qx::fwui::realignControls(bar_);
  }
  return S_OK;
}
// Type 1 aligns this item, while type 2 shows or hides the whole status bar through the owner.
// Other types are ignored with S_OK.
HRESULT UserStatusBarTextItem::SetParam(LONG nType, LONG nValue) {
  if (detached_) return kItemGone;
  if (nType == 1) {
    align_ = nValue;
    if (created_ && container_) qx::fwui::setControlAlign(container_, static_cast<int>(nValue));
  } else if (nType == 2) {
    if (owner_) owner_->SetBarVisible(nValue != 0);
  }
  return S_OK;
}
HRESULT UserStatusBarTextItem::SetHelpContext(LONG nContext) {
  if (detached_) return kItemGone;
  helpContext_ = nContext;
  if (created_ && text_) text_->setProperty(kPropHelpContext, static_cast<int>(nContext));
  return S_OK;
}
// The help string is only kept for GetHelpString; no widget displays it.
HRESULT UserStatusBarTextItem::SetHelpString(LPCWSTR pszText) {
  if (detached_) return kItemGone;
  helpString_ = qx::shell::TextOf(pszText);
  return S_OK;
}
HRESULT UserStatusBarTextItem::GetHelpString(WSTRING_tag* pText) {
  if (detached_) return kItemGone;
  return qx::shell::HandOutText(helpString_, pText);
}

// ---- UserStatusBarProgressItem ----

UserStatusBarProgressItem::UserStatusBarProgressItem(UserStatusBar* owner, const QString& name, QWidget* bar)
    : StatusItemBase(owner, name, bar) {}

UserStatusBarProgressItem::~UserStatusBarProgressItem() { Detach(); }

// This item raises no events, so its frame can be deleted at once, and the progress bar goes with
// it as its child.
void UserStatusBarProgressItem::Detach() {
  detached_ = true;
  owner_ = nullptr;
  QWidget* bar = bar_;
  delete container_.data();
  if (bar) qx::fwui::realignControls(bar);
  bar_ = nullptr;
}

HRESULT UserStatusBarProgressItem::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserStatusBarProgressItem) || IsEqualIID(riid, IID_IUserControlCreator))
    return ReturnInterface(static_cast<IUserStatusBarProgressItem*>(this), ppv);
  if (IsEqualIID(riid, IID_IUserContextHelpSupport))
    return ReturnInterface(static_cast<IUserContextHelpSupport*>(this), ppv);
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserStatusBarProgressItem::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_IUserStatusBarProgressItem) || IsEqualIID(riid, IID_IUserControlCreator) ? S_OK
                                                                                                      : S_FALSE;
}

// A progress item has no caption: the text is accepted and dropped, and the getter returns S_OK
// without writing to its argument.
HRESULT UserStatusBarProgressItem::GetCaption(WSTRING_tag*) { return detached_ ? kItemGone : S_OK; }
HRESULT UserStatusBarProgressItem::SetCaption(LPCWSTR) { return detached_ ? kItemGone : S_OK; }
HRESULT UserStatusBarProgressItem::SetHint(LPCWSTR pszHint) {
  if (detached_) return kItemGone;
  hint_ = qx::shell::TextOf(pszHint);
  if (created_ && progress_) {
    progress_->setToolTip(qx::ui::plainToolTip(hint_));
    progress_->setProperty(kPropShowHint, true);
  }
  return S_OK;
}
HRESULT UserStatusBarProgressItem::SetFlags(LONG nFlags) {
  if (detached_) return kItemGone;
  flags_ = nFlags;
  if (created_ && container_) {
    if (progress_) progress_->setEnabled(flags_ & USER_ITEM_ENABLED);
    container_->setVisible(flags_ & USER_ITEM_VISIBLE);
    if (bar_) qx::fwui::realignControls(bar_);
  }
  return S_OK;
}
HRESULT UserStatusBarProgressItem::GetEventHandler(IUserEventHandler**) { return detached_ ? kItemGone : S_OK; }
// A handler is accepted but not stored, since this item raises no events.
HRESULT UserStatusBarProgressItem::SetEventHandler(IUserEventHandler*) { return detached_ ? kItemGone : S_OK; }

// The top edge stays at 5 px and the height follows the bar: a 24 px bar gives 14 px, a 40 px bar
// the limit of 18, and an 8 px bar gives 0.
void UserStatusBarProgressItem::fitHeight() {
  if (!progress_ || !bar_) return;
  progress_->setGeometry(progress_->x(), 5, progress_->width(), progressHeightFor(bar_->height()));
}

// Copies the stored numbers to the widget, range first, because QProgressBar ignores a value
// outside its current range. Callers bring position_ within the limits beforehand. If both limits
// are 0, Qt shows a busy indicator instead of a position.
void UserStatusBarProgressItem::applyRange() {
  if (!progress_) return;
  progress_->setRange(static_cast<int>(min_), static_cast<int>(std::max(min_, max_)));
  progress_->setValue(static_cast<int>(position_));
}

// Like the text item's, a second call returns S_FALSE. Range, position, hint and flags set earlier
// are applied here.
HRESULT UserStatusBarProgressItem::CreateControl() {
  if (detached_) return kItemGone;
  if (created_) return S_FALSE;
  if (!bar_) {
    qx::fw::ShowInternalError(kTraceProgressCreate);
    return E_FAIL;
  }
  auto* container = new qx::fwui::TPanel(bar_);
  container->hide();
  container_ = container;
  container->setObjectName(name_ + QStringLiteral("_Frame"));
  container->resize(static_cast<int>(width_), bar_->height());
  qx::fwui::setControlAlign(container, static_cast<int>(align_));
  created_ = true;
  container->setBorderStyle(qx::fwui::bsNone);
  container->setBevelOuter(qx::fwui::bvNone);
  container->setBevelInner(qx::fwui::bvNone);
  container->setBevelWidth(1);
  container->setBorderWidth(2);

  auto* progress = new QProgressBar(container);
  progress_ = progress;
  progress->hide();
  progress->setObjectName(name_);
  progress->setTextVisible(false);
  // Fills the frame's width from its left inner edge; the height follows the bar (see fitHeight).
  progress->setGeometry(container->contentsRect().left(), 5, static_cast<int>(std::max<LONG>(0, width_)),
                        progressHeightFor(bar_->height()));
  // The height above comes from the bar's present height; this flag lets the first SetStep after
  // creation measure once more, when the bar may have another height.
  heightFixPending_ = true;
  applyRange();
  if (!hint_.isEmpty()) {
    progress->setToolTip(qx::ui::plainToolTip(hint_));
    progress->setProperty(kPropShowHint, true);
  }
  progress->setEnabled(flags_ & USER_ITEM_ENABLED);
  container->setVisible(flags_ & USER_ITEM_VISIBLE);
  progress->setVisible(flags_ & USER_ITEM_VISIBLE);
  qx::fwui::realignControls(bar_);
  bar_->update();
  return S_OK;
}

// The first call after creation also refits the height; later calls only store the step. A step
// set before CreateControl does not use up that refit.
HRESULT UserStatusBarProgressItem::SetStep(LONG nStep) {
  if (detached_) return kItemGone;
  if (created_ && heightFixPending_) {
    fitHeight();
    heightFixPending_ = false;
  }
  step_ = nStep;
  return S_OK;
}
HRESULT UserStatusBarProgressItem::GetStep(LONG* pStep) {
  if (detached_) return kItemGone;
  return qx::shell::HandOutValue(step_, pStep);
}
// With range 0 to 100, step 30 and position 90, one step reaches 120 and so lands on 0, and the
// next gives 30. The excess is not carried over. A zero or negative nCount changes nothing.
HRESULT UserStatusBarProgressItem::StepIt(LONG nCount) {
  if (detached_) return kItemGone;
  for (LONG i = 0; i < nCount; ++i) {
    // Past the maximum the bar starts over from the minimum.
    position_ += step_;
    if (position_ > max_) position_ = min_;
    // Matters for a negative step: the position stops at the minimum and does not wrap round to
    // the maximum.
    if (position_ < min_) position_ = min_;
  }
  // The widget is updated once after the loop, so intermediate positions are not shown.
  if (nCount > 0) applyRange();
  return S_OK;
}
// Unlike StepIt this does not wrap: 150 in a range of 0 to 100 becomes 100. The inner max
// guarantees std::clamp an upper bound not below the lower one.
HRESULT UserStatusBarProgressItem::SetPosition(LONG nPosition) {
  if (detached_) return kItemGone;
  position_ = std::clamp(nPosition, min_, std::max(min_, max_));
  applyRange();
  return S_OK;
}
HRESULT UserStatusBarProgressItem::GetPosition(LONG* pPosition) {
  if (detached_) return kItemGone;
  return qx::shell::HandOutValue(position_, pPosition);
}
HRESULT UserStatusBarProgressItem::GetMin(LONG* pMin) {
  if (detached_) return kItemGone;
  return qx::shell::HandOutValue(min_, pMin);
}
// A minimum above the maximum drags the maximum along: SetMin(150) on 0 to 100 gives 150 to 150
// with position 150, and a following SetMax(300) opens the range to 150 to 300.
HRESULT UserStatusBarProgressItem::SetMin(LONG nMin) {
  if (detached_) return kItemGone;
  min_ = nMin;
  if (max_ < min_) max_ = min_;
  position_ = std::clamp(position_, min_, max_);
  applyRange();
  return S_OK;
}
HRESULT UserStatusBarProgressItem::GetMax(LONG* pMax) {
  if (detached_) return kItemGone;
  return qx::shell::HandOutValue(max_, pMax);
}
// The mirror of SetMin: SetMax(20) on 50 to 100 gives 20 to 20 and position 20. The minimum does
// not return to 50 if the maximum is raised again.
HRESULT UserStatusBarProgressItem::SetMax(LONG nMax) {
  if (detached_) return kItemGone;
  max_ = nMax;
  if (min_ > max_) min_ = max_;
  position_ = std::clamp(position_, min_, max_);
  applyRange();
  return S_OK;
}
// Before creation the width is only stored, and CreateControl uses it for both the frame and the
// control.
HRESULT UserStatusBarProgressItem::SetWidth(LONG nWidth) {
  if (detached_) return kItemGone;
  width_ = nWidth;
  // The control follows; its frame keeps the width it was made with.
  if (created_ && progress_) progress_->resize(static_cast<int>(std::max<LONG>(0, nWidth)), progress_->height());
  return S_OK;
}
// Only type 1, the alignment, has an effect; type 2, which switches the bar's visibility on a text
// item, is ignored here with S_OK.
HRESULT UserStatusBarProgressItem::SetParam(LONG nType, LONG nValue) {
  if (detached_) return kItemGone;
  if (nType == 1) {
    align_ = nValue;
    if (created_ && container_) qx::fwui::setControlAlign(container_, static_cast<int>(nValue));
  }
  return S_OK;
}
HRESULT UserStatusBarProgressItem::SetHelpContext(LONG nContext) {
  if (detached_) return kItemGone;
  helpContext_ = nContext;
  if (created_ && progress_) progress_->setProperty(kPropHelpContext, static_cast<int>(nContext));
  return S_OK;
}
// Help text is accepted but not kept, so GetHelpString returns S_OK and leaves its argument
// unwritten.
HRESULT UserStatusBarProgressItem::SetHelpString(LPCWSTR) { return detached_ ? kItemGone : S_OK; }
HRESULT UserStatusBarProgressItem::GetHelpString(WSTRING_tag*) { return detached_ ? kItemGone : S_OK; }
