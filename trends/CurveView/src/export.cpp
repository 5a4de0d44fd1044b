// The trend data export: readers, exported parts of trends, the CSV and the workbook writers.
#include "export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "init_var.h"
#include "tpict.h"
#include "qx/cnumber.h"
#include "qx/datefmt.h"
#include "qx/syserror.h"
#include "qx/text.h"
#include "qxchart/xlsx.h"

namespace curveview {

namespace {

// A fixed-size field may use all N characters and then has no terminating zero, so the scan stops
// at N as well as at the first zero.
template <size_t N>
std::string FieldText(const char16_t (&s)[N]) {
  size_t n = 0;
  while (n < N && s[n]) ++n;
  return qx::toUtf8(std::u16string_view(s, n));
}

// Characters of a UTF-8 text (its code points).
size_t TextLength(const std::string& s) {
  // Bytes of the form 10xxxxxx continue a character and are skipped. "°C" is the bytes C2 B0 43
  // and counts as 2. The workbook writer uses this for column widths, where the byte count would
  // be too large.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string ResTextUtf8(UINT id) {
  std::string text;
  // A label that cannot be loaded becomes an empty text, so a missing resource leaves a blank
  // heading and does not stop the export.
  if (!LoadResText(id, text)) text.clear();
  return text;
}

}  // namespace

// ---- Readers ----

template <class Record>
double CTndDataAccessorT<Record>::Argument(uint32_t i) const {
  // There is no index check here; the callers make sure that i is below count_.
  if constexpr (std::is_same_v<Record, tData1_1>) {
    return trendFileTimeWholeSecondDays(data_[i].fArg);
  } else if constexpr (std::is_same_v<Record, tData1_2>) {
    return static_cast<double>(data_[i].fArg);
  } else {
    ULONG raw = 0;
    // Format 3 keeps its arguments in a separate array, matched to the values by index; format 2
    // has both in one record.
    if constexpr (std::is_same_v<Record, tData2>)
      raw = data_[i].fArg;
    else
      raw = args_[i].fArg;
    // A time argument is counted from the family's base time. Any other goes through the argument
    // tag's linear scale: raw 4 with scale 0.5 and offset 10 gives 12.
    return timeArgument_ ? trendArgumentDays(timeBase_, raw) : static_cast<double>(raw) * argScale_ + argOffset_;
  }
}

template <class Record>
bool CTndDataAccessorT<Record>::GetValue(uint32_t index, double* value) const {
  if (index >= count_ || !value) return false;
  // The first two formats hold the value ready to use; the other two hold a raw one that needs the
  // tag's scale and offset.
  if constexpr (std::is_same_v<Record, tData1_1> || std::is_same_v<Record, tData1_2>)
    *value = static_cast<double>(data_[index].fData);
  else
    *value = static_cast<double>(data_[index].fData) * valueScale_ + valueOffset_;
  return true;
}

template <class Record>
bool CTndDataAccessorT<Record>::GetArgument(uint32_t index, double* argument) const {
  if (index >= count_ || !argument) return false;
  *argument = Argument(index);
  return true;
}

template <class Record>
bool CTndDataAccessorT<Record>::FindArgument(double x, uint32_t* index) const {
  // The comparisons are negated so that a NaN x is refused too. Past this check Argument(0) <= x
  // holds, so the search ends with lo at 1 or more and lo - 1 cannot wrap.
  if (count_ == 0 || !index || !(x >= Argument(0)) || !(x <= Argument(count_ - 1))) return false;
  // The first sample above x, then the one before it.
  uint32_t lo = 0, hi = count_;
  // The search relies on arguments that do not decrease. For 10, 20, 20, 30 and x = 20, lo goes 0,
  // 3 and stops at 3, giving index 2: the last of equal samples, which SelectRange has to allow
  // for.
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (Argument(mid) <= x)
      lo = mid + 1;
    else
      hi = mid;
  }
  *index = lo - 1;
  return true;
}

