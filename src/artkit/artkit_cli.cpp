/*
 * Parses artkit's command line with CLI11 and hands each command to its runner: info, check and
 * diff through one plain parser, topng and frompng in a single-file or a many-files form, convert
 * always in the many-files form. Which form topng and frompng take is settled before parsing, by
 * names_output_folder scanning for -o, so each form builds its own parser. The single-file forms
 * also accept the many-files options, only to refuse them with a message that points to -o DIR.
 * Every problem goes through usage_error, and checks run in a fixed order, the first problem found
 * being the one reported.
 */
#include "artkit/artkit_cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "artfile.h"
#include "artkit/artkit_batch.hpp"
#include "artkit/artkit_commands.hpp"
#include "messages/messages.hpp"
#include "messages/printable_name.hpp"
#include "platform/output_file.hpp"

#ifndef ARTKIT_VERSION
#define ARTKIT_VERSION "unknown"
#endif

namespace {

// Printed after the problem by each usage error, and before HELP_TEXT by --help.
constexpr const char* USAGE_TEXT =
    "Usage: artkit info FILE...\n"
    "       artkit check FILE...\n"
    "       artkit topng IN.art OUT.png [--mask MASK.png | --rgba | --size N] [--no-sync]\n"
    "       artkit topng -o DIR [-r] [-j N] [--mask | --rgba | --size N] [--dry-run] [--no-sync] [-q|-v] PATH...\n"
    "       artkit frompng IN.png OUT.art [--palette REF] [--nearest] [--mask MASK.png | --alpha-mask] [0|1]\n"
    "       artkit frompng IN.png OUT.art --quantize [--colors N] [--dither none|fs|ordered|auto]\n"
    "                      [--dither-strength X] [--fixed REF[:FIRST-LAST]] [--fit WxH | --size WxH[:cover]]\n"
    "                      [--alpha-threshold T] [0|1]\n"
    "       artkit frompng -o DIR [-r] [-j N] [--palette REF|FOLDER] [--nearest] [--mask | --alpha-mask]\n"
    "                      [--mode raw|packed|smallest] [--dry-run] [--no-sync] [-q|-v] PATH...\n"
    "       artkit frompng -o DIR [-r] [-j N] --quantize [quantize options] [--shared-palette]\n"
    "                      [--mode raw|packed|smallest] [--dry-run] [--no-sync] [-q|-v] PATH...\n"
    "       artkit diff A.art B.art\n"
    "       artkit convert [-r] [-o DIR] [-j N] [--mode raw|packed|smallest] [--lossy]\n"
    "                      [--dry-run] [--no-sync] [-q|-v] PATH...\n"
    "       artkit --help | --version\n";

constexpr const char* HELP_TEXT =
    "Looks at, checks and converts .ART pictures, the files pixconv reads and writes.\n"
    "\n"
    "  info      for each file, how it is stored: size, planes, where it ends\n"
    "  check     names each file that pixconv rejects or that ends early\n"
    "  topng     writes the picture as an indexed PNG (OUT.png '-': standard output);\n"
    "            --mask also writes the mask plane as an 8-bit greyscale PNG,\n"
    "            --rgba writes one RGBA PNG for viewing instead (mask 0 transparent),\n"
    "            --size N that RGBA PNG fitted within N x N pixels, never enlarged,\n"
    "            areas averaged (a thumbnail); --no-sync as convert's\n"
    "  frompng   makes a .ART file from an indexed PNG and, with --mask, a greyscale\n"
    "            mask of the same size; 0 stores both planes raw, 1 packed, and\n"
    "            without either the smallest, as pixconv chooses; --palette REF\n"
    "            (a .ART file or an indexed PNG) takes any PNG, each colour mapped to\n"
    "            REF's entry of that colour (--nearest: the nearest entry), and\n"
    "            --alpha-mask makes the mask from the PNG's transparency;\n"
    "            --quantize takes any PNG (up to 16777216 pixels), fits it to\n"
    "            64000 pixels and makes a palette of --colors entries (default 256)\n"
    "            on the 6-bit grid, dithered by --dither (default auto, strength\n"
    "            0.75), with --fixed REF's entries kept at their indexes; alpha\n"
    "            below --alpha-threshold (default 128) is transparent\n"
    "  diff      whether two .ART files hold the same picture, and what differs;\n"
    "            status 0 same, 1 different, 2 a file cannot be read\n"
    "  convert   rewrites many .ART files as pixconv would, on every core: each file\n"
    "            in place, or with -o into DIR (F/x/y.art of a folder F given goes\n"
    "            to DIR/x/y.art); -r walks folders for .art names; --mode (default\n"
    "            smallest); in place, a file whose picture would change (palette low\n"
    "            bits, bytes after the last row, a short file padded) is left as it\n"
    "            is unless --lossy; --dry-run writes nothing and says on standard\n"
    "            output what each file would become; -j threads (default: one per\n"
    "            core); -q only problems, -v a line per file; a summary at the end;\n"
    "            --no-sync does not flush the outputs to the disk (scratch outputs:\n"
    "            a crash or power cut may then leave them empty)\n"
    "\n"
    "topng and frompng with -o DIR convert many files as convert does, with its -r,\n"
    "-j, --dry-run, --no-sync, -q and -v: x/a.art becomes DIR/x/a.png and, with --mask, the\n"
    "mask plane DIR/x/a.mask.png; frompng makes DIR/x/a.art of x/a.png, taking\n"
    "x/a.mask.png as its mask with --mask, storing the planes by --mode, and a\n"
    "--palette FOLDER gives each PNG the REF FOLDER/x/a.art; --quantize quantises\n"
    "each file as the single-file form does, or with --shared-palette to one palette\n"
    "made of the colours of all of them.\n"
    "\n"
    "Messages go to standard error, each naming its file. Exit status: 0 done,\n"
    "1 a file failed (or check found one), 2 a usage error. See artkit(1).\n";

// What the options of the many-files forms are called in messages.
constexpr const char* BATCH_FLAGS = "-r, -j, -q, -v, --dry-run and --no-sync";

// Standard output is flushed first, so anything already printed there comes out before the message
// when both streams share a terminal.
int usage_error(const std::string& problem) {
  std::fflush(stdout);
  std::fprintf(stderr, "artkit: %s\n%s", problem.c_str(), USAGE_TEXT);
  return ARTKIT_BAD_USAGE;
}

// A command's parser: no help flag of its own (artkit --help covers all), and options it does
// not know left for parse_command to name as before.
void prepare(CLI::App& app) {
  // Called with no arguments this removes the help flag, so a --help after a command lands in
  // remaining() and is named as an unknown option.
  app.set_help_flag();
  // Unknown words go to remaining() instead of failing the parse, so parse_command chooses their
  // message.
  app.allow_extras();
  // CLI11 takes "/name" for an option on Windows unless told not to; there it is a path from the
  // drive's root, as it is a path everywhere else.
  app.allow_windows_style_options(false);
}

// Parses argv[2...]; "" or what is wrong. An option the command does not take is named by
// `foreign` when it says something about it, else as an unknown option.
std::string parse_command(CLI::App& app, int argc, const char* const argv[],
                          std::string (*foreign)(const std::string& option) = nullptr) {
  try {
    app.parse(argc - 1, argv + 1);  // argv[1], the command, stands for the program's name
  } catch (const CLI::ArgumentMismatch& error) {
    const std::string text = error.what();
    // A mismatch whose text begins with the option's name and a colon and mentions " missing" is
    // reworded; any other keeps the parser's text after the command's name.
    for (const std::string option : {"--mask", "--palette"}) {
      if (text.rfind(option + ": ", 0) == 0 && text.find(" missing") != std::string::npos) {
        return option + " needs a file name";
      }
    }
    return std::string(argv[1]) + ": " + text;
  } catch (const CLI::ParseError& error) {
    return std::string(argv[1]) + ": " + error.what();
  }
  // Only words that look like options count: positional leftovers are passed over, and so is "-"
  // alone, which names standard output; the first option-like word decides the message.
  for (const std::string& extra : app.remaining()) {
    if (extra.size() < 2 || extra[0] != '-') continue;
    const std::string problem = foreign != nullptr ? foreign(extra) : "";
    return problem.empty() ? "unknown option " + extra : problem;
  }
  return "";
}

// The options that the many-files forms share but for -o and the paths.
void add_batch_flags(CLI::App& app, BatchOptions& batch) {
  app.add_flag("-r", batch.recursive);
  // -j must be 1 to 1024 when given; without it threads stays 0, one per core.
  app.add_option("-j", batch.threads)->type_name("N")->check(CLI::Range(1u, 1024u));
  app.add_flag("--dry-run", batch.dry_run);
  app.add_flag("--no-sync", batch.no_sync);
  CLI::Option* quiet = app.add_flag("-q", batch.quiet);
  // -v together with -q fails the parse.
  app.add_flag("-v", batch.verbose)->excludes(quiet);
}

void add_batch_options(CLI::App& app, BatchOptions& batch) {
  add_batch_flags(app, batch);
  app.add_option("-o", batch.output_folder)->type_name("DIR");
  app.add_option("PATH", batch.paths)->required();
}

// "" or why the many-files form's -o cannot be used.
std::string output_folder_problem(const char* command, const BatchOptions& batch) {
  // Reached when -o was seen but gave an empty folder, as -o "" does.
  return batch.output_folder.empty() ? std::string(command) + ": -o needs a folder" : "";
}

// True when a short option word such as "-o", "-oDIR" or "-ro" gives -o.
bool gives_output_folder(const std::string& word) {
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word[i] == 'o') return true;
    if (std::strchr("rqv", word[i]) == nullptr) return false;
  }
  return false;
}

