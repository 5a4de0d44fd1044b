// Choosing a container: the name rules, the check of a computer and container against the
// container server (connect, version, open, update or create, close), the list of a server's
// containers, making a new container and storing its system of units. The texts of the messages
// come from the default resource library (LogonText).
#pragma once

#include <functional>
#include <string>

#include "qx/types.h"
#include "qxcontlogon/contlogon.h"

struct IContainerManager;
struct IObjectContainer;

namespace qx::shell::logon {

// The text of a message or caption id of the logon from the default resource library, in the
// configured language ("" for an unknown id).
std::u16string LogonText(UINT id);
// The system's text for a code ("Error" when it has none).
std::u16string SystemErrorText(HRESULT hr);
// The computer name, or "Locally" for the local computer.
std::u16string ServerDisplayName(const std::u16string& computer);
// printf-style formatting of a message text with %s (UTF-16 arguments) and %X (the code); the
// result is cut at 1023 characters.
std::u16string FormatLogonText(UINT id, std::initializer_list<std::u16string> args, HRESULT code = 0);

// The message id that an open failure of the container manager shows: 1131, 1144, 1145,
// 4411-4413, 12720 or 1133.
UINT OpenFailureMessage(HRESULT hr);

// True when the manager speaks protocol version 22.0.0.
bool IsServerVersionSupported(IContainerManager* manager);

// The full check. list null: no list is fetched; else it receives the server's names, one per
// line. quiet: no message but the update question.
HRESULT CheckContainer(const std::u16string& computer, const std::u16string& container, std::u16string* list,
                       bool quiet);
// The longest computer name the dialog takes and the quiet check passes on: the history and the
// command line give back what the dialog opened (host names, unlike the old network names, often
// exceed 15 characters).
inline constexpr size_t kMaxComputerNameLength = 32;
// The quiet check of a pair from the command line or the history; a name beyond the rules or a
// computer name longer than kMaxComputerNameLength fails without asking the server.
bool ProbeContainer(const std::u16string& computer, const std::u16string& container, bool quiet = true);
// Creates, fills and checks a new container; a container this call created is deleted again
// when a later step fails.
HRESULT CreateNewContainer(IContainerManager* manager, const std::u16string& computer,
                           const std::u16string& container);
// Stores the system of units (ReadSystemOfUnits) in a new container.
HRESULT WriteSystemOfUnits(IObjectContainer* container);

// The system of units for new containers, as the client helper library keeps it (the current
// user's choice, the one the tree editor's settings page writes); 1 (SI) when none is stored or
// the stored value is neither 1 nor 2. Without the helper library or its export: the system's
// error, else E_FAIL, so that a new container never silently lacks its units.
HRESULT ReadSystemOfUnits(DWORD* pSystem);
// The reader WriteSystemOfUnits uses; tests replace it (an empty function restores the default).
void SetSystemOfUnitsReader(std::function<HRESULT(DWORD*)> reader);

}  // namespace qx::shell::logon
