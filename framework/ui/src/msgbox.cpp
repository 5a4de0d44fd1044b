// The language message box: the caption table, the box's buttons from its type flags, and the
// calls that show it.
#include "qxfwui/msgbox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include <algorithm>
#include <mutex>

#include "qx/ui/text.h"
#include "qxfw/registry.h"

namespace qx::fw {

namespace {

// English and Russian columns of the caption table.
constexpr const char16_t* kCaptions[kLangCaptionCount][2] = {
    {u"OK", u"OK"},
    {u"Cancel", u"Отмена"},
    {u"&Ignore", u"Игнорировать"},
    {u"&Retry", u"Повторить"},
    {u"&Abort", u"Прервать"},
    {u"&Help", u"Помощь"},
    {u"&Yes", u"Да"},
    {u"&No", u"Нет"},
    {u"&Continue", u"Продолжить"},
    {u"Don't ask me again", u"Больше не спрашивать"},
    {u"Don't tell me again", u"Больше не показывать"},
    {u"Yes to &All", u"'Да' для всех"},
    {u"No to A&ll", u"'Нет' для всех"},
    {u"Show &Details >>", u"Подробности >>"},
    {u"Hide &Details <<", u"Подробности <<"},
};

struct HelpHandlerSlot {
  std::mutex mutex;  // guards handler
  HelpContextHandler handler;
};

// As the slot is never destroyed, its mutex stays usable even for code that runs while other
// statics are being torn down.
HelpHandlerSlot& helpHandlerSlot() {
  static HelpHandlerSlot* slot = new HelpHandlerSlot;  // lives to the end of the process
  return *slot;
}

std::u16string text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace

// Any language other than LANG_RUSSIAN_RUSSIA gets the English column. An entry outside the table
// gives an empty string, and a long caption is cut to kLangCaptionMaxChars.
std::u16string LangMessageBoxCaption(LANGID lang, LangCaption entry) {
  const int i = static_cast<int>(entry);
  if (i < 0 || i >= kLangCaptionCount) return {};
  std::u16string s = kCaptions[i][lang == LANG_RUSSIAN_RUSSIA ? 1 : 0];
  if (s.size() > kLangCaptionMaxChars) s.resize(kLangCaptionMaxChars);
  return s;
}

// Translates the flags into box options without showing anything. The button set is settled before
// the Escape button, which is looked up in it. Captions are supplied for all known buttons,
// whether or not the set uses them.
qx::ui::MessageBoxOptions LangMessageBoxOptions(const char16_t* pszText, const char16_t* pszCaption, UINT uType,
                                                DWORD dwContextHelpId, const char16_t* pszHelpFile,
                                                const char16_t* pszDetails, LANGID lang) {
  auto caption = [lang](LangCaption e) { return LangMessageBoxCaption(lang, e); };
  qx::ui::MessageBoxOptions o;
  o.text = text(pszText).substr(0, kLangMessageBoxMaxText);
  // A null or empty caption becomes "Error" whatever the language.
  o.caption = pszCaption && *pszCaption ? std::u16string(pszCaption).substr(0, kLangMessageBoxMaxCaption)
                                        : std::u16string(u"Error");

  // The icon number sits in bits 4 to 7, so MB_ICONWARNING, 0x30, gives 3.
  switch ((uType & MB_ICONMASK) >> 4) {
    case 1: o.icon = qx::ui::MessageBoxIcon::Error; break;
    case 2: o.icon = qx::ui::MessageBoxIcon::Question; break;
    case 3: o.icon = qx::ui::MessageBoxIcon::Warning; break;
    case 4: o.icon = qx::ui::MessageBoxIcon::Information; break;
    default: o.icon = qx::ui::MessageBoxIcon::None; break;
  }

  std::vector<int>& ids = o.customButtons;
  // The "to all" buttons come directly after their plain ones and so shift the numbers of those
  // that follow. With both flags, MB_YESNOCANCEL makes Yes, Yes to All, No, No to All, Cancel, and
  // No is then the third button instead of the second.
  auto yesNo = [&] {
    ids.push_back(IDYES);
    if (uType & MB_LMB_YESTOALL) ids.push_back(LMB_IDYESTOALL);
    ids.push_back(IDNO);
    if (uType & MB_LMB_NOTOALL) ids.push_back(LMB_IDNOTOALL);
  };
  switch (uType & MB_TYPEMASK) {
    case MB_OKCANCEL: ids = {IDOK, IDCANCEL}; break;
    case MB_ABORTRETRYIGNORE: ids = {IDABORT, IDRETRY, IDIGNORE}; break;
    case MB_YESNOCANCEL: yesNo(); ids.push_back(IDCANCEL); break;
    case MB_YESNO: yesNo(); break;
    case MB_RETRYCANCEL: ids = {IDRETRY, IDCANCEL}; break;
    case MB_LMB_CONTINUEABORT: ids = {LMB_IDCONTINUE, IDABORT}; break;
    default: ids = {IDOK}; break;  // MB_OK and every set the box does not know
  }
  o.buttonTexts = {
      {IDOK, caption(LangCaption::OK)},
      {IDCANCEL, caption(LangCaption::Cancel)},
      {IDABORT, caption(LangCaption::Abort)},
      {IDRETRY, caption(LangCaption::Retry)},
      {IDIGNORE, caption(LangCaption::Ignore)},
      {IDYES, caption(LangCaption::Yes)},
      {IDNO, caption(LangCaption::No)},
      {LMB_IDCONTINUE, caption(LangCaption::Continue)},
      {LMB_IDYESTOALL, caption(LangCaption::YesToAll)},
      {LMB_IDNOTOALL, caption(LangCaption::NoToAll)},
      {IDHELP, caption(LangCaption::Help)},
  };

  // Bits 8-11 name the default button 1 to 6 among the push buttons in the order they are made
  // (the set, Help, Details); a number past the last falls back to the first.
  o.defaultButton = static_cast<int>((uType & MB_DEFMASK) >> 8);

  // Escape answers every set as its Cancel or No button would; a set with neither is ended by
  // its Abort button, and the OK box by OK.
  o.escapeButton = IDOK;
  // The order of this list decides, not the order of the buttons: MB_YESNOCANCEL has both IDNO and
  // IDCANCEL and gets IDCANCEL.
  for (int id : {IDCANCEL, IDNO, IDABORT})
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
      o.escapeButton = id;
      break;
    }

