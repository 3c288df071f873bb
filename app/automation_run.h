#pragma once
// The seam between the window and a run: the window asks a factory for one run with the form's
// values and its two callbacks, calls run() on its worker thread and reads driver() after an
// error. Production makes a KalvorAutomation; tests script a run without a browser.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "automation/declaration_queue.h"
#include "automation/kalvor_automation.h"
#include "automation/settings.h"
#include "automation/ui_prompt.h"
#include "webdriver/webdriver.h"

namespace velmora::app {

// The values of one accepted Start. The factory takes the credentials over; the window wipes
// whatever copies it had.
struct RunRequest {
  std::filesystem::path pdf_path;
  std::string username;
  std::string password;
  bool fill_credentials = true;
  // `pdf_path` is a certified PDF: only its upload to the candidate runs.
  bool upload_only = false;
  std::string browser_name;
  automation::StatusCallback status;
  automation::PromptCallback prompt;
  automation::RunEventCallback report;
};

class AutomationRun {
 public:
  virtual ~AutomationRun() = default;
  // Called once, on the worker thread. Returns the result or raises the error that ended it.
  virtual automation::AutomationResult run() = 0;
  // The run's browser, once it has started; read on the worker after run() raised.
  virtual std::shared_ptr<webdriver::WebDriver> driver() const = 0;
};

using AutomationFactory = std::function<std::unique_ptr<AutomationRun>(RunRequest)>;

// Runs KalvorAutomation with these settings (production values unless told otherwise).
AutomationFactory kalvor_automation_factory(automation::Settings settings = {});

// The values of a Start of the queue. As with one run, the factory takes the credentials over.
struct QueueRequest {
  std::vector<automation::QueuedDeclaration> declarations;
  std::string username;
  std::string password;
  bool fill_credentials = true;
  std::string browser_name;
  automation::StatusCallback status;
  automation::PromptCallback prompt;
  automation::RunEventCallback report;
  // Set by «Διακοπή»: the queue ends after the current step.
  std::shared_ptr<std::atomic<bool>> stop;
};

class QueueRun {
 public:
  virtual ~QueueRun() = default;
  // Called once, on the worker thread; raises only when the browser did not start.
  virtual automation::QueueResult run() = 0;
  virtual std::shared_ptr<webdriver::WebDriver> driver() const = 0;
};

using QueueFactory = std::function<std::unique_ptr<QueueRun>(QueueRequest)>;

// Runs DeclarationQueue on a BrowserSession with these settings.
QueueFactory declaration_queue_factory(automation::Settings settings = {},
                                       automation::BrowserLaunchers launchers = {});

}  // namespace velmora::app
