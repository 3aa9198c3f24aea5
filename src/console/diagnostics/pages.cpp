/*
 * Maps paths under the prefix to diagnostics pages and draws the index that links to them. One
 * table drives both: find looks a path up in it and returns the handler, and indexPage turns the
 * same rows into links. Pages that need no waiting are wrapped as coroutines, so the caller can
 * await any handler alike.
 */
#include "console/diagnostics/pages.hpp"

#include <array>

#include "console/answers.hpp"
#include "console/diagnostics/page_list.hpp"
#include "console/escape.hpp"

namespace console::diagnostics {

namespace asio = boost::asio;

namespace {

// Declared ahead because the table holds the index page and the index page walks the table.
Response indexPage(const Request&);

// The page runs only when the coroutine is awaited, and req is held by reference, so the request
// must outlive the await.
template <Response (*Page)(const Request&)>
asio::awaitable<Response> atOnce(const Request& req) {
  co_return Page(req);
}

struct Page {
  std::string_view name;  // the path after the prefix
  std::string_view title;
  Serve serve;
};

constexpr std::array<Page, 9> kPages{{
    {"", "index", atOnce<indexPage>},
    {"memory", "memory: the allocator's figures, RSS and PSS", atOnce<memoryPage>},
    {"threads", "threads: each worker with its live connections and tasks", atOnce<threadsPage>},
    {"descriptors", "open descriptors by kind", atOnce<descriptorsPage>},
    {"registries", "registry sizes", atOnce<registriesPage>},
    {"usage", "usage: top accounts by traffic, the last hour's traffic and live relays", atOnce<usagePage>},
    {"pprof/cmdline", "command line", atOnce<commandLinePage>},
    {"pprof/profile?seconds=30", "CPU profile over 30 seconds (for the profile viewers)", cpuProfilePage},
    {"pprof/symbol", "symbol lookup (for the profile viewers)", atOnce<symbolPage>},
}};

Response indexPage(const Request&) {
  std::string page = "<html><head><title>relaynode diagnostics</title></head><body><ul>\n";
  for (const Page& p : kPages) {
    if (p.name.empty()) continue;
    page += "<li><a href='" + htmlEscape(std::string(kPrefix) + std::string(p.name)) + "'>" + htmlEscape(p.title) +
            "</a></li>\n";
  }
  page += "</ul></body></html>";
  return htmlAnswer(std::move(page));
}

}  // namespace

Serve find(std::string_view path) {
  if (!path.starts_with(kPrefix)) return nullptr;
  path.remove_prefix(kPrefix.size());
  // A table name may carry a query for the index link, so only the part before '?' is compared:
  // "pprof/profile?seconds=30" serves the path "pprof/profile". The path passed in must come
  // without its query. The bare prefix leaves an empty string, which matches the index.
  for (const Page& p : kPages)
    if (p.name.substr(0, p.name.find('?')) == path) return p.serve;
  return nullptr;
}

}  // namespace console::diagnostics
