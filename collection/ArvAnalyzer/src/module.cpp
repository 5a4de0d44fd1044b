// ArvAnalyzer: the in-process server of the PCX-45 and PCX-25 analyzer links, on the framework's
// class table ("Both", with ProgIDs).
#include "arvanalyzer.h"

QX_FRAMEWORK_CLASS_TABLE(arvanalyzer::kAnalyzerClasses)
