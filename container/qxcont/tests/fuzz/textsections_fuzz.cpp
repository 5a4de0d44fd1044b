// Feeds arbitrary text to the container's text import reader, chunk by chunk as the import reads
// it: every chunk must end (the position moves forward or comes back 0) and every section read
// must carry a full path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "textsections.h"
#include "textset/textcoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  text.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  if (text.find(u'\0') != std::u16string::npos) text.resize(text.find(u'\0'));

  auto make = [] { return qx::ComPtr<ITextDecoder>::attach(TTextDecoder::createOn(u"")); };
  qx::ComPtr<ITextDecoder> dec = make();
  qx::ComPtr<ITextDecoderExt> ext;
  qx::ComPtr<ITextDecoderExt2> chunks;
  if (!dec || FAILED(dec->QueryInterface(IID_ITextDecoderExt, ext.put_void())) ||
      FAILED(dec->QueryInterface(IID_ITextDecoderExt2, chunks.put_void())))
    std::abort();
  mconthelper::TClassInfoList classes;
  DWORD pos = 0;
  for (int rounds = 0;; ++rounds) {
    const DWORD before = pos;
    chunks->SetTextSections(text.c_str(), 3, &pos);
    std::vector<qxcont::TextSection> work, shortcuts;
    if (FAILED(qxcont::readSections(dec.get(), ext.get(), classes, make, work, shortcuts))) break;
    for (const auto& s : work)
      if (s.path.rfind(u"\\\\", 0) != 0) std::abort();
    if (pos == 0) break;
    if (pos <= before || rounds > 100000) std::abort();  // a chunk that does not move on never ends
  }
  return 0;
}
