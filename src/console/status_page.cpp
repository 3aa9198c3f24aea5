/*
 * Builds the status page. rootHandle gathers the uptime, the connection counts and a copy of the
 * account rows, and statusPage turns them into HTML. The account cache is no longer being walked
 * while the page is put together.
 */
#include "console/status_page.hpp"

#include <ctime>

#include "account/usermanager.hpp"
#include "base/percent.hpp"
#include "console/answers.hpp"
#include "console/escape.hpp"
#include "console/handlers.hpp"
#include "runtime/stats.hpp"
#include "runtime/version.hpp"

namespace console {

std::vector<AccountRow> accountRows() {
  std::vector<AccountRow> rows;
  account::accounts().forEach([&](const std::string& user, const account::userInfo& info) {
    rows.push_back({user, info.upLimit, info.downLimit, info.maxOnline, info.currOnline});
  });
  return rows;
}

std::string statusPage(std::int64_t uptime, std::int64_t connCount, const std::vector<AccountRow>& rows) {
  using std::to_string;
  std::string page = "<html><head></head><body>[<a href='/logout'>退出</a>]<br>";
  page += "version:" + std::string(runtime::version()) + "<br>";
  page += "已运行时间(秒): " + to_string(uptime) + " <br>\n";
  page += "当前服务器总连接数: " + to_string(connCount) + " <br>\n";
  for (const AccountRow& r : rows) {
    // User names are data, so they are escaped before they enter the markup.
    const std::string user = htmlEscape(r.user);
    page += "用户id: " + user + " ,最大上传(KB): " + to_string(r.upLimit) + " ,最大下载(KB): " +
            to_string(r.downLimit) + " ,最大连接数: " + to_string(r.maxOnline) + " ,当前连接数: " +
            to_string(r.currOnline) + " [<a href='/disconnectUser?userid=" + htmlEscape(base::formEncode(r.user)) +
            "'>断开</a>] <br>\n";
  }
  page += "</body></html>";
  return page;
}

Response rootHandle() {
  const runtime::NodeStats& stats = runtime::stats();
  // Whole seconds of the wall clock, so setting the system time shifts the uptime shown.
  const std::int64_t uptime = std::int64_t(std::time(nullptr)) - stats.startTime.load();
  // The total adds the predecessor's connection count to this process's own.
  return htmlAnswer(statusPage(uptime, stats.connCount.load() + stats.predecessorConnCount.load(), accountRows()));
}

}  // namespace console
