#pragma once
// The few choices of the clerk that the program keeps between uses, in an INI file beside the
// run journal (never the credentials: those have their own protected store).

#include <filesystem>

namespace velmora::app {

inline constexpr const char* SETTINGS_FILE_NAME = "settings.ini";

// How many days of history are kept; `fallback` when the file or the value is missing or out
// of range.
int load_history_days(const std::filesystem::path& settings_file, int fallback);
// False when the file could not be written.
bool save_history_days(const std::filesystem::path& settings_file, int days);

inline constexpr int MIN_HISTORY_DAYS = 1;
inline constexpr int MAX_HISTORY_DAYS = 3650;

}  // namespace velmora::app