  if (uType & MB_HELP) {
    o.helpButton = true;
    const std::u16string file = text(pszHelpFile);
    // The lambda holds its own copy of the file name, so it does not depend on the caller's buffer
    // when Help is pressed.
    if (!file.empty()) o.onHelp = [file, dwContextHelpId] { ShowHelpContext(file, dwContextHelpId); };
  }
  // If both check box flags are set, the "ask" text wins. LangMessageBoxResult tests them in the
  // same order, so the result matches the text that was shown.
  if (uType & MB_LMB_ASKCHECKBOX)
    o.checkBoxText = caption(LangCaption::AskCheckBox);
  else if (uType & MB_LMB_TELLCHECKBOX)
    o.checkBoxText = caption(LangCaption::TellCheckBox);
  if (uType & MB_LMB_DETAILS) {
    o.details = text(pszDetails).substr(0, kLangMessageBoxMaxText);
    o.detailsButtonText = caption(LangCaption::DetailsClosed);
    o.detailsOpenButtonText = caption(LangCaption::DetailsOpen);
  }
  o.systemModal = (uType & MB_SYSTEMMODAL) != 0;
  return o;
}

// A ticked check box is reported as an offset added to the button id, so callers that use one of
// these flags must allow for it before comparing with IDYES and the like.
int LangMessageBoxResult(UINT uType, int buttonId, bool checked) {
  if (!checked) return buttonId;
  if (uType & MB_LMB_ASKCHECKBOX) return buttonId + LMB_ASKCHECKED;
  if (uType & MB_LMB_TELLCHECKBOX) return buttonId + LMB_TELLCHECKED;
  return buttonId;
}

// Setting an empty handler brings back the default behaviour of ShowHelpContext.
void SetHelpContextHandler(HelpContextHandler handler) {
  auto& slot = helpHandlerSlot();
  std::lock_guard lock(slot.mutex);
  slot.handler = std::move(handler);
}

void ShowHelpContext(const std::u16string& helpFile, DWORD contextId) {
  // The handler is copied under the lock and called after it is released, so it may call
  // SetHelpContextHandler itself without a deadlock.
  HelpContextHandler handler;
  {
    auto& slot = helpHandlerSlot();
    std::lock_guard lock(slot.mutex);
    handler = slot.handler;
  }
  if (handler) {
    handler(helpFile, contextId);
    return;
  }
  // Without a handler the desktop opens the file, with the context id as the URL fragment: id 42
  // gives "#42". An empty file name does nothing.
  if (helpFile.empty()) return;
  QUrl url = QUrl::fromLocalFile(qx::toQString(helpFile));
  url.setFragment(QString::number(contextId));
  QDesktopServices::openUrl(url);
}

}  // namespace qx::fw

