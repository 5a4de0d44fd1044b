/*
 * Runs one query at a time over a connection and reads its rows as plain values. Control goes from
 * begin (transaction) through prepare (data set) and open to the row calls; a step whose
 * transaction or data set is missing answers E_UNEXPECTED. Columns are read by name from the data
 * set, or as ranges of ARV_CELL through two interfaces queried from it, and the free cell
 * functions convert such cells.
 */
#include "qxdao/statement.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "qx/text.h"
#include "qxcont/records.h"

namespace qx::dao {

HRESULT Statement::begin(IARVConnection* connection, Access access) {
  // Runs before the null check, so after E_POINTER the statement is empty and prepare answers
  // E_UNEXPECTED.
  release();
  if (!connection) return E_POINTER;
  return access == Access::Read ? connection->GetSharedReadOnlyTransaction(tx_.put())
                                : connection->StartTransaction(tx_.put());
}

HRESULT Statement::prepare(std::u16string_view sql) {
  if (!tx_) return E_UNEXPECTED;
  // Both cell interfaces belong to the old data set; if kept, cells and nextCells would go on
  // reading the former query.
  cells_.reset();
  rows_.reset();
  ds_.reset();
  // A string_view need not end in a zero, which c_str() guarantees.
  std::u16string text(sql);
  return tx_->NewQuery(text.c_str(), ds_.put());
}

HRESULT Statement::open() { return ds_ ? ds_->Open() : E_UNEXPECTED; }

HRESULT Statement::atFirstRow(bool* hasRow) {
  *hasRow = false;
  if (!ds_) return E_UNEXPECTED;
  HRESULT hr = ds_->EndOfFile();
  if (FAILED(hr)) return hr;
  *hasRow = hr == S_FALSE;  // S_OK: at the end, no row
  return S_OK;
}

HRESULT Statement::next(bool* hasRow) {
  *hasRow = false;
  if (!ds_) return E_UNEXPECTED;
  // The reverse of EndOfFile: S_OK means there is a row, another success code the end.
  HRESULT hr = ds_->Next();
  if (FAILED(hr)) return hr;
  *hasRow = hr == S_OK;
  return S_OK;
}

HRESULT Statement::text(const char16_t* column, std::u16string& out) {
  out.clear();
  if (!ds_) return E_UNEXPECTED;
  qx::WStringHolder s;
  HRESULT hr = ds_->GetAsString(column, s.get());
  if (FAILED(hr)) return hr;
  // With another success code out stays empty and the caller still gets S_OK.
  if (hr == S_OK) out = s.text();
  return S_OK;
}

HRESULT Statement::getLong(const char16_t* column, LONG* out) {
  *out = 0;
  if (!ds_) return E_UNEXPECTED;
  HRESULT hr = ds_->GetAsLONG(column, out);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT Statement::getFloat(const char16_t* column, float* out) {
  *out = 0;
  if (!ds_) return E_UNEXPECTED;
  HRESULT hr = ds_->GetAsFloat(column, out);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT Statement::getTime(const char16_t* column, FILETIME* out) {
  *out = {};
  if (!ds_) return E_UNEXPECTED;
  HRESULT hr = ds_->GetAsDateTime(column, out);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT Statement::cells(ULONG first, ULONG count, ARV_CELL* out) {
  if (!ds_) return E_UNEXPECTED;
  // Queried once per data set, then reused until prepare or release drops it.
  if (!cells_) {
    HRESULT hr = ds_->QueryInterface(IID_IARVDataSetCells, cells_.put_void());
    if (FAILED(hr)) return hr;
    if (!cells_) return E_NOINTERFACE;
  }
  return cells_->GetCells(first, count, out);
}

HRESULT Statement::nextCells(ULONG first, ULONG count, ARV_CELL* out, bool* hasRow) {
  *hasRow = false;
  if (!ds_) return E_UNEXPECTED;
  if (!rows_) {
    HRESULT hr = ds_->QueryInterface(IID_IARVDataSetCells2, rows_.put_void());
    if (FAILED(hr)) return hr;
    if (!rows_) return E_NOINTERFACE;
  }
  const HRESULT hr = rows_->NextCells(first, count, out);
  if (FAILED(hr)) return hr;
  *hasRow = hr == S_OK;
  return S_OK;
}

HRESULT cellLong(const ARV_CELL& cell, LONG* out) {
  *out = 0;
  constexpr LONG lo = std::numeric_limits<LONG>::min(), hi = std::numeric_limits<LONG>::max();
  switch (cell.kind) {
    case ARV_CELL_NULL: return S_OK;
    case ARV_CELL_INTEGER:
      if (cell.value < lo || cell.value > hi) return DISP_E_OVERFLOW;
      *out = static_cast<LONG>(cell.value);
      return S_OK;
    case ARV_CELL_REAL:
      // Negated so that NaN, which fails both comparisons, is refused too. What passes is cut
      // toward zero: -2.9 gives -2.
      if (!(cell.real >= lo && cell.real <= hi)) return DISP_E_OVERFLOW;
      *out = static_cast<LONG>(cell.real);
      return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT cellFloat(const ARV_CELL& cell, float* out) {
  *out = 0;
  double d = 0;
  switch (cell.kind) {
    case ARV_CELL_NULL: return S_OK;
    case ARV_CELL_INTEGER: d = static_cast<double>(cell.value); break;
    case ARV_CELL_REAL: d = cell.real; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  // Infinity and NaN pass through; only a finite value too large for a float is refused, such as
  // 1e39 against a maximum of about 3.4e38.
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return DISP_E_OVERFLOW;
  *out = static_cast<float>(d);
  return S_OK;
}

HRESULT cellTime(const ARV_CELL& cell, FILETIME* out) {
  *out = {};
  if (cell.kind == ARV_CELL_NULL) return S_OK;
  if (cell.kind != ARV_CELL_INTEGER) return DISP_E_TYPEMISMATCH;
  const auto t = static_cast<uint64_t>(cell.value);
  out->dwLowDateTime = static_cast<DWORD>(t);
  out->dwHighDateTime = static_cast<DWORD>(t >> 32);
  return S_OK;
}

HRESULT cellText(const ARV_CELL& cell, std::u16string& out) {
  out.clear();
  switch (cell.kind) {
    case ARV_CELL_NULL: return S_OK;
    case ARV_CELL_TEXT: {
      const std::string_view b(cell.bytes ? cell.bytes : "", cell.bytes ? cell.length : 0);
      // Widened as ASCII in one pass; a byte from 0x80 up makes it UTF-8 to convert.
      out.resize(b.size());
      // Collects the bits of all bytes: C3 A9 gives EB, so the two widened units are replaced by
      // the single converted one.
      unsigned char seen = 0;
      for (size_t i = 0; i < b.size(); ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        seen |= c;
        out[i] = c;
      }
      if (seen >= 0x80) out = qx::toUtf16(b);
      return S_OK;
    }
    case ARV_CELL_INTEGER: out = qx::toUtf16(std::to_string(cell.value)); return S_OK;
    case ARV_CELL_REAL: {
      char buf[64];
      // Writes the shortest digits that read back as the same double, 0.1 as "0.1", in any locale.
      // No terminator is written, so the length comes from r.ptr.
      auto r = std::to_chars(buf, buf + sizeof buf, cell.real);
      out = qx::toUtf16(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
      return S_OK;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

void Statement::release() {
  // Dependents go first: the cell interfaces, their data set, then the transaction it came from.
  cells_.reset();
  rows_.reset();
  ds_.reset();
  tx_.reset();
}

}  // namespace qx::dao
