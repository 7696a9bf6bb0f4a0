#include "Options.h"

std::wstring HelpText()
{
    return LR"(qxvadd-run: runs a video through the QUOR Video Add Filter, which integrates
consecutive frames (a weighted sum of N frames, in batches or as a sliding window).

Two uses:
  brighten  the filter's defaults ADD the frames at full weight (factors 100):
            a dark or faint scene gets up to N times brighter (it saturates at white)
  denoise   --average divides the sum by N: the brightness stays, the noise drops
            (e.g. --sliding -n 4 --average keeps the frame rate and cleans the picture)

usage: qxvadd-run [options] [INPUT]

INPUT is any video file. With ffmpeg available (on PATH, or --ffmpeg PATH) ffmpeg
decodes it (every codec it knows) and its raw frames, RGB24 or 8-bit gray for gray
sources, enter the graph through a source of the tool's own with the file's own
time stamps (variable frame rates are kept). An uncompressed AVI (RGB24 or 8-bit
gray) needs no decoder: its frames are read straight from the file. Otherwise, or
with --reader directshow, the DirectShow runtime's source, splitters and decoders
are used. Without INPUT a built-in clip is used: a clean moving scene with Gaussian
noise, and the run then reports the PSNR of the noisy input and of the output
against the clean scene.

Input:
      --reader R         ffmpeg or directshow (default: uncompressed AVI read from the
                         file, anything else by ffmpeg when it is available)
      --ffmpeg PATH      the ffmpeg program to use (ffprobe is taken from beside it)
      --list-devices     list the video capture devices (index, name, the formats each
                         offers), then end
      --device D         take the video from capture device D, by its index in that
                         list or by its name (the whole name or a part that fits one
                         device, in any case); the graph adds a converter where the
                         device's format is not one the filter takes. A device runs
                         until Ctrl+C (or the preview window is closed) unless
                         --length N takes N frames; one that sends nothing for 10 s
                         ends the run (exit 3)

Output (at least one of -o, --png, --preview, --null); the type comes from the name:
  -o, --output FILE.avi  uncompressed AVI written by the tool, at the output frame rate
                         (in batch mode one frame per N input frames); an AVI holds one
                         frame rate and no sound
  -o FILE.mp4|.mkv|.mov|.webm
                         encoded by ffmpeg: H.264 (CRF 18, visually lossless) for mp4, mkv
                         and mov, VP9 (CRF 24) for webm; every frame keeps its time; the
                         input's audio is copied where the container takes it, else encoded
                         (AAC; Opus for webm)
  -o -                   a NUT stream on standard output (raw video, BGR24 or 8-bit gray,
                         top-down rows, each frame with its time, plus the input's audio):
                         e.g. qxvadd-run in.mp4 --average -o - | ffplay -
                           or qxvadd-run in.mp4 --average -o - | ffmpeg -i - out.mkv
                         the summary line then goes to stderr
      --codec NAME       the video encoder: h264, hevc, vp9, av1, prores, ffv1 (lossless),
                         or any ffmpeg encoder name
      --quality Q        the encoder's constant quality, lower is better (CRF for h264/hevc
                         0-51, vp9/av1 0-63)
      --encoder-option NAME=VALUE
                         passed to ffmpeg as -NAME VALUE (repeatable), e.g. preset=slow
      --no-audio         leave the input's audio out
      --preview          show the output in a window, in real time (the graph's clock),
                         beside any of the outputs above; the title says what plays and
                         the settings. Esc, q or closing the window end the run (exit 0),
                         as Ctrl+C does (exit 130). The built-in clip plays until then
                         unless --length is given. Needs a display (exit 9)
      --null             discard the output (for throughput runs)
      --png PATTERN      PNG snapshots of output frames; PATTERN holds %d or %04d
                         for the output frame number (counted from 0)
      --png-every K      snapshot every K-th output frame (the default, K = 1)
      --png-frames LIST  snapshot these output frames, e.g. 0,10,20; with a single
                         frame PATTERN may be a plain file name
      --png-input PATTERN  also write the input frame each snapshot was made from
                         (the one whose time stamps the output frame carries)
  -f, --force            overwrite existing output and settings files (the input is never
                         written)

Filter settings (anything not given keeps the filter's stored setting; the
stored settings themselves are left as they were):
  -n, --frames N         frames integrated, 2 to 10
      --factors LIST     percentage weight of each frame slot, 0 to 100, e.g.
                         100,50,25; a single value sets all ten slots
      --average          divide the weighted sum by N: denoise without brightening
      --no-average       add the weighted frames: brighten (the filter's default)
      --batch            one output frame per N input frames
      --sliding          sliding window: one output frame per input frame
                         (the filter's "Preserve frame rate")
      --off, --on        switch the effect off (frames pass unchanged) or on
      --defaults         start from the filter's defaults (2 frames, factors 100,
                         batch, no averaging, on) instead of its stored settings
      --settings FILE    load the settings from an INI file first (the flags apply on top)
      --save-settings FILE  save the settings in use to an INI file (an existing file
                         only with --force)
      --properties       show the filter's property pages before the run; the run uses
                         the settings as the pages leave them. With --preview the pages
                         open on the running filter, beside the window: every change
                         shows at once and what the pages leave stays for the run
      --edit-defaults    only show the property pages; what they leave is stored as the
                         filter's settings for later runs
                         (both need a display: without one they fail at once, exit 9)
      --module PATH      load the filter from this QXVAdd.dll (no registration
                         needed); otherwise the registered filter is used, or
                         QXVAdd.dll beside this program

Built-in clip (only without INPUT or --device):
      --size WxH         frame size, 16 to 4096 each (default 320x240)
      --length N         number of frames (default 100; with --device, the frames taken)
      --rate R           frames per second: 25, 12.5 or 30000/1001 (default 25)
      --noise SIGMA      noise standard deviation in gray levels, 0 to 100 (default 20)
      --seed S           noise seed (default 1)
      --gray             8-bit gray frames (RGB8 with a gray palette) instead of RGB24

Running:
      --realtime         keep to the reference clock (real time); by default the
                         run goes as fast as it can
  -q, --quiet            no progress or information lines on stderr
  -h, --help             this text

Writing does not hold the stream up: the AVI file is written, the snapshots
are encoded and the clip's output quality is measured on threads of their
own. Up to 32 output frames, and at most 128 MB of them, wait for those
threads (then the filter waits for the disk); up to four snapshots wait for
their encoders, each a copy of its frame.

The summary line goes to stdout (to stderr with -o -): frames in, frames out,
seconds, frames/s; frames the source could not decode or dropped; whether the
input's timing was constant or variable; a note when frames were added without
averaging; the PSNR figures for the built-in clip. Progress goes to stderr.
Ctrl+C, Ctrl+Break, closing the console (and SIGTERM or SIGHUP to ./qxvadd) stop
the run: the output holds the frames so far.

Exit codes: 0 done; 1 other failure; 2 bad option or value; 3 input missing or
unreadable; 4 no connection possible; 5 module not found or not a filter;
6 output not writable (or its encoder failed); 7 output exists (use --force);
8 ffmpeg needed but not found or not startable; 9 no display for the preview
or the property pages; 70 internal error (the program itself failed: please
report it); 130 interrupted (what was written is kept). No capture device, an
unknown name or index: 3; a device that cannot be connected: 4.

Examples:
  qxvadd-run --frames 4 --average -o out.avi                 the built-in clip, batches of 4
  qxvadd-run --sliding --frames 4 --average -o out.avi       the same, keeping the frame rate
  qxvadd-run phone.mp4 --sliding -n 4 --average -o clean.mp4 denoise a video, sound and times kept
  qxvadd-run dark.mkv -n 4 -o bright.mkv                     brighten: 4 frames summed at full weight
  qxvadd-run phone.mp4 --sliding -n 4 --average --codec ffv1 -o clean.mkv   lossless
  qxvadd-run --gray --noise 30 --sliding -n 6 --average --png shot%03d.png --png-every 10
  qxvadd-run movie.avi -n 3 --factors 100,50,25 -o out.avi   a file, weighted sum of 3 frames
  qxvadd-run movie.avi --sliding -n 5 --average --png-frames 50 --png after.png --png-input before.png --null
  qxvadd-run movie.avi --settings look.ini -o out.avi        settings from an INI file
  qxvadd-run --preview --sliding -n 6 --average --properties  watch and tune it live
  qxvadd-run --list-devices                                  the capture devices
  qxvadd-run --device 0 --sliding -n 4 --average --preview -o cam.avi   a camera, watched and written
)";
}
