// The action configuration text, the action names text, the structure texts, their blocks in the
// module's binary buffer and the cache file of that buffer.
#include <QString>
#include <QTreeWidgetItem>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "actionlist.h"
#include "qx/wholefile.h"
#include "qxutilcls/textcoder.h"

namespace {

// The pieces are joined as adjacent string literals, so fn must itself be a literal.
// FILES_TRACE("DecoderConfig") gives "[Config [ItemList_Config [TListsConfig::DecoderConfig] ] ] -
// ", including the two blanks at the end.
#define FILES_TRACE(fn) "[Config [ItemList_Config [TListsConfig::" fn "] ] ] -  "
constexpr const char* kTraceLoad = "[Config [ItemList_Config [TListsConfig::LoadActionStructToFile] ] ] - ( new .... delete ) in LoadActionStructToFile";
// The constants named Prefix are only the beginning of a message: Checked appends the text of the
// failed call. The others are complete messages.
constexpr const char* kAppendPrefix = FILES_TRACE("AppendActionStructToFile");
constexpr const char* kTraceAppendNoEncoder = FILES_TRACE("AppendActionStructToFile") "CoCreateInstance(CLSID_TextEncoder, ...)";
constexpr const char* kDecoderPrefix = FILES_TRACE("DecoderConfig");
constexpr const char* kTraceDecoderNoDecoder = FILES_TRACE("DecoderConfig") "CoCreateInstance(CLSID_TextDecoder, ...)";
constexpr const char* kTraceDecoderSetText = FILES_TRACE("DecoderConfig") "VData->SetText ";
constexpr const char* kEncoderPrefix = FILES_TRACE("EncoderConfig");
constexpr const char* kTraceEncoderNoEncoder = FILES_TRACE("EncoderConfig") "CoCreateInstance(CLSID_TextEncoder, ...)";
constexpr const char* kTraceStructNoDecoder = FILES_TRACE("DecoderStructure") "CoCreateInstance(CLSID_TextDecoder, ..)";
constexpr const char* kTraceStructNoEncoder = FILES_TRACE("EncoderStructure") "CoCreateInstance(CLSID_TextEncoder, ..)";
constexpr const char* kTraceStructAdd = FILES_TRACE("EncoderStructure")
    "VTreeEnc->AddSubHeaderText( CharToWide(Now->Name.c_str()).c_str(),CharToWide(TEXT.c_str()).c_str() )";
constexpr const char* kTraceStructText = FILES_TRACE("EncoderStructure") "VTreeEnc->GetText( &Text )";
#undef FILES_TRACE

// Reports a failed call of a text operation (not fatal); true when the call succeeded.
bool Checked(HRESULT hr, const char* prefix, const char* call) {
  // SUCCEEDED also accepts S_FALSE. Callers that need a value to be really there turn everything
  // but S_OK into E_FAIL before they call this.
  if (SUCCEEDED(hr)) return true;
  qx::fw::ShowInternalError((std::string(prefix) + call).c_str());
  return false;
}

// Takes over the text's memory: copies it, frees it and clears the structure, so that it can be
// passed to the next call and a later CoTaskMemFree on it does nothing. A null text gives an empty
// string.
std::u16string TakeText(WSTRING_tag& t) {
  std::u16string s = t.pszText ? std::u16string(t.pszText) : std::u16string();
  CoTaskMemFree(t.pszText);
  t = {};
  return s;
}

// The encoder's text, or empty (reported) when it cannot be taken.
std::u16string TextOf(ITextEncoder* encoder, const char* prefix, const char* call) {
  WSTRING_tag t{};
  if (!Checked(encoder->GetText(&t), prefix, call)) {
    // Frees whatever the failed call may have left; freeing null is allowed.
    CoTaskMemFree(t.pszText);
    return {};
  }
  return TakeText(t);
}

// Gives a null pointer on failure and reports nothing, because each caller has its own message for
// it.
qx::ComPtr<ITextEncoder> NewEncoder() {
  qx::ComPtr<ITextEncoder> e;
  if (FAILED(CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder, e.put_void())))
    return {};
  return e;
}

qx::ComPtr<ITextDecoder> NewDecoder() {
  qx::ComPtr<ITextDecoder> d;
  if (FAILED(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, d.put_void())))
    return {};
  return d;
}

