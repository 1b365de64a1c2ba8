/*
 * Tests the table view against a data source that is also its delegate and counts every cell
 * request and every cell it creates. Twenty rows are shown in a 320x367 table whose row height is
 * 95, with row 0 at 100 points from the delegate. Each test starts after one reload, so the four
 * rows that fit have already been asked for once.
 */
#include "platform/ui/table_view.h"

#include <gtest/gtest.h>

#include "platform/ui/label.h"

namespace platform {
namespace {

// One object serves as both data source and delegate, so the counters see both the table's
// questions and its callbacks.
struct Source : TableViewDataSource, TableViewDelegate {
  std::vector<std::string> rows;
  int cellRequests = 0;
  int cellsCreated = 0;
  std::vector<IndexPath> selected;
  int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(rows.size()); }
  std::unique_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath p) override {
    ++cellRequests;
    // A new cell is made only when the table has none to reuse, so cellsCreated counts real
    // allocations while cellRequests counts every ask.
    auto cell = table.dequeueReusableCellWithIdentifier("MyIdentifier");
    if (!cell) {
      ++cellsCreated;
      cell = std::make_unique<TableViewCell>(TableViewCell::Style::Default, "MyIdentifier");
    }
    cell->textLabel().setText(rows[static_cast<std::size_t>(p.row)]);
    return cell;
  }
  std::optional<float> heightForRowAtIndexPath(TableView&, IndexPath p) override {
    // Returning nullopt leaves every other row at the table's rowHeight of 95.
    return p.row == 0 ? std::optional<float>(100) : std::nullopt;
  }
  void didSelectRowAtIndexPath(TableView& table, IndexPath p) override {
    selected.push_back(p);
    // The delegate deselects at once, which is why a tap leaves no selected row.
    table.deselectRowAtIndexPath(p, true);
  }
};

class TableViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 20; ++i) source.rows.push_back("row " + std::to_string(i));
    table.setDataSource(&source);
    table.setTableDelegate(&source);
    table.setRowHeight(95);
    table.reloadData();
  }
  Source source;
  TableView table{Rect(0, 0, 320, 367)};
};

TEST_F(TableViewTest, AsksOnlyForVisibleRowsAndUsesDelegateHeights) {
  // 100 + 95 + 95 + 95 = 385 > 367: rows 0..3 cross the band.
  EXPECT_EQ(table.indexPathsForVisibleRows(),
            (std::vector<IndexPath>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
  EXPECT_EQ(source.cellRequests, 4);
  // Row 0 takes 100 and the other 19 take 95 each, 1905 points in all.
  EXPECT_EQ(table.contentSize().height, 100 + 19 * 95);
  // Row 1 starts where row 0 ends, at y = 100.
  EXPECT_EQ(table.cellForRowAtIndexPath({0, 1})->frame(), Rect(0, 100, 320, 95));
}

TEST_F(TableViewTest, ReloadReusesCellsInsteadOfCreating) {
  table.reloadData();
  table.reloadData();
  // The first reload created the 4 cells. The two reloads after it dequeue those cells, so 3
  // passes of 4 give 12 requests and no new cell.
  EXPECT_EQ(source.cellsCreated, 4);
  EXPECT_EQ(source.cellRequests, 12);
  // Scrolling: rows that leave hand their cells to the rows that come.
  table.setContentOffset({0, 1000});
  // Rows 9..13 cross the band now: one more cell than before, none for the rows that left.
  EXPECT_EQ(table.indexPathsForVisibleRows().size(), 5u);
  // Five rows now cross the 367-point band, one more than the 4 cells in hand, so exactly one cell
  // is created.
  EXPECT_EQ(source.cellsCreated, 5);
  // A row that scrolled off has no cell, because its cell went back for reuse.
  EXPECT_EQ(table.cellForRowAtIndexPath({0, 0}), nullptr);
  ASSERT_NE(table.cellForRowAtIndexPath({0, 11}), nullptr);
  EXPECT_EQ(table.cellForRowAtIndexPath({0, 11})->textLabel().text(), "row 11");
}

TEST_F(TableViewTest, ReloadOfOneRowAsksOnlyForThatRow) {
  source.rows[2] = "changed";
  int before = source.cellRequests;
  table.reloadRowsAtIndexPaths({{0, 2}, {0, 15}}, 5);  // row 15 is not visible
  // Only the visible row 2 is asked for again; row 15 is off screen and costs nothing.
  EXPECT_EQ(source.cellRequests, before + 1);
  EXPECT_EQ(table.cellForRowAtIndexPath({0, 2})->textLabel().text(), "changed");
  EXPECT_EQ(table.lastRowAnimation(), 5);
  // The reloaded row got a dequeued cell, since cellsCreated only grows when dequeue returns null.
  EXPECT_EQ(source.cellsCreated, 4);
}

TEST_F(TableViewTest, TapSelectsAndDelegateMayDeselect) {
  EXPECT_TRUE(table.tapRowAtIndexPath({0, 1}));
  EXPECT_EQ(source.selected, (std::vector<IndexPath>{{0, 1}}));
  EXPECT_FALSE(table.indexPathForSelectedRow());
  EXPECT_FALSE(table.cellForRowAtIndexPath({0, 1})->isSelected());
  // Rows run 0 to 19, so row 20 does not exist and the tap reports false.
  EXPECT_FALSE(table.tapRowAtIndexPath({0, 20}));
  table.selectRowAtIndexPath({0, 3});
  EXPECT_TRUE(table.cellForRowAtIndexPath({0, 3})->isSelected());
}

TEST_F(TableViewTest, ShrinkingDataDropsSelectionAndRows) {
  table.selectRowAtIndexPath({0, 3});
  source.rows.resize(2);
  table.reloadData();
  EXPECT_FALSE(table.indexPathForSelectedRow());
  EXPECT_EQ(table.indexPathsForVisibleRows().size(), 2u);
  // Only the cells of the two remaining rows stay as subviews; the cells no longer shown are not
  // left in the table.
  EXPECT_EQ(table.subviews().size(), 2u);
}

TEST_F(TableViewTest, EditingReachesVisibleAndNewCells) {
  table.setEditing(true);
  EXPECT_TRUE(table.cellForRowAtIndexPath({0, 0})->isEditing());
  table.setContentOffset({0, 500});
  // Row 6 starts at 100 + 5 * 95 = 575, inside the band from 500, so a cell that becomes visible
  // after scrolling picks up the editing state too.
  EXPECT_TRUE(table.cellForRowAtIndexPath({0, 6})->isEditing());
}

struct ScrollRecorder : ScrollViewDelegate {
  std::vector<std::string> events;
  void scrollViewDidScroll(ScrollView& s) override {
    events.push_back("scroll " + std::to_string(static_cast<int>(s.contentOffset().y)));
  }
  void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
    events.push_back(decelerate ? "end decelerating" : "end");
  }
};

TEST(ScrollViewTest, DelegateHearsOffsetChangesAndDragEnd) {
  ScrollView scroll(Rect(0, 0, 320, 400));
  ScrollRecorder rec;
  scroll.setDelegate(&rec);
  scroll.setContentOffset({0, -65});
  // The offset has not changed, so the delegate hears nothing.
  scroll.setContentOffset({0, -65});  // no change, no call
  scroll.endDragging(false);
  // Changing the inset records no event, so the list ends with "end".
  scroll.setContentInset({60, 0, 0, 0});
  EXPECT_EQ(rec.events, (std::vector<std::string>{"scroll -65", "end"}));
  EXPECT_EQ(scroll.contentInset().top, 60);
}

}  // namespace
}  // namespace platform
