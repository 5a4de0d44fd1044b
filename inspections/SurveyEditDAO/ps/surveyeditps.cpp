// SurveyEditPS: the proxy and stub of the inspections editor's data access interface, generated
// from its header at build time; registered by interface (ProxyStubClsid32).
#include "SurveyEditDAO/SurveyEditDAO.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/proxystub.h"

namespace {

const qx::remote::ProxyStubInterface kSurveyEditInterfaces[] = {
    {&IID_IQXPL_SurveyEdit_MachineInspectionsDAO, u"IQXPL_SurveyEdit_MachineInspectionsDAO"},
};

}  // namespace

// The machine's inspections (their attributes, with the comment as an IIntEnum) and the
// inspection's parameters come back by value in object-reference arrays, and the edited parameters
// go back so: read only once their classes' libraries have put them on the value-object
// allow-list, which a process that loaded this library for a proxy or a stub may not have done.
QX_PROXY_STUB_LIBRARY(registerSurveyEditRemoting, IID_IQXPL_SurveyEdit_MachineInspectionsDAO, kSurveyEditInterfaces,
                      &CLSID_ObjectRefArray, &CLSID_DataAttributes)
