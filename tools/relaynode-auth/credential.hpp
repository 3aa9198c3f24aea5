#pragma once
#include <string>
#include <string_view>

namespace authsvc {

// Work factor of the credentials kept in a database. Every login the nodes cannot answer from their cache
// is checked against one, so it buys resistance to guessing from a stolen database without making the
// service the bottleneck of a fleet; each credential carries its own count, so it can be raised later.
inline constexpr unsigned storedIterations = 10000;

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" of password under a fresh random salt; empty when the
// random source fails.
std::string makeCredential(std::string_view password, unsigned iterations);

// True when password is the one the credential was made from. Anything unreadable matches nothing.
bool checkCredential(std::string_view credential, std::string_view password);

}  // namespace authsvc
