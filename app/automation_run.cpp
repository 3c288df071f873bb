/*
 * Turns a request from the window into an object that runs it, for one declaration or for a whole
 * queue. A factory keeps the settings and, at each call, moves the request's values into a new run
 * object, wipes the credentials left in the request and hands the object over. That object
 * forwards run() and driver() to the automation inside it, so its user depends on the two abstract
 * types alone.
 */
#include "app/automation_run.h"

#include "credentials/secure_memory.h"

namespace velmora::app {

namespace {

class KalvorAutomationRun final : public AutomationRun {
 public:
  // Takes the request by reference, not by value, so the strings moved from here are the same ones
  // the factory wipes afterwards.
  KalvorAutomationRun(RunRequest& request, const automation::Settings& settings)
      : automation_(std::move(request.pdf_path), std::move(request.username),
                    std::move(request.password), request.fill_credentials,
                    std::move(request.browser_name), std::move(request.status),
                    std::move(request.prompt), settings) {
    // report and upload_only are members of the automation, not constructor arguments, so they are
    // set here, before run() can be called.
    automation_.report = std::move(request.report);
    automation_.upload_only = request.upload_only;
  }

  automation::AutomationResult run() override { return automation_.run(); }
  std::shared_ptr<webdriver::WebDriver> driver() const override { return automation_.driver; }

 private:
  automation::KalvorAutomation automation_;
};

class DeclarationQueueRun final : public QueueRun {
 public:
  DeclarationQueueRun(QueueRequest& request, const automation::Settings& settings,
                      const automation::BrowserLaunchers& launchers)
      : queue_(std::move(request.declarations),
               std::make_unique<automation::BrowserSession>(
                   std::move(request.browser_name), std::move(request.username),
                   std::move(request.password), request.fill_credentials, settings, request.status,
                   launchers),
               std::move(request.status), std::move(request.prompt), std::move(request.report),
               std::move(request.stop)) {}

  automation::QueueResult run() override { return queue_.run(); }
  std::shared_ptr<webdriver::WebDriver> driver() const override { return queue_.driver(); }

 private:
  automation::DeclarationQueue queue_;
};

}  // namespace

QueueFactory declaration_queue_factory(automation::Settings settings,
                                       automation::BrowserLaunchers launchers) {
  // The captures stay const because the lambda is not mutable, so one factory can make many runs
  // from the same settings and launchers.
  return [settings = std::move(settings),
          launchers = std::move(launchers)](QueueRequest request) -> std::unique_ptr<QueueRun> {
    auto run = std::make_unique<DeclarationQueueRun>(request, settings, launchers);
    credentials::wipe(request.username);
    credentials::wipe(request.password);
    return run;
  };
}

AutomationFactory kalvor_automation_factory(automation::Settings settings) {
  return [settings = std::move(settings)](RunRequest request) -> std::unique_ptr<AutomationRun> {
    auto run = std::make_unique<KalvorAutomationRun>(request, settings);
    // A moved-from short string keeps its characters in place: wipe what is left.
    credentials::wipe(request.username);
    credentials::wipe(request.password);
    return run;
  };
}

}  // namespace velmora::app
