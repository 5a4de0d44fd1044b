// A tool-bar button and the pictures of buttons and menu items.
#include <QImage>
#include <QPixmap>
#include <QStringBuilder>
#include <algorithm>

#include <map>

#include "comtext.h"
#include "qx/module.h"
#include "qx/resource.h"
#include "qx/ui/tooltip.h"
#include "toolbarmodule.h"

namespace {

// loadIcon reports a failed picture with this text while CreateControl runs, and with the next one
// once created_ is set.
constexpr const char* kTraceButtonPicture =
    "[DocklineLib [ToolBar [UserButton::CreateControl] ] ] -  loading a picture in button  ";
constexpr const char* kTraceButtonGlyphPicture =
    "[DocklineLib [ToolBar [UserButton::SetGlyph] ] ] -  loading a picture in button ";
constexpr const char* kTraceButtonClick = "[DocklineLib [ToolBar [UserButton::OnClick] ] ] -  ( pEvents->OnEvent ) ";
constexpr const char* kTraceButtonMenu = "[DocklineLib [ToolBar [UserButton::CreatePopupMenu] ] ] -  ( new ) ";

// Bits of flags_, added together: 1 + 2 + 64 = 67 is a visible, enabled check button. Where bits
// compete, applyFlags decides, and the drop-down bit wins over the check bit.
constexpr LONG kButtonVisible = 1, kButtonEnabled = 2, kButtonDropDown = 4, kButtonGrouped = 8, kButtonDown = 16,
               kButtonAllUp = 32, kButtonCheck = 64;
// Both marks are kept on the QToolButton itself, so a click can read the grouping of neighbouring
// buttons from their widgets alone.
constexpr const char* kPropGrouped = "qxGrouped";
constexpr const char* kPropSeparator = "qxSeparator";

}  // namespace

