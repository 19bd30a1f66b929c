// tessivane: a video editor's part on the command line. Loads the veltrion plug-in bundle and
// describes it, renders clips through it, or makes a thumbnail.
// Exit status: 0 done, 1 the work failed (input, output, plug-in), 2 a usage error.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "Commands.h"
#include "Installation.h"
#include "Split.h"

namespace {

// Command-line text arrives in the locale's 8-bit encoding, so paths and names are decoded from
// that before Qt code sees them.
QString qs(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

constexpr int kUsageError = 2;

// "%g" drops trailing zeros, so a limit reads "51" in a message where std::to_string would give
// "51.000000".
std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// A number from `low` to `high`; NaN is outside every range.
CLI::Validator within(double low, double high = std::numeric_limits<double>::infinity()) {
  // Built once, when the validator is made, and used both in the error and as the description in
  // the help: within(0) gives "0 or more", within(0, 51) gives "from 0 to 51".
  const std::string range =
      std::isinf(high) ? number(low) + " or more" : "from " + number(low) + " to " + number(high);
  // The lambda runs during parsing, long after this call has returned, so it holds low, high and
  // range by copy.
  return CLI::Validator(
      [=](std::string& value) -> std::string {
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        // strtod stops at the first character it cannot read, so "12x" leaves end on the "x" and
        // is refused. An empty value leaves end on the terminator and needs its own test.
        if (value.empty() || *end != '\0') return "must be a number, not '" + value + "'";
        // Written as a negation because both comparisons are false for NaN; testing v < low || v >
        // high would let it through.
        if (!(v >= low && v <= high)) return "must be " + range + ", not " + value;
        // To CLI11 an empty string means the value is accepted; other text is the error.
        return {};
      },
      range);
}

CLI::Validator x264Preset() {
  // The lambda refers to this list and does not copy it, so the list must live until parsing is
  // over.
  const QStringList& presets = tessivane::host::x264Presets();
  return CLI::Validator(
      [&presets](std::string& value) -> std::string {
        // The match is exact and case-sensitive.
        if (presets.contains(qs(value))) return {};
        return "must be an x264 preset (" + presets.join(QStringLiteral(", ")).toStdString() +
               "), not '" + value + "'";
      },
      "x264 preset");
}

// A usage error in one line, with where to read more; help asked for is printed as it is.
int usageError(CLI::App& app, const CLI::ParseError& e) {
  // CLI11 reports a request for help as a ParseError with exit code 0; app.exit prints the help
  // and returns 0.
  if (e.get_exit_code() == 0) return app.exit(e);
  std::string message = e.what();
  std::string help = "tessivane --help";
  // Holds the subcommands that were recognised on the command line. When there are none, CLI11's
  // own message is replaced by one built from the first word left over; the empty case is tested
  // first because front() needs an element. rfind with position 0 looks only at the start, so it
  // is a "begins with" test.
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  if (chosen.empty()) {
    const std::vector<std::string> rest = app.remaining();
    const std::string commands =
        "info, render, plan, join, thumbnail, configure, settings or check";
    if (rest.empty())
      message = "a command is needed: " + commands;
    else if (rest.front().rfind('-', 0) == 0)
      message = "unknown option '" + rest.front() + "'";
    else
      message = "unknown command '" + rest.front() + "' (the commands are " + commands + ")";
  } else {
    // With a command chosen, CLI11's message stands and only the pointer to the help changes, for
    // example to "tessivane render --help".
    help = "tessivane " + chosen.front()->get_name() + " --help";
  }
  std::fprintf(stderr, "tessivane: %s; see %s\n", message.c_str(), help.c_str());
  return kUsageError;
}

// The clip and output options of render, which plan takes too.
struct RenderArguments {
  // CLI11 fills these members during parsing. The text ones are std::string and are converted into
  // the QString fields of options by take().
  tessivane::host::RenderOptions options;
  std::string input;
  std::string output;
  std::vector<float> sliders;
  // Starts as the encoder's default, so the help shows it and leaving out --preset keeps it.
  // Members are initialised in the order declared, so options must stay above this one.
  std::string preset = options.encoder.preset.toStdString();

  // The options keep references to this object's members, so it must stay where it is until
  // parsing has finished.
  void add(CLI::App& command, const char* inputHelp) {
    command.add_option("input", input, inputHelp);
    // Not marked required, because render --plan takes its output from the plan; main checks for
    // it in the other cases.
    command.add_option("-o,--output", output,
                       "output: .mp4 or .mov (H.264, AAC), .mkv (FFV1, FLAC), or a %d pattern "
                       "ending in .png");
    command.add_option("--fade-in", options.fadeIn, "frames of the host's fade-in")
        ->check(within(0));
    command.add_option("--fade-out", options.fadeOut, "frames of the host's fade-out")
        ->check(within(0));
    // One argument such as 0.2,0.5,1 is split at the commas into three values, and each is checked
    // against the range.
    command
        .add_option("--sliders", sliders,
                    "the host's three slider values A,B,C from 0 to 1 (they do not change the "
                    "picture)")
        ->delimiter(',')
        ->expected(3)
        ->check(within(0, 1));
    command.add_flag("--proxy", options.proxy, "a quick preview render: low quality, no sound");
    // Frame positions (--start, --offset, --frame) are checked against the clip once it is open.
    command.add_option("--start", options.start, "first frame of the clip to render")
        ->capture_default_str();
    command.add_option("--frames", options.frames, "number of frames (default: to the end)")
        ->check(within(1));
    command.add_option("--preset", preset, "x264 preset for H.264 output")
        ->check(x264Preset())
        ->capture_default_str();
    command.add_option("--crf", options.encoder.crf, "x264 quality for H.264 output (0-51)")
        ->check(within(0, 51))
        ->capture_default_str();
    tessivane::host::addSettingOptions(command, options.settings);
  }

  // To be called after parsing; before it, the strings are still at their defaults.
  tessivane::host::RenderOptions take() {
    options.input = qs(input);
    options.output = qs(output);
    options.encoder.preset = qs(preset);
    // Without --sliders the vector is empty and the defaults in options stay.
    for (std::size_t i = 0; i < sliders.size() && i < options.sliders.size(); ++i)
      options.sliders[i] = sliders[i];
    return options;
  }
};

// For rules on combinations of options that main checks after parsing; same form and exit status
// as usageError.
int commandUsage(const char* command, const std::string& message) {
  std::fprintf(stderr, "tessivane: %s; see tessivane %s --help\n", message.c_str(), command);
  return kUsageError;
}

}  // namespace

// Declares the commands with the variables they fill, parses, then runs the one command chosen.
// The variables are bound by reference, so they are read only after the parse.
int main(int argc, char** argv) {
  using namespace tessivane::host;
  CLI::App app{
      "tessivane: renders video through the veltrion plug-in (turns the picture inside "
      "a rectangle by an angle that moves over the clip)"};
  // Exactly one command must be given, which the chain of tests at the end relies on.
  app.require_subcommand(1);
  // Lets --bundle and --quiet stand after the command's name too. Subcommands inherit this when
  // they are created, so it must be set before the first add_subcommand.
  app.fallthrough();
  std::string bundle;
  bool quiet = false;
  app.add_option("--bundle", bundle,
                 "the plug-in bundle (default: the one built beside this program, or, installed, "
                 "lib/tessivane/plugins/veltrion.bundle beside its bin folder)");
  app.add_flag("-q,--quiet", quiet, "no progress on standard error");

  CLI::App* info = app.add_subcommand("info", "describe the plug-in as a video editor sees it");

  RenderArguments render;
  CLI::App* renderCmd = app.add_subcommand(
      "render", "render a clip (default: the built-in 5-second clip) through the plug-in");
  render.add(*renderCmd, "video file to render (default: the built-in clip)");
  std::string renderPlan;
  // -1 means not given; the range check refuses negatives, so no typed value can be mistaken for
  // it.
  int renderPart = -1;
  renderCmd->add_option("--plan", renderPlan,
                        "render one part of this plan (made by tessivane plan) instead; the "
                        "clip and every option come from the plan");
  renderCmd->add_option("--part", renderPart, "the part of the plan to render, from 0")
      ->check(within(0));

  RenderArguments plan;
  std::string planFile;
  PlanOptions planOptions;
  CLI::App* planCmd = app.add_subcommand(
      "plan",
      "split a render into parts for many machines: write the plan file, which render --plan "
      "and join take");
  plan.add(*planCmd, "video file to render (default: the built-in clip)");
  planCmd->add_option("--plan", planFile, "the plan file to write (JSON)")->required();
  CLI::Option* partsOption =
      planCmd->add_option("--parts", planOptions.parts, "split the clip into this many parts")
          ->check(within(1));
  // Giving both ways of splitting is refused by the parser; giving neither is caught after
  // parsing.
  planCmd
      ->add_option("--part-frames", planOptions.partFrames,
                   "or into parts of this many frames (rounded up to the output's key frames)")
      ->check(within(1))
      ->excludes(partsOption);

  std::string joinPlan;
  CLI::App* joinCmd =
      app.add_subcommand("join", "put the rendered parts of a plan together into its output");
  joinCmd->add_option("plan", joinPlan, "the plan file")->required();

  ThumbnailOptions thumb;
  std::string thumbIn;
  std::string thumbOut;
  CLI::App* thumbCmd =
      app.add_subcommand("thumbnail", "render the placeholder frame of a clip as a PNG picture");
  thumbCmd->add_option("input", thumbIn, "video file (default: the built-in clip)");
  thumbCmd->add_option("-o,--output", thumbOut, "the PNG file to write")->required();
  thumbCmd->add_option("--offset", thumb.offset, "frame of the clip to show")
      ->capture_default_str();
  addSettingOptions(*thumbCmd, thumb.settings);

  ConfigureOptions configure;
  std::string configureIn;
  CLI::App* configureCmd = app.add_subcommand(
      "configure", "open the plug-in's settings window on a clip, as the editor's button does");
  configureCmd->add_option("input", configureIn, "video file (default: the built-in clip)");
  configureCmd->add_option("--frame", configure.frame, "frame of the clip the window opens on")
      ->capture_default_str();

  SettingOverrides saved;
  CLI::App* settingsCmd = app.add_subcommand(
      "settings",
      "print the saved settings as the options that give them; with options, change those "
      "and save them, as OK in the settings window does");
  addSettingOptions(*settingsCmd, saved);

  CLI::App* checkCmd = app.add_subcommand(
      "check",
      "check that melt, Kdenlive and Shotcut find the effect (MLT module, frei0r filter, effect "
      "descriptions) and say what is missing");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return usageError(app, e);
  }

