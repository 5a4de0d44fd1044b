// The out-of-route points dialog and the save of the points the user assigned to machines.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "devices.h"
#include "qx/ui/messagebox.h"
#include "qx/ui/text.h"
#include "qxdatcls/templates_point.h"

namespace pageviewers {

namespace {
// Lets the user hand a device's out-of-route points to machines of the plant tree.
// OpenOutRouteDialog reads points and machines into two lists and runs the dialog; a change of
// selection goes to OnPointsChange, which enables the arrow buttons that run AssignPoint and
// RemovePoint. An assignment lives only in the point's row, as an index into m_aMachines, until OK
// runs SaveOutRoute, which has the points created below each chosen machine. m_pOutRouteDialog is
// set just while the dialog is in use, and the handlers return at once without it.
QTreeWidget* makeOutRouteList(QWidget* parent, const QStringList& headers, const std::vector<int>& widths) {
  auto* lv = new QTreeWidget(parent);
  lv->setRootIsDecorated(false);
  lv->setSelectionMode(QAbstractItemView::SingleSelection);
  lv->setSelectionBehavior(QAbstractItemView::SelectRows);
  lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lv->setColumnCount(static_cast<int>(headers.size()));
  lv->setHeaderLabels(headers);
  for (size_t i = 0; i < widths.size(); ++i) lv->setColumnWidth(static_cast<int>(i), widths[i]);
  // A selected row keeps its highlight while the list has no focus.
  QPalette pal = lv->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
  lv->setPalette(pal);
  return lv;
}

// Data roles of the point rows: the point's index in the device and the machine row it is
// assigned to (-1 for none).
constexpr int kPointIndexRole = Qt::UserRole + 1;
constexpr int kPointMachineRole = Qt::UserRole + 2;

QTreeWidgetItem* selectedItemOf(const QTreeWidget* lv) {
  const QList<QTreeWidgetItem*> sel = lv->selectedItems();
  return sel.isEmpty() ? nullptr : sel.first();
}
// Pass point rows only: a machine row lacks this role and would read as 0, which means the first
// machine.
int machineOf(const QTreeWidgetItem* point) { return point->data(0, kPointMachineRole).toInt(); }
}  // namespace

// Builds the controls but does not connect the arrows or OK; OpenOutRouteDialog does that, because
// their work needs the page's data.
TFormSaveOutRoute::TFormSaveOutRoute(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FormSaveOutRoute"));
  resize(700, 420);
  setMinimumSize(300, 200);
  setWindowTitle(resText(IDS_OUT_ROUTE_POINTS));
  auto* layout = new QVBoxLayout(this);
  auto* split = new QSplitter(this);
  split->setChildrenCollapsible(false);
  // The fourth column (index 3) stays empty until AssignPoint writes the machine's own name there.
  lvPoints = makeOutRouteList(split, {resText(12045), QStringLiteral("N."), resText(12050), resText(10622)},
                              {120, 26, 75, 110});
  auto* right = new QWidget(split);
  auto* arrows = new QWidget(right);
  arrows->setFixedWidth(45);
  btnAdd = new QPushButton(QStringLiteral(">"), arrows);
  btnAdd->setGeometry(6, 32, 33, 25);
  btnAdd->setEnabled(false);
  btnBack = new QPushButton(QStringLiteral("<"), arrows);
  btnBack->setGeometry(6, 72, 33, 25);
  btnBack->setEnabled(false);
  lvMachines = makeOutRouteList(right, {resText(10198), resText(10622)}, {190, 110});
  auto* rightLayout = new QHBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->addWidget(arrows);
  rightLayout->addWidget(lvMachines);
  split->addWidget(lvPoints);
  split->addWidget(right);
  split->setSizes({337, 359});
  layout->addWidget(split);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton(resText(10023), this);
  btnOK->setFixedSize(100, 25);
  btnCancel = new QPushButton(resText(10002), this);
  btnCancel->setFixedSize(90, 25);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  QObject::connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  QObject::connect(lvPoints, &QTreeWidget::itemDoubleClicked, this, [this] { PointActivated(); });
  lvPoints->installEventFilter(this);
}

// An index outside the loaded images gives a null icon, so a row is then shown without a picture.
QIcon TFormSaveOutRoute::Image(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= ImageList1.size()) return {};
  return ImageList1[static_cast<size_t>(index)];
}

// Cancel, Esc and closing the window all arrive here as Rejected. Any answer but Yes returns
// before QDialog::done, so the dialog stays open with its assignments; accepting asks nothing.
void TFormSaveOutRoute::done(int r) {
  if (r == QDialog::Rejected) {
    const QString text = resText(IDS_ASK_NO_OUT_ROUTE);
    const QString caption = windowTitle();
    if (MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.utf16()), reinterpret_cast<LPCWSTR>(caption.utf16()),
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
      return;
  }
  QDialog::done(r);
}

