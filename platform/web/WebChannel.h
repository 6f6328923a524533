#pragma once

// What a web view and the help program that hosts its page say to each other,
// over a connected local socket: each message is one QDataStream frame of its
// kind, the view it concerns and its values. Both ends are built together, so
// the frames need no version of their own.

#include <QDataStream>
#include <QIODevice>
#include <QVariantList>

#include <functional>

namespace platform {

enum class WebMessageKind : quint8 {
    // To the help program.
    load,      // serial, address: load it, its decisions taken
    loadHTML,  // serial, text, base address
    place,     // shown, global geometry, id of the window to stay above
    evaluate,  // request, script
    close,     // the view is gone
    // From the help program.
    navigation,  // address, WKNavigationType: the page asks to go there
    finished,    // serial, succeeded
    changed,     // serial of the load it follows, address, title
    newWindow,   // address: the page asks for a window of its own
    evaluated,   // request, result as text (none when the script failed)
    placed,      // window id, shown, minimized, global geometry, id of the window it stays above
    rendererEnded,  // how: the page's renderer ended, the program lives on
    running,        // the engine is up, and the program hears the channel (view 0)
    engineEnded,    // what, how: a process of the engine ended, and the program ends with it (view 0)
};

struct WebMessage {
    WebMessageKind kind;
    quint32 view = 0;
    QVariantList values;
};

// Writes go to the device's buffer, which its event loop empties; reading takes
// the frames that have fully arrived and leaves a partial one for later, so
// neither ever waits on the other side.
class WebChannel {
public:
    explicit WebChannel(QIODevice& device) : in_(&device), out_(&device) {
        in_.setVersion(QDataStream::Qt_6_0);
        out_.setVersion(QDataStream::Qt_6_0);
    }

    void send(const WebMessage& message) { out_ << quint8(message.kind) << message.view << message.values; }

    // Hands every message that has fully arrived to `handle`, in order.
    void receive(const std::function<void(const WebMessage&)>& handle) {
        for (;;) {
            in_.startTransaction();
            quint8 kind = 0;
            WebMessage message{WebMessageKind::load, 0, {}};
            in_ >> kind >> message.view >> message.values;
            if (!in_.commitTransaction()) return;
            message.kind = WebMessageKind(kind);
            handle(message);
        }
    }

private:
    QDataStream in_;
    QDataStream out_;
};

} // namespace platform