// topng and frompng take many files when -o DIR is given. In the single-file form --mask and
// --palette take a name, which is passed over (unless it looks like an option).
bool names_output_folder(int argc, const char* const argv[]) {
  // Starts after the command. The word after --mask, --palette or --fixed is skipped as that
  // option's name unless it begins with '-', so "--mask -o" still finds -o; "--" ends the search,
  // since what follows is only paths.
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return false;
    if ((word == "--mask" || word == "--palette" || word == "--fixed") && i + 1 < argc && argv[i + 1][0] != '-') {
      ++i;
    } else if (gives_output_folder(word)) {
      return true;
    }
  }
  return false;
}

// The commands that take files and no options: info, check and diff.
int run_plain_command(int argc, const char* const argv[]) {
  const std::string command = argv[1];
  std::vector<std::string> files;
  CLI::App app;
  prepare(app);
  app.add_option("FILE", files);
  const std::string problem = parse_command(app, argc, argv, nullptr);
  if (!problem.empty()) {
    // Any unknown option is reported as the command taking none; other parse problems keep their
    // own text.
    return usage_error(problem.rfind("unknown option ", 0) == 0 ? command + " takes no options" : problem);
  }
  std::vector<const char*> names;
  names.reserve(files.size());
  // The names point into `files`, which outlives the runner's call.
  for (const std::string& file : files) names.push_back(file.c_str());
  if (command == "diff") {
    // diff takes exactly two files; info and check any number from one.
    if (names.size() != 2) return usage_error("diff takes A.art and B.art");
    return run_diff(names[0], names[1]);
  }
  if (names.empty()) return usage_error(command + " needs at least one file");
  return command == "info" ? run_info(names) : run_check(names);
}

