#pragma once
// A failure carrying a Chinese message meant for the user; routes answer it with its status
// (400 unless said otherwise) and {"error": message}.
#include <stdexcept>
#include <string>

namespace ck::core {

class RequestError : public std::runtime_error {
 public:
  explicit RequestError(const std::string& message, int status = 400)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace ck::core
