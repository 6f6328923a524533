/*
 * Shows a modal question as a dimmed view with a centred panel of title, message, text fields and
 * buttons stacked from top to bottom. Buttons, Enter, Escape and Return in a field all end in
 * choose, which takes the first answer, dismisses the alert and then runs the handler. Fields and
 * buttons are built in loadView from what was added until then: an action added later gets no
 * button, though Enter or Escape may still pick it.
 */
#include "platform/ui/UIAlertController.h"

#include "platform/ui/UIBezierPath.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <limits>

namespace platform {

namespace {

constexpr double panelWidth = 300.0;
constexpr double margin = 16.0;
constexpr double rowHeight = 32.0;

// Dims what lies behind, draws the panel and turns Enter and Escape into answers.
class AlertView : public UIView {
public:
    // Gets true for Escape and false for Enter; while it is unset, these keys go on to UIView.
    std::function<void(bool cancel)> onKey;
    // Where the rounded background is drawn, in this view's coordinates. loadView's layout closure
    // keeps it equal to the panel view's frame.
    CGRect panel;

    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) && onKey) {
            event->accept();
            onKey(key == Qt::Key_Escape);
            return;
        }
        UIView::keyPressEvent(event);
    }

    // Touches outside the panel end here, not on what lies behind.
    void touchesBegan(const UITouch&) override {}
    void touchesMoved(const UITouch&) override {}
    void touchesEnded(const UITouch&) override {}
    void touchesCancelled(const UITouch&) override {}

protected:
    void draw(const CGRect&) override {
        // The dimming covers the whole view, so it has to be painted before the panel.
        UIColor::withWhite(0.0, 0.4).setFill();
        UIBezierPath::bezierPathWithRect(bounds()).fill();
        UIColor::withWhite(0.97).setFill();
        UIBezierPath::bezierPathWithRoundedRect(panel, 12.0).fill();
    }
};

// The text gets the panel less both margins, 300 - 2 * 16 = 268, the same width as the labels in
// loadView.
double measuredHeight(const std::string& text, const NSStringAttributes& attributes) {
    return boundingRectWithSize(text, {panelWidth - 2 * margin, std::numeric_limits<double>::infinity()},
                                NSStringDrawingUsesLineFragmentOrigin, attributes).height();
}

} // namespace

std::shared_ptr<UIAlertAction> UIAlertAction::actionWithTitle(std::string title, UIAlertActionStyle style, Handler handler) {
    auto action = std::make_shared<UIAlertAction>();
    action->title = std::move(title);
    action->style = style;
    action->handler = std::move(handler);
    return action;
}

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(std::string title, std::string message,
                                                                              UIAlertControllerStyle) {
    // The constructor is private, which std::make_shared could not reach.
    std::shared_ptr<UIAlertController> alert(new UIAlertController());
    alert->alertTitle_ = std::move(title);
    alert->message_ = std::move(message);
    return alert;
}

// The order of adding is the order of the buttons, and it decides which action Enter picks when
// none is preferred.
void UIAlertController::addAction(std::shared_ptr<UIAlertAction> action) {
    if (action) actions_.push_back(std::move(action));
}

// The function is only stored here and runs when loadView makes the field; an empty one still gets
// a plain field.
void UIAlertController::addTextFieldWithConfigurationHandler(std::function<void(UITextField&)> configure) {
    fieldConfigurations_.push_back(std::move(configure));
}

std::vector<UITextField*> UIAlertController::textFields() {
    // Asks for the view first, because the fields are made with it.
    view();
    std::vector<UITextField*> result;
    for (const auto& field : fields_)
        if (field) result.push_back(field.data());
    return result;
}

// A destructive action counts as well: with Cancel, Delete and Save added in that order and none
// preferred, Enter picks Delete. With only cancel actions the result is null, and choose ignores
// it.
std::shared_ptr<UIAlertAction> UIAlertController::defaultAction() const {
    if (preferred_) return preferred_;
    const auto it = std::find_if(actions_.begin(), actions_.end(),
                                 [](const auto& action) { return action->style != UIAlertActionStyle::cancel; });
    return it == actions_.end() ? nullptr : *it;
}

// The first cancel action added; without one the result is null and Escape does nothing.
std::shared_ptr<UIAlertAction> UIAlertController::cancelAction() const {
    const auto it = std::find_if(actions_.begin(), actions_.end(),
                                 [](const auto& action) { return action->style == UIAlertActionStyle::cancel; });
    return it == actions_.end() ? nullptr : *it;
}

