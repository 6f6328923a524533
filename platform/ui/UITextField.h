#pragma once

#include "platform/ui/UIControl.h"

#include <string>

class QLineEdit;

namespace platform {

// A one-line text field over a QLineEdit; typing sends editingChanged.
class UITextField : public UIControl {
public:
    explicit UITextField(const CGRect& frame = {});

    std::string text() const;
    void setText(const std::string& text);
    std::string placeholder() const;
    void setPlaceholder(const std::string& text);
    bool isSecureTextEntry() const;
    void setSecureTextEntry(bool secure);
    QLineEdit* lineEdit() const { return edit_; }

protected:
    void layoutSubviews() override;

private:
    QLineEdit* edit_;
};

} // namespace platform
