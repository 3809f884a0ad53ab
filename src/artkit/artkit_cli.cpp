#include "artkit/artkit_cli.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "artfile.h"
#include "artkit/artkit_commands.hpp"
#include "artkit/artkit_convert.hpp"

#ifndef ARTKIT_VERSION
#define ARTKIT_VERSION "unknown"
#endif

namespace {

constexpr const char* USAGE_TEXT =
    "Usage: artkit info FILE...\n"
    "       artkit check FILE...\n"
    "       artkit topng IN.art OUT.png [--mask MASK.png | --rgba]\n"
    "       artkit frompng IN.png OUT.art [--palette REF] [--nearest] [--mask MASK.png | --alpha-mask] [0|1]\n"
    "       artkit diff A.art B.art\n"
    "       artkit convert [-r] [-o DIR] [-j N] [--mode raw|packed|smallest] [--lossy]\n"
    "                      [--dry-run] [-q|-v] PATH...\n"
    "       artkit --help | --version\n";

constexpr const char* HELP_TEXT =
    "Looks at, checks and converts .ART pictures, the files pixconv reads and writes.\n"
    "\n"
    "  info      for each file, how it is stored: size, planes, where it ends\n"
    "  check     names each file that pixconv rejects or that ends early\n"
    "  topng     writes the picture as an indexed PNG (OUT.png '-': standard output);\n"
    "            --mask also writes the mask plane as an 8-bit greyscale PNG,\n"
    "            --rgba writes one RGBA PNG for viewing instead (mask 0 transparent)\n"
    "  frompng   makes a .ART file from an indexed PNG and, with --mask, a greyscale\n"
    "            mask of the same size; 0 stores both planes raw, 1 packed, and\n"
    "            without either the smallest, as pixconv chooses; --palette REF\n"
    "            (a .ART file or an indexed PNG) takes any PNG, each colour mapped to\n"
    "            REF's entry of that colour (--nearest: the nearest entry), and\n"
    "            --alpha-mask makes the mask from the PNG's transparency\n"
    "  diff      whether two .ART files hold the same picture, and what differs;\n"
    "            status 0 same, 1 different, 2 a file cannot be read\n"
    "  convert   rewrites many .ART files as pixconv would, on every core: each file\n"
    "            in place, or with -o into DIR (F/x/y.art of a folder F given goes\n"
    "            to DIR/x/y.art); -r walks folders for .art names; --mode (default\n"
    "            smallest); in place, a file whose picture would change (palette low\n"
    "            bits, bytes after the last row, a short file padded) is left as it\n"
    "            is unless --lossy; --dry-run writes nothing and says on standard\n"
    "            output what each file would become; -j threads (default: one per\n"
    "            core); -q only problems, -v a line per file; a summary at the end\n"
    "\n"
    "Messages go to standard error, each naming its file. Exit status: 0 done,\n"
    "1 a file failed (or check found one), 2 a usage error. See artkit(1).\n";

// The command line after the command word.
struct ArtkitArguments {
  std::vector<const char*> files;
  const char* mask_name = nullptr;
  const char* palette_name = nullptr;
  bool rgba = false;
  bool nearest = false;
  bool alpha_mask = false;
  bool frompng_options() const { return palette_name != nullptr || nearest || alpha_mask; }
};

int usage_error(const std::string& problem) {
  std::fflush(stdout);
  std::fprintf(stderr, "artkit: %s\n%s", problem.c_str(), USAGE_TEXT);
  return ARTKIT_BAD_USAGE;
}

// "--mask NAME", "--palette NAME" and the flags may stand anywhere after the command; everything else not starting
// with "--" is a file name ("-" included). Returns "" or what is wrong.
std::string parse_arguments(int argc, const char* const argv[], ArtkitArguments& arguments) {
  for (int i = 2; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--mask") == 0) {
      if (i + 1 == argc) return "--mask needs a file name";
      if (arguments.mask_name != nullptr) return "--mask is given twice";
      arguments.mask_name = argv[++i];
    } else if (std::strcmp(argument, "--palette") == 0) {
      if (i + 1 == argc) return "--palette needs a file name";
      if (arguments.palette_name != nullptr) return "--palette is given twice";
      arguments.palette_name = argv[++i];
    } else if (std::strcmp(argument, "--rgba") == 0) {
      arguments.rgba = true;
    } else if (std::strcmp(argument, "--nearest") == 0) {
      arguments.nearest = true;
    } else if (std::strcmp(argument, "--alpha-mask") == 0) {
      arguments.alpha_mask = true;
    } else if (std::strncmp(argument, "--", 2) == 0) {
      return std::string("unknown option ") + argument;
    } else {
      arguments.files.push_back(argument);
    }
  }
  return "";
}

int run_file_list_command(const std::string& command, const ArtkitArguments& arguments) {
  if (arguments.mask_name != nullptr || arguments.rgba || arguments.frompng_options()) {
    return usage_error(command + " takes no options");
  }
  if (arguments.files.empty()) return usage_error(command + " needs at least one file");
  return command == "info" ? run_info(arguments.files) : run_check(arguments.files);
}

// Ends in ".art" in any case, as a picture that a PNG must not overwrite is named.
bool has_art_name(const std::string& name) {
  if (name.size() < 4) return false;
  std::string suffix = name.substr(name.size() - 4);
  for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return suffix == ".art";
}

