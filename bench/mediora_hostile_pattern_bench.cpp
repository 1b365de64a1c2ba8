// One choice of a Mediora ad (nextAdForAdView, on the main thread each time a slot
// appears) among cached ads whose keyword and block patterns came from a hostile server:
// back-references that made one match take seconds, and nested or stacked repetitions
// just inside what the pattern guard lets through, each as keyword and as block entry,
// against slot keywords long enough to make a backtracking search run. Goal: every
// choice under 50 ms, the slowest included.
//
// Before timing, the choice must answer the one plain ad: the hostile ones never qualify.
//
// Run by hand from a Release build; the figures depend on the machine.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ads/mediora/cs_regex.h"
#include "ads/mediora/mediora_ad_server.h"
#include "ads/mediora/mm_cached_ad_database.h"
#include "bench_support.h"
#include "platform/base/app_home.h"
#include "platform/base/error.h"
#include "platform/base/log.h"

namespace {

namespace fs = std::filesystem;
using ads::mediora::MedioraAdServer;
using ads::mediora::MedioraAdSlot;
using ads::mediora::MMCachedAd;
using platform::Array;
using platform::Dictionary;
using platform::Value;

constexpr int kHostileAds = 3;
constexpr int kRounds = 100;
constexpr double kGoalMs = 50.0;

// Back-references: 55 and 99 bytes that made one match take seconds; then repetitions
// of parts that match the empty text, and nested ones, as far as the guard admits.
std::vector<std::string> hostilePatterns() {
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "(.*)";
  std::string backToFront;
  for (int i = 9; i >= 1; --i) backToFront += "\\" + std::to_string(i);
  return {
      nine + backToFront + "x",
      "((.*)(.*)(.*)(.*))((.*)(.*)(.*)(.*))" + backToFront + backToFront + "(.*)\\1\\2\\3y",
      "(a*)+b",
      "((a+)+)+b",
      "(a|aa|aaa)*(a|aa)*c",
      "(news|sports|)+z",
      "(.*a){12}q",
      "s??????????++++",
      "([a-z]*[a-z]*[a-z]*)*9",
  };
}

// What the slot asks with: texts that almost match, long enough for a search to run.
std::vector<std::string> slotKeywords() {
  return {std::string(60, 'a'), "news sports news sports news sports news sports news",
          std::string(40, 's'), "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"};
}

struct Slot : MedioraAdSlot {
  std::int32_t adSlotType() const override { return 3; }
  platform::Size adSlotSize() const override { return {}; }
  std::optional<std::string> adSlotKey() const override { return "iphone_main"; }
  std::optional<std::vector<std::string>> adSlotKeywords() const override {
    return slotKeywords();
  }
  std::optional<std::vector<std::string>> adBlockKeywords() const override {
    return slotKeywords();
  }
};

Value texts(const std::vector<std::string>& items) {
  Array array;
  for (const auto& item : items) array.emplace_back(item);
  return Value(std::move(array));
}

// How many of the patterns are matched rather than refused (back-references, or what the
// guard against runaway compiling turns down): the ones the choice really runs.
int matchedPatterns() {
  int matched = 0;
  for (const auto& pattern : hostilePatterns()) {
    if (ads::mediora::holdsBackReference(pattern)) continue;
    try {
      ads::mediora::CSRegex compiled(pattern, REG_NOSUB);
      ++matched;
    } catch (const platform::Exception&) {
    }
  }
  return matched;
}

MMCachedAd makeAd(const std::string& id, bool hostile) {
  const double now = platform::Date::now().timeIntervalSince1970();
  Dictionary fields{
      {"adID", id},
      {"adSlotType", 3},
      {"mainFile", "index.html"},
      {"maxRunImpressions", 1000},
      {"startDate", now - 86400},
      {"endDate", now + 86400 * 30},
      {"slotTargetNames", texts({"iphone_main"})},
  };
  if (hostile) {
    fields["slotTargetKeywords"] = texts(hostilePatterns());
    fields["blockList"] = texts(hostilePatterns());
  }
  return MMCachedAd(fields);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "mediora_hostile_bench.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path folder = pattern;
  if (!platform::AppHome::setRoot(folder / "home")) return 1;
  int status = 1;
  {
    // The refusals are logged at each choice, as in the app; kept here, not printed.
    platform::ScopedLogCapture log;
    auto server = MedioraAdServer::init();
    if (!server) return 1;
    std::vector<MMCachedAd> ads;
    for (int i = 0; i < kHostileAds; ++i) ads.push_back(makeAd("hostile-" + std::to_string(i), true));
    ads.push_back(makeAd("plain", false));
    for (const auto& ad : ads) {
      if (!server->adDB()->insertCachedAd(ad)) return 1;
      fs::create_directories(*ad.path());
    }
    Slot slot;
    std::vector<double> ms;
    bool plainChosen = true;
    for (int round = 0; round < kRounds; ++round) {
      std::optional<MMCachedAd> chosen;
      ms.push_back(1e3 * benchsupport::secondsOf([&] { chosen = server->nextAdForAdView(slot); }));
      plainChosen = plainChosen && chosen && chosen->adID == "plain";
    }
    const double slowest = *std::max_element(ms.begin(), ms.end());
    std::printf("check: every choice answered the plain ad: %s\n", plainChosen ? "yes" : "NO");
    std::printf("%d ads with %zu hostile keyword and block patterns each, one plain ad; %d choices\n",
                kHostileAds, hostilePatterns().size(), kRounds);
    std::printf("  patterns matched, not refused: %d of %zu\n", matchedPatterns(),
                hostilePatterns().size());
    std::printf("  first choice   %8.2f ms (patterns compiled)\n", ms.front());
    std::printf("  median choice  %8.2f ms\n", benchsupport::median(ms));
    std::printf("  slowest choice %8.2f ms, goal under %.0f ms: %s\n", slowest, kGoalMs,
                benchsupport::verdict(slowest < kGoalMs));
    std::printf("load average: %s\n", benchsupport::loadAverage().c_str());
    status = plainChosen && slowest < kGoalMs ? 0 : 1;
    server.reset();
  }
  fs::remove_all(folder);
  return status;
}
