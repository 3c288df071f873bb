// The credential file as the store loads it, on arbitrary bytes: its size check, the sealed
// blob's opener (under a known key, so that mutations of real blobs reach the authentication)
// and the record reader. A load gives the record or a CredentialStoreError, nothing else; and
// sealing the input as a record's bytes and opening it again gives the input back.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "credentials/credential_store.h"
#include "credentials/sealed_blob.h"
#include "fuzz/fuzz_key.h"

namespace {

using namespace velmora::credentials;
namespace fs = std::filesystem;

class FixedKey final : public KeySource {
 public:
  std::vector<SecretBytes> existing_keys() override {
    std::vector<SecretBytes> keys;
    keys.push_back(key());
    return keys;
  }
  SecretBytes key_for_sealing(KeyPolicy) override { return key(); }
  static SecretBytes key() {
    return SecretBytes(velmora::fuzz::FUZZ_KEY.begin(), velmora::fuzz::FUZZ_KEY.end());
  }
};

// A private folder for the file, made once per process and removed at exit.
struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "velmora-fuzz-blob-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "sealed blob: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const SecretBytes key = FixedKey::key();

  bool opened = false;
  try {
    const SecretBytes plain = open_blob(key, bytes);
    opened = true;
    if (!looks_like_sealed_blob(bytes)) fail("opened a blob it does not recognise");
    (void)plain;
  } catch (const CredentialStoreError& error) {
    if (error.kind() != CredentialErrorKind::unprotect_failed) fail("refused with another kind");
  }

  static const Folder folder;
  const fs::path path = folder.path / "credentials.dat";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CredentialStore store(path, std::make_shared<SealingProtector>(std::make_shared<FixedKey>()));
  try {
    const bool loaded = store.load().has_value();
    if (loaded && !opened) fail("the store loaded a blob the opener refused");
  } catch (const CredentialStoreError& error) {
    if (error.kind() == CredentialErrorKind::unprotect_failed && opened) {
      fail("the store refused a blob the opener opened");
    }
  }

  const std::vector<std::uint8_t> sealed = seal_blob(key, bytes);
  const SecretBytes back = open_blob(key, sealed);
  if (!std::equal(back.begin(), back.end(), bytes.begin(), bytes.end())) {
    fail("a sealed input does not open to itself");
  }
  return 0;
}
