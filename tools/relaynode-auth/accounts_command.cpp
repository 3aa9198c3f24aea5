/*
 * Carries out the accounts command line, which manages accounts, quotas and usage in the database.
 * accountsCommand takes the database option, has the remaining words parsed into one Command,
 * reads a password if the command needs one, and only then opens the store and passes both to
 * execute. Parsing never touches the store, so a mistyped command is refused before anything is
 * opened. Results go to standard output, complaints and the password prompt to standard error. The
 * exit status is 0 when done, 1 on a failure or refusal and 2 for a usage error.
 */
#include "accounts_command.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "account_list.hpp"
#include "base/output.hpp"
#include "credential.hpp"
#include "store/location.hpp"
#include "usage/listing.hpp"
#include "usage/quota.hpp"

namespace authsvc {
namespace {

using store::AccountStore;

std::string usage(std::string_view program) {
  const std::string p = std::string(program) + " accounts -db url ";
  return "Usage:\n"
         "  " + p + "add USERID MAXCONN SPEEDUP SPEEDDOWN [ANSWER]   password from standard input\n"
         "  " + p + "change USERID MAXCONN SPEEDUP SPEEDDOWN [ANSWER]\n"
         "  " + p + "password USERID                                 new password from standard input\n"
         "  " + p + "remove USERID\n"
         "  " + p + "import FILE                                     accounts file; adds or replaces each\n"
         "  " + p + "list\n"
         "  " + p + "quota USERID [BYTES PERIOD [START] | none]      sets, clears or shows a traffic quota\n"
         "  " + p + "usage [USERID] [-from YYYY-MM-DD] [-to YYYY-MM-DD]  bytes up and down per account\n"
         "MAXCONN, SPEEDUP and SPEEDDOWN are JSON values (normally integers, KB/s for the speeds) or - to leave\n"
         "the member out; ANSWER is ok (default) or deny.\n"
         "A quota counts bytes up and down together per PERIOD: day, week (from Monday), month, total, or a\n"
         "number of days counted from START (YYYY-MM-DD); days are UTC. usage covers whole UTC days.\n"
         "url is an SQLite file path or a postgresql:// URL.\n";
}

void tell(std::string_view text) { base::writeAll(STDOUT_FILENO, std::string(text) + "\n"); }

// Returns the exit status 1 so that a caller can report and leave in one statement. importFile
// also uses it just for the message and drops the value.
int fail(std::string_view why) {
  base::writeAll(STDERR_FILENO, "relaynode-auth accounts: " + std::string(why) + "\n");
  return 1;
}

// A user id is what a client sends as its SOCKS5 user name; one without blanks also fits the accounts file.
bool validUserid(std::string_view id) {
  // 255 bytes is the most a SOCKS5 user name can have, as its length travels in one byte. The
  // range from '\t' to '\r' also takes in line feed, vertical tab and form feed.
  return !id.empty() && id.size() <= 255 &&
         std::none_of(id.begin(), id.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The first line of standard input; on a terminal it is asked for and not echoed.
std::optional<std::string> readPassword() {
  termios saved{};
  // Both calls have to succeed: without the saved settings there would be nothing to restore, so
  // input is then read as if it came from a pipe.
  const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    // Only echo is switched off; the terminal still edits and delivers whole lines, which getline
    // relies on.
    quiet.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    base::writeAll(STDERR_FILENO, "password: ");
  }
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  // The settings go back before any return, even when reading failed, or the shell would be left
  // without echo. The line break stands in for the one the user typed unseen.
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    base::writeAll(STDERR_FILENO, "\n");
  }
  // Input with CRLF line ends would otherwise make '\r' part of the password. It goes before the
  // length check, so 255 bytes followed by CRLF still pass.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!read || line.empty() || line.size() > 255) return std::nullopt;
  return line;
}

// One parsed command. kind decides which other members mean anything; the rest keep their
// defaults. credential stays empty through parsing and is filled in by accountsCommand.
struct Command {
  enum class Kind { add, change, password, remove, import, list, quota, usage };
  Kind kind = Kind::list;
  std::string userid;
  Terms terms;
  std::string path;        // of import
  std::string credential;  // of add and password
  enum class QuotaAction { show, set, clear } quotaAction = QuotaAction::show;
  Quota quota;             // of quota, set
  UsageQuery usage;        // of usage
};

// The command args name, or the reason they do not (empty for a plain usage error).
struct ParsedCommand {
  std::optional<Command> command;
  std::string problem;
};

// quota USERID [BYTES PERIOD [START] | none]
ParsedCommand parseQuotaCommand(std::span<const char* const> args) {
  // args starts at the user id here, so the longest form is USERID BYTES PERIOD START, four words.
  if (args.empty() || args.size() > 4) return {};
  Command c;
  c.kind = Command::Kind::quota;
  c.userid = args[0];
  if (!validUserid(c.userid)) return {std::nullopt, "a user id is 1 to 255 bytes without blanks"};
  const std::vector<std::string_view> words(args.begin() + 1, args.end());
  // A user id alone leaves quotaAction at its default, which is show.
  if (words.empty()) return {std::move(c), {}};
  // none counts only as the sole word; in any other place it goes to parseQuota like the rest.
  if (words.size() == 1 && words[0] == "none") {
    c.quotaAction = Command::QuotaAction::clear;
    return {std::move(c), {}};
  }
  auto [quota, problem] = parseQuota(words);
  if (!quota) return {std::nullopt, problem};
  c.quotaAction = Command::QuotaAction::set;
  c.quota = *quota;
  return {std::move(c), {}};
}

// usage [USERID] [-from YYYY-MM-DD] [-to YYYY-MM-DD], the options also as -name=value
ParsedCommand parseUsageCommand(std::span<const char* const> args) {
  Command c;
  c.kind = Command::Kind::usage;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!arg.starts_with('-')) {
      // The user id may stand before, between or after the options, but only once. An empty reason
      // makes the caller print just the usage text.
      if (c.usage.user || !validUserid(arg)) return {};
      c.usage.user = std::string(arg);
      continue;
    }
    // For -from=2024-01-31, eq is 5, the name is -from and the date is what follows. Without '=',
    // eq is npos, the name is the whole word and the date is the next argument, which ++i then
    // keeps the loop from reading again.
    const auto eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    std::optional<std::string>* date = name == "-from" ? &c.usage.from : name == "-to" ? &c.usage.to : nullptr;
    if (!date) return {};
    if (eq != std::string_view::npos)
      *date = std::string(arg.substr(eq + 1));
    else if (i + 1 < args.size())
      *date = args[++i];
    else
      return {};
  }
  // Done after the loop, so both dates are known whichever option came first.
  if (std::string why = resolveDates(c.usage); !why.empty()) return {std::nullopt, why};
  return {std::move(c), {}};
}

