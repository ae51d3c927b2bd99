#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QVariant>

// The object the history page reaches through the web channel: every script message arrives as
// a name and a body.
class HistoryBridge : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& name, const QVariant& body)>;
    explicit HistoryBridge(Handler handler, QObject* parent = nullptr) : QObject(parent), handler_(std::move(handler)) {}
    Q_INVOKABLE void postMessage(const QString& name, const QVariant& body) {
        if (handler_) handler_(name, body);
    }
    void clear() { handler_ = nullptr; }

private:
    Handler handler_;
};
