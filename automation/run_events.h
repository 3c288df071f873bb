#pragma once
// What a run reports for others to act on, beside its status lines: the window follows the saved
// PDF and the journal writes its row from these, never from the wording of a status line.

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace velmora::automation {

// The part of a run that was under way; a failure names it.
enum class RunStage {
  browser_start,
  certification,
  certified_pdf,
  identity,
  sign_in,
  candidate_search,
  attachment_type,
  file_upload,
};

// The stage as the history and its CSV show it.
const char* stage_label(RunStage stage);

enum class RunEventKind {
  started,             // `browser`; `upload_only` when the declaration is certified already
  pdf_saved,           // `certified_pdf`
  declaration_type,    // `declaration_type`: "theory" or "practice"
  identity_confirmed,  // `surname`, `tax_number`, `identity_source`
  upload_target,       // `record_url`, `attachment_type`
  uploaded,
  upload_declined,  // the user said no to the upload
  stopped,          // the user stopped at one of the run's questions
  failed,           // `stage`, `message`
};

// Identity sources besides those the PDF reading gives: the user typed another surname.
inline constexpr const char* SOURCE_TYPED = "typed";

struct RunEvent {
  explicit RunEvent(RunEventKind kind_ = RunEventKind::started) : kind(kind_) {}

  RunEventKind kind;
  // Which declaration: the PDF the run was started with (for an upload only, the certified PDF).
  std::filesystem::path declaration;
  std::string browser;
  bool upload_only = false;
  std::filesystem::path certified_pdf;
  std::string declaration_type;
  std::string surname;
  std::string tax_number;
  std::string identity_source;
  std::string record_url;
  std::string attachment_type;
  RunStage stage = RunStage::browser_start;
  std::string message;  // a finished Greek sentence
};

using RunEventCallback = std::function<void(const RunEvent&)>;

// Texts for errors that carry no sentence of their own.
inline constexpr const char* MESSAGE_PAGE_TIMEOUT =
    "Η σελίδα άργησε να ανταποκριθεί. Ελέγξτε τον ανοιχτό browser και δοκιμάστε ξανά.";
inline constexpr const char* MESSAGE_UNEXPECTED =
    "Παρουσιάστηκε απρόβλεπτο σφάλμα. Ο browser έμεινε ανοιχτός στο σημείο όπου σταμάτησε η "
    "διαδικασία.";

// The one sentence the user is shown for the error that ended a run: an AutomationError's own
// text, a browser that would not start with its own, a page timeout or anything else with the
// fixed sentences above.
std::string failure_message(const std::exception_ptr& error);

}  // namespace velmora::automation