template <class Record>
HRESULT CTndDataAccessorT<Record>::Init(const void* first, const void* firstArg, ITrend* trend,
                                        const tTrendSetsHeader& header) {
  constexpr bool format3 = std::is_same_v<Record, tData3>;
  // Only format 3 needs firstArg, because the other records carry their own argument.
  if (!trend || !first || (format3 && !firstArg)) return E_INVALIDARG;
  ULONG count = 0;
  HRESULT hr = trend->getDataCount(&count);
  if (FAILED(hr)) return hr;
  const tTagHeader* tag = trend->getTagHeaderPtr();
  if (!tag) return E_POINTER;
  tag_ = *tag;
  trend_ = trend;
  // The samples are not copied. data_ and args_ point into the arrays, whose memory must stay
  // valid as long as the reader is used.
  data_ = static_cast<const Record*>(first);
  if constexpr (format3) args_ = static_cast<const tArg3*>(firstArg);
  count_ = count;
  timeArgument_ = header.fArgTypeID == kTrendArgTime;
  // The value scale comes from this trend's tag, the argument scale from the family header, since
  // all trends of a family share one argument.
  trendTagScale(tag_, &valueScale_, &valueOffset_);
  trendTagScale(header.fArgTag, &argScale_, &argOffset_);
  timeBase_ = trendFileTimeDays(header.fBaseTime);
  return S_OK;
}

// The member templates are defined in this source file, so other files can link only to the record
// types instantiated here. A new record type needs its own line.
template class CTndDataAccessorT<tData1_1>;
template class CTndDataAccessorT<tData1_2>;
template class CTndDataAccessorT<tData2>;
template class CTndDataAccessorT<tData3>;

// ---- One trend of an export ----

namespace {

// Asks the trend for its samples through the array interface of its format and hands their address
// to a new reader. Allocation uses nothrow, so that lack of memory comes back as an HRESULT like
// the other failures.
template <class Reader, class Array>
HRESULT MakeReader(ITrend* trend, ITrendSets* family, const tTrendSetsHeader& header,
                   std::unique_ptr<CITndDataAccessor>* out) {
  auto reader = std::unique_ptr<Reader>(new (std::nothrow) Reader);
  if (!reader) return E_OUTOFMEMORY;
  qx::ComPtr<Array> data;
  HRESULT hr = trend->getData(QX_UUIDOF(Array), data.put_void());
  if (FAILED(hr)) return hr;
  if (!data) return E_POINTER;
  const void* arg = nullptr;
  ULONG argCount = 0;
  qx::ComPtr<IArg3_Array> args;
  if constexpr (std::is_same_v<Array, IData3_Array>) {
    // The arguments of format 3 belong to the family, not to the trend, and are fetched from
    // there.
    hr = family->getArg3Tag(IID_IArg3_Array, args.put_void());
    if (FAILED(hr)) return hr;
    if (!args) return E_POINTER;
    arg = args->first();
    argCount = args->GetCount();
  }
  ULONG count = 0;
  count = data->GetCount();
  if (count == 0) {
    // An empty array has no first record; the reader then has no samples.
    static const typename Array::Element none{};
    // Both placeholders are static because the reader keeps their addresses after this function
    // has returned, and Init refuses null pointers.
    static const tArg3 noArg{};
    hr = reader->Init(&none, &noArg, trend, header);
    if (SUCCEEDED(hr)) hr = S_OK;
    *out = std::move(reader);
    return hr;
  }
  hr = reader->Init(data->first(), arg, trend, header);
  if (FAILED(hr)) return hr;
  // Init took the count from the trend. The arrays have counts of their own, and reading must not
  // run past the end of either.
  reader->LimitCount(count);
  if constexpr (std::is_same_v<Array, IData3_Array>) reader->LimitCount(argCount);  // values without argument
  *out = std::move(reader);
  return S_OK;
}

}  // namespace

