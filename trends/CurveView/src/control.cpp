/*
 * Builds the trend chart window and the COM object that hosts it. The form creates its widgets,
 * menus and toolbar once and keeps the outcome as a status that init checks before anything else.
 * The COM object connects itself to the form and its graph box through callbacks, which it clears
 * again before the window goes. init supplies texts, storages and unit properties; refreshView
 * then loads the current family into the picture and rebuilds the list. Errors end either as COM
 * error information or as an event, depending on whether a guarded call is running.
 */
#include "control.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "about.h"
#include "dialogs.h"
#include "init_var.h"
#include "qx/errorinfo.h"
#include "qx/module.h"
#include "qx/resource.h"

namespace curveview {

namespace {

constexpr int kScrollMax = 64000;
// Resource text used as the message for every exception that goes through ReportException.
constexpr UINT kMsgException = 1026;

// The resource library is shared by every form of the process: each form that found it holds one count, and the last
// one frees it, so other controls keep their texts.
int g_resLibraryUsers = 0;

// Each true result adds one count and must be matched by one ReleaseResLibrary. A failed load
// changes nothing, so a later form can try again. The counter is a plain int and has to stay on
// one thread.
bool AcquireResLibrary() {
  if (!ResLibrary()) {
    HMODULE lib = LoadLibraryW(u"CurveViewRes.dll");
    if (!lib) return false;
    SetResLibrary(lib);
  }
  ++g_resLibraryUsers;
  return true;
}

void ReleaseResLibrary() {
  // With two forms the first release takes the count from 2 to 1 and returns; the second takes it
  // to 0 and goes on to free. A call at zero does not count down further.
  if (g_resLibraryUsers <= 0 || --g_resLibraryUsers > 0) return;
  if (HMODULE lib = ResLibrary()) {
    // Cleared before the library is freed, so that no text lookup can find a handle that is
    // already gone.
    SetResLibrary(nullptr);
    FreeLibrary(lib);
  }
}

// In this and the following helpers the type tag and the union member must belong together,
// because the receiver picks the member by the tag.
VARIANT varUI4(ULONG v) {
  VARIANT r{};
  r.vt = VT_UI4;
  r.ulVal = v;
  return r;
}
VARIANT varR8(double v) {
  VARIANT r{};
  r.vt = VT_R8;
  r.dblVal = v;
  return r;
}
VARIANT varBool(bool v) {
  VARIANT r{};
  r.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a bool can't be assigned directly.
  r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}
VARIANT varI4(LONG v) {
  VARIANT r{};
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}
VARIANT varError(HRESULT v) {
  VARIANT r{};
  r.vt = VT_ERROR;
  r.scode = v;
  return r;
}
// The string is the caller's to free.
VARIANT varBstr(BSTR v) {
  VARIANT r{};
  r.vt = VT_BSTR;
  r.bstrVal = v;
  return r;
}

// A new string of at most 254 characters.
BSTR CutString(const char16_t* text) {
  // Stops at the terminator or after 254 characters, so a 300-character text keeps its first 254.
  // A null text gives an empty string. The result belongs to the caller.
  size_t n = 0;
  while (text && n < 254 && text[n]) ++n;
  return SysAllocStringLen(text ? text : u"", static_cast<UINT>(n));
}

// A text the library can't supply becomes an empty string, so error reports still go out with
// their numbers. The caller frees the result.
BSTR ResBstr(UINT id) {
  QString text;
  if (!LoadResText(id, text)) text.clear();
  return CutString(reinterpret_cast<const char16_t*>(text.utf16()));
}

// The returned data comes from the header object that keep holds, so keep must live as long as the
// pointer is used. No graph, no trend or no header gives null.
tTagHeader* TagHeaderOf(TgrGraph* graph, qx::ComPtr<ITagHeader>& keep) {
  ITrend* trend = graph ? graph->Trend() : nullptr;
  if (!trend || FAILED(trend->getHeader(IID_ITagHeader, keep.put_void())) || !keep) return nullptr;
  return keep->getDataPtr();
}

}  // namespace

// ---- The form ----

TCurveViewX::TCurveViewX(QWidget* parent) : QWidget(parent) {
  // Exceptions end here, so the widget exists even after a failed creation, and creationStatus_
  // tells how it went. Memory shortage gets its own code.
  try {
    Create();
  } catch (const std::bad_alloc&) {
    creationStatus_ = CURVEVIEW_E_FORM;
  } catch (...) {
    creationStatus_ = CURVEVIEW_E_EXCEPTION;
  }
}

// The order matters: the graph box must exist before BuildCommands hands it its context menus, and
// the actions and buttons before UpdateCommands enables them.
void TCurveViewX::Create() {
  setObjectName(QStringLiteral("TCurveViewX"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pnTools = new QWidget(this);
  pnTools->setObjectName(QStringLiteral("pnTools"));
  pnTools->setFixedHeight(28);
  auto* tools = new QHBoxLayout(pnTools);
  tools->setContentsMargins(0, 0, 0, 0);
  tools->setSpacing(0);
  pgScroller = new QScrollArea(pnTools);
  pgScroller->setObjectName(QStringLiteral("pgScroller"));
  pgScroller->setFrameShape(QFrame::NoFrame);
  pgScroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pgScroller->setWidgetResizable(true);
  tbUser = new QToolBar(pgScroller);
  tbUser->setObjectName(QStringLiteral("tbUser"));
  pgScroller->setWidget(tbUser);
  tools->addWidget(pgScroller, 1);
  Panel1 = new QWidget(pnTools);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  auto* argLayout = new QHBoxLayout(Panel1);
  argLayout->setContentsMargins(0, 0, 0, 0);
  pnArgZone = new T_PaintBox(Panel1);
  pnArgZone->setObjectName(QStringLiteral("pnArgZone"));
  argLayout->addWidget(pnArgZone);
  tools->addWidget(Panel1);
  layout->addWidget(pnTools);

  splitInfo = new QSplitter(Qt::Vertical, this);
  splitInfo->setObjectName(QStringLiteral("splitInfo"));
  splitInfo->setHandleWidth(4);
  splitInfo->setChildrenCollapsible(false);
  layout->addWidget(splitInfo, 1);

  pnScroll = new QWidget(splitInfo);
  pnScroll->setObjectName(QStringLiteral("pnScroll"));
  auto* scrollLayout = new QVBoxLayout(pnScroll);
  scrollLayout->setContentsMargins(0, 0, 0, 0);
  scrollLayout->setSpacing(0);
  pnPict = new QWidget(pnScroll);
  pnPict->setObjectName(QStringLiteral("pnPict"));
  auto* pictLayout = new QHBoxLayout(pnPict);
  pictLayout->setContentsMargins(0, 0, 0, 0);
  pictLayout->setSpacing(0);
  sbHorz = new QScrollBar(Qt::Horizontal, pnScroll);
  sbHorz->setObjectName(QStringLiteral("sbHorz"));
  sbHorz->setRange(0, kScrollMax);
  sbHorz->hide();
  sbVert = new QScrollBar(Qt::Vertical, pnPict);
  sbVert->setObjectName(QStringLiteral("sbVert"));
  sbVert->setRange(0, kScrollMax);
  sbVert->hide();
  scrollLayout->addWidget(pnPict, 1);
  scrollLayout->addWidget(sbHorz);
  splitInfo->addWidget(pnScroll);

  lbTrends = new QListWidget(splitInfo);
  lbTrends->setObjectName(QStringLiteral("lbTrends"));
  lbTrends->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lbTrends->setUniformItemSizes(true);
  splitInfo->addWidget(lbTrends);
  splitInfo->setStretchFactor(0, 1);

  // 1. The picture panel stays hidden until init; the graph box fills it (grey, no brush).
  pnPict->hide();
  grBox_ = new TgrBox(pnPict);
  grBox_->setObjectName(QStringLiteral("grBox"));
  // Without this Qt would not paint the palette's window colour that is set just below and changed
  // later in RefreshLayout.
  grBox_->setAutoFillBackground(true);
  QPalette grey = grBox_->palette();
  grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
  grBox_->setPalette(grey);
  pictLayout->addWidget(grBox_, 1);
  pictLayout->addWidget(sbVert);

  // 3. The list fonts and sizes.
  for (TFont* f : {&trendFont, &dataFont, &unitFont}) {
    f->Name = "Arial";
    f->SetSize(10);
    f->Style = 0;
  }
  dataPrecision = 4;
  // With a precision of 4 this gives max(6, 4) + 1 = 7; only a precision above 6 makes it longer.
  dataLength = std::max(6, dataPrecision) + 1;
  showCheckBoxes = false;
  minListHeight = 70;
  // 2. The commands, with the graph-zone copies; the scale, cursor and label commands; the list's icons.
  BuildCommands();
  ApplyImages(20);
  HookScales();
  // An image that is absent or can't be decoded leaves its pixmap unset, and creation goes on.
  for (auto [icon, name] : {std::pair{&checkIcon_, u"CHECKED_ICO"}, std::pair{&uncheckIcon_, u"UNCHECKED_ICO"}}) {
    const std::vector<uint8_t> bytes = qx::loadResourceImage(ControlModule(), name);
    QImage image;
    if (!bytes.empty()) image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
    if (!image.isNull()) *icon = QPixmap::fromImage(image.scaled(16, 16));
  }
  // The box is a child of this form and is destroyed with it, so the captured pointer stays valid
  // for the painting.
  pnArgZone->OnPaint = [this](T_PaintBox* box) {
    QPainter painter(box);
    PaintArgZone(painter);
  };
  HookList();
  {
    // A throwaway 1 x 1 context at 96 dpi provides a canvas for the width calculation before there
    // is anything to draw on.
    qx::chart::ChartDC dc(QSize(1, 1), 96, 96);
    TCanvas canvas(dc);
    minListWidth = MinimumListWidth(canvas);
  }
  lbTrends->setMinimumHeight(minListHeight);

  // 4. The resource library; without it the control works without texts.
  if (AcquireResLibrary()) {
    // Records that this form took a count, so that its destructor gives back exactly that one.
    heldResLibrary_ = true;
    creationStatus_ = S_OK;
  } else {
    creationStatus_ = CURVEVIEW_E_NORESLIB;
  }
  UpdateCommands();
}

TCurveViewX::~TCurveViewX() {
  // The settings are read from the picture, so they must be saved before the graph box is deleted.
  // An exception leaving a destructor would end the process, hence the catch around everything.
  try {
    // 1. The module-wide dialogs.
    DestroyModuleDialogs();
    // 2. The picture options and the print parameters into the display storage (the display attributes are saved
    // only on request).
    if (displayStorage && grBox_) {
      // The results are not looked at; at this point there is no one left to report to.
      SaveGraphAttr(&grBox_->Picture().params, displayStorage.get());
      SaveGraphAttr(&grBox_->Picture().printParams, displayStorage.get());
    }
    displayStorage = nullptr;
    // 3. The user settings (the axes' views) into the user storage.
    if (userStorage && grBox_) grBox_->Picture().SaveCurrentSettings(userStorage.get());
    userStorage = nullptr;
    // 4. Unit properties.
    unitProps = nullptr;
    // 5. The resource library, counted.
    if (heldResLibrary_) {
      heldResLibrary_ = false;
      ReleaseResLibrary();
    }
    // 6. The graph box.
    delete grBox_;
    // Deleting a child takes it off its parent's list, so the widget's base destructor won't
    // delete it a second time.
    grBox_ = nullptr;
  } catch (...) {
  }
}

// Works in two passes: all commands follow the graph count first, then those usable on an empty
// picture are switched on again. Without graphs the scaling, printing and saving commands
// therefore stay off. The null checks let it run on a form whose creation stopped early.
void TCurveViewX::UpdateCommands() {
  const bool enabled = grBox_ && grBox_->Picture().GraphCount() > 0;
  for (QAction* a : {aViewProp, aEditRanges, aScaleAuto, aScaleX, aScaleY, aPrint})
    if (a) a->setEnabled(enabled);
  for (QToolButton* b : {btScaleAuto, btScaleX, btScaleY, btCursor, btLabels, btView, btPrint, btSave})
    if (b) b->setEnabled(enabled);
  // The view properties, the ranges and the cursor, labels and view buttons whenever the box exists.
  if (!grBox_) return;
  for (QAction* a : {aViewProp, aEditRanges})
    if (a) a->setEnabled(true);
  for (QToolButton* b : {btCursor, btLabels, btView})
    if (b) b->setEnabled(true);
}

void TCurveViewX::RefreshLayout() {
  UpdateCommands();
  // The panel follows the toolbar but never gets lower than 28: a hint of 24 gives 28, one of 34
  // gives 34.
  pnTools->setFixedHeight(std::max(tbUser->sizeHint().height(), 28));
  if (grBox_) {
    const TColor c = grBox_->Picture().screenAttr.backColor;
    QPalette p = grBox_->palette();
    // Red is in the lowest byte of the stored colour: 0x00FF8000 becomes red 0x00, green 0x80 and
    // blue 0xFF.
    p.setColor(QPalette::Window, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    grBox_->setPalette(p);
  }
}

// The picture is rendered at once in both cases; the flag decides only whether the widget is
// painted before the call returns or when the event loop next gets to it. Without graphs nothing
// happens.
void TCurveViewX::Redraw(bool now) {
  if (!grBox_ || grBox_->Picture().GraphCount() == 0) return;
  grBox_->Picture().InvalidateOwner();
  grBox_->Render();
  if (now)
    grBox_->repaint();
  else
    grBox_->update();
}

// Kind 1 deals with the value axes and the vertical bar; other kinds just update the bars, and
// kind 0 also tells the owner that the argument scale moved.
void TCurveViewX::ScaleChanged(uint8_t kind) {
  if (!grBox_) return;
  Tpict& p = grBox_->Picture();
  if (kind == 1) {
    p.Invalidate(0);
    // isHidden tells whether the bar itself was hidden. isVisible would also be false while the
    // whole window is not on screen.
    if (p.ActiveGraph() && !sbVert->isHidden()) FollowAxis(p.ActiveGraph()->Axis());
    bool zoomed = false;
    // One axis showing less than its full range is enough. With a full range of 0 to 100 and a
    // view of 20 to 60, 100 > 40 counts as zoomed.
    for (int i = 0; i < p.AxisCount(); ++i)
      zoomed |= p.ValueAxis(i)->fullMax - p.ValueAxis(i)->fullMin > p.ValueAxis(i)->viewMax - p.ValueAxis(i)->viewMin;
    // If the bar's visibility already fits the zoom, a redraw is enough; if it has to appear or
    // go, UpdateScrollBars is called instead.
    if (zoomed == !sbVert->isHidden())
      Redraw(false);
    else
      UpdateScrollBars();
  } else {
    UpdateScrollBars();
  }
  FocusBox();
  // The list selection wins: if scaling left another graph active than the one selected in the
  // list, the selected one is activated again.
  int i = ItemIndex();
  if (i >= 0 && GraphAt(i) && p.ActiveGraph() != GraphAt(i)) {
    grBox_->repaint();
    ActivateFromIndex(i);
  }
  if (kind == 0 && OnScaleXChanged) OnScaleXChanged();
}

// The code comes back even when no handler is set, which is the case before HookUp and after
// WidgetDestroying.
HRESULT TCurveViewX::ReportTextFailure() {
  return OnDetailedError ? OnDetailedError(TRENDVIEW_ERROR_USUAL, 1083, GUID_NULL, true, 1084, CURVEVIEW_E_NOTEXT)
                         : CURVEVIEW_E_NOTEXT;
}

HRESULT TCurveViewX::ReportPropertyFailure(HRESULT hr) {
  return OnDetailedError ? OnDetailedError(TRENDVIEW_ERROR_USUAL, 1031, GUID_NULL, true, 1025, hr) : hr;
}

// ---- Actions, toolbar and menus ----

namespace {

QAction* NewAction(QObject* parent, const char* name, const char* caption, const char* hint, int image) {
  auto* a = new QAction(QString::fromUtf8(caption), parent);
  a->setObjectName(QString::fromLatin1(name));
  a->setToolTip(QString::fromUtf8(hint));
  a->setStatusTip(QString::fromUtf8(hint));
  // The icon is not set here, only its number as a dynamic property; ScaleItem later copies such
  // numbers to the buttons.
  a->setProperty("ImageIndex", image);
  return a;
}

// A menu item: tag -1 for none, image -1 for none; group > 0 makes a radio item of that group.
QAction* AddItem(QMenu* menu, const char* name, const char* caption, int tag = -1, int image = -1, int group = 0) {
  QAction* a = menu->addAction(QString::fromUtf8(caption));
  // The object name is the key by which Item finds the action later, in the hooks and when texts
  // are applied, so it must be unique within the form.
  a->setObjectName(QString::fromLatin1(name));
  // Tag 0 and image 0 are real values, which is why a negative number stands for none.
  if (tag >= 0) a->setProperty("Tag", tag);
  if (image >= 0) a->setProperty("ImageIndex", image);
  if (group > 0) {
    a->setCheckable(true);
    a->setProperty("RadioItem", true);
    a->setProperty("GroupIndex", group);
  }
  return a;
}

QAction* AddCheck(QMenu* menu, const char* name, const char* caption, int tag, bool checked) {
  QAction* a = AddItem(menu, name, caption, tag);
  a->setCheckable(true);
  a->setChecked(checked);
  return a;
}

// An item showing an action (its caption follows the action).
void AddActionItem(QMenu* menu, const char* name, QAction* action) {
  // The item is an action of its own, so it can carry its own name. Triggering it triggers the
  // shared action, and changes flow back the other way for caption and enabled state.
  QAction* a = AddItem(menu, name, "");
  a->setText(action->text());
  a->setToolTip(action->toolTip());
  QObject::connect(a, &QAction::triggered, action, &QAction::trigger);
  // The item is the context of this connection, so Qt drops it when the menu and its items are
  // destroyed, although the action lives on.
  QObject::connect(action, &QAction::changed, a, [a, action] {
    a->setText(action->text());
    a->setEnabled(action->isEnabled());
  });
}

QMenu* NewMenu(QWidget* parent, const char* name) {
  auto* m = new QMenu(parent);
  m->setObjectName(QString::fromLatin1(name));
  return m;
}

QToolButton* NewButton(QToolBar* bar, const char* name, QAction* action, QMenu* menu) {
  auto* b = new QToolButton(bar);
  b->setObjectName(QString::fromLatin1(name));
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setAutoRaise(true);
  b->setFixedHeight(26);
  if (action) b->setDefaultAction(action);
  if (menu) {
    b->setMenu(menu);
    // With an action, a click runs it and the arrow opens the menu. Without one the whole button
    // opens the menu.
    b->setPopupMode(action ? QToolButton::MenuButtonPopup : QToolButton::InstantPopup);
  }
  bar->addWidget(b);
  return b;
}

// For the buttons without a default action; the others take their caption and hint from the
// action.
void ButtonText(QToolButton* b, const char* caption, const char* hint, int image) {
  b->setText(QString::fromUtf8(caption));
  b->setToolTip(QString::fromUtf8(hint));
  b->setProperty("ImageIndex", image);
}

}  // namespace

// Searches all descendants by name and gives null for an unknown one. Most callers use the result
// unchecked, so renaming an item means changing every place that looks it up.
QAction* TCurveViewX::Item(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }

// The drop-down menus must be complete before they are copied into the graph-zone menu, and both
// sets must exist before HookMenus looks them up by name.
void TCurveViewX::BuildCommands() {
  aViewProp = NewAction(this, "aViewProp", "Параметры отрбражения", "редактировать параметры отображения", 8);
  aEditRanges = NewAction(this, "aEditRanges", "пределы / диапазоны", "Настроить пределы / дипазоны", 1);
  aScaleAuto = NewAction(this, "aScaleAuto", "авто", "Автомасштаб", 5);
  aScaleX = NewAction(this, "aScaleX", "осьX", "Масштаб оси X", 14);
  aScaleY = NewAction(this, "aScaleY", "ось Y", "Масштаб оси Y", 16);
  aPrint = NewAction(this, "aPrint", "печать", "Печать картики", 3);
  // Starts at 0, the tag of the full-size item. ScaleItem overwrites it with the tag of whichever
  // item was picked.
  aScaleX->setProperty("Tag", 0);
  aScaleY->setProperty("Tag", 0);

  pmScaleX = NewMenu(this, "pmScaleX");
  AddItem(pmScaleX, "itFullSizeX", "Полностью", 0, 14);
  AddItem(pmScaleX, "itExpandX", "Увеличить", 1, 13);
  AddItem(pmScaleX, "itCompressX", "Уменьшить", 2, 10);
  pmScaleX->addSeparator();
  AddActionItem(pmScaleX, "itPreciseX", aEditRanges);
  pmScaleY = NewMenu(this, "pmScaleY");
  AddItem(pmScaleY, "itFullSizeY", "Автошкала", 0, 16);
  AddItem(pmScaleY, "itMagnifyY", "Увеличить", 1, 18);
  AddItem(pmScaleY, "itReduceY", "Уменьшить", 2, 17);
  AddItem(pmScaleY, "itFitIntoY", "Вписать", 3, 15);
  pmScaleY->addSeparator();
  AddActionItem(pmScaleY, "itPreciseY", aEditRanges);
  // Lasts through changes of aEditRanges, because the handler set up in AddActionItem copies only
  // the caption and enabled state.
  Item("itPreciseY")->setToolTip(QStringLiteral("диапазоны"));

  pmCursor = NewMenu(this, "pmCursor");
  // The group makes the two items exclude each other: checking one clears the other.
  auto* cursorGroup = new QActionGroup(pmCursor);
  cursorGroup->addAction(AddItem(pmCursor, "itFreeCursor", "Без фиксации", 0, -1, 1))->setChecked(true);
  cursorGroup->addAction(AddItem(pmCursor, "itFixedCursor", "С фиксацией", 1, -1, 1));

  pmLabels = NewMenu(this, "pmLabels");
  AddItem(pmLabels, "itAddLabel", "Добавить метку")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
  AddItem(pmLabels, "itDeleteLabel", "Удалить метку")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
  AddItem(pmLabels, "itDeleteAllLabels", "Удалить все метки")->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
  pmLabels->addSeparator();
  AddItem(pmLabels, "itShowExtremums", "Показать экстремумы...");
  pmLabels->addSeparator();
  QMenu* labelsView = NewMenu(pmLabels, "pmLabelsView");
  labelsView->setTitle(QStringLiteral("Вид"));
  QAction* labelsViewItem = pmLabels->addMenu(labelsView);
  labelsViewItem->setObjectName(QStringLiteral("itLabelsView"));
  auto* labelGroup = new QActionGroup(labelsView);
  labelGroup->addAction(AddItem(labelsView, "itVerticalLabels", "Вертикальные", 0, -1, 2))->setChecked(true);
  labelGroup->addAction(AddItem(labelsView, "itHorizontalLabels", "Горизонтальные", 1, -1, 2));
  pmLabels->addSeparator();
  AddCheck(pmLabels, "itShowValue", "Отображать значение", 0, true);
  AddCheck(pmLabels, "itShowArgument", "Отображать аргумент", 1, true);

  pmView = NewMenu(this, "pmView");
  AddCheck(pmView, "itApproximationLine", "Линия аппроксимации", 0, false);
  AddCheck(pmView, "itPrognosisLine", "Линия прогноза", 1, false);
  AddCheck(pmView, "itLevelLines", "Линии уставок", 2, false);
  pmView->addSeparator();
  AddActionItem(pmView, "itEditRanges", aEditRanges);
  pmView->addSeparator();
  AddActionItem(pmView, "itViewProp", aViewProp);
  Item("itViewProp")->setText(QStringLiteral("Параметры отображения"));

  pmSave = NewMenu(this, "pmSave");
  AddItem(pmSave, "itSaveBMP", "В формате .bmp...");
  AddItem(pmSave, "itSaveExcel", "В формате Excel...", 1);
  AddItem(pmSave, "itSaveCSV", "В формате .csv...");
  pmPrint = NewMenu(this, "pmPrint");
  AddItem(pmPrint, "itPageSetup", "Параметры страницы...");
  AddItem(pmPrint, "itPrintPreview", "Предварительный просмотр...", 1);
  AddItem(pmPrint, "itPrintDlg", "Печать...");

  pmGraphZone = NewMenu(this, "pmGraphZone");
  AddItem(pmGraphZone, "itAuto", "Автомасштаб", -1, 5);
  QObject::connect(Item("itAuto"), &QAction::triggered, aScaleAuto, &QAction::trigger);
  pmGraphZone->addSeparator();
  const std::pair<const char*, const char*> zone[] = {
      {"itCursor", "Курсор"}, {"itLabels", "Метки"}, {"itView", "Вид"}, {"itPrint", "Печать"}, {"itSave", "Сохранить"}};
  const int zoneImages[] = {2, 9, 7, 3, 6};
  QMenu* const sources[] = {pmCursor, pmLabels, pmView, pmPrint, pmSave};
  for (size_t i = 0; i < std::size(zone); ++i) {
    QMenu* sub = NewMenu(pmGraphZone, zone[i].first);
    // The plain name goes to the action that opens the submenu, since that is what Item is asked
    // for; the menu gets the suffix, as in itCursor and itCursorMenu.
    sub->setObjectName(QString::fromLatin1(zone[i].first) + QStringLiteral("Menu"));
    sub->setTitle(QString::fromUtf8(zone[i].second));
    QAction* a = pmGraphZone->addMenu(sub);
    a->setObjectName(QString::fromLatin1(zone[i].first));
    a->setProperty("ImageIndex", zoneImages[i]);
    // HookMenus expects the copies under the source names with "__" added, such as
    // itFixedCursor__.
    CloneMenuItems(sources[i], sub);
  }

  // The toolbar.
  tbUser->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  btScaleAuto = NewButton(tbUser, "btScaleAuto", aScaleAuto, nullptr);
  btScaleX = NewButton(tbUser, "btScaleX", aScaleX, pmScaleX);
  btScaleY = NewButton(tbUser, "btScaleY", aScaleY, pmScaleY);
  btCursor = NewButton(tbUser, "btCursor", nullptr, pmCursor);
  ButtonText(btCursor, "курсор", "Тип курсора", 2);
  btLabels = NewButton(tbUser, "btLabels", nullptr, pmLabels);
  ButtonText(btLabels, "метки", "Настроить метки", 9);
  btView = NewButton(tbUser, "btView", nullptr, pmView);
  ButtonText(btView, "вид", "Настроить отображение", 7);
  btPrint = NewButton(tbUser, "btPrint", nullptr, pmPrint);
  // This button has no default action, so NewButton made it open its menu on any click; this gives
  // it a separate arrow and a clickable face.
  btPrint->setPopupMode(QToolButton::MenuButtonPopup);
  ButtonText(btPrint, "печать", "Печать картики", 3);
  btSave = NewButton(tbUser, "btSave", nullptr, pmSave);
  ButtonText(btSave, "сохранить", "Сохранить картинку", 6);

  HookMenus();
  if (grBox_) {
    grBox_->argumentMenu = pmScaleX;
    grBox_->valueMenu = pmScaleY;
    grBox_->zoneMenu = pmGraphZone;
  }
}

// Collects what the menu states and ScaleItem depend on, taken fresh at each call. Without a graph
// box the remaining fields keep their defaults.
GraphZonePicture TCurveViewX::MenuPicture() const {
  GraphZonePicture p;
  p.graphBoxExists = grBox_ != nullptr;
  if (!grBox_) return p;
  const Tpict& pict = grBox_->Picture();
  p.hasGraphs = pict.GraphCount() > 0;
  p.state = pict.State();
  p.hasActiveGraph = pict.ActiveGraph() != nullptr;
  p.valueAxisCount = pict.AxisCount();
  for (int i = 0; i < pict.GraphCount(); ++i)
    if (pict.Graph(i)->LabelCount() > 0) p.anyLabel = true;
  return p;
}

// Does nothing unless there are graphs, the picture's state is 4 and a graph is active. Otherwise
// the item's tag tells the shared action which scaling to do: itExpandX puts 1 into aScaleX and
// triggers it. The tag stays there, so a later click on the button starts the action with the same
// one.
void TCurveViewX::ScaleItem(QAction* item, QAction* action, QToolButton* button) {
  try {
    const GraphZonePicture p = MenuPicture();
    if (!p.hasGraphs || p.state != 4 || !p.hasActiveGraph) return;
    action->setProperty("Tag", item->property("Tag"));
    action->trigger();
    // Lets the events queued by the scaling run before the button takes the item's icon.
    QCoreApplication::processEvents();
    button->setProperty("ImageIndex", item->property("ImageIndex"));
    button->setIcon(item->icon());
  } catch (...) {
    // Runs inside a Qt slot, and exceptions must not pass through Qt's signal delivery.
    if (OnShortError) OnShortError(TRENDVIEW_ERROR_USUAL, 1092, GUID_NULL, true);
  }
}

void TCurveViewX::HookMenus() {
  // The names are string literals, so capturing the bare pointers is enough for later clicks.
  for (const char* name : {"itFullSizeX", "itExpandX", "itCompressX"})
    connect(Item(name), &QAction::triggered, this, [this, name] { ScaleItem(Item(name), aScaleX, btScaleX); });
  for (const char* name : {"itFullSizeY", "itMagnifyY", "itReduceY", "itFitIntoY"})
    connect(Item(name), &QAction::triggered, this, [this, name] { ScaleItem(Item(name), aScaleY, btScaleY); });
  // The items of the drop-down menus themselves, and their graph-zone copies.
  auto items = [this](const char* suffix) {
    // With the suffix "__" the name itAddLabel is looked up as itAddLabel__, with an empty one as
    // itself. One list of names thus serves both sets of items.
    auto at = [this, suffix](const char* name) { return Item((std::string(name) + suffix).c_str()); };
    GraphZoneCopies c;
    c.fixedCursor = at("itFixedCursor");
    c.freeCursor = at("itFreeCursor");
    c.approximationLine = at("itApproximationLine");
    c.prognosisLine = at("itPrognosisLine");
    c.levelLines = at("itLevelLines");
    c.viewProp = at("itViewProp");
    c.editRanges = at("itEditRanges");
    c.deleteAllLabels = at("itDeleteAllLabels");
    c.deleteLabel = at("itDeleteLabel");
    c.addLabel = at("itAddLabel");
    c.showExtremums = at("itShowExtremums");
    c.verticalLabels = at("itVerticalLabels");
    c.horizontalLabels = at("itHorizontalLabels");
    c.showValue = at("itShowValue");
    c.showArgument = at("itShowArgument");
    return c;
  };
  zoneCopies_ = items("__");
  const GraphZoneCopies own = items("");
  const std::pair<QMenu*, QToolButton*> dropDowns[] = {{pmScaleX, btScaleX}, {pmScaleY, btScaleY}, {pmCursor, btCursor},
                                                       {pmLabels, btLabels}, {pmView, btView},     {pmPrint, btPrint},
                                                       {pmSave, btSave}};
  for (const auto& dropDown : dropDowns) {
    QMenu* menu = dropDown.first;
    QToolButton* button = dropDown.second;
    // These three menus hold check marks or items whose availability changes; the others only need
    // their button released.
    const bool withStates = menu == pmCursor || menu == pmLabels || menu == pmView;
    // States are worked out each time a menu opens, so nothing has to update the check marks when
    // the parameters change. The item set is captured by copy because the local one ends with this
    // function.
    connect(menu, &QMenu::aboutToShow, this, [this, button, withStates, own] {
      button->setDown(false);
      if (withStates && grBox_) ApplyGraphZoneStates(own, GraphZoneStates(MenuPicture(), grBox_->Picture().params));
    });
  }
  connect(pmGraphZone, &QMenu::aboutToShow, this, [this] {
    if (grBox_) ApplyGraphZoneStates(zoneCopies_, GraphZoneStates(MenuPicture(), grBox_->Picture().params));
  });
}

// A missing text doesn't stop the rest: the flags are gathered and reported once at the end.
HRESULT TCurveViewX::ApplyTexts() {
  if (!ResLibrary()) return ReportTextFailure();
  const char* const items[] = {"itAuto",
                               "itCursor",
                               "itLabels",
                               "itView",
                               "itPrint",
                               "itPageSetup",
                               "itPrintPreview",
                               "itPrintDlg",
                               "itSave",
                               "itSaveBMP",
                               "itSaveExcel",
                               "itSaveCSV",
                               "itFullSizeX",
                               "itExpandX",
                               "itCompressX",
                               "itPreciseX",
                               "itFullSizeY",
                               "itMagnifyY",
                               "itReduceY",
                               "itPreciseY",
                               "itFitIntoY",
                               "itViewProp",
                               "itFreeCursor",
                               "itFixedCursor",
                               "itApproximationLine",
                               "itPrognosisLine",
                               "itLevelLines",
                               "itAddLabel",
                               "itDeleteLabel",
                               "itDeleteAllLabels",
                               "itShowExtremums",
                               "itLabelsView",
                               "itVerticalLabels",
                               "itHorizontalLabels",
                               "itShowValue",
                               "itShowArgument"};
  const UINT itemIds[] = {80,  86,  88,  90,  92,  1198, 61,  62,  94,  1180, 1181, 1182, 98,  99,  100, 101, 102, 103,
                          104, 106, 105, 112, 114, 115,  116, 117, 118, 128,  129,  130,  131, 132, 133, 134, 135, 136};
  // Names and text numbers are paired by position, so adding an item to one list needs its number
  // at the same place in the other. The check catches different lengths, not a wrong order.
  static_assert(std::size(items) == std::size(itemIds));
  std::vector<ResTextEntry> captions;
  for (size_t i = 0; i < std::size(items); ++i) captions.push_back({Item(items[i]), itemIds[i]});
  bool missing = ApplyResTexts(captions.data(), static_cast<int>(captions.size()), kMenuItem, 0);
  // The last argument selects what is set: 0 the caption, 1 the hint.
  const ResTextEntry zoneHints[] = {{Item("itAuto"), 81}, {Item("itCursor"), 87}, {Item("itLabels"), 89},
                                    {Item("itView"), 91}, {Item("itPrint"), 93},  {Item("itSave"), 95}};
  missing |= ApplyResTexts(zoneHints, 6, kMenuItem, 1);
  const ResTextEntry actionCaptions[] = {{aScaleAuto, 80}, {aScaleX, 82},     {aScaleY, 84},
                                         {aPrint, 92},     {aEditRanges, 96}, {aViewProp, 112}};
  const ResTextEntry actionHints[] = {{aScaleAuto, 81}, {aScaleX, 83},     {aScaleY, 85},
                                      {aPrint, 93},     {aEditRanges, 97}, {aViewProp, 113}};
  missing |= ApplyResTexts(actionCaptions, 6, kAction, 0);
  missing |= ApplyResTexts(actionHints, 6, kAction, 1);
  const ResTextEntry buttonCaptions[] = {{btCursor, 86}, {btLabels, 88}, {btView, 90}, {btPrint, 92}, {btSave, 94}};
  const ResTextEntry buttonHints[] = {{btCursor, 87}, {btLabels, 89}, {btView, 91}, {btPrint, 93}, {btSave, 95}};
  missing |= ApplyResTexts(buttonCaptions, 5, kToolButton, 0);
  missing |= ApplyResTexts(buttonHints, 5, kToolButton, 1);
  for (const char* name : {"itPageSetup", "itPrintPreview"}) {
    QAction* a = Item(name);
    // A caption the library lacks already has its dots (init runs again and again).
    if (!a->text().endsWith(QStringLiteral("..."))) a->setText(a->text() + QStringLiteral("..."));
  }
  // The graph-zone copies hold captions of their own, so they are synchronised after the originals
  // have their final texts and dots.
  const char* const zoneItems[] = {"itCursor", "itLabels", "itView", "itPrint", "itSave"};
  QMenu* const sources[] = {pmCursor, pmLabels, pmView, pmPrint, pmSave};
  for (size_t i = 0; i < std::size(zoneItems); ++i)
    if (QMenu* target = Item(zoneItems[i])->menu()) SyncMenuCaptions(sources[i], target);
  // The position is the unit's index: 1248 goes to 0 and 1256 to 6. The first missing word ends
  // the loop, and the units after it keep what they had.
  const UINT unitIds[] = {1248, 1249, 1250, 1251, 1252, 1253, 1256};
  for (size_t i = 0; i < std::size(unitIds); ++i) {
    QString word;
    if (!LoadResText(unitIds[i], word)) {
      missing = true;
      break;
    }
    SetTimeUnitText(static_cast<int>(i), word);
  }
  return missing ? ReportTextFailure() : S_OK;
}

// ---- The COM object ----

TCurveViewXImpl::TCurveViewXImpl()
    : TControlFrame(CLSID_CurveViewX, DIID_ICurveViewXEvents, kCurveViewExtent, kCurveViewMiscStatus) {}

// Done here while this class's members and overrides are still in place; virtual calls made from
// the base destructor would no longer reach them.
TCurveViewXImpl::~TCurveViewXImpl() { DestroyControlWidget(); }

HRESULT TCurveViewXImpl::create(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The object can't be part of an outer one, so a controlling unknown is refused before anything
  // is allocated.
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) TCurveViewXImpl;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  // Gives up the creator's reference. After a successful query the caller's reference remains;
  // after a failed one this call destroys the object.
  object->Release();
  return hr;
}

// Each interface sits at its own offset in the object, so the cast to it must happen before the
// pointer becomes void*. IUnknown is answered with the same pointer each time, as COM requires for
// comparing identities. What is not listed is left to QueryFrame.
HRESULT TCurveViewXImpl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ICurveViewX)
    p = static_cast<ICurveViewX*>(this);
  else if (riid == IID_ITrendsFamily)
    p = static_cast<ITrendsFamily*>(this);
  else if (riid == IID_ITrendsFamilyProp)
    p = static_cast<ITrendsFamilyProp*>(this);
  else if (riid == IID_IViewProp)
    p = static_cast<IViewProp*>(this);
  else if (riid == IID_IUserProp)
    p = static_cast<IUserProp*>(this);
  else if (riid == IID_IDataScreenProp)
    p = static_cast<IDataScreenProp*>(this);
  else if (riid == IID_IDataPrintProp)
    p = static_cast<IDataPrintProp*>(this);
  else if (riid == IID_IToolBarProp)
    p = static_cast<IToolBarProp*>(this);
  else if (riid == IID_IArgZoneProp)
    p = static_cast<IArgZoneProp*>(this);
  else if (riid == IID_ITrendsListProp)
    p = static_cast<ITrendsListProp*>(this);
  else if (riid == IID_IDragDropProp)
    p = static_cast<IDragDropProp*>(this);
  else if (riid == IID_ITndPrint)
    p = static_cast<ITndPrint*>(this);
  else if (riid == IID_ITndSave)
    p = static_cast<ITndSave*>(this);
  else if (riid == IID_ITndLines)
    p = static_cast<ITndLines*>(this);
  else if (riid == IID_ITndLabels)
    p = static_cast<ITndLabels*>(this);
  else if (riid == IID_ITndGraph)
    p = static_cast<ITndGraph*>(this);
  else if (riid == IID_ITndScale)
    p = static_cast<ITndScale*>(this);
  else
    p = QueryFrame(riid);
  *ppv = p;
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG TCurveViewXImpl::Release() {
  // The new count is kept in a local, because the member no longer exists after the delete.
  const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (r == 0) delete this;
  return r;
}

// ---- The window ----

HRESULT TCurveViewXImpl::CreateWidget(QWidget* parent, QWidget** widget) {
  // A form whose creation failed is still handed out, since its constructor catches its own
  // exceptions; init reports the status. Only failing to allocate the form itself ends here.
  auto* form = new (std::nothrow) TCurveViewX(parent);
  if (!form) return E_OUTOFMEMORY;
  form->resize(640, 400);
  HookUp(form);
  *widget = form;
  return S_OK;
}

// The callbacks hold bare pointers to this object and the form, so WidgetDestroying must clear
// every one of them. A callback added here needs its line there.
void TCurveViewXImpl::HookUp(TCurveViewX* form) {
  form_ = form;
  TgrBox* box = form->GraphBox();
  // Borrowed from the graph box and valid only as long as the box exists.
  pict_ = box ? &box->Picture() : nullptr;
  auto detailed = [this](int kind, UINT op, const GUID& iid, bool raise, UINT msg, HRESULT hr) {
    return ReportError(kind, op, iid, raise, msg, hr);
  };
  auto exception = [this](int kind, UINT op, const GUID& iid, bool raise) {
    return ReportException(kind, op, iid, raise);
  };
  form->OnDetailedError = detailed;
  form->OnShortError = exception;
  form->OnScaleXChanged = [this] { FireScaleX(); };
  form->FamilyOf = [this] { return family_.get(); };
  form->OnRefreshView = [this] { return refreshView(); };
  form->OnAbout = [this] { AboutBox(); };
  // The form's own callbacks are set before this point, so it can report errors even without a
  // graph box.
  if (!box) return;
  pict_->scaleChangeEvent = [form](uint8_t kind) { form->ScaleChanged(kind); };
  box->OnError = [detailed](TgrBox*, int kind, UINT op, const GUID& iid, int flag, UINT msg, HRESULT hr) {
    return detailed(kind, op, iid, flag != 0, msg, hr);
  };
  box->OnException = [exception](TgrBox*, int kind, UINT op, const GUID& iid, int flag) {
    exception(kind, op, iid, flag != 0);
  };
  // Flag 0 stands for a change of the active trend and is passed on to the event as true.
  box->OnDataChange = [this](TgrBox*, int flag, double value, double argument) {
    try {
      // The list and the read-out first: the selection follows a changed active trend.
      if (form_) {
        // A failure in the list is reported on its own and without an event, so the data event
        // below still goes out.
        try {
          if (flag == 0 && pict_) {
            const int at = pict_->IndexOf(pict_->ActiveGraph());
            // Activates only when the list points elsewhere, so a selection that already matches
            // is left alone. IndexOf below zero means there is no active graph to follow.
            if (at >= 0 && at != form_->ItemIndex()) {
              int i = at;
              form_->ActivateFromIndex(i);
            }
            if (pict_->ActiveGraph()) form_->FollowAxis(pict_->ActiveGraph()->Axis());
          }
          form_->UpdateListValues();
          form_->pnArgZone->update();
        } catch (...) {
          ReportException(TRENDVIEW_ERROR_USUAL, 1033, GUID_NULL, false);
        }
      }
      if (family_ && pict_) FireTrendDataChange(flag == 0, value, argument);
    } catch (...) {
      ReportException(TRENDVIEW_ERROR_USUAL, 1033, GUID_NULL, true);
    }
  };
  box->OnInfoKey = [this](TgrBox*) { AboutBox(); };
}

// The callbacks go before the window does, because the form's destructor still saves settings and
// deletes the graph box and must not call back into this object meanwhile.
void TCurveViewXImpl::WidgetDestroying() {
  if (pict_) pict_->scaleChangeEvent = nullptr;
  pict_ = nullptr;
  if (form_) {
    form_->OnDetailedError = nullptr;
    form_->OnShortError = nullptr;
    form_->OnScaleXChanged = nullptr;
    form_->FamilyOf = nullptr;
    form_->OnRefreshView = nullptr;
    form_->OnAbout = nullptr;
    if (TgrBox* box = form_->GraphBox()) {
      box->OnError = nullptr;
      box->OnException = nullptr;
      box->OnDataChange = nullptr;
      box->OnInfoKey = nullptr;
    }
  }
  form_ = nullptr;
}

// ---- The error reporter ----

HRESULT TCurveViewXImpl::ReportError(int kind, UINT operation, const GUID& iid, bool raise, UINT message, HRESULT hr) {
  // Both texts are made for either path and freed at the end; the event only borrows them while it
  // is being sent.
  BSTR operationText = ResBstr(operation);
  BSTR messageText = ResBstr(message);
  // Inside a guarded call the COM caller is waiting for a result, so the error goes into the
  // thread's error information even if raise is set. For example, ReportTextFailure asks for an
  // event, but during init busy_ is set and error information is left instead. Outside such a call
  // raise decides.
  if (busy_ || !raise) {
    qx::ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.put())) && create) {
      create->SetDescription(messageText);
      create->SetGUID(iid);
      qx::ComPtr<IErrorInfo> info;
      if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void()))) SetErrorInfo(0, info.get());
    }
  } else {
    Events().fireDispatch(DISPID_CURVEVIEWX_ONERROR,
                          {varI4(kind), varBstr(operationText), varError(hr), varBstr(messageText)});
  }
  SysFreeString(operationText);
  SysFreeString(messageText);
  // The given code comes back unchanged, so callers can report and return in one statement.
  return hr;
}

