// FieldUnitsConverters: the in-process server of the portable collectors' converters.
#include "converter.h"
#include "qxfw/classtable.h"

QX_FRAMEWORK_CLASS_TABLE(fuconv::kConverterClasses)