// Gives the half-open index range [first, end) of the samples with from <= argument <= to. For 10,
// 20, 20, 30, 40 and the range 20 to 30, FindArgument returns index 2, the step back makes first
// 1, and end becomes 4: the rows 20, 20, 30.
void CTndDataExportAccessor::SelectRange(const CITndDataAccessor& r, double from, double to, uint32_t* first,
                                         uint32_t* end) {
  const uint32_t n = r.GetCount();
  *first = *end = 0;
  // Without this return n - 1 would wrap for a trend with no samples.
  if (n == 0) return;
  double a0 = 0, aLast = 0;
  r.GetArgument(0, &a0);
  r.GetArgument(n - 1, &aLast);
  uint32_t k = 0;
  // The first sample at or after from.
  if (a0 >= from) {
    *first = 0;
  } else if (r.FindArgument(from, &k)) {
    // k is the last sample at or before from; the samples before it that share its argument
    // (two in one second of a time trend) are in the range too.
    double a = 0;
    r.GetArgument(k, &a);
    if (a == from) {
      for (double b = 0; k > 0 && r.GetArgument(k - 1, &b) && b == from;) --k;
      *first = k;
    } else {
      *first = k + 1;
    }
  } else {
    *first = n;
  }
  // One past the last sample at or before to.
  if (aLast <= to)
    *end = n;
  else if (r.FindArgument(to, &k))
    *end = k + 1;
  else
    *end = 0;
  // A reversed range ends up empty. From 40 to 10 over 10, 20, 30, 40 gives first 3 and end 1, and
  // end is raised to 3 so that the unsigned difference cannot wrap.
  if (*end < *first) *end = *first;
}

HRESULT CTndDataExportAccessor::Init(ITrendSets* family, uint16_t index, const tTrendSetsHeader& header,
                                     const tExportParams& params) {
  if (!family) return E_INVALIDARG;
  qx::ComPtr<ITrend> trend;
  HRESULT hr = family->getTag_atIndex(IID_ITrend, index, trend.put_void());
  if (FAILED(hr)) return hr;
  if (!trend) return E_POINTER;
  qx::ComPtr<ITagHeader> tagHeader;
  hr = trend->getHeader(IID_ITagHeader, tagHeader.put_void());
  if (FAILED(hr)) return hr;
  if (!tagHeader || !tagHeader->getDataPtr()) return E_POINTER;
  // The tag is copied before the format is looked at, so a trend without a reader still has its
  // name, unit and columns in the export, with empty cells below them.
  tag_ = *tagHeader->getDataPtr();
  GUID format{};
  hr = trend->getDataFormat(&format);
  if (FAILED(hr)) return hr;
  if (format == IID_IData1_1_Array)
    hr = MakeReader<CTndDataAccessor1_1, IData1_1_Array>(trend.get(), family, header, &reader);
  else if (format == IID_IData1_2_Array)
    hr = MakeReader<CTndDataAccessor1_2, IData1_2_Array>(trend.get(), family, header, &reader);
  else if (format == IID_IData2_Array)
    hr = MakeReader<CTndDataAccessor2, IData2_Array>(trend.get(), family, header, &reader);
  else if (format == IID_IData3_Array)
    hr = MakeReader<CTndDataAccessor3, IData3_Array>(trend.get(), family, header, &reader);
  if (FAILED(hr)) return hr;
  firstSample = endSample = 0;
  if (!reader) return S_OK;  // a format without reader exports no rows
  // The range applies only when both low bits of the mode are set: modes 3 and 7 use it, while 1
  // and 2 export all samples.
  if ((params.exportMode & 3) == 3)
    SelectRange(*reader, params.rangeFrom, params.rangeTo, &firstSample, &endSample);
  else
    endSample = reader->GetCount();
  return S_OK;
}

// ---- The common part of both exporters ----

