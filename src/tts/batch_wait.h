#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace batchtool {

// Where a running batch's thread stands, readable from any thread: waiting
// (at a pause, for room for another row, or for a row's turn) with so many
// rows of its run sent, or going on.
class BatchWait {
  public:
    void waits(std::size_t rows_sent) { sent_.store(static_cast<std::int64_t>(rows_sent)); }
    void goes_on() { sent_.store(-1); }
    // The rows sent while it waits; nullopt while it goes on or no batch runs.
    std::optional<std::size_t> rows_sent_while_waiting() const {
        const std::int64_t sent = sent_.load();
        if (sent < 0) return std::nullopt;
        return static_cast<std::size_t>(sent);
    }

  private:
    std::atomic<std::int64_t> sent_{-1};
};

}  // namespace batchtool
