// The system's task scheduler: named work items, each a program with its arguments, a working
// folder, a maximum run time and daily triggers. Every work item is one file in cron.d format in
// the scheduler's folder (value Folder of HKLM\SOFTWARE\Kelvora\QX-Standard\Scheduler, else
// $QX_HOME/cron.d); the cron daemon that reads that folder runs them. Nothing here starts a
// system service or needs root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qx/hresult.h"
#include "qx/types.h"

namespace qx::sched {

// One daily trigger: the time of day it fires.
struct DailyTrigger {
  uint8_t hour = 0;    // 0..23
  uint8_t minute = 0;  // 0..59
};

struct WorkItem {
  std::u16string name;
  // The program by absolute path and its arguments; each argument reaches the program as it
  // stands (no shell expansion of any kind).
  std::filesystem::path program;
  std::vector<std::u16string> arguments;
  std::filesystem::path workingDirectory;  // empty: the account's home folder
  // Longer runs are stopped; 0: no limit. Whole seconds, rounded up.
  uint32_t maxRunTimeMs = 0;
  std::vector<DailyTrigger> triggers;
  // The local date the triggers begin on (year, month 1..12, day 1..31); kept in the file.
  int beginYear = 0, beginMonth = 0, beginDay = 0;
  // The account the item runs as (the cron.d user field); empty: the calling process's user.
  std::string account;
};

// The scheduler's folder (made, mode 0755, by the first item added to it).
std::filesystem::path folder();
// The file of a work item's name: every character outside A-Z, a-z, 0-9 and "-" is written as
// "_" and its four hexadecimal digits (UTF-16 units), so distinct names never share a file and
// every file name is one that cron reads. A name that would make a file name longer than 247
// bytes (a Cyrillic name of some 50 characters) is cut after a whole character and ends in "_Z"
// and sixteen hexadecimal digits of the name's 64-bit hash; enumWorkItems reads such a name from
// the file's first line.
std::filesystem::path itemFile(std::u16string_view name);
// The name back from a file name made by itemFile; false when the file name is not one (a long
// name's cut file name included).
bool itemName(std::string_view fileName, std::u16string& name);

// The cron.d text of the item: a comment line with the begin date, then one line per trigger.
// E_INVALIDARG (and nothing in *out) when the name is empty, any text holds a control character
// (a line break included), the program is not absolute, there is no trigger or a trigger's hour
// or minute is out of range.
HRESULT cronText(const WorkItem& item, std::string* out);

// Adds the work item: HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) when an item of that name exists,
// E_INVALIDARG as cronText, else the file's write failure. The file appears whole or not at all.
HRESULT addWorkItem(const WorkItem& item);
// Deletes the work item: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is none.
HRESULT deleteWorkItem(std::u16string_view name);
// The names of the folder's work items, in file-name order.
HRESULT enumWorkItems(std::vector<std::u16string>& names);

// Whether the scheduling service (the cron daemon) runs. Asked through the probe when one is set
// (tests), else by looking for a running cron daemon.
bool serviceRunning();
// Sets the probe (an empty function: the built-in look again).
void setServiceProbe(std::function<bool()> probe);

}  // namespace qx::sched