// What topng says of frompng's options, and frompng of topng's.
std::string frompng_option_to_topng(const std::string& option) {
  if (option == "--palette" || option == "--nearest" || option == "--alpha-mask") {
    return "--palette, --nearest and --alpha-mask are frompng's";
  }
  return "";
}

std::string topng_option_to_frompng(const std::string& option) {
  return option == "--rgba" ? "frompng takes no --rgba" : "";
}

// The options of the many-files forms given to a single-file form: "" or the usage problem.
// topng's single-file form takes --no-sync too: a thumbnail is scratch.
std::string batch_flags_problem(const char* command, const CLI::App& app, const BatchOptions& batch,
                                bool takes_no_sync = false) {
  const bool given = batch.recursive || batch.dry_run || (batch.no_sync && !takes_no_sync) || batch.quiet ||
                     batch.verbose || app.count("-j") > 0;
  const std::string flags = takes_no_sync ? "-r, -j, -q, -v and --dry-run" : BATCH_FLAGS;
  return given ? std::string(command) + ": " + flags + " go with -o DIR" : "";
}

// topng's --size N: fit within N x N.
void add_size_option(CLI::App& app, std::int32_t& size) { app.add_option("--size", size)->type_name("N"); }

// "" or why topng's --size cannot be taken.
std::string size_problem(const CLI::App& app, std::int32_t size) {
  return app.count("--size") > 0 && size < 1 ? "topng: --size N must be at least 1" : "";
}

