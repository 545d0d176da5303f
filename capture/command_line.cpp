/*
 * Turns the words of the command line into a Request, a wish for help or the version, or a
 * one-line message saying what is wrong. The work has two stages: parse_options checks each
 * option's own value and gathers everything into a Given, then parse_command_line reads the point
 * and the files and checks the options against the formats named. The second stage has to wait for
 * the first because an option may come after the files it applies to. The first fault found ends
 * the work, so the order of the checks decides which message is shown.
 */
#include "capture/command_line.h"

#include <charconv>

#include "capture/animation.h"
#include "capture/quoted.h"
#include "capture/signal_cleanup.h"
#include "capture/video/encoder.h"
#include "capture/video/limits.h"

namespace capture {

// The header declares this extern, and that gives the constant external linkage; without the
// declaration a const at namespace scope would be private to this file. The limits, defaults and
// endings in the text are typed by hand, so a change to the parsers or their constants has to be
// repeated here.
const std::string_view help_text = R"(usage: osmer-capture [OPTIONS] POINT FILE...

Runs the intro on a virtual clock, with no terminal or window, and saves the screen as it
stands at POINT, or the show from its start up to POINT as an animated GIF or a video. Every
run draws the same pictures; a whole show takes well under a second (a GIF or a video a few
seconds). One run of the show feeds every file named, 16 at most.

POINT
  start      after the first clear
  wave:K     right after wave K returns (K = 1..6), before its pause
  credits    after the third credit line (the hold begins)
  fire:N     after fire frame N has been shown (fire:0: the heat row is kindled,
             no frame drawn yet)
  end        after the program has ended, the key waiting before the first frame
  end:N      the same, with the key waiting at the key test after frame N

FILE, by its ending
  .bin       the 8000 bytes of screen memory as they stand (character byte, attribute
             byte, cell after cell, 160 bytes a row)
  .txt       50 lines, each row's characters as UTF-8 (code page 437 mapped to
             Unicode), trailing spaces removed
  .png       the VGA picture: 720x400 pixels (9x8 a cell) in the 16 VGA colours,
             indexed, with the pixel aspect of a 4:3 monitor stored (pHYs 27:20)
  .gif       the show from its start up to POINT in real time (the pauses, the hold,
             the fire at 50 frames a second), blinking included, then the last screen
             for 3 more seconds; it loops
  .cast      asciicast v2 (asciinema's player and sites): what osmer writes to an
             80x50 terminal, each refresh that changes it at its virtual time to the
             microsecond, from the start up to POINT, then the screen osmer leaves,
             held 3 s; a theme with the VGA palette (about 2 MB a second of the fire
             in truecolor)
  .mkv       video, every refresh of the text mode a frame (70.0866 a second, exactly
             28322000/404100 in .mp4; Matroska keeps it to the nanosecond), from the
             start up to POINT, then the last screen for 3 more seconds: FFV1, lossless
             RGB, so every frame is the VGA picture exactly; 720x400 with its 4:3 shape
             stored (pixel aspect 20:27)
  .mp4       the same as H.264 (libx264), High profile, 4:2:0, 8 bits, BT.709, which
             browsers, phones and video sites play; 1440x1080 by default (as
             --aspect), since 4:2:0 smears one-pixel strokes at 720x400
  .webm      the same as VP9 (libvpx), 4:2:0, BT.709; 1440x1080 by default

Options
  --scale N  .png: each pixel becomes N x N (1..8): 720N x 400N, same pixel aspect;
             videos: 1..4 (2880x1600 at most), which their levels and memory hold;
             .gif: 1..2 (a GIF's size is its cost)
  --aspect   .png and videos: 4:3 with square pixels, sharp (nearest neighbour):
             1440x1080, or 720N x 540N with --scale N; .gif: 720x540, or
             1440x1080 with --scale 2
  --fps RATE .gif and videos, one rate for all that are named. .gif: 50 (the
             default; every 2 hundredths) or a rate whose frames last whole
             hundredths: 25, 20, 10, 5, 4, 2, 1; each frame is the screen at its
             moment, and frames alike are merged. Videos: one frame a refresh by
             default, or any constant rate N or N/D from 1 up to that (60, 50,
             60000/1001), each part at most 1000000 in lowest terms, kept as an
             exact fraction in .mp4: each frame is the refresh on screen at its
             time, as a camera at that rate would see
  --quality Q
             .mp4 and .webm: 0 (smallest file) to 100 (best picture), 65 by default,
             which keeps the glyphs clean; mapped onto each encoder's constant quality
             (x264 CRF 51..1, VP9 CRF 63..0). 100 is the best High-profile H.264, not
             x264's lossless mode, which few decoders play. .mkv is lossless and
             takes none
  --colours MODE
             .cast: truecolor (the default: the VGA colours exactly), 256 (the
             nearest of the 256-colour palette), 16 (the terminal's 16 colours, from
             the recording's theme) or none, as osmer draws in such a terminal
  --blink on|off
             .png: draw blinking characters shown (on) or hidden (off); by default, as
             they were at that moment (16 refreshes shown, 16 hidden)
  --cursor on|off
             .png: draw the cursor (on) or not (off); by default, as it was at that
             moment (8 refreshes drawn, 8 not, twice the characters' rate)
  --info     print one line to standard output:
             point=POINT time_ms=T cursor=ROW,COL frames=N draws=D
             (virtual milliseconds since the start, the cursor, fire frames shown and
             the numbers drawn from the generator so far)
  --help     show this text
  --version  print the version

A capture that takes more than a second reports its progress on standard error. Video
encoders take threads and memory to fit the machine: at most about 256 MB at 1440x1080
and 1 GB at 2880x2160, never more than half of the memory free.
Files appear whole or not at all: an error, Ctrl-C or any other signal that ends the
capture leaves no part, and an old file is only replaced, never written over. A file that
cannot be written (its folder, its name, another user's file or link in a sticky folder,
an .mp4 into a pipe) is named before the show starts. .mkv and .webm go into a pipe as a
stream.
Videos need FFmpeg's libraries at build time; without them these endings are refused.

Exit status: 0 on success, 1 when a file or standard output cannot be written, 2 for a bad
command line.
)";

namespace {

// Each part of a --fps fraction, so that FFmpeg's int fractions hold it.
constexpr std::uint64_t max_rate_part = 1'000'000;

// Closes the messages for a missing FILE and for an unknown ending. The list follows the build:
// without video the video endings are not offered, though format_of still knows them and
// parse_command_line refuses them with a message of its own.
constexpr std::string_view endings = OSMER_VIDEO
                                         ? ".bin, .txt, .png, .gif, .cast, .mkv, .mp4 or .webm"
                                         : ".bin, .txt, .png, .gif or .cast";

// Takes exactly one character, from '1' up to the digit for max_scale, so "08", "+2" and an empty
// value are refused. Because only one digit is read, max_scale must stay at 9 or below.
std::optional<int> parse_scale(std::string_view text) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '0' + max_scale) return {};
  return text[0] - '0';
}

// from_chars stops at the first character that is no digit, so the whole text counts as a number
// only if it stopped at the very end: "65x" is refused there. An empty or overflowing value sets
// the error, and "-5" parses but falls to the range test.
std::optional<int> parse_quality(std::string_view text) {
  int n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc{} || end != text.data() + text.size() || n < min_video_quality ||
      n > max_video_quality) {
    return {};
  }
  return n;
}

// A rate as N or N/D frames a second, in lowest terms each part a whole number small enough
// for FFmpeg's fractions (28322000/404100 is 283220/4041); anything else (0, a sign, a
// decimal point) is no rate.
std::optional<FrameRate> parse_rate(std::string_view text) {
  // Reads one side of the fraction. An unsigned from_chars accepts no sign, "59.94" stops at the
  // point and so misses the end, and zero is refused here, which keeps a zero denominator away
  // from lowest_terms.
  const auto whole = [](std::string_view part) -> std::optional<std::uint64_t> {
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (error != std::errc{} || end != part.data() + part.size() || n == 0) return {};
    return n;
  };
  // Without a slash, substr(0, npos) is the whole text and the denominator is 1, so "60" is 60/1.
  // With one, only the first slash divides: "60/" leaves an empty second part and "1/2/3" leaves
  // "2/3", and whole refuses both.
  const std::size_t slash = text.find('/');
  const auto num = whole(text.substr(0, slash));
  const auto den = slash == std::string_view::npos ? std::optional<std::uint64_t>{1}
                                                   : whole(text.substr(slash + 1));
  if (!num || !den) return {};
  // The limit is tested after reducing, not before: 28322000/404100 has a numerator over the limit
  // as typed, but becomes 283220/4041 and passes.
  const FrameRate rate = lowest_terms(*num, *den);
  if (rate.num > max_rate_part || rate.den > max_rate_part) return {};
  return rate;
}

// The words are matched exactly, letter case included, so "Truecolor" is refused. An empty result
// makes the caller report the value as typed.
std::optional<console::terminal::ColourMode> parse_colours(std::string_view text) {
  using console::terminal::ColourMode;
  if (text == "truecolor") return ColourMode::truecolor;
  if (text == "256") return ColourMode::palette256;
  if (text == "16") return ColourMode::ansi16;
  if (text == "none") return ColourMode::none;
  return {};
}

// The options as given, before they are checked against the files.
struct Given {
  bool info = false;
  // An optional stays empty while its option is not given. That is how "--blink off" differs from
  // no --blink at all, and how a default can wait until the files are known.
  std::optional<int> scale;
  bool aspect = false;
  std::optional<bool> blink;
  std::optional<bool> cursor;
  std::optional<FrameRate> fps;
  // The rate as typed, for messages: fps holds it in lowest terms, so 120/2 is there as 60/1.
  std::string fps_text;
  std::optional<int> quality;
  std::optional<console::terminal::ColourMode> colours;
  // POINT first, then the files in the order given.
  std::vector<std::string> positional;
};

// Fills `given`; returns an error message for a bad option, or "help" or "version".
std::string parse_options(int argc, const char* const* argv, Given& given) {
  bool options_done = false;
  // Starts at 1 to pass over the program's name. value_of moves i on when the value is a word of
  // its own, so that the next turn does not read it again; arg still refers to the option's word.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option's value follows it, or comes after '=' in the same word.
    const auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
      if (arg == name) {
        // The next word is taken whatever it looks like, so "--scale --aspect" reads "--aspect" as
        // the scale and is refused. When no word is left the value is empty, which every option
        // that takes a value refuses, so a missing value needs no check of its own.
        if (i + 1 < argc) return std::string_view(argv[++i]);
        return std::string_view{};
      }
      // The '=' must stand right after the name: "--scale=2" gives "2", while "--scaled" matches
      // nothing and ends as an unknown option.
      if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        return arg.substr(name.size() + 1);
      }
      return std::nullopt;
    };
    // A lone "-" and an empty word count as positional, and so does every word after "--", which
    // lets a file name begin with a dash.
    if (options_done || arg.size() < 2 || arg.front() != '-') {
      given.positional.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help" || arg == "-h") {
      // Returns at once, so words after it are not looked at: "--help --scale 99" shows the help,
      // but "--scale 99 --help" reports the scale.
      return "help";
    } else if (arg == "--version") {
      return "version";
    } else if (arg == "--info") {
      given.info = true;
    } else if (arg == "--aspect") {
      given.aspect = true;
    } else if (const auto scale = value_of("--scale")) {
      // A repeated option overwrites its earlier value, so the last one counts, but each has to be
      // valid when it is read.
      given.scale = parse_scale(*scale);
      if (!given.scale) return "bad --scale " + quoted(*scale) + "; it is a whole number 1..8";
    } else if (const auto fps = value_of("--fps")) {
      given.fps = parse_rate(*fps);
      given.fps_text = *fps;
      if (!given.fps) {
        return "bad --fps " + quoted(*fps) +
               "; it is a whole number N or a fraction N/D, each at most " +
               std::to_string(max_rate_part) +
               " in lowest terms; the highest rate is 50 for a .gif and the refresh rate, "
               "283220/4041 (70.0866), for a video";
      }
    } else if (const auto quality = value_of("--quality")) {
      given.quality = parse_quality(*quality);
      if (!given.quality) {
        return "bad --quality " + quoted(*quality) + "; it is a whole number 0..100";
      }
    } else if (const auto colours = value_of("--colours")) {
      given.colours = parse_colours(*colours);
      if (!given.colours) {
        return "bad --colours " + quoted(*colours) + "; it is truecolor, 256, 16 or none";
      }
    } else if (const auto blink = value_of("--blink")) {
      if (*blink != "on" && *blink != "off") {
        return "bad --blink " + quoted(*blink) + "; it is on or off";
      }
      given.blink = *blink == "on";
    } else if (const auto cursor = value_of("--cursor")) {
      if (*cursor != "on" && *cursor != "off") {
        return "bad --cursor " + quoted(*cursor) + "; it is on or off";
      }
      given.cursor = *cursor == "on";
    } else {
      return "unknown option " + quoted(arg);
    }
  }
  return {};
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  Given given;
  // The two wishes come back in the same string as the error messages, so no message may consist
  // of just "help" or "version".
  if (std::string error = parse_options(argc, argv, given); !error.empty()) {
    if (error == "help") return ShowHelp{};
    if (error == "version") return ShowVersion{};
    return error;
  }

  const auto& positional = given.positional;
  if (positional.empty()) return "missing POINT; it is one of " + std::string(point_forms);
  const auto point = parse_point(positional.front());
  // Asked before the test of point, so that a count beyond its limit gets its own reason instead
  // of the general list of forms.
  if (const std::string reason = count_too_large(positional.front()); !reason.empty()) {
    return "bad POINT " + quoted(positional.front()) + "; " + reason;
  }
  if (!point) {
    return "bad POINT " + quoted(positional.front()) + "; it is one of " + std::string(point_forms);
  }
  if (positional.size() == 1) return "missing FILE; name one ending in " + std::string(endings);

  // The first positional word is POINT, so the files are one fewer.
  if (positional.size() - 1 > max_files) {
    return "name " + std::to_string(max_files) + " files at most";
  }

  Request request;
  request.point = *point;
  // Only the numerator is kept, which is the whole rate when the denominator is 1; the check for a
  // .gif further down refuses any other fraction. The cast cannot lose bits, as parse_rate holds
  // each part to max_rate_part.
  request.fps = given.fps ? static_cast<unsigned>(given.fps->num) : gif_max_fps;
  request.video_rate = given.fps.value_or(refresh_rate);
  request.info = given.info;
  // --aspect on its own is 1440x1080: twice as wide, so every column is doubled alike.
  request.layout.aspect = given.aspect;
  // A given --scale wins over the doubling: --aspect alone has scale 2, "--aspect --scale 1" has
  // scale 1, and neither option leaves the plain picture at scale 1.
  request.layout.scale = given.scale.value_or(given.aspect ? 2 : 1);
  bool any_png = false;
  bool any_gif = false;
  bool any_video = false;
  bool any_lossy = false;
  bool any_cast = false;
  for (auto file = positional.begin() + 1; file != positional.end(); ++file) {
    const auto format = format_of(*file);
    if (!format)
      return "cannot save " + quoted(*file) + ": the ending must be " + std::string(endings);
    if (is_video(*format) && !OSMER_VIDEO) {
      return "cannot save " + quoted(*file) +
             ": this osmer-capture was built without FFmpeg's libraries, so the ending must "
             "be .bin, .txt, .png, .gif or .cast";
    }
    // any_gif tells only of the files before this one, so the test has to come before the line
    // that updates it.
    if (*format == Format::gif && any_gif) return "name one .gif file at most";
    any_gif = any_gif || *format == Format::gif;
    any_png = any_png || *format == Format::png;
    any_video = any_video || is_video(*format);
    any_cast = any_cast || *format == Format::cast;
    any_lossy = any_lossy || *format == Format::mp4 || *format == Format::webm;
    const bool sized = given.scale || given.aspect;
    // Either size option sets one layout for all the videos named; with neither, each format
    // brings its own default, so an .mkv and an .mp4 in one run may differ in size.
    PngLayout layout = sized ? request.layout : default_video_layout(*format);
    // A GIF grows with its pixels and has no 4:2:0 to outrun: 720 wide unless asked.
    if (*format == Format::gif) layout = {given.scale.value_or(1), given.aspect};
    // Tests the GIF's own layout, not request.layout. With --aspect alone that is scale 1 and
    // passes; --scale 3 is refused here even if a .png or a video in the same run could take it.
    if (*format == Format::gif && layout.scale > max_gif_scale) {
      return "cannot save " + quoted(*file) + " at " + std::to_string(png_width(layout)) + "x" +
             std::to_string(png_height(layout)) + "; the largest .gif is " +
             std::to_string(png_width({max_gif_scale, false})) + "x" +
             std::to_string(png_height({max_gif_scale, false})) + ", or " +
             std::to_string(png_width({max_gif_scale, true})) + "x" +
             std::to_string(png_height({max_gif_scale, true})) + " with --aspect (--scale " +
             std::to_string(max_gif_scale) + ")";
    }
    request.files.push_back({*file, *format, layout});
  }
  // An option that no named file can use is an error, not ignored. These checks stand after the
  // loop because the any_ flags are complete only then; until the last file is read, a later one
  // could still make the option apply.
  if ((given.scale || given.aspect) && !any_png && !any_video && !any_gif) {
    return "--scale and --aspect apply to .png, .gif and video files; none is named";
  }
  // Tests whether the option was given, not its value, so "--blink off" without a .png is refused
  // too.
  if (given.blink && !any_png) return "--blink applies to .png files; none is named";
  if (given.cursor && !any_png) return "--cursor applies to .png files; none is named";
  if (given.colours && !any_cast) return "--colours applies to .cast files; none is named";
  if (given.fps && !any_gif && !any_video) {
    return "--fps applies to .gif and video files; none is named";
  }
  // One --fps serves every animation named, so it must suit each of them.
  if (given.fps && any_gif &&
      (given.fps->den != 1 || !valid_gif_fps(static_cast<unsigned>(given.fps->num)))) {
    // The rate is already reduced, so "100/2" counts as 50 and passes, while "25/2" keeps its
    // denominator of 2 and is refused. The typed text is quoted, not the reduced one.
    return "bad --fps " + quoted(given.fps_text) +
           " for a .gif; it is 50, 25, 20, 10, 5, 4, 2 or 1";
  }
  // Only a given rate is checked; without --fps the videos run at refresh_rate.
  if (given.fps && any_video && !valid_video_rate(*given.fps)) {
    return "bad --fps " + quoted(given.fps_text) +
           " for a video; it is from 1 up to the refresh rate, 283220/4041 (70.0866)";
  }
  if (given.quality && !any_lossy) {
    return "--quality applies to .mp4 and .webm files (.mkv is lossless); none is named";
  }

  // A loop of its own, after the rate has been checked, because the size allowed depends on
  // video_rate as well as on format and layout. An unsuitable rate is thus reported as a rate and
  // not as a size.
  for (const OutputFile& file : request.files) {
    if (is_video(file.format) &&
        !video_size_allowed(file.format, file.layout, request.video_rate)) {
      return "cannot record " + quoted(file.path) + " at " +
             std::to_string(png_width(file.layout)) + "x" +
             std::to_string(png_height(file.layout)) + "; the largest video is " +
             std::to_string(png_width({max_video_scale, false})) + "x" +
             std::to_string(png_height({max_video_scale, false})) + ", or " +
             std::to_string(png_width({max_video_scale, true})) + "x" +
             std::to_string(png_height({max_video_scale, true})) + " with --aspect (--scale " +
             std::to_string(max_video_scale) + ")";
    }
  }

  // These two stay empty when not given, so that the picture can follow the phase of its moment;
  // quality and colours get their defaults here instead.
  request.blink = given.blink;
  request.cursor = given.cursor;
  request.quality = given.quality.value_or(default_video_quality);
  request.cast_colours = given.colours.value_or(console::terminal::ColourMode::truecolor);
  return request;
}

}  // namespace capture
