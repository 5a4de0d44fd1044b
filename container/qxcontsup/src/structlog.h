// The failure record of the structure export and import (the container library's event-log
// entry): thrown on the way, caught at the interface boundary and written to the selected object's
// event log with its path. Also the message and step numbers (strings of the default resource
// library) and the one-subscriber event source the two classes share.
#pragma once

#include <cstdarg>
#include <string>

#include "qx/unknown.h"
#include "qxbasecf/evtentry.h"
#include "qxcont/records.h"

struct IUnknownContainerObject;
struct IEventHandler;
struct IObjectContainer;

namespace qxcontsup {

// String numbers of the structure export and import.
namespace structmsg {
// Import steps.
inline constexpr DWORD kGetFile = 3600, kAnalyze = 3601, kFindMissing = 3602, kFindLinked = 3603,
                       kFindBelonging = 3604, kBuildText = 3605, kFindSameType = 3607, kCheckLinks = 3608;
// Import messages.
inline constexpr DWORD kNoTempFolder = 3610, kNoTempFile = 3611, kNoSourceFile = 3612, kCannotRead = 3613,
                       kNoClassName = 3614, kNoObject = 3615, kNoObjectName = 3616, kNoList = 3617,
                       kNotWritten = 3618, kInitFailed = 3619, kSameName = 3620, kLinkMissing = 3621,
                       kNothingFound = 3622, kNothingSelected = 3623, kNoText = 3624, kTextNotApplied = 3625,
                       kBadText = 3626, kBadLinks = 3627;
// Formats.
inline constexpr DWORD kFormatText = 3628, kFormatLine = 3629;
// Export steps.
inline constexpr DWORD kElementRoot = 3651, kOneElement = 3652, kTransducersAndTables = 3653, kOneMachineModel = 3654,
                       kMachineRoot = 3655, kPlantRoot = 3656, kAncestors = 3657, kPlantObject = 3658;
// Export messages.
inline constexpr DWORD kBadStructure = 3661, kNoObjectText = 3662;
}  // namespace structmsg

// The entry of the container library, raised and written at the boundary.
using ::Event_Log_Entry;
using ::Event_Log_Entry_Base;

// Raises an entry of the structure event type.
[[noreturn]] void raise(DWORD message, HRESULT hr, DWORD step);
[[noreturn]] void raiseText(DWORD message, HRESULT hr, DWORD step, const std::u16string& text);
[[noreturn]] void raiseLine(DWORD message, HRESULT hr, DWORD step, unsigned line);

// Logs the entry at the selected object with its path and answers the code Export or Import
// returns: the entry's code, or the failure of reading the path.
HRESULT logAtBoundary(const Event_Log_Entry& e, IObjectContainer* pContainer, const OBJID& selected,
                      IUnknownContainerObject* pSelected);

// The one subscriber of the export and import, kept in the global interface table.
class TStructSubscriber {
 public:
  ~TStructSubscriber();
  HRESULT Advise(IEventHandler* pHandler, DWORD* pdwCookie);
  HRESULT Unadvise(DWORD dwCookie);
  // Sends the percentage as the event type, no sender and no data; nothing when none is advised.
  void Progress(DWORD percent) { Send(percent, nullptr); }
  void Send(DWORD type, IUnknown* pData);
  bool advised() const { return advised_; }

 private:
  bool advised_ = false;
  DWORD cookie_ = 0;
};

}  // namespace qxcontsup
