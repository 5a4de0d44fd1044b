// Shared parts of the pages: texts of the resource library, the forms and the page base.
#include <QComboBox>
#include <QFont>
#include <QIcon>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>

#include "pages.h"
#include "qx/resource.h"
#include "qx/ui/text.h"
#include "qxfw/registry.h"
#include "qxfwui/controls.h"
#include "qxfwui/msgbox.h"
#include "scheme.h"
#include "qxfwui/viewerreport.h"

namespace pageviewers {

// Provides what the pages share: access to resource texts and icons, conversion between stored and
// displayed text, and forms whose controls are placed by hand. TStructForm and TMachineForm each
// serve as editor or viewer; the flag given to the constructor decides which controls are created,
// so code using a form must know its mode. TPageBase links refusing a save to reporting it:
// RefuseEmptyCode warns and returns kSaveRefused, and ShowSaveError stays silent on that value.
// TPlantsEditor builds on this base.
QString resText(UINT id) { return ResString(id); }

QIcon resIcon(const char16_t* name) { return ResIcon(name); }

void ShowInternalError(const QString& detail) {
  // The local string must outlive the call, because c_str() points into its buffer.
  const std::u16string d = detail.toStdU16String();
  ResMessageBox(nullptr, IDS_INTERNAL_ERROR, IDS_INTERNAL_ERROR_CAPTION, 0, d.c_str(), MB_OK | MB_ICONERROR);
}

QString HResultDetail(const char* prefix, HRESULT hr) {
  // The number is formatted in lower case, so the whole piece is raised and the "0X" this produces
  // is put back to "0x"; 0x8000ffff comes out as "HRESULT = 0x8000FFFF". The calls bind to the
  // right operand only, so the prefix keeps its case.
  return QString::fromLatin1(prefix) + QStringLiteral("HRESULT = 0x%1").arg(static_cast<uint32_t>(hr), 0, 16).toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

// On failure the function returns false and leaves *name untouched. The reported length is taken
// to include the terminator: 6 yields five characters, and 0 yields an empty name instead of
// wrapping around. The cap at 256 keeps the read inside the zero-filled buffer of 257.
bool ReadObjectName(IObjectContainer* container, const OBJID& id, QString* name) {
  char16_t buffer[257] = {};
  DWORD length = 0;
  if (FAILED(container->GetObjectName(&id, 256, buffer, &length))) return false;
  *name = QString::fromUtf16(buffer, static_cast<qsizetype>(std::min<DWORD>(length ? length - 1 : 0, 256)));
  return true;
}

QString fieldCaption(UINT id) { return resText(id) + u':'; }

// The limit counts UTF-16 units, as QString::size() does; a text of exactly n units is returned
// whole.
QString cutText(const QString& text, int n) { return text.size() > n ? text.left(n) : text; }

// The memo separates lines with a single line feed, while stored text uses a carriage return and
// line feed. The result grows by one unit per line break, "a" and "b" on two lines going from 3 to
// 4, so a length limit on stored text has to be checked on this result. memoShownText is the
// reverse.
QString memoStoredText(const QPlainTextEdit* memo) {
  QString text = memo->toPlainText();
  text.replace(u'\n', QStringLiteral("\r\n"));
  return text;
}

QString memoShownText(LPCWSTR stored) {
  QString text = qx::toQString(stored);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

QLabel* makeLabel(QWidget* parent, int x, int y, int w, int h, bool bold) {
  auto* label = new QLabel(parent);
  label->setGeometry(x, y, w, h);
  label->setWordWrap(false);
  label->setTextFormat(Qt::PlainText);  // stored names and codes as written, never read as markup
  if (bold) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(13);
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

namespace {
// The text that a data control shows before anything is loaded.
const QString& noDataText() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const QString text = QStringLiteral("<no data loaded>");
  return text;
}

}  // namespace

QPlainTextEdit* makeMemo(QWidget* parent, int x, int y, int w, int h, bool readOnly) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setGeometry(x, y, w, h);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setReadOnly(readOnly);
  if (readOnly) memo->setBackgroundRole(QPalette::Window);
  return memo;
}

// ---- forms ----

TPlantsForm::TPlantsForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("PlantsForm"));
}

TStructForm::TStructForm(bool editor, int commentMaxLength, QWidget* owner, bool scale)
    : TBaseViewerForm(owner, scale) {
  (void)commentMaxLength;
  QWidget* box = scrollContent();
  lblName = makeLabel(box, 15, 10, 120, 15);
  lblData = makeLabel(box, 140, 8, 345, 18, true);
  lblData->setText(noDataText());
  lblNameCode = makeLabel(box, 15, 35, 120, 15);
  // Only one of edCode and lblDataCode is created, at the same place in the form; code that fills
  // in or reads the node's code has to pick by mode.
  if (editor) {
    edCode = new QLineEdit(box);
    edCode->setGeometry(140, 33, 150, 20);
    edCode->setMaxLength(9);
  } else {
    lblDataCode = makeLabel(box, 140, 33, 345, 18, true);
    lblDataCode->setText(noDataText());
  }
  lblNameComment = makeLabel(box, 15, 60, 466, 15);
  memoDataComment = makeMemo(box, 15, 80, 470, 120, !editor);
  memoDataComment->setPlainText(noDataText());
}

