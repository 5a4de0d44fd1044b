// The machine model page and the model element pages.
#include "modelpages.h"

#include <algorithm>

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>

#include "qx/ui/text.h"
#include "qxcont/records.h"
#include "qxdatcls/templates_machine.h"
#include "qxfw/registry.h"
#include "qxfwui/controls.h"
#include "namelisttext.h"
#include "qxfwui/msgbox.h"
#include "scheme.h"
#include "qx/ui/tooltip.h"

namespace pageviewers {
namespace {

// Fetches the template for iid from storage into out. On S_OK out holds a non-null pointer, and on
// other results it is empty. Storage may be null, which gives E_POINTER, so the pages can pass
// their storage without testing it first.
template <class T>
HRESULT modelPageTemplate(IDataStorage* storage, REFIID iid, qx::ComPtr<T>& out) {
  out.reset();
  if (!storage) return E_POINTER;
  void* p = nullptr;
  const HRESULT hr = storage->GetDataTemplate(iid, &p);
  // The pointer is adopted before hr is looked at, so one that arrives together with a code other
  // than S_OK is still released by the reset below.
  out = qx::ComPtr<T>::attach(static_cast<T*>(p));
  if (hr != S_OK) {
    out.reset();
    // A success code that is not S_OK, such as S_FALSE, becomes E_NOINTERFACE. That lets callers
    // test with FAILED alone and then use out without a null check.
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  return out ? S_OK : E_NOINTERFACE;
}

// The tooltip repeats the text because the value labels have fixed boxes, and a long name would
// otherwise be cut off with no way to read it.
void modelPageLabel(QLabel* label, const QString& text) {
  label->setText(text);
  label->setToolTip(qx::ui::plainToolTip(text));
}

QFrame* makeBevel(QWidget* parent, int x, int y, int w, int h) {
  auto* bevel = new QFrame(parent);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(x, y, w, h);
  return bevel;
}

// Builds the framed 470 by 120 area for the scheme picture and hands the picture widget back
// through image. The panel starts hidden, and as the picture is its child, showing the picture
// alone has no visible effect until the panel is shown too.
qx::fwui::TPanel* makeSchemePanel(QWidget* parent, int x, int y, TSchemeImage** image) {
  auto* panel = new qx::fwui::TPanel(parent);
  panel->setBevelOuter(qx::fwui::bvNone);
  panel->setBorderStyle(qx::fwui::bsSingle);
  panel->setGeometry(x, y, 470, 120);
  panel->hide();
  *image = new TSchemeImage(panel);
  (*image)->setGeometry(0, 0, 470, 120);
  return panel;
}

// Whether the container call succeeded with at least one object.
bool someObjects(HRESULT hr, const qx::ObjInfoHolder& info) { return SUCCEEDED(hr) && info->nCount > 0; }

// The stored model's name on the editor form (after the object changed elsewhere).
void showStoredModelName(TModelEditorForm* form, IDataStorage* storage) {
  // When the template can't be fetched the label keeps the name it already shows.
  qx::ComPtr<IModelTemplate> model;
  if (FAILED(modelPageTemplate(storage, IID_IModelTemplate, model))) return;
  modelPageLabel(form->lblDataModelName, qx::toQString(model->GetName()));
}

// A row caption wider than its designed box (a long translation) wraps, and the box grows
// about the row's middle within the room between the row above and the line below.
void fitRowCaption(QLabel* label, const QWidget* above, const QWidget* below) {
  // Relies on the text being set already, since sizeHint measures the current caption. A caption
  // that fits keeps its designed box and stays on one line.
  if (label->sizeHint().width() <= label->width()) return;
  label->setWordWrap(true);
  // With the editor's layout the label is at y 35, 15 high, the row above ends at 25 and the line
  // below is at 60, so top is 27, bottom 59 and the room 32. A wrapped text needing 30 gets y = 35
  // + (15 - 30) / 2 = 28, which lies within the clamp range 27 to 29. Capping the height at the
  // room keeps the lower clamp bound from passing the upper one.
  const int top = above->geometry().bottom() + 2, bottom = below->y() - 1;
  const int height = std::min(label->heightForWidth(label->width()), bottom - top);
  const int y = std::clamp(label->y() + (label->height() - height) / 2, top, bottom - height);
  label->setGeometry(label->x(), y, label->width(), height);
}

}  // namespace

// Joins the name of the failed call and the text for hr as "call: text" and shows it as an
// internal error. A null call leaves the part before the colon empty.
void ShowInternalFailure(const char16_t* call, HRESULT hr) {
  std::u16string details = call ? call : u"";
  details += u": ";
  details += std::u16string(FormatHResultText(hr).view());
  ShowInternalError(QString::fromStdU16String(details));
}

// Writes the device kind straight to storage, apart from the page's normal save. It works on a
// template fetched here, so edits still waiting in the form's fields are not taken along. Null
// storage or a template without a record gives E_POINTER.
HRESULT StoreDeviceKind(IDataStorage* storage, LONG kind) {
  qx::ComPtr<IModelTemplate> t;
  HRESULT hr = modelPageTemplate(storage, IID_IModelTemplate, t);
  if (FAILED(hr)) return hr;
  MODELREC_tag* rec = t->GetPtr();
  if (!rec) return E_POINTER;
  // The change flags are cleared first and then set to the kind bit alone, so the template handed
  // to storage reports the kind as its one change. The record is written directly, which is why
  // the bit has to be set by hand.
  t->SetChanged(0);
  rec->data_source = kind;
  t->SetChanged(kDeviceKindChangedBit);
  return storage->SetDataTemplate(t.get());
}

// ---- forms ----

TModelEditorForm::TModelEditorForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("ModelEditorForm"));
  Panel2 = new QWidget(scrollContent());
  Panel2->setGeometry(0, 0, 500, 350);
  QWidget* p = Panel2;
  lblNameModel = makeLabel(p, 15, 10, 120, 15);
  lblDataModelName = makeLabel(p, 140, 8, 345, 18, true);
  lblNameDeviceType = makeLabel(p, 15, 35, 250, 15);
  // The list stays empty here. The page fills it from its own device kinds, because positions in
  // the list are translated to kind ids through that same table.
  cbbDataDeviceType = new QComboBox(p);
  cbbDataDeviceType->setGeometry(265, 33, 220, 21);
  cbbDataDeviceType->setMaxVisibleItems(10);
  BevelDevice = makeBevel(p, 15, 60, 470, 2);
  lblNameManufacturer = makeLabel(p, 15, 70, 120, 15);
  edDataManufacturer = new QLineEdit(p);
  edDataManufacturer->setGeometry(140, 68, 345, 20);
  lblNameCommentModel = makeLabel(p, 15, 95, 120, 15);
  memoCommentModel = makeMemo(p, 15, 115, 470, 60, false);
  btnLoadScheme = new QPushButton(p);
  btnLoadScheme->setGeometry(15, 185, 100, 24);
  btnClrScheme = new QPushButton(p);
  btnClrScheme->setGeometry(130, 185, 100, 24);
  Panel1 = makeSchemePanel(p, 15, 215, &imgScheme);
  // This label lies over the area of the scheme panel (y 250 inside 215 to 335), so the two must
  // not be shown together. Both start hidden, and the page shows one of them once it knows whether
  // a picture exists.
  lblNoScheme = makeLabel(p, 175, 250, 150, 20);
  lblNoScheme->setAlignment(Qt::AlignCenter);
  lblNoScheme->hide();
  setTabOrder(cbbDataDeviceType, edDataManufacturer);
  setTabOrder(edDataManufacturer, memoCommentModel);
  setTabOrder(memoCommentModel, btnLoadScheme);
  setTabOrder(btnLoadScheme, btnClrScheme);

