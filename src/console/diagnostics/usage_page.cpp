/*
 * Draws the usage page: two SVG charts of recent history and a table of the busiest accounts.
 * usagePage turns the history points into one series of byte rates and one of live counts, chart
 * frames each series and line scales it to the plot area. The table is built separately from the
 * per-account figures. All of it is plain HTML text, so names from outside go through htmlEscape.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "console/answers.hpp"
#include "console/diagnostics/page_list.hpp"
#include "console/escape.hpp"
#include "usage/books.hpp"

namespace console::diagnostics {

namespace {

constexpr std::size_t kTopAccounts = 25;
constexpr int kWidth = 720, kHeight = 200, kMargin = 40;

// Upload and download added over all of the account's flows; this is the sort key of the table.
std::uint64_t totalOf(const usage::AccountFigures& a) {
  std::uint64_t sum = 0;
  for (const usage::Flow& f : a.bytes) sum += f.up + f.down;
  return sum;
}

std::string human(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  // Stops at the last unit, so larger values stay in TiB. 1536 becomes "1.5 KiB", while 1023 stays
  // "1023 B" with no decimals.
  while (bytes >= 1024 && u < 4) {
    bytes /= 1024;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return text;
}

std::string topAccounts() {
  std::vector<usage::AccountFigures> all = usage::books().figures();
  const std::size_t shown = std::min(all.size(), kTopAccounts);
  // Orders just the rows to be shown, largest total first; the rest stay unsorted. shown is capped
  // at the list's size, so the middle iterator never passes the end.
  std::partial_sort(all.begin(), all.begin() + shown, all.end(),
                    [](const auto& a, const auto& b) { return totalOf(a) > totalOf(b); });
  std::string table =
      "<table border='1' cellpadding='3'><tr><th>account</th><th>up</th><th>down</th><th>total</th></tr>\n";
  for (std::size_t i = 0; i < shown; ++i) {
    usage::Flow sum;
    for (const usage::Flow& f : all[i].bytes) sum += f;
    table += "<tr><td>" + htmlEscape(all[i].user) + "</td><td>" + human(sum.up) + "</td><td>" + human(sum.down) +
             "</td><td>" + human(sum.up + sum.down) + "</td></tr>\n";
  }
  return table + "</table>\n";
}

// A polyline of values over the hour's slices, scaled to the chart's height.
std::string line(const std::vector<double>& values, double top, std::string_view colour) {
  std::string points;
  // n slices have n - 1 gaps, so the full hour spans exactly the 640 pixels between the margins.
  const double step = static_cast<double>(kWidth - 2 * kMargin) / (usage::History::kSlices - 1);
  // Shifts a short history to the right, so its last value always lands at the right margin. The
  // subtraction is unsigned: values must hold no more than kSlices entries.
  const std::size_t skip = usage::History::kSlices - values.size();  // the node has run less than an hour
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double x = kMargin + step * static_cast<double>(skip + i);
    // SVG's y grows downwards, so the value is taken off the baseline at 160. The plot is 120
    // high: top lands at y = 40, half of it at 100 and zero at 160. When top is 0 the line lies
    // flat on the baseline, without a division by zero.
    const double y = kHeight - kMargin - (top > 0 ? values[i] / top : 0) * (kHeight - 2 * kMargin);
    points += std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)) + " ";
  }
  return "<polyline fill='none' stroke='" + std::string(colour) + "' stroke-width='2' points='" + points + "'/>\n";
}

// The caption's maximum comes in as text because each chart has its own unit; the scale itself is
// worked out here from the values.
std::string chart(const std::vector<double>& values, std::string_view title, std::string_view colour,
                  const std::string& topText) {
  // max_element returns the end iterator for an empty series, which must not be dereferenced.
  const double top = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(kWidth) + "' height='" +
                    std::to_string(kHeight) + "'>\n<rect width='100%' height='100%' fill='white' stroke='gray'/>\n";
  svg += "<text x='" + std::to_string(kMargin) + "' y='20'>" + htmlEscape(std::string(title)) + ", last hour (max " +
         htmlEscape(topText) + ")</text>\n";
  // The baseline is drawn at the height where line puts a value of zero.
  svg += "<line x1='" + std::to_string(kMargin) + "' y1='" + std::to_string(kHeight - kMargin) + "' x2='" +
         std::to_string(kWidth - kMargin) + "' y2='" + std::to_string(kHeight - kMargin) + "' stroke='gray'/>\n";
  svg += line(values, top, colour);
  return svg + "</svg>\n";
}

}  // namespace

Response usagePage(const Request&) {
  const std::vector<usage::HistoryPoint> history = usage::books().history();
  std::vector<double> rate, live;
  // The slice length in seconds as a double, so the bytes counted in a slice divide into a rate
  // per second without integer rounding.
  const double slice = std::chrono::duration<double>(usage::History::kSlice).count();
  for (const usage::HistoryPoint& p : history) {
    rate.push_back(static_cast<double>(p.bytes.up + p.bytes.down) / slice);
    live.push_back(static_cast<double>(p.live));
  }
  // The same maximum chart uses for scaling, so the caption agrees with the highest point drawn.
  const double topRate = rate.empty() ? 0 : *std::max_element(rate.begin(), rate.end());
  const double topLive = live.empty() ? 0 : *std::max_element(live.begin(), live.end());
  std::string page = "<html><head><title>relaynode usage</title></head><body>\n<h2>Traffic</h2>\n";
  page += chart(rate, "bytes per second", "steelblue", human(topRate) + "/s");
  page += "<h2>Live relays, tunnels, associations and requests</h2>\n";
  page += chart(live, "live", "darkorange", std::to_string(static_cast<long long>(topLive)));
  page += "<h2>Top accounts by traffic</h2>\n" + topAccounts() + "</body></html>";
  return htmlAnswer(std::move(page));
}

}  // namespace console::diagnostics