namespace qx::shell {

// Cuts the text at the first parts - 1 commas. With 4 parts, "lib,a,b" gives "lib", "a", "b" and
// an empty text, while "a" alone gives three empty texts and then "a". The count must be at least
// 1, because parts - 1 is used as an index.
std::vector<QString> SplitGlyphText(const QString& text, size_t parts) {
  std::vector<QString> out(parts);
  if (!text.contains(u',')) {
    out[parts - 1] = text;  // no library named: the whole text is the last part
    return out;
  }
  qsizetype from = 0;
  for (size_t i = 0; i + 1 < parts; ++i) {
    const qsizetype comma = text.indexOf(u',', from);
    if (comma < 0) {
      out[i] = text.mid(from);  // the last part given; the parts after it stay empty
      return out;
    }
    out[i] = text.mid(from, comma - from);
    from = comma + 1;
  }
  // The last part takes all the rest, commas included: with 3 parts, "l,a,b,c" ends in "b,c".
  out[parts - 1] = text.mid(from);
  return out;
}

namespace {
// The pictures and libraries kept while a GlyphCacheScope lives.
struct GlyphCache {
  // The number of living scopes. At 0 nothing is looked up in the cache or added to it.
  int scopes = 0;
  std::map<QString, HMODULE> libraries;  // null: the library could not be opened
  // Keyed by library and picture name. A null image records a picture that failed to load.
  std::map<std::pair<QString, QString>, QImage> pictures;
  std::map<std::pair<QString, QString>, QPixmap> pixmaps;
  // The bool tells whether all the named pictures behind the icon were loaded.
  std::map<QString, std::pair<QIcon, bool>> icons;
};
GlyphCache& glyphCache() {
  static GlyphCache cache;
  return cache;
}
}  // namespace

// Scopes may nest: an inner one shares what the outer one has gathered, and the last to end
// empties the cache.
GlyphCacheScope::GlyphCacheScope() { ++glyphCache().scopes; }

GlyphCacheScope::~GlyphCacheScope() {
  GlyphCache& cache = glyphCache();
  if (--cache.scopes > 0) return;
  // The kept images hold decoded pixels of their own, so closing the libraries does not touch
  // them. Controls keep their icons as well, since a QIcon shares its data by count.
  for (auto& [name, h] : cache.libraries)
    if (h) FreeLibrary(h);
  cache.libraries.clear();
  cache.pictures.clear();
  cache.pixmaps.clear();
  cache.icons.clear();
}

// The result points into the map and dies with the last scope, so use it at once and do not store
// it. Null means either no scope or no such key.
const std::pair<QIcon, bool>* FindGlyphIcon(const QString& key) {
  GlyphCache& cache = glyphCache();
  if (cache.scopes == 0) return nullptr;
  const auto it = cache.icons.find(key);
  return it == cache.icons.end() ? nullptr : &it->second;
}

// Outside a scope this does nothing. Icons with missing pictures are kept too, with all = false,
// so that the next user of the key reports the failure again without another load.
void KeepGlyphIcon(const QString& key, const QIcon& icon, bool all) {
  GlyphCache& cache = glyphCache();
  if (cache.scopes > 0) cache.icons.insert_or_assign(key, std::make_pair(icon, all));
}

// The key does not cover the image: the caller must pass the image loaded for this very library
// and name, or later callers get the wrong pixmap. Null images are converted but not kept.
QPixmap GlyphPixmap(const QString& library, const QString& name, const QImage& image) {
  GlyphCache& cache = glyphCache();
  if (cache.scopes == 0 || image.isNull()) return QPixmap::fromImage(image);
  auto [it, added] = cache.pixmaps.try_emplace({library, name});
  if (added) it->second = QPixmap::fromImage(image);
  return it->second;
}

// Fills one image per name, in the same order. An empty name leaves a null image and does not
// count as a failure; a named picture that cannot be read makes the result false, yet the others
// are still delivered.
bool LoadGlyphImages(const QString& library, const std::vector<QString>& names, std::vector<QImage>* out) {
  // Sized before any early return, because callers index the images even after a false result.
  out->assign(names.size(), QImage());
  // Only a plain name of a resource library in the installation's resource folder: nothing a
  // glyph text names is loaded as code or from elsewhere.
  if (!qx::isPlainResourceName(std::u16string_view(reinterpret_cast<const char16_t*>(library.utf16()),
                                                    static_cast<size_t>(library.size()))))
    return false;
  GlyphCache& cache = glyphCache();
  const bool keep = cache.scopes > 0;
  HMODULE h = nullptr;
  // A kept null handle counts as found, so a library that failed to open is not tried again in the
  // same scope.
  if (keep && cache.libraries.count(library)) {
    h = cache.libraries[library];
  } else {
    const std::u16string libName = library.toStdU16String();
    h = LoadLibraryExW(libName.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (keep) cache.libraries[library] = h;
  }
  if (!h) return false;
  bool all = true;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].isEmpty()) continue;
    QImage& image = (*out)[i];
    if (keep) {
      if (auto it = cache.pictures.find({library, names[i]}); it != cache.pictures.end()) {
        image = it->second;
        // The failure was recorded earlier: it is passed on without reading the resource again.
        if (image.isNull()) all = false;
        continue;
      }
    }
    const std::vector<uint8_t> bytes = qx::loadResourceImage(h, names[i].toStdU16String());
    if (bytes.empty() || !image.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) {
      image = QImage();
      all = false;
    }
    if (keep) cache.pictures[{library, names[i]}] = image;
  }
  // With a scope the handle belongs to the cache, and the last scope frees it.
  if (!keep) FreeLibrary(h);
  return all;
}

}  // namespace qx::shell

// Makes no widget. Caption, hint, flags and glyph are only stored until CreateControl runs, which
// needs bar_ to be set by then.
UserButton::UserButton(UserToolBar* owner, const QString& name, uint32_t position)
    : TUnknownT(nullptr), owner_(owner), position_(position), name_(name) {}

// The root menu item is released before DetachControl clears the menu that its entries hang in.
UserButton::~UserButton() {
  if (root_) {
    root_->Release();
    root_ = nullptr;
  }
  DetachControl();
}

// Takes the button off its bar and drops the widget but keeps the stored texts, flags and glyph
// parts. Setters called later still store their values and skip the missing control.
void UserButton::DetachControl() {
  if (controlAction_ && bar_) bar_->removeAction(controlAction_);
  delete control_.data();  // also deletes the tool bar's widget action
  control_ = nullptr;
  controlAction_ = nullptr;
  bar_ = nullptr;
  list_ = nullptr;
  if (menu_) menu_->clear();
}

// Both interface ids are answered with the same IUserButton pointer; others go on to the base
// class.
HRESULT UserButton::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUserButton) || IsEqualIID(riid, IID_IUserControlCreator))
    return ReturnInterface(static_cast<IUserButton*>(this), ppv);
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserButton::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_IUserButton) || IsEqualIID(riid, IID_IUserControlCreator) ? S_OK : S_FALSE;
}

