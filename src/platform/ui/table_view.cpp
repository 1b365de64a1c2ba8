/*
 * Keeps each section's row count and row heights from the data source, lays rows out top to
 * bottom, and holds cells only for rows that cross the visible band. reloadData rebuilds the
 * counts and heights, gives back every visible cell, sets the content size, then calls
 * layoutVisibleCells, which scrolling and layout also trigger. visible_ maps each shown row to its
 * cell, a subview, while pool_ owns the given-back cells by identifier. The one selected row lives
 * in selected_ and is dropped when a reload removes its row.
 */
#include "platform/ui/table_view.h"

#include <algorithm>

namespace platform {

TableView::TableView(Rect frame, Style style) : ScrollView(frame), style_(style) {}

// The cells are subviews and the pool holds the rest; nothing else to free, but the
// delegate must not hear of the scroll views' teardown.
TableView::~TableView() = default;

// One object then hears both the table's and the scroll view's delegate calls.
void TableView::setTableDelegate(TableViewDelegate* d) {
  tableDelegate_ = d;
  setDelegate(d);
}

void TableView::setEditing(bool editing, bool animated) {
  editing_ = editing;
  // Cells made later get editing_ from layoutVisibleCells.
  for (auto& [path, cell] : visible_) cell->setEditing(editing, animated);
}

int TableView::numberOfRowsInSection(int section) const {
  // Negative or too-large sections count as empty, so hasRow is false for any row in them.
  if (section < 0 || section >= numberOfSections()) return 0;
  return rowCounts_[static_cast<std::size_t>(section)];
}

bool TableView::hasRow(IndexPath p) const {
  return p.row >= 0 && p.row < numberOfRowsInSection(p.section);
}

// Sums the heights of every earlier row, with no room for headers: with 44-point rows and three in
// section 0, {1,2} starts at 132 + 88 = 220.
Rect TableView::rectForRowAtIndexPath(IndexPath path) const {
  if (!hasRow(path)) return {};
  float y = 0;
  for (int s = 0; s < path.section; ++s)
    for (float h : heights_[static_cast<std::size_t>(s)]) y += h;
  const auto& hs = heights_[static_cast<std::size_t>(path.section)];
  for (int r = 0; r < path.row; ++r) y += hs[static_cast<std::size_t>(r)];
  return {0, y, frame().width(), hs[static_cast<std::size_t>(path.row)]};
}

void TableView::reloadData() {
  ++reloadDataCount_;
  // Iterates a copy because recycle erases from visible_.
  for (auto& [path, cell] : std::map(visible_)) recycle(path);
  rowCounts_.clear();
  heights_.clear();
  if (dataSource_) {
    int sections = std::max(0, dataSource_->numberOfSectionsInTableView(*this));
    for (int s = 0; s < sections; ++s) {
      int rows = std::max(0, dataSource_->numberOfRowsInSection(*this, s));
      rowCounts_.push_back(rows);
      std::vector<float> hs;
      for (int r = 0; r < rows; ++r) {
        std::optional<float> h;
        if (tableDelegate_) h = tableDelegate_->heightForRowAtIndexPath(*this, {s, r});
        // rowHeight_ is read here, so a later setRowHeight takes effect only at the next reload.
        hs.push_back(h.value_or(rowHeight_));
      }
      heights_.push_back(std::move(hs));
    }
  }
  float total = 0;
  for (const auto& hs : heights_)
    for (float h : hs) total += h;
  setContentSize({frame().width(), total});
  // A selection whose row is gone after the reload is dropped.
  if (selected_ && !hasRow(*selected_)) selected_.reset();
  layoutVisibleCells();
}

void TableView::recycle(IndexPath path) {
  auto it = visible_.find(path);
  if (it == visible_.end()) return;
  TableViewCell* cell = it->second;
  visible_.erase(it);
  auto owned = cell->removeFromSuperview();
  // The ownership handed back is given up and taken again through the cell pointer, so the pool
  // can hold it as a cell.
  owned.release();  // Reclaimed below as the cell it is.
  std::unique_ptr<TableViewCell> keep(cell);
  keep->setSelected(false);
  // A cell with an empty identifier is destroyed when keep goes out of scope.
  if (keep->reuseIdentifier().empty()) return;  // Not reusable: destroyed here.
  pool_[keep->reuseIdentifier()].push_back(std::move(keep));
}

std::unique_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(
    const std::string& identifier) {
  auto it = pool_.find(identifier);
  if (it == pool_.end() || it->second.empty()) return nullptr;
  auto cell = std::move(it->second.back());
  it->second.pop_back();
  // Only cells that are handed out hear prepareForReuse.
  cell->prepareForReuse();
  return cell;
}

std::vector<IndexPath> TableView::rowsInBand() const {
  std::vector<IndexPath> out;
  const float top = contentOffset().y;
  const float bottom = top + frame().height();
  float y = 0;
  for (int s = 0; s < numberOfSections(); ++s) {
    const auto& hs = heights_[static_cast<std::size_t>(s)];
    for (int r = 0; r < static_cast<int>(hs.size()); ++r) {
      float h = hs[static_cast<std::size_t>(r)];
      // Keeps rows crossing [top, bottom) and skips zero-height rows: with top 100, height 200 and
      // 44-point rows, rows 2 to 6 (88 to 308) are kept.
      if (y + h > top && y < bottom && h > 0) out.push_back({s, r});
      y += h;
    }
  }
  return out;
}

void TableView::layoutVisibleCells() {
  auto wanted = rowsInBand();
  // Rows that left the band give their cells back first, so they can be reused.
  for (auto& [path, cell] : std::map(visible_))
    if (std::find(wanted.begin(), wanted.end(), path) == wanted.end()) recycle(path);
  if (!dataSource_) return;
  for (IndexPath path : wanted) {
    if (visible_.count(path)) continue;
    auto cell = dataSource_->cellForRowAtIndexPath(*this, path);
    // The row stays without a cell, and the next layout asks for it again.
    if (!cell) continue;
    cell->setFrame(rectForRowAtIndexPath(path));
    cell->setEditing(editing_);
    cell->setSelected(selected_ == path);
    visible_[path] = addSubview(std::move(cell));
  }
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, int animation) {
  lastRowAnimation_ = animation;
  for (IndexPath p : paths)
    if (visible_.count(p)) recycle(p);
  layoutVisibleCells();
}

TableViewCell* TableView::cellForRowAtIndexPath(IndexPath path) const {
  auto it = visible_.find(path);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> out;
  for (auto& [path, cell] : visible_) out.push_back(path);
  return out;
}

void TableView::selectRowAtIndexPath(IndexPath path, bool animated) {
  if (!hasRow(path)) return;
  if (selected_ && *selected_ != path) deselectRowAtIndexPath(*selected_, animated);
  selected_ = path;
  if (auto* cell = cellForRowAtIndexPath(path)) cell->setSelected(true, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath path, bool animated) {
  // Paths other than the selected one are ignored.
  if (selected_ != path) return;
  selected_.reset();
  if (auto* cell = cellForRowAtIndexPath(path)) cell->setSelected(false, animated);
}

bool TableView::tapRowAtIndexPath(IndexPath path) {
  if (!hasRow(path)) return false;
  selectRowAtIndexPath(path);
  // The row is selected first, so the delegate already sees it in indexPathForSelectedRow.
  if (tableDelegate_) tableDelegate_->didSelectRowAtIndexPath(*this, path);
  return true;
}

bool TableView::tapAccessoryButtonForRowWithIndexPath(IndexPath path) {
  if (!hasRow(path)) return false;
  if (tableDelegate_) tableDelegate_->accessoryButtonTappedForRowWithIndexPath(*this, path);
  return true;
}

}  // namespace platform