HRESULT TCurveViewXImpl::ReportException(int kind, UINT operation, const GUID& iid, bool raise) {
  return ReportError(kind, operation, iid, raise, kMsgException, CURVEVIEW_E_EXCEPTION);
}

template <class F>
HRESULT TCurveViewXImpl::Guarded(UINT operation, const GUID& iid, F&& body) {
  // Restores the earlier value instead of false. When init calls setProperties, the inner scope
  // ends with the flag still true, and the rest of init keeps reporting as a guarded call.
  struct BusyScope {
    bool& flag;
    bool was;
    explicit BusyScope(bool& f) : flag(f), was(f) { flag = true; }
    ~BusyScope() { flag = was; }
  };
  try {
    BusyScope scope(busy_);
    return body();
  } catch (...) {
    // The scope has ended by now and busy_ is back to its earlier value, so false is passed to
    // choose error information explicitly.
    return ReportException(TRENDVIEW_ERROR_USUAL, operation, iid, false);
  }
}

// ---- Events ----

HRESULT TCurveViewXImpl::FireTrendSetsChange() {
  if (!family_) return S_FALSE;
  try {
    qx::ComPtr<IFamilyHeader> header;
    HRESULT hr = family_->getHeader(IID_IFamilyHeader, header.put_void());
    if (FAILED(hr) || !header) return ReportError(TRENDVIEW_ERROR_USUAL, 1033, GUID_NULL, true, 1054, hr);
    const tFamilyHeader* data = header->getDataPtr();
    if (!data) return ReportError(TRENDVIEW_ERROR_USUAL, 1033, GUID_NULL, true, 1054, CURVEVIEW_E_NOHEADER);
    // Starts at 0, which is what the event carries if the count can't be read.
    ULONG count = 0;
    family_->getTagCount(&count);
    BSTR name = CutString(data->fFamilyName);
    hr = Events().fireDispatch(DISPID_CURVEVIEWX_TRENDSETSCHANGE,
                               {varUI4(data->fFamilyID), varBstr(name), varUI4(count)});
    SysFreeString(name);
    return hr;
  } catch (...) {
    return ReportException(TRENDVIEW_ERROR_USUAL, 1033, GUID_NULL, true);
  }
}

