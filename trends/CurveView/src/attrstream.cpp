// The settings streams of the attribute sets and their save and load in a storage.
#include <vector>

#include "graphattr.h"
#include "init_var.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/hresult.h"
#include "qx/text.h"

namespace curveview {

namespace {

// Reads fields one at a time; a field is stored only when all its bytes arrived, and the first
// failure stops every later read.
class FieldReader {
 public:
  // Keeps a plain pointer without taking a reference, so the caller must hold the stream for the
  // reader's whole life.
  explicit FieldReader(IStream* s) : s_(s) {}
  bool ok() const { return ok_; }
  bool bytes(void* p, ULONG n) {
    if (!ok_) return false;
    // A stream may answer with a success code and still deliver fewer bytes at its end, so the
    // count is compared as well as the result. Asking for 4 bytes and getting 2 is a failure.
    ULONG got = 0;
    if (FAILED(s_->Read(p, n, &got)) || got != n) ok_ = false;
    return ok_;
  }
  void i32(int32_t& v) {
    uint8_t b[4];
    if (bytes(b, 4)) v = static_cast<int32_t>(qx::getU32(b));
  }
  void u8(uint8_t& v) {
    uint8_t b;
    if (bytes(&b, 1)) v = b;
  }
  void flag(bool& v) {
    uint8_t b;
    if (bytes(&b, 1)) v = b != 0;
  }
  // A pen style byte.
  void style(int& v) {
    uint8_t b;
    if (bytes(&b, 1)) v = b;
  }
  void str(std::string& v) {
    if (!ok_) return;
    // Read into a local first, so that a string cut off half way leaves the target as it was.
    std::string s;
    if (FAILED(ReadStreamString(s_, s))) {
      ok_ = false;
      return;
    }
    v = std::move(s);
  }

