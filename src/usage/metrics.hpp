#pragma once
#include <string>

namespace usage {

// The node's figures in the Prometheus text format 0.0.4: per account, of the services, of logins,
// of the usage reports and of the process.
std::string scrape();

}  // namespace usage