// Reached only when names_output_folder found -o. Checks run parse, folder, --size, then the
// options --mask excludes; here --mask is a flag, each mask going beside its PNG.
int run_topng_files(int argc, const char* const argv[]) {
  BatchOptions batch;
  TopngBatchOptions options;
  CLI::App app;
  prepare(app);
  add_batch_options(app, batch);
  app.add_flag("--mask", options.mask);
  app.add_flag("--rgba", options.rgba);
  add_size_option(app, options.size);
  std::string problem = parse_command(app, argc, argv, frompng_option_to_topng);
  if (problem.empty()) problem = output_folder_problem("topng", batch);
  if (problem.empty()) problem = size_problem(app, options.size);
  if (!problem.empty()) return usage_error(problem);
  if (options.mask && options.rgba) return usage_error("--mask and --rgba exclude each other");
  if (options.mask && options.size > 0) return usage_error("--mask and --size exclude each other");
  return run_topng_batch(batch, options, usage_error);
}

// A single-file option that names one file: every use is kept, so that giving it twice can be
// refused rather than the last one silently winning.
void add_named_file(CLI::App& app, const std::string& option, const std::string& shown_as,
                    std::vector<std::string>& names) {
  // TakeAll keeps every occurrence and allow_extra_args(false) takes one word each time, so the
  // words after it stay positional.
  app.add_option(option, names)
      ->type_name(shown_as)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
}

int run_topng_command(int argc, const char* const argv[]) {
  // The form is chosen before parsing, so each form has its own option set.
  if (names_output_folder(argc, argv)) return run_topng_files(argc, argv);
  std::vector<std::string> files;
  std::vector<std::string> masks;
  TopngOptions options;
  BatchOptions misplaced;
  CLI::App app;
  prepare(app);
  app.add_option("FILE", files);
  add_named_file(app, "--mask", "MASK.png", masks);
  app.add_flag("--rgba", options.rgba);
  add_size_option(app, options.size);
  // The many-files flags are parsed only so batch_flags_problem can say they need -o DIR; only
  // --no-sync is honoured here.
  add_batch_flags(app, misplaced);
  std::string problem = parse_command(app, argc, argv, frompng_option_to_topng);
  if (problem.empty()) problem = batch_flags_problem("topng", app, misplaced, true);
  if (problem.empty()) problem = size_problem(app, options.size);
  if (!problem.empty()) return usage_error(problem);
  if (masks.size() > 1) return usage_error("--mask is given twice");
  if (files.size() != 2) return usage_error("topng takes IN.art and OUT.png");
  options.mask_name = masks.empty() ? nullptr : masks[0].c_str();
  if (options.rgba && options.mask_name != nullptr) return usage_error("--mask and --rgba exclude each other");
  if (options.size > 0 && options.mask_name != nullptr) return usage_error("--mask and --size exclude each other");
  const std::string& png_name = files[1];
  // An output ending in ART_SUFFIX is refused before anything is read.
  if (has_suffix(png_name, ART_SUFFIX))  // a picture, which a PNG must not overwrite
    return usage_error("topng writes a PNG, and " + printable_name(png_name) +
                       " names a .ART file (for many files: topng -o DIR)");
  // Standard output carries one PNG only, so "-" for both is refused.
  if (options.mask_name != nullptr && png_name == "-" && masks[0] == "-") {
    return usage_error("only one of OUT.png and MASK.png can be standard output");
  }
  // Set before run_topng writes anything.
  if (misplaced.no_sync) stop_flushing_outputs();
  return run_topng(files[0].c_str(), png_name.c_str(), options);
}

// --mode's words, for convert and frompng -o DIR alike.
const std::vector<std::string> MODE_NAMES = {"raw", "packed", "smallest"};

// The storage --mode names: ARTFILE_STORE_RAW, _PACKED or _SMALLEST, in MODE_NAMES' order.
std::uint32_t storage_named(const std::string& mode) {
  // The position in MODE_NAMES is the storage constant itself, as the static_assert pins down; an
  // unlisted word gives smallest, though every parser that calls this checks the word against
  // MODE_NAMES.
  const auto found = std::find(MODE_NAMES.begin(), MODE_NAMES.end(), mode);
  static_assert(ARTFILE_STORE_RAW == 0 && ARTFILE_STORE_PACKED == 1 && ARTFILE_STORE_SMALLEST == 2);
  if (found == MODE_NAMES.end()) return ARTFILE_STORE_SMALLEST;
  return static_cast<std::uint32_t>(found - MODE_NAMES.begin());
}

