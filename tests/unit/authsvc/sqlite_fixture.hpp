#pragma once
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../runtime/temp_dir.hpp"
#include "store/location.hpp"

namespace authsvc::test {

// A database file in a fresh directory, with a second, raw handle for doing to it what an operator or an
// outage would.
class SqliteFile {
 public:
  std::string path() const { return dir_.file("accounts.db"); }

  std::unique_ptr<store::AccountStore> open() const {
    auto opened = store::Location::parse(path()).open();
    EXPECT_TRUE(opened.value) << opened.error;
    return opened.value ? std::move(*opened.value) : nullptr;
  }

  void sql(const std::string& text) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

 private:
  runtime::test::TempDir dir_;
};

}  // namespace authsvc::test
