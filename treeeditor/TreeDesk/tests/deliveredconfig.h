// The configuration delivered with an installation (shell/modules/config), read with the text
// decoder (qxutilcls registered) for the tests that hold the code's names against it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxutilcls/textcoder.h"

namespace treotest {

// Only builds the path in the source tree and does not check that the file exists. An absolute
// name would replace the directory, because that is how the path's operator/ works.
inline std::filesystem::path DeliveredFile(const char* name) {
  return qx::test::sourceDir() / "shell" / "modules" / "config" / name;
}

// Needs COM initialized on the calling thread. Failures are recorded as non-fatal expectations, so
// the caller goes on and may get a null decoder.
inline qx::ComPtr<ITextDecoder> DecodeFile(const std::filesystem::path& file) {
  // Binary mode keeps line ends as they are in the file.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_FALSE(bytes.empty()) << file;
  qx::ComPtr<ITextDecoder> decoder;
  EXPECT_EQ(CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, decoder.put_void()),
            S_OK);
  if (decoder) {
    EXPECT_EQ(decoder->SetText(qx::toUtf16(bytes).c_str()), S_OK);
  }
  return decoder;
}

// The blocks of a text in order: their names and readers.
inline std::vector<std::pair<std::u16string, qx::ComPtr<ITextDecoder>>> Blocks(ITextDecoder* text) {
  std::vector<std::pair<std::u16string, qx::ComPtr<ITextDecoder>>> out;
  DWORD count = 0;
  // A null text gives an empty list, so callers can pass on the result of a failed lookup
  // unchecked.
  if (!text || text->GetCount(&count) != S_OK) return out;
  for (DWORD i = 0; i < count; ++i) {
    WSTRING_tag name{0, nullptr};
    qx::ComPtr<ITextDecoder> block;
    // An index that yields no block is skipped, so the result can be shorter than the count.
    if (text->GetSubHeaderAt(i, &name, block.put()) == S_OK && block)
      out.emplace_back(name.pszText ? std::u16string(name.pszText) : std::u16string(), block);
    // The name is freed even when its index was skipped; the list holds its own copy.
    if (name.pszText) CoTaskMemFree(name.pszText);
  }
  return out;
}

// The names of a text's string values in order.
inline std::vector<std::u16string> StringNames(ITextDecoder* text) {
  std::vector<std::u16string> out;
  DWORD count = 0;
  if (!text || text->GetCount(&count) != S_OK) return out;
  for (DWORD i = 0; i < count; ++i) {
    WSTRING_tag name{0, nullptr}, value{0, nullptr};
    // The value is fetched only because the call returns both strings, and both must be freed.
    if (text->GetStringAt(i, &name, &value) == S_OK && name.pszText) out.emplace_back(name.pszText);
    if (name.pszText) CoTaskMemFree(name.pszText);
    if (value.pszText) CoTaskMemFree(value.pszText);
  }
  return out;
}

// The vectors keep file order and duplicates; in the maps a repeated name keeps its last value,
// and the sets hold it once. A file that can't be decoded leaves its members empty.
struct DeliveredConfig {
  std::vector<std::pair<std::u16string, std::u16string>> modules;  // name and CLASS, in file order
  std::map<std::u16string, std::u16string> createFile;             // per module, its CREATE_FILE
  std::map<std::u16string, LONG> captions;                         // Actions.cfg: record → CAPTION
  std::vector<std::u16string> listed;                              // the action module's ACTIONS
  std::set<std::u16string> statusFields;                           // COMMON_STATUS
  std::set<std::u16string> panels;                                 // Structure.cfg
  std::set<std::u16string> buttons;                                // placed on some panel
  std::map<std::u16string, std::u16string> menuParent;             // main menu entry → its parent

  static DeliveredConfig Read() {
    DeliveredConfig c;
    const auto props = DecodeFile(DeliveredFile("Properties.cfg"));
    qx::ComPtr<ITextDecoder> modules;
    if (props) props->GetSubHeader(u"MODULES", modules.put());
    for (const auto& [name, data] : Blocks(modules.get())) {
      c.modules.emplace_back(name, data->ValueString(u"CLASS"));
      qx::ComPtr<ITextDecoder> settings;
      // A module without DATA stays in the module list but adds nothing else.
      if (data->GetSubHeader(u"DATA", settings.put()) != S_OK || !settings) continue;
      // The type check keeps modules without this string out of the map, so a lookup by count
      // tells whether it was given.
      if (settings->IsValueOfType(u"CREATE_FILE", TEXTKIND_STRING))
        c.createFile[name] = settings->ValueString(u"CREATE_FILE");
      if (qx::ComPtr<ITextDecoder> list; settings->GetSubHeader(u"ACTIONS", list.put()) == S_OK && list)
        c.listed = StringNames(list.get());
      if (qx::ComPtr<ITextDecoder> status; settings->GetSubHeader(u"COMMON_STATUS", status.put()) == S_OK && status)
        for (const auto& field : Blocks(status.get())) c.statusFields.insert(field.first);
    }
    const auto actions = DecodeFile(DeliveredFile("Actions.cfg"));
    for (const auto& [name, record] : Blocks(actions.get())) c.captions[name] = record->ValueLong(u"CAPTION");
    const auto structure = DecodeFile(DeliveredFile("Structure.cfg"));
    for (const auto& [name, block] : Blocks(structure.get())) {
      if (name == u"MAINMENU") {
        // A std::function, so that the lambda can call itself through the captured reference.
        // Entries are recorded before their children: EDITING gets MainItem as its parent, then
        // UNDO inside it gets EDITING. An entry without blocks ends the recursion.
        std::function<void(ITextDecoder*, const std::u16string&)> walk = [&](ITextDecoder* level,
                                                                              const std::u16string& parent) {
          for (const auto& [entry, below] : Blocks(level)) {
            c.menuParent[entry] = parent;
            walk(below.get(), entry);
          }
        };
        // The top level's parent name is supplied here, not read from the file.
        walk(block.get(), u"MainItem");
      } else {
        c.panels.insert(name);
        // Only blocks directly under the panel count as buttons.
        for (const auto& button : Blocks(block.get())) c.buttons.insert(button.first);
      }
    }
    return c;
  }
  // Exact, case-sensitive match.
  bool IsListed(const std::u16string& name) const {
    return std::find(listed.begin(), listed.end(), name) != listed.end();
  }
};

}  // namespace treotest
