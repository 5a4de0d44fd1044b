// The program's course: the name, the single instance, COM, the language, the run.
#include "qx/com.h"
#include "qx/sync.h"
#include "qxcontlogon/contlogon.h"
#include "surveygathertimed.h"

namespace sgtimed {

int RunProgram(const std::vector<std::u16string>& args) {
  const std::u16string name = ContainerName(args);
  if (name.empty()) return -1;
  // An abandoned mutex (a run that died) counts as taken by this run.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutexName);
  if (!mutex) return -1;
  const DWORD wait = WaitForSingleObject(mutex, 0);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED_0) {
    CloseHandle(mutex);
    return -1;
  }
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    const LANGID language = ProgramLanguage();
    qx::shell::logon::RegisterEmbeddedContainerServer();
    try {
      CScheduledRun run(language);
      run.Collect(name);
    } catch (...) {
    }
    CoUninitialize();
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}

}  // namespace sgtimed