bool TFormSaveOutRoute::eventFilter(QObject* watched, QEvent* e) {
  if (watched == lvPoints && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      PointActivated();
      // Consuming the key keeps Enter from reaching the dialog, where it would press the default
      // button.
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

// Goes through the buttons so that their enabled state decides the action. OnPointsChange enables
// at most one of them, so activating an unassigned point assigns it and activating it again takes
// the assignment back.
void TFormSaveOutRoute::PointActivated() {
  if (btnAdd->isEnabled())
    btnAdd->click();
  else if (btnBack->isEnabled())
    btnBack->click();
}

// ---- the page's side of the dialog ----

size_t FillMachineRows(QTreeWidget* lv, IObjectContainer* container, const OBJID& plantsRoot,
                       std::vector<OBJID>& ids) {
  // Row i and ids[i] stand for the same machine. On failure the caller gets 0 and an empty ids,
  // not entries from an earlier fill.
  ids.clear();
  qx::ObjInfoHolder machines;
  if (FAILED(container->FindSubChildren(&plantsRoot, &CLSID_MachineNode, nullptr, 0, F_OBJINFO_OBJID | F_OBJINFO_PATH,
                                        machines.get())))
    return 0;
  const std::vector<std::u16string> paths = machines.names();
  // Taking the smaller count keeps both the id array and the name list within range.
  const size_t n = std::min<size_t>(machines->nCount, paths.size());
  ids.assign(machines->aObjectId, machines->aObjectId + n);
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(n));
  for (size_t i = 0; i < n; ++i) {
    const auto [above, own] = SplitMachinePath(qx::toQString(paths[i]));
    auto* row = new QTreeWidgetItem;
    row->setText(0, above);
    row->setText(1, own);
    // AssignPoint copies this index into the point's row, and SaveOutRoute uses it to look up the
    // machine's id.
    row->setData(0, kPointIndexRole, static_cast<int>(i));
    rows.append(row);
  }
  lv->addTopLevelItems(rows);
  // With a machine selected from the start, picking a point is enough to enable an arrow.
  if (!rows.isEmpty()) rows.first()->setSelected(true);
  return n;
}

void TCollectorConnectionViewer::OpenOutRouteDialog() {
  LONG count = 0;
  // The 45 interface goes first when present. Having neither counts as a failure, and a failed
  // count becomes 0 below, so the user gets the warning and no empty dialog.
  HRESULT hr = m_pOutPoints45 ? m_pOutPoints45->GetPointCount(&count)
                              : (m_pOutPoints25 ? m_pOutPoints25->GetPointCount(&count) : E_NOINTERFACE);
  if (FAILED(hr) || count < 0) count = 0;
  if (count == 0) {
    const QString text = resText(m_model == DeviceModel::Pcx45 ? IDS_PCX45_ERRORS + 15 : IDS_PCX25_ERRORS + 10);
    const QString caption = resText(IDS_OUT_ROUTE_POINTS);
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.utf16()), reinterpret_cast<LPCWSTR>(caption.utf16()),
                MB_OK | MB_ICONWARNING);
    return;
  }
  TFormSaveOutRoute dialog;
  m_pOutRouteDialog = &dialog;
  // Connected before the lists are filled, so the initial selections made below already set the
  // arrow buttons.
  QObject::connect(dialog.lvPoints, &QTreeWidget::itemSelectionChanged, &dialog, [this] { OnPointsChange(); });
  QObject::connect(dialog.lvMachines, &QTreeWidget::itemSelectionChanged, &dialog, [this] { OnPointsChange(); });
  QObject::connect(dialog.btnAdd, &QPushButton::clicked, &dialog, [this] { AssignPoint(); });
  QObject::connect(dialog.btnBack, &QPushButton::clicked, &dialog, [this] { RemovePoint(); });
  // SaveOutRoute returns no result: the dialog closes even when some points failed, and the errors
  // appear in their own boxes.
  QObject::connect(dialog.btnOK, &QPushButton::clicked, &dialog, [this, &dialog] {
    SaveOutRoute();
    dialog.accept();
  });
  // Image() is called with positions in this list, so the icon constants must follow the order of
  // kOutRouteImages.
  for (const char16_t* name : kOutRouteImages) dialog.ImageList1.push_back(resIcon(name));
  dialog.setWindowIcon(resIcon(OutRouteWindowImage(m_model)));

  // The points read.
  QList<QTreeWidgetItem*> pointRows;
  for (LONG i = 0; i < count; ++i) {
    QString name;
    LONG kind = 0;
    bool multiChannel = false;
    if (m_pOutPoints45) {
      LONG number = 0, channels = 0;
      LONGLONG time = 0;
      IUnknown *names = nullptr, *p1 = nullptr, *p2 = nullptr;
      hr = m_pOutPoints45->GetPointInfo(i, &number, &channels, &kind, &time, &names, &p1, &p2);
      // The holders take over the returned references before hr is checked, so the continue below
      // releases them too.
      auto holdNames = qx::ComPtr<IUnknown>::attach(names);
      auto hold1 = qx::ComPtr<IUnknown>::attach(p1);
      auto hold2 = qx::ComPtr<IUnknown>::attach(p2);
      if (hr != S_OK) continue;
      qx::ComPtr<IObjectArray> array;
      if (names && SUCCEEDED(names->QueryInterface(IID_IObjectArray, array.put_void())) && array) {
        // The cast below relies on asking for IID_IIntEnum here. Without the item the name stays
        // empty, and SavePoint falls back to the default point name.
        if (IUnknown* item = array->GetItem(1, IID_IIntEnum)) {
          name = qx::toQString(static_cast<IIntEnum*>(item)->GetDescription());
          item->Release();
        }
      }
      multiChannel = channels == 1;
    } else {
      LONGLONG time = 0;
      IUnknown* point = nullptr;
      hr = m_pOutPoints25->GetPointInfo(i, &time, &point);
      auto hold = qx::ComPtr<IUnknown>::attach(point);
      if (hr != S_OK) continue;
      qx::ComPtr<IPointTemplate> t;
      if (point && SUCCEEDED(point->QueryInterface(IID_IPointTemplate, t.put_void())) && t)
        name = qx::toQString(t->GetName());
    }
    auto* row = new QTreeWidgetItem;
    row->setText(0, name);
    row->setText(1, QString::number(i + 1));
    UINT typeText = 0;
    // A Pcx25 point reports no kind and is shown as a waveform. On the other model a kind outside
    // 0 to 2 leaves the type column blank.
    if (m_model == DeviceModel::Pcx25 || kind == 0)
      typeText = IDS_WAVEFORM;
    else if (kind == 1)
      typeText = IDS_SPECTRUM;
    else if (kind == 2)
      typeText = IDS_ENVELOPE;
    if (typeText) row->setText(2, resText(typeText));
    row->setIcon(0, dialog.Image(multiChannel ? iconMultiPoint : iconPoint));
    // Keeps the device's own index, since unreadable points get no row: if the second of three
    // fails, the rows show numbers 1 and 3 and hold indexes 0 and 2.
    row->setData(0, kPointIndexRole, static_cast<int>(i));
    row->setData(0, kPointMachineRole, -1);
    pointRows.append(row);
  }
  dialog.lvPoints->addTopLevelItems(pointRows);
  if (m_model == DeviceModel::Pcx45 && dialog.lvPoints->topLevelItemCount() > 0)
    dialog.lvPoints->topLevelItem(0)->setSelected(true);

  // The machines of the plant tree.
  m_aMachines.clear();
  // Without a container or a plants root the machine list stays empty; no arrow can then be
  // enabled, and OK stays disabled.
  if (m_pBoundContainer && m_PlantsRoot != INVALID_OBJID)
    FillMachineRows(dialog.lvMachines, m_pBoundContainer, m_PlantsRoot, m_aMachines);
  for (int i = 0; i < dialog.lvMachines->topLevelItemCount(); ++i)
    dialog.lvMachines->topLevelItem(i)->setIcon(0, dialog.Image(iconMachine));

  dialog.btnOK->setEnabled(false);
  // A runner that replaces exec() must return only when the dialog is finished, because the dialog
  // is a local and the page's pointer and machine list are cleared right after.
  if (m_DialogRunner)
    m_DialogRunner(dialog);
  else
    dialog.exec();
  m_pOutRouteDialog = nullptr;
  m_aMachines.clear();
}

