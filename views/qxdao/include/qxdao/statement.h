// One statement of a data access object on its connection: a query runs in the connection's
// shared read-only transaction, a command in a write transaction of its own. Markers stand in
// the text as ":name" or "?name" and are bound by the bare name; every value is bound, never
// written into the text. Each step returns its own result so the caller can say which failed.
// Nothing is committed or rolled back: the data set and then the transaction are released, and
// a write takes effect at that release.
#pragma once

#include <string>
#include <string_view>

#include "arvdb/arvdb.h"
#include "qx/comptr.h"

namespace qx::dao {

class Statement {
 public:
  enum class Access { Read, Write };

  // GetSharedReadOnlyTransaction (Read) or StartTransaction (Write).
  HRESULT begin(IARVConnection* connection, Access access);
  // NewQuery with the text (an empty text is passed as "").
  HRESULT prepare(std::u16string_view sql);

  // Binders and getters answer E_UNEXPECTED before a successful prepare.
  HRESULT bindLong(const char16_t* name, LONG value) {
    return ds_ ? ds_->SetParamAsLong(name, value, FALSE) : E_UNEXPECTED;
  }
  HRESULT bindTime(const char16_t* name, FILETIME value) {
    return ds_ ? ds_->SetParamAsDateTime(name, value, FALSE) : E_UNEXPECTED;
  }
  HRESULT bindText(const char16_t* name, const char16_t* value) {
    return ds_ ? ds_->SetParamAsString(name, value ? value : u"", FALSE) : E_UNEXPECTED;
  }
  HRESULT bindFloat(const char16_t* name, float value) {
    return ds_ ? ds_->SetParamAsFloat(name, value, FALSE) : E_UNEXPECTED;
  }

  // Query: Open, then whether it stands on a row (*hasRow). Command: Execute.
  HRESULT open();
  HRESULT atFirstRow(bool* hasRow);
  HRESULT execute() { return ds_ ? ds_->Execute() : E_UNEXPECTED; }
  // Moves on; *hasRow false past the last row.
  HRESULT next(bool* hasRow);

  // Getters by column name (any case). A NULL text reads as "", a NULL number as 0.
  HRESULT text(const char16_t* column, std::u16string& out);
  HRESULT getLong(const char16_t* column, LONG* out);
  HRESULT getFloat(const char16_t* column, float* out);
  HRESULT getTime(const char16_t* column, FILETIME* out);
  // The current row's cells by position (the text's column order) in one call, for readers that
  // know their statement's columns; read them with the cell functions below before moving on.
  HRESULT cells(ULONG first, ULONG count, ARV_CELL* out);
  // Moves on and reads the new row's cells in one call; *hasRow false past the last row (nothing
  // read).
  HRESULT nextCells(ULONG first, ULONG count, ARV_CELL* out, bool* hasRow);

  IARVDataSet* dataSet() const { return ds_.get(); }
  // Releases the data set, then the transaction.
  void release();
  ~Statement() { release(); }

 private:
  qx::ComPtr<IARVTransaction> tx_;
  qx::ComPtr<IARVDataSet> ds_;
  qx::ComPtr<IARVDataSetCells> cells_;  // of ds_, asked for by the first cells()
  qx::ComPtr<IARVDataSetCells2> rows_;  // of ds_, asked for by the first nextCells()
};

// A cell as the getters by name read it: NULL as 0 (or the empty text), a number of the other
// kind converted, a value that does not fit DISP_E_OVERFLOW, another kind DISP_E_TYPEMISMATCH.
HRESULT cellLong(const ARV_CELL& cell, LONG* out);
HRESULT cellFloat(const ARV_CELL& cell, float* out);
HRESULT cellTime(const ARV_CELL& cell, FILETIME* out);
// A text as UTF-16 into out (its room kept from row to row); numbers as their decimal text.
HRESULT cellText(const ARV_CELL& cell, std::u16string& out);

}  // namespace qx::dao
