#pragma once

// The guard against repeated clicks on a button: with an interval of n seconds it lets at most
// one action through per n seconds; with 0 (the default) every action goes through.
class ClickGuard {
public:
    double acceptEventInterval() const { return acceptEventInterval_; }
    void setAcceptEventInterval(double seconds) { acceptEventInterval_ = seconds; }
    double acceptEventTime() const { return acceptEventTime_; }
    void setAcceptEventTime(double seconds) { acceptEventTime_ = seconds; }
    // Whether an action sent at now (seconds since 1970) goes through; it then counts as the last.
    bool accepts(double now);

private:
    double acceptEventInterval_ = 0;
    double acceptEventTime_ = 0;
};
