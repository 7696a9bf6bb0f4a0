// Small helpers the campaigns share: comparing types and records, random
// frames and settings records, and readable text for findings.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "AddAttributes.h"
#include "Rng.h"

namespace qxrel
{

// Major type, subtype, format type, the flags and sizes, and the format bytes.
bool SameMediaType(const AM_MEDIA_TYPE &a, const AM_MEDIA_TYPE &b);
// The 40 bytes of the two bitmap headers are equal (both types need one).
bool SameBitmapHeader(const AM_MEDIA_TYPE &a, const AM_MEDIA_TYPE &b);

std::vector<BYTE> RandomFrame(CRng &rng, size_t cb);

// A record with values in and out of range, edges included.
_ADDATTRIBUTES RandomRecord(CRng &rng);
// A record the integrator can work with (in range, so the output varies).
_ADDATTRIBUTES RandomValidRecord(CRng &rng);
bool SameRecord(const _ADDATTRIBUTES &a, const _ADDATTRIBUTES &b);
// Every field inside the ranges the integrator relies on.
bool RecordInRange(const _ADDATTRIBUTES &a);
// Each field within the range it can ever have (CurFrame 0..9 whatever the count).
bool FieldsInRange(const _ADDATTRIBUTES &a);
std::string RecordText(const _ADDATTRIBUTES &a);

// "0x80004005" and the like.
std::string Hr(HRESULT hr);

// The first byte where two frames differ, for findings; -1 when equal.
long FirstDifference(const BYTE *a, const BYTE *b, size_t cb);

} // namespace qxrel
