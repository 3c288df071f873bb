#pragma once
// Small stand-ins for the window tests: scripted dialogs, a browser session that only counts
// its quit(), scripted runs, and a credential protector that needs no keyring.

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/automation_run.h"
#include "app/dialogs.h"
#include "credentials/errors.h"
#include "credentials/protector.h"
#include "webdriver/webdriver.h"

namespace velmora::app::testing {

// Every dialog the window opened, in order, with the answers scripted beforehand.
class ScriptedDialogs final : public Dialogs {
 public:
  struct Call {
    // "error", "information", "yes_no", "text", "file", "files", "choice", "save", "option"
    std::string kind;
    QString title;
    QString text;         // message, question or (file) the opening folder
    QString initial;      // text: the pre-filled answer
    QStringList filters;  // also the buttons of an "option" question
    bool owner_on_top = false;
    bool owner_minimized = false;
    QString owner_status;
    QString owner_log;
  };

  std::vector<Call> calls;
  std::deque<bool> yes_no_answers;
  std::deque<std::optional<QString>> text_answers;
  std::deque<std::optional<QString>> file_answers;
  // The dialog of several files; without an answer here it asks as the one-file dialog does.
  std::deque<QStringList> files_answers;
  std::deque<std::optional<std::string>> choice_answers;
  std::deque<std::optional<QString>> save_answers;
  std::deque<std::optional<int>> option_answers;
  // Runs as each dialog opens, with the call already recorded.
  std::function<void(Call&)> on_open;
  bool throw_on_open = false;

  void show_error(QWidget* owner, const QString& title, const QString& text) override {
    record(owner, "error", title, text);
  }
  void show_information(QWidget* owner, const QString& title, const QString& text) override {
    record(owner, "information", title, text);
  }
  bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) override {
    record(owner, "yes_no", title, text);
    return take(yes_no_answers, false);
  }
  std::optional<QString> ask_text(QWidget* owner, const QString& title, const QString& question,
                                  const QString& initial) override {
    record(owner, "text", title, question, initial);
    return take(text_answers, std::optional<QString>());
  }
  std::optional<QString> open_file(QWidget* owner, const QString& title, const QString& directory,
                                   const QStringList& filters) override {
    record(owner, "file", title, directory, {}, filters);
    return take(file_answers, std::optional<QString>());
  }
  QStringList open_files(QWidget* owner, const QString& title, const QString& directory,
                         const QStringList& filters) override {
    if (files_answers.empty()) return Dialogs::open_files(owner, title, directory, filters);
    record(owner, "files", title, directory, {}, filters);
    return take(files_answers, QStringList());
  }
  std::optional<std::string> ask_choice(QWidget* owner,
                                        const automation::UiPrompt& prompt) override {
    record(owner, "choice", QString::fromStdString(prompt.title),
           QString::fromStdString(prompt.message));
    return take(choice_answers, std::optional<std::string>());
  }

  std::optional<QString> save_file(QWidget* owner, const QString& title, const QString& suggested,
                                   const QStringList& filters) override {
    record(owner, "save", title, suggested, {}, filters);
    return take(save_answers, std::optional<QString>());
  }
  std::optional<int> ask_option(QWidget* owner, const QString& title, const QString& text,
                                const QStringList& buttons) override {
    record(owner, "option", title, text, {}, buttons);
    return take(option_answers, std::optional<int>());
  }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const Call& call : calls) out.push_back(call.kind);
    return out;
  }

 private:
// GCC 12 sees an uninitialised QString inside a moved std::optional<QString> where there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  template <class T>
  static T take(std::deque<T>& answers, T fallback) {
    if (answers.empty()) return fallback;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
#pragma GCC diagnostic pop
  void record(QWidget* owner, const char* kind, const QString& title, const QString& text,
              const QString& initial = {}, const QStringList& filters = {});
};