  lblNameModel->setText(fieldCaption(IDS_MODEL));
  lblNameDeviceType->setText(fieldCaption(IDS_DEVICE_TYPE));
  // Has to follow the setText above, as the fit is measured from the caption, and needs the name
  // label and the bevel in place as its upper and lower limits.
  fitRowCaption(lblNameDeviceType, lblDataModelName, BevelDevice);
  lblNameManufacturer->setText(fieldCaption(IDS_MANUFACTURER));
  lblNameCommentModel->setText(fieldCaption(IDS_DESCRIPTION));
  btnLoadScheme->setText(resText(IDS_MODEL_SCHEME) + QStringLiteral("..."));
  btnClrScheme->setText(resText(IDS_CLEAR_SCHEME));
  lblNoScheme->setText(resText(IDS_NO_SCHEME));
  lblDataModelName->clear();
  memoCommentModel->clear();
  edDataManufacturer->clear();
  cbbDataDeviceType->clear();
}

// Lays out the read-only model form. The value widgets carry the same names as on the element
// forms, which is what lets ShowModelReadOnly fill either kind of form through one template.
TModelViewerForm::TModelViewerForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("ModelViewerForm"));
  QWidget* p = scrollContent();
  lblNameModel = makeLabel(p, 15, 12, 120, 15);
  lblDataModelName = makeLabel(p, 140, 10, 345, 18, true);
  lblNameDeviceType = makeLabel(p, 15, 35, 250, 15);
  lblDataDeviceType = makeLabel(p, 270, 33, 210, 18, true);
  BevelDevice = makeBevel(p, 18, 58, 470, 2);
  lblNameManufacturer = makeLabel(p, 15, 70, 120, 15);
  lblDataManufacturer = makeLabel(p, 140, 68, 345, 18, true);
  lblNameCommentModel = makeLabel(p, 15, 95, 120, 15);
  memoCommentModel = makeMemo(p, 15, 115, 470, 60, true);
  lblScheme = makeLabel(p, 15, 195, 200, 15);
  lblNoScheme = makeLabel(p, 175, 230, 150, 15);
  lblNoScheme->hide();
  Panel1 = makeSchemePanel(p, 15, 220, &imgScheme);

  lblNameModel->setText(fieldCaption(IDS_MODEL));
  lblNameDeviceType->setText(fieldCaption(IDS_DEVICE_TYPE));
  fitRowCaption(lblNameDeviceType, lblDataModelName, BevelDevice);
  lblNameManufacturer->setText(fieldCaption(IDS_MANUFACTURER));
  lblNameCommentModel->setText(fieldCaption(IDS_DESCRIPTION));
  lblScheme->setText(fieldCaption(IDS_MODEL_SCHEME));
  lblNoScheme->setText(resText(IDS_NO_SCHEME));
  lblDataModelName->clear();
  lblDataManufacturer->clear();
  memoCommentModel->clear();
}

