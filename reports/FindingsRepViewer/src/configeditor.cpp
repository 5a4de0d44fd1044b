// The report source configuration page of a plant.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qxbasecf/userprop.h"
#include "qxclass/classids.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "viewer.h"

namespace findingsrepviewer {

using findingsreport::arText;

namespace {

// A combo box whose list is filled when it drops down.
class DropDownCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // May stay empty; the box then acts as a plain combo box.
  std::function<void()> onDropDown;
  // Runs the handler before the base class opens the list, so the popup already shows the items
  // the handler has just put in.
  void showPopup() override {
    if (onDropDown) onDropDown();
    QComboBox::showPopup();
  }
};

// The two strings are kept in locals because the message box receives bare pointers into them.
void showError(QWidget* owner, const QString& text) {
  const std::u16string t = text.toStdU16String(), caption = arText(IDS_ERROR_CAPTION).toStdU16String();
  LangMessageBox(owner, t.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION, 0, nullptr, nullptr,
                 TResLoader(findingsreport::kResourceLibrary).Language());
}

std::u16string textOf(const QComboBox* c) { return c->currentText().toStdU16String(); }

}  // namespace

TDiagnostConfigEditorForm::TDiagnostConfigEditorForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("DiagnostConfigEditorForm"));
  grpSource = new QGroupBox(arText(13679), scrollContent());
  grpSource->setGeometry(13, 13, 423, 85);
  lblComputerName = new QLabel(arText(13680), grpSource);
  lblComputerName->setGeometry(15, 23, 142, 15);
  cbComputerName = new DropDownCombo(grpSource);
  cbComputerName->setEditable(true);
  cbComputerName->setGeometry(163, 21, 150, 21);
  chbLocally = new QCheckBox(arText(13682), grpSource);
  chbLocally->setGeometry(325, 26, 79, 14);
  lblDataBaseName = new QLabel(arText(13681), grpSource);
  lblDataBaseName->setGeometry(15, 54, 142, 14);
  cbDataBase = new DropDownCombo(grpSource);
  cbDataBase->setEditable(true);
  cbDataBase->setGeometry(163, 52, 150, 21);
}

TDiagnostConfigEditor::TDiagnostConfigEditor(IUnknown* outer) : TBaseViewer(outer) {
  m_DataClass = CLSID_PlantNode;
  m_bOpenDataStorage = 0;
}

// Builds the form on the first call only and then fills it from the plant's stored source. A page
// bound to something other than a plant keeps its controls as they are and still returns S_OK.
HRESULT TDiagnostConfigEditor::LoadData() {
  if (!form_) {
    form_ = new TDiagnostConfigEditorForm(nullptr, m_pContainer != nullptr);
    SetPageForm(form_);
    TDiagnostConfigEditorForm* f = form_;
    // The computer is stored with the database: a new computer alone marks the page too.
    QObject::connect(f->cbComputerName, &QComboBox::editTextChanged, f, [this] {
      // Normalise comes first because it may tick the Locally box or empty the database box, and
      // the page is then marked with the settled state.
      Normalise();
      if (form_) DataChanged(form_->cbComputerName);
    });
    QObject::connect(f->cbDataBase, &QComboBox::editTextChanged, f, [this] { DataChanged(form_->cbDataBase); });
    QObject::connect(f->chbLocally, &QCheckBox::toggled, f, [this] { LocallyChanged(); });
    static_cast<DropDownCombo*>(f->cbDataBase)->onDropDown = [this] { FillDatabaseList(); };
  }
  TDiagnostConfigEditorForm& f = *form_;
  OBJID id = m_objid;
  GUID cls{};
  // The class is checked before plant_ is set, so plant_ only takes the id of a real plant;
  // SaveData writes to that id.
  if (!m_pContainer || !qx::isValidObjid(id) || FAILED(m_pContainer->GetObjectClass(&id, &cls)) ||
      cls != CLSID_PlantNode)
    return S_OK;
  plant_ = id;
  qx::ComPtr<IUserPropStorage> props;
  if (FAILED(m_pContainer->OpenObject(&plant_, nullptr, IID_IUserPropStorage, props.put_void(), 0)) || !props)
    return S_OK;
  // The working container's name, then locally (whose handler empties the box again).
  qx::ComPtr<IPrivateContainer> priv;
  char16_t name[256] = {};
  if (SUCCEEDED(m_pContainer->QueryInterface(IID_IPrivateContainer, priv.put_void())) && priv)
    priv->GetContainerName(256, reinterpret_cast<LPWSTR>(name));
  f.cbDataBase->setEditText(QString::fromUtf16(name));
  f.chbLocally->setChecked(true);
  qx::ComPtr<IIntEnum> stored;
  if (FAILED(props->GetUserProp(0, 0, CLSID_IntEnum, IID_IIntEnum, stored.put_void())) || !stored) {
    // Nothing stored yet: OK or Apply stores what the page shows (a change of the page's own, made
    // also while the framework loads it).
    const BYTE loading = m_bLoading;
    // The loading flag is lowered just for this one call so that DataChanged counts it as a real
    // change, then put back for the framework that set it.
    m_bLoading = 0;
    DataChanged(f.cbDataBase);
    m_bLoading = loading;
    return S_OK;
  }
  const LPWSTR d = stored->GetDescription();
  // A missing description becomes an empty string, which ParseSourceText rejects, so the defaults
  // set above stay on the page.
  const auto lines = ParseSourceText(d ? std::u16string(reinterpret_cast<const char16_t*>(d)) : std::u16string());
  if (!lines) return S_OK;
  f.cbComputerName->setEditText(QString::fromStdU16String((*lines)[0]));
  // While this is set, LocallyChanged neither empties the computer box just filled nor reports a
  // change.
  loading_ = true;
  bool ok = false;
  const int locally = QString::fromStdU16String((*lines)[2]).toInt(&ok);
  // An empty or non-numeric third line counts as not local; any number other than 0 counts as
  // local.
  f.chbLocally->setChecked(!(*lines)[2].empty() && ok && locally != 0);
  loading_ = false;
  // This has to follow the check box: a toggle runs LocallyChanged, which empties the database box
  // even during loading.
  f.cbDataBase->setEditText(QString::fromStdU16String((*lines)[1]));
  // Set by hand because toggled is emitted only when the state really changes.
  f.cbComputerName->setEnabled(!f.chbLocally->isChecked());
  // Filling the boxes above has run their change handlers, so the modified mark is taken back
  // last.
  m_bModified = 0;
  return S_OK;
}

