/*
 * Prints a benchmark's title, figure lines and goal verdicts to standard output as they come. It
 * keeps every verdict and whether all were met, so that summary() can repeat them and report the
 * result. The file also provides the median and fixed-point formatting helpers that the benchmarks
 * use.
 */
#include "BenchReport.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

namespace kelvara::sim {

BenchReport::BenchReport(std::string title)
    : m_title(std::move(title))
{
    std::cout << "== " << m_title << std::endl;
}

void BenchReport::line(const std::string &text)
{
    std::cout << text << std::endl;
}

void BenchReport::atLeast(const std::string &what, double value, double minimum)
{
    check(what, value, ">=", minimum, value >= minimum);
}

void BenchReport::atMost(const std::string &what, double value, double maximum)
{
    check(what, value, "<=", maximum, value <= maximum);
}

void BenchReport::check(const std::string &what, double value, const std::string &relation, double goal, bool met)
{
    const std::string verdict
        = what + ": " + fixed(value, 3) + " (goal " + relation + " " + fixed(goal, 2) + ") " + (met ? "met" : "MISSED");
    // One missed goal makes the whole run fail; goals met later never clear it.
    m_allMet = m_allMet && met;
    m_verdicts.push_back(verdict);
    std::cout << "  goal " << verdict << std::endl;
}

bool BenchReport::summary() const
{
    std::cout << "== " << m_title << ": summary" << std::endl;
    for (const auto &verdict : m_verdicts) {
        std::cout << "  " << verdict << std::endl;
    }
    return m_allMet;
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    // For an even count, nth_element leaves the upper middle value at middle with every smaller
    // value before it, so the lower middle value is the largest of those. For example, {4,1,3,2}
    // gives (3+2)/2 = 2.5.
    if (values.size() % 2 == 1) {
        return *middle;
    }
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace kelvara::sim