// One constructor lays out both element forms. The flag decides whether the serial number is an
// edit field or a label, and only that one is created, so code must use the member that matches
// the form. The element's comment is writable in the editor, while the model's description is
// read-only in both.
TElementForm::TElementForm(bool editor, QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(editor ? QStringLiteral("ElementEditorForm") : QStringLiteral("ElementViewerForm"));
  QWidget* p = scrollContent();
  lblNameModel = makeLabel(p, 15, 10, 120, 15);
  lblDataModelName = makeLabel(p, 140, 8, 345, 18, true);
  lblNameDeviceType = makeLabel(p, 15, 35, 250, 15);
  lblDataDeviceType = makeLabel(p, 270, 33, 210, 18, true);
  BevelDevice = editor ? makeBevel(p, 15, 60, 470, 2) : makeBevel(p, 18, 58, 470, 2);
  lblNameSerialNumber = makeLabel(p, 15, 70, 120, 15);
  if (editor) {
    edDataSerialNumber = new QLineEdit(p);
    edDataSerialNumber->setGeometry(140, 68, 150, 20);
  } else {
    lblDataSerialNumber = makeLabel(p, 140, 68, 345, 18, true);
  }
  lblNameCommentElement = makeLabel(p, 15, 95, 120, 15);
  memoCommentElement = makeMemo(p, 15, 115, 470, 60, !editor);
  lblNameManufacturer = makeLabel(p, 15, 185, 120, 15);
  lblDataManufacturer = makeLabel(p, 140, 183, 345, 18, true);
  lblNameCommentModel = makeLabel(p, 15, 210, 120, 15);
  memoCommentModel = makeMemo(p, 15, 230, 470, 60, true);
  // The editor places the scheme caption and panel 10 pixels higher than the viewer. The "no
  // scheme" label at y 335 falls inside the panel area either way (from 310 or from 320).
  lblScheme = makeLabel(p, 15, editor ? 290 : 300, 200, 15);
  Panel1 = makeSchemePanel(p, 15, editor ? 310 : 320, &imgScheme);
  lblNoScheme = makeLabel(p, 175, 335, 150, 15);
  lblNoScheme->hide();

  lblNameModel->setText(fieldCaption(IDS_MODEL));
  lblNameDeviceType->setText(fieldCaption(IDS_DEVICE_TYPE));
  fitRowCaption(lblNameDeviceType, lblDataModelName, BevelDevice);
  lblNameSerialNumber->setText(fieldCaption(IDS_SERIAL_NUMBER));
  lblNameCommentElement->setText(fieldCaption(IDS_COMMENTS));
  lblNameManufacturer->setText(fieldCaption(IDS_MANUFACTURER));
  lblNameCommentModel->setText(fieldCaption(IDS_DESCRIPTION));
  lblScheme->setText(fieldCaption(IDS_ELEMENT_SCHEME));
  lblNoScheme->setText(resText(IDS_NO_SCHEME));
  if (!editor) {
    lblDataModelName->clear();
    lblDataManufacturer->clear();
    lblDataSerialNumber->clear();
    memoCommentElement->clear();
    memoCommentModel->clear();
  }
}

// ---- shared page work ----

TModelPageBase::TModelPageBase(IUnknown* outer, const GUID& served, const GUID& page) : TPageBase(outer, served, page) {
  // Loaded once per page object, before a form exists. Filling the list, selecting an entry and
  // reading a choice back all go through this table, so list positions and kind ids stay matched.
  m_DeviceKinds.LoadDeviceKinds();
}

// Takes the page's kind from the model, using 2 when there is no model or record. Kinds 0 to 2 are
// replaced by the default device, and that replacement is stored at once, so merely showing such a
// model can write to storage.
void TModelPageBase::TakeDeviceKind(IModelTemplate* model) {
  const MODELREC_tag* rec = model ? model->GetPtr() : nullptr;
  m_nDeviceKind = rec ? rec->data_source : 2;
  // The unsigned cast lets one comparison cover negative values as well: -1 becomes a huge number
  // and is kept like 7 would be, while 0, 1 and 2 go on to the default below.
  if (static_cast<ULONG>(m_nDeviceKind) > 2) return;
  const LONG fallback = static_cast<LONG>(GetDefaultDevice());
  // A default kind that no entry offers would be stored as a kind the pages cannot show.
  if (m_DeviceKinds.IndexOf(fallback) < 0) return;
  m_nDeviceKind = fallback;
  StoreDeviceKind(m_pDataStorage.get(), fallback);
}

// A kind missing from the table gives a negative index, which leaves the list with no selection.
// LockDeviceKind looks for exactly that state, so the selection has to come before the lock.
void TModelPageBase::SelectDeviceKind(QComboBox* combo) {
  const QSignalBlocker block(combo);
  combo->setCurrentIndex(m_DeviceKinds.IndexOf(m_nDeviceKind));
}

