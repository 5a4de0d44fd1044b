// The loops of the benchmarks of an object's text export and import: the object's properties
// written with the text coder and read back, and the text coder alone writing and reading the
// same bytes as one hex value (the reference).
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qxcont/records.h"
#include "qxutilcls/textcoder.h"

namespace qxbench {

// Each iteration: the object's GetTextProperty into a new encoder, and SetTextProperty from a new
// decoder of that text.
template <class Object>
void textPropertyRoundTrip(benchmark::State& state, Object* object) {
  for (auto _ : state) {
    qx::ComPtr<ITextEncoder> enc;
    qx::ComPtr<ITextDecoder> dec;
    CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder, enc.put_void());
    CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, dec.put_void());
    if (object->GetTextProperty(enc.get()) != S_OK) state.SkipWithError("export failed");
    qx::WStringHolder text;
    enc->GetText(text.get());
    dec->SetText(text->pszText);
    if (object->SetTextProperty(dec.get()) != S_OK) state.SkipWithError("import failed");
  }
}

// Each iteration: the size "DataSize_Model" and the bytes as the hex value "DataArray_Model"
// written with a new encoder, and read back with a new decoder of that text.
inline void hexValueRoundTrip(benchmark::State& state, const std::vector<BYTE>& bytes) {
  const auto n = static_cast<DWORD>(bytes.size());
  std::vector<BYTE> back(n);
  for (auto _ : state) {
    qx::ComPtr<ITextEncoder> enc;
    qx::ComPtr<ITextDecoder> dec;
    CoCreateInstance(CLSID_TextEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextEncoder, enc.put_void());
    CoCreateInstance(CLSID_TextDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITextDecoder, dec.put_void());
    enc->AddValueDword(u"DataSize_Model", n);
    enc->AddValue(TEXTKIND_HEX, u"DataArray_Model", n, bytes.data(), nullptr);
    qx::WStringHolder text;
    enc->GetText(text.get());
    dec->SetText(text->pszText);
    DWORD kind = 0, size = 0, length = n;
    dec->GetValueDword(u"DataSize_Model", &size);
    dec->GetValue(u"DataArray_Model", &kind, length, back.data(), &length);
    benchmark::DoNotOptimize(back.data());
  }
}

}  // namespace qxbench