int run_topng_command(const ArtkitArguments& arguments) {
  if (arguments.files.size() != 2) return usage_error("topng takes IN.art and OUT.png");
  if (arguments.frompng_options()) return usage_error("--palette, --nearest and --alpha-mask are frompng's");
  if (arguments.rgba && arguments.mask_name != nullptr) return usage_error("--mask and --rgba exclude each other");
  const char* png_name = arguments.files[1];
  if (has_art_name(png_name))
    return usage_error(std::string("topng writes a PNG, and ") + png_name + " names a .ART file");
  if (arguments.mask_name != nullptr && std::strcmp(png_name, "-") == 0 && std::strcmp(arguments.mask_name, "-") == 0) {
    return usage_error("only one of OUT.png and MASK.png can be standard output");
  }
  return run_topng(arguments.files[0], png_name, arguments.mask_name, arguments.rgba);
}

int run_frompng_command(const ArtkitArguments& arguments) {
  if (arguments.rgba) return usage_error("frompng takes no --rgba");
  if (arguments.mask_name != nullptr && arguments.alpha_mask) {
    return usage_error("--mask and --alpha-mask exclude each other");
  }
  const std::size_t count = arguments.files.size();
  if (count != 2 && count != 3) return usage_error("frompng takes IN.png, OUT.art and perhaps 0 or 1");
  FrompngOptions options;
  options.mask_name = arguments.mask_name;
  options.palette_name = arguments.palette_name;
  options.nearest = arguments.nearest;
  options.alpha_mask = arguments.alpha_mask;
  if (count == 3) {
    const std::string choice = arguments.files[2];
    if (choice != "0" && choice != "1") return usage_error("the compression must be 0 or 1, not '" + choice + "'");
    options.compression = choice == "0" ? 0 : 1;
  }
  return run_frompng(arguments.files[0], arguments.files[1], options);
}

int run_diff_command(const ArtkitArguments& arguments) {
  if (arguments.mask_name != nullptr || arguments.rgba || arguments.frompng_options()) {
    return usage_error("diff takes no options");
  }
  if (arguments.files.size() != 2) return usage_error("diff takes A.art and B.art");
  return run_diff(arguments.files[0], arguments.files[1]);
}

// "artkit convert ...", parsed by CLI11; its errors name the problem, as usage errors.
int run_convert_command(int argc, const char* const argv[]) {
  ConvertOptions options;
  std::string mode = "smallest";
  CLI::App app("", "artkit convert");
  app.set_help_flag();
  app.add_flag("-r", options.recursive);
  app.add_option("-o", options.output_folder)->type_name("DIR");
  app.add_option("-j", options.threads)->type_name("N")->check(CLI::Range(1u, 1024u));
  app.add_option("--mode", mode)->check(CLI::IsMember({"raw", "packed", "smallest"}));
  app.add_flag("--lossy", options.lossy);
  app.add_flag("--dry-run", options.dry_run);
  CLI::Option* quiet = app.add_flag("-q", options.quiet);
  app.add_flag("-v", options.verbose)->excludes(quiet);
  app.add_option("PATH", options.paths)->required();
  try {
    app.parse(argc - 1, argv + 1);  // argv[1], "convert", stands for the program's name
  } catch (const CLI::ParseError& error) {
    return usage_error(std::string("convert: ") + error.what());
  }
  if (options.output_folder.empty() && app.count("-o") > 0) return usage_error("convert: -o needs a folder");
  options.mode = mode == "raw" ? ARTFILE_RAW : mode == "packed" ? ARTFILE_PACKED : ARTFILE_SMALLEST;
  return run_convert(options, usage_error);
}

}  // namespace

bool artkit_runs_many_files(int argc, const char* const argv[]) {
  return argc >= 2 && std::strcmp(argv[1], "convert") == 0;
}

namespace {

int run_command(int argc, const char* const argv[]) {
  if (argc < 2) return usage_error("no command given");
  const std::string command = argv[1];
  if (command == "--help") {
    std::printf("%s\n%s", USAGE_TEXT, HELP_TEXT);
    return ARTKIT_DONE;
  }
  if (command == "--version") {
    std::printf("artkit %s\n", ARTKIT_VERSION);
    return ARTKIT_DONE;
  }
  if (command == "convert") return run_convert_command(argc, argv);
  if (command != "info" && command != "check" && command != "topng" && command != "frompng" && command != "diff") {
    return usage_error("unknown command " + command);
  }
  ArtkitArguments arguments;
  const std::string problem = parse_arguments(argc, argv, arguments);
  if (!problem.empty()) return usage_error(problem);
  if (!obtain_art_picture()) {
    std::fprintf(stderr, "artkit: %s\n", artfile_status_text(ARTFILE_NO_MEMORY));
    return ARTKIT_FAILED;
  }
  if (command == "info" || command == "check") return run_file_list_command(command, arguments);
  if (command == "topng") return run_topng_command(arguments);
  if (command == "diff") return run_diff_command(arguments);
  return run_frompng_command(arguments);
}

}  // namespace

int run_artkit(int argc, const char* const argv[]) {
  try {
    return run_command(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "artkit: %s\n", artfile_status_text(ARTFILE_NO_MEMORY));
    return ARTKIT_FAILED;
  }
}
