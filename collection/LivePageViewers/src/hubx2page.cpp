// The property page of a HUBX2 proxy object (see hubx2page.h).
#include "hubx2page.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>

#include <string>

#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_devices.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfwui/viewerreport.h"

namespace livepageviewers {
namespace {

// Shows a proxy object's name and shows or edits the one value of its data template that matters
// here, the computer name. LoadData builds the form when there is none, reads the template into
// the line edit, and SetupControls then either copies that text to a label for the viewer or
// connects the edit's change signal for the editor. SaveData fetches the template again, sets the
// edit's text in it and hands it to the storage.
constexpr UINT IDS_NAME = 12020;
constexpr UINT IDS_COMPUTER_NAME = 1111;
constexpr DWORD kNameChars = 256;

// Gives an empty string without a container or when the call fails. The buffer has one element
// more than the length passed in, and that element is zeroed afterwards, so even a name of 256
// characters ends inside it.
QString ObjectName(IObjectContainer* container, const OBJID& id) {
  if (!container) return {};
  char16_t buffer[kNameChars + 1] = {};
  DWORD length = 0;
  if (FAILED(container->GetObjectName(&id, kNameChars, reinterpret_cast<LPWSTR>(buffer), &length))) return {};
  buffer[kNameChars] = 0;
  return QString::fromUtf16(buffer);
}

}  // namespace

THUBX2PropEditorForm::THUBX2PropEditorForm(QWidget* owner) : TBaseViewerForm(owner, true) {
  setObjectName(QStringLiteral("HUBX2PropEditorForm"));
  QWidget* content = scrollContent();
  QFont bold = font();
  bold.setBold(true);
  lblCaptionHubxName = new QLabel(ResString(IDS_NAME) + u':', content);
  lblCaptionHubxName->setObjectName(QStringLiteral("lblCaptionHubxName"));
  lblCaptionHubxName->move(8, 8);
  lblDataHubxName = new QLabel(content);
  lblDataHubxName->setObjectName(QStringLiteral("lblDataHubxName"));
  lblDataHubxName->setFont(bold);
  lblDataHubxName->setTextFormat(Qt::PlainText);  // the object's name as written, never read as markup
  lblDataHubxName->setGeometry(120, 8, 300, 16);
  lblCaptionCompName = new QLabel(ResString(IDS_COMPUTER_NAME), content);
  lblCaptionCompName->setObjectName(QStringLiteral("lblCaptionCompName"));
  lblCaptionCompName->move(8, 36);
  edDataCompName = new QLineEdit(content);
  edDataCompName->setObjectName(QStringLiteral("edDataCompName"));
  edDataCompName->setGeometry(120, 32, 200, 21);
  // The edit and the label for the computer name both start hidden; SetupControls shows the one
  // that fits the class, so neither appears when the template could not be read.
  edDataCompName->hide();
  lblDataCompName = new QLabel(content);
  lblDataCompName->setObjectName(QStringLiteral("lblDataCompName"));
  lblDataCompName->setFont(bold);
  lblDataCompName->setGeometry(120, 36, 300, 16);
  lblDataCompName->hide();
}

THUBX2PropEditor::THUBX2PropEditor(IUnknown* outer, REFCLSID clsid) : TBaseViewer(outer), clsid_(clsid) {
  m_DataClass = CLSID_HUBX2Proxy;
  m_bOpenDataStorage = 1;
}

HRESULT THUBX2PropEditor::LoadData() {
  // The QPointer turns null when the form is deleted, so the next load builds a new form instead
  // of using a dead one.
  if (!form_) {
    form_ = new THUBX2PropEditorForm(nullptr);
    SetPageForm(form_);
  }
  THUBX2PropEditorForm* f = form_;
  f->scrollBox()->hide();
  IDataStorage* storage = DataStorage();
  qx::ComPtr<IHUBX2ProxyTemplate> tmpl;
  // A template that cannot be read is not an error of the load: the fields keep what they held and
  // the form is shown again.
  if (!storage || FAILED(storage->GetDataTemplate(IID_IHUBX2ProxyTemplate, tmpl.put_void())) || !tmpl) {
    f->scrollBox()->show();
    return S_OK;
  }
  f->lblDataHubxName->setText(ObjectName(m_pBoundContainer, m_TargetObjid));
  const LPCWSTR name = tmpl->GetCompName();
  // The edit is filled in the viewer too, since SetupControls takes the label's text from it.
  f->edDataCompName->setText(name ? QString::fromUtf16(reinterpret_cast<const char16_t*>(name)) : QString());
  SetupControls();
  f->scrollBox()->show();
  return S_OK;
}

void THUBX2PropEditor::SetupControls() {
  THUBX2PropEditorForm* f = form_;
  if (IsViewer()) {
    f->edDataCompName->hide();
    f->lblDataCompName->setText(f->edDataCompName->text());
    f->lblDataCompName->show();
    return;
  }
  // A second load of the same form comes through here again; without the disconnect each keystroke
  // would then call DataChanged twice.
  QObject::disconnect(f->edDataCompName, &QLineEdit::textChanged, nullptr, nullptr);
  QObject::connect(f->edDataCompName, &QLineEdit::textChanged, f, [this] { DataChanged(form_->edDataCompName); });
  f->edDataCompName->show();
}

HRESULT THUBX2PropEditor::SaveData() {
  IDataStorage* storage = DataStorage();
  if (!storage) return S_FALSE;
  qx::ComPtr<IHUBX2ProxyTemplate> tmpl;
  HRESULT hr = storage->GetDataTemplate(IID_IHUBX2ProxyTemplate, tmpl.put_void());
  if (FAILED(hr)) return hr;
  if (!tmpl) return E_FAIL;
  const std::u16string name = form_ ? form_->edDataCompName->text().toStdU16String() : std::u16string();
  hr = tmpl->SetCompName(reinterpret_cast<LPCWSTR>(name.c_str()));
  // A refused name returns before SetDataTemplate, so the storage keeps its old template.
  if (FAILED(hr)) return hr;
  return storage->SetDataTemplate(tmpl.get());
}

// Refreshes the object's name only, so a computer name being typed is left alone.
void THUBX2PropEditor::OnObjectChanged() {
  if (form_) form_->lblDataHubxName->setText(ObjectName(m_pBoundContainer, m_TargetObjid));
}

}  // namespace livepageviewers