// Follows each toggle of the Locally box. The database box is emptied either way, since its name
// belonged to the computer chosen before; the computer box is emptied only when the user turns
// local mode on.
void TDiagnostConfigEditor::LocallyChanged() {
  if (!form_) return;
  TDiagnostConfigEditorForm& f = *form_;
  const bool locally = f.chbLocally->isChecked();
  f.cbComputerName->setEnabled(!locally);
  if (!loading_) {
    if (locally) f.cbComputerName->setEditText(QString());
    DataChanged(f.chbLocally);
  }
  f.cbDataBase->setEditText(QString());
  Normalise();
  // The state is read again because Normalise can tick the box itself and so run this handler a
  // second time inside the first.
  f.cbComputerName->setEnabled(!f.chbLocally->isChecked());
}

// Brings the three controls into agreement after an edit. A computer text of " localhost " is
// trimmed, matches without regard to case and turns into a ticked Locally box with an empty
// computer name.
void TDiagnostConfigEditor::Normalise() {
  if (!form_) return;
  TDiagnostConfigEditorForm& f = *form_;
  QString text = f.cbComputerName->currentText().trimmed();
  if (text.compare(QStringLiteral("LOCALHOST"), Qt::CaseInsensitive) == 0 && !f.chbLocally->isChecked()) {
    f.chbLocally->setChecked(true);  // its handler empties the computer box
    text.clear();
  }
  // With neither a computer nor local mode there is nothing to take a database from, so that box
  // is emptied and locked until one is given.
  if (text.isEmpty() && !f.chbLocally->isChecked()) {
    f.cbDataBase->setEditText(QString());
    f.cbDataBase->setEnabled(false);
    return;
  }
  // A typed name that is already in the list selects that entry; the cursor then goes to the end
  // so that typing can continue there.
  const int i = f.cbComputerName->findText(text);
  if (i >= 0) {
    f.cbComputerName->setCurrentIndex(i);
    if (QLineEdit* e = f.cbComputerName->lineEdit()) e->setCursorPosition(static_cast<int>(e->text().size()));
  }
  f.cbDataBase->setEnabled(true);
}

// Asks the chosen computer for its databases each time the list drops down. If the computer cannot
// be reached, CheckConnection has already told the user and the old list stays.
void TDiagnostConfigEditor::FillDatabaseList() {
  if (!form_) return;
  QStringList list;
  if (FAILED(CheckConnection(textOf(form_->cbComputerName), {}, &list))) return;
  // Clearing and refilling an editable combo box changes its edit text, so the user's text is
  // saved here and put back afterwards.
  const QString keep = form_->cbDataBase->currentText();
  form_->cbDataBase->clear();
  form_->cbDataBase->addItems(list);
  form_->cbDataBase->setEditText(keep);
}

