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
  // A declaration of a queue that the queue's end left untouched (stopped, or the browser
  // gone): `message` says why. It is the declaration's whole run.
  not_started,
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
  // In a queue: the declaration's place (from 0) and the queue's length; -1 and 0 outside one.
  int queue_position = -1;
  int queue_length = 0;
};

using RunEventCallback = std::function<void(const RunEvent&)>;

// Raised between two steps of a run when the user asked the queue to stop; the run reports
// itself stopped.
class StopRequested : public std::exception {
 public:
  const char* what() const noexcept override { return "stop requested"; }
};

inline constexpr const char* STOPPED_BY_USER_MESSAGE =
    "Η διαδικασία σταμάτησε με «Διακοπή». Ο browser έμεινε ανοιχτός στο σημείο όπου σταμάτησε.";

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
