// The database layer's ADO-shaped objects: a connection, a command with its parameters and a
// client-side record set with its fields, under ADO's names, identifiers and enumeration values.
// Only the members the system calls are declared; the slot order is this layer's own. Every
// object answers IDispatch (so that a connection can be passed as a VT_DISPATCH variant), but
// late binding is not offered: GetTypeInfoCount answers 0 and the other dispatch calls E_NOTIMPL.
//
// Errors: the layer's codes (arvdb.h) and ADO's below, each with the thread's error object
// holding the text (of the backend, where it refused a statement).
#pragma once

#include "qx/dispatch.h"
#include "qx/oleauto.h"
#include "qx/comobject.h"
#include "qx/unknown.h"

// ---- enumerations ----
enum CursorLocationEnum : LONG { adUseNone = 1, adUseServer = 2, adUseClient = 3 };
enum ObjectStateEnum : LONG { adStateClosed = 0, adStateOpen = 1 };
enum CommandTypeEnum : LONG {
  adCmdUnspecified = -1,
  adCmdUnknown = 8,
  adCmdText = 1,
  adCmdTable = 2,
  adCmdStoredProc = 4,
};
enum ExecuteOptionEnum : LONG { adOptionUnspecified = -1, adExecuteNoRecords = 0x80 };
enum DataTypeEnum : LONG {
  adEmpty = 0,
  adSmallInt = 2,
  adInteger = 3,
  adSingle = 4,
  adDouble = 5,
  adDate = 7,
  adBSTR = 8,
  adBigInt = 20,
  adVarChar = 200,
  adVarWChar = 202,
  adVarBinary = 204,
  adLongVarBinary = 205,
  adDBTimeStamp = 135,
};
enum ParameterDirectionEnum : LONG {
  adParamUnknown = 0,
  adParamInput = 1,
  adParamOutput = 2,
  adParamInputOutput = 3,
  adParamReturnValue = 4,
};
enum SearchDirectionEnum : LONG { adSearchForward = 1, adSearchBackward = -1 };

// ---- ADO's error codes ----
inline constexpr HRESULT adErrInvalidArgument = static_cast<HRESULT>(0x800A0BB9);
inline constexpr HRESULT adErrNoCurrentRecord = static_cast<HRESULT>(0x800A0BCD);
inline constexpr HRESULT adErrItemNotFound = static_cast<HRESULT>(0x800A0CC1);
inline constexpr HRESULT adErrObjectClosed = static_cast<HRESULT>(0x800A0E78);
inline constexpr HRESULT adErrObjectOpen = static_cast<HRESULT>(0x800A0E79);
inline constexpr HRESULT adErrInvalidConnection = static_cast<HRESULT>(0x800A0E7D);

// ---- classes ----
DEFINE_GUID(CLSID_ADOConnection, 0x00000514, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4);
DEFINE_GUID(CLSID_ADOCommand, 0x00000507, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4);
DEFINE_GUID(CLSID_ADORecordset, 0x00000535, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4);

struct _Recordset;
struct _Parameter;

// The connection. Open reads "Initial Catalog" of the connection string and nothing else: a
// user id or password there or in the arguments is ignored and never kept; the backend is the
// layer's configuration. Each connection is a backend connection of its own (own temporary
// tables).
struct Connection15 : IDispatch {
  STDMETHOD(put_CommandTimeout)(QX_IN LONG seconds) PURE;
  STDMETHOD(put_ConnectionTimeout)(QX_IN LONG seconds) PURE;
  STDMETHOD(get_State)(QX_OUT LONG* state) PURE;
  STDMETHOD(Close)() PURE;
  STDMETHOD(Open)(QX_IN QX_UNIQUE BSTR connectionString, QX_IN QX_UNIQUE BSTR userId, QX_IN QX_UNIQUE BSTR password,
                  QX_IN LONG options) PURE;
  // Kept and answered; record sets are client-side whatever it says.
  STDMETHOD(get_CursorLocation)(QX_OUT CursorLocationEnum* where) PURE;
  STDMETHOD(put_CursorLocation)(QX_IN CursorLocationEnum where) PURE;

 protected:
  ~Connection15() = default;
};
QX_DECLARE_IID(Connection15, 0x00000515, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4);
QX_INTERFACE_BASES(Connection15, IDispatch);

struct _Parameter : IDispatch {
  STDMETHOD(get_Name)(QX_OUT BSTR* name) PURE;
  STDMETHOD(get_Value)(QX_OUT VARIANT* value) PURE;
  // Taken in the parameter's type: adInteger VT_I4, adSingle VT_R4, adDouble VT_R8,
  // adDBTimeStamp VT_DATE, text VT_BSTR, binary VT_ARRAY|VT_UI1; VT_NULL for any.
  STDMETHOD(put_Value)(QX_IN VARIANT value) PURE;
  STDMETHOD(get_Type)(QX_OUT DataTypeEnum* type) PURE;
  STDMETHOD(get_Direction)(QX_OUT ParameterDirectionEnum* direction) PURE;
  STDMETHOD(get_Size)(QX_OUT LONG* size) PURE;

 protected:
  ~_Parameter() = default;
};
QX_DECLARE_IID(_Parameter, 0x0000050C, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4);
QX_INTERFACE_BASES(_Parameter, IDispatch);

