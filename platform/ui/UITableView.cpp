/*
 * Shows a scrolling list by building a cell for every row at reload and sliding one content view
 * under the table's bounds. reloadData asks the data source for counts and cells and records each
 * row's top and height; placeRows turns those records and the scroll offset into frames, and hit
 * testing reads the same records. Nothing here calls reloadData, so the owner calls it after the
 * data or the row heights change. A press highlights a row, leaving the row drops the highlight,
 * and a release still on it selects it.
 */
#include "platform/ui/UITableView.h"

#include "platform/foundation/Console.h"
#include "platform/ui/UIBezierPath.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QWheelEvent>

#include <algorithm>

namespace platform {

UITableViewCell::UITableViewCell(std::string reuseIdentifier)
    : UIView({0, 0, 320, 44}), reuseIdentifier_(std::move(reuseIdentifier)), contentView_(new UIView({0, 0, 320, 44})) {
    addSubview(contentView_);
}

UILabel* UITableViewCell::textLabel() {
    if (textLabel_ == nullptr) {
        // The label is inset 15 on each side: a cell 320 wide gives it 290. The floor of zero
        // keeps a cell narrower than 30 from asking for a negative width.
        textLabel_ = new UILabel({15, 0, std::max(0.0, bounds().width() - 30), bounds().height()});
        contentView_->addSubview(textLabel_);
    }
    return textLabel_;
}

void UITableViewCell::setSelected(bool selected) {
    selected_ = selected;
    setNeedsDisplay();
}

void UITableViewCell::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsDisplay();
}

// The grey goes into the cell's own painting, which Qt does before the children's, so the contents
// stay on top of it.
void UITableViewCell::draw(const CGRect&) {
    if (!selected_ && !highlighted_) return;
    UIColor::withWhite(0.85).setFill();
    UIBezierPath::bezierPathWithRect(bounds()).fill();
}

void UITableViewCell::layoutSubviews() {
    contentView_->setFrame(bounds());
    if (textLabel_ != nullptr) textLabel_->setFrame({15, 0, std::max(0.0, bounds().width() - 30), bounds().height()});
}

double UITableViewDelegate::heightForRowAtIndexPath(UITableView& tableView, const NSIndexPath&) {
    return tableView.rowHeight;
}

UITableView::UITableView(const CGRect& frame) : UIView(frame), content_(new UIView(bounds())) {
    addSubview(content_);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

UITableView::~UITableView() = default;

void UITableView::registerPrototype(const std::string& identifier, std::function<UITableViewCell*()> make) {
    prototypes_[identifier] = std::move(make);
}

// Pooled cells are weak pointers because one may be deleted while it waits; dead entries are
// popped and dropped. A reused cell comes back hidden and with its old contents, so the data
// source has to fill it again.
UITableViewCell* UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier, const NSIndexPath&) {
    auto& pool = reusable_[identifier];
    while (!pool.empty()) {
        QPointer<UITableViewCell> cell = pool.back();
        pool.pop_back();
        if (cell) {
            cell->setSelected(false);
            cell->setHighlighted(false);
            return cell.data();
        }
    }
    const auto it = prototypes_.find(identifier);
    // An unknown identifier, an empty maker and a maker that returns null all end in the plain
    // cell below.
    UITableViewCell* cell = it != prototypes_.end() && it->second ? it->second() : nullptr;
    if (cell == nullptr) {
        Console::writeLine("UITableView::dequeueReusableCell() : ERROR: No cell prototype with identifier '" + identifier + "'.");
        // The plain cell keeps the identifier asked for, so the next reload pools it under that
        // name.
        cell = new UITableViewCell(identifier);
    }
    return cell;
}

