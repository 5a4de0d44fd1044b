// What activation answers for a class in this process, for callers that keep a class object
// to make many objects of it.
#pragma once

#include <cstdint>

namespace qx {

// A counter that changes whenever a class object is registered, revoked or resumed
// (CoRegisterClassObject, CoRevokeClassObject, CoResumeClassObjects), a single-use one is handed
// out, a built-in class is added or a component library is unloaded. A class object kept while
// both this and registryGeneration() are unchanged is the one activation would answer.
uint64_t classObjectsGeneration() noexcept;

}  // namespace qx