struct Parameters : IDispatch {
  STDMETHOD(get_Count)(QX_OUT LONG* count) PURE;
  // By name (any case) or by 0-based index.
  STDMETHOD(get_Item)(QX_IN VARIANT index, QX_OUT _Parameter** parameter) PURE;
  STDMETHOD(Append)(QX_IN IDispatch* parameter) PURE;
  // A stored procedure's declared parameters, "@" before each name.
  STDMETHOD(Refresh)() PURE;

 protected:
  ~Parameters() = default;
};
QX_DECLARE_IID(Parameters, 0x0000050D, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4);
QX_INTERFACE_BASES(Parameters, IDispatch);

// A command: a text whose "?" markers take the parameters in order, or the name of one of the
// layer's stored procedures whose parameters are taken by name.
struct _Command : IDispatch {
  STDMETHOD(putref_ActiveConnection)(QX_IN IDispatch* connection) PURE;
  // A VT_DISPATCH or VT_UNKNOWN of this layer's connection.
  STDMETHOD(put_ActiveConnection)(QX_IN VARIANT connection) PURE;
  STDMETHOD(get_CommandText)(QX_OUT BSTR* text) PURE;
  STDMETHOD(put_CommandText)(QX_IN BSTR text) PURE;
  STDMETHOD(get_CommandType)(QX_OUT CommandTypeEnum* type) PURE;
  STDMETHOD(put_CommandType)(QX_IN CommandTypeEnum type) PURE;
  STDMETHOD(get_Prepared)(QX_OUT VARIANT_BOOL* prepared) PURE;
  STDMETHOD(put_Prepared)(QX_IN VARIANT_BOOL prepared) PURE;
  STDMETHOD(get_Parameters)(QX_OUT Parameters** parameters) PURE;
  STDMETHOD(CreateParameter)(QX_IN QX_UNIQUE BSTR name, QX_IN DataTypeEnum type, QX_IN ParameterDirectionEnum direction,
                             QX_IN LONG size, QX_IN VARIANT value, QX_OUT _Parameter** parameter) PURE;
  // options: adCmdText or adCmdStoredProc (else the command type), with adExecuteNoRecords for
  // no record set. recordsAffected and parameters may be null; parameters is not used.
  STDMETHOD(Execute)(QX_OUT QX_UNIQUE VARIANT* recordsAffected, QX_IN QX_UNIQUE VARIANT* parameters,
                     QX_IN LONG options, QX_OUT QX_UNIQUE _Recordset** recordset) PURE;

 protected:
  ~_Command() = default;
};
QX_DECLARE_IID(_Command, 0xB08400BD, 0xF9D1, 0x4D02, 0xB8, 0x56, 0x71, 0xD5, 0xDB, 0xA1, 0x23, 0xE9);
QX_INTERFACE_BASES(_Command, IDispatch);

struct Field : IDispatch {
  STDMETHOD(get_Name)(QX_OUT BSTR* name) PURE;
  // VT_I4 (VT_I8 beyond 32 bits), VT_R8, VT_BSTR, VT_ARRAY|VT_UI1 or VT_NULL.
  STDMETHOD(get_Value)(QX_OUT VARIANT* value) PURE;
  // In bytes (a text's UTF-16 bytes); 0 for NULL.
  STDMETHOD(get_ActualSize)(QX_OUT LONG* size) PURE;
  // The next length bytes of a binary value of the current row (fewer at its end), VT_NULL past
  // it; a new row starts again at its first byte.
  STDMETHOD(GetChunk)(QX_IN LONG length, QX_OUT VARIANT* chunk) PURE;

 protected:
  ~Field() = default;
};
QX_DECLARE_IID(Field, 0x00000569, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4);
QX_INTERFACE_BASES(Field, IDispatch);

struct Fields : IDispatch {
  STDMETHOD(get_Count)(QX_OUT LONG* count) PURE;
  // By name (any case) or by 0-based index.
  STDMETHOD(get_Item)(QX_IN VARIANT index, QX_OUT Field** field) PURE;

 protected:
  ~Fields() = default;
};
QX_DECLARE_IID(Fields, 0x00000564, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4);
QX_INTERFACE_BASES(Fields, IDispatch);

// A record set, always held on the client: it can be counted and searched, and several stay open
// on one connection.
struct _Recordset : IDispatch {
  STDMETHOD(get_State)(QX_OUT LONG* state) PURE;
  STDMETHOD(get_EOF)(QX_OUT VARIANT_BOOL* eof) PURE;
  STDMETHOD(get_BOF)(QX_OUT VARIANT_BOOL* bof) PURE;
  STDMETHOD(MoveFirst)() PURE;
  STDMETHOD(MoveNext)() PURE;
  STDMETHOD(get_RecordCount)(QX_OUT LONG* count) PURE;
  STDMETHOD(Close)() PURE;
  // criteria "COLUMN = value", one equality with an integer or a quoted text; searched from the
  // current row after skipRecords rows; no match leaves the record set at its end (or start).
  // start must be empty (VT_EMPTY, VT_ERROR or an empty text).
  STDMETHOD(Find)(QX_IN BSTR criteria, QX_IN LONG skipRecords, QX_IN SearchDirectionEnum direction,
                  QX_IN VARIANT start) PURE;
  STDMETHOD(get_Fields)(QX_OUT Fields** fields) PURE;

 protected:
  ~_Recordset() = default;
};
QX_DECLARE_IID(_Recordset, 0x00000556, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4);
QX_INTERFACE_BASES(_Recordset, IDispatch);