HRESULT UserButton::GetName(WSTRING_tag* pName) { return qx::shell::HandOutText(name_, pName); }
HRESULT UserButton::GetCaption(WSTRING_tag* pCaption) { return qx::shell::HandOutText(caption_, pCaption); }
// An empty caption shows the name instead. A "-" set once the control exists is shown as text,
// because the separator look is chosen only while the control is being created.
HRESULT UserButton::SetCaption(LPCWSTR pszCaption) {
  caption_ = qx::shell::TextOf(pszCaption);
  if (control_) {
    control_->setText(caption_.isEmpty() ? name_ : caption_);
    UserToolBar::FitToolBar(bar_);  // the button's width follows its caption
  }
  return S_OK;
}
HRESULT UserButton::GetHint(WSTRING_tag* pHint) { return qx::shell::HandOutText(hint_, pHint); }
HRESULT UserButton::SetHint(LPCWSTR pszHint) {
  hint_ = qx::shell::TextOf(pszHint);
  if (control_) control_->setToolTip(qx::ui::plainToolTip(hint_));  // the hint as written
  return S_OK;
}
HRESULT UserButton::GetFlags(LONG* pFlags) {
  return qx::shell::HandOutValue(flags_, pFlags);
}
// Setting the flags again has effects even when the value is the same: a separator becomes an
// ordinary button, and the checked state returns to the down bit, whatever clicks have made of it.
HRESULT UserButton::SetFlags(LONG nFlags) {
  flags_ = nFlags;
  if (control_) {
    applyFlags(false);
    UserToolBar::FitToolBar(bar_);
  }
  return S_OK;
}
HRESULT UserButton::GetEventHandler(IUserEventHandler** ppHandler) {
  return qx::shell::HandOutValue(handler_, ppHandler);
}
HRESULT UserButton::SetEventHandler(IUserEventHandler* pHandler) {
  handler_ = pHandler;
  return S_OK;
}

// During creation the button has no action on the bar yet, so visibility is skipped here and
// CreateControl sets it after the insertion.
void UserButton::applyFlags(bool creating) {
  control_->setEnabled(flags_ & kButtonEnabled);
  if (controlAction_) controlAction_->setVisible(flags_ & kButtonVisible);
  // A separator keeps its look only until the flags are set again.
  if (creating && !(flags_ & (kButtonDropDown | kButtonCheck)) && caption_ == u"-") {
    // The mark lets the next call find this look and undo it.
    control_->setProperty(kPropSeparator, true);
    control_->setCheckable(false);
    control_->setFixedWidth(4);
    control_->setText(QString());
    control_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return;
  }
  // A new control has neither property yet: they read false.
  if (!creating && control_->property(kPropSeparator).toBool()) {
    control_->setProperty(kPropSeparator, false);
    // setFixedWidth set both the minimum and the maximum, so both have to be opened again.
    control_->setMinimumWidth(0);
    control_->setMaximumWidth(QWIDGETSIZE_MAX);
    control_->setText(caption_.isEmpty() ? name_ : caption_);
    control_->setToolButtonStyle(Qt::ToolButtonFollowStyle);
  }
  const bool dropDown = flags_ & kButtonDropDown;
  // Flags 4 + 64 + 8 = 76 give a drop-down button that is neither a check button nor grouped.
  const bool check = !dropDown && (flags_ & kButtonCheck);
  control_->setPopupMode(dropDown ? QToolButton::MenuButtonPopup : QToolButton::DelayedPopup);
  // The down bit alone also makes the button checkable, because Qt ignores setChecked on a button
  // that is not.
  control_->setCheckable(check || (flags_ & kButtonDown));
  control_->setChecked(flags_ & kButtonDown);
  const bool grouped = check && (flags_ & kButtonGrouped);
  // Later calls write the property even when it is false, to clear the mark of a button that has
  // left its group.
  if (grouped || !creating) control_->setProperty(kPropGrouped, grouped);
}

// Runs after Qt has toggled the button, so an unchecked state here means that the button that was
// down has been clicked. Without the all-up bit it is put down again, which keeps one button of
// the group down.
void UserButton::applyGroupClick() {
  if (!control_ || !bar_ || !control_->property(kPropGrouped).toBool()) return;
  if (!control_->isChecked()) {
    if (!(flags_ & kButtonAllUp)) control_->setChecked(true);
    return;
  }
  // The group: the run of grouped buttons around this one, in the tool bar's order.
  std::vector<QToolButton*> buttons;
  // Actions without a tool button are left out and do not split a group. A separator button is in
  // the list without the grouped mark, so it does.
  for (QAction* a : bar_->actions())
    if (auto* b = qobject_cast<QToolButton*>(ToolBarWidgetOf(bar_, a))) buttons.push_back(b);
  const auto self = std::find(buttons.begin(), buttons.end(), control_.data());
  if (self == buttons.end()) return;
  auto inGroup = [](QToolButton* b) { return b->property(kPropGrouped).toBool(); };
  // For grouped A, B, C followed by an ungrouped D, a click on C raises B and A, and the walk to
  // the right stops at D. setChecked emits no clicked signal, so the neighbours' handlers do not
  // run.
  for (auto it = self; it != buttons.begin() && inGroup(*(it - 1)); --it) (*(it - 1))->setChecked(false);
  for (auto it = self + 1; it != buttons.end() && inGroup(*it); ++it) (*it)->setChecked(false);
}

