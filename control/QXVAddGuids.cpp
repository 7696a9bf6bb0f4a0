// Defines the GUIDs declared in QXVAddGuids.h once for the program.
#include <initguid.h>

#include "QXVAddGuids.h"
