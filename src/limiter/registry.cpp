#include "limiter/registry.hpp"
