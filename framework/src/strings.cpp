// Reference-counted strings of the framework.
#include "qxfw/strings.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qx/text.h"

namespace wstrclass {
namespace {

// WithCapacity, Concat and length may pass null here and count on a length of 0.
ULONG len16(const char16_t* s) { return static_cast<ULONG>(qx::strlen16(s)); }

// Wide text from the ANSI code page (UTF-8 here); a buffer of length+1 characters is enough,
// since UTF-8 never takes fewer bytes than UTF-16 takes units.
std::u16string fromAnsi(const char* ansi) {
  int n = static_cast<int>(std::strlen(ansi));
  std::u16string out(static_cast<size_t>(n) + 1, u'\0');
  // The byte count is passed explicitly, so no terminator is counted in the result. Two Cyrillic
  // letters, 4 bytes, use 2 of the 5 units, and the resize drops the rest.
  int got = MultiByteToWideChar(CP_ACP, 0, ansi, n, out.data(), n + 1);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

}  // namespace

// The copy starts with one reference of its own and takes the whole array, including any room
// after the terminator. Capacity counts units with the terminator, and 0 goes with a null text.
wstring::sptr::sptr(const sptr& other) : refs(1), capacity(other.capacity) {
  if (other.text && capacity) {
    text = new char16_t[capacity];
    std::copy_n(other.text, capacity, text);
  } else {
    capacity = 0;
  }
}

wstring::sptr* wstring::sptr::WithCapacity(ULONG n, const char16_t* t) {
  sptr* p = new sptr;
  if (n == 0) return p;
  ULONG l = len16(t);
  // The text is not cut to fit: asking for 4 units with "abcdef" gives 7. With n of 0 the text is
  // ignored and no array is made.
  p->capacity = std::max(n, l + 1);
  p->text = new char16_t[p->capacity]();
  if (t) std::copy_n(t, l, p->text);
  return p;
}

// Null gives a record without an array, while an empty text gives an array of one terminator, so
// data() keeps the two apart.
wstring::sptr* wstring::sptr::FromText(const char16_t* t) {
  sptr* p = new sptr;
  if (!t) return p;
  ULONG l = len16(t);
  p->capacity = l + 1;
  p->text = new char16_t[p->capacity];
  std::copy_n(t, l + 1, p->text);
  return p;
}

wstring::sptr* wstring::sptr::Concat(const char16_t* a, const char16_t* b) {
  sptr* p = new sptr;
  ULONG la = len16(a), lb = len16(b);
  ULONG total = la + lb;
  if (total == 0) return p;
  // Short results get at least kGrowthStep units, leaving room for later appends.
  p->capacity = std::max(total + 1, kGrowthStep);
  p->text = new char16_t[p->capacity]();
  if (la) std::copy_n(a, la, p->text);
  if (lb) std::copy_n(b, lb, p->text + la);
  return p;
}

wstring::sptr* wstring::sptr::Substring(const char16_t* t, ULONG start, ULONG count) {
  sptr* p = new sptr;
  ULONG l = len16(t);
  if (start >= l) return p;
  // Comparing with what is left avoids an overflowing start + count: "abcdef" from 4 with count 10
  // gives 2 units. A start at or past the end gives a record without an array.
  count = std::min(count, l - start);
  p->capacity = count + 1;
  p->text = new char16_t[p->capacity];
  std::copy_n(t + start, count, p->text);
  p->text[count] = u'\0';
  return p;
}

// Changes the record in place, so callers detach first if it may be shared. New units are zero,
// which keeps a grown text terminated; n of 0 drops the array.
void wstring::sptr::Resize(ULONG n) {
  char16_t* fresh = n ? new char16_t[n]() : nullptr;
  if (fresh && text) {
    ULONG keep = std::min(capacity, n);
    std::copy_n(text, keep, fresh);
    if (keep == n) fresh[n - 1] = u'\0';  // cut: keep the text terminated
  }
  delete[] text;
  text = fresh;
  capacity = n;
}

wstring::wstring() : p_(new sptr) {}
wstring::wstring(const char16_t* text) : p_(sptr::FromText(text)) {}
wstring::wstring(const char* ansi) : p_(ansi ? sptr::FromText(fromAnsi(ansi).c_str()) : new sptr) {}
// Copying duplicates the text rather than sharing the record, and spare capacity is not carried
// over.
wstring::wstring(const wstring& other) : p_(sptr::FromText(other.data())) {}
wstring::~wstring() { release(); }

// Leaves p_ null, so the caller must set a new record at once unless the object is being
// destroyed.
void wstring::release() {
  if (--p_->refs == 0) delete p_;
  p_ = nullptr;
}

// Must come before any write to the array, so that other holders of the record do not see the
// change.
void wstring::Detach() {
  if (p_->refs > 1) {
    sptr* copy = new sptr(*p_);
    --p_->refs;
    p_ = copy;
  }
}

// n counts the terminator: SetLength(5) leaves room for 4 characters. SetLength(0) removes the
// array, and data() is then null.
void wstring::SetLength(ULONG n) {
  Detach();
  p_->Resize(n);
  if (n) p_->text[n - 1] = u'\0';
}

// The length is found by scanning for the terminator and is not stored, so writing into the array
// needs no bookkeeping.
ULONG wstring::length() const { return len16(p_->text); }

wstring& wstring::operator=(const wstring& other) {
  if (this == &other) return *this;
  // The new record is made before the old one is released; if the allocation throws, this string
  // is unchanged.
  sptr* fresh = sptr::FromText(other.data());
  release();
  p_ = fresh;
  return *this;
}

wstring& wstring::operator=(const char16_t* text) {
  // Reuses the present array when text and terminator fit, which keeps its spare room for later
  // appends.
  if (text && len16(text) < p_->capacity) {
    // The text may lie inside the own array: move, not copy.
    ULONG l = len16(text);
    Detach();
    std::memmove(p_->text, text, (l + 1) * sizeof(char16_t));
    return *this;
  }
  sptr* fresh = sptr::FromText(text);
  release();
  p_ = fresh;
  return *this;
}

wstring& wstring::operator=(const char* ansi) {
  // The cast selects the wide overload; a bare nullptr would not say which one is meant.
  if (!ansi) return *this = static_cast<const char16_t*>(nullptr);
  std::u16string w = fromAnsi(ansi);
  return *this = w.c_str();
}

wstring& wstring::operator+=(const char16_t* text) {
  if (!text) return *this;
  // Appending a part of the own text: keep a copy, the array may be replaced below.
  std::u16string own;
  if (p_->text && text >= p_->text && text < p_->text + p_->capacity) {
    own = text;
    text = own.c_str();
  }
  Detach();
  // Measured after Detach, as p_ may now be another record. Appending "cd" to "ab" needs 2 + 2 + 1
  // = 5 units; growing by kGrowthStep beyond that spares the next small appends a new array.
  ULONG cur = len16(p_->text), add = len16(text);
  ULONG need = cur + add + 1;
  if (p_->capacity < need) p_->Resize(need + kGrowthStep);
  std::copy_n(text, add, p_->text + cur);
  p_->text[cur + add] = u'\0';
  return *this;
}

// Builds the result in one allocation; the new wstring takes over the record that Concat made.
wstring operator+(const wstring& a, const wstring& b) { return wstring(wstring::sptr::Concat(a.data(), b.data())); }

wstring wstring::Substr(ULONG start, ULONG count) const { return wstring(sptr::Substring(p_->text, start, count)); }

std::string WStringToAnsiString(const wstring& s) { return s.data() ? qx::toUtf8(s.view()) : std::string(); }
void AssignWStringToAnsiString(std::string& target, const wstring& s) { target = WStringToAnsiString(s); }
wstring AnsiToWString(const char* ansi) { return wstring(ansi); }

}  // namespace wstrclass

namespace strclass {
namespace {

// Unlike the wide string, an empty text still gets an array holding the terminator, so the text
// pointer is never null.
string::sptr* makeRecord(std::string_view text) {
  auto* p = new string::sptr;
  p->text = new char[text.size() + 1];
  std::copy_n(text.data(), text.size(), p->text);
  p->text[text.size()] = '\0';
  return p;
}

// Wide text to the ANSI code page. The buffer is sized by the converter: a UTF-16 unit may take
// three bytes of UTF-8, more than the two per character that a single-byte code page needs.
std::string toAnsi(const char16_t* wide) {
  if (!wide) return {};
  int n = static_cast<int>(qx::strlen16(wide));
  if (n == 0) return {};
  // A first call without a buffer only measures. Null, empty or unconvertible text ends up as an
  // empty string.
  int need = WideCharToMultiByte(CP_ACP, 0, wide, n, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return {};
  std::string out(static_cast<size_t>(need), '\0');
  int got = WideCharToMultiByte(CP_ACP, 0, wide, n, out.data(), need, nullptr, nullptr);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

}  // namespace

string::string() : p_(makeRecord({})) {}
string::string(const char* text) : p_(makeRecord(text ? text : "")) {}
string::string(const char16_t* wide) : p_(makeRecord(toAnsi(wide))) {}
string::string(const wstrclass::wstring& s) : p_(makeRecord(toAnsi(s.data()))) {}
string::string(const string& other) : p_(makeRecord(other.view())) {}
string::~string() { release(); }

void string::release() {
  if (--p_->refs == 0) delete p_;
  p_ = nullptr;
}

string& string::operator=(const string& other) {
  if (this == &other) return *this;
  // As in the wide string, the copy is made before the old record is let go.
  sptr* fresh = makeRecord(other.view());
  release();
  p_ = fresh;
  return *this;
}

string WideToString(const char16_t* wide) { return string(wide); }
string WStringToString(const wstrclass::wstring& s) { return string(s); }

}  // namespace strclass

#include "qx/com.h"

// The text must come from the COM task allocator. CoTaskMemFree accepts null, so clearing twice
// does no harm.
void WString::Clear() {
  CoTaskMemFree(pszText);
  pszText = nullptr;
  nLength = 0;
}

std::u16string WString::Text() const {
  if (!pszText) return {};
  // nLength bounds the read, so the array needs no terminator but must hold at least that many
  // units. The result ends at the first zero unit, if there is one.
  std::u16string_view v(pszText, nLength);
  return std::u16string(v.substr(0, v.find(u'\0')));
}
