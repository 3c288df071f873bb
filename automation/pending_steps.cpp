// Placeholders for the page steps of the two services until they land; each stops the run
// with a clear sentence instead of doing half a job.

#include "automation/kalvor_automation.h"

namespace velmora::automation {

namespace {
[[noreturn]] void certification_unavailable() {
  throw AutomationError(
      "Η ψηφιακή βεβαίωση εγγράφου δεν είναι ακόμη διαθέσιμη σε αυτή την έκδοση.");
}
}  // namespace

void KalvorAutomation::open_service(webdriver::WebDriver&) { certification_unavailable(); }
void KalvorAutomation::open_taxisnet(webdriver::WebDriver&) { certification_unavailable(); }
void KalvorAutomation::authenticate(webdriver::WebDriver&) { certification_unavailable(); }
void KalvorAutomation::authorize(webdriver::WebDriver&) { certification_unavailable(); }
void KalvorAutomation::advance_to_upload(webdriver::WebDriver&) { certification_unavailable(); }
void KalvorAutomation::upload_pdf(webdriver::WebDriver&) { certification_unavailable(); }
void KalvorAutomation::choose_sms(webdriver::WebDriver&) { certification_unavailable(); }
std::filesystem::path KalvorAutomation::save_verified_pdf(webdriver::WebDriver&) {
  certification_unavailable();
}

bool KalvorAutomation::upload_to_candidate(webdriver::WebDriver&, const std::filesystem::path&,
                                           const std::string&) {
  throw AutomationError("Η μεταφόρτωση στον μαθητή δεν είναι ακόμη διαθέσιμη σε αυτή την έκδοση.");
}

}  // namespace velmora::automation