// frompng's flags for its mapping of colours, in both forms; --palette takes a name in each.
void add_frompng_flags(CLI::App& app, bool& nearest, bool& alpha_mask) {
  app.add_flag("--nearest", nearest);
  app.add_flag("--alpha-mask", alpha_mask);
}

// The many-files forms' storage: raw, packed or smallest.
void add_mode_option(CLI::App& app, std::string& mode) {
  app.add_option("--mode", mode)->check(CLI::IsMember(MODE_NAMES));
}

// frompng --quantize's options as given, before they are checked.
struct QuantizeWords {
  bool quantize = false;
  int colours = quantize::MAX_ENTRIES;
  std::string dither = "auto";
  double strength = 0.75;
  std::vector<std::string> fixed;
  std::string fit;
  std::string size;
  int alpha_threshold = 128;
};

void add_quantize_options(CLI::App& app, QuantizeWords& words) {
  app.add_flag("--quantize", words.quantize);
  app.add_option("--colors", words.colours)->type_name("N")->check(CLI::Range(2, quantize::MAX_ENTRIES));
  app.add_option("--dither", words.dither)->check(CLI::IsMember(DITHER_NAMES));
  app.add_option("--dither-strength", words.strength)->type_name("X")->check(CLI::Range(0.0, 1.0));
  // One name an occurrence, so that the many-files form's PATHs after it stay PATHs.
  app.add_option("--fixed", words.fixed)->type_name("REF[:FIRST-LAST]")->allow_extra_args(false);
  app.add_option("--fit", words.fit)->type_name("WxH");
  app.add_option("--size", words.size)->type_name("WxH[:contain|:cover]");
  app.add_option("--alpha-threshold", words.alpha_threshold)->type_name("T")->check(CLI::Range(0, 255));
}

// "W x H" written WxH, each side 1 to the format's largest; false when it is not.
bool read_size(const std::string& text, quantize::Size& size) {
  // sscanf must fill exactly three fields: "320x200" does, "320x200y" fills four, "320X200" has
  // the wrong separator. The character check then refuses what sscanf would let through, such as
  // the sign in "+320x200".
  int width = 0;
  int height = 0;
  char x = 0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &width, &x, &height, &extra) != 3 || x != 'x') return false;
  if (text.find_first_not_of("0123456789x") != std::string::npos) return false;
  // Each side is bounded alone; their product is not checked here.
  if (width < 1 || height < 1 || width > ARTFILE_MAX_SIDE || height > ARTFILE_MAX_SIDE) return false;
  size = {width, height};
  return true;
}

// --size WxH[:contain|:cover] into the request; "" or what is wrong.
std::string take_exact_size(const std::string& text, QuantizeRequest& request) {
  // No colon means contain. "320x200:cover" gives a 320 by 200 bound with cover, while "320x200:"
  // leaves an empty word and is refused.
  const std::size_t colon = text.find(':');
  const std::string how = colon == std::string::npos ? "contain" : text.substr(colon + 1);
  if (!read_size(text.substr(0, colon), request.bound) || (how != "contain" && how != "cover")) {
    return "--size takes WxH, WxH:contain or WxH:cover, not '" + text + "'";
  }
  // The area is multiplied in 64 bits and may not pass ARTFILE_MAX_PIXELS.
  if (std::int64_t{request.bound.width} * request.bound.height > ARTFILE_MAX_PIXELS) {
    return "--size " + text.substr(0, colon) + " is over 64000 pixels";
  }
  request.exact_size = true;
  request.cover = how == "cover" ? quantize::Cover::cover : quantize::Cover::contain;
  return "";
}

// --fixed REF[:FIRST-LAST]: a name that ends in :FIRST-LAST (digits) gives the entries.
std::string take_fixed(const std::string& text, FrompngOptions& options, std::string& name) {
  // The last colon decides: what follows it is a range only if it is digits and dashes, so
  // "dir:pal.art" stays a whole name. "pal.art:16-31" gives the name pal.art and entries 16 to 31;
  // "pal.art:5" looks like a range, but sscanf fills one field, so it is refused.
  name = text;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return "";
  const std::string range = text.substr(colon + 1);
  if (range.empty() || range.find_first_not_of("0123456789-") != std::string::npos) return "";
  int first = 0;
  int last = 0;
  char dash = 0;
  char extra = 0;
  if (std::sscanf(range.c_str(), "%d%c%d%c", &first, &dash, &last, &extra) != 3 || dash != '-' || first > last ||
      last > quantize::MAX_ENTRIES - 1) {
    return "--fixed takes REF or REF:FIRST-LAST with 0 <= FIRST <= LAST <= 255, not '" + range + "'";
  }
  name = text.substr(0, colon);
  options.fixed_first = first;
  options.fixed_last = last;
  return "";
}

