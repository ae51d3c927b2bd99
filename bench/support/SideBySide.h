#pragma once

// A figure and its reference measured in turns within one benchmark, reported as the medians of
// both and their ratio (figure over reference, as rates: above 1 the figure is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace plexo::bench {

class SideBySide {
public:
    using Clock = std::chrono::steady_clock;

    void addFigure(double seconds) { figure_.push_back(seconds); }
    void addReference(double seconds) { reference_.push_back(seconds); }

    template <typename F>
    static double seconds(F&& f) {
        auto start = Clock::now();
        f();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    static double median(std::vector<double> v) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    // Counters "<name>_<unit>" and "ref_<unit>" (work / median seconds) and "ratio".
    void report(benchmark::State& state, const std::string& unit, double workPerSample) const {
        double f = median(figure_), r = median(reference_);
        if (f <= 0 || r <= 0) return;
        state.counters[unit] = workPerSample / f;
        state.counters["ref_" + unit] = workPerSample / r;
        state.counters["ratio"] = r / f;
    }

    // For costs (lower is better): "<unit>" and "ref_<unit>" are the medians themselves and
    // "ratio" is figure over reference.
    void reportCost(benchmark::State& state, const std::string& unit, double scale = 1) const {
        double f = median(figure_), r = median(reference_);
        state.counters[unit] = f * scale;
        state.counters["ref_" + unit] = r * scale;
        if (r > 0) state.counters["ratio"] = f / r;
    }

    const std::vector<double>& figures() const { return figure_; }

private:
    std::vector<double> figure_, reference_;
};

}  // namespace plexo::bench
