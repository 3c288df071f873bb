#pragma once
// Everything `velmora --demo` runs with: the service simulator inside the program on free
// loopback ports, the demo's own corner (throwaway credential store, download folder, sample
// declarations), and the settings and window services that point at them. main() and the
// tests build the demo the same way, through this class.

#include <memory>

#include "app/demo.h"
#include "app/main_window.h"
#include "automation/settings.h"
#include "simulator/simulator.h"

namespace velmora::app {

class DemoSession {
 public:
  // Starts the simulator and makes the demo's folder. `base` carries what is not the demo's to
  // decide (browser arguments, time limits); its origins and download folder are replaced.
  // Throws std::runtime_error (or a file-system error) when either cannot be made.
  explicit DemoSession(automation::Settings base = {});
  ~DemoSession();
  DemoSession(const DemoSession&) = delete;
  DemoSession& operator=(const DemoSession&) = delete;

  simulator::Simulator& simulator() { return *simulator_; }
  DemoEnvironment& environment() { return *environment_; }
  const automation::Settings& settings() const { return settings_; }

  // The window's services in demo mode: the throwaway store, the demo's download folder and
  // lines, runs against the simulator. The session must outlive the window.
  AppServices services(std::shared_ptr<Dialogs> dialogs);

 private:
  std::unique_ptr<DemoEnvironment> environment_;
  std::unique_ptr<simulator::Simulator> simulator_;
  automation::Settings settings_;
};

}  // namespace velmora::app
