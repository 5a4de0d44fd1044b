// A start command kept as one text (a local server's registration): words separated by blanks,
// double quotes grouping blanks into a word, and backslashes as the usual command-line reader
// takes them: 2n backslashes before a quote are n backslashes and the quote groups; 2n+1 are n
// backslashes and a quote of the word; backslashes before anything else stand as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx {

// The words of a command.
inline std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '\\') {
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        word.append(n / 2, '\\');
        if (n % 2) {
          word += '"';
          ++i;
        }
      } else {
        word.append(n, '\\');
      }
      any = true;
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
      ++i;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
      ++i;
    } else {
      word += c;
      any = true;
      ++i;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// A word quoted so that splitCommandLine gives it back whole, whatever it holds.
inline std::string quoteCommandWord(std::string_view word) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and one more makes the quote part of the word.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // before the closing quote
  out += '"';
  return out;
}

}  // namespace qx