HRESULT TCurveViewXImpl::FireTrendDataChange(bool trendChanged, double value, double argument) {
  // Stays false when the family or its header is not available; type 1 makes it true.
  bool timeArgument = false;
  qx::ComPtr<ITrendSetsHeader> setsHeader;
  if (family_ && SUCCEEDED(family_->getHeader(IID_ITrendSetsHeader, setsHeader.put_void())) && setsHeader) {
    if (const tTrendSetsHeader* h = setsHeader->getDataPtr()) timeArgument = h->fArgTypeID == 1;
  }
  qx::ComPtr<ITagHeader> keep;
  const tTagHeader* tag = pict_ ? TagHeaderOf(pict_->ActiveGraph(), keep) : nullptr;
  // Without an active trend the event is still sent, with both numbers at 0 and an empty name.
  if (!tag) value = argument = 0;
  BSTR name = CutString(tag ? tag->fTagName : u"");
  // The event takes the argument before the value, the reverse of this method's parameters.
  const HRESULT hr = Events().fireDispatch(
      DISPID_CURVEVIEWX_TRENDDATACHANGE,
      {varBool(trendChanged), varBstr(name), varBool(timeArgument), varR8(argument), varR8(value)});
  SysFreeString(name);
  return hr;
}

// Without a family, graphs or an argument axis there is no range to report, and S_FALSE says that
// no event was sent.
HRESULT TCurveViewXImpl::FireScaleX() {
  if (!family_ || !pict_ || pict_->GraphCount() == 0 || !pict_->ArgumentAxis()) return S_FALSE;
  try {
    const TgrAxe* axis = pict_->ArgumentAxis();
    return Events().fireDispatch(DISPID_CURVEVIEWX_ONSCALEX, {varR8(axis->viewMin), varR8(axis->viewMax)});
  } catch (...) {
    return ReportException(TRENDVIEW_ERROR_USUAL, 1033, GUID_NULL, true);
  }
}

