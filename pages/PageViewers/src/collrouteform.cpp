// The window of the collector route editor: the points grid's window with the route tool bar,
// the routes combo box, the route header and options, and the inspection-folder panel.
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

#include "collroute.h"
#include "hrcheck.h"
#include "qxfw/registry.h"
#include "qxfwui/controls.h"

namespace pageviewers {

namespace {
// Builds the route editor's window on top of the points grid's form and adapts that form to
// routes. The constructor lays controls of fixed size over the dock, moves the grid's container
// into the route box, fills in the captions through routeFormText and then corrects positions to
// the measured text. CreateEditor later sets the grid's regime and permitted actions from two
// member flags, so these must hold their values before it runs. Event filters on the dock and on
// three captions relay resizes and clicks.
QString routeFormText(UINT id) { return QString::fromStdU16String(std::u16string(TResLoader().w(id).view())); }
}  // namespace

// A set bit marks a hidden group. The base mask's own sensor bit never survives: it is set for
// kDeviceDRK210 and cleared for other kinds. The rotation bit is kept as the base gave it, except
// that kDeviceDRK740 clears it. With a base mask of 0 and kDeviceDRK210 the result is the average,
// SWND, control and sensor bits. The element bit is cleared last, so it is off whatever the base
// asked for.
ULONG RouteHiddenGroups(ULONG baseMask, LONG deviceKind) {
  ULONG mask = baseMask | MV_COL_AVERAGE | MV_COL_SWND | MV_COL_CONTROL;
  if (deviceKind != kDeviceDRK210) mask &= ~MV_COL_SENSOR;
  else mask |= MV_COL_SENSOR;
  if (deviceKind == kDeviceDRK740) mask &= ~MV_COL_ROTATION;
  return mask & ~MV_COL_ELEMENT;
}

TCollectorRouteEditorForm::TCollectorRouteEditorForm(QWidget* owner) : TPointsGridForm(owner, true) {
  QWidget* dock = pnlEditorDock;
  // The tool bar above the dock, in the dock's parent.
  RoutesToolBar = new QWidget(dock->parentWidget());
  RoutesToolBar->setGeometry(0, 0, 508, 40);
  qx::fwui::setControlAlign(RoutesToolBar, qx::fwui::alTop);
  // The buttons' pictures are glyphs; the design captions name the buttons.
  auto tool = [this](int left, const char* caption, const char* glyph) {
    auto* b = new QToolButton(RoutesToolBar);
    b->setGeometry(left, 2, 35, 35);
    b->setAutoRaise(true);
    b->setAccessibleName(QString::fromUtf8(caption));
    b->setText(QString::fromUtf8(glyph));
    return b;
  };
  // Buttons are 35 pixels wide and touch within a group, with 8 free pixels between groups: the
  // delete button ends at 70 + 35 = 105 and the report button starts at 113. A new button means
  // shifting those to its right by hand.
  NewRouteButton = tool(0, "Создать новый маршрут", "+");
  EditRouteNameButton = tool(35, "Переименовать маршрут", "\u270E");
  DeleteRouteButton = tool(70, "Удалить маршрут", "\u2715");
  MakeRouteReport = tool(113, "", "\u25A6");
  MakeRouteReport->setCheckable(true);
  PrintRouteReport = tool(148, "", "\u25A4");
  EditTransducerModels = tool(191, "", "\u2699");
  MovePointUp = tool(234, "", "\u2191");
  MovePointDown = tool(269, "", "\u2193");
  DeletePoint = tool(304, "", "\u2212");
  DeleteAllPoints = tool(339, "", "\u2205");
  RoutesComboBox = new QComboBox(dock);
  RoutesComboBox->setGeometry(70, 16, 359, 21);
  RouteGroupBox = new QGroupBox(QString::fromUtf8("Маршрут:"), dock);
  RouteGroupBox->setGeometry(8, 20, 593, 445);
  panRouteHeader = new QWidget(RouteGroupBox);
  panRouteHeader->setGeometry(2, 14, 589, 122);
  auto label = [this](int left, int top) {
    auto* l = new QLabel(panRouteHeader);
    l->move(left, top);
    return l;
  };
  CollectorLabel = label(8, 8);
  CollectorNameLabel = label(88, 8);
  PlantLabel = label(8, 28);
  PlantPathLabel = label(88, 28);
  SegmentLabel = label(8, 48);
  SegmentNameLabel = label(88, 48);
  // The device, plant and shop as stored, never read as markup.
  for (QLabel* l : {CollectorNameLabel, PlantPathLabel, SegmentNameLabel}) l->setTextFormat(Qt::PlainText);
  // The check boxes carry no text of their own and are only as large as their indicator. Their
  // captions are separate labels, which is why the event filter has to turn a click on a caption
  // into a click on the box.
  chkManualRotationsInput = new QCheckBox(panRouteHeader);
  chkManualRotationsInput->setGeometry(8, 72, 17, 17);
  lblManualRotationsInput = label(26, 74);
  chkManualRegimeParamsInput = new QCheckBox(panRouteHeader);
  chkManualRegimeParamsInput->setGeometry(8, 96, 17, 17);
  lblManualRegimeParamsInput = label(26, 98);
  lblSynchroPointsHint = label(288, 72);
  lblSynchroPointsHint->resize(265, 49);
  lblSynchroPointsHint->setWordWrap(true);
  QFont italic = lblSynchroPointsHint->font();
  italic.setItalic(true);
  lblSynchroPointsHint->setFont(italic);
  lblSynchroPointsHint->setStyleSheet(QStringLiteral("color: #800000"));
  FileInspectionsPanel = new QWidget(RouteGroupBox);
  // The parts of the route box stack without gaps: the header takes 14 to 136, the grid's
  // container 136 to 402 and this panel 402 to 443 of the box's 445 pixels. A change to one height
  // has to be carried through the others.
  FileInspectionsPanel->setGeometry(2, 402, 589, 41);
  InspPathCheckBox = new QCheckBox(FileInspectionsPanel);
  InspPathCheckBox->setGeometry(10, 9, 16, 17);
  InspPathLabel = new QLabel(FileInspectionsPanel);
  InspPathLabel->move(28, 11);
  InspPathEdit = new QLineEdit(FileInspectionsPanel);
  InspPathEdit->setReadOnly(true);
  InspPathEdit->setGeometry(295, 8, 241, 21);
  DirSelectButton = new QPushButton(QStringLiteral("..."), FileInspectionsPanel);
  DirSelectButton->setGeometry(540, 6, 26, 25);
  for (QLabel* l : {lblManualRotationsInput, lblManualRegimeParamsInput, InspPathLabel}) l->installEventFilter(this);

  // Texts of the resource library.
  RouteGroupBox->setTitle(routeFormText(17100));
  NewRouteButton->setToolTip(routeFormText(17103));
  EditRouteNameButton->setToolTip(routeFormText(17104));
  DeleteRouteButton->setToolTip(routeFormText(17105));
  MakeRouteReport->setToolTip(routeFormText(17111));
  PrintRouteReport->setToolTip(routeFormText(17112));
  EditTransducerModels->setToolTip(routeFormText(17113));
  InspPathLabel->setText(routeFormText(4575));
  lblManualRotationsInput->setText(routeFormText(17830));
  lblManualRegimeParamsInput->setText(routeFormText(17831));
  lblSynchroPointsHint->setText(routeFormText(17820));
  CollectorLabel->setText(routeFormText(12140) + QStringLiteral(":"));
  PlantLabel->setText(routeFormText(10620) + QStringLiteral(":"));
  SegmentLabel->setText(routeFormText(10621) + QStringLiteral(":"));
  // The labels must take the size of their new texts before the code below reads width(); until
  // then they have a default size unrelated to the caption.
  for (QLabel* l : {CollectorLabel, PlantLabel, SegmentLabel, lblManualRotationsInput, lblManualRegimeParamsInput,
                    InspPathLabel})
    l->adjustSize();
  // The places of the values and of the folder's edit suit the small design font: in a wider one
  // they move right, so that no caption runs under them.
  int valueLeft = 88;
  // The widest caption decides for all three values, so they stay in one column: a caption at 8
  // that is 90 wide gives 8 + 90 + 6 = 104.
  for (QLabel* l : {CollectorLabel, PlantLabel, SegmentLabel}) valueLeft = std::max(valueLeft, l->x() + l->width() + 6);
  for (QLabel* l : {CollectorNameLabel, PlantPathLabel, SegmentNameLabel}) l->move(valueLeft, l->y());
  // The edit gives up width on its left while its right edge stays at 536. A caption 300 wide
  // gives a left edge of 28 + 300 + 6 = 334, a width of 202 and the button still at 540. Only when
  // the minimum width of 60 applies does the button move right.
  const int editLeft = std::max(295, InspPathLabel->x() + InspPathLabel->width() + 6);
  const int editWidth = std::max(60, 536 - editLeft);
  InspPathEdit->setGeometry(editLeft, 8, editWidth, 21);
  DirSelectButton->move(std::max(540, editLeft + editWidth + 4), 6);
  // The combo box overlaps the top edge of the group box, which was created after it and would
  // otherwise be stacked above it.
  RoutesComboBox->raise();
  ctrOleContainer->setParent(RouteGroupBox);
  ctrOleContainer->setGeometry(2, 136, 589, 266);
  dock->installEventFilter(this);
}

TCollectorRouteEditorForm::~TCollectorRouteEditorForm() = default;

bool TCollectorRouteEditorForm::CreateEditor(IUnknown* container, bool viewOnly, LONG deviceType,
                                             IMachineCallback* callback) {
  if (!TPointsGridForm::CreateEditor(container, viewOnly, deviceType, callback)) return false;
  qx::ComPtr<IRigEditorGrid> grid = get_grid();
  if (!grid) return false;
  // The regime and the actions need an existing grid, so they follow the base call. Both flags are
  // read only at this moment; changing them afterwards does not reach the grid through this
  // method.
  HRCHECK(grid->SetRegime(m_bEditRegime ? EN_REGIME_VIEW_ENABLE_TR_EDIT : EN_REGIME_VIEW_DISABLE_TR_EDIT, 0));
  grid->DisableActions(m_bPointActions ? kRouteActionsEditing : kRouteActionsNone);
  return true;
}

bool TCollectorRouteEditorForm::SaveGridConfig() {
  // Without a control there is no configuration to store, and the base method is not called.
  return HasControlObject() ? TPointsGridForm::SaveGridConfig() : false;
}

void TCollectorRouteEditorForm::AlignEditorControl() {
  // Not aligned: the page places the control inside the route box.
}

ULONG TCollectorRouteEditorForm::GetHiddenGroups(LONG deviceType) {
  return RouteHiddenGroups(TPointsGridForm::GetHiddenGroups(deviceType), deviceType);
}

void TCollectorRouteEditorForm::LabelClicked(QLabel* label) {
  QCheckBox* box = label == lblManualRotationsInput      ? chkManualRotationsInput
                   : label == lblManualRegimeParamsInput ? chkManualRegimeParamsInput
                   : label == InspPathLabel              ? InspPathCheckBox
                                                         : nullptr;
  // click() toggles the box and emits its signals as a user's click would, which setChecked() does
  // not do in full. Labels without a box end here as nullptr.
  if (box && box->isEnabled()) box->click();
}

bool TCollectorRouteEditorForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnlEditorDock && event->type() == QEvent::Resize) LayoutRouteBox();
  if (event->type() == QEvent::MouseButtonRelease) {
    if (auto* l = qobject_cast<QLabel*>(watched)) LabelClicked(l);
  }
  // Neither event is consumed above; the base form still sees both and decides the result.
  return TPointsGridForm::eventFilter(watched, event);
}

}  // namespace pageviewers
