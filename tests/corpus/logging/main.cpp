// Runs each routine of the logging program once, printing what the counter saw of it.
#include <sstream>

#include "../measure.h"
#include "logging.h"

int main() {
  using namespace corpus;
  std::ostringstream out;
  const auto logger =
      measured("corpus::logging::makeLogger", [&] { return logging::makeLogger(out); });
  measured("corpus::logging::logOrders", [&] { return logging::logOrders(*logger, 20); });
  measured("corpus::logging::lastRecordLength", [&] { return logging::lastRecordLength(*logger); });
}
