// Numbers of the chart framework's texts (resource library qxchart, Russian and English).
#pragma once

namespace qx::chart::ids {

// Each number is written out instead of counted up, so lines can move freely, but a changed value
// must change in the resource library too. These are plain unsigned constants: two names with the
// same number would compile without complaint and select the same text.
inline constexpr unsigned kPrintCaption = 1038;
inline constexpr unsigned kFourierTitle = 1227;
inline constexpr unsigned kFourierSamples = 1228;
inline constexpr unsigned kFourierLines = 1229;
inline constexpr unsigned kFourierAverages = 1230;
inline constexpr unsigned kFourierOverlap = 1231;
// The value skips from 1231 to 1234, so it can't be worked out from the line above.
inline constexpr unsigned kFourierWindow = 1234;
inline constexpr unsigned kFilterTitle = 1235;
inline constexpr unsigned kFilterBand = 1236;
inline constexpr unsigned kWindowRectangle = 1237;
inline constexpr unsigned kWindowCos2 = 1238;
// From here to kHeader the numbers run unbroken from 1300 to 1330, which leaves none free in
// between for another text.
inline constexpr unsigned kNoPrinter = 1300;
inline constexpr unsigned kPageSetupCaption = 1301;
inline constexpr unsigned kPreviewCaption = 1302;
inline constexpr unsigned kPrintParams = 1303;
inline constexpr unsigned kBmpParams = 1304;
inline constexpr unsigned kComments = 1305;
inline constexpr unsigned kFontButton = 1306;
inline constexpr unsigned kDisplayParams = 1307;
inline constexpr unsigned kScreenParams = 1308;
inline constexpr unsigned kPrinterParams = 1309;
inline constexpr unsigned kTextParams = 1310;
inline constexpr unsigned kBackground = 1311;
// Text numbers, not command ids: kScale, kPrint and kClose are 1312 to 1314, while the preview's
// commands kCmdScale, kCmdPrint and kCmdClose are 1024, 1025 and 2.
inline constexpr unsigned kScale = 1312;
inline constexpr unsigned kPrint = 1313;
inline constexpr unsigned kClose = 1314;
// The three tips keep the order of the three labels above, each 3 higher: kScale 1312, kScaleTip
// 1315.
inline constexpr unsigned kScaleTip = 1315;
inline constexpr unsigned kPrintTip = 1316;
inline constexpr unsigned kCloseTip = 1317;
// Distinct from the zoom commands kZoomFitPage (2048) and kZoomFitWidth (2049), which OnCommand's
// int parameter would not tell apart from a text number.
inline constexpr unsigned kFitPage = 1318;
inline constexpr unsigned kFitWidth = 1319;
inline constexpr unsigned kBmpFilter = 1320;
inline constexpr unsigned kSavingBmp = 1321;
inline constexpr unsigned kExportDone = 1322;
inline constexpr unsigned kSaveError = 1323;
inline constexpr unsigned kCsvParams = 1324;
inline constexpr unsigned kXlsParams = 1325;
inline constexpr unsigned kSaveData = 1326;
inline constexpr unsigned kExportPrompt = 1327;
inline constexpr unsigned kOneFile = 1328;
inline constexpr unsigned kSeveralFiles = 1329;
inline constexpr unsigned kHeader = 1330;
// Starts just above the zoom command kZoom25 (2055).
inline constexpr unsigned kCancel = 2056;
inline constexpr unsigned kName = 2061;
inline constexpr unsigned kSeconds = 2064;
inline constexpr unsigned kMilliseconds = 2065;
inline constexpr unsigned kHz = 2066;
inline constexpr unsigned kFrom = 2068;
inline constexpr unsigned kTo = 2069;
inline constexpr unsigned kDefault = 2073;
inline constexpr unsigned kDecibel = 2085;
inline constexpr unsigned kExtremums = 2096;
inline constexpr unsigned kMaximums = 2097;
inline constexpr unsigned kMinimums = 2098;
inline constexpr unsigned kActiveGraph = 2099;
inline constexpr unsigned kAllGraphs = 2100;
inline constexpr unsigned kSearchRange = 2101;
inline constexpr unsigned kSelected = 2102;
inline constexpr unsigned kFull = 2103;
inline constexpr unsigned kLabelCount = 2104;
inline constexpr unsigned kTooManyRows = 2151;
inline constexpr unsigned kTooSmallText = 2152;
inline constexpr unsigned kTooSmallCaption = 2153;

}  // namespace qx::chart::ids
