// The DevTools transport against a browser that answers with arbitrary bytes on its pipe. The
// fuzz input is what the browser writes, in turns: the part before the first "\0\0" answers the
// first command the client sends, the next part the second, and so on (each part may hold any
// number of NUL-ended messages: replies, events, garbage); after the last part the browser closes
// its pipe. The client opens a session and runs a few commands. Exercises the framing, the JSON,
// the routing of replies by id, the page state kept from events, and the adapter's reading of
// results. Every command gives a value or one of the WebDriver errors, nothing else, and nothing
// waits past the end of the input.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "webdriver/devtools_connection.h"
#include "webdriver/devtools_pipe.h"
#include "webdriver/devtools_transport.h"
#include "webdriver/errors.h"
#include "webdriver/sigpipe_guard.h"

namespace {

using namespace velmora::webdriver;
using namespace std::chrono_literals;

std::vector<std::string> turns(const std::string& input) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto end = input.find(std::string("\0\0", 2), start);
    if (end == std::string::npos) {
      out.push_back(input.substr(start));
      return out;
    }
    out.push_back(input.substr(start, end - start + 1));  // keeps the message's own NUL
    start = end + 2;
  }
}

void attempt(Transport& transport, Command command, nlohmann::json body = nlohmann::json::object(),
             std::string element = {}) {
  try {
    const nlohmann::json value = transport.send(Request{command, std::move(element), {}, body});
    (void)value.dump();
  } catch (const WebDriverError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> answers =
      turns(std::string(reinterpret_cast<const char*>(data), size));
  PipePair pair = make_devtools_pipes();
  const int reads = static_cast<int>(pair.browser_reads);
  const int writes = static_cast<int>(pair.browser_writes);
  pair.browser_reads = pair.browser_writes = -1;
  // The browser: one turn of the input for each command it reads, then it closes.
  std::thread browser([reads, writes, &answers] {
    // The client may have closed its end while this stand-in still writes; a real browser is
    // another process, so the SIGPIPE of that write is not this program's to die of.
    SigpipeGuard guard;
    std::size_t turn = 0;
    char buffer[65536];
    while (turn < answers.size()) {
      const ssize_t n = ::read(reads, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n && turn < answers.size(); ++i) {
        if (buffer[i] != '\0') continue;
        const std::string& answer = answers[turn++];
        if (::write(writes, answer.data(), answer.size()) < 0) break;
      }
    }
    ::close(writes);
    while (::read(reads, buffer, sizeof buffer) > 0) {
    }
    ::close(reads);
  });
  {
    DevToolsLimits limits;
    limits.reply_margin = 30ms;
    limits.attach = 30ms;
    auto connection = std::make_shared<DevToolsConnection>(pair.ours);
    DevToolsTransport transport(connection, "chrome", 1, limits);
    attempt(transport, Command::new_session, {{"capabilities", nlohmann::json::object()}});
    attempt(transport, Command::set_timeouts, {{"implicit", 0}, {"pageLoad", 30}, {"script", 30}});
    attempt(transport, Command::get_current_url);
    attempt(transport, Command::find_elements, {{"using", "css selector"}, {"value", "p"}});
    attempt(transport, Command::execute_script,
            {{"script", "return 1"}, {"args", nlohmann::json::array()}});
    attempt(transport, Command::element_click, nlohmann::json::object(), "v0000000000000000.1");
    attempt(transport, Command::delete_session);
    connection->close();
  }
  browser.join();
  return 0;
}