// ---- ICurveViewX ----

HRESULT TCurveViewXImpl::AboutBox() {
  return Guarded(1030, IID_ICurveViewX, [&]() -> HRESULT {
    if (form_) ShowAboutBox(form_);
    return S_OK;
  });
}

HRESULT TCurveViewXImpl::init(IUnknown* pStorage, USHORT LangID_, IUnknown* pFamilyProp_, IUnknown* pUserStorage) {
  // 1. Not ready: the creation status.
  if (!form_) return S_FALSE;
  // A creation that did not end in S_OK stops here, before any widget is touched.
  if (form_->CreationStatus() != S_OK) return form_->CreationStatus();
  return Guarded(1031, IID_ICurveViewX, [&]() -> HRESULT {
    HRESULT first = S_OK;
    // Keeps the first failure and ignores later ones, while the steps go on. If the storage fails
    // with E_NOINTERFACE and the unit properties fail after it, the caller sees E_NOINTERFACE.
    // S_FALSE does not count as a failure.
    auto note = [&first](HRESULT hr) {
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    };
    // 2. The language of every later text.
    SetControlLangId(LangID_);
    // 3. The form texts; a missing one is reported and init goes on.
    form_->ApplyTexts();
    // 4. The picture panel.
    form_->pnPict->show();
    // 5. The display storage.
    form_->displayStorage = nullptr;
    // A null storage is allowed and simply leaves none, since the one from an earlier init was
    // released just above.
    if (pStorage) {
      qx::ComPtr<IStorage> s;
      const HRESULT hr = pStorage->QueryInterface(IID_IStorage, s.put_void());
      if (FAILED(hr) || !s)
        note(ReportError(TRENDVIEW_ERROR_USUAL, 1031, IID_ICurveViewX, false, 1048, FAILED(hr) ? hr : E_NOINTERFACE));
      else {
        // Kept before loading, so the form still has a place to save to if reading fails.
        form_->displayStorage = s;
        note(LoadDisplaySettings(s.get()));
      }
    }
    // 6. The user storage.
    form_->userStorage = nullptr;
    if (pUserStorage) {
      qx::ComPtr<IStorage> s;
      const HRESULT hr = pUserStorage->QueryInterface(IID_IStorage, s.put_void());
      if (FAILED(hr) || !s)
        note(ReportError(TRENDVIEW_ERROR_USUAL, 1031, IID_ICurveViewX, false, 1270, FAILED(hr) ? hr : E_NOINTERFACE));
      else
        form_->userStorage = s;
    }
    // 7. The unit properties.
    if (pFamilyProp_) note(setProperties(pFamilyProp_));
    // 8. Layout.
    form_->RefreshLayout();
    return first;
  });
}