HRESULT CCurveViewExportBase::Prepare(const tExportParams& params, ITrendSets* family) {
  // Must succeed before Export, which works from the accessors, headers and row count gathered
  // here. State from an earlier call is dropped first.
  if (!family) return E_INVALIDARG;
  accessors_.clear();
  maxRows_ = 0;
  qx::ComPtr<IFamilyHeader> header;
  HRESULT hr = family->getHeader(IID_IFamilyHeader, header.put_void());
  if (FAILED(hr)) return hr;
  if (!header || !header->getDataPtr() || !header->getTrendSetsHeaderPtr()) return E_POINTER;
  // Both headers are copied because the interface they are read from is released when this method
  // returns.
  familyHeader_ = *header->getDataPtr();
  trendSetsHeader_ = *header->getTrendSetsHeaderPtr();
  ULONG count = 0;
  hr = family->getTagCount(&count);
  if (FAILED(hr)) return hr;
  // Trends are addressed by a 16-bit index, so a larger count would make the cast below wrap and
  // export the first trends again.
  count = std::min<ULONG>(count, 0xFFFF);
  try {
    // Room for the whole list is taken here, where bad_alloc becomes an HRESULT; the push_back
    // calls below then never need to reallocate.
    accessors_.reserve(count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (ULONG i = 0; i < count; ++i) {
    auto a = std::unique_ptr<CTndDataExportAccessor>(new (std::nothrow) CTndDataExportAccessor);
    if (!a) return E_OUTOFMEMORY;
    hr = a->Init(family, static_cast<uint16_t>(i), trendSetsHeader_, params);
    // One trend that fails ends the whole preparation, and no partial list is left for Export to
    // write.
    if (FAILED(hr)) {
      accessors_.clear();
      maxRows_ = 0;
      return hr;
    }
    // The longest trend sets the number of rows; shorter trends leave their cells empty after
    // their last sample.
    maxRows_ = std::max(maxRows_, a->RowCount());
    // The new trend sinks to its place by unit id: ids 1, 2, 1 become 1, 1, 2. Trends of one unit
    // thus stand together and UnitChangesAt reports each unit once. The strict comparison keeps
    // the family's order within a unit.
    accessors_.push_back(std::move(a));
    // Stable: towards the front while its unit id is smaller than the one before it.
    for (size_t k = accessors_.size() - 1; k > 0 && accessors_[k]->Tag().fUnitID < accessors_[k - 1]->Tag().fUnitID;
         --k)
      std::swap(accessors_[k], accessors_[k - 1]);
  }
  return S_OK;
}

// Zero rows per part means no splitting, and an export without rows still has one part for its
// header. 80 rows by 40 give 79 / 40 + 1 = 2 parts, 100 rows give 99 / 40 + 1 = 3.
uint32_t CCurveViewExportBase::PartCount(uint32_t maxRows, uint32_t rowsPerPart) {
  if (rowsPerPart == 0 || maxRows <= rowsPerPart) return 1;
  return (maxRows - 1) / rowsPerPart + 1;
}

// The number goes before the extension: part 2 of "/out/data.csv" is "/out/data2.csv". A point in
// a directory name does not count: "/out.d/data" has its point before the name starts and becomes
// "/out.d/data1" for part 1.
std::string CCurveViewExportBase::PartFileName(const std::string& fileName, uint32_t part) {
  if (part == 0) return fileName;
  const size_t slash = fileName.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = fileName.find_last_of('.');
  const std::string number = std::to_string(part);
  // A name that starts with its only point (".csv") has no extension.
  if (dot == std::string::npos || dot <= nameStart) return fileName + number;
  return fileName.substr(0, dot) + number + fileName.substr(dot);
}

bool CCurveViewExportBase::UnitChangesAt(size_t t) const {
  // Meaningful only on the sorted list. The first trend has nothing before it and never gets a
  // gap.
  return t > 0 && accessors_[t]->Tag().fUnitID != accessors_[t - 1]->Tag().fUnitID;
}

std::vector<std::string> CCurveViewExportBase::FamilyTexts() const {
  const tFamilyHeader& f = familyHeader_;
  // The order must match the label ids 1157 to 1162 in both writers, which pair texts and labels
  // by position.
  return {FieldText(f.fFamilyName), FieldText(f.fCompanyName), FieldText(f.fPlantName),
          FieldText(f.fShopName),   FieldText(f.fModelName),   FieldText(f.fMachineName)};
}

std::string CCurveViewExportBase::ArgumentUnitName() const { return FieldText(trendSetsHeader_.fArgTag.fUnitName); }

void CCurveViewExportBase::Status(UINT id) const {
  if (!callback_) return;
  QString text;
  if (LoadResText(id, text)) callback_->SetStatusText(text);
}

// ---- CSV ----

namespace {

// A file written under a temporary name beside its target and renamed over it when complete, so
// that a failed export leaves the file that was there. The new file keeps the permissions of the
// one it replaces (0644 for a new one); the temporary file goes unless it took the target's place.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  // A copy would remove or rename the same temporary file a second time.
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile() {
    // The name is empty before Create succeeds and after Commit, so only an unfinished file is
    // removed.
    if (!temp_.empty()) std::remove(temp_.c_str());
  }
  HRESULT Create(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    // The temporary file lies in the target's directory because rename cannot move a file to
    // another file system.
    std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".qxexport.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return qx::hresultFromErrno(errno);
    // mkstemp creates the file readable by its owner only; without the new mode the export would
    // keep that restriction after the rename.
    struct stat old {};
    ::fchmod(fd, ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 0777) : 0644);
    ::close(fd);
    // The names are stored only once the file exists, so a failed Create leaves nothing for the
    // destructor to remove.
    target_ = target;
    temp_ = std::move(temp);
    return S_OK;
  }
  const std::string& Name() const { return temp_; }
  HRESULT Commit() {
    // When the rename fails temp_ keeps its name, and the destructor still removes the file.
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) return qx::hresultFromErrno(errno);
    temp_.clear();
    return S_OK;
  }

 private:
  std::string target_, temp_;
};

