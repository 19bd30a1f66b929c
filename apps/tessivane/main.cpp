// tessivane: a video editor's part on the command line. Loads the veltrion plug-in bundle and
// describes it, renders clips through it, or makes a thumbnail.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"

namespace {

QString qs(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  using namespace tessivane::host;
  CLI::App app{"tessivane: renders video through the veltrion plug-in (turns the picture inside "
               "a rectangle by an angle that moves over the clip)"};
  app.require_subcommand(1);
  app.fallthrough();
  std::string bundle;
  bool quiet = false;
  app.add_option("--bundle", bundle, "the plug-in bundle (default: the one beside this program)");
  app.add_flag("-q,--quiet", quiet, "no progress on standard error");

  CLI::App* info = app.add_subcommand("info", "describe the plug-in as a video editor sees it");

  RenderOptions render;
  std::string renderIn;
  std::string renderOut;
  std::vector<float> sliders;
  std::string preset = render.encoder.preset.toStdString();
  CLI::App* renderCmd = app.add_subcommand(
      "render", "render a clip (default: the built-in 5-second clip) through the plug-in");
  renderCmd->add_option("input", renderIn, "video file to render (default: the built-in clip)");
  renderCmd->add_option("-o,--output", renderOut,
                        "output: .mp4 or .mov (H.264, AAC), .mkv (FFV1, FLAC), or a %d pattern "
                        "ending in .png")
      ->required();
  renderCmd->add_option("--fade-in", render.fadeIn, "frames of the host's fade-in")
      ->check(CLI::NonNegativeNumber);
  renderCmd->add_option("--fade-out", render.fadeOut, "frames of the host's fade-out")
      ->check(CLI::NonNegativeNumber);
  renderCmd
      ->add_option("--sliders", sliders,
                   "the host's three slider values A,B,C from 0 to 1 (they do not change the "
                   "picture)")
      ->delimiter(',')
      ->expected(3)
      ->check(CLI::Range(0.0f, 1.0f));
  renderCmd->add_flag("--proxy", render.proxy, "a quick preview render: low quality, no sound");
  renderCmd->add_option("--start", render.start, "first frame of the clip to render")
      ->capture_default_str();
  renderCmd->add_option("--frames", render.frames, "number of frames (default: to the end)");
  renderCmd->add_option("--preset", preset, "x264 preset for H.264 output")->capture_default_str();
  renderCmd->add_option("--crf", render.encoder.crf, "x264 quality for H.264 output (0-51)")
      ->check(CLI::Range(0, 51))
      ->capture_default_str();

  ThumbnailOptions thumb;
  std::string thumbIn;
  std::string thumbOut;
  CLI::App* thumbCmd =
      app.add_subcommand("thumbnail", "render the placeholder frame of a clip as a PNG picture");
  thumbCmd->add_option("input", thumbIn, "video file (default: the built-in clip)");
  thumbCmd->add_option("-o,--output", thumbOut, "the PNG file to write")->required();
  thumbCmd->add_option("--offset", thumb.offset, "frame of the clip to show")
      ->capture_default_str();

  ConfigureOptions configure;
  std::string configureIn;
  CLI::App* configureCmd = app.add_subcommand(
      "configure", "open the plug-in's settings window on a clip, as the editor's button does");
  configureCmd->add_option("input", configureIn, "video file (default: the built-in clip)");
  configureCmd->add_option("--frame", configure.frame, "frame of the clip the window opens on")
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  initialiseHost();
  CommonOptions common;
  common.bundle = qs(bundle);
  common.quiet = quiet;
  if (*info) return runInfo(common, stdout);
  if (*renderCmd) {
    render.input = qs(renderIn);
    render.output = qs(renderOut);
    render.encoder.preset = qs(preset);
    for (std::size_t i = 0; i < sliders.size() && i < render.sliders.size(); ++i)
      render.sliders[i] = sliders[i];
    return runRender(common, render);
  }
  if (*thumbCmd) {
    thumb.input = qs(thumbIn);
    thumb.output = qs(thumbOut);
    return runThumbnail(common, thumb);
  }
  if (*configureCmd) {
    configure.input = qs(configureIn);
    return runConfigure(common, configure);
  }
  return 1;
}
