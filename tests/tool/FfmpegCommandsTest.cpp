// What the tool asks of ffmpeg and what it reads back: the arguments for
// each output kind, the probe, the counts and errors in a log.
#include <gtest/gtest.h>

#include <algorithm>

#include "FfmpegCommands.h"
#include "Options.h"
#include "TimingMeter.h"

namespace
{

// Each wide character is cut to a char, which keeps ASCII text as it is and garbles the rest. That
// is enough here, as the results serve only as labels in failure messages.
std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

// Path arguments are shown as Final turns them out for their own text, the others as they stand.
// This is why the tests look for file:Z:\in.mp4 where the plan was given Z:\in.mp4.
std::vector<std::wstring> Texts(const std::vector<ChildArgument> &args)
{
    std::vector<std::wstring> texts;
    for (const ChildArgument &a : args)
        texts.push_back(a.isPath ? a.Final(a.text) : a.text);
    return texts;
}

// The arguments `expected` appear in this order, one after the other.
bool HasRun(const std::vector<std::wstring> &args, std::initializer_list<const wchar_t *> expected)
{
    // The run must be unbroken: one more argument in between makes the search fail. Some tests
    // rely on this to show that nothing stands between two options. An empty run would be found in
    // any list that has arguments, so it would prove nothing.
    const std::vector<std::wstring> run(expected.begin(), expected.end());
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

bool Has(const std::vector<std::wstring> &args, const wchar_t *arg)
{
    // The whole argument must match, not a part of it. A check that something is absent therefore
    // has to spell it exactly as the tool would write it, or it passes for the wrong reason.
    return std::find(args.begin(), args.end(), arg) != args.end();
}

// A plan as the tool would start with: without a codec the container's own is used, and the
// quality is the chosen encoder's default. The extension must be one that FindContainer knows, as
// its result is used unchecked. Tests change single fields afterwards.
EncoderPlan Plan(const wchar_t *extension, const wchar_t *codec, uint32_t w, uint32_t h)
{
    EncoderPlan plan;
    plan.pContainer = FindContainer(extension);
    plan.encoder = ResolveVideoEncoder(codec ? codec : plan.pContainer->videoCodec);
    plan.quality = plan.encoder.defaultQuality;
    plan.width = w;
    plan.height = h;
    // The space shows that a path stays one argument. The ending .part tells ffmpeg nothing about
    // the container, so the tests also expect an explicit -f.
    plan.output = L"Z:\\out\\a b.part";
    return plan;
}

TEST(FfmpegCommands, TheDecoderKeepsEveryFrameAndItsTime)
{
    // The second colon and the space make this a hard name. ffmpeg takes text before a colon for a
    // protocol, and the file: prefix stops it from reading the name that way.
    const std::vector<ChildArgument> args = DecoderArguments(L"Z:\\in\\my clip:1.mp4");
    const std::vector<std::wstring> t = Texts(args);
    EXPECT_TRUE(HasRun(t, {L"-i", L"file:Z:\\in\\my clip:1.mp4"}));
    EXPECT_TRUE(HasRun(t, {L"-map", L"0:V:0"})); // not an attached picture
    // Passthrough neither repeats nor drops frames to reach a steady rate, and the time base of -1
    // asks for the input's own, so the times are not rounded to a frame rate.
    EXPECT_TRUE(HasRun(t, {L"-fps_mode", L"passthrough", L"-enc_time_base", L"-1"}));
    // The format filter may choose either of the two layouts, so gray video can stay gray instead
    // of growing to three bytes a pixel.
    EXPECT_TRUE(
        HasRun(t, {L"-vf", L"format=pix_fmts=bgr24|gray", L"-c:v", L"rawvideo", L"-f", L"nut", L"pipe:1"}));
    // Only the input file is a path. The output pipe:1 must stay plain text, or it would be
    // treated as a file name.
    EXPECT_EQ(std::count_if(args.begin(), args.end(), [](const ChildArgument &a) { return a.isPath; }), 1);
}

TEST(FfmpegCommands, EachOutputGetsItsEncoderAndItsAudio)
{
    {
        EncoderPlan p = Plan(L"mp4", nullptr, 320, 240);
        p.carriedFrom = L"Z:\\in.mp4";
        p.inputStart = 0.021333;
        // One codec that mp4 output keeps and one that it does not: aac is copied as stream 0, and
        // pcm_s24le is encoded to aac as stream 1. The per-stream options checked below must carry
        // these numbers.
        p.audioCodecs = {L"aac", L"pcm_s24le"};
        const std::vector<std::wstring> t = Texts(EncoderArguments(p));
        // The frames' times back to the input's, beside its audio as it is.
        EXPECT_TRUE(HasRun(
            t, {L"-itsoffset", L"0.021333", L"-f", L"nut", L"-i", L"pipe:0", L"-i", L"file:Z:\\in.mp4"}));
        // The question mark makes the audio map optional, so ffmpeg does not fail on an input
        // without sound.
        EXPECT_TRUE(HasRun(t, {L"-map", L"0:v:0", L"-map", L"1:a?"}));
        EXPECT_TRUE(HasRun(t, {L"-c:v", L"libx264", L"-crf", L"18"}));
        EXPECT_TRUE(Has(t, L"scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"));
        EXPECT_TRUE(HasRun(t, {L"-c:a:0", L"copy"}));
        EXPECT_TRUE(HasRun(t, {L"-c:a:1", L"aac", L"-b:a:1", L"192k"}));
        EXPECT_TRUE(HasRun(t, {L"-movflags", L"+faststart", L"-f", L"mp4", L"file:Z:\\out\\a b.part"}));
        EXPECT_NE(DescribeAudio(p).find(L"copied (aac)"), std::wstring::npos);
        EXPECT_NE(DescribeAudio(p).find(L"encoded to aac"), std::wstring::npos);
    }
    {
        // Both sides are odd here, and the aac sound cannot go into webm as it is, so it has to
        // become Opus.
        EncoderPlan p = Plan(L"webm", nullptr, 321, 241);
        p.carriedFrom = L"Z:\\in.mp4";
        p.audioCodecs = {L"aac"};
        const std::vector<std::wstring> t = Texts(EncoderArguments(p));
        EXPECT_TRUE(HasRun(t, {L"-c:v", L"libvpx-vp9", L"-crf", L"24"}));
        EXPECT_TRUE(
            Has(t, L"scale=out_color_matrix=bt709:out_range=tv,format=yuv420p")); // VP9 takes odd sizes
        EXPECT_TRUE(HasRun(t, {L"-c:a:0", L"libopus"}));
        // This plan sets no inputStart, so the frames need no shift and the option must be absent.
        EXPECT_FALSE(Has(t, L"-itsoffset"));
    }
    {
        // 4:2:0 stores colour at half the width and height, which libx264 refuses for odd sizes. A
        // width of 321 must therefore give yuv444p, though the height of 240 is even.
        EncoderPlan p = Plan(L"mkv", L"h264", 321, 240);
        p.quality = 23;
        p.extra = {L"-preset", L"slow"};
        const std::vector<std::wstring> t = Texts(EncoderArguments(p));
        EXPECT_TRUE(Has(t, L"scale=out_color_matrix=bt709:out_range=tv,format=yuv444p")); // odd width
        EXPECT_TRUE(HasRun(t, {L"-crf", L"23"}));
        // The user's options come after the tool's, so they win.
        EXPECT_LT(std::find(t.begin(), t.end(), L"medium") - t.begin(),
                  std::find(t.begin(), t.end(), L"slow") - t.begin());
        // No file is named to carry sound from, so there is no second input that could be mapped.
        EXPECT_FALSE(Has(t, L"1:a?"));
    }
    {
        EncoderPlan p = Plan(L"mkv", L"ffv1", 320, 240);
        const std::vector<std::wstring> t = Texts(EncoderArguments(p));
        // The run also proves an absence: -fps_mode follows the encoder's name directly, so no
        // -crf has slipped in between.
        EXPECT_TRUE(HasRun(t, {L"-c:v", L"ffv1", L"-fps_mode"})); // lossless: no quality, no conversion
        EXPECT_FALSE(Has(t, L"-vf"));
    }
    {
        EncoderPlan p = Plan(L"-", nullptr, 320, 240);
        // Plan fills in a file name, but a stream has none; it goes to pipe:1 with the frames
        // copied as they are.
        p.output.clear();
        const std::vector<std::wstring> t = Texts(EncoderArguments(p));
        EXPECT_TRUE(HasRun(t, {L"-c:v", L"copy"}));
        EXPECT_TRUE(HasRun(t, {L"-f", L"nut", L"pipe:1"}));
    }
}

TEST(FfmpegCommands, TheProbeFindsTheVideoBesideCoverArtAndSound)
{
    // The streams are built to mislead a simple reader: cover art comes first as a video stream,
    // and stream 10 is listed before stream 2. The two frame rates differ, and so do the durations
    // of the stream and of the whole file.
    const wchar_t *flat = L"streams.stream.0.index=0\n"
                          L"streams.stream.0.codec_name=\"mjpeg\"\n"
                          L"streams.stream.0.codec_type=\"video\"\n"
                          L"streams.stream.0.disposition.attached_pic=1\n"
                          L"streams.stream.1.index=1\n"
                          L"streams.stream.1.codec_name=\"h264\"\n"
                          L"streams.stream.1.codec_type=\"video\"\n"
                          L"streams.stream.1.width=1920\n"
                          L"streams.stream.1.height=1080\n"
                          L"streams.stream.1.pix_fmt=\"yuv420p\"\n"
                          L"streams.stream.1.r_frame_rate=\"30000/1001\"\n"
                          L"streams.stream.1.avg_frame_rate=\"2997/100\"\n"
                          L"streams.stream.1.nb_frames=\"300\"\n"
                          L"streams.stream.1.duration=\"10.010000\"\n"
                          L"streams.stream.1.disposition.attached_pic=0\n"
                          L"streams.stream.10.index=10\n"
                          L"streams.stream.10.codec_name=\"aac\"\n"
                          L"streams.stream.10.codec_type=\"audio\"\n"
                          L"streams.stream.2.index=2\n"
                          L"streams.stream.2.codec_name=\"opus\"\n"
                          L"streams.stream.2.codec_type=\"audio\"\n"
                          L"format.start_time=\"0.021333\"\n"
                          L"format.duration=\"10.100000\"\n";
    MediaProbe p;
    ASSERT_TRUE(ParseProbe(flat, &p));
    EXPECT_TRUE(p.hasVideo);
    EXPECT_EQ(p.videoCodec, L"h264");
    EXPECT_EQ(p.width, 1920u);
    // The rate comes from avg_frame_rate, 2997/100. The nominal rate is kept apart and comes from
    // r_frame_rate, 30000/1001.
    EXPECT_EQ(p.rateNum, 2997u);
    EXPECT_EQ(p.rateDen, 100u);
    EXPECT_EQ(p.nominalNum, 30000u);
    EXPECT_EQ(p.frameCount, 300u);
    // The video stream's own 10.01 s is used, not the 10.1 s of the whole file.
    EXPECT_DOUBLE_EQ(p.duration, 10.01);
    EXPECT_DOUBLE_EQ(p.startTime, 0.021333);
    ASSERT_EQ(p.audioCodecs.size(), 2u);
    EXPECT_EQ(p.audioCodecs[0], L"opus"); // stream 2 before stream 10
    EXPECT_EQ(p.audioCodecs[1], L"aac");
    EXPECT_FALSE(p.Gray());
    // Text without a video stream makes the parse fail, even though it is well formed and has a
    // duration.
    EXPECT_FALSE(ParseProbe(L"format.duration=\"1.0\"\n", &p));
    // Gray covers more than the plain format: higher depths, gray with alpha, and one bit per
    // pixel.
    for (const wchar_t *gray : {L"gray", L"gray10le", L"ya8", L"monob"})
    {
        MediaProbe g;
        g.pixelFormat = gray;
        EXPECT_TRUE(g.Gray()) << gray;
    }
}

TEST(FfmpegCommands, TheProbeTellsDepthFieldsAndTheVideosOwnDuration)
{
    // The stream's duration is N/A, so the tag has to serve: 00:01:04.8 is 64.8 s. The 70 s of the
    // whole file would be wrong for the video.
    const wchar_t *flat = L"streams.stream.0.codec_type=\"video\"\n"
                          L"streams.stream.0.pix_fmt=\"yuv420p10le\"\n"
                          L"streams.stream.0.field_order=\"tt\"\n"
                          L"streams.stream.0.duration=\"N/A\"\n"
                          L"streams.stream.0.tags.DURATION=\"00:01:04.800000000\"\n"
                          L"streams.stream.1.codec_type=\"audio\"\n"
                          L"format.duration=\"70.000000\"\n";
    MediaProbe p;
    ASSERT_TRUE(ParseProbe(flat, &p));
    EXPECT_DOUBLE_EQ(p.duration, 64.8); // Matroska's tag, not the longer audio's
    EXPECT_TRUE(p.durationOfVideo);
    EXPECT_EQ(p.Interlacing(), L"top field first");

    // The depth is that of one channel, and the digits in a name can mislead. rgb48le has 48 bits
    // a pixel but 16 a channel, the first 2 in p216le is not part of the depth, and rgb565le
    // counts as 8. An empty name also gives 8.
    const struct
    {
        const wchar_t *pixelFormat;
        int bits;
    } depths[] = {{L"yuv420p", 8},      {L"nv12", 8},    {L"bgr24", 8},      {L"rgb565le", 8},
                  {L"yuv420p10le", 10}, {L"p010le", 10}, {L"gray12be", 12},  {L"yuv444p16le", 16},
                  {L"rgb48le", 16},     {L"p216le", 16}, {L"x2rgb10le", 10}, {L"", 8}};
    for (const auto &d : depths)
    {
        MediaProbe m;
        m.pixelFormat = d.pixelFormat;
        EXPECT_EQ(m.BitDepth(), d.bits) << d.pixelFormat;
    }
    // Progressive, missing and unknown orders all give an empty text, so nothing is reported as
    // interlaced without evidence.
    for (const wchar_t *order : {L"progressive", L"", L"unknown"})
    {
        MediaProbe m;
        m.fieldOrder = order;
        EXPECT_EQ(m.Interlacing(), L"") << order;
    }
    MediaProbe bottom;
    bottom.fieldOrder = L"bt";
    EXPECT_EQ(bottom.Interlacing(), L"bottom field first");
}

TEST(FfmpegCommands, EachCodecNameTakesTheFastestEncoderAtHand)
{
    // The legend lines look much like entries, and " V..... = Video" must not yield an encoder
    // called "=". The aac line has to be skipped as well, since only video encoders are wanted.
    const wchar_t *listing = L"Encoders:\n"
                             L" V..... = Video\n"
                             L" A..... = Audio\n"
                             L" ------\n"
                             L" V....D libaom-av1           libaom AV1 (codec av1)\n"
                             L" V..... libsvtav1            SVT-AV1 encoder (codec av1)\n"
                             L" V....D libx264              libx264 H.264 (codec h264)\n"
                             L" A....D aac                  AAC (Advanced Audio Coding)\n";
    const std::vector<std::wstring> parsed = ParseEncoderList(listing);
    EXPECT_EQ(parsed, (std::vector<std::wstring>{L"libaom-av1", L"libsvtav1", L"libx264"}));

    // The lists stand for a build with both AV1 encoders, one with libaom alone, and one with
    // neither. A null list in the table means that the encoders were not asked for.
    const std::vector<std::wstring> both = parsed, aomOnly = {L"libaom-av1", L"libx264"}, none = {L"libx264"};
    const struct
    {
        const wchar_t *codec;
        const std::vector<std::wstring> *pAvailable;
        const wchar_t *chosen;
    } cases[] = {
        {L"av1", &both, L"libsvtav1"},         {L"av1", &aomOnly, L"libaom-av1"},
        {L"av1", nullptr, L"libsvtav1"},       {L"av1", &none, L"libsvtav1"}, // ffmpeg names what it lacks
        {L"libaom-av1", &both, L"libaom-av1"}, {L"h264", &both, L"libx264"},
        {L"hevc", nullptr, L"libx265"},
    };
    // A codec's name is resolved through the list, so av1 becomes libaom-av1 where that is the
    // only one. An encoder's own name is kept, even when a faster one is at hand.
    for (const auto &c : cases)
        EXPECT_EQ(ResolveVideoEncoder(c.codec, c.pAvailable).name, c.chosen) << c.codec;
    // This is true for av1, which has several encoders to pick from. It is false for h264 and for
    // an encoder named outright, where the list would change nothing.
    EXPECT_TRUE(ChoosesBetweenEncoders(L"av1"));
    EXPECT_FALSE(ChoosesBetweenEncoders(L"h264"));
    EXPECT_FALSE(ChoosesBetweenEncoders(L"libaom-av1"));

    // libaom, where it is the one: rows on threads at a speed that is usable.
    EncoderPlan p = Plan(L"mkv", L"libaom-av1", 320, 240);
    const std::vector<std::wstring> t = Texts(EncoderArguments(p));
    EXPECT_TRUE(HasRun(t, {L"-c:v", L"libaom-av1", L"-crf", L"24"}));
    // libaom treats -crf as a limit beside a target bitrate unless the bitrate is 0, so -b:v 0 is
    // needed for constant quality.
    EXPECT_TRUE(HasRun(t, {L"-b:v", L"0", L"-row-mt", L"1", L"-cpu-used", L"6"}));
    p = Plan(L"mkv", L"libsvtav1", 320, 240);
    // The speed option belongs to libaom, so it must not follow when another AV1 encoder is used.
    EXPECT_FALSE(Has(Texts(EncoderArguments(p)), L"-cpu-used"));
}

TEST(FfmpegCommands, TheAudioIsCutWhereTheVideoEnds)
{
    EncoderPlan p = Plan(L"mp4", nullptr, 320, 240);
    // The same file is opened twice because -t limits just the input that follows it. The first
    // reading gives the whole video, and the second stops at 2.52 s, written with six decimals.
    // -copyts keeps the times of both as they are.
    const std::vector<std::wstring> t =
        Texts(AudioCutArguments(p, L"Z:\\out\\a.part", L"Z:\\out\\a.part-cut", 2.52));
    // The video whole from the first reading, the audio for 2.52 s from the second, nothing encoded.
    EXPECT_TRUE(HasRun(
        t, {L"-copyts", L"-i", L"file:Z:\\out\\a.part", L"-t", L"2.520000", L"-i", L"file:Z:\\out\\a.part"}));
    // The subtitles are cut with the audio: none shows after the last frame.
    EXPECT_TRUE(HasRun(t, {L"-map", L"0:v", L"-map", L"1:a?", L"-map", L"1:s?", L"-c", L"copy"}));
    // The cut file is written anew, so it needs the container options again, and its ending
    // .part-cut names no format either.
    EXPECT_TRUE(HasRun(t, {L"-movflags", L"+faststart", L"-f", L"mp4", L"file:Z:\\out\\a.part-cut"}));
}

TEST(FfmpegCommands, TheLogTellsWhatCouldNotBeDecoded)
{
    // The three counts, 150 packets, 146 decoded and 145 encoded frames, all differ, so a parser
    // that mixes them up is caught. The "Total:" line and the output's muxed packets are there as
    // near matches.
    const wchar_t *log =
        L"[mjpeg @ 0x55d] [error] overread 8\n"
        L"[mjpeg @ 0x55d] [warning] Found EOI before any SOF, ignoring\n"
        L"[verbose] Input file #0 (bad.avi):\n"
        L"[verbose]   Input stream #0:0 (video): 150 packets read (1234 bytes); 146 frames decoded; \n"
        L"[verbose]   Total: 150 packets (1234 bytes) demuxed\n"
        L"[verbose] Output file #0 (pipe:1):\n"
        L"[verbose]   Output stream #0:0 (video): 145 frames encoded; 145 packets muxed (9 bytes); \n"
        L"[fatal] Conversion failed!\n";
    const FfmpegCounts c = ParseDecoderLog(log);
    EXPECT_TRUE(c.known);
    EXPECT_EQ(c.packetsRead, 150u);
    EXPECT_EQ(c.framesDecoded, 146u);
    EXPECT_EQ(c.framesEncoded, 145u);
    const std::vector<std::wstring> errors = ErrorLines(log);
    // Error and fatal lines count; the warning and the verbose lines do not.
    ASSERT_EQ(errors.size(), 2u);
    // The component's name stays in front of the message, but its address goes, as that changes
    // from run to run.
    EXPECT_EQ(errors[0], L"mjpeg: overread 8");
    EXPECT_EQ(errors[1], L"Conversion failed!");
    // A log without counts must be told apart from one that counted zero frames.
    EXPECT_FALSE(ParseDecoderLog(L"nothing here").known);
}

TEST(Options, TheOutputsTypeComesFromItsName)
{
    // The rows cover names first. The ending is matched in any case (clip.MP4), and a dot in a
    // folder's name is not an ending (clip.d/noext). Then come options that do not suit the
    // output, such as a codec for .avi, a quality for lossless ffv1, or 52 where the scale ends at
    // 51.
    const struct
    {
        std::vector<std::wstring> args;
        int code;
        OutputKind kind;
        const wchar_t *words; // in the message, for failures
    } cases[] = {
        {{L"-o", L"a.avi"}, kExitOk, OutputKind::Avi, L""},
        {{L"-o", L"C:\\x.y\\clip.MP4"}, kExitOk, OutputKind::Encoded, L""},
        {{L"-o", L"clip.mkv"}, kExitOk, OutputKind::Encoded, L""},
        {{L"-o", L"clip.mov"}, kExitOk, OutputKind::Encoded, L""},
        {{L"-o", L"clip.webm"}, kExitOk, OutputKind::Encoded, L""},
        {{L"-o", L"-"}, kExitOk, OutputKind::Stream, L""},
        {{L"-o", L"clip.mp5"}, kExitUsage, OutputKind::None, L"the output's type comes from its name"},
        {{L"-o", L"/dev/stdout"}, kExitUsage, OutputKind::None, L"- for a stream on standard output"},
        {{L"-o", L"clip.d/noext"}, kExitUsage, OutputKind::None, L".avi"},
        {{L"-o", L"a.avi", L"--codec", L"h264"},
         kExitUsage,
         OutputKind::None,
         L"go with an output that ffmpeg"},
        {{L"-o", L"a.mkv", L"--codec", L"ffv1", L"--quality", L"3"},
         kExitUsage,
         OutputKind::None,
         L"lossless"},
        {{L"-o", L"a.mp4", L"--quality", L"52"}, kExitUsage, OutputKind::None, L"0 (best) to 51"},
        {{L"-o", L"a.mp4", L"--codec", L"h264; rm -rf"},
         kExitUsage,
         OutputKind::None,
         L"ffmpeg video encoder"},
        {{L"-o", L"a.mp4", L"--encoder-option", L"-preset=slow"},
         kExitUsage,
         OutputKind::None,
         L"NAME=VALUE"},
        {{L"-o", L"a.mp4", L"--encoder-option", L"x264-params=keyint=60:min-keyint=30"},
         kExitOk,
         OutputKind::Encoded,
         L""},
        {{L"--reader", L"gstreamer", L"x.avi", L"--null"},
         kExitUsage,
         OutputKind::None,
         L"directshow or ffmpeg"},
        {{L"--reader", L"ffmpeg", L"--null"}, kExitUsage, OutputKind::None, L"built-in clip needs no reader"},
    };
    for (const auto &c : cases)
    {
        // Each row gets fresh options, so nothing set by one command line can leak into the next.
        RunOptions o;
        const ToolResult r = ParseOptions(c.args, &o);
        std::wstring line;
        for (const std::wstring &a : c.args)
            line += a + L" ";
        EXPECT_EQ(r.Code(), c.code) << std::string(line.begin(), line.end());
        // The kind is compared only when parsing succeeds. For a refused row the None in the table
        // is not checked, and the words expected in the message are what tells one refusal from
        // another.
        if (r.IsOk())
            EXPECT_EQ(o.outputKind, c.kind) << std::string(line.begin(), line.end());
        else
            EXPECT_NE(r.Message().find(c.words), std::wstring::npos)
                << std::string(r.Message().begin(), r.Message().end());
    }
    RunOptions o;
    ASSERT_TRUE(
        ParseOptions(
            {L"-o", L"a.mp4", L"--encoder-option", L"tune=film", L"--encoder-option", L"x264-params=a=b"}, &o)
            .IsOk());
    // Each NAME=VALUE becomes two arguments, split at the first equals sign: x264-params=a=b gives
    // -x264-params and a=b. The order given is kept.
    EXPECT_EQ(o.encode.extra, (std::vector<std::wstring>{L"-tune", L"film", L"-x264-params", L"a=b"}));
}

TEST(TimingMeter, TicksOfTheContainerStillCountAsConstant)
{
    // Times are in units of 100 ns. The second row has gaps of 330000 and 340000, a wobble of one
    // millisecond that must pass. The fourth has gaps of 333333, 1000000 and 166667, and the last
    // a single gap of 600000 among 400000, which must not.
    const struct
    {
        std::vector<int64_t> times;
        bool constant;
    } cases[] = {
        {{0, 400000, 800000, 1200000}, true},
        {{0, 330000, 670000, 1000000, 1330000, 1670000}, true}, // 29.97 in whole milliseconds
        {{0, 333667, 667333, 1001000}, true},
        {{0, 333333, 1333333, 1500000, 1666667}, false},         // 30, then 10, then 60 frames/s
        {{0, 400000, 800000, 1200000, 1800000, 2200000}, false}, // a frame missing
    };
    for (const auto &c : cases)
    {
        // A new meter for each row, as it gathers the times of all frames given to it.
        CTimingMeter meter;
        for (size_t i = 0; i < c.times.size(); ++i)
        {
            FrameView f;
            f.tStart = c.times[i];
            f.bHasTime = true;
            f.index = i;
            meter.OnFrame(f);
        }
        const TimingVerdict v = meter.Verdict();
        EXPECT_TRUE(v.known);
        EXPECT_EQ(v.constant, c.constant) << c.times.size() << " frames";
    }
    // Without a single frame there is nothing to judge, so the verdict must be unknown and not
    // "constant".
    CTimingMeter untimed;
    EXPECT_FALSE(untimed.Verdict().known);
}

} // namespace

TEST(FfmpegCommands, SubtitlesGoWhereTheContainerTakesThem)
{
    // Text formats are converted to the one a container takes, as subrip to mov_text for mp4.
    // Picture subtitles cannot become text, so dvd_subtitle is left out of mp4, while mkv copies
    // hdmv_pgs_subtitle. The output "-" takes none.
    const struct
    {
        const wchar_t *extension;
        const wchar_t *codec;
        const wchar_t *encoder; // null: left out
    } cases[] = {
        {L"mkv", L"subrip", L"copy"},        {L"mkv", L"ass", L"copy"},
        {L"mkv", L"mov_text", L"srt"},       {L"mkv", L"hdmv_pgs_subtitle", L"copy"},
        {L"mp4", L"mov_text", L"copy"},      {L"mp4", L"subrip", L"mov_text"},
        {L"mov", L"webvtt", L"mov_text"},    {L"mp4", L"dvd_subtitle", nullptr},
        {L"webm", L"webvtt", L"copy"},       {L"webm", L"subrip", L"webvtt"},
        {L"webm", L"dvb_subtitle", nullptr}, {L"-", L"subrip", nullptr},
        {L"mkv", L"eia_608", nullptr},
    };
    for (const auto &c : cases)
    {
        const SubtitlePlan s = PlanSubtitle(*FindContainer(c.extension), c.codec);
        const std::string name = std::string(Narrow(c.extension)) + " " + Narrow(c.codec);
        // A stream that is kept must name its encoder, and one that is left out must give a reason
        // for the user.
        EXPECT_EQ(s.kept, c.encoder != nullptr) << name;
        if (c.encoder)
            EXPECT_EQ(s.encoder, c.encoder) << name;
        else
            EXPECT_FALSE(s.reason.empty()) << name;
    }

    // Each stream kept is mapped by its own index and gets its own codec.
    EncoderPlan p = Plan(L"mp4", nullptr, 320, 240);
    p.carriedFrom = L"Z:\\in.mkv";
    // Stream 0 cannot go into mp4, so the numbers part ways. The maps count the input's streams,
    // 1:s:1 and 1:s:2, while the codec options count those of the output, s:0 and s:1.
    p.subtitleCodecs = {L"dvd_subtitle", L"subrip", L"mov_text"};
    std::vector<std::wstring> t = Texts(EncoderArguments(p));
    EXPECT_TRUE(HasRun(t, {L"-i", L"file:Z:\\in.mkv"}));
    EXPECT_FALSE(Has(t, L"1:s:0"));
    EXPECT_TRUE(HasRun(t, {L"-map", L"1:s:1", L"-map", L"1:s:2"}));
    EXPECT_TRUE(HasRun(t, {L"-c:s:0", L"mov_text", L"-c:s:1", L"copy"}));
    EXPECT_FALSE(Has(t, L"1:a?")); // no audio to carry
    // The description follows the input's order and includes the stream that was dropped, with its
    // reason.
    EXPECT_EQ(DescribeSubtitles(p), L"left out (dvd_subtitle: .mp4 does not take dvd_subtitle), converted to "
                                    L"mov_text (subrip), copied (mov_text)");
    // Nothing the stream takes: the input is not opened a second time.
    p = Plan(L"-", nullptr, 320, 240);
    p.output.clear();
    p.carriedFrom = L"Z:\\in.mkv";
    p.subtitleCodecs = {L"subrip"};
    EXPECT_FALSE(Has(Texts(EncoderArguments(p)), L"file:Z:\\in.mkv"));
}

TEST(FfmpegCommands, AnImageSequenceIsReadAtItsRate)
{
    const struct
    {
        const wchar_t *input;
        bool numbered, glob;
    } names[] = {
        {L"Z:\\seq\\img%03d.png", true, false},
        {L"img%d.png", true, false},
        {L"Z:\\seq\\*.png", false, true},
        {L"Z:\\seq\\img??.png", false, true},
        {L"Z:\\clip.mp4", false, false},
        {L"Z:\\100%%.mp4", false, false},
        {L"Z:\\a%d%d.png", false, false},   // two numbers: no pattern ffmpeg reads
        {L"Z:\\50%done.mp4", false, false}, // video files are files, whatever their names
        {L"a*b.mkv", false, false},
        {L"Z:\\seq\\IMG_%04d.JPG", true, false},
        {L"Z:\\seq.d\\img*", false, false},
        {L"\\\\?\\Z:\\clip.mp4", false, false},
    };
    for (const auto &n : names)
    {
        const ImageSequence s = ClassifyImageSequence(n.input);
        EXPECT_EQ(s.numbered, n.numbered) << Narrow(n.input);
        EXPECT_EQ(s.glob, n.glob) << Narrow(n.input);
    }
    // Classifying finds the kind of pattern; the rate is set afterwards. The glob case below
    // leaves it alone and gets 25/1.
    ImageSequence numbered = ClassifyImageSequence(L"Z:\\seq\\img%03d.png");
    numbered.rateNum = 30000;
    numbered.rateDen = 1001;
    const std::vector<std::wstring> decoder = Texts(DecoderArguments(L"Z:\\seq\\img%03d.png", numbered));
    // The pattern is passed without the file: prefix that ordinary inputs get, and the rate stands
    // before -i because it describes how the images are read.
    EXPECT_TRUE(
        HasRun(decoder, {L"-f", L"image2", L"-framerate", L"30000/1001", L"-i", L"Z:\\seq\\img%03d.png"}));
    const std::vector<std::wstring> probe =
        Texts(ProbeArguments(L"Z:\\seq\\*.png", ClassifyImageSequence(L"Z:\\seq\\*.png")));
    EXPECT_TRUE(HasRun(probe, {L"-framerate", L"25/1", L"-pattern_type", L"glob", L"-i", L"Z:\\seq\\*.png"}));
    // An ordinary file, given without a sequence, must not be forced through the image reader.
    EXPECT_FALSE(Has(Texts(DecoderArguments(L"Z:\\clip.mp4")), L"image2"));
}

TEST(FfmpegCommands, OpusKeepsItsDelayInMatroska)
{
    const std::vector<std::wstring> opus{L"opus"}, aac{L"aac"}, both{L"opus", L"aac"};
    // A negative start is returned as a positive delay, so -0.007 gives 0.007. It applies to Opus
    // in webm and mkv; mp4, other codecs and a start after zero give 0.
    EXPECT_DOUBLE_EQ(AudioDelayKept(*FindContainer(L"webm"), opus, -0.007), 0.007);
    EXPECT_DOUBLE_EQ(AudioDelayKept(*FindContainer(L"mkv"), opus, -0.0065), 0.0065);
    EXPECT_EQ(AudioDelayKept(*FindContainer(L"mp4"), opus, -0.007), 0);
    EXPECT_EQ(AudioDelayKept(*FindContainer(L"mkv"), aac, -0.021), 0);
    EXPECT_EQ(AudioDelayKept(*FindContainer(L"mkv"), both, -0.007), 0); // one offset cannot suit both
    EXPECT_EQ(AudioDelayKept(*FindContainer(L"mkv"), opus, 1.4), 0);
    EXPECT_DOUBLE_EQ(AudioDelayKept(*FindContainer(L"webm"), aac, 0), 0.0065); // encoded by libopus
    // webm takes vorbis as it is, so nothing is encoded by libopus and no delay arises, unlike the
    // aac case above.
    EXPECT_EQ(AudioDelayKept(*FindContainer(L"webm"), {L"vorbis"}, 0), 0);

    // The audio moved on, from an input of its own; the subtitles from the file as it is.
    EncoderPlan p = Plan(L"mkv", nullptr, 320, 240);
    p.inputStart = -0.007;
    p.audioDelay = 0.007;
    p.carriedFrom = L"Z:\\in.webm";
    p.audioCodecs = opus;
    p.subtitleCodecs = {L"webvtt"};
    const std::vector<std::wstring> t = Texts(EncoderArguments(p));
    // An -itsoffset applies only to the input after it. Input 0 is the frames, moved by -0.007,
    // input 1 the file with its times moved by 0.007, and input 2 the same file unmoved.
    EXPECT_TRUE(HasRun(t, {L"-itsoffset", L"-0.007000", L"-f", L"nut", L"-i", L"pipe:0", L"-itsoffset",
                           L"0.007000", L"-i", L"file:Z:\\in.webm", L"-i", L"file:Z:\\in.webm"}));
    // The audio is taken from the moved input 1 and the subtitles from input 2. Mapping 1:s:0
    // instead would shift the subtitles along with the sound.
    EXPECT_TRUE(HasRun(t, {L"-map", L"0:v:0", L"-map", L"1:a?", L"-map", L"2:s:0"}));
}