// Needs a library and a normal picture. With the glyph "lib,a,b" the button uses a, b when
// disabled, and a again as the hot picture.
void UserButton::loadIcon() {
  if (!control_) return;
  QIcon icon;  // the button's own pictures only: none when it names none
  if (!library_.isEmpty() && !normal_.isEmpty()) {
    const QString hot = hot_.isEmpty() ? normal_ : hot_;
    // Buttons of the same pictures share one icon while a set-up runs.
    const QString key = QLatin1String("button\n") % library_ % u'\n' % normal_ % u'\n' % disabled_ % u'\n' % hot;
    if (const std::pair<QIcon, bool>* kept = qx::shell::FindGlyphIcon(key)) {
      // Each button with the incomplete icon reports it, although the pictures were loaded only
      // once.
      if (!kept->second) qx::fw::ShowInternalError(created_ ? kTraceButtonGlyphPicture : kTraceButtonPicture);
      control_->setIcon(kept->first);
      return;
    }
    std::vector<QImage> images;
    const bool all = qx::shell::LoadGlyphImages(library_, {normal_, disabled_, hot}, &images);
    // A missing picture is reported but does not stop the rest: those that did load still go into
    // the icon.
    if (!all) qx::fw::ShowInternalError(created_ ? kTraceButtonGlyphPicture : kTraceButtonPicture);
    if (!images[0].isNull()) icon.addPixmap(qx::shell::GlyphPixmap(library_, normal_, images[0]), QIcon::Normal);
    if (!images[1].isNull()) icon.addPixmap(qx::shell::GlyphPixmap(library_, disabled_, images[1]), QIcon::Disabled);
    if (!images[2].isNull()) icon.addPixmap(qx::shell::GlyphPixmap(library_, hot, images[2]), QIcon::Active);
    qx::shell::KeepGlyphIcon(key, icon, all);
  }
  // An empty icon is set as well, which removes the old picture when the new glyph names none.
  control_->setIcon(icon);
}

// Turns the stored settings into a widget on bar_. A second call answers S_FALSE and changes
// nothing.
HRESULT UserButton::CreateControl() {
  if (created_) return S_FALSE;
  if (!bar_) return E_FAIL;
  auto* control = new QToolButton();
  control->setObjectName(name_);
  control->setText(caption_.isEmpty() ? name_ : caption_);
  // A widget on a tool bar does not follow the bar's caption style by itself.
  control->setToolButtonStyle(bar_->toolButtonStyle());
  QObject::connect(bar_, &QToolBar::toolButtonStyleChanged, control, &QToolButton::setToolButtonStyle);
  if (!hint_.isEmpty()) control->setToolTip(qx::ui::plainToolTip(hint_));
  // Stands before applyFlags, so a separator can still narrow its width to 4.
  if (bar_->property("qxButtonWidth").toInt() == 34) control->setFixedSize(34, 24);
  control_ = control;
  // The control is the context of the connection, so the captured this is dropped with it; the
  // destructor deletes the control through DetachControl.
  QObject::connect(control, &QToolButton::clicked, control, [this] { onClick(); });
  // The button is filled before it joins the bar: a change of a button on a bar is told to it.
  loadIcon();
  applyFlags(true);
  QAction* before = insertionPoint();
  controlAction_ = before ? bar_->insertWidget(before, control) : bar_->addWidget(control);
  // Qt shows and hides a widget on a tool bar through its action, not through the widget.
  controlAction_->setVisible(flags_ & kButtonVisible);
  // A button of a vertical panel ends its row: the buttons stack downwards.
  if (auto* panel = dynamic_cast<qx::shell::PanelBar*>(bar_.data())) panel->SetWrap(control, owner_ && owner_->Vertical());
  // Set only after loadIcon, which picks its error text by this flag.
  created_ = true;
  UserToolBar::FitToolBar(bar_);
  return S_OK;
}