// A CSV text field; an empty text stays empty.
std::string Field(const std::string& text) { return text.empty() ? std::string() : qx::chart::CsvText(text); }

// Six decimals as "%f" writes them, with the decimal sign in place of the point.
void AppendFixed(std::string& out, double v, const std::string& decimal) {
  // The longest double in this form has a sign, 309 digits, the point and 6 decimals, 317
  // characters in all, so it fits.
  char buffer[400];
  // to_chars ignores the locale and writes a point, which the loop below can then replace: 1.5
  // with a decimal comma becomes "1,500000".
  const auto r = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, 6);
  const char* end = r.ec == std::errc() ? r.ptr : buffer;
  if (r.ec != std::errc()) end = buffer + qx::snprintfC(buffer, sizeof(buffer), "%f", v);
  for (const char* p = buffer; p < end; ++p) {
    if (*p == '.')
      out += decimal;
    else
      out.push_back(*p);
  }
}

class CsvFile {
 public:
  // An export that ends before Close leaves the target as it was.
  ~CsvFile() {
    // The body of the destructor runs before target_ is destroyed, so the file is closed before
    // its temporary name is removed.
    if (file_) std::fclose(file_);
  }
  HRESULT Create(const std::string& name) {
    HRESULT hr = target_.Create(name);
    if (FAILED(hr)) return hr;
    file_ = std::fopen(target_.Name().c_str(), "wb");
    return file_ ? S_OK : qx::hresultFromErrno(errno);
  }
  // Written when the buffer is full; the first failure is kept.
  void Put(const std::string& text) {
    buffer_ += text;
    if (buffer_.size() >= 1 << 16) Flush();
  }
  // Lets a line be built in place without a temporary string. Appended must follow, or the buffer
  // grows without being written.
  std::string& Buffer() { return buffer_; }
  // After a line appended to Buffer.
  void Appended() {
    if (buffer_.size() >= 1 << 16) Flush();
  }
  void Flush() {
    // After the first failure nothing more is written, but the buffer is still emptied, so memory
    // stays bounded until Close returns the error.
    if (file_ && SUCCEEDED(error_) && !buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      error_ = qx::hresultFromErrno(errno ? errno : EIO);
    buffer_.clear();
  }
  // Written whole, the file takes the place of the target.
  HRESULT Close() {
    if (!file_) return error_;
    Flush();
    // fclose writes what the C library still holds and can fail on a full disk, so its result has
    // to be known before the commit.
    if (std::fclose(file_) != 0 && SUCCEEDED(error_)) error_ = qx::hresultFromErrno(errno ? errno : EIO);
    file_ = nullptr;
    // With any error the commit is skipped, and the temporary file goes with target_.
    if (SUCCEEDED(error_)) error_ = target_.Commit();
    return error_;
  }

 private:
  ReplacingFile target_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  HRESULT error_ = S_OK;
};

}  // namespace

