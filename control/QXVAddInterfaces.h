// The control interfaces generated from QXVAdd.idl, with the settings record
// taken from the engine so that there is one definition of it.
#pragma once

#include "AddAttributes.h"

#include <windows.h>
#include <ole2.h>

#include "QXVAdd.h"

static_assert(sizeof(_ADDSETTINGS) == 60, "_ADDSETTINGS is 60 bytes");
static_assert(offsetof(_ADDSETTINGS, nFrames) == 0);
static_assert(offsetof(_ADDSETTINGS, nFactors) == 4);
static_assert(offsetof(_ADDSETTINGS, nCurFrame) == 44);
static_assert(offsetof(_ADDSETTINGS, bEnable) == 48);
static_assert(offsetof(_ADDSETTINGS, bPreserveFrameRate) == 52);
static_assert(offsetof(_ADDSETTINGS, bAverage) == 56);
