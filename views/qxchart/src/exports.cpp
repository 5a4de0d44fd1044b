/*
 * Turns chart data into CSV text or workbook sheets and puts the finished files under their names
 * as one group. CExportJob runs an export: it pulls values or lines from callbacks, writes them
 * through CXlsxBook or CExportFiles, reports progress and looks for a cancel at the end of a block
 * or file. CExportFiles gathers the output in temporary files, and its Commit either names them
 * all or goes back to what was there before. The job's mutex guards the cancel flag and the error
 * text, while the progress fields are used without it. The free functions format numbers, file
 * names and the label and value rows for both formats.
 */
#include "qxchart/exports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <random>

#include "qx/cnumber.h"
#include "qx/datefmt.h"
#include "qx/resource.h"
#include "qx/syserror.h"
#include "qxchart/analysis.h"
#include "qxchart/xlsx.h"

namespace qx::chart {

namespace {

// The system's text of an error code in the language, without its line ending; empty when there
// is none.
std::string systemErrorText(DWORD code, LANGID language) {
  char buffer[512] = {};
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language, buffer,
                     sizeof buffer, nullptr) == 0)
    return {};
  std::string text = buffer;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The fallback also covers a setting that is empty or too long for the buffer, since the call then
// returns 0.
std::string localeText(DWORD item, const char* fallback) {
  char buffer[9] = {};  // at most 8 characters and the terminating zero
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, item, buffer, sizeof buffer) <= 0 || !buffer[0]) return fallback;
  return buffer;
}

// Bytes gathered before CExportFiles::Write hands them to the system: 65536.
constexpr size_t kWriteChunk = 1 << 16;

}  // namespace

// ---- CExportJob ----

void CExportJob::ResetError() {
  // SetErrorText keeps the first text it gets, so an old one left here would hide the error of the
  // next run. The cancel flag is not touched.
  std::lock_guard<std::mutex> guard(lock_);
  error_.clear();
}

void CExportJob::Cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  cancel_ = true;
}

bool CExportJob::IsCancelled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cancel_;
}

std::string CExportJob::ErrorText() const {
  std::lock_guard<std::mutex> guard(lock_);
  return error_;
}

// Starting at 0 means ReportRowsDone stays silent until the first full percent.
void CExportJob::BeginProgress(IExportProgress* progress) {
  progress_ = progress;
  lastPercent_ = 0;
}

void CExportJob::ReportProgress(int percent) {
  if (progress_) progress_->OnProgress(percent);
}

// Called for each row, but passes on only a changed percentage: of 1000 rows, row 9 gives 0 and no
// call, row 10 gives 1 and a call.
void CExportJob::ReportRowsDone(int64_t done, int64_t total) {
  const auto percent = static_cast<int>(total > 0 ? done * 100 / total : 0);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  ReportProgress(percent);
}

HRESULT CExportJob::CommitFiles(CExportFiles& files) { return files.Commit() ? S_OK : SetErrorFromErrno(files.Error()); }

void CExportJob::SetErrorText(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  // The first cause wins over errors that follow from it; an empty text leaves the place open for
  // a later one.
  if (error_.empty()) error_ = text;
}

HRESULT CExportJob::SetErrorFromErrno(int e) {
  // A failure that left no errno must still come back as an error, so it counts as an I/O error.
  if (e == 0) e = EIO;
  SetErrorText(systemErrorText(qx::win32FromErrno(e), language_));
  return qx::hresultFromErrno(e);
}

HRESULT CExportJob::SetErrorFromHresult(HRESULT hr) {
  // The low 16 bits of an HRESULT hold the error code, so 0x80070005 looks up the text of error 5.
  // Running out of memory is returned without a text.
  if (FAILED(hr) && hr != E_OUTOFMEMORY) SetErrorText(systemErrorText(static_cast<DWORD>(hr & 0xFFFF), language_));
  return hr;
}

// The book writes to the temporary name that Reserve hands out, while files keeps the entry that
// FinishWorkbook later commits under the real name.
HRESULT CExportJob::CreateWorkbook(CExportFiles& files, CXlsxBook& book, const std::string& name, int* labelStyle) {
  const std::string temp = files.Reserve(name);
  if (temp.empty()) return SetErrorFromErrno(files.Error());
  const HRESULT hr = book.Create(temp);
  if (FAILED(hr)) return hr;
  *labelStyle = AddExportLabelStyle(book);
  return S_OK;
}

HRESULT CExportJob::FinishWorkbook(CExportFiles& files, CXlsxBook& book) {
  // The book has to be closed before the commit, or an unfinished workbook could take the target
  // name. If closing fails, nothing is committed.
  const HRESULT hr = book.Close();
  return FAILED(hr) ? SetErrorFromHresult(hr) : CommitFiles(files);
}

