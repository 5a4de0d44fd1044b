// One wide string carried after the common fields of a template (a serial number, for example):
// the extras struct of TTemplateT for such templates. Getter is the interface's getter of the
// text, used by Assign; the final class's setter sets the field's bit.
#pragma once

#include <string>

#include "mbv/streamio.h"
#include "qx/storage.h"

namespace qxdatcls {

template <auto Getter>
struct OneTextExtra {
  std::u16string text;

  uint64_t size() const { return wstringSize(text); }
  HRESULT write(IStream* pstream) const { return writeWString(pstream, text); }
  HRESULT read(IStream* pstream) { return readWString(pstream, &text); }
  template <class Itf>
  HRESULT assignFrom(Itf* src) {
    LPCWSTR t = (src->*Getter)();
    text.assign(t ? t : u"");
    return S_OK;
  }
};

}  // namespace qxdatcls
