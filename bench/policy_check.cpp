// What the destination policy costs a dial: the decision for the policy the package ships, over a mix
// of refused and allowed addresses, with 64 addresses of the node's own. Prints nanoseconds per check.
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdio>
#include <vector>

#include "guard/destination_policy.hpp"

int main() {
  namespace ip = boost::asio::ip;
  const auto parsed = guard::parseDestinationPolicy("deny loopback link-local private self");
  std::vector<ip::address> own;
  for (int i = 1; i <= 64; ++i) own.push_back(ip::make_address_v4(0xCB007100u + i));  // 203.0.113.i
  const guard::OwnAddresses ownAddresses(own);
  std::vector<ip::address> destinations;
  for (const char* a : {"93.184.216.34", "127.0.0.1", "10.1.2.3", "169.254.169.254", "2606:4700::1111", "::1",
                        "fd00::1", "::ffff:192.168.1.1", "203.0.113.40", "8.8.8.8", "100.100.100.200", "1.1.1.1"})
    destinations.push_back(ip::make_address(a));

  constexpr int kRounds = 2'000'000;
  std::size_t permitted = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r)
    for (const auto& d : destinations) permitted += guard::permits(*parsed.policy, ownAddresses, d);
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  const double checks = double(kRounds) * destinations.size();
  std::printf("%.0f checks, %zu permitted: %.1f ns per check\n", checks, permitted, took.count() / checks);
}