// Uses pict_ and form_ unchecked, so it may be called only while the form and its graph box exist.
// The first set that fails ends the loading, and the sets before it keep what they read.
HRESULT TCurveViewXImpl::LoadDisplaySettings(IStorage* storage) {
  Tpict& pict = *pict_;
  TgraphAttr* const sets[] = {&pict.screenAttr, &pict.printerAttr, &pict.params, &pict.printParams};
  for (size_t i = 0; i < std::size(sets); ++i) {
    const HRESULT hr = LoadGraphAttr(sets[i], storage);
    // An absent stream gives S_FALSE and passes. The first three sets share one pair of report
    // texts, and the fourth, the print parameters, has its own.
    if (FAILED(hr))
      return i + 1 < std::size(sets) ? ReportError(TRENDVIEW_ERROR_USUAL, 1047, IID_IViewProp, false, 1049, hr)
                                     : ReportError(TRENDVIEW_ERROR_USUAL, 55, IID_IViewProp, false, 57, hr);
  }
  pict.Invalidate(0);
  form_->RefreshLayout();
  form_->Redraw(false);
  return S_OK;
}

// The bars are hidden first, and the picture is loaded before the list is rebuilt from it. Without
// a family the result is S_FALSE, but the list and the commands are still brought up to date.
HRESULT TCurveViewXImpl::refreshView() {
  if (!form_ || !pict_) return S_FALSE;
  return Guarded(1032, IID_ICurveViewX, [&]() -> HRESULT {
    form_->sbHorz->hide();
    form_->sbVert->hide();
    HRESULT r = S_FALSE;
    if (family_) {
      // The result is kept for the return value only: the list and the event follow even after a
      // failed load.
      r = pict_->LoadFamily(family_.get(), form_->unitProps.get());
      form_->RebuildList();
      FireTrendSetsChange();
    } else {
      form_->RebuildList();
    }
    // Comes after loading because most commands depend on the new graph count.
    form_->UpdateCommands();
    return r;
  });
}

