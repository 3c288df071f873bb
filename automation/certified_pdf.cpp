// The certified PDF turned into a file: the in-page fetch written under a free name, the
// browser's own download found in the folder, or the file the user picks.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include "automation/download_watch.h"
#include "automation/kalvor_automation.h"
#include "automation/waits.h"
#include "webdriver/path_text.h"
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace velmora::automation {

namespace fs = std::filesystem;
using webdriver::By;
using webdriver::Element;
using webdriver::WebDriver;

// ---------------------------------------------------------------------------------------------
// The download folder

namespace {

struct ListedFile {
  fs::path path;  // as listed: folder / name
  FileStamp stamp;
};

// Size and modification time from one status call (symbolic links followed).
std::optional<FileStamp> stamp_of(const fs::path& file) {
#if defined(_WIN32)
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return std::nullopt;
  const auto modified = fs::last_write_time(file, error);
  if (error) return std::nullopt;
  return FileStamp{
      size,
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()};
#else
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  return FileStamp{
      static_cast<std::uintmax_t>(status.st_size),
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
#endif
}

// The "*.pdf" entries of the folder whose status could be read, newest first.
std::vector<ListedFile> list_pdfs(const fs::path& folder) {
  std::vector<ListedFile> listed;
  fs::directory_iterator entries(folder);  // a folder that cannot be listed raises
  std::error_code error;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path path = entries->path();
    if (!matches_pdf_pattern(webdriver::path_text(path.filename()))) continue;
    if (const std::optional<FileStamp> stamp = stamp_of(path)) listed.push_back({path, *stamp});
  }
  std::stable_sort(listed.begin(), listed.end(), [](const ListedFile& a, const ListedFile& b) {
    if (a.stamp.modified_ns != b.stamp.modified_ns)
      return a.stamp.modified_ns > b.stamp.modified_ns;
    return a.path < b.path;
  });
  return listed;
}

}  // namespace

bool matches_pdf_pattern(const std::string& name) {
  constexpr std::string_view extension = ".pdf";
  if (name.empty() || name.front() == '.' || name.size() <= extension.size()) return false;
  const std::string_view tail = std::string_view(name).substr(name.size() - extension.size());
#if defined(_WIN32)
  return std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
#else
  return tail == extension;
#endif
}

DownloadSnapshot take_download_snapshot(const fs::path& folder) {
  DownloadSnapshot snapshot;
  for (const ListedFile& file : list_pdfs(folder)) {
    std::error_code error;
    const fs::path resolved = fs::canonical(file.path, error);
    if (!error) snapshot[resolved] = file.stamp;
  }
  return snapshot;
}

bool begins_with_pdf_header(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  char head[PDF_HEADER.size()] = {};
  in.read(head, static_cast<std::streamsize>(sizeof head));
  return in.gcount() == static_cast<std::streamsize>(sizeof head) &&
         std::string_view(head, sizeof head) == PDF_HEADER;
}

DownloadWatch::DownloadWatch(fs::path folder, DownloadSnapshot baseline)
    : folder_(std::move(folder)), baseline_(std::move(baseline)) {}

std::optional<fs::path> DownloadWatch::observe() {
  // A release of the followed file looks once more at once, so that its going costs no turn.
  for (int look = 0; look < 2; ++look) {
    bool followed_seen = false;
    for (const ListedFile& listed : list_pdfs(folder_)) {
      // The entry may have vanished or changed since the listing: examine it afresh.
      std::error_code error;
      const fs::path path = fs::canonical(listed.path, error);
      if (error) continue;
      if (followed_ && path != *followed_) continue;
      const std::optional<FileStamp> stamp = stamp_of(path);
      if (!stamp) continue;

      if (const auto before = baseline_.find(path);
          before != baseline_.end() && before->second == *stamp)
        continue;
      // The first new file after the click is the download it started (Firefox shows the final
      // name at once, empty; Chrome only once it is complete): one that comes later is not.
      if (!followed_) followed_ = path;
      followed_seen = true;
      if (stamp->size < PDF_HEADER.size() || !begins_with_pdf_header(path)) continue;

      Stability& record = stable_[path];
      if (record.count > 0 && record.size == stamp->size) {
        ++record.count;
      } else {
        record = {stamp->size, 1};
      }
      if (record.count >= STABLE_OBSERVATION_COUNT) return path;
    }
    if (!followed_ || followed_seen) return std::nullopt;
    // The followed file went (a cancelled download): the next new one may be the download.
    stable_.erase(*followed_);
    followed_.reset();
  }
  return std::nullopt;
}

std::string verified_pdf_name(int index) {
  if (index == 0) return "kalvor_document.pdf";
  return "kalvor_document (" + std::to_string(index) + ").pdf";
}

std::optional<fs::path> first_free_verified_pdf_path(const fs::path& folder) {
  for (int index = 0; index < VERIFIED_PDF_NAME_COUNT; ++index) {
    fs::path candidate = folder / verified_pdf_name(index);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(candidate, error);
    // Only a name known to be free is offered; one whose status cannot be read is not.
    if (status.type() == fs::file_type::not_found) return candidate;
  }
  return std::nullopt;
}

bool write_new_file(const fs::path& path, std::span<const unsigned char> bytes) {
#if defined(_WIN32)
  const int descriptor =
      ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) return false;
  bool complete = true;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const unsigned int piece =
        static_cast<unsigned int>(std::min<std::size_t>(bytes.size() - written, 1U << 30));
    const int chunk = ::_write(descriptor, bytes.data() + written, piece);
    if (chunk <= 0) {
      complete = false;
      break;
    }
    written += static_cast<std::size_t>(chunk);
  }
  if (::_close(descriptor) != 0) complete = false;
  if (!complete) ::_wunlink(path.c_str());
  return complete;
