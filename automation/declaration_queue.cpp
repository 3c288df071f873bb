// The queue's frame: the browser opened once, each declaration's run on it in order, the
// outcome of each, and the credentials wiped at the end.

#include "automation/declaration_queue.h"

#include <utility>

namespace velmora::automation {

// Runs a list of declarations one after another on a single browser session and records one
// outcome for each. run() opens the session, then builds a KalvorAutomation per declaration, lends
// it the session and the callbacks, and turns its result or exception into that declaration's
// entry. A failure moves on to the next entry; a stop or a lost browser marks the rest as not
// started. The stop flag is shared with the caller, and a private one stands in when none is
// given.
DeclarationQueue::DeclarationQueue(std::vector<QueuedDeclaration> declarations,
                                   std::unique_ptr<BrowserSession> session, StatusCallback status,
                                   PromptCallback prompt, RunEventCallback report,
                                   std::shared_ptr<std::atomic<bool>> stop)
    : declarations_(std::move(declarations)),
      session_(std::move(session)),
      status_(std::move(status)),
      prompt_(std::move(prompt)),
      report_(std::move(report)),
      stop_(stop ? std::move(stop) : std::make_shared<std::atomic<bool>>(false)) {}

// Covers a queue destroyed without run() having been called. session_ must not be null, here or in
// run().
DeclarationQueue::~DeclarationQueue() { session_->wipe_credentials(); }

std::shared_ptr<webdriver::WebDriver> DeclarationQueue::driver() const {
  return session_->driver();
}

void DeclarationQueue::status_line(const std::string& line) const {
  if (status_) status_(line);
}

// Sends the event itself because no KalvorAutomation exists for a skipped declaration. Positions
// are zero-based: the third of seven is reported as 2, while the status line shows 3.
void DeclarationQueue::report_not_started(std::size_t index, const std::string& message) {
  if (!report_) return;
  RunEvent event{RunEventKind::not_started};
  event.declaration = declarations_[index].pdf;
  event.browser = session_->browser_name();
  event.message = message;
  event.queue_position = static_cast<int>(index);
  event.queue_length = static_cast<int>(declarations_.size());
  report_(event);
}

std::unique_ptr<KalvorAutomation> DeclarationQueue::make_run(const QueuedDeclaration& declaration,
                                                             BrowserSession& session) {
  return std::make_unique<KalvorAutomation>(declaration.pdf, std::string(), std::string(),
                                            session.fill_credentials(), session.browser_name(),
                                            status_, prompt_, session.settings());
}

QueueResult DeclarationQueue::run() {
  // Declared before open(), so the wipe also happens when the browser fails to start.
  struct Wipe {
    BrowserSession& session;
    ~Wipe() { session.wipe_credentials(); }
  } wipe{*session_};

  QueueResult result;
  // Sized up front, so entries match declarations_ by index and the reference taken in the loop
  // stays valid.
  result.declarations.resize(declarations_.size());
  const int length = static_cast<int>(declarations_.size());

  try {
    session_->open();
  } catch (...) {
    // No browser: every declaration fails with the reason, each on its own journal row.
    const std::string message = failure_message(std::current_exception());
    // The started and failed pair that a run would send is sent from here, as no run is created.
    for (std::size_t i = 0; i < declarations_.size(); ++i) {
      if (report_) {
        RunEvent started{RunEventKind::started};
        started.declaration = declarations_[i].pdf;
        started.browser = session_->browser_name();
        started.queue_position = static_cast<int>(i);
        started.queue_length = length;
        report_(started);
        RunEvent failed{RunEventKind::failed};
        failed.declaration = declarations_[i].pdf;
        failed.stage = RunStage::browser_start;
        failed.message = message;
        failed.queue_position = static_cast<int>(i);
        failed.queue_length = length;
        report_(failed);
      }
      result.declarations[i] = {DeclarationOutcome::failed, message, {}};
    }
    throw;
  }
  result.driver = session_->driver();

  for (std::size_t i = 0; i < declarations_.size(); ++i) {
    // Once the browser is lost the flag is no longer read, so the remaining declarations all carry
    // the same reason.
    if (!result.browser_lost && stop_->load()) result.stopped = true;
    if (result.stopped || result.browser_lost) {
      const char* why = result.stopped ? NOT_STARTED_STOPPED_MESSAGE : NOT_STARTED_BROWSER_MESSAGE;
      result.declarations[i] = {DeclarationOutcome::not_started, why, {}};
      report_not_started(i, why);
      continue;
    }
    const QueuedDeclaration& declaration = declarations_[i];
    status_line("Δήλωση " + std::to_string(i + 1) + " από " + std::to_string(length) + " — " +
                declaration.label);

    // Kept outside the try block because the last handler still asks it about the browser.
    std::unique_ptr<KalvorAutomation> run = make_run(declaration, *session_);
    if (!declaration.certified_pdf.empty()) {
      run->pdf_path = declaration.certified_pdf;
      run->upload_only = true;
    }
    // Borrowed pointer: the run takes its driver from the session instead of starting a browser.
    run->browser_session = session_.get();
    // Setting answers also skips the yes/no upload question after certification.
    run->answers = declaration.answers;
    run->report = report_;
    run->queue_position = static_cast<int>(i);
    run->queue_length = length;
    run->stop_requested = [stop = stop_] { return stop->load(); };

    DeclarationResult& outcome = result.declarations[i];
    try {
      const AutomationResult done = run->run();
      outcome.certified_pdf = done.verified_pdf;
      // A cancelled upload counts as stopped for this declaration alone; the queue goes on.
      outcome.outcome =
          done.uploaded_to_student ? DeclarationOutcome::uploaded : DeclarationOutcome::stopped;
      outcome.message = done.message;
    } catch (const StopRequested&) {
      outcome.outcome = DeclarationOutcome::stopped;
      outcome.message = STOPPED_BY_USER_MESSAGE;
      result.stopped = true;
    } catch (...) {
      outcome.outcome = DeclarationOutcome::failed;
      outcome.message = failure_message(std::current_exception());
      // The session is probed only when the run has not already noticed the loss.
      if (run->browser_was_lost() || !session_->browser_answers()) result.browser_lost = true;
    }
  }
  if (result.browser_lost) result.driver.reset();
  return result;
}

}  // namespace velmora::automation
