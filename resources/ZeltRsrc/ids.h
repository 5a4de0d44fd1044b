// String ids of the default resource library ZeltRsrc (resources/ZeltRsrc/strings.txt).
// Ids 1-15 are the first string block: message-box captions and button texts.
#pragma once

namespace zeltrsrc {
inline constexpr unsigned IDS_CAPTION_ERROR = 1;
inline constexpr unsigned IDS_CAPTION_WARNING = 2;
inline constexpr unsigned IDS_CAPTION_INFORMATION = 3;
inline constexpr unsigned IDS_CAPTION_QUESTION = 4;
inline constexpr unsigned IDS_BUTTON_YES = 5;
inline constexpr unsigned IDS_BUTTON_NO = 6;
inline constexpr unsigned IDS_BUTTON_OK = 7;
inline constexpr unsigned IDS_BUTTON_CANCEL = 8;
}  // namespace zeltrsrc
