/*
 * Passes calls straight through to one KalvorAutomation object and returns what it returns, adding
 * no checks and no state of its own. Exceptions from the steps therefore reach the test unchanged.
 * The upload steps build on each other: open_upload_dialog yields the dialog element,
 * select_attachment_type takes it and yields a label, and upload_verified_pdf takes both. The
 * candidate steps likewise start with open_candidates, after which a filter or a choice can run.
 */
#pragma once
// Reaches the private operations of KalvorAutomation for tests, without widening its API.

#include <optional>
#include <string>

#include "automation/kalvor_automation.h"

namespace velmora::automation {

// Access to the private steps depends on this exact class name and namespace, because friendship
// is granted by name.
class KalvorAutomationTestPeer {
 public:
  // Keeps a reference only, so the automation object must outlive the peer.
  explicit KalvorAutomationTestPeer(KalvorAutomation& automation) : a_(automation) {}

  // The defaults are the peer's own and are passed on explicitly, so a default declared on the
  // private method plays no part here. An empty timeout is handed on as empty.
  webdriver::Element wait_unique(webdriver::WebDriver& d, webdriver::By by,
                                 const std::string& selector, const std::string& description,
                                 std::optional<double> timeout = std::nullopt,
                                 bool visible_only = true) {
    return a_.wait_unique(d, by, selector, description, timeout, visible_only);
  }
  void click(webdriver::WebDriver& d, const webdriver::Element& e, bool starts_download = false) {
    a_.click(d, e, starts_download);
  }
  void click_action(webdriver::WebDriver& d, const std::string& text,
                    std::optional<double> timeout = std::nullopt, bool starts_download = false) {
    a_.click_action(d, text, timeout, starts_download);
  }
  void dismiss_cookie_notice(webdriver::WebDriver& d) { a_.dismiss_cookie_notice(d); }
  void open_taxisnet(webdriver::WebDriver& d) { a_.open_taxisnet(d); }
  void select_radio_by_label(webdriver::WebDriver& d, const std::string& label) {
    a_.select_radio_by_label(d, label);
  }
  bool upload_to_candidate(webdriver::WebDriver& d, const std::filesystem::path& pdf,
                           const std::string& type) {
    return a_.upload_to_candidate(d, pdf, type);
  }
  // Shorter name for confirm_candidate_search; the optional is returned as it comes, so a test can
  // tell an empty result from a search.
  std::optional<KalvorAutomation::CandidateSearch> confirm(
      const pdf_identity::CandidateIdentity& identity) {
    return a_.confirm_candidate_search(identity);
  }
  void login_to_driving_school(webdriver::WebDriver& d) { a_.login_to_driving_school(d); }
  void open_candidates(webdriver::WebDriver& d) { a_.open_candidates(d); }
  std::vector<KalvorAutomation::CandidateLink> apply_candidate_filter(webdriver::WebDriver& d,
                                                                      const std::string& query) {
    return a_.apply_candidate_filter(d, query);
  }
  bool choose_candidate(webdriver::WebDriver& d, const std::string& surname,
                        const std::string& tax_id) {
    return a_.choose_candidate(d, surname, tax_id);
  }
  webdriver::Element open_upload_dialog(webdriver::WebDriver& d) {
    return a_.open_upload_dialog(d);
  }
  // The returned label is what upload_verified_pdf expects as its `label`, so tests keep it
  // between the two calls.
  std::string select_attachment_type(webdriver::WebDriver& d, const webdriver::Element& dialog,
                                     const std::string& type) {
    return a_.select_attachment_type(d, dialog, type);
  }
  bool set_chromium_dropzone_file(webdriver::WebDriver& d, const std::string& path) {
    return a_.set_chromium_dropzone_file(d, path);
  }
  void upload_verified_pdf(webdriver::WebDriver& d, const webdriver::Element& dialog,
                           const std::filesystem::path& pdf, const std::string& label) {
    a_.upload_verified_pdf(d, dialog, pdf, label);
  }
  std::filesystem::path save_verified_pdf(webdriver::WebDriver& d) {
    return a_.save_verified_pdf(d);
  }
  void configure_chrome_downloads(webdriver::WebDriver& d, const std::filesystem::path& folder) {
    a_.configure_chrome_downloads(d, folder);
  }

 private:
  KalvorAutomation& a_;
};

}  // namespace velmora::automation