// Both arrows need a row selected in each list. A point with machine -1 enables only the add
// arrow, one with 0 or more only the back arrow; for the latter any machine row will do, not just
// the assigned one.
void TCollectorConnectionViewer::OnPointsChange() {
  TFormSaveOutRoute* d = m_pOutRouteDialog;
  if (!m_pBoundContainer || !m_pPageForm || !d) return;
  const QTreeWidgetItem* point = selectedItemOf(d->lvPoints);
  const bool machine = selectedItemOf(d->lvMachines) != nullptr;
  d->btnAdd->setEnabled(machine && point && machineOf(point) < 0);
  d->btnBack->setEnabled(machine && point && machineOf(point) >= 0);
}

void TCollectorConnectionViewer::AssignPoint() {
  TFormSaveOutRoute* d = m_pOutRouteDialog;
  if (!d) return;
  QTreeWidgetItem* point = selectedItemOf(d->lvPoints);
  QTreeWidgetItem* machine = selectedItemOf(d->lvMachines);
  if (!point || !machine) return;
  point->setText(3, machine->text(1));
  // With the machine of index 2 selected, the point's role goes from -1 to 2. Nothing is written
  // to the container yet.
  point->setData(0, kPointMachineRole, machine->data(0, kPointIndexRole));
  // The selection has not changed, so OnPointsChange does not run and the buttons are set here by
  // hand.
  d->btnAdd->setEnabled(false);
  d->btnBack->setEnabled(true);
  d->btnOK->setEnabled(true);
}

