// Logging through spdlog, a shared library from a Debian package: the logger formats each record
// and hands it to its sinks through virtual calls.
#pragma once
#include <spdlog/logger.h>
#include <cstddef>
#include <memory>
#include <ostream>

namespace corpus::logging {

// A logger writing to `out` and keeping the last record in memory.
std::shared_ptr<spdlog::logger> makeLogger(std::ostream& out);

// Logs `count` records of an order book; returns how many it logged.
int logOrders(spdlog::logger& logger, int count);

// The last record the logger's memory sink kept: its length.
std::size_t lastRecordLength(const spdlog::logger& logger);

}  // namespace corpus::logging
