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
// Kinds of portable collectors and monitors.
inline constexpr unsigned IDS_DEVICE_PCX45 = 2160;
inline constexpr unsigned IDS_DEVICE_PCX25 = 2161;
inline constexpr unsigned IDS_DEVICE_RL09M = 2162;
inline constexpr unsigned IDS_DEVICE_DRK410 = 3670;
inline constexpr unsigned IDS_DEVICE_DRK411 = 3671;
inline constexpr unsigned IDS_DEVICE_DRK780 = 3672;
inline constexpr unsigned IDS_DEVICE_DRK210 = 3673;
inline constexpr unsigned IDS_DEVICE_DRK220 = 3674;
inline constexpr unsigned IDS_DEVICE_DRK740 = 3826;
// Viewer pages: the caption and text of the question before the page's changes are undone.
inline constexpr unsigned IDS_CAPTION_WARNING_UPPER = 12175;
inline constexpr unsigned IDS_UNDO_PAGE_DATA = 17029;
// The text of an error code whose description is unavailable.
inline constexpr unsigned IDS_NO_DESCRIPTION = 14023;
// The internal-error box: caption and text.
inline constexpr unsigned IDS_INTERNAL_ERROR_CAPTION = 929;
inline constexpr unsigned IDS_INTERNAL_ERROR_TEXT = 930;
// The OK button's text ("OK"), also the first string a program reads from this library.
inline constexpr unsigned IDS_PRODUCT_NAME = 10001;
// Prefixes of the plant, station, shop and machine codes in the signal views' descriptions.
inline constexpr unsigned IDS_PREFIX_PLANT = 17401;
inline constexpr unsigned IDS_PREFIX_STATION = 17402;
inline constexpr unsigned IDS_PREFIX_SHOP = 17403;
inline constexpr unsigned IDS_PREFIX_MACHINE = 17404;
}  // namespace zeltrsrc