#else
  // O_EXCL: the creation fails when any entry of that name exists by now, and a symbolic link
  // planted under the name is never followed.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (descriptor < 0) return false;
  bool complete = true;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t chunk = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (chunk < 0 && errno == EINTR) continue;
    if (chunk <= 0) {
      complete = false;
      break;
    }
    written += static_cast<std::size_t>(chunk);
  }
  if (::close(descriptor) != 0) complete = false;
  if (!complete) ::unlink(path.c_str());  // a truncated PDF must not pass for the download
  return complete;
#endif
}

std::optional<std::vector<unsigned char>> decode_base64_strict(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  // Padded standard Base64 never decodes to more than three bytes per four characters.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No characters to ignore and no end pointer: any blank, line break, character outside the
  // alphabet, missing or misplaced padding, or text after the padding is refused.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// The save step

namespace {

constexpr double SAVE_CLICK_TIMEOUT_SECONDS = 30;

// The certified PDF fetched within the signed-in page, with its cookies, as a data URL.
constexpr const char* FETCH_AS_DATA_URL_SCRIPT = R"JS(
const url = arguments[0];
const done = arguments[arguments.length - 1];
fetch(url, {credentials: 'include', cache: 'no-store'})
  .then((response) => {
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return response.blob();
  })
  .then((blob) => {
    const reader = new FileReader();
    reader.onload = () => done({ok: true, dataUrl: reader.result});
    reader.onerror = () => done({ok: false, error: 'FileReader'});
    reader.readAsDataURL(blob);
  })
  .catch((error) => done({ok: false, error: String(error)}));
)JS";

const char* const DIRECT_FAILED = "Ο Chrome δεν μπόρεσε να λάβει απευθείας το βεβαιωμένο PDF";

bool is_web_address(const std::string& url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

}  // namespace

void KalvorAutomation::announce(const std::string& line) {
  if (status) status(line);
}

void KalvorAutomation::make_download_folder_again() {
  // A folder removed since the run created it is made again: the browser is about to save
  // there, and Chrome does not reliably make a missing download folder itself. A failure shows
  // later, where the folder is read.
  std::error_code folder_error;
  fs::create_directories(settings.download_directory, folder_error);
}

DownloadSnapshot KalvorAutomation::download_snapshot() {
  make_download_folder_again();
  try {
    return take_download_snapshot(settings.download_directory);
  } catch (const fs::filesystem_error&) {
    throw AutomationError("Ο φάκελος λήψεων «" + webdriver::path_text(settings.download_directory) +
                          "» δεν είναι διαθέσιμος. Ελέγξτε τον φάκελο και δοκιμάστε ξανά.");
  }
}

fs::path KalvorAutomation::wait_for_download(const DownloadSnapshot& baseline) {
  DownloadWatch watch(settings.download_directory, baseline);
  try {
    return wait_until(
        *driver, [&](WebDriver&) { return watch.observe(); }, settings.download_timeout_seconds,
        settings.poll_interval_seconds);
  } catch (const webdriver::TimeoutError&) {
    // The condition sends no WebDriver command, so this timeout can only be the watch's own.
    throw AutomationError("Δεν εντοπίστηκε αυτόματα το νέο ψηφιακά βεβαιωμένο PDF.");
  } catch (const fs::filesystem_error&) {
    // The folder went away or became unreadable while the browser saved into it: the file can
    // still be picked by hand.
    throw AutomationError("Δεν εντοπίστηκε αυτόματα το νέο ψηφιακά βεβαιωμένο PDF.");
  }
}

fs::path KalvorAutomation::next_verified_pdf_path() {
  if (std::optional<fs::path> free = first_free_verified_pdf_path(settings.download_directory))
    return *free;
  throw AutomationError("Δεν βρέθηκε διαθέσιμο όνομα για το νέο ψηφιακά βεβαιωμένο PDF.");
}

fs::path KalvorAutomation::download_pdf_through_browser(WebDriver& session,
                                                        const std::string& download_url) {
  const webdriver::Timeouts earlier = session.get_timeouts();
  nlohmann::json outcome;
  bool driver_failed = false;
  {
    // The earlier script limit comes back however the fetch ends; a refusal to restore it is
    // of no consequence for the file.
    struct RestoreScriptLimit {
      WebDriver& session;
      const webdriver::Timeouts& earlier;
      ~RestoreScriptLimit() {
        webdriver::Timeouts restore;
        restore.script_ms = earlier.script_ms;
        restore.script_unlimited = earlier.script_unlimited;
        if (!restore.script_ms && !restore.script_unlimited) return;
        try {
          session.set_timeouts(restore);
        } catch (const webdriver::WebDriverError&) {
        }
      }
    } restore{session, earlier};

    try {
      webdriver::Timeouts limit;
      limit.script_ms = std::llround(settings.script_timeout_seconds * 1000.0);
      session.set_timeouts(limit);
      outcome = session.execute_async_script(FETCH_AS_DATA_URL_SCRIPT,
                                             nlohmann::json::array({download_url}));
    } catch (const webdriver::WebDriverError&) {
      driver_failed = true;
    }
  }
  if (driver_failed) throw AutomationError(std::string(DIRECT_FAILED) + ".");

  if (!outcome.is_object() || outcome.value("ok", nlohmann::json()) != true) {
    std::string detail;
    if (outcome.is_object()) {
      const auto error = outcome.find("error");
      if (error != outcome.end() && error->is_string()) detail = error->get<std::string>();
    }
    if (detail.empty()) throw AutomationError(std::string(DIRECT_FAILED) + ".");
    throw AutomationError(std::string(DIRECT_FAILED) + ": " + detail);
  }

  std::optional<std::vector<unsigned char>> bytes;
  if (const auto data_url = outcome.find("dataUrl");
      data_url != outcome.end() && data_url->is_string()) {
    const std::string& text = data_url->get_ref<const std::string&>();
    if (const std::size_t comma = text.find(','); comma != std::string::npos)
      bytes = decode_base64_strict(std::string_view(text).substr(comma + 1));
  }
  if (!bytes || bytes->size() < PDF_HEADER.size() ||
      std::string_view(reinterpret_cast<const char*>(bytes->data()), PDF_HEADER.size()) !=
          PDF_HEADER)
    throw AutomationError("Η απευθείας λήψη δεν επέστρεψε έγκυρο PDF.");

  const fs::path target = next_verified_pdf_path();
  if (!write_new_file(target, *bytes))
    throw AutomationError("Το νέο ψηφιακά βεβαιωμένο PDF δεν μπόρεσε να αποθηκευτεί.");
  std::error_code error;
  fs::path resolved = fs::canonical(target, error);
  return error ? fs::absolute(target) : resolved;
}

fs::path KalvorAutomation::pick_verified_pdf_by_hand() {
  UiPrompt question("file", "Εντοπισμός βεβαιωμένου PDF",
                    "Δεν εντοπίστηκε αυτόματα η λήψη. Επιλέξτε χειροκίνητα το νέο ψηφιακά "
                    "βεβαιωμένο PDF που αποθηκεύτηκε.");
  const PromptResponse answer = prompt ? prompt(question) : PromptResponse{};
  const std::optional<std::string> chosen = text_of(answer);
  if (!chosen || chosen->empty())
    throw AutomationError("Δεν επιλέχθηκε το νέο ψηφιακά βεβαιωμένο PDF.");

  const char* const invalid = "Το επιλεγμένο αρχείο δεν είναι έγκυρο PDF.";
  std::string text = *chosen;
  if (text == "~" || text.starts_with("~/"))
    text = webdriver::path_text(home_directory() /
                                webdriver::path_from_text(text.substr(std::min<std::size_t>(2, text.size()))));
  std::error_code error;
  fs::path path = fs::weakly_canonical(fs::absolute(webdriver::path_from_text(text), error), error);
  if (error || !fs::is_regular_file(path, error) || error) throw AutomationError(invalid);
  std::string extension = webdriver::path_text(path.extension());
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".pdf") throw AutomationError(invalid);

  std::ifstream in(path, std::ios::binary);
  if (!in) throw AutomationError("Το επιλεγμένο PDF δεν μπορεί να διαβαστεί.");
  char head[PDF_HEADER.size()] = {};
  in.read(head, static_cast<std::streamsize>(sizeof head));
  if (in.bad()) throw AutomationError("Το επιλεγμένο PDF δεν μπορεί να διαβαστεί.");
  if (in.gcount() != static_cast<std::streamsize>(sizeof head) ||
      std::string_view(head, sizeof head) != PDF_HEADER)
    throw AutomationError(invalid);
  // Used where it lies: the user chose it, it is not copied.
  return path;
}

