// The status page, piece by piece.
#include <gtest/gtest.h>

#include "console/status_page.hpp"

namespace {

// Pins the status page's HTML as whole strings, from the head with its uptime and connection count
// through the account lines to the closing tags.
const std::string kHead =
    "<html><head></head><body>[<a href='/logout'>退出</a>]<br>version:1.5.0<br>"
    "已运行时间(秒): 42 <br>\n当前服务器总连接数: -1 <br>\n";

TEST(StatusPage, WithoutAccounts) {
  EXPECT_EQ(console::statusPage(42, -1, {}), kHead + "</body></html>");
}

TEST(StatusPage, AccountLinesEscapeTheUserId) {
  // The first id needs two escapings: HTML entities where it is shown, and percent escapes in the
  // link, where a bare ' would end the quoted href.
  const std::vector<console::AccountRow> rows = {
      {"a<b&c'd", 1024, 2048, 3, -2},
      {"plain", 102400, 102400, 0, 0},
  };
  EXPECT_EQ(console::statusPage(42, -1, rows),
            kHead +
                "用户id: a&lt;b&amp;c&#39;d ,最大上传(KB): 1024 ,最大下载(KB): 2048 ,最大连接数: 3 ,当前连接数: -2 "
                "[<a href='/disconnectUser?userid=a%3Cb%26c%27d'>断开</a>] <br>\n"
                "用户id: plain ,最大上传(KB): 102400 ,最大下载(KB): 102400 ,最大连接数: 0 ,当前连接数: 0 "
                "[<a href='/disconnectUser?userid=plain'>断开</a>] <br>\n"
                "</body></html>");
}

}  // namespace
