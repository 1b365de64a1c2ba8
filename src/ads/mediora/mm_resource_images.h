// The Mediora client's built-in pictures (browser arrows and close marks, toolbar strips,
// the interstitial close button, the promo slider's tabs, backgrounds and logos, the
// overlay banner), each the Base64 text of its PNG or JPEG file, so that the client needs
// no files in the app bundle. MMResourceExpander decodes them on demand.
//
// mm_resource_images.cpp is written by make_resource_images.py, which draws them.
#pragma once

#include <array>
#include <string_view>

namespace ads::mediora {

struct ResourceImage {
  std::string_view fileName;  // "closebtn.png"
  std::string_view base64;
};

extern const std::array<ResourceImage, 21> kResourceImages;

}  // namespace ads::mediora
