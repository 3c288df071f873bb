// velmora-sim: runs the service simulator until SIGINT or SIGTERM. Prints the certification,
// Taxisnet and driving-school origins and then the control token, one per line, on standard
// output.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "simulator/simulator.h"

namespace {

void usage() {
  std::cerr << "usage: velmora-sim [--certification-port N] [--taxisnet-port N] [--school-port N]\n"
               "                   [--username U] [--password P] [--sms-code C] [--no-demo-hints]\n"
               "                   [--scenario JSON]\n";
}

// The whole text must be a number from 0 to 65535. "80x" converts to 80 but uses two of its three
// characters, so it is refused. What stoi throws for "abc" is swallowed and ends in the same
// message as a number out of range.
int parse_port(const std::string& text) {
  try {
    std::size_t used = 0;
    int port = std::stoi(text, &used);
    if (used == text.size() && port >= 0 && port <= 65535) return port;
  } catch (const std::exception&) {
  }
  throw std::invalid_argument("not a port: " + text);
}

}  // namespace

int main(int argc, char** argv) {
  using velmora::simulator::Simulator;
  using velmora::simulator::SimulatorOptions;

  SimulatorOptions options;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      // Moves the loop's own index on, so the value is not read again as an option. The next
      // argument is taken whatever it looks like, even when it starts with "--".
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument("missing value after " + arg);
        return argv[++i];
      };
      if (arg == "--certification-port")
        options.certification_port = parse_port(value());
      else if (arg == "--taxisnet-port")
        options.taxisnet_port = parse_port(value());
      else if (arg == "--school-port")
        options.school_port = parse_port(value());
      else if (arg == "--username")
        options.username = value();
      else if (arg == "--password")
        options.password = value();
      else if (arg == "--sms-code")
        options.sms_code = value();
      else if (arg == "--no-demo-hints")
        options.show_demo_hints = false;
      else if (arg == "--scenario")
        options.scenario.merge(nlohmann::json::parse(value()));
      else if (arg == "--help" || arg == "-h") {
        // Help ends the program at once with status 0; arguments after it are not looked at.
        usage();
        return 0;
      } else {
        throw std::invalid_argument("unknown argument " + arg);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "velmora-sim: " << e.what() << "\n";
    usage();
    // Status 2 stands for a bad command line, status 1 below for a simulator that did not start.
    return 2;
  }

  // Block the stop signals before any server thread exists, so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A new thread inherits the mask of the thread that creates it, so this has to come before
  // start().
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Simulator simulator(options);
  try {
    simulator.start();
  } catch (const std::exception& e) {
    std::cerr << "velmora-sim: " << e.what() << "\n";
    return 1;
  }
  // Printed only after start() has succeeded. The closing endl flushes, so a program reading
  // through a pipe gets the lines while this one waits for a signal.
  std::cout << simulator.certification_origin() << "\n"
            << simulator.taxisnet_origin() << "\n"
            << simulator.school_origin() << "\n"
            << simulator.control_token() << std::endl;

  int received = 0;
  // A stop signal that arrived during start-up has stayed pending because of the mask, and is
  // taken here at once.
  sigwait(&stop_signals, &received);
  simulator.stop();
  return 0;
}
