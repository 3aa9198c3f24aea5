#pragma once
#include <span>
#include <string_view>

namespace authsvc {

// "relaynode-auth accounts -db URL <command> ...": adds, changes, removes, imports and lists the accounts
// of a database, sets and shows their quotas and lists their usage. Passwords are read from standard input, never from the command line, where every local
// user could see them. Returns the exit status: 0 done, 1 refused or failed, 2 bad usage.
int accountsCommand(std::span<const char* const> args, std::string_view program);

}  // namespace authsvc