  // Comes after parsing, so help and usage errors return without starting the host.
  initialiseHost();
  CommonOptions common;
  common.bundle = qs(bundle);
  common.quiet = quiet;
  // A CLI::App converts to true when it was chosen on the command line.
  if (*info) return runInfo(common, stdout);
  if (*renderCmd) {
    // Either option alone enters this branch, so that --part 2 without --plan is refused and not
    // taken for an ordinary render.
    if (!renderPlan.empty() || renderPart >= 0) {
      if (renderPlan.empty() || renderPart < 0)
        return commandUsage("render", "--plan and --part go together");
      // Everything else comes from the plan: nodes render exactly what it says.
      for (const CLI::Option* option : renderCmd->get_options())
        if (option->count() > 0 && option->get_name() != "--plan" && option->get_name() != "--part")
          return commandUsage("render",
                              option->get_name() + " cannot go with --plan, which has it");
      // --bundle and --quiet still apply here: they belong to the app and not to render, so the
      // loop above does not meet them.
      return runPlannedPart(common, qs(renderPlan), renderPart);
    }
    if (render.output.empty()) return commandUsage("render", "--output is required");
    return runRender(common, render.take());
  }
  if (*planCmd) {
    if (plan.output.empty()) return commandUsage("plan", "--output is required");
    // Zero stands for not given, as both options accept only 1 or more.
    if (planOptions.parts == 0 && planOptions.partFrames == 0)
      return commandUsage("plan", "--parts or --part-frames is required");
    planOptions.render = plan.take();
    planOptions.plan = qs(planFile);
    return runPlan(common, planOptions, stdout);
  }
  if (*joinCmd) return runJoin(common, qs(joinPlan));
  if (*thumbCmd) {
    thumb.input = qs(thumbIn);
    thumb.output = qs(thumbOut);
    return runThumbnail(common, thumb);
  }
  if (*checkCmd) return runCheck(stdout);
  if (*settingsCmd) return runSettings(saved, stdout);
  if (*configureCmd) {
    configure.input = qs(configureIn);
    return runConfigure(common, configure);
  }
  // Reached only if a command is added above without a branch here, since the parser insists on
  // one.
  return 1;
}
