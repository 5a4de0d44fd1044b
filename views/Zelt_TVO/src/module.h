// The library module: its class table and server information for qx::ServerModule, the library's
// live objects, its registered window messages and its own texts.
#pragma once

#include <QString>
#include <span>

#include "qx/module.h"
#include "qx/server.h"

namespace tvo {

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

// The library's string table (the resource library "Zelt_TVO", Russian 1049 and English 1033),
// loaded on first use; null when it cannot be found.
HMODULE tvoResourceModule();
// A text of the table in the language; empty when it is missing.
QString tvoText(LANGID language, UINT id);

// The registered window messages of the library, each registered once when the library loads.
struct TvoMessages {
  UINT deleteMeasure;
  UINT setActiveMeasure;
  UINT refreshView;
  UINT trackSortChanged;
  UINT trackTypeChanged;
  UINT unitTypeChanged;
  UINT bodeParamsModified;
  UINT nyquistParamsModified;
  UINT viewParamsModified;
  UINT editKillFocus;
};
const TvoMessages& tvoMessages();

}  // namespace tvo
