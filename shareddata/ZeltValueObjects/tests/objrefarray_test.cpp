#include "vo_fixture.h"