// Reads listSeparator_ and accessors_, so both must be set before the call.
std::string CCurveViewExportCSV::HeaderLines() const {
  const std::string s = listSeparator_;
  const std::string crlf = "\r\n";
  std::string out;
  const std::vector<std::string> texts = FamilyTexts();
  const UINT labels[] = {1157, 1158, 1159, 1160, 1161, 1162};
  for (size_t i = 0; i < texts.size(); ++i) out += Field(ResTextUtf8(labels[i])) + crlf + Field(texts[i]) + crlf;
  const std::string argUnit = ArgumentUnitName();
  out += Field(ResTextUtf8(1163)) + crlf + Field(argUnit) + crlf;
  out += Field(ResTextUtf8(1165)) + crlf;
  std::string count = ResTextUtf8(1167) + ": " + std::to_string(accessors_.size());
  out += Field(count) + crlf + crlf;
  std::string names, units;
  for (size_t t = 0; t < accessors_.size(); ++t) {
    // The extra separator makes the empty column between units. With ";" and the trends A in bar
    // and B in C over s, the lines are "A;;;B;;" and "s;bar;;s;C;", quoting aside. Export must
    // place its separators in the same way.
    if (UnitChangesAt(t)) names += s, units += s;
    names += Field(FieldText(accessors_[t]->Tag().fTagName)) + s + s;
    units += Field(argUnit) + s + Field(FieldText(accessors_[t]->Tag().fUnitName)) + s;
  }
  return out + names + crlf + units + crlf;
}

HRESULT CCurveViewExportCSV::Export(CICurveViewCallback* callback, const std::string& fileName,
                                    uint16_t rowsPerPart) {
  if (fileName.empty()) return E_INVALIDARG;
  callback_ = callback;
  // The user's separators, read without touching the process locale.
  char buffer[8] = {};
  // The result counts the terminating zero, so only a value above 1 means a separator that is not
  // empty.
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SLIST, buffer, sizeof(buffer)) > 1)
    std::memcpy(listSeparator_, buffer, sizeof(buffer));
  else
    std::strcpy(listSeparator_, ",");
  char decimal[8] = {};
  decimal_ = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, sizeof(decimal)) > 1 ? decimal : ".";
  const std::string s = listSeparator_;
  const std::string header = HeaderLines();
  const uint32_t parts = PartCount(maxRows_, rowsPerPart);
  // The row runs on from part to part: 100 rows by 40 are written as 0 to 39, 40 to 79 and 80 to
  // 99.
  uint32_t row = 0;
  int lastPercent = -1;
  for (uint32_t part = 0; part < parts; ++part) {
    Status(1301);
    CsvFile file;
    // Each part is renamed into place by its own Close, so parts already finished stay when a
    // later one fails.
    HRESULT hr = file.Create(PartFileName(fileName, part));
    if (FAILED(hr)) return hr;
    Status(1302);
    file.Put(header);
    Status(1303);
    const uint32_t end = part + 1 == parts || rowsPerPart == 0 ? maxRows_ : row + rowsPerPart;
    for (; row < end; ++row) {
      std::string& line = file.Buffer();
      for (size_t t = 0; t < accessors_.size(); ++t) {
        if (UnitChangesAt(t)) line += s;
        const CTndDataExportAccessor& a = *accessors_[t];
        double arg = 0, value = 0;
        // The row number counts from each trend's own first sample. Trends are therefore not lined
        // up by argument, which is why each has its own argument column.
        if (row < a.RowCount() && a.reader->GetArgument(a.firstSample + row, &arg) &&
            a.reader->GetValue(a.firstSample + row, &value)) {
          AppendFixed(line, arg, decimal_);
          line += s;
          AppendFixed(line, value, decimal_);
          line += s;
        } else {
          line += s;
          line += s;
        }
      }
      line += "\r\n";
      file.Appended();
      // The product is taken in 64 bits because 32 would overflow above some 42 million rows.
      // maxRows_ is not zero here, since the loop would not have been entered.
      const int percent = static_cast<int>((uint64_t{row} + 1) * 100 / maxRows_);
      if (percent != lastPercent && callback_) callback_->SetProgress(percent);
      lastPercent = percent;
    }
    Status(1304);
    hr = file.Close();
    if (FAILED(hr)) return hr;
  }
  // An export without rows never enters the row loop and reports its progress only here.
  if (callback_) callback_->SetProgress(100);
  return S_OK;
}

