#pragma once
// The fixed values every page step reads, and the Settings value that carries them through one
// run. Production values are the defaults; tests, benchmarks and the demo pass their own (short
// limits, loopback origins, a temporary download folder, headless browsers). Nothing here reads
// the environment to redirect the services.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::automation {

// The two production services, each a host of the government's services.gov.gr domain:
// - the document-certification service ("Ψηφιακή Βεβαίωση Εγγράφου"), which gov.gr runs on the
//   same platform as the solemn declarations and authorisations: dilosi.services.gov.gr;
// - the driving-school service of the Ministry of Transport, where schools manage their
//   candidates and their attachments: drivinglicences.services.gov.gr.
// Both are set here once. Only https is used in production; a Settings value may name other
// origins (the local simulator on 127.0.0.1), never an environment variable.
inline constexpr std::string_view CERTIFICATION_HOST = "dilosi.services.gov.gr";
inline constexpr std::string_view DRIVING_SCHOOL_HOST = "drivinglicences.services.gov.gr";

inline const std::string CERTIFICATION_ORIGIN = "https://" + std::string(CERTIFICATION_HOST);
inline const std::string DRIVING_SCHOOL_ORIGIN = "https://" + std::string(DRIVING_SCHOOL_HOST);

inline const std::string START_URL = CERTIFICATION_ORIGIN + "/start/";
inline const std::string DRIVING_SCHOOL_LOGIN_URL = DRIVING_SCHOOL_ORIGIN + "/driving-school-login";
inline const std::string DRIVING_SCHOOL_CANDIDATES_URL =
    DRIVING_SCHOOL_ORIGIN + "/driving-school/candidates";

// Time limits, in seconds.
inline constexpr double DEFAULT_TIMEOUT_SECONDS = 45;
inline constexpr double MANUAL_LOGIN_TIMEOUT_SECONDS = 300;
inline constexpr double OTP_TIMEOUT_SECONDS = 900;
inline constexpr double DOWNLOAD_TIMEOUT_SECONDS = 120;
inline constexpr double PAGE_LOAD_TIMEOUT_SECONDS = 60;
inline constexpr double SCRIPT_TIMEOUT_SECONDS = 90;
inline constexpr double POLL_INTERVAL_SECONDS = 0.5;

// Size limits, in bytes. The declaration limit is decimal ("5 MB"); the driving-school service's
// is three mebibytes ("3 MB").
inline constexpr std::uintmax_t MAX_PDF_BYTES = 5'000'000;
inline constexpr std::uintmax_t DRIVING_SCHOOL_MAX_PDF_BYTES = 3 * 1'048'576;

// The user's home folder: HOME (USERPROFILE on Windows), else the account's home directory.
std::filesystem::path home_directory();

// "Downloads/Velmora" under the user's home. A function, since the home folder is known only
// at run time.
std::filesystem::path default_download_directory();

// Velmora's folder in the user's cache: $XDG_CACHE_HOME (an absolute path), else ~/.cache, then
// "velmora"; on Windows the local application data folder, then "Velmora\\cache".
std::filesystem::path default_cache_directory();

// Same value as default_download_directory(), read once.
inline const std::filesystem::path DOWNLOAD_DIRECTORY = default_download_directory();

struct Settings {
  // Service origins: scheme, host and optional port, no trailing slash.
  std::string certification_origin = CERTIFICATION_ORIGIN;
  std::string driving_school_origin = DRIVING_SCHOOL_ORIGIN;

  std::string start_url() const { return certification_origin + "/start/"; }
  std::string driving_school_login_url() const {
    return driving_school_origin + "/driving-school-login";
  }
  std::string driving_school_candidates_url() const {
    return driving_school_origin + "/driving-school/candidates";
  }

  // Origins ("http://127.0.0.1:port") served without https on which the Taxisnet credentials may
  // still be typed: the local simulator's, in tests and the demo. Production names none, so the
  // credentials are typed only into pages served over https.
  std::vector<std::string> local_test_origins;

  // Time limits, in seconds.
  double default_timeout_seconds = DEFAULT_TIMEOUT_SECONDS;
  double manual_login_timeout_seconds = MANUAL_LOGIN_TIMEOUT_SECONDS;
  double otp_timeout_seconds = OTP_TIMEOUT_SECONDS;
  double download_timeout_seconds = DOWNLOAD_TIMEOUT_SECONDS;
  double page_load_timeout_seconds = PAGE_LOAD_TIMEOUT_SECONDS;
  double script_timeout_seconds = SCRIPT_TIMEOUT_SECONDS;
  double poll_interval_seconds = POLL_INTERVAL_SECONDS;
  // How long a file input may take to list the PDF after the keys (each of its two tries).
  double file_selection_timeout_seconds = 5;

  // The candidate upload's own limits, where a step names one shorter than the default.
  double candidate_action_timeout_seconds = 12;  // each try to find the candidates action
  double candidates_ready_timeout_seconds = 12;  // the list after the click on that action
  double query_in_address_timeout_seconds = 6;   // the typed filter reaching the address
  // The filter in the address after the filtered list was opened by its address.
  double query_in_opened_address_timeout_seconds = 10;
  double busy_timeout_seconds = 15;  // busy indicators after each filter
  // The drop zone's preview after the DevTools hand-over, and after each Send Keys attempt.
  double devtools_preview_timeout_seconds = 15;
  double file_preview_timeout_seconds = 12;
  double add_button_timeout_seconds = 4;                  // before the type is chosen again
  double add_button_after_reselect_timeout_seconds = 12;  // after it was chosen again
  double add_button_second_go_timeout_seconds = 8;        // after a stale add button
  double reselect_options_timeout_seconds = 8;            // the options when choosing again
  // After the add's dialog has closed: how long the notices are read for one that tells the
  // outcome (the service may report a failure from the page behind the dialog, seconds later).
  double add_outcome_settle_seconds = 6;
  // After a success: how long the record page is given to list the file.
  double record_check_timeout_seconds = 5;
  // A request of the driving-school page still unanswered this long when a step's wait ends
  // counts as the service not answering.
  double unanswered_request_seconds = 10;
  // After the filter reached the address, and after a page change: how long the rows shown
  // before are given to be replaced by the new ones.
  double results_refresh_timeout_seconds = 10;
  // Pages of results read at most, when the candidate list is paged.
  int max_result_pages = 10;

  // Every fixed pause of the page steps (fractions of a second, a second) is multiplied by
  // this factor: 1 in production, 0 or small in tests. See pause_for().
  double pause_scale = 1.0;
  double pause_for(double production_seconds) const { return production_seconds * pause_scale; }

  std::uintmax_t max_pdf_bytes = MAX_PDF_BYTES;
  std::uintmax_t driving_school_max_pdf_bytes = DRIVING_SCHOOL_MAX_PDF_BYTES;

  // Where both browsers save downloads and where certified PDFs are written.
  std::filesystem::path download_directory = DOWNLOAD_DIRECTORY;

  // Browser launch extras. Production leaves them empty: the browsers are found on the machine
  // and run with a window. Tests add headless flags and a private user-data folder.
  std::vector<std::string> chrome_arguments;
  std::filesystem::path chrome_binary;
  std::filesystem::path edge_binary;
  std::vector<std::string> firefox_arguments;
  bool firefox_headless = false;
  std::filesystem::path firefox_binary;
  // Where Firefox profile templates are kept (see webdriver::FirefoxOptions): the user's cache
  // folder. Tests point it at a temporary folder; empty starts every session from an empty
  // profile.
  std::filesystem::path firefox_profile_cache = default_cache_directory() / "firefox";
};

}  // namespace velmora::automation
