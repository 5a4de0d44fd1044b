// The machine pages: the machine's own properties and the model it is built from.
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <optional>

#include "pages.h"
#include "qx/ui/text.h"
#include "qxcont/records.h"
#include "qxfwui/controls.h"
#include "scheme.h"
#include "qx/ui/tooltip.h"

namespace pageviewers {
namespace {
// Asks the storage for the template behind iid and hands it over in out, which takes the returned
// reference without adding one. T must be the interface iid names, as the cast from void* is
// unchecked. A call that succeeds but gives no pointer becomes E_NOINTERFACE, so a caller that has
// tested FAILED may use out at once.
template <class T>
HRESULT machineTemplate(IDataStorage* storage, REFIID iid, qx::ComPtr<T>& out) {
  void* p = nullptr;
  const HRESULT hr = storage->GetDataTemplate(iid, &p);
  out = qx::ComPtr<T>::attach(static_cast<T*>(p));
  if (FAILED(hr)) {
    out.reset();
    return hr;
  }
  return out ? hr : E_NOINTERFACE;
}
void setLabelWithHint(QLabel* label, const QString& text) {
  label->setText(text);
  label->setToolTip(qx::ui::plainToolTip(text));
}
}  // namespace

// ---- both pages ----

TMachinePage::TMachinePage(IUnknown* outer, const GUID& page)
    : TPageBase(outer, CLSID_MachineNode, page), m_objidModelLink(INVALID_OBJID) {}

// The base binds first, and any answer of it but S_OK, S_FALSE included, ends the call. The
// children are then searched for the machine's model. Finding none is no error: the link id stays
// invalid and the model storage empty, which the pages show as a machine without a model.
HRESULT TMachinePage::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  HRESULT hr = TPageBase::BindToObject(pContainer, pObjid, dwReserved);
  if (hr != S_OK) return hr;
  if (!pContainer) return S_OK;
  qx::ObjInfoHolder children;
  hr = pContainer->EnumChildren(&m_TargetObjid, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_FLAGS, children.get());
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < children->nCount; ++i) {
    // Both tests must hold: a model node without the link flag is passed over. The first match is
    // taken.
    if (children->aClassId[i] != CLSID_MachineModelNode || !(children->aFlags[i] & kModelLinkFlag)) continue;
    m_objidModelLink = children->aObjectId[i];
    // The link's id is kept even when the page works without storages; only the opening of the
    // model is skipped.
    if (!m_bOpenDataStorage) return S_OK;
    return OpenObjectOrChild(pContainer, &m_objidModelLink, CLSID_MachineModelNode, IID_IDataStorage,
                             m_pModelStorage.put_void());
  }
  return S_OK;
}

// The model storage is let go before the base unbinds, and the typed form pointer is cleared with
// it so that it does not outlive the form.
HRESULT TMachinePage::UnbindFromObject() {
  m_pModelStorage.reset();
  m_objidModelLink = INVALID_OBJID;
  m_pMachineForm = nullptr;  // the base deletes the form
  return TPageBase::UnbindFromObject();
}

// Fills the model's half of the form. True with *ppModel null means there is no model, so callers
// must be ready for null after success; false means the model's template could not be read, and
// the form is then left as it was. A returned model carries a reference the caller must release.
bool TMachinePage::LoadModelPart(IModelTemplate** ppModel) {
  *ppModel = nullptr;
  TMachineForm* form = m_pMachineForm;
  if (!m_pModelStorage) {
    form->pnlSettings->hide();
    form->lblNoScheme->show();
    form->imgScheme->hide();
    form->Panel1->hide();
    return true;
  }
  qx::ComPtr<IModelTemplate> model;
  if (FAILED(machineTemplate(m_pModelStorage.get(), IID_IModelTemplate, model))) return false;
  // The panel stays hidden while the picture and its substitute label are switched, so they come
  // into view together.
  form->pnlSettings->hide();
  const bool shown = LoadSchemePicture(model.get(), form->imgScheme);
  form->lblNoScheme->setVisible(!shown);
  form->imgScheme->setVisible(shown);
  form->Panel1->setVisible(shown);
  form->pnlSettings->show();
  form->memoCommentModel->setPlainText(memoShownText(model->GetComment()));
  setLabelWithHint(form->lblDataManufacturer, qx::toQString(model->GetManufacturer()));
  *ppModel = model.detach();
  return true;
}

// ---- editor ----

