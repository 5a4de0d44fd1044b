// System colours and OLE colours. The system colours are those of the application's palette at
// the moment of the call (the desktop's colour scheme in Windows terms), so a view that stores a
// translated colour keeps the colour of that moment.
#pragma once

#include "qx/types.h"

// There are no palette objects in this system; the parameter is kept for the calls' form.
using HPALETTE = struct HPALETTE__*;

// System colour indexes.
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;
inline constexpr int COLOR_HOTLIGHT = 26;
inline constexpr int COLOR_GRADIENTACTIVECAPTION = 27;
inline constexpr int COLOR_GRADIENTINACTIVECAPTION = 28;
inline constexpr int COLOR_MENUHILIGHT = 29;
inline constexpr int COLOR_MENUBAR = 30;

// The COLORREF of a system colour from the application's palette (window: the base colour,
// button face: the button colour, grey text: the disabled text colour ...); 0 for index 25 and
// for indexes outside 0..30.
COLORREF GetSysColor(int index);

// The COLORREF of an OLE colour: a COLORREF and a palette-relative colour as given, a system
// colour (index 0..30) resolved now. E_INVALIDARG (and *out untouched) for a palette entry, a
// system index above 30, any other high byte, or a palette given.
HRESULT OleTranslateColor(OLE_COLOR colour, HPALETTE palette, COLORREF* out);
