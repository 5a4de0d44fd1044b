// Structure text files of the container tree: export, import and the import's header check.
#include "structfile.h"

#include <filesystem>

#include "cmdsupport.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qx/textread.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qxcont/objcont.h"
#include "qxcont/records.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxutilcls/textcoder.h"
#include "stree.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"

namespace treedesk {

namespace {

// Shared by the text decoder and the file transfer object, so each may be served in-process, by a
// local server or by a remote one.
constexpr DWORD kStructAnyServer = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
// The reference data class of the container (its system of units).
constexpr CLSID kStructRefDataClass = {0xC9021FD1, 0x7B3C, 0x11D5, {0x80, 0xBA, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}};

// Adds the text of the HRESULT to the box, so two failures that share one message id can still be
// told apart.
void exportError(UINT id, HRESULT hr) {
  ResMessageBox(nullptr, id, 15025, 0, CmdHResultText(hr).c_str(), MB_OK | MB_ICONWARNING);
}

// The detail is optional: callers with no reason to add leave it null and the box gets the message
// id alone.
void importError(UINT id, const char16_t* detail = nullptr) {
  ResMessageBox(nullptr, id, 15020, 0, detail, MB_OK | MB_ICONWARNING);
}

}  // namespace

// Decodes into a local string first, so on failure the caller's text keeps its old contents.
HRESULT ReadTextFile(const std::u16string& path, std::u16string& text) {
  std::u16string decoded;
  const HRESULT hr =
      qx::readBoundedUtf8File(std::filesystem::path(qx::toUtf8(path)), qx::kStructTextMaxBytes, decoded);
  if (FAILED(hr)) return hr;
  qx::DropStructBrace(decoded);
  text = std::move(decoded);
  return S_OK;
}

// Fields the text doesn't supply keep the values the caller's header came with. A missing HEADER
// section is no error: S_OK then means only that the text could be loaded into the decoder.
HRESULT ParseStructHeader(const std::u16string& text, StructFileHeader& header) {
  qx::ComPtr<ITextDecoder> decoder;
  HRESULT hr = CoCreateInstance(CLSID_TextDecoder, nullptr, kStructAnyServer, IID_ITextDecoder, decoder.put_void());
  if (FAILED(hr)) return hr;
  if (!decoder) return E_NOINTERFACE;
  qx::ComPtr<ITextDecoderExt2> sections;
  hr = decoder->QueryInterface(IID_ITextDecoderExt2, sections.put_void());
  if (FAILED(hr)) return hr;
  DWORD position = 0;
  hr = sections->SetTextSections(text.c_str(), kStructHeaderSections, &position);
  if (FAILED(hr)) return hr;
  DWORD count = 0;
  // Without a count no item can be looked up, so this ends like a text without a header: S_OK,
  // with the fields untouched.
  if (FAILED(decoder->GetCount(&count))) return S_OK;
  // Sections are flat: a section's values follow its header item up to the next section.
  for (DWORD i = 0; i < count; ++i) {
    DWORD kind = 0;
    char16_t name[16] = {};
    DWORD cch = 0;
    if (decoder->GetValueByIndex(i, &kind, 16, name, &cch, 0, nullptr, nullptr) != S_OK) continue;
    // The length counts the terminating null: HEADER has 6 letters, so cch must be 7.
    if (kind != TEXTKIND_SECTION || cch != 7 || std::u16string(name) != u"HEADER") continue;
    if (i + 1 >= count) break;
    // The end is exclusive, while FindItem takes an inclusive last index. With 10 items, HEADER at
    // 0 and the next section at 4, end is 4 and the values are looked up in 1 to 3. If no section
    // follows, end stays 10 and the range is 1 to 9.
    DWORD end = count;
    if (decoder->FindItem(i + 1, count - 1, TEXTKIND_SECTION, nullptr, &end) != S_OK) end = count;
    // A HEADER directly followed by another section has no values, and the searches below would
    // get a range whose last index lies before its first.
    if (end <= i + 1) break;
    // Writes to out only when the item is found, read with S_OK and filled with all bytes of a
    // LONG. Reading into the local v keeps a partial read out of the header.
    const auto number = [&](const char16_t* valueName, LONG& out) {
      DWORD at = 0;
      if (decoder->FindItem(i + 1, end - 1, TEXTKIND_DWORD | TEXTKIND_INT, valueName, &at) != S_OK) return;
      DWORD cb = 0;
      LONG v = 0;
      if (decoder->GetValueByIndex(at, nullptr, 0, nullptr, nullptr, sizeof v, reinterpret_cast<BYTE*>(&v), &cb) ==
              S_OK &&
          cb >= sizeof v)
        out = v;
    };
    number(u"VER_MAJOR", header.version);
    number(u"LOCALE_ID", header.language);
    DWORD at = 0;
    if (decoder->FindItem(i + 1, end - 1, TEXTKIND_STRING, u"SIGNATURE", &at) == S_OK) {
      qx::WStringHolder sig;
      // Only this exact signature gives 2, and any other string that can be read gives 1. A
      // missing signature leaves units as it was.
      if (decoder->GetStringAt(at, nullptr, sig.get()) == S_OK) header.units = sig.text() == u"QX-STANDARD(Fps)" ? 2 : 1;
    }
    break;
  }
  return S_OK;
}

// Checks run in the order version, units, language, and the first mismatch decides. A file that is
// too new and also in another language reports only 17523. On 0 neither msgId nor style is
// written.
int DecideStructHeader(const StructFileHeader& header, LONG containerUnits, LANGID uiLanguage, UINT* msgId,
                       UINT* style) {
  if (header.version > kStructVersionMax) {
    *msgId = 17523;
    *style = MB_OK | MB_ICONWARNING;
    return 1;
  }
  if (header.units != containerUnits) {
    *msgId = 17524;
    *style = MB_OK | MB_ICONWARNING;
    return 1;
  }
  if (header.language != static_cast<LONG>(uiLanguage)) {
    *msgId = 15029;
    *style = MB_YESNO | MB_ICONQUESTION;
    return 1;
  }
  return 0;
}

// The result has three outcomes: a failure code, 0 for a matching header, or 1 when msgId and
// style describe a box to show. 1 is a success code (S_FALSE), so SUCCEEDED alone doesn't mean the
// import may go ahead.
HRESULT CheckImportHeader(IObjectContainer* container, const std::u16string& path, UINT* msgId, UINT* style,
                          LANGID uiLanguage) {
  std::u16string text;
  HRESULT hr = ReadTextFile(path, text);
  // These two codes pass through unchanged because ImportStructureFrom has a message for each;
  // other read failures become E_FAIL.
  if (hr == qx::kTextTooLarge || hr == qx::kTextNotUtf8) return hr;
  if (FAILED(hr)) return E_FAIL;
  if (!container) return E_POINTER;
  qx::ComPtr<IObjectContainerGlobals> globals;
  hr = container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  if (!globals) return E_NOINTERFACE;
  qx::ComPtr<IQX_SystemOfUnits> units;
  hr = globals->OpenGlobalObject(kStructRefDataClass, IID_IQX_SystemOfUnits, units.put_void());
  if (FAILED(hr)) return hr;
  if (!units) return E_NOINTERFACE;
  LONG system = 1;
  hr = units->GetCurrentSystem(&system);
  if (FAILED(hr)) return hr;
  StructFileHeader header;
  hr = ParseStructHeader(text, header);
  if (FAILED(hr)) return hr;
  // A language of 0 stands for the language of the loaded resources.
  if (uiLanguage == 0) uiLanguage = TResLoader().Language();
  return DecideStructHeader(header, system, uiLanguage, msgId, style);
}

// On success the caller owns the one reference handed over by detach. On failure the output is
// null and the local pointer releases the object.
HRESULT OpenTransferFile(const std::u16string& path, LONG mode, IFileTransferSync** ppFile) {
  if (!ppFile) return E_POINTER;
  *ppFile = nullptr;
  qx::ComPtr<IFileTransferSync> file;
  HRESULT hr = CoCreateInstance(CLSID_FileTransferSync, nullptr, kStructAnyServer, IID_IFileTransferSync,
                                file.put_void());
  if (FAILED(hr)) return hr;
  if (!file) return E_NOINTERFACE;
  // The path and mode must be set before Latch is called.
  if (FAILED(hr = file->Configure(mode, path.c_str()))) return hr;
  if (FAILED(hr = file->Latch())) return hr;
  *ppFile = file.detach();
  return S_OK;
}

HRESULT expFileCreator::NewFile(IFileTransferSync** ppFile) {
  return OpenTransferFile(m_path, FILETRANSFER_MODE_WRITE, ppFile);
}

// ---- the tree form's commands ----

UINT TZELTSimpleContainerTreeForm::ExportStructureTo(const std::u16string& path) {
  TTreeNode* node = m_pTree->Selected();
  IObjectContainer* c = m_pTree->m_pContainer;
  // 0 means nothing was tried and no box was shown; otherwise the result is the id of the message
  // the user saw.
  if (!node || !node->data || !c) return 0;
  auto creator = qx::makeObject<expFileCreator>(path);
  qx::ComPtr<IObjectInterface> object;
  qx::ComPtr<IExportStruct> exporter;
  HRESULT hr = c->OpenObject(&node->data->objid, nullptr, IID_IObjectInterface, object.put_void(), 0);
  // Turning success with a null pointer into a failure lets the SUCCEEDED tests below guard each
  // dereference.
  if (SUCCEEDED(hr) && !object) hr = E_NOINTERFACE;
  if (SUCCEEDED(hr)) hr = object->GetObjectInterface(CLSID_ExpTxtStruct, IID_IExportStruct, exporter.put_void());
  if (SUCCEEDED(hr) && !exporter) hr = E_NOINTERFACE;
  if (FAILED(hr)) {
    exportError(15026, hr);
    return 15026;
  }
  {
    StatusScope<> status(m_pTree->m_pFrame, c);
    status.SetText(CmdText(10614));
    TWaitCursor wait;
    hr = exporter->Export(creator.get());
  }
  if (FAILED(hr)) {
    exportError(15027, hr);
    return 15027;
  }
  ResMessageBox(nullptr, 15028, 15025, 0, nullptr, MB_OK | MB_ICONINFORMATION);
  return 15028;
}

UINT TZELTSimpleContainerTreeForm::ImportStructureFrom(const std::u16string& path) {
  TTreeNode* node = m_pTree->Selected();
  IObjectContainer* c = m_pTree->m_pContainer;
  if (!node || !node->data || !c) return 0;
  UINT msgId = 0, style = 0;
  HRESULT hr = CheckImportHeader(c, path, &msgId, &style);
  // A file that is too large or not text at all is named as such, before anything changes.
  if (hr == qx::kTextTooLarge || hr == qx::kTextNotUtf8) {
    const UINT id = hr == qx::kTextTooLarge ? kStructMsgTooLarge : kStructMsgNotText;
    importError(id);
    return id;
  }
  if (FAILED(hr)) {
    // A header that cannot be checked is never imported: the reason goes with the box.
    importError(15022, CmdHResultText(hr).c_str());
    return 15022;
  }
  if (hr == 1) {
    const std::u16string text = CmdText(msgId), caption = CmdText(15020);
    // Messages 17523 and 17524 come with MB_OK, which can't return IDYES, so they always end the
    // import. Only the language question, 15029, can be answered with Yes to continue.
    if (MessageBoxW(nullptr, text.c_str(), caption.c_str(), style) != IDYES) return msgId;
  }
  const OBJID target = node->data->objid;
  qx::ComPtr<IObjectInterface> object;
  qx::ComPtr<IImportStruct> importer;
  hr = c->OpenObject(&target, nullptr, IID_IObjectInterface, object.put_void(), 0);
  if (SUCCEEDED(hr) && !object) hr = E_NOINTERFACE;
  if (SUCCEEDED(hr)) hr = object->GetObjectInterface(CLSID_ImpTxtStruct, IID_IImportStruct, importer.put_void());
  if (SUCCEEDED(hr) && !importer) hr = E_NOINTERFACE;
  if (FAILED(hr)) {
    importError(15022);
    return 15022;
  }
  qx::ComPtr<IFileTransferSync> source;
  // The source is opened before the journal is committed, so a file that can't be opened costs the
  // user no undo steps.
  if (FAILED(OpenTransferFile(path, FILETRANSFER_MODE_READ, source.put()))) {
    importError(15021);
    return 15021;
  }
  {
    TWaitCursor wait;
    // Nothing done in the tree before the import can be undone after it.
    m_pTree->CommitJournal();
    UpdateUndoItem(-1);
    StatusScope<> status(m_pTree->m_pFrame, importer.get());
    status.SetText(CmdText(10615));
    hr = importer->Import(source.get());
    // Releases this function's reference to the file before the tree is reloaded.
    source.reset();
    // The reload runs before hr is tested, so the tree is read again after a failed import too.
    m_pTree->LoadChildren(nullptr, m_pTree->rootObject(), 1);
    if (!m_pTree->model()->roots().empty()) m_pTree->Select(m_pTree->model()->roots().front());
  }
  if (FAILED(hr)) {
    importError(15023);
    return 15023;
  }
  ResMessageBox(nullptr, 15024, 15020, 0, nullptr, MB_OK | MB_ICONINFORMATION);
  return 15024;
}

void TZELTSimpleContainerTreeForm::miExportClick() {
  TTreeNode* node = m_pTree->Selected();
  if (!node || !node->data || !CommandAllowed(u"EXPORT", true)) return;
  std::u16string name(261, u'\0');
  DWORD cch = 0;
  IObjectContainer* c = m_pTree->m_pContainer;
  // The buffer string is 261 characters long whatever the name's length, so it is cut at the first
  // null. If the name can't be read it is emptied, and the fallback below applies.
  if (c && SUCCEEDED(c->GetObjectName(&node->data->objid, 261, name.data(), &cch)))
    name.resize(std::char_traits<char16_t>::length(name.c_str()));
  else
    name.clear();
  if (name.empty()) name = u"Structure";
  qx::ui::FileDialogOptions o;
  o.title = CmdText(12242);
  o.filter = CmdText(12247);
  o.defaultSuffix = CmdText(12245);
  o.fileName = qx::ui::proposedFileName(name, o.defaultSuffix);
  o.mustExist = false;
  const auto chosen = qx::ui::showSaveFileDialog(o, this);
  if (!chosen || chosen->empty()) return;
  if (!ConfirmLongOperation(12242, 12170)) return;
  // The result can be ignored, since ExportStructureTo shows its own message boxes.
  ExportStructureTo(*chosen);
}

void TZELTSimpleContainerTreeForm::miImportClick() {
  if (!CommandAllowed(u"IMPORT", true)) return;
  qx::ui::FileDialogOptions o;
  o.title = CmdText(12243);
  o.filter = CmdText(12246);
  o.defaultSuffix = CmdText(12244);
  o.mustExist = true;
  const auto chosen = qx::ui::showOpenFileDialog(o, this);
  if (!chosen || chosen->empty()) return;
  if (!ConfirmLongOperation(12243, 12170)) return;
  ImportStructureFrom(*chosen);
}

}  // namespace treedesk