void UITableView::reloadData() {
    // Every shown cell goes back to its pool; the data source takes them again.
    for (auto& row : rows_) {
        if (!row.cell) continue;
        // A pooled cell is only hidden. It stays a child of the content view, which still owns it.
        row.cell->hide();
        reusable_[row.cell->reuseIdentifier()].push_back(row.cell);
    }
    rows_.clear();
    // A row held down during a reload is forgotten without a didUnhighlight call, and the release
    // then selects nothing.
    pressed_.reset();
    if (dataSource == nullptr) {
        placeRows();
        return;
    }
    double top = 0.0;
    const int sections = std::max(0, dataSource->numberOfSectionsInTableView(*this));
    for (int section = 0; section < sections; ++section) {
        const int count = std::max(0, dataSource->numberOfRowsInSection(*this, section));
        for (int row = 0; row < count; ++row) {
            const NSIndexPath indexPath{section, row};
            const double height = delegate != nullptr ? delegate->heightForRowAtIndexPath(*this, indexPath) : rowHeight;
            UITableViewCell* cell = dataSource->cellForRowAtIndexPath(*this, indexPath);
            if (cell == nullptr) cell = new UITableViewCell();
            // The data source may return a cell it kept itself instead of a dequeued one. Taking
            // that cell out of every pool stops it from being handed out for a second row.
            for (auto& [identifier, pool] : reusable_)
                std::erase_if(pool, [cell](const auto& pooled) { return pooled.data() == cell; });
            content_->addSubview(cell);
            cell->setHidden(false);
            cell->setSelected(selected_ == indexPath);
            // Tops are running sums: heights 44 and 60 give tops 0 and 44 and a content height of
            // 104.
            rows_.push_back({indexPath, top, height, cell});
            top += height;
        }
    }
    contentHeight_ = top;
    // The selection is kept by position, not by content. If the position is gone, say row 4 when
    // three rows are left, it is dropped without telling the delegate.
    if (selected_ && std::none_of(rows_.begin(), rows_.end(), [&](const Row& r) { return r.indexPath == *selected_; }))
        selected_.reset();
    placeRows();
}

void UITableView::placeRows() {
    const double width = bounds().width();
    // Content 500 high in a table 300 high scrolls from 0 to 200; content shorter than the table
    // stays at 0. Clamping here also pulls the offset back when a reload shortens the list.
    const double maximum = std::max(0.0, contentHeight_ - bounds().height());
    offset_ = std::clamp(offset_, 0.0, maximum);
    content_->setFrame({0, -offset_, width, std::max(contentHeight_, bounds().height())});
    for (auto& row : rows_)
        if (row.cell) row.cell->setFrame({0, row.top, width, row.height});
}

void UITableView::layoutSubviews() { placeRows(); }

UITableViewCell* UITableView::cellForRowAtIndexPath(const NSIndexPath& indexPath) const {
    for (const auto& row : rows_)
        if (row.indexPath == indexPath) return row.cell.data();
    return nullptr;
}

std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint point) const {
    // Adding the offset turns a table point into a content position: y 10 at offset 88 is 98. A
    // row owns its top edge but not its bottom one, so a shared edge belongs to the lower row.
    const double y = point.y + offset_;
    for (const auto& row : rows_)
        if (y >= row.top && y < row.top + row.height && point.x >= 0 && point.x < bounds().width()) return row.indexPath;
    return std::nullopt;
}

// Changes the selection without calling the delegate; touchesEnded does that for touches. A
// position with no row is stored too, until the next reload drops it.
void UITableView::selectRowAtIndexPath(std::optional<NSIndexPath> indexPath) {
    if (selected_) {
        if (auto* cell = cellForRowAtIndexPath(*selected_)) cell->setSelected(false);
    }
    selected_ = indexPath;
    if (selected_) {
        if (auto* cell = cellForRowAtIndexPath(*selected_)) cell->setSelected(true);
    }
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath& indexPath) {
    if (selected_ == indexPath) selectRowAtIndexPath(std::nullopt);
}

void UITableView::setContentOffset(CGPoint offset) {
    offset_ = offset.y;
    placeRows();
}