// Model name, machine code and serial number are input controls in the editor and labels in the
// viewer. The machine's name, the manufacturer and the model's description cannot be edited in
// either mode.
TMachineForm::TMachineForm(bool editor, QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(editor ? QStringLiteral("RigEditorForm") : QStringLiteral("MachineViewerForm"));
  QWidget* box = scrollContent();
  lblNameMachine = makeLabel(box, 15, 10, 120, 15);
  lblDataMachineName = makeLabel(box, 140, 8, 345, 18, true);
  lblNameModel = makeLabel(box, 15, 30, 120, 15);
  if (editor) {
    cbbDataModelName = new QComboBox(box);
    cbbDataModelName->setGeometry(140, 28, 301, 21);
  } else {
    lblDataModelName = makeLabel(box, 140, 28, 345, 18, true);
  }
  pnlSettings = new qx::fwui::TPanel(box);
  pnlSettings->setBevelOuter(qx::fwui::bvNone);
  // The viewer's panel also starts 5 pixels higher, which adds to the row shift inside it: the
  // machine comment's caption is at 50 + 50 = 100 in the editor and at 45 + 45 = 90 in the viewer.
  pnlSettings->setGeometry(5, editor ? 50 : 45, 492, 400);
  QWidget* p = pnlSettings;
  const int dy = editor ? 0 : -5;  // the viewer's rows sit a little higher
  lblNameMachineCode = makeLabel(p, 10, 5, 120, 15);
  lblNameSerialNumber = makeLabel(p, 10, editor ? 30 : 25, 120, 15);
  lblNameCommentMachine = makeLabel(p, 10, 50 + dy, 120, 15);
  if (editor) {
    edDataMachineCode = new QLineEdit(p);
    edDataMachineCode->setGeometry(135, 4, 80, 20);
    edDataMachineCode->setMaxLength(10);
    edDataSerialNumber = new QLineEdit(p);
    edDataSerialNumber->setGeometry(135, 29, 150, 20);
    edDataSerialNumber->setMaxLength(128);
  } else {
    lblDataMachineCode = makeLabel(p, 135, 3, 345, 18, true);
    lblDataSerialNumber = makeLabel(p, 135, 23, 345, 18, true);
  }
  memoCommentMachine = makeMemo(p, 10, 70 + dy, 470, 60, !editor);
  lblNameManufacturer = makeLabel(p, 10, 140 + dy, 120, 15);
  lblDataManufacturer = makeLabel(p, 135, editor ? 138 : 135, 345, 18, true);
  lblNameCommentModel = makeLabel(p, 10, 160 + dy, 120, 15);
  memoCommentModel = makeMemo(p, 10, 180 + dy, 470, 60, true);
  lblScheme = makeLabel(p, 10, editor ? 250 : 240, 120, 15);
  // This label lies inside the area of Panel1, 270 to 390, and was created before it, so the panel
  // would cover it. Both start hidden; show one or the other once it is known whether there is a
  // scheme.
  lblNoScheme = makeLabel(p, 175, 320, 150, 15);
  lblNoScheme->hide();
  Panel1 = new qx::fwui::TPanel(p);
  Panel1->setBevelOuter(qx::fwui::bvNone);
  Panel1->setBorderStyle(qx::fwui::bsSingle);
  Panel1->setGeometry(10, 270, 470, 120);
  Panel1->hide();
  imgScheme = new TSchemeImage(Panel1);
  imgScheme->setGeometry(0, 0, 470, 120);

  lblNameMachine->setText(fieldCaption(IDS_MACHINE_NAME));
  lblNameModel->setText(fieldCaption(IDS_MODEL));
  lblNameMachineCode->setText(fieldCaption(IDS_MACHINE_CODE));
  lblNameSerialNumber->setText(fieldCaption(IDS_SERIAL_NUMBER));
  lblNameCommentMachine->setText(fieldCaption(IDS_COMMENTS));
  lblNameManufacturer->setText(fieldCaption(IDS_MANUFACTURER));
  lblNameCommentModel->setText(fieldCaption(IDS_DESCRIPTION));
  lblScheme->setText(fieldCaption(IDS_MACHINE_SCHEME));
  lblNoScheme->setText(resText(IDS_NO_SCHEME));
  if (!editor) {
    // Three of these labels are created only in viewer mode, so the loop must stay inside this
    // branch.
    for (QLabel* l : {lblDataMachineName, lblDataModelName, lblDataMachineCode, lblDataSerialNumber,
                      lblDataManufacturer})
      l->clear();
    memoCommentMachine->clear();
    memoCommentModel->clear();
  } else {
    lblDataMachineName->setText(noDataText());
  }
}

// ---- page base ----

TPageBase::TPageBase(IUnknown* outer, const GUID& served, const GUID& page) : TBaseViewer(outer), m_clsidPage(page) {
  m_DataClass = served;
}

void TPageBase::ShowSaveError(HRESULT hr) {
  if (hr == kSaveRefused) return;  // the page has warned already
  TBaseViewer::ShowSaveError(hr);
}

// Warns first, then moves the focus to the field so that the user can type at once; field may be
// null. The caller has to return the result as the outcome of its save, otherwise ShowSaveError
// cannot tell that the user has already been told.
HRESULT TPageBase::RefuseEmptyCode(QWidget* field) {
  ResMessageBox(nullptr, IDS_BAD_CODE, IDS_WARNING, 0, nullptr, MB_OK | MB_ICONWARNING);
  if (field) field->setFocus();
  return kSaveRefused;
}

// ---- plants root ----

TPlantsEditor::TPlantsEditor(IUnknown* outer, const GUID& page) : TPageBase(outer, CLSID_PlantRootNode, page) {
  m_bOpenDataStorage = 0;
}

// The root page reads nothing from the container: it only asks for its form and reports success.
HRESULT TPlantsEditor::LoadData() {
  EnsureForm(m_pPlantsForm);
  return S_OK;
}

}  // namespace pageviewers
