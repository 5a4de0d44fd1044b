// The black-box file name parser on arbitrary names: a name either fails or gives a record time
// that converts back to the parsed fields, and an entry made of it is valid exactly then.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bboxfiles.h"
#include "qx/oleauto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos) return 0;
  bbox::BBoxFileName parsed;
  FILETIME ft{};
  const HRESULT hr = bbox::ParseBBoxFileName(name, &parsed, &ft);
  bbox::MatchesBBoxMask(name);
  bbox::CBBoxFileEntry entry;
  const HRESULT init = entry.Init(("/d/" + name).c_str());
  if ((hr == S_OK) != (init == S_OK)) __builtin_trap();
  if (hr == S_OK) {
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&ft, &st) || st.wYear != parsed.time.wYear || st.wMinute != parsed.time.wMinute)
      __builtin_trap();
    ULONG machine = 0;
    if (!entry.GetMachineNumber(&machine) || machine != parsed.machine) __builtin_trap();
  }
  return 0;
}
