#include "Options.h"

std::wstring HelpText()
{
    return LR"(qxvadd-run: runs a video through the QUOR Video Add Filter, which integrates
consecutive frames (a weighted sum of N frames, in batches or as a sliding window).

usage: qxvadd-run [options] [INPUT]

INPUT is any video file the DirectShow runtime can open; the graph adds the
splitters, decoders and converters it needs to reach the filter (which takes
uncompressed RGB24 or 8-bit gray). Without INPUT a built-in clip is used: a
clean moving scene with Gaussian noise, and the run then reports the PSNR of
the noisy input and of the output against the clean scene.

Output (at least one of -o, --png, --null):
  -o, --output FILE.avi  write the output as uncompressed AVI, at the real output
                         frame rate (in batch mode one frame per N input frames)
      --null             discard the output (for throughput runs)
      --png PATTERN      PNG snapshots of output frames; PATTERN holds %d or %04d
                         for the output frame number (counted from 0)
      --png-every K      snapshot every K-th output frame (the default, K = 1)
      --png-frames LIST  snapshot these output frames, e.g. 0,10,20; with a single
                         frame PATTERN may be a plain file name
      --png-input PATTERN  also write the input frame each snapshot was made from
                         (the one whose time stamps the output frame carries)
  -f, --force            overwrite existing output files (the input is never written)

Filter settings (anything not given keeps the filter's stored setting; the
stored settings themselves are left as they were):
  -n, --frames N         frames integrated, 2 to 10
      --factors LIST     percentage weight of each frame slot, 0 to 100, e.g.
                         100,50,25; a single value sets all ten slots
      --average          divide each weighted frame by N (average instead of sum)
      --no-average       add the weighted frames
      --batch            one output frame per N input frames
      --sliding          sliding window: one output frame per input frame
                         (the filter's "Preserve frame rate")
      --off, --on        switch the effect off (frames pass unchanged) or on
      --defaults         start from the filter's defaults (2 frames, factors 100,
                         batch, no averaging, on) instead of its stored settings
      --settings FILE    load the settings from an INI file first (the flags apply on top)
      --save-settings FILE  save the settings in use to an INI file
      --properties       show the filter's property pages before the run (needs a
                         display); the run uses the settings as the pages leave them
      --edit-defaults    only show the property pages (needs a display); what they
                         leave is stored as the filter's settings for later runs
      --module PATH      load the filter from this QXVAdd.dll (no registration
                         needed); otherwise the registered filter is used, or
                         QXVAdd.dll beside this program

Built-in clip (only without INPUT):
      --size WxH         frame size, 16 to 4096 each (default 320x240)
      --length N         number of frames (default 100)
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

The summary line goes to stdout: frames in, frames out, seconds, frames/s (and
the PSNR figures for the built-in clip). Progress goes to stderr.

Exit codes: 0 done; 1 other failure; 2 bad option or value; 3 input missing or
unreadable; 4 no connection possible; 5 module not found or not a filter;
6 output not writable; 7 output exists (use --force); 130 interrupted (what was
written is kept).

Examples:
  qxvadd-run --frames 4 --average -o out.avi                 the built-in clip, batches of 4
  qxvadd-run --sliding --frames 4 --average -o out.avi       the same, keeping the frame rate
  qxvadd-run --gray --noise 30 --sliding -n 6 --average --png shot%03d.png --png-every 10
  qxvadd-run movie.avi -n 3 --factors 100,50,25 -o out.avi   a file, weighted sum of 3 frames
  qxvadd-run movie.avi --sliding -n 5 --average --png-frames 50 --png after.png --png-input before.png --null
  qxvadd-run movie.avi --settings look.ini -o out.avi        settings from an INI file
)";
}
