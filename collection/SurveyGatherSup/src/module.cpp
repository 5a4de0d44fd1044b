// SurveyGatherSup: the in-process server of the inspection writer.
#include "qxfw/classtable.h"
#include "surveygathersup.h"

QX_FRAMEWORK_CLASS_TABLE(sgsup::kClasses)
