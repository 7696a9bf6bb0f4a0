// A settings change through one of the filter's control paths, chosen at
// random: IQXVAdd, the dual interface's properties and factor method (each
// reads the record, changes one field and applies the whole), the processor
// control's SetSettings, or a saved stream loaded through IPersistStream.
// Each path also says what the record requested of the apply operation is.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "AddAttributes.h"
#include "Rng.h"

namespace qxrel
{

struct SettingsChange
{
    HRESULT hr = S_OK;          // what the call returned
    HRESULT hrExpected = S_OK;  // what it should return
    bool bApplies = true;       // the apply operation runs with `requested`
    _ADDATTRIBUTES requested{}; // the record it is given
    const char *path = "";
};

// `current` is the record before the change (the reference's). bModeChanges
// allows switching sliding-window mode (which costs the filter a pause).
SettingsChange ChangeSettings(CRng &rng, IBaseFilter *pFilter, const _ADDATTRIBUTES &current,
                              bool bModeChanges);

// The 84 bytes IPersistStream::Save writes for a record.
void SavedStreamBytes(const _ADDATTRIBUTES &record, BYTE (&bytes)[84]);

} // namespace qxrel