int LangMessageBox(HWND hOwner, const char16_t* pszText, const char16_t* pszCaption, UINT uType,
                   DWORD dwContextHelpId, const char16_t* pszHelpFile, const char16_t* pszDetails, LANGID lang) {
  // These bits have their meaning only in this function's own box, so they are masked off before
  // MessageBoxW sees the flags. On that path the result is the plain button id, with no check box
  // offset.
  constexpr UINT kFrameworkBits = MB_LMB_ASKCHECKBOX | MB_LMB_TELLCHECKBOX | MB_LMB_YESTOALL | MB_LMB_NOTOALL |
                                  MB_LMB_DETAILS | MB_LMB_NOBEEP;
  // A system-modal error is the plain box of the desktop, without the framework's extras.
  if ((uType & MB_ICONMASK) == MB_ICONERROR && (uType & MB_SYSTEMMODAL))
    return MessageBoxW(hOwner, pszText, pszCaption && *pszCaption ? pszCaption : nullptr, uType & ~kFrameworkBits);

  // Zero stands for the user's default language and must be resolved before the options are built,
  // since the captions are picked by it.
  if (lang == 0) lang = qx::fw::UserDefaultLanguage();
  const qx::ui::MessageBoxOptions options =
      qx::fw::LangMessageBoxOptions(pszText, pszCaption, uType, dwContextHelpId, pszHelpFile, pszDetails, lang);
  // QApplication may only be used from the GUI thread, so calls from other threads make no sound.
  if (!(uType & MB_LMB_NOBEEP) && qx::ui::isGuiThread()) QApplication::beep();
  bool checked = false;
  const int id = qx::ui::showMessageBox(options, hOwner, &checked);
  return qx::fw::LangMessageBoxResult(uType, id, checked);
}

// A nonzero help id or a details pointer switches on its button by itself, so callers need not
// pass those flags. The loader's language goes along too, so the button captions follow the
// language of the loaded texts.
int ResMessageBox(HWND hOwner, UINT nTextId, UINT nCaptionId, DWORD dwContextHelpId, const char16_t* pszDetails,
                  UINT uType) {
  TResLoader loader;
  const wstrclass::wstring text = loader.w(nTextId);
  const wstrclass::wstring caption = loader.w(nCaptionId);
  if (dwContextHelpId) uType |= MB_HELP;
  if (pszDetails) uType |= MB_LMB_DETAILS;
  const std::u16string t(text.view()), c(caption.view());
  return LangMessageBox(hOwner, t.c_str(), c.c_str(), uType, dwContextHelpId, nullptr, pszDetails, loader.Language());
}
