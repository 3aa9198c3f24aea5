/*
 * Ties a meter's stay in the books to its lifetime: construction opens it there, destruction
 * closes it.
 */
#include "usage/meter.hpp"

#include "usage/books.hpp"

namespace usage {

Meter::Meter(const std::string& user, Service service) : Meter(books(), user, service) {}

Meter::Meter(Books& books, const std::string& user, Service service) : books_(books), service_(service) {
  books_.open(*this, user);
}

Meter::~Meter() { books_.close(*this); }

}  // namespace usage