ParsedCommand parseCommand(std::span<const char* const> args) {
  using Kind = Command::Kind;
  static constexpr std::array<std::pair<std::string_view, Kind>, 8> kinds{{{"add", Kind::add},
                                                                           {"change", Kind::change},
                                                                           {"password", Kind::password},
                                                                           {"remove", Kind::remove},
                                                                           {"import", Kind::import},
                                                                           {"list", Kind::list},
                                                                           {"quota", Kind::quota},
                                                                           {"usage", Kind::usage}}};
  if (args.empty()) return {};
  const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](auto& k) { return k.first == args[0]; });
  if (kind == kinds.end()) return {std::nullopt, "unknown command " + std::string(args[0])};
  // quota and usage take a varying number of words and have parsers of their own, which get the
  // arguments without the command name.
  if (kind->second == Kind::quota) return parseQuotaCommand(args.subspan(1));
  if (kind->second == Kind::usage) return parseUsageCommand(args.subspan(1));
  Command c;
  c.kind = kind->second;
  const std::size_t n = args.size();
  const bool withTerms = c.kind == Kind::add || c.kind == Kind::change;
  // n includes the command name: list wants 1 word, add and change 5 or 6, the others 2. For
  // example "add alice 10 100 100" has 5, and an answer mode makes it 6.
  if (c.kind == Kind::list ? n != 1 : withTerms ? n != 5 && n != 6 : n != 2) return {};
  if (c.kind == Kind::import) {
    c.path = args[1];
  } else if (c.kind != Kind::list) {
    c.userid = args[1];
    if (!validUserid(c.userid)) return {std::nullopt, "a user id is 1 to 255 bytes without blanks"};
  }
  if (withTerms) {
    // Skipping the command and the user id leaves the 3 or 4 fields that parseTerms accepts.
    const std::vector<std::string_view> fields(args.begin() + 2, args.end());
    auto [terms, problem] = parseTerms(fields);
    if (!terms) return {std::nullopt, problem};
    c.terms = std::move(*terms);
  }
  return {std::move(c), {}};
}