// A browser session that refuses every page command: the window keeps, hands over and ends
// browsers, it never drives them.
class RefusingWebDriver : public webdriver::WebDriver {
 public:
  void set_timeouts(const webdriver::Timeouts&) override { fail(); }
  webdriver::Timeouts get_timeouts() override { fail(); }
  void navigate(const std::string&) override { fail(); }
  std::string current_url() override { fail(); }
  std::vector<webdriver::Element> find_elements(webdriver::By, const std::string&) override {
    fail();
  }
  webdriver::Element find_element(webdriver::By, const std::string&) override { fail(); }
  nlohmann::json execute_script(const std::string&, const nlohmann::json&) override { fail(); }
  nlohmann::json execute_async_script(const std::string&, const nlohmann::json&) override {
    fail();
  }
  nlohmann::json execute_cdp(const std::string&, const nlohmann::json&) override { fail(); }
  std::vector<webdriver::Element> find_elements_from(const std::string&, webdriver::By,
                                                     const std::string&) override {
    fail();
  }
  webdriver::Element find_element_from(const std::string&, webdriver::By,
                                       const std::string&) override {
    fail();
  }
  std::optional<std::string> element_attribute(const std::string&, const std::string&) override {
    fail();
  }
  nlohmann::json element_property(const std::string&, const std::string&) override { fail(); }
  std::string element_text(const std::string&) override { fail(); }
  bool element_displayed(const std::string&) override { fail(); }
  bool element_enabled(const std::string&) override { fail(); }
  bool element_selected(const std::string&) override { fail(); }
  void element_click(const std::string&) override { fail(); }
  void element_clear(const std::string&) override { fail(); }
  void element_send_keys(const std::string&, const std::string&) override { fail(); }

 protected:
  [[noreturn]] static void fail() {
    throw std::logic_error("the window must not drive the browser");
  }
};

// A browser session that does nothing but count how often it was closed.
class CountingWebDriver final : public RefusingWebDriver {
 public:
  std::atomic<int> quits{0};

  std::string browser_name() const override { return "chrome"; }
  void quit() noexcept override { ++quits; }
};

// A run whose body is a test's script, run on the window's worker thread.
class ScriptedRun final : public AutomationRun {
 public:
  using Script = std::function<automation::AutomationResult(RunRequest&, ScriptedRun&)>;
  ScriptedRun(RunRequest request, Script script)
      : request_(std::move(request)), script_(std::move(script)) {}

  automation::AutomationResult run() override { return script_(request_, *this); }
  std::shared_ptr<webdriver::WebDriver> driver() const override { return driver_; }

  // Set by a script once "its browser has started".
  std::shared_ptr<webdriver::WebDriver> driver_;

 private:
  RunRequest request_;
  Script script_;
};

// The values of each Start the window accepted, as the factory saw them.
struct RunLog {
  struct Seen {
    std::filesystem::path pdf_path;
    std::string username;
    std::string password;
    bool fill_credentials = false;
    std::string browser_name;
  };
  std::mutex mutex;
  std::vector<Seen> runs;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return runs.size();
  }
};

inline AutomationFactory scripted_factory(std::shared_ptr<RunLog> log, ScriptedRun::Script script) {
  return [log, script](RunRequest request) -> std::unique_ptr<AutomationRun> {
    {
      std::lock_guard lock(log->mutex);
      log->runs.push_back({request.pdf_path, request.username, request.password,
                           request.fill_credentials, request.browser_name});
    }
    return std::make_unique<ScriptedRun>(std::move(request), script);
  };
}

// Reversible "protection" for tests of the window's side of the store: the real store's file
// handling with no keyring. Not encryption.
class XorProtector final : public credentials::Protector {
 public:
  std::vector<std::uint8_t> protect(std::span<const std::uint8_t> plain,
                                    credentials::KeyPolicy) override {
    std::vector<std::uint8_t> out(plain.begin(), plain.end());
    for (auto& byte : out) byte ^= 0x5a;
    return out;
  }
  credentials::SecretBytes unprotect(std::span<const std::uint8_t> blob) override {
    credentials::SecretBytes out(blob.begin(), blob.end());
    for (auto& byte : out) byte ^= 0x5a;
    return out;
  }
};

// A keyring that is not there.
class UnavailableProtector final : public credentials::Protector {
 public:
  std::vector<std::uint8_t> protect(std::span<const std::uint8_t>,
                                    credentials::KeyPolicy) override {
    throw credentials::CredentialStoreError(credentials::CredentialErrorKind::keyring_unavailable,
                                            credentials::MESSAGE_KEYRING_UNAVAILABLE);
  }
  credentials::SecretBytes unprotect(std::span<const std::uint8_t>) override {
    throw credentials::CredentialStoreError(credentials::CredentialErrorKind::keyring_unavailable,
                                            credentials::MESSAGE_KEYRING_UNAVAILABLE);
  }
};

}  // namespace velmora::app::testing
