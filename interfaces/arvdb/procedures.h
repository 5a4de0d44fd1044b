// Stored procedures of the database layer: C++ functions registered by name that run SQL on the
// caller's connection. A library of procedures exports
//   extern "C" const arvdb::ProcedureEntry* qxArvProcedures(size_t* count);
// and is loaded by the layer from lib/qx/qxdbschema.so on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "arvdb/arvdb.h"

namespace arvdb {

// What a running procedure sees: its parameters by bare name (any case) and the caller's
// transaction, on which it runs its statements (the caller's connection, its lock held).
class ProcedureCall {
 public:
  virtual IARVTransaction* transaction() = 0;
  // False when the parameter is NULL or was not given.
  virtual bool getLong(std::string_view name, LONG& value) = 0;
  virtual bool getFloat(std::string_view name, float& value) = 0;
  virtual bool getTime(std::string_view name, int64_t& value) = 0;
  virtual void setLong(std::string_view name, LONG value) = 0;
  virtual void setFloat(std::string_view name, float value) = 0;
  virtual void setReturn(LONG value) = 0;
  // The rows the call gives: this statement (UTF-8), run on the caller's connection with the
  // call's parameters bound by their names.
  virtual void setRows(std::string_view sql) = 0;

 protected:
  ~ProcedureCall() = default;
};

// A failure returns its HRESULT (the error object of the failing layer call stays in place).
using ProcedureFn = HRESULT (*)(ProcedureCall& call);

struct ProcedureEntry {
  const char* name;
  // Parameter names in call order (for "name :a, :b"), ended by a null pointer.
  const char* const* params;
  ProcedureFn fn;
  // The parameters' types, one letter each in call order: 'i' 32-bit integer, 'f' real, 't' time;
  // null: all integers. What a caller asking for the declared parameters is told.
  const char* types = nullptr;
};

using ProceduresFn = const ProcedureEntry* (*)(size_t* count);

}  // namespace arvdb
