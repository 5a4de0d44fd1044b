// The error reporter of the libraries that report failures through the error-information object
// (CBrem2Error_Impl): it formats the text of a message code from the library's message modules
// in the caller's language, then appends a record {code, text, function, source unit, line,
// thread} to the calling thread's error object, creating one when none is set. A failure passing
// up through several reporting layers so leaves one error object whose description is the
// outermost text and whose records list every layer, innermost first.
//
// Each library compiles in its own reporter (static library ZeltErrorInfo_reporter, hidden
// symbols) and names its message modules once:
//
//   ZELT_ERROR_REPORTER_MODULES(u"QXScriptEngine.dll");          // in one source file
//   ...
//   return zerr::ReturnWithErrorInfo(ZERR_LOCATION(".\\qxscriptengine_impl", "CQXScriptEngine_Impl::AddParam"),
//                                    0xEE000006, name);
//
// A message module is a resource library (a data file, never code). Inserts follow the
// message's insert specifications: "%1!ls!" takes a UTF-16 text (const char16_t* or BSTR),
// "%2!lx!", "%3!li!", "%4!lu!" a 32-bit number.
//
// The reporter never fails its caller: without a text, an error object or a record list it
// leaves less error information behind, and ReturnWithErrorInfo always returns the code given.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "qx/oleauto.h"
#include "qx/resource.h"

namespace zerr {

// Where an error is reported: the line, the source unit (".\\qxscriptengine_impl") and the
// function ("Class::Method"). The texts are narrow (UTF-8) and may be null.
struct ErrorLocation {
  DWORD line = 0;
  const char* sourceFile = nullptr;
  const char* function = nullptr;
};
#define ZERR_LOCATION(sourceUnit, function) (::zerr::ErrorLocation{static_cast<DWORD>(__LINE__), sourceUnit, function})

// Insert arguments of a message, as FormatMessage takes them (an argument array). The array
// always has room for the 99 inserts a message can name: inserts a message names beyond those
// given read as 0 (a number 0, a text "(null)"), never past the array.
class Inserts {
 public:
  static constexpr size_t kMax = 99;
  Inserts() = default;
  template <class... A>
  explicit Inserts(A... a) {
    static_assert(sizeof...(A) <= kMax, "a message has at most 99 inserts");
    size_t i = 0;
    ((args_[i++] = value(a)), ...);
    count_ = i;
  }
  const DWORD_PTR* data() const { return args_.data(); }
  size_t count() const { return count_; }

 private:
  template <class A>
  static DWORD_PTR value(A a) {
    if constexpr (std::is_pointer_v<A>) {
      static_assert(std::is_same_v<std::remove_cv_t<std::remove_pointer_t<A>>, char16_t>,
                    "text inserts are UTF-16 (const char16_t* or BSTR)");
      return reinterpret_cast<DWORD_PTR>(a);
    } else {
      static_assert(std::is_integral_v<A> || std::is_enum_v<A>, "an insert is a UTF-16 text or a number");
      static_assert(sizeof(A) <= 4, "numeric inserts are 32-bit");
      return static_cast<DWORD_PTR>(static_cast<uint32_t>(a));
    }
  }
  std::array<DWORD_PTR, kMax> args_{};
  size_t count_ = 0;
};

// Language of the user: the calling thread's resource language (the shell sets it from its
// language setting).
LANGID UserDefaultLanguage();

class ErrorReporter {
 public:
  // moduleNames: file names of the message modules, in search order ("QXScriptEngine.dll").
  explicit ErrorReporter(std::vector<std::u16string> moduleNames);
  ErrorReporter(const ErrorReporter&) = delete;
  ErrorReporter& operator=(const ErrorReporter&) = delete;

  // The library's own file, named when the library loads (any address inside it): its folder is
  // searched first for message modules; without it, the program's folder.
  void SetModuleFileFromAddress(const void* addressInLibrary);
  void SetModuleFile(const std::filesystem::path& file);
  // The message module is the library's own module, the one holding that address (its resource
  // library is attached to its handle when it loads): no module is then loaded by name and no
  // folder is searched.
  void SetOwnModuleAddress(const void* addressInLibrary);
  // The message modules are exactly these loaded modules, in order (kept, never freed by the
  // reporter); an empty list goes back to loading them.
  void SetMessageModules(std::vector<HMODULE> modules);
  // The language texts are formatted in; 0 (the default) or 0x0400: the user's language.
  void SetLocale(LANGID language);

  // When hr is a failure, records it with its text for the calling thread; returns hr always.
  template <class... A>
  HRESULT ReturnWithErrorInfo(const ErrorLocation& where, HRESULT hr, A... inserts) {
    if (FAILED(hr)) SetErrorInfoForCode(Inserts(inserts...), hr, where.line, where.sourceFile, where.function);
    return hr;
  }
  // Formats the text of hr in the configured language and records it (no text: a record
  // without description).
  void SetErrorInfoForCode(const Inserts& inserts, HRESULT hr, DWORD line, const char* sourceFile,
                           const char* function);
  // The text of message hr with the inserts in `language`, as a new BSTR in *out (the caller
  // frees it). False when no text was found (or out is null).
  bool FormatMessageText(HRESULT hr, const Inserts& inserts, BSTR* out, LANGID language);
  // Loads the message modules once (again only while none could be loaded).
  void LoadMessageModules();
  // Number of message modules loaded.
  size_t LoadedModuleCount();

 private:
  LANGID language() const;
  std::filesystem::path firstFolder() const;

  const std::vector<std::u16string> names_;
  mutable std::mutex mutex_;  // guards modules_, moduleFile_ and locale_; held while formatting from modules
  std::vector<HMODULE> modules_;  // loaded in list order; never freed
  std::filesystem::path moduleFile_;
  const void* ownAddress_ = nullptr;
  LANGID locale_ = 0;
};

// Publishes an error for the calling thread: appends a record to the thread's error object
// (created when none is set). When the thread holds an error object of another kind, a new
// error-information object takes its place: its first record carries the earlier object's
// description (code 0: not known), then the new record follows, so neither error is lost.
void SetErrorRecord(HRESULT hr, const char16_t* text, DWORD line, const char* sourceFile, const char* function);

// The reporter of the library, defined by ZELT_ERROR_REPORTER_MODULES.
ErrorReporter& LibraryErrorReporter();

template <class... A>
HRESULT ReturnWithErrorInfo(const ErrorLocation& where, HRESULT hr, A... inserts) {
  return LibraryErrorReporter().ReturnWithErrorInfo(where, hr, inserts...);
}
inline void SetErrorInfoForCode(const Inserts& inserts, HRESULT hr, DWORD line, const char* sourceFile,
                                const char* function) {
  LibraryErrorReporter().SetErrorInfoForCode(inserts, hr, line, sourceFile, function);
}

}  // namespace zerr

// Defines the library's reporter over its message modules. Use once, in one source file.
#define ZELT_ERROR_REPORTER_MODULES(...)                         \
  ::zerr::ErrorReporter& ::zerr::LibraryErrorReporter() {        \
    static ::zerr::ErrorReporter reporter({__VA_ARGS__});        \
    return reporter;                                             \
  }
