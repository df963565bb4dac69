// The TZ environment variable set for the life of an object.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace wendloft::testing {

class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace wendloft::testing