// The quantiser's options into `options`; "" or what is wrong. `fixed_name` holds --fixed's name.
std::string take_quantize_words(const CLI::App& app, const QuantizeWords& words, FrompngOptions& options,
                                std::string& fixed_name) {
  const char* const own[] = {"--colors", "--dither", "--dither-strength", "--fixed",
                             "--fit",    "--size",   "--alpha-threshold"};
  // Without --quantize any of its own options is a usage problem; with it, the mapping options
  // are.
  if (!words.quantize) {
    for (const char* option : own) {
      if (app.count(option) > 0) return std::string(option) + " goes with --quantize";
    }
    return "";
  }
  for (const char* option : {"--palette", "--nearest", "--mask", "--alpha-mask"}) {
    if (app.count(option) > 0) return std::string("--quantize makes its own palette and mask: it takes no ") + option;
  }
  // The order of these checks decides which problem is named when several apply.
  if (!words.fit.empty() && !words.size.empty()) return "--fit and --size exclude each other";
  if (words.fixed.size() > 1) return "--fixed is given twice";
  QuantizeRequest& request = options.request;
  if (!words.fit.empty() && !read_size(words.fit, request.bound)) return "--fit takes WxH, not '" + words.fit + "'";
  if (!words.size.empty()) {
    std::string problem = take_exact_size(words.size, request);
    if (!problem.empty()) return problem;
  }
  if (!words.fixed.empty()) {
    std::string problem = take_fixed(words.fixed[0], options, fixed_name);
    if (!problem.empty()) return problem;
  }
  // These settings and options.quantize are set only once every check has passed, though a --fit
  // or --size bound may already be in the request.
  request.options.entries = words.colours;
  dither_named(words.dither, request.options.dither);  // one of DITHER_NAMES: the parser checked it
  request.options.dither_strength = words.strength;
  request.options.alpha_threshold = words.alpha_threshold;
  options.quantize = true;
  return "";
}

int run_frompng_files(int argc, const char* const argv[]) {
  BatchOptions batch;
  FrompngBatchOptions options;
  std::string mode = "smallest";
  CLI::App app;
  prepare(app);
  add_batch_options(app, batch);
  app.add_option("--palette", options.palette)->type_name("REF");
  add_frompng_flags(app, options.nearest, options.alpha_mask);
  app.add_flag("--mask", options.mask);
  add_mode_option(app, mode);
  QuantizeWords quantize_words;
  add_quantize_options(app, quantize_words);
  app.add_flag("--shared-palette", options.shared_palette);
  std::string problem = parse_command(app, argc, argv, topng_option_to_frompng);
  if (problem.empty()) problem = output_folder_problem("frompng", batch);
  // --palette given with an empty value.
  if (problem.empty() && app.count("--palette") > 0 && options.palette.empty()) problem = "--palette needs a name";
  if (problem.empty()) problem = take_quantize_words(app, quantize_words, options.quantizing, options.fixed);
  if (problem.empty() && options.shared_palette && !options.quantizing.quantize)
    problem = "--shared-palette goes with --quantize";
  if (!problem.empty()) return usage_error(problem);
  // fixed_name points into options.fixed, valid as long as `options`, which run_frompng_batch
  // receives whole.
  options.quantizing.fixed_name = options.fixed.empty() ? nullptr : options.fixed.c_str();
  // Checked after the usage problems above, which take precedence.
  if (options.mask && options.alpha_mask) return usage_error("--mask and --alpha-mask exclude each other");
  options.storage = storage_named(mode);
  return run_frompng_batch(batch, options, usage_error);
}