// Joins a flag's name in the text with the member it stands for, so one table serves writing and
// reading in both the text and the binary form.
struct FlagName {
  const char* name;
  bool ActionStruct::* flag;
};
// The order of the entries is the order of the flags in the binary record, so changing it makes
// existing cache files read wrongly. The text form is read by name and does not depend on it, but
// no name may be contained in another of the same table, since ReadFlags searches for substrings.
constexpr FlagName kButtonFlags[] = {{"bfVisible", &ActionStruct::bfVisible},   {"bfEnabled", &ActionStruct::bfEnabled},
                                     {"bfDropDown", &ActionStruct::bfDropDown}, {"bfGrouped", &ActionStruct::bfGrouped},
                                     {"bfDown", &ActionStruct::bfDown},         {"bfAllowAllUp", &ActionStruct::bfAllowAllUp}};
constexpr FlagName kMenuFlags[] = {{"mfVisible", &ActionStruct::mfVisible},
                                   {"mfEnabled", &ActionStruct::mfEnabled},
                                   {"mfChecked", &ActionStruct::mfChecked},
                                   {"mfRadioItem", &ActionStruct::mfRadioItem}};

// Adds one blank for each flag, set or not, and the name only when it is set. With just bfVisible
// and bfDown set, the button text is a blank, bfVisible, four blanks, bfDown and a blank; with no
// flag set it is six blanks.
template <size_t N>
std::string FlagsText(const ActionStruct& a, const FlagName (&names)[N]) {
  std::string text;
  for (const auto& f : names) {
    text += ' ';
    if (a.*(f.flag)) text += f.name;
  }
  return text;
}

// Assigns each flag of the table, so a name that is absent clears its flag and an empty text
// clears them all. The search is case-sensitive and ignores how many blanks lie between the names.
template <size_t N>
void ReadFlags(std::string_view text, ActionStruct& a, const FlagName (&names)[N]) {
  for (const auto& f : names) a.*(f.flag) = text.find(f.name) != std::string_view::npos;
}

// A flag takes a whole 32-bit value in the buffer; ReadFlag takes any value but 0 as set.
void WriteFlag(TBinaryBuffer& b, bool v) { b.WriteUInt32(v ? 1 : 0); }
bool ReadFlag(TBinaryBuffer& b) {
  uint32_t v = 0;
  b.ReadUInt32(&v);
  return v != 0;
}
std::string ReadNarrow(TBinaryBuffer& b) {
  std::u16string s;
  b.ReadString(s);
  return NarrowOf(s);
}
// Turns the bit pattern back into a signed number: -1 is written as 0xFFFFFFFF and comes back as
// -1.
int32_t ReadSigned(TBinaryBuffer& b) {
  uint32_t v = 0;
  b.ReadUInt32(&v);
  return static_cast<int32_t>(v);
}

// The order of the writes is the record format, as the fields carry no tags. ReadConfigFromBuffer
// reads them in the same order with the matching calls, so a change here needs the same change
// there.
void WriteRecord(TBinaryBuffer& b, const std::string& name, const ActionStruct& a) {
  b.WriteString(WideOf(name));
  WriteFlag(b, a.Visible);
  WriteFlag(b, a.Enabled);
  WriteFlag(b, a.Active);
  b.WriteUInt32(static_cast<uint32_t>(a.Caption));
  b.WriteString(WideOf(a.BtnGlyph));
  for (const auto& f : kButtonFlags) WriteFlag(b, a.*(f.flag));
  b.WriteInt32(a.ButtonIndex);
  b.WriteUInt32(static_cast<uint32_t>(a.GroupIndex));
  b.WriteUInt32(static_cast<uint32_t>(a.ItemCaption));
  b.WriteString(WideOf(a.ShortCut));
  for (const auto& f : kMenuFlags) WriteFlag(b, a.*(f.flag));
  b.WriteString(WideOf(a.ItGlyph));
}

