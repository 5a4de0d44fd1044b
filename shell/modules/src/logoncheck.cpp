// The container check of the logon: name rules, connecting to the container server, opening,
// updating, creating and listing containers.
#include "logoncheck.h"

#include <QApplication>

#include <algorithm>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/hresult.h"
#include "qx/resource.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/contsvc.h"
#include "qxcont/guids.h"
#include "qxcont/manager.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/txtstruct.h"
#include "qxdbobj/dbservices.h"
#include "qxfwui/waitcursor.h"
#include "QXClientHelper/QXClientHelper.h"
#include "qx/module.h"
#include "qx/paths.h"
#include "qxfw/registry.h"

namespace qx::shell::logon {

namespace {

// Open results of the container manager that ask for an update.
constexpr HRESULT kOpenNeedsUpdateAsk = static_cast<HRESULT>(0x00040409);
// Both codes have the severity bit clear, so SUCCEEDED accepts them. CheckContainer therefore has
// to compare for them by value before its success branch closes the container.
constexpr HRESULT kOpenNeedsUpdate = static_cast<HRESULT>(0x0004040A);

// Trailing line ends and blanks are stripped so that the text fits inside a sentence. A code
// unknown to the system gives length 0, hence the empty text and the fallback.
std::u16string SystemText(HRESULT hr) {
  char16_t buffer[512] = {};
  // IGNORE_INSERTS is needed because no arguments are passed: a %1 in a system text would
  // otherwise be looked up in a null list.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(hr), 0, buffer, 511, nullptr);
  std::u16string text(buffer, n);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) text.pop_back();
  return text.empty() ? u"Error" : text;
}

int Show(const std::u16string& text, UINT captionId, UINT flags) {
  return MessageBoxW(nullptr, text.c_str(), LogonText(captionId).c_str(), flags);
}

// A function-local static is built on first use, whatever the order of static initialization, and
// the reference lets the setter replace it in place.
std::function<HRESULT(DWORD*)>& UnitsReader() {
  static std::function<HRESULT(DWORD*)> reader;
  return reader;
}

}  // namespace

std::u16string LogonText(UINT id) { return std::u16string(TResLoader().w(id).view()); }

std::u16string SystemErrorText(HRESULT hr) { return SystemText(hr); }

std::u16string ServerDisplayName(const std::u16string& computer) {
  return computer.empty() ? LogonText(1112) : computer;
}

// Scans by hand instead of calling printf: each %s takes the next argument, and a %s beyond the
// last one yields nothing. Any other percent sign is copied as it stands, so there is no escape
// for it. For example "%s: %X" with {"A"} and 0x80004005 gives "A: 80004005".
std::u16string FormatLogonText(UINT id, std::initializer_list<std::u16string> args, HRESULT code) {
  const std::u16string format = LogonText(id);
  std::u16string out;
  auto arg = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size()) {
      const char16_t k = format[i + 1];
      if (k == u's') {
        if (arg != args.end()) out += *arg++;
        ++i;
        continue;
      }
      if (k == u'X') {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
        out += qx::toUtf16(hex);
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  if (out.size() > 1023) out.resize(1023);
  return out;
}

// Exact codes are matched first; after that the low word decides, whatever the facility.
// 0x800710D9 has the low word 0x10D9 = 4313 and so gives 12720. Everything else falls to 1133, the
// one open failure that CheckContainer shows with the system's reason and the code.
UINT OpenFailureMessage(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
    case 0x80040002u: return 1131;
    case 0x80040400u: return 1144;
    case 0x80040401u: return 1145;
    case 0x80040405u: return 4411;
    case 0x80040406u: return 4412;
    case 0x80040407u: return 4413;
    default: break;
  }
  if ((static_cast<uint32_t>(hr) & 0xFFFFu) == 4313) return 12720;
  return 1133;
}

// The match is exact, so 22.1.0 is refused like any other version. A null manager, a missing
// version interface or a failed query also count as unsupported.
bool IsServerVersionSupported(IContainerManager* manager) {
  qx::ComPtr<IContManagerVersionInfo> info;
  if (!manager || FAILED(manager->QueryInterface(IID_IContManagerVersionInfo, info.put_void())) || !info) return false;
  VERSIONINFO_tag v{};
  if (FAILED(info->GetProtocolVersion(&v))) return false;
  return v.major == 22 && v.minor == 0 && v.release == 0;
}

