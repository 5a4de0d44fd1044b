// The framework's message box: button captions in the product's language (Russian or English)
// rather than the desktop's, "to all" buttons, a "Don't ask/tell me again" check box, a help
// button bound to a help topic and a folding details area. Built on qx::ui::MessageBoxDialog.
#pragma once

#include <functional>
#include <string>

#include "qx/types.h"
#include "qx/ui/messagebox.h"

// The framework's own type flags, above the standard MB_ bits.
inline constexpr UINT MB_LMB_ASKCHECKBOX = 0x01000000;   // "Don't ask me again"
inline constexpr UINT MB_LMB_TELLCHECKBOX = 0x02000000;  // "Don't tell me again" (only without the ask box)
inline constexpr UINT MB_LMB_YESTOALL = 0x04000000;      // "Yes to all" after Yes
inline constexpr UINT MB_LMB_NOTOALL = 0x08000000;       // "No to all" after No
inline constexpr UINT MB_LMB_DETAILS = 0x20000000;       // the details area
inline constexpr UINT MB_LMB_NOBEEP = 0x80000000;        // no sound when the box opens
// Button sets beyond the standard ones.
inline constexpr UINT MB_LMB_CONTINUEABORT = 0x8;

// Result bits added to the button id when the check box was ticked.
inline constexpr int LMB_ASKCHECKED = 0x01000000;
inline constexpr int LMB_TELLCHECKED = 0x02000000;

// Button ids of the framework's box beyond the standard IDOK ... IDNO.
inline constexpr int LMB_IDCONTINUE = 10;
inline constexpr int LMB_IDYESTOALL = 11;
inline constexpr int LMB_IDNOTOALL = 12;
inline constexpr int LMB_IDHELP = 300;
// Ids of the box's other controls.
inline constexpr int LMB_IDICON = 1000;
inline constexpr int LMB_IDTEXT = 1001;
inline constexpr int LMB_IDDETAILSBUTTON = 9014;
inline constexpr int LMB_IDDETAILSPANE = 5556;
inline constexpr int LMB_IDCHECKBOX = 5555;

namespace qx::fw {

// The entries of the caption table, in table order.
enum class LangCaption {
  OK,
  Cancel,
  Ignore,
  Retry,
  Abort,
  Help,
  Yes,
  No,
  Continue,
  AskCheckBox,
  TellCheckBox,
  YesToAll,
  NoToAll,
  DetailsClosed,
  DetailsOpen,
};
inline constexpr int kLangCaptionCount = 15;
// At most this many characters of a caption are shown.
inline constexpr size_t kLangCaptionMaxChars = 99;
// The box's title is cut at this many characters, its text and details at kLangMessageBoxMaxText.
inline constexpr size_t kLangMessageBoxMaxCaption = 1023;
inline constexpr size_t kLangMessageBoxMaxText = 65535;

// The caption in the box's language: 1049 gives Russian, every other language English.
std::u16string LangMessageBoxCaption(LANGID lang, LangCaption entry);

// The box that LangMessageBox shows for these arguments (lang already resolved, not 0): the
// buttons of the set with their ids and captions, the default button, the icon, the check box,
// the details area and what Escape answers. Escape answers every set: Cancel, else No, else
// Abort (Abort/Retry/Ignore and Continue/Abort), else OK.
qx::ui::MessageBoxOptions LangMessageBoxOptions(const char16_t* pszText, const char16_t* pszCaption, UINT uType,
                                                DWORD dwContextHelpId, const char16_t* pszHelpFile,
                                                const char16_t* pszDetails, LANGID lang);

// The result of a closed box: the button id plus the bit of the ticked check box of its type.
int LangMessageBoxResult(UINT uType, int buttonId, bool checked);

// Opens help topic dwContextId of a help file. The default opens the file (an HTML file) with
// the desktop's browser, the topic as the URL fragment; tests and embedding programs replace it.
// An empty function restores the default.
using HelpContextHandler = std::function<void(const std::u16string& helpFile, DWORD contextId)>;
void SetHelpContextHandler(HelpContextHandler handler);
void ShowHelpContext(const std::u16string& helpFile, DWORD contextId);

}  // namespace qx::fw

// Shows the box modally and returns the id of the button that closed it, plus LMB_ASKCHECKED or
// LMB_TELLCHECKED when the check box was ticked. A null owner gives a box of no window; a null or
// empty caption is shown as "Error"; language 0 is the user's language. A system-modal error box
// (MB_ICONERROR with MB_SYSTEMMODAL) is the plain MessageBoxW. Callable from any thread: a
// worker's box is shown by the user-interface thread while the worker waits.
int LangMessageBox(HWND hOwner, const char16_t* pszText, const char16_t* pszCaption, UINT uType,
                   DWORD dwContextHelpId, const char16_t* pszHelpFile, const char16_t* pszDetails, LANGID lang);

// The text and caption as string ids of the default resource library in the loader's language;
// MB_HELP is added with a help context, MB_LMB_DETAILS with a details text. No help file.
int ResMessageBox(HWND hOwner, UINT nTextId, UINT nCaptionId, DWORD dwContextHelpId, const char16_t* pszDetails,
                  UINT uType);
