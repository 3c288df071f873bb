// The protected credential store: one pair of Taxisnet credentials in
// <data folder>/KalvorPdfHelper/credentials.dat, encrypted for the current user.
//
// For the window: load_credentials() at start-up, save_credentials() at Start,
// delete_credentials() on request; has_saved_credentials() for the delete button's state.
// Every failure is a CredentialStoreError whose what() is a finished Greek sentence to show
// as it is. Keyring calls are bounded in time (ProtectorSettings::keyring_timeout).
//
// Wiping: the returned Credentials wipe themselves. A caller that copies them into its own
// buffers (QString, QByteArray ...) overwrites those copies when done, e.g.
//   QString::fill(QChar(0)) then clear(); QByteArray::fill('\0') then clear();
//   std::string: velmora::credentials::wipe(text).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "credentials/errors.h"
#include "credentials/protector.h"
#include "credentials/record.h"
#include "credentials/secure_memory.h"

namespace velmora::credentials {

inline constexpr const char* CREDENTIALS_FOLDER_NAME = "KalvorPdfHelper";
inline constexpr const char* CREDENTIALS_FILE_NAME = "credentials.dat";
// The start of the name of the file a save writes before it takes the real one's place
// (the rest is chosen when the file is made).
inline constexpr const char* CREDENTIALS_TEMP_FILE_NAME = "credentials.tmp";
// A real record is a few hundred bytes; anything far larger is not ours.
inline constexpr std::uintmax_t MAX_CREDENTIALS_FILE_BYTES = 1 << 20;

// The file's place from the environment: the folder named by APPDATA when it is set; else on
// Windows the user's home folder, elsewhere the user's data folder ($XDG_DATA_HOME when set
// to an absolute path, else ~/.local/share); then "KalvorPdfHelper/credentials.dat".
std::filesystem::path credentials_path_from_environment();

// Fixed once when the program starts.
extern const std::filesystem::path CREDENTIALS_PATH;

class CredentialStore {
 public:
  CredentialStore(std::filesystem::path path, std::shared_ptr<Protector> protector);

  // Encrypts and writes through "credentials.tmp" and an atomic rename; a reader finds either
  // the old complete file or the new one. Nothing is written when encryption fails.
  void save(std::string_view username, std::string_view password);
  // Nothing when there is no file. A failed load changes nothing on disk.
  std::optional<Credentials> load();
  // A missing file is no error; "credentials.tmp" and the folder stay.
  void remove();
  bool has_saved() const;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<Protector> protector_;
};

// The store at CREDENTIALS_PATH with this platform's protector and production settings.
CredentialStore& default_credential_store();

void save_credentials(std::string_view username, std::string_view password);
std::optional<Credentials> load_credentials();
void delete_credentials();
bool has_saved_credentials();

}  // namespace velmora::credentials