// ---- The workbook ----

std::string CCurveViewExportExcel::DateFormat(LANGID language) {
  return language == 1049 ? "dd.mm.yy h:mm" : "mm/dd/yy h:mm AM/PM";
}

HRESULT CCurveViewExportExcel::Export(CICurveViewCallback* callback, const std::string& fileName,
                                      uint16_t rowsPerPart) {
  if (fileName.empty()) return E_INVALIDARG;
  callback_ = callback;
  // A sheet holds its header block and at most its last row's worth of data.
  uint32_t perSheet = rowsPerPart;
  // The header block takes rows 1 to 19 of a sheet. When no split was asked for but the data would
  // not fit below it, the default part size is used.
  if (perSheet == 0 && maxRows_ > qx::chart::CXlsxBook::kMaxRows - 19) perSheet = kExportRowsPerPart;
  const uint32_t sheets = PartCount(maxRows_, perSheet);

  // Declared before the book and so destroyed after it: on an early return the temporary file is
  // removed only when the book is gone.
  ReplacingFile tempFile;
  if (const HRESULT made = tempFile.Create(fileName); FAILED(made)) return made;

  Status(1300);
  qx::chart::CXlsxBook book;
  if (FAILED(book.Create(tempFile.Name()))) return CURVEVIEW_E_NOWORKBOOK;
  qx::chart::XlsxStyle labelStyle;
  labelStyle.font = 0x0000FF;  // blue
  labelStyle.bold = true;
  labelStyle.interior = 0xC0C0C0;
  labelStyle.box = true;
  const int label = book.AddStyle(labelStyle);
  const std::string dateFormat = DateFormat(ControlLangId());
  qx::chart::XlsxStyle dateStyle;
  dateStyle.numberFormat = dateFormat;
  const int date = book.AddStyle(dateStyle);
  if (label < 0 || date < 0) return CURVEVIEW_E_NOWORKBOOK;

  const bool time = TimeArgument();
  const std::vector<std::string> texts = FamilyTexts();
  const std::string argUnit = ArgumentUnitName();
  const size_t trends = accessors_.size();
  // Columns: two per trend from column 1, one more before each unit change.
  std::vector<uint16_t> columns(trends);
  std::vector<uint16_t> gaps;
  // Unit ids 1, 1, 2 give the trend columns 1, 3 and 6, with column 5 as the gap.
  uint32_t next = 1;
  for (size_t t = 0; t < trends; ++t) {
    if (UnitChangesAt(t)) gaps.push_back(static_cast<uint16_t>(next++));
    columns[t] = static_cast<uint16_t>(next);
    next += 2;
  }
  // Widths are counted in characters and never fall below minColumnWidth_.
  const auto width = [this](std::initializer_list<size_t> lengths) {
    size_t w = static_cast<size_t>(minColumnWidth_);
    for (size_t l : lengths) w = std::max(w, l);
    return static_cast<double>(w);
  };
  // One is added when there are no rows, so that the divisor of the progress is never zero.
  const uint64_t totalRows = uint64_t{maxRows_} + (maxRows_ == 0);
  int lastPercent = -1;
  uint64_t written = 0;
  for (uint32_t c = 0; c < sheets; ++c) {
    Status(1305);
    if (!book.AddSheet("Sheet " + std::to_string(c + 1))) return c == 0 ? CURVEVIEW_E_NOWORKBOOK : E_FAIL;
    const uint32_t offset = c * perSheet;
    // The last sheet takes the rest: 100 rows by 40 leave min(40, 100 - 80) = 20 for the third.
    // The inner min keeps the unsigned subtraction from wrapping.
    const uint32_t rowsHere = perSheet == 0 ? maxRows_ : std::min(perSheet, maxRows_ - std::min(maxRows_, offset));
    for (uint16_t g : gaps) book.SetColumnWidth(g, 1);
    for (size_t t = 0; t < trends; ++t) {
      const tTagHeader& tag = accessors_[t]->Tag();
      const std::string name = FieldText(tag.fTagName);
      // The date width counts only for a trend that still has samples on this sheet. The length of
      // the format text stands for the length of the shown date.
      const bool hasRows = accessors_[t]->RowCount() > offset;
      const size_t dateLength = time && hasRows ? dateFormat.size() : 0;
      book.SetColumnWidth(columns[t], width({TextLength(name), TextLength(argUnit), dateLength}));
      book.SetColumnWidth(static_cast<uint16_t>(columns[t] + 1), width({TextLength(FieldText(tag.fUnitName))}));
    }
    Status(1302);
    const UINT labels[] = {1157, 1158, 1159, 1160, 1161, 1162, 1163, 1165};
    // Labels go to the odd rows 1 to 15 and their texts to the even rows below them: six family
    // texts, the argument unit in row 14 and the trend count in row 16. Names follow in row 18 and
    // units in row 19.
    for (uint32_t i = 0; i < 8; ++i) {
      book.MergeText(2 * i + 1, 1, 2, ResTextUtf8(labels[i]), label);
      if (i < 6) book.WriteText(2 * i + 2, 1, texts[i]);
      if (i == 6) book.WriteText(14, 1, argUnit);
    }
    book.WriteText(16, 1, ResTextUtf8(1167) + ": " + std::to_string(trends));
    for (size_t t = 0; t < trends; ++t)
      book.WriteText(18, columns[t], FieldText(accessors_[t]->Tag().fTagName), label);
    for (size_t t = 0; t < trends; ++t) {
      book.WriteText(19, columns[t], argUnit, label);
      book.WriteText(19, static_cast<uint16_t>(columns[t] + 1), FieldText(accessors_[t]->Tag().fUnitName), label);
    }
    Status(1308);
    for (uint32_t r = 0; r < rowsHere; ++r) {
      const uint32_t sample = offset + r;
      for (size_t t = 0; t < trends; ++t) {
        const CTndDataExportAccessor& a = *accessors_[t];
        double arg = 0, value = 0;
        // A trend without a sample in this row leaves both cells unwritten, while the other trends
        // go on.
        if (sample >= a.RowCount() || !a.reader->GetArgument(a.firstSample + sample, &arg) ||
            !a.reader->GetValue(a.firstSample + sample, &value))
          continue;
        // Time arguments are numbers of days and show as dates only through the date style.
        if (!book.WriteNumber(20 + r, columns[t], arg, time ? date : -1) ||
            !book.WriteNumber(20 + r, static_cast<uint16_t>(columns[t] + 1), value))
          return E_FAIL;
      }
      // Counted over all sheets, so the progress rises once from start to end and does not begin
      // again on each sheet.
      ++written;
      const int percent = static_cast<int>(written * 100 / totalRows);
      if (percent != lastPercent && callback_) callback_->SetProgress(percent);
      lastPercent = percent;
    }
  }
  Status(1313);
  // The book must be closed before the rename, and a failure of either step returns with the old
  // target still in place.
  HRESULT hr = book.Close();
  if (FAILED(hr)) return hr;
  if (FAILED(hr = tempFile.Commit())) return hr;
  Status(1314);
  if (callback_) callback_->SetProgress(100);
  return S_OK;
}

}  // namespace curveview
