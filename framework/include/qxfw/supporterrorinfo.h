// TUnknownSupportErrorInfo: the object base of COM objects that say which of their interfaces
// report rich error information (ISupportErrorInfo). Classes use it through
// TUnknownT<TUnknownSupportErrorInfo, Interfaces>; it answers IUnknown and ISupportErrorInfo for
// whatever the derived class does not answer.
#pragma once

#include "qx/errorinfo.h"
#include "qxfw/unknown.h"

class TUnknownSupportErrorInfo : public TUnknown {
 public:
  explicit TUnknownSupportErrorInfo(IUnknown* pUnkOuter = nullptr);
  ~TUnknownSupportErrorInfo() override;

  // ISupportErrorInfo (the helper object), then IUnknown.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // What ISupportErrorInfo::InterfaceSupportsErrorInfo answers: S_FALSE here; derived classes
  // answer S_OK for their own interfaces and pass the rest to their base.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid);

 private:
  // The ISupportErrorInfo face: its IUnknown methods go to the owner's controlling unknown.
  class ErrorInfoHelper final : public ISupportErrorInfo {
   public:
    explicit ErrorInfoHelper(TUnknownSupportErrorInfo* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->m_pUnkOuter->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return owner_->m_pUnkOuter->AddRef(); }
    ULONG Release() override { return owner_->m_pUnkOuter->Release(); }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return owner_->InterfaceSupportsErrorInfo(riid); }

   private:
    TUnknownSupportErrorInfo* owner_;
  };
  ErrorInfoHelper m_helper;
};
