#pragma once
#include "httpserver/whole_requests.hpp"

namespace console {

namespace http = httpserver::http;
using httpserver::Request;
using httpserver::Response;

}  // namespace console
