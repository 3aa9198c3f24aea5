#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace usage {

// What carried an account's bytes.
enum class Service : std::uint8_t { socks5Tcp, socks5Udp, httpTunnel, httpPlain };
inline constexpr std::size_t kServices = 4;

// The label of each service in the metrics, in the order of Service.
inline constexpr std::array<std::string_view, kServices> kServiceNames{"socks5_tcp", "socks5_udp", "http_tunnel",
                                                                       "http_plain"};

inline constexpr std::size_t index(Service s) { return static_cast<std::size_t>(s); }

// Bytes one way and the other: up is client to target, down is target to client.
struct Flow {
  std::uint64_t up = 0;
  std::uint64_t down = 0;

  Flow& operator+=(const Flow& o) {
    up += o.up;
    down += o.down;
    return *this;
  }
  bool empty() const { return up == 0 && down == 0; }
};

}  // namespace usage
