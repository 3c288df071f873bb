// The reader program as a child process, both sides of it: starting it with the opened PDF and
// nothing else, watching its output against a deadline, and, inside the reader, binding itself
// to its limits and to the life of the program that started it. The POSIX backend is
// reader_process_posix.cpp; a Windows one would put the reader in a job object with its memory
// and time limits, which also ends it with its parent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::pdf_identity::detail {

struct ReaderLaunch {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // argv[1..]; nothing secret, they are visible to all
  std::filesystem::path pdf;           // opened here; the reader reads it from its stdin
  std::chrono::milliseconds deadline{0};
  std::size_t max_line_bytes = 0;    // a longer line of output ends the reader
  std::size_t max_output_bytes = 0;  // as does more output than this, all lines together
};

enum class ReaderEnd {
  exited,       // the reader closed its output and exited by itself (see exit_code)
  no_file,      // the PDF could not be opened here: no reader was started
  no_program,   // the reader program is not there (or not executable)
  not_started,  // it is there, but could not be started
  deadline,     // it ran past the deadline and was killed
  cpu_limit,    // it used up its processor time
  killed,       // it died of a signal (a crash, or memory it could not have)
  too_much_output,
  unavailable,  // this platform has no reader process yet: the caller reads in its own
};

struct ReaderOutcome {
  ReaderEnd end = ReaderEnd::not_started;
  int exit_code = 0;  // for ReaderEnd::exited
  int signal = 0;     // for ReaderEnd::killed
};

// Starts the reader with the PDF as its standard input, its standard output a pipe to here,
// its standard error discarded, no other descriptor, and an environment of its own (nothing of
// this process's). Gives each line of its output to `on_line` (without the line feed) as it
// comes; once the output ends, waits for the reader to exit, within the deadline; past it the
// reader is killed. The reader never outlives this call, also when `on_line` throws.
ReaderOutcome run_reader(const ReaderLaunch& launch,
                         const std::function<void(const std::string&)>& on_line);

// The folder of the running program's executable.
std::filesystem::path running_program_folder();

// This process's id, for the reader's --parent-pid.
long current_process_id();

// False in a sanitizer build, whose shadow memory leaves no room for an address-space limit.
bool address_space_limit_applies();

// Inside the reader, first thing: no core files, the processor-time and address-space limits
// (0 leaves that one unlimited), and death with the program of `parent_pid`. False when that
// program is gone already.
bool confine_reader(long parent_pid, std::uint64_t max_address_space, int max_cpu_seconds);

}  // namespace velmora::pdf_identity::detail
