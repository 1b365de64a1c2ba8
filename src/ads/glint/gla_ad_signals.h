// GLAAdSignals: the border between the Glint client and its ad-signals module, the part
// that collects signals about how the ad is touched and may add them to requests and
// clicks. The client calls only these six operations (their names are the module's);
// what a module collects and sends is its own business.
//
// This program has one module, GLANeutralAdSignals: it has no publisher id, adds no
// gesture pair and no click parameter, and only keeps the duration of the last touch.
// GLAAdSignals::shared() is that module for the whole process.
//
// Thread safety: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ads::glint {

class GLAAdSignals {
 public:
  virtual ~GLAAdSignals() = default;

  // The process's module.
  static GLAAdSignals& shared();

  // Started once for each ad controller.
  virtual void gad_gig() = 0;
  // The publisher id compiled into the module ("yz-rk-mmr-hwp-1048165287098658"), which
  // the controller compares with a request's "client"; nothing when it has none.
  virtual std::optional<std::string> gad_pi() = 0;
  // A key=value gesture text to add to requests; empty for none.
  virtual std::string gad_gmrs() = 0;
  // Given a click's "ai" value (nothing when it has none) and an empty text: whether the
  // module filled the text with a parameter to add to the click URL.
  virtual bool gad_gmcs(const std::optional<std::string>& ai, std::string& clickParameter) = 0;
  // A touch began at this window position (whole points) at this time (seconds).
  virtual void gad_ghtbg(int x, int y, double timestamp) = 0;
  // The touch ended at this time (seconds).
  virtual void gad_ghteg(double timestamp) = 0;
};

class GLANeutralAdSignals final : public GLAAdSignals {
 public:
  void gad_gig() override {}
  std::optional<std::string> gad_pi() override { return std::nullopt; }
  std::string gad_gmrs() override { return {}; }
  bool gad_gmcs(const std::optional<std::string>& ai, std::string& clickParameter) override;
  void gad_ghtbg(int x, int y, double timestamp) override;
  void gad_ghteg(double timestamp) override;

  // The last touch's duration in whole milliseconds: kept when a touch ends not earlier
  // than it began; nothing before the first such touch.
  std::optional<std::uint32_t> touchDurationMilliseconds() const { return touchDuration_; }
  // Forgets the touch under way and the kept duration (tests).
  void reset();

 private:
  std::optional<double> touchBegan_;
  std::optional<std::uint32_t> touchDuration_;
};

}  // namespace ads::glint
