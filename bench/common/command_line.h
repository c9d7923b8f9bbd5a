// Reading the benchmark programs' command lines: the error that ends a program with its usage
// text, a number given to an option (checked whole and against its range), the value that follows
// an option, the FILE arguments, the options every measuring program takes, and the main() they
// share.
#pragma once

#include <charconv>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor::bench {

// A command line the program cannot run: readCommandLine() prints the message and the usage, and
// the program exits with status 2.
struct UsageError {
  std::string message;
};

// The number `text` spells for `option`, which must be all of `text` and lie in [lo, hi].
// Throws UsageError ("invalid value for --repeat: '0'") otherwise.
template <typename T>
T optionNumber(std::string_view option, std::string_view text, T lo, T hi) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi) {
    throw UsageError{"invalid value for " + std::string(option) + ": '" + std::string(text) + "'"};
  }
  return value;
}

// The word after the option at argv[i], stepping i onto it. Throws UsageError ("missing value
// for --repeat") when the option is the last word.
inline std::string_view optionValue(int argc, char** argv, int& i) {
  if (i + 1 >= argc) throw UsageError{"missing value for " + std::string(argv[i])};
  return argv[++i];
}

// A word that is no option the program knows: a FILE, added to `files`, unless it starts with '-'
// (UsageError "unknown option '--fast'").
inline void addFileArgument(std::string_view word, std::vector<std::string>& files) {
  if (word.starts_with("-")) throw UsageError{"unknown option '" + std::string(word) + "'"};
  files.emplace_back(word);
}

// What parse(argc, argv) makes of the command line. On a UsageError, writes "program: message"
// and the usage to standard error and ends the process with status 2.
template <typename Parse>
auto readCommandLine(std::string_view program, std::string_view usage, Parse parse, int argc,
                     char** argv) -> decltype(parse(argc, argv)) {
  try {
    return parse(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << program << ": " << e.message << "\n" << usage;
    std::exit(2);
  }
}

// Writes the usage to standard output and ends the process with status 0 (for -h and --help).
[[noreturn]] inline void exitWithUsage(std::string_view usage) {
  std::cout << usage;
  std::exit(0);
}

// What every measuring program's command line holds besides its own options.
struct RunOptions {
  int repeat = 3;                  // --repeat N: runs of each measure, 1 to 1000
  bool tsv = false;                // --tsv: tab-separated rows for scripts
  std::vector<std::string> files;  // FILE...: at least one
};

// Reads the whole command line. Each word is first offered to `own(word, i)`, which answers true
// when it was one of the program's own options (having read any value with optionValue); then it
// is read as --repeat N, --tsv, -h or --help (the usage, and exit 0) or a FILE. Throws UsageError
// for an unknown option, a bad value, or when no FILE is named.
template <typename Own>
RunOptions readRunOptions(int argc, char** argv, std::string_view usage, Own own) {
  RunOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (own(word, i)) continue;
    if (word == "--repeat") {
      options.repeat = optionNumber(word, optionValue(argc, argv, i), 1, 1000);
    } else if (word == "--tsv") {
      options.tsv = true;
    } else if (word == "-h" || word == "--help") {
      exitWithUsage(usage);
    } else {
      addFileArgument(word, options.files);
    }
  }
  if (options.files.empty()) throw UsageError{"no file given"};
  return options;
}

// A measuring program's whole main(): its command line read as readCommandLine() does, then
// run(options) as the exit status; an exception from run() is written as "program: message" after
// whatever progress line was on standard error, and ends the program with status 1.
template <typename Parse, typename Run>
int runProgram(std::string_view program, std::string_view usage, Parse parse, Run run, int argc,
               char** argv) {
  const auto options = readCommandLine(program, usage, parse, argc, argv);
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::cerr << "\n" << program << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace quillmoor::bench