void UITableView::unhighlight() {
    if (!pressed_) return;
    const NSIndexPath indexPath = *pressed_;
    // Cleared before the delegate is called, so a callback that leads back here finds nothing
    // pressed and no second notice is sent.
    pressed_.reset();
    if (auto* cell = cellForRowAtIndexPath(indexPath)) cell->setHighlighted(false);
    if (delegate != nullptr) delegate->didUnhighlightRowAtIndexPath(*this, indexPath);
}

void UITableView::touchesBegan(const UITouch& touch) {
    // Key events go to the focused widget, so the Delete key works only once the table has focus.
    setFocus();
    const auto indexPath = indexPathForRowAtPoint(touch.locationInView(this));
    if (!indexPath) return;
    if (delegate != nullptr && !delegate->shouldHighlightRowAtIndexPath(*this, *indexPath)) return;
    pressed_ = indexPath;
    if (auto* cell = cellForRowAtIndexPath(*indexPath)) cell->setHighlighted(true);
    if (delegate != nullptr) delegate->didHighlightRowAtIndexPath(*this, *indexPath);
}

void UITableView::touchesMoved(const UITouch& touch) {
    // A point off all rows gives an empty result, which also differs from the pressed row. Coming
    // back to the row does not press it again.
    if (pressed_ && indexPathForRowAtPoint(touch.locationInView(this)) != pressed_) unhighlight();
}

void UITableView::touchesEnded(const UITouch& touch) {
    if (!pressed_) return;
    const NSIndexPath indexPath = *pressed_;
    // Worked out before unhighlight, whose delegate call may scroll or reload the table.
    const bool onRow = indexPathForRowAtPoint(touch.locationInView(this)) == indexPath;
    unhighlight();
    if (!onRow) return;
    const auto previous = selected_;
    selectRowAtIndexPath(indexPath);
    if (delegate == nullptr) return;
    // The deselect callback may destroy the table, so it is checked before the select callback.
    // Tapping the selected row again sends only didSelect.
    QPointer<UITableView> self(this);
    if (previous && *previous != indexPath) delegate->didDeselectRowAtIndexPath(*this, *previous);
    if (self && delegate != nullptr) delegate->didSelectRowAtIndexPath(*this, indexPath);
}

void UITableView::touchesCancelled(const UITouch&) { unhighlight(); }

void UITableView::askToDelete(const NSIndexPath& indexPath) {
    // Asked again even for the menu, since the data may have changed while it was open. The table
    // removes no row itself; that takes a change in the data source and a reload.
    if (dataSource == nullptr || !dataSource->canEditRowAtIndexPath(*this, indexPath)) return;
    dataSource->commitEditingStyle(*this, UITableViewCellEditingStyle::deleteStyle, indexPath);
}

void UITableView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && selected_) {
        event->accept();
        askToDelete(*selected_);
        return;
    }
    UIView::keyPressEvent(event);
}

void UITableView::contextMenuEvent(QContextMenuEvent* event) {
    const auto indexPath = indexPathForRowAtPoint(pointFromWidget(event->pos()));
    if (!indexPath || dataSource == nullptr || !dataSource->canEditRowAtIndexPath(*this, *indexPath)) {
        event->ignore();
        return;
    }
    event->accept();
    // Not exec(): the menu answers later, through the loop.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<UITableView> self(this);
    const NSIndexPath row = *indexPath;
    menu->addAction(QStringLiteral("Delete"), menu, [self, row] {
        if (self) self->askToDelete(row);
    });
    menu->popup(event->globalPos());
}

void UITableView::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120 units and moves three rows, 132 at the default height. Touchpads that
    // report pixels are followed directly. The floor under the scale avoids dividing by zero.
    const double pixels = event->pixelDelta().isNull() ? event->angleDelta().y() / 120.0 * 3.0 * rowHeight
                                                       : event->pixelDelta().y();
    setContentOffset({0.0, offset_ - pixels / std::max(1e-9, contentScale().height)});
    event->accept();
}

} // namespace platform
