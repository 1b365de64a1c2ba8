// Feeds arbitrary bytes to the AdLoom ad reply reader and to the click-action description
// reader, checking what they promise: a reply is refused, loaded (only an interstitial's,
// as a page or a movie), names the images to fetch or holds a flex ad's markup; a
// description makes an opener only with a known action. Nothing is fetched: the readers
// only read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "ads/adloom/adloom_ad.h"
#include "ads/adloom/adloom_opener.h"
#include "platform/base/app_home.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Interstitial replies store their time-out in the user defaults: keep them in a home
  // of their own.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("adloom_reply_fuzzer." + std::to_string(getpid()));
  (void)platform::AppHome::setRoot(home);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ads::adloom::AdLoomAd;
  using ads::adloom::AdLoomOpener;
  if (size == 0) return 0;
  const int format = data[0] % 3;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  auto ad = AdLoomAd::create(format);
  switch (ad->readAdReply(body)) {
    case AdLoomAd::ReplyOutcome::Loaded:
      check(format == AdLoomAd::kFormatInterstitial);
      check(ad->medium() == AdLoomAd::kMediumInterstitialPage ||
            ad->medium() == AdLoomAd::kMediumInterstitialMovie);
      check(ad->openerIsSet() && ad->opener());
      break;
    case AdLoomAd::ReplyOutcome::LoadImages:
      check(format != AdLoomAd::kFormatInterstitial);
      check(ad->actionImageName().has_value());
      check(ad->jsonpUrl().has_value() || ad->openerIsSet());
      break;
    case AdLoomAd::ReplyOutcome::BuildFlexAd:
      check(format != AdLoomAd::kFormatInterstitial);
      check(ad->adData() && ad->adData()->valueForKey("markup").isDictionary());
      check(ad->jsonpUrl().has_value() || ad->openerIsSet());
      break;
    case AdLoomAd::ReplyOutcome::Failed:
      break;
  }

  if (auto opener = AdLoomOpener::createWithJSON(body, {})) {
    check(opener->action() != AdLoomOpener::kActionUnknown);
    check(opener->formSheetModalSize().width >= 0 && opener->formSheetModalSize().height >= 0);
    check(opener->contentSize().width >= 0 && opener->contentSize().height >= 0);
    (void)opener->description();
  }
  return 0;
}
