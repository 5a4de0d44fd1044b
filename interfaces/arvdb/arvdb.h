// The database layer: a database server object (CLSID_ARVDatabase) that connects to a container's
// database, transactions that make data sets from SQL text, data sets that bind named markers and
// read rows by column name, stored-procedure calls, the SQL script runner, and the server
// operations of the "master" connection.
//
// Slot numbers are the vtable positions (IUnknown's methods are 0 to 2). Slots that no caller uses
// are kept as placeholders so the numbering holds; they answer E_NOTIMPL.
//
// Failures (besides E_POINTER and E_INVALIDARG) leave an error object with the backend's text:
//   0x80040E14  statement refused (syntax, busy, in use), damaged database file
//   0x80040E37  table or database missing
//   0x80040E2F  integrity violation (key, foreign key, NOT NULL, CHECK)
//   0x80040E10  a marker of the statement was never bound
//   0x80040E57  an identity beyond 32 bits
//   0x8007007E  the backend's client library is not installed
//   0x800A0CC1  no column of that name
//   0x800A0BCD  no current row
//   DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW  a value that the getter cannot give
#pragma once

#include "arvdb/records.h"
#include "qx/errorinfo.h"
#include "qx/unknown.h"

struct IARVConnection;
struct IARVTransaction;
struct IARVDataSet;

inline constexpr HRESULT ARVDB_E_STATEMENT = static_cast<HRESULT>(0x80040E14);
inline constexpr HRESULT ARVDB_E_NOTABLE = static_cast<HRESULT>(0x80040E37);
inline constexpr HRESULT ARVDB_E_INTEGRITY = static_cast<HRESULT>(0x80040E2F);
inline constexpr HRESULT ARVDB_E_PARAMNOTBOUND = static_cast<HRESULT>(0x80040E10);
inline constexpr HRESULT ARVDB_E_DATAOVERFLOW = static_cast<HRESULT>(0x80040E57);
inline constexpr HRESULT ARVDB_E_NOLIBRARY = static_cast<HRESULT>(0x8007007E);
inline constexpr HRESULT ARVDB_E_NOCOLUMN = static_cast<HRESULT>(0x800A0CC1);
inline constexpr HRESULT ARVDB_E_NOCURRENTROW = static_cast<HRESULT>(0x800A0BCD);

