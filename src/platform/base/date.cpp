#include "platform/base/date.h"

#include "platform/base/run_loop.h"

namespace platform {

Date Date::now() {
  using namespace std::chrono;
  double unix = duration<double>(Clock::wallNow().time_since_epoch()).count();
  return Date{unix - kReferenceDateOffsetFrom1970};
}

}  // namespace platform
