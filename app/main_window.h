#pragma once
// The main window, KalvorHelperApp: the form (PDF, browser, Taxisnet credentials), Start and
// "Κλείσιμο browser", the status line and the log. A run works on a worker thread; its status
// lines, questions and end reach the window through the event queue, which a pump empties
// every 100 ms on the interface thread.

#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/automation_run.h"
#include "app/browser_closer.h"
#include "app/demo.h"
#include "app/dialogs.h"
#include "app/event_queue.h"
#include "app/queue_reader.h"
#include "app/run_journal.h"
#include "automation/ui_prompt.h"
#include "webdriver/webdriver.h"

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace velmora::app {
class HistoryView;
class QueuePanel;
}

namespace velmora::credentials {
class CredentialStore;
}

namespace velmora::app {

inline constexpr const char* PRODUCT_NAME = "Velmora";
inline constexpr const char* APP_VERSION = "1.0.2";
inline constexpr const char* DEFAULT_BROWSER = "Firefox";
inline constexpr const char* SUPPORTED_BROWSERS[] = {"Firefox", "Chrome"};
inline constexpr const char* INITIAL_STATUS = "Επιλέξτε ένα PDF για να ξεκινήσετε.";
inline constexpr int PUMP_INTERVAL_MS = 100;

// What the window works with. Production: Qt's dialogs, the store at CREDENTIALS_PATH and
// KalvorAutomation; tests pass scripted dialogs, a store in a temporary folder and scripted runs.
struct AppServices {
  std::shared_ptr<Dialogs> dialogs;
  credentials::CredentialStore* store = nullptr;
  AutomationFactory automation_factory;
  // Runs a queue of declarations; empty: a queue cannot start (the window says so).
  QueueFactory queue_factory;
  // Reads a queued PDF's identity and lessons (off the interface thread); empty: the PDF's text,
  // else Greek OCR.
  DeclarationReader declaration_reader;
  // Where the file-open dialog of a "file" prompt opens.
  std::filesystem::path download_directory;
  int pump_interval_ms = PUMP_INTERVAL_MS;
  // Whether the store can protect anything here (the system keyring answers). When not, the
  // window says so once at start-up and the save box starts unticked.
  bool keyring_available = true;
  // Opens a folder in the desktop's file manager; false when it could not. Production asks the
  // desktop (QDesktopServices); tests record the call.
  std::function<bool(const std::filesystem::path&)> open_folder;
  // Ends browsers off the interface thread; must outlive the window (main waits on it once the
  // window is gone). Without one the window makes its own, which waits when it goes.
  std::shared_ptr<BrowserCloser> browser_closer;
  // Set in demo mode: the window says so, shows the demo credentials and offers the samples.
  std::optional<DemoInfo> demo;
  // The run journal's file, opened by the window at start-up; empty: no history is kept.
  std::filesystem::path journal_path;
  journal::JournalOptions journal_options;
  // How many days of history are kept, unless the settings file says otherwise.
  int history_keep_days = DEFAULT_HISTORY_DAYS;
  // The clerk's settings (INI); empty: nothing is kept between uses.
  std::filesystem::path settings_path;
  // Opens a file (a certified PDF) with the desktop; false when it could not.
  std::function<bool(const std::filesystem::path&)> open_file;
};

// Worker threads that have not finished yet, over the whole program. main() ends the process
// without waiting for them (a run may be blocked in the browser for minutes).
int running_workers();

class KalvorHelperApp : public QWidget {
 public:
  explicit KalvorHelperApp(AppServices services, QWidget* parent = nullptr);
  ~KalvorHelperApp() override;

  KalvorHelperApp(const KalvorHelperApp&) = delete;
  KalvorHelperApp& operator=(const KalvorHelperApp&) = delete;

  // A run is active: its worker was started and its end event has not been handled yet.
  bool run_active() const;
  // The browser the window holds (left by the latest run), or nothing.
  const std::shared_ptr<webdriver::WebDriver>& driver() const { return driver_; }
  // Browsers of earlier runs, left open for the user when a newer run's browser took their
  // place; ended with the window.
  const std::vector<std::shared_ptr<webdriver::WebDriver>>& earlier_browsers() const {
    return earlier_browsers_;
  }
  QString status_text() const;
  // The run journal, or nothing when there is no history (none asked for, or it failed).
  const std::shared_ptr<journal::Journal>& journal() const { return journal_; }

  // The callbacks handed to each run; usable from any thread, also after the window is gone.
  automation::StatusCallback status_callback() const;
  automation::PromptCallback prompt_callback() const;

