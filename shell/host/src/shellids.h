// String ids of the shell's own resource library QX (shell/host/resources/strings.txt) and of the
// default resource library that the shell reads.
#pragma once

namespace qx::shell {
inline constexpr unsigned IDS_EXCEPTION_HEAD = 100;    // text of the unexpected-exception box before the class name
inline constexpr unsigned IDS_EXCEPTION_TAIL = 102;    // and after it
inline constexpr unsigned IDS_MODULE_NOT_CREATED = 104;
inline constexpr unsigned IDS_MODULE_REFERENCE = 105;  // lead-in of "'<ProgID>'"
inline constexpr unsigned IDS_CONFIG_ERROR = 106;
inline constexpr unsigned IDS_CONFIG_MISSING = 107;
inline constexpr unsigned IDS_VERSION_WORD = 119;
inline constexpr unsigned IDS_EDITION_WORD = 121;
inline constexpr unsigned IDS_MAIN_CAPTION = 123;
inline constexpr unsigned IDS_LEGAL_NOTICE = 124;
inline constexpr unsigned IDS_CLOSE_DIALOGS = 125;

// The default resource library: the string read first to check that the library is usable.
inline constexpr unsigned IDS_DEFAULT_PROBE = 10001;
}  // namespace qx::shell
