// qxcont: the in-process server of the object container, the container manager and the class
// enumerator.
#include "classenum.h"
#include "container.h"
#include "manager.h"
#include "qxcont/guids.h"
#include "qxfw/classtable.h"

namespace {

const tagFactoryData kQxcontClasses[] = {
    {&CLSID_ObjectContainer, &Monitor::TObjectContainer::Create, u"Quorvex - Object Container", nullptr, u"Both",
     {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_ContainerManager, &Monitor::TContainerManager::Create, u"Quorvex - Object Container Manager", nullptr,
     u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_ClassEnumerator, &qxcont::CreateClassEnumeratorObject, u"Quorvex - Class Enumerator", nullptr, u"Both", {0, 0}, nullptr,
     nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace

QX_FRAMEWORK_CLASS_TABLE(kQxcontClasses)
