#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "store/connection.hpp"

namespace authsvc::store {

// Statement indexes, in the order of statementTexts().
enum Statement : std::size_t {
  findOne, addOne, putOne, changeTermsOf, changeCredentialOf, removeOne, removeAll, listAll,
  findQuota, putQuota, removeQuota, markReport, addUsage, usedIn, usageOfAll, usageOfOne,
};

std::vector<std::string> statementTexts();

// The tables and their index, each created when missing, so a database made before one existed gets it
// on open and keeps what it holds.
std::vector<std::string> schema(const Dialect& dialect);

}  // namespace authsvc::store
