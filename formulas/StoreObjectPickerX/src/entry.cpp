// StoreObjectPickerX: the in-process server's entry points.
#include "picker.h"

QX_SERVER_MODULE_ENTRY_POINTS(sopx::serverClasses(), sopx::serverInfo())
