// The diagnostics pages behind a logged-in session: what each shows, the masked command line, the
// symbol lookup and the one-at-a-time CPU profile.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/gauges.hpp"
#include "console/routes.hpp"
#include "console_loop.hpp"
#include "runtime/command_line.hpp"

namespace {

using namespace consoletest;
using V = http::verb;

// Each test logs in afresh. The assertion in SetUp keeps the test body from running without a
// session, where every page would only redirect to the login form.
struct Diagnostics : ::testing::Test {
  std::string cookie;
  void SetUp() override {
    cookie = loggedInCookie();
    ASSERT_FALSE(cookie.empty());
  }
  Response get(const std::string& path) { return respondTo(makeRequest(V::get, path, cookie)); }
};

TEST_F(Diagnostics, IndexLinksEveryPage) {
  const Response index = get("/diag/");
  EXPECT_EQ(index.result(), http::status::ok);
  for (const char* page : {"memory", "threads", "descriptors", "registries", "pprof/cmdline",
                           "pprof/profile?seconds=30", "pprof/symbol"}) {
    const std::string link = std::string("href='/diag/") + page + "'";
    EXPECT_NE(index.body().find(link), std::string::npos) << link;
  }
  // A path under the prefix that names no page is just another path: the status page.
  EXPECT_NE(get("/diag/nothing").body().find("version:1.5.0"), std::string::npos);
}

// A secret's value is either the next argument or whatever follows the first equals sign, so
// "-authkey=k=1" hides all of "k=1". The next argument is taken as the value even if it looks like
// an option: after "--authkey", "-webpass" is masked and the "x" behind it stays. Names must match
// whole, with one or two dashes, and a secret option in last place has nothing to mask.
TEST(CommandLine, SecretsMaskedInEveryForm) {
  struct Case {
    std::vector<std::string> args, masked;
  };
  const Case cases[] = {
      {{"node", "-webpass", "pw", "-authkey", "k"}, {"node", "-webpass", "***", "-authkey", "***"}},
      {{"node", "--webpass=pw", "-authkey=k=1", "-webpass="}, {"node", "--webpass=***", "-authkey=***", "-webpass=***"}},
      {{"node", "--authkey", "-webpass", "x"}, {"node", "--authkey", "***", "x"}},  // "-webpass" is the key here
      {{"node", "-listen", "a", "-verbose", "stop", "-webpass", "pw"},
       {"node", "-listen", "a", "-verbose", "stop", "-webpass", "***"}},  // masked even past the settings
      {{"node", "-webpass"}, {"node", "-webpass"}},
      {{"node", "-webpassword", "x", "webpass", "y"}, {"node", "-webpassword", "x", "webpass", "y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(runtime::maskSecrets(c.args), c.masked);
}

TEST_F(Diagnostics, CommandLinePageMasksTheSecrets) {
  const char* argv[] = {"/usr/bin/relaynode", "-webpass", "pw-secret", "--authkey=key-secret", "-listen", "1.2.3.4:5"};
  // The page prints what was recorded here, one argument to a line, and not the arguments of the
  // test binary itself.
  runtime::recordCommandLine(argv);
  const Response res = get("/diag/pprof/cmdline");
  EXPECT_EQ(res.body(), "/usr/bin/relaynode\n-webpass\n***\n--authkey=***\n-listen\n1.2.3.4:5\n");
}

TEST_F(Diagnostics, MemoryThreadsDescriptorsAndRegistries) {
  const std::string memory = get("/diag/memory").body();
  // The first two names are fields of glibc's mallinfo, the last two come from the kernel's
  // account of the process's mappings.
  for (const char* item : {"uordblks ", "arena ", "Rss:", "Pss:"}) EXPECT_NE(memory.find(item), std::string::npos) << item;

  // A pipe and a socket are held open while the page is made, so that the listing has at least one
  // of each kind to count.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  const std::string fds = get("/diag/descriptors").body();
  // The leading newline ties each kind to the start of a line.
  for (const char* kind : {"\nsocket\t", "\npipe\t", "\ntotal\t", "\npipe ends kept for reuse\t"})
    EXPECT_NE(fds.find(kind), std::string::npos) << fds;
  ::close(sock);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);

  const std::string threads = get("/diag/threads").body();
  EXPECT_NE(threads.find("loop\tthread\tconnections\ttasks\n"), std::string::npos);
  // The loop runs on the calling thread, so the thread making the page is this one, and its row
  // must show it in state R, running.
  EXPECT_NE(threads.find("\n" + std::to_string(::gettid()) + "\tR "), std::string::npos) << threads;

  const std::string registries = get("/diag/registries").body();
  for (const char* item : {"cached accounts\t", "limiters\t", "relays\t", "UDP associations\t", "console sessions\t"})
    EXPECT_NE(registries.find(item), std::string::npos) << item;
}

TEST(WorkerLoad, ConnectionGaugeCountsOnItsLoopAndMovesAlong) {
  boost::asio::io_context a, b;
  base::WorkerLoad& loadA = base::loadOf(a.get_executor());
  base::WorkerLoad& loadB = base::loadOf(b.get_executor());
  ASSERT_NE(&loadA, &loadB);
  // Asking again for the same io_context must give the same object, or counts would be spread over
  // several.
  EXPECT_EQ(&base::loadOf(a.get_executor()), &loadA);
  {
    base::ConnectionGauge one(a.get_executor());
    base::ConnectionGauge two(b.get_executor());
    EXPECT_EQ(loadA.connections.load(), 1);
    // Both the moved-from gauge and the new one are destroyed at the end of the block. Only one of
    // them may count down, or loop A would end at -1 rather than 0.
    base::ConnectionGauge moved(std::move(one));
    EXPECT_EQ(loadA.connections.load(), 1);
    EXPECT_EQ(loadB.connections.load(), 1);
  }
  EXPECT_EQ(loadA.connections.load(), 0);
  EXPECT_EQ(loadB.connections.load(), 0);
}

// Internal linkage: only the executable's full symbol table names it, never its dynamic symbols.
[[gnu::noinline]] int internalFunctionForTheLookup(int x) { return x * 3 + 1; }

TEST_F(Diagnostics, SymbolLookupNamesInternalAndLibraryFunctions) {
  const std::string count = get("/diag/pprof/symbol").body();
  ASSERT_TRUE(count.starts_with("num_symbols: ")) << count;
  // The label "num_symbols: " is 13 characters long, so the number starts at index 13.
  EXPECT_GT(std::stoul(count.substr(13)), 100u);

  char internal[32], library[32];
  // One byte past the entry point: the lookup has to find the function an address lies in, not
  // just one that starts there.
  std::snprintf(internal, sizeof internal, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&internalFunctionForTheLookup)) + 1);
  std::snprintf(library, sizeof library, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&::strerror)));
  Request post = makeRequest(V::post, "/diag/pprof/symbol", cookie);
  // Addresses are joined by plus signs. 0x1 lies in no function and "nonsense" is no address, and
  // neither gets a line, hence the count of exactly two below.
  post.body() = std::string(internal) + "+0x1+nonsense+" + library;
  // The body was set after makeRequest had worked out the length, so the length is worked out
  // again.
  post.prepare_payload();
  const std::string lines = respondTo(post).body();
  EXPECT_NE(lines.find("\t(anonymous namespace)::internalFunctionForTheLookup(int)\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\tstrerror\n"), std::string::npos) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  EXPECT_EQ(internalFunctionForTheLookup(1), 4);
}

