#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace XQLogin {

// A value that keeps its last state and tells every subscriber of each new one; a new
// subscriber hears the current value at once. Main thread only.
template <class T>
class Observable {
public:
    using Observer = std::function<void(const T&)>;
    using Token = unsigned;

    explicit Observable(T initial) : value_(std::move(initial)) {}
    const T& value() const { return value_; }
    void set(T value) {
        value_ = std::move(value);
        // A copy: an observer may subscribe or leave while it is told.
        auto observers = observers_;
        for (const auto& [token, observer] : observers) observer(value_);
    }
    Token subscribe(Observer observer) {
        const Token token = next_++;
        observers_.emplace(token, observer);
        observer(value_);
        return token;
    }
    void unsubscribe(Token token) { observers_.erase(token); }

private:
    T value_;
    std::map<Token, Observer> observers_;
    Token next_ = 1;
};

}  // namespace XQLogin
