// Templates that refuse their comment, as the real ones do when memory runs out; every other call
// goes to the real template they wrap. Made by refuseComment for the templates of the structure
// (plant, segment), the machine, sub-machine and model templates.
#pragma once

#include <utility>

#include "qx/comobject.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"

namespace pvtest {

template <class I, class Self>
class RefusingTemplateBase : public qx::ComObject<Self, I> {
 public:
  explicit RefusingTemplateBase(qx::ComPtr<I> inner) : inner_(std::move(inner)) {}

  LONG GetId() override { return inner_->GetId(); }
  HRESULT SetId(LONG id) override { return inner_->SetId(id); }
  LONG GetParentId() override { return inner_->GetParentId(); }
  HRESULT SetParentId(LONG id) override { return inner_->SetParentId(id); }
  LPCWSTR GetName() override { return inner_->GetName(); }
  HRESULT SetName(LPCWSTR t) override { return inner_->SetName(t); }
  LPCWSTR GetTextCode() override { return inner_->GetTextCode(); }
  HRESULT SetTextCode(LPCWSTR t) override { return inner_->SetTextCode(t); }
  LPCWSTR GetComment() override { return inner_->GetComment(); }
  // The refused text is dropped before inner_ is asked, so GetComment goes on returning the
  // comment held before, and fields set ahead of this call stay written.
  HRESULT SetComment(LPCWSTR) override { return E_OUTOFMEMORY; }
  ULONG GetChanged() override { return inner_->GetChanged(); }
  HRESULT SetChanged(ULONG bits) override { return inner_->SetChanged(bits); }
  // The type is read off I, because the interfaces need not hand out the same data structure. The
  // pointer leads into inner_, so writes through it bypass this wrapper.
  decltype(std::declval<I&>().GetPtr()) GetPtr() override { return inner_->GetPtr(); }

 protected:
  void* queryOther(REFIID riid) override {
    return riid == IID_IStructTemplate ? static_cast<IStructTemplate*>(static_cast<I*>(this)) : nullptr;
  }
  qx::ComPtr<I> inner_;
};

// Serves interfaces that add no methods to the base's list. One that does needs a specialisation
// like those below, since a pure method left open would keep the class abstract.
template <class I>
class RefusingTemplate final : public RefusingTemplateBase<I, RefusingTemplate<I>> {
 public:
  using RefusingTemplateBase<I, RefusingTemplate<I>>::RefusingTemplateBase;
};

template <>
class RefusingTemplate<IMachineTemplate> final
    : public RefusingTemplateBase<IMachineTemplate, RefusingTemplate<IMachineTemplate>> {
 public:
  using RefusingTemplateBase::RefusingTemplateBase;
  LPCWSTR GetSerialNumber() override { return inner_->GetSerialNumber(); }
  HRESULT SetSerialNumber(LPCWSTR t) override { return inner_->SetSerialNumber(t); }
};

template <>
class RefusingTemplate<ISubMachineTemplate> final
    : public RefusingTemplateBase<ISubMachineTemplate, RefusingTemplate<ISubMachineTemplate>> {
 public:
  using RefusingTemplateBase::RefusingTemplateBase;
  LPCWSTR GetSerialNumber() override { return inner_->GetSerialNumber(); }
  HRESULT SetSerialNumber(LPCWSTR t) override { return inner_->SetSerialNumber(t); }
};

template <>
class RefusingTemplate<IModelTemplate> final
    : public RefusingTemplateBase<IModelTemplate, RefusingTemplate<IModelTemplate>> {
 public:
  using RefusingTemplateBase::RefusingTemplateBase;
  HRESULT SetPicture(LPCWSTR type, const BYTE_BUFFER_tag* p) override { return inner_->SetPicture(type, p); }
  LPCWSTR GetPictureType() override { return inner_->GetPictureType(); }
  HRESULT GetPicture(BYTE_BUFFER_tag* p) override { return inner_->GetPicture(p); }
  HRESULT SetManufacturer(LPCWSTR t) override { return inner_->SetManufacturer(t); }
  LPCWSTR GetManufacturer() override { return inner_->GetManufacturer(); }
};

// The caller's reference moves into the wrapper. The temporary from makeObject lives to the end of
// the return expression, so the result is formed while the object is still held.
template <class I>
qx::ComPtr<I> refuseComment(qx::ComPtr<I> inner) {
  return qx::ComPtr<I>(qx::makeObject<RefusingTemplate<I>>(std::move(inner)).get());
}

}  // namespace pvtest
