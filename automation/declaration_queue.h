#pragma once
// A queue of declarations through one browser session: each declaration's certification and
// upload in order, with the answers the queue holds, one outcome per declaration. A failed
// declaration is reported and the next one follows, unless the browser is gone; a stop asked
// for ends the current declaration after its step and leaves the rest untouched.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "automation/browser_session.h"
#include "automation/kalvor_automation.h"
#include "automation/run_events.h"
#include "automation/ui_prompt.h"

namespace velmora::automation {

struct QueuedDeclaration {
  std::filesystem::path pdf;  // validated, absolute
  // Certified by an earlier Start whose upload failed: `certified_pdf` is uploaded without a
  // new certification.
  std::filesystem::path certified_pdf;
  DeclarationAnswers answers;
  // Shown in the progress line ("Δήλωση 3 από 7 — …"): the surname, else the file's name.
  std::string label;
};

enum class DeclarationOutcome { not_started, uploaded, certified_only, failed, stopped };

struct DeclarationResult {
  DeclarationOutcome outcome = DeclarationOutcome::not_started;
  std::string message;  // a Greek sentence: the failure, or why it did not start
  std::filesystem::path certified_pdf;
};

struct QueueResult {
  std::shared_ptr<webdriver::WebDriver> driver;  // the session's browser, left open
  std::vector<DeclarationResult> declarations;   // in the queue's order
  bool stopped = false;                          // by the user
  bool browser_lost = false;
};

inline constexpr const char* NOT_STARTED_STOPPED_MESSAGE =
    "Δεν ξεκίνησε: η ουρά σταμάτησε με «Διακοπή».";
inline constexpr const char* NOT_STARTED_BROWSER_MESSAGE =
    "Δεν ξεκίνησε: ο browser έκλεισε ή σταμάτησε να αποκρίνεται.";

class DeclarationQueue {
 public:
  // Takes the session over; its credentials are wiped when run() ends, however it ends.
  DeclarationQueue(std::vector<QueuedDeclaration> declarations,
                   std::unique_ptr<BrowserSession> session, StatusCallback status,
                   PromptCallback prompt, RunEventCallback report,
                   std::shared_ptr<std::atomic<bool>> stop = {});
  virtual ~DeclarationQueue();
  DeclarationQueue(const DeclarationQueue&) = delete;
  DeclarationQueue& operator=(const DeclarationQueue&) = delete;

  // Opens the session's browser and runs every declaration in order. Raises only when the
  // browser does not start (every declaration then reported as failed with that message).
  QueueResult run();
  // The session's browser once it has started.
  std::shared_ptr<webdriver::WebDriver> driver() const;
  const BrowserSession& session() const { return *session_; }

 protected:
  // One declaration's run on the session. Virtual so that tests can script declarations.
  virtual std::unique_ptr<KalvorAutomation> make_run(const QueuedDeclaration& declaration,
                                                     BrowserSession& session);

 private:
  void report_not_started(std::size_t index, const std::string& message);
  void status_line(const std::string& line) const;

  std::vector<QueuedDeclaration> declarations_;
  std::unique_ptr<BrowserSession> session_;
  StatusCallback status_;
  PromptCallback prompt_;
  RunEventCallback report_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace velmora::automation
