// The class table of the trend family class.
#include "trendsfamily.h"

namespace curveclass {
namespace {

DEFINE_GUID(kCatTrendsFamily, 0x1FB8ACC0, 0x4A41, 0x11D3, 0xAD, 0x20, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
// Default viewers: the text editing page and the reference list editor.
constexpr GUID kTextEditPage = {0xC6EB89FC, 0xD53C, 0x4BCB, {0xA8, 0x6F, 0x9D, 0xF8, 0xC0, 0x26, 0x1D, 0x56}};
constexpr GUID kObjrefCollectionEditor = {0xA055C0AC, 0x699F, 0x4B28, {0x96, 0x97, 0x06, 0x24, 0x99, 0x3E, 0x22, 0x5D}};

const CATID* const kCategories[] = {&kCatTrendsFamily, nullptr};
const CLSID* const kViewers[] = {&kTextEditPage, &kObjrefCollectionEditor, nullptr};

}  // namespace

CLASSDLL_ENTRY_tag g_classTable[] = {
    {&CLSID_TrendsFamily, kCategories, kViewers, u"TrendsFamily", u",ICON_TRENDS", TTrendsFamilyTTrendsFamily::Create, 4200,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace curveclass
