// Logging through spdlog, a shared library from a Debian package: the logger formats each record
// and hands it to its sinks through virtual calls.
#include "logging.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <string>

namespace corpus::logging {
namespace {

// Keeps the last formatted record, as a test's sink or a crash reporter's would.
class LastRecordSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  [[nodiscard]] const std::string& last() const { return last_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    last_.assign(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  std::string last_;
};

}  // namespace

std::shared_ptr<spdlog::logger> makeLogger(std::ostream& out) {
  auto stream = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
  auto memory = std::make_shared<LastRecordSink>();
  auto logger = std::make_shared<spdlog::logger>("orders", spdlog::sinks_init_list{stream, memory});
  logger->set_pattern("[%l] %v");
  return logger;
}

int logOrders(spdlog::logger& logger, int count) {
  for (int order = 1; order <= count; ++order) {
    logger.info("order {} of {}: {} items at {:.2f}", order, count, order * 3, order * 1.25);
  }
  return count;
}

std::size_t lastRecordLength(const spdlog::logger& logger) {
  const auto& sinks = logger.sinks();
  const auto* memory = dynamic_cast<const LastRecordSink*>(sinks.back().get());
  return memory == nullptr ? 0 : memory->last().size();
}

}  // namespace corpus::logging
