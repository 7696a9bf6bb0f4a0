/*
 * Loads a dark frame from a PNG or a one-frame AVI and lays it out like one input frame.
 * LoadDarkFrame tells the two file types apart by their first bytes, and ReadPng or ReadAvi fills
 * a DarkPicture with packed rows, top row first. That common form lets one check compare size and
 * format with the input, and one loop apply the input's row order and stride. Failures come back
 * as kExitInput with the reason in words.
 */
#include "DarkFrame.h"

#include <wincodec.h>

#include <cstring>

#include "AviFileReader.h"
#include "ComPtr.h"
#include "TextOut.h"

namespace
{

// A picture as read: rows top first.
struct DarkPicture
{
    int32_t width = 0;
    int32_t height = 0;
    bool gray = false;
    std::vector<uint8_t> rows; // packed: width * (gray ? 1 : 3) bytes per row, BGR
};

ToolResult Unreadable(const std::wstring &path, const std::wstring &why)
{
    return ToolResult(kExitInput, Format(L"--dark %ls: %ls", path.c_str(), why.c_str()));
}

// Indexed formats are not in this list, so a PNG with a palette is read as colour even if the
// palette holds only grays.
bool IsGrayFormat(const WICPixelFormatGUID &format)
{
    return format == GUID_WICPixelFormatBlackWhite || format == GUID_WICPixelFormat2bppGray ||
           format == GUID_WICPixelFormat4bppGray || format == GUID_WICPixelFormat8bppGray ||
           format == GUID_WICPixelFormat16bppGray;
}

ToolResult ReadPng(const std::wstring &path, DarkPicture *pPicture)
{
    // COM must be initialized on the calling thread, or creating the factory fails here.
    CComPtr<IWICImagingFactory> pFactory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void **>(&pFactory));
    if (FAILED(hr))
        return Unreadable(path, L"the system's imaging codecs are not available: " + DescribeHResult(hr));
    CComPtr<IWICBitmapDecoder> pDecoder;
    hr = pFactory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                             WICDecodeMetadataCacheOnDemand, &pDecoder);
    CComPtr<IWICBitmapFrameDecode> pFrame;
    // From here each step runs only if the ones before it succeeded, so hr keeps the first failure
    // and the check after GetSize reports it.
    if (SUCCEEDED(hr))
        hr = pDecoder->GetFrame(0, &pFrame);
    WICPixelFormatGUID format{};
    UINT width = 0, height = 0;
    if (SUCCEEDED(hr))
        hr = pFrame->GetPixelFormat(&format);
    if (SUCCEEDED(hr))
        hr = pFrame->GetSize(&width, &height);
    if (FAILED(hr))
        return Unreadable(path, L"not a readable PNG: " + DescribeHResult(hr));
    pPicture->width = static_cast<int32_t>(width);
    pPicture->height = static_cast<int32_t>(height);
    pPicture->gray = IsGrayFormat(format);
    // Converted to the two layouts of the tool, each level kept as it is.
    CComPtr<IWICFormatConverter> pConverter;
    hr = pFactory->CreateFormatConverter(&pConverter);
    const WICPixelFormatGUID wanted =
        pPicture->gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(hr))
        hr = pConverter->Initialize(pFrame, wanted, WICBitmapDitherTypeNone, nullptr, 0,
                                    WICBitmapPaletteTypeCustom);
    // Rows are packed without padding: an RGB24 picture 5 pixels wide has 15 bytes per row here,
    // where a DIB row would take 16.
    const UINT rowBytes = width * (pPicture->gray ? 1 : 3);
    pPicture->rows.assign(static_cast<size_t>(rowBytes) * height, 0);
    if (SUCCEEDED(hr))
        hr = pConverter->CopyPixels(nullptr, rowBytes, static_cast<UINT>(pPicture->rows.size()),
                                    pPicture->rows.data());
    if (FAILED(hr))
        return Unreadable(path, L"its pixels cannot be read: " + DescribeHResult(hr));
    return ToolResult::Ok();
}

