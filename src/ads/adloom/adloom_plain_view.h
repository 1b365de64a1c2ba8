// AdLoomPlainView: a plain rectangle of a flex ad (its colour and animation come from the
// markup). It takes touches, records their starts and ends and passes them on to the
// container (see AdLoomFlexContentView).
//
// Ownership: a plain view. Thread safety: main thread only.
#pragma once

#include <string_view>

#include "ads/adloom/adloom_flex_ad_view_protocol.h"
#include "platform/ui/view.h"

namespace ads::adloom {

class AdLoomPlainView : public AdLoomFlexContentView<platform::View> {
 public:
  explicit AdLoomPlainView(platform::Rect frame) : AdLoomFlexContentView(frame) {
    setUserInteractionEnabled(true);
  }
  std::string_view className() const override { return "AdLoomPlainView"; }
};

}  // namespace ads::adloom
