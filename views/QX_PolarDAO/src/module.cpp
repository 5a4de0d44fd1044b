// QX_PolarDAO: the in-process server of the Nyquist data access object.
#include "polarview.h"
#include "qxfw/classtable.h"

namespace {

const tagFactoryData kPolarClasses[] = {
    {&CLSID_QXPL_PolarView_DAO, &CreateFrameworkObject<CPolarViewDAO>, u"QXPL_PolarView_DAO", nullptr, u"Both",
     {0, 1}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace

QX_FRAMEWORK_CLASS_TABLE(kPolarClasses)
