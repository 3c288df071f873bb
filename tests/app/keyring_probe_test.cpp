// The start-up question "can anything be saved here?" against real keyring states, each in a
// fresh private session of with-keyring.sh: an unlocked keyring, a bus where nothing provides
// the Secret Service, and no bus at all.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "credentials/protector.h"

namespace {

TEST(KeyringProbe, SaysWhetherTheSystemKeyringCanKeepTheKey) {
  const char* mode = std::getenv("VELMORA_TEST_KEYRING");
  ASSERT_NE(mode, nullptr) << "run inside with-keyring.sh";
  const bool expected = std::string(mode) == "unlocked";
  EXPECT_EQ(velmora::credentials::platform_protection_available({std::chrono::milliseconds(2000)}),
            expected)
      << mode;
}

}  // namespace
