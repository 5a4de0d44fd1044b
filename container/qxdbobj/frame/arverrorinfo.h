// Exceptions of the database objects and the error objects they leave for the caller.
//
// A method body throws ARV::TException (or TCoException, which carries the error object of a
// failed call); the method frame (QX_DB_METHOD_BEGIN/END) turns it into the method's HRESULT and
// an error object with the exception's message and the interface id of the method.
#pragma once

#include <string>

#include "qx/errorinfo.h"
#include "qx/unknown.h"

namespace ARV {

class TException {
 public:
  explicit TException(HRESULT code = E_FAIL, std::u16string message = {}) : code_(code), message_(std::move(message)) {}
  TException(const TException& o) : code_(o.Code()), message_(o.Message()) {}
  TException& operator=(const TException&) = delete;
  virtual ~TException() = default;

  [[noreturn]] virtual void Raise() const { throw TException(*this); }
  virtual HRESULT Code() const { return code_; }
  virtual std::u16string Message() const { return message_; }

 private:
  HRESULT code_;
  std::u16string message_;
};

// A failed COM call with the error object it left (none when the callee supports none).
class TCoException : public TException {
 public:
  explicit TCoException(HRESULT code, IErrorInfo* info = nullptr) : TException(code) { SetErrorInfo(info); }
  TCoException(const TCoException& o) : TException(o) { SetErrorInfo(o.ErrorInfo()); }
  ~TCoException() override;

  [[noreturn]] void Raise() const override { throw TCoException(*this); }
  // The error object's description; without one, the system's text for the code.
  std::u16string Message() const override;
  void SetErrorInfo(IErrorInfo* info);
  IErrorInfo* ErrorInfo() const { return info_; }
  GUID Guid() const;
  DWORD HelpContext() const;
  std::u16string Source() const;

 private:
  IErrorInfo* info_ = nullptr;
};

// Creates an error object with these fields and makes it the thread's error object.
HRESULT SetComErrorInfo(const std::u16string& description, REFIID iid, const char16_t* source = nullptr,
                        const char16_t* helpFile = nullptr, DWORD helpContext = 0);

// Nothing for a success code. For a failure, throws TCoException with the thread's error object
// when obj says the interface iid leaves one, else without one.
void ThrowComError(HRESULT hr, IUnknown* obj, REFIID iid);

// The frame's catch: the exception's error object for iid and its code.
HRESULT ReportException(const TException& e, REFIID iid);

}  // namespace ARV

#define QX_DB_METHOD_BEGIN try {
#define QX_DB_METHOD_END(iid)                      \
  }                                                \
  catch (const ARV::TException& e) {               \
    return ARV::ReportException(e, iid);           \
  }                                                \
  catch (const std::bad_alloc&) {                  \
    return E_OUTOFMEMORY;                          \
  }
