#pragma once
// The HTML of the three simulated services. Internal to the simulator.

#include <nlohmann/json.hpp>
#include <string>

#include "simulator/simulator.h"

namespace velmora::simulator::pages {

std::string escape(const std::string& text);
// JSON safe to place inside a <script> element.
std::string script_json(const nlohmann::json& value);

// Certification service. `notice` shows the cookie notice; `demo_hint` is shown when not empty.
struct CertificationPage {
  const Scenario& scenario;
  bool notice = false;
  std::string error;
  std::string consent_cookie;  // the cookie that the notice's "Ενημερώθηκα" sets
};
std::string certification_start(const CertificationPage& page);
std::string certification_auth_info(const CertificationPage& page);
std::string certification_provider(const CertificationPage& page);
std::string certification_personal_info(const CertificationPage& page, int number, int total);
std::string certification_upload(const CertificationPage& page);
std::string certification_confirmation(const CertificationPage& page);
std::string certification_otp(const CertificationPage& page, const std::string& demo_code);
std::string certification_result(const CertificationPage& page, int declaration_id,
                                 const std::string& file_name, const std::string& sha256);
std::string certification_message(const CertificationPage& page, const std::string& title,
                                  const std::string& message);

// Taxisnet.
struct TaxisnetLogin {
  std::string tx;
  std::string client_name;
  std::string error;
  std::string demo_username;  // empty: no demo hint
  std::string demo_password;  // empty: the hint leaves the password to the program's window
  bool simulated_user = false;  // a simulated user fills and sends the form
  int simulated_user_delay_ms = 0;
};
std::string taxisnet_login(const TaxisnetLogin& login);
std::string taxisnet_consent(const std::string& tx, const std::string& client_name);
std::string taxisnet_message(const std::string& title, const std::string& message);

// Driving-school service.
std::string school_login(const Scenario& scenario, bool demo_hint,
                         const std::string& demo_username);
std::string school_app(const nlohmann::json& config);

}  // namespace velmora::simulator::pages
