// Not written yet: Windows would start the reader with CreateProcessW, the PDF as an inherited
// handle for its standard input, in a job object whose limits (process memory, processor time,
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) bound it and end it with the program. Until then the
// declaration is read in the program itself, as before the reader existed, within the page and
// text bounds (the time and memory bounds need the reader).
#include <windows.h>

#include "pdf_identity/reader_process.h"

namespace velmora::pdf_identity::detail {

ReaderOutcome run_reader(const ReaderLaunch& /*launch*/,
                         const std::function<void(const std::string&)>& /*on_line*/) {
  return {ReaderEnd::unavailable};
}

std::filesystem::path running_program_folder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return {};
  return std::filesystem::path(std::wstring(path, length)).parent_path();
}

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

bool address_space_limit_applies() { return false; }

bool confine_reader(long /*parent_pid*/, std::uint64_t /*max_address_space*/,
                    int /*max_cpu_seconds*/) {
  return false;
}

}  // namespace velmora::pdf_identity::detail
