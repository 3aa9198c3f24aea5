#include "store/statements.hpp"

namespace authsvc::store {

std::vector<std::string> statementTexts() {
  const std::string columns = "credential, maxconn, speed_up, speed_down, answer";
  // Counts are cast to text on the way out: both engines then give their decimal digits.
  const std::string quota = "CAST(q.bytes AS TEXT), q.period, q.start";
  const std::string sums = "CAST(SUM(up) AS TEXT), CAST(SUM(down) AS TEXT) FROM relaynode_usage WHERE hour >= $1 "
                           "AND hour < $2";
  return {
      "SELECT " + columns + ", " + quota +
          " FROM relaynode_accounts a LEFT JOIN relaynode_quotas q ON q.userid = a.userid WHERE a.userid = $1",
      "INSERT INTO relaynode_accounts (userid, " + columns +
          ") VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (userid) DO NOTHING RETURNING userid",
      "INSERT INTO relaynode_accounts (userid, " + columns +
          ") VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (userid) DO UPDATE SET credential = excluded.credential, "
          "maxconn = excluded.maxconn, speed_up = excluded.speed_up, speed_down = excluded.speed_down, "
          "answer = excluded.answer",
      "UPDATE relaynode_accounts SET maxconn = $2, speed_up = $3, speed_down = $4, answer = $5 WHERE userid = $1 "
      "RETURNING userid",
      "UPDATE relaynode_accounts SET credential = $2 WHERE userid = $1 RETURNING userid",
      "DELETE FROM relaynode_accounts WHERE userid = $1 RETURNING userid",
      "DELETE FROM relaynode_accounts",
      "SELECT userid, " + columns + " FROM relaynode_accounts ORDER BY userid",
      "SELECT " + quota + " FROM relaynode_quotas q WHERE q.userid = $1",
      "INSERT INTO relaynode_quotas (userid, bytes, period, start) VALUES ($1, $2, $3, $4) ON CONFLICT (userid) "
      "DO UPDATE SET bytes = excluded.bytes, period = excluded.period, start = excluded.start",
      "DELETE FROM relaynode_quotas WHERE userid = $1 RETURNING userid",
      // A row comes back only when the report is new: a later seq of the same boot.
      "INSERT INTO relaynode_usage_reports (node, boot, seq) VALUES ($1, $2, $3) ON CONFLICT (node, boot) DO "
      "UPDATE SET seq = excluded.seq WHERE relaynode_usage_reports.seq < excluded.seq RETURNING node",
      "INSERT INTO relaynode_usage (userid, hour, up, down) VALUES ($1, $2, $3, $4) ON CONFLICT (userid, hour) DO "
      "UPDATE SET up = relaynode_usage.up + excluded.up, down = relaynode_usage.down + excluded.down",
      "SELECT CAST(COALESCE(SUM(up + down), 0) AS TEXT) FROM relaynode_usage WHERE userid = $1 AND hour >= $2 AND "
      "hour < $3",
      "SELECT userid, " + sums + " GROUP BY userid ORDER BY userid",
      "SELECT userid, " + sums + " AND userid = $3 GROUP BY userid",
  };
}

std::vector<std::string> schema(const Dialect& dialect) {
  const std::string blob(dialect.blobType);
  return {
      // Limits are the JSON texts the answer carries, so a test account can hold any JSON value.
      "CREATE TABLE IF NOT EXISTS relaynode_accounts (userid " + blob +
          " PRIMARY KEY, credential TEXT NOT NULL, maxconn TEXT, speed_up TEXT, speed_down TEXT, answer TEXT NOT "
          "NULL)",
      // The period as the accounts command takes it: day, week, month, total or a number of days, which
      // start (YYYY-MM-DD) begins.
      "CREATE TABLE IF NOT EXISTS relaynode_quotas (userid " + blob +
          " PRIMARY KEY, bytes BIGINT NOT NULL, period TEXT NOT NULL, start TEXT)",
      // Bytes per account per hour (hours since the Unix epoch, UTC), the sum of every node's reports.
      "CREATE TABLE IF NOT EXISTS relaynode_usage (userid " + blob +
          " NOT NULL, hour BIGINT NOT NULL, up BIGINT NOT NULL, down BIGINT NOT NULL, PRIMARY KEY (userid, hour))",
      // The listing for billing asks for a range of hours over every account.
      "CREATE INDEX IF NOT EXISTS relaynode_usage_by_hour ON relaynode_usage (hour)",
      // The last report taken from each run of each node.
      "CREATE TABLE IF NOT EXISTS relaynode_usage_reports (node TEXT NOT NULL, boot TEXT NOT NULL, seq BIGINT NOT "
      "NULL, PRIMARY KEY (node, boot))",
  };
}

}  // namespace authsvc::store
