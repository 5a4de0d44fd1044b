#include "qxdao/statement.h"

#include "qxcont/records.h"

namespace qx::dao {

HRESULT Statement::begin(IARVConnection* connection, Access access) {
  release();
  if (!connection) return E_POINTER;
  return access == Access::Read ? connection->GetSharedReadOnlyTransaction(tx_.put())
                                : connection->StartTransaction(tx_.put());
}

HRESULT Statement::prepare(std::u16string_view sql) {
  if (!tx_) return E_UNEXPECTED;
  ds_.reset();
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

void Statement::release() {
  ds_.reset();
  tx_.reset();
}

}  // namespace qx::dao
