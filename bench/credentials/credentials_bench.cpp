// How long the store's operations take: the sealing alone, and save/load through a real
// Secret Service keyring (each operation opens its own keyring connection).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "credentials/credential_store.h"
#include "credentials/sealed_blob.h"

namespace {
namespace fs = std::filesystem;
using namespace velmora::credentials;

// An unset variable or any value other than "unlocked" counts as no. The null test has to come
// first, since a std::string must not be built from a null pointer.
bool inside_private_keyring() {
  const char* state = std::getenv("VELMORA_TEST_KEYRING");
  return state != nullptr && std::string(state) == "unlocked";
}

fs::path fresh_folder() {
  std::string pattern = (fs::temp_directory_path() / "velmora-cred-bench-XXXXXX").string();
  // mkdtemp writes the made folder's name over the X's in the string's own buffer, so the string
  // returned is the real path.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void seal_and_open(benchmark::State& state) {
  const SecretBytes key = make_random_key();
  // Key and record are made before the loop, so only sealing plus opening is timed.
  const SecretBytes record = encode_record("Γιώργος Παπαδόπουλος", "Κωδικός-ΑΒΓ-123");
  for (auto _ : state) {
    const auto blob = seal_blob(key, record);
    benchmark::DoNotOptimize(open_blob(key, blob));
  }
}
BENCHMARK(seal_and_open);

void keyring_operation(benchmark::State& state, bool save) {
  if (!inside_private_keyring()) {
    // SkipWithError does not leave the function; the return keeps the store from being touched.
    state.SkipWithError("run through tests/credentials/with-keyring.sh");
    return;
  }
  const fs::path root = fresh_folder();
  CredentialStore store(root / "KalvorPdfHelper" / "credentials.dat", make_platform_protector());
  // An untimed first save, so that keyring_load has a record to read.
  store.save("Γιώργος", "Κωδικός");
  for (auto _ : state) {
    if (save) {
      store.save("Γιώργος", "Κωδικός");
    } else {
      benchmark::DoNotOptimize(store.load());
    }
  }
  fs::remove_all(root);
}
void keyring_save(benchmark::State& state) { keyring_operation(state, true); }
void keyring_load(benchmark::State& state) { keyring_operation(state, false); }
BENCHMARK(keyring_save)->Unit(benchmark::kMillisecond);
BENCHMARK(keyring_load)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
