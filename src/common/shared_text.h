#pragma once

#include <mutex>
#include <string>

namespace batchtool {

// A text written on one thread and read on others, each read a whole copy.
class SharedText final {
  public:
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace batchtool
