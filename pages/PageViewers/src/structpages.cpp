// The plant, segment, division and station pages.
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>

#include "pages.h"
#include "qx/ui/text.h"
#include "qx/ui/tooltip.h"
#include "qxdatcls/textcode.h"

namespace pageviewers {

// Shows and edits the name, code and comment of structure objects through one editor base and one
// viewer base; the concrete classes at the end only supply the template interface, the ids and the
// length limits. LoadData builds the form once and then fills it from the template that
// m_pDataStorage hands out. SaveData goes the other way and stores the template only when it is
// marked as changed. m_bCodeEdited links the two: LoadData clears it, typing sets it, and SaveData
// leaves the stored code alone unless it is set.
UINT SegmentNameCaptionId(const GUID& served) {
  if (served == CLSID_DivisionNode) return IDS_DIVISION;
  if (served == CLSID_StationNode) return IDS_STATION;
  return IDS_SEGMENT;
}

// Yields a number from 0 to 999999999 whatever is stored, since text that gives no number becomes
// 0. A stored 1234567890 still fits 32 bits, so it passes the conversion and std::min brings it
// down to 999999999.
QString SegmentCodeForEdit(const QString& stored) {
  constexpr ULONG kMax = 999999999;
  ULONG n = 0;
  const HRESULT hr = qx::textCodeNumber(stored.toStdU16String(), &n);
  if (hr == qx::kTextCodeTooLarge) n = kMax;  // a number past 32 bits is above the bound too
  else if (FAILED(hr)) n = 0;
  return QString::number(std::min(n, kMax));
}

// ---- editor ----

TStructEditor::TStructEditor(IUnknown* outer, const GUID& served, const GUID& page, REFIID templ, int codeCut,
                             int commentCut)
    : TPageBase(outer, served, page), m_iidTemplate(templ), m_nCodeCut(codeCut), m_nCommentCut(commentCut) {}

// On success the caller owns one reference in *pp. A pointer that arrives together with a failure
// code is released here, and success without a pointer becomes E_NOINTERFACE, so callers need to
// test only the result.
HRESULT TStructEditor::GetTemplate(IStructTemplate** pp) {
  *pp = nullptr;
  void* p = nullptr;
  const HRESULT hr = m_pDataStorage->GetDataTemplate(m_iidTemplate, &p);
  // Every template interface begins with IStructTemplate.
  auto* t = static_cast<IStructTemplate*>(p);
  if (FAILED(hr) || !t) {
    if (t) t->Release();
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  *pp = t;
  return hr;
}

HRESULT TStructEditor::LoadData() {
  if (!m_pForm) {
    TStructForm* form = EnsureForm(m_pStructForm, true, m_nCommentCut);
    QObject::connect(form->edCode, &QLineEdit::textChanged, form->edCode, [this, form] {
      // Setting the text from code fires textChanged as well. Without the m_bLoading test a mere
      // fill would count as typing, and SaveData would replace the stored code with its number
      // form.
      if (!m_bLoading) m_bCodeEdited = true;
      ClampNumericEdit(form->edCode);
    });
    QObject::connect(form->memoDataComment, &QPlainTextEdit::textChanged, form->memoDataComment,
                     [this, form] { DataChanged(form->memoDataComment); });
    form->lblName->setText(fieldCaption(NameCaptionId()));
    form->lblNameCode->setText(fieldCaption(IDS_ID_CODE));
    form->lblNameComment->setText(fieldCaption(IDS_DESCRIPTION));
  }
  m_bCodeEdited = false;
  if (!m_pDataStorage) return S_OK;
  qx::ComPtr<IStructTemplate> t;
  // A template that cannot be read leaves the fields as they are, and the page still reports
  // success.
  if (FAILED(GetTemplate(t.put()))) return S_OK;
  TStructForm* form = m_pStructForm;
  const QString name = qx::toQString(t->GetName());
  form->lblData->setText(name);
  form->lblData->setToolTip(qx::ui::plainToolTip(name));
  form->edCode->setText(CodeForEdit(qx::toQString(t->GetTextCode())));
  form->memoDataComment->setPlainText(memoShownText(t->GetComment()));
  return S_OK;
}

HRESULT TStructEditor::SaveData() {
  if (!m_pDataStorage) return S_FALSE;
  if (!m_pStructForm) return S_OK;  // never shown: nothing typed
  TStructForm* form = m_pStructForm;
  if (form->edCode->text().isEmpty()) return RefuseEmptyCode(form->edCode);
  qx::ComPtr<IStructTemplate> t;
  HRESULT hr = GetTemplate(t.put());
  if (FAILED(hr)) return hr;
  // Zeroed before the setters run, so the GetChanged test at the end sees only marks made during
  // this save.
  t->SetChanged(0);
  // The code field shows the stored code made a number; unless the user typed into it, the
  // stored code stays as it is.
  // A field the template refuses fails the save: nothing is stored.
  if (m_bCodeEdited) {
    // Both sides are cut to the same length before they are compared. A stored text longer than
    // the limit whose beginning equals the field is therefore no change and keeps its tail.
    const QString typed = cutText(form->edCode->text(), m_nCodeCut);
    if (cutText(qx::toQString(t->GetTextCode()), m_nCodeCut) != typed &&
        FAILED(hr = t->SetTextCode(qx::fromQString(typed).c_str())))
      return hr;
  }
  // With the plant's limit of 1024, a stored comment of 1100 characters that was not edited
  // compares equal here and is not shortened.
  const QString comment = cutText(memoStoredText(form->memoDataComment), m_nCommentCut);
  if (cutText(qx::toQString(t->GetComment()), m_nCommentCut) != comment &&
      FAILED(hr = t->SetComment(qx::fromQString(comment).c_str())))
    return hr;
  if (t->GetChanged() != 0) hr = m_pDataStorage->SetDataTemplate(t.get());
  return hr;
}

// Refreshes the name alone, so a code or comment the user is typing survives a change of the
// object from elsewhere.
void TStructEditor::OnObjectChanged() {
  if (!m_pStructForm || !m_pDataStorage) return;
  qx::ComPtr<IStructTemplate> t;
  if (FAILED(GetTemplate(t.put()))) return;
  const QString name = qx::toQString(t->GetName());
  m_pStructForm->lblData->setText(name);
  m_pStructForm->lblData->setToolTip(qx::ui::plainToolTip(name));
}

// ---- viewer ----

TStructViewer::TStructViewer(IUnknown* outer, const GUID& served, const GUID& page, REFIID templ)
    : TPageBase(outer, served, page), m_iidTemplate(templ) {}

// Unlike the editor, shows the code exactly as stored, without turning it into a number.
HRESULT TStructViewer::LoadData() {
  if (!m_pForm) {
    TStructForm* form = EnsureForm(m_pStructForm, false, 0);
    form->lblName->setText(fieldCaption(NameCaptionId()));
    form->lblNameCode->setText(fieldCaption(IDS_ID_CODE));
    form->lblNameComment->setText(fieldCaption(IDS_DESCRIPTION));
  }
  if (!m_pDataStorage) return S_OK;
  void* p = nullptr;
  const HRESULT hr = m_pDataStorage->GetDataTemplate(m_iidTemplate, &p);
  // attach takes over the reference before the result is tested, so a pointer that came with a
  // failure code is released on the early return too.
  qx::ComPtr<IStructTemplate> t = qx::ComPtr<IStructTemplate>::attach(static_cast<IStructTemplate*>(p));
  if (FAILED(hr) || !t) return S_OK;
  TStructForm* form = m_pStructForm;
  const QString name = qx::toQString(t->GetName());
  form->lblData->setText(name);
  form->lblData->setToolTip(qx::ui::plainToolTip(name));
  const QString code = qx::toQString(t->GetTextCode());
  form->lblDataCode->setText(code);
  form->lblDataCode->setToolTip(qx::ui::plainToolTip(code));
  form->memoDataComment->setPlainText(memoShownText(t->GetComment()));
  return S_OK;
}

// ---- the classes ----

TPlantPropEditor::TPlantPropEditor(IUnknown* outer)
    : TStructEditor(outer, CLSID_PlantNode, CLSID_PlantPropEditor, IID_IPlantTemplate, 16, 1024) {}
TPlantPropViewer::TPlantPropViewer(IUnknown* outer)
    : TStructViewer(outer, CLSID_PlantNode, CLSID_PlantPropViewer, IID_IPlantTemplate) {}

// Served and page ids are parameters here, unlike in the plant classes, because the same class can
// stand for a segment, a division or a station; NameCaptionId supplies the caption.
TSegmentPropEditor::TSegmentPropEditor(IUnknown* outer, const GUID& served, const GUID& page)
    : TStructEditor(outer, served, page, IID_ISegmentTemplate, 1023, 1023) {}
TSegmentPropViewer::TSegmentPropViewer(IUnknown* outer, const GUID& served, const GUID& page)
    : TStructViewer(outer, served, page, IID_ISegmentTemplate) {}

}  // namespace pageviewers
