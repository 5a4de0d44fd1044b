// Naming routes: the create and rename strategies and the route name dialog.
#include "routenames.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "collroute.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxcont/records.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"

namespace pageviewers {

// Only the first "%s" is replaced, and the inserted value is not scanned again. With the value
// "A", "x %s y" becomes "x A y"; a text without the mark comes back unchanged.
std::u16string FillName(std::u16string text, std::u16string_view value) {
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, value);
  return text;
}

// The view is copied into a string first because the box takes a zero-terminated caption.
void RouteMessage(const std::u16string& text, UINT icon) {
  const std::u16string caption(TResLoader().w(IDS_ROUTE).view());
  LangMessageBox(nullptr, text.c_str(), caption.c_str(), MB_OK | icon, 0, nullptr, nullptr, 0);
}

void RenameStrategy::Warn(UINT textId, std::u16string_view name) {
  RouteMessage(FillName(std::u16string(TResLoader().w(textId).view()), name), MB_ICONWARNING);
}

// Runs the checks shared by both strategies, cheapest first, and calls the subclass's ApplyName
// only when they pass, so a name refused here never reaches the container. A missing container or
// device gives false without a message.
bool RenameStrategy::Apply(std::u16string_view name) {
  if (name.empty()) {
    Warn(IDS_ROUTE_EMPTY_NAME, name);
    return false;
  }
  if (!m_pContainer || !m_pDevice) return false;
  // Every child of the device counts, of any class, the renamed route itself included. When the
  // children cannot be listed the container's own refusal decides.
  qx::ObjInfoHolder children;
  if (SUCCEEDED(m_pContainer->EnumChildren(m_pDevice, F_OBJINFO_NAME, children.get()))) {
    for (const std::u16string& child : children.names())
      if (qx::equalNoCase(child, name)) {
        Warn(IDS_ROUTE_NAME_TAKEN, name);
        return false;
      }
  }
  return ApplyName(name);
}

// The new identity goes into a local first and reaches m_Created only on success. A failed attempt
// resets m_Created, so it never keeps the result of an earlier call.
bool CreateRoute::ApplyName(std::u16string_view name) {
  const std::u16string text(name);
  OBJID created = INVALID_OBJID;
  if (SUCCEEDED(m_pContainer->CreateObject(m_pDevice, text.c_str(), &CLSID_RouteNode, INVALID_GUID, &created))) {
    m_Created = created;
    return true;
  }
  m_Created = INVALID_OBJID;
  Warn(IDS_ROUTE_BAD_NAME, name);
  return false;
}

bool RenameRoute::ApplyName(std::u16string_view name) {
  const std::u16string text(name);
  // The device's identity serves only the duplicate check in Apply; the rename itself needs the
  // route's. A null route takes the same path as a refusal by the container, warning included.
  if (m_pRoute && SUCCEEDED(m_pContainer->RenameObject(m_pRoute, text.c_str(), CLSID_RouteNode))) return true;
  Warn(IDS_ROUTE_BAD_NAME, name);
  return false;
}

TRenameDialog::TRenameDialog(QWidget* owner, RenameStrategy* strategy) : QDialog(owner), m_pStrategy(strategy) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Rename"));
  setFixedSize(411, 113);
  RenamePanel = new QWidget(this);
  RenamePanel->setGeometry(0, 0, 411, 113);
  NameLabel = new QLabel(QString::fromUtf8("Имя маршрута:"), RenamePanel);
  NameLabel->move(8, 16);
  NameEdit = new QLineEdit(RenamePanel);
  NameEdit->setGeometry(96, 16, 217, 21);
  ButtonOK = new QPushButton(RenamePanel);
  ButtonOK->setGeometry(328, 8, 75, 25);
  ButtonOK->setDefault(true);
  ButtonOK->setAutoDefault(true);
  Cancel = new QPushButton(RenamePanel);
  Cancel->setGeometry(328, 40, 75, 25);
  // A focused auto-default button would take over Enter from the default one; switching this off
  // keeps Enter on OK.
  Cancel->setAutoDefault(false);

  TResLoader loader;
  auto text = [&](UINT id) { return QString::fromStdU16String(std::u16string(loader.w(id).view())); };
  NameLabel->setText(text(IDS_ROUTE_NAME_LABEL));
  // No layout manages the label, so its size has to be recomputed once the resource text has
  // replaced the first one.
  NameLabel->adjustSize();
  ButtonOK->setText(text(10001));
  Cancel->setText(text(10002));
  // Enter (the default button) is OK; Esc and Cancel reject without asking the strategy.
  connect(ButtonOK, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TRenameDialog::~TRenameDialog() = default;

// A refused name leaves the dialog open with the typed text still in the field, so the user can
// correct it and try again. Without a strategy the button does nothing.
void TRenameDialog::OnOK() {
  if (!m_pStrategy) return;
  if (m_pStrategy->Apply(NameEdit->text().toStdU16String())) accept();
}

}  // namespace pageviewers
