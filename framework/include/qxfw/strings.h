// The framework's reference-counted strings: wstrclass::wstring (UTF-16) and strclass::string
// (the ANSI code page, which is UTF-8 here). Each holds one pointer to a heap record that owns the
// characters and carries a reference count. Copies are deep (a buffer is never shared), yet the
// count is honoured: a string whose record has more than one holder detaches before it changes.
#pragma once

#include <string>
#include <string_view>

#include "qx/types.h"

namespace wstrclass {

class wstring {
 public:
  static constexpr ULONG kGrowthStep = 256;  // characters added beyond the need when appending

  // The heap record: the characters (may be null: reads as empty), the count of holders and the
  // capacity of the array in characters (0 without one).
  struct sptr {
    char16_t* text = nullptr;
    LONG refs = 1;
    ULONG capacity = 0;

    sptr() = default;
    // Copy of the whole array (capacity characters).
    sptr(const sptr& other);
    sptr& operator=(const sptr&) = delete;
    ~sptr() { delete[] text; }

    // n = 0: no array. Otherwise capacity = the larger of n and length(t)+1, holding t or "".
    static sptr* WithCapacity(ULONG n, const char16_t* t);
    // t null: no array; else exactly length(t)+1 characters.
    static sptr* FromText(const char16_t* t);
    // a followed by b (either may be null); capacity the larger of L+1 and the growth step, no
    // array when both are empty.
    static sptr* Concat(const char16_t* a, const char16_t* b);
    // Up to count characters of t from start (clipped); no array when start is at or beyond the end.
    static sptr* Substring(const char16_t* t, ULONG start, ULONG count);

    // Replaces the array by one of n characters (none for 0), keeping the first characters; the
    // text stays terminated.
    void Resize(ULONG n);
  };

  wstring();                     // no array
  wstring(const char16_t* text);  // null: no array
  wstring(const char* ansi);     // from the ANSI code page; null: no array
  wstring(const wstring& other);
  ~wstring();

  wstring& operator=(const wstring& other);
  wstring& operator=(const char16_t* text);
  wstring& operator=(const char* ansi);
  wstring& operator+=(const char16_t* text);
  wstring& operator+=(const wstring& other) { return *this += other.c_str(); }
  friend wstring operator+(const wstring& a, const wstring& b);

  // Characters from start, at most count of them.
  wstring Substr(ULONG start, ULONG count = 0xFFFFFFFFu) const;

  // Copy on write: a record shared with another holder is replaced by an own copy.
  void Detach();
  // After Detach, gives the string an array of exactly n characters (none for 0), keeping what
  // fits, and zeroes character n - 1 so the text stays terminated. Callers fill the array
  // through data() and so never write past it.
  void SetLength(ULONG n);

  const char16_t* c_str() const { return p_->text ? p_->text : u""; }
  const char16_t* data() const { return p_->text; }  // null without an array
  std::u16string_view view() const { return c_str(); }
  ULONG length() const;
  ULONG capacity() const { return p_->capacity; }
  bool empty() const { return !p_->text || !p_->text[0]; }
  LONG refCount() const { return p_->refs; }

  friend bool operator==(const wstring& a, const wstring& b) { return a.view() == b.view(); }

 private:
  explicit wstring(sptr* p) : p_(p) {}
  void release();
  sptr* p_;
};

// ANSI text from a wide string; an empty string for no array.
std::string WStringToAnsiString(const wstring& s);
void AssignWStringToAnsiString(std::string& target, const wstring& s);
wstring AnsiToWString(const char* ansi);

}  // namespace wstrclass

namespace strclass {

class string {
 public:
  struct sptr {
    char* text = nullptr;
    LONG refs = 1;
    ~sptr() { delete[] text; }
  };

  string();                            // empty
  string(const char* text);            // copied; null gives the empty string
  string(const char16_t* wide);        // converted to ANSI; null gives the empty string
  string(const wstrclass::wstring& s);  // converted to ANSI; no array gives the empty string
  string(const string& other);
  ~string();
  string& operator=(const string& other);

  const char* c_str() const { return p_->text; }
  std::string_view view() const { return p_->text; }
  size_t length() const { return view().size(); }
  bool empty() const { return !p_->text[0]; }

  friend bool operator==(const string& a, const string& b) { return a.view() == b.view(); }

 private:
  void release();
  sptr* p_;
};

string WideToString(const char16_t* wide);
string WStringToString(const wstrclass::wstring& s);

}  // namespace strclass

#include "qxcont/records.h"

// Owns a counted wide string handed over through the container interfaces: the destructor frees
// the text with CoTaskMemFree and zeroes both fields. Pass it where a WSTRING_tag* is filled.
class WString : public WSTRING_tag {
 public:
  WString() : WSTRING_tag{0, nullptr} {}
  WString(const WString&) = delete;
  WString& operator=(const WString&) = delete;
  ~WString() { Clear(); }

  void Clear();
  // The text without its terminator, read no further than nLength characters.
  std::u16string Text() const;
  const char16_t* c_str() const { return pszText && nLength ? pszText : u""; }
};