// An empty container name skips the opening part, which is how the dialog fetches just the list. A
// failed open does not stop a requested list from being fetched, and the result returned is then
// that of the listing.
HRESULT CheckContainer(const std::u16string& computer, const std::u16string& container, std::u16string* list,
                       bool quiet) {
  const std::u16string server = ServerDisplayName(computer);
  // A name the rules refuse never reaches the server.
  if (!container.empty() && !IsValidContainerName(container)) {
    if (!quiet) Show(LogonText(1121), 1100, MB_OK | MB_ICONWARNING);
    return QX_E_CONTAINER_NAME;
  }
  qx::ComPtr<IContainerManager> manager;
  HRESULT hr;
  {
    // The block destroys the wait cursor before a message box can appear. User input is left out
    // of the event pass, so a second click cannot start another check inside this one.
    TWaitCursor wait;
    // Pending events are processed once, so that the hourglass shows while the server works.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    hr = CreateRemoteContainerManager(computer, manager.put());
  }
  if (FAILED(hr)) {
    if (!quiet) {
      // Access denied on a named computer gets a text of its own; for the local computer the
      // system's text stays.
      const std::u16string reason =
          hr == E_ACCESSDENIED && !computer.empty() ? LogonText(17027) : SystemText(hr);
      Show(FormatLogonText(1132, {server, reason}, hr), 1100, MB_OK | MB_ICONWARNING);
    }
    return hr;
  }
  // Checked before anything is opened or listed, so a server of another protocol version is asked
  // for neither.
  if (!IsServerVersionSupported(manager.get())) {
    if (!quiet) Show(FormatLogonText(14021, {server}), 1100, MB_OK | MB_ICONWARNING);
    return E_FAIL;
  }
  hr = S_OK;
  if (!container.empty()) {
    qx::ComPtr<IContainerManager2> manager2;
    if (FAILED(manager->QueryInterface(IID_IContainerManager2, manager2.put_void())) || !manager2) return E_FAIL;
    qx::ComPtr<IObjectContainer> opened;
    {
      TWaitCursor wait;
      hr = manager2->OpenContainer(container.c_str(), opened.put());
    }
    if (hr == kOpenNeedsUpdateAsk) {
      // Asked even in quiet mode: the update changes the container for good.
      if (Show(LogonText(17312), 1100, MB_YESNO | MB_ICONQUESTION) != IDYES) {
        if (opened) manager2->CloseContainer(opened.get());
        return E_FAIL;
      }
    }
    // The asking code arrives here after a Yes, the other one directly. hr keeps its success code
    // through the update, so without a list the caller gets 0x00040409 or 0x0004040A back, not
    // S_OK, and must test with SUCCEEDED.
    if (hr == kOpenNeedsUpdateAsk || hr == kOpenNeedsUpdate) {
      qx::ComPtr<IQXUpdateContainer> update;
      // A success code that came without a container becomes E_POINTER here, which ends the check
      // before the update is called.
      HRESULT q = opened ? opened->QueryInterface(IID_IQXUpdateContainer, update.put_void()) : E_POINTER;
      if (FAILED(q) || !update) {
        if (opened) manager2->CloseContainer(opened.get());
        return FAILED(q) ? q : E_NOINTERFACE;
      }
      {
        TWaitCursor wait;
        q = update->UpdateContainer();
      }
      if (FAILED(q)) {
        manager2->CloseContainer(opened.get());
        return q;
      }
    }
    // The container was opened as a test, so it is closed at once and the caller receives no open
    // object.
    if (SUCCEEDED(hr)) {
      if (opened) manager2->CloseContainer(opened.get());
    } else if (!quiet) {
      // Only the "not found" answer can be repaired here: a Yes creates the container and the
      // result of the creation replaces the open failure. The default button is No, so a bare
      // Enter creates nothing. In quiet mode the open failure is returned as it is.
      const UINT id = OpenFailureMessage(hr);
      if (id == 1131) {
        if (Show(FormatLogonText(1131, {container, server}), 1101, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
            IDYES)
          hr = CreateNewContainer(manager.get(), computer, container);
      } else if (id == 1144 || id == 1145) {
        Show(FormatLogonText(id, {container, server}), 1100, MB_OK | MB_ICONWARNING);
      } else if (id == 12720) {
        Show(FormatLogonText(id, {container}), 12700, MB_OK | MB_ICONWARNING);
      } else if (id == 1133) {
        Show(FormatLogonText(id, {container, server, SystemText(hr)}, hr), 1100, MB_OK | MB_ICONWARNING);
      } else {
        Show(LogonText(id), 1100, MB_OK | MB_ICONWARNING);
      }
    }
  }
  // The caller's text is emptied first, so a failed or empty listing leaves no old names in it.
  // The returned text is copied and then freed on success and failure alike, since CoTaskMemFree
  // accepts null.
  if (list) {
    list->clear();
    DWORD count = 0;
    WSTRING_tag names{};
    hr = manager->EnumContainers(&count, &names);
    if (SUCCEEDED(hr) && count != 0 && names.pszText) *list = names.pszText;
    CoTaskMemFree(names.pszText);
  }
  return hr;
}

// The empty name has to be refused here: CheckContainer would take it as "nothing to open" and
// report success after a mere connection.
bool ProbeContainer(const std::u16string& computer, const std::u16string& container, bool quiet) {
  if (computer.size() > kMaxComputerNameLength || container.empty() || !IsValidContainerName(container)) return false;
  return SUCCEEDED(CheckContainer(computer, container, nullptr, quiet));
}

// hr carries the first failure through the chain, and each further setup step runs only while it
// is a success. The order is create, open the root object, minimize, write the units, close, open
// once more as a test.
HRESULT CreateNewContainer(IContainerManager* manager, const std::u16string& computer,
                           const std::u16string& container) {
  if (!manager) return E_POINTER;
  TWaitCursor wait;
  qx::ComPtr<IObjectContainer> created;
  HRESULT hr = manager->CreateContainer(container.c_str(), created.put());
  if (SUCCEEDED(hr) && !created) hr = E_FAIL;
  // Taken before later steps can change hr, so that a failed creation can be told from a failed
  // later step. A success without an object was turned into E_FAIL above and counts as not made
  // here.
  const bool madeHere = SUCCEEDED(hr);
  if (SUCCEEDED(hr)) {
    OBJID root{};
    // Declared inside the block so that the root object and the minimizer are released before the
    // container is closed.
    qx::ComPtr<IObjectInterface> rootObject;
    qx::ComPtr<IQXMinimizeContainer> minimize;
    hr = created->GetRootObject(&root);
    if (SUCCEEDED(hr)) hr = created->OpenObject(&root, nullptr, IID_IObjectInterface, rootObject.put_void(), 0);
    if (SUCCEEDED(hr) && !rootObject) hr = E_FAIL;
    if (SUCCEEDED(hr))
      hr = rootObject->GetObjectInterface(CLSID_QXMinimizeContainer, IID_IQXMinimizeContainer, minimize.put_void());
    if (SUCCEEDED(hr) && !minimize) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = minimize->Minimize();
    if (SUCCEEDED(hr)) hr = WriteSystemOfUnits(created.get());
  }
  // Runs after failed steps too: the container is to be closed before it is opened again or
  // deleted.
  if (created) {
    qx::ComPtr<IContainerManager2> manager2;
    manager->QueryInterface(IID_IContainerManager2, manager2.put_void());
    if (manager2) {
      manager2->CloseContainer(created.get());
      created.reset();
      if (SUCCEEDED(hr)) {
        // A check that the new container opens.
        qx::ComPtr<IObjectContainer> again;
        hr = manager2->OpenContainer(container.c_str(), again.put());
        if (again) manager2->CloseContainer(again.get());
      }
    }
  }
  // Only a container this call made goes again: a failed CreateContainer may mean that one of
  // that name exists and belongs to someone.
  if (FAILED(hr) && madeHere && hr != QX_E_DATABASE_EXISTS && hr != QX_E_DATABASE_FILE_EXISTS)
    manager->DeleteContainer(container.c_str());
  // The message is shown here for every caller, so callers need not report the failure again.
  if (FAILED(hr)) {
    const std::u16string reason = hr == QX_E_DATABASE_EXISTS        ? LogonText(3540)
                                  : hr == QX_E_DATABASE_FILE_EXISTS ? LogonText(3541)
                                                                     : SystemText(hr);
    Show(FormatLogonText(1125, {container, ServerDisplayName(computer), reason}, hr), 1101,
         MB_OK | MB_ICONWARNING);
  }
  return hr;
}

HRESULT ReadSystemOfUnits(DWORD* pSystem) {
  if (!pSystem) return E_POINTER;
  // The helper library stays loaded for the process's life once found.
  static HMODULE library = nullptr;
  // A failed load leaves the pointer null, so the next call tries again.
  if (!library) {
    // Clears an older error, so that the code read below stems from the load or the export lookup.
    // If it is still zero, E_FAIL is returned.
    SetLastError(0);
    library = LoadLibraryA((qx::installDir() / "lib" / "qx" / kClientHelperLibrary).string().c_str());
  }
  auto read = library ? reinterpret_cast<PFN_ReadSystemOfUnits>(
                            reinterpret_cast<void*>(GetProcAddress(library, kReadSystemOfUnitsExport)))
                      : nullptr;
  if (!read) {
    const DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  // Starts at 0, which is neither accepted value. A failing read thus ends as metric with S_OK,
  // unlike a missing library, which is an error.
  DWORD value = 0;
  *pSystem = SUCCEEDED(read(&value)) && (value == kSystemOfUnitsMetric || value == kSystemOfUnitsImperial)
                 ? value
                 : kSystemOfUnitsMetric;
  return S_OK;
}

void SetSystemOfUnitsReader(std::function<HRESULT(DWORD*)> reader) { UnitsReader() = std::move(reader); }

// Each failure is passed up, and CreateNewContainer then deletes the container it has just made.
HRESULT WriteSystemOfUnits(IObjectContainer* container) {
  if (!container) return E_POINTER;
  DWORD system = 0;
  const auto& reader = UnitsReader();
  // A replaced reader stands in for the library completely, which is then not loaded at all.
  HRESULT hr = reader ? reader(&system) : ReadSystemOfUnits(&system);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IObjectContainerGlobals> globals;
  hr = container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr) || !globals) return FAILED(hr) ? hr : E_NOINTERFACE;
  qx::ComPtr<IQX_SystemOfUnits> units;
  hr = globals->OpenGlobalObject(CLSID_RefData, IID_IQX_SystemOfUnits, units.put_void());
  // A success without an interface becomes E_NOINTERFACE, so the pointer used next is not null.
  if (FAILED(hr) || !units) return FAILED(hr) ? hr : E_NOINTERFACE;
  return units->SetCurrentSystem(static_cast<LONG>(system));
}

}  // namespace qx::shell::logon