// {5577E261-0EAA-11D3-BC6F-008048C39147}
DEFINE_GUID(CLSID_ARVDatabase, 0x5577E261, 0x0EAA, 0x11D3, 0xBC, 0x6F, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);
// The script runner made on a connection by IARVConnection::StartTransactionEx.
// {3BAE90D4-BCF4-11D3-AD9B-008048DD7548}
DEFINE_GUID(CLSID_ARVSQLScriptor, 0x3BAE90D4, 0xBCF4, 0x11D3, 0xAD, 0x9B, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

struct IARVDatabase : IUnknown {
  // A new connection of its own (own temporary tables) to the container database pszDatabase, or
  // to the server ("master") for the server operations. User, role, password and flag are
  // accepted and ignored: the backend authenticates the process's own account.
  STDMETHOD(Connect)(QX_IN LPCWSTR pszDatabase, QX_IN QX_UNIQUE LPCWSTR pszUser, QX_IN QX_UNIQUE LPCWSTR pszRole,
                     QX_IN QX_UNIQUE LPCWSTR pszPassword, QX_IN LONG nFlag,
                     QX_OUT IARVConnection** ppConnection) PURE;  // 3
  // Creates an empty database. pszPathBase is the name, or the container folder and the name; the
  // header (USER, PASSWORD, PAGESIZE lines) is accepted and ignored.
  STDMETHOD(CreateDatabase)(QX_IN LPCWSTR pszPathBase, QX_IN QX_UNIQUE LPCWSTR pszHeader) PURE;  // 4

 protected:
  ~IARVDatabase() = default;
};
QX_DECLARE_IID(IARVDatabase, 0x068A20E2, 0xCD67, 0x11D2, 0xBC, 0x04, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

struct IARVConnection : IUnknown {
  STDMETHOD(GetSharedReadOnlyTransaction)(QX_OUT IARVTransaction** ppTransaction) PURE;  // 3
  STDMETHOD(StartTransaction)(QX_OUT IARVTransaction** ppTransaction) PURE;              // 4
  STDMETHOD(Reserved5)() PURE;                                                           // 5
  STDMETHOD(Reserved6)() PURE;                                                           // 6
  // A layer object working on this connection: CLSID_ARVSQLScriptor with IARVSQLScriptor.
  STDMETHOD(StartTransactionEx)(QX_IN REFCLSID rclsid, QX_IN REFIID riid,
                                QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // 7

 protected:
  ~IARVConnection() = default;
};
QX_DECLARE_IID(IARVConnection, 0x47A0F78A, 0xCFB0, 0x11D2, 0xBC, 0x05, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

struct IARVTransaction : IUnknown {
  STDMETHOD(NewQuery)(QX_IN LPCWSTR pszSql, QX_OUT IARVDataSet** ppDataSet) PURE;  // 3
  STDMETHOD(Reserved4)() PURE;                                                      // 4
  STDMETHOD(Reserved5)() PURE;                                                      // 5
  STDMETHOD(Reserved6)() PURE;                                                      // 6
  // Ends a transaction that IARVTransaction3::Begin began; without one there is nothing to do.
  STDMETHOD(Commit)() PURE;     // 7
  STDMETHOD(Reserved8)() PURE;  // 8
  // Undoes a begun transaction; S_FALSE when none was begun (each statement is already durable).
  STDMETHOD(Rollback)() PURE;  // 9
  STDMETHOD(NewQueryEx)(QX_IN LPCWSTR pszSql, QX_IN LONG nOptions, QX_OUT IARVDataSet** ppDataSet) PURE;  // 10

 protected:
  ~IARVTransaction() = default;
};
QX_DECLARE_IID(IARVTransaction, 0x5C13AA51, 0x43EA, 0x11D3, 0xBC, 0xD1, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

// On a transaction from StartTransaction.
struct IARVTransaction3 : IUnknown {
  // Begins an explicit transaction: statements of the connection then take effect only at Commit.
  // The calling thread holds the connection until Commit or Rollback; database objects that the
  // same thread calls meanwhile join the transaction, other threads wait.
  STDMETHOD(Begin)() PURE;  // 3

 protected:
  ~IARVTransaction3() = default;
};
QX_DECLARE_IID(IARVTransaction3, 0x37C17956, 0xB478, 0x4785, 0xA7, 0xD0, 0x4F, 0x62, 0x0C, 0x97, 0xD0, 0x10);

// One statement with named markers ":name" or "?name", bound by the bare name without regard to
// case. Getters take a column name (any case); a getter on NULL answers S_FALSE and leaves its out
// value untouched. Setters copy the value; an is-null flag other than 0 binds NULL.
struct IARVDataSet : IUnknown {
  STDMETHOD(Reserved3)() PURE;  // 3
  // Runs the statement; with rows it stands on the first, without rows at the end.
  STDMETHOD(Open)() PURE;      // 4
  STDMETHOD(Close)() PURE;     // 5
  STDMETHOD(Execute)() PURE;   // 6 (a statement without rows)
  STDMETHOD(Next)() PURE;      // 7 S_OK on a row, S_FALSE past the last
  STDMETHOD(Reserved8)() PURE;  // 8
  STDMETHOD(EndOfFile)() PURE;  // 9 S_OK at the end, S_FALSE on a row
  STDMETHOD(Reserved10)() PURE;  // 10
  STDMETHOD(Reserved11)() PURE;  // 11
  STDMETHOD(GetAsString)(QX_IN LPCWSTR pszColumn, QX_OUT WSTRING_tag* pValue) PURE;  // 12
  STDMETHOD(GetAsLONG)(QX_IN LPCWSTR pszColumn, QX_OUT LONG* pValue) PURE;          // 13
  STDMETHOD(GetAsULONG)(QX_IN LPCWSTR pszColumn, QX_OUT ULONG* pValue) PURE;        // 14
  STDMETHOD(Reserved15)() PURE;                                                      // 15
  STDMETHOD(Reserved16)() PURE;                                                      // 16
  STDMETHOD(GetAsBool)(QX_IN LPCWSTR pszColumn, QX_OUT BOOL* pValue) PURE;           // 17
  STDMETHOD(GetAsDateTime)(QX_IN LPCWSTR pszColumn, QX_OUT FILETIME* pValue) PURE;   // 18
  STDMETHOD(Reserved19)() PURE;                                                      // 19
  STDMETHOD(GetAsFloat)(QX_IN LPCWSTR pszColumn, QX_OUT float* pValue) PURE;         // 20
  STDMETHOD(GetAsBinary)(QX_IN LPCWSTR pszColumn, QX_OUT BYTE_BUFFER_tag* pValue) PURE;  // 21
  // Nonzero unless the column is NULL.
  STDMETHOD(HasValue)(QX_IN LPCWSTR pszColumn, QX_OUT BOOL* pHasValue) PURE;  // 22
  STDMETHOD(Reserved23)() PURE;                                              // 23
  STDMETHOD(SetParamAsString)(QX_IN LPCWSTR pszName, QX_IN QX_UNIQUE LPCWSTR pszValue, QX_IN BOOL bNull) PURE;  // 24
  STDMETHOD(Reserved25)() PURE;                                                                          // 25
  STDMETHOD(SetParamAsLong)(QX_IN LPCWSTR pszName, QX_IN LONG nValue, QX_IN BOOL bNull) PURE;            // 26
  STDMETHOD(Reserved27)() PURE;                                                                          // 27
  STDMETHOD(SetParamAsULong)(QX_IN LPCWSTR pszName, QX_IN ULONG nValue, QX_IN BOOL bNull) PURE;          // 28
  STDMETHOD(Reserved29)() PURE;                                                                          // 29
  STDMETHOD(Reserved30)() PURE;                                                                          // 30
  STDMETHOD(Reserved31)() PURE;                                                                          // 31
  STDMETHOD(Reserved32)() PURE;                                                                          // 32
  STDMETHOD(Reserved33)() PURE;                                                                          // 33
  STDMETHOD(SetParamAsBool)(QX_IN LPCWSTR pszName, QX_IN BOOL bValue, QX_IN BOOL bNull) PURE;            // 34
  STDMETHOD(Reserved35)() PURE;                                                                          // 35
  STDMETHOD(SetParamAsDateTime)(QX_IN LPCWSTR pszName, QX_IN FILETIME value, QX_IN BOOL bNull) PURE;     // 36
  STDMETHOD(Reserved37)() PURE;                                                                          // 37
  STDMETHOD(Reserved38)() PURE;                                                                          // 38
  STDMETHOD(Reserved39)() PURE;                                                                          // 39
  STDMETHOD(SetParamAsFloat)(QX_IN LPCWSTR pszName, QX_IN float fValue, QX_IN BOOL bNull) PURE;          // 40
  STDMETHOD(Reserved41)() PURE;                                                                          // 41
  STDMETHOD(SetParamAsBinary)(QX_IN LPCWSTR pszName, QX_IN QX_UNIQUE const BYTE_BUFFER_tag* pValue,
                              QX_IN BOOL bNull) PURE;  // 42

 protected:
  ~IARVDataSet() = default;
};
QX_DECLARE_IID(IARVDataSet, 0xBEF02742, 0xCFB0, 0x11D2, 0xBC, 0x05, 0x00, 0x80, 0x48, 0xC3, 0x91, 0x47);

struct IARVDataSet2 : IUnknown {
  // Whether the open result stands on a row.
  STDMETHOD(HasRows)(QX_OUT BOOL* pHasRows) PURE;  // 3

 protected:
  ~IARVDataSet2() = default;
};
QX_DECLARE_IID(IARVDataSet2, 0xB9F5E9BE, 0x11BF, 0x44B3, 0xBF, 0x5B, 0x3A, 0x79, 0xA7, 0x98, 0x6B, 0x3F);

// One cell of a data set's current row, as the engine holds it.
inline constexpr LONG ARV_CELL_NULL = 0;
inline constexpr LONG ARV_CELL_INTEGER = 1;  // value
inline constexpr LONG ARV_CELL_REAL = 2;     // real
inline constexpr LONG ARV_CELL_TEXT = 3;     // bytes: UTF-8, not zero-ended
inline constexpr LONG ARV_CELL_BINARY = 4;   // bytes
struct ARV_CELL {
  LONG kind;
  ULONG length;  // of bytes
  LONGLONG value;
  double real;
  // The data set's own: valid until it moves, closes or runs again, or another statement of the
  // connection writes.
  const char* bytes;
};

// On a data set: the cells of the current row by their position in the result (0 first), read
// in one call for readers that know their statement's columns; nothing is copied.
struct IARVDataSetCells : IUnknown {
  // Columns first .. first+count-1; ARVDB_E_NOCURRENTROW off a row, ARVDB_E_NOCOLUMN past the last
  // column (nothing filled).
  STDMETHOD(GetCells)(QX_IN ULONG first, QX_IN ULONG count, QX_OUT QX_SIZE_IS(count) ARV_CELL* pCells) PURE;  // 3

 protected:
  ~IARVDataSetCells() = default;
};
// {4C2BBCCB-832E-466B-AE4C-6FD5FD01D3FF}
QX_DECLARE_IID(IARVDataSetCells, 0x4C2BBCCB, 0x832E, 0x466B, 0xAE, 0x4C, 0x6F, 0xD5, 0xFD, 0x01, 0xD3, 0xFF);

// On a data set: moving to the next row and reading its cells in one call (one lock a row for
// readers that step through a whole result).
struct IARVDataSetCells2 : IUnknown {
  // As Next, then on S_OK the new row's columns first .. first+count-1 as GetCells gives them;
  // S_FALSE past the last row (nothing filled). A column range past the last column answers
  // ARVDB_E_NOCOLUMN without moving.
  STDMETHOD(NextCells)(QX_IN ULONG first, QX_IN ULONG count, QX_OUT QX_SIZE_IS(count) ARV_CELL* pCells) PURE;  // 3

 protected:
  ~IARVDataSetCells2() = default;
};
// {B24D9BC8-B9D0-44E0-828E-40CB29C9CB0C}
QX_DECLARE_IID(IARVDataSetCells2, 0xB24D9BC8, 0xB9D0, 0x44E0, 0x82, 0x8E, 0x40, 0xCB, 0x29, 0xC9, 0xCB, 0x0C);

// On a data set of SQL text: a list of integers bound to one marker, which stands where a
// subquery may ("x IN (:ids)", "x NOT IN (:ids)") and gives the list's values as its rows. A list
// of any length, none included, is one parameter of the statement, so no engine limit on the
// number of parameters is ever reached. The values are copied; binding a plain value to the name
// later replaces the list.
struct IARVListParams : IUnknown {
  STDMETHOD(SetParamAsLongList)(QX_IN LPCWSTR pszName, QX_IN ULONG nCount,
                                QX_IN QX_SIZE_IS(nCount) const LONG* pValues) PURE;  // 3

 protected:
  ~IARVListParams() = default;
};
// {76DFDCCE-176E-44C9-B78B-F2924CE962F2}
QX_DECLARE_IID(IARVListParams, 0x76DFDCCE, 0x176E, 0x44C9, 0xB7, 0x8B, 0xF2, 0x92, 0x4C, 0xE9, 0x62, 0xF2);

// Parameter directions of IARVStoredProcParams.
inline constexpr LONG ARV_PARAM_INPUT = 1;
inline constexpr LONG ARV_PARAM_OUTPUT = 2;
inline constexpr LONG ARV_PARAM_RETURN = 4;

// On a data set made from a registered procedure's bare name.
struct IARVStoredProcParams : IUnknown {
  STDMETHOD(Reserved3)() PURE;  // 3
  STDMETHOD(Reserved4)() PURE;  // 4
  STDMETHOD(Reserved5)() PURE;  // 5
  STDMETHOD(Reserved6)() PURE;  // 6
  STDMETHOD(DeclareLong)(QX_IN LPCWSTR pszName, QX_IN LONG nDirection) PURE;      // 7
  STDMETHOD(DeclareFloat)(QX_IN LPCWSTR pszName, QX_IN LONG nDirection) PURE;     // 8
  STDMETHOD(Reserved9)() PURE;                                                    // 9
  STDMETHOD(Reserved10)() PURE;                                                   // 10
  STDMETHOD(Reserved11)() PURE;                                                   // 11
  STDMETHOD(DeclareDateTime)(QX_IN LPCWSTR pszName, QX_IN LONG nDirection) PURE;  // 12
  STDMETHOD(Reserved13)() PURE;                                                   // 13
  STDMETHOD(Reserved14)() PURE;                                                   // 14
  // S_FALSE with the value untouched when the parameter is NULL.
  STDMETHOD(GetParamAsLong)(QX_IN LPCWSTR pszName, QX_OUT LONG* pValue) PURE;             // 15
  STDMETHOD(SetParamAsLong)(QX_IN LPCWSTR pszName, QX_IN LONG nValue, QX_IN BOOL bNull) PURE;  // 16
  STDMETHOD(Reserved17)() PURE;                                                           // 17
  STDMETHOD(Reserved18)() PURE;                                                           // 18
  STDMETHOD(Reserved19)() PURE;                                                           // 19
  STDMETHOD(Reserved20)() PURE;                                                           // 20
  STDMETHOD(Reserved21)() PURE;                                                           // 21
  STDMETHOD(Reserved22)() PURE;                                                           // 22
  STDMETHOD(Reserved23)() PURE;                                                           // 23
  STDMETHOD(Reserved24)() PURE;                                                           // 24
  STDMETHOD(Reserved25)() PURE;                                                           // 25
  STDMETHOD(SetParamAsDateTime)(QX_IN LPCWSTR pszName, QX_IN FILETIME value, QX_IN BOOL bNull) PURE;  // 26
  STDMETHOD(Reserved27)() PURE;                                                                 // 27
  STDMETHOD(Reserved28)() PURE;                                                                 // 28
  STDMETHOD(GetParamAsFloat)(QX_IN LPCWSTR pszName, QX_OUT float* pValue) PURE;                 // 29
  STDMETHOD(Reserved30)() PURE;                                                                 // 30
  STDMETHOD(Reserved31)() PURE;                                                                 // 31
  STDMETHOD(Reserved32)() PURE;                                                                 // 32
  STDMETHOD(Reserved33)() PURE;                                                                 // 33
  STDMETHOD(Reserved34)() PURE;                                                                 // 34
  STDMETHOD(ExecuteProc)() PURE;                                                                // 35

 protected:
  ~IARVStoredProcParams() = default;
};
QX_DECLARE_IID(IARVStoredProcParams, 0x69AA6357, 0xE13D, 0x4666, 0xB8, 0x12, 0x86, 0x5B, 0x01, 0x9E, 0x43, 0x31);

// Receives the failures of a running script.
struct IARVSQLScriptorHandler : IUnknown {
  // The script file, the 1-based line where the failing statement starts, its text and the error.
  STDMETHOD(OnScriptError)(QX_IN LPCWSTR pszScript, QX_IN LONG nLine, QX_IN LPCWSTR pszStatement,
                           QX_IN IErrorInfo* pError) PURE;  // 3

 protected:
  ~IARVSQLScriptorHandler() = default;
};
QX_DECLARE_IID(IARVSQLScriptorHandler, 0xDBED2362, 0xBC2A, 0x11D3, 0xAD, 0x9A, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Runs a schema script: its numbered migrations above the database's qx_schema_version, each in
// one transaction; a failing one is rolled back whole and reported to the handler.
struct IARVSQLScriptor : IUnknown {
  STDMETHOD(SetHandler)(QX_IN QX_UNIQUE IARVSQLScriptorHandler* pHandler) PURE;  // 3
  STDMETHOD(Reserved4)() PURE;                                                   // 4
  STDMETHOD(ExecuteScriptFile)(QX_IN LPCWSTR pszPath) PURE;                       // 5

 protected:
  ~IARVSQLScriptor() = default;
};
QX_DECLARE_IID(IARVSQLScriptor, 0xDBED2361, 0xBC2A, 0x11D3, 0xAD, 0x9A, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// The server operations, answered by a connection to "master". Database names are checked (no
// path separator, "..", control character; at most 63 bytes in UTF-8): E_INVALIDARG otherwise.
struct IARVServerAdmin : IUnknown {
  STDMETHOD(DatabaseExists)(QX_IN LPCWSTR pszDatabase, QX_OUT BOOL* pExists) PURE;  // 3
  // Closes this process's connections to the database first; 0x80040E14 while others use it,
  // 0x80040E37 when it does not exist.
  STDMETHOD(DropDatabase)(QX_IN LPCWSTR pszDatabase) PURE;  // 4
  // Writes one consistent snapshot of the database as a SQLite file (replaced when present).
  STDMETHOD(BackupDatabase)(QX_IN LPCWSTR pszDatabase, QX_IN LPCWSTR pszFile) PURE;  // 5
  // Loads a file written by BackupDatabase (from either backend) as the database; an existing
  // database of that name is replaced. A load that fails leaves no database of that name.
  STDMETHOD(RestoreDatabase)(QX_IN LPCWSTR pszDatabase, QX_IN LPCWSTR pszFile) PURE;  // 6
  // Bytes of the database's data and of its log.
  STDMETHOD(FileSizes)(QX_IN LPCWSTR pszDatabase, QX_OUT ULONGLONG* pDataBytes, QX_OUT ULONGLONG* pLogBytes) PURE;  // 7

 protected:
  ~IARVServerAdmin() = default;
};
// {EC15840D-523F-4AE6-A13F-2A4FD5150299}
QX_DECLARE_IID(IARVServerAdmin, 0xEC15840D, 0x523F, 0x4AE6, 0xA1, 0x3F, 0x2A, 0x4F, 0xD5, 0x15, 0x02, 0x99);
