// Reaching the container server of a computer and the rules of container names: what the logon
// of the shell and the backup program share.
#pragma once

#include <string>

#include "qx/types.h"

struct IContainerManager;

namespace qx::shell::logon {

// Corrects the name in place (the character table, surrounding blanks, leading characters that
// cannot begin a name); false when the name was empty or anything had to be corrected.
bool CorrectContainerName(std::u16string& name);
// The message for a name (1121 invalid, 1123 over 64 characters, 1124 a reserved name, texts of
// the default resource library) after correcting it in place, or "" when the name is acceptable.
std::u16string CheckContainerName(std::u16string& name);
// The name rules without correcting: true when the name may go to the manager.
bool IsValidContainerName(const std::u16string& name);

// True when the remoting settings ("LocalServer", not 0) send this computer's containers to the
// container server program.
bool LocalServerNamed();

// The container server class, as a local server (empty computer) or on the named computer.
HRESULT CreateRemoteContainerManager(const std::u16string& computer, IContainerManager** ppManager);

// A program serves the container server class itself for this computer's containers: a class
// object of this process whose instances are the object container's in-process container
// manager. Registered once per process, only when no class object of that class is registered
// in the process yet, and not when the remoting settings ("LocalServer") name the container
// server program for this computer.
void RegisterEmbeddedContainerServer();

}  // namespace qx::shell::logon
