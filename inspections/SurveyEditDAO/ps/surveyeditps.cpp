// SurveyEditPS: the proxy and stub of the inspections editor's data access interface, generated
// from its header at build time; registered by interface (ProxyStubClsid32).
#include "SurveyEditDAO/SurveyEditDAO.h"
#include "qx/proxystub.h"

namespace {

const qx::remote::ProxyStubInterface kSurveyEditInterfaces[] = {
    {&IID_IQXPL_SurveyEdit_MachineInspectionsDAO, u"IQXPL_SurveyEdit_MachineInspectionsDAO"},
};

}  // namespace

QX_PROXY_STUB_LIBRARY(registerSurveyEditRemoting, IID_IQXPL_SurveyEdit_MachineInspectionsDAO, kSurveyEditInterfaces)