// Lays the items out in blocks of size rows, side by side from column 3 and stride columns apart,
// and fills the sheet row by row across the blocks. With count 10 and size 4 there are three
// blocks: the first row holds items 0, 4 and 8, the third only 2 and 6. Adds to *written, so
// several calls can share one total.
HRESULT CExportJob::WriteSheetBlocks(CXlsxBook& book, uint32_t titleRow, const std::vector<std::string>& titles,
                                     int titleStyle, uint16_t columns, uint16_t stride, int64_t count, int64_t size,
                                     const std::function<void(int64_t, double*)>& values, int64_t* written,
                                     int64_t total) {
  constexpr int64_t kLastColumn = 16384;
  if (count <= 0) return S_OK;
  if (size <= 0 || columns == 0) return E_FAIL;
  // Rounded up, so a part block counts: (10 + 3) / 4 = 3.
  const int64_t blocks = (count + size - 1) / size;
  // The last column used must exist in the sheet: 3 blocks with stride 5 and 4 columns end at 3 +
  // 10 + 3 = 16. Testing this before any write also keeps the 16-bit column casts below in range.
  if (3 + (blocks - 1) * stride + columns - 1 > kLastColumn) return E_FAIL;
  for (int64_t j = 0; j < blocks && !titles.empty(); ++j)
    for (size_t t = 0; t < titles.size() && t < columns; ++t)
      book.WriteText(titleRow, static_cast<uint16_t>(3 + j * stride + int64_t(t)), titles[t], titleStyle);
  std::vector<double> cells(columns);
  for (int64_t i = 0; i < size; ++i) {
    const auto row = static_cast<uint32_t>(titleRow + 1 + i);
    bool ended = false;
    for (int64_t j = 0; j < blocks; ++j) {
      const int64_t k = j * size + i;
      // Only the last block can be short, so the first item past the end finishes the row.
      if (k >= count) break;
      cells[0] = static_cast<double>(k + 1);
      // The first cell is the item's number counted from 1; the callback gets the index from 0 and
      // may fill at most columns - 1 cells.
      values(k, cells.data() + 1);
      for (uint16_t c = 0; c < columns; ++c)
        if (!book.WriteNumber(row, static_cast<uint16_t>(3 + j * stride + c), cells[c])) return E_FAIL;
      ++*written;
      // True at the last item and on the last row of full blocks: with 10 items in blocks of 4
      // that is the second row, where item 9 ends the short block, and the fourth.
      if (k + 1 == count || i + 1 == size) ended = true;
    }
    // A block ends on this row: the progress, and a cancel stops here with what was written.
    if (ended) {
      ReportProgress(static_cast<int>(total > 0 ? *written * 100 / total : 0));
      // All blocks grow together, so a cancel on the second row of that example leaves two rows in
      // each. S_FALSE is a success code and passes a FAILED test, so callers must compare for it.
      if (IsCancelled()) return S_FALSE;
    }
  }
  return S_OK;
}

// Splits count lines over files of perFile lines, each starting with head: 10 lines at 4 per file
// give 4, 4 and 2. The body runs at least once, so a count of 0 still makes a file with just the
// head. perFile must be positive, or done would never advance. The same string is passed to line
// every time, so the callback must replace its content, not append.
HRESULT CExportJob::WriteCsvFiles(CExportFiles& files, const std::function<std::string(size_t)>& name,
                                  const std::string& head, int64_t count, int64_t perFile,
                                  const std::function<void(std::string*)>& line, int64_t* written, int64_t total) {
  std::string text;
  int64_t done = 0;
  do {
    if (!files.Open(name(files.Count())) || !files.Write(head)) return SetErrorFromErrno(files.Error());
    for (const int64_t end = std::min(count, done + perFile); done < end; ++done) {
      line(&text);
      if (!files.Write(text)) return SetErrorFromErrno(files.Error());
      ReportRowsDone(++*written, total);
    }
    if (!files.Close()) return SetErrorFromErrno(files.Error());
    // A cancel takes effect only between files, so each one is complete. The files so far are
    // committed here, whereas after a full run the commit is left to the caller.
    if (IsCancelled()) {
      const HRESULT hr = CommitFiles(files);
      return FAILED(hr) ? hr : S_FALSE;
    }
  } while (done < count);
  return S_OK;
}

// ---- Numbers, names and texts ----

ExportLocale ExportLocale::User() {
  ExportLocale l;
  l.separator = localeText(LOCALE_SLIST, ",");
  l.decimal = localeText(LOCALE_SDECIMAL, ".");
  return l;
}

// Replaces every point in the text, so the input must hold no point other than the decimal one.
void AppendWithDecimal(std::string* out, std::string_view text, const std::string& decimal) {
  if (decimal == ".") {
    out->append(text);
    return;
  }
  for (char ch : text) {
    if (ch == '.')
      out->append(decimal);
    else
      out->push_back(ch);
  }
}