fs::path KalvorAutomation::save_verified_pdf(WebDriver& session) {
  // A download folder that cannot be used says so before the clerk types the code.
  (void)download_snapshot();
  announce(
      "Αναμονή ολοκλήρωσης του SMS. Μόλις εμφανιστεί η πράσινη «Αποθήκευση», θα πατηθεί "
      "αυτόματα…");

  fs::path verified_pdf;
  try {
    double save_limit = settings.otp_timeout_seconds;
    if (stop_requested) {
      // In a queue «Διακοπή» may come while the clerk is still to type the code: the wait for
      // it ends there rather than after the full quarter of an hour.
      const std::optional<bool> shown = wait_until_or_none(
          session,
          [&](WebDriver& page) {
            checkpoint();
            return !visible(page.find_elements(By::xpath, action_xpath("Αποθήκευση"))).empty();
          },
          settings.otp_timeout_seconds, settings.poll_interval_seconds);
      if (!shown) save_limit = 0;  // one more look gives the step's own message
    }
    const Element save =
        wait_unique(session, By::xpath, action_xpath("Αποθήκευση"), "Αποθήκευση", save_limit);
    const nlohmann::json href = session.element_property(save.id(), "href");
    const std::string download_url = href.is_string() ? href.get<std::string>() : std::string();

    if (chromium_family() && is_web_address(download_url)) {
      announce("Λήψη του νέου ψηφιακά βεβαιωμένου PDF χωρίς παράθυρο «Αποθήκευση ως»…");
      try {
        verified_pdf = download_pdf_through_browser(session, download_url);
      } catch (const AutomationError& direct_error) {
        announce("Η απευθείας λήψη δεν ολοκληρώθηκε (" + std::string(direct_error.what()) +
                 "). Δοκιμή με τη ρύθμιση λήψεων του Chrome…");
        // The folder may have gone while the SMS was typed, which also fails the fetch.
        const DownloadSnapshot at_click = download_snapshot();
        click_action(session, "Αποθήκευση", SAVE_CLICK_TIMEOUT_SECONDS, /*starts_download=*/true);
        verified_pdf = wait_for_download(at_click);
      }
    } else {
      // What lies in the folder when «Αποθήκευση» is pressed is not the download: a PDF saved
      // there while the clerk typed the code (which can take minutes) is someone else's.
      const DownloadSnapshot at_click = download_snapshot();
      click_action(session, "Αποθήκευση", SAVE_CLICK_TIMEOUT_SECONDS, /*starts_download=*/true);
      announce("Λήψη του νέου ψηφιακά βεβαιωμένου PDF…");
      verified_pdf = wait_for_download(at_click);
    }
  } catch (const AutomationError&) {
    verified_pdf = pick_verified_pdf_by_hand();
  }

  announce("Αποθηκεύτηκε το ψηφιακά βεβαιωμένο PDF: " + webdriver::path_text(verified_pdf.filename()));
  return verified_pdf;
}

}  // namespace velmora::automation