TMachinePropEditor::TMachinePropEditor(IUnknown* outer) : TMachinePage(outer, CLSID_MachinePropEditor) {}

// The row-to-model table and the current row describe the object being left; -1 stands for no row
// until the list is filled again.
HRESULT TMachinePropEditor::UnbindFromObject() {
  m_aModels.clear();
  m_nModelIndex = -1;
  m_bRebuildPending = false;
  return TMachinePage::UnbindFromObject();
}

// Signals are connected only when the form is made, so a repeated load does not double the
// handlers. The form is also their context object: they end with it, and a rebuilt form gets new
// ones.
HRESULT TMachinePropEditor::LoadData() {
  if (!m_pForm) {
    TMachineForm* form = EnsureForm(m_pMachineForm, true);
    QObject::connect(form->memoCommentMachine, &QPlainTextEdit::textChanged, form,
                     [this, form] { DataChanged(form->memoCommentMachine); });
    QObject::connect(form->edDataSerialNumber, &QLineEdit::textChanged, form,
                     [this, form] { DataChanged(form->edDataSerialNumber); });
    QObject::connect(form->edDataMachineCode, &QLineEdit::textChanged, form, [this, form] {
      // setText emits textChanged too, so without the test every load would pass for a code typed
      // by the user, and SaveData would then consider storing it.
      if (!m_bLoading) m_bCodeEdited = true;
      ClampNumericEdit(form->edDataMachineCode);
    });
    // activated comes only from a choice by the user; the setCurrentIndex calls in FillModelList
    // do not start a relink.
    QObject::connect(form->cbbDataModelName, &QComboBox::activated, form, [this](int index) { OnModelChange(index); });
  }
  m_bCodeEdited = false;
  if (!m_pDataStorage) return S_OK;
  qx::ComPtr<IMachineTemplate> machine;
  if (FAILED(machineTemplate(m_pDataStorage.get(), IID_IMachineTemplate, machine))) return S_OK;
  qx::ComPtr<IModelTemplate> model;
  if (!LoadModelPart(model.put())) return S_OK;
  TMachineForm* form = m_pMachineForm;
  {
    // The former value is put back instead of 0, so a load running inside another one does not end
    // the outer one's loading state.
    const BYTE saved = m_bLoading;
    m_bLoading = 1;
    setLabelWithHint(form->lblDataMachineName, qx::toQString(machine->GetName()));
    form->memoCommentMachine->setPlainText(memoShownText(machine->GetComment()));
    form->edDataMachineCode->setText(qx::toQString(machine->GetTextCode()));
    form->edDataSerialNumber->setText(qx::toQString(machine->GetSerialNumber()));
    m_bLoading = saved;
  }
  FillModelList(model.get());
  return S_OK;
}

// Lists the models found under the root's machine root node and selects the linked one. Row i of
// the combo box belongs to m_aModels[i]. The "no model" row comes last and has no entry there:
// with three models it is row 3 while the table ends at 2, which is how LinkModel tells it apart.
void TMachinePropEditor::FillModelList(IModelTemplate* model) {
  QComboBox* combo = m_pMachineForm->cbbDataModelName;
  const QSignalBlocker block(combo);
  OBJID root = INVALID_OBJID;
  OBJID modelsRoot = INVALID_OBJID;
  if (m_pBoundContainer && SUCCEEDED(m_pBoundContainer->GetRootObject(&root))) {
    qx::ObjInfoHolder top;
    if (SUCCEEDED(m_pBoundContainer->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID, top.get())))
      for (DWORD i = 0; i < top->nCount; ++i)
        if (top->aClassId[i] == CLSID_MachineRootNode) {
          modelsRoot = top->aObjectId[i];
          break;
        }
  }
  // With no place to look for models, the "no model" row stands alone as row 0 over an empty
  // table.
  if (!qx::isValidObjid(modelsRoot)) {
    combo->clear();
    m_aModels.clear();
    combo->addItem(resText(IDS_NO_MODEL));
    combo->setCurrentIndex(0);
    m_nModelIndex = 0;
    combo->setEnabled(!m_pModelStorage);
    return;
  }
  qx::ObjInfoHolder models;
  const HRESULT hr = m_pBoundContainer->EnumChildren(&modelsRoot, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_NAME,
                                                     models.get());
  combo->setUpdatesEnabled(false);
  combo->clear();
  m_aModels.clear();
  if (SUCCEEDED(hr)) {
    QStringList names;
    names.reserve(static_cast<qsizetype>(models->nCount));
    const auto all = models.names();
    for (DWORD i = 0; i < models->nCount; ++i) {
      if (models->aClassId[i] != CLSID_MachineModelNode) continue;
      m_aModels.push_back(models->aObjectId[i]);
      // A missing name still adds an empty row; skipping it would shift the later rows against
      // m_aModels.
      names.push_back(i < all.size() ? qx::toQString(all[i]) : QString());
    }
    combo->addItems(names);
  }
  if (m_pModelStorage) {
    // The link has an object id of its own, so the model is looked up by name, ignoring case. With
    // equal names the first row wins; with no match the index stays -1 and the box shows no
    // selection.
    m_nModelIndex = -1;
    const QString name = model ? qx::toQString(model->GetName()) : QString();
    for (int i = 0; i < combo->count(); ++i)
      if (combo->itemText(i).compare(name, Qt::CaseInsensitive) == 0) {
        m_nModelIndex = i;
        break;
      }
  } else {
    combo->addItem(resText(IDS_NO_MODEL));
    m_nModelIndex = combo->count() - 1;
  }
  // A model can be chosen only while none is open.
  combo->setEnabled(!m_pModelStorage);
  combo->setCurrentIndex(m_nModelIndex);
  combo->setUpdatesEnabled(true);
  combo->update();
}

