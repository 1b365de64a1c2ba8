/*
 * Builds the search field of the search page: a platform search bar that starts after the
 * advertiser's icon tile, with a picture behind it that makes the icon seem to sit inside the bar.
 * The constructor sizes and configures the bar first, then renders it into that picture, so the
 * bar's settings must come before the tile. The static tileImageViewWithFrame is also used by the
 * search banner to paint the same background without a live bar.
 */
#include "ads/adloom/adloom_search_bar.h"

#include "ads/adloom/adloom_old_school_single_ad_view.h"
#include "platform/ui/graphics_context.h"

namespace ads::adloom {

AdLoomSearchBar::AdLoomSearchBar(platform::Rect frame,
                                 std::shared_ptr<const platform::Image> tileImage)
    : View(frame) {
  const platform::Rect local({}, frame.size);
  platform::Rect barFrame = local;
  if (tileImage) {
    // The bar takes the width left after the tile: in a 320-wide frame whose tile ends at 45, the
    // bar's frame is {45, 0, 275, height}.
    const platform::Rect tile = AdLoomOldSchoolSingleAdView::rectForTileImage(*tileImage, local);
    barFrame = {tile.maxX(), 0, local.width() - tile.maxX(), local.height()};
  }
  auto bar = std::make_unique<platform::SearchBar>(barFrame);
  bar->setAutoresizingMask(platform::kAutoresizingFlexibleWidth);
  bar->setTintColor(platform::Color::blackColor());
  bar->setAutocorrectionType(platform::TextAutocorrectionType::No);
  bar->setAutocapitalizationType(platform::TextAutocapitalizationType::None);
  // The tile is made after the bar is tinted, because its picture samples the bar's rendering.
  if (tileImage) {
    auto tile = tileImageViewWithFrame(local, tileImage, *bar);
    tile->setAutoresizingMask(platform::kAutoresizingFlexibleWidth);
    // Added before the bar, so the bar lies above the tile.
    tileView_ = addSubview(std::move(tile));
  }
  searchBar_ = addSubview(std::move(bar));
  // Must follow the assignment of searchBar_, which this call dereferences.
  setShowsCancelButton(true);
}

AdLoomSearchBar::~AdLoomSearchBar() {
  // The bar dies with this view; whoever listens hears nothing from its last moments.
  searchBar_->setDelegate(nullptr);
}

std::unique_ptr<platform::ImageView> AdLoomSearchBar::tileImageViewWithFrame(
    platform::Rect frame, const std::shared_ptr<const platform::Image>& image,
    platform::SearchBar& searchBar) {
  const platform::Size barSize = searchBar.bounds().size;
  platform::GraphicsContext barPicture(barSize);
  // Renders the bar at its own size.
  searchBar.renderInContext(barPicture);

  const platform::Rect local({}, frame.size);
  platform::GraphicsContext tile(frame.size);
  // The source is the bar's first one-point column at its full height, stretched into the whole
  // local rect.
  tile.drawImage(barPicture.makeImage("searchBar"), {0, 0, 1, barSize.height}, local);
  if (image) {
    // The icon goes at its tile's origin, over the stretched background.
    AdLoomOldSchoolSingleAdView::drawTileImage(
        tile, image, AdLoomOldSchoolSingleAdView::rectForTileImage(*image, local).origin);
  }
  auto view = std::make_unique<platform::ImageView>(tile.makeImage("searchTile"));
  // The picture is drawn at origin zero; the view carries the caller's frame.
  view->setFrame(frame);
  return view;
}

}  // namespace ads::adloom