// Disables the list and puts the reason in the caption's tooltip. The caption is widened to the
// length of the bevel so that the tooltip answers along the whole row.
void TModelPageBase::LockDeviceKind(TModelEditorForm* form, UINT reason) {
  form->cbbDataDeviceType->setEnabled(false);
  form->lblNameDeviceType->setToolTip(resText(reason));
  form->lblNameDeviceType->resize(form->BevelDevice->width(), form->lblNameDeviceType->height());
  // A wrapped caption keeps its lines left of the list, which covers the label's far end.
  QLabel* caption = form->lblNameDeviceType;
  // With the designed sizes the caption now runs from 15 to 485 and the list begins at 265, so the
  // right margin is 220. That leaves 250 for the text, its width before the widening, and the line
  // breaks stay as they were.
  if (caption->wordWrap())
    caption->setContentsMargins(0, 0, std::max(0, caption->x() + caption->width() - form->cbbDataDeviceType->x()), 0);
  // No selection means the stored kind is not in the table. The items are swapped for a single
  // placeholder, after which positions no longer match the table. This holds only while the list
  // is disabled, and a reused form must be refilled before it is unlocked.
  if (form->cbbDataDeviceType->currentIndex() < 0) {
    const QSignalBlocker block(form->cbbDataDeviceType);
    form->cbbDataDeviceType->clear();
    form->cbbDataDeviceType->addItem(qx::toQString(kUnsupportedDeviceType));
    form->cbbDataDeviceType->setCurrentIndex(0);
  }
}

// Turns a chosen position into a kind and returns true only if the kind really changed. The old
// kind goes to previous so the caller can undo a refused choice with RestoreDeviceKind. During
// loading it returns false and leaves previous untouched.
bool TModelPageBase::ChooseDeviceKind(int index, LONG* previous) {
  if (m_bLoading) return false;
  *previous = m_nDeviceKind;
  // An id of -1 is mapped to 2, the same value TakeDeviceKind uses for a model without a record.
  LONG chosen = m_DeviceKinds.IdAt(index);
  if (chosen == -1) chosen = 2;
  if (chosen == m_nDeviceKind) return false;
  m_nDeviceKind = chosen;
  return true;
}

// Puts both the member and the list back to the given kind. The loading flag is raised around the
// selection so that ChooseDeviceKind would ignore it, and the earlier value is put back in case a
// load is already running.
void TModelPageBase::RestoreDeviceKind(TModelEditorForm* form, LONG kind) {
  m_nDeviceKind = kind;
  const BYTE saved = m_bLoading;
  m_bLoading = 1;
  SelectDeviceKind(form->cbbDataDeviceType);
  m_bLoading = saved;
}

// Compares each form field with a freshly fetched template, sets only what differs and stores the
// template once at the end. A failure returns before that last step, so a half-filled template
// does not reach storage.
HRESULT TModelPageBase::SaveModelForm(TModelEditorForm* form) {
  qx::ComPtr<IModelTemplate> t;
  HRESULT hr = modelPageTemplate(m_pDataStorage.get(), IID_IModelTemplate, t);
  if (FAILED(hr)) return hr;
  // Starting from zero makes the test before the store reflect this save alone. It counts on the
  // template's setters to raise their own flags.
  t->SetChanged(0);
  // A field the template refuses fails the save: nothing is stored.
  const QString comment = cutText(memoStoredText(form->memoCommentModel), 1023);
  // Both sides are cut to 1023 characters before comparing. A stored text longer than that, whose
  // beginning is unchanged in the form, is therefore not taken for an edit and is not shortened by
  // a save.
  if (cutText(qx::toQString(t->GetComment()), 1023) != comment &&
      FAILED(hr = t->SetComment(qx::fromQString(comment).c_str())))
    return hr;
  const QString maker = cutText(form->edDataManufacturer->text(), 1023);
  if (cutText(qx::toQString(t->GetManufacturer()), 1023) != maker &&
      FAILED(hr = t->SetManufacturer(qx::fromQString(maker).c_str())))
    return hr;
  if (m_bSchemeChanged) {
    // The picture is stored only if the page counts a scheme as present and the widget really
    // holds an image. Otherwise the scheme in the template is cleared.
    hr = m_bHasScheme && form->imgScheme->hasImage() ? StoreSchemePicture(t.get(), form->imgScheme)
                                                      : ClearScheme(t.get());
    if (FAILED(hr)) return hr;
  }
  // The record is changed directly, so its bit is added by hand. It is OR-ed in to keep the flags
  // raised for the fields above.
  if (MODELREC_tag* rec = t->GetPtr(); rec && rec->data_source != m_nDeviceKind) {
    rec->data_source = m_nDeviceKind;
    t->SetChanged(t->GetChanged() | kDeviceKindChangedBit);
  }
  if (t->GetChanged() != 0) hr = m_pDataStorage->SetDataTemplate(t.get());
  return hr;
}

// Returns with the flags untouched when no picture was loaded. The flags are set before
// DataChanged is called, and showing the panel and hiding the "no scheme" label is left to the
// calling page.
void TModelPageBase::LoadSchemeOnForm(TModelEditorForm* form) {
  if (!LoadSchemeFromFile(form, form->imgScheme)) return;
  m_bHasScheme = true;
  m_bSchemeShown = true;
  m_bSchemeChanged = true;
  DataChanged(form->imgScheme);
}