// The file replaced by the text, whole: a write that fails (a full disk) leaves the file as it was.
bool ReplaceWhole(const std::string& fileName, const std::string& text) {
  return SUCCEEDED(qx::replaceFileWhole(
      fileName, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
}

}  // namespace

std::string ButtonFlagsText(const ActionStruct& a) { return FlagsText(a, kButtonFlags); }
std::string MenuFlagsText(const ActionStruct& a) { return FlagsText(a, kMenuFlags); }
void ReadButtonFlags(std::string_view text, ActionStruct& a) { ReadFlags(text, a, kButtonFlags); }
void ReadMenuFlags(std::string_view text, ActionStruct& a) { ReadFlags(text, a, kMenuFlags); }

// ---- files ----

std::string TListsConfig::LoadActionStructToFile(const std::string& fileName) {
  // Reads the file and returns its bytes unchanged, line breaks included. A file that is missing,
  // not a regular file, not openable or empty gives an empty string without a report; only a read
  // that stops short is reported. LoadConfigCache reads the binary cache through this method too.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName, ec)) return {};
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg gives -1 on failure, so this covers both an empty file and one whose size cannot be
  // found.
  if (size <= 0) return {};
  std::string text(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(text.data(), size)) {
    qx::fw::FatalInternalError(kTraceLoad);
    return {};
  }
  return text;
}

bool TListsConfig::SaveActionStructToFile(const std::string& text, const std::string& fileName) {
  // Without an owner there is no restriction; with one, its answer decides before the file is
  // touched.
  if (Owner && !Owner->CanRewriteFiles()) return false;
  return ReplaceWhole(fileName, text);
}

bool TListsConfig::AppendActionStructToFile(const std::string& name, const std::string& fileName) {
  if (Owner && Owner->RunsFromCache()) return false;
  // Two encoders are enough: sub builds the BUTTON and ITEM sections one after the other, encoder
  // collects them, and sub then wraps the finished action in a section with the action's name.
  qx::ComPtr<ITextEncoder> encoder = NewEncoder();
  qx::ComPtr<ITextEncoder> sub = encoder ? NewEncoder() : nullptr;
  if (!encoder || !sub) {
    qx::fw::FatalInternalError(kTraceAppendNoEncoder);
    return false;
  }
  const char* p = kAppendPrefix;
  Checked(encoder->AddValueLong(u"CAPTION", 0), p, "VEncoder->AddValueLong( L\"CAPTION\",0 )");
  Checked(encoder->AddValueString(u"ACTIVE", u"FALSE"), p, "VEncoder->AddValueString( L\"ACTIVE\",L\"FALSE\" )");
  Checked(sub->AddValueString(u"GLYPH", u""), p, "VSubEncoder->AddValueString( L\"GLYPH\",L\"\" )");
  Checked(sub->AddValueString(u"FLAGS", u""), p, "VSubEncoder->AddValueString( L\"FLAGS\",L\"\" )");
  std::u16string text = TextOf(sub.get(), p, "VSubEncoder->GetText( &Wtext )");
  Checked(encoder->AddSubHeaderText(u"BUTTON", text.c_str()), p, "VEncoder->AddSubHeaderText( L\"BUTTON\",Wtext.c_str() )");
  // Without this the ITEM section would start with the values of the BUTTON section.
  Checked(sub->Clear(), p, "VSubEncoder->Clear() ");
  Checked(sub->AddValueString(u"GLYPH", u""), p, "VSubEncoder->AddValueString( L\"GLYPH\",L\"\" )");
  Checked(sub->AddValueString(u"FLAGS", u""), p, "VSubEncoder->AddValueString( L\"FLAGS\",L\"\" )");
  Checked(sub->AddValueLong(u"ITEMCAPTION", 0), p, "VSubEncoder->AddValueLong( L\"ITEMCAPTION\",0 )");
  Checked(sub->AddValueString(u"SHORTCUT", u""), p, "VSubEncoder->AddValueString( L\"SHORTCUT\",L\"\" )");
  Checked(sub->AddValueLong(u"GROUPINDEX", 0), p, "VSubEncoder->AddValueLong( L\"GROUPINDEX\",0 )");
  text = TextOf(sub.get(), p, "VSubEncoder->GetText( &Wtext1 )");
  Checked(encoder->AddSubHeaderText(u"ITEM", text.c_str()), p, "VEncoder->AddSubHeaderText( L\"ITEM\",Wtext1.c_str() )");
  // Emptied once more, as sub now becomes the outer level that holds the whole action under its
  // name.
  Checked(sub->Clear(), p, "VSubEncoder->Clear() ");
  text = TextOf(encoder.get(), p, "VEncoder->GetText( &Wtext2 )");
  sub->AddSubHeaderText(WideOf(name).c_str(), text.c_str());
  const std::string record = NarrowOf(TextOf(sub.get(), p, "VSubEncoder->GetText( &Wtext3 )"));

  // A file whose last line has no line break gets one first, so the record starts a line. The
  // file is written anew with the record, whole: a failed write (a full disk) leaves it as it was
  // rather than with a part of the record at its end.
  std::string whole;
  std::error_code missing;
  if (std::filesystem::exists(fileName, missing)) {
    std::ifstream in(fileName, std::ios::binary);
    // A file that exists but cannot be opened ends the call here; going on would replace its
    // content with the new record alone.
    if (!in) return false;
    whole.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return false;
  }
  // Only the last character is tested, so both kinds of line end count: "a" becomes "a", CR, LF
  // and the record, while a text ending in LF or CR LF is left as it is. A missing or empty file
  // gets the record without a leading break.
  if (!whole.empty() && whole.back() != '\n') whole += "\r\n";
  return ReplaceWhole(fileName, whole + record);
}

// ---- the action configuration text ----

std::string TListsConfig::EncoderConfig(std::string& names) {
  // Cleared before anything can fail, so an early return leaves both results empty.
  names.clear();
  if (!First) return {};
  qx::ComPtr<ITextEncoder> doc = NewEncoder();
  // Each encoder is created only if the one before it succeeded, so a single test and a single
  // report cover all three.
  qx::ComPtr<ITextEncoder> action = doc ? NewEncoder() : nullptr;
  qx::ComPtr<ITextEncoder> sub = action ? NewEncoder() : nullptr;
  if (!doc || !action || !sub) {
    qx::fw::FatalInternalError(kTraceEncoderNoEncoder);
    return {};
  }
  const char* p = kEncoderPrefix;
  const char* flagsCall = "VSubAction->AddValueString( L\"FLAGS\",CharToWide(flags.c_str()).c_str() )";
  // Each pass expects action and sub to be empty. They are shared by all entries, and the Clear
  // calls in the pass keep one action's values out of the next.
  for (ListItemConfig* e = First; e; e = e->Next) {
    const ActionStruct& a = e->ListItem;
    Checked(action->AddValueLong(u"CAPTION", a.Caption), p, "VAction->AddValueLong( L\"CAPTION\",TList->ListItem.Caption )");
    if (a.Active)
      Checked(action->AddValueString(u"ACTIVE", u"TRUE"), p, "VAction->AddValueString( L\"ACTIVE\",L\"TRUE\" )");
    else
      Checked(action->AddValueString(u"ACTIVE", u"FALSE"), p, "VAction->AddValueString( L\"ACTIVE\",L\"FALSE\" )");
    Checked(sub->AddValueString(u"GLYPH", WideOf(a.BtnGlyph).c_str()), p,
            "VSubAction->AddValueString( L\"GLYPH\",CharToWide(TList->ListItem.BtnGlyph.c_str()).c_str() )");
    Checked(sub->AddValueLong(u"INDEX", a.ButtonIndex), p, "VSubAction->AddValueLong( L\"INDEX\",TList->ListItem.ButtonIndex )");
    Checked(sub->AddValueString(u"FLAGS", WideOf(ButtonFlagsText(a)).c_str()), p, flagsCall);
    std::u16string text = TextOf(sub.get(), p, "VSubAction->GetText( &Text )");
    Checked(action->AddSubHeaderText(u"BUTTON", text.c_str()), p, "VAction->AddSubHeaderText( L\"BUTTON\",Text.c_str() )");
    // The same encoder now builds the ITEM section, so the BUTTON values have to go first.
    Checked(sub->Clear(), p, "VSubAction->Clear() ");
    Checked(sub->AddValueString(u"GLYPH", WideOf(a.ItGlyph).c_str()), p,
            "VSubAction->AddValueString( L\"GLYPH\",CharToWide(TList->ListItem.ItGlyph.c_str()).c_str() )");
    Checked(sub->AddValueString(u"FLAGS", WideOf(MenuFlagsText(a)).c_str()), p, flagsCall);
    Checked(sub->AddValueLong(u"ITEMCAPTION", a.ItemCaption), p,
            "VSubAction->AddValueLong( L\"ITEMCAPTION\",TList->ListItem.ItemCaption )");
    Checked(sub->AddValueString(u"SHORTCUT", WideOf(a.ShortCut).c_str()), p,
            "VSubAction->AddValueString( L\"SHORTCUT\",CharToWide(TList->ListItem.ShortCut.c_str()).c_str() )");
    Checked(sub->AddValueLong(u"GROUPINDEX", a.GroupIndex), p,
            "VSubAction->AddValueLong( L\"GROUPINDEX\",TList->ListItem.GroupIndex )");
    text = TextOf(sub.get(), p, "VSubAction->GetText( &Text2 )");
    Checked(action->AddSubHeaderText(u"ITEM", text.c_str()), p, "VAction->AddSubHeaderText( L\"ITEM\",Text2.c_str() )");
    Checked(sub->Clear(), p, "VSubAction->Clear() ");
    text = TextOf(action.get(), p, "VAction->GetText( &Text3 )");
    // TextOf has already copied the action's text, so the encoder can be emptied before that text
    // is added to the document.
    Checked(action->Clear(), p, "VAction->Clear() ");
    Checked(doc->AddSubHeaderText(WideOf(e->name).c_str(), text.c_str()), p,
            "VEncoder->AddSubHeaderText( CharToWide(TList->name.c_str()).c_str(),Text3.c_str() )");
    // The names text gets one line per action with an empty value to be filled in: the entry Open
    // gives "Open"="" and a line feed.
    names += '"' + e->name + "\"=\"\"\n";
  }
  return NarrowOf(TextOf(doc.get(), p, "VEncoder->GetText( &Text )"));
}

void TListsConfig::DecoderConfig(const std::string& text, TBinaryBuffer& buffer, bool write) {
  // When the decoder cannot be created or the text cannot be set, the method returns before it has
  // inserted anything into the list or written anything to the buffer, not even the count.
  qx::ComPtr<ITextDecoder> doc = NewDecoder();
  if (!doc) {
    qx::fw::FatalInternalError(kTraceDecoderNoDecoder);
    return;
  }
  if (FAILED(doc->SetText(WideOf(text).c_str()))) {
    qx::fw::FatalInternalError(kTraceDecoderSetText);
    return;
  }
  // The actions are the sub-sections at the start of the document.
  std::vector<std::pair<std::u16string, qx::ComPtr<ITextDecoder>>> actions;
  // All sections are collected before the first is decoded, because their number has to stand in
  // the buffer ahead of the records. The first index that gives no section ends the loop.
  for (DWORD i = 0;; ++i) {
    WSTRING_tag name{};
    qx::ComPtr<ITextDecoder> sub;
    // A result other than S_OK ends the list, S_FALSE included. The name may be filled even then
    // and is freed before leaving.
    if (doc->GetSubHeaderAt(i, &name, sub.put()) != S_OK || !sub) {
      CoTaskMemFree(name.pszText);
      break;
    }
    actions.emplace_back(TakeText(name), std::move(sub));
  }
  // ReadConfigFromBuffer takes this count first. With write off, the buffer is not touched.
  if (write) buffer.WriteUInt32(static_cast<uint32_t>(actions.size()));
  const char* p = kDecoderPrefix;
  for (auto& [wideName, dec] : actions) {
    ActionStruct a;
    LONG number = 0;
    // Anything but S_OK is turned into a failure, so a value that is not there is reported and the
    // field keeps the default of ActionStruct. The same pattern serves each field below.
    if (Checked(dec->GetValueLong(u"CAPTION", &number) == S_OK ? S_OK : E_FAIL, p,
                "VSubDecoder->GetValueLong( L\"CAPTION\",&ids_cap )"))
      a.Caption = number;
    // One structure serves all the string reads: TakeText empties it after each success.
    WSTRING_tag t{};
    // Only the exact text TRUE makes the action active; any other value, lower case included,
    // makes it inactive.
    if (Checked(dec->GetValueString(u"ACTIVE", &t) == S_OK ? S_OK : E_FAIL, p,
                "VSubDecoder->GetValueString( L\"ACTIVE\",&WS1 )"))
      a.Active = TakeText(t) == u"TRUE";
    qx::ComPtr<ITextDecoder> section;
    // The && binds tighter than the ?:, and section is tested only after the call has filled it,
    // so a call that returns S_OK without a section counts as a failure. The fields of a missing
    // section keep their defaults.
    if (Checked(dec->GetSubHeader(u"ITEM", section.put()) == S_OK && section ? S_OK : E_FAIL, p,
                "VSubDecoder->GetSubHeader( L\"ITEM\",&VSubDecoderE )")) {
      if (Checked(section->GetValueString(u"GLYPH", &t) == S_OK ? S_OK : E_FAIL, p,
                  "VSubDecoderE->GetValueString( L\"GLYPH\",&WS2 )"))
        a.ItGlyph = NarrowOf(TakeText(t));
      if (Checked(section->GetValueString(u"FLAGS", &t) == S_OK ? S_OK : E_FAIL, p,
                  "VSubDecoderE->GetValueString( L\"FLAGS\",&WS3 )"))
        ReadMenuFlags(NarrowOf(TakeText(t)), a);
      if (Checked(section->GetValueLong(u"ITEMCAPTION", &number) == S_OK ? S_OK : E_FAIL, p,
                  "VSubDecoderE->GetValueLong( L\"ITEMCAPTION\",&ids_cap )"))
        a.ItemCaption = number;
      if (Checked(section->GetValueString(u"SHORTCUT", &t) == S_OK ? S_OK : E_FAIL, p,
                  "VSubDecoderE->GetValueString( L\"SHORTCUT\",&WS4 )"))
        a.ShortCut = NarrowOf(TakeText(t));
      if (Checked(section->GetValueLong(u"GROUPINDEX", &number) == S_OK ? S_OK : E_FAIL, p,
                  "VSubDecoderE->GetValueLong( L\"GROUPINDEX\",&longval )"))
        a.GroupIndex = number;
    }
    if (Checked(dec->GetSubHeader(u"BUTTON", section.put()) == S_OK && section ? S_OK : E_FAIL, p,
                "VSubDecoder->GetSubHeader( L\"BUTTON\",&VSubDecoderE )")) {
      if (Checked(section->GetValueString(u"GLYPH", &t) == S_OK ? S_OK : E_FAIL, p,
                  "VSubDecoderE->GetValueString( L\"GLYPH\",&WS5 )"))
        a.BtnGlyph = NarrowOf(TakeText(t));
      if (Checked(section->GetValueLong(u"INDEX", &number) == S_OK ? S_OK : E_FAIL, p,
                  "VSubDecoderE->GetValueLong( L\"INDEX\",(long*)&(ActionStruct.ButtonIndex) )"))
        a.ButtonIndex = number;
      if (Checked(section->GetValueString(u"FLAGS", &t) == S_OK ? S_OK : E_FAIL, p,
                  "VSubDecoderE->GetValueString( L\"FLAGS\",&WS6 )"))
        ReadButtonFlags(NarrowOf(TakeText(t)), a);
    }
    // Frees what a failed last read may have left in t; after a successful one the pointer is
    // null.
    CoTaskMemFree(t.pszText);
    // Must follow the reading of both flag sections and come before the entry is inserted and
    // written, as both take over the derived state.
    a.RecomputeState();
    const std::string name = NarrowOf(wideName);
    ListInsert(name, a);
    // Written once for each action counted above, so the count and the number of records agree.
    if (write) WriteRecord(buffer, name, a);
  }
}

void TListsConfig::ReadConfigFromBuffer(TBinaryBuffer& buffer) {
  uint32_t n = 0;
  // The read gives 0 on success. Without a count nothing is inserted.
  if (buffer.ReadUInt32(&n) != 0) return;
  // A damaged count cannot make more records than the buffer has units left.
  for (uint32_t i = 0; i < n && buffer.GetPosition() < buffer.GetSize(); ++i) {
    ActionStruct a;
    // From here on the reads follow WriteRecord field by field; one read too many or too few would
    // shift all records after it.
    const std::string name = ReadNarrow(buffer);
    ReadFlag(buffer);  // Visible and Enabled follow from the flags
    ReadFlag(buffer);
    a.Active = ReadFlag(buffer);
    a.Caption = ReadSigned(buffer);
    a.BtnGlyph = ReadNarrow(buffer);
    for (const auto& f : kButtonFlags) a.*(f.flag) = ReadFlag(buffer);
    int32_t index = 0;
    buffer.ReadInt32(&index);
    a.ButtonIndex = index;
    a.GroupIndex = ReadSigned(buffer);
    a.ItemCaption = ReadSigned(buffer);
    a.ShortCut = ReadNarrow(buffer);
    for (const auto& f : kMenuFlags) a.*(f.flag) = ReadFlag(buffer);
    a.ItGlyph = ReadNarrow(buffer);
    // Derives again the state whose stored values were read and dropped above, now that all flags
    // are known.
    a.RecomputeState();
    ListInsert(name, a);
  }
}

// ---- structure texts ----

std::string TListsConfig::EncoderStructure(StructElem* first) {
  // An empty chain gives an empty text, which StructureFromText takes as no children.
  if (!first) return {};
  qx::ComPtr<ITextEncoder> encoder = NewEncoder();
  if (!encoder) {
    qx::fw::FatalInternalError(kTraceStructNoEncoder);
    return {};
  }
  for (StructElem* node = first; node; node = node->Next) {
    // Depth first: the text of a node's children becomes the body of that node's section. For A
    // with the child B, followed by C, the section A holds a section B with an empty body, and C
    // has an empty body. A failed add is reported and the loop goes on with the next sibling.
    const std::string children = node->Child ? EncoderStructure(node->Child) : std::string();
    if (FAILED(encoder->AddSubHeaderText(WideOf(node->Name).c_str(), WideOf(children).c_str())))
      qx::fw::ShowInternalError(kTraceStructAdd);
  }
  WSTRING_tag t{};
  if (FAILED(encoder->GetText(&t))) {
    CoTaskMemFree(t.pszText);
    qx::fw::ShowInternalError(kTraceStructText);
    return {};
  }
  return NarrowOf(TakeText(t));
}

void TListsConfig::PlaceNode(const std::string& name, uint32_t k, QTreeWidgetItem* parentNode, StructElem* parent,
                             StructList* list, QTreeWidgetItem** node, StructElem** elem) {
  *node = nullptr;
  // Stays -1 when there is no owner or setup page, or when the page gives no node; the element is
  // added to the list in each of these cases.
  int32_t image = -1;
  if (ActionSetupPage* page = Owner ? Owner->SetupPage() : nullptr) {
    // The entry's caption and picture as they stand now (the page may change the entry).
    const ListItemConfig* entry = Entry(name);
    // Copied out of the entry before the page is called, so the name stays valid whatever the page
    // does to the entry.
    const std::string picture = entry ? PictureNameOf(entry->ListItem.BtnGlyph) : std::string();
    // In this mode the page is told only names and positions, and *node stays null. The children
    // then come with a null parentNode as well, so the whole branch is placed without nodes.
    if (PlaceWithoutNodes && !parentNode) {
      image = page->PlaceAction(name, parent ? parent->Name : std::string(), static_cast<int>(k), picture);
    } else {
      // A caption number of 0 means there is no resource text, and the action's name is shown
      // instead.
      QString caption = entry && entry->ListItem.Caption != 0
                            ? QString::fromStdU16String(ResourceText(entry->ListItem.Caption))
                            : QString::fromStdString(name);
      *node = page->AddEnableAction(name, caption, parentNode, static_cast<int>(k), picture);
      if (*node) image = (*node)->data(0, kActionImageIndexRole).toInt();
    }
  }
  *elem = list->Add(name, parent, k, image);
}

bool TListsConfig::DecoderStructure(const std::string& text, TBinaryBuffer& buffer, bool fromBuffer, bool write,
                                    QTreeWidgetItem* parentNode, StructElem* parent, StructList* list) {
  if (!list) return false;
  // The binary form needs neither text nor write. It gives true however much of the block could be
  // read, while the text form gives false for an empty text.
  if (fromBuffer) {
    StructureFromBuffer(buffer, parentNode, parent, list, 0);
    return true;
  }
  return StructureFromText(WideOf(text), buffer, write, parentNode, parent, list, 0);
}

bool TListsConfig::StructureFromText(const std::u16string& text, TBinaryBuffer& buffer, bool write,
                                     QTreeWidgetItem* parentNode, StructElem* parent, StructList* list, int depth) {
  if (text.empty() || depth >= kMaxDepth) {
    // A count is written even when there are no children, because the reader expects one after
    // each name. A with the single child B is stored as 1, A, 1, B, 0.
    if (write) buffer.WriteUInt32(0);
    return false;
  }
  qx::ComPtr<ITextDecoder> dec = NewDecoder();
  if (!dec) {
    qx::fw::FatalInternalError(kTraceStructNoDecoder);
    return false;
  }
  dec->SetText(text.c_str());
  DWORD count = 0;
  dec->GetCount(&count);
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  for (DWORD i = 0; i < count; ++i) {
    WSTRING_tag name{}, body{};
    // Entries that cannot be read are dropped here, so the count written below is that of the
    // entries kept and not the decoder's own count.
    if (dec->GetSubHeaderTextAt(i, &name, &body) != S_OK) {
      CoTaskMemFree(name.pszText);
      CoTaskMemFree(body.pszText);
      continue;
    }
    std::u16string n = TakeText(name);
    entries.emplace_back(std::move(n), TakeText(body));
  }
  // The entries hold their own copies, so the decoder can go before the recursion; otherwise each
  // level of nesting would keep one alive.
  dec.reset();
  if (write) buffer.WriteUInt32(static_cast<uint32_t>(entries.size()));
  uint32_t k = 0;
  for (auto& [wideName, body] : entries) {
    // The name comes first and the block of its children directly after it, which the recursive
    // call writes.
    if (write) buffer.WriteString(wideName);
    QTreeWidgetItem* node = nullptr;
    StructElem* elem = nullptr;
    PlaceNode(NarrowOf(wideName), k, parentNode, parent, list, &node, &elem);
    // The new node and element become the parents of the next level. The result is not needed, as
    // false is the normal answer for an entry without children.
    StructureFromText(body, buffer, write, node, elem, list, depth + 1);
    ++k;
  }
  return true;
}

void TListsConfig::StructureFromBuffer(TBinaryBuffer& buffer, QTreeWidgetItem* parentNode, StructElem* parent,
                                       StructList* list, int depth) {
  uint32_t m = 0;
  if (buffer.ReadUInt32(&m) != 0) return;
  // The position test ends the loop for a damaged count that is larger than what the buffer can
  // hold.
  for (uint32_t k = 0; k < m && buffer.GetPosition() < buffer.GetSize(); ++k) {
    std::u16string name;
    if (buffer.ReadString(name) != 0) return;
    QTreeWidgetItem* node = nullptr;
    StructElem* elem = nullptr;
    PlaceNode(NarrowOf(name), k, parentNode, parent, list, &node, &elem);
    uint32_t next = 0;
    // Looks ahead at the number of children. For a leaf the 0 is thereby consumed and the loop
    // goes on with the next name.
    if (buffer.ReadUInt32(&next) != 0) return;
    if (next != 0) {
      // Too deep a nesting is damage: the rest of the block is not read.
      if (depth + 1 >= kMaxDepth) return;
      // Goes back over the count just read, which takes two 16-bit units, because the recursive
      // call reads it again as its own first value.
      buffer.Skip(-2);
      StructureFromBuffer(buffer, node, elem, list, depth + 1);
    }
  }
}

// ---- the cache file ----

uint32_t ConfigFold(std::string_view text) {
  // XOR of the text's 32-bit words, taken low byte first, with the last one to three bytes each
  // folded into the low byte. For "abcde" the word is 0x64636261, and the e, 0x65, makes it
  // 0x64636204. An empty text gives 0. The casts to uint8_t keep bytes from 0x80 up from being
  // sign-extended.
  uint32_t fold = 0;
  size_t i = 0;
  for (; i + 4 <= text.size(); i += 4)
    fold ^= uint32_t{static_cast<uint8_t>(text[i])} | uint32_t{static_cast<uint8_t>(text[i + 1])} << 8 |
            uint32_t{static_cast<uint8_t>(text[i + 2])} << 16 | uint32_t{static_cast<uint8_t>(text[i + 3])} << 24;
  for (; i < text.size(); ++i) fold ^= static_cast<uint8_t>(text[i]);
  return fold;
}

namespace {
// Writes the low byte first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
// GetLE32 is the counterpart.
void PutLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t GetLE32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
}  // namespace

bool SaveConfigCache(const std::string& fileName, uint32_t check, const TBinaryBuffer& buffer) {
  std::string bytes;
  const uint32_t n = buffer.GetSize();
  // The file is the check value and the number of units, four bytes each, followed by two bytes
  // per unit with the low one first; three units make 8 + 6 = 14 bytes.
  bytes.reserve(8 + size_t{n} * 2);
  PutLE32(bytes, check);
  PutLE32(bytes, n);
  const char16_t* units = buffer.Data();
  for (uint32_t i = 0; i < n; ++i) {
    bytes += static_cast<char>(units[i] & 0xFF);
    bytes += static_cast<char>(units[i] >> 8);
  }
  // The file is cut to nothing and written in place, not through ReplaceWhole. If a write stops
  // partway, LoadConfigCache refuses the file because its length does not match the count.
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed before the answer is given, so that an error on data still held by the stream is seen
  // in the result.
  return static_cast<bool>(out.flush());
}

bool LoadConfigCache(const std::string& fileName, uint32_t& check, TBinaryBuffer& buffer) {
  const std::string bytes = TListsConfig::LoadActionStructToFile(fileName);
  // Also catches a file that is missing or could not be read, since the loader gives an empty
  // string for it.
  if (bytes.size() < 8) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint32_t n = GetLE32(p + 4);
  // Multiplied in 64 bits: in 32 bits a count of 0x80000000 would double to 0 and match a file of
  // just the 8 header bytes. The exact comparison also refuses files with extra bytes at the end.
  if (uint64_t{n} * 2 != bytes.size() - 8) return false;
  std::u16string units(n, u'\0');
  // Unit i lies at bytes 8 + 2i and 9 + 2i, low byte first, as SaveConfigCache writes them.
  for (uint32_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(p[8 + 2 * i] | p[9 + 2 * i] << 8);
  // Cleared only after the length has been accepted, so a missing or damaged file leaves the
  // caller's buffer as it was.
  buffer.Clear();
  if (n && buffer.AppendUnits(units.data(), n) != 0) return false;
  // Set last, so check changes only when the whole buffer has been taken over.
  check = GetLE32(p);
  return true;
}
