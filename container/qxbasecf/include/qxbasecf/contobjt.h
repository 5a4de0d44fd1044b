// TContainerObjectT<T, Final>: joins a concrete container object class T (built on
// TUnknownContainerObject or one of its derived bases) to the container machinery.
//
// The template gives the class its one creation function (Create, stored in the class table)
// and routes the IUnknown methods of every interface T implements to the object's
// non-delegating ones, so every interface pointer of the object has the same identity and the
// last release through any of them destroys the object once. Final is the most-derived class
// (TContainerObjectT's own derived class, adding nothing); it is what Create instantiates.
//
// T supplies its constructor, its NondelegatingQueryInterface (its own interfaces first, then
// the base's) and the overrides of the base's operations it needs.
#pragma once

#include "qxbasecf/contobj.h"

template <class T, class Final>
class TContainerObjectT : public T {
 public:
  // The creation function of the class table (CreateContainerObject of Final): null with *phr
  // set and *ppv cleared when the object could not be made or initialised, or when it does not
  // answer riid.
  static TUnknownContainerObject* Create(IClassObjectFactory2* pFactory, const CREATEDATA_tag* pData,
                                         IStorage* const* ppStorages, REFIID riid, void** ppv, DWORD dwMode,
                                         HRESULT* phr) {
    return CreateContainerObject<Final>(pFactory, pData, ppStorages, riid, ppv, dwMode, phr);
  }

  // Every interface's IUnknown is the object's non-delegating one (never an outer unknown).
  HRESULT QueryInterface(REFIID riid, void** ppv) final { return this->NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() final { return this->NondelegatingAddRef(); }
  ULONG Release() final { return this->NondelegatingRelease(); }

 protected:
  TContainerObjectT() = default;
};

// Answers *ppv with p (counted) when riid is iid: the helper of a NondelegatingQueryInterface.
template <class I>
bool AnswerInterface(REFIID riid, REFIID iid, I* p, void** ppv) {
  if (riid != iid) return false;
  p->AddRef();
  *ppv = p;
  return true;
}

// Declares the final class of a concrete class T: TT, the class name written twice.
#define QX_CONTAINER_FINAL(T) \
  class T##T final : public ::TContainerObjectT<T, T##T> {}