void TModelPageBase::ClearSchemeOnForm(TModelEditorForm* form) {
  m_bHasScheme = false;
  m_bSchemeShown = false;
  form->imgScheme->clearImage();
  form->lblNoScheme->show();
  // Focus moves before the clear button is hidden. Hiding the focused widget first would make Qt
  // pass the focus on to another widget by itself.
  form->btnLoadScheme->setFocus();
  form->btnClrScheme->hide();
  // Takes the opposite state of the label shown above, so this hides the panel. isHidden reports
  // the widget's own hidden state, whereas isVisible would also be false when a parent is not on
  // screen.
  form->Panel1->setVisible(form->lblNoScheme->isHidden());
  m_bSchemeChanged = true;
  DataChanged(form->imgScheme);
}

// Fills the model part of a form that doesn't allow editing the model: the plain model viewer and
// both element forms. F only needs members with these names.
template <class F>
void TModelPageBase::ShowModelReadOnly(F* form, IModelTemplate* model) {
  modelPageLabel(form->lblDataModelName, qx::toQString(model->GetName()));
  form->memoCommentModel->setPlainText(memoShownText(model->GetComment()));
  modelPageLabel(form->lblDataManufacturer, qx::toQString(model->GetManufacturer()));
  const bool shown = LoadSchemePicture(model, form->imgScheme);
  form->lblNoScheme->setVisible(!shown);
  form->imgScheme->setVisible(shown);
  form->Panel1->setVisible(shown);
  const MODELREC_tag* rec = model->GetPtr();
  // The kind is shown as stored. Unlike TakeDeviceKind, no default replaces it and nothing is
  // written.
  m_nDeviceKind = rec ? rec->data_source : 2;
  ShowDeviceKind(m_DeviceKinds, form->lblDataDeviceType, m_nDeviceKind);
}

// ---- machine model ----

TModelMachinePropEditor::TModelMachinePropEditor(IUnknown* outer)
    : TModelPageBase(outer, CLSID_MachineModelNode, CLSID_ModelMachinePropEditor) {}

HRESULT TModelMachinePropEditor::UnbindFromObject() {
  // Cleared before the base call because SaveData, OnObjectChanged and the control handlers test
  // this pointer and would otherwise reach a deleted form.
  m_pModelForm = nullptr;  // the base deletes the form
  return TModelPageBase::UnbindFromObject();
}

HRESULT TModelMachinePropEditor::LoadData() {
  // The form and its connections are made once and reused by later loads; connecting again would
  // run the handlers several times per edit. The form is the context object of the connections, so
  // they end when it is deleted.
  if (!m_pForm) {
    TModelEditorForm* form = EnsureForm(m_pModelForm);
    form->imgScheme->hide();
    form->Panel1->hide();
    QObject::connect(form->memoCommentModel, &QPlainTextEdit::textChanged, form,
                     [this, form] { DataChanged(form->memoCommentModel); });
    QObject::connect(form->edDataManufacturer, &QLineEdit::textChanged, form,
                     [this, form] { DataChanged(form->edDataManufacturer); });
    QObject::connect(form->btnLoadScheme, &QPushButton::clicked, form, [this] { OnLoadScheme(); });
    QObject::connect(form->btnClrScheme, &QPushButton::clicked, form, [this] { OnClearScheme(); });
    QObject::connect(form->miCommand1(), &QAction::triggered, form, [this] { ShowForm(); });
    QObject::connect(form->miCommand2(), &QAction::triggered, form, [this] { UpdateSchemeControls(); });
    // activated is sent for a user's choice and not for a selection made by code, so filling the
    // list does not reach OnDeviceKindChange.
    QObject::connect(form->cbbDataDeviceType, &QComboBox::activated, form,
                     [this](int index) { OnDeviceKindChange(index); });
  }
  m_bSchemeChanged = false;
  m_bHasScheme = false;
  if (m_pDataStorage) ThreadExecute(0);
  return S_OK;
}

// Fills the form from storage. LoadData calls it directly, so it runs on the caller's thread. A
// missing form or template also returns S_OK and leaves the controls as they are.
HRESULT TModelMachinePropEditor::ThreadExecute(DWORD) {
  TModelEditorForm* form = m_pModelForm;
  if (!form) return S_OK;
  qx::ComPtr<IModelTemplate> model;
  if (FAILED(modelPageTemplate(m_pDataStorage.get(), IID_IModelTemplate, model))) return S_OK;
  TakeDeviceKind(model.get());
  {
    // Every fill starts from the whole, unlocked list: a lock of an earlier show may be gone.
    const QSignalBlocker block(form->cbbDataDeviceType);
    form->cbbDataDeviceType->clear();
    m_DeviceKinds.FillItems(form->cbbDataDeviceType);
    form->cbbDataDeviceType->setEnabled(true);
    form->lblNameDeviceType->setToolTip(QString());
  }
  SelectDeviceKind(form->cbbDataDeviceType);
  // Children are looked for first and links only when there are none, so a model with both shows
  // the reason about children. A failed call counts as no objects and does not lock the list.
  if (m_pBoundContainer) {
    qx::ObjInfoHolder children;
    qx::ObjInfoHolder links;
    if (someObjects(m_pBoundContainer->EnumChildren(&m_TargetObjid, F_OBJINFO_OBJID, children.get()), children))
      LockDeviceKind(form, IDS_LOCK_MODEL_CHILDREN);
    else if (someObjects(m_pBoundContainer->EnumLinks(&m_TargetObjid, F_OBJINFO_OBJID, links.get()), links))
      LockDeviceKind(form, IDS_LOCK_MODEL_MACHINES);
  }
  {
    // Setting the texts fires textChanged at once, which calls DataChanged. The flag is up during
    // that time to tell the page's own filling from a user's edit.
    const BYTE saved = m_bLoading;
    m_bLoading = 1;
    modelPageLabel(form->lblDataModelName, qx::toQString(model->GetName()));
    form->memoCommentModel->setPlainText(memoShownText(model->GetComment()));
    form->edDataManufacturer->setText(qx::toQString(model->GetManufacturer()));
    m_bLoading = saved;
  }
  // Triggering the action runs the connected ShowForm before the next line; miCommand2 below does
  // the same with UpdateSchemeControls.
  form->miCommand1()->trigger();
  form->imgScheme->clearImage();
  m_bSchemeShown = LoadSchemePicture(model.get(), form->imgScheme);
  form->lblNoScheme->setVisible(!m_bSchemeShown);
  form->btnClrScheme->setVisible(m_bSchemeShown);
  form->Panel1->setVisible(form->lblNoScheme->isHidden());
  m_bHasScheme = !form->Panel1->isHidden();
  // Must come after m_bSchemeShown is set, since UpdateSchemeControls decides by it. This is also
  // what shows the picture widget again after LoadData hid it.
  form->miCommand2()->trigger();
  return S_OK;
}

