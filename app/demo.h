#pragma once
// The demo's own corner of the machine. `velmora --demo` runs against the built-in simulator and
// must leave the clerk's things alone: its credential store is a throwaway one (a file in a
// temporary folder, sealed with a key that exists only in this process), its downloads go to
// a folder of its own, and it makes its own sample declarations naming candidates the
// simulator holds. Everything lives in one temporary folder removed when the program ends.

#include <QString>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::credentials {
class CredentialStore;
}

namespace velmora::app {

struct DemoSample {
  QString label;  // as the window lists it
  std::filesystem::path path;
};

// What the window shows and pre-fills in demo mode.
struct DemoInfo {
  std::string username;
  std::string password;
  std::string sms_code;
  std::filesystem::path download_directory;
  std::vector<DemoSample> samples;  // the first is pre-selected
};

// The candidates of the samples (as the simulator seeds them) and what each shows.
struct DemoCandidate {
  std::string surname;     // as printed, capitals without accents
  std::string first_name;  // likewise
  std::string tax_id;
  bool theory;   // theory lessons, else practice lessons
  bool scanned;  // an image-only scan (read by OCR), else a text layer
  std::string file_name;
  QString label;
};
const std::vector<DemoCandidate>& demo_candidates();

// Writes the sample declarations into `folder` (made if missing), in demo_candidates() order.
// Throws std::runtime_error when a file cannot be written.
std::vector<DemoSample> make_demo_samples(const std::filesystem::path& folder);

class DemoEnvironment {
 public:
  // Makes the temporary folder, the throwaway store, the download folder and the samples.
  DemoEnvironment();
  ~DemoEnvironment();
  DemoEnvironment(const DemoEnvironment&) = delete;
  DemoEnvironment& operator=(const DemoEnvironment&) = delete;

  const std::filesystem::path& root() const { return root_; }
  credentials::CredentialStore& store() { return *store_; }
  const std::filesystem::path& download_directory() const { return download_directory_; }
  const std::vector<DemoSample>& samples() const { return samples_; }
  // Removes the folder now; for an exit that skips destructors.
  void remove_now() noexcept;

 private:
  std::filesystem::path root_;
  std::unique_ptr<credentials::CredentialStore> store_;
  std::filesystem::path download_directory_;
  std::vector<DemoSample> samples_;
};

}  // namespace velmora::app
