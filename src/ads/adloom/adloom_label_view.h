// AdLoomLabelView: a text of a flex ad. It takes touches, records their starts and ends
// and passes them on to the container (see AdLoomFlexContentView).
//
// Ownership: a plain view. Thread safety: main thread only.
#pragma once

#include <string_view>

#include "ads/adloom/adloom_flex_ad_view_protocol.h"
#include "platform/ui/label.h"

namespace ads::adloom {

class AdLoomLabelView : public AdLoomFlexContentView<platform::Label> {
 public:
  explicit AdLoomLabelView(platform::Rect frame) : AdLoomFlexContentView(frame) {
    setUserInteractionEnabled(true);
  }
  std::string_view className() const override { return "AdLoomLabelView"; }
};

}  // namespace ads::adloom
