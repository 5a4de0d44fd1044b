#pragma once

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "core/class_members.h"
#include "core/property.h"
#include "qx/com.h"
