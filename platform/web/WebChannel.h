#pragma once

// What a web view and the help program that hosts its page say to each other,
// over a connected local socket: each message is one QDataStream frame of its
// kind, the view it concerns and its values. Both ends are built together, so
// the frames need no version of their own.

#include <QDataStream>
#include <QIODevice>
#include <QVariantList>

#include <cstddef>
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

    // The frame of a message whose values are texts of ASCII, made without Qt and
    // without allocating (for a signal handler, where the program writes it to the
    // channel itself), as `send` makes it; 0 where it does not fit in `size`.
    static std::size_t frame(char* buffer, std::size_t size, WebMessageKind kind, quint32 view,
                             const char* const* texts, quint32 count) {
        std::size_t at = 0;
        const auto put = [&](quint64 value, int bytes) {
            for (int byte = bytes - 1; byte >= 0; --byte)
                if (at < size) buffer[at++] = char(value >> (8 * byte) & 0xff);
                else ++at;
        };
        constexpr quint32 textType = 10;  // QMetaType::QString
        put(quint8(kind), 1);
        put(view, 4);
        put(count, 4);
        for (quint32 text = 0; text < count; ++text) {
            quint32 length = 0;
            while (texts[text][length] != '\0') ++length;
            put(textType, 4);
            put(0, 1);  // not null
            put(2 * length, 4);
            for (quint32 letter = 0; letter < length; ++letter) put(quint8(texts[text][letter]), 2);
        }
        return at <= size ? at : 0;
    }

private:
    QDataStream in_;
    QDataStream out_;
};

} // namespace platform