// Links the model of the given row to the machine and opens its storage if the page uses storages.
// The old link id is dropped first, so the "no model" row, refused here with E_INVALIDARG, leaves
// the machine unlinked.
HRESULT TMachinePropEditor::LinkModel(int index) {
  m_objidModelLink = INVALID_OBJID;
  if (!m_pBoundContainer || index < 0 || static_cast<size_t>(index) >= m_aModels.size()) return E_INVALIDARG;
  OBJID link = INVALID_OBJID;
  HRESULT hr = m_pBoundContainer->CreateLink(&m_TargetObjid, nullptr, &m_aModels[static_cast<size_t>(index)],
                                             INVALID_GUID, &link);
  if (hr != S_OK) return hr;
  m_objidModelLink = link;
  if (m_bOpenDataStorage)
    hr = OpenObjectOrChild(m_pBoundContainer, &m_objidModelLink, CLSID_MachineModelNode, IID_IDataStorage,
                           m_pModelStorage.put_void());
  return hr;
}

// Replaces the link at once but rebuilds the form later. m_nModelIndex keeps the old row here; the
// rebuild sets it through FillModelList.
void TMachinePropEditor::OnModelChange(int index) {
  if (index == m_nModelIndex) return;
  if (index >= 0) {
    // The storage is released before the tree it was opened from is deleted.
    m_pModelStorage.reset();
    const TWaitCursor wait;
    if (m_nModelIndex != -1 && qx::isValidObjid(m_objidModelLink) && m_pBoundContainer)
      m_pBoundContainer->DeleteTree(&m_objidModelLink, INVALID_GUID);
    LinkModel(index);
    // The form goes only after the combo box's handler has returned: the rebuild is queued.
    if (!m_bRebuildPending) {
      // One queued rebuild is enough, as it reads the state current when it runs. The box is
      // disabled until then.
      m_bRebuildPending = true;
      if (m_pMachineForm) m_pMachineForm->cbbDataModelName->setEnabled(false);
      PostToGui([this] {
        m_bRebuildPending = false;
        // What the user typed and did not save yet goes into the new form.
        std::optional<QString> comment, serial, code;
        if (m_pMachineForm) {
          comment = m_pMachineForm->memoCommentMachine->toPlainText();
          serial = m_pMachineForm->edDataSerialNumber->text();
          // The code is carried over only if edited, because the reload clears m_bCodeEdited;
          // putting a differing text back sets the flag again through textChanged.
          if (m_bCodeEdited) code = m_pMachineForm->edDataMachineCode->text();
        }
        if (m_pForm) {
          // Both pointers must be null before the show command, since LoadData builds and connects
          // a form only when m_pForm is null.
          delete m_pForm;
          m_pForm = nullptr;
          m_pMachineForm = nullptr;
        }
        Command(F_EO_SHOW);  // builds the new form and fills it
        if (TMachineForm* f = m_pMachineForm) {
          // A field set to another text counts as the user's change again.
          if (comment && f->memoCommentMachine->toPlainText() != *comment) f->memoCommentMachine->setPlainText(*comment);
          if (serial && f->edDataSerialNumber->text() != *serial) f->edDataSerialNumber->setText(*serial);
          if (code && f->edDataMachineCode->text() != *code) f->edDataMachineCode->setText(*code);
        }
        if (m_pMachineForm && m_pMachineForm->edDataMachineCode->isEnabled() &&
            m_pMachineForm->edDataMachineCode->isVisible())
          m_pMachineForm->edDataMachineCode->setFocus();
      });
    }
  }
}

