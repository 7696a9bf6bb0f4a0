// The expected output of a run, computed without the filter: the frames of
// the built-in clip (from its reference renderer) or raw frames from a file,
// integrated by the engine's frame integrator with the scalar kernels,
// through a host that delivers every due frame at once. Writes the output frames as ffmpeg decodes an AVI:
// top-down rows without padding, BGR or gray levels.
//
//   qxvadd_reference clip W H GRAY LENGTH NOISE_TENTHS SEED  SETTINGS OUT.raw
//   qxvadd_reference raw IN.raw W H BITS                     SETTINGS OUT.raw
//   qxvadd_reference camera W H LENGTH                       SETTINGS OUT.raw
//   SETTINGS = ENABLE SLIDING AVERAGE FRAMES FACTOR,FACTOR,...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AddAttributes.h"
#include "CameraPattern.h"
#include "FrameIntegrator.h"
#include "PixelKernels.h"
#include "SyntheticSceneReference.h"

namespace
{

// Turns the command line into a list of input frames, runs them through the frame integrator and
// writes what comes out. Frames are held bottom-up with padded rows while they are processed; only
// raw input and the output file use packed top-down rows. The integrator calls back into
// CReferenceHost for each frame it delivers, and the host calls the integrator's Transform to fill
// a new output buffer. The order in main matters: the host gets its integrator pointer and the
// settings are made before the start, and the state becomes Running before the first Receive.
struct Layout
{
    int32_t width = 0, height = 0, bits = 24;
    // Rounds a row up to a multiple of four bytes: 37 pixels of 24 bits are 888 bits, (888 + 31) /
    // 32 = 28 words, so 112 bytes for 111 bytes of pixels.
    size_t Stride() const { return ((static_cast<size_t>(width) * bits + 31) / 32) * 4; }
    // The bits are divided by eight first, so this holds for whole bytes per pixel, as with 8 and
    // 24 bits.
    size_t RowBytes() const { return static_cast<size_t>(width) * (bits / 8); }
    size_t FrameSize() const { return Stride() * static_cast<size_t>(height); }
};

// Stands in for the filter around the integrator. The two refer to each other: the integrator is
// built with the host, and main then stores its address here. That has to happen before a frame is
// delivered, because DeliverIntegratedFrame uses the pointer without a check.
class CReferenceHost : public qx::IIntegratorHost
{
  public:
    explicit CReferenceHost(const Layout &layout)
        : m_Layout(layout)
    {
    }

    qx::IntegratorFilterState GetIntegratorFilterState() const override { return state; }
    int32_t GetIntegratorGraphState() override
    {
        return state == qx::IntegratorFilterState::Running ? qx::kGraphRunning : qx::kGraphStopped;
    }
    qx::FrameGeometry GetIntegratorGeometry() const override
    {
        return {m_Layout.width, m_Layout.height, m_Layout.bits};
    }
    qx::HResult DeliverIntegratedFrame(void *pInputSample) override
    {
        // The sample is the pointer main gave to Receive, so it is cast back to the frame vector
        // it came from. Another kind of pointer in that call would break this line.
        const auto *pIn = static_cast<const std::vector<uint8_t> *>(pInputSample);
        std::vector<uint8_t> out(m_Layout.FrameSize());
        const qx::HResult hr = integrator->Transform(pIn->data(), pIn->size(), out.data(), out.size());
        output.push_back(std::move(out));
        return hr;
    }
    void OnIntegratorFrameDropped() override {}

    qx::IntegratorFilterState state = qx::IntegratorFilterState::Stopped;
    qx::CFrameIntegrator *integrator = nullptr;
    // One buffer for each delivery, in order of delivery; main packs them after the run.
    std::vector<std::vector<uint8_t>> output;