 private:
  IStream* s_;
  bool ok_ = true;
};

// The order and width of these fields are the stored format, and no tags or version mark them. Any
// change here has to be made in readLabel at the same place, or every later field is read from the
// wrong offset.
void writeLabel(qx::ByteWriter& w, const TlabelAttr& l) {
  w.i32(l.backColor);
  w.i32(l.tickColor);
  w.u8(l.transparent ? 1 : 0);
  w.i32(l.font.Color);
  w.i32(l.font.Height);
  w.i32(l.digits);
  w.i32(l.dateFormatIndex);
  w.i32(l.dateSeparatorIndex);
  // Each string goes out as a 4-byte length and then its characters without a terminator. The
  // length fits the signed type because TpictAttr::WriteTo turns down strings above
  // kMaxStreamString before calling this.
  w.i32(static_cast<int32_t>(l.dateFormat.size()));
  w.bytes(l.dateFormat.data(), l.dateFormat.size());
  w.i32(l.timeFormatIndex);
  w.i32(l.timeSeparatorIndex);
  w.i32(static_cast<int32_t>(l.timeFormat.size()));
  w.bytes(l.timeFormat.data(), l.timeFormat.size());
  w.u8(l.showMs ? 1 : 0);
}

// Reads in exactly the order writeLabel writes. After the first failure the remaining calls do
// nothing, so the result is checked once, by the caller, through ok().
void readLabel(FieldReader& r, TlabelAttr& l) {
  r.i32(l.backColor);
  r.i32(l.tickColor);
  r.flag(l.transparent);
  r.i32(l.font.Color);
  r.i32(l.font.Height);
  r.i32(l.digits);
  r.i32(l.dateFormatIndex);
  r.i32(l.dateSeparatorIndex);
  r.str(l.dateFormat);
  r.i32(l.timeFormatIndex);
  r.i32(l.timeSeparatorIndex);
  r.str(l.timeFormat);
  r.flag(l.showMs);
}

// The whole content goes out in a single Write. A success code with a smaller count, as on a full
// medium, is treated as a failure too.
HRESULT writeAll(IStream* stream, const std::vector<uint8_t>& bytes) {
  if (!stream) return E_POINTER;
  ULONG written = 0;
  const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  return FAILED(hr) || written != bytes.size() ? kAttrWriteFailed : S_OK;
}

bool longString(const TlabelAttr& l) {
  return l.dateFormat.size() > static_cast<size_t>(kMaxStreamString) ||
         l.timeFormat.size() > static_cast<size_t>(kMaxStreamString);
}

// The element of that name: 0 found, 1 not found, or the enumeration's failure.
HRESULT findElement(IStorage* storage, const std::u16string& name) {
  qx::ComPtr<IEnumSTATSTG> e;
  HRESULT hr = storage->EnumElements(0, nullptr, 0, e.put());
  if (FAILED(hr)) return hr;
  if (!e) return E_FAIL;
  hr = e->Reset();
  if (FAILED(hr)) return hr;
  for (;;) {
    STATSTG st{};
    ULONG fetched = 0;
    hr = e->Next(1, &st, &fetched);
    if (FAILED(hr)) return hr;
    // Next answers S_FALSE once the elements run out, which here means the name was not found.
    if (hr != S_OK || fetched != 1) return S_FALSE;
    const bool same = st.pwcsName && lstrcmpW(st.pwcsName, name.c_str()) == 0;
    // The enumerator allocates the name and leaves it to the caller to free. The comparison has to
    // come first, and the free has to happen on both outcomes, before the return.
    CoTaskMemFree(st.pwcsName);
    if (same) return S_OK;
  }
}

// Structured storage demands exclusive sharing for streams opened inside a storage, so this flag
// can't be dropped or relaxed.
constexpr DWORD kOpenMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;                // 0x12
constexpr DWORD kCreateMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;  // 0x1012

}  // namespace

HRESULT TpictAttr::WriteTo(IStream* stream) const {
  // A format longer than a reader takes would make a stream no load accepts.
  if (longString(handLabels) || longString(autoLabels)) return kAttrWriteFailed;
  std::vector<uint8_t> b;
  qx::ByteWriter w(b);
  w.i32(backColor);
  w.i32(trendWidth);
  w.i32(activeTrendWidth);
  w.i32(framePen.Color);
  w.u8(static_cast<uint8_t>(approxPen.Style));
  w.i32(approxPen.Width);
  w.u8(static_cast<uint8_t>(prognosisPen.Style));
  w.i32(prognosisPen.Width);
  w.i32(levelPen.Color);
  w.i32(levelPen.Width);
  w.u8(static_cast<uint8_t>(levelPen.Style));
  // No count is stored ahead of the entries. The reader takes as many as its own graphs holds, so
  // a different number would shift everything after them.
  for (const TgrAttr& g : graphs) {
    w.i32(g.pen.Color);
    w.u8(static_cast<uint8_t>(g.pen.Style));
    w.i32(g.marker);
  }
  w.i32(axis.pen.Color);
  w.i32(axis.font.Color);
  // This font is stored in points, while the label fonts are stored by Height. At 96 dpi a Height
  // of -13 is written as 10, and SetSize(10) turns it back into -13.
  w.i32(axis.font.Size());
  w.u8(showGrid ? 1 : 0);
  writeLabel(w, handLabels);
  writeLabel(w, autoLabels);
  return writeAll(stream, b);
}

// Fields are read straight into the members. If the stream ends early, those before the break
// already hold the new values and the rest keep the old ones, while the result is kAttrReadFailed.
HRESULT TpictAttr::ReadFrom(IStream* stream) {
  if (!stream) return E_POINTER;
  FieldReader r(stream);
  r.i32(backColor);
  r.i32(trendWidth);
  r.i32(activeTrendWidth);
  r.i32(framePen.Color);
  r.style(approxPen.Style);
  r.i32(approxPen.Width);
  r.style(prognosisPen.Style);
  r.i32(prognosisPen.Width);
  r.i32(levelPen.Color);
  r.i32(levelPen.Width);
  r.style(levelPen.Style);
  for (TgrAttr& g : graphs) {
    r.i32(g.pen.Color);
    r.style(g.pen.Style);
    r.i32(g.marker);
  }
  r.i32(axis.pen.Color);
  r.i32(axis.font.Color);
  int32_t size = 0;
  r.i32(size);
  // Set only when the number arrived; otherwise the initial 0 would wipe out the font's height.
  if (r.ok()) axis.font.SetSize(size);
  r.flag(showGrid);
  readLabel(r, handLabels);
  readLabel(r, autoLabels);
  return r.ok() ? S_OK : kAttrReadFailed;
}

// The content is 15 bytes: three flags, the reserved byte, seven flags and a 4-byte count.
// ReadFrom must keep the same order.
HRESULT TpictParams::WriteTo(IStream* stream) const {
  std::vector<uint8_t> b;
  qx::ByteWriter w(b);
  for (bool f : {showLevelLines, showApproximation, showPrognosis}) w.u8(f ? 1 : 0);
  // Passed through unchanged from load to save, so a value found in a stream survives.
  w.u8(reserved);
  for (bool f : {fixedCursor, horizontalLabels, labelShowValue, labelShowArgument, extremumMaxima, extremumFullRange,
                 extremumActiveOnly})
    w.u8(f ? 1 : 0);
  w.i32(extremumCount);
  return writeAll(stream, b);
}

HRESULT TpictParams::ReadFrom(IStream* stream) {
  if (!stream) return E_POINTER;
  FieldReader r(stream);
  r.flag(showLevelLines);
  r.flag(showApproximation);
  r.flag(showPrognosis);
  r.u8(reserved);
  r.flag(fixedCursor);
  r.flag(horizontalLabels);
  r.flag(labelShowValue);
  r.flag(labelShowArgument);
  r.flag(extremumMaxima);
  r.flag(extremumFullRange);
  r.flag(extremumActiveOnly);
  r.i32(extremumCount);
  return r.ok() ? S_OK : kAttrReadFailed;
}

HRESULT TprintParams::WriteTo(IStream* stream) const {
  std::vector<uint8_t> b;
  qx::ByteWriter w(b);
  for (int32_t m : {marginLeft, marginTop, marginRight, marginBottom}) w.i32(m);
  return writeAll(stream, b);
}

HRESULT TprintParams::ReadFrom(IStream* stream) {
  if (!stream) return E_POINTER;
  FieldReader r(stream);
  r.i32(marginLeft);
  r.i32(marginTop);
  r.i32(marginRight);
  r.i32(marginBottom);
  return r.ok() ? S_OK : kAttrReadFailed;
}

// Returns S_FALSE when there is nothing to do, that is, without a storage or for a set with an
// empty stream name. Callers that test with FAILED take this as success.
HRESULT SaveGraphAttr(const TgraphAttr* attr, IStorage* storage) {
  if (!storage) return S_FALSE;
  if (!attr) return E_POINTER;
  const std::u16string name = attr->StreamName();
  if (name.empty()) return S_FALSE;
  HRESULT hr = findElement(storage, name);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IStream> stream;
  if (hr == S_OK) hr = storage->OpenStream(name.c_str(), nullptr, kOpenMode, 0, stream.put());
  // Reached both when the name is absent and when opening it failed; the create flag then replaces
  // an element of that name.
  if (!stream) {
    hr = storage->CreateStream(name.c_str(), kCreateMode, 0, 0, stream.put());
    if (FAILED(hr)) return hr;
    if (!stream) return E_FAIL;
  }
  LARGE_INTEGER zero{};
  if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return kAttrWriteFailed;
  try {
    hr = attr->WriteTo(stream.get());
  } catch (...) {
    hr = kAttrWriteFailed;
  }
  if (FAILED(hr)) return hr;
  // A shorter content than the stored one leaves no stale tail behind it.
  ULARGE_INTEGER end{};
  // A move by zero from the current position reports how far the writing got. If 15 bytes were
  // written over a 40-byte stream, the size is cut to 15.
  hr = stream->Seek(zero, STREAM_SEEK_CUR, &end);
  if (SUCCEEDED(hr)) hr = stream->SetSize(end);
  return FAILED(hr) ? hr : S_OK;
}

// An absent stream gives S_FALSE and leaves the set untouched, so a storage that was never saved
// to loads as the present values.
HRESULT LoadGraphAttr(TgraphAttr* attr, IStorage* storage) {
  if (!storage) return S_FALSE;
  if (!attr) return E_POINTER;
  const std::u16string name = attr->StreamName();
  if (name.empty()) return S_FALSE;
  HRESULT hr = findElement(storage, name);
  if (hr != S_OK) return hr;
  qx::ComPtr<IStream> stream;
  hr = storage->OpenStream(name.c_str(), nullptr, kOpenMode, 0, stream.put());
  if (FAILED(hr)) return hr;
  if (!stream) return E_FAIL;
  try {
    hr = attr->ReadFrom(stream.get());
  } catch (...) {
    hr = kAttrReadFailed;
  }
  return FAILED(hr) ? kAttrReadFailed : S_OK;
}

}  // namespace curveview