// Returns the action to insert before, or null to append. Without a list, position_ is used
// directly as an index into the bar's actions.
QAction* UserButton::insertionPoint() const {
  const QList<QAction*> actions = bar_->actions();
  if (!list_) return position_ < static_cast<uint32_t>(actions.size()) ? actions[position_] : nullptr;
  // Positions move up as buttons are inserted before others, so the list is asked, not the
  // position the button was made with.
  const uint32_t position = list_->GetPositionByName(name_.toStdString()).value_or(position_);
  // The new button goes before the tool button that follows the one of the nearest lower
  // position on the bar (before the first tool button when there is none).
  int32_t previous = -1;
  qsizetype at = -1;
  // Walks down to the nearest lower position that has a button on the bar. For position 3, if 2
  // has none and 1 sits at action 4, the walk ends with at = 4 and the search below starts at
  // action 5.
  for (uint32_t p = position; p > 0 && previous < 0;) previous = list_->GetToolButtonIndex(--p, bar_, actions, &at);
  // Actions that are not tool buttons are stepped over, so they stay in front of the new button.
  for (qsizetype i = previous < 0 ? 0 : at + 1; i < actions.size(); ++i)
    if (qobject_cast<QToolButton*>(ToolBarWidgetOf(bar_, actions[i]))) return actions[i];
  return nullptr;
}

// The group is settled first, so the handler sees the final checked states. The extra reference
// keeps the button alive if the handler lets go of it; nothing may touch members after the
// Release.
void UserButton::onClick() {
  applyGroupClick();
  if (!handler_) return;
  AddRef();
  if (FAILED(handler_->OnEvent(static_cast<IUserButton*>(this), USER_EVENT_CLICK, 0)))
    qx::fw::ShowInternalError(kTraceButtonClick);
  Release();
}

// Type 1 clicks the button as a user would, through onClick; type 2 opens its menu. Without a
// control the answer is S_FALSE for each type, known or not.
HRESULT UserButton::DoEvent(LONG nType) {
  if (!control_) return S_FALSE;
  if (nType == 1) {
    control_->click();
    return S_OK;
  }
  if (nType == 2) {
    if (!control_->menu() || control_->menu()->isEmpty()) return S_FALSE;
    // popup does not wait for a choice, so the result only tells whether the menu came up.
    control_->menu()->popup(control_->mapToGlobal(QPoint(0, control_->height())));
    return control_->menu()->isVisible() ? S_OK : S_FALSE;
  }
  return E_NOTIMPL;
}

// Writes all four parts, so SetGlyph reads the same ones back: "lib,a" is returned as "lib,a,,".
HRESULT UserButton::GetGlyph(WSTRING_tag* pGlyph) {
  return qx::shell::HandOutText(library_ + u',' + normal_ + u',' + disabled_ + u',' + hot_, pGlyph);
}

HRESULT UserButton::SetGlyph(LPCWSTR pszGlyph) {
  const auto parts = qx::shell::SplitGlyphText(qx::shell::TextOf(pszGlyph), 4);
  library_ = parts[0];
  normal_ = parts[1];
  disabled_ = parts[2];
  hot_ = parts[3];
  if (created_) loadIcon();
  return S_OK;
}

// The first call makes the menu and its root item; later calls answer S_FALSE with the same root.
// Either way the caller receives a reference that it must release.
HRESULT UserButton::CreatePopupMenu(IUserMenuItem** ppRoot) {
  if (!ppRoot) return E_POINTER;
  *ppRoot = nullptr;
  if (root_) {
    root_->AddRef();
    *ppRoot = root_;
    return S_FALSE;
  }
  if (!control_) return E_FAIL;  // the menu hangs on the control: made after CreateControl
  menu_ = std::make_unique<QMenu>();
  control_->setMenu(menu_.get());
  // The root has no parent and never gets a control. It only holds the list of entries, whose
  // controls go straight into menu_.
  auto* root = new (std::nothrow) UserMenuItem(nullptr, owner_, QStringLiteral("MainDropItem"), 0, true, menu_.get());
  if (!root) {
    qx::fw::FatalInternalError(kTraceButtonMenu);
    return E_FAIL;
  }
  root_ = static_cast<IUserMenuItem*>(root);  // the creation reference
  // This second reference is the caller's. The first stays in root_ until the destructor.
  root_->AddRef();
  *ppRoot = root_;
  return S_OK;
}

// A missing owner and a failed query both answer S_FALSE, with the output null.
HRESULT UserButton::GetToolBar(IUnknown** ppToolBar) {
  if (!ppToolBar) return E_POINTER;
  *ppToolBar = nullptr;
  if (!owner_) return S_FALSE;
  return owner_->QueryInterface(IID_IUserToolBar, reinterpret_cast<void**>(ppToolBar)) == S_OK ? S_OK : S_FALSE;
}