int run_frompng_command(int argc, const char* const argv[]) {
  if (names_output_folder(argc, argv)) return run_frompng_files(argc, argv);
  std::vector<std::string> files;
  std::vector<std::string> masks;
  std::vector<std::string> palettes;
  std::string mode;
  FrompngOptions options;
  BatchOptions misplaced;
  QuantizeWords quantize_words;
  std::string fixed_name;
  CLI::App app;
  prepare(app);
  app.add_option("FILE", files);
  add_named_file(app, "--mask", "MASK.png", masks);
  add_named_file(app, "--palette", "REF", palettes);
  add_frompng_flags(app, options.nearest, options.alpha_mask);
  add_quantize_options(app, quantize_words);
  // --mode is parsed here only to be refused, so any word is taken for it.
  app.add_option("--mode", mode);
  add_batch_flags(app, misplaced);
  bool shared_palette = false;
  app.add_flag("--shared-palette", shared_palette);
  std::string problem = parse_command(app, argc, argv, topng_option_to_frompng);
  // The many-files-only options are refused in this order: --shared-palette, the batch flags, then
  // --mode.
  if (problem.empty() && shared_palette) problem = "--shared-palette goes with -o DIR: one palette for many files";
  if (problem.empty()) problem = batch_flags_problem("frompng", app, misplaced);
  if (problem.empty() && app.count("--mode") > 0)
    problem = "frompng: --mode goes with -o DIR; IN.png OUT.art takes 0 or 1";
  if (problem.empty()) problem = take_quantize_words(app, quantize_words, options, fixed_name);
  if (!problem.empty()) return usage_error(problem);
  options.fixed_name = fixed_name.empty() ? nullptr : fixed_name.c_str();
  if (masks.size() > 1) return usage_error("--mask is given twice");
  if (palettes.size() > 1) return usage_error("--palette is given twice");
  options.mask_name = masks.empty() ? nullptr : masks[0].c_str();
  options.palette_name = palettes.empty() ? nullptr : palettes[0].c_str();
  if (options.mask_name != nullptr && options.alpha_mask) {
    return usage_error("--mask and --alpha-mask exclude each other");
  }
  // Two names or three, the third being the compression: "0" raw, "1" packed; without it
  // options.storage keeps FrompngOptions' own value.
  const std::size_t count = files.size();
  if (count != 2 && count != 3) return usage_error("frompng takes IN.png, OUT.art and perhaps 0 or 1");
  if (count == 3) {
    const std::string& choice = files[2];
    if (choice != "0" && choice != "1") return usage_error("the compression must be 0 or 1, not '" + choice + "'");
    options.storage = choice == "0" ? ARTFILE_STORE_RAW : ARTFILE_STORE_PACKED;
  }
  return run_frompng(files[0].c_str(), files[1].c_str(), options);
}

// "artkit convert ...": every file in place, or into -o DIR.
int run_convert_command(int argc, const char* const argv[]) {
  BatchOptions batch;
  ConvertOptions options;
  std::string mode = "smallest";
  CLI::App app;
  prepare(app);
  add_batch_options(app, batch);
  add_mode_option(app, mode);
  app.add_flag("--lossy", options.lossy);
  // With no other form to point to, convert names each foreign option as unknown.
  const std::string problem = parse_command(app, argc, argv);
  if (!problem.empty()) return usage_error(problem);
  // -o with an empty value is refused; without -o each file is rewritten in place.
  if (batch.output_folder.empty() && app.count("-o") > 0) return usage_error("convert: -o needs a folder");
  options.storage = storage_named(mode);
  return run_convert(batch, options, usage_error);
}

// Only argv[1] is compared with --help and --version; both print to standard output and return
// ARTKIT_DONE.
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
  if (command == "topng") return run_topng_command(argc, argv);
  if (command == "frompng") return run_frompng_command(argc, argv);
  if (command == "info" || command == "check" || command == "diff") return run_plain_command(argc, argv);
  // Any other first word, an option included, is an unknown command.
  return usage_error("unknown command " + command);
}

}  // namespace

// Answers the question run_command's dispatch asks, without parsing or printing: convert always
// runs many files, topng and frompng only when names_output_folder finds -o.
bool artkit_runs_many_files(int argc, const char* const argv[]) {
  if (argc < 2) return false;
  const std::string command = argv[1];
  return command == "convert" || ((command == "topng" || command == "frompng") && names_output_folder(argc, argv));
}

// Only std::bad_alloc is caught, reported after flushing standard output, with ARTKIT_FAILED;
// other exceptions pass on.
int run_artkit(int argc, const char* const argv[]) {
  try {
    return run_command(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "artkit: %s\n", OUT_OF_MEMORY_MESSAGE);
    return ARTKIT_FAILED;
  }
}
