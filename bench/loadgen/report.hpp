#pragma once
// Results go to standard output as one line of name=value pairs, for scripts to pick apart.
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

namespace loadgen {

class Report {
 public:
  explicit Report(const std::string& mode) { line_ << std::setprecision(10) << "mode=" << mode; }
  Report& add(const std::string& name, double value) {
    line_ << ' ' << name << '=' << value;
    return *this;
  }
  ~Report() { std::cout << line_.str() << std::endl; }

 private:
  std::ostringstream line_;
};

}  // namespace loadgen
