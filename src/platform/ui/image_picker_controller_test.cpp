/*
 * Tests Image decoding and JPEG output, then the image picker's settings-driven sources, delegate
 * callbacks and automatic file pick. PickerRecorder logs each callback as a string, so the order
 * and form of the outcomes compare in one expectation. The file-pick tests wait on the run loop,
 * because the pick happens on a later turn than viewDidAppear.
 */
#include "platform/ui/image_picker_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image.h"
#include "support/run_loop_wait.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::TempDir;
using testsupport::waitFor;
using testsupport::writeFile;

// 3 x 2 pixels, each a different colour: a turned or mixed-up copy shows.
Bitmap sixColours() {
  Bitmap b = Bitmap::filled(3, 2, 0);
  const std::uint32_t colours[] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF,
                                   0xFFFF00FF, 0x00FFFFFF, 0xFF00FFFF};
  for (int i = 0; i < 6; ++i) {
    // Index i goes to column i % 3 and row i / 3, so i = 4 lands at (1, 1).
    std::uint8_t* p = b.pixelAt(i % 3, i / 3);
    // k = 0 shifts by 24, so p[0] takes the most significant byte and p[3] the least.
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(colours[i] >> (24 - 8 * k));
  }
  return b;
}

TEST(ImageTest, ImageWithDataDecodesPNGAndJPEGAndRefusesTheRest) {
  auto png = encodePNG(sixColours());
  ASSERT_TRUE(png);
  auto image = Image::imageWithData(*png, "six.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->name(), "six.png");
  EXPECT_EQ(image->size().width, 3);
  EXPECT_EQ(image->size().height, 2);
  ASSERT_TRUE(image->bitmap());
  // PNG is lossless, so the decoded pixels equal the source exactly.
  EXPECT_EQ(*image->bitmap(), sixColours());

  // JPEG is lossy, so only the decoded size is checked.
  auto jpeg = encodeJPEG(Bitmap::filled(40, 30, 0x808080FF), 90);
  ASSERT_TRUE(jpeg);
  image = Image::imageWithData(*jpeg);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size().width, 40);
  EXPECT_EQ(image->size().height, 30);

  std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  Error error;
  EXPECT_FALSE(Image::imageWithData(text, "x", &error));
  EXPECT_EQ(error.domain, kBitmapErrorDomain);
  // The image holds 3 × 2 = 6 pixels, more than the limit of 5.
  EXPECT_FALSE(Image::imageWithData(*png, "big", nullptr, /*maxPixels=*/5));
}

TEST(ImageTest, JpegRepresentationNeedsPixelsAndClampsTheQuality) {
  // A drawn image has no bitmap, so there is nothing to encode.
  EXPECT_FALSE(jpegRepresentation(Image("drawn", Size{10, 10}), 1.0));

  Image image("grey", Bitmap::filled(64, 48, 0x406080FF));
  auto best = jpegRepresentation(image, 1.0);
  auto worst = jpegRepresentation(image, 0.0);
  ASSERT_TRUE(best && worst);
  // 7.5 clamps to 1.0 and -3.0 clamps to 0.0, giving the same bytes as the limits.
  EXPECT_EQ(*jpegRepresentation(image, 7.5), *best);
  EXPECT_EQ(*jpegRepresentation(image, -3.0), *worst);
  auto back = decodeJPEG(*best);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 64);
  EXPECT_EQ(back->height, 48);
}

struct PickerRecorder : ImagePickerControllerDelegate {
  std::vector<std::string> events;
  std::shared_ptr<const Image> image;
  void imagePickerControllerDidFinishPickingImage(ImagePickerController&,
                                                  const std::shared_ptr<const Image>& picked,
                                                  const PickedMedia& info) override {
    // Recorded as "image <type>", plus " edited" when an edited image came along.
    events.push_back("image " + info.mediaType + (info.editedImage ? " edited" : ""));
    image = picked;
  }
  void imagePickerControllerDidCancel(ImagePickerController&) override {
    events.push_back("cancel");
  }
};

TEST(ImagePickerControllerTest, SourcesComeFromSettings) {
  using S = ImagePickerSourceType;
  // Without settings, the camera is unavailable and both library sources are available.
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(S::Camera));
  EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(S::PhotoLibrary));
  EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(S::SavedPhotosAlbum));
  ScopedSetting camera("image_picker_camera", Value(true));
  ScopedSetting library("image_picker_library", Value(false));
  EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(S::Camera));
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(S::PhotoLibrary));
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(S::SavedPhotosAlbum));
}

TEST(ImagePickerControllerTest, TheImageFormReceivesTheEditedImageWhenEditingIsAllowed) {
  PickerRecorder delegate;
  ImagePickerController picker;
  picker.setDelegate(&delegate);
  auto original = std::make_shared<const Image>("a", sixColours());
  // Editing is still off, so this first pick carries no edited image.
  picker.pickImage(original);
  picker.setAllowsEditing(true);
  picker.pickImage(original);
  auto edited = std::make_shared<const Image>("b", Bitmap::filled(1, 1, 0));
  // A distinct edited image; the default handler passes it on, so it is the last image the
  // delegate keeps.
  picker.pickMedia({kMediaTypeImage, original, edited});
  picker.cancel();
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"image public.image",
                                                       "image public.image edited",
                                                       "image public.image edited", "cancel"}));
  EXPECT_EQ(delegate.image, edited);
}

TEST(ImagePickerControllerTest, PicksTheFileOfTheSettingAfterItAppears) {
  TempDir dir;
  auto png = encodePNG(sixColours());
  ASSERT_TRUE(png);
  auto path = dir.path() / "photo.png";
  writeFile(path, std::string(png->begin(), png->end()));
  ScopedSetting file("image_picker_file", Value(path.string()));

  PickerRecorder delegate;
  auto picker = std::make_shared<ImagePickerController>();
  picker->setDelegate(&delegate);
  picker->viewDidAppear(false);
  // The pick is posted, so nothing has arrived by the time viewDidAppear returns.
  EXPECT_TRUE(delegate.events.empty()) << "never inside the presentation";
  ASSERT_TRUE(waitFor([&] { return !delegate.events.empty(); }));
  ASSERT_TRUE(delegate.image && delegate.image->bitmap());
  // The name comes from the file name of the path.
  EXPECT_EQ(delegate.image->name(), "photo.png");
  EXPECT_EQ(*delegate.image->bitmap(), sixColours());

  // A file that is no image cancels, with the reason in the log.
  writeFile(dir.path() / "notes.txt", "hello");
  ScopedSetting text("image_picker_file", Value((dir.path() / "notes.txt").string()));
  ScopedLogCapture logs;
  delegate.events.clear();
  // Appearing again reads the setting afresh, now the text file.
  picker->viewDidAppear(false);
  ASSERT_TRUE(waitFor([&] { return !delegate.events.empty(); }));
  // Decoding fails on the text, so the picker cancels rather than picking.
  EXPECT_EQ(delegate.events, std::vector<std::string>{"cancel"});
}

TEST(ImagePickerControllerTest, APickerGoneBeforeItsTurnPicksNothing) {
  // Had the posted task run, this missing file would have produced a cancel event.
  ScopedSetting file("image_picker_file", Value("/nonexistent.png"));
  PickerRecorder delegate;
  {
    ImagePickerController picker;
    picker.setDelegate(&delegate);
    picker.viewDidAppear(false);
  }
  // The posted work runs after the picker is gone, and no event arrives, not even a cancel.
  ASSERT_TRUE(testsupport::runPostedWork(RunLoop::current()));
  EXPECT_TRUE(delegate.events.empty());
}

}  // namespace
}  // namespace platform
