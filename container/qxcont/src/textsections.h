// The object sections of an exported container text, as the import reads them chunk by chunk.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/comptr.h"
#include "qxcont/records.h"
#include "qxfw/classinfo.h"
#include "qxutilcls/textcoder.h"

namespace qxcont {

// One parsed object section.
struct TextSection {
  std::u16string path, parentPath, name;
  GUID clsid{};
  OBJID id = INVALID_OBJID;
  DWORD tag = 0;
  bool hasTag = false;
  std::u16string text;
  DWORD startType = 0;
  std::vector<std::u16string> depends;
  DWORD linkFlags = 0;
  std::u16string linkTo;
  std::vector<GUID> references;
  bool done = false;
};

using DecoderMaker = std::function<qx::ComPtr<ITextDecoder>()>;

// The object sections of the chunk the decoder holds (ext: the same decoder's GUID getters;
// makeDecoder: a new decoder for an object's own text, whose references are collected).
// Sections without a usable class or identity, or with a name that is no full path, are left
// out; shortcuts go to their own list. Without objectTexts the sections have neither their
// objects' texts nor the references in them.
HRESULT readSections(ITextDecoder* dec, ITextDecoderExt* ext, const mconthelper::TClassInfoList& classes,
                     const DecoderMaker& makeDecoder, std::vector<TextSection>& work,
                     std::vector<TextSection>& shortcuts, bool objectTexts = true);

// A text decoder of the registered class, or null.
qx::ComPtr<ITextDecoder> newDecoder();

// The text an import reads, one chunk of sections at a time: UTF-16 as its caller holds it, or
// UTF-8 checked and converted a chunk at a time.
class ImportSource {
 public:
  explicit ImportSource(LPCWSTR text) : wide_(text ? text : u""), length_(std::char_traits<char16_t>::length(wide_)) {}
  explicit ImportSource(std::string_view utf8) : utf8_(utf8), isUtf8_(true), length_(utf8.size()) {}
  // Code units (UTF-16) or bytes (UTF-8).
  size_t length() const { return length_; }
  // The chunk of sections at pos into the decoder; pos becomes where the next one starts, 0 after
  // the last.
  HRESULT read(ITextDecoderExt2* chunks, DWORD& pos);
  // A UTF-8 chunk held bytes that are no UTF-8 text, or a zero byte (read answered E_INVALIDARG).
  bool badBytes() const { return badBytes_; }

 private:
  const char16_t* wide_ = u"";
  std::string_view utf8_;
  bool isUtf8_ = false;
  bool badBytes_ = false;
  size_t length_ = 0;
  std::u16string chunk_;  // the UTF-8 chunk the decoder reads
};

// Where the chunk of sections at pos ends in a UTF-8 text (t.size() at its end), read as the
// decoder reads a text: its items are the lines outside braces and quotes (a comment line holds
// neither), a section is an item that reads "[...]" without its blanks. Up to 128 sections,
// ending before the first that starts more than 1 MiB past pos; at least one. *sections: the
// sections in it.
size_t chunkEndUtf8(std::string_view t, size_t pos, DWORD* sections);

}  // namespace qxcont
