// tessivane-rsrc: compiles the text form of a resource file and dumps resource files.
//
//   tessivane-rsrc compile SOURCE -o FILE    write FILE from SOURCE (see RsrcText.h for the form)
//   tessivane-rsrc dump FILE                 every resource: type, ID, name, attributes, size, bytes
//   tessivane-rsrc dump FILE --raw TYPE ID   one resource's bytes on standard output
//
// Failures print one line, "tessivane-rsrc: WHAT: WHY", and exit with status 1; FILE is never
// left half written.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "RsrcText.h"
#include "resources/ResourceFilePrivate.h"

namespace {

using tessivane::platform::ResourceFork;
using tessivane::rsrc::fileError;

// Returns the exit status, so a caller can report and leave in one statement.
int failure(const std::string& what, const std::string& why) {
  std::cerr << "tessivane-rsrc: " << what << ": " << why << "\n";
  return 1;
}

// Works in memory until the last step: the source is parsed into a fork and the fork serialized
// before the output path is touched, so a source error leaves an existing output file as it was.
int compile(const std::string& source, const std::string& output) {
  std::string text;
  if (!tessivane::rsrc::readFile(source, text)) return failure(source, "cannot read");
  // The folder that file lines are relative to: "a/b.txt" gives "a", "b.txt" gives ".", and
  // "/b.txt" keeps its slash and gives "/" instead of an empty string.
  const std::size_t slash = source.rfind('/');
  const std::string baseDir =
      slash == std::string::npos ? "." : source.substr(0, slash == 0 ? 1 : slash);
  ResourceFork fork;
  tessivane::rsrc::CompileError error;
  if (!tessivane::rsrc::compileText(text, baseDir, fork, error))
    return failure(error.line ? source + ":" + std::to_string(error.line) : source, error.message);
  std::string bytes;
  if (OSErr err = tessivane::platform::serializeResourceFork(fork, bytes))
    return failure(output, fileError(err, true));
  if (OSErr err = tessivane::platform::writeFileAtomically(output, bytes, nullptr, false))
    return failure(output, fileError(err, true));
  return 0;
}

// An empty raw means the whole file as text; otherwise it must hold exactly two items, type then
// ID, which the option's declaration in main ensures.
int dump(const std::string& file, const std::vector<std::string>& raw) {
  ResourceFork fork;
  if (OSErr err = tessivane::platform::readResourceFile(file, fork)) {
    std::error_code ec;
    // The error_code overload keeps a failed check from throwing; the plain file error is then
    // reported.
    if (err == fnfErr && std::filesystem::is_directory(file, ec))
      return failure(file, "a folder, not a resource file (fnfErr -43)");
    return failure(file, fileError(err, false));
  }
  if (raw.empty()) {
    std::cout << "# " << file << ": " << fork.entries.size()
              << (fork.entries.size() == 1 ? " resource\n" : " resources\n")
              << tessivane::rsrc::dumpText(fork);
    // The stream remembers earlier failures, so this one test also catches a write that failed
    // before the flush.
    return std::cout.flush() ? 0 : failure("standard output", "write failed");
  }
  if (raw[0].size() != 4) return failure("--raw", "the type is four characters, as STR#");
  ResType type = 0;
  // The first character ends up in the highest byte: STR# becomes 0x53545223.
  for (char c : raw[0]) type = type << 8 | static_cast<unsigned char>(c);
  long id = 0;
  try {
    std::size_t used = 0;
    id = std::stol(raw[1], &used);
    // stol stops at the first character it can't use, so 12x would pass as 12 without the length
    // check. The throw joins stol's own exceptions for text without a number or a value too large
    // for long, giving all of them one message.
    if (used != raw[1].size() || id < -32768 || id > 32767) throw std::out_of_range("id");
  } catch (const std::exception&) {
    return failure("--raw", "the ID is a number from -32768 to 32767");
  }
  for (const auto& e : fork.entries) {
    if (e.type != type || e.id != id) continue;
    // Writes the bytes alone, with no heading or newline, so the output can be redirected to a
    // file. An empty resource writes nothing and still succeeds.
    std::fwrite(e.data.data(), 1, e.data.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : failure("standard output", "write failed");
  }
  return failure(file,
                 "no resource " + tessivane::rsrc::quotedType(type) + " " + std::to_string(id));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Compiles and dumps resource files."};
  // Exactly one subcommand has to be given, which is why main can treat anything but compile as
  // dump.
  app.require_subcommand(1);

  // The options store into these variables by reference during parsing, so they must stay in scope
  // until then.
  std::string source, output;
  CLI::App* compileCmd = app.add_subcommand("compile", "Write a resource file from its text form.");
  compileCmd->add_option("SOURCE", source, "Text form: resource, string, hex and file lines")
      ->required();
  compileCmd->add_option("-o,--output", output, "Resource file to write")->required();
  compileCmd->footer(
      "Text form, one item a line ('#' starts a comment):\n"
      "  resource 'TYPE' ID [\"name\"] [attrs N]\n"
      "    string \"text\"     'STR#' only: one line per string, in order\n"
      "    hex 0123abcd ...  bytes as hex digits\n"
      "    file \"path\"       the bytes of a file, relative to SOURCE\n"
      "Quoted text is UTF-8, stored in Mac Roman; \\xHH writes one byte as it is.");

  std::string file;
  std::vector<std::string> raw;
  CLI::App* dumpCmd =
      app.add_subcommand("dump", "Show every resource of a file, or one resource's bytes.");
  dumpCmd->add_option("FILE", file, "Resource file")->required();
  dumpCmd->add_option("--raw", raw, "Write the bytes of resource TYPE ID to standard output")
      ->expected(2)
      ->type_name("TYPE ID");

  // On a parse error or a help request this macro prints the message and returns from main, so the
  // lines below run only with the required options filled in.
  CLI11_PARSE(app, argc, argv);
  if (*compileCmd) return compile(source, output);
  return dump(file, raw);
}
