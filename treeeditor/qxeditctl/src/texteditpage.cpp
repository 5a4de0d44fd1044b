/*
 * Edits the text property of a container object in a plain text memo. Load opens the target, keeps
 * its interface in m_pText and fills the memo; Save writes the memo back through that same
 * interface, so a successful Load has to come first. Typing marks the page modified and tells the
 * frame, with m_bNotify switched off while Load fills the memo.
 */
#include "texteditpage.h"

#include <QFont>
#include <QPlainTextEdit>

#include "qx/com.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"

TTextEditPage::TTextEditPage(IUnknown* pUnkOuter) : TBaseEditObject(pUnkOuter) {}

TTextEditPage::~TTextEditPage() {
  releaseText();
  delete m_memo.data();
}

void TTextEditPage::FinalRelease() {
  releaseText();
  TBaseEditObject::FinalRelease();
}

void TTextEditPage::DestroyControl() { delete m_memo.data(); }

// Clearing the pointer makes repeated calls harmless: unbinding, the final release and the
// destructor may all run for one page.
void TTextEditPage::releaseText() {
  if (m_pText) m_pText->Release();
  m_pText = nullptr;
}

HRESULT TTextEditPage::UnbindFromObject() {
  releaseText();
  return TBaseEditObject::UnbindFromObject();
}

HRESULT TTextEditPage::Command(DWORD dwCode) {
  TBaseEditObject::Command(dwCode);
  HRESULT hr = S_OK;
  if (dwCode == F_EO_OK || dwCode == F_EO_APPLY) {
    if (m_bModified) hr = Save();
    if (FAILED(hr)) return hr;  // the page keeps the user's edits
    m_bModified = 0;
  } else if (dwCode == F_EO_CANCEL || dwCode == F_EO_UPDATE) {
    Load();
    m_bModified = 0;
  }
  return S_OK;
}

HRESULT TTextEditPage::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_memo) {
    auto* memo = new QPlainTextEdit;
    memo->setObjectName(QStringLiteral("Memo"));
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setTabChangesFocus(false);
    QFont font(QStringLiteral("Courier New Cyr"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    memo->setFont(font);
    // textChanged is also emitted by setPlainText, so without the m_bNotify check a freshly loaded
    // page would count as modified.
    QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [this] {
      if (!m_bNotify) return;
      m_bModified = 1;
      NotifyFrame(nullptr, 3);
    });
    m_memo = memo;
  }
  *ppControl = m_memo;
  return S_OK;
}

HRESULT TTextEditPage::Load() {
  // The old interface goes first because the target may have changed. If a later step fails, the
  // memo keeps its previous text.
  releaseText();
  OBJID target;
  HRESULT hr = GetTargetObjid(&target);
  if (FAILED(hr)) return hr;
  if (!m_pContainer) return E_FAIL;
  hr = m_pContainer->OpenObject(&target, nullptr, IID_ITextProperty, reinterpret_cast<void**>(&m_pText), 0);
  if (FAILED(hr)) {
    m_pText = nullptr;
    return hr;
  }
  WSTRING_tag text{0, nullptr};
  hr = m_pText->GetTextProperty(&text);
  if (FAILED(hr)) return hr;
  // The whole text is kept: the memo holds Unicode, so no code page can lose characters.
  const QString value = text.pszText ? QString::fromStdU16String(qx::wstringText(text)) : QString();
  // The returned text is the caller's task memory; value already holds its own copy.
  if (text.pszText) CoTaskMemFree(text.pszText);
  if (m_memo) {
    const BYTE notify = m_bNotify;
    m_bNotify = 0;
    m_memo->setPlainText(value);
    m_bNotify = notify;
  }
  return S_OK;
}

HRESULT TTextEditPage::Save() {
  if (!m_pText || !m_bModified || !m_memo) return S_OK;
  // toPlainText separates lines with "\n", whatever line breaks the loaded text had.
  const std::u16string text = m_memo->toPlainText().toStdU16String();
  HRESULT hr = m_pText->SetTextProperty(text.c_str());
  if (FAILED(hr)) {
    const auto message = FormatHResultText(hr);
    LangMessageBox(nullptr, message.c_str(), nullptr, MB_OK | MB_ICONERROR, 0, nullptr, nullptr, 0);
  }
  return hr;
}

QPlainTextEdit* TTextEditPage::memo() const { return m_memo.data(); }
