/*
 * Runs ffmpeg and ffprobe as shell commands whose exit status decides success, and supplies a
 * unique folder plus whole-file reads and writes to exchange data with them.
 */
#include "FfmpegRun.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qx::test
{

bool FfmpegOnPath()
{
    return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

CScratchFolder::CScratchFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the six X's in place, so
    // pattern then holds the real path.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-media-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

CScratchFolder::~CScratchFolder()
{
    // With an error_code, a failed removal is not thrown out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

bool Ffmpeg(const std::string &args)
{
    return std::system(("ffmpeg -nostdin -v error -y " + args).c_str()) == 0;
}

std::string Ffprobe(const std::string &args)
{
    FILE *p = popen(("ffprobe -v error " + args).c_str(), "r");
    if (!p)
        return {};
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), p)) > 0;)
        out.append(buffer, n);
    // The exit status is known only once the pipe is closed, so partial output of a failed run is
    // dropped here.
    return pclose(p) == 0 ? out : std::string();
}

std::vector<uint8_t> ReadFileBytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

} // namespace qx::test