void AppendFixed(std::string* out, double value, const std::string& decimal) {
  char buffer[400];  // the longest "%f" of a double: 309 digits, the sign and six decimals
  // to_chars ignores the C locale and always writes a point, which AppendWithDecimal relies on.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return;
  AppendWithDecimal(out, std::string_view(buffer, static_cast<size_t>(r.ptr - buffer)), decimal);
}

std::string ExportNumber(const char* format, double value, const std::string& decimal) {
  char buffer[512];
  // The format must take exactly one double. A result longer than the buffer is cut to 511
  // characters below.
  const int n = qx::snprintfC(buffer, sizeof buffer, format, value);
  std::string out;
  if (n > 0) AppendWithDecimal(&out, std::string_view(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1)), decimal);
  return out;
}

// Two empty fields come first, so the number stands in the third column as it does in the sheets.
// With separator ";" and decimal ",", number 7 and the values 1.5 and 2 give
// ";;7;1,500000;2,000000;" and the line ending.
void CsvDataLine(std::string* line, int64_t number, std::initializer_list<double> values, const ExportLocale& locale) {
  const std::string& s = locale.separator;
  char digits[24];
  line->assign(s).append(s).append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr).append(s);
  for (double v : values) {
    AppendFixed(line, v, locale.decimal);
    line->append(s);
  }
  line->append("\r\n");
}

std::string NumberedFileName(const std::string& fileName, int64_t number) {
  const size_t slash = fileName.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = fileName.find_last_of('.');
  const std::string text = "(" + std::to_string(number) + ")";
  // A dot in a directory name is no extension: "v1.2/data" becomes "v1.2/data(2)", while
  // "out/a.csv" becomes "out/a(2).csv".
  if (dot == std::string::npos || dot < nameStart) return fileName + text;
  return fileName.substr(0, dot) + text + fileName.substr(dot);
}

