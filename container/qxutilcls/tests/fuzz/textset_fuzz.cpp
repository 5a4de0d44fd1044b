// Feeds arbitrary text to the reader (whole and section by section), reads every item's data and
// block, and checks that what the writer makes of the parsed items reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qx/fuzzseeds.h"
#include "textset/textset.h"

using namespace qx::textset;

namespace {

// Texts as the writer makes them (UTF-16LE, as the reader is given them): every value kind, a
// comment, escapes, a nested block, and several sections for the section reader.
std::vector<qx::fuzz::Seed> seeds() {
  const uint32_t dword = 0x1A, negative = static_cast<uint32_t>(-5);
  const float ratio = 1.5f;
  const uint8_t hex[] = {0x0A, 0x0B, 0xFF};
  const GUID guid = {0x8753BFD4, 0x3057, 0x11D3, {0xAD, 0x04, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18}};
  auto str = [](Writer& w, const char16_t* name, std::u16string_view v) {
    const std::u16string t(v);
    w.addValue(kKindString, name, (t.size() + 1) * 2, t.c_str(), nullptr);
  };
  Writer inner;
  inner.addValue(kKindInt, u"inner", 4, &negative, nullptr);
  str(inner, u"path", u"C:\\Data\\Pump 1");
  Writer w;
  w.addLine(u"[Settings]");
  w.addLine(u"#written by the seeds");
  w.addValue(kKindDword, u"count", 4, &dword, nullptr);
  w.addValue(kKindInt, u"offset", 4, &negative, nullptr);
  w.addValue(kKindFloat, u"ratio", 4, &ratio, nullptr);
  w.addValue(kKindHex, u"bytes", sizeof hex, hex, nullptr);
  w.addValue(kKindGuid, u"class", sizeof guid, &guid, nullptr);
  str(w, u"name", u"Насос \"1\"");
  str(w, u"two lines", u"first\r\nsecond");
  w.addBlockText(u"block", inner.text());
  Writer sections;
  for (const char16_t* s : {u"[First]", u"[Second]", u"[Third]"}) {
    sections.addLine(s);
    str(sections, u"a", s);
    sections.addValue(kKindDword, u"b", 4, &dword, nullptr);
  }
  return {{"kinds.txt", qx::fuzz::utf16le(w.text())}, {"sections.txt", qx::fuzz::utf16le(sections.text())}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  text.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

  Reader r;
  r.setText(text);
  Writer w;
  for (size_t i = 0; i < r.count(); ++i) {
    const Item& it = r.item(i);
    uint8_t buf[64];
    it.copyData(buf, sizeof buf);
    if (r.find(it.name) > i) std::abort();  // the first item of a name is found
    if (it.kind == kKindBlock) {
      Reader sub;
      sub.setText(it.text);
    }
    if (it.kind == kKindString) {
      std::u16string v = it.text;
      if (w.addValue(kKindString, it.name.c_str(), (v.size() + 1) * 2, v.c_str(), nullptr) != S_OK) std::abort();
    }
  }
  // Strings and names whose text holds no zero come back unchanged.
  Reader back;
  back.setText(w.text());
  size_t k = 0;
  for (size_t i = 0; i < r.count(); ++i) {
    const Item& it = r.item(i);
    if (it.kind != kKindString) continue;
    if (it.name.find(u'\0') != std::u16string::npos || it.text.find(u'\0') != std::u16string::npos) break;
    if (k >= back.count() || back.item(k).name != it.name || back.item(k).text != it.text) std::abort();
    ++k;
  }
  size_t pos = 0;
  for (int rounds = 0; rounds < 64; ++rounds) {
    size_t next = r.setTextSections(text, 1 + (size & 3), pos);
    if (next == 0) break;
    if (next <= pos) std::abort();  // always moves forward
    pos = next;
  }
  return 0;
}