TEST_F(Diagnostics, OneCpuProfileAtATime) {
  // Both requests go onto the loop together, so one arrives while the other is still profiling.
  // The test does not assume which of them wins the profiler.
  const auto answers = respondAll({makeRequest(V::get, "/diag/pprof/profile?seconds=1", cookie),
                                   makeRequest(V::get, "/diag/pprof/profile?seconds=1", cookie)});
  const Response& taken = answers[0].result() == http::status::ok ? answers[0] : answers[1];
  // Addresses are compared, not contents, to pick whichever answer was not taken.
  const Response& refused = &taken == &answers[0] ? answers[1] : answers[0];
  EXPECT_EQ(refused.result(), http::status::conflict);
  ASSERT_EQ(taken.result(), http::status::ok);
  EXPECT_EQ(taken[http::field::content_type], "application/octet-stream");
  // The profiler's header: zero, three header words, version zero, the sampling period, padding zero.
  std::uint64_t header[5];
  // Five 8-byte words make 40 bytes; stopping here keeps memcpy from reading past a shorter body.
  ASSERT_GE(taken.body().size(), sizeof header);
  std::memcpy(header, taken.body().data(), sizeof header);
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 3u);
  EXPECT_EQ(header[2], 0u);
  EXPECT_GT(header[3], 0u);
  EXPECT_EQ(header[4], 0u);
  // The turn is given back.
  EXPECT_EQ(get("/diag/pprof/profile?seconds=1").result(), http::status::ok);
  // 0 and 61 test the two ends of the range, and an empty value is refused instead of falling back
  // to a default.
  for (const char* bad : {"0", "-1", "61", "3600", "x", "1.5", ""})
    EXPECT_EQ(get(std::string("/diag/pprof/profile?seconds=") + bad).result(), http::status::bad_request) << bad;
}

// Nobody is left to read the profile: it ends at once and frees the one profiler, rather than hold it for
// the minute asked for.
TEST_F(Diagnostics, AProfileEndsWhenItsClientLeaves) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  // A real connected pair is needed here: respond is given the served end, through which the
  // client's leaving can be noticed. Port 0 lets the system pick a free one.
  asio::io_context loop;
  tcp::acceptor acceptor(loop, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(loop);
  // The listening socket's backlog completes the connection, so this blocking connect can come
  // before accept on the same thread.
  client.connect(acceptor.local_endpoint());
  tcp::socket served = acceptor.accept();

  const Request profile = makeRequest(V::get, "/diag/pprof/profile?seconds=60", cookie);
  bool answered = false;
  asio::co_spawn(loop, console::respond(profile, asio::ip::make_address("127.0.0.1"), &served),
                 [&](std::exception_ptr, std::optional<Response>) { answered = true; });
  // The delay lets the profile get under way before the client goes.
  asio::steady_timer leave(loop, std::chrono::milliseconds(200));
  leave.async_wait([&](boost::system::error_code) { client.close(); });
  // Twenty seconds is far short of the sixty asked for, so an answer within it shows that the
  // profile was cut short.
  loop.run_for(std::chrono::seconds(20));
  ASSERT_TRUE(answered) << "the profile went on after its client left";
  // A conflict here would mean that the abandoned profile still held the profiler.
  EXPECT_EQ(get("/diag/pprof/profile?seconds=1").result(), http::status::ok);
}

}  // namespace