void TCollectorConnectionViewer::RemovePoint() {
  TFormSaveOutRoute* d = m_pOutRouteDialog;
  if (!d) return;
  QTreeWidgetItem* point = selectedItemOf(d->lvPoints);
  if (!point) return;
  point->setText(3, QString());
  point->setData(0, kPointMachineRole, -1);
  d->btnAdd->setEnabled(true);
  d->btnBack->setEnabled(false);
  // OK stays enabled only while at least one other point is still assigned.
  bool any = false;
  for (int i = 0; i < d->lvPoints->topLevelItemCount() && !any; ++i) any = machineOf(d->lvPoints->topLevelItem(i)) >= 0;
  d->btnOK->setEnabled(any);
}

// Gives the parent for a machine's points. It is called for each point: once the first call has
// created the node, later calls for that machine find it.
OBJID TCollectorConnectionViewer::OutRouteNodeOf(const OBJID& machine) {
  // The node is looked for among the machine's own children, by class and name as data: no
  // path text is built, so no name can lead elsewhere.
  const std::u16string nodeName = resText(IDS_OUT_ROUTE_POINTS).toStdU16String();
  qx::ObjInfoHolder children;
  if (SUCCEEDED(m_pBoundContainer->EnumChildren(&machine, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME,
                                                children.get()))) {
    const std::vector<std::u16string> names = children.names();
    for (DWORD i = 0; i < children->nCount && i < names.size(); ++i)
      if (children->aClassId[i] == CLSID_OutRoute && names[i] == nodeName) return children->aObjectId[i];
  }
  OBJID created;
  if (SUCCEEDED(m_pBoundContainer->CreateObject(&machine, nodeName.c_str(), &CLSID_OutRoute, INVALID_GUID, &created)))
    return created;
  // When the node can be neither found nor created, the points go directly below the machine.
  return machine;
}

void TCollectorConnectionViewer::SavePoint(ICollectorRoutePoints* points, LONG index, const OBJID& machine,
                                           const QString& caption) {
  const OBJID parent = OutRouteNodeOf(machine);
  const QString base = caption.isEmpty() ? resText(IDS_POINT) : caption;
  std::u16string name = base.toStdU16String();
  HRESULT hr = points->CreateRoutePoints(index, &parent, name.c_str());
  // Names taken below the parent get the first free "(n)".
  for (int n = 1; hr == QX_E_NAME_TAKEN && n <= 100000; ++n) {
    // Built from base each time, so suffixes do not pile up: a taken "P" is tried as "P(1)", then
    // "P(2)". Any result other than a taken name ends the loop.
    name = (base + QStringLiteral("(%1)").arg(n)).toStdU16String();
    hr = points->CreateRoutePoints(index, &parent, name.c_str());
  }
  // The error is shown here and not returned, so SaveOutRoute goes on with the next point.
  if (FAILED(hr)) ShowDeviceError(hr);
}

void TCollectorConnectionViewer::SaveOutRoute() {
  TFormSaveOutRoute* d = m_pOutRouteDialog;
  if (!d || !m_pBoundContainer) return;
  BeginWait(6);
  IUnknown* link = m_pLink45 ? static_cast<IUnknown*>(m_pLink45) : static_cast<IUnknown*>(m_pLink25);
  qx::ComPtr<ICollectorRoutePoints> points;
  HRESULT hr = link ? link->QueryInterface(IID_ICollectorRoutePoints, points.put_void()) : E_NOINTERFACE;
  if (FAILED(hr) || !points) {
    ShowDeviceError(FAILED(hr) ? hr : E_NOINTERFACE);
    return;
  }
  for (int i = 0; i < d->lvPoints->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = d->lvPoints->topLevelItem(i);
    const int machine = machineOf(row);
    // Skips unassigned points, whose machine is -1, and keeps the index within m_aMachines.
    if (machine < 0 || static_cast<size_t>(machine) >= m_aMachines.size()) continue;
    // Passes the stored device index, not the row number i, because the two differ once an
    // unreadable point was left out.
    SavePoint(points.get(), row->data(0, kPointIndexRole).toInt(), m_aMachines[static_cast<size_t>(machine)],
              row->text(0));
  }
  EndWait();
}

}  // namespace pageviewers
