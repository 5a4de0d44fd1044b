// The CurveMath library: its class table and entry points.
#include "calculators.h"
#include "qxfw/classtable.h"

namespace {

constexpr TFactoryFlags kCurveMathFlags = {0, 0};
// The library test expects this number as LocaleNameId under each class key, so both must change
// together.
constexpr DWORD kCurveMathLocaleNameId = 2117;

// The rows differ in class id, creator and description; icon, threading model, flags and locale id
// are shared, so a class needing other values must spell out its own row.
#define CURVEMATH_ROW(clsid, create, name)                                                                  \
  {&clsid, create, name, u",ICON_TEXTPAGE1", u"Both", kCurveMathFlags, nullptr, nullptr, nullptr,           \
   kCurveMathLocaleNameId, nullptr, nullptr, 0, 0}

const tagFactoryData kCurveMathClassTable[] = {
    CURVEMATH_ROW(CLSID_LinearRegressionCalc, &curvemath::CreateLinearRegressionCalc, u"Linear Regression Calc"),
    CURVEMATH_ROW(CLSID_ExpRegressionCalc, &curvemath::CreateExpRegressionCalc, u"Exp Regression Calc"),
    CURVEMATH_ROW(CLSID_ExpSmothingCalc, &CreateFrameworkObject<curvemath::TExpSmothingCalc>, u"Exp Smothing Calc"),
};

#undef CURVEMATH_ROW

}  // namespace

QX_FRAMEWORK_CLASS_TABLE(kCurveMathClassTable)