void TModelMachinePropEditor::ShowForm() {
  if (!m_pModelForm) return;
  m_pModelForm->scrollBox()->show();
  m_pModelForm->edDataManufacturer->update();
  m_pModelForm->memoCommentModel->update();
}

void TModelMachinePropEditor::UpdateSchemeControls() {
  TModelEditorForm* form = m_pModelForm;
  if (!form) return;
  if (m_bSchemeShown) {
    form->lblNoScheme->hide();
    form->btnClrScheme->show();
    form->Panel1->show();
    form->imgScheme->show();
    form->imgScheme->update();
  } else {
    form->lblNoScheme->show();
    form->btnClrScheme->hide();
  }
  form->Panel1->setVisible(form->lblNoScheme->isHidden());
}

// Handles a new kind in the order choose, ask, delete, store. If elements exist below the model
// the user must agree to lose them, and any answer but yes restores the old kind before anything
// has been deleted or stored.
void TModelMachinePropEditor::OnDeviceKindChange(int index) {
  TModelEditorForm* form = m_pModelForm;
  LONG previous = 0;
  if (!form || !ChooseDeviceKind(index, &previous)) return;
  if (m_pBoundContainer) {
    qx::ObjInfoHolder elements;
    const HRESULT hr = m_pBoundContainer->FindSubChildren(&m_TargetObjid, &CLSID_ElemModelNode, nullptr, 0,
                                                          F_OBJINFO_OBJID, elements.get());
    if (someObjects(hr, elements)) {
      const int answer = ResMessageBox(nullptr, IDS_ASK_DROP_ELEMENT_LINKS, IDS_MESSAGE, 0, nullptr,
                                       MB_YESNO | MB_ICONQUESTION);
      if ((answer & 0xFFFF) != IDYES) {
        RestoreDeviceKind(form, previous);
        return;
      }
      for (DWORD i = 0; i < elements->nCount; ++i) m_pBoundContainer->DeleteTree(&elements->aObjectId[i], kKindChangeGroup);
    }
  }
  // Only the kind is stored now; the other fields wait for apply or go with cancel.
  const HRESULT hr = StoreDeviceKind(m_pDataStorage.get(), m_nDeviceKind);
  if (FAILED(hr)) {
    ShowInternalFailure(u"SetDataTemplate", hr);
    RestoreDeviceKind(form, previous);
  }
}

void TModelMachinePropEditor::OnLoadScheme() {
  if (!m_pModelForm) return;
  LoadSchemeOnForm(m_pModelForm);
  // The flag may still be up from an earlier load or clear when this load was cancelled. That does
  // no harm, because UpdateSchemeControls only applies the current m_bSchemeShown again.
  if (m_bSchemeChanged) UpdateSchemeControls();
}

void TModelMachinePropEditor::OnClearScheme() {
  if (m_pModelForm) ClearSchemeOnForm(m_pModelForm);
}

// S_FALSE means there is no storage to save to, S_OK without a form that there is nothing to save.
// The undo action is switched off only after a successful save, so it stays available when storing
// fails.
HRESULT TModelMachinePropEditor::SaveData() {
  if (!m_pDataStorage) return S_FALSE;
  if (!m_pModelForm) return S_OK;
  const HRESULT hr = SaveModelForm(m_pModelForm);
  if (SUCCEEDED(hr) && m_pActions) m_pActions->DisableAction(qx::kActionUndoPageData);
  return hr;
}

void TModelMachinePropEditor::OnObjectChanged() {
  if (!m_pModelForm || !m_pDataStorage) return;
  // Only the name is refreshed. Reloading the other fields here would overwrite edits that have
  // not been saved yet.
  showStoredModelName(m_pModelForm, m_pDataStorage.get());
}

// ---- model element editor ----

TModelElementPropEditor::TModelElementPropEditor(IUnknown* outer)
    : TModelPageBase(outer, CLSID_ElemModelNode, CLSID_ModelElementPropEditor) {}

