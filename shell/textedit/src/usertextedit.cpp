/*
 * Runs one modal window in which a text is edited, and gives the outcome as COM results.
 * AfterCreate lets the base go first, because Create then decodes m_ConfigText to find the caption
 * library; Create also makes the hidden window. EditText fills that window and blocks until it
 * closes, after which GetText reads what the window holds. The window sits in one static pointer
 * for the whole process, so calls work on the one made last. BeforeDestroy encodes the setting
 * again before the base takes over.
 */
#include "usertextedit.h"

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxfw/registry.h"
#include "qxutilcls/textcoder.h"

namespace qx::textedit {
namespace {

// One editor window per process, freed with the module.
std::unique_ptr<TTextEditForm>& editorForm() {
  static std::unique_ptr<TTextEditForm> form;
  return form;
}

QString captionOf(const TResLoader* loader, UINT id) {
  if (!loader) return {};
  const wstrclass::wstring text = loader->w(id);
  return QString::fromUtf16(text.c_str());
}

}  // namespace

UserTextEdit::UserTextEdit(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {}

UserTextEdit::~UserTextEdit() { editorForm().reset(); }

TTextEditForm* UserTextEdit::Form() { return editorForm().get(); }

HRESULT UserTextEdit::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUserCreateVCLComponent) return ReturnInterface(static_cast<IUserCreateVCLComponent*>(this), ppv);
  if (riid == IID_IUserTextEdit) return ReturnInterface(static_cast<IUserTextEdit*>(this), ppv);
  return BaseModule::NondelegatingQueryInterface(riid, ppv);
}

HRESULT UserTextEdit::InterfaceSupportsErrorInfo(REFIID riid) {
  if (riid == IID_IUserCreateVCLComponent) return S_OK;
  return BaseModule::InterfaceSupportsErrorInfo(riid);
}

HRESULT UserTextEdit::AfterCreate(void* pForm, IUserModuleInteraction* pMainObject) {
  BaseModule::AfterCreate(pForm, pMainObject);
  Create(nullptr, nullptr);
  return S_OK;
}

HRESULT UserTextEdit::Create(void* /*pForm*/, void** /*ppOut*/) {
  editorForm() = std::make_unique<TTextEditForm>();
  TTextEditForm* form = editorForm().get();
  form->hide();

  m_ResDll = u"";
  qx::ComPtr<ITextDecoder> decoder;
  // Without a decoder the name stays empty as just set, and the steps below still run on the
  // finished window.
  if (SUCCEEDED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder,
                                 decoder.put_void())) &&
      decoder) {
    decoder->SetText(m_ConfigText.c_str());
    WSTRING_tag value{0, nullptr};
    // Only S_OK counts as found, so another success code leaves the name empty. The free below has
    // its own test, since it must follow whatever the result was.
    if (decoder->GetValueString(kSettingResDll, &value) == S_OK && value.pszText) m_ResDll = value.pszText;
    if (value.pszText) CoTaskMemFree(value.pszText);
  }

  // No library named: no captions (the default resource library is not a stand-in).
  std::unique_ptr<TResLoader> loader;
  if (m_ResDll.length() > 0) loader = std::make_unique<TResLoader>(qx::toUtf8(m_ResDll.view()).c_str());
  form->btnLoad()->setText(captionOf(loader.get(), kCaptionLoad));
  form->btnSave()->setText(captionOf(loader.get(), kCaptionSave));
  form->OKBtn()->setText(captionOf(loader.get(), kCaptionApply));
  form->CancelBtn()->setText(captionOf(loader.get(), kCaptionExit));
  form->setWindowTitle(captionOf(loader.get(), kCaptionForm));
  return S_OK;
}

HRESULT UserTextEdit::EditText(LPCWSTR pszText) {
  TTextEditForm* form = Form();
  // There is no window before Create has run or after the destructor.
  if (!form) return E_UNEXPECTED;
  form->SetText(pszText ? QString::fromUtf16(pszText) : QString());
  // exec returns 1 (QDialog::Accepted) for an accepted window; a rejected one gives 0 and so
  // S_FALSE, which still passes SUCCEEDED.
  return form->exec() == 1 ? S_OK : S_FALSE;
}

HRESULT UserTextEdit::GetText(WSTRING_tag* pText) {
  if (!pText) return E_POINTER;
  const QString text = Form() ? Form()->Text() : QString();
  // utf16() points into the local string, which therefore has to outlive this call.
  return MakeWStringTag(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<size_t>(text.size())),
                        pText);
}

HRESULT UserTextEdit::BeforeDestroy() {
  qx::ComPtr<ITextEncoder> encoder;
  // m_ConfigText is replaced only once every encoder step has succeeded; until then the old
  // settings text stays in place for the base.
  if (SUCCEEDED(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder,
                                 encoder.put_void())) &&
      encoder && SUCCEEDED(encoder->AddValueString(kSettingResDll, m_ResDll.c_str()))) {
    WSTRING_tag text{0, nullptr};
    if (SUCCEEDED(encoder->GetText(&text)) && text.pszText) m_ConfigText = text.pszText;
    if (text.pszText) CoTaskMemFree(text.pszText);
  }
  return BaseModule::BeforeDestroy();
}

}  // namespace qx::textedit
