/*
 * Wraps a QLineEdit child that holds all the text state, so the accessors only convert strings and
 * pass them on.
 */
#include "platform/ui/UITextField.h"

#include <QLineEdit>

namespace platform {

UITextField::UITextField(const CGRect& frame) : UIControl(frame), edit_(new QLineEdit(this)) {
    edit_->setGeometry(rect());
    // textEdited fires for the user's edits but not for setText, so text set in code sends no
    // event.
    QObject::connect(edit_, &QLineEdit::textEdited, edit_,
                     [this](const QString&) { sendActionsForControlEvents(UIControlEventEditingChanged); });
    // Focus given to the field goes on to the line edit.
    setFocusProxy(edit_);
}

std::string UITextField::text() const { return edit_->text().toStdString(); }
void UITextField::setText(const std::string& text) { edit_->setText(QString::fromStdString(text)); }
std::string UITextField::placeholder() const { return edit_->placeholderText().toStdString(); }
void UITextField::setPlaceholder(const std::string& text) { edit_->setPlaceholderText(QString::fromStdString(text)); }
bool UITextField::isSecureTextEntry() const { return edit_->echoMode() == QLineEdit::Password; }
void UITextField::setSecureTextEntry(bool secure) { edit_->setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal); }

// Uses rect(), in widget pixels, because the line edit is a plain Qt widget outside the point
// scaling.
void UITextField::layoutSubviews() { edit_->setGeometry(rect()); }

} // namespace platform
