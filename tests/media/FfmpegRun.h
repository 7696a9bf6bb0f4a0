// The real ffmpeg and ffprobe for the media tests, run natively through the
// shell in a temporary folder of the test's own, removed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::test
{

// Both programs on PATH (scripts/setup.sh installs them; CI has them).
bool FfmpegOnPath();
#define QX_REQUIRE_FFMPEG()                                                                                  \
    do                                                                                                       \
    {                                                                                                        \
        if (!::qx::test::FfmpegOnPath())                                                                     \
            GTEST_SKIP() << "ffmpeg and ffprobe are not on PATH (scripts/setup.sh installs them)";           \
    } while (0)

class CScratchFolder
{
  public:
    CScratchFolder();
    ~CScratchFolder();
    CScratchFolder(const CScratchFolder &) = delete;
    CScratchFolder &operator=(const CScratchFolder &) = delete;

    std::string Path(const std::string &name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// `ffmpeg -v error -y ARGS` (or ffprobe): true on exit code 0; its error
// output goes to the test's log.
bool Ffmpeg(const std::string &args);
// ffprobe's standard output, empty when it fails.
std::string Ffprobe(const std::string &args);

std::vector<uint8_t> ReadFileBytes(const std::string &path);
bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace qx::test
