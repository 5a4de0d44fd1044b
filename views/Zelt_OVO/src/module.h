// The library module: its class table and server information for qx::ServerModule, the library's
// live objects and its own texts.
#pragma once

#include <QString>
#include <span>

#include "qx/module.h"
#include "qx/server.h"

namespace ovo {

std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();

// The library's live objects (DllCanUnloadNow).
LONG liveObjects();
// Counts the object among the library's live objects while it exists.
class LiveObject {
 protected:
  LiveObject() noexcept;
  ~LiveObject();
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

// The library's string table and images (the resource library "Zelt_OVO", Russian 1049 and
// English 1033), loaded on first use; null when it cannot be found.
HMODULE ovoResourceModule();
// A text of the table in the language; empty when it is missing.
QString ovoText(LANGID language, UINT id);

// The registered window messages and the clipboard format of the library, each registered once.
struct OvoMessages {
  UINT editKillFocus;
  UINT viewParamsModified;
  UINT waveParamsModified;
  UINT setActiveSignal;
  UINT deleteSignal;
  UINT refreshView;
  UINT changeYUnit;
  UINT unitTypeChanged;
};
const OvoMessages& ovoMessages();

}  // namespace ovo
