// Placeholder for the upload to the candidate until it lands: it stops the run with a clear
// sentence instead of doing half a job, and never pretends to have uploaded.

#include "automation/kalvor_automation.h"

namespace velmora::automation {

bool KalvorAutomation::upload_to_candidate(webdriver::WebDriver&, const std::filesystem::path&,
                                           const std::string&) {
  throw AutomationError("Η μεταφόρτωση στον μαθητή δεν είναι ακόμη διαθέσιμη σε αυτή την έκδοση.");
}

}  // namespace velmora::automation