  // The widgets that change during the window's life.
  QLineEdit* pdf_entry() const { return pdf_entry_; }
  QPushButton* choose_pdf_button() const { return choose_pdf_button_; }
  QComboBox* browser_combo() const { return browser_combo_; }
  QCheckBox* already_certified_check() const { return already_certified_check_; }
  QCheckBox* credentials_check() const { return credentials_check_; }
  QLineEdit* username_entry() const { return username_entry_; }
  QLineEdit* password_entry() const { return password_entry_; }
  QCheckBox* remember_credentials_check() const { return remember_credentials_check_; }
  QPushButton* delete_credentials_button() const { return delete_credentials_button_; }
  QPushButton* start_button() const { return start_button_; }
  QPushButton* close_browser_button() const { return close_browser_button_; }
  // "Άνοιγμα φακέλου": hidden until a run has saved a certified PDF, then opens its folder.
  QPushButton* open_folder_button() const { return open_folder_button_; }
  const std::filesystem::path& saved_folder() const { return saved_folder_; }
  QLabel* header_label() const { return header_label_; }
  // "Ιστορικό" and the history view it shows in a window of its own.
  QPushButton* history_button() const { return history_button_; }
  HistoryView* history_view() const { return history_view_; }
  // Demo mode only (nullptr otherwise): the line with the demo credentials and the samples.
  QLabel* demo_label() const { return demo_label_; }
  QComboBox* sample_combo() const { return sample_combo_; }
  QLabel* status_label() const { return status_label_; }
  // The queue of declarations (hidden while empty), «Διακοπή» and the queue's progress bar
  // (shown while a queue runs).
  QueuePanel* queue_panel() const { return queue_panel_; }
  QPushButton* stop_button() const { return stop_button_; }
  QProgressBar* progress_bar() const { return progress_bar_; }
  // Files picked or dropped: one with an empty queue goes into the PDF box, more (or a folder)
  // join the queue.
  void take_files(const QStringList& paths);
  QPlainTextEdit* log() const { return log_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void build_ui();
  void update_start_button();
  void toggle_credentials();
  void load_saved_credentials();
  void delete_saved_credentials();
  void choose_pdf();
  void start();
  // An upload only of the certified PDF of a journal row, on that row.
  void upload_again(const journal::RunRecord& run);
  // `row`: the journal row the run continues (an upload only), if any.
  void start_run(const std::string& pdf_text, bool upload_only, std::optional<journal::RunId> row);
  void launch_worker(std::unique_ptr<AutomationRun> run);
  // `work` runs on the worker and gives its end event.
  void launch_worker(std::function<Event()> work);
  // The credentials of a Start: read, checked and saved when asked; false when refused.
  bool accept_credentials(bool fill, std::string& username, std::string& password);
  void add_to_queue(const QStringList& paths);
  void start_queue();
  void stop_queue();
  void end_queue_controls();
  void show_queue_event(const automation::RunEvent& event);
  void handle_queue_complete(automation::QueueResult& result);
  QString friendly_error(const std::exception_ptr& error) const;
  void append_log(const QString& text);
  void set_status(const QString& text);
  void close_browser();
  void take_over_browser(std::shared_ptr<webdriver::WebDriver> browser);
  void on_close();
  void offer_saved_folder(const std::filesystem::path& folder);
  void open_history();
  void history_changed();
  void open_saved_folder();

  void schedule_pump();
  void process_events();
  void handle_event(Event& event);
  void handle_run_event(const automation::RunEvent& event);
  void handle_complete(automation::AutomationResult& result);
  void handle_error(RunFailure& failure);
  void handle_prompt(automation::UiPrompt& prompt);
  void release_worker();

  AppServices services_;
  std::shared_ptr<EventQueue> events_;
  std::shared_ptr<webdriver::WebDriver> driver_;
  std::vector<std::shared_ptr<webdriver::WebDriver>> earlier_browsers_;
  std::optional<Worker> worker_;
  bool pump_running_ = false;
  std::shared_ptr<journal::Journal> journal_;
  std::unique_ptr<RunRecorder> recorder_;

  QLabel* header_label_ = nullptr;
  QLabel* demo_label_ = nullptr;
  QComboBox* sample_combo_ = nullptr;
  QLineEdit* pdf_entry_ = nullptr;
  QPushButton* choose_pdf_button_ = nullptr;
  QComboBox* browser_combo_ = nullptr;
  QCheckBox* already_certified_check_ = nullptr;
  QCheckBox* credentials_check_ = nullptr;
  QLineEdit* username_entry_ = nullptr;
  QLineEdit* password_entry_ = nullptr;
  QCheckBox* remember_credentials_check_ = nullptr;
  QPushButton* delete_credentials_button_ = nullptr;
  QPushButton* start_button_ = nullptr;
  QPushButton* close_browser_button_ = nullptr;
  QPushButton* open_folder_button_ = nullptr;
  QPushButton* history_button_ = nullptr;
  HistoryView* history_view_ = nullptr;
  std::filesystem::path saved_folder_;
  QLabel* status_label_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QueuePanel* queue_panel_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  bool queue_running_ = false;
  // The model rows of the running queue, by their place in it.
  std::vector<int> queue_rows_;
  std::shared_ptr<std::atomic<bool>> queue_stop_;
};

}  // namespace velmora::app