  private:
    Layout m_Layout;
};

int Usage()
{
    std::fprintf(stderr, "usage: qxvadd_reference clip W H GRAY LENGTH NOISE_TENTHS SEED SETTINGS OUT.raw\n"
                         "       qxvadd_reference raw IN.raw W H BITS SETTINGS OUT.raw\n"
                         "       qxvadd_reference camera W H LENGTH SETTINGS OUT.raw\n"
                         "SETTINGS: ENABLE SLIDING AVERAGE FRAMES F0,F1,...\n");
    return 2;
}

// Top-down packed rows (as ffmpeg writes raw video) into a bottom-up padded DIB, and back.
std::vector<uint8_t> PackedToDib(const uint8_t *pPacked, const Layout &l)
{
    // The buffer starts as zeros, so the padding has defined content. Row y goes to slot height -
    // 1 - y: with three rows, the first packed row lands in slot 2, the last in memory.
    std::vector<uint8_t> dib(l.FrameSize(), 0);
    for (int32_t y = 0; y < l.height; ++y)
        std::memcpy(&dib[static_cast<size_t>(l.height - 1 - y) * l.Stride()], pPacked + y * l.RowBytes(),
                    l.RowBytes());
    return dib;
}

// The reverse of PackedToDib: walks the slots from the last to the first, leaves the padding out
// and appends, so successive frames follow each other without a gap.
void AppendPacked(const std::vector<uint8_t> &dib, const Layout &l, std::vector<uint8_t> *pOut)
{
    for (int32_t y = 0; y < l.height; ++y)
    {
        const uint8_t *pRow = &dib[static_cast<size_t>(l.height - 1 - y) * l.Stride()];
        pOut->insert(pOut->end(), pRow, pRow + l.RowBytes());
    }
}

bool ReadFile(const char *path, std::vector<uint8_t> *pBytes)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
        pBytes->insert(pBytes->end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage();
    const std::string mode = argv[1];
    // The index of ENABLE in argv, which depends on how many arguments the mode takes. Five
    // settings and the output path follow it, hence settingsAt + 6 arguments: 14 for a clip, 12
    // for raw, 11 for the camera.
    const int settingsAt = mode == "clip" ? 8 : mode == "raw" ? 6 : mode == "camera" ? 5 : -1;
    if (settingsAt < 0 || argc != settingsAt + 6)
        return Usage();

    Layout layout;
    std::vector<std::vector<uint8_t>> frames;
    if (mode == "clip")
    {
        layout.width = std::atoi(argv[2]);
        layout.height = std::atoi(argv[3]);
        const bool gray = std::atoi(argv[4]) != 0;
        layout.bits = gray ? 8 : 24;
        const int length = std::atoi(argv[5]);
        qx::tool::CSyntheticSceneReference scene(layout.width, layout.height, gray,
                                                 static_cast<uint32_t>(std::atoi(argv[6])),
                                                 static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 10)));
        for (int i = 0; i < length; ++i)
        {
            frames.emplace_back(scene.FrameSize());
            scene.RenderNoisy(static_cast<uint64_t>(i), frames.back().data());
        }
    }
    else if (mode == "camera")
    {
        // The frames the tests' capture device sends, numbered from the start of the run.
        layout.width = std::atoi(argv[2]);
        layout.height = std::atoi(argv[3]);
        const int length = std::atoi(argv[4]);
        for (int i = 0; i < length; ++i)
        {
            frames.emplace_back(layout.FrameSize());
            qxtest::RenderCameraRgb24(static_cast<uint64_t>(i), layout.width, layout.height,
                                      frames.back().data());
        }
    }
    else
    {
        layout.width = std::atoi(argv[3]);
        layout.height = std::atoi(argv[4]);
        layout.bits = std::atoi(argv[5]);
        std::vector<uint8_t> packed;
        if (!ReadFile(argv[2], &packed))
        {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        const size_t cbPacked = layout.RowBytes() * static_cast<size_t>(layout.height);
        // Takes whole frames only; bytes left over at the end of the file that do not fill a frame
        // are ignored.
        for (size_t at = 0; at + cbPacked <= packed.size(); at += cbPacked)
            frames.push_back(PackedToDib(&packed[at], layout));
    }

    // Starts from the defaults, so fields and factor slots the command line does not name keep
    // defined values.
    _ADDATTRIBUTES settings = qx::DefaultAddAttributes();
    settings.bEnable = std::atoi(argv[settingsAt]);
    settings.bPreserveFrameRate = std::atoi(argv[settingsAt + 1]);
    settings.bAverage = std::atoi(argv[settingsAt + 2]);
    settings.nFrames = std::atoi(argv[settingsAt + 3]);
    std::string factors = argv[settingsAt + 4];
    // Cuts one number off the front in each round: "10,20" gives 10 and leaves "20". Without a
    // comma the whole rest is the number and the string becomes empty, which ends the loop.
    // Factors beyond the last slot are ignored.
    for (int slot = 0; slot < qx::kFactorSlots && !factors.empty(); ++slot)
    {
        const size_t comma = factors.find(',');
        settings.nFactors[slot] = std::atoi(factors.substr(0, comma).c_str());
        factors = comma == std::string::npos ? std::string() : factors.substr(comma + 1);
    }

    // Set before any frame is processed, so the expected output comes from the scalar kernels
    // whatever the processor offers.
    qx::SetCpuLevelLimit(qx::CpuLevel::Scalar);
    CReferenceHost host(layout);
    qx::CFrameIntegrator integrator(host);
    host.integrator = &integrator;
    integrator.SetAddAttributes(settings);
    if (qx::Failed(integrator.StartIntegration(true, layout.FrameSize())))
    {
        std::fprintf(stderr, "cannot start the integrator\n");
        return 1;
    }
    host.state = qx::IntegratorFilterState::Running;
    // The vector's address travels as the sample and comes back in DeliverIntegratedFrame, so the
    // frames must stay in place until the integrator is stopped.
    for (std::vector<uint8_t> &frame : frames)
        integrator.Receive(&frame, frame.data(), frame.size());
    integrator.StopIntegration();

    std::vector<uint8_t> out;
    for (const std::vector<uint8_t> &frame : host.output)
        AppendPacked(frame, layout, &out);
    FILE *f = std::fopen(argv[settingsAt + 5], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size())
    {
        std::fprintf(stderr, "cannot write %s\n", argv[settingsAt + 5]);
        return 1;
    }
    std::fclose(f);
    // The number of frames delivered, which may differ from the number fed in.
    std::printf("%zu\n", host.output.size());
    return 0;
}
