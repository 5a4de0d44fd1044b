// The object sections of an exported container text, as the import reads them chunk by chunk.
#pragma once

#include <functional>
#include <string>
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

}  // namespace qxcont