// Stores the fields that differ from the template. An empty code is refused before anything is
// read, even if the user never touched it.
HRESULT TMachinePropEditor::SaveData() {
  if (!m_pDataStorage) return S_FALSE;
  if (!m_pMachineForm) return S_OK;
  TMachineForm* form = m_pMachineForm;
  if (form->edDataMachineCode->text().isEmpty()) return RefuseEmptyCode(form->edDataMachineCode);
  qx::ComPtr<IMachineTemplate> t;
  HRESULT hr = machineTemplate(m_pDataStorage.get(), IID_IMachineTemplate, t);
  if (FAILED(hr)) return hr;
  // Cleared so that GetChanged below answers for this save's setters alone; with no change the
  // storage is not written.
  t->SetChanged(0);
  // A field the template refuses fails the save: nothing is stored.
  const QString comment = cutText(memoStoredText(form->memoCommentMachine), 1023);
  // Both sides are cut to the same length before comparing. A stored comment of 1100 characters
  // whose first 1023 equal the form's thus counts as unchanged and is not shortened by the save.
  if (cutText(qx::toQString(t->GetComment()), 1023) != comment &&
      FAILED(hr = t->SetComment(qx::fromQString(comment).c_str())))
    return hr;
  if (m_bCodeEdited) {
    const QString code = cutText(form->edDataMachineCode->text(), 16);
    if (cutText(qx::toQString(t->GetTextCode()), 16) != code &&
        FAILED(hr = t->SetTextCode(qx::fromQString(code).c_str())))
      return hr;
  }
  const QString serial = cutText(form->edDataSerialNumber->text(), 128);
  if (cutText(qx::toQString(t->GetSerialNumber()), 128) != serial &&
      FAILED(hr = t->SetSerialNumber(qx::fromQString(serial).c_str())))
    return hr;
  if (t->GetChanged() != 0) hr = m_pDataStorage->SetDataTemplate(t.get());
  return hr;
}

// Only the name label is refreshed; reloading the edit fields would discard what the user has not
// saved.
void TMachinePropEditor::OnObjectChanged() {
  if (!m_pMachineForm || !m_pDataStorage) return;
  qx::ComPtr<IMachineTemplate> t;
  if (FAILED(machineTemplate(m_pDataStorage.get(), IID_IMachineTemplate, t))) return;
  setLabelWithHint(m_pMachineForm->lblDataMachineName, qx::toQString(t->GetName()));
}

// ---- viewer ----

TMachinePropViewer::TMachinePropViewer(IUnknown* outer) : TMachinePage(outer, CLSID_MachinePropViewer) {}

// The model comes first here: if its template cannot be read, the machine's labels are not filled
// either. With a model storage open, a true answer from LoadModelPart means model is set, so its
// name can be read directly.
HRESULT TMachinePropViewer::LoadData() {
  EnsureForm(m_pMachineForm, false);
  if (!m_pDataStorage) return S_OK;
  TMachineForm* form = m_pMachineForm;
  qx::ComPtr<IModelTemplate> model;
  if (m_pModelStorage) {
    if (!LoadModelPart(model.put())) return S_OK;
    setLabelWithHint(form->lblDataModelName, qx::toQString(model->GetName()));
  } else {
    form->pnlSettings->hide();
    setLabelWithHint(form->lblDataModelName, resText(IDS_NO_MODEL));
  }
  qx::ComPtr<IMachineTemplate> machine;
  if (FAILED(machineTemplate(m_pDataStorage.get(), IID_IMachineTemplate, machine))) return S_OK;
  setLabelWithHint(form->lblDataMachineName, qx::toQString(machine->GetName()));
  form->memoCommentMachine->setPlainText(memoShownText(machine->GetComment()));
  setLabelWithHint(form->lblDataMachineCode, qx::toQString(machine->GetTextCode()));
  setLabelWithHint(form->lblDataSerialNumber, qx::toQString(machine->GetSerialNumber()));
  return S_OK;
}

}  // namespace pageviewers