// Reports a database answer: the error, or refused when the account was (add) or was not (the others) there.
int outcome(const store::Result<bool>& r, std::string_view done, std::string_view refused) {
  // Three results are told apart: no value means the database failed and error says why, false
  // means it answered but changed nothing, and true means the change was made.
  if (!r.value) return fail(r.error);
  if (!*r.value) return fail(refused);
  tell(done);
  return 0;
}

int importFile(AccountStore& store, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  AccountList list = parseAccounts(text);
  // A bad line is reported and passed over; it neither stops the import nor changes the exit
  // status.
  for (const auto& problem : list.problems) fail(path + " " + problem + ", ignored");
  store::StoredAccounts accounts;
  for (auto& [userid, account] : list.accounts) {
    // parseAccounts does not limit lengths, so the limit that add and password keep is applied
    // here. Blanks cannot occur, since they separate the fields.
    if (!validUserid(userid) || account.password.size() > 255) {
      fail(path + ": account " + userid + " has a user id or password over 255 bytes, ignored");
      continue;
    }
    accounts.emplace_back(userid, store::StoredAccount{makeCredential(account.password, storedIterations),
                                                       std::move(account.terms)});
  }
  // The false goes with "adds or replaces each" in the usage text. AccountBook::sync passes true,
  // because there the file is to replace the store's whole content.
  if (store::Status why = store.put(accounts, false); !why.empty()) return fail(why);
  // Counts the accounts handed to the store: a user id on two good lines counts once, ignored ones
  // not at all.
  tell("imported " + std::to_string(accounts.size()) + " accounts from " + path);
  return 0;
}

int listAccounts(AccountStore& store) {
  auto all = store.list();
  if (!all.value) return fail(all.error);
  // The columns follow the accounts file without its password, with "-" for an absent member, so
  // the terms can be typed back into add or change.
  std::string out = "# userid maxconn speedUp speedDown answer\n";
  for (const auto& [userid, account] : *all.value) {
    const Terms& t = account.terms;
    out += userid + " " + t.maxconn.value_or("-") + " " + t.speedUp.value_or("-") + " " + t.speedDown.value_or("-") +
           " " + std::string(modeName(t.mode)) + "\n";
  }
  base::writeAll(STDOUT_FILENO, out);
  return 0;
}

int showQuota(AccountStore& store, const std::string& userid) {
  const auto quota = store.quota(userid);
  if (!quota.value) return fail(quota.error);
  // The outer optional is empty when the database failed, the inner one when there is no quota.
  // Having none is a valid answer and exits with 0.
  if (!*quota.value) {
    tell(userid + " has no quota");
    return 0;
  }
  const Quota& q = **quota.value;
  // The period that holds the present moment; the use shown below is counted over this same range,
  // so it can be set against the limit in bytes.
  const HourRange period = quotaWindow(q, std::time(nullptr));
  const auto used = store.used(userid, period);
  if (!used.value) return fail(used.error);
  const std::string start = startWord(q);
  // "-" for an empty start keeps the row at five columns, matching its heading.
  tell("# userid bytes period start used\n" + userid + " " + std::to_string(q.bytes) + " " + periodWord(q) + " " +
       (start.empty() ? "-" : start) + " " + std::to_string(*used.value));
  return 0;
}