HRESULT TCurveViewXImpl::finalize() {
  return Guarded(1028, IID_ICurveViewX, [&]() -> HRESULT {
    // The picture keeps its own reference to what it shows.
    family_ = nullptr;
    if (familyDropTarget_) {
      const HRESULT h = RegisterFamilyDrop(false);
      if (FAILED(h)) return ReportError(TRENDVIEW_ERROR_USUAL, 1028, IID_ICurveViewX, false, 1029, h);
    }
    return S_OK;
  });
}

HRESULT TCurveViewXImpl::getCurrentData(ULONG* pFamilyID, BSTR* pFamilyName, ULONG* pTrendCnt, ULONG* pCurGrID,
                                        BSTR* pCurGrName, DOUBLE* pVar, DOUBLE* pArg) {
  if (!family_ || !pict_) return S_FALSE;
  // All seven targets are required, since each of them is written on the way.
  if (!pFamilyID || !pFamilyName || !pTrendCnt || !pCurGrID || !pCurGrName || !pVar || !pArg) return E_INVALIDARG;
  // The two strings are replaced: the given ones are freed, new ones handed back.
  auto replace = [](BSTR* where, const char16_t* text) {
    // The copy is made before the old string is freed, so the text may even lie inside that
    // string. The old value must be a valid string or null, because it is passed to SysFreeString.
    BSTR fresh = CutString(text);
    SysFreeString(*where);
    *where = fresh;
  };
  *pFamilyID = 0xFFFFFFFF;
  return Guarded(1209, IID_ICurveViewX, [&]() -> HRESULT {
    // The name is emptied and the identifier preset before anything can fail. If the family header
    // can't be read, the caller gets the trend's data together with an empty name and 0xFFFFFFFF.
    replace(pFamilyName, u"");
    *pTrendCnt = static_cast<ULONG>(pict_->GraphCount());
    qx::ComPtr<ITagHeader> keep;
    const tTagHeader* tag = pict_->GraphCount() > 0 ? TagHeaderOf(pict_->ActiveGraph(), keep) : nullptr;
    if (tag) {
      *pVar = pict_->CursorValue();
      *pArg = pict_->CursorArgument();
      *pCurGrID = tag->fTagID;
      replace(pCurGrName, tag->fTagName);
    } else {
      *pVar = *pArg = 0;
      *pCurGrID = 0xFFFFFFFF;
      replace(pCurGrName, u"");
    }
    qx::ComPtr<IFamilyHeader> header;
    const HRESULT hr = family_->getHeader(IID_IFamilyHeader, header.put_void());
    if (FAILED(hr) || !header)
      return ReportError(TRENDVIEW_ERROR_USUAL, 1033, IID_ITrendSets, false, 1054, FAILED(hr) ? hr : E_NOINTERFACE);
    const tFamilyHeader* data = header->getDataPtr();
    if (!data) return ReportError(TRENDVIEW_ERROR_USUAL, 1033, IID_ITrendSets, false, 1054, CURVEVIEW_E_NOHEADER);
    *pFamilyID = data->fFamilyID;
    replace(pFamilyName, data->fFamilyName);
    return S_OK;
  });
}

