/*
 * Opens the file, reads its AVI headers and copies out the first video stream's format; on failure
 * *pFormat is left as it was.
 */
#include "AviHeader.h"

#include "FileByteReader.h"

bool ReadAviVideoFormat(const std::wstring &path, AviVideoFormat *pFormat)
{
    CFileByteReader file;
    if (!file.Open(path, false))
        return false;
    qx::avi::Headers headers;
    std::string reason;
    if (!qx::avi::ReadHeaders(file, &headers, &reason))
        return false;
    const qx::avi::Stream *pVideo = headers.FirstVideo();
    if (!pVideo)
        return false;
    *pFormat = pVideo->video;
    return true;
}
