#pragma once

#include "platform/ui/UIViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIAlertController;
class UITextField;

enum class UIAlertActionStyle { defaultStyle, cancel, destructive };
enum class UIAlertControllerStyle { alert, actionSheet };

struct UIAlertAction {
    using Handler = std::function<void(const UIAlertAction&)>;

    static std::shared_ptr<UIAlertAction> actionWithTitle(std::string title, UIAlertActionStyle style, Handler handler);

    std::string title;
    UIAlertActionStyle style = UIAlertActionStyle::defaultStyle;
    Handler handler;
};

// A modal question: title, message, text fields and actions. Choosing an
// action dismisses the alert, then runs the action's handler, which may
// present the next alert. Enter picks the preferred action (else the first
// that is not cancel), Escape the cancel action. One answer only.
class UIAlertController : public UIViewController {
public:
    static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::string title, std::string message,
                                                                      UIAlertControllerStyle style = UIAlertControllerStyle::alert);

    const std::string& alertTitle() const { return alertTitle_; }
    const std::string& message() const { return message_; }
    void addAction(std::shared_ptr<UIAlertAction> action);
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }
    void setPreferredAction(std::shared_ptr<UIAlertAction> action) { preferred_ = std::move(action); }
    void addTextFieldWithConfigurationHandler(std::function<void(UITextField&)> configure);
    // The fields, once the view is loaded (they are made with it).
    std::vector<UITextField*> textFields();

    // As if the user chose the action (its button, Enter or Escape).
    void choose(const std::shared_ptr<UIAlertAction>& action);
    std::shared_ptr<UIAlertAction> defaultAction() const;
    std::shared_ptr<UIAlertAction> cancelAction() const;

    void loadView() override;

private:
    UIAlertController() = default;
    std::string alertTitle_;
    std::string message_;
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
    std::shared_ptr<UIAlertAction> preferred_;
    std::vector<std::function<void(UITextField&)>> fieldConfigurations_;
    std::vector<QPointer<UITextField>> fields_;
    bool answered_ = false;
};

} // namespace platform