// ---- ITrendsFamilyProp ----

HRESULT TCurveViewXImpl::setProperties(IUnknown* pProps) {
  if (!pProps) return E_INVALIDARG;
  if (!form_) return S_FALSE;
  return Guarded(1044, IID_ITrendsFamilyProp, [&]() -> HRESULT {
    // The old properties are dropped first, so after a failed query there are none rather than
    // outdated ones. New ones take effect when refreshView passes them to LoadFamily.
    form_->unitProps = nullptr;
    qx::ComPtr<IUnitPropArray> props;
    const HRESULT hr = pProps->QueryInterface(IID_IUnitPropArray, props.put_void());
    if (FAILED(hr) || !props)
      return ReportError(TRENDVIEW_ERROR_USUAL, 1044, IID_ITrendsFamilyProp, false, 1080,
                         FAILED(hr) ? hr : E_NOINTERFACE);
    form_->unitProps = props;
    return S_OK;
  });
}

// ---- Late binding ----

namespace {
using D = qx::DispBuilder<TCurveViewXImpl>;
// getCurrentData, with its out-pointers, is reached by its vtable only.
constexpr auto kCurveViewXDispTable = qx::makeDispTable<TCurveViewXImpl>(
    D::method<&TCurveViewXImpl::AboutBox>(u"AboutBox", DISPID_CURVEVIEWX_ABOUTBOX),
    D::method<&TCurveViewXImpl::dInit>(u"init", DISPID_CURVEVIEWX_INIT),
    D::method<&TCurveViewXImpl::refreshView>(u"refreshView", DISPID_CURVEVIEWX_REFRESHVIEW),
    D::method<&TCurveViewXImpl::finalize>(u"finalize", DISPID_CURVEVIEWX_FINALIZE));
}  // namespace

// Gives out the compile-time table above, from which the late-bound names are resolved. A method
// added to the interface can be called by name only once it has an entry there.
qx::DispTable<TCurveViewXImpl> TCurveViewXImpl::dispTable() { return kCurveViewXDispTable; }

}  // namespace curveview