int quotaCommand(AccountStore& store, const Command& c) {
  const std::string& id = c.userid;
  // Setting and clearing share one store call, with nullopt to clear. show only leaves the switch,
  // to be handled after it.
  switch (c.quotaAction) {
    case Command::QuotaAction::set:
      return outcome(store.setQuota(id, c.quota), "quota of " + id + " set", "no account " + id);
    case Command::QuotaAction::clear:
      return outcome(store.setQuota(id, std::nullopt), "quota of " + id + " cleared", "no account " + id);
    case Command::QuotaAction::show:
      break;
  }
  return showQuota(store, id);
}

int listUsage(AccountStore& store, const UsageQuery& query) {
  const auto totals = store.usage(query.user, query.hours);
  if (!totals.value) return fail(totals.error);
  base::writeAll(STDOUT_FILENO, usageTable(*totals.value));
  return 0;
}

// Runs a command that is already complete: add and password expect credential to be filled in.
// Each branch returns the exit status, and the wording passed to outcome says what a refusal means
// there, "exists" for add and "no account" for the others.
int execute(AccountStore& store, const Command& c) {
  const std::string& id = c.userid;
  switch (c.kind) {
    case Command::Kind::add:
      return outcome(store.add(id, {c.credential, c.terms}), "added " + id, "account " + id + " exists");
    case Command::Kind::change:
      return outcome(store.changeTerms(id, c.terms), "changed " + id, "no account " + id);
    case Command::Kind::password:
      return outcome(store.changeCredential(id, c.credential), "password of " + id + " changed", "no account " + id);
    case Command::Kind::remove:
      return outcome(store.remove(id), "removed " + id, "no account " + id);
    case Command::Kind::import:
      return importFile(store, c.path);
    case Command::Kind::list:
      return listAccounts(store);
    case Command::Kind::quota:
      return quotaCommand(store, c);
    case Command::Kind::usage:
      return listUsage(store, c.usage);
  }
  // Not reached for the kinds listed above, but the function still needs a value to return here.
  return 2;
}

}  // namespace

// The database option is recognised only as the first argument, as -db=url or as -db url. Placed
// later, it would be taken as part of the command.
int accountsCommand(std::span<const char* const> args, std::string_view program) {
  std::string db;
  if (!args.empty() && std::string_view(args[0]).starts_with("-db=")) {
    db = std::string_view(args[0]).substr(4);
    args = args.subspan(1);
  } else if (args.size() >= 2 && std::string_view(args[0]) == "-db") {
    db = args[1];
    args = args.subspan(2);
  }
  auto [command, problem] = parseCommand(args);
  // Without a database this shows the usage text even if the command itself parsed well; problem
  // is then empty and adds no line of its own.
  if (db.empty() || !command) {
    base::writeAll(STDERR_FILENO, (problem.empty() ? "" : problem + "\n") + usage(program));
    return 2;
  }
  // Asked for only once the command is known to be well formed, and hashed before the store is
  // opened, so the store gets a credential and not the password.
  if (command->kind == Command::Kind::add || command->kind == Command::Kind::password) {
    const auto password = readPassword();
    if (!password) return fail("standard input gave no password of 1 to 255 bytes");
    command->credential = makeCredential(*password, storedIterations);
    if (command->credential.empty()) return fail("no random numbers for the password's salt");
  }
  const auto location = store::Location::parse(db);
  auto opened = location.open();
  if (!opened.value) return fail(location.shown() + ": " + opened.error);
  // opened.value holds a handle to the store, hence the two dereferences. opened stays in scope
  // until execute returns, and with it the store.
  return execute(**opened.value, *command);
}

}  // namespace authsvc