// Tries the computer and, if a name is given, the database, and shows the user a message on
// failure. With an empty database name only the connection is tested; the list, if wanted, is
// filled at the end.
HRESULT TDiagnostConfigEditor::CheckConnection(const std::u16string& computer, const std::u16string& database,
                                               QStringList* list) {
  if (list) list->clear();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Its destructor gives the cursor back on each of the returns below.
  struct Restore {
    ~Restore() { QApplication::restoreOverrideCursor(); }
  } restore;
  qx::ComPtr<IContainerManager> manager;
  // A computer that is not a host name is not asked: it cannot be reached.
  HRESULT hr = !computer.empty() && !IsHostName(computer) ? static_cast<HRESULT>(0x800706BAu)  // the server is unavailable
               : CreateManager                            ? CreateManager(computer, manager.put())
                                                          : E_FAIL;
  // Success without a manager is treated as a failure, so the code below can use the pointer.
  if (SUCCEEDED(hr) && !manager) hr = E_FAIL;
  if (FAILED(hr)) {
    QString shown = QString::fromStdU16String(computer);
    // An empty computer name means this machine, so the message shows its own host name instead of
    // a blank.
    if (shown.isEmpty()) shown = QSysInfo::machineHostName();
    showError(form_, arText(IDS_CANNOT_LOG_ON).replace(QStringLiteral("%s"), shown));
    return hr;
  }
  if (!database.empty()) {
    qx::ComPtr<IContainerManager2> m2;
    hr = manager->QueryInterface(IID_IContainerManager2, m2.put_void());
    qx::ComPtr<IObjectContainer> opened;
    if (SUCCEEDED(hr)) hr = m2->OpenContainer(reinterpret_cast<LPCWSTR>(database.c_str()), opened.put());
    if (FAILED(hr)) {
      showError(form_, OpenFailureText(hr, QString::fromStdU16String(database)));
      return hr;
    }
    // The database was opened only as a test and is closed at once.
    m2->CloseContainer(opened.get());
  }
  // A failed enumeration is not an error of the connection: the list stays empty and the result is
  // still S_OK.
  DWORD count = 0;
  qx::WStringHolder names;
  if (SUCCEEDED(manager->EnumContainers(&count, names.get())) && count > 0 && list)
    *list = QString::fromStdU16String(names.text()).split(u'\n', Qt::SkipEmptyParts);
  if (list)
    for (QString& n : *list) n = n.trimmed();
  return S_OK;
}

// Stores the source only after CheckConnection has reached it, so a wrong computer or database
// leaves the stored value as it was.
HRESULT TDiagnostConfigEditor::SaveData() {
  if (!form_) return E_FAIL;
  TDiagnostConfigEditorForm& f = *form_;
  if (f.cbComputerName->currentText().trimmed().isEmpty() && !f.chbLocally->isChecked()) {
    // Nothing entered means local mode. This is done before the texts are read, because the toggle
    // handler changes both boxes.
    f.chbLocally->setChecked(true);
    f.cbComputerName->setEnabled(false);
  }
  if (!m_pContainer || !qx::isValidObjid(plant_)) return E_FAIL;
  const std::u16string computer = textOf(f.cbComputerName), database = textOf(f.cbDataBase);
  HRESULT hr = CheckConnection(computer, database, nullptr);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUserPropStorage> props;
  if (FAILED(hr = m_pContainer->OpenObject(&plant_, nullptr, IID_IUserPropStorage, props.put_void(), 0)) || !props)
    return FAILED(hr) ? hr : E_FAIL;
  qx::ComPtr<IIntEnum> value;
  if (FAILED(hr = CoCreateInstance(CLSID_IntEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IIntEnum, value.put_void())) ||
      !value)
    return FAILED(hr) ? hr : E_FAIL;
  // For computer PC1, database Main and an unticked box the lines are PC1, Main and 0. The break
  // after the last one is required, as ParseSourceText wants each line closed and nothing behind
  // the third.
  std::u16string text = computer + u"\r\n" + database + u"\r\n" + (f.chbLocally->isChecked() ? u"1" : u"0") + u"\r\n";
  value->SetDescription(reinterpret_cast<LPWSTR>(text.data()));
  return props->SetUserProp(0, 0, CLSID_IntEnum, value.get());
}

}  // namespace findingsrepviewer
