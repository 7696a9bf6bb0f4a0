// The whole kit in one include.
#pragma once

#include "Unknown.h"
#include "ComPtr.h"
#include "Locks.h"
#include "MediaType.h"
#include "Setup.h"
#include "BaseFilter.h"
#include "EnumPins.h"
#include "BasePin.h"
#include "EnumMediaTypes.h"
#include "BaseInputPin.h"
#include "BaseOutputPin.h"
#include "DynamicOutputPin.h"
#include "PosPassThru.h"