// The typed pointers refer to the same form as m_pForm, so there is one delete and all of them are
// cleared together.
void TModelElementPropEditor::DropForm() {
  delete m_pForm;
  m_pForm = nullptr;
  m_pModelForm = nullptr;
  m_pModelViewerForm = nullptr;
  m_pElementForm = nullptr;
}

HRESULT TModelElementPropEditor::UnbindFromObject() {
  m_pModelForm = nullptr;  // the base deletes the form
  m_pModelViewerForm = nullptr;
  m_pElementForm = nullptr;
  return TModelPageBase::UnbindFromObject();
}

HRESULT TModelElementPropEditor::LoadData() {
  // The form is rebuilt on each load, because the next object may need a different one of the
  // three forms.
  DropForm();
  if (CheckBoundObject() != S_OK) return S_OK;
  qx::ComPtr<ISubMachineTemplate> element;
  const bool link = (m_dwObjectFlags & kModelLinkFlag) != 0;
  if (link && m_pDataStorage && modelPageTemplate(m_pDataStorage.get(), IID_ISubMachineTemplate, element) == S_OK) {
    // Mode 3 is a link that has its own element data: serial number and comments can be edited,
    // the model's fields are read-only.
    m_nMode = 3;
    TElementEditorForm* form = EnsureForm(m_pElementForm);
    QObject::connect(form->edDataSerialNumber, &QLineEdit::textChanged, form,
                     [this, form] { DataChanged(form->edDataSerialNumber); });
    QObject::connect(form->memoCommentElement, &QPlainTextEdit::textChanged, form,
                     [this, form] { DataChanged(form->memoCommentElement); });
  } else if (link) {
    // Mode 2 is a link without element data. Its model is only displayed, and SaveData writes
    // nothing.
    m_nMode = 2;
    EnsureForm(m_pModelViewerForm);
  } else {
    // Mode 1 is an object that is not a link, so the model itself is edited. The form's content
    // stays hidden until the fields are filled at the end.
    m_nMode = 1;
    TModelEditorForm* form = EnsureForm(m_pModelForm);
    m_DeviceKinds.FillItems(form->cbbDataDeviceType);
    form->scrollBox()->hide();
    QObject::connect(form->memoCommentModel, &QPlainTextEdit::textChanged, form,
                     [this, form] { DataChanged(form->memoCommentModel); });
    QObject::connect(form->edDataManufacturer, &QLineEdit::textChanged, form,
                     [this, form] { DataChanged(form->edDataManufacturer); });
    QObject::connect(form->btnLoadScheme, &QPushButton::clicked, form, [this] { OnLoadScheme(); });
    QObject::connect(form->btnClrScheme, &QPushButton::clicked, form, [this] { OnClearScheme(); });
  }
  m_bSchemeChanged = false;
  m_bHasScheme = false;
  if (!m_pDataStorage) return S_OK;
  if (m_nMode == 3) {
    TElementEditorForm* form = m_pElementForm;
    form->edDataSerialNumber->setText(qx::toQString(element->GetSerialNumber()));
    form->memoCommentElement->setPlainText(memoShownText(element->GetComment()));
    qx::ComPtr<IModelTemplate> model;
    if (FAILED(modelPageTemplate(m_pDataStorage.get(), IID_IModelTemplate, model))) return S_OK;
    ShowModelReadOnly(form, model.get());
  } else if (m_nMode == 2) {
    qx::ComPtr<IModelTemplate> model;
    if (FAILED(modelPageTemplate(m_pDataStorage.get(), IID_IModelTemplate, model))) return S_OK;
    ShowModelReadOnly(m_pModelViewerForm, model.get());
  } else {
    TModelEditorForm* form = m_pModelForm;
    qx::ComPtr<IModelTemplate> model;
    if (SUCCEEDED(modelPageTemplate(m_pDataStorage.get(), IID_IModelTemplate, model))) {
      TakeDeviceKind(model.get());
      SelectDeviceKind(form->cbbDataDeviceType);
      // Only links lock the list here. Child points leave it enabled, and OnDeviceKindChange asks
      // about them when another kind is chosen.
      qx::ObjInfoHolder links;
      if (m_pBoundContainer &&
          someObjects(m_pBoundContainer->EnumLinks(&m_TargetObjid, F_OBJINFO_OBJID, links.get()), links))
        LockDeviceKind(form, IDS_LOCK_ELEMENT_LINKS);
      QObject::connect(form->cbbDataDeviceType, &QComboBox::activated, form,
                       [this](int index) { OnDeviceKindChange(index); });
      modelPageLabel(form->lblDataModelName, qx::toQString(model->GetName()));
      form->memoCommentModel->setPlainText(memoShownText(model->GetComment()));
      form->edDataManufacturer->setText(qx::toQString(model->GetManufacturer()));
      form->imgScheme->show();
      const bool shown = LoadSchemePicture(model.get(), form->imgScheme);
      m_bSchemeShown = shown;
      form->lblNoScheme->setVisible(!shown);
      form->btnClrScheme->setVisible(shown);
      form->imgScheme->setVisible(shown);
      form->Panel1->setVisible(shown);
      m_bHasScheme = shown;
    }
    form->scrollBox()->show();
  }
  return S_OK;
}

