// platform::TableView: a scrolling list of rows in sections, filled by a data source.
//
// The table asks its data source for the cells of the rows that are visible: those whose
// rows cross the band [contentOffset.y, contentOffset.y + frame height). Rows are laid
// out top to bottom, each as high as the delegate says (else rowHeight()); section
// headers take no room. A cell that leaves the visible band, or is replaced by a reload,
// goes to a reuse pool by its identifier, from which dequeueReusableCellWithIdentifier()
// hands it out again after prepareForReuse().
//
// Ownership: the table owns its visible cells (as subviews) and the pooled ones; the data
// source hands each cell over. Data source and delegate are not owned: whoever sets
// them clears them before they go.
// Thread safety: main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view_cell.h"

namespace platform {

class TableView;

struct IndexPath {
  int section = 0;
  int row = 0;
  friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSectionsInTableView(TableView& tableView) {
    (void)tableView;
    return 1;
  }
  virtual int numberOfRowsInSection(TableView& tableView, int section) = 0;
  virtual std::unique_ptr<TableViewCell> cellForRowAtIndexPath(TableView& tableView,
                                                               IndexPath indexPath) = 0;
  virtual std::optional<std::string> titleForHeaderInSection(TableView& tableView, int section) {
    (void)tableView;
    (void)section;
    return std::nullopt;
  }
  virtual bool canEditRowAtIndexPath(TableView& tableView, IndexPath indexPath) {
    (void)tableView;
    (void)indexPath;
    return true;
  }
};

class TableViewDelegate : public ScrollViewDelegate {
 public:
  // Empty: the table's rowHeight().
  virtual std::optional<float> heightForRowAtIndexPath(TableView& tableView, IndexPath indexPath) {
    (void)tableView;
    (void)indexPath;
    return std::nullopt;
  }
  virtual void didSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) {
    (void)tableView;
    (void)indexPath;
  }
  virtual void accessoryButtonTappedForRowWithIndexPath(TableView& tableView, IndexPath indexPath) {
    (void)tableView;
    (void)indexPath;
  }
};

class TableView : public ScrollView {
 public:
  enum class Style { Plain = 0, Grouped = 1 };

  explicit TableView(Rect frame = {}, Style style = Style::Plain);
  ~TableView() override;
  std::string_view className() const override { return "TableView"; }

  Style style() const { return style_; }
  TableViewDataSource* dataSource() const { return dataSource_; }
  void setDataSource(TableViewDataSource* d) { dataSource_ = d; }
  TableViewDelegate* tableDelegate() const { return tableDelegate_; }
  // Also the scroll view's delegate.
  void setTableDelegate(TableViewDelegate* d);
  float rowHeight() const { return rowHeight_; }
  void setRowHeight(float h) { rowHeight_ = h; }
  const std::optional<Color>& separatorColor() const { return separatorColor_; }
  void setSeparatorColor(std::optional<Color> c) { separatorColor_ = c; }
  bool isEditing() const { return editing_; }
  // Tells the visible cells too.
  void setEditing(bool editing, bool animated = false);

  // Asks the data source again for everything: counts, heights and the visible cells.
  void reloadData();
  // Asks for the cells of these rows again, when they are visible. The animation (the
  // platform's row animation number) is recorded only.
  void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, int animation = 0);
  // A cell waiting for reuse with this identifier, or null.
  [[nodiscard]] std::unique_ptr<TableViewCell> dequeueReusableCellWithIdentifier(
      const std::string& identifier);

  int numberOfSections() const { return static_cast<int>(rowCounts_.size()); }
  int numberOfRowsInSection(int section) const;
  // The visible cell of a row, or null.
  TableViewCell* cellForRowAtIndexPath(IndexPath path) const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  // The row's frame in the table's content.
  Rect rectForRowAtIndexPath(IndexPath path) const;

  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
  void selectRowAtIndexPath(IndexPath path, bool animated = false);
  void deselectRowAtIndexPath(IndexPath path, bool animated = false);
  // A user's tap on a row: selects it and tells the delegate. False when there is no
  // such row.
  bool tapRowAtIndexPath(IndexPath path);
  bool tapAccessoryButtonForRowWithIndexPath(IndexPath path);

  int reloadDataCount() const { return reloadDataCount_; }
  int lastRowAnimation() const { return lastRowAnimation_; }

 protected:
  void contentOffsetDidChange() override { layoutVisibleCells(); }
  void layoutSubviews() override { layoutVisibleCells(); }

 private:
  bool hasRow(IndexPath path) const;
  void recycle(IndexPath path);
  void layoutVisibleCells();
  std::vector<IndexPath> rowsInBand() const;

  Style style_;
  TableViewDataSource* dataSource_ = nullptr;
  TableViewDelegate* tableDelegate_ = nullptr;
  float rowHeight_ = 44;
  std::optional<Color> separatorColor_;
  bool editing_ = false;
  std::vector<int> rowCounts_;
  std::vector<std::vector<float>> heights_;
  std::map<IndexPath, TableViewCell*> visible_;
  std::map<std::string, std::vector<std::unique_ptr<TableViewCell>>> pool_;
  std::optional<IndexPath> selected_;
  int reloadDataCount_ = 0;
  int lastRowAnimation_ = 0;
};

}  // namespace platform