// Splits at CR LF only; a lone line feed stays within its line. An empty comment gives one empty
// line, and a trailing CR LF adds an empty last one.
std::vector<std::string> CommentLines(const std::string& comment) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = comment.find("\r\n", start);
    lines.push_back(comment.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

std::string CsvField(const std::string& text) { return text.empty() ? text : CsvText(text); }

void AppendCommentRows(const std::string& label, const std::string& comment, std::vector<ExportInfoRow>* rows) {
  bool first = true;
  for (std::string& line : CommentLines(comment)) {
    // Only the first line carries the label; the others leave the label field blank.
    rows->push_back({first ? label : std::string(), std::move(line)});
    first = false;
  }
}

std::string CsvInfoBlock(const std::vector<ExportInfoRow>& rows, const std::string& separator) {
  std::string out;
  for (const ExportInfoRow& r : rows)
    out += CsvField(r.label) + separator + (r.valueIsText ? CsvField(r.value) : r.value) + separator + "\r\n";
  out += "\r\n\r\n";
  return out;
}

// Counts characters of UTF-8 text for the column widths, so a two-byte letter counts once.
size_t TextLength(std::string_view text) {
  // Every byte but the continuation bytes (10xxxxxx) begins a character.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

int AddExportLabelStyle(CXlsxBook& book) {
  XlsxStyle style;
  style.interior = 0xC0C0C0;
  style.font = 0x0000FF;  // blue
  style.bold = true;
  style.box = true;
  return book.AddStyle(style);
}

bool WriteInfoBlock(CXlsxBook& book, const std::vector<ExportInfoRow>& rows, int labelStyle) {
  constexpr size_t kMinWidth = 10;
  size_t labels = 0, values = 0;
  for (const ExportInfoRow& r : rows) {
    labels = std::max(labels, TextLength(r.label));
    values = std::max(values, TextLength(r.value));
  }
  // One character of room beyond the longest text, but no less than 10: a longest label of 14
  // gives 15, one of 4 gives 10.
  book.SetColumnWidth(1, static_cast<double>(std::max(kMinWidth, labels + 1)));
  book.SetColumnWidth(2, static_cast<double>(std::max(kMinWidth, values + 1)));
  bool ok = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto row = static_cast<uint32_t>(i + 1);
    // The write stands before "&& ok" so that it still runs after an earlier failure.
    ok = book.WriteText(row, 1, rows[i].label, labelStyle) && ok;
    ok = book.WriteText(row, 2, rows[i].value) && ok;
  }
  return ok;
}

// ---- CExportFiles ----

CExportFiles::CExportFiles() = default;

CExportFiles::~CExportFiles() = default;  // each file not committed removes its temporary file

// Returns false in every case, so callers can record the error and leave in one statement.
bool CExportFiles::fail(int e) {
  error_ = e ? e : EIO;
  return false;
}

// Closes the file in progress first, because the single buffer belongs to the last entry of
// files_. A file that can't be opened is not added.
bool CExportFiles::Open(const std::string& name) {
  if (open_ && !Close()) return false;
  auto file = std::make_unique<CAutoWFile>(name);
  if (!file->IsOpen()) return fail(errno);
  files_.push_back(std::move(file));
  open_ = true;
  buffer_.clear();
  return true;
}

bool CExportFiles::flush() {
  const int fd = files_.back()->Handle();
  size_t done = 0;
  // write may take only part of the bytes, so the rest is offered again; a call interrupted by a
  // signal is simply repeated.
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

// Success may mean only that the bytes are buffered. A full disk can show up at a later Write or
// at Close, so their results matter too.
bool CExportFiles::Write(std::string_view bytes) {
  if (!open_) return fail(EBADF);
  buffer_.append(bytes);
  return buffer_.size() < kWriteChunk || flush();
}

bool CExportFiles::Close() {
  if (!open_) return true;
  // Cleared before the flush, so a second call has nothing to do and returns true.
  open_ = false;
  const bool written = flush();
  buffer_.clear();
  buffer_.shrink_to_fit();
  if (!written) return false;
  return files_.back()->Close() || fail(errno);
}

// Makes a temporary file for a writer that opens it by name. It is closed at once and open_ stays
// false, so Write can't reach it, but Commit names it together with the others.
std::string CExportFiles::Reserve(const std::string& name) {
  if (open_ && !Close()) return {};
  auto file = std::make_unique<CAutoWFile>(name);
  if (!file->IsOpen() || !file->Close()) {
    fail(errno);
    return {};
  }
  files_.push_back(std::move(file));
  return files_.back()->TempName();
}

namespace {

// A name beside the file that does not exist yet, made a hard link to it (or, where the file
// system has none, the file moved there): the file kept while the new one takes its name.
bool keepAside(const std::string& name, std::string* kept, bool* moved) {
  std::random_device rd;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string aside = name + ".~" + std::to_string(rd() % 1000000) + ".old";
    // link fails if the new name exists, so it can't overwrite a foreign file, and the original
    // name stays in place until the new file takes it.
    if (::link(name.c_str(), aside.c_str()) == 0) {
      *kept = aside;
      *moved = false;
      return true;
    }
    if (errno == EEXIST) continue;
    // These codes mean that a hard link can't be made here; any other is a real failure and ends
    // the attempt.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != EXDEV) return false;
    // No hard links here: the file itself moves aside, under a name that must stay free.
    struct stat st{};
    // Unlike link, rename silently replaces an existing file, so the name has to be checked first.
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(name.c_str(), aside.c_str()) != 0) return false;
    *kept = aside;
    *moved = true;
    return true;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

// Takes the files in order, keeping aside whatever holds the target name before the new file
// replaces it. The kept files are deleted only after the last one succeeded; until then each step
// can be undone.
bool CExportFiles::Commit() {
  if (!Close()) return false;
  struct Kept {
    std::string name;  // the file that was there, kept aside; empty for none
    bool moved = false;
  };
  std::vector<Kept> kept(files_.size());
  size_t done = 0;
  int e = 0;
  for (; done < files_.size(); ++done) {
    const std::string& name = files_[done]->Target();
    struct stat st{};
    if (::lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        !keepAside(name, &kept[done].name, &kept[done].moved)) {
      // Saved at once, because the calls that undo the work change errno.
      e = errno;
      break;
    }
    if (!files_[done]->Commit()) {
      e = errno;
      break;
    }
  }
  if (done == files_.size()) {
    for (const Kept& k : kept)
      if (!k.name.empty()) ::unlink(k.name.c_str());
    files_.clear();
    return true;
  }
  // Back to the files that were there: the ones named so far and the one that failed.
  for (size_t i = done + 1; i-- > 0;) {
    // Runs backwards from the failed file: if the third of three fails, done is 2 and i takes 2,
    // 1, 0. A file already named with nothing kept for it is deleted, as no file was there before.
    const std::string& name = files_[i]->Target();
    if (!kept[i].name.empty()) {
      // A replaced or moved file gets its name back by rename. If the failed file was only linked,
      // its name still holds the old file and just the extra link goes; rename between two links
      // to one file does nothing and would leave both.
      if (i < done || kept[i].moved)
        ::rename(kept[i].name.c_str(), name.c_str());
      else
        ::unlink(kept[i].name.c_str());
    } else if (i < done) {
      ::unlink(name.c_str());
    }
  }
  files_.clear();  // the temporary files of the files not named go with them
  return fail(e);
}

}  // namespace qx::chart
