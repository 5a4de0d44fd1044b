// FormatMessage: finding the message text by source and language, then expanding its inserts.
#include <cstdio>
#include <cstring>

#include "module/module_internal.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "resource/system_messages.h"

namespace {

// Builds a message text in UTF-16 and hands it to the caller as wide or UTF-8 text. FormatMessageW
// and FormatMessageA both go through formatMessage, which takes the text from the caller's string,
// a module's message table or the system texts and then passes it to expand. That replaces the %
// sequences and calls formatInsert for the numbered ones. deliver writes the result to the
// caller's buffer or to a new block. The inner functions return error codes, and the last error is
// set from them at the outer level.
constexpr size_t kMaxField = 4096;  // widths and precisions beyond this are refused

struct Expand {
  bool wideCall;  // "s" means wide text in the W call, narrow in the A call
  bool ignoreInserts;
  bool joinLines;  // a width was given: the text's own line breaks become spaces
  // Borrowed from the caller; entry n - 1 belongs to insert %n. It carries no length, so the array
  // must reach as far as the highest insert number in the message.
  const DWORD_PTR* args;
};

std::u16string narrowArg(DWORD_PTR v) {
  const char* s = reinterpret_cast<const char*>(v);
  return s ? qx::toUtf16(s) : std::u16string(u"(null)");
}

std::u16string wideArg(DWORD_PTR v) {
  const char16_t* s = reinterpret_cast<const char16_t*>(v);
  return s ? std::u16string(s) : std::u16string(u"(null)");
}

// Formats one insert. spec is the text between the '!' marks (default "s").
DWORD formatInsert(std::u16string_view spec, DWORD_PTR arg, const Expand& ex, std::u16string& out) {
  std::string flags;
  size_t i = 0;
  // The test against 0x80 keeps out characters that only look like a flag after the cast: U+012D
  // would be cut to 0x2D, which is '-'.
  while (i < spec.size() && std::strchr("-+ #0", static_cast<char>(spec[i])) && spec[i] < 0x80)
    flags.push_back(static_cast<char>(spec[i++]));
  auto number = [&](size_t& v) -> bool {  // false when too large
    v = 0;
    while (i < spec.size() && spec[i] >= u'0' && spec[i] <= u'9') {
      // The limit is tested after each digit, so v gets no higher than 40969 before the refusal
      // and cannot overflow. No digits at all give 0.
      v = v * 10 + (spec[i++] - u'0');
      if (v > kMaxField) return false;
    }
    return true;
  };
  size_t width = 0, precision = 0;
  bool hasPrecision = false;
  if (i < spec.size() && spec[i] == u'*') return ERROR_INVALID_PARAMETER;
  if (!number(width)) return ERROR_INVALID_PARAMETER;
  if (i < spec.size() && spec[i] == u'.') {
    ++i;
    if (i < spec.size() && spec[i] == u'*') return ERROR_INVALID_PARAMETER;
    hasPrecision = true;
    if (!number(precision)) return ERROR_INVALID_PARAMETER;
  }
  enum { None, Short, Long, Wide64 } size = None;
  std::u16string_view rest = spec.substr(i);
  auto eat = [&](std::u16string_view p) {
    if (rest.substr(0, p.size()) != p) return false;
    rest.remove_prefix(p.size());
    return true;
  };
  // The longer prefixes come first: if "l" were tried before "ll", "lld" would leave "ld" and fail
  // the one-character test below.
  if (eat(u"I64") || eat(u"ll")) size = Wide64;
  else if (eat(u"I32") || eat(u"l") || eat(u"w")) size = Long;
  else if (eat(u"h")) size = Short;
  if (rest.size() != 1) return ERROR_INVALID_PARAMETER;
  const char16_t conv = rest[0];

  std::u16string text;
  if (conv == u's' || conv == u'S' || conv == u'c' || conv == u'C') {
    bool wide;
    if (size == Long) wide = true;
    else if (size == Short) wide = false;
    else wide = ex.wideCall;
    // A capital letter swaps the call's default width, but an explicit size wins: in a W call %S
    // reads narrow text, while %lS reads wide text.
    if (conv == u'S' || conv == u'C') wide = size == None ? !ex.wideCall : wide;
    if (conv == u's' || conv == u'S') {
      text = wide ? wideArg(arg) : narrowArg(arg);
      // The cut comes after the whole string was read, so the argument must be zero-terminated
      // even when a precision is given.
      if (hasPrecision && text.size() > precision) text.resize(precision);
    } else {
      text = wide ? std::u16string(1, static_cast<char16_t>(arg)) : qx::toUtf16(std::string(1, static_cast<char>(arg)));
    }
    if (text.size() < width) {
      std::u16string pad(width - text.size(), u' ');
      text = flags.find('-') != std::string::npos ? text + pad : pad + text;
    }
  } else if (std::u16string_view(u"diuxXop").find(conv) != std::u16string_view::npos) {
    std::string fmt = "%" + flags;
    if (width) fmt += std::to_string(width);
    if (hasPrecision) fmt += "." + std::to_string(precision);
    // Width and precision are each at most 4096, so the longest number with its sign or prefix
    // fits.
    char buf[kMaxField * 2 + 64];
    int n;
    if (conv == u'p') {
      n = std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(arg));
    } else {
      const bool isSigned = conv == u'd' || conv == u'i';
      fmt += "ll";
      fmt.push_back(static_cast<char>(conv));
      if (isSigned) {
        // The argument is cut to its size and then widened, so one "ll" format serves all sizes.
        // An argument of 0xFFFFFFFF gives -1 for %d and 4294967295 for %u.
        long long v = size == Wide64 ? static_cast<long long>(static_cast<int64_t>(arg))
                      : size == Short ? static_cast<int16_t>(arg)
                                      : static_cast<int32_t>(static_cast<uint32_t>(arg));
        n = std::snprintf(buf, sizeof buf, fmt.c_str(), v);
      } else {
        unsigned long long v = size == Wide64 ? static_cast<unsigned long long>(arg)
                               : size == Short ? static_cast<uint16_t>(arg)
                                               : static_cast<uint32_t>(arg);
        n = std::snprintf(buf, sizeof buf, fmt.c_str(), v);
      }
    }
    if (n < 0) return ERROR_INVALID_PARAMETER;
    text = qx::toUtf16(std::string_view(buf, std::min(static_cast<size_t>(n), sizeof buf - 1)));
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  // The output is touched only here, so a refused insert adds nothing to it.
  out += text;
  return 0;
}

DWORD expand(std::u16string_view msg, const Expand& ex, std::u16string& out) {
  for (size_t i = 0; i < msg.size();) {
    char16_t c = msg[i];
    if (c != u'%') {
      // A "\r\n" pair gives one space, not two. Breaks made by %n or contained in an argument do
      // not pass through here and stay.
      if (ex.joinLines && (c == u'\r' || c == u'\n')) {
        i += (c == u'\r' && i + 1 < msg.size() && msg[i + 1] == u'\n') ? 2 : 1;
        out.push_back(u' ');
        continue;
      }
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= msg.size()) {  // a lone '%' at the end stays
      out.push_back(u'%');
      break;
    }
    char16_t d = msg[i + 1];
    if (d >= u'1' && d <= u'9') {
      size_t j = i + 1;
      // At most two digits are read, so "%123" is insert 12 followed by the character 3. The first
      // digit is not 0, which keeps n - 1 from wrapping. In "%1!04X!" the spec is "04X", and an
      // argument of 255 gives "00FF".
      unsigned n = 0;
      while (j < msg.size() && j < i + 3 && msg[j] >= u'0' && msg[j] <= u'9') n = n * 10 + (msg[j++] - u'0');
      std::u16string_view spec = u"s";
      size_t end = j;
      if (j < msg.size() && msg[j] == u'!') {
        size_t close = msg.find(u'!', j + 1);
        if (close == std::u16string_view::npos) return ERROR_INVALID_PARAMETER;
        spec = msg.substr(j + 1, close - j - 1);
        end = close + 1;
      }
      if (ex.ignoreInserts) {
        out.append(msg.substr(i, end - i));
      } else {
        if (!ex.args) return ERROR_INVALID_PARAMETER;
        if (DWORD err = formatInsert(spec, ex.args[n - 1], ex, out)) return err;
      }
      i = end;
      continue;
    }
    i += 2;
    switch (d) {
      case u'0':
        // Ends the message successfully; whatever follows %0 is dropped.
        return 0;
      case u'n':
        out += u"\r\n";
        break;
      case u'r':
        out.push_back(u'\r');
        break;
      case u't':
        out.push_back(u'\t');
        break;
      case u'b':
        out.push_back(u' ');
        break;
      default:  // %% %. %! and any other character stand for themselves
        out.push_back(d);
        break;
    }
  }
  return 0;
}

// Picks the text of `id` by the language rules. `get` finds a text in one language, `exists`
// tells whether the id is there in any language.
template <class Get, class Exists>
DWORD pickLanguage(DWORD lang, Get get, Exists exists, std::u16string& text) {
  // A language named by the caller is tried alone, without a fallback. The range test stops
  // 0x10409 from being cut to 0x0409 and found as US English.
  if (lang != 0) {
    if (lang <= 0xFFFF && get(static_cast<LANGID>(lang), text)) return 0;
    return exists() ? ERROR_RESOURCE_LANG_NOT_FOUND : ERROR_MR_MID_NOT_FOUND;
  }
  if (get(qx::resourceLanguage(), text) || get(LANG_ENGLISH_US, text)) return 0;
  return exists() ? ERROR_RESOURCE_LANG_NOT_FOUND : ERROR_MR_MID_NOT_FOUND;
}

DWORD moduleMessage(HMODULE h, DWORD id, DWORD lang, std::u16string& text) {
  DWORD err = 0;
  auto table = qx::detail::moduleResources(h, err);
  // An invalid handle keeps its own code because formatMessage does not go on to the system texts
  // for it; the other failures allow that step.
  if (!table) return err == ERROR_INVALID_HANDLE ? err : ERROR_RESOURCE_TYPE_NOT_FOUND;
  if (table->messages.empty()) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  auto get = [&](LANGID l, std::u16string& t) {
    auto it = table->messages.find({id, l});
    if (it == table->messages.end()) return false;
    t = it->second;
    return true;
  };
  auto exists = [&] {
    // Keys are ordered by id and then language, so the first key at or after {id, 0} has this id
    // if any language has it.
    auto it = table->messages.lower_bound({id, 0});
    return it != table->messages.end() && it->first.first == id;
  };
  return pickLanguage(lang, get, exists, text);
}

DWORD systemText(DWORD id, DWORD lang, std::u16string& text) {
  return pickLanguage(
      lang, [&](LANGID l, std::u16string& t) { return qx::detail::systemMessage(id, l, t); },
      [&] { return qx::detail::systemMessageExists(id); }, text);
}

// The whole call but for the output: 0 and the formatted text, or an error.
DWORD formatMessage(DWORD flags, LPCVOID source, DWORD id, DWORD lang, va_list* args, bool wideCall,
                    std::u16string& out) {
  std::u16string msg;
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (!source) return ERROR_INVALID_PARAMETER;
    msg = wideCall ? std::u16string(static_cast<const char16_t*>(source))
                   : qx::toUtf16(static_cast<const char*>(source));
  } else if (flags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM)) {
    // Starts as an error so that a call with only the system flag reaches the system lookup below.
    // With both flags the module goes first, and the system's result replaces its error.
    DWORD err = ERROR_MR_MID_NOT_FOUND;
    if (flags & FORMAT_MESSAGE_FROM_HMODULE)
      err = moduleMessage(static_cast<HMODULE>(const_cast<void*>(source)), id, lang, msg);
    if (err && err != ERROR_INVALID_HANDLE && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) err = systemText(id, lang, msg);
    if (err) return err;
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  Expand ex{wideCall, (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0, (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != 0,
            nullptr};
  if (args) {
    if (!(flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)) return ERROR_INVALID_PARAMETER;  // va_list: not supported
    ex.args = reinterpret_cast<const DWORD_PTR*>(args);
  }
  return expand(msg, ex, out);
}

template <class Ch>
DWORD deliver(DWORD flags, const std::basic_string<Ch>& text, Ch* buffer, DWORD nSize) {
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // nSize acts as a minimum here. The block is zeroed and has room for one more character than
    // the text, which supplies the terminator. The caller owns it and frees it with LocalFree.
    size_t n = std::max<size_t>(text.size() + 1, nSize);
    auto* p = static_cast<Ch*>(LocalAlloc(LPTR, n * sizeof(Ch)));
    if (!p) return 0;
    std::copy(text.begin(), text.end(), p);
    std::memcpy(static_cast<void*>(buffer), &p, sizeof p);  // lpBuffer really is a Ch**
  } else {
    // nSize counts characters of type Ch including the terminator: a text of 5 needs at least 6.
    if (text.size() + 1 > nSize) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
  }
  // An empty text also returns 0, so the cleared last error is what tells it from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments) {
  std::u16string out;
  if (DWORD err = formatMessage(dwFlags, lpSource, dwMessageId, dwLanguageId, Arguments, true, out)) {
    SetLastError(err);
    return 0;
  }
  return deliver(dwFlags, out, lpBuffer, nSize);
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments) {
  std::u16string out;
  if (DWORD err = formatMessage(dwFlags, lpSource, dwMessageId, dwLanguageId, Arguments, false, out)) {
    SetLastError(err);
    return 0;
  }
  // The conversion comes before the size check, so nSize and the returned length count UTF-8
  // bytes.
  return deliver(dwFlags, qx::toUtf8(out), lpBuffer, nSize);
}
