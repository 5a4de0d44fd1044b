// Feeds arbitrary text to the reader (whole and section by section), reads every item's data and
// block, and checks that what the writer makes of the parsed items reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "textset/textset.h"

using namespace qx::textset;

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
