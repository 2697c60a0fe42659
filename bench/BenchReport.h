#pragma once

#include <string>
#include <vector>

namespace kelvara::sim {

// The figures of a benchmark run as it prints them, and the goals it checks: each goal is printed
// as met or missed when checked, and once more in the summary at the end.
class BenchReport
{
public:
    explicit BenchReport(std::string title);

    // Prints one line of figures.
    void line(const std::string &text);

    // Checks `value` against the goal "at least `minimum`" or "at most `maximum`"; prints the
    // verdict and keeps it for the summary.
    void atLeast(const std::string &what, double value, double minimum);
    void atMost(const std::string &what, double value, double maximum);

    // Prints the summary; returns whether every goal was met.
    bool summary() const;

private:
    void check(const std::string &what, double value, const std::string &relation, double goal, bool met);

    std::string m_title;
    std::vector<std::string> m_verdicts;
    bool m_allMet = true;
};

// The median of `values`; 0 for none.
double median(std::vector<double> values);

// `value` with `decimals` digits after the point.
std::string fixed(double value, int decimals);

} // namespace kelvara::sim