// Unlike on the machine page, a new kind is normally just reported as a change and stored later by
// SaveModelForm. It is stored immediately only when points were deleted for it.
void TModelElementPropEditor::OnDeviceKindChange(int index) {
  TModelEditorForm* form = m_pModelForm;
  LONG previous = 0;
  if (!form || !ChooseDeviceKind(index, &previous)) return;
  if (m_pBoundContainer) {
    qx::ObjInfoHolder points;
    if (someObjects(m_pBoundContainer->EnumChildren(&m_TargetObjid, F_OBJINFO_OBJID, points.get()), points)) {
      const int answer =
          ResMessageBox(nullptr, IDS_ASK_DROP_POINTS, IDS_WARNING, 0, nullptr, MB_YESNO | MB_ICONWARNING);
      if ((answer & 0xFFFF) != IDYES) {
        RestoreDeviceKind(form, previous);
        return;
      }
      for (DWORD i = 0; i < points->nCount; ++i) m_pBoundContainer->DeleteTree(&points->aObjectId[i], kKindChangeGroup);
      // The points are gone for good: the kind they were deleted for is stored with them, so a
      // cancel of the page leaves kind and points in agreement.
      const HRESULT hr = StoreDeviceKind(m_pDataStorage.get(), m_nDeviceKind);
      if (FAILED(hr)) ShowInternalFailure(u"SetDataTemplate", hr);
    }
  }
  DataChanged(form->cbbDataDeviceType);
}

void TModelElementPropEditor::OnLoadScheme() {
  TModelEditorForm* form = m_pModelForm;
  if (!form) return;
  LoadSchemeOnForm(form);
  // Both flags are needed. After a clear, m_bSchemeChanged is true but m_bHasScheme is false, so
  // cancelling the file choice then leaves the "no scheme" label in place.
  if (!m_bSchemeChanged || !m_bHasScheme) return;
  form->lblNoScheme->hide();
  form->btnClrScheme->show();
  form->Panel1->show();
  form->imgScheme->show();
  form->imgScheme->update();
}

void TModelElementPropEditor::OnClearScheme() {
  if (m_pModelForm) ClearSchemeOnForm(m_pModelForm);
}

// Saves what the mode allows to be edited: the model in mode 1, the element's serial number and
// comments in mode 3. Mode 2 returns S_OK without touching storage.
HRESULT TModelElementPropEditor::SaveData() {
  if (!m_pDataStorage) return S_FALSE;
  if (m_nMode == 1) return m_pModelForm ? SaveModelForm(m_pModelForm) : S_OK;
  if (m_nMode != 3 || !m_pElementForm) return S_OK;
  qx::ComPtr<ISubMachineTemplate> t;
  HRESULT hr = modelPageTemplate(m_pDataStorage.get(), IID_ISubMachineTemplate, t);
  if (FAILED(hr)) return hr;
  t->SetChanged(0);
  // A field the template refuses fails the save: nothing is stored.
  const QString comment = cutText(memoStoredText(m_pElementForm->memoCommentElement), 1023);
  if (cutText(qx::toQString(t->GetComment()), 1023) != comment &&
      FAILED(hr = t->SetComment(qx::fromQString(comment).c_str())))
    return hr;
  const QString serial = cutText(m_pElementForm->edDataSerialNumber->text(), 1023);
  if (cutText(qx::toQString(t->GetSerialNumber()), 1023) != serial &&
      FAILED(hr = t->SetSerialNumber(qx::fromQString(serial).c_str())))
    return hr;
  // Without a changed field the store is skipped and the success code from above is returned.
  if (t->GetChanged() != 0) hr = m_pDataStorage->SetDataTemplate(t.get());
  return hr;
}

void TModelElementPropEditor::OnObjectChanged() {
  // Only the mode 1 form is refreshed; the forms for links keep the name read when they were
  // loaded.
  if (m_nMode != 1 || !m_pModelForm || !m_pDataStorage) return;
  showStoredModelName(m_pModelForm, m_pDataStorage.get());
}

// ---- model element viewer ----

TModelElementPropViewer::TModelElementPropViewer(IUnknown* outer)
    : TModelPageBase(outer, CLSID_ElemModelNode, CLSID_ModelElementPropViewer) {}

HRESULT TModelElementPropViewer::UnbindFromObject() {
  m_pElementForm = nullptr;  // the base deletes the form
  return TModelPageBase::UnbindFromObject();
}

// Builds a new form for each load and fills it from two templates that are fetched independently.
// If either is missing, its fields stay empty and the other part is still shown.
HRESULT TModelElementPropViewer::LoadData() {
  delete m_pForm;
  m_pForm = nullptr;
  m_pElementForm = nullptr;
  if (CheckBoundObject() != S_OK) return S_OK;
  TElementViewerForm* form = EnsureForm(m_pElementForm);
  if (!m_pDataStorage) return S_OK;
  qx::ComPtr<IModelTemplate> model;
  if (modelPageTemplate(m_pDataStorage.get(), IID_IModelTemplate, model) == S_OK) ShowModelReadOnly(form, model.get());
  qx::ComPtr<ISubMachineTemplate> element;
  if (modelPageTemplate(m_pDataStorage.get(), IID_ISubMachineTemplate, element) == S_OK) {
    modelPageLabel(form->lblDataSerialNumber, qx::toQString(element->GetSerialNumber()));
    form->memoCommentElement->setPlainText(memoShownText(element->GetComment()));
  }
  return S_OK;
}

}  // namespace pageviewers