void UIAlertController::choose(const std::shared_ptr<UIAlertAction>& action) {
    if (!action || answered_) return;
    // Set before dismissing, so that a second click or key press meanwhile finds the question
    // answered. It is not reset: a controller takes one answer in its life.
    answered_ = true;
    // Alive until the handler has run, though the presenter lets go of it.
    auto self = std::static_pointer_cast<UIAlertController>(shared_from_this());
    dismiss(true);
    if (action->handler) action->handler(*action);
}

void UIAlertController::loadView() {
    auto* root = new AlertView();
    setView(root);
    root->onKey = [this](bool cancel) { choose(cancel ? cancelAction() : defaultAction()); };

    const NSStringAttributes titleAttributes{UIFont::boldSystemFontOfSize(17), UIColor::blackColor(), {NSTextAlignment::center}};
    const NSStringAttributes messageAttributes{UIFont::systemFontOfSize(13), UIColor::blackColor(), {NSTextAlignment::center}};
    // An empty text would still be measured as one blank line, hence the explicit zero.
    const double titleHeight = alertTitle_.empty() ? 0.0 : measuredHeight(alertTitle_, titleAttributes);
    const double messageHeight = message_.empty() ? 0.0 : measuredHeight(message_, messageAttributes);
    // Must add up to the same steps as y below. With a title of 20, a message of 16, one field and
    // two actions: 16 + 20 + 4 + 16 + 8 + 36 + 64 + 16 = 180.
    const double height = margin + titleHeight + 4 + messageHeight + 8
        + fieldConfigurations_.size() * (rowHeight + 4) + actions_.size() * rowHeight + margin;

    auto* panel = new UIView({0, 0, panelWidth, height});
    root->addSubview(panel);
    // In a view of 500 by 400, a panel 180 high goes to (100, 110). The frame is copied to
    // root->panel so that the painted background follows the controls.
    auto centre = [root, panel] {
        const CGRect b = root->bounds();
        panel->setFrame({(b.width() - panelWidth) / 2.0, (b.height() - panel->bounds().height()) / 2.0,
                         panelWidth, panel->bounds().height()});
        root->panel = panel->frame();
    };
    // The panel is placed first, so viewDidLayoutSubviews sees its final frame.
    root->setLayoutObserver([this, centre] {
        centre();
        viewDidLayoutSubviews();
    });

    double y = margin;
    auto* title = new UILabel({margin, y, panelWidth - 2 * margin, titleHeight});
    title->setText(alertTitle_);
    title->setFont(titleAttributes.font);
    title->setTextAlignment(NSTextAlignment::center);
    panel->addSubview(title);
    y += titleHeight + 4;
    auto* message = new UILabel({margin, y, panelWidth - 2 * margin, messageHeight});
    message->setText(message_);
    message->setFont(messageAttributes.font);
    message->setTextAlignment(NSTextAlignment::center);
    panel->addSubview(message);
    y += messageHeight + 8;

    for (const auto& configure : fieldConfigurations_) {
        auto* field = new UITextField({margin, y, panelWidth - 2 * margin, rowHeight});
        panel->addSubview(field);
        // Runs once the field is in the panel and before Return is connected.
        if (configure) configure(*field);
        // The line edit is also the connection's context, so the connection ends with it. Should
        // the same key press reach the root view too, answered_ drops the second call.
        QObject::connect(field->lineEdit(), &QLineEdit::returnPressed, field->lineEdit(),
                         [this] { choose(defaultAction()); });
        fields_.emplace_back(field);
        y += rowHeight + 4;
    }
    for (const auto& action : actions_) {
        auto* button = new UIButton({margin, y, panelWidth - 2 * margin, rowHeight});
        button->setTitle(action->title);
        if (action->style == UIAlertActionStyle::destructive) button->setTitleColor(UIColor::redColor());
        // The button does not keep the action alive; if it is gone, lock gives null and choose
        // does nothing.
        std::weak_ptr<UIAlertAction> chosen = action;
        button->addTarget([this, chosen](UIControl&) { choose(chosen.lock()); }, UIControlEventTouchUpInside);
        panel->addSubview(button);
        y += rowHeight;
    }
    // Lets the view itself take the focus, so that Enter and Escape work in an alert without
    // fields.
    root->setFocusPolicy(Qt::StrongFocus);
    // Focus given to the view goes on to the first field, ready for typing.
    if (!fields_.empty()) root->setFocusProxy(fields_.front().data());
}

} // namespace platform
