#pragma once
// The private folder each browser session runs in (profile, temp files, logs), shared by the
// Chrome and Firefox launchers. The folder records its owner (pid and start time), so a later
// launch can tell the folders of a process that died without quitting and clean them up, with
// every process still running from them.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::webdriver {

// Every process a session starts inherits this variable, with the session's folder as value;
// clean-up finds them all by it, also those re-parented after their parent died.
inline constexpr const char* MARKER_VARIABLE = "VELMORA_BROWSER_ROOT";

// "VELMORA_BROWSER_ROOT=<root>", as it stands in the environment of the session's processes.
std::string marker_entry(const std::filesystem::path& root);

// A new folder "<prefix>XXXXXX" under `parent` that only the current user may open (POSIX: mode
// 0700; Windows: a protected access list naming the user alone). Throws BrowserStartError with
// `failure` and the system's reason.
std::filesystem::path make_private_folder(const std::filesystem::path& parent,
                                          std::string_view prefix, std::string_view failure);

#ifdef _WIN32
// The security descriptor of a private folder in SDDL: a protected access list (nothing
// inherited from the parent) with one entry, full access for the current user, which
// everything made inside inherits. Empty when the user cannot be told.
std::wstring private_folder_descriptor();
#endif

// A new private folder "<prefix>XXXXXX" under `parent`, owned by this process, with the given
// subfolders. Throws BrowserStartError with `failure` and the system's reason.
std::filesystem::path make_session_folder(const std::filesystem::path& parent,
                                          std::string_view prefix,
                                          std::initializer_list<const char*> subfolders,
                                          std::string_view failure);

// Ends every process started from the session's folder, then removes the folder. (On Windows
// the processes are in the launcher's job objects, which end them; only the folder is left.)
void end_session_folder(const std::filesystem::path& root) noexcept;

// Should this program end without ending the session (killed outright, crashed, a shutdown
// that does not wait), its processes are ended and its folder removed all the same, within a
// moment: on POSIX a small watcher (/bin/sh, in a process group of its own, deaf to the
// signals a terminal or a logout sends) waits on a pipe only this program holds, which closes
// however the program ends. end_session_folder() lets the watcher go. make_session_folder()
// sets one; on Windows the job objects end the processes and the next start's sweep takes the
// folder, so this does nothing there.
void guard_session_folder(const std::filesystem::path& root);

// end_session_folder() for every folder guard_session_folder() still guards: for an exit that
// cannot wait for the sessions' owners (a run still working when the program is told to end).
// Nothing on Windows, where the job objects end the processes with the program.
void end_every_session_folder() noexcept;

// Folders "<prefix>..." under `parent` (and their processes) whose owner died without quitting.
void sweep_abandoned_folders(const std::filesystem::path& parent, std::string_view prefix) noexcept;

}  // namespace velmora::webdriver
