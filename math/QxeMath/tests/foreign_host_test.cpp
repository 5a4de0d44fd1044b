// A foreign host loading the mathematics library by name (a script through its language's
// foreign-function module, a plug-in host): this program links none of the system's libraries and
// takes the library with dlopen after its start, so the runtime the library brings along is
// loaded late and must fit what such a host leaves it. It calls a plain export, then makes and
// releases an object of the library's class on a thread of its own (thread-local counts and
// cached blocks made and given back as the thread ends), and reads the library's live count.
//
//   QxeMath_foreign_host <path of QxeMath.so>      exits 0 when every step holds
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "QxeMath/QxeMath.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

using PkPk = HRESULT (*)(const float*, int, float*);
using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNow = HRESULT (*)();

void makeAndRelease(GetClassObject getClassObject) {
  IClassFactory* factory = nullptr;
  check(getClassObject(CLSID_QxeFloatParamArray, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK &&
            factory,
        "the class object of the float parameter array");
  if (!factory) return;
  for (int i = 0; i < 100; ++i) {
    IUnknown* object = nullptr;
    check(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)) == S_OK && object,
          "an object made by the class object");
    if (object) object->Release();
  }
  factory->Release();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <QxeMath.so>\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "failed: dlopen: %s\n", dlerror());
    return 1;
  }
  auto pkpk = reinterpret_cast<PkPk>(dlsym(library, "EasyCalculateWavePkPk"));
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(library, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<CanUnloadNow>(dlsym(library, "DllCanUnloadNow"));
  check(pkpk && getClassObject && canUnloadNow, "the library's exports");
  if (failures) return 1;

  const float wave[] = {1.0f, -2.0f, 3.0f, 0.5f};
  float peakToPeak = 0;
  check(pkpk(wave, 4, &peakToPeak) == S_OK && std::fabs(peakToPeak - 5.0f) < 1e-6f, "the peak to peak of a wave");

  std::thread worker(makeAndRelease, getClassObject);
  worker.join();
  makeAndRelease(getClassObject);
  check(canUnloadNow() == S_OK, "no live object left once all were released");

  std::printf("%s\n", failures ? "foreign host: failed" : "foreign host: library loaded and used");
  return failures ? 1 : 0;
}