ToolResult ReadAvi(const std::wstring &path, DarkPicture *pPicture)
{
    CAviFileReader reader;
    if (!reader.Open(path))
        return Unreadable(path, L"not an uncompressed RGB24 or 8-bit gray AVI");
    // A count of 0 means that the headers do not say, so it passes, and ReadFrame below decides
    // whether there is a frame.
    if (reader.DeclaredFrames() > 1)
        return Unreadable(path,
                          Format(L"the AVI holds %llu frames; a dark frame is one (--make-dark writes one)",
                                 static_cast<unsigned long long>(reader.DeclaredFrames())));
    const RawVideoInfo &info = reader.Info();
    std::vector<uint8_t> frame(info.FrameBytes());
    REFERENCE_TIME start = 0;
    // The end of the file comes back as S_FALSE, which SUCCEEDED would accept, so the result is
    // compared with S_OK itself.
    if (reader.ReadFrame(frame.data(), &start) != S_OK)
        return Unreadable(path, L"the AVI holds no frame");
    pPicture->width = info.width;
    pPicture->height = info.height;
    pPicture->gray = info.gray;
    // step is the distance between rows in the file, rowBytes the part that holds pixels. A padded
    // gray frame 5 pixels wide has step 8 and rowBytes 5, and the 3 bytes of padding are left
    // behind.
    const size_t rowBytes = info.RowBytes(), step = info.padded ? info.Stride() : rowBytes;
    pPicture->rows.resize(rowBytes * info.height);
    for (int32_t y = 0; y < info.height; ++y)
    {
        // In a bottom-up frame of 4 rows, y = 0 takes stored row 3, so the picture always ends up
        // top row first.
        const int32_t from = info.bottomUp ? info.height - 1 - y : y;
        std::memcpy(&pPicture->rows[rowBytes * y], &frame[step * from], rowBytes);
    }
    return ToolResult::Ok();
}

// Looks at the first 16 bytes only, so offset plus the length of magic must stay within 16. A file
// too short to hold the magic does not match.
bool StartsWith(const std::wstring &path, const char *magic, size_t offset = 0)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char head[16] = {};
    DWORD read = 0;
    const bool bRead = ReadFile(h, head, sizeof(head), &read, nullptr);
    CloseHandle(h);
    const size_t n = std::strlen(magic);
    return bRead && read >= offset + n && std::memcmp(head + offset, magic, n) == 0;
}

} // namespace

ToolResult LoadDarkFrame(const std::wstring &path, const VideoGeometry &input, std::vector<uint8_t> *pFrame)
{
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return ToolResult(kExitInput, Format(L"--dark: file not found: %ls", path.c_str()));
    DarkPicture picture;
    // A RIFF file has its form type at offset 8, after the id and a 4-byte size; other RIFF files,
    // such as WAV, fail on it.
    const bool bAvi = StartsWith(path, "RIFF") && StartsWith(path, "AVI ", 8);
    if (!bAvi && !StartsWith(path, "\x89PNG"))
        return Unreadable(path, L"a dark frame is a PNG or a one-frame uncompressed AVI");
    ToolResult r = bAvi ? ReadAvi(path, &picture) : ReadPng(path, &picture);
    if (!r)
        return r;
    const bool bInputGray = input.bitCount == 8;
    // This check also protects the copy below, which reads the picture with the input's row size
    // and row count.
    if (picture.width != input.width || picture.height != input.Rows() || picture.gray != bInputGray)
        return ToolResult(kExitInput,
                          Format(L"--dark %ls is %dx%d %ls, the input is %dx%d %ls: a dark frame has the "
                                 L"input's size and format",
                                 path.c_str(), picture.width, picture.height,
                                 picture.gray ? L"8-bit gray" : L"RGB24", input.width, input.Rows(),
                                 bInputGray ? L"8-bit gray" : L"RGB24"));
    // The padding bytes stay 0, so subtracting the dark frame byte for byte leaves the padding of
    // the input's frames unchanged.
    pFrame->assign(input.frameSize, 0);
    const size_t rowBytes = input.RowBytes();
    for (int32_t y = 0; y < input.Rows(); ++y)
    {
        // For a bottom-up input of 480 rows, the top row (y = 0) is written to row 479 of the
        // buffer.
        uint8_t *pRow =
            pFrame->data() + static_cast<size_t>(input.TopDown() ? y : input.Rows() - 1 - y) * input.stride;
        std::memcpy(pRow, &picture.rows[rowBytes * y], rowBytes);
    }
    return ToolResult::Ok();
}
