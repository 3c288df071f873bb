// Saves credentials in a loop until it is killed, for the kill test (store_kill_test.cpp).
//   credentials_save_loop <credentials file> <first save number>
// Prints "ready" once set up, then "begin N" before and "end N" after each save.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "credentials/credential_store.h"
#include "tests/credentials/fixed_key_source.h"

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  // Unbuffered: every line the test reads was written before the kill.
  if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::_Exit(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::credentials;
  if (argc != 3) return 2;
  CredentialStore store(
      argv[1], std::make_shared<SealingProtector>(std::make_shared<testing::FixedKeySource>()));
  say("ready");
  for (long generation = std::atol(argv[2]);; ++generation) {
    say("begin " + std::to_string(generation));
    store.save(testing::username_of(generation), testing::password_of(generation));
    say("end " + std::to_string(generation));
  }
}
