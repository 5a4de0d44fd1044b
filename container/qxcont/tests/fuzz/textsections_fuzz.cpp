// Feeds arbitrary text to the container's text import reader, chunk by chunk as the import reads
// it: every chunk must end (the position moves forward or comes back 0) and every section read
// must carry a full path; the same text in UTF-8 is cut where the decoder's chunks end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qx/fuzzseeds.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "textsections.h"
#include "textset/textcoder.h"
#include "textset/textset.h"

namespace {

// Exported container texts, written with the settings writer: object sections with class and
// identity, tag, start type, link, dependencies and an object text that references others
// (sources and channels), a shortcut, and a section by class name (unknown here).
std::vector<qx::fuzz::Seed> seeds() {
  using namespace qx::textset;
  auto guid = [](Writer& w, const char16_t* name, const GUID& g) { w.addValue(kKindGuid, name, sizeof g, &g, nullptr); };
  auto dword = [](Writer& w, const char16_t* name, uint32_t v) { w.addValue(kKindDword, name, 4, &v, nullptr); };
  auto str = [](Writer& w, const char16_t* name, std::u16string_view v) {
    const std::u16string t(v);
    w.addValue(kKindString, name, (t.size() + 1) * 2, t.c_str(), nullptr);
  };
  const GUID plainClass{0x5EED0003, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
  const GUID plant{0x11111111, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}}, pump{0x22222222, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}},
      point{0x33333333, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}}, alias{0x44444444, 4, 4, {4, 4, 4, 4, 4, 4, 4, 4}};
  Writer objects, sources, channels, pointText;
  str(objects, u"1", u"{22222222-0002-0002-0202-020202020202}");
  sources.addBlockText(u"OBJECTS", objects.text());
  str(channels, u"Ch1", u"{11111111-0001-0001-0101-010101010101}");
  pointText.addBlockText(u"SRC_", sources.text());
  pointText.addBlockText(u"Vibro_Ch", channels.text());
  str(pointText, u"Note", u"point text");

  Writer w;
  w.addLine(u"[\\\\Plant]");
  guid(w, u"CLSID", plainClass);
  guid(w, u"OBJID", plant);
  dword(w, u"TAG", 0x100);
  w.addLine(u"#OBJDATA");
  str(w, u"Note", u"Насос");
  w.addLine(u"[\\\\Plant\\Pump]");
  guid(w, u"CLSID", plainClass);
  guid(w, u"OBJID", pump);
  dword(w, u"START_TYPE", 2);
  str(w, u"DEPEND_ON", u"\\\\Plant");
  w.addLine(u"[\\\\Plant\\Pump\\Point]");
  guid(w, u"CLSID", plainClass);
  guid(w, u"OBJID", point);
  dword(w, u"LINK_FLAGS", 1);
  str(w, u"LINK_TO", u"\\\\Plant");
  str(w, u"DEPEND_ON", u"\\\\Plant\\Pump");
  w.addLine(u"#OBJDATA");
  Writer tail;
  tail.addLine(u"[\\\\Alias]");
  guid(tail, u"CLSID", CLSID_Shortcut);
  guid(tail, u"OBJID", alias);
  str(tail, u"LINK_TO", u"\\\\Plant\\Pump");
  tail.addLine(u"[\\\\ByName]");
  str(tail, u"CLSNAME", u"Machine");
  guid(tail, u"OBJID", alias);
  return {{"export.txt", qx::fuzz::utf16le(w.text() + pointText.text() + tail.text())}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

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
  // The same text in UTF-8 is cut into chunks where the decoder, reading the whole text from the
  // chunk's start, stops after as many sections (a cut inside a block or a quoted value would
  // split an item): past the cut only the blanks before the next section's bracket. Each chunk
  // read alone is read whole.
  const std::string utf8 = qx::toUtf8(text);
  if (qx::toUtf16(utf8) != text) return 0;  // a lone surrogate has no UTF-8
  qxcont::ImportSource source{std::string_view(utf8)};
  size_t at8 = 0, at16 = 0;
  for (int rounds = 0; at8 < utf8.size(); ++rounds) {
    DWORD sections = 0;
    const size_t end8 = qxcont::chunkEndUtf8(utf8, at8, &sections);
    const size_t end16 = at16 + qx::toUtf16(std::string_view(utf8).substr(at8, end8 - at8)).size();
    DWORD whole = static_cast<DWORD>(at16);
    chunks->SetTextSections(text.c_str(), std::max<DWORD>(sections, 1), &whole);
    if (end8 == utf8.size() ? whole != 0 : whole < end16 || whole > text.size()) std::abort();
    for (size_t i = end16; end8 < utf8.size() && i < whole; ++i)
      if (text[i] != u' ' && text[i] != u'\t') std::abort();
    DWORD next = static_cast<DWORD>(at8);
    if (FAILED(source.read(chunks.get(), next))) std::abort();  // read alone, it did not end at its end
    if (next != (end8 == utf8.size() ? 0 : end8) || end8 <= at8 || rounds > 100000) std::abort();
    at8 = end8;
    at16 = end16;
  }
  return 0;
}
