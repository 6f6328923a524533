#pragma once

#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class UITableView;

struct NSIndexPath {
    int section = 0;
    int row = 0;
    friend bool operator==(const NSIndexPath&, const NSIndexPath&) = default;
};

enum class UITableViewCellEditingStyle { none, deleteStyle, insert };

// A row. Its content view holds the row's subviews in order.
class UITableViewCell : public UIView {
public:
    explicit UITableViewCell(std::string reuseIdentifier = {});

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    UIView* contentView() const { return contentView_; }
    // The default style's label, made on first use.
    UILabel* textLabel();
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

protected:
    void draw(const CGRect& rect) override;
    void layoutSubviews() override;

private:
    std::string reuseIdentifier_;
    UIView* contentView_;
    UILabel* textLabel_ = nullptr;
    bool selected_ = false;
    bool highlighted_ = false;
};

class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(UITableView&) { return 1; }
    virtual int numberOfRowsInSection(UITableView& tableView, int section) = 0;
    virtual UITableViewCell* cellForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) = 0;
    virtual bool canEditRowAtIndexPath(UITableView&, const NSIndexPath&) { return false; }
    virtual void commitEditingStyle(UITableView&, UITableViewCellEditingStyle, const NSIndexPath&) {}
};

class UITableViewDelegate {
public:
    virtual ~UITableViewDelegate() = default;
    virtual double heightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath);
    virtual bool shouldHighlightRowAtIndexPath(UITableView&, const NSIndexPath&) { return true; }
    virtual void didHighlightRowAtIndexPath(UITableView&, const NSIndexPath&) {}
    virtual void didUnhighlightRowAtIndexPath(UITableView&, const NSIndexPath&) {}
    virtual void didSelectRowAtIndexPath(UITableView&, const NSIndexPath&) {}
    virtual void didDeselectRowAtIndexPath(UITableView&, const NSIndexPath&) {}
};

// A scrolling list of rows made from prototypes by identifier. Rows are
// chosen by a touch that ends where it began; the Delete key, or Delete in a
// row's context menu, asks the data source to delete an editable row.
// Data source and delegate are not owned.
class UITableView : public UIView {
public:
    explicit UITableView(const CGRect& frame = {});
    ~UITableView() override;

    UITableViewDataSource* dataSource = nullptr;
    UITableViewDelegate* delegate = nullptr;
    double rowHeight = 44.0;

    // The prototype maker stands for the interface file's cell prototype.
    void registerPrototype(const std::string& identifier, std::function<UITableViewCell*()> make);
    // A cell of the prototype, reused when one is free; an unknown identifier
    // prints a line and gives a plain cell.
    UITableViewCell* dequeueReusableCellWithIdentifier(const std::string& identifier, const NSIndexPath& indexPath);

    void reloadData();
    int numberOfRows() const { return static_cast<int>(rows_.size()); }
    // The cell shown for a row, or null.
    UITableViewCell* cellForRowAtIndexPath(const NSIndexPath& indexPath) const;
    std::optional<NSIndexPath> indexPathForRowAtPoint(CGPoint point) const;
    std::optional<NSIndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath(std::optional<NSIndexPath> indexPath);
    void deselectRowAtIndexPath(const NSIndexPath& indexPath);
    CGPoint contentOffset() const { return {0.0, offset_}; }
    void setContentOffset(CGPoint offset);

    void touchesBegan(const UITouch& touch) override;
    void touchesMoved(const UITouch& touch) override;
    void touchesEnded(const UITouch& touch) override;
    void touchesCancelled(const UITouch& touch) override;

protected:
    void layoutSubviews() override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Row {
        NSIndexPath indexPath;
        double top = 0.0;
        double height = 0.0;
        QPointer<UITableViewCell> cell;
    };
    void placeRows();
    void askToDelete(const NSIndexPath& indexPath);
    void unhighlight();

    UIView* content_;
    std::vector<Row> rows_;
    std::map<std::string, std::function<UITableViewCell*()>> prototypes_;
    std::map<std::string, std::vector<QPointer<UITableViewCell>>> reusable_;
    std::optional<NSIndexPath> selected_;
    std::optional<NSIndexPath> pressed_;
    double offset_ = 0.0;
    double contentHeight_ = 0.0;
};

} // namespace platform
